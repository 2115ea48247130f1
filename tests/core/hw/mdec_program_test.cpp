#include "core/system/system_fixture.h"

#include "programs/mdec_order/mdec_order.h"
#include "programs/test_programs.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace
{

// A program feeds the decoder word by word through its data register and reads its output back: the console hands
// out a colour macroblock's 15-bit pixels through the register one luminance block at a time, each as soon as it is
// decoded; its input FIFO holds 64 words and takes the CPU's words in units of 32, reporting full between units while
// it has no room for a whole one; while a block's output waits, the decoder reads the next luminance block's
// coefficients ahead. Status bits 16-18 name the block whose output is pending. The DMA channel takes the same
// macroblocks in their 16x16 layout.
class MDECOrderProgramTest : public SystemFixture
{
protected:
  u32 Table(u32 offset) { return ReadRAMWord(MDEC_ORDER_TABLE + offset); }
};

constexpr u32 STATUS_OUT_EMPTY = 1u << 31;
constexpr u32 STATUS_IN_FULL = 1u << 30;
constexpr u32 StatusBlock(u32 status)
{
  return (status >> 16) & 7u;
}

TEST_F(MDECOrderProgramTest, HandsOutLuminanceBlocksAsTheyAreDecoded)
{
  QB_REQUIRE_TEST_PROGRAMS();
  ASSERT_TRUE(BootTestProgram("mdec_order"));
  ASSERT_EQ(RunUntilRAMWord(MDEC_ORDER_TABLE + MO_DONE, MDEC_ORDER_DONE_VALUE, 60), MDEC_ORDER_DONE_VALUE);

  constexpr std::array<u32, 6> block_words = MO_BLOCK_WORDS_INIT;
  static_assert(1 + block_words[0] + block_words[1] + block_words[2] + block_words[3] + block_words[4] +
                    block_words[5] ==
                MO_MACROBLOCK_WORDS);
  // The command word, Cr, Cb and Y1: the first output follows input word 32.
  const u32 first_output = 1 + block_words[0] + block_words[1] + block_words[2];
  ASSERT_EQ(first_output, 32u);
  for (u32 i = 0; i < first_output - 1; i++)
  {
    const u32 status = Table(MO_STATUS + 4 * i);
    ASSERT_TRUE(status & STATUS_OUT_EMPTY) << "word " << i + 1;
    ASSERT_EQ(StatusBlock(status), 4u) << "word " << i + 1;
  }
  for (u32 i = first_output - 1; i < Table(MO_WORDS_UNTIL_FULL); i++)
  {
    const u32 status = Table(MO_STATUS + 4 * i);
    ASSERT_FALSE(status & STATUS_OUT_EMPTY) << "word " << i + 1;
    ASSERT_EQ(StatusBlock(status), 0u) << "word " << i + 1;
    ASSERT_EQ((status & STATUS_IN_FULL) != 0, i + 1 == 96u) << "word " << i + 1;
  }
  // With Y1's output unread the decoder reads Y2 ahead and waits (word 54); the FIFO takes two more units and then,
  // holding 42 words, has no room for a third.
  EXPECT_EQ(Table(MO_WORDS_UNTIL_FULL), 96u);

  // Each round reads one block; the decoder transforms the block read ahead and reads the next one (after a
  // macroblock's last block, the next command, Cr, Cb and Y1). The FIFO then takes one unit if it has room for it:
  // it holds 20, 31 and 31 words after the first three rounds, but 41 after Y2 of the next macroblock is read ahead
  // in the fourth, so that round takes nothing. The stream ends in round 9.
  const std::array<u32, MO_ROUNDS> taken = {32, 32, 32, 0, 32, 32, 32, 0, 3, 0, 0, 0};
  u32 written = Table(MO_WORDS_UNTIL_FULL);
  for (u32 t : taken)
    written += t;
  EXPECT_EQ(written, MO_MACROBLOCKS * MO_MACROBLOCK_WORDS);
  std::array<u32, 4> values{};
  for (u32 round = 0; round < MO_ROUNDS; round++)
  {
    const u32 status = Table(MO_ROUND_STATUS + 4 * round);
    EXPECT_FALSE(status & STATUS_OUT_EMPTY) << round;
    EXPECT_EQ(StatusBlock(status), round % 4) << round;
    EXPECT_EQ(Table(MO_ROUND_TAKEN + 4 * round), taken[round]) << round;

    // A flat grey block: 32 equal words, two equal 15-bit pixels each.
    const u32 word = Table(MO_OUTPUT + 128 * round);
    for (u32 i = 0; i < 32; i++)
      ASSERT_EQ(Table(MO_OUTPUT + 128 * round + 4 * i), word) << round << " " << i;
    const u32 pixel = word & 0xFFFFu;
    EXPECT_EQ(word >> 16, pixel);
    EXPECT_EQ(pixel & 31, (pixel >> 5) & 31);
    EXPECT_EQ(pixel & 31, (pixel >> 10) & 31);
    if (round < 4)
      values[round] = word;
    else
      EXPECT_EQ(word, values[round % 4]) << "each macroblock repeats the first";
  }
  // The Y blocks' DC values rise from Y1 to Y4: the blocks came in decoding order.
  for (u32 b = 1; b < 4; b++)
    EXPECT_GT(values[b] & 31, values[b - 1] & 31) << b;

  // By DMA each macroblock comes as 16 rows of 16 pixels: Y1 and Y2 side by side, then Y3 and Y4.
  for (u32 mb = 0; mb < MO_MACROBLOCKS; mb++)
  {
    for (u32 i = 0; i < 128; i++)
    {
      const u32 row = i / 8, column = (i % 8) * 2;
      const u32 block = (row / 8) * 2 + column / 8;
      ASSERT_EQ(Table(MO_DMA_OUTPUT + 4 * (mb * 128 + i)), values[block]) << mb << " " << i;
    }
  }

  // Read as soon as it appears, each luminance block follows its own last input word: the first after word 32, the
  // macroblock's last after word 97.
  EXPECT_EQ(Table(MO_STEP_WORDS_OUT), 128u * MO_MACROBLOCKS);
  std::array<u32, 4> y_ends{};
  u32 end = 1 + block_words[0] + block_words[1];
  for (u32 y = 0; y < 4; y++)
    y_ends[y] = (end += block_words[2 + y]);
  ASSERT_EQ(y_ends[0], 32u);
  ASSERT_EQ(y_ends[3], 97u);
  for (u32 b = 0; b < MO_STEP_BLOCKS; b++)
    EXPECT_EQ(Table(MO_STEP_BLOCK_AFTER + 4 * b), (b / 4) * MO_MACROBLOCK_WORDS + y_ends[b % 4]) << b;
}

} // namespace

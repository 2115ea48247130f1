/*
 * Boots the pad_poll program on the emulated machine and checks what it recorded in RAM while
 * talking to a pad and a memory card. The test plugs both devices in, runs until the program
 * writes its done word, then reads the records through Count, Bytes and Acks. Card contents are
 * also compared directly, so both sides of each transfer are covered.
 */
#include "core/input/digital_controller.h"
#include "core/input/memory_card.h"
#include "core/input/pad.h"
#include "core/system/system_fixture.h"

#include "programs/pad_poll/pad_poll.h"
#include "programs/test_programs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

class PadProgramTest : public SystemFixture
{
protected:
  static u32 Count(u32 record)
  {
    return ReadRAMWord(PAD_POLL_RECORDS_ADDR + record * PAD_POLL_RECORD_SIZE + PAD_POLL_RECORD_COUNT);
  }

  static std::vector<u8> Bytes(u32 record, u32 offset = PAD_POLL_RECORD_BYTES)
  {
    // The count comes from emulated RAM, so it is capped at 0x1F0 to bound the copy. A record with
    // a larger count comes back shortened.
    const u32 count = std::min<u32>(Count(record), 0x1F0);
    std::vector<u8> bytes(count);
    std::memcpy(bytes.data(),
                Bus::g_unprotected_ram +
                    ((PAD_POLL_RECORDS_ADDR + record * PAD_POLL_RECORD_SIZE + offset) & Bus::g_ram_mask),
                count);
    return bytes;
  }

  // Uses the same count as the answer bytes, so entry i tells whether byte i was acknowledged.
  static std::vector<u8> Acks(u32 record) { return Bytes(record, PAD_POLL_RECORD_ACKS); }
};

} // namespace

TEST_F(PadProgramTest, ReadsThePadAndTheCard)
{
  QB_REQUIRE_TEST_PROGRAMS();
  ASSERT_TRUE(BootTestProgram("pad_poll"));

  std::unique_ptr<DigitalController> pad = DigitalController::Create(0);
  pad->SetBindState(static_cast<u32>(DigitalController::Button::Cross), 1.0f);
  // Ownership moves to the port here, so the button has to be set first.
  Pad::SetController(0, std::move(pad));
  std::unique_ptr<MemoryCard> card = MemoryCard::Create();
  for (u32 i = 0; i < 128; i++)
    card->GetData()[PAD_POLL_READ_SECTOR * 128 + i] = static_cast<u8>(0xA0 ^ i);
  // Copied now because the card is moved into the port below.
  const std::vector<u8> sector(card->GetData().begin() + PAD_POLL_READ_SECTOR * 128,
                               card->GetData().begin() + (PAD_POLL_READ_SECTOR + 1) * 128);
  Pad::SetMemoryCard(0, std::move(card));

  // The records are complete only once the done word is there, so a timeout must stop the test.
  ASSERT_EQ(RunUntilRAMWord(PAD_POLL_DONE_ADDR, PAD_POLL_DONE_VALUE, 300), PAD_POLL_DONE_VALUE);

  // The pad: Cross held clears bit 14 of the button word.
  EXPECT_EQ(Bytes(PAD_POLL_RECORD_PAD), (std::vector<u8>{0xFF, 0x41, 0x5A, 0xFF, 0xBF}));
  EXPECT_EQ(Acks(PAD_POLL_RECORD_PAD), (std::vector<u8>{1, 1, 1, 1, 0}));
  // (1,088 + 450) system ticks at an eighth of the clock, plus the program's own reads.
  const u32 ticks =
      ReadRAMWord(PAD_POLL_RECORDS_ADDR + PAD_POLL_RECORD_PAD * PAD_POLL_RECORD_SIZE + PAD_POLL_RECORD_TICKS);
  // 1,538 / 8 truncates to 192, so the accepted range is 192 to 232.
  EXPECT_GE(ticks, (1088u + 450u) / 8u);
  EXPECT_LE(ticks, (1088u + 450u) / 8u + 40u);

  EXPECT_EQ(Bytes(PAD_POLL_RECORD_CARD_ID),
            (std::vector<u8>{0xFF, 0x08, 0x5A, 0x5D, 0x5C, 0x5D, 0x04, 0x00, 0x00, 0x80}));

  const std::vector<u8> read = Bytes(PAD_POLL_RECORD_CARD_READ);
  // 10 bytes of header, 128 of data at 10 to 137, one at 138 and the end byte at 139. The size is
  // asserted first because the indexing below relies on it.
  ASSERT_EQ(read.size(), 140u);
  EXPECT_EQ(read[8], PAD_POLL_READ_SECTOR >> 8);
  EXPECT_EQ(read[9], PAD_POLL_READ_SECTOR & 0xFF);
  EXPECT_EQ(std::vector<u8>(read.begin() + 10, read.begin() + 138), sector);
  EXPECT_EQ(read[139], 0x47u);

  const std::vector<u8> write = Bytes(PAD_POLL_RECORD_CARD_WRITE);
  ASSERT_EQ(write.size(), 138u);
  EXPECT_EQ(write[137], 0x47u);
  const MemoryCard* plugged = Pad::GetMemoryCard(0);
  for (u32 i = 0; i < 128; i++)
    ASSERT_EQ(plugged->GetData()[PAD_POLL_WRITE_SECTOR * 128 + i], static_cast<u8>(i * 5 + 3)) << i;

  // The write cleared FLAG bit 3.
  EXPECT_EQ(Bytes(PAD_POLL_RECORD_CARD_ID2).at(1), 0x00u);
}

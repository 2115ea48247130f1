// Runs under the test boot ROM as a booted executable, with interrupts off: feeds the decoder three colour
// macroblocks of flat blocks in 15-bit mode word by word through its data register, recording the status as it
// goes, then reads the output a block at a time and counts what the input FIFO takes in between; then decodes the
// same stream with the output read by DMA, and once more with the output read as soon as it appears.
#include "mdec_order.h"
#include "qb_mips.h"

#define MDEC_DATA 0x1F801820u
#define MDEC_CONTROL 0x1F801824u
#define MDEC_STATUS 0x1F801824u
#define STATUS_OUT_EMPTY (1u << 31)
#define STATUS_IN_FULL (1u << 30)
#define DMA_MADR(c) (0x1F801080u + 0x10u * (c))
#define DMA_BCR(c) (0x1F801084u + 0x10u * (c))
#define DMA_CHCR(c) (0x1F801088u + 0x10u * (c))
#define DPCR 0x1F8010F0u
#define CHCR_START_REQUEST 0x01000200u
#define MDEC_OUT_CHANNEL 1u
#define DMA_BUFFER 0x80100000u

#define STREAM_WORDS (MO_MACROBLOCKS * MO_MACROBLOCK_WORDS)
static u32 s_stream[STREAM_WORDS];
static const u32 s_block_words[6] = MO_BLOCK_WORDS_INIT;
static const u16 s_y_dc[4] = MO_Y_DC_INIT;

#define T(offset) (MDEC_ORDER_TABLE + (offset))

static void pause(void)
{
  for (volatile u32 i = 0; i < MO_PAUSE; i++)
    ;
}

// Two decode commands of one macroblock each; every block is padding, its DC value and an end code.
static void build_stream(void)
{
  u32 n = 0;
  for (u32 mb = 0; mb < MO_MACROBLOCKS; mb++)
  {
    s_stream[n++] = (1u << 29) | (3u << 27) | 96u;
    for (u32 b = 0; b < 6; b++)
    {
      const u16 dc = (b < 2) ? 0x0000u : s_y_dc[b - 2];
      for (u32 w = 0; w + 1 < s_block_words[b]; w++)
        s_stream[n++] = 0xFE00FE00u;
      s_stream[n++] = dc | (0xFE00u << 16);
    }
  }
}

static void setup_tables(void)
{
  qb_write32(MDEC_CONTROL, 0x80000000u);
  qb_write32(MDEC_DATA, 0x60000000u);
  for (u32 i = 0; i < 32; i++)
    qb_write32(MDEC_DATA, 0x5A825A82u);
  qb_write32(MDEC_DATA, 0x40000001u);
  for (u32 i = 0; i < 32; i++)
    qb_write32(MDEC_DATA, 0x02020202u);
}

// Writes stream words while the input FIFO has room; the number written.
static u32 write_until_full(u32* next)
{
  u32 taken = 0;
  while (*next < STREAM_WORDS && !(qb_read32(MDEC_STATUS) & STATUS_IN_FULL))
  {
    qb_write32(MDEC_DATA, s_stream[(*next)++]);
    taken++;
    pause();
  }
  return taken;
}

int main(void)
{
  build_stream();
  setup_tables();

  u32 next = 0;
  while (next < STREAM_WORDS && !(qb_read32(MDEC_STATUS) & STATUS_IN_FULL))
  {
    qb_write32(MDEC_DATA, s_stream[next++]);
    pause();
    if (next <= MO_STATUS_WORDS)
      qb_write32(T(MO_STATUS) + 4u * (next - 1), qb_read32(MDEC_STATUS));
  }
  qb_write32(T(MO_WORDS_UNTIL_FULL), next);

  u32 out = 0;
  for (u32 round = 0; round < MO_ROUNDS; round++)
  {
    qb_write32(T(MO_ROUND_STATUS) + 4u * round, qb_read32(MDEC_STATUS));
    for (u32 i = 0; i < 32; i++, out++)
      qb_write32(T(MO_OUTPUT) + 4u * out, qb_read32(MDEC_DATA));
    pause();
    qb_write32(T(MO_ROUND_TAKEN) + 4u * round, write_until_full(&next));
  }

  // The same stream, the output read by DMA: the input by the CPU, the output taken as it comes.
  setup_tables();
  qb_write32(DPCR, qb_read32(DPCR) | (8u << (4 * MDEC_OUT_CHANNEL)));
  qb_write32(DMA_MADR(MDEC_OUT_CHANNEL), DMA_BUFFER);
  qb_write32(DMA_BCR(MDEC_OUT_CHANNEL), ((4u * MO_MACROBLOCKS) << 16) | 32u);
  qb_write32(DMA_CHCR(MDEC_OUT_CHANNEL), CHCR_START_REQUEST);
  qb_write32(MDEC_CONTROL, 0x20000000u);
  for (u32 i = 0; i < STREAM_WORDS;)
  {
    if (!(qb_read32(MDEC_STATUS) & STATUS_IN_FULL))
      qb_write32(MDEC_DATA, s_stream[i++]);
  }
  while (qb_read32(DMA_CHCR(MDEC_OUT_CHANNEL)) & 0x01000000u)
    ;
  for (u32 i = 0; i < 128u * MO_MACROBLOCKS; i++)
    qb_write32(T(MO_DMA_OUTPUT) + 4u * i, qb_read32(DMA_BUFFER + 4u * i));

  // Step by step: after each input word, every output word there is, noting the input word each block followed.
  setup_tables();
  u32 blocks = 0, words_out = 0;
  for (u32 i = 0; i < STREAM_WORDS;)
  {
    qb_write32(MDEC_DATA, s_stream[i++]);
    pause();
    while (!(qb_read32(MDEC_STATUS) & STATUS_OUT_EMPTY))
    {
      if (words_out % 32u == 0 && blocks < MO_STEP_BLOCKS)
        qb_write32(T(MO_STEP_BLOCK_AFTER) + 4u * blocks++, i);
      (void)qb_read32(MDEC_DATA);
      words_out++;
    }
  }
  qb_write32(T(MO_STEP_WORDS_OUT), words_out);

  qb_write32(T(MO_DONE), MDEC_ORDER_DONE_VALUE);
  qb_spin();
}

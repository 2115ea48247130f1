// Runs under the test boot ROM as a booted executable, with interrupts off: times GPU transfers of GP0 no-op words
// in request mode and in chopped manual mode against timer 2 (system clock / 8), and a CPU loop with and without a
// linked-list transfer that never ends.
#include "dma_timing.h"
#include "qb_mips.h"

#define DMA_MADR(c) (0x1F801080u + 0x10u * (c))
#define DMA_BCR(c) (0x1F801084u + 0x10u * (c))
#define DMA_CHCR(c) (0x1F801088u + 0x10u * (c))
#define DPCR 0x1F8010F0u
#define GP0 0x1F801810u
#define GP1 0x1F801814u
#define GPUSTAT 0x1F801814u
#define GPUSTAT_READY_FOR_COMMAND (1u << 26)
#define T2_COUNT 0x1F801120u
#define T2_MODE 0x1F801124u

#define GPU_CHANNEL 2u
#define CHCR_FROM_RAM 0x00000001u
#define CHCR_CHOPPING 0x00000100u
#define CHCR_REQUEST 0x00000200u
#define CHCR_LINKED_LIST 0x00000400u
#define CHCR_START 0x01000000u

#define BUFFER 0x80100000u
#define LIST_NODE 0x80110000u
#define LOOP_ITERATIONS 20000u
#define RAM_LOOP_WORD 0x80120000u
#define VRAM_WRITE_WORDS (DT_VRAM_WRITE_PIXELS * DT_VRAM_WRITE_PIXELS / 2u)

static void start_timer(void)
{
  qb_write32(T2_MODE, 0x0200u); // system clock / 8, from 0
}

static u32 elapsed(void)
{
  return (qb_read32(T2_COUNT) & 0xFFFFu) * 8u;
}

static u32 time_transfer(u32 bcr, u32 chcr)
{
  qb_write32(DMA_MADR(GPU_CHANNEL), BUFFER);
  qb_write32(DMA_BCR(GPU_CHANNEL), bcr);
  start_timer();
  qb_write32(DMA_CHCR(GPU_CHANNEL), chcr | CHCR_START);
  while (qb_read32(DMA_CHCR(GPU_CHANNEL)) & CHCR_START)
    ;
  return elapsed();
}

static u32 __attribute__((noinline)) time_ram_loop(void)
{
  u32 n = DT_RAM_LOOP_ITERATIONS;
  u32 loaded;
  u32 sum = 0;
  u32* const word = (u32*)RAM_LOOP_WORD;
  start_timer();
  __asm__ volatile(".set push\n.set noreorder\n"
                   "1: lw %1, 0(%3)\nnop\naddu %2, %2, %1\naddiu %0, %0, -1\nsw %2, 0(%3)\nbnez %0, 1b\nnop\n"
                   ".set pop\n"
                   : "+r"(n), "=&r"(loaded), "+r"(sum)
                   : "r"(word)
                   : "memory");
  return elapsed();
}

static u32 time_loop(void)
{
  u32 n = LOOP_ITERATIONS;
  start_timer();
  __asm__ volatile(".set push\n.set noreorder\n1: bnez %0, 1b\naddiu %0, %0, -1\n.set pop\n" : "+r"(n));
  return elapsed();
}

// A CPU-to-VRAM transfer of the mode's words after its command by GP0 writes: GPUSTAT at the DMA's end and the
// clocks; then the wait until the GPU is ready, except after the half transfer, which leaves it waiting for words.
// Out of line, so that no clocks stay in a register of main's to the end.
static void __attribute__((noinline)) time_vram_write(u32 mode)
{
  static const struct
  {
    u32 bcr;
    u32 chcr;
  } vram_modes[DT_VRAM_MODES] = {
      {VRAM_WRITE_WORDS, CHCR_FROM_RAM | CHCR_CHOPPING | (0u << 16) | (0u << 20)},
      {((VRAM_WRITE_WORDS / 2u) << 16) | 2u, CHCR_FROM_RAM | CHCR_REQUEST},
      {VRAM_WRITE_WORDS, CHCR_FROM_RAM | CHCR_CHOPPING | (1u << 16) | (6u << 20)},
      {VRAM_WRITE_WORDS, CHCR_FROM_RAM | CHCR_CHOPPING | (4u << 16) | (0u << 20)},
      {VRAM_WRITE_WORDS, CHCR_FROM_RAM | CHCR_CHOPPING | (7u << 16) | (0u << 20)},
      {VRAM_WRITE_WORDS / 2u, CHCR_FROM_RAM},
  };
  qb_write32(GP1, 0x01000000u); // an empty command buffer, ending the half transfer before
  qb_write32(GP0, 0xA0000000u);
  qb_write32(GP0, 256u << 16);
  qb_write32(GP0, (DT_VRAM_WRITE_PIXELS << 16) | DT_VRAM_WRITE_PIXELS);
  qb_write32(DMA_TIMING_TABLE + DT_VRAM_CLOCKS + 4 * mode, time_transfer(vram_modes[mode].bcr, vram_modes[mode].chcr));
  qb_write32(DMA_TIMING_TABLE + DT_VRAM_STAT + 4 * mode, qb_read32(GPUSTAT));
  if (mode + 1 < DT_VRAM_MODES)
  {
    while (!(qb_read32(GPUSTAT) & GPUSTAT_READY_FOR_COMMAND))
      ;
  }
}

int main(void)
{
  u32 sr;
  __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
  __asm__ volatile("mtc0 %0, $12\nnop" : : "r"(sr & ~1u));

  for (u32 i = 0; i < DMA_TIMING_WORDS; i++)
    qb_write32(BUFFER + 4 * i, 0); // GP0 no-ops
  qb_write32(GP1, 0x04000002u);    // DMA direction: CPU to GP0
  qb_write32(DPCR, qb_read32(DPCR) | (8u << (4 * GPU_CHANNEL)));

  for (u32 i = 0; i < DT_REQUEST_BLOCK_SIZES; i++)
  {
    const u32 size = 1u << i;
    qb_write32(DMA_TIMING_TABLE + DT_REQUEST + 4 * i,
               time_transfer(((DMA_TIMING_WORDS / size) << 16) | size, CHCR_FROM_RAM | CHCR_REQUEST));
  }

  for (u32 i = 0; i < DT_CHOPPING_CPU_WINDOWS; i++)
  {
    qb_write32(DMA_TIMING_TABLE + DT_CHOPPING + 4 * i,
               time_transfer(DMA_TIMING_WORDS, CHCR_FROM_RAM | CHCR_CHOPPING | (0u << 16) | (i << 20)));
  }
  qb_write32(DMA_TIMING_TABLE + DT_CHOPPING_TWO_WORDS,
             time_transfer(DMA_TIMING_WORDS, CHCR_FROM_RAM | CHCR_CHOPPING | (1u << 16) | (0u << 20)));

  qb_write32(GP0, 0xA0000000u);
  qb_write32(GP0, 256u << 16);
  qb_write32(GP0, (DT_VRAM_WRITE_PIXELS << 16) | DT_VRAM_WRITE_PIXELS);
  time_transfer(((DT_VRAM_WRITE_PIXELS * DT_VRAM_WRITE_PIXELS / 32u) << 16) | 16u, CHCR_FROM_RAM | CHCR_REQUEST);
  qb_write32(DMA_TIMING_TABLE + DT_VRAM_STAT_AFTER_DMA, qb_read32(GPUSTAT));
  start_timer();
  while (!(qb_read32(GPUSTAT) & GPUSTAT_READY_FOR_COMMAND))
    ;
  qb_write32(DMA_TIMING_TABLE + DT_VRAM_BUSY_CLOCKS, elapsed());

  time_ram_loop();
  qb_write32(DMA_TIMING_TABLE + DT_RAM_LOOP, time_ram_loop());

  qb_write32(DMA_TIMING_TABLE + DT_CHOPPING_FOUR_WORDS,
             time_transfer(DMA_TIMING_WORDS, CHCR_FROM_RAM | CHCR_CHOPPING | (2u << 16) | (0u << 20)));

  for (u32 i = 0; i < DT_VRAM_MODES; i++)
    time_vram_write(i);
  qb_write32(GP1, 0x01000000u);

  time_loop();
  qb_write32(DMA_TIMING_TABLE + DT_LOOP_ALONE, time_loop());
  qb_write32(LIST_NODE, LIST_NODE & 0x00FFFFFFu);
  qb_write32(DMA_MADR(GPU_CHANNEL), LIST_NODE);
  qb_write32(DMA_BCR(GPU_CHANNEL), 0);
  qb_write32(DMA_CHCR(GPU_CHANNEL), CHCR_FROM_RAM | CHCR_LINKED_LIST | CHCR_START);
  qb_write32(DMA_TIMING_TABLE + DT_LOOP_BESIDE_LIST, time_loop());
  qb_write32(DMA_CHCR(GPU_CHANNEL), 0); // stopped
  qb_write32(DMA_TIMING_TABLE + DT_DONE, DMA_TIMING_DONE_VALUE);

  __asm__ volatile("mtc0 %0, $12\nnop" : : "r"(sr));
  qb_spin();
}

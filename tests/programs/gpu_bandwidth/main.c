// Runs under the test boot ROM as a booted executable, with interrupts off: times GPU operations by the horizontal
// blanks that timer 1 counts over 400 calls of each; each call sends its command and waits for the GPU to be idle.
#include "gpu_bandwidth.h"
#include "qb_mips.h"

#define GP0 0x1F801810u
#define GP1 0x1F801814u
#define GPUREAD 0x1F801810u
#define GPUSTAT 0x1F801814u
#define GPUSTAT_READY_FOR_COMMAND (1u << 26)
#define GPUSTAT_READY_FOR_DMA (1u << 28)
#define T1_COUNT 0x1F801110u
#define T1_MODE 0x1F801114u
#define I_MASK 0x1F801074u
#define DMA_MADR(c) (0x1F801080u + 0x10u * (c))
#define DMA_BCR(c) (0x1F801084u + 0x10u * (c))
#define DMA_CHCR(c) (0x1F801088u + 0x10u * (c))
#define DPCR 0x1F8010F0u
#define GPU_CHANNEL 2u
#define CHCR_START_REQUEST_TO_RAM 0x01000200u
#define BUFFER 0x80100000u

#define T(offset) (GPU_BANDWIDTH_TABLE + (offset))

// Each operation ends here, so the next command starts on an idle GPU and the last call's drawing
// is finished before the closing counter read.
static void wait_idle(void)
{
  while (!(qb_read32(GPUSTAT) & GPUSTAT_READY_FOR_COMMAND))
    ;
}

static u16 hblanks(void)
{
  return qb_read16(T1_COUNT);
}

static void fill(void)
{
  qb_write32(GP0, 0x02102030u);
  qb_write32(GP0, 0x00000000u);
  qb_write32(GP0, (240u << 16) | 320u);
  wait_idle();
}

// The direction is set to VRAM-to-CPU before the command, and the DMA starts only once GPUSTAT bit
// 27 says pixel data is ready to be read.
static void vram_to_cpu(void)
{
  qb_write32(GP1, 0x04000003u);
  qb_write32(GP0, 0xC0000000u);
  qb_write32(GP0, 0x00000000u);
  qb_write32(GP0, (240u << 16) | 320u);
  while (!(qb_read32(GPUSTAT) & (1u << 27)))
    ;
  qb_write32(DMA_MADR(GPU_CHANNEL), BUFFER);
  // Two 15-bit pixels fit in a word: 320 * 240 / 2 = 38400 words, or 2400 blocks of 16. They fill
  // 0x25800 bytes from BUFFER, which ends below the result table.
  qb_write32(DMA_BCR(GPU_CHANNEL), ((320u * 240u / 2u / 16u) << 16) | 16u);
  qb_write32(DMA_CHCR(GPU_CHANNEL), CHCR_START_REQUEST_TO_RAM);
  while (qb_read32(DMA_CHCR(GPU_CHANNEL)) & 0x01000000u)
    ;
  qb_write32(GP1, 0x04000000u);
  wait_idle();
}

static void vram_to_vram(void)
{
  qb_write32(GP0, 0x80000000u);
  qb_write32(GP0, 0x00000000u);
  // Destination row 256 keeps the copy clear of its source, rows 0 to 239.
  qb_write32(GP0, (256u << 16) | 0u);
  qb_write32(GP0, (240u << 16) | 320u);
  wait_idle();
}

// time_calls passes no arguments, so main stores the rectangle's command word here before timing
// rect.
static u32 s_rect_command;

static void rect(void)
{
  qb_write32(GP0, s_rect_command);
  qb_write32(GP0, (16u << 16) | 16u);
  qb_write32(GP0, 0x00000000u);
  qb_write32(GP0, (128u << 16) | 128u);
  wait_idle();
}

static void quad(void)
{
  qb_write32(GP0, 0x2D808080u);
  qb_write32(GP0, 0x00000000u);
  qb_write32(GP0, 0x00000000u);
  qb_write32(GP0, 256u);
  // The upper half is the texture page, the same 0x010A that main sets for the rectangles, which
  // carry none of their own.
  qb_write32(GP0, (0x010Au << 16) | 0x00FFu);
  qb_write32(GP0, 256u << 16);
  qb_write32(GP0, 0xFF00u);
  qb_write32(GP0, (256u << 16) | 256u);
  qb_write32(GP0, 0xFFFFu);
  wait_idle();
}

static void time_calls(u32 offset, void (*call)(void))
{
  const u16 start = hblanks();
  for (u32 i = 0; i < GB_CALLS; i++)
    call();
  // The cast keeps the difference right across one wrap of the 16-bit counter: from 0xFFF0 to
  // 0x0010 gives 0x20. A longer run would lose whole multiples of 65536.
  qb_write32(T(offset), (u16)(hblanks() - start));
}

int main(void)
{
  qb_write32(I_MASK, 0);
  qb_write32(GP1, 0x00000000u);
  qb_write32(GP1, 0x03000000u);
  qb_write32(DPCR, qb_read32(DPCR) | (8u << (4 * GPU_CHANNEL)));
  // Drawing area all of VRAM, no offset; texture page at (640, 0), 15-bit.
  qb_write32(GP0, 0xE3000000u);
  qb_write32(GP0, 0xE4000000u | (511u << 10) | 1023u);
  qb_write32(GP0, 0xE5000000u);
  qb_write32(GP0, 0xE100010Au);

  // Timer 1 counts horizontal blanks, free running.
  qb_write32(T1_MODE, 0x0100u);

  time_calls(GB_FILL, fill);
  time_calls(GB_VRAM_TO_CPU, vram_to_cpu);
  time_calls(GB_VRAM_TO_VRAM, vram_to_vram);
  s_rect_command = 0x65808080u;
  time_calls(GB_RECT_OPAQUE, rect);
  s_rect_command = 0x67808080u;
  time_calls(GB_RECT_SEMI, rect);
  time_calls(GB_QUAD, quad);

  // Written last, so the marker implies that every result is in place.
  qb_write32(T(GB_DONE), GPU_BANDWIDTH_DONE_VALUE);
  qb_spin();
}

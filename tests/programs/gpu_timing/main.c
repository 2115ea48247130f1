// Runs under the test boot ROM as a booted executable: sets four display modes through GP1 and, polling the
// interrupt controller, counts the vertical blanks and the horizontal blanks that timer 1 sees between them.
#include "gpu_timing.h"
#include "qb_mips.h"

#define IO(offset) (0x1F801000u + (offset))
#define I_STAT IO(0x070)
#define I_MASK IO(0x074)
#define GP1 IO(0x814)
#define GPUSTAT IO(0x814)
#define T1_COUNT IO(0x110)
#define T1_MODE IO(0x114)
#define VBLANK_BIT 0x01u

static const u32 s_modes[GPU_TIMING_MODES] = {GPU_TIMING_MODE_0, GPU_TIMING_MODE_1, GPU_TIMING_MODE_2,
                                              GPU_TIMING_MODE_3};

static void wait_vblank(void)
{
  while (!(qb_read32(I_STAT) & VBLANK_BIT))
    ;
  qb_write32(I_STAT, ~VBLANK_BIT);
}

int main(void)
{
  qb_write32(GPU_TIMING_STAT_ADDR, qb_read32(GPUSTAT));
  qb_write32(GPU_TIMING_VBLANKS_ADDR, 0);

  // Nothing is taken as an interrupt; the status bit is polled and acknowledged.
  qb_write32(I_MASK, 0);
  qb_write32(GP1, 0x03000000u);

  // Timer 1 counts horizontal blanks, free running.
  qb_write32(T1_MODE, 0x0100u);

  u32 frame = 0;
  for (u32 mode = 0; mode < GPU_TIMING_MODES; mode++)
  {
    qb_write32(GP1, s_modes[mode]);
    if (mode + 1 < GPU_TIMING_STAT_COUNT)
      qb_write32(GPU_TIMING_STAT_ADDR + 4u * (mode + 1), qb_read32(GPUSTAT) & 0x007F4000u);

    wait_vblank();
    u16 last = qb_read16(T1_COUNT);
    for (u32 i = 0; i < GPU_TIMING_FRAMES_PER_MODE; i++, frame++)
    {
      wait_vblank();
      const u16 now = qb_read16(T1_COUNT);
      qb_write32(GPU_TIMING_HBLANKS_ADDR + 4u * frame, (u16)(now - last));
      qb_write32(GPU_TIMING_VBLANKS_ADDR, qb_read32(GPU_TIMING_VBLANKS_ADDR) + 1u);
      last = now;
    }
  }

  qb_write32(GPU_TIMING_DONE_ADDR, GPU_TIMING_DONE_VALUE);
  qb_spin();
}

// Shows a 640 x 480 interlaced picture that moves every field: a still striped background with a box and a bar
// that step across it, redrawn after each vertical blank. Only fills are used.
#include "interlace_motion.h"
#include "qb_mips.h"

#define GP0 0x1F801810u
#define GP1 0x1F801814u
#define GPUSTAT 0x1F801814u
#define I_STAT 0x1F801070u
#define I_MASK 0x1F801074u

#define XY(x, y) ((((u32)(y)&0xFFFFu) << 16) | ((u32)(x)&0xFFFFu))

static void fill(u32 colour, u32 x, u32 y, u32 w, u32 h)
{
  while (!(qb_read32(GPUSTAT) & (1u << 26)))
    ;
  qb_write32(GP0, 0x02000000u | colour);
  qb_write32(GP0, XY(x, y));
  qb_write32(GP0, XY(w, h));
}

static void wait_vblank(void)
{
  qb_write32(I_STAT, ~1u);
  while (!(qb_read32(I_STAT) & 1u))
    ;
}

int main(void)
{
  qb_write32(I_MASK, 0);
  qb_write32(INTERLACE_MOTION_FRAMES_ADDR, 0);
  qb_write32(GP1, 0x00000000u);
  qb_write32(GP1, 0x05000000u);                           // display starts at VRAM (0, 0)
  qb_write32(GP1, 0x06000000u | 0x260u | (0xC60u << 12)); // 2560 ticks: 640 pixels
  qb_write32(GP1, 0x07000000u | 16u | ((16u + 240u) << 10));
  qb_write32(GP1, 0x08000000u | 0x01u | 0x02u | 0x04u | 0x20u); // 640 wide, 480 lines interlaced, 15-bit
  qb_write32(GP1, 0x03000000u);                                 // display on

  for (u32 frame = 0;; frame++)
  {
    // Horizontal stripes 2 lines high: a line filled in from the lines above and below differs from the one the
    // other field has.
    for (u32 y = 0; y < 480; y += 4)
    {
      fill(0x402010u, 0, y, 640, 2);
      fill(0x104060u, 0, y + 2, 640, 2);
    }
    const u32 step = frame % 40u;
    fill(0xF0F0F0u, 16u + step * 14u, 100, 48, 96);
    fill(0x2080F0u, 0, 300u + step * 3u, 640, 10);
    qb_write32(INTERLACE_MOTION_FRAMES_ADDR, frame + 1u);
    wait_vblank();
  }
}

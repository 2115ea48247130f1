// Draws a picture with fills and an uploaded block, shows it in four display modes one after the other and
// tells which one is on through RAM. Only fills and uploads are used: neither depends on the drawing area.
#include "gpu_display.h"
#include "qb_mips.h"

#define GP0 0x1F801810u
#define GP1 0x1F801814u
#define GPUSTAT 0x1F801814u
#define I_STAT 0x1F801070u
#define I_MASK 0x1F801074u

#define XY(x, y) ((((u32)(y)&0xFFFFu) << 16) | ((u32)(x)&0xFFFFu))

static void wait_status(u32 bit)
{
  while (!(qb_read32(GPUSTAT) & (1u << bit)))
    ;
}

static void fill(u32 colour, u32 x, u32 y, u32 w, u32 h)
{
  wait_status(26);
  qb_write32(GP0, 0x02000000u | colour);
  qb_write32(GP0, XY(x, y));
  qb_write32(GP0, XY(w, h));
}

// A 64 x 32 block whose every halfword differs, mask bits included.
static void upload_block(u32 x, u32 y)
{
  wait_status(26);
  qb_write32(GP0, 0xA0000000u);
  qb_write32(GP0, XY(x, y));
  qb_write32(GP0, XY(64, 32));
  for (u32 row = 0; row < 32; row++)
  {
    for (u32 col = 0; col < 64; col += 2)
    {
      wait_status(28);
      qb_write32(GP0, gpu_display_block_halfword(col, row) | (gpu_display_block_halfword(col + 1u, row) << 16));
    }
  }
}

// Vertical bands 16 halfwords wide over the area, then the block at an odd position inside it.
static void draw_picture(u32 width, u32 height, u32 seed)
{
  for (u32 x = 0; x < width; x += 16)
    fill(gpu_display_colour(seed + x / 16u), x, 0, 16, height);
  upload_block(width / 3u + 1u, height / 3u + 1u);
}

// Horizontal lines on top: rows next to each other differ, so a wrong field shows.
static void draw_lines(u32 width, u32 height)
{
  for (u32 y = 0; y < height; y += 3)
    fill(gpu_display_colour(y + 7u), 0, y, width / 2u, 1);
}

static void show(u32 start_x, u32 x1, u32 mode_bits)
{
  qb_write32(GP1, 0x05000000u | start_x); // display starts at VRAM (start_x, 0)
  qb_write32(GP1, 0x06000000u | x1 | ((x1 + GPU_DISPLAY_WIDTH_TICKS) << 12));
  qb_write32(GP1, 0x07000000u | GPU_DISPLAY_Y1 | ((GPU_DISPLAY_Y1 + GPU_DISPLAY_LINES) << 10));
  qb_write32(GP1, 0x08000000u | mode_bits);
  qb_write32(GP1, 0x03000000u); // display on
}

static void hold(u32 mode)
{
  qb_write32(GPU_DISPLAY_MODE_ADDR, mode);
  for (u32 n = 0; n < GPU_DISPLAY_HOLD_VBLANKS; n++)
  {
    qb_write32(I_STAT, ~1u);
    while (!(qb_read32(I_STAT) & 1u))
      ;
  }
}

int main(void)
{
  qb_write32(I_MASK, 0);
  qb_write32(GPU_DISPLAY_MODE_ADDR, 0);
  qb_write32(GP1, 0x00000000u);

  draw_picture(320, 240, 0);
  show(0, GPU_DISPLAY_X1, 0x01u); // 320 wide, 240 lines, NTSC, 15-bit
  hold(GPU_DISPLAY_MODE_15BIT);

  draw_picture(640, 480, 5);
  draw_lines(640, 480);
  show(0, GPU_DISPLAY_X1, 0x01u | 0x02u | 0x04u | 0x20u); // 640 wide, 480 lines interlaced
  hold(GPU_DISPLAY_MODE_INTERLACED);

  // 320 24-bit pixels are 480 halfwords a row.
  draw_picture(480, 240, 11);
  show(0, GPU_DISPLAY_X1, 0x01u | 0x10u);
  hold(GPU_DISPLAY_MODE_24BIT);

  // The same picture from column 16, with the range starting 5 pixels left of what is visible.
  draw_picture(512, 240, 17);
  show(GPU_DISPLAY_SKIP_START_X, GPU_DISPLAY_SKIP_X1, 0x01u | 0x10u);
  hold(GPU_DISPLAY_MODE_24BIT_SKIP);

  qb_write32(GPU_DISPLAY_MODE_ADDR, GPU_DISPLAY_DONE);
  qb_spin();
}

// What the gpu_display executable leaves in RAM for the tests that watch it, and the picture it draws, so that
// they can work out what each mode shows.
#pragma once

// The picture being shown: 0 while the program starts, then each mode in turn, GPU_DISPLAY_DONE at the end.
#define GPU_DISPLAY_MODE_ADDR 0x80100000u
#define GPU_DISPLAY_MODE_15BIT 1u      // 320 x 240, 15-bit
#define GPU_DISPLAY_MODE_INTERLACED 2u // 640 x 480 interlaced, 15-bit
#define GPU_DISPLAY_MODE_24BIT 3u      // 320 x 240, 24-bit
#define GPU_DISPLAY_MODE_24BIT_SKIP 4u // 24-bit, starting left of the visible area and at an even VRAM column
#define GPU_DISPLAY_DONE 5u

// Vertical blanks each mode is held for.
#define GPU_DISPLAY_HOLD_VBLANKS 16u

// Display ranges (GPU clock ticks and lines): 2560 ticks are 320 or 640 pixels, 240 lines per field.
#define GPU_DISPLAY_X1 0x260u
#define GPU_DISPLAY_SKIP_X1 0x1C0u // 40 ticks, 5 dots of 320, left of the uncropped NTSC area's 488
#define GPU_DISPLAY_WIDTH_TICKS 2560u
#define GPU_DISPLAY_Y1 16u
#define GPU_DISPLAY_LINES 240u
// VRAM column where the skipped 24-bit picture's display area starts.
#define GPU_DISPLAY_SKIP_START_X 16u

// A fill colour (0xBBGGRR) per index, spread over all three channels.
static inline unsigned gpu_display_colour(unsigned i)
{
  return ((i * 53u) & 0xFFu) | (((i * 97u + 40u) & 0xFFu) << 8) | (((i * 31u + 200u) & 0xFFu) << 16);
}

// Halfword (col, row) of the uploaded 64 x 32 block: every one differs, mask bits included.
static inline unsigned gpu_display_block_halfword(unsigned col, unsigned row)
{
  return (col * 7u + row * 1031u) & 0xFFFFu;
}

// What the gpu_display executable leaves in RAM for the test that watches it.
#pragma once

// The picture being shown: 0 while the program starts, then each mode in turn, GPU_DISPLAY_DONE at the end.
#define GPU_DISPLAY_MODE_ADDR 0x80100000u
#define GPU_DISPLAY_MODE_15BIT 1u      // 320 x 240, 15-bit
#define GPU_DISPLAY_MODE_INTERLACED 2u // 640 x 480 interlaced, 15-bit
#define GPU_DISPLAY_MODE_24BIT 3u      // 320 x 240, 24-bit
#define GPU_DISPLAY_DONE 4u

// Vertical blanks each mode is held for.
#define GPU_DISPLAY_HOLD_VBLANKS 16u

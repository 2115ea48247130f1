/* Shared with MIPS sources: kept out of the formatter. */
/* clang-format off */
// What the gpu_timing executable leaves in RAM, shared with the host tests.
#pragma once

// GPUSTAT as the program found it, and after each display mode it sets.
#define GPU_TIMING_STAT_ADDR 0x80180010u
#define GPU_TIMING_STAT_COUNT 4u

// Vertical blanks seen, and per vertical blank the horizontal blanks timer 1 counted since the previous one.
#define GPU_TIMING_VBLANKS_ADDR 0x80180004u
#define GPU_TIMING_HBLANKS_ADDR 0x80181000u

// Frames in each display mode, in order: NTSC progressive, NTSC interlaced (480 lines), PAL progressive,
// PAL interlaced; GP1(08) values of the modes.
#define GPU_TIMING_FRAMES_PER_MODE 140u
#define GPU_TIMING_MODES 4u
#define GPU_TIMING_MODE_0 0x08000000u
#define GPU_TIMING_MODE_1 0x08000024u
#define GPU_TIMING_MODE_2 0x08000008u
#define GPU_TIMING_MODE_3 0x0800002Cu

// Written last, so a test can tell the program has finished.
#define GPU_TIMING_DONE_ADDR 0x80180000u
#define GPU_TIMING_DONE_VALUE 0x600D61u

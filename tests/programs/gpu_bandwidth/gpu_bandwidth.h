/* Shared with MIPS sources: kept out of the formatter. */
/* clang-format off */
// What the gpu_bandwidth executable leaves in RAM, shared with the host test: horizontal blanks that timer 1
// counted over GB_CALLS calls of each GPU operation, each call waiting until the GPU is idle again.
#pragma once

#define GPU_BANDWIDTH_TABLE 0x80180000u
#define GB_CALLS 400u

// A 320x240 fill; a 320x240 VRAM-to-CPU read by DMA in request mode, 16-word blocks; a 320x240 VRAM-to-VRAM copy;
// a 128x128 textured rectangle (15-bit texture), opaque and semi-transparent.
#define GB_FILL 0x00
#define GB_VRAM_TO_CPU 0x04
#define GB_VRAM_TO_VRAM 0x08
#define GB_RECT_OPAQUE 0x0C
#define GB_RECT_SEMI 0x10
// A 256x256 quad textured 1:1 from a 15-bit texture, opaque.
#define GB_QUAD 0x14

#define GB_DONE 0x20
#define GPU_BANDWIDTH_DONE_VALUE 0x6BA4Du

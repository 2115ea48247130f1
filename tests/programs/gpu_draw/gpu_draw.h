// What the gpu_draw executable leaves in RAM and VRAM.
#pragma once

// The scene is drawn inside this VRAM rectangle; textures and palettes lie outside it.
#define GPU_DRAW_AREA_W 256u
#define GPU_DRAW_AREA_H 128u

// The scene read back through GPUREAD after the port-fed run, and after the DMA-fed run (16-bit pixels, row by row).
#define GPU_DRAW_PORT_READBACK_ADDR 0x80100000u
#define GPU_DRAW_DMA_READBACK_ADDR 0x80120000u

// Written last, so a test can tell the program has finished.
#define GPU_DRAW_DONE_ADDR 0x80180000u
#define GPU_DRAW_DONE_VALUE 0x6D7A0u

// Textures: a 16x16 4-bit texture at (512, 0) with its palette at (768, 0), a 16x8 8-bit texture at (640, 0) with
// its palette at (768, 1), a 16x8 15-bit texture at (704, 0).
#define GPU_DRAW_T4(u, v) (((u) + 3u * (v)) & 15u)
#define GPU_DRAW_CLUT4(k) (((k)*2u & 31u) | (((31u - (k)*2u) & 31u) << 5) | ((k) << 10))
#define GPU_DRAW_T8(u, v) (((u)*16u + (v)*7u) & 255u)
#define GPU_DRAW_CLUT8(k) (0x0400u | ((k)&31u) | ((((k) >> 5) & 7u) << 5))
#define GPU_DRAW_T15(u, v) (1u + (u) + ((v) << 5) + ((((u) + (v)) & 31u) << 10))

#include "psx_gpu/psx_gpu.h"

// STAND-IN(psx_gpu_sprites_lines): rectangles and lines draw nothing / the sprite and line rasterisers replace these.
void render_sprite(PsxGpuContext* context, s32 x, s32 y, u32 u, u32 v, s32* width, s32* height, u32 flags, u32 colour)
{
  *width = 0;
  *height = 0;
}

void render_line(PsxGpuContext* context, PrimitiveVertex* vertices, u32 flags, u32 colour) {}

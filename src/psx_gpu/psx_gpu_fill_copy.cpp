/*
 * Fills, uploads and moves rectangles of VRAM outside the block pipeline, invalidating the texture
 * cache for the area written. The copy and the move flush queued blocks first, and the move is
 * built from one-row copies.
 */
#include "psx_gpu/psx_gpu.h"

#include <algorithm>
#include <cstring>

using namespace PsxGpu;

void render_block_fill(PsxGpuContext* context, u32 colour, u32 x, u32 y, u32 width, u32 height)
{
  if (width == 0 || height == 0)
    return;
  invalidate_texture_cache_region(context, static_cast<s32>(x), static_cast<s32>(y), static_cast<s32>(x + width - 1),
                                  static_cast<s32>(y + height - 1));
  u32 row_step = 1;
  if (context->interlace_mode & 1)
  {
    // For y = 10, height = 6 and mode 3 this leaves three rows: 11, 13 and 15.
    height /= 2;
    if (height == 0)
      return;
    if (context->interlace_mode & 2)
      y++;
    row_step = 2;
  }
  const u16 pixel =
      static_cast<u16>(((colour >> 3) & 0x1F) | (((colour >> 11) & 0x1F) << 5) | (((colour >> 19) & 0x1F) << 10));
  for (u32 r = 0; r < height; r++)
  {
    u16* row = context->vram_target + (y + r * row_step) * VRAM_WIDTH + x;
    std::fill(row, row + width, pixel);
  }
}

void render_block_copy(PsxGpuContext* context, const u16* source, u32 x, u32 y, u32 width, u32 height, u32 stride)
{
  if (width == 0 || height == 0)
    return;
  flush_render_block_buffer(context);
  // A wrapping rectangle splits into separate pieces, so the whole of VRAM is invalidated instead.
  if (x + width > VRAM_WIDTH || y + height > VRAM_HEIGHT)
    invalidate_texture_cache_region(context, 0, 0, VRAM_WIDTH - 1, VRAM_HEIGHT - 1);
  else
    invalidate_texture_cache_region(context, static_cast<s32>(x), static_cast<s32>(y), static_cast<s32>(x + width - 1),
                                    static_cast<s32>(y + height - 1));
  // A rectangle that crosses the right or bottom edge wraps, as on the console.
  const u16 mask_set = context->mask_set_bits;
  for (u32 r = 0; r < height; r++)
  {
    u16* row = context->vram + ((y + r) & (VRAM_HEIGHT - 1)) * VRAM_WIDTH;
    const u16* src = source + static_cast<size_t>(r) * stride;
    // The masks need power-of-two VRAM sizes. x = 1020 with width 8 writes columns 1020-1023, then
    // 0-3.
    for (u32 i = 0; i < width; i++)
      row[(x + i) & (VRAM_WIDTH - 1)] = src[i] | mask_set;
  }
}

void render_block_move(PsxGpuContext* context, u32 source_x, u32 source_y, u32 x, u32 y, u32 width, u32 height)
{
  if (width == 0 || height == 0)
    return;
  // Each source row is read whole before the destination row is written, wrapping at the VRAM edges.
  u16 row_buffer[VRAM_WIDTH];
  // Queued blocks must reach VRAM before the first source row is read. The buffer holds one VRAM
  // row, so width must not exceed VRAM_WIDTH.
  flush_render_block_buffer(context);
  for (u32 r = 0; r < height; r++)
  {
    const u16* src = context->vram + ((source_y + r) & (VRAM_HEIGHT - 1)) * VRAM_WIDTH;
    for (u32 i = 0; i < width; i++)
      row_buffer[i] = src[(source_x + i) & (VRAM_WIDTH - 1)];
    render_block_copy(context, row_buffer, x, (y + r) & (VRAM_HEIGHT - 1), width, 1, width);
  }
}

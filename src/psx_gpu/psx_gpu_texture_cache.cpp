#include "psx_gpu/psx_gpu.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace PsxGpu;

namespace
{

// Bits c0..c1 of a 16-bit column mask (empty when c0 > c1).
u32 column_bits(s32 c0, s32 c1)
{
  c1 = std::min(c1, 15);
  if (c0 > c1)
    return 0;
  return ((2u << c1) - 1) & ~((1u << c0) - 1);
}

// Both rows of regions for the columns when the rows from y0 to y1 touch them.
u32 with_rows(u32 columns, s32 y0, s32 y1)
{
  u32 mask = 0;
  if (y1 >= 256)
  {
    mask |= columns << 16;
    if (y0 < 256)
      mask |= columns;
  }
  else if (y0 < 256)
  {
    mask |= columns;
  }
  return mask;
}

void mark_all(PsxGpuContext* context, u32 mask)
{
  context->dirty_4bpp |= mask;
  context->dirty_8bpp |= mask;
  context->dirty_8bpp_other |= mask;
  context->batch_regions |= mask;
  context->last_marked_regions = mask;
}

// After `refreshed` regions of a cache were read from VRAM: those the queued drawing still writes may differ from it.
u32 settle(u32 unsettled, u32 refreshed, const PsxGpuContext* context)
{
  return (unsettled & ~refreshed) | (refreshed & context->batch_regions);
}

// Unpacks 16 rows of 4 VRAM pixels into one 16 x 16 tile of 4-bit texels, low nibble first.
void unpack_4bpp_tile(u8* tile, const u16* source)
{
#if defined(__SSE2__)
  // A row's eight bytes at once: low nibbles and high nibbles interleaved.
  const __m128i nibble = _mm_set1_epi8(0x0F);
  for (u32 row = 0; row < 16; row++)
  {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + row * VRAM_WIDTH));
    const __m128i low = _mm_and_si128(bytes, nibble);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(tile + row * 16), _mm_unpacklo_epi8(low, high));
  }
#else
  for (u32 row = 0; row < 16; row++)
  {
    const u16* pixels = source + row * VRAM_WIDTH;
    u8* texels = tile + row * 16;
    for (u32 i = 0; i < 4; i++)
    {
      const u16 p = pixels[i];
      texels[4 * i + 0] = static_cast<u8>(p & 0xF);
      texels[4 * i + 1] = static_cast<u8>((p >> 4) & 0xF);
      texels[4 * i + 2] = static_cast<u8>((p >> 8) & 0xF);
      texels[4 * i + 3] = static_cast<u8>(p >> 12);
    }
  }
#endif
}

} // namespace

u32 texture_region_mask(s32 x0, s32 y0, s32 x1, s32 y1)
{
  const s32 c0 = (x0 < 64) ? 0 : (x0 / 64);
  s32 c1 = (x1 < 0) ? 0 : (x1 / 64);
  c1 = std::min(c1, 31);
  const u32 columns = column_bits(c0, c1);
  u32 mask = 0;
  if (y0 < 256)
    mask |= columns;
  if (y1 >= 256)
    mask |= columns << 16;
  return mask;
}

void invalidate_texture_cache_region(PsxGpuContext* context, s32 x0, s32 y0, s32 x1, s32 y1)
{
  mark_all(context, texture_region_mask(x0, y0, x1, y1));
}

u32 invalidate_texture_cache_region_viewport(PsxGpuContext* context, s32 x0, s32 y0, s32 x1, s32 y1)
{
  const u32 mask = texture_region_mask(x0, y0, x1, y1) & context->clip_region_mask;
  mark_all(context, mask);
  return mask;
}

void update_texture_cache_region(PsxGpuContext* context, s32 x0, s32 y0, s32 x1, s32 y1)
{
  // Only VRAM coordinates can be patched in place; anything else marks everything it could mean.
  if (x0 < 0 || x0 > 1023 || y0 < 0 || y0 > 511 || x1 < 0 || y1 < 0 || y1 > 511)
  {
    mark_all(context, 0xFFFFFFFF);
    return;
  }

  if (static_cast<u32>(y1 - y0) > 15)
  {
    u32 columns = column_bits(x0 / 64, std::min(x1, 1023) / 64);
    for (s32 remaining = x1 - 1023; remaining > 0; remaining -= 1024)
      columns |= column_bits(0, std::min(remaining, 1023) / 64);
    mark_all(context, with_rows(columns, y0, y1));
    return;
  }

  s32 x = x0;
  s32 remaining = x1 - x0;
  do
  {
    const s32 r = std::min(x + remaining, 1023);
    const u32 mask = with_rows(column_bits(x / 64, r / 64), y0, y1);
    // 8-bit slices are never patched in place.
    context->dirty_8bpp |= mask;
    context->dirty_8bpp_other |= mask;
    if ((r - x) <= 3 && (x & 3) == 0 && (y0 & 15) == 0 && (mask & context->dirty_4bpp) == 0)
    {
      // A palette or a 16 x 16 tile of a 4-bit texture: keep the page clean by rewriting the one tile.
      const u32 page = static_cast<u32>((r / 64) & 15) | ((y0 >= 256) ? 16u : 0u);
      u8* tile = context->page_cache_4bpp[page] + tiled_texel_offset(4 * (x & 63), y0 & 255);
      unpack_4bpp_tile(tile, context->vram + y0 * VRAM_WIDTH + x);
    }
    else
    {
      context->dirty_4bpp |= mask;
    }
    remaining -= r - x;
    x = 0;
  } while (remaining > 0);
}

void update_texture_4bpp_cache(PsxGpuContext* context)
{
  const u32 stale = context->texture_page_regions & context->dirty_4bpp;
  if (stale == 0)
    return;
  context->dirty_4bpp &= ~stale;
  context->unsettled_4bpp = settle(context->unsettled_4bpp, stale, context);
  context->unsettled_any |= context->unsettled_4bpp;
  const u32 page = context->texture_page;
  const u16* origin = context->vram + 64 * (page & 15) + VRAM_WIDTH * 256 * (page >> 4);
  u8* cache = context->texture_cache_base;
  for (u32 tile_row = 0; tile_row < 16; tile_row++)
  {
    for (u32 tile_column = 0; tile_column < 16; tile_column++)
    {
      unpack_4bpp_tile(cache + tile_row * 4096 + tile_column * 256,
                       origin + tile_row * 16 * VRAM_WIDTH + tile_column * 4);
    }
  }
}

void update_texture_8bpp_cache(PsxGpuContext* context)
{
  u32 stale = context->dirty_8bpp & context->texture_page_regions;
  context->dirty_8bpp &= ~stale;
  context->unsettled_8bpp = settle(context->unsettled_8bpp, stale, context);
  context->unsettled_any |= context->unsettled_8bpp;
  const u32 page = context->texture_page;
  if (stale & (1u << page))
  {
    update_texture_8bpp_cache_slice(context, page);
    stale &= ~(1u << page);
  }
  if (stale)
    update_texture_8bpp_cache_slice(context, (page & 16) | ((page + 1) & 15));
}

void update_texture_8bpp_cache_slice(PsxGpuContext* context, u32 region)
{
  const u8* source = reinterpret_cast<const u8*>(context->vram + 64 * (region & 15) + VRAM_WIDTH * 256 * (region >> 4));
  u8* slice = context->texture_cache_base + (((region ^ context->texture_page) & 1) ? 2048 : 0);
  for (u32 tile_row = 0; tile_row < 16; tile_row++)
  {
    for (u32 k = 0; k < 8; k++)
    {
      u8* tile = slice + tile_row * 4096 + k * 256;
      for (u32 row = 0; row < 16; row++)
        std::memcpy(tile + row * 16, source + (tile_row * 16 + row) * VRAM_WIDTH * 2 + 16 * k, 16);
    }
  }
}

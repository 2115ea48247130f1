#pragma once

// Texture, shade and blend stages over the queued 8-pixel blocks. Each exists per combination of drawing modes;
// the stage tables pick them by render flags. The scalar forms are the reference; the SSE2 forms (_vector) and,
// on hosts that have it, the AVX2 forms (_avx2, psx_gpu_avx2.cpp) must give the same pixels.

#include "psx_gpu/psx_gpu.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The AVX2 forms are built for x86-64 hosts whatever the build's baseline and chosen per context at run time
// (`use_avx2`).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QB_PSX_GPU_AVX2 1
#define PSX_GPU_AVX2_TARGET __attribute__((target("avx2")))
#endif

namespace PsxGpuStages
{

using PsxGpu::VRAM_WIDTH;

enum BlendMode : u32
{
  BLEND_AVERAGE = 0,
  BLEND_ADD = 1,
  BLEND_SUBTRACT = 2,
  BLEND_ADD_FOURTH = 3,
};

inline void texture_blocks_untextured(PsxGpuContext*) {}

// Texels are read one by one: on the hosts measured, gathering eight at a time is slower than eight plain lookups.
#if defined(QB_PSX_GPU_AVX2)
PSX_GPU_AVX2_TARGET void texture_blocks_4bpp_avx2(PsxGpuContext* context);
PSX_GPU_AVX2_TARGET void texture_sprite_blocks_4bpp_avx2(PsxGpuContext* context);
PSX_GPU_AVX2_TARGET void draw_sprite_untextured_avx2(PsxGpuContext* context, s32 x, s32 y, s32 width, s32 height,
                                                     u16 pixel);
#endif

inline void texture_blocks_4bpp(PsxGpuContext* context)
{
#if defined(QB_PSX_GPU_AVX2)
  if (context->use_avx2)
  {
    texture_blocks_4bpp_avx2(context);
    return;
  }
#endif
  update_texture_4bpp_cache(context);
  const u8* texels = context->texture_data;
  const u16* clut = context->clut;
  for (u32 b = 0; b < context->block_count; b++)
  {
    RenderBlock& block = context->blocks[b];
    u16 lanes[8];
#pragma GCC unroll 8
    for (u32 k = 0; k < 8; k++)
      lanes[k] = clut[texels[block.texel_lanes[k]]];
    std::memcpy(block.texel_lanes, lanes, sizeof(lanes));
  }
}

inline void texture_blocks_8bpp(PsxGpuContext* context)
{
  if (context->texture_page_regions & context->dirty_8bpp)
    update_texture_8bpp_cache(context);
  const u8* texels = context->texture_data;
  const u16* clut = context->clut;
  for (u32 b = 0; b < context->block_count; b++)
  {
    RenderBlock& block = context->blocks[b];
    u16 lanes[8];
#pragma GCC unroll 8
    for (u32 k = 0; k < 8; k++)
      lanes[k] = clut[texels[block.texel_lanes[k]]];
    std::memcpy(block.texel_lanes, lanes, sizeof(lanes));
  }
}

inline void texture_blocks_16bpp(PsxGpuContext* context)
{
  const u16* rows = row_16bpp(context, 0);
  const u32 column = column_16bpp(context, 0);
  for (u32 b = 0; b < context->block_count; b++)
  {
    RenderBlock& block = context->blocks[b];
    u16 lanes[8];
#pragma GCC unroll 8
    for (u32 k = 0; k < 8; k++)
    {
      const u32 coordinate = block.texel_lanes[k];
      lanes[k] = rows[(coordinate >> 8) * VRAM_WIDTH + ((column + (coordinate & 0xFF)) & (VRAM_WIDTH - 1))];
    }
    std::memcpy(block.texel_lanes, lanes, sizeof(lanes));
  }
}

// One 5-bit texel channel modulated by an 8-bit colour channel, with the lane's dither offset (x16).
inline u32 modulate_channel(u32 texel_channel, u32 colour, s32 dither)
{
  const s32 m = (static_cast<s32>(colour * texel_channel) + dither) >> 4;
  return static_cast<u32>(std::clamp(m, 0, 255)) >> 3;
}

template<bool Modulated, bool Shaded, bool Dithered, bool Direct>
void shade_blocks_textured_scalar(PsxGpuContext* context)
{
  const u32 flat = context->triangle_colour;
  const u16 mask_set = context->mask_set_bits;
  for (u32 b = 0; b < context->block_count; b++)
  {
    RenderBlock& block = context->blocks[b];
    u16 pixels[8];
    bool skip[8];
    for (u32 k = 0; k < 8; k++)
    {
      const u16 t = block.texel_lanes[k];
      skip[k] = (context->lane_bits[k] & block.edge_bits) != 0 || t == 0;
      if constexpr (Modulated)
      {
        const u32 r = Shaded ? block.red[k] : (flat & 0xFF);
        const u32 g = Shaded ? block.green[k] : ((flat >> 8) & 0xFF);
        const u32 bl = Shaded ? block.blue[k] : ((flat >> 16) & 0xFF);
        const s32 d = Dithered ? block.dither_lanes[k] : 0;
        pixels[k] = static_cast<u16>(modulate_channel(t & 31, r, d) | (modulate_channel((t >> 5) & 31, g, d) << 5) |
                                     (modulate_channel((t >> 10) & 31, bl, d) << 10) | (t & 0x8000));
      }
      else
      {
        pixels[k] = t;
      }
    }
    for (u32 k = 0; k < 8; k++)
    {
      if constexpr (Direct)
      {
        if (!skip[k])
          block.target[k] = pixels[k] | mask_set;
      }
      else
      {
        block.texel_lanes[k] = skip[k] ? 0xFFFF : 0;
        block.pixel_lanes[k] = pixels[k];
      }
    }
  }
}

inline void shade_blocks_shaded_untextured(PsxGpuContext*) {}

inline void shade_blocks_unshaded_untextured_indirect(PsxGpuContext*) {}

inline void shade_blocks_unshaded_untextured_direct(PsxGpuContext* context)
{
  if (context->block_count == 0)
    return;
  // Queued blocks of this path all carry one flat colour.
  const u16 colour = context->blocks[0].pixel_lanes[0] | context->mask_set_bits;
  for (u32 b = 0; b < context->block_count; b++)
  {
    RenderBlock& block = context->blocks[b];
    for (u32 k = 0; k < 8; k++)
    {
      if (block.texel_lanes[k] == 0)
        block.target[k] = colour;
    }
  }
}

template<u32 Mode>
inline u16 blend_pixel(u16 s, u16 d)
{
  if constexpr (Mode == BLEND_AVERAGE)
    return static_cast<u16>(((s & 0x7FFF) + (d & 0x7FFF) - ((s ^ d) & 0x0421)) >> 1);
  u32 r = 0;
  for (u32 shift = 0; shift < 15; shift += 5)
  {
    const s32 sc = (s >> shift) & 31;
    const s32 dc = (d >> shift) & 31;
    s32 c;
    if constexpr (Mode == BLEND_ADD)
      c = std::min(sc + dc, 31);
    else if constexpr (Mode == BLEND_SUBTRACT)
      c = std::max(dc - sc, 0);
    else
      c = std::min(dc + (sc >> 2), 31);
    r |= static_cast<u32>(c) << shift;
  }
  return static_cast<u16>(r);
}

template<u32 Mode, bool Textured, bool MaskEvaluate>
void blend_blocks_scalar(PsxGpuContext* context)
{
  const u16 mask_set = context->mask_set_bits;
  for (u32 b = 0; b < context->block_count; b++)
  {
    RenderBlock& block = context->blocks[b];
    for (u32 k = 0; k < 8; k++)
    {
      const u16 s = block.pixel_lanes[k];
      const u16 d = block.target[k];
      bool keep = block.texel_lanes[k] != 0;
      if constexpr (MaskEvaluate)
        keep |= (d & 0x8000) != 0;
      if (keep)
        continue;
      u16 r;
      if constexpr (Textured)
        r = (s & 0x8000) ? static_cast<u16>(blend_pixel<Mode>(s, d) | 0x8000) : s;
      else
        r = blend_pixel<Mode>(s, d);
      block.target[k] = r | mask_set;
    }
  }
}

inline void blend_blocks_textured_unblended_on(PsxGpuContext* context)
{
  const u16 mask_set = context->mask_set_bits;
  for (u32 b = 0; b < context->block_count; b++)
  {
    RenderBlock& block = context->blocks[b];
    for (u32 k = 0; k < 8; k++)
    {
      if (block.texel_lanes[k] == 0 && !(block.target[k] & 0x8000))
        block.target[k] = block.pixel_lanes[k] | mask_set;
    }
  }
}

inline void blend_blocks_textured_unblended_off(PsxGpuContext*) {}

} // namespace PsxGpuStages

#if defined(__SSE2__)
namespace PsxGpuStages
{

// 8 lanes of 16 bits per block, lane masks in place of per-pixel branches.

inline __m128i load_lanes(const void* p)
{
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

inline void store_lanes(void* p, __m128i v)
{
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// (a AND mask) OR (b AND NOT mask)
inline __m128i select_lanes(__m128i mask, __m128i a, __m128i b)
{
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128i modulate_channel_vector(__m128i texel_channel, __m128i colour, __m128i dither)
{
  __m128i m = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(texel_channel, colour), dither), 4);
  m = _mm_min_epi16(_mm_max_epi16(m, _mm_setzero_si128()), _mm_set1_epi16(255));
  return _mm_srli_epi16(m, 3);
}

inline __m128i widen_bytes(const u8* bytes)
{
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)), _mm_setzero_si128());
}

template<bool Modulated, bool Shaded, bool Dithered, bool Direct>
void shade_blocks_textured_vector(PsxGpuContext* context)
{
  const __m128i lane_bits = load_lanes(context->lane_bits);
  const __m128i zero = _mm_setzero_si128();
  const __m128i five_bits = _mm_set1_epi16(31);
  const __m128i top_bit = _mm_set1_epi16(static_cast<s16>(0x8000));
  const __m128i mask_set = _mm_set1_epi16(static_cast<s16>(context->mask_set_bits));
  const u32 flat = context->triangle_colour;
  const __m128i flat_r = _mm_set1_epi16(static_cast<s16>(flat & 0xFF));
  const __m128i flat_g = _mm_set1_epi16(static_cast<s16>((flat >> 8) & 0xFF));
  const __m128i flat_b = _mm_set1_epi16(static_cast<s16>((flat >> 16) & 0xFF));
  for (u32 b = 0; b < context->block_count; b++)
  {
    RenderBlock& block = context->blocks[b];
    const __m128i t = load_lanes(block.texel_lanes);
    const __m128i edge = _mm_and_si128(lane_bits, _mm_set1_epi16(static_cast<s16>(block.edge_bits & 0xFF)));
    const __m128i skip =
        _mm_or_si128(_mm_cmpeq_epi16(t, zero), _mm_xor_si128(_mm_cmpeq_epi16(edge, zero), _mm_set1_epi16(-1)));
    __m128i pixel = t;
    if constexpr (Modulated)
    {
      const __m128i r = Shaded ? widen_bytes(block.red) : flat_r;
      const __m128i g = Shaded ? widen_bytes(block.green) : flat_g;
      const __m128i bl = Shaded ? widen_bytes(block.blue) : flat_b;
      const __m128i d = Dithered ? load_lanes(block.dither_lanes) : zero;
      const __m128i r5 = modulate_channel_vector(_mm_and_si128(t, five_bits), r, d);
      const __m128i g5 = modulate_channel_vector(_mm_and_si128(_mm_srli_epi16(t, 5), five_bits), g, d);
      const __m128i b5 = modulate_channel_vector(_mm_and_si128(_mm_srli_epi16(t, 10), five_bits), bl, d);
      pixel = _mm_or_si128(_mm_or_si128(r5, _mm_slli_epi16(g5, 5)),
                           _mm_or_si128(_mm_slli_epi16(b5, 10), _mm_and_si128(t, top_bit)));
    }
    if constexpr (Direct)
    {
      const __m128i destination = load_lanes(block.target);
      store_lanes(block.target, select_lanes(skip, destination, _mm_or_si128(pixel, mask_set)));
    }
    else
    {
      store_lanes(block.texel_lanes, skip);
      store_lanes(block.pixel_lanes, pixel);
    }
  }
}

// The blend constants built from immediates.
struct ImmediateVectorConstants
{
  template<u16 V>
  __m128i get() const
  {
    return _mm_set1_epi16(static_cast<s16>(V));
  }
};

// The three 5-bit channels of a and b (bit 15 clear in both) added, each saturated at 31, without taking them apart:
// with the low bit of each channel sum taken away, a + b holds each channel's carry in the low bit of the next (which
// is free), and a carry turns its channel to 31.
template<typename K = ImmediateVectorConstants>
inline __m128i add_saturated_vector(__m128i a, __m128i b, const K& k = K{})
{
  const __m128i low_bits = _mm_and_si128(_mm_xor_si128(a, b), k.template get<0x0421>());
  const __m128i sum = _mm_sub_epi16(_mm_add_epi16(a, b), low_bits);
  const __m128i carries = _mm_and_si128(sum, k.template get<0x8420>());
  const __m128i saturated = _mm_sub_epi16(carries, _mm_srli_epi16(carries, 5));
  return _mm_or_si128(_mm_or_si128(_mm_sub_epi16(sum, carries), low_bits), saturated);
}

// `k` gives the constants, so that a caller can hold them in registers.
template<u32 Mode, typename K>
inline __m128i blend_vector_with(__m128i s, __m128i d, const K& k)
{
  const __m128i low15 = k.template get<0x7FFF>();
  if constexpr (Mode == BLEND_AVERAGE)
  {
    const __m128i sum = _mm_add_epi16(_mm_and_si128(s, low15), _mm_and_si128(d, low15));
    return _mm_srli_epi16(_mm_sub_epi16(sum, _mm_and_si128(_mm_xor_si128(s, d), k.template get<0x0421>())), 1);
  }
  else if constexpr (Mode == BLEND_ADD)
  {
    return add_saturated_vector(_mm_and_si128(s, low15), _mm_and_si128(d, low15), k);
  }
  else if constexpr (Mode == BLEND_SUBTRACT)
  {
    // d - s clamped at 0 is 31 - min(31 - d + s, 31) in each channel.
    return _mm_xor_si128(add_saturated_vector(_mm_and_si128(s, low15), _mm_andnot_si128(d, low15), k), low15);
  }
  else
  {
    // Each channel of s shifted down by 2 within its five bits.
    const __m128i quarter = _mm_and_si128(_mm_srli_epi16(s, 2), k.template get<0x1CE7>());
    return add_saturated_vector(quarter, _mm_and_si128(d, low15), k);
  }
}

template<u32 Mode>
inline __m128i blend_vector(__m128i s, __m128i d)
{
  return blend_vector_with<Mode>(s, d, ImmediateVectorConstants{});
}

template<u32 Mode, bool Textured, bool MaskEvaluate>
void blend_blocks_vector(PsxGpuContext* context)
{
  const __m128i mask_set = _mm_set1_epi16(static_cast<s16>(context->mask_set_bits));
  const __m128i top_bit = _mm_set1_epi16(static_cast<s16>(0x8000));
  const __m128i zero = _mm_setzero_si128();
  for (u32 b = 0; b < context->block_count; b++)
  {
    RenderBlock& block = context->blocks[b];
    const __m128i s = load_lanes(block.pixel_lanes);
    const __m128i d = load_lanes(block.target);
    __m128i keep = _mm_xor_si128(_mm_cmpeq_epi16(load_lanes(block.texel_lanes), zero), _mm_set1_epi16(-1));
    if constexpr (MaskEvaluate)
      keep = _mm_or_si128(keep, _mm_srai_epi16(d, 15));
    __m128i r = blend_vector<Mode>(s, d);
    if constexpr (Textured)
      r = select_lanes(_mm_srai_epi16(s, 15), _mm_or_si128(r, top_bit), s);
    store_lanes(block.target, select_lanes(keep, d, _mm_or_si128(r, mask_set)));
  }
}

} // namespace PsxGpuStages
#endif

namespace PsxGpuStages
{

#if defined(QB_PSX_GPU_AVX2)
template<bool Modulated, bool Shaded, bool Dithered, bool Direct>
PSX_GPU_AVX2_TARGET void shade_blocks_textured_avx2(PsxGpuContext* context);
#endif

// The forms the stage tables use.
template<bool Modulated, bool Shaded, bool Dithered, bool Direct>
void shade_blocks_textured(PsxGpuContext* context)
{
#if defined(QB_PSX_GPU_AVX2)
  if (context->use_avx2)
  {
    shade_blocks_textured_avx2<Modulated, Shaded, Dithered, Direct>(context);
    return;
  }
#endif
#if defined(__SSE2__)
  shade_blocks_textured_vector<Modulated, Shaded, Dithered, Direct>(context);
#else
  shade_blocks_textured_scalar<Modulated, Shaded, Dithered, Direct>(context);
#endif
}

#if defined(QB_PSX_GPU_AVX2)
template<u32 Mode, bool Textured, bool MaskEvaluate>
PSX_GPU_AVX2_TARGET void blend_blocks_avx2(PsxGpuContext* context);
#endif

template<u32 Mode, bool Textured, bool MaskEvaluate>
void blend_blocks(PsxGpuContext* context)
{
#if defined(QB_PSX_GPU_AVX2)
  if (context->use_avx2)
  {
    blend_blocks_avx2<Mode, Textured, MaskEvaluate>(context);
    return;
  }
#endif
#if defined(__SSE2__)
  blend_blocks_vector<Mode, Textured, MaskEvaluate>(context);
#else
  blend_blocks_scalar<Mode, Textured, MaskEvaluate>(context);
#endif
}

} // namespace PsxGpuStages

namespace PsxGpuStages
{

template<u32... I>
constexpr std::array<StageFunction, 16> make_blend_stages(std::integer_sequence<u32, I...>)
{
  // Index bits: 0-1 blend mode, 2 textured, 3 mask evaluation.
  return {blend_blocks<(I & 3), (I & 4) != 0, (I & 8) != 0>...};
}

inline constexpr std::array<StageFunction, 16> s_blend_stages =
    make_blend_stages(std::make_integer_sequence<u32, 16>());

// The blend stage of an entry, the same in the triangle and sprite tables.
constexpr StageFunction blend_stage_for_flags(u32 f)
{
  const bool mask_evaluate = f & PsxGpu::RENDER_FLAGS_MASK_EVALUATE;
  if (!(f & PsxGpu::RENDER_FLAGS_BLEND))
    return mask_evaluate ? blend_blocks_textured_unblended_on : blend_blocks_textured_unblended_off;
  const u32 index = ((f >> PsxGpu::RENDER_FLAGS_BLEND_MODE_SHIFT) & 3) | ((f & PsxGpu::RENDER_FLAGS_TEXTURED) ? 4 : 0) |
                    (mask_evaluate ? 8 : 0);
  return s_blend_stages[index];
}

} // namespace PsxGpuStages

// The triangle setup stages (psx_gpu_blocks.cpp): the scalar forms are the reference for the SSE2 ones.
namespace PsxGpuSetup
{
template<bool Shaded, bool Swizzled>
void setup_blocks_textured_scalar(PsxGpuContext* context);
template<bool Shaded, bool Swizzled>
void setup_blocks_textured_vector(PsxGpuContext* context);
template<bool Shaded, bool Swizzled>
void setup_blocks_textured(PsxGpuContext* context);
template<bool Shaded, bool Dithered, bool Indirect>
void setup_blocks_untextured_scalar(PsxGpuContext* context);
template<bool Shaded, bool Dithered, bool Indirect>
void setup_blocks_untextured_vector(PsxGpuContext* context);
#if defined(QB_PSX_GPU_AVX2)
template<bool Shaded, bool Swizzled>
PSX_GPU_AVX2_TARGET void setup_blocks_textured_avx2(PsxGpuContext* context);
template<bool Dithered, bool Indirect, u32 Mode = 0, bool Blend = false, bool MaskEvaluate = false>
PSX_GPU_AVX2_TARGET void setup_blocks_shaded_untextured_avx2(PsxGpuContext* context);
template<bool Dithered>
PSX_GPU_AVX2_TARGET void setup_blocks_shaded_untextured_blended_avx2(PsxGpuContext* context);
// The span rows start, start + 1, ... of count rows from first_y (ystep rows apart), between edges whose shifted
// values are left and right on the first row and step by their deltas; the attributes from dy rows below the base
// row. Rows are written four at a time, so up to three rows past the last are overwritten.
PSX_GPU_AVX2_TARGET void emit_rows_avx2(PsxGpuContext* context, u32 start, s32 first_y, s32 ystep, u32 count, u64 left,
                                        u64 left_delta, u64 right, u64 right_delta, u32 dy);
// The function that draws a Gouraud untextured triangle under `flags` from its vertices, setting up its rows
// itself.
ShadedTriangleFunction shaded_row_drawer_avx2(u32 flags);
// The function that draws a textured triangle under `flags` straight into VRAM from its vertices and runs of rows,
// where textured_rows_drawable_avx2 allows it.
ShadedTriangleFunction textured_row_drawer_avx2(u32 flags);
// A paletted page's cache, given the regions still unsettled and dirty for its depth: drawable straight from the
// cache when nothing queued or unsettled touches what it reads, after rebuilding what is dirty.
ALWAYS_INLINE bool paletted_rows_drawable(PsxGpuContext* context, u32 unsettled, u32 dirty,
                                          void (*update_cache)(PsxGpuContext*))
{
  const u32 reads = context->texture_page_regions;
  if (context->block_count != 0 || ((context->triangle_regions | (unsettled & ~dirty)) & reads) != 0)
    return false;
  if (reads & dirty)
    update_cache(context);
  return true;
}

// Whether the textured triangle being set up can be drawn straight into VRAM: nothing is queued and it draws outside
// the regions its texture is read from, no cache region of them differing from VRAM. If so, the page cache is
// brought up to date for it. Inline: it is asked for every textured triangle.
ALWAYS_INLINE bool textured_rows_drawable_avx2(PsxGpuContext* context)
{
  // A cache region that may differ from VRAM while clean is refreshed by the queued stages only if a later triangle
  // of the batch dirties it: what it gives then is not known yet.
  const u32 depth = (context->render_flags >> PsxGpu::RENDER_FLAGS_TEXTURE_MODE_SHIFT) & 3;
  if (depth == 0)
    return paletted_rows_drawable(context, context->unsettled_4bpp, context->dirty_4bpp, update_texture_4bpp_cache);
  if (depth == 1)
    return paletted_rows_drawable(context, context->unsettled_8bpp, context->dirty_8bpp, update_texture_8bpp_cache);
  // 15-bit texels are read from VRAM itself, from the four regions of the page's 256 columns.
  const u32 columns = 0xFu << (context->texture_page & 15);
  u32 reads = (columns | (columns >> 16)) & 0xFFFF;
  if (context->texture_page & 16)
    reads <<= 16;
  return context->block_count == 0 && (context->triangle_regions & reads) == 0;
}
#endif
} // namespace PsxGpuSetup

// The attribute gradients of a triangle (psx_gpu_triangle.cpp): the scalar form is the reference for the AVX2 one.
void compute_all_gradients_scalar(PsxGpuContext* context, const PrimitiveVertex* a, const PrimitiveVertex* b,
                                  const PrimitiveVertex* c);
#if defined(QB_PSX_GPU_AVX2)
PSX_GPU_AVX2_TARGET void compute_all_gradients_avx2(PsxGpuContext* context, const PrimitiveVertex* a,
                                                    const PrimitiveVertex* b, const PrimitiveVertex* c);
#endif

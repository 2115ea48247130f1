/*
 * Turns spans of a primitive into pixels. Setup functions walk context->span_edges and queue
 * eight-pixel blocks in context->blocks, or write VRAM directly for untextured rows that need
 * neither blending nor a mask test. flush_render_block_buffer draws what is queued by running the
 * handler's texture, shade and blend stages over the batch. block_count is the shared fill level:
 * setups add to it and the flush returns it to zero. A setup may flush midway when the queue is
 * full, so context->handler must already be in place when it starts.
 */
#include "psx_gpu/psx_gpu.h"
#include "psx_gpu/psx_gpu_stages.h"

#include <bit>
#include <chrono>
#include <type_traits>
#include <utility>

using namespace PsxGpu;
using namespace PsxGpuStages;

namespace
{

// Attributes carry 16 fraction bits. Keeping bits 16-23 makes the result wrap at 256 instead of
// saturating: 0x01238000 gives 0x23.
constexpr u32 integer_part(u32 value)
{
  return (value >> 16) & 0xFF;
}

// Takes red from the low byte and drops the low three bits of each channel. 0xFF8040 has red 0x40,
// green 0x80 and blue 0xFF, which become 8, 16 and 31, so the result is 0x7E08.
u16 flat_colour15(u32 c)
{
  return static_cast<u16>(((c >> 3) & 0x1F) | ((c >> 6) & 0x3E0) | ((c >> 9) & 0x7C00));
}

// A matrix row is four signed bytes in one 32-bit word, column 0 lowest. x = 6, y = 5 picks row 1
// and shifts by 16 to reach column 2; the s8 cast brings back the sign.
s32 dither_value(const PsxGpuContext* context, u32 x, u32 y)
{
  return static_cast<s8>(context->dither_rows[y & 3] >> (8 * (x & 3)));
}

// Attribute values of a span row at its first pixel.
struct RowAttributes
{
  // Unsigned, so that stepping by a negative gradient wraps modulo 2^32 to the right bit pattern;
  // signed overflow would be undefined.
  u32 u, v, r, g, b;
  u32 du, dv, dr, dg, db;
};

// Inlined so the values stay in registers: read back from a returned struct they stall the vector loads after them.
ALWAYS_INLINE RowAttributes row_attributes(const PsxGpuContext* context, u32 i, u32 x0)
{
  // The stored span values belong to x = 0, so x0 gradient steps are added to reach the row's
  // first pixel.
  const s32* uvrg = context->span_uvrg[i];
  RowAttributes a;
  a.du = static_cast<u32>(context->grad_dx[0]);
  a.dv = static_cast<u32>(context->grad_dx[1]);
  a.dr = static_cast<u32>(context->grad_dx[2]);
  a.dg = static_cast<u32>(context->grad_dx[3]);
  // Blue's gradient is read from lane 1 of its lane steps, which is one pixel's change as long as
  // that array holds 0, 1, 2 and 3 times the gradient.
  a.db = static_cast<u32>(context->lane_steps_b[1]);
  a.u = static_cast<u32>(uvrg[0]) + x0 * a.du;
  a.v = static_cast<u32>(uvrg[1]) + x0 * a.dv;
  a.r = static_cast<u32>(uvrg[2]) + x0 * a.dr;
  a.g = static_cast<u32>(uvrg[3]) + x0 * a.dg;
  a.b = static_cast<u32>(context->span_blue[i]) + x0 * a.db;
  return a;
}

} // namespace

namespace PsxGpuSetup
{

#if defined(__SSE2__)
// Eight lanes of one attribute: lanes 0-3 and 4-7 as 32-bit values, and the step to the next block.
struct AttributeLanes
{
  __m128i low, high, step;

  // lane_steps must hold 0, 1, 2 and 3 times dx for the lanes to match the scalar setup. With dx =
  // 0x8000 the low lanes start 0, 0x8000, 0x10000 and 0x18000 above base, and the high lanes
  // 0x20000 above those.
  AttributeLanes(u32 base, u32 dx, const s32* lane_steps)
  {
    low = _mm_add_epi32(_mm_set1_epi32(static_cast<s32>(base)),
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane_steps)));
    high = _mm_add_epi32(low, _mm_set1_epi32(static_cast<s32>(4 * dx)));
    step = _mm_set1_epi32(static_cast<s32>(8 * dx));
  }

  // Integer parts (bits 16-23) as eight 16-bit lanes; then on to the next block.
  __m128i next()
  {
    // Masking to 0-255 comes before the pack, which saturates to signed 16 bits and would
    // otherwise alter large values.
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i parts =
        _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(low, 16), byte), _mm_and_si128(_mm_srli_epi32(high, 16), byte));
    // Since the call itself advances, an attribute must be read exactly once per block; an extra
    // or missed call shifts the rest of the row by eight pixels.
    low = _mm_add_epi32(low, step);
    high = _mm_add_epi32(high, step);
    return parts;
  }
};

// Without Shaded the block's red, green and blue are left unwritten, so they may hold values from
// an earlier batch.
template<bool Shaded, bool Swizzled>
void setup_blocks_textured_vector(PsxGpuContext* context)
{
  const __m128i mask_u = _mm_set1_epi16(context->texture_window_mask_u);
  const __m128i mask_v = _mm_set1_epi16(context->texture_window_mask_v);
  const __m128i low_nibble = _mm_set1_epi16(0x0F);
  const __m128i high_nibble = _mm_set1_epi16(0xF0);
  for (u32 i = 0; i < context->span_count; i++)
  {
    const SpanEdge& edge = context->span_edges[i];
    const u32 n = edge.block_count;
    if (n == 0)
      continue;
    // A row is queued in one piece, so room is made for all its blocks first, and n alone must fit
    // within BLOCK_BATCH_LIMIT. The flush zeroes block_count, which is why the block pointer is
    // computed further down.
    if (context->block_count + n > BLOCK_BATCH_LIMIT)
      flush_render_block_buffer(context);
    const u32 x0 = edge.left_x;
    const u32 y = edge.y;
    const RowAttributes a = row_attributes(context, i, x0);
    // Rotating puts the matrix column of x0 in byte 0. For x0 = 5 the rotation is 8 bits, so lane
    // 0 gets column 1 and lane 3 gets column 0. Blocks are eight pixels apart and the matrix
    // repeats every four, so one vector serves the whole row.
    const u32 d = std::rotr(context->dither_rows[y & 3], static_cast<int>(8 * (x0 & 3)));
    // Lane k holds signed byte k AND 3 of d, times 16: each byte doubled into a 16-bit lane, shifted down with its
    // sign, then up by 4.
    const __m128i doubled = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<s32>(d)), _mm_set1_epi32(static_cast<s32>(d)));
    const __m128i dither_lanes = _mm_slli_epi16(_mm_srai_epi16(doubled, 8), 4);
    AttributeLanes u(a.u, a.du, context->lane_steps_u), v(a.v, a.dv, context->lane_steps_v);
    AttributeLanes r(a.r, a.dr, context->lane_steps_r), g(a.g, a.dg, context->lane_steps_g);
    AttributeLanes b(a.b, a.db, context->lane_steps_b);
    RenderBlock* block = context->blocks + context->block_count;
    for (u32 j = 0; j < n; j++, block++)
    {
      const __m128i uu = _mm_and_si128(u.next(), mask_u);
      const __m128i vv = _mm_and_si128(v.next(), mask_v);
      __m128i coordinates;
      if constexpr (Swizzled)
      {
        // The low byte becomes the position inside a 16x16 texel tile and the high byte selects
        // the tile. u = 0x53, v = 0x2A gives high 0x25 and low 0xA3, so 0x25A3; the plain layout
        // would give 0x2A53.
        const __m128i high = _mm_or_si128(_mm_and_si128(vv, high_nibble), _mm_srli_epi16(uu, 4));
        const __m128i low =
            _mm_or_si128(_mm_slli_epi16(_mm_and_si128(vv, low_nibble), 4), _mm_and_si128(uu, low_nibble));
        coordinates = _mm_or_si128(_mm_slli_epi16(high, 8), low);
      }
      else
      {
        coordinates = _mm_or_si128(_mm_slli_epi16(vv, 8), uu);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(block->texel_lanes), coordinates);
      if constexpr (Shaded)
      {
        // One 16-byte store fills both arrays, so green must directly follow red in RenderBlock.
        // The unsigned pack loses nothing because the lanes are at most 255.
        const __m128i rg = _mm_packus_epi16(r.next(), g.next());
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block->red), rg); // red, then green
        // Kept in a variable because the pack takes it twice; a second next() would skip ahead a
        // block.
        const __m128i blue = b.next();
        _mm_storel_epi64(reinterpret_cast<__m128i*>(block->blue), _mm_packus_epi16(blue, blue));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(block->dither_lanes), dither_lanes);
      block->target = context->vram_target + y * VRAM_WIDTH + x0 + 8 * j;
      // Just the row's last block can be partial, so the blocks before it get no edge bits.
      block->edge_bits = (j == n - 1) ? edge.right_mask : 0;
    }
    context->block_count = static_cast<u16>(context->block_count + n);
  }
}
#endif

// Works out each pixel as base + p * gradient instead of stepping from block to block. Arithmetic
// modulo 2^32 makes both ways agree to the bit, so this form and the vector one must be changed
// together.
template<bool Shaded, bool Swizzled>
void setup_blocks_textured_scalar(PsxGpuContext* context)
{
  const u8 mask_u = context->texture_window_mask_u;
  const u8 mask_v = context->texture_window_mask_v;
  for (u32 i = 0; i < context->span_count; i++)
  {
    const SpanEdge& edge = context->span_edges[i];
    const u32 n = edge.block_count;
    if (n == 0)
      continue;
    if (context->block_count + n > BLOCK_BATCH_LIMIT)
      flush_render_block_buffer(context);
    const u32 x0 = edge.left_x;
    const u32 y = edge.y;
    const RowAttributes a = row_attributes(context, i, x0);
    const u32 d = std::rotr(context->dither_rows[y & 3], static_cast<int>(8 * (x0 & 3)));
    RenderBlock* block = context->blocks + context->block_count;
    for (u32 j = 0; j < n; j++, block++)
    {
      for (u32 k = 0; k < 8; k++)
      {
        const u32 p = 8 * j + k;
        const u32 u = integer_part(a.u + p * a.du) & mask_u;
        const u32 v = integer_part(a.v + p * a.dv) & mask_v;
        if constexpr (Swizzled)
          block->texel_lanes[k] = static_cast<u16>((((v & 0xF0) | (u >> 4)) << 8) | ((v & 0x0F) << 4) | (u & 0x0F));
        else
          block->texel_lanes[k] = static_cast<u16>((v << 8) | u);
        if constexpr (Shaded)
        {
          block->red[k] = static_cast<u8>(integer_part(a.r + p * a.dr));
          block->green[k] = static_cast<u8>(integer_part(a.g + p * a.dg));
          block->blue[k] = static_cast<u8>(integer_part(a.b + p * a.db));
        }
        // The s8 cast must come before the multiplication: byte 0xFC is -4 and becomes -64,
        // whereas the unsigned byte would give 4032.
        block->dither_lanes[k] = static_cast<s16>(static_cast<s8>(d >> (8 * (k & 3))) * 16);
      }
      block->target = context->vram_target + y * VRAM_WIDTH + x0 + 8 * j;
      block->edge_bits = (j == n - 1) ? edge.right_mask : 0;
    }
    context->block_count = static_cast<u16>(context->block_count + n);
  }
}

template<bool Shaded, bool Swizzled>
void setup_blocks_textured(PsxGpuContext* context)
{
  // Done ahead of the dispatch so that the AVX2, SSE2 and scalar paths share it; the SSE2 and
  // scalar setups do not make this call themselves.
  flush_before_texel_reads(context);
#if defined(QB_PSX_GPU_AVX2)
  // AVX2 needs both a build that includes it and a context that enables it; otherwise the build's
  // SSE2 or scalar form runs.
  if (context->use_avx2)
  {
    setup_blocks_textured_avx2<Shaded, Swizzled>(context);
    return;
  }
#endif
#if defined(__SSE2__)
  setup_blocks_textured_vector<Shaded, Swizzled>(context);
#else
  setup_blocks_textured_scalar<Shaded, Swizzled>(context);
#endif
}

// Explicit instantiation emits the scalar forms even in SSE2 builds, where the dispatcher above
// does not call them.
template void setup_blocks_textured_scalar<false, false>(PsxGpuContext*);
template void setup_blocks_textured_scalar<false, true>(PsxGpuContext*);
template void setup_blocks_textured_scalar<true, false>(PsxGpuContext*);
template void setup_blocks_textured_scalar<true, true>(PsxGpuContext*);
#if defined(__SSE2__)
template void setup_blocks_textured_vector<false, false>(PsxGpuContext*);
template void setup_blocks_textured_vector<false, true>(PsxGpuContext*);
template void setup_blocks_textured_vector<true, false>(PsxGpuContext*);
template void setup_blocks_textured_vector<true, true>(PsxGpuContext*);
#endif

} // namespace PsxGpuSetup

namespace PsxGpuSetup
{

// Untextured rows: flat or Gouraud colour, into blocks (Indirect) or straight into VRAM.
template<bool Shaded, bool Dithered, bool Indirect>
void setup_blocks_untextured_scalar(PsxGpuContext* context)
{
  const u16 flat = flat_colour15(context->triangle_colour);
  const u16 mask_set = context->mask_set_bits;
  for (u32 i = 0; i < context->span_count; i++)
  {
    const SpanEdge& edge = context->span_edges[i];
    const u32 n = edge.block_count;
    if (n == 0)
      continue;
    // The direct form leaves the queue alone: it neither flushes nor changes block_count.
    if constexpr (Indirect)
    {
      if (context->block_count + n > BLOCK_BATCH_LIMIT)
        flush_render_block_buffer(context);
    }
    const u32 x0 = edge.left_x;
    const u32 y = edge.y;
    RowAttributes a{};
    if constexpr (Shaded)
      a = row_attributes(context, i, x0);
    RenderBlock* block = context->blocks + context->block_count;
    for (u32 j = 0; j < n; j++)
    {
      const bool last = (j == n - 1);
      u16* target = context->vram_target + y * VRAM_WIDTH + x0 + 8 * j;
      u16 colours[8];
      for (u32 k = 0; k < 8; k++)
      {
        if constexpr (Shaded)
        {
          const u32 p = 8 * j + k;
          s32 r = static_cast<s32>(integer_part(a.r + p * a.dr));
          s32 g = static_cast<s32>(integer_part(a.g + p * a.dg));
          s32 b = static_cast<s32>(integer_part(a.b + p * a.db));
          if constexpr (Dithered)
          {
            const s32 m = dither_value(context, x0 + p, y);
            // The clamp must precede the shift. Red 253 plus 3 is 256, and 256 >> 3 = 32 would
            // spill into green's lowest bit; clamped to 255 it gives 31. A negative sum would
            // likewise set bits across the whole pixel.
            r = std::clamp(r + m, 0, 255);
            g = std::clamp(g + m, 0, 255);
            b = std::clamp(b + m, 0, 255);
          }
          colours[k] = static_cast<u16>((r >> 3) | ((g >> 3) << 5) | ((b >> 3) << 10));
        }
        else
        {
          colours[k] = flat;
        }
      }
      if constexpr (Indirect)
      {
        for (u32 k = 0; k < 8; k++)
        {
          block->pixel_lanes[k] = colours[k];
          // With no texels to hold, texel_lanes serves as the skip mask: 0xFFFF leaves the pixel
          // alone, 0 draws it. If the last block covers lanes 0-2, right_mask is 0xF8 and lanes
          // 3-7 are skipped.
          block->texel_lanes[k] = (last && (edge.right_mask & (1u << k))) ? 0xFFFF : 0;
        }
        block->target = target;
        block++;
      }
      else
      {
        for (u32 k = 0; k < 8; k++)
        {
          // The mask bits are added here because no later stage sees a directly written pixel; the
          // queued form stores the colour without them.
          if (!last || !(edge.right_mask & (1u << k)))
            target[k] = colours[k] | mask_set;
        }
      }
    }
    if constexpr (Indirect)
      context->block_count = static_cast<u16>(context->block_count + n);
  }
}

#if defined(__SSE2__)
template<bool Shaded, bool Dithered, bool Indirect>
void setup_blocks_untextured_vector(PsxGpuContext* context)
{
  const __m128i flat = _mm_set1_epi16(static_cast<s16>(flat_colour15(context->triangle_colour)));
  const __m128i mask_set = _mm_set1_epi16(static_cast<s16>(context->mask_set_bits));
  // Lane k has to hold the bit 1 << k, so that testing it against right_mask gives the same answer
  // as the scalar form.
  const __m128i lane_bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(context->lane_bits));
  const __m128i zero = _mm_setzero_si128();
  const __m128i top = _mm_set1_epi16(255);
  for (u32 i = 0; i < context->span_count; i++)
  {
    const SpanEdge& edge = context->span_edges[i];
    const u32 n = edge.block_count;
    if (n == 0)
      continue;
    if constexpr (Indirect)
    {
      if (context->block_count + n > BLOCK_BATCH_LIMIT)
        flush_render_block_buffer(context);
    }
    const u32 x0 = edge.left_x;
    const u32 y = edge.y;
    // Lanes right of the row's end in its last block.
    const __m128i last_skip =
        _mm_cmpeq_epi16(_mm_and_si128(lane_bits, _mm_set1_epi16(static_cast<s16>(edge.right_mask & 0xFF))), zero);
    // The compare marks lanes whose right_mask bit is clear, which are the ones to draw. Inverting
    // it gives the lanes to skip: for right_mask 0xF8, lanes 3-7 become all ones.
    const __m128i last_skip_lanes = _mm_xor_si128(last_skip, _mm_set1_epi16(-1));
    u16* target = context->vram_target + y * VRAM_WIDTH + x0;
    RenderBlock* block = context->blocks + context->block_count;
    if constexpr (Shaded)
    {
      const RowAttributes a = row_attributes(context, i, x0);
      AttributeLanes r(a.r, a.dr, context->lane_steps_r), g(a.g, a.dg, context->lane_steps_g);
      AttributeLanes b(a.b, a.db, context->lane_steps_b);
      // The matrix value of each lane's column: the same for every block of the row.
      __m128i dither = zero;
      if constexpr (Dithered)
      {
        // The same rotation as in the textured setup, but the values are not multiplied by 16,
        // since they are added straight to channels in the range 0-255.
        const u32 d = std::rotr(context->dither_rows[y & 3], static_cast<int>(8 * (x0 & 3)));
        dither = _mm_srai_epi16(
            _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<s32>(d)), _mm_set1_epi32(static_cast<s32>(d))), 8);
      }
      for (u32 j = 0; j < n; j++, target += 8)
      {
        __m128i rr = r.next(), gg = g.next(), bb = b.next();
        if constexpr (Dithered)
        {
          // Signed 16-bit lanes have room for sums below 0 or above 255, so clamping after the
          // addition is enough.
          rr = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(rr, dither), zero), top);
          gg = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(gg, dither), zero), top);
          bb = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(bb, dither), zero), top);
        }
        const __m128i colour =
            _mm_or_si128(_mm_or_si128(_mm_srli_epi16(rr, 3), _mm_slli_epi16(_mm_srli_epi16(gg, 3), 5)),
                         _mm_slli_epi16(_mm_srli_epi16(bb, 3), 10));
        const __m128i skip = (j == n - 1) ? last_skip_lanes : zero;
        if constexpr (Indirect)
        {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(block->pixel_lanes), colour);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(block->texel_lanes), skip);
          block->target = target;
          block++;
        }
        else
        {
          // The store covers eight pixels even in a partial last block, so the skipped ones are
          // loaded first and written back unchanged. That memory must therefore be accessible past
          // the row's end.
          const __m128i destination = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target));
          _mm_storeu_si128(
              reinterpret_cast<__m128i*>(target),
              _mm_or_si128(_mm_and_si128(skip, destination), _mm_andnot_si128(skip, _mm_or_si128(colour, mask_set))));
        }
      }
    }
    else
    {
      for (u32 j = 0; j < n; j++, target += 8)
      {
        const __m128i skip = (j == n - 1) ? last_skip_lanes : zero;
        if constexpr (Indirect)
        {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(block->pixel_lanes), flat);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(block->texel_lanes), skip);
          block->target = target;
          block++;
        }
        else
        {
          // Same merge as in the shaded loop: skipped lanes keep the destination, the others take
          // the flat colour with the mask bits.
          const __m128i destination = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target));
          _mm_storeu_si128(
              reinterpret_cast<__m128i*>(target),
              _mm_or_si128(_mm_and_si128(skip, destination), _mm_andnot_si128(skip, _mm_or_si128(flat, mask_set))));
        }
      }
    }
    // Added once the row's blocks are filled in, so a flush for the next row sees complete blocks.
    if constexpr (Indirect)
      context->block_count = static_cast<u16>(context->block_count + n);
  }
}
#endif

// The AVX2 forms cover shaded rows; flat rows go to the SSE2 or scalar form even when AVX2 is
// enabled.
template<bool Shaded, bool Dithered, bool Indirect>
void setup_blocks_untextured(PsxGpuContext* context)
{
#if defined(QB_PSX_GPU_AVX2)
  if constexpr (Shaded)
  {
    if (context->use_avx2)
    {
      if constexpr (Indirect)
        setup_blocks_shaded_untextured_blended_avx2<Dithered>(context);
      else
        setup_blocks_shaded_untextured_avx2<Dithered, false>(context);
      return;
    }
  }
#endif
#if defined(__SSE2__)
  setup_blocks_untextured_vector<Shaded, Dithered, Indirect>(context);
#else
  setup_blocks_untextured_scalar<Shaded, Dithered, Indirect>(context);
#endif
}

#define QB_UNTEXTURED_SETUPS(form)                                                                                     \
  template void form<false, false, false>(PsxGpuContext*);                                                             \
  template void form<false, false, true>(PsxGpuContext*);                                                              \
  template void form<true, false, false>(PsxGpuContext*);                                                              \
  template void form<true, false, true>(PsxGpuContext*);                                                               \
  template void form<true, true, false>(PsxGpuContext*);                                                               \
  template void form<true, true, true>(PsxGpuContext*);
// The unshaded dithered pair is left out of the list: Dithered has an effect only inside the
// Shaded branches, and triangle_setup_stage never selects that pair.
QB_UNTEXTURED_SETUPS(setup_blocks_untextured_scalar)
#if defined(__SSE2__)
QB_UNTEXTURED_SETUPS(setup_blocks_untextured_vector)
#endif
#undef QB_UNTEXTURED_SETUPS

} // namespace PsxGpuSetup

namespace
{

using namespace PsxGpuSetup;

using Stage = StageFunction;

// Textured rows are queued; on AVX2 hosts render_triangle_p draws them straight into VRAM instead where that gives
// the queued stages' pixels.
constexpr Stage textured_setup_stage(u32 f)
{
  // Unmodulated texels are drawn as they are: shading does not matter.
  const bool shaded = (f & RENDER_FLAGS_SHADED) && !(f & RENDER_FLAGS_UNMODULATED);
  // Modes 0 and 1, the 4 and 8 bpp ones, use tiled coordinates; modes 2 and 3 use plain ones. This
  // split must stay in step with texture_stage.
  const bool swizzled = ((f >> RENDER_FLAGS_TEXTURE_MODE_SHIFT) & 3) < 2;
  if (shaded)
    return swizzled ? setup_blocks_textured<true, true> : setup_blocks_textured<true, false>;
  return swizzled ? setup_blocks_textured<false, true> : setup_blocks_textured<false, false>;
}

constexpr Stage triangle_setup_stage(u32 f)
{
  const bool textured = f & RENDER_FLAGS_TEXTURED;
  const bool shaded = f & RENDER_FLAGS_SHADED;
  // As the console: a polygon with the raw-texture bit is never dithered, textured or not.
  const bool dithered = (f & RENDER_FLAGS_DITHER) && !(f & RENDER_FLAGS_UNMODULATED);
  // Blending and the mask test both depend on the pixel already in VRAM, so either flag sends the
  // row through the queue.
  const bool indirect = f & (RENDER_FLAGS_BLEND | RENDER_FLAGS_MASK_EVALUATE);
  if (textured)
    return textured_setup_stage(f);
  if (!shaded)
    return indirect ? setup_blocks_untextured<false, false, true> : setup_blocks_untextured<false, false, false>;
  if (dithered)
    return indirect ? setup_blocks_untextured<true, true, true> : setup_blocks_untextured<true, true, false>;
  return indirect ? setup_blocks_untextured<true, false, true> : setup_blocks_untextured<true, false, false>;
}

constexpr Stage texture_stage(u32 f)
{
  if (!(f & RENDER_FLAGS_TEXTURED))
    return texture_blocks_untextured;
  switch ((f >> RENDER_FLAGS_TEXTURE_MODE_SHIFT) & 3)
  {
  case 0:
    return texture_blocks_4bpp;
  case 1:
    return texture_blocks_8bpp;
  // Modes 2 and 3 both land here, matching the plain coordinates their setup stage produces.
  default:
    return texture_blocks_16bpp;
  }
}

template<u32... I>
constexpr std::array<Stage, 16> make_textured_shade_stages(std::integer_sequence<u32, I...>)
{
  // Index bits: 0 modulated, 1 shaded, 2 dithered, 3 direct.
  return {shade_blocks_textured<(I & 1) != 0, (I & 2) != 0, (I & 4) != 0, (I & 8) != 0>...};
}

constexpr std::array<Stage, 16> s_textured_shade_stages =
    make_textured_shade_stages(std::make_integer_sequence<u32, 16>());

constexpr Stage shade_stage(u32 f)
{
  const bool textured = f & RENDER_FLAGS_TEXTURED;
  const bool shaded = f & RENDER_FLAGS_SHADED;
  const bool dithered = f & RENDER_FLAGS_DITHER;
  const bool indirect = f & (RENDER_FLAGS_BLEND | RENDER_FLAGS_MASK_EVALUATE);
  if (!textured)
  {
    if (shaded)
      return shade_blocks_shaded_untextured;
    return indirect ? shade_blocks_unshaded_untextured_indirect : shade_blocks_unshaded_untextured_direct;
  }
  const bool modulated = !(f & RENDER_FLAGS_UNMODULATED);
  // Unmodulated texels are used as they are: shading and dithering do not matter.
  const u32 index =
      (modulated ? 1 : 0) | ((modulated && shaded) ? 2 : 0) | ((modulated && dithered) ? 4 : 0) | (indirect ? 0 : 8);
  // For example, modulated, unshaded, dithered and direct gives 1 + 4 + 8 = 13, which is the
  // <true, false, true, true> instantiation.
  return s_textured_shade_stages[index];
}

constexpr std::array<RenderBlockHandler, 1024> make_triangle_handlers()
{
  std::array<RenderBlockHandler, 1024> table{};
  // The initialiser is positional, so the stages must stay in the order of RenderBlockHandler's
  // members.
  for (u32 f = 0; f < 1024; f++)
    table[f] = RenderBlockHandler{triangle_setup_stage(f), texture_stage(f), shade_stage(f), blend_stage_for_flags(f),
                                  nullptr};
  return table;
}

} // namespace

// Indexed by the flag word itself, so an index must be below 1024; a new flag bit would need a
// larger table.
constexpr std::array<RenderBlockHandler, 1024> render_triangle_block_handlers = make_triangle_handlers();

// select_triangle_drawing does what this does with nothing queued itself.
void flush_render_block_buffer(PsxGpuContext* context)
{
  // Cleared ahead of the early return, so a flush with nothing to draw does not carry the old
  // value into end_render_batch.
  context->drawn_blocks = 0;
  // What is queued is drawn here.
  struct BatchEnd
  {
    PsxGpuContext* context;
    // The destructor runs on the early return as well as at the normal end, so the batch is closed
    // even if it was empty. On the normal path block_count is already 0 by then.
    ~BatchEnd() { end_render_batch(context); }
  } batch_end{context};
  if ((context->interlace_mode & 1) && context->primitive_kind == PRIMITIVE_SPRITE)
  {
    // Sprites queue every row; the rows of the field not being drawn go here.
    const u32 field = (context->interlace_mode >> 1) & 1;
    // Compacts in place: kept never passes i, so no block is overwritten before it has been looked
    // at, and the order is preserved.
    u32 kept = 0;
    for (u32 i = 0; i < context->block_count; i++)
    {
      // Rows are 1024 pixels apart, so bit 10 of the offset is the row's parity. Offset 3112 is
      // row 3, column 40, and stays when field is 1. The offset counts from context->vram, the
      // start of VRAM.
      const ptrdiff_t offset = context->blocks[i].target - context->vram;
      if (static_cast<u32>((offset >> 10) & 1) == field)
        context->blocks[kept++] = context->blocks[i];
    }
    context->block_count = static_cast<u16>(kept);
  }
  // Reached with an empty queue, or when the field filter has dropped every block.
  if (context->block_count == 0)
    return;
  const RenderBlockHandler* handler = context->handler;
  if (PsxGpuStageTimes* times = context->stage_times) [[unlikely]]
  {
    using Clock = std::chrono::steady_clock;
    const auto ns = [](Clock::duration d) { return static_cast<u64>(d.count()); };
    // ns() uses the raw tick count, so the build stops if the clock does not tick in nanoseconds.
    static_assert(std::is_same_v<Clock::period, std::nano>);
    const Clock::time_point t0 = Clock::now();
    handler->texture(context);
    const Clock::time_point t1 = Clock::now();
    handler->shade(context);
    const Clock::time_point t2 = Clock::now();
    handler->blend(context);
    const Clock::time_point t3 = Clock::now();
    times->texture_ns += ns(t1 - t0);
    times->shade_ns += ns(t2 - t1);
    times->blend_ns += ns(t3 - t2);
  }
  else
  {
    handler->texture(context);
    handler->shade(context);
    handler->blend(context);
  }
  // Reset after the stages, which receive nothing but the context and so must find the queue's
  // length there.
  context->block_count = 0;
}

// The AVX2 forms of the triangle setups and block stages: eight 32-bit attribute lanes in one register, two blocks
// of eight 16-bit lanes at once. Chosen at run time (`use_avx2`); the scalar forms are their reference.

#include "psx_gpu/psx_gpu.h"
#include "psx_gpu/psx_gpu_stages.h"

#if defined(QB_PSX_GPU_AVX2)

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>

using namespace PsxGpu;

namespace
{

// Lane k's offset from lane 0 (k times the x gradient), from the setup's four lane steps.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i lane_offsets(const s32* lane_steps, u32 dx)
{
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane_steps));
  const __m128i high = _mm_add_epi32(low, _mm_set1_epi32(static_cast<s32>(4 * dx)));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i broadcast(u32 value)
{
  return _mm256_set1_epi32(static_cast<s32>(value));
}

// Lane k holds signed byte k AND 3 of d, times 16.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m128i dither_lanes_of(u32 d)
{
  const __m128i doubled = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<s32>(d)), _mm_set1_epi32(static_cast<s32>(d)));
  return _mm_slli_epi16(_mm_srai_epi16(doubled, 8), 4);
}

// The attributes of a row's blocks: lane k of a block holds the attribute at its pixel k. The offsets from the row's
// first pixel and the step from block to block are set once per triangle, the lanes per row from its span record.
template<bool Textured, bool Shaded>
struct AttributeLanes
{
  u32 db = 0;
  __m128i gradients;
  __m256i offsets_u{}, offsets_v{}, offsets_r{}, offsets_g{}, offsets_b{};
  __m256i step_u{}, step_v{}, step_r{}, step_g{}, step_b{};
  __m256i u{}, v{}, r{}, g{}, b{};

  PSX_GPU_AVX2_TARGET ALWAYS_INLINE explicit AttributeLanes(const PsxGpuContext* context)
  {
    const u32 du = static_cast<u32>(context->grad_dx[0]), dv = static_cast<u32>(context->grad_dx[1]);
    const u32 dr = static_cast<u32>(context->grad_dx[2]), dg = static_cast<u32>(context->grad_dx[3]);
    db = static_cast<u32>(context->lane_steps_b[1]);
    gradients = _mm_setr_epi32(static_cast<s32>(du), static_cast<s32>(dv), static_cast<s32>(dr), static_cast<s32>(dg));
    if constexpr (Textured)
    {
      offsets_u = lane_offsets(context->lane_steps_u, du);
      offsets_v = lane_offsets(context->lane_steps_v, dv);
      step_u = broadcast(8 * du);
      step_v = broadcast(8 * dv);
    }
    if constexpr (Shaded)
    {
      offsets_r = lane_offsets(context->lane_steps_r, dr);
      offsets_g = lane_offsets(context->lane_steps_g, dg);
      offsets_b = lane_offsets(context->lane_steps_b, db);
      step_r = broadcast(8 * dr);
      step_g = broadcast(8 * dg);
      step_b = broadcast(8 * db);
    }
  }

  // Gouraud lanes only, from the x gradients of red, green and blue.
  PSX_GPU_AVX2_TARGET ALWAYS_INLINE AttributeLanes(u32 dr, u32 dg, u32 db)
  {
    static_assert(!Textured && Shaded);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    offsets_r = _mm256_mullo_epi32(broadcast(dr), lane);
    offsets_g = _mm256_mullo_epi32(broadcast(dg), lane);
    offsets_b = _mm256_mullo_epi32(broadcast(db), lane);
    step_r = broadcast(8 * dr);
    step_g = broadcast(8 * dg);
    step_b = broadcast(8 * db);
  }

  // The lanes of the first block of a row from x0, whose attributes at column 0 are uvrg and blue.
  PSX_GPU_AVX2_TARGET ALWAYS_INLINE void start_row(const s32* uvrg, s32 blue, u32 x0)
  {
    alignas(16) u32 bases[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(bases),
                    _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(uvrg)),
                                  _mm_mullo_epi32(_mm_set1_epi32(static_cast<s32>(x0)), gradients)));
    if constexpr (Textured)
    {
      u = _mm256_add_epi32(broadcast(bases[0]), offsets_u);
      v = _mm256_add_epi32(broadcast(bases[1]), offsets_v);
    }
    if constexpr (Shaded)
    {
      r = _mm256_add_epi32(broadcast(bases[2]), offsets_r);
      g = _mm256_add_epi32(broadcast(bases[3]), offsets_g);
      b = _mm256_add_epi32(broadcast(static_cast<u32>(blue) + x0 * db), offsets_b);
    }
  }

  PSX_GPU_AVX2_TARGET ALWAYS_INLINE void next_block()
  {
    if constexpr (Textured)
    {
      u = _mm256_add_epi32(u, step_u);
      v = _mm256_add_epi32(v, step_v);
    }
    if constexpr (Shaded)
    {
      r = _mm256_add_epi32(r, step_r);
      g = _mm256_add_epi32(g, step_g);
      b = _mm256_add_epi32(b, step_b);
    }
  }

  // The colours' integer parts (byte 2 of each lane) as bytes: red 0-7 and green 0-7 in the low half, blue 0-7 in
  // the high half.
  PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i colour_bytes() const
  {
    // Red to bytes 0-3 of each half, blue to 4-7, green to 8-11.
    const __m256i pick_red = _mm256_setr_epi8(2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 6, 10,
                                              14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i pick_blue = _mm256_setr_epi8(-1, -1, -1, -1, 2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                               -1, 2, 6, 10, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i pick_green = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 2, 6, 10, 14, -1, -1, -1, -1, -1, -1,
                                                -1, -1, -1, -1, -1, -1, 2, 6, 10, 14, -1, -1, -1, -1);
    const __m256i parts =
        _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(r, pick_red), _mm256_shuffle_epi8(g, pick_green)),
                        _mm256_shuffle_epi8(b, pick_blue));
    return _mm256_permutevar8x32_epi32(parts, _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7));
  }

  // The colours' integer parts as bytes ready to pack: lane k's red and green side by side in 16-bit lane k of the low
  // half, its blue in the low byte of 16-bit lane k of the high half (the high byte 0).
  PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i colour_pairs() const
  {
    const __m256i pick_red = _mm256_setr_epi8(2, -1, 6, -1, 10, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, -1, 6,
                                              -1, 10, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i pick_green = _mm256_setr_epi8(-1, 2, -1, 6, -1, 10, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, -1,
                                                6, -1, 10, -1, 14, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i pick_blue = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 2, -1, 6, -1, 10, -1, 14, -1, -1, -1, -1,
                                               -1, -1, -1, -1, -1, 2, -1, 6, -1, 10, -1, 14, -1);
    const __m256i parts =
        _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(r, pick_red), _mm256_shuffle_epi8(g, pick_green)),
                        _mm256_shuffle_epi8(b, pick_blue));
    return _mm256_permutevar8x32_epi32(parts, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
  }

  // (v << 8) | u of the lanes' integer parts (bits 16-23), each in its window, as 32-bit lanes.
  PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i coordinates(__m256i mask_u, __m256i mask_v) const
  {
    return _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi32(u, 16), mask_u),
                           _mm256_and_si256(_mm256_srli_epi32(v, 8), mask_v));
  }
};

// The tiled coordinate of a page cache from (v << 8) | u: v's high nibble and u's low one stay, u's high nibble moves
// to bits 8-11, v's low nibble to bits 4-7.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i tiled_coordinates(__m256i c)
{
  return _mm256_or_si256(_mm256_and_si256(c, broadcast(0xF00F)),
                         _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi32(c, 4), broadcast(0x0F00)),
                                         _mm256_and_si256(_mm256_srli_epi32(c, 4), broadcast(0x00F0))));
}

// Four consecutive byte attributes of a vertex from `first` on, one per 32-bit lane.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m128i attribute_bytes(const PrimitiveVertex* p, const u8 PrimitiveVertex::*first)
{
  u32 bytes;
  std::memcpy(&bytes, &(p->*first), sizeof(bytes));
  return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<s32>(bytes)));
}

// gradient_scale's reciprocal (low 32 bits) and shift (high 32 bits) of each doubled area from 1 to 1023, which
// nearly every triangle of a 3D scene has: a load in place of the division on the way to the gradients.
constexpr u32 SMALL_AREAS = 1024;
constexpr std::array<u64, SMALL_AREAS> make_small_area_scales()
{
  std::array<u64, SMALL_AREAS> scales{};
  for (u32 area = 1; area < SMALL_AREAS; area++)
  {
    const GradientScale s = gradient_scale(area, false);
    scales[area] = (u64{s.shift} << 32) | s.reciprocal;
  }
  return scales;
}
alignas(64) constexpr std::array<u64, SMALL_AREAS> s_small_area_scales = make_small_area_scales();

// The triangle's gradient_scale in vector lanes: the reciprocal in every 32-bit lane, the shift as a shift count and
// the flip as a sign in every lane (-1 flipped, 1 not).
struct GradientLanes
{
  __m256i reciprocal;
  __m128i shift;
  __m256i sign;
};

// By the orientation (0 or 1): one load gives the flip's sign lanes.
constexpr s32 s_orientation_signs[2] = {1, -1};
PSX_GPU_AVX2_TARGET ALWAYS_INLINE GradientLanes gradient_lanes(const PsxGpuContext* context)
{
  const u32 area = context->area_x2;
  // The lanes are loaded from the entry's two halves: a broadcast and a scalar load, no shuffles.
  u64 computed;
  const u64* entry = &computed;
  if (area - 1 < SMALL_AREAS - 1) [[likely]]
  {
    entry = &s_small_area_scales[area];
  }
  else
  {
    const GradientScale s = gradient_scale(context);
    computed = (u64{s.shift} << 32) | s.reciprocal;
  }
  const u8* const halves = reinterpret_cast<const u8*>(entry);
  return {_mm256_broadcastd_epi32(_mm_loadu_si32(halves)), _mm_loadu_si32(halves + 4),
          _mm256_set1_epi32(s_orientation_signs[context->orientation])};
}

// Each lane's gradient from its numerator n, as scaled_gradient computes it from a 64-bit |n| x reciprocal; with
// GreenUp lanes 1 and 5 come out times 256 as well, in the same shift.
template<bool GreenUp = false>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i scaled_gradients(const GradientLanes& scale, __m256i n)
{
  const __m256i magnitude = _mm256_abs_epi32(n);
  const __m256i r = scale.reciprocal;
  const __m128i shift = scale.shift;
  const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(magnitude, r), shift);
  const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(magnitude, 32), r), shift);
  const __m256i g = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
  // Negated where the flipped numerator is negative; where it is 0, g is 0 too.
  const __m256i signed_g = _mm256_sign_epi32(g, _mm256_sign_epi32(n, scale.sign));
  if constexpr (GreenUp)
    return _mm256_sllv_epi32(signed_g, _mm256_setr_epi32(4, 12, 4, 4, 4, 12, 4, 4));
  else
    return _mm256_slli_epi32(signed_g, 4);
}

// A vertex's x and y in the low 32 bits.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m128i vertex_position(const PrimitiveVertex* v)
{
  u32 xy;
  std::memcpy(&xy, &v->x, sizeof(xy));
  return _mm_cvtsi32_si128(static_cast<s32>(xy));
}

// The vertices' x and y differences as the gradients take them (16-bit differences, widened), taken side by side:
// lanes x_b - x_a, y_b - y_a, x_c - x_b, y_c - y_b.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m128i position_differences(const PrimitiveVertex* a, const PrimitiveVertex* b,
                                                               const PrimitiveVertex* c)
{
  return _mm_cvtepi16_epi32(_mm_sub_epi16(_mm_unpacklo_epi32(vertex_position(b), vertex_position(c)),
                                          _mm_unpacklo_epi32(vertex_position(a), vertex_position(b))));
}

// The x gradients (lanes 0-3) and y gradients (lanes 4-7) of four attributes whose values at the vertices are ta, tb
// and tc, each as scaled_gradient computes it from a 64-bit |numerator| x reciprocal (GreenUp: as scaled_gradients).
template<bool GreenUp = false>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i attribute_gradients(const GradientLanes& scale, const PrimitiveVertex* a,
                                                              const PrimitiveVertex* b, const PrimitiveVertex* c,
                                                              __m128i ta, __m128i tb, __m128i tc)
{
  const __m128i dba = _mm_sub_epi32(tb, ta), dcb = _mm_sub_epi32(tc, tb);
  // Lanes 0-3: (t_b - t_a)(y_c - y_b) - (t_c - t_b)(y_b - y_a); lanes 4-7: (t_c - t_b)(x_b - x_a) - (t_b - t_a)(x_c -
  // x_b), the differences (ycb, xba) and (yba, xcb) spread in the vector unit.
  const __m256i xy = _mm256_castsi128_si256(position_differences(a, b, c));
  const __m256i m1 = _mm256_permutevar8x32_epi32(xy, _mm256_setr_epi32(3, 3, 3, 3, 0, 0, 0, 0));
  const __m256i m2 = _mm256_permutevar8x32_epi32(xy, _mm256_setr_epi32(1, 1, 1, 1, 2, 2, 2, 2));
  const __m256i p = _mm256_inserti128_si256(_mm256_castsi128_si256(dba), dcb, 1);
  const __m256i q = _mm256_inserti128_si256(_mm256_castsi128_si256(dcb), dba, 1);
  return scaled_gradients<GreenUp>(scale, _mm256_sub_epi32(_mm256_mullo_epi32(p, m1), _mm256_mullo_epi32(q, m2)));
}

// Four consecutive byte attributes of a vertex from `first` on, one per 16-bit lane (lanes 4-7 hold the bytes after
// them; the record is long enough from r on).
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m128i attribute_words(const PrimitiveVertex* p, const u8 PrimitiveVertex::*first)
{
  u64 bytes;
  std::memcpy(&bytes, &(p->*first), sizeof(bytes));
  return _mm_cvtepu8_epi16(_mm_cvtsi64_si128(static_cast<s64>(bytes)));
}

// The byte shuffle and signs that spread the position differences (x_b - x_a, y_b - y_a, x_c - x_b, y_c - y_b in 16-bit
// lanes 0-3) as attribute_gradients_madd multiplies them: (y_c - y_b, y_a - y_b) in each 32-bit lane of the low half,
// (x_b - x_c, x_b - x_a) in the high half.
alignas(32) constexpr u8 s_madd_position_picks[32] = {6, 7, 2, 3, 6, 7, 2, 3, 6, 7, 2, 3, 6, 7, 2, 3,
                                                      4, 5, 0, 1, 4, 5, 0, 1, 4, 5, 0, 1, 4, 5, 0, 1};
alignas(32) constexpr s16 s_madd_position_signs[16] = {1, -1, 1, -1, 1, -1, 1, -1, -1, 1, -1, 1, -1, 1, -1, 1};

// attribute_gradients of four byte attributes from `first`, each numerator one multiply-add of 16-bit lanes: (t_b -
// t_a, t_c - t_b) times the spread position differences (they and the attribute differences fit 16 bits, the sums 32).
template<bool GreenUp = false>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i attribute_gradients_madd(const GradientLanes& scale, const PrimitiveVertex* a,
                                                                   const PrimitiveVertex* b, const PrimitiveVertex* c,
                                                                   const u8 PrimitiveVertex::*first)
{
  const __m128i ta = attribute_words(a, first), tb = attribute_words(b, first), tc = attribute_words(c, first);
  const __m128i differences = _mm_sub_epi16(_mm_unpacklo_epi16(tb, tc), _mm_unpacklo_epi16(ta, tb));
  const __m128i xy = _mm_sub_epi16(_mm_unpacklo_epi32(vertex_position(b), vertex_position(c)),
                                   _mm_unpacklo_epi32(vertex_position(a), vertex_position(b)));
  const __m256i spread =
      _mm256_sign_epi16(_mm256_shuffle_epi8(_mm256_broadcastq_epi64(xy),
                                            _mm256_load_si256(reinterpret_cast<const __m256i*>(s_madd_position_picks))),
                        _mm256_load_si256(reinterpret_cast<const __m256i*>(s_madd_position_signs)));
  return scaled_gradients<GreenUp>(scale, _mm256_madd_epi16(_mm256_broadcastsi128_si256(differences), spread));
}

// Five consecutive byte attributes of a vertex from u on (u, v, red, green, blue), one per 32-bit lane; lanes 5-7 hold
// the bytes after them.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i attribute_bytes_from_u(const PrimitiveVertex* p)
{
  u64 bytes;
  std::memcpy(&bytes, &p->u, sizeof(bytes));
  return _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<s64>(bytes)));
}

} // namespace

namespace PsxGpuSetup
{

template<bool Shaded, bool Swizzled>
PSX_GPU_AVX2_TARGET void setup_blocks_textured_avx2(PsxGpuContext* context)
{
  AttributeLanes<true, Shaded> lanes(context);
  // u's integer part (bits 16-23) lands in bits 0-7, v's in bits 8-15.
  const __m256i mask_u = broadcast(context->texture_window_mask_u);
  const __m256i mask_v = broadcast(static_cast<u32>(context->texture_window_mask_v) << 8);

  // The block stores may alias any field of the context: what the rows read is held here.
  const u32 span_count = context->span_count;
  const SpanEdge* const edges = context->span_edges;
  const s32(*const span_uvrg)[4] = context->span_uvrg;
  const s32* const span_blue = context->span_blue;
  u16* const vram = context->vram_target;
  u32 dither_rows[4];
  std::memcpy(dither_rows, context->dither_rows, sizeof(dither_rows));
  u32 count = context->block_count;
  u32 drawn = context->drawn_blocks;
  for (u32 i = 0; i < span_count; i++)
  {
    const SpanEdge edge = edges[i];
    const u32 n = edge.block_count;
    if (n == 0)
      continue;
    if (count + drawn + n > BLOCK_BATCH_LIMIT)
    {
      context->block_count = static_cast<u16>(count);
      flush_render_block_buffer(context);
      count = 0;
      drawn = 0;
    }
    const u32 x0 = edge.left_x;
    const u32 y = edge.y;
    lanes.start_row(span_uvrg[i], span_blue[i], x0);
    const __m128i dither = dither_lanes_of(std::rotr(dither_rows[y & 3], static_cast<int>(8 * (x0 & 3))));
    u16* target = vram + y * VRAM_WIDTH + x0;
    RenderBlock* block = context->blocks + count;
    RenderBlock* const end = block + n;
    for (; block != end; block++, target += 8)
    {
      __m256i c = lanes.coordinates(mask_u, mask_v);
      if constexpr (Swizzled)
        c = tiled_coordinates(c);
      // Lanes 0-3 and 4-7 packed to 16 bits, then the two halves side by side.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(c, c), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(block->texel_lanes), _mm256_castsi256_si128(packed));
      if constexpr (Shaded)
      {
        const __m256i colours = lanes.colour_bytes();
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block->red), _mm256_castsi256_si128(colours));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(block->blue), _mm256_extracti128_si256(colours, 1));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(block->dither_lanes), dither);
      block->target = target;
      block->edge_bits = 0;
      lanes.next_block();
    }
    (end - 1)->edge_bits = edge.right_mask;
    count += n;
  }
  context->block_count = static_cast<u16>(count);
}

// Gouraud rows without texture: the three channels' integer parts as bytes, red and green side by side, dithered with
// saturating byte arithmetic (adding the matrix value + 4 with saturation at 255, then taking 4 away with saturation at
// 0, gives the clamped sum wherever its top five bits differ), then packed to 15-bit pixels (the zero bytes beside
// blue stay below 8, so 0 once shifted).
template<bool Dithered, bool Indirect, u32 Mode, bool Blend, bool MaskEvaluate>
PSX_GPU_AVX2_TARGET void setup_blocks_shaded_untextured_avx2(PsxGpuContext* context)
{
  AttributeLanes<false, true> lanes(context);
  const __m256i five_bits = _mm256_set1_epi8(31);
  const __m256i four = _mm256_set1_epi8(4);
  // Red + 32 green in the low half, blue in the high half.
  const __m256i channel_weights = _mm256_set1_epi16(0x2001);
  // Byte k of the dither matrix row into the bytes of 16-bit lanes k and k + 4.
  const __m256i dither_order =
      _mm256_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3);
  const __m128i mask_set = _mm_set1_epi16(static_cast<s16>(context->mask_set_bits));
  const __m128i lane_bits = _mm_loadu_si128(reinterpret_cast<const __m128i*>(context->lane_bits));
  // The block and pixel stores may alias any field of the context: what the rows read is held here.
  const u32 span_count = context->span_count;
  const SpanEdge* const edges = context->span_edges;
  const s32(*const span_uvrg)[4] = context->span_uvrg;
  const s32* const span_blue = context->span_blue;
  u16* const vram = context->vram_target;
  u32 dither_rows[4];
  std::memcpy(dither_rows, context->dither_rows, sizeof(dither_rows));
  u32 count = context->block_count;
  for (u32 i = 0; i < span_count; i++)
  {
    const SpanEdge edge = edges[i];
    const u32 n = edge.block_count;
    if (n == 0)
      continue;
    if constexpr (Indirect)
    {
      if (count + n > BLOCK_BATCH_LIMIT)
      {
        context->block_count = static_cast<u16>(count);
        flush_render_block_buffer(context);
        count = 0;
      }
    }
    const u32 x0 = edge.left_x;
    const u32 y = edge.y;
    lanes.start_row(span_uvrg[i], span_blue[i], x0);
    // The matrix value + 4 of each lane's column, in the bytes of all three channels.
    __m256i dither = _mm256_setzero_si256();
    if constexpr (Dithered)
    {
      const u32 d = std::rotr(dither_rows[y & 3], static_cast<int>(8 * (x0 & 3)));
      dither = _mm256_add_epi8(_mm256_shuffle_epi8(broadcast(d), dither_order), four);
    }
    const __m128i last_skip = _mm_xor_si128(
        _mm_cmpeq_epi16(_mm_and_si128(lane_bits, _mm_set1_epi16(static_cast<s16>(edge.right_mask & 0xFF))),
                        _mm_setzero_si128()),
        _mm_set1_epi16(-1));
    u16* target = vram + y * VRAM_WIDTH + x0;
    RenderBlock* block = context->blocks + count;
    for (u32 j = 0; j < n; j++, target += 8)
    {
      __m256i colours = lanes.colour_pairs();
      if constexpr (Dithered)
        colours = _mm256_subs_epu8(_mm256_adds_epu8(colours, dither), four);
      colours = _mm256_maddubs_epi16(_mm256_and_si256(_mm256_srli_epi16(colours, 3), five_bits), channel_weights);
      const __m128i pixels =
          _mm_or_si128(_mm256_castsi256_si128(colours), _mm_slli_epi16(_mm256_extracti128_si256(colours, 1), 10));
      const __m128i skip = (j == n - 1) ? last_skip : _mm_setzero_si128();
      if constexpr (Indirect)
      {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block->pixel_lanes), pixels);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block->texel_lanes), skip);
        block->target = target;
        block++;
      }
      else
      {
        // Blended or under mask evaluation as the blend stage would, block after block.
        const __m128i destination = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target));
        __m128i keep = skip;
        if constexpr (MaskEvaluate)
          keep = _mm_or_si128(keep, _mm_srai_epi16(destination, 15));
        __m128i written = pixels;
        if constexpr (Blend)
          written = PsxGpuStages::blend_vector<Mode>(pixels, destination);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target),
                         _mm_blendv_epi8(_mm_or_si128(written, mask_set), destination, keep));
      }
      lanes.next_block();
    }
    if constexpr (Indirect)
      count += n;
  }
  if constexpr (Indirect)
    context->block_count = static_cast<u16>(count);
}

template void setup_blocks_shaded_untextured_avx2<false, false>(PsxGpuContext*);
template void setup_blocks_shaded_untextured_avx2<false, true>(PsxGpuContext*);
template void setup_blocks_shaded_untextured_avx2<true, false>(PsxGpuContext*);
template void setup_blocks_shaded_untextured_avx2<true, true>(PsxGpuContext*);

// Gouraud rows that blend or evaluate the mask, drawn straight into VRAM as the blend stage would draw their blocks
// (no texture is read, so only the order matters: what is queued is drawn first).
template<bool Dithered>
PSX_GPU_AVX2_TARGET void setup_blocks_shaded_untextured_blended_avx2(PsxGpuContext* context)
{
  if (context->block_count != 0)
    flush_render_block_buffer(context);
  const u32 f = context->render_flags;
  const bool mask = f & RENDER_FLAGS_MASK_EVALUATE;
  if (!(f & RENDER_FLAGS_BLEND))
    return setup_blocks_shaded_untextured_avx2<Dithered, false, 0, false, true>(context);
  switch ((f >> RENDER_FLAGS_BLEND_MODE_SHIFT) & 3)
  {
  case 0:
    return mask ? setup_blocks_shaded_untextured_avx2<Dithered, false, 0, true, true>(context)
                : setup_blocks_shaded_untextured_avx2<Dithered, false, 0, true, false>(context);
  case 1:
    return mask ? setup_blocks_shaded_untextured_avx2<Dithered, false, 1, true, true>(context)
                : setup_blocks_shaded_untextured_avx2<Dithered, false, 1, true, false>(context);
  case 2:
    return mask ? setup_blocks_shaded_untextured_avx2<Dithered, false, 2, true, true>(context)
                : setup_blocks_shaded_untextured_avx2<Dithered, false, 2, true, false>(context);
  default:
    return mask ? setup_blocks_shaded_untextured_avx2<Dithered, false, 3, true, true>(context)
                : setup_blocks_shaded_untextured_avx2<Dithered, false, 3, true, false>(context);
  }
}

template void setup_blocks_shaded_untextured_blended_avx2<false>(PsxGpuContext*);
template void setup_blocks_shaded_untextured_blended_avx2<true>(PsxGpuContext*);

namespace
{

// An edge's value on four rows.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i four_rows(u64 value, u64 delta)
{
  return _mm256_setr_epi64x(static_cast<s64>(value), static_cast<s64>(value + delta),
                            static_cast<s64>(value + 2 * delta), static_cast<s64>(value + 3 * delta));
}

// The same from the value and delta in every lane: delta added in lanes 1 and 3, twice in lanes 2 and 3.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i four_rows(__m256i value, __m256i delta)
{
  const __m256i once = _mm256_and_si256(delta, _mm256_setr_epi64x(0, -1, 0, -1));
  const __m256i twice = _mm256_and_si256(_mm256_add_epi64(delta, delta), _mm256_setr_epi64x(0, 0, -1, -1));
  return _mm256_add_epi64(_mm256_add_epi64(value, once), twice);
}

// What the four-row walks take the edges' x apart with: bits 32-47 of each lane, the left edge's to 16-bit lanes 0-1
// of each half, the right edge's to lanes 2-3; then (edge_order) the four left values in lanes 0-3 and the right ones
// in lanes 4-7.
struct FourRowLanes
{
  __m256i pick_left, pick_right, edge_order;
};
PSX_GPU_AVX2_TARGET ALWAYS_INLINE FourRowLanes four_row_lanes()
{
  return {_mm256_setr_epi8(4, 5, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 12, 13, -1, -1, -1, -1,
                           -1, -1, -1, -1, -1, -1, -1, -1),
          _mm256_setr_epi8(-1, -1, -1, -1, 4, 5, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 12, 13,
                           -1, -1, -1, -1, -1, -1, -1, -1),
          _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)};
}

} // namespace

// Four rows a step: x on each edge as four 64-bit lanes, clipped, widths, block counts and right masks in 16-bit lanes,
// then the rows' records and attributes stored side by side.
PSX_GPU_AVX2_TARGET void emit_rows_avx2(PsxGpuContext* context, u32 start, s32 first_y, s32 ystep, u32 count, u64 left,
                                        u64 left_delta, u64 right, u64 right_delta, u32 dy)
{
  __m256i xl = four_rows(left, left_delta), xr = four_rows(right, right_delta);
  const __m256i step_l = _mm256_set1_epi64x(static_cast<s64>(4 * left_delta));
  const __m256i step_r = _mm256_set1_epi64x(static_cast<s64>(4 * right_delta));
  const auto [pick_left, pick_right, edge_order] = four_row_lanes();
  const __m128i clip_x0 = _mm_set1_epi16(context->clip_x0);
  const __m128i clip_end = _mm_set1_epi16(static_cast<s16>(context->clip_x1 + 1));
  const __m128i seven = _mm_set1_epi16(7);
  const __m128i most_blocks = _mm_set1_epi16(128);
  // Byte k: the lanes past the row's end in a last block of k + 1 pixels; the high byte of each mask is set after.
  const __m128i mask_table =
      _mm_setr_epi8(static_cast<s8>(0xFE), static_cast<s8>(0xFC), static_cast<s8>(0xF8), static_cast<s8>(0xF0),
                    static_cast<s8>(0xE0), static_cast<s8>(0xC0), static_cast<s8>(0x80), 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i mask_high = _mm_set1_epi16(static_cast<s16>(0xFF00));
  __m128i y =
      _mm_add_epi16(_mm_set1_epi16(static_cast<s16>(first_y)),
                    _mm_mullo_epi16(_mm_set1_epi16(static_cast<s16>(ystep)), _mm_setr_epi16(0, 1, 2, 3, 0, 0, 0, 0)));
  const __m128i y_step = _mm_set1_epi16(static_cast<s16>(4 * ystep));

  const __m128i grad_dy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(context->grad_dy));
  const __m128i uvrg0 = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(context->grad_origin)),
                                      _mm_mullo_epi32(_mm_set1_epi32(static_cast<s32>(dy)), grad_dy));
  const __m128i uvrg_step = _mm_mullo_epi32(_mm_set1_epi32(ystep), grad_dy);
  __m256i uvrg01 = _mm256_inserti128_si256(_mm256_castsi128_si256(uvrg0), _mm_add_epi32(uvrg0, uvrg_step), 1);
  __m256i uvrg23 = _mm256_add_epi32(uvrg01, _mm256_broadcastsi128_si256(_mm_slli_epi32(uvrg_step, 1)));
  const __m256i uvrg_step4 = _mm256_broadcastsi128_si256(_mm_slli_epi32(uvrg_step, 2));
  const u32 blue_step = static_cast<u32>(ystep) * static_cast<u32>(context->blue_dy);
  __m128i blue =
      _mm_add_epi32(_mm_set1_epi32(static_cast<s32>(static_cast<u32>(context->blue_origin) +
                                                    dy * static_cast<u32>(context->blue_dy))),
                    _mm_mullo_epi32(_mm_set1_epi32(static_cast<s32>(blue_step)), _mm_setr_epi32(0, 1, 2, 3)));
  const __m128i blue_step4 = _mm_set1_epi32(static_cast<s32>(4 * blue_step));

  SpanEdge* edge = context->span_edges + start;
  s32(*uvrg)[4] = context->span_uvrg + start;
  s32* span_blue = context->span_blue + start;
  for (u32 r = 0; r < count; r += 4, edge += 4, uvrg += 4, span_blue += 4)
  {
    const __m256i both = _mm256_or_si256(_mm256_shuffle_epi8(xl, pick_left), _mm256_shuffle_epi8(xr, pick_right));
    __m128i x = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(both, edge_order));
    x = _mm_min_epi16(_mm_max_epi16(x, clip_x0), clip_end);
    const __m128i width_7 = _mm_add_epi16(_mm_sub_epi16(_mm_srli_si128(x, 8), x), seven);
    const __m128i blocks = _mm_min_epu16(_mm_srli_epi16(width_7, 3), most_blocks);
    const __m128i mask = _mm_or_si128(_mm_shuffle_epi8(mask_table, _mm_and_si128(width_7, seven)), mask_high);
    const __m128i left_blocks = _mm_unpacklo_epi16(x, blocks);
    const __m128i mask_y = _mm_unpacklo_epi16(mask, y);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(edge), _mm_unpacklo_epi32(left_blocks, mask_y));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(edge + 2), _mm_unpackhi_epi32(left_blocks, mask_y));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(uvrg), uvrg01);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(uvrg + 2), uvrg23);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(span_blue), blue);
    xl = _mm256_add_epi64(xl, step_l);
    xr = _mm256_add_epi64(xr, step_r);
    y = _mm_add_epi16(y, y_step);
    uvrg01 = _mm256_add_epi32(uvrg01, uvrg_step4);
    uvrg23 = _mm256_add_epi32(uvrg23, uvrg_step4);
    blue = _mm_add_epi32(blue, blue_step4);
  }
}

namespace
{

// The lanes past the row's end in its last two blocks when the last holds k + 1 pixels (row k); the second half of
// each is the mask of a last block drawn alone.
alignas(32) constexpr u16 s_last_pair_skip[8][16] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFF, 0xFFFF},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFF},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};

// What a row of draw_shaded_triangle_avx2 takes by its dither phase p ((y & 3) * 4 + (x & 3) of its first pixel) and
// the pixels k + 1 of its last block: entry 8 * p + k. The dither lanes hold the matrix values (signed) in each lane's
// channel bytes and 7 in its control byte (see shaded_pixel_lanes), then the lanes past the row's end in its last two
// blocks (s_last_pair_skip). One offset gives both.
struct alignas(64) ShadedRowLanes
{
  u8 dither[32];
  u16 skip[16];
};

constexpr std::array<ShadedRowLanes, 128> make_shaded_row_lanes()
{
  // Signed bytes, column 0 lowest, as initialize_psx_gpu sets `dither_rows`.
  constexpr u32 dither_rows[4] = {0x01FD00FC, 0xFF03FE02, 0x00FC01FD, 0xFE02FF03};
  std::array<ShadedRowLanes, 128> entries{};
  for (u32 p = 0; p < 16; p++)
  {
    for (u32 k = 0; k < 8; k++)
    {
      ShadedRowLanes& e = entries[8 * p + k];
      for (u32 j = 0; j < 32; j++)
      {
        const u32 column = ((j / 4) + p) & 3;
        const u8 value = static_cast<u8>(dither_rows[p / 4] >> (8 * column));
        e.dither[j] = (j & 3) ? value : 7;
      }
      for (u32 j = 0; j < 16; j++)
        e.skip[j] = s_last_pair_skip[k][j];
    }
  }
  return entries;
}
alignas(64) constexpr std::array<ShadedRowLanes, 128> s_shaded_row_lanes = make_shaded_row_lanes();

// A row's red, green and blue in 32-bit lanes, one per pixel of its current block: red and blue with their integer
// parts in byte 2, green times 256 (its integer part in byte 3, byte 0 always 0). Dithered rows hold each integer part
// + 128 (mod 256, the carry lost in a byte the pixels do not take), as shaded_pixel_lanes takes them.
struct ShadedLanes
{
  __m256i r, g, b;
  __m256i offsets_r, offsets_g, offsets_b;
  __m256i step_r, step_g, step_b;

  // From the x gradients of red, green and blue in memory (lanes 0-2 of `dx`), each broadcast by its load.
  PSX_GPU_AVX2_TARGET ALWAYS_INLINE explicit ShadedLanes(const s32* dx)
  {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i dr = _mm256_set1_epi32(dx[0]);
    const __m256i dg = _mm256_set1_epi32(dx[1]);
    const __m256i db = _mm256_set1_epi32(dx[2]);
    offsets_r = _mm256_mullo_epi32(dr, lane);
    offsets_g = _mm256_mullo_epi32(dg, lane);
    offsets_b = _mm256_mullo_epi32(db, lane);
    step_r = _mm256_slli_epi32(dr, 3);
    step_g = _mm256_slli_epi32(dg, 3);
    step_b = _mm256_slli_epi32(db, 3);
  }

  PSX_GPU_AVX2_TARGET ALWAYS_INLINE void next_block()
  {
    r = _mm256_add_epi32(r, step_r);
    g = _mm256_add_epi32(g, step_g);
    b = _mm256_add_epi32(b, step_b);
  }
};

// The bytes taken from green (0 and 3), the channel mask and the channel weights of ShadedPixelConstants, and the
// drawer's dithered and undithered byte weights.
alignas(32) constexpr u32 s_shaded_constants[5][8] = {
    {0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu, 0xFF0000FFu},
    {0xF8F8F8FFu, 0xF8F8F8FFu, 0xF8F8F8FFu, 0xF8F8F8FFu, 0xF8F8F8FFu, 0xF8F8F8FFu, 0xF8F8F8FFu, 0xF8F8F8FFu},
    {0x00201000u, 0x00201000u, 0x00201000u, 0x00201000u, 0x00201000u, 0x00201000u, 0x00201000u, 0x00201000u},
    {0x20010897u, 0x20010897u, 0x20010897u, 0x20010897u, 0x20010897u, 0x20010897u, 0x20010897u, 0x20010897u},
    {0x20010800u, 0x20010800u, 0x20010800u, 0x20010800u, 0x20010800u, 0x20010800u, 0x20010800u, 0x20010800u}};

// What shaded_pixels selects green's bytes with (set once per triangle, as a compare's mask: the blend then takes it
// as it is rather than comparing it again), and where it finds the masks it keeps the 5-bit channels with and places
// them with. Those are read as memory operands: the table's address is opaque, so the compiler neither builds them from
// immediates nor holds them in registers it then spills and copies.
struct ShadedPixelConstants
{
  __m256i green_byte;
  // The dithered drawers' byte weights, held too: they are the multiply's first operand, which cannot be read from
  // memory.
  __m256i dithered_weights;
  const __m256i* table;

  PSX_GPU_AVX2_TARGET ALWAYS_INLINE explicit ShadedPixelConstants(const __m256i* table_)
      : green_byte(_mm256_cmpgt_epi8(_mm256_setzero_si256(), _mm256_load_si256(table_))),
        dithered_weights(_mm256_load_si256(table_ + 3)), table(table_)
  {
  }

  PSX_GPU_AVX2_TARGET ALWAYS_INLINE void hold_dithered_weights() { asm("" : "+x"(dithered_weights)); }

  PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i channel_mask() const { return _mm256_load_si256(table + 1); }
  PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i channel_weights() const { return _mm256_load_si256(table + 2); }
};

// The pixels of a block of Gouraud untextured lanes, each in bytes 1-2 of its 32-bit lane (the rest 0). Each lane's
// bytes are gathered as (control, blue, red, green), the integer parts in place and the control byte 0 (green's byte
// 0). The channels' top 5 bits are kept in place (8 v for a 5-bit value v) and weighted by `weights` and the channel
// weights (4096 for the low pair, 32 for the high one): blue by 8, red by 1, green by 32, into pixel * 256.
// Dithered lanes hold c + 128 for each integer part c (from their origins, see shaded_gradients), so that one signed
// saturating add of the matrix values in `dither` gives min(max(c + d, 0), 255) - 128, whose top 5 bits are 8 (v - 16):
// weighted as signed bytes, they leave 256 * 16 * 0x421 too little, which the control byte makes up (`dither` sets it
// to 7, its weight is 151, and 7 * 151 * 4096 = 256 * 16 * 0x421).
template<bool Dithered>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i shaded_pixel_lanes(const ShadedLanes& lanes, __m256i dither,
                                                             const __m256i* weights,
                                                             const ShadedPixelConstants& constants)
{
  __m256i bytes = _mm256_blend_epi16(_mm256_srli_epi32(lanes.b, 8), lanes.r, 0xAA);
  bytes = _mm256_blendv_epi8(bytes, lanes.g, constants.green_byte);
  __m256i weighted;
  if constexpr (Dithered)
  {
    const __m256i kept = _mm256_and_si256(_mm256_adds_epi8(bytes, dither), constants.channel_mask());
    weighted = _mm256_maddubs_epi16(constants.dithered_weights, kept);
  }
  else
  {
    weighted = _mm256_maddubs_epi16(_mm256_and_si256(bytes, constants.channel_mask()), _mm256_load_si256(weights));
  }
  return _mm256_madd_epi16(weighted, constants.channel_weights());
}

template<bool Dithered>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m128i shaded_pixels(const ShadedLanes& lanes, __m256i dither,
                                                        const __m256i* weights, const ShadedPixelConstants& constants)
{
  // A shift and a pack within halves: a byte shuffle and a 64-bit reorder measured slower.
  const __m256i pixels = _mm256_srli_epi32(shaded_pixel_lanes<Dithered>(lanes, dither, weights, constants), 8);
  return _mm_packus_epi32(_mm256_castsi256_si128(pixels), _mm256_extracti128_si256(pixels, 1));
}

// Two blocks' pixels (as shaded_pixel_lanes leaves them), the first in the low half: one pack of both and a 64-bit
// reorder instead of a pack per block.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i pack_block_pair(__m256i first, __m256i second)
{
  return _mm256_permute4x64_epi64(_mm256_packus_epi32(_mm256_srli_epi32(first, 8), _mm256_srli_epi32(second, 8)), 0xD8);
}

// The 128-bit blend constants of `Mode`, built once per triangle and held opaque by the drawer: the compiler would
// otherwise build each again from an immediate (three instructions) in every one-block row.
template<u32 Mode>
struct ShadedBlendConstants
{
  __m128i low15 = _mm_set1_epi16(0x7FFF);
  __m128i low_bits = _mm_set1_epi16(0x0421);
  __m128i carries = _mm_set1_epi16(static_cast<s16>(0x8420));
  __m128i quarter = _mm_set1_epi16(0x1CE7);
  __m128i halves = _mm_set1_epi16(0x7BDE);

  PSX_GPU_AVX2_TARGET ALWAYS_INLINE void hold()
  {
    if constexpr (Mode == PsxGpuStages::BLEND_AVERAGE)
      asm("" : "+x"(halves));
    else
      asm("" : "+x"(low15), "+x"(low_bits), "+x"(carries));
    if constexpr (Mode == PsxGpuStages::BLEND_ADD_FOURTH)
      asm("" : "+x"(quarter));
  }

  // Not of the AVX2 target, so that blend_vector_with (built for any target) takes it inline.
  template<u16 V>
  __m128i get() const
  {
    if constexpr (V == 0x7FFF)
      return low15;
    else if constexpr (V == 0x0421)
      return low_bits;
    else if constexpr (V == 0x8420)
      return carries;
    else if constexpr (V == 0x7BDE)
      return halves;
    else
      return quarter;
  }
};

// The average of a drawer's pixels (bit 15 clear) with d: each channel's halved sum, as blend_texels takes it, is the
// bits both have and half of those only one has; with bit 15 clear in the pixels it is clear in the sum too.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m128i average_shaded(__m128i s, __m128i d, __m128i halves)
{
  return _mm_add_epi16(_mm_and_si128(s, d), _mm_srli_epi16(_mm_and_si128(_mm_xor_si128(s, d), halves), 1));
}

PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i average_shaded(__m256i s, __m256i d)
{
  return _mm256_add_epi16(_mm256_and_si256(s, d),
                          _mm256_srli_epi16(_mm256_and_si256(_mm256_xor_si256(s, d), _mm256_set1_epi16(0x7BDE)), 1));
}

// A block's pixels written as the blend stage would (with the mask bit of `mask_set` unless the pixels carry it); an
// opaque block is stored without reading what it covers. The last block of a row leaves the lanes set in `skip`.
template<u32 Mode, bool Blend, bool MaskEvaluate, bool SetMask, bool Last>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE void write_shaded_block(u16* target, __m128i pixels, __m128i mask_set, __m128i skip,
                                                          const ShadedBlendConstants<Mode>& blend_constants)
{
  if constexpr (!Blend && !MaskEvaluate && !Last)
  {
    if constexpr (SetMask)
      pixels = _mm_or_si128(pixels, mask_set);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), pixels);
  }
  else
  {
    const __m128i destination = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target));
    __m128i written = pixels;
    if constexpr (Blend && Mode == PsxGpuStages::BLEND_AVERAGE)
      written = average_shaded(pixels, destination, blend_constants.halves);
    else if constexpr (Blend)
      written = PsxGpuStages::blend_vector_with<Mode>(pixels, destination, blend_constants);
    if constexpr (SetMask)
      written = _mm_or_si128(written, mask_set);
    __m128i keep = skip;
    if constexpr (MaskEvaluate)
      keep = Last ? _mm_or_si128(skip, _mm_srai_epi16(destination, 15)) : _mm_srai_epi16(destination, 15);
    if constexpr (MaskEvaluate || Last)
      written = _mm_blendv_epi8(written, destination, keep);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), written);
  }
}

template<u32 Mode>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i blend_pixels(__m256i s, __m256i d);

// The last two blocks of a row written as write_shaded_block writes a last block.
template<u32 Mode, bool Blend, bool MaskEvaluate, bool SetMask>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE void write_shaded_pair(u16* target, __m256i pixels, __m256i mask_set, __m256i skip)
{
  const __m256i destination = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(target));
  __m256i written = pixels;
  if constexpr (Blend && Mode == PsxGpuStages::BLEND_AVERAGE)
    written = average_shaded(pixels, destination);
  else if constexpr (Blend)
    written = blend_pixels<Mode>(pixels, destination);
  if constexpr (SetMask)
    written = _mm256_or_si256(written, mask_set);
  __m256i keep = skip;
  if constexpr (MaskEvaluate)
    keep = _mm256_or_si256(skip, _mm256_srai_epi16(destination, 15));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), _mm256_blendv_epi8(written, destination, keep));
}

// A row's last two blocks from the lanes of the first of them, written through one pack and one store.
template<bool Dithered, u32 Mode, bool Blend, bool MaskEvaluate, bool SetMask>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE void write_last_pair(u16* target, const ShadedLanes& lanes, __m256i dither,
                                                       const __m256i* weights, const ShadedPixelConstants& constants,
                                                       __m128i mask_set, const u8* skip_lanes)
{
  ShadedLanes second = lanes;
  second.next_block();
  __m256i skip = _mm256_load_si256(reinterpret_cast<const __m256i*>(skip_lanes));
  // Opaque to the compiler, which would otherwise compare the loaded mask with zero before blending by it.
  asm("" : "+x"(skip));
  write_shaded_pair<Mode, Blend, MaskEvaluate, SetMask>(
      target,
      pack_block_pair(shaded_pixel_lanes<Dithered>(lanes, dither, weights, constants),
                      shaded_pixel_lanes<Dithered>(second, dither, weights, constants)),
      _mm256_broadcastsi128_si256(mask_set), skip);
}

} // namespace

namespace
{

// Red, green and blue of a Gouraud untextured triangle (lanes 0-2): at column 0 of the left vertex's row, and their
// x and y gradients, as compute_all_gradients computes them, green times 256 (its integer part in byte 3).
struct ShadedGradients
{
  __m128i origins, dx, dy;
};

// Biased (the dithered drawers' origins), each integer part comes out + 128: red's and blue's in byte 2, green's
// (times 256) in byte 3.
template<bool Biased>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE ShadedGradients shaded_gradients(const PsxGpuContext* context,
                                                                   const PrimitiveVertex* a, const PrimitiveVertex* b,
                                                                   const PrimitiveVertex* c)
{
  // r, g, b (and the byte after them, unused) of each vertex.
  const __m128i ta = attribute_bytes(a, &PrimitiveVertex::r);
  const __m256i g = attribute_gradients_madd<true>(gradient_lanes(context), a, b, c, &PrimitiveVertex::r);
  ShadedGradients gradients;
  gradients.dx = _mm256_castsi256_si128(g);
  gradients.dy = _mm256_extracti128_si256(g, 1);
  __m128i start = _mm_add_epi32(_mm_slli_epi32(ta, 16), _mm_set1_epi32(static_cast<s32>(context->attr_bias)));
  // Lane 3 (unused) apart, so that the compiler reads the lanes from memory instead of building them.
  if constexpr (Biased)
    start = _mm_add_epi32(start, _mm_setr_epi32(0x00800000, 0x00800000, 0x00800000, 0));
  gradients.origins = _mm_sub_epi32(_mm_sllv_epi32(start, _mm_setr_epi32(0, 8, 0, 0)),
                                    _mm_mullo_epi32(_mm_set1_epi32(a->x), gradients.dx));
  // Worked out here, not where they are used: the values they are made from would otherwise be held through the
  // runs' set-up in general registers, and spilled.
  asm volatile("" : "+x"(gradients.origins));
  return gradients;
}

// The lanes of the clip area (clip_x0, clip_x1 + 1) and of interlacing (the y bit tested, the parity dropped) the
// four-row passes of the row drawers take, kept in `shaded_lanes` as the state changes.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE const __m128i* row_pass_lanes(const PsxGpuContext* context)
{
  return reinterpret_cast<const __m128i*>(context->shaded_lanes);
}

// The constants of emit_shaded_rows: the lanes of red and green taken side by side (the second half also 1 in each
// 32-bit lane), then 7, 3 and 128 in each 16-bit lane, 4096 in each 32-bit lane, the upper half of a 256-bit vector
// and the rows 0-3 in 32-bit lanes.
alignas(32) constexpr u32 s_shaded_row_constants[9][4] = {{0, 0, 0, 0},
                                                          {1, 1, 1, 1},
                                                          {0x00070007, 0x00070007, 0x00070007, 0x00070007},
                                                          {0x00030003, 0x00030003, 0x00030003, 0x00030003},
                                                          {0x00800080, 0x00800080, 0x00800080, 0x00800080},
                                                          {4096, 4096, 4096, 4096},
                                                          {0, 0, 0, 0},
                                                          {~0u, ~0u, ~0u, ~0u},
                                                          {0, 1, 2, 3}};

// What emit_shaded_rows takes x apart with: a run's edges lie side by side in its 64-bit lanes, the long edge's before
// the other's, rows 0 and 2 in one vector and rows 1 and 3 in the other. Bits 32-47 of each go to the 16-bit lanes the
// four-row walks' edge order takes them from: with the long edge on the left, then on the right.
alignas(32) constexpr s8 s_shaded_edge_picks[2][2][32] = {
    {{4, 5, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
      4, 5, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
     {-1, -1, 4, 5, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,
      -1, -1, 4, 5, -1, -1, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1}},
    {{12, 13, -1, -1, 4, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
      12, 13, -1, -1, 4, 5, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
     {-1, -1, 12, 13, -1, -1, 4, 5, -1, -1, -1, -1, -1, -1, -1, -1,
      -1, -1, 12, 13, -1, -1, 4, 5, -1, -1, -1, -1, -1, -1, -1, -1}}};

// Two edges' values side by side in each half: the long edge's in the even 64-bit lanes, the other's in the odd ones.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i edge_pair(u64 long_edge, u64 other)
{
  return _mm256_blend_epi32(_mm256_set1_epi64x(static_cast<s64>(long_edge)),
                            _mm256_set1_epi64x(static_cast<s64>(other)), 0xCC);
}

// How PsxGpuSpans::triangle_runs records a triangle's two runs (see TriangleForm): both downward, the upper first; both
// upward, the lower first; or the upper upward, then the lower downward.
enum : u32
{
  RUNS_DOWN,
  RUNS_UP,
  RUNS_UP_DOWN
};

// A triangle's rows and edges as PsxGpuSpans::triangle_runs sets them up, in one form for all its cases: rows top +
// top_offset .. mid + mid_offset - 1 (the upper run) between the long edge (top to bottom) and the edge top to mid,
// then the rest down to bottom - 1 (the lower run) between the long edge and the edge mid to bottom; either may be
// empty. `order` is how triangle_runs records the runs; the order rows are drawn in does not change their pixels.
struct TriangleForm
{
  const PrimitiveVertex *top, *mid, *bottom;
  u32 long_right;
  s32 top_offset, mid_offset;
  u32 order;
};

// The triangle's form by the case index of PsxGpuSpans::triangle_runs; false when it has no rows.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE bool triangle_form(TriangleForm& f, const PsxGpuContext* context,
                                                     const PrimitiveVertex* a, const PrimitiveVertex* b,
                                                     const PrimitiveVertex* c)
{
  const auto form = [&](const PrimitiveVertex* t, const PrimitiveVertex* m, const PrimitiveVertex* bt, u32 right,
                        s32 t_offset, s32 m_offset, u32 order) { f = {t, m, bt, right, t_offset, m_offset, order}; };
  switch (((a->y == b->y) ? 2 : ((b->y < a->y) ? 1 : 0)) + ((c->y == b->y) ? 8 : ((c->y < b->y) ? 4 : 0)) +
          ((a->y == c->y) ? 32 : ((c->y < a->y) ? 16 : 0)) + 64u * context->orientation)
  {
  case 0:
    form(a, b, c, 0, 0, 1, RUNS_DOWN);
    break;
  case 64:
    form(a, b, c, 1, 0, 1, RUNS_DOWN);
    break;
  case 68:
    form(a, c, b, 0, 0, 1, RUNS_DOWN);
    break;
  case 21:
    form(c, b, a, 1, 1, 0, RUNS_UP);
    break;
  case 85:
    form(c, b, a, 0, 1, 0, RUNS_UP);
    break;
  case 17:
    form(b, c, a, 0, 1, 0, RUNS_UP);
    break;
  case 1:
    form(b, a, c, 1, 0, 0, RUNS_UP_DOWN);
    break;
  case 84:
    form(c, a, b, 1, 0, 0, RUNS_UP_DOWN);
    break;
  case 2:
    form(a, b, c, 0, 0, 0, RUNS_DOWN);
    break;
  case 100:
    form(a, c, b, 0, 0, 0, RUNS_DOWN);
    break;
  case 72:
    form(a, c, b, 0, 0, 0, RUNS_DOWN);
    break;
  case 25:
    form(b, c, a, 0, 0, 0, RUNS_UP);
    break;
  case 86:
    form(c, b, a, 0, 0, 0, RUNS_UP);
    break;
  case 33:
    form(b, c, a, 0, 0, 0, RUNS_UP);
    break;
  default:
    return false;
  }
  // Read after the cases join, not in each of them.
  asm("" : "+r"(f.top), "+r"(f.mid), "+r"(f.bottom));
  return true;
}

// The long edge of a triangle's form and its runs' rows, clipped. Each edge from its upper vertex p to q: x on row y
// is bits 32-47 of (h * (p.x + 1) - 1 + (y - p.y) * slope) * scale for its height h and slope q.x - p.x a row. The long
// edge's is worked out as long_base + y * long_slope. Anchored at its upper vertex, an edge of the heights drawn (1 to
// 511) has the same x on every row as anchored at the lower one.
struct RunEdges
{
  u64 long_value, long_delta; // long_base and long_slope, scaled
  s32 first0, last0, first1, last1;

  PSX_GPU_AVX2_TARGET ALWAYS_INLINE RunEdges(const PsxGpuContext* context, const TriangleForm& f)
  {
    const s32 top_x = f.top->x, top_y = f.top->y, mid_y = f.mid->y, bottom_y = f.bottom->y;
    const s32 long_h = (bottom_y - top_y) & 1023;
    const s32 long_slope = f.bottom->x - top_x;
    const u64 long_scale = context->edge_scales[long_h];
    long_value = static_cast<u64>(static_cast<s64>(long_h * (top_x + 1) - 1 - top_y * long_slope)) * long_scale;
    long_delta = static_cast<u64>(static_cast<s64>(long_slope)) * long_scale;
    const s32 clip_y0 = context->clip_y0, clip_y1 = context->clip_y1;
    first0 = std::max<s32>(top_y + f.top_offset, clip_y0);
    last0 = std::min<s32>(mid_y + f.mid_offset - 1, clip_y1);
    first1 = std::max<s32>(mid_y + f.mid_offset, clip_y0);
    last1 = std::min<s32>(bottom_y - 1, clip_y1);
  }
};

// x on a run's edges on four rows, from row y one row apart downward (or upward): the long edge's in the even 64-bit
// lanes, the other's (p to q) in the odd ones, rows 0 and 2 in `even` and rows 1 and 3 in `odd`. Taken from general
// registers: stored and read back as wider lanes, they would wait for the stores to retire.
struct FourRowEdges
{
  __m256i even, odd, step;

  // `upper_half` is 0 in its lower 128 bits and all ones in the upper ones.
  PSX_GPU_AVX2_TARGET ALWAYS_INLINE FourRowEdges(const PsxGpuContext* context, const RunEdges& edges, s32 y,
                                                 bool upward, const PrimitiveVertex* p, const PrimitiveVertex* q,
                                                 const __m256i* upper_half)
  {
    const s32 px = p->x, py = p->y;
    const s32 h = (q->y - py) & 1023;
    const s32 slope = q->x - px;
    const u64 scale = context->edge_scales[h];
    // Shifting left is a multiplication modulo 2^64: the long edge's value is its scaled base plus y scaled deltas.
    const u64 other_delta = static_cast<u64>(static_cast<s64>(slope)) * scale;
    const __m256i values = edge_pair(edges.long_value + static_cast<u64>(static_cast<s64>(y)) * edges.long_delta,
                                     static_cast<u64>(static_cast<s64>(h * (px + 1) - 1 + (y - py) * slope)) * scale);
    const __m256i deltas =
        upward ? edge_pair(0 - edges.long_delta, 0 - other_delta) : edge_pair(edges.long_delta, other_delta);
    even = _mm256_add_epi64(values, _mm256_and_si256(_mm256_add_epi64(deltas, deltas), _mm256_load_si256(upper_half)));
    odd = _mm256_add_epi64(even, deltas);
    step = _mm256_slli_epi64(deltas, 2);
  }

  // The four rows' clipped x, the left edge's in 16-bit lanes 0-3 and the right edge's in 4-7: `picks` is
  // s_shaded_edge_picks of the long edge's side.
  PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m128i clipped_x(const __m256i* picks, __m256i edge_order,
                                                      const __m128i* lanes) const
  {
    const __m256i both = _mm256_or_si256(_mm256_shuffle_epi8(even, picks[0]), _mm256_shuffle_epi8(odd, picks[1]));
    const __m128i x = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(both, edge_order));
    // The lanes kept per state are read here, not held: the row stores may alias them, so they stay operands.
    return _mm_min_epi16(_mm_max_epi16(x, lanes[0]), lanes[1]);
  }

  PSX_GPU_AVX2_TARGET ALWAYS_INLINE void next()
  {
    even = _mm256_add_epi64(even, step);
    odd = _mm256_add_epi64(odd, step);
  }
};

// Four rows' clipped x (as FourRowEdges::clipped_x gives them) apart: the widths plus 7 in 16-bit lanes 0-3 (`seven`
// holds 7 in each lane), and the block counts, at most `most_blocks`.
struct RowBlocks
{
  __m128i width_7, blocks;
};
PSX_GPU_AVX2_TARGET ALWAYS_INLINE RowBlocks row_blocks(__m128i x, __m128i seven, __m128i most_blocks)
{
  const __m128i width_7 = _mm_add_epi16(_mm_sub_epi16(_mm_srli_si128(x, 8), x), seven);
  return {width_7, _mm_min_epu16(_mm_srli_epi16(width_7, 3), most_blocks)};
}

// The rows of a Gouraud untextured triangle (its runs set up here, not recorded) for draw_shaded_triangle_avx2, four
// rows a step, and their number: edges, clip and block counts as emit_rows_avx2 computes them, and each row's first
// pixel in VRAM, its colours there and its dither phase, so that drawing a row takes nothing but loads. Rows of the
// field interlacing leaves out get no blocks. Each run's rows start where the one before ended; up to three rows past
// the last are overwritten. A run's rows step four apart, so the interlaced field and y's dither phase of each of the
// four lanes are the run's own; red and green are worked out side by side, and blue beside the rows' first pixels.
//
// The rows and edges are those of PsxGpuSpans::triangle_runs (see TriangleForm), all walked downward.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE u32 emit_shaded_rows(PsxGpuContext* context, const PrimitiveVertex* a,
                                                       const PrimitiveVertex* b, const PrimitiveVertex* c,
                                                       const ShadedGradients& gradients)
{
  TriangleForm form;
  if (!triangle_form(form, context, a, b, c))
    return 0;

  // Read as memory operands, not rebuilt from immediates and spilled.
  const __m128i* constants = reinterpret_cast<const __m128i*>(s_shaded_row_constants);
  asm("" : "+r"(constants));
  // Row mid is the lower run's in every case: the edges top to mid and mid to bottom both give it mid's x, as each
  // edge gives its upper vertex's (see below), so it is the same row in either run. A triangle whose mid lies one row
  // below its top then has one run, not two.
  form.mid_offset = 0;
  RunEdges edges(context, form);
  // Row top is left out even where the upper run would take it: both its edges start there at the top vertex, so it
  // has no pixels (x is exact for the positions and heights drawn, and clipped past 1023).
  edges.first0 = std::max<s32>(form.top->y + 1, context->clip_y0);

  const __m128i* const lanes = row_pass_lanes(context);
  const __m128i origins = gradients.origins;
  const __m128i gradients_dy = gradients.dy;
  const __m256i* picks = reinterpret_cast<const __m256i*>(s_shaded_edge_picks[form.long_right]);
  asm("" : "+r"(picks));
  const __m256i edge_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i red_green = _mm256_load_si256(reinterpret_cast<const __m256i*>(constants));
  // x steps the first pixel's offset by one.
  const __m256i dx_rg = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(gradients.dx), red_green);
  const __m256i dx_b1 = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_shuffle_epi32(gradients.dx, 0xAA)),
                                                _mm_load_si128(constants + 1), 1);
  const __m256i origins_rg = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(origins), red_green);
  const __m128i origins_b = _mm_shuffle_epi32(origins, 0xAA);
  const __m256i dy_rg = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(gradients_dy), red_green);
  const __m128i dy_b = _mm_shuffle_epi32(gradients_dy, 0xAA);
  // Four rows down: the colours' steps, and the first pixel's (1024 a row).
  const __m256i four_rows_rg = _mm256_slli_epi32(dy_rg, 2);
  const __m256i four_rows_b1 =
      _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_slli_epi32(dy_b, 2)), _mm_load_si128(constants + 5), 1);
  const __m128i base_y = _mm_set1_epi32(a->y);
  ShadedRows& rows = context->shaded_rows;

  u32 start = 0;
  const auto emit_run = [&](s32 first, s32 last, const PrimitiveVertex* p, const PrimitiveVertex* q) PSX_GPU_AVX2_TARGET
      __attribute__((always_inline))
  {
    FourRowEdges x_edges(context, edges, first, false, p, q, reinterpret_cast<const __m256i*>(constants + 6));
    const __m128i y = _mm_add_epi32(_mm_set1_epi32(first), _mm_load_si128(constants + 8));
    const __m128i y16 = _mm_packs_epi32(y, y);
    // The four rows' distance from the left vertex's row, one product a pair of colours.
    const __m128i rows_dy = _mm_sub_epi32(y, base_y);
    __m256i rg = _mm256_add_epi32(origins_rg, _mm256_mullo_epi32(_mm256_broadcastsi128_si256(rows_dy), dy_rg));
    // Blue, and the first pixel's row in VRAM.
    __m256i bo = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_add_epi32(origins_b, _mm_mullo_epi32(rows_dy, dy_b))), _mm_slli_epi32(y, 10), 1);
    const __m128i most_blocks =
        _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(y16, lanes[2]), lanes[3]), _mm_load_si128(constants + 4));
    const __m128i phase_y = _mm_slli_epi16(_mm_and_si128(y16, _mm_load_si128(constants + 3)), 11);
    size_t i = start;
    const size_t end = i + static_cast<u32>(last - first + 1);
    do
    {
      const __m128i x = x_edges.clipped_x(picks, edge_order, lanes);
      const __m128i seven = _mm_load_si128(constants + 2);
      const auto [width_7, blocks] = row_blocks(x, seven, most_blocks);
      const __m128i entry =
          _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(x, _mm_load_si128(constants + 3)), 9), phase_y),
                       _mm_slli_epi16(_mm_and_si128(width_7, seven), 6));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.info + i), _mm_unpacklo_epi16(blocks, entry));
      const __m256i x0 = _mm256_cvtepu16_epi32(_mm_unpacklo_epi64(x, x));
      const __m256i rg_x = _mm256_add_epi32(rg, _mm256_mullo_epi32(x0, dx_rg));
      const __m256i bo_x = _mm256_add_epi32(bo, _mm256_mullo_epi32(x0, dx_b1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.red + i), _mm256_castsi256_si128(rg_x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.green + i), _mm256_extracti128_si256(rg_x, 1));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.blue + i), _mm256_castsi256_si128(bo_x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rows.offset + i), _mm256_extracti128_si256(bo_x, 1));
      x_edges.next();
      rg = _mm256_add_epi32(rg, four_rows_rg);
      bo = _mm256_add_epi32(bo, four_rows_b1);
      i += 4;
    } while (i < end);
    start = static_cast<u32>(end);
  };
  if (edges.first0 <= edges.last0)
    emit_run(edges.first0, edges.last0, form.top, form.mid);
  if (edges.first1 <= edges.last1)
    emit_run(edges.first1, edges.last1, form.mid, form.bottom);
  return start;
}

} // namespace

// A Gouraud untextured triangle from its vertices, drawn straight into VRAM: the pixels
// setup_blocks_shaded_untextured_avx2 gives for the same rows. Every block of a row but the last is written whole; the
// last one keeps what its lanes past the row's end hold, and is written with the one before it as one 256-bit store.
template<bool Dithered, u32 Mode, bool Blend, bool MaskEvaluate, bool SetMask = false>
PSX_GPU_AVX2_TARGET void draw_shaded_triangle_avx2(PsxGpuContext* context, const PrimitiveVertex* a,
                                                   const PrimitiveVertex* b, const PrimitiveVertex* c)
{
  // Rows that set the mask bit do so on each block, in a drawer of their own, so that a clear one costs no OR a block.
  if constexpr (!SetMask)
  {
    if (context->mask_set_bits != 0)
      return draw_shaded_triangle_avx2<Dithered, Mode, Blend, MaskEvaluate, true>(context, a, b, c);
  }
  const ShadedGradients gradients = shaded_gradients<Dithered>(context, a, b, c);
  // Stored while at hand (the rows need every register): the row lanes broadcast it from here.
  alignas(16) s32 dx[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(dx), gradients.dx);
  asm("" : "+m"(dx));
  const u32 count = emit_shaded_rows(context, a, b, c, gradients);
  ShadedLanes lanes(dx);
  const __m128i mask_set = _mm_set1_epi16(static_cast<s16>(0x8000));
  const __m256i* constant_table = reinterpret_cast<const __m256i*>(s_shaded_constants);
  asm("" : "+r"(constant_table));
  // Read as memory operands, as ShadedPixelConstants reads its masks.
  const __m256i* const weights = constant_table + (Dithered ? 3 : 4);
  u16* const vram = context->vram_target;
  ShadedPixelConstants constants(constant_table);
  if constexpr (Dithered)
    constants.hold_dithered_weights();
  ShadedBlendConstants<Mode> blend_constants;
  // Held for the average mode only: holding them in the other modes' drawers also moved the opaque drawers' code,
  // which measured 1-2 % slower.
  if constexpr (Blend && Mode == PsxGpuStages::BLEND_AVERAGE)
    blend_constants.hold();
  // Counted in bytes up to 0 from the end of the records, so that one register indexes them all and steps the loop.
  const u8* const ends = reinterpret_cast<const u8*>(&context->shaded_rows) + 4 * static_cast<uintptr_t>(count);
  // Apart and opaque, so that each is an operand's base rather than a pointer worked out per row.
  const u8* dither_table = s_shaded_row_lanes[0].dither;
  const u8* skip_table = reinterpret_cast<const u8*>(s_shaded_row_lanes[0].skip);
  asm("" : "+r"(dither_table), "+r"(skip_table));
  for (intptr_t i = -4 * static_cast<intptr_t>(count); i != 0; i += 4)
  {
    // Opaque, so that the compiler does not step a pointer beside it.
    asm("" : "+r"(i));
    const auto field = [&](size_t offset) { return ends + offset + i; };
    // The info's fields are loaded apart: the block count (byte 0) and the offset of the row's ShadedRowLanes
    // (bytes 2-3).
    const u32 n = *field(offsetof(ShadedRows, info));
    // The row's lanes, dither and first pixel, set up in each of the paths below: rows with no blocks are told apart
    // from one-block and longer rows by the same compare.
    __m256i dither = _mm256_setzero_si256();
    u16* target;
    uintptr_t entry;
    const auto set_up = [&]() PSX_GPU_AVX2_TARGET __attribute__((always_inline))
    {
      u32 red, green, blue, offset;
      std::memcpy(&red, field(offsetof(ShadedRows, red)), sizeof(red));
      std::memcpy(&green, field(offsetof(ShadedRows, green)), sizeof(green));
      std::memcpy(&blue, field(offsetof(ShadedRows, blue)), sizeof(blue));
      std::memcpy(&offset, field(offsetof(ShadedRows, offset)), sizeof(offset));
      lanes.r = _mm256_add_epi32(broadcast(red), lanes.offsets_r);
      lanes.g = _mm256_add_epi32(broadcast(green), lanes.offsets_g);
      lanes.b = _mm256_add_epi32(broadcast(blue), lanes.offsets_b);
      u16 at;
      std::memcpy(&at, field(offsetof(ShadedRows, info) + 2), sizeof(at));
      entry = at;
      // Opaque, so that the compiler indexes both tables by it instead of adding it to either.
      asm("" : "+r"(entry));
      if constexpr (Dithered)
        dither = _mm256_load_si256(reinterpret_cast<const __m256i*>(dither_table + entry));
      target = vram + offset;
    };
    const auto skip_lanes = [&]() { return skip_table + entry; };
    if (n > 1)
    {
      set_up();
      if (n == 2)
      {
        write_last_pair<Dithered, Mode, Blend, MaskEvaluate, SetMask>(target, lanes, dither, weights, constants,
                                                                      mask_set, skip_lanes());
      }
      else
      {
        // The blocks before the last two; the last two have their own copy of the code so that the lanes leave the
        // loop in the registers they step in.
        u16* const pair = target + 8 * (n - 2);
        do
        {
          write_shaded_block<Mode, Blend, MaskEvaluate, SetMask, false>(
              target, shaded_pixels<Dithered>(lanes, dither, weights, constants), mask_set, mask_set, blend_constants);
          lanes.next_block();
          // Tied to one register each, so that the compiler steps the lanes in place instead of copying them.
          asm("" : "+x"(lanes.r), "+x"(lanes.g), "+x"(lanes.b));
          target += 8;
        } while (target != pair);
        write_last_pair<Dithered, Mode, Blend, MaskEvaluate, SetMask>(target, lanes, dither, weights, constants,
                                                                      mask_set, skip_lanes());
      }
    }
    else if (n == 1)
    {
      set_up();
      __m128i skip = _mm_load_si128(reinterpret_cast<const __m128i*>(skip_lanes() + 16));
      asm("" : "+x"(skip));
      write_shaded_block<Mode, Blend, MaskEvaluate, SetMask, true>(
          target, shaded_pixels<Dithered>(lanes, dither, weights, constants), mask_set, skip, blend_constants);
    }
  }
}

namespace
{

// Index bits: 0 dithered, 1 blended, 2-3 blend mode (0 when not blended), 4 mask evaluated.
constexpr u32 row_drawer_blend_mode(u32 index)
{
  return (index & 2) ? ((index >> 2) & 3) : 0;
}

template<u32... I>
constexpr std::array<ShadedTriangleFunction, 32> make_shaded_row_drawers(std::integer_sequence<u32, I...>)
{
  return {draw_shaded_triangle_avx2<(I & 1) != 0, row_drawer_blend_mode(I), (I & 2) != 0, (I & 16) != 0>...};
}

constexpr std::array<ShadedTriangleFunction, 32> s_shaded_row_drawers =
    make_shaded_row_drawers(std::make_integer_sequence<u32, 32>());

} // namespace

ShadedTriangleFunction shaded_row_drawer_avx2(u32 flags)
{
  const bool blend = flags & RENDER_FLAGS_BLEND;
  // A polygon with the raw-texture bit is never dithered (triangle_setup_stage).
  const bool dithered = (flags & RENDER_FLAGS_DITHER) && !(flags & RENDER_FLAGS_UNMODULATED);
  const u32 index = (dithered ? 1 : 0) | (blend ? 2 : 0) |
                    (blend ? (((flags >> RENDER_FLAGS_BLEND_MODE_SHIFT) & 3) << 2) : 0) |
                    ((flags & RENDER_FLAGS_MASK_EVALUATE) ? 16 : 0);
  return s_shaded_row_drawers[index];
}

template void setup_blocks_textured_avx2<false, false>(PsxGpuContext*);
template void setup_blocks_textured_avx2<false, true>(PsxGpuContext*);
template void setup_blocks_textured_avx2<true, false>(PsxGpuContext*);
template void setup_blocks_textured_avx2<true, true>(PsxGpuContext*);

namespace
{

// Textured rows drawn in pairs of blocks: sixteen 16-bit lanes, block a's lanes 0-3 and b's 0-3 in the low half,
// their lanes 4-7 in the high half (the order byte shuffles give from 32-bit attribute lanes), put back in block
// order before the write.

// Byte 2 of each 32-bit lane of one block (the integer part of its attribute) as the 16-bit lanes of that block in the
// pair order; `Odd` puts it in the high byte of each lane instead.
template<bool Second, bool Odd>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i pick_integer_parts(__m256i lanes)
{
  constexpr s8 o = Odd ? 1 : 0;
  constexpr s8 b = Second ? 8 : 0;
  const auto at = [](s32 i, s32 k) -> s8 { return static_cast<s8>((i == b + 2 * k + o) ? 4 * k + 2 : -1); };
  const __m256i pick = _mm256_setr_epi8(
      at(0, 0), at(1, 0), at(2, 1), at(3, 1), at(4, 2), at(5, 2), at(6, 3), at(7, 3), at(8, 0), at(9, 0), at(10, 1),
      at(11, 1), at(12, 2), at(13, 2), at(14, 3), at(15, 3), at(0, 0), at(1, 0), at(2, 1), at(3, 1), at(4, 2), at(5, 2),
      at(6, 3), at(7, 3), at(8, 0), at(9, 0), at(10, 1), at(11, 1), at(12, 2), at(13, 2), at(14, 3), at(15, 3));
  return _mm256_shuffle_epi8(lanes, pick);
}

// The integer parts of an attribute of blocks a and b, zero-extended, in the pair order.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i pair_parts(__m256i a, __m256i b)
{
  return _mm256_or_si256(pick_integer_parts<false, false>(a), pick_integer_parts<true, false>(b));
}

// The same times 256: the integer parts in the high byte of each lane.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i pair_parts_high(__m256i a, __m256i b)
{
  return _mm256_or_si256(pick_integer_parts<false, true>(a), pick_integer_parts<true, true>(b));
}

// (colour * texel channel + dither) >> 7 clamped to 0..31, as the shade stage computes it.
template<bool Dithered>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i modulate_lanes(__m256i texel_channel, __m256i colour, __m256i dither)
{
  const __m256i product = _mm256_mullo_epi16(texel_channel, colour);
  if constexpr (Dithered)
  {
    const __m256i m = _mm256_srai_epi16(_mm256_add_epi16(product, dither), 7);
    return _mm256_min_epi16(_mm256_max_epi16(m, _mm256_setzero_si256()), _mm256_set1_epi16(31));
  }
  else
  {
    return _mm256_min_epi16(_mm256_srli_epi16(product, 7), _mm256_set1_epi16(31));
  }
}

// The 16-bit constants of the pixel arithmetic, each in all sixteen lanes of a table row.
constexpr std::array<u16, 14> s_pixel_constant_values = {31,     0x3E00, 0x8000, 0x7FFF, 0x0421, 0x8420, 0x1CE7,
                                                         0x003E, 0x07C0, 0xF800, 0x03FF, 0x03E0, 0x7C00, 0x7BDE};

constexpr u32 pixel_constant_index(u16 value)
{
  for (u32 i = 0; i < s_pixel_constant_values.size(); i++)
  {
    if (s_pixel_constant_values[i] == value)
      return i;
  }
  return ~0u;
}

constexpr std::array<std::array<u16, 16>, s_pixel_constant_values.size()> make_pixel_constants()
{
  std::array<std::array<u16, 16>, s_pixel_constant_values.size()> rows{};
  for (u32 i = 0; i < rows.size(); i++)
  {
    for (u16& lane : rows[i])
      lane = s_pixel_constant_values[i];
  }
  return rows;
}

alignas(32) constexpr std::array<std::array<u16, 16>, s_pixel_constant_values.size()> s_pixel_constants =
    make_pixel_constants();

// The constants as immediates, which the compiler builds in registers.
struct ImmediateConstants
{
  template<u16 V>
  PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i get() const
  {
    return _mm256_set1_epi16(static_cast<s16>(V));
  }
};

// The constants loaded from the table through a pointer the compiler cannot see through: in a loop that stores
// pixels each is an operand read from memory, where it would otherwise be rebuilt from an immediate at every use.
struct TableConstants
{
  const __m256i* table;

  template<u16 V>
  PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i get() const
  {
    constexpr u32 index = pixel_constant_index(V);
    static_assert(index != ~0u);
    return _mm256_load_si256(table + index);
  }
};

// Undithered modulation of the three channels of the texels `shifted` (each texel one bit up, its bit 15 dropped)
// by colours times 256: a high multiply of each channel left in place gives its product shifted 7 down, at the
// channel's own bits with the product's lower bits below them, which the clamp and a mask drop.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i modulate_in_place(__m256i shifted, __m256i r256, __m256i g256, __m256i b256,
                                                            const TableConstants& k)
{
  const __m256i r = _mm256_min_epi16(_mm256_mulhi_epu16(_mm256_and_si256(shifted, k.get<0x003E>()), r256), k.get<31>());
  const __m256i g = _mm256_and_si256(
      _mm256_min_epi16(_mm256_mulhi_epu16(_mm256_and_si256(shifted, k.get<0x07C0>()), g256), k.get<0x03FF>()),
      k.get<0x03E0>());
  const __m256i b = _mm256_and_si256(
      _mm256_min_epu16(_mm256_mulhi_epu16(_mm256_and_si256(shifted, k.get<0xF800>()), b256), k.get<0x7FFF>()),
      k.get<0x7C00>());
  return _mm256_or_si256(_mm256_or_si256(r, g), b);
}

// The three channels of a and b (bit 15 clear in both) added, each saturated at 31, as add_saturated_vector.
template<typename K = ImmediateConstants>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i add_saturated(__m256i a, __m256i b, const K& k = K{})
{
  // With each channel's low bit taken out of the sum first, the bits above the channels are exactly their carries;
  // the plain sum less those carries is then every channel's sum, wrapped in the ones that saturate.
  const __m256i sum = _mm256_add_epi16(a, b);
  const __m256i low_bits = _mm256_and_si256(_mm256_xor_si256(a, b), k.template get<0x0421>());
  const __m256i carries = _mm256_and_si256(_mm256_sub_epi16(sum, low_bits), k.template get<0x8420>());
  const __m256i saturated = _mm256_sub_epi16(carries, _mm256_srli_epi16(carries, 5));
  return _mm256_or_si256(_mm256_sub_epi16(sum, carries), saturated);
}

template<u32 Mode, typename K>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i blend_pixels_with(__m256i s, __m256i d, const K& k)
{
  using namespace PsxGpuStages;
  const __m256i low15 = k.template get<0x7FFF>();
  if constexpr (Mode == BLEND_AVERAGE)
  {
    const __m256i sum = _mm256_add_epi16(_mm256_and_si256(s, low15), _mm256_and_si256(d, low15));
    return _mm256_srli_epi16(_mm256_sub_epi16(sum, _mm256_and_si256(_mm256_xor_si256(s, d), k.template get<0x0421>())),
                             1);
  }
  else if constexpr (Mode == BLEND_ADD)
  {
    return add_saturated(_mm256_and_si256(s, low15), _mm256_and_si256(d, low15), k);
  }
  else if constexpr (Mode == BLEND_SUBTRACT)
  {
    return _mm256_xor_si256(add_saturated(_mm256_and_si256(s, low15), _mm256_andnot_si256(d, low15), k), low15);
  }
  else
  {
    const __m256i quarter = _mm256_and_si256(_mm256_srli_epi16(s, 2), k.template get<0x1CE7>());
    return add_saturated(quarter, _mm256_and_si256(d, low15), k);
  }
}

// The semi-transparent texels s blended with d, bit 15 left to the caller to set.
template<u32 Mode>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i blend_texels(__m256i s, __m256i d, const TableConstants& k)
{
  if constexpr (Mode == PsxGpuStages::BLEND_AVERAGE)
  {
    // Each channel's halved sum: the bits both have, and half of those only one has, no channel's low bit carried
    // into the one below.
    return _mm256_add_epi16(_mm256_and_si256(s, d),
                            _mm256_srli_epi16(_mm256_and_si256(_mm256_xor_si256(s, d), k.get<0x7BDE>()), 1));
  }
  else
  {
    return blend_pixels_with<Mode>(s, d, k);
  }
}

template<u32 Mode>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i blend_pixels(__m256i s, __m256i d)
{
  return blend_pixels_with<Mode>(s, d, ImmediateConstants{});
}

// The lanes past the row's end in a last block of k + 1 pixels (row k; row 7 skips none) in the pair order: as block a
// of a pair, then as block b.
constexpr std::array<std::array<std::array<u16, 16>, 2>, 8> make_pair_order_skips()
{
  std::array<std::array<std::array<u16, 16>, 2>, 8> rows{};
  for (u32 k = 0; k < 8; k++)
  {
    for (u32 i = k + 1; i < 8; i++)
    {
      rows[k][0][(i & 3) + 2 * (i & 4)] = 0xFFFF;
      rows[k][1][(i & 3) + 2 * (i & 4) + 4] = 0xFFFF;
    }
  }
  return rows;
}

alignas(64) constexpr std::array<std::array<std::array<u16, 16>, 2>, 8> s_pair_order_skips = make_pair_order_skips();

// What the triangle reads its texels from, held for its rows.
struct TexelSource
{
  const u8* texels;
  const u16* clut;
  const u16* rows_16;
  // The masks that take (v << 8) | u into the window and tile it as the page caches are: the bits kept in place,
  // those moved 4 up and those moved 4 down.
  __m256i tile_kept, tile_up, tile_down;
  __m256i mask_u, mask_v, column_16;
  // A 16-colour palette as two byte tables, in both halves: entry k's low byte at byte k of one, its high byte at
  // byte k of the other.
  __m256i palette_low, palette_high;
};

// Where a block's 15-bit texels lie from the page's first row: row v of the page, column u of it wrapping within the
// VRAM row.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i vram_texel_offsets(const TexelSource& source, __m256i u, __m256i v)
{
  const __m256i column =
      _mm256_and_si256(_mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(u, 16), source.mask_u), source.column_16),
                       broadcast(VRAM_WIDTH - 1));
  return _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(v, 8), source.mask_v), 2), column);
}

// The sixteen texels of a pair of blocks, in the pair order, from the blocks' u and v lanes (block a's lanes 0-3 at
// 0-3, b's at 4-7, a's lanes 4-7 at 8-11, b's at 12-15); those of `skip` (in the pair order) are not drawn. `Single`
// fetches a's eight only and gives them for b too.
template<u32 Depth, bool Single>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i fetch_pair(const TexelSource& source, __m256i ua, __m256i va, __m256i ub,
                                                     __m256i vb, __m256i skip)
{
  if constexpr (Depth == 2)
  {
    // Skipped lanes read the page's first texel, which stays cached, instead of texels past the row's end.
    const __m256i skip_blocks = _mm256_permute4x64_epi64(skip, 0xD8);
    alignas(32) u32 c[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(c),
                       _mm256_andnot_si256(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(skip_blocks)),
                                           vram_texel_offsets(source, ua, va)));
    if constexpr (!Single)
      _mm256_store_si256(reinterpret_cast<__m256i*>(c + 8),
                         _mm256_andnot_si256(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(skip_blocks, 1)),
                                             vram_texel_offsets(source, ub, vb)));
    const u16* rows = source.rows_16;
    __m128i low = _mm_cvtsi32_si128(rows[c[0]]);
    low = _mm_insert_epi16(low, rows[c[1]], 1);
    low = _mm_insert_epi16(low, rows[c[2]], 2);
    low = _mm_insert_epi16(low, rows[c[3]], 3);
    if constexpr (Single)
    {
      low = _mm_insert_epi16(low, rows[c[4]], 4);
      low = _mm_insert_epi16(low, rows[c[5]], 5);
      low = _mm_insert_epi16(low, rows[c[6]], 6);
      low = _mm_insert_epi16(low, rows[c[7]], 7);
      return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(low, low)), _mm_unpackhi_epi64(low, low),
                                     1);
    }
    else
    {
      low = _mm_insert_epi16(low, rows[c[8]], 4);
      low = _mm_insert_epi16(low, rows[c[9]], 5);
      low = _mm_insert_epi16(low, rows[c[10]], 6);
      low = _mm_insert_epi16(low, rows[c[11]], 7);
      __m128i high = _mm_cvtsi32_si128(rows[c[4]]);
      high = _mm_insert_epi16(high, rows[c[5]], 1);
      high = _mm_insert_epi16(high, rows[c[6]], 2);
      high = _mm_insert_epi16(high, rows[c[7]], 3);
      high = _mm_insert_epi16(high, rows[c[12]], 4);
      high = _mm_insert_epi16(high, rows[c[13]], 5);
      high = _mm_insert_epi16(high, rows[c[14]], 6);
      high = _mm_insert_epi16(high, rows[c[15]], 7);
      return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
    }
  }
  else
  {
    // (v << 8) | u in the window, then tiled as the page caches are.
    const __m256i uv =
        _mm256_or_si256(_mm256_or_si256(pick_integer_parts<false, false>(ua), pick_integer_parts<true, false>(ub)),
                        _mm256_or_si256(pick_integer_parts<false, true>(va), pick_integer_parts<true, true>(vb)));
    const __m256i tiled_all =
        _mm256_or_si256(_mm256_and_si256(uv, source.tile_kept),
                        _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(uv, 4), source.tile_up),
                                        _mm256_and_si256(_mm256_srli_epi16(uv, 4), source.tile_down)));
    // Skipped lanes read the page's first texel, which stays cached, instead of texels past the row's end.
    const __m256i tiled = _mm256_andnot_si256(skip, tiled_all);
    // Lanes 0-3 of each half come four at a time into a general register and are taken apart by shifts, lanes 4-7
    // by one extract each: neither the moves out of the vector unit nor the shifts alone set the pace.
    struct Offsets
    {
      __m128i low, high;
      u64 quads[2];
      PSX_GPU_AVX2_TARGET ALWAYS_INLINE Offsets(__m256i v)
          : low(_mm256_castsi256_si128(v)),
            high(_mm256_extracti128_si256(v, 1)), quads{static_cast<u64>(_mm_cvtsi128_si64(low)),
                                                        static_cast<u64>(_mm_cvtsi128_si64(high))}
      {
      }
      PSX_GPU_AVX2_TARGET ALWAYS_INLINE u32 operator[](u32 k) const
      {
        const __m128i half = (k & 8) ? high : low;
        const u64 q = quads[k >> 3];
        switch (k & 7)
        {
        case 0:
          return static_cast<u32>(q) & 0xFFFF;
        case 1:
          return static_cast<u32>(q) >> 16;
        case 2:
          return static_cast<u32>(q >> 32) & 0xFFFF;
        case 3:
          return static_cast<u32>(q >> 32) >> 16;
        case 4:
          return static_cast<u32>(_mm_extract_epi16(half, 4));
        case 5:
          return static_cast<u32>(_mm_extract_epi16(half, 5));
        case 6:
          return static_cast<u32>(_mm_extract_epi16(half, 6));
        default:
          return static_cast<u32>(_mm_extract_epi16(half, 7));
        }
      }
    };
    const Offsets o(tiled);
    const u8* texels = source.texels;
    if constexpr (Depth == 1)
    {
      const u16* clut = source.clut;
      __m128i low = _mm_cvtsi32_si128(clut[texels[o[0]]]);
      low = _mm_insert_epi16(low, clut[texels[o[1]]], 1);
      low = _mm_insert_epi16(low, clut[texels[o[2]]], 2);
      low = _mm_insert_epi16(low, clut[texels[o[3]]], 3);
      if constexpr (Single)
      {
        low = _mm_insert_epi16(low, clut[texels[o[8]]], 4);
        low = _mm_insert_epi16(low, clut[texels[o[9]]], 5);
        low = _mm_insert_epi16(low, clut[texels[o[10]]], 6);
        low = _mm_insert_epi16(low, clut[texels[o[11]]], 7);
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(low, low)),
                                       _mm_unpackhi_epi64(low, low), 1);
      }
      else
      {
        low = _mm_insert_epi16(low, clut[texels[o[4]]], 4);
        low = _mm_insert_epi16(low, clut[texels[o[5]]], 5);
        low = _mm_insert_epi16(low, clut[texels[o[6]]], 6);
        low = _mm_insert_epi16(low, clut[texels[o[7]]], 7);
        __m128i high = _mm_cvtsi32_si128(clut[texels[o[8]]]);
        high = _mm_insert_epi16(high, clut[texels[o[9]]], 1);
        high = _mm_insert_epi16(high, clut[texels[o[10]]], 2);
        high = _mm_insert_epi16(high, clut[texels[o[11]]], 3);
        high = _mm_insert_epi16(high, clut[texels[o[12]]], 4);
        high = _mm_insert_epi16(high, clut[texels[o[13]]], 5);
        high = _mm_insert_epi16(high, clut[texels[o[14]]], 6);
        high = _mm_insert_epi16(high, clut[texels[o[15]]], 7);
        return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
      }
    }
    else
    {
      // Two chains of eight inserts, looked up in both halves at once.
      __m128i first = _mm_cvtsi32_si128(texels[o[0]]);
      first = _mm_insert_epi8(first, texels[o[1]], 1);
      first = _mm_insert_epi8(first, texels[o[2]], 2);
      first = _mm_insert_epi8(first, texels[o[3]], 3);
      __m256i indices;
      if constexpr (Single)
      {
        first = _mm_insert_epi8(first, texels[o[8]], 4);
        first = _mm_insert_epi8(first, texels[o[9]], 5);
        first = _mm_insert_epi8(first, texels[o[10]], 6);
        first = _mm_insert_epi8(first, texels[o[11]], 7);
        // Lanes 0-3 twice in the low half, 4-7 twice in the high half.
        indices = _mm256_permute4x64_epi64(_mm256_castsi128_si256(_mm_unpacklo_epi32(first, first)), 0x50);
      }
      else
      {
        first = _mm_insert_epi8(first, texels[o[4]], 4);
        first = _mm_insert_epi8(first, texels[o[5]], 5);
        first = _mm_insert_epi8(first, texels[o[6]], 6);
        first = _mm_insert_epi8(first, texels[o[7]], 7);
        __m128i second = _mm_cvtsi32_si128(texels[o[8]]);
        second = _mm_insert_epi8(second, texels[o[9]], 1);
        second = _mm_insert_epi8(second, texels[o[10]], 2);
        second = _mm_insert_epi8(second, texels[o[11]], 3);
        second = _mm_insert_epi8(second, texels[o[12]], 4);
        second = _mm_insert_epi8(second, texels[o[13]], 5);
        second = _mm_insert_epi8(second, texels[o[14]], 6);
        second = _mm_insert_epi8(second, texels[o[15]], 7);
        indices = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
      }
      return _mm256_unpacklo_epi8(_mm256_shuffle_epi8(source.palette_low, indices),
                                  _mm256_shuffle_epi8(source.palette_high, indices));
    }
  }
}

// The attribute lanes of one block.
struct BlockAttributes
{
  __m256i u, v, r, g, b;
};

// u, v, red and green (lanes 0-3) of a textured triangle at column 0 of the left vertex's row and their x and y
// gradients, and blue's, as compute_all_gradients computes them (blue only when shaded).
struct TexturedGradients
{
  __m128i origins, dx, dy;
  u32 blue_origin = 0, blue_dx = 0, blue_dy = 0;
};

template<bool Shaded>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE TexturedGradients textured_gradients(const PsxGpuContext* context,
                                                                       const PrimitiveVertex* a,
                                                                       const PrimitiveVertex* b,
                                                                       const PrimitiveVertex* c)
{
  const GradientLanes scale = gradient_lanes(context);
  TexturedGradients gradients;
  if constexpr (Shaded)
  {
    // All five attributes at once: x gradients in one register, y gradients in another (lane 4 blue). The position
    // differences are spread from one vector.
    const __m128i xy = position_differences(a, b, c);
    const __m256i xba = _mm256_broadcastd_epi32(xy), yba = _mm256_broadcastd_epi32(_mm_srli_si128(xy, 4));
    const __m256i xcb = _mm256_broadcastd_epi32(_mm_srli_si128(xy, 8));
    const __m256i ycb = _mm256_broadcastd_epi32(_mm_srli_si128(xy, 12));
    const __m256i ta = attribute_bytes_from_u(a), tb = attribute_bytes_from_u(b);
    const __m256i dba = _mm256_sub_epi32(tb, ta), dcb = _mm256_sub_epi32(attribute_bytes_from_u(c), tb);
    const __m256i gx =
        scaled_gradients(scale, _mm256_sub_epi32(_mm256_mullo_epi32(dba, ycb), _mm256_mullo_epi32(dcb, yba)));
    const __m256i gy =
        scaled_gradients(scale, _mm256_sub_epi32(_mm256_mullo_epi32(dcb, xba), _mm256_mullo_epi32(dba, xcb)));
    const __m256i origins =
        _mm256_sub_epi32(_mm256_add_epi32(_mm256_slli_epi32(ta, 16), broadcast(context->attr_bias)),
                         _mm256_mullo_epi32(broadcast(static_cast<u32>(static_cast<s32>(a->x))), gx));
    gradients.dx = _mm256_castsi256_si128(gx);
    gradients.dy = _mm256_castsi256_si128(gy);
    gradients.origins = _mm256_castsi256_si128(origins);
    gradients.blue_dx = static_cast<u32>(_mm_cvtsi128_si32(_mm256_extracti128_si256(gx, 1)));
    gradients.blue_dy = static_cast<u32>(_mm_cvtsi128_si32(_mm256_extracti128_si256(gy, 1)));
    gradients.blue_origin = static_cast<u32>(_mm_cvtsi128_si32(_mm256_extracti128_si256(origins, 1)));
  }
  else
  {
    const __m128i ta = attribute_bytes(a, &PrimitiveVertex::u);
    const __m256i g = attribute_gradients(scale, a, b, c, ta, attribute_bytes(b, &PrimitiveVertex::u),
                                          attribute_bytes(c, &PrimitiveVertex::u));
    gradients.dx = _mm256_castsi256_si128(g);
    gradients.dy = _mm256_extracti128_si256(g, 1);
    gradients.origins =
        _mm_sub_epi32(_mm_add_epi32(_mm_slli_epi32(ta, 16), _mm_set1_epi32(static_cast<s32>(context->attr_bias))),
                      _mm_mullo_epi32(_mm_set1_epi32(a->x), gradients.dx));
  }
  return gradients;
}

// The constants of emit_textured_rows: for a run walked downward the rows 0-3 in 32-bit lanes, then 1 and 4096 (four
// rows' step of the first pixel) in each 32-bit lane; the same negated for a run walked upward; then 7, 128 and 3 in
// each 16-bit lane, and the upper half of a 256-bit vector.
alignas(32) constexpr u32 s_textured_row_constants[14][4] = {{0, 1, 2, 3},
                                                             {1, 1, 1, 1},
                                                             {4096, 4096, 4096, 4096},
                                                             {0, 0, 0, 0},
                                                             {0, ~0u, ~1u, ~2u},
                                                             {~0u, ~0u, ~0u, ~0u},
                                                             {~4095u, ~4095u, ~4095u, ~4095u},
                                                             {0, 0, 0, 0},
                                                             {0x00070007, 0x00070007, 0x00070007, 0x00070007},
                                                             {0x00800080, 0x00800080, 0x00800080, 0x00800080},
                                                             {0x00030003, 0x00030003, 0x00030003, 0x00030003},
                                                             {0, 0, 0, 0},
                                                             {0, 0, 0, 0},
                                                             {~0u, ~0u, ~0u, ~0u}};

// The rows of a textured triangle (its runs set up here, not recorded) for draw_textured_triangle_avx2, four rows a
// step, and their number: edges, clip, block counts, first pixels in VRAM and dither phases as emit_shaded_rows
// computes them (into the offset and info of `shaded_rows`), and u, v, red and green at each row's first pixel (into
// `span_uvrg`), blue there (into `span_blue`). Rows of the field interlacing leaves out get no blocks; up to three rows
// past the last are overwritten, the info of the one after the last with 0.
//
// The rows and edges are those of PsxGpuSpans::triangle_runs (see TriangleForm), in the order and direction it records
// them: the batch counts the rows' blocks in that order.
template<bool Shaded, bool Dithered>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE u32 emit_textured_rows(PsxGpuContext* context, const PrimitiveVertex* a,
                                                         const PrimitiveVertex* b, const PrimitiveVertex* c,
                                                         const TexturedGradients& gradients)
{
  u32* const infos = context->shaded_rows.info;
  TriangleForm form;
  if (!triangle_form(form, context, a, b, c))
  {
    infos[0] = 0;
    return 0;
  }
  // Read as memory operands, not rebuilt from immediates and spilled.
  const __m128i* constants = reinterpret_cast<const __m128i*>(s_textured_row_constants);
  asm("" : "+r"(constants));
  const RunEdges edges(context, form);

  const __m128i* const lanes = row_pass_lanes(context);
  const __m256i* picks = reinterpret_cast<const __m256i*>(s_shaded_edge_picks[form.long_right]);
  asm("" : "+r"(picks));
  const __m256i edge_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const __m256i dx = _mm256_broadcastsi128_si256(gradients.dx);
  const __m256i dy = _mm256_broadcastsi128_si256(gradients.dy);
  const __m256i four_rows_dy = _mm256_slli_epi32(dy, 2);
  const __m256i origins = _mm256_broadcastsi128_si256(gradients.origins);
  const __m256i first_two = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  const __m256i last_two = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
  const __m128i blue_dx = _mm_set1_epi32(static_cast<s32>(gradients.blue_dx));
  const __m128i blue_dy = _mm_set1_epi32(static_cast<s32>(gradients.blue_dy));
  const __m128i blue_origin = _mm_set1_epi32(static_cast<s32>(gradients.blue_origin));
  const __m128i base_y = _mm_set1_epi32(a->y);
  u32* const offsets = context->shaded_rows.offset;
  s32(*const uvrg)[4] = context->span_uvrg;
  s32* const blues = context->span_blue;

  // The runs in the order PsxGpuSpans::triangle_runs records them, and whether each is walked upward.
  s32 first_a = edges.first0, last_a = edges.last0, first_b = edges.first1, last_b = edges.last1;
  const PrimitiveVertex *from_a = form.top, *to_a = form.mid, *from_b = form.mid, *to_b = form.bottom;
  if (form.order == RUNS_UP)
  {
    std::swap(first_a, first_b);
    std::swap(last_a, last_b);
    from_a = form.mid;
    to_a = form.bottom;
    from_b = form.top;
    to_b = form.mid;
  }
  const bool up_a = form.order != RUNS_DOWN, up_b = form.order == RUNS_UP;

  u32 start = 0;
  const auto emit_run = [&](s32 first, s32 last, const PrimitiveVertex* p, const PrimitiveVertex* q, bool upward)
      PSX_GPU_AVX2_TARGET __attribute__((always_inline))
  {
    const s32 first_y = upward ? last : first;
    FourRowEdges x_edges(context, edges, first_y, upward, p, q, reinterpret_cast<const __m256i*>(constants + 12));
    const __m128i* const direction = constants + (upward ? 4 : 0);
    const __m128i y = _mm_add_epi32(_mm_set1_epi32(first_y), _mm_load_si128(direction));
    const __m128i y16 = _mm_packs_epi32(y, y);
    // A run's rows step four apart, so the interlaced field and y's dither phase of each lane are the run's own.
    const __m128i most_blocks =
        _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(y16, lanes[2]), lanes[3]), _mm_load_si128(constants + 9));
    __m128i phase_y = _mm_setzero_si128();
    if constexpr (Dithered)
      phase_y = _mm_slli_epi16(_mm_and_si128(y16, _mm_load_si128(constants + 10)), 7);
    __m128i row_offsets = _mm_slli_epi32(y, 10);
    const __m128i offset_step = _mm_load_si128(direction + 2);
    // The four rows' distance from the left vertex's row; two rows' attributes side by side, as the rows store them.
    const __m128i rows_dy = _mm_sub_epi32(y, base_y);
    const __m256i dy_lanes = _mm256_castsi128_si256(rows_dy);
    __m256i rows01 =
        _mm256_add_epi32(origins, _mm256_mullo_epi32(_mm256_permutevar8x32_epi32(dy_lanes, first_two), dy));
    __m256i rows23 = _mm256_add_epi32(origins, _mm256_mullo_epi32(_mm256_permutevar8x32_epi32(dy_lanes, last_two), dy));
    // ystep is +1 or -1: the sign instruction multiplies by it.
    const __m128i ysteps = _mm_load_si128(direction + 1);
    const __m256i rows_step = _mm256_sign_epi32(four_rows_dy, _mm256_broadcastsi128_si256(ysteps));
    __m128i blue = _mm_setzero_si128(), blue_step = _mm_setzero_si128();
    if constexpr (Shaded)
    {
      blue = _mm_add_epi32(blue_origin, _mm_mullo_epi32(rows_dy, blue_dy));
      blue_step = _mm_sign_epi32(_mm_slli_epi32(blue_dy, 2), ysteps);
    }
    size_t i = start;
    const size_t end = i + static_cast<u32>(last - first + 1);
    do
    {
      const __m128i x = x_edges.clipped_x(picks, edge_order, lanes);
      const __m128i seven = _mm_load_si128(constants + 8);
      const auto [width_7, blocks] = row_blocks(x, seven, most_blocks);
      // The block count, the last block's pixels less one times 16 in bits 12-15, and in bits 16-31 the dither phase
      // times 32 (0 when not dithered).
      const __m128i info = _mm_or_si128(blocks, _mm_slli_epi16(_mm_and_si128(width_7, seven), 12));
      __m128i phase = phase_y;
      if constexpr (Dithered)
        phase = _mm_or_si128(phase_y, _mm_slli_epi16(_mm_and_si128(x, _mm_load_si128(constants + 10)), 5));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(infos + i), _mm_unpacklo_epi16(info, phase));
      // Each row's first x in a 32-bit lane (lanes 4-7 the right edge's, unused).
      const __m256i x0_lanes = _mm256_cvtepu16_epi32(x);
      const __m128i x0 = _mm256_castsi256_si128(x0_lanes);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(offsets + i), _mm_add_epi32(row_offsets, x0));
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(uvrg + i),
          _mm256_add_epi32(rows01, _mm256_mullo_epi32(_mm256_permutevar8x32_epi32(x0_lanes, first_two), dx)));
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(uvrg + i + 2),
          _mm256_add_epi32(rows23, _mm256_mullo_epi32(_mm256_permutevar8x32_epi32(x0_lanes, last_two), dx)));
      if constexpr (Shaded)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blues + i), _mm_add_epi32(blue, _mm_mullo_epi32(x0, blue_dx)));
      x_edges.next();
      row_offsets = _mm_add_epi32(row_offsets, offset_step);
      rows01 = _mm256_add_epi32(rows01, rows_step);
      rows23 = _mm256_add_epi32(rows23, rows_step);
      if constexpr (Shaded)
        blue = _mm_add_epi32(blue, blue_step);
      i += 4;
    } while (i < end);
    start = static_cast<u32>(end);
  };
  if (first_a <= last_a)
    emit_run(first_a, last_a, from_a, to_a, up_a);
  if (first_b <= last_b)
    emit_run(first_b, last_b, from_b, to_b, up_b);
  // The drawing tests for the last row only at rows without blocks.
  infos[start] = 0;
  return start;
}

// The triangle's blocks one after another, row by row, from the rows emit_textured_rows recorded: the attribute
// lanes, target, dither and skipped lanes of the block it is at, and the counting of each row's blocks towards the
// batch.
template<bool Shaded, bool Dithered>
struct RowCursor
{
  __m256i u{}, v{}, r{}, g{}, b{};
  __m256i offsets_u, offsets_v, offsets_r{}, offsets_g{}, offsets_b{};
  __m256i step_u, step_v, step_r{}, step_g{}, step_b{};
  u16* target = nullptr;
  u32 left = 0; // blocks of the row from this one
  u32 row = 0;  // the next row
  u32 rows;
  u32 blocks = 0;    // of the rows started
  __m128i dither{};  // the matrix value (x16) of each lane's column
  u32 last_skip = 0; // the byte offset in s_pair_order_skips of the lanes past the row's end in its last block
  // The rows are read by index from the context, one base for all four arrays.
  const PsxGpuContext* rows_of;
  u16* vram;
  const u8* dither_lanes;

  PSX_GPU_AVX2_TARGET ALWAYS_INLINE RowCursor(const PsxGpuContext* context, const TexturedGradients& gradients,
                                              u32 row_count)
      : rows(row_count), rows_of(context), vram(context->vram_target), dither_lanes(context->dither_lanes_avx2[0])
  {
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i dx = _mm256_castsi128_si256(gradients.dx);
    const __m256i du = _mm256_broadcastd_epi32(gradients.dx);
    const __m256i dv = _mm256_permutevar8x32_epi32(dx, broadcast(1));
    offsets_u = _mm256_mullo_epi32(du, lane);
    offsets_v = _mm256_mullo_epi32(dv, lane);
    step_u = _mm256_slli_epi32(du, 3);
    step_v = _mm256_slli_epi32(dv, 3);
    if constexpr (Shaded)
    {
      const __m256i dr = _mm256_permutevar8x32_epi32(dx, broadcast(2));
      const __m256i dg = _mm256_permutevar8x32_epi32(dx, broadcast(3));
      const __m256i db = broadcast(gradients.blue_dx);
      offsets_r = _mm256_mullo_epi32(dr, lane);
      offsets_g = _mm256_mullo_epi32(dg, lane);
      offsets_b = _mm256_mullo_epi32(db, lane);
      step_r = _mm256_slli_epi32(dr, 3);
      step_g = _mm256_slli_epi32(dg, 3);
      step_b = _mm256_slli_epi32(db, 3);
    }
  }

  // On to the first block of the next row that has one; false past the last row.
  PSX_GPU_AVX2_TARGET ALWAYS_INLINE bool start_row()
  {
    u32 info;
    for (;;)
    {
      info = rows_of->shaded_rows.info[row++];
      if ((info & 0xFF) != 0)
        break;
      // Past the last row comes one with no blocks (emit_textured_rows records it).
      if (row > rows)
        return false;
    }
    left = info & 0xFF;
    blocks += left;
    const s32* const attributes = rows_of->span_uvrg[row - 1];
    u = _mm256_add_epi32(broadcast(static_cast<u32>(attributes[0])), offsets_u);
    v = _mm256_add_epi32(broadcast(static_cast<u32>(attributes[1])), offsets_v);
    if constexpr (Shaded)
    {
      r = _mm256_add_epi32(broadcast(static_cast<u32>(attributes[2])), offsets_r);
      g = _mm256_add_epi32(broadcast(static_cast<u32>(attributes[3])), offsets_g);
      b = _mm256_add_epi32(broadcast(static_cast<u32>(rows_of->span_blue[row - 1])), offsets_b);
    }
    if constexpr (Dithered)
    {
      // Byte 1 of each 32-bit lane of the phase's matrix row holds the value + 4 of its column.
      const __m128i values =
          _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(dither_lanes + (info >> 16))),
                           _mm_setr_epi8(1, -1, 5, -1, 9, -1, 13, -1, 1, -1, 5, -1, 9, -1, 13, -1));
      dither = _mm_slli_epi16(_mm_sub_epi16(values, _mm_set1_epi16(4)), 4);
    }
    last_skip = (info >> 6) & 0x1C0;
    target = vram + rows_of->shaded_rows.offset[row - 1];
    return true;
  }

  // On to the next block; false past the triangle's last.
  PSX_GPU_AVX2_TARGET ALWAYS_INLINE bool next()
  {
    if (--left != 0)
    {
      u = _mm256_add_epi32(u, step_u);
      v = _mm256_add_epi32(v, step_v);
      if constexpr (Shaded)
      {
        r = _mm256_add_epi32(r, step_r);
        g = _mm256_add_epi32(g, step_g);
        b = _mm256_add_epi32(b, step_b);
      }
      target += 8;
      return true;
    }
    return start_row();
  }

  // Where the lanes of this block left alone whatever its texels lie in s_pair_order_skips.
  PSX_GPU_AVX2_TARGET ALWAYS_INLINE const u8* skip() const
  {
    // The table's last row skips nothing: a select, not a branch.
    return reinterpret_cast<const u8*>(s_pair_order_skips.data()) + ((left == 1) ? last_skip : 0x1C0);
  }

  PSX_GPU_AVX2_TARGET ALWAYS_INLINE BlockAttributes attributes() const { return {u, v, r, g, b}; }
};

// The per-triangle state of the drawing in pairs of blocks.
template<u32 Depth, bool Modulated, bool Shaded, bool Dithered, u32 Mode, bool Blend, bool MaskEvaluate>
struct PairDrawer
{
  // Whether the 4-bit palette holds its entries rotated one bit up.
  static constexpr bool Rotated = Depth == 0 && Modulated && !Dithered;

  TexelSource source;
  __m256i mask_set, flat_r, flat_g, flat_b;
  const __m256i* constants;

  PSX_GPU_AVX2_TARGET ALWAYS_INLINE explicit PairDrawer(const PsxGpuContext* context)
  {
    source.texels = context->texture_data;
    source.clut = context->clut;
    source.rows_16 = row_16bpp(context, 0);
    const __m256i mask_uv = _mm256_set1_epi16(
        static_cast<s16>((static_cast<u32>(context->texture_window_mask_v) << 8) | context->texture_window_mask_u));
    source.tile_kept = _mm256_and_si256(mask_uv, _mm256_set1_epi16(static_cast<s16>(0xF00F)));
    source.tile_up = _mm256_and_si256(_mm256_slli_epi16(mask_uv, 4), _mm256_set1_epi16(0x0F00));
    source.tile_down = _mm256_and_si256(_mm256_srli_epi16(mask_uv, 4), _mm256_set1_epi16(0x00F0));
    source.mask_u = broadcast(context->texture_window_mask_u);
    source.mask_v = broadcast(static_cast<u32>(context->texture_window_mask_v) << 8);
    source.column_16 = broadcast(column_16bpp(context, 0));
    if constexpr (Depth == 0)
    {
      __m256i palette = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(context->clut));
      // Undithered modulation takes its texels one bit up: the entries rotated so, bit 15 in bit 0.
      if constexpr (Rotated)
        palette = _mm256_or_si256(_mm256_slli_epi16(palette, 1), _mm256_srli_epi16(palette, 15));
      // Entries 0-7 low bytes, 0-7 high bytes | 8-15 low bytes, 8-15 high bytes; then the low bytes of all in one
      // table and the high bytes in the other, each in both halves.
      const __m256i split = _mm256_permute4x64_epi64(
          _mm256_shuffle_epi8(palette, _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4,
                                                        6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15)),
          0xD8);
      source.palette_low = _mm256_permute4x64_epi64(split, 0x44);
      source.palette_high = _mm256_permute4x64_epi64(split, 0xEE);
    }
    mask_set = _mm256_set1_epi16(static_cast<s16>(context->mask_set_bits));
    constants = reinterpret_cast<const __m256i*>(s_pixel_constants.data());
    asm("" : "+r"(constants));
    // Undithered modulation takes its colours times 256.
    const u32 flat = context->triangle_colour, scale = Dithered ? 0 : 8;
    flat_r = _mm256_set1_epi16(static_cast<s16>((flat & 0xFF) << scale));
    flat_g = _mm256_set1_epi16(static_cast<s16>(((flat >> 8) & 0xFF) << scale));
    flat_b = _mm256_set1_epi16(static_cast<s16>(((flat >> 16) & 0xFF) << scale));
  }

  // Blocks a and b drawn (`Single`: a alone, b its copy); `skip` holds the lanes left alone beside the texels that
  // are 0. `dither` and `skip` are in the pair order.
  template<bool Single>
  PSX_GPU_AVX2_TARGET ALWAYS_INLINE void draw(const BlockAttributes& a, const BlockAttributes& b, u16* target_a,
                                              u16* target_b, __m256i dither, __m256i skip) const
  {
    const TableConstants k{constants};
    // 0 where the texel is 0, rotated or not.
    const __m256i t = fetch_pair<Depth, Single>(source, a.u, a.v, b.u, b.v, skip);
    __m256i pixel = t;
    if constexpr (Modulated)
    {
      __m256i rr = flat_r, gg = flat_g, bb = flat_b;
      if constexpr (Shaded)
      {
        rr = Dithered ? pair_parts(a.r, b.r) : pair_parts_high(a.r, b.r);
        gg = Dithered ? pair_parts(a.g, b.g) : pair_parts_high(a.g, b.g);
        bb = Dithered ? pair_parts(a.b, b.b) : pair_parts_high(a.b, b.b);
      }
      if constexpr (Dithered)
      {
        const __m256i five_bits = _mm256_set1_epi16(31);
        const __m256i r5 = modulate_lanes<Dithered>(_mm256_and_si256(t, five_bits), rr, dither);
        const __m256i g5 = modulate_lanes<Dithered>(_mm256_and_si256(_mm256_srli_epi16(t, 5), five_bits), gg, dither);
        const __m256i b5 = modulate_lanes<Dithered>(_mm256_and_si256(_mm256_srli_epi16(t, 10), five_bits), bb, dither);
        pixel = _mm256_or_si256(_mm256_or_si256(r5, _mm256_slli_epi16(g5, 5)),
                                _mm256_or_si256(_mm256_slli_epi16(b5, 10), _mm256_and_si256(t, k.get<0x8000>())));
      }
      else if constexpr (Rotated)
      {
        pixel = _mm256_or_si256(modulate_in_place(t, rr, gg, bb, k), _mm256_slli_epi16(t, 15));
      }
      else
      {
        pixel = _mm256_or_si256(modulate_in_place(_mm256_slli_epi16(t, 1), rr, gg, bb, k),
                                _mm256_and_si256(t, k.get<0x8000>()));
      }
    }
    // Block order: a's lanes in the low half, b's in the high half.
    pixel = _mm256_permute4x64_epi64(pixel, 0xD8);
    __m256i keep = _mm256_permute4x64_epi64(_mm256_or_si256(_mm256_cmpeq_epi16(t, _mm256_setzero_si256()), skip), 0xD8);
    const __m128i da = _mm_loadu_si128(reinterpret_cast<const __m128i*>(target_a));
    const __m256i d = _mm256_inserti128_si256(_mm256_castsi128_si256(da),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(target_b)), 1);
    if constexpr (MaskEvaluate)
      keep = _mm256_or_si256(keep, _mm256_srai_epi16(d, 15));
    if constexpr (Blend)
    {
      // Texels with bit 15 set are blended and keep it; the others are drawn as they are.
      pixel = _mm256_blendv_epi8(pixel, _mm256_or_si256(blend_texels<Mode>(pixel, d, k), k.get<0x8000>()),
                                 _mm256_srai_epi16(pixel, 15));
    }
    const __m256i written = _mm256_blendv_epi8(_mm256_or_si256(pixel, mask_set), d, keep);
    if constexpr (!Single)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(target_b), _mm256_extracti128_si256(written, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target_a), _mm256_castsi256_si128(written));
  }
};

// The blocks of the batch drawn straight into VRAM once the triangle's rows (`blocks` in all) are: each row counts
// towards the batch, which starts again at a row that would take it past its limit. Only when the triangle's blocks
// take it past the limit does that depend on the rows one by one.
ALWAYS_INLINE u32 drawn_after(const PsxGpuContext* context, u32 rows, u32 blocks)
{
  u32 drawn = context->drawn_blocks;
  if (drawn + blocks <= BLOCK_BATCH_LIMIT)
    return drawn + blocks;
  const u32* const infos = context->shaded_rows.info;
  if (blocks <= BLOCK_BATCH_LIMIT)
  {
    // The triangle's blocks fit in one batch: it starts again once, at the first row that would take it past the
    // limit, and holds the rows from there on. Such a row comes, as all the rows together would.
    u32 before = 0; // the blocks of the rows before row i
    for (u32 i = 0;; i++)
    {
      const u32 n = infos[i] & 0xFF;
      if (drawn + before + n > BLOCK_BATCH_LIMIT)
        return blocks - before;
      before += n;
    }
  }
  for (u32 i = 0; i < rows; i++)
  {
    const u32 n = infos[i] & 0xFF;
    if (n == 0)
      continue;
    if (drawn + n > BLOCK_BATCH_LIMIT)
      drawn = 0;
    drawn += n;
  }
  return drawn;
}

// A textured triangle drawn straight into VRAM from its vertices and runs of rows, blended or under mask evaluation
// as the queued stages would draw its blocks: the texel coordinates, texels, modulation, blend and write of two blocks
// at once, nothing queued. Taken while nothing is queued and the triangle draws outside the regions its texture is
// read from (textured_rows_drawable_avx2), so every texel is what the queued stages would read (and the blocks of one
// triangle never overlap, so their order does not matter); the blocks still count towards the batch, so a queued
// triangle after them flushes where it would have.
template<u32 Depth, bool Modulated, bool Shaded, bool Dithered, u32 Mode, bool Blend, bool MaskEvaluate>
PSX_GPU_AVX2_TARGET void draw_textured_triangle_avx2(PsxGpuContext* context, const PrimitiveVertex* a,
                                                     const PrimitiveVertex* b, const PrimitiveVertex* c)
{
  const TexturedGradients gradients = textured_gradients<Shaded>(context, a, b, c);
  const u32 rows = emit_textured_rows<Shaded, Dithered>(context, a, b, c, gradients);
  // Kept for the row checks of the tests.
  context->span_count = static_cast<u16>(rows);
  const PairDrawer<Depth, Modulated, Shaded, Dithered, Mode, Blend, MaskEvaluate> drawer(context);

  // The pixel stores may alias any field of the context: what the rows read is held here. Blocks are taken in pairs
  // as they come, across rows; an odd last block is paired with itself.
  RowCursor<Shaded, Dithered> cursor(context, gradients, rows);
  if (cursor.start_row())
  {
    for (;;)
    {
      const BlockAttributes a = cursor.attributes();
      u16* const target_a = cursor.target;
      const __m128i dither_a = cursor.dither;
      const u8* const skip_a = cursor.skip();
      const auto skip_pair = [&](const u8* skip_b) PSX_GPU_AVX2_TARGET __attribute__((always_inline))
      {
        return _mm256_or_si256(_mm256_load_si256(reinterpret_cast<const __m256i*>(skip_a)),
                               _mm256_load_si256(reinterpret_cast<const __m256i*>(skip_b + 32)));
      };
      if (!cursor.next())
      {
        drawer.template draw<true>(a, a, target_a, target_a, _mm256_broadcastsi128_si256(dither_a), skip_pair(skip_a));
        break;
      }
      // Dither in the pair order: a's lanes 0-3, then b's, in both halves.
      drawer.template draw<false>(a, cursor.attributes(), target_a, cursor.target,
                                  _mm256_broadcastsi128_si256(_mm_unpacklo_epi64(dither_a, cursor.dither)),
                                  skip_pair(cursor.skip()));
      if (!cursor.next())
        break;
    }
  }
  context->drawn_blocks = static_cast<u16>(drawn_after(context, rows, cursor.blocks));
}

// The textured drawers by index: depth times 50, then the colour kind times 10 (0 unmodulated; 1 flat, 2 flat
// dithered, 3 Gouraud, 4 Gouraud dithered), then the write (0 opaque, 1 under mask evaluation, 2 + 2 x blend mode +
// 1 when under mask evaluation too).
template<u32 I>
constexpr ShadedTriangleFunction textured_drawer_at()
{
  constexpr u32 depth = I / 50, kind = (I / 10) % 5, write = I % 10;
  constexpr bool blend = write >= 2;
  constexpr bool mask = (write == 1) || (blend && (write & 1));
  return draw_textured_triangle_avx2 < depth, kind != 0, kind >= 3, kind == 2 || kind == 4, blend ? (write - 2) / 2 : 0,
         blend, mask > ;
}

template<u32... I>
constexpr std::array<ShadedTriangleFunction, 150> make_textured_drawers(std::integer_sequence<u32, I...>)
{
  return {textured_drawer_at<I>()...};
}

constexpr std::array<ShadedTriangleFunction, 150> s_textured_drawers =
    make_textured_drawers(std::make_integer_sequence<u32, 150>());

} // namespace

ShadedTriangleFunction textured_row_drawer_avx2(u32 flags)
{
  const u32 depth = std::min<u32>((flags >> RENDER_FLAGS_TEXTURE_MODE_SHIFT) & 3, 2);
  // Unmodulated texels are drawn as they are: shading and dithering do not matter.
  const u32 kind = (flags & RENDER_FLAGS_UNMODULATED)
                       ? 0
                       : (((flags & RENDER_FLAGS_SHADED) ? 3 : 1) + ((flags & RENDER_FLAGS_DITHER) ? 1 : 0));
  const u32 mask = (flags & RENDER_FLAGS_MASK_EVALUATE) ? 1 : 0;
  const u32 write = (flags & RENDER_FLAGS_BLEND) ? 2 + 2 * ((flags >> RENDER_FLAGS_BLEND_MODE_SHIFT) & 3) + mask : mask;
  return s_textured_drawers[50 * depth + 10 * kind + write];
}

} // namespace PsxGpuSetup

// The x and y gradients of u, v, r and g side by side in eight lanes (blue's two beside them in plain code), each
// |numerator| x reciprocal as a 64-bit product, as the scalar form computes them.
PSX_GPU_AVX2_TARGET void compute_all_gradients_avx2(PsxGpuContext* context, const PrimitiveVertex* a,
                                                    const PrimitiveVertex* b, const PrimitiveVertex* c)
{
  const GradientLanes scale_lanes = gradient_lanes(context);
  const GradientScale scale = {static_cast<u32>(_mm256_cvtsi256_si32(scale_lanes.reciprocal)),
                               static_cast<u32>(_mm_cvtsi128_si32(scale_lanes.shift)), context->orientation == 1};
  const s32 xba = static_cast<s16>(b->x - a->x), xcb = static_cast<s16>(c->x - b->x);
  const s32 yba = static_cast<s16>(b->y - a->y), ycb = static_cast<s16>(c->y - b->y);
  // u, v, r, g of each vertex (consecutive bytes of the record).
  const __m128i ta = attribute_bytes(a, &PrimitiveVertex::u);
  const __m256i g = attribute_gradients(scale_lanes, a, b, c, ta, attribute_bytes(b, &PrimitiveVertex::u),
                                        attribute_bytes(c, &PrimitiveVertex::u));
  const __m128i dx = _mm256_castsi256_si128(g);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(context->grad_dx), dx);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(context->grad_dy), _mm256_extracti128_si256(g, 1));

  // Blue.
  const s32 blue_ba = static_cast<s16>(b->b - a->b), blue_cb = static_cast<s16>(c->b - b->b);
  const u32 blue_dx = static_cast<u32>(scaled_gradient(scale, blue_ba * ycb - blue_cb * yba));
  context->blue_dy = scaled_gradient(scale, blue_cb * xba - blue_ba * xcb);

  // Lane steps 0, d, 2d, 3d of each x gradient; origins at column 0 of the left vertex's row.
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3);
  const __m256i dx8 = _mm256_castsi128_si256(dx);
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(context->lane_steps_u),
      _mm256_mullo_epi32(_mm256_permutevar8x32_epi32(dx8, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1)), lanes));
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(context->lane_steps_r),
      _mm256_mullo_epi32(_mm256_permutevar8x32_epi32(dx8, _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3)), lanes));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(context->lane_steps_b),
                   _mm_mullo_epi32(_mm_set1_epi32(static_cast<s32>(blue_dx)), _mm_setr_epi32(0, 1, 2, 3)));
  const __m128i ax = _mm_set1_epi32(a->x);
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(context->grad_origin),
      _mm_sub_epi32(_mm_add_epi32(_mm_slli_epi32(ta, 16), _mm_set1_epi32(static_cast<s32>(context->attr_bias))),
                    _mm_mullo_epi32(ax, dx)));
  context->blue_origin = static_cast<s32>((static_cast<u32>(a->b) << 16) + context->attr_bias -
                                          static_cast<u32>(static_cast<s32>(a->x)) * blue_dx);
}

namespace PsxGpuStages
{

using PsxGpuSetup::blend_pixels;

namespace
{

// Two blocks' 16 bytes at `offset` as one register: block a in the low half, b in the high half.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i load_pair(const void* a, const void* b)
{
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(a))),
                                 _mm_loadu_si128(static_cast<const __m128i*>(b)), 1);
}

// b's half is stored first: when b is a itself (an odd last block), a's store is the one that stays.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE void store_pair(void* a, void* b, __m256i v)
{
  _mm_storeu_si128(static_cast<__m128i*>(b), _mm256_extracti128_si256(v, 1));
  _mm_storeu_si128(static_cast<__m128i*>(a), _mm256_castsi256_si128(v));
}

// The pixels of two blocks into VRAM where `keep` is clear, a's block before b's: blocks may overlap, and b then
// keeps what a wrote.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE void write_pair(u16* a, u16* b, __m256i pixels, __m256i keep)
{
  const __m128i da = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(a),
                   _mm_blendv_epi8(_mm256_castsi256_si128(pixels), da, _mm256_castsi256_si128(keep)));
  const __m128i db = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(b),
                   _mm_blendv_epi8(_mm256_extracti128_si256(pixels, 1), db, _mm256_extracti128_si256(keep, 1)));
}

// 8 bytes of each block widened to 16-bit lanes.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i widen_pair(const u8* a, const u8* b)
{
  const __m128i bytes = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
  return _mm256_cvtepu8_epi16(bytes);
}

// Lanes whose bit of the block's edge bits is set.
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i edge_lanes(__m256i lane_bits, u32 a, u32 b)
{
  const __m256i bits = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi16(static_cast<s16>(a & 0xFF))),
                                               _mm_set1_epi16(static_cast<s16>(b & 0xFF)), 1);
  return _mm256_xor_si256(_mm256_cmpeq_epi16(_mm256_and_si256(bits, lane_bits), _mm256_setzero_si256()),
                          _mm256_set1_epi16(-1));
}

// (colour * texel channel + dither) >> 4, clamped to 0..255, >> 3: the two shifts taken as one, as the clamp
// commutes with them.
template<bool Dithered>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i modulate(__m256i texel_channel, __m256i colour, __m256i dither)
{
  const __m256i product = _mm256_mullo_epi16(texel_channel, colour);
  if constexpr (Dithered)
  {
    const __m256i m = _mm256_srai_epi16(_mm256_add_epi16(product, dither), 7);
    return _mm256_min_epi16(_mm256_max_epi16(m, _mm256_setzero_si256()), _mm256_set1_epi16(31));
  }
  else
  {
    return _mm256_min_epi16(_mm256_srli_epi16(product, 7), _mm256_set1_epi16(31));
  }
}

// A 16-colour palette as two byte tables, entry k's low byte at byte k of one and its high byte at byte k of the
// other, looked up eight indices (bytes 0-7, each 0-15) at a time.
struct PaletteTables
{
  __m128i low, high;

  PSX_GPU_AVX2_TARGET explicit PaletteTables(const u16* entries)
  {
    const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries)), split);
    const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(entries + 8)), split);
    low = _mm_unpacklo_epi64(a, b);
    high = _mm_unpackhi_epi64(a, b);
  }

  PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m128i lookup(__m128i indices) const
  {
    return _mm_unpacklo_epi8(_mm_shuffle_epi8(low, indices), _mm_shuffle_epi8(high, indices));
  }
};

} // namespace

template<bool Modulated, bool Shaded, bool Dithered, bool Direct>
PSX_GPU_AVX2_TARGET void shade_blocks_textured_avx2(PsxGpuContext* context)
{
  const __m256i lane_bits =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(context->lane_bits)));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i five_bits = _mm256_set1_epi16(31);
  const __m256i top_bit = _mm256_set1_epi16(static_cast<s16>(0x8000));
  const __m256i mask_set = _mm256_set1_epi16(static_cast<s16>(context->mask_set_bits));
  const u32 flat = context->triangle_colour;
  const __m256i flat_r = _mm256_set1_epi16(static_cast<s16>(flat & 0xFF));
  const __m256i flat_g = _mm256_set1_epi16(static_cast<s16>((flat >> 8) & 0xFF));
  const __m256i flat_b = _mm256_set1_epi16(static_cast<s16>((flat >> 16) & 0xFF));
  const u32 count = context->block_count;
  // Blocks in pairs; an odd last block is paired with itself and stored once.
  for (u32 i = 0; i < count; i += 2)
  {
    RenderBlock& a = context->blocks[i];
    RenderBlock& b = context->blocks[(i + 1 < count) ? i + 1 : i];
    const __m256i t = load_pair(a.texel_lanes, b.texel_lanes);
    const __m256i skip = _mm256_or_si256(_mm256_cmpeq_epi16(t, zero), edge_lanes(lane_bits, a.edge_bits, b.edge_bits));
    __m256i pixel = t;
    if constexpr (Modulated)
    {
      const __m256i r = Shaded ? widen_pair(a.red, b.red) : flat_r;
      const __m256i g = Shaded ? widen_pair(a.green, b.green) : flat_g;
      const __m256i bl = Shaded ? widen_pair(a.blue, b.blue) : flat_b;
      const __m256i d = Dithered ? load_pair(a.dither_lanes, b.dither_lanes) : zero;
      const __m256i r5 = modulate<Dithered>(_mm256_and_si256(t, five_bits), r, d);
      const __m256i g5 = modulate<Dithered>(_mm256_and_si256(_mm256_srli_epi16(t, 5), five_bits), g, d);
      const __m256i b5 = modulate<Dithered>(_mm256_and_si256(_mm256_srli_epi16(t, 10), five_bits), bl, d);
      pixel = _mm256_or_si256(_mm256_or_si256(r5, _mm256_slli_epi16(g5, 5)),
                              _mm256_or_si256(_mm256_slli_epi16(b5, 10), _mm256_and_si256(t, top_bit)));
    }
    if constexpr (Direct)
    {
      write_pair(a.target, b.target, _mm256_or_si256(pixel, mask_set), skip);
    }
    else
    {
      store_pair(a.texel_lanes, b.texel_lanes, skip);
      store_pair(a.pixel_lanes, b.pixel_lanes, pixel);
    }
  }
}

// The eight cache bytes of a block read one by one, then looked up in the palette by shuffles.
PSX_GPU_AVX2_TARGET void texture_blocks_4bpp_avx2(PsxGpuContext* context)
{
  update_texture_4bpp_cache(context);
  const u8* texels = context->texture_data;
  const PaletteTables palette(context->clut);
  for (u32 i = 0; i < context->block_count; i++)
  {
    RenderBlock& block = context->blocks[i];
    u64 indices = 0;
#pragma GCC unroll 8
    for (u32 k = 0; k < 8; k++)
      indices |= static_cast<u64>(texels[block.texel_lanes[k]]) << (8 * k);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block.texel_lanes),
                     palette.lookup(_mm_cvtsi64_si128(static_cast<s64>(indices))));
  }
}

PSX_GPU_AVX2_TARGET void texture_sprite_blocks_4bpp_avx2(PsxGpuContext* context)
{
  const PaletteTables palette(context->clut);
  const __m128i nibble = _mm_set1_epi8(15);
  for (u32 i = 0; i < context->block_count; i++)
  {
    RenderBlock& block = context->blocks[i];
    const __m128i indices = _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(block.red)), nibble);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block.texel_lanes), palette.lookup(indices));
  }
}

namespace
{

PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i select_lanes(__m256i mask, __m256i a, __m256i b)
{
  return _mm256_blendv_epi8(b, a, mask);
}

// The written value of each lane of two blocks (a low, b high) over their destinations d.
template<u32 Mode, bool Textured, bool MaskEvaluate>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE __m256i blend_pair(const RenderBlock& a, const RenderBlock& b, __m256i d,
                                                     __m256i mask_set)
{
  const __m256i s = load_pair(a.pixel_lanes, b.pixel_lanes);
  __m256i keep = _mm256_xor_si256(_mm256_cmpeq_epi16(load_pair(a.texel_lanes, b.texel_lanes), _mm256_setzero_si256()),
                                  _mm256_set1_epi16(-1));
  if constexpr (MaskEvaluate)
    keep = _mm256_or_si256(keep, _mm256_srai_epi16(d, 15));
  __m256i r = blend_pixels<Mode>(s, d);
  if constexpr (Textured)
    r = select_lanes(_mm256_srai_epi16(s, 15), _mm256_or_si256(r, _mm256_set1_epi16(static_cast<s16>(0x8000))), s);
  return select_lanes(keep, d, _mm256_or_si256(r, mask_set));
}

// One block, in both halves; the low half is stored.
template<u32 Mode, bool Textured, bool MaskEvaluate>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE void blend_one(RenderBlock& a, __m256i mask_set)
{
  const __m256i d = load_pair(a.target, a.target);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(a.target),
                   _mm256_castsi256_si128(blend_pair<Mode, Textured, MaskEvaluate>(a, a, d, mask_set)));
}

} // namespace

// Blocks in pairs whose targets lie apart; blocks that overlap their neighbour (a later block blends over what the
// earlier one wrote) and an odd last block one at a time.
template<u32 Mode, bool Textured, bool MaskEvaluate>
PSX_GPU_AVX2_TARGET void blend_blocks_avx2(PsxGpuContext* context)
{
  const __m256i mask_set = _mm256_set1_epi16(static_cast<s16>(context->mask_set_bits));
  const u32 count = context->block_count;
  u32 i = 0;
  for (; i + 1 < count; i += 2)
  {
    RenderBlock& a = context->blocks[i];
    RenderBlock& b = context->blocks[i + 1];
    const ptrdiff_t gap = b.target - a.target;
    if (gap > -8 && gap < 8)
    {
      blend_one<Mode, Textured, MaskEvaluate>(a, mask_set);
      blend_one<Mode, Textured, MaskEvaluate>(b, mask_set);
      continue;
    }
    const __m256i d = load_pair(a.target, b.target);
    const __m256i r = blend_pair<Mode, Textured, MaskEvaluate>(a, b, d, mask_set);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a.target), _mm256_castsi256_si128(r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b.target), _mm256_extracti128_si256(r, 1));
  }
  if (i < count)
    blend_one<Mode, Textured, MaskEvaluate>(context->blocks[i], mask_set);
}

namespace
{

// One sprite row part of 8 or 16 pixels from `x`, lanes from `draw_end` on left alone.
template<u32 Mode, bool Blend, bool MaskEvaluate, bool Wide>
PSX_GPU_AVX2_TARGET ALWAYS_INLINE void sprite_part(u16* target, __m256i source, __m256i mask_set, __m256i lanes,
                                                   s32 draw_end)
{
  const __m256i d = Wide ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(target))
                         : _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(target)));
  __m256i keep =
      _mm256_xor_si256(_mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<s16>(draw_end)), lanes), _mm256_set1_epi16(-1));
  if constexpr (MaskEvaluate)
    keep = _mm256_or_si256(keep, _mm256_srai_epi16(d, 15));
  __m256i r = source;
  if constexpr (Blend)
    r = blend_pixels<Mode>(source, d);
  r = _mm256_blendv_epi8(_mm256_or_si256(r, mask_set), d, keep);
  if constexpr (Wide)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), r);
  else
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm256_castsi256_si128(r));
}

template<u32 Mode, bool Blend, bool MaskEvaluate>
PSX_GPU_AVX2_TARGET void sprite_untextured_rows(PsxGpuContext* context, s32 x, s32 y, s32 width, s32 height, u16 pixel)
{
  const __m256i source = _mm256_set1_epi16(static_cast<s16>(pixel));
  const __m256i mask_set = _mm256_set1_epi16(static_cast<s16>(context->mask_set_bits));
  const __m256i lanes = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  u16* const vram = context->vram_target;
  for (s32 r = 0; r < height; r++)
  {
    u16* row = vram + (y + r) * static_cast<s32>(VRAM_WIDTH) + x;
    s32 i = 0;
#pragma GCC unroll 2
    for (; i + 16 <= width; i += 16)
    {
      if constexpr (MaskEvaluate)
      {
        sprite_part<Mode, Blend, MaskEvaluate, true>(row + i, source, mask_set, lanes, 16);
      }
      else
      {
        // All 16 lanes drawn.
        __m256i* const p = reinterpret_cast<__m256i*>(row + i);
        __m256i r = source;
        if constexpr (Blend)
          r = blend_pixels<Mode>(source, _mm256_loadu_si256(p));
        _mm256_storeu_si256(p, _mm256_or_si256(r, mask_set));
      }
    }
    // As the blocks would, nothing is read or written past the row's last group of 8.
    if (i + 8 < width)
      sprite_part<Mode, Blend, MaskEvaluate, true>(row + i, source, mask_set, lanes, width - i);
    else if (i < width)
      sprite_part<Mode, Blend, MaskEvaluate, false>(row + i, source, mask_set, lanes, width - i);
  }
}

} // namespace

// A flat untextured sprite blended or drawn under mask evaluation straight into VRAM, 16 pixels at a time: what its
// queued blocks would write, in their order (the caller has drawn what was queued).
PSX_GPU_AVX2_TARGET void draw_sprite_untextured_avx2(PsxGpuContext* context, s32 x, s32 y, s32 width, s32 height,
                                                     u16 pixel)
{
  const u32 f = context->render_flags;
  const bool mask = f & RENDER_FLAGS_MASK_EVALUATE;
  if (!(f & RENDER_FLAGS_BLEND))
  {
    if (mask)
      sprite_untextured_rows<BLEND_AVERAGE, false, true>(context, x, y, width, height, pixel);
    else
      sprite_untextured_rows<BLEND_AVERAGE, false, false>(context, x, y, width, height, pixel);
    return;
  }
  switch ((f >> RENDER_FLAGS_BLEND_MODE_SHIFT) & 3)
  {
  case BLEND_AVERAGE:
    return mask ? sprite_untextured_rows<BLEND_AVERAGE, true, true>(context, x, y, width, height, pixel)
                : sprite_untextured_rows<BLEND_AVERAGE, true, false>(context, x, y, width, height, pixel);
  case BLEND_ADD:
    return mask ? sprite_untextured_rows<BLEND_ADD, true, true>(context, x, y, width, height, pixel)
                : sprite_untextured_rows<BLEND_ADD, true, false>(context, x, y, width, height, pixel);
  case BLEND_SUBTRACT:
    return mask ? sprite_untextured_rows<BLEND_SUBTRACT, true, true>(context, x, y, width, height, pixel)
                : sprite_untextured_rows<BLEND_SUBTRACT, true, false>(context, x, y, width, height, pixel);
  default:
    return mask ? sprite_untextured_rows<BLEND_ADD_FOURTH, true, true>(context, x, y, width, height, pixel)
                : sprite_untextured_rows<BLEND_ADD_FOURTH, true, false>(context, x, y, width, height, pixel);
  }
}

#define QB_BLEND_FORMS(I) template void blend_blocks_avx2<(I & 3), (I & 4) != 0, (I & 8) != 0>(PsxGpuContext*);
QB_BLEND_FORMS(0)
QB_BLEND_FORMS(1)
QB_BLEND_FORMS(2)
QB_BLEND_FORMS(3)
QB_BLEND_FORMS(4)
QB_BLEND_FORMS(5)
QB_BLEND_FORMS(6)
QB_BLEND_FORMS(7)
QB_BLEND_FORMS(8)
QB_BLEND_FORMS(9)
QB_BLEND_FORMS(10)
QB_BLEND_FORMS(11)
QB_BLEND_FORMS(12)
QB_BLEND_FORMS(13)
QB_BLEND_FORMS(14)
QB_BLEND_FORMS(15)
#undef QB_BLEND_FORMS

#define QB_SHADE_FORMS(I)                                                                                              \
  template void shade_blocks_textured_avx2<(I & 1) != 0, (I & 2) != 0, (I & 4) != 0, (I & 8) != 0>(PsxGpuContext*);
QB_SHADE_FORMS(0)
QB_SHADE_FORMS(1)
QB_SHADE_FORMS(2)
QB_SHADE_FORMS(3)
QB_SHADE_FORMS(4)
QB_SHADE_FORMS(5)
QB_SHADE_FORMS(6)
QB_SHADE_FORMS(7)
QB_SHADE_FORMS(8)
QB_SHADE_FORMS(9)
QB_SHADE_FORMS(10)
QB_SHADE_FORMS(11)
QB_SHADE_FORMS(12)
QB_SHADE_FORMS(13)
QB_SHADE_FORMS(14)
QB_SHADE_FORMS(15)
#undef QB_SHADE_FORMS

} // namespace PsxGpuStages

#endif

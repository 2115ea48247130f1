/*
 * Rasterises triangles, lines and rectangles into the 16-bit words of g_vram, and runs fills,
 * uploads and copies on the same memory. A draw command's raw bits index a constexpr table of
 * template specialisations; the chosen member decodes the rest into a PrimState, and a second
 * table picks the loop for its texture mode, blend mode and mask test. Those loops clip to
 * drawing_area and end in ShadePixel, one pixel at a time, or in ShadeBlock, eight at a time; the
 * two have to agree pixel for pixel. Palette textures read g_gpu_clut, so UpdateCLUT has to run
 * before the draws that use a new palette. s_vector_spans, one switch for the whole process,
 * chooses between the two kinds of loop.
 */
#include "core/gpu/gpu_sw_backend.h"

#include "core/gpu/gpu.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace
{

// Record fields as raw bits: the drawing code tests them with the masks below.
ALWAYS_INLINE u8 ParamBits(GPUBackendCommandParameters params)
{
  return params.bits;
}
ALWAYS_INLINE u32 RenderCommandBits(const GPUBackendDrawCommand* cmd)
{
  return cmd->rc.bits;
}
ALWAYS_INLINE u32 DrawModeBits(const GPUBackendDrawCommand* cmd)
{
  return cmd->draw_mode.bits;
}

// Positions within the byte that ParamBits returns; they have to follow the bit layout of
// GPUBackendCommandParameters.
enum : u8
{
  PARAM_INTERLACED = 1u << 0,
  PARAM_ACTIVE_LINE_LSB = 1u << 1,
  PARAM_SET_MASK = 1u << 2,
  PARAM_CHECK_MASK = 1u << 3,
};

// Masks for two different words: the RC_ values apply to RenderCommandBits, the DRAW_MODE_ values
// to DrawModeBits.
enum : u32
{
  RC_RAW_TEXTURE = 1u << 24,
  RC_TRANSPARENCY = 1u << 25,
  RC_TEXTURE = 1u << 26,
  RC_QUAD = 1u << 27,
  RC_SHADING = 1u << 28,

  DRAW_MODE_DITHER = 1u << 9,
  DRAW_MODE_FLIP_X = 1u << 12,
  DRAW_MODE_FLIP_Y = 1u << 13,
};

ALWAYS_INLINE s32 SignExtend11(s32 v)
{
  // Bit 10 is moved up to the sign bit and copied down again by the arithmetic shift: 1023 stays
  // 1023, 1024 becomes -1024 and 2047 becomes -1. The left shift is done unsigned so that it
  // cannot overflow a signed value.
  return static_cast<s32>(static_cast<u32>(v) << 21) >> 21;
}

ALWAYS_INLINE s64 ToFixed32(s32 v)
{
  // Widening to 64 bits first keeps the sign, and shifting as unsigned avoids a left shift of a
  // negative number: -1 becomes 0xFFFFFFFF00000000, which is -1.0 in 32.32.
  return static_cast<s64>(static_cast<u64>(static_cast<s64>(v)) << 32);
}

// Dither offsets by (y & 3, x & 3); the reduction to 5 bits with clamping is one lookup. Row 2, column 3 has offset
// 0 and serves undithered pixels.
constexpr s32 DITHER_MATRIX[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

// The last index is a component before its reduction to 5 bits. It needs 512 entries, not 256,
// because a modulated component reaches (255 * 31) >> 4 = 494.
struct DitherLUT
{
  u8 v[4][4][512];
};

constexpr DitherLUT MakeDitherLUT()
{
  DitherLUT lut{};
  for (u32 row = 0; row < 4; row++)
  {
    for (u32 col = 0; col < 4; col++)
    {
      // The sum has to stay signed: value 0 with offset -4 gives -4 >> 3 = -1, which clamps to 0.
      // At the other end 255 + 3 = 258 gives 32, which clamps to 31.
      for (s32 value = 0; value < 512; value++)
        lut.v[row][col][value] = static_cast<u8>(std::clamp((value + DITHER_MATRIX[row][col]) >> 3, 0, 31));
    }
  }
  return lut;
}

alignas(64) constexpr DitherLUT s_dither_lut = MakeDitherLUT();

using DitherRow = const u8 (*)[512];

// What a pixel needs of its command, decoded once per primitive.
struct PrimState
{
  u16* vram;
  // The drawing area with all four bounds included, so a span may cover column right and its
  // exclusive end is right + 1.
  s32 left, top, right, bottom;
  u32 skip_parity; // rows of this parity are not drawn; 2 when rendering is not interlaced
  u32 set_mask;
  // Start of the texture page in VRAM: row 0 or 256, and a column from 0 to 960 in steps of 64,
  // counted in 16-bit words whatever the texture mode.
  u32 tpage_row;
  u32 tpage_col;
  // The texture window: a coordinate c is replaced by (c & and) | or before it addresses the page.
  u32 and_x, and_y, or_x, or_y;
  const u16* clut; // the palette the vector spans gather from: g_gpu_clut, or clut_copy for 8-bit pages
  // The room past the palette's last entry lets a 32-bit gather at that entry stay inside the
  // array. MakePrimState leaves the array unset, as only 8-bit pages drawn by vector spans need
  // it.
  alignas(32) u16 clut_copy[GPU_CLUT_SIZE + 16];
};

// Texture mode as the drawing code specialises it: 0 4-bit, 1 8-bit, 2 direct.
ALWAYS_INLINE u32 TextureModeOf(u32 draw_mode)
{
  // Value 3 is treated as direct colour. The cap also protects the function tables: a mode of 3
  // would add 3 * 8 = 24 to the index and move a scalar choice into the vector half.
  return std::min((draw_mode >> 7) & 3u, 2u);
}

ALWAYS_INLINE u32 BlendModeOf(u32 draw_mode)
{
  return (draw_mode >> 5) & 3u;
}

PrimState MakePrimState(const GSVector4i& area, const GPUBackendDrawCommand* cmd)
{
  const u8 params = ParamBits(cmd->params);
  const u32 draw_mode = DrawModeBits(cmd);
  PrimState ps;
  ps.vram = g_vram;
  ps.left = area.left;
  ps.top = area.top;
  ps.right = area.right;
  ps.bottom = area.bottom;
  // With the active-line bit set the odd rows are left alone, otherwise the even ones. Since y & 1
  // is 0 or 1, the value 2 matches no row, and a single comparison serves both interlaced and
  // plain drawing.
  ps.skip_parity = (params & PARAM_INTERLACED) ? ((params & PARAM_ACTIVE_LINE_LSB) ? 1u : 0u) : 2u;
  ps.set_mask = (params & PARAM_SET_MASK) ? 0x8000u : 0u;
  ps.tpage_row = ((draw_mode >> 4) & 1u) * 256u;
  ps.tpage_col = (draw_mode & 0xFu) * 64u;
  ps.and_x = cmd->window.and_x;
  ps.and_y = cmd->window.and_y;
  ps.or_x = cmd->window.or_x;
  ps.or_y = cmd->window.or_y;
  ps.clut = g_gpu_clut;
  return ps;
}

// The vector spans gather 32 bits per palette entry, so 8-bit pages read a copy with room past its last entry.
ALWAYS_INLINE void UsePaletteCopy(PrimState& ps)
{
  std::memcpy(ps.clut_copy, g_gpu_clut, sizeof(u16) * GPU_CLUT_SIZE);
  // A gather at the last entry also reads this word. FetchTexels masks it away, but it should hold
  // a defined value.
  ps.clut_copy[GPU_CLUT_SIZE] = 0;
  // From here ps points into itself, so a copy of it would still refer to the first object's
  // palette. The walkers and rectangle functions therefore take it by reference.
  ps.clut = ps.clut_copy;
}

// Packed blends over whole 15-bit words; f has bit 15 set. Carries are kept out of the neighbouring component.
template<u32 mode>
ALWAYS_INLINE u32 BlendPixel(u32 b, u32 f)
{
  if constexpr (mode == 0)
  {
    // Average (B + F) / 2. Subtracting the low bits that differ makes each component's sum even,
    // so the shift drops no half into the component below. With red 5 and 8: 0x8005 + 0x8008 - 1 =
    // 0x1000C, shifted to 0x8006, so red is 6 and bit 15 stays set.
    return ((b | 0x8000u) + f - ((f ^ b) & 0x0421u)) >> 1;
  }
  else if constexpr (mode == 1 || mode == 3)
  {
    if constexpr (mode == 3)
      f = ((f >> 2) & 0x1CE7u) | 0x8000u;
    // Saturating add. c collects the carries that left each component, at bits 5, 10 and 15; s - c
    // removes them and c - (c >> 5) turns each into a component of 31. With red 20 + 20: s =
    // 0x8028, c = 0x20, and 0x8008 | 0x1F = 0x801F. Mode 3 comes here with F reduced to a quarter.
    const u32 bm = b & 0x7FFFu;
    const u32 s = bm + f;
    const u32 c = (s - ((bm ^ f) & 0x8421u)) & 0x8420u;
    return (s - c) | (c - (c >> 5));
  }
  else
  {
    // B - F, held at 0. The constant puts a guard bit above each component, and a borrow uses it
    // up; c keeps the guards that survived, and c - (c >> 5) is a mask over just those components.
    // With red 5 - 8 the guard at bit 5 is gone, so the red bits are masked to 0, while 8 - 5
    // keeps its 3.
    const u32 bm = b | 0x8000u;
    const u32 fm = f & 0x7FFFu;
    const u32 s = bm - fm + 0x108420u;
    const u32 c = (s - ((fm ^ bm) & 0x8420u)) & 0x108420u;
    return (s - c) & (c - (c >> 5));
  }
}

template<u32 tex_mode>
ALWAYS_INLINE u32 FetchTexel(const PrimState& ps, u32 u, u32 v)
{
  // Callers pass u and v already cut to 8 bits; the window is applied after that cut.
  const u32 tu = (u & ps.and_x) | ps.or_x;
  const u32 tv = (v & ps.and_y) | ps.or_y;
  const u16* row = ps.vram + (ps.tpage_row + tv) * VRAM_WIDTH;
  if constexpr (tex_mode == 0)
  {
    // Four texels share a word, lowest bits first: tu = 6 reads the word at column offset 1 and
    // shifts by 8. The column needs no wrap here, since the last page starts at 960 and 255 >> 2
    // is 63, which ends at 1023. The wider pages below can pass the right edge and do wrap.
    const u32 word = row[ps.tpage_col + (tu >> 2)];
    return g_gpu_clut[(word >> ((tu & 3u) * 4u)) & 0xFu];
  }
  else if constexpr (tex_mode == 1)
  {
    const u32 word = row[(ps.tpage_col + (tu >> 1)) & (VRAM_WIDTH - 1)];
    // The low byte is the left texel: tu = 5 reads column offset 2 and takes its high byte.
    return g_gpu_clut[(word >> ((tu & 1u) * 8u)) & 0xFFu];
  }
  else
  {
    return row[(ps.tpage_col + tu) & (VRAM_WIDTH - 1)];
  }
}

// One pixel through texel fetch, modulation, dithering, blending and the mask test. dither is the 512-entry row of
// the dither table for the pixel's position.
template<bool texture, bool raw_texture, bool transparency, u32 tex_mode, u32 blend_mode, bool check_mask>
ALWAYS_INLINE void ShadePixel(const PrimState& ps, u16* dst, const u8* dither, u32 r, u32 g, u32 b, u32 u, u32 v)
{
  u32 texel = 0;
  u32 color;
  if constexpr (texture)
  {
    texel = FetchTexel<tex_mode>(ps, u, v);
    // The whole word is tested, so a texel of 0 leaves the pixel as it is while 0x8000, black with
    // bit 15 set, is drawn.
    if (texel == 0)
      return;

    if constexpr (raw_texture)
    {
      color = texel;
    }
    else
    {
      // A colour of 128 leaves the texel unchanged: 128 * 31 >> 4 = 248, and the table turns 248
      // into 31. Larger colours brighten until the table clamps. Bit 15 of the texel is carried
      // over because the blend decision and the stored word need it.
      color = static_cast<u32>(dither[(r * (texel & 0x1Fu)) >> 4]) |
              (static_cast<u32>(dither[(g * ((texel >> 5) & 0x1Fu)) >> 4]) << 5) |
              (static_cast<u32>(dither[(b * ((texel >> 10) & 0x1Fu)) >> 4]) << 10) | (texel & 0x8000u);
    }
  }
  else
  {
    color = static_cast<u32>(dither[r]) | (static_cast<u32>(dither[g]) << 5) | (static_cast<u32>(dither[b]) << 10);
  }

  const u32 bg = *dst;
  if constexpr (check_mask)
  {
    // A destination pixel with bit 15 set is protected. The test uses the word as it is now, so
    // pixels drawn earlier by the same primitive count as well.
    if (bg & 0x8000u)
      return;
  }

  if constexpr (transparency)
  {
    if constexpr (texture)
    {
      // For textures, bit 15 of the texel selects blending per pixel; the others are stored
      // opaque. BlendPixel needs bit 15 set in its second argument, and color has it here because
      // it was taken from the texel.
      if (texel & 0x8000u)
        color = BlendPixel<blend_mode>(bg, color) | 0x8000u;
    }
    else
    {
      // Bit 15 is set just to meet BlendPixel's precondition and cleared again, so that in the
      // stored word it comes from set_mask alone.
      color = BlendPixel<blend_mode>(bg, color | 0x8000u) & 0x7FFFu;
    }
  }

  *dst = static_cast<u16>(color | ps.set_mask);
}

// ---------------------------------------------------------------------------------------------------------------------
// Triangle spans

// Clips a span to the drawing area: its first drawn column x, that column as the interpolants count it, and the width;
// false when nothing is drawn.
ALWAYS_INLINE bool ClipSpan(const PrimState& ps, s32 y, s32 x_start, s32 x_bound, s32* x_out, s32* x_adj_out,
                            s32* w_out)
{
  if ((static_cast<u32>(y) & 1u) == ps.skip_parity)
    return false;

  // x is the column in VRAM terms, wrapped to 11 bits, while x_adj stays unwrapped so that the
  // interpolants continue along the edge. For a span from 2040 to 2060 with left = 0, x starts as
  // -8, eight pixels are cut, and the result is x = 0, x_adj = 2048, w = 12.
  s32 x = SignExtend11(x_start);
  s32 x_adj = x_start;
  s32 w = x_bound - x_start;
  if (x < ps.left)
  {
    const s32 d = ps.left - x;
    x_adj += d;
    x = ps.left;
    w -= d;
  }
  // right is itself drawable: with right = 9 and x = 7 at most 3 pixels remain.
  if (x + w > ps.right + 1)
    w = ps.right + 1 - x;
  *x_out = x;
  *x_adj_out = x_adj;
  *w_out = w;
  // Edges that meet or cross on this row give a width of 0 or less and draw nothing. The outputs
  // are written in that case too, so callers have to test the result before using them.
  return w > 0;
}

// Clips a span and moves the interpolants to its first drawn pixel; false when nothing is drawn.
template<bool shading, bool texture>
ALWAYS_INLINE bool StartSpan(const PrimState& ps, s32 y, s32 x_start, s32 x_bound, GPU_SW_Backend::i_group& ig,
                             const GPU_SW_Backend::i_deltas& id, s32* x_out, s32* w_out)
{
  s32 x_adj;
  if (!ClipSpan(ps, y, x_start, x_bound, x_out, &x_adj, w_out))
    return false;

  const u32 ux = static_cast<u32>(x_adj);
  const u32 uy = static_cast<u32>(y);
  if constexpr (texture)
  {
    // DrawTriangle stores the interpolants as their value at column 0, row 0, so the span's start
    // is reached by two multiplications instead of by stepping. Unsigned wrap at 2^32 is part of
    // the arithmetic, since the integer part sits in the top 8 bits.
    ig.u += ux * id.du_dx + uy * id.du_dy;
    ig.v += ux * id.dv_dx + uy * id.dv_dy;
  }
  if constexpr (shading)
  {
    ig.r += ux * id.dr_dx + uy * id.dr_dy;
    ig.g += ux * id.dg_dx + uy * id.dg_dy;
    ig.b += ux * id.db_dx + uy * id.db_dy;
  }
  return true;
}

// The w pixels of a started span from column x, one at a time.
template<bool shading, bool texture, bool raw_texture, bool transparency, bool dithering, u32 tex_mode, u32 blend_mode,
         bool check_mask>
ALWAYS_INLINE void SpanPixels(const PrimState& ps, s32 y, s32 x, s32 w, GPU_SW_Backend::i_group ig,
                              const GPU_SW_Backend::i_deltas& id)
{
  u16* dst = ps.vram + static_cast<u32>(y) * VRAM_WIDTH + static_cast<u32>(x);
  // Row 2 pairs with column 3 in the calls below, the table entry with offset 0.
  const DitherRow dither_row = dithering ? s_dither_lut.v[y & 3] : s_dither_lut.v[2];

  if constexpr (!shading && !texture)
  {
    // Flat colour: one word per column phase.
    const u32 r = ig.r >> 24, g = ig.g >> 24, b = ig.b >> 24;
    if constexpr (!transparency && !check_mask)
    {
      if constexpr (!dithering)
      {
        const u16 value = static_cast<u16>(s_dither_lut.v[2][3][r] | (s_dither_lut.v[2][3][g] << 5) |
                                           (s_dither_lut.v[2][3][b] << 10) | ps.set_mask);
        std::fill_n(dst, w, value);
        return;
      }
      else
      {
        // The dither pattern repeats every four columns, so four words cover the span. They are
        // stored from the span's start rather than from column 0: at x = 5, values[0] belongs to
        // column phase 1.
        u16 values[4];
        for (u32 i = 0; i < 4; i++)
        {
          const u8* d = dither_row[(static_cast<u32>(x) + i) & 3u];
          values[i] = static_cast<u16>(d[r] | (d[g] << 5) | (d[b] << 10) | ps.set_mask);
        }
        for (s32 i = 0; i < w; i++)
          dst[i] = values[i & 3];
        return;
      }
    }
    else
    {
      for (s32 i = 0; i < w; i++, x++)
      {
        ShadePixel<false, false, transparency, 0, blend_mode, check_mask>(
            ps, dst + i, dithering ? dither_row[x & 3] : s_dither_lut.v[2][3], r, g, b, 0, 0);
      }
      return;
    }
  }
  else
  {
    for (s32 i = 0; i < w; i++, x++)
    {
      // The interpolants are 8.24, so the shift by 24 yields the integer part, and texture
      // coordinates wrap from 255 to 0 by plain overflow.
      ShadePixel<texture, raw_texture, transparency, tex_mode, blend_mode, check_mask>(
          ps, dst + i, dithering ? dither_row[x & 3] : s_dither_lut.v[2][3], ig.r >> 24, ig.g >> 24, ig.b >> 24,
          ig.u >> 24, ig.v >> 24);
      if constexpr (texture)
      {
        ig.u += id.du_dx;
        ig.v += id.dv_dx;
      }
      if constexpr (shading)
      {
        ig.r += id.dr_dx;
        ig.g += id.dg_dx;
        ig.b += id.db_dx;
      }
    }
  }
}

template<bool shading, bool texture, bool raw_texture, bool transparency, bool dithering, u32 tex_mode, u32 blend_mode,
         bool check_mask>
void DrawSpan(const PrimState& ps, s32 y, s32 x_start, s32 x_bound, GPU_SW_Backend::i_group ig,
              const GPU_SW_Backend::i_deltas& id)
{
  s32 x, w;
  if (StartSpan<shading, texture>(ps, y, x_start, x_bound, ig, id, &x, &w))
    SpanPixels<shading, texture, raw_texture, transparency, dithering, tex_mode, blend_mode, check_mask>(ps, y, x, w,
                                                                                                         ig, id);
}

// ---------------------------------------------------------------------------------------------------------------------
// Vector spans: eight pixels per step with AVX2 where the host has it. The pixel loops above stay for other hosts and
// for spans whose texels may lie among the pixels they write, where each pixel must see the ones drawn before it.

#define VECTOR_FN __attribute__((target("avx2")))

bool DetectVectorSpans()
{
  // This runs during static initialisation, where the compiler's CPU feature data may not be
  // filled in yet; the init call has to come before the query.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

const bool s_host_has_avx2 = DetectVectorSpans();
// Has to stay false on a host without AVX2, as the vector entries would execute instructions it
// lacks. DrawTriangle and DrawRectangle read it twice per primitive, for the palette copy and for
// the table index, so it must not change while one is being drawn.
bool s_vector_spans = s_host_has_avx2;

// Dither offsets of a block's eight lanes, by row and by the column phase of the block's first pixel.
struct DitherLanes
{
  // Lane i holds the offset for column phase + i. For row 0 and phase 1 that is 0, -3, 1, -4,
  // repeated once. A step of eight columns keeps the phase, so one load serves a whole span.
  s16 v[4][4][8];
};

constexpr DitherLanes MakeDitherLanes()
{
  DitherLanes lanes{};
  for (u32 row = 0; row < 4; row++)
  {
    for (u32 phase = 0; phase < 4; phase++)
    {
      for (u32 i = 0; i < 8; i++)
        lanes.v[row][phase][i] = static_cast<s16>(DITHER_MATRIX[row][(phase + i) & 3]);
    }
  }
  return lanes;
}

// The aligned load in SpanVector needs this. Each set of eight lanes is 16 bytes long, so every
// set starts on a 16-byte boundary.
alignas(16) constexpr DitherLanes s_dither_lanes = MakeDitherLanes();

// Whether the texture page can hold any of the w pixels from (x, y): then texels may be pixels of the same block.
template<u32 tex_mode>
ALWAYS_INLINE bool PageMayHoldPixels(const PrimState& ps, s32 y, s32 x, s32 w)
{
  // One unsigned comparison covers both sides: a row above the page wraps to a huge number, and a
  // row 256 or more below its start fails directly.
  if (static_cast<u32>(y) - ps.tpage_row >= 256u)
    return false;
  const s32 start = static_cast<s32>(ps.tpage_col);
  // Page width in 16-bit words: 256 texels at four, two or one per word. The texture window is
  // ignored, which can just make the answer true too often and costs speed, not correctness.
  const s32 end = start + ((tex_mode == 0) ? 64 : (tex_mode == 1) ? 128 : 256);
  // The second half handles a page that passes the right edge of VRAM and continues at column 0. A
  // direct page at column 960 ends at 1216, so it also covers columns 0 to 191.
  return (x < end && x + w > start) || (end > static_cast<s32>(VRAM_WIDTH) && x < end - static_cast<s32>(VRAM_WIDTH));
}

VECTOR_FN ALWAYS_INLINE __m128i Pack16(__m256i v)
{
  // Packing the two 128-bit halves keeps the lanes in order, which a 256-bit pack would
  // interleave. The pack saturates, so lanes must already be between 0 and 0xFFFF; the gathers
  // above 16 bits are masked for that reason.
  return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// What the texel fetch of a primitive needs, in lanes.
struct VectorTexture
{
  __m256i and_x, or_x, and_y, or_y;
  __m256i row_base, col_base;
  __m256i clut_lo, clut_hi; // 4-bit pages: the 16 palette entries
  const int* vram;
  const int* clut;
};

VECTOR_FN ALWAYS_INLINE VectorTexture MakeVectorTexture(const PrimState& ps)
{
  VectorTexture vt;
  vt.and_x = _mm256_set1_epi32(static_cast<s32>(ps.and_x));
  vt.or_x = _mm256_set1_epi32(static_cast<s32>(ps.or_x));
  vt.and_y = _mm256_set1_epi32(static_cast<s32>(ps.and_y));
  vt.or_y = _mm256_set1_epi32(static_cast<s32>(ps.or_y));
  vt.row_base = _mm256_set1_epi32(static_cast<s32>(ps.tpage_row * VRAM_WIDTH));
  vt.col_base = _mm256_set1_epi32(static_cast<s32>(ps.tpage_col));
  // The 16 entries are widened to 32-bit lanes, so a 4-bit lookup becomes a permute within
  // registers and needs no second gather. They are loaded for every texture mode, but just the
  // 4-bit branch reads them.
  vt.clut_lo = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g_gpu_clut)));
  vt.clut_hi = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g_gpu_clut + 8)));
  vt.vram = reinterpret_cast<const int*>(ps.vram);
  vt.clut = reinterpret_cast<const int*>(ps.clut);
  return vt;
}

// Texels at texture coordinates u and v (their low 8 bits, in 32-bit lanes). Gathers read 32 bits at 16-bit
// positions; the two bytes past the last VRAM word lie in the storage after it, and the palette copy has room too.
template<u32 tex_mode>
VECTOR_FN ALWAYS_INLINE __m128i FetchTexels(const VectorTexture& vt, __m256i u, __m256i v)
{
  const __m256i tu = _mm256_or_si256(_mm256_and_si256(u, vt.and_x), vt.or_x);
  const __m256i tv = _mm256_or_si256(_mm256_and_si256(v, vt.and_y), vt.or_y);
  // The shift by 10 is a multiplication by VRAM_WIDTH and is tied to a width of 1024. Addresses
  // are counted in 16-bit words, which is why the gathers use a scale of 2.
  const __m256i row = _mm256_add_epi32(_mm256_slli_epi32(tv, 10), vt.row_base);
  if constexpr (tex_mode == 0)
  {
    const __m256i addr = _mm256_add_epi32(row, _mm256_add_epi32(_mm256_srli_epi32(tu, 2), vt.col_base));
    const __m256i word = _mm256_i32gather_epi32(vt.vram, addr, 2);
    const __m256i shift = _mm256_slli_epi32(_mm256_and_si256(tu, _mm256_set1_epi32(3)), 2);
    const __m256i index = _mm256_and_si256(_mm256_srlv_epi32(word, shift), _mm256_set1_epi32(0xF));
    // The permute looks at the low three bits of an index. For index 11 both lookups take lane 3,
    // and the comparison with 7 then picks the high half, which is entry 8 + 3.
    const __m256i lo = _mm256_permutevar8x32_epi32(vt.clut_lo, index);
    const __m256i hi = _mm256_permutevar8x32_epi32(vt.clut_hi, index);
    return Pack16(_mm256_blendv_epi8(lo, hi, _mm256_cmpgt_epi32(index, _mm256_set1_epi32(7))));
  }
  else if constexpr (tex_mode == 1)
  {
    const __m256i col =
        _mm256_and_si256(_mm256_add_epi32(_mm256_srli_epi32(tu, 1), vt.col_base), _mm256_set1_epi32(VRAM_WIDTH - 1));
    const __m256i word = _mm256_i32gather_epi32(vt.vram, _mm256_add_epi32(row, col), 2);
    const __m256i shift = _mm256_slli_epi32(_mm256_and_si256(tu, _mm256_set1_epi32(1)), 3);
    const __m256i index = _mm256_and_si256(_mm256_srlv_epi32(word, shift), _mm256_set1_epi32(0xFF));
    // vt.clut has to be the padded copy made by UsePaletteCopy, because index 255 reads 32 bits.
    // The upper half of each lane is the following entry and is masked off.
    return Pack16(_mm256_and_si256(_mm256_i32gather_epi32(vt.clut, index, 2), _mm256_set1_epi32(0xFFFF)));
  }
  else
  {
    const __m256i col = _mm256_and_si256(_mm256_add_epi32(tu, vt.col_base), _mm256_set1_epi32(VRAM_WIDTH - 1));
    return Pack16(
        _mm256_and_si256(_mm256_i32gather_epi32(vt.vram, _mm256_add_epi32(row, col), 2), _mm256_set1_epi32(0xFFFF)));
  }
}

// 5-bit components of values 0 to 511, dithered by the lanes' offsets or not.
template<bool dithering>
VECTOR_FN ALWAYS_INLINE __m128i To5Bits(__m128i value, __m128i dither)
{
  if constexpr (dithering)
  {
    // Does the work of s_dither_lut for eight lanes and has to give the same results. The shift
    // must be arithmetic: 2 - 4 = -2 gives -1, which the maximum lifts to 0, while 494 + 3 = 497
    // gives 62, which the minimum cuts to 31.
    const __m128i q = _mm_srai_epi16(_mm_add_epi16(value, dither), 3);
    return _mm_min_epi16(_mm_max_epi16(q, _mm_setzero_si128()), _mm_set1_epi16(31));
  }
  else
  {
    return _mm_min_epi16(_mm_srli_epi16(value, 3), _mm_set1_epi16(31));
  }
}

// One component field of the blend, kept apart from the others so no carry crosses.
template<u32 mode>
VECTOR_FN ALWAYS_INLINE __m128i BlendField(__m128i b, __m128i f, u16 field)
{
  const __m128i m = _mm_set1_epi16(static_cast<s16>(field));
  const __m128i bf = _mm_and_si128(b, m), ff = _mm_and_si128(f, m);
  // With the neighbours masked out, unsigned saturation stops this component at 0 by itself. The
  // sum below also fits in 16 bits, even for the top field, where 0x7C00 + 0x7C00 = 0xF800, and
  // the minimum then clamps it to the field's full value.
  if constexpr (mode == 2)
    return _mm_subs_epu16(bf, ff);
  else
    return _mm_min_epu16(_mm_add_epi16(bf, ff), m);
}

// The blend of eight words; bit 15 of the result is left to the caller.
template<u32 mode>
VECTOR_FN ALWAYS_INLINE __m128i BlendBlock(__m128i b, __m128i f)
{
  if constexpr (mode == 0)
  {
    // Per field (B + F) >> 1: the shared bits plus half the differing ones, whose low bit is dropped per field.
    return _mm_add_epi16(_mm_and_si128(b, f),
                         _mm_srli_epi16(_mm_and_si128(_mm_xor_si128(b, f), _mm_set1_epi16(0x7BDE)), 1));
  }
  else
  {
    if constexpr (mode == 3)
      f = _mm_and_si128(_mm_srli_epi16(f, 2), _mm_set1_epi16(0x1CE7));
    return _mm_or_si128(_mm_or_si128(BlendField<mode>(b, f, 0x001F), BlendField<mode>(b, f, 0x03E0)),
                        BlendField<mode>(b, f, 0x7C00));
  }
}

// Stores the first count (1 to 8) words of a block.
VECTOR_FN ALWAYS_INLINE void StoreBlock(u16* dst, __m128i out, u32 count)
{
  if (count == 8)
  {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
    return;
  }
  // The rest is stored in pieces of 4, 2 and 1 words so that nothing past count is written; a
  // count of 7 uses all three. After each piece the register is shifted so that the next word to
  // store is in lane 0.
  if (count & 4)
  {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), out);
    out = _mm_srli_si128(out, 8);
    dst += 4;
  }
  if (count & 2)
  {
    const u32 pair = static_cast<u32>(_mm_cvtsi128_si32(out));
    std::memcpy(dst, &pair, sizeof(pair));
    out = _mm_srli_si128(out, 4);
    dst += 2;
  }
  if (count & 1)
    *dst = static_cast<u16>(_mm_cvtsi128_si32(out));
}

// Eight pixels through texel fetch, modulation, dithering, blending and the mask test; only the first count are
// stored. u and v are texture coordinates in 32-bit lanes, r, g and b 8-bit colours in 16-bit lanes.
template<bool texture, bool raw_texture, bool transparency, bool dithering, u32 tex_mode, u32 blend_mode,
         bool check_mask>
VECTOR_FN ALWAYS_INLINE void ShadeBlock(const VectorTexture& vt, u16* dst, u32 count, __m256i u, __m256i v, __m128i r,
                                        __m128i g, __m128i b, __m128i dither, __m128i set_mask)
{
  __m128i texel = _mm_setzero_si128();
  __m128i color;
  __m128i skip = _mm_setzero_si128(); // lanes left as they are
  if constexpr (texture)
  {
    texel = FetchTexels<tex_mode>(vt, u, v);
    // Lanes become all ones where the texel is 0. They are still computed like the others and get
    // the old pixel back at the end.
    skip = _mm_cmpeq_epi16(texel, _mm_setzero_si128());
    if constexpr (raw_texture)
    {
      color = texel;
    }
    else
    {
      const __m128i m5 = _mm_set1_epi16(0x1F);
      const __m128i tr = _mm_and_si128(texel, m5);
      const __m128i tg = _mm_and_si128(_mm_srli_epi16(texel, 5), m5);
      const __m128i tb = _mm_and_si128(_mm_srli_epi16(texel, 10), m5);
      // The 16-bit product cannot overflow, as 255 * 31 = 7905. The shift by 4 gives the same 0 to
      // 494 range that indexes the table in ShadePixel.
      const __m128i cr = To5Bits<dithering>(_mm_srli_epi16(_mm_mullo_epi16(r, tr), 4), dither);
      const __m128i cg = To5Bits<dithering>(_mm_srli_epi16(_mm_mullo_epi16(g, tg), 4), dither);
      const __m128i cb = To5Bits<dithering>(_mm_srli_epi16(_mm_mullo_epi16(b, tb), 4), dither);
      color = _mm_or_si128(_mm_or_si128(cr, _mm_slli_epi16(cg, 5)),
                           _mm_or_si128(_mm_slli_epi16(cb, 10), _mm_and_si128(texel, _mm_set1_epi16(-0x8000))));
    }
  }
  else
  {
    color = _mm_or_si128(_mm_or_si128(To5Bits<dithering>(r, dither), _mm_slli_epi16(To5Bits<dithering>(g, dither), 5)),
                         _mm_slli_epi16(To5Bits<dithering>(b, dither), 10));
  }

  // Loads eight words whatever count is; for a short block those past the span take part in the
  // arithmetic but are not stored. An earlier block of the same span has been stored by now, and
  // its pixels lie to the left of these.
  const __m128i bg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
  if constexpr (check_mask)
    skip = _mm_or_si128(skip, _mm_srai_epi16(bg, 15));

  if constexpr (transparency)
  {
    const __m128i blended = BlendBlock<blend_mode>(bg, color);
    if constexpr (texture)
    {
      // The arithmetic shift spreads bit 15 of the texel over the lane, so semi-transparent texels
      // take the blend and the others keep their colour. Bit 15 is put back because BlendBlock
      // leaves it open.
      color = _mm_blendv_epi8(color, _mm_or_si128(blended, _mm_set1_epi16(-0x8000)), _mm_srai_epi16(texel, 15));
    }
    else
    {
      color = _mm_and_si128(blended, _mm_set1_epi16(0x7FFF));
    }
  }

  __m128i out = _mm_or_si128(color, set_mask);
  // Skipped lanes are written with the value just read, which leaves them unchanged. Without
  // texture or mask test no lane can be skipped and the step is left out.
  if constexpr (texture || check_mask)
    out = _mm_blendv_epi8(out, bg, skip);
  StoreBlock(dst, out, count);
}

// One of the two parts of a triangle walk: edges in 32.32, rows from yi toward bound.
struct TrianglePart
{
  // left and right are the edge positions at row yi. A downward part draws rows yi to bound - 1;
  // an upward part steps back first and draws yi - 1 down to bound. Two parts that start from the
  // same row in opposite directions therefore do not draw it twice.
  s64 left, right, left_step, right_step;
  s32 yi, bound;
  bool upward;
};

using TriangleWalker = void (*)(const PrimState&, const TrianglePart*, const GPU_SW_Backend::i_group&,
                                const GPU_SW_Backend::i_deltas&);

// Walks both parts of a triangle, a span per row inside the drawing area.
template<bool shading, bool texture, bool raw_texture, bool transparency, bool dithering, u32 tex_mode, u32 blend_mode,
         bool check_mask>
void WalkTriangle(const PrimState& ps, const TrianglePart* parts, const GPU_SW_Backend::i_group& ig,
                  const GPU_SW_Backend::i_deltas& id)
{
  for (u32 p = 0; p < 2; p++)
  {
    const TrianglePart& tp = parts[p];
    s64 left = tp.left, right = tp.right;
    s32 yi = tp.yi;
    if (!tp.upward)
    {
      for (; yi < tp.bound; yi++, left += tp.left_step, right += tp.right_step)
      {
        const s32 y = SignExtend11(yi);
        // Rows move one way, so once past the area on the far side the part is finished. Rows
        // before the area are stepped through, since the edges have to advance for them as well.
        if (y > ps.bottom)
          break;
        if (y >= ps.top)
        {
          // The row is wrapped into VRAM after the area test on the 11-bit signed value. The upper
          // halves of the edges are the first column and the column after the last.
          DrawSpan<shading, texture, raw_texture, transparency, dithering, tex_mode, blend_mode, check_mask>(
              ps, yi & 511, static_cast<s32>(left >> 32), static_cast<s32>(right >> 32), ig, id);
        }
      }
    }
    else
    {
      while (yi > tp.bound)
      {
        // Stepping comes before drawing here, because the edges stored in the part belong to row
        // yi, which is not itself drawn.
        yi--;
        left -= tp.left_step;
        right -= tp.right_step;
        const s32 y = SignExtend11(yi);
        if (y < ps.top)
          break;
        if (y <= ps.bottom)
        {
          DrawSpan<shading, texture, raw_texture, transparency, dithering, tex_mode, blend_mode, check_mask>(
              ps, yi & 511, static_cast<s32>(left >> 32), static_cast<s32>(right >> 32), ig, id);
        }
      }
    }
  }
}

// What the vector spans of one triangle share: the interpolants u, v, r, g, b in lanes 0-4 at column and row 0, their
// steps along x and y, and per component the eight lanes' offsets from a block's first pixel and the step to the next
// block.
struct VectorTriangle
{
  VectorTexture vt;
  __m256i origin, dx, dy;
  __m256i ramp[5];
  __m256i step[5];
  __m128i flat_r, flat_g, flat_b;
  __m128i set_mask;
};

VECTOR_FN ALWAYS_INLINE __m256i BroadcastLane(__m256i v, s32 lane)
{
  return _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(lane));
}

template<bool shading, bool texture, bool raw_texture, bool transparency, bool dithering, u32 tex_mode, u32 blend_mode,
         bool check_mask>
VECTOR_FN ALWAYS_INLINE void SpanVector(const PrimState& ps, const VectorTriangle& vtri, s32 y, s32 x_start,
                                        s32 x_bound, const GPU_SW_Backend::i_group& ig,
                                        const GPU_SW_Backend::i_deltas& id)
{
  // As in StartSpan, x addresses the pixels and x_adj feeds the interpolants; mixing them up shows
  // when a span starts beyond the 11-bit range.
  s32 x, x_adj, w;
  if (!ClipSpan(ps, y, x_start, x_bound, &x, &x_adj, &w))
    return;
  if constexpr (texture)
  {
    if (PageMayHoldPixels<tex_mode>(ps, y, x, w))
    {
      // DrawSpan clips for itself, so it gets the span as it came in. Passing the clipped x would
      // lose the unwrapped column that the interpolants need.
      DrawSpan<shading, texture, raw_texture, transparency, dithering, tex_mode, blend_mode, check_mask>(
          ps, y, x_start, x_bound, ig, id);
      return;
    }
  }

  // The interpolants at the first pixel, as ig + x * d/dx + y * d/dy modulo 2^32.
  const __m256i at =
      _mm256_add_epi32(vtri.origin, _mm256_add_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(x_adj), vtri.dx),
                                                     _mm256_mullo_epi32(_mm256_set1_epi32(y), vtri.dy)));
  __m256i u = _mm256_setzero_si256(), v = u, r = u, g = u, b = u;
  if constexpr (texture)
  {
    u = _mm256_add_epi32(BroadcastLane(at, 0), vtri.ramp[0]);
    v = _mm256_add_epi32(BroadcastLane(at, 1), vtri.ramp[1]);
  }
  if constexpr (shading)
  {
    r = _mm256_add_epi32(BroadcastLane(at, 2), vtri.ramp[2]);
    g = _mm256_add_epi32(BroadcastLane(at, 3), vtri.ramp[3]);
    b = _mm256_add_epi32(BroadcastLane(at, 4), vtri.ramp[4]);
  }
  __m128i r16 = vtri.flat_r, g16 = vtri.flat_g, b16 = vtri.flat_b;
  // One load is enough for the span, because blocks advance by eight columns and the pattern
  // repeats every four.
  const __m128i dither = dithering ? _mm_load_si128(reinterpret_cast<const __m128i*>(s_dither_lanes.v[y & 3][x & 3]))
                                   : _mm_setzero_si128();

  u16* dst = ps.vram + static_cast<u32>(y) * VRAM_WIDTH + static_cast<u32>(x);
  for (;;)
  {
    if constexpr (shading)
    {
      r16 = Pack16(_mm256_srli_epi32(r, 24));
      g16 = Pack16(_mm256_srli_epi32(g, 24));
      b16 = Pack16(_mm256_srli_epi32(b, 24));
    }
    // The last block may be partial: a width of 19 is drawn as 8, 8 and 3. ClipSpan has made w at
    // least 1, so count lies between 1 and 8 on each pass.
    const u32 count = (w >= 8) ? 8u : static_cast<u32>(w);
    ShadeBlock<texture, raw_texture, transparency, dithering, tex_mode, blend_mode, check_mask>(
        vtri.vt, dst, count, _mm256_srli_epi32(u, 24), _mm256_srli_epi32(v, 24), r16, g16, b16, dither, vtri.set_mask);
    w -= 8;
    if (w <= 0)
      break;
    dst += 8;
    if constexpr (texture)
    {
      u = _mm256_add_epi32(u, vtri.step[0]);
      v = _mm256_add_epi32(v, vtri.step[1]);
    }
    if constexpr (shading)
    {
      r = _mm256_add_epi32(r, vtri.step[2]);
      g = _mm256_add_epi32(g, vtri.step[3]);
      b = _mm256_add_epi32(b, vtri.step[4]);
    }
  }
}

// The walk of WalkTriangle with the spans drawn eight pixels per step.
template<bool shading, bool texture, bool raw_texture, bool transparency, bool dithering, u32 tex_mode, u32 blend_mode,
         bool check_mask>
VECTOR_FN void WalkTriangleVector(const PrimState& ps, const TrianglePart* parts, const GPU_SW_Backend::i_group& ig,
                                  const GPU_SW_Backend::i_deltas& id)
{
  VectorTriangle vtri;
  if constexpr (texture)
    vtri.vt = MakeVectorTexture(ps);
  vtri.origin = _mm256_setr_epi32(static_cast<s32>(ig.u), static_cast<s32>(ig.v), static_cast<s32>(ig.r),
                                  static_cast<s32>(ig.g), static_cast<s32>(ig.b), 0, 0, 0);
  vtri.dx = _mm256_setr_epi32(static_cast<s32>(id.du_dx), static_cast<s32>(id.dv_dx), static_cast<s32>(id.dr_dx),
                              static_cast<s32>(id.dg_dx), static_cast<s32>(id.db_dx), 0, 0, 0);
  vtri.dy = _mm256_setr_epi32(static_cast<s32>(id.du_dy), static_cast<s32>(id.dv_dy), static_cast<s32>(id.dr_dy),
                              static_cast<s32>(id.dg_dy), static_cast<s32>(id.db_dy), 0, 0, 0);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (s32 k = 0; k < 5; k++)
  {
    const __m256i d = BroadcastLane(vtri.dx, k);
    // The ramp holds 0 to 7 times the step along x, so adding it to a block's first value yields
    // its eight lanes, and d << 3 then moves all lanes on by eight columns. The lane numbers 0 to
    // 4 have to match the order in which origin, dx and dy are filled: u, v, r, g, b.
    vtri.ramp[k] = _mm256_mullo_epi32(d, lane);
    vtri.step[k] = _mm256_slli_epi32(d, 3);
  }
  vtri.flat_r = _mm_set1_epi16(static_cast<s16>(ig.r >> 24));
  vtri.flat_g = _mm_set1_epi16(static_cast<s16>(ig.g >> 24));
  vtri.flat_b = _mm_set1_epi16(static_cast<s16>(ig.b >> 24));
  vtri.set_mask = _mm_set1_epi16(static_cast<s16>(ps.set_mask));

  // Repeats the stepping and row tests of WalkTriangle. The two have to change together, or the
  // covered pixels would depend on the host's instruction set.
  for (u32 p = 0; p < 2; p++)
  {
    const TrianglePart& tp = parts[p];
    s64 left = tp.left, right = tp.right;
    s32 yi = tp.yi;
    if (!tp.upward)
    {
      for (; yi < tp.bound; yi++, left += tp.left_step, right += tp.right_step)
      {
        const s32 y = SignExtend11(yi);
        if (y > ps.bottom)
          break;
        if (y >= ps.top)
        {
          SpanVector<shading, texture, raw_texture, transparency, dithering, tex_mode, blend_mode, check_mask>(
              ps, vtri, yi & 511, static_cast<s32>(left >> 32), static_cast<s32>(right >> 32), ig, id);
        }
      }
    }
    else
    {
      while (yi > tp.bound)
      {
        yi--;
        left -= tp.left_step;
        right -= tp.right_step;
        const s32 y = SignExtend11(yi);
        if (y < ps.top)
          break;
        if (y <= ps.bottom)
        {
          SpanVector<shading, texture, raw_texture, transparency, dithering, tex_mode, blend_mode, check_mask>(
              ps, vtri, yi & 511, static_cast<s32>(left >> 32), static_cast<s32>(right >> 32), ig, id);
        }
      }
    }
  }
}

// The walker for one triangle routine, specialised further by texture mode, blend mode and check-mask, chosen once per
// triangle. Raw-textured spans ignore colour, so they do not interpolate it. Entries 24 to 47 draw vector spans; flat
// opaque spans are block fills either way.
template<bool shading, bool texture, bool raw_texture, bool transparency, bool dithering, u32 tex_mode, u32 blend_mode,
         bool check_mask, bool vector>
constexpr TriangleWalker WalkerFor()
{
  // std::fill_n and the four-word pattern in SpanPixels do the whole job for these spans, so the
  // vector half of the table points at the scalar walker.
  constexpr bool fill = !shading && !texture && !transparency && !check_mask;
  if constexpr (vector && !fill)
    return &WalkTriangleVector<shading, texture, raw_texture, transparency, dithering, tex_mode, blend_mode,
                               check_mask>;
  else
    return &WalkTriangle<shading, texture, raw_texture, transparency, dithering, tex_mode, blend_mode, check_mask>;
}

template<bool shading, bool texture, bool raw_texture, bool transparency, bool dithering, std::size_t... I>
constexpr std::array<TriangleWalker, sizeof...(I)> MakeWalkerTable(std::index_sequence<I...>)
{
  // Takes the index apart in the reverse of SelectWalker: I = 45 is 24 + 2 * 8 + 2 * 2 + 1, so
  // vector, texture mode 2, blend mode 2, with mask test. Where texture or transparency is off the
  // mode is forced to 0, so those entries share one instantiation and any index still finds a
  // valid function.
  return {{WalkerFor < shading && !raw_texture, texture, raw_texture, transparency, dithering,
           texture ? ((I % 24) / 8) : 0, transparency ? ((I / 2) % 4) : 0, (I % 2) == 1, (I >= 24) > ()...}};
}

template<bool shading, bool texture, bool raw_texture, bool transparency, bool dithering>
ALWAYS_INLINE TriangleWalker SelectWalker(u32 tex_mode, u32 blend_mode, bool check_mask)
{
  static constexpr std::array<TriangleWalker, 48> table =
      MakeWalkerTable<shading, texture, raw_texture, transparency, dithering>(std::make_index_sequence<48>());
  // tex_mode must be 0 to 2, as TextureModeOf ensures, and blend_mode 0 to 3; larger values would
  // reach a neighbouring group of entries.
  return table[(s_vector_spans ? 24 : 0) + tex_mode * 8 + blend_mode * 2 + (check_mask ? 1 : 0)];
}

// Edge step for dx columns over dy rows in 32.32, rounded away from zero.
ALWAYS_INLINE s64 EdgeStep(s32 dx, s32 dy)
{
  // Integer division truncates toward zero, so dy - 1 is added in the direction of the sign first.
  // One column over three rows gives 1431655766 instead of 1431655765, and minus one column gives
  // the negative of that. dy has to be positive; callers skip flat edges.
  s64 n = ToFixed32(dx);
  if (dx < 0)
    n -= dy - 1;
  if (n > 0)
    n += dy - 1;
  return n / dy;
}

ALWAYS_INLINE s64 EdgeStart(s32 x)
{
  // Adds just under one column, so taking the upper half rounds an edge up: 10 stays 10, while
  // 10.5 becomes 11. As the same rule gives a span's start and its exclusive end, spans on the two
  // sides of a common edge position meet without sharing a column. Fractions under 2048 / 2^32
  // still round down, which absorbs the error that EdgeStep's rounding adds per row.
  return ToFixed32(x) + 0xFFFFF800ll;
}

// ---------------------------------------------------------------------------------------------------------------------
// Lines

ALWAYS_INLINE s64 LineDivide(s32 d, s32 k)
{
  // The same rounding away from zero as EdgeStep; k is the number of steps along the longer axis
  // and must be above 0.
  s64 n = ToFixed32(d);
  if (d < 0)
    n -= k - 1;
  if (n > 0)
    n += k - 1;
  return n / k;
}

template<bool shading, bool transparency, bool dithering, u32 blend_mode, bool check_mask>
void DrawLineSegment(const PrimState& ps, const GPU_SW_Backend::LineVertex* p0, const GPU_SW_Backend::LineVertex* p1)
{
  const s32 adx = std::abs(p1->x - p0->x);
  const s32 ady = std::abs(p1->y - p0->y);
  // A segment that is too long is dropped as a whole, not clipped.
  if (adx > 1023 || ady > 511)
    return;

  const s32 k = std::max(adx, ady);
  const GPU_SW_Backend::LineVertex* start = p0;
  const GPU_SW_Backend::LineVertex* end = p1;
  // Segments are walked from left to right, and with equal x from p1 to p0. step_x is therefore
  // never negative, which is why just step_y needs two start offsets below. A single point is not
  // swapped and takes the colour of p0.
  if (k != 0 && p0->x >= p1->x)
    std::swap(start, end);

  s64 step_x = 0, step_y = 0;
  // With k = 0 both ends coincide: the steps stay 0, the division is avoided and the loop below
  // draws one pixel.
  if (k > 0)
  {
    step_x = LineDivide(end->x - start->x, k);
    step_y = LineDivide(end->y - start->y, k);
  }

  s64 pos_x = ToFixed32(start->x) + 0x7FFFFC00ll;
  // Both offsets are about half a pixel, and the slightly smaller one makes exact halves round
  // down. From (0,0) to (2,1) the middle row is 0.5 + 0.5 = 1; from (0,1) to (2,0) it is just
  // under 1 and becomes 0. In both cases the tie goes to the row of the end point.
  s64 pos_y = ToFixed32(start->y) + ((step_y >= 0) ? 0x80000000ll : 0x7FFFFC00ll);

  const u32 sc = start->color;
  // Colour is kept with 12 fraction bits, and 0x800 adds half a unit so that the later shift
  // rounds to nearest.
  u32 r = ((sc & 0xFFu) << 12) + 0x800u;
  u32 g = (((sc >> 8) & 0xFFu) << 12) + 0x800u;
  u32 b = (((sc >> 16) & 0xFFu) << 12) + 0x800u;
  u32 dr = 0, dg = 0, db = 0;
  if constexpr (shading)
  {
    if (k > 0)
    {
      const u32 ec = end->color;
      // The difference wraps as unsigned and is read back as signed, so a falling component gets a
      // negative step: from 10 to 0 over 4 steps it is -40960 / 4 = -10240, or -2.5 per pixel.
      dr = static_cast<u32>(static_cast<s32>((((ec & 0xFFu) - (sc & 0xFFu)) << 12)) / k);
      dg = static_cast<u32>(static_cast<s32>(((((ec >> 8) & 0xFFu) - ((sc >> 8) & 0xFFu)) << 12)) / k);
      db = static_cast<u32>(static_cast<s32>(((((ec >> 16) & 0xFFu) - ((sc >> 16) & 0xFFu)) << 12)) / k);
    }
  }

  for (s32 i = 0; i <= k; i++)
  {
    // Positions wrap to 11 bits before the area test, so column -1 is tested as 2047. Each pixel
    // is tested by itself; position and colour advance for rejected ones too, which keeps the rest
    // of the line in place.
    const s32 px = static_cast<s32>((pos_x >> 32) & 2047);
    const s32 py = static_cast<s32>((pos_y >> 32) & 2047);
    if ((static_cast<u32>(py) & 1u) != ps.skip_parity && px >= ps.left && px <= ps.right && py >= ps.top &&
        py <= ps.bottom)
    {
      const u8* dither = dithering ? s_dither_lut.v[py & 3][px & 3] : s_dither_lut.v[2][3];
      ShadePixel<false, false, transparency, 0, blend_mode, check_mask>(
          ps, ps.vram + (static_cast<u32>(py) & (VRAM_HEIGHT - 1)) * VRAM_WIDTH + static_cast<u32>(px), dither,
          (r >> 12) & 0xFFu, (g >> 12) & 0xFFu, (b >> 12) & 0xFFu, 0, 0);
    }

    pos_x += step_x;
    pos_y += step_y;
    if constexpr (shading)
    {
      r += dr;
      g += dg;
      b += db;
    }
  }
}

using LineSegmentFunction = void (*)(const PrimState&, const GPU_SW_Backend::LineVertex*,
                                     const GPU_SW_Backend::LineVertex*);

template<bool shading, bool transparency, bool dithering, std::size_t... I>
constexpr std::array<LineSegmentFunction, sizeof...(I)> MakeLineTable(std::index_sequence<I...>)
{
  // Index: blend mode * 2 + mask test. Opaque lines use blend mode 0 in all four pairs, so any
  // blend bits in the command still lead to a valid entry.
  return {{&DrawLineSegment < shading, transparency, dithering, transparency ? (I / 2) : 0, (I % 2) == 1 > ...}};
}

// ---------------------------------------------------------------------------------------------------------------------
// Rectangles

// A rectangle clipped to the drawing area; the texture coordinate advances over the skipped rows and columns.
struct RectangleArea
{
  // y1 is included, and count is the number of columns from x0. u_start and v may lie outside 0 to
  // 255 after clipping and are reduced where texels are fetched.
  s32 x0, y0, y1, count;
  u32 u_start, v;
  s32 du, dv;
  u32 r, g, b;
};

ALWAYS_INLINE bool ClipRectangle(const PrimState& ps, const GPUBackendDrawRectangleCommand* cmd, RectangleArea* ra)
{
  const u32 draw_mode = DrawModeBits(cmd);
  ra->du = (draw_mode & DRAW_MODE_FLIP_X) ? -1 : 1;
  ra->dv = (draw_mode & DRAW_MODE_FLIP_Y) ? -1 : 1;
  const s32 width = cmd->width;
  const s32 height = cmd->height;
  // The inclusive ends below are computed as position + size - 1, so an empty rectangle is sorted
  // out first.
  if (width == 0 || height == 0)
    return false;

  ra->x0 = std::max(cmd->x, ps.left);
  const s32 x1 = std::min(cmd->x + width - 1, ps.right);
  ra->y0 = std::max(cmd->y, ps.top);
  ra->y1 = std::min(cmd->y + height - 1, ps.bottom);
  if (ra->x0 > x1 || ra->y0 > ra->y1)
    return false;

  // The console starts an x-flipped row one texel to the right of u: u + 1, u, u - 1, ...
  const s32 u_first = static_cast<s32>(cmd->texcoord & 0xFFu) + ((ra->du < 0) ? 1 : 0);
  // Clipped columns still use up texels. With x = -4, left = 0 and u = 16, drawing starts at u =
  // 20; flipped, it starts at 17 - 4 = 13. v follows the same rule by rows, without the extra
  // texel.
  ra->u_start = static_cast<u32>(u_first + (ra->x0 - cmd->x) * ra->du);
  ra->v = static_cast<u32>(static_cast<s32>(cmd->texcoord >> 8) + (ra->y0 - cmd->y) * ra->dv);
  ra->r = cmd->color & 0xFFu;
  ra->g = (cmd->color >> 8) & 0xFFu;
  ra->b = (cmd->color >> 16) & 0xFFu;
  ra->count = x1 - ra->x0 + 1;
  return true;
}

template<bool texture, bool raw_texture, bool transparency, u32 tex_mode, u32 blend_mode, bool check_mask>
ALWAYS_INLINE void RectangleRowPixels(const PrimState& ps, const RectangleArea& ra, u16* dst, u32 v)
{
  // Rectangles take the undithered table entry for all pixels, whatever the dither bit in the draw
  // mode says.
  const u8* dither = s_dither_lut.v[2][3];
  if constexpr (!texture && !transparency && !check_mask)
  {
    std::fill_n(dst, ra.count,
                static_cast<u16>(dither[ra.r] | (dither[ra.g] << 5) | (dither[ra.b] << 10) | ps.set_mask));
  }
  else
  {
    u32 u = ra.u_start;
    for (s32 i = 0; i < ra.count; i++, u += static_cast<u32>(ra.du))
    {
      ShadePixel<texture, raw_texture, transparency, tex_mode, blend_mode, check_mask>(ps, dst + i, dither, ra.r, ra.g,
                                                                                       ra.b, u & 0xFFu, v & 0xFFu);
    }
  }
}

template<bool texture, bool raw_texture, bool transparency, u32 tex_mode, u32 blend_mode, bool check_mask>
void DrawRectangleImpl(const PrimState& ps, const GPUBackendDrawRectangleCommand* cmd)
{
  RectangleArea ra;
  if (!ClipRectangle(ps, cmd, &ra))
    return;

  u32 v = ra.v;
  // v advances in the loop header, so rows skipped for interlacing still move the texture on.
  for (s32 y = ra.y0; y <= ra.y1; y++, v += static_cast<u32>(ra.dv))
  {
    if ((static_cast<u32>(y) & 1u) == ps.skip_parity)
      continue;
    u16* dst = ps.vram + (static_cast<u32>(y) & (VRAM_HEIGHT - 1)) * VRAM_WIDTH + static_cast<u32>(ra.x0);
    RectangleRowPixels<texture, raw_texture, transparency, tex_mode, blend_mode, check_mask>(ps, ra, dst, v);
  }
}

// Rows eight pixels per step; rows that may read their own pixels as texels go pixel by pixel.
template<bool texture, bool raw_texture, bool transparency, u32 tex_mode, u32 blend_mode, bool check_mask>
VECTOR_FN void DrawRectangleVector(const PrimState& ps, const GPUBackendDrawRectangleCommand* cmd)
{
  RectangleArea ra;
  if (!ClipRectangle(ps, cmd, &ra))
    return;

  // Stays unset for untextured rectangles; ShadeBlock reads it in its texture branch alone.
  VectorTexture vt;
  if constexpr (texture)
    vt = MakeVectorTexture(ps);
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  // Eight successive coordinates from the row's first one, counting down when the row is flipped.
  // Every row starts from this same vector.
  const __m256i u_first = _mm256_add_epi32(_mm256_set1_epi32(static_cast<s32>(ra.u_start)),
                                           (ra.du < 0) ? _mm256_sub_epi32(_mm256_setzero_si256(), lane) : lane);
  const __m256i u_step = _mm256_set1_epi32(ra.du * 8);
  const __m128i r16 = _mm_set1_epi16(static_cast<s16>(ra.r));
  const __m128i g16 = _mm_set1_epi16(static_cast<s16>(ra.g));
  const __m128i b16 = _mm_set1_epi16(static_cast<s16>(ra.b));
  const __m128i set_mask = _mm_set1_epi16(static_cast<s16>(ps.set_mask));

  u32 v = ra.v;
  for (s32 y = ra.y0; y <= ra.y1; y++, v += static_cast<u32>(ra.dv))
  {
    if ((static_cast<u32>(y) & 1u) == ps.skip_parity)
      continue;
    const u32 row = static_cast<u32>(y) & (VRAM_HEIGHT - 1);
    u16* dst = ps.vram + row * VRAM_WIDTH + static_cast<u32>(ra.x0);
    // The test uses the wrapped row, the one that is written. It runs for each row, so a rectangle
    // that partly covers its own texture page still draws the other rows in blocks.
    if (texture && PageMayHoldPixels<tex_mode>(ps, static_cast<s32>(row), ra.x0, ra.count))
    {
      RectangleRowPixels<texture, raw_texture, transparency, tex_mode, blend_mode, check_mask>(ps, ra, dst, v);
      continue;
    }

    // v is cut to 8 bits here, but u is not: the and with and_x in FetchTexels has to remove its
    // higher bits, so and_x must have none above bit 7.
    const __m256i tv = _mm256_set1_epi32(static_cast<s32>(v & 0xFFu));
    __m256i u = u_first;
    // No entry test is needed, as ClipRectangle returns true just for a count of at least 1.
    for (s32 left = ra.count;; left -= 8, dst += 8, u = _mm256_add_epi32(u, u_step))
    {
      ShadeBlock<texture, raw_texture, transparency, false, tex_mode, blend_mode, check_mask>(
          vt, dst, (left >= 8) ? 8u : static_cast<u32>(left), u, tv, r16, g16, b16, _mm_setzero_si128(), set_mask);
      if (left <= 8)
        break;
    }
  }
}

using RectangleFunction = void (*)(const PrimState&, const GPUBackendDrawRectangleCommand*);

// Entries 24 to 47 are the vector rows; flat opaque rectangles are block fills either way.
template<bool texture, bool raw_texture, bool transparency, u32 tex_mode, u32 blend_mode, bool check_mask, bool vector>
constexpr RectangleFunction RectangleFor()
{
  constexpr bool fill = !texture && !transparency && !check_mask;
  if constexpr (vector && !fill)
    return &DrawRectangleVector<texture, raw_texture, transparency, tex_mode, blend_mode, check_mask>;
  else
    return &DrawRectangleImpl<texture, raw_texture, transparency, tex_mode, blend_mode, check_mask>;
}

template<bool texture, bool raw_texture, bool transparency, std::size_t... I>
constexpr std::array<RectangleFunction, sizeof...(I)> MakeRectangleTable(std::index_sequence<I...>)
{
  // The same index layout as the walker table: 24 for vector rows, then texture mode * 8, blend
  // mode * 2 and the mask test.
  return {{RectangleFor < texture, raw_texture, transparency, texture ? ((I % 24) / 8) : 0,
           transparency ? ((I / 2) % 4) : 0, (I % 2) == 1, (I >= 24) > ()...}};
}

// ---------------------------------------------------------------------------------------------------------------------
// VRAM operations

} // namespace

GPU_SW_Backend::GPU_SW_Backend() = default;

GPU_SW_Backend::~GPU_SW_Backend() = default;

std::unique_ptr<GPUBackend> CreateSoftwareShadowBackend()
{
  return std::make_unique<GPU_SW_Backend>();
}

bool GPU_SW_Backend::Initialize(bool force_thread)
{
  return GPUBackend::Initialize(force_thread);
}

void GPU_SW_Backend::Reset()
{
  GPUBackend::Reset();
}

// Nothing is held back: each command has finished writing g_vram when its method returns.
void GPU_SW_Backend::FlushRender() {}

// No state is derived from the drawing area; each draw reads drawing_area anew when it builds its
// PrimState.
void GPU_SW_Backend::DrawingAreaChanged() {}

void GPU_SW_Backend::FillVRAM(u32 x, u32 y, u32 width, u32 height, u32 color, GPUBackendCommandParameters params)
{
  // Keeps the upper five bits of each 8-bit component, so 0x0000FF becomes 0x001F. The third term
  // takes six bits, which puts bit 24 of color into bit 15 of the word. Of params, just the
  // interlacing bits are used: a fill neither tests nor sets the mask bit by them.
  const u16 value =
      static_cast<u16>(((color >> 3) & 0x1Fu) | (((color >> 11) & 0x1Fu) << 5) | (((color >> 19) & 0x3Fu) << 10));
  const u8 pbits = ParamBits(params);
  const bool interlaced = (pbits & PARAM_INTERLACED) != 0;
  const u32 skip_parity = (pbits & PARAM_ACTIVE_LINE_LSB) ? 1u : 0u;
  x &= VRAM_WIDTH - 1;

  for (u32 r = 0; r < height; r++)
  {
    const u32 row_index = y + r;
    if (interlaced && (row_index & 1u) == skip_parity)
      continue;

    u16* row = g_vram + (row_index & (VRAM_HEIGHT - 1)) * VRAM_WIDTH;
    // Rows that stay inside VRAM are filled in one go; others wrap to column 0 of the same row. x
    // was reduced above, so the sum compares a start inside VRAM.
    if (x + width <= VRAM_WIDTH)
    {
      std::fill_n(row + x, width, value);
    }
    else
    {
      for (u32 c = 0; c < width; c++)
        row[(x + c) & (VRAM_WIDTH - 1)] = value;
    }
  }
}

void GPU_SW_Backend::UpdateVRAM(u32 x, u32 y, u32 width, u32 height, const void* data,
                                GPUBackendCommandParameters params)
{
  const u8 pbits = ParamBits(params);
  const u16* src = static_cast<const u16*>(data);
  // Rows can be copied as blocks just when nothing wraps and no mask bit is involved. The source
  // is packed without gaps, width words per row.
  if (x + width <= VRAM_WIDTH && y + height <= VRAM_HEIGHT && (pbits & (PARAM_SET_MASK | PARAM_CHECK_MASK)) == 0)
  {
    for (u32 r = 0; r < height; r++, src += width)
      std::memcpy(g_vram + (y + r) * VRAM_WIDTH + x, src, width * sizeof(u16));
    return;
  }

  const u16 check_mask = (pbits & PARAM_CHECK_MASK) ? 0x8000 : 0;
  const u16 set_mask = (pbits & PARAM_SET_MASK) ? 0x8000 : 0;
  for (u32 r = 0; r < height; r++)
  {
    u16* row = g_vram + ((y + r) & (VRAM_HEIGHT - 1)) * VRAM_WIDTH;
    for (u32 c = 0; c < width; c++, src++)
    {
      u16& dst = row[(x + c) & (VRAM_WIDTH - 1)];
      // With the check off, check_mask is 0 and the test passes for every pixel. src advances in
      // the loop header, so a protected pixel still uses up its source word.
      if (!(dst & check_mask))
        dst = *src | set_mask;
    }
  }
}

void GPU_SW_Backend::CopyVRAM(u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 width, u32 height,
                              GPUBackendCommandParameters params)
{
  if (width == 0 || height == 0)
    return;

  if (src_x + width > VRAM_WIDTH || dst_x + width > VRAM_WIDTH)
  {
    // Pieces that do not cross the right edge, so each can pick its own column order.
    u32 rows_left = height;
    u32 sy = src_y, dy = dst_y;
    while (rows_left > 0)
    {
      // A piece ends at whichever edge comes first in source or destination. With width 100, src_x
      // = 1000 and dst_x = 0, the columns are split into 24 and 76. Each piece fits between the
      // edges, so the nested call takes the plain path below and does not split again.
      const u32 rows = std::min({VRAM_HEIGHT - sy, VRAM_HEIGHT - dy, rows_left});
      u32 cols_left = width;
      u32 sx = src_x, dx = dst_x;
      while (cols_left > 0)
      {
        const u32 cols = std::min({VRAM_WIDTH - sx, VRAM_WIDTH - dx, cols_left});
        CopyVRAM(sx, sy, dx, dy, cols, rows, params);
        sx = (sx + cols) & (VRAM_WIDTH - 1);
        dx = (dx + cols) & (VRAM_WIDTH - 1);
        cols_left -= cols;
      }
      sy = (sy + rows) & (VRAM_HEIGHT - 1);
      dy = (dy + rows) & (VRAM_HEIGHT - 1);
      rows_left -= rows;
    }
    return;
  }

  const u8 pbits = ParamBits(params);
  const u16 check_mask = (pbits & PARAM_CHECK_MASK) ? 0x8000 : 0;
  const u16 set_mask = (pbits & PARAM_SET_MASK) ? 0x8000 : 0;
  for (u32 r = 0; r < height; r++)
  {
    const u16* src_row = g_vram + ((src_y + r) & (VRAM_HEIGHT - 1)) * VRAM_WIDTH;
    u16* dst_row = g_vram + ((dst_y + r) & (VRAM_HEIGHT - 1)) * VRAM_WIDTH;
    // When source and destination overlap on a row, a copy to the right has to run from its last
    // column. Moving columns 0 to 3 to column 2 from the left would overwrite columns 2 and 3
    // before they are read. In the other direction the left-to-right order is the one that reads
    // first.
    if (src_x < dst_x)
    {
      for (u32 c = width; c-- > 0;)
      {
        u16& dst = dst_row[(dst_x + c) & (VRAM_WIDTH - 1)];
        // The mask test is on the destination word; bit 15 of the source is copied along and
        // set_mask is added to it.
        if (!(dst & check_mask))
          dst = src_row[(src_x + c) & (VRAM_WIDTH - 1)] | set_mask;
      }
    }
    else
    {
      for (u32 c = 0; c < width; c++)
      {
        u16& dst = dst_row[(dst_x + c) & (VRAM_WIDTH - 1)];
        if (!(dst & check_mask))
          dst = src_row[(src_x + c) & (VRAM_WIDTH - 1)] | set_mask;
      }
    }
  }
}

void GPU_SW_Backend::UpdateCLUT(GPUTexturePaletteReg reg, bool clut_is_8bit)
{
  // Takes a snapshot of the palette. The draws read g_gpu_clut and not the palette's place in
  // VRAM, so later writes there have no effect on them until this runs again.
  GPU::ReadCLUT(g_gpu_clut, reg, clut_is_8bit);
}

// ---------------------------------------------------------------------------------------------------------------------
// Triangles

template<bool shading, bool texture, bool raw_texture, bool transparency, bool dithering>
void GPU_SW_Backend::DrawTriangle(const GPUBackendDrawPolygonCommand* cmd, const PolygonVertex* v0,
                                  const PolygonVertex* v1, const PolygonVertex* v2)
{
  // The core vertex anchors the interpolants, chosen by x before sorting.
  const PolygonVertex* p[3] = {v0, v1, v2};
  // Picks the leftmost vertex, with fixed rules for ties: x values 5, 5, 9 choose v1, three equal
  // values choose v2, and 5, 9, 5 chooses v0. The result depends on the order of the arguments, so
  // callers must not reorder them.
  u32 core;
  if (v1->x <= v0->x)
    core = (v2->x <= v1->x) ? 2 : 1;
  else
    core = (v2->x < v0->x) ? 2 : 0;

  // Swaps just on a strictly smaller y, so vertices on one row keep their order, and core follows
  // its vertex to the new place. The three calls below sort three entries by y.
  const auto order = [&p, &core](u32 i, u32 j)
  {
    if (p[j]->y < p[i]->y)
    {
      std::swap(p[i], p[j]);
      core = (core == i) ? j : ((core == j) ? i : core);
    }
  };
  order(1, 2);
  order(0, 1);
  order(1, 2);

  const PolygonVertex* A = p[0];
  const PolygonVertex* B = p[1];
  const PolygonVertex* C = p[2];
  // An empty height, or a distance between vertices above 1023 columns or 511 rows, drops the
  // whole triangle. These limits also keep the products below within 32 bits.
  if (A->y == C->y || std::abs(C->x - A->x) > 1023 || std::abs(C->x - B->x) > 1023 || std::abs(B->x - A->x) > 1023 ||
      C->y - A->y > 511)
  {
    return;
  }

  // Twice the signed area. It is 0 when the vertices lie on one line, which draws nothing and
  // would otherwise be a division by zero in setup.
  const s32 den = (B->x - A->x) * (C->y - B->y) - (C->x - B->x) * (B->y - A->y);
  if (den == 0)
    return;

  const PolygonVertex* cv = p[core];
  i_group ig = {};
  i_deltas id = {};
  // Finds the plane through the three values k. For A(0,0) = 0, B(16,0) = 32 and C(0,16) = 0, den
  // is 256 and nx is 512, so k grows by 2 per column. ref is moved back from the core vertex to
  // column 0, row 0, the origin the spans count from, and 0x800000 adds half a unit for rounding.
  const auto setup = [&](u32 a, u32 b, u32 c, u32 k, u32* ref, u32* dkdx, u32* dkdy)
  {
    const s32 ka = static_cast<s32>(a), kb = static_cast<s32>(b), kc = static_cast<s32>(c);
    const s32 nx = (kb - ka) * (C->y - B->y) - (kc - kb) * (B->y - A->y);
    // With values up to 255 and the distances limited above, the result is at most 2 * 1023 * 255
    // = 521730, and shifted by 12 it still fits a signed 32-bit number. The quotient has 12
    // fraction bits, and the second shift aligns it to 8.24.
    const s32 ny = (B->x - A->x) * (kc - kb) - (C->x - B->x) * (kb - ka);
    *dkdx = static_cast<u32>(static_cast<s32>(static_cast<u32>(nx) << 12) / den) << 12;
    *dkdy = static_cast<u32>(static_cast<s32>(static_cast<u32>(ny) << 12) / den) << 12;
    *ref = (k << 24) + 0x800000u - static_cast<u32>(cv->x) * *dkdx - static_cast<u32>(cv->y) * *dkdy;
  };

  if constexpr (texture)
  {
    setup(A->texcoord & 0xFFu, B->texcoord & 0xFFu, C->texcoord & 0xFFu, cv->texcoord & 0xFFu, &ig.u, &id.du_dx,
          &id.du_dy);
    setup(A->texcoord >> 8, B->texcoord >> 8, C->texcoord >> 8, cv->texcoord >> 8, &ig.v, &id.dv_dx, &id.dv_dy);
  }
  if constexpr (shading && !raw_texture)
  {
    setup(A->color & 0xFFu, B->color & 0xFFu, C->color & 0xFFu, cv->color & 0xFFu, &ig.r, &id.dr_dx, &id.dr_dy);
    setup((A->color >> 8) & 0xFFu, (B->color >> 8) & 0xFFu, (C->color >> 8) & 0xFFu, (cv->color >> 8) & 0xFFu, &ig.g,
          &id.dg_dx, &id.dg_dy);
    setup((A->color >> 16) & 0xFFu, (B->color >> 16) & 0xFFu, (C->color >> 16) & 0xFFu, (cv->color >> 16) & 0xFFu,
          &ig.b, &id.db_dx, &id.db_dy);
  }
  else
  {
    // One colour for the whole triangle, taken from the core vertex. The colour deltas stay 0, so
    // the spans see the same top byte at each pixel.
    ig.r = ((cv->color & 0xFFu) << 24) + 0x800000u;
    ig.g = (((cv->color >> 8) & 0xFFu) << 24) + 0x800000u;
    ig.b = (((cv->color >> 16) & 0xFFu) << 24) + 0x800000u;
  }

  PrimState ps = MakePrimState(drawing_area, cmd);
  const u32 draw_mode = DrawModeBits(cmd);
  const u32 tex_mode = TextureModeOf(draw_mode);
  // Just the vector gather of 8-bit pages needs the padded copy. This has to follow MakePrimState,
  // which points clut at g_gpu_clut.
  if (texture && s_vector_spans && tex_mode == 1)
    UsePaletteCopy(ps);
  const TriangleWalker walker = SelectWalker<shading, texture, raw_texture, transparency, dithering>(
      tex_mode, BlendModeOf(draw_mode), (ParamBits(cmd->params) & PARAM_CHECK_MASK) != 0);

  // Edges in 32.32; the short edges lie on the right when the upper edge leans further right than the long one.
  const s64 long_step = EdgeStep(C->x - A->x, C->y - A->y);
  s64 upper_step;
  bool short_right;
  // A flat top has no upper edge to step along: EdgeStep would divide by 0, and the upper part
  // covers no rows. The side of B then follows from its x alone.
  if (B->y == A->y)
  {
    upper_step = 0;
    short_right = B->x > A->x;
  }
  else
  {
    upper_step = EdgeStep(B->x - A->x, B->y - A->y);
    short_right = upper_step > long_step;
  }
  // A flat bottom likewise leaves the lower part without rows, so any step would do.
  const s64 lower_step = (C->y == B->y) ? 0 : EdgeStep(C->x - B->x, C->y - B->y);

  const auto part = [&](bool upward, s32 yi, s32 bound, s64 short_pos, s64 short_step, s64 long_pos)
  {
    // Every part has the long edge A-C on one side and a short edge on the other; short_right
    // decides which of them is the left one.
    TrianglePart tp;
    tp.left = short_right ? long_pos : short_pos;
    tp.right = short_right ? short_pos : long_pos;
    tp.left_step = short_right ? long_step : short_step;
    tp.right_step = short_right ? short_step : long_step;
    tp.yi = yi;
    tp.bound = bound;
    tp.upward = upward;
    return tp;
  };

  // Where the long edge is on row B->y, at which the upper and the lower part meet.
  const s64 long_at_b = EdgeStart(A->x) + static_cast<s64>(B->y - A->y) * long_step;
  TrianglePart parts[2];
  // The walk starts at the core vertex's row and moves away from it: down from the top, up from
  // the bottom, or from the middle first down and then up. The order of rows matters when a
  // triangle samples texels that it has itself drawn.
  if (core == 0)
  {
    parts[0] = part(false, A->y, B->y, EdgeStart(A->x), upper_step, EdgeStart(A->x));
    parts[1] = part(false, B->y, C->y, EdgeStart(B->x), lower_step, long_at_b);
  }
  else if (core == 1)
  {
    parts[0] = part(false, B->y, C->y, EdgeStart(B->x), lower_step, long_at_b);
    parts[1] = part(true, B->y, A->y, EdgeStart(B->x), upper_step, long_at_b);
  }
  else
  {
    parts[0] = part(true, C->y, B->y, EdgeStart(C->x), lower_step,
                    EdgeStart(A->x) + static_cast<s64>(C->y - A->y) * long_step);
    parts[1] = part(true, B->y, A->y, EdgeStart(B->x), upper_step, long_at_b);
  }
  walker(ps, parts, ig, id);
}

namespace
{
template<std::size_t... I>
constexpr std::array<GPU_SW_Backend::DrawTriangleFunction, sizeof...(I)> MakeTriangleTable(std::index_sequence<I...>)
{
  // Index: shading * 16 + texture * 8 + raw * 4 + transparency * 2 + dithering. Raw texture needs texturing, and
  // drops dithering.
  return {{&GPU_SW_Backend::DrawTriangle < (I & 16) != 0, (I & 8) != 0, (I & 4) != 0 && (I & 8) != 0, (I & 2) != 0,
           (I & 1) != 0 && (I & 4) == 0 > ...}};
}

constexpr std::array<GPU_SW_Backend::DrawTriangleFunction, 32> s_triangle_functions =
    MakeTriangleTable(std::make_index_sequence<32>());
} // namespace

bool GPU_SW_Backend::SetVectorSpans(bool enable)
{
  // Asking for vector spans on a host without AVX2 leaves them off, and the return value tells
  // what is in effect.
  s_vector_spans = enable && s_host_has_avx2;
  return s_vector_spans;
}

GPU_SW_Backend::DrawTriangleFunction
GPU_SW_Backend::GetDrawTriangleFunction(bool shading, bool texture, bool raw_texture, bool transparency, bool dithering)
{
  // The same weights as in MakeTriangleTable and DrawPolygon; all three have to change together.
  return s_triangle_functions[(shading ? 16 : 0) + (texture ? 8 : 0) + (raw_texture ? 4 : 0) + (transparency ? 2 : 0) +
                              (dithering ? 1 : 0)];
}

void GPU_SW_Backend::DrawPolygon(const GPUBackendDrawPolygonCommand* cmd)
{
  const u32 rc = RenderCommandBits(cmd);
  const bool shading = (rc & RC_SHADING) != 0;
  const bool texture = (rc & RC_TEXTURE) != 0;
  const bool raw_texture = (rc & RC_RAW_TEXTURE) != 0;
  const bool transparency = (rc & RC_TRANSPARENCY) != 0;
  const u32 kind = rc >> 29;
  // Besides the dither bit, kind 1 needs a colour that can vary: shading or a modulated texture.
  // Flat untextured and raw-textured polygons are left undithered.
  const bool dithering = (DrawModeBits(cmd) & DRAW_MODE_DITHER) != 0 &&
                         (kind == 2 || (kind == 1 && (shading || (texture && !raw_texture))));

  const DrawTriangleFunction fn = s_triangle_functions[(shading ? 16 : 0) + (texture ? 8 : 0) + (raw_texture ? 4 : 0) +
                                                       (transparency ? 2 : 0) + (dithering ? 1 : 0)];
  const PolygonVertex* v = cmd->vertices;
  (this->*fn)(cmd, &v[0], &v[1], &v[2]);
  // The second triangle shares the edge between v[1] and v[2]. Its vertex order matters, as
  // DrawTriangle breaks ties for the core vertex by position. The count is tested so that v[3] is
  // not read from a command without it.
  if ((rc & RC_QUAD) && cmd->num_vertices >= 4)
    (this->*fn)(cmd, &v[2], &v[1], &v[3]);
}

// ---------------------------------------------------------------------------------------------------------------------
// Lines and rectangles

template<bool shading, bool transparency, bool dithering>
void GPU_SW_Backend::DrawLine(const GPUBackendDrawLineCommand* cmd, const LineVertex* p0, const LineVertex* p1)
{
  static constexpr std::array<LineSegmentFunction, 8> table =
      MakeLineTable<shading, transparency, dithering>(std::make_index_sequence<8>());
  const PrimState ps = MakePrimState(drawing_area, cmd);
  table[BlendModeOf(DrawModeBits(cmd)) * 2 + ((ParamBits(cmd->params) & PARAM_CHECK_MASK) ? 1 : 0)](ps, p0, p1);
}

template<bool texture, bool raw_texture, bool transparency>
void GPU_SW_Backend::DrawRectangle(const GPUBackendDrawRectangleCommand* cmd)
{
  static constexpr std::array<RectangleFunction, 48> table =
      MakeRectangleTable<texture, raw_texture, transparency>(std::make_index_sequence<48>());
  PrimState ps = MakePrimState(drawing_area, cmd);
  const u32 draw_mode = DrawModeBits(cmd);
  const u32 tex_mode = TextureModeOf(draw_mode);
  if (texture && s_vector_spans && tex_mode == 1)
    UsePaletteCopy(ps);
  // Texture mode and blend mode are added even when the command uses neither; the table repeats
  // the same function for those indices.
  table[(s_vector_spans ? 24 : 0) + tex_mode * 8 + BlendModeOf(draw_mode) * 2 +
        ((ParamBits(cmd->params) & PARAM_CHECK_MASK) ? 1 : 0)](ps, cmd);
}

namespace
{
template<std::size_t... I>
constexpr std::array<GPU_SW_Backend::DrawLineFunction, sizeof...(I)> MakeLineFunctions(std::index_sequence<I...>)
{
  // Index: shading * 4 + transparency * 2 + dithering.
  return {{&GPU_SW_Backend::DrawLine<(I & 4) != 0, (I & 2) != 0, (I & 1) != 0>...}};
}

template<std::size_t... I>
constexpr std::array<GPU_SW_Backend::DrawRectangleFunction, sizeof...(I)>
MakeRectangleFunctions(std::index_sequence<I...>)
{
  // Index: texture * 4 + raw * 2 + transparency; raw texture needs texturing.
  return {{&GPU_SW_Backend::DrawRectangle < (I & 4) != 0, (I & 2) != 0 && (I & 4) != 0, (I & 1) != 0 > ...}};
}

constexpr std::array<GPU_SW_Backend::DrawLineFunction, 8> s_line_functions =
    MakeLineFunctions(std::make_index_sequence<8>());
constexpr std::array<GPU_SW_Backend::DrawRectangleFunction, 8> s_rectangle_functions =
    MakeRectangleFunctions(std::make_index_sequence<8>());
} // namespace

GPU_SW_Backend::DrawLineFunction GPU_SW_Backend::GetDrawLineFunction(bool shading, bool transparency, bool dithering)
{
  return s_line_functions[(shading ? 4 : 0) + (transparency ? 2 : 0) + (dithering ? 1 : 0)];
}

GPU_SW_Backend::DrawRectangleFunction GPU_SW_Backend::GetDrawRectangleFunction(bool texture, bool raw_texture,
                                                                               bool transparency)
{
  return s_rectangle_functions[(texture ? 4 : 0) + (raw_texture ? 2 : 0) + (transparency ? 1 : 0)];
}

void GPU_SW_Backend::DrawLine(const GPUBackendDrawLineCommand* cmd)
{
  // num_vertices counts the points of a connected line, and a segment needs two of them.
  if (cmd->num_vertices < 2)
    return;

  const u32 rc = RenderCommandBits(cmd);
  // Dithering follows the draw mode bit alone, without the extra conditions that DrawPolygon
  // applies.
  const DrawLineFunction fn = s_line_functions[((rc & RC_SHADING) ? 4 : 0) + ((rc & RC_TRANSPARENCY) ? 2 : 0) +
                                               ((DrawModeBits(cmd) & DRAW_MODE_DITHER) ? 1 : 0)];
  // Each segment draws both its end points, so an inner vertex is written by two segments and,
  // when transparent, blended twice.
  for (u32 i = 1; i < cmd->num_vertices; i++)
    (this->*fn)(cmd, &cmd->vertices[i - 1], &cmd->vertices[i]);
}

void GPU_SW_Backend::DrawRectangle(const GPUBackendDrawRectangleCommand* cmd)
{
  const u32 rc = RenderCommandBits(cmd);
  // A raw-texture bit without the texture bit lands on an entry that the table builds as
  // untextured. Shading and dithering have no place in the index.
  const DrawRectangleFunction fn = s_rectangle_functions[((rc & RC_TEXTURE) ? 4 : 0) + ((rc & RC_RAW_TEXTURE) ? 2 : 0) +
                                                         ((rc & RC_TRANSPARENCY) ? 1 : 0)];
  (this->*fn)(cmd);
}

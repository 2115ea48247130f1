#include "core/gpu/gpu_sw_backend.h"

#include "core/gpu/gpu.h"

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

enum : u8
{
  PARAM_INTERLACED = 1u << 0,
  PARAM_ACTIVE_LINE_LSB = 1u << 1,
  PARAM_SET_MASK = 1u << 2,
  PARAM_CHECK_MASK = 1u << 3,
};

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
  return static_cast<s32>(static_cast<u32>(v) << 21) >> 21;
}

ALWAYS_INLINE s64 ToFixed32(s32 v)
{
  return static_cast<s64>(static_cast<u64>(static_cast<s64>(v)) << 32);
}

// Dither offsets by (y & 3, x & 3); the reduction to 5 bits with clamping is one lookup. Row 2, column 3 has offset
// 0 and serves undithered pixels.
constexpr s32 DITHER_MATRIX[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};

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
  s32 left, top, right, bottom;
  u32 skip_parity; // rows of this parity are not drawn; 2 when rendering is not interlaced
  u32 set_mask;
  u32 tpage_row;
  u32 tpage_col;
  u32 and_x, and_y, or_x, or_y;
};

// Texture mode as the drawing code specialises it: 0 4-bit, 1 8-bit, 2 direct.
ALWAYS_INLINE u32 TextureModeOf(u32 draw_mode)
{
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
  ps.skip_parity = (params & PARAM_INTERLACED) ? ((params & PARAM_ACTIVE_LINE_LSB) ? 1u : 0u) : 2u;
  ps.set_mask = (params & PARAM_SET_MASK) ? 0x8000u : 0u;
  ps.tpage_row = ((draw_mode >> 4) & 1u) * 256u;
  ps.tpage_col = (draw_mode & 0xFu) * 64u;
  ps.and_x = cmd->window.and_x;
  ps.and_y = cmd->window.and_y;
  ps.or_x = cmd->window.or_x;
  ps.or_y = cmd->window.or_y;
  return ps;
}

// Packed blends over whole 15-bit words; f has bit 15 set. Carries are kept out of the neighbouring component.
template<u32 mode>
ALWAYS_INLINE u32 BlendPixel(u32 b, u32 f)
{
  if constexpr (mode == 0)
  {
    return ((b | 0x8000u) + f - ((f ^ b) & 0x0421u)) >> 1;
  }
  else if constexpr (mode == 1 || mode == 3)
  {
    if constexpr (mode == 3)
      f = ((f >> 2) & 0x1CE7u) | 0x8000u;
    const u32 bm = b & 0x7FFFu;
    const u32 s = bm + f;
    const u32 c = (s - ((bm ^ f) & 0x8421u)) & 0x8420u;
    return (s - c) | (c - (c >> 5));
  }
  else
  {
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
  const u32 tu = (u & ps.and_x) | ps.or_x;
  const u32 tv = (v & ps.and_y) | ps.or_y;
  const u16* row = ps.vram + (ps.tpage_row + tv) * VRAM_WIDTH;
  if constexpr (tex_mode == 0)
  {
    const u32 word = row[ps.tpage_col + (tu >> 2)];
    return g_gpu_clut[(word >> ((tu & 3u) * 4u)) & 0xFu];
  }
  else if constexpr (tex_mode == 1)
  {
    const u32 word = row[(ps.tpage_col + (tu >> 1)) & (VRAM_WIDTH - 1)];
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
    if (texel == 0)
      return;

    if constexpr (raw_texture)
    {
      color = texel;
    }
    else
    {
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
    if (bg & 0x8000u)
      return;
  }

  if constexpr (transparency)
  {
    if constexpr (texture)
    {
      if (texel & 0x8000u)
        color = BlendPixel<blend_mode>(bg, color) | 0x8000u;
    }
    else
    {
      color = BlendPixel<blend_mode>(bg, color | 0x8000u) & 0x7FFFu;
    }
  }

  *dst = static_cast<u16>(color | ps.set_mask);
}

// ---------------------------------------------------------------------------------------------------------------------
// Triangle spans

using SpanFunction = void (*)(const PrimState&, s32, s32, s32, GPU_SW_Backend::i_group,
                              const GPU_SW_Backend::i_deltas&);

template<bool shading, bool texture, bool raw_texture, bool transparency, bool dithering, u32 tex_mode, u32 blend_mode,
         bool check_mask>
void DrawSpan(const PrimState& ps, s32 y, s32 x_start, s32 x_bound, GPU_SW_Backend::i_group ig,
              const GPU_SW_Backend::i_deltas& id)
{
  if ((static_cast<u32>(y) & 1u) == ps.skip_parity)
    return;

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
  if (x + w > ps.right + 1)
    w = ps.right + 1 - x;
  if (w <= 0)
    return;

  const u32 ux = static_cast<u32>(x_adj);
  const u32 uy = static_cast<u32>(y);
  if constexpr (texture)
  {
    ig.u += ux * id.du_dx + uy * id.du_dy;
    ig.v += ux * id.dv_dx + uy * id.dv_dy;
  }
  if constexpr (shading)
  {
    ig.r += ux * id.dr_dx + uy * id.dr_dy;
    ig.g += ux * id.dg_dx + uy * id.dg_dy;
    ig.b += ux * id.db_dx + uy * id.db_dy;
  }

  u16* dst = ps.vram + static_cast<u32>(y) * VRAM_WIDTH + static_cast<u32>(x);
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

// The span for one triangle routine, specialised further by texture mode, blend mode and check-mask, chosen once per
// triangle. Raw-textured spans ignore colour, so they do not interpolate it.
template<bool shading, bool texture, bool raw_texture, bool transparency, bool dithering, std::size_t... I>
constexpr std::array<SpanFunction, sizeof...(I)> MakeSpanTable(std::index_sequence<I...>)
{
  return {{&DrawSpan < shading && !raw_texture, texture, raw_texture, transparency, dithering, texture ? (I / 8) : 0,
           transparency ? ((I / 2) % 4) : 0, (I % 2) == 1 > ...}};
}

template<bool shading, bool texture, bool raw_texture, bool transparency, bool dithering>
ALWAYS_INLINE SpanFunction SelectSpan(u32 tex_mode, u32 blend_mode, bool check_mask)
{
  static constexpr std::array<SpanFunction, 24> table =
      MakeSpanTable<shading, texture, raw_texture, transparency, dithering>(std::make_index_sequence<24>());
  return table[tex_mode * 8 + blend_mode * 2 + (check_mask ? 1 : 0)];
}

// Edge step for dx columns over dy rows in 32.32, rounded away from zero.
ALWAYS_INLINE s64 EdgeStep(s32 dx, s32 dy)
{
  s64 n = ToFixed32(dx);
  if (dx < 0)
    n -= dy - 1;
  if (n > 0)
    n += dy - 1;
  return n / dy;
}

ALWAYS_INLINE s64 EdgeStart(s32 x)
{
  return ToFixed32(x) + 0xFFFFF800ll;
}

// ---------------------------------------------------------------------------------------------------------------------
// Lines

ALWAYS_INLINE s64 LineDivide(s32 d, s32 k)
{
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
  if (adx > 1023 || ady > 511)
    return;

  const s32 k = std::max(adx, ady);
  const GPU_SW_Backend::LineVertex* start = p0;
  const GPU_SW_Backend::LineVertex* end = p1;
  if (k != 0 && p0->x >= p1->x)
    std::swap(start, end);

  s64 step_x = 0, step_y = 0;
  if (k > 0)
  {
    step_x = LineDivide(end->x - start->x, k);
    step_y = LineDivide(end->y - start->y, k);
  }

  s64 pos_x = ToFixed32(start->x) + 0x7FFFFC00ll;
  s64 pos_y = ToFixed32(start->y) + ((step_y >= 0) ? 0x80000000ll : 0x7FFFFC00ll);

  const u32 sc = start->color;
  u32 r = ((sc & 0xFFu) << 12) + 0x800u;
  u32 g = (((sc >> 8) & 0xFFu) << 12) + 0x800u;
  u32 b = (((sc >> 16) & 0xFFu) << 12) + 0x800u;
  u32 dr = 0, dg = 0, db = 0;
  if constexpr (shading)
  {
    if (k > 0)
    {
      const u32 ec = end->color;
      dr = static_cast<u32>(static_cast<s32>((((ec & 0xFFu) - (sc & 0xFFu)) << 12)) / k);
      dg = static_cast<u32>(static_cast<s32>(((((ec >> 8) & 0xFFu) - ((sc >> 8) & 0xFFu)) << 12)) / k);
      db = static_cast<u32>(static_cast<s32>(((((ec >> 16) & 0xFFu) - ((sc >> 16) & 0xFFu)) << 12)) / k);
    }
  }

  for (s32 i = 0; i <= k; i++)
  {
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
  return {{&DrawLineSegment < shading, transparency, dithering, transparency ? (I / 2) : 0, (I % 2) == 1 > ...}};
}

// ---------------------------------------------------------------------------------------------------------------------
// Rectangles

template<bool texture, bool raw_texture, bool transparency, u32 tex_mode, u32 blend_mode, bool check_mask>
void DrawRectangleImpl(const PrimState& ps, const GPUBackendDrawRectangleCommand* cmd)
{
  const u32 draw_mode = DrawModeBits(cmd);
  const s32 du = (draw_mode & DRAW_MODE_FLIP_X) ? -1 : 1;
  const s32 dv = (draw_mode & DRAW_MODE_FLIP_Y) ? -1 : 1;
  const s32 width = cmd->width;
  const s32 height = cmd->height;
  if (width == 0 || height == 0)
    return;

  // Clip to the drawing area up front; the texture coordinate advances over the skipped rows and columns.
  const s32 x0 = std::max(cmd->x, ps.left);
  const s32 x1 = std::min(cmd->x + width - 1, ps.right);
  const s32 y0 = std::max(cmd->y, ps.top);
  const s32 y1 = std::min(cmd->y + height - 1, ps.bottom);
  if (x0 > x1 || y0 > y1)
    return;

  // The console starts an x-flipped row one texel to the right of u: u + 1, u, u - 1, ...
  const s32 u_first = static_cast<s32>(cmd->texcoord & 0xFFu) + ((du < 0) ? 1 : 0);
  const u32 u_start = static_cast<u32>(u_first + (x0 - cmd->x) * du);
  u32 v = static_cast<u32>(static_cast<s32>(cmd->texcoord >> 8) + (y0 - cmd->y) * dv);
  const u32 r = cmd->color & 0xFFu, g = (cmd->color >> 8) & 0xFFu, b = (cmd->color >> 16) & 0xFFu;
  const u8* dither = s_dither_lut.v[2][3];
  const s32 count = x1 - x0 + 1;

  for (s32 y = y0; y <= y1; y++, v += static_cast<u32>(dv))
  {
    if ((static_cast<u32>(y) & 1u) == ps.skip_parity)
      continue;

    u16* dst = ps.vram + (static_cast<u32>(y) & (VRAM_HEIGHT - 1)) * VRAM_WIDTH + static_cast<u32>(x0);
    if constexpr (!texture && !transparency && !check_mask)
    {
      std::fill_n(dst, count, static_cast<u16>(dither[r] | (dither[g] << 5) | (dither[b] << 10) | ps.set_mask));
    }
    else
    {
      u32 u = u_start;
      for (s32 i = 0; i < count; i++, u += static_cast<u32>(du))
      {
        ShadePixel<texture, raw_texture, transparency, tex_mode, blend_mode, check_mask>(ps, dst + i, dither, r, g, b,
                                                                                         u & 0xFFu, v & 0xFFu);
      }
    }
  }
}

using RectangleFunction = void (*)(const PrimState&, const GPUBackendDrawRectangleCommand*);

template<bool texture, bool raw_texture, bool transparency, std::size_t... I>
constexpr std::array<RectangleFunction, sizeof...(I)> MakeRectangleTable(std::index_sequence<I...>)
{
  return {{&DrawRectangleImpl < texture, raw_texture, transparency, texture ? (I / 8) : 0,
           transparency ? ((I / 2) % 4) : 0, (I % 2) == 1 > ...}};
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

void GPU_SW_Backend::FlushRender() {}

void GPU_SW_Backend::DrawingAreaChanged() {}

void GPU_SW_Backend::FillVRAM(u32 x, u32 y, u32 width, u32 height, u32 color, GPUBackendCommandParameters params)
{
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
    if (src_x < dst_x)
    {
      for (u32 c = width; c-- > 0;)
      {
        u16& dst = dst_row[(dst_x + c) & (VRAM_WIDTH - 1)];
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
  u32 core;
  if (v1->x <= v0->x)
    core = (v2->x <= v1->x) ? 2 : 1;
  else
    core = (v2->x < v0->x) ? 2 : 0;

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
  if (A->y == C->y || std::abs(C->x - A->x) > 1023 || std::abs(C->x - B->x) > 1023 || std::abs(B->x - A->x) > 1023 ||
      C->y - A->y > 511)
  {
    return;
  }

  const s32 den = (B->x - A->x) * (C->y - B->y) - (C->x - B->x) * (B->y - A->y);
  if (den == 0)
    return;

  const PolygonVertex* cv = p[core];
  i_group ig = {};
  i_deltas id = {};
  const auto setup = [&](u32 a, u32 b, u32 c, u32 k, u32* ref, u32* dkdx, u32* dkdy)
  {
    const s32 ka = static_cast<s32>(a), kb = static_cast<s32>(b), kc = static_cast<s32>(c);
    const s32 nx = (kb - ka) * (C->y - B->y) - (kc - kb) * (B->y - A->y);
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
    ig.r = ((cv->color & 0xFFu) << 24) + 0x800000u;
    ig.g = (((cv->color >> 8) & 0xFFu) << 24) + 0x800000u;
    ig.b = (((cv->color >> 16) & 0xFFu) << 24) + 0x800000u;
  }

  const PrimState ps = MakePrimState(drawing_area, cmd);
  const u32 draw_mode = DrawModeBits(cmd);
  const SpanFunction span = SelectSpan<shading, texture, raw_texture, transparency, dithering>(
      TextureModeOf(draw_mode), BlendModeOf(draw_mode), (ParamBits(cmd->params) & PARAM_CHECK_MASK) != 0);

  // Edges in 32.32; the short edges lie on the right when the upper edge leans further right than the long one.
  const s64 long_step = EdgeStep(C->x - A->x, C->y - A->y);
  s64 upper_step;
  bool short_right;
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
  const s64 lower_step = (C->y == B->y) ? 0 : EdgeStep(C->x - B->x, C->y - B->y);

  const auto walk = [&](bool upward, s32 yi, s32 bound, s64 short_pos, s64 short_step, s64 long_pos)
  {
    s64 left = short_right ? long_pos : short_pos;
    s64 right = short_right ? short_pos : long_pos;
    const s64 left_step = short_right ? long_step : short_step;
    const s64 right_step = short_right ? short_step : long_step;
    if (!upward)
    {
      for (; yi < bound; yi++, left += left_step, right += right_step)
      {
        const s32 y = SignExtend11(yi);
        if (y > ps.bottom)
          break;
        if (y >= ps.top)
          span(ps, yi & 511, static_cast<s32>(left >> 32), static_cast<s32>(right >> 32), ig, id);
      }
    }
    else
    {
      while (yi > bound)
      {
        yi--;
        left -= left_step;
        right -= right_step;
        const s32 y = SignExtend11(yi);
        if (y < ps.top)
          break;
        if (y <= ps.bottom)
          span(ps, yi & 511, static_cast<s32>(left >> 32), static_cast<s32>(right >> 32), ig, id);
      }
    }
  };

  const s64 long_at_b = EdgeStart(A->x) + static_cast<s64>(B->y - A->y) * long_step;
  if (core == 0)
  {
    walk(false, A->y, B->y, EdgeStart(A->x), upper_step, EdgeStart(A->x));
    walk(false, B->y, C->y, EdgeStart(B->x), lower_step, long_at_b);
  }
  else if (core == 1)
  {
    walk(false, B->y, C->y, EdgeStart(B->x), lower_step, long_at_b);
    walk(true, B->y, A->y, EdgeStart(B->x), upper_step, long_at_b);
  }
  else
  {
    walk(true, C->y, B->y, EdgeStart(C->x), lower_step, EdgeStart(A->x) + static_cast<s64>(C->y - A->y) * long_step);
    walk(true, B->y, A->y, EdgeStart(B->x), upper_step, long_at_b);
  }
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

GPU_SW_Backend::DrawTriangleFunction
GPU_SW_Backend::GetDrawTriangleFunction(bool shading, bool texture, bool raw_texture, bool transparency, bool dithering)
{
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
  const bool dithering = (DrawModeBits(cmd) & DRAW_MODE_DITHER) != 0 &&
                         (kind == 2 || (kind == 1 && (shading || (texture && !raw_texture))));

  const DrawTriangleFunction fn = s_triangle_functions[(shading ? 16 : 0) + (texture ? 8 : 0) + (raw_texture ? 4 : 0) +
                                                       (transparency ? 2 : 0) + (dithering ? 1 : 0)];
  const PolygonVertex* v = cmd->vertices;
  (this->*fn)(cmd, &v[0], &v[1], &v[2]);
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
  static constexpr std::array<RectangleFunction, 24> table =
      MakeRectangleTable<texture, raw_texture, transparency>(std::make_index_sequence<24>());
  const PrimState ps = MakePrimState(drawing_area, cmd);
  const u32 draw_mode = DrawModeBits(cmd);
  table[TextureModeOf(draw_mode) * 8 + BlendModeOf(draw_mode) * 2 +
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
  if (cmd->num_vertices < 2)
    return;

  const u32 rc = RenderCommandBits(cmd);
  const DrawLineFunction fn = s_line_functions[((rc & RC_SHADING) ? 4 : 0) + ((rc & RC_TRANSPARENCY) ? 2 : 0) +
                                               ((DrawModeBits(cmd) & DRAW_MODE_DITHER) ? 1 : 0)];
  for (u32 i = 1; i < cmd->num_vertices; i++)
    (this->*fn)(cmd, &cmd->vertices[i - 1], &cmd->vertices[i]);
}

void GPU_SW_Backend::DrawRectangle(const GPUBackendDrawRectangleCommand* cmd)
{
  const u32 rc = RenderCommandBits(cmd);
  const DrawRectangleFunction fn = s_rectangle_functions[((rc & RC_TEXTURE) ? 4 : 0) + ((rc & RC_RAW_TEXTURE) ? 2 : 0) +
                                                         ((rc & RC_TRANSPARENCY) ? 1 : 0)];
  (this->*fn)(cmd);
}

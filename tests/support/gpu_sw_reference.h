/*
 * Polygon, Segment and Rectangle work out which pixels a primitive covers, drop those outside the
 * drawing area or on a skipped row, and hand the rest to Plot, which textures, dithers, tests the
 * mask bit, blends and writes. State carries what outlives a primitive, so the caller sets its
 * area, draw mode, window and palette before drawing. Texels come from the same vram that is drawn
 * to, so the order of pixels can show in the result.
 */
#pragma once

// A deliberately plain rasteriser, one pixel at a time with no tables, written from the drawing rules alone, that the
// software back end is compared against. It draws into a VRAM array of its own.

#include "common/types.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace GPUSWRef
{

struct Vertex
{
  s32 x, y;
  u32 color;
  u16 texcoord;
};

// right and bottom are inclusive. The drawing code does not load clut from vram, so it must be
// filled before a 4-bit or 8-bit texture is drawn.
struct State
{
  std::vector<u16> vram = std::vector<u16>(1024 * 512);
  u16 clut[256] = {};
  s32 left = 0, top = 0, right = 1023, bottom = 511;
  bool interlaced = false;
  u32 active_line_lsb = 0;
  bool set_mask = false;
  bool check_mask = false;
  u32 draw_mode = 0;
  u32 and_x = 0xFF, and_y = 0xFF, or_x = 0, or_y = 0;

  u16& At(u32 x, u32 y) { return vram[(y & 511) * 1024 + (x & 1023)]; }
};

inline s32 Dither(s32 x, s32 y)
{
  static const s32 m[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
  return m[y & 3][x & 3];
}

// 8-bit (or modulated, up to 494) value to 5 bits: floor((v + D) / 8) clamped to 0..31.
inline u32 To5(s32 value, s32 x, s32 y, bool dither)
{
  const s32 sum = value + (dither ? Dither(x, y) : 0);
  s32 q = sum / 8;
  if (sum < 0 && (sum % 8) != 0)
    q--;
  return static_cast<u32>(std::clamp(q, 0, 31));
}

inline u32 BlendComponent(u32 mode, u32 b, u32 f)
{
  // b is the colour already in VRAM, f the new one. With b = 20 and f = 14 the modes give 17, 31,
  // 6 and 23. Mode 2 compares first because the unsigned difference would wrap.
  switch (mode)
  {
  case 0:
    return (b + f) / 2;
  case 1:
    return std::min(b + f, 31u);
  case 2:
    return b > f ? b - f : 0;
  default:
    return std::min(b + f / 4, 31u);
  }
}

inline u32 Component(u32 word, u32 i)
{
  return (word >> (5 * i)) & 31;
}

inline u16 Texel(State& s, u32 u, u32 v)
{
  const u32 tu = (u & s.and_x) | s.or_x;
  const u32 tv = (v & s.and_y) | s.or_y;
  const u32 row = ((s.draw_mode >> 4) & 1) * 256 + tv;
  const u32 base = (s.draw_mode & 15) * 64;
  const u32 mode = (s.draw_mode >> 7) & 3;
  if (mode == 0)
  {
    // Four 4-bit indices share a word, the leftmost in the lowest bits: tu = 6 reads word base + 1
    // and shifts by 8.
    const u16 word = s.At(base + tu / 4, row);
    return s.clut[(word >> ((tu % 4) * 4)) & 15];
  }
  if (mode == 1)
  {
    const u16 word = s.At((base + tu / 2) % 1024, row);
    return s.clut[(word >> ((tu % 2) * 8)) & 255];
  }
  return s.At((base + tu) % 1024, row);
}

struct PixelFlags
{
  bool texture = false;
  bool raw = false;
  bool transparent = false;
  bool dither = false;
};

// One pixel already inside the drawing area, (x, y) in VRAM terms before the row wrap.
inline void Plot(State& s, const PixelFlags& f, s32 x, s32 y, u32 r, u32 g, u32 b, u32 u, u32 v)
{
  u16& dst = s.At(static_cast<u32>(x), static_cast<u32>(y));
  const u32 rgb[3] = {r, g, b};
  u32 comp[3];
  u32 bit15 = 0;
  bool blend = false;
  if (f.texture)
  {
    const u16 texel = Texel(s, u, v);
    // An all-zero texel leaves the pixel alone; black with bit 15 set is 0x8000 and is drawn.
    if (texel == 0)
      return;
    bit15 = texel & 0x8000;
    blend = f.transparent && bit15 != 0;
    for (u32 i = 0; i < 3; i++)
    {
      // Without dithering, a colour of 128 leaves the texel as it is: 128 * c >> 4 is 8c, and To5
      // divides by 8 again.
      comp[i] =
          f.raw ? Component(texel, i) : To5(static_cast<s32>((rgb[i] * Component(texel, i)) >> 4), x, y, f.dither);
    }
  }
  else
  {
    blend = f.transparent;
    for (u32 i = 0; i < 3; i++)
      comp[i] = To5(static_cast<s32>(rgb[i]), x, y, f.dither);
  }

  if (s.check_mask && (dst & 0x8000))
    return;

  if (blend)
  {
    const u32 mode = (s.draw_mode >> 5) & 3;
    for (u32 i = 0; i < 3; i++)
      comp[i] = BlendComponent(mode, Component(dst, i), comp[i]);
  }

  dst = static_cast<u16>(comp[0] | (comp[1] << 5) | (comp[2] << 10) | bit15 | (s.set_mask ? 0x8000 : 0));
}

inline bool RowSkipped(const State& s, s32 y)
{
  return s.interlaced && static_cast<u32>(y & 1) == s.active_line_lsb;
}

inline s32 Sext11(s32 v)
{
  v &= 2047;
  return v >= 1024 ? v - 2048 : v;
}

// Edge step: dx << 32 over dy, rounded away from zero.
inline s64 Step(s64 dx, s64 dy)
{
  if (dx == 0)
    return 0;
  const s64 n = dx * (s64(1) << 32);
  return n > 0 ? (n + dy - 1) / dy : (n - (dy - 1)) / dy;
}

inline s64 Start(s32 x)
{
  // The bias is just under one, so the floor rounds an edge up to a whole column: 5 stays 5 and
  // 5.5 becomes 6. The 2048 units short of a full one absorb what Step's rounding adds over at
  // most 511 rows; otherwise an edge meant for a whole column could land one too far right.
  return s64(x) * (s64(1) << 32) + 0xFFFFF800ll;
}

inline s32 Floor32(s64 v)
{
  return static_cast<s32>(v >> 32);
}

struct TriangleFlags
{
  bool shading = false;
  bool texture = false;
  bool raw = false;
  bool transparent = false;
  bool dither = false;
};

inline u32 Chan(const Vertex& v, u32 k)
{
  // k: 0 u, 1 v, 2 r, 3 g, 4 b
  switch (k)
  {
  case 0:
    return v.texcoord & 0xFF;
  case 1:
    return v.texcoord >> 8;
  default:
    return (v.color >> (8 * (k - 2))) & 0xFF;
  }
}

// One triangle with the flags a routine was chosen with.
inline void Triangle(State& s, const TriangleFlags& fl, const Vertex& v0, const Vertex& v1, const Vertex& v2)
{
  const Vertex* in[3] = {&v0, &v1, &v2};
  // The core is the leftmost vertex, with ties settled by input order, so it is chosen before
  // sorting. It anchors the interpolation and decides the direction in which rows are drawn.
  int core;
  if (v1.x <= v0.x)
    core = v2.x <= v1.x ? 2 : 1;
  else
    core = v2.x < v0.x ? 2 : 0;

  int idx[3] = {0, 1, 2};
  auto cx = [&](int i, int j)
  {
    if (in[idx[j]]->y < in[idx[i]]->y)
      std::swap(idx[i], idx[j]);
  };
  cx(1, 2);
  cx(0, 1);
  cx(1, 2);
  const Vertex& A = *in[idx[0]];
  const Vertex& B = *in[idx[1]];
  const Vertex& C = *in[idx[2]];
  const int core_pos = idx[0] == core ? 0 : (idx[1] == core ? 1 : 2);
  const Vertex& K = *in[core];

  if (A.y == C.y)
    return;
  if (std::abs(C.x - A.x) > 1023 || std::abs(C.x - B.x) > 1023 || std::abs(B.x - A.x) > 1023 || C.y - A.y > 511)
    return;
  const s64 den = s64(B.x - A.x) * (C.y - B.y) - s64(C.x - B.x) * (B.y - A.y);
  if (den == 0)
    return;

  // Interpolants: reference value and steps per component, all modulo 2^32.
  u32 ref[5] = {}, ddx[5] = {}, ddy[5] = {};
  const bool interp[5] = {fl.texture, fl.texture, fl.shading, fl.shading, fl.shading};
  for (u32 k = 0; k < 5; k++)
  {
    if (interp[k])
    {
      const s64 a = Chan(A, k), b = Chan(B, k), c = Chan(C, k);
      const s64 nx = ((b - a) * (C.y - B.y) - (c - b) * (B.y - A.y)) * 4096;
      const s64 ny = (s64(B.x - A.x) * (c - b) - s64(C.x - B.x) * (b - a)) * 4096;
      // Steps are 8.24 fixed point with only 12 fraction bits in use, because the division
      // truncates before the second factor of 4096: one level over three pixels gives 4096 / 3 =
      // 1365, then 5591040.
      ddx[k] = static_cast<u32>((nx / den) * 4096);
      ddy[k] = static_cast<u32>((ny / den) * 4096);
    }
    // The value at K plus a half is carried back to x = 0, y = 0. It may wrap, and adding the
    // steps in draw_row wraps it back. A component with zero steps keeps K's value throughout.
    ref[k] = (Chan(K, k) << 24) + 0x800000u - static_cast<u32>(K.x) * ddx[k] - static_cast<u32>(K.y) * ddy[k];
  }

  const s64 long_step = Step(C.x - A.x, C.y - A.y);
  s64 upper_step;
  bool short_right;
  if (B.y == A.y)
  {
    upper_step = 0;
    short_right = B.x > A.x;
  }
  else
  {
    upper_step = Step(B.x - A.x, B.y - A.y);
    short_right = upper_step > long_step;
  }
  const s64 lower_step = C.y == B.y ? 0 : Step(C.x - B.x, C.y - B.y);

  const PixelFlags pf{fl.texture, fl.raw, fl.transparent, fl.dither};

  auto draw_row = [&](s32 yi, s64 short_edge, s64 long_edge)
  {
    const s64 le = short_right ? long_edge : short_edge;
    const s64 re = short_right ? short_edge : long_edge;
    const s32 x_start = Floor32(le), x_bound = Floor32(re);
    const s32 y = yi & 511;
    if (RowSkipped(s, y))
      return;
    for (s32 xi = x_start; xi < x_bound; xi++)
    {
      // Only the span's start is wrapped to 11 bits and columns count on from it: a start of 2040
      // becomes -8, so the ninth pixel lands in column 0. Interpolation keeps the unwrapped xi.
      const s32 col = Sext11(x_start) + (xi - x_start);
      if (col < s.left || col > s.right)
        continue;
      u32 val[5];
      for (u32 k = 0; k < 5; k++)
        val[k] = (ref[k] + static_cast<u32>(xi) * ddx[k] + static_cast<u32>(y) * ddy[k]) >> 24;
      Plot(s, pf, col, y, val[2], val[3], val[4], val[0], val[1]);
    }
  };

  // The long edge at row y is always start(A.x) + (y - A.y) steps; short edges are walked from their part's vertex.
  auto long_at = [&](s32 y) { return Start(A.x) + s64(y - A.y) * long_step; };
  auto down = [&](s32 from, s32 to, const Vertex& anchor, s64 step)
  {
    for (s32 y = from; y < to; y++)
    {
      const s32 sy = Sext11(y);
      // A row past the bottom ends this part; one above the top is only passed over, as later rows
      // may enter the area.
      if (sy > s.bottom)
        break;
      if (sy >= s.top)
        draw_row(y, Start(anchor.x) + s64(y - anchor.y) * step, long_at(y));
    }
  };
  auto up = [&](s32 from, s32 to, const Vertex& anchor, s64 step)
  {
    for (s32 y = from - 1; y >= to; y--)
    {
      const s32 sy = Sext11(y);
      if (sy < s.top)
        break;
      if (sy <= s.bottom)
        draw_row(y, Start(anchor.x) - s64(anchor.y - y) * step, long_at(y));
    }
  };

  // Rows are walked away from the core's row; with the core in the middle, the lower part goes
  // down first, then the upper part goes up. The order matters when the texture lies in the area
  // being drawn, as later rows then read earlier output.
  if (core_pos == 0)
  {
    down(A.y, B.y, A, upper_step);
    down(B.y, C.y, B, lower_step);
  }
  else if (core_pos == 1)
  {
    down(B.y, C.y, B, lower_step);
    up(B.y, A.y, B, upper_step);
  }
  else
  {
    up(C.y, B.y, C, lower_step);
    up(B.y, A.y, B, upper_step);
  }
}

// A polygon record's dispatch: which flags its routine has.
inline TriangleFlags PolygonFlags(u32 rc, u32 draw_mode)
{
  TriangleFlags f;
  f.shading = (rc >> 28) & 1;
  f.texture = (rc >> 26) & 1;
  f.raw = f.texture && ((rc >> 24) & 1);
  f.transparent = (rc >> 25) & 1;
  const bool dither_bit = (draw_mode >> 9) & 1;
  const bool raw_bit = (rc >> 24) & 1;
  // Dithering needs a colour that is shaded or multiplied into a texture; the raw bit rules it out
  // even for an untextured polygon.
  f.dither = dither_bit && (f.shading || (f.texture && !raw_bit)) && !raw_bit;
  if (!f.shading || f.raw)
    f.shading = false;
  return f;
}

inline void Polygon(State& s, u32 rc, const Vertex* v, u32 count)
{
  const TriangleFlags f = PolygonFlags(rc, s.draw_mode);
  Triangle(s, f, v[0], v[1], v[2]);
  if (count == 4)
    Triangle(s, f, v[2], v[1], v[3]);
}

// One line segment, both ends included.
inline void Segment(State& s, bool shading, bool transparent, bool dither, const Vertex& p0, const Vertex& p1)
{
  s64 dx = p1.x - p0.x, dy = p1.y - p0.y;
  if (std::llabs(dx) > 1023 || std::llabs(dy) > 511)
    return;
  const s64 k = std::max(std::llabs(dx), std::llabs(dy));
  // Lines run from left to right. With equal x, p1 is the start, so a vertical line is walked from
  // its second vertex.
  const Vertex& st = (k == 0 || p0.x < p1.x) ? p0 : p1;
  const Vertex& en = (k == 0 || p0.x < p1.x) ? p1 : p0;
  dx = en.x - st.x;
  dy = en.y - st.y;
  auto div = [k](s64 d) -> s64
  {
    if (k == 0)
      return 0;
    s64 n = d * (s64(1) << 32);
    if (d < 0)
      n -= k - 1;
    if (n > 0)
      n += k - 1;
    return n / k;
  };
  const s64 sx = div(dx), sy = div(dy);
  const PixelFlags pf{false, false, transparent, dither};
  for (s64 i = 0; i <= k; i++)
  {
    const s64 x = s64(st.x) * (s64(1) << 32) + 0x7FFFFC00ll + i * sx;
    // The bias sends ties to the next row in the direction of travel: at i = 1, (0, 0) to (2, 1)
    // has y = 0.5 + 0.5 = 1, while (0, 1) to (2, 0) comes just under 1, so row 0.
    const s64 y = s64(st.y) * (s64(1) << 32) + (sy >= 0 ? 0x80000000ll : 0x7FFFFC00ll) + i * sy;
    const s32 px = static_cast<s32>((x >> 32) & 2047), py = static_cast<s32>((y >> 32) & 2047);
    u32 c[3];
    for (u32 j = 0; j < 3; j++)
    {
      const s32 a = (st.color >> (8 * j)) & 0xFF, b = (en.color >> (8 * j)) & 0xFF;
      u32 fixed = (static_cast<u32>(a) << 12) + 0x800;
      // From 0 to 255 over k = 2, the middle pixel has 2048 + 522240 = 524288, which is 128 after
      // the shift. A falling channel relies on unsigned wrap.
      if (shading && k > 0)
        fixed += static_cast<u32>(i) * static_cast<u32>(((b - a) * 4096) / static_cast<s32>(k));
      c[j] = (fixed >> 12) & 0xFF;
    }
    if (RowSkipped(s, py) || px < s.left || px > s.right || py < s.top || py > s.bottom)
      continue;
    Plot(s, pf, px, py, c[0], c[1], c[2], 0, 0);
  }
}

inline void Rectangle(State& s, bool texture, bool raw, bool transparent, s32 x, s32 y, u32 width, u32 height,
                      u16 texcoord, u32 color)
{
  const PixelFlags pf{texture, texture && raw, transparent, false};
  const bool flip_x = (s.draw_mode >> 12) & 1, flip_y = (s.draw_mode >> 13) & 1;
  for (u32 i = 0; i < height; i++)
  {
    const s32 py = y + static_cast<s32>(i);
    // v is computed from i, so clipped or skipped rows still advance the texture. It wraps within
    // a byte: 250 plus 10 is 4.
    const u32 v = ((texcoord >> 8) + (flip_y ? -static_cast<s32>(i) : static_cast<s32>(i))) & 0xFF;
    if (py < s.top || py > s.bottom || RowSkipped(s, py))
      continue;
    for (u32 j = 0; j < width; j++)
    {
      const s32 px = x + static_cast<s32>(j);
      // An x-flipped row starts one texel to the right: u + 1, u, u - 1, ...
      const u32 u = ((texcoord & 0xFF) + (flip_x ? 1 - static_cast<s32>(j) : static_cast<s32>(j))) & 0xFF;
      if (px < s.left || px > s.right)
        continue;
      Plot(s, pf, px, py & 511, color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF, u, v);
    }
  }
}

} // namespace GPUSWRef

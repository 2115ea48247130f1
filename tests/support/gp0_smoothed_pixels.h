#pragma once

// Which VRAM pixels a multisampling renderer may draw otherwise than the console after a GP0 list: the pixels a
// triangle's samples reach but the console's test of the pixel's own point does not settle alone, and every pixel
// that took its value from such a pixel since. Everything else must be the console's exactly.
//
// A pixel is settled by a triangle when the console draws it and its eight neighbours: the triangle is convex, so it
// then holds the whole square between the neighbours' points and with it every sample of the pixel. The pixels a
// triangle's samples may reach are those whose square of one pixel about the point meets the triangle. Rectangles
// and lines cover whole pixels and settle every pixel they draw. Later commands carry the unsettled pixels on:
// an opaque untextured draw or a fill over a pixel settles it, a write without the mask check settles it, a copy
// takes the source's state, and a textured primitive reading an unsettled texel or palette entry leaves every
// pixel it reaches unsettled. Blended or mask-checked draws keep what was there.

#include "support/gp0_random_lists.h"

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

namespace GP0RandomLists
{

class SmoothedPixels
{
public:
  // `reference` draws a list on the reference renderer from a reset and gives its VRAM; it finds what each
  // primitive covers alone, drawn flat and opaque.
  using Reference = std::function<std::vector<u16>(const Words&)>;

  static std::vector<bool> Of(const List& list, const Reference& reference)
  {
    SmoothedPixels s(reference);
    for (size_t i = 0; i < list.commands.size(); i++)
      s.Step(list.commands[i], (i < list.reads.size()) ? list.reads[i] : std::vector<Rect>{});
    return std::move(s.m_unsettled);
  }

private:
  explicit SmoothedPixels(const Reference& reference) : m_reference(reference), m_unsettled(VRAM_W * VRAM_H) {}

  static u32 Index(s32 x, s32 y)
  {
    return static_cast<u32>(y & static_cast<s32>(VRAM_H - 1)) * VRAM_W + static_cast<u32>(x & (VRAM_W - 1));
  }
  static s32 Signed11(u32 v) { return static_cast<s32>(v << 21) >> 21; }

  struct Point
  {
    s32 x, y;
  };

  Point Position(u32 word) const
  {
    return {Signed11(word & 0x7FFu) + m_offset_x, Signed11((word >> 16) & 0x7FFu) + m_offset_y};
  }

  // What a flat, opaque, white form of a primitive covers alone under the current drawing area and offset.
  std::vector<bool> Coverage(const Words& primitive) const
  {
    const Words words = Join({Environment(), {m_area_tl, m_area_br, m_offset_word}, primitive});
    const std::vector<u16> vram = m_reference(words);
    std::vector<bool> covered(VRAM_W * VRAM_H);
    for (u32 i = 0; i < vram.size() && i < covered.size(); i++)
      covered[i] = (vram[i] != 0);
    return covered;
  }

  bool AnyUnsettled(const std::vector<Rect>& reads) const
  {
    for (const Rect& r : reads)
    {
      // One texel more about the rectangle for the rounding of interpolated coordinates.
      for (s32 y = r.y0 - 1; y <= r.y1 + 1; y++)
        for (s32 x = r.x0 - 1; x <= r.x1 + 1; x++)
          if (m_unsettled[Index(x, y)])
            return true;
    }
    return false;
  }

  // Applies a draw to the pixels `reached`, of which `settled` are drawn exactly when the source is.
  void Draw(const std::vector<u32>& reached, const std::vector<bool>& settled, bool source_unsettled, bool overwrites)
  {
    for (const u32 i : reached)
    {
      if (source_unsettled || !settled[i])
        m_unsettled[i] = true;
      else if (overwrites)
        m_unsettled[i] = false;
    }
  }

  void Triangle(Point a, Point b, Point c, bool source_unsettled, bool overwrites)
  {
    const std::vector<bool> covered =
        Coverage({0x20FFFFFFu, XY(a.x - m_offset_x, a.y - m_offset_y), XY(b.x - m_offset_x, b.y - m_offset_y),
                  XY(c.x - m_offset_x, c.y - m_offset_y)});
    const s32 x0 = std::min({a.x, b.x, c.x}), x1 = std::max({a.x, b.x, c.x});
    const s32 y0 = std::min({a.y, b.y, c.y}), y1 = std::max({a.y, b.y, c.y});
    const s64 area = static_cast<s64>(b.x - a.x) * (c.y - a.y) - static_cast<s64>(c.x - a.x) * (b.y - a.y);
    // Flat or larger than the console draws: no sample of any pixel.
    if (area == 0 || x1 - x0 >= static_cast<s32>(VRAM_W) || y1 - y0 >= static_cast<s32>(VRAM_H))
      return;

    // Twice the coordinates, so that pixel squares have integer corners; edges oriented so the inside is positive.
    const std::array<Point, 3> p = {{{2 * a.x, 2 * a.y}, {2 * b.x, 2 * b.y}, {2 * c.x, 2 * c.y}}};
    const s64 sign = (area > 0) ? 1 : -1;
    std::vector<u32> reached;
    std::vector<bool> settled(VRAM_W * VRAM_H);
    // The row and column just outside the drawing area too: lavapipe and llvmpipe let a triangle's samples there
    // through the scissor.
    for (s32 y = std::max({y0 - 1, m_area_y0 - 1, 0}); y <= std::min(y1 + 1, m_area_y1 + 1); y++)
    {
      for (s32 x = std::max({x0 - 1, m_area_x0 - 1, 0}); x <= std::min(x1 + 1, m_area_x1 + 1); x++)
      {
        bool meets = true;
        for (u32 e = 0; e < 3 && meets; e++)
        {
          const Point& s = p[e];
          const Point& t = p[(e + 1) % 3];
          // The largest value of the edge function over the square's corners.
          s64 best = INT64_MIN;
          for (const s32 cy : {2 * y - 1, 2 * y + 1})
            for (const s32 cx : {2 * x - 1, 2 * x + 1})
              best = std::max(
                  best, sign * (static_cast<s64>(t.x - s.x) * (cy - s.y) - static_cast<s64>(t.y - s.y) * (cx - s.x)));
          meets = (best >= 0);
        }
        if (!meets)
          continue;
        const u32 i = Index(x, y);
        reached.push_back(i);
        bool all = true;
        for (s32 dy = -1; dy <= 1 && all; dy++)
          for (s32 dx = -1; dx <= 1 && all; dx++)
            all = (x + dx >= 0 && y + dy >= 0 && x + dx < static_cast<s32>(VRAM_W) &&
                   y + dy < static_cast<s32>(VRAM_H) && covered[Index(x + dx, y + dy)]);
        settled[i] = all;
      }
    }
    Draw(reached, settled, source_unsettled, overwrites);
  }

  // A rectangle or line: every pixel it covers is settled.
  void Covering(const Words& flat, bool source_unsettled, bool overwrites)
  {
    const std::vector<bool> covered = Coverage(flat);
    std::vector<u32> reached;
    for (u32 i = 0; i < covered.size(); i++)
      if (covered[i])
        reached.push_back(i);
    Draw(reached, covered, source_unsettled, overwrites);
  }

  static void Extent(u32 word, u32* w, u32* h)
  {
    *w = ((word & 0xFFFFu) - 1u) % VRAM_W + 1u;
    *h = ((word >> 16) - 1u) % VRAM_H + 1u;
  }

  void Step(const Words& c, const std::vector<Rect>& reads)
  {
    if (c.empty())
      return;
    const u32 op = c[0] >> 24;
    const bool semi = (op & 0x02) != 0;
    if (op >= 0x20 && op < 0x40)
    {
      const bool gouraud = op & 0x10, quad = op & 0x08, textured = op & 0x04;
      const u32 n = quad ? 4 : 3, stride = 1 + (textured ? 1 : 0) + (gouraud ? 1 : 0);
      std::array<Point, 4> v = {};
      // Vertex i's position: i strides after the first word (a stride is a colour when Gouraud, the position and
      // the texel coordinates when textured; the first vertex's colour is in the first word).
      for (u32 i = 0; i < n; i++)
        v[i] = Position(c[std::min<size_t>(1 + i * stride, c.size() - 1)]);
      const bool source = textured && AnyUnsettled(reads);
      const bool overwrites = !textured && !semi && !m_check_mask;
      Triangle(v[0], v[1], v[2], source, overwrites);
      if (quad)
        Triangle(v[1], v[2], v[3], source, overwrites);
    }
    else if (op >= 0x40 && op < 0x60)
    {
      const bool gouraud = op & 0x10, poly = op & 0x08;
      Words flat = {(poly ? 0x48FFFFFFu : 0x40FFFFFFu)};
      for (size_t i = 1; i < c.size(); i++)
      {
        if (poly && (c[i] & 0xF000F000u) == 0x50005000u)
          break;
        if (gouraud && (i % 2) == 0)
          continue; // a colour word
        flat.push_back(c[i]);
      }
      if (poly)
        flat.push_back(0x55555555u);
      Covering(flat, false, !semi && !m_check_mask);
    }
    else if (op >= 0x60 && op < 0x80)
    {
      const bool textured = op & 0x04;
      Words flat = {(static_cast<u32>(op & 0x18) << 24) | 0x60FFFFFFu, c[1]};
      if ((op & 0x18) == 0)
        flat.push_back(c[textured ? 3 : 2]);
      Covering(flat, textured && AnyUnsettled(reads), !textured && !semi && !m_check_mask);
    }
    else if (op == 0x02)
    {
      const s32 x = static_cast<s32>(c[1] & 0x3F0u), y = static_cast<s32>((c[1] >> 16) & 0x1FFu);
      const s32 w = static_cast<s32>(((c[2] & 0x3FFu) + 15u) & ~15u), h = static_cast<s32>((c[2] >> 16) & 0x1FFu);
      for (s32 dy = 0; dy < h; dy++)
        for (s32 dx = 0; dx < w; dx++)
          m_unsettled[Index(x + dx, y + dy)] = false;
    }
    else if (op >= 0xA0 && op < 0xC0)
    {
      u32 w, h;
      Extent(c[2], &w, &h);
      const s32 x = static_cast<s32>(c[1] & 0x3FFu), y = static_cast<s32>((c[1] >> 16) & 0x1FFu);
      for (u32 dy = 0; dy < h && !m_check_mask; dy++)
        for (u32 dx = 0; dx < w; dx++)
          m_unsettled[Index(x + static_cast<s32>(dx), y + static_cast<s32>(dy))] = false;
    }
    else if (op >= 0x80 && op < 0xA0)
    {
      u32 w, h;
      Extent(c[3], &w, &h);
      const s32 sx = static_cast<s32>(c[1] & 0x3FFu), sy = static_cast<s32>((c[1] >> 16) & 0x1FFu);
      const s32 dx = static_cast<s32>(c[2] & 0x3FFu), dy = static_cast<s32>((c[2] >> 16) & 0x1FFu);
      const std::vector<bool> before = m_unsettled;
      bool any = false;
      std::vector<bool> source(VRAM_W * VRAM_H);
      for (u32 y = 0; y < h; y++)
      {
        for (u32 x = 0; x < w; x++)
        {
          const u32 i = Index(sx + static_cast<s32>(x), sy + static_cast<s32>(y));
          source[i] = true;
          any = any || before[i];
        }
      }
      for (u32 y = 0; y < h; y++)
      {
        for (u32 x = 0; x < w; x++)
        {
          const u32 d = Index(dx + static_cast<s32>(x), dy + static_cast<s32>(y));
          // A copy over its own source reads rows it wrote: any unsettled source pixel may then go anywhere.
          const bool from = (source[d] && any) || before[Index(sx + static_cast<s32>(x), sy + static_cast<s32>(y))];
          m_unsettled[d] = m_check_mask ? (before[d] || from) : from;
        }
      }
    }
    else if (op == 0xE3)
    {
      m_area_tl = c[0];
      m_area_x0 = static_cast<s32>(c[0] & 0x3FFu), m_area_y0 = static_cast<s32>((c[0] >> 10) & 0x1FFu);
    }
    else if (op == 0xE4)
    {
      m_area_br = c[0];
      m_area_x1 = static_cast<s32>(c[0] & 0x3FFu), m_area_y1 = static_cast<s32>((c[0] >> 10) & 0x1FFu);
    }
    else if (op == 0xE5)
    {
      m_offset_word = c[0];
      m_offset_x = Signed11(c[0] & 0x7FFu), m_offset_y = Signed11((c[0] >> 11) & 0x7FFu);
    }
    else if (op == 0xE6)
    {
      m_check_mask = (c[0] & 2u) != 0;
    }
  }

  const Reference& m_reference;
  std::vector<bool> m_unsettled;
  u32 m_area_tl = 0xE3000000u, m_area_br = 0xE4000000u | (511u << 10) | 1023u, m_offset_word = 0xE5000000u;
  s32 m_area_x0 = 0, m_area_y0 = 0, m_area_x1 = 1023, m_area_y1 = 511;
  s32 m_offset_x = 0, m_offset_y = 0;
  bool m_check_mask = false;
};

} // namespace GP0RandomLists

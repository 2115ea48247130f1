#pragma once

// Random but valid GP0 command lists from a seed, for comparing renderers on whole VRAM: uploads, every polygon,
// line and rectangle kind, fills, copies, E1-E6 and 01h, with the drawing area, offsets, texture pages and windows in
// simple ranges. Each list says whether a textured primitive in it may read texels (or its palette) from where it
// draws: what the console gives there depends on its texture cache, which no renderer here models.

#include "common/types.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace GP0RandomLists
{

using Words = std::vector<u32>;

inline constexpr u32 VRAM_W = 1024;
inline constexpr u32 VRAM_H = 512;

inline u32 XY(s32 x, s32 y)
{
  return (static_cast<u32>(y & 0xFFFF) << 16) | static_cast<u32>(x & 0xFFFF);
}

inline Words Join(const std::vector<Words>& commands)
{
  Words out;
  for (const Words& c : commands)
    out.insert(out.end(), c.begin(), c.end());
  return out;
}

// The words every list starts from after a reset: the whole VRAM as drawing area, no offset, no window, no mask.
inline Words Environment()
{
  return {0xE1000000u, 0xE2000000u, 0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u, 0xE6000000u};
}

// A VRAM rectangle, inclusive, in unwrapped coordinates (x may pass 1023 and y 511: it wraps).
struct Rect
{
  s32 x0, y0, x1, y1;
};

struct List
{
  // One entry per GP0 command, so that a list can be cut down command by command.
  std::vector<Words> commands;
  // Per command, the VRAM rectangles (inclusive, x may pass 1023) a textured primitive reads texels and palettes from.
  std::vector<std::vector<Rect>> reads;
  bool self_sampling = false;

  Words Flat() const { return Join(commands); }
};

class Generator
{
public:
  explicit Generator(u32 seed) : m_rng(seed) {}

  List Next(u32 commands = 0)
  {
    m_list = {};
    m_reads.clear();
    m_state = {};
    if (commands == 0)
      commands = 8 + Pick(32);
    // Texels and palettes to draw with first, anywhere.
    const u32 uploads = 1 + Pick(4);
    for (u32 i = 0; i < uploads; i++)
      Upload();
    // Each kind of command with its share of a hundred.
    using Step = void (Generator::*)();
    static constexpr std::pair<u32, Step> kinds[] = {
        {30, &Generator::Polygon}, {12, &Generator::Rectangle}, {10, &Generator::Line},
        {6, &Generator::Upload},   {4, &Generator::Fill},       {5, &Generator::Copy},
        {8, &Generator::DrawMode}, {8, &Generator::Window},     {5, &Generator::DrawingArea},
        {4, &Generator::Offset},   {4, &Generator::MaskBits},   {4, &Generator::ClearCache},
    };
    for (u32 i = 0; i < commands; i++)
    {
      u32 pick = Pick(100);
      for (const auto& [share, step] : kinds)
      {
        if (pick < share)
        {
          (this->*step)();
          break;
        }
        pick -= share;
      }
    }
    return std::move(m_list);
  }

private:
  struct State
  {
    u32 page = 0; // texture page field: bits 0-4 page, 5-6 blend mode, 7-8 depth
    u32 window = 0;
    s32 area_x0 = 0, area_y0 = 0, area_x1 = 1023, area_y1 = 511;
    s32 offset_x = 0, offset_y = 0;
  };

  u32 Bits() { return static_cast<u32>(m_rng()); }
  u32 Pick(u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(m_rng); }
  s32 Range(s32 lo, s32 hi) { return std::uniform_int_distribution<s32>(lo, hi)(m_rng); }
  bool Chance(u32 percent) { return Pick(100) < percent; }

  void Add(Words words)
  {
    m_list.commands.push_back(std::move(words));
    m_list.reads.push_back(std::move(m_reads));
    m_reads.clear();
  }

  // A colour word's 24 bits, now and then the unmodulated 0x808080 or white.
  u32 Colour()
  {
    const u32 k = Pick(8);
    return (k == 0) ? 0x808080u : (k == 1) ? 0xFFFFFFu : (Bits() & 0xFFFFFFu);
  }

  u32 PageField()
  {
    const u32 depth = Pick(3);
    return Pick(32) | (Pick(4) << 5) | (depth << 7);
  }

  // A palette field: x in units of 16, any row.
  u32 ClutField() { return Pick(64) | (Pick(512) << 6); }

  void Upload()
  {
    u32 x, y, w, h;
    const u32 k = Pick(4);
    if (k == 0)
    {
      // A palette row.
      x = 16 * Pick(64);
      y = Pick(512);
      w = Chance(50) ? 16 : 256;
      h = 1;
    }
    else if (k == 1)
    {
      // A 4 x 16 tile of a 4-bit texture, as the page caches patch in place.
      x = 4 * Pick(256);
      y = 16 * Pick(32);
      w = 4;
      h = 16;
    }
    else
    {
      x = Pick(1024);
      y = Pick(512);
      w = 1 + Pick(64);
      h = 1 + Pick(64);
    }
    Words words = {0xA0000000u, XY(x, y), XY(w, h)};
    const bool masked = Chance(20);
    for (u32 i = 0; i < (w * h + 1) / 2; i++)
      words.push_back(Bits() & (masked ? 0xFFFFFFFFu : 0x7FFF7FFFu));
    Add(std::move(words));
  }

  void Fill() { Add({0x02000000u | (Bits() & 0xFFFFFFu), XY(Pick(1024), Pick(512)), XY(Pick(160), Pick(120))}); }

  void Copy()
  {
    Add({0x80000000u, XY(Pick(1024), Pick(512)), XY(Pick(1024), Pick(512)), XY(1 + Pick(96), 1 + Pick(96))});
  }

  void DrawMode()
  {
    // Page, blend mode, depth, dithering and drawing to the displayed area; depth 3 reads as 15-bit.
    m_state.page = Pick(512);
    Add({0xE1000000u | m_state.page | (Pick(2) << 9) | (Pick(2) << 10)});
  }

  void Window()
  {
    // Any masks, contiguous or not, and offsets; now and then none.
    m_state.window = Chance(20) ? 0u : (Bits() & 0xFFFFFu);
    Add({0xE2000000u | m_state.window});
  }

  void DrawingArea()
  {
    m_state.area_x0 = Range(0, 255);
    m_state.area_y0 = Range(0, 127);
    m_state.area_x1 = Range(m_state.area_x0 + 32, 1023);
    m_state.area_y1 = Range(m_state.area_y0 + 32, 511);
    Add({0xE3000000u | static_cast<u32>(m_state.area_x0) | (static_cast<u32>(m_state.area_y0) << 10)});
    Add({0xE4000000u | static_cast<u32>(m_state.area_x1) | (static_cast<u32>(m_state.area_y1) << 10)});
  }

  void Offset()
  {
    m_state.offset_x = Range(-64, 64);
    m_state.offset_y = Range(-64, 64);
    Add({0xE5000000u | (static_cast<u32>(m_state.offset_x) & 0x7FF) |
         ((static_cast<u32>(m_state.offset_y) & 0x7FF) << 11)});
  }

  void MaskBits() { Add({0xE6000000u | Pick(4)}); }
  void ClearCache() { Add({0x01000000u}); }

  // A vertex position near (cx, cy) within `extent`, inside the range where neither its 11-bit field nor the
  // drawing offset added to it wraps.
  void Vertex(s32 cx, s32 cy, s32 extent, s32* x, s32* y)
  {
    *x = std::clamp(cx + Range(-extent, extent), -960, 959);
    *y = std::clamp(cy + Range(-extent / 2, extent / 2), -960, 959);
  }

  void Polygon()
  {
    const u32 command = 0x20u + Pick(32);
    const bool gouraud = command & 0x10, quad = command & 0x08, textured = command & 0x04;
    const u32 n = quad ? 4 : 3;
    // Mostly small or medium, now and then past the sizes the console draws (culled).
    const s32 extent = Chance(5) ? 600 : Chance(30) ? 120 : 30;
    const s32 cx = Range(-32, 1055), cy = Range(-32, 543);
    const u32 clut = ClutField();
    const u32 page = PageField();
    const bool rectangular = textured && quad && Chance(30);
    s32 xs[4], ys[4];
    u32 us[4], vs[4];
    if (rectangular)
    {
      // An axis-aligned textured quad, which the renderers may draw as a rectangle.
      const s32 w = Range(1, 64), h = Range(1, 64);
      const u32 u = Pick(256 - static_cast<u32>(w)), v = Pick(256 - static_cast<u32>(h));
      const s32 x0 = std::min(cx, 895), y0 = cy;
      const s32 qx[4] = {x0, x0 + w, x0, x0 + w}, qy[4] = {y0, y0, y0 + h, y0 + h};
      const u32 qu[4] = {u, u + w, u, u + w}, qv[4] = {v, v, v + h, v + h};
      for (u32 i = 0; i < 4; i++)
        xs[i] = qx[i], ys[i] = qy[i], us[i] = qu[i] & 0xFF, vs[i] = qv[i] & 0xFF;
    }
    else
    {
      for (u32 i = 0; i < n; i++)
      {
        Vertex(cx, cy, extent, &xs[i], &ys[i]);
        us[i] = Pick(256);
        vs[i] = Pick(256);
      }
    }
    const u32 first_colour = Colour();
    Words words = {(command << 24) | first_colour};
    for (u32 i = 0; i < n; i++)
    {
      if (i > 0 && gouraud)
        words.push_back(Chance(20) ? first_colour : Colour());
      words.push_back(XY(xs[i], ys[i]) & 0x07FF07FFu);
      if (textured)
        words.push_back((i == 0 ? (clut << 16) : (i == 1) ? (page << 16) : 0u) | (vs[i] << 8) | us[i]);
    }
    if (textured)
    {
      m_state.page = (m_state.page & ~0x1FFu) | page;
      s32 x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
      u32 u0 = us[0], u1 = us[0], v0 = vs[0], v1 = vs[0];
      for (u32 i = 1; i < n; i++)
      {
        x0 = std::min(x0, xs[i]), x1 = std::max(x1, xs[i]), y0 = std::min(y0, ys[i]), y1 = std::max(y1, ys[i]);
        u0 = std::min(u0, us[i]), u1 = std::max(u1, us[i]), v0 = std::min(v0, vs[i]), v1 = std::max(v1, vs[i]);
      }
      NoteTexturedDraw({x0 + m_state.offset_x, y0 + m_state.offset_y, x1 + m_state.offset_x, y1 + m_state.offset_y},
                       page, clut, u0, u1 - u0 + 1, v0, v1 - v0 + 1);
    }
    Add(std::move(words));
  }

  void Rectangle()
  {
    const u32 command = 0x60u + Pick(32);
    const bool textured = command & 0x04;
    const u32 size = (command >> 3) & 3;
    s32 w = (size == 1) ? 1 : (size == 2) ? 8 : 16, h = w;
    if (size == 0)
    {
      w = Chance(10) ? Range(0, 1023) : Range(0, 96);
      h = Chance(10) ? Range(0, 511) : Range(0, 96);
    }
    const s32 x = Range(-64, 959), y = Range(-64, 540);
    const u32 clut = ClutField();
    const u32 u = Pick(256), v = Pick(256);
    Words words = {(command << 24) | Colour(), XY(x, y) & 0x07FF07FFu};
    if (textured)
      words.push_back((clut << 16) | (v << 8) | u);
    if (size == 0)
      words.push_back(XY(w, h));
    if (textured && w > 0 && h > 0)
    {
      const s32 dx = x + m_state.offset_x, dy = y + m_state.offset_y;
      NoteTexturedDraw({dx, dy, dx + w - 1, dy + h - 1}, m_state.page, clut, u, static_cast<u32>(w), v,
                       static_cast<u32>(h));
    }
    Add(std::move(words));
  }

  void Line()
  {
    const u32 command = 0x40u + Pick(32);
    const bool gouraud = command & 0x10, poly = command & 0x08;
    const u32 points = poly ? 2 + Pick(5) : 2;
    const s32 extent = Chance(5) ? 1200 : 80;
    const s32 cx = Range(-32, 1055), cy = Range(-32, 543);
    Words words = {(command << 24) | Colour()};
    for (u32 i = 0; i < points; i++)
    {
      if (i > 0 && gouraud)
        words.push_back(Colour());
      s32 x, y;
      Vertex(cx, cy, extent, &x, &y);
      words.push_back(XY(x, y) & 0x07FF07FFu);
    }
    if (poly)
      words.push_back(0x55555555u);
    Add(std::move(words));
  }

  // The texels a textured primitive reads: with its window, the page's columns and rows the coordinates reach.
  void NoteTexturedDraw(Rect drawn, u32 page, u32 clut, u32 u, u32 width, u32 v, u32 height)
  {
    drawn.x0 = std::max(drawn.x0, m_state.area_x0);
    drawn.y0 = std::max(drawn.y0, m_state.area_y0);
    drawn.x1 = std::min(drawn.x1, m_state.area_x1);
    drawn.y1 = std::min(drawn.y1, m_state.area_y1);
    // Wider or taller than the console draws, or outside the drawing area: nothing is drawn.
    if (drawn.x0 > drawn.x1 || drawn.y0 > drawn.y1 || drawn.x1 - drawn.x0 > 1023 || drawn.y1 - drawn.y0 > 511)
      return;
    const u32 depth = std::min((page >> 7) & 3, 2u);
    const auto reach = [](u32 first, u32 count, u32 mask, u32 offset, u32* lo, u32* hi)
    {
      *lo = 255, *hi = 0;
      for (u32 i = 0; i < std::min(count, 256u); i++)
      {
        const u32 t = (((first + i) & 0xFF) & ~(mask * 8)) | ((offset & mask) * 8);
        *lo = std::min(*lo, t), *hi = std::max(*hi, t);
      }
    };
    u32 u_lo, u_hi, v_lo, v_hi;
    reach(u, width, m_state.window & 0x1F, (m_state.window >> 10) & 0x1F, &u_lo, &u_hi);
    reach(v, height, (m_state.window >> 5) & 0x1F, (m_state.window >> 15) & 0x1F, &v_lo, &v_hi);
    const s32 px = 64 * static_cast<s32>(page & 15), py = 256 * static_cast<s32>((page >> 4) & 1);
    const u32 shift = 2 - depth;
    const Rect texels = {px + static_cast<s32>(u_lo >> shift), py + static_cast<s32>(v_lo),
                         px + static_cast<s32>(u_hi >> shift), py + static_cast<s32>(v_hi)};
    bool overlaps = Overlaps(drawn, texels);
    m_reads.push_back(texels);
    if (depth < 2)
    {
      const s32 cx = 16 * static_cast<s32>(clut & 63), cy = static_cast<s32>(clut >> 6);
      const Rect palette = {cx, cy, cx + (depth ? 255 : 15), cy};
      overlaps = overlaps || Overlaps(drawn, palette);
      m_reads.push_back(palette);
    }
    m_list.self_sampling = m_list.self_sampling || overlaps;
  }

  // Whether a drawn rectangle (inside VRAM) meets a read one that may wrap past the right edge.
  static bool Overlaps(const Rect& drawn, const Rect& read)
  {
    for (s32 shift = 0; shift <= 1024; shift += 1024)
    {
      if (drawn.x0 <= read.x1 - shift && read.x0 - shift <= drawn.x1 && drawn.y0 <= read.y1 && read.y0 <= drawn.y1)
        return true;
    }
    return false;
  }

  std::mt19937 m_rng;
  List m_list;
  std::vector<Rect> m_reads;
  State m_state;
};

// Where two VRAM images differ.
struct Difference
{
  u32 pixels = 0;
  u32 first_x = 0, first_y = 0, first_a = 0, first_b = 0;
  u32 left = VRAM_W, top = VRAM_H, right = 0, bottom = 0;
  // The largest difference of a 5-bit component over the differing pixels (32 where a mask bit differs).
  u32 largest_step = 0;

  explicit operator bool() const { return pixels != 0; }

  // What fixed-point rounding of colours one step apart gives, which the fast rasteriser is allowed: a few pixels
  // (up to some dozens on a large Gouraud polygon), each component at most one step away.
  bool IsRoundingStep() const { return pixels != 0 && pixels <= 64 && largest_step <= 1; }

  std::string Describe() const
  {
    if (pixels == 0)
      return "same VRAM";
    return fmt::format("{} pixels differ within ({},{})-({},{}), first at {},{}: {:04X} against {:04X}", pixels, left,
                       top, right, bottom, first_x, first_y, first_a, first_b);
  }
};

// Compares two whole 1024 x 512 VRAM images.
inline Difference CompareVRAM(const u16* a, const u16* b)
{
  Difference d;
  for (u32 i = 0; i < VRAM_W * VRAM_H; i++)
  {
    if (a[i] == b[i])
      continue;
    const u32 x = i % VRAM_W, y = i / VRAM_W;
    if (d.pixels++ == 0)
      d.first_x = x, d.first_y = y, d.first_a = a[i], d.first_b = b[i];
    u32 step = ((a[i] ^ b[i]) & 0x8000) ? 32 : 0;
    for (u32 c = 0; c < 15; c += 5)
      step = std::max<u32>(step, static_cast<u32>(std::abs(static_cast<s32>((a[i] >> c) & 31) - ((b[i] >> c) & 31))));
    d.largest_step = std::max(d.largest_step, step);
    d.left = std::min(d.left, x), d.right = std::max(d.right, x);
    d.top = std::min(d.top, y), d.bottom = std::max(d.bottom, y);
  }
  return d;
}

// Whether every pixel where `a` differs from `b` has the value of one of its eight neighbours in `b`: what a texture
// coordinate rounded one step apart gives, the texel of the next pixel.
inline bool NeighboursValues(const u16* a, const u16* b)
{
  for (u32 i = 0; i < VRAM_W * VRAM_H; i++)
  {
    if (a[i] == b[i])
      continue;
    const s32 x = static_cast<s32>(i % VRAM_W), y = static_cast<s32>(i / VRAM_W);
    bool found = false;
    for (s32 dy = -1; dy <= 1 && !found; dy++)
    {
      for (s32 dx = -1; dx <= 1 && !found; dx++)
      {
        const s32 nx = x + dx, ny = y + dy;
        found = nx >= 0 && ny >= 0 && nx < static_cast<s32>(VRAM_W) && ny < static_cast<s32>(VRAM_H) &&
                a[i] == b[static_cast<u32>(ny) * VRAM_W + static_cast<u32>(nx)];
      }
    }
    if (!found)
      return false;
  }
  return true;
}

// Cuts a list down to the commands that still make `differs` true: each command in turn is left out for good when
// the list still differs without it (the first, which the others may need, included). For finding table cases.
template<typename Predicate>
std::vector<Words> Minimise(std::vector<Words> commands, Predicate differs)
{
  for (size_t i = commands.size(); i-- > 0;)
  {
    std::vector<Words> without = commands;
    without.erase(without.begin() + static_cast<ptrdiff_t>(i));
    if (differs(Join(without)))
      commands = std::move(without);
  }
  return commands;
}

// How many seeds a differential test runs, from its default or from the environment (QB_GP0_LISTS), and the first
// one (QB_GP0_FIRST_SEED), so that more can be run by hand.
inline u32 ListCount(u32 default_count)
{
  const char* v = std::getenv("QB_GP0_LISTS");
  return v ? static_cast<u32>(std::strtoul(v, nullptr, 10)) : default_count;
}
inline u32 FirstSeed()
{
  const char* v = std::getenv("QB_GP0_FIRST_SEED");
  return v ? static_cast<u32>(std::strtoul(v, nullptr, 10)) : 1u;
}

} // namespace GP0RandomLists

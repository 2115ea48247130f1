/*
 * Draws one-pixel-wide lines straight into the VRAM target, without queuing render blocks.
 * render_line flushes the queue, orders the two vertices from left to right and works out the
 * colour steps. It then calls one of 64 variants of draw_line, whose walk relies on that order: x
 * never decreases, while y may go either way. The chosen variant clips, mask-tests, dithers and
 * blends pixel by pixel.
 */
#include "psx_gpu/psx_gpu.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

using namespace PsxGpu;

namespace
{

struct LineColour
{
  // 12 fraction bits plus one half; the channel value is value >> 12.
  s32 r, g, b;
  s32 dr, dg, db;
};

// The dither offset (-4..3) by absolute VRAM position, the 4 x 4 matrix.
s32 line_dither(s32 x, s32 y)
{
  const s32 d = (((x ^ y) >> 1) & 1) | ((y & 1) << 1) | (((x ^ y) & 1) << 2);
  return d - 4;
}

u32 to_five_bits(s32 channel, bool dithered, s32 x, s32 y)
{
  // The clamp keeps the result within five bits: 254 with offset 3 would be 257, and 257 >> 3 = 32
  // would spill into the next channel.
  if (dithered)
    channel = std::clamp(channel + line_dither(x, y), 0, 255);
  return static_cast<u32>(channel) >> 3;
}

u32 blend_channel(u32 mode, u32 b, u32 f)
{
  switch (mode)
  {
  case 0:
    return (b + f) >> 1;
  case 1:
    return std::min(b + f, 31u);
  case 2:
    return (b > f) ? (b - f) : 0;
  default:
    return std::min(b + (f >> 2), 31u);
  }
}

// One line variant: the per-pixel step of a mode combination, over both walk directions.
template<bool Shaded, bool Blended, bool Dithered, bool MaskEvaluate, u32 Mode>
void draw_line(PsxGpuContext* context, s32 xa, s32 ya, s32 xb, s32 yb, u32 flat, LineColour colour, bool x_major)
{
  const s32 dx = xb - xa;
  const s32 dy = yb - ya;
  const s32 ady = std::abs(dy);
  const s32 ystep = (dy < 0) ? -1 : 1;
  auto plot = [&](s32 x, s32 y)
  {
    // The clip bounds are inclusive. A clipped pixel only skips the write; the walk still calls
    // advance, so a line entering the area has the right colour there.
    if (x < context->clip_x0 || x > context->clip_x1 || y < context->clip_y0 || y > context->clip_y1)
      return;
    u16* pixel = context->vram_target + y * static_cast<s32>(VRAM_WIDTH) + x;
    if (MaskEvaluate && (*pixel & 0x8000))
      return;
    s32 r, g, b;
    if constexpr (Shaded)
    {
      r = colour.r >> 12;
      g = colour.g >> 12;
      b = colour.b >> 12;
    }
    else
    {
      r = static_cast<s32>(flat & 0xFF);
      g = static_cast<s32>((flat >> 8) & 0xFF);
      b = static_cast<s32>((flat >> 16) & 0xFF);
    }
    u32 r5 = to_five_bits(r, Dithered, x, y);
    u32 g5 = to_five_bits(g, Dithered, x, y);
    u32 b5 = to_five_bits(b, Dithered, x, y);
    if constexpr (Blended)
    {
      const u16 d = *pixel;
      r5 = blend_channel(Mode, d & 31, r5);
      g5 = blend_channel(Mode, (d >> 5) & 31, g5);
      b5 = blend_channel(Mode, (d >> 10) & 31, b5);
    }
    *pixel = static_cast<u16>(r5 | (g5 << 5) | (b5 << 10) | context->mask_set_bits);
  };
  auto advance = [&]()
  {
    if constexpr (Shaded)
    {
      colour.r += colour.dr;
      colour.g += colour.dg;
      colour.b += colour.db;
    }
  };

  if (x_major)
  {
    // The error term starts at half a step, so y moves where the exact line reaches the middle
    // between rows. With dx = 4 and dy = 1, e runs 4, 6, 8: the third pixel is already on the next
    // row.
    s32 e = dx;
    s32 y = ya;
    for (s32 x = xa; x <= xb; x++)
    {
      plot(x, y);
      advance();
      e += 2 * ady;
      if (e >= 2 * dx)
      {
        y += ystep;
        e -= 2 * dx;
      }
    }
  }
  else
  {
    // Here the comparison is strict, so an exact half keeps the old x: with dx = 1 and dy = 2 the
    // columns are 0, 0, 1. Lines with dx equal to |dy| also come here.
    s32 e = ady;
    s32 x = xa;
    for (s32 i = 0, y = ya; i <= ady; i++, y += ystep)
    {
      plot(x, y);
      advance();
      e += 2 * dx;
      if (e > 2 * ady)
      {
        x++;
        e -= 2 * ady;
      }
    }
  }
}

using LineFunction = void (*)(PsxGpuContext*, s32, s32, s32, s32, u32, LineColour, bool);

template<u32 I>
constexpr LineFunction line_variant()
{
  // Index bits: 0 shaded, 1 blended, 2 dithered, 3 mask evaluation, 4-5 blend mode.
  return draw_line<(I & 1) != 0, (I & 2) != 0, (I & 4) != 0, (I & 8) != 0, (I >> 4) & 3>;
}

template<u32... I>
constexpr std::array<LineFunction, 64> make_line_variants(std::integer_sequence<u32, I...>)
{
  return {line_variant<I>()...};
}

constexpr std::array<LineFunction, 64> s_line_variants = make_line_variants(std::make_integer_sequence<u32, 64>());

} // namespace

void render_line(PsxGpuContext* context, PrimitiveVertex* vertices, u32 flags, u32 colour)
{
  flush_render_block_buffer(context);
  context->primitive_kind = PRIMITIVE_LINE;

  // With equal x the second vertex is the start, but a line of one pixel takes the first vertex's colour.
  const bool single_pixel = (vertices[0].x == vertices[1].x && vertices[0].y == vertices[1].y);
  const PrimitiveVertex* a = (vertices[0].x < vertices[1].x || single_pixel) ? &vertices[0] : &vertices[1];
  const PrimitiveVertex* b = (a == &vertices[0]) ? &vertices[1] : &vertices[0];
  const s32 dx = b->x - a->x;
  const s32 dy = b->y - a->y;
  // dx is never negative after the ordering, so one bound is enough for it. A line that is too
  // long is dropped whole, not clipped.
  if (dx > 1023 || dy > 511 || dy < -511)
    return;
  invalidate_texture_cache_region_viewport(context, a->x, std::min(a->y, b->y), b->x, std::max(a->y, b->y));

  const bool shaded = flags & 0x10;
  const bool blended = flags & 0x02;
  const u32 base = context->render_flags_base;
  const bool x_major = dx > std::abs(dy);
  LineColour c{};
  if (shaded)
  {
    // n is 0 only for a single pixel, hence the zero step. Truncation loses less than 1 per step,
    // under 1023 in all and below the half in start, so the last pixel gets b's exact colour.
    const s32 n = x_major ? dx : std::abs(dy);
    auto start = [](u8 value) { return (static_cast<s32>(value) << 12) | 0x800; };
    auto step = [n](u8 from, u8 to) { return n ? ((static_cast<s32>(to) - static_cast<s32>(from)) << 12) / n : 0; };
    c = {start(a->r), start(a->g), start(a->b), step(a->r, b->r), step(a->g, b->g), step(a->b, b->b)};
  }
  // An unblended line puts 0 in the mode bits. A shaded line with blend mode 2 and no other flag
  // gives 1 + 2 + 32 = 35.
  const u32 index = (shaded ? 1 : 0) | (blended ? 2 : 0) | ((base & RENDER_FLAGS_DITHER) ? 4 : 0) |
                    ((base & RENDER_FLAGS_MASK_EVALUATE) ? 8 : 0) |
                    (blended ? (((base >> RENDER_FLAGS_BLEND_MODE_SHIFT) & 3) << 4) : 0);
  s_line_variants[index](context, a->x, a->y, b->x, b->y, colour, c, x_major);
}

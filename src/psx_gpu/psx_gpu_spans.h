// A triangle's rows as runs between two edges (one or two a triangle), set up for the span rows. The AVX2 row drawers
// (emit_shaded_rows, emit_textured_rows) walk the same rows and edges from their own form of these cases.
#pragma once

#include "psx_gpu/psx_gpu.h"

#include <algorithm>
#include <cstdlib>

namespace PsxGpuSpans
{

using V = const PrimitiveVertex*;

// One edge from an anchor P towards Q: x on row y is bits 32-47 of ((start + (y - anchor_y) * slope) * reciprocal) <<
// shift, start being h * (P.x + 1) - 1 for the edge's height h: the ceiling of the exact position up to the rounding of
// the reciprocal (of h). A drawn triangle is less than 1024 pixels wide and 512 rows high, so the sum stays far inside
// 32 bits and slope * reciprocal below 2^31. Shifting left is a multiplication modulo 2^64, so the reciprocal is kept
// shifted already (`scale`, from a table of them).
struct Edge
{
  s32 start;
  s32 anchor_y;
  s32 slope;
  u64 scale;
};

ALWAYS_INLINE Edge make_edge(const PsxGpuContext* context, const PrimitiveVertex* p, const PrimitiveVertex* q)
{
  const s32 dy = q->y - p->y;
  const s32 h = std::abs(dy) & 1023;
  // Per row downward (a level edge has no reciprocal, so its slope is moot).
  const s32 slope = (dy >= 0) ? (q->x - p->x) : (p->x - q->x);
  Edge e;
  e.start = h * (p->x + 1) - 1;
  e.anchor_y = p->y;
  e.slope = slope;
  e.scale = context->edge_scales[h];
  return e;
}

// An edge walked row by row from `first_y`, `ystep` (+1 or -1) rows at a time, value and step shifted already.
struct EdgeWalk
{
  u64 value;
  u64 delta;

  ALWAYS_INLINE EdgeWalk(const Edge& e, s32 first_y, s32 ystep)
  {
    value = static_cast<u64>(static_cast<s64>(e.start + (first_y - e.anchor_y) * e.slope)) * e.scale;
    delta = static_cast<u64>(static_cast<s64>(ystep * e.slope)) * e.scale;
  }
};

// The runs of a triangle's rows: `count` of them, `rows` rows in all.
struct RunList
{
  RowRun* runs;
  u32 count = 0;
  u32 rows = 0;

  // The run of rows first_y, first_y + ystep, ... (count rows, already clipped), their left and right boundaries on
  // the edges `left` and `right`. The attributes step by their y gradients row by row from those at the left
  // vertex's row `base_y`.
  ALWAYS_INLINE void add(s32 base_y, s32 first_y, s32 ystep, s32 n, const Edge& left, const Edge& right)
  {
    if (n <= 0)
      return;
    const u32 start = rows;
    n = std::min<s32>(n, static_cast<s32>(PsxGpu::MAX_SPAN_ROWS - start));
    if (n <= 0)
      return;
    const EdgeWalk xl(left, first_y, ystep), xr(right, first_y, ystep);
    runs[count++] = {xl.value,
                     xl.delta,
                     xr.value,
                     xr.delta,
                     first_y,
                     ystep,
                     start,
                     static_cast<u32>(n),
                     static_cast<u32>(first_y - base_y)};
    rows = start + static_cast<u32>(n);
  }
};

// Rows top .. bottom (inclusive) drawn downward, clipped to the drawing area.
ALWAYS_INLINE void rows_down(RunList& list, const PsxGpuContext* context, s32 base_y, s32 top, s32 bottom,
                             const Edge& left, const Edge& right)
{
  const s32 first = std::max<s32>(top, context->clip_y0);
  const s32 last = std::min<s32>(bottom, context->clip_y1);
  list.add(base_y, first, 1, last - first + 1, left, right);
}

// Rows bottom .. top (inclusive, bottom >= top) drawn upward, clipped to the drawing area.
ALWAYS_INLINE void rows_up(RunList& list, const PsxGpuContext* context, s32 base_y, s32 bottom, s32 top,
                           const Edge& left, const Edge& right)
{
  const s32 first = std::min<s32>(bottom, context->clip_y1);
  const s32 last = std::max<s32>(top, context->clip_y0);
  list.add(base_y, first, -1, first - last + 1, left, right);
}

// Each routine's base row is the left vertex's: the callers pass it as the first argument, except where noted. A
// boundary that changes edges at the middle vertex's row is drawn as two runs of rows: down to (or up to) that row
// on the first edge, the rest on the second (made after the first run, which keeps fewer values live). The two-run
// forms are taken only with p1 strictly between p0 and p2.
ALWAYS_INLINE void spans_down_right(RunList& l, const PsxGpuContext* c, V p0, V p1, V p2, s32 base_y)
{
  const Edge e02 = make_edge(c, p0, p2), e01 = make_edge(c, p0, p1);
  rows_down(l, c, base_y, p0->y, p1->y, e02, e01);
  const Edge e12 = make_edge(c, p1, p2);
  rows_down(l, c, base_y, p1->y + 1, p2->y - 1, e02, e12);
}

ALWAYS_INLINE void spans_down_left(RunList& l, const PsxGpuContext* c, V p0, V p1, V p2, s32 base_y)
{
  const Edge e02 = make_edge(c, p0, p2), e01 = make_edge(c, p0, p1);
  rows_down(l, c, base_y, p0->y, p1->y, e01, e02);
  const Edge e12 = make_edge(c, p1, p2);
  rows_down(l, c, base_y, p1->y + 1, p2->y - 1, e12, e02);
}

ALWAYS_INLINE void spans_up_left(RunList& l, const PsxGpuContext* c, V p0, V p1, V p2, s32 base_y)
{
  const Edge e02 = make_edge(c, p0, p2), e01 = make_edge(c, p0, p1);
  rows_up(l, c, base_y, p0->y - 1, p1->y, e01, e02);
  const Edge e12 = make_edge(c, p1, p2);
  rows_up(l, c, base_y, p1->y - 1, p2->y + 1, e12, e02);
}

ALWAYS_INLINE void spans_up_right(RunList& l, const PsxGpuContext* c, V p0, V p1, V p2, s32 base_y)
{
  const Edge e02 = make_edge(c, p0, p2), e01 = make_edge(c, p0, p1);
  rows_up(l, c, base_y, p0->y - 1, p1->y, e02, e01);
  const Edge e12 = make_edge(c, p1, p2);
  rows_up(l, c, base_y, p1->y - 1, p2->y + 1, e02, e12);
}

ALWAYS_INLINE void spans_down_a(RunList& l, const PsxGpuContext* c, V p0, V p1, V p2, s32 base_y)
{
  rows_down(l, c, base_y, p0->y, p2->y - 1, make_edge(c, p0, p2), make_edge(c, p1, p2));
}

ALWAYS_INLINE void spans_down_b(RunList& l, const PsxGpuContext* c, V p0, V p1, V p2, s32 base_y)
{
  rows_down(l, c, base_y, p0->y, p1->y - 1, make_edge(c, p0, p1), make_edge(c, p0, p2));
}

ALWAYS_INLINE void spans_up_a(RunList& l, const PsxGpuContext* c, V p0, V p1, V p2, s32 base_y)
{
  rows_up(l, c, base_y, p0->y - 1, p2->y, make_edge(c, p0, p2), make_edge(c, p1, p2));
}

ALWAYS_INLINE void spans_up_b(RunList& l, const PsxGpuContext* c, V p0, V p1, V p2, s32 base_y)
{
  rows_up(l, c, base_y, p0->y - 1, p1->y, make_edge(c, p0, p1), make_edge(c, p0, p2));
}

ALWAYS_INLINE void spans_up_down(RunList& l, const PsxGpuContext* c, V p0, V p1, V p2, s32 base_y)
{
  const Edge e01 = make_edge(c, p0, p1), e21 = make_edge(c, p2, p1);
  rows_up(l, c, base_y, p0->y - 1, p1->y, e01, e21);
  const Edge e02 = make_edge(c, p0, p2);
  rows_down(l, c, base_y, p0->y, p2->y - 1, e02, e21);
}

// The runs of the triangle from its left, middle and right vertices (the orientation is 0 or 1).
ALWAYS_INLINE void triangle_runs(RunList& list, const PsxGpuContext* context, V a, V b, V c)
{
  const u32 index = ((a->y == b->y) ? 2 : ((b->y < a->y) ? 1 : 0)) + ((c->y == b->y) ? 8 : ((c->y < b->y) ? 4 : 0)) +
                    ((a->y == c->y) ? 32 : ((c->y < a->y) ? 16 : 0)) + 64u * context->orientation;
  const s32 base_y = a->y;
  switch (index)
  {
  case 0:
    spans_down_right(list, context, a, b, c, base_y);
    break;
  case 64:
    spans_down_left(list, context, a, b, c, base_y);
    break;
  case 68:
    spans_down_right(list, context, a, c, b, base_y);
    break;
  case 21:
    spans_up_left(list, context, a, b, c, base_y);
    break;
  case 85:
    spans_up_right(list, context, a, b, c, base_y);
    break;
  case 17:
    spans_up_right(list, context, a, c, b, base_y);
    break;
  case 1:
    spans_up_down(list, context, a, b, c, base_y);
    break;
  case 84:
    spans_up_down(list, context, a, c, b, base_y);
    break;
  case 2:
    spans_down_a(list, context, a, b, c, base_y);
    break;
  case 100:
    spans_down_a(list, context, a, c, b, base_y);
    break;
  case 72:
    spans_down_b(list, context, a, b, c, base_y);
    break;
  case 25:
    spans_up_b(list, context, a, b, c, base_y);
    break;
  case 86:
    spans_up_a(list, context, a, b, c, base_y);
    break;
  case 33:
    spans_up_a(list, context, a, c, b, base_y);
    break;
  default:
    break;
  }
}

} // namespace PsxGpuSpans

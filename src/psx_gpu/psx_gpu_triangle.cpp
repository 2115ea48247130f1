#include "psx_gpu/psx_gpu.h"
#include "psx_gpu/psx_gpu_spans.h"
#include "psx_gpu/psx_gpu_stages.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

using namespace PsxGpu;
using PsxGpuSpans::V;

namespace
{

constexpr s16 sign_extend_11(s32 value)
{
  return static_cast<s16>(static_cast<s32>(static_cast<u32>(value) << 21) >> 21);
}

// Texture page regions: 16 columns of 64 pixels in two rows of 256 lines, the top row in the low half. The columns
// from a left x in [-1024, 1023] and up to a right x in [-1024, 2046], each looked up at (x >> 6) + 16; the top row
// where the top y in [-1024, 1023] is below 256 and the bottom row where the bottom y in [-1024, 1534] is 256 or
// more, looked up at (y >> 8) + 4.
constexpr std::array<u32, 32> make_columns_from()
{
  std::array<u32, 32> table{};
  for (s32 i = 0; i < 32; i++)
    table[i] = ((0xFFFFu << std::max(i - 16, 0)) & 0xFFFFu) * 0x10001u;
  return table;
}
constexpr std::array<u32, 48> make_columns_to()
{
  std::array<u32, 48> table{};
  for (s32 i = 0; i < 48; i++)
    table[i] = (0xFFFFu >> (15 - std::clamp(i - 16, 0, 15))) * 0x10001u;
  return table;
}
// Together, so that one address reaches all four.
struct RegionTables
{
  std::array<u32, 32> columns_from;
  std::array<u32, 48> columns_to;
  std::array<u32, 8> top_row;
  std::array<u32, 10> bottom_row;
};
constexpr RegionTables s_region_tables = {
    make_columns_from(),
    make_columns_to(),
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0},
    {0, 0, 0, 0, 0, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000},
};

constexpr u8 s_right_mask_table[8] = {0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80, 0x00};

// The span rows of a run.
void emit_rows(PsxGpuContext* context, const RowRun& run)
{
  const u32 start = run.start;
  const s32 ystep = run.ystep;
  const s32 count = static_cast<s32>(run.count);
  const u32 dy = run.dy;
#if defined(QB_PSX_GPU_AVX2)
  if (context->use_avx2)
  {
    PsxGpuSetup::emit_rows_avx2(context, start, run.first_y, ystep, run.count, run.left, run.left_delta, run.right,
                                run.right_delta, dy);
    return;
  }
#endif
  u64 left = run.left, right = run.right;
  const s16 clip_x0 = context->clip_x0;
  const s16 clip_end = static_cast<s16>(context->clip_x1 + 1);
  u32 uvrg[4], uvrg_step[4];
  for (u32 t = 0; t < 4; t++)
  {
    uvrg[t] = static_cast<u32>(context->grad_origin[t]) + dy * static_cast<u32>(context->grad_dy[t]);
    uvrg_step[t] = static_cast<u32>(ystep) * static_cast<u32>(context->grad_dy[t]);
  }
  u32 blue = static_cast<u32>(context->blue_origin) + dy * static_cast<u32>(context->blue_dy);
  const u32 blue_step = static_cast<u32>(ystep) * static_cast<u32>(context->blue_dy);
  SpanEdge* edge = context->span_edges + start;
  s32* span_uvrg = context->span_uvrg[start];
  s32* span_blue = context->span_blue + start;
  s32 y = run.first_y;
  for (s32 r = 0; r < count; r++, y += ystep, edge++, span_uvrg += 4, span_blue++)
  {
    const s16 xl = static_cast<s16>(static_cast<u16>(left >> 32));
    const s16 xr = static_cast<s16>(static_cast<u16>(right >> 32));
    left += run.left_delta;
    right += run.right_delta;
    const s16 left_x = std::min<s16>(std::max(xl, clip_x0), clip_end);
    const s16 right_x = std::min<s16>(std::max(xr, clip_x0), clip_end);
    const u16 width = static_cast<u16>(right_x - left_x);
    edge->left_x = static_cast<u16>(left_x);
    edge->block_count = std::min<u16>(static_cast<u16>(static_cast<u16>(width + 7) >> 3), 128);
    edge->right_mask = static_cast<u16>(0xFF00 | s_right_mask_table[(width + 7) & 7]);
    edge->y = static_cast<u16>(y);
    for (u32 t = 0; t < 4; t++)
    {
      span_uvrg[t] = static_cast<s32>(uvrg[t]);
      uvrg[t] += uvrg_step[t];
    }
    *span_blue = static_cast<s32>(blue);
    blue += blue_step;
  }
}

// The span rows of the triangle's runs.
NEVER_INLINE void setup_spans(PsxGpuContext* context, V a, V b, V c)
{
  PsxGpuSpans::RunList list{context->row_runs};
  PsxGpuSpans::triangle_runs(list, context, a, b, c);
  context->row_run_count = list.count;
  context->span_count = static_cast<u16>(list.rows);
  for (u32 i = 0; i < list.count; i++)
    emit_rows(context, context->row_runs[i]);
}

// The triangle's vertices as drawn: left, middle and right, moved by the offset that brings the left vertex's x and
// the top vertex's y to their 11-bit values.
struct PreparedTriangle
{
  PrimitiveVertex* left;
  PrimitiveVertex* middle;
  PrimitiveVertex* right;
};

// A triangle's vertices in drawing order, before any move.
using SortedTriangle = TriangleOrder<PrimitiveVertex>;

template<bool CheckSize>
ALWAYS_INLINE bool sort_triangle(PrimitiveVertex* vertices, SortedTriangle* out)
{
  return sort_triangle_vertices<CheckSize>(vertices, out);
}

// The texture page regions of a triangle's bounding box within the clip regions. The indices are 64-bit so that their
// biases fold into the loads.
ALWAYS_INLINE u32 triangle_region_mask(const PsxGpuContext* context, s64 left_x, s64 right_x, s64 top_y, s64 bottom_y)
{
  const RegionTables& tables = s_region_tables;
  const u32 columns = tables.columns_from[static_cast<size_t>((left_x >> 6) + 16)] &
                      tables.columns_to[static_cast<size_t>((right_x >> 6) + 16)];
  const u32 rows = tables.top_row[static_cast<size_t>((top_y >> 8) + 4)] |
                   tables.bottom_row[static_cast<size_t>((bottom_y >> 8) + 4)];
  return columns & rows & context->clip_region_mask;
}

ALWAYS_INLINE void mark_triangle_regions(PsxGpuContext* context, u32 regions)
{
  context->dirty_4bpp |= regions;
  context->dirty_8bpp |= regions;
  context->dirty_8bpp_other |= regions;
  context->batch_regions |= regions;
  context->last_marked_regions = regions;
}

ALWAYS_INLINE void set_triangle_area(PsxGpuContext* context, const SortedTriangle& sorted)
{
  context->area_x2 = static_cast<u32>(std::abs(sorted.area));
  context->orientation = sorted.w ? 1 : 0;
}

// A triangle that moves no vertex: its regions marked and its area set, false where it draws in no region. Only a
// textured one reads triangle_regions (and each sets it).
template<bool Untextured = false>
ALWAYS_INLINE bool prepare_unmoved_triangle(PsxGpuContext* context, const SortedTriangle& sorted, PreparedTriangle* out)
{
  const u32 regions = triangle_region_mask(context, sorted.left->x, sorted.right->x, sorted.top_y, sorted.bottom_y);
  mark_triangle_regions(context, regions);
  if (regions == 0)
    return false;
  if (!Untextured)
    context->triangle_regions = regions;
  set_triangle_area(context, sorted);
  *out = {sorted.left, sorted.middle, sorted.right};
  return true;
}

// Vertices that must move are moved into `moved` (which may be `vertices` itself).
ALWAYS_INLINE bool prepare_triangle(PsxGpuContext* context, PrimitiveVertex* vertices, PrimitiveVertex* moved,
                                    PreparedTriangle* out)
{
  SortedTriangle sorted;
  if (!sort_triangle<true>(vertices, &sorted))
    return false;
  PrimitiveVertex *left = sorted.left, *mid = sorted.middle, *right = sorted.right;
  const s32 left_x = left->x, right_x = right->x, top_y = sorted.top_y, bottom_y = sorted.bottom_y;
  // Most triangles have their 11-bit positions already.
  if ((static_cast<u32>(left_x + 1024) | static_cast<u32>(top_y + 1024)) < 2048) [[likely]]
    return prepare_unmoved_triangle(context, sorted, out);

  const s32 new_left_x = sign_extend_11(left_x);
  const s16 offset_x = static_cast<s16>(new_left_x - left_x);
  const s32 new_top_y = sign_extend_11(top_y);
  const s16 offset_y = static_cast<s16>(new_top_y - top_y);
  // The moved right and bottom are the moved left and top plus the extent (the offsets never wrap: positions are
  // 11-bit values plus an 11-bit offset).
  const s64 left64 = new_left_x, top64 = new_top_y;
  const u32 regions =
      triangle_region_mask(context, left64, left64 + (right_x - left_x), top64, top64 + (bottom_y - top_y));
  mark_triangle_regions(context, regions);
  if (regions == 0)
    return false;
  context->triangle_regions = regions;
  for (u32 i = 0; i < 3; i++)
  {
    PrimitiveVertex vertex = vertices[i];
    vertex.x = static_cast<s16>(vertex.x + offset_x);
    vertex.y = static_cast<s16>(vertex.y + offset_y);
    moved[i] = vertex;
  }
  left = moved + (left - vertices);
  mid = moved + (mid - vertices);
  right = moved + (right - vertices);
  set_triangle_area(context, sorted);
  out->left = left;
  out->middle = mid;
  out->right = right;
  return true;
}

} // namespace

void compute_all_gradients(PsxGpuContext* context, const PrimitiveVertex* a, const PrimitiveVertex* b,
                           const PrimitiveVertex* c)
{
#if defined(QB_PSX_GPU_AVX2)
  if (context->use_avx2)
  {
    compute_all_gradients_avx2(context, a, b, c);
    return;
  }
#endif
  compute_all_gradients_scalar(context, a, b, c);
}

void compute_all_gradients_scalar(PsxGpuContext* context, const PrimitiveVertex* a, const PrimitiveVertex* b,
                                  const PrimitiveVertex* c)
{
  const GradientScale scale = gradient_scale(context);
  const auto gradient = [&](s32 n) { return scaled_gradient(scale, n); };

  const s32 xba = static_cast<s16>(b->x - a->x), xcb = static_cast<s16>(c->x - b->x);
  const s32 yba = static_cast<s16>(b->y - a->y), ycb = static_cast<s16>(c->y - b->y);
  const u8 ta[5] = {a->u, a->v, a->r, a->g, a->b};
  const u8 tb[5] = {b->u, b->v, b->r, b->g, b->b};
  const u8 tc[5] = {c->u, c->v, c->r, c->g, c->b};
  s32 dx[5], dy[5];
  for (u32 i = 0; i < 5; i++)
  {
    const s32 dba = static_cast<s16>(tb[i] - ta[i]);
    const s32 dcb = static_cast<s16>(tc[i] - tb[i]);
    dx[i] = gradient(dba * ycb - dcb * yba);
    dy[i] = gradient(dcb * xba - dba * xcb);
  }

  s32* steps[5] = {context->lane_steps_u, context->lane_steps_v, context->lane_steps_r, context->lane_steps_g,
                   context->lane_steps_b};
  for (u32 i = 0; i < 5; i++)
  {
    const u32 d = static_cast<u32>(dx[i]);
    for (u32 k = 0; k < 4; k++)
      steps[i][k] = static_cast<s32>(d * k);
    const s32 origin = static_cast<s32>((static_cast<u32>(ta[i]) << 16) + context->attr_bias -
                                        static_cast<u32>(static_cast<s32>(a->x)) * d);
    if (i < 4)
    {
      context->grad_dx[i] = dx[i];
      context->grad_dy[i] = dy[i];
      context->grad_origin[i] = origin;
    }
    else
    {
      context->blue_origin = origin;
      context->blue_dy = dy[i];
    }
  }
}

namespace
{

#if defined(QB_PSX_GPU_AVX2)
// The AVX2 row drawer of each set of triangle flags (null where the rows are queued): Gouraud untextured quads switch
// between their opaque and semi-transparent drawers from one quad to the next.
const std::array<ShadedTriangleFunction, 1024> s_avx2_row_drawers = []
{
  std::array<ShadedTriangleFunction, 1024> table{};
  for (u32 flags = 0; flags < table.size(); flags++)
  {
    if ((flags & (RENDER_FLAGS_TEXTURED | RENDER_FLAGS_SHADED)) == RENDER_FLAGS_SHADED)
      table[flags] = PsxGpuSetup::shaded_row_drawer_avx2(flags);
    else if (flags & RENDER_FLAGS_TEXTURED)
      table[flags] = PsxGpuSetup::textured_row_drawer_avx2(flags);
  }
  return table;
}();
#endif

// The handler and row drawer follow from the flags alone: they are chosen when those change.
ALWAYS_INLINE void select_triangle_drawing(PsxGpuContext* context, u16 new_flags)
{
  context->render_flags = new_flags;
  // With nothing queued a flush only ends the batch (as flush_render_block_buffer does), which needs no call: Gouraud
  // untextured quads drawn straight into VRAM change their flags here between opaque and semi-transparent ones.
  if (context->block_count == 0)
  {
    context->drawn_blocks = 0;
    end_render_batch(context);
  }
  else
  {
    flush_render_block_buffer(context);
  }
  context->primitive_kind = PRIMITIVE_TRIANGLE;
  context->handler = &render_triangle_block_handlers[new_flags];
  context->row_drawer = nullptr;
#if defined(QB_PSX_GPU_AVX2)
  if (context->use_avx2)
    context->row_drawer = s_avx2_row_drawers[new_flags];
#endif
}

// Every row drawer is entered from this one jump, so a quad's second triangle finds its drawer predicted by the
// first one's.
NEVER_INLINE void enter_row_drawer(PsxGpuContext* context, V a, V b, V c, ShadedTriangleFunction draw)
{
  draw(context, a, b, c);
}

// The triangle's rows through the block stages.
NEVER_INLINE void queue_triangle(PsxGpuContext* context, V a, V b, V c)
{
  compute_all_gradients(context, a, b, c);
  setup_spans(context, a, b, c);
  if (context->interlace_mode & 1)
  {
    const u32 dropped_parity = (context->interlace_mode & 2) ? 0 : 1;
    for (u32 i = 0; i < context->span_count; i++)
    {
      if ((context->span_edges[i].y & 1) == dropped_parity)
        context->span_edges[i].block_count = 0;
    }
  }
  context->handler->setup(context);
}

// FlagsSelected: a triangle with the same flags was just drawn, so they and its drawing are selected already.
// Untextured: the flags are known to be those of an untextured triangle.
template<bool FlagsSelected = false, bool Untextured = false>
ALWAYS_INLINE void render_triangle_p(PsxGpuContext* context, const PreparedTriangle* prepared, u32 flags)
{
  V a = prepared->left;
  V b = prepared->middle;
  V c = prepared->right;

  const u16 new_flags = static_cast<u16>(context->render_flags_base | (flags & 0x17));
  const bool changed = new_flags != context->render_flags || context->primitive_kind != PRIMITIVE_TRIANGLE;
  if (!FlagsSelected && changed) [[unlikely]]
    select_triangle_drawing(context, new_flags);
  ShadedTriangleFunction draw = context->row_drawer;
#if defined(QB_PSX_GPU_AVX2)
  // Textured rows are drawn straight into VRAM only where that gives the queued stages' pixels.
  if (!Untextured && draw && (new_flags & RENDER_FLAGS_TEXTURED) && !PsxGpuSetup::textured_rows_drawable_avx2(context))
    draw = nullptr;
#endif
  if (!draw) [[unlikely]]
  {
    queue_triangle(context, a, b, c);
    return;
  }
  // Gouraud untextured rows are drawn straight into VRAM, after what is queued.
  if (context->block_count != 0) [[unlikely]]
    flush_render_block_buffer(context);
  enter_row_drawer(context, a, b, c, draw);
}

} // namespace

void render_triangle(PsxGpuContext* context, PrimitiveVertex* vertices, u32 flags)
{
  PreparedTriangle prepared;
  if (prepare_triangle(context, vertices, vertices, &prepared))
    render_triangle_p(context, &prepared, flags);
}

void do_quad(PsxGpuContext* context, PrimitiveVertex* vertices, u32 flags)
{
  PreparedTriangle prepared;
  // The second triangle shares the first one's second and third vertices as they are: the first one moves copies.
  PrimitiveVertex moved[3];
  if (!prepare_triangle(context, vertices, moved, &prepared))
  {
    render_triangle(context, vertices + 1, flags);
    return;
  }
  render_triangle_p(context, &prepared, flags);
  // Its flags are the first one's, selected for it.
  if (prepare_triangle(context, vertices + 1, vertices + 1, &prepared))
    render_triangle_p<true>(context, &prepared, flags);
}

namespace
{

// A quad within 11-bit positions: its triangles move no vertex, and those of a quad the console draws are small
// enough.
template<bool Untextured>
ALWAYS_INLINE void draw_quad_in_range(PsxGpuContext* context, PsxGpuPolygon* polygon, u32 flags)
{
  PrimitiveVertex* vertices = polygon->vertices;
  SortedTriangle sorted;
  PreparedTriangle prepared;
  if (!sort_triangle<false>(vertices, &sorted)) [[unlikely]]
  {
    do_quad(context, vertices, flags);
    return;
  }
  if (!prepare_unmoved_triangle<Untextured>(context, sorted, &prepared)) [[unlikely]]
  {
    render_triangle(context, vertices + 1, flags);
    return;
  }
  render_triangle_p<false, Untextured>(context, &prepared, flags);
  // Its flags are the first one's, selected for it.
  if (sort_triangle<false>(vertices + 1, &sorted) && prepare_unmoved_triangle<Untextured>(context, sorted, &prepared))
    render_triangle_p<true, Untextured>(context, &prepared, flags);
}

} // namespace

void do_polygon_quad(PsxGpuContext* context, PsxGpuPolygon* polygon, u32 flags)
{
  if (!polygon->in_range) [[unlikely]]
  {
    do_quad(context, polygon->vertices, flags);
    return;
  }
  draw_quad_in_range<false>(context, polygon, flags);
}

void do_untextured_quad(PsxGpuContext* context, PsxGpuPolygon* polygon, u32 flags)
{
  draw_quad_in_range<true>(context, polygon, flags);
}

namespace
{

NEVER_INLINE void render_sorted_triangle_p(PsxGpuContext* context, PrimitiveVertex* vertices, u32 flags)
{
  const PreparedTriangle prepared = {vertices, vertices + 1, vertices + 2};
  render_triangle_p(context, &prepared, flags);
}

#if defined(QB_PSX_GPU_AVX2)
// What render_triangle_p finds most often, tested with no side effects: its flags and drawer selected already, nothing
// queued and, for a paletted page, a cache that needs no rebuild and that the triangle does not draw over.
ALWAYS_INLINE bool sorted_rows_drawable_now(const PsxGpuContext* context, u32 flags)
{
  const u16 new_flags = static_cast<u16>(context->render_flags_base | (flags & 0x17));
  if (new_flags != context->render_flags || context->primitive_kind != PRIMITIVE_TRIANGLE || !context->row_drawer ||
      context->block_count != 0)
    return false;
  if (!(new_flags & RENDER_FLAGS_TEXTURED))
    return true;
  const u32 depth = (new_flags >> RENDER_FLAGS_TEXTURE_MODE_SHIFT) & 3;
  if (depth >= 2)
    return false;
  const u32 unsettled = depth ? context->unsettled_8bpp : context->unsettled_4bpp;
  const u32 dirty = depth ? context->dirty_8bpp : context->dirty_4bpp;
  return ((context->triangle_regions | unsettled | dirty) & context->texture_page_regions) == 0;
}
#endif

} // namespace

void render_sorted_triangle(PsxGpuContext* context, PsxGpuPolygon* polygon, u32 flags)
{
  PrimitiveVertex* vertices = polygon->vertices;
  const u32 regions = triangle_region_mask(context, vertices[0].x, vertices[2].x, polygon->top_y, polygon->bottom_y);
  mark_triangle_regions(context, regions);
  if (regions == 0)
    return;
  context->triangle_regions = regions;
  context->area_x2 = polygon->area_x2;
  context->orientation = polygon->orientation;
#if defined(QB_PSX_GPU_AVX2)
  // The common case makes no call but the drawer's, so it saves no registers.
  if (sorted_rows_drawable_now(context, flags)) [[likely]]
  {
    enter_row_drawer(context, vertices, vertices + 1, vertices + 2, context->row_drawer);
    return;
  }
#endif
  render_sorted_triangle_p(context, vertices, flags);
}

#pragma once

// The psx_gpu rasteriser: a block-based software renderer for the console's GPU. It draws straight into a
// 1024 x 512 VRAM of 16-bit pixels owned by the caller, driven by lists of GP0 words or by polygons and sprites
// handed over already decoded. Everything is plain functions taking the context first; the qb_psx_gpu_ entry points
// are the outside interface.

#include "common/types.h"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdlib>

struct PsxGpuContext;

// Outside interface.
PsxGpuContext* qb_psx_gpu_create(u16* vram);
void qb_psx_gpu_destroy(PsxGpuContext* context);
u32 qb_psx_gpu_parse(PsxGpuContext* context, const u32* words, u32 word_count, u32* environment);
void qb_psx_gpu_flush(PsxGpuContext* context);
void qb_psx_gpu_invalidate_region(PsxGpuContext* context, s32 x0, s32 y0, s32 x1, s32 y1);
void qb_psx_gpu_set_interlace(PsxGpuContext* context, bool enable, bool odd);
// The palette cache now holds `entries` (256 colours; null keeps the cache's own), loaded for palette field `field`
// (0xFFFFFFFF: nothing loaded, so the next paletted draw loads its palette), all 256 of them when `eight_bit`, else the
// first 16. Queued drawing is finished first with the palette it was queued with.
void qb_psx_gpu_set_clut_cache(PsxGpuContext* context, u32 field, bool eight_bit, const u16* entries);

namespace PsxGpu
{

inline constexpr u32 VRAM_WIDTH = 1024;
inline constexpr u32 VRAM_HEIGHT = 512;
// Block stages read and rewrite whole 8-pixel blocks whose masked lanes may lie up to 15 pixels outside VRAM, and
// 16-bit texels are read past the last row; the VRAM given to the renderer must have this much room around it.
inline constexpr size_t VRAM_BYTES_BEFORE = 4096;
inline constexpr size_t VRAM_BYTES_AFTER = 1024 * 1024;

inline constexpr u32 MAX_SPAN_ROWS = 512;
// Rows are produced four at a time; a group may start at any index up to 511.
inline constexpr u32 SPAN_ARRAY_ROWS = MAX_SPAN_ROWS + 3;
inline constexpr u32 BLOCK_BUFFER_SIZE = 128;
inline constexpr u32 BLOCK_BATCH_LIMIT = 64;
// `clut_field` when the palette cache holds no palette.
inline constexpr u16 CLUT_FIELD_NONE = 0xFFFF;

// Render flag bits (index into the stage tables).
enum : u16
{
  RENDER_FLAGS_UNMODULATED = 0x001,
  RENDER_FLAGS_BLEND = 0x002,
  RENDER_FLAGS_TEXTURED = 0x004,
  RENDER_FLAGS_DITHER = 0x008,
  RENDER_FLAGS_SHADED = 0x010,
  RENDER_FLAGS_MASK_EVALUATE = 0x020,
  RENDER_FLAGS_BLEND_MODE_SHIFT = 6,
  RENDER_FLAGS_TEXTURE_MODE_SHIFT = 8,
};

enum : u8
{
  PRIMITIVE_TRIANGLE = 0,
  PRIMITIVE_SPRITE = 1,
  PRIMITIVE_LINE = 2,
  PRIMITIVE_NONE = 3,
};

} // namespace PsxGpu

struct PrimitiveVertex
{
  u8 u, v;
  u8 r, g, b;
  s16 x, y;
};

struct alignas(16) RenderBlock
{
  // Texture coordinates, then texels, then skip lanes (0xFFFF = leave the destination alone).
  u16 texel_lanes[8];
  union
  {
    struct
    {
      u8 red[8];
      u8 green[8];
    };
    u16 pixel_lanes[8];
  };
  u8 blue[8];
  u32 edge_bits;
  u16* target;
  s16 dither_lanes[8];
};

// The rows of a Gouraud untextured triangle as the AVX2 form draws them: the first pixel's offset in VRAM, the block
// count (bits 0-7) and in bits 16-31 the byte offset of the row's dither and last-block lanes (entry 8 * p + k for the
// dither phase p = (y & 3) * 4 + (x & 3) and a last block of k + 1 pixels, 64 bytes each), and the colours at the first
// pixel (green times 256). The AVX2 textured form takes the offsets and infos too, the infos with the last block's
// pixels - 1 in bits 12-14 and the dither phase in bits 21-24, its attributes at the first pixel in span_uvrg and
// span_blue.
// A run of triangle rows (up to two a triangle): from span row `start`, `count` rows from first_y, ystep apart, between
// edges whose shifted values are left and right on the first row and step by their deltas; the attributes from dy
// rows below the left vertex's row.
struct RowRun
{
  u64 left, left_delta, right, right_delta;
  s32 first_y, ystep;
  u32 start, count, dy;
};

struct ShadedRows
{
  u32 offset[PsxGpu::SPAN_ARRAY_ROWS];
  u32 info[PsxGpu::SPAN_ARRAY_ROWS];
  u32 red[PsxGpu::SPAN_ARRAY_ROWS];
  u32 green[PsxGpu::SPAN_ARRAY_ROWS];
  u32 blue[PsxGpu::SPAN_ARRAY_ROWS];
};

struct SpanEdge
{
  u16 left_x;
  u16 block_count;
  u16 right_mask;
  u16 y;
};

using StageFunction = void (*)(PsxGpuContext*);
// Draws a triangle from its left, middle and right vertices.
using ShadedTriangleFunction = void (*)(PsxGpuContext*, const PrimitiveVertex*, const PrimitiveVertex*,
                                        const PrimitiveVertex*);
using SpriteSetupFunction = void (*)(PsxGpuContext*, s32 x, s32 y, u32 u, u32 v, s32 width, s32 height, u32 colour);

// A polygon as its GP0 packet (commands 0x20-0x3F) gives it, decoded: the command word (command and first colour),
// the drawing offset, the vertices' positions with it added (the packet's 11-bit values plus the offset), colours
// and texture coordinates (zero where the packet has none), and the palette and texture page fields of a textured
// one.
struct PsxGpuPolygon
{
  u32 command;
  s16 offset_x;
  s16 offset_y;
  u16 palette;
  u16 page;
  // Set for a quad whose positions all lie in [-1024, 1023], so that no triangle of it wraps.
  bool in_range;
  // Set for a triangle whose positions all lie in [-1024, 1023], of some area, its vertices put in the order they are
  // drawn in (sort_triangle_vertices'), with that order's area, orientation and rows below.
  bool sorted;
  PrimitiveVertex vertices[4];
  // Room for the last vertex's 16-byte store.
  u8 vertex_tail[6];
  u8 orientation;
  s16 top_y;
  s16 bottom_y;
  u32 area_x2;
};

// A triangle's vertices in drawing order (left, middle, right), with its area (times two, signed), orientation and
// rows.
template<typename Vertex>
struct TriangleOrder
{
  Vertex* left;
  Vertex* middle;
  Vertex* right;
  s32 area;
  bool w;
  s32 top_y;
  s32 bottom_y;
};

// False for a triangle of no area and, with CheckSize, for one the console does not draw. Here so that the back end
// can hand over its triangles in this order, which the rasteriser then keeps.
template<bool CheckSize, typename Vertex>
ALWAYS_INLINE bool sort_triangle_vertices(Vertex* vertices, TriangleOrder<Vertex>* out)
{
  Vertex* first = &vertices[0];
  Vertex* second = &vertices[1];
  Vertex* third = &vertices[2];
  const s32 area = (third->y - second->y) * (second->x - first->x) + (first->y - second->y) * (third->x - second->x);
  if (area == 0)
    return false;

  bool w = second->y < first->y;
  Vertex* upper = w ? second : first;
  Vertex* lower = w ? first : second;
  Vertex *top, *middle, *bottom;
  if (third->y >= lower->y)
  {
    top = upper;
    middle = lower;
    bottom = third;
  }
  else if (third->y >= upper->y)
  {
    top = upper;
    middle = third;
    bottom = lower;
    w = !w;
  }
  else
  {
    top = third;
    middle = upper;
    bottom = lower;
  }
  if (CheckSize && bottom->y - top->y > 511)
    return false;

  Vertex* p = (area > 0) ? top : bottom;
  Vertex* t = (area > 0) ? bottom : top;
  const bool middle_first = middle->x < p->x;
  Vertex* lo = middle_first ? middle : p;
  Vertex* hi = middle_first ? p : middle;
  w ^= middle_first;
  Vertex *left, *mid, *right;
  if (t->x >= hi->x)
  {
    left = lo;
    mid = hi;
    right = t;
  }
  else if (t->x >= lo->x)
  {
    left = lo;
    mid = t;
    right = hi;
    w = !w;
  }
  else
  {
    left = t;
    mid = lo;
    right = hi;
  }
  if (CheckSize && right->x - left->x > 1023)
    return false;
  *out = {left, mid, right, area, w, top->y, bottom->y};
  return true;
}

// Draws `polygon` as gpu_parse draws its packet after an E5 of its offset, which it leaves set; the vertices are
// used up. A quad's extent is at most 1023 by 511 (the console draws no larger one).
void qb_psx_gpu_draw_polygon(PsxGpuContext* context, PsxGpuPolygon* polygon);
// The same for a polygon known to be a `sorted` triangle.
void qb_psx_gpu_draw_sorted_triangle(PsxGpuContext* context, PsxGpuPolygon* polygon);
// The same for an untextured quad whose positions all lie in [-1024, 1023] (`in_range` need not be set).
void qb_psx_gpu_draw_untextured_quad(PsxGpuContext* context, PsxGpuPolygon* polygon);
// Draws a variable-size rectangle (command 0x60-0x67 in `command`'s top byte, its colour below) as gpu_parse draws
// its packet under a zero drawing offset: position, texture word (palette in the top half; zero when untextured)
// and size as the packet's words hold them.
void qb_psx_gpu_draw_sprite(PsxGpuContext* context, u32 command, s32 x, s32 y, u32 texture, u32 width, u32 height);

struct RenderBlockHandler
{
  StageFunction setup; // triangle tables
  StageFunction texture;
  StageFunction shade;
  StageFunction blend;
  SpriteSetupFunction sprite_setup; // sprite tables
};

// Nanoseconds spent in the block stages while a caller has handed one to the context (a benchmark's split of a
// frame); the context holds none otherwise.
struct PsxGpuStageTimes
{
  u64 texture_ns = 0;
  u64 shade_ns = 0;
  u64 blend_ns = 0;
};

struct alignas(256) PsxGpuContext
{
  u16 lane_bits[8];

  s32 grad_origin[4];
  s32 grad_dx[4];
  s32 grad_dy[4];
  s32 lane_steps_u[4];
  s32 lane_steps_v[4];
  s32 lane_steps_r[4];
  s32 lane_steps_g[4];
  s32 lane_steps_b[4];
  s32 blue_origin;
  s32 blue_dy;
  u32 area_x2;

  u32 last_texture_window;
  u32 texture_page_regions;
  // The regions the current texture's texels are read from: its cache's, or a 15-bit page's four in VRAM.
  u32 texel_regions;
  u32 clip_region_mask;
  u32 dirty_4bpp;
  u32 dirty_8bpp;
  u32 dirty_8bpp_other;
  // Regions drawn into by what is queued (and by the primitive marked last, whose rows may still be queued), and the
  // regions of each cache that may differ from VRAM while not dirty: refreshed while queued drawing into them was
  // still to come, and dirty again when the batch ends. Next to the dirty regions, as a triangle marks all four at
  // once.
  u32 batch_regions;
  u32 last_marked_regions;
  // The texture page regions the triangle being set up draws into.
  u32 triangle_regions;
  u32 unsettled_4bpp;
  u32 unsettled_8bpp;
  u32 unsettled_8bpp_other;
  // Nonzero when any of the three may be: the end of a batch tests this alone.
  u32 unsettled_any;
  u32 triangle_colour;
  u32 dither_rows[4];

  const RenderBlockHandler* handler;
  // Set while the triangle flags are those of one drawn through `shaded_rows` (AVX2: Gouraud untextured, and textured
  // where textured_rows_drawable_avx2 says so); it computes the triangle's gradients itself.
  ShadedTriangleFunction row_drawer;
  u8* texture_data;
  u8* texture_cache_base;
  u16* clut; // the palette cache
  u16* vram;
  u16* vram_target;

  u32 attr_bias;
  u16 render_flags_base;
  u16 render_flags;
  u16 span_count;
  u16 block_count;
  // Blocks of the current batch drawn straight into VRAM instead of queued: they count towards its limit, so the
  // batch ends where it would with every block queued.
  u16 drawn_blocks;
  s16 clip_x0, clip_y0, clip_x1, clip_y1;
  u16 mask_set_bits;
  u8 orientation;
  u8 texture_page;
  u8 previous_8bpp_page;
  // The texture window: a texel coordinate is (coordinate AND mask) OR origin, the origin's bits outside the mask's.
  u8 texture_window_mask_u;
  u8 texture_window_mask_v;
  u8 texture_window_u;
  u8 texture_window_v;
  u8 primitive_kind;
  u8 interlace_mode;
  s16 draw_offset_x;
  s16 draw_offset_y;
  u16 clut_field; // the palette in the cache, CLUT_FIELD_NONE for none
  u8 clut_8bit;   // all 256 entries of it were loaded
  u16 texture_field;
  const u32* reciprocals;
  PsxGpuStageTimes* stage_times;
  u16* enhanced_target;
  // The stages with eight 32-bit or sixteen 16-bit lanes run when the host has them (AVX2); set at creation.
  u8 use_avx2;

  // The console draws paletted texels from a copy of the palette taken when a draw names a palette other than the
  // one loaded (or needs 256 entries where 16 were loaded): drawing over the palette in VRAM changes nothing until
  // then.
  alignas(16) u16 clut_cache[256];
  // The dither matrix + 4 for the AVX2 Gouraud rows, per row and column phase ((y & 3) * 4 + (x & 3)): bytes 1-3 of
  // 32-bit lane k hold the value of column x + k % 4, byte 0 holds 0xFF (it carries the mask bit).
  alignas(32) u8 dither_lanes_avx2[16][32];
  // The AVX2 row passes' lanes of the clip area (clip_x0, clip_x1 + 1) and of interlacing (the y bit tested, the
  // parity dropped), rebuilt wherever those change, so that a triangle takes them as they are.
  alignas(16) s16 shaded_lanes[4][8];
  // The reciprocals as the edges take them, shifted already (they need 33 bits).
  const u64* edge_scales;
  u8 layout_padding[512 - 72];

  RenderBlock blocks[PsxGpu::BLOCK_BUFFER_SIZE];

  alignas(16) s32 span_uvrg[PsxGpu::SPAN_ARRAY_ROWS][4];
  SpanEdge span_edges[PsxGpu::SPAN_ARRAY_ROWS];
  s32 span_blue[PsxGpu::SPAN_ARRAY_ROWS];
  ShadedRows shaded_rows;
  RowRun row_runs[2];
  u32 row_run_count;

  alignas(16) u8 page_cache_4bpp[32][256 * 256];
  alignas(16) u8 page_cache_8bpp_even[16][256 * 256];
  alignas(16) u8 page_cache_8bpp_odd[16][256 * 256];
};

extern u32 reciprocal_table[1024];
extern u64 edge_scale_table[1024];
extern const std::array<u8, 256> command_lengths;
extern const std::array<RenderBlockHandler, 1024> render_triangle_block_handlers;
extern const std::array<RenderBlockHandler, 1024> render_sprite_block_handlers;
extern const std::array<RenderBlockHandler, 1024> render_sprite_block_handlers_4x;

// Context and parser.
void initialize_psx_gpu(PsxGpuContext* context, u16* vram);
bool host_has_avx2();
void compute_reciprocal_table();
u32 gpu_parse(PsxGpuContext* context, const u32* words, size_t byte_count, u32* environment);
void set_triangle_color(PsxGpuContext* context, u32 colour);
void set_clut(PsxGpuContext* context, u32 field);
void load_clut(PsxGpuContext* context, u32 field, bool eight_bit);
void set_texture(PsxGpuContext* context, u32 field);
void update_texture_ptr(PsxGpuContext* context);
void do_quad(PsxGpuContext* context, PrimitiveVertex* vertices, u32 flags);
void do_polygon_quad(PsxGpuContext* context, PsxGpuPolygon* polygon, u32 flags);
// An untextured polygon's quad whose positions all lie in [-1024, 1023].
void do_untextured_quad(PsxGpuContext* context, PsxGpuPolygon* polygon, u32 flags);
u32 prim_try_simplify_quad_t(const u32* packet, u32* sprite_packet);
u32 prim_try_simplify_quad_gt(const u32* packet, u32* sprite_packet);

// Texture page caches.
constexpr u32 tiled_texel_offset(u32 u, u32 v)
{
  return ((v >> 4) * 4096) + ((u >> 4) * 256) + ((v & 15) * 16) + (u & 15);
}
// A 15-bit texture is read straight from VRAM: texel (u, v) of the current page, the window already applied, is
// row_16bpp(context, v)[column_16bpp(context, u)]. A page at x >= 768 runs past column 1023 and continues at column
// 0 of the same row; 8 texels from a multiple of 8 never straddle that edge.
inline const u16* row_16bpp(const PsxGpuContext* context, u32 v)
{
  return context->vram +
         (256 * (context->texture_page >> 4) + context->texture_window_v + v) * static_cast<size_t>(PsxGpu::VRAM_WIDTH);
}
inline u32 column_16bpp(const PsxGpuContext* context, u32 u)
{
  return (64 * (context->texture_page & 15u) + context->texture_window_u + u) & (PsxGpu::VRAM_WIDTH - 1);
}
u32 texture_region_mask(s32 x0, s32 y0, s32 x1, s32 y1);
void invalidate_texture_cache_region(PsxGpuContext* context, s32 x0, s32 y0, s32 x1, s32 y1);
u32 invalidate_texture_cache_region_viewport(PsxGpuContext* context, s32 x0, s32 y0, s32 x1, s32 y1);
void update_texture_cache_region(PsxGpuContext* context, s32 x0, s32 y0, s32 x1, s32 y1);
void update_texture_4bpp_cache(PsxGpuContext* context);
void update_texture_8bpp_cache(PsxGpuContext* context);
void update_texture_8bpp_cache_slice(PsxGpuContext* context, u32 region);

// Block pipeline.
void flush_render_block_buffer(PsxGpuContext* context);
// What a batch drew is in VRAM: cache regions refreshed before it drew into them are stale again, and the next batch
// starts with the regions of the primitive marked last, whose rows may still follow.
ALWAYS_INLINE void end_render_batch(PsxGpuContext* context)
{
  if (context->unsettled_any != 0) [[unlikely]]
  {
    context->dirty_4bpp |= context->unsettled_4bpp;
    context->dirty_8bpp |= context->unsettled_8bpp;
    context->dirty_8bpp_other |= context->unsettled_8bpp_other;
    context->unsettled_4bpp = context->unsettled_8bpp = context->unsettled_8bpp_other = context->unsettled_any = 0;
  }
  context->batch_regions = context->last_marked_regions;
}
// A textured primitive under the current flags is about to be queued: queued blocks that draw where it reads its
// texels (or a page cache was refreshed from before they draw) are drawn first, so that its texels are the VRAM they
// leave, as the console reads them.
ALWAYS_INLINE void flush_before_texel_reads(PsxGpuContext* context)
{
  if (context->block_count != 0 && (context->batch_regions & context->texel_regions) != 0)
    flush_render_block_buffer(context);
}

// Triangles, their positions with the drawing offset added (each an 11-bit value plus an 11-bit offset).
void render_triangle(PsxGpuContext* context, PrimitiveVertex* vertices, u32 flags);
// A polygon's triangle that is `sorted`.
void render_sorted_triangle(PsxGpuContext* context, PsxGpuPolygon* polygon, u32 flags);
void compute_all_gradients(PsxGpuContext* context, const PrimitiveVertex* a, const PrimitiveVertex* b,
                           const PrimitiveVertex* c);
// The triangle's area as the attribute gradients divide by it: a gradient is (|n| x reciprocal) >> shift, n the
// numerator, negated when n's sign and the orientation differ, with 4 more fraction bits (scaled_gradient).
struct GradientScale
{
  u32 reciprocal;
  u32 shift;
  bool flip;
};
constexpr GradientScale gradient_scale(u32 area_x2, bool flip)
{
  const u32 z = static_cast<u32>(std::countl_zero(area_x2));
  const u32 an = area_x2 << z;
  const double d1 = std::bit_cast<double>(u64{0x43D0000000000000} | (an >> 10));
  const double d2 = static_cast<double>(an);
  return {static_cast<u32>(std::bit_cast<u64>(d1 / d2) >> 22), 50 - z, flip};
}
inline GradientScale gradient_scale(const PsxGpuContext* context)
{
  return gradient_scale(context->area_x2, context->orientation == 1);
}
inline s32 scaled_gradient(const GradientScale& scale, s32 n)
{
  u32 g = static_cast<u32>((static_cast<u64>(std::abs(n)) * scale.reciprocal) >> scale.shift);
  if ((n < 0) != scale.flip)
    g = 0u - g;
  return static_cast<s32>(g << 4);
}

// Sprites, lines, fills and copies.
void render_sprite(PsxGpuContext* context, s32 x, s32 y, u32 u, u32 v, s32* width, s32* height, u32 flags, u32 colour);
void render_line(PsxGpuContext* context, PrimitiveVertex* vertices, u32 flags, u32 colour);

// Enhanced resolution: sprites drawn at twice the size into `enhanced_target` (rows 1024 pixels apart; pixel (x, y)
// becomes the square at (2x, 2y)). Nothing in the renderer calls these or sets the target.
void render_sprite_4x(PsxGpuContext* context, s32 x, s32 y, u32 u, u32 v, s32 width, s32 height, u32 flags, u32 colour);
void scale2x_tiles8(u16* destination, const u16* source, s32 groups, s32 rows);
void render_block_fill(PsxGpuContext* context, u32 colour, u32 x, u32 y, u32 width, u32 height);
void render_block_copy(PsxGpuContext* context, const u16* source, u32 x, u32 y, u32 width, u32 height, u32 stride);
void render_block_move(PsxGpuContext* context, u32 source_x, u32 source_y, u32 x, u32 y, u32 width, u32 height);

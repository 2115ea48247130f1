/*
 * Turns sprites into queued blocks of 8 pixels, at native resolution or doubled into the enhanced
 * target. The two render functions clip the rectangle, then select_sprite_handler picks a table
 * entry by render flags and flushes when the state shared by the queue changes. The entry's setup
 * function appends blocks with a target, edge bits and texels or palette indices, while its
 * texture, shade and blend stages are for the blocks once queued. Plain untextured fills skip the
 * queue and therefore flush it first. The setups share block_count and must make room before they
 * append.
 */
#include "psx_gpu/psx_gpu.h"
#include "psx_gpu/psx_gpu_stages.h"

#include <algorithm>
#include <array>
#include <cstring>

using namespace PsxGpu;
using namespace PsxGpuStages;

namespace
{

// Keeps the top five bits of each 8-bit channel, the lowest byte ending up in bits 0-4. Bit 15
// stays clear, so the mask bit has to come from mask_set_bits.
u16 colour15(u32 c)
{
  return static_cast<u16>(((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10));
}

void setup_sprite_untextured_simple(PsxGpuContext* context, s32 x, s32 y, s32 width, s32 height, u32 colour)
{
  // The fill below writes VRAM at once, so blocks queued earlier must be drawn first or they would
  // land on top of this sprite.
  if (context->block_count != 0)
    flush_render_block_buffer(context);
  const u16 pixel = colour15(colour) | context->mask_set_bits;
  for (s32 r = 0; r < height; r++)
  {
    u16* row = context->vram_target + (y + r) * VRAM_WIDTH + x;
    std::fill(row, row + width, pixel);
  }
}

void setup_sprite_untextured_512(PsxGpuContext* context, s32 x, s32 y, u32 u, u32 v, s32 width, s32 height, u32 colour)
{
  // Width 10 gives 17 / 8 = 2 blocks and a shift of 17 & 7 = 1: 0x1FE << 1 sets bits 2-7, so the
  // last block draws lanes 0 and 1. At width 8 the shift is 7, the low eight bits are clear and
  // the whole block is drawn.
  const u32 blocks_per_row = static_cast<u32>(width + 7) / 8;
  const u32 last_skip = 0x1FEu << ((width + 7) & 7);
  // The lanes of every block: one colour, all drawn but the last block's lanes right of the sprite.
  u16 pixels[8], draw_all[8], last_lanes[8];
  for (u32 lane = 0; lane < 8; lane++)
  {
    pixels[lane] = colour15(colour);
    draw_all[lane] = 0;
    last_lanes[lane] = (last_skip & (1u << lane)) ? 0xFFFF : 0;
  }
  for (s32 r = 0; r < height; r++)
  {
    // A row is never split here, so the whole row must fit. The caller cuts sprites into strips of
    // at most 512 pixels, which is 64 blocks a row.
    if (context->block_count + blocks_per_row > BLOCK_BATCH_LIMIT)
      flush_render_block_buffer(context);
    RenderBlock* block = context->blocks + context->block_count;
    u16* target = context->vram_target + (y + r) * VRAM_WIDTH + x;
    for (u32 k = 0; k < blocks_per_row; k++, block++)
    {
      // With no texture, texel_lanes only says which lanes to leave alone: 0xFFFF skips a lane and
      // 0 draws it. The colour goes in pixel_lanes.
      std::memcpy(block->texel_lanes, (k == blocks_per_row - 1) ? last_lanes : draw_all, sizeof(draw_all));
      std::memcpy(block->pixel_lanes, pixels, sizeof(pixels));
      block->target = target + 8 * k;
    }
    context->block_count = static_cast<u16>(context->block_count + blocks_per_row);
  }
}

void setup_sprite_untextured(PsxGpuContext* context, s32 x, s32 y, u32 u, u32 v, s32 width, s32 height, u32 colour)
{
  // The direct fill overwrites pixels without looking at them, so it is ruled out for blending and
  // mask evaluation, which depend on what is already there.
  if (!(context->render_flags & (RENDER_FLAGS_UNMODULATED | RENDER_FLAGS_BLEND | RENDER_FLAGS_MASK_EVALUATE)) &&
      !(context->interlace_mode & 1))
  {
    setup_sprite_untextured_simple(context, x, y, width, height, colour);
    return;
  }
#if defined(QB_PSX_GPU_AVX2)
  // Interlaced sprites are queued: the rows of the field not drawn are dropped from the queue.
  if (context->use_avx2 && !(context->interlace_mode & 1))
  {
    if (context->block_count != 0)
      flush_render_block_buffer(context);
    draw_sprite_untextured_avx2(context, x, y, width, height, colour15(colour));
    return;
  }
#endif
  // Strips of 512 columns, the last one narrower: a width of 1000 gives 512 and 488. The loop ends
  // when nothing is left, so a width of 512 makes one strip.
  for (s32 k = 0; width - 512 * k > 0; k++)
    setup_sprite_untextured_512(context, x + 512 * k, y, 0, 0, std::min(width - 512 * k, 512), height, colour);
}

// Enhanced resolution: a flat sprite of twice the size.
void setup_sprite_untextured_4x(PsxGpuContext* context, s32 x, s32 y, u32 u, u32 v, s32 width, s32 height, u32 colour)
{
  // x and y arrive doubled already, while width and height are still in native pixels and are
  // doubled here.
  setup_sprite_untextured(context, x, y, u, v, std::min(2 * width, 1024), 2 * height, colour);
}

// Edge bit k of an 8-texel group becomes bits 2k and 2k + 1 of its doubled 16 pixels.
constexpr u32 double_edge_bits(u32 bits)
{
  u32 doubled = 0;
  for (u32 k = 0; k < 8; k++)
    doubled |= ((bits >> k) & 1) * (3u << (2 * k));
  return doubled;
}

// Texels 0, 1 and 5-7 of the group become pixels 0-3 and 10-15.
static_assert(double_edge_bits(0xE3) == 0xFC0F);

// The four blocks of an 8-texel group at twice the resolution: texels 0-3 doubled on two rows, then texels 4-7
// doubled 8 pixels further right on the same rows. lanes(block, sub) fills the block's texel or index lanes from
// texels 4 sub to 4 sub + 3.
template<typename Lanes>
RenderBlock* emit_doubled_group(RenderBlock* block, u16* target, u32 edge_bits, Lanes&& lanes)
{
  // The edge masks passed in can have bits set above the eight of this group, so these are cut off
  // before doubling.
  const u32 doubled = double_edge_bits(edge_bits & 0xFF);
  for (u32 sub = 0; sub < 2; sub++)
  {
    for (u32 row = 0; row < 2; row++, block++)
    {
      // Called for both rows of each half, so the lower row is a full copy of the upper one. The
      // callable must give the same lanes each time for the same sub.
      lanes(block, sub);
      block->edge_bits = (doubled >> (8 * sub)) & 0xFF;
      block->target = target + 8 * sub + row * VRAM_WIDTH;
    }
  }
  return block;
}

void setup_sprite_16bpp(PsxGpuContext* context, s32 x, s32 y, u32 u, u32 v, s32 width, s32 height, u32 colour)
{
  // Texels are copied while the blocks are set up, not when they are drawn, so earlier queued
  // drawing that could change them has to be dealt with before the first copy.
  flush_before_texel_reads(context);
  // Blocks start at multiples of 8 in u, so the first may begin left of the sprite. With u = 5 and
  // width 10, run is 22: two blocks, tail 6. The left edge skips lanes 0-4 and the right edge
  // skips lane 7, which leaves 3 + 7 = 10 pixels.
  const u32 lead = u & 7;
  const u32 run = static_cast<u32>(width) + lead + 7;
  const u32 blocks_per_row = run >> 3;
  const u32 tail = run & 7;
  const u32 left_edge = ~(0xFFu << lead);
  const u32 right_edge = 0xFEu << tail;
  // The window applies to the first texel of each group of 8, as it never changes u's low three bits; the other seven
  // follow.
  const u32 group_u = u & ~7u;
  const u32 mask_u = context->texture_window_mask_u, mask_v = context->texture_window_mask_v;
  // A row of 129 blocks (width 1018 or more with u AND 7 = 7) would pass the 128 records of the buffer: such a row
  // goes in two parts.
  const u32 part_limit = (blocks_per_row > BLOCK_BUFFER_SIZE) ? BLOCK_BATCH_LIMIT : blocks_per_row;
  for (s32 r = 0; r < height; r++)
  {
    // Starts lead pixels left of the sprite, so that texel u falls on column x. The extra lanes
    // are the ones the left edge skips.
    u16* target = context->vram_target + (y + r) * VRAM_WIDTH + (x - static_cast<s32>(lead));
    // The mask is applied for each row after adding r, so a sprite taller than the texture window
    // repeats it.
    const u16* texels = row_16bpp(context, (v + static_cast<u32>(r)) & mask_v);
    for (u32 first = 0; first < blocks_per_row; first += part_limit)
    {
      const u32 n = std::min(part_limit, blocks_per_row - first);
      if (context->block_count + n > BLOCK_BATCH_LIMIT)
        flush_render_block_buffer(context);
      RenderBlock* block = context->blocks + context->block_count;
      for (u32 k = first; k < first + n; k++, block++)
      {
        std::memcpy(block->texel_lanes, texels + column_16bpp(context, (group_u + 8 * k) & mask_u), 16);
        // A lone block needs both edges: with lead 2 and width 3, the left edge skips lanes 0-1
        // and the right edge lanes 5-7. k counts over the whole row and not within a part, so a
        // part boundary gets no edge.
        if (blocks_per_row == 1)
          block->edge_bits = left_edge | right_edge;
        else if (k == 0)
          block->edge_bits = left_edge;
        else if (k == blocks_per_row - 1)
          block->edge_bits = right_edge;
        else
          block->edge_bits = 0;
        block->target = target + 8 * k;
      }
      // The count must be brought up to date after each part, since the next part's room test and
      // flush depend on it.
      context->block_count = static_cast<u16>(context->block_count + n);
    }
  }
}

// Enhanced resolution: each 8-texel group becomes four blocks on two rows, groups 16 pixels apart. A row of a
// 512-column sprite has up to 65 groups, 260 blocks: rows of more than 32 groups go in parts of 16 groups, so no
// append passes the 128 records of the buffer.
void setup_sprite_16bpp_4x(PsxGpuContext* context, s32 x, s32 y, u32 u, u32 v, s32 width, s32 height, u32 colour)
{
  flush_before_texel_reads(context);
  const u32 lead = u & 7;
  const u32 run = static_cast<u32>(width) + lead + 7;
  const u32 blocks_per_row = run >> 3;
  const u32 tail = run & 7;
  const u32 left_edge = ~(0xFFu << lead);
  const u32 right_edge = 0xFEu << tail;
  const u32 group_u = u & ~7u;
  const u32 mask_u = context->texture_window_mask_u, mask_v = context->texture_window_mask_v;
  const u32 part_limit = (4 * blocks_per_row > BLOCK_BUFFER_SIZE) ? BLOCK_BATCH_LIMIT / 4 : blocks_per_row;
  for (s32 r = 0; r < height; r++)
  {
    // x and y are doubled already, but lead and r count texels, so both are doubled here.
    u16* target = context->vram_target + (y + 2 * r) * VRAM_WIDTH + (x - 2 * static_cast<s32>(lead));
    const u16* texels = row_16bpp(context, (v + static_cast<u32>(r)) & mask_v);
    for (u32 first = 0; first < blocks_per_row; first += part_limit)
    {
      const u32 n = std::min(part_limit, blocks_per_row - first);
      // Each group takes four records, so room is needed for 4 * n blocks.
      if (context->block_count + 4 * n > BLOCK_BATCH_LIMIT)
        flush_render_block_buffer(context);
      RenderBlock* block = context->blocks + context->block_count;
      for (u32 k = first; k < first + n; k++)
      {
        u16 group[8];
        std::memcpy(group, texels + column_16bpp(context, (group_u + 8 * k) & mask_u), sizeof(group));
        u32 bits = 0;
        if (blocks_per_row == 1)
          bits = left_edge | right_edge;
        else if (k == 0)
          bits = left_edge;
        else if (k == blocks_per_row - 1)
          bits = right_edge;
        block = emit_doubled_group(block, target + 16 * k, bits,
                                   [&group](RenderBlock* b, u32 sub)
                                   {
                                     // Each texel fills two neighbouring lanes: for sub 1, lanes
                                     // 0-7 take texels 4, 4, 5, 5, 6, 6, 7, 7.
                                     for (u32 lane = 0; lane < 8; lane++)
                                       b->texel_lanes[lane] = group[4 * sub + lane / 2];
                                   });
      }
      context->block_count = static_cast<u16>(context->block_count + 4 * n);
    }
  }
}

// Paletted sprites walk the tiled cache page one tile column at a time; each block is one half of a tile row.
// At enhanced resolution (x and y already doubled) columns are 32 pixels apart, rows 2, and each half-block becomes
// the four blocks of its doubled texels.
template<bool FourBit, bool Enhanced = false>
void setup_sprite_tiled(PsxGpuContext* context, s32 x, s32 y, u32 u, u32 v, s32 width, s32 height, u32 colour)
{
  constexpr u32 scale = Enhanced ? 2 : 1;
  flush_before_texel_reads(context);
  // The enhanced setups bring the caches up to date as well: a stale page would show the texels from before the
  // last write to it.
  if constexpr (FourBit)
    update_texture_4bpp_cache(context);
  else if (context->texture_page_regions & context->dirty_8bpp)
    update_texture_8bpp_cache(context);

  const u32 ou = u & 15, ov = v & 15;
  // With ou = 10 and width 20, the sum is 45: two tile columns and rc = 13, the last column drawn
  // in the last tile. The first tile then gives 6 pixels and the second 14.
  const u32 tile_columns = (ou + static_cast<u32>(width) + 15) / 16;
  const u32 tile_rows = (ov + static_cast<u32>(height) + 15) / 16;
  const u32 rc = (ou + static_cast<u32>(width) + 15) & 15;
  const u32 left_edge = ~(0xFFFFFFFFu << ou);
  const u32 right_edge = 0xFFFFFFFEu << rc;
  const u32 mask_u = context->texture_window_mask_u, mask_v = context->texture_window_mask_v;
  // An offset into the cache page holds the column within the tile in bits 0-3, the row within it
  // in bits 4-7, the tile column in bits 8-11 and the tile row in bits 12-15. The window masks are
  // rearranged to match, so one AND applies both.
  const u32 window = (mask_u & 15) | ((mask_v & 15) << 4) | ((mask_u >> 4) << 8) | ((mask_v >> 4) << 12);
  const u8* texels = context->texture_data;
  u16 palette[16];
  if constexpr (FourBit && Enhanced)
    std::memcpy(palette, context->clut, sizeof(palette));

  // u = 0x35 and v = 0x12 give 0x300 + 0x1000 + 0x20 = 0x1320. The low four bits of u are left
  // out, because the walk starts at the tile's left side and the edge bits hide the excess.
  u32 column_offset = ((u & 0xF0) << 4) | ((v & 0xF0) << 8) | (ov << 4);
  u16* column_target = context->vram_target + y * VRAM_WIDTH + (x - static_cast<s32>(scale * ou));
  for (u32 column = 0; column < tile_columns; column++)
  {
    if (column > 0)
    {
      // Past tile column 15 the addition carries into the tile row: 0xF20 becomes 0x1020. Taking
      // off 0x1000 returns to column 0 of the same tile row.
      column_offset += 0x100;
      if ((column_offset & 0xF00) == 0)
        column_offset -= 0x1000;
      column_target += 16 * scale;
    }
    const bool only = (tile_columns == 1);
    const bool first = (column == 0), last = (column == tile_columns - 1);
    // A half that lies wholly outside the sprite gets no blocks. In a single column at least one
    // half remains, since ou >= 8 implies rc >= 8 there.
    const bool left_present = !first || ou < 8;
    const bool right_present = !last || rc >= 8;
    u32 bits = 0;
    if (only)
      bits = left_edge | right_edge;
    else if (first)
      bits = left_edge;
    else if (last)
      bits = right_edge;
    const u32 halves = (left_present ? 1 : 0) + (right_present ? 1 : 0);

    u32 o = column_offset;
    u16* t = column_target;
    for (u32 piece = 0; piece < tile_rows; piece++)
    {
      // The rows are cut at tile boundaries: ov = 12 and height 10 give pieces of 4 and 6 rows.
      // Only then is the step to the next tile row below correct.
      u32 rows;
      if (tile_rows == 1)
        rows = static_cast<u32>(height);
      else if (piece == 0)
        rows = 16 - ov;
      else if (piece == tile_rows - 1)
        rows = ((ov + static_cast<u32>(height) + 15) & 15) + 1;
      else
        rows = 16;
      // Must equal the number of blocks the loops below append. A full tile at enhanced resolution
      // needs 16 * 2 * 4 = 128, the entire buffer, so it has to start from an empty queue.
      const u32 n = rows * halves * scale * scale;
      if (context->block_count + n > BLOCK_BATCH_LIMIT)
        flush_render_block_buffer(context);
      RenderBlock* block = context->blocks + context->block_count;
      for (u32 r = 0; r < rows; r++)
      {
        for (u32 half = 0; half < 2; half++)
        {
          if (!(half == 0 ? left_present : right_present))
            continue;
          // Only the lookup is masked; o keeps its unmasked value, so the steps between rows and
          // tiles stay the same whatever the window.
          const u8* group = texels + ((o + 8 * half) & window);
          if constexpr (Enhanced)
          {
            block = emit_doubled_group(block, t + 16 * half, bits >> (8 * half),
                                       [group, &palette](RenderBlock* b, u32 sub)
                                       {
                                         for (u32 k = 0; k < 8; k++)
                                         {
                                           // 4-bit texels go through the palette here, whereas
                                           // 8-bit ones stay indices in `red` for
                                           // texture_sprite_blocks_8bpp. The choice of texture
                                           // stage in make_sprite_handlers must agree with this.
                                           if constexpr (FourBit)
                                             b->texel_lanes[k] = palette[group[4 * sub + k / 2]];
                                           else
                                             b->red[k] = group[4 * sub + k / 2];
                                         }
                                       });
            continue;
          }
          // The texel indices; the texture stage looks them up in the palette when the blocks are drawn.
          std::memcpy(block->red, group, 8);
          block->edge_bits = bits >> (8 * half);
          block->target = t + 8 * half;
          block++;
        }
        o += 0x10;
        t += VRAM_WIDTH * scale;
      }
      // After row 15 of a tile, o has carried into the next tile column. Adding 0xF00 turns that
      // into one tile row down: from 0x1320, 14 rows lead to 0x1400, and the sum is 0x2300.
      o += 0xF00;
      context->block_count = static_cast<u16>(context->block_count + n);
    }
  }
}

void setup_sprite_4bpp_4x(PsxGpuContext* context, s32 x, s32 y, u32 u, u32 v, s32 width, s32 height, u32 colour)
{
  setup_sprite_tiled<true, true>(context, x, y, u, v, width, height, colour);
}

void setup_sprite_8bpp_4x(PsxGpuContext* context, s32 x, s32 y, u32 u, u32 v, s32 width, s32 height, u32 colour)
{
  setup_sprite_tiled<false, true>(context, x, y, u, v, width, height, colour);
}

// Palette indices of 4-bit sprite blocks (in `red`) to texels. The palette cannot change between the setup and this
// stage: every palette load finishes the queued blocks first.
void texture_sprite_blocks_4bpp(PsxGpuContext* context)
{
#if defined(QB_PSX_GPU_AVX2)
  if (context->use_avx2)
  {
    texture_sprite_blocks_4bpp_avx2(context);
    return;
  }
#endif
  u16 palette[16];
  std::memcpy(palette, context->clut, sizeof(palette));
  for (u32 b = 0; b < context->block_count; b++)
  {
    RenderBlock& block = context->blocks[b];
    u16 texels[8];
#pragma GCC unroll 8
    // The index is cut to four bits, which keeps it within the 16 entries copied above.
    for (u32 k = 0; k < 8; k++)
      texels[k] = palette[block.red[k] & 15];
    std::memcpy(block.texel_lanes, texels, sizeof(texels));
  }
}

void texture_sprite_blocks_8bpp(PsxGpuContext* context)
{
  const u16* clut = context->clut;
  for (u32 b = 0; b < context->block_count; b++)
  {
    RenderBlock& block = context->blocks[b];
    u16 texels[8];
    for (u32 k = 0; k < 8; k++)
      texels[k] = clut[block.red[k]];
    std::memcpy(block.texel_lanes, texels, sizeof(texels));
  }
}

using Stage = StageFunction;

constexpr SpriteSetupFunction sprite_setup_stage(u32 f, bool enhanced)
{
  if (!(f & RENDER_FLAGS_TEXTURED))
    return enhanced ? setup_sprite_untextured_4x : setup_sprite_untextured;
  // Modes 2 and 3 both take the 16-bit setup.
  switch ((f >> RENDER_FLAGS_TEXTURE_MODE_SHIFT) & 3)
  {
  case 0:
    return enhanced ? setup_sprite_4bpp_4x : setup_sprite_tiled<true>;
  case 1:
    return enhanced ? setup_sprite_8bpp_4x : setup_sprite_tiled<false>;
  default:
    return enhanced ? setup_sprite_16bpp_4x : setup_sprite_16bpp;
  }
}

constexpr Stage sprite_shade_stage(u32 f)
{
  // Either flag makes the result depend on the pixel already in VRAM, so both select the indirect
  // shading.
  const bool indirect = f & (RENDER_FLAGS_BLEND | RENDER_FLAGS_MASK_EVALUATE);
  if (!(f & RENDER_FLAGS_TEXTURED))
    return indirect ? shade_blocks_unshaded_untextured_indirect : shade_blocks_unshaded_untextured_direct;
  if (f & RENDER_FLAGS_UNMODULATED)
    return indirect ? shade_blocks_textured<false, false, false, false>
                    : shade_blocks_textured<false, false, false, true>;
  return indirect ? shade_blocks_textured<true, false, false, false> : shade_blocks_textured<true, false, false, true>;
}

constexpr std::array<RenderBlockHandler, 1024> make_sprite_handlers(bool enhanced)
{
  std::array<RenderBlockHandler, 1024> table{};
  for (u32 f = 0; f < 1024; f++)
  {
    // Untextured sprites count as depth 2, whatever their mode bits say, so they never get a
    // palette stage.
    const u32 depth = (f & RENDER_FLAGS_TEXTURED) ? ((f >> RENDER_FLAGS_TEXTURE_MODE_SHIFT) & 3) : 2;
    // The enhanced 4-bit setup delivers finished texels.
    const Stage texture = (depth == 1)                ? texture_sprite_blocks_8bpp
                          : (depth == 0 && !enhanced) ? texture_sprite_blocks_4bpp
                                                      : texture_blocks_untextured;
    table[f] = RenderBlockHandler{nullptr, texture, sprite_shade_stage(f), blend_stage_for_flags(f),
                                  sprite_setup_stage(f, enhanced)};
  }
  return table;
}

} // namespace

constexpr std::array<RenderBlockHandler, 1024> render_sprite_block_handlers = make_sprite_handlers(false);
constexpr std::array<RenderBlockHandler, 1024> render_sprite_block_handlers_4x = make_sprite_handlers(true);

namespace
{

// Render flags, the flushes they and the colour need, and the sprite's entry of the table.
void select_sprite_handler(PsxGpuContext* context, const std::array<RenderBlockHandler, 1024>& table, u32 flags, u32 c)
{
  // The low three bits come from the command and the rest from the base flags. Dithering is
  // removed, so sprites with and without it in the base flags share a handler.
  const u16 f = static_cast<u16>((context->render_flags_base & ~RENDER_FLAGS_DITHER) | (flags & 7));
  // Both flushes run before context->handler is replaced at the end, while the handler of the
  // blocks already queued is still in place.
  if (f != context->render_flags || context->primitive_kind != PRIMITIVE_SPRITE)
  {
    context->render_flags = f;
    flush_render_block_buffer(context);
  }
  context->primitive_kind = PRIMITIVE_SPRITE;
  if (c != context->triangle_colour)
  {
    flush_render_block_buffer(context);
    context->triangle_colour = c;
  }
  // 0x80 in each channel is a factor of one, so modulation can be skipped. Going to or from this
  // colour also changes triangle_colour, so the flush above already covers the change of handler.
  // render_flags itself keeps f.
  const u32 index = (c == 0x808080) ? (f | RENDER_FLAGS_UNMODULATED) : f;
  context->handler = &table[index];
}

} // namespace

void render_sprite(PsxGpuContext* context, s32 x, s32 y, u32 u, u32 v, s32* width, s32* height, u32 flags, u32 colour)
{
  s32 w = *width, h = *height;
  const u32 regions = invalidate_texture_cache_region_viewport(context, x, y, x + w - 1, y + h - 1);
  if (regions == 0)
  {
    *width = *height = 0;
    return;
  }
  // Taken before x, y, w and h are clipped. With x = -3, w = 10 and a clip of 0 to 5, xr is 6: the
  // left cut gives x = 0, w = 7 and u + 3, then the right cut takes 1 and leaves 6 columns.
  const s32 xr = x + w - 1, yb = y + h - 1;
  if (x < context->clip_x0)
  {
    const s32 d = context->clip_x0 - x;
    u += static_cast<u32>(d);
    w -= d;
    x = context->clip_x0;
  }
  if (y < context->clip_y0)
  {
    const s32 d = context->clip_y0 - y;
    v += static_cast<u32>(d);
    h -= d;
    y = context->clip_y0;
  }
  if (xr > context->clip_x1)
    w -= xr - context->clip_x1;
  if (yb > context->clip_y1)
    h -= yb - context->clip_y1;
  // Both sizes are reported as 0 when nothing is visible; otherwise the caller gets the clipped
  // size back.
  if (w <= 0 || h <= 0)
  {
    *width = *height = 0;
    return;
  }
  *width = w;
  *height = h;

  const u32 c = colour & 0xFFFFFF;
  select_sprite_handler(context, render_sprite_block_handlers, flags, c);
  context->handler->sprite_setup(context, x, y, u, v, w, h, c);
}

void render_sprite_4x(PsxGpuContext* context, s32 x, s32 y, u32 u, u32 v, s32 width, s32 height, u32 flags, u32 colour)
{
  // At most 512 columns: twice that fills a target row.
  const s32 right = (context->clip_x1 - context->clip_x0 < 512) ? context->clip_x1 : context->clip_x0 + 511;
  // The clipping works in native pixels, with the right bound limited as above; doubling comes
  // only after it.
  const s32 xr = x + width - 1, yb = y + height - 1;
  if (x < context->clip_x0)
  {
    const s32 d = context->clip_x0 - x;
    u += static_cast<u32>(d);
    width -= d;
    x = context->clip_x0;
  }
  if (y < context->clip_y0)
  {
    const s32 d = context->clip_y0 - y;
    v += static_cast<u32>(d);
    height -= d;
    y = context->clip_y0;
  }
  if (xr > right)
    width -= xr - right;
  if (yb > context->clip_y1)
    height -= yb - context->clip_y1;
  if (width <= 0 || height <= 0 || !context->enhanced_target)
    return;

  // The setups compute block targets from vram_target, so the switch must come before the setup
  // call. Sprite blocks already queued carry their own pointers and are not moved by it.
  context->vram_target = context->enhanced_target;
  const u32 c = colour & 0xFFFFFF;
  select_sprite_handler(context, render_sprite_block_handlers_4x, flags, c);
  // The position is passed doubled but the size is not: the enhanced setups count texels and
  // double the size themselves.
  context->handler->sprite_setup(context, 2 * x, 2 * y, u, v, width, height, c);
}

// Doubles an area given in groups of 8 pixels into 2 x 2 copies. Both buffers have rows VRAM_WIDTH
// apart, so source row r fills destination rows 2r and 2r + 1.
void scale2x_tiles8(u16* destination, const u16* source, s32 groups, s32 rows)
{
  if (groups <= 0 || rows <= 0)
    return;
  for (s32 r = 0; r < rows; r++)
  {
    const u16* s = source + r * VRAM_WIDTH;
    u16* d = destination + 2 * r * VRAM_WIDTH;
    for (s32 g = 0; g < groups; g++, s += 8, d += 16)
    {
      for (u32 k = 0; k < 8; k++)
      {
        // Source pixel 3 fills columns 6 and 7 here, and the next statement repeats them one row
        // down.
        d[2 * k] = d[2 * k + 1] = s[k];
        d[VRAM_WIDTH + 2 * k] = d[VRAM_WIDTH + 2 * k + 1] = s[k];
      }
    }
  }
}

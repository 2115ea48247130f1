/*
 * Turns GPU command words, or polygons and sprites the caller has already decoded, into calls of
 * the rasteriser's triangle, quad, sprite, line and block functions. gpu_parse walks a list of
 * words, and the qb_psx_gpu_ functions are the entry points. They share one PsxGpuContext with the
 * texture page, palette cache, colour, clip area and queued blocks. The setters for colour,
 * palette, page and texture window flush that queue before they change anything. The page has to
 * be set before the palette, because its colour depth decides how much of the palette is loaded.
 */
#include "psx_gpu/psx_gpu.h"

#include "psx_gpu/psx_gpu_stages.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>

using namespace PsxGpu;

// Reciprocals of 1 to 1023, packed: the mantissa from bit 10 up, its left shift in the low five
// bits.
u32 reciprocal_table[1024];
// The same reciprocals unpacked to 2^32 / h: entry 1 is 2^32 and entry 2 is 2^31, which is why the
// entries need 64 bits.
u64 edge_scale_table[1024];

namespace
{

// Gives the number of words that follow each command word, not counting the command word itself:
// 0x2C has 8, so the packet is 9 words long. For poly-lines it is the shortest form, two vertices
// and the terminator, and for 0xA0 to 0xBF only the header before the pixels; gpu_parse works out
// the real length of both.
constexpr std::array<u8, 256> make_command_lengths()
{
  // Commands without a range below keep 0 and so take one word, as the environment commands 0xE1
  // to 0xE6 do.
  std::array<u8, 256> t{};
  auto range = [&t](u32 first, u32 last, u8 n)
  {
    for (u32 c = first; c <= last; c++)
      t[c] = n;
  };
  range(0x02, 0x02, 2);
  range(0x20, 0x23, 3);
  range(0x24, 0x27, 6);
  range(0x28, 0x2B, 4);
  range(0x2C, 0x2F, 8);
  range(0x30, 0x33, 5);
  range(0x34, 0x37, 8);
  range(0x38, 0x3B, 7);
  range(0x3C, 0x3F, 11);
  range(0x40, 0x47, 2);
  range(0x48, 0x4F, 3);
  range(0x50, 0x57, 3);
  range(0x58, 0x5F, 4);
  range(0x60, 0x63, 2);
  range(0x64, 0x67, 3);
  range(0x68, 0x6B, 1);
  range(0x6C, 0x6F, 2);
  range(0x70, 0x73, 1);
  range(0x74, 0x77, 2);
  range(0x78, 0x7B, 1);
  range(0x7C, 0x7F, 2);
  range(0x80, 0x9F, 3);
  range(0xA0, 0xBF, 2);
  range(0xC0, 0xDF, 2);
  return t;
}

// Shifts bit 10 up to the sign bit and back, so higher bits are dropped and callers need not mask
// them. 0x3FF gives 1023, 0x400 gives -1024 and 0x7FF gives -1.
constexpr s16 sign_extend_11(u32 value)
{
  return static_cast<s16>(static_cast<s32>(value << 21) >> 21);
}

// Position word of a polygon: both halves sign-extended from 11 bits, then the drawing offset added (the triangle
// set-up wraps the result).
void read_position(const PsxGpuContext* context, PrimitiveVertex& vertex, u32 word)
{
  vertex.x = static_cast<s16>(sign_extend_11(word) + context->draw_offset_x);
  vertex.y = static_cast<s16>(sign_extend_11(word >> 16) + context->draw_offset_y);
}

// Reads the low halfword only; the palette or page field in the high half is left to the caller.
void read_texcoord(PrimitiveVertex& vertex, u32 word)
{
  vertex.u = static_cast<u8>(word);
  vertex.v = static_cast<u8>(word >> 8);
}

// The top byte is ignored, so a command word can be passed for the first vertex.
void read_colour(PrimitiveVertex& vertex, u32 word)
{
  vertex.r = static_cast<u8>(word);
  vertex.g = static_cast<u8>(word >> 8);
  vertex.b = static_cast<u8>(word >> 16);
}

// Lines take the drawing offset with 16-bit additions and no sign extension.
void read_line_position(const PsxGpuContext* context, PrimitiveVertex& vertex, u32 word)
{
  // With a zero offset, 0x0400 stays 1024 here, where read_position would make it -1024.
  vertex.x = static_cast<s16>(static_cast<u16>(word) + static_cast<u16>(context->draw_offset_x));
  vertex.y = static_cast<s16>(static_cast<u16>(word >> 16) + static_cast<u16>(context->draw_offset_y));
}

// Takes three words: command with colour, position, and texture coordinates. The palette in the
// third word is not looked at, so the caller has to set it first.
void draw_sprite_packet(PsxGpuContext* context, const u32* packet, u32 width, u32 height)
{
  // The offset is added before the sign extension, so the sum wraps within 11 bits: 1020 plus an
  // offset of 10 is 1030, which becomes -1018.
  const s32 x = sign_extend_11((packet[1] & 0xFFFF) + static_cast<u32>(context->draw_offset_x));
  const s32 y = sign_extend_11((packet[1] >> 16) + static_cast<u32>(context->draw_offset_y));
  const u32 u = packet[2] & 0xFF;
  const u32 v = (packet[2] >> 8) & 0xFF;
  // render_sprite takes the size by pointer, so it is given local copies.
  s32 w = static_cast<s32>(width);
  s32 h = static_cast<s32>(height);
  render_sprite(context, x, y, u, v, &w, &h, packet[0] >> 24, packet[0]);
}

// A fixed_size above 0 draws a square of that size; 0 takes the size from the packet's last word,
// which comes one word later when a texture word is present.
void draw_rectangle(PsxGpuContext* context, const u32* words, bool textured, s32 fixed_size)
{
  if (textured)
    set_clut(context, words[2] >> 16);
  u32 width, height;
  if (fixed_size > 0)
  {
    width = height = static_cast<u32>(fixed_size);
  }
  else
  {
    const u32 size = words[textured ? 3 : 2];
    width = size & 0x3FF;
    height = (size >> 16) & 0x1FF;
  }
  // An untextured packet has no texture word: words[2] is then the size or, with a fixed size,
  // already beyond the packet, so 0 is passed instead.
  u32 packet[3] = {words[0], words[1], textured ? words[2] : 0u};
  draw_sprite_packet(context, packet, width, height);
}

// The writer of a sprite packet for a quad that passed the tests. Positions and texture words are indexed by
// vertex: positions[i], texcoords[i].
void simplify_quad_t(const u32* packet, const u32* positions, const u32* texcoords, s32 w, s32 h, u32* out)
{
  // A negative width means that vertex 0 is on the right, so the sprite starts at vertex 1. With x
  // going from 100 to 84, w is -16 and the sprite begins at 84 with width 16. The texture runs the
  // same way as the position, so the picture is not mirrored.
  const u32 start = (w >= 0) ? 0 : 1;
  // Keeps the colour and the two low option bits of the command and replaces the rest with the
  // sprite command: 0x2E808080 becomes 0x66808080.
  out[0] = (packet[0] & 0x03FFFFFF) | 0x64000000;
  out[1] = positions[start];
  // The coordinates come from the starting vertex, but the palette is always in the word of vertex
  // 0.
  out[2] = (texcoords[start] & 0xFFFF) | (texcoords[0] & 0xFFFF0000);
  out[3] = static_cast<u32>(std::abs(w)) | (static_cast<u32>(h) << 16);
}

// The geometric tests shared by the flat and Gouraud forms.
bool quad_is_sprite(const u32* positions, const u32* texcoords, s32* out_w, s32* out_h)
{
  s16 x[4], y[4];
  s32 u[4], v[4];
  for (u32 i = 0; i < 4; i++)
  {
    x[i] = static_cast<s16>(positions[i]);
    y[i] = static_cast<s16>(positions[i] >> 16);
    u[i] = static_cast<s32>(texcoords[i] & 0xFF);
    v[i] = static_cast<s32>((texcoords[i] >> 8) & 0xFF);
  }
  // Vertices 0 and 1 must form the top edge, 2 and 3 the bottom one, with 0 above 2 and 1 above 3,
  // in the picture and in the texture alike. A rotated or slanted quad fails here.
  if (y[0] != y[1] || x[0] != x[2] || y[2] != y[3] || x[1] != x[3] || v[0] != v[1] || u[0] != u[2] || v[2] != v[3] ||
      u[1] != u[3])
  {
    return false;
  }
  // The difference is reduced to 16 bits, as the coordinates themselves are.
  const s32 h = static_cast<s16>(y[2] - y[0]);
  const s32 w = static_cast<s16>(x[1] - x[0]);
  // One texel per pixel is required. From x 10 to 26 with u from 0 to 16 passes; u from 0 to 15
  // fails, since 16 is not 15. A negative height is refused, while a negative width is left to
  // simplify_quad_t. The outputs are written only on success.
  if (h < 0 || w != u[1] - u[0] || h != v[2] - v[0])
    return false;
  *out_w = w;
  *out_h = h;
  return true;
}

// Reads only packet[0] of the packet, so a pointer to a lone command word is enough. Returns 1
// with four words in out, or 0 with out untouched.
u32 prim_try_simplify_quad_t2(const u32* packet, const u32* positions, const u32* texcoords, u32* out)
{
  s32 w, h;
  if (!quad_is_sprite(positions, texcoords, &w, &h))
    return 0;
  simplify_quad_t(packet, positions, texcoords, w, h, out);
  return 1;
}

u32 prim_try_simplify_quad_gt2(const u32* packet, const u32* colours, const u32* positions, const u32* texcoords,
                               u32* out)
{
  // With bit 24 set the texture is drawn raw and the vertex colours do not matter. Otherwise they
  // must agree in the upper five bits of each channel, because a sprite has a single colour: 0x80
  // and 0x87 count as equal, 0x80 and 0x88 do not.
  if (!(packet[0] & (1u << 24)))
  {
    for (u32 i = 1; i < 4; i++)
    {
      if (((colours[i] ^ colours[0]) & 0xF8F8F8) != 0)
        return 0;
    }
  }
  return prim_try_simplify_quad_t2(packet, positions, texcoords, out);
}

// A null environment means that the caller keeps no copy of the state words. Otherwise the index
// is the low digit of the command, 1 to 6, so the array needs at least seven entries.
void set_environment(u32* environment, u32 index, u32 word)
{
  if (environment)
    environment[index] = word;
}

// Draws a poly-line starting at words[0] (the command word) with at most n words available; returns the words
// consumed.
u32 parse_poly_line(PsxGpuContext* context, const u32* words, u32 n, bool shaded)
{
  // The first segment is read without checking n: gpu_parse has already made sure that the
  // shortest poly-line is there.
  const u32 command = words[0];
  const u32 flags = command >> 24;
  PrimitiveVertex vertices[2] = {};
  read_colour(vertices[0], command);
  read_line_position(context, vertices[0], words[1]);
  u32 i;
  if (shaded)
  {
    read_colour(vertices[1], words[2]);
    read_line_position(context, vertices[1], words[3]);
    // A shaded line passes 0 as its last argument and has its colours in the vertices; the flat
    // form below passes the command word instead.
    render_line(context, vertices, flags, 0);
    i = 4;
    for (;;)
    {
      if (i >= n)
        return n;
      // The end mark is recognised by the top digit of each halfword, so 0x55555555 and 0x50005000
      // both end the line. The mark counts as consumed.
      if ((words[i] & 0xF000F000) == 0x50005000)
        return i + 1;
      // A shaded vertex takes two words, so a colour without its position draws nothing.
      if (i + 1 >= n)
        return n;
      // The end of the last segment becomes the start of the next one.
      vertices[0] = vertices[1];
      read_colour(vertices[1], words[i]);
      read_line_position(context, vertices[1], words[i + 1]);
      render_line(context, vertices, flags, 0);
      i += 2;
    }
  }

  // The flat form has one word per vertex, so its third vertex or end mark is at index 3.
  read_line_position(context, vertices[1], words[2]);
  render_line(context, vertices, flags, command);
  i = 3;
  for (;;)
  {
    if (i >= n)
      return n;
    if ((words[i] & 0xF000F000) == 0x50005000)
      return i + 1;
    vertices[0] = vertices[1];
    read_line_position(context, vertices[1], words[i]);
    render_line(context, vertices, flags, command);
    i++;
  }
}

void parse_fill(PsxGpuContext* context, const u32* words)
{
  // Blocks queued earlier must reach VRAM first, or they would be drawn over the fill.
  flush_render_block_buffer(context);
  // Fills work in steps of 16 columns: the start is rounded down and the width up. A width of 1
  // becomes 16, and 1023 becomes 1024.
  const u32 x = words[1] & 0x3F0;
  const u32 y = (words[1] >> 16) & 0x1FF;
  const u32 w = ((words[2] & 0x3FF) + 15) & ~15u;
  const u32 h = (words[2] >> 16) & 0x1FF;
  const u32 colour = words[0] & 0xFFFFFF;
  // A fill that passes the right or bottom edge goes on at the opposite one, so it is cut into up
  // to four rectangles. With x at 1008 and a width of 32, 16 columns are filled at 1008 and 16 at
  // column 0.
  const u32 wa = std::min(w, VRAM_WIDTH - x);
  const u32 wb = w - wa;
  const u32 ha = std::min(h, VRAM_HEIGHT - y);
  const u32 hb = h - ha;
  render_block_fill(context, colour, x, y, wa, ha);
  if (wb > 0)
    render_block_fill(context, colour, 0, y, wb, ha);
  if (hb > 0)
    render_block_fill(context, colour, x, 0, wa, hb);
  if (wb > 0 && hb > 0)
    render_block_fill(context, colour, 0, 0, wb, hb);
}

// The shaded_lanes of the clip area and interlacing as they now are.
void update_shaded_lanes(PsxGpuContext* context)
{
  // Bit 0 turns interlacing on and bit 1 is the odd flag. The right edge is stored as exclusive.
  // The last two values are a row mask and the parity to compare with: when on, 1 and the parity
  // opposite to the odd flag; when off, 0 and 2, which no masked row can equal. Has to be called
  // after each change to the clip columns or to the mode.
  const u32 interlace = context->interlace_mode & 3;
  const s16 values[4] = {context->clip_x0, static_cast<s16>(context->clip_x1 + 1),
                         static_cast<s16>((interlace & 1) ? 1 : 0),
                         static_cast<s16>((interlace & 1) ? ((interlace & 2) ? 0 : 1) : 2)};
  for (u32 i = 0; i < 4; i++)
  {
    for (s16& lane : context->shaded_lanes[i])
      lane = values[i];
  }
}

void parse_texture_window(PsxGpuContext* context, u32 word)
{
  // The stored word starts as 0 in the zeroed context, which matches the window set at
  // initialisation: full masks and no offset.
  if (word == context->last_texture_window)
    return;
  // As the console: a texel coordinate keeps the bits the mask leaves clear and takes the offset's where it is set,
  // whichever bits those are. The kept bits never overlap the offset's, so the offset can lie in the texture pointer.
  const u32 mask_u = word & 0x1F, mask_v = (word >> 5) & 0x1F;
  // Queued blocks were set up for the old window, so they are drawn before it changes.
  flush_render_block_buffer(context);
  context->last_texture_window = word;
  // Mask and offset count in units of 8 texels. With both at 1 the offset is 8 and the kept bits
  // are 0xF7, so columns 5 and 13 both read column 13.
  context->texture_window_u = static_cast<u8>(((word >> 10) & mask_u) * 8);
  context->texture_window_v = static_cast<u8>(((word >> 15) & mask_v) * 8);
  context->texture_window_mask_u = static_cast<u8>(~(mask_u * 8));
  context->texture_window_mask_v = static_cast<u8>(~(mask_v * 8));
  // The texture pointer contains the window offset and would otherwise still point at the old one.
  update_texture_ptr(context);
}

} // namespace

const std::array<u8, 256> command_lengths = make_command_lengths();

// Must run before the tables are used; entry 0 is 0 in both, so a height of zero scales to nothing
// instead of dividing by zero.
void compute_reciprocal_table()
{
  reciprocal_table[0] = 0;
  for (u32 h = 1; h < 1024; h++)
  {
    // Normalising h to a full 32-bit number keeps the same precision for all sizes. For h = 3, z
    // is 30, the rounded-up quotient is 699051 and the shift 11, which unpacks to 1431656448, just
    // above 2^32 / 3.
    const u32 z = static_cast<u32>(std::countl_zero(h));
    const u64 n = static_cast<u64>(h) << z;
    const u64 q = ((u64{1} << 51) + n - 1) / n;
    // The shift lies between 3, for h from 512 up, and 12, for h = 1, so it fits the five bits
    // read back below. The quotient is at most 2^20 and still fits above bit 10.
    reciprocal_table[h] = static_cast<u32>(q << 10) | (z - 19);
  }
  for (u32 h = 0; h < 1024; h++)
    edge_scale_table[h] = static_cast<u64>(reciprocal_table[h] >> 10) << (reciprocal_table[h] & 31);
}

// Expects zeroed memory, as qb_psx_gpu_create provides: the triangle colour, the drawing offset
// and the last window word, among others, are not set here.
void initialize_psx_gpu(PsxGpuContext* context, u16* vram)
{
  for (u32 i = 0; i < 8; i++)
    context->lane_bits[i] = static_cast<u16>(1u << i);
  // Signed bytes, column 0 lowest: (-4, 0, -3, 1), (2, -2, 3, -1), (-3, 1, -4, 0), (3, -1, 2, -2).
  context->dither_rows[0] = 0x01FD00FC;
  context->dither_rows[1] = 0xFF03FE02;
  context->dither_rows[2] = 0x00FC01FD;
  context->dither_rows[3] = 0xFE02FF03;
  for (u32 i = 0; i < 16; i++)
  {
    // Index i is four times the dither row plus the starting column, and each group of four bytes
    // is one pixel. Its lowest byte is 0xFF and the other three hold the dither value plus 4,
    // which makes it 0 to 7. For i = 5 the first pixel is row 1, column 1: -2 becomes 2.
    for (u32 j = 0; j < 32; j++)
    {
      const u32 column = ((j / 4) + i) & 3;
      const u8 value = static_cast<u8>(static_cast<s8>(context->dither_rows[i / 4] >> (8 * column)) + 4);
      context->dither_lanes_avx2[i][j] = (j & 3) ? value : 0xFF;
    }
  }
  context->attr_bias = 0x8000;

  // All bits set marks the decoded texture pages as stale, so none is used before it has been
  // built from VRAM.
  context->dirty_4bpp = 0xFFFFFFFF;
  context->dirty_8bpp = 0xFFFFFFFF;
  context->dirty_8bpp_other = 0xFFFFFFFF;
  context->clip_region_mask = 0;

  context->vram = vram;
  context->vram_target = vram;
  context->clut = context->clut_cache;

  context->texture_window_mask_u = 0xFF;
  context->texture_window_mask_v = 0xFF;
  context->texture_window_u = 0;
  context->texture_window_v = 0;
  context->texture_page = 0;
  // No palette is loaded yet, so the first set_clut for a 4-bit or 8-bit page has to load one.
  context->clut_field = CLUT_FIELD_NONE;
  context->clut_8bit = 0;
  context->texture_field = 0;

  context->clip_x0 = context->clip_y0 = context->clip_x1 = context->clip_y1 = 0;
  context->mask_set_bits = 0;
  context->render_flags_base = 0;
  context->render_flags = 0;
  context->block_count = 0;
  context->interlace_mode = 0;
  // Needs the clip area and the interlace mode set above.
  update_shaded_lanes(context);
  context->primitive_kind = PRIMITIVE_NONE;

  // The initial texture field (0) names 4-bit page 0, and set_texture ignores an unchanged field: the page's
  // region and cache pointers must already describe it, or page 0 would be textured from an unbuilt cache (and
  // rebuilt into VRAM itself).
  context->texture_page_regions = 1;
  context->texel_regions = 1;
  update_texture_ptr(context);

  // The VRAM is left as it is: a renderer created while a game runs (the setting switched on) keeps its textures
  // and palettes, and the caches start stale.

  compute_reciprocal_table();
  // The tables are shared by all contexts; creating another one writes the same values again.
  context->reciprocals = reciprocal_table;
  context->edge_scales = edge_scale_table;
  context->use_avx2 = host_has_avx2() ? 1 : 0;
}

// Decides at run time whether the wide code may be used; a build without it answers false on every
// machine.
bool host_has_avx2()
{
#if defined(QB_PSX_GPU_AVX2)
  // The compiler's check covers the operating system's saving of the wide registers too.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// The colour belongs to the context, not to each queued block, so blocks of the old colour are
// drawn first. An equal colour keeps the queue growing.
void set_triangle_color(PsxGpuContext* context, u32 colour)
{
  if (colour == context->triangle_colour)
    return;
  flush_render_block_buffer(context);
  context->triangle_colour = colour;
}

void set_clut(PsxGpuContext* context, u32 field)
{
  // 15-bit textures read no palette, and the cache keeps what it holds.
  const u32 mode = (context->render_flags_base >> RENDER_FLAGS_TEXTURE_MODE_SHIFT) & 3;
  if (mode >= 2)
    return;
  const bool eight_bit = (mode == 1);
  const u32 f = field & 0x7FFF;
  // A loaded 8-bit palette starts with the 16 entries of the 4-bit one, so it serves both. The
  // reverse does not hold: after a 4-bit load, the same field is loaded again for an 8-bit page.
  if (f == context->clut_field && (context->clut_8bit || !eight_bit))
    return;
  flush_render_block_buffer(context);
  load_clut(context, f, eight_bit);
}

// The field is the row in bits 6 to 14 and the column in units of 16 below: 0x7FFF is row 511,
// column 1008. The caller masks it to 15 bits and flushes the queue first, as the cache is
// overwritten in place.
void load_clut(PsxGpuContext* context, u32 field, bool eight_bit)
{
  // A palette that runs past column 1023 continues at column 0 of the same row.
  const u16* row = context->vram + (field >> 6) * VRAM_WIDTH;
  const u32 x = (field & 63) * 16;
  const u32 count = eight_bit ? 256 : 16;
  for (u32 i = 0; i < count; i++)
    context->clut_cache[i] = row[(x + i) & (VRAM_WIDTH - 1)];
  context->clut_field = static_cast<u16>(field);
  context->clut_8bit = eight_bit ? 1 : 0;
}

void set_texture(PsxGpuContext* context, u32 field)
{
  // Bits 0 to 4 are the page, 5 and 6 the blend mode, 7 and 8 the colour depth; the remaining bits
  // of a command or vertex word are dropped.
  const u32 f = field & 0x1FF;
  if (f == context->texture_field)
    return;
  flush_render_block_buffer(context);
  // Blend mode and colour depth lie next to each other in the flags too, so they move as one group
  // of four bits.
  context->render_flags_base =
      static_cast<u16>((context->render_flags_base & ~0x3C0u) | (((f >> 5) & 0xF) << RENDER_FLAGS_BLEND_MODE_SHIFT));
  context->texture_page = static_cast<u8>(f & 0x1F);
  context->texture_page_regions = 1u << context->texture_page;
  if (((f >> 7) & 3) == 1)
  {
    // An 8-bit page is 128 columns wide and so covers a second region, the next one in the same
    // half of VRAM: page 15 goes on in region 0 and page 31 in region 16.
    context->texture_page_regions |= 1u << ((f & 0x10) | ((f + 1) & 0xF));
    // Even and odd 8-bit pages have separate caches, each with its own stale marks. The plain
    // fields describe the parity in use, so they trade places with the _other ones when the parity
    // changes. 4-bit and 15-bit pages leave previous_8bpp_page alone.
    if ((context->previous_8bpp_page ^ f) & 1)
    {
      std::swap(context->dirty_8bpp, context->dirty_8bpp_other);
      std::swap(context->unsettled_8bpp, context->unsettled_8bpp_other);
    }
    context->previous_8bpp_page = context->texture_page;
  }
  context->texel_regions = context->texture_page_regions;
  if (((f >> 7) & 3) >= 2)
  {
    // 15-bit texels are read from VRAM itself, from the four regions of the page's 256 columns.
    const u32 columns = 0xFu << (f & 15);
    // Regions past column 1023 are folded back to the start of the same half. For page 14 the bits
    // are 0x3C000, which fold to 0xC003: regions 14, 15, 0 and 1.
    context->texel_regions = ((columns | (columns >> 16)) & 0xFFFF) << (f & 16);
  }
  context->texture_field = static_cast<u16>(f);
  // Comes last because the pointer is worked out from the page and flags just stored.
  update_texture_ptr(context);
}

// Has to be called whenever the page, the colour depth or the window offset changes. 4-bit and
// 8-bit pages are read from decoded caches, 15-bit pages straight from VRAM.
void update_texture_ptr(PsxGpuContext* context)
{
  const u32 page = context->texture_page;
  switch ((context->render_flags_base >> RENDER_FLAGS_TEXTURE_MODE_SHIFT) & 3)
  {
  case 0:
  case 1:
  {
    // Neighbouring 8-bit pages overlap by 64 columns, so even and odd ones are kept in different
    // arrays, indexed by half the page number.
    if (((context->render_flags_base >> RENDER_FLAGS_TEXTURE_MODE_SHIFT) & 3) == 0)
      context->texture_cache_base = context->page_cache_4bpp[page];
    else if ((page & 1) == 0)
      context->texture_cache_base = context->page_cache_8bpp_even[page >> 1];
    else
      context->texture_cache_base = context->page_cache_8bpp_odd[page >> 1];
    // The caches are tiled, so the window offset has to go through tiled_texel_offset and cannot
    // simply be added by row and column.
    context->texture_data =
        context->texture_cache_base + tiled_texel_offset(context->texture_window_u, context->texture_window_v);
    break;
  }
  default:
  {
    // Pages are 64 columns apart and 256 rows high: page 17 starts at column 64, row 256.
    u16* origin = context->vram + 64 * (page & 15) + VRAM_WIDTH * 256 * (page >> 4);
    context->texture_cache_base = reinterpret_cast<u8*>(origin);
    // The offset is added while the pointer still counts 16-bit pixels; after the cast it would
    // count bytes.
    context->texture_data =
        reinterpret_cast<u8*>(origin + context->texture_window_u + VRAM_WIDTH * context->texture_window_v);
    break;
  }
  }
}

// Splits the packet by vertex, each having a position and a texture word after the command.
// Returns 1 when sprite_packet has been filled with four words.
u32 prim_try_simplify_quad_t(const u32* packet, u32* sprite_packet)
{
  const u32 positions[4] = {packet[1], packet[3], packet[5], packet[7]};
  const u32 texcoords[4] = {packet[2], packet[4], packet[6], packet[8]};
  return prim_try_simplify_quad_t2(packet, positions, texcoords, sprite_packet);
}

// Here each vertex has three words, and the first colour shares the command word.
u32 prim_try_simplify_quad_gt(const u32* packet, u32* sprite_packet)
{
  const u32 colours[4] = {packet[0] & 0xFFFFFF, packet[3], packet[6], packet[9]};
  const u32 positions[4] = {packet[1], packet[4], packet[7], packet[10]};
  const u32 texcoords[4] = {packet[2], packet[5], packet[8], packet[11]};
  return prim_try_simplify_quad_gt2(packet, colours, positions, texcoords, sprite_packet);
}

// Returns the number of whole words consumed. It stops in front of a command whose words have not
// all arrived, so the caller can pass that command again from its first word together with the
// rest.
u32 gpu_parse(PsxGpuContext* context, const u32* words, size_t byte_count, u32* environment)
{
  const size_t n = byte_count / 4;
  size_t pos = 0;
  while (pos < n)
  {
    const u32* w = words + pos;
    const u32 command = w[0] >> 24;
    const size_t length = command_lengths[command];
    if (pos + 1 + length > n)
      break;
    size_t advance = 1 + length;

    // Cleared for each command, so fields that a command does not carry, such as the colours of a
    // flat polygon, are 0.
    PrimitiveVertex v[4] = {};
    u32 sprite[4];
    switch (command)
    {
    case 0x02:
      parse_fill(context, w);
      break;

    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
      set_triangle_color(context, w[0] & 0xFFFFFF);
      read_position(context, v[0], w[1]);
      read_position(context, v[1], w[2]);
      read_position(context, v[2], w[3]);
      render_triangle(context, v, command);
      break;

    case 0x24:
    case 0x25:
    case 0x26:
    case 0x27:
      // The page first: it says how much of the palette is loaded.
      set_texture(context, w[4] >> 16);
      set_clut(context, w[2] >> 16);
      set_triangle_color(context, w[0] & 0xFFFFFF);
      for (u32 i = 0; i < 3; i++)
      {
        read_position(context, v[i], w[1 + 2 * i]);
        read_texcoord(v[i], w[2 + 2 * i]);
      }
      render_triangle(context, v, command);
      break;

    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2B:
      set_triangle_color(context, w[0] & 0xFFFFFF);
      for (u32 i = 0; i < 4; i++)
        read_position(context, v[i], w[1 + i]);
      do_quad(context, v, command);
      break;

    case 0x2C:
    case 0x2D:
    case 0x2E:
    case 0x2F:
      set_texture(context, w[4] >> 16);
      // The console does not dither rectangles, so a quad becomes a sprite only while dithering is
      // off. The page must be set first even so, because the sprite reads its texels through it.
      if (!(context->render_flags_base & RENDER_FLAGS_DITHER) && prim_try_simplify_quad_t(w, sprite))
      {
        // No triangle colour is set on this path: the sprite carries its colour in its own first
        // word.
        set_clut(context, sprite[2] >> 16);
        draw_sprite_packet(context, sprite, sprite[3] & 0x3FF, (sprite[3] >> 16) & 0x1FF);
        break;
      }
      set_clut(context, w[2] >> 16);
      set_triangle_color(context, w[0] & 0xFFFFFF);
      for (u32 i = 0; i < 4; i++)
      {
        read_position(context, v[i], w[1 + 2 * i]);
        read_texcoord(v[i], w[2 + 2 * i]);
      }
      do_quad(context, v, command);
      break;

    case 0x30:
    case 0x31:
    case 0x32:
    case 0x33:
      for (u32 i = 0; i < 3; i++)
      {
        read_colour(v[i], w[2 * i]);
        read_position(context, v[i], w[1 + 2 * i]);
      }
      render_triangle(context, v, command);
      break;

    case 0x34:
    case 0x35:
    case 0x36:
    case 0x37:
      // With three words per vertex, the page is in the texture word of the second vertex, w[5],
      // not w[4] as in the flat form.
      set_texture(context, w[5] >> 16);
      set_clut(context, w[2] >> 16);
      for (u32 i = 0; i < 3; i++)
      {
        read_colour(v[i], w[3 * i]);
        read_position(context, v[i], w[1 + 3 * i]);
        read_texcoord(v[i], w[2 + 3 * i]);
      }
      render_triangle(context, v, command);
      break;

    case 0x38:
    case 0x39:
    case 0x3A:
    case 0x3B:
      for (u32 i = 0; i < 4; i++)
      {
        read_colour(v[i], w[2 * i]);
        read_position(context, v[i], w[1 + 2 * i]);
      }
      do_quad(context, v, command);
      break;

    case 0x3C:
    case 0x3D:
    case 0x3E:
    case 0x3F:
      set_texture(context, w[5] >> 16);
      if (!(context->render_flags_base & RENDER_FLAGS_DITHER) && prim_try_simplify_quad_gt(w, sprite))
      {
        set_clut(context, sprite[2] >> 16);
        draw_sprite_packet(context, sprite, sprite[3] & 0x3FF, (sprite[3] >> 16) & 0x1FF);
        break;
      }
      set_clut(context, w[2] >> 16);
      for (u32 i = 0; i < 4; i++)
      {
        read_colour(v[i], w[3 * i]);
        read_position(context, v[i], w[1 + 3 * i]);
        read_texcoord(v[i], w[2 + 3 * i]);
      }
      do_quad(context, v, command);
      break;

    case 0x40:
    case 0x41:
    case 0x42:
    case 0x43:
    case 0x44:
    case 0x45:
    case 0x46:
    case 0x47:
      read_line_position(context, v[0], w[1]);
      read_line_position(context, v[1], w[2]);
      render_line(context, v, command, w[0]);
      break;

    case 0x48:
    case 0x49:
    case 0x4A:
    case 0x4B:
    case 0x4C:
    case 0x4D:
    case 0x4E:
    case 0x4F:
      // The table only gives the shortest length, so the step forward is replaced by what the line
      // really used.
      advance = parse_poly_line(context, w, static_cast<u32>(n - pos), false);
      break;

    case 0x50:
    case 0x51:
    case 0x52:
    case 0x53:
    case 0x54:
    case 0x55:
    case 0x56:
    case 0x57:
      read_colour(v[0], w[0]);
      read_line_position(context, v[0], w[1]);
      read_colour(v[1], w[2]);
      read_line_position(context, v[1], w[3]);
      render_line(context, v, command, 0);
      break;

    case 0x58:
    case 0x59:
    case 0x5A:
    case 0x5B:
    case 0x5C:
    case 0x5D:
    case 0x5E:
    case 0x5F:
      advance = parse_poly_line(context, w, static_cast<u32>(n - pos), true);
      break;

    case 0x60:
    case 0x61:
    case 0x62:
    case 0x63:
      // The last argument is the side of a fixed-size square; 0 means that the packet has its own
      // size.
      draw_rectangle(context, w, false, 0);
      break;
    case 0x64:
    case 0x65:
    case 0x66:
    case 0x67:
      draw_rectangle(context, w, true, 0);
      break;
    case 0x68:
    case 0x69:
    case 0x6A:
    case 0x6B:
      draw_rectangle(context, w, false, 1);
      break;
    case 0x6C:
    case 0x6D:
    case 0x6E:
    case 0x6F:
      draw_rectangle(context, w, true, 1);
      break;
    case 0x70:
    case 0x71:
    case 0x72:
    case 0x73:
      draw_rectangle(context, w, false, 8);
      break;
    case 0x74:
    case 0x75:
    case 0x76:
    case 0x77:
      draw_rectangle(context, w, true, 8);
      break;
    case 0x78:
    case 0x79:
    case 0x7A:
    case 0x7B:
      draw_rectangle(context, w, false, 16);
      break;
    case 0x7C:
    case 0x7D:
    case 0x7E:
    case 0x7F:
      draw_rectangle(context, w, true, 16);
      break;

    case 0xE1:
      set_texture(context, w[0]);
      // Updated apart from set_texture, which returns early when page, blend mode and depth are
      // unchanged and would miss a change of dithering alone.
      context->render_flags_base =
          static_cast<u16>((context->render_flags_base & ~RENDER_FLAGS_DITHER) | (((w[0] >> 9) & 1) << 3));
      set_environment(environment, 1, w[0]);
      break;

    case 0xE2:
      parse_texture_window(context, w[0]);
      set_environment(environment, 2, w[0]);
      break;

    case 0xE3:
    case 0xE4:
    {
      const s16 x = static_cast<s16>(w[0] & 0x3FF);
      const s16 y = static_cast<s16>((w[0] >> 10) & 0x1FF);
      // 0xE3 sets the upper left corner and 0xE4 the lower right one; the references let both
      // share the code below.
      s16& cx = (command == 0xE3) ? context->clip_x0 : context->clip_x1;
      s16& cy = (command == 0xE3) ? context->clip_y0 : context->clip_y1;
      if (x != cx || y != cy)
      {
        cx = x;
        cy = y;
        // The mask depends on both corners, so it is worked out again when either moves.
        context->clip_region_mask =
            texture_region_mask(context->clip_x0, context->clip_y0, context->clip_x1, context->clip_y1);
        update_shaded_lanes(context);
        set_environment(environment, command & 7, w[0]);
      }
      break;
    }

    case 0xE5:
      // The offset is added to positions as they are read, so a new one affects only later
      // primitives and needs no flush. Both parts are signed 11-bit values, x from bit 0 and y
      // from bit 11.
      context->draw_offset_x = sign_extend_11(w[0]);
      context->draw_offset_y = sign_extend_11(w[0] >> 11);
      set_environment(environment, 5, w[0]);
      break;

    case 0xE6:
    {
      context->render_flags_base =
          static_cast<u16>((context->render_flags_base & ~RENDER_FLAGS_MASK_EVALUATE) | (((w[0] >> 1) & 1) << 5));
      const u16 mask_set = static_cast<u16>((w[0] & 1) * 0x8000);
      if (mask_set != context->mask_set_bits)
      {
        // Queued blocks still have to be written with the old mask bit.
        flush_render_block_buffer(context);
        context->mask_set_bits = mask_set;
      }
      set_environment(environment, 6, w[0]);
      break;
    }

    // Commands without a case are stepped over by their table length: 0xC0 to 0xDF skip three
    // words, and unknown ones skip one.
    default:
      if (command >= 0x80 && command <= 0x9F)
      {
        const u32 sx = w[1] & 0x3FF, sy = (w[1] >> 16) & 0x1FF;
        const u32 dx = w[2] & 0x3FF, dy = (w[2] >> 16) & 0x1FF;
        // Subtracting 1 before the mask makes a size of 0 the full one: 0 gives 1024 columns,
        // while 1 and 1025 both give 1.
        const u32 width = ((w[3] - 1) & 0x3FF) + 1;
        const u32 height = (((w[3] >> 16) - 1) & 0x1FF) + 1;
        // Copying an area onto itself changes nothing unless the mask bit is being set on the
        // pixels written.
        if (sx == dx && sy == dy && context->mask_set_bits == 0)
          break;
        render_block_move(context, sx, sy, dx, dy, width, height);
      }
      else if (command >= 0xA0 && command <= 0xBF)
      {
        const u32 x = w[1] & 0x3FF, y = (w[1] >> 16) & 0x1FF;
        const u32 width = w[2] & 0x3FF, height = (w[2] >> 16) & 0x1FF;
        // Two pixels share a word and an odd count is rounded up: 3 by 3 pixels take 5 words, 8
        // with the header.
        const size_t total = 3 + (static_cast<size_t>(width) * height + 1) / 2;
        // The image is not complete yet; nothing has been drawn from it, and the returned position
        // is that of its command word.
        if (pos + total > n)
          return static_cast<u32>(pos);
        render_block_copy(context, reinterpret_cast<const u16*>(w + 3), x, y, width, height, width);
        advance = total;
      }
      break;
    }
    pos += advance;
  }
  return static_cast<u32>(pos);
}

namespace
{

// A triangle the back end has sorted keeps its order.
ALWAYS_INLINE void draw_polygon_triangle(PsxGpuContext* context, PsxGpuPolygon* polygon, u32 command)
{
  if (polygon->sorted) [[likely]]
    render_sorted_triangle(context, polygon, command);
  else
    render_triangle(context, polygon->vertices, command);
}

// Flat polygons take their colour from the command word.
ALWAYS_INLINE void draw_polygon_triangles(PsxGpuContext* context, PsxGpuPolygon* polygon, u32 command)
{
  // In these commands 0x10 means shaded, 0x08 a quad and 0x04 textured. A shaded polygon has its
  // colours in the vertices and leaves the triangle colour as it is.
  if (!(command & 0x10) && (polygon->command & 0xFFFFFF) != context->triangle_colour)
    set_triangle_color(context, polygon->command & 0xFFFFFF);
  if (command & 0x08)
    do_polygon_quad(context, polygon, command);
  else
    draw_polygon_triangle(context, polygon, command);
}

// The page and palette of a textured polygon, most often those already set, tested here before any call.
ALWAYS_INLINE bool texture_is_current(const PsxGpuContext* context, u32 field)
{
  // Must match the early return of set_texture, or a needed page change would be skipped.
  return (field & 0x1FF) == context->texture_field;
}

// 15-bit pages take no palette; an 8-bit page needs the whole palette loaded.
ALWAYS_INLINE bool clut_is_current(const PsxGpuContext* context, u32 field)
{
  const u32 mode = (context->render_flags_base >> RENDER_FLAGS_TEXTURE_MODE_SHIFT) & 3;
  // Must match the tests in set_clut. It reads the current colour depth, so the answer is valid
  // only once the polygon's page is set.
  return mode >= 2 || ((field & 0x7FFF) == context->clut_field && (mode == 0 || context->clut_8bit));
}

ALWAYS_INLINE void use_texture(PsxGpuContext* context, u32 field)
{
  if (!texture_is_current(context, field)) [[unlikely]]
    set_texture(context, field);
}

ALWAYS_INLINE void use_clut(PsxGpuContext* context, u32 field)
{
  if (!clut_is_current(context, field)) [[unlikely]]
    set_clut(context, field);
}

// A textured quad outside dithering: one that is an unmirrored, unrotated rectangle is drawn as the sprite it is.
NEVER_INLINE void draw_textured_quad(PsxGpuContext* context, PsxGpuPolygon* polygon, u32 command)
{
  const PrimitiveVertex* v = polygon->vertices;
  const bool shaded = (command & 0x10) != 0;
  // The words the packet would carry, for the test that turns a quad into a sprite.
  u32 positions[4], texcoords[4], colours[4], sprite[4];
  for (u32 i = 0; i < 4; i++)
  {
    // The vertices already include the drawing offset, which draw_sprite_packet will add again, so
    // it is taken off here: x 110 with an offset of 10 goes into the packet as 100.
    positions[i] = (static_cast<u32>(static_cast<u16>(v[i].y - polygon->offset_y)) << 16) |
                   static_cast<u16>(v[i].x - polygon->offset_x);
    texcoords[i] = v[i].u | (static_cast<u32>(v[i].v) << 8);
    colours[i] = v[i].r | (static_cast<u32>(v[i].g) << 8) | (static_cast<u32>(v[i].b) << 16);
  }
  // As in a packet, the palette goes with vertex 0 and the page with vertex 1.
  texcoords[0] |= static_cast<u32>(polygon->palette) << 16;
  texcoords[1] |= static_cast<u32>(polygon->page) << 16;
  // Only the command word is passed as the packet; the simplifiers read nothing beyond it.
  const u32 found = shaded ? prim_try_simplify_quad_gt2(&polygon->command, colours, positions, texcoords, sprite)
                           : prim_try_simplify_quad_t2(&polygon->command, positions, texcoords, sprite);
  if (found)
  {
    set_clut(context, sprite[2] >> 16);
    draw_sprite_packet(context, sprite, sprite[3] & 0x3FF, (sprite[3] >> 16) & 0x1FF);
    return;
  }
  use_clut(context, polygon->palette);
  draw_polygon_triangles(context, polygon, command);
}

// A textured polygon: its page and palette first.
NEVER_INLINE void draw_textured_polygon_with_changes(PsxGpuContext* context, PsxGpuPolygon* polygon, u32 command)
{
  // The palette test below depends on the depth of the page, so the page comes first.
  use_texture(context, polygon->page);
  if ((command & 0x08) && !(context->render_flags_base & RENDER_FLAGS_DITHER))
  {
    draw_textured_quad(context, polygon, command);
    return;
  }
  use_clut(context, polygon->palette);
  draw_polygon_triangles(context, polygon, command);
}

// Most textured polygons change neither page, palette nor colour and are no quads that could be sprites: those go
// straight to their triangles, with no call to return from. SortedTriangle: the polygon is a `sorted` triangle.
template<bool SortedTriangle>
NEVER_INLINE void draw_textured_polygon(PsxGpuContext* context, PsxGpuPolygon* polygon, u32 command)
{
  // The clut test in the condition below runs only after the page was found current, so it sees
  // the right colour depth.
  const bool same_colour = (command & 0x10) || (polygon->command & 0xFFFFFF) == context->triangle_colour;
  const bool sprite_test = !SortedTriangle && (command & 0x08) && !(context->render_flags_base & RENDER_FLAGS_DITHER);
  if (!texture_is_current(context, polygon->page) || !clut_is_current(context, polygon->palette) || !same_colour ||
      sprite_test) [[unlikely]]
  {
    draw_textured_polygon_with_changes(context, polygon, command);
    return;
  }
  if (SortedTriangle)
    render_sorted_triangle(context, polygon, command);
  else if (command & 0x08)
    do_polygon_quad(context, polygon, command);
  else
    draw_polygon_triangle(context, polygon, command);
}

template<bool SortedTriangle>
ALWAYS_INLINE void draw_polygon(PsxGpuContext* context, PsxGpuPolygon* polygon)
{
  // Set from the polygon because draw_sprite_packet adds the context's offset, which has to be the
  // one draw_textured_quad took off.
  context->draw_offset_x = polygon->offset_x;
  context->draw_offset_y = polygon->offset_y;
  const u32 command = polygon->command >> 24;
  if (command & 0x04)
    draw_textured_polygon<SortedTriangle>(context, polygon, command);
  else
    draw_polygon_triangles(context, polygon, command);
}

} // namespace

// For polygons of any kind; whether a triangle is sorted is checked from the polygon itself.
void qb_psx_gpu_draw_polygon(PsxGpuContext* context, PsxGpuPolygon* polygon)
{
  draw_polygon<false>(context, polygon);
}

// The caller must pass a triangle whose sorted flag is set: the short textured path does not check
// it.
void qb_psx_gpu_draw_sorted_triangle(PsxGpuContext* context, PsxGpuPolygon* polygon)
{
  draw_polygon<true>(context, polygon);
}

// Skips the tests for texture and shape, so the command must be an untextured quad.
void qb_psx_gpu_draw_untextured_quad(PsxGpuContext* context, PsxGpuPolygon* polygon)
{
  static_assert(offsetof(PsxGpuContext, draw_offset_y) == offsetof(PsxGpuContext, draw_offset_x) + 2 &&
                offsetof(PsxGpuPolygon, offset_y) == offsetof(PsxGpuPolygon, offset_x) + 2);
  // Copies both offsets in one move; the assertion above guarantees that y directly follows x in
  // both structures.
  std::memcpy(&context->draw_offset_x, &polygon->offset_x, 2 * sizeof(s16));
  const u32 command = polygon->command >> 24;
  if (!(command & 0x10) && (polygon->command & 0xFFFFFF) != context->triangle_colour)
    set_triangle_color(context, polygon->command & 0xFFFFFF);
  do_untextured_quad(context, polygon, command);
}

// The position must already include the drawing offset, since only the wrap to 11 bits is done
// here. The page is not set either: the sprite uses the one the context has.
void qb_psx_gpu_draw_sprite(PsxGpuContext* context, u32 command, s32 x, s32 y, u32 texture, u32 width, u32 height)
{
  // Bit 26 marks a textured sprite, and its palette is in the high half of the texture word.
  if (command & (1u << 26))
    set_clut(context, texture >> 16);
  s32 w = static_cast<s32>(width & 0x3FF);
  s32 h = static_cast<s32>(height & 0x1FF);
  render_sprite(context, sign_extend_11(static_cast<u32>(x)), sign_extend_11(static_cast<u32>(y)), texture & 0xFF,
                (texture >> 8) & 0xFF, &w, &h, command >> 24, command);
}

// Returns null when memory runs out. The context keeps the vram pointer without owning it, so the
// VRAM has to outlive the context.
PsxGpuContext* qb_psx_gpu_create(u16* vram)
{
  void* memory = std::aligned_alloc(alignof(PsxGpuContext), sizeof(PsxGpuContext));
  if (!memory)
    return nullptr;
  // initialize_psx_gpu relies on the fields it does not set being zero.
  std::memset(memory, 0, sizeof(PsxGpuContext));
  PsxGpuContext* context = static_cast<PsxGpuContext*>(memory);
  initialize_psx_gpu(context, vram);
  return context;
}

// Does not draw queued blocks; qb_psx_gpu_flush has to come first if their pixels are wanted. A
// null context is allowed.
void qb_psx_gpu_destroy(PsxGpuContext* context)
{
  std::free(context);
}

// Counts in words on both sides, while gpu_parse takes bytes.
u32 qb_psx_gpu_parse(PsxGpuContext* context, const u32* words, u32 word_count, u32* environment)
{
  return gpu_parse(context, words, static_cast<size_t>(word_count) * 4, environment);
}

// Needed before VRAM is read from outside, since drawn blocks may still be waiting in the queue.
void qb_psx_gpu_flush(PsxGpuContext* context)
{
  flush_render_block_buffer(context);
}

// For VRAM changed from outside, because 4-bit and 8-bit pages are drawn from decoded copies.
void qb_psx_gpu_invalidate_region(PsxGpuContext* context, s32 x0, s32 y0, s32 x1, s32 y1)
{
  update_texture_cache_region(context, x0, y0, x1, y1);
}

void qb_psx_gpu_set_interlace(PsxGpuContext* context, bool enable, bool odd)
{
  // What is queued is drawn in the mode it was queued in, as what is drawn straight away is.
  flush_render_block_buffer(context);
  // Replaces the two mode bits and keeps the upper six.
  context->interlace_mode = static_cast<u8>((context->interlace_mode & 0xFC) | (enable ? 1 : 0) | (odd ? 2 : 0));
  update_shaded_lanes(context);
}

// Puts a palette into the cache without reading VRAM. A null entries keeps the colours and changes
// only the field; otherwise it must hold as many entries as the whole cache, even for a 4-bit
// palette.
void qb_psx_gpu_set_clut_cache(PsxGpuContext* context, u32 field, bool eight_bit, const u16* entries)
{
  flush_render_block_buffer(context);
  if (entries)
    std::memcpy(context->clut_cache, entries, sizeof(context->clut_cache));
  // A field beyond 15 bits means that the entries belong to no known palette, so the next 4-bit or
  // 8-bit texture loads its own.
  if (field > 0x7FFF)
  {
    context->clut_field = CLUT_FIELD_NONE;
    context->clut_8bit = 0;
    return;
  }
  // From here on set_clut treats this field as loaded and will not read it from VRAM, so the
  // entries have to belong to it.
  context->clut_field = static_cast<u16>(field);
  context->clut_8bit = eight_bit ? 1 : 0;
}

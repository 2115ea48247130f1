// The hardware back end's draws: ring primitives become batch vertices and indices, and batches of one state become
// indexed draws with the pipeline that state selects.
#include "common/assert.h"
#include "common/log.h"

#include "util/gpu_device/gpu_device.h"

#include "core/gpu/gpu_hw.h"
#include "core/system/settings.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Turns each draw command into vertices and indices in mapped device buffers and sends runs of
// commands with equal state to the device as indexed draws. PrepareDraw comes first in every draw:
// it flushes when the state differs, reserves room and loads the uniforms of a new batch; the draw
// methods then append geometry, and FlushRender picks the pipelines. They share m_batch, the
// draw-order depth and the dirty rectangles. Texels about to be sampled are held against the dirty
// areas, and where they meet, the batch is flushed before the read texture is refreshed. Any step
// that can flush also replaces the mapped buffers, so write positions are read after it.
LOG_CHANNEL(GPU_HW);

namespace
{

using BatchRenderMode = GPU_HW_Backend::BatchRenderMode;
using BatchTextureMode = GPU_HW_Backend::BatchTextureMode;
using BatchVertex = GPU_HW_Backend::BatchVertex;

// Depth jump, in w, past which the PGXP depth buffer starts again ("GPU"/"PGXPDepthClearThreshold" at its default).
constexpr float PGXP_DEPTH_CLEAR_THRESHOLD = 300.0f / 4096.0f;

// Stands in for the vertex colour of raw-texture draws. The console's texture modulation treats
// 128 in a channel as a factor of one, so the texel comes through unchanged.
constexpr u32 RAW_TEXTURE_COLOR = 0x00808080u;
// Packed as uv_limits is elsewhere: least u in bits 0 to 7, least v in 8 to 15, greatest u in 16
// to 23, greatest v in 24 to 31. This value spans 0 to 255 on both axes and so restricts nothing.
constexpr u32 WHOLE_PAGE_UV_LIMITS = 0xFFFF0000u;

// The test reads the low bit of the enumerator's value, so it depends on the order of
// GPUTextureFilter. FlushRender uses the result to decide whether a textured batch needs shader
// blending on a device without dual-source blending.
constexpr bool IsBlendedTextureFiltering(GPUTextureFilter filter)
{
  // The odd filters, and Cubic, whose coverage also falls between 0 and 1.
  return ((static_cast<u8>(filter) & 1u) != 0 || filter == GPUTextureFilter::Cubic);
}

// Vertex and index room one command may need.
void GetCommandBufferNeeds(const GPUBackendDrawCommand* cmd, u32* vertices, u32* indices)
{
  switch (cmd->type)
  {
  // Four vertices and two triangles hold a quad, and also a triangle that ExpandLineTriangle
  // widens by a fourth vertex.
  case GPUBackendCommandType::DrawPrecisePolygon:
    *vertices = 4;
    *indices = 6;
    break;
  // Each segment takes one quad, and n vertices make n - 1 segments, so this reserves one quad
  // more than needed. Exact segments may need a quad per pixel and reserve their own room in
  // DrawExactLineSegment.
  case GPUBackendCommandType::DrawPreciseLine:
    *vertices = 4u * cmd->num_vertices;
    *indices = 6u * cmd->num_vertices;
    break;
  default:
    *vertices = 90;
    *indices = 90;
    break;
  }
}

struct TexCoordGradients
{
  // Change of u and v for one pixel to the right and one pixel down. Zero dudy and dvdx together
  // mean that the texture's axes lie along the screen's.
  float dudx, dudy, dvdx, dvdy;
};

// The triangle's area, twice over and signed; zero for a degenerate one.
float TriangleArea(const BatchVertex& v0, const BatchVertex& v1, const BatchVertex& v2)
{
  // The sign follows the winding. For (0,0), (10,0), (0,10) the result is (-10)(-10) - 0 = 100,
  // twice the area of 50. ComputeGradients divides by this value with the same sign convention, so
  // winding cancels out there.
  return (v2.x - v1.x) * (v0.y - v2.y) - (v0.x - v2.x) * (v2.y - v1.y);
}

// Whether the texture coordinates lie on one line, in integers.
bool AreTexCoordsCollinear(const BatchVertex& v0, const BatchVertex& v1, const BatchVertex& v2)
{
  const s32 u0 = v0.u, v0_ = v0.v, u1 = v1.u, v1_ = v1.v, u2 = v2.u, v2_ = v2.v;
  // Compares two slopes by cross-multiplying, which needs no division and is exact. Three equal v
  // values give 0 == 0 and count as collinear: such a triangle says nothing about how the texture
  // lies on the screen, so callers skip the gradients.
  return ((v0_ - v2_) * (u1 - u0) == (u2 - u0) * (v0_ - v1_));
}

// Solves the two edge equations for the gradients by Cramer's rule. The area must come from
// TriangleArea for the same three vertices and must not be zero, which callers test first. With
// (0,0) at u 16, (16,0) at u 0 and (0,16) at u 16, the area is 256, dudx is -256 / 256 = -1 and
// dudy is 0: a mirrored sprite.
TexCoordGradients ComputeGradients(const BatchVertex& v0, const BatchVertex& v1, const BatchVertex& v2, float area)
{
  const float x10 = v1.x - v0.x, x20 = v2.x - v0.x;
  const float y10 = v1.y - v0.y, y20 = v2.y - v0.y;
  const float u10 = static_cast<float>(v1.u) - static_cast<float>(v0.u);
  const float u20 = static_cast<float>(v2.u) - static_cast<float>(v0.u);
  const float v10 = static_cast<float>(v1.v) - static_cast<float>(v0.v);
  const float v20 = static_cast<float>(v2.v) - static_cast<float>(v0.v);
  TexCoordGradients g;
  g.dudx = (u10 * y20 - u20 * y10) / area;
  g.dudy = (u20 * x10 - u10 * x20) / area;
  g.dvdx = (v10 * y20 - v20 * y10) / area;
  g.dvdy = (v20 * x10 - v10 * x20) / area;
  return g;
}

// Bounding box of a triangle in whole pixels, right and bottom exclusive.
GSVector4i TriangleBounds(const BatchVertex& v0, const BatchVertex& v1, const BatchVertex& v2)
{
  // The extra one on the right and bottom keeps a one-pixel triangle from having an empty box.
  // Corners at x 10 and 20 give 10 to 21, a width of 11, and the size limit in DrawPrecisePolygon
  // counts on that inclusive width.
  const float min_x = std::min({v0.x, v1.x, v2.x}), max_x = std::max({v0.x, v1.x, v2.x});
  const float min_y = std::min({v0.y, v1.y, v2.y}), max_y = std::max({v0.y, v1.y, v2.y});
  return GSVector4i(static_cast<s32>(min_x), static_cast<s32>(min_y), static_cast<s32>(max_x) + 1,
                    static_cast<s32>(max_y) + 1);
}

bool SameTexCoord(const BatchVertex& a, const BatchVertex& b)
{
  return (a.u == b.u && a.v == b.v);
}

// One channel of a vertex's exact interpolation: base, x step and y step with 12 fractional bits. Only the low 20
// bits of each matter.
void StoreExactChannel(BatchVertex* target, u32 channel, u32 base, u32 dx, u32 dy)
{
  // The first word takes the base in bits 0 to 19 and the low 12 bits of dx above it; the second
  // takes the upper 8 bits of dx and then dy in bits 8 to 27, which leaves bit 28 free. Storing
  // channel 0 overwrites plane[1], so the marker bit has to be set after the channels. Keeping 20
  // bits makes values wrap at 256, so a negative step works: -1 is kept as 0xFF000.
  target->plane[channel * 2] = (base & 0xFFFFFu) | (dx << 20);
  target->plane[channel * 2 + 1] = ((dx >> 12) & 0xFFu) | ((dy & 0xFFFFFu) << 8);
}

// Bit 28 of the second word says a vertex carries its exact interpolation.
constexpr u32 EXACT_INTERPOLATION_SET = 0x10000000u;

// The vertex shader moves native vertices half a pixel so that pixel centres sample where the console tests a
// triangle. Rectangles and line runs cover whole pixels: their edges are put back on pixel boundaries, so that no
// sample of a pixel next to them is covered when multisampling.
constexpr float PIXEL_EDGE_OFFSET = -0.5f;

// A rectangle tile's colour and texel coordinates, exactly: u and v step by one texel a pixel (or back by one when
// flipped) from (u0, v0) at its top-left pixel (x0, y0), and wrap within the page as the console's do.
void SetExactRectangle(BatchVertex* v, s32 x0, s32 y0, u32 u0, u32 v0, s32 step_u, s32 step_v)
{
  // A rectangle has one colour, so both steps are zero. The added 0x800 is half of the 4096 that
  // stand for one, which puts the value in the middle of its integer step.
  for (u32 c = 0; c < 3; c++)
    StoreExactChannel(&v[0], c, (((v[0].color >> (c * 8)) & 0xFFu) << 12) + 0x800u, 0, 0);
  // The base is the value at pixel (0,0), not at the tile's corner, so the corner's distance is
  // taken off. With x0 = 100, u0 = 8 and a step of -1 the base is 108: pixel 100 reads 8 and pixel
  // 101 reads 7. A base that falls below zero wraps in unsigned arithmetic and is cut to 20 bits
  // later.
  StoreExactChannel(&v[0], 3, ((u0 - static_cast<u32>(step_u * x0)) << 12) + 0x800u, static_cast<u32>(step_u) << 12, 0);
  StoreExactChannel(&v[0], 4, ((v0 - static_cast<u32>(step_v * y0)) << 12) + 0x800u, 0, static_cast<u32>(step_v) << 12);
  v[0].plane[1] |= EXACT_INTERPOLATION_SET;
  // With the same values on all four vertices, it does not matter which one the device takes as
  // the provoking vertex of either triangle.
  for (u32 i = 1; i < 4; i++)
    std::memcpy(v[i].plane, v[0].plane, sizeof(v[0].plane));
}

// A line's step per pixel along its major axis in 32.32 fixed point, rounded away from zero as the console does.
s64 LineStep(s32 d, s32 k)
{
  // The shift is done on an unsigned value because d may be negative. The divisor k is the pixel
  // count along the major axis and must be positive; DrawExactLineSegment skips this function for
  // a single point.
  s64 n = static_cast<s64>(static_cast<u64>(static_cast<s64>(d)) << 32);
  if (d < 0)
    n -= k - 1;
  if (n > 0)
    n += k - 1;
  // Integer division cuts towards zero, and the k - 1 added beforehand turns that into rounding
  // away from it. For d = 1 and k = 3 the result is 1431655766, where plain division gives
  // 1431655765; d = -1 gives the same magnitude, negative.
  return n / k;
}

// Least and greatest of (c & and_mask) | or_mask over the coordinates lo to hi: the bits above the highest one in
// which lo and hi differ are fixed, those below take every value.
GSVector2i WindowedRange(s32 lo, s32 hi, u32 and_mask, u32 or_mask)
{
  // The result may be wider than the coordinates asked for. For lo = 3 and hi = 5 the highest
  // differing bit is bit 2, so bits 0 to 2 are free and the range becomes 0 to 7; with and_mask
  // 0x1F and or_mask 0x40 it is 0x40 to 0x47. The zero test is needed because __builtin_clz is
  // undefined for 0.
  const u32 differ = static_cast<u32>(lo ^ hi);
  const u32 free_bits = (differ == 0) ? 0u : ((2u << (31 - __builtin_clz(differ))) - 1u);
  const u32 fixed = static_cast<u32>(lo) & ~free_bits;
  return GSVector2i(static_cast<s32>((fixed & and_mask) | or_mask),
                    static_cast<s32>(((fixed | free_bits) & and_mask) | or_mask));
}

} // namespace

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Batch state
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

float GPU_HW_Backend::GetCurrentNormalizedVertexDepth() const
{
  // A higher counter gives a smaller z, so later draws lie nearer.
  // EnsureVertexBufferSpaceForCommand restarts the counter before it reaches 65535, which keeps
  // the result above zero.
  return 1.0f - (static_cast<float>(m_current_depth) / 65535.0f);
}

void GPU_HW_Backend::CopyDrawCommandState(GPUBackendDrawCommand* dst, const GPUBackendDrawCommand* src)
{
  // Copies the state that draw commands share, for a command meant for the software shadow. The
  // vertex count and the geometry are not part of it; callers fill those in.
  dst->params = src->params;
  dst->rc = src->rc;
  dst->draw_mode = src->draw_mode;
  dst->palette = src->palette;
  dst->window = src->window;
}

void GPU_HW_Backend::DeactivateROV()
{
  // Returns the render targets to ordinary rendering. The flag changes before the targets are
  // bound, here as in FlushRender when it turns ROV on, so the binding matches the new mode.
  if (!m_rov_active)
    return;

  m_rov_active = false;
  SetVRAMRenderTargets();
}

void GPU_HW_Backend::ResetBatchVertexDepth()
{
  DEV_LOG("Resetting batch vertex depth");
  // Restarting the counter puts new draws behind depths already stored. Where the mask bit is kept
  // as depth, the depth buffer is therefore rebuilt first. The open batch must already be flushed,
  // since its vertices carry depths from the old count.
  if (m_write_mask_as_depth && m_vram.depth_texture)
    UpdateDepthBufferFromMaskBit();
  m_current_depth = 1;
}

void GPU_HW_Backend::MapGPUBuffer(u32 required_vertices, u32 required_indices)
{
  // Takes the requirements as minimums and records how much room the device gave. Nothing may be
  // mapped when this is called. The base offsets are kept because the indices written later are
  // relative to the start of this mapping.
  void* map = nullptr;
  u32 space = 0;
  g_gpu_device->MapVertexBuffer(sizeof(BatchVertex), required_vertices, &map, &space, &m_batch.base_vertex);
  m_batch.vertex_ptr = static_cast<BatchVertex*>(map);
  // The counters and the indices are 16 bits wide, so a larger grant is cut to 65535.
  m_batch.vertex_space = static_cast<u16>(std::min<u32>(space, 65535));
  g_gpu_device->MapIndexBuffer(required_indices, &m_batch.index_ptr, &space, &m_batch.base_index);
  m_batch.index_space = static_cast<u16>(std::min<u32>(space, 65535));
  m_batch.vertex_count = 0;
  m_batch.index_count = 0;
}

void GPU_HW_Backend::UnmapGPUBuffer(u32 used_vertices, u32 used_indices)
{
  // Returns the buffers with the amounts really used. A null vertex_ptr is what
  // EnsureVertexBufferSpace and FlushRender take as "nothing mapped". The counts become zero here,
  // so whoever wants to draw the data must copy them first.
  g_gpu_device->UnmapVertexBuffer(sizeof(BatchVertex), used_vertices);
  g_gpu_device->UnmapIndexBuffer(used_indices);
  m_batch.vertex_ptr = nullptr;
  m_batch.index_ptr = nullptr;
  m_batch.vertex_count = 0;
  m_batch.index_count = 0;
  m_batch.vertex_space = 0;
  m_batch.index_space = 0;
}

void GPU_HW_Backend::EnsureVertexBufferSpace(u32 required_vertices, u32 required_indices)
{
  // Keeps the present mapping if both buffers still have room, and otherwise draws the batch and
  // maps again. FlushRender leaves the batch's configuration alone, so a batch split here goes on
  // with the same state.
  if (m_batch.vertex_ptr)
  {
    if (m_batch.vertex_space >= required_vertices && m_batch.index_space >= required_indices)
      return;
    FlushRender();
  }

  MapGPUBuffer(required_vertices, required_indices);
}

void GPU_HW_Backend::EnsureVertexBufferSpaceForCommand(const GPUBackendDrawCommand* cmd)
{
  u32 required_vertices, required_indices;
  GetCommandBufferNeeds(cmd, &required_vertices, &required_indices);

  // The draw-order depth must not run out within the batch.
  if ((m_current_depth + required_vertices) >= 65535)
  {
    // The order matters: the batched vertices must be drawn with their old depths before the depth
    // buffer is rebuilt and the counter restarts. A polygon that needs 4 vertices at depth 65532
    // gets here, as 65536 passes the limit. The flush unmapped the buffers, so they are mapped
    // directly.
    FlushRender();
    ResetBatchVertexDepth();
    MapGPUBuffer(required_vertices, required_indices);
    return;
  }

  EnsureVertexBufferSpace(required_vertices, required_indices);
}

void GPU_HW_Backend::SetBatchDepthBuffer(const GPUBackendDrawCommand* cmd, bool enabled)
{
  // Changing the mode of an empty batch costs nothing. Otherwise the batched geometry goes out in
  // the old mode first, and room for the command is reserved again because the flush took away
  // what PrepareDraw had mapped. Callers do this before they append anything of their own.
  if (m_batch.config.use_depth_buffer == enabled)
    return;

  if (m_batch.index_count > 0)
  {
    FlushRender();
    EnsureVertexBufferSpaceForCommand(cmd);
  }
  m_batch.config.use_depth_buffer = enabled;
}

void GPU_HW_Backend::SetBatchSpriteMode(const GPUBackendDrawCommand* cmd, bool enabled)
{
  // Follows the steps of SetBatchDepthBuffer for the same reasons. The mode does not change the
  // vertices; FlushRender uses it to select the sprite variant of the texture mode.
  if (m_batch.config.sprite_mode == enabled)
    return;

  if (m_batch.index_count > 0)
  {
    FlushRender();
    EnsureVertexBufferSpaceForCommand(cmd);
  }
  m_batch.config.sprite_mode = enabled;
}

void GPU_HW_Backend::CheckForDepthClear(const GPUBackendDrawCommand* cmd, const BatchVertex* vertices, u32 num_vertices)
{
  // Expects three or four vertices. Only a rise in average w of at least 300 / 4096, about 0.073,
  // clears the depth: going from 0.20 to 0.28 does, and falling from 0.28 to 0.20 just lowers the
  // remembered value.
  float average = vertices[0].w + vertices[1].w + vertices[2].w;
  average = (num_vertices == 4) ? ((average + vertices[3].w) * 0.25f) : (average / 3.0f);
  average = std::min(average, 1.0f);
  if ((average - m_last_depth_z) >= PGXP_DEPTH_CLEAR_THRESHOLD)
  {
    // Batched polygons must still be tested against the old depth, so they are drawn before the
    // clear. The room for this command is then mapped again.
    FlushRender();
    CopyAndClearDepthBuffer();
    EnsureVertexBufferSpaceForCommand(cmd);
  }
  m_last_depth_z = average;
}

void GPU_HW_Backend::PrepareDraw(const GPUBackendDrawCommand* cmd)
{
  const GPUBackendCommandParameters params = cmd->params;
  // The flags gather up until they are used. An untextured draw that brings a page change leaves
  // m_texpage_changed set, and the next textured draw then does the work.
  m_texpage_changed |= (params.texture_changed != 0);
  m_texture_window_changed |= (params.texture_window_changed != 0);
  m_draw_mode = cmd->draw_mode.bits;
  m_palette = cmd->palette.bits;
  std::memcpy(&m_texture_window, &cmd->window, sizeof(m_texture_window));

  const GPURenderCommand rc = cmd->rc;
  const GPUPrimitive primitive = rc.GetPrimitive();
  BatchTextureMode texture_mode = BatchTextureMode::Disabled;
  // Lines have no texture coordinates, so their texture bit is ignored and the page state stays as
  // it is.
  if (rc.texture_enable && primitive != GPUPrimitive::Line)
  {
    if (m_texpage_changed)
    {
      m_texpage_changed = false;

      // Palettes are read from the read texture directly, so a stale one is refreshed now.
      if (IsPaletteDrawMode())
      {
        // The open batch is drawn before the refresh for two reasons: its draws expect the read
        // texture as it was, and its own pixels may be part of the dirty area and have to be in
        // VRAM before they can be copied.
        const GSVector4i palette_rect = GetPaletteRect();
        const bool drawn = WrappedAreaOverlaps(palette_rect, m_vram_dirty_draw_rect);
        const bool written = WrappedAreaOverlaps(palette_rect, m_vram_dirty_write_rect);
        if (drawn || written)
        {
          if (m_batch.index_count > 0)
            FlushRender();
          UpdateVRAMReadTexture(drawn, written);
        }
      }

      const GSVector4i page_rect = GetTexturePageRect();
      m_current_texture_page_offset = {static_cast<u32>(page_rect.left), static_cast<u32>(page_rect.top)};
      // Bit 0 stands for drawn and bit 1 for written areas that meet the page. This comes after
      // the palette step because a refresh there can change the dirty areas.
      m_texpage_dirty = static_cast<u8>((WrappedAreaOverlaps(page_rect, m_vram_dirty_draw_rect) ? 1u : 0u) |
                                        (WrappedAreaOverlaps(page_rect, m_vram_dirty_write_rect) ? 2u : 0u));
      if (m_texpage_dirty != 0)
      {
        // A dirty page needs the texel range of each polygon even when coordinates are not
        // clamped, since CheckUVRect compares it with the dirty areas. INVALID_RECT is the empty
        // start of a union: its left and top are the largest integers, its right and bottom the
        // smallest.
        m_compute_uv_range = true;
        m_current_uv_rect = INVALID_RECT;
      }
      else
      {
        m_compute_uv_range = m_clamp_uvs;
      }
    }

    // Bits 7 and 8 give the texel depth. The value 3 is drawn like 2, as direct colour, and
    // CheckUVRect treats the two alike by not shifting.
    const u32 depth = (m_draw_mode >> 7) & 3u;
    texture_mode = static_cast<BatchTextureMode>((depth == 3) ? 2u : depth);
  }

  const GPUTransparencyMode transparency_mode = rc.transparency_enable
                                                    ? static_cast<GPUTransparencyMode>((m_draw_mode >> 5) & 3u)
                                                    : GPUTransparencyMode::Disabled;
  // A polygon with the raw-texture bit is never dithered, Gouraud or not, and even untextured.
  const bool dithering =
      (((m_draw_mode >> 9) & 1u) != 0 && !m_true_color &&
       (primitive == GPUPrimitive::Line ||
        (primitive == GPUPrimitive::Polygon && !rc.raw_texture_enable && (rc.shading_enable || rc.texture_enable))));
  const bool check_mask = (params.check_mask_before_draw != 0);
  const bool set_mask = (params.set_mask_while_drawing != 0);
  const bool interlacing = (params.interlaced_rendering != 0);

  // Mask, interlacing and window changes matter only when something is batched, as an empty batch
  // takes over the new values below. Subtractive blending without shader blending flushes before
  // every command: its textured batches are drawn in two passes, and in a shared batch the opaque
  // texels of a later command would land before the blended ones of an earlier command.
  if (m_batch.config.texture_mode != texture_mode || m_batch.config.transparency_mode != transparency_mode ||
      m_batch.config.dithering != dithering ||
      (transparency_mode == GPUTransparencyMode::BackgroundMinusForeground && !m_allow_shader_blend) ||
      (m_batch.index_count > 0 &&
       (m_batch.config.check_mask_before_draw != check_mask || m_batch.config.set_mask_while_drawing != set_mask ||
        m_batch.config.interlacing != interlacing ||
        (interlacing && m_batch.ubo_data.u_interlaced_displayed_field != params.active_line_lsb) ||
        m_texture_window_changed)))
  {
    FlushRender();
  }

  // The flush above, if any, unmapped the buffers, so room comes first. If indices are still
  // batched after this, the batch continues with equal state and its uniforms hold. If reserving
  // room caused a flush, the code below runs as for any new batch.
  EnsureVertexBufferSpaceForCommand(cmd);
  if (m_batch.index_count > 0)
    return;

  // A new batch: its state, and the uniform values that go with it.
  if (rc.transparency_enable && !m_rov_active && !m_prefer_shader_blend &&
      (!m_allow_shader_blend || (!(check_mask && !m_write_mask_as_depth) &&
                                 transparency_mode != GPUTransparencyMode::BackgroundMinusForeground &&
                                 (texture_mode == BatchTextureMode::Disabled || m_supports_dual_source_blend))))
  {
    // Indexed by the two mode bits, foreground factor first, background second. Mode 3 adds a
    // quarter of the foreground to the full background. For mode 2 both are one, as the
    // subtraction is not expressed by the factors. The index is in range because this branch
    // requires transparency_enable.
    static constexpr float factors[4][2] = {{0.5f, 0.5f}, {1.0f, 1.0f}, {1.0f, 1.0f}, {0.25f, 1.0f}};
    const float src = factors[static_cast<u32>(transparency_mode)][0];
    // A 15-bit background is halved rounding down (127/255 of its steps of 8), as the console does.
    const float dst = (transparency_mode == GPUTransparencyMode::HalfBackgroundPlusHalfForeground && !m_true_color)
                          ? (127.0f / 255.0f)
                          : factors[static_cast<u32>(transparency_mode)][1];
    // The uniform block is marked dirty only when a value really differs, here and below.
    // FlushRender uploads a dirty block once, so batches with equal values share an upload.
    if (m_batch.ubo_data.u_src_alpha_factor != src || m_batch.ubo_data.u_dst_alpha_factor != dst)
    {
      m_batch.ubo_data.u_src_alpha_factor = src;
      m_batch.ubo_data.u_dst_alpha_factor = dst;
      m_batch.ubo_dirty = true;
    }
  }

  if (m_batch.config.check_mask_before_draw != check_mask || m_batch.config.set_mask_while_drawing != set_mask)
  {
    m_batch.config.check_mask_before_draw = check_mask;
    m_batch.config.set_mask_while_drawing = set_mask;
    // Setting the mask is passed to the shaders as a uniform, while checking it selects a
    // pipeline. A change of the check alone therefore needs no upload.
    if (m_batch.ubo_data.u_set_mask_while_drawing != static_cast<u32>(set_mask))
    {
      m_batch.ubo_data.u_set_mask_while_drawing = set_mask;
      m_batch.ubo_dirty = true;
    }
  }

  m_batch.config.interlacing = interlacing;
  // The field is followed only while interlacing. Otherwise the old value stays, and the next
  // interlaced batch compares against it and updates it.
  if (interlacing && m_batch.ubo_data.u_interlaced_displayed_field != params.active_line_lsb)
  {
    m_batch.ubo_data.u_interlaced_displayed_field = params.active_line_lsb;
    m_batch.ubo_dirty = true;
  }

  m_batch.config.texture_mode = texture_mode;
  m_batch.config.transparency_mode = transparency_mode;
  m_batch.config.dithering = dithering;

  if (m_texture_window_changed)
  {
    m_texture_window_changed = false;
    const GPUTextureWindow window = cmd->window;
    m_batch.ubo_data.u_texture_window_and[0] = window.and_x;
    m_batch.ubo_data.u_texture_window_and[1] = window.and_y;
    m_batch.ubo_data.u_texture_window_or[0] = window.or_x;
    m_batch.ubo_data.u_texture_window_or[1] = window.or_y;
    // A window with and 0xFF and or 0 maps each coordinate from 0 to 255 to itself. CheckUVRect
    // then leaves the range alone, which keeps it exact, where WindowedRange might widen it.
    m_texture_window_active = !(window.and_x == 0xFF && window.and_y == 0xFF && window.or_x == 0 && window.or_y == 0);
    m_batch.ubo_dirty = true;
  }

  // Done only while the batch is empty, because the scissor is device state and would also cut
  // geometry batched before the change. The clamped area must be current before the draw methods
  // clip against it.
  if (m_drawing_area_changed)
  {
    m_drawing_area_changed = false;
    SetClampedDrawingArea();
    SetScissor();

    if (m_pgxp_depth_buffer && m_last_depth_z < 1.0f)
    {
      // No indices are batched at this point, so this flush just returns the mapped buffers before
      // the depth is cleared. They are mapped again for the command afterwards.
      FlushRender();
      CopyAndClearDepthBuffer();
      EnsureVertexBufferSpaceForCommand(cmd);
    }

    if (m_sw_renderer)
    {
      // The shadow gets the drawing area as it was set, not the clamped one. It is pushed here,
      // ahead of the draw command that the calling method pushes later, so the shadow draws with
      // the right area.
      GPUBackendSetDrawingAreaCommand* dcmd = m_sw_renderer->NewSetDrawingAreaCommand();
      dcmd->new_area[0] = drawing_area.left;
      dcmd->new_area[1] = drawing_area.top;
      dcmd->new_area[2] = drawing_area.right;
      dcmd->new_area[3] = drawing_area.bottom;
      m_sw_renderer->PushCommand(dcmd);
    }
  }
}

GPUPipeline* GPU_HW_Backend::GetBatchPipelineFor(BatchRenderMode render_mode, BatchTextureMode texture_mode) const
{
  // The render and texture modes are arguments because FlushRender works them out for each pass:
  // one batch may need two render modes, and sprite mode changes the texture mode. The rest comes
  // from the batch's configuration.
  return GetBatchPipeline(GPUBatchKey{.depth_test = m_batch.config.use_depth_buffer,
                                      .transparency = m_batch.config.transparency_mode,
                                      .render_mode = render_mode,
                                      .texture_mode = texture_mode,
                                      .dithering = m_batch.config.dithering,
                                      .interlacing = m_batch.config.interlacing,
                                      .check_mask = m_batch.config.check_mask_before_draw});
}

void GPU_HW_Backend::FlushRender()
{
  // Copied before unmapping, which clears the counts. An empty batch still gives its mapping back
  // and then returns, with a dirty uniform block left for the next batch that has something to
  // draw.
  const u32 base_vertex = m_batch.base_vertex;
  const u32 base_index = m_batch.base_index;
  const u32 index_count = m_batch.index_count;
  if (m_batch.vertex_ptr)
    UnmapGPUBuffer(m_batch.vertex_count, m_batch.index_count);
  if (index_count == 0)
    return;

  m_counters.batches++;
  if (m_batch.ubo_dirty)
  {
    g_gpu_device->UploadUniformBuffer(&m_batch.ubo_data, sizeof(m_batch.ubo_data));
    m_counters.uniform_uploads++;
    m_batch.ubo_dirty = false;
  }

  const bool textured = (m_batch.config.texture_mode != BatchTextureMode::Disabled);
  // The sprite variant is found by adding the first sprite mode's value, so the sprite modes must
  // follow the order of the plain ones in the enumeration.
  const BatchTextureMode texture_mode =
      (m_batch.config.sprite_mode && textured)
          ? static_cast<BatchTextureMode>(static_cast<u32>(m_batch.config.texture_mode) +
                                          static_cast<u32>(BatchTextureMode::SpritePalette4Bit))
          : m_batch.config.texture_mode;
  // Tests the plain texture mode, which covers the sprite variants as well. Direct-colour batches
  // read no palette and leave this slot as it is.
  if (m_batch.config.texture_mode == BatchTextureMode::Palette4Bit ||
      m_batch.config.texture_mode == BatchTextureMode::Palette8Bit)
    g_gpu_device->SetTextureSampler(1, m_vram.clut_texture.get(), g_gpu_device->GetNearestSampler());
  if (m_wireframe_mode != GPUWireframeMode::OnlyWireframe)
  {
    const bool semi_transparent = (m_batch.config.transparency_mode != GPUTransparencyMode::Disabled);
    const bool minus = (m_batch.config.transparency_mode == GPUTransparencyMode::BackgroundMinusForeground);
    // Chooses blending inside the shader where the fixed blend stage cannot do the job: a mask
    // test that is not done through depth, subtraction, 15-bit halving, or a textured batch that
    // would need dual-source blending on a device without it. While m_rov_active holds, batches
    // stay on this path, because the render targets are bound for ROV.
    const bool shader_blend =
        (m_rov_active || (m_pgxp_depth_buffer && m_use_rov_for_shader_blend) ||
         (m_allow_shader_blend &&
          ((m_batch.config.check_mask_before_draw && !m_write_mask_as_depth) || minus ||
           (semi_transparent && m_prefer_shader_blend) ||
           (m_batch.config.transparency_mode == GPUTransparencyMode::HalfBackgroundPlusHalfForeground &&
            !m_true_color) ||
           (textured && !m_supports_dual_source_blend &&
            (semi_transparent || IsBlendedTextureFiltering(m_texture_filtering) ||
             IsBlendedTextureFiltering(m_sprite_texture_filtering))))));

    if (shader_blend)
    {
      g_gpu_device->SetPipeline(GetBatchPipelineFor(BatchRenderMode::ShaderBlend, texture_mode));
      if (!m_use_rov_for_shader_blend)
      {
        // The shader reads the pixel it blends with. Framebuffer fetch returns what earlier
        // primitives of the same draw left there; without it the full barrier provides this, so
        // overlapping primitives in a batch still see each other's results.
        if (m_supports_framebuffer_fetch)
          g_gpu_device->DrawIndexed(index_count, base_index, base_vertex);
        else
          g_gpu_device->DrawIndexedWithBarrier(index_count, base_index, base_vertex, GPUDevice::DrawBarrier::Full);
      }
      else
      {
        if (!m_rov_active)
        {
          // ROV is turned on with the first batch that needs it and stays on for later ones. The
          // flag is set before the targets are bound, and both happen before the draw.
          m_rov_active = true;
          SetVRAMRenderTargets();
        }
        g_gpu_device->DrawIndexed(index_count, base_index, base_vertex);
      }
    }
    else if (textured && semi_transparent && (minus || !m_supports_dual_source_blend))
    {
      // The opaque texels first, then the semi-transparent ones with the blend.
      g_gpu_device->SetPipeline(GetBatchPipelineFor(BatchRenderMode::OpaquePass, texture_mode));
      g_gpu_device->DrawIndexed(index_count, base_index, base_vertex);
      g_gpu_device->SetPipeline(GetBatchPipelineFor(BatchRenderMode::TransparentPass, texture_mode));
      g_gpu_device->DrawIndexed(index_count, base_index, base_vertex);
    }
    else
    {
      // One pass is enough here for semi-transparent batches: untextured ones blend everywhere,
      // and textured ones have dual-source blending to give each texel its own factor.
      g_gpu_device->SetPipeline(GetBatchPipelineFor(
          semi_transparent ? BatchRenderMode::TransparentSinglePass : BatchRenderMode::NoTransparency, texture_mode));
      g_gpu_device->DrawIndexed(index_count, base_index, base_vertex);
    }
  }

  if (m_wireframe_mode != GPUWireframeMode::Disabled)
  {
    // The wireframe is an extra draw of the same indices with an ordinary pipeline, so the targets
    // must leave ROV mode first. OnlyWireframe skips the filled draw above and arrives here
    // directly.
    DeactivateROV();
    g_gpu_device->SetPipeline(m_pipelines.wireframe.get());
    g_gpu_device->DrawIndexed(index_count, base_index, base_vertex);
  }
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Primitive expansion
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

void GPU_HW_Backend::DrawPolygon(const GPUBackendDrawPolygonCommand* cmd)
{
  // Plain polygon commands are what this class sends to its software shadow, not what it accepts.
  // Arriving here means that the wrong kind of command was pushed.
  Panic("Hardware renderer takes precise polygons");
}

void GPU_HW_Backend::DrawLine(const GPUBackendDrawLineCommand* cmd)
{
  Panic("Hardware renderer takes precise lines");
}

void GPU_HW_Backend::CheckUVRect(const GPUBackendDrawCommand* cmd, GSVector4i uv_rect)
{
  // Takes an inclusive texel range within the page. The window is applied first, since it decides
  // which texels are really read. Callers come here only for a dirty page.
  if (m_texture_window_active)
  {
    const GPUTextureWindow window = cmd->window;
    const GSVector2i x = WindowedRange(uv_rect.left, uv_rect.right, window.and_x, window.or_x);
    const GSVector2i y = WindowedRange(uv_rect.top, uv_rect.bottom, window.and_y, window.or_y);
    uv_rect = GSVector4i(x.x, y.x, x.y, y.y);
  }

  const u32 depth = (m_draw_mode >> 7) & 3u;
  // One VRAM pixel holds four 4-bit texels or two 8-bit ones, so u is shifted by 2 or 1. With
  // 4-bit texels, u from 64 to 127 becomes 16 to 31, and on a page at x 320 the area runs from 336
  // to 352, right side exclusive.
  const s32 shift = (depth == 0) ? 2 : ((depth == 1) ? 1 : 0);
  uv_rect.left >>= shift;
  uv_rect.right >>= shift;
  const s32 offset_x = static_cast<s32>(m_current_texture_page_offset[0]);
  const s32 offset_y = static_cast<s32>(m_current_texture_page_offset[1]);
  // Columns past 1023 stay unwrapped here: the texels they name are those from column 0.
  uv_rect = GSVector4i(uv_rect.left + offset_x, std::clamp(uv_rect.top + offset_y, 0, static_cast<s32>(VRAM_HEIGHT)),
                       uv_rect.right + offset_x + 1,
                       std::clamp(uv_rect.bottom + offset_y + 1, 0, static_cast<s32>(VRAM_HEIGHT)));

  // The areas sampled from this page are gathered into one rectangle. If the new range adds
  // nothing, it was already compared and the dirty test is skipped; PrepareDraw empties the
  // rectangle when it examines a dirty page anew.
  const GSVector4i grown = m_current_uv_rect.runion(uv_rect);
  if (grown == m_current_uv_rect)
    return;
  m_current_uv_rect = grown;

  const bool drawn = ((m_texpage_dirty & 1u) != 0 && WrappedAreaOverlaps(grown, m_vram_dirty_draw_rect));
  const bool written = ((m_texpage_dirty & 2u) != 0 && WrappedAreaOverlaps(grown, m_vram_dirty_write_rect));
  if (!drawn && !written)
    return;

  if (m_batch.index_count > 0)
  {
    // Batched draws must sample the read texture as it was, and the pixels now needed may still
    // wait in that batch. The flush takes the mapping away, so room is reserved again and callers
    // must read their write position after this returns.
    FlushRender();
    EnsureVertexBufferSpaceForCommand(cmd);
  }
  UpdateVRAMReadTexture(drawn, written);
}

void GPU_HW_Backend::ComputePolygonUVLimits(const GPUBackendDrawCommand* cmd, BatchVertex* vertices, u32 num_vertices)
{
  // Finds the texel range over all the vertices given, so both halves of a quad share the same
  // limits. This can flush through CheckUVRect and must therefore run before the polygon's indices
  // are written.
  u32 min_u = vertices[0].u, max_u = vertices[0].u, min_v = vertices[0].v, max_v = vertices[0].v;
  for (u32 i = 1; i < num_vertices; i++)
  {
    min_u = std::min<u32>(min_u, vertices[i].u);
    max_u = std::max<u32>(max_u, vertices[i].u);
    min_v = std::min<u32>(min_v, vertices[i].v);
    max_v = std::max<u32>(max_v, vertices[i].v);
  }

  // The far edge lies one texel beyond the last one sampled.
  const u32 limit_u = max_u - ((max_u != min_u) ? 1u : 0u);
  const u32 limit_v = max_v - ((max_v != min_v) ? 1u : 0u);
  // For u from 0 to 16 and v from 32 to 48 the limits are 0, 32, 15 and 47, packed as 0x2F0F2000.
  // When a coordinate is the same at all vertices nothing is taken off, since the limit would
  // otherwise fall below the minimum.
  const u32 limits = (min_u & 0xFFu) | ((min_v & 0xFFu) << 8) | ((limit_u & 0xFFu) << 16) | ((limit_v & 0xFFu) << 24);
  for (u32 i = 0; i < num_vertices; i++)
    vertices[i].uv_limits = limits;

  if (m_texpage_dirty != 0)
  {
    // The maximum goes in without the one-texel reduction, so the dirty test covers slightly more
    // than the limits allow to be sampled.
    CheckUVRect(cmd, GSVector4i(static_cast<s32>(min_u), static_cast<s32>(min_v), static_cast<s32>(max_u),
                                static_cast<s32>(max_v)));
  }
}

bool GPU_HW_Backend::ExpandLineTriangle(BatchVertex* vertices, u32* second_a, u32* second_b)
{
  // Each row names a candidate pair and then the remaining vertex; the first matching row is used.
  // The caller draws 0, 1, 2 as before and adds the triangle second_a, second_b, 3. A false result
  // leaves the vertices untouched.
  static constexpr u32 pairs[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
  const GPULineDetectMode mode = static_cast<GPULineDetectMode>(m_line_detect_mode);

  if (mode == GPULineDetectMode::BasicTriangles)
  {
    const u32* pair = nullptr;
    for (const u32* p : pairs)
    {
      if (SameTexCoord(vertices[p[0]], vertices[p[1]]))
      {
        pair = p;
        break;
      }
    }
    if (!pair)
      return false;

    const u32 ia = pair[0], ib = pair[1], ic = pair[2];
    const BatchVertex& a = vertices[ia];
    const BatchVertex& b = vertices[ib];
    const BatchVertex& c = vertices[ic];
    BatchVertex& added = vertices[3];
    // The pair shares a texel and is one pixel apart, and the third vertex must lie straight along
    // from one of the two. With a (10,20), b (11,20) and c (11,80), the added vertex is c moved to
    // (10,80), and triangle a, c, added completes a strip one pixel wide.
    if (a.y == b.y && std::abs(a.x - b.x) == 1.0f)
    {
      if (c.x == b.x)
      {
        added = c;
        added.x = a.x;
        *second_a = ia;
      }
      else if (c.x == a.x)
      {
        added = c;
        added.x = b.x;
        *second_a = ib;
      }
      else
      {
        return false;
      }
    }
    else if (a.x == b.x && std::abs(a.y - b.y) == 1.0f)
    {
      if (c.y == b.y)
      {
        added = c;
        added.y = a.y;
        *second_a = ia;
      }
      else if (c.y == a.y)
      {
        added = c;
        added.y = b.y;
        *second_a = ib;
      }
      else
      {
        return false;
      }
    }
    else
    {
      return false;
    }

    *second_b = ic;
    return true;
  }

  if (mode == GPULineDetectMode::AggressiveTriangles)
  {
    const u32* pair = nullptr;
    for (const u32* p : pairs)
    {
      if (vertices[p[0]].x == vertices[p[1]].x)
      {
        pair = p;
        break;
      }
    }
    if (!pair)
      return false;

    const u32 ia = pair[0], ib = pair[1], ic = pair[2];
    BatchVertex& a = vertices[ia];
    BatchVertex& b = vertices[ib];
    BatchVertex& c = vertices[ic];
    // Here only positions decide, with a and b sharing an x. q means the triangle is one pixel
    // wide and p that it is one pixel high; if it is neither, it is no line.
    const bool q = (std::abs(a.x - c.x) == 1.0f);
    const bool p = (std::abs(a.y - b.y) == 1.0f);
    if (!q && !p)
      return false;

    // d is the vertex at the right angle, level with c, and e is the other one of the pair.
    // Without such a vertex the shape cannot be completed to a rectangle.
    u32 id, ie;
    if (a.y == c.y)
    {
      id = ia;
      ie = ib;
    }
    else if (b.y == c.y)
    {
      id = ib;
      ie = ia;
    }
    else
    {
      return false;
    }

    BatchVertex& d = vertices[id];
    BatchVertex& e = vertices[ie];
    BatchVertex& added = vertices[3];
    if (q && !p)
    {
      // The vertex across the narrow side takes d's texel, so the texture runs along the line and
      // not across it. With a (10,20), b (10,80) and c (11,20), d is a and e is b: c gets a's
      // coordinates, and the added vertex is b moved to (11,80).
      c.u = d.u;
      c.v = d.v;
      added = e;
      added.x = c.x;
      *second_a = ic;
      *second_b = ie;
    }
    else if (p && !q)
    {
      // The flat counterpart: e lies across the one-pixel height and takes d's texel. With a
      // (10,20), b (10,21) and c (60,20), the added vertex is c moved to (60,21).
      e.u = d.u;
      e.v = d.v;
      added = c;
      added.y = e.y;
      *second_a = ie;
      *second_b = ic;
    }
    else
    {
      e.u = d.u;
      e.v = d.v;
      added = e;
      *second_a = ic;
      *second_b = ie;
    }
    return true;
  }

  return false;
}

void GPU_HW_Backend::SetExactInterpolation(BatchVertex* target, const GPUBackendDrawPrecisePolygonCommand::Vertex& v0,
                                           const GPUBackendDrawPrecisePolygonCommand::Vertex& v1,
                                           const GPUBackendDrawPrecisePolygonCommand::Vertex& v2, bool shading,
                                           bool textured)
{
  // The vertex that anchors the interpolants is chosen by x before the vertices are sorted by y.
  const GPUBackendDrawPrecisePolygonCommand::Vertex* p[3] = {&v0, &v1, &v2};
  // Picks the leftmost vertex. Ties depend on the comparisons: vertex 1 wins over 0, and 2 over 1
  // when both are leftmost, but 0 wins over 2 if 1 lies further right. The steps are truncated, so
  // another anchor could give slightly different values inside the triangle.
  u32 core;
  if (v1.native_x <= v0.native_x)
    core = (v2.native_x <= v1.native_x) ? 2 : 1;
  else
    core = (v2.native_x < v0.native_x) ? 2 : 0;
  const auto order = [&p, &core](u32 i, u32 j)
  {
    // Swaps the pointers and lets core follow its vertex to the new place. Vertices of equal y
    // keep their order. The three calls below are enough to sort three entries.
    if (p[j]->native_y < p[i]->native_y)
    {
      std::swap(p[i], p[j]);
      core = (core == i) ? j : ((core == j) ? i : core);
    }
  };
  order(1, 2);
  order(0, 1);
  order(1, 2);

  const auto& A = *p[0];
  const auto& B = *p[1];
  const auto& C = *p[2];
  const auto& cv = *p[core];
  // Twice the signed area in native coordinates. When it is zero the function leaves with plane[1]
  // cleared, so the marker bit is unset and no division by zero takes place.
  const s32 den =
      (B.native_x - A.native_x) * (C.native_y - B.native_y) - (C.native_x - B.native_x) * (B.native_y - A.native_y);
  target->plane[1] = 0;
  if (den == 0)
    return;

  // Steps with 12 fractional bits, as the console divides; the base is the value at (0, 0) plus one half.
  const auto store = [target](u32 channel, u32 base, u32 dx, u32 dy)
  { StoreExactChannel(target, channel, base, dx, dy); };
  const auto setup = [&](u32 channel, u32 ka, u32 kb, u32 kc, u32 k)
  {
    // With red 0, 100, 0 at (0,0), (10,0), (0,10), den is 100, nx is 1000 and ny is 0. So dx is
    // 1000 * 4096 / 100 = 40960, ten levels a pixel. The anchor is (0,0), which makes the base
    // 2048, and at x = 3 the value is 124928, or 30.5, whose whole part is 30.
    const s32 a = static_cast<s32>(ka), b = static_cast<s32>(kb), c = static_cast<s32>(kc);
    const s32 nx = (b - a) * (C.native_y - B.native_y) - (c - b) * (B.native_y - A.native_y);
    const s32 ny = (B.native_x - A.native_x) * (c - b) - (C.native_x - B.native_x) * (b - a);
    const u32 dx = static_cast<u32>(static_cast<s32>(static_cast<u32>(nx) << 12) / den);
    const u32 dy = static_cast<u32>(static_cast<s32>(static_cast<u32>(ny) << 12) / den);
    store(channel, (k << 12) + 0x800u - static_cast<u32>(cv.native_x) * dx - static_cast<u32>(cv.native_y) * dy, dx,
          dy);
  };
  // Read from the target vertex and not from the command, because the caller has already put the
  // neutral colour there for a raw texture.
  const u32 flat_color = target->color;
  for (u32 c = 0; c < 3; c++)
  {
    const u32 shift = c * 8;
    if (shading)
    {
      setup(c, (A.color >> shift) & 0xFFu, (B.color >> shift) & 0xFFu, (C.color >> shift) & 0xFFu,
            (cv.color >> shift) & 0xFFu);
    }
    else
    {
      store(c, (((flat_color >> shift) & 0xFFu) << 12) + 0x800u, 0, 0);
    }
  }
  if (textured)
  {
    setup(3, A.texcoord & 0xFFu, B.texcoord & 0xFFu, C.texcoord & 0xFFu, cv.texcoord & 0xFFu);
    setup(4, A.texcoord >> 8, B.texcoord >> 8, C.texcoord >> 8, cv.texcoord >> 8);
  }
  // Has to stay last: storing channel 0 replaces the whole word that holds this bit.
  target->plane[1] |= EXACT_INTERPOLATION_SET;
}

void GPU_HW_Backend::DrawPrecisePolygon(const GPUBackendDrawPrecisePolygonCommand* cmd)
{
  PrepareDraw(cmd);
  // A command that tests the mask gets a depth of its own, nearer than the ones before it. Other
  // commands reuse the current value. The increment follows PrepareDraw, which may restart the
  // counter.
  if (cmd->params.check_mask_before_draw)
    m_current_depth++;

  const GPURenderCommand rc = cmd->rc;
  const u32 num_vertices = std::min<u32>(cmd->num_vertices, 4);
  const bool textured = (rc.texture_enable != 0);
  const bool raw_texture = (textured && rc.raw_texture_enable);
  const float depth = GetCurrentNormalizedVertexDepth();
  const u32 texpage = (static_cast<u32>(m_palette) << 16) | m_draw_mode;

  std::array<BatchVertex, 4> vertices;
  std::array<GSVector2i, 4> native;
  for (u32 i = 0; i < num_vertices; i++)
  {
    const GPUBackendDrawPrecisePolygonCommand::Vertex& src = cmd->vertices[i];
    // The exact-interpolation words are not listed and so start at zero, which means "not set"
    // until SetExactInterpolation fills them in.
    vertices[i] = BatchVertex{src.x,
                              src.y,
                              depth,
                              src.w,
                              raw_texture ? RAW_TEXTURE_COLOR : src.color,
                              texpage,
                              static_cast<u16>(src.texcoord & 0xFFu),
                              static_cast<u16>(src.texcoord >> 8),
                              WHOLE_PAGE_UV_LIMITS};
    native[i] = GSVector2i(src.native_x, src.native_y);
  }

  const bool pgxp = g_settings.gpu_pgxp_enable;
  if (pgxp)
  {
    // Without usable w the polygon counts as flat: w becomes 1 everywhere and the depth buffer is
    // off. Optionally the native coordinates replace the precise ones too.
    if (!cmd->valid_w)
    {
      SetBatchDepthBuffer(cmd, false);
      for (u32 i = 0; i < num_vertices; i++)
      {
        if (g_settings.gpu_pgxp_disable_2d)
        {
          vertices[i].x = static_cast<float>(native[i].x);
          vertices[i].y = static_cast<float>(native[i].y);
        }
        vertices[i].w = 1.0f;
      }
    }
    else if (m_pgxp_depth_buffer)
    {
      SetBatchDepthBuffer(cmd, true);
      CheckForDepthClear(cmd, vertices.data(), num_vertices);
    }
  }

  const bool is_flat = (vertices[0].w == vertices[1].w && vertices[0].w == vertices[2].w);
  const bool is_quad = (rc.quad_polygon != 0 && num_vertices == 4);
  if (is_quad && is_flat && m_resolution_scale >= 2)
  {
    if (static_cast<GPULineDetectMode>(m_line_detect_mode) == GPULineDetectMode::Quads)
    {
      // A quad one pixel high is taken for a line. Giving all corners the first one's v, for
      // example 8 in place of 8 and 9, keeps the extra rows of an upscaled picture on one texture
      // row.
      float min_y = vertices[0].y, max_y = vertices[0].y;
      for (u32 i = 1; i < 4; i++)
      {
        min_y = std::min(min_y, vertices[i].y);
        max_y = std::max(max_y, vertices[i].y);
      }
      if ((max_y - min_y) == 1.0f)
        vertices[1].v = vertices[2].v = vertices[3].v = vertices[0].v;
    }

    const float area = TriangleArea(vertices[0], vertices[1], vertices[2]);
    if (area != 0.0f && !AreTexCoordsCollinear(vertices[0], vertices[1], vertices[2]))
    {
      // Mirrored sprites sample from one texel further, so that they show what unmirrored ones do when upscaled.
      const TexCoordGradients g = ComputeGradients(vertices[0], vertices[1], vertices[2], area);
      // Both tests need u to run along one screen axis only, across or, for a rotated sprite,
      // down. A quad with u 16 on the left and 0 on the right becomes 17 and 1. The fields are 16
      // bits wide, so 255 turns into 256 and does not wrap to 0.
      if ((g.dudx < 0.0f && g.dudy == 0.0f) || (g.dudy < 0.0f && g.dudx == 0.0f))
      {
        for (BatchVertex& v : vertices)
          v.u++;
      }
      if ((g.dvdy == 0.0f && g.dvdx < 0.0f) || (g.dvdx == 0.0f && g.dvdy < 0.0f))
      {
        for (BatchVertex& v : vertices)
          v.v++;
      }
      if (m_allow_sprite_mode)
        SetBatchSpriteMode(cmd, (g.dudy == 0.0f && g.dvdx == 0.0f));
    }
  }
  else if (m_allow_sprite_mode)
  {
    // Starting from the current mode means that a degenerate triangle, which has no usable
    // gradients, does not split the batch.
    bool sprite = m_batch.config.sprite_mode;
    if (pgxp && is_flat)
    {
      sprite = true;
    }
    else
    {
      const float area = TriangleArea(vertices[0], vertices[1], vertices[2]);
      if (area != 0.0f && !AreTexCoordsCollinear(vertices[0], vertices[1], vertices[2]))
      {
        const TexCoordGradients g = ComputeGradients(vertices[0], vertices[1], vertices[2], area);
        sprite = (g.dudy == 0.0f && g.dvdx == 0.0f);
      }
    }
    SetBatchSpriteMode(cmd, sprite);
  }

  if (m_exact_interpolation)
  {
    // Each triangle's interpolation goes on its provoking vertex: the first under Vulkan, the last under OpenGL.
    const bool first = (g_gpu_device->GetRenderAPI() == RenderAPI::Vulkan);
    // Raw textures ignore vertex colours, so their exact colour is the constant neutral one even
    // if the command is Gouraud-shaded.
    const bool shading = (rc.shading_enable != 0 && !raw_texture);
    SetExactInterpolation(&vertices[first ? 0 : 2], cmd->vertices[0], cmd->vertices[1], cmd->vertices[2], shading,
                          textured);
    if (is_quad)
    {
      // The second triangle is indexed 2, 1, 3, so its first vertex is 2 and its last is 3. The
      // first triangle uses 0 or 2 for the same device, so the two interpolations end up on
      // different vertices. Changing the index order below would break this.
      SetExactInterpolation(&vertices[first ? 2 : 3], cmd->vertices[2], cmd->vertices[1], cmd->vertices[3], shading,
                            textured);
    }
  }

  if (m_sw_renderer)
  {
    // The shadow gets native positions and the command's own colours and coordinates, without the
    // adjustments made above for upscaling. This precedes the size and clip tests, so it also gets
    // polygons that are dropped here.
    GPUBackendDrawPolygonCommand* scmd = m_sw_renderer->NewDrawPolygonCommand(num_vertices);
    CopyDrawCommandState(scmd, cmd);
    scmd->num_vertices = static_cast<u16>(num_vertices);
    for (u32 i = 0; i < num_vertices; i++)
    {
      scmd->vertices[i] = {native[i].x, native[i].y, cmd->vertices[i].color, cmd->vertices[i].texcoord};
    }
    m_sw_renderer->PushCommand(scmd);
  }

  const auto keep_triangle =
      [this](const BatchVertex& v0, const BatchVertex& v1, const BatchVertex& v2, GSVector4i* clipped)
  {
    // Applies the console's size limit to each triangle separately, so a quad may lose just one
    // half. Because the bounds count both ends, x from 0 to 1023 gives 1024 and is kept, while 0
    // to 1024 gives 1025 and is dropped.
    const GSVector4i bounds = TriangleBounds(v0, v1, v2);
    if (bounds.width() > static_cast<s32>(VRAM_WIDTH) || bounds.height() > static_cast<s32>(VRAM_HEIGHT))
      return false;
    *clipped = bounds.rintersect(m_clamped_drawing_area);
    return clipped->rvalid();
  };

  bool first_kept = false, second_kept = false;
  GSVector4i clipped;
  if (keep_triangle(vertices[0], vertices[1], vertices[2], &clipped))
  {
    first_kept = true;
    if (textured && m_compute_uv_range)
      ComputePolygonUVLimits(cmd, vertices.data(), num_vertices);
    // Marked after the sampling check, so the polygon's own pixels are not mistaken for stale
    // texture data that it needs.
    AddDrawnRectangle(clipped);

    // Read after ComputePolygonUVLimits, which may have flushed and started a new mapping with the
    // count at zero.
    const u16 base = m_batch.vertex_count;
    u32 second_a, second_b;
    if (!is_quad && is_flat && m_line_detect_mode >= static_cast<u8>(GPULineDetectMode::BasicTriangles) &&
        ExpandLineTriangle(vertices.data(), &second_a, &second_b))
    {
      // The widened triangle writes its four vertices at once and returns. It is not a quad, so
      // there is no second half to handle.
      u16* indices = m_batch.index_ptr + m_batch.index_count;
      indices[0] = base;
      indices[1] = static_cast<u16>(base + 1);
      indices[2] = static_cast<u16>(base + 2);
      indices[3] = static_cast<u16>(base + second_a);
      indices[4] = static_cast<u16>(base + second_b);
      indices[5] = static_cast<u16>(base + 3);
      m_batch.index_count += 6;
      m_batch.index_space -= 6;
      std::memcpy(m_batch.vertex_ptr + m_batch.vertex_count, vertices.data(), sizeof(BatchVertex) * 4);
      m_batch.vertex_count += 4;
      m_batch.vertex_space -= 4;
      return;
    }

    u16* indices = m_batch.index_ptr + m_batch.index_count;
    indices[0] = base;
    indices[1] = static_cast<u16>(base + 1);
    indices[2] = static_cast<u16>(base + 2);
    m_batch.index_count += 3;
    m_batch.index_space -= 3;
  }

  if (is_quad && keep_triangle(vertices[1], vertices[2], vertices[3], &clipped))
  {
    second_kept = true;
    if (!first_kept && textured && m_compute_uv_range)
      ComputePolygonUVLimits(cmd, vertices.data(), num_vertices);
    AddDrawnRectangle(clipped);

    // The vertices are appended once, after both halves, so this base equals the one used for the
    // first triangle. The order 2, 1, 3 keeps the first triangle's winding.
    const u16 base = m_batch.vertex_count;
    u16* indices = m_batch.index_ptr + m_batch.index_count;
    indices[0] = static_cast<u16>(base + 2);
    indices[1] = static_cast<u16>(base + 1);
    indices[2] = static_cast<u16>(base + 3);
    m_batch.index_count += 3;
    m_batch.index_space -= 3;
  }

  if (first_kept || second_kept)
  {
    // All vertices are copied even if only one half is kept, because the indices rely on their
    // fixed places.
    std::memcpy(m_batch.vertex_ptr + m_batch.vertex_count, vertices.data(), sizeof(BatchVertex) * num_vertices);
    m_batch.vertex_count += static_cast<u16>(num_vertices);
    m_batch.vertex_space -= static_cast<u16>(num_vertices);
  }
}

void GPU_HW_Backend::DrawRectangle(const GPUBackendDrawRectangleCommand* cmd)
{
  PrepareDraw(cmd);
  if (cmd->params.check_mask_before_draw)
    m_current_depth++;

  const GPURenderCommand rc = cmd->rc;
  const bool textured = (rc.texture_enable != 0);
  const u32 color = (textured && rc.raw_texture_enable) ? RAW_TEXTURE_COLOR : cmd->color;
  const GSVector4i rect(cmd->x, cmd->y, cmd->x + static_cast<s32>(cmd->width), cmd->y + static_cast<s32>(cmd->height));
  const GSVector4i clipped = rect.rintersect(m_clamped_drawing_area);
  if (clipped.rempty())
    return;

  // Rectangles have no perspective, so they stay out of the PGXP depth buffer. Both calls may
  // flush and come before any vertex is written.
  SetBatchDepthBuffer(cmd, false);
  SetBatchSpriteMode(cmd, m_allow_sprite_mode);

  const bool flip_x = (textured && (m_draw_mode & (1u << 12)) != 0);
  const bool flip_y = (textured && (m_draw_mode & (1u << 13)) != 0);
  const float depth = GetCurrentNormalizedVertexDepth();
  const u32 texpage = (static_cast<u32>(m_palette) << 16) | m_draw_mode;

  // Tiles that each stay within one texture page, so that sampling never wraps inside one. At scale 1 each pixel
  // centre samples the coordinate of its edge: a y-flipped row reads v, v - 1, ... as the console does, so its
  // tiles end above row 0 and row 0 is a tile of its own (an edge at v = -1 has no vertex value). Upscaled sampling
  // floors between the edges, which the one-texel offset of flipped edges lands on the same texels.
  const bool native_flip_y = (flip_y && m_resolution_scale == 1);
  u32 tex_v = cmd->texcoord >> 8;
  s32 pos_y = cmd->y;
  u32 rows_left = cmd->height;
  while (rows_left > 0)
  {
    u32 row_height, v_top, v_bottom, min_v, max_v;
    if (native_flip_y)
    {
      // With v = 5 and 10 rows, the first tile has 5 rows reading 5 down to 1, the second is row 0
      // alone, and the third starts at 255 and has the last 4 rows. The least and greatest v are
      // those really read, the greatest being exclusive.
      row_height = std::min<u32>(std::max<u32>(tex_v, 1u), rows_left);
      v_top = tex_v;
      v_bottom = (tex_v == 0) ? 0u : (tex_v - row_height);
      min_v = (tex_v == 0) ? 0u : (v_bottom + 1);
      max_v = v_top + 1;
    }
    else
    {
      // Cuts the tile at the page's edge. Unflipped, v = 250 with 20 rows gives 6 rows up to 256
      // and then 14 from 0. Flipped, v = 5 gives 6 rows with edges at 6 and 0.
      row_height = std::min<u32>(flip_y ? (tex_v + 1) : (256 - tex_v), rows_left);
      v_top = tex_v + (flip_y ? 1u : 0u);
      v_bottom = flip_y ? (v_top - row_height) : (v_top + row_height);
      min_v = std::min(v_top, v_bottom);
      max_v = std::max(v_top, v_bottom);
    }

    u32 tex_u = cmd->texcoord & 0xFFu;
    s32 pos_x = cmd->x;
    u32 columns_left = cmd->width;
    while (columns_left > 0)
    {
      // Columns are cut the same way: u = 240 and a width of 64 give 16 columns and then 48.
      const u32 column_width = std::min<u32>(flip_x ? (tex_u + 1) : (256 - tex_u), columns_left);
      const u32 u_left = tex_u + (flip_x ? 1u : 0u);
      const u32 u_right = flip_x ? (u_left - column_width) : (u_left + column_width);
      // Native x-flipped rows read u + 1, u, ...: the texels from the right edge's coordinate up.
      const bool native_flip_x = (flip_x && m_resolution_scale == 1);
      const u32 min_u = native_flip_x ? (u_right + 1) : std::min(u_left, u_right);
      const u32 max_u = native_flip_x ? (u_left + 1) : std::max(u_left, u_right);

      if (textured && m_texpage_dirty != 0)
      {
        CheckUVRect(cmd, GSVector4i(static_cast<s32>(min_u), static_cast<s32>(min_v), static_cast<s32>(max_u - 1),
                                    static_cast<s32>(max_v - 1)));
      }

      // Both limits are inclusive. At native scale a flipped tile starting at u = 255 has a
      // greatest u of 256, which would spill into the bits of v, so it is held at 255.
      const u32 uv_limits = min_u | (min_v << 8) | (std::min(max_u - 1, 255u) << 16) | ((max_v - 1) << 24);
      // Exact tiles are cut to the drawing area (their texels do not depend on the corners): some devices let
      // samples just outside the scissor through.
      GSVector4i tile(pos_x, pos_y, pos_x + static_cast<s32>(column_width), pos_y + static_cast<s32>(row_height));
      if (m_exact_interpolation)
        tile = tile.rintersect(m_clamped_drawing_area);
      const float edge = m_exact_interpolation ? PIXEL_EDGE_OFFSET : 0.0f;
      const float x0 = static_cast<float>(tile.left) + edge, x1 = static_cast<float>(tile.right) + edge;
      const float y0 = static_cast<float>(tile.top) + edge, y1 = static_cast<float>(tile.bottom) + edge;
      // Taken after CheckUVRect, which may have flushed the earlier tiles and mapped new buffers.
      const u16 base = m_batch.vertex_count;
      BatchVertex* v = m_batch.vertex_ptr + base;
      if (tile.rempty())
      {
        pos_x += static_cast<s32>(column_width);
        columns_left -= column_width;
        // Past the first tile, a column starts at the edge of the page: 0 when running forwards,
        // 255 when flipped.
        tex_u = flip_x ? 255u : 0u;
        continue;
      }
      v[0] = {x0, y0, depth, 1.0f, color, texpage, static_cast<u16>(u_left), static_cast<u16>(v_top), uv_limits};
      v[1] = {x1, y0, depth, 1.0f, color, texpage, static_cast<u16>(u_right), static_cast<u16>(v_top), uv_limits};
      v[2] = {x0, y1, depth, 1.0f, color, texpage, static_cast<u16>(u_left), static_cast<u16>(v_bottom), uv_limits};
      v[3] = {x1, y1, depth, 1.0f, color, texpage, static_cast<u16>(u_right), static_cast<u16>(v_bottom), uv_limits};
      // Passes the uncut corner, because u_left and v_top belong to it and not to the corner left
      // after clipping to the drawing area.
      if (m_exact_interpolation)
        SetExactRectangle(v, pos_x, pos_y, u_left, v_top, flip_x ? -1 : 1, flip_y ? -1 : 1);
      m_batch.vertex_count += 4;
      m_batch.vertex_space -= 4;

      u16* indices = m_batch.index_ptr + m_batch.index_count;
      indices[0] = base;
      indices[1] = static_cast<u16>(base + 1);
      indices[2] = static_cast<u16>(base + 2);
      indices[3] = static_cast<u16>(base + 2);
      indices[4] = static_cast<u16>(base + 1);
      indices[5] = static_cast<u16>(base + 3);
      m_batch.index_count += 6;
      m_batch.index_space -= 6;

      pos_x += static_cast<s32>(column_width);
      columns_left -= column_width;
      tex_u = flip_x ? 255u : 0u;
    }

    pos_y += static_cast<s32>(row_height);
    rows_left -= row_height;
    tex_v = (flip_y ? (tex_v - row_height) : (tex_v + row_height)) & 0xFFu;
  }

  // Marked once for all tiles, after their texels were compared with the older dirty areas.
  AddDrawnRectangle(clipped);

  if (m_sw_renderer)
  {
    GPUBackendDrawRectangleCommand* scmd = m_sw_renderer->NewDrawRectangleCommand();
    CopyDrawCommandState(scmd, cmd);
    scmd->x = cmd->x;
    scmd->y = cmd->y;
    scmd->width = cmd->width;
    scmd->height = cmd->height;
    scmd->texcoord = cmd->texcoord;
    scmd->color = color;
    m_sw_renderer->PushCommand(scmd);
  }
}

void GPU_HW_Backend::DrawLineSegment(float x0, float y0, float x1, float y1, u32 col0, u32 col1, float depth)
{
  // Draws a segment as a parallelogram one pixel thick across its minor axis, lengthened by one
  // pixel so that the end pixel is covered as well. It appends one quad without checking for room,
  // which the caller must have reserved.
  const float dx = x1 - x0, dy = y1 - y0;
  float ox = 0.0f, oy = 0.0f;
  if (dx == 0.0f && dy == 0.0f)
  {
    // A point: one pixel in the start colour.
    const u16 base = m_batch.vertex_count;
    BatchVertex* v = m_batch.vertex_ptr + base;
    v[0] = {x0, y0, depth, 1.0f, col0, 0, 0, 0, 0};
    v[1] = {x0 + 1.0f, y0, depth, 1.0f, col0, 0, 0, 0, 0};
    v[2] = {x0, y0 + 1.0f, depth, 1.0f, col0, 0, 0, 0, 0};
    v[3] = {x0 + 1.0f, y0 + 1.0f, depth, 1.0f, col0, 0, 0, 0, 0};
    m_batch.vertex_count += 4;
    m_batch.vertex_space -= 4;
  }
  else
  {
    const float abs_dx = std::fabs(dx), abs_dy = std::fabs(dy);
    if (abs_dx > abs_dy)
    {
      // The end with the greater x moves one pixel outwards along the slope. From (10,20) to
      // (20,25) the step is 0.5, the end becomes (21,25.5), and the second edge lies one row
      // lower. Drawn the other way round, the start moves instead and the same shape results.
      const float step = dy / abs_dx;
      if (dx > 0.0f)
      {
        x1 += 1.0f;
        y1 += step;
      }
      else
      {
        x0 += 1.0f;
        y0 -= step;
      }
      oy = 1.0f;
    }
    else
    {
      // Diagonals of equal extent are handled here too. abs_dy cannot be zero, since points were
      // dealt with above and it is at least as large as abs_dx.
      const float step = dx / abs_dy;
      if (dy > 0.0f)
      {
        x1 += step;
        y1 += 1.0f;
      }
      else
      {
        x0 -= step;
        y0 += 1.0f;
      }
      ox = 1.0f;
    }

    const u16 base = m_batch.vertex_count;
    BatchVertex* v = m_batch.vertex_ptr + base;
    v[0] = {x0, y0, depth, 1.0f, col0, 0, 0, 0, 0};
    v[1] = {x0 + ox, y0 + oy, depth, 1.0f, col0, 0, 0, 0, 0};
    v[2] = {x1, y1, depth, 1.0f, col1, 0, 0, 0, 0};
    v[3] = {x1 + ox, y1 + oy, depth, 1.0f, col1, 0, 0, 0, 0};
    m_batch.vertex_count += 4;
    m_batch.vertex_space -= 4;
  }

  const u16 base = static_cast<u16>(m_batch.vertex_count - 4);
  u16* indices = m_batch.index_ptr + m_batch.index_count;
  indices[0] = base;
  indices[1] = static_cast<u16>(base + 1);
  indices[2] = static_cast<u16>(base + 2);
  indices[3] = static_cast<u16>(base + 3);
  indices[4] = static_cast<u16>(base + 2);
  indices[5] = static_cast<u16>(base + 1);
  m_batch.index_count += 6;
  m_batch.index_space -= 6;
}

void GPU_HW_Backend::DrawExactLineSegment(const GPUBackendDrawPreciseLineCommand::Vertex& p0,
                                          const GPUBackendDrawPreciseLineCommand::Vertex& p1, bool shading, float depth)
{
  // The console steps from the left end one pixel at a time along the major axis; the other coordinate and the
  // colour advance by fixed-point steps. Pixels are gathered into runs along the major axis, one quad each, whose
  // colour the fragment shader evaluates exactly.
  const s32 adx = std::abs(p1.native_x - p0.native_x);
  const s32 ady = std::abs(p1.native_y - p0.native_y);
  const s32 k = std::max(adx, ady);
  const GPUBackendDrawPreciseLineCommand::Vertex* start = &p0;
  const GPUBackendDrawPreciseLineCommand::Vertex* end = &p1;
  // A vertical line also swaps its ends, because the test includes equality. A single point does
  // not, and so keeps the colour of p0.
  if (k != 0 && p0.native_x >= p1.native_x)
    std::swap(start, end);

  s64 step_x = 0, step_y = 0;
  if (k > 0)
  {
    step_x = LineStep(end->native_x - start->native_x, k);
    step_y = LineStep(end->native_y - start->native_y, k);
  }
  // 0x80000000 is half a pixel and 0x7FFFFC00 is 1024 units less. LineStep rounds by less than one
  // unit a step, so over the at most 1023 steps that the caller lets through, the error cannot
  // carry an exact half upwards. From (0,0) to (2,1) the middle pixel lands on row 1; from (0,1)
  // to (2,0) it lands on row 0.
  s64 pos_x = static_cast<s64>(static_cast<u64>(static_cast<s64>(start->native_x)) << 32) + 0x7FFFFC00ll;
  s64 pos_y = static_cast<s64>(static_cast<u64>(static_cast<s64>(start->native_y)) << 32) +
              ((step_y >= 0) ? 0x80000000ll : 0x7FFFFC00ll);

  u32 color[3], color_step[3] = {};
  for (u32 c = 0; c < 3; c++)
  {
    const u32 sc = (start->color >> (c * 8)) & 0xFFu;
    color[c] = (sc << 12) + 0x800u;
    if (shading && k > 0)
    {
      const u32 ec = (end->color >> (c * 8)) & 0xFFu;
      // The difference wraps as unsigned and is read as signed before dividing, so falling colours
      // get a negative step. Without shading the steps stay zero and the start's colour holds
      // throughout.
      color_step[c] = static_cast<u32>(static_cast<s32>((ec - sc) << 12) / k);
    }
  }

  // Runs go along x for x-major lines and along y otherwise; a run's colour steps with its major coordinate.
  const bool x_major = (adx >= ady);
  // Along x the direction is one, because the walk begins at the left end. Along y it follows the
  // sign of the step.
  const s32 run_dir = x_major ? 1 : ((step_y < 0) ? -1 : 1);
  // In the worst case each of the k + 1 pixels is a run of its own, so a quad is reserved for
  // each. This may flush the earlier segments, which are complete by then.
  EnsureVertexBufferSpace(4u * static_cast<u32>(k + 1), 6u * static_cast<u32>(k + 1));

  s32 run_x = 0, run_y = 0, run_length = 0;
  u32 run_color[3] = {};
  const auto emit_run = [&]()
  {
    if (run_length == 0)
      return;
    const s32 left = run_x;
    // An upward run starts at its lowest pixel. With run_y = 50 and 5 pixels it ends at 46, so the
    // quad spans 46 to 51.
    const s32 top = x_major ? run_y : std::min(run_y, run_y + run_dir * (run_length - 1));
    const s32 right = left + (x_major ? run_length : 1);
    const s32 bottom = top + (x_major ? 1 : run_length);
    AddDrawnRectangle(GSVector4i(left, top, right, bottom));
    const float x0 = static_cast<float>(left) + PIXEL_EDGE_OFFSET, y0 = static_cast<float>(top) + PIXEL_EDGE_OFFSET;
    const float x1 = static_cast<float>(right) + PIXEL_EDGE_OFFSET;
    const float y1 = static_cast<float>(bottom) + PIXEL_EDGE_OFFSET;
    const u16 base = m_batch.vertex_count;
    BatchVertex* v = m_batch.vertex_ptr + base;
    v[0] = {x0, y0, depth, 1.0f, start->color, 0, 0, 0, 0};
    for (u32 c = 0; c < 3; c++)
    {
      // The fragment's colour is computed from absolute coordinates, so the run's start is taken
      // off the base. On an upward run y falls while the colour advances, and multiplying by
      // run_dir turns the sign of the step.
      const u32 dx = x_major ? color_step[c] : 0u;
      const u32 dy = x_major ? 0u : static_cast<u32>(run_dir) * color_step[c];
      StoreExactChannel(&v[0], c, run_color[c] - static_cast<u32>(run_x) * dx - static_cast<u32>(run_y) * dy, dx, dy);
    }
    // Comes after the channels, which rewrite this word, and before the copies below that pass it
    // on.
    v[0].plane[1] |= EXACT_INTERPOLATION_SET;
    // Every vertex carries it, so it is on the provoking vertex of both triangles on any device.
    v[1] = v[0];
    v[1].x = x1;
    v[2] = v[0];
    v[2].y = y1;
    v[3] = v[0];
    v[3].x = x1;
    v[3].y = y1;
    u16* indices = m_batch.index_ptr + m_batch.index_count;
    indices[0] = base;
    indices[1] = static_cast<u16>(base + 1);
    indices[2] = static_cast<u16>(base + 2);
    indices[3] = static_cast<u16>(base + 3);
    indices[4] = static_cast<u16>(base + 2);
    indices[5] = static_cast<u16>(base + 1);
    m_batch.vertex_count += 4;
    m_batch.vertex_space -= 4;
    m_batch.index_count += 6;
    m_batch.index_space -= 6;
    run_length = 0;
  };

  const GSVector4i area = m_clamped_drawing_area;
  for (s32 i = 0; i <= k; i++)
  {
    // Coordinates wrap at 11 bits, so -1 becomes 2047. The wrapped position is what gets compared
    // with the drawing area.
    const s32 px = static_cast<s32>((pos_x >> 32) & 2047);
    const s32 py = static_cast<s32>((pos_y >> 32) & 2047);
    if (px >= area.left && px < area.right && py >= area.top && py < area.bottom)
    {
      // A pixel joins the run only if it directly follows the last one on the same row, or on the
      // same column for steep lines. Otherwise the run is written and a new one begins with the
      // colour at this pixel.
      const bool continues = (run_length > 0 && (x_major ? (py == run_y && px == run_x + run_length)
                                                         : (px == run_x && py == run_y + run_dir * run_length)));
      if (!continues)
      {
        emit_run();
        run_x = px;
        run_y = py;
        std::memcpy(run_color, color, sizeof(run_color));
      }
      run_length++;
    }
    else
    {
      // A pixel outside the area ends the run, but the walk goes on, because position and colour
      // must advance by every step to be right when the line comes back in.
      emit_run();
    }

    pos_x += step_x;
    pos_y += step_y;
    for (u32 c = 0; c < 3; c++)
      color[c] += color_step[c];
  }
  // The last run has no pixel after it to trigger its output. If the line ended outside the area,
  // the run is empty and nothing happens.
  emit_run();
}

void GPU_HW_Backend::DrawPreciseLine(const GPUBackendDrawPreciseLineCommand* cmd)
{
  PrepareDraw(cmd);
  if (cmd->params.check_mask_before_draw)
    m_current_depth++;
  SetBatchDepthBuffer(cmd, false);

  const u32 num_vertices = cmd->num_vertices;
  const float depth = GetCurrentNormalizedVertexDepth();
  const bool shading = (cmd->rc.shading_enable != 0);
  // Consecutive vertices form the segments, so inner ones are used twice. Writing the test as i +
  // 1 avoids wrapping below zero for an empty command.
  for (u32 i = 0; (i + 1) < num_vertices; i++)
  {
    const GPUBackendDrawPreciseLineCommand::Vertex& start = cmd->vertices[i];
    const GPUBackendDrawPreciseLineCommand::Vertex& end = cmd->vertices[i + 1];
    // Both ends count as pixels, hence the added one. A segment whose ends are 1024 or more
    // columns apart, or 512 or more rows, is skipped alone and the next one is still drawn.
    const GSVector4i bounds(std::min(start.native_x, end.native_x), std::min(start.native_y, end.native_y),
                            std::max(start.native_x, end.native_x) + 1, std::max(start.native_y, end.native_y) + 1);
    if (bounds.width() > static_cast<s32>(VRAM_WIDTH) || bounds.height() > static_cast<s32>(VRAM_HEIGHT))
      continue;
    if (m_exact_interpolation)
    {
      // Its pixels wrap as the console's do, so they mark what they draw themselves.
      DrawExactLineSegment(start, end, shading, depth);
      continue;
    }
    const GSVector4i clipped = bounds.rintersect(m_clamped_drawing_area);
    if (clipped.rempty())
      continue;

    // The dirty area comes from the native coordinates, while the segment is drawn at the precise
    // ones. Room was reserved for all segments when the command began, so none is requested here.
    AddDrawnRectangle(clipped);
    DrawLineSegment(start.x, start.y, end.x, end.y, start.color, end.color, depth);
  }

  if (m_sw_renderer)
  {
    // The shadow gets the whole polyline in native coordinates, including segments that were
    // skipped above.
    GPUBackendDrawLineCommand* scmd = m_sw_renderer->NewDrawLineCommand(num_vertices);
    CopyDrawCommandState(scmd, cmd);
    scmd->num_vertices = static_cast<u16>(num_vertices);
    for (u32 i = 0; i < num_vertices; i++)
      scmd->vertices[i] = {cmd->vertices[i].native_x, cmd->vertices[i].native_y, cmd->vertices[i].color};
    m_sw_renderer->PushCommand(scmd);
  }
}

// The hardware back end's VRAM: the dirty areas the read texture lags behind, the four transfers, the mask-bit depth,
// the drawing area and the display picture.
#include "common/assert.h"
#include "common/log.h"

#include "util/gpu_device/gpu_device.h"
#include "util/image.h"
#include "util/postprocessing/postprocessing.h"

#include "core/gpu/gpu_hw.h"
#include "core/gpu/texture_replacements.h"
#include "core/system/settings.h"

#include <algorithm>
#include <cstring>
#include <vector>

LOG_CHANNEL(GPU_HW);

namespace
{

// Uniform blocks of the VRAM passes, laid out as their shaders declare them.
struct VRAMFillUBOData
{
  u32 u_dst_coords[2];
  // The end is exclusive and wrapped to VRAM's size before scaling. A fill at x = 1000 of width 48
  // ends at 1048 & 1023 = 24, below its start. One that stops exactly at column 1024 stores 0
  // although it does not count as wrapped.
  u32 u_end_coords[2];
  float u_fill_color[4];
  u32 u_interlaced_displayed_field;
};
// Nine 4-byte members without padding: 2 + 2 + 4 + 1 = 9, times 4 is 36. The assertion catches a
// change of size but not two members swapped, so the order has to be kept by hand.
static_assert(sizeof(VRAMFillUBOData) == 36);

// Coordinates and size are in native VRAM pixels here, while the fill and copy blocks receive
// values already multiplied by the resolution scale.
struct VRAMWriteUBOData
{
  u32 u_base_coords[2];
  u32 u_end_coords[2];
  u32 u_size[2];
  u32 u_buffer_base_offset;
  u32 u_mask_or_bits;
  float u_depth_value;
};
static_assert(sizeof(VRAMWriteUBOData) == 36);

struct VRAMCopyUBOData
{
  u32 u_src_coords[2];
  u32 u_dst_coords[2];
  u32 u_end_coords[2];
  u32 u_size[2];
  u32 u_set_mask_bit;
  float u_depth_value;
};
static_assert(sizeof(VRAMCopyUBOData) == 40);

struct VRAMReadUBOData
{
  u32 u_base_coords[2];
  u32 u_size[2];
};
static_assert(sizeof(VRAMReadUBOData) == 16);

struct VRAMExtractUBOData
{
  u32 u_vram_offset[2];
  u32 u_skip_x;
  u32 u_line_skip;
};
static_assert(sizeof(VRAMExtractUBOData) == 16);

struct SourceRectUBOData
{
  float u_src_rect[4];
};
static_assert(sizeof(SourceRectUBOData) == 16);

// A transfer's rectangle inside VRAM; one that wraps is marked from the edge it wraps to.
GSVector4i GetTransferRect(u32 x, u32 y, u32 width, u32 height)
{
  // A transfer with x = 1000 and width 48 reaches 1048, past the 1024 columns, so it is widened to
  // the full span 0 to 1024, which holds both of its pieces. One ending exactly at 1024 is not a
  // wrap and keeps its own left edge. Rows work the same way against 512. Callers must mask x and
  // y first.
  const s32 left = ((x + width) > VRAM_WIDTH) ? 0 : static_cast<s32>(x);
  const s32 top = ((y + height) > VRAM_HEIGHT) ? 0 : static_cast<s32>(y);
  return GSVector4i(left, top, static_cast<s32>(std::min<u32>(x + width, VRAM_WIDTH)),
                    static_cast<s32>(std::min<u32>(y + height, VRAM_HEIGHT)));
}

// 5-bit channel widened as the display and the VRAM write shader widen it.
constexpr u32 Expand5To8(u32 c5)
{
  // Repeating the top three bits in the low ones makes the range reach both ends: 0 stays 0, 16
  // becomes 128 | 4 = 132 and 31 becomes 248 | 7 = 255. A shift right by 3 gives the 5-bit value
  // back exactly.
  return (c5 << 3) | (c5 >> 2);
}

} // namespace

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Dirty areas
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

GSVector4i GPU_HW_Backend::GetTexturePageRect() const
{
  // Widths are in 16-bit VRAM pixels, not texels: 256 texels take 64 pixels at 4 bits each, 128 at
  // 8 bits and 256 at 16 bits. Mode 3 is sized like mode 2. The right edge is not clamped: page
  // column 15 in a 16-bit mode gives 960 to 1216, which WrappedAreaOverlaps deals with.
  static constexpr s32 widths[4] = {64, 128, 256, 256};
  const s32 left = static_cast<s32>(m_draw_mode & 0xFu) * 64;
  const s32 top = static_cast<s32>((m_draw_mode >> 4) & 1u) * 256;
  return GSVector4i(left, top, left + widths[(m_draw_mode >> 7) & 3u], top + 256);
}

GSVector4i GPU_HW_Backend::GetPaletteRect() const
{
  // Palettes start on multiples of 16 columns and are one line high. The direct-colour modes have
  // no palette, and width 0 gives an empty rectangle. Like a page, a palette may run past VRAM:
  // 256 entries from column 1008 end at 1264.
  static constexpr s32 widths[4] = {16, 256, 0, 0};
  const s32 left = static_cast<s32>(m_palette & 0x3Fu) * 16;
  const s32 top = static_cast<s32>((m_palette >> 6) & 0x1FFu);
  return GSVector4i(left, top, left + widths[(m_draw_mode >> 7) & 3u], top + 1);
}

// The area may run past column 1024, but the rectangle lies inside VRAM. Moving the rectangle
// right by 1024 compares it with the part that wraps: a page spanning 960 to 1216 meets columns 0
// to 64 as 1024 to 1088. Rows need no such test, since pages and palettes end at row 512 at the
// latest.
bool GPU_HW_Backend::WrappedAreaOverlaps(GSVector4i area, GSVector4i rect)
{
  const GSVector4i wrap = GSVector4i(static_cast<s32>(VRAM_WIDTH), 0, static_cast<s32>(VRAM_WIDTH), 0);
  return (area.rintersects(rect) || area.rintersects(rect + wrap));
}

void GPU_HW_Backend::SetTexPageChangedOnOverlap(GSVector4i rect)
{
  // Untextured batches check too: the next textured draw may sample this page with no change of page between.
  if (m_texpage_changed)
    return;

  if (WrappedAreaOverlaps(GetTexturePageRect(), rect) ||
      (IsPaletteDrawMode() && WrappedAreaOverlaps(GetPaletteRect(), rect)))
  {
    m_texpage_changed = true;
  }
}

// Only the new rectangle is compared with the current page and palette. The two functions below
// compare the whole accumulated area, a superset, so they can also raise the flag for places
// between two separate rectangles.
void GPU_HW_Backend::AddDrawnRectangle(GSVector4i rect)
{
  m_vram_dirty_draw_rect = m_vram_dirty_draw_rect.runion(rect);
  SetTexPageChangedOnOverlap(rect);
}

void GPU_HW_Backend::AddUnclampedDrawnRectangle(GSVector4i rect)
{
  m_vram_dirty_draw_rect = m_vram_dirty_draw_rect.runion(rect);
  SetTexPageChangedOnOverlap(m_vram_dirty_draw_rect);
}

// Transfers from memory are kept apart from drawn pixels so that a refresh of the read texture can
// cover one kind and leave the other pending.
void GPU_HW_Backend::AddWrittenRectangle(GSVector4i rect)
{
  m_vram_dirty_write_rect = m_vram_dirty_write_rect.runion(rect);
  SetTexPageChangedOnOverlap(m_vram_dirty_write_rect);
}

// Copies the dirty parts of VRAM into the read texture and then marks them up to date. The caller
// chooses which kinds to refresh; a kind not asked for keeps its rectangle and its dirty bit.
void GPU_HW_Backend::UpdateVRAMReadTexture(bool drawn, bool written)
{
  const auto update = [this](GSVector4i& rect, u8 dirty_bits)
  {
    // Bit 0 stands for drawn pixels and bit 1 for written ones, so 3 clears both. The bits go even
    // when the rectangle turns out to be empty, in which case no copy is made and no refresh is
    // counted.
    m_texpage_dirty &= static_cast<u8>(~dirty_bits);
    if (rect.rempty())
    {
      rect = INVALID_RECT;
      return;
    }

    m_counters.read_texture_refreshes++;
    const GSVector4i scaled = rect * GSVector4i(static_cast<s32>(m_resolution_scale));
    const u32 left = static_cast<u32>(scaled.left), top = static_cast<u32>(scaled.top);
    const u32 width = static_cast<u32>(scaled.width()), height = static_cast<u32>(scaled.height());
    if (!m_vram.texture->IsMultisampled())
    {
      g_gpu_device->CopyTextureRegion(m_vram.read_texture.get(), left, top, 0, 0, m_vram.texture.get(), left, top, 0, 0,
                                      width, height);
    }
    else if (g_gpu_device->GetFeatures().partial_msaa_resolve)
    {
      g_gpu_device->ResolveTextureRegion(m_vram.read_texture.get(), left, top, 0, 0, m_vram.texture.get(), left, top,
                                         width, height);
    }
    else
    {
      // Without partial resolves the whole texture is resolved whatever the rectangle. The other
      // kind's rectangle stays marked even though its pixels are now current, which costs a
      // redundant refresh later but never leaves stale texels.
      g_gpu_device->ResolveTextureRegion(m_vram.read_texture.get(), 0, 0, 0, 0, m_vram.texture.get(), 0, 0,
                                         m_vram.texture->GetWidth(), m_vram.texture->GetHeight());
    }
    rect = INVALID_RECT;
  };

  if (drawn && written && m_vram_dirty_draw_rect.rintersects(m_vram_dirty_write_rect))
  {
    // Overlapping areas are merged, so the shared pixels are copied once. With columns 0 to 100
    // drawn and 50 to 150 written, one copy covers 0 to 150. Disjoint areas go on to two separate
    // copies, which avoids copying the gap between them.
    m_vram_dirty_draw_rect = m_vram_dirty_draw_rect.runion(m_vram_dirty_write_rect);
    m_vram_dirty_write_rect = INVALID_RECT;
    update(m_vram_dirty_draw_rect, 3);
    return;
  }

  if (drawn)
    update(m_vram_dirty_draw_rect, 1);
  if (written)
    update(m_vram_dirty_write_rect, 2);
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Render targets, drawing area, depth
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

void GPU_HW_Backend::SetVRAMRenderTargets()
{
  if (!m_vram.texture)
    return;

  if (m_use_rov_for_shader_blend)
  {
    // With rasterizer-ordered views the depth image is bound as a second colour target, so the
    // depth-stencil argument is null. The targets become images only while m_rov_active is set;
    // otherwise the same textures are bound as ordinary render targets.
    GPUTexture* targets[2] = {m_vram.texture.get(), m_vram.depth_texture.get()};
    g_gpu_device->SetRenderTargets(targets, (m_pgxp_depth_buffer && m_vram.depth_texture) ? 2u : 1u, nullptr,
                                   m_rov_active ? GPUPipeline::BindRenderTargetsAsImages
                                                : GPUPipeline::NoRenderPassFlags);
    return;
  }

  // The depth texture is not necessarily of a depth-stencil format, and only one that is can be
  // attached as the depth target.
  const bool real_depth = (m_vram.depth_texture && m_vram.depth_texture->IsDepthStencil());
  const bool feedback = (m_allow_shader_blend && g_gpu_device->GetFeatures().feedback_loops);
  g_gpu_device->SetRenderTarget(m_vram.texture.get(), real_depth ? m_vram.depth_texture.get() : nullptr,
                                feedback ? GPUPipeline::ColorFeedbackLoop : GPUPipeline::NoRenderPassFlags);
}

void GPU_HW_Backend::SetClampedDrawingArea()
{
  // Inclusive drawing area to an exclusive rectangle inside VRAM; an inverted one draws nothing.
  const GSVector4i area = drawing_area;
  if (area.right < area.left || area.bottom < area.top)
  {
    // A zero rectangle also makes the scissor empty, so nothing passes it.
    m_clamped_drawing_area = GSVector4i::zero();
    return;
  }

  const s32 left = std::min({area.left, static_cast<s32>(VRAM_WIDTH - 1), area.right});
  const s32 top = std::min({area.top, static_cast<s32>(VRAM_HEIGHT - 1), area.bottom});
  // The last column and row belong to the drawing area, hence the + 1: an area of 0 to 1023
  // becomes 0 to 1024. The limit is applied after the addition, so the result never passes VRAM's
  // edge.
  const s32 right = std::min(area.right + 1, static_cast<s32>(VRAM_WIDTH));
  const s32 bottom = std::min(area.bottom + 1, static_cast<s32>(VRAM_HEIGHT));
  m_clamped_drawing_area = GSVector4i(left, top, right, bottom);
}

void GPU_HW_Backend::SetScissor()
{
  g_gpu_device->SetScissor(m_clamped_drawing_area * GSVector4i(static_cast<s32>(m_resolution_scale)));
}

void GPU_HW_Backend::DrawingAreaChanged()
{
  // This raises a flag only. The clamped rectangle and the device scissor keep their old values
  // until SetClampedDrawingArea and SetScissor run.
  m_drawing_area_changed = true;
}

void GPU_HW_Backend::UpdateCLUT(GPUTexturePaletteReg reg, bool clut_is_8bit)
{
  // The shadow renderer gets the load before the early return below, so it sees each one even when
  // this back end has no CLUT texture.
  if (m_sw_renderer)
  {
    GPUBackendUpdateCLUTCommand* cmd = m_sw_renderer->NewUpdateCLUTCommand();
    cmd->reg = reg.bits;
    cmd->clut_is_8bit = clut_is_8bit ? 1 : 0;
    m_sw_renderer->PushCommand(cmd);
  }
  if (!m_vram.clut_texture)
    return;

  // Draws queued before the load use the palette it replaces, and the load sees everything they drew.
  FlushRender();
  DeactivateROV();

  const u32 x = reg.GetXBase(), y = reg.GetYBase();
  const u32 count = clut_is_8bit ? 256u : 16u;
  // Splits the palette at VRAM's right edge. A 256-entry palette at column 960 has min(256, 1024 -
  // 960) = 64 entries in the first copy and leaves 192 for the second.
  const u32 first = std::min(count, VRAM_WIDTH - x);
  GPUTexture* src = m_vram.texture.get();
  if (IsUsingMultisampling())
  {
    // A plain region copy cannot take single-sampled texels from a multisampled texture, so the
    // resolved read texture is the source here. The whole line is tested because the palette may
    // wrap, and only the dirty kinds that touch the line are refreshed.
    const GSVector4i rect(0, static_cast<s32>(y), static_cast<s32>(VRAM_WIDTH), static_cast<s32>(y + 1));
    const bool dirty_draw = rect.rintersects(m_vram_dirty_draw_rect);
    const bool dirty_write = rect.rintersects(m_vram_dirty_write_rect);
    if (dirty_draw || dirty_write)
      UpdateVRAMReadTexture(dirty_draw, dirty_write);
    src = m_vram.read_texture.get();
  }

  // An 8-bit palette running past column 1023 continues at column 0 of the same line.
  const u32 scale = m_resolution_scale;
  // Just one row of scaled pixels is taken, but columns keep their scale, so entry i occupies
  // scale texels starting at i * scale. UploadCLUT and DownloadCLUT rely on the same layout.
  g_gpu_device->CopyTextureRegion(m_vram.clut_texture.get(), 0, 0, 0, 0, src, x * scale, y * scale, 0, 0, first * scale,
                                  1);
  if (first < count)
  {
    g_gpu_device->CopyTextureRegion(m_vram.clut_texture.get(), first * scale, 0, 0, 0, src, 0, y * scale, 0, 0,
                                    (count - first) * scale, 1);
  }
  m_vram.clut_texture->MakeReadyForSampling();
  if (src != m_vram.texture.get())
    src->MakeReadyForSampling();
}

void GPU_HW_Backend::UploadCLUT(const u16* clut)
{
  if (!m_vram.clut_texture)
    return;

  const u32 scale = m_resolution_scale;
  std::vector<u32> texels(GPU_CLUT_SIZE * scale);
  // Writes each entry scale times to match the layout that UpdateCLUT copies out of VRAM: at scale
  // 4, entry 5 fills texels 20 to 23. Red is in the low five bits, then green and blue, and bit 15
  // becomes an alpha of 0 or 255.
  for (u32 i = 0; i < GPU_CLUT_SIZE; i++)
  {
    const u16 v = clut[i];
    const u32 rgba = Expand5To8(v & 31u) | (Expand5To8((v >> 5) & 31u) << 8) | (Expand5To8((v >> 10) & 31u) << 16) |
                     ((v & 0x8000u) ? 0xFF000000u : 0u);
    std::fill_n(&texels[i * scale], scale, rgba);
  }
  m_vram.clut_texture->Update(0, 0, GPU_CLUT_SIZE * scale, 1, texels.data(), GPU_CLUT_SIZE * scale * sizeof(u32));
  m_vram.clut_texture->MakeReadyForSampling();
}

// Reads the palette back into 16-bit entries. On failure it returns false with the caller's array
// untouched, since the texels land in a temporary buffer and are converted only after the download
// succeeds.
bool GPU_HW_Backend::DownloadCLUT(u16* clut)
{
  if (!m_vram.clut_texture || !m_vram.clut_download_texture)
    return false;

  const u32 scale = m_resolution_scale;
  std::vector<u32> texels(GPU_CLUT_SIZE * scale);
  m_vram.clut_download_texture->CopyFromTexture(0, 0, m_vram.clut_texture.get(), 0, 0, GPU_CLUT_SIZE * scale, 1, 0, 0);
  if (!m_vram.clut_download_texture->ReadTexels(0, 0, GPU_CLUT_SIZE * scale, 1, texels.data(),
                                                GPU_CLUT_SIZE * scale * sizeof(u32)))
  {
    return false;
  }
  for (u32 i = 0; i < GPU_CLUT_SIZE; i++)
  {
    // The scale texels of an entry are treated as equal, so the first one stands for all of them.
    // Dropping three bits per channel undoes the widening, for example 132 >> 3 = 16, and an alpha
    // other than zero sets the mask bit.
    const u32 t = texels[i * scale];
    clut[i] = static_cast<u16>(((t >> 3) & 31u) | (((t >> 11) & 31u) << 5) | (((t >> 19) & 31u) << 10) |
                               ((t & 0xFF000000u) ? 0x8000u : 0u));
  }
  return true;
}

void GPU_HW_Backend::UpdateDepthBufferFromMaskBit()
{
  DebugAssert(m_write_mask_as_depth && m_vram.depth_texture);

  // The depth of a pixel says whether its mask bit is set.
  g_gpu_device->SetScissor(
      GSVector4i(0, 0, static_cast<s32>(m_vram.texture->GetWidth()), static_cast<s32>(m_vram.texture->GetHeight())));
  g_gpu_device->InvalidateRenderTarget(m_vram.depth_texture.get());
  // There is no colour target because this pass samples the VRAM texture, which cannot be sampled
  // and rendered to as an ordinary target at once. Only depth is written.
  g_gpu_device->SetRenderTargets(nullptr, 0, m_vram.depth_texture.get());
  m_vram.texture->MakeReadyForSampling();
  g_gpu_device->SetPipeline(m_pipelines.vram_update_depth.get());
  g_gpu_device->SetTextureSampler(0, m_vram.texture.get(), g_gpu_device->GetNearestSampler());
  g_gpu_device->Draw(3, 0);

  // This pass changed the scissor, targets, pipeline and texture slot 0. The slot goes back to the
  // read texture, then the VRAM targets and the drawing-area scissor are set again; the viewport
  // was not touched.
  g_gpu_device->SetTextureSampler(0, m_vram.read_texture.get(), g_gpu_device->GetNearestSampler());
  SetVRAMRenderTargets();
  SetScissor();
}

void GPU_HW_Backend::ClearDepthBuffer()
{
  // With rasterizer-ordered views, depth lives in a colour image and has to be cleared as one.
  // 0xFF sets the lowest byte, red, to 255, which is 1.0 as a normalised channel and so matches
  // the depth clear in the other branch.
  if (m_use_rov_for_shader_blend)
    g_gpu_device->ClearRenderTarget(m_vram.depth_texture.get(), 0xFFu);
  else
    g_gpu_device->ClearDepth(m_vram.depth_texture.get(), 1.0f);
  m_last_depth_z = 1.0f;
}

void GPU_HW_Backend::CopyAndClearDepthBuffer()
{
  if (!m_depth_was_copied && PostProcessing::InternalChain.NeedsDepthBuffer() && m_vram.depth_copy_texture)
  {
    // The frame's depth before its first clear is what post-processing sees.
    m_vram.texture->MakeReadyForSampling();
    g_gpu_device->InvalidateRenderTarget(m_vram.depth_copy_texture.get());
    g_gpu_device->SetRenderTarget(m_vram.depth_copy_texture.get());
    g_gpu_device->SetViewportAndScissor(GSVector4i(0, 0, static_cast<s32>(m_vram.depth_texture->GetWidth()),
                                                   static_cast<s32>(m_vram.depth_texture->GetHeight())));
    g_gpu_device->SetTextureSampler(0, m_vram.depth_texture.get(), g_gpu_device->GetNearestSampler());
    g_gpu_device->SetPipeline(m_pipelines.copy_depth.get());
    const SourceRectUBOData ubo = {{0.0f, 0.0f, 1.0f, 1.0f}};
    g_gpu_device->PushUniformBuffer(&ubo, sizeof(ubo));
    g_gpu_device->Draw(3, 0);
    // The copy changed the targets, viewport, scissor and pipeline, so the drawing state is put
    // back before the clear.
    RestoreDeviceContext();
  }

  // Set whether or not a copy was made. While it stays set, later clears leave the saved depth
  // alone.
  m_depth_was_copied = true;
  ClearDepthBuffer();
}

void GPU_HW_Backend::SetSoftwareRenderer(std::unique_ptr<GPUBackend> shadow)
{
  // The old shadow is shut down before the assignment destroys it. Passing null turns shadowing
  // off, as the transfers below test the pointer before they queue anything.
  if (m_sw_renderer)
    m_sw_renderer->Shutdown();
  m_sw_renderer = std::move(shadow);
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Transfers
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

void GPU_HW_Backend::FillVRAM(u32 x, u32 y, u32 width, u32 height, u32 color, GPUBackendCommandParameters params)
{
  DeactivateROV();
  if (m_sw_renderer)
  {
    GPUBackendFillVRAMCommand* cmd = m_sw_renderer->NewFillVRAMCommand();
    cmd->params = params;
    cmd->x = static_cast<u16>(x);
    cmd->y = static_cast<u16>(y);
    cmd->width = static_cast<u16>(width);
    cmd->height = static_cast<u16>(height);
    cmd->color = color;
    m_sw_renderer->PushCommand(cmd);
  }

  // The shadow renderer was given the unmasked position; the masks apply to this back end's pass
  // only. Masking works as a modulo because 1024 and 512 are powers of two.
  x &= VRAM_WIDTH - 1;
  y &= VRAM_HEIGHT - 1;
  const GSVector4i rect = GetTransferRect(x, y, width, height);
  if (rect.rempty())
    return;
  // The fill counts as drawn pixels, and it is marked with its full rectangle because the drawing
  // area does not limit it: the pass sets its own viewport and scissor further down.
  AddUnclampedDrawnRectangle(rect);

  // For a wrapped fill the rectangle spans the full width or height, so the wrapped shader variant
  // has to reject the pixels between the two pieces.
  const bool wrapped = ((x + width) > VRAM_WIDTH || (y + height) > VRAM_HEIGHT);
  const bool interlaced = (params.interlaced_rendering != 0);
  const s32 scale = static_cast<s32>(m_resolution_scale);

  u32 rgba = color;
  if (!m_true_color)
  {
    // Without true colour the fill is reduced to what 15-bit VRAM can hold. A channel of 135
    // becomes 135 >> 3 = 16 and is widened to 132. Bit 24 of the colour carries the mask bit into
    // alpha. With true colour the value is used unchanged.
    const u32 r = Expand5To8((color >> 3) & 31u);
    const u32 g = Expand5To8((color >> 11) & 31u);
    const u32 b = Expand5To8((color >> 19) & 31u);
    const u32 a = (color & (1u << 24)) ? 255u : 0u;
    rgba = r | (g << 8) | (b << 16) | (a << 24);
  }

  const std::array<float, 4> fill_color = GPUDevice::RGBA8ToFloat(rgba);
  VRAMFillUBOData ubo = {};
  ubo.u_dst_coords[0] = x * m_resolution_scale;
  ubo.u_dst_coords[1] = y * m_resolution_scale;
  ubo.u_end_coords[0] = ((x + width) & (VRAM_WIDTH - 1)) * m_resolution_scale;
  ubo.u_end_coords[1] = ((y + height) & (VRAM_HEIGHT - 1)) * m_resolution_scale;
  std::memcpy(ubo.u_fill_color, fill_color.data(), sizeof(ubo.u_fill_color));
  ubo.u_interlaced_displayed_field = params.active_line_lsb;

  g_gpu_device->SetPipeline(m_pipelines.vram_fill[wrapped ? 1 : 0][interlaced ? 1 : 0].get());
  g_gpu_device->SetViewportAndScissor(rect * GSVector4i(scale));
  g_gpu_device->PushUniformBuffer(&ubo, sizeof(ubo));
  g_gpu_device->Draw(3, 0);
  RestoreDeviceContext();
}

void GPU_HW_Backend::UpdateVRAM(u32 x, u32 y, u32 width, u32 height, const void* data,
                                GPUBackendCommandParameters params)
{
  if (m_sw_renderer)
  {
    const u32 num_words = width * height;
    GPUBackendUpdateVRAMCommand* cmd = m_sw_renderer->NewUpdateVRAMCommand(num_words);
    cmd->params = params;
    cmd->x = static_cast<u16>(x);
    cmd->y = static_cast<u16>(y);
    cmd->width = static_cast<u16>(width);
    cmd->height = static_cast<u16>(height);
    std::memcpy(cmd->data, data, num_words * sizeof(u16));
    m_sw_renderer->PushCommand(cmd);
  }

  x &= VRAM_WIDTH - 1;
  y &= VRAM_HEIGHT - 1;
  const GSVector4i bounds = GetTransferRect(x, y, width, height);
  if (bounds.rempty())
    return;
  AddWrittenRectangle(bounds);

  if (params.check_mask_before_draw)
  {
    // The counter moves on before the write because UpdateVRAMOnGPU fetches the current depth for
    // its uniform block; advancing it afterwards would give this write the previous value.
    m_current_depth++;
  }
  else if (const RGBA8Image* image = TextureReplacements::GetVRAMReplacement(width, height, data))
  {
    const u32 scale = m_resolution_scale;
    // Replacements are looked up only for writes that do not check the mask, as the blit has no
    // mask test. If the blit fails, the ordinary write below still puts the original pixels into
    // VRAM.
    if (BlitVRAMReplacementTexture(image, x * scale, y * scale, width * scale, height * scale))
      return;
  }

  UpdateVRAMOnGPU(x, y, width, height, data, width * sizeof(u16), params.set_mask_while_drawing != 0,
                  params.check_mask_before_draw != 0, bounds);
}

void GPU_HW_Backend::UpdateVRAMOnGPU(u32 x, u32 y, u32 width, u32 height, const void* data, u32 data_pitch,
                                     bool set_mask, bool check_mask, GSVector4i bounds)
{
  DeactivateROV();

  // The mask-checking write that reads the target back takes its pixels from a texture and its values from a
  // uniform buffer.
  const bool check_by_fetch = (check_mask && !m_write_mask_as_depth && m_pipelines.vram_write[1]);
  GPUDevice::AutoRecycleTexture upload_texture;
  u32 buffer_base = 0;
  if (m_vram.upload_buffer && !check_by_fetch)
  {
    const u32 num_pixels = width * height;
    const u32 row_bytes = width * sizeof(u16);
    u8* map = static_cast<u8*>(m_vram.upload_buffer->Map(num_pixels));
    // The position is taken while the buffer is mapped, before Unmap commits the pixels. The
    // shader needs it to find this write's first pixel in a buffer shared with other uploads.
    buffer_base = m_vram.upload_buffer->GetCurrentPosition();
    if (data_pitch == row_bytes)
    {
      std::memcpy(map, data, num_pixels * sizeof(u16));
    }
    else
    {
      // Rows are packed without gaps, because the uniform block carries a width and a height but
      // no pitch.
      for (u32 row = 0; row < height; row++)
        std::memcpy(map + row * row_bytes, static_cast<const u8*>(data) + row * data_pitch, row_bytes);
    }
    m_vram.upload_buffer->Unmap(num_pixels);
  }
  else
  {
    upload_texture = g_gpu_device->FetchAutoRecycleTexture(width, height, 1, 1, 1, GPUTexture::Type::Texture,
                                                           GPUTexture::Format::R16U, data, data_pitch);
    if (!upload_texture)
    {
      ERROR_LOG("Failed to get {}x{} upload texture. Things are gonna break.", width, height);
      return;
    }
  }

  VRAMWriteUBOData ubo = {};
  ubo.u_base_coords[0] = x & (VRAM_WIDTH - 1);
  ubo.u_base_coords[1] = y & (VRAM_HEIGHT - 1);
  ubo.u_end_coords[0] = (x + width) & (VRAM_WIDTH - 1);
  ubo.u_end_coords[1] = (y + height) & (VRAM_HEIGHT - 1);
  ubo.u_size[0] = width;
  ubo.u_size[1] = height;
  ubo.u_buffer_base_offset = buffer_base;
  // Bit 15 is the mask bit, so with the setting on a pixel of 0x1234 is stored as 0x9234.
  ubo.u_mask_or_bits = set_mask ? 0x8000u : 0u;
  ubo.u_depth_value = GetCurrentNormalizedVertexDepth();

  // The viewport bounds the write as well as the scissor: multisampled, llvmpipe lets samples of the column before a
  // scissor through, so a 1x1 write halved the pixel to its left.
  g_gpu_device->SetViewportAndScissor(bounds * GSVector4i(static_cast<s32>(m_resolution_scale)));
  // Where no mask-checking pipeline exists the plain one is used, so the index must not come from
  // check_mask alone.
  g_gpu_device->SetPipeline(m_pipelines.vram_write[(check_mask && m_pipelines.vram_write[1]) ? 1 : 0].get());
  if (check_by_fetch)
    g_gpu_device->UploadUniformBuffer(&ubo, sizeof(ubo));
  else
    g_gpu_device->PushUniformBuffer(&ubo, sizeof(ubo));
  if (upload_texture)
    g_gpu_device->SetTextureSampler(0, upload_texture.get(), g_gpu_device->GetNearestSampler());
  else
    g_gpu_device->SetTextureBuffer(0, m_vram.upload_buffer.get());
  g_gpu_device->Draw(3, 0);
  upload_texture.reset();

  RestoreDeviceContext();
}

// Position and size are in scaled target pixels, not VRAM pixels. Both failure returns come before
// any pipeline or viewport change, so the caller can go straight on to the normal write.
bool GPU_HW_Backend::BlitVRAMReplacementTexture(const RGBA8Image* image, u32 x, u32 y, u32 width, u32 height)
{
  const u32 image_width = image->GetWidth(), image_height = image->GetHeight();
  // One texture is kept and reused while it is at least as large as the image in both directions.
  // A device that prefers unused textures gets a new one each time.
  if (!m_vram.replacement_texture || m_vram.replacement_texture->GetWidth() < image_width ||
      m_vram.replacement_texture->GetHeight() < image_height || g_gpu_device->GetFeatures().prefer_unused_textures)
  {
    g_gpu_device->RecycleTexture(std::move(m_vram.replacement_texture));
    m_vram.replacement_texture =
        g_gpu_device->FetchTexture(image_width, image_height, 1, 1, 1, GPUTexture::Type::DynamicTexture,
                                   GPUTexture::Format::RGBA8, image->GetPixels(), image->GetPitch());
    if (!m_vram.replacement_texture)
      return false;
  }
  else if (!m_vram.replacement_texture->Update(0, 0, image_width, image_height, image->GetPixels(), image->GetPitch(),
                                               0, 0))
  {
    ERROR_LOG("Update {}x{} texture failed.", width, height);
    return false;
  }

  // The image may fill only part of the kept texture, so the source rectangle stops at its edge:
  // 256 x 128 pixels in a 512 x 256 texture give 0.5 and 0.5. The linear sampler then stretches
  // that part over the destination.
  const SourceRectUBOData ubo = {
      {0.0f, 0.0f, static_cast<float>(image_width) / static_cast<float>(m_vram.replacement_texture->GetWidth()),
       static_cast<float>(image_height) / static_cast<float>(m_vram.replacement_texture->GetHeight())}};
  g_gpu_device->SetTextureSampler(0, m_vram.replacement_texture.get(), g_gpu_device->GetLinearSampler());
  g_gpu_device->SetPipeline(m_pipelines.vram_write_replacement.get());
  g_gpu_device->SetViewportAndScissor(
      GSVector4i(static_cast<s32>(x), static_cast<s32>(y), static_cast<s32>(x + width), static_cast<s32>(y + height)));
  g_gpu_device->PushUniformBuffer(&ubo, sizeof(ubo));
  g_gpu_device->Draw(3, 0);
  RestoreDeviceContext();
  return true;
}

void GPU_HW_Backend::CopyVRAM(u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 width, u32 height,
                              GPUBackendCommandParameters params)
{
  if (m_sw_renderer)
  {
    GPUBackendCopyVRAMCommand* cmd = m_sw_renderer->NewCopyVRAMCommand();
    cmd->params = params;
    cmd->src_x = static_cast<u16>(src_x);
    cmd->src_y = static_cast<u16>(src_y);
    cmd->dst_x = static_cast<u16>(dst_x);
    cmd->dst_y = static_cast<u16>(dst_y);
    cmd->width = static_cast<u16>(width);
    cmd->height = static_cast<u16>(height);
    m_sw_renderer->PushCommand(cmd);
  }

  src_x &= VRAM_WIDTH - 1;
  src_y &= VRAM_HEIGHT - 1;
  dst_x &= VRAM_WIDTH - 1;
  dst_y &= VRAM_HEIGHT - 1;

  // The console copies row by row from the top, so a destination that overlaps its source d rows lower reads rows
  // the copy itself wrote: copy in strips of d rows, each reading only finished rows.
  const u32 row_step = (dst_y - src_y) & (VRAM_HEIGHT - 1);
  // Distances are taken modulo 1024 in both directions, so an overlap across VRAM's right edge
  // counts too. With the source at column 1000, the destination at 0 and width 48, the distance is
  // 24, less than 48, so the columns overlap.
  const bool columns_overlap =
      (((dst_x - src_x) & (VRAM_WIDTH - 1)) < width || ((src_x - dst_x) & (VRAM_WIDTH - 1)) < width);
  // Source row 0, destination row 16 and height 64 give a step of 16 and thus four strips. Copying
  // the other way, from row 16 to row 0, gives -16 & 511 = 496, not below 64, so one pass is
  // enough: no source row is overwritten before it would be read.
  if (row_step != 0 && row_step < height && columns_overlap)
  {
    for (u32 row = 0; row < height; row += row_step)
    {
      // Each strip goes through the complete path, which marks its destination dirty, so the next
      // strip sees its source as stale and refreshes it where it reads the read texture. The last
      // strip may be shorter: height 70 with step 16 ends with 6 rows.
      CopyVRAMRows(src_x, (src_y + row) & (VRAM_HEIGHT - 1), dst_x, (dst_y + row) & (VRAM_HEIGHT - 1), width,
                   std::min(row_step, height - row), params);
    }
    return;
  }
  CopyVRAMRows(src_x, src_y, dst_x, dst_y, width, height, params);
}

void GPU_HW_Backend::CopyVRAMRows(u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 width, u32 height,
                                  GPUBackendCommandParameters params)
{
  const GSVector4i src_bounds = GetTransferRect(src_x, src_y, width, height);
  const GSVector4i dst_bounds = GetTransferRect(dst_x, dst_y, width, height);
  if (src_bounds.rempty() || dst_bounds.rempty())
    return;

  const bool wraps = ((src_x + width) > VRAM_WIDTH || (src_y + height) > VRAM_HEIGHT || (dst_x + width) > VRAM_WIDTH ||
                      (dst_y + height) > VRAM_HEIGHT);
  // A plain region copy can neither set nor test mask bits nor wrap around an edge, so these cases
  // are drawn with a shader. Multisampled VRAM takes the same route below.
  const bool use_shader = (params.set_mask_while_drawing || params.check_mask_before_draw || wraps);
  const bool src_dirty_draw = src_bounds.rintersects(m_vram_dirty_draw_rect);
  const bool src_dirty_write = src_bounds.rintersects(m_vram_dirty_write_rect);
  const s32 scale = static_cast<s32>(m_resolution_scale);

  if (use_shader || IsUsingMultisampling())
  {
    if (src_dirty_draw || src_dirty_write)
      UpdateVRAMReadTexture(src_dirty_draw, src_dirty_write);
    // The destination is marked after the refresh, since refreshing resets the dirty rectangle.
    // Marked earlier, it would be forgotten before the copy had changed those pixels.
    AddUnclampedDrawnRectangle(dst_bounds);

    DeactivateROV();
    VRAMCopyUBOData ubo = {};
    ubo.u_src_coords[0] = src_x * m_resolution_scale;
    ubo.u_src_coords[1] = src_y * m_resolution_scale;
    ubo.u_dst_coords[0] = dst_x * m_resolution_scale;
    ubo.u_dst_coords[1] = dst_y * m_resolution_scale;
    ubo.u_end_coords[0] = ((dst_x + width) & (VRAM_WIDTH - 1)) * m_resolution_scale;
    ubo.u_end_coords[1] = ((dst_y + height) & (VRAM_HEIGHT - 1)) * m_resolution_scale;
    ubo.u_size[0] = width * m_resolution_scale;
    ubo.u_size[1] = height * m_resolution_scale;
    ubo.u_set_mask_bit = params.set_mask_while_drawing;
    ubo.u_depth_value = GetCurrentNormalizedVertexDepth();

    g_gpu_device->SetViewportAndScissor(dst_bounds * GSVector4i(scale));
    g_gpu_device->SetPipeline(
        m_pipelines.vram_copy[(params.check_mask_before_draw && m_pipelines.vram_copy[1]) ? 1 : 0].get());
    if (params.check_mask_before_draw && !m_write_mask_as_depth && m_pipelines.vram_copy[1])
      g_gpu_device->UploadUniformBuffer(&ubo, sizeof(ubo));
    else
      g_gpu_device->PushUniformBuffer(&ubo, sizeof(ubo));
    g_gpu_device->Draw(3, 0);
    RestoreDeviceContext();

    // Without PGXP depth, a mask-checking copy moves the counter on once it is drawn, so what
    // follows does not share its depth value.
    if (params.check_mask_before_draw && !m_pgxp_depth_buffer)
      m_current_depth++;
    return;
  }

  GPUTexture* src_tex = m_vram.texture.get();
  // Copying within the VRAM texture needs device support and separate rectangles. Otherwise the
  // read texture is the source, and its stale parts have to be refreshed first.
  if (!g_gpu_device->GetFeatures().texture_copy_to_self || src_bounds.rintersects(dst_bounds))
  {
    if (src_dirty_draw || src_dirty_write)
      UpdateVRAMReadTexture(src_dirty_draw, src_dirty_write);
    src_tex = m_vram.read_texture.get();
  }

  // The destination takes over the dirty kind of its source, with drawn winning when both apply,
  // so related areas tend to stay in one rectangle.
  if (src_dirty_draw)
  {
    AddUnclampedDrawnRectangle(dst_bounds);
  }
  else if (src_dirty_write)
  {
    AddWrittenRectangle(dst_bounds);
  }
  else if (m_vram_dirty_draw_rect.rvalid() && m_vram_dirty_write_rect.rvalid())
  {
    // Join whichever dirty area lies nearer, so that ping-ponged copies keep one small rectangle.
    const auto centre = [](const GSVector4i& r)
    { return GSVector2i(r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2); };
    const auto distance = [](GSVector2i a, GSVector2i b)
    {
      const double dx = static_cast<double>(a.x - b.x), dy = static_cast<double>(a.y - b.y);
      return dx * dx + dy * dy;
    };
    const GSVector2i dst_centre = centre(dst_bounds);
    // Squared distances are enough for comparing. For a destination centred at (100, 100), a
    // written area at (120, 100) scores 400 and a drawn one at (600, 300) scores 290000, so the
    // copy joins the written area. A tie goes to the drawn area.
    if (distance(centre(m_vram_dirty_write_rect), dst_centre) < distance(centre(m_vram_dirty_draw_rect), dst_centre))
      AddWrittenRectangle(dst_bounds);
    else
      AddUnclampedDrawnRectangle(dst_bounds);
  }
  else
  {
    AddUnclampedDrawnRectangle(dst_bounds);
  }

  g_gpu_device->CopyTextureRegion(m_vram.texture.get(), dst_x * m_resolution_scale, dst_y * m_resolution_scale, 0, 0,
                                  src_tex, src_x * m_resolution_scale, src_y * m_resolution_scale, 0, 0,
                                  width * m_resolution_scale, height * m_resolution_scale);
  // The read texture has just been a copy source and is sampled by later passes, so it is made
  // ready for sampling again.
  if (src_tex != m_vram.texture.get())
    m_vram.read_texture->MakeReadyForSampling();
}

void GPU_HW_Backend::ReadVRAM(u32 x, u32 y, u32 width, u32 height)
{
  if (m_sw_renderer)
  {
    // The shadow renderer has been queued the same transfers, so waiting for it replaces a
    // download from the GPU.
    m_sw_renderer->Sync(false);
    return;
  }

  const bool wraps_x = ((x & (VRAM_WIDTH - 1)) + width) > VRAM_WIDTH;
  const bool wraps_y = ((y & (VRAM_HEIGHT - 1)) + height) > VRAM_HEIGHT;
  // The left edge is rounded down and the right edge up to even columns, because one texel holds
  // two pixels. For x = 5 and width 2 the range becomes 4 to 8, or two texels. A transfer that
  // wraps reads the full width or height.
  const u32 left = wraps_x ? 0 : (x & (VRAM_WIDTH - 2));
  const u32 top = wraps_y ? 0 : (y & (VRAM_HEIGHT - 1));
  const u32 right = (std::min<u32>((x & (VRAM_WIDTH - 1)) + width, VRAM_WIDTH) + 1) & ~1u;
  const u32 bottom = std::min<u32>((y & (VRAM_HEIGHT - 1)) + height, VRAM_HEIGHT);
  if (right <= left || bottom <= top)
    return;

  const u32 read_width = right - left, read_height = bottom - top;
  const u32 texel_width = read_width / 2;
  m_counters.readbacks++;

  // Two VRAM pixels per RGBA8 texel.
  const VRAMReadUBOData ubo = {{left, top}, {read_width, read_height}};
  g_gpu_device->SetRenderTarget(m_vram.readback_texture.get());
  m_vram.texture->MakeReadyForSampling();
  g_gpu_device->SetPipeline(m_pipelines.vram_readback.get());
  g_gpu_device->SetTextureSampler(0, m_vram.texture.get(), g_gpu_device->GetNearestSampler());
  g_gpu_device->SetViewportAndScissor(GSVector4i(0, 0, static_cast<s32>(texel_width), static_cast<s32>(read_height)));
  g_gpu_device->PushUniformBuffer(&ubo, sizeof(ubo));
  g_gpu_device->Draw(3, 0);
  m_vram.readback_texture->MakeReadyForSampling();

  GPUDownloadTexture* download = m_vram.readback_download_texture.get();
  // An imported download texture receives the pixels at their own VRAM position, half as many
  // columns across, and needs no separate read afterwards. Otherwise they are packed at the origin
  // and ReadTexels places them in g_vram using VRAM's row pitch.
  if (download->IsImported())
  {
    download->CopyFromTexture(left / 2, top, m_vram.readback_texture.get(), 0, 0, texel_width, read_height, 0, 0,
                              false);
    download->Flush();
  }
  else
  {
    download->CopyFromTexture(0, 0, m_vram.readback_texture.get(), 0, 0, texel_width, read_height, 0, 0, true);
    download->Flush();
    if (!download->ReadTexels(0, 0, texel_width, read_height, &g_vram[top * VRAM_WIDTH + left],
                              VRAM_WIDTH * sizeof(u16)))
    {
      ERROR_LOG("Failed to read back {}x{} of VRAM.", read_width, read_height);
    }
  }

  RestoreDeviceContext();
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Display
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

void GPU_HW_Backend::UpdateDisplay(const GPU::DisplayState& state)
{
  // Batches still queued belong in the picture, so they are drawn before VRAM is shown or
  // extracted.
  FlushRender();
  DeactivateROV();

  GPU* gpu = m_gpu;
  if (g_settings.debug_show_vram)
  {
    GPUTexture* texture = m_vram.texture.get();
    if (IsUsingMultisampling())
    {
      UpdateVRAMReadTexture(true, true);
      texture = m_vram.read_texture.get();
    }
    gpu->SetDisplayTexture(texture, nullptr, 0, 0, static_cast<s32>(texture->GetWidth()),
                           static_cast<s32>(texture->GetHeight()));
    return;
  }

  // These are the console's GPUSTAT bits: 21 selects 24-bit colour, 22 interlacing, 19 the doubled
  // vertical resolution and, below, 23 a disabled display. Lines are skipped only when interlacing
  // and doubled resolution are both on, as VRAM then holds both fields on alternate lines.
  const bool is_24bit = ((state.gpustat & (1u << 21)) != 0);
  const bool interlaced = ((state.gpustat & (1u << 22)) != 0 && !state.force_progressive_scan);
  const bool line_skip = (interlaced && (state.gpustat & (1u << 19)) != 0);
  const u32 field = state.interlaced_display_field;
  // A 24-bit pixel is spread over one and a half 16-bit VRAM pixels, so its bytes can be put
  // together only at native resolution.
  const u32 scale = is_24bit ? 1u : m_resolution_scale;
  const u32 vram_offset_x = (state.display_address_start & (VRAM_WIDTH - 1));
  const u32 x = scale * state.display_vram_left;
  const u32 y = scale * state.display_vram_top + (line_skip ? field : 0u);
  const u32 w = scale * state.display_vram_width;
  const u32 full_height = scale * state.display_vram_height;
  // An interlaced picture supplies one field at a time: 480 lines at scale 1 give 240 here.
  const u32 h = interlaced ? (full_height / 2u) : full_height;

  GPUTexture* depth_source = nullptr;
  if (!is_24bit && m_pgxp_depth_buffer && PostProcessing::InternalChain.NeedsDepthBuffer())
    depth_source = m_depth_was_copied ? m_vram.depth_copy_texture.get() : m_vram.depth_texture.get();

  if ((state.gpustat & (1u << 23)) != 0 || state.display_vram_width == 0 || state.display_vram_height == 0)
  {
    gpu->ClearDisplayTexture();
    return;
  }

  // Stays false when VRAM is shown directly without deinterlacing, because that path draws nothing
  // and leaves the device state as it was.
  bool restore = false;
  // 15-bit VRAM holds drawn channels in steps of 8, so its picture goes through the extract pass to be widened.
  if (!is_24bit && m_true_color && !IsUsingMultisampling() && (x + w) <= m_vram.texture->GetWidth() &&
      (y + full_height) <= m_vram.texture->GetHeight() && !PostProcessing::InternalChain.IsActive())
  {
    gpu->SetDisplayTexture(m_vram.texture.get(), depth_source, static_cast<s32>(x), static_cast<s32>(y),
                           static_cast<s32>(w), static_cast<s32>(h));
    if (interlaced)
    {
      gpu->Deinterlace(field, line_skip ? 1u : 0u, state.frame_number);
      restore = true;
    }
  }
  else
  {
    // The extract texture is kept while its size matches exactly. If it cannot be resized the
    // display is cleared, so no picture from an earlier frame remains.
    if ((!m_vram.extract_texture || m_vram.extract_texture->GetWidth() != w ||
         m_vram.extract_texture->GetHeight() != h) &&
        !g_gpu_device->ResizeTexture(&m_vram.extract_texture, w, h, GPUTexture::Type::RenderTarget,
                                     GPUTexture::Format::RGBA8, false))
    {
      gpu->ClearDisplayTexture();
      return;
    }

    m_vram.texture->MakeReadyForSampling();
    g_gpu_device->InvalidateRenderTarget(m_vram.extract_texture.get());

    bool with_depth = false;
    if (depth_source)
    {
      if ((m_vram.extract_depth_texture && m_vram.extract_depth_texture->GetWidth() == w &&
           m_vram.extract_depth_texture->GetHeight() == full_height) ||
          g_gpu_device->ResizeTexture(&m_vram.extract_depth_texture, w, full_height, GPUTexture::Type::RenderTarget,
                                      GPUTexture::Format::R32F, false))
      {
        with_depth = true;
        depth_source->MakeReadyForSampling();
        g_gpu_device->InvalidateRenderTarget(m_vram.extract_depth_texture.get());
        GPUTexture* targets[2] = {m_vram.extract_texture.get(), m_vram.extract_depth_texture.get()};
        g_gpu_device->SetRenderTargets(targets, 2, nullptr);
        g_gpu_device->SetPipeline(m_pipelines.vram_extract_depth.get());
        g_gpu_device->SetTextureSampler(0, m_vram.texture.get(), g_gpu_device->GetNearestSampler());
        g_gpu_device->SetTextureSampler(1, depth_source, g_gpu_device->GetNearestSampler());
      }
    }
    if (!with_depth)
    {
      g_gpu_device->SetRenderTarget(m_vram.extract_texture.get());
      g_gpu_device->SetPipeline(m_pipelines.vram_extract[is_24bit ? 1 : 0].get());
      g_gpu_device->SetTextureSampler(0, m_vram.texture.get(), g_gpu_device->GetNearestSampler());
    }

    // The start and the skipped columns are passed separately and in scaled pixels: a display
    // address at column 0 whose visible part begins at column 8 gives a skip of 32 at scale 4.
    const VRAMExtractUBOData ubo = {
        {vram_offset_x * scale, y}, (state.display_vram_left - vram_offset_x) * scale, line_skip ? 1u : 0u};
    g_gpu_device->PushUniformBuffer(&ubo, sizeof(ubo));
    g_gpu_device->SetViewportAndScissor(GSVector4i(0, 0, static_cast<s32>(w), static_cast<s32>(h)));
    g_gpu_device->Draw(3, 0);

    m_vram.extract_texture->MakeReadyForSampling();
    if (with_depth)
    {
      m_vram.extract_depth_texture->MakeReadyForSampling();
      g_gpu_device->SetTextureSampler(1, nullptr, nullptr);
    }
    gpu->SetDisplayTexture(m_vram.extract_texture.get(), with_depth ? m_vram.extract_depth_texture.get() : nullptr, 0,
                           0, static_cast<s32>(w), static_cast<s32>(h));

    bool smoothed = true;
    if (g_settings.gpu_24bit_chroma_smoothing)
      smoothed = gpu->ApplyChromaSmoothing();
    // The extract pass was already told to skip the other field's lines, so the line-skip argument
    // is 0 here, whereas the direct path passes it on. If smoothing fails, deinterlacing is left
    // out.
    if (interlaced && smoothed)
      gpu->Deinterlace(field, 0, state.frame_number);
    restore = true;
  }

  // Drawing state is restored before the downsampling step, which runs only when a display texture
  // is still set.
  if (restore)
    RestoreDeviceContext();

  // A 24-bit picture is extracted at native size already.
  if (m_downsample_mode != GPUDownsampleMode::Disabled && !is_24bit && gpu->display_texture)
    DownsampleFramebuffer();
}

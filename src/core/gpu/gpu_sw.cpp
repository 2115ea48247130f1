/*
 * Turns the displayed part of g_vram into a picture, either in a device texture or, headless, in
 * memory through cpu_display. UpdateDisplay waits for the back end's drawing, GetDisplayArea works
 * out which rows and columns to read, and CopyOut converts them into upload_texture before chroma
 * smoothing and deinterlacing run. UpdateCPUDisplay takes the same area through cpu_display and
 * may put the work off until GetCPUPicture asks. The rasteriser is one of two back ends, swapped
 * in CreateBackend; using_psxgpu records which one runs, and the state code relies on that.
 */
#include "core/gpu/gpu_sw.h"

#include "common/assert.h"
#include "common/log.h"

#include "util/gpu_device/gpu_device.h"
#include "util/state_wrapper.h"

#include "core/gpu/gpu_psxgpu_backend.h"
#include "core/gpu/gpu_sw_backend.h"
#include "core/system/settings.h"

#include <emmintrin.h>

#include <cstring>
#include <new>
#include <utility>

LOG_CHANNEL(GPU_SW);

namespace
{

using Format = GPUTexture::Format;

// The five-bit channels land in the top of each byte with the low three bits zero, so full red 31
// becomes 248. Only RGBA8 carries the pixel's bit 15, as alpha 255 or 0; BGRA8 is written opaque.
// The memcpy stores put no alignment demand on dst.
template<Format format>
ALWAYS_INLINE void Convert15(u8* dst, u16 p)
{
  const u32 r5 = p & 0x1Fu;
  const u32 g5 = (p >> 5) & 0x1Fu;
  const u32 b5 = (p >> 10) & 0x1Fu;
  if constexpr (format == Format::RGBA8)
  {
    const u32 v = (r5 << 3) | (g5 << 11) | (b5 << 19) | ((p & 0x8000u) ? 0xFF000000u : 0u);
    std::memcpy(dst, &v, sizeof(v));
  }
  else if constexpr (format == Format::BGRA8)
  {
    const u32 v = (b5 << 3) | (g5 << 11) | (r5 << 19) | 0xFF000000u;
    std::memcpy(dst, &v, sizeof(v));
  }
  else if constexpr (format == Format::RGB565)
  {
    // Green's top bit also fills the sixth bit, so that full green samples as full (62/63 would give 251).
    const u16 v = static_cast<u16>((r5 << 11) | (g5 << 6) | ((g5 >> 4) << 5) | b5);
    std::memcpy(dst, &v, sizeof(v));
  }
  else
  {
    const u16 v = static_cast<u16>((r5 << 10) | (g5 << 5) | b5);
    std::memcpy(dst, &v, sizeof(v));
  }
}

// Takes channels of 0 to 255. The 16-bit formats drop low bits: green 255 becomes 63 in RGB565 and
// 31 in RGB5551.
template<Format format>
ALWAYS_INLINE void Convert24(u8* dst, u32 r, u32 g, u32 b)
{
  if constexpr (format == Format::RGBA8)
  {
    const u32 v = r | (g << 8) | (b << 16) | 0xFF000000u;
    std::memcpy(dst, &v, sizeof(v));
  }
  else if constexpr (format == Format::BGRA8)
  {
    const u32 v = b | (g << 8) | (r << 16) | 0xFF000000u;
    std::memcpy(dst, &v, sizeof(v));
  }
  else if constexpr (format == Format::RGB565)
  {
    const u16 v = static_cast<u16>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
    std::memcpy(dst, &v, sizeof(v));
  }
  else
  {
    const u16 v = static_cast<u16>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
    std::memcpy(dst, &v, sizeof(v));
  }
}

// Every format other than the two 32-bit ones counts as two bytes, matching the final else branch
// of the converters.
template<Format format>
constexpr u32 PixelSize()
{
  return (format == Format::RGBA8 || format == Format::BGRA8) ? 4 : 2;
}

// Eight VRAM pixels at once into a 16-bit format, as Convert15 does one.
template<Format format>
ALWAYS_INLINE void Convert15x8(u8* dst, const u16* src)
{
  // The source column can be any pixel, so the load must be the unaligned one.
  const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i mask = _mm_set1_epi16(0x1F);
  const __m128i r5 = _mm_and_si128(p, mask);
  const __m128i g5 = _mm_and_si128(_mm_srli_epi16(p, 5), mask);
  // The mask is still needed after a shift by 10, because bit 15 of the pixel ends up in bit 5.
  const __m128i b5 = _mm_and_si128(_mm_srli_epi16(p, 10), mask);
  const __m128i v = (format == Format::RGB565)
                        ? _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r5, 11), _mm_slli_epi16(g5, 6)),
                                       _mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(g5, 4), 5), b5))
                        : _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r5, 10), _mm_slli_epi16(g5, 5)), b5);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
}

template<Format format>
void CopyOut15(u8* dst, u32 dst_pitch, u32 src_x, u32 src_y, u32 width, u32 height, u32 line_skip)
{
  constexpr u32 size = PixelSize<format>();
  // With 1024 columns, src_x 900 and width 320 reach 1220, so the copy goes on from column 0 of
  // the same line. That case masks each column and gives up the vector loop, which needs
  // contiguous pixels.
  const bool wraps = (src_x + width) > VRAM_WIDTH;
  for (u32 row = 0; row < height; row++, dst += dst_pitch)
  {
    const u16* src_row = &g_vram[((src_y + (row << line_skip)) & VRAM_HEIGHT_MASK) * VRAM_WIDTH];
    if (!wraps)
    {
      const u16* src = src_row + src_x;
      u32 col = 0;
      if constexpr (size == 2)
      {
        // Only whole groups of eight go through here, so nothing past width is read or written. A
        // width of 10 takes one group and leaves two pixels to the loop below.
        for (; col + 8 <= width; col += 8)
          Convert15x8<format>(dst + col * size, src + col);
      }
      for (; col < width; col++)
        Convert15<format>(dst + col * size, src[col]);
    }
    else
    {
      for (u32 col = 0; col < width; col++)
        Convert15<format>(dst + col * size, src_row[(src_x + col) & VRAM_WIDTH_MASK]);
    }
  }
}

// Packed 24-bit pixels take three bytes, so positions are counted in bytes within the line. src_x
// is in 16-bit VRAM columns, while skip_x and width are in 24-bit pixels.
template<Format format>
void CopyOut24(u8* dst, u32 dst_pitch, u32 src_x, u32 src_y, u32 skip_x, u32 width, u32 height, u32 line_skip)
{
  constexpr u32 size = PixelSize<format>();
  constexpr u32 ROW_BYTES = VRAM_WIDTH * sizeof(u16);
  constexpr u32 ROW_BYTES_MASK = ROW_BYTES - 1;
  // For src_x 512 and skip_x 8 this gives 1024 + 24 = 1048. Treating the skip as VRAM columns
  // would give 1040, in the middle of a pixel.
  const u32 start = (2 * src_x + 3 * skip_x) & ROW_BYTES_MASK;
  const bool wraps = (start + 3 * width) > ROW_BYTES;
  for (u32 row = 0; row < height; row++, dst += dst_pitch)
  {
    // Halfwords are little-endian, so the row's bytes are the host's bytes in order.
    const u8* src_row =
        reinterpret_cast<const u8*>(&g_vram[((src_y + (row << line_skip)) & VRAM_HEIGHT_MASK) * VRAM_WIDTH]);
    if (!wraps)
    {
      const u8* src = src_row + start;
      for (u32 col = 0; col < width; col++, src += 3)
        Convert24<format>(dst + col * size, src[0], src[1], src[2]);
    }
    else
    {
      u32 offset = start;
      for (u32 col = 0; col < width; col++, offset += 3)
      {
        // A pixel can straddle the end of the line, so each byte is masked by itself: at offset
        // 2047 the three bytes come from 2047, 0 and 1.
        Convert24<format>(dst + col * size, src_row[offset & ROW_BYTES_MASK], src_row[(offset + 1) & ROW_BYTES_MASK],
                          src_row[(offset + 2) & ROW_BYTES_MASK]);
      }
    }
  }
}

// skip_x has no effect on 15-bit pictures; GetDisplayArea puts their whole offset into src_x.
template<Format format>
void CopyOutFormat(u8* dst, u32 dst_pitch, u32 src_x, u32 src_y, u32 skip_x, u32 width, u32 height, u32 line_skip,
                   bool is_24bit)
{
  if (is_24bit)
    CopyOut24<format>(dst, dst_pitch, src_x, src_y, skip_x, width, height, line_skip);
  else
    CopyOut15<format>(dst, dst_pitch, src_x, src_y, width, height, line_skip);
}

} // namespace

// Returns null when initialization fails; the half-built renderer is destroyed here.
std::unique_ptr<GPU> GPU::CreateSoftwareRenderer()
{
  std::unique_ptr<GPU> gpu = std::make_unique<GPU_SW>();
  if (!gpu->Initialize())
    gpu.reset();
  return gpu;
}

GPU_SW::GPU_SW()
{
  upload_buffer.reset(new (std::nothrow) u8[UPLOAD_BUFFER_SIZE]);
  if (!upload_buffer)
    Panic("Memory allocation failed.");
}

// The back end may be null here, since Initialize can fail before CreateBackend has run.
GPU_SW::~GPU_SW()
{
  if (upload_texture && g_gpu_device)
    g_gpu_device->RecycleTexture(std::move(upload_texture));
  if (backend)
    backend->Shutdown();
}

Threading::ThreadHandle* GPU_SW::GetSWThread()
{
  return backend ? backend->GetThreadHandle() : nullptr;
}

bool GPU_SW::IsHardwareRenderer() const
{
  return false;
}

// The first supported format in each list wins. Fifteen-bit pictures prefer 16-bit formats, which
// hold their channels in half the memory; 24-bit pictures prefer 32-bit formats, which keep all
// eight bits per channel. Without a device the format fields are left as they are.
bool GPU_SW::Initialize()
{
  if (!GPU::Initialize() || !CreateBackend())
    return false;

  if (g_gpu_device)
  {
    for (const Format format : {Format::RGB565, Format::RGB5551, Format::RGBA8, Format::BGRA8})
    {
      if (g_gpu_device->SupportsTextureFormat(format))
      {
        display_format_16 = format;
        break;
      }
    }
    for (const Format format : {Format::RGBA8, Format::BGRA8, Format::RGB565, Format::RGB5551})
    {
      if (g_gpu_device->SupportsTextureFormat(format))
      {
        display_format_24 = format;
        break;
      }
    }
  }

  return true;
}

// Also called while a back end is running, when the rasteriser setting changes. The old one has to
// finish its queue and shut down before it is replaced.
bool GPU_SW::CreateBackend()
{
  if (backend)
  {
    backend->Sync(false);
    backend->Shutdown();
  }

  using_psxgpu = g_settings.gpu_use_software_fast_rasterizer;
  if (using_psxgpu)
    backend = std::make_unique<GPU_PSXGPU_Backend>();
  else
    backend = std::make_unique<GPU_SW_Backend>();

  return backend->Initialize(false);
}

void GPU_SW::Reset(bool clear_vram)
{
  GPU::Reset(clear_vram);
  backend->Reset();
}

// host_texture is ignored and null is passed on, which makes the base class put VRAM in the
// stream.
bool GPU_SW::DoState(StateWrapper& sw, GPUTexture** host_texture, bool update_display)
{
  // VRAM lives in g_vram, so it always travels in the stream; the back end's thread moves it (GPU::DoState).
  state_vram_on_backend_thread = true;
  if (!GPU::DoState(sw, nullptr, update_display))
    return false;
  // The fast rasteriser's texture caches were built from the VRAM that the state replaced, and its palette cache is
  // the state's. Queued after the VRAM's own load on the back end's thread.
  if (sw.IsReading() && using_psxgpu)
  {
    // The cast holds because CreateBackend sets using_psxgpu together with the back end's type.
    auto* psxgpu = static_cast<GPU_PSXGPU_Backend*>(backend.get());
    // The palette values are captured by value, so the queued call does not depend on what this
    // thread later does to the members.
    backend->RunOnBackendThread([psxgpu, reg = clut_reg, eight_bit = clut_is_8bit]()
                                { psxgpu->VRAMRestored(reg, eight_bit); });
    // With a transfer pending, FinishStateTransfer does the waiting; a wait here would undo the
    // overlap.
    if (!state_transfer_pending)
      backend->Sync(false);
  }
  return true;
}

void GPU_SW::UpdateSettings(const Settings& old_settings)
{
  GPU::UpdateSettings(old_settings);
  // As the device's field textures: another deinterlacing mode cannot use the history of the old one.
  if (g_settings.display_deinterlacing_mode != old_settings.display_deinterlacing_mode)
    cpu_display.DropHistory();

  // Compares with the back end that is running, not with old_settings, so it is replaced only if
  // its type really differs.
  if (g_settings.gpu_use_software_fast_rasterizer != using_psxgpu)
  {
    CreateBackend();
    // The new back end has seen neither the drawing area nor the palette, so both are marked
    // stale.
    drawing_area_changed = true;
    InvalidateCLUT();
  }

  backend->UpdateSettings();
}

void GPU_SW::FlushRender() {}

// Rows are rounded up to four bytes: a 16-bit row of 321 pixels is 642 bytes and gets a pitch of
// 644.
u32 GPU_SW::GetUploadPitch(Format format, u32 width)
{
  return (GPUTexture::GetPixelSize(format) == 4) ? (width * 4) : ((width * 2 + 3) & ~3u);
}

// Reuses the texture while size and format match. The result stays owned by upload_texture, and
// null means there is no device or the texture could not be created.
GPUTexture* GPU_SW::GetDisplayTexture(u32 width, u32 height, Format format)
{
  if (upload_texture && upload_texture->GetWidth() == width && upload_texture->GetHeight() == height &&
      upload_texture->GetFormat() == format)
  {
    return upload_texture.get();
  }

  // The display may still refer to the old texture, so it lets go before that texture is recycled.
  ClearDisplayTexture();
  // Without a device (a machine run headless) there is nowhere to show the picture.
  if (!g_gpu_device)
    return nullptr;

  g_gpu_device->RecycleTexture(std::move(upload_texture));
  upload_texture =
      g_gpu_device->FetchTexture(width, height, 1, 1, 1, GPUTexture::Type::DynamicTexture, format, nullptr, 0);
  if (!upload_texture)
  {
    ERROR_LOG("Failed to create {}x{} {} texture", width, height, static_cast<u32>(format));
    return nullptr;
  }

  return upload_texture.get();
}

// Converts straight into the mapped texture where mapping works, otherwise into upload_buffer
// followed by an upload. The pitch comes from whichever path was taken. False means there was no
// texture to fill.
bool GPU_SW::CopyOut(u32 src_x, u32 src_y, u32 skip_x, u32 width, u32 height, u32 line_skip, bool is_24bit)
{
  const Format format = is_24bit ? display_format_24 : display_format_16;
  GPUTexture* texture = GetDisplayTexture(width, height, format);
  if (!texture)
    return false;

  u8* dst;
  u32 dst_pitch;
  void* map;
  const bool mapped = texture->Map(&map, &dst_pitch, 0, 0, width, height, 0, 0);
  if (mapped)
  {
    dst = static_cast<u8*>(map);
  }
  else
  {
    dst = upload_buffer.get();
    dst_pitch = GetUploadPitch(format, width);
    DebugAssert(static_cast<u64>(dst_pitch) * height <= UPLOAD_BUFFER_SIZE);
  }

  switch (format)
  {
  case Format::RGBA8:
    CopyOutFormat<Format::RGBA8>(dst, dst_pitch, src_x, src_y, skip_x, width, height, line_skip, is_24bit);
    break;
  case Format::BGRA8:
    CopyOutFormat<Format::BGRA8>(dst, dst_pitch, src_x, src_y, skip_x, width, height, line_skip, is_24bit);
    break;
  case Format::RGB565:
    CopyOutFormat<Format::RGB565>(dst, dst_pitch, src_x, src_y, skip_x, width, height, line_skip, is_24bit);
    break;
  case Format::RGB5551:
  default:
    CopyOutFormat<Format::RGB5551>(dst, dst_pitch, src_x, src_y, skip_x, width, height, line_skip, is_24bit);
    break;
  }

  if (mapped)
    texture->Unmap();
  else
    texture->Update(0, 0, width, height, upload_buffer.get(), dst_pitch, 0, 0);

  return true;
}

// Static, so the choice outlives a single renderer. UpdateDisplay looks at it only when there is
// no device.
static bool s_cpu_display_enabled = false;

void GPU_SW::SetCPUDisplayEnabled(bool enabled)
{
  s_cpu_display_enabled = enabled;
}

bool GPU_SW::IsCPUDisplayEnabled()
{
  return s_cpu_display_enabled;
}

// While set, UpdateCPUDisplay may skip making a picture and just note in cpu_picture_unmade that
// it is owed.
static bool s_cpu_pictures_unread = false;

void GPU_SW::SetCPUPicturesUnread(bool unread)
{
  s_cpu_pictures_unread = unread;
}

const GPUSWDisplay::Image& GPU_SW::GetCPUPicture()
{
  if (cpu_picture_unmade)
  {
    // The flag is cleared for this one call, as UpdateCPUDisplay would otherwise put the picture
    // off again. The owed picture is made from VRAM as it stands now.
    const bool unread = std::exchange(s_cpu_pictures_unread, false);
    UpdateCPUDisplay();
    s_cpu_pictures_unread = unread;
  }
  return cpu_display.GetPicture();
}

// Returns false when gpustat bit 23 is set or the area is empty, and area is then left unfilled.
bool GPU_SW::GetDisplayArea(DisplayArea* area) const
{
  const CRTCState& cs = crtc_state;
  if ((gpustat & (1u << 23)) || cs.display_vram_width == 0 || cs.display_vram_height == 0)
    return false;

  area->is_24bit = (gpustat & (1u << 21)) != 0;
  area->interlaced = (gpustat & (1u << 22)) != 0 && !force_progressive_scan;
  const bool lines_480 = (gpustat & (1u << 19)) != 0;
  if (area->is_24bit)
  {
    // Pixels are packed from the display's start address, so the left edge is reached by skipping
    // whole 24-bit pixels from there.
    area->src_x = cs.display_address_start & VRAM_WIDTH_MASK;
    area->skip_x = cs.display_vram_left - area->src_x;
  }
  else
  {
    area->src_x = cs.display_vram_left;
    area->skip_x = 0;
  }
  area->src_y = cs.display_vram_top;
  if (area->interlaced && lines_480)
    area->src_y += cs.interlaced_field;

  area->width = cs.display_vram_width;
  area->height = area->interlaced ? (cs.display_vram_height / 2u) : cs.display_vram_height;
  area->line_skip = (area->interlaced && lines_480) ? 1u : 0u;
  return true;
}

void GPU_SW::UpdateCPUDisplay()
{
  // Deinterlacing keeps each field for the frames after it, so those pictures are made read or not.
  DisplayArea area;
  // In the VRAM view GetDisplayArea is not called and area stays unset, which is why the next line
  // tests debug_show_vram before area.interlaced.
  const bool displayed = g_settings.debug_show_vram || GetDisplayArea(&area);
  cpu_picture_unmade = s_cpu_pictures_unread && displayed && (g_settings.debug_show_vram || !area.interlaced);
  if (cpu_picture_unmade)
    return;

  if (g_settings.debug_show_vram)
  {
    cpu_display.CopyOut(0, 0, 0, VRAM_WIDTH, VRAM_HEIGHT, 0, false);
    return;
  }

  if (!displayed)
  {
    cpu_display.Clear();
    return;
  }

  cpu_display.CopyOut(area.src_x, area.src_y, area.skip_x, area.width, area.height, area.line_skip, area.is_24bit);
  // Smoothing comes before deinterlacing, as in UpdateDisplay, so the field handed to Deinterlace
  // is already smoothed.
  if (area.is_24bit && g_settings.gpu_24bit_chroma_smoothing)
    cpu_display.SmoothChroma();
  if (area.interlaced)
    cpu_display.Deinterlace(g_settings.display_deinterlacing_mode, crtc_state.interlaced_field,
                            presented_state.frame_number);
}

void GPU_SW::ClearCPUDisplay()
{
  // Without this, GetCPUPicture would make the owed picture and undo the clearing.
  cpu_picture_unmade = false;
  cpu_display.Clear();
  cpu_display.DropHistory();
}

void GPU_SW::UpdateDisplay()
{
  // The back end may still be drawing into g_vram on its own thread, and the picture must hold
  // that work.
  backend->Sync(true);
  // Taken before the pictures are made, because both deinterlacing calls use its frame number.
  presented_state = GetDisplayState();

  if (!g_gpu_device && s_cpu_display_enabled)
  {
    UpdateCPUDisplay();
    return;
  }

  if (g_settings.debug_show_vram)
  {
    if (CopyOut(0, 0, 0, VRAM_WIDTH, VRAM_HEIGHT, 0, false))
      SetDisplayTexture(upload_texture.get(), nullptr, 0, 0, VRAM_WIDTH, VRAM_HEIGHT);
    return;
  }

  DisplayArea area;
  if (!GetDisplayArea(&area))
  {
    ClearDisplayTexture();
    return;
  }

  // On failure GetDisplayTexture has already cleared the display, so there is nothing left to
  // undo.
  if (!CopyOut(area.src_x, area.src_y, area.skip_x, area.width, area.height, area.line_skip, area.is_24bit))
    return;
  SetDisplayTexture(upload_texture.get(), nullptr, 0, 0, static_cast<s32>(area.width), static_cast<s32>(area.height));
  if (area.interlaced)
  {
    // If smoothing fails, the field is not passed on to deinterlacing.
    if (area.is_24bit && g_settings.gpu_24bit_chroma_smoothing && !ApplyChromaSmoothing())
      return;
    Deinterlace(crtc_state.interlaced_field, 0, presented_state.frame_number);
  }
  else if (area.is_24bit && g_settings.gpu_24bit_chroma_smoothing)
  {
    ApplyChromaSmoothing();
  }
}

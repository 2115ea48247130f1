#include "core/gpu/gpu_hw.h"

#include "common/assert.h"
#include "common/error.h"
#include "common/log.h"
#include "common/timer.h"

#include "util/gpu_device/gpu_device.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/state_wrapper.h"

#include "core/gpu/gpu_hw_shadergen.h"
#include "core/system/settings.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <span>
#include <string>

LOG_CHANNEL(GPU_HW);

namespace
{

using BatchRenderMode = GPU_HW_Backend::BatchRenderMode;
using BatchTextureMode = GPU_HW_Backend::BatchTextureMode;

// Reports compilation progress to the loading screen, once compiling has taken a while and not too often.
class ShaderCompileProgressTracker
{
public:
  ShaderCompileProgressTracker(std::string title, u32 total)
      : m_title(std::move(title)), m_min_time(Common::Timer::ConvertSecondsToValue(1.0)),
        m_update_interval(Common::Timer::ConvertSecondsToValue(0.1)), m_start_time(Common::Timer::GetCurrentValue()),
        m_total(total)
  {
  }

  void Increment(u32 progress = 1)
  {
    m_progress += progress;

    const u64 tv = Common::Timer::GetCurrentValue();
    if ((tv - m_start_time) >= m_min_time && (tv - m_last_update_time) >= m_update_interval)
    {
      Host::DisplayLoadingScreen(m_title, 0, static_cast<int>(m_total), static_cast<int>(m_progress));
      m_last_update_time = tv;
    }
  }

private:
  std::string m_title;
  u64 m_min_time;
  u64 m_update_interval;
  u64 m_start_time;
  u64 m_last_update_time = 0;
  u32 m_progress = 0;
  u32 m_total;
};

// Filters with partial coverage, which must be blended with the background.
constexpr bool IsBlendedTextureFiltering(GPUTextureFilter filter)
{
  // The odd filters, and Cubic, whose coverage also falls between 0 and 1.
  return ((static_cast<u8>(filter) & 1u) != 0 || filter == GPUTextureFilter::Cubic);
}

// Upscaled sampling clamps to the primitive's texels too: a sub-pixel on the seam between a quad's triangles may
// interpolate to just outside them.
bool NeedsUVLimits(GPUTextureFilter filter, bool upscaled)
{
  return (filter != GPUTextureFilter::Nearest || g_settings.gpu_pgxp_enable || upscaled);
}

constexpr bool IsPaletteTextureMode(u32 mode)
{
  return (mode == 0 || mode == 1 || mode == 4 || mode == 5);
}

constexpr bool IsSpriteTextureMode(u32 mode)
{
  return (mode >= static_cast<u32>(BatchTextureMode::SpritePalette4Bit));
}

const char* YesNo(bool value)
{
  return value ? "YES" : "NO";
}

// Pipelines that differ only in fixed-function state share a fragment shader: outside shader blending the blend
// unit does the transparency and the depth test the mask check, and only a depth image is tested in the shader.
GPUBatchKey FragmentShaderKey(GPUBatchKey key, bool rov_depth)
{
  if (key.render_mode != BatchRenderMode::ShaderBlend)
  {
    key.transparency = GPUTransparencyMode::Disabled;
    key.check_mask = false;
  }
  key.depth_test = (key.depth_test && rov_depth);
  return key;
}

// The batch vertex layout; untextured pipelines take the first two, textured ones four, filtered ones all five.
constexpr GPUPipeline::VertexAttribute s_batch_vertex_attributes[] = {
    GPUPipeline::VertexAttribute::Make(0, GPUPipeline::VertexAttribute::Semantic::Position, 0,
                                       GPUPipeline::VertexAttribute::Type::Float, 4, 0),
    GPUPipeline::VertexAttribute::Make(1, GPUPipeline::VertexAttribute::Semantic::Color, 0,
                                       GPUPipeline::VertexAttribute::Type::UNorm8, 4, 16),
    GPUPipeline::VertexAttribute::Make(2, GPUPipeline::VertexAttribute::Semantic::TexCoord, 0,
                                       GPUPipeline::VertexAttribute::Type::UInt32, 1, 24),
    GPUPipeline::VertexAttribute::Make(3, GPUPipeline::VertexAttribute::Semantic::TexCoord, 1,
                                       GPUPipeline::VertexAttribute::Type::UInt32, 1, 20),
    GPUPipeline::VertexAttribute::Make(4, GPUPipeline::VertexAttribute::Semantic::TexCoord, 2,
                                       GPUPipeline::VertexAttribute::Type::UNorm8, 4, 28),
};

// The same without UV limits, followed by the four words of the console's interpolation.
constexpr GPUPipeline::VertexAttribute PlaneAttribute(u32 index, u32 word)
{
  return GPUPipeline::VertexAttribute::Make(index, GPUPipeline::VertexAttribute::Semantic::TexCoord, 3 + word,
                                            GPUPipeline::VertexAttribute::Type::UInt32, 4,
                                            static_cast<u32>(offsetof(GPU_HW_Backend::BatchVertex, plane)) + word * 16);
}
constexpr GPUPipeline::VertexAttribute s_exact_textured_attributes[] = {
    s_batch_vertex_attributes[0], s_batch_vertex_attributes[1], s_batch_vertex_attributes[2],
    s_batch_vertex_attributes[3], PlaneAttribute(4, 0),         PlaneAttribute(5, 1),
    PlaneAttribute(6, 2)};
constexpr GPUPipeline::VertexAttribute s_exact_untextured_attributes[] = {
    s_batch_vertex_attributes[0], s_batch_vertex_attributes[1], PlaneAttribute(2, 0), PlaneAttribute(3, 1),
    PlaneAttribute(4, 2)};

} // namespace

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Front end
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

std::unique_ptr<GPU> GPU::CreateHardwareRenderer()
{
  std::unique_ptr<GPU_HW> gpu = std::make_unique<GPU_HW>();
  if (!gpu->Initialize())
    return {};

  return gpu;
}

GPU_HW::GPU_HW() = default;

GPU_HW::~GPU_HW()
{
  if (backend)
  {
    backend->Shutdown();
    // Freed here while the GPU is whole: the back end's buffers clear its display texture.
    backend.reset();
  }
}

Threading::ThreadHandle* GPU_HW::GetSWThread()
{
  GPU_HW_Backend* hw = GetHWBackend();
  GPUBackend* sw = hw ? hw->GetSoftwareRenderer() : nullptr;
  return (sw && sw->IsUsingThread()) ? sw->GetThreadHandle() : nullptr;
}

bool GPU_HW::IsHardwareRenderer() const
{
  return true;
}

bool GPU_HW::Initialize()
{
  // The system falls back to the software renderer when there is nothing to render with.
  if (!g_gpu_device)
  {
    ERROR_LOG("No GPU device to create the hardware renderer on.");
    return false;
  }

  backend = std::make_unique<GPU_HW_Backend>(this);
  GPU_HW_Backend* hw = GetHWBackend();

  // There is no GPU thread under Metal.
  const RenderAPI api = g_gpu_device->GetRenderAPI();
  if (g_settings.gpu_use_hardware_thread &&
      (api == RenderAPI::Vulkan || api == RenderAPI::OpenGL || api == RenderAPI::OpenGLES))
  {
    hw->StartDeviceThread();
  }

  bool result = false;
  hw->RunOnBackendThreadAndWait([this, hw, &result]() { result = (GPU::Initialize() && hw->Initialize(false)); });
  return result;
}

void GPU_HW::Reset(bool clear_vram)
{
  GPU_HW_Backend* hw = GetHWBackend();
  hw->RunOnBackendThreadAndWait(
      [this, hw, clear_vram]()
      {
        GPU::Reset(clear_vram);
        hw->ResetState(clear_vram);
      });
}

bool GPU_HW::DoState(StateWrapper& sw, GPUTexture** host_texture, bool update_display)
{
  GPU_HW_Backend* hw = GetHWBackend();
  bool result = false;
  hw->RunOnBackendThreadAndWait(
      [this, hw, &sw, host_texture, update_display, &result]()
      {
        // A primitive still in the open batch belongs to the saved VRAM.
        if (sw.IsWriting())
          hw->FlushRender();

        if (GPUBackend* shadow = hw->GetSoftwareRenderer())
        {
          shadow->Sync(false);
        }
        else if (sw.IsWriting())
        {
          // The stream carries VRAM: bring the CPU copy up to date with what was drawn. A host texture keeps VRAM
          // and, when single-sampled, the palette cache.
          if (!host_texture)
            hw->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
          if (!host_texture || hw->IsUsingMultisampling())
            hw->DownloadCLUT(g_gpu_clut);
        }

        result = (GPU::DoState(sw, host_texture, update_display) && hw->DoState(sw, host_texture));
      });
  return result;
}

void GPU_HW::RestoreDeviceContext()
{
  GPU_HW_Backend* hw = GetHWBackend();
  hw->RunOnBackendThread([hw]() { hw->RestoreDeviceContext(); });
}

void GPU_HW::UpdateSettings(const Settings& old_settings)
{
  GPU_HW_Backend* hw = GetHWBackend();
  hw->RunOnBackendThreadAndWait(
      [this, hw, &old_settings]()
      {
        GPU::UpdateSettings(old_settings);
        hw->UpdateRenderSettings(old_settings);
      });
}

void GPU_HW::UpdateResolutionScale()
{
  GPU_HW_Backend* hw = GetHWBackend();
  hw->RunOnBackendThreadAndWait([hw]() { hw->UpdateResolutionScale(); });
}

std::tuple<u32, u32> GPU_HW::GetEffectiveDisplayResolution(bool scaled)
{
  const auto [width, height] = GPU::GetEffectiveDisplayResolution(scaled);
  const u32 scale = scaled ? GetHWBackend()->GetResolutionScale() : 1u;
  return std::tuple<u32, u32>(width * scale, height * scale);
}

std::tuple<u32, u32> GPU_HW::GetFullDisplayResolution(bool scaled)
{
  const auto [width, height] = GPU::GetFullDisplayResolution(scaled);
  const u32 scale = scaled ? GetHWBackend()->GetResolutionScale() : 1u;
  return std::tuple<u32, u32>(width * scale, height * scale);
}

void GPU_HW::FlushRender()
{
  backend->PushFlushRender();
}

void GPU_HW::ReadVRAM(u32 x, u32 y, u32 width, u32 height)
{
  GPU_HW_Backend* hw = GetHWBackend();
  hw->RunOnBackendThreadAndWait([hw, x, y, width, height]() { hw->ReadVRAM(x, y, width, height); });
}

void GPU_HW::UpdateDisplay()
{
  const DisplayState state = GetDisplayState();
  GPU_HW_Backend* hw = GetHWBackend();
  hw->RunOnBackendThread(
      [this, hw, state]()
      {
        presented_state = state;
        hw->UpdateDisplay(state);
      });
}

void GPU_HW::DrawRendererStats()
{
  backend->Sync(false);
  GetHWBackend()->DrawRendererStats();
}

void GPU_HW::OnBufferSwapped()
{
  GPU_HW_Backend* hw = GetHWBackend();
  hw->RunOnBackendThread([hw]() { hw->ClearDepthWasCopied(); });
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Back end lifecycle
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

GPU_HW_Backend::GPU_HW_Backend(GPU_HW* gpu) : m_gpu(gpu) {}

GPU_HW_Backend::~GPU_HW_Backend()
{
  if (m_sw_renderer)
  {
    m_sw_renderer->Shutdown();
    m_sw_renderer.reset();
  }

  DestroyPipelines();
  if (g_gpu_device)
    DestroyBuffers();
}

void* GPU_HW_Backend::operator new(size_t size)
{
  return ::operator new (size, std::align_val_t{alignof(GPU_HW_Backend)});
}

void GPU_HW_Backend::operator delete(void* ptr)
{
  ::operator delete (ptr, std::align_val_t{alignof(GPU_HW_Backend)});
}

bool GPU_HW_Backend::Initialize(bool force_thread)
{
  const GPUDevice::DeviceFeatures& features = g_gpu_device->GetFeatures();

  m_resolution_scale = CalculateResolutionScale();
  m_multisamples = static_cast<u8>(
      std::max<u32>(std::min<u32>(g_settings.gpu_multisamples, g_gpu_device->GetMaxMultisamples()), 1u));
  m_texture_filtering = g_settings.gpu_texture_filter;
  m_sprite_texture_filtering = g_settings.gpu_sprite_texture_filter;
  m_wireframe_mode = g_settings.gpu_wireframe_mode;
  m_line_detect_mode = (m_resolution_scale >= 2) ? static_cast<u8>(g_settings.gpu_line_detect_mode) : 0;
  m_downsample_mode = GetDownsampleMode(m_resolution_scale);

  m_supports_dual_source_blend = features.dual_source_blend;
  m_supports_framebuffer_fetch = features.framebuffer_fetch;
  m_true_color = g_settings.gpu_true_color;
  m_pgxp_depth_buffer = (g_settings.gpu_pgxp_enable && g_settings.gpu_pgxp_depth_buffer);
  m_clamp_uvs =
      (m_texture_filtering != GPUTextureFilter::Nearest || m_sprite_texture_filtering != GPUTextureFilter::Nearest ||
       g_settings.gpu_pgxp_enable || m_resolution_scale > 1);
  m_compute_uv_range = m_clamp_uvs;
  m_allow_sprite_mode = (m_texture_filtering != m_sprite_texture_filtering ||
                         (g_settings.gpu_force_round_texcoords && m_resolution_scale >= 2));

  CheckSettings();
  UpdateSoftwareRenderer(false);
  PrintSettingsToLog();

  Error error;
  if (!CompilePipelines(&error))
  {
    ERROR_LOG("Failed to compile pipelines: {}", error.GetDescription());
    return false;
  }

  if (!CreateBuffers())
  {
    ERROR_LOG("Failed to create framebuffer");
    return false;
  }

  UpdateDownsamplingLevels();
  RestoreDeviceContext();
  return true;
}

void GPU_HW_Backend::StartDeviceThread()
{
  g_gpu_device->ReleaseThread();
  StartGPUThread();
  RunOnBackendThreadAndWait(
      []()
      {
        if (!g_gpu_device->AcquireThread())
          Panic("Failed to move the GPU device to the GPU thread.");
      });

  // Device work of other code joins the ring, so that it stays ordered with the renderer's commands.
  GPUDevice::SetDeviceThreadRunner(
      [this](std::function<void()> work, bool wait)
      {
        if (wait)
          RunOnBackendThreadAndWait(std::move(work));
        else
          RunOnBackendThread(std::move(work));
      });
}

void GPU_HW_Backend::Shutdown()
{
  if (!IsUsingThread())
    return;

  GPUDevice::SetDeviceThreadRunner({});
  RunOnBackendThreadAndWait([]() { g_gpu_device->ReleaseThread(); });
  StopGPUThread();
  if (!g_gpu_device->AcquireThread())
    Panic("Failed to move the GPU device back to the CPU thread.");
}

bool GPU_HW_Backend::UsesPreciseVertices() const
{
  return true;
}

bool GPU_HW_Backend::OwnsDevice() const
{
  return IsUsingThread();
}

GPUTexture::Format GPU_HW_Backend::GetDepthBufferFormat() const
{
  if (!m_pgxp_depth_buffer)
    return GPUTexture::Format::D16;
  return m_use_rov_for_shader_blend ? GPUTexture::Format::R32F : GPUTexture::Format::D32F;
}

bool GPU_HW_Backend::CreateBuffers()
{
  DestroyBuffers();

  const u32 width = VRAM_WIDTH * m_resolution_scale;
  const u32 height = VRAM_HEIGHT * m_resolution_scale;
  const u32 samples = m_multisamples;
  const bool rov = m_use_rov_for_shader_blend;

  m_vram_texture = g_gpu_device->FetchTexture(width, height, 1, 1, samples,
                                              rov ? GPUTexture::Type::RWTexture : GPUTexture::Type::RenderTarget,
                                              GPUTexture::Format::RGBA8);
  if (!m_vram_texture)
    return false;

  if (m_pgxp_depth_buffer || m_write_mask_as_depth)
  {
    m_vram_depth_texture =
        rov ? g_gpu_device->FetchTexture(width, height, 1, 1, samples, GPUTexture::Type::RWTexture,
                                         GPUTexture::Format::R32F)
            : g_gpu_device->FetchTexture(width, height, 1, 1, samples, GPUTexture::Type::DepthStencil,
                                         m_pgxp_depth_buffer ? GPUTexture::Format::D32F : GPUTexture::Format::D16);
    if (!m_vram_depth_texture)
      return false;
  }

  if (m_pgxp_depth_buffer)
  {
    m_vram_depth_copy_texture = g_gpu_device->FetchTexture(width, height, 1, 1, samples, GPUTexture::Type::RenderTarget,
                                                           GPUTexture::Format::R32F);
    if (!m_vram_depth_copy_texture)
      return false;
  }

  m_vram_read_texture =
      g_gpu_device->FetchTexture(width, height, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8);
  if (!m_vram_read_texture)
    return false;

  m_vram_readback_texture = g_gpu_device->FetchTexture(READBACK_TEXTURE_SIZE, READBACK_TEXTURE_SIZE, 1, 1, 1,
                                                       GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  if (!m_vram_readback_texture)
    return false;

  m_clut_texture = g_gpu_device->FetchTexture(GPU_CLUT_SIZE * m_resolution_scale, 1, 1, 1, 1, GPUTexture::Type::Texture,
                                              GPUTexture::Format::RGBA8);
  m_clut_download_texture =
      g_gpu_device->CreateDownloadTexture(GPU_CLUT_SIZE * m_resolution_scale, 1, GPUTexture::Format::RGBA8);
  if (!m_clut_texture || !m_clut_download_texture)
    return false;
  UploadCLUT(g_gpu_clut);

  if (g_gpu_device->GetFeatures().memory_import)
  {
    // Readbacks then land in the CPU copy of VRAM directly: two pixels per texel, one VRAM row per texel row.
    DEV_LOG("Trying to import guest VRAM buffer for downloads...");
    m_vram_readback_download_texture =
        g_gpu_device->CreateDownloadTexture(READBACK_TEXTURE_SIZE, READBACK_TEXTURE_SIZE, GPUTexture::Format::RGBA8,
                                            g_vram, VRAM_SIZE, VRAM_WIDTH * sizeof(u16));
    if (!m_vram_readback_download_texture)
      ERROR_LOG("Failed to create imported readback buffer");
  }
  if (!m_vram_readback_download_texture)
  {
    m_vram_readback_download_texture =
        g_gpu_device->CreateDownloadTexture(READBACK_TEXTURE_SIZE, READBACK_TEXTURE_SIZE, GPUTexture::Format::RGBA8);
    if (!m_vram_readback_download_texture)
    {
      ERROR_LOG("Failed to create readback download texture");
      return false;
    }
  }

  if (g_gpu_device->GetFeatures().supports_texture_buffers)
  {
    m_vram_upload_buffer = g_gpu_device->CreateTextureBuffer(GPUTextureBuffer::Format::UInt16, UPLOAD_BUFFER_ELEMENTS);
    if (!m_vram_upload_buffer)
      return false;
  }

  INFO_LOG("Created HW framebuffer of {}x{}", width, height);
  SetVRAMRenderTargets();
  m_vram_dirty_draw_rect = VRAM_SIZE_RECT;
  m_texpage_changed = true;
  return true;
}

void GPU_HW_Backend::DestroyBuffers()
{
  m_gpu->ClearDisplayTexture();
  DropUnflushedBatch();

  m_vram_upload_buffer.reset();
  m_vram_readback_download_texture.reset();
  m_clut_download_texture.reset();
  g_gpu_device->RecycleTexture(std::move(m_clut_texture));
  g_gpu_device->RecycleTexture(std::move(m_downsample_texture));
  g_gpu_device->RecycleTexture(std::move(m_vram_extract_depth_texture));
  g_gpu_device->RecycleTexture(std::move(m_vram_extract_texture));
  g_gpu_device->RecycleTexture(std::move(m_vram_read_texture));
  g_gpu_device->RecycleTexture(std::move(m_vram_depth_copy_texture));
  g_gpu_device->RecycleTexture(std::move(m_vram_depth_texture));
  g_gpu_device->RecycleTexture(std::move(m_vram_texture));
  g_gpu_device->RecycleTexture(std::move(m_vram_readback_texture));
  g_gpu_device->RecycleTexture(std::move(m_vram_replacement_texture));
}

void GPU_HW_Backend::DropUnflushedBatch()
{
  if (m_batch_vertex_ptr)
  {
    g_gpu_device->UnmapVertexBuffer(sizeof(BatchVertex), 0);
    m_batch_vertex_ptr = nullptr;
    m_batch_vertex_count = 0;
    m_batch_vertex_space = 0;
  }
  if (m_batch_index_ptr)
  {
    g_gpu_device->UnmapIndexBuffer(0);
    m_batch_index_ptr = nullptr;
    m_batch_index_count = 0;
    m_batch_index_space = 0;
  }
}

void GPU_HW_Backend::RestoreDeviceContext()
{
  g_gpu_device->SetTextureSampler(0, m_vram_read_texture.get(), g_gpu_device->GetNearestSampler());
  g_gpu_device->SetTextureSampler(1, m_clut_texture.get(), g_gpu_device->GetNearestSampler());
  SetVRAMRenderTargets();
  g_gpu_device->SetViewport(
      GSVector4i(0, 0, static_cast<s32>(m_vram_texture->GetWidth()), static_cast<s32>(m_vram_texture->GetHeight())));
  g_gpu_device->SetScissor(m_clamped_drawing_area * GSVector4i(static_cast<s32>(m_resolution_scale)));
  m_batch_ubo_dirty = true;
}

void GPU_HW_Backend::ResetState(bool clear_vram)
{
  DropUnflushedBatch();

  GPUBackend::Reset();
  if (m_sw_renderer)
    m_sw_renderer->Reset();

  m_batch = {};
  m_batch_ubo_data = {};
  m_batch_ubo_dirty = true;
  m_current_depth = 1;
  m_texpage_changed = true;
  m_texture_window_changed = true;
  m_drawing_area_changed = true;
  SetClampedDrawingArea();

  if (clear_vram)
    ClearFramebuffer();
}

void GPU_HW_Backend::ClearFramebuffer()
{
  g_gpu_device->ClearRenderTarget(m_vram_texture.get(), 0);
  if (m_vram_depth_texture)
  {
    if (m_use_rov_for_shader_blend)
      g_gpu_device->ClearRenderTarget(m_vram_depth_texture.get(), 0xFFu);
    else
      g_gpu_device->ClearDepth(m_vram_depth_texture.get(), m_pgxp_depth_buffer ? 1.0f : 0.0f);
  }

  m_vram_dirty_draw_rect = INVALID_RECT;
  m_vram_dirty_write_rect = INVALID_RECT;
  m_last_depth_z = 1.0f;
}

bool GPU_HW_Backend::DoState(StateWrapper& sw, GPUTexture** host_texture)
{
  if (host_texture)
  {
    // VRAM, and the palette cache in the row below it.
    GPUTexture* tex = *host_texture;
    const u32 width = m_vram_texture->GetWidth();
    const u32 height = m_vram_texture->GetHeight();
    const u32 samples = m_vram_texture->GetSamples();
    const bool with_clut = (samples == 1);
    const u32 host_height = height + (with_clut ? 1u : 0u);
    const bool matches =
        (tex && tex->GetWidth() == width && tex->GetHeight() == host_height && tex->GetSamples() == samples);
    if (sw.IsReading())
    {
      if (!matches)
        return false;

      g_gpu_device->CopyTextureRegion(m_vram_texture.get(), 0, 0, 0, 0, tex, 0, 0, 0, 0, width, height);
      if (with_clut)
      {
        g_gpu_device->CopyTextureRegion(m_clut_texture.get(), 0, 0, 0, 0, tex, 0, height, 0, 0,
                                        m_clut_texture->GetWidth(), 1);
        m_clut_texture->MakeReadyForSampling();
      }
      else
      {
        UploadCLUT(g_gpu_clut);
      }
    }
    else
    {
      if (!matches)
      {
        if (tex)
          g_gpu_device->RecycleTexture(std::unique_ptr<GPUTexture>(tex));
        *host_texture = g_gpu_device
                            ->FetchTexture(width, host_height, 1, 1, samples,
                                           (samples > 1) ? GPUTexture::Type::RenderTarget : GPUTexture::Type::Texture,
                                           GPUTexture::Format::RGBA8)
                            .release();
        if (!*host_texture)
          return false;
      }

      g_gpu_device->CopyTextureRegion(*host_texture, 0, 0, 0, 0, m_vram_texture.get(), 0, 0, 0, 0, width, height);
      if (with_clut)
      {
        g_gpu_device->CopyTextureRegion(*host_texture, 0, height, 0, 0, m_clut_texture.get(), 0, 0, 0, 0,
                                        m_clut_texture->GetWidth(), 1);
      }
    }
  }
  else if (sw.IsReading())
  {
    // The GPU base has just restored the CPU copy.
    UpdateVRAMOnGPU(0, 0, VRAM_WIDTH, VRAM_HEIGHT, g_vram, VRAM_WIDTH * sizeof(u16), false, false, VRAM_SIZE_RECT);
    UploadCLUT(g_gpu_clut);
  }

  if (sw.IsReading())
  {
    m_batch = {};
    m_batch_ubo_data.u_set_mask_while_drawing = 0;
    m_batch_ubo_dirty = true;
    m_vram_dirty_write_rect = INVALID_RECT;
    // Everything may differ from the read texture now.
    m_vram_dirty_draw_rect = VRAM_SIZE_RECT;
    ResetBatchVertexDepth();
    m_texpage_changed = true;
    m_texture_window_changed = true;
    m_drawing_area_changed = true;
  }

  return true;
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Pipeline compilation
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

bool GPU_HW_Backend::CompilePipelines(Error* error)
{
  const GPUDevice::DeviceFeatures& features = g_gpu_device->GetFeatures();
  const bool upscaled = (m_resolution_scale > 1);
  const bool per_sample_shading = (g_settings.gpu_per_sample_shading && features.per_sample_shading);
  const bool force_round_texcoords =
      (upscaled && m_texture_filtering == GPUTextureFilter::Nearest && g_settings.gpu_force_round_texcoords);

  // How blending is done, and where the mask bit is tested, on this device.
  // 15-bit half-and-half blending is exact only in the shader: the blend unit's rounding of the halved background
  // differs between drivers.
  m_allow_shader_blend =
      (features.framebuffer_fetch ||
       ((features.feedback_loops || features.raster_order_views) &&
        (m_pgxp_depth_buffer || g_settings.gpu_accurate_blending || !m_true_color ||
         (!m_supports_dual_source_blend &&
          (IsBlendedTextureFiltering(m_texture_filtering) || IsBlendedTextureFiltering(m_sprite_texture_filtering))))));
  m_prefer_shader_blend = (m_allow_shader_blend && g_settings.gpu_accurate_blending && !g_settings.gpu_true_color);
  m_use_rov_for_shader_blend = (m_allow_shader_blend && !features.framebuffer_fetch && features.raster_order_views &&
                                (m_prefer_shader_blend || !features.feedback_loops));
  m_write_mask_as_depth = (!m_pgxp_depth_buffer && !features.framebuffer_fetch && !m_prefer_shader_blend);
  DebugAssert(!m_use_rov_for_shader_blend || !IsUsingMultisampling());

  const bool needs_depth_buffer = (m_pgxp_depth_buffer || m_write_mask_as_depth);
  const GPUTexture::Format depth_buffer_format = GetDepthBufferFormat();
  const bool rov_depth = (m_pgxp_depth_buffer && m_use_rov_for_shader_blend);
  const bool needs_real_depth_buffer = (needs_depth_buffer && !rov_depth);
  const bool needs_feedback_loop = (m_allow_shader_blend && features.feedback_loops && !m_use_rov_for_shader_blend);
  const GPUTexture::Format batch_depth_format =
      needs_real_depth_buffer ? depth_buffer_format : GPUTexture::Format::Unknown;
  const GPUPipeline::RenderPassFlag feedback_flags =
      needs_feedback_loop ? GPUPipeline::ColorFeedbackLoop : GPUPipeline::NoRenderPassFlags;

  INFO_LOG("Shader blending allowed: {}", YesNo(m_allow_shader_blend));
  INFO_LOG("Shader blending preferred: {}", YesNo(m_prefer_shader_blend));
  INFO_LOG("Use ROV for shader blending: {}", YesNo(m_use_rov_for_shader_blend));
  INFO_LOG("Write mask as depth: {}", YesNo(m_write_mask_as_depth));
  INFO_LOG("Depth buffer is {}needed in {}.", needs_depth_buffer ? "" : "NOT ",
           GPUTexture::GetFormatName(depth_buffer_format));
  INFO_LOG("Using ROV depth: {}", YesNo(rov_depth));
  INFO_LOG("Using real depth buffer: {}", YesNo(needs_real_depth_buffer));
  INFO_LOG("Using feedback loops: {}", YesNo(needs_feedback_loop));

  // At native resolution without PGXP or a filter, triangles carry the console's interpolation.
  m_exact_interpolation =
      (!upscaled && !g_settings.gpu_pgxp_enable && m_texture_filtering == GPUTextureFilter::Nearest &&
       m_sprite_texture_filtering == GPUTextureFilter::Nearest);

  const GPU_HW_ShaderGen::Config shader_config = {
      .render_api = g_gpu_device->GetRenderAPI(),
      .resolution_scale = m_resolution_scale,
      .multisamples = m_multisamples,
      .per_sample_shading = per_sample_shading,
      .true_color = m_true_color,
      .scaled_dithering = (upscaled && g_settings.gpu_scaled_dithering),
      .debanding = (g_settings.gpu_true_color && g_settings.gpu_debanding),
      .write_mask_as_depth = m_write_mask_as_depth,
      .disable_color_perspective = (g_settings.gpu_pgxp_enable && g_settings.gpu_pgxp_texture_correction &&
                                    !g_settings.gpu_pgxp_color_correction),
      .supports_dual_source_blend = m_supports_dual_source_blend,
      .supports_framebuffer_fetch = m_supports_framebuffer_fetch,
      .texture_filter = m_texture_filtering,
      .sprite_texture_filter = m_sprite_texture_filtering,
      .uv_limits = NeedsUVLimits(m_texture_filtering, upscaled),
      .sprite_uv_limits = NeedsUVLimits(m_sprite_texture_filtering, upscaled),
      .force_round_texcoords = force_round_texcoords,
      .pgxp_depth = m_pgxp_depth_buffer,
      .use_rov = m_use_rov_for_shader_blend,
      .use_rov_depth = rov_depth,
      .exact_interpolation = m_exact_interpolation,
  };
  GPU_HW_ShaderGen shadergen(shader_config);
  const GPUShaderLanguage language = shadergen.GetLanguage();

  // Copies and writes that check the mask bit: through the mask depth buffer, or by reading the target back.
  const bool check_mask_by_fetch = (!m_write_mask_as_depth && m_allow_shader_blend && !m_use_rov_for_shader_blend);
  const bool mask_checking_transfers = (m_write_mask_as_depth || check_mask_by_fetch);

  const u32 active_texture_modes =
      m_allow_sprite_mode ? GPUBatchKey::NUM_TEXTURE_MODES : static_cast<u32>(BatchTextureMode::SpritePalette4Bit);
  const u32 items_per_mode = GPUBatchKey::NUM_RENDER_MODES * GPUBatchKey::NUM_TRANSPARENCY_MODES * 8;
  const u32 total_items = 5 +                                                                     // vertex shaders
                          active_texture_modes * items_per_mode * (rov_depth ? 2 : 1) +           // fragment shaders
                          active_texture_modes * items_per_mode * (m_pgxp_depth_buffer ? 2 : 1) + // batch pipelines
                          ((m_wireframe_mode != GPUWireframeMode::Disabled) ? 1 : 0) +            // wireframe
                          1 +                                                           // full-screen vertex shader
                          4 +                                                           // fills
                          (mask_checking_transfers ? 2 : 1) +                           // copies
                          (mask_checking_transfers ? 2 : 1) +                           // writes
                          1 +                                                           // write replacement
                          (m_write_mask_as_depth ? 1 : 0) +                             // update depth
                          1 +                                                           // readback
                          2 +                                                           // extracts
                          (m_pgxp_depth_buffer ? 1 : 0) +                               // extract depth
                          ((m_downsample_mode != GPUDownsampleMode::Disabled) ? 1 : 0); // downsampling
  ShaderCompileProgressTracker progress("Compiling Pipelines", total_items);

  const auto filter_for_mode = [this](u32 mode)
  { return IsSpriteTextureMode(mode) ? m_sprite_texture_filtering : m_texture_filtering; };
  const bool exact = m_exact_interpolation;

  // Batch shaders live only until their pipelines exist; every return releases them.
  std::array<std::array<std::array<std::unique_ptr<GPUShader>, 2>, 2>, 2> batch_vertex_shaders;
  std::unique_ptr<std::array<std::unique_ptr<GPUShader>, GPUBatchKey::COUNT>> batch_fragment_shaders =
      std::make_unique<std::array<std::unique_ptr<GPUShader>, GPUBatchKey::COUNT>>();

  for (u32 textured = 0; textured < 2; textured++)
  {
    for (u32 palette = 0; palette < (textured ? 2u : 1u); palette++)
    {
      for (u32 sprite = 0; sprite < (textured ? 2u : 1u); sprite++)
      {
        const GPUBatchKey key = {
            .texture_mode = !textured ? BatchTextureMode::Disabled
                            : palette ? (sprite ? BatchTextureMode::SpritePalette4Bit : BatchTextureMode::Palette4Bit)
                                      : (sprite ? BatchTextureMode::SpriteDirect16Bit : BatchTextureMode::Direct16Bit)};
        batch_vertex_shaders[textured][palette][sprite] = g_gpu_device->CreateShader(
            GPUShaderStage::Vertex, language, shadergen.GenerateBatchVertexShader(key), error);
        if (!batch_vertex_shaders[textured][palette][sprite])
          return false;
        progress.Increment();
      }
    }
  }

  for (u32 depth_test = 0; depth_test < 2; depth_test++)
  {
    if (depth_test && !rov_depth)
      continue;

    for (u32 render_mode = 0; render_mode < GPUBatchKey::NUM_RENDER_MODES; render_mode++)
    {
      const bool shader_blend = (render_mode == static_cast<u32>(BatchRenderMode::ShaderBlend));
      const bool two_pass = (render_mode == static_cast<u32>(BatchRenderMode::OpaquePass) ||
                             render_mode == static_cast<u32>(BatchRenderMode::TransparentPass));
      if (rov_depth && !shader_blend)
      {
        progress.Increment(GPUBatchKey::NUM_TRANSPARENCY_MODES * active_texture_modes * 8);
        continue;
      }

      for (u32 transparency = 0; transparency < GPUBatchKey::NUM_TRANSPARENCY_MODES; transparency++)
      {
        const bool opaque_transparency = (transparency == static_cast<u32>(GPUTransparencyMode::Disabled));
        if ((shader_blend && !m_allow_shader_blend) || (!shader_blend && !opaque_transparency) ||
            (two_pass && (m_supports_framebuffer_fetch || m_prefer_shader_blend)))
        {
          progress.Increment(active_texture_modes * 8);
          continue;
        }

        for (u32 texture_mode = 0; texture_mode < active_texture_modes; texture_mode++)
        {
          for (u32 check_mask = 0; check_mask < 2; check_mask++)
          {
            if (check_mask && !shader_blend)
            {
              progress.Increment(4);
              continue;
            }

            for (u32 dithering = 0; dithering < 2; dithering++)
            {
              for (u32 interlacing = 0; interlacing < 2; interlacing++)
              {
                const GPUBatchKey key = {.depth_test = (depth_test != 0),
                                         .transparency = static_cast<GPUTransparencyMode>(transparency),
                                         .render_mode = static_cast<BatchRenderMode>(render_mode),
                                         .texture_mode = static_cast<BatchTextureMode>(texture_mode),
                                         .dithering = (dithering != 0),
                                         .interlacing = (interlacing != 0),
                                         .check_mask = (check_mask != 0)};
                const std::string source = shadergen.GenerateBatchFragmentShader(key);
                std::unique_ptr<GPUShader>& shader = (*batch_fragment_shaders)[key.Index()];
                shader = g_gpu_device->CreateShader(GPUShaderStage::Fragment, language, source, error);
                if (!shader)
                  return false;
                progress.Increment();
              }
            }
          }
        }
      }
    }
  }

  GPUPipeline::GraphicsConfig plconfig = {};
  plconfig.layout = GPUPipeline::Layout::SingleTextureAndUBO;
  plconfig.primitive = GPUPipeline::Topology::Triangles;
  plconfig.input_layout.vertex_stride = sizeof(BatchVertex);
  plconfig.rasterization = GPUPipeline::RasterizationState::GetNoCullState();
  plconfig.depth = GPUPipeline::DepthState::GetNoTestsState();
  plconfig.blend = GPUPipeline::BlendState::GetNoBlendingState();
  plconfig.samples = m_multisamples;
  plconfig.per_sample_shading = per_sample_shading;
  plconfig.geometry_shader = nullptr;

  for (u32 depth_test = 0; depth_test < 2; depth_test++)
  {
    if (depth_test && !m_pgxp_depth_buffer)
      continue;

    for (u32 transparency = 0; transparency < GPUBatchKey::NUM_TRANSPARENCY_MODES; transparency++)
    {
      const GPUTransparencyMode tmode = static_cast<GPUTransparencyMode>(transparency);
      for (u32 render_mode = 0; render_mode < GPUBatchKey::NUM_RENDER_MODES; render_mode++)
      {
        const BatchRenderMode rmode = static_cast<BatchRenderMode>(render_mode);
        const bool shader_blend = (rmode == BatchRenderMode::ShaderBlend);
        const bool two_pass = (rmode == BatchRenderMode::OpaquePass || rmode == BatchRenderMode::TransparentPass);
        if ((shader_blend && !m_allow_shader_blend) ||
            (two_pass && (m_supports_framebuffer_fetch || m_prefer_shader_blend)) || (rov_depth && !shader_blend))
        {
          progress.Increment(active_texture_modes * 8);
          continue;
        }

        for (u32 texture_mode = 0; texture_mode < active_texture_modes; texture_mode++)
        {
          const bool textured = (texture_mode != static_cast<u32>(BatchTextureMode::Disabled));
          const bool palette = IsPaletteTextureMode(texture_mode);
          const bool sprite = IsSpriteTextureMode(texture_mode);
          const GPUTextureFilter filter = filter_for_mode(texture_mode);
          const bool uv_limits = NeedsUVLimits(filter, upscaled);
          const u32 num_attributes = textured ? (uv_limits ? 5u : 4u) : 2u;

          for (u32 dithering = 0; dithering < 2; dithering++)
          {
            for (u32 interlacing = 0; interlacing < 2; interlacing++)
            {
              for (u32 check_mask = 0; check_mask < 2; check_mask++)
              {
                plconfig.input_layout.vertex_attributes =
                    exact ? (textured ? std::span<const GPUPipeline::VertexAttribute>(s_exact_textured_attributes)
                                      : std::span<const GPUPipeline::VertexAttribute>(s_exact_untextured_attributes))
                          : std::span<const GPUPipeline::VertexAttribute>(s_batch_vertex_attributes, num_attributes);
                plconfig.vertex_shader = batch_vertex_shaders[textured][palette][sprite].get();
                const GPUBatchKey key = {.depth_test = (depth_test != 0),
                                         .transparency = tmode,
                                         .render_mode = rmode,
                                         .texture_mode = static_cast<BatchTextureMode>(texture_mode),
                                         .dithering = (dithering != 0),
                                         .interlacing = (interlacing != 0),
                                         .check_mask = (check_mask != 0)};
                plconfig.fragment_shader = (*batch_fragment_shaders)[FragmentShaderKey(key, rov_depth).Index()].get();
                DebugAssert(plconfig.vertex_shader && plconfig.fragment_shader);
                // Palette modes read the palette cache as a second texture.
                plconfig.layout =
                    palette ? GPUPipeline::Layout::MultiTextureAndUBO : GPUPipeline::Layout::SingleTextureAndUBO;

                const bool rov_pipeline = (shader_blend && m_use_rov_for_shader_blend);
                plconfig.SetTargetFormats(rov_pipeline ? GPUTexture::Format::Unknown : GPUTexture::Format::RGBA8,
                                          batch_depth_format);
                plconfig.color_formats[1] = rov_depth ? GPUTexture::Format::R32F : GPUTexture::Format::Unknown;
                plconfig.render_pass_flags = rov_pipeline ? GPUPipeline::BindRenderTargetsAsImages : feedback_flags;

                plconfig.depth = GPUPipeline::DepthState::GetNoTestsState();
                if (needs_real_depth_buffer)
                {
                  plconfig.depth.SetDepthTest(
                      m_pgxp_depth_buffer
                          ? (depth_test ? GPUPipeline::DepthFunc::LessEqual : GPUPipeline::DepthFunc::Always)
                          : (check_mask ? GPUPipeline::DepthFunc::GreaterEqual : GPUPipeline::DepthFunc::Always));
                  plconfig.depth.SetDepthWrite(!m_pgxp_depth_buffer ||
                                               (depth_test && tmode == GPUTransparencyMode::Disabled));
                }

                plconfig.blend = GPUPipeline::BlendState::GetNoBlendingState();
                if (rov_pipeline)
                {
                  plconfig.blend.SetWriteMask(0);
                }
                else if (!shader_blend &&
                         ((tmode != GPUTransparencyMode::Disabled && (rmode == BatchRenderMode::TransparentSinglePass ||
                                                                      rmode == BatchRenderMode::TransparentPass)) ||
                          (textured && IsBlendedTextureFiltering(filter))))
                {
                  plconfig.blend.SetEnable(true);
                  plconfig.blend.SetSrcAlphaBlend(GPUPipeline::BlendFunc::One);
                  plconfig.blend.SetDstAlphaBlend(GPUPipeline::BlendFunc::Zero);
                  plconfig.blend.SetAlphaBlendOp(GPUPipeline::BlendOp::Add);
                  plconfig.blend.SetBlendOp((tmode == GPUTransparencyMode::BackgroundMinusForeground &&
                                             rmode != BatchRenderMode::NoTransparency &&
                                             rmode != BatchRenderMode::OpaquePass)
                                                ? GPUPipeline::BlendOp::ReverseSubtract
                                                : GPUPipeline::BlendOp::Add);
                  plconfig.blend.SetSrcBlend(GPUPipeline::BlendFunc::One);
                  if (m_supports_dual_source_blend)
                  {
                    plconfig.blend.SetDstBlend(GPUPipeline::BlendFunc::SrcAlpha1);
                  }
                  else if (tmode == GPUTransparencyMode::HalfBackgroundPlusHalfForeground)
                  {
                    // Half the background through the blend constant, 0 for alpha: 127/255 halves a 15-bit
                    // channel rounding down, as the console does.
                    plconfig.blend.SetDstBlend(GPUPipeline::BlendFunc::ConstantColor);
                    plconfig.blend.SetDstAlphaBlend(GPUPipeline::BlendFunc::ConstantColor);
                    plconfig.blend.SetConstant(m_true_color ? 0x00808080u : 0x007F7F7Fu);
                  }
                  else
                  {
                    plconfig.blend.SetDstBlend(GPUPipeline::BlendFunc::One);
                  }
                }

                std::unique_ptr<GPUPipeline>& pipeline = m_batch_pipelines[key.Index()];
                pipeline = g_gpu_device->CreatePipeline(plconfig, error);
                if (!pipeline)
                  return false;
                progress.Increment();
              }
            }
          }
        }
      }
    }
  }

  plconfig.layout = GPUPipeline::Layout::SingleTextureAndUBO;
  if (m_wireframe_mode != GPUWireframeMode::Disabled)
  {
    std::unique_ptr<GPUShader> gs = g_gpu_device->CreateShader(GPUShaderStage::Geometry, language,
                                                               shadergen.GenerateWireframeGeometryShader(), error);
    std::unique_ptr<GPUShader> fs = g_gpu_device->CreateShader(GPUShaderStage::Fragment, language,
                                                               shadergen.GenerateWireframeFragmentShader(), error);
    if (!gs || !fs)
      return false;

    plconfig.SetTargetFormats(GPUTexture::Format::RGBA8, batch_depth_format);
    plconfig.render_pass_flags = feedback_flags;
    plconfig.input_layout.vertex_attributes =
        std::span<const GPUPipeline::VertexAttribute>(s_batch_vertex_attributes, 2);
    plconfig.vertex_shader = batch_vertex_shaders[0][0][0].get();
    plconfig.geometry_shader = gs.get();
    plconfig.fragment_shader = fs.get();
    plconfig.blend = (m_wireframe_mode == GPUWireframeMode::OverlayWireframe)
                         ? GPUPipeline::BlendState::GetAlphaBlendingState()
                         : GPUPipeline::BlendState::GetNoBlendingState();
    plconfig.blend.SetWriteMask(0x7);
    plconfig.depth = GPUPipeline::DepthState::GetNoTestsState();
    m_wireframe_pipeline = g_gpu_device->CreatePipeline(plconfig, error);
    if (!m_wireframe_pipeline)
      return false;

    plconfig.geometry_shader = nullptr;
    progress.Increment();
  }

  batch_fragment_shaders.reset();
  batch_vertex_shaders = {};

  // VRAM utility passes: one full-screen triangle each, limited by viewport and scissor.
  plconfig.input_layout.vertex_attributes = {};
  plconfig.input_layout.vertex_stride = 0;
  plconfig.layout = GPUPipeline::Layout::SingleTextureAndPushConstants;
  plconfig.per_sample_shading = false;
  plconfig.blend = GPUPipeline::BlendState::GetNoBlendingState();
  plconfig.samples = m_multisamples;
  plconfig.render_pass_flags = feedback_flags;
  plconfig.geometry_shader = nullptr;

  std::unique_ptr<GPUShader> fullscreen_quad_vertex_shader = g_gpu_device->CreateShader(
      GPUShaderStage::Vertex, language, shadergen.GenerateScreenQuadVertexShader(1.0f), error);
  if (!fullscreen_quad_vertex_shader)
    return false;
  progress.Increment();

  plconfig.vertex_shader = fullscreen_quad_vertex_shader.get();
  const auto set_utility_targets = [&plconfig, batch_depth_format, rov_depth]()
  {
    plconfig.SetTargetFormats(GPUTexture::Format::RGBA8, batch_depth_format);
    plconfig.color_formats[1] = rov_depth ? GPUTexture::Format::R32F : GPUTexture::Format::Unknown;
  };
  const GPUPipeline::DepthState write_depth_state = needs_real_depth_buffer
                                                        ? GPUPipeline::DepthState::GetAlwaysWriteState()
                                                        : GPUPipeline::DepthState::GetNoTestsState();
  GPUPipeline::DepthState check_mask_depth_state = GPUPipeline::DepthState::GetNoTestsState();
  check_mask_depth_state.SetDepthTest(GPUPipeline::DepthFunc::GreaterEqual);
  check_mask_depth_state.SetDepthWrite(true);

  const auto create_pipeline =
      [&plconfig, &progress, error](std::unique_ptr<GPUPipeline>& pipeline, bool count_progress = true)
  {
    pipeline = g_gpu_device->CreatePipeline(plconfig, error);
    if (!pipeline)
      return false;
    if (count_progress)
      progress.Increment();
    return true;
  };

  set_utility_targets();
  plconfig.depth = write_depth_state;
  for (u32 wrapped = 0; wrapped < 2; wrapped++)
  {
    for (u32 interlaced = 0; interlaced < 2; interlaced++)
    {
      std::unique_ptr<GPUShader> fs =
          g_gpu_device->CreateShader(GPUShaderStage::Fragment, language,
                                     shadergen.GenerateVRAMFillFragmentShader(wrapped != 0, interlaced != 0), error);
      if (!fs)
        return false;
      plconfig.fragment_shader = fs.get();
      if (!create_pipeline(m_vram_fill_pipelines[wrapped][interlaced]))
        return false;
    }
  }

  for (u32 check_mask = 0; check_mask < (mask_checking_transfers ? 2u : 1u); check_mask++)
  {
    const bool by_fetch = (check_mask && check_mask_by_fetch);
    std::unique_ptr<GPUShader> fs = g_gpu_device->CreateShader(
        GPUShaderStage::Fragment, language, shadergen.GenerateVRAMCopyFragmentShader(by_fetch), error);
    if (!fs)
      return false;
    plconfig.fragment_shader = fs.get();
    plconfig.depth = (check_mask && !by_fetch) ? check_mask_depth_state : write_depth_state;
    plconfig.layout =
        by_fetch ? GPUPipeline::Layout::SingleTextureAndUBO : GPUPipeline::Layout::SingleTextureAndPushConstants;
    const bool created = create_pipeline(m_vram_copy_pipelines[check_mask]);
    plconfig.layout = GPUPipeline::Layout::SingleTextureAndPushConstants;
    if (!created)
      return false;
  }

  for (u32 check_mask = 0; check_mask < (mask_checking_transfers ? 2u : 1u); check_mask++)
  {
    const bool by_fetch = (check_mask && check_mask_by_fetch);
    const bool use_buffer = (features.supports_texture_buffers && !by_fetch);
    std::unique_ptr<GPUShader> fs = g_gpu_device->CreateShader(
        GPUShaderStage::Fragment, language,
        shadergen.GenerateVRAMWriteFragmentShader(use_buffer, features.texture_buffers_emulated_with_ssbo, by_fetch),
        error);
    if (!fs)
      return false;
    plconfig.fragment_shader = fs.get();
    plconfig.depth = (check_mask && !by_fetch) ? check_mask_depth_state : write_depth_state;
    plconfig.layout = by_fetch     ? GPUPipeline::Layout::SingleTextureAndUBO
                      : use_buffer ? GPUPipeline::Layout::SingleTextureBufferAndPushConstants
                                   : GPUPipeline::Layout::SingleTextureAndPushConstants;
    const bool created = create_pipeline(m_vram_write_pipelines[check_mask]);
    plconfig.layout = GPUPipeline::Layout::SingleTextureAndPushConstants;
    if (!created)
      return false;
  }

  {
    std::unique_ptr<GPUShader> fs =
        g_gpu_device->CreateShader(GPUShaderStage::Fragment, language, shadergen.GenerateCopyFragmentShader(), error);
    if (!fs)
      return false;
    plconfig.fragment_shader = fs.get();
    plconfig.depth = GPUPipeline::DepthState::GetNoTestsState();
    if (!create_pipeline(m_vram_write_replacement_pipeline))
      return false;
  }

  if (m_write_mask_as_depth)
  {
    std::unique_ptr<GPUShader> fs = g_gpu_device->CreateShader(
        GPUShaderStage::Fragment, language, shadergen.GenerateVRAMUpdateDepthFragmentShader(), error);
    if (!fs)
      return false;
    plconfig.fragment_shader = fs.get();
    plconfig.SetTargetFormats(GPUTexture::Format::Unknown, depth_buffer_format);
    plconfig.depth = GPUPipeline::DepthState::GetAlwaysWriteState();
    plconfig.blend.SetWriteMask(0);
    const bool created = create_pipeline(m_vram_update_depth_pipeline);
    plconfig.blend = GPUPipeline::BlendState::GetNoBlendingState();
    if (!created)
      return false;
  }

  // The display passes read single-sampled targets of their own.
  plconfig.SetTargetFormats(GPUTexture::Format::RGBA8);
  plconfig.depth = GPUPipeline::DepthState::GetNoTestsState();
  plconfig.samples = 1;
  plconfig.render_pass_flags = GPUPipeline::NoRenderPassFlags;

  {
    std::unique_ptr<GPUShader> fs = g_gpu_device->CreateShader(GPUShaderStage::Fragment, language,
                                                               shadergen.GenerateVRAMReadFragmentShader(), error);
    if (!fs)
      return false;
    plconfig.fragment_shader = fs.get();
    if (!create_pipeline(m_vram_readback_pipeline))
      return false;
  }

  for (u32 color_24bit = 0; color_24bit < 2; color_24bit++)
  {
    std::unique_ptr<GPUShader> fs =
        g_gpu_device->CreateShader(GPUShaderStage::Fragment, language,
                                   shadergen.GenerateVRAMExtractFragmentShader(color_24bit != 0, false), error);
    if (!fs)
      return false;
    plconfig.fragment_shader = fs.get();
    if (!create_pipeline(m_vram_extract_pipelines[color_24bit]))
      return false;
  }

  if (m_pgxp_depth_buffer)
  {
    std::unique_ptr<GPUShader> fs = g_gpu_device->CreateShader(
        GPUShaderStage::Fragment, language, shadergen.GenerateVRAMExtractFragmentShader(false, true), error);
    if (!fs)
      return false;
    plconfig.fragment_shader = fs.get();
    plconfig.layout = GPUPipeline::Layout::MultiTextureAndPushConstants;
    plconfig.color_formats[1] = GPUTexture::Format::R32F;
    const bool created = create_pipeline(m_vram_extract_depth_pipeline);
    plconfig.layout = GPUPipeline::Layout::SingleTextureAndPushConstants;
    plconfig.SetTargetFormats(GPUTexture::Format::RGBA8);
    if (!created)
      return false;

    std::unique_ptr<GPUShader> copy_fs =
        g_gpu_device->CreateShader(GPUShaderStage::Fragment, language, shadergen.GenerateCopyFragmentShader(), error);
    if (!copy_fs)
      return false;
    plconfig.fragment_shader = copy_fs.get();
    plconfig.SetTargetFormats(GPUTexture::Format::R32F);
    if (!create_pipeline(m_copy_depth_pipeline, false))
      return false;
  }

  if (!CompileDownsamplePipelines(shadergen, error))
    return false;
  if (m_downsample_mode != GPUDownsampleMode::Disabled)
    progress.Increment();

  return true;
}

void GPU_HW_Backend::DestroyPipelines()
{
  m_wireframe_pipeline.reset();
  for (std::unique_ptr<GPUPipeline>& pipeline : m_batch_pipelines)
    pipeline.reset();
  for (auto& row : m_vram_fill_pipelines)
  {
    for (std::unique_ptr<GPUPipeline>& pipeline : row)
      pipeline.reset();
  }
  for (std::unique_ptr<GPUPipeline>& pipeline : m_vram_write_pipelines)
    pipeline.reset();
  for (std::unique_ptr<GPUPipeline>& pipeline : m_vram_copy_pipelines)
    pipeline.reset();
  m_vram_readback_pipeline.reset();
  m_vram_update_depth_pipeline.reset();
  m_vram_write_replacement_pipeline.reset();
  for (std::unique_ptr<GPUPipeline>& pipeline : m_vram_extract_pipelines)
    pipeline.reset();
  m_vram_extract_depth_pipeline.reset();
  m_copy_depth_pipeline.reset();
  m_downsample_first_pass_pipeline.reset();
  m_downsample_mid_pass_pipeline.reset();
  m_downsample_blur_pass_pipeline.reset();
  m_downsample_composite_pass_pipeline.reset();
  m_downsample_lod_sampler.reset();
  m_downsample_composite_sampler.reset();
}

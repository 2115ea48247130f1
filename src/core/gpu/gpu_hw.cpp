/*
 * Renders the emulated GPU on the host's graphics device, split into a front end the system calls
 * and a back end that holds the textures, the open batch and the pipelines. Front-end calls become
 * closures run through the back end, and the caller waits for those that return a result or borrow
 * its references. The device itself can move to a GPU thread at start, and must come back to the
 * calling thread before the back end is freed. Start-up copies the settings, compiles the
 * pipelines and then makes the textures, because compiling picks the blending and mask method that
 * shapes them. Whatever replaces VRAM as a whole marks it all dirty, so that the copy which draws
 * sample from is refreshed first.
 */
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
#include <functional>
#include <new>
#include <span>
#include <string>
#include <vector>

LOG_CHANNEL(GPU_HW);

namespace
{

using BatchRenderMode = GPU_HW_Backend::BatchRenderMode;
using BatchTextureMode = GPU_HW_Backend::BatchTextureMode;

// Reports compilation progress to the loading screen, once compiling has taken a while and not too often.
class ShaderCompileProgressTracker
{
public:
  // The total must count the same units as Increment, or the bar ends short of full or runs past
  // it. The clock starts here, so construct this just before the work begins.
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
    // Both limits must hold. Calls at 0.90 s, 1.05 s, 1.10 s and 1.20 s after construction draw
    // only at 1.05 s and 1.20 s: the first is too early and the third comes 0.05 s after an
    // update.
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
  // Zero makes the interval test pass for the first update, which then depends on the minimum time
  // alone.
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
  // One reason is enough. All three are absent under exact interpolation, so its vertex layouts
  // can leave the limits out.
  return (filter != GPUTextureFilter::Nearest || g_settings.gpu_pgxp_enable || upscaled);
}

const char* YesNo(bool value)
{
  return value ? "YES" : "NO";
}

// Pipelines that differ only in fixed-function state share a fragment shader: outside shader blending the blend
// unit does the transparency and the depth test the mask check, and only a depth image is tested in the shader.
GPUBatchKey FragmentShaderKey(GPUBatchKey key, bool rov_depth)
{
  // The render mode stays in the key, so shaders are shared within a mode and not across modes. In
  // ShaderBlend the key keeps transparency and mask check, because there the shader does both.
  if (key.render_mode != BatchRenderMode::ShaderBlend)
  {
    key.transparency = GPUTransparencyMode::Disabled;
    key.check_mask = false;
  }
  // With a real depth buffer the pipeline state does the test, so keys with and without it share a
  // shader.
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
  // Each word is four 32-bit integers, so word 2 starts 32 bytes into the plane data and takes
  // texture coordinate semantic 5. The offset is taken from the vertex struct and follows it if
  // fields before the plane move.
  return GPUPipeline::VertexAttribute::Make(index, GPUPipeline::VertexAttribute::Semantic::TexCoord, 3 + word,
                                            GPUPipeline::VertexAttribute::Type::UInt32, 4,
                                            static_cast<u32>(offsetof(GPU_HW_Backend::BatchVertex, plane)) + word * 16);
}
constexpr GPUPipeline::VertexAttribute s_exact_textured_attributes[] = {
    s_batch_vertex_attributes[0], s_batch_vertex_attributes[1], s_batch_vertex_attributes[2],
    s_batch_vertex_attributes[3], PlaneAttribute(4, 0),         PlaneAttribute(5, 1),
    PlaneAttribute(6, 2)};
// Attribute indices run on without a gap, so the plane words begin at 2 here and at 4 in the
// textured layout, while their offsets and semantics are the same in both.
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
  // On failure the half-built object is destroyed here, and its destructor stops a GPU thread that
  // was already started. The caller gets a null pointer.
  if (!gpu->Initialize())
    return {};

  return gpu;
}

GPU_HW::GPU_HW() = default;

GPU_HW::~GPU_HW()
{
  // Null when Initialize found no device and returned before making the back end.
  if (backend)
  {
    // Must come before the reset: it brings the device back to this thread, where the back end's
    // destructor then releases textures and pipelines.
    backend->Shutdown();
    // Freed here while the GPU is whole: the back end's buffers clear its display texture.
    backend.reset();
  }
}

Threading::ThreadHandle* GPU_HW::GetSWThread()
{
  GPU_HW_Backend* hw = GetHWBackend();
  GPUBackend* sw = hw ? hw->GetSoftwareRenderer() : nullptr;
  // Null unless a software renderer runs alongside on a thread of its own.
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
  // Started before anything is initialized, so that the device objects made below are created on
  // the thread that will use them.
  if (g_settings.gpu_use_hardware_thread &&
      (api == RenderAPI::Vulkan || api == RenderAPI::OpenGL || api == RenderAPI::OpenGLES))
  {
    hw->StartDeviceThread();
  }

  bool result = false;
  // The wait keeps the reference to the local result valid. The base class goes first, and if it
  // fails the back end is not initialized at all.
  hw->RunOnBackendThreadAndWait([this, hw, &result]() { result = (GPU::Initialize() && hw->Initialize(false)); });
  return result;
}

void GPU_HW::Reset(bool clear_vram)
{
  GPU_HW_Backend* hw = GetHWBackend();
  // Waits, so that the caller never continues with the front end reset and the back end still
  // holding old state.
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
          // A software renderer alongside makes a download from the device unnecessary, so syncing
          // it replaces both readbacks below.
          shadow->Sync(false);
        }
        else if (sw.IsWriting())
        {
          // The stream carries VRAM: bring the CPU copy up to date with what was drawn. A host texture keeps VRAM
          // and, when single-sampled, the palette cache.
          if (!host_texture)
            hw->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
          // This mirrors the palette row in the back end's DoState: a single-sampled host texture
          // holds the palette cache, a multisampled one does not. Saving to a 4x multisampled host
          // texture therefore skips the VRAM readback but still downloads the palette for the
          // stream.
          if (!host_texture || hw->IsUsingMultisampling())
            hw->DownloadCLUT(g_gpu_clut);
        }

        // The order matters on loading: the base class restores the CPU copies of VRAM and
        // palette, and the back end then uploads them. If the base class fails, the textures are
        // left alone.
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
  // Waiting is required because the closure holds a reference to the caller's old settings.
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
  // Native sizes are multiplied by the scale, so 320x240 at scale 4 becomes 1280x960. Unscaled
  // requests return the native size.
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
  // Returns only after the readback has run, so the caller can use the CPU copy of VRAM straight
  // away.
  hw->RunOnBackendThreadAndWait([hw, x, y, width, height]() { hw->ReadVRAM(x, y, width, height); });
}

void GPU_HW::UpdateDisplay()
{
  // Taken by value on the calling thread, since nothing waits for the closure: by the time it
  // runs, the emulated display registers may have moved on.
  const DisplayState state = GetDisplayState();
  GPU_HW_Backend* hw = GetHWBackend();
  hw->RunOnBackendThread(
      [this, hw, state]()
      {
        // Set inside the closure, in step with the frame being shown and not with the one being
        // emulated.
        presented_state = state;
        hw->UpdateDisplay(state);
      });
}

void GPU_HW::DrawRendererStats()
{
  // The statistics are drawn directly from this thread and not through a closure, so the back end
  // is synced first.
  backend->Sync(false);
  GetHWBackend()->DrawRendererStats();
}

void GPU_HW::OnBufferSwapped()
{
  GPU_HW_Backend* hw = GetHWBackend();
  // Queued rather than done at once, so that it takes its place among the renderer's other
  // commands.
  hw->RunOnBackendThread([hw]() { hw->ClearDepthWasCopied(); });
}

//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////
// Back end lifecycle
//////////////////////////////////////////////////////////////////////////////////////////////////////////////////////

GPU_HW_Backend::GPU_HW_Backend(GPU_HW* gpu) : m_gpu(gpu) {}

GPU_HW_Backend::~GPU_HW_Backend()
{
  // The software renderer is stopped before anything else is torn down.
  if (m_sw_renderer)
  {
    m_sw_renderer->Shutdown();
    m_sw_renderer.reset();
  }

  DestroyPipelines();
  // The buffers are recycled into the device, so this step needs one to exist. It also calls back
  // into the GPU object, which must still be alive.
  if (g_gpu_device)
    DestroyBuffers();
}

void* GPU_HW_Backend::operator new(size_t size)
{
  // The object is allocated at its own alignment, which may exceed what plain allocation promises.
  // Memory from an aligned new must go back through the aligned delete with the same alignment, so
  // change this function and the next together.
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
  // The device may offer fewer samples than the setting asks for. Textures and pipelines both use
  // this member, so their sample counts agree.
  m_multisamples = static_cast<u8>(g_gpu_device->GetSupportedMultisamples(g_settings.gpu_multisamples));
  m_texture_filtering = g_settings.gpu_texture_filter;
  m_sprite_texture_filtering = g_settings.gpu_sprite_texture_filter;
  m_wireframe_mode = g_settings.gpu_wireframe_mode;
  // Line detection is off at native resolution, whatever the setting says.
  m_line_detect_mode = (m_resolution_scale >= 2) ? static_cast<u8>(g_settings.gpu_line_detect_mode) : 0;
  m_downsample_mode = GetDownsampleMode(m_resolution_scale);

  m_supports_dual_source_blend = features.dual_source_blend;
  m_supports_framebuffer_fetch = features.framebuffer_fetch;
  m_true_color = g_settings.gpu_true_color;
  m_pgxp_depth_buffer = (g_settings.gpu_pgxp_enable && g_settings.gpu_pgxp_depth_buffer);
  m_clamp_uvs =
      (m_texture_filtering != GPUTextureFilter::Nearest || m_sprite_texture_filtering != GPUTextureFilter::Nearest ||
       g_settings.gpu_pgxp_enable || m_resolution_scale > 1);
  // True if either filter needs limits, whereas the pipelines decide separately for sprites and
  // other textures. Keep the condition above in line with NeedsUVLimits.
  m_compute_uv_range = m_clamp_uvs;
  // Sprite pipelines are built only when this is set, so a draw must not ask for a sprite mode
  // otherwise. Two cases need them: a separate sprite filter, and rounding of texture coordinates
  // when upscaled.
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

  // Depends on two members CompilePipelines has just set: m_use_rov_for_shader_blend decides
  // whether VRAM is a render target or a read-write image, and m_write_mask_as_depth whether a
  // depth texture is made without PGXP depth.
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
  // The device belongs to one thread at a time: this thread lets go, the new one starts and then
  // takes hold. If that last step failed no thread could render, hence the panic.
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
        // Callers that wait may pass work with references to their own locals. Work that is not
        // waited for must own what it captures, as it runs after the call has returned.
        if (wait)
          RunOnBackendThreadAndWait(std::move(work));
        else
          RunOnBackendThread(std::move(work));
      });
}

void GPU_HW_Backend::Shutdown()
{
  // Without a GPU thread the device never left this thread, so there is nothing to hand back.
  if (!IsUsingThread())
    return;

  // The runner goes first, because it holds a pointer to this object and would queue work for a
  // thread that is about to stop. The rest undoes StartDeviceThread in reverse.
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
  // D16 is the answer even when no depth buffer is in use, so check separately whether one is
  // needed. PGXP depth needs a float format, and a shader can only write it as an image in a
  // colour format, R32F.
  if (!m_pgxp_depth_buffer)
    return GPUTexture::Format::D16;
  return m_use_rov_for_shader_blend ? GPUTexture::Format::R32F : GPUTexture::Format::D32F;
}

// On failure this returns at once and leaves what it has made in place. DestroyBuffers, called at
// the start of the next attempt and by the destructor, releases it.
bool GPU_HW_Backend::CreateBuffers()
{
  DestroyBuffers();

  // Textures cover the whole of VRAM at the internal scale: 1024x512 at scale 4 would make
  // 4096x2048. Memory use grows with the square of the scale, and again with the sample count for
  // VRAM and depth.
  const u32 width = VRAM_WIDTH * m_resolution_scale;
  const u32 height = VRAM_HEIGHT * m_resolution_scale;
  const u32 samples = m_multisamples;
  const bool rov = m_use_rov_for_shader_blend;

  m_vram.texture = g_gpu_device->FetchTexture(width, height, 1, 1, samples,
                                              rov ? GPUTexture::Type::RWTexture : GPUTexture::Type::RenderTarget,
                                              GPUTexture::Format::RGBA8);
  if (!m_vram.texture)
    return false;

  if (m_pgxp_depth_buffer || m_write_mask_as_depth)
  {
    m_vram.depth_texture =
        rov ? g_gpu_device->FetchTexture(width, height, 1, 1, samples, GPUTexture::Type::RWTexture,
                                         GPUTexture::Format::R32F)
            : g_gpu_device->FetchTexture(width, height, 1, 1, samples, GPUTexture::Type::DepthStencil,
                                         m_pgxp_depth_buffer ? GPUTexture::Format::D32F : GPUTexture::Format::D16);
    if (!m_vram.depth_texture)
      return false;
  }

  // PGXP depth gets a second texture in a colour format, apart from the depth buffer itself.
  if (m_pgxp_depth_buffer)
  {
    m_vram.depth_copy_texture = g_gpu_device->FetchTexture(width, height, 1, 1, samples, GPUTexture::Type::RenderTarget,
                                                           GPUTexture::Format::R32F);
    if (!m_vram.depth_copy_texture)
      return false;
  }

  // Draws sample this copy and not VRAM itself, which they are rendering to. It has one sample per
  // pixel even when VRAM is multisampled.
  m_vram.read_texture =
      g_gpu_device->FetchTexture(width, height, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8);
  if (!m_vram.read_texture)
    return false;

  m_vram.readback_texture = g_gpu_device->FetchTexture(READBACK_TEXTURE_SIZE, READBACK_TEXTURE_SIZE, 1, 1, 1,
                                                       GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  if (!m_vram.readback_texture)
    return false;

  m_vram.clut_texture = g_gpu_device->FetchTexture(GPU_CLUT_SIZE * m_resolution_scale, 1, 1, 1, 1,
                                                   GPUTexture::Type::Texture, GPUTexture::Format::RGBA8);
  m_vram.clut_download_texture =
      g_gpu_device->CreateDownloadTexture(GPU_CLUT_SIZE * m_resolution_scale, 1, GPUTexture::Format::RGBA8);
  if (!m_vram.clut_texture || !m_vram.clut_download_texture)
    return false;
  // A new texture has no defined contents, so the palette is filled from its CPU copy before any
  // draw can sample it.
  UploadCLUT(g_gpu_clut);

  if (g_gpu_device->GetFeatures().memory_import)
  {
    // Readbacks then land in the CPU copy of VRAM directly: two pixels per texel, one VRAM row per texel row.
    DEV_LOG("Trying to import guest VRAM buffer for downloads...");
    // The row pitch is that of VRAM in 16-bit pixels. The device keeps using g_vram through this
    // object, so that memory must stay in place for as long as the object lives.
    m_vram.readback_download_texture =
        g_gpu_device->CreateDownloadTexture(READBACK_TEXTURE_SIZE, READBACK_TEXTURE_SIZE, GPUTexture::Format::RGBA8,
                                            g_vram, VRAM_SIZE, VRAM_WIDTH * sizeof(u16));
    // A failed import is logged but not fatal: the pointer stays null and the block below makes an
    // ordinary download texture. Only if that fails too does creation fail.
    if (!m_vram.readback_download_texture)
      ERROR_LOG("Failed to create imported readback buffer");
  }
  if (!m_vram.readback_download_texture)
  {
    m_vram.readback_download_texture =
        g_gpu_device->CreateDownloadTexture(READBACK_TEXTURE_SIZE, READBACK_TEXTURE_SIZE, GPUTexture::Format::RGBA8);
    if (!m_vram.readback_download_texture)
    {
      ERROR_LOG("Failed to create readback download texture");
      return false;
    }
  }

  // Without texture buffers this stays null, and the write pipelines are built to take their
  // pixels from a texture instead.
  if (g_gpu_device->GetFeatures().supports_texture_buffers)
  {
    m_vram.upload_buffer = g_gpu_device->CreateTextureBuffer(GPUTextureBuffer::Format::UInt16, UPLOAD_BUFFER_ELEMENTS);
    if (!m_vram.upload_buffer)
      return false;
  }

  INFO_LOG("Created HW framebuffer of {}x{}", width, height);
  SetVRAMRenderTargets();
  // The read texture is new too, so all of VRAM counts as drawn and gets copied before it is first
  // sampled.
  m_vram_dirty_draw_rect = VRAM_SIZE_RECT;
  m_texpage_changed = true;
  return true;
}

void GPU_HW_Backend::DestroyBuffers()
{
  // Comes first, because the display may be showing one of the textures released below. The open
  // batch is dropped next, while the device buffers it is mapped into can still be unmapped.
  m_gpu->ClearDisplayTexture();
  DropUnflushedBatch();

  m_vram.upload_buffer.reset();
  m_vram.readback_download_texture.reset();
  m_vram.clut_download_texture.reset();
  g_gpu_device->RecycleTexture(std::move(m_vram.clut_texture));
  g_gpu_device->RecycleTexture(std::move(m_downsample_texture));
  g_gpu_device->RecycleTexture(std::move(m_vram.extract_depth_texture));
  g_gpu_device->RecycleTexture(std::move(m_vram.extract_texture));
  g_gpu_device->RecycleTexture(std::move(m_vram.read_texture));
  g_gpu_device->RecycleTexture(std::move(m_vram.depth_copy_texture));
  g_gpu_device->RecycleTexture(std::move(m_vram.depth_texture));
  g_gpu_device->RecycleTexture(std::move(m_vram.texture));
  g_gpu_device->RecycleTexture(std::move(m_vram.readback_texture));
  g_gpu_device->RecycleTexture(std::move(m_vram.replacement_texture));
}

void GPU_HW_Backend::DropUnflushedBatch()
{
  // Vertex and index buffers are checked separately, as either may be mapped alone. Unmapping with
  // a count of zero gives the space back unused, and the null pointer marks the buffer as
  // unmapped.
  if (m_batch.vertex_ptr)
  {
    g_gpu_device->UnmapVertexBuffer(sizeof(BatchVertex), 0);
    m_batch.vertex_ptr = nullptr;
    m_batch.vertex_count = 0;
    m_batch.vertex_space = 0;
  }
  if (m_batch.index_ptr)
  {
    g_gpu_device->UnmapIndexBuffer(0);
    m_batch.index_ptr = nullptr;
    m_batch.index_count = 0;
    m_batch.index_space = 0;
  }
}

// Sets again the device state that batch draws rely on, after other code has used the device. The
// textures must exist, so it runs after CreateBuffers.
void GPU_HW_Backend::RestoreDeviceContext()
{
  g_gpu_device->SetTextureSampler(0, m_vram.read_texture.get(), g_gpu_device->GetNearestSampler());
  g_gpu_device->SetTextureSampler(1, m_vram.clut_texture.get(), g_gpu_device->GetNearestSampler());
  SetVRAMRenderTargets();
  if (m_wide_viewport)
  {
    constexpr s32 half = static_cast<s32>(WIDE_VIEWPORT_SIZE / 2);
    // The viewport is centred on the origin, so vertices at negative positions stay inside it. The
    // scissor set below keeps the pixels within the drawing area.
    g_gpu_device->SetViewport(GSVector4i(-half, -half, half, half));
  }
  else
  {
    g_gpu_device->SetViewport(
        GSVector4i(0, 0, static_cast<s32>(m_vram.texture->GetWidth()), static_cast<s32>(m_vram.texture->GetHeight())));
  }
  // All four edges are multiplied: a drawing area of (0, 0, 320, 240) at scale 4 gives a scissor
  // of (0, 0, 1280, 960).
  g_gpu_device->SetScissor(m_clamped_drawing_area * GSVector4i(static_cast<s32>(m_resolution_scale)));
  // The uniform buffer binding may be gone as well, so the next draw uploads its uniforms even if
  // no value changed.
  m_batch.ubo_dirty = true;
}

void GPU_HW_Backend::ResetState(bool clear_vram)
{
  // Dropped and not flushed: primitives from before the reset must not be drawn into VRAM after
  // it.
  DropUnflushedBatch();

  GPUBackend::Reset();
  if (m_sw_renderer)
    m_sw_renderer->Reset();

  m_batch.config = {};
  m_batch.ubo_data = {};
  m_batch.ubo_dirty = true;
  m_current_depth = 1;
  // These flags make the next draw work out texture page, window and drawing area anew instead of
  // trusting values cached before the reset.
  m_texpage_changed = true;
  m_texture_window_changed = true;
  m_drawing_area_changed = true;
  SetClampedDrawingArea();

  // Without the flag the contents of VRAM survive, and only the drawing state is reset.
  if (clear_vram)
    ClearFramebuffer();
}

void GPU_HW_Backend::ClearFramebuffer()
{
  g_gpu_device->ClearRenderTarget(m_vram.texture.get(), 0);
  if (m_vram.depth_texture)
  {
    // The clear value must let the first draw pass its depth test. PGXP depth is tested
    // less-or-equal, so it starts at the far end, 1.0. Mask depth is tested greater-or-equal, so
    // it starts at 0.0. A read-write image is no depth target and is cleared as a colour.
    if (m_use_rov_for_shader_blend)
      g_gpu_device->ClearRenderTarget(m_vram.depth_texture.get(), 0xFFu);
    else
      g_gpu_device->ClearDepth(m_vram.depth_texture.get(), m_pgxp_depth_buffer ? 1.0f : 0.0f);
  }

  // The read texture still holds what VRAM held before: the cleared VRAM is its next copy.
  m_vram_dirty_draw_rect = VRAM_SIZE_RECT;
  m_vram_dirty_write_rect = INVALID_RECT;
  m_texpage_changed = true;
  m_last_depth_z = 1.0f;
}

// Saves or loads VRAM either through a host texture, which stays on the device, or through the CPU
// copy in the stream. Saving through the stream needs nothing here, as GPU_HW::DoState has already
// done the readback. A false result means the host texture did not fit or could not be made.
bool GPU_HW_Backend::DoState(StateWrapper& sw, GPUTexture** host_texture)
{
  if (host_texture)
  {
    // VRAM, and the palette cache in the row below it.
    GPUTexture* tex = *host_texture;
    const u32 width = m_vram.texture->GetWidth();
    const u32 height = m_vram.texture->GetHeight();
    const u32 samples = m_vram.texture->GetSamples();
    // The palette texture has one sample, and a region copy needs equal sample counts on both
    // sides, so a multisampled host texture cannot take it. With 1024x512 VRAM at scale 2, a
    // single-sampled host texture is 2048x1025, with the palette in row 1024.
    const bool with_clut = (samples == 1);
    const u32 host_height = height + (with_clut ? 1u : 0u);
    const bool matches =
        (tex && tex->GetWidth() == width && tex->GetHeight() == host_height && tex->GetSamples() == samples);
    if (sw.IsReading())
    {
      // A state saved at another scale or sample count cannot be copied back. This leaves before
      // VRAM is touched.
      if (!matches)
        return false;

      g_gpu_device->CopyTextureRegion(m_vram.texture.get(), 0, 0, 0, 0, tex, 0, 0, 0, 0, width, height);
      if (with_clut)
      {
        g_gpu_device->CopyTextureRegion(m_vram.clut_texture.get(), 0, 0, 0, 0, tex, 0, height, 0, 0,
                                        m_vram.clut_texture->GetWidth(), 1);
        // The palette texture has just been a copy target and is bound for sampling by palette
        // draws, so it must change back first.
        m_vram.clut_texture->MakeReadyForSampling();
      }
      else
      {
        // The host texture has no palette row here, so the palette comes from the CPU copy, which
        // the base class has already loaded from the stream.
        UploadCLUT(g_gpu_clut);
      }
    }
    else
    {
      if (!matches)
      {
        // The caller holds a raw pointer that owns the texture. Wrapping it passes that ownership
        // to the device's pool, and release() below passes ownership of the new one back out.
        if (tex)
          g_gpu_device->RecycleTexture(std::unique_ptr<GPUTexture>(tex));
        *host_texture = g_gpu_device
                            ->FetchTexture(width, host_height, 1, 1, samples,
                                           (samples > 1) ? GPUTexture::Type::RenderTarget : GPUTexture::Type::Texture,
                                           GPUTexture::Format::RGBA8)
                            .release();
        // If this fails the caller's pointer is null and not dangling, since it was overwritten
        // after the old texture was recycled.
        if (!*host_texture)
          return false;
      }

      g_gpu_device->CopyTextureRegion(*host_texture, 0, 0, 0, 0, m_vram.texture.get(), 0, 0, 0, 0, width, height);
      if (with_clut)
      {
        g_gpu_device->CopyTextureRegion(*host_texture, 0, height, 0, 0, m_vram.clut_texture.get(), 0, 0, 0, 0,
                                        m_vram.clut_texture->GetWidth(), 1);
      }
    }
  }
  else if (sw.IsReading())
  {
    // The GPU base has just restored the CPU copy.
    UpdateVRAMOnGPU(0, 0, VRAM_WIDTH, VRAM_HEIGHT, g_vram, VRAM_WIDTH * sizeof(u16), false, false, VRAM_SIZE_RECT);
    UploadCLUT(g_gpu_clut);
  }

  // Only loading changes the renderer's own state. Batch settings from before the load describe
  // draws of another moment, so they are cleared and all derived state is worked out again.
  if (sw.IsReading())
  {
    m_batch.config = {};
    m_batch.ubo_data.u_set_mask_while_drawing = 0;
    m_batch.ubo_dirty = true;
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

// What one compilation decided, the shaders its pipelines borrow and the jobs it runs. Each job makes one shader or
// one pass (a shader and its pipeline), so their count is the progress total.
struct GPU_HW_Backend::CompileContext
{
  // The jobs capture this context, and elements of its shader arrays, by reference. It must not be
  // copied, moved or destroyed between adding the jobs and running the last one.
  GPU_HW_ShaderGen& shadergen;
  GPUShaderLanguage language;
  // Shared by all jobs. Running stops at the first failure, so it describes that one.
  Error* error;
  GPUTexture::Format depth_buffer_format;
  // What a pipeline attaches: the buffer's format when there is a real depth buffer, otherwise
  // Unknown. The field above names the format even when nothing is attached.
  GPUTexture::Format batch_depth_format;
  GPUPipeline::RenderPassFlag feedback_flags;
  bool rov_depth;
  bool needs_real_depth_buffer;
  bool check_mask_by_fetch;
  // False when this device setup can check the mask bit in a transfer neither by depth nor by
  // fetch. Then only the unchecked copy and write pipelines are built.
  bool mask_checking_transfers;

  // Run in the order they were added. Jobs that make a shader must therefore be added before the
  // jobs whose pipelines use it.
  std::vector<std::function<bool()>> jobs;

  // [textured][palette][sprite]
  std::array<std::array<std::array<std::unique_ptr<GPUShader>, 2>, 2>, 2> batch_vertex_shaders;
  // By the key of the first pipeline that uses each (see FragmentShaderKey).
  std::unique_ptr<std::array<std::unique_ptr<GPUShader>, GPUBatchKey::COUNT>> batch_fragment_shaders =
      std::make_unique<std::array<std::unique_ptr<GPUShader>, GPUBatchKey::COUNT>>();
  std::unique_ptr<GPUShader> screen_quad_vertex_shader;

  // A pass over the full-screen triangle: its fragment shader, made when the job runs, and its pipeline.
  void AddPass(std::unique_ptr<GPUPipeline>& pipeline, GPUPipeline::GraphicsConfig config,
               std::function<std::string()> fragment_source)
  {
    // The pipeline is captured by reference and filled in later, so it must outlive the jobs. The
    // config is a copy that the job completes, which is why the closure is mutable.
    jobs.push_back(
        [this, &pipeline, config, fragment_source = std::move(fragment_source)]() mutable
        {
          std::unique_ptr<GPUShader> fs =
              g_gpu_device->CreateShader(GPUShaderStage::Fragment, language, fragment_source(), error);
          if (!fs)
            return false;
          // Read only now: when the pass was added, this shader had not been compiled and the
          // pointer was null.
          config.vertex_shader = screen_quad_vertex_shader.get();
          config.fragment_shader = fs.get();
          pipeline = g_gpu_device->CreatePipeline(config, error);
          return (pipeline != nullptr);
        });
  }
};

bool GPU_HW_Backend::CompilePipelines(Error* error)
{
  const GPUDevice::DeviceFeatures& features = g_gpu_device->GetFeatures();
  const bool upscaled = (m_resolution_scale > 1);
  const bool per_sample_shading = (g_settings.gpu_per_sample_shading && features.per_sample_shading);
  // Rounding is for nearest sampling when upscaled. At native scale, or with a filter on, the
  // setting has no effect here.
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
  // Needs accurate blending and 15-bit colour together. In true colour, shader blending may still
  // be allowed but is not preferred, so cheaper blend states remain in use where they can do the
  // job.
  m_prefer_shader_blend = (m_allow_shader_blend && g_settings.gpu_accurate_blending && !g_settings.gpu_true_color);
  // Raster-ordered views are the last choice unless shader blending is preferred. Take a device
  // with both views and feedback loops, in 15-bit colour: without accurate blending it uses the
  // loops, and with it preference is set and it uses the views. With framebuffer fetch neither is
  // needed.
  m_use_rov_for_shader_blend = (m_allow_shader_blend && !features.framebuffer_fetch && features.raster_order_views &&
                                (m_prefer_shader_blend || !features.feedback_loops));
  // The mask bit goes into the depth buffer only if PGXP does not occupy that buffer and the
  // shader does not read the target itself, through fetch or preferred shader blending.
  m_write_mask_as_depth = (!m_pgxp_depth_buffer && !features.framebuffer_fetch && !m_prefer_shader_blend);
  DebugAssert(!m_use_rov_for_shader_blend || !IsUsingMultisampling());

  const bool needs_depth_buffer = (m_pgxp_depth_buffer || m_write_mask_as_depth);
  const GPUTexture::Format depth_buffer_format = GetDepthBufferFormat();
  // PGXP depth then lives in an image that the shader tests and writes, so no depth buffer is
  // attached to the pipelines.
  const bool rov_depth = (m_pgxp_depth_buffer && m_use_rov_for_shader_blend);
  const bool needs_real_depth_buffer = (needs_depth_buffer && !rov_depth);
  const bool needs_feedback_loop = (m_allow_shader_blend && features.feedback_loops && !m_use_rov_for_shader_blend);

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
  // Triangles that reach past VRAM are then not clipped by the device, whose new vertices would move their edges.
  m_wide_viewport = (m_exact_interpolation && g_gpu_device->GetMaxTextureSize() >= WIDE_VIEWPORT_SIZE);

  // The generator's config also feeds GetBatchPipelineConfig, which picks vertex attributes from
  // the same UV limit flags. Taking both from one place keeps shader inputs and vertex layout in
  // agreement.
  GPU_HW_ShaderGen shadergen({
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
      .wide_viewport = m_wide_viewport,
  });

  // Copies and writes that check the mask bit: through the mask depth buffer, or by reading the target back.
  const bool check_mask_by_fetch = (!m_write_mask_as_depth && m_allow_shader_blend && !m_use_rov_for_shader_blend);
  CompileContext ctx = {
      .shadergen = shadergen,
      .language = shadergen.GetLanguage(),
      .error = error,
      .depth_buffer_format = depth_buffer_format,
      .batch_depth_format = needs_real_depth_buffer ? depth_buffer_format : GPUTexture::Format::Unknown,
      .feedback_flags = needs_feedback_loop ? GPUPipeline::ColorFeedbackLoop : GPUPipeline::NoRenderPassFlags,
      .rov_depth = rov_depth,
      .needs_real_depth_buffer = needs_real_depth_buffer,
      .check_mask_by_fetch = check_mask_by_fetch,
      .mask_checking_transfers = (m_write_mask_as_depth || check_mask_by_fetch),
  };
  AddBatchJobs(ctx);
  AddUtilityJobs(ctx);

  // The total is the number of jobs, so this must follow both calls that add them.
  ShaderCompileProgressTracker progress("Compiling Pipelines", static_cast<u32>(ctx.jobs.size()));
  for (const std::function<bool()>& job : ctx.jobs)
  {
    // Pipelines built before a failure stay in m_pipelines until DestroyPipelines. The caller must
    // not draw with the set.
    if (!job())
      return false;
    progress.Increment();
  }

  return true;
}

// Tells which keys can occur in this setup, so that the rest are never compiled. Their slots stay
// null, and a draw must not pick them. Both loops in AddBatchJobs use it with the same arguments,
// so each pipeline finds its shader.
bool GPU_HW_Backend::HasBatchPipeline(const GPUBatchKey& key, bool rov_depth) const
{
  const bool shader_blend = (key.render_mode == BatchRenderMode::ShaderBlend);
  const bool two_pass =
      (key.render_mode == BatchRenderMode::OpaquePass || key.render_mode == BatchRenderMode::TransparentPass);
  // Opaque and transparent passes exist only where the shader neither fetches the target nor is
  // preferred for blending. When depth is kept in an image only ShaderBlend keys remain, since no
  // other mode can test it. A depth-tested key without PGXP depth is left out.
  return ((m_allow_sprite_mode || !key.IsSprite()) && (!key.depth_test || m_pgxp_depth_buffer) &&
          (!shader_blend || m_allow_shader_blend) &&
          (!two_pass || (!m_supports_framebuffer_fetch && !m_prefer_shader_blend)) && (shader_blend || !rov_depth));
}

// Fills in everything but the shaders, which may not exist yet. The caller sets them before
// creating the pipeline.
GPUPipeline::GraphicsConfig GPU_HW_Backend::GetBatchPipelineConfig(const CompileContext& ctx,
                                                                   const GPUBatchKey& key) const
{
  const GPU_HW_ShaderGen::Config& shader_config = ctx.shadergen.GetConfig();
  const GPUTransparencyMode tmode = key.transparency;
  const BatchRenderMode rmode = key.render_mode;
  const bool shader_blend = (rmode == BatchRenderMode::ShaderBlend);
  const bool textured = key.IsTextured();
  const bool sprite = key.IsSprite();
  const GPUTextureFilter filter = sprite ? shader_config.sprite_texture_filter : shader_config.texture_filter;
  const bool uv_limits = sprite ? shader_config.sprite_uv_limits : shader_config.uv_limits;
  // Counts into the shared layout, whose order makes this work: the UV limits come last, so a
  // pipeline without them simply stops at four.
  const u32 num_attributes = textured ? (uv_limits ? 5u : 4u) : 2u;

  GPUPipeline::GraphicsConfig plconfig = {};
  // Palette modes read the palette cache as a second texture.
  plconfig.layout =
      key.IsPalette() ? GPUPipeline::Layout::MultiTextureAndUBO : GPUPipeline::Layout::SingleTextureAndUBO;
  plconfig.primitive = GPUPipeline::Topology::Triangles;
  plconfig.input_layout.vertex_stride = sizeof(BatchVertex);
  plconfig.input_layout.vertex_attributes =
      m_exact_interpolation ? (textured ? std::span<const GPUPipeline::VertexAttribute>(s_exact_textured_attributes)
                                        : std::span<const GPUPipeline::VertexAttribute>(s_exact_untextured_attributes))
                            : std::span<const GPUPipeline::VertexAttribute>(s_batch_vertex_attributes, num_attributes);
  plconfig.rasterization = GPUPipeline::RasterizationState::GetNoCullState();
  plconfig.samples = m_multisamples;
  plconfig.per_sample_shading = shader_config.per_sample_shading;

  const bool rov_pipeline = (shader_blend && m_use_rov_for_shader_blend);
  plconfig.SetTargetFormats(rov_pipeline ? GPUTexture::Format::Unknown : GPUTexture::Format::RGBA8,
                            ctx.batch_depth_format);
  // The second colour slot carries PGXP depth as an image. It is set only when depth lives there,
  // and then only shader-blended keys get this far.
  plconfig.color_formats[1] = ctx.rov_depth ? GPUTexture::Format::R32F : GPUTexture::Format::Unknown;
  plconfig.render_pass_flags = rov_pipeline ? GPUPipeline::BindRenderTargetsAsImages : ctx.feedback_flags;

  plconfig.depth = GPUPipeline::DepthState::GetNoTestsState();
  if (ctx.needs_real_depth_buffer)
  {
    // With PGXP, nearer or equal depth passes. With the mask kept as depth, a mask-checking draw
    // passes only where the stored depth does not exceed its own, so protected pixels stay. A draw
    // that does not check the mask passes everywhere.
    plconfig.depth.SetDepthTest(
        m_pgxp_depth_buffer ? (key.depth_test ? GPUPipeline::DepthFunc::LessEqual : GPUPipeline::DepthFunc::Always)
                            : (key.check_mask ? GPUPipeline::DepthFunc::GreaterEqual : GPUPipeline::DepthFunc::Always));
    // Mask depth is written by each draw, because each pixel it writes gets a new mask state. PGXP
    // depth is written only by opaque depth-tested draws, so a transparent surface does not hide
    // what is drawn behind it later.
    plconfig.depth.SetDepthWrite(!m_pgxp_depth_buffer || (key.depth_test && tmode == GPUTransparencyMode::Disabled));
  }

  plconfig.blend = GPUPipeline::BlendState::GetNoBlendingState();
  if (rov_pipeline)
  {
    // Colour goes out through the image, so the ordinary colour output is switched off.
    plconfig.blend.SetWriteMask(0);
  }
  else if (!shader_blend &&
           ((tmode != GPUTransparencyMode::Disabled &&
             (rmode == BatchRenderMode::TransparentSinglePass || rmode == BatchRenderMode::TransparentPass)) ||
            (textured && IsBlendedTextureFiltering(filter))))
  {
    // Reached for transparency, but also for opaque draws whose filter gives partly covered
    // texels. Shader-blended keys never get here, as their shader has already combined both
    // colours.
    plconfig.blend.SetEnable(true);
    plconfig.blend.SetSrcAlphaBlend(GPUPipeline::BlendFunc::One);
    // Alpha is replaced by the source's and not mixed with what was there.
    plconfig.blend.SetDstAlphaBlend(GPUPipeline::BlendFunc::Zero);
    plconfig.blend.SetAlphaBlendOp(GPUPipeline::BlendOp::Add);
    // ReverseSubtract gives background minus foreground. NoTransparency and OpaquePass are left
    // out because they blend only for filter coverage: subtracting would darken texels that are
    // meant to be opaque.
    plconfig.blend.SetBlendOp((tmode == GPUTransparencyMode::BackgroundMinusForeground &&
                               rmode != BatchRenderMode::NoTransparency && rmode != BatchRenderMode::OpaquePass)
                                  ? GPUPipeline::BlendOp::ReverseSubtract
                                  : GPUPipeline::BlendOp::Add);
    // The foreground is added at full weight, so any scaling of it must already be in the shader's
    // output.
    plconfig.blend.SetSrcBlend(GPUPipeline::BlendFunc::One);
    if (m_supports_dual_source_blend)
    {
      // The shader's second output sets how much background remains, so one state serves different
      // transparency modes: 0.5 keeps half of it and 1.0 keeps all.
      plconfig.blend.SetDstBlend(GPUPipeline::BlendFunc::SrcAlpha1);
    }
    else if (tmode == GPUTransparencyMode::HalfBackgroundPlusHalfForeground)
    {
      // Half the background through the blend constant, 0 for alpha: 127/255 halves a 15-bit channel rounding
      // down, as the console does.
      plconfig.blend.SetDstBlend(GPUPipeline::BlendFunc::ConstantColor);
      // Uses the constant's alpha, which is 0, so the old alpha still drops out as it does with
      // the Zero factor set above.
      plconfig.blend.SetDstAlphaBlend(GPUPipeline::BlendFunc::ConstantColor);
      // In true colour the factor is 128/255, about 0.502, and in 15-bit colour 127/255, about
      // 0.498.
      plconfig.blend.SetConstant(m_true_color ? 0x00808080u : 0x007F7F7Fu);
    }
    else
    {
      plconfig.blend.SetDstBlend(GPUPipeline::BlendFunc::One);
    }
  }

  return plconfig;
}

void GPU_HW_Backend::AddBatchJobs(CompileContext& ctx)
{
  // Five vertex shaders: untextured, and direct and palette textures, each plain and as sprites.
  for (u32 textured = 0; textured < 2; textured++)
  {
    for (u32 palette = 0; palette < (textured ? 2u : 1u); palette++)
    {
      for (u32 sprite = 0; sprite < (textured ? 2u : 1u); sprite++)
      {
        // The texture mode alone tells these keys apart, and the 4-bit one stands for the palette
        // modes in general. The pipelines below look a shader up by IsTextured, IsPalette and
        // IsSprite, not by their exact mode.
        const GPUBatchKey key = {
            .texture_mode = !textured ? BatchTextureMode::Disabled
                            : palette ? (sprite ? BatchTextureMode::SpritePalette4Bit : BatchTextureMode::Palette4Bit)
                                      : (sprite ? BatchTextureMode::SpriteDirect16Bit : BatchTextureMode::Direct16Bit)};
        std::unique_ptr<GPUShader>& shader = ctx.batch_vertex_shaders[textured][palette][sprite];
        ctx.jobs.push_back(
            [&ctx, &shader, key]()
            {
              shader = g_gpu_device->CreateShader(GPUShaderStage::Vertex, ctx.language,
                                                  ctx.shadergen.GenerateBatchVertexShader(key), ctx.error);
              return (shader != nullptr);
            });
      }
    }
  }

  // Every fragment shader before the first pipeline: GLSL compiled between the driver's pipeline builds misses the
  // caches more (on lavapipe twice the last-level misses for fewer instructions, a third more time).
  std::vector<bool> fragment_shader_added(GPUBatchKey::COUNT);
  for (u32 index = 0; index < GPUBatchKey::COUNT; index++)
  {
    const GPUBatchKey key = GPUBatchKey::FromIndex(index);
    if (!HasBatchPipeline(key, ctx.rov_depth))
      continue;

    // Several keys lead to one shader. TransparentPass with and without the mask check makes two
    // pipelines but a single fragment shader, because the check is cleared from the shader key in
    // that mode.
    const GPUBatchKey fs_key = FragmentShaderKey(key, ctx.rov_depth);
    if (fragment_shader_added[fs_key.Index()])
      continue;

    fragment_shader_added[fs_key.Index()] = true;
    // The slot is captured by reference. The array sits in its own heap block and is never
    // resized, so the reference stays good until the job runs.
    std::unique_ptr<GPUShader>& fs = (*ctx.batch_fragment_shaders)[fs_key.Index()];
    ctx.jobs.push_back(
        [&ctx, &fs, fs_key]()
        {
          fs = g_gpu_device->CreateShader(GPUShaderStage::Fragment, ctx.language,
                                          ctx.shadergen.GenerateBatchFragmentShader(fs_key), ctx.error);
          return (fs != nullptr);
        });
  }

  for (u32 index = 0; index < GPUBatchKey::COUNT; index++)
  {
    const GPUBatchKey key = GPUBatchKey::FromIndex(index);
    if (!HasBatchPipeline(key, ctx.rov_depth))
      continue;

    const std::unique_ptr<GPUShader>& vs = ctx.batch_vertex_shaders[key.IsTextured()][key.IsPalette()][key.IsSprite()];
    // Both references name slots that are still empty. The job reads them when it runs, after the
    // shader jobs have filled them, so the key used for the lookup here must be the one used to
    // fill it above.
    const std::unique_ptr<GPUShader>& fs = (*ctx.batch_fragment_shaders)[FragmentShaderKey(key, ctx.rov_depth).Index()];
    ctx.jobs.push_back(
        [this, &ctx, &vs, &fs, key]()
        {
          GPUPipeline::GraphicsConfig plconfig = GetBatchPipelineConfig(ctx, key);
          plconfig.vertex_shader = vs.get();
          plconfig.fragment_shader = fs.get();
          std::unique_ptr<GPUPipeline>& pipeline = m_pipelines.batch[key.Index()];
          pipeline = g_gpu_device->CreatePipeline(plconfig, ctx.error);
          return (pipeline != nullptr);
        });
  }

  if (m_wireframe_mode != GPUWireframeMode::Disabled)
  {
    // A single job makes both shaders and the pipeline, so it counts as one step of progress. It
    // borrows the plain untextured vertex shader compiled by the first of the jobs.
    ctx.jobs.push_back(
        [this, &ctx]()
        {
          std::unique_ptr<GPUShader> gs = g_gpu_device->CreateShader(
              GPUShaderStage::Geometry, ctx.language, ctx.shadergen.GenerateWireframeGeometryShader(), ctx.error);
          std::unique_ptr<GPUShader> fs = g_gpu_device->CreateShader(
              GPUShaderStage::Fragment, ctx.language, ctx.shadergen.GenerateWireframeFragmentShader(), ctx.error);
          if (!gs || !fs)
            return false;

          GPUPipeline::GraphicsConfig plconfig = {};
          plconfig.layout = GPUPipeline::Layout::SingleTextureAndUBO;
          plconfig.primitive = GPUPipeline::Topology::Triangles;
          plconfig.input_layout.vertex_stride = sizeof(BatchVertex);
          // The stride is still that of the whole vertex, because this pipeline reads the same
          // vertex buffer as the batch. Only position and colour are used.
          plconfig.input_layout.vertex_attributes =
              std::span<const GPUPipeline::VertexAttribute>(s_batch_vertex_attributes, 2);
          plconfig.rasterization = GPUPipeline::RasterizationState::GetNoCullState();
          plconfig.samples = m_multisamples;
          plconfig.per_sample_shading = ctx.shadergen.GetConfig().per_sample_shading;
          plconfig.SetTargetFormats(GPUTexture::Format::RGBA8, ctx.batch_depth_format);
          plconfig.render_pass_flags = ctx.feedback_flags;
          plconfig.vertex_shader = ctx.batch_vertex_shaders[0][0][0].get();
          plconfig.geometry_shader = gs.get();
          plconfig.fragment_shader = fs.get();
          // The overlay blends lines over the picture already drawn. The other mode writes its
          // output unblended.
          plconfig.blend = (m_wireframe_mode == GPUWireframeMode::OverlayWireframe)
                               ? GPUPipeline::BlendState::GetAlphaBlendingState()
                               : GPUPipeline::BlendState::GetNoBlendingState();
          // Only the colour channels are written, so alpha in VRAM stays as the batch left it.
          plconfig.blend.SetWriteMask(0x7);
          plconfig.depth = GPUPipeline::DepthState::GetNoTestsState();
          m_pipelines.wireframe = g_gpu_device->CreatePipeline(plconfig, ctx.error);
          return (m_pipelines.wireframe != nullptr);
        });
  }
}

void GPU_HW_Backend::AddUtilityJobs(CompileContext& ctx)
{
  GPU_HW_ShaderGen& shadergen = ctx.shadergen;
  const GPUDevice::DeviceFeatures& features = g_gpu_device->GetFeatures();

  // Must be the first job added here, since each pass added below takes this vertex shader when
  // its own job runs.
  ctx.jobs.push_back(
      [&ctx]()
      {
        ctx.screen_quad_vertex_shader = g_gpu_device->CreateShader(
            GPUShaderStage::Vertex, ctx.language, ctx.shadergen.GenerateScreenQuadVertexShader(1.0f), ctx.error);
        return (ctx.screen_quad_vertex_shader != nullptr);
      });

  // VRAM passes: one full-screen triangle each, limited by viewport and scissor, into the VRAM targets.
  GPUPipeline::GraphicsConfig vram_pass = {};
  vram_pass.layout = GPUPipeline::Layout::SingleTextureAndPushConstants;
  vram_pass.primitive = GPUPipeline::Topology::Triangles;
  vram_pass.rasterization = GPUPipeline::RasterizationState::GetNoCullState();
  vram_pass.blend = GPUPipeline::BlendState::GetNoBlendingState();
  vram_pass.samples = m_multisamples;
  vram_pass.render_pass_flags = ctx.feedback_flags;
  // The formats, samples and feedback flags match those of the batch pipelines, because these
  // passes draw into the same VRAM targets.
  vram_pass.SetTargetFormats(GPUTexture::Format::RGBA8, ctx.batch_depth_format);
  vram_pass.color_formats[1] = ctx.rov_depth ? GPUTexture::Format::R32F : GPUTexture::Format::Unknown;

  // Transfers replace pixels, so they write the depth of those pixels as well, without a test.
  // Otherwise stale depth would decide later mask checks or PGXP tests.
  const GPUPipeline::DepthState write_depth_state = ctx.needs_real_depth_buffer
                                                        ? GPUPipeline::DepthState::GetAlwaysWriteState()
                                                        : GPUPipeline::DepthState::GetNoTestsState();
  GPUPipeline::DepthState check_mask_depth_state = GPUPipeline::DepthState::GetNoTestsState();
  // The same comparison the batch uses for a mask check, so transfers and draws protect the same
  // pixels.
  check_mask_depth_state.SetDepthTest(GPUPipeline::DepthFunc::GreaterEqual);
  check_mask_depth_state.SetDepthWrite(true);

  for (u32 wrapped = 0; wrapped < 2; wrapped++)
  {
    for (u32 interlaced = 0; interlaced < 2; interlaced++)
    {
      GPUPipeline::GraphicsConfig config = vram_pass;
      config.depth = write_depth_state;
      // The loop counters are captured by value. The source is generated after the loops have
      // ended, when references to them would be dangling.
      ctx.AddPass(m_pipelines.vram_fill[wrapped][interlaced], config,
                  [&shadergen, wrapped, interlaced]()
                  { return shadergen.GenerateVRAMFillFragmentShader(wrapped != 0, interlaced != 0); });
    }
  }

  // Slot 1 respects the mask bit of the pixels it overwrites. Where there is no means to check it,
  // only slot 0 is built and slot 1 stays null.
  for (u32 check_mask = 0; check_mask < (ctx.mask_checking_transfers ? 2u : 1u); check_mask++)
  {
    const bool by_fetch = (check_mask && ctx.check_mask_by_fetch);
    GPUPipeline::GraphicsConfig config = vram_pass;
    // A check by depth needs the comparison state. A check by fetch is done in the shader, so the
    // depth state is the plain writing one.
    config.depth = (check_mask && !by_fetch) ? check_mask_depth_state : write_depth_state;
    config.layout =
        by_fetch ? GPUPipeline::Layout::SingleTextureAndUBO : GPUPipeline::Layout::SingleTextureAndPushConstants;
    ctx.AddPass(m_pipelines.vram_copy[check_mask], config,
                [&shadergen, by_fetch]() { return shadergen.GenerateVRAMCopyFragmentShader(by_fetch); });
  }

  for (u32 check_mask = 0; check_mask < (ctx.mask_checking_transfers ? 2u : 1u); check_mask++)
  {
    const bool by_fetch = (check_mask && ctx.check_mask_by_fetch);
    // The fetch variant uses a layout with a uniform buffer and an ordinary texture, so it takes
    // its pixels from a texture even where texture buffers are supported. The shader source and
    // the layout must both follow this one choice.
    const bool use_buffer = (features.supports_texture_buffers && !by_fetch);
    const bool use_storage_buffer = features.texture_buffers_emulated_with_ssbo;
    GPUPipeline::GraphicsConfig config = vram_pass;
    config.depth = (check_mask && !by_fetch) ? check_mask_depth_state : write_depth_state;
    config.layout = by_fetch     ? GPUPipeline::Layout::SingleTextureAndUBO
                    : use_buffer ? GPUPipeline::Layout::SingleTextureBufferAndPushConstants
                                 : GPUPipeline::Layout::SingleTextureAndPushConstants;
    ctx.AddPass(m_pipelines.vram_write[check_mask], config,
                [&shadergen, use_buffer, use_storage_buffer, by_fetch]()
                { return shadergen.GenerateVRAMWriteFragmentShader(use_buffer, use_storage_buffer, by_fetch); });
  }

  GPUPipeline::GraphicsConfig replacement = vram_pass;
  // Neither tests nor writes depth, unlike the other writes into VRAM.
  replacement.depth = GPUPipeline::DepthState::GetNoTestsState();
  ctx.AddPass(m_pipelines.vram_write_replacement, replacement,
              [&shadergen]() { return shadergen.GenerateCopyFragmentShader(); });

  if (m_write_mask_as_depth)
  {
    GPUPipeline::GraphicsConfig config = vram_pass;
    // Only depth is attached. There is no colour target, and the write mask below is zero to
    // match.
    config.SetTargetFormats(GPUTexture::Format::Unknown, ctx.depth_buffer_format);
    config.depth = GPUPipeline::DepthState::GetAlwaysWriteState();
    config.blend.SetWriteMask(0);
    ctx.AddPass(m_pipelines.vram_update_depth, config,
                [&shadergen]() { return shadergen.GenerateVRAMUpdateDepthFragmentShader(); });
  }

  // The display passes read single-sampled targets of their own.
  GPUPipeline::GraphicsConfig display_pass = vram_pass;
  display_pass.SetTargetFormats(GPUTexture::Format::RGBA8);
  display_pass.depth = GPUPipeline::DepthState::GetNoTestsState();
  // These passes draw into separate single-sampled textures even when VRAM is multisampled, and
  // they need no feedback from their target.
  display_pass.samples = 1;
  display_pass.render_pass_flags = GPUPipeline::NoRenderPassFlags;

  ctx.AddPass(m_pipelines.vram_readback, display_pass,
              [&shadergen]() { return shadergen.GenerateVRAMReadFragmentShader(); });
  for (u32 color_24bit = 0; color_24bit < 2; color_24bit++)
  {
    // Slot 1 is for 24-bit display data and slot 0 for 16-bit, the order in which users of the
    // array must index it.
    ctx.AddPass(m_pipelines.vram_extract[color_24bit], display_pass,
                [&shadergen, color_24bit]()
                { return shadergen.GenerateVRAMExtractFragmentShader(color_24bit != 0, false); });
  }

  if (m_pgxp_depth_buffer)
  {
    GPUPipeline::GraphicsConfig extract_depth = display_pass;
    // This variant reads two textures and writes two outputs, the second being depth, so both
    // layout and colour formats differ from the plain extraction.
    extract_depth.layout = GPUPipeline::Layout::MultiTextureAndPushConstants;
    extract_depth.color_formats[1] = GPUTexture::Format::R32F;
    ctx.AddPass(m_pipelines.vram_extract_depth, extract_depth,
                [&shadergen]() { return shadergen.GenerateVRAMExtractFragmentShader(false, true); });

    GPUPipeline::GraphicsConfig copy_depth = display_pass;
    copy_depth.SetTargetFormats(GPUTexture::Format::R32F);
    ctx.AddPass(m_pipelines.copy_depth, copy_depth, [&shadergen]() { return shadergen.GenerateCopyFragmentShader(); });
  }

  if (m_downsample_mode != GPUDownsampleMode::Disabled)
    ctx.jobs.push_back([this, &ctx]() { return CompileDownsamplePipelines(ctx.shadergen, ctx.error); });
}

void GPU_HW_Backend::DestroyPipelines()
{
  // Assigning an empty set releases each pipeline and leaves null pointers, so this is harmless
  // when nothing was compiled or when it is called twice.
  m_pipelines = {};
}

// The hardware renderer's own copies of the render settings: derived from the settings and what the device offers,
// corrected with on-screen messages, and applied again when the settings change.

#include "common/assert.h"
#include "common/error.h"
#include "common/log.h"

#include "util/gpu_device/gpu_device.h"
#include "util/imgui/imgui_manager.h"
#include "util/translation.h"

#include "core/gpu/gpu_hw.h"
#include "core/gpu/gpu_sw_backend.h"
#include "core/system/host.h"
#include "core/system/settings.h"

#include "fmt/format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

// Turns g_settings and the device's features into the renderer's own members, and rebuilds what
// depends on them. UpdateRenderSettings calls ApplyRenderSettings, which compares the new values
// with the members and the old settings, saves VRAM to the CPU copy if the buffers must go, sets
// the members and lets CheckSettings correct them. Pipelines are compiled and buffers created
// after that, because they have to follow the corrected members. If an attempt fails, the old
// settings are applied in the same way. CheckSettings changes members and not g_settings, so the
// user's choices are kept even where the device can't follow them.
LOG_CHANNEL(GPU_HW);

namespace
{

const char* YesNo(bool value)
{
  return value ? "YES" : "NO";
}

// Filters that produce partial coverage and therefore need dual-source blending or framebuffer fetch.
constexpr bool IsBlendedTextureFiltering(GPUTextureFilter filter)
{
  // The odd filters, and Cubic, whose coverage also falls between 0 and 1.
  return ((static_cast<u8>(filter) & 1u) != 0 || filter == GPUTextureFilter::Cubic);
}

// Returns an owned string, so the text given to fmt::runtime lives until the formatting is done.
std::string TranslatedFormat(const char* msg)
{
  return std::string(Host::TranslateToStringView("GPU_HW", msg));
}

// "GPU"/"DownsampleScale" as the back end reads it: below 1 it would leave the divisor search without an answer.
u32 GetDownsampleScaleSetting()
{
  return std::max<u32>(g_settings.gpu_downsample_scale, 1u);
}

// The largest divisor of the scale that is not above the limit.
u32 LargestDivisorNotAbove(u32 scale, u32 limit)
{
  // Starts at the smaller of the two, since no divisor exceeds the scale itself. Scale 6 with
  // limit 4 tries 4, which leaves 2, then 3, which fits. Scale 5 with limit 4 finds nothing and
  // gives 1.
  for (u32 d = std::min(limit, scale); d > 1; d--)
  {
    if ((scale % d) == 0)
      return d;
  }
  return 1;
}

// True colour overrides the accurate blending setting. Old and new settings are both compared
// through this helper, so switching accurate blending while true colour is on doesn't count as a
// change.
bool IsAccurateBlendingRequested(const Settings& settings)
{
  return (settings.gpu_accurate_blending && !settings.gpu_true_color);
}

// This is what the settings ask for. CheckSettings may still switch m_pgxp_depth_buffer off when
// the device can't provide it.
bool IsPGXPDepthBufferRequested(const Settings& settings)
{
  return (settings.gpu_pgxp_enable && settings.gpu_pgxp_depth_buffer);
}

// Includes the device feature, so where the device lacks it, old and new settings compare equal
// here and cause no recompile.
bool ShouldDisableColorPerspective(const Settings& settings)
{
  return (g_gpu_device->GetFeatures().noperspective_interpolation && settings.gpu_pgxp_enable &&
          settings.gpu_pgxp_texture_correction && !settings.gpu_pgxp_color_correction);
}

// Filters, PGXP's positions and upscaling all sample between texels, where a quad's seam may fall outside its texels.
bool WantsClampedUVs(const Settings& settings, u32 resolution_scale)
{
  return (settings.gpu_texture_filter != GPUTextureFilter::Nearest ||
          settings.gpu_sprite_texture_filter != GPUTextureFilter::Nearest || settings.gpu_pgxp_enable ||
          resolution_scale > 1);
}

} // namespace

// Works out the scale from the settings, the window and the current display mode, without changing
// any member. ApplyRenderSettings, CheckSettings and UpdateResolutionScale all call it, so they
// agree as long as those inputs stay the same.
u8 GPU_HW_Backend::CalculateResolutionScale() const
{
  // A row of scaled VRAM has to fit into one texture. The outer maximum keeps the limit at 1 or
  // more.
  const u32 max_scale = std::max<u32>(g_gpu_device->GetMaxTextureSize() / VRAM_WIDTH, 1u);

  u32 scale;
  if (g_settings.gpu_resolution_scale != 0)
  {
    scale = std::min<u32>(g_settings.gpu_resolution_scale, max_scale);
  }
  else
  {
    // Automatic: enough upscaled lines to fill the window, more for a wide window with the widescreen hack.
    const u32 display_height = std::get<1>(m_gpu->GetFullDisplayResolution(false));
    const bool pal = ((m_gpu->gpustat & (1u << 20)) != 0);
    // Without a display height, a nominal one for the video standard avoids dividing by zero.
    const u32 height = (display_height != 0) ? display_height : (pal ? 288u : 240u);
    const float window_width = static_cast<float>(g_gpu_device->GetWindowWidth());
    const float window_height = static_cast<float>(g_gpu_device->GetWindowHeight());
    float factor = 1.0f;
    if (g_settings.gpu_widescreen_hack && window_height > 0.0f)
      factor = std::max(1.0f, (window_width / window_height) / 1.3333334f);
    // Rounds up, so the picture has at least as many lines as the window: 1080 / 240 = 4.5 becomes
    // 5. For a 1920x1080 window with the widescreen hack, the factor of about 1.33 raises that to
    // 6. A window height of 0 gives 0, which the next step turns into 1.
    const s32 preferred = static_cast<s32>(std::ceil(window_height * factor / static_cast<float>(height)));
    VERBOSE_LOG("Height = {}, preferred scale = {}", height, preferred);
    scale = (preferred <= 0) ? 1u : std::min<u32>(max_scale, static_cast<u32>(preferred));
  }

  // The adaptive pass halves the picture at each level, so the scale is brought down to a power of
  // two, for example 6 to 4.
  if (g_settings.gpu_downsample_mode == GPUDownsampleMode::Adaptive && scale >= 2 && !std::has_single_bit(scale))
  {
    const u32 new_scale = std::bit_floor(scale);
    WARNING_LOG("Resolution scale {}x not supported for adaptive downsampling, using {}x", scale, new_scale);
    // A message appears only if the user picked the scale; an automatic scale is lowered with just
    // the log entry.
    if (g_settings.gpu_resolution_scale != 0)
    {
      Host::AddIconOSDMessage(
          "ResolutionNotPow2", "",
          fmt::format(fmt::runtime(TranslatedFormat(
                          "Resolution scale {0}x not supported for adaptive downsampling, using {1}x.")),
                      scale, new_scale),
          10.0f);
    }
    scale = new_scale;
  }

  // The result is stored in 8 bits, so a larger scale would wrap instead of stopping at 255.
  return static_cast<u8>(std::clamp<u32>(scale, 1u, 255u));
}

GPUDownsampleMode GPU_HW_Backend::GetDownsampleMode(u32 scale) const
{
  // At 1x there are no extra pixels to average.
  return (scale == 1) ? GPUDownsampleMode::Disabled : g_settings.gpu_downsample_mode;
}

// Brings the members into line with what the device can do and tells the user about it. It must
// run after ApplyRenderSettings has filled the members and before pipelines and buffers are made
// from them.
void GPU_HW_Backend::CheckSettings()
{
  const GPUDevice::DeviceFeatures& features = g_gpu_device->GetFeatures();

  // m_multisamples already holds the count the device accepted, so a difference from the setting
  // means the request was lowered.
  if (m_multisamples != g_settings.gpu_multisamples)
  {
    Host::AddIconOSDMessage("MSAAUnsupported", "",
                            fmt::format(fmt::runtime(TranslatedFormat("{}x MSAA is not supported, using {}x instead.")),
                                        g_settings.gpu_multisamples, m_multisamples),
                            20.0f);
  }
  else
  {
    Host::RemoveKeyedOSDMessage("MSAAUnsupported");
  }

  if (g_settings.gpu_per_sample_shading && !features.per_sample_shading)
  {
    Host::AddIconOSDMessage("SSAAUnsupported", "", TranslatedFormat("SSAA is not supported, using MSAA instead."),
                            15.0f);
  }

  if (!features.dual_source_blend && !features.framebuffer_fetch &&
      (IsBlendedTextureFiltering(m_texture_filtering) || IsBlendedTextureFiltering(m_sprite_texture_filtering)))
  {
    Host::AddIconOSDMessage("TextureFilterUnsupported", "",
                            fmt::format(fmt::runtime(TranslatedFormat(
                                            "Texture filter '{}/{}' is not supported with the current renderer.")),
                                        Settings::GetTextureFilterDisplayName(m_texture_filtering),
                                        Settings::GetTextureFilterDisplayName(m_sprite_texture_filtering)),
                            2.0f);
    m_texture_filtering = GPUTextureFilter::Nearest;
    m_sprite_texture_filtering = GPUTextureFilter::Nearest;
    // With both filters now Nearest, differing filters are no longer a reason for separate sprite
    // shaders. What remains is the rounding half of the condition in ApplyRenderSettings.
    m_allow_sprite_mode = (g_settings.gpu_force_round_texcoords && m_resolution_scale >= 2);
  }

  const bool accurate_blending = IsAccurateBlendingRequested(g_settings);
  if (accurate_blending && !features.framebuffer_fetch && !features.feedback_loops && !features.raster_order_views)
  {
    Host::AddIconOSDMessage(
        "AccurateBlendingUnsupported", "",
        TranslatedFormat("Accurate blending is not supported by your current GPU.\nIt requires framebuffer fetch, "
                         "feedback loops, or rasterizer order views."),
        10.0f);
  }
  else if (IsUsingMultisampling() && !features.framebuffer_fetch && features.raster_order_views &&
           (accurate_blending || (m_pgxp_depth_buffer && !features.feedback_loops)))
  {
    Host::AddIconOSDMessage("AccurateBlendingUnsupported", "",
                            TranslatedFormat("Multisample anti-aliasing is not supported when using ROV blending."),
                            10.0f);
    // Reached when blending or the PGXP depth buffer would have to go through rasterizer order
    // views, which can't be combined with multisampling here. The pipelines and buffers made
    // afterwards then use a single sample.
    m_multisamples = 1;
  }

  if (m_pgxp_depth_buffer && !features.feedback_loops && !features.framebuffer_fetch && !features.raster_order_views)
  {
    Host::AddIconOSDMessage(
        "AccurateBlendingUnsupported", "",
        TranslatedFormat("PGXP depth buffer is not supported by your current GPU or renderer.\nIt requires framebuffer "
                         "fetch, feedback loops, or rasterizer order views."),
        10.0f);
    m_pgxp_depth_buffer = false;
  }

  if (m_wireframe_mode != GPUWireframeMode::Disabled && !features.geometry_shaders)
  {
    Host::AddIconOSDMessage(
        "GeometryShadersUnsupported", "",
        TranslatedFormat("Geometry shaders are not supported by your GPU, and are required for wireframe rendering."),
        20.0f);
    m_wireframe_mode = GPUWireframeMode::Disabled;
  }

  if (m_downsample_mode == GPUDownsampleMode::Box)
  {
    const u32 resolution_scale = CalculateResolutionScale();
    const u32 box_downscale = GetDownsampleScaleSetting();
    // The box needs a whole number of pixels on each side. Scale 6 with a downsample scale of 4
    // uses 3, so blocks of 2x2 turn the 6x picture into a 3x one.
    const u32 divisor = LargestDivisorNotAbove(resolution_scale, box_downscale);
    if (box_downscale != divisor)
    {
      Host::AddIconOSDMessage(
          "BoxDownsampleUnsupported", "",
          fmt::format(fmt::runtime(TranslatedFormat(
                          "Resolution scale {0}x is not divisible by downsample scale {1}x, using {2}x instead.")),
                      resolution_scale, box_downscale, divisor),
          10.0f);
    }
    else
    {
      Host::RemoveKeyedOSDMessage("BoxDownsampleUnsupported");
    }

    // If the chosen scale is itself the divisor, the blocks would be 1x1 and the pass would only
    // copy. Scale 2 with downsample scale 2 is such a case.
    if (g_settings.gpu_resolution_scale == divisor)
      m_downsample_mode = GPUDownsampleMode::Disabled;
  }

  if (!features.noperspective_interpolation && g_settings.gpu_pgxp_enable && g_settings.gpu_pgxp_texture_correction &&
      !g_settings.gpu_pgxp_color_correction)
  {
    WARNING_LOG("Disable color perspective not supported, but should be used.");
  }
}

// For when the scale may change although no setting did, as with the automatic scale and a new
// window size. Passing g_settings as the old settings makes every old-to-new comparison equal, so
// the new scale is what triggers the rebuild.
void GPU_HW_Backend::UpdateResolutionScale()
{
  if (CalculateResolutionScale() != m_resolution_scale)
    UpdateRenderSettings(g_settings);
}

// Tries the new settings and, if that fails, rebuilds under the old ones. A failed attempt has
// already destroyed pipelines or buffers, so going back means a second full run of
// ApplyRenderSettings, not just restoring members.
void GPU_HW_Backend::UpdateRenderSettings(const Settings& old_settings)
{
  Error error;
  bool buffers_failed = false;
  if (ApplyRenderSettings(old_settings, &error, &buffers_failed))
    return;

  // Keep the frontend running: tell the user, and go back to what rendered before.
  if (buffers_failed)
  {
    ERROR_LOG("Failed to recreate buffers.");
    Host::ReportErrorAsync("Error", "Failed to recreate buffers.");
  }
  else
  {
    // The error text is filled by pipeline compilation alone, which is why a buffer failure gets a
    // fixed message.
    Host::ReportErrorAsync("Error", fmt::format("Failed to recompile pipelines: {}", error.GetDescription()));
  }

  // The renderer reads its remaining options from the settings, so it rebuilds under the previous ones; the caller
  // waits for this, and the settings are given back unchanged.
  const Settings attempted = g_settings;
  // ApplyRenderSettings reads the global g_settings, so the old values have to be in place during
  // the call. The attempted ones are passed as its old settings, which makes it see the same
  // differences in reverse.
  g_settings = old_settings;
  Error rebuild_error;
  bool rebuild_buffers_failed = false;
  const bool rebuilt = ApplyRenderSettings(attempted, &rebuild_error, &rebuild_buffers_failed);
  g_settings = attempted;
  // With neither the new nor the old settings working, there are no pipelines or buffers left to
  // draw with.
  if (!rebuilt)
  {
    if (rebuild_buffers_failed)
      Panic("Failed to recreate buffers.");
    ERROR_LOG("Failed to recompile pipelines: {}", rebuild_error.GetDescription());
    Panic("Failed to recompile pipelines.");
  }
}

// Makes the members, pipelines and buffers match g_settings. On failure it returns false with the
// broken part destroyed, which the next call recognises by the null VRAM texture or the null
// readback pipeline. buffers_failed says which of the two went wrong.
bool GPU_HW_Backend::ApplyRenderSettings(const Settings& old_settings, Error* error, bool* buffers_failed)
{
  const GPUDevice::DeviceFeatures& features = g_gpu_device->GetFeatures();

  const u8 resolution_scale = CalculateResolutionScale();
  const u8 multisamples = static_cast<u8>(g_gpu_device->GetSupportedMultisamples(g_settings.gpu_multisamples));
  const bool clamp_uvs = WantsClampedUVs(g_settings, resolution_scale);
  const bool accurate_blending = IsAccurateBlendingRequested(g_settings);
  const bool pgxp_depth_buffer = IsPGXPDepthBufferRequested(g_settings);
  const bool allow_sprite_mode = (g_settings.gpu_texture_filter != g_settings.gpu_sprite_texture_filter ||
                                  (g_settings.gpu_force_round_texcoords && resolution_scale >= 2));
  const bool upscaled = (resolution_scale >= 2);

  // A previous attempt that failed may have left no buffers behind.
  bool framebuffer_changed = (m_vram.texture == nullptr);
  // Stays true when the scale or the sample count changes; only the last branch below looks at
  // single settings and may clear it.
  bool shaders_changed = true;
  if (resolution_scale != m_resolution_scale)
  {
    const auto [display_width, display_height] = m_gpu->GetEffectiveDisplayResolution(false);
    Host::AddIconOSDMessage(
        "ResolutionScaleChanged", "",
        fmt::format(fmt::runtime(TranslatedFormat("Resolution scale set to {0}x (display {1}x{2}, VRAM {3}x{4})")),
                    resolution_scale, display_width * resolution_scale, display_height * resolution_scale,
                    VRAM_WIDTH * resolution_scale, VRAM_HEIGHT * resolution_scale),
        5.0f);
    framebuffer_changed = true;
  }
  else if (multisamples != m_multisamples)
  {
    framebuffer_changed = true;
  }
  else
  {
    framebuffer_changed |=
        (accurate_blending != IsAccurateBlendingRequested(old_settings) || pgxp_depth_buffer != m_pgxp_depth_buffer);
    // Settings that have no effect at 1x count only when upscaled, and the downsample scale only
    // in Box mode, where the block size is compiled into the shader. Changing it from 2 to 4 under
    // Adaptive therefore recompiles nothing.
    shaders_changed =
        (m_vram.texture == nullptr || g_settings.gpu_true_color != m_true_color ||
         g_settings.gpu_debanding != old_settings.gpu_debanding ||
         g_settings.gpu_per_sample_shading != old_settings.gpu_per_sample_shading ||
         (upscaled && g_settings.gpu_scaled_dithering != old_settings.gpu_scaled_dithering) ||
         (upscaled && g_settings.gpu_texture_filter == GPUTextureFilter::Nearest &&
          g_settings.gpu_force_round_texcoords != old_settings.gpu_force_round_texcoords) ||
         accurate_blending != IsAccurateBlendingRequested(old_settings) ||
         g_settings.gpu_texture_filter != old_settings.gpu_texture_filter ||
         g_settings.gpu_sprite_texture_filter != old_settings.gpu_sprite_texture_filter || clamp_uvs != m_clamp_uvs ||
         (upscaled && (g_settings.gpu_downsample_mode != old_settings.gpu_downsample_mode ||
                       (g_settings.gpu_downsample_mode == GPUDownsampleMode::Box &&
                        g_settings.gpu_downsample_scale != old_settings.gpu_downsample_scale))) ||
         (features.geometry_shaders && g_settings.gpu_wireframe_mode != old_settings.gpu_wireframe_mode) ||
         pgxp_depth_buffer != m_pgxp_depth_buffer ||
         ShouldDisableColorPerspective(g_settings) != ShouldDisableColorPerspective(old_settings) ||
         allow_sprite_mode != m_allow_sprite_mode);
  }
  // A previous attempt that failed left no pipelines behind either.
  shaders_changed |= (framebuffer_changed || !m_pipelines.vram_readback);

  if (multisamples != m_multisamples || g_settings.gpu_per_sample_shading != old_settings.gpu_per_sample_shading)
  {
    Host::AddIconOSDMessage(
        "MultisamplingChanged", "",
        (g_settings.gpu_per_sample_shading && features.per_sample_shading)
            ? fmt::format(fmt::runtime(TranslatedFormat("Multisample anti-aliasing set to {}x (SSAA).")), multisamples)
            : fmt::format(fmt::runtime(TranslatedFormat("Multisample anti-aliasing set to {}x.")), multisamples),
        5.0f);
  }

  if (framebuffer_changed)
  {
    // The CPU copy carries VRAM across the new buffers; without buffers or pipelines it is already all there is.
    if (m_vram.texture && m_pipelines.vram_readback)
    {
      RestoreDeviceContext();
      // Must come before DestroyBuffers and before the members are overwritten, while the old
      // buffers, pipelines and scale still belong together.
      ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
      if (!m_sw_renderer)
        DownloadCLUT(g_gpu_clut);
    }
    DestroyBuffers();
  }

  m_resolution_scale = resolution_scale;
  m_multisamples = multisamples;
  m_texture_filtering = g_settings.gpu_texture_filter;
  m_sprite_texture_filtering = g_settings.gpu_sprite_texture_filter;
  // Line detection has a purpose only with upscaling, so at 1x it is forced to 0 whatever the
  // setting says.
  m_line_detect_mode = upscaled ? static_cast<u8>(g_settings.gpu_line_detect_mode) : 0;
  m_downsample_mode = GetDownsampleMode(resolution_scale);
  m_wireframe_mode = g_settings.gpu_wireframe_mode;
  m_clamp_uvs = clamp_uvs;
  m_compute_uv_range = clamp_uvs;
  m_true_color = g_settings.gpu_true_color;
  m_allow_sprite_mode = allow_sprite_mode;
  // The pending batch state may still ask for sprite shaders, which won't exist after the
  // recompile.
  if (!m_allow_sprite_mode)
    m_batch.config.sprite_mode = false;
  const bool pgxp_depth_changed = (pgxp_depth_buffer != m_pgxp_depth_buffer);
  if (pgxp_depth_changed)
  {
    // These flags describe the depth buffer as it was used before the switch and must not carry
    // over to the next draw.
    m_batch.config.use_depth_buffer = false;
    m_depth_was_copied = false;
    m_pgxp_depth_buffer = pgxp_depth_buffer;
  }

  // From here on the members may differ from g_settings, so the steps below have to use the
  // members for whatever CheckSettings can correct.
  CheckSettings();
  // Without buffers the readback above has just filled the CPU copy, which seeds a new shadow as it is.
  UpdateSoftwareRenderer(m_vram.texture != nullptr && m_pipelines.vram_readback != nullptr);
  // Comes after the corrections and the shadow's setup, so the log shows what is in use, not just
  // what was asked for.
  PrintSettingsToLog();

  if (shaders_changed)
  {
    DestroyPipelines();
    if (!CompilePipelines(error))
    {
      // Clears a partly compiled set. The missing readback pipeline then forces a full recompile
      // on the next call, even if no setting differs.
      DestroyPipelines();
      ERROR_LOG("Failed to recompile pipelines: {}", error->GetDescription());
      *buffers_failed = false;
      return false;
    }
  }

  if (framebuffer_changed)
  {
    // The pool may still hold textures of the old size. Emptying it and waiting for the GPU lets
    // go of them before the new, possibly much larger buffers are requested.
    g_gpu_device->PurgeTexturePool();
    g_gpu_device->ExecuteAndWaitForGPUIdle();
    if (!CreateBuffers())
    {
      // Removes half-made buffers, so the null VRAM texture tells the next call to create them
      // again. VRAM itself is still in the CPU copy.
      DestroyBuffers();
      *buffers_failed = true;
      return false;
    }

    UpdateDownsamplingLevels();
    RestoreDeviceContext();
    // Refills the new buffers from the CPU copy. The mask bits are part of this data, so the depth
    // values derived from them have to be written afterwards, and the display is updated last from
    // the restored VRAM.
    UpdateVRAMOnGPU(0, 0, VRAM_WIDTH, VRAM_HEIGHT, g_vram, VRAM_WIDTH * sizeof(u16), false, false, VRAM_SIZE_RECT);
    if (m_write_mask_as_depth)
      UpdateDepthBufferFromMaskBit();
    UpdateDisplay(m_gpu->presented_state);
  }
  else if (pgxp_depth_changed && m_vram.depth_texture)
  {
    if (m_pgxp_depth_buffer)
      ClearDepthBuffer();
    else if (m_write_mask_as_depth)
      UpdateDepthBufferFromMaskBit();
  }

  if (g_settings.gpu_downsample_mode != old_settings.gpu_downsample_mode ||
      (g_settings.gpu_downsample_mode == GPUDownsampleMode::Box &&
       g_settings.gpu_downsample_scale != old_settings.gpu_downsample_scale))
  {
    UpdateDownsamplingLevels();
  }

  return true;
}

// Creates or removes the software renderer that shadows the hardware one for readbacks. Does
// nothing if its presence already matches the setting.
void GPU_HW_Backend::UpdateSoftwareRenderer(bool copy_vram_from_hw)
{
  const bool wanted = g_settings.gpu_use_software_renderer_for_readbacks;
  if ((m_sw_renderer != nullptr) == wanted)
    return;

  if (!wanted)
  {
    m_sw_renderer->Shutdown();
    m_sw_renderer.reset();
    return;
  }

  // Kept in a local until it is fully set up, so m_sw_renderer is never a shadow that failed to
  // start or lacks its state.
  std::unique_ptr<GPUBackend> shadow = CreateSoftwareShadowBackend();
  if (!shadow->Initialize(true))
  {
    // Readbacks then come from the device, as without the setting.
    shadow->Shutdown();
    return;
  }

  if (copy_vram_from_hw)
  {
    // Draws still waiting in the batch have to reach VRAM first, or they would be missing from the
    // copy the shadow continues from.
    FlushRender();
    ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
  }

  // The shadow draws into the CPU copy, so it only needs the state that is not in VRAM.
  GPUBackendSetDrawingAreaCommand* dcmd = shadow->NewSetDrawingAreaCommand();
  dcmd->new_area[0] = drawing_area.left;
  dcmd->new_area[1] = drawing_area.top;
  dcmd->new_area[2] = drawing_area.right;
  dcmd->new_area[3] = drawing_area.bottom;
  shadow->PushCommand(dcmd);
  // The shadow gets the register and the 8-bit flag and loads the palette itself, so the CPU copy
  // of VRAM must already be filled. An invalid CLUT is left for a later command to set.
  if (m_gpu->IsCLUTValid())
  {
    GPUBackendUpdateCLUTCommand* ccmd = shadow->NewUpdateCLUTCommand();
    ccmd->reg = static_cast<u16>(m_gpu->clut_reg);
    ccmd->clut_is_8bit = m_gpu->clut_is_8bit ? 1 : 0;
    shadow->PushCommand(ccmd);
  }

  m_sw_renderer = std::move(shadow);
}

// Mostly prints members, since CheckSettings may have changed them. The remaining settings are
// combined with the condition under which they count, such as rounding with a scale above 1.
void GPU_HW_Backend::PrintSettingsToLog()
{
  const GPUDevice::DeviceFeatures& features = g_gpu_device->GetFeatures();
  INFO_LOG("Resolution Scale: {} ({}x{}), maximum {}", m_resolution_scale, VRAM_WIDTH * m_resolution_scale,
           VRAM_HEIGHT * m_resolution_scale, g_gpu_device->GetMaxTextureSize() / VRAM_WIDTH);
  INFO_LOG("Multisampling: {}x{}", m_multisamples,
           (g_settings.gpu_per_sample_shading && features.per_sample_shading) ? " (per sample shading)" : "");
  INFO_LOG("Dithering: {}{}", m_true_color ? "Disabled" : "Enabled",
           (m_true_color && g_settings.gpu_debanding)
               ? " (Debanding)"
               : ((!m_true_color && g_settings.gpu_scaled_dithering) ? " (Scaled)" : ""));
  INFO_LOG("Force round texture coordinates: {}",
           (g_settings.gpu_force_round_texcoords && m_resolution_scale > 1) ? "Enabled" : "Disabled");
  INFO_LOG("Texture Filtering: {}/{}", Settings::GetTextureFilterDisplayName(m_texture_filtering),
           Settings::GetTextureFilterDisplayName(m_sprite_texture_filtering));
  INFO_LOG("Dual-source blending: {}", m_supports_dual_source_blend ? "Supported" : "Not supported");
  INFO_LOG("Clamping UVs: {}", YesNo(m_clamp_uvs));
  INFO_LOG("Depth buffer: {}", YesNo(m_pgxp_depth_buffer));
  INFO_LOG("Downsampling: {}", Settings::GetDownsampleModeDisplayName(m_downsample_mode));
  INFO_LOG("Wireframe rendering: {}", Settings::GetGPUWireframeModeDisplayName(m_wireframe_mode));
  INFO_LOG("Line detection: {}",
           Settings::GetLineDetectModeDisplayName(static_cast<GPULineDetectMode>(m_line_detect_mode)));
  INFO_LOG("Using software renderer for readbacks: {}", YesNo(m_sw_renderer != nullptr));
  INFO_LOG("Separate sprite shaders: {}", YesNo(m_allow_sprite_mode));
}

// Sets the number both downsampling passes work with, from the corrected mode and scale, so it has
// to run again when either changes. CompileDownsamplePipelines also calls it, because pipelines
// are built before the buffers.
void GPU_HW_Backend::UpdateDownsamplingLevels()
{
  if (m_downsample_mode == GPUDownsampleMode::Box)
  {
    // Uses the same divisor search as CheckSettings, so the result matches the message shown to
    // the user. Scale 8 with downsample scale 3 finds 2, giving 4x4 blocks and a 2x picture.
    const u32 divisor = LargestDivisorNotAbove(m_resolution_scale, GetDownsampleScaleSetting());
    m_downsample_scale_or_levels = m_resolution_scale / divisor;
  }
  else if (m_downsample_mode == GPUDownsampleMode::Adaptive)
  {
    // Halvings of the upscaled width until it is below 2048, counting the first: floor(log2(scale)) + 1.
    m_downsample_scale_or_levels = static_cast<u32>(std::bit_width(static_cast<u32>(m_resolution_scale)));
  }
  else
  {
    // 0 means off. The passes raise it to at least 1 before dividing or shifting by it.
    m_downsample_scale_or_levels = 0;
  }

  // The needed size may have changed with the mode or the factor. EnsureDownsampleTexture fetches
  // a fitting texture at the next pass.
  g_gpu_device->RecycleTexture(std::move(m_downsample_texture));
}

/*
 * Creates, resizes and destroys the one global GPU device together with the UI that draws through
 * it. Creation tries the requested API, may fall back to OpenGL, and then starts the UI manager; a
 * failure at any of these steps leaves g_gpu_device null. The window functions and the release
 * return at once on a null device, so they can be called before creation or after release. Window
 * changes run on the device thread first, and the emulated system is told afterwards.
 */
#include "common/error.h"
#include "common/log.h"

#include "util/gpu_device/gpu_device.h"
#include "util/imgui/imgui_manager.h"
#include "util/translation.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"

#include <fmt/format.h>

#include <optional>

LOG_CHANNEL(Host);

// Bumped whenever the layout of the shader cache changes.
static constexpr u32 SHADER_CACHE_VERSION = 18;

// One device of one API; named like its caller so that its log lines say where they come from.
static bool CreateGPUDevice(RenderAPI api, Error* error);

bool Host::CreateGPUDevice(RenderAPI api, Error* error)
{
  // The leading :: selects the static function of this file; without it the name would mean this
  // very function and the call would recurse without end.
  if (!::CreateGPUDevice(api, error))
  {
    // The default API is only a guess: without a Vulkan device, OpenGL through EGL (llvmpipe at worst) is tried
    // once. An API the user or the frontend chose is not replaced.
    if (api != RenderAPI::Vulkan || g_settings.gpu_renderer == GPURenderer::Vulkan || GPUDevice::IsPreferredAPISet())
      return false;

    WARNING_LOG("No Vulkan device could be created, trying OpenGL.");
    // When this succeeds, the error may still hold the message of the Vulkan attempt, so the
    // outcome is read from the return value.
    if (!::CreateGPUDevice(RenderAPI::OpenGL, error))
      return false;
  }

  Error imgui_error;
  // The setting is a percentage and the manager takes a factor: 150 becomes 1.5.
  if (!ImGuiManager::Initialize(g_settings.display_osd_scale / 100.0f, g_settings.display_show_osd_messages,
                                &imgui_error))
  {
    ERROR_LOG("Failed to initialize ImGuiManager: {}", imgui_error.GetDescription());
    Error::SetStringFmt(error, "Failed to initialize ImGuiManager: {}", imgui_error.GetDescription());
    // The device did come up, but it is torn down again so that a false result goes with a null
    // g_gpu_device here too.
    g_gpu_device->Destroy();
    g_gpu_device.reset();
    return false;
  }

  return true;
}

static bool CreateGPUDevice(RenderAPI api, Error* error)
{
  INFO_LOG("Trying to create a {} GPU device...", GPUDevice::RenderAPIToString(api));
  g_gpu_device = GPUDevice::CreateDeviceForAPI(api);

  // Stays empty for the automatic setting, which keeps "no preference" apart from an explicit true
  // or false.
  std::optional<bool> exclusive_fullscreen_control;
  if (g_settings.display_exclusive_fullscreen_control != DisplayExclusiveFullscreenControl::Automatic)
  {
    exclusive_fullscreen_control =
        (g_settings.display_exclusive_fullscreen_control == DisplayExclusiveFullscreenControl::Allowed);
  }

  // Each bit set here turns one feature off; 0 disables nothing.
  GPUDevice::FeatureMask disabled_features = 0;
  if (g_settings.gpu_disable_dual_source_blend)
    disabled_features |= GPUDevice::FEATURE_MASK_DUAL_SOURCE_BLEND;
  if (g_settings.gpu_disable_framebuffer_fetch)
    disabled_features |= GPUDevice::FEATURE_MASK_FRAMEBUFFER_FETCH;
  if (g_settings.gpu_disable_texture_buffers)
    disabled_features |= GPUDevice::FEATURE_MASK_TEXTURE_BUFFERS;
  if (g_settings.gpu_disable_memory_import)
    disabled_features |= GPUDevice::FEATURE_MASK_MEMORY_IMPORT;
  if (g_settings.gpu_disable_raster_order_views)
    disabled_features |= GPUDevice::FEATURE_MASK_RASTER_ORDER_VIEWS;

  Error create_error;
  // The condition below stops at a null device without calling Create, so this case needs its own
  // message before both failures share one path.
  if (!g_gpu_device)
    Error::SetStringFmt(&create_error, "No GPU device back end exists for {}.", GPUDevice::RenderAPIToString(api));

  if (!g_gpu_device ||
      !g_gpu_device->Create(g_settings.gpu_adapter,
                            g_settings.gpu_disable_shader_cache ? std::string_view()
                                                                : std::string_view(EmuFolders::Cache),
                            SHADER_CACHE_VERSION, g_settings.gpu_use_debug_device, System::GetEffectiveVSyncMode(),
                            System::ShouldAllowPresentThrottle(), g_settings.gpu_threaded_presentation,
                            exclusive_fullscreen_control, disabled_features, &create_error))
  {
    ERROR_LOG("Failed to create GPU device: {}", create_error.GetDescription());
    // Destroy also runs on a device whose Create failed; the reset afterwards is what marks the
    // device as absent for the other functions.
    if (g_gpu_device)
      g_gpu_device->Destroy();
    g_gpu_device.reset();

    // The translated text is known only at run time, so the format string is not checked at
    // compile time. A translation may use {0} for the reason and {1} for the API name, and no
    // other fields.
    Error::SetStringFmt(
        error,
        fmt::runtime(Host::TranslateToStringView(
            "System", "Failed to create render device:\n\n{0}\n\nThis may be due to your GPU not supporting the chosen "
                      "renderer ({1}), or because your graphics drivers need to be updated.")),
        create_error.GetDescription(), GPUDevice::RenderAPIToString(api));
    return false;
  }

  return true;
}

void Host::UpdateDisplayWindow()
{
  if (!g_gpu_device)
    return;

  bool updated = false;
  // The result is written to a local by reference and read right after the call, so this relies on
  // RunOnDeviceThread returning only when the lambda has finished.
  GPUDevice::RunOnDeviceThread(
      [&updated]()
      {
        updated = g_gpu_device->UpdateWindow();
        if (updated)
          ImGuiManager::WindowResized();
      });

  if (!updated)
  {
    Host::ReportErrorAsync("Error", "Failed to change window after update. The log may contain more information.");
    return;
  }

  if (System::IsValid())
  {
    System::UpdateSpeedLimiterState();
    // A running system draws again with its next frame; a paused one has to be asked to.
    if (System::IsPaused())
      System::InvalidateDisplay();
  }
}

void Host::ResizeDisplayWindow(s32 width, s32 height, float scale)
{
  if (!g_gpu_device)
    return;

  DEV_LOG("Display window resized to {}x{}", width, height);

  GPUDevice::RunOnDeviceThread(
      [width, height, scale]()
      {
        g_gpu_device->ResizeWindow(width, height, scale);
        ImGuiManager::WindowResized();
      });

  // Without a system, resizing the device and the UI is all there is to do.
  if (!System::IsValid())
    return;

  // Twice on purpose, not once.
  if (System::IsPaused())
  {
    System::InvalidateDisplay();
    System::InvalidateDisplay();
  }

  System::HostDisplayResized();
}

void Host::ReleaseGPUDevice()
{
  if (!g_gpu_device)
    return;

  // The UI goes first, while the device that its textures were made on still exists. The device is
  // reset last, because the log line and Destroy still need it.
  ImGuiManager::DestroyOverlayTextures();
  FullscreenUI::Shutdown();
  ImGuiManager::Shutdown();

  INFO_LOG("Destroying {} GPU device...", GPUDevice::RenderAPIToString(g_gpu_device->GetRenderAPI()));
  g_gpu_device->Destroy();
  g_gpu_device.reset();
}

/*
 * Creates and replaces the machine's renderer, and plugs the configured controllers into their
 * ports. CreateGPU decides whether the present device can stay, makes the renderer and stores it
 * in g_gpu. RecreateGPU calls it with the switching flag set, after copying the old renderer's
 * state and the timing events into a buffer, and reads that buffer back into the new renderer.
 * UpdateControllers is separate from both and rebuilds the ports from the settings.
 */
#include "common/assert.h"
#include "common/error.h"
#include "common/log.h"

#include "util/gpu_device/gpu_device.h"
#include "util/imgui/imgui_manager.h"
#include "util/postprocessing/postprocessing.h"
#include "util/state_wrapper.h"
#include "util/translation.h"

#include "core/gpu/gpu.h"
#include "core/gpu/gpu_sw.h"
#include "core/input/controller.h"
#include "core/input/pad.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"
#include "core/system/timing_event.h"

#include <fmt/format.h>

#include <memory>
#include <new>

LOG_CHANNEL(System);

// With CPU display on and both post-processing switches off this is false, and CreateGPU can then
// run the software renderer with no device at all.
bool System::SoftwareRendererNeedsDevice()
{
  return !GPU_SW::IsCPUDisplayEnabled() || Host::GetBoolSettingValue("PostProcessing", "Enabled", false) ||
         Host::GetBoolSettingValue("InternalPostProcessing", "Enabled", false);
}

// A false result leaves g_gpu as it was, since the pointer is replaced only once a new renderer
// exists. Only device creation receives error; a renderer that fails is logged instead.
bool System::CreateGPU(GPURenderer renderer, bool is_switching, Error* error)
{
  const RenderAPI api = Settings::GetRenderAPIForRenderer(renderer);

  // The software renderer draws into whichever device there is, and makes its pictures without one where the host
  // takes them so; a hardware renderer needs a device of its own API.
  const bool keep_device = g_gpu_device ? (renderer == GPURenderer::Software ||
                                           GPUDevice::IsSameRenderAPI(g_gpu_device->GetRenderAPI(), api))
                                        : (renderer == GPURenderer::Software && !SoftwareRendererNeedsDevice());
  if (!keep_device)
  {
    if (g_gpu_device)
    {
      WARNING_LOG("Recreating GPU device, expecting {} got {}", GPUDevice::RenderAPIToString(api),
                  GPUDevice::RenderAPIToString(g_gpu_device->GetRenderAPI()));
      PostProcessing::Shutdown();
    }

    Host::ReleaseGPUDevice();
    if (!Host::CreateGPUDevice(api, error))
    {
      Host::ReleaseRenderWindow();
      return false;
    }

    if (is_switching)
      PostProcessing::Initialize();
  }

  std::unique_ptr<GPU> gpu =
      (renderer == GPURenderer::Software) ? GPU::CreateSoftwareRenderer() : GPU::CreateHardwareRenderer();
  if (!gpu)
  {
    ERROR_LOG("Failed to initialize {} renderer, falling back to software renderer",
              Settings::GetRendererName(renderer));
    Host::AddOSDMessage(
        fmt::format(fmt::runtime(Host::TranslateToStringView(
                        "System", "Failed to initialize {} renderer, falling back to software renderer.")),
                    Settings::GetRendererName(renderer)),
        20.0f);
    // The fallback runs on the device already set up for the failed renderer, so no second one is
    // created.
    gpu = GPU::CreateSoftwareRenderer();
    if (!gpu)
    {
      ERROR_LOG("Failed to create fallback software renderer.");
      // A device owned by the host is left alone. Otherwise the effects go before the device, and
      // the device before its window.
      if (!Internal::IsGPUDeviceOwnedByHost())
      {
        PostProcessing::Shutdown();
        Host::ReleaseGPUDevice();
        Host::ReleaseRenderWindow();
      }
      return false;
    }
  }

  // After RecreateGPU this is already null, and delete does nothing.
  delete g_gpu;
  g_gpu = gpu.release();
  return true;
}

void System::RecreateGPU(GPURenderer renderer, bool force_recreate_device, [[maybe_unused]] bool update_display)
{
  ClearMemorySaveStates();
  g_gpu->RestoreDeviceContext();

  // The GPU's state and the timing events fit in the room of a whole machine's state.
  const size_t buffer_size = GetMaxSaveStateSize();
  std::unique_ptr<u8[]> buffer(new (std::nothrow) u8[buffer_size]);
  if (!buffer)
    Panic("Memory allocation failed.");

  size_t state_size = 0;
  bool have_state;
  {
    StateWrapper sw(std::span<u8>(buffer.get(), buffer_size), StateWrapper::Mode::Write, SAVE_STATE_VERSION);
    // If the renderer fails to save, the timing events are skipped too, and nothing is restored
    // later.
    have_state = g_gpu->DoState(sw, nullptr, false) && TimingEvents::DoState(sw);
    if (!have_state)
      ERROR_LOG("Failed to save old GPU state when switching renderers");
    // The length written bounds the later read, so the unused end of the buffer is never parsed.
    state_size = sw.GetPosition();
  }

  // The old renderer goes before any release of the device below.
  delete g_gpu;
  g_gpu = nullptr;

  if (force_recreate_device)
  {
    PostProcessing::Shutdown();
    Host::ReleaseGPUDevice();
  }

  Error error;
  if (!CreateGPU(renderer, true, &error))
  {
    if (!IsStartupCancelled())
      Host::ReportErrorAsync("Error", error.GetDescription());
    DestroySystem();
    return;
  }

  if (have_state)
  {
    // Reading follows the order of writing: first the renderer, then the timing events.
    StateWrapper sw(std::span<const u8>(buffer.get(), state_size), StateWrapper::Mode::Read, SAVE_STATE_VERSION);
    g_gpu->RestoreDeviceContext();
    g_gpu->DoState(sw, nullptr, true);
    TimingEvents::DoState(sw);
  }

  UpdateSpeedLimiterState();
}

void System::UpdateControllers()
{
  // Held for the whole loop, because each controller reads its settings through si.
  auto lock = Host::GetSettingsLock();
  SettingsInterface& si = *Host::GetSettingsInterface();

  for (u32 i = 0; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
  {
    // The port is emptied first, so type None or a failed creation leaves it without a controller.
    Pad::SetController(i, nullptr);

    const ControllerType type = g_settings.controller_types[i];
    if (type == ControllerType::None)
      continue;

    std::unique_ptr<Controller> controller = Controller::Create(type, i);
    if (!controller)
      continue;

    controller->LoadSettings(si, Controller::GetSettingsSection(i).c_str(), true);
    Pad::SetController(i, std::move(controller));
  }
}

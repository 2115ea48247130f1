#include "util/gpu_device.h"

#include "common/timer.h"

// Device back ends are not built yet: no device is ever created, so only the preferred API, the global pointer,
// the device-thread hand-over and the present throttle exist.

std::unique_ptr<GPUDevice> g_gpu_device;

static RenderAPI s_preferred_api = RenderAPI::None;
static GPUDevice::DeviceThreadRunner s_device_thread_runner;

GPUDevice::~GPUDevice() = default;

RenderAPI GPUDevice::GetPreferredAPI()
{
  if (s_preferred_api == RenderAPI::None)
    s_preferred_api = RenderAPI::Vulkan;
  return s_preferred_api;
}

void GPUDevice::SetDeviceThreadRunner(DeviceThreadRunner runner)
{
  s_device_thread_runner = std::move(runner);
}

bool GPUDevice::HasDeviceThread()
{
  return static_cast<bool>(s_device_thread_runner);
}

void GPUDevice::RunOnDeviceThread(std::function<void()> task)
{
  if (s_device_thread_runner)
    s_device_thread_runner(std::move(task), true);
  else
    task();
}

void GPUDevice::QueueOnDeviceThread(std::function<void()> task)
{
  if (s_device_thread_runner)
    s_device_thread_runner(std::move(task), false);
  else
    task();
}

bool GPUDevice::BeginPresent(bool skip_present, u32 clear_color)
{
  return false;
}

void GPUDevice::EndPresent(bool explicit_present) {}

void GPUDevice::SubmitPresent() {}

void GPUDevice::RenderImGui(const ImDrawData* draw_data) {}

void GPUDevice::SetVSyncMode(GPUVSyncMode mode, bool allow_present_throttle)
{
  m_vsync_mode = mode;
  m_allow_present_throttle = allow_present_throttle;
}

float GPUDevice::GetAndResetAccumulatedGPUTime()
{
  return 0.0f;
}

bool GPUDevice::ShouldSkipPresentingFrame()
{
  if (!m_allow_present_throttle)
    return false;

  const float refresh_rate = (m_window_info.surface_refresh_rate > 0.0f) ? m_window_info.surface_refresh_rate : 60.0f;
  const u64 interval = Common::Timer::ConvertSecondsToValue(1.0 / static_cast<double>(refresh_rate));
  const u64 now = Common::Timer::GetCurrentValue();
  if ((now - m_last_present_time) < interval)
    return true;

  m_last_present_time = now;
  return false;
}

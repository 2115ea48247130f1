#include "util/gpu_device.h"

#include "common/error.h"
#include "common/timer.h"

// STAND-IN(gpu_backends): no device is ever created, so only the preferred API, the global pointer, the
// device-thread hand-over and the present throttle exist.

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

const char* GPUDevice::RenderAPIToString(RenderAPI api)
{
  switch (api)
  {
  case RenderAPI::D3D11:
    return "D3D11";
  case RenderAPI::D3D12:
    return "D3D12";
  case RenderAPI::Vulkan:
    return "Vulkan";
  case RenderAPI::OpenGL:
    return "OpenGL";
  case RenderAPI::OpenGLES:
    return "OpenGLES";
  case RenderAPI::Metal:
    return "Metal";
  default:
    return "None";
  }
}

bool GPUDevice::IsSameRenderAPI(RenderAPI lhs, RenderAPI rhs)
{
  const auto is_gl = [](RenderAPI api) { return (api == RenderAPI::OpenGL || api == RenderAPI::OpenGLES); };
  return (lhs == rhs || (is_gl(lhs) && is_gl(rhs)));
}

std::unique_ptr<GPUDevice> GPUDevice::CreateDeviceForAPI(RenderAPI api)
{
  return {};
}

bool GPUDevice::Create(std::string_view adapter, std::string_view shader_cache_path, u32 shader_cache_version,
                       bool debug_device, GPUVSyncMode vsync, bool allow_present_throttle, bool threaded_presentation,
                       std::optional<bool> exclusive_fullscreen_control, FeatureMask disabled_features, Error* error)
{
  m_vsync_mode = vsync;
  m_allow_present_throttle = allow_present_throttle;
  return CreateDevice(adapter, threaded_presentation, exclusive_fullscreen_control, disabled_features, error);
}

void GPUDevice::Destroy()
{
  DestroyDevice();
}

bool GPUDevice::UpdateWindow()
{
  return true;
}

void GPUDevice::ResizeWindow(s32 new_window_width, s32 new_window_height, float new_window_scale) {}

bool GPUDevice::CreateDevice(std::string_view adapter, bool threaded_presentation,
                             std::optional<bool> exclusive_fullscreen_control, FeatureMask disabled_features,
                             Error* error)
{
  Error::SetStringView(error, "No GPU device back end is available.");
  return false;
}

void GPUDevice::DestroyDevice() {}

#include "util/gpu_device.h"

// Device back ends are not built yet: no device is ever created, so only the preferred API and
// the global pointer exist.

std::unique_ptr<GPUDevice> g_gpu_device;

static RenderAPI s_preferred_api = RenderAPI::None;

GPUDevice::~GPUDevice() = default;

RenderAPI GPUDevice::GetPreferredAPI()
{
  if (s_preferred_api == RenderAPI::None)
    s_preferred_api = RenderAPI::Vulkan;
  return s_preferred_api;
}

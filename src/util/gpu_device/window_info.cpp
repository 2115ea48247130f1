#include "util/gpu_device/window_info.h"

void WindowInfo::SetSurfaceless()
{
  type = Type::Surfaceless;
  view = nullptr;
  width = 0;
  height = 0;
  refresh_rate = 0.0f;
  scale = 1.0f;
  format = GPUTexture::Format::Unknown;
  layer = nullptr;
}

std::optional<float> WindowInfo::QueryRefreshRateForWindow() const
{
  // Only an AppKit view can be asked for its display's rate, and no such view exists on this platform.
  return std::nullopt;
}

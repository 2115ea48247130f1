#pragma once

#include "util/window_info.h"

#include "common/types.h"

#include <memory>

enum class RenderAPI : u8
{
  None,
  D3D11,
  D3D12,
  Vulkan,
  OpenGL,
  OpenGLES,
  Metal,
};

class GPUDevice
{
public:
  virtual ~GPUDevice();

  // The API the host prefers; Vulkan on this platform until the host sets one.
  static RenderAPI GetPreferredAPI();

  const WindowInfo& GetWindowInfo() const { return m_window_info; }

protected:
  WindowInfo m_window_info;
};

extern std::unique_ptr<GPUDevice> g_gpu_device;

#pragma once

#include "util/window_info.h"

#include "common/types.h"

#include <functional>
#include <memory>

struct ImDrawData;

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

// How presents wait for the host display's refresh.
enum class GPUVSyncMode : u8
{
  Disabled,
  FIFO,
  Mailbox,
  FIFORelaxed,
  Count
};

class GPUDevice
{
public:
  struct Features
  {
    // A present ended with EndPresent(true) stays hidden until SubmitPresent().
    bool explicit_present = false;
  };

  // Runs a task on the device thread; with wait, returns only after it has run.
  using DeviceThreadRunner = std::function<void(std::function<void()> task, bool wait)>;

  virtual ~GPUDevice();

  // The API the host prefers; Vulkan on this platform until the host sets one.
  static RenderAPI GetPreferredAPI();

  // Installed by a renderer that owns a device thread; an empty runner runs tasks on the calling thread.
  static void SetDeviceThreadRunner(DeviceThreadRunner runner);
  static bool HasDeviceThread();
  static void RunOnDeviceThread(std::function<void()> task);
  static void QueueOnDeviceThread(std::function<void()> task);

  const WindowInfo& GetWindowInfo() const { return m_window_info; }
  const Features& GetFeatures() const { return m_features; }
  bool IsGPUTimingEnabled() const { return m_gpu_timing_enabled; }

  GPUVSyncMode GetVSyncMode() const { return m_vsync_mode; }
  bool IsPresentThrottleAllowed() const { return m_allow_present_throttle; }

  // Back ends are not built yet: without one no present can begin.
  virtual bool BeginPresent(bool skip_present, u32 clear_color);
  virtual void EndPresent(bool explicit_present);
  virtual void SubmitPresent();
  virtual void RenderImGui(const ImDrawData* draw_data);
  virtual void SetVSyncMode(GPUVSyncMode mode, bool allow_present_throttle);
  virtual float GetAndResetAccumulatedGPUTime();

  // With present throttling allowed: true while less than one host refresh has passed since the last present let
  // through, whose time it records.
  virtual bool ShouldSkipPresentingFrame();

protected:
  WindowInfo m_window_info;
  Features m_features;
  GPUVSyncMode m_vsync_mode = GPUVSyncMode::Disabled;
  bool m_allow_present_throttle = false;
  bool m_gpu_timing_enabled = false;
  u64 m_last_present_time = 0;
};

extern std::unique_ptr<GPUDevice> g_gpu_device;

#pragma once

#include "common/types.h"

#include "util/window_info.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

class Error;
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

  // Bits of device features to switch off.
  using FeatureMask = u32;
  static constexpr FeatureMask FEATURE_MASK_DUAL_SOURCE_BLEND = (1u << 0);
  static constexpr FeatureMask FEATURE_MASK_FRAMEBUFFER_FETCH = (1u << 2);
  static constexpr FeatureMask FEATURE_MASK_TEXTURE_BUFFERS = (1u << 3);
  static constexpr FeatureMask FEATURE_MASK_MEMORY_IMPORT = (1u << 6);
  static constexpr FeatureMask FEATURE_MASK_RASTER_ORDER_VIEWS = (1u << 7);

  // The API the host prefers; Vulkan on this platform until the host sets one.
  static RenderAPI GetPreferredAPI();

  static const char* RenderAPIToString(RenderAPI api);

  // OpenGL and OpenGL ES are served by the same device.
  static bool IsSameRenderAPI(RenderAPI lhs, RenderAPI rhs);

  // The device of the API's back end; none while no back end is built.
  static std::unique_ptr<GPUDevice> CreateDeviceForAPI(RenderAPI api);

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

  // STAND-IN(gpu_backends): without a back end no present can begin.
  virtual bool BeginPresent(bool skip_present, u32 clear_color);
  virtual void EndPresent(bool explicit_present);
  virtual void SubmitPresent();
  virtual void RenderImGui(const ImDrawData* draw_data);
  virtual void SetVSyncMode(GPUVSyncMode mode, bool allow_present_throttle);
  virtual float GetAndResetAccumulatedGPUTime();

  // With present throttling allowed: true while less than one host refresh has passed since the last present let
  // through, whose time it records.
  virtual bool ShouldSkipPresentingFrame();

  RenderAPI GetRenderAPI() const { return m_render_api; }

  // Brings the device up on its window; false with the error set.
  bool Create(std::string_view adapter, std::string_view shader_cache_path, u32 shader_cache_version, bool debug_device,
              GPUVSyncMode vsync, bool allow_present_throttle, bool threaded_presentation,
              std::optional<bool> exclusive_fullscreen_control, FeatureMask disabled_features, Error* error);

  // Releases every resource before the device is deleted.
  void Destroy();

  // Re-attaches the device to its changed window; resizes the swap chain.
  virtual bool UpdateWindow();
  virtual void ResizeWindow(s32 new_window_width, s32 new_window_height, float new_window_scale);

  // True when the device's images have their first row at the bottom.
  virtual bool UsesLowerLeftOrigin() const { return false; }

protected:
  // The back end's part of Create() and Destroy().
  virtual bool CreateDevice(std::string_view adapter, bool threaded_presentation,
                            std::optional<bool> exclusive_fullscreen_control, FeatureMask disabled_features,
                            Error* error);
  virtual void DestroyDevice();

  RenderAPI m_render_api = RenderAPI::None;
  WindowInfo m_window_info;
  Features m_features;
  GPUVSyncMode m_vsync_mode = GPUVSyncMode::Disabled;
  bool m_allow_present_throttle = false;
  bool m_gpu_timing_enabled = false;
  u64 m_last_present_time = 0;
};

extern std::unique_ptr<GPUDevice> g_gpu_device;

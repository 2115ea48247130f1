#pragma once

#include "common/log.h"
#include "common/timer.h"
#include "common/types.h"

#include "util/gpu_device/gpu_device.h"

#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"

#include "support/fake_gpu_device.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Doubles for the frame pacing and statistics tests: the machine around pacing, a clock that passes time only when
// asked, and a GPU device that records its presents. Calls from all three go into one event list, in order.
namespace PacingDoubles
{

using Value = Common::Timer::Value;

// While alive, the lifecycle, frame-counter, tick-counter and runahead reads that pacing makes answer from it
// (core_tests wraps them at link time), and System::ApplySettings is recorded instead of run.
class ScopedMachine
{
public:
  ScopedMachine();
  ~ScopedMachine();

  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;

  System::State state = System::State::Running;
  bool interrupted = false;
  u32 frame_number = 1;
  u32 internal_frame_number = 1;
  u32 global_tick_counter = 0;
  bool automatic_runahead_active = false;
  u32 runahead_frames = 0;
  std::vector<bool> apply_settings_calls;

  // A socket multiplexer with client sockets exists while this is set; it runs for each poll, with the time-out.
  std::function<void(u32 timeout_ms)> on_socket_poll;
};

ScopedMachine* GetMachine();

// Installed as the pacing clock while alive. Sleeping moves the time to the wake-up value and is recorded as
// "SleepUntil(<ns>, exact|inexact)".
class ScopedClock
{
public:
  explicit ScopedClock(std::vector<std::string>* events, Value start = UINT64_C(1000000000));
  ~ScopedClock();

  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

  Value Now() const;
  void Advance(Value ns);
  void AdvanceMilliseconds(double ms);
};

class RecordingGPUDevice final : public FakeGPUDevice
{
public:
  explicit RecordingGPUDevice(std::vector<std::string>* events);

  void SetRefreshRate(float rate) { m_window_info.refresh_rate = rate; }
  void SetExplicitPresent(bool enabled) { m_features.explicit_present = enabled; }
  void SetGPUTiming(bool enabled) { m_gpu_timing_enabled = enabled; }

  bool BeginPresent(bool skip_present, u32 clear_color) override;
  void EndPresent(bool explicit_present) override;
  void SubmitPresent() override;
  void SetVSyncMode(GPUVSyncMode mode, bool allow_present_throttle) override;
  float GetAndResetAccumulatedGPUTime() override;

  // The device's own present pacing, made to skip every frame: throttling allowed, and a refresh so slow that no
  // frame comes late enough.
  void SkipEveryPresent();

  bool begin_present_result = true;
  float gpu_time_per_present = 0.0f;

private:
  std::vector<std::string>* m_events;
};

// Default settings, the three doubles installed and a machine that is Running.
class PacingTestBase : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_saved_settings = g_settings;
    g_settings = Settings();
    g_settings.display_frame_skip = false;
    m_saved_log_level = Log::GetLogLevel();
    Log::SetLogLevel(LOGLEVEL_DEV);

    auto device = std::make_unique<RecordingGPUDevice>(&events);
    m_device = device.get();
    g_gpu_device = std::move(device);
  }

  void TearDown() override
  {
    g_gpu_device.reset();
    GPUDevice::SetDeviceThreadRunner({});
    Log::SetLogLevel(m_saved_log_level);
    g_settings = m_saved_settings;
  }

  // What the boot does with pacing and statistics, at the given emulated rate.
  void Boot(float throttle_frequency)
  {
    System::Internal::ResetPacingForBoot();
    System::UpdateSpeedLimiterState();
    System::SetThrottleFrequency(throttle_frequency);
    System::ResetPerformanceCounters();
    events.clear();
  }

  // One frame end that took active_ms to emulate.
  void RunFrame(double active_ms)
  {
    clock.AdvanceMilliseconds(active_ms);
    System::Internal::PaceFrame();
  }

  std::vector<std::string> events;
  ScopedMachine machine;
  ScopedClock clock{&events};
  RecordingGPUDevice* m_device = nullptr;

private:
  Settings m_saved_settings;
  LOGLEVEL m_saved_log_level = LOGLEVEL_INFO;
};

} // namespace PacingDoubles

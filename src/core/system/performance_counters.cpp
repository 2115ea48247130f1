/*
 * Measures how fast the emulated system runs and what it costs in thread and GPU time.
 * UpdatePerformanceCounters gathers frame times on every call and, once at least a second has
 * passed, turns the differences since the last interval into the figures that the getters return.
 * The same step drives the automatic runahead check and the pre-frame sleep.
 * ResetPerformanceCounters starts a new interval without touching the published figures, while
 * ClearPerformanceStatistics zeroes those figures and leaves the interval alone. All state is in
 * plain static variables without a lock.
 */
#include "common/log.h"
#include "common/small_string.h"
#include "common/threading.h"
#include "common/timer.h"

#include "util/audio/audio_stream.h"
#include "util/gpu_device/gpu_device.h"
#include "util/imgui/imgui_manager.h"
#include "util/media_capture.h"
#include "util/translation.h"

#include "core/gpu/gpu.h"
#include "core/hw/spu.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"

#include <algorithm>
#include <cmath>

LOG_CHANNEL(System);

namespace System
{

using Value = Common::Timer::Value;

static void CheckAutomaticRunaheadSpeed();
static u64 GetThreadTime(const Threading::ThreadHandle* thread);
static const Threading::ThreadHandle* GetSWThreadHandle();

// Automatic runahead is given up after this many one-second intervals in a row below 90 % of the target speed.
static constexpr u32 AUTOMATIC_RUNAHEAD_SLOW_INTERVALS = 5;

// Published figures: they change when an interval ends or when they are cleared, so in between a
// getter returns the values of the last full interval. Speed and usage are percentages, times are
// milliseconds.
static float s_fps = 0.0f;
static float s_vps = 0.0f;
static float s_speed = 0.0f;
static float s_minimum_frame_time = 0.0f;
static float s_average_frame_time = 0.0f;
static float s_maximum_frame_time = 0.0f;
static float s_cpu_thread_usage = 0.0f;
static float s_cpu_thread_time = 0.0f;
static float s_sw_thread_usage = 0.0f;
static float s_sw_thread_time = 0.0f;
static float s_gpu_usage = 0.0f;
static float s_average_gpu_time = 0.0f;

// A ring of the latest frame times; the position is the slot written next, which holds the oldest
// sample once the ring is full.
static FrameTimeHistory s_frame_time_history = {};
static u32 s_frame_time_history_pos = 0;

// Gathered during the current interval and set back to 0 when it is published.
static float s_minimum_frame_time_accumulator = 0.0f;
static float s_average_frame_time_accumulator = 0.0f;
static float s_maximum_frame_time_accumulator = 0.0f;

// Counter readings at the start of the current interval. Each must be renewed whenever the
// interval restarts, or the next difference covers too much.
static u32 s_last_frame_number = 0;
static u32 s_last_internal_frame_number = 0;
static u32 s_last_global_tick_counter = 0;
static u64 s_last_cpu_time = 0;
static u64 s_last_sw_time = 0;

// Both run on the pacing clock.
static Common::Timer s_fps_timer;
static Common::Timer s_frame_timer;

static u32 s_automatic_runahead_slow_intervals = 0;
// Stays set until ResetAutomaticRunaheadSpeedCheck, so later settings applications also keep
// runahead off.
static bool s_automatic_runahead_too_slow = false;

} // namespace System

u64 System::GetThreadTime(const Threading::ThreadHandle* thread)
{
  // A null pointer and a handle without a thread both count as zero time.
  return (thread && *thread) ? thread->GetCPUTime() : 0;
}

const Threading::ThreadHandle* System::GetSWThreadHandle()
{
  return g_gpu ? g_gpu->GetSWThread() : nullptr;
}

void System::UpdatePerformanceCounters()
{
  // One clock reading serves the whole call. Both timers restart from it, so no time is lost
  // between one frame or interval and the next.
  const Value now = Internal::GetPacingTime();

  const float frame_time =
      static_cast<float>(Common::Timer::ConvertValueToMilliseconds(now - s_frame_timer.GetStartValue()));
  s_frame_timer.ResetTo(now);

  // Zero means that no frame has been measured in this interval; without that test the minimum
  // would stay at 0.
  if (s_minimum_frame_time_accumulator == 0.0f || frame_time < s_minimum_frame_time_accumulator)
    s_minimum_frame_time_accumulator = frame_time;
  s_average_frame_time_accumulator += frame_time;
  s_maximum_frame_time_accumulator = std::max(s_maximum_frame_time_accumulator, frame_time);

  // The history takes every frame time at once, before the one-second check, so a graph of it
  // moves on while the other figures wait.
  s_frame_time_history[s_frame_time_history_pos] = frame_time;
  s_frame_time_history_pos = (s_frame_time_history_pos + 1) % NUM_FRAME_TIME_SAMPLES;

  const Value elapsed_value = now - s_fps_timer.GetStartValue();
  const float elapsed = static_cast<float>(Common::Timer::ConvertValueToSeconds(elapsed_value));
  // Intervals end at the first call after a full second and so run slightly long; the rates below
  // divide by the real length, not by 1.
  if (elapsed < 1.0f)
    return;

  const u32 frame_number = GetFrameNumber();
  const u32 frames = frame_number - s_last_frame_number;
  const u32 global_tick_counter = GetGlobalTickCounter();

  // An interval without frame ends (only netplay's own loop) would divide by zero.
  const float frames_run = static_cast<float>(frames);
  const float frames_divisor = static_cast<float>(std::max<u32>(frames, 1));

  s_minimum_frame_time = s_minimum_frame_time_accumulator;
  s_average_frame_time = s_average_frame_time_accumulator / frames_divisor;
  s_maximum_frame_time = s_maximum_frame_time_accumulator;
  s_minimum_frame_time_accumulator = 0.0f;
  s_average_frame_time_accumulator = 0.0f;
  s_maximum_frame_time_accumulator = 0.0f;

  // Uses the true count, not the divisor, so an interval without frames reports 0 rather than one
  // frame.
  s_vps = frames_run / elapsed;
  s_last_frame_number = frame_number;

  const u32 internal_frame_number = GetInternalFrameNumber();
  // Counts the internal frames instead of the frame ends: 60 frame ends with 30 internal frames in
  // one second give a VPS of 60 and an FPS of 30.
  s_fps = static_cast<float>(internal_frame_number - s_last_internal_frame_number) / elapsed;
  s_last_internal_frame_number = internal_frame_number;

  // The tick counter wraps; the u32 difference is still the ticks run.
  s_speed = static_cast<float>(static_cast<double>(global_tick_counter - s_last_global_tick_counter) /
                               (static_cast<double>(elapsed) * static_cast<double>(g_ticks_per_second)) * 100.0);
  s_last_global_tick_counter = global_tick_counter;

  // Must follow the update of s_speed, which it judges.
  CheckAutomaticRunaheadSpeed();

  const double thread_ticks_per_second = static_cast<double>(Threading::GetThreadTicksPerSecond());
  // Converts the interval to the unit of the thread clocks. The frequency is in timer counts per
  // nanosecond, hence the division by 1e9 to reach seconds.
  const double elapsed_thread_ticks =
      static_cast<double>(elapsed_value) / Common::Timer::GetFrequency() / 1e9 * thread_ticks_per_second;
  // With thread clocks of 1,000,000 ticks per second, a thread that used 250,000 ticks in a
  // one-second interval of 50 frames gets a usage of 25 % and a time of 5 ms per frame.
  const double usage_factor = 100.0 / elapsed_thread_ticks;
  const double time_factor = 1000.0 / thread_ticks_per_second / static_cast<double>(frames_divisor);

  const u64 cpu_time = GetThreadTime(&Internal::GetCPUThreadHandle());
  const u64 sw_time = GetThreadTime(GetSWThreadHandle());
  const double cpu_delta = static_cast<double>(cpu_time - s_last_cpu_time);
  const double sw_delta = static_cast<double>(sw_time - s_last_sw_time);
  s_last_cpu_time = cpu_time;
  s_last_sw_time = sw_time;
  s_cpu_thread_usage = static_cast<float>(cpu_delta * usage_factor);
  s_cpu_thread_time = static_cast<float>(cpu_delta * time_factor);
  s_sw_thread_usage = static_cast<float>(sw_delta * usage_factor);
  s_sw_thread_time = static_cast<float>(sw_delta * time_factor);

  // The capture thread gets the same two factors, so its figures compare directly with those
  // above.
  if (MediaCapture* capture = GetMediaCapture())
    capture->UpdateCaptureThreadUsage(usage_factor, time_factor);

  s_fps_timer.ResetTo(now);

  // Both are taken even when GPU timing is off; in that case the published GPU figures keep their
  // last values.
  const float gpu_time = Internal::TakeAccumulatedGPUTime();
  const u32 presents = Internal::TakePresentsSinceLastUpdate();
  if (g_gpu_device && g_gpu_device->IsGPUTimingEnabled())
  {
    s_average_gpu_time = gpu_time / static_cast<float>(std::max<u32>(presents, 1));
    // Milliseconds over seconds, as a percentage: 500 ms of GPU time in one second is 500 / 10 =
    // 50 %.
    s_gpu_usage = gpu_time / (elapsed * 10.0f);
  }

  if (g_settings.display_show_gpu_stats)
    GPU::UpdateStatistics(frames);

  if (Internal::IsPreFrameSleepEnabled())
  {
    const double expected_frame_time = Common::Timer::ConvertValueToMilliseconds(Internal::TakeMaxActiveFrameTime()) +
                                       static_cast<double>(g_settings.display_pre_frame_sleep_buffer);
    // Sleeps for what the slowest frame and the buffer leave of the period, rounded down to whole
    // milliseconds and never below 0. A 16.7 ms period with a 5.2 ms frame and a 2 ms buffer
    // leaves 9.5, so 9 ms.
    const double sleep_ms = std::floor(
        std::max(Common::Timer::ConvertValueToMilliseconds(Internal::GetFramePeriod()) - expected_frame_time, 0.0));
    Internal::SetPreFrameSleepTime(Common::Timer::ConvertMillisecondsToValue(sleep_ms));
    DEV_LOG("Set pre-frame time to {} ms (expected frame time of {} ms)", sleep_ms, expected_frame_time);
  }

  VERBOSE_LOG("FPS: {:.2f} VPS: {:.2f} CPU: {:.2f} GPU: {:.2f} Average: {:.2f}ms Min: {:.2f}ms Max: {:.2f}ms", s_fps,
              s_vps, s_cpu_thread_usage, s_gpu_usage, s_average_frame_time, s_minimum_frame_time, s_maximum_frame_time);

  Host::OnPerformanceCountersUpdated();
}

void System::CheckAutomaticRunaheadSpeed()
{
  const float target_speed = GetTargetSpeed();
  // In these states the speed says nothing about whether runahead is too costly, so the count
  // starts over. A target of 0 or less gives no speed to compare with.
  if (!Internal::IsAutomaticRunaheadActive() || IsFastForwardEnabled() || IsTurboEnabled() ||
      Internal::IsLoadingFastForward() || target_speed <= 0.0f)
  {
    s_automatic_runahead_slow_intervals = 0;
    return;
  }

  // The target is a factor and the measured speed a percentage: a target of 1.0 needs at least 90,
  // a target of 0.5 at least 45. One interval that is fast enough clears the count.
  if (s_speed >= target_speed * 100.0f * 0.9f)
  {
    s_automatic_runahead_slow_intervals = 0;
    return;
  }

  // Tests for equality, so the message and the settings application happen once, at the fifth slow
  // interval, and not again at the sixth.
  if (++s_automatic_runahead_slow_intervals != AUTOMATIC_RUNAHEAD_SLOW_INTERVALS)
    return;

  s_automatic_runahead_too_slow = true;
  Host::AddIconOSDMessage(
      "automatic_runahead", "\xEF\x9C\x8C",
      Host::TranslateToString("System", "Run-ahead is off because this game ran below full speed with it."), 5.0f);

  // The settings application no longer turns automatic runahead on once the flag is set.
  Host::RunOnCPUThread([]() { ApplySettings(false); });
}

// Takes new starting points for every counter together, so that the next interval does not include
// what happened before the call, such as a pause. Frame times gathered so far are discarded as
// well.
void System::ResetPerformanceCounters()
{
  s_last_frame_number = GetFrameNumber();
  s_last_internal_frame_number = GetInternalFrameNumber();
  s_last_global_tick_counter = GetGlobalTickCounter();
  s_last_cpu_time = GetThreadTime(&Internal::GetCPUThreadHandle());
  s_last_sw_time = GetThreadTime(GetSWThreadHandle());

  s_minimum_frame_time_accumulator = 0.0f;
  s_average_frame_time_accumulator = 0.0f;
  s_maximum_frame_time_accumulator = 0.0f;

  const Value now = Internal::GetPacingTime();
  s_frame_timer.ResetTo(now);
  s_fps_timer.ResetTo(now);

  Internal::ResetThrottler();
}

// Empties the frame history too and starts it again at slot 0. The starting points and
// accumulators stay, so a restart of the measurement needs ResetPerformanceCounters as well.
void System::Internal::ClearPerformanceStatistics()
{
  s_fps = 0.0f;
  s_vps = 0.0f;
  s_speed = 0.0f;
  s_minimum_frame_time = 0.0f;
  s_average_frame_time = 0.0f;
  s_maximum_frame_time = 0.0f;
  s_cpu_thread_usage = 0.0f;
  s_cpu_thread_time = 0.0f;
  s_sw_thread_usage = 0.0f;
  s_sw_thread_time = 0.0f;
  s_gpu_usage = 0.0f;
  s_average_gpu_time = 0.0f;
  s_frame_time_history.fill(0.0f);
  s_frame_time_history_pos = 0;
}

void System::Internal::ClearCPUThreadUsage()
{
  s_cpu_thread_usage = 0.0f;
  s_cpu_thread_time = 0.0f;
}

bool System::Internal::IsAutomaticRunaheadTooSlow()
{
  return s_automatic_runahead_too_slow;
}

// Gives automatic runahead another chance; clearing the count as well means that five new slow
// intervals are needed to give it up again.
void System::Internal::ResetAutomaticRunaheadSpeedCheck()
{
  s_automatic_runahead_too_slow = false;
  s_automatic_runahead_slow_intervals = 0;
}

void System::FormatLatencyStats(SmallStringBase& str)
{
  const double frame_period_ms = Common::Timer::ConvertValueToMilliseconds(Internal::GetFramePeriod());
  const double pre_frame_sleep_ms = Common::Timer::ConvertValueToMilliseconds(Internal::GetPreFrameSleepTime());
  const double active_frame_ms = Common::Timer::ConvertValueToMilliseconds(Internal::GetLastActiveFrameTime());
  // The sleep shortens the wait between input and frame end, and each runahead frame takes off a
  // whole period, so the result can be negative: a 20 ms period with 8 ms of sleep and one
  // runahead frame gives 12 - 20 = -8.
  const double input_latency_ms =
      (frame_period_ms - pre_frame_sleep_ms) - (static_cast<double>(Internal::GetRunaheadFrames()) * frame_period_ms);

  u32 audio_latency_ms = 0;
  if (const AudioStream* stream = SPU::GetOutputStream())
    audio_latency_ms = AudioStream::GetMSForBufferSize(stream->GetSampleRate(), stream->GetBufferedFramesRelaxed());

  // Adding 0.0 turns the -0 of a small negative latency rounded up into 0.
  str.clear();
  str.format("AF: {:.0f}ms | PF: {:.0f}ms | IL: {:.0f}ms | AL: {}ms", std::ceil(active_frame_ms) + 0.0,
             std::ceil(pre_frame_sleep_ms) + 0.0, std::ceil(input_latency_ms) + 0.0, audio_latency_ms);
}

float System::GetFPS()
{
  return s_fps;
}

float System::GetVPS()
{
  return s_vps;
}

float System::GetEmulationSpeed()
{
  return s_speed;
}

float System::GetAverageFrameTime()
{
  return s_average_frame_time;
}

float System::GetMinimumFrameTime()
{
  return s_minimum_frame_time;
}

float System::GetMaximumFrameTime()
{
  return s_maximum_frame_time;
}

float System::GetCPUThreadUsage()
{
  return s_cpu_thread_usage;
}

float System::GetCPUThreadAverageTime()
{
  return s_cpu_thread_time;
}

float System::GetSWThreadUsage()
{
  return s_sw_thread_usage;
}

float System::GetSWThreadAverageTime()
{
  return s_sw_thread_time;
}

float System::GetGPUUsage()
{
  return s_gpu_usage;
}

float System::GetGPUAverageTime()
{
  return s_average_gpu_time;
}

// Returns the live ring, not a copy: later updates overwrite it. Read it together with
// GetFrameTimeHistoryPos to put the samples in order.
const System::FrameTimeHistory& System::GetFrameTimeHistory()
{
  return s_frame_time_history;
}

u32 System::GetFrameTimeHistoryPos()
{
  return s_frame_time_history_pos;
}

/*
 * Decides when each emulated frame is shown and when the next one may start.
 * UpdateSpeedLimiterState turns settings and speed requests into a target speed, a frame period
 * and a set of pacing flags. PaceFrame uses these to skip or present a frame, wait in Throttle for
 * its deadline and perhaps sleep a little longer before emulation goes on. PresentDisplay builds
 * the UI frame and passes it to PresentOnDevice, on the device thread if there is one. A change of
 * speed or frequency must recompute the period before the deadline is reset, as the deadline is
 * derived from it.
 */
#include "common/log.h"
#include "common/threading.h"
#include "common/timer.h"

#include "util/audio/audio_stream.h"
#include "util/gpu_device/gpu_device.h"
#include "util/imgui/imgui_manager.h"
#include "util/sockets.h"

#include "core/gpu/gpu.h"
#include "core/hw/spu.h"
#include "core/services/netplay.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"
#include "core/ui/border_overlay.h"
#include "core/ui/fullscreen_ui.h"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <utility>

LOG_CHANNEL(System);

namespace System
{

using Value = Common::Timer::Value;

static bool IsMachineValid();
static bool IsRunningUninterrupted();
static void SetSpeedRequest(bool* request, bool enabled);
static const char* GetVSyncModeName(GPUVSyncMode mode);
static void WaitForPendingPresent();
static bool PresentOnDevice(bool skip_present, bool explicit_present, const ImDrawData* draw_data);
static void AddGPUTime(float ms);

static constexpr u32 BLACK_CLEAR_COLOR = 0xFF000000u;

static constexpr Internal::PacingClock s_host_clock = {&Common::Timer::GetCurrentValue, &Common::Timer::SleepUntil};
// Reading the time and sleeping are swapped as a pair, because a deadline read from one clock
// means nothing to another clock's sleep.
static const Internal::PacingClock* s_clock = &s_host_clock;

static float s_throttle_frequency = 60.0f;
static float s_target_speed = 1.0f;
// This flag and the ones after it are derived in UpdateSpeedLimiterState; a value set elsewhere
// would last only until its next call.
static bool s_throttler_enabled = false;
static bool s_optimal_frame_pacing = false;
static bool s_pre_frame_sleep = false;
static bool s_skip_presenting_duplicate_frames = false;
// Three steps of the same decision: the refresh rate is close enough to a multiple of the frame
// rate; the machine also runs at normal speed, so its speed is bent to match; and vsync does the
// waiting in place of the throttler.
static bool s_can_sync_to_host = false;
static bool s_syncing_to_host = false;
static bool s_syncing_to_host_with_vsync = false;
static u32 s_host_refresh_multiple = 1;

// Never 0: a late frame's deadline is found modulo the period.
static Value s_frame_period = 1;
// Deadline of the current frame, in units of the pacing clock. It advances by whole periods so
// that the frames stay on one grid.
static Value s_next_frame_time = 0;
// How far past a frame's deadline the next frame's emulation is held back.
static Value s_pre_frame_sleep_time = 0;
// Taken after the pre-frame sleep, so active time covers work and not waiting.
static Value s_frame_start_time = 0;
static Value s_last_active_frame_time = 0;
static Value s_max_active_frame_time = 0;

// Updated for each paced frame, skipped ones included, so it tells whether the picture changed
// since the last frame.
static u32 s_last_presented_internal_frame_number = 0;
// Skipped frames in a row; the limits in PaceFrame keep the picture from freezing.
static u32 s_skipped_frame_count = 0;
static bool s_turbo_enabled = false;
static bool s_fast_forward_enabled = false;

// At most one present or black frame is outstanding on the device thread.
static bool s_present_pending = false;
// A present is building its UI frame.
static bool s_presenting = false;
// Posted once for each present or black frame queued, and waited for once; s_present_pending
// tracks whether a post is still owed.
static Threading::KernelSemaphore s_present_done_semaphore;
static std::atomic_bool s_last_present_done{false};
// Added to where the present runs and taken by the statistics code, possibly on different threads,
// hence atomic.
static std::atomic<float> s_accumulated_gpu_time{0.0f};
static std::atomic<u32> s_presents_since_last_update{0};

} // namespace System

void System::Internal::SetPacingClock(const PacingClock* clock)
{
  // Null goes back to the host's clock.
  s_clock = clock ? clock : &s_host_clock;
}

System::Value System::Internal::GetPacingTime()
{
  return s_clock->get_current_value();
}

bool System::IsMachineValid()
{
  const State state = GetState();
  return (state == State::Running || state == State::Paused);
}

bool System::IsRunningUninterrupted()
{
  return (GetState() == State::Running && !IsExecutionInterrupted());
}

void System::Internal::ResetPacingForBoot()
{
  // Must come first: a present still queued would otherwise write its result and GPU time into the
  // counters after they were cleared.
  WaitForPendingPresent();

  s_throttle_frequency = 60.0f;
  s_target_speed = g_settings.emulation_speed;
  s_turbo_enabled = false;
  s_fast_forward_enabled = false;
  s_last_presented_internal_frame_number = 0;
  s_skipped_frame_count = 0;
  s_last_present_done.store(false);
  s_last_active_frame_time = 0;
  s_max_active_frame_time = 0;
  s_accumulated_gpu_time.store(0.0f);
  s_presents_since_last_update.store(0);

  // The first frame's active time counts from boot.
  s_frame_start_time = GetPacingTime();
  UpdateThrottlePeriod();
  ResetThrottler();
  ClearPerformanceStatistics();
}

void System::Internal::UpdateThrottlePeriod()
{
  // Below 2^-52 the period would not be representable: run unlimited, one timer unit per frame.
  static constexpr double MIN_SPEED = 0x1p-52;
  if (s_target_speed > MIN_SPEED)
  {
    const double seconds =
        1.0 / (static_cast<double>(s_throttle_frequency) * std::max(static_cast<double>(s_target_speed), MIN_SPEED));
    // At 60 Hz and speed 1 this is about 16.67 ms, at speed 2 about 8.33 ms. The floor of 1 covers
    // periods shorter than one timer unit.
    s_frame_period = std::max<Value>(Common::Timer::ConvertSecondsToValue(seconds), 1);
  }
  else
  {
    s_frame_period = 1;
  }
}

void System::Internal::ResetThrottler()
{
  // Grants the coming frame a full period from now, forgetting any earlier lateness.
  s_next_frame_time = GetPacingTime() + s_frame_period;
  s_pre_frame_sleep_time = 0;
}

// Recomputes the pacing from scratch. Loading fast-forward beats turbo, turbo beats fast-forward,
// and the normal speed comes last. A speed of 0 means no limit.
void System::UpdateSpeedLimiterState()
{
  const bool loading_fast_forward = Internal::IsLoadingFastForward();
  float target_speed;
  if (loading_fast_forward)
    target_speed = 0.0f;
  else if (s_turbo_enabled)
    target_speed = g_settings.turbo_speed;
  else if (s_fast_forward_enabled)
    target_speed = g_settings.fast_forward_speed;
  else
    target_speed = g_settings.emulation_speed;

  s_throttler_enabled = (target_speed != 0.0f);
  // Decided before the host sync below can switch the throttler off, so this can stay set while
  // vsync does the waiting. PaceFrame therefore tests both flags.
  s_optimal_frame_pacing = s_throttler_enabled && g_settings.display_optimal_frame_pacing;
  s_skip_presenting_duplicate_frames = s_throttler_enabled && g_settings.display_skip_presenting_duplicate_frames;
  s_pre_frame_sleep = s_optimal_frame_pacing && g_settings.display_pre_frame_sleep;

  s_can_sync_to_host = false;
  s_syncing_to_host = false;
  s_syncing_to_host_with_vsync = false;
  s_host_refresh_multiple = 1;

  const float host_refresh_rate = g_gpu_device ? g_gpu_device->GetWindowInfo().refresh_rate : 0.0f;
  if (g_settings.sync_to_host_refresh_rate && host_refresh_rate > 0.0f)
  {
    float ratio = host_refresh_rate / s_throttle_frequency;
    // Refreshes per emulated frame, from 1 to 4. 120 Hz against 59.94 Hz gives 2 and a ratio of
    // about 1.001, which can sync. 144 Hz against 60 Hz also gives 2, but a ratio of 1.2, which
    // cannot.
    s_host_refresh_multiple = std::max(std::min(static_cast<u32>(std::round(ratio)), 4u), 1u);
    ratio /= static_cast<float>(s_host_refresh_multiple);
    s_can_sync_to_host = (ratio >= 0.95f && ratio <= 1.05f);
    INFO_LOG("Refresh rate: Host={}hz Guest={}hz Multiple={} Ratio={} - {}", host_refresh_rate, s_throttle_frequency,
             s_host_refresh_multiple, ratio, s_can_sync_to_host ? "can sync" : "can't sync");

    // Only normal speed is bent to the display; any other requested speed is kept as it is.
    if (s_can_sync_to_host && target_speed == 1.0f)
    {
      s_syncing_to_host = true;
      // The machine now runs at the ratio, for instance 1.001, so that its frames line up with the
      // refreshes.
      target_speed = ratio;
      // Vsync holds a present for one refresh only, so it can set the pace just when each frame
      // lasts one refresh.
      s_syncing_to_host_with_vsync = g_settings.display_vsync && s_host_refresh_multiple == 1;
      if (s_syncing_to_host_with_vsync)
      {
        INFO_LOG("Using host vsync for throttling.");
        s_throttler_enabled = false;
      }
    }
  }

  s_target_speed = target_speed;
  VERBOSE_LOG("Target speed: {}%", s_target_speed * 100.0f);
  VERBOSE_LOG("Preset timing: {}", s_optimal_frame_pacing ? "consistent" : "immediate");

  // During a replay DoRunahead keeps the sound muted and sets the right state itself when the
  // replay ends.
  if (!Internal::IsReplayingRunahead())
    SPU::SetAudioOutputMuted(loading_fast_forward);

  if (AudioStream* stream = SPU::GetOutputStream())
  {
    // Volume and rate are both worked out from the target speed and sync flags, so they have to
    // follow the assignments above.
    stream->SetOutputVolume(GetAudioOutputVolume());
    stream->SetNominalRate(GetAudioNominalRate());
  }

  Internal::UpdateThrottlePeriod();
  Internal::ResetThrottler();
  if (Netplay::IsActive())
    Netplay::UpdateThrottlePeriod();

  UpdateDisplayVSync();
}

void System::SetThrottleFrequency(float frequency)
{
  // An unchanged frequency must not reset the deadline, or repeated calls would keep pushing it
  // back.
  if (s_throttle_frequency == frequency)
    return;

  s_throttle_frequency = frequency;
  // The ratio to the refresh rate depends on this frequency, so the sync decision has to be made
  // again. That path also updates the period, the deadline and netplay.
  if (g_settings.sync_to_host_refresh_rate && IsMachineValid())
  {
    UpdateSpeedLimiterState();
    return;
  }

  Internal::UpdateThrottlePeriod();
  Internal::ResetThrottler();
  if (Netplay::IsActive())
    Netplay::UpdateThrottlePeriod();
}

float System::GetThrottleFrequency()
{
  return s_throttle_frequency;
}

float System::GetTargetSpeed()
{
  return s_target_speed;
}

bool System::IsFastForwardEnabled()
{
  return s_fast_forward_enabled;
}

// Shared by turbo and fast-forward. A refused request is not remembered: the flag keeps its old
// value.
void System::SetSpeedRequest(bool* request, bool enabled)
{
  // Netplay peers must run at one speed.
  if (!IsMachineValid() || Netplay::IsActive())
    return;

  *request = enabled;
  UpdateSpeedLimiterState();
}

void System::SetFastForwardEnabled(bool enabled)
{
  SetSpeedRequest(&s_fast_forward_enabled, enabled);
}

bool System::IsTurboEnabled()
{
  return s_turbo_enabled;
}

void System::SetTurboEnabled(bool enabled)
{
  SetSpeedRequest(&s_turbo_enabled, enabled);
}

// While syncing to the host, a target such as 1.001 still counts as normal speed, so the normal
// volume applies.
bool System::IsRunningAtNonStandardSpeed()
{
  return IsMachineValid() && s_target_speed != 1.0f && !s_syncing_to_host;
}

u32 System::GetAudioOutputVolume()
{
  if (g_settings.audio_output_muted)
    return 0;
  return IsRunningAtNonStandardSpeed() ? g_settings.audio_fast_forward_volume : g_settings.audio_output_volume;
}

void System::UpdateVolume()
{
  if (!IsMachineValid())
    return;

  if (AudioStream* stream = SPU::GetOutputStream())
    stream->SetOutputVolume(GetAudioOutputVolume());
}

// With neither the throttler nor vsync setting the pace, the target speed may be 0, which is no
// usable rate; the stream then gets 1.
float System::GetAudioNominalRate()
{
  return (s_throttler_enabled || s_syncing_to_host_with_vsync) ? s_target_speed : 1.0f;
}

// FIFO shows each frame in turn and makes presenting wait for the refresh, which host sync relies
// on. Mailbox lets a newer frame replace a waiting one, so presenting does not hold up emulation.
GPUVSyncMode System::GetEffectiveVSyncMode()
{
  if (!g_settings.display_vsync)
    return GPUVSyncMode::Disabled;

  const State state = GetState();
  // With no machine running there is no frame rate to compare, so the sync setting alone picks the
  // mode.
  const bool not_running = (state == State::Shutdown || state == State::Stopping);
  if (s_can_sync_to_host || g_settings.display_disable_mailbox_presentation ||
      (not_running && g_settings.sync_to_host_refresh_rate))
  {
    return g_settings.display_relaxed_vsync ? GPUVSyncMode::RelaxedFIFO : GPUVSyncMode::FIFO;
  }

  return GPUVSyncMode::Mailbox;
}

// Allowed when no machine runs or when it runs off normal speed, where not each frame has to reach
// the screen.
bool System::ShouldAllowPresentThrottle()
{
  switch (GetState())
  {
  case State::Shutdown:
  case State::Stopping:
    return true;
  case State::Starting:
    return false;
  default:
    return IsRunningAtNonStandardSpeed();
  }
}

const char* System::GetVSyncModeName(GPUVSyncMode mode)
{
  // Indexed by the enum's value, so the order has to follow the enum.
  static constexpr const char* names[] = {"Disabled", "FIFO", "Mailbox", "FIFO Relaxed"};
  return (static_cast<size_t>(mode) < std::size(names)) ? names[static_cast<size_t>(mode)] : "Unknown";
}

void System::UpdateDisplayVSync()
{
  // Mode and throttle permission are worked out here and captured by value, so the device thread
  // does not read the machine's state.
  const GPUVSyncMode mode = GetEffectiveVSyncMode();
  const bool allow_present_throttle = ShouldAllowPresentThrottle();
  VERBOSE_LOG("VSync: {}{}{}", GetVSyncModeName(mode), s_syncing_to_host_with_vsync ? " (for throttling)" : "",
              allow_present_throttle ? " (present throttle allowed)" : "");

  if (g_gpu_device)
    GPUDevice::RunOnDeviceThread([mode, allow_present_throttle]()
                                 { g_gpu_device->SetVSyncMode(mode, allow_present_throttle); });
}

void System::Throttle(Value now)
{
  // A late frame sleeps not at all and is not made up: the deadline becomes the next point of the old grid.
  if (now > s_next_frame_time)
  {
    // With a deadline of 100, a period of 16 and the time at 137, the frame is 37 late: 137 + 16 -
    // 37 % 16 = 148, which is 100 + 3 * 16. The result always lies after now.
    s_next_frame_time = now + s_frame_period - ((now - s_next_frame_time) % s_frame_period);
    return;
  }

  // With debugger or remote-control clients connected, the wait serves their sockets.
  SocketMultiplexer* sockets = Internal::GetExistingSocketMultiplexer();
  if (sockets && sockets->HasAnyClientSockets())
  {
    Value current = now;
    for (;;)
    {
      // Cannot go below zero, since the loop ends once the deadline is reached. The value is cut
      // to whole milliseconds, so the last fraction gives a timeout of 0.
      const u32 timeout_ms = static_cast<u32>(Common::Timer::ConvertValueToMilliseconds(s_next_frame_time - current));
      sockets->PollEventsWithTimeout(timeout_ms);
      current = Internal::GetPacingTime();
      // With less than a millisecond left, optimal pacing keeps polling up to the deadline, while
      // without it the wait ends slightly early.
      if (current >= s_next_frame_time || (timeout_ms == 0 && !g_settings.display_optimal_frame_pacing))
        break;
    }
  }
  else
  {
    s_clock->sleep_until(s_next_frame_time, g_settings.display_optimal_frame_pacing);
  }

  // Counted from the old deadline and not from the time of waking, so that small oversleeps do not
  // add up.
  s_next_frame_time += s_frame_period;
}

// Runs at the end of a frame: measure its active time, skip or present it, wait for its deadline,
// then mark the start of the next one.
void System::Internal::PaceFrame()
{
  const Value now = GetPacingTime();
  // Must be read before Throttle moves the deadline on. With a deadline at 100 ms and a sleep of 6
  // ms, the next frame starts at 106 ms.
  const Value wake_target = s_next_frame_time + s_pre_frame_sleep_time;
  s_last_active_frame_time = now - s_frame_start_time;

  if (s_pre_frame_sleep)
  {
    s_max_active_frame_time = std::max(s_max_active_frame_time, s_last_active_frame_time);
    const Value available =
        (s_frame_period > s_last_active_frame_time) ? (s_frame_period - s_last_active_frame_time) : 0;
    // The sleep is only ever shortened here; raising it is left to SetPreFrameSleepTime. With a
    // period of 16.7 ms and 10.2 ms of work, 6.5 ms are free, so a sleep of 8 ms drops to 6.
    if (available < s_pre_frame_sleep_time)
    {
      s_pre_frame_sleep_time =
          Common::Timer::ConvertMillisecondsToValue(std::floor(Common::Timer::ConvertValueToMilliseconds(available)));
      DEV_LOG("Adjust pre-frame time to {} ms due to overrun of {} ms",
              Common::Timer::ConvertValueToMilliseconds(s_pre_frame_sleep_time),
              Common::Timer::ConvertValueToMilliseconds(s_last_active_frame_time));
    }
  }

  const u32 previous_internal_frame_number = s_last_presented_internal_frame_number;
  const u32 internal_frame_number = GetInternalFrameNumber();
  s_last_presented_internal_frame_number = internal_frame_number;

  // The device is asked last: it records the time of every present it lets through.
  const bool may_skip = (s_skip_presenting_duplicate_frames &&
                         internal_frame_number == previous_internal_frame_number && s_skipped_frame_count < 2) ||
                        (g_settings.display_frame_skip && !s_optimal_frame_pacing && now > s_next_frame_time &&
                         s_skipped_frame_count < 3) ||
                        (g_gpu_device && g_gpu_device->ShouldSkipPresentingFrame());

  const bool running = IsRunningUninterrupted();
  // When vsync sets the pace, the present is the wait, so skipping it would let the machine run
  // ahead. A paused or interrupted machine also presents, so the screen shows its latest state.
  if (may_skip && !s_syncing_to_host_with_vsync && running)
  {
    s_skipped_frame_count++;
    // A skipped frame still waits, otherwise skipping would raise the speed.
    if (s_throttler_enabled)
      Throttle(now);
  }
  else
  {
    s_skipped_frame_count = 0;
    if (s_optimal_frame_pacing && s_throttler_enabled && running)
    {
      if (g_gpu_device && g_gpu_device->GetFeatures().explicit_present)
      {
        // Prepared now, shown at the deadline.
        const bool presented = PresentDisplay(false, true);
        Throttle(now);
        if (presented)
        {
          // Whether the present began may be known only on the device thread, so the check happens
          // there, queued behind the present it asks about.
          GPUDevice::QueueOnDeviceThread(
              []()
              {
                if (s_last_present_done.load())
                  g_gpu_device->SubmitPresent();
              });
        }
      }
      else
      {
        // Waiting first puts each frame on screen at its deadline, however long it took to
        // emulate. The other branch shows it at once and waits afterwards.
        Throttle(now);
        PresentDisplay(false, false);
        InsertBlackFrame();
      }
    }
    else
    {
      PresentDisplay(false, false);
      InsertBlackFrame();
      if (s_throttler_enabled && running)
        Throttle(now);
    }
  }

  // Emulating the next frame later reads its input later, which is the point of the pre-frame sleep.
  Value frame_start = GetPacingTime();
  // A wait of less than a millisecond is not worth a sleep.
  if (s_pre_frame_sleep && wake_target > frame_start &&
      Common::Timer::ConvertValueToMilliseconds(wake_target - frame_start) >= 1.0)
  {
    s_clock->sleep_until(wake_target, true);
    frame_start = GetPacingTime();
  }
  s_frame_start_time = frame_start;
}

void System::WaitForPendingPresent()
{
  // Without a queued present nobody would post, and the wait would never return.
  if (!s_present_pending)
    return;

  s_present_done_semaphore.Wait();
  s_present_pending = false;
}

// With a device thread, true means only that the frame was queued. Whether it was really presented
// ends up in s_last_present_done.
bool System::PresentDisplay(bool skip_present, bool explicit_present)
{
  // Work that runs at once from inside the UI frame (posted outside the full-screen UI's own frame) can ask for a
  // present while this one builds its frame; the frame being built shows what that work changed.
  if (s_presenting)
    return false;
  s_presenting = true;

  WaitForPendingPresent();

  // A skipped present leaves out these overlays, but the UI frame must still be ended and a new
  // one begun below.
  if (!skip_present)
  {
    if (IsMachineValid() && !g_settings.debug_show_vram)
    {
      BorderOverlay::Update();
      BorderOverlay::Draw();
    }
    FullscreenUI::Render();
    ImGuiManager::RenderTextOverlays();
    ImGuiManager::RenderOSDMessages();
    if (Netplay::IsActive())
      Netplay::RenderOverlays();
    if (GetState() == State::Running)
      ImGuiManager::RenderSoftwareCursors();
  }

  ImGuiManager::RenderOverlayWindows();
  ImGuiManager::RenderDebugWindows();

  // The UI manager owns the context; without one there is nothing to draw.
  const ImDrawData* draw_data = nullptr;
  if (ImGui::GetCurrentContext())
  {
    ImGui::Render();
    draw_data = ImGui::GetDrawData();
  }
  s_presenting = false;

  bool result;
  if (GPUDevice::HasDeviceThread())
  {
    // The device draws a copy, so the next UI frame can be built meanwhile.
    auto copied = std::make_shared<ImGuiManager::CopiedDrawData>(draw_data);
    s_present_pending = true;
    GPUDevice::QueueOnDeviceThread(
        [copied, skip_present, explicit_present]()
        {
          // The result is stored before the post, so whoever waits on the semaphore sees it. The
          // shared copy lives until this closure is gone.
          s_last_present_done.store(PresentOnDevice(skip_present, explicit_present, copied->Get()));
          s_present_done_semaphore.Post();
        });
    result = true;
  }
  else
  {
    result = PresentOnDevice(skip_present, explicit_present, draw_data);
    s_last_present_done.store(result);
  }

  ImGuiManager::NewFrame();

  // What the UI posted while it drew runs now that its frame is out.
  FullscreenUI::RunWorkPostedDuringFrame();
  return result;
}

bool System::PresentOnDevice(bool skip_present, bool explicit_present, const ImDrawData* draw_data)
{
  if (!g_gpu_device)
    return false;

  // With a GPU, its own present function draws the picture and begins the present; otherwise the
  // UI goes over plain black. Only a present that began may be drawn to and ended.
  const bool began =
      (g_gpu && !skip_present) ? GPU::PresentDisplay() : g_gpu_device->BeginPresent(skip_present, BLACK_CLEAR_COLOR);
  if (began)
  {
    g_gpu_device->RenderImGui(draw_data);
    g_gpu_device->EndPresent(explicit_present);
  }

  // Without a surface (a frontend's context) the frame was still rendered and measured, only not shown.
  if (!skip_present && g_gpu_device->IsGPUTimingEnabled())
  {
    AddGPUTime(g_gpu_device->GetAndResetAccumulatedGPUTime());
    s_presents_since_last_update.fetch_add(1);
  }

  return began;
}

void System::AddGPUTime(float ms)
{
  float current = s_accumulated_gpu_time.load();
  // A failed exchange reloads the current total, so the sum is made again from the fresh value and
  // no addition is lost.
  while (!s_accumulated_gpu_time.compare_exchange_weak(current, current + ms))
    ;
}

// Needs exactly two refreshes per frame, such as 120 Hz for a 60 Hz machine: one shows the
// picture, the other is black. Vsync has to be on so that each of them fills a refresh of its own.
void System::InsertBlackFrame()
{
  if (!s_syncing_to_host || s_host_refresh_multiple != 2 || !g_settings.display_black_frame_insertion ||
      !g_settings.display_vsync || !IsRunningUninterrupted())
  {
    return;
  }

  // The picture has to be finished first, as the semaphore and its flag account for one queued
  // frame at a time.
  WaitForPendingPresent();
  if (!g_gpu_device)
    return;

  static constexpr auto present_black = []()
  {
    if (g_gpu_device->BeginPresent(false, BLACK_CLEAR_COLOR))
      g_gpu_device->EndPresent(false);
  };

  if (GPUDevice::HasDeviceThread())
  {
    s_present_pending = true;
    GPUDevice::QueueOnDeviceThread(
        []()
        {
          present_black();
          s_present_done_semaphore.Post();
        });
  }
  else
  {
    present_black();
  }
}

System::Value System::Internal::GetFramePeriod()
{
  return s_frame_period;
}

bool System::Internal::IsPreFrameSleepEnabled()
{
  return s_pre_frame_sleep;
}

System::Value System::Internal::GetPreFrameSleepTime()
{
  return s_pre_frame_sleep_time;
}

// Takes effect from the next PaceFrame, which may shorten it if the frame leaves too little time.
void System::Internal::SetPreFrameSleepTime(Value time)
{
  s_pre_frame_sleep_time = time;
}

System::Value System::Internal::GetLastActiveFrameTime()
{
  return s_last_active_frame_time;
}

// Reading starts a new measurement, so each result covers the frames since the last call.
System::Value System::Internal::TakeMaxActiveFrameTime()
{
  return std::exchange(s_max_active_frame_time, 0);
}

float System::Internal::TakeAccumulatedGPUTime()
{
  // Reading and clearing in one step keeps time added meanwhile on the device thread from being
  // lost.
  return s_accumulated_gpu_time.exchange(0.0f);
}

u32 System::Internal::TakePresentsSinceLastUpdate()
{
  return s_presents_since_last_update.exchange(0);
}

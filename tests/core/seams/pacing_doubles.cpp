/*
 * Runs frame pacing against a machine, a clock and a device that a test controls. The scoped
 * objects install themselves in file-level state, which the clock callbacks and the link-time
 * wrappers read on each call. Sleeps and the device's present calls are written as text into event
 * lists supplied by the test; sharing one list shows their relative order. Without an installed
 * machine the wrappers call the real functions.
 */
#include "pacing_doubles.h"

#include "util/sockets.h"

#include "core/system/system.h"
#include "core/system/system_private.h"

#include "seam.h"

#include <fmt/format.h>

#include <algorithm>

namespace PacingDoubles
{
static ScopedMachine* s_machine = nullptr;
static Value s_now = 0;
// Borrowed from the test; null means that sleeps are not recorded.
static std::vector<std::string>* s_clock_events = nullptr;

static Value GetNow()
{
  return s_now;
}

static void SleepUntil(Value value, bool exact)
{
  if (s_clock_events)
    s_clock_events->push_back(fmt::format("SleepUntil({}, {})", value, exact ? "exact" : "inexact"));
  // Time never runs backwards: at 1000, a sleep until 1500 moves it to 1500, while a sleep until
  // 900 leaves it at 1000.
  s_now = std::max(s_now, value);
}

// Static because SetPacingClock receives its address, which has to stay valid while the clock is
// installed.
static constexpr System::Internal::PacingClock s_fake_clock = {&GetNow, &SleepUntil};
} // namespace PacingDoubles

PacingDoubles::ScopedMachine::ScopedMachine()
{
  s_machine = this;
}

PacingDoubles::ScopedMachine::~ScopedMachine()
{
  s_machine = nullptr;
}

PacingDoubles::ScopedMachine* PacingDoubles::GetMachine()
{
  return s_machine;
}

PacingDoubles::ScopedClock::ScopedClock(std::vector<std::string>* events, Value start)
{
  // Time and event list are set before the clock is installed, so the first reading already gives
  // the start value.
  s_now = start;
  s_clock_events = events;
  System::Internal::SetPacingClock(&s_fake_clock);
}

PacingDoubles::ScopedClock::~ScopedClock()
{
  System::Internal::SetPacingClock(nullptr);
  s_clock_events = nullptr;
}

PacingDoubles::Value PacingDoubles::ScopedClock::Now() const
{
  return s_now;
}

void PacingDoubles::ScopedClock::Advance(Value ns)
{
  // Moves time without leaving an event, unlike SleepUntil, so the list holds only the sleeps that
  // pacing asked for.
  s_now += ns;
}

void PacingDoubles::ScopedClock::AdvanceMilliseconds(double ms)
{
  s_now += Common::Timer::ConvertMillisecondsToValue(ms);
}

// The list is not owned and is used without a null check, so it must exist for as long as the
// device does.
PacingDoubles::RecordingGPUDevice::RecordingGPUDevice(std::vector<std::string>* events) : m_events(events) {}

bool PacingDoubles::RecordingGPUDevice::BeginPresent(bool skip_present, u32 clear_color)
{
  // The colour is padded to eight hexadecimal digits: 0xFF with no skip gives "BeginPresent(false,
  // 000000FF)".
  m_events->push_back(fmt::format("BeginPresent({}, {:08X})", skip_present, clear_color));
  return begin_present_result;
}

void PacingDoubles::RecordingGPUDevice::EndPresent(bool explicit_present)
{
  m_events->push_back(fmt::format("EndPresent({})", explicit_present));
}

void PacingDoubles::RecordingGPUDevice::SubmitPresent()
{
  m_events->push_back("SubmitPresent");
}

void PacingDoubles::RecordingGPUDevice::SetVSyncMode(GPUVSyncMode mode, bool allow_present_throttle)
{
  // The base class still takes the mode; the event is added afterwards.
  FakeGPUDevice::SetVSyncMode(mode, allow_present_throttle);
  m_events->push_back(fmt::format("SetVSyncMode({}, {})", static_cast<int>(mode), allow_present_throttle));
}

float PacingDoubles::RecordingGPUDevice::GetAndResetAccumulatedGPUTime()
{
  // The same value for each call until the test changes it; nothing is summed up or reset.
  return gpu_time_per_present;
}

void PacingDoubles::RecordingGPUDevice::SkipEveryPresent()
{
  m_allow_present_throttle = true;
  // One refresh at 0.001 Hz lasts 1000 seconds. The last-displayed time is taken from the real
  // timer, not from ScopedClock.
  m_window_info.refresh_rate = 0.001f;
  m_last_frame_displayed_time = Common::Timer::GetCurrentValue();
}

// Link-time wrappers (see tests/core/CMakeLists.txt): answer from the installed machine, else call the real
// function.
#define MACHINE_SEAM(id, type, field)                                                                                  \
  QB_SEAM(id, type, ())                                                                                                \
  {                                                                                                                    \
    if (PacingDoubles::ScopedMachine* machine = PacingDoubles::GetMachine())                                           \
      return machine->field;                                                                                           \
    return QB_REAL(id)();                                                                                              \
  }

// The third argument is pasted behind "machine->", so it can be an expression that uses the
// macro's local variable. System_IsExecutionInterrupted thus tests machine->interrupted ||
// machine->state != Running and is true in any state but Running, even with interrupted false.
MACHINE_SEAM(System_GetState, System::State, state)
MACHINE_SEAM(System_IsExecutionInterrupted, bool, interrupted || machine->state != System::State::Running)
MACHINE_SEAM(System_GetFrameNumber, u32, frame_number)
MACHINE_SEAM(System_GetInternalFrameNumber, u32, internal_frame_number)
MACHINE_SEAM(System_GetGlobalTickCounter, u32, global_tick_counter)
MACHINE_SEAM(System_Internal_IsAutomaticRunaheadActive, bool, automatic_runahead_active)
MACHINE_SEAM(System_Internal_GetRunaheadFrames, u32, runahead_frames)

QB_SEAM(System_ApplySettings, void, (bool display_osd_messages))
{
  if (PacingDoubles::ScopedMachine* machine = PacingDoubles::GetMachine())
    machine->apply_settings_calls.push_back(display_osd_messages);
  else
    QB_REAL(System_ApplySettings)(display_osd_messages);
}

// The multiplexer is only ever used through the wrapped members below, so any address stands for it.
static char s_socket_multiplexer_stand_in;

QB_SEAM(System_Internal_GetExistingSocketMultiplexer, SocketMultiplexer*, ())
{
  if (PacingDoubles::ScopedMachine* machine = PacingDoubles::GetMachine())
  {
    // The address only has to be non-null and must never be dereferenced. Without on_socket_poll
    // there is no multiplexer, and the caller gets null.
    return machine->on_socket_poll ? reinterpret_cast<SocketMultiplexer*>(&s_socket_multiplexer_stand_in) : nullptr;
  }
  return QB_REAL(System_Internal_GetExistingSocketMultiplexer)();
}

QB_SEAM(SocketMultiplexer_HasAnyClientSockets, bool, (const SocketMultiplexer* self))
{
  // Answers without touching self, which is no real object while a machine is installed.
  if (PacingDoubles::GetMachine())
    return true;
  return QB_REAL(SocketMultiplexer_HasAnyClientSockets)(self);
}

QB_SEAM(SocketMultiplexer_PollEventsWithTimeout, bool, (SocketMultiplexer * self, u32 milliseconds))
{
  if (PacingDoubles::ScopedMachine* machine = PacingDoubles::GetMachine())
  {
    // Needs on_socket_poll to be set, as calling an empty std::function throws. The getter above
    // keeps to this by handing out a multiplexer only while it is set.
    machine->on_socket_poll(milliseconds);
    return true;
  }
  return QB_REAL(SocketMultiplexer_PollEventsWithTimeout)(self, milliseconds);
}

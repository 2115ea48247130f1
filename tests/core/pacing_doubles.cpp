/*
 * Puts frame pacing under a test's control by replacing its clock, its presenting device and a set
 * of System and SocketMultiplexer functions. The scoped machine and clock publish themselves
 * through static pointers, which the clock callbacks and the link wrappers read on every call, so
 * a change to the machine's fields takes effect at once. Sleeps and device calls are logged as
 * text into lists owned by the test, and one list given to both shows their relative order. The
 * statics have no locking, and a scope's end clears its pointer, so scopes of one kind do not
 * nest.
 */
#include "pacing_doubles.h"

#include "util/sockets.h"

#include "core/system_private.h"

#include <fmt/format.h>

#include <algorithm>

namespace PacingDoubles
{
static ScopedMachine* s_machine = nullptr;
static Value s_now = 0;
// While this is null, sleeps go unlogged but still move the time.
static std::vector<std::string>* s_clock_events = nullptr;

static Value GetNow()
{
  return s_now;
}

// Returns at once: sleeping is a jump of the fake time to the deadline, so a paced loop runs at
// full speed.
static void SleepUntil(Value value, bool exact)
{
  if (s_clock_events)
    s_clock_events->push_back(fmt::format("SleepUntil({}, {})", value, exact ? "exact" : "inexact"));
  // The maximum keeps time from running backwards. At 500, a deadline of 300 leaves 500, and a
  // deadline of 800 gives 800.
  s_now = std::max(s_now, value);
}

// Static storage matters, because the pacing code is handed the address of this table.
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
  // Time and log are in place before the clock is installed, so the first call through it already
  // sees them.
  s_now = start;
  s_clock_events = events;
  System::Internal::SetPacingClock(&s_fake_clock);
}

PacingDoubles::ScopedClock::~ScopedClock()
{
  // Mirrors the constructor: the clock is withdrawn before the log pointer is dropped. The time
  // keeps its last value until the next clock sets a start.
  System::Internal::SetPacingClock(nullptr);
  s_clock_events = nullptr;
}

PacingDoubles::Value PacingDoubles::ScopedClock::Now() const
{
  return s_now;
}

void PacingDoubles::ScopedClock::Advance(Value ns)
{
  // Time spent outside a sleep, such as a slow frame: it moves the clock without adding an event.
  s_now += ns;
}

void PacingDoubles::ScopedClock::AdvanceMilliseconds(double ms)
{
  // Converted to the timer's own units, whereas Advance adds its argument as given.
  s_now += Common::Timer::ConvertMillisecondsToValue(ms);
}

// The list must not be null and must outlive the device, since the methods below write to it
// unchecked.
PacingDoubles::RecordingGPUDevice::RecordingGPUDevice(std::vector<std::string>* events) : m_events(events) {}

bool PacingDoubles::RecordingGPUDevice::BeginPresent(bool skip_present, u32 clear_color)
{
  // The colour is logged as eight upper-case hex digits, so 0xFF reads 000000FF. The call is
  // logged even when the result below refuses the present.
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
  // The base version still runs, so the state it keeps follows the request. The log shows the mode
  // as its enum number.
  GPUDevice::SetVSyncMode(mode, allow_present_throttle);
  m_events->push_back(fmt::format("SetVSyncMode({}, {})", static_cast<int>(mode), allow_present_throttle));
}

float PacingDoubles::RecordingGPUDevice::GetAndResetAccumulatedGPUTime()
{
  // Nothing is accumulated or reset: repeated calls give the same value until the test changes it.
  return gpu_time_per_present;
}

bool PacingDoubles::RecordingGPUDevice::ShouldSkipPresentingFrame()
{
  return skip_presenting_frame;
}

// Link-time wrappers (see tests/core/CMakeLists.txt): answer from the installed machine, else call the real
// function.
#define MACHINE_SEAM(type, mangled, field)                                                                             \
  extern "C" type __real_##mangled();                                                                                  \
  extern "C" type __wrap_##mangled()                                                                                   \
  {                                                                                                                    \
    if (PacingDoubles::ScopedMachine* machine = PacingDoubles::GetMachine())                                           \
      return machine->field;                                                                                           \
    return __real_##mangled();                                                                                         \
  }

// The linker wraps by symbol name, hence the mangled forms. The last argument is pasted after
// "machine->", so the second entry tests machine->interrupted || machine->state != Running: any
// state but Running counts as interrupted, even with the flag clear.
MACHINE_SEAM(System::State, _ZN6System8GetStateEv, state)
MACHINE_SEAM(bool, _ZN6System22IsExecutionInterruptedEv, interrupted || machine->state != System::State::Running)
MACHINE_SEAM(u32, _ZN6System14GetFrameNumberEv, frame_number)
MACHINE_SEAM(u32, _ZN6System22GetInternalFrameNumberEv, internal_frame_number)
MACHINE_SEAM(u32, _ZN6System20GetGlobalTickCounterEv, global_tick_counter)
MACHINE_SEAM(bool, _ZN6System8Internal25IsAutomaticRunaheadActiveEv, automatic_runahead_active)
MACHINE_SEAM(u32, _ZN6System8Internal17GetRunaheadFramesEv, runahead_frames)

extern "C" void __real__ZN6System13ApplySettingsEb(bool display_osd_messages);
extern "C" void __wrap__ZN6System13ApplySettingsEb(bool display_osd_messages)
{
  // With a machine installed no settings are applied. Each call leaves one entry holding its flag,
  // so the list's length is the number of calls.
  if (PacingDoubles::ScopedMachine* machine = PacingDoubles::GetMachine())
    machine->apply_settings_calls.push_back(display_osd_messages);
  else
    __real__ZN6System13ApplySettingsEb(display_osd_messages);
}

// The multiplexer is only ever used through the wrapped members below, so any address stands for it.
static char s_socket_multiplexer_stand_in;

extern "C" SocketMultiplexer* __real__ZN6System8Internal28GetExistingSocketMultiplexerEv();
extern "C" SocketMultiplexer* __wrap__ZN6System8Internal28GetExistingSocketMultiplexerEv()
{
  if (PacingDoubles::ScopedMachine* machine = PacingDoubles::GetMachine())
  {
    // A multiplexer appears to exist only while a poll handler is set. The pointer leads to a
    // single char and must never be dereferenced.
    return machine->on_socket_poll ? reinterpret_cast<SocketMultiplexer*>(&s_socket_multiplexer_stand_in) : nullptr;
  }
  return __real__ZN6System8Internal28GetExistingSocketMultiplexerEv();
}

// A member function takes its object as a hidden first argument, so the C declaration spells it
// out as self.
extern "C" bool __real__ZNK17SocketMultiplexer19HasAnyClientSocketsEv(const SocketMultiplexer* self);
extern "C" bool __wrap__ZNK17SocketMultiplexer19HasAnyClientSocketsEv(const SocketMultiplexer* self)
{
  if (PacingDoubles::GetMachine())
    return true;
  return __real__ZNK17SocketMultiplexer19HasAnyClientSocketsEv(self);
}

extern "C" bool __real__ZN17SocketMultiplexer21PollEventsWithTimeoutEj(SocketMultiplexer* self, u32 milliseconds);
extern "C" bool __wrap__ZN17SocketMultiplexer21PollEventsWithTimeoutEj(SocketMultiplexer* self, u32 milliseconds)
{
  if (PacingDoubles::ScopedMachine* machine = PacingDoubles::GetMachine())
  {
    // The handler is called unchecked, relying on the multiplexer being handed out only while one
    // is set.
    machine->on_socket_poll(milliseconds);
    return true;
  }
  return __real__ZN17SocketMultiplexer21PollEventsWithTimeoutEj(self, milliseconds);
}

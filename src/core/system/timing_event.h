#pragma once

#include "common/types.h"

#include <string_view>
#include <vector>

class StateWrapper;

// Called with the owner's parameter, the ticks since the event last ran and how many ticks late it runs.
using TimingEventCallback = void (*)(void* param, s32 ticks, s32 ticks_late);

// One scheduled device event. Owned by its device; registered by name for save states.
// Downcount and time since last run are kept relative to the start of the CPU's current slice, so charging a slice
// is one subtraction per active event and the CPU's inner loop only compares its pending ticks with one integer.
class TimingEvent
{
public:
  TimingEvent(std::string_view name, s32 period, s32 interval, TimingEventCallback callback, void* callback_param);
  ~TimingEvent();

  TimingEvent(const TimingEvent&) = delete;
  TimingEvent& operator=(const TimingEvent&) = delete;

  std::string_view GetName() const { return name; }
  s32 GetPeriod() const { return period; }
  s32 GetInterval() const { return interval; }
  s32 GetDowncount() const { return downcount; }
  bool IsActive() const { return active; }

  // Both include the ticks the CPU has run but not yet charged.
  s32 GetTicksSinceLastExecution() const;
  s32 GetTicksUntilNextExecution() const;

  void Schedule(s32 ticks);
  void SetIntervalAndSchedule(s32 ticks);
  void SetPeriodAndSchedule(s32 ticks);
  void Delay(s32 ticks);
  void InvokeEarly(bool force = false);
  void Activate();
  void Deactivate();

  // Hot fields first: charging a slice walks next/downcount/time_since_last_run of every active event.
  TimingEvent* previous = nullptr;
  TimingEvent* next = nullptr;
  s32 downcount;
  s32 time_since_last_run = 0;
  s32 period;
  s32 interval;
  TimingEventCallback callback;
  void* param;
  bool active = false;
  // Set by owners whose event must never be left unscheduled (the frame end): a state without it is refused.
  bool always_scheduled = false;
  std::string_view name;
};

namespace TimingEvents
{

// The largest downcount or time since last run a state may carry; the smallest is minus one second of base clock.
inline constexpr s32 MAX_STATE_TICKS = (1 << 30) - 1;
inline constexpr s32 MIN_STATE_TICKS = -33868800;

void Initialize();
void Reset();
void Shutdown();

u32 GetGlobalTickCounter();
u32 GetEventRunTickCounter();

bool IsRunningEvents();
bool IsAnyEventDue();

void UpdateCPUDowncount();
TimingEvent** GetHeadEventPtr();

void SetFrameDone();

// Activates, with a warning, any event that must always be scheduled but is not, so the frame loop cannot spin.
void EnsureAlwaysScheduledEvents();
void RunEvents();

bool DoState(StateWrapper& sw);

// Every event that exists, in order of construction. Created on first use: most events are constructed by other
// modules' initialisers in no defined order.
std::vector<TimingEvent*>& GetRegisteredEvents();

} // namespace TimingEvents

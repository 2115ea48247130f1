#pragma once

// The timers' state, shared by timers.cpp and its debug window.

#include "common/types.h"

#include "core/hw/timers.h"
#include "core/system/timing_event.h"

#include <array>

namespace Timers
{

void AddSysClkTicks(void* param, s32 ticks, s32 ticks_late);

enum class TimerSyncMode : u32
{
  PauseOnGate = 0,
  ResetOnGate = 1,
  ResetAndRunOnGate = 2,
  FreeRunOnGate = 3,
};

enum : u32
{
  MODE_SYNC_ENABLE = 1u << 0,
  MODE_RESET_AT_TARGET = 1u << 3,
  MODE_IRQ_AT_TARGET = 1u << 4,
  MODE_IRQ_ON_OVERFLOW = 1u << 5,
  MODE_IRQ_REPEAT = 1u << 6,
  MODE_IRQ_TOGGLE = 1u << 7,
  MODE_CLOCK_SOURCE_01 = 1u << 8,
  MODE_CLOCK_SOURCE_2 = 1u << 9,
  MODE_IRQ_REQUEST_N = 1u << 10,
  MODE_REACHED_TARGET = 1u << 11,
  MODE_REACHED_OVERFLOW = 1u << 12,

  MODE_WRITE_MASK = 0x3FF,
  MODE_RESET = MODE_IRQ_REQUEST_N,

  COUNTER_WRAP = 0x10000,
  NO_IRQ_TICKS = 0x7FFFFFFF,
};

// The state version that added the counters' hold ticks.
constexpr u32 HOLD_TICKS_VERSION = 74;

struct CounterState
{
  u32 mode = MODE_RESET;
  u32 counter = 0;
  u32 target = 0;
  bool gate = false;
  bool external_clock = false;
  bool external_active = false;
  bool running = true;
  bool irq_fired = false;
  u8 hold_ticks = 0;
};

struct TimersState
{
  TimingEvent sysclk_event{"Timer SysClk Interrupt", 1, 1, &AddSysClkTicks, nullptr};
  std::array<CounterState, NUM_TIMERS> counters;
  u32 overclock_remainder = 0;
  u32 div8_remainder = 0;
};

namespace Internal
{
// The state the debug window shows.
const TimersState& GetState();
} // namespace Internal

} // namespace Timers

/*
 * Emulates three 16-bit counters that run from the system clock or an external one and raise
 * interrupts at a target value or on wrapping. Counting is lazy: sysclk_event is scheduled for the
 * nearest possible interrupt, and AddSysClkTicks then adds the elapsed time in one go. Register
 * accesses and gate changes first call InvokeEarly so that past ticks are counted under the old
 * settings, then reschedule if the next interrupt may have moved. External clocks for timers 0 and
 * 1 arrive through AddTicks instead. Both routes meet in AddCounterTicks, which leaves target,
 * wrap and interrupt handling to CheckForIRQ.
 */
#include "core/hw/timers.h"

#include "common/log.h"

#include "util/state_wrapper.h"

#include "core/gpu/gpu.h"
#include "core/hw/interrupt_controller.h"
#include "core/hw/timers_private.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/timing_event.h"

#include <algorithm>
#include <array>
#include <string_view>

LOG_CHANNEL(Timers);

namespace Timers
{

static TimersState s_state;

static void CheckForIRQ(u32 timer, u32 from);
static void UpdateSysClkEvent();

ALWAYS_INLINE static TimerSyncMode GetSyncMode(const CounterState& cs)
{
  return static_cast<TimerSyncMode>((cs.mode >> 1) & 3);
}

// Relies on the timer interrupts having consecutive enum values starting at Timer0.
ALWAYS_INLINE static InterruptController::IRQ GetIRQ(u32 timer)
{
  return static_cast<InterruptController::IRQ>(static_cast<u32>(InterruptController::IRQ::Timer0) + timer);
}

// Derives running and external_active from the mode, clock source and gate. It must be called
// after any of these change, because the tick and scheduling code reads only the derived flags.
static void UpdateCounterRunning(u32 timer)
{
  CounterState& cs = s_state.counters[timer];
  if (!(cs.mode & MODE_SYNC_ENABLE))
  {
    cs.running = true;
  }
  else if (timer == 2)
  {
    // No gate: sync modes 0 and 3 stop it.
    const TimerSyncMode mode = GetSyncMode(cs);
    cs.running = (mode == TimerSyncMode::ResetOnGate || mode == TimerSyncMode::ResetAndRunOnGate);
  }
  else
  {
    switch (GetSyncMode(cs))
    {
    // The remaining cases are gated: this mode counts while the gate is off, ResetOnGate counts
    // regardless, and the default modes count while it is on.
    case TimerSyncMode::PauseOnGate:
      cs.running = !cs.gate;
      break;
    case TimerSyncMode::ResetOnGate:
      cs.running = true;
      break;
    default:
      cs.running = cs.gate;
      break;
    }
  }

  cs.external_active = cs.external_clock && cs.running;
}

// Swallows ticks while the counter holds after a write or a reset at its target.
ALWAYS_INLINE static u32 ConsumeHoldTicks(CounterState& cs, u32 ticks)
{
  const u32 held = std::min<u32>(cs.hold_ticks, ticks);
  cs.hold_ticks = static_cast<u8>(cs.hold_ticks - held);
  return ticks - held;
}

// Negative counts are treated as zero. Hold ticks are taken off first, and only the rest moves the
// counter.
static void AddCounterTicks(u32 timer, s32 count)
{
  CounterState& cs = s_state.counters[timer];
  u32 ticks = ConsumeHoldTicks(cs, static_cast<u32>(std::max(count, 0)));

  if (!(cs.mode & MODE_IRQ_TOGGLE))
  {
    const u32 old = cs.counter;
    cs.counter += ticks;
    // Starting at old + 1 keeps a counter that was already sitting on its target from reporting it
    // again, and makes an advance of zero ticks an empty range.
    CheckForIRQ(timer, old + 1);
    return;
  }

  // A toggling line must see every target and wrap separately.
  while (ticks > 0)
  {
    // Stops at whichever comes first, target or wrap. With counter 5, target 10, reset at target
    // on the system clock and 20 ticks, it steps 5 to the target, loses 2 to the hold, steps 10 to
    // the target again, loses 2 more and ends at 1.
    const u32 distance = (cs.counter < cs.target) ? (cs.target - cs.counter) : (COUNTER_WRAP - cs.counter);
    const u32 step = std::min(distance, ticks);
    const u32 old = cs.counter;
    cs.counter += step;
    ticks -= step;
    CheckForIRQ(timer, old + 1);
    ticks = ConsumeHoldTicks(cs, ticks);
  }
}

// In one-shot mode irq_fired blocks further interrupts until a mode write clears it; repeat mode
// ignores it.
static void DeliverIRQ(u32 timer)
{
  CounterState& cs = s_state.counters[timer];
  const bool allowed = (cs.mode & MODE_IRQ_REPEAT) || !cs.irq_fired;

  if (cs.mode & MODE_IRQ_TOGGLE)
  {
    if (allowed)
    {
      cs.irq_fired = true;
      // The line takes the request bit's value from before the flip, so successive events
      // alternate between raising and lowering it.
      InterruptController::SetLineState(GetIRQ(timer), (cs.mode & MODE_IRQ_REQUEST_N) != 0);
      cs.mode ^= MODE_IRQ_REQUEST_N;
    }
  }
  else
  {
    if (allowed)
    {
      // The controller latches on the rising edge.
      InterruptController::SetLineState(GetIRQ(timer), false);
      InterruptController::SetLineState(GetIRQ(timer), true);
    }
    cs.irq_fired = true;
    cs.mode |= MODE_IRQ_REQUEST_N;
  }
}

// from: the first value the counter took in this advance.
void CheckForIRQ(u32 timer, u32 from)
{
  CounterState& cs = s_state.counters[timer];

  bool overflowed = false;
  if (cs.counter >= COUNTER_WRAP)
  {
    // The target lies behind the starting point, so it can only be met after the wrap. Taking the
    // wrap off here lets the test below compare the target with the part counted from 0.
    if (cs.target < from)
    {
      cs.counter -= COUNTER_WRAP;
      overflowed = true;
    }
    else
    {
      // The target came before the wrap. With reset at target the counter would have gone back to
      // 0 there, so no overflow took place.
      overflowed = !(cs.mode & MODE_RESET_AT_TARGET);
    }
    from = 0;
  }

  bool target_irq = false;
  if (cs.counter >= cs.target && from <= cs.target)
  {
    cs.mode |= MODE_REACHED_TARGET;
    target_irq = (cs.mode & MODE_IRQ_AT_TARGET) != 0;

    // A target of 0 or 0xFFFF is left to the ordinary wrap instead of being folded here.
    if ((cs.mode & MODE_RESET_AT_TARGET) && cs.target != 0 && cs.target != 0xFFFF)
    {
      if (cs.external_clock)
      {
        // An external clock has no hold, so the period is the target itself: target 10 and counter
        // 23 leave 3.
        cs.counter %= cs.target;
      }
      else
      {
        // The system clock reads the target for one tick and 0 for two more: a period of target + 2.
        const u32 r = (cs.counter - cs.target) % (cs.target + 2);
        cs.counter = (r > 2) ? (r - 2) : 0;
        cs.hold_ticks = static_cast<u8>((r < 2) ? (2 - r) : 0);
      }
    }

    // No wrap remains to be handled, so only the target interrupt can be due.
    if (cs.counter < COUNTER_WRAP && !overflowed)
    {
      if (target_irq)
        DeliverIRQ(timer);
      return;
    }
  }
  else if (cs.counter < COUNTER_WRAP && !overflowed)
  {
    return;
  }

  cs.mode |= MODE_REACHED_OVERFLOW;
  cs.counter &= 0xFFFF;
  if (target_irq || (cs.mode & MODE_IRQ_ON_OVERFLOW))
    DeliverIRQ(timer);
}

// Counts until the target is next reached, hold included: counter 3, target 10 and hold 1 give 8.
// A counter at or past the target has to go through the wrap first.
ALWAYS_INLINE static s32 GetTargetDistance(const CounterState& cs)
{
  const s32 distance = static_cast<s32>(cs.target) - static_cast<s32>(cs.counter);
  return ((cs.target <= cs.counter) ? (distance + static_cast<s32>(COUNTER_WRAP)) : distance) + cs.hold_ticks;
}

ALWAYS_INLINE static s32 GetWrapDistance(const CounterState& cs)
{
  return static_cast<s32>(COUNTER_WRAP) - static_cast<s32>(cs.counter) + cs.hold_ticks;
}

// Schedules for interrupts only. Reached flags and counter values need no event of their own,
// since a register read catches up first. Timers 0 and 1 on an external clock are skipped because
// system ticks do not move them.
void UpdateSysClkEvent()
{
  s64 limit = System::GetMaxSliceTicks();
  for (u32 i = 0; i < NUM_TIMERS; i++)
  {
    const CounterState& cs = s_state.counters[i];
    if (!cs.running || (i < 2 && cs.external_active))
      continue;

    // Timer 2 divided by 8 needs eight system ticks per count, less those already counted.
    const auto to_system_ticks = [&cs, i](s32 distance) -> s64
    { return (i == 2 && cs.external_active) ? (static_cast<s64>(distance) * 8 - s_state.div8_remainder) : distance; };

    // A one-shot timer that has already fired cannot interrupt again before a mode write, so it
    // must not shorten the slice.
    const bool can_fire = (cs.mode & MODE_IRQ_REPEAT) || !cs.irq_fired;
    if (!can_fire)
      continue;

    if (cs.mode & MODE_IRQ_AT_TARGET)
    {
      limit = std::min(limit, to_system_ticks(GetTargetDistance(cs)));
      if (cs.mode & MODE_IRQ_ON_OVERFLOW)
        limit = std::min(limit, to_system_ticks(GetWrapDistance(cs)));
    }
    else if (cs.mode & MODE_IRQ_ON_OVERFLOW)
    {
      limit = std::min(limit, to_system_ticks(GetWrapDistance(cs)));
    }
  }

  if (limit < 2)
    limit = 1;

  if (g_settings.cpu_overclock_active)
  {
    const s64 numerator = g_settings.cpu_overclock_numerator;
    const s64 denominator = g_settings.cpu_overclock_denominator;
    // Converts system ticks to CPU ticks, rounding up so that the event does not arrive before the
    // interrupt is due. At a ratio of 3/2 with no remainder, 5 ticks become 8; with 7,
    // AddSysClkTicks would count only 4.
    limit = std::max<s64>((limit * numerator - s_state.overclock_remainder + denominator - 1) / denominator, 1);
  }

  s_state.sysclk_event.Schedule(static_cast<s32>(std::min<s64>(limit, TimingEvents::MAX_STATE_TICKS)));
}

void AddSysClkTicks(void* param, s32 ticks, s32 ticks_late)
{
  // Only a damaged state can make the elapsed time negative; no counter may run backwards or wrap its divider.
  ticks = std::max(ticks, 0);

  if (g_settings.cpu_overclock_active)
  {
    const u64 numerator = g_settings.cpu_overclock_numerator;
    // The inverse of the conversion in UpdateSysClkEvent. The carried remainder keeps fractions
    // from being lost over many short slices, and 64 bits hold the product.
    const u64 scaled = static_cast<u64>(ticks) * g_settings.cpu_overclock_denominator + s_state.overclock_remainder;
    ticks = static_cast<s32>(scaled / numerator);
    s_state.overclock_remainder = static_cast<u32>(scaled % numerator);
  }

  for (u32 i = 0; i < 2; i++)
  {
    const CounterState& cs = s_state.counters[i];
    if (cs.running && !cs.external_active)
      AddCounterTicks(i, ticks);
  }

  const CounterState& cs2 = s_state.counters[2];
  if (cs2.external_active)
  {
    // With 13 ticks and a remainder of 5, the total of 18 gives 2 counts and leaves 2 for next
    // time.
    const u32 total = static_cast<u32>(ticks) + s_state.div8_remainder;
    s_state.div8_remainder = total & 7;
    AddCounterTicks(2, static_cast<s32>(total >> 3));
  }
  else if (cs2.running)
  {
    AddCounterTicks(2, ticks);
  }

  // The counters have moved and one-shot interrupts may be spent, so the next deadline is worked
  // out again.
  UpdateSysClkEvent();
}

} // namespace Timers

void Timers::Initialize()
{
  Reset();
}

void Timers::Shutdown()
{
  s_state.sysclk_event.Deactivate();
}

void Timers::Reset()
{
  for (CounterState& cs : s_state.counters)
    cs = CounterState();

  s_state.sysclk_event.Deactivate();
  s_state.overclock_remainder = 0;
  s_state.div8_remainder = 0;
  UpdateSysClkEvent();
}

// The order of these calls is the save format. States from before HOLD_TICKS_VERSION load with no
// hold. After loading, the values are brought into range before they are used to schedule the
// event.
bool Timers::DoState(StateWrapper& sw)
{
  for (CounterState& cs : s_state.counters)
  {
    sw.Do(&cs.mode);
    sw.Do(&cs.counter);
    sw.Do(&cs.target);
    sw.Do(&cs.gate);
    sw.Do(&cs.external_clock);
    sw.Do(&cs.external_active);
    sw.Do(&cs.running);
    sw.Do(&cs.irq_fired);
    sw.DoEx(&cs.hold_ticks, HOLD_TICKS_VERSION, static_cast<u8>(0));
  }
  sw.Do(&s_state.overclock_remainder);
  sw.Do(&s_state.div8_remainder);

  if (sw.IsReading())
  {
    // The registers are 16 bits wide; a damaged state must not leave values the counting cannot reach.
    for (CounterState& cs : s_state.counters)
    {
      cs.counter &= 0xFFFF;
      cs.target &= 0xFFFF;
      cs.hold_ticks = std::min<u8>(cs.hold_ticks, 2);
    }
    s_state.div8_remainder &= 7;
    UpdateSysClkEvent();
  }

  return !sw.HasError();
}

// Bits 4-5 of the offset select the timer and bits 0-3 the register: 0 counter, 4 mode, 8 target.
// Offset 0x14 is thus the mode of timer 1. The target needs no catching up, as only writes change
// it.
u32 Timers::ReadRegister(u32 offset)
{
  const u32 timer = (offset >> 4) & 3;
  const u32 reg = offset & 0xF;
  if (timer >= NUM_TIMERS)
  {
    ERROR_LOG("Timer read out of range: offset 0x{:02X}", offset);
    return 0xFFFFFFFFu;
  }

  CounterState& cs = s_state.counters[timer];
  if (reg == 8)
    return cs.target;

  if (reg != 0 && reg != 4)
  {
    ERROR_LOG("Read unknown register in timer {} (offset 0x{:02X})", timer, offset);
    return 0xFFFFFFFFu;
  }

  // The display timing drives gates and dot clocks: bring it up to date before looking.
  if (timer < 2 && g_gpu)
  {
    if ((cs.external_active && (timer == 0 || g_gpu->IsCRTCScanlinePending())) ||
        (!cs.external_active && (cs.mode & MODE_SYNC_ENABLE) && TimingEvents::IsAnyEventDue()))
    {
      g_gpu->SynchronizeCRTC();
    }
  }

  s_state.sysclk_event.InvokeEarly(false);

  if (reg == 0)
    return (cs.hold_ticks == 2) ? cs.target : cs.counter;

  const u32 value = cs.mode;
  // Reading the mode acknowledges both reached flags, so the value is copied before they are
  // cleared.
  cs.mode &= ~(MODE_REACHED_TARGET | MODE_REACHED_OVERFLOW);
  return value;
}

void Timers::WriteRegister(u32 offset, u32 value)
{
  const u32 timer = (offset >> 4) & 3;
  const u32 reg = offset & 0xF;
  if (timer >= NUM_TIMERS)
  {
    ERROR_LOG("Timer write out of range: offset 0{:02X} value 0x{:08X}", offset, value);
    return;
  }

  CounterState& cs = s_state.counters[timer];
  GPU* const crtc = (timer < 2 && (reg == 4 || cs.external_active)) ? g_gpu : nullptr;
  if (crtc)
    crtc->SynchronizeCRTC();

  // Ticks up to now must be counted with the old counter, target and mode, so this comes before
  // the write.
  s_state.sysclk_event.InvokeEarly(false);

  switch (reg)
  {
  case 0:
  case 8:
  {
    if (reg == 0)
    {
      cs.counter = value & 0xFFFF;
      // On the system clock the written value stays for one extra tick before counting starts.
      cs.hold_ticks = cs.external_clock ? 0 : 1;
    }
    else
    {
      cs.target = value & 0xFFFF;
    }

    // Timers 0 and 1 on an external clock have no part in the system clock deadline.
    if (timer == 2 || !cs.external_active)
      UpdateSysClkEvent();
  }
  break;

  case 4:
  {
    cs.mode = (cs.mode & ~MODE_WRITE_MASK) | (value & MODE_WRITE_MASK);
    cs.external_clock = (value & ((timer == 2) ? MODE_CLOCK_SOURCE_2 : MODE_CLOCK_SOURCE_01)) != 0;
    cs.counter = 0;
    cs.hold_ticks = cs.external_clock ? 0 : 1;
    // Re-arms a one-shot interrupt, while the next line drops whatever level the old mode left.
    cs.irq_fired = false;
    InterruptController::SetLineState(GetIRQ(timer), false);
    // Must follow the new mode and clock source and precede UpdateSysClkEvent, which reads the
    // flags set here.
    UpdateCounterRunning(timer);
    // The counter was just set to 0, so starting from 0 makes a target of 0 count as reached at
    // once.
    CheckForIRQ(timer, 0);
    UpdateSysClkEvent();
  }
  break;

  default:
    ERROR_LOG("Write unknown register in timer {} (offset 0x{:02X}, value 0x{:X})", timer, offset, value);
    break;
  }

  if (crtc)
    crtc->RescheduleCRTC();
}

void Timers::SetGate(u32 timer, bool state)
{
  CounterState& cs = s_state.counters[timer];
  if (cs.gate == state)
    return;

  cs.gate = state;
  if (!(cs.mode & MODE_SYNC_ENABLE))
    return;

  const TimerSyncMode mode = GetSyncMode(cs);
  // System ticks before the edge must be counted under the old gate. The exceptions are an
  // external clock and the rising edge in ResetOnGate, which changes neither the counter nor
  // whether it runs.
  const bool catch_up = !cs.external_clock && !(mode == TimerSyncMode::ResetOnGate && state);
  if (catch_up)
    s_state.sysclk_event.InvokeEarly(false);

  switch (mode)
  {
  case TimerSyncMode::ResetOnGate:
    if (!state)
      cs.counter = 0;
    break;
  case TimerSyncMode::ResetAndRunOnGate:
    // Reset when the blank begins, and the console shows zero again once it ends: the count is only
    // readable inside the blank.
    cs.counter = 0;
    // Without this, a leftover hold of 2 would make the counter read as its target instead of 0.
    if (!state)
      cs.hold_ticks = 0;
    break;
  case TimerSyncMode::FreeRunOnGate:
    // Dropping sync makes UpdateCounterRunning below start the counter for good, and later gate
    // edges return early until the mode is written again.
    if (!state)
      cs.mode &= ~MODE_SYNC_ENABLE;
    break;
  default:
    break;
  }

  UpdateCounterRunning(timer);
  if (catch_up)
    UpdateSysClkEvent();
}

// Tests neither the clock source nor whether the timer is running, so callers should check
// IsUsingExternalClock first.
void Timers::AddTicks(u32 timer, s32 ticks)
{
  AddCounterTicks(timer, ticks);
}

bool Timers::IsUsingExternalClock(u32 timer)
{
  return s_state.counters[timer].external_active;
}

bool Timers::IsSyncEnabled(u32 timer)
{
  return (s_state.counters[timer].mode & MODE_SYNC_ENABLE) != 0;
}

bool Timers::IsExternalIRQEnabled(u32 timer)
{
  const CounterState& cs = s_state.counters[timer];
  return cs.external_active && (cs.mode & (MODE_IRQ_AT_TARGET | MODE_IRQ_ON_OVERFLOW));
}

// The result is in the timer's own counts, not system ticks, and ignores whether a one-shot
// interrupt has already fired.
s32 Timers::GetTicksUntilIRQ(u32 timer)
{
  const CounterState& cs = s_state.counters[timer];
  if (!cs.running)
    return NO_IRQ_TICKS;

  s32 ticks = NO_IRQ_TICKS;
  if (cs.mode & MODE_IRQ_AT_TARGET)
    ticks = GetTargetDistance(cs);
  if (cs.mode & MODE_IRQ_ON_OVERFLOW)
    ticks = std::min(ticks, GetWrapDistance(cs));
  return ticks;
}

void Timers::CPUClocksChanged()
{
  // The remainder is a fraction of the old clock ratio and means nothing under the new one.
  s_state.overclock_remainder = 0;
}

const Timers::TimersState& Timers::Internal::GetState()
{
  return s_state;
}

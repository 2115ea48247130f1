/*
 * Drives the event scheduler without a running CPU: the tests set CPU::g_state by hand or let
 * ticks pass, and the callbacks of a few events write down when they ran. Scripts call Schedule,
 * Delay, Activate and similar on fixture events, then compare the shared s_runs log, the order of
 * the active list, or the CPU's downcount and pending_ticks with expected values. The last part
 * does the same for the saved "Events" section: MakeState writes bytes for a chosen version,
 * LoadState feeds them to TimingEvents::DoState, and the resulting schedule is checked. Scheduler,
 * CPU state and s_runs are global, so SetUp resets them before each test, and TearDown must empty
 * the active list before Shutdown.
 */
#include "core/system/timing_event.h"

#include "util/state_wrapper.h"

#include "core/cpu/cpu_core.h"
#include "core/seams/link_seams.h"
#include "core/system/system.h"

#include "support/log_recorder.h"
#include "support/scheduler_ticks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

// What the callbacks saw, one line per run: "name@tick ticks/late".
std::vector<std::string> s_runs;

// Couples an event with a hook that a test can swap at run time. The event keeps the object's own
// address as its callback parameter, so a TestEvent has to stay where it was constructed.
struct TestEvent
{
  TestEvent(const char* name, s32 period, s32 interval) : event(name, period, interval, &Callback, this) {}

  static void Callback(void* param, s32 ticks, s32 ticks_late)
  {
    TestEvent* self = static_cast<TestEvent*>(param);
    // Logs the scheduler's own counter, which during a run stands at the event's due tick and not
    // at the end of the slice: with 35 ticks pending and an interval of 10, the lines say @10, @20
    // and @30.
    s_runs.push_back(
        fmt::format("{}@{} {}/{}", self->event.GetName(), TimingEvents::GetGlobalTickCounter(), ticks, ticks_late));
    // The hook comes after the log line, so whatever it schedules or dispatches shows up later in
    // s_runs than the run that caused it.
    if (self->on_run)
      self->on_run();
  }

  TimingEvent event;
  std::function<void()> on_run;
};

// Sets up the two conditions for an interrupt independently. Bit 10 stays unmasked in sr, so only
// the global enable (bit 0) and the request bit in cause decide whether one is pending.
void SetInterruptState(bool enabled, bool requested)
{
  CPU::g_state.cop0_regs.sr = (enabled ? 0x1u : 0u) | 0x0400u;
  CPU::g_state.cop0_regs.cause = requested ? 0x0400u : 0u;
}

// Walks the scheduler's linked list from its head, so the names come out in the order in which the
// events would run. They are copied, so the result can be compared after the list has changed.
std::vector<std::string> ActiveOrder()
{
  std::vector<std::string> names;
  for (TimingEvent* event = *TimingEvents::GetHeadEventPtr(); event; event = event->next)
    names.emplace_back(event->GetName());
  return names;
}

class TimingEventTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    CPU::g_state = {};
    s_runs.clear();
    TimingEvents::Initialize();
  }

  void TearDown() override
  {
    // Shutdown asserts that no event is active, so each one is taken off the list first.
    // Deactivating an event that is already inactive is fine, which spares the tests from tracking
    // what they left scheduled.
    a.event.Deactivate();
    b.event.Deactivate();
    c.event.Deactivate();
    TimingEvents::Shutdown();
  }

  // The interval of 1000 is longer than these tests run an active event, so one that is merely
  // given Schedule(10) logs a single run: its next would be at tick 1010.
  TestEvent a{"A", 1, 1000};
  TestEvent b{"B", 1, 1000};
  TestEvent c{"C", 1, 1000};
};

// One scheduling rule as data: a script played on the fixture's three events, and the exact s_runs
// log it must leave behind.
struct OrderCase
{
  const char* what;
  std::function<void(TestEvent& a, TestEvent& b, TestEvent& c)> script;
  std::vector<std::string> runs;
};

// GoogleTest finds this overload by argument lookup and prints the description instead of the raw
// bytes of the parameter.
void PrintTo(const OrderCase& order_case, std::ostream* os)
{
  *os << order_case.what;
}

class TimingEventOrderTest : public TimingEventTest, public ::testing::WithParamInterface<OrderCase>
{
};

TEST_P(TimingEventOrderTest, RunsInOrder)
{
  GetParam().script(a, b, c);
  EXPECT_EQ(s_runs, GetParam().runs) << GetParam().what;
}

const OrderCase s_order_cases[] = {
    {"activated for the same tick: newest first",
     [](TestEvent& a, TestEvent& b, TestEvent& c)
     {
       // A newly activated event goes in front of those with an equal downcount, so the list grows
       // as A, then B A, then C B A.
       a.event.Schedule(10);
       b.event.Schedule(10);
       c.event.Schedule(10);
       RunCPUTicks(20);
     },
     {"C@10 10/0", "B@10 10/0", "A@10 10/0"}},
    {"rescheduled onto its own tick keeps its place",
     [](TestEvent& a, TestEvent& b, TestEvent&)
     {
       a.event.Schedule(10);
       b.event.Schedule(10);
       a.event.Schedule(10);
       b.event.Schedule(10);
       RunCPUTicks(15);
     },
     {"B@10 10/0", "A@10 10/0"}},
    {"downcount lowered to equal another's runs after it",
     [](TestEvent& a, TestEvent& b, TestEvent& c)
     {
       a.event.Schedule(10);
       c.event.Schedule(20);
       b.event.Schedule(30);
       // B moves from the back towards the front, past C at 20, and stops as soon as it meets A's
       // equal 10, so it ends up behind A.
       b.event.Schedule(10);
       RunCPUTicks(15);
     },
     {"A@10 10/0", "B@10 10/0"}},
    {"downcount raised to equal another's runs before it",
     [](TestEvent& a, TestEvent& b, TestEvent& c)
     {
       a.event.Schedule(30);
       c.event.Schedule(20);
       b.event.Schedule(10);
       // The opposite direction: B moves back past C at 20 and stops in front of A, whose 30 is
       // not smaller. A moved event thus takes the first position that keeps the list sorted.
       b.event.Schedule(30);
       RunCPUTicks(40);
     },
     {"C@20 20/0", "B@30 30/0", "A@30 30/0"}},
    {"delayed onto another's tick runs before it",
     [](TestEvent& a, TestEvent& b, TestEvent& c)
     {
       a.event.Schedule(30);
       c.event.Schedule(20);
       b.event.Schedule(10);
       // Delay adds to the remaining ticks, 10 + 20 = 30, and moves the event just as Schedule(30)
       // did in the case before.
       b.event.Delay(20);
       RunCPUTicks(40);
     },
     {"C@20 20/0", "B@30 30/0", "A@30 30/0"}},
    {"a repeating event keeps its phase across a late slice",
     [](TestEvent& a, TestEvent&, TestEvent&)
     {
       a.event.SetIntervalAndSchedule(10);
       // One slice of 35 ticks covers three due times. The event runs once for each, with 10 ticks
       // every time and no lateness, instead of once with 30.
       CPU::g_state.pending_ticks = 35;
       TimingEvents::RunEvents();
     },
     {"A@10 10/0", "A@20 10/0", "A@30 10/0"}},
    {"an overshot slice still runs the event at its due tick",
     [](TestEvent& a, TestEvent&, TestEvent&)
     {
       a.event.SetIntervalAndSchedule(10);
       // The slice ends 3 ticks past the due time, so 7 remain until the next run. The following
       // 10 ticks reach 23, yet the run is logged at 20; counting the interval from the end of the
       // slice would give 23.
       CPU::g_state.pending_ticks = 13;
       TimingEvents::RunEvents();
       RunCPUTicks(10);
     },
     {"A@10 10/0", "A@20 10/0"}},
    {"an overdue event runs at once and is told how late",
     [](TestEvent& a, TestEvent&, TestEvent&)
     {
       // A negative downcount means the event is already overdue. It runs at the current tick 0
       // with no ticks elapsed since it was scheduled, and the 4 arrives as ticks_late.
       a.event.Schedule(-4);
       RunCPUTicks(1);
     },
     {"A@0 0/4"}},
    {"Schedule(n) in its own callback: next due n ticks after it ran",
     [](TestEvent& a, TestEvent&, TestEvent&)
     {
       a.event.SetIntervalAndSchedule(10);
       a.on_run = [&a]()
       {
         // Replaces the reload from the interval for this one run: 10 + 7 = 17. The interval
         // itself stays 10, so the run after that is at 27.
         a.event.Schedule(7);
         a.on_run = nullptr;
       };
       RunCPUTicks(30);
     },
     {"A@10 10/0", "A@17 7/0", "A@27 10/0"}},
    {"Deactivate in its own callback: does not run again",
     [](TestEvent& a, TestEvent& b, TestEvent&)
     {
       a.event.SetIntervalAndSchedule(10);
       b.event.SetIntervalAndSchedule(25);
       a.on_run = [&a]() { a.event.Deactivate(); };
       RunCPUTicks(60);
     },
     {"A@10 10/0", "B@25 25/0", "B@50 25/0"}},
    {"a callback scheduling another event for now runs it in the same slice",
     [](TestEvent& a, TestEvent& b, TestEvent&)
     {
       a.event.Schedule(10);
       // B is put on the list while the scheduler is working through it, with a downcount of 0. It
       // is picked up before the slice ends, at tick 10 and with 0 ticks elapsed.
       a.on_run = [&b]() { b.event.Schedule(0); };
       RunCPUTicks(15);
     },
     {"A@10 10/0", "B@10 0/0"}},
    {"InvokeEarly(false) before a period has passed does nothing; InvokeEarly(true) runs it",
     [](TestEvent& a, TestEvent&, TestEvent&)
     {
       a.event.SetPeriodAndSchedule(100);
       // Lowers only the period, the least number of ticks an unforced early run needs. The
       // interval stays 100.
       a.event.period = 50;
       RunCPUTicks(30);
       a.event.InvokeEarly(false);
       // No event was due in the first 30 ticks, so they are still pending and the scheduler's
       // counter reads 0: hence A@0 with 30 ticks. The next run is 100 ticks after the CPU's
       // present time, 30 + 100 = 130.
       a.event.InvokeEarly(true);
       // Due again one interval after the early run.
       RunCPUTicks(100);
     },
     {"A@0 30/0", "A@130 100/0"}},
    {"InvokeEarly(false) after a period runs it; with no tick passed even force does nothing",
     [](TestEvent& a, TestEvent&, TestEvent&)
     {
       a.event.SetPeriodAndSchedule(100);
       a.event.period = 20;
       RunCPUTicks(30);
       a.event.InvokeEarly(false);
       // The call before has just used up all 30 elapsed ticks. With 0 left there is nothing to
       // hand to the callback, so force has no effect.
       a.event.InvokeEarly(true);
     },
     {"A@0 30/0"}},
    {"Deactivate then Activate keeps the ticks left",
     [](TestEvent& a, TestEvent& b, TestEvent&)
     {
       a.event.Schedule(100);
       b.event.SetIntervalAndSchedule(7);
       b.on_run = [&b]() { b.event.Deactivate(); };
       RunCPUTicks(30);
       a.event.Deactivate();
       EXPECT_FALSE(a.event.IsActive());
       // Time spent inactive does not count for the event. It left with 70 ticks to go, so it is
       // due at 530 + 70 = 600, and it is told 100 ticks (30 before, 70 after), not 600.
       RunCPUTicks(500);
       a.event.Activate();
       EXPECT_EQ(a.event.GetTicksUntilNextExecution(), 70);
       RunCPUTicks(80);
     },
     {"B@7 7/0", "A@600 100/0"}},
};

INSTANTIATE_TEST_SUITE_P(Rules, TimingEventOrderTest, ::testing::ValuesIn(s_order_cases));

TEST_F(TimingEventTest, TicksIncludeThePendingTicks)
{
  a.event.Schedule(100);
  CPU::g_state.pending_ticks = 40;
  EXPECT_EQ(a.event.GetTicksSinceLastExecution(), 40);
  EXPECT_EQ(a.event.GetTicksUntilNextExecution(), 60);
  EXPECT_EQ(System::GetGlobalTickCounter(), 40u);

  // Scheduled mid-slice: counted from the CPU's present time.
  b.event.Schedule(10);
  EXPECT_EQ(b.event.GetTicksSinceLastExecution(), 0);
  EXPECT_EQ(b.event.GetTicksUntilNextExecution(), 10);
  // The downcount is measured from the scheduler's counter, which lags behind by the pending
  // ticks: 40 already pending plus the 10 asked for makes 50.
  EXPECT_EQ(CPU::g_state.downcount, 50);

  CPU::g_state.pending_ticks = 120;
  // The event is 20 ticks overdue, but the remaining time is reported as 0 and never as a negative
  // number.
  EXPECT_EQ(a.event.GetTicksUntilNextExecution(), 0);
  EXPECT_TRUE(TimingEvents::IsAnyEventDue());
}

TEST_F(TimingEventTest, CallbackSeesTheEndOfTheSliceAsSystemClock)
{
  std::vector<u32> system_ticks;
  a.event.SetIntervalAndSchedule(10);
  a.on_run = [&system_ticks]()
  {
    EXPECT_TRUE(TimingEvents::IsRunningEvents());
    // System's counter includes the whole slice, so both runs read 25 although the scheduler's own
    // counter stands at 10 and then 20.
    system_ticks.push_back(System::GetGlobalTickCounter());
  };
  CPU::g_state.pending_ticks = 25;
  TimingEvents::RunEvents();

  EXPECT_EQ(system_ticks, (std::vector<u32>{25, 25}));
  EXPECT_FALSE(TimingEvents::IsRunningEvents());
  EXPECT_EQ(TimingEvents::GetGlobalTickCounter(), 25u);
  EXPECT_EQ(CPU::g_state.pending_ticks, 0);
  // The last run was due at 20 and the next is at 30, so 5 ticks are left from the new counter
  // value of 25.
  EXPECT_EQ(CPU::g_state.downcount, 5);
}

TEST_F(TimingEventTest, CompletionTicksAreChargedToNoLessThanZero)
{
  // The completion ticks are relative to the scheduler's counter, so they shrink by the 10 ticks
  // it advances: 25 becomes 15, while 4 would become -6 and stops at 0.
  a.event.Schedule(10);
  CPU::g_state.gte_completion_tick = 25;
  CPU::g_state.muldiv_completion_tick = 4;
  CPU::g_state.pending_ticks = 10;
  TimingEvents::RunEvents();
  EXPECT_EQ(CPU::g_state.gte_completion_tick, 15);
  EXPECT_EQ(CPU::g_state.muldiv_completion_tick, 0);
}

TEST_F(TimingEventTest, DelayingAnInactiveEventPanics)
{
  EXPECT_DEATH(a.event.Delay(10), "Panic triggered: 'Trying to delay an inactive event' in function Delay");
}

TEST_F(TimingEventTest, ShutdownWithAnActiveEventFails)
{
  a.event.Schedule(10);
  // GoogleTest runs the dying statement in a child process, so the event is still active here
  // afterwards and TearDown removes it before the real Shutdown.
  EXPECT_DEATH(TimingEvents::Shutdown(), "Assertion failed: 's_state.active_event_count == 0' in function Shutdown");
}

// The frame loop's guard: an event that must always be scheduled is put back, keeping its ticks.
TEST_F(TimingEventTest, AnUnscheduledAlwaysScheduledEventIsActivatedAgain)
{
  TestEvent frame("Frame", 100, 100);
  TestEvent other("Other", 50, 50);
  frame.event.always_scheduled = true;
  frame.event.Activate();
  frame.event.Deactivate();

  ScopedLogRecorder log;
  TimingEvents::EnsureAlwaysScheduledEvents();
  EXPECT_TRUE(frame.event.IsActive());
  EXPECT_FALSE(other.event.IsActive());
  // Schedule is never called on this event, so the 100 ticks come from its constructor arguments
  // and have survived the Deactivate.
  EXPECT_EQ(frame.event.GetDowncount(), 100);
  EXPECT_TRUE(log.Contains("Event 'Frame' must always be scheduled; activating it."));
  // TearDown deactivates only the fixture's own events, so a local one has to be taken off the
  // list here.
  frame.event.Deactivate();
}

TEST_F(TimingEventTest, DestroyedEventsLeaveTheRegistry)
{
  // The fixture's events are registered too, so sizes are compared with this starting value rather
  // than with zero.
  const size_t before = TimingEvents::GetRegisteredEvents().size();
  {
    // Construction alone registers the event, at the end of the list, and destruction at the end
    // of this block removes it. The null parameter is harmless only because the event is never
    // scheduled: Callback dereferences it.
    auto event = std::make_unique<TimingEvent>("Temporary", 1, 1, &TestEvent::Callback, nullptr);
    EXPECT_EQ(TimingEvents::GetRegisteredEvents().size(), before + 1);
    EXPECT_EQ(TimingEvents::GetRegisteredEvents().back(), event.get());
  }
  EXPECT_EQ(TimingEvents::GetRegisteredEvents().size(), before);
}

struct InterruptCase
{
  bool enabled;
  bool requested;
  bool downcount_zero;
};

void PrintTo(const InterruptCase& c, std::ostream* os)
{
  *os << (c.enabled ? "enabled" : "disabled") << (c.requested ? ", requested" : ", not requested");
}

class TimingEventInterruptTest : public TimingEventTest, public ::testing::WithParamInterface<InterruptCase>
{
};

// A zero downcount makes the CPU return to the scheduler at once, which is where the interrupt
// gets dispatched. Both the explicit update and changes to the head of the list must keep that
// zero instead of overwriting it with the head's ticks.
TEST_P(TimingEventInterruptTest, DowncountIsZeroWhileAnEnabledInterruptIsPending)
{
  const InterruptCase& param = GetParam();
  a.event.Schedule(50);
  SetInterruptState(param.enabled, param.requested);
  TimingEvents::UpdateCPUDowncount();
  EXPECT_EQ(CPU::g_state.downcount, param.downcount_zero ? 0 : 50);

  // Operations that change the head apply the same rule.
  b.event.Schedule(20);
  EXPECT_EQ(CPU::g_state.downcount, param.downcount_zero ? 0 : 20);
  b.event.Deactivate();
  EXPECT_EQ(CPU::g_state.downcount, param.downcount_zero ? 0 : 50);
}

INSTANTIATE_TEST_SUITE_P(Rules, TimingEventInterruptTest,
                         ::testing::Values(InterruptCase{true, true, true}, InterruptCase{false, true, false},
                                           InterruptCase{true, false, false}, InterruptCase{false, false, false}));

TEST_F(TimingEventTest, RunEventsDispatchesThePendingInterrupt)
{
  a.event.Schedule(50);
  SetInterruptState(true, true);
  TimingEvents::UpdateCPUDowncount();
  ASSERT_EQ(CPU::g_state.downcount, 0);

  LinkSeams::Recorder recorder;
  // Taking the interrupt disables interrupts, as the exception entry does.
  recorder.on_call = [](const std::string&) { CPU::g_state.cop0_regs.sr &= ~1u; };
  CPU::g_state.pending_ticks = 3;
  TimingEvents::RunEvents();

  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"CPU::DispatchInterrupt"}));
  EXPECT_EQ(CPU::g_state.downcount, 50);
  // Nothing was due after 3 ticks, so they stay pending and are charged to a later slice.
  EXPECT_EQ(CPU::g_state.pending_ticks, 3);
}

TEST_F(TimingEventTest, FrameDoneRunsOnceAfterTheEventsOfItsSlice)
{
  LinkSeams::Recorder recorder;
  // Puts the recorded calls into the same log as the event runs, which makes their relative order
  // visible.
  recorder.on_call = [](const std::string& name) { s_runs.push_back(name); };

  a.event.SetIntervalAndSchedule(10);
  b.event.SetIntervalAndSchedule(15);
  a.on_run = [this]()
  {
    TimingEvents::SetFrameDone();
    a.on_run = nullptr;
  };
  // The slice of 18 covers A at 10 and B at 15. A requests the end of the frame, but B still runs
  // first, and the request is used up: the run at 20 brings no second FrameDone.
  CPU::g_state.pending_ticks = 18;
  TimingEvents::RunEvents();
  RunCPUTicks(10);

  EXPECT_EQ(s_runs, (std::vector<std::string>{"A@10 10/0", "B@15 15/0", "System::FrameDone", "A@20 10/0"}));
}

TEST_F(TimingEventTest, FrameDoneOutsideEventsReturnsToTheScheduler)
{
  LinkSeams::Recorder recorder;
  a.event.Schedule(100);
  CPU::g_state.pending_ticks = 5;
  TimingEvents::SetFrameDone();
  // Outside a callback no event loop is active to notice the request, so the downcount is forced
  // to 0 to bring the CPU back. RunEvents then restores the 100 and leaves the 5 pending ticks
  // alone.
  EXPECT_EQ(CPU::g_state.downcount, 0);

  TimingEvents::RunEvents();
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"System::FrameDone"}));
  EXPECT_EQ(CPU::g_state.downcount, 100);
  EXPECT_EQ(CPU::g_state.pending_ticks, 5);
}

// ---- "Events" state section ----

struct Record
{
  std::string name;
  s32 downcount;
  s32 time_since_last_run;
  s32 period;
  s32 interval;
};

// Builds an "Events" section by hand, in the layout of the given version.
std::vector<u8> MakeState(u32 version, u32 global_ticks, const std::vector<Record>& active,
                          const std::vector<Record>& inactive)
{
  std::vector<u8> buffer(4096);
  StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, version);
  const auto write = [&sw](const std::vector<Record>& records)
  {
    u32 count = static_cast<u32>(records.size());
    sw.Do(&count);
    // Iterates by copy because Do takes a pointer to a mutable value, even when writing.
    for (Record record : records)
    {
      sw.Do(&record.name);
      sw.Do(&record.downcount);
      sw.Do(&record.time_since_last_run);
      sw.Do(&record.period);
      sw.Do(&record.interval);
    }
  };
  sw.Do(&global_ticks);
  write(active);
  // The layout depends on the version: up to 42 an extra word follows the active records, and from
  // 92 a second list holds the inactive ones. For versions between, the inactive argument is
  // silently left out.
  if (version <= 42)
  {
    u32 unused = 0xDEADBEEF;
    sw.Do(&unused);
  }
  if (version >= 92)
    write(inactive);
  EXPECT_FALSE(sw.HasError());
  buffer.resize(sw.GetPosition());
  return buffer;
}

// Takes the bytes by value because the wrapper needs a mutable span while callers pass const
// buffers. The position, if asked for, tells how much of the section was consumed.
bool LoadState(std::vector<u8> buffer, u32 version, size_t* position = nullptr)
{
  StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Read, version);
  const bool result = TimingEvents::DoState(sw);
  if (position)
    *position = sw.GetPosition();
  return result;
}

std::vector<u8> SaveState()
{
  std::vector<u8> buffer(1u << 16);
  StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, 93);
  EXPECT_TRUE(TimingEvents::DoState(sw));
  buffer.resize(sw.GetPosition());
  return buffer;
}

// The log lines of channel "TimingEvents" while alive, as "E(function): text".
class LogCapture
{
public:
  std::vector<std::string> Lines() const
  {
    std::vector<std::string> lines;
    for (const ScopedLogRecorder::Message& msg : m_recorder.GetMessages())
    {
      // Other channels are dropped so that the tests can compare the complete list of lines. Any
      // level other than error is shown as W.
      if (msg.channel == "TimingEvents")
        lines.push_back(fmt::format("{}({}): {}", msg.level == LOGLEVEL_ERROR ? 'E' : 'W', msg.function, msg.text));
    }
    return lines;
  }

private:
  ScopedLogRecorder m_recorder;
};

class TimingEventStateTest : public TimingEventTest
{
protected:
  TestEvent d{"D", 1, 1000};
  TestEvent e{"E", 1, 1000};

  void TearDown() override
  {
    // The extra events must go first, because the base class ends with Shutdown and its check for
    // active events.
    d.event.Deactivate();
    e.event.Deactivate();
    TimingEventTest::TearDown();
  }
};

TEST_F(TimingEventStateTest, RoundTripKeepsOrderAndTiming)
{
  a.event.SetIntervalAndSchedule(40);
  b.event.SetIntervalAndSchedule(20);
  c.event.SetIntervalAndSchedule(20);
  d.event.SetPeriodAndSchedule(60);
  // At tick 20, B and C have just run and are due again at 40, the same tick as A, so all three
  // have 20 left. D is then taken off with 40 of its 60 ticks to go.
  RunCPUTicks(20);
  d.event.Deactivate();
  e.event.period = 3;
  e.event.interval = 9;
  // Three events are due at the same tick: their order must survive.
  const std::vector<std::string> order = ActiveOrder();
  ASSERT_EQ(order.size(), 3u);
  ASSERT_EQ(CPU::g_state.pending_ticks, 0);
  const std::vector<u8> saved = SaveState();

  // Reactivates D and logs the next 100 ticks. D's runs depend on the ticks kept in its inactive
  // record, and the logged tick numbers on the restored counter, so comparing two such logs covers
  // both.
  const auto run_on = [this]()
  {
    s_runs.clear();
    d.event.Activate();
    RunCPUTicks(100);
    return s_runs;
  };
  const std::vector<std::string> reference = run_on();

  // Scramble everything the state holds.
  a.event.Deactivate();
  b.event.SetIntervalAndSchedule(5);
  c.event.Deactivate();
  d.event.SetPeriodAndSchedule(7);
  e.event.SetPeriodAndSchedule(1);
  RunCPUTicks(3);
  CPU::g_state.pending_ticks = 0;
  TimingEvents::Reset();

  ASSERT_TRUE(LoadState(saved, 93));
  EXPECT_EQ(ActiveOrder(), order);
  EXPECT_EQ(TimingEvents::GetGlobalTickCounter(), 20u);
  EXPECT_EQ(CPU::g_state.downcount, 20);
  EXPECT_FALSE(d.event.IsActive());
  EXPECT_FALSE(e.event.IsActive());
  EXPECT_EQ(d.event.GetPeriod(), 60);
  EXPECT_EQ(e.event.GetPeriod(), 3);
  EXPECT_EQ(e.event.GetInterval(), 9);

  // Nothing is lost: saving again gives the same bytes (inactive records in registry order), and the machine runs
  // on exactly as it did after the save.
  EXPECT_EQ(SaveState(), saved);
  EXPECT_EQ(run_on(), reference);
}

TEST_F(TimingEventStateTest, Version91KeepsUnnamedEventsActive)
{
  a.event.Schedule(100);
  b.event.Schedule(5);
  c.event.Schedule(50);
  e.event.Schedule(70);
  // Before version 92 records are matched in the active list: D is inactive, so its record is unknown.
  LogCapture log;
  // B and C both get 30 and keep the order of their records. E and A are not named and stay active
  // with their 70 and 100 ticks, since this version cannot say that an event is inactive.
  ASSERT_TRUE(LoadState(MakeState(91, 500, {{"B", 30, 1, 1, 30}, {"D", 10, 0, 1, 10}, {"C", 30, 2, 1, 40}}, {}), 91));

  EXPECT_EQ(ActiveOrder(), (std::vector<std::string>{"B", "C", "E", "A"}));
  EXPECT_EQ(a.event.GetDowncount(), 100);
  EXPECT_EQ(c.event.GetInterval(), 40);
  EXPECT_FALSE(d.event.IsActive());
  EXPECT_EQ(TimingEvents::GetGlobalTickCounter(), 500u);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "W(DoState): Save state has event 'D', but couldn't find this event when loading."}));
}

TEST_F(TimingEventStateTest, Version93DeactivatesUnnamedEvents)
{
  a.event.Schedule(100);
  b.event.Schedule(5);
  // Here the two lists are complete. C and D become active and are sorted by downcount, D's 10
  // before C's 30; B takes its values from the inactive list; A is in neither, so it is
  // deactivated but keeps its 100 ticks.
  ASSERT_TRUE(LoadState(MakeState(93, 0, {{"C", 30, 2, 1, 40}, {"D", 10, 0, 1, 10}}, {{"B", 77, 3, 2, 9}}), 93));

  EXPECT_EQ(ActiveOrder(), (std::vector<std::string>{"D", "C"}));
  EXPECT_FALSE(a.event.IsActive());
  EXPECT_EQ(a.event.GetDowncount(), 100);
  EXPECT_FALSE(b.event.IsActive());
  EXPECT_EQ(b.event.GetDowncount(), 77);
  EXPECT_EQ(b.event.GetInterval(), 9);
  EXPECT_EQ(CPU::g_state.downcount, 10);
}

TEST_F(TimingEventStateTest, Version42SkipsOneWord)
{
  a.event.Schedule(5);
  size_t position = 0;
  const std::vector<u8> state = MakeState(42, 7, {{"A", 12, 0, 1, 12}}, {});
  ASSERT_TRUE(LoadState(state, 42, &position));
  // Proves that the extra word was consumed: a load that ignored it would stop 4 bytes short of
  // the end.
  EXPECT_EQ(position, state.size());
  EXPECT_EQ(a.event.GetDowncount(), 12);
}

TEST_F(TimingEventStateTest, UnknownEventsWarnAndLoad)
{
  LogCapture log;
  ASSERT_TRUE(LoadState(
      MakeState(93, 0, {{"Justifier IRQ P3", 10, 0, 1, 1}, {"A", 20, 0, 1, 20}}, {{"Not Here Either", 1, 1, 1, 1}}),
      93));
  EXPECT_EQ(ActiveOrder(), (std::vector<std::string>{"A"}));
  // Only the unknown active record is reported. The unknown inactive one passes without a line.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"W(DoState): Save state has event 'Justifier IRQ P3', but couldn't "
                                                   "find this event when loading."}));
}

TEST_F(TimingEventStateTest, SharedNamesGoToDistinctEvents)
{
  TestEvent card1{"Memory Card Host Flush", 100, 100};
  TestEvent card2{"Memory Card Host Flush", 100, 100};
  // A name alone does not identify the event here. Each record claims an event not yet taken, in
  // order of registration, so the first gets 30 and the second 20, instead of both landing on the
  // same one.
  ASSERT_TRUE(LoadState(
      MakeState(93, 0, {{"Memory Card Host Flush", 30, 0, 100, 100}, {"Memory Card Host Flush", 20, 0, 100, 100}}, {}),
      93));
  EXPECT_EQ(ActiveOrder(), (std::vector<std::string>{"Memory Card Host Flush", "Memory Card Host Flush"}));
  EXPECT_EQ(card1.event.GetDowncount(), 30);
  EXPECT_EQ(card2.event.GetDowncount(), 20);
  card1.event.Deactivate();
  card2.event.Deactivate();
}

struct BadRecordCase
{
  Record record;
  bool inactive;
  const char* message;
};

void PrintTo(const BadRecordCase& c, std::ostream* os)
{
  *os << (c.inactive ? "inactive " : "active ") << c.message;
}

class TimingEventBadStateTest : public TimingEventStateTest, public ::testing::WithParamInterface<BadRecordCase>
{
};

TEST_P(TimingEventBadStateTest, IsRefusedAndLeavesTheScheduleAlone)
{
  const BadRecordCase& param = GetParam();
  a.event.Schedule(10);
  b.event.Schedule(20);

  // A valid record for B comes before the bad one. If records were applied as they are read, B
  // would end up with 5 ticks, so the unchanged 20 below shows that nothing is applied until
  // everything has been checked. The same goes for the counter, which stays 0 and not 99.
  std::vector<Record> active = {{"B", 5, 0, 1, 1}};
  std::vector<Record> inactive;
  (param.inactive ? inactive : active).push_back(param.record);

  LogCapture log;
  EXPECT_FALSE(LoadState(MakeState(93, 99, active, inactive), 93));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{fmt::format("E(DoState): {}", param.message)}));
  EXPECT_EQ(ActiveOrder(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(b.event.GetDowncount(), 20);
  EXPECT_EQ(TimingEvents::GetGlobalTickCounter(), 0u);
}

// Each case breaks one limit: period and interval must be above 0, and the two tick counts must
// stay inside their range, with 1 << 30 and -33868801 being the first values outside it. Records
// of unknown or inactive events are checked just as strictly.
INSTANTIATE_TEST_SUITE_P(
    Records, TimingEventBadStateTest,
    ::testing::Values(
        BadRecordCase{{"C", 10, 0, 1, 0},
                      false,
                      "Event 'C' out of range: downcount 10, time since last run 0, period 1, interval 0"},
        BadRecordCase{{"C", 10, 0, 0, 1},
                      false,
                      "Event 'C' out of range: downcount 10, time since last run 0, period 0, interval 1"},
        BadRecordCase{{"C", 1 << 30, 0, 1, 1},
                      false,
                      "Event 'C' out of range: downcount 1073741824, time since last run 0, period 1, interval 1"},
        BadRecordCase{{"C", -33868801, 0, 1, 1},
                      false,
                      "Event 'C' out of range: downcount -33868801, time since last run 0, period 1, interval 1"},
        BadRecordCase{{"C", 0, 1 << 30, 1, 1},
                      false,
                      "Event 'C' out of range: downcount 0, time since last run 1073741824, period 1, interval 1"},
        BadRecordCase{{"Unknown", 0, 0, -1, 1},
                      false,
                      "Event 'Unknown' out of range: downcount 0, time since last run 0, period -1, interval 1"},
        BadRecordCase{{"C", 10, 0, 5, 0},
                      true,
                      "Event 'C' out of range: downcount 10, time since last run 0, period 5, interval 0"}));

// The counterpart of the refused records: the largest and smallest permitted values, each tried in
// both tick fields.
TEST_F(TimingEventStateTest, EdgesOfTheRangeLoad)
{
  ASSERT_TRUE(LoadState(
      MakeState(93, 0, {{"A", (1 << 30) - 1, -33868800, 1, 1}, {"B", -33868800, (1 << 30) - 1, 1, 1}}, {}), 93));
  EXPECT_EQ(ActiveOrder(), (std::vector<std::string>{"B", "A"}));
}

TEST_F(TimingEventStateTest, TruncatedStateFails)
{
  a.event.Schedule(10);
  std::vector<u8> state = MakeState(93, 0, {{"A", 10, 0, 1, 1}}, {{"B", 1, 1, 1, 1}});
  // The cuts fall in different places: inside the last record, 2 bytes into the first record after
  // the counter and count (4 bytes each), and in the middle of the counter itself. After each, the
  // earlier schedule must still stand.
  for (size_t cut : {state.size() - 1, size_t(10), size_t(2)})
  {
    LogCapture log;
    EXPECT_FALSE(LoadState(std::vector<u8>(state.begin(), state.begin() + cut), 93)) << cut;
    EXPECT_EQ(ActiveOrder(), (std::vector<std::string>{"A"}));
  }
}

} // namespace

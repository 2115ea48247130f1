#include "core/hw/timers.h"

#include "util/state_wrapper.h"

#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"
#include "core/hw/interrupt_controller.h"
#include "core/seams/device_doubles.h"
#include "core/system/settings.h"
#include "core/system/system_fixture.h"
#include "core/system/timing_event.h"

#include "programs/test_programs.h"
#include "programs/timer_gates/timer_gates.h"
#include "programs/timer_irq/timer_irq.h"
#include "support/cpu_test_machine.h"
#include "support/imgui_frame.h"
#include "support/log_recorder.h"
#include "support/scheduler_ticks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr u32 COUNTER = 0;
constexpr u32 MODE = 4;
constexpr u32 TARGET = 8;

constexpr u32 SYNC_ENABLE = 1u << 0;
constexpr u32 RESET_AT_TARGET = 1u << 3;
constexpr u32 IRQ_AT_TARGET = 1u << 4;
constexpr u32 IRQ_ON_OVERFLOW = 1u << 5;
constexpr u32 IRQ_REPEAT = 1u << 6;
constexpr u32 IRQ_TOGGLE = 1u << 7;
constexpr u32 CLOCK_SOURCE_01 = 1u << 8;
constexpr u32 CLOCK_SOURCE_2 = 1u << 9;
constexpr u32 IRQ_REQUEST_N = 1u << 10;
constexpr u32 REACHED_TARGET = 1u << 11;
constexpr u32 REACHED_OVERFLOW = 1u << 12;

constexpr u32 SyncMode(u32 mode)
{
  return SYNC_ENABLE | (mode << 1);
}

u32 Read(u32 timer, u32 reg)
{
  return Timers::ReadRegister(timer * 16 + reg);
}

void Write(u32 timer, u32 reg, u32 value)
{
  Timers::WriteRegister(timer * 16 + reg, value);
}

u32 StatusBit(u32 timer)
{
  return 1u << (static_cast<u32>(InterruptController::IRQ::Timer0) + timer);
}

class TimersTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    InterruptController::Reset();
    CPU::g_state.pending_ticks = 0;
    Timers::Initialize();
  }

  void TearDown() override { Timers::Shutdown(); }

  // One CPU tick at a time through the scheduler, noting each latch of the timer's interrupt (then acknowledged);
  // tick 0 is a latch that is already there.
  std::vector<u32> RunAndCollectIRQs(u32 timer, u32 ticks)
  {
    std::vector<u32> irqs;
    for (u32 i = 0; i <= ticks; i++)
    {
      if (i > 0)
        RunCPUTicks(1);
      if (InterruptController::ReadRegister(0) & StatusBit(timer))
      {
        irqs.push_back(i);
        InterruptController::WriteRegister(0, ~StatusBit(timer));
      }
    }
    return irqs;
  }

  CPUTest::Machine machine;
};

} // namespace

TEST_F(TimersTest, ResetState)
{
  for (u32 t = 0; t < 3; t++)
  {
    SCOPED_TRACE(t);
    EXPECT_EQ(Read(t, MODE), IRQ_REQUEST_N);
    EXPECT_EQ(Read(t, COUNTER), 0u);
    EXPECT_EQ(Read(t, TARGET), 0u);
    EXPECT_FALSE(Timers::IsUsingExternalClock(t));
    EXPECT_FALSE(Timers::IsSyncEnabled(t));
    EXPECT_EQ(Timers::GetTicksUntilIRQ(t), 0x7FFFFFFF);
  }

  // The counters run freely from reset.
  RunCPUTicks(100);
  EXPECT_EQ(Read(0, COUNTER), 100u);
  EXPECT_EQ(Read(2, COUNTER), 100u);
}

TEST_F(TimersTest, InterruptSchedules)
{
  struct Case
  {
    const char* name;
    u32 mode;
    u32 target;
    s32 counter; // written after the mode when not negative
    u32 ticks;
    std::vector<u32> irqs;
    u32 final_request_bit;
  };
  const Case cases[] = {
      {"reset at target, repeat",
       RESET_AT_TARGET | IRQ_AT_TARGET | IRQ_REPEAT,
       10,
       -1,
       60,
       {11, 23, 35, 47, 59},
       IRQ_REQUEST_N},
      {"reset at target, one-shot", RESET_AT_TARGET | IRQ_AT_TARGET, 10, -1, 60, {11}, IRQ_REQUEST_N},
      {"no reset: next hit after the wrap", IRQ_AT_TARGET | IRQ_REPEAT, 10, -1, 60, {11}, IRQ_REQUEST_N},
      {"target hit again after the wrap", IRQ_AT_TARGET | IRQ_REPEAT, 10, 0xFFF0, 60, {27}, IRQ_REQUEST_N},
      {"overflow, repeat", IRQ_ON_OVERFLOW | IRQ_REPEAT, 0, 0xFFF0, 60, {17}, IRQ_REQUEST_N},
      {"overflow with target reset never wraps",
       RESET_AT_TARGET | IRQ_ON_OVERFLOW | IRQ_REPEAT,
       10,
       -1,
       60,
       {},
       IRQ_REQUEST_N},
      {"toggle, repeat: every second hit rises",
       RESET_AT_TARGET | IRQ_AT_TARGET | IRQ_REPEAT | IRQ_TOGGLE,
       10,
       -1,
       60,
       {11, 35, 59},
       0},
      {"toggle, one-shot", RESET_AT_TARGET | IRQ_AT_TARGET | IRQ_TOGGLE, 10, -1, 60, {11}, 0},
      {"target 0 hits at the mode write", IRQ_AT_TARGET | RESET_AT_TARGET, 0, -1, 10, {0}, IRQ_REQUEST_N},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Timers::Reset();
    InterruptController::WriteRegister(0, 0);
    Write(0, TARGET, c.target);
    Write(0, MODE, c.mode);
    if (c.counter >= 0)
      Write(0, COUNTER, static_cast<u32>(c.counter));
    EXPECT_EQ(RunAndCollectIRQs(0, c.ticks), c.irqs);
    EXPECT_EQ(Read(0, MODE) & IRQ_REQUEST_N, c.final_request_bit);
  }
}

TEST_F(TimersTest, ResetAtTargetReadsTheTargetThenZeroTwice)
{
  Write(0, TARGET, 10);
  Write(0, MODE, RESET_AT_TARGET | IRQ_AT_TARGET | IRQ_REPEAT);
  RunCPUTicks(11);
  EXPECT_NE(InterruptController::ReadRegister(0) & StatusBit(0), 0u);

  std::vector<u32> reads;
  for (int i = 0; i < 5; i++)
  {
    reads.push_back(Read(0, COUNTER));
    RunCPUTicks(1);
  }
  EXPECT_EQ(reads, (std::vector<u32>{10, 0, 0, 1, 2}));

  // Reading the mode reports the hit once.
  EXPECT_NE(Read(0, MODE) & REACHED_TARGET, 0u);
  EXPECT_EQ(Read(0, MODE) & REACHED_TARGET, 0u);
}

TEST_F(TimersTest, ExternalClockResetsStraightToZero)
{
  Write(0, TARGET, 10);
  Write(0, MODE, RESET_AT_TARGET | IRQ_AT_TARGET | IRQ_REPEAT | CLOCK_SOURCE_01);
  ASSERT_TRUE(Timers::IsUsingExternalClock(0));
  EXPECT_TRUE(Timers::IsExternalIRQEnabled(0));
  EXPECT_EQ(Timers::GetTicksUntilIRQ(0), 10);

  // The system clock does not move it; dots do, with no hold after the mode write.
  RunCPUTicks(50);
  EXPECT_EQ(Read(0, COUNTER), 0u);

  std::vector<u32> irqs;
  for (u32 dot = 1; dot <= 35; dot++)
  {
    Timers::AddTicks(0, 1);
    if (InterruptController::ReadRegister(0) & StatusBit(0))
    {
      irqs.push_back(dot);
      InterruptController::WriteRegister(0, 0);
    }
  }
  EXPECT_EQ(irqs, (std::vector<u32>{10, 20, 30}));
  EXPECT_EQ(Read(0, COUNTER), 5u);

  // A batch of dots reaching past the target wraps modulo it.
  Timers::AddTicks(0, 17);
  EXPECT_EQ(Read(0, COUNTER), 2u);
}

TEST_F(TimersTest, TargetsThatNeverReset)
{
  for (const u32 target : {0u, 0xFFFFu})
  {
    SCOPED_TRACE(target);
    Timers::Reset();
    Write(0, TARGET, target);
    Write(0, MODE, RESET_AT_TARGET);
    Write(0, COUNTER, 0xFFFD);
    RunCPUTicks(4);
    EXPECT_EQ(Read(0, COUNTER), 0u);
    RunCPUTicks(1);
    EXPECT_EQ(Read(0, COUNTER), 1u);
    EXPECT_NE(Read(0, MODE) & REACHED_OVERFLOW, 0u);
  }
}

TEST_F(TimersTest, WritesHoldTheCounterAndLowerTheLine)
{
  // A toggling hit leaves the line high and bit 10 clear.
  const InterruptController::IRQ line = InterruptController::IRQ::Timer1;
  Write(1, TARGET, 5);
  Write(1, MODE, IRQ_AT_TARGET | IRQ_TOGGLE);
  RunCPUTicks(6);
  ASSERT_NE(InterruptController::ReadRegister(0) & StatusBit(1), 0u);
  ASSERT_TRUE(DeviceDoubles::IsInterruptLineHigh(line));
  ASSERT_EQ(Read(1, MODE) & IRQ_REQUEST_N, 0u);
  InterruptController::WriteRegister(0, 0);

  // A counter write holds one tick, then counts on.
  Write(1, COUNTER, 100);
  RunCPUTicks(1);
  EXPECT_EQ(Read(1, COUNTER), 100u);
  RunCPUTicks(1);
  EXPECT_EQ(Read(1, COUNTER), 101u);

  // A mode write lowers the line but does not set bit 10.
  Write(1, MODE, IRQ_AT_TARGET);
  EXPECT_FALSE(DeviceDoubles::IsInterruptLineHigh(line));
  EXPECT_EQ(Read(1, MODE) & IRQ_REQUEST_N, 0u);
  EXPECT_EQ(Read(1, COUNTER), 0u);
  EXPECT_EQ(RunAndCollectIRQs(1, 10), std::vector<u32>{6});

  // Only 16 bits of counter and target are kept.
  Write(1, TARGET, 0x12345678);
  EXPECT_EQ(Read(1, TARGET), 0x5678u);
}

TEST_F(TimersTest, Timer1SyncModesAgainstTheVerticalBlank)
{
  // The blank is off for ticks 0-9, on 10-19, off 20-29, on 30-39.
  struct Case
  {
    const char* name;
    u32 mode;
    std::array<u32, 4> reads; // at ticks 10, 20, 30 and 40, after the gate change
    bool sync_enabled_at_end;
  };
  const Case cases[] = {
      {"sync off", 0, {9, 19, 29, 39}, false},
      {"pause during the blank", SyncMode(0), {9, 9, 19, 19}, true},
      {"reset at the blank end", SyncMode(1), {9, 0, 10, 0}, true},
      // The console shows 0 again as soon as the blank ends, whatever it counted inside it.
      {"count in the blank from 0", SyncMode(2), {0, 0, 0, 0}, true},
      {"free run after the first blank", SyncMode(3), {0, 9, 19, 29}, false},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Timers::Reset();
    Write(1, MODE, c.mode);
    std::array<u32, 4> reads{};
    for (u32 i = 0; i < 4; i++)
    {
      RunCPUTicks(10);
      Timers::SetGate(1, (i % 2) == 0);
      reads[i] = Read(1, COUNTER);
    }
    Timers::SetGate(1, false);
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(Timers::IsSyncEnabled(1), c.sync_enabled_at_end);
  }
}

TEST_F(TimersTest, Timer2SyncModesHaveNoGate)
{
  const std::pair<u32, u32> cases[] = {
      {SyncMode(0), 0}, {SyncMode(1), 39}, {SyncMode(2), 39}, {SyncMode(3), 0}, {0, 39}};
  for (const auto& [mode, count] : cases)
  {
    SCOPED_TRACE(mode);
    Timers::Reset();
    Write(2, MODE, mode);
    RunCPUTicks(40);
    EXPECT_EQ(Read(2, COUNTER), count);
  }
}

TEST_F(TimersTest, Timer2DividesByEightWithItsRemainder)
{
  // Bit 8 alone keeps the system clock on timer 2.
  Write(2, MODE, CLOCK_SOURCE_01);
  RunCPUTicks(20);
  EXPECT_EQ(Read(2, COUNTER), 19u);

  Write(2, MODE, CLOCK_SOURCE_2);
  EXPECT_TRUE(Timers::IsUsingExternalClock(2));
  std::vector<u32> counts;
  for (int i = 0; i < 8; i++)
  {
    RunCPUTicks(5);
    counts.push_back(Read(2, COUNTER));
  }
  EXPECT_EQ(counts, (std::vector<u32>{0, 1, 1, 2, 3, 3, 4, 5}));

  // 40 ticks in, with no remainder: the mode write restarts the count, so target 9 comes after 9 * 8 ticks. With 3
  // ticks left over, target 4 comes 3 ticks sooner.
  Write(2, TARGET, 9);
  EXPECT_EQ(Read(2, COUNTER), 5u);
  Write(2, MODE, CLOCK_SOURCE_2 | IRQ_AT_TARGET);
  EXPECT_EQ(Timers::GetTicksUntilIRQ(2), 9);
  EXPECT_EQ(RunAndCollectIRQs(2, 80), std::vector<u32>{9 * 8});

  Timers::Reset();
  Write(2, MODE, CLOCK_SOURCE_2);
  RunCPUTicks(3);
  Write(2, TARGET, 4);
  Write(2, MODE, CLOCK_SOURCE_2 | IRQ_AT_TARGET);
  EXPECT_EQ(RunAndCollectIRQs(2, 40), std::vector<u32>{4 * 8 - 3});
}

TEST_F(TimersTest, NegativeElapsedTimeFromADamagedStateCountsAsNone)
{
  Write(0, MODE, 0);
  Write(2, MODE, CLOCK_SOURCE_2);
  RunCPUTicks(1);

  // An "Events" section whose timer event last ran in the future.
  std::vector<u8> buffer(256);
  StateWrapper save(std::span<u8>(buffer), StateWrapper::Mode::Write, 91);
  u32 global_ticks = 0;
  u32 count = 1;
  std::string name = "Timer SysClk Interrupt";
  s32 values[4] = {5, -1000, 1, 1}; // downcount, time since last run, period, interval
  save.Do(&global_ticks);
  save.Do(&count);
  save.Do(&name);
  for (s32& value : values)
    save.Do(&value);
  StateWrapper load(std::span<const u8>(buffer.data(), save.GetPosition()), StateWrapper::Mode::Read, 91);
  ASSERT_TRUE(TimingEvents::DoState(load));

  RunCPUTicks(5);
  EXPECT_EQ(Read(0, COUNTER), 0u);
  EXPECT_EQ(Read(2, COUNTER), 0u);

  // Counting goes on normally from there, the divider's remainder intact.
  RunCPUTicks(8);
  EXPECT_EQ(Read(0, COUNTER), 8u);
  EXPECT_EQ(Read(2, COUNTER), 1u);
}

TEST_F(TimersTest, TicksUntilIRQ)
{
  struct Case
  {
    const char* name;
    u32 mode;
    u32 target;
    u32 counter;
    s32 ticks;
  };
  const Case cases[] = {
      {"no interrupt enabled", 0, 100, 0, 0x7FFFFFFF},
      {"target ahead", IRQ_AT_TARGET, 100, 40, 100 - 40 + 1},
      {"target behind", IRQ_AT_TARGET, 100, 200, 100 - 200 + 0x10000 + 1},
      {"target equal", IRQ_AT_TARGET, 100, 100, 0x10000 + 1},
      {"overflow", IRQ_ON_OVERFLOW, 100, 0xFF00, 0x100 + 1},
      {"both, overflow first", IRQ_AT_TARGET | IRQ_ON_OVERFLOW, 10, 0xFF00, 0x100 + 1},
      {"both, target first", IRQ_AT_TARGET | IRQ_ON_OVERFLOW, 0xFF80, 0xFF00, 0x80 + 1},
      {"stopped by its gate", IRQ_AT_TARGET | SyncMode(2), 100, 0, 0x7FFFFFFF},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Timers::Reset();
    Write(1, TARGET, c.target);
    Write(1, MODE, c.mode);
    Write(1, COUNTER, c.counter);
    EXPECT_EQ(Timers::GetTicksUntilIRQ(1), c.ticks);
  }
}

TEST_F(TimersTest, OverclockConvertsCPUTicks)
{
  g_settings.cpu_overclock_enable = true;
  g_settings.cpu_overclock_numerator = 3;
  g_settings.cpu_overclock_denominator = 2;
  g_settings.cpu_overclock_active = true;
  Timers::Reset();

  // 3 CPU ticks per 2 system ticks: the target 10 ticks (plus the hold) away takes 17 CPU ticks.
  Write(0, TARGET, 10);
  Write(0, MODE, IRQ_AT_TARGET);
  EXPECT_EQ(RunAndCollectIRQs(0, 30), std::vector<u32>{17});
  // 13 more CPU ticks with a carry of 1: (13 * 2 + 1) / 3 = 9 system ticks.
  EXPECT_EQ(Read(0, COUNTER), 10u + 9u);

  Timers::CPUClocksChanged();
  g_settings = Settings();
}

TEST_F(TimersTest, UnknownOffsets)
{
  ScopedLogRecorder log;
  EXPECT_EQ(Timers::ReadRegister(0x30), 0xFFFFFFFFu);
  EXPECT_EQ(Timers::ReadRegister(0x1C), 0xFFFFFFFFu);
  Timers::WriteRegister(0x34, 0x1234);
  Timers::WriteRegister(0x0C, 0xABC);
  EXPECT_TRUE(log.Contains("Timer read out of range: offset 0x30"));
  EXPECT_TRUE(log.Contains("Read unknown register in timer 1 (offset 0x1C)"));
  EXPECT_TRUE(log.Contains("Timer write out of range: offset 034 value 0x00001234"));
  EXPECT_TRUE(log.Contains("Write unknown register in timer 0 (offset 0x0C, value 0xABC)"));
}

TEST_F(TimersTest, SaveStateVersions)
{
  Write(0, TARGET, 10);
  Write(0, MODE, RESET_AT_TARGET | IRQ_AT_TARGET | IRQ_REPEAT);
  Write(2, MODE, CLOCK_SOURCE_2);
  Write(1, MODE, SyncMode(2));
  Timers::SetGate(1, true);
  RunCPUTicks(11);
  InterruptController::WriteRegister(0, 0);

  std::vector<u8> buffer(256);
  StateWrapper save(std::span<u8>(buffer), StateWrapper::Mode::Write, 74);
  ASSERT_TRUE(Timers::DoState(save));
  EXPECT_EQ(save.GetPosition(), 3u * (12u + 5u + 1u) + 8u);

  Timers::Reset();
  StateWrapper load(std::span<const u8>(buffer.data(), save.GetPosition()), StateWrapper::Mode::Read, 74);
  ASSERT_TRUE(Timers::DoState(load));
  EXPECT_EQ(Read(0, COUNTER), 10u); // held at the target
  EXPECT_EQ(Read(2, COUNTER), 1u);
  EXPECT_TRUE(Timers::IsUsingExternalClock(2));
  EXPECT_EQ(Read(1, COUNTER), 10u);
  EXPECT_EQ(RunAndCollectIRQs(0, 12), std::vector<u32>{12});

  // Version 73 has no hold byte: every counter loads with none.
  std::vector<u8> old;
  for (u32 t = 0; t < 3; t++)
  {
    const u32 words[3] = {IRQ_REQUEST_N, 5, 10};
    const u8* p = reinterpret_cast<const u8*>(words);
    old.insert(old.end(), p, p + sizeof(words));
    old.insert(old.end(), {0, 0, 0, 1, 0}); // gate, external clock, external active, running, irq fired
  }
  old.insert(old.end(), 8, 0);
  StateWrapper load73(std::span<const u8>(old), StateWrapper::Mode::Read, 73);
  ASSERT_TRUE(Timers::DoState(load73));
  EXPECT_EQ(load73.GetPosition(), old.size());
  EXPECT_EQ(Read(0, COUNTER), 5u);
  RunCPUTicks(1);
  EXPECT_EQ(Read(0, COUNTER), 6u);

  StateWrapper truncated(std::span<const u8>(buffer.data(), 20), StateWrapper::Mode::Read, 74);
  EXPECT_FALSE(Timers::DoState(truncated));
}

TEST_F(TimersTest, ProgramTakesTheTimer2InterruptOnItsTick)
{
  QB_REQUIRE_TEST_PROGRAMS();
  ASSERT_TRUE(machine.BootTestProgram("timer_irq", TIMER_IRQ_TABLE + T_DONE, TIMER_IRQ_DONE_VALUE, 1000000));

  const u32 spin_count = machine.ReadRAMWord(TIMER_IRQ_TABLE + T_SPIN_COUNT);
  const u32 spin_branch = machine.ReadRAMWord(TIMER_IRQ_TABLE + T_SPIN_BRANCH);

  // The first run warms the instruction cache and is not checked.
  for (u32 run = 1; run < RUN_COUNT_OF_RUNS; run++)
  {
    const u32 record = TIMER_IRQ_TABLE + T_RUNS + run * RUN_SIZE;
    const u32 mode = machine.ReadRAMWord(record + RUN_MODE);
    const u32 target = machine.ReadRAMWord(record + RUN_TARGET);
    const u32 count = machine.ReadRAMWord(record + RUN_COUNT);
    const u32 epc = machine.ReadRAMWord(record + RUN_EPC);
    const u32 cause = machine.ReadRAMWord(record + RUN_CAUSE);
    SCOPED_TRACE(fmt::format("mode {:04X} target {}", mode, target));

    EXPECT_EQ(cause & 0x7Cu, 0u) << "an interrupt, not another exception";
    EXPECT_NE(cause & 0x400u, 0u) << "through the controller's request line";
    EXPECT_NE(machine.ReadRAMWord(record + RUN_STAT) & StatusBit(2), 0u);

    // Where the loop was interrupted: before the count, before the branch, or in the branch's delay slot.
    const bool in_delay_slot = (cause & 0x80000000u) != 0;
    u32 phase;
    if (epc == spin_count)
      phase = 0;
    else if (epc == spin_branch)
      phase = in_delay_slot ? 2 : 1;
    else
      FAIL() << fmt::format("interrupted at 0x{:08X}", epc);
    const u32 instructions = 3 * (count - (phase > 0 ? 1 : 0)) + phase;

    // The mode write holds the system clock for one tick; divided by 8 there is no hold and no remainder here.
    const u32 expected = (mode & 0x200) ? (8 * target) : (target + 1);
    EXPECT_NEAR(static_cast<double>(instructions), static_cast<double>(expected), 1.0);
  }
}

TEST_F(TimersTest, DebugWindowDrawsInAHeadlessFrame)
{
  Write(0, MODE, SyncMode(2) | CLOCK_SOURCE_01);
  Write(1, MODE, IRQ_AT_TARGET | IRQ_TOGGLE | RESET_AT_TARGET);
  Write(2, MODE, CLOCK_SOURCE_2 | IRQ_ON_OVERFLOW);
  RunCPUTicks(100);
  EXPECT_GT(DrawHeadlessImGuiFrame([] { Timers::DrawDebugStateWindow(); }), 0);
}

namespace
{

// The root counters against the video timing, measured by a program in the 320-dot NTSC video mode. The console
// that recorded the figures is a PAL one: its video clock follows the console's region, not the video mode, so
// its NTSC-mode line lasts 2172 system clocks. On an NTSC console the same line and blank in video ticks last
// what the NTSC video clock gives.
struct TimerGatesCase
{
  const char* region;
  double line_sysclk;        // system clocks per line
  double blank_sysclk;       // the clocks a counter pauses for in each horizontal blank
  double dots_per_1011_clks; // dot clock, 320 dots a line
};

class TimerGatesProgramTest : public SystemFixture, public ::testing::WithParamInterface<TimerGatesCase>
{
};

// Video clock / 8 dots per system clock: 53203425 Hz on a PAL console, 53693175 Hz on an NTSC one.
constexpr double SYSTEM_CLOCK = 33868800.0;
constexpr double PAL_TO_NTSC_CLOCK = 53203425.0 / 53693175.0;

const TimerGatesCase kTimerGatesCases[] = {
    {"PAL", 2172.0, 544.0, 198.6},
    {"NTSC-U", 3412.5 * SYSTEM_CLOCK / 53693175.0, 544.0 * PAL_TO_NTSC_CLOCK, 198.6 / PAL_TO_NTSC_CLOCK},
};

TEST_P(TimerGatesProgramTest, BlankLineAndDotClocksAsTheConsoleCountsThem)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const TimerGatesCase& c = GetParam();
  m_settings.SetStringValue("Console", "Region", c.region);
  g_settings.region = Settings::ParseConsoleRegionName(c.region).value();
  ASSERT_TRUE(BootTestProgram("timer_gates"));
  ASSERT_EQ(RunUntilRAMWord(TIMER_GATES_TABLE + TG_DONE, TIMER_GATES_DONE_VALUE, 30), TIMER_GATES_DONE_VALUE);

  // A busy loop polls the counters: a few percent for the clocks, a tenth of that for the line.
  const double sysclk = ReadRAMWord(TIMER_GATES_TABLE + TG_LINE_SYSCLK);
  const double unpaused = ReadRAMWord(TIMER_GATES_TABLE + TG_LINE_UNPAUSED);
  EXPECT_NEAR(sysclk / TG_LINES, c.line_sysclk, c.line_sysclk * 0.003);
  EXPECT_NEAR((sysclk - unpaused) / TG_LINES, c.blank_sysclk, c.blank_sysclk * 0.03);

  const double dots = ReadRAMWord(TIMER_GATES_TABLE + TG_DOTS);
  const double dot_sysclk = ReadRAMWord(TIMER_GATES_TABLE + TG_DOTS_SYSCLK);
  EXPECT_NEAR(dots * 1011.0 / dot_sysclk, c.dots_per_1011_clks, c.dots_per_1011_clks * 0.01);

  // Reset at the blank: zero between blanks (three quarters of the line), the count inside them, never more than
  // one blank's worth.
  const u32 zero_reads = ReadRAMWord(TIMER_GATES_TABLE + TG_RESET_ZERO_READS);
  EXPECT_GE(zero_reads, TG_SAMPLES / 2);
  EXPECT_LT(zero_reads, TG_SAMPLES);
  const double max = ReadRAMWord(TIMER_GATES_TABLE + TG_RESET_MAX);
  EXPECT_GT(max, 0.0);
  EXPECT_LE(max, c.blank_sysclk * 1.03);
}

INSTANTIATE_TEST_SUITE_P(Regions, TimerGatesProgramTest, ::testing::ValuesIn(kTimerGatesCases),
                         [](const ::testing::TestParamInfo<TimerGatesCase>& info)
                         { return std::string(info.param.region[0] == 'P' ? "PALConsole" : "NTSCConsole"); });

} // namespace

/*
 * Checks the timer's unit conversions, its sleeps and waits, and its resets, with a timer value
 * equal to one nanosecond throughout. Sleeps are held to a lower bound, since a loaded machine may
 * overrun but must not return early. Reset tests place the start in the past with ResetTo instead
 * of sleeping.
 */
#include "common/timer.h"

#include <gtest/gtest.h>

using Common::Timer;

TEST(Timer, Conversions)
{
  EXPECT_EQ(Timer::ConvertSecondsToValue(1.5), 1500000000u);
  EXPECT_DOUBLE_EQ(Timer::ConvertValueToMilliseconds(2500000), 2.5);
  EXPECT_DOUBLE_EQ(Timer::ConvertValueToSeconds(250000000), 0.25);
  EXPECT_DOUBLE_EQ(Timer::ConvertValueToNanoseconds(42), 42.0);
  EXPECT_EQ(Timer::ConvertMillisecondsToValue(16.5), 16500000u);
  // The fraction is cut off, not rounded: 7.9 becomes 7.
  EXPECT_EQ(Timer::ConvertNanosecondsToValue(7.9), 7u);
  EXPECT_DOUBLE_EQ(Timer::GetFrequency(), 1.0);
}

TEST(Timer, SleepUntilNeverReturnsEarly)
{
  // Both modes must keep the bound, so each gets a fresh target 2 ms ahead.
  for (const bool exact : {true, false})
  {
    const Timer::Value target = Timer::GetCurrentValue() + Timer::ConvertMillisecondsToValue(2);
    Timer::SleepUntil(target, exact);
    EXPECT_GE(Timer::GetCurrentValue(), target) << "exact " << exact;
  }
}

TEST(Timer, SleepUntilPastTargetReturns)
{
  const Timer::Value before = Timer::GetCurrentValue();
  Timer::SleepUntil(before - 1000, true);
  Timer::SleepUntil(before - 1000, false);
  // Zero lies far in the past and must not turn into a long wait through unsigned subtraction.
  Timer::SleepUntil(0, true);
  // Generous bound: only a real sleep (seconds) would exceed it.
  EXPECT_LT(Timer::GetCurrentValue() - before, Timer::ConvertSecondsToValue(0.5));
}

TEST(Timer, WaitsLastAtLeastTheirDuration)
{
  // One value is one nanosecond, so clock differences compare directly with ns: 300000 is 0.3 ms.
  const u64 ns = 300000;
  Timer::Value start = Timer::GetCurrentValue();
  Timer::BusyWait(ns);
  EXPECT_GE(Timer::GetCurrentValue() - start, ns);

  start = Timer::GetCurrentValue();
  Timer::HybridSleep(3 * ns, 100000);
  EXPECT_GE(Timer::GetCurrentValue() - start, 3 * ns);

  start = Timer::GetCurrentValue();
  Timer::NanoSleep(ns);
  EXPECT_GE(Timer::GetCurrentValue() - start, ns);
}

TEST(Timer, ResetIfMillisecondsPassed)
{
  Timer t;
  const Timer::Value start = Timer::GetCurrentValue() - Timer::ConvertMillisecondsToValue(10);
  t.ResetTo(start);
  // Only 10 of the 16 ms have passed, so the call refuses and must leave the start as it was.
  EXPECT_FALSE(t.ResetIfMillisecondsPassed(16.0));
  EXPECT_EQ(t.GetStartValue(), start);

  // 17 ms exceeds the limit of 16, so the start moves up to a clock reading no older than before.
  t.ResetTo(Timer::GetCurrentValue() - Timer::ConvertMillisecondsToValue(17));
  const Timer::Value before = Timer::GetCurrentValue();
  EXPECT_TRUE(t.ResetIfMillisecondsPassed(16.0));
  EXPECT_GE(t.GetStartValue(), before);

  t.ResetTo(Timer::GetCurrentValue() - Timer::ConvertSecondsToValue(2));
  // The refused call keeps the start 2 s back, which lets the next line succeed with a limit of 1
  // s.
  EXPECT_FALSE(t.ResetIfSecondsPassed(3.0));
  EXPECT_TRUE(t.ResetIfSecondsPassed(1.0));
  t.ResetTo(Timer::GetCurrentValue() - 5000);
  EXPECT_TRUE(t.ResetIfNanosecondsPassed(4000.0));
}

TEST(Timer, AndResetLosesNoTime)
{
  Timer t;
  const Timer::Value start = t.GetStartValue();
  const double a = t.GetTimeSecondsAndReset();
  Timer::BusyWait(100000);
  const double b = t.GetTimeSecondsAndReset();
  // The pieces add up only if each reset takes the elapsed time and the new start from one clock
  // reading. The tolerance is far below a nanosecond, so a single lost tick fails.
  EXPECT_NEAR(a + b, Timer::ConvertValueToSeconds(t.GetStartValue() - start), 1e-12);
  EXPECT_GE(b, 100000 / 1e9);

  const Timer::Value s2 = t.GetStartValue();
  const double ms = t.GetTimeMillisecondsAndReset();
  const double ns = t.GetTimeNanosecondsAndReset();
  // Same check across two units, with milliseconds brought to nanoseconds by 1e6.
  EXPECT_NEAR(ms * 1e6 + ns, static_cast<double>(t.GetStartValue() - s2), 1e-3);
  EXPECT_GE(t.GetTimeNanoseconds(), 0.0);
  EXPECT_GE(t.GetTimeMilliseconds(), 0.0);
  EXPECT_GE(t.GetTimeSeconds(), 0.0);
}

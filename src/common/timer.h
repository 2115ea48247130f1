#pragma once

#include "common/types.h"

namespace Common
{

// The program's monotonic clock in nanoseconds, and a stopwatch over it.
class Timer
{
public:
  using Value = u64;

  Timer();

  static Value GetCurrentValue();
  static double GetFrequency();
  static double ConvertValueToSeconds(Value value);
  static double ConvertValueToMilliseconds(Value value);
  static double ConvertValueToNanoseconds(Value value);
  static Value ConvertSecondsToValue(double s);
  static Value ConvertMillisecondsToValue(double ms);
  static Value ConvertNanosecondsToValue(double ns);

  // Returns once the counter reached value; exact sleeps 0.5 ms short and spins the rest.
  static void SleepUntil(Value value, bool exact);
  static void BusyWait(u64 ns);
  // Sleeps in steps of min_sleep_time (below one second) while that much remains, then spins.
  static void HybridSleep(u64 ns, u64 min_sleep_time = UINT64_C(1000000));
  // One system sleep; for durations below one second.
  static void NanoSleep(u64 ns);

  void Reset();
  ALWAYS_INLINE void ResetTo(Value value) { m_tvStartValue = value; }
  ALWAYS_INLINE Value GetStartValue() const { return m_tvStartValue; }

  double GetTimeSeconds() const;
  double GetTimeMilliseconds() const;
  double GetTimeNanoseconds() const;

  double GetTimeSecondsAndReset();
  double GetTimeMillisecondsAndReset();
  double GetTimeNanosecondsAndReset();

  bool ResetIfSecondsPassed(double s);
  bool ResetIfMillisecondsPassed(double ms);
  bool ResetIfNanosecondsPassed(double ns);

private:
  Value m_tvStartValue;
};

} // namespace Common

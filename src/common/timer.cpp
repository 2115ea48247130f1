/*
 * Reads the monotonic system clock as a count of nanoseconds and builds conversions, waits and a
 * stopwatch on it. SleepUntil and HybridSleep work towards an absolute target, so a late wake-up
 * in one step does not add to the next. The stopwatch stores just a start count; elapsed time is
 * the unsigned difference from a new reading, and the reset variants share two templates that take
 * the conversion as a parameter.
 */
#include "common/timer.h"

#include <cerrno>
#include <ctime>

namespace Common
{

static constexpr u64 NS_PER_SECOND = UINT64_C(1000000000);
static constexpr u64 EXACT_SLEEP_MARGIN = 500000;

Timer::Value Timer::GetCurrentValue()
{
  struct timespec tv;
  clock_gettime(CLOCK_MONOTONIC, &tv);
  // The cast comes before the multiplication so that the product is formed in 64 bits: 2 s and 5
  // ns give 2000000005.
  return static_cast<Value>(tv.tv_sec) * NS_PER_SECOND + static_cast<Value>(tv.tv_nsec);
}

double Timer::GetFrequency()
{
  return 1.0;
}

double Timer::ConvertValueToSeconds(Value value)
{
  return static_cast<double>(value) / 1e9;
}

double Timer::ConvertValueToMilliseconds(Value value)
{
  return static_cast<double>(value) / 1e6;
}

double Timer::ConvertValueToNanoseconds(Value value)
{
  return static_cast<double>(value);
}

Timer::Value Timer::ConvertSecondsToValue(double s)
{
  // The cast drops fractions of a nanosecond; s must not be negative, as Value is unsigned.
  return static_cast<Value>(s * 1e9);
}

Timer::Value Timer::ConvertMillisecondsToValue(double ms)
{
  return static_cast<Value>(ms * 1e6);
}

Timer::Value Timer::ConvertNanosecondsToValue(double ns)
{
  return static_cast<Value>(ns);
}

// Sleeps until the counter reaches target, resuming after signals.
static void SleepUntilValue(Timer::Value target)
{
  for (;;)
  {
    const Timer::Value now = Timer::GetCurrentValue();
    // Tested before subtracting, since the unsigned difference would wrap to a huge wait once the
    // target has passed.
    if (now >= target)
      return;

    const u64 remaining = target - now;
    struct timespec ts;
    // nanosleep wants tv_nsec below one second, so 1500000000 splits into 1 s and 500000000 ns.
    ts.tv_sec = static_cast<time_t>(remaining / NS_PER_SECOND);
    ts.tv_nsec = static_cast<long>(remaining % NS_PER_SECOND);
    if (nanosleep(&ts, nullptr) == 0)
      return;
    if (errno != EINTR)
      return;
  }
}

void Timer::SleepUntil(Value value, bool exact)
{
  if (!exact)
  {
    SleepUntilValue(value);
    return;
  }

  // Subtracting the margin from a smaller target would wrap, so such a target goes straight to the
  // spin.
  if (value > EXACT_SLEEP_MARGIN)
    SleepUntilValue(value - EXACT_SLEEP_MARGIN);
  while (GetCurrentValue() < value)
    ;
}

void Timer::BusyWait(u64 ns)
{
  const Value target = GetCurrentValue() + ns;
  while (GetCurrentValue() < target)
    ;
}

void Timer::HybridSleep(u64 ns, u64 min_sleep_time)
{
  const Value target = GetCurrentValue() + ns;
  for (;;)
  {
    const Value now = GetCurrentValue();
    if (now >= target)
      return;
    if ((target - now) >= min_sleep_time)
      NanoSleep(min_sleep_time);
  }
}

void Timer::NanoSleep(u64 ns)
{
  struct timespec ts;
  ts.tv_sec = 0;
  ts.tv_nsec = static_cast<long>(ns);
  nanosleep(&ts, nullptr);
}

Timer::Timer()
{
  Reset();
}

void Timer::Reset()
{
  m_tvStartValue = GetCurrentValue();
}

double Timer::GetTimeSeconds() const
{
  return ConvertValueToSeconds(GetCurrentValue() - m_tvStartValue);
}

double Timer::GetTimeMilliseconds() const
{
  return ConvertValueToMilliseconds(GetCurrentValue() - m_tvStartValue);
}

double Timer::GetTimeNanoseconds() const
{
  return ConvertValueToNanoseconds(GetCurrentValue() - m_tvStartValue);
}

// Reads the clock once and restarts at that reading, so no time is lost between measuring and restarting.
template<double (*Convert)(Timer::Value)>
static double ElapsedAndReset(Timer::Value& start)
{
  const Timer::Value value = Timer::GetCurrentValue();
  const double ret = Convert(value - start);
  start = value;
  return ret;
}

// Restarts at the very reading that was tested. A failed test leaves start alone, so time keeps
// adding up over calls; on success any excess over the threshold is dropped.
template<double (*Convert)(Timer::Value)>
static bool ResetIfPassed(Timer::Value& start, double threshold)
{
  const Timer::Value value = Timer::GetCurrentValue();
  if (Convert(value - start) < threshold)
    return false;
  start = value;
  return true;
}

double Timer::GetTimeSecondsAndReset()
{
  return ElapsedAndReset<ConvertValueToSeconds>(m_tvStartValue);
}

double Timer::GetTimeMillisecondsAndReset()
{
  return ElapsedAndReset<ConvertValueToMilliseconds>(m_tvStartValue);
}

double Timer::GetTimeNanosecondsAndReset()
{
  return ElapsedAndReset<ConvertValueToNanoseconds>(m_tvStartValue);
}

bool Timer::ResetIfSecondsPassed(double s)
{
  return ResetIfPassed<ConvertValueToSeconds>(m_tvStartValue, s);
}

bool Timer::ResetIfMillisecondsPassed(double ms)
{
  return ResetIfPassed<ConvertValueToMilliseconds>(m_tvStartValue, ms);
}

bool Timer::ResetIfNanosecondsPassed(double ns)
{
  return ResetIfPassed<ConvertValueToNanoseconds>(m_tvStartValue, ns);
}

} // namespace Common

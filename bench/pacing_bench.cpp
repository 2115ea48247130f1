// How late the frame pacer wakes up: Common::Timer::SleepUntil to a deadline one frame (or a fraction of one) ahead,
// plainly and in the exact mode that spins the last half millisecond. Each iteration is one wait; the counters give
// the mean and worst wake-up error in microseconds, which is the jitter a paced frame sees.

#include "common/timer.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace
{

void BM_SleepUntilWakeError(benchmark::State& state)
{
  const bool exact = (state.range(0) != 0);
  const Common::Timer::Value duration =
      Common::Timer::ConvertNanosecondsToValue(static_cast<double>(state.range(1)) * 1000.0);
  double total_error_us = 0.0;
  double worst_error_us = 0.0;

  for (auto _ : state)
  {
    const Common::Timer::Value deadline = Common::Timer::GetCurrentValue() + duration;
    Common::Timer::SleepUntil(deadline, exact);
    const Common::Timer::Value woke = Common::Timer::GetCurrentValue();

    const double error_us = Common::Timer::ConvertValueToNanoseconds(woke - deadline) / 1000.0;
    total_error_us += error_us;
    worst_error_us = std::max(worst_error_us, error_us);
  }

  state.counters["mean_error_us"] = benchmark::Counter(total_error_us, benchmark::Counter::kAvgIterations);
  state.counters["worst_error_us"] = worst_error_us;
}

// Arguments: exact (0 or 1), time to the deadline in microseconds (a 2 ms tail, a 60 Hz and a 50 Hz frame).
BENCHMARK(BM_SleepUntilWakeError)
    ->ArgNames({"exact", "us"})
    ->ArgsProduct({{0, 1}, {2000, 16667, 20000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(100);

} // namespace

BENCHMARK_MAIN();

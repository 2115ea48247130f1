/*
 * Times the logger, SmallString's two ways of formatting and the rectangle union of GSVector4i as
 * independent microbenchmarks. The two logging cases share the process-wide log state: the
 * filtered one ends by setting the level to trace, which lets the info messages of the delivered
 * one pass. Results go through DoNotOptimize, so the compiler cannot drop the timed work.
 */
#include "common/gsvector.h"
#include "common/log.h"
#include "common/small_string.h"

#include <benchmark/benchmark.h>

LOG_CHANNEL(Bench);

namespace
{
void NullCallback(void*, const char*, const char*, LOGLEVEL, std::string_view message)
{
  benchmark::DoNotOptimize(message.data());
}
} // namespace

// A message above the configured level: one load and compare, no formatting.
static void BM_LogFilteredByLevel(benchmark::State& state)
{
  Log::SetLogLevel(LOGLEVEL_INFO);
  int value = 42;
  for (auto _ : state)
    DEBUG_LOG("value {} {}", value, 1.5);
  Log::SetLogLevel(LOGLEVEL_TRACE);
}
BENCHMARK(BM_LogFilteredByLevel);

// A delivered message: lock, filter test, format, one callback.
static void BM_LogDelivered(benchmark::State& state)
{
  Log::RegisterCallback(NullCallback, nullptr);
  int value = 42;
  for (auto _ : state)
    INFO_LOG("value {} {}", value, 1.5);
  Log::UnregisterCallback(NullCallback, nullptr);
}
BENCHMARK(BM_LogDelivered);

static void BM_SmallStringFormat(benchmark::State& state)
{
  for (auto _ : state)
  {
    SmallString s;
    s.format("{}/{}: {}", "channel", 12345, "message text");
    benchmark::DoNotOptimize(s.c_str());
  }
}
BENCHMARK(BM_SmallStringFormat);

static void BM_SmallStringSprintf(benchmark::State& state)
{
  for (auto _ : state)
  {
    SmallString s;
    s.sprintf("%s/%d: %s", "channel", 12345, "message text");
    benchmark::DoNotOptimize(s.c_str());
  }
}
BENCHMARK(BM_SmallStringSprintf);

static void BM_RectUnion(benchmark::State& state)
{
  GSVector4i acc = GSVector4i::invalid_rect();
  GSVector4i r(10, 20, 30, 40);
  for (auto _ : state)
  {
    acc = acc.runion(r);
    // Shifting the rectangle gives each union a new input, so the work cannot fold into a
    // constant: (10, 20, 30, 40) becomes (11, 21, 31, 41).
    r = r + 1;
    benchmark::DoNotOptimize(acc);
  }
}
BENCHMARK(BM_RectUnion);

BENCHMARK_MAIN();

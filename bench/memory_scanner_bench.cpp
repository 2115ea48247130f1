// Memory scanner: a first search of 2 MiB of RAM in each width, and a narrowing search over 100,000 hits.
// Figure: milliseconds per search.
#include "core/hw/bus.h"
#include "core/services/memory_scanner.h"

#include "bench_console.h"

#include <benchmark/benchmark.h>

namespace
{

bool SetUpConsole()
{
  static const bool ready = []
  {
    if (!BenchConsole::SetUp())
      return false;
    // One byte in four set, so every comparison has work.
    for (u32 i = 0; i < 0x200000; i++)
      Bus::g_unprotected_ram[i] = ((i * 2654435761u) >> 30) == 0 ? static_cast<u8>(i) : 0;
    return true;
  }();
  return ready;
}

void BM_FirstSearch(benchmark::State& state)
{
  if (!SetUpConsole())
  {
    state.SkipWithError("no console");
    return;
  }

  MemoryScan scan;
  scan.size = static_cast<MemoryAccessSize>(state.range(0));
  for (auto _ : state)
  {
    scan.Search();
    benchmark::DoNotOptimize(scan.results.data());
  }
  state.counters["hits"] = static_cast<double>(scan.results.size());
}
BENCHMARK(BM_FirstSearch)->ArgName("size")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_SearchAgain100k(benchmark::State& state)
{
  if (!SetUpConsole())
  {
    state.SkipWithError("no console");
    return;
  }

  MemoryScan scan;
  scan.comparison = MemoryScan::Operator::Any;
  scan.end_address = 100000 * 2;
  scan.Search();
  scan.comparison = MemoryScan::Operator::EqualLast;
  for (auto _ : state)
  {
    scan.SearchAgain();
    benchmark::DoNotOptimize(scan.results.data());
  }
  state.counters["hits"] = static_cast<double>(scan.results.size());
}
BENCHMARK(BM_SearchAgain100k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

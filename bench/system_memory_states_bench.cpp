// Saving and loading the whole machine to a memory state, as rewind and runahead do every frame: the system's real
// devices with 2 MiB of RAM, booted from an empty boot ROM. Reports the time per save + load pair and the
// allocations per pair, which must be 0 once the state's block exists.

#include "core/system/system.h"

#include "allocation_counter.h"
#include "booted_machine.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace
{

void BM_SaveAndLoadMemoryState(benchmark::State& state)
{
  static BootedMachine machine("/tmp/qb_state_bench_XXXXXX", false);
  if (!machine.GetError().empty() || !System::IsValid())
  {
    state.SkipWithError(("The machine did not boot: " + machine.GetError()).c_str());
    return;
  }

  System::MemorySaveState mss;
  if (!System::SaveMemoryState(&mss))
  {
    state.SkipWithError("SaveMemoryState failed");
    return;
  }

  const u64 allocations_before = BenchAllocations::Count();
  for (auto _ : state)
  {
    if (!System::SaveMemoryState(&mss) || !System::LoadMemoryState(mss))
    {
      state.SkipWithError("A memory state failed");
      break;
    }
    benchmark::DoNotOptimize(mss.state_data.data());
  }
  const u64 allocations = BenchAllocations::Count() - allocations_before;

  state.counters["allocations_per_pair"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
  state.counters["state_bytes"] = static_cast<double>(mss.state_size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(mss.state_size) * 2);
}

BENCHMARK(BM_SaveAndLoadMemoryState)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

// Interpreter speed on the cpu_bench boot ROM, in guest instructions per second and as a multiple of the console's
// 33.8688 MHz clock.
#include "../tests/programs/cpu_bench/cpu_bench.h"

#include "common/error.h"

#include "core/bus.h"
#include "core/cpu_core.h"
#include "core/settings.h"
#include "core/timing_event.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{

constexpr s32 SLICE_TICKS = 1 << 20;
constexpr double CONSOLE_CLOCK_HZ = 33868800.0;

void StopSlice(void*, s32, s32)
{
  CPU::ExitExecution();
}

bool SetUpConsole()
{
  std::ifstream in(QB_TEST_PROGRAMS_DIR "/cpu_bench/cpu_bench.rom", std::ios::binary);
  const std::vector<u8> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (rom.size() != Bus::BIOS_SIZE)
    return false;

  Error error;
  if (!Bus::AllocateMemory(false, &error))
    return false;

  g_settings.cpu_execution_mode = CPUExecutionMode::Interpreter;
  TimingEvents::Initialize();
  CPU::Initialize();
  Bus::Initialize();
  std::memcpy(Bus::g_bios, rom.data(), rom.size());
  CPU::Reset();
  return true;
}

u32 Iterations()
{
  u32 value;
  std::memcpy(&value, Bus::g_unprotected_ram + (CPU_BENCH_ITERATIONS_ADDR & Bus::g_ram_mask), sizeof(value));
  return value;
}

void BM_Interpreter(benchmark::State& state)
{
  static const bool ready = SetUpConsole();
  if (!ready)
  {
    state.SkipWithError("cpu_bench.rom is missing (no MIPS cross compiler?)");
    return;
  }

  TimingEvent stop_event("Bench Stop", SLICE_TICKS, SLICE_TICKS, &StopSlice, nullptr);
  stop_event.Activate();

  const u32 start_iterations = Iterations();
  for (auto _ : state)
    CPU::Execute();
  const double instructions =
      static_cast<double>(Iterations() - start_iterations) * CPU_BENCH_INSTRUCTIONS_PER_ITERATION;

  stop_event.Deactivate();

  state.counters["guest_ips"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
  state.counters["x_console_clock"] = benchmark::Counter(instructions / CONSOLE_CLOCK_HZ, benchmark::Counter::kIsRate);
  state.counters["ticks_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * SLICE_TICKS, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Interpreter)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// Interpreter speed on two guest programs: the cpu_bench boot ROM's compute loop, and game_bench, a game-shaped
// workload run from RAM whose result is checked against a host model of the same work. Figures: guest instructions
// per second and emulated seconds per host second (console ticks over the console's 33.8688 MHz clock).
#include "../tests/programs/cpu_bench/cpu_bench.h"

#include "common/error.h"

#include "core/bus.h"
#include "core/cpu_code_cache.h"
#include "core/cpu_core.h"
#include "core/cpu_pgxp.h"
#include "core/settings.h"
#include "core/timing_event.h"

#include "../tests/programs/game_bench/game_bench.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{

constexpr s32 SLICE_TICKS = 1 << 20;
constexpr s32 DONE_CHECK_TICKS = 1 << 12;
constexpr double CONSOLE_CLOCK_HZ = 33868800.0;

std::vector<u8> ReadProgram(const char* name, const char* extension)
{
  const std::string path = std::string(QB_TEST_PROGRAMS_DIR "/") + name + "/" + name + extension;
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool SetUpConsole(CPUExecutionMode mode)
{
  static const bool ready = []
  {
    Error error;
    if (!CPU::CodeCache::ProcessStartup(&error) || !Bus::AllocateMemory(false, &error))
      return false;

    g_settings.cpu_execution_mode = CPUExecutionMode::Interpreter;
    TimingEvents::Initialize();
    CPU::Initialize();
    Bus::Initialize();
    return true;
  }();
  if (!ready)
    return false;

  // Each benchmark starts from an empty code cache in its own mode.
  CPU::CodeCache::Shutdown();
  g_settings.cpu_execution_mode = mode;
  CPU::Initialize();
  CPU::CodeCache::Initialize();
  return true;
}

u32 ReadRAM(u32 address)
{
  u32 value;
  std::memcpy(&value, Bus::g_unprotected_ram + (address & Bus::g_ram_mask), sizeof(value));
  return value;
}

// The benchmark's argument: 0 without the precision tracker, 1 with it, 2 with its CPU instruction tracking too.
void SetPGXPMode(s64 mode)
{
  if (g_settings.gpu_pgxp_enable)
    CPU::PGXP::Shutdown();
  g_settings.gpu_pgxp_enable = (mode >= 1);
  g_settings.gpu_pgxp_cpu = (mode >= 2);
  if (g_settings.gpu_pgxp_enable)
    CPU::PGXP::Initialize();
}

void StopSlice(void*, s32, s32)
{
  CPU::ExitExecution();
}

void RunComputeLoop(benchmark::State& state, CPUExecutionMode mode, s64 pgxp_mode = 0)
{
  const std::vector<u8> rom = ReadProgram("cpu_bench", ".rom");
  if (rom.size() != Bus::BIOS_SIZE || !SetUpConsole(mode))
  {
    state.SkipWithError("cpu_bench.rom is missing (no MIPS cross compiler?)");
    return;
  }
  SetPGXPMode(pgxp_mode);
  std::memcpy(Bus::g_bios, rom.data(), rom.size());
  std::memset(Bus::g_unprotected_ram + (CPU_BENCH_ITERATIONS_ADDR & Bus::g_ram_mask), 0, sizeof(u32));
  CPU::Reset();
  CPU::CodeCache::Reset();

  TimingEvent stop_event("Bench Stop", SLICE_TICKS, SLICE_TICKS, &StopSlice, nullptr);
  stop_event.Activate();

  for (auto _ : state)
    CPU::Execute();
  const double instructions =
      static_cast<double>(ReadRAM(CPU_BENCH_ITERATIONS_ADDR)) * CPU_BENCH_INSTRUCTIONS_PER_ITERATION;
  const double ticks = static_cast<double>(state.iterations()) * SLICE_TICKS;

  stop_event.Deactivate();
  SetPGXPMode(0);

  state.counters["guest_ips"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
  state.counters["emulated_s_per_s"] = benchmark::Counter(ticks / CONSOLE_CLOCK_HZ, benchmark::Counter::kIsRate);
}

void BM_Interpreter(benchmark::State& state)
{
  RunComputeLoop(state, CPUExecutionMode::Interpreter, state.range(0));
}
BENCHMARK(BM_Interpreter)->Arg(0)->Arg(1)->Arg(2)->ArgName("pgxp")->Unit(benchmark::kMillisecond);

void BM_CachedInterpreter(benchmark::State& state)
{
  RunComputeLoop(state, CPUExecutionMode::CachedInterpreter);
}
BENCHMARK(BM_CachedInterpreter)->Unit(benchmark::kMillisecond);

// NewRec interprets memory accesses and the coprocessors for now, so fastmem is off.
void BM_NewRec(benchmark::State& state)
{
  g_settings.cpu_fastmem_mode = CPUFastmemMode::Disabled;
  RunComputeLoop(state, CPUExecutionMode::NewRec);
}
BENCHMARK(BM_NewRec)->Unit(benchmark::kMillisecond);

// The game_bench work on the host, for the checksum the guest must reach.
u32 GameBenchModelChecksum()
{
  struct Entity
  {
    s16 x, y, vx, vy;
    u8 type, flags;
    u16 hp;
    u32 score;
  };
  std::array<Entity, GAME_BENCH_ENTITIES> entities;
  u32 rng = GAME_BENCH_SEED;
  for (Entity& e : entities)
  {
    rng ^= rng << 13;
    rng ^= rng >> 17;
    rng ^= rng << 5;
    e.x = static_cast<s16>(rng & 0xFF);
    e.y = static_cast<s16>((rng >> 8) & 0x7F);
    e.vx = static_cast<s16>(static_cast<s32>((rng >> 16) & 7) - 3);
    e.vy = static_cast<s16>(static_cast<s32>((rng >> 19) & 7) - 3);
    e.type = static_cast<u8>((rng >> 22) & 3);
    e.flags = static_cast<u8>(rng >> 24);
    e.hp = static_cast<u16>((rng >> 4) & 0x3FF);
    e.score = rng;
  }

  const auto move = [](s16& position, s16& speed, u32 limit)
  {
    s32 p = position + speed;
    if (static_cast<u32>(p) >= limit)
    {
      speed = static_cast<s16>(-speed);
      p += speed;
    }
    position = static_cast<s16>(p);
  };

  u32 checksum = 0;
  for (u32 frame = 0; frame < GAME_BENCH_FRAMES; frame++)
  {
    for (Entity& e : entities)
    {
      move(e.x, e.vx, GAME_BENCH_WIDTH);
      move(e.y, e.vy, GAME_BENCH_HEIGHT);
      switch (e.type)
      {
      case 0:
        e.flags ^= 1;
        break;
      case 1:
        e.hp = static_cast<u16>((((static_cast<u32>(e.hp) * 3) >> 2) & 0x3FF) + 1);
        break;
      case 2:
      {
        const u32 divisor = e.hp | 1u;
        e.score = e.score + e.score / divisor + e.score % divisor + 0x1234;
      }
      break;
      default:
        if (e.x < e.y)
        {
          e.flags++;
          e.type = e.flags & 3;
        }
        else
        {
          e.hp = static_cast<u16>((e.hp - 1) & 0x3FF);
        }
        break;
      }
      checksum ^= e.score;
      checksum += e.hp;
      checksum = (checksum << 5) | (checksum >> 27);
    }
    checksum += entities[frame & (GAME_BENCH_ENTITIES - 1)].score;
  }
  return checksum;
}

void StopWhenDone(void*, s32, s32)
{
  if (ReadRAM(GAME_BENCH_DONE_ADDR) == GAME_BENCH_DONE_VALUE)
    CPU::ExitExecution();
}

void RunGameLoop(benchmark::State& state, CPUExecutionMode mode, s64 pgxp_mode = 0)
{
  const std::vector<u8> exe = ReadProgram("game_bench", ".exe");
  if (exe.empty() || !SetUpConsole(mode))
  {
    state.SkipWithError("game_bench.exe is missing (no MIPS cross compiler?)");
    return;
  }
  static const u32 expected_checksum = GameBenchModelChecksum();
  SetPGXPMode(pgxp_mode);

  TimingEvent done_event("Bench Done", DONE_CHECK_TICKS, DONE_CHECK_TICKS, &StopWhenDone, nullptr);
  done_event.Activate();

  double instructions = 0.0;
  double ticks = 0.0;
  for (auto _ : state)
  {
    state.PauseTiming();
    CPU::Reset();
    CPU::CodeCache::Reset();
    std::memset(Bus::g_unprotected_ram + (GAME_BENCH_CHECKSUM_ADDR & Bus::g_ram_mask), 0, 12);
    Error error;
    if (!Bus::InjectExecutable(exe, true, &error))
    {
      state.SkipWithError(error.GetDescription().c_str());
      break;
    }
    const u32 start_ticks = TimingEvents::GetGlobalTickCounter();
    state.ResumeTiming();

    CPU::Execute();

    ticks += static_cast<double>(TimingEvents::GetGlobalTickCounter() - start_ticks);
    instructions += static_cast<double>(ReadRAM(GAME_BENCH_INSTRUCTIONS_ADDR));
    if (ReadRAM(GAME_BENCH_CHECKSUM_ADDR) != expected_checksum)
    {
      state.SkipWithError("game_bench checksum differs from the host model");
      break;
    }
  }

  done_event.Deactivate();
  SetPGXPMode(0);

  state.counters["guest_ips"] = benchmark::Counter(instructions, benchmark::Counter::kIsRate);
  state.counters["emulated_s_per_s"] = benchmark::Counter(ticks / CONSOLE_CLOCK_HZ, benchmark::Counter::kIsRate);
  state.counters["guest_instructions"] = static_cast<double>(ReadRAM(GAME_BENCH_INSTRUCTIONS_ADDR));
}

void BM_GameLoop(benchmark::State& state)
{
  RunGameLoop(state, CPUExecutionMode::Interpreter, state.range(0));
}
BENCHMARK(BM_GameLoop)->Arg(0)->Arg(1)->Arg(2)->ArgName("pgxp")->Unit(benchmark::kMillisecond);

void BM_GameLoopCachedInterpreter(benchmark::State& state)
{
  RunGameLoop(state, CPUExecutionMode::CachedInterpreter);
}
BENCHMARK(BM_GameLoopCachedInterpreter)->Unit(benchmark::kMillisecond);

void BM_GameLoopNewRec(benchmark::State& state)
{
  g_settings.cpu_fastmem_mode = CPUFastmemMode::Disabled;
  RunGameLoop(state, CPUExecutionMode::NewRec);
}
BENCHMARK(BM_GameLoopNewRec)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// CPU speed on two guest programs: the cpu_bench boot ROM's compute loop, and game_bench, a game-shaped workload run
// from RAM whose result is checked against a host model of the same work. Figures: guest instructions per second and
// emulated seconds per host second (console ticks over the console's 33.8688 MHz clock), in every execution mode and,
// for the recompilers, every fastmem mode. Also the recompilers' compile throughput and the cost of a fastmem fault.
#include "../tests/programs/cpu_bench/cpu_bench.h"

#include "common/error.h"

#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_code_cache_private.h"
#include "core/cpu/cpu_core.h"
#include "core/cpu/cpu_pgxp.h"
#include "core/cpu/newrec/cpu_newrec_compiler_x64.h"
#include "core/hw/bus.h"
#include "core/services/cheats.h"
#include "core/system/settings.h"
#include "core/system/timing_event.h"

#include "../tests/programs/game_bench/game_bench.h"
#include "bench_console.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace
{

// Guest time per iteration of the compute loop: 1048576 ticks, about 31 ms on the console's clock.
constexpr s32 SLICE_TICKS = 1 << 20;
// How often a run is polled for its end. The guest may idle for up to about this long after
// finishing, 4096 ticks or 0.12 ms, and that time counts in the run's ticks.
constexpr s32 DONE_CHECK_TICKS = 1 << 12;
constexpr double CONSOLE_CLOCK_HZ = 33868800.0;

// Reads name/name.extension below the test program folder. A file that cannot be opened gives an
// empty vector instead of an error, so callers must check the size before they use the result.
std::vector<u8> ReadProgram(const char* name, const char* extension)
{
  const std::string path = std::string(QB_TEST_PROGRAMS_DIR "/") + name + "/" + name + extension;
  std::ifstream in(path, std::ios::binary);
  return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool SetUpConsole(CPUExecutionMode mode)
{
  if (!BenchConsole::SetUp())
    return false;

  // Each benchmark starts from an empty code cache in its own mode.
  CPU::CodeCache::Shutdown();
  // The mode changes between the shutdown and the new start, so the old cache is torn down under
  // the mode it ran in and the new one is built for this mode. BenchConsole::SetUp() does its work
  // only once per process, so this part has to run on every call.
  g_settings.cpu_execution_mode = mode;
  CPU::Initialize();
  CPU::CodeCache::Initialize();
  return true;
}

// The recompiler rows map fastmem views; none may be left when the process ends.
void ReleaseFastmem()
{
  // The setting stays Disabled after each run, which is why the fastmem rows set their mode again
  // before they start one.
  g_settings.cpu_fastmem_mode = CPUFastmemMode::Disabled;
  Bus::UpdateFastmemViews(CPUFastmemMode::Disabled);
  CPU::UpdateMemoryPointers();
}

// Reads a guest word straight from host memory, without going through the guest bus. The mask
// drops the segment bits: with a mask of 0x1FFFFF, 0x80011000 becomes offset 0x11000. Only RAM
// addresses make sense here, as a scratchpad address would be folded into RAM as well.
u32 ReadRAM(u32 address)
{
  u32 value;
  std::memcpy(&value, Bus::g_unprotected_ram + (address & Bus::g_ram_mask), sizeof(value));
  return value;
}

// The benchmark's argument: 0 without the precision tracker, 1 with it, 2 with its CPU instruction tracking too.
void SetPGXPMode(s64 mode)
{
  // The tracker is shut down while the flags still describe the old mode, then started under the
  // new ones. A change from 1 to 2 therefore restarts it, and mode 0 just stops it.
  if (g_settings.gpu_pgxp_enable)
    CPU::PGXP::Shutdown();
  g_settings.gpu_pgxp_enable = (mode >= 1);
  g_settings.gpu_pgxp_cpu = (mode >= 2);
  if (g_settings.gpu_pgxp_enable)
    CPU::PGXP::Initialize();
}

// Fires inside CPU::Execute() and ends that call, which hands control back to the benchmark loop
// after one slice.
void StopSlice(void*, s32, s32)
{
  CPU::ExitExecution();
}

// Guest instructions per host second of the interpreter's run without precision tracking, for the speed-ups of the
// modes measured after it.
double s_interpreter_ips = 0.0;

// The ROM's loop does not have to end: the stop event cuts it into slices, and each iteration
// resumes the guest where the last one left it. The guest counts its own loop passes in RAM, and
// the instruction total is that count times the fixed number of instructions per pass.
void RunComputeLoop(benchmark::State& state, CPUExecutionMode mode, s64 pgxp_mode = 0)
{
  const std::vector<u8> rom = ReadProgram("cpu_bench", ".rom");
  // The image is copied over the whole BIOS area, so its size must match exactly. A missing file
  // has size 0 and fails here too.
  if (rom.size() != Bus::BIOS_SIZE || !SetUpConsole(mode))
  {
    state.SkipWithError("cpu_bench.rom is missing (no MIPS cross compiler?)");
    return;
  }
  SetPGXPMode(pgxp_mode);
  std::memcpy(Bus::g_bios, rom.data(), rom.size());
  // The library may call this function several times with growing iteration counts, and the
  // console's memory outlives each call. A count left in RAM would be added to this run's.
  std::memset(Bus::g_unprotected_ram + (CPU_BENCH_ITERATIONS_ADDR & Bus::g_ram_mask), 0, sizeof(u32));
  CPU::Reset();
  CPU::CodeCache::Reset();

  TimingEvent stop_event("Bench Stop", SLICE_TICKS, SLICE_TICKS, &StopSlice, nullptr);
  stop_event.Activate();

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state)
    CPU::Execute();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double instructions =
      static_cast<double>(ReadRAM(CPU_BENCH_ITERATIONS_ADDR)) * CPU_BENCH_INSTRUCTIONS_PER_ITERATION;
  // Ticks are taken as whole slices, not measured: 100 iterations give 104857600 ticks, or about
  // 3.1 emulated seconds.
  const double ticks = static_cast<double>(state.iterations()) * SLICE_TICKS;
  const double ips = (seconds > 0.0) ? instructions / seconds : 0.0;
  // The plain interpreter row is registered first and sets the baseline for the later ones. If a
  // filter leaves it out, the baseline stays 0 and no speed-up is reported. With a baseline of 50
  // million instructions per second, a row at 200 million reports 4.
  if (mode == CPUExecutionMode::Interpreter && pgxp_mode == 0)
    s_interpreter_ips = ips;
  else if (s_interpreter_ips > 0.0)
    state.counters["speedup"] = ips / s_interpreter_ips;

  // Later benchmarks share the scheduler, the settings and the address space, so the event, the
  // tracker and the fastmem views of this run all go before it returns.
  stop_event.Deactivate();
  SetPGXPMode(0);
  ReleaseFastmem();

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

// The benchmarks' fastmem argument: 0 off, 1 MMap, 2 LUT.
CPUFastmemMode FastmemModeArg(s64 arg)
{
  return (arg == 1) ? CPUFastmemMode::MMap : ((arg == 2) ? CPUFastmemMode::LUT : CPUFastmemMode::Disabled);
}

// The register-cache recompiler's rows report nothing until its block compiler exists (the mode then runs the
// interpreter, which would only repeat that row).
bool SkipWithoutRecompiler(benchmark::State& state)
{
  if (CPU::Recompiler::IsCompilerAvailable())
    return false;
  state.SkipWithError("the register-cache recompiler has no block compiler yet");
  return true;
}

void BM_Recompiler(benchmark::State& state)
{
  if (SkipWithoutRecompiler(state))
    return;
  // Must precede the run, because SetUpConsole() initialises the CPU and the code cache with this
  // setting in place.
  g_settings.cpu_fastmem_mode = FastmemModeArg(state.range(0));
  RunComputeLoop(state, CPUExecutionMode::Recompiler);
}
BENCHMARK(BM_Recompiler)->Arg(0)->Arg(1)->Arg(2)->ArgName("fastmem")->Unit(benchmark::kMillisecond);

void BM_NewRec(benchmark::State& state)
{
  g_settings.cpu_fastmem_mode = FastmemModeArg(state.range(0));
  RunComputeLoop(state, CPUExecutionMode::NewRec);
}
BENCHMARK(BM_NewRec)->Arg(0)->Arg(1)->Arg(2)->ArgName("fastmem")->Unit(benchmark::kMillisecond);

// The game_bench work on the host, for the checksum the guest must reach.
u32 GameBenchModelChecksum()
{
  // The field widths are part of the result: flags wraps from 255 to 0, and positions and speeds
  // are cut to 16 bits. Widening a field can change the checksum.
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
    // A xorshift step; a state of zero would stay zero for ever. The fields are then cut from one
    // value: 0x12345678 gives x 120, y 86, vx 1, vy 3, type 0, flags 0x12 and hp 359.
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
    // The unsigned comparison catches both edges, since -2 turns into a huge value. A hit reverses
    // the speed and adds it, which returns the entity to where it stood: with a limit of 256,
    // position 254 and speed 3 reach 257, then give speed -3 and position 254.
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
        // Shrinks hp to three quarters plus one, so 1000 becomes 751 and then 564. The added one
        // keeps the result from being 0.
        e.hp = static_cast<u16>((((static_cast<u32>(e.hp) * 3) >> 2) & 0x3FF) + 1);
        break;
      case 2:
      {
        // Setting the low bit keeps the divisor from being zero: an hp of 0 divides by 1, an hp of
        // 6 by 7.
        const u32 divisor = e.hp | 1u;
        e.score = e.score + e.score / divisor + e.score % divisor + 0x1234;
      }
      break;
      default:
        if (e.x < e.y)
        {
          e.flags++;
          // The entity can change type here, and the new type takes effect in the next frame:
          // flags going from 5 to 6 gives type 2. Only type 3 reaches this branch, so an entity
          // that leaves it does not come back.
          e.type = e.flags & 3;
        }
        else
        {
          // Wraps within ten bits: 0 becomes 1023.
          e.hp = static_cast<u16>((e.hp - 1) & 0x3FF);
        }
        break;
      }
      // The rotation makes the checksum depend on the order of the entities as well as on their
      // values, so the guest has to visit them in the same order. Rotating 0x80000001 left by five
      // gives 0x30.
      checksum ^= e.score;
      checksum += e.hp;
      checksum = (checksum << 5) | (checksum >> 27);
    }
    // The mask works as a modulo only while the entity count is a power of two: with 64 entities,
    // frame 70 picks entity 6.
    checksum += entities[frame & (GAME_BENCH_ENTITIES - 1)].score;
  }
  return checksum;
}

void StopWhenDone(void*, s32, s32)
{
  // The guest has to store its results before it writes the done value, since the host reads them
  // as soon as the run stops.
  if (ReadRAM(GAME_BENCH_DONE_ADDR) == GAME_BENCH_DONE_VALUE)
    CPU::ExitExecution();
}

// Each iteration is a complete run of the program from a reset CPU and an empty code cache, with
// only CPU::Execute() timed. Both the normal and the shared-page program are held to the same
// checksum from the host model.
void RunGameLoop(benchmark::State& state, CPUExecutionMode mode, s64 pgxp_mode = 0, const char* program = "game_bench")
{
  const std::vector<u8> exe = ReadProgram(program, ".exe");
  if (exe.empty() || !SetUpConsole(mode))
  {
    state.SkipWithError("the game_bench executable is missing (no MIPS cross compiler?)");
    return;
  }
  // Computed on the first call only, and before the timed loop.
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
    // Clears three words starting at the checksum. A done mark that outlived the last iteration
    // would stop the next run at its first poll.
    std::memset(Bus::g_unprotected_ram + (GAME_BENCH_CHECKSUM_ADDR & Bus::g_ram_mask), 0, 12);
    Error error;
    // Nothing sets the PC after this call, so the injection has to come after CPU::Reset(), which
    // would undo the program's entry point.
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
    // A row whose guest computed something else is reported as an error, so a faster but wrong
    // execution mode cannot pass as an improvement.
    if (ReadRAM(GAME_BENCH_CHECKSUM_ADDR) != expected_checksum)
    {
      state.SkipWithError("game_bench checksum differs from the host model");
      break;
    }
  }

  done_event.Deactivate();
  SetPGXPMode(0);
  ReleaseFastmem();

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

// The same loop with its tables in the page of its code: the page is written every frame, so its blocks are checked
// by hand.
void BM_GameLoopSharedPage(benchmark::State& state)
{
  RunGameLoop(state, CPUExecutionMode::Interpreter, 0, "game_bench_shared");
}
BENCHMARK(BM_GameLoopSharedPage)->Unit(benchmark::kMillisecond);

void BM_GameLoopSharedPageCachedInterpreter(benchmark::State& state)
{
  RunGameLoop(state, CPUExecutionMode::CachedInterpreter, 0, "game_bench_shared");
}
BENCHMARK(BM_GameLoopSharedPageCachedInterpreter)->Unit(benchmark::kMillisecond);

// Active instruction patches at addresses game_bench never fetches: what the slots alone cost every fetch.
void SetUnusedPatchSlots(u32 count)
{
  // Clearing first makes the count exact whatever was set before, and a count of 0 just removes
  // the patches. The benchmarks end with that call so that later ones do not pay for the slots.
  CheatInstructionPatches::ClearAll();
  for (u32 i = 0; i < count; i++)
  {
    const u8 slot = static_cast<u8>(i);
    CheatInstructionPatches::SetAddress(slot, 0x807F0000u + i * 4);
    CheatInstructionPatches::SetExpected(slot, 0xFFFFFFFFu);
    CheatInstructionPatches::SetReplacement(slot, 0);
  }
}

void BM_GameLoopPatchSlots(benchmark::State& state)
{
  // The slots' first activation drops translated RAM code, which needs the console's memory.
  SetUpConsole(CPUExecutionMode::Interpreter);
  SetUnusedPatchSlots(static_cast<u32>(state.range(0)));
  RunGameLoop(state, CPUExecutionMode::Interpreter);
  SetUnusedPatchSlots(0);
}
BENCHMARK(BM_GameLoopPatchSlots)->Arg(0)->Arg(1)->Arg(8)->ArgName("slots")->Unit(benchmark::kMillisecond);

void BM_GameLoopCachedInterpreterPatchSlots(benchmark::State& state)
{
  SetUpConsole(CPUExecutionMode::CachedInterpreter);
  SetUnusedPatchSlots(static_cast<u32>(state.range(0)));
  RunGameLoop(state, CPUExecutionMode::CachedInterpreter);
  SetUnusedPatchSlots(0);
}
BENCHMARK(BM_GameLoopCachedInterpreterPatchSlots)
    ->Arg(0)
    ->Arg(1)
    ->Arg(8)
    ->ArgName("slots")
    ->Unit(benchmark::kMillisecond);

void BM_GameLoopRecompiler(benchmark::State& state)
{
  if (SkipWithoutRecompiler(state))
    return;
  g_settings.cpu_fastmem_mode = FastmemModeArg(state.range(0));
  RunGameLoop(state, CPUExecutionMode::Recompiler);
}
BENCHMARK(BM_GameLoopRecompiler)->Arg(0)->Arg(1)->Arg(2)->ArgName("fastmem")->Unit(benchmark::kMillisecond);

void BM_GameLoopNewRec(benchmark::State& state)
{
  g_settings.cpu_fastmem_mode = FastmemModeArg(state.range(0));
  RunGameLoop(state, CPUExecutionMode::NewRec);
}
BENCHMARK(BM_GameLoopNewRec)->Arg(0)->Arg(1)->Arg(2)->ArgName("fastmem")->Unit(benchmark::kMillisecond);

// Compile throughput: every block game_bench runs, compiled again from an empty cache per iteration. Figures:
// guest instructions compiled per millisecond and host bytes (near and far) per guest instruction.
void RunCompileThroughput(benchmark::State& state, CPUExecutionMode mode)
{
  const std::vector<u8> exe = ReadProgram("game_bench", ".exe");
  if (exe.empty() || !SetUpConsole(mode))
  {
    state.SkipWithError("game_bench.exe is missing (no MIPS cross compiler?)");
    return;
  }
  g_settings.cpu_fastmem_mode = CPUFastmemMode::MMap;
  // SetUpConsole() built the cache under the fastmem mode set before it, so it is torn down and
  // built again now that the mode is MMap.
  CPU::CodeCache::Shutdown();
  CPU::Initialize();
  CPU::CodeCache::Initialize();

  // One run finds the blocks: every word of RAM that starts one.
  TimingEvent done_event("Bench Done", DONE_CHECK_TICKS, DONE_CHECK_TICKS, &StopWhenDone, nullptr);
  done_event.Activate();
  CPU::Reset();
  CPU::CodeCache::Reset();
  Error error;
  if (!Bus::InjectExecutable(exe, true, &error))
  {
    state.SkipWithError(error.GetDescription().c_str());
    done_event.Deactivate();
    return;
  }
  CPU::Execute();
  done_event.Deactivate();
  // Only the start addresses are kept, because the timed loop resets the cache that holds the
  // blocks.
  std::vector<u32> block_pcs;
  // Looks each RAM word up through its 0x80000000 address. The PC comparison accepts a block only
  // at its own first word, and blocks without host code are left out, as there was nothing
  // compiled to repeat.
  for (u32 offset = 0; offset < Bus::g_ram_size; offset += 4)
  {
    if (const CPU::CodeCache::Block* block = CPU::CodeCache::LookupBlock(0x80000000u | offset);
        block && block->pc == (0x80000000u | offset) && block->host_code)
      block_pcs.push_back(block->pc);
  }

  std::vector<std::pair<CPU::Instruction, CPU::CodeCache::InstructionInfo>> instructions;
  u64 guest = 0, near_bytes = 0, far_bytes = 0;
  for (auto _ : state)
  {
    state.PauseTiming();
    // Emptying the cache makes every iteration compile the same blocks from nothing. The program
    // itself is still in guest RAM, so the blocks can be read again. The timed part covers reading
    // the instructions and creating the block as well as compiling it.
    CPU::CodeCache::Reset();
    state.ResumeTiming();
    for (const u32 pc : block_pcs)
    {
      CPU::CodeCache::BlockMetadata metadata = {};
      if (!CPU::CodeCache::ReadBlockInstructions(pc, &instructions, &metadata))
        continue;
      CPU::CodeCache::Block* block = CPU::CodeCache::CreateBlock(pc, instructions, metadata);
      // The compilers report only the near size, so the far size is how much the free far pointer
      // moves during the compile.
      const u8* far_before = CPU::CodeCache::GetFreeFarCodePointer();
      const void* host_code = nullptr;
      u32 host_code_size = 0;
      const bool compiled = (mode == CPUExecutionMode::NewRec)
                                ? CPU::NewRec::CompileBlockWithBackEnd(block, &host_code, &host_code_size)
                                : CPU::Recompiler::CompileBlock(block, &host_code, &host_code_size);
      if (!compiled)
        continue;
      block->host_code = host_code;
      block->host_code_size = host_code_size;
      guest += block->size;
      near_bytes += host_code_size;
      far_bytes += static_cast<u64>(CPU::CodeCache::GetFreeFarCodePointer() - far_before);
    }
  }

  state.counters["blocks"] = static_cast<double>(block_pcs.size());
  // Thousands of instructions per second equal instructions per millisecond: 5 million in 2 s
  // report 2500.
  state.counters["guest_per_ms"] = benchmark::Counter(static_cast<double>(guest) / 1000.0, benchmark::Counter::kIsRate);
  state.counters["near_bytes_per_guest"] = guest ? static_cast<double>(near_bytes) / static_cast<double>(guest) : 0.0;
  state.counters["far_bytes_per_guest"] = guest ? static_cast<double>(far_bytes) / static_cast<double>(guest) : 0.0;
  CPU::CodeCache::Reset();
  ReleaseFastmem();
}

void BM_CompileRecompiler(benchmark::State& state)
{
  if (SkipWithoutRecompiler(state))
    return;
  RunCompileThroughput(state, CPUExecutionMode::Recompiler);
}
BENCHMARK(BM_CompileRecompiler)->Unit(benchmark::kMillisecond);

void BM_CompileNewRec(benchmark::State& state)
{
  RunCompileThroughput(state, CPUExecutionMode::NewRec);
}
BENCHMARK(BM_CompileNewRec)->Unit(benchmark::kMillisecond);

// Self-modifying storm: each guest frame rewrites the first word of one code page, then calls the code on it
// STORM_RUNS times. Run while the page is still write-protected (every write invalidates its blocks) and after
// the fifth invalidation switched it to manual protection (every entry compares the block with RAM).
constexpr u32 STORM_LOOP_ADDR = 0x80010000;
constexpr u32 STORM_CODE_ADDR = 0x80020000;
// The counter, the loop and the rewritten code are in different 4 KB pages, so storing the counter
// does not touch a page that holds code.
constexpr u32 STORM_FRAMES_ADDR = 0x80011000;
constexpr u32 STORM_RUNS = 64;
// One rewritten word, 29 additions, the return and its delay slot.
constexpr u32 STORM_CODE_WORDS = 32;
// A guest frame is at least 64 runs of 37 instructions, 2368 in all. At one tick each that spans
// about nine checks, so a new frame is noticed well before the next one.
constexpr s32 STORM_CHECK_TICKS = 256;
constexpr u32 STORM_CODE_PAGE = (STORM_CODE_ADDR & 0x1FFFFFFF) >> 12;

// Only the immediate is masked; the opcode must be below 64 and the registers below 32, or they
// spill into neighbouring fields. EncodeI(9, 11, 11, 0xFFFF) gives 0x256BFFFF, which subtracts one
// from register 11.
constexpr u32 EncodeI(u32 op, u32 rs, u32 rt, u32 imm)
{
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr u32 EncodeR(u32 rs, u32 rt, u32 rd, u32 funct)
{
  return (rs << 21) | (rt << 16) | (rd << 11) | funct;
}
// A jump holds 26 bits of word address and takes the top four bits from the PC, so the target must
// lie in the same 256 MB region. JAL to 0x80020000 encodes as 0x0C008000.
constexpr u32 EncodeJ(u32 op, u32 target)
{
  return (op << 26) | ((target >> 2) & 0x3FFFFFF);
}

// Writes behind the code cache's back: no block is invalidated. Code that may already be compiled
// needs a cache reset around the call unless its words stay the same.
void PokeWords(u32 address, std::initializer_list<u32> words)
{
  for (u32 word : words)
  {
    std::memcpy(Bus::g_unprotected_ram + (address & Bus::g_ram_mask), &word, sizeof(word));
    address += sizeof(word);
  }
}

void PokeStormProgram()
{
  constexpr u32 zero = 0, v0 = 2, t0 = 8, t1 = 9, t2 = 10, t3 = 11, s0 = 16, s1 = 17, ra = 31;
  constexpr u32 ADDIU = 9, ANDI = 12, ORI = 13, LUI = 15, LW = 35, SW = 43, BNE = 5, J = 2, JAL = 3;
  constexpr u32 OR = 0x25, ADDU = 0x21, JR = 0x08;
  // The labels are counted by hand: two instructions precede frame and six lie between frame and
  // run, so adding or removing one means changing these offsets. The branch back is relative to
  // its delay slot at run + 16, which gives -4 words, or 0xFFFC. In frame 5 the rewritten word is
  // 0x24420005, so successive frames store different code.
  const u32 frame = STORM_LOOP_ADDR + 2 * 4;
  const u32 run = frame + 6 * 4;
  PokeWords(STORM_LOOP_ADDR, {
                                 EncodeI(LUI, 0, s0, STORM_CODE_ADDR >> 16),
                                 EncodeI(LUI, 0, s1, STORM_FRAMES_ADDR >> 16),
                                 // frame: rewrite the code page's first word with "addiu v0, v0, frame".
                                 EncodeI(LW, s1, t0, STORM_FRAMES_ADDR),
                                 EncodeI(ANDI, t0, t1, 0x7FFF),
                                 EncodeI(LUI, 0, t2, EncodeI(ADDIU, v0, v0, 0) >> 16),
                                 EncodeR(t1, t2, t1, OR),
                                 EncodeI(SW, s0, t1, 0),
                                 EncodeI(ORI, zero, t3, STORM_RUNS),
                                 // run:
                                 EncodeJ(JAL, STORM_CODE_ADDR),
                                 0,
                                 EncodeI(ADDIU, t3, t3, 0xFFFF),
                                 EncodeI(BNE, t3, zero, (run - (run + 4 * 4)) / 4 & 0xFFFF),
                                 0,
                                 EncodeI(ADDIU, t0, t0, 1),
                                 EncodeI(SW, s1, t0, STORM_FRAMES_ADDR),
                                 EncodeJ(J, frame),
                                 0,
                             });
  u32 address = STORM_CODE_ADDR;
  PokeWords(address, {EncodeI(ADDIU, v0, v0, 0)});
  for (address += 4; address < STORM_CODE_ADDR + (STORM_CODE_WORDS - 2) * 4; address += 4)
    PokeWords(address, {EncodeR(v0, t0, v0, ADDU)});
  PokeWords(address, {EncodeR(ra, 0, 0, JR), 0});
}

u32 s_storm_frame;

void StopOnNewFrame(void*, s32, s32)
{
  if (ReadRAM(STORM_FRAMES_ADDR) != s_storm_frame)
    CPU::ExitExecution();
}

// One guest frame per iteration.
void RunStormFrame()
{
  // The count is sampled before the guest resumes, and StopOnNewFrame() ends the run once the
  // guest has stored another value. An iteration thus runs from just after one counter update to
  // just after the next.
  s_storm_frame = ReadRAM(STORM_FRAMES_ADDR);
  CPU::Execute();
}

void StartStorm()
{
  CPU::Reset();
  CPU::CodeCache::Reset();
  std::memset(Bus::g_unprotected_ram + (STORM_FRAMES_ADDR & Bus::g_ram_mask), 0, sizeof(u32));
  PokeStormProgram();
  // Comes after CPU::Reset(), which would otherwise replace this PC with the boot address.
  CPU::SetPC(STORM_LOOP_ADDR);
}

void BM_SelfModifyingStorm(benchmark::State& state)
{
  const bool manual = (state.range(0) != 0);
  if (!SetUpConsole(CPUExecutionMode::CachedInterpreter))
  {
    state.SkipWithError("no code storage");
    return;
  }
  // Keep the recompile throttle from handing the rewritten block to the uncached interpreter for good.
  g_settings.cpu_recompiler_interpreter_fallback = false;
  TimingEvent frame_event("Bench Frame", STORM_CHECK_TICKS, STORM_CHECK_TICKS, &StopOnNewFrame, nullptr);
  frame_event.Activate();

  StartStorm();
  if (manual)
  {
    // Frames never advance here, so the fifth rewrite lands inside the window.
    for (u32 i = 0;
         i < 4 * CPU::CodeCache::INVALIDATE_COUNT_LIMIT &&
         CPU::CodeCache::GetProtectionModeForPC(STORM_CODE_ADDR) != CPU::CodeCache::PageProtectionMode::ManualCheck;
         i++)
      RunStormFrame();
    if (CPU::CodeCache::GetProtectionModeForPC(STORM_CODE_ADDR) != CPU::CodeCache::PageProtectionMode::ManualCheck)
    {
      state.SkipWithError("the storm page did not switch to manual protection");
      g_settings.cpu_recompiler_interpreter_fallback = true;
      return;
    }
  }

  u32 frames = 0;
  for (auto _ : state)
  {
    // The margin of two leaves room for the frame about to run: with a limit of 5, the storm
    // starts over at a count of 3.
    if (!manual && CPU::CodeCache::GetPageInvalidateCount(STORM_CODE_PAGE) + 2u >=
                       static_cast<u32>(CPU::CodeCache::INVALIDATE_COUNT_LIMIT))
    {
      // Start over before the page would switch, so every frame is a write-protected one.
      state.PauseTiming();
      // StartStorm() zeroes the guest's counter, so its frames are added to the total first.
      frames += ReadRAM(STORM_FRAMES_ADDR);
      StartStorm();
      state.ResumeTiming();
    }
    RunStormFrame();
  }
  frames += ReadRAM(STORM_FRAMES_ADDR);

  const bool still_manual =
      (CPU::CodeCache::GetProtectionModeForPC(STORM_CODE_ADDR) == CPU::CodeCache::PageProtectionMode::ManualCheck);
  frame_event.Deactivate();
  g_settings.cpu_recompiler_interpreter_fallback = true;
  // Each row has to end in the protection mode it is named for, or its time would mix both modes.
  if (still_manual != manual)
    state.SkipWithError("the storm page's protection changed during the run");
  state.counters["guest_frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SelfModifyingStorm)->Arg(0)->Arg(1)->ArgName("manual")->Unit(benchmark::kMicrosecond);

// Fastmem faults: a loop that reads and writes through a table of pointers, compiled while the table points at RAM.
// Rows (the argument): 0 the RAM table again (steady fastmem), 1 the table switched to scratchpad words, which
// fastmem does not reach (the first fault of each site, its backpatch and the block's recompile, then the slow path),
// 2 the scratchpad table once more (steady slow path).
constexpr u32 FAULT_LOOP_ADDR = 0x80030000;
// The loop, table, data and done word each start a page of their own, so the loop's stores do not
// invalidate its code. The data takes 512 words, 2 KB, and fits in its page.
constexpr u32 FAULT_TABLE_ADDR = 0x80031000;
constexpr u32 FAULT_DATA_ADDR = 0x80032000;
constexpr u32 FAULT_DONE_ADDR = 0x80033000;
constexpr u32 FAULT_POINTERS = 512;

void PokeFaultProgram(bool scratchpad)
{
  constexpr u32 zero = 0, t0 = 8, t1 = 9, t2 = 10, s0 = 16, s2 = 18;
  constexpr u32 ADDIU = 9, ORI = 13, LUI = 15, LW = 35, SW = 43, BNE = 5, BEQ = 4;
  constexpr u32 ADDU = 0x21;
  for (u32 i = 0; i < FAULT_POINTERS; i++)
  {
    // The scratchpad holds 256 words, so the index wraps there: entry 300 points at 0x1F8000B0.
    // Entry 0 points at RAM in both tables.
    const u32 pointer = (scratchpad && i > 0) ? (0x1F800000u + (i & 0xFF) * 4) : (FAULT_DATA_ADDR + i * 4);
    PokeWords(FAULT_TABLE_ADDR + i * 4, {pointer});
  }
  // The branch offset 0xFFF8 goes back eight words from the delay slot, to the first load of the
  // loop; 0xFFFF at the end branches to itself. The program idles there after storing 1 in the
  // done word, until the event stops it.
  PokeWords(FAULT_LOOP_ADDR, {
                                 EncodeI(LUI, 0, s0, FAULT_TABLE_ADDR >> 16),
                                 EncodeI(ORI, s0, s0, FAULT_TABLE_ADDR & 0xFFFF),
                                 EncodeI(ORI, zero, s2, FAULT_POINTERS),
                                 // loop:
                                 EncodeI(LW, s0, t0, 0),
                                 EncodeI(ADDIU, s0, s0, 4),
                                 EncodeI(ADDIU, s2, s2, 0xFFFF),
                                 EncodeI(LW, t0, t1, 0),
                                 0,
                                 EncodeR(t1, t2, t2, ADDU),
                                 EncodeI(SW, t0, t2, 0),
                                 EncodeI(BNE, s2, zero, 0xFFF8),
                                 0,
                                 EncodeI(LUI, 0, t0, FAULT_DONE_ADDR >> 16),
                                 EncodeI(SW, t0, s2, FAULT_DONE_ADDR & 0xFFFF),
                                 EncodeI(ORI, zero, t1, 1),
                                 EncodeI(SW, t0, t1, FAULT_DONE_ADDR & 0xFFFF),
                                 EncodeI(BEQ, zero, zero, 0xFFFF),
                                 0,
                             });
}

void StopWhenFaultLoopDone(void*, s32, s32)
{
  if (ReadRAM(FAULT_DONE_ADDR) != 0)
    CPU::ExitExecution();
}

void RunFaultLoop()
{
  // A done word left at 1 would stop the run at the first check. The PC is set again because the
  // last run ended in the idle loop, and the program reloads its own pointer and counter.
  std::memset(Bus::g_unprotected_ram + (FAULT_DONE_ADDR & Bus::g_ram_mask), 0, sizeof(u32));
  CPU::SetPC(FAULT_LOOP_ADDR);
  CPU::Execute();
}

void BM_NewRecFastmemFault(benchmark::State& state)
{
  const s64 row = state.range(0);
  if (!SetUpConsole(CPUExecutionMode::NewRec))
  {
    state.SkipWithError("no code storage");
    return;
  }
  g_settings.cpu_fastmem_mode = CPUFastmemMode::MMap;
  CPU::CodeCache::Shutdown();
  CPU::Initialize();
  CPU::CodeCache::Initialize();
  CPU::Reset();
  CPU::CodeCache::Reset();
  TimingEvent done_event("Bench Done", 64, 64, &StopWhenFaultLoopDone, nullptr);
  done_event.Activate();
  bool warmed = false;
  for (auto _ : state)
  {
    state.PauseTiming();
    // Rows 0 and 1 rebuild their starting state in every iteration, since the faults of row 1
    // happen only once per compiled site. Row 2 prepares once: its extra untimed run takes the
    // faults, and later iterations reuse the patched code.
    if (row != 2 || !warmed)
    {
      warmed = true;
      CPU::CodeCache::Reset();
      PokeFaultProgram(false);
      RunFaultLoop();
      // Only the table differs between the two programs, so the loop compiled for RAM pointers
      // stays valid and meets scratchpad addresses in its next run.
      if (row != 0)
        PokeFaultProgram(true);
      if (row == 2)
        RunFaultLoop();
    }
    state.ResumeTiming();
    RunFaultLoop();
  }
  done_event.Deactivate();
  ReleaseFastmem();
  // Counts one load and one store through each pointer, 1024 per iteration; the loads of the table
  // itself are left out.
  state.counters["accesses"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * FAULT_POINTERS * 2, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NewRecFastmemFault)->Arg(0)->Arg(1)->Arg(2)->ArgName("row")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

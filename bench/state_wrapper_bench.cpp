// Saving and loading a whole synthetic machine through StateWrapper, as rewind, runahead and netplay do every
// frame. The state is about 5 MiB: large memories as raw blocks, plus thousands of small device fields, FIFOs,
// vectors, strings and section markers. Steady-state iterations must not allocate.

#include "common/fifo_queue.h"

#include "util/state_wrapper.h"

#include "allocation_counter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace
{

constexpr u32 STATE_VERSION = 93;

enum class VoiceMode : u8
{
  Off,
  Attack,
  Decay,
  Sustain,
  Release,
};

// One DoState serves both directions: the wrapper's mode decides whether a field is written or
// read. The order of the calls is therefore the layout of the saved bytes, and moving or adding a
// field changes it for save and load alike.
struct Voice
{
  u16 regs[8];
  s32 counter;
  s16 last_samples[4];
  u32 adsr_target;
  VoiceMode mode;
  bool key_on;
  bool has_samples;
  std::array<s16, 28> decoded;

  void DoState(StateWrapper& sw)
  {
    sw.Do(&regs);
    sw.Do(&counter);
    sw.Do(&last_samples);
    sw.Do(&adsr_target);
    sw.Do(&mode);
    sw.Do(&key_on);
    sw.Do(&has_samples);
    sw.DoEx(&decoded, 50, std::array<s16, 28>{});
  }
};

struct Timer
{
  u32 mode;
  u32 counter;
  u32 target;
  bool gate;
  bool irq_done;

  void DoState(StateWrapper& sw)
  {
    sw.Do(&mode);
    sw.Do(&counter);
    sw.Do(&target);
    sw.Do(&gate);
    sw.Do(&irq_done);
  }
};

// The memories alone come to 5,196,160 bytes: 2 MiB of ram, 1 MiB of vram, 512 KiB of spu_ram,
// 1344 KiB of gpu_cache, 128 KiB of memory_card and 18,816 bytes of sector_buffer. The small
// fields add little to that, which keeps the total below the 6 MiB buffer that RunWholeState
// starts with.
struct Machine
{
  // Large memories, heap-allocated like the real ones.
  std::unique_ptr<u8[]> ram = std::make_unique<u8[]>(2 * 1024 * 1024);
  std::unique_ptr<u16[]> vram = std::make_unique<u16[]>(1024 * 512);
  std::unique_ptr<u8[]> spu_ram = std::make_unique<u8[]>(512 * 1024);
  std::unique_ptr<std::array<u32, 336 * 1024>> gpu_cache = std::make_unique<std::array<u32, 336 * 1024>>();
  std::vector<u8> memory_card = std::vector<u8>(128 * 1024);
  std::vector<u8> sector_buffer = std::vector<u8>(8 * 2352);

  // Small fields, transferred one by one.
  std::array<u32, 32> cpu_regs{};
  std::array<u32, 64> cop0_regs{};
  std::array<u32, 64> gte_regs{};
  std::array<std::array<u32, 4>, 256> icache_tags{};
  u32 pc = 0, npc = 0, hi = 0, lo = 0;
  bool in_branch_delay = false;
  std::array<Voice, 24> voices{};
  std::array<Timer, 3> timers{};
  std::array<u32, 7 * 4> dma_regs{};
  FIFOQueue<u16, 512> mdec_in;
  FIFOQueue<u32, 192> mdec_out;
  FIFOQueue<u8, 16> cdrom_params;
  FIFOQueue<u8, 16> cdrom_responses;
  std::string disc_path = "/games/some disc image with a long name.cue";
  std::string serial = "SCES-00001";
  std::array<s32, 4096> event_downcounts{};

  // The queues are filled below their capacity: 100 of 512, 50 of 192 and 6 of 16 entries.
  // cdrom_responses gets nothing, so the state also holds an empty queue.
  Machine()
  {
    for (u32 i = 0; i < 2 * 1024 * 1024; i++)
      ram[i] = static_cast<u8>(i * 7);
    for (u32 i = 0; i < 1024 * 512; i++)
      vram[i] = static_cast<u16>(i * 13);
    for (u32 i = 0; i < 100; i++)
      mdec_in.Push(static_cast<u16>(i));
    for (u32 i = 0; i < 50; i++)
      mdec_out.Push(i);
    for (u8 i = 0; i < 6; i++)
      cdrom_params.Push(i);
  }

  // Each section opens with a marker, and a marker that fails ends the transfer at once, before
  // later fields are touched. The single Do calls are not checked one by one; HasError at the end
  // covers them.
  bool DoState(StateWrapper& sw)
  {
    if (!sw.DoMarker("CPU"))
      return false;
    sw.Do(&cpu_regs);
    sw.Do(&cop0_regs);
    sw.Do(&gte_regs);
    sw.Do(&pc);
    sw.Do(&npc);
    sw.Do(&hi);
    sw.Do(&lo);
    sw.Do(&in_branch_delay);
    sw.Do(&icache_tags);

    if (!sw.DoMarker("Bus"))
      return false;
    sw.DoBytes(ram.get(), 2 * 1024 * 1024);

    if (!sw.DoMarker("DMA"))
      return false;
    sw.Do(&dma_regs);

    if (!sw.DoMarker("Timers"))
      return false;
    for (Timer& timer : timers)
      timer.DoState(sw);

    if (!sw.DoMarker("CDROM"))
      return false;
    sw.Do(&cdrom_params);
    sw.Do(&cdrom_responses);
    sw.Do(&sector_buffer);
    sw.Do(&disc_path);
    sw.Do(&serial);

    if (!sw.DoMarker("GPU"))
      return false;
    // gpu_cache points to a std::array, so the element count is part of the type; the raw pointers
    // of ram, vram and spu_ram carry none and need DoBytes with a size in bytes.
    sw.Do(gpu_cache.get());
    if (!sw.DoMarker("GPU-VRAM"))
      return false;
    sw.DoBytes(vram.get(), 1024 * 512 * sizeof(u16));

    if (!sw.DoMarker("MDEC"))
      return false;
    sw.Do(&mdec_in);
    sw.Do(&mdec_out);

    if (!sw.DoMarker("SPU"))
      return false;
    for (Voice& voice : voices)
      voice.DoState(sw);
    sw.DoBytes(spu_ram.get(), 512 * 1024);

    if (!sw.DoMarker("SIO"))
      return false;
    sw.Do(&memory_card);

    if (!sw.DoMarker("TimingEvents"))
      return false;
    for (s32& downcount : event_downcounts)
      sw.Do(&downcount);

    return !sw.HasError();
  }
};

// Saves (or loads) the whole machine once per iteration, into (or from) one buffer that holds the state exactly.
void RunWholeState(benchmark::State& state, StateWrapper::Mode mode)
{
  Machine machine;
  std::vector<u8> buffer(6 * 1024 * 1024);
  size_t size;
  {
    StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, STATE_VERSION);
    // Zero stands for a failed save. It is tested before the load below, whose wrapper would then
    // cover an empty span.
    size = machine.DoState(sw) ? sw.GetPosition() : 0;
  }

  // A first load sizes the vectors and strings; later loads reuse their storage.
  Machine target;
  StateWrapper first(std::span<u8>(buffer.data(), size), StateWrapper::Mode::Read, STATE_VERSION);
  if (size == 0 || !target.DoState(first))
  {
    state.SkipWithError("the state does not round-trip");
    return;
  }

  // target has been loaded once in either mode; a save works on machine, which no load ever
  // touches.
  Machine& subject = (mode == StateWrapper::Mode::Write) ? machine : target;
  const u64 allocations_before = BenchAllocations::Count();
  for (auto _ : state)
  {
    // A new wrapper per iteration starts again at the beginning of the buffer.
    StateWrapper sw(std::span<u8>(buffer.data(), size), mode, STATE_VERSION);
    const bool ok = subject.DoState(sw);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  // Taken before the counters are filled in, since adding entries to their map may allocate and
  // would be counted.
  const u64 allocations = BenchAllocations::Count() - allocations_before;

  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["state_bytes"] = static_cast<double>(size);
  state.counters["allocations"] = static_cast<double>(allocations);
  if (allocations != 0)
    state.SkipWithError("allocated in steady state");
}

void BM_SaveState(benchmark::State& state)
{
  RunWholeState(state, StateWrapper::Mode::Write);
}

void BM_LoadState(benchmark::State& state)
{
  RunWholeState(state, StateWrapper::Mode::Read);
}

// The per-call cost of small transfers: a device section made only of individual fields.
void BM_SmallFields(benchmark::State& state)
{
  const StateWrapper::Mode mode = state.range(0) ? StateWrapper::Mode::Write : StateWrapper::Mode::Read;
  constexpr u32 FIELDS = 16 * 1024;
  std::vector<u32> words(FIELDS, 0x12345678);
  std::vector<u16> halves(FIELDS, 0x1234);
  // std::vector<bool> packs its bits and has no bool to point at, hence the plain array.
  std::unique_ptr<bool[]> flags = std::make_unique<bool[]>(FIELDS);
  // Seven bytes per round: 4 for the word, 2 for the half and 1 for the flag, 114,688 in all. The
  // vector starts zeroed, so the read case loads zeros, and false is a valid value for each flag.
  std::vector<u8> buffer(FIELDS * 7);

  for (auto _ : state)
  {
    StateWrapper sw(std::span<u8>(buffer), mode, STATE_VERSION);
    for (u32 i = 0; i < FIELDS; i++)
    {
      sw.Do(&words[i]);
      sw.Do(&halves[i]);
      sw.Do(&flags[i]);
    }
    benchmark::DoNotOptimize(sw.HasError());
    benchmark::ClobberMemory();
  }

  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * FIELDS * 3));
}

BENCHMARK(BM_SaveState)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadState)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallFields)->Arg(1)->Arg(0)->ArgName("write")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

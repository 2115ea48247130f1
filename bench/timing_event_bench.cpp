// The scheduler under a console-like load: about 20 active events with the periods the devices use, the CPU running
// up to each downcount as its execution loop does. Reported as scheduled events run per second of host time.

#include "core/cpu/cpu_core.h"
#include "core/system/system.h"
#include "core/system/timing_event.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace
{

constexpr s32 TICKS_PER_FRAME = static_cast<s32>(System::MASTER_CLOCK / 60);

struct BenchEvent
{
  const char* name;
  s32 interval;
  // Callbacks that pick a new delay each time, as the CD-ROM and DMA do; 0 keeps the interval.
  s32 reschedule_spread;
};

// Intervals in ticks: scan lines, SPU samples and transfers, root counters, the CD-ROM drive and commands, DMA,
// pad and memory-card transfers, MDEC blocks.
constexpr std::array<BenchEvent, 20> s_events = {{
    {"GPU CRTC Tick", 2146, 0},
    {"GPU Command Tick", 300, 400},
    {"SPU Sample", 768, 0},
    {"SPU Transfer", 16 * 64, 0},
    {"Timer SysClk Interrupt", 4000, 0},
    {"CDROM Drive Event", 225792, 0},
    {"CDROM Command Event", 25000, 20000},
    {"CDROM Command Second Response Event", 90000, 60000},
    {"CDROM Async Interrupt Event", 5000, 2000},
    {"DMA Transfer Unhalt", 1500, 1000},
    {"Pad Serial Transfer", 1100, 200},
    {"MDEC Block Copy Out", 3000, 500},
    {"Memory Card Host Flush", static_cast<s32>(System::MASTER_CLOCK * 5), 0},
    {"Memory Card Host Flush", static_cast<s32>(System::MASTER_CLOCK * 5), 0},
    {"Justifier IRQ P0", 2146 * 20, 0},
    {"Justifier IRQ P1", 2146 * 30, 0},
    {"Justifier IRQ P2", 2146 * 40, 0},
    {"Justifier IRQ P3", 2146 * 50, 0},
    {"Justifier IRQ P4", 2146 * 60, 0},
    {"Justifier IRQ P5", 2146 * 70, 0},
}};

struct Harness
{
  Harness()
  {
    CPU::g_state = {};
    TimingEvents::Initialize();
    // Filled completely before any pointer to an entry is handed out.
    entries.reserve(s_events.size());
    for (const BenchEvent& def : s_events)
      entries.push_back(Entry{&def, this, nullptr, 0x12345u + static_cast<u32>(entries.size())});
    for (Entry& entry : entries)
    {
      events.push_back(std::make_unique<TimingEvent>(entry.def->name, 1, entry.def->interval, &Callback, &entry));
      entry.event = events.back().get();
      entry.event->Schedule(entry.def->interval);
    }
  }

  ~Harness()
  {
    for (auto& event : events)
      event->Deactivate();
    TimingEvents::Shutdown();
  }

  struct Entry
  {
    const BenchEvent* def;
    Harness* harness;
    TimingEvent* event;
    u32 rng;
  };

  static void Callback(void* param, s32 ticks, s32 ticks_late)
  {
    Entry* entry = static_cast<Entry*>(param);
    entry->harness->runs++;
    if (entry->def->reschedule_spread > 0)
    {
      entry->rng = entry->rng * 1664525u + 1013904223u;
      entry->event->Schedule(entry->def->interval +
                             static_cast<s32>((entry->rng >> 8) % entry->def->reschedule_spread));
    }
  }

  // The CPU's side of the contract: run up to the downcount, then let the scheduler charge the ticks.
  void RunTicks(s32 ticks)
  {
    while (ticks > 0)
    {
      const s32 step = std::clamp(CPU::g_state.downcount - CPU::g_state.pending_ticks, 0, ticks);
      CPU::g_state.pending_ticks += step;
      ticks -= step;
      if (CPU::g_state.pending_ticks >= CPU::g_state.downcount)
        TimingEvents::RunEvents();
    }
  }

  std::vector<Entry> entries;
  std::vector<std::unique_ptr<TimingEvent>> events;
  u64 runs = 0;
};

void BM_RunEvents(benchmark::State& state)
{
  Harness harness;
  for (auto _ : state)
    harness.RunTicks(TICKS_PER_FRAME);

  state.counters["events"] = benchmark::Counter(static_cast<double>(harness.runs), benchmark::Counter::kIsRate);
  state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RunEvents)->Unit(benchmark::kMicrosecond);

// Devices bring an event up to date before touching its state (the SPU before a register access, say).
void BM_InvokeEarly(benchmark::State& state)
{
  Harness harness;
  TimingEvent& sample = *harness.events[2];
  for (auto _ : state)
  {
    CPU::g_state.pending_ticks += 1;
    sample.InvokeEarly(true);
    benchmark::DoNotOptimize(System::GetGlobalTickCounter());
    if (CPU::g_state.pending_ticks >= CPU::g_state.downcount)
      TimingEvents::RunEvents();
  }
}
BENCHMARK(BM_InvokeEarly);

} // namespace

BENCHMARK_MAIN();

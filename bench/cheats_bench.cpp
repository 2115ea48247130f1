// Cheat codes run once per frame: a realistic set of 50 codes, and the slowest single instruction, a find/replace
// over its widest range. Figure: microseconds per frame (one Apply of every code).
#include "common/error.h"
#include "common/file_system.h"

#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"
#include "core/services/cheats.h"
#include "core/system/emu_folders.h"
#include "core/system/settings.h"
#include "core/system/timing_event.h"

#include "bench_console.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

bool SetUpConsole()
{
  return BenchConsole::SetUp();
}

CheatCode MakeCode(const std::string& text)
{
  CheatCode code;
  code.SetInstructionsFromString(text);
  code.enabled = true;
  return code;
}

// Shaped like a game's cheat list: mostly plain writes, some behind a condition, a few blocks, jokers (no pad is
// connected, so they fail), slides and register work.
CheatList MakeRealisticList()
{
  CheatList list;
  u32 address = 0x0A0000;
  const auto next = [&address](u32 step = 4) { return (address += step); };
  for (u32 i = 0; i < 20; i++)
    list.AddCode(MakeCode(fmt::format("80{:06X} {:04X}", next(), i * 7)));
  for (u32 i = 0; i < 10; i++)
    list.AddCode(MakeCode(fmt::format("D0{:06X} 0000\n80{:06X} 03E7", next(), next())));
  for (u32 i = 0; i < 5; i++)
    list.AddCode(MakeCode(fmt::format("30{:06X} 0063\n30{:06X} 0063", next(), next())));
  for (u32 i = 0; i < 5; i++)
    list.AddCode(MakeCode(fmt::format("90{:06X} 0098967F", next())));
  for (u32 i = 0; i < 4; i++)
  {
    list.AddCode(MakeCode(fmt::format("C0{:06X} 0000\n80{:06X} 0001\n80{:06X} 0002\n30{:06X} 0003\n00000000 FFFF",
                                      next(), next(), next(), next())));
  }
  for (u32 i = 0; i < 3; i++)
    list.AddCode(MakeCode(fmt::format("D701{:04X} {:02X}000400\n80{:06X} 0001\n00000000 FFFF", 1, i, next())));
  for (u32 i = 0; i < 2; i++)
    list.AddCode(MakeCode(fmt::format("50001002 0000\n80{:06X} 0063", next(0x40))));
  list.AddCode(MakeCode(fmt::format("51810010 8{:07X}\n51830011 00000001\n52900010 00000000\n51800011 8{:07X}\n"
                                    "00000000 FFFF",
                                    next(), next())));
  return list;
}

void BM_ApplyRealisticCheatList(benchmark::State& state)
{
  if (!SetUpConsole())
  {
    state.SkipWithError("no console memory");
    return;
  }
  CheatList list = MakeRealisticList();
  if (list.GetEnabledCodeCount() != 50)
  {
    state.SkipWithError("the list does not hold 50 codes");
    return;
  }
  for (auto _ : state)
    list.Apply();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyRealisticCheatList)->Unit(benchmark::kMicrosecond);

// F4 over 4 x 0xFFFF bytes around its centre, with a pattern that fails only at its last byte in zeroed RAM.
void BM_ApplyWidestFindReplace(benchmark::State& state)
{
  if (!SetUpConsole())
  {
    state.SkipWithError("no console memory");
    return;
  }
  std::memset(Bus::g_unprotected_ram, 0, Bus::g_ram_size);
  const CheatCode code = MakeCode("F4100000 00AAFFFF\n00000000 00000000\n00000000 00000001\n"
                                  "11111111 11111111\n11111111 11111111");
  for (auto _ : state)
    code.Apply();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ApplyWidestFindReplace)->Unit(benchmark::kMicrosecond);

// LoadFromPackage of the last serial of a package shaped like the full cheat database: about 4,750 sections and
// 7.6 MB, written by the benchmark itself. It runs at game start, never per frame.
void BM_LoadFromPackageLastSerial(benchmark::State& state)
{
  const std::string dir = std::filesystem::temp_directory_path() / "qb_cheats_bench";
  std::filesystem::create_directories(dir);
  std::string package = "; A synthetic package.\n";
  constexpr u32 SECTIONS = 4750;
  for (u32 section = 0; section < SECTIONS; section++)
  {
    package += fmt::format(":SLUS-{:05}\n", section);
    for (u32 code = 0; code < 25; code++)
    {
      package += fmt::format("#Group {}\\Code {}\n", code % 4, code);
      for (u32 line = 0; line < 3; line++)
        package += fmt::format("80{:06X} {:04X}\n", (section * 64 + code * 4 + line) & 0x1FFFFF, line);
    }
  }
  if (!FileSystem::WriteStringToFile((dir + "/synthetic.txt").c_str(), package))
  {
    state.SkipWithError("cannot write the package");
    return;
  }
  const std::string old_resources = EmuFolders::Resources;
  EmuFolders::Resources = dir;
  const std::string serial = fmt::format("SLUS-{:05}", SECTIONS - 1);
  for (auto _ : state)
  {
    CheatList list;
    benchmark::DoNotOptimize(list.LoadFromPackage(serial, "synthetic.txt"));
  }
  EmuFolders::Resources = old_resources;
  state.counters["package_bytes"] = static_cast<double>(package.size());
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_LoadFromPackageLastSerial)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

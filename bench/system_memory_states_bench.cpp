// Saving and loading the whole machine to a memory state, as rewind and runahead do every frame: the system's real
// devices with 2 MiB of RAM, booted from an empty boot ROM. Reports the time per save + load pair and the
// allocations per pair, which must be 0 once the state's block exists.

#include "common/error.h"
#include "common/file_system.h"
#include "common/memory_settings_interface.h"
#include "common/path.h"

#include "core/hw/bus.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include "allocation_counter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace
{

// A booted machine for the whole run, in a folder of its own.
class Machine
{
public:
  Machine()
  {
    char folder_template[] = "/tmp/qb_state_bench_XXXXXX";
    if (const char* folder = mkdtemp(folder_template))
      m_folder = folder;

    Error error;
    if (!System::Internal::ProcessStartup(&error))
    {
      m_error = error.GetDescription();
      return;
    }

    Host::Internal::SetBaseSettingsLayer(&m_settings);
    m_settings.SetStringValue("CPU", "ExecutionMode", "Interpreter");
    g_settings = Settings();
    g_settings.cpu_execution_mode = CPUExecutionMode::Interpreter;
    EmuFolders::Bios = Path::Combine(m_folder, "bios");
    FileSystem::EnsureDirectoryExists(EmuFolders::Bios.c_str(), false);
    const std::vector<u8> bios(Bus::BIOS_SIZE, 0);
    const std::string bios_path = Path::Combine(EmuFolders::Bios, "bios.bin");
    FileSystem::WriteBinaryFile(bios_path.c_str(), bios.data(), bios.size());
    if (!System::BootSystem(SystemBootParameters(), &error))
      m_error = error.GetDescription();
  }

  ~Machine()
  {
    System::ShutdownSystem(false);
    Host::Internal::ClearBaseSettingsLayer();
    if (!m_folder.empty())
      FileSystem::RecursiveDeleteDirectory(m_folder.c_str());
  }

  const std::string& GetError() const { return m_error; }

private:
  std::string m_folder;
  std::string m_error;
  MemorySettingsInterface m_settings;
};

void BM_SaveAndLoadMemoryState(benchmark::State& state)
{
  static Machine machine;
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

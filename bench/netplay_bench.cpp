// The rollback work of a netplay frame on the real machine running the demo: saving a memory state into a pooled
// record with the XXH32 of one 16 KiB block, loading it, and replaying frames. Reports the time of one rollback frame
// (save + load + one replayed frame), of a worst-case rollback (a load and 7 re-simulated frames, each saved, inside
// one 16.7 ms frame) and the allocations per frame after warm-up.

#include "common/error.h"
#include "common/file_system.h"
#include "common/memory_settings_interface.h"
#include "common/path.h"

#include "core/services/netplay.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"

#include "allocation_counter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

Common::Timer::Value s_now = 0;
const System::Internal::PacingClock s_clock = {[] { return s_now; }, [](Common::Timer::Value value, bool)
                                               { s_now = std::max(s_now, value); }};

// The demo booted with our boot ROM, paced on a clock that never sleeps.
class Machine
{
public:
  Machine()
  {
    char folder_template[] = "/tmp/qb_netplay_bench_XXXXXX";
    if (const char* folder = mkdtemp(folder_template))
      m_folder = folder;

    Error error;
    if (!System::Internal::ProcessStartup(&error))
    {
      m_error = error.GetDescription();
      return;
    }

    Host::Internal::SetBaseSettingsLayer(&m_settings);
    m_settings.SetStringValue("CPU", "ExecutionMode", "CachedInterpreter");
    m_settings.SetStringValue("GPU", "Renderer", "Software");
    g_settings = Settings();
    System::LoadSettings(false);
    System::Internal::SetPacingClock(&s_clock);
    EmuFolders::Bios = Path::Combine(m_folder, "bios");
    EmuFolders::Cache = Path::Combine(m_folder, "cache");
    FileSystem::EnsureDirectoryExists(EmuFolders::Bios.c_str(), true);
    std::optional<std::vector<u8>> rom =
        FileSystem::ReadBinaryFile((std::string(QB_TEST_PROGRAMS_DIR) + "/bootrom/bootrom.rom").c_str());
    if (!rom.has_value())
    {
      m_error = "the boot ROM was not built";
      return;
    }
    const std::string bios_path = Path::Combine(EmuFolders::Bios, "bios.bin");
    FileSystem::WriteBinaryFile(bios_path.c_str(), rom->data(), rom->size());
    if (!System::BootSystem(SystemBootParameters(std::string(QB_TEST_PROGRAMS_DIR) + "/demo/demo.exe"), &error))
      m_error = error.GetDescription();
    for (int i = 0; i < 30 && System::IsValid(); i++)
      System::ExecuteFrame();
  }

  ~Machine()
  {
    System::ShutdownSystem(false);
    System::Internal::SetPacingClock(nullptr);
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

Machine& GetMachine()
{
  static Machine machine;
  return machine;
}

bool SaveFrame(int frame, u8** buffer)
{
  int len = 0;
  u32 checksum = 0;
  const bool ok = Netplay::Internal::SaveFrame(nullptr, buffer, &len, &checksum, frame);
  benchmark::DoNotOptimize(checksum);
  return ok;
}

// One rollback frame: a pooled save with its checksum, a load, and the frame replayed.
void BM_SaveLoadAndReplayOneFrame(benchmark::State& state)
{
  if (!GetMachine().GetError().empty() || !System::IsValid())
  {
    state.SkipWithError(("The machine did not boot: " + GetMachine().GetError()).c_str());
    return;
  }

  int frame = 0;
  u8* buffer = nullptr;
  // Warm-up: the pool's record, its state block and the loader's lists exist afterwards.
  for (int i = 0; i < 4; i++)
  {
    SaveFrame(frame++, &buffer);
    Netplay::Internal::LoadFrame(nullptr, buffer, 0, 1, frame);
    System::ExecuteFrame();
    Netplay::Internal::FreeBuffer(nullptr, buffer, 0);
  }

  const u64 allocations_before = BenchAllocations::Count();
  for (auto _ : state)
  {
    if (!SaveFrame(frame++, &buffer) || !Netplay::Internal::LoadFrame(nullptr, buffer, 0, 1, frame))
    {
      state.SkipWithError("A memory state failed");
      break;
    }
    System::ExecuteFrame();
    Netplay::Internal::FreeBuffer(nullptr, buffer, frame);
  }
  state.counters["allocations_per_frame"] = benchmark::Counter(
      static_cast<double>(BenchAllocations::Count() - allocations_before), benchmark::Counter::kAvgIterations);
  state.counters["pool"] = static_cast<double>(Netplay::Internal::GetSaveBufferPoolSize());
}

// The longest rollback the window allows inside one frame: a load, then 7 frames re-simulated and each saved again.
void BM_SevenResimulatedFrames(benchmark::State& state)
{
  if (!GetMachine().GetError().empty() || !System::IsValid())
  {
    state.SkipWithError(("The machine did not boot: " + GetMachine().GetError()).c_str());
    return;
  }

  int frame = 0;
  std::vector<u8*> saved(8, nullptr);
  for (u8*& b : saved)
    SaveFrame(frame++, &b);
  // Warm-up: one load, so that the loader's lists exist.
  Netplay::Internal::LoadFrame(nullptr, saved[0], 0, 7, frame);

  const u64 allocations_before = BenchAllocations::Count();
  for (auto _ : state)
  {
    if (!Netplay::Internal::LoadFrame(nullptr, saved[0], 0, 7, frame))
    {
      state.SkipWithError("A load failed");
      break;
    }
    for (int i = 1; i < 8; i++)
    {
      System::ExecuteFrame();
      Netplay::Internal::FreeBuffer(nullptr, saved[i], frame);
      SaveFrame(frame++, &saved[i]);
    }
  }
  state.counters["allocations_per_rollback"] = benchmark::Counter(
      static_cast<double>(BenchAllocations::Count() - allocations_before), benchmark::Counter::kAvgIterations);
  state.counters["budget_ms"] = 1000.0 / 60.0;
  for (u8* b : saved)
    Netplay::Internal::FreeBuffer(nullptr, b, 0);
}

BENCHMARK(BM_SaveLoadAndReplayOneFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SevenResimulatedFrames)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

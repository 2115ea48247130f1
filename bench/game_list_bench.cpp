// The game list: the serial lookup the system core makes every frame, over 10,000 entries; one played-time
// update against a playtime.dat of 10,000 lines; and refreshes over 1,000 generated PS-EXE files, without the
// cache and with it, cold and warm, with the number of files each opens.

#include "common/file_system.h"
#include "common/log.h"
#include "common/memory_settings_interface.h"
#include "common/path.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/ui/game_list.h"

#include "support/psf_file.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

struct Environment
{
  std::string root;
  MemorySettingsInterface settings;

  Environment()
  {
    std::string templ = (std::filesystem::temp_directory_path() / "qb_game_list_bench_XXXXXX").string();
    if (!mkdtemp(templ.data()))
      std::abort();
    root = templ;
    EmuFolders::DataRoot = root + "/data";
    EmuFolders::Cache = root + "/cache";
    EmuFolders::Resources = root + "/resources";
    std::filesystem::create_directories(EmuFolders::DataRoot);
    std::filesystem::create_directories(EmuFolders::Cache);
    std::filesystem::create_directories(EmuFolders::Resources);
    Host::Internal::SetBaseSettingsLayer(&settings);
  }
  ~Environment()
  {
    Host::Internal::ClearBaseSettingsLayer();
    std::filesystem::remove_all(root);
  }

  // A folder of count small executables, each different.
  std::string MakeGames(const char* name, u32 count)
  {
    const std::string dir = root + "/" + name;
    std::filesystem::create_directories(dir);
    for (u32 i = 0; i < count; i++)
    {
      std::vector<uint8_t> text(2048, 0);
      for (u32 b = 0; b < 4; b++)
        text[b] = static_cast<uint8_t>(i >> (8 * b));
      const std::vector<uint8_t> exe = PSFFile::MakeExe({}, text);
      FileSystem::WriteBinaryFile(fmt::format("{}/game{:05}.exe", dir, i).c_str(), exe.data(), exe.size());
    }
    return dir;
  }
};

Environment& Env()
{
  static Environment env;
  return env;
}

void BM_GetEntryBySerial(benchmark::State& state)
{
  Log::SetLogLevel(LOGLEVEL_NONE);
  static const std::string dir = Env().MakeGames("many", 10000);
  Host::SetBaseStringListSettingValue("GameList", "Paths", {dir});
  GameList::Refresh(false);

  std::string last_serial;
  {
    const auto lock = GameList::GetLock();
    last_serial = GameList::GetEntryByIndex(GameList::GetEntryCount() - 1)->serial;
  }

  // The last entry, and a serial that is not there: both walk the whole list.
  const std::string serials[] = {last_serial, "SLUS-99999"};
  for (auto _ : state)
  {
    for (const std::string& serial : serials)
    {
      const auto lock = GameList::GetLock();
      benchmark::DoNotOptimize(GameList::GetEntryBySerial(serial));
    }
  }
  state.counters["entries"] = GameList::GetEntryCount();
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_GetEntryBySerial);

void BM_AddPlayedTimeForSerial(benchmark::State& state)
{
  Log::SetLogLevel(LOGLEVEL_NONE);
  std::string text;
  for (u32 i = 0; i < 10000; i++)
    text += fmt::format("{:<32} {:<20} {:<20}\n", fmt::format("BNCH-{:05}", i), i * 60, 1700000000 + i);
  FileSystem::WriteStringToFile(Path::Combine(EmuFolders::DataRoot, "playtime.dat").c_str(), text);

  // The last line: the whole file is read before it is rewritten.
  for (auto _ : state)
    GameList::AddPlayedTimeForSerial("BNCH-09999", 1800000000, 1);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddPlayedTimeForSerial);

// Files the refresh opens, counted at the C library (the bench is linked with --wrap for these).
static std::atomic<u32> s_files_opened{0};
extern "C"
{
  std::FILE* __real_fopen(const char* path, const char* mode);
  std::FILE* __real_fopen64(const char* path, const char* mode);
  std::FILE* __wrap_fopen(const char* path, const char* mode)
  {
    s_files_opened++;
    return __real_fopen(path, mode);
  }
  std::FILE* __wrap_fopen64(const char* path, const char* mode)
  {
    s_files_opened++;
    return __real_fopen64(path, mode);
  }
}

// Cold: the cache is started again and every file is read. Warm: every file is listed from the cache.
void BM_RefreshWithCache(benchmark::State& state)
{
  Log::SetLogLevel(LOGLEVEL_NONE);
  static const std::string dir = Env().MakeGames("thousand", 1000);
  Host::SetBaseStringListSettingValue("GameList", "Paths", {dir});
  const bool warm = (state.range(0) != 0);
  GameList::Refresh(!warm);

  u32 opened = 0;
  for (auto _ : state)
  {
    s_files_opened = 0;
    GameList::Refresh(!warm);
    opened = s_files_opened;
  }
  const auto lock = GameList::GetLock();
  state.counters["entries"] = GameList::GetEntryCount();
  state.counters["files_opened"] = opened;
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_RefreshWithCache)->ArgName("warm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

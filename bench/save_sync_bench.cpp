// Save sync: an idle poll of the HTTP queue (one lock and an emptiness test), listing 1,000 files from the
// in-process WebDAV server through the test transport, and a run over 1,000 unchanged files per category against
// a sync folder. Figures: time per operation; for the run also the files opened for reading per run ("reads", the
// manifest is one of them).
#include "common/file_system.h"
#include "common/memory_settings_interface.h"

#include "util/http_downloader.h"

#include "core/services/save_sync.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"

#include "support/temp_dir.h"
#include "support/webdav_test_server.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <filesystem>

extern std::atomic<unsigned> g_save_sync_bench_reads;

namespace
{
// A queue without a transport: polls of an empty list never reach it.
class IdleDownloader final : public HTTPDownloader
{
protected:
  Request* NewRequest() override { return new Request(); }
  void PollBackend() override {}
  bool BeginTransfer(Request*) override { return false; }
  void ReleaseRequest(Request* request) override { delete request; }
};

void BM_IdlePollRequests(benchmark::State& state)
{
  IdleDownloader dl;
  for (auto _ : state)
    dl.PollRequests();
}
BENCHMARK(BM_IdlePollRequests);

void BM_WebDAVListThousandFiles(benchmark::State& state)
{
  WebDAVTestServer server;
  const s64 old = static_cast<s64>(std::time(nullptr)) - 1000;
  for (int i = 0; i < 1000; i++)
    server.PutFile(fmt::format("memcards/card {:04}.mcd", i), std::string(128, 'x'), old);
  SaveSync::WebDAVBackend dav(server.URL(), "user", "pass");
  SaveSync::RemoteFileList list;
  for (auto _ : state)
  {
    if (!dav.ListFiles("memcards", &list, nullptr) || list.size() != 1000)
    {
      state.SkipWithError("listing failed");
      break;
    }
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_WebDAVListThousandFiles)->Unit(benchmark::kMillisecond);

void BM_SyncRunThousandUnchangedFilesPerCategory(benchmark::State& state)
{
  TempDir dir;
  MemorySettingsInterface settings;
  Host::Internal::SetBaseSettingsLayer(&settings);
  EmuFolders::DataRoot = dir.Join("data");
  EmuFolders::MemoryCards = dir.Join("data/memcards");
  EmuFolders::SaveStates = dir.Join("data/savestates");
  EmuFolders::GameSettings = dir.Join("data/gamesettings");
  FileSystem::EnsureDirectoryExists(dir.Join("store").c_str(), true);
  settings.SetStringValue("SaveSync", "Mode", "Folder");
  settings.SetStringValue("SaveSync", "Folder", dir.Join("store").c_str());

  const std::string contents(1024, 's');
  for (const std::string* folder : {&EmuFolders::MemoryCards, &EmuFolders::SaveStates, &EmuFolders::GameSettings})
  {
    FileSystem::EnsureDirectoryExists(folder->c_str(), true);
    for (int i = 0; i < 1000; i++)
      FileSystem::WriteStringToFile(fmt::format("{}/file{:04}.bin", *folder, i).c_str(), contents);
  }
  // Two runs settle it: the first sends everything, the second takes in the etags of files that are old enough.
  SaveSync::Result result;
  SaveSync::SyncNow(&result, nullptr);
  timespec times[2] = {{std::time(nullptr) - 100, 0}, {std::time(nullptr) - 100, 0}};
  for (const char* category : {"memcards", "savestates", "gamesettings"})
  {
    for (int i = 0; i < 1000; i++)
    {
      for (const std::string& root : {dir.Join("data"), dir.Join("store")})
        utimensat(AT_FDCWD, fmt::format("{}/{}/file{:04}.bin", root, category, i).c_str(), times, 0);
    }
  }
  result = {};
  SaveSync::SyncNow(&result, nullptr);
  SaveSync::SyncNow(&result, nullptr);

  unsigned reads = 0;
  u64 runs = 0;
  for (auto _ : state)
  {
    const unsigned before = g_save_sync_bench_reads.load();
    result = {};
    if (!SaveSync::SyncNow(&result, nullptr) || result.sent + result.received + result.removed != 0)
    {
      state.SkipWithError("the run changed something");
      break;
    }
    reads += g_save_sync_bench_reads.load() - before;
    runs++;
  }
  state.counters["reads"] = runs ? static_cast<double>(reads) / static_cast<double>(runs) : 0.0;
  Host::Internal::ClearBaseSettingsLayer();
}
BENCHMARK(BM_SyncRunThousandUnchangedFilesPerCategory)->Unit(benchmark::kMillisecond);

// What "Sync Now" blocks the frontend's frame for: a folder sync of 15 cards of 128 KiB, every card sent (0) or none
// changed (1).
void BM_SyncNowFifteenCards(benchmark::State& state)
{
  const bool unchanged = (state.range(0) != 0);
  TempDir dir;
  MemorySettingsInterface settings;
  Host::Internal::SetBaseSettingsLayer(&settings);
  EmuFolders::DataRoot = dir.Join("data");
  EmuFolders::MemoryCards = dir.Join("data/memcards");
  EmuFolders::SaveStates = dir.Join("data/savestates");
  EmuFolders::GameSettings = dir.Join("data/gamesettings");
  const std::string store = dir.Join("store");
  FileSystem::EnsureDirectoryExists(store.c_str(), true);
  FileSystem::EnsureDirectoryExists(EmuFolders::MemoryCards.c_str(), true);
  settings.SetStringValue("SaveSync", "Mode", "Folder");
  settings.SetStringValue("SaveSync", "Folder", store.c_str());

  const std::string contents(128 * 1024, 'c');
  const timespec times[2] = {{std::time(nullptr) - 100, 0}, {std::time(nullptr) - 100, 0}};
  for (int i = 0; i < 15; i++)
  {
    const std::string path = fmt::format("{}/card{:02}.mcd", EmuFolders::MemoryCards, i);
    FileSystem::WriteStringToFile(path.c_str(), contents);
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }

  SaveSync::Result result;
  if (unchanged)
  {
    SaveSync::SyncNow(&result, nullptr);
    for (int i = 0; i < 15; i++)
      utimensat(AT_FDCWD, fmt::format("{}/memcards/card{:02}.mcd", store, i).c_str(), times, 0);
    SaveSync::SyncNow(&result, nullptr);
  }

  for (auto _ : state)
  {
    if (!unchanged)
    {
      state.PauseTiming();
      std::filesystem::remove_all(store + "/memcards");
      std::filesystem::remove_all(EmuFolders::DataRoot + "/savesync");
      state.ResumeTiming();
    }
    result = {};
    if (!SaveSync::SyncNow(&result, nullptr) || result.sent != (unchanged ? 0u : 15u))
    {
      state.SkipWithError("the run did not do what it should");
      break;
    }
  }
  Host::Internal::ClearBaseSettingsLayer();
}
BENCHMARK(BM_SyncNowFifteenCards)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();

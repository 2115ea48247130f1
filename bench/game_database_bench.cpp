// Loading the game database from a generated catalogue of 10,000 entries shaped like real ones (metadata,
// controllers, compatibility, traits, some per-game settings, codes and disc sets), without a cache folder (the
// YAML every time) and from the cache file, and looking entries up.

#include "common/file_system.h"
#include "common/log.h"

#include "core/system/emu_folders.h"
#include "core/system/game_database.h"
#include "core/system/yaml_reader.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

// Generator, reported item count and lookup stride all use this count. It is even, so the last
// disc set (9998 and 9999) is complete, and it fits the five digits of the serials.
constexpr u32 NUM_ENTRIES = 10000;

std::string GenerateDatabase()
{
  static constexpr const char* controllers[] = {"DigitalController", "AnalogController", "GunCon", "NeGcon"};
  static constexpr const char* ratings[] = {"NoIssues", "GraphicalAudioIssues", "CrashesInGame", "Unknown"};

  std::string yaml;
  // About 400 bytes an entry, 4,000,000 in all, so that the string seldom has to grow while it is
  // filled.
  yaml.reserve(NUM_ENTRIES * 400);
  for (u32 i = 0; i < NUM_ENTRIES; i++)
  {
    // Every field derives from i, so each run produces the same text. For i = 5: BNCH-00005, Disc
    // 2, HASH-10009AAB (0x10000000 + 39595), released 2000-06-06, 2 players, 6 blocks,
    // AnalogController and GunCon, GraphicalAudioIssues. The ull factor makes the hash 64-bit
    // arithmetic, and the step of 7919 keeps hashes distinct.
    fmt::format_to(std::back_inserter(yaml),
                   "BNCH-{0:05}:\n"
                   "  name: \"Benchmark Game {0} (Disc {1})\"\n"
                   "  codes:\n"
                   "    - BNCH-{0:05}\n"
                   "    - HASH-{2:X}\n"
                   "  metadata:\n"
                   "    genre: Action\n"
                   "    developer: Bench Developer {3}\n"
                   "    publisher: Bench Publisher {4}\n"
                   "    releaseDate: {5}-{6:02}-{7:02}\n"
                   "    minPlayers: 1\n"
                   "    maxPlayers: {8}\n"
                   "    minBlocks: 1\n"
                   "    maxBlocks: {9}\n"
                   "  controllers:\n"
                   "    - {10}\n"
                   "    - {11}\n"
                   "  compatibility:\n"
                   "    rating: {12}\n"
                   "    versionTested: \"0.1-{0}\"\n",
                   i, (i % 2) + 1, 0x10000000ull + i * 7919ull, i % 97, i % 31, 1995 + (i % 6), (i % 12) + 1,
                   (i % 28) + 1, (i % 4) + 1, (i % 15) + 1, controllers[i % 4], controllers[(i + 1) % 4],
                   ratings[i % 4]);
    // The optional sections are indented as children of the entry just written, so they must be
    // appended before the next entry's header. Entry 35 gets traits and settings, entry 70 also a
    // disc set, and entry 1 none.
    if (i % 5 == 0)
      yaml += "  traits:\n    - ForceInterpreter\n    - DisableUpscaling\n";
    if (i % 7 == 0)
      yaml +=
          "  settings:\n    displayActiveStartOffset: -12\n    gpuPGXPTolerance: 0.5\n    displayCropMode: Borders\n";
    // Even entries are first discs and name the following entry as the second: 4 lists BNCH-00004
    // and BNCH-00005. Entry 5 carries no set of its own.
    if (i % 2 == 0)
    {
      fmt::format_to(
          std::back_inserter(yaml),
          "  discSet:\n    name: Benchmark Game {0}\n    serials:\n      - BNCH-{0:05}\n      - BNCH-{1:05}\n", i,
          i + 1);
    }
  }
  return yaml;
}

// Writes the catalogue into a temporary resources folder for the process's lifetime.
class GeneratedDatabase
{
public:
  GeneratedDatabase()
  {
    std::string templ = (std::filesystem::temp_directory_path() / "qb_bench_XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and templ names the real
    // folder only after the call.
    if (!mkdtemp(templ.data()))
      std::abort();
    m_dir = templ;
    m_text = GenerateDatabase();
    if (!FileSystem::WriteStringToFile((m_dir + "/gamedb.yaml").c_str(), m_text))
      std::abort();
    EmuFolders::Resources = m_dir;
    Log::SetLogLevel(LOGLEVEL_WARNING);
  }

  ~GeneratedDatabase()
  {
    // The error_code overload reports failure without throwing, since an exception leaving a
    // destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }

  const std::string& text() const { return m_text; }

private:
  std::string m_dir;
  std::string m_text;
};

const GeneratedDatabase& GetDatabase()
{
  // Built on the first call, which every benchmark makes before its timed loop, so generation is
  // not measured even when a filter selects just one of them.
  static const GeneratedDatabase db;
  return db;
}

} // namespace

static void GameDatabase_Load(benchmark::State& state)
{
  const GeneratedDatabase& db = GetDatabase();
  EmuFolders::Cache.clear();
  for (auto _ : state)
  {
    // Unloading happens inside the timed loop, so the cost of freeing the entries is part of the
    // result.
    GameDatabase::Unload();
    GameDatabase::EnsureLoaded();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * db.text().size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * NUM_ENTRIES));
  GameDatabase::Unload();
}
BENCHMARK(GameDatabase_Load)->Unit(benchmark::kMillisecond);

// The same catalogue read back from "gamedb.cache" (written by a first load from the YAML).
static void GameDatabase_LoadFromCache(benchmark::State& state)
{
  const GeneratedDatabase& db = GetDatabase();
  // The cache shares the temporary folder, so its file is deleted along with the YAML at exit.
  EmuFolders::Cache = EmuFolders::Resources;
  GameDatabase::Unload();
  GameDatabase::EnsureLoaded();
  for (auto _ : state)
  {
    GameDatabase::Unload();
    GameDatabase::EnsureLoaded();
  }
  // Counts the YAML's size, not the cache file's, so that bytes per second compare directly with
  // GameDatabase_Load.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * db.text().size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * NUM_ENTRIES));
  GameDatabase::Unload();
  // Puts back the empty path, so that benchmarks run afterwards do not use this cache folder.
  EmuFolders::Cache.clear();
}
BENCHMARK(GameDatabase_LoadFromCache)->Unit(benchmark::kMillisecond);

// The YAML parse alone, without turning the tree into entries.
static void GameDatabase_ParseYAML(benchmark::State& state)
{
  const GeneratedDatabase& db = GetDatabase();
  for (auto _ : state)
  {
    // The tree is destroyed at the end of each pass, so its teardown is timed with the parse.
    YAMLReader::Node root = YAMLReader::Parse(db.text(), {});
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * db.text().size()));
}
BENCHMARK(GameDatabase_ParseYAML)->Unit(benchmark::kMillisecond);

static void GameDatabase_LookupByCode(benchmark::State& state)
{
  // Called for its side effect: it writes the catalogue and points Resources at it, which the load
  // below depends on.
  GetDatabase();
  GameDatabase::Unload();
  GameDatabase::EnsureLoaded();

  std::vector<std::string> serials;
  // Takes 271 serials spread over the catalogue (0, 37, ... 9990), formatted ahead of the loop so
  // that only the lookup and the index step are timed.
  for (u32 i = 0; i < NUM_ENTRIES; i += 37)
    serials.push_back(fmt::format("BNCH-{:05}", i));

  size_t next = 0;
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(GameDatabase::GetEntryForGameDetails(serials[next], 0));
    next = (next + 1) % serials.size();
  }
  GameDatabase::Unload();
}
BENCHMARK(GameDatabase_LookupByCode);

BENCHMARK_MAIN();

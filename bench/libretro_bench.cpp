// Frames through the core as a frontend drives it: software output, no throttle. The full-frame figure is the
// showcase disc (title picture, then the lit and textured scene with its XA and CD-DA sound) booted through the boot
// ROM and run for 600 frames in each CPU mode, as frames per host second; each mode's frames are checked against the
// interpreter's (the "frames_differing" counter must be 0). The demo program's frame is the small figure.
#include "libretro/test_frontend.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace
{

std::string ProgramFile(const char* name, const char* extension)
{
  return std::string(QB_TEST_PROGRAMS_DIR) + "/" + name + "/" + name + extension;
}

// A system folder with the boot ROM as the BIOS, removed at the end.
struct SystemDir
{
  SystemDir()
  {
    path = std::filesystem::temp_directory_path() / "qb_libretro_bench";
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    std::filesystem::copy_file(ProgramFile("bootrom", ".rom"), path / "bios.bin",
                               std::filesystem::copy_options::overwrite_existing);
  }
  ~SystemDir() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

void BM_DemoFrame(benchmark::State& state)
{
  TestFrontend fe;
  std::string error;
  if (!fe.Open(QB_CORE_PATH, &error))
  {
    state.SkipWithError(error.c_str());
    return;
  }

  const SystemDir dir;
  fe.answers.system_directory = dir.path.string();
  fe.Connect();
  const TestFrontend::Core& core = fe.core();
  core.retro_init();
  const std::string path = ProgramFile("demo", ".exe");
  retro_game_info info = {};
  info.path = path.c_str();
  if (!core.retro_load_game(&info))
  {
    state.SkipWithError("the demo did not load");
    core.retro_deinit();
    return;
  }

  for (auto _ : state)
  {
    core.retro_run();
    fe.frames.clear();
    fe.audio.clear();
  }
  state.SetItemsProcessed(state.iterations());

  core.retro_unload_game();
  core.retro_deinit();
}
BENCHMARK(BM_DemoFrame)->Unit(benchmark::kMillisecond);

constexpr unsigned SHOWCASE_FRAMES = 600;
const char* const MODES[] = {"Interpreter", "CachedInterpreter", "Recompiler", "NewRec"};

// The interpreter's frame hashes and the game settings file its run looked for (NewRec is chosen through one; the
// core option does not offer it). The interpreter's case runs first.
std::vector<uint64_t> s_interpreter_hashes;
std::string s_settings_file;

void BM_ShowcaseDisc(benchmark::State& state)
{
  const std::string mode = MODES[state.range(0)];
  state.SetLabel(mode);
  const std::string disc = std::string(QB_TEST_PROGRAMS_DIR) + "/showcase/disc/showcase.cue";
  if (!std::filesystem::exists(disc))
  {
    state.SkipWithError("the showcase disc was not made");
    return;
  }
  TestFrontend fe;
  std::string error;
  if (!fe.Open(QB_CORE_PATH, &error))
  {
    state.SkipWithError(error.c_str());
    return;
  }

  const SystemDir dir;
  fe.answers.system_directory = dir.path.string();
  if (mode == "NewRec")
  {
    if (s_settings_file.empty())
    {
      state.SkipWithError("the interpreter's case did not run first");
      return;
    }
    std::filesystem::create_directories(dir.path / "quellbrook/gamesettings");
    std::ofstream(dir.path / "quellbrook/gamesettings" / s_settings_file)
        << "[CPU]\nExecutionMode = NewRec\nFastmemMode = MMap\n";
  }
  else
  {
    fe.answers.variables["quellbrook_cpu_mode"] = mode;
  }
  fe.Connect();
  const TestFrontend::Core& core = fe.core();
  core.retro_init();

  std::vector<uint64_t> hashes;
  double seconds = 0;
  for (auto _ : state)
  {
    fe.ClearRecords();
    fe.log.clear();
    retro_game_info info = {};
    info.path = disc.c_str();
    if (!core.retro_load_game(&info))
    {
      state.SkipWithError("the showcase disc did not load");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < SHOWCASE_FRAMES; i++)
    {
      core.retro_run();
      fe.audio.clear();
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    hashes.clear();
    for (const TestFrontend::Frame& frame : fe.frames)
      hashes.push_back(frame.hash);
    core.retro_unload_game();
  }
  core.retro_deinit();

  state.counters["frames_per_second"] = (seconds > 0) ? state.iterations() * SHOWCASE_FRAMES / seconds : 0.0;
  if (mode == "Interpreter")
  {
    s_interpreter_hashes = hashes;
    static constexpr std::string_view tried = "No game settings found (tried '";
    for (const TestFrontend::LogLine& line : fe.log)
    {
      const std::string::size_type at = line.text.find(tried);
      if (at != std::string::npos)
        s_settings_file =
            std::filesystem::path(
                line.text.substr(at + tried.size(), line.text.find("'", at + tried.size()) - at - tried.size()))
                .filename()
                .string();
    }
  }
  else
  {
    double differing = 0;
    for (size_t i = 0; i < hashes.size(); i++)
      differing += (i >= s_interpreter_hashes.size() || hashes[i] != s_interpreter_hashes[i]);
    state.counters["frames_differing"] = differing;
  }
}
BENCHMARK(BM_ShowcaseDisc)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();

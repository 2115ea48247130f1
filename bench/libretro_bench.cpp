// Frames of the demo program through the core as a frontend drives it: software output, no throttle.
#include "libretro/test_frontend.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{

std::string ProgramFile(const char* name, const char* extension)
{
  return std::string(QB_TEST_PROGRAMS_DIR) + "/" + name + "/" + name + extension;
}

void BM_DemoFrame(benchmark::State& state)
{
  TestFrontend fe;
  std::string error;
  if (!fe.Open(QB_CORE_PATH, &error))
  {
    state.SkipWithError(error.c_str());
    return;
  }

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qb_libretro_bench";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(ProgramFile("bootrom", ".rom"), dir / "bios.bin",
                             std::filesystem::copy_options::overwrite_existing);
  fe.answers.system_directory = dir.string();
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
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DemoFrame)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

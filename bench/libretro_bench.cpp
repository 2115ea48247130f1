// Frames through the core as a frontend drives it: software output, no throttle. The full-frame figure is the
// showcase disc (title picture, then the lit and textured scene with its XA and CD-DA sound) booted through the boot
// ROM and run for 600 frames in each CPU mode, as frames per host second; each mode's frames are checked against the
// interpreter's (the "frames_differing" counter must be 0). The demo program's frame is the small figure. Run-ahead
// of one frame is timed as a frontend running it in the core's own instance does it: a hidden frame (with audio and
// video off), a save, the shown frame, a load; "cost_vs_plain" is its time per shown frame over a plain frame's
// ("cpu_cost_vs_plain" the same in CPU time of all threads). The save and the load of a state alone are the last
// figure. The loss and reset of the frontend's OpenGL context is timed as a whole (keep the state, shut down, boot
// again, load the state, one frame). The peak resident memory of a process running the showcase is measured on a
// process of its own.
#include "libretro/test_frontend.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// CPU time of the whole process (every thread, user and system), in seconds: on a loaded machine a steadier
// measure of the work done than the wall clock.
double ProcessCPUSeconds()
{
  timespec ts = {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string ProgramFile(const char* name, const char* extension)
{
  return std::string(QB_TEST_PROGRAMS_DIR) + "/" + name + "/" + name + extension;
}

// A system folder with the boot ROM as the BIOS, removed at the end.
struct SystemDir
{
  SystemDir()
  {
    // One folder per process, so that two runs at once do not remove each other's.
    std::string pattern = (std::filesystem::temp_directory_path() / "qb_libretro_bench.XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::filesystem::filesystem_error("mkdtemp", std::error_code(errno, std::generic_category()));
    path = pattern;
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

// The loss of the frontend's OpenGL context with the demo running on the hardware renderer: the destroy keeps a
// state and shuts the game down, the reset boots it again from the start and loads the state. The frontend's own
// context (EGL surfaceless on llvmpipe) is made again in each iteration too, as a frontend does.
void BM_ContextLossAndReset(benchmark::State& state)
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
  fe.answers.preferred_hw_render = RETRO_HW_CONTEXT_OPENGL_CORE;
  fe.answers.hw_contexts = {RETRO_HW_CONTEXT_OPENGL_CORE};
  fe.Connect();
  const TestFrontend::Core& core = fe.core();
  core.retro_init();
  const std::string path = ProgramFile("demo", ".exe");
  retro_game_info info = {};
  info.path = path.c_str();
  if (!core.retro_load_game(&info) || !fe.ResetContext(&error))
  {
    state.SkipWithError(("the demo did not start on OpenGL output: " + error).c_str());
    core.retro_deinit();
    return;
  }
  for (int i = 0; i < 30; i++)
    core.retro_run();

  for (auto _ : state)
  {
    fe.DestroyContext();
    if (!fe.ResetContext(&error))
    {
      state.SkipWithError(error.c_str());
      break;
    }
    core.retro_run();
    fe.frames.clear();
    fe.audio.clear();
  }

  core.retro_unload_game();
  fe.DestroyContext();
  core.retro_deinit();
}
BENCHMARK(BM_ContextLossAndReset)->Unit(benchmark::kMillisecond);

constexpr unsigned SHOWCASE_FRAMES = 600;
const char* const MODES[] = {"Interpreter", "CachedInterpreter", "Recompiler", "NewRec"};

// The interpreter's frame hashes and the game settings file its run looked for (NewRec is chosen through one; the
// core option does not offer it). The interpreter's case runs first.
std::vector<uint64_t> s_interpreter_hashes;
std::string s_settings_file;

// The showcase disc's path; the core opened in the benchmark's CPU mode and initialised, false after the benchmark
// was skipped. NewRec is chosen through the game settings file the interpreter's showcase run looked for.
static std::string ShowcaseDiscPath()
{
  return std::string(QB_TEST_PROGRAMS_DIR) + "/showcase/disc/showcase.cue";
}

static bool StartShowcaseCore(benchmark::State& state, TestFrontend& fe, const SystemDir& dir, const std::string& mode,
                              const char* game_settings = "")
{
  if (!std::filesystem::exists(ShowcaseDiscPath()))
  {
    state.SkipWithError("the showcase disc was not made");
    return false;
  }
  std::string error;
  if (!fe.Open(QB_CORE_PATH, &error))
  {
    state.SkipWithError(error.c_str());
    return false;
  }

  fe.answers.system_directory = dir.path.string();
  if (mode == "NewRec" || *game_settings != '\0')
  {
    if (s_settings_file.empty())
    {
      state.SkipWithError("BM_ShowcaseDisc's interpreter case did not run first");
      return false;
    }
    std::filesystem::create_directories(dir.path / "quellbrook/gamesettings");
    std::ofstream settings(dir.path / "quellbrook/gamesettings" / s_settings_file);
    if (mode == "NewRec")
      settings << "[CPU]\nExecutionMode = NewRec\nFastmemMode = MMap\n";
    settings << game_settings;
  }
  if (mode != "NewRec")
    fe.answers.variables["quellbrook_cpu_mode"] = mode;
  fe.Connect();
  fe.core().retro_init();
  return true;
}

// Runs the showcase's frames; "cpu_ms_per_frame" is the CPU time of all threads (the GPU thread's included).
static void RunShowcaseDisc(benchmark::State& state, const char* game_settings)
{
  const std::string mode = MODES[state.range(0)];
  state.SetLabel(mode);
  const std::string disc = ShowcaseDiscPath();
  TestFrontend fe;
  const SystemDir dir;
  if (!StartShowcaseCore(state, fe, dir, mode, game_settings))
    return;
  const TestFrontend::Core& core = fe.core();

  std::vector<uint64_t> hashes;
  double seconds = 0, cpu_seconds = 0;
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
    const double cpu_start = ProcessCPUSeconds();
    for (unsigned i = 0; i < SHOWCASE_FRAMES; i++)
    {
      core.retro_run();
      fe.audio.clear();
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu_seconds += ProcessCPUSeconds() - cpu_start;
    hashes.clear();
    for (const TestFrontend::Frame& frame : fe.frames)
      hashes.push_back(frame.hash);
    core.retro_unload_game();
  }
  core.retro_deinit();

  state.counters["frames_per_second"] = (seconds > 0) ? state.iterations() * SHOWCASE_FRAMES / seconds : 0.0;
  state.counters["cpu_ms_per_frame"] = cpu_seconds * 1000.0 / (state.iterations() * SHOWCASE_FRAMES);
  if (mode == "Interpreter" && *game_settings == '\0')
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
void BM_ShowcaseDisc(benchmark::State& state)
{
  RunShowcaseDisc(state, "");
}
BENCHMARK(BM_ShowcaseDisc)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kSecond);

// The same frames with the renderer on the emulation thread: what a run pinned to one core gets without the GPU
// thread's waiting.
void BM_ShowcaseDiscGPUThreadOff(benchmark::State& state)
{
  RunShowcaseDisc(state, "[GPU]\nUseThread = false\n");
}
BENCHMARK(BM_ShowcaseDiscGPUThreadOff)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

// The same frames through the fast rasteriser: "frames_differing" counts those unlike the reference back end's.
void BM_ShowcaseDiscFastRasterizer(benchmark::State& state)
{
  RunShowcaseDisc(state, "[GPU]\nSoftwareFastRasterizer = true\n");
}
BENCHMARK(BM_ShowcaseDiscFastRasterizer)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

// The peak resident memory of a process that runs the showcase's frames with software output on the interpreter:
// the test frontend program, started afresh so that nothing of this process counts ("peak_rss_mib"). Argument 1 turns
// chroma smoothing on.
void BM_ShowcasePeakMemory(benchmark::State& state)
{
  const bool chroma_smoothing = state.range(0) != 0;
  state.SetLabel(chroma_smoothing ? "chroma smoothing" : "plain");
  const std::string disc = ShowcaseDiscPath();
  if (!std::filesystem::exists(disc))
  {
    state.SkipWithError("the showcase disc was not made");
    return;
  }
  const SystemDir dir;
  const std::string system = dir.path.string(), frames = std::to_string(SHOWCASE_FRAMES);
  char* const argv[] = {const_cast<char*>(QB_FRONTEND_PATH),
                        const_cast<char*>(QB_CORE_PATH),
                        const_cast<char*>(disc.c_str()),
                        const_cast<char*>("--system"),
                        const_cast<char*>(system.c_str()),
                        const_cast<char*>("--frames"),
                        const_cast<char*>(frames.c_str()),
                        chroma_smoothing ? const_cast<char*>("--option") : nullptr,
                        const_cast<char*>("quellbrook_chroma_smoothing=true"),
                        nullptr};
  long peak_kib = 0;
  for (auto _ : state)
  {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, QB_FRONTEND_PATH, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage = {};
    if (spawned != 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
      state.SkipWithError("the test frontend did not run the showcase");
      return;
    }
    peak_kib = std::max(peak_kib, usage.ru_maxrss);
  }
  state.counters["peak_rss_mib"] = static_cast<double>(peak_kib) / 1024.0;
}
BENCHMARK(BM_ShowcasePeakMemory)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kSecond);

// The showcase's frames twice per mode, plain and with one frame of run-ahead. Each shown frame of the run-ahead
// run must be the plain run's frame that follows it ("frames_differing" counts those that are not).
void BM_ShowcaseRunAhead(benchmark::State& state)
{
  const std::string mode = MODES[state.range(0)];
  state.SetLabel(mode);
  const std::string disc = ShowcaseDiscPath();
  TestFrontend fe;
  const SystemDir dir;
  if (!StartShowcaseCore(state, fe, dir, mode))
    return;
  const TestFrontend::Core& core = fe.core();

  double plain_seconds = 0, runahead_seconds = 0;
  double plain_cpu_seconds = 0, runahead_cpu_seconds = 0;
  double differing = 0;
  for (auto _ : state)
  {
    retro_game_info info = {};
    info.path = disc.c_str();

    fe.ClearRecords();
    if (!core.retro_load_game(&info))
    {
      state.SkipWithError("the showcase disc did not load");
      break;
    }
    auto start = std::chrono::steady_clock::now();
    double cpu_start = ProcessCPUSeconds();
    for (unsigned i = 0; i < SHOWCASE_FRAMES; i++)
    {
      core.retro_run();
      fe.audio.clear();
    }
    plain_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    plain_cpu_seconds += ProcessCPUSeconds() - cpu_start;
    // The frame the last run-ahead step shows.
    core.retro_run();
    std::vector<uint64_t> plain;
    for (const TestFrontend::Frame& frame : fe.frames)
      plain.push_back(frame.hash);
    core.retro_unload_game();

    fe.ClearRecords();
    if (!core.retro_load_game(&info))
    {
      state.SkipWithError("the showcase disc did not load");
      break;
    }
    std::vector<uint8_t> buffer(core.retro_serialize_size());
    std::vector<uint64_t> shown;
    bool failed = false;
    start = std::chrono::steady_clock::now();
    cpu_start = ProcessCPUSeconds();
    for (unsigned i = 0; i < SHOWCASE_FRAMES && !failed; i++)
    {
      fe.answers.audio_video_enable = 0;
      core.retro_run();
      failed |= !core.retro_serialize(buffer.data(), buffer.size());
      const size_t at = fe.frames.size();
      fe.answers.audio_video_enable = 3;
      core.retro_run();
      failed |= !core.retro_unserialize(buffer.data(), buffer.size());
      shown.push_back(fe.frames.size() > at ? fe.frames[at].hash : 0);
      fe.audio.clear();
    }
    runahead_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    runahead_cpu_seconds += ProcessCPUSeconds() - cpu_start;
    fe.answers.audio_video_enable.reset();
    core.retro_unload_game();
    if (failed)
    {
      state.SkipWithError("a state failed to save or load");
      break;
    }
    for (size_t i = 0; i < shown.size(); i++)
      differing += (i + 1 >= plain.size() || shown[i] != plain[i + 1]);
  }
  core.retro_deinit();

  const double frames = static_cast<double>(state.iterations()) * SHOWCASE_FRAMES;
  const double plain_fps = (plain_seconds > 0) ? frames / plain_seconds : 0.0;
  const double runahead_fps = (runahead_seconds > 0) ? frames / runahead_seconds : 0.0;
  state.counters["plain_frames_per_second"] = plain_fps;
  state.counters["runahead_frames_per_second"] = runahead_fps;
  state.counters["cost_vs_plain"] = (runahead_fps > 0) ? plain_fps / runahead_fps : 0.0;
  state.counters["cpu_cost_vs_plain"] = (plain_cpu_seconds > 0) ? runahead_cpu_seconds / plain_cpu_seconds : 0.0;
  state.counters["frames_differing"] = differing;
}
BENCHMARK(BM_ShowcaseRunAhead)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kSecond);

// One state saved and loaded through the core as a frontend does, the whole machine with VRAM, once the showcase's
// scene runs: each step saves, runs a frame and loads the state again (as run-ahead does); only the save and the
// load are timed ("save_us", "load_us" per state).
void BM_ShowcaseStateSaveAndLoad(benchmark::State& state)
{
  const std::string mode = MODES[state.range(0)];
  state.SetLabel(mode);
  const std::string disc = ShowcaseDiscPath();
  TestFrontend fe;
  const SystemDir dir;
  if (!StartShowcaseCore(state, fe, dir, mode))
    return;
  const TestFrontend::Core& core = fe.core();
  retro_game_info info = {};
  info.path = disc.c_str();
  if (!core.retro_load_game(&info))
  {
    state.SkipWithError("the showcase disc did not load");
    core.retro_deinit();
    return;
  }
  // Into the lit and textured scene.
  for (unsigned i = 0; i < 300; i++)
  {
    core.retro_run();
    fe.frames.clear();
    fe.audio.clear();
  }

  std::vector<uint8_t> buffer(core.retro_serialize_size());
  double save_seconds = 0, load_seconds = 0;
  for (auto _ : state)
  {
    auto start = std::chrono::steady_clock::now();
    const bool saved = core.retro_serialize(buffer.data(), buffer.size());
    save_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    core.retro_run();
    fe.frames.clear();
    fe.audio.clear();
    start = std::chrono::steady_clock::now();
    const bool loaded = core.retro_unserialize(buffer.data(), buffer.size());
    load_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!saved || !loaded)
    {
      state.SkipWithError("a state failed to save or load");
      break;
    }
  }
  core.retro_unload_game();
  core.retro_deinit();

  const double steps = static_cast<double>(state.iterations());
  state.counters["save_us"] = save_seconds * 1e6 / steps;
  state.counters["load_us"] = load_seconds * 1e6 / steps;
  state.counters["pair_us"] = (save_seconds + load_seconds) * 1e6 / steps;
}
BENCHMARK(BM_ShowcaseStateSaveAndLoad)->DenseRange(0, 3)->Iterations(300)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// The performance overlays: building one UI frame with every overlay on (the text column with all its lines, the
// frame-time graph, the enhancements summary and the input display of two pads), alone and with the 512 on-screen
// messages the queue keeps at most.

#include "common/error.h"
#include "common/log.h"

#include "util/gpu_device/gpu_device.h"
#include "util/imgui/imgui_manager.h"

#include "core/input/controller.h"
#include "core/system/emu_folders.h"
#include "core/system/settings.h"
#include "core/ui/imgui_overlays.h"

#include "support/fake_gpu_device.h"
#include "support/temp_dir.h"
#include "support/ui_fonts.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <memory>
#include <string>

namespace
{
constexpr int QUEUED_MESSAGES = 512;

// Holds all that one run needs: Start builds it and the destructor undoes it, also after a Start
// that failed halfway. Start must be called, since the destructor writes the saved settings and
// folder back in any case. The overlay state keeps bare pointers to the pads, so both live here
// together.
struct Overlays
{
  TempDir dir;
  std::string saved_resources;
  Settings saved_settings;
  std::unique_ptr<Controller> pads[2];
  ImGuiManager::OverlayFrameState state;

  bool Start()
  {
    Log::SetLogLevel(LOGLEVEL_NONE);
    // Both globals are saved before the first return that can fail, so the destructor has real
    // values to restore.
    saved_resources = EmuFolders::Resources;
    saved_settings = g_settings;
    WriteTestUIFonts(dir.Join("resources"));
    EmuFolders::Resources = dir.Join("resources");

    auto device = std::make_unique<FakeGPUDevice>();
    if (!device->Create("", "", 18, false, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, nullptr))
      return false;
    // The window size has to be set while device still owns the object; the move below leaves it
    // empty.
    device->MutableWindowInfo().width = 1280;
    device->MutableWindowInfo().height = 720;
    g_gpu_device = std::move(device);
    Error error;
    if (!ImGuiManager::Initialize(1.0f, true, &error))
      return false;

    Settings& s = g_settings;
    s.display_show_fps = s.display_show_speed = s.display_show_gpu_stats = s.display_show_resolution = true;
    s.display_show_latency_stats = s.display_show_cpu_usage = s.display_show_gpu_usage = true;
    s.display_show_frame_times = s.display_show_status_indicators = true;
    s.display_show_inputs = s.display_show_enhancements = true;
    s.gpu_resolution_scale = 4;
    s.gpu_pgxp_enable = true;
    s.controller_types[0] = s.controller_types[1] = ControllerType::AnalogController;

    // No system runs, so the figures are made up once and each frame draws the same overlays.
    state.state = System::State::Running;
    state.fps = state.vps = 59.94f;
    state.speed = 100.0f;
    state.gpu_timing = true;
    state.has_sw_thread = true;
    state.fast_forward = true;
    state.gpu_stats.assign("1234 draws, 567 primitives, 89 uploads");
    state.gpu_memory_stats.assign("12 MB in 34 textures");
    state.resolution.assign("1280x960 NTSC Progressive");
    state.latency.assign("AF: 3ms | PF: 2ms | IL: 1ms | AL: 6ms");
    // Cycles through nine values from 16.0 to 17.6 ms, so the graph has a shape instead of a flat
    // line.
    for (size_t i = 0; i < state.frame_times.size(); i++)
      state.frame_times[i] = 16.0f + static_cast<float>(i % 9) * 0.2f;
    for (u32 i = 0; i < 2; i++)
    {
      pads[i] = Controller::Create(ControllerType::AnalogController, i);
      state.controllers[i] = pads[i].get();
    }
    return true;
  }

  ~Overlays()
  {
    // Messages would otherwise outlive this run and be drawn in the next. The UI shuts down while
    // the device still exists, and the check covers a Start that failed before handing the device
    // over.
    Host::ClearOSDMessages();
    ImGuiManager::Shutdown();
    if (g_gpu_device)
      g_gpu_device->Destroy();
    g_gpu_device.reset();
    g_settings = saved_settings;
    EmuFolders::Resources = saved_resources;
  }
};

void RunFrames(benchmark::State& bench, int messages)
{
  Overlays overlays;
  if (!overlays.Start())
  {
    bench.SkipWithError("cannot start the UI");
    return;
  }
  // Each message has its own key so that none replaces another, and a duration of 1.0e6 seconds,
  // over eleven days, keeps them queued throughout the measurement.
  for (int i = 0; i < messages; i++)
    Host::AddKeyedOSDMessage(fmt::format("bench{}", i), fmt::format("Message number {} of the queue", i), 1.0e6f);

  for (auto _ : bench)
  {
    ImGuiManager::DrawTextOverlays(overlays.state);
    ImGuiManager::RenderOSDMessages();
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    // Render closes the current frame, so the next is opened here, ahead of the following
    // iteration's drawing. The first iteration draws into the frame already open after Start.
    ImGuiManager::NewFrame();
  }
}

void BM_OverlayFrame(benchmark::State& bench)
{
  RunFrames(bench, 0);
}

void BM_OverlayFrameWithQueuedMessages(benchmark::State& bench)
{
  RunFrames(bench, QUEUED_MESSAGES);
}

} // namespace

BENCHMARK(BM_OverlayFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlayFrameWithQueuedMessages)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

// The hardware renderer's start-up on each software device (Vulkan on lavapipe, OpenGL on llvmpipe): the wall time
// of creating the renderer, which is almost all pipeline compilation, with a cold shader cache and with the cache
// the cold run filled. The count of pipelines made is a counter beside the time.
// Drawing: the CPU time of batching and expanding primitives on the recording device (ns per primitive), what one
// synthetic frame asks of the device (draws, batches, read-texture refreshes, readbacks, uniform uploads), the wall
// time of that frame on lavapipe at scales 1 and 4, and of gpu_draw's frames at scales 1 to 8 through five texture
// filters (for information only).
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/memory_settings_interface.h"
#include "common/path.h"
#include "common/timer.h"

#include "util/gpu_device/gpu_device.h"

#include "core/gpu/gpu_hw.h"
#include "core/hw/bus.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/timing_event.h"

#include "support/fake_gpu_device.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace
{

u32 CountPipelines(const GPU_HW_Backend* hw)
{
  u32 count = 0;
  for (u32 i = 0; i < GPUBatchKey::COUNT; i++)
    count += hw->GetBatchPipeline(GPUBatchKey::FromIndex(i)) ? 1 : 0;
  for (u32 a = 0; a < 2; a++)
  {
    for (u32 b = 0; b < 2; b++)
      count += hw->GetVRAMFillPipeline(a, b) ? 1 : 0;
    count += hw->GetVRAMCopyPipeline(a) ? 1 : 0;
    count += hw->GetVRAMWritePipeline(a) ? 1 : 0;
    count += hw->GetVRAMExtractPipeline(a) ? 1 : 0;
  }
  count += hw->GetVRAMWriteReplacementPipeline() ? 1 : 0;
  count += hw->GetVRAMUpdateDepthPipeline() ? 1 : 0;
  count += hw->GetVRAMReadbackPipeline() ? 1 : 0;
  count += hw->GetVRAMExtractDepthPipeline() ? 1 : 0;
  count += hw->GetCopyDepthPipeline() ? 1 : 0;
  count += hw->GetWireframePipeline() ? 1 : 0;
  return count;
}

// One start-up per iteration on a fresh device over the cache folder; warm runs fill the cache first.
void BM_StartUp(benchmark::State& state, RenderAPI api, bool warm)
{
  Log::SetLogLevel(LOGLEVEL_ERROR);
  TempDir cache;
  TimingEvents::Initialize();
  g_settings.gpu_use_hardware_thread = false;
  g_settings.gpu_resolution_scale = 1;

  const auto start_up = [&](double* seconds, u32* pipelines)
  {
    Error error;
    g_gpu_device = GPUDevice::CreateDeviceForAPI(api);
    if (!g_gpu_device || !g_gpu_device->Create({}, cache.path(), 1, false, GPUVSyncMode::Disabled, false, false,
                                               std::nullopt, 0, &error))
    {
      state.SkipWithError(error.GetDescription().c_str());
      return false;
    }

    Common::Timer timer;
    std::unique_ptr<GPU> gpu = GPU::CreateHardwareRenderer();
    if (seconds)
      *seconds = timer.GetTimeSeconds();
    if (!gpu)
    {
      state.SkipWithError("the renderer was not created");
      return false;
    }
    if (pipelines)
      *pipelines = CountPipelines(static_cast<GPU_HW*>(gpu.get())->GetHWBackend());
    gpu.reset();
    g_gpu_device->Destroy();
    g_gpu_device.reset();
    return true;
  };

  u32 pipelines = 0;
  for (auto _ : state)
  {
    state.PauseTiming();
    if (!warm)
    {
      // Every cold run starts from an empty cache folder.
      FileSystem::RecursiveDeleteDirectory(cache.path().c_str());
      FileSystem::EnsureDirectoryExists(cache.path().c_str(), false, nullptr);
    }
    else if (!start_up(nullptr, nullptr))
    {
      break;
    }
    state.ResumeTiming();

    double seconds = 0.0;
    if (!start_up(&seconds, &pipelines))
      break;
    state.SetIterationTime(seconds);
  }
  state.counters["pipelines"] = pipelines;
  TimingEvents::Shutdown();
}

BENCHMARK_CAPTURE(BM_StartUp, VulkanCold, RenderAPI::Vulkan, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_StartUp, VulkanWarm, RenderAPI::Vulkan, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_StartUp, OpenGLCold, RenderAPI::OpenGL, false)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_StartUp, OpenGLWarm, RenderAPI::OpenGL, true)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// One synthetic frame of the ring: a fill, a texture upload, then runs of 50 textured quads, Gouraud triangles,
// rectangles and lines over it, as a game frame groups primitives of one state.
u32 PushSyntheticFrame(GPU_HW_Backend* hw, u32 primitives)
{
  GPUBackendSetDrawingAreaCommand* area = hw->NewSetDrawingAreaCommand();
  area->params.bits = 0;
  area->new_area[0] = 0;
  area->new_area[1] = 0;
  area->new_area[2] = 1023;
  area->new_area[3] = 511;
  hw->PushCommand(area);

  GPUBackendFillVRAMCommand* fill = hw->NewFillVRAMCommand();
  fill->params.bits = 0;
  fill->x = 0;
  fill->y = 0;
  fill->width = 320;
  fill->height = 240;
  fill->color = 0x202020;
  hw->PushCommand(fill);

  GPUBackendUpdateVRAMCommand* upload = hw->NewUpdateVRAMCommand(64 * 64);
  upload->params.bits = 0;
  upload->x = 640;
  upload->y = 0;
  upload->width = 64;
  upload->height = 64;
  for (u32 i = 0; i < 64 * 64; i++)
    upload->data[i] = static_cast<u16>((i * 2654435761u) >> 17);
  hw->PushCommand(upload);

  bool first_of_run = true;
  const auto state = [&first_of_run](GPUBackendDrawCommand* cmd, u32 rc, u16 draw_mode)
  {
    cmd->params.bits = 0;
    // The GPU flags the texture page as changed when a run starts with a new draw mode.
    cmd->params.texture_changed = first_of_run;
    first_of_run = false;
    cmd->rc.bits = rc;
    cmd->draw_mode.bits = draw_mode;
    cmd->palette.bits = 0;
    cmd->window = {0xFF, 0xFF, 0, 0};
  };
  const u16 page = 10u | (2u << 7);
  for (u32 i = 0; i < primitives; i++)
  {
    const float x = static_cast<float>((i * 37u) % 300u), y = static_cast<float>((i * 53u) % 220u);
    first_of_run = ((i % 50) == 0);
    switch ((i / 50) % 4)
    {
    case 0:
    {
      GPUBackendDrawPrecisePolygonCommand* cmd = hw->NewDrawPrecisePolygonCommand(4);
      state(cmd, (1u << 29) | (1u << 27) | (1u << 26), page);
      cmd->num_vertices = 4;
      cmd->valid_w = false;
      const float c[4][2] = {{x, y}, {x + 16, y}, {x, y + 16}, {x + 16, y + 16}};
      for (u32 v = 0; v < 4; v++)
      {
        cmd->vertices[v] = {c[v][0],
                            c[v][1],
                            1.0f,
                            static_cast<s32>(c[v][0]),
                            static_cast<s32>(c[v][1]),
                            0x808080,
                            static_cast<u16>(((v & 1) ? 16 : 0) | ((v & 2) ? 0x1000 : 0))};
      }
      hw->PushCommand(cmd);
    }
    break;
    case 1:
    {
      GPUBackendDrawPrecisePolygonCommand* cmd = hw->NewDrawPrecisePolygonCommand(3);
      state(cmd, (1u << 29) | (1u << 28), 0);
      cmd->num_vertices = 3;
      cmd->valid_w = false;
      cmd->vertices[0] = {x, y, 1.0f, static_cast<s32>(x), static_cast<s32>(y), 0xFF, 0};
      cmd->vertices[1] = {x + 20, y + 4, 1.0f, static_cast<s32>(x) + 20, static_cast<s32>(y) + 4, 0xFF00, 0};
      cmd->vertices[2] = {x + 6, y + 18, 1.0f, static_cast<s32>(x) + 6, static_cast<s32>(y) + 18, 0xFF0000, 0};
      hw->PushCommand(cmd);
    }
    break;
    case 2:
    {
      GPUBackendDrawRectangleCommand* cmd = hw->NewDrawRectangleCommand();
      state(cmd, (3u << 29) | (1u << 26) | (1u << 24), page);
      cmd->x = static_cast<s32>(x);
      cmd->y = static_cast<s32>(y);
      cmd->width = 16;
      cmd->height = 16;
      cmd->texcoord = 0;
      cmd->color = 0x808080;
      hw->PushCommand(cmd);
    }
    break;
    default:
    {
      GPUBackendDrawPreciseLineCommand* cmd = hw->NewDrawPreciseLineCommand(2);
      state(cmd, (2u << 29), 0);
      cmd->num_vertices = 2;
      cmd->vertices[0] = {x, y, static_cast<s32>(x), static_cast<s32>(y), 0xFFFFFF};
      cmd->vertices[1] = {x + 30, y + 7, static_cast<s32>(x) + 30, static_cast<s32>(y) + 7, 0xFFFFFF};
      hw->PushCommand(cmd);
    }
    break;
    }
  }
  hw->FlushRender();
  return primitives;
}

void UseDrawingSettings(u8 scale)
{
  Log::SetLogLevel(LOGLEVEL_ERROR);
  g_settings.gpu_use_hardware_thread = false;
  g_settings.gpu_resolution_scale = scale;
  g_settings.gpu_pgxp_enable = false;
  g_settings.gpu_texture_filter = GPUTextureFilter::Nearest;
  g_settings.gpu_sprite_texture_filter = GPUTextureFilter::Nearest;
}

// CPU time of PrepareDraw and the expansion, per primitive, on the recording device.
void BM_PrepareAndExpand(benchmark::State& state)
{
  UseDrawingSettings(1);
  TimingEvents::Initialize();
  g_gpu_device = std::make_unique<FakeGPUDevice>(RenderAPI::Vulkan);
  std::unique_ptr<GPU> gpu = GPU::CreateHardwareRenderer();
  if (!gpu)
  {
    state.SkipWithError("the renderer was not created");
  }
  else
  {
    GPU_HW_Backend* hw = static_cast<GPU_HW*>(gpu.get())->GetHWBackend();
    FakeGPUDevice* dev = static_cast<FakeGPUDevice*>(g_gpu_device.get());
    u64 primitives = 0;
    for (auto _ : state)
    {
      primitives += PushSyntheticFrame(hw, 100000);
      state.PauseTiming();
      dev->calls.clear();
      state.ResumeTiming();
    }
    // Seconds per primitive; printed with its SI prefix (n for nanoseconds).
    state.counters["per_primitive"] =
        benchmark::Counter(static_cast<double>(primitives), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
  gpu.reset();
  g_gpu_device.reset();
  TimingEvents::Shutdown();
}
BENCHMARK(BM_PrepareAndExpand)->Unit(benchmark::kMillisecond);

// What one synthetic frame of 2000 primitives asks of the recording device.
void BM_FrameCounts(benchmark::State& state)
{
  UseDrawingSettings(1);
  TimingEvents::Initialize();
  g_gpu_device = std::make_unique<FakeGPUDevice>(RenderAPI::Vulkan);
  std::unique_ptr<GPU> gpu = GPU::CreateHardwareRenderer();
  if (!gpu)
  {
    state.SkipWithError("the renderer was not created");
  }
  else
  {
    GPU_HW_Backend* hw = static_cast<GPU_HW*>(gpu.get())->GetHWBackend();
    FakeGPUDevice* dev = static_cast<FakeGPUDevice*>(g_gpu_device.get());
    u32 draws = 0;
    GPU_HW_Backend::Counters counters = {};
    for (auto _ : state)
    {
      dev->calls.clear();
      hw->ResetCounters();
      PushSyntheticFrame(hw, 2000);
      hw->ReadVRAM(0, 0, 320, 240);
      draws = static_cast<u32>(std::count_if(dev->calls.begin(), dev->calls.end(),
                                             [](const std::string& c) { return c.starts_with("Draw"); }));
      counters = hw->GetCounters();
    }
    state.counters["draw_calls"] = draws;
    state.counters["batches"] = counters.batches;
    state.counters["read_texture_refreshes"] = counters.read_texture_refreshes;
    state.counters["readbacks"] = counters.readbacks;
    state.counters["uniform_uploads"] = counters.uniform_uploads;
  }
  gpu.reset();
  g_gpu_device.reset();
  TimingEvents::Shutdown();
}
BENCHMARK(BM_FrameCounts)->Iterations(3);

// What one frame of a test program asks of the recording device: the program booted through the boot ROM with
// the hardware renderer, averaged over `count` frames from frame `first` (gpu_draw draws its scene in its first
// frames and then waits; the demo draws every frame).
void BM_ProgramFrameCounts(benchmark::State& state, const char* program, u32 first, u32 count)
{
  Log::SetLogLevel(LOGLEVEL_ERROR);
  TempDir folder;
  Error error;
  if (!Bus::g_ram && !System::Internal::ProcessStartup(&error))
  {
    state.SkipWithError(error.GetDescription().c_str());
    return;
  }

  MemorySettingsInterface settings;
  Host::Internal::SetBaseSettingsLayer(&settings);
  settings.SetStringValue("CPU", "ExecutionMode", "Interpreter");
  settings.SetStringValue("GPU", "Renderer", "Vulkan");
  settings.SetBoolValue("GPU", "UseHardwareThread", false);
  settings.SetBoolValue("GPU", "UseThread", false);
  g_settings = Settings();
  const std::string saved_bios = EmuFolders::Bios;
  EmuFolders::Bios = Path::Combine(folder.path(), "bios");
  FileSystem::EnsureDirectoryExists(EmuFolders::Bios.c_str(), false);
  const std::string programs = QB_TEST_PROGRAMS_DIR;
  const auto file = [&programs](const char* name, const char* ext) { return programs + "/" + name + "/" + name + ext; };
  std::optional<std::vector<u8>> bootrom = FileSystem::ReadBinaryFile(file("bootrom", ".rom").c_str());
  if (!bootrom.has_value())
  {
    state.SkipWithError("the test programs were not built");
    Host::Internal::ClearBaseSettingsLayer();
    EmuFolders::Bios = saved_bios;
    return;
  }
  FileSystem::WriteBinaryFile(Path::Combine(EmuFolders::Bios, "bios.bin").c_str(), bootrom->data(), bootrom->size());

  g_gpu_device = std::make_unique<FakeGPUDevice>(RenderAPI::Vulkan);
  FakeGPUDevice* dev = static_cast<FakeGPUDevice*>(g_gpu_device.get());
  if (!System::BootSystem(SystemBootParameters(file(program, ".exe")), &error) || !g_gpu ||
      !g_gpu->IsHardwareRenderer())
  {
    state.SkipWithError(error.GetDescription().empty() ? "no hardware renderer" : error.GetDescription().c_str());
  }
  else
  {
    GPU_HW_Backend* hw = static_cast<GPU_HW*>(g_gpu)->GetHWBackend();
    double draws = 0, batches = 0, refreshes = 0, readbacks = 0, uploads = 0;
    for (auto _ : state)
    {
      draws = batches = refreshes = readbacks = uploads = 0;
      for (u32 frame = 0; frame < first + count; frame++)
      {
        dev->calls.clear();
        hw->ResetCounters();
        System::ExecuteFrame();
        if (frame < first)
          continue;
        draws += static_cast<double>(std::count_if(dev->calls.begin(), dev->calls.end(),
                                                   [](const std::string& c) { return c.starts_with("Draw"); }));
        batches += hw->GetCounters().batches;
        refreshes += hw->GetCounters().read_texture_refreshes;
        readbacks += hw->GetCounters().readbacks;
        uploads += hw->GetCounters().uniform_uploads;
      }
    }
    state.counters["draw_calls"] = draws / count;
    state.counters["batches"] = batches / count;
    state.counters["read_texture_refreshes"] = refreshes / count;
    state.counters["readbacks"] = readbacks / count;
    state.counters["uniform_uploads"] = uploads / count;
  }

  System::ShutdownSystem(false);
  g_gpu_device.reset();
  Host::Internal::ClearBaseSettingsLayer();
  EmuFolders::Bios = saved_bios;
}
BENCHMARK_CAPTURE(BM_ProgramFrameCounts, gpu_draw, "gpu_draw", 0, 4)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ProgramFrameCounts, demo, "demo", 30, 30)->Iterations(1)->Unit(benchmark::kMillisecond);

// Wall time of the frames in which the gpu_draw program draws its scene, on lavapipe, at a resolution scale
// through a texture filter: (scale, filter), and with a sample count: (scale, filter, samples). The program is booted
// through the boot ROM once (the pipelines are compiled then); each iteration resets the console and times its
// first four frames, each finished on the device.
void ProgramFrameTimeLavapipe(benchmark::State& state, s64 samples)
{
  Log::SetLogLevel(LOGLEVEL_ERROR);
  TempDir folder;
  Error error;
  if (!Bus::g_ram && !System::Internal::ProcessStartup(&error))
  {
    state.SkipWithError(error.GetDescription().c_str());
    return;
  }

  const GPUTextureFilter filter = static_cast<GPUTextureFilter>(state.range(1));
  MemorySettingsInterface settings;
  Host::Internal::SetBaseSettingsLayer(&settings);
  settings.SetStringValue("CPU", "ExecutionMode", "Interpreter");
  settings.SetStringValue("GPU", "Renderer", "Vulkan");
  settings.SetBoolValue("GPU", "UseHardwareThread", false);
  settings.SetBoolValue("GPU", "UseThread", false);
  settings.SetIntValue("GPU", "ResolutionScale", static_cast<s32>(state.range(0)));
  settings.SetIntValue("GPU", "Multisamples", static_cast<s32>(samples));
  settings.SetStringValue("GPU", "TextureFilter", Settings::GetTextureFilterName(filter));
  settings.SetStringValue("GPU", "SpriteTextureFilter", Settings::GetTextureFilterName(filter));
  g_settings = Settings();
  const std::string saved_bios = EmuFolders::Bios;
  EmuFolders::Bios = Path::Combine(folder.path(), "bios");
  FileSystem::EnsureDirectoryExists(EmuFolders::Bios.c_str(), false);
  const std::string programs = QB_TEST_PROGRAMS_DIR;
  const auto file = [&programs](const char* name, const char* ext) { return programs + "/" + name + "/" + name + ext; };
  std::optional<std::vector<u8>> bootrom = FileSystem::ReadBinaryFile(file("bootrom", ".rom").c_str());
  if (!bootrom.has_value())
  {
    state.SkipWithError("the test programs were not built");
  }
  else if (!(g_gpu_device = GPUDevice::CreateDeviceForAPI(RenderAPI::Vulkan)) ||
           !g_gpu_device->Create({}, Path::Combine(folder.path(), "cache"), 1, false, GPUVSyncMode::Disabled, false,
                                 false, std::nullopt, 0, &error))
  {
    state.SkipWithError(error.GetDescription().c_str());
    g_gpu_device.reset();
  }
  else
  {
    FileSystem::WriteBinaryFile(Path::Combine(EmuFolders::Bios, "bios.bin").c_str(), bootrom->data(), bootrom->size());
    if (!System::BootSystem(SystemBootParameters(file("gpu_draw", ".exe")), &error) || !g_gpu ||
        !g_gpu->IsHardwareRenderer())
    {
      state.SkipWithError(error.GetDescription().empty() ? "no hardware renderer" : error.GetDescription().c_str());
    }
    else
    {
      GPU_HW_Backend* hw = static_cast<GPU_HW*>(g_gpu)->GetHWBackend();
      state.SetLabel(Settings::GetTextureFilterName(hw->GetTextureFilter()));
      state.counters["scale"] = hw->GetResolutionScale();
      state.counters["samples"] = hw->GetVRAMTexture()->GetSamples();
      constexpr u32 FRAMES = 4;
      for (auto _ : state)
      {
        System::ResetSystem();
        Common::Timer timer;
        for (u32 frame = 0; frame < FRAMES; frame++)
        {
          System::ExecuteFrame();
          g_gpu->FlushRender();
          g_gpu_device->ExecuteAndWaitForGPUIdle();
        }
        state.SetIterationTime(timer.GetTimeSeconds() / FRAMES);
      }
    }
    // The system releases the device it ran on.
    System::ShutdownSystem(false);
    if (g_gpu_device)
      g_gpu_device->Destroy();
    g_gpu_device.reset();
  }
  Host::Internal::ClearBaseSettingsLayer();
  EmuFolders::Bios = saved_bios;
}
void BM_ProgramFrameTimeLavapipe(benchmark::State& state)
{
  ProgramFrameTimeLavapipe(state, 1);
}
void BM_ProgramFrameTimeLavapipeMultisampled(benchmark::State& state)
{
  ProgramFrameTimeLavapipe(state, state.range(2));
}
BENCHMARK(BM_ProgramFrameTimeLavapipeMultisampled)
    ->ArgsProduct({{1}, {static_cast<s64>(GPUTextureFilter::Nearest)}, {2, 4}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_ProgramFrameTimeLavapipe)
    ->ArgsProduct({{1, 2, 4, 8},
                   {static_cast<s64>(GPUTextureFilter::Nearest), static_cast<s64>(GPUTextureFilter::Bilinear),
                    static_cast<s64>(GPUTextureFilter::JINC2), static_cast<s64>(GPUTextureFilter::xBR),
                    static_cast<s64>(GPUTextureFilter::MMPX)}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Frames per second of a program booted on the hardware renderer of `api` on its own thread, on the interpreter, at
// the resolution scale of range(0) with `runahead` frames of the system's run-ahead (a memory state saved and loaded
// every frame), after `warmup` frames. Each iteration times 60 frames, each finished on the device.
void RunBootedFrames(benchmark::State& state, RenderAPI api, const char* renderer, s32 runahead, const char* program,
                     u32 warmup)
{
  Log::SetLogLevel(LOGLEVEL_ERROR);
  TempDir folder;
  Error error;
  if (!Bus::g_ram && !System::Internal::ProcessStartup(&error))
  {
    state.SkipWithError(error.GetDescription().c_str());
    return;
  }

  MemorySettingsInterface settings;
  Host::Internal::SetBaseSettingsLayer(&settings);
  settings.SetStringValue("CPU", "ExecutionMode", "Interpreter");
  settings.SetStringValue("GPU", "Renderer", renderer);
  settings.SetBoolValue("GPU", "UseHardwareThread", true);
  settings.SetIntValue("GPU", "ResolutionScale", static_cast<s32>(state.range(0)));
  settings.SetIntValue("Main", "RunaheadFrameCount", runahead);
  settings.SetFloatValue("Main", "EmulationSpeed", 0.0f);
  g_settings = Settings();
  const std::string saved_bios = EmuFolders::Bios;
  EmuFolders::Bios = Path::Combine(folder.path(), "bios");
  FileSystem::EnsureDirectoryExists(EmuFolders::Bios.c_str(), false);
  const std::string programs = QB_TEST_PROGRAMS_DIR;
  std::optional<std::vector<u8>> bootrom = FileSystem::ReadBinaryFile((programs + "/bootrom/bootrom.rom").c_str());
  if (!bootrom.has_value())
  {
    state.SkipWithError("the test programs were not built");
  }
  else if (!(g_gpu_device = GPUDevice::CreateDeviceForAPI(api)) ||
           !g_gpu_device->Create({}, Path::Combine(folder.path(), "cache"), 1, false, GPUVSyncMode::Disabled, false,
                                 false, std::nullopt, 0, &error))
  {
    state.SkipWithError(error.GetDescription().c_str());
    g_gpu_device.reset();
  }
  else
  {
    FileSystem::WriteBinaryFile(Path::Combine(EmuFolders::Bios, "bios.bin").c_str(), bootrom->data(), bootrom->size());
    if (!System::BootSystem(SystemBootParameters(programs + "/" + program), &error) || !g_gpu ||
        !g_gpu->IsHardwareRenderer())
    {
      state.SkipWithError(error.GetDescription().empty() ? "no hardware renderer" : error.GetDescription().c_str());
    }
    else
    {
      constexpr u32 FRAMES = 60;
      for (u32 frame = 0; frame < warmup; frame++)
        System::ExecuteFrame();
      double seconds = 0;
      for (auto _ : state)
      {
        Common::Timer timer;
        for (u32 frame = 0; frame < FRAMES; frame++)
        {
          System::ExecuteFrame();
          g_gpu->FlushRender();
          GPUDevice::CallOnDeviceThread([]() { g_gpu_device->ExecuteAndWaitForGPUIdle(); });
        }
        seconds += timer.GetTimeSeconds();
        state.SetIterationTime(timer.GetTimeSeconds() / FRAMES);
      }
      state.counters["frames_per_second"] = (seconds > 0) ? (state.iterations() * FRAMES) / seconds : 0.0;
    }
    System::ShutdownSystem(false);
    if (g_gpu_device)
      g_gpu_device->Destroy();
    g_gpu_device.reset();
  }
  Host::Internal::ClearBaseSettingsLayer();
  EmuFolders::Bios = saved_bios;
}

// The demo program on lavapipe: (scale, run-ahead frames).
void BM_RunAheadFramesLavapipe(benchmark::State& state)
{
  RunBootedFrames(state, RenderAPI::Vulkan, "Vulkan", static_cast<s32>(state.range(1)), "demo/demo.exe", 30);
}
BENCHMARK(BM_RunAheadFramesLavapipe)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The showcase disc's scene (past the title picture) on llvmpipe: (scale).
void BM_ShowcaseFramesLlvmpipe(benchmark::State& state)
{
  RunBootedFrames(state, RenderAPI::OpenGL, "OpenGL", 0, "showcase/disc/showcase.cue", 400);
}
BENCHMARK(BM_ShowcaseFramesLlvmpipe)->Arg(1)->Arg(4)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// A hardware renderer with the settings as they stand on a fresh lavapipe device (an empty shader cache), given to
// `run`; a device or renderer that cannot be made skips the benchmark.
void RunOnLavapipeRenderer(benchmark::State& state, const std::function<void(GPU& gpu)>& run)
{
  TimingEvents::Initialize();
  TempDir cache;
  Error error;
  g_gpu_device = GPUDevice::CreateDeviceForAPI(RenderAPI::Vulkan);
  if (!g_gpu_device ||
      !g_gpu_device->Create({}, cache.path(), 1, false, GPUVSyncMode::Disabled, false, false, std::nullopt, 0, &error))
  {
    state.SkipWithError(error.GetDescription().c_str());
    g_gpu_device.reset();
    TimingEvents::Shutdown();
    return;
  }
  {
    std::unique_ptr<GPU> gpu = GPU::CreateHardwareRenderer();
    if (!gpu)
      state.SkipWithError("the renderer was not created");
    else
      run(*gpu);
  }
  g_gpu_device->Destroy();
  g_gpu_device.reset();
  TimingEvents::Shutdown();
}

// The synthetic frame on lavapipe with the settings as they stand, drawn and finished on the device each iteration;
// with `label_filter` the run is labelled with the texture filter.
void RunSyntheticFramesOnLavapipe(benchmark::State& state, bool label_filter)
{
  RunOnLavapipeRenderer(state,
                        [&](GPU& gpu)
                        {
                          if (label_filter)
                            state.SetLabel(Settings::GetTextureFilterName(g_settings.gpu_texture_filter));
                          GPU_HW_Backend* hw = static_cast<GPU_HW&>(gpu).GetHWBackend();
                          for (auto _ : state)
                          {
                            PushSyntheticFrame(hw, 2000);
                            g_gpu_device->ExecuteAndWaitForGPUIdle();
                          }
                        });
}

// Wall time of the synthetic frame on lavapipe, drawn and finished on the device.
void BM_FrameTimeLavapipe(benchmark::State& state)
{
  UseDrawingSettings(static_cast<u8>(state.range(0)));
  RunSyntheticFramesOnLavapipe(state, false);
}
BENCHMARK(BM_FrameTimeLavapipe)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(10);

// The synthetic frame through a texture filter on lavapipe, at a resolution scale: (scale, filter).
void BM_FilteredFrameTimeLavapipe(benchmark::State& state)
{
  UseDrawingSettings(static_cast<u8>(state.range(0)));
  g_settings.gpu_texture_filter = static_cast<GPUTextureFilter>(state.range(1));
  g_settings.gpu_sprite_texture_filter = g_settings.gpu_texture_filter;
  RunSyntheticFramesOnLavapipe(state, true);
}
BENCHMARK(BM_FilteredFrameTimeLavapipe)
    ->ArgsProduct({{1, 2, 4, 8},
                   {static_cast<s64>(GPUTextureFilter::Nearest), static_cast<s64>(GPUTextureFilter::Bilinear),
                    static_cast<s64>(GPUTextureFilter::JINC2), static_cast<s64>(GPUTextureFilter::xBR),
                    static_cast<s64>(GPUTextureFilter::MMPX)}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Switching the texture filter of a running renderer on lavapipe (the pipelines are compiled again), with an empty
// shader cache and with one that already holds both filters.
void BM_FilterSwitchLavapipe(benchmark::State& state, bool warm)
{
  UseDrawingSettings(1);
  RunOnLavapipeRenderer(state,
                        [&](GPU& gpu)
                        {
                          const auto switch_to = [&gpu](GPUTextureFilter filter)
                          {
                            const Settings old_settings = g_settings;
                            g_settings.gpu_texture_filter = filter;
                            gpu.UpdateSettings(old_settings);
                          };
                          if (warm)
                          {
                            switch_to(GPUTextureFilter::Bilinear);
                            switch_to(GPUTextureFilter::Nearest);
                          }
                          for (auto _ : state)
                          {
                            Common::Timer timer;
                            switch_to(GPUTextureFilter::Bilinear);
                            state.SetIterationTime(timer.GetTimeSeconds());
                            state.PauseTiming();
                            switch_to(GPUTextureFilter::Nearest);
                            state.ResumeTiming();
                          }
                        });
}
BENCHMARK_CAPTURE(BM_FilterSwitchLavapipe, Cold, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_FilterSwitchLavapipe, Warm, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();

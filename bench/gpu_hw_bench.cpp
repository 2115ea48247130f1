// The hardware renderer's start-up on each software device (Vulkan on lavapipe, OpenGL on llvmpipe): the wall time
// of creating the renderer, which is almost all pipeline compilation, with a cold shader cache and with the cache
// the cold run filled. The count of pipelines made is a counter beside the time.
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/timer.h"

#include "util/gpu_device/gpu_device.h"

#include "core/gpu/gpu_hw.h"
#include "core/system/settings.h"
#include "core/system/timing_event.h"

#include "support/temp_dir.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

u32 CountPipelines(const GPU_HW_Backend* hw)
{
  u32 count = 0;
  for (u32 i = 0; i < GPU_HW_Backend::NUM_BATCH_PIPELINES; i++)
    count += hw->GetBatchPipeline(i) ? 1 : 0;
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

} // namespace

BENCHMARK_MAIN();

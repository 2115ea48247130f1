// What a capture costs its producers: 640 x 480 at 60 frames a second with 44.1 kHz stereo, into a back end that
// consumes everything at once.

#include "common/error.h"

#include "util/gpu_device/gpu_device.h"
#include "util/media_capture.h"

#include "allocation_counter.h"
#include "support/fake_gpu_device.h"
#include "support/temp_dir.h"
#include "support/test_media_capture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
void BM_DeliverFrameAndItsAudio(benchmark::State& state)
{
  TempDir dir;
  g_gpu_device = std::make_unique<FakeGPUDevice>();
  TestMediaCapture cap;
  cap.record = false;
  Error error;
  if (!cap.BeginCapture(60.0f, 1.0f, 640, 480, GPUTexture::Format::RGBA8, 44100, dir.Join("bench.mp4"), true, "", 6000,
                        "", true, "", 128, "", &error))
  {
    state.SkipWithError(error.GetDescription().c_str());
    return;
  }
  GPUTexture* texture = cap.GetRenderTexture();
  const std::vector<s16> samples(735 * 2, 0);

  // Steady state: every ring entry has its download texture.
  for (int i = 0; i < 12; i++)
  {
    cap.DeliverVideoFrame(texture);
    cap.DeliverAudioFrames(samples.data(), 735);
  }

  u64 allocations = 0;
  std::chrono::nanoseconds blocked{0};
  for (auto _ : state)
  {
    const u64 before = BenchAllocations::Count();
    const auto start = std::chrono::steady_clock::now();
    const bool okay = cap.DeliverVideoFrame(texture) && cap.DeliverAudioFrames(samples.data(), 735);
    blocked += std::chrono::steady_clock::now() - start;
    allocations += BenchAllocations::Count() - before;
    if (!okay)
    {
      state.SkipWithError("a delivery failed");
      break;
    }
  }

  const double frames = static_cast<double>(state.iterations());
  state.counters["blocked_us_per_frame"] =
      frames ? std::chrono::duration<double, std::micro>(blocked).count() / frames : 0.0;
  state.counters["allocs_per_frame"] = frames ? static_cast<double>(allocations) / frames : 0.0;

  cap.EndCapture(&error);
  g_gpu_device.reset();
}
BENCHMARK(BM_DeliverFrameAndItsAudio);
} // namespace

BENCHMARK_MAIN();

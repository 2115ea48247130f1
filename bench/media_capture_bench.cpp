// What a capture costs its producers: 640 x 480 at 60 frames a second with 44.1 kHz stereo, into a back end that
// consumes everything at once, and into the FFmpeg back end with libx264 and AAC at the default rates, paced like the
// emulator.

#include "common/error.h"

#include "util/gpu_device/gpu_device.h"
#include "util/media_capture.h"

#include "allocation_counter.h"
#include "support/fake_gpu_device.h"
#include "support/temp_dir.h"
#include "support/test_media_capture.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace
{
// Times one picture and the sound that belongs to it, 44100 / 60 = 735 stereo frames, handed over
// back to back with no pacing. Besides the benchmark's own time, each step adds up the time spent
// inside the two delivery calls and the allocations made during them.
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
  // Two interleaved values per stereo frame, so 1470 in all; the deliveries below pass the count
  // in frames, 735.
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
    // The allocation count is read outside the clock's interval on both sides, so reading it does
    // not add to the blocked time.
    const u64 before = BenchAllocations::Count();
    const auto start = std::chrono::steady_clock::now();
    // A refused picture means its sound is not delivered at all; either refusal ends the run.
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

// User and system time of all the process's threads so far, so only the difference of two calls is
// of use. The microsecond parts may add up to more than a second: 1.7 s and 2.6 s give 3000000 +
// 1300000 = 4300000.
u64 ProcessCPUMicroseconds()
{
  rusage usage = {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<u64>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000u +
         static_cast<u64>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Sixty seconds of moving bars and a 1 kHz tone, delivered at 60 frames a second in real time (one run takes a
// minute): the encoder thread's share of one core, the whole process's (libx264 runs threads of its own), how long
// the producer waits per frame, and deliveries the capture refused.
void BM_FFmpegX264AACAt60FpsRealTime(benchmark::State& state)
{
  // 3600 pictures with 735 stereo frames each make 2646000, exactly 60 seconds at 44.1 kHz, so
  // sound and picture stay level.
  constexpr u32 WIDTH = 640, HEIGHT = 480, FRAMES = 60 * 60, SAMPLES = 735;
  TempDir dir;
  g_gpu_device = std::make_unique<FakeGPUDevice>();
  Error error;
  std::unique_ptr<MediaCapture> cap = MediaCapture::Create(MediaCaptureBackend::FFmpeg, &error);
  if (!cap || !cap->BeginCapture(60.0f, 1.0f, WIDTH, HEIGHT, GPUTexture::Format::RGBA8, 44100, dir.Join("bench.mp4"),
                                 true, "", 6000, "", true, "", 128, "", &error))
  {
    state.SkipWithError(error.GetDescription().c_str());
    g_gpu_device.reset();
    return;
  }
  GPUTexture* texture = cap->GetRenderTexture();

  std::vector<u32> pixels(WIDTH * HEIGHT);
  std::vector<s16> samples(SAMPLES * 2);
  // The sample number runs on across pictures: 735 samples hold 16.67 cycles of the tone, so
  // restarting at each picture would break the wave.
  u64 refused_frames = 0, refused_samples = 0, sample = 0;
  std::chrono::nanoseconds blocked{0};
  double encoder_cpu_pct = 0.0, process_cpu_pct = 0.0, wall_seconds = 0.0;
  for (auto _ : state)
  {
    // The result of this call is not read; the figure kept is the one after the second call, at
    // the end of the run.
    cap->UpdateCaptureThreadUsage(0.0, 0.0);
    const u64 process_start = ProcessCPUMicroseconds();
    const auto start = std::chrono::steady_clock::now();
    for (u32 frame = 0; frame < FRAMES; frame++)
    {
      // Each deadline is counted from the start, not from the previous picture, so neither a late
      // wake-up nor rounding accumulates: picture 1 is due at 16666 us, picture 3 at 50000 us. A
      // picture already late goes out without a wait.
      std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<u64>(frame) * 1000000 / 60));
      for (u32 y = 0; y < HEIGHT; y++)
      {
        // Eight bars of 80 pixels, moving left by 4 pixels a picture. At x = 100 in picture 20,
        // (100 + 80) / 80 gives bar 2. The top byte stays 0xFF.
        for (u32 x = 0; x < WIDTH; x++)
          pixels[y * WIDTH + x] = 0xFF000000u | (((x + frame * 4) / 80 % 8) * 0x1F3F5Fu & 0xFFFFFFu);
      }
      for (u32 i = 0; i < SAMPLES; i++, sample++)
      {
        const s16 v =
            static_cast<s16>(std::lround(8000.0 * std::sin(2.0 * std::numbers::pi * 1000.0 * sample / 44100.0)));
        samples[i * 2] = v;
        samples[i * 2 + 1] = v;
      }
      texture->Update(0, 0, WIDTH, HEIGHT, pixels.data(), WIDTH * sizeof(u32));
      // The clock starts after the drawing, the tone and the texture upload, so only the two
      // deliveries count as waiting.
      const auto deliver_start = std::chrono::steady_clock::now();
      // A refusal is counted and the run goes on; refused sound counts as the whole block of 735.
      refused_frames += !cap->DeliverVideoFrame(texture);
      refused_samples += cap->DeliverAudioFrames(samples.data(), SAMPLES) ? 0 : SAMPLES;
      blocked += std::chrono::steady_clock::now() - deliver_start;
    }
    const double wall_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    cap->UpdateCaptureThreadUsage(100.0 / wall_us, 0.0);
    encoder_cpu_pct = cap->GetCaptureThreadUsage();
    // CPU time over wall time, where 100 is one core kept busy: 90 s of CPU time in a 60 s run
    // gives 150.
    process_cpu_pct = static_cast<double>(ProcessCPUMicroseconds() - process_start) * 100.0 / wall_us;
    wall_seconds = wall_us / 1e6;
  }

  if (!cap->EndCapture(&error))
    state.SkipWithError(error.GetDescription().c_str());
  state.counters["encoder_thread_cpu_pct"] = encoder_cpu_pct;
  state.counters["process_cpu_pct"] = process_cpu_pct;
  // The blocked time adds up over iterations but is divided by one run's pictures, so this relies
  // on the single iteration set at registration.
  state.counters["blocked_us_per_frame"] = std::chrono::duration<double, std::micro>(blocked).count() / FRAMES;
  state.counters["refused_frames"] = static_cast<double>(refused_frames);
  state.counters["refused_samples"] = static_cast<double>(refused_samples);
  state.counters["wall_s"] = wall_seconds;
  // Released by hand so that the capture is gone before the device; left to the end of the scope,
  // it would outlive it.
  cap.reset();
  g_gpu_device.reset();
}
BENCHMARK(BM_FFmpegX264AACAt60FpsRealTime)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace

BENCHMARK_MAIN();

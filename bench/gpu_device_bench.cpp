// The software renderer's display road on each device (Vulkan on lavapipe and OpenGL on llvmpipe here): upload a
// 1024x512 VRAM picture, draw it with the copy shader into a 640x480 target, copy that into a download texture and
// read it back. One benchmark per back end and upload format, with the time of each phase as counters.
#include "common/error.h"
#include "common/log.h"
#include "common/timer.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/shadergen.h"

#include "support/screen_quad_pipeline.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

namespace
{

// Holds what one run needs across iterations. The GPU objects come from g_gpu_device and have to
// be released before it is destroyed.
struct DisplayRoad
{
  std::unique_ptr<GPUTexture> vram;
  std::unique_ptr<GPUTexture> target;
  std::unique_ptr<GPUDownloadTexture> readback;
  std::unique_ptr<GPUPipeline> pipeline;
  std::vector<u8> pixels;
  std::vector<u8> out;
};

// On failure the device and some members may already exist, so the caller runs Teardown() after a
// false result as well.
bool Setup(DisplayRoad* road, RenderAPI api, GPUTexture::Format format, Error* error)
{
  Log::SetLogLevel(LOGLEVEL_ERROR);
  g_gpu_device = GPUDevice::CreateDeviceForAPI(api);
  if (!g_gpu_device ||
      !g_gpu_device->Create({}, {}, 0, false, GPUVSyncMode::Disabled, false, false, std::nullopt, 0, error))
  {
    return false;
  }

  ShaderGen shadergen(api, ShaderGen::GetShaderLanguageForAPI(api), false, false);
  std::unique_ptr<GPUShader> vs = g_gpu_device->CreateShader(GPUShaderStage::Vertex, shadergen.GetLanguage(),
                                                             shadergen.GenerateScreenQuadVertexShader(), error);
  std::unique_ptr<GPUShader> fs = g_gpu_device->CreateShader(GPUShaderStage::Fragment, shadergen.GetLanguage(),
                                                             shadergen.GenerateCopyFragmentShader(), error);
  // Both shaders are locals and are released on return; only the pipeline built from them is kept.
  if (!vs || !fs)
    return false;

  road->pipeline = g_gpu_device->CreatePipeline(ScreenQuadPipelineConfig(vs.get(), fs.get()), error);

  // At four bytes a pixel this is 2,097,152 bytes, and half that for the 16-bit format. The fill
  // below repeats every 256 bytes: 0, 31, 62 and so on, wrapping to 23 at index 9.
  road->pixels.resize(1024 * 512 * GPUTexture::GetPixelSize(format));
  for (size_t i = 0; i < road->pixels.size(); i++)
    road->pixels[i] = static_cast<u8>(i * 31);
  road->vram = g_gpu_device->CreateTexture(1024, 512, 1, 1, 1, GPUTexture::Type::DynamicTexture, format);
  road->target =
      g_gpu_device->CreateTexture(640, 480, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  // Target and readback stay RGBA8 whatever the upload format is, so only the upload and the
  // sampling differ between the formats.
  road->readback = g_gpu_device->CreateDownloadTexture(640, 480, GPUTexture::Format::RGBA8);
  road->out.resize(640 * 480 * 4);
  return (road->pipeline && road->vram && road->target && road->readback);
}

// The assignment frees the textures and the pipeline while their device is still alive. The null
// check lets this run even when no device was created.
void Teardown(DisplayRoad* road)
{
  *road = DisplayRoad();
  if (g_gpu_device)
  {
    g_gpu_device->Destroy();
    g_gpu_device.reset();
  }
}

void BM_DisplayRoad(benchmark::State& state, RenderAPI api, GPUTexture::Format format)
{
  DisplayRoad road;
  Error error;
  if (!Setup(&road, api, format, &error))
  {
    state.SkipWithError(error.GetDescription().c_str());
    Teardown(&road);
    return;
  }

  // Bytes per row of the source picture: 4096 for RGBA8 and 2048 for RGB5551.
  const u32 pitch = 1024 * GPUTexture::GetPixelSize(format);
  // The far edges come to 0.625 and 0.9375, so the 640x480 target shows an equally large part of
  // the picture, one texel to a pixel.
  const float src_rect[4] = {0.0f, 0.0f, 640.0f / 1024.0f, 480.0f / 512.0f};
  double upload = 0.0, draw = 0.0, readback = 0.0;
  for (auto _ : state)
  {
    Common::Timer timer;
    road.vram->Update(0, 0, 1024, 512, road.pixels.data(), pitch);
    // Reading and resetting in one call starts the next phase where this one ends, so no time
    // falls between the counters.
    upload += timer.GetTimeSecondsAndReset();

    g_gpu_device->SetRenderTarget(road.target.get());
    g_gpu_device->SetViewportAndScissor(0, 0, 640, 480);
    g_gpu_device->SetPipeline(road.pipeline.get());
    g_gpu_device->PushUniformBuffer(src_rect, sizeof(src_rect));
    g_gpu_device->SetTextureSampler(0, road.vram.get(), g_gpu_device->GetNearestSampler());
    // No vertex buffer is filled here; the vertex shader has to place the three vertices itself.
    g_gpu_device->Draw(3, 0);
    // Nothing has waited for the device yet, so this lap covers submitting the draw. Rendering
    // that is still outstanding is counted in the readback lap.
    draw += timer.GetTimeSecondsAndReset();

    road.readback->CopyFromTexture(0, 0, road.target.get(), 0, 0, 640, 480, 0, 0, true);
    road.readback->ReadTexels(0, 0, 640, 480, road.out.data(), 640 * 4);
    readback += timer.GetTimeSecondsAndReset();
    // Keeps the compiler from treating the pixels read back as unused.
    benchmark::DoNotOptimize(road.out.data());
  }

  const double frames = static_cast<double>(state.iterations());
  // The sums are in seconds over all iterations: 0.5 s over 100 frames is reported as 5 ms.
  state.counters["upload_ms"] = upload * 1000.0 / frames;
  state.counters["draw_ms"] = draw * 1000.0 / frames;
  state.counters["readback_ms"] = readback * 1000.0 / frames;
  Teardown(&road);
}

} // namespace

BENCHMARK_CAPTURE(BM_DisplayRoad, Vulkan_RGBA8, RenderAPI::Vulkan, GPUTexture::Format::RGBA8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DisplayRoad, Vulkan_RGB5551, RenderAPI::Vulkan, GPUTexture::Format::RGB5551)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DisplayRoad, OpenGL_RGBA8, RenderAPI::OpenGL, GPUTexture::Format::RGBA8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DisplayRoad, OpenGL_RGB5551, RenderAPI::OpenGL, GPUTexture::Format::RGB5551)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// ReShade FX stages on each device (Vulkan on lavapipe, OpenGL on llvmpipe): load and CompilePipeline of every
// built-in effect and of the largest effect of the effect compiler's test corpus, and the time of one Apply of the
// two-pass blur at 640x480 and at 2560x1920, read back so the frame is finished.
#include "common/error.h"
#include "common/log.h"
#include "common/path.h"
#include "common/timer.h"

#include "util/gpu_device/gpu_device.h"
#include "util/postprocessing/postprocessing.h"
#include "util/postprocessing/postprocessing_shader_fx.h"

#include "core/system/emu_folders.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

bool CreateDevice(RenderAPI api, Error* error)
{
  Log::SetLogLevel(LOGLEVEL_ERROR);
  // Has to be set before a shader is loaded by name, since the built-in effects are looked up
  // under the resources.
  EmuFolders::Resources = std::string(QB_SOURCE_DIR) + "/resources";
  // The device is a global and stays set when Create fails, so callers run DestroyDevice on the
  // failure path too.
  g_gpu_device = GPUDevice::CreateDeviceForAPI(api);
  return g_gpu_device &&
         g_gpu_device->Create({}, {}, 0, false, GPUVSyncMode::Disabled, false, false, std::nullopt, 0, error);
}

void DestroyDevice()
{
  // Post-processing is shut down first, while the device still exists. The check below covers a
  // device that was never made.
  PostProcessing::Shutdown();
  if (g_gpu_device)
  {
    g_gpu_device->Destroy();
    g_gpu_device.reset();
  }
}

void BM_ReShadeFXLoadAndCompile(benchmark::State& state, RenderAPI api, const char* effect)
{
  Error error;
  // The library may call this function several times with different iteration counts. Each call
  // makes its own device, outside the timed loop.
  if (!CreateDevice(api, &error))
  {
    state.SkipWithError(error.GetDescription().c_str());
    DestroyDevice();
    return;
  }
  for (auto _ : state)
  {
    // A new shader is made in each iteration and destroyed at its end, so the time covers load,
    // compile and teardown.
    std::unique_ptr<PostProcessing::Shader> shader = PostProcessing::TryLoadingShader(effect, false, &error);
    if (!shader || !shader->CompilePipeline(GPUTexture::Format::RGBA8, 640, 480, nullptr))
    {
      state.SkipWithError("the effect did not build");
      break;
    }
    benchmark::DoNotOptimize(shader.get());
  }
  DestroyDevice();
}

// The same from a file outside the resources: the stage is made directly, as the lookup only finds named stages.
void BM_ReShadeFXLoadAndCompileFile(benchmark::State& state, RenderAPI api, const char* relative_path)
{
  Error error;
  if (!CreateDevice(api, &error))
  {
    state.SkipWithError(error.GetDescription().c_str());
    DestroyDevice();
    return;
  }
  const std::string path = Path::Combine(QB_SOURCE_DIR, relative_path);
  for (auto _ : state)
  {
    // Made inside the loop for the same reason as above: every iteration starts from an unloaded
    // stage.
    std::unique_ptr<PostProcessing::ReShadeFXShader> shader = std::make_unique<PostProcessing::ReShadeFXShader>();
    if (!shader->LoadFromFile("corpus", path, false, &error) ||
        !shader->CompilePipeline(GPUTexture::Format::RGBA8, 640, 480, nullptr))
    {
      state.SkipWithError(error.GetDescription().c_str());
      break;
    }
    benchmark::DoNotOptimize(shader.get());
  }
  DestroyDevice();
}

void BM_ReShadeFXApplyBlur(benchmark::State& state, RenderAPI api, u32 width, u32 height)
{
  Error error;
  if (!CreateDevice(api, &error))
  {
    state.SkipWithError(error.GetDescription().c_str());
    DestroyDevice();
    return;
  }
  {
    // The inner block ends before DestroyDevice, so the shader, textures and readback buffer are
    // released while their device is still there. Moving them out to function scope would reverse
    // that order.
    std::unique_ptr<PostProcessing::Shader> shader = PostProcessing::TryLoadingShader("qb_blur", false, &error);
    // Mid-grey in all four channels. The cast makes the product size_t; 2560x1920 needs 19,660,800
    // bytes, with rows of 2560 * 4 = 10,240 bytes.
    std::vector<u8> pixels(static_cast<size_t>(width) * height * 4, 0x80);
    std::unique_ptr<GPUTexture> input = g_gpu_device->CreateTexture(
        width, height, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8, pixels.data(), width * 4);
    std::unique_ptr<GPUTexture> output =
        g_gpu_device->CreateTexture(width, height, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
    // One texel is enough: reading it back waits for the frame without adding the cost of copying
    // the whole picture.
    std::unique_ptr<GPUDownloadTexture> readback = g_gpu_device->CreateDownloadTexture(1, 1, GPUTexture::Format::RGBA8);
    // The null checks come first and short-circuit, so the shader is only used once all four
    // objects exist. Compiling and sizing use the same format and size as the output texture.
    if (!shader || !input || !output || !readback ||
        !shader->CompilePipeline(GPUTexture::Format::RGBA8, width, height, nullptr) ||
        !shader->ResizeOutput(GPUTexture::Format::RGBA8, width, height))
    {
      state.SkipWithError("the effect did not build");
    }
    else
    {
      u32 texel = 0;
      for (auto _ : state)
      {
        // The rectangle fills the whole output. The 640 and 480 stay fixed for both benchmark
        // sizes, while the input, output and rectangle grow.
        shader->Apply(input.get(), nullptr, output.get(),
                      GSVector4i(0, 0, static_cast<s32>(width), static_cast<s32>(height)), static_cast<s32>(width),
                      static_cast<s32>(height), 640, 480, width, height);
        readback->CopyFromTexture(0, 0, output.get(), 0, 0, 1, 1, 0, 0, true);
        // The texel is only available after the copy above, and handing it to DoNotOptimize keeps
        // the read from being dropped.
        readback->ReadTexels(0, 0, 1, 1, &texel, 4);
        benchmark::DoNotOptimize(texel);
      }
    }
  }
  DestroyDevice();
}

} // namespace

BENCHMARK_CAPTURE(BM_ReShadeFXLoadAndCompile, Vulkan_qb_blur, RenderAPI::Vulkan, "qb_blur")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReShadeFXLoadAndCompile, Vulkan_qb_scanlines, RenderAPI::Vulkan, "qb_scanlines")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReShadeFXLoadAndCompile, Vulkan_qb_lut, RenderAPI::Vulkan, "qb_lut")
    ->Unit(benchmark::kMillisecond);
// uniforms.fx is the corpus's largest effect: every uniform source, annotated options and an include.
BENCHMARK_CAPTURE(BM_ReShadeFXLoadAndCompileFile, Vulkan_corpus_uniforms, RenderAPI::Vulkan,
                  "tests/reshadefx/effects/uniforms.fx")
    ->Unit(benchmark::kMillisecond);
// The two sizes differ by a factor of 16 (307,200 against 4,915,200 pixels), so comparing them
// separates the per-pixel cost from the fixed cost of an Apply.
BENCHMARK_CAPTURE(BM_ReShadeFXApplyBlur, Vulkan_640x480, RenderAPI::Vulkan, 640, 480)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReShadeFXApplyBlur, Vulkan_2560x1920, RenderAPI::Vulkan, 2560, 1920)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReShadeFXApplyBlur, OpenGL_640x480, RenderAPI::OpenGL, 640, 480)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReShadeFXApplyBlur, OpenGL_2560x1920, RenderAPI::OpenGL, 2560, 1920)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

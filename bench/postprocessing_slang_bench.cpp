// Slang preset stages on lavapipe: Apply of a generated 8-pass preset from a 640x480 picture to 1280x960, in the
// steady state, each frame read back so it is finished. "new_textures" counts the textures the stage holds after
// the first two frames that it did not hold then (the pool keeps handing back the same ones: 0 expected).
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"

#include "util/gpu_device/gpu_device.h"
#include "util/postprocessing/postprocessing.h"
#include "util/postprocessing/postprocessing_shader_slang.h"

#include "support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using PostProcessing::SlangShader;

namespace
{

const char* const PASS = R"(#version 450
layout(push_constant) uniform Push { vec4 SourceSize; vec4 OutputSize; uint FrameCount; float Mix; } params;
layout(std140, set = 0, binding = 0) uniform UBO { mat4 MVP; } global;
#pragma parameter Mix "Mix" 0.5 0.0 1.0 0.05
#pragma stage vertex
layout(location = 0) in vec4 Position;
layout(location = 1) in vec2 TexCoord;
layout(location = 0) out vec2 vTexCoord;
void main() { gl_Position = global.MVP * Position; vTexCoord = TexCoord; }
#pragma stage fragment
layout(location = 0) in vec2 vTexCoord;
layout(location = 0) out vec4 FragColor;
layout(set = 0, binding = 2) uniform sampler2D Source;
layout(set = 0, binding = 3) uniform sampler2D OriginalHistory1;
layout(set = 0, binding = 4) uniform sampler2D PassFeedback1;
void main()
{
  vec2 d = params.SourceSize.zw;
  vec4 c = (texture(Source, vTexCoord - d) + texture(Source, vTexCoord + d)) * 0.5;
  FragColor = mix(c, texture(OriginalHistory1, vTexCoord) + texture(PassFeedback1, vTexCoord) * 0.1, params.Mix);
}
)";

std::set<GPUTexture*> HeldTextures(const SlangShader& shader)
{
  // The pointers are only compared, never followed or owned. As a set it counts a texture once
  // even if it turns up in two roles.
  std::set<GPUTexture*> held;
  for (const SlangShader::Pass& pass : shader.GetPasses())
  {
    held.insert(pass.output_texture.get());
    held.insert(pass.feedback_texture.get());
  }
  held.insert(shader.GetTexture({SlangShader::TextureKind::Original, 0}, 0));
  // History starts at 1, the picture before the current one, and includes the maximum itself.
  for (u32 i = 1; i <= shader.GetMaxHistory(); i++)
    held.insert(shader.GetTexture({SlangShader::TextureKind::OriginalHistory, i}, 0));
  // Inserting without checks and erasing null once covers every absent texture, such as the
  // feedback of a pass that has none.
  held.erase(nullptr);
  return held;
}

void BM_SlangApplyEightPasses(benchmark::State& state)
{
  Log::SetLogLevel(LOGLEVEL_ERROR);
  Error error;
  g_gpu_device = GPUDevice::CreateDeviceForAPI(RenderAPI::Vulkan);
  if (!g_gpu_device ||
      !g_gpu_device->Create({}, {}, 0, false, GPUVSyncMode::Disabled, false, false, std::nullopt, 0, &error))
  {
    state.SkipWithError(error.GetDescription().c_str());
    g_gpu_device.reset();
    return;
  }

  {
    // Pass 0 doubles the picture, the last fills the viewport; pass 1's own previous output is read back.
    TempDir dir;
    std::string preset = "shaders = 8\nscale_type0 = source\nscale0 = 2\n";
    // All eight passes name the same file. Only pass 0 has a scale, taking 640x480 to 1280x960,
    // which is already the viewport size.
    for (u32 i = 0; i < 8; i++)
      preset += fmt::format("shader{} = pass.slang\n", i);
    // Both files must be on disk before LoadFromFile, because the preset refers to the shader by a
    // name relative to its own folder.
    FileSystem::WriteStringToFile(dir.Join("pass.slang").c_str(), PASS);
    FileSystem::WriteStringToFile(dir.Join("eight.slangp").c_str(), preset);

    SlangShader shader;
    std::vector<u8> pixels(640 * 480 * 4, 0x80);
    std::unique_ptr<GPUTexture> input = g_gpu_device->CreateTexture(640, 480, 1, 1, 1, GPUTexture::Type::Texture,
                                                                    GPUTexture::Format::RGBA8, pixels.data(), 640 * 4);
    std::unique_ptr<GPUTexture> output =
        g_gpu_device->CreateTexture(1280, 960, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
    std::unique_ptr<GPUDownloadTexture> readback = g_gpu_device->CreateDownloadTexture(1, 1, GPUTexture::Format::RGBA8);
    u32 texel = 0;
    // The warm-up and the timed loop share this, so they do the same work. The pointers it uses
    // are checked for null before its first call.
    const auto frame = [&]()
    {
      const bool ok =
          shader.Apply(input.get(), nullptr, output.get(), GSVector4i(0, 0, 1280, 960), 640, 480, 640, 480, 1280, 960);
      readback->CopyFromTexture(0, 0, output.get(), 0, 0, 1, 1, 0, 0, true);
      readback->ReadTexels(0, 0, 1, 1, &texel, 4);
      benchmark::DoNotOptimize(texel);
      return ok;
    };

    // The order matters: load, compile, check the textures, then draw. The first frame has no
    // previous picture or output to read; the second has both, so the set of textures taken
    // afterwards is the settled one.
    if (!shader.LoadFromFile("eight", dir.Join("eight.slangp").c_str(), &error) ||
        !shader.CompilePipeline(GPUTexture::Format::RGBA8, 1280, 960, nullptr) || !input || !output || !readback ||
        !frame() || !frame())
    {
      state.SkipWithError("the preset did not build or draw");
    }
    else
    {
      const std::set<GPUTexture*> settled = HeldTextures(shader);
      u64 new_textures = 0;
      for (auto _ : state)
      {
        frame();
        // Counted per frame, so one unfamiliar texture held for ten frames adds 10. Textures that
        // merely swap roles, such as output and feedback, add nothing. This bookkeeping is inside
        // the timed loop and is part of the reported time.
        for (GPUTexture* texture : HeldTextures(shader))
          new_textures += settled.count(texture) ? 0 : 1;
      }
      state.counters["held_textures"] = static_cast<double>(settled.size());
      state.counters["new_textures"] = static_cast<double>(new_textures);
    }
  }

  // The block above has already released the shader and textures, so what remains is to shut down
  // post-processing and then the device, in that order.
  PostProcessing::Shutdown();
  g_gpu_device->Destroy();
  g_gpu_device.reset();
}

} // namespace

BENCHMARK(BM_SlangApplyEightPasses)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

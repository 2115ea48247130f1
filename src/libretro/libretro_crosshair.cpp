#include "libretro/libretro_crosshair.h"

#include "common/error.h"
#include "common/log.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/shadergen.h"

#include <algorithm>
#include <memory>

LOG_CHANNEL(LibretroCrosshair);

namespace LibretroCrosshair
{
static std::unique_ptr<GPUPipeline> s_pipeline;
static bool s_pipeline_failed = false;

static bool CreatePipeline();
} // namespace LibretroCrosshair

std::vector<LibretroCrosshair::Bar> LibretroCrosshair::GetBars(std::span<const LibretroInput::Crosshair> crosshairs,
                                                               u32 width, u32 height)
{
  std::vector<Bar> bars;
  if (crosshairs.empty())
    return bars;

  const s32 w = static_cast<s32>(width);
  const s32 h = static_cast<s32>(height);
  const s32 t = std::max(h / 480, 1);
  const s32 a = (h / 40 >= 5) ? (h / 40) : 4;
  bars.reserve(crosshairs.size() * 4);
  for (const LibretroInput::Crosshair& ch : crosshairs)
  {
    const s32 x = static_cast<s32>(ch.x * static_cast<float>(width));
    const s32 y = static_cast<s32>(ch.y * static_cast<float>(height));
    const u32 c = PLAYER_COLORS[ch.pad % PLAYER_COLORS.size()];
    bars.push_back({x - a - t, y - 2 * t, x + a + 1 + t, y + 2 * t + 1, 0});
    bars.push_back({x - 2 * t, y - a - t, x + 2 * t + 1, y + a + 1 + t, 0});
    bars.push_back({x - a, y - t, x + a + 1, y + t + 1, c});
    bars.push_back({x - t, y - a, x + t + 1, y + a + 1, c});
  }

  for (Bar& bar : bars)
  {
    bar.left = std::clamp(bar.left, 0, w);
    bar.right = std::clamp(bar.right, 0, w);
    bar.top = std::clamp(bar.top, 0, h);
    bar.bottom = std::clamp(bar.bottom, 0, h);
  }
  return bars;
}

std::vector<LibretroCrosshair::Bar> LibretroCrosshair::GetBars(u32 width, u32 height)
{
  return GetBars(LibretroInput::GetCrosshairs(), width, height);
}

void LibretroCrosshair::Draw(u32* pixels, u32 width, u32 height)
{
  if (LibretroInput::GetCrosshairs().empty())
    return;
  DrawBars(GetBars(width, height), pixels, width, height);
}

void LibretroCrosshair::DrawBars(std::span<const Bar> bars, u32* pixels, u32 width, u32 height)
{
  for (const Bar& bar : bars)
  {
    for (s32 y = bar.top; y < bar.bottom; y++)
    {
      u32* row = pixels + static_cast<size_t>(y) * width;
      std::fill(row + bar.left, row + std::max(bar.left, bar.right), bar.color & 0xFFFFFFu);
    }
  }
}

void LibretroCrosshair::Draw(GPUTexture* texture)
{
  if (LibretroInput::GetCrosshairs().empty())
    return;
  DrawBars(GetBars(texture->GetWidth(), texture->GetHeight()), texture);
}

bool LibretroCrosshair::CreatePipeline()
{
  const GPUDevice::DeviceFeatures& features = g_gpu_device->GetFeatures();
  ShaderGen shadergen(g_gpu_device->GetRenderAPI(), ShaderGen::GetShaderLanguageForAPI(g_gpu_device->GetRenderAPI()),
                      features.dual_source_blend, features.framebuffer_fetch);

  Error error;
  std::unique_ptr<GPUShader> vs = g_gpu_device->CreateShader(
      GPUShaderStage::Vertex, shadergen.GetLanguage(), shadergen.GenerateScreenQuadVertexShader(0.0f), &error, "main");
  std::unique_ptr<GPUShader> fs =
      vs ? g_gpu_device->CreateShader(GPUShaderStage::Fragment, shadergen.GetLanguage(),
                                      shadergen.GenerateFillFragmentShader(), &error, "main")
         : nullptr;
  if (vs && fs)
  {
    GPUPipeline::GraphicsConfig config = {};
    config.layout = GPUPipeline::Layout::SingleTextureAndPushConstants;
    config.primitive = GPUPipeline::Topology::Triangles;
    config.input_layout = {};
    config.rasterization = GPUPipeline::RasterizationState::GetNoCullState();
    config.depth = GPUPipeline::DepthState::GetNoTestsState();
    config.blend = GPUPipeline::BlendState::GetNoBlendingState();
    config.vertex_shader = vs.get();
    config.geometry_shader = nullptr;
    config.fragment_shader = fs.get();
    config.SetTargetFormats(GPUTexture::Format::RGBA8);
    config.samples = 1;
    config.per_sample_shading = false;
    config.render_pass_flags = GPUPipeline::NoRenderPassFlags;
    s_pipeline = g_gpu_device->CreatePipeline(config, &error);
  }

  if (!s_pipeline)
  {
    ERROR_LOG("Failed to create the crosshair pipeline: {}", error.GetDescription());
    s_pipeline_failed = true;
    return false;
  }
  return true;
}

void LibretroCrosshair::DrawBars(std::span<const Bar> bars, GPUTexture* texture)
{
  if (bars.empty() || !g_gpu_device)
    return;
  if (!s_pipeline && (s_pipeline_failed || !CreatePipeline()))
    return;

  g_gpu_device->SetRenderTarget(texture);
  g_gpu_device->SetPipeline(s_pipeline.get());
  for (const Bar& bar : bars)
  {
    if (bar.left >= bar.right || bar.top >= bar.bottom)
      continue;

    const float color[4] = {static_cast<float>((bar.color >> 16) & 0xFF) / 255.0f,
                            static_cast<float>((bar.color >> 8) & 0xFF) / 255.0f,
                            static_cast<float>(bar.color & 0xFF) / 255.0f, 1.0f};
    g_gpu_device->PushUniformBuffer(color, sizeof(color));
    g_gpu_device->SetViewportAndScissor(bar.left, bar.top, bar.right - bar.left, bar.bottom - bar.top);
    g_gpu_device->Draw(3, 0);
  }
}

void LibretroCrosshair::DestroyResources()
{
  s_pipeline.reset();
  s_pipeline_failed = false;
}

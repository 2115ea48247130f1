#include "core/gpu/gpu_hw_shadergen.h"

#include "common/error.h"

#include "util/gpu_device/opengl/opengl_pipeline.h"

#include "core/gpu/gpu_hw.h"

#include "support/fake_gpu_device.h"
#include "support/offscreen_gpu_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using BatchRenderMode = GPU_HW_Backend::BatchRenderMode;
using BatchTextureMode = GPU_HW_Backend::BatchTextureMode;

struct Shader
{
  std::string name;
  GPUShaderStage stage;
  std::string source;
  // The 0/1 switches the source must define.
  std::vector<const char*> switches;
};

struct GenConfig
{
  u32 scale;
  u32 samples;
  bool true_color;
  bool write_mask_as_depth;
};

const std::vector<const char*> s_fragment_switches = {
    "TRANSPARENCY",
    "TRANSPARENCY_ONLY_OPAQUE",
    "TRANSPARENCY_ONLY_TRANSPARENT",
    "SHADER_BLENDING",
    "CHECK_MASK_BIT",
    "TEXTURED",
    "PALETTE",
    "PALETTE_4_BIT",
    "PALETTE_8_BIT",
    "DITHERING",
    "DITHERING_SCALED",
    "DEBANDING",
    "INTERLACING",
    "TRUE_COLOR",
    "TEXTURE_FILTERING",
    "UV_LIMITS",
    "USE_ROV",
    "USE_ROV_DEPTH",
    "ROV_DEPTH_TEST",
    "USE_DUAL_SOURCE",
    "WRITE_MASK_AS_DEPTH",
    "FORCE_ROUND_TEXCOORDS",
    "UPSCALED",
    "MULTISAMPLING",
};

// Every batch variant the renderer can make on a device with dual-source blending, with shader blending through
// feedback loops when allowed, and with rasterizer-ordered views when asked.
std::vector<Shader> BatchShaders(GPU_HW_ShaderGen& sg, bool shader_blend, bool rov)
{
  std::vector<Shader> shaders;
  for (const bool textured : {false, true})
  {
    for (const bool palette : {false, true})
    {
      if (palette && !textured)
        continue;
      for (const bool uv_limits : {false, true})
      {
        for (const bool pgxp_depth : {false, true})
        {
          shaders.push_back(
              {fmt::format("vertex t{} p{} uv{} z{}", textured, palette, uv_limits, pgxp_depth),
               GPUShaderStage::Vertex,
               sg.GenerateBatchVertexShader(textured, palette, uv_limits, !palette, pgxp_depth),
               {"TEXTURED", "PALETTE", "UV_LIMITS", "FORCE_ROUND_TEXCOORDS", "PGXP_DEPTH", "MULTISAMPLING"}});
        }
      }
    }
  }

  for (u32 r = 0; r < GPU_HW_Backend::NUM_RENDER_MODES; r++)
  {
    const bool sb = (r == static_cast<u32>(BatchRenderMode::ShaderBlend));
    if (sb && !shader_blend)
      continue;
    for (u32 t = 0; t < GPU_HW_Backend::NUM_TRANSPARENCY_MODES; t++)
    {
      if (!sb && t != static_cast<u32>(GPUTransparencyMode::Disabled))
        continue;
      for (u32 m = 0; m < 4; m++)
      {
        for (const bool check_mask : {false, true})
        {
          if (check_mask && !sb)
            continue;
          for (const bool dither : {false, true})
          {
            for (const bool interlace : {false, true})
            {
              // ROV variants: colour only, and with the depth image with and without its test.
              for (u32 rov_form = 0; rov_form < ((sb && rov) ? 4u : 1u); rov_form++)
              {
                shaders.push_back(
                    {fmt::format("fragment r{} t{} m{} c{} d{} i{} rov{}", r, t, m, check_mask, dither, interlace,
                                 rov_form),
                     GPUShaderStage::Fragment,
                     sg.GenerateBatchFragmentShader(
                         static_cast<BatchRenderMode>(r), static_cast<GPUTransparencyMode>(t),
                         static_cast<BatchTextureMode>(m), GPUTextureFilter::Nearest, (m % 2) == 0, m == 1, dither,
                         interlace, check_mask, rov_form != 0, rov_form >= 2, rov_form == 3),
                     s_fragment_switches});
              }
            }
          }
        }
      }
    }
  }

  // A filter other than nearest, through its sampling function.
  shaders.push_back(
      {"fragment filtered", GPUShaderStage::Fragment,
       sg.GenerateBatchFragmentShader(BatchRenderMode::TransparentSinglePass, GPUTransparencyMode::Disabled,
                                      BatchTextureMode::Direct16Bit, GPUTextureFilter::Bilinear, true, false, true,
                                      false, false, false, false, false),
       s_fragment_switches});
  return shaders;
}

std::vector<Shader> UtilityShaders(GPU_HW_ShaderGen& sg, bool storage_buffer, bool texture_buffer)
{
  std::vector<Shader> shaders;
  for (const bool wrapped : {false, true})
  {
    for (const bool interlaced : {false, true})
    {
      shaders.push_back({fmt::format("fill w{} i{}", wrapped, interlaced),
                         GPUShaderStage::Fragment,
                         sg.GenerateVRAMFillFragmentShader(wrapped, interlaced),
                         {"WRITE_MASK_AS_DEPTH", "WRAPPED", "INTERLACED", "MULTISAMPLING"}});
    }
  }
  shaders.push_back({"copy",
                     GPUShaderStage::Fragment,
                     sg.GenerateVRAMCopyFragmentShader(),
                     {"WRITE_MASK_AS_DEPTH", "CHECK_MASK_BY_FETCH", "MSAA_COPY", "MULTISAMPLING"}});
  shaders.push_back({"write texture",
                     GPUShaderStage::Fragment,
                     sg.GenerateVRAMWriteFragmentShader(false, false),
                     {"WRITE_MASK_AS_DEPTH", "CHECK_MASK_BY_FETCH", "USE_BUFFER"}});
  if (texture_buffer)
  {
    shaders.push_back({"write texture buffer",
                       GPUShaderStage::Fragment,
                       sg.GenerateVRAMWriteFragmentShader(true, false),
                       {"WRITE_MASK_AS_DEPTH", "CHECK_MASK_BY_FETCH", "USE_BUFFER"}});
  }
  if (storage_buffer)
  {
    shaders.push_back({"write storage buffer",
                       GPUShaderStage::Fragment,
                       sg.GenerateVRAMWriteFragmentShader(true, true),
                       {"WRITE_MASK_AS_DEPTH", "CHECK_MASK_BY_FETCH", "USE_BUFFER"}});
  }
  shaders.push_back({"read", GPUShaderStage::Fragment, sg.GenerateVRAMReadFragmentShader(), {"MULTISAMPLING"}});
  for (const bool color_24bit : {false, true})
  {
    shaders.push_back({fmt::format("extract 24-bit {}", color_24bit),
                       GPUShaderStage::Fragment,
                       sg.GenerateVRAMExtractFragmentShader(color_24bit, false),
                       {"COLOR_24BIT", "DEPTH_BUFFER", "MULTISAMPLED"}});
  }
  shaders.push_back({"extract depth",
                     GPUShaderStage::Fragment,
                     sg.GenerateVRAMExtractFragmentShader(false, true),
                     {"COLOR_24BIT", "DEPTH_BUFFER", "MULTISAMPLED"}});
  shaders.push_back({"update depth", GPUShaderStage::Fragment, sg.GenerateVRAMUpdateDepthFragmentShader(), {}});
  shaders.push_back({"wireframe geometry", GPUShaderStage::Geometry, sg.GenerateWireframeGeometryShader(), {}});
  shaders.push_back({"wireframe", GPUShaderStage::Fragment, sg.GenerateWireframeFragmentShader(), {}});
  shaders.push_back({"screen quad", GPUShaderStage::Vertex, sg.GenerateScreenQuadVertexShader(1.0f), {}});
  return shaders;
}

void ExpectSwitchesAreZeroOrOne(const Shader& shader)
{
  for (const char* name : shader.switches)
  {
    const std::string off = fmt::format("#define {} 0\n", name);
    const std::string on = fmt::format("#define {} 1\n", name);
    EXPECT_TRUE(shader.source.find(off) != std::string::npos || shader.source.find(on) != std::string::npos)
        << shader.name << ": " << name;
  }
}

const GenConfig s_configs[] = {
    {1, 1, true, true},
    {2, 1, false, false},
    {1, 4, true, true},
};

class GPUHWShaderGenVulkanTest : public ::testing::TestWithParam<GenConfig>
{
};

TEST_P(GPUHWShaderGenVulkanTest, EverySourceCompilesToSPIRV)
{
  const GenConfig& config = GetParam();
  FakeGPUDevice device(RenderAPI::Vulkan);
  GPU_HW_ShaderGen sg(RenderAPI::Vulkan, config.scale, config.samples, config.samples > 1, config.true_color,
                      config.scale > 1, config.write_mask_as_depth, false, true, false, !config.true_color);
  std::vector<Shader> shaders = BatchShaders(sg, true, config.samples == 1);
  for (Shader& shader : UtilityShaders(sg, true, true))
    shaders.push_back(std::move(shader));

  for (const Shader& shader : shaders)
  {
    ExpectSwitchesAreZeroOrOne(shader);
    Error error;
    DynamicHeapArray<u8> spirv;
    EXPECT_TRUE(device.CompileGLSLShaderToVulkanSpv(shader.stage, GPUShaderLanguage::GLSLVK, shader.source, "main",
                                                    false, false, &spirv, &error))
        << shader.name << ": " << error.GetDescription() << "\n"
        << shader.source;
    if (HasFailure())
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Configs, GPUHWShaderGenVulkanTest, ::testing::ValuesIn(s_configs),
                         [](const ::testing::TestParamInfo<GenConfig>& info)
                         { return fmt::format("Scale{}Samples{}", info.param.scale, info.param.samples); });

class GPUHWShaderGenOpenGLTest : public ::testing::TestWithParam<GenConfig>
{
protected:
  void SetUp() override { ASSERT_TRUE(CreateOffscreenGPUDevice(RenderAPI::OpenGL)); }
  void TearDown() override { DestroyOffscreenGPUDevice(); }
};

TEST_P(GPUHWShaderGenOpenGLTest, EverySourceCompilesOnLlvmpipe)
{
  const GenConfig& config = GetParam();
  const GPUDevice::DeviceFeatures& features = g_gpu_device->GetFeatures();
  GPU_HW_ShaderGen sg(RenderAPI::OpenGL, config.scale, config.samples, config.samples > 1, config.true_color,
                      config.scale > 1, config.write_mask_as_depth, false, features.dual_source_blend,
                      features.framebuffer_fetch, !config.true_color);
  // Shader blending needs framebuffer fetch here; OpenGL offers no rasterizer-ordered views.
  std::vector<Shader> shaders = BatchShaders(sg, features.framebuffer_fetch, false);
  for (Shader& shader :
       UtilityShaders(sg, features.texture_buffers_emulated_with_ssbo, !features.texture_buffers_emulated_with_ssbo))
  {
    shaders.push_back(std::move(shader));
  }

  for (const Shader& shader : shaders)
  {
    ExpectSwitchesAreZeroOrOne(shader);
    // The device compiles when a pipeline first needs the shader: compile it now.
    Error error;
    std::unique_ptr<GPUShader> created =
        g_gpu_device->CreateShader(shader.stage, GPUShaderLanguage::GLSL, shader.source, &error);
    EXPECT_TRUE(created && static_cast<OpenGLShader*>(created.get())->Compile(&error))
        << shader.name << ": " << error.GetDescription() << "\n"
        << shader.source;
    if (HasFailure())
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Configs, GPUHWShaderGenOpenGLTest, ::testing::ValuesIn(s_configs),
                         [](const ::testing::TestParamInfo<GenConfig>& info)
                         { return fmt::format("Scale{}Samples{}", info.param.scale, info.param.samples); });

TEST(GPUHWShaderGenTest, DitherTableAsTheConsoleOrdersIt)
{
  GPU_HW_ShaderGen glsl(RenderAPI::Vulkan, 1, 1, false, false, false, false, false, false, false, false);
  const std::string source = glsl.GenerateBatchFragmentShader(
      BatchRenderMode::NoTransparency, GPUTransparencyMode::Disabled, BatchTextureMode::Disabled,
      GPUTextureFilter::Nearest, false, false, true, false, false, false, false, false);
  EXPECT_NE(source.find("CONSTANT int[16] s_dither_values = int[16]( -4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, "
                        "-1, 2, -2 );"),
            std::string::npos);
}

TEST(GPUHWShaderGenTest, DualSourceOnlyForBlendedPasses)
{
  GPU_HW_ShaderGen sg(RenderAPI::Vulkan, 1, 1, false, false, false, true, false, true, false, false);
  const auto dual = [&sg](BatchRenderMode mode, GPUTextureFilter filter)
  {
    return sg.GenerateBatchFragmentShader(mode, GPUTransparencyMode::Disabled, BatchTextureMode::Direct16Bit, filter,
                                          false, false, false, false, false, false, false, false)
               .find("#define USE_DUAL_SOURCE 1\n") != std::string::npos;
  };
  EXPECT_FALSE(dual(BatchRenderMode::NoTransparency, GPUTextureFilter::Nearest));
  EXPECT_FALSE(dual(BatchRenderMode::OpaquePass, GPUTextureFilter::Nearest));
  EXPECT_TRUE(dual(BatchRenderMode::TransparentSinglePass, GPUTextureFilter::Nearest));
  EXPECT_TRUE(dual(BatchRenderMode::TransparentPass, GPUTextureFilter::Nearest));
  EXPECT_TRUE(dual(BatchRenderMode::NoTransparency, GPUTextureFilter::Bilinear));
  EXPECT_FALSE(dual(BatchRenderMode::ShaderBlend, GPUTextureFilter::Bilinear));
}

} // namespace

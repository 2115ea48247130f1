/*
 * Generates the hardware renderer's shader sources for a set of configurations and compiles them,
 * to SPIR-V on a fake Vulkan device and as GLSL on an offscreen OpenGL device. Two builders return
 * lists of records holding a source, its stage, a label and the switches it must define. The
 * parameterised tests join both lists, check the switches as text, then compile, stopping at the
 * first failure. Two further tests compile nothing and search the generated text for the dither
 * table and the dual-source switch.
 */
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
  // Used in failure messages, so it has to tell one variant from the next.
  std::string name;
  GPUShaderStage stage;
  std::string source;
  // The 0/1 switches the source must define.
  std::vector<const char*> switches;
};

// The tables fill this by position, so the field order is part of their meaning: {2, 1, false,
// false, true, true} is scale 2, one sample, no true colour, no mask as depth, UV limits and
// forced rounding. Inserting a field in the middle would silently shift the values after it.
struct GenConfig
{
  u32 scale;
  u32 samples;
  bool true_color;
  bool write_mask_as_depth;
  bool uv_limits;
  bool force_round_texcoords;
};

// Shared by the batch fragment shaders. A switch that is off must still be defined as 0; leaving
// it out fails the check just as a value such as 2 does.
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
// feedback loops when allowed, and with rasterizer-ordered views when asked. The sprite modes differ from the
// plain ones only by the config's filter, UV limits and rounding.
std::vector<Shader> BatchShaders(const GPU_HW_ShaderGen::Config& base, bool shader_blend, bool rov)
{
  std::vector<Shader> shaders;
  // Two UV limit settings by two depth settings by four texture modes give 16 vertex shaders. The
  // base's own values for UV limits, rounding and PGXP depth are overwritten here, so they matter
  // just to the fragment shaders below.
  for (const bool uv_limits : {false, true})
  {
    for (const bool pgxp_depth : {false, true})
    {
      GPU_HW_ShaderGen::Config config = base;
      config.uv_limits = uv_limits;
      config.force_round_texcoords = true;
      config.pgxp_depth = pgxp_depth;
      GPU_HW_ShaderGen sg(config);
      for (const BatchTextureMode mode : {BatchTextureMode::Disabled, BatchTextureMode::Direct16Bit,
                                          BatchTextureMode::Palette4Bit, BatchTextureMode::SpriteDirect16Bit})
      {
        shaders.push_back(
            {fmt::format("vertex m{} uv{} z{}", static_cast<u32>(mode), uv_limits, pgxp_depth),
             GPUShaderStage::Vertex,
             sg.GenerateBatchVertexShader(GPUBatchKey{.texture_mode = mode}),
             {"TEXTURED", "PALETTE", "UV_LIMITS", "FORCE_ROUND_TEXCOORDS", "PGXP_DEPTH", "MULTISAMPLING"}});
      }
    }
  }

  // ROV variants: colour only, and with the depth image with and without its test.
  for (u32 rov_form = 0; rov_form < (rov ? 4u : 1u); rov_form++)
  {
    GPU_HW_ShaderGen::Config config = base;
    // Form 0 uses no ordered views, form 1 has colour alone, forms 2 and 3 add the depth image.
    // Forms 2 and 3 have the same generator configuration and differ by the key's depth test,
    // which the filter below sorts out.
    config.use_rov = (rov_form != 0);
    config.use_rov_depth = (rov_form >= 2);
    GPU_HW_ShaderGen sg(config);
    for (u32 i = 0; i < GPUBatchKey::COUNT; i++)
    {
      const GPUBatchKey key = GPUBatchKey::FromIndex(i);
      const bool sb = (key.render_mode == BatchRenderMode::ShaderBlend);
      // Walks the whole key space and drops what has no place in this form. Transparency and mask
      // checking are kept for shader blending alone, the other render modes appear just in form 0,
      // and a depth-tested key is taken in form 3 and nowhere else. For example, an opaque key
      // with the depth test set is dropped in form 0 by the depth rule and in form 3 by the render
      // mode rule.
      if (key.IsSprite() || (sb && !shader_blend) || (!sb && key.transparency != GPUTransparencyMode::Disabled) ||
          (!sb && key.check_mask) || (!sb && rov_form != 0) || (key.depth_test && rov_form != 3) ||
          (!key.depth_test && rov_form == 3))
      {
        continue;
      }
      // The depth test is missing from the label because the form already gives it: form 3 has it,
      // the others do not.
      shaders.push_back({fmt::format("fragment r{} t{} m{} c{} d{} i{} rov{}", static_cast<u32>(key.render_mode),
                                     static_cast<u32>(key.transparency), static_cast<u32>(key.texture_mode),
                                     key.check_mask, key.dithering, key.interlacing, rov_form),
                         GPUShaderStage::Fragment, sg.GenerateBatchFragmentShader(key), s_fragment_switches});
    }
  }

  // A filter other than nearest, through its sampling function.
  GPU_HW_ShaderGen::Config filtered = base;
  filtered.texture_filter = GPUTextureFilter::Bilinear;
  filtered.uv_limits = true;
  shaders.push_back({"fragment filtered", GPUShaderStage::Fragment,
                     GPU_HW_ShaderGen(filtered).GenerateBatchFragmentShader(
                         GPUBatchKey{.render_mode = BatchRenderMode::TransparentSinglePass,
                                     .texture_mode = BatchTextureMode::Direct16Bit,
                                     .dithering = true}),
                     s_fragment_switches});
  return shaders;
}

// The flags choose which buffer-backed VRAM write variants are made; the texture-backed one is
// made regardless. A device that reads its upload buffer in one way passes one flag, while the
// Vulkan test passes both.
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
    // The first argument asks for a buffer as the source and the second for a storage buffer, so
    // this is (true, false) and the storage variant below is (true, true).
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
  // An empty switch list makes the switch check pass without looking; such a source is tested by
  // compiling it.
  shaders.push_back({"update depth", GPUShaderStage::Fragment, sg.GenerateVRAMUpdateDepthFragmentShader(), {}});
  shaders.push_back({"wireframe geometry", GPUShaderStage::Geometry, sg.GenerateWireframeGeometryShader(), {}});
  shaders.push_back({"wireframe", GPUShaderStage::Fragment, sg.GenerateWireframeFragmentShader(), {}});
  shaders.push_back({"screen quad", GPUShaderStage::Vertex, sg.GenerateScreenQuadVertexShader(1.0f), {}});
  return shaders;
}

void ExpectSwitchesAreZeroOrOne(const Shader& shader)
{
  // The space after the name and the newline after the value make the match exact. Looking for
  // PALETTE does not find "#define PALETTE_4_BIT 0", and a value of 10 does not count as 1. The
  // expectation is not fatal, so all the missing switches of one shader are reported together.
  for (const char* name : shader.switches)
  {
    const std::string off = fmt::format("#define {} 0\n", name);
    const std::string on = fmt::format("#define {} 1\n", name);
    EXPECT_TRUE(shader.source.find(off) != std::string::npos || shader.source.find(on) != std::string::npos)
        << shader.name << ": " << name;
  }
}

// Derives the dependent options from the few in the table: more than one sample turns on
// per-sample shading, a scale above 1 turns on scaled dithering, and debanding is the opposite of
// true colour. The second table entry therefore gets scaled dithering and debanding but no
// per-sample shading. Filter, ordered views and PGXP depth keep their defaults until BatchShaders
// sets them.
GPU_HW_ShaderGen::Config MakeConfig(RenderAPI api, const GenConfig& config, bool dual_source, bool framebuffer_fetch)
{
  return {.render_api = api,
          .resolution_scale = config.scale,
          .multisamples = config.samples,
          .per_sample_shading = (config.samples > 1),
          .true_color = config.true_color,
          .scaled_dithering = (config.scale > 1),
          .debanding = !config.true_color,
          .write_mask_as_depth = config.write_mask_as_depth,
          .supports_dual_source_blend = dual_source,
          .supports_framebuffer_fetch = framebuffer_fetch,
          .uv_limits = config.uv_limits,
          .force_round_texcoords = config.force_round_texcoords};
}

const GenConfig s_configs[] = {
    {1, 1, true, true, false, false},
    {2, 1, false, false, true, true},
    {1, 4, true, true, true, false},
};

class GPUHWShaderGenVulkanTest : public ::testing::TestWithParam<GenConfig>
{
};

// The device features are fixed by hand here: dual-source blending on, framebuffer fetch off,
// shader blending allowed. The ordered-view variants are generated just for the single-sampled
// configurations.
TEST_P(GPUHWShaderGenVulkanTest, EverySourceCompilesToSPIRV)
{
  const GenConfig& config = GetParam();
  FakeGPUDevice device(RenderAPI::Vulkan);
  const GPU_HW_ShaderGen::Config sg_config = MakeConfig(RenderAPI::Vulkan, config, true, false);
  GPU_HW_ShaderGen sg(sg_config);
  std::vector<Shader> shaders = BatchShaders(sg_config, true, config.samples == 1);
  // The loop keeps the returned list alive until it ends, so its elements can be moved out instead
  // of copying long sources.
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
    // Also true after a failed switch check. Stopping here keeps the log to one full source
    // instead of one for each of the many variants.
    if (HasFailure())
      break;
  }
}

// Googletest needs the generated names to be unique, and they are built from scale and samples
// alone: Scale1Samples1, Scale2Samples1, Scale1Samples4. A new entry repeating such a pair needs
// another field in its name.
INSTANTIATE_TEST_SUITE_P(Configs, GPUHWShaderGenVulkanTest, ::testing::ValuesIn(s_configs),
                         [](const ::testing::TestParamInfo<GenConfig>& info)
                         { return fmt::format("Scale{}Samples{}", info.param.scale, info.param.samples); });

class GPUHWShaderGenOpenGLTest : public ::testing::TestWithParam<GenConfig>
{
protected:
  // A fatal failure here makes googletest skip the test body, which would otherwise use
  // g_gpu_device without a device. TearDown still runs.
  void SetUp() override { ASSERT_TRUE(CreateOffscreenGPUDevice(RenderAPI::OpenGL)); }
  void TearDown() override { DestroyOffscreenGPUDevice(); }
};

TEST_P(GPUHWShaderGenOpenGLTest, EverySourceCompilesOnLlvmpipe)
{
  const GenConfig& config = GetParam();
  const GPUDevice::DeviceFeatures& features = g_gpu_device->GetFeatures();
  // Blending support comes from the real device rather than constants, so the sources are those
  // this driver can be asked to compile.
  const GPU_HW_ShaderGen::Config sg_config =
      MakeConfig(RenderAPI::OpenGL, config, features.dual_source_blend, features.framebuffer_fetch);
  GPU_HW_ShaderGen sg(sg_config);
  // Shader blending needs framebuffer fetch here; OpenGL offers no rasterizer-ordered views.
  std::vector<Shader> shaders = BatchShaders(sg_config, features.framebuffer_fetch, false);
  // The two flags are opposites, so exactly one of the buffer-backed write variants is compiled.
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
    // The null check comes first, so a failed creation is reported with its error instead of being
    // dereferenced. The cast relies on the device being the OpenGL one made in SetUp.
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

// Compares the table as literal text, so a change in spacing or declaration style fails as well as
// a changed value or order.
TEST(GPUHWShaderGenTest, DitherTableAsTheConsoleOrdersIt)
{
  GPU_HW_ShaderGen glsl(GPU_HW_ShaderGen::Config{.render_api = RenderAPI::Vulkan});
  const std::string source = glsl.GenerateBatchFragmentShader(GPUBatchKey{.dithering = true});
  EXPECT_NE(source.find("CONSTANT int[16] s_dither_values = int[16]( -4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, "
                        "-1, 2, -2 );"),
            std::string::npos);
}

TEST(GPUHWShaderGenTest, DualSourceOnlyForBlendedPasses)
{
  const GPU_HW_ShaderGen::Config config = {
      .render_api = RenderAPI::Vulkan, .write_mask_as_depth = true, .supports_dual_source_blend = true};
  // Varies just the render mode and the filter. The device is said to support dual-source blending
  // throughout, so a false result comes from the generator's choice and not from a lacking
  // feature.
  const auto dual = [&config](BatchRenderMode mode, GPUTextureFilter filter)
  {
    GPU_HW_ShaderGen::Config filtered = config;
    filtered.texture_filter = filter;
    return GPU_HW_ShaderGen(filtered)
               .GenerateBatchFragmentShader(
                   GPUBatchKey{.render_mode = mode, .texture_mode = BatchTextureMode::Direct16Bit})
               .find("#define USE_DUAL_SOURCE 1\n") != std::string::npos;
  };
  EXPECT_FALSE(dual(BatchRenderMode::NoTransparency, GPUTextureFilter::Nearest));
  EXPECT_FALSE(dual(BatchRenderMode::OpaquePass, GPUTextureFilter::Nearest));
  EXPECT_TRUE(dual(BatchRenderMode::TransparentSinglePass, GPUTextureFilter::Nearest));
  EXPECT_TRUE(dual(BatchRenderMode::TransparentPass, GPUTextureFilter::Nearest));
  // The filter matters too: the same render mode that needs no second output with nearest sampling
  // gets one with bilinear, while shader blending goes without it even then.
  EXPECT_TRUE(dual(BatchRenderMode::NoTransparency, GPUTextureFilter::Bilinear));
  EXPECT_FALSE(dual(BatchRenderMode::ShaderBlend, GPUTextureFilter::Bilinear));
}

} // namespace

/*
 * Generates the display, deinterlacing and chroma-smoothing shaders through GPUShaderGen and
 * checks that they compile. One helper collects the sources with their stages; the Vulkan test
 * turns each into SPIR-V through the fake device, and the OpenGL test hands each to glslang as
 * plain GLSL. The last test reads only the text of the vertex shader, for the order of its uniform
 * names.
 */
#include "core/gpu/gpu_shadergen.h"

#include "common/error.h"
#include "common/file_system.h"

#include "support/fake_gpu_device.h"
#include "support/glslang_validator.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{

struct Shader
{
  std::string name;
  GPUShaderStage stage;
  std::string source;
};

// The language of the sources follows the API that sg was built for. A shader left out of this
// list is compiled by neither test.
std::vector<Shader> DisplayShaders(GPUShaderGen& sg)
{
  return {
      {"display vertex", GPUShaderStage::Vertex, sg.GenerateDisplayVertexShader()},
      {"display", GPUShaderStage::Fragment, sg.GenerateDisplayFragmentShader(false)},
      {"display clamped", GPUShaderStage::Fragment, sg.GenerateDisplayFragmentShader(true)},
      {"sharp bilinear", GPUShaderStage::Fragment, sg.GenerateDisplaySharpBilinearFragmentShader()},
      {"field extract", GPUShaderStage::Fragment, sg.GenerateInterleavedFieldExtractFragmentShader()},
      {"weave", GPUShaderStage::Fragment, sg.GenerateDeinterlaceWeaveFragmentShader()},
      {"blend", GPUShaderStage::Fragment, sg.GenerateDeinterlaceBlendFragmentShader()},
      {"motion adaptive", GPUShaderStage::Fragment, sg.GenerateFastMADReconstructFragmentShader()},
      {"chroma smoothing", GPUShaderStage::Fragment, sg.GenerateChromaSmoothingFragmentShader()},
  };
}

TEST(GPUShaderGenTest, EveryShaderCompilesForVulkan)
{
  FakeGPUDevice device(RenderAPI::Vulkan);
  GPUShaderGen sg(RenderAPI::Vulkan, false, false);
  EXPECT_EQ(sg.GetLanguage(), GPUShaderLanguage::GLSLVK);
  for (const Shader& shader : DisplayShaders(sg))
  {
    SCOPED_TRACE(shader.name);
    Error error;
    DynamicHeapArray<u8> spirv;
    EXPECT_TRUE(device.CompileGLSLShaderToVulkanSpv(shader.stage, GPUShaderLanguage::GLSLVK, shader.source, "main",
                                                    true, false, &spirv, &error))
        << error.GetDescription() << "\n"
        << shader.source;
  }
}

TEST(GPUShaderGenTest, EveryShaderCompilesForOpenGL)
{
  // The GL capabilities are static state rather than part of a generator, so they are set before
  // sg exists and put back to defaults at the end for later tests.
  ShaderGen::GLCapabilities caps;
  caps.gl_3_2 = true;
  caps.shading_language_version = "3.30";
  ShaderGen::SetGLCapabilities(caps);
  TempDir dir;
  GPUShaderGen sg(RenderAPI::OpenGL, false, false);
  EXPECT_EQ(sg.GetLanguage(), GPUShaderLanguage::GLSL);
  for (const Shader& shader : DisplayShaders(sg))
  {
    SCOPED_TRACE(shader.name);
    std::string output;
    EXPECT_TRUE(GlslangAccepts(dir, shader.source, shader.stage, &output)) << output << "\n" << shader.source;
  }
  ShaderGen::SetGLCapabilities({});
}

TEST(GPUShaderGenTest, DisplayBlockMembersInOrder)
{
  GPUShaderGen sg(RenderAPI::Vulkan, false, false);
  const std::string source = sg.GenerateDisplayVertexShader();
  size_t last = 0;
  for (const char* member :
       {"u_src_rect", "u_src_size", "u_clamp_rect", "u_params", "u_rotation_matrix0", "u_rotation_matrix1", "ClampUV"})
  {
    // find gives the first occurrence, so each name must first appear after the first appearance
    // of the one before it. In a uniform block that order decides the offsets at which the data is
    // read.
    const size_t at = source.find(member);
    ASSERT_NE(at, std::string::npos) << member;
    EXPECT_GT(at, last) << member;
    last = at;
  }
}

} // namespace

// Shader compilation through shaderc and SPIRV-Cross, the dumps of bad shaders, and the shader cache in CreateShader.

#include "common/file_system.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/shadergen.h"

#include "core/system/emu_folders.h"

#include "support/fake_gpu_device.h"
#include "support/glslang_validator.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace
{

bool Contains(std::string_view haystack, std::string_view needle)
{
  return haystack.find(needle) != std::string_view::npos;
}

// Pairs a ShaderGen method that takes no arguments with the stage its output belongs to, so that
// one loop can generate them all.
struct Generator
{
  const char* name;
  GPUShaderStage stage;
  std::string (ShaderGen::*generate)();
};

// This generator takes an argument and so doesn't fit the table's method pointer. BuiltInShaders
// adds it separately.
std::string ScreenQuad(ShaderGen& sg)
{
  return sg.GenerateScreenQuadVertexShader(0.0f);
}

const Generator s_generators[] = {
    {"UVQuad", GPUShaderStage::Vertex, &ShaderGen::GenerateUVQuadVertexShader},
    {"Fill", GPUShaderStage::Fragment, &ShaderGen::GenerateFillFragmentShader},
    {"Copy", GPUShaderStage::Fragment, &ShaderGen::GenerateCopyFragmentShader},
    {"ImGuiVertex", GPUShaderStage::Vertex, &ShaderGen::GenerateImGuiVertexShader},
    {"ImGuiFragment", GPUShaderStage::Fragment, &ShaderGen::GenerateImGuiFragmentShader},
};

// Points the global dumps folder at a temporary directory, so that broken shaders land where a
// test can read them. The device is never passed through Create, as compiling and translating work
// without it.
class ShaderCompileTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Kept for TearDown, because the folder is global and other tests would otherwise write into a
    // directory that has been deleted.
    m_old_dumps = EmuFolders::Dumps;
    EmuFolders::Dumps = m_dir.path();
  }
  void TearDown() override { EmuFolders::Dumps = m_old_dumps; }

  // Every built-in shader, generated for Vulkan.
  std::vector<std::pair<std::string, std::pair<GPUShaderStage, std::string>>> BuiltInShaders()
  {
    ShaderGen sg(RenderAPI::Vulkan, GPUShaderLanguage::GLSLVK, false, false);
    std::vector<std::pair<std::string, std::pair<GPUShaderStage, std::string>>> ret;
    ret.push_back({"ScreenQuad", {GPUShaderStage::Vertex, ScreenQuad(sg)}});
    // Calls the table's method on this generator, so all the shaders share one configuration.
    for (const Generator& g : s_generators)
      ret.push_back({g.name, {g.stage, (sg.*g.generate)()}});
    return ret;
  }

  TempDir m_dir;
  std::string m_old_dumps;
  FakeGPUDevice m_device{RenderAPI::Vulkan};
};

// Takes each shader down the whole path: generated GLSL to SPIR-V, SPIR-V to desktop GLSL and to
// GLSL ES, and then through glslang as an independent judge of the translated text.
TEST_F(ShaderCompileTest, EveryBuiltInShaderCompilesAndTranslates)
{
  for (const auto& [name, shader] : BuiltInShaders())
  {
    const auto& [stage, source] = shader;
    SCOPED_TRACE(name);

    Error error;
    DynamicHeapArray<u8> spirv;
    ASSERT_TRUE(m_device.CompileGLSLShaderToVulkanSpv(stage, GPUShaderLanguage::GLSLVK, source, "main", true, false,
                                                      &spirv, &error))
        << error.GetDescription();
    // A SPIR-V module starts with a header of five 32-bit words, so anything under 20 bytes can't
    // be one.
    ASSERT_GE(spirv.size(), 20u);
    u32 magic;
    std::memcpy(&magic, spirv.data(), sizeof(magic));
    // The SPIR-V magic number, which also shows that the words are in this machine's byte order.
    EXPECT_EQ(magic, 0x07230203u);

    for (const auto& [language, version] :
         {std::pair{GPUShaderLanguage::GLSL, 330u}, std::pair{GPUShaderLanguage::GLSLES, 300u}})
    {
      SCOPED_TRACE(GPUDevice::ShaderLanguageToString(language));
      std::string translated;
      ASSERT_TRUE(m_device.TranslateVulkanSpvToLanguage(spirv.cspan(), stage, language, version, &translated, &error))
          << error.GetDescription();
      EXPECT_TRUE(Contains(translated, (language == GPUShaderLanguage::GLSL) ? "#version 330" : "#version 300 es"));

      std::string glslang_output;
      // A translation may succeed and still give text that no compiler takes, so glslang has to
      // accept it. On failure its output and the shader are both printed.
      EXPECT_TRUE(GlslangAccepts(m_dir, translated, stage, &glslang_output)) << glslang_output << "\n" << translated;
    }
  }
}

TEST_F(ShaderCompileTest, OnlyVulkanGLSLCompilesToSPIRV)
{
  Error error;
  DynamicHeapArray<u8> spirv;
  EXPECT_FALSE(m_device.CompileGLSLShaderToVulkanSpv(GPUShaderStage::Vertex, GPUShaderLanguage::GLSL, "void main() {}",
                                                     "main", false, false, &spirv, &error));
  EXPECT_EQ(error.GetDescription(), "Unsupported source language for transpile: GLSL");
  // The language is refused before anything is compiled, so the output stays empty.
  EXPECT_TRUE(spirv.empty());
}

TEST_F(ShaderCompileTest, BrokenShadersAreDumpedInOrder)
{
  // Two different mistakes, an undefined function and a syntax error. As the texts differ, each
  // dump can be matched to its source.
  static constexpr const char* sources[] = {"#version 450 core\nvoid main() { undefined_call(); }\n",
                                            "#version 450 core\nvoid main() { int x = ; }\n"};
  ScopedLogRecorder log;
  for (const char* source : sources)
  {
    Error error;
    DynamicHeapArray<u8> spirv;
    // The message starts with the compile status, and shaderc's own text follows on the next line.
    // Only the start is compared, as that text isn't the tests' to fix.
    EXPECT_FALSE(m_device.CompileGLSLShaderToVulkanSpv(GPUShaderStage::Fragment, GPUShaderLanguage::GLSLVK, source,
                                                       "main", false, false, &spirv, &error));
    EXPECT_EQ(error.GetDescription().rfind("Failed to compile shader to SPIR-V: compilation_error\n", 0), 0u)
        << error.GetDescription();
  }

  for (u32 i = 0; i < 2; i++)
  {
    // Dumps are numbered from 1, so the first source, at index 0, is expected in bad_shader_1.txt.
    const std::optional<std::string> dump =
        FileSystem::ReadFileToString(m_dir.Join(fmt::format("bad_shader_{}.txt", i + 1)).c_str());
    ASSERT_TRUE(dump.has_value()) << i;
    // A dump holds the source unchanged, then the separator, then the errors.
    const std::string prefix = std::string(sources[i]) + "\n\n**** ERRORS ****\n";
    EXPECT_EQ(dump->rfind(prefix, 0), 0u) << *dump;
    EXPECT_GT(dump->size(), prefix.size()); // shaderc's complaint follows
  }
  EXPECT_FALSE(FileSystem::FileExists(m_dir.Join("bad_shader_3.txt").c_str()));
}

// With no dumps folder a broken shader is not written anywhere (the bare file name would land in the root).
TEST_F(ShaderCompileTest, WithoutADumpsFolderABrokenShaderIsNotDumped)
{
  // TearDown puts the saved folder back, so clearing it here affects this test alone.
  EmuFolders::Dumps.clear();
  ScopedLogRecorder log;
  Error error;
  DynamicHeapArray<u8> spirv;
  // The variable's name serves as a marker that can be searched for in a file of unknown origin.
  static constexpr const char* source = "#version 450 core\nvoid main() { int not_dumped = ; }\n";
  EXPECT_FALSE(m_device.CompileGLSLShaderToVulkanSpv(GPUShaderStage::Fragment, GPUShaderLanguage::GLSLVK, source,
                                                     "main", false, false, &spirv, &error));
  // The shader still gets its number although no file is written.
  EXPECT_TRUE(log.Find("Not dumping bad shader 1: no dumps folder is set.").has_value());
  // Other processes on the machine may have left a file there; this one's source must not be in it.
  const std::optional<std::string> root = FileSystem::ReadFileToString("/bad_shader_1.txt");
  EXPECT_TRUE(!root.has_value() || root->find("not_dumped") == std::string::npos);
}

TEST_F(ShaderCompileTest, BindingLayoutsAppearFromES310AndDesktop420)
{
  ShaderGen sg(RenderAPI::Vulkan, GPUShaderLanguage::GLSLVK, false, false);
  const std::string source = sg.GenerateCopyFragmentShader();
  DynamicHeapArray<u8> spirv;
  // Compiled once and translated four times, so any difference between the results comes from the
  // target language and version.
  ASSERT_TRUE(m_device.CompileGLSLShaderToVulkanSpv(GPUShaderStage::Fragment, GPUShaderLanguage::GLSLVK, source, "main",
                                                    false, false, &spirv, nullptr));

  struct Case
  {
    GPUShaderLanguage language;
    u32 version;
    bool bindings;
  };
  // Explicit bindings are core from GLSL ES 3.10 and desktop GLSL 4.20. Each language is tried at
  // that version and at a lower one, where the qualifier must be left out.
  static constexpr Case cases[] = {{GPUShaderLanguage::GLSLES, 310, true},
                                   {GPUShaderLanguage::GLSLES, 300, false},
                                   {GPUShaderLanguage::GLSL, 420, true},
                                   {GPUShaderLanguage::GLSL, 410, false}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.version);
    std::string translated;
    ASSERT_TRUE(m_device.TranslateVulkanSpvToLanguage(spirv.cspan(), GPUShaderStage::Fragment, c.language, c.version,
                                                      &translated, nullptr));
    EXPECT_EQ(Contains(translated, "binding = 0"), c.bindings) << translated;
  }
}

// A Metal fragment shader reading all eight textures and its own target.
std::string MetalFeedbackShader(bool framebuffer_fetch)
{
  // The body adds up the target's colour and the eight samples: o_col0 = LAST_FRAG_COLOR +
  // SAMPLE_TEXTURE(samp0, v_tex0) + ... up to samp7. Using every texture matters, because an
  // unused one could be missing from the translated shader and its slot couldn't be checked.
  ShaderGen sg(RenderAPI::Metal, GPUShaderLanguage::GLSLVK, false, framebuffer_fetch);
  std::stringstream ss;
  sg.WriteHeader(ss);
  for (u32 i = 0; i < 8; i++)
    sg.DeclareTexture(ss, fmt::format("samp{}", i).c_str(), i);
  sg.DeclareFragmentEntryPoint(ss, 0, 1, {}, true, 1, false, false, false, false, false, false, true);
  ss << "{\n  o_col0 = LAST_FRAG_COLOR";
  for (u32 i = 0; i < 8; i++)
    ss << " + SAMPLE_TEXTURE(samp" << i << ", v_tex0)";
  ss << ";\n}\n";
  return ss.str();
}

TEST_F(ShaderCompileTest, MetalFragmentShadersGetTheTextureSlots)
{
  for (const bool framebuffer_fetch : {false, true})
  {
    SCOPED_TRACE(framebuffer_fetch);
    FakeGPUDevice metal(RenderAPI::Metal);
    // The device's feature has to agree with the flag given to ShaderGen, since both decide how
    // the target's colour is read.
    metal.MutableFeatures().framebuffer_fetch = framebuffer_fetch;

    Error error;
    DynamicHeapArray<u8> spirv;
    ASSERT_TRUE(metal.CompileGLSLShaderToVulkanSpv(GPUShaderStage::Fragment, GPUShaderLanguage::GLSLVK,
                                                   MetalFeedbackShader(framebuffer_fetch), "main", true, false, &spirv,
                                                   &error))
        << error.GetDescription();

    std::string msl;
    ASSERT_TRUE(metal.TranslateVulkanSpvToLanguage(spirv.cspan(), GPUShaderStage::Fragment, GPUShaderLanguage::MSL, 230,
                                                   &msl, &error))
        << error.GetDescription();
    // Texture i must come out in slot i, 0 to 7.
    for (u32 i = 0; i < 8; i++)
      EXPECT_TRUE(Contains(msl, fmt::format("[[texture({})]]", i))) << i << "\n" << msl;
    // Without framebuffer fetch the target is read as a texture in slot 8, right after the eight
    // others. With it the colour comes from the attachment, and slot 8 stays unused.
    EXPECT_EQ(Contains(msl, "[[texture(8)]]"), !framebuffer_fetch) << msl;
    // The output is colour 0; with framebuffer fetch the target's current colour comes in as colour 0 as well.
    size_t colour_zero = 0;
    // Counts the occurrences by searching again from one character past the last match.
    for (size_t pos = msl.find("[[color(0)]]"); pos != std::string::npos; pos = msl.find("[[color(0)]]", pos + 1))
      colour_zero++;
    EXPECT_EQ(colour_zero, framebuffer_fetch ? 2u : 1u) << msl;
  }

  // A vertex shader has no texture slots.
  ShaderGen sg(RenderAPI::Metal, GPUShaderLanguage::GLSLVK, false, false);
  FakeGPUDevice metal(RenderAPI::Metal);
  DynamicHeapArray<u8> spirv;
  ASSERT_TRUE(metal.CompileGLSLShaderToVulkanSpv(GPUShaderStage::Vertex, GPUShaderLanguage::GLSLVK,
                                                 sg.GenerateImGuiVertexShader(), "main", true, false, &spirv, nullptr));
  std::string msl;
  ASSERT_TRUE(metal.TranslateVulkanSpvToLanguage(spirv.cspan(), GPUShaderStage::Vertex, GPUShaderLanguage::MSL, 230,
                                                 &msl, nullptr));
  EXPECT_FALSE(Contains(msl, "[[texture("));
}

TEST_F(ShaderCompileTest, UnsupportedTargetsAreRefused)
{
  ShaderGen sg(RenderAPI::Vulkan, GPUShaderLanguage::GLSLVK, false, false);
  DynamicHeapArray<u8> spirv;
  // The module is valid, so the refusals below can only be due to the target language.
  ASSERT_TRUE(m_device.CompileGLSLShaderToVulkanSpv(GPUShaderStage::Fragment, GPUShaderLanguage::GLSLVK,
                                                    sg.GenerateFillFragmentShader(), "main", true, false, &spirv,
                                                    nullptr));
  // SPV and None are not text languages that SPIR-V can be translated to. Each must fail with a
  // message naming it.
  for (const GPUShaderLanguage language : {GPUShaderLanguage::SPV, GPUShaderLanguage::None})
  {
    Error error;
    std::string out;
    EXPECT_FALSE(
        m_device.TranslateVulkanSpvToLanguage(spirv.cspan(), GPUShaderStage::Fragment, language, 0, &out, &error));
    EXPECT_EQ(error.GetDescription(),
              fmt::format("Unsupported target language {}.", GPUDevice::ShaderLanguageToString(language)));
  }
}

TEST_F(ShaderCompileTest, TranspilingHandsTheTranslatedTextToTheBackEnd)
{
  ShaderGen sg(RenderAPI::Vulkan, GPUShaderLanguage::GLSLVK, false, false);
  Error error;
  // Runs the compile and translate steps in one call and passes the result to the device's shader
  // creation.
  std::unique_ptr<GPUShader> shader = m_device.TranspileAndCreateShaderFromSource(
      GPUShaderStage::Fragment, GPUShaderLanguage::GLSLVK, sg.GenerateCopyFragmentShader(), "main",
      GPUShaderLanguage::GLSL, 330, nullptr, &error);
  ASSERT_NE(shader, nullptr) << error.GetDescription();
  // The fake shader keeps the source it was given, so the version line shows that it received the
  // translated GLSL.
  EXPECT_TRUE(Contains(static_cast<FakeGPUShader*>(shader.get())->source, "#version 330"));
}

} // namespace

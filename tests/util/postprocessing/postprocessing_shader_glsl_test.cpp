/*
 * Checks GLSL post-processing shaders in two stages. The plain tests need no device: they parse
 * option blocks out of shader text and compare the generated uniform block with the bytes written
 * for it. The fixture tests then create a Vulkan device on lavapipe, draw small textures through
 * single stages or whole chains, and read the pixels back. Chains are driven through settings, so
 * a test writes its shader files and stage settings first, then loads the stages, checks the
 * targets and applies the chain.
 */
#include "util/postprocessing/postprocessing_shader_glsl.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/memory_settings_interface.h"

#include "util/gpu_device/vulkan/vulkan_device.h"
#include "util/imgui/imgui_manager.h"
#include "util/postprocessing/postprocessing.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"

#include "support/log_recorder.h"
#include "support/offscreen_gpu_device.h"
#include "support/osd_recorder.h"
#include "support/temp_dir.h"
#include "support/vulkan_device_access.h"
#include "support/vulkan_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using PostProcessing::GLSLShader;
using PostProcessing::ShaderOption;

namespace
{

// The option block sits inside a comment, so the text is still valid GLSL. Two tests share it, and
// their sizes and offsets follow from its first two entries: adding, removing or reordering named
// options shifts those numbers.
constexpr const char* BOOL_AND_FLOAT3 = R"(/*
[configuration]

[OptionBool]
GUIName = Enable
OptionName = ENABLE
DefaultValue = true

[OptionRangeFloat]
OptionName = TINT
MinValue = 0.0, 0.0, 0.0
MaxValue = 1.0, 1.0, 1.0
DefaultValue = 0.25, 0.5, 0.75

[OptionRangeFloat]
GUIName = No name, dropped
DefaultValue = 1.0

[/configuration]
*/
void main() { SetOutput(Sample()); }
)";

// Copies the bytes instead of casting the pointer, because reading a u8 buffer through a float
// pointer breaks the aliasing rules. The offset is in bytes, and offset + 4 must not exceed the
// buffer size.
float Float(const std::vector<u8>& bytes, size_t offset)
{
  float f;
  std::memcpy(&f, bytes.data() + offset, sizeof(f));
  return f;
}

} // namespace

TEST(GLSLShaderTest, AFileWithoutOptionsHasOnlyTheCommonUniforms)
{
  GLSLShader shader("plain", "void main() { SetOutput(Sample()); }\n");
  EXPECT_TRUE(shader.GetOptions().empty());
  // The common members end with u_time, a float at byte 108, which gives 108 + 4 = 112. Options
  // start right after it.
  EXPECT_EQ(shader.GetUniformsSize(), 112u);
  EXPECT_TRUE(shader.IsValid());
}

TEST(GLSLShaderTest, OptionBlockGivesOptionsAndTheirUniformMembers)
{
  GLSLShader shader("opts", BOOL_AND_FLOAT3);
  ASSERT_EQ(shader.GetOptions().size(), 2u) << "the entry without OptionName is dropped";

  const ShaderOption& enable = shader.GetOptions()[0];
  EXPECT_EQ(enable.type, ShaderOption::Type::Bool);
  EXPECT_EQ(enable.ui_name, "Enable");
  EXPECT_EQ(enable.vector_size, 1u);
  // A bool option keeps its value in the integer member: "true" becomes 1.
  EXPECT_EQ(enable.value[0].int_value, 1);

  const ShaderOption& tint = shader.GetOptions()[1];
  EXPECT_EQ(tint.type, ShaderOption::Type::Float);
  EXPECT_EQ(tint.ui_name, "TINT") << "no GUIName: labelled with its name";
  EXPECT_EQ(tint.vector_size, 3u);
  EXPECT_EQ(tint.value[2].float_value, 0.75f);

  // Each option is padded to 16 bytes: 112 common + 16 for the bool + 16 for the float3 = 144.
  EXPECT_EQ(shader.GetUniformsSize(), 144u);
  const std::string block = shader.GenerateUniformBlock(RenderAPI::Vulkan);
  // The padding counter runs on across options instead of restarting: the int needs three fillers,
  // 0 to 2, and the float3 needs one, which becomes number 3.
  const std::string expected_options = "\n  int ENABLE;\n"
                                       "  int u_ubo_pad0;\n"
                                       "  int u_ubo_pad1;\n"
                                       "  int u_ubo_pad2;\n"
                                       "  float3 TINT;\n"
                                       "  float u_ubo_pad3;\n"
                                       "};\n\n";
  EXPECT_NE(block.find("{\n  float4 u_src_rect;\n  float2 u_src_size;\n"), std::string::npos) << block;
  EXPECT_NE(block.find("  float u_time;\n" + expected_options), std::string::npos) << block;
}

TEST(GLSLShaderTest, VectorSizeIsTheSmallestCountOfItsValues)
{
  // DefaultValue has two components and MinValue three, so the smaller count, 2, wins. The absent
  // MaxValue does not pull the size down to zero.
  GLSLShader shader("v2", "[configuration]\n[OptionRangeFloat]\nOptionName = V\nDefaultValue = 1, 2\n"
                          "MinValue = 0, 0, 0\n[/configuration]\n");
  ASSERT_EQ(shader.GetOptions().size(), 1u);
  EXPECT_EQ(shader.GetOptions()[0].vector_size, 2u);
  const std::string block = shader.GenerateUniformBlock(RenderAPI::Vulkan);
  EXPECT_NE(block.find("  float2 V;\n  float u_ubo_pad0;\n  float u_ubo_pad1;\n};"), std::string::npos) << block;
}

TEST(GLSLShaderTest, UnknownHeadersAndKeysAreLoggedAndSkipped)
{
  ScopedLogRecorder log;
  // The unknown header takes the keys below it along, so no option A appears. The unknown key
  // costs just its own line: B still receives the default that follows it. The lines end in CRLF,
  // and the closing quote directly after the text in both messages shows that the carriage return
  // is stripped.
  GLSLShader shader("bad", "[configuration]\r\n[Foo]\r\nOptionName = A\r\nDefaultValue = 1\r\n"
                           "[OptionRangeInteger]\r\nOptionName = B\r\nColour = red\r\nDefaultValue = 3\r\n"
                           "[/configuration]\r\n");
  EXPECT_TRUE(log.Contains("Invalid option type: '[Foo]'"));
  EXPECT_TRUE(log.Contains("Invalid option key: 'Colour = red'"));
  ASSERT_EQ(shader.GetOptions().size(), 1u);
  EXPECT_EQ(shader.GetOptions()[0].name, "B");
  EXPECT_EQ(shader.GetOptions()[0].value[0].int_value, 3);
}

TEST(GLSLShaderTest, AnEmptyFileFailsWhileEmptyTextLoadsAsInvalid)
{
  TempDir dir;
  const std::string path = dir.Join("empty.glsl");
  // Writing zero bytes still creates the file, which keeps this case apart from the nonexistent
  // path further down.
  ASSERT_TRUE(FileSystem::WriteBinaryFile(path.c_str(), "", 0));

  GLSLShader from_file;
  EXPECT_FALSE(from_file.LoadFromFile("empty", path.c_str(), nullptr));

  GLSLShader from_text;
  // A true result is therefore no proof of a usable shader; IsValid has to be asked as well.
  EXPECT_TRUE(from_text.LoadFromString("empty", "", nullptr));
  EXPECT_FALSE(from_text.IsValid());

  Error error;
  EXPECT_FALSE(from_file.LoadFromFile("missing", dir.Join("missing.glsl").c_str(), &error));
  EXPECT_FALSE(error.GetDescription().empty());
}

TEST(GLSLShaderTest, UniformsFollowTheRectangleAndSizes)
{
  GLSLShader shader("opts", BOOL_AND_FLOAT3);
  // The buffer must be GetUniformsSize bytes long, because the option values are written behind
  // the common members too.
  std::vector<u8> buffer(shader.GetUniformsSize());
  shader.FillUniformBuffer(buffer.data(), 0, 0, 640, 480, 640, 480, 1280, 960, 320, 240, 2.5f);

  EXPECT_EQ(Float(buffer, 0), 0.0f);
  EXPECT_EQ(Float(buffer, 4), 0.0f);
  // The third rectangle component is (640 - 1) / 640, one pixel short of the full width. The size
  // at byte 16 is the full 640 / 640 = 1.
  EXPECT_EQ(Float(buffer, 8), 639.0f / 640.0f);
  EXPECT_EQ(Float(buffer, 12), 479.0f / 480.0f);
  EXPECT_EQ(Float(buffer, 16), 1.0f);
  EXPECT_EQ(Float(buffer, 20), 1.0f);
  EXPECT_EQ(Float(buffer, 24), 640.0f);
  EXPECT_EQ(Float(buffer, 32), 1.0f / 640.0f);
  EXPECT_EQ(Float(buffer, 56), 1280.0f);
  EXPECT_EQ(Float(buffer, 64), 0.5f);
  EXPECT_EQ(Float(buffer, 88), 2.0f);
  // Of the widths passed in, 1280 / 320 is the pair that gives 4.
  EXPECT_EQ(Float(buffer, 104), 4.0f);
  EXPECT_EQ(Float(buffer, 108), 2.5f);

  s32 enable;
  // The bool is an int at 112 and its padding fills the bytes up to 128. The float3 starts there,
  // so 128 + 4 is its second component, 0.5.
  std::memcpy(&enable, buffer.data() + 112, sizeof(enable));
  EXPECT_EQ(enable, 1);
  EXPECT_EQ(Float(buffer, 128 + 4), 0.5f);
}

//////////////////////////////////////////////////////////////////////////
// Drawing on lavapipe
//////////////////////////////////////////////////////////////////////////

namespace
{

// Gives each test its own Vulkan device, folders and settings layer. Tests fill m_dir and m_si
// through the helpers and then use the global chains, whose state has to be shut down again
// between tests.
class PostProcessingDrawTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // An assertion, not a skip: a machine without lavapipe or the validation layers fails these
    // tests.
    ASSERT_TRUE(HasLavapipeAndValidationLayers());
    g_gpu_device = GPUDevice::CreateDeviceForAPI(RenderAPI::Vulkan);
    ASSERT_NE(g_gpu_device, nullptr);
    VulkanDeviceTestAccess::SetWindow(VulkanDevice::GetInstance(), 64, 64);
    Error error;
    ASSERT_TRUE(g_gpu_device->Create({}, {}, 0, true, GPUVSyncMode::Disabled, false, false, std::nullopt, 0, &error))
        << error.GetDescription();

    m_saved_shaders = EmuFolders::Shaders;
    m_saved_resources = EmuFolders::Resources;
    m_saved_dumps = EmuFolders::Dumps;
    EmuFolders::Shaders = m_dir.path();
    // Resources points at the source tree so that the real built-in shaders are found, while user
    // shaders and dumps stay in the temporary directory.
    EmuFolders::Resources = std::string(QB_SOURCE_DIR) + "/resources";
    EmuFolders::Dumps = m_dir.path();
    // This hands over the address of a fixture member, so TearDown has to clear the layer before
    // m_si is destroyed.
    Host::Internal::SetBaseSettingsLayer(&m_si);
  }

  void TearDown() override
  {
    // Comes before the device is destroyed, because the chains own GPU objects created from it.
    PostProcessing::Shutdown();
    // SetUp can stop before a device exists, and TearDown runs in that case as well.
    if (g_gpu_device)
    {
      g_gpu_device->Destroy();
      g_gpu_device.reset();
    }
    Host::Internal::ClearBaseSettingsLayer();
    EmuFolders::Shaders = m_saved_shaders;
    EmuFolders::Resources = m_saved_resources;
    EmuFolders::Dumps = m_saved_dumps;
  }

  void WriteShader(const char* name, const char* code)
  {
    // The temporary stream is flushed and closed at the end of this statement, so the file can be
    // loaded straight afterwards. The extension is added here; settings and loaders use the bare
    // name.
    std::ofstream(m_dir.Join(std::string(name) + ".glsl")) << code;
  }

  // One chain section with the named stages, enabled.
  void SetStages(const char* section, std::initializer_list<const char*> names)
  {
    // This fills in settings and nothing more; LoadStages has to follow for them to take effect.
    // For {"invert", "swizzle"} it stores a StageCount of 2 and one ShaderName each in the
    // sections for stages 0 and 1.
    m_si.SetBoolValue(section, "Enabled", true);
    m_si.SetUIntValue(section, "StageCount", static_cast<u32>(names.size()));
    u32 i = 0;
    for (const char* name : names)
      m_si.SetStringValue(PostProcessing::GetStageConfigSection(section, i++).c_str(), "ShaderName", name);
  }

  static std::unique_ptr<GPUTexture> MakeInput(const std::vector<u8>& pixels, u32 size)
  {
    // Rows are tightly packed at 4 bytes per pixel, so the vector must hold size * size * 4 bytes:
    // 64 for a size of 4, with a row pitch of 16.
    return g_gpu_device->CreateTexture(size, size, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8,
                                       pixels.data(), size * 4);
  }

  static std::vector<u8> Read(GPUTexture* tex) { return ReadOffscreenTexture(tex); }

  static std::vector<u8> Pattern4x4()
  {
    static constexpr u8 values[] = {0x00, 0x80, 0xFF, 0x40};
    std::vector<u8> pattern(4 * 4 * 4);
    for (size_t i = 0; i < pattern.size(); i++)
      pattern[i] = values[(i * 5 + i / 4) % 4];
    return pattern;
  }

  // As a fixture member it lives from before SetUp creates the device until after TearDown has
  // destroyed it.
  ScopedVulkanValidationWatcher m_watcher;
  TempDir m_dir;
  MemorySettingsInterface m_si;
  ScopedOSDRecorder m_osd;
  std::string m_saved_shaders, m_saved_resources, m_saved_dumps;
};

constexpr const char* INVERT_SHADER = "void main() { float4 c = Sample(); SetOutput(float4(1.0 - c.rgb, c.a)); }\n";
// Green moves to red, blue to green and red to blue; alpha stays where it is.
constexpr const char* SWIZZLE_SHADER = "void main() { SetOutput(Sample().gbra); }\n";

} // namespace

TEST_F(PostProcessingDrawTest, AnInvertStageInvertsTheBytes)
{
  WriteShader("invert", INVERT_SHADER);
  SetStages("PostProcessing", {"invert"});
  PostProcessing::DisplayChain.LoadStages();
  ASSERT_TRUE(PostProcessing::DisplayChain.IsActive());
  // Prepares the chain for this format and size, compiling the stages on the way, so it has to
  // succeed before Apply.
  ASSERT_TRUE(PostProcessing::DisplayChain.CheckTargets(GPUTexture::Format::RGBA8, 4, 4));

  const std::vector<u8> pattern = Pattern4x4();
  std::unique_ptr<GPUTexture> input = MakeInput(pattern, 4);
  std::unique_ptr<GPUTexture> target =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(input && target);
  ASSERT_TRUE(
      PostProcessing::DisplayChain.Apply(input.get(), nullptr, target.get(), GSVector4i(0, 0, 4, 4), 4, 4, 4, 4));

  const std::vector<u8> out = Read(target.get());
  ASSERT_EQ(out.size(), pattern.size());
  for (size_t i = 0; i < out.size(); i++)
  {
    // Every fourth byte is alpha, which the shader passes through. A colour byte of 0x80 becomes
    // 255 - 128 = 127.
    const u8 expected = ((i % 4) == 3) ? pattern[i] : static_cast<u8>(255 - pattern[i]);
    EXPECT_EQ(out[i], expected) << "byte " << i;
  }
}

TEST_F(PostProcessingDrawTest, TheChainsOwnOutputAsTargetGivesTheSamePixels)
{
  WriteShader("invert", INVERT_SHADER);
  WriteShader("swizzle", SWIZZLE_SHADER);
  // The section name selects the chain: InternalPostProcessing feeds InternalChain, PostProcessing
  // feeds DisplayChain.
  SetStages("InternalPostProcessing", {"invert", "swizzle"});
  PostProcessing::Chain& chain = PostProcessing::InternalChain;
  chain.LoadStages();
  ASSERT_EQ(chain.GetStageCount(), 2u);
  ASSERT_TRUE(chain.CheckTargets(GPUTexture::Format::RGBA8, 4, 4));

  std::unique_ptr<GPUTexture> input = MakeInput(Pattern4x4(), 4);
  std::unique_ptr<GPUTexture> separate =
      g_gpu_device->CreateTexture(4, 4, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(input && separate);
  ASSERT_TRUE(chain.Apply(input.get(), nullptr, separate.get(), GSVector4i(0, 0, 4, 4), 4, 4, 4, 4));
  // Drawing into an unrelated texture gives the reference image, read back before the second run.
  const std::vector<u8> expected = Read(separate.get());

  ASSERT_TRUE(chain.Apply(input.get(), nullptr, chain.GetOutputTexture(), GSVector4i(0, 0, 4, 4), 4, 4, 4, 4));
  EXPECT_EQ(Read(chain.GetOutputTexture()), expected);

  const std::vector<u8> pattern = Pattern4x4();
  // Checks the reference itself, since two equally wrong images would also compare equal. Byte 1
  // of the pattern is 0x80, which inverts to 127 and is then swizzled into byte 0.
  EXPECT_EQ(expected[0], static_cast<u8>(255 - pattern[1])) << "green of the inverted input lands in red";
}

TEST_F(PostProcessingDrawTest, AStageThatFailsToCompileSwitchesTheChainOff)
{
  WriteShader("bad", "void main() { this is not glsl }\n");
  SetStages("PostProcessing", {"bad"});
  PostProcessing::DisplayChain.LoadStages();
  // Loading does not compile anything, so the broken stage is counted and the chain is enabled
  // until CheckTargets tries to build it.
  ASSERT_EQ(PostProcessing::DisplayChain.GetStageCount(), 1u);
  ASSERT_TRUE(PostProcessing::DisplayChain.IsEnabled());

  ScopedLogRecorder log;
  EXPECT_FALSE(PostProcessing::DisplayChain.CheckTargets(GPUTexture::Format::RGBA8, 8, 8));
  EXPECT_FALSE(PostProcessing::DisplayChain.IsActive());
  EXPECT_EQ(PostProcessing::DisplayChain.GetStageCount(), 1u) << "the stage stays loaded";
  EXPECT_TRUE(log.Contains("Failed to compile one or more post-processing shaders, disabling."));
  // Must be fatal, because back() on an empty list is undefined.
  ASSERT_FALSE(m_osd.GetMessages().empty());
  EXPECT_EQ(m_osd.GetMessages().back().key, "PostProcessLoadFail");
  EXPECT_EQ(m_osd.GetMessages().back().text,
            "Failed to compile post-processing shader 'bad'. Disabling post-processing.");
  EXPECT_EQ(m_osd.GetMessages().back().duration, 2.0f);
}

TEST_F(PostProcessingDrawTest, EveryBuiltInStageCompilesAndDraws)
{
  const std::vector<std::string> files = Host::FindResourceFiles("shaders", "*.glsl");
  // Keeps the loop below from passing without having tested anything when the folder is not found.
  ASSERT_GE(files.size(), 12u);

  std::vector<u8> pixels(16 * 16 * 4);
  for (size_t i = 0; i < pixels.size(); i++)
    pixels[i] = static_cast<u8>(i * 13);
  std::unique_ptr<GPUTexture> input = MakeInput(pixels, 16);
  std::unique_ptr<GPUTexture> target =
      g_gpu_device->CreateTexture(16, 16, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(input && target);

  for (const std::string& file : files)
  {
    const std::string name = file.substr(0, file.rfind('.'));
    SCOPED_TRACE(name);
    std::unique_ptr<PostProcessing::Shader> stage = PostProcessing::TryLoadingShader(name, false, nullptr);
    ASSERT_NE(stage, nullptr);
    EXPECT_TRUE(stage->HasOptions());
    ASSERT_TRUE(stage->CompilePipeline(GPUTexture::Format::RGBA8, 16, 16, nullptr));
    ASSERT_TRUE(stage->Apply(input.get(), nullptr, target.get(), GSVector4i(0, 0, 16, 16), 16, 16, 8, 8, 16, 16));
    // The size shows that the draw and the read-back went through; the look of each shader is not
    // pinned here.
    EXPECT_EQ(Read(target.get()).size(), pixels.size());
  }
}

TEST_F(PostProcessingDrawTest, BuiltInStagesKeepTheirPropertiesAtDefaultSettings)
{
  enum class Input
  {
    Uniform,
    Pattern
  };
  enum class Expect
  {
    Unchanged,
    FourLevelsOrOutline
  };
  struct Case
  {
    const char* name;
    Input input;
    Expect expect;
  };
  static constexpr Case cases[] = {
      {"bloom", Input::Uniform, Expect::Unchanged},              // darker than the threshold: no glow
      {"edge_smoothing", Input::Uniform, Expect::Unchanged},     // no edges to smooth
      {"interpolation", Input::Uniform, Expect::Unchanged},      // weights sum to one, border never sampled
      {"pixel_art", Input::Pattern, Expect::Unchanged},          // at 1:1 every pixel is its own block
      {"colour_calibration", Input::Pattern, Expect::Unchanged}, // neutral settings are the identity
      {"cel_shading", Input::Pattern, Expect::FourLevelsOrOutline},
  };

  constexpr u32 size = 16;
  std::vector<u8> uniform(size * size * 4);
  static constexpr u8 uniform_colour[] = {0x30, 0x90, 0x60, 0xFF};
  for (size_t i = 0; i < uniform.size(); i++)
    uniform[i] = uniform_colour[i % 4];
  std::vector<u8> pattern(size * size * 4);
  // A row is 16 * 4 = 64 bytes, so i / 64 is the row number. Byte 0 is 0 and byte 64, directly
  // below it, is (2368 + 11) mod 256 = 75, so rows differ as well as columns.
  for (size_t i = 0; i < pattern.size(); i++)
    pattern[i] = static_cast<u8>(i * 37 + (i / 64) * 11);

  std::unique_ptr<GPUTexture> target =
      g_gpu_device->CreateTexture(size, size, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  ASSERT_TRUE(target);

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::vector<u8>& pixels = (c.input == Input::Uniform) ? uniform : pattern;
    std::unique_ptr<GPUTexture> input = MakeInput(pixels, size);
    ASSERT_TRUE(input);
    std::unique_ptr<PostProcessing::Shader> stage = PostProcessing::TryLoadingShader(c.name, false, nullptr);
    ASSERT_NE(stage, nullptr);
    ASSERT_TRUE(stage->CompilePipeline(GPUTexture::Format::RGBA8, size, size, nullptr));
    ASSERT_TRUE(stage->Apply(input.get(), nullptr, target.get(), GSVector4i(0, 0, size, size), size, size, size / 2,
                             size / 2, size, size));
    const std::vector<u8> out = Read(target.get());
    ASSERT_EQ(out.size(), pixels.size());

    u32 outlined = 0;
    for (size_t i = 0; i < out.size(); i++)
    {
      // Alpha is held to its input value in both modes. The tolerance of 1 allows for rounding,
      // and the u8 difference is computed as int, so it may be negative.
      if (c.expect == Expect::Unchanged || (i % 4) == 3)
      {
        ASSERT_LE(std::abs(out[i] - pixels[i]), 1) << "byte " << i;
        continue;
      }
      // i - i % 4 is the first byte of the pixel: for byte 6 it is 4, and bytes 4, 5 and 6 are
      // tested for black.
      const bool pixel_outlined = out[i - i % 4] == 0 && out[i - i % 4 + 1] == 0 && out[i - i % 4 + 2] == 0;
      // Counted on the red byte, so a pixel adds one and not three.
      outlined += (pixel_outlined && (i % 4) == 0) ? 1 : 0;
      // Rounds to the closest multiple of 85: 127 gives 169 / 85 = 1, so 85, and 128 gives 170 /
      // 85 = 2, so 170.
      const int nearest_level = ((out[i] + 42) / 85) * 85;
      ASSERT_LE(std::abs(out[i] - nearest_level), 1) << "byte " << i << " is no level of 0, 85, 170, 255";
      if (!pixel_outlined)
      {
        // Away from outlines the level must come from the pixel's own input: 100 gives (300 + 127)
        // / 255 = 1, so 85, and 200 gives 727 / 255 = 2, so 170.
        ASSERT_LE(std::abs(out[i] - ((pixels[i] * 3 + 127) / 255) * 85), 1) << "byte " << i << " not its own band";
      }
    }
    if (c.expect == Expect::FourLevelsOrOutline)
    {
      // A fully black image would pass the level check and skip the band check for each pixel, so
      // at least one of the 256 pixels must not be black.
      EXPECT_LT(outlined, size * size) << "not every pixel is an outline";
    }
  }
}

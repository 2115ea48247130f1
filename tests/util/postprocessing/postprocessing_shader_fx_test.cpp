/*
 * Loads small ReShade effects, mostly from strings, and checks the options, source bindings,
 * include lookup and error texts that come out of it, with no GPU device present. A test builds
 * the effect text, passes it through the fixture and then inspects the shader's option lists. The
 * shader folders are process-wide settings, so the fixture points them into a temporary directory
 * before each test and puts them back afterwards. A file that a load is meant to find has to be
 * written before that load.
 */
#include "util/postprocessing/postprocessing_shader_fx.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/path.h"

#include "core/system/emu_folders.h"

#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using PostProcessing::ReShadeFXShader;
using PostProcessing::ShaderOption;
using SourceOptionType = ReShadeFXShader::SourceOptionType;

namespace
{

// One technique with one pass, appended after a test's uniforms so that the load also has a
// technique to process. Successful loads that leave it out rely on an effect without any technique
// being accepted.
const char* const PASS = "void VS(uint id : SV_VertexID, out float4 p : SV_Position) { p = float4(id, 0, 0, 1); }\n"
                         "float4 PS(float4 p : SV_Position) : SV_Target { return 1; }\n"
                         "technique T { pass P { VertexShader = VS; PixelShader = PS; } }\n";

class ReShadeFXShaderTest : public ::testing::Test
{
protected:
  // The old values are saved before they are overwritten. Neither of the two new folders is
  // created here; Write makes whichever directories a test needs, so a test that writes nothing
  // runs with both absent.
  void SetUp() override
  {
    m_saved_shaders = EmuFolders::Shaders;
    m_saved_resources = EmuFolders::Resources;
    EmuFolders::Shaders = Path::Combine(m_dir.path(), "user");
    EmuFolders::Resources = Path::Combine(m_dir.path(), "resources");
  }
  // GoogleTest runs this even after a failed ASSERT in the test body, so the temporary paths do
  // not leak into later tests in the same process.
  void TearDown() override
  {
    EmuFolders::Shaders = m_saved_shaders;
    EmuFolders::Resources = m_saved_resources;
  }

  // The path is taken relative to the temporary root, so "user/..." and "resources/..." land in
  // the redirected folders and "effect/..." beside the path that Load passes. An ASSERT failing in
  // here returns from this helper alone; the calling test records the failure and carries on.
  void Write(const std::string& relative, const std::string& text)
  {
    const std::string path = Path::Combine(m_dir.path(), relative);
    ASSERT_TRUE(FileSystem::EnsureDirectoryExists(std::string(Path::GetDirectory(path)).c_str(), true));
    ASSERT_TRUE(FileSystem::WriteStringToFile(path.c_str(), text));
  }

  // An effect's options with only_config, as the settings pages load it.
  bool Load(ReShadeFXShader& shader, const std::string& text, Error* error)
  {
    // The effect comes from the text argument and test.fx is never written. The path still
    // matters, because its directory, effect/, is the first place where includes are looked up.
    return shader.LoadFromString("test", Path::Combine(m_dir.path(), "effect/test.fx"), text, true, error);
  }

  // ASSERT macros need a void function, so this uses EXPECT and still returns the null pointer
  // after reporting the name. Tests that read several fields of one option assert on the pointer
  // first.
  const ShaderOption* Option(const ReShadeFXShader& shader, const char* name)
  {
    const ShaderOption* option = shader.GetOptionByName(name);
    EXPECT_NE(option, nullptr) << name;
    return option;
  }

  TempDir m_dir;
  std::string m_saved_shaders;
  std::string m_saved_resources;
};

} // namespace

TEST_F(ReShadeFXShaderTest, PredefinedMacrosReachTheEffect)
{
  ReShadeFXShader shader;
  Error error;
  ASSERT_TRUE(Load(shader,
                   std::string("uniform int W = BUFFER_WIDTH;\nuniform int H = BUFFER_HEIGHT;\n"
                               "uniform float R = BUFFER_RCP_WIDTH;\nuniform int V = __RESHADE__;\n"
                               "uniform int API = __RENDERER__;\n") +
                       PASS,
                   &error))
      << error.GetDescription();
  EXPECT_TRUE(shader.IsValid());
  // The macros are expanded before parsing, so the uniforms are plain options with those values.
  ASSERT_EQ(shader.GetSourceOptions().size(), 0u);
  // With no device to ask, the buffer macros stand for 3840 by 2160, and the other size checks in
  // these tests build on the same numbers.
  EXPECT_EQ(Option(shader, "W")->default_value[0].int_value, 3840);
  EXPECT_EQ(Option(shader, "H")->default_value[0].int_value, 2160);
  // 1/3840 is 0.00026041666..., and the expected value is that number rounded to six significant
  // digits. The comparison is exact: a full-precision 1.0f / 3840 lies about eleven float steps
  // away and would not match.
  EXPECT_EQ(Option(shader, "R")->default_value[0].float_value, 0.000260417f);
  EXPECT_EQ(Option(shader, "V")->default_value[0].int_value, 50901);
  // No device: the value of the HLSL renderers.
  EXPECT_EQ(Option(shader, "API")->default_value[0].int_value, 0x0B000);
}

TEST_F(ReShadeFXShaderTest, IncludesResolveBesideTheFileThenUserThenBuiltIn)
{
  // The number in each macro tells which directory won: 1 beside the effect, 2 the user folder, 3
  // the built-in one. For example b.fxh does not exist in effect/, so the user copy gives 2
  // although the built-in copy offers 3.
  Write("effect/a.fxh", "#define FROM_A 1\n");
  Write("user/reshade/Shaders/a.fxh", "#define FROM_A 2\n");
  Write("user/reshade/Shaders/b.fxh", "#define FROM_B 2\n");
  Write("resources/shaders/reshade/Shaders/b.fxh", "#define FROM_B 3\n");
  Write("resources/shaders/reshade/Shaders/c.fxh", "#define FROM_C 3\n");
  ReShadeFXShader shader;
  Error error;
  ASSERT_TRUE(Load(shader,
                   std::string("#include \"a.fxh\"\n#include \"b.fxh\"\n#include \"c.fxh\"\n"
                               "uniform int A = FROM_A;\nuniform int B = FROM_B;\nuniform int C = FROM_C;\n") +
                       PASS,
                   &error))
      << error.GetDescription();
  EXPECT_EQ(Option(shader, "A")->default_value[0].int_value, 1);
  EXPECT_EQ(Option(shader, "B")->default_value[0].int_value, 2);
  EXPECT_EQ(Option(shader, "C")->default_value[0].int_value, 3);
}

TEST_F(ReShadeFXShaderTest, LoadFailuresCarryTheirMessages)
{
  struct Case
  {
    const char* name;
    std::string text;
    // Compared as a prefix, so the parser's own wording after "Failed to parse:" can change
    // without breaking the test.
    const char* message;
  };
  // "no passes" declares a technique and leaves it empty, which is an error, while leaving out the
  // technique altogether is accepted below. The matrix fails on its 4 x 4 = 16 components.
  const Case cases[] = {
      {"syntax error", "float x = ;\n", "Failed to parse:\n"},
      {"int timer", "uniform int u < source = \"timer\"; >;\n",
       "Unexpected type 'int' for timer source in uniform 'u'"},
      {"float2 random", "uniform float2 u < source = \"random\"; >;\n",
       "Unexpected type 'float2' (2 components) for random source in uniform 'u'"},
      {"unknown source", "uniform float u < source = \"x\"; >;\n", "Unknown source 'x' in uniform 'u'"},
      {"matrix option", "uniform float4x4 u;\n", "Unhandled vector size 16 (u)"},
      {"no passes", "technique T { }\n", "No passes defined in file."},
      {"five targets",
       "texture2D T0 { }; texture2D T1 { }; texture2D T2 { }; texture2D T3 { }; texture2D T4 { };\n"
       "void VS(uint id : SV_VertexID, out float4 p : SV_Position) { p = 0; }\n"
       "float4 PS(float4 p : SV_Position) : SV_Target { return 1; }\n"
       "technique T { pass P { VertexShader = VS; PixelShader = PS; RenderTarget0 = T0; RenderTarget1 = T1;\n"
       "RenderTarget2 = T2; RenderTarget3 = T3; RenderTarget4 = T4; } }\n",
       "Too many render targets (5) in pass P, only 4 are supported."},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A fresh shader and error for each case keep the result of one failed load from showing up in
    // the next.
    ReShadeFXShader shader;
    Error error;
    EXPECT_FALSE(Load(shader, c.text, &error));
    EXPECT_FALSE(shader.IsValid());
    EXPECT_TRUE(error.GetDescription().starts_with(c.message)) << error.GetDescription();
  }

  // Without a technique the effect is valid; a target named only in slot 5 does not count.
  ReShadeFXShader empty;
  Error error;
  EXPECT_TRUE(Load(empty, "uniform float a;\n", &error)) << error.GetDescription();
  EXPECT_TRUE(empty.IsValid());
  ReShadeFXShader late_target;
  EXPECT_TRUE(Load(late_target,
                   "texture2D T5 { };\n"
                   "void VS(uint id : SV_VertexID, out float4 p : SV_Position) { p = 0; }\n"
                   "float4 PS(float4 p : SV_Position) : SV_Target { return 1; }\n"
                   "technique T { pass P { VertexShader = VS; PixelShader = PS; RenderTarget5 = T5; } }\n",
                   &error))
      << error.GetDescription();
}

TEST_F(ReShadeFXShaderTest, SourcesAreFilledByTheStage)
{
  struct Case
  {
    const char* declaration;
    SourceOptionType source;
  };
  // The uniform's type takes part in the choice as well as the source name: "framecount" on a
  // float gives FrameCountF, on an int FrameCount.
  const Case cases[] = {
      {"uniform float u < source = \"timer\"; >;", SourceOptionType::Timer},
      {"uniform float u < source = \"framecount\"; >;", SourceOptionType::FrameCountF},
      {"uniform int u < source = \"framecount\"; >;", SourceOptionType::FrameCount},
      {"uniform int u < source = \"random\"; >;", SourceOptionType::Random},
      {"uniform float2 u < source = \"pingpong\"; >;", SourceOptionType::PingPong},
      {"uniform float2 u < source = \"viewportsize\"; >;", SourceOptionType::ViewportSize},
      {"uniform bool u < source = \"has_depth\"; >;", SourceOptionType::HasDepth},
      {"uniform float u < source = \"bufferwidth\"; >;", SourceOptionType::BufferWidthF},
      {"uniform int u < source = \"bufferwidth\"; >;", SourceOptionType::BufferWidth},
      {"uniform float u < source = \"bufferheight\"; >;", SourceOptionType::BufferHeightF},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.declaration);
    ReShadeFXShader shader;
    Error error;
    ASSERT_TRUE(Load(shader, std::string(c.declaration) + "\nuniform float other;\n", &error))
        << error.GetDescription();
    ASSERT_EQ(shader.GetSourceOptions().size(), 1u);
    EXPECT_EQ(shader.GetSourceOptions()[0].source, c.source);
    // The source uniform is declared first, so it sits at the start of the uniform data.
    EXPECT_EQ(shader.GetSourceOptions()[0].offset, 0u);
    // Only the other uniform is an option.
    ASSERT_EQ(shader.GetOptions().size(), 1u);
    EXPECT_EQ(shader.GetOptions()[0].name, "other");
  }

  // Has to exist before the load, since the warning is emitted while the effect is being loaded.
  ScopedLogRecorder log;
  ReShadeFXShader shader;
  Error error;
  ASSERT_TRUE(Load(shader, "uniform bool u < source = \"mousebutton\"; >;\n", &error));
  // An unsupported source does not fail the load; the uniform is bound to Zero instead.
  EXPECT_EQ(shader.GetSourceOptions().at(0).source, SourceOptionType::Zero);
  // Counts exact matches, so a warning repeated for the same uniform would fail the test too.
  size_t warnings = 0;
  for (const auto& message : log.GetMessages())
    warnings += message.text == "Ignoring mousebutton source in uniform 'u', not supported.";
  EXPECT_EQ(warnings, 1u);
}

TEST_F(ReShadeFXShaderTest, OptionsFromUniformsAndAnnotations)
{
  ReShadeFXShader shader;
  Error error;
  ASSERT_TRUE(Load(shader,
                   "uniform int Combo < ui_type = \"combo\"; ui_items = \"A\\0B\\0\\0C\"; > = 1;\n"
                   "uniform int Stepped < ui_min = 0; ui_step = 5; >;\n"
                   "uniform float X1 < ui_category = \"X\"; ui_label = \"First\"; ui_min = 1; ui_max = 3; > = 2.0;\n"
                   "uniform float Y1 < ui_category = \"Y\"; hidden = true; >;\n"
                   "uniform float X2 < ui_category = \"X\"; ui_tooltip = \"tip\"; >;\n"
                   "uniform int Height < ui_max = \"BUFFER_HEIGHT\"; >;\n"
                   "uniform float Unbounded;\n",
                   &error))
      << error.GetDescription();

  const ShaderOption* combo = Option(shader, "Combo");
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->type, ShaderOption::Type::Int);
  // The doubled backslashes reach the effect as \0 separators. The two in a row before C enclose
  // an empty entry, which is dropped, leaving three choices.
  EXPECT_EQ(combo->choice_options, (std::vector<std::string>{"A", "B", "C"}));
  // The value is an index into the choices, so the maximum must reach at least 2 for C to be
  // selectable.
  EXPECT_GE(combo->max_value[0].int_value, 2);
  EXPECT_EQ(combo->value[0].int_value, 1);

  const ShaderOption* stepped = Option(shader, "Stepped");
  ASSERT_NE(stepped, nullptr);
  EXPECT_EQ(stepped->step_value[0].int_value, 5);
  // There is no ui_max here; 500 is a hundred steps of 5 above the minimum of 0.
  EXPECT_EQ(stepped->max_value[0].int_value, 500);

  // An int annotation on a float uniform is converted; a string one on an int uniform is read as a size.
  const ShaderOption* x1 = Option(shader, "X1");
  ASSERT_NE(x1, nullptr);
  EXPECT_EQ(x1->ui_name, "First");
  EXPECT_EQ(x1->min_value[0].float_value, 1.0f);
  EXPECT_EQ(x1->max_value[0].float_value, 3.0f);
  // With no ui_step given, the step is a hundredth of the range: (3 - 1) / 100 = 0.02.
  EXPECT_FLOAT_EQ(x1->step_value[0].float_value, 0.02f);
  EXPECT_EQ(x1->default_value[0].float_value, 2.0f);
  EXPECT_EQ(Option(shader, "Height")->max_value[0].int_value, 2160);
  // A hidden uniform remains an option, as the order check below shows, but its label is empty.
  EXPECT_EQ(Option(shader, "Y1")->ui_name, "");
  EXPECT_EQ(Option(shader, "X2")->tooltip, "tip");

  // Without ui_min and ui_max the limits fall back to the default-value array, which is still zero then.
  const ShaderOption* unbounded = Option(shader, "Unbounded");
  ASSERT_NE(unbounded, nullptr);
  EXPECT_EQ(unbounded->min_value[0].float_value, 0.0f);
  EXPECT_EQ(unbounded->max_value[0].float_value, 0.0f);
  EXPECT_EQ(unbounded->ui_name, "Unbounded");

  // Grouped by category in order of first appearance.
  std::vector<std::string> order;
  for (const ShaderOption& option : shader.GetOptions())
    order.push_back(option.name);
  // The uncategorised options form the first group because Combo opens the list. X2 is declared
  // after Y1 yet moves up behind X1, since category X appeared before Y.
  EXPECT_EQ(order, (std::vector<std::string>{"Combo", "Stepped", "Height", "Unbounded", "X1", "X2", "Y1"}));
}

TEST_F(ReShadeFXShaderTest, FilesAreReadFromDisk)
{
  Write("effect/disk.fx", "uniform float a;\n");
  ReShadeFXShader shader;
  Error error;
  EXPECT_TRUE(shader.LoadFromFile("disk", Path::Combine(m_dir.path(), "effect/disk.fx"), true, &error))
      << error.GetDescription();
  EXPECT_EQ(shader.GetName(), "disk");
  ASSERT_EQ(shader.GetOptions().size(), 1u);

  // Editors on some systems start a file with a UTF-8 byte-order mark.
  Write("effect/bom.fx", std::string("\xEF\xBB\xBF#define N 2\nuniform float b = N;\n") + PASS);
  ReShadeFXShader marked;
  EXPECT_TRUE(marked.LoadFromFile("bom", Path::Combine(m_dir.path(), "effect/bom.fx"), true, &error))
      << error.GetDescription();
  EXPECT_TRUE(marked.IsValid());
  EXPECT_EQ(Option(marked, "b")->default_value[0].float_value, 2.0f);

  ScopedLogRecorder log;
  ReShadeFXShader missing;
  EXPECT_FALSE(missing.LoadFromFile("none", Path::Combine(m_dir.path(), "effect/none.fx"), true, &error));
  EXPECT_FALSE(missing.IsValid());
}

// Slang preset stages: preset files, pass source rewriting and texture names (no device needed).

#include "util/postprocessing/postprocessing_shader_slang.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/path.h"

#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using PostProcessing::SlangShader;
using Kind = SlangShader::TextureKind;
using Ref = SlangShader::TextureRef;

namespace
{

// A pass in the usual form: a push-constant and a buffer block, both stages, one sampler.
const char* const PASS = R"(#version 450
layout(push_constant) uniform Push { vec4 SourceSize; } params;
layout(std140, set = 0, binding = 0) uniform UBO { mat4 MVP; } global;
#pragma stage vertex
layout(location = 0) in vec4 Position;
layout(location = 1) in vec2 TexCoord;
layout(location = 0) out vec2 vTexCoord;
void main() { gl_Position = global.MVP * Position; vTexCoord = TexCoord; }
#pragma stage fragment
layout(location = 0) in vec2 vTexCoord;
layout(location = 0) out vec4 FragColor;
layout(set = 0, binding = 2) uniform sampler2D Source;
void main() { FragColor = texture(Source, vTexCoord) * params.SourceSize.x; }
)";

// Writes preset and pass files into a temporary folder and loads them through
// SlangShader::LoadFromFile, the way a preset on disk is loaded. Each TEST_F gets a new fixture
// and with it a new m_dir. Within one test the files stay, so a later case replaces a file only by
// writing the same name again.
class SlangPresetTest : public ::testing::Test
{
protected:
  // Creates the folders on the way, so "other/pass.slang" needs no set-up. The return type must
  // stay void for the ASSERT macros, and a failure there leaves Write alone, not the calling test.
  void Write(const std::string& relative, const std::string& text)
  {
    const std::string path = m_dir.Join(relative);
    ASSERT_TRUE(FileSystem::EnsureDirectoryExists(std::string(Path::GetDirectory(path)).c_str(), true));
    ASSERT_TRUE(FileSystem::WriteStringToFile(path.c_str(), text));
  }

  // Loads "<relative>" as the stage "test"; the error text is kept in m_error.
  bool Load(const std::string& relative)
  {
    // A new shader for each load, so no pass or option of the last one is left over. This also
    // ends references taken earlier through P(), GetPasses() or GetOptions(); take them again
    // after a load.
    m_shader = std::make_unique<SlangShader>();
    // Cleared first, so that a message from an earlier failure cannot satisfy the next comparison.
    m_error = Error();
    return m_shader->LoadFromFile("test", m_dir.Join(relative).c_str(), &m_error);
  }

  // A one-pass preset over the given pass text.
  bool LoadPass(const std::string& pass_text, const std::string& extra_keys = {})
  {
    // The fixed file name is part of the expected messages: a failure in this pass starts with
    // "Pass 0 (pass.slang): ".
    Write("pass.slang", pass_text);
    // extra_keys are appended as they are, so several keys need line breaks between them.
    Write("one.slangp", "shaders = 1\nshader0 = pass.slang\n" + extra_keys);
    return Load("one.slangp");
  }

  // at() throws on a wrong index, which gtest reports as a failure by default, where [] would read
  // past the list.
  const SlangShader::Pass& P(size_t i) const { return m_shader->GetPasses().at(i); }

  // Declared before m_shader and so destroyed after it, since C++ ends members in reverse order.
  TempDir m_dir;
  std::unique_ptr<SlangShader> m_shader;
  Error m_error;
};

} // namespace

// Runs each row through Load, then either compares the whole error text or hands the loaded shader
// to the row's check. The pass files that several rows share are written once up front.
TEST_F(SlangPresetTest, PresetFilesAndTheirValues)
{
  Write("pass.slang", PASS);
  // Both "a" and "a#b.slang" exist, so the load can succeed whichever way the # is read, and the
  // path check alone tells the two readings apart.
  Write("a", PASS);
  Write("a#b.slang", PASS);

  struct Case
  {
    const char* what;
    // Written in this order. The last one is the preset that gets loaded; those before it are
    // files it refers to.
    std::vector<std::pair<std::string, std::string>> files;
    const char* error; // null: the load succeeds and check runs
    // Must be set when error is null, because calling an empty std::function throws.
    std::function<void(const SlangShader&)> check;
  };
  // The sampler expected when a preset gives neither a true filter value nor a known wrap mode:
  // nearest filtering, clamped to the border on all three axes.
  const auto nearest_clamp = []
  {
    GPUSampler::Config c = GPUSampler::GetNearestConfig();
    c.SetAddressU(GPUSampler::AddressMode::ClampToBorder);
    c.SetAddressV(GPUSampler::AddressMode::ClampToBorder);
    c.SetAddressW(GPUSampler::AddressMode::ClampToBorder);
    c.SetBorderColor(0xFF000000u);
    return c;
  }();

  // A count is refused at 0, at 65 and when it is no number, even where shader0 is present.
  // Relative paths start at the folder of the file that holds the line: presets/p.slangp refers to
  // other/base.slangp, whose pass is then looked for in other/. In the list "a;;b" the empty piece
  // is skipped, so the message is about b, which has no key of its own.
  const std::vector<Case> cases = {
      {"count with a comment",
       {{"p.slangp", "shaders = 3 # three\nshader0 = pass.slang\nshader1 = pass.slang\nshader2 = pass.slang\n"}},
       nullptr,
       [](const SlangShader& s) { EXPECT_EQ(s.GetPasses().size(), 3u); }},
      {"count 0",
       {{"p.slangp", "shaders = 0\nshader0 = pass.slang\n"}},
       "'p.slangp' has no valid 'shaders' count.",
       {}},
      {"count 65", {{"p.slangp", "shaders = 65\n"}}, "'p.slangp' has no valid 'shaders' count.", {}},
      {"count word", {{"p.slangp", "shaders = three\n"}}, "'p.slangp' has no valid 'shaders' count.", {}},
      {"count missing", {{"p.slangp", "shader0 = pass.slang\n"}}, "'p.slangp' has no valid 'shaders' count.", {}},
      {"quoted path keeps #",
       {{"p.slangp", "shaders = 1\nshader0 = \"a#b.slang\" # comment\n"}},
       nullptr,
       [this](const SlangShader& s) { EXPECT_EQ(s.GetPasses()[0].path, m_dir.Join("a#b.slang")); }},
      {"unquoted path is cut at #",
       {{"p.slangp", "shaders = 1\nshader0 = a#b.slang\n"}},
       nullptr,
       [this](const SlangShader& s) { EXPECT_EQ(s.GetPasses()[0].path, m_dir.Join("a")); }},
      {"keys around a reference",
       {{"base.slangp", "shaders = 1\nshader0 = pass.slang\nscale_type0 = viewport\nscale0 = 2\n"},
        {"p.slangp", "scale0 = 3\n#reference \"base.slangp\"\nscale_type0 = absolute\n"}},
       nullptr,
       [](const SlangShader& s)
       {
         // scale0 3 came before the reference and lost; scale_type0 came after it and won.
         EXPECT_EQ(s.GetPasses()[0].scale_type_x, SlangShader::ScaleType::Absolute);
         // One scale0 key feeds both axes. The factor 2 from base.slangp stays in use although the
         // type read later turns from viewport to absolute.
         EXPECT_EQ(s.GetPasses()[0].scale_x, 2.0f);
         EXPECT_EQ(s.GetPasses()[0].scale_y, 2.0f);
       }},
      {"relative shader path of a referenced preset in another folder",
       {{"other/pass.slang", PASS},
        {"other/base.slangp", "shaders = 1\nshader0 = pass.slang\n"},
        {"presets/p.slangp", "#reference ../other/base.slangp\n"}},
       nullptr,
       [this](const SlangShader& s) { EXPECT_EQ(s.GetPasses()[0].path, m_dir.Join("other/pass.slang")); }},
      {"booleans and wrap modes",
       {{"p.slangp", "shaders = 3\nshader0 = pass.slang\nshader1 = pass.slang\nshader2 = pass.slang\n"
                     "filter_linear0 = TRUE\nfilter_linear1 = yes\nfilter_linear2 = 1\n"
                     "wrap_mode0 = clamp_to_border\nwrap_mode1 = clamp_to_bordr\nwrap_mode2 = mirrored_repeat\n"}},
       nullptr,
       [nearest_clamp](const SlangShader& s)
       {
         // Pass 0 has filter_linear0 = TRUE, so a true value may be written in capitals.
         GPUSampler::Config linear_clamp = GPUSampler::GetLinearConfig();
         linear_clamp.SetAddressU(GPUSampler::AddressMode::ClampToBorder);
         linear_clamp.SetAddressV(GPUSampler::AddressMode::ClampToBorder);
         linear_clamp.SetAddressW(GPUSampler::AddressMode::ClampToBorder);
         linear_clamp.SetBorderColor(0xFF000000u);
         EXPECT_EQ(s.GetPasses()[0].sampler_config.key, linear_clamp.key);
         // Pass 1 has "yes" and a misspelt wrap mode. Neither fails the load: the filter stays
         // nearest and the address mode falls back to the border clamp.
         EXPECT_EQ(s.GetPasses()[1].sampler_config.key, nearest_clamp.key);
         EXPECT_EQ(s.GetPasses()[2].sampler_config.GetAddressV(), GPUSampler::AddressMode::MirrorRepeat);
         // "1" counts as true as well, so linear filtering comes from TRUE and 1 but not from yes.
         EXPECT_EQ(s.GetPasses()[2].sampler_config.GetMinFilter(), GPUSampler::Filter::Linear);
       }},
      {"an empty piece of the texture list, then a texture without a key",
       {{"p.slangp", "shaders = 1\nshader0 = pass.slang\ntextures = a;;b\na = lut.png\n"}},
       "Texture 'b' has no path.",
       {}},
      {"textures with their settings",
       {{"p.slangp", "shaders = 1\nshader0 = pass.slang\ntextures = \"a; b\"\na = lut.png\nb = /abs/lut.png\n"
                     "a_linear = true\na_wrap_mode = repeat\n"}},
       nullptr,
       [this, nearest_clamp](const SlangShader& s)
       {
         // ASSERT leaves just this lambda, which is enough to keep the indexing below inside the
         // list.
         ASSERT_EQ(s.GetLuts().size(), 2u);
         // The list was "a; b": the names come in list order, without the quotes and without the
         // space after the semicolon.
         EXPECT_EQ(s.GetLuts()[0].name, "a");
         EXPECT_EQ(s.GetLuts()[0].path, m_dir.Join("lut.png"));
         EXPECT_EQ(s.GetLuts()[0].sampler_config.GetAddressU(), GPUSampler::AddressMode::Repeat);
         EXPECT_EQ(s.GetLuts()[0].sampler_config.GetMagFilter(), GPUSampler::Filter::Linear);
         // An absolute path is kept as it stands, while lut.png above was joined to the preset's
         // folder.
         EXPECT_EQ(s.GetLuts()[1].path, "/abs/lut.png");
         // b has no b_linear or b_wrap_mode and gets the same default sampler as a pass.
         EXPECT_EQ(s.GetLuts()[1].sampler_config.key, nearest_clamp.key);
       }},
      {"a pass without its shader", {{"p.slangp", "shaders = 2\nshader0 = pass.slang\n"}}, "Pass 1 has no shader.", {}},
      {"parameters: one overridden, one naming nothing",
       {{"param.slang", std::string("#pragma parameter Gain \"Gain\" 0.5 0.0 2.0 0.1\n") + PASS},
        {"p.slangp", "shaders = 1\nshader0 = param.slang\nparameters = Nope;Gain\nGain = 0.25\nNope = 3\n"}},
       nullptr,
       [](const SlangShader& s)
       {
         const PostProcessing::ShaderOption* gain = s.GetOptionByName("Gain");
         ASSERT_NE(gain, nullptr);
         EXPECT_EQ(gain->default_value[0].float_value, 0.25f);
         EXPECT_EQ(gain->value[0].float_value, 0.25f);
         EXPECT_EQ(gain->max_value[0].float_value, 2.0f);
         // Nope is listed and has a value, but no pass declares it, so it is ignored and makes no
         // option.
         EXPECT_EQ(s.GetOptions().size(), 1u);
       }},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    for (const auto& [name, text] : c.files)
      Write(name, text);
    const std::string top = c.files.back().first;
    const bool loaded = Load(top);
    if (c.error)
    {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(m_error.GetDescription(), c.error);
    }
    else
    {
      // Leaves the whole test, so check is not called on a shader that failed to load.
      ASSERT_TRUE(loaded) << m_error.GetDescription();
      c.check(*m_shader);
    }
  }
}

// Pins the nesting limit from both sides: top.slangp itself does not count, r1 to r16 are the
// sixteen levels allowed, and r17 is one too many.
TEST_F(SlangPresetTest, SixteenNestedReferencesLoadAndTheSeventeenthFails)
{
  Write("pass.slang", PASS);
  // r1 to r15 hold just a reference to the next file; r16 ends the chain with a real preset.
  for (int i = 1; i <= 16; i++)
    Write(fmt::format("r{}.slangp", i),
          (i == 16) ? "shaders = 1\nshader0 = pass.slang\n" : fmt::format("#reference r{}.slangp\n", i + 1));
  Write("top.slangp", "#reference r1.slangp\n");
  EXPECT_TRUE(Load("top.slangp")) << m_error.GetDescription();

  Write("r16.slangp", "#reference r17.slangp\n");
  // r17.slangp is a valid preset, so depth alone makes this load fail. The message names the file
  // that was refused, not the one that refers to it.
  Write("r17.slangp", "shaders = 1\nshader0 = pass.slang\n");
  EXPECT_FALSE(Load("top.slangp"));
  EXPECT_EQ(m_error.GetDescription(), "Too many nested #reference lines at 'r17.slangp'.");
}

// Looks at pass 0. What an axis without a type falls back to depends on its place: source size
// when another pass follows, the viewport when it is the last.
TEST_F(SlangPresetTest, ScaleRules)
{
  Write("pass.slang", PASS);
  struct Case
  {
    const char* keys;
    // 1 makes pass 0 the last pass; 2 puts another one behind it.
    u32 passes;
    SlangShader::ScaleType type_x, type_y;
    float x, y;
  };
  using T = SlangShader::ScaleType;
  // A key for one axis is taken before the shared one. In the fourth row x is absolute with 320,
  // while y has no type, so scale0 = 3 is ignored there and y keeps source with 1. In the sixth
  // row y takes its own 4 and x the shared 0.5. Type names must match in case: "Viewport" in the
  // last row is unknown and gives the fallback.
  static const Case cases[] = {
      {"scale_type0 = viewport\nscale0 = 2\n", 2, T::Viewport, T::Viewport, 2.0f, 2.0f},
      // A factor without a type is ignored: not last keeps the source size, last fills the viewport.
      {"scale0 = 2\n", 2, T::Source, T::Source, 1.0f, 1.0f},
      {"scale0 = 2\n", 1, T::Viewport, T::Viewport, 1.0f, 1.0f},
      {"scale_type_x0 = absolute\nscale_x0 = 320\nscale0 = 3\n", 2, T::Absolute, T::Source, 320.0f, 1.0f},
      {"scale_type_x0 = absolute\nscale_x0 = 320\n", 1, T::Absolute, T::Viewport, 320.0f, 1.0f},
      {"scale_type0 = source\nscale0 = 0.5\nscale_y0 = 4\n", 2, T::Source, T::Source, 0.5f, 4.0f},
      {"scale_type0 = Viewport\n", 2, T::Source, T::Source, 1.0f, 1.0f},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.keys);
    // shader1 is written for one pass too; a shader key past the count does not fail the load.
    Write("p.slangp", fmt::format("shaders = {}\nshader0 = pass.slang\nshader1 = pass.slang\n{}", c.passes, c.keys));
    ASSERT_TRUE(Load("p.slangp")) << m_error.GetDescription();
    EXPECT_EQ(P(0).scale_type_x, c.type_x);
    EXPECT_EQ(P(0).scale_type_y, c.type_y);
    EXPECT_EQ(P(0).scale_x, c.x);
    EXPECT_EQ(P(0).scale_y, c.y);
  }
}

TEST_F(SlangPresetTest, DirectivesSplitTheStagesAndKeepTheLines)
{
  ASSERT_TRUE(LoadPass("#version 450\n"
                       "#pragma name First\n"
                       "#pragma format R16G16B16A16_SFLOAT\n"
                       "#pragma parameter Gain \"Gain of it\" 0.5\n"
                       "#pragma parameter Gain \"Again\" 0.9 0.1 0.2 0.3\n"
                       "#pragma unknown word\n"
                       "#pragma stage\n"
                       "  const float shared_value = 1.0; // said twice\n"
                       "#pragma stage vertex\n"
                       "void main() { gl_Position = vec4(0.0); }\n"
                       "#pragma stage fragment\n"
                       "/* open\ncomment */ layout(location = 0) out vec4 FragColor;\n"
                       "void main() { FragColor = vec4(shared_value); }\n"))
      << m_error.GetDescription();
  EXPECT_EQ(P(0).alias, "First");
  EXPECT_EQ(P(0).format, GPUTexture::Format::RGBA16F);

  // The first declaration of an option wins; one default alone gives 0, 1 and 0.01.
  ASSERT_EQ(m_shader->GetOptions().size(), 1u);
  const PostProcessing::ShaderOption& gain = m_shader->GetOptions()[0];
  EXPECT_EQ(gain.ui_name, "Gain of it");
  EXPECT_EQ(gain.type, PostProcessing::ShaderOption::Type::Float);
  EXPECT_EQ(gain.vector_size, 1u);
  EXPECT_EQ(gain.default_value[0].float_value, 0.5f);
  EXPECT_EQ(gain.min_value[0].float_value, 0.0f);
  EXPECT_EQ(gain.max_value[0].float_value, 1.0f);
  EXPECT_EQ(gain.step_value[0].float_value, 0.01f);
  EXPECT_EQ(gain.value[0].float_value, 0.5f);

  // Line 8 (before any stage) is in both; the block comment keeps its line break.
  const std::string& vs = P(0).vertex_source;
  // Both references point into m_shader and must not be used after the LoadPass at the end of this
  // test.
  const std::string& fs = P(0).fragment_source;
  EXPECT_EQ(fs, "#version 450\n\n\n\n\n\n\nconst float shared_value = 1.0; \n\n\n\n\n  layout(location = 0) out vec4 "
                "FragColor;\nvoid main() { FragColor = vec4(shared_value); }\n");
  // The prefix goes before the first line of code, and #line gives that line back its number.
  EXPECT_EQ(vs.substr(0, vs.find("#undef main")),
            "#version 450\n\n\n\n\n\n\n#define main qb_slang_main\n#line 8\nconst float shared_value = 1.0; "
            "\n\nvoid main() { gl_Position = vec4(0.0); }\n\n\n\n\n\n");

  // A preset alias and float_framebuffer win over the directives.
  ASSERT_TRUE(LoadPass("#version 450\n#pragma name First\n#pragma format R32G32B32A32_SFLOAT\n",
                       "alias0 = Mine\nfloat_framebuffer0 = true\n"));
  EXPECT_EQ(P(0).alias, "Mine");
  // The directive asks for 32-bit floats, so this format shows float_framebuffer0 at work.
  EXPECT_EQ(P(0).format, GPUTexture::Format::RGBA16F);
}

// Parameter lines are split at spaces and tabs alike, while a tab inside the quotes belongs to the
// shown name. A preset value reaches a declared option whether or not the parameters key lists it.
TEST_F(SlangPresetTest, ParameterLinesWithTabsAndPresetValuesWithoutTheirKey)
{
  struct Option
  {
    const char* name;
    const char* ui_name;
    // value is expected both as the default and as the current value.
    float value, min, max, step;
  };
  // In the second row the numbers are 0.25, 0, 4 and 0.05 in spite of the double tab, and the
  // carriage return does not spoil the last one. In the fourth row the parameters key lists Gain
  // alone, yet Mode = 2 applies as well. "loud" in the last row leaves 0.5 in place.
  const struct
  {
    const char* what;
    const char* directives;
    const char* preset_keys;
    std::vector<Option> options;
  } cases[] = {
      {"tabs between every word, as the public shaders write them",
       "#pragma\tparameter\tHSM_ASPECT\t\"[ ASPECT ]\tScreen aspect\"\t1.3333\t0.0\t4.0\t0.01\n",
       "",
       {{"HSM_ASPECT", "[ ASPECT ]\tScreen aspect", 1.3333f, 0.0f, 4.0f, 0.01f}}},
      {"spaces and tabs mixed, with a stray carriage return",
       "#pragma parameter \t Gain \t\"Gain\"  \t0.25 0\t\t4   0.05\r\n",
       "",
       {{"Gain", "Gain", 0.25f, 0.0f, 4.0f, 0.05f}}},
      {"a preset value without a parameters key",
       "#pragma parameter Gain \"Gain\" 0.5 0.0 2.0 0.1\n#pragma parameter Mode \"Mode\" 0 0 2 1\n",
       "Mode = 1\n",
       {{"Gain", "Gain", 0.5f, 0.0f, 2.0f, 0.1f}, {"Mode", "Mode", 1.0f, 0.0f, 2.0f, 1.0f}}},
      {"the parameters key names one, the other is set all the same",
       "#pragma parameter Gain \"Gain\" 0.5 0.0 2.0 0.1\n#pragma parameter Mode \"Mode\" 0 0 2 1\n",
       "parameters = Gain\nGain = 1.5\nMode = 2\n",
       {{"Gain", "Gain", 1.5f, 0.0f, 2.0f, 0.1f}, {"Mode", "Mode", 2.0f, 0.0f, 2.0f, 1.0f}}},
      {"a value that is no number keeps the default",
       "#pragma parameter Gain \"Gain\" 0.5 0.0 2.0 0.1\n",
       "Gain = loud\n",
       {{"Gain", "Gain", 0.5f, 0.0f, 2.0f, 0.1f}}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    // The directives come ahead of PASS and so ahead of its #version line, where they are read as
    // well.
    ASSERT_TRUE(LoadPass(std::string(c.directives) + PASS, c.preset_keys)) << m_error.GetDescription();
    ASSERT_EQ(m_shader->GetOptions().size(), c.options.size());
    for (size_t i = 0; i < c.options.size(); i++)
    {
      const PostProcessing::ShaderOption& option = m_shader->GetOptions()[i];
      const Option& want = c.options[i];
      EXPECT_EQ(option.name, want.name);
      EXPECT_EQ(option.ui_name, want.ui_name);
      EXPECT_EQ(option.default_value[0].float_value, want.value);
      EXPECT_EQ(option.value[0].float_value, want.value);
      EXPECT_EQ(option.min_value[0].float_value, want.min);
      EXPECT_EQ(option.max_value[0].float_value, want.max);
      EXPECT_EQ(option.step_value[0].float_value, want.step);
    }
  }
}

TEST_F(SlangPresetTest, UniformBlockLayout)
{
  // Members named after options, so that each gets a record with its offset.
  const std::string options = "#version 450\n#pragma parameter A \"A\" 0\n#pragma parameter B \"B\" 0\n"
                              "#pragma parameter C \"C\" 0\n#pragma parameter D \"D\" 0\n#pragma parameter E \"E\" 0\n";
  struct Case
  {
    const char* blocks;
    // One for each record, so a member that got two records or none changes the list too.
    std::vector<u32> offsets;
    u32 size;
  };
  // In std140 a vec3 starts at a multiple of 16 but fills only 12 bytes, so B fits at 12. A vec2
  // needs a multiple of 8 and moves from 4 to 8. In the third row C moves from 8 to 16 and ends at
  // 28, D starts at 32 and takes 64 bytes, and E at 96 ends at 100. The size is rounded up to a
  // multiple of 16: 100 gives 112, and 84 in the last row gives 96.
  static const Case cases[] = {
      {"layout(std140, set = 0, binding = 0) uniform UBO { vec3 A; float B; } global;", {0, 12}, 16},
      {"layout(std140, set = 0, binding = 0) uniform UBO { float A; vec2 B; } global;", {0, 8}, 16},
      {"layout(std140, set = 0, binding = 0) uniform UBO { float A, B; vec3 C; mat4 D; int E; } global;",
       {0, 4, 16, 32, 96},
       112},
      // MVP in the push constants and the buffer: laid out once, at its first place.
      {"layout(push_constant) uniform Push { vec4 A; mat4 MVP; } params;\n"
       "layout(std140, set = 0, binding = 0) uniform UBO { mat4 MVP; uint B; } global;",
       {0, 16, 80},
       96},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.blocks);
    ASSERT_TRUE(LoadPass(options + c.blocks + "\n")) << m_error.GetDescription();
    std::vector<u32> offsets;
    for (const SlangShader::Uniform& u : P(0).uniforms)
      offsets.push_back(u.offset);
    EXPECT_EQ(offsets, c.offsets);
    EXPECT_EQ(P(0).uniforms_size, c.size);
  }

  ASSERT_TRUE(LoadPass("#version 450\n"
                       "layout(push_constant) uniform Push { vec4 SourceSize; mat4 MVP; } params;\n"
                       "layout(std140, set = 0, binding = 0) uniform UBO { mat4 MVP; uint FrameCount; } global;\n"));
  // Both instance names become defines for the one merged block, so params.SourceSize and
  // global.FrameCount in shader code still resolve without a change to their uses.
  const std::string& fs = P(0).fragment_source;
  // Both blocks are gone from their lines, so the merged one goes at the end.
  EXPECT_EQ(fs,
            "#version 450\n\n\nlayout(std140, set = 0, binding = 0) uniform QBSlangUniforms\n{\n  vec4 SourceSize;\n"
            "  mat4 MVP;\n  uint FrameCount;\n} qb_slang_uniforms;\n#define params qb_slang_uniforms\n"
            "#define global qb_slang_uniforms\n");
  // Four members give three records, because the second MVP shares the first one's place.
  ASSERT_EQ(P(0).uniforms.size(), 3u);
  // The member's name carries the texture: SourceSize is Source with "Size" behind it.
  EXPECT_EQ(P(0).uniforms[0].kind, SlangShader::UniformKind::TextureSize);
  EXPECT_EQ(P(0).uniforms[0].texture, (Ref{Kind::Source, 0}));
  EXPECT_EQ(P(0).uniforms[1].kind, SlangShader::UniformKind::MVP);
  EXPECT_EQ(P(0).uniforms[1].components, 16u);
  EXPECT_EQ(P(0).uniforms[2].kind, SlangShader::UniformKind::FrameCount);
  // uint and float members both take four bytes but need different bits, so the record has to tell
  // them apart.
  EXPECT_TRUE(P(0).uniforms[2].is_integer);

  // Unnamed blocks end with "};" and define nothing.
  ASSERT_TRUE(LoadPass("#version 450\nlayout(std140, set = 0, binding = 0) uniform UBO { vec4 OutputSize; };\n"));
  // Without an instance name the shader uses OutputSize bare, so the merged block must stay
  // unnamed as well.
  EXPECT_TRUE(P(0).fragment_source.ends_with("  vec4 OutputSize;\n};\n"));
}

TEST_F(SlangPresetTest, RewritingFailures)
{
  struct Case
  {
    std::string text;
    const char* error;
  };
  // Eight declarations of Source and one of Original, to show that repeated names do not count
  // towards the texture limit.
  std::string nine = "#version 450\n";
  for (int i = 0; i < 9; i++)
    nine += fmt::format("layout(set = 0, binding = {}) uniform sampler2D {};\n", i, (i == 8) ? "Original" : "Source");
  // 4097 floats: 16388 bytes, past the 16 KiB every device binds; 4096 fit.
  const auto floats_block = [](int count)
  {
    std::string text = "layout(std140, set = 0, binding = 0) uniform UBO {";
    for (int i = 0; i < count; i++)
      text += fmt::format(" float P{};", i);
    return text + " } global;\n";
  };
  // All nine names are valid in pass 0, its own feedback included, so the texture limit is what
  // fails. The equal binding numbers do not matter, as bindings are given out anew.
  std::string nine_distinct = "#version 450\n";
  for (const char* name : {"Source", "Original", "OriginalHistory1", "OriginalHistory2", "OriginalHistory3",
                           "OriginalHistory4", "OriginalHistory5", "OriginalHistory6", "PassFeedback0"})
    nine_distinct += fmt::format("layout(set = 0, binding = 1) uniform sampler2D {};\n", name);
  // The blocks of the first row cannot be merged: with an instance name the bare B would no longer
  // resolve, and without one a.A would not. The last row needs 4097 * 4 = 16388 bytes, which
  // rounding to a multiple of 16 turns into the 16400 of the message. A null error means that just
  // the prefix with the pass is compared.
  const std::vector<Case> cases = {
      {"layout(set = 0, binding = 0) uniform UBO { vec4 A; } a;\nlayout(set = 0, binding = 1) uniform B { vec4 B; };\n",
       "Pass 0 (pass.slang): Mixing named and unnamed uniform blocks is not supported."},
      {"layout(set = 0, binding = 0) uniform UBO { vec4 A[2]; } a;\n",
       "Pass 0 (pass.slang): Uniform arrays ('A[2]') are not supported."},
      {"layout(set = 0, binding = 0) uniform UBO { mat3 M; } a;\n",
       "Pass 0 (pass.slang): Unsupported uniform type 'mat3'."},
      {nine_distinct, "Pass 0 (pass.slang): Uses 9 textures, at most 8 are supported."},
      {"layout(set = 0, binding = 1) uniform sampler2D Nowhere;\n", "Pass 0 (pass.slang): Unknown texture 'Nowhere'."},
      {"#include \"missing.inc\"\n", nullptr},
      {floats_block(4097),
       "Pass 0 (pass.slang): Uniform block of 16400 bytes is larger than the 16384 bytes supported."},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(LoadPass(c.text));
    if (c.error)
      EXPECT_EQ(m_error.GetDescription(), c.error);
    else
      EXPECT_TRUE(m_error.GetDescription().starts_with("Pass 0 (pass.slang): ")) << m_error.GetDescription();
  }

  // Nine declarations of two names are two textures.
  EXPECT_TRUE(LoadPass(nine)) << m_error.GetDescription();
  EXPECT_EQ(P(0).samplers.size(), 2u);
  ASSERT_TRUE(LoadPass(floats_block(4096))) << m_error.GetDescription();
  // 4096 * 4 = 16384 is the limit itself and is still allowed.
  EXPECT_EQ(P(0).uniforms_size, 16384u);
}

// Set 0 is left to the merged uniform block. Samplers go to set 1, with bindings from 0 in the
// order of their declarations.
TEST_F(SlangPresetTest, SamplersBindInSetOneOnceForBothStages)
{
  ASSERT_TRUE(LoadPass(PASS)) << m_error.GetDescription();
  ASSERT_EQ(P(0).samplers.size(), 1u);
  EXPECT_EQ(P(0).samplers[0].texture, (Ref{Kind::Source, 0}));
  // The pass text says binding 2, so the number in the file has no effect on the result.
  EXPECT_EQ(P(0).samplers[0].binding, 0u);
  const std::string& fs = P(0).fragment_source;
  EXPECT_NE(fs.find("layout(set = 1, binding = 0) uniform sampler2D Source;"), std::string::npos);
  EXPECT_EQ(fs.find("push_constant"), std::string::npos);
  EXPECT_EQ(fs.find("uniform UBO"), std::string::npos);
  // The merged block goes before the first line left, which keeps its number.
  EXPECT_NE(
      fs.find("\n\n\n\n\n\n\n\nlayout(std140, set = 0, binding = 0) uniform QBSlangUniforms\n{\n  vec4 SourceSize;\n"
              "  mat4 MVP;\n} qb_slang_uniforms;\n#define params qb_slang_uniforms\n#define global "
              "qb_slang_uniforms\n#line 10\nlayout(location = 0) in vec2 vTexCoord;\n"),
      std::string::npos);

  // Vertex inputs become globals fed by the covering triangle, and the pass's main runs under another name.
  const std::string& vs = P(0).vertex_source;
  // The define turns the pass's main into qb_slang_main. It has to be undone before the wrapper,
  // or the wrapper's own main would be renamed too and define that function twice.
  EXPECT_NE(vs.find("#define main qb_slang_main\n"), std::string::npos);
  // The layout and in qualifiers are dropped, because the wrapper assigns these variables and GLSL
  // does not allow writing to an input.
  EXPECT_NE(vs.find("\nvec4 Position;\nvec2 TexCoord;\n"), std::string::npos);
  // Vertex indices 0, 1 and 2 give (0, 0), (2, 0) and (0, 2); for index 1, (1 << 1) & 2 is 2 and 1
  // & 2 is 0. This triangle holds the whole square from 0 to 1 without a vertex buffer. Position
  // gets the same values, so the pass's MVP has to map that range to the screen.
  EXPECT_TRUE(vs.ends_with("\n#undef main\nvoid main()\n{\n  vec2 qb_slang_uv = vec2(float((gl_VertexIndex << 1) & "
                           "2), float(gl_VertexIndex & 2));\n  Position = vec4(qb_slang_uv, 0.0, 1.0);\n  TexCoord = "
                           "qb_slang_uv;\n  qb_slang_main();\n}\n"));

  // A sampler declared before the stages is in both texts with the same binding.
  ASSERT_TRUE(LoadPass("#version 450\nlayout(set = 0, binding = 3) uniform sampler2D Original;\n"
                       "#pragma stage vertex\nlayout(set = 0, binding = 5) uniform sampler2D Source;\n"
                       "#pragma stage fragment\n"));
  // The numbering runs over both stages: bindings 3 and 5 of the text become 0 and 1, and Source
  // takes 1 although the vertex stage alone declares it.
  ASSERT_EQ(P(0).samplers.size(), 2u);
  EXPECT_EQ(P(0).samplers[0].texture, (Ref{Kind::Original, 0}));
  EXPECT_EQ(P(0).samplers[1].texture, (Ref{Kind::Source, 0}));
  EXPECT_NE(P(0).vertex_source.find("layout(set = 1, binding = 0) uniform sampler2D Original;"), std::string::npos);
  EXPECT_NE(P(0).vertex_source.find("layout(set = 1, binding = 1) uniform sampler2D Source;"), std::string::npos);
  EXPECT_NE(P(0).fragment_source.find("layout(set = 1, binding = 0) uniform sampler2D Original;"), std::string::npos);
}

// Integers cannot be interpolated, and GLSL demands flat on integer fragment inputs. The rewriting
// adds it to integer vertex outputs that do not have it.
TEST_F(SlangPresetTest, IntegerVertexOutputsBecomeFlat)
{
  // The outputs are a plain one, one that is flat already, one split over two lines with a tab, a
  // float one, and a list without a layout. split() has integer out parameters, where flat would
  // not compile.
  ASSERT_TRUE(LoadPass("#version 450\n#pragma stage vertex\n"
                       "layout(location = 1) out int a;\n"
                       "layout(location = 2) flat out uint b;\n"
                       "layout(location = 3)\nout\tuvec3 c;\n"
                       "layout(location = 4) out vec2 d;\n"
                       "out ivec2 e, f;\n"
                       "void split(in int x, out int y, out ivec2 z) { y = x; z = ivec2(x); }\n"
                       "void main() { int unused = 0; }\n"
                       "#pragma stage fragment\nlayout(location = 1) flat in int a;\n"))
      << m_error.GetDescription();
  const std::string& vs = P(0).vertex_source;
  EXPECT_NE(vs.find("layout(location = 1) flat out int a;"), std::string::npos) << vs;
  // b was flat already and must not get the word twice.
  EXPECT_NE(vs.find("layout(location = 2) flat out uint b;"), std::string::npos) << vs;
  // flat goes directly before out, not before layout, and the line break and the tab stay as they
  // were.
  EXPECT_NE(vs.find("layout(location = 3)\nflat out\tuvec3 c;"), std::string::npos) << vs;
  EXPECT_NE(vs.find("layout(location = 4) out vec2 d;"), std::string::npos) << vs;
  // One flat is enough for e and f, as it qualifies the whole declaration.
  EXPECT_NE(vs.find("\nflat out ivec2 e, f;"), std::string::npos) << vs;
  // Parameters are not interface variables.
  EXPECT_NE(vs.find("(in int x, out int y, out ivec2 z)"), std::string::npos) << vs;
  // The fragment stage is left as written.
  EXPECT_NE(P(0).fragment_source.find("layout(location = 1) flat in int a;"), std::string::npos);
}

TEST_F(SlangPresetTest, IncludesNestSixteenDeepAndCommentsKeepTheLineCount)
{
  // Each file names the next one without a folder. i2.inc is found in inc/ although the pass lies
  // one folder up, so an include is resolved against the file that holds the line.
  for (int i = 1; i <= 16; i++)
    Write(fmt::format("inc/i{}.inc", i),
          (i == 16) ? "const float deepest = 16.0;\n" : fmt::format("#include \"i{}.inc\"\n", i + 1));
  ASSERT_TRUE(LoadPass("#version 450\n#include \"inc/i1.inc\"\n")) << m_error.GetDescription();
  EXPECT_NE(P(0).fragment_source.find("const float deepest = 16.0;"), std::string::npos);

  Write("inc/i16.inc", "#include \"i17.inc\"\n");
  // i17.inc exists, so the depth is the sole reason for the failure.
  Write("inc/i17.inc", "\n");
  EXPECT_FALSE(LoadPass("#version 450\n#include \"inc/i1.inc\"\n"));
  EXPECT_EQ(m_error.GetDescription(), "Pass 0 (pass.slang): Too many nested #include lines at 'i17.inc'.");

  // An unterminated comment leaves its line breaks and one space.
  ASSERT_TRUE(
      LoadPass("#version 450\nfloat a; /* never\nclosed\n   layout(set = 0, binding = 0) uniform sampler2D X;\n"));
  // The comment spans three line ends, which all stay; its single space comes after them.
  EXPECT_EQ(P(0).fragment_source, "#version 450\nfloat a; \n\n\n ");
  // X names no known texture. The successful load and the empty list show that a declaration
  // inside the comment is not read.
  EXPECT_TRUE(P(0).samplers.empty());
}

TEST_F(SlangPresetTest, TextureNames)
{
  Write("pass0.slang", "#version 450\n#pragma name Warm\n");
  struct Case
  {
    const char* sampler; // in pass 1
    std::optional<Ref> ref;
  };
  // A pass can read its own feedback but not its own output, so PassFeedback1 resolves where
  // PassOutput1 does not. There is no pass 2, and PassFeedback needs a number. OriginalHistory0 is
  // the same texture as Original, and 03 is read as 3.
  static const Case cases[] = {
      {"PassOutput0", Ref{Kind::PassOutput, 0}},
      {"PassOutput1", std::nullopt}, // only earlier passes
      {"PassFeedback1", Ref{Kind::PassFeedback, 1}},
      {"PassFeedback2", std::nullopt},
      {"PassFeedback", std::nullopt},
      {"OriginalHistory0", Ref{Kind::Original, 0}},
      {"OriginalHistory03", Ref{Kind::OriginalHistory, 3}},
      {"Warm", Ref{Kind::PassOutput, 0}},
      {"WarmFeedback", Ref{Kind::PassFeedback, 0}},
      {"Cool", std::nullopt}, // pass 1's own alias names no earlier output
      {"CoolFeedback", Ref{Kind::PassFeedback, 1}},
      {"Lut", Ref{Kind::Lut, 0}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.sampler);
    Write("pass1.slang", fmt::format("#version 450\nlayout(set = 0, binding = 0) uniform sampler2D {};\n", c.sampler));
    Write("p.slangp", "shaders = 2\nshader0 = pass0.slang\nshader1 = pass1.slang\nalias1 = Cool\n"
                      "textures = Lut\nLut = lut.png\n");
    const bool loaded = Load("p.slangp");
    if (!c.ref.has_value())
    {
      EXPECT_FALSE(loaded);
      EXPECT_EQ(m_error.GetDescription(), fmt::format("Pass 1 (pass1.slang): Unknown texture '{}'.", c.sampler));
      continue;
    }
    ASSERT_TRUE(loaded) << m_error.GetDescription();
    ASSERT_EQ(P(1).samplers.size(), 1u);
    EXPECT_EQ(P(1).samplers[0].texture, c.ref.value());
    // The flag sits on the pass whose output is kept, not on the reader: WarmFeedback in pass 1
    // marks pass 0.
    EXPECT_EQ(P(0).feedback_used, c.ref == (Ref{Kind::PassFeedback, 0}));
    EXPECT_EQ(P(1).feedback_used, c.ref == (Ref{Kind::PassFeedback, 1}));
  }

  // Size members: an alias + "FeedbackSize" and a history size that no sampler reads.
  Write("pass1.slang", "#version 450\nlayout(push_constant) uniform Push { vec4 WarmFeedbackSize; "
                       "vec4 OriginalHistorySize2; vec4 NothingSize; vec4 Unnamed; } params;\n");
  // p.slangp is still the one written for the last row; just pass1.slang has changed.
  ASSERT_TRUE(Load("p.slangp")) << m_error.GetDescription();
  // NothingSize and Unnamed match nothing. Unlike an unknown sampler this does not fail the load:
  // they get no record but keep their place in the block.
  ASSERT_EQ(P(1).uniforms.size(), 2u);
  EXPECT_EQ(P(1).uniforms[0].texture, (Ref{Kind::PassFeedback, 0}));
  EXPECT_EQ(P(1).uniforms[1].texture, (Ref{Kind::OriginalHistory, 2}));
  EXPECT_EQ(P(1).uniforms[1].offset, 16u);
  // Four vec4 members of 16 bytes, the two without a record included.
  EXPECT_EQ(P(1).uniforms_size, 64u);
  // A size member is enough to mark the feedback as used and to raise the history to 2, though
  // pass 1 declares no sampler here.
  EXPECT_TRUE(P(0).feedback_used);
  EXPECT_EQ(m_shader->GetMaxHistory(), 2u);
}

// A path that names a folder fails the load with a message instead of ending the process.
TEST_F(SlangPresetTest, PathsThatNameAFolderFailWithAMessage)
{
  Write("pass.slang", PASS);
  // The dot names the folder that holds the preset or the pass. A bare #include has no path and
  // ends at a folder too.
  const struct
  {
    const char* name;
    const char* preset;
    // Null when the row needs no pass text of its own.
    const char* pass;
  } cases[] = {
      {"pass path", "shaders = 1\nshader0 = .\n", nullptr},
      {"reference", "#reference .\n", nullptr},
      {"bare include", "shaders = 1\nshader0 = inc.slang\n", "#version 450\n#include\n"},
      {"include of a folder", "shaders = 1\nshader0 = inc.slang\n", "#version 450\n#include \".\"\n"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    if (c.pass)
      Write("inc.slang", c.pass);
    Write("folder.slangp", c.preset);
    EXPECT_FALSE(Load("folder.slangp"));
    // Just this part is compared, so the wording around it is left open.
    EXPECT_NE(m_error.GetDescription().find("It is a folder, not a file."), std::string::npos)
        << m_error.GetDescription();
  }
}

/*
 * Checks the parts of a post-processing stage that do not depend on a shader language: turning
 * text into option values, splitting key-value lines, and loading stored option values from
 * settings. The parsers are static and run over tables of texts. The other tests use
 * CountingShader, a stage without a device, whose options are added by hand and whose change
 * callback records names. LoadOptions reports a change against the current value, so a second load
 * in a test depends on what the first one left.
 */
#include "util/postprocessing/postprocessing_shader.h"

#include "common/memory_settings_interface.h"

#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using PostProcessing::Shader;
using PostProcessing::ShaderOption;

namespace
{

// A stage that only counts option changes.
class CountingShader final : public Shader
{
public:
  CountingShader() : Shader("test") {}

  // Puts an option straight into the base class's list, so that no shader file is needed.
  void AddOption(ShaderOption option) { m_options.push_back(std::move(option)); }

  bool IsValid() const override { return true; }
  bool WantsDepthBuffer() const override { return false; }
  bool ResizeOutput(GPUTexture::Format, u32, u32) override { return true; }
  bool CompilePipeline(GPUTexture::Format, u32, u32, ProgressCallback*) override { return true; }
  bool Apply(GPUTexture*, GPUTexture*, GPUTexture*, GSVector4i, s32, s32, s32, s32, u32, u32) override { return true; }
  // Keeps names instead of a number, so a test sees which options changed, in what order and how
  // often.
  void OnOptionChanged(const ShaderOption& option) override { changed.push_back(option.name); }

  std::vector<std::string> changed;
};

// Sets neither default nor value; a caller that changes the default also copies it to value.
ShaderOption MakeOption(const char* name, ShaderOption::Type type, u32 vector_size)
{
  ShaderOption option;
  option.name = name;
  option.type = type;
  option.vector_size = vector_size;
  return option;
}

} // namespace

TEST(ShaderOptionTest, FloatVectorsParseUpToFourComponents)
{
  struct Case
  {
    const char* text;
    u32 count;
    std::array<float, 4> values;
  };
  // Pieces count even when they hold no number: "1,,3" gives 3 with 0 in the middle, and "+3"
  // gives 0 because a plus sign is not taken. A comma at the end adds no piece, a fifth number is
  // dropped, and text behind a number, as in "4.25px", is ignored.
  static constexpr Case cases[] = {
      {"1.5, 2", 2, {1.5f, 2.0f, 0.0f, 0.0f}},
      {"  7", 1, {7.0f, 0.0f, 0.0f, 0.0f}},
      {"1,,3", 3, {1.0f, 0.0f, 3.0f, 0.0f}},
      {"", 0, {0.0f, 0.0f, 0.0f, 0.0f}},
      {"0.5,0.5,0.5,0.5,9", 4, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"-1e-2,abc,+3,", 3, {-0.01f, 0.0f, 0.0f, 0.0f}},
      {"4.25px", 1, {4.25f, 0.0f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases)
  {
    ShaderOption::ValueVector out;
    // A 99 left over would show a component that was not written; the parser must set all four,
    // also those past the count.
    for (ShaderOption::Value& v : out)
      v.float_value = 99.0f;
    EXPECT_EQ(ShaderOption::ParseFloatVector(c.text, &out), c.count) << c.text;
    for (u32 i = 0; i < 4; i++)
      EXPECT_EQ(out[i].float_value, c.values[i]) << c.text << " component " << i;
  }
}

TEST(ShaderOptionTest, IntVectorsStayInTheSignedRange)
{
  struct Case
  {
    const char* text;
    u32 count;
    std::array<s32, 4> values;
  };
  // 2147483648 is one past the largest s32. It gives 0 instead of wrapping to the negative end,
  // but still counts as a piece.
  static constexpr Case cases[] = {
      {"-2147483648", 1, {std::numeric_limits<s32>::min(), 0, 0, 0}},
      {"2147483647", 1, {std::numeric_limits<s32>::max(), 0, 0, 0}},
      {"2147483648", 1, {0, 0, 0, 0}},
      {"1, 2,3 ,4,5", 4, {1, 2, 3, 4}},
      {"x,7", 2, {0, 7, 0, 0}},
  };
  for (const Case& c : cases)
  {
    ShaderOption::ValueVector out;
    EXPECT_EQ(ShaderOption::ParseIntVector(c.text, &out), c.count) << c.text;
    for (u32 i = 0; i < 4; i++)
      EXPECT_EQ(out[i].int_value, c.values[i]) << c.text << " component " << i;
  }
}

TEST(ShaderTest, KeyValueLinesNeedAKeyAnEqualsSignAndAValue)
{
  struct Case
  {
    const char* line;
    const char* key; // null: nothing is set
    const char* value;
  };
  // White space at both ends of key and value is cut, the carriage return included, while the
  // space inside "Scanline Weight" stays.
  static constexpr Case cases[] = {
      {"OptionName = hardScan  ", "OptionName", "hardScan"},
      {"\tGUIName=Scanline Weight\r", "GUIName", "Scanline Weight"},
      {"key =", nullptr, nullptr},
      {"key =   ", nullptr, nullptr},
      {"key word", nullptr, nullptr},
      {"   ", nullptr, nullptr},
      {"= value", nullptr, nullptr},
      {"key", nullptr, nullptr},
  };
  for (const Case& c : cases)
  {
    // A refused line must leave both outputs as they were, so a caller has to give them start
    // values.
    std::string_view key = "untouched", value = "untouched";
    Shader::ParseKeyValue(c.line, &key, &value);
    EXPECT_EQ(key, c.key ? c.key : "untouched") << c.line;
    EXPECT_EQ(value, c.value ? c.value : "untouched") << c.line;
  }
}

TEST(ShaderTest, LoadOptionsReadsStoredValues)
{
  CountingShader shader;
  ShaderOption f3 = MakeOption("x", ShaderOption::Type::Float, 3);
  // A default of 9 in the third component shows whether a stored text that is too short is filled
  // up from the default or with zero.
  f3.default_value[2].float_value = 9.0f;
  f3.value = f3.default_value;
  shader.AddOption(f3);
  shader.AddOption(MakeOption("i4", ShaderOption::Type::Int, 4));
  ShaderOption b = MakeOption("flag", ShaderOption::Type::Bool, 1);
  b.default_value[0].int_value = 1;
  b.value = b.default_value;
  shader.AddOption(b);

  MemorySettingsInterface si;
  si.SetStringValue("PostProcessing/Stage1", "x", "1.5,2");
  si.SetStringValue("PostProcessing/Stage1", "i4", "1,2,3,4,5");
  si.SetStringValue("PostProcessing/Stage1", "flag", "maybe");

  // Has to exist before LoadOptions runs, or the warning would not be recorded.
  ScopedLogRecorder log;
  shader.LoadOptions(si, "PostProcessing/Stage1");

  EXPECT_TRUE(log.Contains("Only got 2 of 3 elements for 'x' in config section PostProcessing/Stage1."));
  EXPECT_EQ(log.GetMessages().size(), 1u) << "five numbers for four components give no warning";
  const ShaderOption* x = shader.GetOptionByName("x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->value[0].float_value, 1.5f);
  EXPECT_EQ(x->value[1].float_value, 2.0f);
  // The stored text has two numbers; the third component becomes 0, not the default 9.
  EXPECT_EQ(x->value[2].float_value, 0.0f);
  const ShaderOption* i4 = shader.GetOptionByName("i4");
  EXPECT_EQ(i4->value[3].int_value, 4);
  // Not a boolean: the default (true) applies, which is the current value.
  EXPECT_EQ(shader.GetOptionByName("flag")->value[0].int_value, 1);
  // flag is not in the list because its value was 1 before the load and still is.
  EXPECT_EQ(shader.changed, (std::vector<std::string>{"x", "i4"}));

  // The same texts again change nothing.
  shader.changed.clear();
  shader.LoadOptions(si, "PostProcessing/Stage1");
  EXPECT_TRUE(shader.changed.empty());

  si.SetStringValue("PostProcessing/Stage1", "flag", "off");
  shader.LoadOptions(si, "PostProcessing/Stage1");
  EXPECT_EQ(shader.changed, (std::vector<std::string>{"flag"}));
  EXPECT_EQ(shader.GetOptionByName("flag")->value[0].int_value, 0);
}

TEST(ShaderTest, OptionLookupIsCaseSensitiveAndTakeEmptiesTheStage)
{
  CountingShader shader;
  shader.AddOption(MakeOption("Strength", ShaderOption::Type::Float, 1));
  EXPECT_NE(shader.GetOptionByName("Strength"), nullptr);
  EXPECT_EQ(shader.GetOptionByName("strength"), nullptr);

  // The options move to the caller, and the stage is left with none.
  const std::vector<ShaderOption> taken = shader.TakeOptions();
  EXPECT_EQ(taken.size(), 1u);
  EXPECT_FALSE(shader.HasOptions());
}

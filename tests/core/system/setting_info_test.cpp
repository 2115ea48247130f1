/*
 * Checks how the text fields of a SettingInfo row turn into typed defaults, limits and steps. Each
 * check builds a temporary row from literal texts and asks an accessor for the parsed value. A
 * null text stands for a field the row leaves out, which brings out the accessor's fallback.
 */
#include "core/system/setting_info.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{

SettingInfo Row(SettingInfo::Type type, const char* def, const char* min = nullptr, const char* max = nullptr,
                const char* step = nullptr)
{
  return SettingInfo{type, "Key", "Name", "Description", def, min, max, step, nullptr, nullptr, 0.0f};
}

} // namespace

TEST(SettingInfoTest, IntegerTexts)
{
  struct Case
  {
    const char* text;
    s32 expected;
  };
  // Leading digits count and the rest is dropped, so "12abc" gives 12. A plus sign or a leading
  // space stops the parse at once and gives 0, and a number too large for s32 also gives 0 instead
  // of being clamped.
  for (const Case c :
       {Case{"-14", -14}, Case{"12abc", 12}, Case{"abc", 0}, Case{"99999999999", 0}, Case{"+5", 0}, Case{"", 0},
        Case{" 5", 0}, Case{"-2147483648", std::numeric_limits<s32>::min()}, Case{nullptr, 0}})
  {
    EXPECT_EQ(Row(SettingInfo::Type::Integer, c.text).IntegerDefaultValue(), c.expected)
        << (c.text ? c.text : "(none)");
  }

  EXPECT_EQ(Row(SettingInfo::Type::Integer, "0", "-128").IntegerMinValue(), -128);
  EXPECT_EQ(Row(SettingInfo::Type::Integer, "0").IntegerMinValue(), std::numeric_limits<s32>::min());
  EXPECT_EQ(Row(SettingInfo::Type::Integer, "0", nullptr, "255").IntegerMaxValue(), 255);
  EXPECT_EQ(Row(SettingInfo::Type::Integer, "0").IntegerMaxValue(), std::numeric_limits<s32>::max());
  EXPECT_EQ(Row(SettingInfo::Type::Integer, "0", nullptr, nullptr, "5").IntegerStepValue(), 5);
  EXPECT_EQ(Row(SettingInfo::Type::Integer, "0").IntegerStepValue(), 1);
}

TEST(SettingInfoTest, FloatTexts)
{
  // The "f" suffix in "1.33f" is trailing text that the parse ignores.
  const SettingInfo ranged = Row(SettingInfo::Type::Float, "1.33f", "0.01", "2.0", "0.10");
  EXPECT_FLOAT_EQ(ranged.FloatDefaultValue(), 1.33f);
  EXPECT_FLOAT_EQ(ranged.FloatMinValue(), 0.01f);
  EXPECT_FLOAT_EQ(ranged.FloatMaxValue(), 2.0f);
  EXPECT_FLOAT_EQ(ranged.FloatStepValue(), 0.1f);

  const SettingInfo bare = Row(SettingInfo::Type::Float, nullptr);
  EXPECT_EQ(bare.FloatDefaultValue(), 0.0f);
  // The missing minimum is the smallest positive normal float, not the most negative one, so the
  // fallback range starts just above zero.
  EXPECT_EQ(bare.FloatMinValue(), 1.17549435e-38f);
  EXPECT_EQ(bare.FloatMaxValue(), 3.40282347e38f);
  EXPECT_FLOAT_EQ(bare.FloatStepValue(), 0.1f);

  EXPECT_EQ(Row(SettingInfo::Type::Float, "abc").FloatDefaultValue(), 0.0f);
  EXPECT_FLOAT_EQ(Row(SettingInfo::Type::Float, "1e2").FloatDefaultValue(), 100.0f);
}

TEST(SettingInfoTest, BooleanAndStringTexts)
{
  EXPECT_TRUE(Row(SettingInfo::Type::Boolean, "true").BooleanDefaultValue());
  EXPECT_FALSE(Row(SettingInfo::Type::Boolean, "false").BooleanDefaultValue());
  EXPECT_FALSE(Row(SettingInfo::Type::Boolean, nullptr).BooleanDefaultValue());
  // Unknown text counts as false, the same as a missing one.
  EXPECT_FALSE(Row(SettingInfo::Type::Boolean, "maybe").BooleanDefaultValue());

  EXPECT_EQ(Row(SettingInfo::Type::String, "#ffffff").StringDefaultValue(), "#ffffff");
  EXPECT_EQ(Row(SettingInfo::Type::Path, nullptr).StringDefaultValue(), "");
}

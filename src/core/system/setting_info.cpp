/*
 * Turns the textual default, limits and step of a setting into typed values on each call, with a
 * fallback for each accessor when the text is null or cannot be parsed.
 */
#include "core/system/setting_info.h"

#include "common/string_util.h"

#include <fast_float/fast_float.h>

#include <charconv>
#include <cstring>
#include <limits>

// Parsing ends at the first character that does not fit, so "12px" gives 12, while "px" and
// "99999999999" give the fallback.
static s32 ParseInteger(const char* text, s32 fallback)
{
  if (!text)
    return fallback;

  // from_chars takes an optional minus, rejects a plus or blanks, stops at the first non-digit
  // and fails on overflow, which is exactly the rule for these texts.
  s32 value;
  const char* end = text + std::strlen(text);
  const std::from_chars_result res = std::from_chars(text, end, value, 10);
  return (res.ec == std::errc()) ? value : fallback;
}

// Uses fast_float, whose decimal point is a dot whatever the locale. As with integers, trailing
// text is ignored: "1.5x" gives 1.5.
static float ParseFloat(const char* text, float fallback)
{
  if (!text)
    return fallback;

  float value;
  const char* end = text + std::strlen(text);
  const fast_float::from_chars_result res = fast_float::from_chars(text, end, value, fast_float::chars_format::general);
  return (res.ec == std::errc()) ? value : fallback;
}

std::string_view SettingInfo::StringDefaultValue() const
{
  return default_value ? std::string_view(default_value) : std::string_view();
}

// Null and text that is not recognised as a boolean both give false.
bool SettingInfo::BooleanDefaultValue() const
{
  return default_value ? StringUtil::FromChars<bool>(default_value).value_or(false) : false;
}

s32 SettingInfo::IntegerDefaultValue() const
{
  return ParseInteger(default_value, 0);
}

s32 SettingInfo::IntegerMinValue() const
{
  return ParseInteger(min_value, std::numeric_limits<s32>::min());
}

s32 SettingInfo::IntegerMaxValue() const
{
  return ParseInteger(max_value, std::numeric_limits<s32>::max());
}

// The fallback of 1 applies to absent or unreadable text only; a written "0" is returned as 0.
s32 SettingInfo::IntegerStepValue() const
{
  return ParseInteger(step_value, 1);
}

float SettingInfo::FloatDefaultValue() const
{
  return ParseFloat(default_value, 0.0f);
}

float SettingInfo::FloatMinValue() const
{
  return ParseFloat(min_value, std::numeric_limits<float>::min());
}

float SettingInfo::FloatMaxValue() const
{
  return ParseFloat(max_value, std::numeric_limits<float>::max());
}

float SettingInfo::FloatStepValue() const
{
  return ParseFloat(step_value, 0.1f);
}

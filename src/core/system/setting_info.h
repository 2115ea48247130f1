#pragma once

#include "common/types.h"

#include <string_view>

// Describes one user-adjustable setting of a device, so that a settings page can be drawn for it
// without device-specific code. Limits are kept as text and parsed on demand.
struct SettingInfo
{
  enum class Type : u32
  {
    Boolean,
    Integer,
    IntegerList,
    Float,
    String,
    Path,
  };

  Type type;
  const char* name;
  const char* display_name;
  const char* description;
  const char* default_value;
  const char* min_value;
  const char* max_value;
  const char* step_value;
  const char* format;
  const char* const* options;
  float multiplier;

  std::string_view StringDefaultValue() const;
  bool BooleanDefaultValue() const;
  s32 IntegerDefaultValue() const;
  s32 IntegerMinValue() const;
  s32 IntegerMaxValue() const;
  s32 IntegerStepValue() const;
  float FloatDefaultValue() const;
  float FloatMinValue() const;
  float FloatMaxValue() const;
  float FloatStepValue() const;
};

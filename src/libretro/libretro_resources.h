#pragma once

#include "common/types.h"

#include <ctime>
#include <string_view>

namespace LibretroResources
{
struct FindResult
{
  const u8* data;
  size_t size;
  std::time_t timestamp;
  bool found;
};

// Exact, case-sensitive lookup of a relative path ("fonts/Inter-Medium.ttf").
FindResult Find(std::string_view name);
} // namespace LibretroResources

#pragma once

#include "common/types.h"

namespace BIOS {

// A known BIOS image.
struct ImageInfo
{
  enum class FastBootPatch : u8
  {
    None,
    Type1,
    Type2,
  };

  const char* description;
  FastBootPatch fastboot_patch;
};

} // namespace BIOS

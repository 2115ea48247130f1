#pragma once

#include "common/types.h"

// Description of the surface a GPU device presents to.
struct WindowInfo
{
  u32 surface_width = 0;
  u32 surface_height = 0;
  // Refreshes per second of the display the surface is on; 0 when unknown.
  float surface_refresh_rate = 0.0f;
};

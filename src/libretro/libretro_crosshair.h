#pragma once

#include "common/types.h"

namespace LibretroCrosshair
{
void DestroyResources();
// Draws the light-gun crosshairs into an XRGB8888 frame.
void Draw(u32* pixels, u32 width, u32 height);
} // namespace LibretroCrosshair

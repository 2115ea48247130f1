#include "libretro/libretro_crosshair.h"

// STAND-IN(libretro_crosshair): there are no light guns yet, so nothing is drawn.

void LibretroCrosshair::DestroyResources() {}

void LibretroCrosshair::Draw(u32* pixels, u32 width, u32 height) {}

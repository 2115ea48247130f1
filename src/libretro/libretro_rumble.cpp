#include "libretro/libretro_rumble.h"

// STAND-IN(libretro_rumble): asks for no rumble interface and sends nothing.

void LibretroRumble::Initialize() {}

void LibretroRumble::Shutdown() {}

#include "libretro/libretro_messages.h"

// STAND-IN(libretro_messages): nothing is queued, so a flush sends nothing.

void LibretroMessages::Initialize() {}

void LibretroMessages::Shutdown() {}

void LibretroMessages::Flush(bool send) {}

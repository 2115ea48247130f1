#include "libretro/libretro_disk_control.h"

// STAND-IN(libretro disk control): no disk control interface is offered.

void LibretroDiskControl::Register() {}

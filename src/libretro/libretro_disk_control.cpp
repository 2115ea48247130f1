#include "libretro/libretro_disk_control.h"

// STAND-IN(libretro_disk_control): no disk control interface is offered.

void LibretroDiskControl::Register() {}

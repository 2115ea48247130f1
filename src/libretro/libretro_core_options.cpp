#include "libretro/libretro_core_options.h"

// STAND-IN(libretro_core_options): no options are declared or read; the settings keep their defaults.

void LibretroCoreOptions::Register() {}

bool LibretroCoreOptions::HaveChanged()
{
  return false;
}

void LibretroCoreOptions::Apply(SettingsInterface& si) {}

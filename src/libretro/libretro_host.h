#pragma once

#include <libretro-common/libretro.h>

class SettingsInterface;

namespace LibretroHost
{
// The frontend's environment callback, or null before retro_set_environment.
retro_environment_t GetEnvironment();

bool SetupHardwareOutput();
bool BootGame();
void OnContextReset();
void OnContextDestroy();
// Core options, port devices and frame skipping into the layer.
void ApplyFrontendSettings(SettingsInterface& si);
} // namespace LibretroHost

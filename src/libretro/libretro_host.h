#pragma once

#include <libretro-common/libretro.h>

#include <string>

class SettingsInterface;

namespace LibretroHost
{
// The frontend's environment callback, or null before retro_set_environment.
retro_environment_t GetEnvironment();
// The path of the loaded content; empty before a load.
const std::string& GetGamePath();

bool SetupHardwareOutput();
bool BootGame();
void OnContextReset();
void OnContextDestroy();
// Core options, port devices and frame skipping into the layer.
void ApplyFrontendSettings(SettingsInterface& si);
} // namespace LibretroHost

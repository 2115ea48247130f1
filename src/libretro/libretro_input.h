#pragma once

#include "common/types.h"

#include <libretro-common/libretro.h>

class SettingsInterface;

namespace LibretroInput
{
void SetPollCallback(retro_input_poll_t cb);
void SetStateCallback(retro_input_state_t cb);
void RegisterControllers();
// False when the port is not one of the frontend's.
bool SetPortDevice(unsigned port, unsigned device);
void ApplyPortDevices(SettingsInterface& si);
// Polls the frontend once and hands the input to the controllers.
void Update();
} // namespace LibretroInput

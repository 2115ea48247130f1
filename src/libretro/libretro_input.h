#pragma once

#include "common/types.h"

#include <libretro-common/libretro.h>

#include <span>
#include <utility>

class Controller;
class SettingsInterface;

namespace LibretroInput
{
// A light gun's aim in the displayed picture, each coordinate 0 (left or top) to 1 (right or bottom).
struct Crosshair
{
  u32 pad;
  float x;
  float y;
};

void SetPollCallback(retro_input_poll_t cb);
void SetStateCallback(retro_input_state_t cb);

// Takes the LED interface and describes the controllers and inputs of the eight users.
void RegisterControllers();

// False when the port is not one of the frontend's.
bool SetPortDevice(unsigned port, unsigned device);

// Writes each pad's controller type and reads the input options.
void ApplyPortDevices(SettingsInterface& si);

// The aims recorded by the last Update.
std::span<const Crosshair> GetCrosshairs();

// Polls the frontend once and hands the input to the controllers.
void Update();

// One light gun; buttons are (light-gun id, bind index) pairs.
void UpdateLightGun(u32 pad, Controller* controller, std::span<const std::pair<u32, u32>> buttons);
} // namespace LibretroInput

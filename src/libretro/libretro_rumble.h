#pragma once

#include "common/types.h"

namespace LibretroRumble
{
// Takes the frontend's rumble interface, when it offers one.
void Initialize();
void Shutdown();

// The vibration binding of every pad, for the input manager's rebuild; nothing without a rumble interface.
void AddBindings();

// The strength the frontend receives for a motor intensity.
u16 GetStrength(float intensity);
} // namespace LibretroRumble

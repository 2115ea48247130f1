#pragma once

#include "common/types.h"

#include <optional>
#include <tuple>
#include <utility>
#include <vector>

// Calls the controllers make into the system and the input manager that their tests answer or record.
namespace ControllerSeams
{
// Set: the answer of System::IsRunningUnknownGame().
extern std::optional<bool> unknown_game;

// While set, the pads' vibration and LED calls are recorded and not passed on.
extern bool record;
extern std::vector<std::tuple<u32, float, float>> vibration;
extern std::vector<std::pair<u32, bool>> leds;

void Reset();
} // namespace ControllerSeams

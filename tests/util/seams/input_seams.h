#pragma once

#include "common/types.h"

#include "util/input/input_manager.h"

#include <array>
#include <optional>
#include <tuple>
#include <vector>

class Controller;

// Calls the input manager makes into the system, netplay, the clock and the UI that its tests answer or count;
// each is passed on to the real function while no test answers it.
namespace InputSeams
{
extern u32 update_host_mouse_mode_calls;

// Set: the system's state as the input manager sees it.
extern std::optional<bool> system_running;
extern std::optional<bool> system_valid;

// Set: the pads' controllers (null entries have none).
extern std::optional<std::array<Controller*, 8>> controllers;

extern std::optional<bool> netplay_active;
extern std::vector<std::tuple<u32, u32, float>> netplay_inputs;

// Set: the monotonic clock, in nanoseconds.
extern std::optional<u64> now;

// Set: whether the UI takes pointer wheel movements; every offered movement is recorded.
extern std::optional<bool> ui_wants_wheel;
extern std::vector<std::pair<InputBindingKey, float>> ui_wheel_events;

extern std::vector<std::pair<bool, bool>> mouse_modes;

// Back to passing every call on.
void Reset();
} // namespace InputSeams

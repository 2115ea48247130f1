#pragma once

#include "common/types.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Calls the hotkey handlers make into the system and the clock that their tests answer or record.
namespace HotkeySeams
{
// Set: the answers of System::IsValid() and of the clock (nanoseconds).
extern std::optional<bool> system_valid;
extern std::optional<u64> now;
// While the clock is answered: how far it moves on after each read (0 keeps it still).
extern u64 now_step;

// While set, pause requests and state loads are recorded and not passed on.
extern bool record;
extern std::vector<bool> pauses;
extern std::vector<bool> fast_forward;
extern std::vector<std::string> loaded_states;
// While recording, runs after each recorded pause request, for a test that plays the system's part.
extern std::function<void(bool paused)> on_pause;

void Reset();
} // namespace HotkeySeams

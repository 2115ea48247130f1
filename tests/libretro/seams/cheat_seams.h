#pragma once

#include <memory>
#include <optional>
#include <vector>

class CheatList;

// The system calls of the frontend's cheats that their tests answer or record; each is passed on to the real
// function while no test answers it.
namespace CheatSeams
{
// Set: whether a system runs, as the cheats see it.
extern std::optional<bool> system_valid;

// While set, every list installed is kept here (null for "no list") instead of reaching the system.
extern bool record_cheat_lists;
extern std::vector<std::unique_ptr<CheatList>> installed;

void Reset();
} // namespace CheatSeams

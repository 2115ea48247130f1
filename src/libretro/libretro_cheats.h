#pragma once

#include <libretro-common/libretro.h>

#include <string_view>

class CheatList;

// Cheats from the frontend's own list and from the built-in cheat database, installed as one list.
namespace LibretroCheats
{
// The frontend's indexes stop here: a larger one is refused rather than growing the lists without bound.
inline constexpr unsigned MAX_FRONTEND_CODES = 1024;

// Offers the booted game's database codes as cheat options.
void LoadGame(retro_environment_t env, std::string_view serial);
// Drops the database codes and their options.
void UnloadGame(retro_environment_t env);
// The usable codes of a list already read for the serial become the database codes and their options.
void SetDatabaseCodes(retro_environment_t env, std::string_view serial, const CheatList& list);

void ClearFrontendCodes();
void SetFrontendCode(unsigned index, bool enabled, const char* code);

// Installs the enabled codes of both sets when they differ from what was installed last.
void Apply(retro_environment_t env);
} // namespace LibretroCheats

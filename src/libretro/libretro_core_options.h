#pragma once

#include <libretro-common/libretro.h>

#include <string>
#include <vector>

class SettingsInterface;

// The core options: the user's only way to change this frontend's settings.
namespace LibretroCoreOptions
{
// An on/off option for one code of the built-in cheat database.
struct CheatOption
{
  std::string key;
  std::string label;
  std::string info; // may be empty
};

// Declares the options and the cheat options in the newest format the frontend understands.
void Register(retro_environment_t env);
// The frontend reports changed options since the last query.
bool HaveChanged(retro_environment_t env);
// Writes the chosen (or default) value of every option into the store.
void Apply(retro_environment_t env, SettingsInterface& si);
// Replaces the cheat options and declares the whole set again.
void SetCheatOptions(retro_environment_t env, std::vector<CheatOption> options);

// The options whose value is not written as it is.
void ApplyCropMode(retro_environment_t env, SettingsInterface& si, const char* value);
void ApplyOverclock(retro_environment_t env, SettingsInterface& si, const char* value);
void ApplyForceAnalog(retro_environment_t env, SettingsInterface& si, const char* value);
void ApplyMemoryCard2(retro_environment_t env, SettingsInterface& si, const char* value);
} // namespace LibretroCoreOptions

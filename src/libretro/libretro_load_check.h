#pragma once

#include <libretro-common/libretro.h>

#include <string>
#include <string_view>

// Why content cannot boot, found before anything is built, and the report of a failed load to the user.
namespace LibretroLoadCheck
{
// The reason the content at `path` cannot boot: a file type the core does not load, a disc image that does not
// open (a cue sheet whose track file is missing), or no BIOS image in the BIOS folder (the frontend's system folder,
// `system_directory`). Empty when none is found. Needs the folders and settings of the load.
std::string FindProblem(const std::string& path, const std::string& system_directory);

// The error text as one line for the frontend: its first paragraph, line breaks turned into spaces.
std::string ToOneLine(std::string_view text);

// Shows why loading failed through the frontend (SET_MESSAGE, as one line), which otherwise only says that it failed.
void ShowFailure(retro_environment_t env, std::string_view reason);
} // namespace LibretroLoadCheck

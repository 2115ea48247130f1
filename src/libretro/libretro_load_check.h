#pragma once

#include <libretro-common/libretro.h>

#include <string>
#include <string_view>

// Why content cannot boot, found before anything is built, and the report of a failed load to the user.
namespace LibretroLoadCheck
{
// RetroArch shows a message in about one line of a 960-pixel window.
constexpr size_t MAX_MESSAGE_LENGTH = 80;

// The reason the content at `path` cannot boot, in full for the log: a file type the core does not load, a disc image
// that does not open (a cue sheet whose track file is missing), or no BIOS image in the BIOS folder (the frontend's
// system folder, `system_directory`). Empty when none is found; otherwise `message` gets the reason as the frontend
// shows it, at most MAX_MESSAGE_LENGTH characters, what the player must act on (the folder, the file) first. Needs the
// folders and settings of the load.
std::string FindProblem(const std::string& path, const std::string& system_directory, std::string* message);

// The error text as one line for the frontend: its first paragraph, line breaks turned into spaces.
std::string ToOneLine(std::string_view text);

// One line of at most MAX_MESSAGE_LENGTH characters, cut with "..." where longer.
std::string FitMessage(std::string_view text);

// The text with every quoted path reduced to its file name.
std::string WithoutFolders(std::string_view text);

// Shows why loading failed through the frontend (SET_MESSAGE, fitted to one line), which otherwise only says that
// it failed.
void ShowFailure(retro_environment_t env, std::string_view reason);
} // namespace LibretroLoadCheck

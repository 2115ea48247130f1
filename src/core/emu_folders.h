/*
 * Declares the folder paths as shared mutable strings; each needs exactly one definition in a
 * source file, and code that builds a path from one must run after it has been filled in.
 */
#pragma once

#include <string>

// Absolute paths of the user data folders.
namespace EmuFolders
{
extern std::string AppRoot;
extern std::string DataRoot;
extern std::string Bios;
extern std::string Cache;
extern std::string Cheats;
extern std::string Covers;
extern std::string Dumps;
extern std::string GameIcons;
extern std::string GameSettings;
extern std::string InputProfiles;
extern std::string MemoryCards;
extern std::string Patches;
extern std::string Resources;
extern std::string SaveStates;
extern std::string Screenshots;
extern std::string Shaders;
extern std::string Subchannels;
extern std::string Textures;
extern std::string UserResources;
extern std::string Videos;
} // namespace EmuFolders

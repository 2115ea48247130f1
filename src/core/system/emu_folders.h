#pragma once

#include <string>
#include <string_view>

class SettingsInterface;

// Absolute paths of the user data folders. The texts themselves are defined beside the settings record, so that
// both are destroyed together at exit.
namespace EmuFolders
{
// Set by the host before anything else here is called.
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
// The program's own resource files; nothing assigns it, so it stays empty.
extern std::string Resources;
extern std::string SaveStates;
extern std::string Screenshots;
extern std::string Shaders;
extern std::string Subchannels;
extern std::string Textures;
extern std::string UserResources;
extern std::string Videos;

// Every configured folder at its default name below the data root.
void SetDefaults();

// Reads every configured folder from the store; a relative setting is taken relative to the data root, a missing or
// empty one gives the default name.
void LoadConfig(SettingsInterface& si);

// Writes every configured folder to the store, relative to the data root.
void Save(SettingsInterface& si);

// Reloads the folders from the base settings layer, creates them and lets the system follow a changed game settings,
// input profile or memory card folder. Takes the settings lock: never call it while holding that lock.
void Update();

// Creates every folder (not recursively: the data root must exist). True when each one exists afterwards; a failure
// does not stop the creation of the others.
bool EnsureFoldersExist();

// Where the resource file of this relative name is read from: the user's copy when there is one, otherwise the path
// below the resources folder (which is not checked). Empty when neither folder is set, rather than a path at the
// file-system root.
std::string GetOverridableResourcePath(std::string_view name);
} // namespace EmuFolders

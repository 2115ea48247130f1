/*
 * Keeps the user data folder paths in step with the settings store, driven by one table that ties
 * each path variable to its setting and default name. Loading turns settings into absolute paths,
 * and saving turns them back into paths relative to DataRoot. An update loads under the settings
 * lock, creates the folders and then tells the system about changes that concern it. DataRoot must
 * be set first, because default names and relative settings are resolved against it.
 */
#include "core/system/emu_folders.h"

#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"
#include "common/settings_interface.h"

#include "core/system/host.h"
#include "core/system/system.h"

#include <array>

LOG_CHANNEL(Settings);

namespace EmuFolders
{
namespace
{
// One row of the table. It points at the public path variable itself, so the loops below write
// straight into the strings that the rest of the program reads.
struct FolderInfo
{
  std::string* folder;
  const char* label;
  // Null for a folder that is only reported, not configured.
  const char* section;
  const char* key;
  const char* default_name;
};
} // namespace

// In the order they are saved and reported.
static const std::array<FolderInfo, 18> s_folders = {{
    {&Bios, "BIOS Directory", "BIOS", "SearchDirectory", "bios"},
    {&Cache, "Cache Directory", "Folders", "Cache", "cache"},
    {&Cheats, "Cheats Directory", "Folders", "Cheats", "cheats"},
    {&Patches, "Patches Directory", "Folders", "Patches", "patches"},
    {&Covers, "Covers Directory", "Folders", "Covers", "covers"},
    {&Dumps, "Dumps Directory", "Folders", "Dumps", "dump"},
    {&GameIcons, "Game Icons Directory", "Folders", "GameIcons", "gameicons"},
    {&GameSettings, "Game Settings Directory", "Folders", "GameSettings", "gamesettings"},
    {&InputProfiles, "Input Profile Directory", "Folders", "InputProfiles", "inputprofiles"},
    {&MemoryCards, "MemoryCards Directory", "MemoryCards", "Directory", "memcards"},
    {&Resources, "Resources Directory", nullptr, nullptr, nullptr},
    {&SaveStates, "SaveStates Directory", "Folders", "SaveStates", "savestates"},
    {&Screenshots, "Screenshots Directory", "Folders", "Screenshots", "screenshots"},
    {&Shaders, "Shaders Directory", "Folders", "Shaders", "shaders"},
    {&Subchannels, "Subchannels Directory", "Folders", "Subchannels", "subchannels"},
    {&Textures, "Textures Directory", "Folders", "Textures", "textures"},
    {&UserResources, "User Resources Directory", "Folders", "UserResources", "resources"},
    {&Videos, "Videos Directory", "Folders", "Videos", "videos"},
}};

// With DataRoot at /data, a stored "cards" gives /data/cards, a stored /mnt/cards keeps its place
// outside the root, and an empty value gives the default name below /data.
static std::string LoadPathFromSettings(SettingsInterface& si, const char* section, const char* key,
                                        const char* default_name)
{
  std::string value;
  if (!si.GetStringValue(section, key, &value) || value.empty())
    value = default_name;
  if (!Path::IsAbsolute(value))
    value = Path::Combine(DataRoot, value);
  return Path::RealPath(value);
}
} // namespace EmuFolders

void EmuFolders::SetDefaults()
{
  for (const FolderInfo& fi : s_folders)
  {
    // Resources has neither section nor default name, so it keeps its value here, in LoadConfig()
    // and in Save().
    if (fi.section)
      *fi.folder = Path::Combine(DataRoot, fi.default_name);
  }
}

void EmuFolders::LoadConfig(SettingsInterface& si)
{
  for (const FolderInfo& fi : s_folders)
  {
    if (fi.section)
      *fi.folder = LoadPathFromSettings(si, fi.section, fi.key, fi.default_name);
  }

  // A second pass, so that the log shows the final paths, including the row that is not
  // configured.
  for (const FolderInfo& fi : s_folders)
    DEV_LOG("{}: {}", fi.label, *fi.folder);
}

void EmuFolders::Save(SettingsInterface& si)
{
  for (const FolderInfo& fi : s_folders)
  {
    if (fi.section)
      si.SetStringValue(fi.section, fi.key, Path::MakeRelative(*fi.folder, DataRoot).c_str());
  }
}

void EmuFolders::Update()
{
  // LoadConfig() overwrites these strings in place, so only copies taken now can show what
  // changed.
  const std::string old_game_settings = GameSettings;
  const std::string old_input_profiles = InputProfiles;
  const std::string old_memory_cards = MemoryCards;

  {
    // The lock ends with this block, before the calls into System below.
    const auto lock = Host::GetSettingsLock();
    if (SettingsInterface* si = Host::Internal::GetBaseSettingsLayer())
      LoadConfig(*si);
    EnsureFoldersExist();
  }

  // The resolved paths are compared, so a setting that is merely spelled differently but leads to
  // the same folder causes no reload.
  if (GameSettings != old_game_settings || InputProfiles != old_input_profiles)
    System::ReloadGameSettings(false);

  if (System::IsValid() && MemoryCards != old_memory_cards)
    System::UpdateMemoryCardTypes();
}

bool EmuFolders::EnsureFoldersExist()
{
  // Parents come before their children, because creation is not recursive.
  struct Folder
  {
    const std::string* base;
    const char* child;
  };
  static const std::array<Folder, 23> folders = {{
      {&Bios, nullptr},
      {&Cache, nullptr},
      {&Cache, "achievement_images"},
      {&Cheats, nullptr},
      {&Patches, nullptr},
      {&Covers, nullptr},
      {&Dumps, nullptr},
      {&Dumps, "audio"},
      {&Dumps, "textures"},
      {&GameIcons, nullptr},
      {&GameSettings, nullptr},
      {&InputProfiles, nullptr},
      {&MemoryCards, nullptr},
      {&SaveStates, nullptr},
      {&Screenshots, nullptr},
      {&Shaders, nullptr},
      {&Shaders, "reshade"},
      {&Shaders, "reshade/Shaders"},
      {&Shaders, "reshade/Textures"},
      {&Textures, nullptr},
      {&Subchannels, nullptr},
      {&UserResources, nullptr},
      {&Videos, nullptr},
  }};

  bool result = true;
  for (const Folder& f : folders)
  {
    // An unset folder is a failure, not a folder at the file-system root.
    if (f.base->empty())
    {
      result = false;
      continue;
    }

    const std::string path = f.child ? Path::Combine(*f.base, f.child) : *f.base;
    // The call stands to the left of &&, so it runs even after an earlier failure. With the
    // operands swapped, one failure would skip every later folder.
    result = FileSystem::EnsureDirectoryExists(path.c_str(), false) && result;
  }
  return result;
}

std::string EmuFolders::GetOverridableResourcePath(std::string_view name)
{
  // An unset folder must not turn the name into a path at the file-system root.
  if (!UserResources.empty())
  {
    std::string path = Path::Combine(UserResources, name);
    if (FileSystem::FileExists(path.c_str()))
    {
      // When both settings name the same folder, the file found is not an override and deserves no
      // warning.
      if (UserResources != Resources)
        WARNING_LOG("Using user-provided resource file {}", name);
      return path;
    }
  }

  return Resources.empty() ? std::string() : Path::Combine(Resources, name);
}

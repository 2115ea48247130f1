/*
 * Keeps the layered settings and the active patches in step with the current game.
 * UpdateGameSettingsLayer() builds the game and input layers, installs them in the host's view and
 * keeps ownership here; ReloadGameSettings() then applies the result. LoadInputBindings() reads
 * from those same layers, so they must be current when it runs. UpdateGamePatches() separately
 * turns the patch settings into a filtered cheat list, which Internal::GetGamePatchList() hands
 * out. Layer changes happen under the settings lock, which one thread must not take twice.
 */
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"

#include "util/imgui/imgui_manager.h"
#include "util/ini_settings_interface.h"
#include "util/input/input_manager.h"
#include "util/translation.h"

#include "core/input/controller_auto_setup.h"
#include "core/services/achievements.h"
#include "core/services/cheats.h"
#include "core/system/emu_folders.h"
#include "core/system/game_database.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

LOG_CHANNEL(System);

namespace System
{

static constexpr const char* ICON_GAMEPAD = "\xef\x84\x9b"; // U+F11B
static constexpr const char* ICON_BANDAGE = "\xef\x91\xa2"; // U+F462

static bool GetStoreBool(const SettingsInterface& si, const char* section, const char* key, bool default_value);

// Slot 2 and slot 3 of the layered settings, owned here.
static std::unique_ptr<INISettingsInterface> s_game_settings_interface;
static std::unique_ptr<SettingsInterface> s_input_settings_interface;
static std::string s_input_profile_name;
static bool s_input_profile_is_automatic = false;
// The serial whose automatic setup was last announced, so that reloads for the same game stay
// quiet.
static std::string s_automatic_input_profile_serial;

// The selection last acted on, kept even when loading its codes failed; s_patch_list is null
// whenever no code is active.
static std::vector<std::string> s_enabled_patches;
static std::unique_ptr<CheatList> s_patch_list;

} // namespace System

bool System::GetStoreBool(const SettingsInterface& si, const char* section, const char* key, bool default_value)
{
  bool value = default_value;
  si.GetBoolValue(section, key, &value);
  return value;
}

std::string System::GetGameSettingsPath(std::string_view game_serial)
{
  // All discs of a set share the file of the set's first serial.
  std::string_view name = game_serial;
  if (const GameDatabase::Entry* entry = GameDatabase::GetEntryForSerial(game_serial);
      entry && !entry->disc_set_serials.empty())
  {
    name = entry->disc_set_serials.front();
  }

  // The name may still point into the database entry, so it must be used before the database is
  // unloaded. With a set listing A and B, serial B gives A.ini; a serial unknown to the database
  // keeps its own name.
  return Path::Combine(EmuFolders::GameSettings, fmt::format("{}.ini", Path::SanitizeFileName(name, true)));
}

std::string System::GetInputProfilePath(std::string_view name)
{
  // Profile names come from game settings files: they must not reach outside the folder.
  return Path::Combine(EmuFolders::InputProfiles, fmt::format("{}.ini", Internal::GetSafeFileNameComponent(name)));
}

// Rebuilds both layers and returns false only when there was nothing to remove and nothing to
// install. With a game file loaded before or now it returns true even if nothing in it changed,
// since contents are not compared. The game file is parsed before the lock is taken, so that other
// readers do not wait for it.
bool System::UpdateGameSettingsLayer()
{
  const std::string& serial = GetGameSerial();

  std::unique_ptr<INISettingsInterface> new_game_interface;
  if (g_settings.apply_game_settings && !serial.empty())
  {
    std::string filename = GetGameSettingsPath(serial);
    if (FileSystem::FileExists(filename.c_str()))
    {
      INFO_LOG("Loading game settings from '{}'...", Path::GetFileName(filename));
      new_game_interface = std::make_unique<INISettingsInterface>(std::move(filename));
      if (!new_game_interface->Load())
      {
        ERROR_LOG("Failed to parse game settings ini '{}'", new_game_interface->GetPath());
        new_game_interface.reset();
      }
    }
    else
    {
      INFO_LOG("No game settings found (tried '{}')", Path::GetFileName(filename));
    }
  }

  std::string input_profile_name;
  bool game_controls_controllers = false;
  if (new_game_interface)
  {
    game_controls_controllers =
        GetStoreBool(*new_game_interface, "ControllerPorts", "UseGameSettingsForController", false);
    if (!game_controls_controllers)
      new_game_interface->GetStringValue("ControllerPorts", "InputProfileName", &input_profile_name);
  }

  // Messages wait until the lock is released: nothing called under it may take it again.
  std::string automatic_setup_message;
  bool show_automatic_setup_message = false;
  {
    auto lock = Host::GetSettingsLock();

    const GameDatabase::Entry* entry = serial.empty() ? nullptr : GameDatabase::GetEntryForSerial(serial);

    std::unique_ptr<SettingsInterface> automatic_profile;
    std::string message;
    const SettingsInterface* base = Host::Internal::GetBaseSettingsLayer();
    // A profile named by the game file rules out automatic setup even if it later proves missing,
    // because its file is looked for only further down. The switch is read from the base layer, so
    // a game file cannot change it, and an absent key counts as on.
    if (input_profile_name.empty() && !game_controls_controllers && entry && base &&
        GetStoreBool(*base, "ControllerPorts", "AutomaticControllerSetup", true))
    {
      automatic_profile = ControllerAutoSetup::CreateInputProfile(*base, entry->supported_controllers, &message);
    }

    // An old game layer or automatic profile must still be removed when nothing replaces it, so
    // the previous state is tested too.
    if (!s_game_settings_interface && !new_game_interface && input_profile_name == s_input_profile_name &&
        !automatic_profile && !s_input_profile_is_automatic)
    {
      return false;
    }

    // The view holds a plain pointer, so it is switched first: the assignment that follows
    // destroys the old interface.
    Host::Internal::SetGameSettingsLayer(new_game_interface.get(), lock);
    s_game_settings_interface = std::move(new_game_interface);

    s_input_profile_is_automatic = static_cast<bool>(automatic_profile);

    std::unique_ptr<SettingsInterface> input_interface;
    if (automatic_profile)
    {
      if (s_automatic_input_profile_serial != serial)
      {
        INFO_LOG("Automatic controller setup: {}", message);
        automatic_setup_message = std::move(message);
        show_automatic_setup_message = true;
        s_automatic_input_profile_serial = serial;
      }
      input_interface = std::move(automatic_profile);
    }
    else
    {
      // Forgetting the serial lets the message appear again if automatic setup returns for the
      // same game.
      s_automatic_input_profile_serial.clear();
      if (!input_profile_name.empty())
      {
        std::string filename = GetInputProfilePath(input_profile_name);
        if (FileSystem::FileExists(filename.c_str()))
        {
          INFO_LOG("Loading input profile from '{}'...", Path::GetFileName(filename));
          std::unique_ptr<INISettingsInterface> ini = std::make_unique<INISettingsInterface>(std::move(filename));
          if (ini->Load())
          {
            input_interface = std::move(ini);
          }
          else
          {
            ERROR_LOG("Failed to parse input profile ini '{}'", Path::GetFileName(ini->GetPath()));
            input_profile_name.clear();
          }
        }
        else
        {
          WARNING_LOG("No input profile found (tried '{}')", Path::GetFileName(filename));
          input_profile_name.clear();
        }
      }
    }

    Host::Internal::SetInputSettingsLayer(input_interface.get(), lock);
    s_input_settings_interface = std::move(input_interface);
    s_input_profile_name = std::move(input_profile_name);
  }

  if (show_automatic_setup_message)
    Host::AddIconOSDMessage("automatic_controller_setup", ICON_GAMEPAD, std::move(automatic_setup_message), 5.0f);

  return true;
}

bool System::ReloadGameSettings(bool display_osd_messages)
{
  if (!IsValid() || !UpdateGameSettingsLayer())
    return false;

  ApplySettings(display_osd_messages);
  return true;
}

// Without a profile, controller bindings come from the game file if it claims them, otherwise from
// the whole view, and hotkeys come from the view. With a profile, controllers use it, and hotkeys
// do so only if it asks for that. The caller must hold the settings lock, as the last branch swaps
// a layer.
void System::LoadInputBindings(SettingsInterface& si, Host::SettingsLock& lock)
{
  SettingsInterface* profile = s_input_settings_interface.get();
  if (!profile)
  {
    SettingsInterface* binding_store = &si;
    if (s_game_settings_interface &&
        GetStoreBool(*s_game_settings_interface, "ControllerPorts", "UseGameSettingsForController", false))
    {
      binding_store = s_game_settings_interface.get();
    }
    InputManager::ReloadBindings(si, *binding_store, si);
  }
  else if (GetStoreBool(*profile, "ControllerPorts", "UseProfileHotkeyBindings", false))
  {
    InputManager::ReloadBindings(si, *profile, *profile);
  }
  else
  {
    // Hotkeys come from the other layers only: take the profile out of the view while they are read.
    Host::Internal::SetInputSettingsLayer(nullptr, lock);
    InputManager::ReloadBindings(si, *profile, si);
    // The profile must go back before the lock is released, or later readers would miss it until
    // the layers are next rebuilt.
    Host::Internal::SetInputSettingsLayer(profile, lock);
  }
}

void System::ReloadInputSources()
{
  auto lock = Host::GetSettingsLock();
  SettingsInterface* si = Host::GetSettingsInterface();
  InputManager::ReloadSources(*si, lock);
  if (IsValid())
    LoadInputBindings(*si, lock);
}

void System::ReloadInputBindings()
{
  if (!IsValid())
    return;

  auto lock = Host::GetSettingsLock();
  LoadInputBindings(*Host::GetSettingsInterface(), lock);
}

// Starts from the patches listed in the settings and adds at most one for each of the two general
// switches. If both are on and the list already has a widescreen patch, only a high frame rate
// patch is looked for.
std::vector<std::string> System::GetEnabledGamePatches(const SettingsInterface& si, std::string_view game_serial)
{
  std::vector<std::string> patches = si.GetStringList("Patches", "Enable");

  const auto has_kind = [&patches](GamePatchKind kind)
  {
    return std::any_of(patches.begin(), patches.end(),
                       [kind](const std::string& name) { return GetGamePatchKind(name) == kind; });
  };
  bool want_widescreen = GetStoreBool(si, "Patches", "Widescreen", false) && !has_kind(GamePatchKind::Widescreen);
  bool want_high_frame_rate =
      GetStoreBool(si, "Patches", "FrameRate60", false) && !has_kind(GamePatchKind::HighFrameRate);
  if (!want_widescreen && !want_high_frame_rate)
    return patches;

  for (std::string& name : GetGamePatchNames(game_serial))
  {
    // Names with options or notes in them are variants the user must choose by hand.
    if (name.find_first_of("(:[") != std::string::npos)
      continue;

    const GamePatchKind kind = GetGamePatchKind(name);
    if (kind == GamePatchKind::Widescreen && want_widescreen)
    {
      patches.push_back(std::move(name));
      // The first plain name of a kind wins; clearing the flag keeps a second one out.
      want_widescreen = false;
    }
    else if (kind == GamePatchKind::HighFrameRate && want_high_frame_rate)
    {
      patches.push_back(std::move(name));
      want_high_frame_rate = false;
    }
  }

  return patches;
}

// Outside the three states below, without a serial or in hardcore mode the wanted list is empty,
// so a call then drops the patches that were active.
void System::UpdateGamePatches()
{
  const std::string& serial = GetGameSerial();
  const State state = GetState();

  std::vector<std::string> patches;
  if ((state == State::Starting || state == State::Running || state == State::Paused) && !serial.empty() &&
      !Achievements::IsHardcoreModeActive())
  {
    auto lock = Host::GetSettingsLock();
    patches = GetEnabledGamePatches(*Host::GetSettingsInterface(), serial);
  }

  if (patches == s_enabled_patches)
    return;

  // Recorded before loading, so a list that fails to load is not tried again until the selection
  // changes or ClearGamePatches() runs.
  s_enabled_patches = std::move(patches);
  s_patch_list.reset();
  CheatInstructionPatches::ClearAll();
  if (s_enabled_patches.empty())
    return;

  std::unique_ptr<CheatList> list = std::make_unique<CheatList>();
  if (!LoadGamePatchList(serial, list.get()))
    return;

  // Going from the end keeps the indexes still to visit valid after a removal. The unsigned
  // counter stays one above the index so that it can stop at zero: three codes are visited as 2,
  // 1, 0.
  for (u32 i = list->GetCodeCount(); i > 0; i--)
  {
    CheatCode& code = list->GetCode(i - 1);
    if (std::find(s_enabled_patches.begin(), s_enabled_patches.end(), code.description) != s_enabled_patches.end())
      code.enabled = true;
    else
      list->RemoveCode(i - 1);
  }

  const u32 count = list->GetCodeCount();
  if (count == 0)
    return;

  Host::AddIconOSDMessage("game_patches", ICON_BANDAGE,
                          Host::TranslatePluralToString("System", "%n game patches are active.", "", count), 5.0f);
  s_patch_list = std::move(list);
}

// Null when no patch is active. The list stays owned here, so the pointer is good only until the
// next rebuild or clear.
CheatList* System::Internal::GetGamePatchList()
{
  return s_patch_list.get();
}

// The names go too, so that the next UpdateGamePatches() with a selection loads the codes again
// instead of seeing no change.
void System::Internal::ClearGamePatches()
{
  s_patch_list.reset();
  s_enabled_patches.clear();
}

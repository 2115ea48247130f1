/*
 * Draws the memory card page and, when the global settings are being edited, the save sync section
 * below it. DrawMemoryCardSettingsPage draws the folder rows, then one block per card slot, then
 * the sync rows, all on the layer it fetched at the start. Dialog callbacks run later and do not
 * keep that layer: they remember whether a game's overrides were being edited and find the target
 * again through GetDialogTarget under the settings lock. A missing override has a meaning of its
 * own here, namely that the global value applies.
 */
#include "common/file_system.h"
#include "common/settings_interface.h"
#include "common/small_string.h"
#include "common/string_util.h"

#include "util/imgui/imgui_fullscreen.h"
#include "util/translation.h"

#include "core/services/save_sync.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"
#include "core/ui/fullscreen_ui_private.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>

// The three macros differ in what they return: an owned string, a C pointer or a view. The view
// suits fmt, which needs no terminating zero.
#define FSUI_STR(str) Host::TranslateToString("FullscreenUI", str)
#define FSUI_CSTR(str) Host::TranslateToCString("FullscreenUI", str)
#define FSUI_VSTR(str) Host::TranslateToStringView("FullscreenUI", str)

namespace FullscreenUI
{
// This table and the three after it are indexed by slot, from 0, while the key names count from 1:
// slot 0 uses Card1Type and Card1Path.
static constexpr std::array<const char*, 2> s_card_type_keys = {"Card1Type", "Card2Type"};
static constexpr std::array<const char*, 2> s_card_path_keys = {"Card1Path", "Card2Path"};
static constexpr std::array<MemoryCardType, 2> s_default_card_types = {MemoryCardType::PerGameTitle,
                                                                       MemoryCardType::None};
static constexpr std::array<const char*, 2> s_default_card_names = {"shared_card_1.mcd", "shared_card_2.mcd"};

static void DrawMemoryCardSlot(SettingsInterface* bsi, u32 slot);
static void DrawSaveSyncStringSetting(SettingsInterface* bsi, const char* title, const char* help, const char* key,
                                      bool masked);

// The substitute is returned only when the key is missing. A key stored with an empty value gives
// an empty string, and callers have to cope with that.
static std::string GetStoredString(const SettingsInterface* bsi, const char* section, const char* key,
                                   const char* absent = "")
{
  std::string value;
  return bsi->GetStringValue(section, key, &value) ? value : std::string(absent);
}

// A dialog opened for a game's overrides that outlives them writes nothing: its choices meant that game.
static SettingsInterface* GetDialogTarget(bool game_settings)
{
  return game_settings ? GetGameSettingsInterface() : Host::Internal::GetBaseSettingsLayer();
}
} // namespace FullscreenUI

void FullscreenUI::DrawMemoryCardSettingsPage()
{
  SettingsInterface* bsi = GetEditingSettingsInterface();
  const bool game_settings = IsEditingGameSettings(bsi);

  ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Settings and Operations"));
  DrawFolderSetting(bsi, fmt::format("\uF07C {}", FSUI_VSTR("Memory Card Directory")).c_str(), "MemoryCards",
                    "Directory", EmuFolders::MemoryCards);
  // Offered for the global settings only, because it writes a fixed value rather than removing an
  // override. The test comes first, so for a game the button is not even drawn.
  if (!game_settings &&
      ImGuiFullscreen::MenuButton(fmt::format("\uF0D0 {}", FSUI_VSTR("Reset Memory Card Directory")).c_str(),
                                  FSUI_CSTR("Resets memory card directory to default (user directory).")))
  {
    // Stores a relative folder name rather than a full path.
    bsi->SetStringValue("MemoryCards", "Directory", "memcards");
    SetSettingsChanged(bsi);
  }
  DrawToggleSetting(bsi, fmt::format("\uF002 {}", FSUI_VSTR("Use Single Card For Multi-Disc Games")).c_str(),
                    FSUI_CSTR("When playing a multi-disc game and using per-game (title) memory cards, use a single "
                              "memory card for all discs."),
                    "MemoryCards", "UsePlaylistTitle", true);

  for (u32 slot = 0; slot < 2; slot++)
    DrawMemoryCardSlot(bsi, slot);

  // Sync has no per-game form on this page, so its rows are left out while a game's overrides are
  // edited.
  if (!game_settings)
  {
    ImGuiFullscreen::MenuHeading(FSUI_CSTR("Save Sync"));
    DrawSaveSyncSettings(bsi);
  }

  ImGuiFullscreen::EndMenuButtons();
}

void FullscreenUI::DrawMemoryCardSlot(SettingsInterface* bsi, u32 slot)
{
  const bool game_settings = IsEditingGameSettings(bsi);
  // Slot is the index used for keys and defaults, port the number shown to the user: slot 1 is
  // headed "Memory Card Port 2".
  const u32 port = slot + 1;

  // A translated format string is known only at run time, hence fmt::runtime in place of fmt's
  // compile-time check. A translation must keep the placeholder.
  ImGuiFullscreen::MenuHeading(fmt::format(fmt::runtime(FSUI_VSTR("Memory Card Port {}")), port).c_str());

  DrawEnumSetting(
      bsi, fmt::format("\uF7C2 {}", fmt::format(fmt::runtime(FSUI_VSTR("Memory Card {} Type")), port)).c_str(),
      fmt::format(fmt::runtime(FSUI_VSTR("Sets which sort of memory card image will be used for slot {}.")), port)
          .c_str(),
      "MemoryCards", s_card_type_keys[slot], s_default_card_types[slot], &Settings::ParseMemoryCardTypeName,
      &Settings::GetMemoryCardTypeName, &Settings::GetMemoryCardTypeDisplayName, MemoryCardType::Count);

  // Takes the effective type rather than just the one stored in this layer, so that a game without
  // its own type still gets the right state for the card name row below. It is read after the type
  // row has been drawn.
  const TinyString type_name = GetEffectiveTinyStringSetting(
      bsi, "MemoryCards", s_card_type_keys[slot], Settings::GetMemoryCardTypeName(s_default_card_types[slot]));
  const std::optional<MemoryCardType> type = Settings::ParseMemoryCardTypeName(type_name.c_str());
  // A type name that does not parse counts as not shared, which disables the card name row.
  const bool is_shared = (type.has_value() && type.value() == MemoryCardType::Shared);

  // Stays empty only for a game without an override, which is shown as "Use Global Setting". In
  // the global settings a missing name becomes the slot's default, for example shared_card_1.mcd
  // for slot 0.
  std::optional<std::string> value;
  if (std::string stored; bsi->GetStringValue("MemoryCards", s_card_path_keys[slot], &stored))
    value = std::move(stored);
  else if (!game_settings)
    value = s_default_card_names[slot];

  // ImGui hides what follows the double hash but counts it in the ID, so the equally named rows of
  // the two slots stay apart.
  const std::string title =
      fmt::format("{}##card_name_{}", fmt::format("\uF15B {}", FSUI_VSTR("Shared Card Name")), slot);
  if (!ImGuiFullscreen::MenuButtonWithValue(
          title.c_str(), FSUI_CSTR("The selected memory card image will be used in shared mode for this slot."),
          value.has_value() ? value->c_str() : FSUI_CSTR("Use Global Setting"), is_shared))
  {
    return;
  }

  ImGuiFullscreen::ChoiceDialogOptions options;
  // The order of the options is a contract with the callback: first the global choice, for games
  // only, then the current card if there is one, then the files.
  if (game_settings)
    options.emplace_back(FSUI_STR("Use Global Setting"), !value.has_value());
  // The current card gets an entry of its own so that it can still be chosen when its file is not
  // in the folder. If the file is there, it appears a second time below, also ticked.
  const bool has_current = value.has_value() && !value->empty();
  if (has_current)
    options.emplace_back(fmt::format(fmt::runtime(FSUI_VSTR("{} (Current)")), value.value()), true);

  FileSystem::FindResultsArray files;
  // Relative paths make each result a bare card name, the form that is stored and compared with
  // the current value.
  FileSystem::FindFiles(EmuFolders::MemoryCards.c_str(), "*.mcd",
                        FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_HIDDEN_FILES | FILESYSTEM_FIND_RELATIVE_PATHS, &files);
  for (const FILESYSTEM_FIND_DATA& file : files)
    options.emplace_back(file.FileName, value.has_value() && value.value() == file.FileName);

  // The current name is captured apart from the options because its entry carries the extra
  // "(Current)" text, which must not end up in the settings. An empty capture means that the entry
  // was not added.
  ImGuiFullscreen::OpenChoiceDialog(title, false, std::move(options),
                                    [game_settings, slot, current = has_current ? value.value() : std::string()](
                                        s32 index, const std::string& text, bool)
                                    {
                                      if (index < 0)
                                        return;

                                      const Host::SettingsLock lock = Host::GetSettingsLock();
                                      if (SettingsInterface* target = GetDialogTarget(game_settings))
                                      {
                                        // Counts the entries before the first file. For a game
                                        // with a current card it is 2: index 0 removes the
                                        // override, 1 stores the current name again, and from 2 on
                                        // the option text is the file name. For the global
                                        // settings without a current card it is 0, so index 0 is
                                        // already a file.
                                        const s32 first_file = (game_settings ? 1 : 0) + (current.empty() ? 0 : 1);
                                        if (game_settings && index == 0)
                                          target->DeleteValue("MemoryCards", s_card_path_keys[slot]);
                                        else if (index < first_file)
                                          target->SetStringValue("MemoryCards", s_card_path_keys[slot],
                                                                 current.c_str());
                                        else
                                          target->SetStringValue("MemoryCards", s_card_path_keys[slot], text.c_str());
                                        SetSettingsChanged(target);
                                      }
                                      // Reached even when the target is gone, so the dialog closes
                                      // with nothing written.
                                      ImGuiFullscreen::CloseChoiceDialog();
                                    });
}

void FullscreenUI::DrawSaveSyncSettings(SettingsInterface* bsi)
{
  DrawEnumSetting(bsi, fmt::format("\uF021 {}", FSUI_VSTR("Sync With")).c_str(),
                  FSUI_CSTR("Keeps memory cards, save states and game settings the same on all your devices, through "
                            "a folder another program syncs or a WebDAV server."),
                  "SaveSync", "Mode", SaveSync::Mode::Disabled, &SaveSync::ParseModeName, &SaveSync::GetModeName,
                  &SaveSync::GetModeDisplayName, SaveSync::Mode::Count);

  // Both fallbacks lead to Disabled: the substitute covers a missing key, and value_or covers a
  // stored name that does not parse.
  const std::string mode_name = GetStoredString(bsi, "SaveSync", "Mode", "Disabled");
  const SaveSync::Mode mode = SaveSync::ParseModeName(mode_name.c_str()).value_or(SaveSync::Mode::Disabled);
  // Nothing below applies without a sync mode, so the section ends after its first row.
  if (mode == SaveSync::Mode::Disabled)
    return;

  if (mode == SaveSync::Mode::Folder)
  {
    DrawFolderSetting(bsi, fmt::format("\uF07C {}", FSUI_VSTR("Sync Folder")).c_str(), "SaveSync", "Folder",
                      GetStoredString(bsi, "SaveSync", "Folder"));
  }
  else if (mode == SaveSync::Mode::WebDAV)
  {
    DrawSaveSyncStringSetting(bsi, fmt::format("\uF0AC {}", FSUI_VSTR("Server Address")).c_str(),
                              FSUI_CSTR("WebDAV address of a folder for Quellbrook's saves."), "URL", false);
    DrawSaveSyncStringSetting(bsi, fmt::format("\uF007 {}", FSUI_VSTR("Username")).c_str(),
                              FSUI_CSTR("Your account on the WebDAV server."), "Username", false);
    DrawSaveSyncStringSetting(bsi, fmt::format("\uF084 {}", FSUI_VSTR("Password")).c_str(),
                              FSUI_CSTR("Your WebDAV password, stored in settings.ini."), "Password", true);
  }

  DrawSaveSyncStringSetting(bsi, fmt::format("\uF02B {}", FSUI_VSTR("Device Name")).c_str(),
                            FSUI_CSTR("Used in the names of conflict copies. Empty uses this device's name."),
                            "DeviceName", false);
  DrawToggleSetting(bsi, fmt::format("\uF7C2 {}", FSUI_VSTR("Sync Memory Cards")).c_str(),
                    FSUI_CSTR("Syncs memory card files."), "SaveSync", "MemoryCards", true);
  DrawToggleSetting(bsi, fmt::format("\uF0C7 {}", FSUI_VSTR("Sync Save States")).c_str(),
                    FSUI_CSTR("Syncs save states, including the one made when a game closes, so you can resume on "
                              "another device."),
                    "SaveSync", "SaveStates", true);
  DrawToggleSetting(bsi, fmt::format("\uF085 {}", FSUI_VSTR("Sync Game Settings")).c_str(),
                    FSUI_CSTR("Syncs the settings you change for individual games."), "SaveSync", "GameSettings", true);

  // Syncing by hand is blocked while a game runs. The same flag disables the button and switches
  // its help text to the reason.
  const bool can_sync = !System::IsValid();
  if (ImGuiFullscreen::MenuButton(fmt::format("\uF021 {}", FSUI_VSTR("Sync Now")).c_str(),
                                  can_sync ? FSUI_CSTR("Syncs now. Quellbrook also syncs at startup, before a game "
                                                       "boots and after it closes.")
                                           : FSUI_CSTR("Close the game first."),
                                  can_sync))
  {
    // The synchronisation reads its settings under the settings lock, which the window holds now: it starts after
    // the frame, on a thread of its own, so that no frame waits for the files and the server.
    Host::RunOnCPUThread([]() { SaveSync::SyncAndReportInBackground(); });
  }
}

// Draws one text row of the SaveSync section and stores what is typed. With masked set, the value
// is kept out of both the row and the dialog.
void FullscreenUI::DrawSaveSyncStringSetting(SettingsInterface* bsi, const char* title, const char* help,
                                             const char* key, bool masked)
{
  const std::string value = GetStoredString(bsi, "SaveSync", key);
  // The mask has a fixed length, so it does not give away how long the stored value is. An empty
  // value reads "Not Set" even when masked.
  const char* shown = value.empty() ? FSUI_CSTR("Not Set") : (masked ? "********" : value.c_str());
  if (!ImGuiFullscreen::MenuButtonWithValue(title, help, shown))
    return;

  // A stored password is never put on screen: its dialog opens empty.
  ImGuiFullscreen::OpenInputStringDialog(
      title, help, std::string(), FSUI_STR("OK"),
      [game_settings = IsEditingGameSettings(bsi), key = TinyString(key)](std::string text)
      {
        const Host::SettingsLock lock = Host::GetSettingsLock();
        if (SettingsInterface* target = GetDialogTarget(game_settings))
        {
          // Surrounding spaces are cut, so a pasted " name " is stored as "name". The trimmed text
          // is put into a string of its own first, since SetStringValue needs a terminated one.
          target->SetStringValue("SaveSync", key.c_str(), std::string(StringUtil::StripWhitespace(text)).c_str());
          SetSettingsChanged(target);
        }
      },
      masked ? std::string() : value, std::string(), masked);
}

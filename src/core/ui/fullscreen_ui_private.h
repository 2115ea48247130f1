#pragma once

#include "common/small_string.h"
#include "common/types.h"

#include "util/imgui/imgui_fullscreen.h"
#include "util/input/input_manager.h"

#include "core/ui/fullscreen_ui.h"

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class GPUTexture;
class SettingsInterface;

namespace GameList
{
struct Entry;
}

// What the full-screen UI's windows and pages share with its frame driver.
namespace FullscreenUI
{
void SetCurrentMainWindow(MainWindowKind window);

// Starts capturing a binding; Render ends the capture when it is left untouched for 5 seconds.
void BeginInputBinding(InputBindingInfo::Type type, std::string_view section, std::string_view key,
                       std::string_view display_name);
bool IsInputBindingActive();

// One slot of the save-state selector or the resume prompt. The title carries an id suffix after "##".
struct SaveStateListEntry
{
  std::string title;
  std::string summary;
  std::string path; // empty for an empty slot and for the undo entry
  std::unique_ptr<GPUTexture> preview_texture;
  time_t timestamp = 0;
  s32 slot = 0; // 1-10 for slots, the checkpoint number, -1 for the resume state, 0 for the undo entry
  bool global = false;
};

bool InitializeSaveStateListEntryFromPath(SaveStateListEntry* entry, std::string path, s32 slot, bool global);
// An empty-slot entry when the slot holds no state; true when it does.
bool InitializeSaveStateListEntryFromSerial(SaveStateListEntry* entry, const std::string& serial, s32 slot,
                                            bool global);
// Hands the texture back to the device's pool.
void RecycleSaveStatePreview(std::unique_ptr<GPUTexture> texture);
void ClearSaveStateEntryList();
// Rebuilds the list for the current mode (load or save) and returns its size.
u32 PopulateSaveStateListEntries(const std::string& serial, const std::string& path);
// For the running game; false and a toast when there is nothing to show.
bool OpenSaveStateSelector(bool is_loading);
// Loading states of a game that is not running; false and a toast when there is nothing to show.
bool OpenSaveStateSelectorForGame(const std::string& serial, const std::string& game_path);
// The entry becomes the only one of the list; the prompt boots the game path (empty: the state names it).
bool OpenResumeStatePrompt(SaveStateListEntry entry, const std::string& game_path);
void CloseSaveStateSelector();
bool IsSaveStateSelectorOpen();
bool IsSaveStateSelectorResuming();
bool IsSaveStateSelectorLoading();
const std::string& GetSaveStateSelectorGamePath();
const std::vector<SaveStateListEntry>& GetSaveStateListEntries();
// Posted: the selector closes in the work item, after the frame.
void DoLoadState(std::string path);
void DoSaveState(s32 slot, bool global);
// The one way the UI boots: nothing while a system exists; a failure is reported to the host.
void DoStartPath(std::string path, std::string state, std::optional<bool> fast_boot);
// Choosing a game-list entry and its options menu; the caller holds the game list's lock.
void HandleGameListActivate(const GameList::Entry* entry);
void HandleGameListOptions(const GameList::Entry* entry);
// The disc chooser of a disc set, most recently played disc first; takes the game list's lock itself.
void HandleSelectDiscForDiscSet(std::string_view disc_set_name);

// The selector or the resume prompt, while open; Render draws them after the main window.
void DrawSaveStateSelectors();

// The settings window's pages; the value indexes the page titles.
enum class SettingsPageKind : u32
{
  Summary,
  Essentials,
  Interface,
  Console,
  Emulation,
  BIOS,
  Controller,
  Hotkey,
  MemoryCard,
  Graphics,
  PostProcessing,
  Audio,
  Achievements,
  Advanced,
  Count
};

// Opens the settings window on the global settings (Essentials) or on one game's overrides (Summary).
void SwitchToSettings();
void SwitchToGameSettingsForSerial(std::string_view serial);
// The per-game settings of a game-list entry, with its title in the bar; nothing without an entry.
void SwitchToGameSettingsForPath(const std::string& path);
void DrawSettingsWindow();
SettingsPageKind GetSettingsPage();
const GameList::Entry* GetGameSettingsEntry();

// The interface the pages edit: the game's overrides while they are open, else the base layer.
SettingsInterface* GetEditingSettingsInterface();
// The game's overrides, or null.
SettingsInterface* GetGameSettingsInterface();
bool IsEditingGameSettings(SettingsInterface* bsi);
// Every write is followed by this for the interface written; the end of the frame commits it.
void SetSettingsChanged(SettingsInterface* bsi);
// Applies global changes and saves or deletes the game's file; Render calls it after the layout, every frame.
void CommitSettingsChanges();

// The value in force: the game's override, else the base layer's value, else the default.
TinyString GetEffectiveTinyStringSetting(SettingsInterface* bsi, const char* section, const char* key,
                                         const char* default_value = "");
bool GetEffectiveBoolSetting(SettingsInterface* bsi, const char* section, const char* key, bool default_value);
s32 GetEffectiveIntSetting(SettingsInterface* bsi, const char* section, const char* key, s32 default_value);
float GetEffectiveFloatSetting(SettingsInterface* bsi, const char* section, const char* key, float default_value);

// The pages are not built yet: tests draw rows of their own in the page area, under the settings lock as pages are.
using SettingsPageDrawer = void (*)(SettingsPageKind page);
void SetSettingsPageDrawerForTest(SettingsPageDrawer drawer);

// Setting rows. In per-game mode a key the game's file does not hold shows "Use Global Setting", and choosing that
// state deletes the key. Titles are also the ImGui ids of the rows and their popups.
bool DrawToggleSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
                       const char* key, bool default_value, bool enabled = true, bool allow_tristate = true,
                       float height = ImGuiFullscreen::MENU_ROW_HEIGHT, ImFont* font = ImGuiFullscreen::g_large_font,
                       ImFont* summary_font = ImGuiFullscreen::g_medium_font);
// Position i stores i + option_offset; an option count of 0 counts up to the first null.
void DrawIntListSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
                        const char* key, int default_value, const char* const* options, size_t option_count,
                        bool translate_options, int option_offset = 0, bool enabled = true,
                        float height = ImGuiFullscreen::MENU_ROW_HEIGHT, ImFont* font = ImGuiFullscreen::g_large_font,
                        ImFont* summary_font = ImGuiFullscreen::g_medium_font, const char* tr_context = "FullscreenUI");
void DrawIntRangeSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
                         const char* key, int default_value, int min_value, int max_value, const char* format = "%d",
                         bool enabled = true, float height = ImGuiFullscreen::MENU_ROW_HEIGHT,
                         ImFont* font = ImGuiFullscreen::g_large_font,
                         ImFont* summary_font = ImGuiFullscreen::g_medium_font);
void DrawIntSpinBoxSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
                           const char* key, int default_value, int min_value, int max_value, int step_value,
                           const char* format = "%d", bool enabled = true,
                           float height = ImGuiFullscreen::MENU_ROW_HEIGHT,
                           ImFont* font = ImGuiFullscreen::g_large_font,
                           ImFont* summary_font = ImGuiFullscreen::g_medium_font);
void DrawFloatListSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
                          const char* key, float default_value, const char* const* options, const float* option_values,
                          size_t option_count, bool translate_options, bool enabled = true,
                          float height = ImGuiFullscreen::MENU_ROW_HEIGHT, ImFont* font = ImGuiFullscreen::g_large_font,
                          ImFont* summary_font = ImGuiFullscreen::g_medium_font);
void DrawFloatRangeSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
                           const char* key, float default_value, float min_value, float max_value,
                           const char* format = "%f", bool enabled = true,
                           float height = ImGuiFullscreen::MENU_ROW_HEIGHT,
                           ImFont* font = ImGuiFullscreen::g_large_font,
                           ImFont* summary_font = ImGuiFullscreen::g_medium_font);
// The value is shown and typed times the multiplier.
void DrawFloatSpinBoxSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
                             const char* key, float default_value, float min_value, float max_value, float step_value,
                             float multiplier, const char* format = "%f", bool enabled = true,
                             float height = ImGuiFullscreen::MENU_ROW_HEIGHT,
                             ImFont* font = ImGuiFullscreen::g_large_font,
                             ImFont* summary_font = ImGuiFullscreen::g_medium_font);
// The folder in force is the row's summary; a chosen folder is stored relative to the data root.
void DrawFolderSetting(SettingsInterface* bsi, const char* title, const char* section, const char* key,
                       const std::string& runtime_var, float height = ImGuiFullscreen::MENU_ROW_HEIGHT,
                       ImFont* font = ImGuiFullscreen::g_large_font,
                       ImFont* summary_font = ImGuiFullscreen::g_medium_font);
void CopyTextToClipboard(std::string title, std::string_view text);

// An enumeration as its values 0 to count - 1, stored by settings name.
struct EnumFunctions
{
  std::function<std::optional<u32>(const char* name)> parse;
  std::function<const char*(u32 value)> name;
  std::function<const char*(u32 value)> display_name;
};
void DrawEnumSettingImpl(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
                         const char* key, const char* default_name, const EnumFunctions& functions, u32 option_count,
                         bool enabled, float height, ImFont* font, ImFont* summary_font);

template<typename DataType, typename SizeType>
void DrawEnumSetting(SettingsInterface* bsi, const char* title, const char* summary, const char* section,
                     const char* key, DataType default_value, std::optional<DataType> (*from_string)(const char*),
                     const char* (*to_string)(DataType), const char* (*to_display_string)(DataType),
                     SizeType option_count, bool enabled = true, float height = ImGuiFullscreen::MENU_ROW_HEIGHT,
                     ImFont* font = ImGuiFullscreen::g_large_font,
                     ImFont* summary_font = ImGuiFullscreen::g_medium_font)
{
  const EnumFunctions functions = {
      [from_string](const char* name) -> std::optional<u32>
      {
        const std::optional<DataType> value = from_string(name);
        return value.has_value() ? std::optional<u32>(static_cast<u32>(value.value())) : std::nullopt;
      },
      [to_string](u32 value) { return to_string(static_cast<DataType>(value)); },
      [to_display_string](u32 value) { return to_display_string(static_cast<DataType>(value)); },
  };
  DrawEnumSettingImpl(bsi, title, summary, section, key, to_string(default_value), functions,
                      static_cast<u32>(option_count), enabled, height, font, summary_font);
}
} // namespace FullscreenUI

#pragma once

#include "common/small_string.h"
#include "common/types.h"

#include "util/gpu_device/gpu_device.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/input/input_manager.h"
#include "util/platform_misc.h"

#include "core/ui/fullscreen_ui.h"

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class GPUTexture;
class SettingsInterface;
struct ImDrawList;
struct ImRect;

namespace GameList
{
enum class EntryType : u32;
struct Entry;
} // namespace GameList

namespace NetplayLobby
{
struct Session;
}

// What the full-screen UI's windows and pages share with its frame driver.
namespace FullscreenUI
{
void SetCurrentMainWindow(MainWindowKind window);

// The about window shows over the current window while this is set.
bool IsAboutWindowOpen();
void SetAboutWindowOpen(bool open);

// Images the driver loads when the UI comes up; null while it is down.
enum class FallbackTexture : u32
{
  Disc,
  Exe,
  PSF,
  Playlist,
};
GPUTexture* GetFallbackTexture(FallbackTexture kind);
GPUTexture* GetAppIconTexture();
// The image of a compatibility rating, 0 to 5.
GPUTexture* GetCompatibilityTexture(u8 rating);
// The placeholder of an entry's type, for lists that show no game card.
GPUTexture* GetEntryTypePlaceholder(GameList::EntryType type);

// A game's cover, null when none is cached; and the cover, or the game card without one, drawn into a rectangle.
GPUTexture* GetEntryCoverTexture(const GameList::Entry* entry);
void DrawEntryCover(const GameList::Entry* entry, ImDrawList* draw_list, const ImVec2& min, const ImVec2& max);

// The game list window and its settings window.
enum class GameListView : u32
{
  Grid,
  List,
};
// Opens the game list window in the default view.
void SwitchToGameList();
GameListView GetGameListView();
// The listed entries in display order; valid while the game list's lock is held.
void PopulateGameListEntryList();
const std::vector<const GameList::Entry*>& GetGameListSortedEntries();
// The sort key alone (negative, 0 or positive), and the whole order with the title deciding ties.
int CompareGameListKey(const GameList::Entry* lhs, const GameList::Entry* rhs, s32 sort_type);
bool GameListEntryLess(const GameList::Entry* lhs, const GameList::Entry* rhs, s32 sort_type, bool reverse);
// The folders of "Paths" (not recursive), then of "RecursivePaths".
void PopulateGameListDirectoryCache(SettingsInterface* si);
const std::vector<std::pair<std::string, bool>>& GetGameListDirectoryCache();
// A new search folder, always scanned with its subfolders.
void AddGameListSearchDirectory(const std::string& dir);
struct GameGridLayout
{
  int columns;
  float start_x;
  float item_width;
};
GameGridLayout GetGameGridLayout(float window_width);
// Long titles are cut to 31 bytes, on a character boundary, and end in "...".
std::string_view GetGridTitle(std::string_view title, SmallStringBase& buffer);
// The grid title shortened further, by whole characters, until it and its "..." fit the width in the current font.
std::string_view FitGridTitle(std::string_view title, float max_width, SmallStringBase& buffer);
TinyString FormatGameListFileSize(s64 file_size);
// The texts of the details panel for an entry.
struct GameListDetails
{
  std::string title;
  std::string developer;
  std::string serial;
  std::string region_flag;
  std::string region;
  std::string genre;
  std::string release_date;
  std::string compatibility;
  std::string time_played;
  std::string last_played;
  std::string file_size;
  std::string uncompressed_size;
};
GameListDetails GetGameListDetails(const GameList::Entry* entry);
void DrawGameListWindow();
void DrawGameListSettingsWindow();

// The landing window and the windows it opens.
// The heading bar; the area below it, above the footer, is the window's.
void DrawLandingTemplate(ImVec2* pos, ImVec2* size);
// One row of (glyph, untranslated label) pills; the index of the one activated, or -1.
int DrawHomeActions(std::span<const std::pair<const char*, const char*>> actions);
// How far a held pointer moved this frame (zero unless dragging), for swipe scrolling.
ImVec2 GetSwipeDelta();
// A dialog or overlay over the landing-style windows takes their cancel and shortcut keys.
bool IsAnyLandingDialogOpen();
// True when the "All Games" card was activated; the hovered entry goes to *selected.
bool DrawCoverShelf(const char* id, const char* title, std::span<const GameList::Entry* const> entries,
                    size_t total_count, bool feature_first, const GameList::Entry** selected);
// The landing shelves' lists: played games newest first, and every listed game by title.
void BuildLandingLists(std::vector<const GameList::Entry*>* recent, std::vector<const GameList::Entry*>* library);
struct LandingLists
{
  std::vector<const GameList::Entry*> recent;
  std::vector<const GameList::Entry*> library;
};
// The lists the landing window draws, kept between frames and built again when the game list's change count moved
// (it counts new entries, titles and played times). The caller holds the game list's lock.
const LandingLists& GetLandingLists();
// How many times the kept lists were built.
u64 GetLandingListBuildCount();
void DrawLandingWindow();
void DrawStartGameWindow();
void DrawExitWindow();
void DrawAboutWindow();
const char* GetBatteryGlyph(s32 percent);
// "{charging}{glyph} {percent}%", as the heading shows it.
std::string FormatBatteryText(const PlatformMisc::BatteryInfo& battery);
// The heading's status values as last read (at most every 5 seconds).
std::optional<PlatformMisc::BatteryInfo> GetHomeBatteryStatus();
u32 GetHomeControllerCount();
// The folder the battery is read from, for machines and tests that keep it elsewhere.
void SetPowerSupplyRoot(std::string root);
struct AboutLinks
{
  std::string website;
  std::string repository;
  std::string chat;
  std::string contributors;
};
void SetAboutLinks(const AboutLinks& links);
void DoStartFile();
void DoStartDisc();
// Boots the disc at the path; an empty path boots the BIOS alone.
void DoStartDisc(std::string path);
void DoRequestExit();
void DoDesktopMode();
void DoToggleFullscreen();
void ExitFullscreenAndOpenURL(std::string_view url);

void SetCurrentPauseSubmenu(PauseSubmenuKind submenu);

// The pause menu, drawn by Render while it is the main window, and the actions it offers on the running game.
void DrawPauseMenu();
void DoToggleFastForward();
void DoCheatsMenu();
void DoChangeDisc();
void DoChangeDiscFromFile();
// Calls back with true at once when no memory card is being written, else asks the user first. The action is a
// translated verb ("reset") that the warning's texts carry.
void ConfirmIfSavingMemoryCards(std::string action, std::function<void(bool)> callback);
void RequestReset();
void RequestShutdown(bool save_state);
// Hosting a netplay session for the game that is starting or running.
void DoHostNetplaySession();

// The netplay lobby window, its session cards and its settings menu.
void DrawNetplayLobbyWindow();
// Joins by session code, or by host address with an optional ":port"; blanks only do nothing.
void JoinNetplayAddress(std::string address, std::string password, std::string game_path);
// The port typed after the address's last ':', when it is a usable port (1 to 65535).
std::optional<s32> ParseJoinPort(std::string_view text);
void OpenLobbySettings();
struct LobbyCardLayout
{
  int columns;
  float card_width;
};
LobbyCardLayout GetLobbyCardLayout(float available_width);
// The cards of the sessions in the current window; choosing one joins it.
void DrawLobbySessionCards(const std::vector<NetplayLobby::Session>& sessions);

// Starts capturing a binding into the interface the row edits (the game's file in per-game mode); the hook is
// installed after the frame. Render ends the capture when it is left untouched for 5 seconds.
void BeginInputBinding(SettingsInterface* bsi, InputBindingInfo::Type type, std::string_view section,
                       std::string_view key, std::string_view display_name);
bool IsInputBindingActive();
// Ends a capture without binding anything; the UI's shut-down does.
void CancelInputBinding();
// The capture's popup, and its end after 5 seconds; Render calls it every frame.
void DrawInputBindingWindow();
// One binding row of section/name: pressing it captures, a right click (or the pad's top button on the focused
// row) deletes the binding.
void DrawInputBindingButton(SettingsInterface* bsi, InputBindingInfo::Type type, const char* section, const char* name,
                            const char* display_name, const char* icon_name, bool show_type);
// The text a binding row shows for a stored value: two lines from two "&" on, kept as stored; one line prettified,
// "-" when empty.
SmallString GetInputBindingRowValue(std::string_view stored, bool* two_lines);
// The hotkey table as the UI listed it when it came up.
const std::vector<const HotkeyInfo*>& GetHotkeyListCache();
void DrawHotkeySettingsPage();
// Binds a pad to a device's generic layout, the device chosen from a list.
void StartAutomaticBinding(u32 port);
// The controller settings page, and what its rows do.
void DrawControllerSettingsPage();
void CopyGlobalControllerSettingsToGame();
// The parts of a macro's buttons text, trimmed, empty ones dropped.
std::vector<std::string> SplitMacroBinds(std::string_view binds);
// A button checked or unchecked in a macro's button choice, on the game's file or the base layer.
void ToggleMacroBind(bool game_settings, const std::string& section, u32 macro, const std::string& row_name,
                     bool checked);
// 0 deletes the key: the macro has no auto-fire.
void SetMacroFrequency(SettingsInterface* bsi, const std::string& section, u32 macro, s32 frequency);
// The controller page's profile rows.
void DoLoadInputProfile();
void DoSaveInputProfile();
void DoSaveNewInputProfile();
void DoSaveInputProfile(const std::string& name);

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

// Cover art of game-list entries; the caller holds the game list's lock. Null without a cover (the placeholder
// texture while one loads). With "GameList"/"FetchCovers" on, a missing cover is fetched once in the background.
GPUTexture* GetGameListCoverArt(const GameList::Entry* entry);
// The cover fitted into the rectangle, or the game's card without one.
void DrawGameCover(ImDrawList* draw_list, const ImRect& rect, const GameList::Entry* entry);
void FetchCoverInBackground(std::string path);
// What the fetches found lands in the cover map here; Render calls it on the thread that draws, every frame.
void ApplyFetchedCovers();
// Forgets every remembered cover at once, on the thread that draws.
void ClearCoverImageMap();
// Drops the queued fetches and joins the fetch threads; Shutdown calls it.
void StopCoverFetches();
u32 GetCoverFetchThreadCount();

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
void SetSettingsPage(SettingsPageKind page);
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
u32 GetEffectiveUIntSetting(SettingsInterface* bsi, const char* section, const char* key, u32 default_value);

// The adapters of the base layer's renderer, listed when the global settings were last opened.
const GPUDevice::AdapterInfoList& GetGraphicsAdapterListCache();

// The Internal Resolution row's choices for "GPU"/"ResolutionScale" 0 (automatic) to 16.
inline constexpr const char* RESOLUTION_SCALE_NAMES[] = {"Automatic based on window size",
                                                         "1x",
                                                         "2x",
                                                         "3x (for 720p)",
                                                         "4x",
                                                         "5x (for 1080p)",
                                                         "6x (for 1440p)",
                                                         "7x",
                                                         "8x",
                                                         "9x (for 4K)",
                                                         "10x",
                                                         "11x",
                                                         "12x",
                                                         "13x",
                                                         "14x",
                                                         "15x",
                                                         "16x"};

// The pages, drawn by the settings window while selected.
void DrawSummarySettingsPage();
void DrawGamePatchSettings();
void DrawEssentialsSettingsPage();
void DrawInterfaceSettingsPage();
void DrawDisplaySettingsPage();
void DrawPostProcessingSettingsPage();
// Rebuilds the post-processing page's copy of the stored chain; opening the global settings does.
void PopulatePostProcessingChain(SettingsInterface* bsi);
void DrawAchievementsSettingsPage();
// The achievements page's login time: the decimal seconds at the text's start (0 when there are none, or too many
// for 64 bits), and their local time.
u64 ParseLoginTimestamp(std::string_view text);
std::string FormatLoginTime(u64 seconds);
void DrawMemoryCardSettingsPage();
void DrawSaveSyncSettings(SettingsInterface* bsi);
void DrawEmulationSettingsPage();
void DrawBIOSSettingsPage();
void DrawConsoleSettingsPage();
void DrawAudioSettingsPage();
void DrawAdvancedSettingsPage();
// The theme and interface-size rows; both take effect when chosen. The theme list is (key, display name): the
// built-in themes, then the files of the theme folders, the first of a key winning.
std::vector<std::pair<std::string, std::string>> GetThemeList();
void DrawThemeSetting(SettingsInterface* bsi);
void DrawInterfaceSizeSetting(SettingsInterface* bsi);
// The overclocking row's write: the percentage as a reduced fraction, numerator first.
void StoreOverclockPercent(SettingsInterface* bsi, u32 percent);

// Tests may draw rows of their own in the page area in place of any page, under the settings lock as pages are.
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

/*
 * Draws the interface page of the fullscreen settings: tables of on/off rows, plus separate rows
 * for theme, size, language and message scale. DrawInterfaceSettingsPage fetches the settings
 * layer being edited once and hands it to the row helpers, which read the current value from it
 * and draw a button. A press on the theme, size or language row opens a choice dialog whose
 * callback runs after the helper has returned, so it owns copies of the data it needs. Theme and
 * size are stored under the settings lock and then applied to the running interface, while a
 * language change is handed to the CPU thread.
 */
#include "common/file_system.h"
#include "common/path.h"
#include "common/settings_interface.h"
#include "common/small_string.h"

#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_manager.h"
#include "util/translation.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/ui/fullscreen_ui.h"
#include "core/ui/fullscreen_ui_private.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Gives an owned string, for text that is kept, such as dialog options; the macro below gives a C
// pointer for calls that take one.
#define FSUI_STR(str) Host::TranslateToString("FullscreenUI", str)
#define FSUI_CSTR(str) Host::TranslateToCString("FullscreenUI", str)

namespace FullscreenUI
{
// Translates the label itself, so callers pass the English literal; a label already translated
// would be looked up a second time. The icon is copied as it is, followed by one space.
static std::string IconTitle(const char* icon, const char* label)
{
  return fmt::format("{} {}", icon, Host::TranslateToStringView("FullscreenUI", label));
}

// One choice of interface size. The label is the untranslated literal and is looked up when drawn;
// the multiplier is both the stored value and the one applied to the layout.
struct InterfaceScale
{
  const char* label;
  float multiplier;
};
// The order here is the order in the dialog, whose callback turns the chosen index back into an
// entry. The multipliers 1.0, 1.25 and 1.5 are exact in binary floating point, which lets the size
// row compare them with ==; a value such as 1.1 would match only if saving and loading gave back
// the very same float.
static constexpr std::array<InterfaceScale, 3> s_interface_scales = {{
    {"Normal", 1.0f},
    {"Large", 1.25f},
    {"Handheld", 1.5f},
}};

// Each key serves both as the stored setting value and as the resource file name: "high-contrast"
// is read from themes/high-contrast.ini.
static constexpr const char* s_builtin_themes[] = {"high-contrast", "quellbrook-dark", "quellbrook-light"};
} // namespace FullscreenUI

// Returns pairs of key and display name. The key is what gets stored and applied, the name is only
// shown, so two themes may share a name but not a key.
std::vector<std::pair<std::string, std::string>> FullscreenUI::GetThemeList()
{
  std::vector<std::pair<std::string, std::string>> list;
  const auto add = [&list](std::string key, const std::string& contents)
  {
    // Drops a later theme with a known key. Once the built-in quellbrook-dark is in the list, a
    // quellbrook-dark.ini found in one of the folders adds nothing.
    if (std::any_of(list.begin(), list.end(), [&key](const auto& entry) { return entry.first == key; }))
      return;
    std::string name = ImGuiFullscreen::GetThemeName(contents);
    // A theme without a name of its own is listed under its key. The key is copied here, before
    // the line below moves it away.
    if (name.empty())
      name = key;
    list.emplace_back(std::move(key), std::move(name));
  };

  // The built-in themes first, so they can always be chosen, then the folders' files, the first of a key winning.
  for (const char* key : s_builtin_themes)
  {
    TinyString path;
    path.format("themes/{}.ini", key);
    // A built-in without its resource file is passed over and does not claim its key, so a file in
    // the folders below can still supply it.
    if (!Host::ResourceFileExists(path.view(), true))
      continue;
    if (const std::optional<std::string> contents = Host::ReadResourceFileToString(path.view(), true))
      add(key, contents.value());
  }
  // Resources is searched before UserResources, so when both hold a file with the same title, the
  // one from Resources is kept.
  for (const std::string* folder : {&EmuFolders::Resources, &EmuFolders::UserResources})
  {
    if (folder->empty())
      continue;
    FileSystem::FindResultsArray files;
    // Sorting by name keeps the order of the list steady between calls. No relative-path flag is
    // given, as the loop below opens each file by the name it gets here.
    FileSystem::FindFiles(Path::Combine(*folder, "themes").c_str(), "*.ini",
                          FILESYSTEM_FIND_FILES | FILESYSTEM_FIND_SORT_BY_NAME, &files);
    for (const FILESYSTEM_FIND_DATA& fd : files)
    {
      // An unreadable file is left out without a message.
      if (const std::optional<std::string> contents = FileSystem::ReadFileToString(fd.FileName.c_str()))
        add(std::string(Path::GetFileTitle(fd.FileName)), contents.value());
    }
  }
  return list;
}

void FullscreenUI::DrawThemeSetting(SettingsInterface* bsi)
{
  // The list is built anew at each draw, so a theme file added to a folder turns up without a
  // restart. The dialog below takes over this same list, which keeps its indexes in step with the
  // options.
  std::vector<std::pair<std::string, std::string>> themes = GetThemeList();
  std::string current;
  // Only a missing value selects the dark theme. A stored key that is no longer in the list stays
  // as it is.
  if (!bsi->GetStringValue("Main", "FullscreenUITheme", &current))
    current = "quellbrook-dark";

  const auto it =
      std::find_if(themes.begin(), themes.end(), [&current](const auto& entry) { return entry.first == current; });
  // For a key not in the list the row shows the raw key, and no option in the dialog is ticked.
  // This reference may point into themes, so it must not be used once the list has been moved into
  // the callback.
  const std::string& value = (it != themes.end()) ? it->second : current;

  const std::string title = IconTitle("\uF1FC", "Theme");
  if (!ImGuiFullscreen::MenuButtonWithValue(title.c_str(), FSUI_CSTR("Chooses the colours of this interface."),
                                            value.c_str(), true, ImGuiFullscreen::MENU_ROW_HEIGHT,
                                            ImGuiFullscreen::g_large_font, ImGuiFullscreen::g_medium_font))
  {
    return;
  }

  ImGuiFullscreen::ChoiceDialogOptions options;
  options.reserve(themes.size());
  // Options are added in the order of themes, since the callback gets back just an index. The
  // names are copied, which leaves the list whole for the move below.
  for (const auto& [key, name] : themes)
    options.emplace_back(name, key == current);
  ImGuiFullscreen::OpenChoiceDialog(title, false, std::move(options),
                                    [themes = std::move(themes)](s32 index, const std::string&, bool)
                                    {
                                      // A negative index means that nothing was chosen. The upper
                                      // bound is checked as well before the index is used on the
                                      // captured list.
                                      if (index < 0 || static_cast<size_t>(index) >= themes.size())
                                        return;
                                      const std::string& key = themes[static_cast<size_t>(index)].first;
                                      {
                                        // The inner block ends the lock right after the store, so
                                        // ApplyThemeSetting runs without this callback holding it.
                                        // The layer is looked up here and not captured, because
                                        // the one used for drawing may have been replaced while
                                        // the dialog was open.
                                        const Host::SettingsLock lock = Host::GetSettingsLock();
                                        SettingsInterface* target = GetEditingSettingsInterface();
                                        target->SetStringValue("Main", "FullscreenUITheme", key.c_str());
                                        SetSettingsChanged(target);
                                      }
                                      // The key refers into the list owned by this callback, so it
                                      // is used before the dialog is closed.
                                      ApplyThemeSetting(key.c_str());
                                      ImGuiFullscreen::CloseChoiceDialog();
                                    });
}

void FullscreenUI::DrawInterfaceSizeSetting(SettingsInterface* bsi)
{
  // Starts at the multiplier of the "Normal" entry, the size taken when no value is stored.
  float current = 1.0f;
  bsi->GetFloatValue("Main", "FullscreenUIScale", &current);
  // Stays on show when the stored multiplier equals no entry: a hand-edited 1.3 gives "-" and a
  // dialog with nothing ticked.
  const char* label = "-";
  for (const InterfaceScale& scale : s_interface_scales)
  {
    if (scale.multiplier == current)
    {
      label = Host::TranslateToCString("FullscreenUI", scale.label);
      break;
    }
  }

  const std::string title = IconTitle("\uF065", "Interface Size");
  if (!ImGuiFullscreen::MenuButtonWithValue(
          title.c_str(), FSUI_CSTR("Makes text and buttons larger. Handheld suits small built-in screens."), label,
          true, ImGuiFullscreen::MENU_ROW_HEIGHT, ImGuiFullscreen::g_large_font, ImGuiFullscreen::g_medium_font))
  {
    return;
  }

  ImGuiFullscreen::ChoiceDialogOptions options;
  for (const InterfaceScale& scale : s_interface_scales)
    options.emplace_back(FSUI_STR(scale.label), scale.multiplier == current);
  ImGuiFullscreen::OpenChoiceDialog(title, false, std::move(options),
                                    [](s32 index, const std::string&, bool)
                                    {
                                      if (index < 0 || static_cast<size_t>(index) >= s_interface_scales.size())
                                        return;
                                      // Index 1, for instance, yields 1.25, which is stored below
                                      // and then applied after the lock has been released.
                                      const float multiplier =
                                          s_interface_scales[static_cast<size_t>(index)].multiplier;
                                      {
                                        const Host::SettingsLock lock = Host::GetSettingsLock();
                                        SettingsInterface* target = GetEditingSettingsInterface();
                                        target->SetFloatValue("Main", "FullscreenUIScale", multiplier);
                                        SetSettingsChanged(target);
                                      }
                                      // Storing the value does not resize anything by itself: the
                                      // new multiplier is set first, and then the update that
                                      // works from it is requested.
                                      ImGuiFullscreen::SetLayoutScaleMultiplier(multiplier);
                                      ImGuiManager::RequestScaleUpdate();
                                      ImGuiFullscreen::CloseChoiceDialog();
                                    });
}

static void DrawLanguageSetting(SettingsInterface* bsi)
{
  using namespace FullscreenUI;
  // The pairs are views of name and code, in that order. They serve only while this function runs;
  // whatever the dialog needs later is copied.
  const std::vector<std::pair<std::string_view, std::string_view>> languages = Host::GetAvailableLanguageList();
  std::string current;
  bsi->GetStringValue("Main", "Language", &current);

  // Shown when the stored code, or the empty string left by a missing one, matches no available
  // language.
  std::string value = "Unknown";
  for (const auto& [name, code] : languages)
  {
    if (code == current)
    {
      value = name;
      break;
    }
  }

  const std::string title = IconTitle("\uF1AB", "UI Language");
  if (!ImGuiFullscreen::MenuButtonWithValue(title.c_str(), FSUI_CSTR("Chooses the language used for UI elements."),
                                            value.c_str()))
  {
    return;
  }

  ImGuiFullscreen::ChoiceDialogOptions options;
  // Filled in the same loop as the options so that both share one index. Owned strings are needed
  // because the callback outlives the views above.
  std::vector<std::string> codes;
  for (const auto& [name, code] : languages)
  {
    options.emplace_back(fmt::format("{} [{}]", name, code), code == current);
    codes.emplace_back(code);
  }
  ImGuiFullscreen::OpenChoiceDialog(title, false, std::move(options),
                                    [codes = std::move(codes)](s32 index, const std::string&, bool)
                                    {
                                      if (index < 0 || static_cast<size_t>(index) >= codes.size())
                                        return;
                                      // The code is copied once more into the inner function,
                                      // since closing the dialog may destroy this callback before
                                      // the CPU thread gets to it. This callback writes no setting
                                      // itself.
                                      Host::RunOnCPUThread([code = codes[static_cast<size_t>(index)]]()
                                                           { Host::ChangeLanguage(code.c_str()); });
                                      ImGuiFullscreen::CloseChoiceDialog();
                                    });
}

void FullscreenUI::DrawInterfaceSettingsPage()
{
  SettingsInterface* bsi = GetEditingSettingsInterface();
  ImGuiFullscreen::BeginMenuButtons();

  // One on/off row. Icon, label and summary are for display; section and key name the stored
  // value, and default_value stands in when nothing is stored.
  struct Toggle
  {
    const char* icon;
    const char* label;
    const char* summary;
    const char* section;
    const char* key;
    bool default_value;
  };
  // Label and summary are translated at each draw, so the static tables can hold plain literals
  // and the rows follow a change of language.
  const auto draw_toggles = [bsi](std::span<const Toggle> toggles)
  {
    for (const Toggle& t : toggles)
    {
      DrawToggleSetting(bsi, IconTitle(t.icon, t.label).c_str(), Host::TranslateToCString("FullscreenUI", t.summary),
                        t.section, t.key, t.default_value);
    }
  };

  static constexpr Toggle behaviour[] = {
      {"\uF04C", "Pause On Start", "Pauses the emulator when a game is started.", "Main", "StartPaused", false},
      {"\uF03D", "Pause On Focus Loss",
       "Pauses the emulator when you minimize the window or switch to another application, and unpauses when you "
       "switch back.",
       "Main", "PauseOnFocusLoss", false},
      {"\uF11B", "Pause On Controller Disconnection",
       "Pauses the emulator when a controller with bindings is disconnected.", "Main", "PauseOnControllerDisconnection",
       true},
      {"\uF011", "Confirm Power Off",
       "Determines whether a prompt will be displayed to confirm shutting down the emulator/game when the hotkey is "
       "pressed.",
       "Main", "ConfirmPowerOff", true},
      {"\uF0C7", "Save State On Exit",
       "Automatically saves the emulator state when powering down or exiting. You can then resume directly from where "
       "you left off next time.",
       "Main", "SaveStateOnExit", true},
      {"\uF024", "Save Checkpoints After In-Game Saves",
       "Saves a checkpoint a few seconds after a game writes to its memory card, keeping the last 10 per game. Load "
       "them from Load State. Loading one keeps your current memory card.",
       "Main", "SaveCheckpoints", true},
      {"\uF2D0", "Start Fullscreen", "Automatically switches to fullscreen mode when the program is started.", "Main",
       "StartFullscreen", false},
      {"\uF8CC", "Double-Click Toggles Fullscreen",
       "Switches between full screen and windowed when the window is double-clicked.", "Main",
       "DoubleClickTogglesFullscreen", true},
      {"\uF245", "Hide Cursor In Fullscreen", "Hides the mouse pointer/cursor when the emulator is in fullscreen mode.",
       "Main", "HideCursorInFullscreen", true},
      {"\uF0D0", "Inhibit Screensaver",
       "Prevents the screen saver from activating and the host from sleeping while emulation is running.", "Main",
       "InhibitScreensaver", true},
  };
  static constexpr Toggle integration[] = {
      {"\uF5E7", "Enable Discord Presence",
       "Shows the game you are currently playing as part of your profile in Discord.", "Main", "EnableDiscordPresence",
       false},
  };
  static constexpr Toggle osd[] = {
      {"\uF03A", "Show OSD Messages", "Shows on-screen-display messages when events occur.", "Display",
       "ShowOSDMessages", true},
      {"\uF017", "Show Speed",
       "Shows the current emulation speed of the system in the top-right corner of the display as a percentage.",
       "Display", "ShowSpeed", false},
      {"\uF545", "Show FPS",
       "Shows the number of frames (or v-syncs) displayed per second by the system in the top-right corner of the "
       "display.",
       "Display", "ShowFPS", false},
      {"\uF0C9", "Show GPU Statistics",
       "Shows information about the emulated GPU in the top-right corner of the display.", "Display",
       "ShowGPUStatistics", false},
      {"\uF2F2", "Show Latency Statistics",
       "Shows information about input and audio latency in the top-right corner of the display.", "Display",
       "ShowLatencyStatistics", false},
      {"\uF242", "Show CPU Usage",
       "Shows the host's CPU usage based on threads in the top-right corner of the display.", "Display", "ShowCPU",
       false},
      {"\uF110", "Show GPU Usage", "Shows the host's GPU usage in the top-right corner of the display.", "Display",
       "ShowGPU", false},
      {"\uF547", "Show Frame Times", "Shows a visual history of frame times in the upper-left corner of the display.",
       "Display", "ShowFrameTimes", false},
      {"\uF548", "Show Resolution",
       "Shows the current rendering resolution of the system in the top-right corner of the display.", "Display",
       "ShowResolution", false},
      {"\uF11B", "Show Controller Input",
       "Shows the current controller state of the system in the bottom-left corner of the display.", "Display",
       "ShowInputs", false},
  };

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Behavior"));
  draw_toggles(behaviour);
  DrawThemeSetting(bsi);
  DrawInterfaceSizeSetting(bsi);
  DrawLanguageSetting(bsi);

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Integration"));
  draw_toggles(integration);

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("On-Screen Display"));
  // The doubled percent sign in the format prints a single one, so a value of 100 reads as 100%.
  DrawIntSpinBoxSetting(bsi, IconTitle("\uF002", "OSD Scale").c_str(),
                        FSUI_CSTR("Determines how large the on-screen messages and monitor are."), "Display",
                        "OSDScale", 100, 25, 500, 1, "%d%%");
  draw_toggles(osd);

  ImGuiFullscreen::EndMenuButtons();
}

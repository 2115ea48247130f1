/*
 * Draws the full-screen settings window and keeps track of which page is open, which settings
 * layer is being edited and what still has to be applied. One static state object ties it
 * together: when it holds a per-game interface, edits and lookups go to that game's file first,
 * otherwise to the base layer. A SwitchTo function prepares that state, then DrawSettingsWindow
 * runs once per frame, handles navigation and hands the current page to DrawSettingsPage. Page
 * code reports edits through SetSettingsChanged, which just raises a flag; CommitSettingsChanges
 * later saves or applies them. The per-game interface therefore has to stay open until the commit
 * has run.
 */
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/small_string.h"

#include "util/gpu_device/gpu_device.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/ini_settings_interface.h"
#include "util/translation.h"

#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"
#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_list.h"

#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

LOG_CHANNEL(FullscreenUI);

#define FSUI_STR(str) Host::TranslateToString("FullscreenUI", str)
#define FSUI_CSTR(str) Host::TranslateToCString("FullscreenUI", str)
#define FSUI_VSTR(str) Host::TranslateToStringView("FullscreenUI", str)

namespace FullscreenUI
{
namespace
{
struct SettingsState
{
  SettingsPageKind settings_page = SettingsPageKind::Interface;
  // Non-null means per-game mode. This pointer alone decides which page list is shown and which
  // layer the editing functions return.
  std::unique_ptr<INISettingsInterface> game_settings_interface;
  // A private copy of the list entry, used for the window title. It stays null when game settings
  // are opened by serial alone, and the title then falls back to the page name.
  std::unique_ptr<GameList::Entry> game_settings_entry;
  bool settings_changed = false;
  bool game_settings_changed = false;
  // Filled in SwitchToSettings from the renderer configured at that moment, and kept unchanged
  // until that function runs again.
  GPUDevice::AdapterInfoList graphics_adapter_list_cache;
};
} // namespace

static SettingsState s_settings;

// Indexed by the numeric value of SettingsPageKind, so the order has to follow the enum. A missing
// title would still compile and leave a null pointer at the end. The strings are stored
// untranslated and translated when the title is drawn.
static constexpr std::array<const char*, static_cast<size_t>(SettingsPageKind::Count)> s_page_titles = {
    "Summary",
    "Essentials",
    "Interface Settings",
    "Console Settings",
    "Emulation Settings",
    "BIOS Settings",
    "Controller Settings",
    "Hotkey Settings",
    "Memory Card Settings",
    "Graphics Settings",
    "Post-Processing Settings",
    "Audio Settings",
    "Achievements Settings",
    "Advanced Settings"};

// Sets the left-to-right order of the navigation bar, which is independent of the enum order. Each
// position pairs with the same position in the icon array below.
static constexpr SettingsPageKind s_global_pages[] = {
    SettingsPageKind::Essentials,     SettingsPageKind::Interface,  SettingsPageKind::Console,
    SettingsPageKind::Emulation,      SettingsPageKind::BIOS,       SettingsPageKind::Graphics,
    SettingsPageKind::PostProcessing, SettingsPageKind::Audio,      SettingsPageKind::Controller,
    SettingsPageKind::Hotkey,         SettingsPageKind::MemoryCard, SettingsPageKind::Achievements,
    SettingsPageKind::Advanced};
static constexpr const char* s_global_icons[] = {"\uF005", "\uF26C", "\uF6CF", "\uF085", "\u235E", "\u2366", "\uF0D0",
                                                 "\u2365", "\u2360", "\u2361", "\u2364", "\uF091", "\uF071"};
// Catches a page added without an icon, or the reverse. It compares lengths only, so two swapped
// icons would go unnoticed.
static_assert(std::size(s_global_pages) == std::size(s_global_icons));

// The shorter list for per-game mode. It adds Summary and leaves out pages such as BIOS, Hotkey
// and PostProcessing.
static constexpr SettingsPageKind s_per_game_pages[] = {
    SettingsPageKind::Summary,    SettingsPageKind::Console,      SettingsPageKind::Emulation,
    SettingsPageKind::Graphics,   SettingsPageKind::Audio,        SettingsPageKind::Controller,
    SettingsPageKind::MemoryCard, SettingsPageKind::Achievements, SettingsPageKind::Advanced};
static constexpr const char* s_per_game_icons[] = {"\uF1DD", "\uF0A0", "\uF085", "\u2366", "\u2365",
                                                   "\u2360", "\u2364", "\uF091", "\uF071"};
static_assert(std::size(s_per_game_pages) == std::size(s_per_game_icons));

// When set, replaces the drawing of every page; null selects the regular pages.
static SettingsPageDrawer s_page_drawer_for_test = nullptr;

static void DrawSettingsPage(SettingsPageKind page);
} // namespace FullscreenUI

SettingsInterface* FullscreenUI::GetEditingSettingsInterface()
{
  return s_settings.game_settings_interface ? s_settings.game_settings_interface.get()
                                            : Host::Internal::GetBaseSettingsLayer();
}

SettingsInterface* FullscreenUI::GetGameSettingsInterface()
{
  return s_settings.game_settings_interface.get();
}

bool FullscreenUI::IsEditingGameSettings(SettingsInterface* bsi)
{
  // The null test matters: with no game open the stored pointer is null too, and a null argument
  // would otherwise compare equal and count as a game layer.
  return bsi && bsi == s_settings.game_settings_interface.get();
}

void FullscreenUI::SetSettingsChanged(SettingsInterface* bsi)
{
  // Any pointer other than the open game interface, null included, marks the global settings as
  // changed.
  if (IsEditingGameSettings(bsi))
    s_settings.game_settings_changed = true;
  else
    s_settings.settings_changed = true;
}

FullscreenUI::SettingsPageKind FullscreenUI::GetSettingsPage()
{
  return s_settings.settings_page;
}

void FullscreenUI::SetSettingsPage(SettingsPageKind page)
{
  s_settings.settings_page = page;
}

const GameList::Entry* FullscreenUI::GetGameSettingsEntry()
{
  return s_settings.game_settings_entry.get();
}

TinyString FullscreenUI::GetEffectiveTinyStringSetting(SettingsInterface* bsi, const char* section, const char* key,
                                                       const char* default_value)
{
  TinyString value;
  // Lookup order is game layer, base layer, default. With a game value of "A" and a base value of
  // "B" the result is "A"; without the game key it is "B". When bsi is the base layer, the first
  // step is skipped.
  if (IsEditingGameSettings(bsi) && bsi->GetStringValue(section, key, &value))
    return value;
  if (Host::Internal::GetBaseSettingsLayer()->GetStringValue(section, key, &value))
    return value;
  value.assign(default_value);
  return value;
}

bool FullscreenUI::GetEffectiveBoolSetting(SettingsInterface* bsi, const char* section, const char* key,
                                           bool default_value)
{
  // Left uninitialised because it is read only after a getter has reported success.
  bool value;
  if (IsEditingGameSettings(bsi) && bsi->GetBoolValue(section, key, &value))
    return value;
  if (Host::Internal::GetBaseSettingsLayer()->GetBoolValue(section, key, &value))
    return value;
  return default_value;
}

s32 FullscreenUI::GetEffectiveIntSetting(SettingsInterface* bsi, const char* section, const char* key,
                                         s32 default_value)
{
  s32 value;
  if (IsEditingGameSettings(bsi) && bsi->GetIntValue(section, key, &value))
    return value;
  if (Host::Internal::GetBaseSettingsLayer()->GetIntValue(section, key, &value))
    return value;
  return default_value;
}

float FullscreenUI::GetEffectiveFloatSetting(SettingsInterface* bsi, const char* section, const char* key,
                                             float default_value)
{
  float value;
  if (IsEditingGameSettings(bsi) && bsi->GetFloatValue(section, key, &value))
    return value;
  if (Host::Internal::GetBaseSettingsLayer()->GetFloatValue(section, key, &value))
    return value;
  return default_value;
}

u32 FullscreenUI::GetEffectiveUIntSetting(SettingsInterface* bsi, const char* section, const char* key,
                                          u32 default_value)
{
  u32 value;
  if (IsEditingGameSettings(bsi) && bsi->GetUIntValue(section, key, &value))
    return value;
  if (Host::Internal::GetBaseSettingsLayer()->GetUIntValue(section, key, &value))
    return value;
  return default_value;
}

void FullscreenUI::SwitchToSettings()
{
  // Leaves per-game mode first, so that GetEditingSettingsInterface below resolves to the base
  // layer when the post-processing chain is loaded.
  s_settings.game_settings_entry.reset();
  s_settings.game_settings_interface.reset();

  const TinyString renderer_name =
      GetEffectiveTinyStringSetting(Host::Internal::GetBaseSettingsLayer(), "GPU", "Renderer",
                                    Settings::GetRendererName(static_cast<GPURenderer>(0)));
  // A stored name that does not parse falls back to renderer value 0, the same one used when the
  // key is absent.
  const GPURenderer renderer = Settings::ParseRendererName(renderer_name.c_str()).value_or(static_cast<GPURenderer>(0));
  s_settings.graphics_adapter_list_cache = GPUDevice::GetAdapterListForAPI(Settings::GetRenderAPIForRenderer(renderer));
  PopulatePostProcessingChain(GetEditingSettingsInterface());

  SetCurrentMainWindow(MainWindowKind::Settings);
  s_settings.settings_page = SettingsPageKind::Essentials;
}

void FullscreenUI::SwitchToGameSettingsForSerial(std::string_view serial)
{
  // Clears the entry of a previously opened game, so its title cannot appear above another game's
  // settings.
  s_settings.game_settings_entry.reset();
  s_settings.game_settings_interface = std::make_unique<INISettingsInterface>(System::GetGameSettingsPath(serial));
  // A missing or unreadable file is an empty set of overrides; saving creates it.
  s_settings.game_settings_interface->Load();

  SetCurrentMainWindow(MainWindowKind::Settings);
  s_settings.settings_page = SettingsPageKind::Summary;
  ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
}

void FullscreenUI::SwitchToGameSettingsForPath(const std::string& path)
{
  // Held until the function returns, because entry points into the shared game list and is still
  // read after the switch.
  const auto lock = GameList::GetLock();
  const GameList::Entry* entry = GameList::GetEntryForPath(path);
  // An unknown path leaves the current window and settings state untouched.
  if (!entry)
    return;

  SwitchToGameSettingsForSerial(entry->serial);
  // Has to follow the call above, which resets the entry. Copying it lets the title outlive the
  // lock and later changes to the list.
  s_settings.game_settings_entry = std::make_unique<GameList::Entry>(*entry);
}

void FullscreenUI::DrawSettingsWindow()
{
  using ImGuiFullscreen::LayoutScale;

  const ImGuiIO& io = ImGui::GetIO();
  // 26 for the buttons, 10 of padding above and below, and 2 extra: 48 layout units. The page
  // window starts at this height.
  const float bar_height = LayoutScale(26.0f) + 2.0f * LayoutScale(10.0f) + LayoutScale(2.0f);
  // Opaque when no system is running. Otherwise the background lets the picture behind show
  // through, more strongly on the post-processing page, where 0.5 replaces 0.9.
  const float alpha =
      !System::IsValid() ? 1.0f : (s_settings.settings_page == SettingsPageKind::PostProcessing ? 0.5f : 0.9f);

  const bool per_game = static_cast<bool>(s_settings.game_settings_interface);
  const std::span<const SettingsPageKind> pages = per_game ? std::span<const SettingsPageKind>(s_per_game_pages)
                                                           : std::span<const SettingsPageKind>(s_global_pages);
  const std::span<const char* const> icons =
      per_game ? std::span<const char* const>(s_per_game_icons) : std::span<const char* const>(s_global_icons);

  ImVec4 bar_colour = ImGuiFullscreen::UIPrimaryColor;
  bar_colour.w *= alpha;
  if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(io.DisplaySize.x, bar_height),
                                             "settings_category", bar_colour))
  {
    // Stays 0 if the current page is not in the active list, so navigation then starts from the
    // first entry.
    size_t index = 0;
    for (size_t i = 0; i < pages.size(); i++)
    {
      if (pages[i] == s_settings.settings_page)
      {
        index = i;
        break;
      }
    }

    ImGuiFullscreen::BeginNavBar(15.0f, 10.0f);

    // While any popup is open, these keys belong to it and must not change the page behind it.
    if (!ImGui::IsPopupOpen(0u, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
    {
      if (ImGui::IsKeyPressed(ImGuiKey_GamepadDpadLeft, true) || ImGui::IsKeyPressed(ImGuiKey_GamepadL1, true) ||
          ImGui::IsKeyPressed(ImGuiKey_LeftArrow, true))
      {
        // Wraps explicitly because index is unsigned and would underflow at 0. With 13 global
        // pages, left from 0 gives 12, and right from 12 gives 13 % 13 = 0.
        index = (index == 0) ? (pages.size() - 1) : (index - 1);
        s_settings.settings_page = pages[index];
        ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
      }
      else if (ImGui::IsKeyPressed(ImGuiKey_GamepadDpadRight, true) || ImGui::IsKeyPressed(ImGuiKey_GamepadR1, true) ||
               ImGui::IsKeyPressed(ImGuiKey_RightArrow, true))
      {
        index = (index + 1) % pages.size();
        s_settings.settings_page = pages[index];
        ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
      }
    }

    if (ImGuiFullscreen::NavButton("\uF04A", true, true))
      ReturnToPreviousWindow();

    if (s_settings.game_settings_entry)
      ImGuiFullscreen::NavTitle(s_settings.game_settings_entry->title.c_str());
    else
      ImGuiFullscreen::NavTitle(
          Host::TranslateToCString("FullscreenUI", s_page_titles[static_cast<size_t>(pages[index])]));

    ImGuiFullscreen::RightAlignNavButtons(static_cast<u32>(pages.size()), 25.0f, 26.0f);
    for (size_t i = 0; i < pages.size(); i++)
    {
      if (ImGuiFullscreen::NavButton(icons[i], i == index, true, 25.0f, 26.0f))
      {
        // The page window below reads this value, so the new page appears in the same frame, while
        // the title and highlighted icon follow on the next.
        s_settings.settings_page = pages[i];
        ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
      }
    }

    ImGuiFullscreen::EndNavBar();
  }
  ImGuiFullscreen::EndFullscreenWindow();

  // Every page switch and every opening starts the page at its top.
  if (ImGuiFullscreen::GetQueuedFocusResetType() >= ImGuiFullscreen::FocusResetType::WindowChanged)
    ImGui::SetNextWindowScroll(ImVec2(0.0f, 0.0f));

  ImVec4 page_colour = ImGuiFullscreen::UIBackgroundColor;
  page_colour.w *= alpha;
  SmallString page_name;
  // Gives every page its own ImGui window, for example settings_page_1 for value 1, so pages do
  // not share state that ImGui keeps per window name.
  page_name.format("settings_page_{}", static_cast<u32>(s_settings.settings_page));
  if (ImGuiFullscreen::BeginFullscreenWindow(
          ImVec2(0.0f, bar_height), ImVec2(io.DisplaySize.x, io.DisplaySize.y - bar_height - LayoutScale(36.0f)),
          page_name.c_str(), page_colour, 0.0f, ImVec2(12.0f, 0.0f)))
  {
    ImGuiFullscreen::ResetFocusHere();

    if (ImGui::IsWindowFocused() && ImGuiFullscreen::WantsToCloseMenu())
      ReturnToPreviousWindow();

    // Held while the page reads and edits settings, and released at the end of this block. It is
    // taken after the close check, so ReturnToPreviousWindow above runs without it.
    const Host::SettingsLock lock = Host::GetSettingsLock();
    DrawSettingsPage(s_settings.settings_page);
  }
  ImGuiFullscreen::EndFullscreenWindow();

  const bool gamepad = ImGuiFullscreen::IsGamepadInputSource();
  const ImGuiFullscreen::FooterItem footer[] = {
      {gamepad ? "\u227E" : "\u23F4\u23F6", FSUI_VSTR("Change Page")},
      {gamepad ? "\u227F" : "\u23F5\u23F7", FSUI_VSTR("Navigate")},
      {gamepad ? "\u21D3" : "\u242E", FSUI_VSTR("Select")},
      {gamepad ? "\u21D2" : "\u242F", FSUI_VSTR("Back")},
  };
  ImGuiFullscreen::SetFullscreenFooterText(footer);
}

void FullscreenUI::SetSettingsPageDrawerForTest(SettingsPageDrawer drawer)
{
  s_page_drawer_for_test = drawer;
}

const GPUDevice::AdapterInfoList& FullscreenUI::GetGraphicsAdapterListCache()
{
  return s_settings.graphics_adapter_list_cache;
}

// Picks the drawing function for a page. With a test drawer set, every branch is skipped and
// control reaches the hook at the end. Controller is the one regular page wrapped in menu buttons
// here; the others are called bare.
void FullscreenUI::DrawSettingsPage(SettingsPageKind page)
{
  if (page == SettingsPageKind::Hotkey && !s_page_drawer_for_test)
  {
    DrawHotkeySettingsPage();
    return;
  }
  if (!s_page_drawer_for_test)
  {
    switch (page)
    {
    case SettingsPageKind::Summary:
      DrawSummarySettingsPage();
      return;
    case SettingsPageKind::Essentials:
      DrawEssentialsSettingsPage();
      return;
    case SettingsPageKind::Interface:
      DrawInterfaceSettingsPage();
      return;
    case SettingsPageKind::Console:
      DrawConsoleSettingsPage();
      return;
    case SettingsPageKind::Emulation:
      DrawEmulationSettingsPage();
      return;
    case SettingsPageKind::BIOS:
      DrawBIOSSettingsPage();
      return;
    case SettingsPageKind::Graphics:
      DrawDisplaySettingsPage();
      return;
    case SettingsPageKind::Audio:
      DrawAudioSettingsPage();
      return;
    case SettingsPageKind::Advanced:
      DrawAdvancedSettingsPage();
      return;
    // Pages without a case here are matched by the separate checks that follow.
    default:
      break;
    }
  }
  if (page == SettingsPageKind::PostProcessing && !s_page_drawer_for_test)
  {
    DrawPostProcessingSettingsPage();
    return;
  }
  if (page == SettingsPageKind::Achievements && !s_page_drawer_for_test)
  {
    DrawAchievementsSettingsPage();
    return;
  }
  if (page == SettingsPageKind::MemoryCard && !s_page_drawer_for_test)
  {
    DrawMemoryCardSettingsPage();
    return;
  }

  if (page == SettingsPageKind::Controller && !s_page_drawer_for_test)
  {
    ImGuiFullscreen::BeginMenuButtons();
    DrawControllerSettingsPage();
    ImGuiFullscreen::EndMenuButtons();
    return;
  }

  ImGuiFullscreen::BeginMenuButtons();
  if (s_page_drawer_for_test)
    s_page_drawer_for_test(page);
  ImGuiFullscreen::EndMenuButtons();
}

// Handles the two flags independently, so one call can process both global and per-game edits.
// Each flag is cleared before its work starts, which means a failed save is not tried again until
// another change is reported.
void FullscreenUI::CommitSettingsChanges()
{
  if (s_settings.settings_changed)
  {
    s_settings.settings_changed = false;
    // Queued to the CPU thread rather than run here. The lambda captures nothing, so it does not
    // depend on this window's state.
    Host::RunOnCPUThread([]() { System::ApplySettings(false); });
  }

  if (s_settings.game_settings_changed)
  {
    s_settings.game_settings_changed = false;
    if (INISettingsInterface* sif = s_settings.game_settings_interface.get())
    {
      Error error;
      // Runs before the emptiness test, so that sections left without keys do not count as
      // content.
      sif->RemoveEmptySections();
      if (sif->IsEmpty())
      {
        // With no overrides left, the file is removed instead of being written out empty. If it
        // never existed, the check short-circuits and no error is shown.
        if (FileSystem::FileExists(sif->GetPath().c_str()) && !FileSystem::DeleteFile(sif->GetPath().c_str(), &error))
        {
          ImGuiFullscreen::OpenInfoMessageDialog(
              FSUI_STR("Error"),
              fmt::format(fmt::runtime(FSUI_VSTR("An error occurred while deleting empty game settings:\n{}")),
                          error.GetDescription()),
              {}, "\uF410  Close");
        }
      }
      else if (!sif->Save(&error))
      {
        ImGuiFullscreen::OpenInfoMessageDialog(
            FSUI_STR("Error"),
            fmt::format(fmt::runtime(FSUI_VSTR("An error occurred while saving game settings:\n{}")),
                        error.GetDescription()),
            {}, "\uF410  Close");
      }

      // Reached after a save, a deletion or a failure of either; a running system then reloads its
      // game settings on the CPU thread.
      if (System::IsValid())
        Host::RunOnCPUThread([]() { System::ReloadGameSettings(false); });
    }
  }
}

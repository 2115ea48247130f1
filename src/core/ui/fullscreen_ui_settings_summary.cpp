/*
 * Draws two settings pages as immediate-mode menus, so a call both lays out the rows and handles
 * presses on them. The summary page shows the details and patches of the selected game and can
 * fill its settings from the global ones or clear them. The other page gathers common options.
 * Code here that writes to a layer directly then reports it with SetSettingsChanged. Text dialogs
 * are answered after the page has been drawn, so their callbacks take the settings lock and look
 * up the interface again.
 */
#include "common/file_system.h"
#include "common/path.h"
#include "common/settings_interface.h"
#include "common/small_string.h"
#include "common/string_util.h"

#include "util/imgui/imgui_fullscreen.h"
#include "util/ini_settings_interface.h"
#include "util/translation.h"

#include "core/system/game_database.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"
#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#define FSUI_STR(str) Host::TranslateToString("FullscreenUI", str)
#define FSUI_CSTR(str) Host::TranslateToCString("FullscreenUI", str)
#define FSUI_VSTR(str) Host::TranslateToStringView("FullscreenUI", str)

namespace FullscreenUI
{
namespace
{
// The patch names of the game whose settings were shown last: fetched once per serial.
struct PatchNameCache
{
  std::string serial;
  std::vector<std::string> names;
};
} // namespace

// Holds one game at a time: going from game A to B and back to A fetches the names of A again. It
// starts with an empty serial and no names, so if the first entry shown has no serial, the two
// match and no fetch is made.
static PatchNameCache s_patch_names;

// The label is translated here, so it has to be passed untranslated. The result is a temporary;
// calling c_str() on it in an argument works because it lives until the end of the full expression
// that draws the row.
static std::string IconTitle(const char* icon, const char* label)
{
  return fmt::format("{} {}", icon, Host::TranslateToStringView("FullscreenUI", label));
}

} // namespace FullscreenUI

// Adds its rows to a menu the caller has already begun. Without a game entry or patches it draws
// nothing, not even the heading.
void FullscreenUI::DrawGamePatchSettings()
{
  const GameList::Entry* entry = GetGameSettingsEntry();
  if (!entry)
    return;

  // An empty answer is cached too, so a game without patches isn't looked up again on every frame.
  if (entry->serial != s_patch_names.serial)
  {
    s_patch_names.serial = entry->serial;
    s_patch_names.names = System::GetGamePatchNames(s_patch_names.serial);
  }
  if (s_patch_names.names.empty())
    return;

  SettingsInterface* bsi = GetEditingSettingsInterface();
  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Patches"));
  // This copy of the stored list is edited rather than rebuilt from the rows, so enabled names
  // that have no row here stay in it.
  std::vector<std::string> enabled = bsi->GetStringList("Patches", "Enable");
  for (const std::string& name : s_patch_names.names)
  {
    // The search is repeated for each row because push_back and erase below invalidate iterators
    // into the list. The toggle starts from its outcome, so when it comes back off, the iterator
    // points to a real element.
    const auto it = std::find(enabled.begin(), enabled.end(), name);
    bool state = (it != enabled.end());
    if (!ImGuiFullscreen::ToggleButton(name.c_str(), FSUI_CSTR("Applied when the game starts."), &state))
      continue;

    if (state)
      enabled.push_back(name);
    else
      enabled.erase(it);

    // Turning off the last name removes the key instead of storing an empty list: with only "A"
    // enabled, switching A off deletes Enable, while with "A" and "B" it stores just "B".
    if (enabled.empty())
      bsi->DeleteValue("Patches", "Enable");
    else
      bsi->SetStringList("Patches", "Enable", enabled);
    SetSettingsChanged(bsi);
  }
}

void FullscreenUI::DrawSummarySettingsPage()
{
  ImGuiFullscreen::BeginMenuButtons();

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Details"));
  if (const GameList::Entry* entry = GetGameSettingsEntry())
  {
    // The value is an owned string because it holds both entry fields and names made from enum
    // values. Label and message stay untranslated here; the message is translated only when its
    // row is pressed.
    const struct
    {
      const char* icon;
      const char* label;
      std::string value;
      const char* message;
    } details[] = {
        {"\uF2D0", "Title", entry->title, "Game title copied to clipboard."},
        {"\uF815", "Serial", entry->serial, "Game serial copied to clipboard."},
        {"\uF51F", "Type", GameList::GetEntryTypeDisplayName(entry->type), "Game type copied to clipboard."},
        {"\uF466", "Region", Settings::GetDiscRegionDisplayName(entry->region), "Game region copied to clipboard."},
        {"\uF005", "Compatibility Rating",
         GameDatabase::GetCompatibilityRatingDisplayName(
             static_cast<GameDatabase::CompatibilityRating>(entry->compatibility)),
         "Game compatibility rating copied to clipboard."},
        {"\uF07C", "Path", entry->path, "Game path copied to clipboard."},
    };
    for (const auto& detail : details)
    {
      if (ImGuiFullscreen::MenuButton(IconTitle(detail.icon, detail.label).c_str(), detail.value.c_str()))
        CopyTextToClipboard(FSUI_STR(detail.message), detail.value);
    }
  }
  else
  {
    ImGuiFullscreen::MenuButton(IconTitle("\uF05E", "Details unavailable for game not scanned in game list.").c_str(),
                                "");
  }

  // Called outside the branch above because it looks up the entry itself and copes with there
  // being none.
  DrawGamePatchSettings();

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Options"));
  if (ImGuiFullscreen::MenuButton(IconTitle("\uF0C5", "Copy Settings").c_str(),
                                  FSUI_CSTR("Copies the current global settings to this game.")))
  {
    // A null layer stays null through the cast and is caught by the if. The cast isn't checked at
    // run time: the game layer has to be an INISettingsInterface, whose GetPath() is used below.
    if (INISettingsInterface* game = static_cast<INISettingsInterface*>(GetGameSettingsInterface()))
    {
      // The values travel through a temporary Settings object, so what gets copied is what
      // Settings loads and saves, not the raw keys of the global layer. The base layer must exist,
      // as it is dereferenced directly.
      Settings settings;
      settings.Load(*Host::Internal::GetBaseSettingsLayer());
      settings.Save(*game, true);
      SetSettingsChanged(game);
      ImGuiFullscreen::ShowToast(
          "Game Settings Copied",
          fmt::format(fmt::runtime(FSUI_VSTR("Game settings initialized with global settings for '{}'.")),
                      Path::GetFileTitle(game->GetPath())),
          10.0f);
    }
  }
  if (ImGuiFullscreen::MenuButton(IconTitle("\uF1F8", "Clear Settings").c_str(),
                                  FSUI_CSTR("Clears all settings set for this game.")))
  {
    if (INISettingsInterface* game = static_cast<INISettingsInterface*>(GetGameSettingsInterface()))
    {
      game->Clear();
      // A layer without a path has no file to remove, yet its values in memory are cleared all the
      // same. The object stays in use afterwards, for the change notice and the title in the
      // toast.
      if (!game->GetPath().empty())
        FileSystem::DeleteFile(game->GetPath().c_str());
      SetSettingsChanged(game);
      ImGuiFullscreen::ShowToast("Game Settings Cleared",
                                 fmt::format(fmt::runtime(FSUI_VSTR("Game settings have been cleared for '{}'.")),
                                             Path::GetFileTitle(game->GetPath())),
                                 10.0f);
    }
  }

  ImGuiFullscreen::EndMenuButtons();
}

void FullscreenUI::DrawEssentialsSettingsPage()
{
  SettingsInterface* bsi = GetEditingSettingsInterface();
  const TinyString renderer_name =
      GetEffectiveTinyStringSetting(bsi, "GPU", "Renderer", Settings::GetRendererName(GPURenderer::Automatic));
  // A name that can't be parsed counts as Automatic, so the hardware rendering rows are left out
  // only when Software is in force. This is worked out before the renderer row, so a change there
  // shows in those rows from the next frame at the earliest.
  const bool software =
      Settings::ParseRendererName(renderer_name.c_str()).value_or(GPURenderer::Automatic) == GPURenderer::Software;

  ImGuiFullscreen::BeginMenuButtons();

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Interface"));
  DrawThemeSetting(bsi);
  DrawInterfaceSizeSetting(bsi);

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Graphics"));
  DrawEnumSetting(bsi, IconTitle("\u2366", "GPU Renderer").c_str(),
                  FSUI_CSTR("Chooses the backend to use for rendering the console/game visuals."), "GPU", "Renderer",
                  GPURenderer::Automatic, &Settings::ParseRendererName, &Settings::GetRendererName,
                  &Settings::GetRendererDisplayName, GPURenderer::Count);
  if (!software)
  {
    DrawIntListSetting(bsi, IconTitle("\uF065", "Internal Resolution").c_str(),
                       FSUI_CSTR("Scales internal VRAM resolution by the specified multiplier. Some games require 1x "
                                 "VRAM resolution."),
                       "GPU", "ResolutionScale", 1, RESOLUTION_SCALE_NAMES, std::size(RESOLUTION_SCALE_NAMES), true);
  }
  DrawEnumSetting(bsi, IconTitle("\uF26C", "Aspect Ratio").c_str(),
                  FSUI_CSTR("Changes the aspect ratio used to display the console's output to the screen."), "Display",
                  "AspectRatio", DisplayAspectRatio::Auto, &Settings::ParseDisplayAspectRatio,
                  &Settings::GetDisplayAspectRatioName, &Settings::GetDisplayAspectRatioDisplayName,
                  DisplayAspectRatio::Count);
  DrawToggleSetting(bsi, IconTitle("\uF26C", "Widescreen Rendering").c_str(),
                    FSUI_CSTR("Increases the field of view from 4:3 to the chosen display aspect ratio in 3D games."),
                    "GPU", "WidescreenHack", false);
  DrawToggleSetting(bsi, IconTitle("\uF31E", "Widescreen Patches").c_str(),
                    FSUI_CSTR("Applies each game's 16:9 patch from the patch database, if it has one, and shows the "
                              "game at 16:9 while Aspect Ratio is Auto."),
                    "Patches", "Widescreen", false);
  DrawToggleSetting(bsi, IconTitle("\uF3FD", "60 FPS Patches").c_str(),
                    FSUI_CSTR("Applies each game's 60 FPS patch from the patch database, if it has one."), "Patches",
                    "FrameRate60", false);
  if (!software)
  {
    DrawToggleSetting(bsi, IconTitle("\uF0D0", "PGXP Geometry Correction").c_str(),
                      FSUI_CSTR("Reduces \"wobbly\" polygons by attempting to preserve the fractional component "
                                "through memory transfers."),
                      "GPU", "PGXPEnable", false);
  }
  DrawToggleSetting(bsi, IconTitle("\uF26C", "Vertical Sync (VSync)").c_str(),
                    FSUI_CSTR("Synchronizes presentation of the console's frames to the host. GSync/FreeSync users "
                              "should enable Optimal Frame Pacing instead."),
                    "Display", "VSync", false);

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("System"));
  DrawToggleSetting(bsi, IconTitle("\uF0E7", "Enable Fast Boot").c_str(),
                    FSUI_CSTR("Patches the BIOS to skip the boot animation. Safe to enable."), "BIOS", "PatchFastBoot",
                    false);
  DrawIntRangeSetting(bsi, IconTitle("\u2365", "Output Volume").c_str(),
                      FSUI_CSTR("Controls the volume of the audio played on the host."), "Audio", "OutputVolume", 100,
                      0, 200, "%d%%");
  if (ImGuiFullscreen::MenuButton(IconTitle("\u2360", "Controllers").c_str(),
                                  FSUI_CSTR("Chooses controller types and maps buttons.")))
  {
    // The rest of this page is still drawn in this frame. Focus is reset because the focused row
    // belongs to the page being left.
    SetSettingsPage(SettingsPageKind::Controller);
    ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
  }

  ImGuiFullscreen::MenuHeading(FSUI_CSTR("Netplay"));
  const std::string nickname_title = IconTitle("\uF007", "Nickname");
  std::string nickname;
  // "Player" is the fallback for a missing key. It is shown and handed to the dialog, but isn't
  // stored unless the callback runs.
  if (!bsi->GetStringValue("Netplay", "Nickname", &nickname))
    nickname = "Player";
  if (ImGuiFullscreen::MenuButtonWithValue(nickname_title.c_str(), FSUI_CSTR("Name shown to the other players."),
                                           nickname.c_str()))
  {
    ImGuiFullscreen::OpenInputStringDialog(
        nickname_title, FSUI_STR("Name shown to the other players."), std::string(), FSUI_STR("OK"),
        [](std::string text)
        {
          // The view points into text and isn't null-terminated where it ends: for " Ann " it
          // covers "Ann" with a space still behind it. Hence the copy to a std::string before
          // c_str() below. Blank input returns early and keeps the old name.
          const std::string_view stripped = StringUtil::StripWhitespace(text);
          if (stripped.empty())
            return;
          const Host::SettingsLock lock = Host::GetSettingsLock();
          // Looked up now rather than captured, since the interface the page was drawn with may be
          // gone when the dialog is answered.
          SettingsInterface* target = GetEditingSettingsInterface();
          target->SetStringValue("Netplay", "Nickname", std::string(stripped).c_str());
          SetSettingsChanged(target);
        },
        nickname);
  }
  DrawIntSpinBoxSetting(bsi, IconTitle("\uF0AC", "Port").c_str(),
                        FSUI_CSTR("UDP port used to host and join sessions. The host's port must be reachable."),
                        "Netplay", "Port", 31200, 1, 65535, 1, "%d");
  DrawToggleSetting(bsi, IconTitle("\uF233", "Use Relay Server").c_str(),
                    FSUI_CSTR("Players join with a session code and connect even when their routers block direct "
                              "connections. Off: players join with the host's address and port."),
                    "Netplay", "UseRelay", true);
  // Read after its row, so a change shows in this frame.
  bool relay = true;
  // relay begins with the default given to the row above, so the two have to be changed together.
  // The listing and custom server rows take it as their last argument.
  bsi->GetBoolValue("Netplay", "UseRelay", &relay);
  DrawToggleSetting(bsi, IconTitle("\uF03A", "List Hosted Sessions").c_str(),
                    FSUI_CSTR("Shows sessions you host, your nickname and the game to everyone browsing open sessions, "
                              "so they can join without a code."),
                    "Netplay", "ListSessions", false, relay);
  DrawToggleSetting(bsi, IconTitle("\uF007", "Ask Before Players Join").c_str(),
                    FSUI_CSTR("Shows each join request in a session you host so you can accept or decline it. Off: "
                              "players join straight away."),
                    "Netplay", "ConfirmJoins", false);
  const std::string relay_title = IconTitle("\uF233", "Custom Relay Server");
  std::string relay_server;
  // The result is ignored because a missing key and an empty text mean the same here: both are
  // shown as Default.
  bsi->GetStringValue("Netplay", "RelayServer", &relay_server);
  if (ImGuiFullscreen::MenuButtonWithValue(relay_title.c_str(),
                                           FSUI_CSTR("Address of your own relay server. Everyone in the session must "
                                                     "use the same one. Empty uses the default relay."),
                                           relay_server.empty() ? FSUI_CSTR("Default") : relay_server.c_str(), relay))
  {
    ImGuiFullscreen::OpenInputStringDialog(
        relay_title, FSUI_STR("host or host:port"), std::string(), FSUI_STR("OK"),
        [](std::string text)
        {
          // Unlike the nickname, blank input is stored, as this is how the user goes back to the
          // default relay.
          const std::string stripped(StringUtil::StripWhitespace(text));
          const Host::SettingsLock lock = Host::GetSettingsLock();
          SettingsInterface* target = GetEditingSettingsInterface();
          target->SetStringValue("Netplay", "RelayServer", stripped.c_str());
          SetSettingsChanged(target);
        },
        relay_server);
  }
  DrawIntRangeSetting(bsi, IconTitle("\uF2F2", "Input Delay").c_str(),
                      FSUI_CSTR("Frames to delay your own input by. Higher values mean fewer rollbacks on slow "
                                "connections."),
                      "Netplay", "InputDelay", 0, 0, 10, FSUI_CSTR("%d frames"));

  ImGuiFullscreen::EndMenuButtons();
}

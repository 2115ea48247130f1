/*
 * Draws the pause menu one frame at a time and carries out what its rows ask for. A frame first
 * paints a backdrop and a side panel on ImGui's background draw list, then the header, whose lower
 * edge decides where the window with the rows begins. The submenu is read once per frame, so a
 * press that switches it takes effect in the next frame, when the queued focus reset also picks a
 * starting row. The quick graphics rows show the settings in force from g_settings but write to
 * the base settings layer, then mark that layer as changed.
 */
#include "common/log.h"
#include "common/path.h"
#include "common/small_string.h"

#include "util/gpu_device/gpu_texture.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_manager.h"
#include "util/translation.h"

#include "core/input/controller.h"
#include "core/services/achievements.h"
#include "core/services/netplay.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_list.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <optional>
#include <string>

LOG_CHANNEL(FullscreenUI);

// The three forms differ in what the caller gets: an owned string, a view, or a C string for
// ImGui-style calls.
#define FSUI_STR(str) Host::TranslateToString("FullscreenUI", str)
#define FSUI_VSTR(str) Host::TranslateToStringView("FullscreenUI", str)
#define FSUI_CSTR(str) Host::TranslateToCString("FullscreenUI", str)
// The row label: the icon and the translated text, which is also the row's id.
#define FSUI_ICONSTR(icon, str) fmt::format("{} {}", icon, Host::TranslateToStringView("FullscreenUI", str)).c_str()

namespace FullscreenUI
{
namespace
{
// Rows of each submenu, by PauseSubmenuKind.
constexpr std::array<u32, 4> SUBMENU_ITEM_COUNT = {15, 4, 3, 4};

// The icons are spelled as raw UTF-8 bytes, so they can be joined to any label as plain text.
// U+F04B, for instance, splits into the bits 1111, 000001 and 001011, which gives EF 81 8B.
constexpr const char* ICON_PLAY = "\xef\x81\x8b";         // U+F04B
constexpr const char* ICON_FORWARD = "\xef\x81\x90";      // U+F050
constexpr const char* ICON_UNDO = "\xef\x83\xa2";         // U+F0E2
constexpr const char* ICON_DOWNLOAD = "\xef\x80\x99";     // U+F019
constexpr const char* ICON_HISTORY = "\xef\x87\x9a";      // U+F1DA
constexpr const char* ICON_FROWN = "\xef\x95\xba";        // U+F57A
constexpr const char* ICON_GAMEPAD = "\xef\x84\x9b";      // U+F11B
constexpr const char* ICON_WRENCH = "\xef\x82\xad";       // U+F0AD
constexpr const char* ICON_TROPHY = "\xef\x82\x91";       // U+F091
constexpr const char* ICON_CAMERA = "\xef\x80\xb0";       // U+F030
constexpr const char* ICON_COMPACT_DISC = "\xef\x94\x9f"; // U+F51F
constexpr const char* ICON_TV = "\xef\x89\xac";           // U+F26C
constexpr const char* ICON_GLOBE = "\xef\x82\xac";        // U+F0AC
constexpr const char* ICON_SLIDERS = "\xef\x87\x9e";      // U+F1DE
constexpr const char* ICON_POWER_OFF = "\xef\x80\x91";    // U+F011
constexpr const char* ICON_BACKWARD = "\xef\x81\x8a";     // U+F04A
constexpr const char* ICON_SYNC = "\xef\x80\xa1";         // U+F021
constexpr const char* ICON_SAVE = "\xef\x83\x87";         // U+F0C7
constexpr const char* ICON_STOPWATCH = "\xef\x8b\xb2";    // U+F2F2
constexpr const char* ICON_EXPAND = "\xef\x81\xa5";       // U+F065
constexpr const char* ICON_MAGIC = "\xef\x83\x90";        // U+F0D0
} // namespace

static void SwitchPauseSubmenu(PauseSubmenuKind submenu);
static void DrawPauseMenuHeader(bool has_serial, float* y);
static void DoToggleAnalog();
static void DoGameProperties();
static void OpenInternalResolutionChoice();
static void ToggleBaseBoolSetting(const char* section, const char* key);
} // namespace FullscreenUI

// Also sets the main window to the pause menu, so it works whatever main window was current
// before. The change of submenu reaches the screen when DrawPauseMenu next reads it.
void FullscreenUI::SwitchPauseSubmenu(PauseSubmenuKind submenu)
{
  SetCurrentMainWindow(MainWindowKind::PauseMenu);
  SetCurrentPauseSubmenu(submenu);
  // The focused row belongs to the submenu being left. The reset makes DrawPauseMenu choose a
  // default row for the new one.
  ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
}

// Draws straight to the background draw list, outside any ImGui window, and returns through y the
// lower edge of the left-hand block. Each optional line moves y down by some amount, so the rows
// below shift with it. The clock panel at the top right does not touch y.
void FullscreenUI::DrawPauseMenuHeader(bool has_serial, float* y)
{
  using ImGuiFullscreen::LayoutScale;

  ImFont* const large_font = ImGuiFullscreen::g_large_font;
  ImFont* const medium_font = ImGuiFullscreen::g_medium_font;
  ImDrawList* const dl = ImGui::GetBackgroundDrawList();
  const ImVec2 display_size = ImGui::GetIO().DisplaySize;

  // A game without a serial is identified by the file name of its disc path instead.
  const std::string& serial = System::GetGameSerial();
  const std::string subtitle =
      serial.empty() ? std::string(Path::GetFileName(System::GetDiscPath())) : std::string(serial);

  // The game's cover, else the picture of its kind.
  GPUTexture* cover = nullptr;
  {
    // The entry pointer belongs to the game list, so the lookup and every use of the entry stay
    // inside this lock's scope.
    const auto lock = GameList::GetLock();
    const GameList::Entry* entry = GameList::GetEntryForPath(System::GetDiscPath());
    if (entry)
    {
      cover = GetGameListCoverArt(entry);
      if (!cover)
        cover = GetEntryTypePlaceholder(entry->type);
    }
  }
  // Covers both a path that is not in the game list and an entry that yielded neither a cover nor
  // a placeholder.
  if (!cover)
    cover = GetFallbackTexture(FallbackTexture::Disc);

  const float padding = LayoutScale(15.0f);
  const float cover_size = LayoutScale(56.0f);
  if (cover)
  {
    // The box is square, but covers need not be. CenterImage gets the texture's real size to place
    // it within the box.
    const ImRect box(padding, padding, padding + cover_size, padding + cover_size);
    const ImRect image = ImGuiFullscreen::CenterImage(
        box, ImVec2(static_cast<float>(cover->GetWidth()), static_cast<float>(cover->GetHeight())));
    dl->AddImage(reinterpret_cast<ImTextureID>(cover), image.Min, image.Max);
  }

  // At a layout scale of 1, 86 is the 15 of padding, the 56 of cover and another 15 of gap. A
  // width of 359 then ends the text at 445, which leaves 15 free inside the 460 wide panel.
  // Changing the cover size or the panel width means changing these too.
  const float text_x = LayoutScale(86.0f);
  const float text_width = LayoutScale(359.0f);
  const std::string& title = System::GetGameTitle();
  // Measured with the same wrap width that the drawing uses, so a title that wraps reports its
  // full height and the subtitle starts below its last line.
  const ImVec2 title_size =
      large_font->CalcTextSizeA(large_font->FontSize, FLT_MAX, text_width, title.c_str(), title.c_str() + title.size());
  dl->AddText(large_font, large_font->FontSize, ImVec2(text_x, padding),
              ImGui::GetColorU32(ImGuiFullscreen::UIPrimaryTextColor), title.c_str(), title.c_str() + title.size(),
              text_width);
  // The block ends at the lower of text and cover. At scale 1 the cover ends at 71: a title 30
  // high and a subtitle 20 high end at 15 + 30 + 2 + 20 = 67, so y becomes 71, while a title
  // wrapped to 60 gives 97 and the text decides.
  const float subtitle_y = padding + title_size.y + LayoutScale(2.0f);
  const ImVec2 subtitle_size = medium_font->CalcTextSizeA(medium_font->FontSize, FLT_MAX, text_width, subtitle.c_str(),
                                                          subtitle.c_str() + subtitle.size());
  dl->AddText(medium_font, medium_font->FontSize, ImVec2(text_x, subtitle_y),
              ImGui::GetColorU32(ImGuiFullscreen::UIDisabledColor), subtitle.c_str(),
              subtitle.c_str() + subtitle.size(), text_width);
  *y = std::max(subtitle_y + subtitle_size.y, padding + cover_size);

  // The optional is empty when there is no code to show, and then neither the text nor its height
  // is added.
  if (const std::optional<u16> code = Netplay::GetHostedSessionCode())
  {
    // The format string is a translation looked up at run time, so fmt cannot check it while
    // compiling and needs fmt::runtime. A translation has to keep both placeholders, the icon
    // first and the code second.
    const std::string text = fmt::format(fmt::runtime(FSUI_VSTR("{} Session code {}")), ICON_GLOBE, code.value());
    dl->AddText(large_font, large_font->FontSize, ImVec2(padding, *y + LayoutScale(6.0f)),
                ImGui::GetColorU32(ImGuiFullscreen::UISecondaryColor), text.c_str(), text.c_str() + text.size());
    *y += large_font->FontSize;
  }

  // The panel's 460 less 15 of padding on either side. These lines start at the left padding,
  // below the cover, so they can be wider than the title.
  const float wrap_width = LayoutScale(430.0f);
  if (Netplay::IsActive())
  {
    const std::string_view note = FSUI_VSTR("Netplay: the game keeps running while this menu is open.");
    const float note_y = *y + LayoutScale(4.0f);
    const ImVec2 size =
        medium_font->CalcTextSizeA(medium_font->FontSize, FLT_MAX, wrap_width, note.data(), note.data() + note.size());
    dl->AddText(medium_font, medium_font->FontSize, ImVec2(padding, note_y),
                ImGui::GetColorU32(ImGuiFullscreen::UIDisabledColor), note.data(), note.data() + note.size(),
                wrap_width);
    *y = note_y + size.y;
  }

  {
    // The rich presence text is held by reference, so the lock has to last until it has been
    // measured and drawn. AddText turns the characters into vertices at once, so nothing refers to
    // the string after this scope.
    const auto lock = Achievements::GetLock();
    const std::string& rich_presence = Achievements::GetRichPresenceString();
    if (Achievements::IsActive() && !rich_presence.empty())
    {
      const float rp_y = *y + LayoutScale(4.0f);
      const ImVec2 size = medium_font->CalcTextSizeA(medium_font->FontSize, FLT_MAX, wrap_width, rich_presence.c_str(),
                                                     rich_presence.c_str() + rich_presence.size());
      dl->AddText(medium_font, medium_font->FontSize, ImVec2(padding, rp_y),
                  ImGui::GetColorU32(ImGuiFullscreen::UIPrimaryTextColor), rich_presence.c_str(),
                  rich_presence.c_str() + rich_presence.size(), wrap_width);
      *y = rp_y + size.y;
    }
  }

  // The clock and the play times, top right, on a panel of the background colour: they sit over the game's picture,
  // which the backdrop only tints, and must read on any picture in any theme.
  ImVec4 text_colour = ImGuiFullscreen::UIBackgroundTextColor;
  // The theme's own alpha is replaced, so the text is fully opaque whatever the theme says.
  text_colour.w = 1.0f;
  const u32 text_col = ImGui::GetColorU32(text_colour);
  const float right = display_size.x - LayoutScale(10.0f);
  const float top = LayoutScale(10.0f);

  const std::time_t now = std::time(nullptr);
  // localtime_r fills this local struct rather than the shared static buffer that localtime
  // returns, so a call on another thread cannot change it midway.
  struct tm local = {};
  localtime_r(&now, &local);
  const std::string clock = fmt::format("{:%X}", local);
  const ImVec2 clock_size = large_font->CalcTextSizeA(large_font->FontSize, FLT_MAX, 0.0f, clock.c_str());

  std::string session_text, all_time_text;
  ImVec2 session_size, all_time_size;
  // Both lines are placed from font heights before any text is measured, because the panel's lower
  // edge depends on them.
  const float first_y = top + large_font->FontSize + LayoutScale(4.0f);
  const float second_y = first_y + medium_font->FontSize + LayoutScale(4.0f);
  // The panel starts out just big enough for the clock and grows below if there are play times to
  // show.
  float panel_width = clock_size.x;
  float panel_bottom = top + clock_size.y;
  if (has_serial)
  {
    // The total adds the running session to the cached time for this serial: 3600 cached seconds
    // and a session of 600 show as 4200.
    const std::time_t session = static_cast<std::time_t>(System::GetSessionPlayedTime());
    const std::time_t all_time = session + GameList::GetCachedPlayedTimeForSerial(serial);
    session_text = fmt::format(fmt::runtime(FSUI_VSTR("Session: {}")), GameList::FormatTimespan(session, true).view());
    all_time_text =
        fmt::format(fmt::runtime(FSUI_VSTR("All Time: {}")), GameList::FormatTimespan(all_time, true).view());
    session_size = medium_font->CalcTextSizeA(medium_font->FontSize, FLT_MAX, 0.0f, session_text.c_str());
    all_time_size = medium_font->CalcTextSizeA(medium_font->FontSize, FLT_MAX, 0.0f, all_time_text.c_str());
    // The widest of the three lines sets the width, since all of them end at the same right edge.
    panel_width = std::max({panel_width, session_size.x, all_time_size.x});
    panel_bottom = second_y + all_time_size.y;
  }

  const float panel_padding = LayoutScale(6.0f);
  ImVec4 panel_colour = ImGuiFullscreen::UIBackgroundColor;
  panel_colour.w = 0.9f;
  // A draw list paints in the order of its calls, so the panel has to be added before the text and
  // all sizes must be known by now. On a display 1280 wide at scale 1, right is 1270, and a widest
  // line of 120 gives a panel from 1144 to 1276.
  dl->AddRectFilled(ImVec2(right - panel_width - panel_padding, top - panel_padding),
                    ImVec2(right + panel_padding, panel_bottom + panel_padding), ImGui::GetColorU32(panel_colour),
                    LayoutScale(6.0f));

  // Subtracting each line's own width from the right edge aligns the lines on the right.
  ImGuiFullscreen::DrawShadowedText(dl, large_font, ImVec2(right - clock_size.x, top), text_col, clock.c_str());
  if (has_serial)
  {
    ImGuiFullscreen::DrawShadowedText(dl, medium_font, ImVec2(right - session_size.x, first_y), text_col,
                                      session_text.c_str());
    ImGuiFullscreen::DrawShadowedText(dl, medium_font, ImVec2(right - all_time_size.x, second_y), text_col,
                                      all_time_text.c_str());
  }
}

// Called for each frame the menu is up. The rows are immediate mode: a row's call both draws it
// and returns true in the frame it is pressed, so the action sits directly under its condition.
void FullscreenUI::DrawPauseMenu()
{
  using ImGuiFullscreen::LayoutScale;

  const ImVec2 display_size = ImGui::GetIO().DisplaySize;
  const float panel_width = LayoutScale(460.0f);
  // Stops 36 scaled units above the bottom edge, which leaves that strip to the footer text set at
  // the end.
  const float panel_bottom = display_size.y - LayoutScale(36.0f);

  // This list is rendered behind all ImGui windows, so the rows appear on top of what is painted
  // here.
  ImDrawList* const dl = ImGui::GetBackgroundDrawList();
  // The alpha bits are cleared first because OR could only add to them: an opaque colour has 0xFF
  // there and would stay opaque. With them cleared, alpha becomes exactly 0x6E, or 110 of 255,
  // about 43 percent.
  const u32 backdrop = (ImGui::GetColorU32(ImGuiFullscreen::UIBackgroundColor) & ~IM_COL32_A_MASK) |
                       (static_cast<u32>(0x6E) << IM_COL32_A_SHIFT);
  dl->AddRectFilled(ImVec2(0.0f, 0.0f), display_size, backdrop);
  ImVec4 panel_colour = ImGuiFullscreen::UIPrimaryColor;
  panel_colour.w = 0.95f;
  dl->AddRectFilled(ImVec2(0.0f, 0.0f), ImVec2(panel_width, panel_bottom), ImGui::GetColorU32(panel_colour));
  dl->AddLine(ImVec2(panel_width, 0.0f), ImVec2(panel_width, panel_bottom),
              ImGui::GetColorU32(ImGuiFullscreen::UIPrimaryLineColor), LayoutScale(2.0f));

  // The system's validity is tested before the serial is asked for. The result enables the rows
  // that need an identified game.
  const bool has_serial = System::IsValid() && !System::GetGameSerial().empty();
  float y = 0.0f;
  DrawPauseMenuHeader(has_serial, &y);

  const PauseSubmenuKind submenu = GetCurrentPauseSubmenu();
  // The header's height varies with title wrapping, netplay and rich presence, so the window takes
  // what is left. With y at 71 on a display 720 high at scale 1, it starts at 86 and is 598 high,
  // ending at the panel's 684.
  const float window_top = y + LayoutScale(15.0f);
  // The window has no background of its own, so the panel painted earlier shows through behind the
  // rows.
  if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, window_top), ImVec2(panel_width, panel_bottom - window_top),
                                             "pause_menu", ImVec4(0.0f, 0.0f, 0.0f, 0.0f), 0.0f, ImVec2(10.0f, 10.0f),
                                             ImGuiWindowFlags_NoBackground))
  {
    if (ImGuiFullscreen::ResetFocusHere())
    {
      std::string default_row;
      switch (submenu)
      {
      case PauseSubmenuKind::Exit:
        // The macro yields a pointer into a temporary string that dies at the end of the
        // statement. Assigning it to a std::string copies the text in time; keeping the bare
        // pointer would leave it dangling.
        default_row = FSUI_ICONSTR(ICON_POWER_OFF, "Exit Without Saving");
        break;
      case PauseSubmenuKind::Achievements:
      case PauseSubmenuKind::QuickGraphics:
        default_row = FSUI_ICONSTR(ICON_BACKWARD, "Back To Pause Menu");
        break;
      // Takes in the main submenu.
      default:
        default_row = FSUI_ICONSTR(ICON_PLAY, "Resume Game");
        break;
      }
      // ImGui derives a row's id by hashing its label, so default_row must match the row's label
      // exactly, icon included. If a label is changed below but not above, the focus goes to an id
      // that no row has.
      ImGui::SetFocusID(ImGui::GetID(default_row.c_str()), ImGui::GetCurrentWindow());
    }

    // The table is indexed by the enum's value without a range check, and its numbers must match
    // the rows drawn below: 15 for the main menu, 4 for exit, 3 for achievements and 4 for quick
    // graphics. Disabled rows count too, since they are still submitted. Adding or removing a row
    // means updating the table.
    ImGuiFullscreen::BeginMenuButtons(SUBMENU_ITEM_COUNT[static_cast<u32>(submenu)], 0.0f, 15.0f, 10.0f, 26.0f);

    const float row_height = ImGuiFullscreen::MENU_ROW_HEIGHT_SINGLE;
    switch (submenu)
    {
    case PauseSubmenuKind::Main:
    {
      // The first row of each submenu also answers the close request, so there is one place per
      // submenu that handles it. Here it leaves the menu; in the other submenus it goes back to
      // this one.
      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_PLAY, "Resume Game"), false, true, row_height) ||
          ImGuiFullscreen::WantsToCloseMenu())
      {
        ClosePauseMenu();
      }

      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_FORWARD, "Toggle Fast Forward"), false, true, row_height))
      {
        ClosePauseMenu();
        DoToggleFastForward();
      }

      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_UNDO, "Load State"), false, has_serial, row_height))
      {
        // The argument selects loading when true and saving when false. The pause menu gives way
        // only if the selector reports that it opened; otherwise it stays up, so the player is not
        // left without a window.
        if (OpenSaveStateSelector(true))
          SetCurrentMainWindow(MainWindowKind::None);
      }

      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_DOWNLOAD, "Save State"), false, has_serial, row_height))
      {
        if (OpenSaveStateSelector(false))
          SetCurrentMainWindow(MainWindowKind::None);
      }

      // Shared by the rewind and netplay hosting rows: both are greyed out during a netplay
      // session or in hardcore mode.
      const bool restricted = Netplay::IsActive() || Achievements::IsHardcoreModeActive();
      if (ImGuiFullscreen::ActiveButton(
              FSUI_ICONSTR(ICON_HISTORY, "Rewind Timeline"), false,
              has_serial && !restricted && Host::GetBoolSettingValue("Main", "RewindEnable", false), row_height))
      {
        OpenRewindTimeline();
      }

      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_FROWN, "Cheat List"), false,
                                        Host::GetBoolSettingValue("Console", "EnableCheats", false) &&
                                            !System::GetGameSerial().empty(),
                                        row_height))
      {
        DoCheatsMenu();
      }

      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_GAMEPAD, "Toggle Analog"), false, true, row_height))
      {
        ClosePauseMenu();
        DoToggleAnalog();
      }

      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_WRENCH, "Game Properties"), false, has_serial, row_height))
        DoGameProperties();

      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_TROPHY, "Achievements"), false,
                                        Achievements::HasAchievementsOrLeaderboards(), row_height))
      {
        // The submenu exists to choose between achievements and leaderboards. Without leaderboards
        // there is nothing to choose, so the achievements window opens directly.
        if (Achievements::HasLeaderboards())
          SwitchPauseSubmenu(PauseSubmenuKind::Achievements);
        else
          OpenAchievementsWindow();
      }

      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_CAMERA, "Save Screenshot"), false, true, row_height))
      {
        System::SaveScreenshot(nullptr, g_settings.display_screenshot_mode, g_settings.display_screenshot_format,
                               g_settings.display_screenshot_quality, true);
        ClosePauseMenu();
      }

      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_COMPACT_DISC, "Change Disc"), false, true, row_height))
        DoChangeDisc();

      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_TV, "Quick Graphics"), false, true, row_height))
        SwitchPauseSubmenu(PauseSubmenuKind::QuickGraphics);

      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_GLOBE, "Host Netplay Session"), false,
                                        has_serial && !restricted, row_height))
      {
        DoHostNetplaySession();
      }

      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_SLIDERS, "Settings"), false, true, row_height))
        SwitchToSettings();

      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_POWER_OFF, "Close Game"), false, true, row_height))
      {
        // The exit submenu offers to save a state, which this menu ties to having a serial.
        // Without one the game is shut down at once, with no state saved.
        if (has_serial)
          SwitchPauseSubmenu(PauseSubmenuKind::Exit);
        else
          RequestShutdown(false);
      }
    }
    break;

    case PauseSubmenuKind::Exit:
    {
      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_BACKWARD, "Back To Pause Menu"), false, true, row_height) ||
          ImGuiFullscreen::WantsToCloseMenu())
      {
        SwitchPauseSubmenu(PauseSubmenuKind::Main);
      }

      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_SYNC, "Reset System"), false, true, row_height))
      {
        ClosePauseMenu();
        RequestReset();
      }

      // The argument says whether a state is saved on the way out; the next row passes false.
      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_SAVE, "Exit And Save State"), false, true, row_height))
        RequestShutdown(true);

      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_POWER_OFF, "Exit Without Saving"), false, true, row_height))
        RequestShutdown(false);
    }
    break;

    case PauseSubmenuKind::Achievements:
    {
      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_BACKWARD, "Back To Pause Menu"), false, true, row_height) ||
          ImGuiFullscreen::WantsToCloseMenu())
      {
        SwitchPauseSubmenu(PauseSubmenuKind::Main);
      }

      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_TROPHY, "Achievements"), false, true, row_height))
        OpenAchievementsWindow();

      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_STOPWATCH, "Leaderboards"), false, true, row_height))
        OpenLeaderboardsWindow();
    }
    break;

    case PauseSubmenuKind::QuickGraphics:
    {
      if (ImGuiFullscreen::ActiveButton(FSUI_ICONSTR(ICON_BACKWARD, "Back To Pause Menu"), false, true, row_height) ||
          ImGuiFullscreen::WantsToCloseMenu())
      {
        SwitchPauseSubmenu(PauseSubmenuKind::Main);
      }

      // The software renderer disables the resolution and PGXP rows, while the widescreen row
      // stays available with either kind.
      const bool hardware = (g_settings.gpu_renderer != GPURenderer::Software);
      // Kept in a named string so that the pointer passed to the row stays valid through the call.
      const std::string scale = fmt::format("{}x", g_settings.gpu_resolution_scale);
      if (ImGuiFullscreen::ActiveButtonWithRightText(FSUI_ICONSTR(ICON_EXPAND, "Internal Resolution"), scale.c_str(),
                                                     false, hardware, row_height))
      {
        OpenInternalResolutionChoice();
      }

      // The text on the right is the value in force, which may come from a game's own settings and
      // so need not follow a press on the base value.
      if (ImGuiFullscreen::ActiveButtonWithRightText(
              FSUI_ICONSTR(ICON_TV, "Widescreen Rendering"),
              g_settings.gpu_widescreen_hack ? FSUI_CSTR("On") : FSUI_CSTR("Off"), false, true, row_height))
      {
        ToggleBaseBoolSetting("GPU", "WidescreenHack");
      }

      if (ImGuiFullscreen::ActiveButtonWithRightText(FSUI_ICONSTR(ICON_MAGIC, "PGXP Geometry Correction"),
                                                     g_settings.gpu_pgxp_enable ? FSUI_CSTR("On") : FSUI_CSTR("Off"),
                                                     false, hardware, row_height))
      {
        ToggleBaseBoolSetting("GPU", "PGXPEnable");
      }
    }
    break;
    }

    // Both End calls sit inside the branch, so they run only when BeginFullscreenWindow returned
    // true.
    ImGuiFullscreen::EndMenuButtons();
    ImGuiFullscreen::EndFullscreenWindow();
  }

  Achievements::DrawPauseMenuOverlays();

  // Asked again each frame, so the button hints change as soon as the player moves between gamepad
  // and keyboard.
  const bool gamepad = ImGuiFullscreen::IsGamepadInputSource();
  const ImGuiFullscreen::FooterItem items[] = {
      {gamepad ? "\u227F" : "\u23F5\u23F7", FSUI_VSTR("Change Selection")},
      {gamepad ? "\u21D3" : "\u242E", FSUI_VSTR("Select")},
      {gamepad ? "\u21D2" : "\u242F", FSUI_VSTR("Return To Game")},
  };
  ImGuiFullscreen::SetFullscreenFooterText(items);
}

// Works by pressing the controller's own Analog button, so the controller itself decides what the
// press does, and types without such a binding are left alone.
void FullscreenUI::DoToggleAnalog()
{
  for (u32 slot = 0; slot < NUM_CONTROLLER_AND_CARD_PORTS; slot++)
  {
    Controller* const controller = System::GetController(slot);
    // An empty port is skipped, and the later ports are still handled.
    if (!controller)
      continue;

    const Controller::ControllerInfo* const info = Controller::GetControllerInfo(controller->GetType());
    if (!info)
      continue;

    for (u32 i = 0; i < info->num_bindings; i++)
    {
      // Compares the characters, not the pointers. The match is exact and case sensitive, on the
      // binding's internal name rather than on a translated one.
      if (std::string_view(info->bindings[i].name) == "Analog")
      {
        // A press and its release in one frame.
        controller->SetBindState(info->bindings[i].bind_index, 1.0f);
        controller->SetBindState(info->bindings[i].bind_index, 0.0f);
        // One match is enough for a controller; the outer loop goes on to the next port.
        break;
      }
    }
  }
}

void FullscreenUI::DoGameProperties()
{
  // Without a serial there would be no key to fall back on when the path is not in the list.
  if (System::GetGameSerial().empty())
    return;

  // Held until the function returns, so the list cannot change between finding the entry and
  // switching to its settings. A disc that is not in the list is addressed by serial instead.
  const auto lock = GameList::GetLock();
  if (GameList::GetEntryForPath(System::GetDiscPath()))
    SwitchToGameSettingsForPath(System::GetDiscPath());
  else
    SwitchToGameSettingsForSerial(System::GetGameSerial());
}

// A key the base layer lacks reads as false, so the first press writes true. If the base holds
// false and the game's file sets true, the row shows On; a press stores true in the base, and the
// row still shows On because the game's file wins.
void FullscreenUI::ToggleBaseBoolSetting(const char* section, const char* key)
{
  // The row shows the value in force, but flips the base layer's own: flipping the value in force would write what
  // the base layer already holds whenever the game's file overrides the key, and the press would change nothing.
  Host::SetBaseBoolSettingValue(section, key, !Host::GetBaseBoolSettingValue(section, key, false));
  // Comes after the write, so the layer already holds the new value when it is marked as changed.
  SetSettingsChanged(Host::Internal::GetBaseSettingsLayer());
}

void FullscreenUI::OpenInternalResolutionChoice()
{
  // Offers 1x to 8x and ticks the scale in force. If that scale lies outside the range, no entry
  // is ticked.
  ImGuiFullscreen::ChoiceDialogOptions options;
  for (u32 scale = 1; scale <= 8; scale++)
    options.emplace_back(fmt::format("{}x", scale), scale == g_settings.gpu_resolution_scale);

  // The callback captures nothing, so it can run in a later frame, long after this function has
  // returned.
  ImGuiFullscreen::OpenChoiceDialog(fmt::format("{} {}", ICON_EXPAND, FSUI_VSTR("Internal Resolution")), false,
                                    std::move(options),
                                    [](s32 index, const std::string&, bool)
                                    {
                                      // A negative index means that nothing was chosen, so the
                                      // setting stays as it is. The dialog is closed in both
                                      // cases.
                                      if (index >= 0)
                                      {
                                        // The list starts at 1x while indices start at 0, hence
                                        // the added one: picking 3x gives index 2 and stores 3.
                                        // This holds only as long as the options stay consecutive
                                        // from 1.
                                        Host::SetBaseIntSettingValue("GPU", "ResolutionScale", index + 1);
                                        SetSettingsChanged(Host::Internal::GetBaseSettingsLayer());
                                      }
                                      ImGuiFullscreen::CloseChoiceDialog();
                                    });
}

// The landing window with its heading, action pills and cover shelves, and the start-game, exit and about windows
// that it opens.

#include "common/error.h"
#include "common/log.h"
#include "common/path.h"
#include "common/scm_version.h"
#include "common/small_string.h"
#include "common/timer.h"

#include "util/cd_image/cd_image.h"
#include "util/gpu_device/gpu_texture.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_manager.h"
#include "util/input/input_manager.h"
#include "util/platform_misc.h"
#include "util/translation.h"

#include "core/services/achievements.h"
#include "core/services/netplay.h"
#include "core/system/host.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_card.h"
#include "core/ui/game_list.h"
#include "core/ui/rewind_timeline.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Redraws the landing screen and the windows reached from it anew each frame, keeping what must
// last between frames in one static state object. The landing draws the heading first, which also
// yields the area left for the rest, then the backdrop, the action pills and the shelves, and
// picks the footer last, once it knows whether a card is hovered. The hovered card's path is
// stored and becomes the backdrop of the following frame. The shelves show raw entry pointers from
// lists cached by the game list's generation, so the game list's lock is held for the whole draw.
// Window changes come with a queued focus reset, while booting, exiting and fullscreen changes are
// posted to the CPU thread.
LOG_CHANNEL(FullscreenUI);

// The literal is the lookup key within the "FullscreenUI" context; the three forms differ in the
// string type they hand back.
#define FSUI_STR(str) Host::TranslateToString("FullscreenUI", str)
#define FSUI_CSTR(str) Host::TranslateToCString("FullscreenUI", str)
#define FSUI_VSTR(str) Host::TranslateToStringView("FullscreenUI", str)

// Text wrapped at the window's edge.
static void WrappedText(const char* text)
{
  // A wrap position of 0.0f stands for the end of the window's content region; a negative one
  // would switch wrapping off.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text);
  ImGui::PopTextWrapPos();
}

// The featured card's white title and its translucent second line need a darker card under them than a game card's
// title does.
static constexpr float FEATURED_TEXT_MAX_LUMINANCE = 0.08f;

// The addresses of the about window's links; a build that sets none leaves the button out.
#ifndef QB_WEBSITE_URL
#define QB_WEBSITE_URL ""
#endif
#ifndef QB_REPOSITORY_URL
#define QB_REPOSITORY_URL ""
#endif
#ifndef QB_CHAT_URL
#define QB_CHAT_URL ""
#endif
#ifndef QB_CONTRIBUTORS_URL
#define QB_CONTRIBUTORS_URL ""
#endif

namespace FullscreenUI
{
namespace
{
// Everything the windows remember from one frame to the next. Card and backdrop state is held as
// paths and ids rather than entry pointers, so it survives a rebuild of the game list.
struct LandingState
{
  // Path of the card hovered last. It is looked up again each frame, so a game that has left the
  // list simply yields no backdrop.
  std::string home_selected_path;
  // Path the backdrop was last drawn for; a different one restarts the fade.
  std::string home_backdrop_path;
  double home_backdrop_time = 0.0;
  // Id of the card hovered last, shared by both shelves; a different one restarts the growth
  // animation.
  ImGuiID home_focus_id = 0;
  double home_focus_time = 0.0;

  // On the UI's clock, as every other time of the UI.
  u64 home_status_ticks = 0;
  // While false, the next UpdateHomeStatus() queries the devices however recent the last query
  // was.
  bool home_status_valid = false;
  // Empty when there is no battery to show; the heading then leaves the text out and the other
  // items move right.
  std::optional<PlatformMisc::BatteryInfo> home_battery;
  u32 home_controller_count = 0;
  std::string power_supply_root = "/sys/class/power_supply";

  // Mouse position at the last frame that asked for the swipe; the next frame's movement is
  // measured from here.
  ImVec2 swipe_last_pos = {};
  ImVec2 swipe_delta = {};
  // Frame that swipe_delta belongs to. ImGui's frame count is not negative, so -1 matches no frame
  // and the first call computes.
  int swipe_last_frame = -1;

  AboutLinks about_links = {QB_WEBSITE_URL, QB_REPOSITORY_URL, QB_CHAT_URL, QB_CONTRIBUTORS_URL};

  // Sorting every listed game each frame is too slow for large lists.
  LandingLists lists;
  // Generation the lists were built from; it means nothing until lists_valid is set.
  u64 lists_generation = 0;
  bool lists_valid = false;
  u64 lists_builds = 0;
};
} // namespace

static LandingState s_landing;

// The shelf sizes are in layout units and go through LayoutScale() before use.
static constexpr float SHELF_CARD_SIZE = 160.0f;
static constexpr float SHELF_CARD_SPACING = 20.0f;
// Room around the cards inside the shelf's child window, which clips its content. A fully grown
// card needs all of it below: 4 units of growth, 4 of shadow offset and two shadow steps of 3 make
// 14. Enlarging the growth or the shadow needs a larger margin.
static constexpr float SHELF_MARGIN = 14.0f;
// Upper limit of game cards per shelf. A library of 40 games shows 15 cards and then one reading
// "All Games (40)".
static constexpr size_t SHELF_MAX_ENTRIES = 15;
static constexpr double STATUS_REFRESH_SECONDS = 5.0;

// DrawLandingWindow() tells the pills apart by their index here, so a change of order or a new
// entry needs the same change there. The second string is both the translation key and the pill's
// ImGui id.
static constexpr std::pair<const char*, const char*> s_landing_actions[] = {
    {"\uF03A", "Library"}, {"\uF51F", "Start Game"}, {"\uF0AC", "Netplay"}, {"\uF1DE", "Settings"}, {"\uF011", "Exit"},
};

static constexpr const char* s_start_file_filters[] = {"*.bin", "*.cue", "*.iso",     "*.img",   "*.chd",
                                                       "*.ecm", "*.mds", "*.ccd",     "*.psexe", "*.ps-exe",
                                                       "*.exe", "*.psf", "*.minipsf", "*.m3u",   "*.pbp"};

static double GetUITime();
static void UpdateHomeStatus();
static void DrawLandingBackdrop(const GameList::Entry* entry);
static void SetLandingFooter(bool card_hovered);
static void ResumeLastSession();
} // namespace FullscreenUI

// The clock for the animations. Without an ImGui context there is no time to read, so it answers
// 0.
double FullscreenUI::GetUITime()
{
  return ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0;
}

// Also drops the cached status, so the next heading reads the new root at once instead of after up
// to five seconds.
void FullscreenUI::SetPowerSupplyRoot(std::string root)
{
  s_landing.power_supply_root = std::move(root);
  s_landing.home_status_valid = false;
}

void FullscreenUI::SetAboutLinks(const AboutLinks& links)
{
  s_landing.about_links = links;
}

// Returns what the last UpdateHomeStatus() found, without a query of its own; empty before the
// first heading has been drawn.
std::optional<PlatformMisc::BatteryInfo> FullscreenUI::GetHomeBatteryStatus()
{
  return s_landing.home_battery;
}

u32 FullscreenUI::GetHomeControllerCount()
{
  return s_landing.home_controller_count;
}

// Picks the glyph of the nearest quarter, testing from the top down: 88 and above, 63 to 87, 38 to
// 62, 13 to 37, and the rest. So 63 gives the second glyph, 62 the third and 12 the last. Values
// outside 0 to 100 fall into the outer two.
const char* FullscreenUI::GetBatteryGlyph(s32 percent)
{
  if (percent > 87)
    return "\uF240";
  if (percent > 62)
    return "\uF241";
  if (percent >= 38)
    return "\uF242";
  if (percent >= 13)
    return "\uF243";
  return "\uF244";
}

// The charging glyph brings its own trailing space, so a battery that is not charging starts
// directly with the level glyph. At 80 percent and charging, the text is the charging glyph, the
// 63 to 87 glyph and "80%".
std::string FullscreenUI::FormatBatteryText(const PlatformMisc::BatteryInfo& battery)
{
  return fmt::format("{}{} {}%", battery.charging ? "\uF0E7 " : "", GetBatteryGlyph(battery.charge_percent),
                     battery.charge_percent);
}

// Called by each heading draw, but asks the platform for the battery and the device list only when
// the cached answer is invalid or at least STATUS_REFRESH_SECONDS old.
void FullscreenUI::UpdateHomeStatus()
{
  const u64 now = ImGuiManager::GetCurrentTicks();
  if (s_landing.home_status_valid &&
      Common::Timer::ConvertValueToSeconds(now - s_landing.home_status_ticks) < STATUS_REFRESH_SECONDS)
  {
    return;
  }

  s_landing.home_battery = PlatformMisc::GetBatteryStatus(s_landing.power_supply_root.c_str());

  u32 count = 0;
  for (const auto& [identifier, name] : InputManager::EnumerateDevices())
  {
    // Whatever is not exactly one of these two identifiers counts as a controller.
    if (identifier != "Mouse" && identifier != "Keyboard")
      count++;
  }
  s_landing.home_controller_count = count;
  s_landing.home_status_ticks = now;
  s_landing.home_status_valid = true;
}

// Draws the heading shared by the landing, start-game and exit windows and returns the area under
// it. The area leaves out the 64 units of the heading and 36 at the bottom for the footer: at a
// scale of 1, a display 1080 high leaves 980. Both outputs are set even if the heading itself is
// not drawn.
void FullscreenUI::DrawLandingTemplate(ImVec2* pos, ImVec2* size)
{
  using ImGuiFullscreen::LayoutScale;

  const ImGuiIO& io = ImGui::GetIO();
  const float heading_height = LayoutScale(64.0f);
  ImFont* const font = ImGuiFullscreen::g_large_font;

  if (ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(io.DisplaySize.x, heading_height),
                                             "landing_heading", ImGuiFullscreen::UIPrimaryColor))
  {
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 text_colour = ImGui::GetColorU32(ImGuiFullscreen::UIPrimaryTextColor);
    const float padding = LayoutScale(15.0f);

    // The icon pops in over the UI's first 0.6 seconds.
    const ImVec2 icon_pos = LayoutScale(15.0f, 16.0f);
    const float icon_size = LayoutScale(32.0f);
    const float x = static_cast<float>(GetUITime() / 0.6);
    // Eases out with an overshoot. At x = 0 the factor is 1 - 2.7 + 1.7 = 0, at x = 0.5 it is 1 -
    // 0.3375 + 0.425 = 1.0875, and at x = 1 it settles on 1. The clamp is needed because the cubic
    // term keeps growing past 1.
    const float e = (x >= 1.0f) ? 1.0f : (1.0f + 2.7f * std::pow(x - 1.0f, 3.0f) + 1.7f * std::pow(x - 1.0f, 2.0f));
    if (GPUTexture* icon = GetAppIconTexture())
    {
      const ImVec2 centre(icon_pos.x + icon_size * 0.5f, icon_pos.y + icon_size * 0.5f);
      const float half = icon_size * 0.5f * e;
      // Scaled about its centre, so the icon's middle stays put and the text beside it does not
      // move.
      dl->AddImage(reinterpret_cast<ImTextureID>(icon), ImVec2(centre.x - half, centre.y - half),
                   ImVec2(centre.x + half, centre.y + half));
    }

    dl->AddText(font, font->FontSize,
                ImVec2(icon_pos.x + icon_size + padding, icon_pos.y + (icon_size - font->FontSize) * 0.5f), text_colour,
                "Quellbrook");

    // Clock, in a box as wide as "00:00".
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    // Fills a local buffer, where localtime() would return one shared by the whole process.
    localtime_r(&now, &local);
    // The pattern is translated, so a language can choose another clock style. It is known only at
    // run time, hence fmt::runtime, and has to remain a pattern that accepts a std::tm.
    const std::string clock = fmt::format(fmt::runtime(FSUI_VSTR("{:%H:%M}")), local);
    // A fixed box keeps the items to the left of the clock from shifting whenever a digit of
    // another width appears; the actual time is centred in it.
    const ImVec2 clock_box = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, "00:00");
    const float clock_left = io.DisplaySize.x - padding - clock_box.x;
    const float text_y = (heading_height - font->FontSize) * 0.5f;
    const ImVec2 clock_size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, clock.c_str());
    dl->AddText(font, font->FontSize, ImVec2(clock_left + (clock_box.x - clock_size.x) * 0.5f, text_y), text_colour,
                clock.c_str());

    UpdateHomeStatus();

    // Right edge for the next item. Each item drawn moves it further left, so the order of the
    // calls below is the order from right to left.
    float right = clock_left - 1.5f * padding;
    // Takes the text's width off the edge, draws there, then takes off the gap. With the edge at
    // 1000, a text 80 wide and a padding of 15, the text starts at 920 and the next one ends at
    // 905.
    const auto draw_right_aligned = [&](const char* text)
    {
      const ImVec2 text_size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text);
      right -= text_size.x;
      dl->AddText(font, font->FontSize, ImVec2(right, text_y), text_colour, text);
      right -= padding;
    };

    if (s_landing.home_battery.has_value())
    {
      const std::string battery = FormatBatteryText(s_landing.home_battery.value());
      draw_right_aligned(battery.c_str());
    }
    if (s_landing.home_controller_count != 0)
    {
      const std::string controllers = fmt::format("{} {}", "\uF11B", s_landing.home_controller_count);
      draw_right_aligned(controllers.c_str());
    }

    if (Achievements::IsActive())
    {
      // Held until the end of the block, so the name and the badge path are read under the same
      // lock.
      const auto lock = Achievements::GetLock();
      const std::string user = Achievements::GetLoggedInUserName();
      if (!user.empty())
        draw_right_aligned(user.c_str());
      const std::string badge_path = Achievements::GetLoggedInUserBadgePath();
      if (!badge_path.empty())
      {
        const float badge_size = LayoutScale(26.0f);
        // Placed at whatever edge is left: beside the user name or, when that is empty, in its
        // place.
        const ImVec2 badge_pos(right - badge_size, (heading_height - badge_size) * 0.5f);
        dl->AddImage(reinterpret_cast<ImTextureID>(ImGuiFullscreen::GetCachedTextureAsync(badge_path)), badge_pos,
                     ImVec2(badge_pos.x + badge_size, badge_pos.y + badge_size));
      }
    }
  }
  ImGuiFullscreen::EndFullscreenWindow();

  *pos = ImVec2(0.0f, heading_height);
  *size = ImVec2(io.DisplaySize.x, io.DisplaySize.y - heading_height - LayoutScale(36.0f));
}

// Draws one row of pills and returns the index of the one pressed, or -1 for none. The names
// within one call must differ, as the ids are made from them.
int FullscreenUI::DrawHomeActions(std::span<const std::pair<const char*, const char*>> actions)
{
  using ImGuiFullscreen::LayoutScale;

  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // -1 reads as "nothing pressed" to the caller, which then goes on to look for a close request.
  if (window->SkipItems)
    return -1;

  ImFont* const font = ImGuiFullscreen::g_medium_font;
  const float padding = LayoutScale(15.0f);
  const float height = LayoutScale(34.0f);
  const float rounding = LayoutScale(17.0f);
  const bool focus_first = ImGuiFullscreen::ResetFocusHere();

  int result = -1;
  for (size_t i = 0; i < actions.size(); i++)
  {
    if (i > 0)
      ImGui::SameLine(0.0f, padding);

    const std::string label = fmt::format("{}  {}", actions[i].first, FSUI_VSTR(actions[i].second));
    const ImVec2 text_size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, label.c_str());
    const ImVec2 pill_size(text_size.x + 2.0f * padding, height);
    // Made from the untranslated name, so focus and press state do not depend on the language or
    // the glyph.
    const ImGuiID id = window->GetID(actions[i].second);
    const ImVec2 pos = window->DC.CursorPos;
    const ImRect bb(pos, ImVec2(pos.x + pill_size.x, pos.y + pill_size.y));
    // Advances the layout before the clipping test, so a clipped pill still takes its space and
    // those after it keep their places.
    ImGui::ItemSize(pill_size);
    if (!ImGui::ItemAdd(bb, id))
      continue;
    if (i == 0 && focus_first)
      ImGui::SetFocusID(id, window);

    bool hovered = false, held = false;
    // ImGui reports the item with keyboard or gamepad focus as hovered too, so the one flag drives
    // the highlight for every kind of input.
    if (ImGui::ButtonBehavior(bb, id, &hovered, &held, 0))
      result = static_cast<int>(i);

    window->DrawList->AddRectFilled(
        bb.Min, bb.Max,
        ImGui::GetColorU32(hovered ? ImGuiFullscreen::UISecondaryColor : ImGuiFullscreen::UIPrimaryLightColor),
        rounding);
    window->DrawList->AddText(
        font, font->FontSize, ImVec2(bb.Min.x + padding, bb.Min.y + (height - text_size.y) * 0.5f),
        ImGui::GetColorU32(hovered ? ImGuiFullscreen::UISecondaryTextColor : ImGuiFullscreen::UIPrimaryTextColor),
        label.c_str());
  }

  ImGui::Dummy(ImVec2(0.0f, ImGui::GetStyle().ItemSpacing.y));
  return result;
}

// Mouse movement since the last frame that asked, or zero when the left button is not dragging.
// The result is kept for the frame because each hovered shelf and the column around it ask in
// turn. If the mouse went from 100 to 112, the first call yields 12; recomputing in the same frame
// would compare 112 with itself and yield 0.
ImVec2 FullscreenUI::GetSwipeDelta()
{
  const int frame = ImGui::GetFrameCount();
  if (s_landing.swipe_last_frame == frame)
    return s_landing.swipe_delta;

  s_landing.swipe_last_frame = frame;
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  if (ImGui::IsMouseDragging(ImGuiMouseButton_Left))
    s_landing.swipe_delta = ImVec2(mouse.x - s_landing.swipe_last_pos.x, mouse.y - s_landing.swipe_last_pos.y);
  else
    s_landing.swipe_delta = ImVec2(0.0f, 0.0f);
  // Stored without a drag as well, so a drag starts from a recent position and not from where an
  // earlier one ended.
  s_landing.swipe_last_pos = mouse;
  return s_landing.swipe_delta;
}

// Draws a title and a row of cards that scrolls sideways. Pressed game cards are handled here; the
// return value only tells that the "All Games" card was pressed. A total_count of 0 hides both the
// count and that card. *selected is written only for a hovered game, so shelves drawn one after
// the other can share one variable that the caller has set to null.
bool FullscreenUI::DrawCoverShelf(const char* id, const char* title, std::span<const GameList::Entry* const> entries,
                                  size_t total_count, bool feature_first, const GameList::Entry** selected)
{
  using ImGuiFullscreen::LayoutScale;

  ImFont* const large = ImGuiFullscreen::g_large_font;
  ImFont* const medium = ImGuiFullscreen::g_medium_font;
  const float card = LayoutScale(SHELF_CARD_SIZE);
  // 3.2 times 160 gives 512 units: 160 for the square cover and 352 for the text beside it.
  const float featured_width = LayoutScale(std::floor(3.2f * SHELF_CARD_SIZE));
  const float spacing = LayoutScale(SHELF_CARD_SPACING);
  const float margin = LayoutScale(SHELF_MARGIN);
  const float rounding = LayoutScale(10.0f);
  const double now = GetUITime();

  ImGui::PushFont(large);
  ImGui::TextUnformatted(title);
  ImGui::PopFont();
  if (total_count != 0)
  {
    ImGui::SameLine(0.0f, LayoutScale(15.0f));
    // On the large font's baseline.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (large->Ascent - medium->Ascent));
    ImGui::PushFont(medium);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGuiFullscreen::UIDisabledColor);
    const std::string count = std::to_string(total_count);
    ImGui::TextUnformatted(count.c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
  }

  bool all_games_activated = false;
  // NavFlattened lets keyboard and gamepad navigation pass between this child and its parent as if
  // they were one window. Without it the focus could not simply move from the pills to a card.
  if (ImGui::BeginChild(id, ImVec2(ImGui::GetContentRegionAvail().x, margin + card + margin), ImGuiChildFlags_None,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NavFlattened))
  {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = window->DrawList;
    // True only when the caller passed fewer entries than exist, as with 15 out of 40; a shelf
    // that shows everything has no such card.
    const bool has_all_card = entries.size() < total_count;
    const size_t card_count = entries.size() + (has_all_card ? 1 : 0);

    ImGui::SetCursorPos(ImVec2(margin, margin));
    for (size_t i = 0; i < card_count; i++)
    {
      // Null marks the "All Games" card, which comes after the last entry; the tests of entry
      // below rely on that.
      const GameList::Entry* entry = (i < entries.size()) ? entries[i] : nullptr;
      const bool featured = entry && i == 0 && feature_first;
      const ImVec2 size(featured ? featured_width : card, card);

      if (i > 0)
        ImGui::SameLine(0.0f, spacing);

      // Made from the path, not the index, so a game keeps its id when the order changes. A game
      // on both shelves still has two ids, as each child window seeds its own.
      const ImGuiID card_id =
          entry ? window->GetID(entry->path.c_str(), entry->path.c_str() + entry->path.size()) : window->GetID("all");
      const ImVec2 pos = window->DC.CursorPos;
      const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
      // Comes before the clipping test so that cards out of view still count towards the width
      // that can be scrolled.
      ImGui::ItemSize(size);
      if (!ImGui::ItemAdd(bb, card_id))
        continue;

      // Keyboard and gamepad focus keeps the card in view.
      if (GImGui->NavId == card_id && GImGui->NavInputSource != ImGuiInputSource_Mouse &&
          GImGui->NavInputSource != ImGuiInputSource_None)
      {
        // Widened by the margin so that the shadow and the grown outline come into view along with
        // the card.
        const ImRect keep(bb.Min.x - margin, bb.Min.y - margin, bb.Max.x + margin, bb.Max.y + margin);
        // The two directions belong to different windows: the shelf itself scrolls sideways, while
        // its parent scrolls up and down.
        ImGui::ScrollToRect(window, keep, ImGuiScrollFlags_KeepVisibleEdgeX);
        if (window->ParentWindow)
          ImGui::ScrollToRect(window->ParentWindow, keep, ImGuiScrollFlags_KeepVisibleEdgeY);
      }

      bool hovered = false, held = false;
      bool pressed = ImGui::ButtonBehavior(bb, card_id, &hovered, &held, 0);
      // A press that dragged the shelf does not start a game.
      if (pressed && GImGui->NavActivateId != card_id &&
          ImGui::GetIO().MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] >
              GImGui->IO.MouseDragThreshold * GImGui->IO.MouseDragThreshold)
      {
        pressed = false;
      }

      if (hovered && s_landing.home_focus_id != card_id)
      {
        s_landing.home_focus_id = card_id;
        s_landing.home_focus_time = now;
      }
      float growth = 0.0f;
      if (hovered)
      {
        const float t = std::min(1.0f, static_cast<float>((now - s_landing.home_focus_time) / 0.15));
        // Fast at first, then slowing: halfway through the 0.15 seconds the growth is already 1 -
        // 0.25 = 0.75.
        growth = 1.0f - (1.0f - t) * (1.0f - t);
      }
      // At full growth a card gains 4 units on each side and rises by 6. Only the drawing changes;
      // the hit box stays bb, so a card cannot grow out from under the mouse or into its
      // neighbour's clicks.
      const float grow = 0.025f * card * growth;
      const float raise = LayoutScale(6.0f) * growth;
      const ImRect grown(bb.Min.x - grow, bb.Min.y - grow, bb.Max.x + grow, bb.Max.y + grow);
      // Only the card is raised. The shadow below uses the unraised rectangle, and the gap between
      // the two makes the card look lifted.
      const ImRect drawn(grown.Min.x, grown.Min.y - raise, grown.Max.x, grown.Max.y - raise);

      // Shadow.
      const float shadow_offset = LayoutScale(4.0f);
      const float shadow_step = LayoutScale(3.0f);
      const ImVec2 sm(grown.Min.x, grown.Min.y + shadow_offset);
      const ImVec2 sM(grown.Max.x, grown.Max.y + shadow_offset);
      // Three translucent black rectangles, each larger and fainter than the one before. Where
      // they overlap the darkness adds up, which gives a soft edge without a texture.
      dl->AddRectFilled(sm, sM, 0x3C000000u, rounding);
      dl->AddRectFilled(ImVec2(sm.x - shadow_step, sm.y - shadow_step), ImVec2(sM.x + shadow_step, sM.y + shadow_step),
                        0x1E000000u, rounding + shadow_step);
      dl->AddRectFilled(ImVec2(sm.x - 2.0f * shadow_step, sm.y - 2.0f * shadow_step),
                        ImVec2(sM.x + 2.0f * shadow_step, sM.y + 2.0f * shadow_step), 0x14000000u,
                        rounding + 2.0f * shadow_step);

      if (featured)
      {
        ImVec4 accent = GameCard::GetAccentColor(entry);
        // The accent is dimmed to 60 percent first and then held to the luminance limit, and the
        // primary colour gets the same limit, so the white text stays readable along the whole
        // gradient.
        accent = GameCard::DarkenForWhiteText(ImVec4(accent.x * 0.6f, accent.y * 0.6f, accent.z * 0.6f, 1.0f),
                                              FEATURED_TEXT_MAX_LUMINANCE);
        ImVec4 primary = ImGuiFullscreen::UIPrimaryColor;
        primary.w = 1.0f;
        primary = GameCard::DarkenForWhiteText(primary, FEATURED_TEXT_MAX_LUMINANCE);
        // The gradient is made by filling a white rounded rectangle and recolouring the vertices
        // it added, from the accent on the left to the primary colour on the right. Nothing else
        // may be added to the draw list in between, or it would be recoloured too. Keeping the
        // alpha preserves the smooth rounded edge.
        const int vtx_start = dl->VtxBuffer.Size;
        dl->AddRectFilled(drawn.Min, drawn.Max, IM_COL32_WHITE, rounding);
        ImGui::ShadeVertsLinearColorGradientKeepAlpha(dl, vtx_start, dl->VtxBuffer.Size, drawn.Min,
                                                      ImVec2(drawn.Max.x, drawn.Min.y), ImGui::GetColorU32(accent),
                                                      ImGui::GetColorU32(primary));

        const float square = drawn.GetHeight();
        DrawEntryCover(entry, dl, drawn.Min, ImVec2(drawn.Min.x + square, drawn.Max.y));

        const float inner = LayoutScale(22.5f);
        const float text_x = drawn.Min.x + square + inner;
        // Space for text between the cover and the right inset. Before any growth, at a scale of
        // 1, it is 512 - 160 - 2 * 22.5 = 307.
        const float wrap = drawn.Max.x - inner - text_x;
        float y = drawn.Min.y + inner;
        const std::string_view display_title = GameCard::GetDisplayTitle(entry->title);
        // The title is a view, so its end is passed explicitly instead of relying on a terminator.
        dl->AddText(large, large->FontSize, ImVec2(text_x, y), IM_COL32_WHITE, display_title.data(),
                    display_title.data() + display_title.size(), wrap);
        // Moves down by the wrapped height, so a title of two lines pushes the next text down
        // instead of running into it.
        y += large
                 ->CalcTextSizeA(large->FontSize, FLT_MAX, wrap, display_title.data(),
                                 display_title.data() + display_title.size())
                 .y;

        // Zero or less means no recorded play, and the line is left out.
        if (entry->last_played_time > 0)
        {
          const std::time_t last = static_cast<std::time_t>(entry->last_played_time);
          std::tm local = {};
          localtime_r(&last, &local);
          // The view into the temporary timespan lasts until the end of this statement, by which
          // time the text has been copied into the string.
          const std::string played =
              fmt::format(fmt::runtime(FSUI_VSTR("Played {} \u00B7 last on {:%d %b}")),
                          GameList::FormatTimespan(entry->total_played_time, true).view(), local);
          dl->AddText(medium, medium->FontSize, ImVec2(text_x, y + LayoutScale(6.0f)), IM_COL32(255, 255, 255, 0xBE),
                      played.c_str(), nullptr, wrap);
        }

        const std::string resume = fmt::format("{}  {}", "\uF04B", FSUI_VSTR("Resume"));
        const ImVec2 resume_size = medium->CalcTextSizeA(medium->FontSize, FLT_MAX, 0.0f, resume.c_str());
        const float pill_height = LayoutScale(34.0f);
        // Measured from the bottom of the card, so the pill stays in place whatever the length of
        // the title. It is only drawn: the whole card is the button.
        const ImVec2 pill_min(text_x, drawn.Max.y - inner - pill_height);
        const ImVec2 pill_max(pill_min.x + resume_size.x + 2.0f * inner, pill_min.y + pill_height);
        dl->AddRectFilled(pill_min, pill_max, ImGui::GetColorU32(ImGuiFullscreen::UISecondaryColor),
                          LayoutScale(17.0f));
        dl->AddText(medium, medium->FontSize,
                    ImVec2(pill_min.x + inner, pill_min.y + (pill_height - resume_size.y) * 0.5f),
                    ImGui::GetColorU32(ImGuiFullscreen::UISecondaryTextColor), resume.c_str());
      }
      else if (entry)
      {
        DrawEntryCover(entry, dl, drawn.Min, drawn.Max);
      }
      else
      {
        dl->AddRectFilled(drawn.Min, drawn.Max, ImGui::GetColorU32(ImGuiFullscreen::UIPrimaryLightColor), rounding);
        const float glyph_size = 0.3f * drawn.GetHeight();
        const float centre_x = (drawn.Min.x + drawn.Max.x) * 0.5f;
        const float centre_y = (drawn.Min.y + drawn.Max.y) * 0.5f;
        const ImVec2 glyph_dim = large->CalcTextSizeA(glyph_size, FLT_MAX, 0.0f, "\uF009");
        const ImU32 text_colour = ImGui::GetColorU32(ImGuiFullscreen::UIPrimaryTextColor);
        // The glyph's bottom sits on the card's centre line and the text starts 8 units below it,
        // so the pair stays around the middle at any card size.
        dl->AddText(large, glyph_size, ImVec2(centre_x - glyph_dim.x * 0.5f, centre_y - glyph_dim.y), text_colour,
                    "\uF009");
        const std::string all = fmt::format(fmt::runtime(FSUI_VSTR("All Games ({})")), total_count);
        const ImVec2 all_size = large->CalcTextSizeA(large->FontSize, FLT_MAX, 0.0f, all.c_str());
        dl->AddText(large, large->FontSize, ImVec2(centre_x - all_size.x * 0.5f, centre_y + LayoutScale(8.0f)),
                    text_colour, all.c_str());
      }

      if (hovered)
      {
        dl->AddRect(drawn.Min, drawn.Max, ImGui::GetColorU32(ImGuiFullscreen::UISecondaryStrongColor), rounding, 0,
                    LayoutScale(3.0f));
      }

      // This card has no entry, so it must leave the loop body before the code that hands entry
      // on; *selected stays as it was.
      if (!entry)
      {
        if (pressed)
          all_games_activated = true;
        continue;
      }

      // Only a hovered card becomes the selection. The right button needs its own test because
      // ButtonBehavior was asked for the default, left button. IsItemClicked() refers to the last
      // item submitted, so no other item may be submitted between the card and this point.
      if (hovered)
      {
        *selected = entry;
        if (pressed)
          HandleGameListActivate(entry);
        else if (ImGui::IsItemClicked(ImGuiMouseButton_Right))
          HandleGameListOptions(entry);
      }
      else if (pressed)
      {
        HandleGameListActivate(entry);
      }
    }

    // An empty strip after the last card, so the shelf can scroll far enough to show that card's
    // shadow and outline.
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::Dummy(ImVec2(margin, card));

    // While a drag is on, the pressed card is the active item and would block the hover test,
    // hence the flag. Content follows the mouse: a move of -12 takes a scroll of 100 to 112.
    if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
      ImGui::SetScrollX(ImGui::GetScrollX() - GetSwipeDelta().x);
  }
  // ImGui wants EndChild() after each BeginChild(), including one that returned false.
  ImGui::EndChild();

  return all_games_activated;
}

// Tells the landing whether something lies on top of it; while that is so, close requests and
// shortcut keys are left to the dialog.
bool FullscreenUI::IsAnyLandingDialogOpen()
{
  return IsSaveStateSelectorOpen() || RewindTimeline::IsOpen() || IsAboutWindowOpen() || IsInputBindingActive() ||
         ImGuiFullscreen::IsChoiceDialogOpen() || ImGuiFullscreen::IsFileSelectorOpen();
}

// Paints a faint picture for the entry behind the landing's content. It writes to the current
// window's draw list, so it has to run before the pills and shelves are drawn, or it would cover
// them. The entry must not be null.
void FullscreenUI::DrawLandingBackdrop(const GameList::Entry* entry)
{
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* dl = window->DrawList;
  const double now = GetUITime();
  if (entry->path != s_landing.home_backdrop_path)
  {
    s_landing.home_backdrop_path = entry->path;
    s_landing.home_backdrop_time = now;
  }
  // Runs from 0 to 1 over 0.35 seconds after the entry changes and then stays at 1.
  const float fade = std::min(1.0f, static_cast<float>((now - s_landing.home_backdrop_time) / 0.35));

  const ImRect rect = window->Rect();
  dl->PushClipRect(rect.Min, rect.Max, true);
  // The background colour at zero alpha rather than transparent black, so the gradients do not
  // pass through a darker tone on their way out.
  ImVec4 transparent = ImGuiFullscreen::UIBackgroundColor;
  transparent.w = 0.0f;
  const ImU32 transparent_colour = ImGui::GetColorU32(transparent);

  if (GPUTexture* cover = GetEntryCoverTexture(entry))
  {
    const float w = static_cast<float>(cover->GetWidth());
    const float h = static_cast<float>(cover->GetHeight());
    // The image is drawn without its left 15 percent, so the width is 85 percent of the cover's,
    // scaled to the window's height. A square cover in a window 980 high becomes 833 wide,
    // undistorted.
    const float image_width = w * 0.85f * rect.GetHeight() / h;
    const ImVec2 image_min(rect.Max.x - image_width, rect.Min.y);
    // The alpha reaches at most 0.22 * 255, cut to 56, so the text over the picture stays legible.
    dl->AddImage(reinterpret_cast<ImTextureID>(cover), image_min, rect.Max, ImVec2(0.15f, 0.0f), ImVec2(1.0f, 1.0f),
                 IM_COL32(255, 255, 255, static_cast<int>(fade * 0.22f * 255.0f)));
    ImVec4 opaque = ImGuiFullscreen::UIBackgroundColor;
    opaque.w = 1.0f;
    const ImU32 opaque_colour = ImGui::GetColorU32(opaque);
    // Covers the left three quarters of the image, from solid background to clear, which hides the
    // image's hard left edge. The corners run clockwise from the top left.
    dl->AddRectFilledMultiColor(image_min, ImVec2(image_min.x + image_width * 0.75f, rect.Max.y), opaque_colour,
                                transparent_colour, transparent_colour, opaque_colour);
  }
  else
  {
    // Without a cover the accent colour shines in from the top right corner and fades out towards
    // the other three.
    ImVec4 accent = GameCard::GetAccentColor(entry);
    accent.w = fade * 0.45f;
    dl->AddRectFilledMultiColor(rect.Min, rect.Max, transparent_colour, ImGui::GetColorU32(accent), transparent_colour,
                                transparent_colour);
  }
  dl->PopClipRect();
}

// Refills both lists from the game list. Each listed game enters the library, and those with a
// play time enter recent as well, so recent is a subset of library. The pointers still belong to
// GameList and may be used only while the caller holds its lock.
void FullscreenUI::BuildLandingLists(std::vector<const GameList::Entry*>* recent,
                                     std::vector<const GameList::Entry*>* library)
{
  recent->clear();
  library->clear();
  const u32 count = GameList::GetEntryCount();
  for (u32 i = 0; i < count; i++)
  {
    const GameList::Entry* entry = GameList::GetEntryByIndex(i);
    if (!GameList::IsEntryListed(entry, true))
      continue;
    library->push_back(entry);
    if (entry->last_played_time > 0)
      recent->push_back(entry);
  }

  // Latest first. std::sort promises no order between equal times, so games with the same time may
  // come either way round.
  std::sort(recent->begin(), recent->end(),
            [](const GameList::Entry* lhs, const GameList::Entry* rhs)
            { return lhs->last_played_time > rhs->last_played_time; });
  // Ignores case, so "abc" sorts before "Bcd"; a plain comparison would put all capitals first.
  std::sort(library->begin(), library->end(),
            [](const GameList::Entry* lhs, const GameList::Entry* rhs)
            { return strcasecmp(lhs->title.c_str(), rhs->title.c_str()) < 0; });
}

// Returns the cached lists and rebuilds them only when the game list's generation has moved on.
// The caller must hold the game list's lock for as long as it uses the entries, and the contents
// change with the next rebuild.
const FullscreenUI::LandingLists& FullscreenUI::GetLandingLists()
{
  // Read before building, so a change of generation during the build would leave a mismatch and
  // lead to another rebuild, not to old lists taken for new.
  const u64 generation = GameList::GetEntryListGeneration();
  if (!s_landing.lists_valid || s_landing.lists_generation != generation)
  {
    BuildLandingLists(&s_landing.lists.recent, &s_landing.lists.library);
    s_landing.lists_generation = generation;
    s_landing.lists_valid = true;
    s_landing.lists_builds++;
  }
  return s_landing.lists;
}

// Rises by one with each rebuild, so an unchanged value across frames shows that the cache was
// used.
u64 FullscreenUI::GetLandingListBuildCount()
{
  return s_landing.lists_builds;
}

// Finds the newest resume state and opens a prompt for it instead of loading it directly. If none
// is found, a toast says so; if its entry cannot be filled in, nothing opens.
void FullscreenUI::ResumeLastSession()
{
  std::string path = System::GetMostRecentResumeSaveStatePath();
  if (path.empty())
  {
    ImGuiFullscreen::ShowToast(std::string(), FSUI_STR("No resume save state found."), 10.0f);
    return;
  }

  SaveStateListEntry entry;
  if (InitializeSaveStateListEntryFromPath(&entry, std::move(path), -1, false))
    OpenResumeStatePrompt(std::move(entry), std::string());
}

void FullscreenUI::DrawLandingWindow()
{
  using ImGuiFullscreen::LayoutScale;

  // Held to the end of the function, because the cached lists, the backdrop and the selection are
  // all pointers into the game list.
  auto lock = GameList::GetLock();

  ImVec2 pos, size;
  DrawLandingTemplate(&pos, &size);

  // Set by whichever shelf has a hovered card, and null again at the start of each frame.
  const GameList::Entry* selected = nullptr;
  if (ImGuiFullscreen::BeginFullscreenWindow(pos, size, "landing_home", ImGuiFullscreen::UIBackgroundColor, 0.0f,
                                             LayoutScale(30.0f, 20.0f)))
  {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGuiFullscreen::UIBackgroundTextColor);

    // Uses the path stored by an earlier frame: the backdrop must lie under the shelves, but this
    // frame's hovered card is known only after they are drawn.
    if (!s_landing.home_selected_path.empty())
    {
      if (const GameList::Entry* backdrop = GameList::GetEntryForPath(s_landing.home_selected_path))
        DrawLandingBackdrop(backdrop);
    }

    const int action = DrawHomeActions(s_landing_actions);
    if (action < 0)
    {
      // The dialog test comes first, so a close request meant for a dialog is not asked for here.
      // With nothing open, closing leads to the exit window and does not quit by itself.
      if (!IsAnyLandingDialogOpen() && ImGuiFullscreen::WantsToCloseMenu())
      {
        SetCurrentMainWindow(MainWindowKind::Exit);
        ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
      }
    }
    else if (action == 0)
    {
      SwitchToGameList();
    }
    else if (action == 1)
    {
      SetCurrentMainWindow(MainWindowKind::StartGame);
      ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
    }
    else if (action == 2)
    {
      NetplayLobby::Open();
      SetCurrentMainWindow(MainWindowKind::NetplayLobby);
      ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
    }
    else if (action == 3)
    {
      SwitchToSettings();
    }
    else if (action == 4)
    {
      SetCurrentMainWindow(MainWindowKind::Exit);
      ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
    }

    const LandingLists& lists = GetLandingLists();
    const std::vector<const GameList::Entry*>& recent = lists.recent;
    const std::vector<const GameList::Entry*>& library = lists.library;

    ImFont* const large = ImGuiFullscreen::g_large_font;
    ImFont* const medium = ImGuiFullscreen::g_medium_font;
    // Space under the shelves for the selected game's title and play time. It is kept free without
    // a selection too, so the shelves do not change height when the hover comes and goes.
    const float bottom = LayoutScale(30.0f) + large->FontSize + medium->FontSize;
    if (ImGui::BeginChild("shelves", ImVec2(0.0f, ImGui::GetContentRegionAvail().y - bottom), ImGuiChildFlags_None,
                          ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NavFlattened))
    {
      if (!recent.empty())
      {
        // A total of 0 means this shelf gets no count and no "All Games" card, so its return value
        // is always false and can be ignored.
        DrawCoverShelf(
            "recent", FSUI_CSTR("Continue Playing"),
            std::span<const GameList::Entry* const>(recent.data(), std::min(recent.size(), SHELF_MAX_ENTRIES)), 0, true,
            &selected);
      }

      // With no library there are no recent games either, so the message then stands alone.
      if (library.empty())
      {
        WrappedText(FSUI_CSTR("No games found. Add a folder with your games in Settings > Game List."));
      }
      else if (DrawCoverShelf(
                   "library", FSUI_CSTR("Library"),
                   std::span<const GameList::Entry* const>(library.data(), std::min(library.size(), SHELF_MAX_ENTRIES)),
                   library.size(), false, &selected))
      {
        SwitchToGameList();
      }

      // Takes the vertical part of the same swipe whose horizontal part moved the shelf under the
      // mouse.
      if (ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
        ImGui::SetScrollY(ImGui::GetScrollY() - GetSwipeDelta().y);
    }
    ImGui::EndChild();

    if (selected)
    {
      // Kept when the mouse leaves the card, so the backdrop stays with the last game hovered.
      s_landing.home_selected_path = selected->path;
      const std::string_view display_title = GameCard::GetDisplayTitle(selected->title);
      ImGui::PushFont(large);
      ImGui::TextUnformatted(display_title.data(), display_title.data() + display_title.size());
      ImGui::PopFont();

      ImGui::PushFont(medium);
      ImGui::PushStyleColor(ImGuiCol_Text, ImGuiFullscreen::UIDisabledColor);
      if (selected->last_played_time < 1)
      {
        ImGui::TextUnformatted(FSUI_CSTR("Not played yet"));
      }
      else
      {
        SmallString last_played;
        TimeToPrintableString(last_played, static_cast<time_t>(selected->last_played_time));
        const std::string text =
            fmt::format(fmt::runtime(FSUI_VSTR("Last played {}, played for {}")), last_played.view(),
                        GameList::FormatTimespan(selected->total_played_time, true).view());
        ImGui::TextUnformatted(text.c_str());
      }
      ImGui::PopStyleColor();
      ImGui::PopFont();
    }

    ImGui::PopStyleColor();

    // Asked again here because a pill or card handled above may have opened a dialog in this very
    // frame.
    if (!IsAnyLandingDialogOpen())
    {
      if (ImGui::IsKeyPressed(ImGuiKey_GamepadStart, false) || ImGui::IsKeyPressed(ImGuiKey_F1, false))
      {
        SetAboutWindowOpen(true);
      }
      else if (ImGui::IsKeyPressed(ImGuiKey_GamepadFaceUp, false) || ImGui::IsKeyPressed(ImGuiKey_F3, false))
      {
        // The same key opens the hovered game's options or, without one, resumes the last session.
        // SetLandingFooter() receives the same condition, so the hint matches.
        if (selected)
          HandleGameListOptions(selected);
        else
          ResumeLastSession();
      }
      else if (ImGui::IsKeyPressed(ImGuiKey_GamepadFaceLeft, false) || ImGui::IsKeyPressed(ImGuiKey_F11, false))
      {
        Host::RunOnCPUThread([]() { DoToggleFullscreen(); });
      }
    }
  }
  ImGuiFullscreen::EndFullscreenWindow();

  SetLandingFooter(selected != nullptr);
}

// Names the keys that DrawLandingWindow() handles, so a change to a shortcut there needs its hint
// changed here. Each item carries a gamepad and a keyboard glyph, chosen by the input source in
// use.
void FullscreenUI::SetLandingFooter(bool card_hovered)
{
  const bool gamepad = ImGuiFullscreen::IsGamepadInputSource();
  const std::string_view options = card_hovered ? FSUI_VSTR("Game Options") : FSUI_VSTR("Resume Last Session");
  const ImGuiFullscreen::FooterItem items[] = {
      {gamepad ? "\u21FB" : "\u2460", FSUI_VSTR("About")},
      {gamepad ? "\u21D1" : "\u2462", options},
      {gamepad ? "\u21D0" : "\u246A", FSUI_VSTR("Toggle Fullscreen")},
      {gamepad ? "\u2284" : "\u23F5\u23F7\u23F4\u23F6", FSUI_VSTR("Navigate")},
      {gamepad ? "\u21D3" : "\u242E", FSUI_VSTR("Select")},
      {gamepad ? "\u21D2" : "\u242F", FSUI_VSTR("Exit")},
  };
  ImGuiFullscreen::SetFullscreenFooterText(items);
}

// Offers the ways to start a game as a row of five items, the number given to
// BeginHorizontalMenu(). The callbacks and the CPU thread do the actual start; this window changes
// the main window only for netplay and for going back.
void FullscreenUI::DrawStartGameWindow()
{
  ImVec2 pos, size;
  DrawLandingTemplate(&pos, &size);

  ImGui::PushStyleColor(ImGuiCol_Text, ImGuiFullscreen::UIBackgroundTextColor);
  if (ImGuiFullscreen::BeginHorizontalMenu("start_game_window", pos, size, 5))
  {
    ImGuiFullscreen::ResetFocusHere();

    if (ImGuiFullscreen::HorizontalMenuItem(ImGuiFullscreen::GetCachedTexture("fullscreenui/start-file.png"),
                                            FSUI_CSTR("Start File"),
                                            FSUI_CSTR("Launch a game by selecting a file/disc image.")))
    {
      DoStartFile();
    }

    if (ImGuiFullscreen::HorizontalMenuItem(ImGuiFullscreen::GetCachedTexture("fullscreenui/drive-cdrom.png"),
                                            FSUI_CSTR("Start Disc"),
                                            FSUI_CSTR("Start a game from a disc in your PC's DVD drive.")))
    {
      DoStartDisc();
    }

    if (ImGuiFullscreen::HorizontalMenuItem(ImGuiFullscreen::GetCachedTexture("fullscreenui/start-bios.png"),
                                            FSUI_CSTR("Start BIOS"),
                                            FSUI_CSTR("Start the console without any disc inserted.")))
    {
      // The string argument picks the overload that boots directly, here with no disc path; the
      // call without arguments would look for drives instead.
      DoStartDisc(std::string());
    }

    if (ImGuiFullscreen::HorizontalMenuItem(ImGuiFullscreen::GetCachedTexture("fullscreenui/netplay.png"),
                                            FSUI_CSTR("Join Netplay"),
                                            FSUI_CSTR("Play a game hosted by another player over the network.")))
    {
      NetplayLobby::Open();
      SetCurrentMainWindow(MainWindowKind::NetplayLobby);
      ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
    }

    // The item stands first in the condition so that it is drawn on every frame. With the tests
    // swapped, a close request would skip drawing it.
    if (ImGuiFullscreen::HorizontalMenuItem(ImGuiFullscreen::GetCachedTexture("fullscreenui/back-icon.png"),
                                            FSUI_CSTR("Back"), FSUI_CSTR("Return to the previous menu.")) ||
        (!AreAnyDialogsOpen() && ImGuiFullscreen::WantsToCloseMenu()))
    {
      SetCurrentMainWindow(MainWindowKind::Landing);
      ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
    }
  }
  ImGuiFullscreen::EndHorizontalMenu();
  ImGui::PopStyleColor();

  if (!AreAnyDialogsOpen() &&
      (ImGui::IsKeyPressed(ImGuiKey_GamepadFaceUp, false) || ImGui::IsKeyPressed(ImGuiKey_F1, false)))
  {
    OpenSaveStateSelector(true);
  }

  const bool gamepad = ImGuiFullscreen::IsGamepadInputSource();
  const ImGuiFullscreen::FooterItem items[] = {
      {gamepad ? "\u227E" : "\u23F4\u23F6", FSUI_VSTR("Navigate")},
      {gamepad ? "\u21D1" : "\u2460", FSUI_VSTR("Load Global State")},
      {gamepad ? "\u21D3" : "\u242E", FSUI_VSTR("Select")},
      {gamepad ? "\u21D2" : "\u242F", FSUI_VSTR("Back")},
  };
  ImGuiFullscreen::SetFullscreenFooterText(items);
}

// Draws Back first, where the initial focus is requested, and then the two ways of leaving. Both
// of those only queue a request, so the window goes on drawing until the CPU thread has acted on
// it.
void FullscreenUI::DrawExitWindow()
{
  ImVec2 pos, size;
  DrawLandingTemplate(&pos, &size);

  ImGui::PushStyleColor(ImGuiCol_Text, ImGuiFullscreen::UIBackgroundTextColor);
  if (ImGuiFullscreen::BeginHorizontalMenu("exit_window", pos, size, 3))
  {
    ImGuiFullscreen::ResetFocusHere();

    // Back answers any close request, even over a dialog.
    if (ImGuiFullscreen::HorizontalMenuItem(ImGuiFullscreen::GetCachedTexture("fullscreenui/back-icon.png"),
                                            FSUI_CSTR("Back"), FSUI_CSTR("Return to the previous menu.")) ||
        ImGuiFullscreen::WantsToCloseMenu())
    {
      SetCurrentMainWindow(MainWindowKind::Landing);
      ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
    }

    if (ImGuiFullscreen::HorizontalMenuItem(
            ImGuiFullscreen::GetCachedTexture("fullscreenui/exit.png"), FSUI_CSTR("Exit Quellbrook"),
            FSUI_CSTR("Completely exits the application, returning you to your desktop.")))
    {
      DoRequestExit();
    }

    if (ImGuiFullscreen::HorizontalMenuItem(
            ImGuiFullscreen::GetCachedTexture("fullscreenui/desktop-mode.png"), FSUI_CSTR("Desktop Mode"),
            FSUI_CSTR("Exits the full-screen interface, returning to the desktop interface.")))
    {
      DoDesktopMode();
    }
  }
  ImGuiFullscreen::EndHorizontalMenu();
  ImGui::PopStyleColor();

  SetStandardSelectionFooterText(true);
}

// Opens a file selector limited to the listed patterns. An empty path starts nothing, but the
// selector is closed in either case, and last, since its closing ends the callback.
void FullscreenUI::DoStartFile()
{
  ImGuiFullscreen::FileSelectorFilters filters(std::begin(s_start_file_filters), std::end(s_start_file_filters));
  ImGuiFullscreen::OpenFileSelector(
      fmt::format("{} {}", "\uF51F", FSUI_VSTR("Select Disc Image")), false,
      [](const std::string& path)
      {
        if (!path.empty())
        {
          // The selector's closing destroys this callback.
          std::string chosen = path;
          DoStartPath(std::move(chosen), {}, std::nullopt);
        }
        ImGuiFullscreen::CloseFileSelector();
      },
      std::move(filters));
}

// Starts from a physical drive: no drive gives a toast, a single one is used without asking, and
// several open a choice dialog.
void FullscreenUI::DoStartDisc()
{
  std::vector<std::pair<std::string, std::string>> devices = CDImage::GetDeviceList();
  if (devices.empty())
  {
    ImGuiFullscreen::ShowToast(std::string(),
                               FSUI_STR("Could not find any CD/DVD-ROM devices. Please ensure you have a drive "
                                        "connected and sufficient permissions to access it."),
                               10.0f);
    return;
  }

  if (devices.size() == 1)
  {
    DoStartDisc(std::move(devices.front().first));
    return;
  }

  ImGuiFullscreen::ChoiceDialogOptions options;
  // Runs parallel to options, so the index the dialog reports also finds the path; both have to be
  // filled in the same order.
  std::vector<std::string> paths;
  options.reserve(devices.size());
  paths.reserve(devices.size());
  for (auto& [path, name] : devices)
  {
    options.emplace_back(std::move(name), false);
    paths.push_back(std::move(path));
  }

  ImGuiFullscreen::OpenChoiceDialog(fmt::format("{} {}", "\uF51F", FSUI_VSTR("Select Disc Drive")), false,
                                    std::move(options),
                                    [paths = std::move(paths)](s32 index, const std::string&, bool) mutable
                                    {
                                      // An index outside the list, including a negative one,
                                      // starts nothing.
                                      if (index < 0 || static_cast<size_t>(index) >= paths.size())
                                        return;
                                      // Moves the path out of the callback's own list, which is
                                      // why the lambda is mutable. The dialog is closed only after
                                      // the captured list is no longer needed.
                                      std::string path = std::move(paths[static_cast<size_t>(index)]);
                                      DoStartDisc(std::move(path));
                                      ImGuiFullscreen::CloseChoiceDialog();
                                    });
}

// Queues the boot and returns at once, so a failure cannot be returned to the caller and is
// reported through the host instead.
void FullscreenUI::DoStartDisc(std::string path)
{
  Host::RunOnCPUThread(
      [path = std::move(path)]() mutable
      {
        // Checked when the task runs, not when it is queued: if a system has come up in the
        // meantime, this request is dropped and the running one is left alone.
        if (System::IsValid())
          return;

        Error error;
        if (!System::BootSystem(SystemBootParameters(std::move(path)), &error))
        {
          Host::ReportErrorAsync(
              Host::TranslateToString("System", "Error"),
              fmt::format(fmt::runtime(Host::TranslateToString("System", "Failed to boot system: {}")),
                          error.GetDescription()));
        }
      });
}

void FullscreenUI::DoRequestExit()
{
  Host::RunOnCPUThread([]() { Host::RequestExitApplication(true); });
}

void FullscreenUI::DoDesktopMode()
{
  Host::RunOnCPUThread([]() { Host::RequestExitBigPicture(); });
}

void FullscreenUI::DoToggleFullscreen()
{
  // The state is read on the CPU thread at the moment of the change, so two queued toggles bring
  // the window back to where it was.
  Host::RunOnCPUThread([]() { Host::SetFullscreen(!Host::IsFullscreen()); });
}

// Leaves fullscreen before opening the address, so that the page is not hidden behind the window.
void FullscreenUI::ExitFullscreenAndOpenURL(std::string_view url)
{
  Host::RunOnCPUThread(
      [url = std::string(url)]()
      {
        if (Host::IsFullscreen())
          Host::SetFullscreen(false);
        Host::OpenURL(url);
      });
}

// Draws the about box as a modal popup in the middle of the display. ImGui's popup and
// IsAboutWindowOpen() each hold an open state, and the local flag carries a close from the first
// to the second.
void FullscreenUI::DrawAboutWindow()
{
  using ImGuiFullscreen::LayoutScale;

  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowSize(LayoutScale(1000.0f, 540.0f));
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));

  const char* const title = FSUI_CSTR("About Quellbrook");
  // Repeated each frame, which ImGui accepts for a popup that is already open. The title serves as
  // the popup's id, so this call and BeginPopupModal() must get the same string.
  ImGui::OpenPopup(title);

  ImGui::PushFont(ImGuiFullscreen::g_large_font);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(10.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(30.0f, 30.0f));

  bool open = IsAboutWindowOpen();
  if (ImGui::BeginPopupModal(title, &open, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize))
  {
    WrappedText(FSUI_CSTR("Quellbrook is a free and open-source emulator of the Sony PlayStation(TM) "
                          "console, built to be accurate, fast and easy to use."));
    ImGui::NewLine();
    SmallString version;
    version.sprintf(FSUI_CSTR("Version: %s"), g_scm_tag_str);
    WrappedText(version.c_str());
    ImGui::NewLine();
    WrappedText(FSUI_CSTR("Written by the Quellbrook developers and its contributors."));
    ImGui::NewLine();
    WrappedText(FSUI_CSTR("\"PlayStation\" and \"PSX\" are registered trademarks of Sony Interactive "
                          "Entertainment Europe Limited. This software is not affiliated in any way "
                          "with Sony Interactive Entertainment."));
    ImGui::NewLine();

    ImGuiFullscreen::BeginMenuButtons(0, 0.0f, 15.0f, 10.0f, 50.0f);

    const std::pair<const char*, const char*> links[] = {
        {"\uF0AC", "Website"},
        {"\uF121", "GitHub Repository"},
        {"\uF075", "Discord Server"},
        {"\uF4CE", "Contributor List"},
    };
    // Matches links by position, so both arrays need the same order and length.
    const std::string* const addresses[] = {&s_landing.about_links.website, &s_landing.about_links.repository,
                                            &s_landing.about_links.chat, &s_landing.about_links.contributors};
    // The first button takes the keyboard and pad focus when the window appears.
    bool first = true;
    for (size_t i = 0; i < std::size(links); i++)
    {
      if (addresses[i]->empty())
        continue;
      const std::string label = fmt::format("{} {}", links[i].first, FSUI_VSTR(links[i].second));
      if (ImGuiFullscreen::ActiveButton(label.c_str(), false, true, 26.0f, ImGuiFullscreen::g_large_font))
        ExitFullscreenAndOpenURL(*addresses[i]);
      // std::exchange() returns the old value and clears it, so only the first button actually
      // shown gets the focus. The call applies to the item just submitted and must follow the
      // button directly.
      if (std::exchange(first, false))
        ImGui::SetItemDefaultFocus();
    }

    const std::string close = fmt::format("{} {}", "\uF410", FSUI_VSTR("Close"));
    // The result is kept for later because the focus call below must come right after the button.
    const bool close_pressed =
        ImGuiFullscreen::ActiveButton(close.c_str(), false, true, 26.0f, ImGuiFullscreen::g_large_font);
    // Still true when no link was shown, in which case Close takes the focus.
    if (first)
      ImGui::SetItemDefaultFocus();
    if (close_pressed || ImGuiFullscreen::WantsToCloseMenu())
    {
      // Works only between BeginPopupModal() and EndPopup(). Clearing the flag matters as much: if
      // the about window stayed marked as open, the next draw would open the popup again.
      ImGui::CloseCurrentPopup();
      open = false;
    }
    else
    {
      SetStandardSelectionFooterText(true);
    }

    ImGuiFullscreen::EndMenuButtons();
    ImGui::EndPopup();
  }

  // Matches the two style variables and the font pushed above, which were pushed whether or not
  // the popup was drawn.
  ImGui::PopStyleVar(2);
  ImGui::PopFont();

  if (!open)
    SetAboutWindowOpen(false);
}

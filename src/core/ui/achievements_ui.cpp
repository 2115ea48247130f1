// The achievements windows (the achievement list and the leaderboards) and the overlays drawn over the game, with
// the full-screen UI's widgets. The data they show belongs to the client (services/achievements_private.h).
#include "common/log.h"
#include "common/small_string.h"

#include "util/imgui/imgui_fullscreen.h"
#include "util/translation.h"

#include "core/services/achievements.h"
#include "core/services/achievements_private.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/ui/fullscreen_ui.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ctime>
#include <string>

LOG_CHANNEL(Achievements);

namespace Achievements
{
// Must be called between the begin and end of a heading window and with state.mutex held, as it
// draws into the current window and reads the shared state.
static bool DrawWindowHeading(const char* close_icon);
static void DrawAchievement(const AchievementsKit::Achievement* cheevo);
static void DrawLeaderboardListEntry(const AchievementsKit::Leaderboard* leaderboard);
static void DrawLeaderboardEntry(const AchievementsKit::LeaderboardEntry& entry, bool is_self, float rank_column_width,
                                 float name_column_width, float value_column_width, float column_spacing);
// Gives an indicator's opacity from 0 to 1, worked out from the time since its timer started, so
// no fade progress has to be stored between frames.
static float GetIndicatorOpacity(const Common::Timer& timer, bool visible);

static constexpr float INDICATOR_FADE_IN_TIME = 0.1f;
static constexpr float INDICATOR_FADE_OUT_TIME = 0.5f;
// A hidden indicator is erased once its opacity is down to this value, which with the 0.5 s fade
// is about 0.495 s after the hide.
static constexpr float INDICATOR_REMOVE_OPACITY = 0.01f;
// The placeholder takes the achievement's numeric id when a row is pressed.
static constexpr const char* ACHIEVEMENT_DETAILS_URL_TEMPLATE = "https://retroachievements.org/achievement/{}";

// Which bucket headings of the achievements window are folded; kept for the program's whole run.
static bool s_buckets_collapsed[AchievementsKit::NUM_ACHIEVEMENT_BUCKETS] = {};
} // namespace Achievements

// Measures on one line unless a wrap width is given, since 0 turns wrapping off. The end pointer
// is passed explicitly, so the view needs no terminating zero.
static float TextWidth(ImFont* font, std::string_view text, float wrap_width = 0.0f)
{
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, wrap_width, text.data(), text.data() + text.size()).x;
}

// Draws straight into the draw list at a screen position. The layout cursor does not move, so
// callers keep their own y and leave room for the text themselves.
static void AddText(ImDrawList* dl, ImFont* font, const ImVec2& pos, u32 col, std::string_view text,
                    float wrap_width = 0.0f)
{
  dl->AddText(font, font->FontSize, pos, col, text.data(), text.data() + text.size(), wrap_width);
}

// A bar of the primary dark colour, filled from the left with the secondary colour, with its text centred.
static void DrawProgressBar(ImDrawList* dl, const ImRect& rect, float fraction, std::string_view text)
{
  using namespace ImGuiFullscreen;
  // Keeps the filled part inside the bar when the caller's ratio falls outside 0 to 1.
  fraction = std::clamp(fraction, 0.0f, 1.0f);
  dl->AddRectFilled(rect.Min, rect.Max, ImGui::GetColorU32(UIPrimaryDarkColor));
  if (fraction > 0.0f)
  {
    dl->AddRectFilled(rect.Min, ImVec2(rect.Min.x + rect.GetWidth() * fraction, rect.Max.y),
                      ImGui::GetColorU32(UISecondaryColor));
  }
  // The measured size centres the text on the whole bar and not on the filled part: in a bar 200
  // pixels wide, a text of 40 starts (200 - 40) * 0.5 = 80 pixels from the left.
  const ImVec2 text_size =
      g_medium_font->CalcTextSizeA(g_medium_font->FontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
  AddText(
      dl, g_medium_font,
      ImVec2(rect.Min.x + (rect.GetWidth() - text_size.x) * 0.5f, rect.Min.y + (rect.GetHeight() - text_size.y) * 0.5f),
      ImGui::GetColorU32(UIPrimaryTextColor), text);
}

// The game's icon and title at the top of a window, and the close or back button; true when that was used.
bool Achievements::DrawWindowHeading(const char* close_icon)
{
  State& state = GetState();
  using namespace ImGuiFullscreen;

  const ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float padding = LayoutScale(10.0f);
  const float icon_size = LayoutScale(85.0f);
  // Draw list coordinates are screen coordinates, so the window's position has to be added to the
  // padding.
  const ImVec2 icon_min(window->Pos.x + padding, window->Pos.y + padding);
  if (!state.game_icon.empty())
  {
    // The icon is skipped in a frame where no texture is returned. The title's position is
    // computed from icon_size alone, so the text does not jump when the image appears.
    if (GPUTexture* icon = GetCachedTextureAsync(state.game_icon))
      dl->AddImage(reinterpret_cast<ImTextureID>(icon), icon_min,
                   ImVec2(icon_min.x + icon_size, icon_min.y + icon_size));
  }

  bool close = FloatingButton(close_icon, padding, padding, -1.0f, -1.0f, 1.0f, 0.0f, true, g_large_font);

  // A copy, because the suffix below must not be appended to the title in the shared state, where
  // it would grow by one suffix each frame.
  std::string title = state.game_title;
  if (state.hardcore_mode)
    title += Host::TranslateToStringView("Achievements", " (Hardcore Mode)");
  AddText(dl, g_large_font, ImVec2(icon_min.x + icon_size + padding, icon_min.y), ImGui::GetColorU32(ImGuiCol_Text),
          title);

  // The menu's own close request counts the same as the button. It is not queried when the button
  // was already used in this frame.
  close = close || WantsToCloseMenu();
  return close;
}

// Draws a fixed heading with the progress summary and below it a scrolling list grouped by bucket.
// The state's mutex is held for the whole frame because the rows use pointers into the achievement
// list. Without a list it returns before drawing anything.
void Achievements::DrawAchievementsWindow()
{
  State& state = GetState();
  using namespace ImGuiFullscreen;

  std::unique_lock lock(state.mutex);
  if (!state.achievement_list)
    return;

  const ImGuiIO& io = ImGui::GetIO();
  const float heading_height = LayoutScale(110.0f);
  const float padding = LayoutScale(10.0f);
  const AchievementsKit::UserGameSummary& summary = state.game_summary;
  // Copies of the theme colour, so that only the alpha of these two windows changes: the heading
  // is nearly opaque and the list lets more of the background through.
  ImVec4 heading_background = UIBackgroundColor;
  heading_background.w = 0.95f;
  ImVec4 list_background = UIBackgroundColor;
  list_background.w = 0.8f;

  // Remembered here and acted on after both windows have ended, so the begin and end calls of this
  // frame stay paired and the list is still drawn.
  bool close = false;
  if (BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(io.DisplaySize.x, heading_height), "achievements_heading",
                            heading_background))
  {
    close = DrawWindowHeading("\uF410");

    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Equals the x of the title drawn by DrawWindowHeading: padding, icon and padding make 10 + 85
    // + 10 = 105 layout units from the window's left edge. The two must change together.
    const float text_x = window->Pos.x + padding + LayoutScale(85.0f) + padding;
    const float text_right = window->Pos.x + window->Size.x - padding;
    float y = window->Pos.y + padding + g_large_font->FontSize + LayoutScale(4.0f);

    std::string text;
    // Zero has to be tested first: with 0 of 0 unlocked the next test would also hold and the text
    // would claim that everything is unlocked.
    if (summary.num_core_achievements == 0)
    {
      text = Host::TranslateToString("Achievements", "This game has no achievements.");
    }
    else if (summary.num_unlocked_achievements == summary.num_core_achievements)
    {
      text = fmt::format(fmt::runtime(Host::TranslateToStringView(
                             "Achievements", "You have unlocked all achievements and earned {} points!")),
                         summary.points_unlocked);
    }
    else
    {
      // The numbered placeholders let a translation put the four values in another order.
      text = fmt::format(
          fmt::runtime(Host::TranslateToStringView(
              "Achievements", "You have unlocked {0} of {1} achievements, earning {2} of {3} possible points.")),
          summary.num_unlocked_achievements, summary.num_core_achievements, summary.points_unlocked,
          summary.points_core);
    }
    AddText(dl, g_medium_font, ImVec2(text_x, y), ImGui::GetColorU32(ImGuiCol_Text), text);

    // Also guards the division below against a count of zero.
    if (summary.num_core_achievements > 0)
    {
      y += g_medium_font->FontSize + LayoutScale(4.0f);
      // For 7 of 24 achievements the fraction is about 0.2917, so the bar is filled to that point
      // and its text reads 29%.
      const float fraction =
          static_cast<float>(summary.num_unlocked_achievements) / static_cast<float>(summary.num_core_achievements);
      DrawProgressBar(dl, ImRect(text_x, y, text_right, y + LayoutScale(20.0f)), fraction,
                      fmt::format("{}%", static_cast<int>(std::round(fraction * 100.0f))));
    }
  }
  // Called whatever the begin call returned, and so outside the if. The menu button calls of the
  // list window, in contrast, are paired inside it.
  EndFullscreenWindow();

  // Takes the height left between the heading and the footer bar. FOOTER_BAR_HEIGHT is in layout
  // units and must be scaled before it is subtracted from pixels.
  if (BeginFullscreenWindow(
          ImVec2(0.0f, heading_height),
          ImVec2(io.DisplaySize.x, io.DisplaySize.y - heading_height - LayoutScale(FOOTER_BAR_HEIGHT)), "achievements",
          list_background))
  {
    BeginMenuButtons(0, 0.0f, MENU_ROW_PADDING_X, MENU_ROW_PADDING_Y, MENU_ROW_HEIGHT);

    // This is the order on screen. A bucket whose type is not listed here is not drawn.
    static constexpr u8 bucket_order[] = {
        AchievementsKit::ACHIEVEMENT_BUCKET_ACTIVE_CHALLENGE, AchievementsKit::ACHIEVEMENT_BUCKET_RECENTLY_UNLOCKED,
        AchievementsKit::ACHIEVEMENT_BUCKET_UNLOCKED,         AchievementsKit::ACHIEVEMENT_BUCKET_ALMOST_THERE,
        AchievementsKit::ACHIEVEMENT_BUCKET_LOCKED,           AchievementsKit::ACHIEVEMENT_BUCKET_UNOFFICIAL,
        AchievementsKit::ACHIEVEMENT_BUCKET_UNSUPPORTED};
    // Indexed by the bucket type's value and not by position in bucket_order, so its order has to
    // follow the enum.
    static constexpr const char* bucket_names[AchievementsKit::NUM_ACHIEVEMENT_BUCKETS] = {
        "Unknown",           "Locked",      "Unlocked", "Unsupported", "Unofficial", "Recently Unlocked",
        "Active Challenges", "Almost There"};

    // The outer loop sets the order and the inner one picks the matching buckets, so the order
    // inside the client's list does not matter. Several buckets of one type would appear one after
    // the other.
    for (const u8 bucket_type : bucket_order)
    {
      for (const AchievementsKit::AchievementBucket& bucket : state.achievement_list->buckets)
      {
        if (bucket.bucket_type != bucket_type)
          continue;

        // A reference into the static array, indexed by type: the toggle below lasts after the
        // window is closed, and buckets of the same type fold together.
        bool& collapsed = s_buckets_collapsed[bucket_type];
        // The arrow was chosen before the press is known. In the frame of a press the rows already
        // follow the new state, while the arrow changes in the next frame.
        if (MenuHeadingButton(Host::TranslateToCString("Achievements", bucket_names[bucket_type]),
                              collapsed ? "\uF078" : "\uF077"))
        {
          collapsed = !collapsed;
        }

        if (!collapsed)
        {
          for (const AchievementsKit::Achievement* cheevo : bucket.achievements)
            DrawAchievement(cheevo);
        }
      }
    }

    EndMenuButtons();
  }
  EndFullscreenWindow();

  FullscreenUI::SetStandardSelectionFooterText(true);

  if (close)
    FullscreenUI::ReturnToPreviousWindow();
}

// The achievement types have no glyph in the icon font: short texts stand in for them.
static const char* GetAchievementTypeIcon(const AchievementsKit::Achievement* cheevo)
{
  // The type takes precedence over the state: a missable achievement shows its mark both locked
  // and unlocked. Only types without a case of their own show whether they are unlocked.
  switch (cheevo->type)
  {
  case AchievementsKit::ACHIEVEMENT_TYPE_MISSABLE:
    return "(!)";
  case AchievementsKit::ACHIEVEMENT_TYPE_PROGRESSION:
    return "(P)";
  case AchievementsKit::ACHIEVEMENT_TYPE_WIN:
    return "(W)";
  default:
    return (cheevo->state == AchievementsKit::ACHIEVEMENT_STATE_UNLOCKED) ? "\uF3C1" : "\uF023";
  }
}

// Draws one row: badge at the left, title and wrapped description in the middle, type icon and
// points at the right, and below the description either the unlock date or a progress bar. The
// height has to be known before the row's frame is made, so the text is measured first. The caller
// holds state.mutex, since the row also fills the badge path cache.
void Achievements::DrawAchievement(const AchievementsKit::Achievement* cheevo)
{
  State& state = GetState();
  using namespace ImGuiFullscreen;

  const ImGuiStyle& style = ImGui::GetStyle();
  const float spacing = LayoutScale(4.0f);
  const float image_size = LayoutScale(50.0f);
  const float text_offset = image_size + LayoutScale(15.0f);
  const bool is_unlocked = (cheevo->state == AchievementsKit::ACHIEVEMENT_STATE_UNLOCKED);
  // Excludes unlocked achievements, so a row has a date line or a progress bar but not both.
  const bool is_measured = !is_unlocked && !cheevo->measured_progress.empty();
  // A fixed sample text gives every row the same right-hand column, however many digits its points
  // have.
  const float points_width = TextWidth(g_medium_font, "XXX points");

  ImVec2 row_pos, row_size;
  // Asks for the row's width ahead of creating it: the width decides how the description wraps,
  // and the wrapped lines decide the height passed to MenuButtonFrame.
  GetMenuButtonFrameBounds(MENU_ROW_HEIGHT, &row_pos, &row_size);
  // Keeps the description clear of the badge and the points column. The lower limit of 1 matters
  // in a very narrow window, because a wrap width of 0 would switch wrapping off.
  const float wrap_width = std::max(row_size.x - style.FramePadding.x * 2.0f - LayoutScale(80.0f) - points_width, 1.0f);
  const float description_height =
      cheevo->description.empty()
          ? 0.0f
          : g_medium_font
                ->CalcTextSizeA(g_medium_font->FontSize, FLT_MAX, wrap_width, cheevo->description.c_str(),
                                cheevo->description.c_str() + cheevo->description.size())
                .y;
  // The base row height already has room for one line, so only further lines add to it. Three
  // lines of 20 pixels give 60 - 20 = 40 extra, and an empty description gives 0 and not -20.
  const float extra_description = std::max(description_height - g_medium_font->FontSize, 0.0f);

  // The row height is in layout units while the measured text is in pixels, hence the conversion
  // back. The additions below are layout units already: 25 is the bar's gap of 5 plus its height
  // of 20.
  float height = MENU_ROW_HEIGHT + LayoutUnscale(extra_description);
  if (is_measured)
    height += 25.0f;
  else if (is_unlocked)
    height += 16.0f + 4.0f;

  bool visible = false, hovered = false;
  ImVec2 bb_min, bb_max;
  const std::string id = fmt::format("chv_{}", cheevo->id);
  const bool pressed = MenuButtonFrame(id.c_str(), true, height, &visible, &hovered, &bb_min, &bb_max);
  // The frame is submitted for every row, but a row out of view stops here, before its badge is
  // looked up, so opening a long list does not request all the images at once.
  if (!visible)
    return;

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const u32 text_col = ImGui::GetColorU32(ImGuiCol_Text);

  // Resolved (and downloaded) once per opening of the window.
  auto path_it = std::find_if(state.achievement_badge_paths.begin(), state.achievement_badge_paths.end(),
                              [cheevo](const auto& it) { return it.first == cheevo; });
  if (path_it == state.achievement_badge_paths.end())
  {
    state.achievement_badge_paths.emplace_back(cheevo, GetAchievementBadgePath(cheevo, cheevo->state, true));
    // emplace_back may reallocate the vector and invalidate path_it, so the iterator is taken
    // again from the end, where the new element is.
    path_it = state.achievement_badge_paths.end() - 1;
  }
  if (!path_it->second.empty())
  {
    // An empty path or a missing texture leaves the badge's place blank. The text starts at a
    // fixed offset and stays where it is.
    if (GPUTexture* badge = GetCachedTextureAsync(path_it->second))
      dl->AddImage(reinterpret_cast<ImTextureID>(badge), bb_min, ImVec2(bb_min.x + image_size, bb_min.y + image_size));
  }

  const float text_x = bb_min.x + text_offset;
  AddText(dl, g_large_font, ImVec2(text_x, bb_min.y), text_col, cheevo->title);
  const float description_y = bb_min.y + g_large_font->FontSize + spacing;
  if (!cheevo->description.empty())
    AddText(dl, g_medium_font, ImVec2(text_x, description_y), text_col, cheevo->description, wrap_width);
  // Reserves one line even when there is no description, to agree with the height computed above.
  // Without the maximum the date or bar would move up into that line.
  const float below_description = description_y + std::max(description_height, g_medium_font->FontSize);

  // The type icon over the points, in a column at the right.
  const float column_x = bb_max.x - points_width;
  const char* icon = GetAchievementTypeIcon(cheevo);
  AddText(dl, g_large_font, ImVec2(column_x + (points_width - TextWidth(g_large_font, icon)) * 0.5f, bb_min.y),
          text_col, icon);
  // Singular and plural are separate translated templates, chosen before formatting: 1 gives "1
  // point", while 0 and 5 take the plural.
  const std::string points = fmt::format(
      fmt::runtime(Host::TranslateToStringView("Achievements", (cheevo->points == 1) ? "{} point" : "{} points")),
      cheevo->points);
  AddText(dl, g_medium_font,
          ImVec2(column_x + (points_width - TextWidth(g_medium_font, points)) * 0.5f,
                 bb_min.y + g_large_font->FontSize + spacing),
          text_col, points);

  if (is_unlocked)
  {
    TinyString date;
    FullscreenUI::TimeToPrintableString(date, static_cast<time_t>(cheevo->unlock_time));
    const std::string text =
        fmt::format(fmt::runtime(Host::TranslateToStringView("Achievements", "Unlocked: {}")), date.view());
    AddText(dl, g_medium_font, ImVec2(text_x, below_description + spacing), text_col, text);
  }
  else if (is_measured)
  {
    // The gap of 5 and the bar's height of 20 use up the 25 units added to the row height for
    // measured achievements. Changing one side alone makes the bar overlap the next row or leaves
    // a gap.
    const float bar_y = below_description + LayoutScale(5.0f);
    // measured_percent runs to 100 and the bar takes a fraction, so 45 becomes 0.45. The label is
    // the client's own progress text and not the percentage.
    DrawProgressBar(dl, ImRect(text_x, bar_y, text_x + wrap_width, bar_y + LayoutScale(20.0f)),
                    cheevo->measured_percent / 100.0f, cheevo->measured_progress);
  }

  if (pressed)
  {
    const std::string url = fmt::format(fmt::runtime(ACHIEVEMENT_DETAILS_URL_TEMPLATE), cheevo->id);
    INFO_LOG("Opening achievement details: {}", url);
    Host::OpenURL(url);
  }
}

// Draws two views with one layout: the list of leaderboards, or the entries of the one that is
// open. The heading is fixed and holds the tabs and column titles of an open board, while the rows
// scroll in a second window below. The mutex stays held throughout, because boards, entries and
// pages are used by pointer.
void Achievements::DrawLeaderboardsWindow()
{
  State& state = GetState();
  using namespace ImGuiFullscreen;

  std::unique_lock lock(state.mutex);

  const ImGuiIO& io = ImGui::GetIO();
  const float padding = LayoutScale(10.0f);
  const float spacing = LayoutScale(4.0f);
  // Read once and used for the whole frame. A board opened by a row further down changes
  // state.open_leaderboard at once, but heading height, window name and close handling still agree
  // with the view that was started.
  const bool is_leaderboard_open = (state.open_leaderboard != nullptr);
  // The columns are sized by sample texts and shared by the legend and all entry rows, which is
  // what keeps them aligned. A longer name or value is not cut and runs into the next column.
  const float rank_column_width = TextWidth(g_large_font, "99999");
  const float name_column_width = TextWidth(g_large_font, "WWWWWWWWWWWWWWWWWWWWWW");
  const float value_column_width = TextWidth(g_large_font, "WWWWWWWWWWW");
  const float column_spacing = LayoutScale(10.0f) * 2.0f;
  // Both heights stay in layout units, as NavTab and MenuButtonFrame take them, and are scaled
  // wherever they enter a pixel sum.
  const float tab_height = MENU_ROW_HEIGHT_SINGLE;
  const float legend_height = MENU_ROW_HEIGHT_SINGLE;

  // Open, the heading also holds the board's title and description, the tabs and the legend.
  float heading_height = LayoutScale(110.0f);
  if (is_leaderboard_open)
  {
    // Has to match the vertical steps taken below: title, description, their two gaps, tabs,
    // legend with its row padding, and a last padding. Anything added to the open heading needs
    // its height added here, or it would not fit above the list.
    heading_height += g_large_font->FontSize + g_medium_font->FontSize + spacing * 2.0f + LayoutScale(tab_height) +
                      LayoutScale(legend_height) + LayoutScale(MENU_ROW_PADDING_Y) * 2.0f + padding;
  }

  ImVec4 heading_background = UIBackgroundColor;
  heading_background.w = 0.95f;
  ImVec4 list_background = UIBackgroundColor;
  list_background.w = 0.8f;

  bool close_window = false;
  bool close_leaderboard = false;
  if (BeginFullscreenWindow(ImVec2(0.0f, 0.0f), ImVec2(io.DisplaySize.x, heading_height), "leaderboards_heading",
                            heading_background))
  {
    // The same control goes back one level at a time: from an open board to the list, and from the
    // list out of the window. At most one of the two flags is set.
    const bool close = DrawWindowHeading(is_leaderboard_open ? "\uF191" : "\uF410");
    if (close)
    {
      close_leaderboard = is_leaderboard_open;
      close_window = !is_leaderboard_open;
    }

    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const u32 text_col = ImGui::GetColorU32(ImGuiCol_Text);
    const float text_x = window->Pos.x + padding + LayoutScale(85.0f) + padding;
    float y = window->Pos.y + padding + g_large_font->FontSize + spacing;

    if (!is_leaderboard_open)
    {
      // Stays 0 when there is no list yet. Otherwise the buckets are summed, so buckets of 3 and 4
      // boards give 7.
      size_t count = 0;
      if (state.leaderboard_list)
      {
        for (const AchievementsKit::LeaderboardBucket& bucket : state.leaderboard_list->buckets)
          count += bucket.leaderboards.size();
      }
      AddText(dl, g_medium_font, ImVec2(text_x, y), text_col,
              fmt::format(fmt::runtime(Host::TranslateToStringView("Achievements", "This game has {} leaderboards.")),
                          count));
      if (!state.hardcore_mode)
      {
        y += g_medium_font->FontSize + spacing;
        AddText(dl, g_medium_font, ImVec2(text_x, y), text_col,
                Host::TranslateToStringView(
                    "Achievements",
                    "Submitting scores is disabled because hardcore mode is off. Leaderboards are read-only."));
      }
    }
    else
    {
      const AchievementsKit::Leaderboard* board = state.open_leaderboard;
      // Starts under the icon, at the height the heading has when no board is open.
      y = window->Pos.y + LayoutScale(110.0f);
      AddText(dl, g_large_font, ImVec2(window->Pos.x + padding, y), text_col, board->title);
      y += g_large_font->FontSize + spacing;
      AddText(dl, g_medium_font, ImVec2(window->Pos.x + padding, y), text_col, board->description);
      y += g_medium_font->FontSize + spacing;

      // The title and description were drawn through the draw list, which does not move the layout
      // cursor, so the tabs need it placed by hand.
      ImGui::SetCursorScreenPos(ImVec2(window->Pos.x, y));
      // Half the window for each of the two tabs, converted to layout units because NavTab takes
      // those.
      const float tab_width = LayoutUnscale(window->Size.x * 0.5f);
      if (NavTab(Host::TranslateToCString("Achievements", "Show Nearby"), !state.is_showing_all_leaderboard_entries,
                 true, tab_width, tab_height, UIPrimaryColor))
      {
        state.is_showing_all_leaderboard_entries = false;
      }
      if (NavTab(Host::TranslateToCString("Achievements", "Show Best"), state.is_showing_all_leaderboard_entries, true,
                 tab_width, tab_height, UIPrimaryColor))
      {
        state.is_showing_all_leaderboard_entries = true;
      }
      // With only two tabs, left and right both mean the other one. Joining the tests with ||
      // makes pressing both in one frame switch once, and false ignores the repeats of a held
      // button.
      if (ImGui::IsKeyPressed(ImGuiKey_GamepadL1, false) || ImGui::IsKeyPressed(ImGuiKey_GamepadR1, false))
        state.is_showing_all_leaderboard_entries = !state.is_showing_all_leaderboard_entries;
      ImGui::NewLine();

      // The legend, placed like the entry columns.
      BeginMenuButtons(0, 0.0f, MENU_ROW_PADDING_X, MENU_ROW_PADDING_Y, MENU_ROW_HEIGHT_SINGLE);
      // Placed from y and the tab height, and not from wherever the tabs left the cursor, so that
      // the legend lands in the room reserved for it in heading_height.
      ImGui::SetCursorScreenPos(ImVec2(window->Pos.x, y + LayoutScale(tab_height)));
      bool visible = false, hovered = false;
      ImVec2 bb_min, bb_max;
      MenuButtonFrame("legend", false, legend_height, &visible, &hovered, &bb_min, &bb_max);
      if (visible)
      {
        // Indexed by the board's format. Formats above LEADERBOARD_FORMAT_VALUE are capped to it
        // below and share its heading.
        static constexpr const char* value_headings[] = {"Time", "Score", "Value"};
        float x = bb_min.x;
        AddText(dl, g_large_font, ImVec2(x, bb_min.y), text_col, Host::TranslateToStringView("Achievements", "Rank"));
        x += rank_column_width + column_spacing;
        AddText(dl, g_large_font, ImVec2(x, bb_min.y), text_col, Host::TranslateToStringView("Achievements", "Name"));
        x += name_column_width + column_spacing;
        AddText(dl, g_large_font, ImVec2(x, bb_min.y), text_col,
                Host::TranslateToStringView(
                    "Achievements",
                    value_headings[std::min<u8>(board->format, AchievementsKit::LEADERBOARD_FORMAT_VALUE)]));
        x += value_column_width + column_spacing;
        AddText(dl, g_large_font, ImVec2(x, bb_min.y), text_col,
                Host::TranslateToStringView("Achievements", "Date Submitted"));
        // Lies one row padding below the legend's frame and runs across the window, separating the
        // heading from the rows that scroll under it.
        const float line_y = bb_max.y + LayoutScale(MENU_ROW_PADDING_Y);
        dl->AddLine(ImVec2(window->Pos.x + padding, line_y), ImVec2(window->Pos.x + window->Size.x - padding, line_y),
                    ImGui::GetColorU32(ImGuiCol_TextDisabled), LayoutScale(1.0f));
      }
      EndMenuButtons();
    }
  }
  EndFullscreenWindow();

  // The name differs between the two views, so ImGui treats them as separate windows, each with
  // its own scroll position: going back from a board finds the list where it was.
  if (BeginFullscreenWindow(
          ImVec2(0.0f, heading_height),
          ImVec2(io.DisplaySize.x, io.DisplaySize.y - heading_height - LayoutScale(FOOTER_BAR_HEIGHT)),
          is_leaderboard_open ? "leaderboard" : "leaderboards", list_background))
  {
    if (!is_leaderboard_open)
    {
      BeginMenuButtons(0, 0.0f, MENU_ROW_PADDING_X, MENU_ROW_PADDING_Y, MENU_ROW_HEIGHT);
      if (state.leaderboard_list)
      {
        for (const AchievementsKit::LeaderboardBucket& bucket : state.leaderboard_list->buckets)
        {
          for (const AchievementsKit::Leaderboard* board : bucket.leaderboards)
          {
            DrawLeaderboardListEntry(board);
            // Opening a board leaves the list for the next frame.
            if (state.open_leaderboard)
              break;
          }
          // The break above only leaves the inner loop. This one stops the remaining buckets as
          // well.
          if (state.open_leaderboard)
            break;
        }
      }
      EndMenuButtons();
    }
    else
    {
      BeginMenuButtons(0, 0.0f, MENU_ROW_PADDING_X, MENU_ROW_PADDING_Y, MENU_ROW_HEIGHT_SINGLE);
      // Three cases follow: all entries, loaded page by page; nearby entries not there yet, with a
      // message; and nearby entries at hand.
      if (state.is_showing_all_leaderboard_entries)
      {
        for (const std::unique_ptr<AchievementsKit::LeaderboardEntryList>& page : state.leaderboard_entry_lists)
        {
          for (size_t i = 0; i < page->entries.size(); i++)
          {
            // user_index counts within its own page, so it is compared with the index in that page
            // and not with a running row number. A negative index matches no row.
            DrawLeaderboardEntry(page->entries[i], static_cast<s32>(i) == page->user_index, rank_column_width,
                                 name_column_width, value_column_width, column_spacing);
          }
        }

        // Pages load as this row comes into view.
        bool visible = false, hovered = false;
        ImVec2 bb_min, bb_max;
        MenuButtonFrame("loading", false, MENU_ROW_HEIGHT_SINGLE, &visible, &hovered, &bb_min, &bb_max);
        if (visible)
        {
          AddText(ImGui::GetWindowDrawList(), g_large_font, bb_min, ImGui::GetColorU32(ImGuiCol_Text),
                  Host::TranslateToStringView("Achievements", "Loading..."));
          // A handle of 0 means that no request is running. Without this test every frame in which
          // the row is visible would start another fetch.
          if (state.leaderboard_fetch_handle == 0)
            FetchNextLeaderboardEntries();
        }
      }
      else if (!state.leaderboard_nearby_entries)
      {
        const std::string_view text =
            Host::TranslateToStringView("Achievements", "Downloading leaderboard data, please wait...");
        const ImGuiWindow* window = ImGui::GetCurrentWindow();
        // Measured to centre the message in the window in both directions, as it stands alone
        // there instead of a row.
        const ImVec2 text_size =
            g_large_font->CalcTextSizeA(g_large_font->FontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
        AddText(ImGui::GetWindowDrawList(), g_large_font,
                ImVec2(window->Pos.x + (window->Size.x - text_size.x) * 0.5f,
                       window->Pos.y + (window->Size.y - text_size.y) * 0.5f),
                ImGui::GetColorU32(ImGuiCol_Text), text);
      }
      else
      {
        // Borrowed from the state, which keeps ownership. It is used only within this frame, while
        // the lock is held.
        const AchievementsKit::LeaderboardEntryList* nearby = state.leaderboard_nearby_entries.get();
        for (size_t i = 0; i < nearby->entries.size(); i++)
        {
          DrawLeaderboardEntry(nearby->entries[i], static_cast<s32>(i) == nearby->user_index, rank_column_width,
                               name_column_width, value_column_width, column_spacing);
        }
      }
      EndMenuButtons();
    }
  }
  EndFullscreenWindow();

  FullscreenUI::SetStandardSelectionFooterText(true);

  // Left until the end because board and entry pointers from the state are used while drawing. The
  // view changes only when nothing below still needs them.
  if (close_leaderboard)
    CloseLeaderboard();
  else if (close_window)
    FullscreenUI::ReturnToPreviousWindow();
}

// Draws one board's title and description as a button row. A press opens the board at once, and
// the calling loops test state.open_leaderboard after each row to stop there.
void Achievements::DrawLeaderboardListEntry(const AchievementsKit::Leaderboard* leaderboard)
{
  using namespace ImGuiFullscreen;

  const std::string id = fmt::format("{}", leaderboard->id);
  bool visible = false, hovered = false;
  ImVec2 bb_min, bb_max;
  const bool pressed = MenuButtonFrame(id.c_str(), true, MENU_ROW_HEIGHT, &visible, &hovered, &bb_min, &bb_max);
  if (!visible)
    return;

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const u32 text_col = ImGui::GetColorU32(ImGuiCol_Text);
  AddText(dl, g_large_font, bb_min, text_col, leaderboard->title);
  if (!leaderboard->description.empty())
  {
    AddText(dl, g_medium_font, ImVec2(bb_min.x, bb_min.y + g_large_font->FontSize + LayoutScale(4.0f)), text_col,
            leaderboard->description);
  }

  if (pressed)
    OpenLeaderboard(leaderboard);
}

// Draws one row of an open board, with rank, user icon and name, value and date at the same column
// steps as the legend. The widths are passed in, so they are measured once per frame and not for
// each row. The caller holds state.mutex, because the row may add to the icon path cache.
void Achievements::DrawLeaderboardEntry(const AchievementsKit::LeaderboardEntry& entry, bool is_self,
                                        float rank_column_width, float name_column_width, float value_column_width,
                                        float column_spacing)
{
  State& state = GetState();
  using namespace ImGuiFullscreen;

  bool visible = false, hovered = false;
  ImVec2 bb_min, bb_max;
  MenuButtonFrame(entry.user.c_str(), true, MENU_ROW_HEIGHT_SINGLE, &visible, &hovered, &bb_min, &bb_max);
  if (!visible)
    return;

  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The user's own row is yellow and opaque, so that it stands out among the others.
  const u32 text_col = is_self ? IM_COL32(255, 242, 0, 255) : ImGui::GetColorU32(ImGuiCol_Text);
  float x = bb_min.x;
  AddText(dl, g_large_font, ImVec2(x, bb_min.y), text_col, fmt::format("{}", entry.rank));
  x += rank_column_width + column_spacing;

  // The cache is keyed by the entry's address, so entries must not move while it holds them. The
  // pages are held through unique_ptr, so adding a page leaves the entries of earlier pages in
  // place.
  auto path_it = std::find_if(state.leaderboard_user_icon_paths.begin(), state.leaderboard_user_icon_paths.end(),
                              [&entry](const auto& it) { return it.first == &entry; });
  if (path_it == state.leaderboard_user_icon_paths.end())
  {
    state.leaderboard_user_icon_paths.emplace_back(&entry, GetLeaderboardUserBadgePath(&entry));
    // Taken again from the end, since emplace_back may have invalidated the iterator.
    path_it = state.leaderboard_user_icon_paths.end() - 1;
  }
  // The icon is a square as high as the row's content.
  const float icon_size = bb_max.y - bb_min.y;
  if (!path_it->second.empty())
  {
    if (GPUTexture* icon = GetCachedTextureAsync(path_it->second))
    {
      dl->AddImage(reinterpret_cast<ImTextureID>(icon), ImVec2(x, bb_min.y),
                   ImVec2(x + icon_size, bb_min.y + icon_size));
    }
  }
  // The icon's room is taken out of the name column: the name shifts right, but the step to the
  // next column stays the same as in the legend. The shift applies without an image too, so the
  // names line up.
  AddText(dl, g_large_font, ImVec2(x + icon_size + column_spacing, bb_min.y), text_col, entry.user);
  x += name_column_width + column_spacing;

  AddText(dl, g_large_font, ImVec2(x, bb_min.y), text_col, entry.display);
  x += value_column_width + column_spacing;

  TinyString date;
  FullscreenUI::TimeToPrintableString(date, static_cast<time_t>(entry.submitted));
  AddText(dl, g_large_font, ImVec2(x, bb_min.y), text_col, date.view());
}

// Computes a linear ramp from the timer's start, which has to be reset whenever the visibility
// changes. With the indicator shown, 0.05 s of 0.1 s gives 0.5; hidden, 0.125 s of 0.5 s gives 1 -
// 0.25 = 0.75.
float Achievements::GetIndicatorOpacity(const Common::Timer& timer, bool visible)
{
  // Fades in over 0.1 s after a show and out over 0.5 s after a hide.
  const float duration = visible ? INDICATOR_FADE_IN_TIME : INDICATOR_FADE_OUT_TIME;
  const float time = static_cast<float>(
      Common::Timer::ConvertValueToSeconds(Common::Timer::GetCurrentValue() - timer.GetStartValue()));
  // Capped at 1 once the duration has passed, so a shown indicator stays at full opacity and a
  // hidden one at 0.
  const float progress = (time >= duration) ? 1.0f : (time / duration);
  return visible ? progress : (1.0f - progress);
}

// Stacks the overlays upwards from the bottom right corner: challenge badges, then the progress
// box, then the leaderboard trackers. Each block that is present moves the shared position up for
// the next. Drawing also cleans up, as hidden indicators are removed here when their fade has
// ended.
void Achievements::DrawGameOverlays()
{
  State& state = GetState();
  using ImGuiFullscreen::g_medium_font;
  using ImGuiFullscreen::LayoutScale;

  // Held for the whole function, since the loops erase from the shared lists as well as read them.
  std::unique_lock lock(state.mutex);
  if (state.game_id == 0 || !g_settings.achievements_overlays)
    return;

  const float padding = LayoutScale(10.0f);
  const float image_size = LayoutScale(50.0f);
  const ImGuiIO& io = ImGui::GetIO();
  // The background list is drawn behind all ImGui windows, so menus and dialogs cover these
  // overlays.
  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  ImVec2 position(io.DisplaySize.x - padding, io.DisplaySize.y - padding);

  if (!state.active_challenge_indicators.empty())
  {
    // A separate x for this row, so the blocks above still start from the right edge in position.
    float x = position.x;
    for (auto it = state.active_challenge_indicators.begin(); it != state.active_challenge_indicators.end();)
    {
      const float opacity = GetIndicatorOpacity(it->fade_timer, it->visible);
      if (GPUTexture* badge = ImGuiFullscreen::GetCachedTextureAsync(it->badge_path))
      {
        dl->AddImage(reinterpret_cast<ImTextureID>(badge), ImVec2(x - image_size, position.y - image_size),
                     ImVec2(x, position.y), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
                     ImGui::GetColorU32(ImVec4(1.0f, 1.0f, 1.0f, opacity)));
        // Moves left only after a badge was drawn, so one without a texture leaves no gap. With
        // badges of 50, a padding of 10 and a right edge at 1270, the first covers 1220 to 1270
        // and the second ends at 1210.
        x -= image_size + padding;
      }

      // Opacity alone is not enough: an indicator that has just been shown starts near 0 as well
      // and must stay.
      if (!it->visible && opacity <= INDICATOR_REMOVE_OPACITY)
      {
        DEV_LOG("Remove challenge indicator");
        // erase returns the element after the removed one, which is why the loop header does not
        // advance the iterator. Advancing after an erase would skip an indicator.
        it = state.active_challenge_indicators.erase(it);
      }
      else
      {
        ++it;
      }
    }

    position.y -= image_size + padding;
  }

  if (state.active_progress_indicator.has_value())
  {
    AchievementIndicator& indicator = state.active_progress_indicator.value();
    const float opacity = GetIndicatorOpacity(indicator.fade_timer, indicator.visible);
    const std::string& text = indicator.achievement->measured_progress;
    const ImVec2 text_size =
        g_medium_font->CalcTextSizeA(g_medium_font->FontSize, FLT_MAX, 0.0f, text.c_str(), text.c_str() + text.size());

    // The box grows left and up from its bottom right corner. Its width holds three paddings,
    // left, between badge and text, and right: a text of 40 pixels at scale 1 gives 50 + 40 + 30 =
    // 120, and the height is 50 + 20 = 70.
    const ImVec2 box_min(position.x - image_size - text_size.x - padding * 3.0f,
                         position.y - image_size - padding * 2.0f);
    const ImVec2 box_max = position;
    // The fill has half the opacity of the border and text, so the game shows through even when
    // the fade-in is complete.
    dl->AddRectFilled(box_min, box_max, ImGui::GetColorU32(ImVec4(0.13f, 0.13f, 0.13f, opacity * 0.5f)),
                      LayoutScale(1.0f));
    dl->AddRect(box_min, box_max, ImGui::GetColorU32(ImVec4(0.8f, 0.8f, 0.8f, opacity)), LayoutScale(1.0f), 0, 1.0f);

    const ImVec2 badge_min(box_min.x + padding, box_min.y + padding);
    if (GPUTexture* badge = ImGuiFullscreen::GetCachedTextureAsync(indicator.badge_path))
    {
      dl->AddImage(reinterpret_cast<ImTextureID>(badge), badge_min,
                   ImVec2(badge_min.x + image_size, badge_min.y + image_size), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f),
                   ImGui::GetColorU32(ImVec4(1.0f, 1.0f, 1.0f, opacity)));
    }

    const ImVec2 text_pos(badge_min.x + image_size + padding, badge_min.y + (image_size - text_size.y) * 0.5f);
    dl->AddText(g_medium_font, g_medium_font->FontSize, text_pos, ImGui::GetColorU32(ImVec4(1.0f, 1.0f, 1.0f, opacity)),
                text.c_str(), text.c_str() + text.size());

    if (!indicator.visible && opacity <= INDICATOR_REMOVE_OPACITY)
    {
      DEV_LOG("Remove progress indicator");
      // Comes after the last use of indicator, which refers into the optional and dangles once it
      // is reset.
      state.active_progress_indicator.reset();
    }

    // The box is one image and two paddings high, and the third padding is the gap to the next
    // block: 50 + 30 = 80 at scale 1.
    position.y -= image_size + padding * 3.0f;
  }

  if (!state.active_leaderboard_trackers.empty())
  {
    for (auto it = state.active_leaderboard_trackers.begin(); it != state.active_leaderboard_trackers.end();)
    {
      const float opacity = GetIndicatorOpacity(it->fade_timer, it->visible);

      // Sized to zeros, so the box keeps its width while the digits change.
      std::string sizing = "\xEF\x8B\xB2"; // U+F2F2
      // One zero for each byte of the text, after the icon: "1:23.45" is measured as the icon and
      // seven zeros.
      sizing.append(it->display_text.size(), '0');
      const ImVec2 size = g_medium_font->CalcTextSizeA(g_medium_font->FontSize, FLT_MAX, 0.0f, sizing.c_str(),
                                                       sizing.c_str() + sizing.size());
      const ImVec2 box_min(position.x - size.x - padding * 2.0f, position.y - size.y - padding * 2.0f);
      const ImVec2 box_max = position;
      dl->AddRectFilled(box_min, box_max, ImGui::GetColorU32(ImVec4(0.13f, 0.13f, 0.13f, opacity * 0.5f)),
                        LayoutScale(1.0f));
      dl->AddRect(box_min, box_max, ImGui::GetColorU32(ImVec4(0.8f, 0.8f, 0.8f, opacity)), LayoutScale(1.0f), 0, 1.0f);

      const u32 text_col = ImGui::GetColorU32(ImVec4(1.0f, 1.0f, 1.0f, opacity));
      dl->AddText(g_medium_font, g_medium_font->FontSize, ImVec2(box_min.x + padding, box_min.y + padding), text_col,
                  "\xEF\x8B\xB2");
      // The real text is measured separately from the box, to set it against the right edge while
      // the icon stays at the left.
      const ImVec2 value_size =
          g_medium_font->CalcTextSizeA(g_medium_font->FontSize, FLT_MAX, 0.0f, it->display_text.c_str(),
                                       it->display_text.c_str() + it->display_text.size());
      dl->AddText(g_medium_font, g_medium_font->FontSize,
                  ImVec2(box_max.x - padding - value_size.x, box_min.y + padding), text_col, it->display_text.c_str(),
                  it->display_text.c_str() + it->display_text.size());

      // Trackers stand side by side, so only x moves, by the width of this box and one padding. A
      // tracker removed below has been drawn in this frame and still takes its place.
      position.x -= (box_max.x - box_min.x) + padding;

      if (!it->visible && opacity <= INDICATOR_REMOVE_OPACITY)
      {
        DEV_LOG("Remove tracker indicator");
        it = state.active_leaderboard_trackers.erase(it);
      }
      else
      {
        ++it;
      }
    }
  }
}

// Lists the active challenges with badge and title in a box at the upper right of the pause menu.
// Unlike DrawGameOverlays it ignores the fade state and the overlay setting and removes nothing,
// so it only reads the indicators.
void Achievements::DrawPauseMenuOverlays()
{
  State& state = GetState();
  using ImGuiFullscreen::g_large_font;
  using ImGuiFullscreen::g_medium_font;
  using ImGuiFullscreen::LayoutScale;

  std::unique_lock lock(state.mutex);
  if (state.game_id == 0 || state.active_challenge_indicators.empty())
    return;

  const ImGuiIO& io = ImGui::GetIO();
  const float padding = LayoutScale(10.0f);
  const float image_size = LayoutScale(26.0f);
  const float max_text_width = LayoutScale(300.0f);
  // Three paddings, left, between badge and title, and right: at scale 1 this is 300 + 30 + 26 =
  // 356.
  const float row_width = max_text_width + padding * 3.0f + image_size;
  // Leaves room at the top for two medium lines and one large line of text before the box begins.
  const float start_y = g_medium_font->FontSize * 2.0f + g_large_font->FontSize + LayoutScale(18.0f) + padding;
  // Computed up front because the background has to be drawn before the rows on top of it. With a
  // font of 16 and two indicators at scale 1 it is 20 + 16 + 2 * 36 = 108.
  const float box_height = padding * 2.0f + g_medium_font->FontSize +
                           (image_size + padding) * static_cast<float>(state.active_challenge_indicators.size());

  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  const ImVec2 box_min(io.DisplaySize.x - row_width - padding, start_y);
  const ImVec2 box_max(box_min.x + row_width, box_min.y + box_height);
  dl->AddRectFilled(box_min, box_max, IM_COL32(0x21, 0x21, 0x21, 200), padding);

  const char* heading = Host::TranslateToCString("Achievements", "Active Challenge Achievements");
  ImVec2 position(box_min.x + padding, box_min.y + padding);
  dl->AddText(g_medium_font, g_medium_font->FontSize, position, IM_COL32(255, 255, 255, 255), heading);
  position.y += g_medium_font->FontSize + padding;

  for (const AchievementIndicator& indicator : state.active_challenge_indicators)
  {
    // An indicator without a texture is left out together with its title, and the next one takes
    // its row.
    GPUTexture* badge = ImGuiFullscreen::GetCachedTextureAsync(indicator.badge_path);
    if (!badge)
      continue;

    dl->AddImage(reinterpret_cast<ImTextureID>(badge), position,
                 ImVec2(position.x + image_size, position.y + image_size));

    const std::string& title = indicator.achievement->title;
    const float text_limit = max_text_width - padding;
    // Shortened as a copy, because the title itself belongs to the achievement.
    std::string text = title;
    const auto width_of = [](const std::string& s)
    { return g_medium_font->CalcTextSizeA(g_medium_font->FontSize, FLT_MAX, 0.0f, s.c_str(), s.c_str() + s.size()).x; };
    if (width_of(text) > text_limit)
    {
      // Cut whole characters until the text and the mark fit.
      while (!text.empty() && width_of(text + "...") > text_limit)
      {
        // In UTF-8 the bytes after a character's first have the form 10xxxxxx. They are dropped
        // here and the first byte below: for the bytes C3 A9, A9 goes in this loop and C3 after
        // it. Removing single bytes would leave half a character at the end.
        while (!text.empty() && (static_cast<u8>(text.back()) & 0xC0) == 0x80)
          text.pop_back();
        // Tested again because the loop above may have emptied the string, and pop_back on an
        // empty string is undefined.
        if (!text.empty())
          text.pop_back();
      }
      text += "...";
    }

    // Centres the title's line on the badge: with a badge of 26 and a font of 16 it starts (26 -
    // 16) * 0.5 = 5 pixels lower.
    const ImVec2 text_pos(position.x + image_size + padding,
                          position.y + (image_size - g_medium_font->FontSize) * 0.5f);
    dl->AddText(g_medium_font, g_medium_font->FontSize, text_pos, IM_COL32(255, 255, 255, 255), text.c_str(),
                text.c_str() + text.size());
    position.y += image_size + padding;
  }
}

// The in-game indicators and the pause menu's challenge panel, drawn headless and read back from the draw lists.

#include "common/timer.h"

#include "achievements_fixture.h"
#include "support/imgui_frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

namespace
{
using AchievementsKit::Event;

// Fires indicator events at the service, moves a fake clock, draws a frame without a window and
// checks where the vertices landed and how opaque they are. A game has to be started first,
// because the events go through the recorded client. Events change the indicators, while fading
// and removal show up only when a frame is drawn after the clock has moved. With a scale of 1 and
// a 1280 by 720 display, the expected positions can be worked out by hand and mostly compared
// exactly.
class AchievementsOverlaysTest : public AchievementsFixture
{
protected:
  void SetUp() override
  {
    AchievementsFixture::SetUp();
    // The scale and the fonts are globals of the full-screen UI, so the old values are kept to be
    // put back.
    m_saved_scale = ImGuiFullscreen::g_layout_scale;
    m_saved_medium = ImGuiFullscreen::g_medium_font;
    m_saved_large = ImGuiFullscreen::g_large_font;
    ImGuiFullscreen::g_layout_scale = 1.0f;
    ImGuiFullscreen::g_medium_font = m_imgui.GetFont(0);
    ImGuiFullscreen::g_large_font = m_imgui.GetFont(1);
    HotkeySeams::now = m_now;
    // Only the badges a test names have a texture.
    AchievementsSeams::textures.insert("no such picture");
  }

  void TearDown() override
  {
    // The fonts set up for the test belong to m_imgui, which goes away with the fixture. Global
    // pointers left on them would dangle.
    ImGuiFullscreen::g_layout_scale = m_saved_scale;
    ImGuiFullscreen::g_medium_font = m_saved_medium;
    ImGuiFullscreen::g_large_font = m_saved_large;
    AchievementsFixture::TearDown();
  }

  void Fire(const Event& event)
  {
    // Held until the client has delivered the event, so the service's handlers run under its lock.
    auto lock = Achievements::GetLock();
    m_record.client->Fire(event);
  }

  void FireAchievement(u32 type, const AchievementsKit::Achievement* achievement)
  {
    Event event;
    event.type = type;
    event.achievement = achievement;
    Fire(event);
  }

  // The event carries only a pointer, so a test changes the tracker's text and fires again to send
  // the new one.
  void FireTracker(u32 type, const AchievementsKit::LeaderboardTracker* tracker)
  {
    Event event;
    event.type = type;
    event.leaderboard_tracker = tracker;
    Fire(event);
  }

  // The service sees the new time through the seam, so both values must move together. Frames
  // drawn without a call to this share one instant.
  void AdvanceSeconds(double seconds)
  {
    m_now += Common::Timer::ConvertSecondsToValue(seconds);
    HotkeySeams::now = m_now;
  }

  // What one frame drawn by the function put into the background draw list.
  struct Drawn
  {
    std::vector<ImDrawVert> vertices;
    std::vector<ImRect> images; // one per textured draw, in order
    // Starts inside out, so the first point added sets both corners. A frame without vertices
    // leaves it that way.
    ImRect bounds{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  };

  template<typename F>
  Drawn Draw(F&& draw)
  {
    m_imgui.BeginFrame();
    draw();
    m_imgui.EndFrame();
    const ImDrawList& dl = *ImGui::GetBackgroundDrawList();
    Drawn drawn;
    // Copied because ImGui reuses the draw list for the next frame, and tests keep one result
    // while they draw another.
    drawn.vertices.assign(dl.VtxBuffer.begin(), dl.VtxBuffer.end());
    for (const ImDrawVert& v : drawn.vertices)
      drawn.bounds.Add(v.pos);
    for (const ImDrawCmd& cmd : dl.CmdBuffer)
    {
      // Text and plain shapes use the font atlas texture, so leaving out that texture, commands
      // without one and empty commands leaves just the pictures.
      if (!cmd.TextureId || cmd.TextureId == ImGui::GetIO().Fonts->TexID || cmd.ElemCount == 0)
        continue;
      // ImGui merges neighbouring draws that share a texture and clip rectangle into one command,
      // so two such pictures would come out as one rectangle here.
      ImRect r(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
      // Indices count from the command's own vertex offset, so both offsets are needed to reach
      // the right vertex.
      for (unsigned i = 0; i < cmd.ElemCount; i++)
        r.Add(dl.VtxBuffer[cmd.VtxOffset + dl.IdxBuffer[cmd.IdxOffset + i]].pos);
      drawn.images.push_back(r);
    }
    return drawn;
  }

  Drawn DrawOverlays()
  {
    return Draw([]() { Achievements::DrawGameOverlays(); });
  }

  // The alpha of the first vertex inside the rectangle.
  static int AlphaAt(const Drawn& drawn, const ImRect& rect)
  {
    for (const ImDrawVert& v : drawn.vertices)
    {
      // Contains includes the minimum corner and leaves out the maximum one, so a picture's own
      // top-left vertex counts as inside.
      if (rect.Contains(v.pos))
        return static_cast<int>((v.col >> IM_COL32_A_SHIFT) & 0xFF);
    }
    // Not a possible alpha, so a picture that is missing cannot pass for a transparent one.
    return -1;
  }

  // How many glyphs of the character the frame drew in the medium font.
  static int CountGlyphs(const Drawn& drawn, ImWchar c)
  {
    const ImFontGlyph* glyph = ImGuiFullscreen::g_medium_font->FindGlyph(c);
    int count = 0;
    // A glyph is drawn as four vertices, and only its top-left one has both U0 and V0, so each
    // glyph adds one to the count.
    for (const ImDrawVert& v : drawn.vertices)
      count += (v.uv.x == glyph->U0 && v.uv.y == glyph->V0);
    return count;
  }

  // The badge of an achievement, with a texture the cache gives.
  AchievementsKit::Achievement MakeAchievement(u32 id, std::string title, bool with_texture = true)
  {
    AchievementsKit::Achievement a;
    a.id = id;
    a.title = std::move(title);
    a.badge_name = "b" + std::to_string(id);
    // Id 2 gives the badge name "b2" and the path "achievement_images/badge_b2.png". It must equal
    // the path the service builds, or the badge has no texture and no image is found in the frame.
    if (with_texture)
      AchievementsSeams::textures.insert(m_dir.Join("achievement_images/badge_" + a.badge_name + ".png"));
    return a;
  }

  // The display size and the two font sizes, 16 and 24, are what the expected coordinates below
  // are worked out from.
  HeadlessImGuiContext m_imgui{1280.0f, 720.0f, {16.0f, 24.0f}};
  Common::Timer::Value m_now = UINT64_C(1000000000000);
  float m_saved_scale = 1.0f;
  ImFont* m_saved_medium = nullptr;
  ImFont* m_saved_large = nullptr;
};

// Exact comparison is possible because these rectangles fall on whole pixels at a scale of 1.
static bool Same(const ImRect& a, const ImRect& b)
{
  return a.Min.x == b.Min.x && a.Min.y == b.Min.y && a.Max.x == b.Max.x && a.Max.y == b.Max.y;
}

TEST_F(AchievementsOverlaysTest, ChallengeBadgesFormOneRowAndAShowOfTheSameAchievementKeepsOneEntry)
{
  StartWithGame(true, false);
  // A skip inside a helper only leaves the helper, so the test has to return by itself.
  if (IsSkipped())
    return;
  AchievementsKit::Achievement first = MakeAchievement(1, "First");
  AchievementsKit::Achievement second = MakeAchievement(2, "Second");
  AchievementsKit::Achievement unknown = MakeAchievement(3, "Never shown");
  ScopedLogLevel level(LOGLEVEL_DEV);
  ScopedLogRecorder log;
  FireAchievement(AchievementsKit::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW, &first);
  FireAchievement(AchievementsKit::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW, &second);
  // The second show of the same achievement must not add a third badge, and the hide of one that
  // was never shown must be ignored without a log line.
  FireAchievement(AchievementsKit::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW, &first);
  FireAchievement(AchievementsKit::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE, &unknown);
  EXPECT_TRUE(log.Contains("Show challenge indicator for 1 (First)"));
  EXPECT_FALSE(HasLineStartingWith(log, "Hide challenge indicator"));

  // Past the 0.1 s fade-in, so the badges are fully opaque.
  AdvanceSeconds(0.2);
  const Drawn drawn = DrawOverlays();
  ASSERT_EQ(drawn.images.size(), 2u);
  // A 50-pixel badge with a margin of 10 ends at 1280 - 10 = 1270 and 720 - 10 = 710, and so
  // starts at 1220, 660. The next one goes to its left: 1220 - 10 - 50 = 1160.
  EXPECT_TRUE(Same(drawn.images[0], ImRect(1220, 660, 1270, 710)));
  EXPECT_TRUE(Same(drawn.images[1], ImRect(1160, 660, 1210, 710)));
  EXPECT_EQ(AlphaAt(drawn, drawn.images[0]), 255);

  // Overlays off, or no game: nothing.
  g_settings.achievements_overlays = false;
  EXPECT_TRUE(DrawOverlays().vertices.empty());
}

TEST_F(AchievementsOverlaysTest, AHiddenIndicatorFadesOutAndLeavesAndAShowWhileFadingStartsTransparent)
{
  StartWithGame(true, false);
  if (IsSkipped())
    return;
  AchievementsKit::Achievement cheevo = MakeAchievement(1, "First");
  FireAchievement(AchievementsKit::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW, &cheevo);
  AdvanceSeconds(0.05);
  Drawn drawn = DrawOverlays();
  ASSERT_EQ(drawn.images.size(), 1u);
  // Half of 255 is 127.5, so the tolerance of 1 takes rounding either way.
  EXPECT_NEAR(AlphaAt(drawn, drawn.images[0]), 128, 1); // half way through the 0.1 s fade-in

  // Hidden and shown again while fading out: from transparent again.
  AdvanceSeconds(1.0);
  FireAchievement(AchievementsKit::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE, &cheevo);
  // Half of the 0.5 s fade-out, which is slower than the fade-in, so the alpha is again about 128.
  AdvanceSeconds(0.25);
  drawn = DrawOverlays();
  EXPECT_NEAR(AlphaAt(drawn, drawn.images.at(0)), 128, 1);
  // No time passes between this show and the next frame, so the new fade-in is at its very start.
  FireAchievement(AchievementsKit::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW, &cheevo);
  // Fully transparent: ImGui leaves the image out.
  EXPECT_TRUE(DrawOverlays().images.empty());
  AdvanceSeconds(0.05);
  drawn = DrawOverlays();
  EXPECT_NEAR(AlphaAt(drawn, drawn.images.at(0)), 128, 1);

  // Hidden for good: still drawn before 0.5 s, gone at 0.5 s.
  AdvanceSeconds(1.0);
  FireAchievement(AchievementsKit::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_HIDE, &cheevo);
  ScopedLogLevel level(LOGLEVEL_DEV);
  ScopedLogRecorder log;
  AdvanceSeconds(0.4);
  drawn = DrawOverlays();
  ASSERT_EQ(drawn.images.size(), 1u);
  EXPECT_FALSE(log.Contains("Remove challenge indicator"));
  AdvanceSeconds(0.1);
  // The indicator is removed while a frame is drawn, not when the time runs out. This frame does
  // the removal and writes the log line; the next one is empty.
  DrawOverlays();
  EXPECT_TRUE(log.Contains("Remove challenge indicator"));
  EXPECT_TRUE(DrawOverlays().vertices.empty());
}

// An update or a hide without an earlier show must neither create an indicator nor get in the way
// of a later show.
TEST_F(AchievementsOverlaysTest, AProgressUpdateBeforeAnyShowDrawsNothing)
{
  StartWithGame(true, false);
  if (IsSkipped())
    return;
  AchievementsKit::Achievement cheevo = MakeAchievement(1, "Collector");
  cheevo.measured_progress = "3/10";
  FireAchievement(AchievementsKit::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_UPDATE, &cheevo);
  // There is nothing to hide yet, so this must be ignored as well.
  FireAchievement(AchievementsKit::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE, &cheevo);
  AdvanceSeconds(1.0);
  EXPECT_TRUE(DrawOverlays().vertices.empty());

  FireAchievement(AchievementsKit::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW, &cheevo);
  AdvanceSeconds(1.0);
  EXPECT_FALSE(DrawOverlays().vertices.empty());

  ScopedLogLevel level(LOGLEVEL_DEV);
  ScopedLogRecorder log;
  FireAchievement(AchievementsKit::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_HIDE, &cheevo);
  AdvanceSeconds(0.5);
  // As with the challenge badges, the removal needs a frame drawn at the end of the 0.5 s fade.
  DrawOverlays();
  EXPECT_TRUE(log.Contains("Hiding progress indicator"));
  EXPECT_TRUE(log.Contains("Remove progress indicator"));
  EXPECT_TRUE(DrawOverlays().vertices.empty());
}

TEST_F(AchievementsOverlaysTest, ChallengeProgressAndTrackerRowsStackFromTheBottomRight)
{
  StartWithGame(true, true);
  if (IsSkipped())
    return;
  AchievementsKit::Achievement challenge = MakeAchievement(1, "Challenge");
  AchievementsKit::Achievement progress = MakeAchievement(2, "Progress");
  progress.measured_progress = "3/10";
  AchievementsKit::LeaderboardTracker tracker;
  tracker.id = 4;
  tracker.display = "1234";

  // Each row alone, for its bounds, then all together.
  FireAchievement(AchievementsKit::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW, &challenge);
  FireAchievement(AchievementsKit::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW, &progress);
  FireTracker(AchievementsKit::EVENT_LEADERBOARD_TRACKER_SHOW, &tracker);
  AdvanceSeconds(1.0);
  const Drawn drawn = DrawOverlays();
  // The tracker is text only, so the challenge badge and the progress badge are the only pictures,
  // in drawing order.
  ASSERT_EQ(drawn.images.size(), 2u);
  const ImRect challenge_rect = drawn.images[0];
  const ImRect progress_badge = drawn.images[1];
  EXPECT_TRUE(Same(challenge_rect, ImRect(1220, 660, 1270, 710)));
  // The progress box ends at 1270, 650; its badge sits a padding inside its top-left corner.
  EXPECT_EQ(progress_badge.Max.y, 650 - 10);
  // The box is 70 high, a 50-pixel badge with 10 of padding above and below, and runs from 580 to
  // 650. The badge therefore runs from 590 to 640.
  EXPECT_EQ(progress_badge.Min.y, 650 - 70 + 10);
  EXPECT_LT(progress_badge.Max.y, challenge_rect.Min.y);

  // The tracker box is the only thing above the progress box; it ends a padding above it.
  float tracker_bottom = -FLT_MAX, tracker_top = FLT_MAX;
  for (const ImDrawVert& v : drawn.vertices)
  {
    // 580 is the top of the progress box, so a vertex above it can only belong to the tracker.
    if (v.pos.y < 580.0f)
    {
      tracker_bottom = std::max(tracker_bottom, v.pos.y);
      tracker_top = std::min(tracker_top, v.pos.y);
    }
  }
  // Borders are stroked a hair past their rectangle.
  EXPECT_NEAR(tracker_bottom, 570.0f, 0.05f);
  // The height is one line of text plus 10 of padding on both sides: with the 16-pixel font, 570 -
  // 36 = 534.
  EXPECT_NEAR(tracker_top, 570.0f - ImGuiFullscreen::g_medium_font->FontSize - 20.0f, 0.05f);
  EXPECT_NEAR(drawn.bounds.Max.x, 1270.0f, 0.05f);
  // The lowest thing drawn is the challenge badge, whose edge is exact; only the bordered boxes
  // need a tolerance.
  EXPECT_EQ(drawn.bounds.Max.y, 710.0f);
}

TEST_F(AchievementsOverlaysTest, ATrackerKeepsItsWidthWhileItsDigitsChange)
{
  StartWithGame(true, true);
  if (IsSkipped())
    return;
  AchievementsKit::LeaderboardTracker tracker;
  tracker.id = 4;
  tracker.display = "1111";
  FireTracker(AchievementsKit::EVENT_LEADERBOARD_TRACKER_SHOW, &tracker);
  AdvanceSeconds(1.0);
  // The box is anchored to the right edge at 1270, so its left edge stands for its width.
  const float narrow_digits = DrawOverlays().bounds.Min.x;
  tracker.display = "8888";
  FireTracker(AchievementsKit::EVENT_LEADERBOARD_TRACKER_UPDATE, &tracker);
  // Four narrow digits and four wide ones must give the same left edge, so that a running value
  // does not make the box jitter. A fifth digit widens it, which moves the left edge further left.
  EXPECT_EQ(DrawOverlays().bounds.Min.x, narrow_digits);
  tracker.display = "88888";
  FireTracker(AchievementsKit::EVENT_LEADERBOARD_TRACKER_UPDATE, &tracker);
  EXPECT_LT(DrawOverlays().bounds.Min.x, narrow_digits);

  // Hiding an unknown tracker does nothing; hiding this one removes it after its fade.
  AchievementsKit::LeaderboardTracker other;
  other.id = 5;
  // The id 5 matches no shown tracker, so the one with id 4 must still be drawn.
  FireTracker(AchievementsKit::EVENT_LEADERBOARD_TRACKER_HIDE, &other);
  EXPECT_FALSE(DrawOverlays().vertices.empty());
  ScopedLogLevel level(LOGLEVEL_DEV);
  ScopedLogRecorder log;
  FireTracker(AchievementsKit::EVENT_LEADERBOARD_TRACKER_HIDE, &tracker);
  AdvanceSeconds(0.5);
  DrawOverlays();
  EXPECT_TRUE(log.Contains("Remove tracker indicator"));
  EXPECT_TRUE(DrawOverlays().vertices.empty());
}

TEST_F(AchievementsOverlaysTest, PauseMenuPanelListsActiveChallengesOnly)
{
  StartWithGame(true, false);
  if (IsSkipped())
    return;
  const auto draw_panel = [this]() { return Draw([]() { Achievements::DrawPauseMenuOverlays(); }); };

  AchievementsKit::Achievement progress = MakeAchievement(1, "Progress");
  progress.measured_progress = "1/2";
  FireAchievement(AchievementsKit::EVENT_ACHIEVEMENT_PROGRESS_INDICATOR_SHOW, &progress);
  // A progress indicator is active but is not a challenge, so the panel is not drawn at all, not
  // even its frame.
  EXPECT_TRUE(draw_panel().vertices.empty());

  AchievementsKit::Achievement short_title = MakeAchievement(2, "Quick");
  AchievementsKit::Achievement long_title = MakeAchievement(3, std::string(80, 'W'));
  FireAchievement(AchievementsKit::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW, &short_title);
  // The clock has not moved since the show, and the badge is still expected in the frame, so the
  // panel does not wait for a fade-in.
  Drawn drawn = draw_panel();
  const float medium = ImGuiFullscreen::g_medium_font->FontSize;
  // With fonts of 16 and 24 this is 32 + 24 + 18 + 10 = 84.
  const float top = medium * 2.0f + ImGuiFullscreen::g_large_font->FontSize + 18.0f + 10.0f;
  // 356 in all, which puts the left edge at 1280 - 10 - 356 = 914.
  const float width = 300.0f + 30.0f + 26.0f;
  EXPECT_EQ(drawn.bounds.Min.x, 1280.0f - 10.0f - width);
  EXPECT_EQ(drawn.bounds.Max.x, 1270.0f);
  EXPECT_EQ(drawn.bounds.Min.y, top);
  // One row of 36 under the heading: 84 + 20 + 16 + 36 = 156.
  EXPECT_EQ(drawn.bounds.Max.y, top + 20.0f + medium + 36.0f);
  EXPECT_EQ(CountGlyphs(drawn, '.'), 0);
  ASSERT_EQ(drawn.images.size(), 1u);
  // The badge is 26 pixels square and sits 10 inside the left edge, from 924, 120 to 950, 146.
  EXPECT_TRUE(Same(drawn.images[0], ImRect(1280.0f - 10.0f - width + 10.0f, top + 20.0f + medium,
                                           1280.0f - 10.0f - width + 36.0f, top + 20.0f + medium + 26.0f)));

  FireAchievement(AchievementsKit::EVENT_ACHIEVEMENT_CHALLENGE_INDICATOR_SHOW, &long_title);
  drawn = draw_panel();
  // The second challenge adds another 36, so the panel now ends at 192.
  EXPECT_EQ(drawn.bounds.Max.y, top + 20.0f + medium + 72.0f);
  // The long title is cut inside the panel and ends in "...".
  EXPECT_EQ(CountGlyphs(drawn, '.'), 3);
  EXPECT_LE(drawn.bounds.Max.x, 1270.0f);
}
} // namespace

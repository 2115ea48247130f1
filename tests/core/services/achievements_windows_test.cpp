// The achievements and leaderboards windows, drawn headless and read back from the draw lists, with the scripted
// kit's lists and entry pages.

#include "common/small_string.h"
#include "common/timer.h"

#include "util/imgui/imgui_fullscreen_fixture.h"

#include "core/ui/fullscreen_ui.h"

#include "achievements_fixture.h"
#include "support/imgui_frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <deque>
#include <map>
#include <optional>

namespace
{
using ImGuiFullscreenTest::DistinctColor;
using ImGuiFullscreenTest::FindColorBounds;
using ImGuiFullscreenTest::PackColor;
using ImGuiFullscreenTest::ThemeColors;

// Packed like a vertex colour, so ReadText can compare it directly with what was drawn.
constexpr ImU32 SELF_COLOR = IM_COL32(255, 242, 0, 255);

// Texts as the fonts drew them; spaces have no glyph and do not show.
std::string Squash(std::string_view text)
{
  std::string ret;
  for (const char c : text)
  {
    if (c != ' ' && c != '\n')
      ret.push_back(c);
  }
  return ret;
}

// Runs the windows in a headless ImGui context. SetUp swaps the global layout scale, fonts and
// theme colours for known values and TearDown puts them back. The tests script a kit, start a
// game, draw with Frame and then read the text and shapes out of the draw data.
class AchievementsWindowsTest : public AchievementsFixture
{
protected:
  void SetUp() override
  {
    AchievementsFixture::SetUp();
    m_saved_scale = ImGuiFullscreen::g_layout_scale;
    m_saved_rcp_scale = ImGuiFullscreen::g_rcp_layout_scale;
    m_saved_medium = ImGuiFullscreen::g_medium_font;
    m_saved_large = ImGuiFullscreen::g_large_font;
    // At scale 1 layout units equal pixels, so bar heights and click positions can be given as
    // plain numbers.
    ImGuiFullscreen::g_layout_scale = 1.0f;
    ImGuiFullscreen::g_rcp_layout_scale = 1.0f;
    ImGuiFullscreen::g_medium_font = m_imgui.GetFont(0);
    ImGuiFullscreen::g_large_font = m_imgui.GetFont(1);
    // A different value in each theme slot lets a colour search tell a bar's fill from its
    // background.
    for (int i = 0; i < 16; i++)
    {
      m_saved_colors[i] = *ThemeColors()[i];
      *ThemeColors()[i] = DistinctColor(i);
    }
    HotkeySeams::now = m_now;
    // Only the pictures a test names have a texture.
    AchievementsSeams::textures.insert("no such picture");
  }

  void TearDown() override
  {
    AchievementsFixture::TearDown();
    ImGuiFullscreen::g_layout_scale = m_saved_scale;
    ImGuiFullscreen::g_rcp_layout_scale = m_saved_rcp_scale;
    // m_imgui is destroyed with the fixture object, and the globals must not keep pointing at its
    // fonts.
    ImGuiFullscreen::g_medium_font = m_saved_medium;
    ImGuiFullscreen::g_large_font = m_saved_large;
    for (int i = 0; i < 16; i++)
      *ThemeColors()[i] = m_saved_colors[i];
  }

  // Puts the achievement into the bucket of that type, creating the bucket on first use. The
  // returned pointer is the object the script refers to, so a test can change it later and prepare
  // the window again.
  AchievementsKit::Achievement* AddAchievement(u8 bucket, u32 id, std::string title)
  {
    AchievementsKit::Achievement& a = m_achievements.emplace_back();
    a.id = id;
    a.title = std::move(title);
    a.description = "Do the thing.";
    a.points = 10;
    auto it = std::find_if(m_script.achievement_buckets.begin(), m_script.achievement_buckets.end(),
                           [bucket](const AchievementsKit::AchievementBucket& b) { return b.bucket_type == bucket; });
    if (it == m_script.achievement_buckets.end())
    {
      m_script.achievement_buckets.push_back({bucket, {}});
      // push_back may have moved the vector's storage, so the iterator is taken again instead of
      // reusing the old one.
      it = m_script.achievement_buckets.end() - 1;
    }
    it->achievements.push_back(&a);
    return &a;
  }

  // Two boards; the first has 25 entries with the user's own third.
  void ScriptLeaderboards()
  {
    // Appending to a deque leaves references to its elements valid, so lap can still be used, and
    // its address taken, after coins is added.
    AchievementsKit::Leaderboard& lap = m_leaderboards.emplace_back();
    lap.id = 5;
    lap.title = "Fastest Lap";
    lap.description = "Quickest lap.";
    lap.format = AchievementsKit::LEADERBOARD_FORMAT_SCORE;
    AchievementsKit::Leaderboard& coins = m_leaderboards.emplace_back();
    coins.id = 6;
    coins.title = "Most Coins";
    m_script.leaderboard_buckets.push_back({0, {&lap, &coins}});
    m_script.entries_user = "alice";
    // Twenty-five entries make one full page of 20 and a second of 5. Rank 3 becomes user alice
    // with display 10000 - 3 = 9997 and time 1700000003, the row the highlight checks look for.
    for (u32 rank = 1; rank <= 25; rank++)
    {
      AchievementsKit::LeaderboardEntry entry;
      entry.user = (rank == 3) ? "alice" : ("u" + std::to_string(rank));
      entry.display = std::to_string(10000 - rank);
      entry.submitted = 1700000000 + rank;
      entry.rank = rank;
      m_script.leaderboard_entries[5].push_back(entry);
    }
  }

  void Fire(const AchievementsKit::Event& event)
  {
    auto lock = Achievements::GetLock();
    m_record.client->Fire(event);
  }

  // The counts the kit gives, taken over as a reset event does.
  void SetSummary(u32 core, u32 unlocked, u32 points, u32 points_unlocked)
  {
    // Filled in before the event, because handling the reset is what makes the service read the
    // counts again.
    AchievementsKit::UserGameSummary& summary = m_script.games[m_game_hash].summary;
    summary.num_core_achievements = core;
    summary.num_unlocked_achievements = unlocked;
    summary.points_core = points;
    summary.points_unlocked = points_unlocked;
    AchievementsKit::Event event;
    event.type = AchievementsKit::EVENT_RESET;
    Fire(event);
  }

  template<typename F>
  void Frame(F&& draw)
  {
    m_imgui.BeginFrame();
    draw();
    m_imgui.EndFrame();
  }

  static void DrawAchievements() { Achievements::DrawAchievementsWindow(); }
  static void DrawLeaderboards() { Achievements::DrawLeaderboardsWindow(); }

  // Every glyph of the last frame in the two fonts, in drawing order, optionally of one colour only.
  static std::string ReadText(std::optional<ImU32> colour = std::nullopt)
  {
    // Text is recovered from texture coordinates: a glyph's top-left UV in the font atlas
    // identifies its character, so the map leads from that pair back to the letter.
    std::map<std::pair<float, float>, char> glyphs;
    for (const ImFont* font : {ImGuiFullscreen::g_medium_font, ImGuiFullscreen::g_large_font})
    {
      for (const ImFontGlyph& glyph : font->Glyphs)
      {
        if (glyph.Visible && glyph.Codepoint < 0x80)
          glyphs[{glyph.U0, glyph.V0}] = static_cast<char>(glyph.Codepoint);
      }
    }
    std::string ret;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; l++)
    {
      const ImDrawList* dl = data->CmdLists[l];
      // A glyph is a quad of four vertices beginning at its top-left corner, so a match steps by
      // 4. Other shapes have other vertex counts, so the scan moves by 1 there until it meets the
      // next quad. The bound i + 3 keeps a whole quad inside the buffer.
      for (int i = 0; i + 3 < dl->VtxBuffer.Size;)
      {
        const ImDrawVert* v = &dl->VtxBuffer[i];
        const auto it = glyphs.find({v[0].uv.x, v[0].uv.y});
        if (it != glyphs.end() && (!colour.has_value() || v[0].col == *colour))
        {
          ret.push_back(it->second);
          i += 4;
        }
        else
        {
          i++;
        }
      }
    }
    return ret;
  }

  // The vertices one window drew in the last frame.
  static std::vector<ImDrawVert> WindowVertices(const char* name)
  {
    const ImGuiWindow* window = ImGui::FindWindowByName(name);
    // ImGui keeps a window's record after it stops being drawn, so Active is needed to rule out
    // vertices from an earlier frame.
    if (!window || !window->Active)
      return {};
    return std::vector<ImDrawVert>(window->DrawList->VtxBuffer.begin(), window->DrawList->VtxBuffer.end());
  }

  // Two frames at the new position settle the hover before the button goes down, and press and
  // release fall in separate frames so that ImGui sees a full click. Parking the mouse at
  // -FLT_MAX, ImGui's value for no mouse, keeps hover effects out of later frames.
  template<typename F>
  void Click(const ImVec2& pos, F&& draw)
  {
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(pos.x, pos.y);
    Frame(draw);
    Frame(draw);
    io.AddMouseButtonEvent(0, true);
    Frame(draw);
    io.AddMouseButtonEvent(0, false);
    Frame(draw);
    io.AddMousePosEvent(-FLT_MAX, -FLT_MAX);
    Frame(draw);
  }

  // Press and release get a frame each, so the draw callback runs twice per key press.
  template<typename F>
  void PressKey(ImGuiKey key, F&& draw)
  {
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(key, true);
    Frame(draw);
    io.AddKeyEvent(key, false);
    Frame(draw);
  }

  size_t CountCalls(const std::string& call) const
  {
    return static_cast<size_t>(std::count(m_record.calls.begin(), m_record.calls.end(), call));
  }

  // Formats through the UI's own function, so expected dates agree with the drawn ones whatever
  // the format.
  static std::string PrintableTime(s64 t)
  {
    TinyString str;
    FullscreenUI::TimeToPrintableString(str, static_cast<time_t>(t));
    return std::string(str.view());
  }

  HeadlessImGuiContext m_imgui{1280.0f, 2000.0f, {16.0f, 24.0f}};
  Common::Timer::Value m_now = UINT64_C(1000000000000);
  // A deque because the script's buckets hold pointers to these elements; growing a vector could
  // leave them dangling.
  std::deque<AchievementsKit::Achievement> m_achievements;
  std::deque<AchievementsKit::Leaderboard> m_leaderboards;
  float m_saved_scale = 1.0f;
  float m_saved_rcp_scale = 1.0f;
  ImFont* m_saved_medium = nullptr;
  ImFont* m_saved_large = nullptr;
  ImVec4 m_saved_colors[16];
};

TEST_F(AchievementsWindowsTest, BucketsShowInTheirOrderAndTheUnknownBucketNever)
{
  // One achievement per bucket type, titled after its number, so the order of titles in the text
  // gives the order of buckets.
  for (u8 bucket = 0; bucket < AchievementsKit::NUM_ACHIEVEMENT_BUCKETS; bucket++)
    AddAchievement(bucket, 100 + bucket, "Ach" + std::to_string(bucket));
  StartWithGame(true, false);
  if (IsSkipped())
    return;

  // Without a list nothing is drawn.
  Frame(DrawAchievements);
  EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount, 0);

  ASSERT_TRUE(Achievements::PrepareAchievementsWindow());
  EXPECT_EQ(m_record.calls.back(), "achievement list 3 1");
  Frame(DrawAchievements);
  const std::string text = ReadText();
  size_t last = 0;
  for (const char* title : {"Ach6", "Ach5", "Ach2", "Ach7", "Ach1", "Ach4", "Ach3"})
  {
    const size_t pos = text.find(title);
    ASSERT_NE(pos, std::string::npos) << title;
    EXPECT_GT(pos, last) << title;
    last = pos;
  }
  for (const char* heading :
       {"ActiveChallenges", "RecentlyUnlocked", "AlmostThere", "Locked", "Unofficial", "Unsupported"})
  {
    EXPECT_NE(text.find(heading), std::string::npos) << heading;
  }
  // Bucket 0 was scripted like the others, so its absence shows that the window leaves it out.
  EXPECT_EQ(text.find("Ach0"), std::string::npos);
  EXPECT_EQ(text.find("Unknown"), std::string::npos);

  // Freed with the UI state; a list the kit cannot make is logged and keeps the window shut.
  Achievements::ClearUIState();
  Frame(DrawAchievements);
  EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount, 0);
  // Makes both list calls fail, so neither Prepare function may report success.
  m_script.lists_fail = true;
  ScopedLogRecorder log;
  EXPECT_FALSE(Achievements::PrepareAchievementsWindow());
  EXPECT_TRUE(log.Contains("rc_client_create_achievement_list() returned null"));
  EXPECT_FALSE(Achievements::PrepareLeaderboardsWindow());
  EXPECT_TRUE(log.Contains("rc_client_create_leaderboard_list() returned null"));
}

// The fold outlives ClearUIState, which frees the list. It is shared by the tests of one process,
// so a bucket left folded would hide rows that other tests look for.
TEST_F(AchievementsWindowsTest, AFoldedBucketStaysFoldedWhenTheWindowIsOpenedAgain)
{
  AddAchievement(AchievementsKit::ACHIEVEMENT_BUCKET_LOCKED, 1, "Still Locked");
  StartWithGame(true, false);
  if (IsSkipped())
    return;
  ASSERT_TRUE(Achievements::PrepareAchievementsWindow());
  Frame(DrawAchievements);
  ASSERT_NE(ReadText().find("StillLocked"), std::string::npos);

  // The heading is the list window's first row, right under the 110-unit heading window.
  const ImVec2 heading(300.0f, 110.0f + 20.0f);
  Click(heading, DrawAchievements);
  EXPECT_EQ(ReadText().find("StillLocked"), std::string::npos);
  // With the row gone, this match can come from the bucket heading alone.
  EXPECT_NE(ReadText().find("Locked"), std::string::npos);

  Achievements::ClearUIState();
  ASSERT_TRUE(Achievements::PrepareAchievementsWindow());
  Frame(DrawAchievements);
  EXPECT_EQ(ReadText().find("StillLocked"), std::string::npos);

  // Opened again for the other tests of this run.
  Click(heading, DrawAchievements);
  EXPECT_NE(ReadText().find("StillLocked"), std::string::npos);
}

TEST_F(AchievementsWindowsTest, TheHeadingSumsUpTheUsersProgress)
{
  AddAchievement(AchievementsKit::ACHIEVEMENT_BUCKET_LOCKED, 1, "One");
  StartWithGame(true, false);
  if (IsSkipped())
    return;

  struct Case
  {
    u32 core, unlocked, points, points_unlocked;
    const char* text;
    const char* percent; // null: no bar
  };
  // One of three is 33.3, shown as 33%, and two of three is 66.7, shown as 67%, so the text rounds
  // to nearest. With zero achievements there is no ratio to form, and neither bar nor percentage
  // is drawn.
  const Case cases[] = {
      {3, 1, 20, 5, "You have unlocked 1 of 3 achievements, earning 5 of 20 possible points.", "33%"},
      {3, 2, 20, 15, "You have unlocked 2 of 3 achievements, earning 15 of 20 possible points.", "67%"},
      {3, 3, 20, 20, "You have unlocked all achievements and earned 20 points!", "100%"},
      {0, 0, 0, 0, "This game has no achievements.", nullptr},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    SetSummary(c.core, c.unlocked, c.points, c.points_unlocked);
    ASSERT_TRUE(Achievements::PrepareAchievementsWindow());
    Frame(DrawAchievements);
    const std::string text = ReadText();
    EXPECT_NE(text.find("TestGame"), std::string::npos);
    EXPECT_NE(text.find(Squash(c.text)), std::string::npos);
    const std::optional<ImRect> fill =
        FindColorBounds(WindowVertices("achievements_heading"), PackColor(ImGuiFullscreen::UISecondaryColor));
    const std::optional<ImRect> bar =
        FindColorBounds(WindowVertices("achievements_heading"), PackColor(ImGuiFullscreen::UIPrimaryDarkColor));
    if (!c.percent)
    {
      EXPECT_EQ(text.find('%'), std::string::npos);
      EXPECT_FALSE(bar.has_value());
      continue;
    }
    EXPECT_NE(text.find(c.percent), std::string::npos);
    ASSERT_TRUE(fill.has_value() && bar.has_value());
    EXPECT_EQ(bar->GetHeight(), 20.0f);
    // The fill follows the exact ratio and not the rounded percentage: 1 of 3 fills a third of the
    // width, not 33 hundredths.
    EXPECT_NEAR(fill->GetWidth(), bar->GetWidth() * static_cast<float>(c.unlocked) / static_cast<float>(c.core), 0.01f);
  }
}

TEST_F(AchievementsWindowsTest, AnUnlockedAchievementShowsItsDateAndNoBar)
{
  AchievementsKit::Achievement* done = AddAchievement(AchievementsKit::ACHIEVEMENT_BUCKET_UNLOCKED, 1, "Done");
  done->state = AchievementsKit::ACHIEVEMENT_STATE_UNLOCKED;
  done->unlock_time = 1700000000;
  // Progress is scripted although the achievement is unlocked, so the checks show that it is
  // ignored in that state.
  done->measured_progress = "10/10";
  done->measured_percent = 100.0f;
  done->badge_name = "b1";
  done->points = 1;
  StartWithGame(true, false);
  if (IsSkipped())
    return;
  ASSERT_TRUE(Achievements::PrepareAchievementsWindow());
  const size_t sent = m_downloader->sent.size();
  Frame(DrawAchievements);
  Frame(DrawAchievements);
  std::string text = ReadText();
  EXPECT_NE(text.find(Squash("Unlocked: " + PrintableTime(1700000000))), std::string::npos);
  EXPECT_NE(text.find("1point"), std::string::npos);
  EXPECT_EQ(text.find("10/10"), std::string::npos);
  // The search covers the list window alone, since the heading window can draw a progress bar in
  // the same colours.
  EXPECT_FALSE(FindColorBounds(WindowVertices("achievements"), PackColor(ImGuiFullscreen::UISecondaryColor)));
  // The badge is resolved, and fetched, once while the window is open.
  ASSERT_EQ(m_downloader->sent.size(), sent + 1);
  EXPECT_EQ(m_downloader->sent.back().url, "http://kit.invalid/badge/b1");

  // Not yet unlocked: the bar, filled to the measured percentage, with the progress text.
  done->state = 0;
  // The achievement stays in the unlocked bucket, so it is its state, not its bucket, that decides
  // between date and bar.
  done->measured_progress = "5/10";
  done->measured_percent = 50.0f;
  ASSERT_TRUE(Achievements::PrepareAchievementsWindow());
  Frame(DrawAchievements);
  text = ReadText();
  EXPECT_EQ(text.find("Unlocked:"), std::string::npos);
  EXPECT_NE(text.find("5/10"), std::string::npos);
  const std::optional<ImRect> fill =
      FindColorBounds(WindowVertices("achievements"), PackColor(ImGuiFullscreen::UISecondaryColor));
  const std::optional<ImRect> bar =
      FindColorBounds(WindowVertices("achievements"), PackColor(ImGuiFullscreen::UIPrimaryDarkColor));
  ASSERT_TRUE(fill.has_value() && bar.has_value());
  EXPECT_EQ(bar->GetHeight(), 20.0f);
  EXPECT_NEAR(fill->GetWidth(), bar->GetWidth() * 0.5f, 0.01f);
}

// Opening a board starts the fetch and returns before the answer: the frame drawn first shows the
// download text, and after Pump the next one shows the rows.
TEST_F(AchievementsWindowsTest, OpeningALeaderboardFetchesTenEntriesAroundTheUser)
{
  ScriptLeaderboards();
  StartWithGame(true, true);
  if (IsSkipped())
    return;
  ASSERT_TRUE(Achievements::PrepareLeaderboardsWindow());
  EXPECT_EQ(m_record.calls.back(), "leaderboard list 0");
  Frame(DrawLeaderboards);
  std::string text = ReadText();
  EXPECT_NE(text.find("Thisgamehas2leaderboards."), std::string::npos);
  EXPECT_NE(
      text.find(Squash("Submitting scores is disabled because hardcore mode is off. Leaderboards are read-only.")),
      std::string::npos);
  EXPECT_NE(text.find("FastestLapQuickestlap."), std::string::npos);
  EXPECT_NE(text.find("MostCoins"), std::string::npos);

  // Id 99 is not among the scripted boards 5 and 6, so opening fails.
  EXPECT_FALSE(Achievements::OpenLeaderboardById(99));
  ScopedLogLevel level(LOGLEVEL_DEV);
  ScopedLogRecorder log;
  ASSERT_TRUE(Achievements::OpenLeaderboardById(5));
  EXPECT_TRUE(log.Contains("Opening leaderboard 'Fastest Lap' (5)"));
  EXPECT_EQ(m_record.calls.back(), "around 5 10");
  EXPECT_EQ(Achievements::GetOpenLeaderboardId(), 5u);
  EXPECT_FALSE(Achievements::IsShowingAllLeaderboardEntries());
  Frame(DrawLeaderboards);
  text = ReadText();
  for (const char* part : {"FastestLap", "ShowNearby", "ShowBest", "Rank", "Name", "Score", "DateSubmitted",
                           "Downloadingleaderboarddata,pleasewait..."})
  {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }

  Pump();
  const AchievementsKit::LeaderboardEntryList* nearby = Achievements::GetLeaderboardNearbyEntries();
  ASSERT_NE(nearby, nullptr);
  EXPECT_EQ(nearby->entries.size(), 10u);
  Frame(DrawLeaderboards);
  text = ReadText();
  EXPECT_EQ(text.find("Downloading"), std::string::npos);
  EXPECT_NE(text.find("1u1"), std::string::npos);
  // Only the user's own entry is yellow, every column of it.
  EXPECT_EQ(ReadText(SELF_COLOR), Squash("3alice9997" + PrintableTime(1700000003)));
}

// Drawing drives the paging: when the loading row shows and no fetch is pending, the frame itself
// asks for the next page. Pump then delivers it, which is why Pump and Frame alternate here.
TEST_F(AchievementsWindowsTest, ShowBestFetchesPagesOfTwentyAndKeepsAskingAtTheEnd)
{
  ScriptLeaderboards();
  StartWithGame(true, true);
  if (IsSkipped())
    return;
  ASSERT_TRUE(Achievements::PrepareLeaderboardsWindow());
  ASSERT_TRUE(Achievements::OpenLeaderboardById(5));
  Pump();

  ScopedLogLevel level(LOGLEVEL_DEV);
  ScopedLogRecorder log;
  PressKey(ImGuiKey_GamepadL1, DrawLeaderboards);
  ASSERT_TRUE(Achievements::IsShowingAllLeaderboardEntries());
  EXPECT_EQ(m_record.calls.back(), "entries 5 1 20");
  // The upper number is the first rank plus the count, 1 + 20 = 21, and is itself not part of the
  // page.
  EXPECT_TRUE(log.Contains("Fetching entries 1 to 21"));
  // One fetch at a time: drawn again while it is pending, nothing more is asked.
  Frame(DrawLeaderboards);
  // Two frames from PressKey and one more have been drawn by now, yet the call appears once.
  EXPECT_EQ(CountCalls("entries 5 1 20"), 1u);
  EXPECT_NE(ReadText().find("Loading..."), std::string::npos);

  Pump();
  Frame(DrawLeaderboards);
  EXPECT_EQ(m_record.calls.back(), "entries 5 21 20");
  EXPECT_TRUE(log.Contains("Fetching entries 21 to 41"));
  Pump();
  ASSERT_EQ(Achievements::GetLeaderboardEntryLists().size(), 2u);
  EXPECT_EQ(Achievements::GetLeaderboardEntryLists()[1]->entries.size(), 5u);

  // Past the end: the row stays, and each time it shows with nothing pending the same first rank is asked for.
  Frame(DrawLeaderboards);
  // The next first rank is one past the entries held: 20 + 5 + 1 = 26. No entry has that rank, so
  // the answer adds nothing and the following frame asks for 26 again.
  EXPECT_EQ(m_record.calls.back(), "entries 5 26 20");
  Pump();
  Frame(DrawLeaderboards);
  EXPECT_NE(ReadText().find("Loading..."), std::string::npos);
  EXPECT_EQ(CountCalls("entries 5 26 20"), 2u);
  EXPECT_NE(ReadText().find("25u25"), std::string::npos);
  // The highlight belongs to the page whose user index points at it.
  EXPECT_EQ(ReadText(SELF_COLOR), Squash("3alice9997" + PrintableTime(1700000003)));

  // Closing forgets every page and aborts the pending fetch.
  Achievements::CloseLeaderboard();
  EXPECT_EQ(m_record.calls.back(), "abort");
  EXPECT_EQ(m_record.client->PendingFetches(), 0u);
  EXPECT_TRUE(Achievements::GetLeaderboardEntryLists().empty());
  EXPECT_EQ(Achievements::GetOpenLeaderboardId(), 0u);
}

// PressKey draws two frames, so these checks also show that a press switches the tab once and not
// in both frames.
TEST_F(AchievementsWindowsTest, BothShoulderButtonsToggleTheTabs)
{
  ScriptLeaderboards();
  StartWithGame(true, true);
  if (IsSkipped())
    return;
  ASSERT_TRUE(Achievements::PrepareLeaderboardsWindow());
  for (const ImGuiKey key : {ImGuiKey_GamepadL1, ImGuiKey_GamepadR1})
  {
    ASSERT_TRUE(Achievements::OpenLeaderboardById(5));
    Pump();
    EXPECT_FALSE(Achievements::IsShowingAllLeaderboardEntries());
    PressKey(key, DrawLeaderboards);
    EXPECT_TRUE(Achievements::IsShowingAllLeaderboardEntries());
    PressKey(key, DrawLeaderboards);
    EXPECT_FALSE(Achievements::IsShowingAllLeaderboardEntries());
  }
}

// The result is changed between starting a fetch and Pump, so it is the pending fetch that fails.
// The nearby fetch and the page fetch are each tried, and both must end with one toast and the
// board closed.
TEST_F(AchievementsWindowsTest, AFailedFetchShowsAToastAndClosesTheBoard)
{
  ScriptLeaderboards();
  StartWithGame(true, true);
  if (IsSkipped())
    return;
  ASSERT_TRUE(Achievements::PrepareLeaderboardsWindow());

  struct Case
  {
    const char* error;
    bool show_best;
  };
  for (const Case c : {Case{"Server down", false}, Case{"", true}})
  {
    UISeams::toasts.clear();
    // The previous round leaves a failing result behind, which would also break the nearby fetch
    // of the second round.
    m_script.fetch_result = AchievementsKit::RESULT_OK;
    ASSERT_TRUE(Achievements::OpenLeaderboardById(5));
    if (c.show_best)
    {
      // The nearby fetch has to succeed first, or the board would close before a page could be
      // requested.
      Pump();
      PressKey(ImGuiKey_GamepadR1, DrawLeaderboards);
      ASSERT_EQ(m_record.calls.back(), "entries 5 1 20");
    }
    m_script.fetch_result = AchievementsKit::RESULT_NO_RESPONSE;
    m_script.fetch_error = c.error;
    Pump();
    // ASSERT, because toasts[0] is read next; one toast and no more may appear for the failure.
    ASSERT_EQ(UISeams::toasts.size(), 1u);
    EXPECT_EQ(UISeams::toasts[0].title, "Leaderboard download failed");
    EXPECT_EQ(UISeams::toasts[0].message, c.error);
    EXPECT_EQ(UISeams::toasts[0].duration, 10.0f);
    EXPECT_EQ(Achievements::GetOpenLeaderboardId(), 0u);
    EXPECT_EQ(Achievements::GetLeaderboardNearbyEntries(), nullptr);

    // Back to the list of boards.
    Frame(DrawLeaderboards);
    EXPECT_NE(ReadText().find("Thisgamehas2leaderboards."), std::string::npos);
  }
}
} // namespace

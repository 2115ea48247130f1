// The game list window and its settings window: the sort keys and their ties, merging, the grid's columns and
// titles, the details panel's texts, and the folder and scan rows of the settings window.

#include "common/small_string.h"

#include "core/system/emu_folders.h"
#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_list.h"

#include "../seams/ui_host_seams.h"
#include "fullscreen_ui_fixture.h"

#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace
{
// Makes a disc. Fields not set here keep their defaults, and the sort tests use the default
// last_played_time as "never played".
GameList::Entry MakeEntry(std::string path, std::string title)
{
  GameList::Entry entry;
  entry.type = GameList::EntryType::Disc;
  entry.path = std::move(path);
  entry.title = std::move(title);
  return entry;
}

// Fixture with a started UI and a recording host. The game list is shared state outside the
// fixture: SetEntries fills it, SortedTitles and the drawn windows read it, and TearDown empties
// it. Settings are changed through m_base_settings, and what the UI asks of the host is read from
// UIHostSeams::requests.
class FullscreenUIGameListTest : public FullscreenUITest
{
protected:
  void SetUp() override
  {
    FullscreenUITest::SetUp();
    // The reset comes before recording is switched on, so that requests holds nothing from an
    // earlier test.
    UIHostSeams::Reset();
    UIHostSeams::record = true;
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so tests can count on
    // a started UI.
    ASSERT_TRUE(StartUI());
  }

  void TearDown() override
  {
    {
      // The inner scope gives the lock back before the base fixture is torn down.
      const auto lock = GameList::GetLock();
      GameList::TakeEntryList();
    }
    UIHostSeams::Reset();
    FullscreenUITest::TearDown();
  }

  // Replaces the whole list; nothing of the earlier entries is kept.
  static void SetEntries(std::vector<GameList::Entry> entries)
  {
    const auto lock = GameList::GetLock();
    GameList::Internal::ReplaceEntryList(std::move(entries));
  }

  // Builds the sorted list from the current settings and reads it under one lock, since it
  // consists of pointers into the game list. The titles are copied, so the result stays valid once
  // the lock is released.
  static std::vector<std::string> SortedTitles()
  {
    const auto lock = GameList::GetLock();
    FullscreenUI::PopulateGameListEntryList();
    std::vector<std::string> titles;
    for (const GameList::Entry* entry : FullscreenUI::GetGameListSortedEntries())
      titles.push_back(entry->title);
    return titles;
  }

  // Opens the settings window with its focus on the first row, then moves down that many rows.
  void OpenSettingsAtRow(int row)
  {
    FullscreenUI::SetCurrentMainWindow(FullscreenUI::MainWindowKind::GameListSettings);
    ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
    // The window has to be drawn once for the queued focus reset to take effect before keys are
    // sent.
    Frame();
    // Needed so that the first press already moves the focus; otherwise the row count would be
    // off.
    ImGuiFullscreen::ForceKeyNavEnabled();
    for (int i = 0; i < row; i++)
      PressPad(GenericInputBinding::DPadDown);
  }
};
} // namespace

TEST_F(FullscreenUIGameListTest, EachSortKeyOrdersWithTitlesDecidingTiesAndReverseInvertsBoth)
{
  struct Case
  {
    const char* name;
    s32 sort;
    GameList::Entry first; // before second without reverse
    GameList::Entry second;
  };
  // Builds an entry whose file name equals its title and lets the case change just the fields that
  // it is about.
  const auto with = [](const char* title, auto&& change)
  {
    GameList::Entry entry = MakeEntry(std::string("/games/") + title + ".cue", title);
    change(entry);
    return entry;
  };
  const auto none = [](GameList::Entry&) {};
  // Where a key should decide, the titles are mostly given in the opposite order, "b" before "a",
  // so a comparison that fell through to titles would fail. Sizes check the signedness: -1 has to
  // come before 0 as a file size, while 1 << 63 has to come after 1 as an uncompressed size, where
  // a signed reading would make it negative.
  const Case cases[] = {
      {"type: disc before executable", 0, with("b", none),
       with("a", [](auto& e) { e.type = GameList::EntryType::PSExe; })},
      {"type: a disc set counts as a disc, titles decide", 0,
       with("a", [](auto& e) { e.type = GameList::EntryType::DiscSet; }), with("B", none)},
      {"serial: a prefix first", 1, with("z", [](auto& e) { e.serial = "SLUS"; }),
       with("a", [](auto& e) { e.serial = "SLUS-1"; })},
      {"serial: equal serials fall back to titles", 1, with("alpha", [](auto& e) { e.serial = "SLUS-1"; }),
       with("Beta", [](auto& e) { e.serial = "SLUS-1"; })},
      {"title: case-insensitive", 2, with("alpha", none), with("Beta", none)},
      {"file title: a prefix is not an equal", 3,
       []
       {
         // File name and title differ here, so MakeEntry is called directly. Without regard to
         // case, "game" is a prefix of "Game Disc 2". Comparing only the common length would call
         // them equal, and the titles would then put "alpha" before "zed".
         GameList::Entry e = MakeEntry("/x/game.cue", "zed");
         return e;
       }(),
       []
       {
         GameList::Entry e = MakeEntry("/y/Game Disc 2.cue", "alpha");
         return e;
       }()},
      {"time played", 4, with("b", [](auto& e) { e.total_played_time = 10; }),
       with("a", [](auto& e) { e.total_played_time = 20; })},
      {"last played: most recent first", 5, with("b", [](auto& e) { e.last_played_time = 200; }),
       with("a", [](auto& e) { e.last_played_time = 100; })},
      {"last played: never played last", 5, with("b", [](auto& e) { e.last_played_time = 1; }), with("a", none)},
      {"file size: unknown first", 6, with("b", [](auto& e) { e.file_size = -1; }),
       with("a", [](auto& e) { e.file_size = 0; })},
      {"uncompressed size: unsigned", 7, with("b", [](auto& e) { e.uncompressed_size = 1; }),
       with("a", [](auto& e) { e.uncompressed_size = u64(1) << 63; })},
      {"another value sorts by title", 99, with("alpha", [](auto& e) { e.file_size = 9; }), with("beta", none)},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each pair is tried in both directions and with both settings of reverse, which must swap the
    // answers exactly. An entry is never less than itself, as std::sort requires.
    EXPECT_TRUE(FullscreenUI::GameListEntryLess(&c.first, &c.second, c.sort, false));
    EXPECT_FALSE(FullscreenUI::GameListEntryLess(&c.second, &c.first, c.sort, false));
    EXPECT_TRUE(FullscreenUI::GameListEntryLess(&c.second, &c.first, c.sort, true));
    EXPECT_FALSE(FullscreenUI::GameListEntryLess(&c.first, &c.second, c.sort, true));
    EXPECT_FALSE(FullscreenUI::GameListEntryLess(&c.first, &c.first, c.sort, false));
  }
}

TEST_F(FullscreenUIGameListTest, TheListFollowsTheSortSettingsAndMergesDiscSets)
{
  std::vector<GameList::Entry> entries;
  entries.push_back(MakeEntry("/g/old.cue", "Old"));
  entries.back().last_played_time = 100;
  entries.push_back(MakeEntry("/g/new.cue", "New"));
  entries.back().last_played_time = 300;
  entries.push_back(MakeEntry("/g/never.cue", "Never"));
  entries.push_back(MakeEntry("Quest", "Quest"));
  entries.back().type = GameList::EntryType::DiscSet;
  entries.back().last_played_time = 200;
  // Each disc uses its path as its title and names the set's path as its disc_set_name.
  for (const char* disc : {"/g/quest1.cue", "/g/quest2.cue"})
  {
    entries.push_back(MakeEntry(disc, disc));
    entries.back().disc_set_name = "Quest";
    entries.back().disc_set_member = true;
  }
  SetEntries(std::move(entries));

  // Key 5 is last played, most recent first: 300, 200, 100 and then the entry never played. The
  // set stands in for its two discs.
  m_base_settings.SetIntValue("Main", "FullscreenUIGameSort", 5);
  EXPECT_EQ(SortedTitles(), std::vector<std::string>({"New", "Quest", "Old", "Never"}));
  m_base_settings.SetBoolValue("Main", "FullscreenUIGameSortReverse", true);
  EXPECT_EQ(SortedTitles(), std::vector<std::string>({"Never", "Old", "Quest", "New"}));

  m_base_settings.SetIntValue("Main", "FullscreenUIGameSort", 2);
  m_base_settings.SetBoolValue("Main", "FullscreenUIGameSortReverse", false);
  // Without merging the set's own entry goes and its two discs appear. They lead the title order
  // because "/" sorts before letters.
  m_base_settings.SetBoolValue("Main", "FullscreenUIMergeDiscSets", false);
  EXPECT_EQ(SortedTitles(), std::vector<std::string>({"/g/quest1.cue", "/g/quest2.cue", "Never", "New", "Old"}));
}

TEST_F(FullscreenUIGameListTest, TheKeptOrderIsBuiltAgainWhenAnEntryChanges)
{
  // Played times and titles are written to the data folder.
  UseFolder(EmuFolders::DataRoot, "data");

  std::vector<GameList::Entry> entries;
  entries.push_back(MakeEntry("/g/a.cue", "Alpha"));
  entries.back().serial = "SLUS-00001";
  entries.back().last_played_time = 100;
  entries.push_back(MakeEntry("/g/b.cue", "Beta"));
  entries.back().serial = "SLUS-00002";
  entries.back().last_played_time = 200;
  SetEntries(std::move(entries));

  m_base_settings.SetIntValue("Main", "FullscreenUIGameSort", 5);
  EXPECT_EQ(SortedTitles(), std::vector<std::string>({"Beta", "Alpha"}));
  // Nothing changed since the call before, so the kept order has to give the same answer again.
  EXPECT_EQ(SortedTitles(), std::vector<std::string>({"Beta", "Alpha"}));

  // Alpha's last played time goes from 100 to 300, past Beta's 200. The list keeps its length and
  // settings, so only the changed entry can cause the new order.
  GameList::AddPlayedTimeForSerial("SLUS-00001", 300, 10);
  EXPECT_EQ(SortedTitles(), std::vector<std::string>({"Alpha", "Beta"}));
  // Clearing takes Alpha's last played time away, which puts it behind Beta again.
  GameList::ClearPlayedTimeForSerial("SLUS-00001");
  EXPECT_EQ(SortedTitles(), std::vector<std::string>({"Beta", "Alpha"}));

  m_base_settings.SetIntValue("Main", "FullscreenUIGameSort", 2);
  EXPECT_EQ(SortedTitles(), std::vector<std::string>({"Alpha", "Beta"}));
  // The new title has to move the entry as well as rename it: "Zeta" now follows "Beta".
  GameList::SaveCustomTitleForPath("/g/a.cue", "Zeta");
  EXPECT_EQ(SortedTitles(), std::vector<std::string>({"Beta", "Zeta"}));

  // A list replaced by one of the same length is a new list, never the old pointers.
  std::vector<GameList::Entry> replaced;
  replaced.push_back(MakeEntry("/g/c.cue", "Gamma"));
  replaced.push_back(MakeEntry("/g/d.cue", "Delta"));
  SetEntries(std::move(replaced));
  EXPECT_EQ(SortedTitles(), std::vector<std::string>({"Delta", "Gamma"}));
}

TEST_F(FullscreenUIGameListTest, TheFileTitleOrderIsAStrictWeakOrdering)
{
  // Names built from few letters of both cases, so that prefixes and case-only differences are common.
  std::mt19937 rng(114);
  std::vector<GameList::Entry> entries;
  for (int i = 0; i < 60; i++)
  {
    std::string name;
    // Lengths of 0 to 3 over two letters give at most 1 + 2 + 4 + 8 = 15 names when case is
    // ignored, and the titles add a factor of two. With 60 entries for 30 possible keys, some
    // entries must tie, which the equivalence checks below depend on.
    const int length = static_cast<int>(rng() % 4);
    for (int j = 0; j < length; j++)
      name += "aAbB"[rng() % 4];
    entries.push_back(MakeEntry("/g/" + name + ".cue", std::string(1, "xXy"[rng() % 3])));
  }

  for (const bool reverse : {false, true})
  {
    const auto less = [reverse](const GameList::Entry& a, const GameList::Entry& b)
    { return FullscreenUI::GameListEntryLess(&a, &b, 3, reverse); };
    // Two entries are equivalent when neither is less than the other. A strict weak ordering needs
    // this relation to be transitive too, not only less itself.
    const auto equivalent = [&less](const GameList::Entry& a, const GameList::Entry& b)
    { return !less(a, b) && !less(b, a); };
    for (const GameList::Entry& a : entries)
    {
      EXPECT_FALSE(less(a, a));
      for (const GameList::Entry& b : entries)
      {
        if (less(a, b))
        {
          EXPECT_FALSE(less(b, a)) << a.path << " " << b.path;
        }
        // All 60 x 60 x 60 triples are tried for each direction, so a cycle of three entries
        // cannot go unnoticed.
        for (const GameList::Entry& c : entries)
        {
          if (less(a, b) && less(b, c))
          {
            EXPECT_TRUE(less(a, c)) << a.path << " " << b.path << " " << c.path;
          }
          if (equivalent(a, b) && equivalent(b, c))
          {
            EXPECT_TRUE(equivalent(a, c)) << a.path << " " << b.path << " " << c.path;
          }
        }
      }
    }
  }
}

TEST_F(FullscreenUIGameListTest, TheGridCentresWholeColumns)
{
  // The widths and positions below are in pixels and match the layout units only at a scale of 1.
  ASSERT_EQ(ImGuiFullscreen::g_layout_scale, 1.0f);
  // A column is 256 wide. In 1000 pixels three fit and take 768, and half of the remaining 232 is
  // the start of 116. Five fill 1280 exactly. A width of 100 is less than a column but still gets
  // one, starting at 0 and not at a negative position.
  const struct
  {
    float width;
    int columns;
    float start_x;
  } cases[] = {{1000.0f, 3, 116.0f}, {1280.0f, 5, 0.0f}, {256.0f, 1, 0.0f}, {100.0f, 1, 0.0f}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.width);
    const FullscreenUI::GameGridLayout layout = FullscreenUI::GetGameGridLayout(c.width);
    EXPECT_EQ(layout.columns, c.columns);
    EXPECT_EQ(layout.start_x, c.start_x);
  }
}

TEST_F(FullscreenUIGameListTest, TheGridDrawsItsCardsInColumnsFromTheStart)
{
  std::vector<GameList::Entry> entries;
  // Two rows at both widths, so that no scroll bar narrows the window.
  for (int i = 0; i < 6; i++)
    entries.push_back(MakeEntry(fmt::format("/g/{}.cue", i), fmt::format("Game {}", i)));
  SetEntries(std::move(entries));
  FullscreenUI::SetCurrentMainWindow(FullscreenUI::MainWindowKind::GameList);
  ASSERT_EQ(FullscreenUI::GetGameListView(), FullscreenUI::GameListView::Grid);

  // Without a background the grid window's vertices are its cards'.
  ImGuiFullscreen::UIBackgroundColor.w = 0.0f;
  // Each card sits inside its 256-unit item by the 15-unit frame padding, and the item leaves 20 units of spacing at
  // its right. Five columns fill 1280 pixels from x = 0; three are centred in 1000 pixels, from x = 116. A display
  // 1000 pixels wide scales the layout by 1000 / 1280, which the interface size multiplier takes back to 1.
  const struct
  {
    u32 width;
    float multiplier;
    int columns;
    float start_x;
  } cases[] = {{1280, 1.0f, 5, 0.0f}, {1000, 1280.0f / 1000.0f, 3, 116.0f}};
  // The multiplier is global, so a destructor puts it back even when an ASSERT leaves the test
  // early.
  struct RestoreScale
  {
    ~RestoreScale() { ImGuiFullscreen::SetLayoutScaleMultiplier(1.0f); }
  } restore_scale;
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.width);
    m_fake_device->MutableWindowInfo().width = c.width;
    ImGuiFullscreen::SetLayoutScaleMultiplier(c.multiplier);
    // Makes the UI take over the width just set on the fake device, together with the new
    // multiplier.
    ImGuiManager::WindowResized();
    Frame();
    // ImGui decides on scroll bars from the content size of the frame before, so the second frame
    // is the one measured.
    Frame();
    ASSERT_NEAR(ImGuiFullscreen::g_layout_scale, 1.0f, 1e-6f);
    ImGuiWindow* grid = ImGui::FindWindowByName("game_grid");
    ASSERT_NE(grid, nullptr);
    // The work area is as wide as the display only if neither a scroll bar nor window padding
    // takes space from it.
    EXPECT_FLOAT_EQ(grid->WorkRect.GetWidth(), static_cast<float>(c.width));
    float min_x = 1e9f, max_x = -1e9f;
    // The leftmost and rightmost vertices give the outer edges of the first and the last column.
    for (const ImDrawVert& v : grid->DrawList->VtxBuffer)
    {
      min_x = std::min(min_x, v.pos.x);
      max_x = std::max(max_x, v.pos.x);
    }
    EXPECT_NEAR(min_x, c.start_x + 15.0f, 1.0f);
    // A card ends 15 units inside its item, and the item is 256 - 20 = 236 wide. At 1280 the cards
    // span 15 to 4 * 256 + 221 = 1245, and at 1000 they span 131 to 116 + 2 * 256 + 221 = 849.
    EXPECT_NEAR(max_x, c.start_x + static_cast<float>(c.columns - 1) * 256.0f + 236.0f - 15.0f, 1.0f);
  }
}

TEST_F(FullscreenUIGameListTest, GridTitlesAreCutOnACharacterBoundary)
{
  // The longest title in bytes that is shown whole. One byte more and the title is cut to 31 bytes
  // or fewer, followed by the ellipsis.
  const std::string thirty_one(31, 'a');
  const struct
  {
    std::string title;
    std::string shown;
  } cases[] = {
      {thirty_one, thirty_one},
      {thirty_one + "b", thirty_one + "..."},
      // U+00E9 takes bytes 30 and 31: it does not fit, so it goes whole.
      {std::string(30, 'a') + "\xC3\xA9" + "zz", std::string(30, 'a') + "..."},
      // A three-byte character ending at byte 30 stays.
      {std::string(28, 'a') + "\xE2\x82\xAC" + "zz", std::string(28, 'a') + "\xE2\x82\xAC" + "..."},
  };
  for (const auto& c : cases)
  {
    SmallString buffer;
    EXPECT_EQ(FullscreenUI::GetGridTitle(c.title, buffer), c.shown);
  }
}

TEST_F(FullscreenUIGameListTest, GridTitlesAreShortenedToTheirCellWithAnEllipsis)
{
  // CalcTextSize measures with the current font, so the font is pushed before the limits in the
  // cases are worked out.
  ImGui::PushFont(ImGuiFullscreen::g_medium_font);
  // A string_view need not end in a null character, so the end of the text is passed explicitly.
  const auto width = [](std::string_view text)
  { return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x; };
  const std::string title = "A Rather Long Game Title For The Grid";
  const std::string short_title = "Short";
  const std::string accented = std::string(20, 'W') + "\xC3\xA9\xC3\xA9\xC3\xA9";
  // The limits lie on the edges: "A Rather..." fits its own exact width, but one pixel less has to
  // drop more. The accented title has room for one of its three two-byte characters. At a limit of
  // 1 not even the ellipsis fits, and at 10000 only the byte limit cuts.
  const struct
  {
    std::string title;
    float max_width;
  } cases[] = {
      // The 31 bytes and the ellipsis do not fit a grid cell in this font.
      {title, 206.0f},
      {title, width("A Rather...")},
      {title, width("A Rather...") - 1.0f},
      {accented, width(std::string(20, 'W') + "\xC3\xA9...") + 0.5f},
      {short_title, width(short_title)},
      {title, 1.0f},
      {title, 10000.0f},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(fmt::format("{} in {}", c.title, c.max_width));
    SmallString buffer;
    // Copied into a string of its own, so the checks do not depend on what happens to the buffer.
    const std::string shown(FullscreenUI::FitGridTitle(c.title, c.max_width, buffer));
    SmallString capped;
    const std::string_view byte_capped = FullscreenUI::GetGridTitle(c.title, capped);
    // When the title as cut by bytes already fits, fitting it to the width must not change it
    // further.
    if (width(byte_capped) <= c.max_width)
    {
      EXPECT_EQ(shown, byte_capped);
      continue;
    }
    ASSERT_TRUE(shown.ends_with("..."));
    const std::string kept = shown.substr(0, shown.size() - 3);
    EXPECT_TRUE(c.title.starts_with(kept));
    // Spaces before the ellipsis are dropped: "A Rather..." and not "A Rather ...".
    EXPECT_FALSE(kept.ends_with(' '));
    // With nothing kept, the ellipsis stands alone and may be wider than the limit, so the width
    // checks do not apply.
    if (kept.empty())
      continue;
    EXPECT_LE(width(shown), c.max_width);
    // One more word character of the title would not have fitted, and no character is cut.
    size_t next = kept.size();
    // Finds the end of the next character that is not a space. After "A Rather", 8 bytes long, the
    // space at 8 is skipped and next ends at 10, after the "L". Bytes of the form 10xxxxxx
    // continue a UTF-8 character, so an accented letter is taken with both its bytes.
    while (next < c.title.size() && c.title[next] == ' ')
      next++;
    next++;
    while (next < c.title.size() && (static_cast<u8>(c.title[next]) & 0xC0u) == 0x80u)
      next++;
    // Shows that the result is as long as possible, where the check above only shows that it is
    // short enough.
    EXPECT_GT(width(c.title.substr(0, next) + "..."), c.max_width);
    // The first byte left out must begin a character; a continuation byte here would mean that the
    // cut went through one.
    EXPECT_NE(static_cast<u8>(c.title[kept.size()]) & 0xC0u, 0x80u);
  }
  ImGui::PopFont();
}

TEST_F(FullscreenUIGameListTest, TheDetailsPanelDescribesTheSelectedGame)
{
  EXPECT_EQ(FullscreenUI::FormatGameListFileSize(-1).view(), "Unknown File Size");
  EXPECT_EQ(FullscreenUI::FormatGameListFileSize(1048576).view(), "File Size: 1.00 MB");

  GameList::Entry entry = MakeEntry("/g/quest.cue", "Quest");
  entry.serial = "SLUS-00001";
  entry.genre = "Adventure";
  // Another negative number than the -1 above, so every size below zero has to read as unknown.
  entry.file_size = -5;
  entry.uncompressed_size = 3 * 1048576;
  entry.region = DiscRegion::NTSC_U;
  const FullscreenUI::GameListDetails details = FullscreenUI::GetGameListDetails(&entry);
  EXPECT_EQ(details.file_size, "Unknown File Size");
  EXPECT_EQ(details.uncompressed_size, "Uncompressed Size: 3.00 MB");
  EXPECT_EQ(details.genre, "Genre: Adventure");
  // The flag's file name spells the region with a hyphen, unlike the enumerator NTSC_U.
  EXPECT_EQ(details.region_flag, "fullscreenui/NTSC-U.png");

  // The list view with nothing hovered, empty or not, says so in its details panel.
  FullscreenUI::SetCurrentMainWindow(FullscreenUI::MainWindowKind::GameList);
  // F1 switches from the grid, the view at the start, to the list.
  PressKey(ImGuiKey_F1);
  ASSERT_EQ(FullscreenUI::GetGameListView(), FullscreenUI::GameListView::List);
  for (const bool empty : {true, false})
  {
    if (!empty)
      SetEntries({entry});
    // Recording is on for one frame only, so texts holds just what that frame drew.
    UIHostSeams::record_texts = true;
    UIHostSeams::texts.clear();
    Frame();
    UIHostSeams::record_texts = false;
    EXPECT_TRUE(Contains(UIHostSeams::texts, "No Game Selected")) << empty;
  }
}

TEST_F(FullscreenUIGameListTest, AddingAFolderScansItWithItsSubfolders)
{
  // The folder is already listed without its subfolders. Adding it again has to move it to
  // RecursivePaths, not leave it in both lists.
  m_base_settings.SetStringList("GameList", "Paths", {"/games/a"});
  OpenSettingsAtRow(0);
  PressPad(GenericInputBinding::Cross);
  ASSERT_TRUE(UISeams::file_selector.has_value());
  EXPECT_TRUE(UISeams::file_selector->select_directory);
  // Stands in for the user choosing a folder. The cancelled selector below calls it with an empty
  // string.
  UISeams::file_selector->callback("/games/a");
  Frame();

  EXPECT_EQ(m_base_settings.GetStringList("GameList", "Paths"), std::vector<std::string>());
  EXPECT_EQ(m_base_settings.GetStringList("GameList", "RecursivePaths"), std::vector<std::string>({"/games/a"}));
  EXPECT_EQ(UIHostSeams::requests, std::vector<std::string>({"RefreshGameListAsync(false)"}));
  ASSERT_EQ(FullscreenUI::GetGameListDirectoryCache().size(), 1u);
  // The second member of a cache entry tells whether subfolders are scanned.
  EXPECT_TRUE(FullscreenUI::GetGameListDirectoryCache()[0].second);

  // A cancelled selector adds nothing.
  UIHostSeams::requests.clear();
  PressPad(GenericInputBinding::Cross);
  ASSERT_TRUE(UISeams::file_selector.has_value());
  UISeams::file_selector->callback(std::string());
  Frame();
  EXPECT_TRUE(UIHostSeams::requests.empty());
}

TEST_F(FullscreenUIGameListTest, TheFolderMenuTogglesSubfoldersAndRemovesTheFolder)
{
  m_base_settings.SetStringList("GameList", "Paths", {"/games/a"});
  {
    // The folder rows are drawn from this cache, so it is filled, under the settings lock, before
    // the window opens. Row 1, after the add row, is then "/games/a".
    const auto lock = Host::GetSettingsLock();
    FullscreenUI::PopulateGameListDirectoryCache(&m_base_settings);
  }
  OpenSettingsAtRow(1);
  PressPad(GenericInputBinding::Cross);
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  EXPECT_EQ(UISeams::choice_dialog->title, "/games/a");
  ASSERT_EQ(UISeams::choice_dialog->options.size(), 4u);
  // Option 1 names what choosing it would do, not the present state, so its text and icon change
  // after the toggle.
  EXPECT_EQ(UISeams::choice_dialog->options[1].first, "\uF65E Enable Subdirectory Scanning");

  auto callback = UISeams::choice_dialog->callback;
  callback(1, {}, false);
  Frame();
  EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
  // Cleared so that the next assertion sees only a dialog opened by the next press.
  UISeams::choice_dialog.reset();
  EXPECT_EQ(m_base_settings.GetStringList("GameList", "Paths"), std::vector<std::string>());
  EXPECT_EQ(m_base_settings.GetStringList("GameList", "RecursivePaths"), std::vector<std::string>({"/games/a"}));

  // The focus is still on the folder's row, so the same button opens its menu again.
  PressPad(GenericInputBinding::Cross);
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  EXPECT_EQ(UISeams::choice_dialog->options[1].first, "\uF65D Disable Subdirectory Scanning");
  callback = UISeams::choice_dialog->callback;
  callback(2, {}, false);
  EXPECT_EQ(m_base_settings.GetStringList("GameList", "RecursivePaths"), std::vector<std::string>());
  EXPECT_TRUE(FullscreenUI::GetGameListDirectoryCache().empty());
  // The toggle and the removal each ask for one scan, neither of them a full one.
  EXPECT_EQ(UIHostSeams::requests,
            std::vector<std::string>({"RefreshGameListAsync(false)", "RefreshGameListAsync(false)"}));

  // "Open in File Browser" opens the folder's address; cancelling does nothing.
  UIHostSeams::requests.clear();
  // The callback still works after its folder has left the list and the cache, so it cannot rely
  // on looking the folder up there.
  callback(-1, {}, false);
  callback(0, {}, false);
  Frame();
  EXPECT_EQ(UIHostSeams::requests, std::vector<std::string>({"OpenURL(file:///games/a)"}));
}

TEST_F(FullscreenUIGameListTest, TheScanRowsAskTheHostForANewOrAFullScan)
{
  // Add, four list rows, the covers folder and the downloader come before them.
  OpenSettingsAtRow(7);
  // The focus is on row 7, the eighth, as no folder is listed. It asks for a scan with false, and
  // the row below asks for a full one with true.
  PressPad(GenericInputBinding::Cross);
  PressPad(GenericInputBinding::DPadDown);
  PressPad(GenericInputBinding::Cross);
  EXPECT_EQ(UIHostSeams::requests,
            std::vector<std::string>({"RefreshGameListAsync(false)", "RefreshGameListAsync(true)"}));
}

TEST_F(FullscreenUIGameListTest, KeysSwitchTheViewAndOpenTheSettings)
{
  // A stored value of 1 opens the game list in the list view, although the grid is the view
  // otherwise started with.
  m_base_settings.SetIntValue("Main", "DefaultFullscreenUIGameView", 1);
  FullscreenUI::SwitchToGameList();
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), FullscreenUI::MainWindowKind::GameList);
  EXPECT_EQ(FullscreenUI::GetGameListView(), FullscreenUI::GameListView::List);
  PressKey(ImGuiKey_F1);
  EXPECT_EQ(FullscreenUI::GetGameListView(), FullscreenUI::GameListView::Grid);
  PressKey(ImGuiKey_F2);
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), FullscreenUI::MainWindowKind::GameListSettings);
  // Going back from the settings returns to the game list that they were opened from, not to the
  // landing window.
  PressPad(GenericInputBinding::Circle);
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), FullscreenUI::MainWindowKind::GameList);
}

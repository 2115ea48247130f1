// The landing window and its shelves, the heading's battery status, and the start-game, exit and about windows:
// what they open, boot and ask of the host.

#include "common/file_system.h"
#include "common/path.h"
#include "common/scm_version.h"

#include "core/system/emu_folders.h"
#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_list.h"

#include "../seams/ui_host_seams.h"
#include "draw_list_text.h"
#include "fullscreen_ui_fixture.h"

#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using Devices = std::vector<std::pair<std::string, std::string>>;

// Each test starts with the UI up on the landing window, and with host requests and boots recorded
// in UIHostSeams::requests and UISeams::boots. A test drives the window by keyboard, pad or mouse
// and then compares these records, the toasts and the texts drawn. The game list, the battery root
// and the about links outlive a test, so TearDown puts them back.
class FullscreenUILandingTest : public FullscreenUITest
{
protected:
  void SetUp() override
  {
    FullscreenUITest::SetUp();
    // The save state folder is pointed at the test's own one before the UI starts, so that a
    // search for resume states finds only what a test puts there.
    UseFolder(EmuFolders::SaveStates, "savestates");
    UIHostSeams::Reset();
    // Set after the reset, which would otherwise be free to clear it again.
    UIHostSeams::record = true;
    UISeams::record_boots = true;
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a UI
    // or from another window.
    ASSERT_TRUE(StartUI());
    ASSERT_EQ(FullscreenUI::GetCurrentMainWindow(), FullscreenUI::MainWindowKind::Landing);
  }

  void TearDown() override
  {
    {
      // The lock is held only for these braces; the list taken out is dropped at once, which
      // leaves the next test an empty one.
      const auto lock = GameList::GetLock();
      GameList::TakeEntryList();
    }
    FullscreenUI::SetPowerSupplyRoot("/sys/class/power_supply");
    FullscreenUI::SetAboutLinks({});
    FullscreenUI::CloseSaveStateSelector();
    UIHostSeams::Reset();
    // The base goes last, as the calls above still work on the running UI.
    FullscreenUITest::TearDown();
  }

  // Games "Game 00" to "Game NN" without serials (so that a choice boots at once), played as given.
  static void SetGames(int count, std::vector<s64> last_played = {})
  {
    // The entries are built before the lock is taken, which then covers only the swap.
    std::vector<GameList::Entry> entries;
    for (int i = 0; i < count; i++)
    {
      GameList::Entry entry;
      entry.path = fmt::format("/games/{:02}.cue", i);
      entry.title = fmt::format("Game {:02}", i);
      // A list of times shorter than the count leaves the remaining games with their default time,
      // so SetGames(4) gives four games that were never played.
      if (static_cast<size_t>(i) < last_played.size())
        entry.last_played_time = last_played[i];
      entries.push_back(std::move(entry));
    }
    const auto lock = GameList::GetLock();
    GameList::Internal::ReplaceEntryList(std::move(entries));
  }

  // The shelf's own child window, found by its id in the window names.
  static ImGuiWindow* FindShelf(const char* id)
  {
    // ImGui names a child window "parent/id_hash", so the slash and the underscore make the whole
    // id match: "/library_" and not a longer id that merely contains "library".
    const std::string part = std::string("/") + id + "_";
    for (ImGuiWindow* window : GImGui->Windows)
    {
      // ImGui keeps windows that are no longer drawn in this list. WasActive is copied from Active
      // when a new frame starts, so a shelf is found only once a second frame has followed the one
      // that first drew it; hence the pairs of frames before the calls.
      if (std::string_view(window->Name).find(part) != std::string_view::npos && window->WasActive)
        return window;
    }
    return nullptr;
  }

  // Screen position of a card's middle: the margin of 14, then a step of 180 (160 wide and 20
  // apart) for each card before it, then half a card. Card 3 of an unscrolled shelf lies 14 + 540
  // + 80 = 634 right of the shelf's edge. This fits only a shelf of equal cards, not one that
  // begins with the wide featured card. The result holds for the scroll position at the time of
  // the call.
  static ImVec2 CardCentre(ImGuiWindow* shelf, int index)
  {
    return ImVec2(shelf->Pos.x + 14.0f + static_cast<float>(index) * 180.0f + 80.0f - shelf->Scroll.x,
                  shelf->Pos.y + 14.0f + 80.0f);
  }

  // From a pixel away, so that the mouse has moved: a pointer that has not moved since the keyboard or the pad last
  // navigated hovers nothing.
  static void MoveMouse(const ImVec2& pos)
  {
    for (const float offset : {1.0f, 0.0f})
    {
      // The pointer comes to rest on the exact position in the second round; each round has its
      // own frame, so that ImGui sees two separate moves.
      ImGui::GetIO().AddMousePosEvent(pos.x + offset, pos.y);
      AdvanceSeconds(1.0 / 60.0);
      Frame();
    }
  }

  // Events reach the frame after the one they were given in.
  static void MouseButton(bool down)
  {
    ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, down);
    AdvanceSeconds(1.0 / 60.0);
    Frame();
    Frame();
  }
};
} // namespace

// Up to fifteen games each get a card. The sixteenth game brings no card of its own but the "All
// Games" card, so both rounds expect as many cards as games, and only the text read from the last
// card tells the two cases apart.
TEST_F(FullscreenUILandingTest, MoreThanFifteenGamesAddAnAllGamesCardThatOpensTheGameList)
{
  // Cards are 160 wide, 20 apart, inside 14-unit margins.
  for (const auto& [games, cards] : {std::pair{15, 15}, std::pair{16, 16}})
  {
    SCOPED_TRACE(games);
    // Two frames follow because ImGui works out ContentSize when a window begins, from what was
    // laid out the frame before. After one frame the width would still be that of the previous
    // list.
    SetGames(games);
    Frame();
    Frame();
    ImGuiWindow* shelf = FindShelf("library");
    ASSERT_NE(shelf, nullptr);
    // For 15 cards this is 14 + 2400 + 280 + 14 = 2708, for 16 it is 2888.
    EXPECT_FLOAT_EQ(shelf->ContentSize.x, 14.0f + cards * 160.0f + (cards - 1) * 20.0f + 14.0f);
  }

  // The view the game list opens in is read from this setting, so it has to be stored before the
  // card is pressed; the List expectation below depends on it.
  m_base_settings.SetIntValue("Main", "DefaultFullscreenUIGameView", 1);
  ImGuiWindow* shelf = FindShelf("library");
  // Unscrolled, the last card's middle would be 2794 right of the shelf's edge. The scroll is only
  // a request that ImGui applies when the window next begins, so a frame has to pass before the
  // card is read or its centre computed.
  ImGui::SetScrollX(shelf, shelf->ScrollMax.x);
  Frame();
  // The last card names the count of all games (its grid icon, missing from the tests' font, reads as '?'; blanks
  // draw no glyphs).
  const std::string card_texts = ReadDrawnText(shelf->DrawList, 0, ImGuiFullscreen::g_large_font,
                                               ImGui::GetColorU32(ImGuiFullscreen::UIPrimaryTextColor))
                                     .text;
  EXPECT_NE(card_texts.find("AllGames(16)"), std::string::npos) << card_texts;
  // Index 15 is the sixteenth card, the one after the fifteen games.
  MoveMouse(CardCentre(shelf, 15));
  MouseButton(true);
  MouseButton(false);
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), FullscreenUI::MainWindowKind::GameList);
  EXPECT_EQ(FullscreenUI::GetGameListView(), FullscreenUI::GameListView::List);
  // The card opens a window and must not be taken for the game at the same index.
  EXPECT_TRUE(UISeams::boots.empty());
}

TEST_F(FullscreenUILandingTest, OnlyPlayedGamesContinueWithTheNewestFeatured)
{
  // Game 01 has the time 0, which means never played. The others sort by newest first: 300, 200,
  // 100, so Game 02, Game 03, Game 00.
  SetGames(4, {100, 0, 300, 200});
  {
    // The lists hold pointers into the game list, so the lock is kept for as long as they are read
    // and released before the next frame is drawn.
    const auto lock = GameList::GetLock();
    std::vector<const GameList::Entry*> recent, library;
    FullscreenUI::BuildLandingLists(&recent, &library);
    std::vector<std::string> titles;
    for (const GameList::Entry* entry : recent)
      titles.push_back(entry->title);
    EXPECT_EQ(titles, std::vector<std::string>({"Game 02", "Game 03", "Game 00"}));
    // Being played does not take a game out of the library: all four stay there.
    EXPECT_EQ(library.size(), 4u);
  }

  Frame();
  const std::vector<std::string> texts = TextsOfOneFrame();
  EXPECT_TRUE(Contains(texts, "Continue Playing"));
  EXPECT_TRUE(Contains(texts, "Library"));
  // The featured card is 512 wide, the two others 160.
  ImGuiWindow* recent = FindShelf("recent");
  ASSERT_NE(recent, nullptr);
  // 14 + 512 + 2 * 180 + 14 = 900; a second featured card, or a card for the unplayed game, would
  // change the sum.
  EXPECT_FLOAT_EQ(recent->ContentSize.x, 14.0f + 512.0f + 2 * (20.0f + 160.0f) + 14.0f);
  // Only the featured card carries the "Resume" pill.
  const std::string pills = ReadDrawnText(recent->DrawList, 0, ImGuiFullscreen::g_medium_font,
                                          ImGui::GetColorU32(ImGuiFullscreen::UISecondaryTextColor))
                                .text;
  size_t resumes = 0;
  // The pills are told from other texts by their font and colour. The search resumes one character
  // after each hit, so every occurrence is counted.
  for (size_t pos = pills.find("Resume"); pos != std::string::npos; pos = pills.find("Resume", pos + 1))
    resumes++;
  EXPECT_EQ(resumes, 1u) << pills;

  // Nothing played: no such shelf.
  SetGames(4);
  EXPECT_FALSE(Contains(TextsOfOneFrame(), "Continue Playing"));
  SetGames(0);
  EXPECT_TRUE(Contains(TextsOfOneFrame(), "No games found. Add a folder with your games in Settings > Game List."));
}

// The lists are cached, and the build count shows when they are made anew. Each step below changes
// the game list in one way and expects both the new content and exactly one more build, so a cache
// that is never refreshed and one that is refreshed every frame both fail.
TEST_F(FullscreenUILandingTest, TheShelvesAreKeptUntilTheGameListChanges)
{
  // Played times and titles are written to the data folder.
  UseFolder(EmuFolders::DataRoot, "data");

  // Made by hand rather than by SetGames, because the played time calls find their entry by its
  // serial.
  std::vector<GameList::Entry> entries;
  for (int i = 0; i < 3; i++)
  {
    GameList::Entry entry;
    entry.path = fmt::format("/games/{:02}.cue", i);
    entry.title = fmt::format("Game {:02}", i);
    entry.serial = fmt::format("SLUS-0000{}", i);
    entries.push_back(std::move(entry));
  }
  {
    const auto lock = GameList::GetLock();
    GameList::Internal::ReplaceEntryList(std::move(entries));
  }

  // Reads the cached lists the way the window does and copies the titles while the lock is held,
  // since the entries pointed to may go away once it is released.
  const auto titles = [](bool recent)
  {
    const auto lock = GameList::GetLock();
    const FullscreenUI::LandingLists& lists = FullscreenUI::GetLandingLists();
    std::vector<std::string> ret;
    for (const GameList::Entry* entry : recent ? lists.recent : lists.library)
      ret.push_back(entry->title);
    return ret;
  };

  std::vector<std::string> texts = TextsOfOneFrame();
  EXPECT_FALSE(Contains(texts, "Continue Playing"));
  EXPECT_TRUE(Contains(texts, "3"));
  // The count after the first drawing is the base for all later checks, so it does not matter how
  // many builds came before.
  const u64 builds = FullscreenUI::GetLandingListBuildCount();
  Frame();
  Frame();
  EXPECT_EQ(FullscreenUI::GetLandingListBuildCount(), builds);

  // Each change is drawn in the very next frame, from lists built once for it.
  GameList::AddPlayedTimeForSerial("SLUS-00002", 300, 10);
  EXPECT_TRUE(Contains(TextsOfOneFrame(), "Continue Playing"));
  EXPECT_EQ(FullscreenUI::GetLandingListBuildCount(), builds + 1);
  GameList::AddPlayedTimeForSerial("SLUS-00000", 400, 10);
  Frame();
  EXPECT_EQ(FullscreenUI::GetLandingListBuildCount(), builds + 2);
  // The time 400 is later than 300, so Game 00 leads although Game 02 was reported first.
  EXPECT_EQ(titles(true), std::vector<std::string>({"Game 00", "Game 02"}));

  GameList::ClearPlayedTimeForSerial("SLUS-00000");
  // Two changes without a frame between them cost a single build: the lists are made when they are
  // next asked for, not at each change.
  GameList::ClearPlayedTimeForSerial("SLUS-00002");
  EXPECT_FALSE(Contains(TextsOfOneFrame(), "Continue Playing"));
  EXPECT_EQ(FullscreenUI::GetLandingListBuildCount(), builds + 3);

  GameList::SaveCustomTitleForPath("/games/00.cue", "Zeta");
  Frame();
  EXPECT_EQ(FullscreenUI::GetLandingListBuildCount(), builds + 4);
  // The custom title also moves the entry: as "Zeta" it sorts behind Game 01 and Game 02.
  EXPECT_EQ(titles(false), std::vector<std::string>({"Game 01", "Game 02", "Zeta"}));

  // A replaced list is new even at the same length: nothing of the old one is kept.
  SetGames(3, {0, 50, 0});
  texts = TextsOfOneFrame();
  EXPECT_TRUE(Contains(texts, "Continue Playing"));
  EXPECT_TRUE(Contains(texts, "3"));
  EXPECT_EQ(FullscreenUI::GetLandingListBuildCount(), builds + 5);
  EXPECT_EQ(titles(true), std::vector<std::string>({"Game 01"}));
  // The custom title belonged to the replaced entries, so Game 00 is back under its own name and
  // in first place.
  EXPECT_EQ(titles(false), std::vector<std::string>({"Game 00", "Game 01", "Game 02"}));
  SetGames(4);
  texts = TextsOfOneFrame();
  EXPECT_FALSE(Contains(texts, "Continue Playing"));
  EXPECT_TRUE(Contains(texts, "4"));
  Frame();
  // The additional frame after the change adds nothing: six changes, six builds.
  EXPECT_EQ(FullscreenUI::GetLandingListBuildCount(), builds + 6);
}

TEST_F(FullscreenUILandingTest, TheBatteryGlyphFollowsTheChargeAndIsReadEveryFiveSeconds)
{
  // The values sit at the edges where the glyph changes: 88 and 87 differ, and so do 13 and 12,
  // while 62 and 38 share one glyph. Charging puts a further glyph in front and leaves the one for
  // the level as it is.
  const struct
  {
    s32 percent;
    bool charging;
    const char* text;
  } cases[] = {{88, false, "\uF240 88%"}, {87, false, "\uF241 87%"}, {62, false, "\uF242 62%"},
               {38, false, "\uF242 38%"}, {13, false, "\uF243 13%"}, {12, true, "\uF0E7 \uF244 12%"}};
  for (const auto& c : cases)
    EXPECT_EQ(FullscreenUI::FormatBatteryText({c.percent, c.charging}), c.text);

  // A small copy of the Linux power supply tree: one directory per supply, whose "type" file tells
  // a battery from mains. The values end in a newline, as the kernel writes them, so the reader
  // has to cope with it. The mains supply is there from the start and must be passed over.
  const std::string root = m_dir.Join("power_supply");
  const std::string battery = Path::Combine(root, "BAT0");
  std::filesystem::create_directories(battery);
  std::filesystem::create_directories(Path::Combine(root, "AC"));
  ASSERT_TRUE(FileSystem::WriteStringToFile(Path::Combine(root, "AC/type").c_str(), "Mains\n"));
  ASSERT_TRUE(FileSystem::WriteStringToFile(Path::Combine(battery, "type").c_str(), "Battery\n"));
  ASSERT_TRUE(FileSystem::WriteStringToFile(Path::Combine(battery, "capacity").c_str(), "88\n"));
  ASSERT_TRUE(FileSystem::WriteStringToFile(Path::Combine(battery, "status").c_str(), "Discharging\n"));

  FullscreenUI::SetPowerSupplyRoot(root);
  Frame();
  ASSERT_TRUE(FullscreenUI::GetHomeBatteryStatus().has_value());
  EXPECT_EQ(FullscreenUI::GetHomeBatteryStatus()->charge_percent, 88);

  ASSERT_TRUE(FileSystem::WriteStringToFile(Path::Combine(battery, "capacity").c_str(), "12\n"));
  // Just short of five seconds the old reading stays, though the file already says 12; the 0.2
  // seconds that follow make it 5.1 and the next frame reads again.
  AdvanceSeconds(4.9);
  Frame();
  EXPECT_EQ(FullscreenUI::GetHomeBatteryStatus()->charge_percent, 88);
  AdvanceSeconds(0.2);
  Frame();
  EXPECT_EQ(FullscreenUI::GetHomeBatteryStatus()->charge_percent, 12);

  // Only mains: no battery item.
  std::filesystem::remove_all(battery);
  // Setting the root again makes the next frame read at once. No time is advanced here, so the
  // reading of 12% would otherwise still be shown.
  FullscreenUI::SetPowerSupplyRoot(root);
  Frame();
  EXPECT_FALSE(FullscreenUI::GetHomeBatteryStatus().has_value());
  // This frontend's own devices are the keyboard and the mouse: no controller item.
  EXPECT_EQ(FullscreenUI::GetHomeControllerCount(), 0u);
}

TEST_F(FullscreenUILandingTest, ShortcutsResumeOpenTheAboutWindowAndExitUnlessADialogIsOpen)
{
  // The games have no save states, which is what the F3 toast below reports.
  SetGames(3);
  Frame();
  PressKey(ImGuiKey_F3);
  ASSERT_EQ(UISeams::toasts.size(), 1u);
  EXPECT_EQ(UISeams::toasts[0].message, "No resume save state found.");
  EXPECT_EQ(UISeams::toasts[0].duration, 10.0f);

  PressKey(ImGuiKey_F11);
  EXPECT_EQ(UIHostSeams::requests, std::vector<std::string>({"SetFullscreen(true)"}));

  // The keyboard closes on the key's release, which the frame after it sees.
  PressKey(ImGuiKey_Escape);
  Frame();
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), FullscreenUI::MainWindowKind::Exit);
  // Put back by hand, as the next shortcut is one of the landing window.
  FullscreenUI::SetCurrentMainWindow(FullscreenUI::MainWindowKind::Landing);

  PressKey(ImGuiKey_F1);
  EXPECT_TRUE(FullscreenUI::IsAboutWindowOpen());
  // Closed again so that the choice dialog below is the only thing that can take the Escape key.
  FullscreenUI::SetAboutWindowOpen(false);
  Frame();

  // A dialog takes the cancel for itself.
  ImGuiFullscreen::OpenChoiceDialog("Dialog", false, {{"One", false}}, [](s32, const std::string&, bool) {});
  Frame();
  PressKey(ImGuiKey_Escape);
  Frame();
  // The same key that led to the exit window above now leaves the landing window where it is.
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), FullscreenUI::MainWindowKind::Landing);
}

TEST_F(FullscreenUILandingTest, StartDiscAsksForADriveOnlyWhenThereAreSeveral)
{
  // The host's answer is present but empty: it was asked and has no drives, which must end in a
  // toast and not in an empty dialog.
  UIHostSeams::devices.emplace();
  FullscreenUI::DoStartDisc();
  ASSERT_EQ(UISeams::toasts.size(), 1u);
  EXPECT_EQ(UISeams::toasts[0].message, "Could not find any CD/DVD-ROM devices. Please ensure you have a drive "
                                        "connected and sufficient permissions to access it.");
  EXPECT_TRUE(UISeams::boots.empty());

  UIHostSeams::devices = Devices{{"/dev/sr0", "Drive A"}};
  FullscreenUI::DoStartDisc();
  EXPECT_FALSE(UISeams::choice_dialog.has_value());
  ASSERT_EQ(UISeams::boots.size(), 1u);
  EXPECT_EQ(UISeams::boots[0].filename, "/dev/sr0");

  // Given out of alphabetical order, to show that the options keep the host's order. Index 0
  // therefore has to boot /dev/sr1.
  UIHostSeams::devices = Devices{{"/dev/sr1", "Drive B"}, {"/dev/sr0", "Drive A"}};
  FullscreenUI::DoStartDisc();
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  EXPECT_EQ(UISeams::choice_dialog->title, "\uF51F Select Disc Drive");
  ASSERT_EQ(UISeams::choice_dialog->options.size(), 2u);
  EXPECT_EQ(UISeams::choice_dialog->options[0].first, "Drive B");
  EXPECT_EQ(UISeams::choice_dialog->options[1].first, "Drive A");
  // A copy, so that both calls below use the same function whatever becomes of the recorded
  // dialog.
  auto callback = UISeams::choice_dialog->callback;
  // The index -1 reports a cancel and must be caught before it is used to pick a drive.
  callback(-1, {}, false);
  EXPECT_EQ(UISeams::boots.size(), 1u);
  callback(0, {}, false);
  ASSERT_EQ(UISeams::boots.size(), 2u);
  EXPECT_EQ(UISeams::boots[1].filename, "/dev/sr1");
}

TEST_F(FullscreenUILandingTest, TheStartGameWindowBootsTheBiosAndLoadsGlobalStates)
{
  FullscreenUI::SetCurrentMainWindow(FullscreenUI::MainWindowKind::StartGame);
  // The queued reset puts the focus on the first item, and the steps to the right are counted from
  // there.
  ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
  Frame();
  ImGuiFullscreen::ForceKeyNavEnabled();
  PressPad(GenericInputBinding::DPadRight);
  PressPad(GenericInputBinding::DPadRight);
  PressPad(GenericInputBinding::Cross);
  ASSERT_EQ(UISeams::boots.size(), 1u);
  // An empty file name is how a boot without a disc, into the BIOS, is asked for.
  EXPECT_EQ(UISeams::boots[0].filename, "");

  // No global state exists: the selector says so, having been asked in load mode.
  PressKey(ImGuiKey_F1);
  EXPECT_TRUE(FullscreenUI::IsSaveStateSelectorLoading());
  ASSERT_FALSE(UISeams::toasts.empty());
  // The last toast is compared, as earlier steps may have shown others.
  EXPECT_EQ(UISeams::toasts.back().message, "No save states found.");

  PressPad(GenericInputBinding::Circle);
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), FullscreenUI::MainWindowKind::Landing);
}

TEST_F(FullscreenUILandingTest, TheExitWindowGoesBackEvenOverADialogAndAsksTheHostToExit)
{
  FullscreenUI::SetCurrentMainWindow(FullscreenUI::MainWindowKind::Exit);
  ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
  Frame();
  ImGuiFullscreen::ForceKeyNavEnabled();
  PressPad(GenericInputBinding::DPadRight);
  PressPad(GenericInputBinding::Cross);
  // The window is still there after the first request, since the host only records it, so a single
  // further step reaches the next item.
  PressPad(GenericInputBinding::DPadRight);
  PressPad(GenericInputBinding::Cross);
  EXPECT_EQ(UIHostSeams::requests,
            std::vector<std::string>({"RequestExitApplication(true)", "RequestExitBigPicture()"}));

  // Unlike the landing window, this one does not leave the cancel to a dialog on top of it.
  FullscreenUI::SetAboutWindowOpen(true);
  Frame();
  PressPad(GenericInputBinding::Circle);
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), FullscreenUI::MainWindowKind::Landing);
}

TEST_F(FullscreenUILandingTest, TheAboutWindowShowsTheVersionAndOpensLinksOutOfFullScreen)
{
  FullscreenUI::SetAboutWindowOpen(true);
  const std::vector<std::string> texts = TextsOfOneFrame();
  EXPECT_TRUE(Contains(texts, std::string("Version: ") + g_scm_tag_str));

  // Without addresses only "Close" is offered, and it closes.
  Frame();
  ImGuiFullscreen::ForceKeyNavEnabled();
  PressPad(GenericInputBinding::Cross);
  Frame();
  EXPECT_FALSE(FullscreenUI::IsAboutWindowOpen());

  // With an address in the first slot the link comes before "Close" and takes the first focus, so
  // the same Cross press now opens it. The empty slots offer nothing.
  FullscreenUI::SetAboutLinks({"https://example.org/", "", "", ""});
  for (const bool fullscreen : {true, false})
  {
    SCOPED_TRACE(fullscreen);
    UIHostSeams::fullscreen = fullscreen;
    // The whole list is compared below, so each round has to start with none.
    UIHostSeams::requests.clear();
    FullscreenUI::SetAboutWindowOpen(true);
    Frame();
    Frame();
    ImGuiFullscreen::ForceKeyNavEnabled();
    PressPad(GenericInputBinding::Cross);
    Frame();
    std::vector<std::string> expected;
    // Full screen is left before the address is opened, and the order in the list matters; a
    // windowed host gets the one request only.
    if (fullscreen)
      expected.push_back("SetFullscreen(false)");
    expected.push_back("OpenURL(https://example.org/)");
    EXPECT_EQ(UIHostSeams::requests, expected);
    // Opening a link keeps the window open, so it has to be closed by Escape before the next
    // round.
    EXPECT_TRUE(FullscreenUI::IsAboutWindowOpen());
    PressKey(ImGuiKey_Escape);
    Frame();
    EXPECT_FALSE(FullscreenUI::IsAboutWindowOpen());
  }
}

TEST_F(FullscreenUILandingTest, DraggingAShelfScrollsItAndAClickStartsTheGame)
{
  SetGames(16);
  Frame();
  Frame();
  ImGuiWindow* shelf = FindShelf("library");
  ASSERT_NE(shelf, nullptr);

  // A drag of 200 pixels across cards scrolls and starts nothing.
  const ImVec2 start = CardCentre(shelf, 2);
  MoveMouse(start);
  MouseButton(true);
  // Ten steps of 20 pixels to the left. The cards move along with the pointer, so the button is
  // released over a card, and only the distance dragged keeps this from counting as a click.
  for (int i = 1; i <= 10; i++)
    MoveMouse(ImVec2(start.x - 20.0f * static_cast<float>(i), start.y));
  MouseButton(false);
  Frame();
  // Less than the 200 pixels travelled is asked for, so the check does not depend on where exactly
  // the drag begins to count.
  EXPECT_GT(shelf->Scroll.x, 100.0f);
  EXPECT_TRUE(UISeams::boots.empty());

  // A click without moving starts the game under the pointer (no serial: no resume state to offer).
  const ImVec2 card = CardCentre(shelf, 3);
  MoveMouse(card);
  MouseButton(true);
  MouseButton(false);
  ASSERT_EQ(UISeams::boots.size(), 1u);
  EXPECT_EQ(UISeams::boots[0].filename, "/games/03.cue");
}

TEST_F(FullscreenUILandingTest, CrossOnAFocusedCardStartsIt)
{
  SetGames(3);
  ImGuiFullscreen::QueueResetFocus(ImGuiFullscreen::FocusResetType::WindowChanged);
  Frame();
  ImGuiFullscreen::ForceKeyNavEnabled();
  // A single step down leads from the first focus to the first card, which is why Game 00 is
  // expected to start.
  PressPad(GenericInputBinding::DPadDown);
  PressPad(GenericInputBinding::Cross);
  ASSERT_EQ(UISeams::boots.size(), 1u);
  EXPECT_EQ(UISeams::boots[0].filename, "/games/00.cue");
}

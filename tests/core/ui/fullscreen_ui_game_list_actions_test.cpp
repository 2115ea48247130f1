// Choosing a game-list entry and its options menu: the resume prompt or a boot request, the boot overrides, the
// options offered with and without a serial, and boot failures reported to the host.

#include "common/file_system.h"

#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_list.h"

#include "fullscreen_ui_fixture.h"
#include "game_list_fixture.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Fixture for activating an entry and for its options menu. Requests to start a game end up in
// UISeams::boots and menus in UISeams::choice_dialog. Most tests then call the dialog's callback
// with an option's index instead of steering the menu, while the resume prompt is driven with pad
// presses over drawn frames.
class FullscreenUIGameListActionsTest : public FullscreenUITest
{
protected:
  void SetUp() override
  {
    FullscreenUITest::SetUp();
    // The resume files that the tests write and name through GetGameSaveStateFileName live in this
    // folder.
    UseFolder(EmuFolders::SaveStates, "savestates");
    UISeams::record_boots = true;
  }

  void TearDown() override
  {
    // A test that stops at a failed assertion can leave the selector open, so it is closed here
    // while the base fixture is still set up.
    FullscreenUI::CloseSaveStateSelector();
    FullscreenUITest::TearDown();
  }

  // Every entry gets the same title, which the options menu shows as its own title. Tests tell
  // entries apart by path and serial.
  static GameList::Entry MakeEntry(std::string path, std::string serial)
  {
    GameList::Entry entry;
    entry.type = GameList::EntryType::Disc;
    entry.path = std::move(path);
    entry.serial = std::move(serial);
    entry.title = "Test Game";
    return entry;
  }

  // Reads the dialog that is open now, so callers first assert that choice_dialog holds one.
  static std::vector<std::string> OptionTexts()
  {
    std::vector<std::string> texts;
    for (const auto& [text, checked] : UISeams::choice_dialog->options)
      texts.push_back(text.substr(text.find(' ') + 1));
    return texts;
  }
};
} // namespace

TEST_F(FullscreenUIGameListActionsTest, AGameWithoutAResumeStateBootsAtOnceWithoutOverrides)
{
  ASSERT_TRUE(StartUI());
  const GameList::Entry entry = MakeEntry("/games/a.cue", "SLUS-00001");
  FullscreenUI::HandleGameListActivate(&entry);

  EXPECT_FALSE(FullscreenUI::IsSaveStateSelectorOpen());
  ASSERT_EQ(UISeams::boots.size(), 1u);
  EXPECT_EQ(UISeams::boots[0].filename, "/games/a.cue");
  EXPECT_EQ(UISeams::boots[0].save_state, "");
  // nullopt leaves the fast boot choice to the settings and is distinct from false, which is what
  // "Slow Boot" passes.
  EXPECT_EQ(UISeams::boots[0].override_fast_boot, std::nullopt);
}

TEST_F(FullscreenUIGameListActionsTest, ABootWhileASystemExistsDoesNothingAndAFailureIsReported)
{
  ASSERT_TRUE(StartUI());
  // With a system running, DoStartPath must return early: neither a boot request nor an error may
  // be recorded.
  SetSystem(System::State::Running);
  FullscreenUI::DoStartPath("/games/a.cue", {}, std::nullopt);
  EXPECT_TRUE(UISeams::boots.empty());
  EXPECT_TRUE(UISeams::async_errors.empty());

  SetSystem(System::State::Shutdown);
  // The same call now gets through and is made to fail. The request is still recorded, so one boot
  // and one error are expected, with boot_error appended to the message.
  UISeams::boot_error = "No BIOS.";
  FullscreenUI::DoStartPath("/games/a.cue", {}, std::nullopt);
  ASSERT_EQ(UISeams::boots.size(), 1u);
  ASSERT_EQ(UISeams::async_errors.size(), 1u);
  EXPECT_EQ(UISeams::async_errors[0].first, "Error");
  EXPECT_EQ(UISeams::async_errors[0].second, "Failed to boot system: No BIOS.");
}

TEST_F(FullscreenUIGameListActionsTest, TheBootOptionsPassTheirOverrides)
{
  ASSERT_TRUE(StartUI());
  const GameList::Entry entry = MakeEntry("/games/a.cue", "SLUS-00001");
  FullscreenUI::HandleGameListOptions(&entry);
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  EXPECT_EQ(UISeams::choice_dialog->title, "Test Game");
  // The position of a text in this list is the index that the callback takes below, from 0 for
  // "Game Properties" to 8 for "Close Menu". "Resume Game" is listed although this test writes no
  // resume file.
  EXPECT_EQ(OptionTexts(),
            std::vector<std::string>({"Game Properties", "Open Containing Directory", "Resume Game", "Load State",
                                      "Default Boot", "Fast Boot", "Slow Boot", "Reset Play Time", "Close Menu"}));

  // Index 2 passes the path of the resume state and leaves fast boot alone. Indices 4 to 6 pass no
  // state and differ only in the override: none, true, false.
  const struct
  {
    s32 index;
    std::string state;
    std::optional<bool> fast_boot;
  } cases[] = {
      {2, System::GetGameSaveStateFileName("SLUS-00001", -1), std::nullopt},
      {4, "", std::nullopt},
      {5, "", true},
      {6, "", false},
  };
  // A copy of the callback stays usable whatever later happens to the dialog that it came from.
  const auto callback = UISeams::choice_dialog->callback;
  for (const auto& c : cases)
  {
    // Emptied for each case, so that the count of one below covers this index alone.
    UISeams::boots.clear();
    callback(c.index, {}, false);
    ASSERT_EQ(UISeams::boots.size(), 1u) << c.index;
    EXPECT_EQ(UISeams::boots[0].filename, "/games/a.cue") << c.index;
    EXPECT_EQ(UISeams::boots[0].save_state, c.state) << c.index;
    EXPECT_EQ(UISeams::boots[0].override_fast_boot, c.fast_boot) << c.index;
  }

  // "Load State" for an entry that is not in the list finds nothing.
  UISeams::boots.clear();
  UISeams::toasts.clear();
  callback(3, {}, false);
  EXPECT_TRUE(UISeams::boots.empty());
  EXPECT_FALSE(FullscreenUI::IsSaveStateSelectorOpen());
  ASSERT_EQ(UISeams::toasts.size(), 1u);
  EXPECT_EQ(UISeams::toasts[0].message, "No save states found.");
  EXPECT_EQ(UISeams::toasts[0].duration, 5.0f);

  // "Close Menu" and cancel boot nothing.
  callback(8, {}, false);
  callback(-1, {}, false);
  EXPECT_TRUE(UISeams::boots.empty());
}

TEST_F(FullscreenUIGameListActionsTest, AnEntryWithoutASerialNeverNamesTheSharedFiles)
{
  ASSERT_TRUE(StartUI());
  // A resume file of the empty serial, as a state of any game without one would be named.
  ASSERT_TRUE(FileSystem::WriteStringToFile(System::GetGameSaveStateFileName("", -1).c_str(), "state"));

  const GameList::Entry entry = MakeEntry("/games/song.psf", "");
  // If the file written above were looked up for an empty serial, this would open the prompt
  // instead of booting.
  FullscreenUI::HandleGameListActivate(&entry);
  EXPECT_FALSE(FullscreenUI::IsSaveStateSelectorOpen());
  ASSERT_EQ(UISeams::boots.size(), 1u);
  EXPECT_EQ(UISeams::boots[0].save_state, "");

  FullscreenUI::HandleGameListOptions(&entry);
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  // "Game Properties", "Resume Game", "Load State" and "Reset Play Time" are gone without a
  // serial. The indices move up with them: "Default Boot" is 1 here and 4 in the full menu.
  EXPECT_EQ(OptionTexts(), std::vector<std::string>(
                               {"Open Containing Directory", "Default Boot", "Fast Boot", "Slow Boot", "Close Menu"}));
  const auto callback = UISeams::choice_dialog->callback;
  // Runs through cancel (-1) and all five options. Only indices 1 to 3 are boots.
  for (s32 i = -1; i < 5; i++)
    callback(i, {}, false);
  for (const UISeams::Boot& boot : UISeams::boots)
  {
    EXPECT_EQ(boot.filename, "/games/song.psf");
    EXPECT_EQ(boot.save_state, "");
  }
  // One boot from the activation, which was not cleared, and three from the menu.
  EXPECT_EQ(UISeams::boots.size(), 4u);
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), FullscreenUI::MainWindowKind::Landing);
}

TEST_F(FullscreenUIGameListActionsTest, AResumeStateOpensThePromptInsteadOfBooting)
{
  ASSERT_TRUE(StartUI());
  // The prompt is offered for any file the system describes; its boot then decides whether it loads.
  const std::string resume = System::GetGameSaveStateFileName("SLUS-00001", -1);
  ASSERT_TRUE(FileSystem::WriteStringToFile(resume.c_str(), "state"));
  const GameList::Entry entry = MakeEntry("/games/a.cue", "SLUS-00001");
  FullscreenUI::HandleGameListActivate(&entry);

  EXPECT_TRUE(UISeams::boots.empty());
  ASSERT_TRUE(FullscreenUI::IsSaveStateSelectorOpen());
  EXPECT_TRUE(FullscreenUI::IsSaveStateSelectorResuming());
  // The prompt keeps the path of the game beside the state, since both its rows that boot need it.
  EXPECT_EQ(FullscreenUI::GetSaveStateSelectorGamePath(), "/games/a.cue");
  // Resuming lists the resume state alone.
  ASSERT_EQ(FullscreenUI::GetSaveStateListEntries().size(), 1u);
  EXPECT_EQ(FullscreenUI::GetSaveStateListEntries()[0].title, "Game Quick Save");
  EXPECT_EQ(FullscreenUI::GetSaveStateListEntries()[0].path, resume);

  // "Load State", the prompt's first row, boots with the state.
  Frame();
  Frame();
  // Down and up together end on the first row, so Cross activates "Load State".
  PressPad(GenericInputBinding::DPadDown);
  PressPad(GenericInputBinding::DPadUp);
  PressPad(GenericInputBinding::Cross);
  EXPECT_FALSE(FullscreenUI::IsSaveStateSelectorOpen());
  ASSERT_EQ(UISeams::boots.size(), 1u);
  EXPECT_EQ(UISeams::boots[0].filename, "/games/a.cue");
  EXPECT_EQ(UISeams::boots[0].save_state, resume);
}

TEST_F(FullscreenUIGameListActionsTest, ResettingThePlayTimeZerosTheGamesLine)
{
  ASSERT_TRUE(StartUI());
  // Set before any time is added, because playtime.dat is read back from this folder below.
  UseFolder(EmuFolders::DataRoot, "data");
  // The arguments are the serial, the time of last play and the time to add. The second game is
  // there to show that a reset leaves other lines as they were.
  GameList::AddPlayedTimeForSerial("SLUS-00001", 1000, 60);
  GameList::AddPlayedTimeForSerial("SLUS-00002", 2000, 30);

  const GameList::Entry entry = MakeEntry("/games/a.cue", "SLUS-00001");
  FullscreenUI::HandleGameListOptions(&entry);
  ASSERT_TRUE(UISeams::choice_dialog.has_value());
  // The callback knows options only by index, so this makes sure that 7 is the reset before it is
  // called.
  ASSERT_EQ(OptionTexts()[7], "Reset Play Time");
  UISeams::choice_dialog->callback(7, {}, false);

  // Each line: serial, total, last played; the game's line stays, zeroed.
  const std::string text = FileSystem::ReadFileToString((EmuFolders::DataRoot + "/playtime.dat").c_str()).value_or("");
  std::istringstream lines(text);
  std::vector<std::vector<std::string>> fields;
  for (std::string line; std::getline(lines, line);)
  {
    std::istringstream words(line);
    // The stream iterators split at whitespace, so the padding between the columns of the file
    // does not matter.
    fields.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
  }
  // Sorting by serial, the first field, makes the comparison independent of the order of lines in
  // the file.
  std::sort(fields.begin(), fields.end());
  EXPECT_EQ(fields, (std::vector<std::vector<std::string>>{{"SLUS-00001", "0", "0"}, {"SLUS-00002", "30", "2000"}}));
  EXPECT_TRUE(UISeams::boots.empty());
}

TEST_F(FullscreenUIGameListActionsTest, TheResumePromptsCleanBootAndAFailingDelete)
{
  ASSERT_TRUE(StartUI());
  const std::string resume = System::GetGameSaveStateFileName("SLUS-00001", -1);
  ASSERT_TRUE(FileSystem::WriteStringToFile(resume.c_str(), "state"));
  const GameList::Entry entry = MakeEntry("/games/a.cue", "SLUS-00001");

  // "Clean Boot", the second row, boots without the state and keeps it.
  FullscreenUI::HandleGameListActivate(&entry);
  ASSERT_TRUE(FullscreenUI::IsSaveStateSelectorResuming());
  Frame();
  Frame();
  // With key navigation already on, a single press down moves from the first row to the second.
  ImGuiFullscreen::ForceKeyNavEnabled();
  PressPad(GenericInputBinding::DPadDown);
  PressPad(GenericInputBinding::Cross);
  EXPECT_FALSE(FullscreenUI::IsSaveStateSelectorOpen());
  ASSERT_EQ(UISeams::boots.size(), 1u);
  EXPECT_EQ(UISeams::boots[0].filename, "/games/a.cue");
  EXPECT_EQ(UISeams::boots[0].save_state, "");
  EXPECT_TRUE(FileSystem::FileExists(resume.c_str()));

  // "Delete State", the third, on a read-only folder: the toast, and the prompt stays with its state.
  const ReadOnlyMount read_only(EmuFolders::SaveStates);
  // The skip leaves the test here, after the "Clean Boot" half has run. A failure recorded there
  // still counts.
  if (!read_only.ok())
    GTEST_SKIP() << "bind mounts are not allowed here";
  UISeams::boots.clear();
  UISeams::toasts.clear();
  FullscreenUI::HandleGameListActivate(&entry);
  ASSERT_TRUE(FullscreenUI::IsSaveStateSelectorResuming());
  Frame();
  Frame();
  // The prompt's window gives the focus back to "Clean Boot", the row it last focused: one step down.
  ImGuiFullscreen::ForceKeyNavEnabled();
  PressPad(GenericInputBinding::DPadDown);
  PressPad(GenericInputBinding::Cross);
  // One more frame after the press, so that the prompt is seen to stay open and not merely to
  // close late.
  Frame();
  EXPECT_TRUE(FullscreenUI::IsSaveStateSelectorResuming());
  EXPECT_TRUE(UISeams::boots.empty());
  ASSERT_EQ(UISeams::toasts.size(), 1u);
  EXPECT_EQ(UISeams::toasts[0].message, "Failed to delete save state.");
  EXPECT_TRUE(FileSystem::FileExists(resume.c_str()));
  FullscreenUI::CloseSaveStateSelector();
}

TEST_F(FullscreenUIGameListActionsTest, ADiscSetOffersItsDiscsMostRecentFirstAndEachDiscsOwnResumeState)
{
  ASSERT_TRUE(StartUI());
  {
    std::vector<GameList::Entry> entries;
    // Disc 0 becomes quest1.cue with SLUS-00001, and disc 1 becomes quest2.cue with SLUS-00002.
    // Disc 1 was played later, so the most recent first order is the reverse of the disc order.
    for (const u32 disc : {0u, 1u})
    {
      GameList::Entry entry =
          MakeEntry(fmt::format("/games/quest{}.cue", disc + 1), fmt::format("SLUS-0000{}", disc + 1));
      entry.disc_set_member = true;
      entry.disc_set_name = "Quest";
      // Counted from 0, while the menu counts from 1: index 1 is shown as "Disc 2".
      entry.disc_set_index = static_cast<s8>(disc);
      entry.last_played_time = (disc == 1) ? 2000 : 1000;
      entries.push_back(std::move(entry));
    }
    // The lock ends with this block, before any activation below.
    const auto lock = GameList::GetLock();
    GameList::Internal::ReplaceEntryList(std::move(entries));
  }
  // The path of a set is the disc_set_name of its members, and the menu title takes "Quest" from
  // it, not the "Test Game" title. The set has no serial, so a resume state can only be found
  // through a disc.
  GameList::Entry set = MakeEntry("Quest", "");
  set.type = GameList::EntryType::DiscSet;
  const std::string resume = System::GetGameSaveStateFileName("SLUS-00002", -1);
  ASSERT_TRUE(FileSystem::WriteStringToFile(resume.c_str(), "state"));

  const auto choose = [&set](s32 index)
  {
    // Cleared first, so that the assertion below can only be met by a dialog which this activation
    // opened.
    UISeams::choice_dialog.reset();
    FullscreenUI::HandleGameListActivate(&set);
    // A failed ASSERT in a lambda returns from the lambda alone; the test itself goes on.
    ASSERT_TRUE(UISeams::choice_dialog.has_value());
    EXPECT_EQ(UISeams::choice_dialog->title, "Select Disc for Quest");
    // Fixes the meaning of the indices used below: 0 is disc 2, 1 is disc 1 and 2 closes the menu.
    EXPECT_EQ(OptionTexts(), std::vector<std::string>({"Disc 2 | quest2.cue", "Disc 1 | quest1.cue", "Close Menu"}));
    const auto callback = UISeams::choice_dialog->callback;
    callback(index, {}, false);
  };

  // "Close Menu" boots nothing.
  choose(2);
  EXPECT_TRUE(UISeams::boots.empty());
  EXPECT_FALSE(FullscreenUI::IsSaveStateSelectorOpen());

  // Disc 2 has a resume state of its own: its prompt opens for its path.
  choose(0);
  EXPECT_TRUE(UISeams::boots.empty());
  ASSERT_TRUE(FullscreenUI::IsSaveStateSelectorResuming());
  EXPECT_EQ(FullscreenUI::GetSaveStateSelectorGamePath(), "/games/quest2.cue");
  ASSERT_EQ(FullscreenUI::GetSaveStateListEntries().size(), 1u);
  EXPECT_EQ(FullscreenUI::GetSaveStateListEntries()[0].path, resume);
  FullscreenUI::CloseSaveStateSelector();

  // Disc 1 has none: it boots.
  choose(1);
  ASSERT_EQ(UISeams::boots.size(), 1u);
  EXPECT_EQ(UISeams::boots[0].filename, "/games/quest1.cue");
  EXPECT_EQ(UISeams::boots[0].save_state, "");

  // The list belongs to GameList and not to the fixture, so the discs are taken out again, under
  // its lock.
  const auto lock = GameList::GetLock();
  GameList::TakeEntryList();
}

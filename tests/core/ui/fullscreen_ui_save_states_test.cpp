// The full-screen UI's save-state selector: the lists of both modes, the refusal to open an empty list, and a card
// activated inside the frame closing the selector only after the frame.

#include "common/file_system.h"

#include "core/ui/fullscreen_ui_private.h"

#include "fullscreen_ui_fixture.h"

#include <fmt/format.h>

#include <functional>
#include <string>

namespace
{
using FullscreenUI::MainWindowKind;
using System::State;

// Fixture for selector tests that need no running machine. The save-state folder is redirected
// after the base set-up, so the slot file names the tests ask System for lead into a folder of the
// test's own.
class FullscreenUISaveStatesTest : public FullscreenUITest
{
protected:
  void SetUp() override
  {
    FullscreenUITest::SetUp();
    UseFolder(EmuFolders::SaveStates, "savestates");
  }

  void TearDown() override
  {
    // Runs before the base tear-down because listed entries can hold preview textures, which
    // closing hands back. Several tests have closed the selector by then, so this call must also
    // work on a closed one.
    FullscreenUI::CloseSaveStateSelector();
    FullscreenUITest::TearDown();
  }
};
} // namespace

TEST_F(FullscreenUISaveStatesTest, SaveModeListsEverySlotWhetherItHoldsAStateOrNot)
{
  ASSERT_TRUE(StartUI());

  // Without a serial only the global slots are listed.
  ASSERT_TRUE(FullscreenUI::OpenSaveStateSelector(false));
  EXPECT_TRUE(FullscreenUI::IsSaveStateSelectorOpen());
  EXPECT_FALSE(FullscreenUI::IsSaveStateSelectorLoading());
  ASSERT_EQ(FullscreenUI::GetSaveStateListEntries().size(), 10u);

  // Called directly while the selector is open without a serial: the list is filled anew rather
  // than added to, so ten entries become 20 and index 0 is a game slot.
  ASSERT_EQ(FullscreenUI::PopulateSaveStateListEntries("SLUS-00001", "/games/a.cue"), 20u);
  const auto& entries = FullscreenUI::GetSaveStateListEntries();
  for (int i = 0; i < 20; i++)
  {
    // Game slots take indexes 0 to 9 and global slots 10 to 19, while slot numbers start at 1. For
    // i = 13, global is true and slot is (13 % 10) + 1 = 4, so the title is "Global Slot
    // 4##global_slot_4". ImGui does not display what follows the "##"; it only keeps the widget
    // IDs apart.
    const bool global = (i >= 10);
    const int slot = (i % 10) + 1;
    const auto& entry = entries[static_cast<size_t>(i)];
    EXPECT_EQ(entry.title, global ? fmt::format("Global Slot {0}##global_slot_{0}", slot)
                                  : fmt::format("Game Slot {0}##game_slot_{0}", slot))
        << i;
    EXPECT_EQ(entry.summary, "No save present in this slot.") << i;
    EXPECT_TRUE(entry.path.empty()) << i;
    EXPECT_EQ(entry.slot, slot) << i;
    EXPECT_EQ(entry.global, global) << i;
    EXPECT_EQ(entry.preview_texture, nullptr) << i;
  }

  FullscreenUI::CloseSaveStateSelector();
  EXPECT_FALSE(FullscreenUI::IsSaveStateSelectorOpen());
  EXPECT_TRUE(FullscreenUI::GetSaveStateListEntries().empty());
  EXPECT_TRUE(FullscreenUI::GetSaveStateSelectorGamePath().empty());
}

TEST_F(FullscreenUISaveStatesTest, NothingToLoadKeepsTheSelectorClosedWithAToast)
{
  StartFakeDevice();
  SetSystem(State::Paused);
  FullscreenUI::OpenPauseMenu();

  for (const bool for_game : {false, true})
  {
    // Cleared on each pass, so that the size of 1 below counts this refusal's toast alone.
    UISeams::toasts.clear();
    const bool opened = for_game ? FullscreenUI::OpenSaveStateSelectorForGame("SLUS-00001", "/games/a.cue")
                                 : FullscreenUI::OpenSaveStateSelector(true);
    EXPECT_FALSE(opened) << for_game;
    EXPECT_FALSE(FullscreenUI::IsSaveStateSelectorOpen()) << for_game;
    ASSERT_EQ(UISeams::toasts.size(), 1u) << for_game;
    EXPECT_EQ(UISeams::toasts[0].title, "") << for_game;
    EXPECT_EQ(UISeams::toasts[0].message, "No save states found.") << for_game;
    EXPECT_EQ(UISeams::toasts[0].duration, 5.0f) << for_game;
    // A refused open must leave the window it was called from in place.
    EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::PauseMenu) << for_game;
  }
}

TEST_F(FullscreenUISaveStatesTest, AnActivatedCardClosesTheSelectorAfterTheFrame)
{
  ASSERT_TRUE(StartUI());
  ASSERT_TRUE(FullscreenUI::OpenSaveStateSelector(false));
  Frame();
  Frame();
  ASSERT_TRUE(FullscreenUI::IsSaveStateSelectorOpen());

  // Pressing a card ends the card loop there and the list is destroyed after the frame (a nested Render or a use of
  // the destroyed list would abort the program).
  PressPad(GenericInputBinding::DPadRight);
  PressPad(GenericInputBinding::Cross);
  // The limit of three frames makes a selector that never closes fail the check below instead of
  // hanging the test.
  for (int i = 0; i < 3 && FullscreenUI::IsSaveStateSelectorOpen(); i++)
    Frame();
  EXPECT_FALSE(FullscreenUI::IsSaveStateSelectorOpen());
  EXPECT_TRUE(FullscreenUI::GetSaveStateListEntries().empty());
  // Without a system the save does nothing, and the main window is the landing window.
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::Landing);
  EXPECT_FALSE(FileSystem::FileExists(System::GetGlobalSaveStateFileName(1).c_str()));
}

TEST_F(FullscreenUISaveStatesTest, CancellingTheSelectorReturnsToThePauseMenu)
{
  StartFakeDevice();
  SetSystem(State::Paused);
  FullscreenUI::OpenPauseMenu();
  // Save mode lists empty slots too, so this opens although no state file was written; load mode
  // would be refused here.
  ASSERT_TRUE(FullscreenUI::OpenSaveStateSelector(false));
  // As the pause menu's "Save State" row does.
  FullscreenUI::SetCurrentMainWindow(MainWindowKind::None);
  Frame();
  Frame();
  PressPad(GenericInputBinding::Circle);
  for (int i = 0; i < 3 && FullscreenUI::IsSaveStateSelectorOpen(); i++)
    Frame();
  EXPECT_FALSE(FullscreenUI::IsSaveStateSelectorOpen());
  // The main window was set to None above, so the pause menu can only be back because cancelling
  // restored it.
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::PauseMenu);
}

namespace
{
// Global slots 1 to count hold a state each.
void WriteGlobalStates(s32 count)
{
  // The text is no real state, but a file in the slot is enough for it to be listed. A failed
  // ASSERT here leaves only this helper, and the calling test goes on.
  for (s32 slot = 1; slot <= count; slot++)
    ASSERT_TRUE(FileSystem::WriteStringToFile(System::GetGlobalSaveStateFileName(slot).c_str(), "state"));
}

// Must be called while the selector is open, since closing empties the list. Empty slots have a
// null preview and add nothing.
size_t CountPreviews()
{
  size_t count = 0;
  for (const FullscreenUI::SaveStateListEntry& entry : FullscreenUI::GetSaveStateListEntries())
    count += (entry.preview_texture != nullptr);
  return count;
}
} // namespace

TEST_F(FullscreenUISaveStatesTest, EveryCloseRecyclesEachPreviewOnce)
{
  ASSERT_TRUE(StartUI());
  // The files written below hold only a word of text, so the previews depend on this setting.
  UISeams::state_screenshot_size = 8;
  WriteGlobalStates(3);

  struct Case
  {
    const char* name;
    std::function<void()> open;
    std::function<void()> close;
  };
  const auto run_frames = []()
  {
    for (int i = 0; i < 3 && FullscreenUI::IsSaveStateSelectorOpen(); i++)
      Frame();
  };
  const Case cases[] = {
      {"closed by a call", []() { FullscreenUI::OpenSaveStateSelector(true); },
       []() { FullscreenUI::CloseSaveStateSelector(); }},
      {"cancelled with the pad", []() { FullscreenUI::OpenSaveStateSelector(true); },
       [&]()
       {
         PressPad(GenericInputBinding::Circle);
         run_frames();
       }},
      {"a saved card", []() { FullscreenUI::OpenSaveStateSelector(false); },
       [&]()
       {
         // There is no system, so the save writes nothing and slot 1 still holds the state that
         // the resume prompt case below reads.
         PressPad(GenericInputBinding::Cross);
         run_frames();
       }},
      {"the resume prompt cancelled",
       []()
       {
         FullscreenUI::SaveStateListEntry entry;
         ASSERT_TRUE(FullscreenUI::InitializeSaveStateListEntryFromPath(&entry, System::GetGlobalSaveStateFileName(1),
                                                                        -1, false));
         // The entry is moved into the prompt, which from then on has to give its preview back.
         // The checks in the loop also need the prompt to count as an open selector.
         FullscreenUI::OpenResumeStatePrompt(std::move(entry), "/games/a.cue");
       },
       [&]()
       {
         PressPad(GenericInputBinding::Circle);
         run_frames();
       }},
  };
  for (const Case& c : cases)
  {
    c.open();
    // Checked here as well because an ASSERT that fails inside an open lambda returns from that
    // lambda only.
    ASSERT_TRUE(FullscreenUI::IsSaveStateSelectorOpen()) << c.name;
    const size_t previews = CountPreviews();
    EXPECT_GT(previews, 0u) << c.name;
    Frame();
    Frame();
    // These cases press Cross or Circle without a direction first, so navigation is switched on by
    // hand.
    ImGuiFullscreen::ForceKeyNavEnabled();
    // Reset after the frames and right before the close, so that the count covers the close alone:
    // fewer than the previews would be a leak, more a texture recycled twice.
    UISeams::recycled_textures = 0;
    c.close();
    EXPECT_FALSE(FullscreenUI::IsSaveStateSelectorOpen()) << c.name;
    EXPECT_EQ(UISeams::recycled_textures, static_cast<int>(previews)) << c.name;
    // Puts the main window back and draws it once, so that the next case does not start from
    // whatever the last close left.
    FullscreenUI::ReturnToMainWindow();
    Frame();
  }
}

TEST_F(FullscreenUISaveStatesTest, DeletingTheLastStateClosesTheSelectorAndAVanishedOneIsReported)
{
  ASSERT_TRUE(StartUI());
  const auto open_options = []()
  {
    ASSERT_TRUE(FullscreenUI::OpenSaveStateSelector(true));
    Frame();
    Frame();
    ImGuiFullscreen::ForceKeyNavEnabled();
    // The pad's menu button opens the focused card's options: load, delete, close.
    PressPad(GenericInputBinding::Square);
    Frame();
  };
  const auto press_delete = []()
  {
    // Load is the first row, so one step down reaches delete.
    PressPad(GenericInputBinding::DPadDown);
    PressPad(GenericInputBinding::Cross);
    // Stops early once the selector closes; when it stays open, as in the second half of the test,
    // all three frames run.
    for (int i = 0; i < 3 && FullscreenUI::IsSaveStateSelectorOpen(); i++)
      Frame();
  };

  WriteGlobalStates(1);
  open_options();
  press_delete();
  EXPECT_FALSE(FileSystem::FileExists(System::GetGlobalSaveStateFileName(1).c_str()));
  EXPECT_FALSE(FullscreenUI::IsSaveStateSelectorOpen());
  ASSERT_EQ(UISeams::toasts.size(), 1u);
  EXPECT_TRUE(UISeams::toasts[0].message.ends_with(" deleted.")) << UISeams::toasts[0].message;

  // Two states, so that the list would not be empty even without the first one.
  WriteGlobalStates(2);
  open_options();
  ASSERT_EQ(FullscreenUI::GetSaveStateListEntries().size(), 2u);
  const std::string title = FullscreenUI::GetSaveStateListEntries()[0].title;
  // The file goes while the selector is open, so its card is still listed when delete is pressed.
  ASSERT_TRUE(FileSystem::DeleteFile(System::GetGlobalSaveStateFileName(1).c_str()));
  UISeams::toasts.clear();
  press_delete();
  ASSERT_EQ(UISeams::toasts.size(), 1u);
  // The toast names the state without its ImGui ID: "Global Slot 2 - SLUS-00001##global_slot_2"
  // would be cut to "Global Slot 2 - SLUS-00001".
  EXPECT_EQ(UISeams::toasts[0].message, title.substr(0, title.find('#')) + " does not exist.");
  EXPECT_TRUE(FullscreenUI::IsSaveStateSelectorOpen());
  // A failed delete does not refresh the list, so the vanished state keeps its entry.
  EXPECT_EQ(FullscreenUI::GetSaveStateListEntries().size(), 2u);
}

TEST_F(FullscreenUISaveStatesTest, LoadModeListsCheckpointsThenGameSlotsThenGlobalSlots)
{
  ASSERT_TRUE(StartUI());
  // The files hold no serial of their own; this one shows up in the global slot's title below.
  UISeams::state_serial = "SLUS-00001";
  for (const std::string& path :
       {System::GetGameCheckpointFileName("SLUS-00001", 1), System::GetGameSaveStateFileName("SLUS-00001", 3),
        System::GetGlobalSaveStateFileName(2)})
  {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(FileSystem::WriteStringToFile(path.c_str(), "state"));
  }

  ASSERT_TRUE(FullscreenUI::OpenSaveStateSelectorForGame("SLUS-00001", "/games/a.cue"));
  const auto& entries = FullscreenUI::GetSaveStateListEntries();
  // Load mode lists only slots that have a file. Their numbers are 1, 3 and 2, so the order
  // checked below comes from the kind of state and not from the slot number.
  ASSERT_EQ(entries.size(), 3u);
  // The three bytes are U+F024 in UTF-8, an icon. The space after them also ends the last hex
  // escape, which would otherwise take in the "C".
  EXPECT_EQ(entries[0].title, "\xef\x80\xa4 Checkpoint##checkpoint_1");
  EXPECT_TRUE(entries[0].summary.starts_with("After an in-game save, ")) << entries[0].summary;
  EXPECT_EQ(entries[1].title, "Game Slot 3##game_slot_3");
  EXPECT_EQ(entries[2].title, "Global Slot 2 - SLUS-00001##global_slot_2");
  EXPECT_TRUE(entries[2].global);
}

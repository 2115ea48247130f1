// The full-screen UI's save-state selector: the lists of both modes, the refusal to open an empty list, and a card
// activated inside the frame closing the selector only after the frame.

#include "common/file_system.h"

#include "core/ui/fullscreen_ui_private.h"

#include "fullscreen_ui_fixture.h"

#include <fmt/format.h>

#include <string>

namespace
{
using FullscreenUI::MainWindowKind;
using System::State;

class FullscreenUISaveStatesTest : public FullscreenUITest
{
protected:
  void SetUp() override
  {
    FullscreenUITest::SetUp();
    m_saved_save_states = EmuFolders::SaveStates;
    EmuFolders::SaveStates = m_dir.Join("savestates");
    std::filesystem::create_directories(EmuFolders::SaveStates);
  }

  void TearDown() override
  {
    FullscreenUI::CloseSaveStateSelector();
    FullscreenUITest::TearDown();
    EmuFolders::SaveStates = m_saved_save_states;
  }

  std::string m_saved_save_states;
};
} // namespace

TEST_F(FullscreenUISaveStatesTest, SaveModeListsEverySlotWhetherItHoldsAStateOrNot)
{
  StartFakeDevice();
  ASSERT_TRUE(FullscreenUI::Initialize());

  // Without a serial only the global slots are listed.
  ASSERT_TRUE(FullscreenUI::OpenSaveStateSelector(false));
  EXPECT_TRUE(FullscreenUI::IsSaveStateSelectorOpen());
  EXPECT_FALSE(FullscreenUI::IsSaveStateSelectorLoading());
  ASSERT_EQ(FullscreenUI::GetSaveStateListEntries().size(), 10u);

  ASSERT_EQ(FullscreenUI::PopulateSaveStateListEntries("SLUS-00001", "/games/a.cue"), 20u);
  const auto& entries = FullscreenUI::GetSaveStateListEntries();
  for (int i = 0; i < 20; i++)
  {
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
    UISeams::toasts.clear();
    const bool opened = for_game ? FullscreenUI::OpenSaveStateSelectorForGame("SLUS-00001", "/games/a.cue")
                                 : FullscreenUI::OpenSaveStateSelector(true);
    EXPECT_FALSE(opened) << for_game;
    EXPECT_FALSE(FullscreenUI::IsSaveStateSelectorOpen()) << for_game;
    ASSERT_EQ(UISeams::toasts.size(), 1u) << for_game;
    EXPECT_EQ(UISeams::toasts[0].title, "") << for_game;
    EXPECT_EQ(UISeams::toasts[0].message, "No save states found.") << for_game;
    EXPECT_EQ(UISeams::toasts[0].duration, 5.0f) << for_game;
    EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::PauseMenu) << for_game;
  }
}

TEST_F(FullscreenUISaveStatesTest, AnActivatedCardClosesTheSelectorAfterTheFrame)
{
  StartFakeDevice();
  ASSERT_TRUE(FullscreenUI::Initialize());
  ASSERT_TRUE(FullscreenUI::OpenSaveStateSelector(false));
  Frame();
  Frame();
  ASSERT_TRUE(FullscreenUI::IsSaveStateSelectorOpen());

  // Pressing a card ends the card loop there and the list is destroyed after the frame (a nested Render or a use of
  // the destroyed list would abort the program).
  PressPad(GenericInputBinding::DPadRight);
  PressPad(GenericInputBinding::Cross);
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
  ASSERT_TRUE(FullscreenUI::OpenSaveStateSelector(false));
  // As the pause menu's "Save State" row does.
  FullscreenUI::SetCurrentMainWindow(MainWindowKind::None);
  Frame();
  Frame();
  PressPad(GenericInputBinding::Circle);
  for (int i = 0; i < 3 && FullscreenUI::IsSaveStateSelectorOpen(); i++)
    Frame();
  EXPECT_FALSE(FullscreenUI::IsSaveStateSelectorOpen());
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::PauseMenu);
}

// The save-state selector over the system's own states: a boot ROM that keeps changing RAM runs, its states are
// saved and listed, and a card pressed with the pad loads one after the frame.

#include "fullscreen_ui_system_fixture.h"

#include <string>
#include <vector>

namespace
{
using FullscreenUISaveStatesSystemTest = FullscreenUISystemFixture;
} // namespace

TEST_F(FullscreenUISaveStatesSystemTest, ALoadedCardPutsTheMachineBackAndTheUndoEntryAppears)
{
  QB_REQUIRE_TEST_PROGRAMS();
  ASSERT_TRUE(BootAndStartUI());

  const std::string slot2 = System::GetGlobalSaveStateFileName(2);
  Error error;
  ASSERT_TRUE(System::SaveState(slot2.c_str(), &error, false)) << error.GetDescription();
  const std::vector<u8> at_save = WalkedRAM();
  for (int i = 0; i < 3; i++)
    System::ExecuteFrame();
  ASSERT_NE(WalkedRAM(), at_save);

  // A machine without a serial has only global slots; a load lists the one that exists.
  ASSERT_TRUE(FullscreenUI::OpenSaveStateSelector(true));
  EXPECT_EQ(ListedTitles(), std::vector<std::string>({"Global Slot 2 - ##global_slot_2"}));
  FullscreenUI::CloseSaveStateSelector();

  ActivateFirstCard(true);
  EXPECT_FALSE(FullscreenUI::IsSaveStateSelectorOpen());
  EXPECT_FALSE(FullscreenUI::HasActiveWindow());
  EXPECT_EQ(WalkedRAM(), at_save);
  EXPECT_TRUE(UISeams::toasts.empty());

  // After a load in this session the undo entry comes first.
  ASSERT_TRUE(FullscreenUI::OpenSaveStateSelector(true));
  EXPECT_EQ(ListedTitles(), std::vector<std::string>({"Undo Load State", "Global Slot 2 - ##global_slot_2"}));
}

TEST_F(FullscreenUISaveStatesSystemTest, ASavedCardKeepsABackupWhenAskedAndABrokenStateFailsToLoad)
{
  QB_REQUIRE_TEST_PROGRAMS();
  ASSERT_TRUE(BootAndStartUI());
  m_settings.SetBoolValue("Main", "CreateSaveStateBackups", true);

  // Saving twice into global slot 1, the first card of the save list: the second save keeps the first as a backup.
  const std::string slot1 = System::GetGlobalSaveStateFileName(1);
  ActivateFirstCard(false);
  ASSERT_TRUE(FileSystem::FileExists(slot1.c_str()));
  ActivateFirstCard(false);
  EXPECT_TRUE(FileSystem::FileExists(Path::ReplaceExtension(slot1, "bak").c_str()));

  // A state whose data cannot be read is listed, and loading it reports why.
  std::vector<u8> file = FileSystem::ReadBinaryFile(slot1.c_str()).value_or(std::vector<u8>());
  ASSERT_GT(file.size(), 1024u);
  file.resize(file.size() / 2);
  ASSERT_TRUE(FileSystem::WriteBinaryFile(slot1.c_str(), file.data(), file.size()));
  UISeams::toasts.clear();
  ActivateFirstCard(true);
  ASSERT_EQ(UISeams::toasts.size(), 1u);
  EXPECT_TRUE(UISeams::toasts[0].message.starts_with("Failed to load state: ")) << UISeams::toasts[0].message;
}

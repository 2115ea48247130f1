// The system's cheat list: its file, loading, saving, switching codes and all cheats, and the game patches.
#include "core/services/cheats.h"
#include "core/system/system_fixture.h"

#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Drives the System cheat functions on a booted machine whose cheat and patch folders lie in the
// test's temporary directory. Boot gives the running game its title, and the cheat file's path
// follows from that title, so it comes before the work on lists. Lists reach the machine either
// from a .cht file written by WriteText or ready-made through MakeList and SetCheatList. What the
// user would see is caught by an OSDRecorder, created or cleared ahead of the calls whose messages
// are compared.
class SystemCheatsTest : public SystemFixture
{
protected:
  // Resources points at the source tree, where the built-in patches are, and is saved by hand
  // because UseFolder would point it at a folder of the test's own.
  void SetUp() override
  {
    SystemFixture::SetUp();
    m_old_resources = EmuFolders::Resources;
    EmuFolders::Resources = std::string(QB_SOURCE_DIR) + "/resources";
    UseFolder(EmuFolders::Cheats, "cheats");
    UseFolder(EmuFolders::Patches, "patches");
  }

  // The base goes first so that the machine shuts down while Resources still points at the source
  // tree; it also puts the cheat and patch folders back.
  void TearDown() override
  {
    SystemFixture::TearDown();
    EmuFolders::Resources = m_old_resources;
  }

  // A running machine whose game has the title given (none for an empty one).
  void Boot(const std::string& title)
  {
    Error error;
    ASSERT_TRUE(System::BootSystem(SystemBootParameters(), &error)) << error.GetDescription();
    // The title comes from the file's name: "My Game" is run as My Game.psf, which holds a single
    // zero byte.
    if (!title.empty())
      System::UpdateRunningGame(WriteFile(title + ".psf", {0}), nullptr, false);
    ASSERT_EQ(System::GetGameTitle(), title);
  }

  // The temporary stream closes at the end of the statement, so the text is written out before the
  // next call reads it; an existing file is overwritten.
  static void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

  // Codes get their indices in the order given. They share a group and one instruction, and differ
  // in name and state.
  static std::unique_ptr<CheatList> MakeList(std::initializer_list<std::pair<const char*, bool>> codes)
  {
    auto list = std::make_unique<CheatList>();
    for (const auto& [name, enabled] : codes)
    {
      CheatCode code;
      code.group = "G";
      code.description = name;
      code.enabled = enabled;
      code.SetInstructionsFromString("80100000 0001");
      list->AddCode(std::move(code));
    }
    return list;
  }

  static std::vector<std::string> Texts(const LinkSeams::OSDRecorder& osd)
  {
    std::vector<std::string> texts;
    for (const LinkSeams::OSDRecorder::Message& m : osd.messages)
      texts.push_back(m.key + ": " + m.text);
    return texts;
  }

  std::string m_old_resources;
};

TEST_F(SystemCheatsTest, CheatFileFollowsTheTitleAndTheSetting)
{
  Boot("My Game");
  const std::string file = System::GetCheatFileName();
  EXPECT_EQ(file, Path("cheats/My Game.cht"));
  WriteText(file, "[*Lives]\n80100000 0009\n");

  // The file is already there, so the refusal comes from the setting and not from a missing file.
  g_settings.enable_cheats = false;
  EXPECT_FALSE(System::LoadCheatList());
  EXPECT_FALSE(System::HasCheatList());

  g_settings.enable_cheats = true;
  LinkSeams::OSDRecorder osd;
  ASSERT_TRUE(System::LoadCheatList());
  ASSERT_TRUE(System::HasCheatList());
  EXPECT_EQ(System::GetCheatList()->GetCode(0).description, "Lives");
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "CheatsLoadWarning");
  EXPECT_EQ(osd.messages[0].text, "1 cheat(s) are enabled. This may crash games.");

  // A file that reads as nothing keeps the list and says so.
  WriteText(file, "Hello\n");
  EXPECT_FALSE(System::LoadCheatList());
  EXPECT_TRUE(System::HasCheatList());
  EXPECT_EQ(osd.messages.back().text, "Failed to load cheats from 'My Game.cht'.");

  // An all-disabled list takes the warning away.
  System::SetCheatList(MakeList({{"Off", false}}));
  EXPECT_EQ(osd.removed_keys, (std::vector<std::string>{"CheatsLoadWarning"}));
}

TEST_F(SystemCheatsTest, SwitchingCodesSavesTheFile)
{
  Boot("My Game");
  const std::string file = System::GetCheatFileName();
  System::SetCheatList(MakeList({{"One", false}, {"Two", true}}));

  LinkSeams::OSDRecorder osd;
  // Code 1, Two, is on from the start. The missing file also shows that SetCheatList by itself
  // writes nothing.
  System::SetCheatCodeState(1, true);
  EXPECT_FALSE(FileSystem::FileExists(file.c_str())) << "the same state does not save";
  EXPECT_TRUE(osd.messages.empty());

  System::SetCheatCodeState(0, true);
  ASSERT_TRUE(FileSystem::FileExists(file.c_str()));
  EXPECT_NE(FileSystem::ReadFileToString(file.c_str()).value_or("").find("[*One]"), std::string::npos);
  System::SetCheatCodeState(1, false);
  System::ApplyCheatCode(0);
  System::ApplyCheatCode(1);
  // Index 9 is past the two codes and is ignored, so the five calls from the first real change on
  // leave four messages. Two has just been switched off and can be applied, while One is on and is
  // reported as already enabled.
  System::SetCheatCodeState(9, true);
  EXPECT_EQ(Texts(osd), (std::vector<std::string>{
                            "cheat_0_state: Cheat 'One' enabled.", "cheat_1_state: Cheat 'Two' disabled.",
                            "cheat_0_state: Cheat 'One' is already enabled.", "cheat_1_state: Applied cheat 'Two'."}));

  ASSERT_TRUE(System::DeleteCheatList());
  EXPECT_FALSE(FileSystem::FileExists(file.c_str()));
  EXPECT_FALSE(System::HasCheatList());
  EXPECT_EQ(osd.messages.back().text, "Deleted cheat list 'My Game.cht'.");
}

TEST_F(SystemCheatsTest, NoTitleMeansNoCheatFile)
{
  Boot("");
  EXPECT_TRUE(System::GetCheatFileName().empty());
  System::SetCheatList(MakeList({{"One", true}}));
  EXPECT_FALSE(System::SaveCheatList());
  // Deleting succeeds without a file name because the list in memory still goes, whereas saving
  // has nowhere to write.
  EXPECT_TRUE(System::DeleteCheatList());
  EXPECT_FALSE(System::HasCheatList());
}

TEST_F(SystemCheatsTest, ClearingEmptiesTheListAndItsFile)
{
  Boot("My Game");
  System::SetCheatList(MakeList({{"One", true}, {"Two", true}}));
  System::ClearCheatList(true);
  ASSERT_TRUE(System::HasCheatList());
  EXPECT_EQ(System::GetCheatList()->GetCodeCount(), 0u);
  // The read gives an optional, so a missing file would not equal the empty string: the file has
  // to exist and hold nothing.
  EXPECT_EQ(FileSystem::ReadFileToString(System::GetCheatFileName().c_str()), std::string());
}

TEST_F(SystemCheatsTest, TogglingAllCheats)
{
  Boot("My Game");
  LinkSeams::OSDRecorder osd;
  // Toggling without a list leaves nothing behind: the list set next starts active, so the first
  // toggle after it switches it off.
  System::DoToggleCheats();
  System::SetCheatList(MakeList({{"One", true}, {"Two", true}, {"Off", false}}));
  osd.messages.clear();
  System::DoToggleCheats();
  EXPECT_FALSE(System::GetCheatList()->GetMasterEnable());
  System::DoToggleCheats();
  EXPECT_TRUE(System::GetCheatList()->GetMasterEnable());
  EXPECT_EQ(Texts(osd), (std::vector<std::string>{"ToggleCheats: 2 cheat(s) are now inactive.",
                                                  "ToggleCheats: 2 cheat(s) are now active."}));

  // In hardcore mode the user is asked first; a refusal changes nothing and asks no more.
  SystemSeams::ScopedControls controls;
  controls.hardcore_mode_active = true;
  controls.hardcore_disable_approved = false;
  osd.messages.clear();
  System::DoToggleCheats();
  EXPECT_EQ(controls.hardcore_async_questions, 1u);
  EXPECT_TRUE(System::GetCheatList()->GetMasterEnable());
  EXPECT_TRUE(osd.messages.empty());

  controls.hardcore_disable_approved = true;
  System::DoToggleCheats();
  // The counter adds up, one question refused and one approved. The refusal left the master switch
  // on, so the approved toggle turns it off.
  EXPECT_EQ(controls.hardcore_async_questions, 2u);
  EXPECT_FALSE(System::GetCheatList()->GetMasterEnable());
}

TEST_F(SystemCheatsTest, NoListToToggle)
{
  Boot("My Game");
  LinkSeams::OSDRecorder osd;
  System::DoToggleCheats();
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "ToggleCheats");
  EXPECT_EQ(osd.messages[0].text, "No cheats are loaded.");
  EXPECT_EQ(osd.messages[0].icon, "");
}

TEST_F(SystemCheatsTest, GamePatchesAreTheBuiltInOnesThenTheUsers)
{
  // patches.txt holds two patches for the test programs' serial.
  EXPECT_EQ(System::GetGamePatchNames("DEMOEXE"), (std::vector<std::string>{"Widescreen 16-9", "60 FPS"}));
  // The slash becomes an underscore, which keeps the serial a single file name inside the patches
  // folder.
  EXPECT_EQ(System::GetUserGamePatchFileName("SLUS/001"), Path("patches/SLUS_001.cht"));

  WriteText(System::GetUserGamePatchFileName("DEMOEXE"), "[Widescreen 16-9]\n80180000 0001\n[Mine]\n80180004 0002\n");
  EXPECT_EQ(System::GetGamePatchNames("DEMOEXE"),
            (std::vector<std::string>{"Widescreen 16-9", "60 FPS", "Widescreen 16-9", "Mine"}));

  CheatList list;
  ASSERT_TRUE(System::LoadGamePatchList("DEMOEXE", &list));
  // Indices 0 and 1 are the built-in patches, so 2 is the user's own Widescreen 16-9 with the
  // value 0001; a shared name neither merges nor replaces codes.
  EXPECT_EQ(list.GetCode(2).instructions[0].value_word, 1u);
  EXPECT_FALSE(System::LoadGamePatchList("", &list));
  EXPECT_TRUE(System::GetGamePatchNames("SLUS-99999").empty());
}

} // namespace

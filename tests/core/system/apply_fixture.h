#pragma once

#include "common/file_system.h"

#include "core/seams/apply_seams.h"
#include "core/system/emu_folders.h"
#include "core/system/game_database.h"
#include "core/system/system.h"
#include "core/system/system_fixture.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

// The system fixture with the user folders and the built-in resources in the test's own folder, the apply seams'
// controls in force, and helpers for booting and for the game database.
class ApplyFixture : public SystemFixture
{
protected:
  void SetUp() override
  {
    SystemFixture::SetUp();
    m_saved_user_folders = {EmuFolders::GameSettings, EmuFolders::InputProfiles, EmuFolders::MemoryCards,
                            EmuFolders::SaveStates, EmuFolders::Resources};
    EmuFolders::GameSettings = MakeFolder("gamesettings");
    EmuFolders::InputProfiles = MakeFolder("inputprofiles");
    EmuFolders::MemoryCards = MakeFolder("memcards");
    EmuFolders::SaveStates = MakeFolder("savestates");
    EmuFolders::Resources = MakeFolder("resources");
    GameDatabase::Unload();
    m_controls = std::make_unique<ApplySeams::ScopedControls>();
  }

  void TearDown() override
  {
    // These tests boot before they record: the machine is torn down for real.
    m_recorder.reset();
    m_controls.reset();
    SystemFixture::TearDown();

    // Without a game the layers of the last one are emptied.
    System::UpdateGameSettingsLayer();
    GameDatabase::Unload();
    EmuFolders::GameSettings = m_saved_user_folders[0];
    EmuFolders::InputProfiles = m_saved_user_folders[1];
    EmuFolders::MemoryCards = m_saved_user_folders[2];
    EmuFolders::SaveStates = m_saved_user_folders[3];
    EmuFolders::Resources = m_saved_user_folders[4];
  }

  std::string MakeFolder(std::string_view name)
  {
    const std::string path = Path(name);
    EXPECT_TRUE(FileSystem::EnsureDirectoryExists(path.c_str(), false));
    return path;
  }

  // Boots the BIOS alone and applies the settings of the store.
  void Boot()
  {
    Error error;
    ASSERT_TRUE(System::BootSystem(SystemBootParameters(), &error)) << error.GetDescription();
    ASSERT_TRUE(System::IsValid());
  }

  // The built-in game database becomes this text.
  void SetGameDatabase(std::string_view yaml)
  {
    ASSERT_TRUE(FileSystem::WriteStringToFile(Path("resources/gamedb.yaml").c_str(), yaml));
    GameDatabase::Unload();
  }

  // The running game the code under test sees.
  ApplySeams::RunningGame& SetGame(std::string serial, std::string title = {}, std::string path = {})
  {
    ApplySeams::RunningGame game;
    game.serial = std::move(serial);
    game.title = std::move(title);
    game.path = std::move(path);
    game.entry = game.serial.empty() ? nullptr : GameDatabase::GetEntryForSerial(game.serial);
    m_controls->game = std::move(game);
    return m_controls->game.value();
  }

  ApplySeams::Controls& Controls() { return *m_controls; }

  std::unique_ptr<ApplySeams::ScopedControls> m_controls;
  std::array<std::string, 5> m_saved_user_folders;
};

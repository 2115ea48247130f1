/*
 * Gives a save sync test its own settings layer, data folders and time zone, and puts the previous
 * ones back afterwards. The settings layer, the folders and TZ are global to the process, so
 * SetUp() records each before replacing it and TearDown() restores from those records. The static
 * helpers write files with a chosen modification time and read them back, which lets tests decide
 * which copy counts as newer. Classes that derive from it must call this SetUp() before they touch
 * settings or folders.
 */
#pragma once

#include "common/file_system.h"
#include "common/memory_settings_interface.h"
#include "common/types.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"

#include "support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Save sync reads its settings from the base layer and its folders from EmuFolders: one data root per test, in a
// temporary folder, with local time set to UTC.
class SaveSyncFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (const char* tz = std::getenv("TZ"))
      m_old_tz = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    m_old_base = Host::Internal::GetBaseSettingsLayer();
    // The layer is cleared before another is set, here and in TearDown().
    Host::Internal::ClearBaseSettingsLayer();
    Host::Internal::SetBaseSettingsLayer(&m_settings);
    // The order matters: TearDown() restores these by index.
    m_old_folders = {EmuFolders::DataRoot, EmuFolders::MemoryCards, EmuFolders::SaveStates, EmuFolders::GameSettings};
    UseDataRoot(m_dir.Join("data"));
  }

  void TearDown() override
  {
    EmuFolders::DataRoot = m_old_folders[0];
    EmuFolders::MemoryCards = m_old_folders[1];
    EmuFolders::SaveStates = m_old_folders[2];
    EmuFolders::GameSettings = m_old_folders[3];
    Host::Internal::ClearBaseSettingsLayer();
    if (m_old_base)
      Host::Internal::SetBaseSettingsLayer(m_old_base);
    if (m_old_tz.has_value())
      setenv("TZ", m_old_tz->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  // Points the data root and the three save folders below root.
  static void UseDataRoot(const std::string& root)
  {
    EmuFolders::DataRoot = root;
    EmuFolders::MemoryCards = root + "/memcards";
    EmuFolders::SaveStates = root + "/savestates";
    EmuFolders::GameSettings = root + "/gamesettings";
    FileSystem::EnsureDirectoryExists(root.c_str(), true);
  }

  static void WriteFile(const std::string& path, std::string_view contents, std::optional<s64> mtime = std::nullopt)
  {
    const std::string dir(path.substr(0, path.rfind('/')));
    ASSERT_TRUE(FileSystem::EnsureDirectoryExists(dir.c_str(), true));
    ASSERT_TRUE(FileSystem::WriteStringToFile(path.c_str(), contents));
    if (mtime.has_value())
      SetMTime(path, mtime.value());
  }

  static void SetMTime(const std::string& path, s64 mtime)
  {
    // Access and modification time are both set, in whole seconds.
    const timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  }

  static std::string ReadFile(const std::string& path)
  {
    // A missing file gives this text instead of a failure, so comparisons print it.
    return FileSystem::ReadFileToString(path.c_str()).value_or("<missing>");
  }

  static s64 Now() { return static_cast<s64>(std::time(nullptr)); }

  MemorySettingsInterface m_settings;
  TempDir m_dir;

private:
  SettingsInterface* m_old_base = nullptr;
  std::vector<std::string> m_old_folders;
  std::optional<std::string> m_old_tz;
};

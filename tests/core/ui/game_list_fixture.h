/*
 * Gives the game list tests a private world: temporary data, cache, resource and games folders, a
 * three-game database, and generators for discs and executables. SetUp saves the global folder
 * paths and installs a settings layer if there is none; TearDown undoes both and empties the list.
 * A test writes files, names its folders through SetList, calls GameList::Refresh and then
 * inspects entries under GameList::GetLock. A derived fixture has to call the base SetUp before
 * and the base TearDown after its own work, since it builds on the same folders and globals.
 */
#pragma once

#include "common/file_system.h"
#include "common/memory_settings_interface.h"
#include "common/path.h"

#include "core/system/emu_folders.h"
#include "core/system/game_database.h"
#include "core/system/host.h"
#include "core/ui/game_list.h"

#include "support/disc_generator.h"
#include "support/psf_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <map>
#include <string>
#include <vector>

// A read-only bind mount of a folder over itself, removed with the object; the tests run as root, who would
// otherwise write anywhere.
class ReadOnlyMount
{
public:
  explicit ReadOnlyMount(std::string path) : m_path(std::move(path))
  {
    m_ok = (mount(m_path.c_str(), m_path.c_str(), nullptr, MS_BIND, nullptr) == 0);
    // Two calls are needed because Linux ignores MS_RDONLY when a bind mount is first made; the
    // remount applies it. If that fails the plain bind is undone, so ok() is true only for a
    // folder that really is read-only.
    if (m_ok && mount(nullptr, m_path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    {
      umount(m_path.c_str());
      m_ok = false;
    }
  }
  // An instance local to a test is destroyed before TearDown and before m_dir, so the folder is
  // writable again by then.
  ~ReadOnlyMount()
  {
    if (m_ok)
      umount(m_path.c_str());
  }
  bool ok() const { return m_ok; }

private:
  std::string m_path;
  bool m_ok = false;
};

// A data root, a games folder and a small game database of our own in a temporary folder, with the game list
// emptied before and after.
class GameListFixture : public ::testing::Test
{
protected:
  // Two discs of one set and a game without one.
  static constexpr const char* DATABASE = "SLUS-00001:\n"
                                          "  name: Quest (Disc 1)\n"
                                          "  codes: [SLUS-00001]\n"
                                          "  metadata:\n"
                                          "    genre: Adventure\n"
                                          "  discSet:\n"
                                          "    name: Quest\n"
                                          "    serials: [SLUS-00001, SLUS-00002]\n"
                                          "SLUS-00002:\n"
                                          "  name: Quest (Disc 2)\n"
                                          "  codes: [SLUS-00002]\n"
                                          "  discSet:\n"
                                          "    name: Quest\n"
                                          "    serials: [SLUS-00001, SLUS-00002]\n"
                                          "SLUS-00003:\n"
                                          "  name: Lonely Game\n"
                                          "  codes: [SLUS-00003]\n";

  void SetUp() override
  {
    // TearDown restores by index, so the order here is fixed: data root, cache, resources.
    m_saved_folders = {EmuFolders::DataRoot, EmuFolders::Cache, EmuFolders::Resources};
    EmuFolders::DataRoot = m_dir.Join("data");
    EmuFolders::Cache = m_dir.Join("cache");
    EmuFolders::Resources = m_dir.Join("resources");
    for (const std::string* folder : {&EmuFolders::DataRoot, &EmuFolders::Cache, &EmuFolders::Resources})
      ASSERT_TRUE(FileSystem::EnsureDirectoryExists(folder->c_str(), false));
    ASSERT_TRUE(FileSystem::EnsureDirectoryExists(Games().c_str(), false));
    ASSERT_TRUE(FileSystem::WriteStringToFile(Path::Combine(EmuFolders::Resources, "gamedb.yaml").c_str(), DATABASE));
    // Drops a database loaded from another folder, so the next lookup reads the gamedb.yaml just
    // written.
    GameDatabase::Unload();

    // A layer that already exists is left in place and shared, which is why the three path lists
    // are cleared at both ends. The flag makes TearDown remove nothing but a layer that this
    // object installed, and that has to happen before m_settings is destroyed.
    if (!Host::Internal::GetBaseSettingsLayer())
    {
      Host::Internal::SetBaseSettingsLayer(&m_settings);
      m_installed_settings = true;
    }
    SetList("Paths", {});
    SetList("RecursivePaths", {});
    SetList("ExcludedPaths", {});
    GameList::TakeEntryList();
  }

  void TearDown() override
  {
    {
      const auto lock = GameList::GetLock();
      GameList::TakeEntryList();
    }
    SetList("Paths", {});
    SetList("RecursivePaths", {});
    SetList("ExcludedPaths", {});
    if (m_installed_settings)
      Host::Internal::ClearBaseSettingsLayer();
    GameDatabase::Unload();
    EmuFolders::DataRoot = m_saved_folders[0];
    EmuFolders::Cache = m_saved_folders[1];
    EmuFolders::Resources = m_saved_folders[2];
  }

  static void SetList(const char* key, const std::vector<std::string>& values)
  {
    Host::SetBaseStringListSettingValue("GameList", key, values);
  }

  std::string Games() const { return m_dir.Join("games"); }
  std::string Games(std::string_view name) const { return m_dir.Join("games/" + std::string(name)); }

  static void Write(const std::string& path, const DiscGenerator::Bytes& data)
  {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    DiscGenerator::WriteFile(path, data);
  }
  static void Write(const std::string& path, std::string_view text)
  {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    DiscGenerator::WriteFile(path, text);
  }

  // Sets a file's modification time.
  static void SetModificationTime(const std::string& path, time_t when)
  {
    // Sets access and modification time alike, with no microseconds.
    struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
  }

  // The 2048-byte sectors of a data disc that boots "SLUS_000.0N" (serial "SLUS-0000N").
  DiscGenerator::Bytes DataTrack(u32 n)
  {
    // Trees are kept per test by number, so a disc used twice is built once. The number is
    // appended as it is, so one digit is expected: 3 gives SLUS_000.03.
    if (const auto it = m_trees.find(n); it != m_trees.end())
      return it->second;
    const std::string exe_name = "SLUS_000.0" + std::to_string(n);
    const std::string cnf = "BOOT = cdrom:\\" + exe_name + ";1\r\nTCB = 4\r\nEVENT = 10\r\n";
    const std::string work = m_dir.Join("iso_work");
    std::filesystem::create_directories(work);
    DiscGenerator::Bytes tree =
        DiscGenerator::MakeIsoTree(work, {{"SYSTEM.CNF", DiscGenerator::Bytes(cnf.begin(), cnf.end())},
                                          {exe_name, DiscGenerator::Pattern(n, 4096)}});
    m_trees.emplace(n, tree);
    return tree;
  }

  // A cue sheet beside one raw data track; returns the sheet's path.
  std::string WriteCueDisc(const std::string& cue_path, u32 n)
  {
    // The sheet names its track without a folder, so both files must stay together:
    // games/quest1.cue refers to quest1.bin beside it.
    const std::string bin_name = std::string(Path::GetFileTitle(cue_path)) + ".bin";
    Write(std::string(Path::GetDirectory(cue_path)) + "/" + bin_name,
          DiscGenerator::Join(DiscGenerator::WrapMode2Form1(DataTrack(n))));
    Write(cue_path, "FILE \"" + bin_name + "\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return cue_path;
  }

  // A PS-EXE of 2048 bytes of program behind its header.
  static DiscGenerator::Bytes MakeExe(u32 seed) { return PSFFile::MakeExe({}, DiscGenerator::Pattern(seed, 2048)); }

  TempDir m_dir;
  MemorySettingsInterface m_settings;
  bool m_installed_settings = false;
  std::vector<std::string> m_saved_folders;
  std::map<u32, DiscGenerator::Bytes> m_trees;
};

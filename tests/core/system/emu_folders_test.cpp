/*
 * Checks how the EmuFolders globals are filled from settings, written back, created on disk and
 * used to find resources. Each test points DataRoot at its own temporary directory, usually runs
 * LoadConfig on an in-memory store, and compares the globals or the disk with two tables: one ties
 * a global to its setting and default name, the other lists directories that must exist. The
 * globals outlive a test, so the fixture copies them before it and puts them back after.
 * LoadConfig comes before Save or EnsureFoldersExist, since those two work on what the globals
 * hold at that moment.
 */
#include "core/system/emu_folders.h"

#include "common/log.h"
#include "common/memory_settings_interface.h"
#include "common/path.h"

#include "core/seams/link_seams.h"
#include "core/system/host.h"

#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{

// The pointer leads to the global itself, not to a copy, so a row shows what the latest LoadConfig
// stored and can also be used to clear it.
struct ConfiguredFolder
{
  std::string* folder;
  const char* section;
  const char* key;
  const char* default_name;
};

// AppRoot, DataRoot and Resources are left out, as no setting is tested for them. The default is
// not always the key in lower case: Dumps gives "dump" and UserResources gives "resources".
const std::vector<ConfiguredFolder>& ConfiguredFolders()
{
  static const std::vector<ConfiguredFolder> folders = {
      {&EmuFolders::Bios, "BIOS", "SearchDirectory", "bios"},
      {&EmuFolders::Cache, "Folders", "Cache", "cache"},
      {&EmuFolders::Cheats, "Folders", "Cheats", "cheats"},
      {&EmuFolders::Covers, "Folders", "Covers", "covers"},
      {&EmuFolders::Dumps, "Folders", "Dumps", "dump"},
      {&EmuFolders::GameIcons, "Folders", "GameIcons", "gameicons"},
      {&EmuFolders::GameSettings, "Folders", "GameSettings", "gamesettings"},
      {&EmuFolders::InputProfiles, "Folders", "InputProfiles", "inputprofiles"},
      {&EmuFolders::MemoryCards, "MemoryCards", "Directory", "memcards"},
      {&EmuFolders::Patches, "Folders", "Patches", "patches"},
      {&EmuFolders::SaveStates, "Folders", "SaveStates", "savestates"},
      {&EmuFolders::Screenshots, "Folders", "Screenshots", "screenshots"},
      {&EmuFolders::Shaders, "Folders", "Shaders", "shaders"},
      {&EmuFolders::Subchannels, "Folders", "Subchannels", "subchannels"},
      {&EmuFolders::Textures, "Folders", "Textures", "textures"},
      {&EmuFolders::UserResources, "Folders", "UserResources", "resources"},
      {&EmuFolders::Videos, "Folders", "Videos", "videos"},
  };
  return folders;
}

// Every folder EnsureFoldersExist() creates, relative to the data root with default names.
const std::vector<std::string>& CreatedFolders()
{
  // These are the 17 default names plus six subfolders without a setting of their own, such as
  // dump/audio.
  static const std::vector<std::string> folders = {
      "bios",
      "cache",
      "cache/achievement_images",
      "cheats",
      "patches",
      "covers",
      "dump",
      "dump/audio",
      "dump/textures",
      "gameicons",
      "gamesettings",
      "inputprofiles",
      "memcards",
      "savestates",
      "screenshots",
      "shaders",
      "shaders/reshade",
      "shaders/reshade/Shaders",
      "shaders/reshade/Textures",
      "textures",
      "subchannels",
      "resources",
      "videos",
  };
  return folders;
}

// SetUp and TearDown pair values by position in this list. The array size must match the list:
// with a larger size the rest would be null pointers, which SetUp would dereference.
std::array<std::string*, 20> AllFolders()
{
  using namespace EmuFolders;
  return {&AppRoot,     &DataRoot,     &Bios,          &Cache,       &Cheats,        &Covers,    &Dumps,
          &GameIcons,   &GameSettings, &InputProfiles, &MemoryCards, &Patches,       &Resources, &SaveStates,
          &Screenshots, &Shaders,      &Subchannels,   &Textures,    &UserResources, &Videos};
}

// A plain file and an absent path both give false, which the failure test relies on when a file
// takes a folder's place.
bool IsDirectory(const std::string& path)
{
  return std::filesystem::is_directory(path);
}

void WriteFile(const std::string& path)
{
  // The temporary stream is closed at the end of the statement, so the file is on disk before the
  // next step. The parent folder must exist already.
  std::ofstream(path) << "x";
}

class EmuFoldersTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The copy is taken before DataRoot is changed below; otherwise TearDown would put back a path
    // in a deleted directory.
    for (std::string* folder : AllFolders())
      m_saved.push_back(*folder);
    // Expected paths are built from m_root and compared as strings, so DataRoot gets exactly the
    // same text.
    m_root = Path::RealPath(m_dir.path());
    EmuFolders::DataRoot = m_root;
  }

  void TearDown() override
  {
    const auto folders = AllFolders();
    for (size_t i = 0; i < folders.size(); i++)
      *folders[i] = m_saved[i];
  }

  std::string Root(std::string_view name) const { return Path::Combine(m_root, name); }

  TempDir m_dir;
  std::string m_root;
  // One value for each pointer of AllFolders, in the same order.
  std::vector<std::string> m_saved;
};

TEST_F(EmuFoldersTest, EmptyStoreGivesDefaultNamesBelowTheDataRoot)
{
  MemorySettingsInterface si;
  EmuFolders::LoadConfig(si);
  for (const ConfiguredFolder& cf : ConfiguredFolders())
    EXPECT_EQ(*cf.folder, Root(cf.default_name)) << cf.key;
  // LoadConfig leaves Resources as it is, so this needs Resources to be empty before the test
  // starts.
  EXPECT_EQ(EmuFolders::Resources, "");

  // Clearing first makes sure the values compared below come from SetDefaults and are not left
  // over from LoadConfig.
  for (const ConfiguredFolder& cf : ConfiguredFolders())
    cf.folder->clear();
  EmuFolders::SetDefaults();
  for (const ConfiguredFolder& cf : ConfiguredFolders())
    EXPECT_EQ(*cf.folder, Root(cf.default_name)) << cf.key;
}

TEST_F(EmuFoldersTest, RelativeAndAbsoluteOverrides)
{
  TempDir other;
  const std::string other_root = Path::RealPath(other.path());
  // Needed for the "../outside" case, which steps out of the data root and must land next to it.
  const std::string parent = std::string(Path::GetDirectory(m_root));
  struct Case
  {
    std::string value;
    std::string expected;
  };
  // Values are normalized as well as joined: "./x/../y" ends as y below the root, and "a/b/" loses
  // its last slash. Absolute values ignore the root.
  const std::vector<Case> cases = {
      {"mycache", Root("mycache")}, {"a/b/", Root("a/b")},
      {"./x/../y", Root("y")},      {"../outside", Path::Combine(parent, "outside")},
      {other_root, other_root},     {other_root + "/sub/./dir", Path::Combine(other_root, "sub/dir")},
      {"", Root("cache")},
  };

  for (const ConfiguredFolder& cf : ConfiguredFolders())
  {
    for (const Case& c : cases)
    {
      // A new store for each case keeps an earlier override from leaking into the next one.
      MemorySettingsInterface si;
      si.SetStringValue(cf.section, cf.key, c.value.c_str());
      EmuFolders::LoadConfig(si);
      // The empty value means the default, which differs by folder; the table's "cache" would be
      // right only for the Cache row.
      const std::string expected = c.value.empty() ? Root(cf.default_name) : c.expected;
      EXPECT_EQ(*cf.folder, expected) << cf.section << "/" << cf.key << " = '" << c.value << "'";
    }
  }
}

TEST_F(EmuFoldersTest, LoadConfigReportsEveryFolderAtDevLevel)
{
  const LOGLEVEL old_level = Log::GetLogLevel();
  Log::SetLogLevel(LOGLEVEL_DEV);
  // LoadConfig does not set this folder but still reports it, so a recognizable value is put in by
  // hand.
  EmuFolders::Resources = "/res";
  MemorySettingsInterface si;
  std::vector<std::string> lines;
  {
    ScopedLogRecorder recorder;
    EmuFolders::LoadConfig(si);
    for (const ScopedLogRecorder::Message& msg : recorder.GetMessages())
    {
      EXPECT_EQ(msg.channel, "Settings");
      EXPECT_EQ(msg.level, LOGLEVEL_DEV);
      lines.push_back(msg.text);
    }
  }
  Log::SetLogLevel(old_level);

  // The order is part of the check and differs from ConfiguredFolders: Patches follows Cheats
  // here. There are 18 lines, the 17 configured folders and Resources.
  const std::vector<std::string> expected = {
      "BIOS Directory: " + Root("bios"),
      "Cache Directory: " + Root("cache"),
      "Cheats Directory: " + Root("cheats"),
      "Patches Directory: " + Root("patches"),
      "Covers Directory: " + Root("covers"),
      "Dumps Directory: " + Root("dump"),
      "Game Icons Directory: " + Root("gameicons"),
      "Game Settings Directory: " + Root("gamesettings"),
      "Input Profile Directory: " + Root("inputprofiles"),
      "MemoryCards Directory: " + Root("memcards"),
      "Resources Directory: /res",
      "SaveStates Directory: " + Root("savestates"),
      "Screenshots Directory: " + Root("screenshots"),
      "Shaders Directory: " + Root("shaders"),
      "Subchannels Directory: " + Root("subchannels"),
      "Textures Directory: " + Root("textures"),
      "User Resources Directory: " + Root("resources"),
      "Videos Directory: " + Root("videos"),
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(EmuFoldersTest, SaveWritesNamesRelativeToTheDataRoot)
{
  MemorySettingsInterface defaults;
  EmuFolders::LoadConfig(defaults);

  MemorySettingsInterface saved;
  EmuFolders::Save(saved);
  for (const ConfiguredFolder& cf : ConfiguredFolders())
  {
    std::string value;
    ASSERT_TRUE(saved.GetStringValue(cf.section, cf.key, &value)) << cf.key;
    EXPECT_EQ(value, cf.default_name) << cf.key;
  }

  // The saved store follows the data root when it moves.
  TempDir moved;
  // Had Save stored absolute paths, the load below would bring back folders under the first root.
  EmuFolders::DataRoot = Path::RealPath(moved.path());
  EmuFolders::LoadConfig(saved);
  for (const ConfiguredFolder& cf : ConfiguredFolders())
    EXPECT_EQ(*cf.folder, Path::Combine(EmuFolders::DataRoot, cf.default_name)) << cf.key;
}

TEST_F(EmuFoldersTest, EnsureFoldersExistCreatesEveryFolder)
{
  MemorySettingsInterface si;
  EmuFolders::LoadConfig(si);
  EXPECT_TRUE(EmuFolders::EnsureFoldersExist());
  for (const std::string& name : CreatedFolders())
    EXPECT_TRUE(IsDirectory(Root(name))) << name;

  // Folders that exist already count as success.
  EXPECT_TRUE(EmuFolders::EnsureFoldersExist());
}

TEST_F(EmuFoldersTest, EnsureFoldersExistGoesOnAfterAFailure)
{
  MemorySettingsInterface si;
  EmuFolders::LoadConfig(si);

  struct Case
  {
    const char* what;
    std::function<void()> prepare;
    // Names relative to the root that must not be directories afterwards. The other names of
    // CreatedFolders must exist in spite of the failure.
    std::vector<std::string> missing;
  };
  // With Bios at absent/bios, neither path appears: the default is no longer asked for, and the
  // absent parent is not created on the way.
  const std::vector<Case> cases = {
      {"file in the way", [&] { WriteFile(Root("cheats")); }, {"cheats"}},
      {"file in the way of a parent", [&] { WriteFile(Root("dump")); }, {"dump", "dump/audio", "dump/textures"}},
      {"missing parent", [&] { EmuFolders::Bios = Root("absent/bios"); }, {"bios", "absent/bios"}},
      {"unset folder", [&] { EmuFolders::Covers.clear(); }, {"covers"}},
  };

  for (const Case& c : cases)
  {
    // Each case starts from an empty root. LoadConfig must come before prepare, because it would
    // overwrite the Bios and Covers values that two of the cases change.
    std::filesystem::remove_all(m_root);
    std::filesystem::create_directory(m_root);
    EmuFolders::LoadConfig(si);
    c.prepare();

    EXPECT_FALSE(EmuFolders::EnsureFoldersExist()) << c.what;
    for (const std::string& name : CreatedFolders())
    {
      const bool missing = std::find(c.missing.begin(), c.missing.end(), name) != c.missing.end();
      EXPECT_EQ(IsDirectory(Root(name)), !missing) << c.what << ": " << name;
    }
    // The loop above cannot see absent/bios, as that name is not in CreatedFolders.
    for (const std::string& name : c.missing)
      EXPECT_FALSE(IsDirectory(Root(name))) << c.what << ": " << name;
  }
  // An unset Covers must not turn into a path at the root of the file system.
  EXPECT_FALSE(IsDirectory("/covers"));
}

TEST_F(EmuFoldersTest, OverridableResourcePrefersTheUserCopy)
{
  EmuFolders::UserResources = Root("resources");
  EmuFolders::Resources = Root("builtin");
  std::filesystem::create_directories(Root("resources/sounds"));
  WriteFile(Root("resources/sounds/unlock.wav"));

  {
    ScopedLogRecorder recorder;
    EXPECT_EQ(EmuFolders::GetOverridableResourcePath("sounds/unlock.wav"), Root("resources/sounds/unlock.wav"));
    const std::vector<ScopedLogRecorder::Message> messages = recorder.GetMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Using user-provided resource file sounds/unlock.wav");
    EXPECT_EQ(messages[0].channel, "Settings");
    EXPECT_EQ(messages[0].level, LOGLEVEL_WARNING);
  }

  {
    ScopedLogRecorder recorder;
    // The builtin folder was never created, so the fallback path is returned without the file
    // having to exist there.
    EXPECT_EQ(EmuFolders::GetOverridableResourcePath("sounds/absent.wav"), Root("builtin/sounds/absent.wav"));
    EXPECT_TRUE(recorder.GetMessages().empty());
  }

  // The same folder for both: the file is used without a warning.
  EmuFolders::Resources = EmuFolders::UserResources;
  {
    ScopedLogRecorder recorder;
    EXPECT_EQ(EmuFolders::GetOverridableResourcePath("sounds/unlock.wav"), Root("resources/sounds/unlock.wav"));
    EXPECT_TRUE(recorder.GetMessages().empty());
  }
}

TEST_F(EmuFoldersTest, OverridableResourceIsNeverAtTheRootWhenFoldersAreUnset)
{
  // "tmp" exists at the root of every system these tests run on.
  EmuFolders::Resources.clear();
  EmuFolders::UserResources.clear();
  EXPECT_EQ(EmuFolders::GetOverridableResourcePath("tmp"), "");

  // With only the user folder set and the file not in it, the empty Resources must again give an
  // empty result, not "/absent.png".
  EmuFolders::UserResources = Root("resources");
  EXPECT_EQ(EmuFolders::GetOverridableResourcePath("absent.png"), "");
}

TEST_F(EmuFoldersTest, UpdateReloadsGameSettingsWhenTheirFoldersMove)
{
  MemorySettingsInterface base;
  Host::Internal::SetBaseSettingsLayer(&base);
  EmuFolders::LoadConfig(base);

  struct Case
  {
    const char* key;
    const char* value;
    size_t reloads;
  };
  // Overrides pile up in one store, so each count covers only what changed since the previous
  // Update. The last value equals the Cache default and moves nothing.
  const std::vector<Case> cases = {
      {"Screenshots", "shots", 0},
      {"GameSettings", "gs2", 1},
      {"InputProfiles", "ip2", 1},
      {"Cache", "cache", 0},
  };
  for (const Case& c : cases)
  {
    base.SetStringValue("Folders", c.key, c.value);
    LinkSeams::Recorder recorder;
    EmuFolders::Update();
    EXPECT_EQ(std::count(recorder.calls.begin(), recorder.calls.end(), "System::ReloadGameSettings(false)"),
              static_cast<std::ptrdiff_t>(c.reloads))
        << c.key;
    EXPECT_TRUE(IsDirectory(Root(c.value))) << c.key;
  }

  // The layer points at the local store, so it has to be cleared before that store is destroyed.
  Host::Internal::ClearBaseSettingsLayer();
}

} // namespace

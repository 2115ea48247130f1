#include "libretro/libretro_resources.h"

#include "common/file_system.h"

#include "core/emu_folders.h"
#include "core/host.h"

#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

TEST(LibretroResourcesTest, LookupIsExact)
{
  EXPECT_TRUE(LibretroResources::Find("gamedb.yaml").found);
  EXPECT_TRUE(LibretroResources::Find("fonts/Inter-Medium.ttf").found);
  for (const char* name :
       {"GAMEDB.yaml", "/gamedb.yaml", "gamedb", "./gamedb.yaml", "fonts\\Inter-Medium.ttf", "", "zzzz", "\xff\xff"})
  {
    const LibretroResources::FindResult res = LibretroResources::Find(name);
    EXPECT_FALSE(res.found) << name;
    EXPECT_EQ(res.data, nullptr) << name;
  }
}

TEST(LibretroResourcesTest, EveryEntryCarriesTheBuildTime)
{
  const LibretroResources::FindResult db = LibretroResources::Find("gamedb.yaml");
  const LibretroResources::FindResult font = LibretroResources::Find("fonts/Inter-Medium.ttf");
  ASSERT_TRUE(db.found && font.found);
  EXPECT_GT(db.timestamp, 0);
  EXPECT_EQ(db.timestamp, font.timestamp);
  EXPECT_GT(db.size, 0u);
}

TEST(LibretroResourcesTest, ReadsGiveIndependentCopiesFromTheTableAlone)
{
  // A user's file of the same name is never read.
  TempDir dir;
  const std::string saved = EmuFolders::Resources;
  EmuFolders::Resources = dir.path();
  ASSERT_TRUE(FileSystem::WriteStringToFile(dir.Join("gamedb.yaml").c_str(), "user copy"));

  std::optional<std::vector<u8>> first = Host::ReadResourceFile("gamedb.yaml", true);
  std::optional<std::vector<u8>> second = Host::ReadResourceFile("gamedb.yaml", true);
  std::optional<std::string> text = Host::ReadResourceFileToString("gamedb.yaml", true);
  EmuFolders::Resources = saved;
  ASSERT_TRUE(first && second && text);
  EXPECT_EQ(*first, *second);
  EXPECT_NE(first->data(), second->data());
  EXPECT_NE(*text, "user copy");
  const LibretroResources::FindResult db = LibretroResources::Find("gamedb.yaml");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(db.data), db.size), *text);
  (*first)[0] ^= 0xFF;
  EXPECT_NE(*first, *second);
}

TEST(LibretroResourcesTest, MissingNamesAreLogged)
{
  ScopedLogRecorder log;
  EXPECT_FALSE(Host::ReadResourceFile("missing.bin", false).has_value());
  EXPECT_FALSE(Host::ReadResourceFileToString("missing.txt", false).has_value());
  EXPECT_TRUE(log.Contains("Resource file 'missing.bin' is not built into the core"));
  EXPECT_TRUE(log.Contains("Resource file 'missing.txt' is not built into the core"));
}

} // namespace

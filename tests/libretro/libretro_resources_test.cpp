#include "libretro/libretro_resources.h"

#include "common/file_system.h"

#include "util/image.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"

#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <png.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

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

TEST(LibretroResourcesTest, ExistenceAndTimestampsFollowTheTable)
{
  const LibretroResources::FindResult db = LibretroResources::Find("gamedb.yaml");
  ASSERT_TRUE(db.found);
  for (const char* name : {"gamedb.yaml", "images/crosshair.png", "images/placeholder.png",
                           "themes/quellbrook-dark.ini", "fonts/Inter-Medium.ttf", "fonts/fa-solid-900.ttf"})
  {
    EXPECT_TRUE(Host::ResourceFileExists(name, true)) << name;
    EXPECT_EQ(Host::GetResourceFileTimestamp(name, true), std::optional<std::time_t>(db.timestamp)) << name;
  }

  ScopedLogRecorder log;
  for (const char* name : {"GAMEDB.yaml", "/gamedb.yaml", "gamedb", "\xff\xff\xff"})
  {
    EXPECT_FALSE(Host::ResourceFileExists(name, false)) << name;
    EXPECT_FALSE(Host::GetResourceFileTimestamp(name, false).has_value()) << name;
  }
  EXPECT_TRUE(log.GetMessages().empty());
}

// The PNG's size and colours from its header and pixels, read with libpng.
TEST(LibretroResourcesTest, CrosshairImageIsAnOutlinedWhiteCross)
{
  const std::optional<std::vector<u8>> first = Host::ReadResourceFile("images/crosshair.png", false);
  const std::optional<std::vector<u8>> second = Host::ReadResourceFile("images/crosshair.png", false);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_NE(first->data(), second->data());

  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, first->data(), first->size()));
  image.format = PNG_FORMAT_RGBA;
  std::vector<u8> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  ASSERT_EQ(image.width, 32u);
  ASSERT_EQ(image.height, 32u);
  const auto at = [&](u32 x, u32 y)
  {
    const u8* p = &pixels[(y * 32 + x) * 4];
    return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3];
  };
  EXPECT_EQ(at(16, 16), 0x00000000u); // open centre
  EXPECT_EQ(at(0, 0), 0x00000000u);
  EXPECT_EQ(at(16, 4), 0xFFFFFFFFu);  // upper arm
  EXPECT_EQ(at(26, 15), 0xFFFFFFFFu); // right arm
  EXPECT_EQ(at(14, 4), 0x000000FFu);  // black outline beside the upper arm
}

// The full-screen UI's own images: each decodes at its size, and the stars of a rating differ from those of the next.
TEST(LibretroResourcesTest, TheFullscreenUIImagesDecode)
{
  struct Case
  {
    std::string name;
    u32 width;
    u32 height;
  };
  std::vector<Case> cases = {{"images/quellbrook.png", 256, 256},
                             {"fullscreenui/media-cdrom.png", 256, 256},
                             {"fullscreenui/applications-system.png", 256, 256},
                             {"fullscreenui/multimedia-player.png", 256, 256},
                             {"fullscreenui/address-book-new.png", 256, 256}};
  for (int i = 0; i <= 5; i++)
    cases.push_back({fmt::format("fullscreenui/star-{}.png", i), 320, 64});
  for (const char* region : {"NTSC-J", "NTSC-U", "PAL", "Other", "Non-PS1"})
    cases.push_back({fmt::format("fullscreenui/{}.png", region), 46, 32});

  std::vector<std::vector<u8>> stars;
  for (const Case& c : cases)
  {
    const std::optional<std::vector<u8>> data = Host::ReadResourceFile(c.name, false);
    ASSERT_TRUE(data.has_value()) << c.name;
    RGBA8Image image;
    ASSERT_TRUE(image.LoadFromBuffer(c.name, data->data(), data->size())) << c.name;
    EXPECT_EQ(image.GetWidth(), c.width) << c.name;
    EXPECT_EQ(image.GetHeight(), c.height) << c.name;
    if (c.name.find("star-") != std::string::npos)
      stars.push_back(*data);
  }
  for (size_t i = 1; i < stars.size(); i++)
    EXPECT_NE(stars[i - 1], stars[i]) << i;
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

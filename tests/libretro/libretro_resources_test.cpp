/*
 * Checks the resources compiled into the core. LibretroResources::Find looks a name up in the
 * built-in table, and the Host functions for reading, existence and timestamps are compared with
 * what it returns. Further tests decode the images and a font glyph with libpng, RGBA8Image and
 * FreeType, and one searches the program's sources for resource names to make sure that each is
 * built in.
 */
#include "libretro/libretro_resources.h"

#include "common/file_system.h"

#include "util/image.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"

#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <png.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

TEST(LibretroResourcesTest, LookupIsExact)
{
  EXPECT_TRUE(LibretroResources::Find("gamedb.yaml").found);
  EXPECT_TRUE(LibretroResources::Find("fonts/Inter-Medium.ttf").found);
  // None of these may be tidied up into a match: other case, leading slash, missing extension,
  // "./", backslash. The empty name and "\xff\xff" lie at the two ends of byte order, where a
  // search in a sorted table would be most likely to step outside it.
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
  // The resource folder is global, so it is saved here and put back after the reads. Pointing it
  // at a folder with a different gamedb.yaml shows whether the file system is consulted at all.
  const std::string saved = EmuFolders::Resources;
  EmuFolders::Resources = dir.path();
  ASSERT_TRUE(FileSystem::WriteStringToFile(dir.Join("gamedb.yaml").c_str(), "user copy"));

  std::optional<std::vector<u8>> first = Host::ReadResourceFile("gamedb.yaml", true);
  std::optional<std::vector<u8>> second = Host::ReadResourceFile("gamedb.yaml", true);
  std::optional<std::string> text = Host::ReadResourceFileToString("gamedb.yaml", true);
  EmuFolders::Resources = saved;
  ASSERT_TRUE(first && second && text);
  EXPECT_EQ(*first, *second);
  // Equal contents at different addresses: the caller owns its copy. Changing one byte of the
  // first below must therefore leave the second as it was.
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

  // Asking whether a resource exists or how old it is must not log anything on a miss, unlike
  // reading it, which does.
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
  // libpng's simplified interface wants the structure zeroed and the version set before reading
  // begins.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, first->data(), first->size()));
  // The output format is chosen after the header is read and before the buffer is sized, because
  // PNG_IMAGE_SIZE depends on it: 32 * 32 * 4 = 4096 bytes for RGBA.
  image.format = PNG_FORMAT_RGBA;
  std::vector<u8> pixels(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  ASSERT_EQ(image.width, 32u);
  ASSERT_EQ(image.height, 32u);
  // Packs a pixel as 0xRRGGBBAA, so 0x000000FF is opaque black while 0x00000000 is fully
  // transparent. The fixed row length of 32 relies on the size asserted above.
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

// The input dialog's "Enter Value" hint (U+243D) is the keyboard's Enter key, drawn as U+23CE is, not a light gun.
TEST(LibretroResourcesTest, TheEnterValueHintGlyphIsTheEnterKey)
{
  const std::optional<std::vector<u8>> font = Host::ReadResourceFile("fonts/promptfont.otf", false);
  ASSERT_TRUE(font);
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_Face face;
  // FreeType does not copy the font data, so the font vector must stay alive until FT_Done_Face.
  ASSERT_EQ(FT_New_Memory_Face(library, font->data(), static_cast<FT_Long>(font->size()), 0, &face), 0);
  ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 48), 0);
  // Renders one character and copies its pixels row by row, since the face's glyph slot is
  // overwritten by the next load. The width is added at the end, so that equal bytes in a
  // different shape do not compare equal. A character missing from the font (glyph index 0) gives
  // an empty result.
  const auto bitmap = [face](FT_ULong code)
  {
    std::vector<u8> pixels;
    if (FT_Get_Char_Index(face, code) == 0 || FT_Load_Char(face, code, FT_LOAD_RENDER) != 0)
      return pixels;
    const FT_Bitmap& b = face->glyph->bitmap;
    for (unsigned y = 0; y < b.rows; y++)
      pixels.insert(pixels.end(), b.buffer + y * b.pitch, b.buffer + y * b.pitch + b.width);
    pixels.push_back(static_cast<u8>(b.width));
    return pixels;
  };
  const std::vector<u8> enter_key = bitmap(0x23CE);
  // Without this check, two missing glyphs would both be empty and would pass as equal.
  ASSERT_GT(enter_key.size(), 100u);
  EXPECT_EQ(bitmap(0x243D), enter_key);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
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
  // Names with the exact size each image must decode to. The placeholder for a missing save exists
  // under two paths, and both are checked.
  std::vector<Case> cases = {{"images/quellbrook.png", 256, 256},
                             {"fullscreenui/media-cdrom.png", 256, 256},
                             {"fullscreenui/applications-system.png", 256, 256},
                             {"fullscreenui/multimedia-player.png", 256, 256},
                             {"fullscreenui/address-book-new.png", 256, 256},
                             {"fullscreenui/start-file.png", 256, 256},
                             {"fullscreenui/drive-cdrom.png", 256, 256},
                             {"fullscreenui/start-bios.png", 256, 256},
                             {"fullscreenui/netplay.png", 256, 256},
                             {"fullscreenui/back-icon.png", 256, 256},
                             {"fullscreenui/exit.png", 256, 256},
                             {"fullscreenui/desktop-mode.png", 256, 256},
                             {"fullscreenui/no-save.png", 256, 192},
                             {"no-save.png", 256, 192}};
  for (int i = 0; i <= 5; i++)
    cases.push_back({fmt::format("fullscreenui/star-{}.png", i), 320, 64});
  for (const char* region : {"NTSC-J", "NTSC-U", "PAL", "Other", "Non-PS1"})
    cases.push_back({fmt::format("fullscreenui/{}.png", region), 46, 32});

  // The encoded files of star-0 to star-5 in that order, so comparing neighbours finds a rating
  // that repeats the image of the one before.
  std::vector<std::vector<u8>> stars;
  for (const Case& c : cases)
  {
    const std::optional<std::vector<u8>> data = Host::ReadResourceFile(c.name, false);
    ASSERT_TRUE(data.has_value()) << c.name;
    RGBA8Image image;
    ASSERT_TRUE(image.LoadFromBuffer(c.name, data->data(), data->size())) << c.name;
    EXPECT_EQ(image.GetWidth(), c.width) << c.name;
    EXPECT_EQ(image.GetHeight(), c.height) << c.name;
    // The hyphen matters: "start-file.png" and "start-bios.png" contain "star" but not "star-".
    if (c.name.find("star-") != std::string::npos)
      stars.push_back(*data);
  }
  for (size_t i = 1; i < stars.size(); i++)
    EXPECT_NE(stars[i - 1], stars[i]) << i;
}

// Every built-in image and font the program names is in the table: the names are read from the string literals of
// the sources ("images/...", "fullscreenui/...", "fonts/...", "no-save.png"), with the few formatted names expanded
// as the UI fills them in.
TEST(LibretroResourcesTest, EveryResourceTheUINamesIsBuiltIn)
{
  // The raw string needs the delimiter "re" because the pattern itself contains a bracket followed
  // by a quote. Group 1 is the name without its quotes, and a literal only matches if the name
  // fills it to the closing quote.
  const std::regex literal(R"re("((?:images|fullscreenui|fonts)/[^"\\]+|no-save\.png)")re");
  // The keys are the literals exactly as they stand in the sources. A new formatted name must be
  // added here with its values, or the test fails at that name.
  const std::map<std::string, std::vector<std::string>> formatted = {
      {"fullscreenui/star-{}.png", {"0", "1", "2", "3", "4", "5"}},
      {"fullscreenui/{}.png", {"NTSC-J", "NTSC-U", "PAL", "Other", "Non-PS1"}},
  };
  // Resource name to the file that names it. emplace keeps the first one found, which is enough
  // for the failure message.
  std::map<std::string, std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(QB_SOURCE_DIR) + "/src"))
  {
    const std::string ext = entry.path().extension().string();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h"))
      continue;
    std::stringstream text;
    text << std::ifstream(entry.path()).rdbuf();
    // Kept in a variable because the regex iterators point into it while the loop runs.
    const std::string source = text.str();
    const std::string file = entry.path().lexically_relative(QB_SOURCE_DIR).string();
    for (auto it = std::sregex_iterator(source.begin(), source.end(), literal); it != std::sregex_iterator(); ++it)
    {
      const std::string name = (*it)[1].str();
      if (name.find("{}") == std::string::npos)
      {
        names.emplace(name, file);
        continue;
      }
      const auto fills = formatted.find(name);
      if (fills == formatted.end())
      {
        // Reports the name and goes on, so one run lists every formatted name that has no values.
        ADD_FAILURE() << "a formatted resource name this test cannot fill in: " << name << " in " << file;
        continue;
      }
      for (const std::string& fill : fills->second)
        names.emplace(fmt::format(fmt::runtime(name), fill), file);
    }
  }
  // The reader sees the names the start-game window and the selector ask for.
  EXPECT_EQ(names.count("fullscreenui/start-file.png"), 1u);
  EXPECT_EQ(names.count("no-save.png"), 1u);
  for (const auto& [name, file] : names)
    EXPECT_TRUE(LibretroResources::Find(name).found) << name << " (named in " << file << ")";
}

TEST(LibretroResourcesTest, MissingNamesAreLogged)
{
  ScopedLogRecorder log;
  // A miss gives no value and no exception, and the log carries the name asked for, from the
  // binary and the text reader alike.
  EXPECT_FALSE(Host::ReadResourceFile("missing.bin", false).has_value());
  EXPECT_FALSE(Host::ReadResourceFileToString("missing.txt", false).has_value());
  EXPECT_TRUE(log.Contains("Resource file 'missing.bin' is not built into the core"));
  EXPECT_TRUE(log.Contains("Resource file 'missing.txt' is not built into the core"));
}

} // namespace

/*
 * These tests cover playlists that list several discs and open as a single image. Parsing is
 * tested on text alone; the fixture then writes three small discs with their cue sheets, and each
 * test adds the playlist it needs. Opening a playlist opens its first entry, and SwitchSubImage
 * replaces the open disc with another. The tests identify the open disc by its length and one
 * sector, and check that a refused switch leaves the current disc usable.
 */
#include "common/error.h"

#include "util/cd_image/cd_image.h"

#include "support/cd_image_reads.h"
#include "support/disc_generator.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

namespace DG = DiscGenerator;

TEST(CDImageM3uParse, LinesBlanksAndComments)
{
  // Each case gives the text of a playlist and the paths expected from it, in order.
  struct Case
  {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"plain", "a.cue\nb.cue\n", {"/games/set/a.cue", "/games/set/b.cue"}},
      {"CR LF and blanks", "  a.cue \r\n\r\n\tb.cue\t\r\n", {"/games/set/a.cue", "/games/set/b.cue"}},
      {"comments", "#EXTM3U\n  # a comment\na.cue\n#b.cue\n", {"/games/set/a.cue"}},
      {"hash inside a line", "disc #1.cue\n", {"/games/set/disc #1.cue"}},
      {"parent folder", "../other/a.cue\n", {"/games/set/../other/a.cue"}},
      {"absolute", "/discs/a.cue\n", {"/discs/a.cue"}},
      {"duplicates stay", "a.cue\na.cue", {"/games/set/a.cue", "/games/set/a.cue"}},
      {"only comments", "# one\n\n   \n#two\r\n", {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The playlist's path only supplies the folder that relative entries are joined to. Neither it
    // nor the entries need to exist, and ".." is kept as written instead of being resolved.
    EXPECT_EQ(CDImage::ParseM3uFilenames("/games/set/list.m3u", c.text), c.expected);
  }

  // A playlist that cannot be read gives an empty list.
  EXPECT_TRUE(CDImage::ReadM3uFilenames("/nonexistent/quellbrook/list.m3u").empty());
}

class CDImageM3uTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The discs have 20, 30 and 40 sectors, so their lead-outs are at LBA 170, 180 and 190.
    for (u32 d = 0; d < 3; d++)
    {
      // Each disc has its own length, so the table of contents shows which one is open.
      m_discs.push_back(DG::MakeCueDisc({{"disc" + std::to_string(d + 1) + ".bin", "MODE2/2352", 20 + 10 * d}}));
      DG::WriteCueDisc(m_dir.path(), m_discs.back(), "Game (Disc " + std::to_string(d + 1) + ").cue");
    }
  }

  // Writes the playlist beside the cue sheets, so entries can name them without a folder.
  std::string WritePlaylist(std::string_view text, std::string_view name = "Game.m3u")
  {
    const std::string path = m_dir.Join(name);
    DG::WriteFile(path, text);
    return path;
  }

  static RawSector ReadAt(CDImage& image, u32 lba) { return ReadRawSectorAt(image, lba); }

  // LBA 155 is the sixth sector of track 1 and exists on all three discs. Reading it leaves the
  // position at 156, which matters to a caller that checks the position afterwards.
  void ExpectDisc(CDImage& image, u32 disc)
  {
    EXPECT_EQ(image.GetLBACount(), m_discs[disc].lead_out);
    const RawSector sector = ReadAt(image, 155);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), m_discs[disc].sectors[155].begin())) << disc;
  }

  TempDir m_dir;
  std::vector<DG::CueDisc> m_discs;
};

TEST_F(CDImageM3uTest, OpensTheFirstDiscAndSwitches)
{
  // The three entries differ on purpose: a plain name, a name with spaces around it, and an
  // absolute path.
  const std::string path = WritePlaylist("#EXTM3U\r\nGame (Disc 1).cue\r\n  Game (Disc 2).cue  \r\n" +
                                         m_dir.Join("Game (Disc 3).cue") + "\r\n");
  Error error;
  std::unique_ptr<CDImage> image = CDImage::Open(path.c_str(), false, &error);
  ASSERT_TRUE(image) << error.GetDescription();

  EXPECT_TRUE(image->HasSubImages());
  EXPECT_EQ(image->GetSubImageCount(), 3u);
  EXPECT_EQ(image->GetCurrentSubImage(), 0u);
  // The path and title belong to the playlist, even though the sectors come from disc 1.
  EXPECT_EQ(image->GetPath(), path);
  EXPECT_EQ(image->GetMetadata("title"), "Game");
  EXPECT_EQ(image->GetSubImageMetadata(1, "title"), "Game (Disc 2)");
  EXPECT_EQ(image->GetSubImageMetadata(1, "file_title"), "Game (Disc 2)");
  // Valid indices are 0 to 2. An index past the end, like an unknown key, gives an empty string.
  EXPECT_EQ(image->GetSubImageMetadata(3, "title"), "");
  EXPECT_EQ(image->GetSubImageMetadata(0, "serial"), "");
  EXPECT_EQ(image->GetSizeOnDisk(), -1);
  EXPECT_EQ(image->Precache(nullptr), CDImage::PrecacheResult::Unsupported);
  ExpectDisc(*image, 0);
  // ExpectDisc has just read LBA 155, so the position is one further.
  EXPECT_EQ(image->GetPositionOnDisc(), 155u + 1);

  // A switch does not keep the old position: the new disc starts at LBA 150, the beginning of its
  // track 1.
  ASSERT_TRUE(image->SwitchSubImage(2, &error)) << error.GetDescription();
  EXPECT_EQ(image->GetCurrentSubImage(), 2u);
  EXPECT_EQ(image->GetPositionOnDisc(), 150u);
  ExpectDisc(*image, 2);

  // The current disc is not opened again: its files may be gone.
  std::filesystem::remove(m_dir.Join("disc3.bin"));
  EXPECT_TRUE(image->SwitchSubImage(2, &error));
  ExpectDisc(*image, 2);

  // A fresh Error is needed to show that an index out of range returns false without setting one.
  Error none;
  EXPECT_FALSE(image->SwitchSubImage(3, &none));
  EXPECT_FALSE(none.IsValid());

  // After the refused index, switching to another disc still works.
  ASSERT_TRUE(image->SwitchSubImage(1, &error));
  ExpectDisc(*image, 1);
}

TEST_F(CDImageM3uTest, AFailedSwitchKeepsTheDiscThatIsOpen)
{
  const std::string path = WritePlaylist("Game (Disc 1).cue\nmissing.cue\n");
  std::unique_ptr<CDImage> image = CDImage::Open(path.c_str(), false, nullptr);
  ASSERT_TRUE(image);

  // The recorder has to exist before the switch, because the message it looks for is logged during
  // that call.
  ScopedLogRecorder log;
  Error error;
  EXPECT_FALSE(image->SwitchSubImage(1, &error));
  EXPECT_TRUE(error.IsValid());
  EXPECT_TRUE(log.Contains("Failed to load subimage 1 (" + m_dir.Join("missing.cue") + ")"));
  // Index and sectors both still belong to disc 1, so the failed entry did not displace it.
  EXPECT_EQ(image->GetCurrentSubImage(), 0u);
  ExpectDisc(*image, 0);
}

TEST_F(CDImageM3uTest, PlaylistsThatCannotOpen)
{
  Error error;
  EXPECT_FALSE(CDImage::Open(WritePlaylist("# nothing\n\n   \n", "comments.m3u").c_str(), false, &error));
  EXPECT_TRUE(error.IsValid());

  // An empty file is reported as a failed read.
  EXPECT_FALSE(CDImage::Open(WritePlaylist("", "empty.m3u").c_str(), false, &error));
  EXPECT_EQ(error.GetDescription(), "Failed to read M3u file");

  EXPECT_FALSE(CDImage::Open(m_dir.Join("absent.m3u").c_str(), false, &error));
  EXPECT_TRUE(error.IsValid());

  // The first disc's own error stands.
  EXPECT_FALSE(CDImage::Open(WritePlaylist("missing.cue\n", "missing.m3u").c_str(), false, &error));
  EXPECT_TRUE(error.IsValid());
}

TEST_F(CDImageM3uTest, PlaylistsInsideAPlaylistAreRefused)
{
  // One that lists itself, and two that list each other, would recurse without end.
  const std::string self = WritePlaylist("self.m3u\n", "self.m3u");
  Error error;
  EXPECT_FALSE(CDImage::Open(self.c_str(), false, &error));
  EXPECT_NE(error.GetDescription().find("self.m3u"), std::string::npos) << error.GetDescription();

  // Each playlist names the other. Opening a.m3u fails at its entry b.M3U, which the error names;
  // the upper-case extension shows that the case of the letters does not matter.
  WritePlaylist("b.M3U\n", "a.m3u");
  WritePlaylist("a.m3u\n", "b.M3U");
  EXPECT_FALSE(CDImage::Open(m_dir.Join("a.m3u").c_str(), false, &error));
  EXPECT_NE(error.GetDescription().find("b.M3U"), std::string::npos) << error.GetDescription();

  // A playlist entry among discs only fails when it is chosen.
  std::unique_ptr<CDImage> image =
      CDImage::Open(WritePlaylist("Game (Disc 1).cue\nself.m3u\n", "mixed.m3u").c_str(), false, &error);
  // The image opens because its first entry is a disc. Entry 1 is the self.m3u written above, and
  // it is refused only when the switch tries to open it.
  ASSERT_TRUE(image) << error.GetDescription();
  EXPECT_FALSE(image->SwitchSubImage(1, &error));
  EXPECT_EQ(image->GetCurrentSubImage(), 0u);
}

TEST_F(CDImageM3uTest, DiscsArePatchedWhenPatchesAreAllowed)
{
  // The patch shares its base name with the first cue sheet. Offset 5 * 2352 is 11760, the first
  // byte of the file's sixth sector, which sits at LBA 155.
  DG::WriteFile(m_dir.Join("Game (Disc 1).ppf"), DG::MakePPF({{5 * 2352, {0x77}}}));
  const std::string path = WritePlaylist("Game (Disc 1).cue\n");
  // The same files are opened both ways: the playlist has to hand the setting on to the disc it
  // opens, and without permission the original byte must come back.
  for (const bool allow : {false, true})
  {
    SCOPED_TRACE(allow);
    std::unique_ptr<CDImage> image = CDImage::Open(path.c_str(), allow, nullptr);
    ASSERT_TRUE(image);
    const RawSector sector = ReadAt(*image, 155);
    EXPECT_EQ(sector[0], allow ? 0x77 : m_discs[0].sectors[155][0]);
  }
}

} // namespace

/*
 * Writes CloneCD sets (control file, image and sometimes a subchannel file) and checks the tracks
 * and indices built from them. The fixture puts the control text together from entry sections and
 * fills the image so that a sector's content tells its position. Control files count from the
 * start of the image, while the disc counts 150 sectors more, so nearly every expected position is
 * a control file value plus 150. The last tests cover number formats, refusals and Q data read
 * from the subchannel file.
 */
#include "common/error.h"

#include "util/cd_image/cd_image.h"

#include "support/cd_image_reads.h"
#include "support/disc_generator.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace
{

namespace DG = DiscGenerator;
using TrackMode = CDImage::TrackMode;

class CDImageCCDTest : public ::testing::Test
{
protected:
  // An entry section of the control file.
  static std::string Entry(u32 n, const std::string& point, const std::string& plba, const std::string& extra = {})
  {
    // Text in extra goes last and each line of it needs its own line end. Because it follows
    // Session=1, an extra "Session=2" overrides that value, which the refusal cases use.
    return "[Entry " + std::to_string(n) + "]\nSession=1\nPoint=" + point + "\nPLBA=" + plba + "\n" + extra;
  }

  std::string WriteSet(const std::string& control, u32 image_sectors, const std::string& name = "game")
  {
    // Sectors of a pattern at the start, a hole after them.
    DG::Bytes img;
    // Sector s gets the pattern of seed 150 + s, its position on the disc. Only the first 100
    // sectors have one, so content can be checked from LBA 150 to 249.
    for (u32 s = 0; s < std::min(image_sectors, 100u); s++)
    {
      const DG::Bytes bytes = DG::Pattern(150 + s, 2352);
      img.insert(img.end(), bytes.begin(), bytes.end());
    }
    DG::WriteSparseFile(m_dir.Join(name + ".img"), static_cast<uint64_t>(image_sectors) * 2352, 0, img);
    DG::WriteFile(m_dir.Join(name + ".ccd"), std::string_view(control));
    return m_dir.Join(name + ".ccd");
  }

  static std::unique_ptr<CDImage> Open(const std::string& path, Error* error = nullptr)
  {
    return OpenTestImage(path, false, error);
  }

  TempDir m_dir;
};

TEST_F(CDImageCCDTest, OneDataTrack)
{
  // Point 0xa2 is the lead-out, here at 1000, and 0xa0 is no track of its own, so a single track
  // remains.
  const std::string control = "[CloneCD]\nVersion=3\n" + Entry(0, "0xa0", "-1") +
                              Entry(1, "0x01", "0", "Control=0x04\n") + Entry(2, "0xa2", "1000");
  // The second image is 100 sectors shorter than the lead-out says. The track must then end with
  // the image, at 900 sectors.
  for (const u32 sectors : {1000u, 900u})
  {
    SCOPED_TRACE(sectors);
    std::unique_ptr<CDImage> image = Open(WriteSet(control, sectors, "disc" + std::to_string(sectors)));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->GetTrackCount(), 1u);
    const CDImage::Track& track = image->GetTrack(1);
    EXPECT_EQ(track.mode, TrackMode::Mode2Raw);
    // The control nibble 4 goes into the upper half and the ADR value 1 into the lower, giving
    // 0x41.
    EXPECT_EQ(track.control, 0x41);
    EXPECT_EQ(track.start_lba, 150u);
    // The length includes the 150 pregap sectors. They are not in the image, which a
    // file_sector_size of 0 on index 0 shows.
    EXPECT_EQ(track.length, sectors + 150);
    EXPECT_EQ(image->GetIndex(0).file_sector_size, 0u);
    EXPECT_EQ(image->GetIndex(0).length, 150u);
    EXPECT_EQ(image->GetIndex(1).length, sectors);
    EXPECT_EQ(image->GetIndex(1).file_offset, 0u);
    EXPECT_EQ(image->GetLBACount(), sectors + 150);

    RawSector sector{};
    ASSERT_TRUE(image->Seek(150 + 77));
    ASSERT_TRUE(image->ReadRawSector(sector.data(), nullptr));
    const DG::Bytes expected = DG::Pattern(150 + 77, 2352);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), expected.begin()));
  }
}

TEST_F(CDImageCCDTest, TracksComeOutByNumberWithStoredPregaps)
{
  // Sections are visited by name ("Entry 10" before "Entry 2"); track 2 has a stored pregap at 4000.
  const std::string control = Entry(10, "2", "4150", "Control=0\n") + Entry(2, "1", "0", "Control=4\n") +
                              Entry(3, "0xA2", "5000") + "[TRACK 2]\nMODE=0\nINDEX 0=4000\nINDEX 1=4150\n";
  std::unique_ptr<CDImage> image = Open(WriteSet(control, 5000));
  ASSERT_TRUE(image);
  ASSERT_EQ(image->GetTrackCount(), 2u);
  EXPECT_EQ(image->GetTrack(1).track_number, 1u);
  // Track 1 ends where the pregap of track 2 begins, at 4000 and not at 4150; its own unstored 150
  // sectors are added.
  EXPECT_EQ(image->GetTrack(1).length, 4000u + 150);
  const CDImage::Track& track2 = image->GetTrack(2);
  EXPECT_EQ(track2.mode, TrackMode::Audio);
  EXPECT_EQ(track2.start_lba, 4300u);
  // From INDEX 1 at 4150 to the lead-out at 5000 are 850 sectors, plus the stored pregap of 150.
  EXPECT_EQ(track2.length, 850u + 150);
  // In this reader first_index names the pregap and index 1 comes right after it.
  const CDImage::Index& pregap = image->GetIndex(track2.first_index);
  EXPECT_TRUE(pregap.is_pregap);
  EXPECT_EQ(pregap.start_lba_on_disc, 4150u);
  EXPECT_EQ(pregap.file_offset, 4000u * 2352);
  EXPECT_EQ(pregap.length, 150u);
  EXPECT_EQ(pregap.start_lba_in_track, -150);
  const CDImage::Index& index1 = image->GetIndex(track2.first_index + 1);
  EXPECT_EQ(index1.start_lba_on_disc, 4300u);
  EXPECT_EQ(index1.file_offset, 4150u * 2352);
  EXPECT_EQ(image->GetLBACount(), 5150u);
}

TEST_F(CDImageCCDTest, ValuesAndRefusals)
{
  // 0x0A, 10 and "10 ; comment" all read 10: the track is number 10 in each case, and alone it must be track 1.
  for (const char* value : {"0x0A", "10", "10 ; comment", "010"})
  {
    SCOPED_TRACE(value);
    Error error;
    std::unique_ptr<CDImage> image =
        Open(WriteSet(Entry(1, value, "0", "Control=4\n") + Entry(2, "0xA2", "100"), 100, "v"), &error);
    ASSERT_TRUE(image) << error.GetDescription();
    // GetTrack counts positions in the list, so the argument stays 1 although the track carries
    // number 10.
    EXPECT_EQ(image->GetTrack(1).track_number, 10u);
  }

  struct Case
  {
    const char* name;
    std::string control;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"only A0 and A2", Entry(1, "0xA0", "0") + Entry(2, "0xA2", "100"), "No tracks found in CloneCD control file."},
      {"no sections", "Point=1\n", "No tracks found in CloneCD control file."},
      {"out of order", Entry(1, "1", "5000") + Entry(2, "2", "100") + Entry(3, "0xA2", "6000"),
       "Track 1 in CloneCD control file is empty or out of order."},
      {"other session only", Entry(1, "1", "0", "Session=2\n"), "No tracks found in CloneCD control file."},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    Error error;
    EXPECT_FALSE(Open(WriteSet(c.control, 6000, "bad"), &error));
    EXPECT_EQ(error.GetDescription(), c.expected);
  }

  // An image that is not whole sectors.
  WriteSet(Entry(1, "1", "0"), 10, "partial");
  // Replaces the ten-sector image that WriteSet made with three sectors and 5 bytes, and keeps the
  // control file.
  DG::WriteFile(m_dir.Join("partial.img"), DG::Bytes(2352 * 3 + 5, 0));
  Error error;
  EXPECT_FALSE(Open(m_dir.Join("partial.ccd"), &error));
  EXPECT_EQ(error.GetDescription(), "'partial.img' is not a whole number of 2352-byte sectors.");
}

TEST_F(CDImageCCDTest, QComesFromTheSubFile)
{
  const std::string path = WriteSet(Entry(1, "1", "0", "Control=4\n") + Entry(2, "0xA2", "20"), 20);
  // Each sector has 96 bytes of subchannel data in the file, 12 for each channel in turn. P comes
  // first, so Q starts at byte 12.
  DG::Bytes sub(20 * 96, 0);
  std::vector<DG::SubQ> qs;
  for (u32 s = 0; s < 20; s++)
  {
    // A relative time that generated Q would never give.
    qs.push_back(DG::MakeQ(0x41, 1, 1, 1000 + s, 150 + s));
    std::copy(qs.back().begin(), qs.back().end(), sub.begin() + s * 96 + 12);
  }
  DG::WriteFile(m_dir.Join("game.sub"), sub);

  std::unique_ptr<CDImage> image = Open(path);
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->HasNonStandardSubchannel());
  ASSERT_TRUE(image->Seek(150 + 7));
  RawSector sector{};
  CDImage::SubChannelQ q;
  ASSERT_TRUE(image->ReadRawSector(sector.data(), &q));
  // Sector 7 carries the relative time 1007. Q data worked out from the position would say 7, so a
  // match proves that the file was used.
  EXPECT_TRUE(std::equal(q.data.begin(), q.data.end(), qs[7].begin()));
  // Opening by the ".img" finds the control file beside it.
  EXPECT_TRUE(Open(m_dir.Join("game.img")));
}

} // namespace

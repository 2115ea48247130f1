/*
 * Applies generated PPF patches to small disc images and compares what the image returns with the
 * unpatched sectors edited in memory. The fixture writes one 60 sector data disc, and its helper
 * puts a patch beside the cue sheet before opening it, since the patch is found on disk and not
 * passed in. Expected sectors come from applying the same records byte by byte. Broken patches
 * must fail the open with one common error text, while the particular reason appears in the log.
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

class CDImagePPFTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // Sixty sectors put the data at LBA 150 to 209 and the lead-out at 210, the first sector a
    // patch may not touch.
    m_disc = DG::MakeCueDisc({{"game.bin", "MODE2/2352", 60}});
    m_cue = DG::WriteCueDisc(m_dir.path(), m_disc);
  }

  std::unique_ptr<CDImage> OpenPatched(const DG::Bytes& ppf, Error* error = nullptr)
  {
    // The patch must be in place before the open. Each call replaces the previous patch, so a test
    // can go through several with the same disc.
    DG::WriteFile(m_dir.Join("game.ppf"), ppf);
    return OpenTestImage(m_cue, true, error);
  }

  static RawSector ReadAt(CDImage& image, u32 lba) { return ReadRawSectorAt(image, lba); }

  // The disc's sectors with the records applied byte by byte, offset 0 at the given LBA.
  std::vector<DG::Sector> Apply(const std::vector<DG::PPFRecord>& records, u32 first_lba = 150) const
  {
    // Works on a copy, so the original sectors stay available for comparison. The vector is
    // indexed by LBA.
    std::vector<DG::Sector> sectors = m_disc.sectors;
    for (const DG::PPFRecord& r : records)
    {
      for (size_t i = 0; i < r.data.size(); i++)
      {
        const u64 pos = r.offset + i;
        // A record may run over a sector's end: offset 2350 plus 2 is 2352, which gives the next
        // sector and byte 0. Later records overwrite earlier ones.
        sectors[first_lba + pos / 2352][pos % 2352] = r.data[i];
      }
    }
    return sectors;
  }

  void ExpectDisc(CDImage& image, const std::vector<DG::Sector>& expected)
  {
    for (u32 lba = 150; lba < m_disc.lead_out; lba++)
    {
      const RawSector sector = ReadAt(image, lba);
      ASSERT_TRUE(std::equal(sector.begin(), sector.end(), expected[lba].begin())) << "LBA " << lba;
    }
  }

  TempDir m_dir;
  DG::CueDisc m_disc;
  std::string m_cue;
};

TEST_F(CDImagePPFTest, ARecordAcrossASectorBoundaryPatchesBothSectors)
{
  // Bytes 2350 and 2351 end sector 150, and the other three start sector 151. The neighbours at
  // 2349 and 3 are checked to have kept their values.
  const std::vector<DG::PPFRecord> records = {{2350, {1, 2, 3, 4, 5}}};
  std::unique_ptr<CDImage> image = OpenPatched(DG::MakePPF(records, {.version = 1}));
  ASSERT_TRUE(image);
  const RawSector first = ReadAt(*image, 150);
  const RawSector second = ReadAt(*image, 151);
  EXPECT_EQ(first[2349], m_disc.sectors[150][2349]);
  EXPECT_EQ(first[2350], 1);
  EXPECT_EQ(first[2351], 2);
  EXPECT_EQ(second[0], 3);
  EXPECT_EQ(second[1], 4);
  EXPECT_EQ(second[2], 5);
  EXPECT_EQ(second[3], m_disc.sectors[151][3]);
  ExpectDisc(*image, Apply(records));
  EXPECT_EQ(image->GetLBACount(), m_disc.lead_out);
  // The patched image still goes by the path of the cue sheet, while its size adds the patch to
  // the bin file.
  EXPECT_EQ(image->GetPath(), m_cue);
  EXPECT_EQ(image->GetSizeOnDisk(), static_cast<s64>(std::filesystem::file_size(m_dir.Join("game.ppf")) +
                                                     std::filesystem::file_size(m_dir.Join("game.bin"))));
}

TEST_F(CDImagePPFTest, EveryVersionGivesTheSameReplacements)
{
  // Two records in one sector (the later wins where they overlap) and one in a later sector.
  const std::vector<DG::PPFRecord> records = {
      {2352 * 3 + 100, DG::Pattern(5, 40)}, {2352 * 3 + 120, DG::Pattern(6, 40)}, {2352 * 20 + 7, {0xEE}}};
  // The first two records cover bytes 100 to 139 and 120 to 159 of LBA 153, so 120 to 139 overlap.
  // Byte 125 is data[5] of the second record, since 125 - 120 = 5.
  const std::vector<DG::Sector> expected = Apply(records);
  ASSERT_EQ(expected[153][2352 - 2352 + 125], records[1].data[5]);

  struct Case
  {
    const char* name;
    DG::PPFOptions options;
  };
  const std::vector<Case> cases = {
      {"v1", {.version = 1}},
      {"v2", {.version = 2}},
      {"v2 diz", {.version = 2, .diz = "Patched by a test.\r\nSecond line."}},
      {"v3", {.version = 3}},
      {"v3 undo", {.version = 3, .undo = true}},
      {"v3 blockcheck", {.version = 3, .block_check = true}},
      {"v3 undo diz", {.version = 3, .undo = true, .diz = "About this patch"}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CDImage> image = OpenPatched(DG::MakePPF(records, c.options));
    ASSERT_TRUE(image);
    ExpectDisc(*image, expected);
  }
}

TEST_F(CDImagePPFTest, VersionTwoBlockCheckOnlyWarns)
{
  const std::vector<DG::PPFRecord> records = {{10, {0x11, 0x22}}};
  DG::PPFOptions matching{.version = 2};
  // The compared data is 1024 bytes from offset 32 of the track's sector 16: 16 * 2352 + 32 =
  // 37664.
  matching.block_check_data.assign(m_disc.sectors[166].begin() + 32, m_disc.sectors[166].begin() + 32 + 1024);
  {
    ScopedLogRecorder log;
    std::unique_ptr<CDImage> image = OpenPatched(DG::MakePPF(records, matching));
    ASSERT_TRUE(image);
    EXPECT_FALSE(log.Contains("Blockcheck failed. The patch may not apply correctly."));
  }

  DG::PPFOptions differing = matching;
  // One flipped bit is enough for the warning, and the records are still applied.
  differing.block_check_data[500] ^= 1;
  ScopedLogRecorder log;
  std::unique_ptr<CDImage> image = OpenPatched(DG::MakePPF(records, differing));
  ASSERT_TRUE(image);
  const auto warning = log.Find("Blockcheck failed. The patch may not apply correctly.");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->level, LOGLEVEL_WARNING);
  ExpectDisc(*image, Apply(records));
}

TEST_F(CDImagePPFTest, OnAnAudioDiscOffsetZeroIsLBAZero)
{
  // A bin of audio: its pregap reads the file's first sectors again, so LBA 0 and LBA 150 hold the same bytes.
  const DG::Bytes audio = DG::Pattern(9, 2352 * 200);
  const std::string bin = m_dir.Join("music.bin");
  DG::WriteFile(bin, audio);
  DG::WriteFile(m_dir.Join("music.ppf"), DG::MakePPF({{0, {0xAB, 0xCD}}}));
  std::unique_ptr<CDImage> image = CDImage::Open(bin.c_str(), true, nullptr);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->GetTrackMode(1), CDImage::TrackMode::Audio);
  const RawSector at0 = ReadAt(*image, 0);
  const RawSector at150 = ReadAt(*image, 150);
  EXPECT_EQ(at0[0], 0xAB);
  EXPECT_EQ(at0[1], 0xCD);
  EXPECT_EQ(at0[2], audio[2]);
  // LBA 150 comes from the same file bytes as LBA 0 but stays unpatched: replacements belong to a
  // disc position, not to a file position.
  EXPECT_TRUE(std::equal(at150.begin(), at150.end(), audio.begin()));
}

TEST_F(CDImagePPFTest, BrokenPatchesFailTheOpen)
{
  struct Case
  {
    const char* name;
    DG::Bytes ppf;
    const char* log; // nullptr when the reader logs nothing of its own
  };
  DG::Bytes v1_header_only = DG::MakePPF({}, {.version = 1});
  ASSERT_EQ(v1_header_only.size(), 56u);
  DG::Bytes truncated = DG::MakePPF({{0, DG::Pattern(1, 30)}}, {.version = 3});
  // Cuts 10 of the record's 30 data bytes, leaving a record that announces more than the file
  // holds.
  truncated.resize(truncated.size() - 10);
  // Offset 2352 * 60 is the first byte of LBA 210. The second case starts two bytes earlier, so
  // just its third byte goes over. The unknown magic is printed as a little-endian number, which
  // reverses the characters.
  const std::vector<Case> cases = {
      {"past the end", DG::MakePPF({{2352 * 60, {1}}}), "Sector 210 in patch is out of range"},
      {"running past the end", DG::MakePPF({{2352 * 60 - 2, {1, 2, 3}}}), "Sector 210 in patch is out of range"},
      {"v1 of 56 bytes", v1_header_only, nullptr},
      {"unknown magic", DG::Bytes{'P', 'P', 'F', '9', 0, 0, 0, 0}, "Unknown PPF magic 39465050"},
      {"short magic", DG::Bytes{'P', 'P'}, "Failed to read magic from 'game.ppf'"},
      {"truncated record", truncated, "Failed to read patch data"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A new recorder for each case keeps a message from an earlier patch from satisfying this one.
    ScopedLogRecorder log;
    Error error;
    EXPECT_FALSE(OpenPatched(c.ppf, &error));
    EXPECT_EQ(error.GetDescription(), "Failed to apply ppf patch from '" + m_dir.Join("game.ppf") + "'.");
    if (c.log)
    {
      EXPECT_TRUE(log.Contains(c.log));
    }
  }

  // A version 3 file whose text block ends where the records would begin: no replacements.
  std::unique_ptr<CDImage> image = OpenPatched(DG::MakePPF({}, {.version = 3, .diz = "nothing"}));
  ASSERT_TRUE(image);
  ExpectDisc(*image, m_disc.sectors);
}

} // namespace

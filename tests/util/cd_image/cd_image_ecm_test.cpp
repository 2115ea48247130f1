/*
 * Builds small ECM files in a temporary directory, opens them through CDImage and compares the
 * decoded sectors with the raw stream they were made from. Most streams are encoded by the disc
 * generator, while the header and error tests put the bytes together by hand so that exact block
 * headers are covered. Stream sector 0 is expected at LBA 150, after the pregap. Broken files must
 * fail to open with a given error text, but leftover bytes after the last whole sector only cause
 * a log message.
 */
#include "common/error.h"

#include "util/cd_image/cd_image.h"

#include "support/cd_image_reads.h"
#include "support/disc_generator.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

namespace DG = DiscGenerator;

class CDImageEcmTest : public ::testing::Test
{
protected:
  std::string Write(const DG::Bytes& ecm, std::string_view name = "game.ecm")
  {
    const std::string path = m_dir.Join(name);
    DG::WriteFile(path, ecm);
    return path;
  }

  static std::unique_ptr<CDImage> Open(const std::string& path, Error* error = nullptr)
  {
    return OpenTestImage(path, false, error);
  }

  static RawSector ReadAt(CDImage& image, u32 lba) { return ReadRawSectorAt(image, lba); }

  // Compares whole sectors only, since the division drops a partial one at the end. The assertion
  // leaves just this helper, so the calling test carries on after a mismatch.
  static void ExpectStream(CDImage& image, const DG::Bytes& stream, u32 first_lba = 150)
  {
    for (u32 s = 0; s < stream.size() / 2352; s++)
    {
      const RawSector sector = ReadAt(image, first_lba + s);
      ASSERT_TRUE(std::equal(sector.begin(), sector.end(), stream.begin() + s * 2352)) << "sector " << s;
    }
  }

  TempDir m_dir;
};

// Every kind of sector, in runs and alone, with audio between.
TEST_F(CDImageEcmTest, RebuildsEveryKindOfSector)
{
  DG::Bytes stream;
  std::vector<DG::EcmKind> kinds;
  for (u32 i = 0; i < 40; i++)
  {
    const u32 lba = 150 + i;
    // The pattern is a full 2352 bytes long so that the same buffer can serve as user data or as a
    // complete raw sector.
    const DG::Bytes user = DG::Pattern(lba, 2352);
    DG::Sector sector;
    DG::EcmKind kind;
    // The layout is 0 to 11 form 1, 12 to 17 form 2, 18 to 29 Mode 1 and 30 to 39 raw, with a
    // single form 1 sector at 20 that splits the Mode 1 run.
    if (i < 12 || i == 20)
    {
      sector = DG::Mode2Form1Sector(lba, user.data());
      kind = DG::EcmKind::Mode2Form1;
    }
    else if (i < 18)
    {
      sector = DG::Mode2Sector(lba, user.data(), 0x24, 1, 1, 0x01);
      kind = DG::EcmKind::Mode2Form2;
    }
    else if (i < 30)
    {
      sector = DG::Mode1Sector(lba, user.data());
      kind = DG::EcmKind::Mode1;
    }
    else
    {
      std::memcpy(sector.data(), user.data(), sector.size());
      kind = DG::EcmKind::Raw;
    }
    stream.insert(stream.end(), sector.begin(), sector.end());
    kinds.push_back(kind);
  }

  const std::string path = Write(DG::MakeEcm(stream, kinds));
  std::unique_ptr<CDImage> image = Open(path);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetLBACount(), 40u);
  EXPECT_EQ(image->GetTrackCount(), 1u);
  EXPECT_EQ(image->GetTrack(1).start_lba, 150u);
  EXPECT_EQ(image->GetTrack(1).length, 40u);
  EXPECT_EQ(image->GetTrackMode(1), CDImage::TrackMode::Mode2Raw);
  // The size is that of the ECM file, not of the 40 * 2352 bytes it decodes to.
  EXPECT_EQ(image->GetSizeOnDisk(), static_cast<s64>(std::filesystem::file_size(path)));
  ExpectStream(*image, stream);

  // Out of order too, through the window.
  for (const u32 s : {39u, 0u, 21u, 20u, 12u, 5u})
  {
    const RawSector sector = ReadAt(*image, 150 + s);
    EXPECT_TRUE(std::equal(sector.begin(), sector.end(), stream.begin() + s * 2352)) << s;
  }

  // The pregap reads the stream's first sectors again.
  const RawSector pregap5 = ReadAt(*image, 5);
  EXPECT_TRUE(std::equal(pregap5.begin(), pregap5.end(), stream.begin() + 5 * 2352));
}

// The track's mode is the one the stream's first sector names, however that sector is stored.
TEST_F(CDImageEcmTest, TheTrackTakesTheModeOfItsFirstSector)
{
  // The kind says how the sectors are stored and mode1 says what they contain, so a Mode 1 sector
  // can also be stored raw.
  struct Case
  {
    const char* name;
    DG::EcmKind kind;
    bool mode1;
    CDImage::TrackMode expected;
  };
  // In the second row the mode can come only from the decoded sector header, as the block type
  // says raw. In the last row the pattern is no valid sector, and Mode 2 is the fallback.
  const Case cases[] = {
      {"mode 1", DG::EcmKind::Mode1, true, CDImage::TrackMode::Mode1Raw},
      {"mode 1 stored raw", DG::EcmKind::Raw, true, CDImage::TrackMode::Mode1Raw},
      {"mode 2 form 1", DG::EcmKind::Mode2Form1, false, CDImage::TrackMode::Mode2Raw},
      {"no header", DG::EcmKind::Raw, false, CDImage::TrackMode::Mode2Raw},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    DG::Bytes stream;
    for (u32 lba = 150; lba < 153; lba++)
    {
      const DG::Bytes user = DG::Pattern(lba, 2352);
      DG::Sector sector;
      if (c.mode1)
        sector = DG::Mode1Sector(lba, user.data());
      else if (c.kind == DG::EcmKind::Mode2Form1)
        sector = DG::Mode2Form1Sector(lba, user.data());
      else
        std::memcpy(sector.data(), user.data(), sector.size());
      stream.insert(stream.end(), sector.begin(), sector.end());
    }
    std::unique_ptr<CDImage> image = Open(Write(DG::MakeEcm(stream, std::vector<DG::EcmKind>(3, c.kind))));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetTrackMode(1), c.expected);
    // The pregap index must follow the track's mode too.
    EXPECT_EQ(image->GetIndex(0).mode, c.expected);
    EXPECT_EQ(image->GetIndex(1).mode, c.expected);
    EXPECT_EQ(image->GetTrack(1).control, 0x40);
    ExpectStream(*image, stream);
  }
}

TEST_F(CDImageEcmTest, BlockHeaders)
{
  // 0x05: type 1 with count 1, two Mode 1 sectors.
  const DG::Bytes zeros(2048, 0);
  // 0x05 is 0 00001 01 in binary: no further header byte, count 1, type 1. The count is stored
  // less one, hence two sectors.
  DG::Bytes two = {'E', 'C', 'M', 0, 0x05};
  for (u32 lba : {150u, 151u})
  {
    const auto msf = DG::MSFBCD(lba);
    two.insert(two.end(), msf.begin(), msf.end());
    two.insert(two.end(), zeros.begin(), zeros.end());
  }
  two.insert(two.end(), DG::ECM_END_MARKER, DG::ECM_END_MARKER + 5);
  // Each Mode 1 sector stores 3 address bytes and 2048 data bytes, so two take 4102; the rest of
  // the sector is rebuilt when decoding.
  ASSERT_EQ(two.size(), 4u + 1 + 4102 + 5);
  std::unique_ptr<CDImage> image = Open(Write(two, "two.ecm"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetLBACount(), 2u);
  // The same sector as the disc model's Mode 1 form at LBA 150.
  const DG::Sector expected = DG::Mode1Sector(150, zeros.data());
  const RawSector first = ReadAt(*image, 150);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), expected.begin()));

  // 0x80 0x01: type 0 with count 32, 33 raw bytes; the rest of the sector in a second raw block.
  const DG::Bytes raw = DG::Pattern(3, 2352);
  // The top bit of 0x80 announces another byte, whose bits start at count bit 5: 1 << 5 = 32, and
  // one more makes 33 bytes.
  DG::Bytes split = {'E', 'C', 'M', 0, 0x80, 0x01};
  split.insert(split.end(), raw.begin(), raw.begin() + 33);
  // The remaining 2319 bytes are given as 2318, again one less. Together with the first 33 they
  // form one sector that spans two blocks.
  DG::PutEcmHeader(split, 0, 2352 - 33 - 1);
  split.insert(split.end(), raw.begin() + 33, raw.end());
  split.insert(split.end(), DG::ECM_END_MARKER, DG::ECM_END_MARKER + 5);
  image = Open(Write(split, "split.ecm"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetLBACount(), 1u);
  ExpectStream(*image, raw);
}

TEST_F(CDImageEcmTest, MisalignedAndBrokenFiles)
{
  // Ten sectors and 100 spare bytes: 23520 + 100 = 23620, the offset in the log message. The spare
  // bytes do not become a sector.
  const DG::Bytes stream = DG::Pattern(4, 2352 * 10 + 100);
  {
    ScopedLogRecorder log;
    std::unique_ptr<CDImage> image =
        Open(Write(DG::MakeEcm(stream, std::vector<DG::EcmKind>(10, DG::EcmKind::Raw)), "misaligned.ecm"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetLBACount(), 10u);
    EXPECT_TRUE(log.Contains("ECM image is misaligned with offset 23620"));
    ExpectStream(*image, DG::Bytes(stream.begin(), stream.begin() + 2352 * 10));
  }

  Error error;
  // The magic and end marker are valid, so the error comes from the lack of data and not from a
  // parsing failure.
  DG::Bytes empty = {'E', 'C', 'M', 0};
  empty.insert(empty.end(), DG::ECM_END_MARKER, DG::ECM_END_MARKER + 5);
  const std::string empty_path = Write(empty, "empty.ecm");
  EXPECT_FALSE(Open(empty_path, &error));
  EXPECT_EQ(error.GetDescription(), "No data in image '" + empty_path + "'");

  // A Mode 1 block of three sectors with only two stored.
  DG::Bytes truncated = {'E', 'C', 'M', 0, 0x09};
  truncated.resize(truncated.size() + 2051 * 2, 0);
  EXPECT_FALSE(Open(Write(truncated, "truncated.ecm"), &error));
  EXPECT_EQ(error.GetDescription(), "Out of file bounds after 3 chunks");

  // 0x00 announces a single raw byte, 0x11. The file then ends where the next block header or the
  // end marker is due.
  DG::Bytes no_end = {'E', 'C', 'M', 0, 0x00, 0x11};
  EXPECT_FALSE(Open(Write(no_end, "noend.ecm"), &error));
  EXPECT_EQ(error.GetDescription(), "Unexpected EOF after 1 chunks");

  // Only the third letter differs from the right magic; the block header after it is a valid one.
  EXPECT_FALSE(Open(Write(DG::Bytes{'E', 'C', 'X', 0, 0x05}, "magic.ecm"), &error));
  EXPECT_EQ(error.GetDescription(), "Failed to read/invalid header");
}

} // namespace

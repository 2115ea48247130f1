#include "util/cd_image/cd_subchannel_replacement.h"

#include "util/cd_image/cd_image.h"

#include "support/disc_generator.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{

namespace DG = DiscGenerator;

// A damaged-looking Q for a sector: another track's time, as protected discs carry.
DG::SubQ OddQ(u32 lba)
{
  return DG::MakeQ(0x41, 1, 1, lba + 7, lba + 1);
}

DG::SubQ ComplementedCRC(DG::SubQ q)
{
  q[10] ^= 0xFF;
  q[11] ^= 0xFF;
  return q;
}

CDImage::SubChannelQ Get(const CDSubChannelReplacement& sbi, u32 lba)
{
  CDImage::SubChannelQ q;
  EXPECT_TRUE(sbi.GetReplacementSubChannelQ(lba, &q)) << lba;
  return q;
}

class CDSubChannelReplacementTest : public ::testing::Test
{
protected:
  std::string Write(std::string_view name, const DG::Bytes& data)
  {
    const std::string path = m_dir.Join(name);
    DG::WriteFile(path, data);
    return path;
  }

  TempDir m_dir;
};

TEST_F(CDSubChannelReplacementTest, SBIRecordsLandAtTheirLBAsWithAComplementedCRC)
{
  const std::string path = Write("game.sbi", DG::MakeSBI({{{0x00, 0x02, 0x00}, OddQ(150)},
                                                          {{0x01, 0x00, 0x00}, OddQ(4500)},
                                                          {{0x00, 0x99, 0x99}, OddQ(7524)}}));
  CDSubChannelReplacement sbi;
  ASSERT_TRUE(sbi.LoadFromFile(path));
  EXPECT_EQ(sbi.GetReplacementSectorCount(), 3u);

  const CDImage::SubChannelQ at150 = Get(sbi, 150);
  EXPECT_EQ(at150.data, ComplementedCRC(OddQ(150)));
  EXPECT_FALSE(at150.IsCRCValid());
  EXPECT_EQ(Get(sbi, 4500).data, ComplementedCRC(OddQ(4500)));
  // No tighter bound on seconds or frames than BCD digits.
  EXPECT_EQ(Get(sbi, 99 * 75 + 99).data, ComplementedCRC(OddQ(7524)));

  CDImage::SubChannelQ q;
  EXPECT_FALSE(sbi.GetReplacementSubChannelQ(151, &q));
  EXPECT_TRUE(sbi.GetReplacementSubChannelQ(0x01, 0x00, 0x00, &q));
  EXPECT_EQ(q.data, ComplementedCRC(OddQ(4500)));
}

TEST_F(CDSubChannelReplacementTest, LSDRecordsReadBackByteForByteAndTheFirstOfTwoStays)
{
  DG::SubQ raw = OddQ(150);
  raw[11] ^= 0x55; // stored as is, CRC included
  const std::string path = Write("game.LSD", DG::MakeLSD({{{0x00, 0x02, 0x00}, raw}, {{0x00, 0x02, 0x00}, OddQ(999)}}));
  CDSubChannelReplacement sbi;
  ASSERT_TRUE(sbi.LoadFromFile(path));
  EXPECT_EQ(sbi.GetReplacementSectorCount(), 1u);
  EXPECT_EQ(Get(sbi, 150).data, raw);

  // Adding replaces.
  CDImage::SubChannelQ added;
  added.data = OddQ(5);
  sbi.AddReplacementSubChannelQ(150, added);
  EXPECT_EQ(Get(sbi, 150), added);
}

TEST_F(CDSubChannelReplacementTest, InvalidPositionsStopLoadingAndKeepEarlierRecords)
{
  struct Case
  {
    std::array<uint8_t, 3> msf;
    const char* text;
  };
  for (const Case& c : {Case{{0x00, 0x1A, 0x00}, "00:1a:00"}, Case{{0xA0, 0x00, 0x00}, "a0:00:00"}})
  {
    for (const bool lsd : {false, true})
    {
      const std::vector<DG::ReplacementRecord> records = {
          {{0x00, 0x02, 0x00}, OddQ(150)}, {c.msf, OddQ(1)}, {{0x00, 0x02, 0x01}, OddQ(151)}};
      const std::string path = lsd ? Write("bad.lsd", DG::MakeLSD(records)) : Write("bad.sbi", DG::MakeSBI(records));
      ScopedLogRecorder log;
      CDSubChannelReplacement sbi;
      EXPECT_FALSE(sbi.LoadFromFile(path));
      EXPECT_TRUE(log.Contains(fmt::format("Invalid position [{}] in '{}'", c.text, path))) << path;
      EXPECT_EQ(sbi.GetReplacementSectorCount(), 1u);
      Get(sbi, 150);
    }
  }
}

TEST_F(CDSubChannelReplacementTest, SBIHeaderAndTypeErrors)
{
  CDSubChannelReplacement sbi;
  EXPECT_FALSE(sbi.LoadFromFile(m_dir.Join("missing.sbi")));

  ScopedLogRecorder log;
  const std::string short_header = Write("short.sbi", {'S', 'B'});
  EXPECT_FALSE(sbi.LoadSBI(short_header));
  EXPECT_TRUE(log.Contains(fmt::format("Failed to read header for '{}'", short_header)));

  const std::string bad_type = Write("type.sbi", DG::MakeSBI({{{0x00, 0x02, 0x00}, OddQ(150)}}, 2));
  EXPECT_FALSE(sbi.LoadSBI(bad_type));
  EXPECT_TRUE(log.Contains(fmt::format("Invalid type 0x02 in '{}'", bad_type)));
}

TEST_F(CDSubChannelReplacementTest, ImagePathPrefersTheSBI)
{
  const std::string cue = m_dir.Join("game.cue");
  Write("game.sbi", DG::MakeSBI({{{0x00, 0x02, 0x00}, OddQ(150)}}));
  Write("game.lsd", DG::MakeLSD({{{0x00, 0x02, 0x05}, OddQ(155)}}));

  CDSubChannelReplacement both;
  ASSERT_TRUE(both.LoadFromImagePath(cue));
  EXPECT_EQ(both.GetReplacementSectorCount(), 1u);
  Get(both, 150);

  const std::string sbi_path = Write("game.sbi", {'X', 'B', 'I', 0});
  ScopedLogRecorder log;
  CDSubChannelReplacement fallback;
  ASSERT_TRUE(fallback.LoadFromImagePath(cue));
  EXPECT_TRUE(log.Contains(fmt::format("Invalid header in '{}'", sbi_path)));
  EXPECT_EQ(fallback.GetReplacementSectorCount(), 1u);
  Get(fallback, 155);
}

TEST_F(CDSubChannelReplacementTest, BinImageAnswersFromItsReplacementFile)
{
  const std::string bin = Write("game.bin", DG::Bytes(2048 * 10, 0));
  Write("game.sbi", DG::MakeSBI({{{0x00, 0x02, 0x02}, OddQ(152)}}));

  std::unique_ptr<CDImage> image = CDImage::Open(bin.c_str(), false, nullptr);
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->HasNonStandardSubchannel());

  CDImage::SubChannelQ q;
  ASSERT_TRUE(image->Seek(152));
  ASSERT_TRUE(image->ReadRawSector(nullptr, &q));
  EXPECT_EQ(q.data, ComplementedCRC(OddQ(152)));
  ASSERT_TRUE(image->ReadRawSector(nullptr, &q));
  EXPECT_EQ(q.data, DG::MakeQ(0x40, 1, 1, 3, 153));

  // A file the user points to takes the place of the records.
  const std::string lsd = Write("other.lsd", DG::MakeLSD({{{0x00, 0x02, 0x03}, OddQ(3)}}));
  ASSERT_TRUE(image->LoadSubchannelReplacementFile(lsd));
  ASSERT_TRUE(image->Seek(152));
  ASSERT_TRUE(image->ReadRawSector(nullptr, &q));
  EXPECT_EQ(q.data, DG::MakeQ(0x40, 1, 1, 2, 152));
  ASSERT_TRUE(image->ReadRawSector(nullptr, &q));
  EXPECT_EQ(q.data, OddQ(3));
}

} // namespace

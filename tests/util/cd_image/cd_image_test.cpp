/*
 * Checks the conversion of stored sectors to raw 2352 byte form, the subchannel Q helpers,
 * position arithmetic, and seeking and reading on a plain 2048 byte per sector image. Conversion
 * results are compared with sectors built by the test generator, partly through tests that
 * recompute the checksums. The image tests share a fixture that writes a patterned file and opens
 * it, so the origin of a sector can be told from its bytes. Reads move the image's position on,
 * and several tests depend on consecutive reads without a seek between them.
 */
#include "util/cd_image/cd_image.h"

#include "common/error.h"

#include "support/disc_generator.h"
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
using TrackMode = CDImage::TrackMode;

using RawSector = std::array<u8, CDImage::RAW_SECTOR_SIZE>;

// The file form of a sector placed at the start of a raw buffer; the rest holds leftovers the conversion must
// overwrite or ignore.
RawSector FileSector(const DG::Bytes& file_bytes)
{
  // The conversion works in place with the stored bytes at offset 0, so the payload has to be
  // moved to its raw offset before the sync and header are written over it. Input may be at most
  // 2352 bytes, as the copy does not check.
  RawSector buffer;
  buffer.fill(0x5A);
  std::memcpy(buffer.data(), file_bytes.data(), file_bytes.size());
  return buffer;
}

TEST(CDImageConvertSectorToRaw, Mode1SectorOfZerosAtLBA150)
{
  const DG::Bytes zeros(2048, 0);
  RawSector sector = FileSector(zeros);
  CDImage::ConvertSectorToRaw(sector.data(), 150, TrackMode::Mode1);

  // Twelve sync bytes, then the address in BCD and the mode. LBA 150 is two seconds at 75 sectors
  // each, hence 00 02 00, followed by mode 1.
  const std::array<u8, 16> sync_and_header = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                              0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x02, 0x00, 0x01};
  EXPECT_TRUE(std::equal(sync_and_header.begin(), sync_and_header.end(), sector.begin()));
  // The checksum covers sync, header and data, 16 + 2048 = 2064 bytes, and is stored low byte
  // first right after them. The cast keeps the top byte from being shifted into the sign bit of an
  // int.
  const u32 edc = DG::EDC(sector.data(), 2064);
  EXPECT_EQ(sector[2064] | (sector[2065] << 8) | (sector[2066] << 16) | (u32(sector[2067]) << 24), edc);
  for (u32 i = 2068; i < 2076; i++)
    EXPECT_EQ(sector[i], 0) << i;

  const DG::Sector expected = DG::Mode1Sector(150, zeros.data());
  EXPECT_TRUE(std::equal(expected.begin() + 2076, expected.end(), sector.begin() + 2076)) << "P/Q parity";
  // Rules out an all-zero parity area, which would hint that nothing was computed.
  EXPECT_TRUE(std::any_of(sector.begin() + 2076, sector.end(), [](u8 b) { return b != 0; }));
  EXPECT_TRUE(DG::ECCValid(sector.data()));
}

TEST(CDImageConvertSectorToRaw, Mode2Form1KeepsTheHeaderOutOfTheParity)
{
  const DG::Bytes zeros(2048, 0);
  RawSector sector = FileSector(zeros);
  CDImage::ConvertSectorToRaw(sector.data(), 150, TrackMode::Mode2Form1);

  // Four header bytes, now with mode 2, and the four byte subheader stored twice.
  const std::array<u8, 12> header_and_subheader = {0x00, 0x02, 0x00, 0x02, 0x00, 0x00,
                                                   0x08, 0x00, 0x00, 0x00, 0x08, 0x00};
  EXPECT_TRUE(std::equal(header_and_subheader.begin(), header_and_subheader.end(), sector.begin() + 12));

  // The parity holds for the sector with its header zeroed, not as stored.
  RawSector zeroed = sector;
  // Clears the address and the mode, bytes 12 to 15. The parity is then independent of where the
  // sector lies on the disc.
  std::memset(zeroed.data() + 12, 0, 4);
  EXPECT_TRUE(DG::ECCValid(zeroed.data()));
  EXPECT_FALSE(DG::ECCValid(sector.data()));
  const DG::Sector expected = DG::Mode2Form1Sector(150, zeros.data());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sector.begin()));
}

TEST(CDImageConvertSectorToRaw, Mode2Form2HasEDCAndNoParity)
{
  const DG::Bytes data = DG::Pattern(1, 2324);
  RawSector sector = FileSector(data);
  CDImage::ConvertSectorToRaw(sector.data(), 4500, TrackMode::Mode2Form2);

  // The submode 0x28 contains the 0x20 bit that marks Form 2; the Form 1 subheader has 0x08.
  const std::array<u8, 8> subheader = {0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x28, 0x00};
  EXPECT_TRUE(std::equal(subheader.begin(), subheader.end(), sector.begin() + 16));
  // The checksum starts at the subheader: 8 + 2324 = 2332 bytes from offset 16, ending at 2348.
  // The four checksum bytes fill the sector, so no space remains for parity.
  const u32 edc = DG::EDC(sector.data() + 16, 2332);
  EXPECT_EQ(sector[2348] | (sector[2349] << 8) | (sector[2350] << 16) | (u32(sector[2351]) << 24), edc);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), sector.begin() + 24));
}

struct ConvertCase
{
  TrackMode mode;
  u32 lba;
};

std::string ConvertCaseName(const ::testing::TestParamInfo<ConvertCase>& info)
{
  // Indexed by the numeric value of the mode, so the order must match the enumeration and a new
  // mode needs a name here. The LBA in the suffix keeps names unique where a mode occurs more than
  // once.
  static constexpr const char* names[] = {"Audio",      "Mode1",      "Mode1Raw",     "Mode2",
                                          "Mode2Form1", "Mode2Form2", "Mode2FormMix", "Mode2Raw"};
  return std::string(names[static_cast<u8>(info.param.mode)]) + "_LBA" + std::to_string(info.param.lba);
}

class CDImageConvertEveryMode : public ::testing::TestWithParam<ConvertCase>
{
};

// Expected raw sectors come from the generator; the file form is cut out of them as each mode stores it.
TEST_P(CDImageConvertEveryMode, MatchesTheGenerator)
{
  const auto [mode, lba] = GetParam();
  // Long enough for the largest payload, the 2324 bytes of Form 2; the modes with 2048 bytes use
  // the beginning.
  const DG::Bytes user = DG::Pattern(lba, 2324);
  DG::Sector expected;
  DG::Bytes file;
  switch (mode)
  {
  case TrackMode::Audio:
  case TrackMode::Mode1Raw:
  case TrackMode::Mode2Raw:
    file = DG::Pattern(lba + 1, 2352);
    std::copy(file.begin(), file.end(), expected.begin());
    break;
  case TrackMode::Mode1:
    expected = DG::Mode1Sector(lba, user.data());
    file.assign(expected.begin() + 16, expected.begin() + 16 + 2048);
    break;
  case TrackMode::Mode2:
    file = DG::Pattern(lba + 2, 2336);
    // Writes the first 16 bytes; the 2336 stored bytes complete the sector, so no part of expected
    // stays unset.
    DG::PutSyncAndHeader(expected, lba, 2);
    std::copy(file.begin(), file.end(), expected.begin() + 16);
    break;
  case TrackMode::Mode2Form1:
    expected = DG::Mode2Form1Sector(lba, user.data());
    // The subheader is not stored in this mode, so the data is cut from offset 24 and the
    // conversion has to supply the subheader.
    file.assign(expected.begin() + 24, expected.begin() + 24 + 2048);
    break;
  case TrackMode::Mode2Form2:
    expected = DG::Mode2Sector(lba, user.data(), 0x28);
    file.assign(expected.begin() + 24, expected.begin() + 24 + 2324);
    break;
  case TrackMode::Mode2FormMix:
    // Odd LBAs carry a Form 2 sector (submode 0x20 set), even ones Form 1; the file keeps the subheader.
    expected = DG::Mode2Sector(lba, user.data(), (lba & 1) ? 0x64 : 0x48, 1, 3, 0x01);
    // The stored 2332 bytes run from offset 16 to 2348. The last four bytes of the raw sector are
    // missing from the file in both forms, so the conversion has to produce them.
    file.assign(expected.begin() + 16, expected.begin() + 16 + 2332);
    break;
  }
  // Guards the test itself: a slice of the wrong length would otherwise compare against leftover
  // fill bytes.
  ASSERT_EQ(file.size(), CDImage::GetBytesPerSector(mode));

  RawSector sector = FileSector(file);
  CDImage::ConvertSectorToRaw(sector.data(), lba, mode);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sector.begin()));
}

// The LBAs exercise the address fields: 0 gives all zeros, 4574 is 01:00:74 with the highest frame
// number, and 333999 is 74:13:24. For the mixed mode, 200 and 201 select the two forms.
INSTANTIATE_TEST_SUITE_P(
    Modes, CDImageConvertEveryMode,
    ::testing::Values(ConvertCase{TrackMode::Audio, 150}, ConvertCase{TrackMode::Mode1, 0},
                      ConvertCase{TrackMode::Mode1, 150}, ConvertCase{TrackMode::Mode1, 333999},
                      ConvertCase{TrackMode::Mode1Raw, 150}, ConvertCase{TrackMode::Mode2, 151},
                      ConvertCase{TrackMode::Mode2Form1, 0}, ConvertCase{TrackMode::Mode2Form1, 4574},
                      ConvertCase{TrackMode::Mode2Form2, 152}, ConvertCase{TrackMode::Mode2FormMix, 200},
                      ConvertCase{TrackMode::Mode2FormMix, 201}, ConvertCase{TrackMode::Mode2Raw, 150}),
    ConvertCaseName);

TEST(CDImageSubChannelQ, CRCIsCRC16GSM)
{
  CDImage::SubChannelQ q;
  q.data = DG::MakeQ(0x41, 1, 1, 0, 150);
  EXPECT_EQ(CDImage::SubChannelQ::ComputeCRC(q.data), DG::QCRC(q.data.data()));
  EXPECT_TRUE(q.IsCRCValid());
  // Byte 11 is the last byte of the stored CRC, so the record's contents stay intact and just the
  // comparison fails.
  q.data[11] ^= 1;
  EXPECT_FALSE(q.IsCRCValid());
}

TEST(CDImageSubChannelQ, DeinterleavingAKnownBlockGivesItsQ)
{
  std::array<u8, 96> channels{};
  const DG::SubQ q = DG::MakeQ(0x41, 2, 1, 1234, 56789);
  // The block holds 12 bytes per channel in the order P to W, which puts Q at 12 and W at 84.
  std::copy(q.begin(), q.end(), channels.begin() + 12);
  for (u32 i = 0; i < 12; i++)
    channels[i] = 0xFF;        // P: the pause flag
  channels[7 * 12 + 5] = 0xA5; // something in W

  const std::array<u8, 96> interleaved = DG::InterleaveSubcode(channels);
  // Byte 0 carries bit 7 of P, Q, ... W in bits 7 to 0: P is set and Q's first bit is 0x41's top bit (0).
  EXPECT_EQ(interleaved[0] & 0xC0, 0x80);

  std::array<u8, 96> out;
  // A fill that differs from the expected zeros shows whether all 96 bytes are written.
  out.fill(0xEE);
  CDImage::DeinterleaveSubcode(interleaved.data(), out.data());
  EXPECT_EQ(out, channels);
  EXPECT_TRUE(std::equal(q.begin(), q.end(), out.begin() + 12));
}

TEST(CDImagePosition, Conversions)
{
  // Positions count from 00:00:00 without a two second offset: 1 * 60 * 75 + 2 * 75 + 3 = 4653.
  EXPECT_EQ((CDImage::Position{1, 2, 3}.ToLBA()), 4500u + 150u + 3u);
  EXPECT_EQ(CDImage::Position::FromLBA(4653), (CDImage::Position{1, 2, 3}));
  EXPECT_EQ(CDImage::Position::FromBCD(0x12, 0x59, 0x74), (CDImage::Position{12, 59, 74}));
  EXPECT_EQ((CDImage::Position{12, 59, 74}.ToBCD()), (std::array<u8, 3>{0x12, 0x59, 0x74}));
}

// A ".iso" of N 2048-byte sectors, sector i filled from a pattern seeded with i.
class CDImageIsoTest : public ::testing::Test
{
protected:
  // The pregap reads the file from its start, so more than 150 sectors are needed for LBA 149 to
  // have data behind it.
  static constexpr u32 N = 160;

  void SetUp() override
  {
    DG::Bytes data;
    for (u32 i = 0; i < N; i++)
    {
      const DG::Bytes sector = DG::Pattern(i, 2048);
      data.insert(data.end(), sector.begin(), sector.end());
    }
    m_path = m_dir.Join("disc.iso");
    DG::WriteFile(m_path, data);
    Error error;
    m_image = CDImage::Open(m_path.c_str(), false, &error);
    // A fatal failure in SetUp keeps the test body from running, so tests may use the image
    // without checking it.
    ASSERT_TRUE(m_image) << error.GetDescription();
  }

  CDImage::SubChannelQ ReadQ(u32 lba)
  {
    CDImage::SubChannelQ q;
    EXPECT_TRUE(m_image->Seek(lba));
    // A null data pointer asks for the subchannel alone. EXPECT is used because ASSERT cannot
    // return from a function that yields a value.
    EXPECT_TRUE(m_image->ReadRawSector(nullptr, &q));
    return q;
  }

  TempDir m_dir;
  std::string m_path;
  std::unique_ptr<CDImage> m_image;
};

TEST_F(CDImageIsoTest, TableOfContents)
{
  CDImage& image = *m_image;
  EXPECT_EQ(image.GetLBACount(), N);
  ASSERT_EQ(image.GetTrackCount(), 1u);
  ASSERT_EQ(image.GetIndexCount(), 3u);

  const CDImage::Index& pregap = image.GetIndex(0);
  EXPECT_EQ(pregap.start_lba_on_disc, 0u);
  EXPECT_EQ(pregap.index_number, 0u);
  EXPECT_EQ(pregap.length, 150u);
  // Positions in the track count from index 1, so the pregap begins at -150.
  EXPECT_EQ(pregap.start_lba_in_track, -150);
  EXPECT_EQ(pregap.file_sector_size, 2048u);
  EXPECT_TRUE(pregap.is_pregap);

  EXPECT_EQ(image.GetTrackStartPosition(1), 150u);
  EXPECT_EQ(image.GetTrackStartMSFPosition(1), (CDImage::Position{0, 2, 0}));
  EXPECT_EQ(image.GetTrackLength(1), N);
  EXPECT_EQ(image.GetTrackMode(1), TrackMode::Mode1);
  EXPECT_EQ(image.GetTrack(1).control, 0x40);
  EXPECT_EQ(image.GetTrack(1).first_index, 0u);

  // The lead-out follows at 150 + 160 = 310 and lasts 6750 sectors, 90 seconds. A file sector size
  // of 0 says that no file data backs it.
  const CDImage::Index& lead_out = image.GetIndex(2);
  EXPECT_EQ(lead_out.start_lba_on_disc, 150 + N);
  EXPECT_EQ(lead_out.track_number, 0xAAu);
  EXPECT_EQ(lead_out.length, 6750u);
  EXPECT_EQ(lead_out.file_sector_size, 0u);

  EXPECT_EQ(image.GetTrackIndexPosition(1, 0), 0u);
  EXPECT_EQ(image.GetTrackIndexPosition(1, 1), 150u);
  // The track has no index 2: its position falls back to the LBA count and its length to 0.
  EXPECT_EQ(image.GetTrackIndexPosition(1, 2), image.GetLBACount());
  EXPECT_EQ(image.GetTrackIndexLength(1, 2), 0u);
  EXPECT_EQ(image.GetTrackIndexLength(1, 1), N);

  // Handed out at the start of track 1.
  EXPECT_EQ(image.GetPositionOnDisc(), 150u);
  EXPECT_EQ(image.GetPositionInTrack(), 0);
  EXPECT_EQ(image.GetMetadata("title"), "disc");
  EXPECT_EQ(image.GetMetadata("serial"), "");
  EXPECT_EQ(image.GetSizeOnDisk(), s64{N} * 2048);
}

TEST_F(CDImageIsoTest, TrackAccessorsStopOnABadTrack)
{
  // The statement runs in a child process, so the abort does not end the test. Tracks are numbered
  // from 1, which makes 2 the first bad number here. The text is a regular expression, hence the
  // escaped parentheses.
  EXPECT_DEATH(m_image->GetTrack(2), "track > 0 && track <= m_tracks.size\\(\\)");
}

TEST_F(CDImageIsoTest, PregapQCountsDownAndIndexOneStartsAtZero)
{
  const CDImage::SubChannelQ first = ReadQ(0);
  // The relative position starts at 149, which is 00:01:74, and reaches 0 in the last pregap
  // sector. Index 1 then begins at 0 again and counts up.
  EXPECT_EQ(first.data, DG::MakeQ(0x40, 1, 0, 149, 0));
  EXPECT_EQ(first.GetRelativePosition(), (CDImage::Position{0, 1, 74}));
  const CDImage::SubChannelQ last = ReadQ(149);
  EXPECT_EQ(last.GetRelativePosition(), (CDImage::Position{0, 0, 0}));
  EXPECT_EQ(last.data, DG::MakeQ(0x40, 1, 0, 0, 149));
  const CDImage::SubChannelQ index1 = ReadQ(150);
  EXPECT_EQ(index1.data, DG::MakeQ(0x40, 1, 1, 0, 150));

  // Every record, pregap to lead-out, carries a CRC the generator accepts.
  ASSERT_TRUE(m_image->Seek(0));
  for (u32 lba = 0; lba < 150 + N + 10; lba++)
  {
    CDImage::SubChannelQ q;
    ASSERT_TRUE(m_image->ReadRawSector(nullptr, &q)) << lba;
    EXPECT_TRUE(DG::QCRCValid(q.data)) << lba;
    EXPECT_EQ(q.GetAbsolutePosition().ToLBA(), lba);
  }
}

TEST_F(CDImageIsoTest, PregapReadsTheFileStart)
{
  RawSector sector;
  ASSERT_TRUE(m_image->Seek(5));
  ASSERT_TRUE(m_image->ReadRawSector(sector.data(), nullptr));
  const DG::Bytes file_sector = DG::Pattern(5, 2048);
  // The header carries the disc address 5 while the data is file sector 5, which LBA 155 returns
  // as well.
  const DG::Sector expected = DG::Mode1Sector(5, file_sector.data());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sector.begin()));
}

TEST_F(CDImageIsoTest, ReadingAcrossAnIndexEnd)
{
  // Starts on the last pregap sector, so the second read has to move to index 1 without a seek.
  ASSERT_TRUE(m_image->Seek(149));
  RawSector sector;
  CDImage::SubChannelQ q;
  ASSERT_TRUE(m_image->ReadRawSector(sector.data(), &q));
  EXPECT_EQ(q.GetIndexNumberBCD(), 0x00);
  ASSERT_TRUE(m_image->ReadRawSector(sector.data(), &q));
  EXPECT_EQ(q.GetIndexNumberBCD(), 0x01);
  EXPECT_EQ(m_image->GetCurrentIndex()->index_number, 1u);
  EXPECT_EQ(sector[12], 0x00);
  EXPECT_EQ(sector[13], 0x02);
  EXPECT_EQ(sector[14], 0x00);
  const DG::Bytes file_sector = DG::Pattern(0, 2048);
  EXPECT_TRUE(std::equal(file_sector.begin(), file_sector.end(), sector.begin() + 16));
  // The position names the sector to be read next, one past LBA 150.
  EXPECT_EQ(m_image->GetPositionOnDisc(), 151u);
  EXPECT_EQ(m_image->GetPositionInTrack(), 1);
}

TEST_F(CDImageIsoTest, LeadOutReadsAsAA)
{
  ASSERT_TRUE(m_image->Seek(150 + N + 3));
  RawSector sector;
  CDImage::SubChannelQ q;
  ASSERT_TRUE(m_image->ReadRawSector(sector.data(), &q));
  EXPECT_TRUE(std::all_of(sector.begin(), sector.end(), [](u8 b) { return b == 0xAA; }));
  // In the lead-out the relative position counts up from its start at 310, so LBA 313 gives 3,
  // under track 0xAA and index 0.
  EXPECT_EQ(q.data, DG::MakeQ(0x40, 0xAA, 0, 3, 150 + N + 3));
  EXPECT_EQ(q.GetTrackNumberBCD(), 0xAA);
  EXPECT_EQ(q.GetIndexNumberBCD(), 0x00);

  // GenerateSubChannelQ for a position that was not read gives the same, and nothing past the lead-out.
  CDImage::SubChannelQ generated;
  EXPECT_TRUE(m_image->GenerateSubChannelQ(&generated, 150 + N + 3));
  EXPECT_EQ(generated, q);
  // 310 + 6750 = 7060 is one past the last lead-out sector.
  EXPECT_FALSE(m_image->GenerateSubChannelQ(&generated, 150 + N + 6750));
  EXPECT_FALSE(m_image->Seek(150 + N + 6750));
}

TEST_F(CDImageIsoTest, SeekByTrackOffset)
{
  // A plain offset past the track's end lands in the next index; as a position it is refused.
  ASSERT_TRUE(m_image->Seek(1, CDImage::LBA(N + 5)));
  EXPECT_EQ(m_image->GetCurrentIndex()->track_number, 0xAAu);
  EXPECT_EQ(m_image->GetPositionOnDisc(), 150 + N + 5);
  EXPECT_EQ(m_image->GetPositionInIndex(), 5u);

  // Sets a known position, LBA 160. The refused seeks after it must leave it unchanged.
  ASSERT_TRUE(m_image->Seek(1, CDImage::LBA(10)));
  EXPECT_FALSE(m_image->Seek(1, CDImage::Position::FromLBA(N + 5)));
  EXPECT_FALSE(m_image->Seek(1, CDImage::Position::FromLBA(N)));
  EXPECT_EQ(m_image->GetPositionOnDisc(), 160u);
  // N - 1 is the last offset inside the track, N the first one refused.
  EXPECT_TRUE(m_image->Seek(1, CDImage::Position::FromLBA(N - 1)));

  EXPECT_FALSE(m_image->Seek(0, CDImage::LBA(0)));
  EXPECT_FALSE(m_image->Seek(2, CDImage::LBA(0)));
  EXPECT_FALSE(m_image->Seek(2, CDImage::Position{}));
  EXPECT_EQ(m_image->GetIndexForTrackPosition(1, N), nullptr);
  // Offsets count from index 1, so 0 finds that index and not the pregap at GetIndex(0).
  EXPECT_EQ(m_image->GetIndexForTrackPosition(1, 0), &m_image->GetIndex(1));
  EXPECT_EQ(m_image->GetIndexForTrackPosition(0, 0), nullptr);
}

TEST_F(CDImageIsoTest, ReadModes)
{
  ASSERT_TRUE(m_image->Seek(1, CDImage::LBA(2)));
  // Asking for no sectors touches no buffer and does not move the position.
  EXPECT_EQ(m_image->Read(CDImage::ReadMode::DataOnly, 0, nullptr), 0u);
  EXPECT_EQ(m_image->GetPositionOnDisc(), 152u);

  // Sized for raw sectors so that the same buffer serves the three read modes below.
  std::vector<u8> data(3 * 2352);
  ASSERT_EQ(m_image->Read(CDImage::ReadMode::DataOnly, 3, data.data()), 3u);
  for (u32 i = 0; i < 3; i++)
  {
    // A Mode 1 sector's user data starts at offset 16: the data view gives back the file's bytes.
    const DG::Bytes user = DG::Pattern(2 + i, 2048);
    EXPECT_TRUE(std::equal(user.begin(), user.end(), data.begin() + i * 2048)) << i;
  }

  ASSERT_TRUE(m_image->Seek(1, CDImage::LBA(0)));
  ASSERT_EQ(m_image->Read(CDImage::ReadMode::RawNoSync, 2, data.data()), 2u);
  const DG::Sector raw1 = DG::Mode1Sector(151, DG::Pattern(1, 2048).data());
  // Without the 12 sync bytes a sector takes 2340 bytes, so the second one starts there and holds
  // LBA 151 from its header on.
  EXPECT_TRUE(std::equal(raw1.begin() + 12, raw1.end(), data.begin() + 2340));

  ASSERT_TRUE(m_image->Seek(1, CDImage::LBA(0)));
  ASSERT_EQ(m_image->Read(CDImage::ReadMode::RawSector, 1, data.data()), 1u);
  const DG::Sector raw0 = DG::Mode1Sector(150, DG::Pattern(0, 2048).data());
  EXPECT_TRUE(std::equal(raw0.begin(), raw0.end(), data.begin()));
}

TEST_F(CDImageIsoTest, ReadFailingMidwayReturnsTheCountSoFar)
{
  ASSERT_TRUE(m_image->Seek(1, CDImage::LBA(0)));
  // The file shrinks after the open, so the table of contents still lists 160 sectors. The failure
  // at the fourth sector comes from the file read and not from a refused position.
  std::filesystem::resize_file(m_path, 3 * 2048);
  std::vector<u8> data(10 * 2048);
  EXPECT_EQ(m_image->Read(CDImage::ReadMode::DataOnly, 10, data.data()), 3u);
  // The failed sector stays next.
  EXPECT_EQ(m_image->GetPositionOnDisc(), 153u);
  // Reading again tries LBA 153 once more and returns 0, so a failed sector is not skipped.
  EXPECT_EQ(m_image->Read(CDImage::ReadMode::DataOnly, 1, data.data()), 0u);
}

} // namespace

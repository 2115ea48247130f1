// The host drive image over a fake drive, the SCSI commands through a fake SG_IO call, and the drive list over a
// temporary sysfs and /dev tree. Reading a real disc is a manual check (no drive in CI):
//   1. put a data disc in the drive and find it: ls -l /sys/block/sr*/device/type (it reads 5);
//   2. make sure the user can read /dev/sr0 (group "cdrom");
//   3. run the core on the path /dev/sr0 and check the log for "Using reads with subcode" or the fallback warning,
//      then that the game boots.

#include "util/cd_image/cd_image_device.h"

#include "common/error.h"
#include "common/memory_settings_interface.h"

#include "util/cd_image/cd_image.h"

#include "core/system/host.h"

#include "support/disc_generator.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <scsi/sg.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

namespace DG = DiscGenerator;

// One descriptor for MakeTOC to write. The point is a track number or one of the markers 0xA0 to
// 0xA2, of which 0xA2 gives the lead-out.
struct TOCEntry
{
  u8 point;
  u8 adr_control; // ADR in the high nibble, control in the low one
  u32 lba;        // the point's start
};

// Lays out a full TOC reply: a four-byte header, then 11 bytes per entry in the order given, the
// rest left zero. Order and points go in unchecked, so a test can build gaps, reversed starts or a
// missing lead-out. The entries must fit the buffer.
std::array<u8, CDImageDevice::FULL_TOC_BUFFER_SIZE> MakeTOC(u8 first_session, u8 last_session,
                                                            const std::vector<TOCEntry>& entries)
{
  std::array<u8, CDImageDevice::FULL_TOC_BUFFER_SIZE> toc{};
  // The length is big-endian and leaves out its own two bytes: four entries give 2 + 44 = 46,
  // stored as 0x00 0x2E.
  const u32 length = 2 + 11 * static_cast<u32>(entries.size());
  toc[0] = static_cast<u8>(length >> 8);
  toc[1] = static_cast<u8>(length);
  toc[2] = first_session;
  toc[3] = last_session;
  for (size_t i = 0; i < entries.size(); i++)
  {
    u8* d = &toc[4 + 11 * i];
    d[0] = 1;
    d[1] = entries[i].adr_control;
    d[3] = entries[i].point;
    // The start is stored as minute, second and frame in plain binary, not BCD: 135000 gives 30,
    // 0, 0 and 150 gives 0, 2, 0.
    d[8] = static_cast<u8>(entries[i].lba / 4500);
    d[9] = static_cast<u8>((entries[i].lba / 75) % 60);
    d[10] = static_cast<u8>(entries[i].lba % 75);
  }
  return toc;
}

// A data disc of one track at 00:02:00 with the lead-out at 30:00:00.
const std::vector<TOCEntry> ONE_TRACK = {{0xA0, 0x14, 0}, {0xA1, 0x14, 0}, {0xA2, 0x14, 135000}, {1, 0x14, 150}};

// Answers from its public fields, which a test may change before opening or while the image is in
// use, and logs block reads so that a real transfer can be told from a sector served out of the
// buffer.
class FakeDrive final : public CDImageDevice::Drive
{
public:
  // Notes the speed and then refuses it, so a successful open over this fake also shows that a
  // drive without speed control stays usable.
  bool SetSpeed(u16 kilobytes_per_second, Error* error) override
  {
    speed = kilobytes_per_second;
    Error::SetStringView(error, "not supported");
    return false;
  }

  bool ReadFullTOC(u8* buffer, Error* error) override
  {
    std::memcpy(buffer, toc.data(), toc.size());
    return true;
  }

  bool ReadRawBlock(u32 block, bool with_subcode, u8* buffer, Error* error) override
  {
    // Logged before the failure check, so refused reads count too; the failed-read test depends on
    // that.
    reads.emplace_back(block, with_subcode);
    if (with_subcode ? !subcode_reads : !raw_reads)
    {
      Error::SetStringView(error, "fake failure");
      return false;
    }

    // The drive's block 0 is disc LBA 150. The pattern is seeded with the disc LBA, so the
    // sector's content tells which block it came from.
    const u32 lba = block + 150;
    const DG::Bytes data = DG::Pattern(lba, 2048);
    const DG::Sector sector = DG::Mode2Form1Sector(lba, data.data());
    std::memcpy(buffer, sector.data(), sector.size());
    if (with_subcode)
    {
      std::array<u8, 96> channels{};
      // The skew goes into both the relative and the absolute time before Q is built, so a skewed
      // Q is wrong in its time and not in its checksum.
      const DG::SubQ q = DG::MakeQ(0x41, 1, 1, lba - 150 + q_time_skew, lba + q_time_skew);
      // Each channel has 12 bytes in a row here, P first, so Q takes bytes 12 to 23 until the
      // interleaving spreads the channels over all 96 bytes.
      std::memcpy(&channels[12], q.data(), q.size());
      // One flipped bit in Q's last byte, which belongs to the CRC, spoils the checksum and leaves
      // the time correct.
      channels[12 + 11] ^= static_cast<u8>(bad_crc ? 1 : 0);
      const std::array<u8, 96> interleaved = DG::InterleaveSubcode(channels);
      std::memcpy(buffer + 2352, interleaved.data(), interleaved.size());
    }
    return true;
  }

  std::array<u8, CDImageDevice::FULL_TOC_BUFFER_SIZE> toc = MakeTOC(1, 1, ONE_TRACK);
  bool raw_reads = true;
  bool subcode_reads = true;
  u32 q_time_skew = 0;
  bool bad_crc = false;
  u16 speed = 0;
  std::vector<std::pair<u32, bool>> reads;
};

// Gives each test its own in-memory settings, because opening an image looks up IgnoreHostSubcode.
// TearDown removes the layer while m_base still exists, so the host is not left with a dangling
// pointer.
class CDImageDeviceTest : public ::testing::Test
{
protected:
  void SetUp() override { Host::Internal::SetBaseSettingsLayer(&m_base); }
  void TearDown() override { Host::Internal::ClearBaseSettingsLayer(); }

  // Opens an image over a fresh fake drive that the setup function prepares; the fake stays reachable.
  template<typename Setup>
  std::unique_ptr<CDImage> Open(Setup setup, Error* error = nullptr)
  {
    std::unique_ptr<FakeDrive> drive = std::make_unique<FakeDrive>();
    // Setup must come before OpenImage, which reads the TOC and probes block 0 straight away. The
    // raw pointer is taken before the move and may be used only while the returned image is alive.
    setup(*drive);
    m_fake = drive.get();
    return CDImageDevice::OpenImage(std::move(drive), "/dev/sr0", error);
  }

  // Expects the open to be refused and returns the error text. No image is left to hold the drive,
  // so m_fake must not be used afterwards.
  std::string OpenError(const std::vector<TOCEntry>& entries, u8 first = 1, u8 last = 1)
  {
    Error error;
    EXPECT_FALSE(Open([&](FakeDrive& d) { d.toc = MakeTOC(first, last, entries); }, &error));
    return error.GetDescription();
  }

  MemorySettingsInterface m_base;
  FakeDrive* m_fake = nullptr;
};

TEST_F(CDImageDeviceTest, TableOfContentsOfOneDataTrack)
{
  std::unique_ptr<CDImage> image = Open([](FakeDrive&) {});
  ASSERT_TRUE(image);
  // The speed was asked for even though the fake turned it down.
  EXPECT_EQ(m_fake->speed, 1378u);
  ASSERT_EQ(image->GetTrackCount(), 1u);
  const CDImage::Track& track = image->GetTrack(1);
  EXPECT_EQ(track.start_lba, 150u);
  // Lead-out minus track start: 135000 - 150.
  EXPECT_EQ(track.length, 134850u);
  EXPECT_EQ(track.mode, CDImage::TrackMode::Mode2Raw);
  // The TOC byte is 0x14, ADR high and control low; the track keeps the nibbles the other way
  // round, as Q does.
  EXPECT_EQ(track.control, 0x41);

  const CDImage::Index& pregap = image->GetIndex(0);
  EXPECT_EQ(pregap.start_lba_on_disc, 0u);
  EXPECT_EQ(pregap.length, 150u);
  // A sector size of 0 marks an index with nothing behind it on the drive, which is why LBA 149
  // reads as zeros below.
  EXPECT_EQ(pregap.file_sector_size, 0u);
  const CDImage::Index& index1 = image->GetIndex(1);
  EXPECT_EQ(index1.file_offset, 150u);
  EXPECT_EQ(index1.length, 134850u);
  EXPECT_EQ(image->GetLBACount(), 135000u);
  EXPECT_EQ(image->GetIndex(2).start_lba_on_disc, 135000u);

  // Disc LBA 150 is the drive's block 0 (the probe read it, so it is served from the buffer); the pregap is never
  // asked for.
  ASSERT_EQ(m_fake->reads.size(), 1u);
  EXPECT_EQ(m_fake->reads[0], std::make_pair(0u, true));
  std::array<u8, 2352> sector;
  ASSERT_TRUE(image->Seek(150u));
  ASSERT_TRUE(image->ReadRawSector(sector.data(), nullptr));
  const DG::Bytes data = DG::Pattern(150, 2048);
  EXPECT_EQ(sector, DG::Mode2Form1Sector(150, data.data()));
  ASSERT_TRUE(image->ReadRawSector(sector.data(), nullptr));
  const DG::Bytes next = DG::Pattern(151, 2048);
  EXPECT_EQ(sector, DG::Mode2Form1Sector(151, next.data()));
  ASSERT_TRUE(image->Seek(149u));
  ASSERT_TRUE(image->ReadRawSector(sector.data(), nullptr));
  EXPECT_EQ(sector, DG::Sector{});
  // Three sectors were read but only LBA 151 caused a new transfer, of block 1; the other entry is
  // the probe.
  ASSERT_EQ(m_fake->reads.size(), 2u);
  EXPECT_EQ(m_fake->reads[1], std::make_pair(1u, true));
}

TEST_F(CDImageDeviceTest, TableOfContentsErrors)
{
  // Points 1 and 3 leave a hole at 2, which is reported rather than skipped.
  EXPECT_EQ(OpenError({{1, 0x14, 150}, {3, 0x10, 2000}, {0xA2, 0x10, 3000}}), "Track 2 not found in TOC");
  EXPECT_EQ(OpenError({}), "Lead-out track not found.");
  // The 0xA0 marker must not pass for a lead-out; only 0xA2 does.
  EXPECT_EQ(OpenError({{0xA0, 0x14, 0}, {1, 0x14, 150}}), "Lead-out track not found.");
  // The two numbers in the message come from header bytes 2 and 3, not from the points of the
  // descriptors.
  EXPECT_EQ(OpenError(ONE_TRACK, 2, 1), "Last track 1 is before first track 2");
  // Starts that go backwards would wrap the lengths.
  EXPECT_EQ(OpenError({{1, 0x14, 5000}, {2, 0x10, 4000}, {0xA2, 0x10, 9000}}), "Track 2 starts before track 1 in TOC");
  // Track 1 would get 4000 - 5000 sectors, which is 4294966296 in 32 unsigned bits.
  EXPECT_EQ(OpenError({{1, 0x14, 5000}, {0xA2, 0x10, 4000}}), "Lead-out starts before track 1 in TOC");
}

TEST_F(CDImageDeviceTest, TracksAfterTheFirst)
{
  std::unique_ptr<CDImage> image = Open(
      [](FakeDrive& d) {
        // Track 2 is listed first on purpose: tracks are found by their point, not by their place
        // in the TOC.
        d.toc = MakeTOC(1, 1, {{2, 0x10, 10000}, {1, 0x14, 150}, {0xA2, 0x10, 20000}});
      });
  ASSERT_TRUE(image);
  ASSERT_EQ(image->GetTrackCount(), 2u);
  // A track runs up to the start of the next one, so 10000 - 150; the last one runs to the
  // lead-out.
  EXPECT_EQ(image->GetTrack(1).length, 9850u);
  EXPECT_EQ(image->GetTrack(2).start_lba, 10000u);
  EXPECT_EQ(image->GetTrack(2).length, 10000u);
  // The control nibble of 0x10 is 0, without the data bit that 0x14 has, so the track is audio.
  EXPECT_EQ(image->GetTrack(2).mode, CDImage::TrackMode::Audio);
  EXPECT_EQ(image->GetTrack(2).control, 0x01);
  EXPECT_EQ(image->GetLBACount(), 20000u);
}

TEST_F(CDImageDeviceTest, ReadModeProbe)
{
  struct Case
  {
    const char* name;
    u32 skew;
    bool bad_crc;
    bool ignore_setting;
    bool expect_subcode;
  };
  // Subcode is kept only when Q has both the right time and a valid CRC. The other rows each break
  // a single condition, so a failure points to one check.
  for (const Case& c : {Case{"valid Q", 0, false, false, true}, Case{"Q timed 00:02:01", 1, false, false, false},
                        Case{"bad CRC", 0, true, false, false}, Case{"setting", 0, false, true, false}})
  {
    SCOPED_TRACE(c.name);
    m_base.SetBoolValue("CDROM", "IgnoreHostSubcode", c.ignore_setting);
    ScopedLogRecorder log;
    std::unique_ptr<CDImage> image = Open(
        [&](FakeDrive& d)
        {
          d.q_time_skew = c.skew;
          d.bad_crc = c.bad_crc;
        });
    ASSERT_TRUE(image);
    EXPECT_EQ(image->HasNonStandardSubchannel(), c.expect_subcode);
    ASSERT_FALSE(m_fake->reads.empty());
    EXPECT_EQ(m_fake->reads.front(), std::make_pair(0u, !c.ignore_setting));
    // A rejected Q costs a second read of block 0 without subcode. With the setting on, the
    // subcode attempt is left out and one plain read is enough.
    EXPECT_EQ(m_fake->reads.size(), c.expect_subcode ? 1u : (c.ignore_setting ? 1u : 2u));
    // The message also appears when the setting skips the subcode attempt, although no read has
    // failed then.
    EXPECT_EQ(log.Contains("SCSI reads failed, trying without subcode..."), !c.expect_subcode);

    // Q of LBA 200: the drive's own (with its skew) when read with subcode, else generated.
    ASSERT_TRUE(image->Seek(200u));
    CDImage::SubChannelQ q;
    ASSERT_TRUE(image->ReadRawSector(nullptr, &q));
    // The one row that keeps subcode has no skew, so 00:02:50 is expected throughout. In the
    // skewed row the drive's own Q would say 00:02:51, which shows that Q is generated after the
    // fallback.
    const u32 skew = c.expect_subcode ? c.skew : 0;
    EXPECT_EQ(q.GetAbsolutePosition(), CDImage::Position::FromLBA(200 + skew));
    EXPECT_EQ(q.GetControl(), 0x41);
  }
  // The last row left the setting on; the next block needs the subcode probe to run, or no MSF
  // would be checked.
  m_base.SetBoolValue("CDROM", "IgnoreHostSubcode", false);
  {
    ScopedLogRecorder log;
    Open([](FakeDrive& d) { d.q_time_skew = 1; });
    EXPECT_TRUE(log.Contains("SCSI full subcode read returned invalid MSF (got 00:02:01, expected 00:02:00)"));
  }

  Error error;
  ScopedLogRecorder log;
  // With both modes refused the open has to fail, and the log must carry the drive's own error
  // text along with the disc LBA, 150, not the block number 0.
  EXPECT_FALSE(Open(
      [](FakeDrive& d)
      {
        d.raw_reads = false;
        d.subcode_reads = false;
      },
      &error));
  EXPECT_EQ(error.GetDescription(), "No read modes were successful, cannot use device.");
  EXPECT_TRUE(log.Contains("No read modes were successful, cannot use device."));
  EXPECT_TRUE(log.Contains("SG_IO READ CD for LBA 150 (MSF 0:2:0) failed: fake failure"));
}

TEST_F(CDImageDeviceTest, AFailedReadDropsTheBufferedSector)
{
  std::unique_ptr<CDImage> image = Open([](FakeDrive&) {});
  ASSERT_TRUE(image);
  std::array<u8, 2352> sector;
  ASSERT_TRUE(image->Seek(300u));
  ASSERT_TRUE(image->ReadRawSector(sector.data(), nullptr));
  // Plain reads still work from here on, so the failures below also show that the read mode chosen
  // at open is not changed later.
  m_fake->subcode_reads = false;
  ASSERT_TRUE(image->Seek(301u));
  EXPECT_FALSE(image->ReadRawSector(sector.data(), nullptr));
  // LBA 300 again is read from the drive, not taken from a buffer the failed transfer may have touched.
  m_fake->reads.clear();
  ASSERT_TRUE(image->Seek(300u));
  EXPECT_FALSE(image->ReadRawSector(sector.data(), nullptr));
  // Exactly one entry: the drive was asked again, and no second attempt without subcode followed.
  EXPECT_EQ(m_fake->reads.size(), 1u);
}

// The SG_IO call's double: keeps the header's command and answers as told.
struct SgIoRecord
{
  std::vector<u8> command;
  int direction = 0;
  u32 data_length = 0;
  int fd = 0;

  int result = 0;
  int error_number = 0;
  u32 info = SG_INFO_OK;
  u8 status = 0;
  std::vector<u8> sense;
  int resid = 0;
  u8 fill = 0x5A;
};
// Shared state, since the plain function pointer given to LinuxDrive carries no context. Tests
// assign {} before a new scenario, or settings from an earlier one would leak in.
SgIoRecord s_sg;

int FakeSgIo(int fd, sg_io_hdr* hdr)
{
  s_sg.fd = fd;
  s_sg.command.assign(hdr->cmdp, hdr->cmdp + hdr->cmd_len);
  s_sg.direction = hdr->dxfer_direction;
  s_sg.data_length = hdr->dxfer_len;
  // As with a failing ioctl, the reason is in errno and the header's answer fields stay untouched.
  if (s_sg.result < 0)
  {
    errno = s_sg.error_number;
    return -1;
  }
  // Commands without data, such as the speed request, may have no buffer to fill.
  if (hdr->dxferp)
    std::memset(hdr->dxferp, s_sg.fill, hdr->dxfer_len);
  hdr->info = s_sg.info;
  hdr->status = s_sg.status;
  hdr->resid = s_sg.resid;
  // The sense copy is cut to the room the caller offers, and sb_len_wr reports how much of it is
  // valid.
  const size_t sense_length = std::min<size_t>(s_sg.sense.size(), hdr->mx_sb_len);
  if (sense_length > 0)
    std::memcpy(hdr->sbp, s_sg.sense.data(), sense_length);
  hdr->sb_len_wr = static_cast<unsigned char>(sense_length);
  return 0;
}

TEST(CDImageDeviceSCSI, CommandBlocks)
{
  s_sg = {};
  // No device is opened: the descriptor -1 only has to reach the fake unchanged.
  CDImageDevice::LinuxDrive drive(-1, &FakeSgIo);
  Error error;
  ASSERT_TRUE(drive.SetSpeed(1378, &error));
  // 1378 is 0x0562, sent high byte first.
  EXPECT_EQ(s_sg.command, (std::vector<u8>{0xBB, 0, 0x05, 0x62, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(s_sg.direction, SG_DXFER_NONE);
  EXPECT_EQ(s_sg.fd, -1);

  std::array<u8, 2048> toc;
  ASSERT_TRUE(drive.ReadFullTOC(toc.data(), &error));
  // Bytes 7 and 8 hold the allocation length, 0x0800 = 2048, which must agree with the transfer
  // length checked below.
  EXPECT_EQ(s_sg.command, (std::vector<u8>{0x43, 0x02, 0x02, 0, 0, 0, 0, 0x08, 0x00, 0}));
  EXPECT_EQ(s_sg.direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(s_sg.data_length, 2048u);
  // The last byte carries the fill value, so the whole buffer was offered for the transfer.
  EXPECT_EQ(toc[2047], 0x5A);

  std::array<u8, 2448> block;
  for (const bool subcode : {false, true})
  {
    // Block 0x12345 has a different value in each byte, so a wrong byte order would show up in the
    // command.
    ASSERT_TRUE(drive.ReadRawBlock(0x12345, subcode, block.data(), &error));
    EXPECT_EQ(s_sg.command,
              (std::vector<u8>{0xBE, 0, 0x00, 0x01, 0x23, 0x45, 0, 0, 1, 0xF8, static_cast<u8>(subcode ? 1 : 0), 0}));
    // Subcode adds 96 bytes to the 2352 of the sector.
    EXPECT_EQ(s_sg.data_length, subcode ? 2448u : 2352u);
  }
}

TEST(CDImageDeviceSCSI, Failures)
{
  CDImageDevice::LinuxDrive drive(-1, &FakeSgIo);
  std::array<u8, 2448> block;

  s_sg = {};
  s_sg.result = -1;
  s_sg.error_number = EIO;
  Error error;
  std::array<u8, 2048> toc;
  EXPECT_FALSE(drive.ReadFullTOC(toc.data(), &error));
  EXPECT_TRUE(error.GetDescription().starts_with("SG_IO READ TOC failed: ")) << error.GetDescription();
  EXPECT_NE(error.GetDescription().find(std::strerror(EIO)), std::string::npos) << error.GetDescription();

  struct Case
  {
    const char* name;
    std::vector<u8> sense;
    const char* text;
  };
  // Fixed format, response code 0x70: the key is in byte 2, ASC in byte 12 and ASCQ in byte 13,
  // left at 0 here.
  std::vector<u8> fixed(18, 0);
  fixed[0] = 0x70;
  fixed[2] = 0x05;
  fixed[12] = 0x24;
  // Descriptor format, response code 0x72, packs key, ASC and ASCQ into bytes 1 to 3.
  const std::vector<u8> descriptor = {0x72, 0x02, 0x3A, 0x01, 0, 0, 0, 0};
  for (const Case& c :
       {Case{"fixed", fixed, "SG_IO READ CD failed: sense key 0x5, ASC 0x24, ASCQ 0x00"},
        Case{"descriptor", descriptor, "SG_IO READ CD failed: sense key 0x2, ASC 0x3A, ASCQ 0x01"},
        Case{"none", {}, "SG_IO READ CD failed: SCSI status 0x02, host status 0x0000, driver status 0x0000"}})
  {
    SCOPED_TRACE(c.name);
    s_sg = {};
    // The call itself returns 0 here, so the failure can be noticed only through the header.
    s_sg.info = SG_INFO_CHECK;
    s_sg.status = 0x02;
    s_sg.sense = c.sense;
    EXPECT_FALSE(drive.ReadRawBlock(0, false, block.data(), &error));
    EXPECT_EQ(error.GetDescription(), c.text);
  }

  // A short raw block is a failure; a short TOC is not (its length field says how much came).
  s_sg = {};
  // 100 bytes are left over: 2352 - 100 = 2252 arrived.
  s_sg.resid = 100;
  EXPECT_FALSE(drive.ReadRawBlock(0, false, block.data(), &error));
  EXPECT_EQ(error.GetDescription(), "SG_IO READ CD failed: 2252 of 2352 bytes transferred");
  EXPECT_TRUE(drive.ReadFullTOC(toc.data(), &error));

  // Two bytes stop short of the key in byte 2, and the three bytes below stop short of ASCQ in
  // byte 3. Cut-off sense gives an empty text instead of a read past its end.
  EXPECT_EQ(CDImageDevice::DescribeSense(fixed.data(), 2), "");
  EXPECT_EQ(CDImageDevice::DescribeSense(descriptor.data(), 3), "");
  const u8 other = 0x7F;
  EXPECT_EQ(CDImageDevice::DescribeSense(&other, 1), "");
}

TEST(CDImageDeviceList, TemporarySysfsTree)
{
  TempDir dir;
  const std::string sys = dir.Join("sys");
  const std::string dev = dir.Join("dev");
  EXPECT_TRUE(CDImageDevice::GetDriveList(sys, dev).empty());

  // Adds a device to both trees: its SCSI type under sys and an ordinary empty file in place of
  // the device node.
  const auto add_block = [&](const std::string& name, const char* type)
  {
    std::filesystem::create_directories(sys + "/block/" + name + "/device");
    DG::WriteFile(sys + "/block/" + name + "/device/type", std::string_view(type));
    std::filesystem::create_directories(dev);
    DG::WriteFile(dev + "/" + name, DG::Bytes());
  };
  std::filesystem::create_directories(sys + "/block");
  EXPECT_TRUE(CDImageDevice::GetDriveList(sys, dev).empty());
  add_block("sr0", "5\n");
  add_block("sda", "0\n");
  // Named like an optical drive but with type 0, so the name alone must not get it into the list.
  add_block("sr1", "0\n");
  EXPECT_EQ(CDImageDevice::GetDriveList(sys, dev),
            (std::vector<std::pair<std::string, std::string>>{{dev + "/sr0", "sr0"}}));

  // Links are judged by their target: cdrom leads to a listed drive, disk to sda.
  std::filesystem::create_symlink(dev + "/sr0", dev + "/cdrom");
  std::filesystem::create_symlink(dev + "/sda", dev + "/disk");
  struct Case
  {
    std::string path;
    bool expected;
  };
  // Also covers a path with an empty last part and sr9, which has neither a node nor a sysfs
  // entry.
  for (const Case& c :
       {Case{"/mnt/disk3", false}, Case{dev + "/", false}, Case{dev + "/sda", false}, Case{dev + "/sr1", false},
        Case{dev + "/sr0", true}, Case{dev + "/cdrom", true}, Case{dev + "/disk", false}, Case{dev + "/sr9", false}})
  {
    EXPECT_EQ(CDImageDevice::IsDriveName(c.path, sys, dev), c.expected) << c.path;
  }
}

TEST(CDImageDeviceList, ThisMachine)
{
  // No optical drive here: no list, and ordinary paths open as before.
  std::error_code ec;
  bool has_drive = false;
  // With the error code overload a missing /sys/block yields an empty range, so the test goes on
  // as if there were no drive.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/block", ec))
    has_drive |= entry.path().filename().string().starts_with("sr");
  if (has_drive)
    GTEST_SKIP() << "this machine has an optical drive";

  EXPECT_TRUE(CDImage::GetDeviceList().empty());
  EXPECT_FALSE(CDImage::IsDeviceName("/dev/sr0"));
  EXPECT_FALSE(CDImage::IsDeviceName("/dev/null"));

  TempDir dir;
  const DG::Bytes iso(2048 * 4, 0);
  DG::WriteFile(dir.Join("game.iso"), iso);
  EXPECT_TRUE(CDImage::Open(dir.Join("game.iso").c_str(), false, nullptr));
  Error error;
  EXPECT_FALSE(CDImage::Open("/dev/sr0", false, &error));
  // Without a drive the path goes the way of an ordinary file name, and the error is about that
  // name, not about a device.
  EXPECT_EQ(error.GetDescription(), "Invalid filename: 'sr0'");
}

} // namespace

#include "core/cdrom/cdrom.h"
#include "core/system/system_fixture.h"

#include "programs/cdrom_cmds/cdrom_cmds.h"
#include "programs/cdrom_drive/cdrom_drive.h"
#include "programs/cdrom_lid/cdrom_lid.h"
#include "programs/cdrom_read/cdrom_read.h"
#include "programs/test_programs.h"
#include "support/disc_generator.h"
#include "support/log_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace DG = DiscGenerator;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace
{

constexpr u32 DISC_SECTORS = 300;

class CDROMProgramTest : public SystemFixture
{
protected:
  static u32 Record(u32 record, u32 offset)
  {
    return ReadRAMWord(CDROM_CMDS_RECORDS_ADDR + record * CDROM_CMDS_RECORD_SIZE + offset);
  }

  static std::vector<u8> RecordBytes(u32 record)
  {
    const u32 count = std::min<u32>(Record(record, CDROM_CMDS_RECORD_COUNT), 16);
    std::vector<u8> bytes(count);
    std::memcpy(
        bytes.data(),
        Bus::g_unprotected_ram +
            ((CDROM_CMDS_RECORDS_ADDR + record * CDROM_CMDS_RECORD_SIZE + CDROM_CMDS_RECORD_BYTES) & Bus::g_ram_mask),
        count);
    return bytes;
  }

  // A data disc of Mode 2 Form 1 sectors whose system area carries the NTSC-U licence text.
  std::string WriteDisc()
  {
    std::vector<DG::Sector> sectors;
    for (u32 i = 0; i < DISC_SECTORS; i++)
    {
      DG::Bytes data = DG::Pattern(i, DG::DATA_SIZE);
      if (i == 4)
      {
        const std::string text = "          Licensed  by          Sony Computer Entertainment Amer  ica ";
        std::fill(data.begin(), data.end(), 0);
        std::memcpy(data.data(), text.data(), text.size());
      }
      sectors.push_back(DG::Mode2Form1Sector(DG::PREGAP + i, data.data()));
    }
    const std::string path = Path("disc.bin");
    DG::WriteFile(path, DG::Join(sectors));
    return path;
  }

  // A disc the size of the one the console's figures come from: its lead-out starts at 70:25:16. The cue sheet keeps
  // the pregap in the file, so that its sectors carry their headers; past the first sectors the file is a hole.
  std::string WriteLongDisc()
  {
    constexpr u32 WRITTEN_SECTORS = 450;
    std::vector<DG::Sector> sectors;
    for (u32 lba = 0; lba < WRITTEN_SECTORS; lba++)
      sectors.push_back(DG::Mode2Form1Sector(lba, DG::Pattern(lba, DG::DATA_SIZE).data()));
    DG::WriteSparseFile(Path("long.bin"), static_cast<u64>(LONG_DISC_LEAD_OUT) * DG::RAW_SECTOR_SIZE, 0,
                        DG::Join(sectors));
    const std::string cue = Path("long.cue");
    DG::WriteFile(cue, std::string_view("FILE \"long.bin\" BINARY\n"
                                        "  TRACK 01 MODE2/2352\n"
                                        "    INDEX 00 00:00:00\n"
                                        "    INDEX 01 00:02:00\n"));
    return cue;
  }

  void Boot(const char* program = "cdrom_cmds", u32 done_addr = CDROM_CMDS_DONE_ADDR,
            u32 done_value = CDROM_CMDS_DONE_VALUE, std::string disc = {})
  {
    WriteBIOS(TestPrograms::Read("bootrom", ".rom"));
    SystemBootParameters params(disc.empty() ? WriteDisc() : std::move(disc));
    params.override_exe = TestPrograms::File(program, ".exe");
    Error error;
    ASSERT_TRUE(System::BootSystem(std::move(params), &error)) << error.GetDescription();
    if (done_addr != 0)
    {
      ASSERT_EQ(RunUntilRAMWord(done_addr, done_value, 600), done_value);
    }
  }

  // 70:25:16 as an LBA.
  static constexpr u32 LONG_DISC_LEAD_OUT = (70 * 60 + 25) * 75 + 16;

  static u32 DriveRecord(u32 record, u32 offset) { return ReadRAMWord(CDROM_DRIVE_RECORD(record) + offset); }

  static std::vector<u8> DriveBytes(u32 address)
  {
    const u32 count = std::min<u32>(ReadRAMWord(address + CD_RECORD_COUNT), 16);
    std::vector<u8> bytes(count);
    std::memcpy(bytes.data(), Bus::g_unprotected_ram + ((address + CD_RECORD_BYTES) & Bus::g_ram_mask), count);
    return bytes;
  }
};

// Within 5 % of the console's range of figures.
#define EXPECT_TICKS_WITHIN(ticks, low, high)                                                                          \
  do                                                                                                                   \
  {                                                                                                                    \
    EXPECT_GE(static_cast<double>(ticks), (low)*0.95);                                                                 \
    EXPECT_LE(static_cast<double>(ticks), (high)*1.05);                                                                \
  } while (0)

// The guest sees the same answers as the port harness: timing, versions, the disc's identity and its table.
TEST_F(CDROMProgramTest, CommandsFromTheGuest)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Boot();

  EXPECT_EQ(Record(CDROM_CMDS_RECORD_GETSTAT, CDROM_CMDS_RECORD_FLAG), 3u);
  const u32 ticks = Record(CDROM_CMDS_RECORD_GETSTAT, CDROM_CMDS_RECORD_TICKS);
  EXPECT_GE(ticks, 25000u);
  EXPECT_LE(ticks, 25000u + 200u) << "the program polls every few dozen ticks";
  ASSERT_EQ(RecordBytes(CDROM_CMDS_RECORD_GETSTAT).size(), 1u);
  EXPECT_EQ(RecordBytes(CDROM_CMDS_RECORD_GETSTAT)[0] & 0xEF, 0x02) << "motor on (shell open may show once)";

  EXPECT_THAT(RecordBytes(CDROM_CMDS_RECORD_TEST_VERSION), ElementsAre(0x95, 0x05, 0x16, 0xC1));
  const std::vector<u8> region = RecordBytes(CDROM_CMDS_RECORD_TEST_REGION);
  EXPECT_EQ(std::string(region.begin(), region.end()), "for U/C");

  EXPECT_EQ(Record(CDROM_CMDS_RECORD_GETID_ACK, CDROM_CMDS_RECORD_FLAG), 3u);
  EXPECT_EQ(Record(CDROM_CMDS_RECORD_GETID, CDROM_CMDS_RECORD_FLAG), 2u);
  EXPECT_THAT(RecordBytes(CDROM_CMDS_RECORD_GETID), ElementsAre(0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'));

  EXPECT_THAT(RecordBytes(CDROM_CMDS_RECORD_GETTN), ElementsAre(0x02, 0x01, 0x01));
  // The lead-out begins after the pregap and the 300 sectors of the file: 450 sectors = 00:06.
  EXPECT_THAT(RecordBytes(CDROM_CMDS_RECORD_GETTD_LEADOUT), ElementsAre(0x02, 0x00, 0x06));
  EXPECT_THAT(RecordBytes(CDROM_CMDS_RECORD_GETTD_1), ElementsAre(0x02, 0x00, 0x02));
}

TEST_F(CDROMProgramTest, RegionTextOfAPALConsole)
{
  QB_REQUIRE_TEST_PROGRAMS();
  m_settings.SetStringValue("Console", "Region", "PAL");
  g_settings.region = ConsoleRegion::PAL;
  Boot();
  EXPECT_EQ(System::GetRegion(), ConsoleRegion::PAL);
  const std::vector<u8> region = RecordBytes(CDROM_CMDS_RECORD_TEST_REGION);
  EXPECT_EQ(std::string(region.begin(), region.end()), "for Europe");
}

// Setloc, SeekL and ReadN from the guest, each sector moved by DMA channel 3: the data is the disc's, and at real
// speed the data-ready interrupts come one double-speed sector period apart.
TEST_F(CDROMProgramTest, ReadsSectorsByDMA)
{
  QB_REQUIRE_TEST_PROGRAMS();
  m_settings.SetIntValue("CDROM", "ReadSpeedup", 1);
  g_settings.cdrom_read_speedup = 1;
  Boot("cdrom_read", CDROM_READ_DONE_ADDR, CDROM_READ_DONE_VALUE);
  EXPECT_EQ(ReadRAMWord(CDROM_READ_FAILURE_ADDR), 0u);

  for (u32 i = 0; i < CDROM_READ_SECTORS; i++)
  {
    const DG::Bytes expected = DG::Pattern(CDROM_READ_FIRST_LBA - DG::PREGAP + i, DG::DATA_SIZE);
    EXPECT_EQ(std::memcmp(Bus::g_unprotected_ram + ((CDROM_READ_DATA_ADDR + i * 2048) & Bus::g_ram_mask),
                          expected.data(), expected.size()),
              0)
        << "sector " << i;
  }

  // Root counter 2 counts an eighth of the clock: 225792 / 8 = 28224 per sector, give or take the polling.
  for (u32 i = 1; i < CDROM_READ_SECTORS; i++)
  {
    const u32 ticks = ReadRAMWord(CDROM_READ_TICKS_ADDR + 4 * i);
    EXPECT_NEAR(static_cast<double>(ticks), 28224.0, 40.0) << "interval " << i;
  }
}

// The console's figures: acknowledges of an idle drive, Init's time and where it parks the head, a seek into the
// lead-out and one past the end of the disc.
TEST_F(CDROMProgramTest, DriveTimingAndPositionsFollowTheConsole)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Boot("cdrom_drive", CDROM_DRIVE_DONE_ADDR, CDROM_DRIVE_DONE_VALUE, WriteLongDisc());
  const auto bytes = [](u32 record) { return DriveBytes(CDROM_DRIVE_RECORD(record)); };
  const auto ticks = [](u32 record) { return DriveRecord(record, CD_RECORD_TICKS); };
  const auto flag = [](u32 record) { return DriveRecord(record, CD_RECORD_FLAG); };

  // Nop, Mute, Demute and Setmode at best 24,000-27,000; Setloc 34,000-58,000.
  for (const u32 record : {CDROM_DRIVE_GETSTAT, CDROM_DRIVE_MUTE, CDROM_DRIVE_DEMUTE, CDROM_DRIVE_SETMODE})
  {
    SCOPED_TRACE(record);
    EXPECT_EQ(flag(record), 3u);
    EXPECT_TICKS_WITHIN(ticks(record), 24000, 27000);
  }
  EXPECT_EQ(flag(CDROM_DRIVE_SETLOC), 3u);
  EXPECT_TICKS_WITHIN(ticks(CDROM_DRIVE_SETLOC), 34000, 58000);

  // Init from the start of the disc takes the console at most 601,000 ticks, with the head parked 138,000.
  EXPECT_EQ(flag(CDROM_DRIVE_INIT_ACK), 3u);
  EXPECT_EQ(flag(CDROM_DRIVE_INIT), 2u);
  EXPECT_TICKS_WITHIN(ticks(CDROM_DRIVE_INIT), 601000, 601000);
  EXPECT_EQ(flag(CDROM_DRIVE_INIT_PARKED), 2u);
  EXPECT_TICKS_WITHIN(ticks(CDROM_DRIVE_INIT_PARKED), 138000, 138000);

  // Parked seven sectors before 00:02:00 (index 0, relative 00:00:06, absolute 00:01:68); the header is 00:01:72's.
  EXPECT_THAT(bytes(CDROM_DRIVE_INIT_GETLOCP), ElementsAre(0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x68));
  const std::vector<u8> init_header = bytes(CDROM_DRIVE_INIT_GETLOCL);
  ASSERT_EQ(init_header.size(), 8u);
  EXPECT_THAT(std::vector<u8>(init_header.begin(), init_header.begin() + 4), ElementsAre(0x00, 0x01, 0x72, 0x02));

  // While the drive reads: Setloc 40,000-118,000, ReadN 34,000-131,000.
  EXPECT_EQ(flag(CDROM_DRIVE_SETLOC_READING), 3u);
  EXPECT_TICKS_WITHIN(ticks(CDROM_DRIVE_SETLOC_READING), 40000, 118000);
  EXPECT_EQ(flag(CDROM_DRIVE_READN_READING), 3u);
  EXPECT_TICKS_WITHIN(ticks(CDROM_DRIVE_READN_READING), 34000, 131000);

  // 74:00:00 lies in the lead-out: track AAh, relative 03:34:62, absolute 74:00:03; header 73:59:74, mode 2.
  EXPECT_EQ(flag(CDROM_DRIVE_LEAD_OUT_SEEK), 2u);
  const std::vector<u8> lead_out_q = bytes(CDROM_DRIVE_LEAD_OUT_GETLOCP);
  ASSERT_EQ(lead_out_q.size(), 8u);
  EXPECT_EQ(lead_out_q[0], 0xAA);
  EXPECT_THAT(std::vector<u8>(lead_out_q.begin() + 2, lead_out_q.end()),
              ElementsAre(0x03, 0x34, 0x62, 0x74, 0x00, 0x03));
  const std::vector<u8> lead_out_header = bytes(CDROM_DRIVE_LEAD_OUT_GETLOCL);
  ASSERT_EQ(lead_out_header.size(), 8u);
  EXPECT_THAT(std::vector<u8>(lead_out_header.begin(), lead_out_header.begin() + 4),
              ElementsAre(0x73, 0x59, 0x74, 0x02));

  // 74:30:00 is past the end: status 04h, the motor stops, and neither position can be had.
  EXPECT_EQ(flag(CDROM_DRIVE_END_SEEK), 5u);
  EXPECT_THAT(bytes(CDROM_DRIVE_END_SEEK), ElementsAre(0x04, 0x04));
  EXPECT_EQ(flag(CDROM_DRIVE_END_GETLOCL), 5u);
  EXPECT_EQ(flag(CDROM_DRIVE_END_GETLOCP), 5u);
  EXPECT_THAT(bytes(CDROM_DRIVE_END_GETSTAT), ElementsAre(0x00));
}

// A program that asks for the lid to be opened and closed sees both: the open lid as an error interrupt with only
// the error bit, the motor still spinning at the first Getstat, then running down, and after the lid closes
// spinning up again.
TEST_F(CDROMProgramTest, OpenAndClosedLidReachTheProgram)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Boot("cdrom_lid", 0, 0);
  ASSERT_EQ(RunUntilRAMWord(CDROM_LID_READY_ADDR, CDROM_LID_READY_VALUE, 600), CDROM_LID_READY_VALUE);

  CDROM::OpenShell();
  EXPECT_TRUE(CDROM::IsShellOpen());
  for (u32 frame = 0; frame < 60; frame++)
    System::ExecuteFrame();
  EXPECT_NE(ReadRAMWord(CDROM_LID_DONE_ADDR), CDROM_LID_DONE_VALUE) << "the lid is still open";
  CDROM::CloseShell();
  EXPECT_FALSE(CDROM::IsShellOpen());
  ASSERT_EQ(RunUntilRAMWord(CDROM_LID_DONE_ADDR, CDROM_LID_DONE_VALUE, 600), CDROM_LID_DONE_VALUE);

  EXPECT_EQ(ReadRAMWord(CDROM_LID_OPEN_RECORD + CD_RECORD_FLAG), 5u);
  EXPECT_THAT(DriveBytes(CDROM_LID_OPEN_RECORD), ElementsAre(0x01, 0x08));
  EXPECT_THAT(DriveBytes(CDROM_LID_FIRST_GETSTAT_RECORD), ElementsAre(0x12));
  const u32 count = ReadRAMWord(CDROM_LID_STATS_COUNT_ADDR);
  std::vector<u8> stats(count);
  std::memcpy(stats.data(), Bus::g_unprotected_ram + (CDROM_LID_STATS_ADDR & Bus::g_ram_mask), count);
  EXPECT_THAT(stats, ElementsAre(0x12, 0x10, 0x00, 0x02));
}

} // namespace

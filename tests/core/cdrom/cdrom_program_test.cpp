#include "core/system/system_fixture.h"

#include "programs/cdrom_cmds/cdrom_cmds.h"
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

  void Boot(const char* program = "cdrom_cmds", u32 done_addr = CDROM_CMDS_DONE_ADDR,
            u32 done_value = CDROM_CMDS_DONE_VALUE)
  {
    WriteBIOS(TestPrograms::Read("bootrom", ".rom"));
    SystemBootParameters params(WriteDisc());
    params.override_exe = TestPrograms::File(program, ".exe");
    Error error;
    ASSERT_TRUE(System::BootSystem(std::move(params), &error)) << error.GetDescription();
    ASSERT_EQ(RunUntilRAMWord(done_addr, done_value, 600), done_value);
  }
};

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

} // namespace

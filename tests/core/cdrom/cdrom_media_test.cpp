/*
 * Media changes, resets, the region check, preloading and readahead are played against the
 * controller, and the answers are judged mostly through its ports, helped by the drive's state
 * name, the on-screen messages and the log. Most tests begin with InsertReady, which spins the
 * disc up and uses up the one showing of the Shell Open bit, so a later 0x10 in a status byte
 * comes from the test itself. Send runs a command to its first response and acknowledges it; a
 * command with a second response needs another RunUntilInterrupt and TakeResponse.
 */
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"

#include "util/cd_image/cd_image.h"

#include "core/cdrom/cdrom.h"
#include "core/cdrom/cdrom_harness.h"
#include "core/seams/link_seams.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include "support/disc_generator.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace CDROMTest;
namespace DG = DiscGenerator;
using ::testing::ElementsAre;

namespace
{

// Two seconds of the 33,868,800 Hz CPU clock.
constexpr u32 SHELL_CLOSE_TICKS = 67737600;

// One data track from LBA 150 to 1149, behind the pregap that MemoryDisc adds.
std::unique_ptr<MemoryDisc> DataDisc()
{
  return std::make_unique<MemoryDisc>(
      std::initializer_list<MemoryDisc::TrackSpec>{{CDImage::TrackMode::Mode2Raw, 1000}});
}

// A disc image standing for a playlist of three discs.
class MultiDisc final : public MemoryDisc
{
public:
  // The path matters: the preload test expects the message to carry the display name made from it.
  MultiDisc() : MemoryDisc({{CDImage::TrackMode::Mode2Raw, 1000}}, "/discs/Three Discs.m3u") {}
  bool HasSubImages() const override { return true; }
  u32 GetSubImageCount() const override { return 3; }
};

class CDROMMediaTest : public Harness
{
};

TEST_F(CDROMMediaTest, DiscChangeOpensTheShellThenSpinsUp)
{
  InsertReady(DataDisc());
  // Taken before the second Insert, while the motor still turns, because the shell's closing time
  // includes the run-down from that state.
  const u32 stop = CDROM::GetTicksForStop(true, 0);
  Insert(DataDisc());
  ASSERT_TRUE(RunUntilInterrupt(2000, 1));
  EXPECT_EQ(Flag(), 5);
  EXPECT_THAT(TakeResponse(), ElementsAre(0x01, 0x08));
  EXPECT_STREQ(CDROM::GetDriveStateName(), "Opening Shell");

  // The interrupt took a tick or so to be seen; the shell closes at stop + 2 s after the insertion.
  Advance(stop + SHELL_CLOSE_TICKS - 2000);
  EXPECT_STREQ(CDROM::GetDriveStateName(), "Opening Shell");
  Advance(2000);
  EXPECT_STREQ(CDROM::GetDriveStateName(), "Spinning Up");
  Advance(System::GetTicksPerSecond());
  EXPECT_STREQ(CDROM::GetDriveStateName(), "Idle");
  // 0x12 is motor on (0x02) plus Shell Open (0x10). Reading the status with the shell closed again
  // clears the latter, so the next Getstat gives 0x02.
  EXPECT_THAT(Send(GETSTAT), ElementsAre(0x12));
  EXPECT_THAT(Send(GETSTAT), ElementsAre(0x02));
}

TEST_F(CDROMMediaTest, RemovalReplacesThePendingCommand)
{
  InsertReady(DataDisc());
  Command(GETSTAT);
  // Well short of the 25000 ticks a Getstat takes to answer, so the command is still pending when
  // the disc goes.
  Advance(5000);
  CDROM::RemoveMedia(false).reset();
  ASSERT_TRUE(RunUntilInterrupt(2000, 1));
  EXPECT_EQ(Flag(), 5);
  EXPECT_THAT(TakeResponse(), ElementsAre(0x01, 0x08));
  // Four times the usual answering time, so a Getstat that was merely delayed would show up here.
  Advance(100000);
  EXPECT_EQ(Flag(), 0) << "the Getstat never answers";
  EXPECT_EQ(Status() & 0x80, 0) << "no command pending";
}

// The wait is recognised only when both conditions hold: 30 Getstats in a row and two seconds
// since Stop. The test lets the time run out at 29 polls, then sends the thirtieth.
TEST_F(CDROMMediaTest, WaitingForADiscChange)
{
  InsertReady(DataDisc());
  EXPECT_THAT(Send(STOP), ElementsAre(0x02));
  // Stop answers twice: the acknowledge, still with the motor bit, and an INT2 once the motor has
  // stopped.
  ASSERT_TRUE(RunUntilInterrupt(30000000));
  EXPECT_EQ(Flag(), 2);
  TakeResponse();
  // The motor is off; Stop was acknowledged 25000 ticks after its write, and the wait counts from there.
  for (u32 i = 0; i < 29; i++)
    EXPECT_THAT(Send(GETSTAT), ElementsAre(0x00));
  EXPECT_FALSE(CDROM::IsWaitingForDiscChange());
  Advance(SHELL_CLOSE_TICKS);
  EXPECT_FALSE(CDROM::IsWaitingForDiscChange()) << "29 polls";
  Send(GETSTAT);
  EXPECT_TRUE(CDROM::IsWaitingForDiscChange());

  Send(GETMODE);
  EXPECT_FALSE(CDROM::IsWaitingForDiscChange()) << "any other command ends the wait";
}

TEST_F(CDROMMediaTest, DiscChangeWaitNeedsTwoSeconds)
{
  InsertReady(DataDisc());
  Send(STOP);
  ASSERT_TRUE(RunUntilInterrupt(30000000));
  TakeResponse();
  // Enough polls but too little time: 40 of about 25000 ticks make 1,000,000, and even with the
  // 30,000,000 allowed for the stop that stays below 67,737,600.
  for (u32 i = 0; i < 40; i++)
    Send(GETSTAT);
  EXPECT_FALSE(CDROM::IsWaitingForDiscChange()) << "40 polls but not yet 67737600 ticks";
}

TEST_F(CDROMMediaTest, ResetValues)
{
  CDROM::Reset();
  // The enable register has five bits, 0x1F; the upper three read as ones, giving 0xFF.
  EXPECT_EQ(Read(0, 3), 0xFF);
  // With no disc the motor bit stays clear and only Shell Open is left.
  EXPECT_THAT(Send(GETSTAT), ElementsAre(0x10));

  InsertReady(DataDisc());
  // Leaves a byte in the parameter FIFO, so that the 0x18 below shows the reset has emptied it.
  Write(0, 2, 0x55);
  CDROM::Reset();
  EXPECT_EQ(Status(), 0x18) << "index 0, parameters empty";
  EXPECT_EQ(Read(0, 3), 0xFF);
  EXPECT_THAT(Send(GETMODE), ElementsAre(0x02, 0x20, 0x00, 0x00, 0x00));
}

TEST_F(CDROMMediaTest, ResetVolumesPassEachChannelStraightThrough)
{
  auto disc =
      std::make_unique<MemoryDisc>(std::initializer_list<MemoryDisc::TrackSpec>{{CDImage::TrackMode::Audio, 600}});
  disc->SetSectorFunction(
      [](u32, u8* raw)
      {
        // Every frame is the same and the channels differ in size and sign, so whichever frame is
        // caught, a swapped, mixed or scaled channel would show.
        for (u32 i = 0; i < 588; i++)
        {
          const s16 left = 1000, right = -2000;
          std::memcpy(raw + i * 4, &left, 2);
          std::memcpy(raw + i * 4 + 2, &right, 2);
        }
      });
  InsertReady(std::move(disc), DiscRegion::NonPS1);
  // Volumes written but never applied, then a reset.
  Write(2, 2, 0x00);
  // With the write before it, this zeroes the two direct paths, left to left and right to right.
  Write(3, 1, 0x00);
  // Bit 5 of this port is the apply bit for the volumes.
  Write(3, 3, 0x20);
  CDROM::Reset();
  Advance(System::GetTicksPerSecond());
  Send(SETLOC, {0x00, 0x03, 0x00});
  Send(PLAY);
  u32 frame = 0;
  // A zero frame means no sound has come out yet. The bound of 100,000,000 ticks turns lasting
  // silence into a failed expectation instead of an endless loop.
  for (u32 i = 0; i < 100000 && frame == 0; i++)
  {
    Advance(1000);
    frame = CDROM::GetAudioFrame();
  }
  // The left sample is in the low half of the frame and the right one in the high half.
  EXPECT_EQ(static_cast<s16>(frame), 1000);
  EXPECT_EQ(static_cast<s16>(frame >> 16), -2000);
}

TEST_F(CDROMMediaTest, RegionCheckRefusesADiscOfRegionOther)
{
  g_settings.cdrom_region_check = true;
  InsertReady(DataDisc(), DiscRegion::Other);
  EXPECT_THAT(Send(GETID), ElementsAre(0x02));
  ASSERT_TRUE(RunUntilInterrupt(1000000, 1));
  // 0x0A is the motor bit with the ID error bit 0x08, and 0x80 in the second byte means
  // unlicensed.
  EXPECT_THAT(TakeResponse(), ElementsAre(0x0A, 0x80, 0x20, 0x00, 0, 0, 0, 0));

  EXPECT_THAT(Send(READN), ElementsAre(0x03, 0x40));
  // Mode bit 0 allows reading CD-DA sectors; with it set, the ReadN refused just before is
  // accepted.
  EXPECT_THAT(Send(SETMODE, {0x01}), ElementsAre(0x02));
  EXPECT_THAT(Send(READN), ElementsAre(0x02));
}

TEST_F(CDROMMediaTest, PreloadRefusesAMultiDiscImage)
{
  InsertReady(std::make_unique<MultiDisc>());
  // Created after the insertion, so that it records only what PrecacheMedia shows.
  LinkSeams::OSDRecorder osd;
  EXPECT_FALSE(CDROM::PrecacheMedia());
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].text, "CD image preloading not available for multi-disc image '" +
                                      FileSystem::GetDisplayNameFromPath("/discs/Three Discs.m3u") + "'");
  EXPECT_EQ(osd.messages[0].duration, 15.0f);
}

// The disc is exchanged between two data interrupts of a running read, so the second sector has to
// come from the memory image without a new Setloc or ReadN.
TEST_F(CDROMMediaTest, PreloadMidReadSwapsInAMemoryImageAndTheReadGoesOn)
{
  TempDir dir;
  std::vector<DG::Sector> sectors;
  for (u32 i = 0; i < 400; i++)
    sectors.push_back(DG::Mode2Form1Sector(DG::PREGAP + i, DG::Pattern(i, DG::DATA_SIZE).data()));
  const std::string path = dir.Join("disc.bin");
  DG::WriteFile(path, DG::Join(sectors));
  Error error;
  std::unique_ptr<CDImage> image = CDImage::Open(path.c_str(), false, &error);
  ASSERT_TRUE(image) << error.GetDescription();
  InsertReady(std::move(image));

  // Double speed with the sector size bit clear, so a sector gives the host 2048 data bytes.
  Send(SETMODE, {0x80});
  Advance(20000000);
  Send(SETLOC, {0x00, 0x03, 0x00});
  Send(READN);
  ASSERT_TRUE(RunUntilInterrupt(10000000, 100));
  EXPECT_EQ(Flag(), 1);
  TakeResponse();

  ASSERT_TRUE(CDROM::PrecacheMedia());
  EXPECT_TRUE(CDROM::GetMedia()->IsPrecached());

  ASSERT_TRUE(RunUntilInterrupt(10000000, 100));
  EXPECT_EQ(Flag(), 1) << "the next sector, not a read error";
  TakeResponse();
  Write(0, 3, 0x80);
  std::vector<u8> bytes;
  for (u32 i = 0; i < 2048; i++)
    bytes.push_back(Read(0, 2));
  // Setloc 00:03:00 is LBA 225 and the second sector is 226; the file begins at LBA 150, so the
  // pattern index is 76.
  const DG::Bytes expected = DG::Pattern(225 + 1 - DG::PREGAP, DG::DATA_SIZE);
  EXPECT_EQ(bytes, std::vector<u8>(expected.begin(), expected.end()));
}

TEST_F(CDROMMediaTest, SettingTheSameReadaheadTwiceDoesNothing)
{
  InsertReady(DataDisc());
  const LOGLEVEL old_level = Log::GetLogLevel();
  // The harness logs at debug level; info still lets the counted line through.
  Log::SetLogLevel(LOGLEVEL_INFO);
  {
    ScopedLogRecorder log;
    CDROM::SetReadaheadSectors(8);
    CDROM::SetReadaheadSectors(8);
    u32 starts = 0;
    for (const auto& message : log.GetMessages())
      starts += (message.text == "Read thread started with readahead of 8 sectors");
    EXPECT_EQ(starts, 1u);
    CDROM::SetReadaheadSectors(0);
  }
  Log::SetLogLevel(old_level);
  // Synchronous again: the drive still answers.
  EXPECT_THAT(Send(GETSTAT), ElementsAre(0x02));
}

} // namespace

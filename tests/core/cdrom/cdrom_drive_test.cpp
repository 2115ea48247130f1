/*
 * Drives the emulated CD-ROM controller by its commands and registers and checks its timing to the
 * tick, along with sector data, audio output and saved states. A test inserts a generated disc,
 * sets the mode, lets the speed change finish, gives a target with Setloc and starts a seek, read
 * or play. Time moves only when the test advances it, and a response has to be taken before the
 * next interrupt can show. The fixtures build on one another: the drive fixture places the head
 * and measures commands, the read fixture adds sector reads, and the state and read-ahead fixtures
 * extend that one.
 */
#include "util/state_wrapper.h"

#include "core/cdrom/cdrom.h"
#include "core/cdrom/cdrom_harness.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include "support/log_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

using namespace CDROMTest;
using ::testing::ElementsAre;

namespace
{

// Ticks per sector at 150 sectors a second: 33868800 / 150 = 225792.
constexpr u32 DOUBLE_SPEED_SECTOR = 225792;

// The single track starts at LBA 150, so the default disc holds LBA 150 to 2149.
std::unique_ptr<MemoryDisc> DataDisc(u32 sectors = 2000)
{
  return std::make_unique<MemoryDisc>(
      std::initializer_list<MemoryDisc::TrackSpec>{{CDImage::TrackMode::Mode2Raw, sectors}});
}

// Splits an LBA into BCD minute, second and frame at 75 frames a second and 4500 a minute. LBA
// 1000 is 13 * 75 + 25, so it gives 0x00, 0x13, 0x25.
std::array<u8, 3> MSF(u32 lba)
{
  return {{BCD(lba / 4500), BCD((lba / 75) % 60), BCD(lba % 75)}};
}

class CDROMDriveTest : public Harness
{
protected:
  // Double speed with the speed change finished, the motor on and the drive idle.
  void DoubleSpeedReady(std::unique_ptr<CDImage> disc = DataDisc())
  {
    InsertReady(std::move(disc));
    EXPECT_THAT(Send(SETMODE, {0x80}), ElementsAre(0x02));
    Advance(20000000);
    ASSERT_STREQ(CDROM::GetDriveStateName(), "Idle");
  }

  // Puts the head physically at lba without moving the jitter generator (fixed-time seeks leave it alone); no
  // time passes afterwards, so the head does not drift.
  void PlaceHead(u32 lba)
  {
    // A speedup of 0 selects the fixed seek time, which draws no jitter. The tests that expect
    // exact jitter values need the generator still at its reset value after this helper, and the
    // caller's setting is put back at the end.
    const u32 saved = g_settings.cdrom_seek_speedup;
    g_settings.cdrom_seek_speedup = 0;
    SetlocLBA(lba);
    Command(SEEKP);
    ASSERT_TRUE(RunUntilInterrupt(1000000, 1));
    TakeResponse();
    ASSERT_TRUE(RunUntilInterrupt(1000000, 1));
    EXPECT_EQ(Flag(), 2);
    TakeResponse();
    g_settings.cdrom_seek_speedup = saved;
  }

  void SetlocLBA(u32 lba)
  {
    const auto msf = MSF(lba);
    EXPECT_THAT(Send(SETLOC, {msf[0], msf[1], msf[2]}), ElementsAre(0x02));
  }

  // Ticks from the command write to the second response, the first one acknowledged as it comes.
  s64 TicksToSecondResponse(u8 command, u64 limit = 100000000)
  {
    // Steps one tick at a time so that the count is exact. The limit covers both waits together.
    // The second response is left untaken, so a caller that goes on to another command has to take
    // it first.
    Command(command);
    s64 ticks = 0;
    while (Flag() == 0 && ticks < static_cast<s64>(limit))
    {
      Advance(1);
      ticks++;
    }
    EXPECT_EQ(Flag(), 3);
    TakeResponse();
    while (Flag() == 0 && ticks < static_cast<s64>(limit))
    {
      Advance(1);
      ticks++;
    }
    return ticks;
  }
};

// Five sectors at 225792 ticks, plus the first jitter draw. From the reset value 0x51424344 the
// generator steps to 0x3C7335F1, which leaves 70003 modulo 242727; adding 16934 gives the 86937
// expected here.
TEST_F(CDROMDriveTest, SeekTimeForAShortForwardSeek)
{
  DoubleSpeedReady();
  PlaceHead(1000);
  g_settings.cdrom_seek_speedup = 1;
  EXPECT_EQ(CDROM::GetTicksForSeek(1005), 225792u * 5 + 86937);
}

TEST_F(CDROMDriveTest, FixedAndDividedSeekTimes)
{
  DoubleSpeedReady();
  g_settings.cdrom_seek_speedup = 0;
  g_settings.cdrom_max_seek_speedup_cycles = 12345;
  EXPECT_EQ(CDROM::GetTicksForSeek(100000), 12345u);
  EXPECT_EQ(CDROM::GetTicksForSeek(100000), 12345u);

  // The jitter generator is still at its reset value: a real-speed seek from LBA 0 (the head is held there).
  g_settings.cdrom_seek_speedup = 1;
  const u32 real = CDROM::GetTicksForSeek(300000);
  g_settings.cdrom_seek_speedup = 8;
  const u32 divided = CDROM::GetTicksForSeek(300000);
  // Each real seek draws new jitter, so the two results cannot be compared exactly. Two draws
  // differ by less than 242727, which the tolerance of 250000 covers once both are divided by 8.
  EXPECT_NEAR(static_cast<double>(divided), real / 8.0, 250000.0 / 8.0) << "jitter differs per seek";
  g_settings.cdrom_seek_speedup = 32;
  // Two sectors take 451584 ticks and the largest jitter is 259660. A 32nd of their sum is about
  // 22226, below the floor.
  EXPECT_EQ(CDROM::GetTicksForSeek(2), 30000u) << "never below 30000";
}

TEST_F(CDROMDriveTest, LongSeeksFollowTheFormulaInSinglePrecision)
{
  // The targets lie far past this disc's end. That does no harm, as GetTicksForSeek only computes
  // a time and moves nothing.
  DoubleSpeedReady(DataDisc(1000));
  PlaceHead(1000);
  g_settings.cdrom_seek_speedup = 1;
  // The generator's reset value. The loop steps its copy once per seek, so the distances must be
  // tried in the same order as the calls, with no other seek drawing jitter in between.
  u32 jitter = 0x51424344;
  for (const u32 distance : {7200u, 100000u, 300000u})
  {
    const float d = static_cast<float>(distance);
    // The comparison is exact, so the operations have to stay in float and in this order; other
    // rounding could change the truncated tick count. A distance of 7200 gives about 0.238 + 0.05
    // + 0.0113 = 0.2993 seconds before jitter.
    const float seconds = (std::log(d) / 12.688498f) * 0.85f * 0.4f + 0.05f + (d / 324000.0f) * 0.85f * 0.6f;
    jitter ^= jitter << 13;
    jitter ^= jitter >> 17;
    jitter ^= jitter << 5;
    const u32 expected = static_cast<u32>(seconds * 33868800.0f) + jitter % (DOUBLE_SPEED_SECTOR + 16935) + 16934;
    EXPECT_EQ(CDROM::GetTicksForSeek(1000 + distance), expected) << distance;
  }
}

TEST_F(CDROMDriveTest, ReseekToTheSameTargetTakes30000)
{
  DoubleSpeedReady();
  SetlocLBA(500);
  // Only the head's arrival at 500 matters here, so the measured time is dropped.
  TicksToSecondResponse(SEEKL);
  TakeResponse();
  SetlocLBA(500);
  // 25000 to the acknowledge, then the short re-seek.
  EXPECT_EQ(TicksToSecondResponse(SEEKL), 25000 + 30000);
}

TEST_F(CDROMDriveTest, StopTimes)
{
  InsertReady(DataDisc());
  EXPECT_EQ(CDROM::GetTicksForStop(true, 0), 13863626u);
  EXPECT_EQ(CDROM::GetTicksForStop(false, 0), 7000u);
  // The longer stop time applies as soon as Setmode has answered; no time is advanced for the
  // speed change before the next check.
  EXPECT_THAT(Send(SETMODE, {0x80}), ElementsAre(0x02));
  EXPECT_EQ(CDROM::GetTicksForStop(true, 0), 25845878u);
}

TEST_F(CDROMDriveTest, InitFromAStoppedMotor)
{
  InsertReady(DataDisc());
  // Stop, then wait for the motor to run down.
  EXPECT_EQ(TicksToSecondResponse(STOP) > 0, true);
  TakeResponse();
  ASSERT_STREQ(CDROM::GetDriveStateName(), "Idle");

  // Init's acknowledge comes after 80000; its completion 62000000 + 1000 after the command ran.
  EXPECT_EQ(TicksToSecondResponse(INIT, 70000000), 80000 + 62000000 + 1000);
}

TEST_F(CDROMDriveTest, InitWithoutADisc)
{
  // No disc is inserted, and Init completes after 4000000 ticks instead of spinning the motor up
  // for 62000000.
  EXPECT_EQ(TicksToSecondResponse(INIT), 80000 + 4000000);
}

TEST_F(CDROMDriveTest, InitAwayFromTheStartSeeksImplicitly)
{
  DoubleSpeedReady();
  SetlocLBA(1500);
  TicksToSecondResponse(SEEKL);
  TakeResponse();
  Command(INIT);
  // Stops at the tick where Init's acknowledge is due, while the head is still on its way back
  // from LBA 1500.
  Advance(80000);
  EXPECT_STREQ(CDROM::GetDriveStateName(), "Seeking (Implicit)");
}

class CDROMReadTest : public CDROMDriveTest
{
protected:
  // Starts ReadN at lba in the given mode and returns the ticks between the first few INT1s.
  std::vector<s64> ReadIntervals(u8 mode, u32 lba, u32 count)
  {
    EXPECT_THAT(Send(SETMODE, {mode}), ElementsAre(0x02));
    Advance(20000000);
    SetlocLBA(lba);
    Command(READN);
    EXPECT_TRUE(RunUntilInterrupt(1000000, 1));
    TakeResponse();
    std::vector<s64> times;
    s64 now = 0;
    // -1 marks that no INT1 has come yet. The first one includes the seek and only starts the
    // clock, so count intervals take count + 1 sectors. If time runs out, the list comes back
    // short and the caller's comparison fails.
    s64 last = -1;
    while (times.size() < count)
    {
      if (Flag() == 1)
      {
        if (last >= 0)
          times.push_back(now - last);
        last = now;
        TakeResponse();
        Write(0, 3, 0x00);
      }
      Advance(1);
      now++;
      if (now > 100000000)
        break;
    }
    return times;
  }

  std::vector<u8> ReadSectorBytes()
  {
    // Bit 7 of the request register asks for the sector's data, and status bit 6 stays set while
    // bytes remain. The length of the result therefore shows how much the current mode delivers.
    Write(0, 3, 0x80);
    std::vector<u8> bytes;
    while (Status() & 0x40)
      bytes.push_back(Read(0, 2));
    return bytes;
  }

  void StartRead(u8 mode, u32 lba)
  {
    // Returns with only ReadN's acknowledge taken; the caller waits for the first INT1, which
    // comes after the seek.
    EXPECT_THAT(Send(SETMODE, {mode}), ElementsAre(0x02));
    Advance(30000000);
    SetlocLBA(lba);
    Command(READN);
    ASSERT_TRUE(RunUntilInterrupt(1000000, 1));
    TakeResponse();
  }
};

TEST_F(CDROMReadTest, DoubleSpeedDeliversASectorEvery225792Ticks)
{
  InsertReady(DataDisc());
  const std::vector<s64> intervals = ReadIntervals(0x80, 300, 4);
  EXPECT_THAT(intervals,
              ElementsAre(DOUBLE_SPEED_SECTOR, DOUBLE_SPEED_SECTOR, DOUBLE_SPEED_SECTOR, DOUBLE_SPEED_SECTOR));
}

TEST_F(CDROMReadTest, SectorSizesByMode)
{
  auto disc = DataDisc();
  // LBA 400 is a Mode 1 sector, 401 a mode-0 sector.
  disc->SetSectorFunction(
      [](u32 lba, u8* raw)
      {
        // Starts from an ordinary Mode 2 sector and changes the mode byte at 15. Mode 1 has no
        // subheader, so its data is also rewritten to begin at byte 16.
        MemoryDisc::MakeDataSector(lba, raw);
        if (lba == 400)
        {
          raw[15] = 1;
          for (u32 i = 0; i < 2048; i++)
            raw[16 + i] = MemoryDisc::PatternByte(lba, i);
        }
        else if (lba == 401)
        {
          raw[15] = 0;
        }
      });
  InsertReady(std::move(disc));

  StartRead(0x80, 300);
  ASSERT_TRUE(RunUntilInterrupt(10000000, 100));
  TakeResponse();
  std::vector<u8> bytes = ReadSectorBytes();
  ASSERT_EQ(bytes.size(), 2048u);
  EXPECT_EQ(bytes[0], MemoryDisc::PatternByte(300, 0));
  EXPECT_EQ(bytes[2047], MemoryDisc::PatternByte(300, 2047));
  // 0x22 is motor on plus reading: the first answer to Pause still shows the read. The second
  // answer is taken before the next StartRead sends its commands.
  EXPECT_THAT(Send(PAUSE), ElementsAre(0x22));
  ASSERT_TRUE(RunUntilInterrupt(10000000, 100));
  TakeResponse();

  StartRead(0xA0, 300);
  ASSERT_TRUE(RunUntilInterrupt(10000000, 100));
  TakeResponse();
  bytes = ReadSectorBytes();
  // Raw mode leaves out only the 12 sync bytes: 2352 - 12 = 2340. LBA 300 is 00:04:00, and data
  // follows the 4 header and 8 subheader bytes, at index 12.
  ASSERT_EQ(bytes.size(), 2340u);
  EXPECT_THAT(std::vector<u8>(bytes.begin(), bytes.begin() + 4), ElementsAre(0x00, 0x04, 0x00, 0x02));
  EXPECT_EQ(bytes[12], MemoryDisc::PatternByte(300, 0));
  EXPECT_THAT(Send(PAUSE), ElementsAre(0x22));
  ASSERT_TRUE(RunUntilInterrupt(10000000, 100));
  TakeResponse();

  // Mode 1 in raw mode: header, 8 zeros, the 2048 data bytes.
  StartRead(0xA0, 400);
  ASSERT_TRUE(RunUntilInterrupt(10000000, 100));
  TakeResponse();
  bytes = ReadSectorBytes();
  // 4 + 8 + 2048 = 2060, so data sits at index 12 as it does for Mode 2.
  ASSERT_EQ(bytes.size(), 2060u);
  EXPECT_THAT(std::vector<u8>(bytes.begin(), bytes.begin() + 12),
              ElementsAre(0x00, 0x05, 0x25, 0x01, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(bytes[12], MemoryDisc::PatternByte(400, 0));

  EXPECT_THAT(Send(PAUSE), ElementsAre(0x22));
  ASSERT_TRUE(RunUntilInterrupt(10000000, 100));
  TakeResponse();

  // Outside raw mode the mode-0 sector at 401 raises nothing; 402 comes next.
  ScopedLogRecorder log;
  StartRead(0x80, 401);
  ASSERT_TRUE(RunUntilInterrupt(10000000, 100));
  EXPECT_TRUE(log.Contains("Ignoring non-MODE1/MODE2 sector at 401"));
  TakeResponse();
  bytes = ReadSectorBytes();
  ASSERT_EQ(bytes.size(), 2048u);
  EXPECT_EQ(bytes[0], MemoryDisc::PatternByte(402, 0));
}

TEST_F(CDROMReadTest, MissedSectorInterrupt)
{
  InsertReady(DataDisc());
  StartRead(0x80, 300);
  ASSERT_TRUE(RunUntilInterrupt(10000000, 100));
  EXPECT_EQ(Flag(), 1);
  // The next sector arrives while the first INT1 is outstanding: nothing new is raised.
  Advance(DOUBLE_SPEED_SECTOR + 10);
  EXPECT_EQ(Flag(), 1);

  ScopedLogRecorder log;
  Write(0, 3, 0x80);
  // 512 words are the whole 2048-byte sector. Emptying the buffer is what makes the drive announce
  // the sector that arrived meanwhile.
  std::vector<u32> words(512);
  CDROM::DMARead(words.data(), 512);
  EXPECT_TRUE(log.Contains("Sending additional INT1 for missed sector in buffer 2"));
  TakeResponse();
  // The next sector from the disc is still more than 200000 ticks away, so an INT1 within 10000
  // can only be the one for the missed sector.
  ASSERT_TRUE(RunUntilInterrupt(10000, 1));
  EXPECT_EQ(Flag(), 1);
}

TEST_F(CDROMReadTest, LeadOutStopsTheMotor)
{
  InsertReady(DataDisc(100));
  // The disc ends at LBA 249, so two sectors, 248 and 249, remain before the lead-out, which
  // raises INT4.
  StartRead(0x80, 150 + 98);
  bool got_int4 = false;
  for (u32 i = 0; i < 10 && !got_int4; i++)
  {
    ASSERT_TRUE(RunUntilInterrupt(10000000, 100));
    got_int4 = (Flag() == 4);
    TakeResponse();
  }
  EXPECT_TRUE(got_int4);
  EXPECT_STREQ(CDROM::GetDriveStateName(), "Idle");
  EXPECT_THAT(Send(GETSTAT), ElementsAre(0x00)) << "motor off";
}

TEST_F(CDROMReadTest, PausedAfterReadingTheHeadDriftsOverFourSectors)
{
  InsertReady(DataDisc());
  StartRead(0x80, 600);
  ASSERT_TRUE(RunUntilInterrupt(10000000, 100));
  TakeResponse();
  EXPECT_THAT(Send(PAUSE), ElementsAre(0x22));
  ASSERT_TRUE(RunUntilInterrupt(10000000, 100));
  TakeResponse();

  std::set<u32> seen;
  for (u32 i = 0; i < 12; i++)
  {
    const std::vector<u8> loc = Send(GETLOCP);
    ASSERT_EQ(loc.size(), 8u);
    // The last three bytes of GetlocP's answer are the absolute minute, second and frame.
    const u32 lba = CDImage::Position::FromBCD(loc[5], loc[6], loc[7]).ToLBA();
    seen.insert(lba);
    Advance(DOUBLE_SPEED_SECTOR);
  }
  // The pause held the head one track back from the sector read last; it then circles four sectors.
  ASSERT_EQ(seen.size(), 4u);
  // Four distinct values whose highest is the lowest plus 3 must be four neighbouring sectors.
  const u32 first = *seen.begin();
  EXPECT_EQ(*seen.rbegin(), first + 3);
}

class CDROMAudioTest : public CDROMDriveTest
{
};

// Track 1 covers LBA 150 to 749, and track 2 starts at 750.
std::unique_ptr<MemoryDisc> TwoTrackAudioDisc()
{
  return std::make_unique<MemoryDisc>(
      std::initializer_list<MemoryDisc::TrackSpec>{{CDImage::TrackMode::Audio, 600}, {CDImage::TrackMode::Audio, 900}});
}

TEST_F(CDROMAudioTest, AutoPauseAtTheSecondSectorOfTheNextTrack)
{
  InsertReady(TwoTrackAudioDisc(), DiscRegion::NonPS1);
  // Bit 7 selects double speed and bit 1 auto pause. Reports are off, so the first interrupt after
  // Play's acknowledge is the INT4.
  EXPECT_THAT(Send(SETMODE, {0x82}), ElementsAre(0x02));
  Advance(20000000);
  SetlocLBA(150 + 590);
  Command(PLAY);
  ASSERT_TRUE(RunUntilInterrupt(1000000, 1));
  TakeResponse();
  ScopedLogRecorder log;
  ASSERT_TRUE(RunUntilInterrupt(200000000, 100));
  EXPECT_EQ(Flag(), 4);
  TakeResponse();
  EXPECT_TRUE(log.Contains("Auto pause at the start of track 02 (LBA 751)"));
  EXPECT_STREQ(CDROM::GetDriveStateName(), "Idle");
}

TEST_F(CDROMAudioTest, PlayQueuesEveryOtherFrameAtDoubleSpeed)
{
  InsertReady(TwoTrackAudioDisc(), DiscRegion::NonPS1);
  EXPECT_THAT(Send(SETMODE, {0x80}), ElementsAre(0x02));
  Advance(20000000);
  SetlocLBA(300);
  Command(PLAY);
  ASSERT_TRUE(RunUntilInterrupt(1000000, 1));
  TakeResponse();
  // Until the first sector plays the FIFO is empty.
  while (CDROM::GetAudioFrame() == 0)
    Advance(1000);
  // The frame just popped was frame 0 of LBA 300; the next are frames 2, 4, ...
  for (u32 i = 1; i < 294; i++)
  {
    const u32 frame = CDROM::GetAudioFrame();
    ASSERT_EQ(static_cast<s16>(frame), MemoryDisc::AudioSample(300, i * 2, 0)) << i;
    ASSERT_EQ(static_cast<s16>(frame >> 16), MemoryDisc::AudioSample(300, i * 2, 1)) << i;
  }
}

TEST_F(CDROMAudioTest, VolumeMatrixClamps)
{
  auto disc = TwoTrackAudioDisc();
  disc->SetSectorFunction(
      [](u32, u8* raw)
      {
        for (u32 i = 0; i < 588; i++)
        {
          const s16 full = 32767;
          std::memcpy(raw + i * 4, &full, 2);
          std::memcpy(raw + i * 4 + 2, &full, 2);
        }
      });
  InsertReady(std::move(disc), DiscRegion::NonPS1);
  // Left-to-left 0x80 and right-to-left 0x80, applied.
  Write(2, 2, 0x80);
  Write(3, 2, 0x80);
  Write(3, 3, 0x20);
  SetlocLBA(300);
  Command(PLAY);
  ASSERT_TRUE(RunUntilInterrupt(1000000, 1));
  TakeResponse();
  u32 frame = 0;
  for (u32 i = 0; i < 100000 && frame == 0; i++)
  {
    Advance(1000);
    frame = CDROM::GetAudioFrame();
  }
  EXPECT_EQ(static_cast<s16>(frame), 32767);
  EXPECT_EQ(static_cast<s16>(frame >> 16), 32767);
}

} // namespace

namespace
{

class CDROMStateTest : public CDROMReadTest
{
protected:
  static std::vector<u8> Save()
  {
    std::vector<u8> buffer(512 * 1024);
    StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, 93);
    EXPECT_TRUE(CDROM::DoState(sw));
    // Cutting the buffer to the bytes written lets two saves be compared whole, and lets a test
    // address fields by offset.
    buffer.resize(sw.GetPosition());
    return buffer;
  }

  static bool Load(const std::vector<u8>& data, u32 version = 93)
  {
    StateWrapper sw(std::span<const u8>(data), StateWrapper::Mode::Read, version);
    return CDROM::DoState(sw);
  }
};

TEST_F(CDROMStateTest, RoundTripMidRead)
{
  InsertReady(DataDisc());
  StartRead(0x80, 300);
  ASSERT_TRUE(RunUntilInterrupt(10000000, 100));
  TakeResponse();
  Write(0, 3, 0x80);
  for (u32 i = 0; i < 1000; i++)
    Read(0, 2);

  const std::vector<u8> saved = Save();
  ASSERT_TRUE(Load(saved));
  // Saving again right after the load must give the same bytes, so the load restores everything
  // that a save writes.
  EXPECT_EQ(Save(), saved);

  // The rest of the sector, then the next INT1.
  EXPECT_EQ(Read(0, 2), MemoryDisc::PatternByte(300, 1000));
  ASSERT_TRUE(RunUntilInterrupt(10000000, 100));
  EXPECT_EQ(Flag(), 1);
}

TEST_F(CDROMStateTest, RefusedFields)
{
  InsertReady(DataDisc());
  const std::vector<u8> saved = Save();
  ASSERT_GT(saved.size(), 244u);
  struct Case
  {
    const char* name;
    size_t offset;
    std::vector<u8> bytes;
  };
  // The offsets follow the order and size of the fields that DoState writes, so a change of that
  // layout moves them. The two-byte values are little-endian: 0x00, 0x01 is 0x0100, one more than
  // a byte can hold.
  const Case cases[] = {
      {"command 0x0100", 0, {0x00, 0x01}}, {"second response 0x0100", 2, {0x00, 0x01}},
      {"drive state 15", 4, {15}},         {"resampler position 32", 238, {32}},
      {"six-step 14", 239, {14}},
  };
  for (const Case& c : cases)
  {
    // Each case alters a fresh copy, so a refusal is due to that one field.
    std::vector<u8> data = saved;
    std::copy(c.bytes.begin(), c.bytes.end(), data.begin() + c.offset);
    EXPECT_FALSE(Load(data)) << c.name;
  }

  // The response FIFO's count follows the empty parameter FIFO.
  std::vector<u8> data = saved;
  // An empty parameter FIFO stores its count and no elements, which puts the next count at 244.
  // Any stored parameter would move it.
  ASSERT_EQ(data[240], 0);
  data[244] = 17;
  EXPECT_FALSE(Load(data)) << "response FIFO count 17";

  // The refused loads must not keep the drive from taking a good state afterwards.
  EXPECT_TRUE(Load(saved));
}

} // namespace

namespace
{

// Peak of one channel of an audio sector of the test disc, as the report carries it.
std::array<u8, 2> ExpectedPeak(u32 lba, u8 absolute_second_bcd)
{
  // The low bit of the absolute second picks the channel: 0x02 gives left, 0x03 right. The peak
  // starts at 0, so negative samples never count. Its 15 bits go out low byte first with the
  // channel in the top bit; a peak of 0x1234 on the right gives 0x34, 0x92.
  const u32 channel = absolute_second_bcd & 1;
  s32 peak = 0;
  for (u32 i = 0; i < 588; i++)
    peak = std::max<s32>(peak, MemoryDisc::AudioSample(lba, i, channel));
  return {{static_cast<u8>(peak), static_cast<u8>(((peak >> 8) & 0x7F) | (channel << 7))}};
}

TEST_F(CDROMAudioTest, ReportsAlternateAbsoluteAndRelativeTime)
{
  InsertReady(TwoTrackAudioDisc(), DiscRegion::NonPS1);
  EXPECT_THAT(Send(SETMODE, {0x84}), ElementsAre(0x02));
  Advance(20000000);
  SetlocLBA(150);
  Command(PLAY);
  ASSERT_TRUE(RunUntilInterrupt(1000000, 1));
  TakeResponse();

  std::vector<std::vector<u8>> reports;
  while (reports.size() < 4)
  {
    ASSERT_TRUE(RunUntilInterrupt(100000000, 100));
    ASSERT_EQ(Flag(), 1);
    reports.push_back(TakeResponse());
  }

  // 60 sectors pass before the first report; then one at each change of the frame's high nibble.
  const auto p210 = ExpectedPeak(210, 0x02);
  const auto p220 = ExpectedPeak(220, 0x02);
  const auto p225 = ExpectedPeak(225, 0x03);
  const auto p235 = ExpectedPeak(235, 0x03);
  // LBA 210 is 00:02:60 and is reported as absolute time. LBA 220 is 70 frames into the track, so
  // its relative time 00:00:70 carries 0x80 in the seconds. LBA 235 is 85 frames in, 00:01:10,
  // hence 0x81, 0x10.
  EXPECT_THAT(reports[0], ElementsAre(0x82, 0x01, 0x01, 0x00, 0x02, 0x60, p210[0], p210[1]));
  EXPECT_THAT(reports[1], ElementsAre(0x82, 0x01, 0x01, 0x00, 0x80, 0x70, p220[0], p220[1]));
  EXPECT_THAT(reports[2], ElementsAre(0x82, 0x01, 0x01, 0x00, 0x03, 0x00, p225[0], p225[1]));
  EXPECT_THAT(reports[3], ElementsAre(0x82, 0x01, 0x01, 0x00, 0x81, 0x10, p235[0], p235[1]));
}

} // namespace

namespace
{

// The drive with the read-ahead thread, as games run it by default: sectors come in order and intact.
class CDROMThreadedReadTest : public CDROMReadTest
{
protected:
  void SetUp() override
  {
    CDROMReadTest::SetUp();
    // Set after the base fixture's SetUp, so that it applies to the drive which that call
    // prepared.
    CDROM::SetReadaheadSectors(8);
  }
};

TEST_F(CDROMThreadedReadTest, ReadsThroughTheReadAheadThread)
{
  InsertReady(DataDisc());
  g_settings.cdrom_read_speedup = 0;
  StartRead(0x80, 400);
  // Forty sectors are five times the read-ahead of eight, so the thread has to refill its buffers
  // while the drive reads. Checking the first and last byte against each LBA catches a skipped,
  // repeated or cut-off sector.
  for (u32 i = 0; i < 40; i++)
  {
    ASSERT_TRUE(RunUntilInterrupt(10000000, 10)) << i;
    ASSERT_EQ(Flag(), 1) << i;
    TakeResponse();
    const std::vector<u8> bytes = ReadSectorBytes();
    ASSERT_EQ(bytes.size(), 2048u);
    EXPECT_EQ(bytes[0], MemoryDisc::PatternByte(400 + i, 0)) << i;
    EXPECT_EQ(bytes[2047], MemoryDisc::PatternByte(400 + i, 2047)) << i;
  }
}

} // namespace

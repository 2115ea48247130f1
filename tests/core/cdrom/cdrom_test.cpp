/*
 * Drives the emulated CD-ROM controller through its register ports and pins down the responses,
 * tick counts and interrupt numbers a guest would see. A typical case inserts a disc, issues a
 * command, lets ticks pass until the interrupt flag is set, then takes the response, which also
 * acknowledges the interrupt. That last step matters, because a second answer is held back while
 * an earlier interrupt is outstanding. Most responses open with a status byte: 0x02 with a disc
 * ready, 0x10 with no disc, and 0x01 added on an error, with the error code behind it. The sector
 * tests go on to start a read and check the data buffer.
 */
#include "core/cdrom/cdrom.h"

#include "core/cdrom/cdrom_harness.h"
#include "core/hw/interrupt_controller.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include "support/log_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using namespace CDROMTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace
{

constexpr u32 CDROM_IRQ_BIT = 1u << static_cast<u32>(InterruptController::IRQ::CDROM);

std::unique_ptr<MemoryDisc> DataDisc(u32 sectors = 1000)
{
  return std::make_unique<MemoryDisc>(
      std::initializer_list<MemoryDisc::TrackSpec>{{CDImage::TrackMode::Mode2Raw, sectors}});
}

std::unique_ptr<MemoryDisc> AudioDisc()
{
  // The lengths put the boundaries on whole seconds: 150 + 600 = 750 sectors, or 10 s, and 750 +
  // 900 = 1650, or 22 s. Both differ between BCD and plain binary (0x10 against 0x0A), so a
  // missing conversion shows up.
  return std::make_unique<MemoryDisc>(
      std::initializer_list<MemoryDisc::TrackSpec>{{CDImage::TrackMode::Audio, 600}, {CDImage::TrackMode::Audio, 900}});
}

class CDROMControllerTest : public Harness
{
};

TEST_F(CDROMControllerTest, GetstatAcknowledgesAfterItsDelay)
{
  // No disc.
  Command(GETSTAT);
  EXPECT_EQ(TicksUntilInterrupt(20000), 15000);
  EXPECT_THAT(TakeResponse(), ElementsAre(0x10));

  InsertReady(DataDisc());
  Command(GETSTAT);
  EXPECT_EQ(TicksUntilInterrupt(30000), 25000);
  EXPECT_EQ(Flag(), 3);
  // The upper three bits read as ones in both registers: the flag gives 0xE0 | 3, and an enable
  // register with all five bits set gives 0xE0 | 0x1F = 0xFF.
  EXPECT_EQ(Read(1, 3), 0xE3);
  EXPECT_EQ(Read(0, 3), 0xFF);
  TakeResponse();

  Command(INIT);
  EXPECT_EQ(TicksUntilInterrupt(90000), 80000);
}

TEST_F(CDROMControllerTest, InterruptLineFollowsFlagAndEnable)
{
  // Bits written as 0 are cleared in this register, so this drops every pending interrupt and the
  // later check can only see a new one.
  InterruptController::WriteRegister(0, 0);
  Command(GETSTAT);
  Advance(15000);
  EXPECT_EQ(Flag(), 3); // a number, not the mask 0x04
  EXPECT_TRUE(InterruptController::ReadRegister(0) & CDROM_IRQ_BIT);

  // INT3 = 0b011 meets enable bits 0-1 only: enable 0x04 lowers the line, enable 0x01 raises it again.
  InterruptController::WriteRegister(0, ~CDROM_IRQ_BIT);
  // The line is still high although its status bit was just cleared, and the bit is set only by a
  // rise. Going straight from 0x1F to 0x01 would keep 3 & enable non-zero, with no edge; 0x04 in
  // between gives 3 & 4 = 0.
  Write(1, 2, 0x04);
  Write(1, 2, 0x01);
  EXPECT_TRUE(InterruptController::ReadRegister(0) & CDROM_IRQ_BIT) << "line went low and high again";
  EXPECT_EQ(Read(0, 3), 0xE1);

  InterruptController::WriteRegister(0, ~CDROM_IRQ_BIT);
  // Writing 0x07 acknowledges all three flag bits, so enabling every source afterwards has nothing
  // left to match.
  Write(1, 3, 0x07);
  Write(1, 2, 0x1F);
  EXPECT_FALSE(InterruptController::ReadRegister(0) & CDROM_IRQ_BIT) << "no interrupt outstanding, line stays low";
}

TEST_F(CDROMControllerTest, ParameterFIFO)
{
  // The recorder has to exist before the writes, since the overflow is logged while they happen.
  ScopedLogRecorder log;
  for (u32 i = 0; i < 17; i++)
    Write(0, 2, static_cast<u8>(i));
  EXPECT_TRUE(log.Contains("Parameter FIFO overflow"));
  // Bit 3 means the parameter FIFO is empty and bit 4 that it has room. With 16 bytes held both
  // are clear; once emptied, both are set.
  EXPECT_EQ(Status() & 0x18, 0x00) << "neither empty nor ready for more";

  // 16 bytes queued: Test answers with wrong-count error only above 16; the first byte (0) was dropped, so the
  // sub-command is 0x01.
  Write(1, 3, 0x40);
  EXPECT_EQ(Status() & 0x18, 0x18) << "acknowledge bit 6 empties the parameters";
  EXPECT_EQ(Flag(), 0);

  Command(SETLOC, {0x00, 0x02});
  Advance(15000);
  // 0x11 is the no-disc status 0x10 plus the error bit 0x01; 0x20 is the code for a wrong
  // parameter count.
  EXPECT_THAT(TakeResponse(), ElementsAre(0x11, 0x20));
  EXPECT_TRUE(log.Contains("Incorrect parameters for command 0x02 (Setloc), expecting 3-3 got 2"));
}

TEST_F(CDROMControllerTest, SeventeenthParameterDropsTheFirst)
{
  // The bytes run from 0x20 to 0x30. Since 0x20 is a valid sub-command that returns the version,
  // dropping the newest byte instead of the oldest would give four version bytes rather than error
  // 0x40.
  for (u32 i = 0; i < 17; i++)
    Write(0, 2, static_cast<u8>(0x20 + i));
  // Test takes 1-16 parameters: the sub-command is the oldest byte left, 0x21 (unknown) rather than 0x20.
  Command(TEST);
  Advance(15000);
  EXPECT_THAT(TakeResponse(), ElementsAre(0x11, 0x40));
}

TEST_F(CDROMControllerTest, SetlocRange)
{
  InsertReady(DataDisc());
  // Frames end at 74, so 0x75 fails, while 99:59:74 is accepted although the disc has only 1000
  // sectors: the range check ignores the disc's length. 0x0A fails because it is not a BCD digit
  // pair.
  EXPECT_THAT(Send(SETLOC, {0x00, 0x02, 0x75}), ElementsAre(0x03, 0x10));
  EXPECT_THAT(Send(SETLOC, {0x99, 0x59, 0x74}), ElementsAre(0x02));
  EXPECT_THAT(Send(SETLOC, {0x0A, 0x00, 0x00}), ElementsAre(0x03, 0x10));
}

TEST_F(CDROMControllerTest, PendingCommandWithMoreParametersWins)
{
  InsertReady(DataDisc());
  ScopedLogRecorder log;
  Command(SETLOC, {0x00, 0x02, 0x00});
  Advance(1000);
  Write(0, 2, 0x55);
  Command(GETSTAT);
  EXPECT_TRUE(log.Contains("Ignoring command 0x01 (Getstat) and emptying FIFO as 0x02 (Setloc) is still pending"));
  EXPECT_EQ(Status() & 0x08, 0x08) << "parameter FIFO emptied";
  EXPECT_EQ(TicksUntilInterrupt(40000), 34000 - 1000) << "Setloc keeps its own delay";
  // Its parameters went with the emptied FIFO, so Setloc itself now finds none.
  EXPECT_THAT(TakeResponse(), ElementsAre(0x03, 0x20));
}

TEST_F(CDROMControllerTest, NewCommandReplacesOneWithFewerParameters)
{
  InsertReady(DataDisc());
  ScopedLogRecorder log;
  Command(GETSTAT);
  Advance(10000);
  Command(SETLOC, {0x00, 0x02, 0x00});
  EXPECT_TRUE(log.Contains("Cancelling pending command 0x01 (Getstat) for new command 0x02 (Setloc)"));
  // The ticks Getstat already waited count for Setloc, whose own delay is longer.
  EXPECT_EQ(TicksUntilInterrupt(40000), 34000 - 10000);
  EXPECT_THAT(TakeResponse(), ElementsAre(0x02));
}

TEST_F(CDROMControllerTest, TestVersionsForEveryMechacon)
{
  // The rows must stay in the order of CDROMMechaconVersion, because the loop casts the row index
  // to that enum.
  const std::array<std::array<u8, 4>, 13> expected = {{
      {0x94, 0x09, 0x19, 0xC0},
      {0x94, 0x11, 0x18, 0xC0},
      {0x95, 0x05, 0x16, 0xC1},
      {0x95, 0x07, 0x24, 0xC1},
      {0x95, 0x07, 0x24, 0xD1},
      {0x96, 0x08, 0x15, 0xC2},
      {0x96, 0x08, 0x18, 0xC1},
      {0x96, 0x09, 0x12, 0xC2},
      {0x97, 0x01, 0x10, 0xC2},
      {0x97, 0x08, 0x14, 0xC2},
      {0x98, 0x06, 0x10, 0xC3},
      {0x99, 0x02, 0x01, 0xC3},
      {0xA1, 0x03, 0x06, 0xC3},
  }};
  for (u32 i = 0; i < expected.size(); i++)
  {
    g_settings.cdrom_mechacon_version = static_cast<CDROMMechaconVersion>(i);
    EXPECT_THAT(Send(TEST, {0x20}), ElementsAreArray(expected[i]))
        << Settings::GetCDROMMechVersionName(static_cast<CDROMMechaconVersion>(i));
  }
}

TEST_F(CDROMControllerTest, TestSubcommands)
{
  // The region texts are checked from the guest's side (cdrom_program_test.cpp), where the console region is booted.
  EXPECT_THAT(Send(TEST, {0x05}), ElementsAre(0x00, 0x00));
  // Sub-command 0x60 needs two more bytes. Without them it reports a bad count (0x20), which is
  // distinct from the unknown sub-command error (0x40) below.
  EXPECT_THAT(Send(TEST, {0x60}), ElementsAre(0x11, 0x20));
  EXPECT_THAT(Send(TEST, {0x60, 0x00, 0x10}), ElementsAre(0x00));
  EXPECT_THAT(Send(TEST, {0x77}), ElementsAre(0x11, 0x40));
}

TEST_F(CDROMControllerTest, GetIDAnswers)
{
  // No disc.
  EXPECT_THAT(Send(GETID), ElementsAre(0x11, 0x80));

  InsertReady(DataDisc(), DiscRegion::NTSC_U);
  EXPECT_THAT(Send(GETID), ElementsAre(0x02));
  // GetID answers twice: the acknowledge taken above, then this second interrupt with eight bytes,
  // the last four being the region letters.
  ASSERT_TRUE(RunUntilInterrupt(100000, 1));
  EXPECT_EQ(Flag(), 2);
  EXPECT_THAT(TakeResponse(), ElementsAre(0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'));
}

TEST_F(CDROMControllerTest, GetIDOnAnAudioDisc)
{
  InsertReady(AudioDisc(), DiscRegion::NonPS1);
  EXPECT_THAT(Send(GETID), ElementsAre(0x02));
  ASSERT_TRUE(RunUntilInterrupt(100000, 1));
  // A disc without a console region ends in INT5 instead of INT2, and the region letters are zero.
  EXPECT_EQ(Flag(), 5);
  EXPECT_THAT(TakeResponse(), ElementsAre(0x0A, 0x90, 0x20, 0x00, 0, 0, 0, 0));
}

TEST_F(CDROMControllerTest, InitTwiceGivesNoSecondAnswer)
{
  InsertReady(DataDisc());
  EXPECT_THAT(Send(INIT), ElementsAre(0x02));
  Command(INIT);
  // 80000 ticks is Init's own acknowledge delay, so a second Init that had been accepted would
  // have raised its interrupt by now.
  Advance(80000);
  EXPECT_EQ(Flag(), 0);
  EXPECT_EQ(Status() & 0xA0, 0x00) << "no response, nothing pending";
  ASSERT_TRUE(RunUntilInterrupt(10000000));
  EXPECT_EQ(Flag(), 2) << "only the first Init completes";
}

TEST_F(CDROMControllerTest, VideoCDLeavesItsParametersQueued)
{
  EXPECT_THAT(Send(VIDEOCD, {1, 2, 3, 4, 5, 6}), ElementsAre(0x11, 0x40));
  // Bit 3 clear shows that the six bytes are still queued. Getstat takes no parameters, so it then
  // fails with the wrong-count code.
  EXPECT_EQ(Status() & 0x08, 0x00);
  EXPECT_THAT(Send(GETSTAT), ElementsAre(0x11, 0x20));
}

TEST_F(CDROMControllerTest, ShellOpenShowsOnceAfterInsertion)
{
  // Plain Insert is used here because the shell-open bit must still be unseen; after InsertReady
  // the other tests already get 0x02 from their first command.
  Insert(DataDisc());
  Advance(System::GetTicksPerSecond() + 1);
  // The drive started with no disc: shell open until a Getstat has shown it.
  EXPECT_THAT(Send(GETSTAT), ElementsAre(0x12));
  EXPECT_THAT(Send(GETSTAT), ElementsAre(0x02));
}

TEST_F(CDROMControllerTest, TrackNumbersAndTimesInBCD)
{
  InsertReady(AudioDisc(), DiscRegion::NonPS1);
  EXPECT_THAT(Send(GETTN), ElementsAre(0x02, 0x01, 0x02));
  EXPECT_THAT(Send(GETTD, {0x01}), ElementsAre(0x02, 0x00, 0x02));
  // Track 2 at LBA 750 = 00:10; the lead-out at 1650 = 00:22.
  EXPECT_THAT(Send(GETTD, {0x02}), ElementsAre(0x02, 0x00, 0x10));
  EXPECT_THAT(Send(GETTD, {0x00}), ElementsAre(0x02, 0x00, 0x22));
  // 0x1A is not valid BCD and 0x03 is past the last track; both give the same error code.
  EXPECT_THAT(Send(GETTD, {0x1A}), ElementsAre(0x03, 0x10));
  EXPECT_THAT(Send(GETTD, {0x03}), ElementsAre(0x03, 0x10));
}

TEST_F(CDROMControllerTest, AsyncInterruptSoonAfterAnAcknowledgeWaits500Ticks)
{
  InsertReady(DataDisc());
  EXPECT_THAT(Send(GETID), ElementsAre(0x02)); // acknowledged just now: the answer is queued at once
  EXPECT_EQ(TicksUntilInterrupt(1000), 500);
  EXPECT_EQ(Flag(), 2);
}

TEST_F(CDROMControllerTest, AsyncInterruptWaitsForTheAcknowledge)
{
  InsertReady(DataDisc());
  Command(GETID);
  ASSERT_TRUE(RunUntilInterrupt(100000, 1));
  // The answer is queued behind the outstanding INT3.
  Advance(5000);
  EXPECT_EQ(Flag(), 3);
  TakeResponse();
  // The 500 ticks count from the acknowledge, not from when the answer was ready, which was at
  // least 5000 ticks earlier.
  EXPECT_EQ(TicksUntilInterrupt(1000), 500);
  EXPECT_EQ(Flag(), 2);
}

TEST_F(CDROMControllerTest, CommandWrittenBehindAQueuedInterruptStillRuns)
{
  InsertReady(DataDisc());
  Command(GETID);
  ASSERT_TRUE(RunUntilInterrupt(100000, 1));
  // GetID's answer waits behind the INT3; Getstat is written before the acknowledge.
  Command(GETSTAT);
  TakeResponse();
  ASSERT_TRUE(RunUntilInterrupt(1000, 1));
  EXPECT_EQ(Flag(), 2);
  EXPECT_THAT(TakeResponse(), ElementsAre(0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'));
  // Getstat's full 25000 ticks are still to run after the INT2 is acknowledged, so the time it
  // spent waiting behind that answer does not shorten its delay.
  EXPECT_EQ(TicksUntilInterrupt(30000), 25000);
  EXPECT_THAT(TakeResponse(), ElementsAre(0x02));
}

class CDROMSectorTest : public Harness
{
protected:
  // Reads one sector in 2048-byte mode and leaves its INT1 acknowledged with the sector in the read buffer.
  void ReadOneSector()
  {
    InsertReady(DataDisc());
    EXPECT_THAT(Send(SETMODE, {0x80}), ElementsAre(0x02));
    EXPECT_THAT(Send(SETLOC, {0x00, 0x02, 0x10}), ElementsAre(0x02));
    EXPECT_THAT(Send(READN), ElementsAre(0x02));
    ASSERT_TRUE(RunUntilInterrupt(100000000, 100));
    ASSERT_EQ(Flag(), 1);
    TakeResponse();
    // Setting bit 7 requests the sector data (BFRD), which makes it readable through the data port
    // and DMA.
    Write(0, 3, 0x80);
  }
};

TEST_F(CDROMSectorTest, DMAOverreadFillsZerosAndFreesTheBuffer)
{
  ReadOneSector();
  ScopedLogRecorder log;
  // 600 words are 2400 bytes, 352 more than the sector holds. Filling them with ones first proves
  // that the zeros in the tail were written by the DMA read.
  std::vector<u32> words(600, 0xFFFFFFFFu);
  CDROM::DMARead(words.data(), 600);
  const u8* bytes = reinterpret_cast<const u8*>(words.data());
  const u32 lba = 2 * 75 + 10; // 00:02:10
  // Comparisons are folded into one flag so that a bad sector gives one failure instead of up to
  // 2048.
  bool data_ok = true;
  for (u32 i = 0; i < 2048; i++)
    data_ok &= (bytes[i] == MemoryDisc::PatternByte(lba, i));
  EXPECT_TRUE(data_ok);
  bool zeros = true;
  for (u32 i = 2048; i < 2400; i++)
    zeros &= (bytes[i] == 0);
  EXPECT_TRUE(zeros);
  EXPECT_TRUE(log.Contains("Sector buffer overread by 352 bytes"));
  EXPECT_EQ(Status() & 0x40, 0) << "BFRD dropped: the buffer is free";
}

TEST_F(CDROMSectorTest, ClearingAndSettingBFRDRereadsFromTheStart)
{
  ReadOneSector();
  const u32 lba = 160;
  std::array<u8, 16> first{};
  for (u8& b : first)
    b = Read(0, 2);
  // Dropping the request and raising it again rewinds the buffer; otherwise the next reads would
  // continue at byte 16.
  Write(0, 3, 0x00);
  Write(0, 3, 0x80);
  std::array<u8, 16> again{};
  for (u8& b : again)
    b = Read(0, 2);
  EXPECT_EQ(first, again);
  // Two equal reads could both be wrong, so one byte is also checked against the pattern of sector
  // 2 * 75 + 10 = 160.
  EXPECT_EQ(first[5], MemoryDisc::PatternByte(lba, 5));
}

} // namespace

#include "programs/system_boot/system_boot.h"

#include "core/system/system_fixture.h"

#include "programs/gpu_timing/gpu_timing.h"
#include "programs/test_programs.h"
#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

class SystemBootProgramTest : public SystemFixture
{
};

// The boot ROM starts, reports its kernel, the executable is injected in its place and runs on the interpreter
// with DMA, the root counters and interrupts.
TEST_F(SystemBootProgramTest, BootsAnExecutableThroughTheBootROM)
{
  QB_REQUIRE_TEST_PROGRAMS();
  WriteBIOS(TestPrograms::Read("bootrom", ".rom"));

  ScopedLogRecorder log;
  Error error;
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(TestPrograms::File("system_boot", ".exe")), &error))
      << error.GetDescription();
  EXPECT_EQ(System::GetBootMode(), System::BootMode::BootEXE);
  EXPECT_EQ(System::GetRegion(), ConsoleRegion::NTSC_U);
  EXPECT_TRUE(log.Contains("EXE/PSF Region: NTSC-U/C (US, Canada)"));

  // Half a second of emulated time is plenty.
  for (u32 frame = 0; frame < 30; frame++)
    System::ExecuteFrame();
  ASSERT_TRUE(System::IsRunning());
  EXPECT_EQ(System::GetFrameNumber(), 31u);

  EXPECT_TRUE(log.Contains("Kernel initialized."));
  std::vector<std::string> tty;
  for (const ScopedLogRecorder::Message& message : log.GetMessages())
  {
    if (message.channel == "TTY")
      tty.push_back(message.text);
  }
  EXPECT_EQ(tty, (std::vector<std::string>{"\x1b[1;34msystem_boot: started\x1b[0m",
                                           "\x1b[1;34msystem_boot: table cleared\x1b[0m",
                                           "\x1b[1;34msystem_boot: 3 interrupts\x1b[0m"}));

  EXPECT_EQ(ReadRAMWord(SYSTEM_BOOT_DONE_ADDR), SYSTEM_BOOT_DONE_VALUE);
  EXPECT_EQ(ReadRAMWord(SYSTEM_BOOT_IRQ_COUNT_ADDR), SYSTEM_BOOT_IRQS);
  EXPECT_EQ(ReadRAMWord(SYSTEM_BOOT_OT_ADDR), 0x00FFFFFFu);
  for (u32 i = 1; i < SYSTEM_BOOT_OT_ENTRIES; i++)
    EXPECT_EQ(ReadRAMWord(SYSTEM_BOOT_OT_ADDR + 4 * i), (SYSTEM_BOOT_OT_ADDR + 4 * (i - 1)) & 0x00FFFFFFu) << i;
}

// The CRTC ends every frame at vertical blank: one vblank interrupt per frame, and the line count of each display mode
// in horizontal blanks of timer 1, with fields alternating in interlaced modes.
TEST_F(SystemBootProgramTest, GPUTimingCountsLinesPerFieldInEachDisplayMode)
{
  QB_REQUIRE_TEST_PROGRAMS();
  ASSERT_TRUE(BootTestProgram("gpu_timing"));

  u32 frames = 0;
  for (; frames < 600 && ReadRAMWord(GPU_TIMING_DONE_ADDR) != GPU_TIMING_DONE_VALUE; frames++)
    System::ExecuteFrame();
  ASSERT_EQ(ReadRAMWord(GPU_TIMING_DONE_ADDR), GPU_TIMING_DONE_VALUE) << "after " << frames << " frames";

  // The program saw every frame's vertical blank exactly once.
  const u32 vblanks = ReadRAMWord(GPU_TIMING_VBLANKS_ADDR);
  EXPECT_EQ(vblanks, GPU_TIMING_FRAMES_PER_MODE * GPU_TIMING_MODES);
  EXPECT_GE(frames, vblanks);

  EXPECT_EQ(ReadRAMWord(GPU_TIMING_STAT_ADDR) & 0xFFFFDFFFu, 0x14802000u & 0xFFFFDFFFu);
  const u32 modes[] = {0x000000u, 0x480000u, 0x100000u, 0x580000u};
  for (u32 mode = 1; mode < GPU_TIMING_STAT_COUNT; mode++)
    EXPECT_EQ(ReadRAMWord(GPU_TIMING_STAT_ADDR + 4 * mode), modes[mode - 1]) << mode;

  // Lines per field: 263 NTSC, 263/262 NTSC interlaced, 314 PAL, 313/312 PAL interlaced.
  const std::vector<std::vector<u32>> expected = {{263}, {263, 262}, {314}, {313, 312}};
  for (u32 mode = 0; mode < GPU_TIMING_MODES; mode++)
  {
    std::vector<u32> counts;
    // The first fields after a mode change may be cut short or lengthened.
    for (u32 i = 4; i < GPU_TIMING_FRAMES_PER_MODE; i++)
      counts.push_back(ReadRAMWord(GPU_TIMING_HBLANKS_ADDR + 4 * (mode * GPU_TIMING_FRAMES_PER_MODE + i)));

    if (expected[mode].size() == 1)
    {
      for (u32 count : counts)
        ASSERT_EQ(count, expected[mode][0]) << "mode " << mode;
    }
    else
    {
      for (size_t i = 1; i < counts.size(); i++)
      {
        ASSERT_NE(counts[i], counts[i - 1]) << "mode " << mode << " field " << i;
        ASSERT_TRUE(counts[i] == expected[mode][0] || counts[i] == expected[mode][1]) << counts[i];
      }
    }
  }
}

} // namespace

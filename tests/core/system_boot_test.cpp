/*
 * Boots a real test executable through a test boot ROM and checks the outcome from two sides: the
 * messages logged during the run and the words the program leaves in emulated RAM. The addresses
 * and expected values come from the header shared with the program, so both sides have to agree on
 * them.
 */
#include "programs/system_boot/system_boot.h"

#include "programs/test_programs.h"
#include "support/log_recorder.h"
#include "system_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

class SystemBootProgramTest : public SystemFixture
{
protected:
  static u32 ReadRAMWord(u32 address)
  {
    // Masking maps an address with segment bits onto the RAM array, and memcpy avoids alignment
    // and aliasing trouble.
    u32 value;
    std::memcpy(&value, Bus::g_unprotected_ram + (address & Bus::g_ram_mask), sizeof(value));
    return value;
  }
};

// The boot ROM starts, reports its kernel, the executable is injected in its place and runs on the interpreter
// with DMA, the root counters and interrupts.
TEST_F(SystemBootProgramTest, BootsAnExecutableThroughTheBootROM)
{
  QB_REQUIRE_TEST_PROGRAMS();
  WriteBIOS(TestPrograms::Read("bootrom", ".rom"));

  // Has to exist before BootSystem, because the region message checked below is logged during
  // boot.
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
  // Numbering starts at 1, so 30 executed frames end at 31.
  EXPECT_EQ(System::GetFrameNumber(), 31u);

  EXPECT_TRUE(log.Contains("Kernel initialized."));
  std::vector<std::string> tty;
  for (const ScopedLogRecorder::Message& message : log.GetMessages())
  {
    if (message.channel == "TTY")
      tty.push_back(message.text);
  }
  // Compares the whole list, so a missing, extra or reordered TTY line fails. The colour escapes
  // are part of the recorded text.
  EXPECT_EQ(tty, (std::vector<std::string>{"\x1b[1;34msystem_boot: started\x1b[0m",
                                           "\x1b[1;34msystem_boot: table cleared\x1b[0m",
                                           "\x1b[1;34msystem_boot: 3 interrupts\x1b[0m"}));

  EXPECT_EQ(ReadRAMWord(SYSTEM_BOOT_DONE_ADDR), SYSTEM_BOOT_DONE_VALUE);
  EXPECT_EQ(ReadRAMWord(SYSTEM_BOOT_IRQ_COUNT_ADDR), SYSTEM_BOOT_IRQS);
  // Entry 0 holds the end marker, and each later entry links to the one before it: entry 2 holds
  // the table address plus 4, cut to 24 bits.
  EXPECT_EQ(ReadRAMWord(SYSTEM_BOOT_OT_ADDR), 0x00FFFFFFu);
  for (u32 i = 1; i < SYSTEM_BOOT_OT_ENTRIES; i++)
    EXPECT_EQ(ReadRAMWord(SYSTEM_BOOT_OT_ADDR + 4 * i), (SYSTEM_BOOT_OT_ADDR + 4 * (i - 1)) & 0x00FFFFFFu) << i;
}

} // namespace

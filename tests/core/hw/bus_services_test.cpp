/*
 * Checks the bus's services beyond plain loads and stores: assembling TTY lines, mapping addresses
 * to regions, searching memory, injecting executables, and acting when the boot ROM reports the
 * kernel as initialised. The plain tests call Bus functions directly on a Machine and read back
 * memory, registers or log messages. The kernel tests share a fixture that sets a boot mode and
 * path, runs a boot ROM up to its report, then looks at where the CPU was left. Bus, CPU and
 * settings state is global, so a test that changes a setting must put it back.
 */
#include "common/error.h"

#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"
#include "core/seams/link_seams.h"
#include "core/system/bios.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include "programs/bootrom/bootrom.h"
#include "programs/test_programs.h"
#include "programs/tty_output/tty_output.h"
#include "support/cpu_test_machine.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using CPUTest::BusWrite;
using CPUTest::Machine;

namespace
{

using Bytes = std::vector<u8>;

// The KSEG1 address of physical 0x1F802041.
constexpr u32 POST_ADDRESS = 0xBF802041;
// Upper bound for one run, so a condition that is not met fails an expectation instead of looping
// without end.
constexpr u32 RUN_TICKS = 20'000'000;

// TTY text is logged inside ANSI codes, 1;34 for bold blue and 0 to reset, so an expected line
// must carry them to compare equal.
std::string TTYLine(std::string_view text)
{
  return fmt::format("\x1b[1;34m{}\x1b[0m", text);
}

// The texts of the TTY lines logged, in order.
std::vector<std::string> TTYLines(const ScopedLogRecorder& log)
{
  std::vector<std::string> lines;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
  {
    if (msg.channel == "TTY")
    {
      // These expectations do not stop the loop: a line with the wrong level or function is still
      // collected, and the caller's comparison shows it too.
      EXPECT_EQ(msg.level, LOGLEVEL_INFO);
      EXPECT_EQ(msg.function, "");
      lines.push_back(msg.text);
    }
  }
  return lines;
}

// Compares whole texts, so a message that merely contains the text is not counted.
size_t CountMessages(const ScopedLogRecorder& log, std::string_view text)
{
  size_t count = 0;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
    count += (msg.text == text);
  return count;
}

// Header fields for MakeExe. The defaults start execution at the load address, ask for no fill,
// and give a stack of zero, which injection takes as leaving sp and fp alone.
struct ExeLayout
{
  u32 entry = 0x80010000;
  u32 gp = 0x80018000;
  u32 load = 0x80010000;
  u32 text_size = 0; // 0: the size of the text given
  u32 fill_start = 0;
  u32 fill_size = 0;
  u32 sp_base = 0;
  u32 sp_offset = 0;
};

// Puts the text straight after the header. A text_size larger than the text gives a header that
// promises more bytes than the file holds.
Bytes MakeExe(const ExeLayout& layout, const Bytes& text)
{
  // Zeroed first, so header fields not set below are zero in the file.
  BIOS::PSEXEHeader header = {};
  std::memcpy(header.id, BIOS::PSEXEHeader::expected_id, sizeof(header.id));
  header.initial_pc = layout.entry;
  header.initial_gp = layout.gp;
  header.load_address = layout.load;
  header.file_size = layout.text_size ? layout.text_size : static_cast<u32>(text.size());
  header.memfill_start = layout.fill_start;
  header.memfill_size = layout.fill_size;
  header.initial_sp_base = layout.sp_base;
  header.initial_sp_offset = layout.sp_offset;

  Bytes exe(sizeof(header) + text.size());
  std::memcpy(exe.data(), &header, sizeof(header));
  std::copy(text.begin(), text.end(), exe.begin() + sizeof(header));
  return exe;
}

// The stream is a temporary, closed at the end of the statement, so the file is complete when this
// returns. Binary mode keeps 0x0A bytes from being translated on some hosts.
void WriteFile(const std::string& path, const Bytes& data)
{
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Copies the bytes because the offset need not suit a u32 in the buffer. The caller must make sure
// that offset + 4 lies within it.
u32 Get32(const Bytes& b, size_t offset)
{
  u32 value;
  std::memcpy(&value, b.data() + offset, sizeof(value));
  return value;
}

} // namespace

TEST(BusTTY, LinesEndAtLineFeedsAndAreCapped)
{
  Machine m;
  ScopedLogRecorder log;
  // The carriage return is dropped, and the empty line between the last two line feeds is not
  // logged.
  Bus::AddTTYString("AB\r\nC\n\n");
  EXPECT_THAT(TTYLines(log), ::testing::ElementsAre(TTYLine("AB"), TTYLine("C")));

  // A line that never ends is flushed every 1024 characters.
  ScopedLogRecorder long_log;
  // 2100 characters are 1024 + 1024 + 52; the last 52 stay buffered until the line feed that
  // follows.
  Bus::AddTTYString(std::string(2100, 'x'));
  Bus::AddTTYCharacter('\n');
  EXPECT_THAT(TTYLines(long_log),
              ::testing::ElementsAre(TTYLine(std::string(1024, 'x')), TTYLine(std::string(1024, 'x')),
                                     TTYLine(std::string(52, 'x'))));
}

TEST(BusRegions, AddressesMapToRegions)
{
  using R = Bus::MemoryRegion;
  // Each region is probed at or near its edges. Addresses are physical: 0x80000000 belongs to no
  // region because the segment bits are not stripped.
  static constexpr struct
  {
    u32 address;
    std::optional<R> region;
  } cases[] = {
      {0x00000000, R::RAM},        {0x001FFFFF, R::RAM},        {0x00200000, R::RAMMirror1},
      {0x00400000, R::RAMMirror2}, {0x007FFFFF, R::RAMMirror3}, {0x00800000, std::nullopt},
      {0x1F000000, R::EXP1},       {0x1F7FFFFF, R::EXP1},       {0x1F800000, R::Scratchpad},
      {0x1F8003FF, R::Scratchpad}, {0x1F800400, std::nullopt},  {0x1FC00000, R::BIOS},
      {0x1FC7FFFF, R::BIOS},       {0x1FC80000, std::nullopt},  {0x80000000, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Bus::GetMemoryRegionForAddress(c.address), c.region) << fmt::format("{:08X}", c.address);

  EXPECT_EQ(Bus::GetMemoryRegionStart(R::RAMMirror2), 0x00400000u);
  // The end is exclusive, one past the last byte: 0x00400000 + 0x200000 = 0x00600000.
  EXPECT_EQ(Bus::GetMemoryRegionEnd(R::RAMMirror2), 0x00600000u);
  EXPECT_EQ(Bus::GetMemoryRegionStart(R::Scratchpad), 0x1F800000u);
  EXPECT_EQ(Bus::GetMemoryRegionEnd(R::Scratchpad), 0x1F800400u);
  EXPECT_EQ(Bus::GetMemoryRegionEnd(R::BIOS), 0x1FC80000u);
}

TEST(BusRegions, PointersFollowTheRAMSize)
{
  using R = Bus::MemoryRegion;
  Machine m;
  EXPECT_EQ(Bus::GetMemoryRegionPointer(R::RAM), Bus::g_unprotected_ram);
  // With 2 MiB the mirrors hold no memory of their own, so each gives the base of RAM.
  for (const R mirror : {R::RAMMirror1, R::RAMMirror2, R::RAMMirror3})
    EXPECT_EQ(Bus::GetMemoryRegionPointer(mirror), Bus::g_unprotected_ram);
  EXPECT_EQ(Bus::GetMemoryRegionPointer(R::Scratchpad), CPU::g_state.scratchpad);
  EXPECT_EQ(Bus::GetMemoryRegionPointer(R::BIOS), Bus::g_bios);
  // EXP1 is a known region with no memory behind it, so callers must expect null.
  EXPECT_EQ(Bus::GetMemoryRegionPointer(R::EXP1), nullptr);

  // The new size takes effect through Initialize. Each mirror then has its own 2 MiB: the first
  // starts at 0x200000 and the third at 0x600000.
  g_settings.enable_8mb_ram = true;
  Bus::Initialize();
  EXPECT_EQ(Bus::GetMemoryRegionPointer(R::RAMMirror1), Bus::g_unprotected_ram + 0x200000);
  EXPECT_EQ(Bus::GetMemoryRegionPointer(R::RAMMirror3), Bus::g_unprotected_ram + 0x600000);
  // The setting and the RAM size outlive this test, so both go back to 2 MiB.
  g_settings.enable_8mb_ram = false;
  Bus::Initialize();
}

TEST(BusSearch, SearchesRegionsInOrder)
{
  Machine m;
  static constexpr u8 pattern[] = {0x12, 0x34, 0x56, 0x78};
  std::memcpy(Bus::g_bios + 0x100, pattern, sizeof(pattern));
  std::memcpy(Bus::g_unprotected_ram + 0x40, pattern, sizeof(pattern));

  // The start address is included in the search, and the lowest match from there wins over the
  // copy in the BIOS.
  EXPECT_EQ(Bus::SearchMemory(0x00000000, pattern, nullptr, 4), 0x40u);
  // RAM is followed by EXP1 (never searched), the scratchpad and the BIOS; the mirrors are skipped.
  EXPECT_EQ(Bus::SearchMemory(0x00000041, pattern, nullptr, 4), 0x1FC00100u);
  EXPECT_EQ(Bus::SearchMemory(0x1F800000, pattern, nullptr, 4), 0x1FC00100u);
  // A start in a mirror goes on through the mirrors after it, which with 2 MiB show the start of RAM.
  EXPECT_EQ(Bus::SearchMemory(0x00200041, pattern, nullptr, 4), 0x00400040u);

  // The last four bytes of the scratchpad, 0x3FC to 0x3FF: a match that ends exactly at the
  // region's end must be found.
  std::memcpy(CPU::g_state.scratchpad + 0x3FC, pattern, sizeof(pattern));
  EXPECT_EQ(Bus::SearchMemory(0x1F000000, pattern, nullptr, 4), 0x1F8003FCu);
  // A start outside every region finds nothing, although the BIOS above it holds the pattern.
  EXPECT_EQ(Bus::SearchMemory(0x1F900000, pattern, nullptr, 4), std::nullopt);
  // One byte past the BIOS copy. The BIOS is the last region, and the search does not wrap round
  // to the copy in RAM.
  EXPECT_EQ(Bus::SearchMemory(0x1FC00101, pattern, nullptr, 4), std::nullopt);
  // An empty pattern matches at the start address itself, here the last byte of the BIOS.
  EXPECT_EQ(Bus::SearchMemory(0x1FC7FFFF, pattern, nullptr, 0), 0x1FC7FFFFu);

  // With a mask only the masked bits must match.
  static constexpr u8 fuzzy[] = {0x10, 0x30, 0x50, 0x70};
  static constexpr u8 mask[] = {0xF0, 0xF0, 0xF0, 0xF0};
  EXPECT_EQ(Bus::SearchMemory(0x1FC00000, fuzzy, mask, 4), 0x1FC00100u);
  EXPECT_EQ(Bus::SearchMemory(0x1FC00000, fuzzy, nullptr, 4), std::nullopt);
}

TEST(BusInject, HeaderChecksAndRegisters)
{
  Machine m;
  Error error;
  // 2047 bytes are one short of a header; 4096 zero bytes are long enough but lack the expected
  // id.
  EXPECT_FALSE(Bus::InjectExecutable(Bytes(2047, 0), true, &error));
  EXPECT_EQ(error.GetDescription(), "Executable does not contain a header.");
  EXPECT_FALSE(Bus::InjectExecutable(Bytes(4096, 0), true, &error));
  EXPECT_EQ(error.GetDescription(), "Executable does not contain a valid header.");

  // The fill area is cleared, only the bytes present are copied, and a zero stack leaves sp and fp alone.
  m.PokeRAMWords(0x80020000, {0x11111111, 0x22222222, 0x33333333});
  m.PokeRAMWords(0x80030000, {0x44444444, 0x55555555});
  CPU::g_state.regs.sp = 0x1234;
  CPU::g_state.regs.fp = 0x5678;
  ExeLayout layout;
  layout.entry = 0x80030004;
  layout.gp = 0x80038000;
  layout.load = 0x80030000;
  // The header claims 64 bytes while three are supplied, so the words after them show whether
  // anything past the supplied data is touched.
  layout.text_size = 64;
  // The start is rounded down to a word and the size to whole words: 0x80020003 becomes
  // 0x80020000, and 9 bytes become two words. The third word therefore keeps its value.
  layout.fill_start = 0x80020003;
  layout.fill_size = 9;
  ASSERT_TRUE(Bus::InjectExecutable(MakeExe(layout, {0xAA, 0xBB, 0xCC}), true, &error)) << error.GetDescription();
  EXPECT_EQ(m.ReadRAMWord(0x80020000), 0u);
  EXPECT_EQ(m.ReadRAMWord(0x80020004), 0u);
  EXPECT_EQ(m.ReadRAMWord(0x80020008), 0x33333333u);
  // The three bytes land in the low end of the little-endian word, and its top byte keeps the old
  // 0x44.
  EXPECT_EQ(m.ReadRAMWord(0x80030000), 0x44CCBBAAu);
  EXPECT_EQ(m.ReadRAMWord(0x80030004), 0x55555555u);
  EXPECT_EQ(CPU::g_state.regs.gp, 0x80038000u);
  EXPECT_EQ(CPU::g_state.regs.sp, 0x1234u);
  EXPECT_EQ(CPU::g_state.regs.fp, 0x5678u);
  EXPECT_EQ(CPU::g_state.pc, 0x80030004u);

  // The stack is base plus offset, wrapping; without set_pc nothing but memory changes.
  layout.sp_base = 0xFFFFFFF0;
  layout.sp_offset = 0x80200000;
  ASSERT_TRUE(Bus::InjectExecutable(MakeExe(layout, {1}), true, &error));
  EXPECT_EQ(CPU::g_state.regs.sp, 0x801FFFF0u);
  EXPECT_EQ(CPU::g_state.regs.fp, 0x801FFFF0u);
  // A different entry, so that a program counter set by mistake would show.
  layout.entry = 0x80040000;
  ASSERT_TRUE(Bus::InjectExecutable(MakeExe(layout, {2}), false, &error));
  EXPECT_EQ(CPU::g_state.pc, 0x80030004u);
  EXPECT_EQ(m.ReadRAMWord(0x80030000) & 0xFF, 2u);
}

TEST(BusInject, FailedUploadIsReported)
{
  Machine m;
  ExeLayout layout;
  // The BIOS through KSEG1, which an upload cannot write. The header is valid, so the failure
  // comes from the copy.
  layout.load = 0xBFC00000;
  layout.entry = 0xBFC00000;
  Error error;
  EXPECT_FALSE(Bus::InjectExecutable(MakeExe(layout, Bytes(16, 0xAB)), true, &error));
  EXPECT_EQ(error.GetDescription(), "Failed to upload 16 bytes to memory at address 0xBFC00000.");
  EXPECT_EQ(Bus::g_bios[0], 0);
  EXPECT_NE(CPU::g_state.pc, 0xBFC00000u + 4);
}

// A fill outside RAM and the scratchpad is refused at once, before anything is written.
TEST(BusInject, FillIsBoundToRAMAndTheScratchpad)
{
  Machine m;
  struct Case
  {
    u32 start;
    u32 size;
    bool accepted;
  };
  // The RAM limit is 8 MiB, mirrors included: 0xA07FFFF0 + 0x10 ends exactly on it, and 0x807FFFF0
  // + 0x14 passes it by four bytes. The scratchpad is accepted through KUSEG and KSEG0 but not
  // KSEG1. The first case's end wraps to 0x7FFFFFFC in 32 bits, so its size must not slip through
  // an overflow.
  static constexpr Case cases[] = {
      {0x80000000, 0xFFFFFFFC, false}, // the whole address space
      {0x80100000, 0x00100000, true},  {0xA07FFFF0, 0x10, true},  {0x807FFFF0, 0x14, false},
      {0x1F800000, 0x400, true},       {0x9F8003FC, 0x4, true},   {0x1F8003FC, 0x8, false},
      {0xBF800000, 0x4, false},        {0x1FC00000, 0x10, false}, {0x00000000, 0x2, true}, // under a word
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(fmt::format("fill 0x{:08X} + 0x{:X}", c.start, c.size));
    // Written afresh for each case, because an accepted one replaces the low byte with 0xAA.
    m.PokeRAMWords(0x80030000, {0x44444444});
    ExeLayout layout;
    layout.load = 0x80030000;
    layout.fill_start = c.start;
    layout.fill_size = c.size;
    Error error;
    EXPECT_EQ(Bus::InjectExecutable(MakeExe(layout, {0xAA}), true, &error), c.accepted);
    if (!c.accepted)
    {
      EXPECT_EQ(error.GetDescription(),
                fmt::format("Failed to fill {} bytes of memory at address 0x{:08X}.", c.size, c.start));
      EXPECT_EQ(m.ReadRAMWord(0x80030000), 0x44444444u); // nothing uploaded either
    }
  }
}

// Boots a ROM whose kernel report triggers the hook under test. Members are destroyed in reverse
// order, so the temporary directory outlives the machine and the boot recorder.
class KernelHookTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    QB_REQUIRE_TEST_PROGRAMS();
    m_rom = TestPrograms::Read("bootrom", ".rom");
    // A fatal failure in SetUp keeps the test body from running without a ROM.
    ASSERT_FALSE(m_rom.empty());
    m_machine.LoadBIOS(m_rom);
  }

  // Runs the boot ROM until it has reported the kernel as initialised and either went on or was left.
  void RunROM()
  {
    m_machine.Run(RUN_TICKS, [this] { return Bus::HasKernelInitialized(); });
  }

  // The ROM stores this word after its report, so a false result means it was left at the report.
  bool ROMWentOn() const { return m_machine.ReadRAMWord(BOOTROM_AFTER_POST_ADDR) == BOOTROM_AFTER_POST_VALUE; }

  // The mode and path must be in place before the ROM runs, since the hook acts during the store
  // that reports the kernel.
  void BootExe(const std::string& path)
  {
    m_boot.boot_mode = static_cast<unsigned>(System::BootMode::BootEXE);
    m_boot.exe_override = path;
    RunROM();
  }

  TempDir m_tmp;
  Machine m_machine;
  LinkSeams::BootRecorder m_boot;
  Bytes m_rom;
};

TEST_F(KernelHookTest, FullBootOnlyLogsAndRunsOnce)
{
  m_boot.boot_mode = static_cast<unsigned>(System::BootMode::FullBoot);
  ScopedLogRecorder log;
  RunROM();
  // RunROM stops as soon as the kernel is reported, so a second run lets the ROM reach its next
  // store.
  m_machine.Run(RUN_TICKS, [this] { return ROMWentOn(); });
  EXPECT_TRUE(ROMWentOn());
  EXPECT_TRUE(Bus::HasKernelInitialized());
  EXPECT_EQ(m_machine.ReadRAMWord(BOOTROM_DONE_ADDR), BOOTROM_DONE_VALUE);

  // Only a value of 7 in the low nibble counts, and only once until the next reset.
  BusWrite<MemoryAccessSize::Byte>(POST_ADDRESS, 7);
  // 0x17 has 7 in its low nibble too, and this second address is also watched; the message count
  // still stays at one.
  BusWrite<MemoryAccessSize::Byte>(0xBFA00000, 0x17);
  EXPECT_EQ(CountMessages(log, "Kernel initialized."), 1u);

  // A reset clears the flag and arms the hook again. The 6 is then ignored, and the 0x17 logs the
  // message a second time.
  Bus::Reset();
  EXPECT_FALSE(Bus::HasKernelInitialized());
  BusWrite<MemoryAccessSize::Byte>(POST_ADDRESS, 6);
  EXPECT_FALSE(Bus::HasKernelInitialized());
  BusWrite<MemoryAccessSize::Byte>(0xBFA00000, 0x17);
  EXPECT_TRUE(Bus::HasKernelInitialized());
  EXPECT_EQ(CountMessages(log, "Kernel initialized."), 2u);
  EXPECT_TRUE(m_boot.shutdowns.empty());
}

TEST_F(KernelHookTest, ExecutableIsInjectedAndItsOutputLogged)
{
  const Bytes exe = TestPrograms::Read("tty_output", ".exe");
  // More than 2048 bytes means there is text after the header, and the header reads below stay
  // within the buffer.
  ASSERT_GT(exe.size(), 2048u);
  const std::string path = m_tmp.Join("tty_output.exe");
  WriteFile(path, exe);

  g_settings.bios_tty_logging = true;
  // Called after each change of the setting, here and at the end, so that the CPU's debug dispatch
  // follows it.
  CPU::UpdateDebugDispatcherFlag();

  ScopedLogRecorder log;
  BootExe(path);
  ASSERT_TRUE(log.Contains("Kernel initialized."));

  // The hook left the CPU with the executable's registers, before any of its instructions ran.
  EXPECT_FALSE(ROMWentOn());
  // Header offsets: 16 holds the entry, 20 the global pointer, 48 the stack base and 52 the stack
  // offset.
  EXPECT_EQ(CPU::g_state.pc, Get32(exe, 16));
  EXPECT_EQ(CPU::g_state.regs.gp, Get32(exe, 20));
  const u32 stack = Get32(exe, 48) + Get32(exe, 52);
  // A zero stack would leave sp and fp untouched, and the two checks below would then say nothing
  // about the hook.
  ASSERT_NE(stack, 0u);
  EXPECT_EQ(CPU::g_state.regs.sp, stack);
  EXPECT_EQ(CPU::g_state.regs.fp, stack);

  ASSERT_TRUE(m_machine.Run(RUN_TICKS,
                            [this] { return m_machine.ReadRAMWord(TTY_OUTPUT_DONE_ADDR) == TTY_OUTPUT_DONE_VALUE; }));
  EXPECT_THAT(TTYLines(log), ::testing::ElementsAre(TTYLine("Hello through EXP2"), TTYLine("A0 putchar"),
                                                    TTYLine("B0 puts"), TTYLine("A0 write to stdout")));
  EXPECT_FALSE(ROMWentOn());
  EXPECT_TRUE(m_boot.shutdowns.empty());
  g_settings.bios_tty_logging = false;
  CPU::UpdateDebugDispatcherFlag();
}

TEST_F(KernelHookTest, LibPSIsLoadedFirst)
{
  ExeLayout lib;
  lib.load = 0x80120000;
  lib.entry = 0x80120000;
  // The name matters: a libps.exe in the directory of the chosen executable is loaded too. Its
  // bytes read back as the little-endian word 0x0BADC0DE.
  WriteFile(m_tmp.Join("libps.exe"), MakeExe(lib, {0xDE, 0xC0, 0xAD, 0x0B}));
  ExeLayout main;
  main.load = 0x80130000;
  main.entry = 0x80130000;
  WriteFile(m_tmp.Join("main.exe"), MakeExe(main, {0, 0, 0, 0x10})); // b . (spins)

  BootExe(m_tmp.Join("main.exe"));
  EXPECT_EQ(m_machine.ReadRAMWord(0x80120000), 0x0BADC0DEu);
  // Main is injected after the library, so its entry is the one left in the program counter.
  EXPECT_EQ(CPU::g_state.pc, 0x80130000u);
  EXPECT_TRUE(m_boot.shutdowns.empty());
}

TEST_F(KernelHookTest, FailedLoadReportsAndStopsAtOnce)
{
  // Messages are compared as prefixes, as the detail for a file that does not exist varies by
  // host. In the third case z.exe is invalid as well, yet the error names libps.exe, which shows
  // that the library is tried first.
  static constexpr struct
  {
    const char* name;
    System::BootMode mode;
    size_t exe_size; // 0: no file
    size_t libps_size;
    const char* message;
  } cases[] = {
      {"x.exe", System::BootMode::BootEXE, 2047, 0,
       "EXE/PSF Load Failed: Failed to load x.exe: Executable does not contain a header."},
      {"y.exe", System::BootMode::BootEXE, 0, 0, "EXE/PSF Load Failed: Failed to load y.exe: "},
      {"z.exe", System::BootMode::BootEXE, 4096, 100,
       "EXE/PSF Load Failed: Failed to load libps.exe: Executable does not contain a header."},
      {"music.psf", System::BootMode::BootPSF, 4096, 0, "EXE/PSF Load Failed: "},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so one case's libps.exe is not found by the next.
    TempDir dir;
    if (c.exe_size)
      WriteFile(dir.Join(c.name), Bytes(c.exe_size, 0));
    if (c.libps_size)
      WriteFile(dir.Join("libps.exe"), Bytes(c.libps_size, 0));

    m_machine.LoadBIOS(m_rom);
    // Without the reset the kernel flag of the previous case would still be set, and the condition
    // RunROM waits for would already hold.
    Bus::Reset();
    m_boot.shutdowns.clear();
    m_boot.boot_mode = static_cast<unsigned>(c.mode);
    m_boot.exe_override = dir.Join(c.name);

    ScopedLogRecorder log;
    RunROM();
    EXPECT_TRUE(Bus::HasKernelInitialized());
    // Exactly one shutdown request, made with false.
    EXPECT_THAT(m_boot.shutdowns, ::testing::ElementsAre(false));
    const std::vector<ScopedLogRecorder::Message> messages = log.GetMessages();
    const auto it = std::find_if(messages.begin(), messages.end(),
                                 [](const ScopedLogRecorder::Message& msg) { return msg.channel == "LibretroHost"; });
    // Fatal, because the iterator is dereferenced below.
    ASSERT_NE(it, messages.end());
    EXPECT_EQ(it->level, LOGLEVEL_ERROR);
    EXPECT_THAT(it->text, ::testing::StartsWith(c.message));

    // The store that reported the kernel was the last guest instruction.
    EXPECT_FALSE(ROMWentOn());
  }
}

#include "core/hw/bus.h"

#include "common/log.h"

#include "util/state_wrapper.h"

#include "core/cpu/cpu_core.h"
#include "core/hw/bus_hw_handlers.h"
#include "core/system/system_fixture.h"

#include "programs/bus_values/bus_values.h"
#include "programs/io_timing/io_timing.h"
#include "programs/test_programs.h"
#include "support/cpu_test_machine.h"
#include "support/log_recorder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using CPUTest::BusRead;
using CPUTest::BusWrite;
using CPUTest::Machine;

namespace
{

// Reads a word and reports whether the access raised a bus error.
std::pair<u32, bool> ReadWord(u32 address)
{
  CPU::g_state.bus_error = false;
  const u32 value = BusRead<MemoryAccessSize::Word>(address);
  const bool error = CPU::g_state.bus_error;
  CPU::g_state.bus_error = false;
  return {value, error};
}

bool WriteWord(u32 address, u32 value)
{
  CPU::g_state.bus_error = false;
  BusWrite<MemoryAccessSize::Word>(address, value);
  const bool error = CPU::g_state.bus_error;
  CPU::g_state.bus_error = false;
  return error;
}

} // namespace

TEST(Bus, RAMMirrorsFollowTheRAMSizeWindow)
{
  Machine m;
  ASSERT_EQ(Bus::g_ram_size, 0x200000u);
  ASSERT_FALSE(WriteWord(0x00000010, 0xCAFEF00D));
  for (const u32 address :
       {0x00200010u, 0x00400010u, 0x00600010u, 0x80200010u, 0x80600010u, 0xA0400010u, 0xA0000010u, 0x80000010u})
  {
    EXPECT_EQ(ReadWord(address), std::make_pair(0xCAFEF00Du, false)) << fmt::format("{:08X}", address);
  }

  // Window 4 maps 2 MiB only; window 5 mirrors again.
  WriteWord(0x1F801060, 0x00000888);
  EXPECT_EQ(Bus::g_ram_mapped_size, 0x200000u);
  for (const u32 address : {0x00200010u, 0x80400010u, 0xA0600010u})
    EXPECT_EQ(ReadWord(address), std::make_pair(0xFFFFFFFFu, true)) << fmt::format("{:08X}", address);
  EXPECT_EQ(ReadWord(0x80000010), std::make_pair(0xCAFEF00Du, false));
  EXPECT_EQ(ReadWord(0x1F801060).first, 0x00000888u);

  WriteWord(0x1F801060, 0x00000B88);
  EXPECT_EQ(Bus::g_ram_mapped_size, 0x800000u);
  EXPECT_EQ(ReadWord(0xA0600010), std::make_pair(0xCAFEF00Du, false));
}

TEST(Bus, RegionMapTable)
{
  Machine m;
  std::memcpy(Bus::g_bios, "\x11\x22\x33\x44", 4);
  std::memcpy(CPU::g_state.scratchpad + 0x10, "\x55\x66\x77\x88", 4);
  CPU::g_state.cache_control = 0x1234;

  static constexpr struct
  {
    u32 address;
    u32 value;
    bool bus_error;
  } reads[] = {
      {0x1F800010, 0x88776655, false}, // scratchpad in KUSEG
      {0x9F800010, 0x88776655, false}, // and KSEG0
      {0xBF800010, 0xFFFFFFFF, true},  // not in KSEG1
      {0x1F800400, 0xFFFFFFFF, false}, // past the 1 KiB: reported, no bus error
      {0xBFC00000, 0x44332211, false}, // BIOS
      {0xBFC80000, 0x44332211, false}, // repeats every 512 KiB
      {0x9FD80000, 0x44332211, false}, {0x1FF80000, 0x44332211, false}, {0xFFFE0130, 0x1234, false}, // cache control
      {0xFFFE0134, 0xFFFFFFFF, false}, // elsewhere in its page: reported only
      {0xFFFE1130, 0xFFFFFFFF, true},  // rest of KSEG2
      {0x1F900000, 0xFFFFFFFF, true},  // unmapped physical space
      {0x20000000, 0xFFFFFFFF, true},  // KUSEG above 512 MiB
      {0xBF801024, 0, false},          // memory control index 9
  };
  for (const auto& r : reads)
    EXPECT_EQ(ReadWord(r.address), std::make_pair(r.value, r.bus_error)) << fmt::format("{:08X}", r.address);

  static constexpr struct
  {
    u32 address;
    bool bus_error;
  } writes[] = {
      {0x1F800400, true}, {0xFFFE0134, true}, {0xBF800000, true}, {0x1F900000, true}, {0xBFC00000, false},
  };
  for (const auto& w : writes)
    EXPECT_EQ(WriteWord(w.address, 0xDEADBEEF), w.bus_error) << fmt::format("{:08X}", w.address);

  EXPECT_EQ(ReadWord(0xBFC00000).first, 0x44332211u); // BIOS writes are ignored
  EXPECT_FALSE(WriteWord(0xFFFE0130, 0x0001E988));
  EXPECT_EQ(CPU::g_state.cache_control, 0x0001E988u);
}

TEST(Bus, IsolatedCacheTableReachesOnlyTheCacheInKUSEGAndKSEG0)
{
  Machine m;
  EXPECT_EQ(Bus::GetMemoryHandlers(true, false), Bus::GetMemoryHandlers(true, true));
  EXPECT_EQ(Bus::GetMemoryHandlers(false, true), Bus::GetMemoryHandlers(false, false));
  EXPECT_NE(Bus::GetMemoryHandlers(true, false), Bus::GetMemoryHandlers(false, false));

  Bus::MemoryHandlerTable* isc = Bus::GetMemoryHandlers(true, false);
  const auto isc_write = [isc](u32 address, u32 value)
  {
    void** block = isc->windows[2][1][address >> 22];
    reinterpret_cast<Bus::MemoryWriteHandler>(block[(address >> 12) & 0x3FF])(address, value);
  };
  isc_write(0x00000120, 0x12345678);
  EXPECT_EQ(CPU::g_state.icache_tags[0x12], 0x0000012Fu);
  EXPECT_EQ(ReadWord(0x00000120).first, 0u); // RAM untouched
  isc_write(0xA0000120, 0x12345678);         // KSEG1 reaches RAM
  EXPECT_EQ(ReadWord(0x00000120).first, 0x12345678u);
}

// A window that one handler fills whole shares its block with every such window, so the isolated cache's 640
// windows cost one block per row; a change to part of a shared window gives it a block of its own, leaving the
// other windows and the other pages as they were.
TEST(Bus, WholeWindowsOfOneHandlerShareABlock)
{
  Machine m;
  Bus::MemoryHandlerTable* const normal = Bus::GetMemoryHandlers(false, false);
  Bus::MemoryHandlerTable* const isc = Bus::GetMemoryHandlers(true, false);
  for (u32 size = 0; size < 3; size++)
  {
    for (u32 dir = 0; dir < 2; dir++)
    {
      for (u32 window = 1; window < 0x280; window++)
        ASSERT_EQ(isc->windows[size][dir][window], isc->windows[size][dir][0]) << size << dir << window;
      // The upper RAM windows of the three segments, in both tables. (The lower ones get blocks of their own once a
      // RAM_SIZE write has narrowed them, which an earlier test may have done: the map lives as long as the process.)
      EXPECT_EQ(normal->windows[size][dir][0x201], normal->windows[size][dir][0x001]);
      EXPECT_EQ(normal->windows[size][dir][0x281], normal->windows[size][dir][0x001]);
      EXPECT_EQ(isc->windows[size][dir][0x281], normal->windows[size][dir][0x001]);
      EXPECT_NE(isc->windows[size][dir][0x001], normal->windows[size][dir][0x001]);
    }
  }

  // What both tables map: the block of every window, and the handler of every page of the windows with regions.
  struct Map
  {
    std::vector<void**> blocks;
    std::vector<void*> pages;
    bool operator==(const Map&) const = default;
  };
  static constexpr u32 RAM_WINDOWS[] = {0x000, 0x001, 0x200, 0x201, 0x280, 0x281};
  static constexpr u32 DEVICE_WINDOWS[] = {0x07C, 0x07D, 0x07E, 0x07F, 0x27C, 0x27D, 0x27E,
                                           0x27F, 0x2FC, 0x2FD, 0x2FE, 0x2FF, 0x3FF};
  const auto snapshot = [](const Bus::MemoryHandlerTable* table)
  {
    Map map;
    for (u32 row = 0; row < 6; row++)
    {
      void** const* windows = table->windows[row / 2][row % 2];
      for (u32 window = 0; window < Bus::MEMORY_LUT_WINDOWS; window++)
      {
        if (std::find(std::begin(RAM_WINDOWS), std::end(RAM_WINDOWS), window) == std::end(RAM_WINDOWS))
          map.blocks.push_back(windows[window]);
      }
      for (const u32 window : RAM_WINDOWS)
        map.pages.insert(map.pages.end(), windows[window], windows[window] + Bus::MEMORY_LUT_PAGES_PER_WINDOW);
      for (const u32 window : DEVICE_WINDOWS)
        map.pages.insert(map.pages.end(), windows[window], windows[window] + Bus::MEMORY_LUT_PAGES_PER_WINDOW);
    }
    return map;
  };
  const Map normal_before = snapshot(normal), isc_before = snapshot(isc);

  // Window 4 leaves the first 2 MiB of each RAM window mapped; no other window changes.
  WriteWord(0x1F801060, 0x00000888);
  const Map narrowed = snapshot(normal);
  EXPECT_EQ(narrowed.blocks, normal_before.blocks);
  EXPECT_EQ(snapshot(isc), isc_before);
  const void* const ram_read = normal->windows[2][0][0][0];
  const void* const unmapped_read = normal->windows[2][0][0x100][0];
  for (u32 i = 0; i < std::size(RAM_WINDOWS); i++)
  {
    const u32 window = RAM_WINDOWS[i];
    for (u32 page = 0; page < Bus::MEMORY_LUT_PAGES_PER_WINDOW; page++)
    {
      const bool mapped = ((window & 1) == 0) && page < 0x200;
      EXPECT_EQ(normal->windows[2][0][window][page], mapped ? ram_read : unmapped_read) << window << "," << page;
      for (u32 row = 0; row < 6; row++)
      {
        const size_t index =
            (row * (std::size(RAM_WINDOWS) + std::size(DEVICE_WINDOWS)) + i) * Bus::MEMORY_LUT_PAGES_PER_WINDOW + page;
        if (mapped)
          ASSERT_EQ(narrowed.pages[index], normal_before.pages[index]) << row << "," << window << "," << page;
        else
          ASSERT_EQ(narrowed.pages[index], normal->windows[row / 2][row % 2][0x100][0]) << row << "," << window;
      }
    }
  }

  WriteWord(0x1F801060, 0x00000B88);
  EXPECT_EQ(snapshot(normal), normal_before);
  EXPECT_EQ(snapshot(isc), isc_before);
}

// A chunk of the RAM chunk tables points at RAM exactly where every page of it has RAM's handlers in its handler
// table, at the bytes those handlers reach, through RAM sizes, the RAM_SIZE windows and a state's RAM size; the CPU
// follows the table of its cache isolation.
TEST(Bus, RAMChunksFollowTheHandlerTables)
{
  Machine m;
  const auto check = [](const char* when)
  {
    for (const bool isolated : {false, true})
    {
      const Bus::MemoryHandlerTable* const table = Bus::GetMemoryHandlers(isolated, false);
      const Bus::RAMChunkTable& chunks = *Bus::GetRAMChunks(isolated);
      u32 ram_chunks = 0;
      for (u32 chunk = 0; chunk < Bus::RAM_CHUNK_COUNT; chunk++)
      {
        bool all_ram = true;
        for (u32 row = 0; row < 6 && all_ram; row++)
        {
          const void* const ram = Bus::GetRAMHandlerPointer(static_cast<MemoryAccessSize>(row / 2), (row % 2) != 0);
          for (u32 page = chunk * 512; page < (chunk + 1) * 512 && all_ram; page++)
            all_ram = (table->windows[row / 2][row % 2][page >> 10][page & 0x3FF] == ram);
        }
        u8* const expected = all_ram ? Bus::g_ram + ((chunk << 21) & Bus::g_ram_mask) : nullptr;
        ASSERT_EQ(chunks[chunk], expected) << when << ", isolated " << isolated << ", chunk " << chunk;
        ram_chunks += all_ram;
      }
      // KUSEG, KSEG0 and KSEG1 reach the mapped RAM; KSEG1 alone does when isolated.
      if (!isolated)
        EXPECT_EQ(ram_chunks, 3 * (Bus::g_ram_mapped_size >> 21)) << when;
      else
        EXPECT_GE(ram_chunks, 1u) << when;
    }
  };

  check("reset");
  WriteWord(0x1F801060, 0x00000888);
  check("window 4");
  WriteWord(0x1F801060, 0x00000B88);
  check("window 5");

  // A state of 8 MiB of RAM, then one of 2 MiB again.
  for (const u32 ram_size : {0x800000u, 0x200000u})
  {
    std::vector<u8> state(0x1000000);
    StateWrapper writer(std::span<u8>(state), StateWrapper::Mode::Write, 93);
    ASSERT_TRUE(Bus::DoState(writer));
    std::memcpy(state.data(), &ram_size, sizeof(ram_size));
    StateWrapper reader(std::span<u8>(state), StateWrapper::Mode::Read, 93);
    Bus::DoState(reader);
    ASSERT_EQ(Bus::g_ram_size, ram_size);
    check(ram_size == 0x800000u ? "8 MiB state" : "2 MiB state");
  }

  for (const u32 sr : {0x00010000u, 0x00000000u})
  {
    CPU::g_state.cop0_regs.sr = sr;
    CPU::UpdateMemoryPointers();
    EXPECT_EQ(CPU::g_state.ram_chunks, Bus::GetRAMChunks(sr != 0)->data());
  }
}

TEST(Bus, MemoryControlWriteMasksAndTimings)
{
  Machine m;
  EXPECT_EQ(Bus::g_bios_access_time, (std::array<s32, 3>{6, 12, 24}));
  EXPECT_EQ(Bus::g_spu_access_time, (std::array<s32, 3>{17, 17, 38}));
  EXPECT_EQ(Bus::g_cdrom_access_time, (std::array<s32, 3>{7, 13, 25}));
  EXPECT_EQ(Bus::g_exp2_access_time, (std::array<s32, 3>{10, 25, 55}));
  EXPECT_EQ(Bus::g_exp3_access_time, (std::array<s32, 3>{5, 5, 9}));

  BusWrite<MemoryAccessSize::Byte>(0x1F801003, 0xFF);
  EXPECT_EQ(ReadWord(0x1F801000).first, 0x1F000000u);
  static constexpr std::pair<u32, u32> masks[] = {
      {0x1F801010, 0x2F1FFFFF}, {0x1F801008, 0xAF1FFFFF}, {0x1F801020, 0x0003FFFF}};
  for (const auto& [address, stored] : masks)
  {
    WriteWord(address, 0xFFFFFFFF);
    EXPECT_EQ(ReadWord(address).first, stored) << fmt::format("{:08X}", address);
  }

  // Recovery and float only delay the bus cycles after the first; the pre-strobe time is a minimum.
  WriteWord(0x1F801020, 0x00003105);
  WriteWord(0x1F801010, 0x0000057F);
  EXPECT_EQ(Bus::g_bios_access_time, (std::array<s32, 3>{10, 25, 55}));
  WriteWord(0x1F801010, 0x0000197F);
  EXPECT_EQ(Bus::g_bios_access_time, (std::array<s32, 3>{10, 10, 24}));
  WriteWord(0x1F801010, 0x00000800);
  EXPECT_EQ(Bus::g_bios_access_time, (std::array<s32, 3>{8, 13, 23}));
}

TEST(Bus, MemoryControlRecomputesOnlyOnChange)
{
  Machine m;
  EXPECT_EQ(Bus::g_cdrom_access_time, (std::array<s32, 3>{7, 13, 25}));
  EXPECT_EQ(Bus::g_exp1_access_time, (std::array<s32, 3>{6, 12, 24}));

  // Rewriting a word with its value leaves the triples alone, even ones changed behind the bus's back.
  Bus::g_bios_access_time[0] = 99;
  WriteWord(0x1F801010, 0x0013243F);
  EXPECT_EQ(Bus::g_bios_access_time[0], 99);
  WriteWord(0x1F801010, 0x0013243E);
  EXPECT_EQ(Bus::g_bios_access_time, (std::array<s32, 3>{6, 12, 24}));

  // A narrow write is shifted into place and masked, and replaces the writable bits of the whole word.
  BusWrite<MemoryAccessSize::HalfWord>(0x1F801016, 0x2009);
  EXPECT_EQ(ReadWord(0x1F801014).first, 0x20090000u);

  // Code planners keep pointers into the triples, so they follow later changes.
  static constexpr struct
  {
    u32 address;
    MemoryAccessSize size;
    const s32* expected;
  } pointers[] = {
      {0x1FC00000, MemoryAccessSize::Word, &Bus::g_bios_access_time[2]},
      {0x1FFFFFFC, MemoryAccessSize::Byte, &Bus::g_bios_access_time[0]},
      {0x1F000000, MemoryAccessSize::HalfWord, &Bus::g_exp1_access_time[1]},
      {0x1F7FFFFC, MemoryAccessSize::Word, &Bus::g_exp1_access_time[2]},
      {0x1F800000, MemoryAccessSize::Word, nullptr},
      {0x1FBFFFFC, MemoryAccessSize::Word, nullptr},
      {0x00000000, MemoryAccessSize::Word, nullptr},
  };
  for (const auto& p : pointers)
    EXPECT_EQ(Bus::GetMemoryAccessTimePtr(p.address, p.size), p.expected) << fmt::format("{:08X}", p.address);

  // EXP2 and EXP3 follow their own delay words.
  WriteWord(0x1F80101C, 0x00001020);
  EXPECT_EQ(Bus::g_exp2_access_time, (std::array<s32, 3>{5, 5, 9}));
  WriteWord(0x1F80100C, 0x00000040);
  EXPECT_EQ(Bus::g_exp3_access_time, (std::array<s32, 3>{7, 13, 25}));
}

TEST(Bus, RAMSizeWritesAndTheirLog)
{
  Machine m;
  ScopedLogRecorder log;
  const LOGLEVEL old_level = Log::GetLogLevel();
  Log::SetLogLevel(LOGLEVEL_DEV);

  // Any width takes the value whole: a byte write of 0x888 selects window 4.
  BusWrite<MemoryAccessSize::Byte>(0x1F801060, 0x00000888);
  EXPECT_EQ(ReadWord(0x1F801060).first, 0x00000888u);
  EXPECT_EQ(Bus::g_ram_mapped_size, 0x200000u);
  EXPECT_TRUE(log.Contains("RAM size register set to 0x00000888"));

  // The same value again: nothing happens, nothing is logged.
  const size_t messages = log.GetMessages().size();
  WriteWord(0x1F801060, 0x00000888);
  EXPECT_EQ(log.GetMessages().size(), messages);

  // Bits outside 9-11 are only stored.
  WriteWord(0x1F801060, 0x00000880);
  EXPECT_EQ(Bus::g_ram_mapped_size, 0x200000u);

  // Window 7 is not a known one: reported, and mapped like window 5.
  WriteWord(0x1F801060, 0x00000E88);
  Log::SetLogLevel(old_level);
  EXPECT_EQ(Bus::g_ram_mapped_size, 0x800000u);
  EXPECT_EQ(ReadWord(0x00600000).second, false);
  const auto warning =
      log.Find("Unhandled memory window 0x7 (register 0x00000E88). Please report this game to developers.");
  ASSERT_TRUE(warning.has_value());
  EXPECT_EQ(warning->level, LOGLEVEL_WARNING);
  EXPECT_EQ(warning->function, "UpdateMappedRAMSize");
}

TEST(Bus, EXP2StatusAndTTY)
{
  Machine m;
  ScopedLogRecorder log;
  const LOGLEVEL old_level = Log::GetLogLevel();
  Log::SetLogLevel(LOGLEVEL_INFO);

  EXPECT_EQ(BusRead<MemoryAccessSize::Byte>(0xBF802021) & 0xFF, 0x0Cu);
  for (const char ch : std::string_view("AB\r\nC\n\n"))
    BusWrite<MemoryAccessSize::Byte>(0xBF802023, static_cast<u8>(ch));

  Log::SetLogLevel(old_level);
  std::vector<std::string> lines;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
  {
    if (msg.channel == "TTY")
      lines.push_back(msg.text);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"\x1b[1;34mAB\x1b[0m", "\x1b[1;34mC\x1b[0m"}));
}

TEST(Bus, StateRoundTripsAndCoercesOddRAMSizes)
{
  Machine m;
  WriteWord(0x80000100, 0x01020304);
  WriteWord(0x1F801060, 0x00000888);
  BusWrite<MemoryAccessSize::Byte>(0xBF802023, 'Z');

  std::vector<u8> first(0x400000);
  StateWrapper writer(std::span<u8>(first), StateWrapper::Mode::Write, 93);
  ASSERT_TRUE(Bus::DoState(writer));
  first.resize(writer.GetPosition());

  WriteWord(0x80000100, 0);
  WriteWord(0x1F801060, 0x00000B88);
  {
    StateWrapper reader(std::span<u8>(first), StateWrapper::Mode::Read, 93);
    ASSERT_TRUE(Bus::DoState(reader));
  }
  EXPECT_EQ(ReadWord(0x80000100).first, 0x01020304u);
  EXPECT_EQ(Bus::g_ram_mapped_size, 0x200000u);

  std::vector<u8> second(0x400000);
  StateWrapper rewriter(std::span<u8>(second), StateWrapper::Mode::Write, 93);
  ASSERT_TRUE(Bus::DoState(rewriter));
  second.resize(rewriter.GetPosition());
  EXPECT_EQ(first, second);

  // A stored size of 4 MiB is taken as 2 MiB; the state then holds 4 MiB of RAM bytes it cannot use, so build one.
  std::vector<u8> odd(first.size() + 0x200000, 0);
  const u32 four_mib = 0x400000;
  std::memcpy(odd.data(), &four_mib, 4);
  std::memcpy(odd.data() + 4, first.data() + 4, 60);
  StateWrapper odd_reader(std::span<u8>(odd), StateWrapper::Mode::Read, 93);
  Bus::DoState(odd_reader);
  EXPECT_EQ(Bus::g_ram_size, 0x200000u);
  EXPECT_EQ(Bus::g_ram_mask, 0x1FFFFFu);
}

// A deferred RAM block may be moved partly by a helper on another thread: the stream and RAM end as with a plain
// transfer, and the code pages the helper's part changed are dropped only once it is done.
TEST(Bus, DeferredRAMStateWithAHelperMatchesAPlainOne)
{
  enum class Helper
  {
    None,
    Refuses,
    Runs,
  };
  for (const Helper helper : {Helper::None, Helper::Refuses, Helper::Runs})
  {
    SCOPED_TRACE(static_cast<int>(helper));
    Machine m;
    const u32 low_page = 1, high_page = (Bus::g_ram_size >> Bus::MEMORY_LUT_PAGE_SHIFT) - 1;
    const u32 kept_page = high_page - 1;
    const auto word_at = [](u32 page) { return Bus::g_unprotected_ram + (page << Bus::MEMORY_LUT_PAGE_SHIFT) + 8; };
    for (const u32 page : {low_page, high_page, kept_page})
      std::memcpy(word_at(page), &page, sizeof(page));

    std::thread thread;
    const std::function<bool(std::function<void()>)> run = [&thread, helper](std::function<void()> func)
    {
      if (helper != Helper::Runs)
        return false;
      thread = std::thread(std::move(func));
      return true;
    };
    const auto transfer = [&](StateWrapper& sw)
    {
      Bus::DeferRAMState();
      EXPECT_TRUE(Bus::DoState(sw));
      if (helper == Helper::None)
        Bus::FinishRAMState();
      else
        Bus::FinishRAMState(run);
      if (thread.joinable())
        thread.join();
    };

    std::vector<u8> plain(0x400000), deferred(0x400000);
    StateWrapper plain_writer(std::span<u8>(plain), StateWrapper::Mode::Write, 93);
    ASSERT_TRUE(Bus::DoState(plain_writer));
    StateWrapper writer(std::span<u8>(deferred), StateWrapper::Mode::Write, 93);
    transfer(writer);
    ASSERT_EQ(writer.GetPosition(), plain_writer.GetPosition());
    EXPECT_EQ(std::memcmp(deferred.data(), plain.data(), writer.GetPosition()), 0);

    for (const u32 page : {low_page, high_page, kept_page})
      Bus::SetRAMCodePage(page);
    const u32 other = 0xDEADBEEF;
    std::memcpy(word_at(low_page), &other, sizeof(other));
    std::memcpy(word_at(high_page), &other, sizeof(other));

    StateWrapper reader(std::span<const u8>(deferred.data(), writer.GetPosition()), StateWrapper::Mode::Read, 93);
    transfer(reader);
    EXPECT_FALSE(Bus::IsRAMCodePage(low_page));
    EXPECT_EQ(Bus::IsRAMCodePage(high_page), helper == Helper::Runs) << "dropped once the helper is done";
    Bus::InvalidateChangedRAMPages();
    EXPECT_FALSE(Bus::IsRAMCodePage(high_page));
    EXPECT_TRUE(Bus::IsRAMCodePage(kept_page));
    for (const u32 page : {low_page, high_page, kept_page})
    {
      u32 value;
      std::memcpy(&value, word_at(page), sizeof(value));
      EXPECT_EQ(value, page);
    }
    Bus::ClearRAMCodePage(kept_page);
  }
}

// I/O narrowing, checked on the dispatch rules themselves with a recording device set.
namespace
{

std::vector<std::string> s_io_calls;

struct RecordingDevices
{
  static u32 MemCtrlRead(u32 index) { return Record("MEMCTRL.R", index, 0x11223344); }
  static void MemCtrlWrite(u32 index, u32 value) { RecordWrite("MEMCTRL.W", index, value); }
  static u32 RAMSizeRead() { return Record("RAMSIZE.R", 0, 0xB88); }
  static void RAMSizeWrite(u32 value) { RecordWrite("RAMSIZE.W", 0, value); }
  static u32 PadRead(u32 o) { return Record("PAD.R", o, 0xA000 + o); }
  static void PadWrite(u32 o, u32 v) { RecordWrite("PAD.W", o, v); }
  static u32 SIORead(u32 o) { return Record("SIO.R", o, 0xB000 + o); }
  static void SIOWrite(u32 o, u32 v) { RecordWrite("SIO.W", o, v); }
  static u32 INTCRead(u32 o) { return Record("INTC.R", o, 0x12345678); }
  static void INTCWrite(u32 o, u32 v) { RecordWrite("INTC.W", o, v); }
  static u32 DMARead(u32 o) { return Record("DMA.R", o, 0x11112222); }
  static void DMAWrite(u32 o, u32 v) { RecordWrite("DMA.W", o, v); }
  static u32 TimersRead(u32 o) { return Record("TMR.R", o, 0x87654321); }
  static void TimersWrite(u32 o, u32 v) { RecordWrite("TMR.W", o, v); }
  static u8 CDROMRead(u32 o) { return static_cast<u8>(Record("CD.R", o, 0x10 + o)); }
  static void CDROMWrite(u32 o, u8 v) { RecordWrite("CD.W", o, v); }
  static u32 GPURead(u32 o) { return Record("GPU.R", o, 0xAABBCCDD); }
  static void GPUWrite(u32 o, u32 v) { RecordWrite("GPU.W", o, v); }
  static u32 MDECRead(u32 o) { return Record("MDEC.R", o, 0x01020304); }
  static void MDECWrite(u32 o, u32 v) { RecordWrite("MDEC.W", o, v); }
  static u16 SPURead(u32 o) { return static_cast<u16>(Record("SPU.R", o, 0x5500 + o)); }
  static void SPUWrite(u32 o, u16 v) { RecordWrite("SPU.W", o, v); }
  static u32 BusValue() { return 0xCAFE0000u; }
  static void SetBusValue(u32) {}

  static u32 Record(const char* what, u32 offset, u32 result)
  {
    s_io_calls.push_back(fmt::format("{} {:X}", what, offset));
    return result;
  }
  static void RecordWrite(const char* what, u32 offset, u32 value)
  {
    s_io_calls.push_back(fmt::format("{} {:X} {:08X}", what, offset, value));
  }
};

using TestIO = Bus::HWHandlers::Dispatch<RecordingDevices>;

struct IOCase
{
  MemoryAccessSize size;
  bool write;
  u32 address;
  u32 value;                      // written value, or the expected read result
  std::vector<std::string> calls; // what the devices see
  s32 ticks;                      // read cost
};

} // namespace

// Every page a range touches counts, the last one of a range that does not start on a page included.
TEST(Bus, CodePagesInRange)
{
  Machine m;
  Bus::ClearRAMCodePageFlags();
  Bus::SetRAMCodePage(1);
  struct Case
  {
    u32 start;
    u32 size;
    bool expected;
  };
  static constexpr Case cases[] = {
      {0x0FFF, 2, true},       {0x0FFF, 1, false},    {0x0000, 0x1000, false}, {0x0000, 0x1001, true},
      {0x1FFF, 1, true},       {0x2000, 0x10, false}, {0x0800, 0, false},      {0x200FFF, 2, true}, // a mirror
      {0x800000, 0x10, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Bus::HasCodePagesInRange(c.start, c.size), c.expected) << fmt::format("{:08X} + {}", c.start, c.size);
  Bus::ClearRAMCodePageFlags();
}

TEST(Bus, IONarrowingReachesDevicesShifted)
{
  using enum MemoryAccessSize;
  const IOCase cases[] = {
      {Byte, true, 0x1F801070, 0x12345678, {"INTC.W 0 12345678"}, 0},
      {Byte, true, 0x1F801071, 0x12345678, {"INTC.W 0 34567800"}, 0},
      {HalfWord, true, 0x1F801072, 0xABCD, {"INTC.W 0 ABCD0000"}, 0},
      {Word, true, 0x1F801074, 0xFFFF, {"INTC.W 4 0000FFFF"}, 0},
      {Byte, false, 0x1F801071, 0x00123456, {"INTC.R 0"}, 2},
      {Byte, true, 0x1F801C00, 0xABCD1234, {"SPU.W 0 00001234"}, 0},
      {Byte, true, 0x1F801C01, 0xABCD1234, {}, 0},
      {Word, true, 0x1F801C08, 0xAAAABBBB, {"SPU.W 8 0000BBBB", "SPU.W A 0000AAAA"}, 0},
      {Byte, false, 0x1F801C03, 0x55, {"SPU.R 2"}, 17},
      {Word, false, 0x1F801C04, 0x55065504, {"SPU.R 4", "SPU.R 6"}, 38},
      {HalfWord, true, 0x1F801086, 0xBEEF, {"DMA.R 4", "DMA.W 4 BEEF2222"}, 0},
      {Byte, true, 0x1F801081, 0xAB, {"DMA.W 0 0000AB00"}, 0},
      {Byte, true, 0x1F8010F4, 0xAB, {"DMA.W 74 000000AB"}, 0},
      {Word, false, 0x1F801048, 0xA00AA008, {"PAD.R 8", "PAD.R A"}, 2},
      {Word, false, 0x1F801044, 0xA004, {"PAD.R 4"}, 2},
      {Byte, false, 0x1F80104B, 0xA0, {"PAD.R A"}, 2},
      {Byte, true, 0x1F80105B, 0x12, {"SIO.W A 00001200"}, 0},
      {HalfWord, true, 0x1F801802, 0xBEEF, {"CD.W 2 000000EF", "CD.W 2 000000BE"}, 0},
      {Word, false, 0x1F801801, 0x11111111, {"CD.R 1", "CD.R 1", "CD.R 1", "CD.R 1"}, 25},
      {Word, false, 0x1F801070, 0xCAFE5678, {"INTC.R 0"}, 2}, // upper half from the bus
      {HalfWord, false, 0x1F801072, 0x1234, {"INTC.R 0"}, 2},
      {Word, false, 0x1F801108, 0xCAFE4321, {"TMR.R 8"}, 2},
      {Word, false, 0x1F801810, 0xAABBCCDD, {"GPU.R 0"}, 2}, // a 32-bit register is driven whole
      {Byte, true, 0x1F801112, 0x99, {"TMR.W 10 00990000"}, 0},
      {Word, true, 0x1F801118, 0x77, {"TMR.W 18 00000077"}, 0},
      {Byte, false, 0x1F801815, 0xAABBCC, {"GPU.R 4"}, 2},
      {Word, true, 0x1F801824, 0x80000000, {"MDEC.W 4 80000000"}, 0},
      {Byte, true, 0x1F801002, 0x5A, {"MEMCTRL.W 0 005A0000"}, 0},
      {HalfWord, false, 0x1F801006, 0x1122, {"MEMCTRL.R 1"}, 2},
      {Word, false, 0x1F801024, 0, {}, 0},
      {Byte, false, 0x1F801060, 0xB88, {"RAMSIZE.R 0"}, 2},
      {Byte, true, 0x1F801061, 0x1, {}, 0},
  };

  Machine m;
  for (const IOCase& c : cases)
  {
    s_io_calls.clear();
    CPU::g_state.pending_ticks = 0;
    CPU::g_state.bus_error = false;
    const std::string name =
        fmt::format("{} {} {:08X}", c.write ? "write" : "read", static_cast<u32>(c.size), c.address);
    if (c.write)
    {
      switch (c.size)
      {
      case Byte:
        TestIO::HardwareWriteHandler<Byte>(c.address, c.value);
        break;
      case HalfWord:
        TestIO::HardwareWriteHandler<HalfWord>(c.address, c.value);
        break;
      default:
        TestIO::HardwareWriteHandler<Word>(c.address, c.value);
        break;
      }
    }
    else
    {
      u32 result;
      switch (c.size)
      {
      case Byte:
        result = TestIO::HardwareReadHandler<Byte>(c.address);
        break;
      case HalfWord:
        result = TestIO::HardwareReadHandler<HalfWord>(c.address);
        break;
      default:
        result = TestIO::HardwareReadHandler<Word>(c.address);
        break;
      }
      EXPECT_EQ(result, c.value) << name;
      EXPECT_EQ(CPU::g_state.pending_ticks, c.ticks) << name;
    }
    EXPECT_EQ(s_io_calls, c.calls) << name;
  }

  // A RAM_SIZE access off its own offset is an invalid access.
  CPU::g_state.bus_error = false;
  TestIO::HardwareWriteHandler<MemoryAccessSize::Byte>(0x1F801061, 1);
  EXPECT_TRUE(CPU::g_state.bus_error);
}

TEST(Bus, ReadCostsPerRegionAndWidth)
{
  using enum MemoryAccessSize;
  Machine m;

  static constexpr struct
  {
    u32 address;
    s32 ticks[3]; // byte, halfword, word
  } cases[] = {
      {0x00000100, {4, 4, 4}},    {0x80000100, {4, 4, 4}},   {0xA0600100, {4, 4, 4}}, // RAM and a mirror
      {0xBFC00100, {6, 12, 24}},  {0x9FC80100, {6, 12, 24}},                          // BIOS
      {0x1F000100, {6, 12, 24}},                                                      // expansion 1
      {0x1F802060, {10, 25, 55}},                                                     // expansion 2
      {0x1FA00000, {5, 5, 9}},                                                        // expansion 3
      {0x1F800100, {0, 0, 0}},    {0xFFFE0130, {0, 0, 0}},   {0x1F900000, {0, 0, 0}}, // free ones
  };

  ScopedLogRecorder log; // keeps the expected warnings out of the test output
  for (const auto& c : cases)
  {
    const s32 ticks[3] = {
        [&]
        {
          CPU::g_state.pending_ticks = 0;
          BusRead<Byte>(c.address);
          return CPU::g_state.pending_ticks;
        }(),
        [&]
        {
          CPU::g_state.pending_ticks = 0;
          BusRead<HalfWord>(c.address);
          return CPU::g_state.pending_ticks;
        }(),
        [&]
        {
          CPU::g_state.pending_ticks = 0;
          BusRead<Word>(c.address);
          return CPU::g_state.pending_ticks;
        }(),
    };
    for (u32 size = 0; size < 3; size++)
      EXPECT_EQ(ticks[size], c.ticks[size]) << fmt::format("{:08X} size {}", c.address, size);

    // Writes are never charged.
    CPU::g_state.pending_ticks = 0;
    BusWrite<Byte>(c.address, 0);
    BusWrite<HalfWord>(c.address, 0);
    BusWrite<Word>(c.address, 0);
    EXPECT_EQ(CPU::g_state.pending_ticks, 0) << fmt::format("{:08X} writes", c.address);
    CPU::g_state.ram_write_completion_tick = 0; // the next case's reads find the write queue empty
  }
  CPU::g_state.bus_error = false;
}

// A store to RAM stays in the write queue for 8 ticks from its instruction's tick: a RAM load before then waits for
// it, then takes its own access time; loads elsewhere do not wait, nor does a load after the queue has drained.
TEST(Bus, RAMLoadsWaitForTheWriteQueue)
{
  Machine m;
  static constexpr struct
  {
    u32 store_address;
    s32 load_tick;
    u32 load_address;
    s32 ticks_after;
  } cases[] = {
      {0x80001000, 101, 0x80002000, 108 + 4}, // the next instruction waits 7 ticks
      {0xA0001000, 105, 0x00002000, 108 + 4}, // through other segments
      {0x80001000, 108, 0x80002000, 108 + 4}, // drained just then
      {0x80001000, 120, 0x80002000, 120 + 4},
      {0x1F800010, 101, 0x80002000, 101 + 4}, // a scratchpad store is no RAM write
      {0x80001000, 101, 0x1F800010, 101},     // nor is a scratchpad load a RAM read
  };
  for (const auto& c : cases)
  {
    CPU::g_state.ram_write_completion_tick = 0;
    CPU::g_state.pending_ticks = 100;
    BusWrite<MemoryAccessSize::Word>(c.store_address, 0);
    CPU::g_state.pending_ticks = c.load_tick;
    BusRead<MemoryAccessSize::Word>(c.load_address);
    EXPECT_EQ(CPU::g_state.pending_ticks, c.ticks_after) << fmt::format("{:08X} {}", c.store_address, c.load_tick);
  }
  CPU::g_state.ram_write_completion_tick = 0;
}

// The ticks an LWL or LWR gives back when the bytes it uses lie in one half of the word: the cycle of the other half,
// only on a 16-bit bus, only for the half-word offsets of each instruction, and not while the cache is isolated,
// where KUSEG and KSEG0 reach the cache. The lower half is timed as the word's first cycle, the upper as its second.
TEST(Bus, LoadLeftRightSavesTheOtherHalfwordCycleOnA16BitBus)
{
  Machine m;
  static constexpr struct
  {
    u32 address;
    s32 lower_saving; // the second cycle, not made
    s32 upper_saving; // the first cycle, not made
  } regions[] = {
      {0x1F801DA8, 38 - 17, 17},                                         // SPU
      {0x1FA00000, 9 - 5, 5},                                            // expansion 3
      {0x1F801800, 0, 0},                                                // CD-ROM, 8-bit
      {0x1F000000, 0, 0},                                                // expansion 1, 8-bit
      {0x1F802060, 0, 0},                                                // expansion 2, 8-bit
      {0x1FC00100, 0, 0},                                                // BIOS, 8-bit
      {0x00000100, 0, 0},        {0x1F801070, 0, 0}, {0x1F800100, 0, 0}, // RAM, an I/O register, the scratchpad
  };
  for (const auto& r : regions)
  {
    EXPECT_EQ(Bus::GetHalfWordCycleSaving(r.address, false), r.lower_saving) << fmt::format("{:08X}", r.address);
    EXPECT_EQ(Bus::GetHalfWordCycleSaving(r.address, true), r.upper_saving) << fmt::format("{:08X}", r.address);
  }

  // Expansion 1 set to a 16-bit bus.
  BusWrite<MemoryAccessSize::Word>(0x1F801008, 0x0013343F);
  EXPECT_EQ(Bus::GetHalfWordCycleSaving(0x1F000000, false), Bus::g_exp1_access_time[2] - Bus::g_exp1_access_time[1]);
  EXPECT_EQ(Bus::GetHalfWordCycleSaving(0x1F000000, true), Bus::g_exp1_access_time[1]);
  EXPECT_GT(Bus::GetHalfWordCycleSaving(0x1F000000, false), 0);

  for (u32 offset = 0; offset < 4; offset++)
  {
    // LWL uses bytes 0 to offset, LWR bytes offset to 3.
    EXPECT_EQ(CPU::GetLoadLeftRightSaving(0xBF801DA8 + offset, true), (offset < 2) ? 21 : 0) << offset;
    EXPECT_EQ(CPU::GetLoadLeftRightSaving(0xBF801DA8 + offset, false), (offset >= 2) ? 17 : 0) << offset;
  }
  for (const u32 segment : {0x00000000u, 0x80000000u, 0xA0000000u})
    EXPECT_EQ(CPU::GetLoadLeftRightSaving(segment | 0x1F801DAA, false), 17) << fmt::format("{:08X}", segment);
  EXPECT_EQ(CPU::GetLoadLeftRightSaving(0xFFFE0132, false), 0) << "cache control";

  CPU::g_state.cop0_regs.sr |= CPU::SRBits::Isc;
  EXPECT_EQ(CPU::GetLoadLeftRightSaving(0x1F801DAA, false), 0);
  EXPECT_EQ(CPU::GetLoadLeftRightSaving(0x9F801DAA, false), 0);
  EXPECT_EQ(CPU::GetLoadLeftRightSaving(0xBF801DAA, false), 17) << "KSEG1 is never isolated";
  CPU::g_state.cop0_regs.sr &= ~CPU::SRBits::Isc;
}

namespace
{

// Loads of each width from the slow ports, timed by a program with timer 2 on the system clock, cost what the
// console takes with the BIOS's usual delay settings.
class BusTimingProgramTest : public SystemFixture
{
};

TEST_F(BusTimingProgramTest, PortLoadsTakeTheConsolesCycles)
{
  QB_REQUIRE_TEST_PROGRAMS();
  WriteBIOS(TestPrograms::Read("bootrom", ".rom"));

  ScopedLogRecorder log; // expansion 3 reads are logged
  Error error;
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(TestPrograms::File("io_timing", ".exe")), &error))
      << error.GetDescription();
  ASSERT_EQ(RunUntilRAMWord(IO_TIMING_DONE_ADDR, IO_TIMING_DONE_VALUE, 10), IO_TIMING_DONE_VALUE);

  const u32 nops = ReadRAMWord(IO_TIMING_NOPS);
  static constexpr struct
  {
    const char* port;
    u32 table;
    u32 cycles[3]; // byte, halfword, word, the load instruction included
  } ports[] = {
      {"expansion 2", IO_TIMING_EXP2, {11, 26, 56}},
      {"expansion 3", IO_TIMING_EXP3, {6, 6, 10}},
      {"CD-ROM", IO_TIMING_CDROM, {8, 14, 26}},
      // The console takes 5.21, 5.03 and 5.14 cycles a load.
      {"RAM", IO_TIMING_RAM, {5, 5, 5}},
      {"RAM through KSEG1", IO_TIMING_RAM_UNCACHED, {5, 5, 5}},
  };
  for (const auto& p : ports)
  {
    for (u32 size = 0; size < 3; size++)
    {
      const u32 ticks = ReadRAMWord(p.table + 4 * size);
      EXPECT_EQ((ticks - nops) % IO_TIMING_LOADS, 0u) << p.port << " size " << size;
      EXPECT_EQ((ticks - nops) / IO_TIMING_LOADS + 1, p.cycles[size]) << p.port << " size " << size;
    }
  }
}

// An LWR/LWL pair reads the unaligned word through two word loads, but a device on a 16-bit bus answers each with
// only the halves the instruction uses: at offset 2 of SPUCNT's word one halfword cycle each, the LWR's timed as the
// second cycle of a word, the LWL's as the first, so the pair makes the cycles of one word.
TEST_F(BusTimingProgramTest, LoadLeftRightTakesOnlyTheHalvesItUses)
{
  QB_REQUIRE_TEST_PROGRAMS();
  WriteBIOS(TestPrograms::Read("bootrom", ".rom"));

  ScopedLogRecorder log; // expansion 2 reads are logged
  Error error;
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(TestPrograms::File("io_timing", ".exe")), &error))
      << error.GetDescription();
  ASSERT_EQ(RunUntilRAMWord(IO_TIMING_DONE_ADDR, IO_TIMING_DONE_VALUE, 10), IO_TIMING_DONE_VALUE);

  const u32 nops = ReadRAMWord(IO_TIMING_NOPS);
  const auto load = [&](u32 address) { return (ReadRAMWord(address) - nops) / IO_TIMING_LOADS + 1; };
  const auto pair = [&](u32 address) { return (ReadRAMWord(address) - nops) / IO_TIMING_LOAD_PAIRS + 2; };
  const u32 spu_half = load(IO_TIMING_SPU + 4);
  const u32 spu_word = load(IO_TIMING_SPU + 8);
  EXPECT_EQ(spu_word, 39u) << "two halfword cycles";

  static constexpr struct
  {
    const char* what;
    u32 table;
    u32 halfwords; // first cycles alone the pair makes
    u32 words;     // and the two cycles of a word
  } pairs[] = {
      {"offset 2: LWR the upper half, LWL the lower one", IO_TIMING_SPU_PAIRS, 0, 1},
      {"offset 1: LWR both halves, LWL the low one", IO_TIMING_SPU_PAIRS + 4, 1, 1},
      {"offset 0: both take the whole word", IO_TIMING_SPU_PAIRS + 8, 0, 2},
  };
  for (const auto& p : pairs)
  {
    EXPECT_EQ((ReadRAMWord(p.table) - nops) % IO_TIMING_LOAD_PAIRS, 0u) << p.what;
    // Less the load instruction each figure holds; the pair's two instructions added.
    EXPECT_EQ(pair(p.table), p.halfwords * (spu_half - 1) + p.words * (spu_word - 1) + 2) << p.what;
  }

  // The console takes 38.94 cycles for the pair at offset 2 (a word access each would be 78.4 here), where its
  // halfword loads take 18.
  EXPECT_EQ(spu_half, 18u);
  EXPECT_NEAR(pair(IO_TIMING_SPU_PAIRS), 38.94, 38.94 * 0.03);

  // An 8-bit bus makes the same byte cycles for every part of a word.
  EXPECT_EQ(pair(IO_TIMING_EXP2_PAIR), 2 * load(IO_TIMING_EXP2 + 8));

  // SWR and SWL read nothing before they store: on expansion 3 (10 cycles a word read) they take what NOPs take.
  EXPECT_EQ(ReadRAMWord(IO_TIMING_EXP3_STORE_PAIRS), nops);

  // The value is the one two halfword reads give.
  EXPECT_EQ(ReadRAMWord(IO_TIMING_SPU_UNALIGNED),
            ReadRAMWord(IO_TIMING_SPU_UNALIGNED + 4) | (ReadRAMWord(IO_TIMING_SPU_UNALIGNED + 8) << 16));
}

// What the console reads where a device drives only part of the bus, and how wide accesses reach the CD-ROM's
// byte ports: the values a console recorded for the same accesses.
TEST_F(BusTimingProgramTest, PartlyDrivenReadsGiveTheConsolesValues)
{
  QB_REQUIRE_TEST_PROGRAMS();
  WriteBIOS(TestPrograms::Read("bootrom", ".rom"));

  ScopedLogRecorder log; // expansion 3 reads are logged
  Error error;
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(TestPrograms::File("bus_values", ".exe")), &error))
      << error.GetDescription();
  ASSERT_EQ(RunUntilRAMWord(BUS_VALUES_TABLE + BV_DONE, BUS_VALUES_DONE_VALUE, 10), BUS_VALUES_DONE_VALUE);

  static constexpr struct
  {
    const char* what;
    u32 offset;
    u32 expected;
  } results[] = {
      // A word store leaves its upper half on the bus: it is two 16-bit cycles.
      {"expansion 3 word", BV_EXP3_WORD, 0xFF341234},
      {"expansion 3 halfword", BV_EXP3_HALF, 0x7F78},
      {"expansion 3 byte", BV_EXP3_BYTE, 0x78},
      // Its halfword 1234h is what the bus holds; a read first and a word store would leave FF00FF00h.
      {"expansion 3 after an SWL", BV_EXP3_AFTER_SWL, 0xFF341234},
      {"JOY_CTRL through LWR/LWL", BV_JOY_CTRL_UNALIGNED, 0x00000000},
      {"SIO_CTRL through LWR/LWL", BV_SIO_CTRL_UNALIGNED, 0xC0C00000},
      {"I_MASK word", BV_I_MASK_WORD, 0x12340678},
      {"timer 0 target word", BV_T0_TARGET_WORD, 0x12345678},
      {"CD-ROM status word at index 0", BV_CDROM_STATUS_WORD, 0x18181818},
      {"CD-ROM index after a halfword store", BV_CDROM_INDEX_AFTER_HALF, 2},
      {"CD-ROM status word at index 2", BV_CDROM_STATUS_WORD_AFTER, 0x1A1A1A1A},
      {"MDECSTAT word after a reset", BV_MDEC_STAT_RESET_WORD, 0x80040000},
      {"MDECSTAT halfword after a reset", BV_MDEC_STAT_RESET_HALF, 0},
      {"MDECSTAT byte 0 after a reset", BV_MDEC_STAT_RESET_BYTE0, 0},
      {"MDECSTAT byte 1 after a reset", BV_MDEC_STAT_RESET_BYTE1, 0},
      {"MDECSTAT word after a finished command", BV_MDEC_STAT_AFTER_COMMAND, 0x8004FFFF},
  };
  for (const auto& r : results)
    EXPECT_EQ(ReadRAMWord(BUS_VALUES_TABLE + r.offset), r.expected) << r.what;
}

} // namespace

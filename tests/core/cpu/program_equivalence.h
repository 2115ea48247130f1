// The test programs that every CPU execution mode must run to the interpreter's machine, and the comparison of
// two runs: RAM, the registers and the exception state, leaving out what records elapsed ticks.
#pragma once

#include "common/error.h"

#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"
#include "core/system/system.h"
#include "core/system/system_fixture.h"

#include "programs/cdrom_cmds/cdrom_cmds.h"
#include "programs/cpu_bench/cpu_bench.h"
#include "programs/dma_timing/dma_timing.h"
#include "programs/game_bench/game_bench.h"
#include "programs/pad_poll/pad_poll.h"
#include "programs/smc/smc.h"
#include "programs/state_walk/state_walk.h"
#include "programs/test_programs.h"
#include "programs/timer_gates/timer_gates.h"
#include "programs/timer_irq/timer_irq.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace ProgramEquivalence
{

// RAM that records elapsed ticks: block timing charges fetches per block, so these may differ (and nothing else).
struct TimedRange
{
  u32 address;
  u32 size;
  const char* reason;
};

struct ProgramCase
{
  const char* name;
  bool boot_rom; // the program is the BIOS; otherwise an executable booted through the project's boot ROM
  u32 frames;
  std::vector<TimedRange> timed;
  // Set when the registers at the stop are those of a loop that runs for a time, not to a result.
  const char* timed_registers = nullptr;
};

struct Snapshot
{
  std::vector<u8> ram;
  CPU::Registers regs;
  u32 sr, cause, epc;
};

inline std::vector<TimedRange> TickFieldsOfRecords(u32 base, u32 stride, u32 count, u32 offset, const char* reason)
{
  std::vector<TimedRange> ranges;
  for (u32 i = 0; i < count; i++)
    ranges.push_back({base + i * stride + offset, 4, reason});
  return ranges;
}

inline std::vector<TimedRange> TimerIRQRuns()
{
  std::vector<TimedRange> ranges;
  for (u32 i = 0; i < RUN_COUNT_OF_RUNS; i++)
  {
    // Where the interrupt lands in the spin loop (count, EPC, branch-delay CAUSE bits, I_STAT) is a matter of ticks.
    ranges.push_back({TIMER_IRQ_TABLE + T_RUNS + i * RUN_SIZE + RUN_COUNT, 16, "interrupt arrival in the spin loop"});
  }
  return ranges;
}

inline const char* const kFreeRunning = "a free-running loop stopped after a number of frames";

inline const ProgramCase kPrograms[] = {
    {"cpu_ops", true, 10, {}},
    {"cop_ops", true, 10, {}},
    {"cop_unusable", true, 10, {}},
    {"gte_ops", true, 10, {}},
    {"interrupts", true, 20, {}},
    {"timer_irq", true, 20, TimerIRQRuns(), "the handler's registers of the last interrupt arrival"},
    {"state_walk", true, 20, {{STATE_WALK_ADDR, 4 * STATE_WALK_WORDS + 4, "walk steps per frame"}}, kFreeRunning},
    {"cpu_bench", true, 5, {{CPU_BENCH_DATA, 12, "iterations per frame"}}, kFreeRunning},
    {"bus_values", false, 30, {}},
    {"code_fetch", false, 30, {}},
    {"demo", false, 30, {}},
    {"dma_timing", false, 30, {{DMA_TIMING_TABLE, DT_DONE, "clocks of transfers and loops"}}},
    {"game_bench",
     false,
     60,
     {{GAME_BENCH_ENTITY_ADDR, 0x2000, "frames of the simulation run per host frame"}},
     kFreeRunning},
    {"gpu_draw", false, 30, {}},
    {"gpu_display", false, 30, {}, "a wait loop that counts vertical blanks"},
    {"gpu_timing", false, 60, {}},
    {"io_timing", false, 30, {}},
    {"pad_poll", false, 30,
     TickFieldsOfRecords(PAD_POLL_RECORDS_ADDR, PAD_POLL_RECORD_SIZE, PAD_POLL_RECORDS + 1, PAD_POLL_RECORD_TICKS,
                         "root counter ticks to the acknowledge"),
     "the endless pad-reading loop"},
    {"pcdrv", false, 30, {}},
    {"ram_pattern", false, 30, {}},
    {"system_boot", false, 30, {}, "the idle loop interrupted by vertical blank"},
    {"timer_gates",
     false,
     30,
     {{TIMER_GATES_TABLE, TG_DONE, "counter values of polling loops"}},
     "registers that held the counter values"},
    {"tty_output", false, 30, {}},
    {"cdrom_cmds", false, 30,
     TickFieldsOfRecords(CDROM_CMDS_RECORDS_ADDR, CDROM_CMDS_RECORD_SIZE, CDROM_CMDS_RECORDS, CDROM_CMDS_RECORD_TICKS,
                         "root counter ticks to the interrupt"),
     "the wait loop of the last command"},
    {"cdrom_read", false, 30, {}},
    {"smc", false, 30, {}},
};

inline void PrintTo(const ProgramCase& c, std::ostream* os)
{
  *os << c.name;
}

inline bool IsTimed(const ProgramCase& c, u32 offset)
{
  for (const TimedRange& r : c.timed)
  {
    if (offset >= (r.address & 0x1FFFFFFFu) && offset < (r.address & 0x1FFFFFFFu) + r.size)
      return true;
  }
  return false;
}

// Boots the program (the BIOS is already written), runs its frames and takes the machine's state.
inline Snapshot RunBootedProgram(const ProgramCase& program)
{
  Error error;
  SystemBootParameters params(program.boot_rom ? std::string() : TestPrograms::File(program.name, ".exe"));
  EXPECT_TRUE(System::BootSystem(std::move(params), &error)) << error.GetDescription();
  for (u32 i = 0; i < program.frames && System::IsRunning(); i++)
    System::ExecuteFrame();

  Snapshot s;
  s.ram.assign(Bus::g_unprotected_ram, Bus::g_unprotected_ram + Bus::g_ram_size);
  s.regs = CPU::g_state.regs;
  s.sr = CPU::g_state.cop0_regs.sr;
  s.cause = CPU::g_state.cop0_regs.cause;
  s.epc = CPU::g_state.cop0_regs.epc;
  System::ShutdownSystem(false);
  return s;
}

// How a run sets up the CPU. Without a fastmem mode the setting stays as it is.
struct CPUSetup
{
  const char* mode;
  const char* fastmem = nullptr;
  bool memory_exceptions = false;
  int pgxp = 0; // 1: the precision tracker, 2: also its CPU mode
};

// A machine that boots a test program under a CPU setup and takes its state.
class ProgramFixture : public SystemFixture
{
protected:
  Snapshot RunProgram(const ProgramCase& program, const CPUSetup& cpu)
  {
    PrepareProgram(program, cpu);
    return RunBootedProgram(program);
  }

  // Sets the CPU up and writes the BIOS that the program boots from or through.
  void PrepareProgram(const ProgramCase& program, const CPUSetup& cpu)
  {
    m_settings.SetStringValue("CPU", "ExecutionMode", cpu.mode);
    if (cpu.fastmem)
      m_settings.SetStringValue("CPU", "FastmemMode", cpu.fastmem);
    m_settings.SetBoolValue("CPU", "RecompilerMemoryExceptions", cpu.memory_exceptions);
    m_settings.SetBoolValue("GPU", "PGXPEnable", cpu.pgxp >= 1);
    m_settings.SetBoolValue("GPU", "PGXPCPU", cpu.pgxp >= 2);
    // Charges instruction-cache misses per block, as close as block timing gets to the interpreter's.
    m_settings.SetBoolValue("CPU", "RecompilerICache", true);
    WriteBIOS(TestPrograms::Read(program.boot_rom ? program.name : "bootrom", ".rom"));
  }
};

// same_ticks: the two runs charge the same ticks (the same block timing), so what records them must agree too.
inline void ExpectSameMachine(const ProgramCase& program, const Snapshot& expected, const Snapshot& actual,
                              bool same_ticks = false)
{
  u32 differing = 0;
  for (size_t i = 0; i < expected.ram.size(); i += 4)
  {
    u32 e, a;
    std::memcpy(&e, &expected.ram[i], 4);
    std::memcpy(&a, &actual.ram[i], 4);
    if (e != a && (same_ticks || !IsTimed(program, static_cast<u32>(i))) && differing++ < 16)
      ADD_FAILURE() << fmt::format("RAM {:08X}: {:08X} expected, {:08X}", i, e, a);
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_EQ(actual.sr, expected.sr);
  if (program.timed_registers && !same_ticks)
    return;
  for (u32 r = 0; r < 34; r++)
    EXPECT_EQ(actual.regs.r[r], expected.regs.r[r]) << CPU::GetRegName(static_cast<CPU::Reg>(r));
  EXPECT_EQ(actual.cause, expected.cause);
  EXPECT_EQ(actual.epc, expected.epc);
}

} // namespace ProgramEquivalence

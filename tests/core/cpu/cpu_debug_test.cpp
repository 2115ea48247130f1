/*
 * Runs small hand-assembled MIPS programs on a test machine and checks how breakpoints, the
 * stepping helpers, the Cop0 debug registers and the instruction trace stop or report them. A
 * typical test writes code into RAM, sets the pc, arms a breakpoint, runs a tick budget, then
 * reads registers, RAM and the recorded debugger messages. CPU state and the message list are
 * global, so the fixture empties the list before a test and removes breakpoints and the trace
 * after it.
 */
#include "core/cpu/cpu_debug.h"

#include "common/file_system.h"
#include "common/log.h"

#include "core/cpu/cpu_core.h"
#include "core/seams/debugger_seams.h"
#include "core/system/emu_folders.h"

#include "support/cpu_test_machine.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

using namespace CPUTest;
using namespace CPUTest::Asm;

namespace
{

// Register numbers, used both as operands for the assembler helpers and as indexes into regs.r.
constexpr u32 t0 = 8, t1 = 9, a0 = 4, at = 1, ra = 31, k0 = 26, k1 = 27;

// Encodes only bits 2 to 27 of the target, because the CPU takes the top four from the address of
// the delay slot. JAL(0x80002000) gives 0x0C000800.
constexpr u32 JAL(u32 target)
{
  return (0x03u << 26) | ((target >> 2) & 0x3FFFFFF);
}

class CPUDebugTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    DebuggerSeams::recording = true;
    DebuggerSeams::messages.clear();
  }
  // Runs before the fixture's Machine is destroyed, and also after a failed ASSERT, so a
  // breakpoint or a running trace doesn't leak into the next test.
  void TearDown() override
  {
    CPU::ClearBreakpoints();
    CPU::StopTrace();
    DebuggerSeams::recording = false;
  }

  // Compares whole messages, so the expected strings pin the exact wording and number format.
  bool Said(const std::string& text) const
  {
    const auto& m = DebuggerSeams::messages;
    return std::find(m.begin(), m.end(), text) != m.end();
  }

  Machine m;
};

TEST_F(CPUDebugTest, NumbersDuplicatesAndClearing)
{
  EXPECT_TRUE(CPU::AddBreakpoint(CPU::BreakpointType::Execute, 0x80001000));
  EXPECT_TRUE(CPU::AddBreakpoint(CPU::BreakpointType::Write, 0x80002000));
  EXPECT_EQ(DebuggerSeams::messages.size(), 2u);
  // The same type at the same address is refused with no new message, so the count stays at 2.
  EXPECT_FALSE(CPU::AddBreakpoint(CPU::BreakpointType::Execute, 0x80001000));
  EXPECT_EQ(DebuggerSeams::messages.size(), 2u);
  EXPECT_TRUE(Said("Added breakpoint at 0x80001000."));

  const CPU::BreakpointList list = CPU::CopyBreakpointList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].number, 1u);
  EXPECT_EQ(list[1].number, 2u);
  EXPECT_EQ(list[1].type, CPU::BreakpointType::Write);
  EXPECT_TRUE(CPU::HasBreakpointAtAddress(CPU::BreakpointType::Execute, 0x80001000));
  // Type and address are matched together, so an execute breakpoint doesn't answer for a read at
  // its address.
  EXPECT_FALSE(CPU::HasBreakpointAtAddress(CPU::BreakpointType::Read, 0x80001000));

  EXPECT_TRUE(CPU::RemoveBreakpoint(CPU::BreakpointType::Write, 0x80002000));
  EXPECT_TRUE(Said("Removed Write breakpoint at 0x80002000."));
  EXPECT_FALSE(CPU::RemoveBreakpoint(CPU::BreakpointType::Write, 0x80002000));

  CPU::ClearBreakpoints();
  EXPECT_FALSE(CPU::HasAnyBreakpoints());
  // Auto-clear breakpoints take no number and are left out of the copy unless asked for.
  EXPECT_TRUE(CPU::AddBreakpoint(CPU::BreakpointType::Execute, 0x80003000, true));
  EXPECT_TRUE(CPU::CopyBreakpointList().empty());
  EXPECT_TRUE(CPU::AddBreakpoint(CPU::BreakpointType::Execute, 0x80003004));
  // Passing true brings in the auto-clear entry, which comes first because it was added first.
  const CPU::BreakpointList after = CPU::CopyBreakpointList(true);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].number, 0u);
  EXPECT_EQ(after[1].number, 0u); // the counter restarts at 0 after clearing
}

TEST_F(CPUDebugTest, ExecuteBreakpointStopsBeforeTheInstruction)
{
  // t0 counts the passes of a loop; the breakpoint sits on the add.
  m.PokeRAMWords(0x80001000, {ADDIU(t0, t0, 1), BEQ(0, 0, -2), NOP});
  // The branch at 0x80001004 counts from its delay slot at 0x80001008, so its offset of -2 words
  // leads back to the add at 0x80001000.
  CPU::SetPC(0x80001000);
  ScopedLogRecorder log;
  // The level is raised before the breakpoint is added, because adding the first one is what logs
  // the dispatcher switch.
  const LOGLEVEL old_level = Log::GetLogLevel();
  Log::SetLogLevel(LOGLEVEL_DEV);
  ASSERT_TRUE(CPU::AddBreakpoint(CPU::BreakpointType::Execute, 0x80001000));
  EXPECT_TRUE(log.Contains("Now using debug dispatcher"));

  m.RunTicks(10000);
  EXPECT_TRUE(Said("Hit Execute breakpoint 1 at 0x80001000."));
  EXPECT_EQ(CPU::g_state.pc, 0x80001000u);
  EXPECT_EQ(CPU::g_state.regs.r[t0], 0u);

  // Resuming at the breakpoint runs it; the next pass stops again.
  DebuggerSeams::messages.clear();
  m.RunTicks(10000);
  // Exactly 1, although 10000 ticks leave room for many passes: resuming passes the breakpoint
  // once and doesn't disarm it.
  EXPECT_EQ(CPU::g_state.regs.r[t0], 1u);
  EXPECT_TRUE(Said("Hit Execute breakpoint 1 at 0x80001000."));
  // Two stops, two hits. Running the instruction on resume isn't counted as a third.
  EXPECT_EQ(CPU::CopyBreakpointList()[0].hit_count, 2u);

  CPU::ClearBreakpoints();
  EXPECT_TRUE(log.Contains("No longer using debug dispatcher"));
  Log::SetLogLevel(old_level);
}

TEST_F(CPUDebugTest, WriteBreakpointStopsAfterTheStore)
{
  // LUI makes at 0x80000000, so the store goes to 0x80000200. The BEQ with offset -1 branches to
  // itself and holds the program there if nothing stops it earlier.
  m.PokeRAMWords(0x80001000,
                 {LUI(at, 0x8000), ORI(t0, 0, 0x1234), SW(t0, at, 0x200), ADDIU(t1, 0, 7), BEQ(0, 0, -1), NOP});
  CPU::SetPC(0x80001000);
  ASSERT_TRUE(CPU::AddBreakpoint(CPU::BreakpointType::Write, 0x80000200));
  m.RunTicks(10000);
  EXPECT_TRUE(Said("Hit Write breakpoint 1 at 0x80000200."));
  EXPECT_EQ(m.ReadRAMWord(0x200), 0x1234u);
  // t1 would be 7 if the instruction after the store had run.
  EXPECT_EQ(CPU::g_state.regs.r[t1], 0u);
}

TEST_F(CPUDebugTest, StepOverAndOut)
{
  // The BEQ sits in the delay slot of the JAL, which is the double branch that step-over refuses
  // without leaving a breakpoint behind.
  m.PokeRAMWords(0x80001000, {JAL(0x80002000), BEQ(0, 0, 4), NOP, NOP, JR(ra), NOP});
  CPU::SetPC(0x80001000);
  EXPECT_FALSE(CPU::AddStepOverBreakpoint());
  EXPECT_TRUE(Said("Can't step over double branch at 0x80001000"));
  EXPECT_FALSE(CPU::HasAnyBreakpoints());

  // JR ra three words after pc.
  CPU::SetPC(0x80001004);
  // The limit counts words past the pc. From 0x80001004, two words reach 0x8000100C, one short of
  // the JR at 0x80001010, and three reach it.
  EXPECT_FALSE(CPU::AddStepOutBreakpoint(2));
  EXPECT_TRUE(Said("No return instruction found after 2 instructions for step-out at 80001004."));
  EXPECT_TRUE(CPU::AddStepOutBreakpoint(3));
  EXPECT_TRUE(Said("Stepping out to 0x80001010."));
  EXPECT_TRUE(CPU::HasBreakpointAtAddress(CPU::BreakpointType::Execute, 0x80001010));

  CPU::ClearBreakpoints();
  // With a plain delay slot the step goes to the return address of the call, eight bytes on:
  // 0x80001000 + 8.
  m.PokeRAMWords(0x80001000, {JAL(0x80002000), NOP, NOP});
  CPU::SetPC(0x80001000);
  EXPECT_TRUE(CPU::AddStepOverBreakpoint());
  EXPECT_TRUE(Said("Stepping over to 0x80001008."));
  m.PokeRAMWords(0x80001004, {ADDIU(t0, 0, 1)});
  CPU::SetPC(0x80001004);
  EXPECT_FALSE(CPU::AddStepOverBreakpoint());
  EXPECT_TRUE(Said("0x80001004 is not a call instruction."));
}

TEST_F(CPUDebugTest, Cop0ExecutionBreakpointEntersTheDebugVector)
{
  // Handler at 0x80000040: records EPC and DCIC, then spins.
  m.PokeRAMWords(0x80000040, {MFC0(k0, 14), MFC0(k1, 7), LUI(at, 0x8000), SW(k0, at, 0x300), SW(k1, at, 0x304),
                              BEQ(0, 0, -1), NOP});
  m.PokeRAMWords(0x80001000, {ADDIU(t0, 0, 5), ADDIU(t1, 0, 6), BEQ(0, 0, -1), NOP});
  CPU::SetPC(0x80001000);
  CPU::g_state.cop0_regs.bpc = 0x80001000;
  // The mask selects the address bits that are compared, so all ones demands an exact match with
  // bpc.
  CPU::g_state.cop0_regs.bpcm = 0xFFFFFFFF;
  CPU::g_state.cop0_regs.dcic = (1u << 31) | (1u << 24) | (1u << 23);
  // The registers were written straight into the state, so the choice of dispatcher has to be
  // brought up to date by hand before running.
  CPU::UpdateDebugDispatcherFlag();
  m.RunTicks(10000);
  EXPECT_EQ(CPU::g_state.regs.r[t0], 5u); // the instruction ran
  EXPECT_EQ(CPU::g_state.regs.r[t1], 0u); // and nothing after it
  // EPC names the instruction at the breakpoint itself, even though it has already run.
  EXPECT_EQ(m.ReadRAMWord(0x300), 0x80001000u);
  EXPECT_EQ(m.ReadRAMWord(0x304) & 3u, 3u);
  // Bits 2 to 6 of Cause hold the exception code.
  EXPECT_EQ((CPU::g_state.cop0_regs.cause >> 2) & 31, static_cast<u32>(CPU::Exception::BP));
}

// A matching access completes, then the debug vector is entered with EPC at the load or store.
TEST_F(CPUDebugTest, Cop0DataBreakpointEntersTheDebugVectorAfterTheAccess)
{
  // The two values differ only in bit 26 against bit 27, which selects loads or stores. The cases
  // below also clear bit 25 on its own and expect no break.
  constexpr u32 READ = (1u << 31) | (1u << 26) | (1u << 25) | (1u << 23);
  constexpr u32 WRITE = (1u << 31) | (1u << 27) | (1u << 25) | (1u << 23);
  struct Case
  {
    bool store;
    u32 offset;
    u32 dcic;
    // Address bits to compare with bda. For an access at 0x404 and bda at 0x400, 0xFFFFFFF0
    // ignores the differing bit and breaks, while 0xFFFFFFFF doesn't. A mask of 0 is expected not
    // to break at all.
    u32 bdam;
    bool breaks;
  };
  const Case cases[] = {
      {true, 0x400, WRITE, 0xFFFFFFFF, true},
      {false, 0x400, READ, 0xFFFFFFFF, true},
      {true, 0x404, WRITE, 0xFFFFFFF0, true},
      {true, 0x404, WRITE, 0xFFFFFFFF, false},
      {false, 0x400, WRITE, 0xFFFFFFFF, false},
      {true, 0x400, READ, 0xFFFFFFFF, false},
      {true, 0x400, WRITE & ~(1u << 25), 0xFFFFFFFF, false},
      {true, 0x400, WRITE, 0, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(::testing::Message() << (c.store ? "store " : "load ") << std::hex << c.offset << " dcic " << c.dcic
                                      << " bdam " << c.bdam);
    // The CPU is reset for each case, so an exception taken in one doesn't carry over into the
    // next.
    CPU::Reset();
    m.PokeRAMWords(0x80000040, {MFC0(k0, 14), MFC0(k1, 7), LUI(at, 0x8000), SW(k0, at, 0x300), SW(k1, at, 0x304),
                                BEQ(0, 0, -1), NOP});
    // Clears the words the handler fills, so a zero at 0x300 afterwards shows that it never ran.
    m.PokeRAMWords(0x80000300, {0, 0});
    m.PokeRAMWords(0x80000400, {0xCAFE, 0xBEEF});
    m.PokeRAMWords(0x80001000, {LUI(at, 0x8000), c.store ? SW(t0, at, c.offset) : LW(t0, at, c.offset), ADDIU(t1, 0, 6),
                                BEQ(0, 0, -1), NOP});
    CPU::SetPC(0x80001000);
    // A load starts with t0 at 0, so 0xCAFE can only have come from memory.
    CPU::g_state.regs.r[t0] = c.store ? 0x1234u : 0u;
    CPU::g_state.regs.r[t1] = 0;
    CPU::g_state.cop0_regs.bda = 0x80000400;
    CPU::g_state.cop0_regs.bdam = c.bdam;
    CPU::g_state.cop0_regs.dcic = c.dcic;
    CPU::UpdateDebugDispatcherFlag();
    m.RunTicks(10000);

    // The access completed either way.
    if (c.store)
      EXPECT_EQ(m.ReadRAMWord(c.offset), 0x1234u);
    else
      EXPECT_EQ(CPU::g_state.regs.r[t0], m.ReadRAMWord(c.offset));
    if (c.breaks)
    {
      EXPECT_EQ(CPU::g_state.regs.r[t1], 0u); // nothing after the access ran
      EXPECT_EQ(m.ReadRAMWord(0x300), 0x80001004u);
      // The status bits tell the accesses apart: 0x15 for a store and 0x0D for a load share bits 0
      // and 2, then differ in bit 4 against bit 3.
      EXPECT_EQ(m.ReadRAMWord(0x304) & 0x3Fu, c.store ? 0x15u : 0x0Du);
      EXPECT_EQ((CPU::g_state.cop0_regs.cause >> 2) & 31, static_cast<u32>(CPU::Exception::BP));
    }
    else
    {
      EXPECT_EQ(CPU::g_state.regs.r[t1], 6u);
      EXPECT_EQ(m.ReadRAMWord(0x300), 0u);
    }
  }
  // TearDown doesn't touch the Cop0 registers, so the data breakpoint is switched off here for the
  // tests that follow.
  CPU::g_state.cop0_regs.dcic = 0;
  CPU::UpdateDebugDispatcherFlag();
}

TEST_F(CPUDebugTest, TraceWritesOneLinePerInstruction)
{
  TempDir dir;
  const std::string saved_root = EmuFolders::DataRoot;
  // The trace file is created under the data root, so the root points at the temporary directory
  // while tracing.
  EmuFolders::DataRoot = dir.Join("");
  m.PokeRAMWords(0x80001000, {ADDIU(t0, t0, 1), ADDIU(a0, a0, 2), J(0x80001000), NOP});
  CPU::SetPC(0x80001000);
  CPU::StartTrace();
  EXPECT_TRUE(CPU::IsTraceEnabled());
  m.RunTicks(40);
  CPU::StopTrace();
  // Restored before the first ASSERT, which could otherwise leave the test with the root still
  // redirected.
  EmuFolders::DataRoot = saved_root;

  std::ifstream in(dir.Join("cpu_log.txt"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  // Eight lines are two passes of the four-instruction loop, enough to see it wrap.
  ASSERT_GE(lines.size(), 8u);
  // The text padded to 30 columns before its comment.
  EXPECT_EQ(lines[0], fmt::format("80001000: 25080001 {:<30}; t0=0x00000000, t0=0x00000000", "addiu t0, t0, 0001"));
  // The jump reads no registers, so it has neither padding nor a comment.
  EXPECT_EQ(lines[2], "80001008: 08000400 j 80001000");
  EXPECT_EQ(lines[3], fmt::format("8000100c: 00000000 {:<30}; zero=0x00000000, zero=0x00000000", "sll zero, zero, 0"));
  // One line per instruction, in the order they ran.
  static constexpr const char* addresses[] = {"80001000", "80001004", "80001008", "8000100c"};
  for (size_t i = 0; i < lines.size(); i++)
    EXPECT_EQ(lines[i].substr(0, 8), addresses[i % 4]) << i;
  EXPECT_EQ(CPU::g_state.regs.r[t0], (lines.size() + 3) / 4);
}

} // namespace

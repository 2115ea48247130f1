// Blocks run through the dispatcher stubs with a test compiler: its code hands each block to the uncached
// interpreter and, for a block ending in a J, leaves through one linked jump.
#include "core/cpu/cpu_code_cache_private.h"
#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"
#include "core/seams/recompiler_seams.h"
#include "core/system/settings.h"
#include "core/system/timing_event.h"

#include "support/cpu_test_machine.h"

#include <gtest/gtest.h>
#include <xbyak/xbyak.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <set>

using namespace CPU::CodeCache;
using namespace CPUTest;
using namespace CPUTest::Asm;

namespace
{

constexpr u32 t0 = 8, t1 = 9, at = 1;

struct CompilerRecord
{
  int compiles = 0;
  int links = 0;
  std::set<u32> refuse; // block PCs the compiler fails on
  std::vector<void*> sites;
  std::map<u32, void*> site_of; // by block PC
};
CompilerRecord s_compiler;

bool TestCompiler(Block* block, const void** host_code, u32* host_code_size)
{
  using namespace Xbyak::util;
  s_compiler.compiles++;
  if (s_compiler.refuse.count(block->pc))
    return false;

  u8* const code = GetFreeCodePointer();
  Xbyak::CodeGenerator cg(GetFreeCodeSpace(), code);
  // The stubs keep pending_ticks in esi, as the register-cache recompiler's blocks do.
  cg.mov(cg.dword[rbp + static_cast<u32>(offsetof(CPU::State, pending_ticks))], esi);
  cg.call(reinterpret_cast<const void*>(&InterpretUncachedBlock<PGXPMode::Off>));
  cg.mov(esi, cg.dword[rbp + static_cast<u32>(offsetof(CPU::State, pending_ticks))]);

  const CPU::Instruction last = block->Instructions()[block->size > 1 ? block->size - 2 : 0];
  const u32 last_pc = block->InstructionsInfo()[block->size > 1 ? block->size - 2 : 0].pc;
  if (block->size > 1 && last.op() == 2)
  {
    // pc is the J's target unless an exception intervened: then leave through the event check.
    const u32 target = CPU::GetDirectBranchTarget(last, last_pc);
    Xbyak::Label not_taken;
    cg.cmp(cg.dword[rbp + static_cast<u32>(offsetof(CPU::State, pc))], target);
    cg.jne(not_taken, Xbyak::CodeGenerator::T_NEAR);
    cg.mov(eax, cg.dword[rbp + static_cast<u32>(offsetof(CPU::State, pending_ticks))]);
    cg.cmp(eax, cg.dword[rbp + static_cast<u32>(offsetof(CPU::State, downcount))]);
    Xbyak::Label no_events;
    cg.jl(no_events, Xbyak::CodeGenerator::T_NEAR);
    cg.jmp(g_run_events_and_dispatch, Xbyak::CodeGenerator::T_NEAR);
    cg.L(no_events);
    u8* const site = code + cg.getSize();
    // Placeholder; the link fills it in.
    cg.db(0xE9);
    cg.dd(0);
    EmitJump(site, CreateBlockLink(block, site, target), true);
    s_compiler.links++;
    s_compiler.sites.push_back(site);
    s_compiler.site_of[block->pc] = site;
    cg.L(not_taken);
  }
  cg.jmp(g_check_events_and_dispatch, Xbyak::CodeGenerator::T_NEAR);
  cg.ready();

  *host_code = code;
  *host_code_size = static_cast<u32>(cg.getSize());
  CommitCode(*host_code_size);
  return true;
}

const void* JumpTarget(void* site)
{
  s32 rel;
  std::memcpy(&rel, static_cast<u8*>(site) + 1, 4);
  return static_cast<u8*>(site) + 5 + rel;
}

class CodeCacheDispatchTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    s_compiler = {};
    RecompilerSeams::compiler = &TestCompiler;
    g_settings.cpu_execution_mode = CPUExecutionMode::Recompiler;
    g_settings.cpu_recompiler_block_linking = true;
    g_settings.cpu_fastmem_mode = CPUFastmemMode::Disabled;
    CPU::Initialize();
    CPU::CodeCache::Initialize();
    CPU::CodeCache::Reset();
  }
  void TearDown() override
  {
    CPU::CodeCache::Shutdown();
    RecompilerSeams::compiler = nullptr;
  }

  Machine m;
};

// Two blocks that jump to each other count t0 up; the second also stores it.
void PokeLoop(Machine& m)
{
  m.PokeRAMWords(0x80001000, {ADDIU(t0, t0, 1), J(0x80001100), NOP});
  m.PokeRAMWords(0x80001100, {LUI(at, 0x8000), SW(t0, at, 0x200), J(0x80001000), NOP});
}

TEST_F(CodeCacheDispatchTest, BlocksRunThroughTheStubsAndLinks)
{
  PokeLoop(m);
  CPU::SetPC(0x80001000);
  m.RunTicks(20000);
  const u32 count = m.ReadRAMWord(0x200);
  EXPECT_GT(count, 100u);
  EXPECT_LE(CPU::g_state.regs.r[t0] - count, 1u);
  // Each block compiled once (a block interpreted only in part may start another one at the rest); each exit
  // linked straight to the other block's code.
  EXPECT_EQ(LookupBlock(0x80001000)->compile_count, 1);
  EXPECT_EQ(LookupBlock(0x80001100)->compile_count, 1);
  EXPECT_EQ(GetCodeForPC(0x80001000), LookupBlock(0x80001000)->host_code);
  EXPECT_EQ(JumpTarget(s_compiler.site_of.at(0x80001000)), LookupBlock(0x80001100)->host_code);
  EXPECT_EQ(JumpTarget(s_compiler.site_of.at(0x80001100)), LookupBlock(0x80001000)->host_code);
}

TEST_F(CodeCacheDispatchTest, RecompilingATargetRewritesItsLinks)
{
  PokeLoop(m);
  CPU::SetPC(0x80001000);
  m.RunTicks(5000);
  void* const site_to_first = s_compiler.site_of.at(0x80001100); // the second block's exit to 0x80001000

  // A new first block: the jump into it must reach the new code.
  m.PokeRAMWords(0x80001000, {ADDIU(t0, t0, 2), J(0x80001100), NOP});
  InvalidateBlocksWithPageIndex(1);
  EXPECT_EQ(JumpTarget(site_to_first), g_compile_or_revalidate_block);
  CPU::SetPC(0x80001000);
  const u32 before = CPU::g_state.regs.r[t0];
  m.RunTicks(5000);
  EXPECT_EQ(JumpTarget(site_to_first), LookupBlock(0x80001000)->host_code);
  // Only the new code ran: every pass adds 2.
  EXPECT_GT(m.ReadRAMWord(0x200), before);
  EXPECT_EQ((m.ReadRAMWord(0x200) - before) % 2, 0u);
}

TEST_F(CodeCacheDispatchTest, FailedCompilesAndTablelessPagesAreInterpreted)
{
  PokeLoop(m);
  s_compiler.refuse.insert(0x80001100);
  CPU::SetPC(0x80001000);
  m.RunTicks(20000);
  EXPECT_GT(m.ReadRAMWord(0x200), 100u);
  EXPECT_EQ(GetCodeForPC(0x80001100), g_interpret_block);
  // The link of the first block was created to the compile stub, then redirected to the interpreter.
  EXPECT_EQ(JumpTarget(s_compiler.site_of.at(0x80001000)), g_interpret_block);
  // A page with no tables of its own dispatches to the interpreter stub.
  EXPECT_EQ(GetCodeForPC(0x1F000000), g_interpret_block);
}

TEST_F(CodeCacheDispatchTest, WithoutLinkingEveryExitGoesThroughTheDispatcher)
{
  g_settings.cpu_recompiler_block_linking = false;
  PokeLoop(m);
  CPU::SetPC(0x80001000);
  m.RunTicks(20000);
  EXPECT_GT(m.ReadRAMWord(0x200), 100u);
  for (void* site : s_compiler.sites)
    EXPECT_EQ(JumpTarget(site), g_dispatcher);
}

// The stub's event check alone: the first block's code sets pending_ticks to downcount plus a delta and leaves
// through g_check_events_and_dispatch; the second block's code records whether events ran and stops.
constexpr u32 EVENT_CHECK_FIRST = 0x80001000, EVENT_CHECK_SECOND = 0x80002000;
s32 s_event_check_delta;
struct EventCheckRecord
{
  bool reached_second = false;
  u32 global_ticks = 0;
  s32 pending_ticks = 0;
};
EventCheckRecord s_event_check;

void RecordAndStop()
{
  s_event_check.reached_second = true;
  s_event_check.global_ticks = TimingEvents::GetGlobalTickCounter();
  s_event_check.pending_ticks = CPU::g_state.pending_ticks;
  CPU::ExitExecution();
}

bool EventCheckCompiler(Block* block, const void** host_code, u32* host_code_size)
{
  using namespace Xbyak::util;
  u8* const code = GetFreeCodePointer();
  Xbyak::CodeGenerator cg(GetFreeCodeSpace(), code);
  if (block->pc == EVENT_CHECK_FIRST)
  {
    cg.mov(eax, cg.dword[rbp + static_cast<u32>(offsetof(CPU::State, downcount))]);
    cg.add(eax, s_event_check_delta);
    // The stubs take pending_ticks in esi, as the register-cache recompiler's blocks keep it.
    cg.mov(esi, eax);
    cg.mov(cg.dword[rbp + static_cast<u32>(offsetof(CPU::State, pc))], EVENT_CHECK_SECOND);
    cg.jmp(g_check_events_and_dispatch, Xbyak::CodeGenerator::T_NEAR);
  }
  else
  {
    cg.mov(cg.dword[rbp + static_cast<u32>(offsetof(CPU::State, pending_ticks))], esi);
    cg.call(reinterpret_cast<const void*>(&RecordAndStop));
  }
  cg.ready();
  *host_code = code;
  *host_code_size = static_cast<u32>(cg.getSize());
  CommitCode(*host_code_size);
  return true;
}

TEST_F(CodeCacheDispatchTest, TheStubRunsEventsOnlyWhenPendingTicksReachDowncount)
{
  RecompilerSeams::compiler = &EventCheckCompiler;
  m.PokeRAMWords(EVENT_CHECK_FIRST, {NOP, J(EVENT_CHECK_SECOND), NOP});
  m.PokeRAMWords(EVENT_CHECK_SECOND, {NOP, J(EVENT_CHECK_SECOND), NOP});
  TimingEvent probe(
      "Test Probe", 1000, 1000, [](void*, s32, s32) {}, nullptr);
  probe.Activate();
  struct Case
  {
    s32 delta;
    bool runs_events;
  };
  for (const Case& c : {Case{-1, false}, Case{0, true}, Case{1, true}})
  {
    SCOPED_TRACE(c.delta);
    s_event_check = {};
    s_event_check_delta = c.delta;
    CPU::CodeCache::Reset();
    CPU::SetPC(EVENT_CHECK_FIRST);
    CPU::g_state.pending_ticks = 0;
    const s32 downcount = CPU::g_state.downcount;
    ASSERT_GT(downcount, 1);
    const u32 start_ticks = TimingEvents::GetGlobalTickCounter();
    CPU::Execute();
    ASSERT_TRUE(s_event_check.reached_second);
    if (c.runs_events)
    {
      // The events consumed the pending ticks and moved the clock on by them.
      EXPECT_EQ(s_event_check.global_ticks - start_ticks, static_cast<u32>(downcount + c.delta));
      EXPECT_EQ(s_event_check.pending_ticks, 0);
    }
    else
    {
      EXPECT_EQ(s_event_check.global_ticks, start_ticks);
      EXPECT_EQ(s_event_check.pending_ticks, downcount + c.delta);
    }
  }
  probe.Deactivate();
}

} // namespace

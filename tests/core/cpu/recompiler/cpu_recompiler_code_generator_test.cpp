// The register-cache recompiler's block compiler on real blocks: exits and block links, branch target checks, the
// truncation of a block that stores into itself and the recompile of a manually checked block.
#include "core/cpu/cpu_code_cache_private.h"
#include "core/cpu/cpu_core.h"
#include "core/cpu/cpu_pgxp.h"

#include "support/cpu_fuzzer.h"
#include "support/log_recorder.h"
#include "support/recompiler_machine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace CPU::CodeCache;
using namespace CPUTest::Asm;
using namespace RecompilerMachine;
using CPU::Instruction;

namespace
{

class RecompilerBlockTest : public RecompilerMachineTest
{
};

const void* LinkEntry(const Block* block)
{
  return static_cast<const u8*>(block->host_code) + block->link_entry_offset;
}

const void* RegisterEntry(const Block* block)
{
  return static_cast<const u8*>(block->host_code) + block->register_entry_offset;
}

std::set<u32> ExitLinkTargets(const Block* block)
{
  std::set<u32> targets;
  for (u32 i = 0; i < block->num_exit_links; i++)
    targets.insert(block->exit_links[i]->first);
  return targets;
}

// 0x80010000: bne t0, t1 to 0x80011000, parking at 0x80010008 when not taken and at 0x80011000 when taken.
void PokeConditionalBranch()
{
  Poke(0x80010000, {BNE(t0, t1, (0x80011000 - 0x80010004) / 4), NOP, PARK, NOP});
  Poke(0x80011000, {PARK, NOP});
}

TEST_F(RecompilerBlockTest, ConditionalDirectBranchLinksBothOutcomes)
{
  static constexpr struct
  {
    u32 t1;
    u32 parked_at;
  } cases[] = {{2, 0x80011000}, {1, 0x80010008}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.t1);
    SetUpMachine();
    PokeConditionalBranch();
    CPU::g_state.regs.r[t0] = 1;
    CPU::g_state.regs.r[t1] = c.t1;
    RunFrom(0x80010000);

    const Block* block = BlockAt(0x80010000);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(ExitLinkTargets(block), (std::set<u32>{0x80011000, 0x80010008}));
    for (u32 i = 0; i < block->num_exit_links; i++)
      EXPECT_EQ(static_cast<const u8*>(block->exit_links[i]->second.site)[0], 0xE9);
    EXPECT_TRUE(CPU::g_state.pc == c.parked_at || CPU::g_state.pc == c.parked_at + 4) << std::hex << CPU::g_state.pc;
    TearDown();
    m_machine.reset();
  }
}

TEST_F(RecompilerBlockTest, SelfLoopJumpsToItsOwnStart)
{
  SetUpMachine();
  // t0 counts up to t1 in a one-block loop, then parks.
  Poke(0x80010000, {ADDIU(t0, t0, 1), BNE(t0, t1, -2), NOP, PARK, NOP});
  CPU::g_state.regs.r[t0] = 0;
  CPU::g_state.regs.r[t1] = 300;
  RunFrom(0x80010000, 20000);

  EXPECT_EQ(CPU::g_state.regs.r[t0], 300u);
  const Block* block = BlockAt(0x80010000);
  ASSERT_NE(block, nullptr);
  // The loop's own edge is no recorded link: it goes straight to the block's code, past the pending-load check and
  // the loads of the registers the block reads first, which it leaves where those loads put them.
  EXPECT_EQ(ExitLinkTargets(block), (std::set<u32>{0x8001000C}));
  EXPECT_NE(block->link_entry_offset, 0u);
  ASSERT_EQ(block->entry_register_count, 2u);
  EXPECT_EQ(block->entry_guest_registers[0], t0);
  EXPECT_EQ(block->entry_guest_registers[1], t1);
  EXPECT_GT(block->register_entry_offset, block->link_entry_offset);
  EXPECT_TRUE(HasJumpTo(block, RegisterEntry(block)));
}

TEST_F(RecompilerBlockTest, LinksHandTheRegistersTheTargetReadsFirstInHostRegisters)
{
  SetUpMachine();
  // Two blocks in a loop, each reading first what the other wrote last: t0 counts to t1, t2 sums t0.
  Poke(0x80010000, {ADDIU(t0, t0, 1), J(0x80011000), NOP});
  Poke(0x80011000, {ADDU(t2, t2, t0), BNE(t0, t1, -static_cast<s32>((0x80011008 - 0x80010000) / 4)), NOP, PARK, NOP});
  CPU::g_state.regs.r[t0] = 0;
  CPU::g_state.regs.r[t1] = 200;
  CPU::g_state.regs.r[t2] = 7;
  RunFrom(0x80010000, 20000);

  EXPECT_EQ(CPU::g_state.regs.r[t0], 200u);
  EXPECT_EQ(CPU::g_state.regs.r[t2], 7u + 200u * 201u / 2u);
  const Block* first = BlockAt(0x80010000);
  const Block* second = BlockAt(0x80011000);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The second block was made after the first's link into it and takes t0 where that link holds it; the first,
  // made before the second's link back, gets t0 moved to where it expects it.
  ASSERT_NE(first->register_entry_offset, 0u);
  ASSERT_NE(second->register_entry_offset, 0u);
  ASSERT_EQ(second->entry_register_count, 1u);
  EXPECT_EQ(second->entry_guest_registers[0], t0);
  ASSERT_EQ(first->num_exit_links, 1);
  EXPECT_EQ(JumpTarget(static_cast<const u8*>(first->exit_links[0]->second.site)), RegisterEntry(second));
  EXPECT_TRUE(HasJumpTo(second, RegisterEntry(first)));
}

TEST_F(RecompilerBlockTest, RecompilingATargetRewritesTheJumpsIntoIt)
{
  SetUpMachine();
  Poke(0x80010000, {J(0x80011000), NOP});
  Poke(0x80011000, {ORI(t2, zero, 0x1111), PARK, NOP});
  RunFrom(0x80010000);
  EXPECT_EQ(CPU::g_state.regs.r[t2], 0x1111u);

  const Block* from = BlockAt(0x80010000);
  ASSERT_NE(from, nullptr);
  ASSERT_EQ(from->num_exit_links, 1);
  const u8* const site = static_cast<const u8*>(from->exit_links[0]->second.site);
  EXPECT_EQ(JumpTarget(site), LinkEntry(BlockAt(0x80011000)));

  // The target's code changes, as after a DMA write: the jump waits for its new code, then reaches it.
  Poke(0x80011000, {ORI(t2, zero, 0x2222)});
  InvalidateBlocksWithPageIndex(0x11);
  EXPECT_EQ(JumpTarget(site), g_compile_or_revalidate_block);
  RunFrom(0x80010000);
  EXPECT_EQ(CPU::g_state.regs.r[t2], 0x2222u);
  EXPECT_EQ(JumpTarget(site), LinkEntry(BlockAt(0x80011000)));
}

TEST_F(RecompilerBlockTest, ALoadLeftPendingByALinkLandsAfterTheTargetsFirstInstruction)
{
  SetUpMachine();
  // The jump's delay slot loads t1, so its link enters the target through the check, whose far path runs the
  // first instruction with the old t1 before the load lands. Twice: through the dispatcher, then the link.
  Poke(0x80010000, {J(0x80011000), LW(t1, t0, 0)});
  Poke(0x80011000, {ADDU(t2, t1, zero), ADDU(t3, t1, zero), PARK, NOP});
  Poke(0x80012000, {0x1234u});
  for (int run = 0; run < 2; run++)
  {
    SCOPED_TRACE(run);
    CPU::g_state.regs.r[t0] = 0x80012000;
    CPU::g_state.regs.r[t1] = 7;
    RunFrom(0x80010000);
    EXPECT_EQ(CPU::g_state.regs.r[t2], 7u);
    EXPECT_EQ(CPU::g_state.regs.r[t3], 0x1234u);
  }

  const Block* from = BlockAt(0x80010000);
  ASSERT_NE(from, nullptr);
  ASSERT_EQ(from->num_exit_links, 1);
  EXPECT_EQ(JumpTarget(static_cast<const u8*>(from->exit_links[0]->second.site)), BlockAt(0x80011000)->host_code);
}

TEST_F(RecompilerBlockTest, WithoutLinkingEveryExitGoesThroughTheStubs)
{
  SetUpMachine({.block_linking = false});
  PokeConditionalBranch();
  Poke(0x80012000, {J(0x80011000), NOP});
  CPU::g_state.regs.r[t0] = 1;
  CPU::g_state.regs.r[t1] = 2;
  RunFrom(0x80010000);
  RunFrom(0x80012000);

  for (u32 pc : {0x80010000u, 0x80011000u, 0x80012000u})
  {
    const Block* block = BlockAt(pc);
    ASSERT_NE(block, nullptr) << std::hex << pc;
    EXPECT_EQ(block->num_exit_links, 0) << std::hex << pc;
    EXPECT_TRUE(HasJumpTo(block, g_check_events_and_dispatch)) << std::hex << pc;
    for (u32 other : {0x80010000u, 0x80011000u, 0x80012000u})
      EXPECT_FALSE(HasJumpTo(block, BlockAt(other)->host_code)) << std::hex << pc << " to " << other;
  }
  EXPECT_TRUE(CPU::g_state.pc == 0x80011000 || CPU::g_state.pc == 0x80011004);
}

// jr to an address with a low bit set raises the address error at the jump: the delay slot does not run. With
// memory exceptions off the target is checked all the same, since a misaligned pc has no code-table slot.
TEST_F(RecompilerBlockTest, MisalignedJumpTargetRaisesBeforeTheDelaySlot)
{
  for (bool memory_exceptions : {true, false})
  {
    SCOPED_TRACE(memory_exceptions);
    SetUpMachine({.memory_exceptions = memory_exceptions});
    Poke(0x80000080, {PARK, NOP});
    Poke(0x80010000, {JR(t0), ORI(t2, zero, 1)});
    CPU::g_state.regs.r[t0] = 0x80011002;
    CPU::g_state.regs.r[t2] = 0;
    RunFrom(0x80010000);

    EXPECT_EQ(CPU::g_state.regs.r[t2], 0u);
    EXPECT_EQ(CPU::g_state.cop0_regs.epc, 0x80011002u);
    EXPECT_EQ(CPU::g_state.cop0_regs.bad_vaddr, 0x80011002u);
    EXPECT_EQ((CPU::g_state.cop0_regs.cause >> 2) & 31, static_cast<u32>(CPU::Exception::ADEL));
    EXPECT_TRUE(CPU::g_state.pc == 0x80000080 || CPU::g_state.pc == 0x80000084) << std::hex << CPU::g_state.pc;
    TearDown();
    m_machine.reset();
  }
}

TEST_F(RecompilerBlockTest, StoreIntoItsOwnBlockTruncatesIt)
{
  SetUpMachine();
  // The sw rewrites the ori two words on: the rest of the block runs the new word.
  const u32 replacement = ORI(t2, zero, 0x2222);
  Poke(0x80010000, {SW(t1, t0, 12), NOP, NOP, ORI(t2, zero, 0x1111), PARK, NOP});
  CPU::g_state.regs.r[t0] = 0x80010000;
  CPU::g_state.regs.r[t1] = replacement;
  ScopedLogRecorder log;
  RunFrom(0x80010000);

  EXPECT_TRUE(log.Contains("Truncating block 80010000 at 80010000"));
  EXPECT_EQ(Peek(0x8001000C), replacement);
  EXPECT_EQ(CPU::g_state.regs.r[t2], 0x2222u);
}

TEST_F(RecompilerBlockTest, RewrittenCodeInAManuallyCheckedPageIsRecompiledAtItsNextEntry)
{
  SetUpMachine();
  // Five invalidations in a short time switch the page to checks by hand at each block entry.
  for (int i = 0; i < 5; i++)
    InvalidateBlocksWithPageIndex(0x20);
  ASSERT_EQ(GetProtectionModeForPC(0x80020000), PageProtectionMode::ManualCheck);

  Poke(0x80020000, {ORI(t2, zero, 0x1111), J(0x80021000), NOP});
  Poke(0x80021000, {PARK, NOP});
  RunFrom(0x80020000);
  EXPECT_EQ(CPU::g_state.regs.r[t2], 0x1111u);
  ASSERT_NE(BlockAt(0x80020000), nullptr);
  EXPECT_EQ(BlockAt(0x80020000)->protection, PageProtectionMode::ManualCheck);

  Poke(0x80020000, {ORI(t2, zero, 0x2222)});
  ScopedLogRecorder log;
  RunFrom(0x80020000);
  EXPECT_EQ(CPU::g_state.regs.r[t2], 0x2222u);
  EXPECT_TRUE(log.Contains("Discard block 80020000 with manual protection"));
}

} // namespace

namespace
{

// Streams the differential fuzzer once found differing from the interpreter, with memory exceptions on.
TEST(RecompilerFuzzStreams, MatchTheInterpreter)
{
  struct Case
  {
    const char* name;
    std::vector<u32> words;
    std::vector<std::pair<u32, u32>> registers;
  };
  const Case cases[] = {
      // CAUSE of an exception in a delay slot says the branch was taken.
      {"overflow in the delay slot of j", {0x08004002, 0x02D42022}, {{22, 0x80100000}, {20, 0x033C4F31}}},
      // A link to r0 writes nothing (the target's address error is raised all the same).
      {"jalr r0 to a misaligned target", {0x3C0F8001, 0x35EF0013, 0x01E00009, 0x03990824}, {}},
      // A constant but misaligned address is checked, not accessed directly.
      {"sh to an odd scratchpad address", {0x3C011F80, 0x34210000, 0xA42300E5}, {{3, 0xFFFFFFED}}},
      // An interrupt unmasked in the delay slot of a linked branch returns to the branch's destination.
      {"mtc0 to CAUSE in the delay slot of bltz",
       {0x3C014000, 0x34212D11, 0x40816000, 0x06200001, 0x40946800},
       {{17, 1}, {20, 0xFAA773D9}}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    CPUFuzz::Stream stream;
    for (u32 word : c.words)
      stream.units.push_back(CPUFuzz::Unit{{word}});
    for (const auto& [reg, value] : c.registers)
      stream.gpr[reg] = value;
    EXPECT_EQ(CPUFuzz::Check(stream, CPUFuzz::Config{CPUExecutionMode::Recompiler, true}), "");
  }
}

} // namespace

namespace
{

// With PGXP the loads and stores are interpreted; the log says so once for each kind of instruction, below warning.
TEST_F(RecompilerBlockTest, PGXPFallbacksAreLoggedOncePerKindBelowWarning)
{
  SetUpMachine();
  g_settings.gpu_pgxp_enable = true;
  CPU::PGXP::Initialize();
  std::vector<u32> code;
  for (u32 i = 0; i < 40; i++)
  {
    code.push_back(LW(t0, 0, 0x1000 + i * 4));
    code.push_back(SW(t0, 0, 0x1200 + i * 4));
  }
  code.push_back(PARK);
  code.push_back(NOP);
  for (u32 i = 0; i < code.size(); i++)
    Poke(0x80010000 + i * 4, {code[i]});

  ScopedLogRecorder log;
  RunFrom(0x80010000);
  u32 loads = 0, stores = 0;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
  {
    if (msg.text.find("Compiling instruction fallback") == std::string::npos)
      continue;
    EXPECT_GT(msg.level, LOGLEVEL_WARNING) << msg.text;
    loads += (msg.text.find("instruction=0x8C") != std::string::npos) ? 1 : 0;
    stores += (msg.text.find("instruction=0xAC") != std::string::npos) ? 1 : 0;
  }
  EXPECT_LE(loads, 1u);
  EXPECT_LE(stores, 1u);
  CPU::PGXP::Shutdown();
  g_settings.gpu_pgxp_enable = false;
}

} // namespace

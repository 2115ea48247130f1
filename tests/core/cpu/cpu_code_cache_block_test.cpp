// Block records, protection, look-up tables, links and the fault decisions of the code cache.
#include "common/log.h"

#include "util/page_fault_handler.h"

#include "core/cpu/cpu_code_cache_private.h"
#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/timing_event.h"

#include "support/cpu_test_machine.h"
#include "support/log_recorder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace CPU::CodeCache;
using namespace CPUTest;
using namespace CPUTest::Asm;

namespace
{

constexpr u32 BC0F = 0x41000000;
constexpr u32 t0 = 8, t1 = 9, ra = 31;

// A machine whose CPU runs through the code cache in the given mode.
class CodeCacheTest : public ::testing::Test
{
protected:
  void SetUpMode(CPUExecutionMode mode, u32 ram_size = Bus::RAM_8MB_SIZE)
  {
    m_machine.emplace();
    m_old_level = Log::GetLogLevel();
    Log::SetLogLevel(LOGLEVEL_DEV);
    g_settings.cpu_execution_mode = mode;
    g_settings.cpu_recompiler_block_linking = true;
    g_settings.cpu_fastmem_mode = CPUFastmemMode::MMap;
    g_settings.enable_8mb_ram = (ram_size == Bus::RAM_8MB_SIZE);
    Bus::Shutdown();
    Bus::Initialize();
    CPU::Initialize();
    CPU::CodeCache::Initialize();
    CPU::CodeCache::Reset();
  }
  void TearDown() override
  {
    if (m_machine)
    {
      CPU::CodeCache::Shutdown();
      Log::SetLogLevel(m_old_level);
    }
  }

  void Poke(u32 address, std::initializer_list<u32> words)
  {
    std::memcpy(Bus::g_unprotected_ram + (address & Bus::g_ram_mask), words.begin(), words.size() * 4);
  }

  bool Read(u32 pc, BlockMetadata* md)
  {
    m_list.clear();
    return ReadBlockInstructions(pc, &m_list, md);
  }

  std::optional<Machine> m_machine;
  std::vector<std::pair<CPU::Instruction, InstructionInfo>> m_list;
  LOGLEVEL m_old_level = LOGLEVEL_INFO;
};

TEST_F(CodeCacheTest, BlocksEndAtTheirFirstBranchDelaySlotOrExit)
{
  SetUpMode(CPUExecutionMode::CachedInterpreter);
  Poke(0x80001000, {ADDIU(t0, t0, 1), LW(t1, t0, 0), BEQ(t0, t1, 4), ADDIU(t1, t1, 1), NOP});
  Poke(0x80001100, {ADDIU(t0, t0, 1), SYSCALL, NOP});
  BlockMetadata md;
  ASSERT_TRUE(Read(0x80001000, &md));
  ASSERT_EQ(m_list.size(), 4u);
  EXPECT_TRUE(m_list[2].second.is_branch_instruction);
  EXPECT_TRUE(m_list[2].second.is_load_delay_slot);
  EXPECT_TRUE(m_list[3].second.is_branch_delay_slot);
  EXPECT_TRUE(m_list[3].second.is_last_instruction);
  EXPECT_TRUE(md.flags & BlockFlags::ContainsLoadStoreInstructions);
  EXPECT_TRUE(md.flags & BlockFlags::IsUsingICache);
  ASSERT_TRUE(Read(0x80001100, &md));
  EXPECT_EQ(m_list.size(), 2u);
}

TEST_F(CodeCacheTest, PageBoundariesOfProtectedPages)
{
  SetUpMode(CPUExecutionMode::CachedInterpreter);
  // A branch in the last word of a page takes its delay slot from the next page and must be checked by hand.
  Poke(0x80001FFC, {BEQ(t0, t1, 4), ADDIU(t0, t0, 1)});
  BlockMetadata md;
  ASSERT_TRUE(Read(0x80001FFC, &md));
  EXPECT_EQ(m_list.size(), 2u);
  EXPECT_TRUE(md.flags & BlockFlags::BranchDelaySpansPages);
  const Block* block = CreateBlock(0x80001FFC, m_list, md);
  EXPECT_EQ(block->protection, PageProtectionMode::ManualCheck);
  EXPECT_EQ(GetProtectionModeForBlock(block), PageProtectionMode::ManualCheck);

  Poke(0x80002FFC, {ADDIU(t0, t0, 1), ADDIU(t0, t0, 1)});
  ASSERT_TRUE(Read(0x80002FFC, &md));
  EXPECT_EQ(m_list.size(), 1u);
  EXPECT_TRUE(md.flags & BlockFlags::EndsAtPageBoundary);
}

// The block interpreter skips the pipeline upkeep around register-only instructions; whatever ran, a block leaves the
// pipeline fields of its last instruction, pc and npc after it and no branch pending, as running each instruction
// in turn does.
TEST_F(CodeCacheTest, BlocksLeaveThePipelineOfTheirLastInstruction)
{
  const u32 BNE_ZERO = I(0x05, 0, 0, 8);
  struct Case
  {
    const char* name;
    u32 pc;
    std::vector<u32> words;
    bool entered_after_taken_branch;
    u32 end_pc;
    bool last_in_delay_slot;
    bool last_after_taken_branch;
    u32 ticks; // one per instruction and a RAM read's
  };
  const Case cases[] = {
      {"taken branch, register-only slot",
       0x80001000,
       {ADDIU(t0, t0, 1), LW(t1, 0, 0x100), BEQ(0, 0, 8), ADDIU(t1, t1, 1)},
       false,
       0x8000102C,
       true,
       true,
       8},
      {"untaken branch, register-only slot",
       0x80001100,
       {ADDIU(t0, t0, 1), BNE_ZERO, ADDIU(t1, t1, 1)},
       false,
       0x8000110C,
       true,
       false,
       3},
      {"taken branch, load in the slot",
       0x80001200,
       {ADDIU(t0, t0, 1), BEQ(0, 0, 8), LW(t1, 0, 0x100)},
       false,
       0x80001228,
       true,
       true,
       7},
      {"register-only end of a page",
       0x80002FF8,
       {ADDIU(t0, t0, 1), ADDIU(t1, t1, 1)},
       false,
       0x80003000,
       false,
       false,
       2},
      {"load at the end of a page",
       0x80003FF8,
       {ADDIU(t0, t0, 1), LW(t1, 0, 0x100)},
       false,
       0x80004000,
       false,
       false,
       6},
      {"entered in a taken branch's slot",
       0x80004FF8,
       {ADDIU(t0, t0, 1), ADDIU(t1, t1, 1)},
       true,
       0x80005000,
       false,
       false,
       2},
      {"one instruction in a taken branch's slot", 0x80005FFC, {ADDIU(t1, t1, 1)}, true, 0x80006000, false, true, 1},
  };

  SetUpMode(CPUExecutionMode::CachedInterpreter);
  // The instruction interpreter's block loop, and the runner of the decoded records.
  for (void (*const run)(const Block*) : {&InterpretCachedBlock<PGXPMode::Off>, &RunDecodedBlock})
  {
    CPU::CodeCache::Reset(); // the blocks are made again at the same addresses
    for (const Case& c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.name << (run == &RunDecodedBlock ? ", decoded records" : ""));
      std::memcpy(Bus::g_unprotected_ram + (c.pc & Bus::g_ram_mask), c.words.data(), c.words.size() * 4);
      BlockMetadata md;
      ASSERT_TRUE(Read(c.pc, &md));
      ASSERT_EQ(m_list.size(), c.words.size());
      const Block* block = CreateBlock(c.pc, m_list, md);

      CPU::State& st = CPU::g_state;
      st.regs.r[t0] = 0;
      st.regs.r[t1] = 0;
      st.pc = c.pc;
      st.branch_taken = c.entered_after_taken_branch;
      st.next_in_branch_delay_slot = c.entered_after_taken_branch;
      st.downcount = st.pending_ticks; // no chaining into the next block
      const s32 start_ticks = st.pending_ticks;
      run(block);
      EXPECT_EQ(st.pending_ticks - start_ticks, static_cast<s32>(c.ticks));

      const u32 last_pc = c.pc + static_cast<u32>(c.words.size() - 1) * 4;
      EXPECT_EQ(st.pc, c.end_pc);
      EXPECT_EQ(st.npc, c.end_pc + 4);
      EXPECT_EQ(st.current_instruction.bits, c.words.back());
      EXPECT_EQ(st.current_instruction_pc, last_pc);
      EXPECT_EQ(st.current_in_branch_delay_slot, c.last_in_delay_slot);
      EXPECT_EQ(st.current_branch_taken, c.last_after_taken_branch);
      EXPECT_FALSE(st.branch_taken);
      EXPECT_FALSE(st.next_in_branch_delay_slot);
    }
  }
}

TEST_F(CodeCacheTest, UnreadableBlocksAreInterpreted)
{
  SetUpMode(CPUExecutionMode::CachedInterpreter);
  const struct
  {
    u32 pc;
    std::initializer_list<u32> words;
    std::string message;
  } cases[] = {
      {0x80003000, {J(0x80003100), JR(ra)}, "Indirect branch in delay slot at 80003004, skipping block"},
      {0x80003010, {BEQ(t0, t1, 4), JR(ra)}, "Conditional or indirect branch delay slot at 80003014, skipping block"},
      {0x80003020, {J(0x80003100), J(0x80003200)}, "Direct branch in delay slot at 80003024, skipping block"},
      {0x80003030, {BEQ(t0, t1, 4), BC0F}, "Empty block compiled at 0x80003030"},
  };
  for (const auto& c : cases)
  {
    Poke(c.pc, c.words);
    ScopedLogRecorder log;
    BlockMetadata md;
    EXPECT_FALSE(Read(c.pc, &md)) << c.message;
    EXPECT_TRUE(log.Contains(c.message)) << c.message;
  }
}

TEST_F(CodeCacheTest, ThirdCreationWithinFifteenFramesIsNotCached)
{
  SetUpMode(CPUExecutionMode::CachedInterpreter);
  Poke(0x80004000, {ADDIU(t0, t0, 1), JR(ra), NOP});
  ScopedLogRecorder log;
  BlockMetadata md;
  for (u32 i = 1; i <= 3; i++)
  {
    ASSERT_TRUE(Read(0x80004000, &md));
    const Block* block = CreateBlock(0x80004000, m_list, md);
    if (i < 3)
    {
      EXPECT_EQ(block->state, BlockState::Valid);
      EXPECT_EQ(block->compile_count, i);
    }
    else
    {
      EXPECT_EQ(block->state, BlockState::FallbackToInterpreter);
      EXPECT_EQ(block->size, 0u);
    }
    // As a write to the page would, so that the next creation finds the block off its page list.
    InvalidateBlocksWithPageIndex(0x4000 / Bus::MEMORY_LUT_PAGE_SIZE);
  }
  EXPECT_TRUE(log.Contains("3 recompiles in 0 frames to block 0x80004000, not caching."));
}

TEST_F(CodeCacheTest, RAMMirrorsPastTheRAMSizeHaveNoTables)
{
  SetUpMode(CPUExecutionMode::Recompiler, Bus::RAM_2MB_SIZE);
  ASSERT_EQ(Bus::g_ram_size, Bus::RAM_2MB_SIZE);
  EXPECT_FALSE(HasBlockTable(0x80200000));
  CompileOrRevalidateBlock(0x80200000);
  EXPECT_EQ(GetCodeForPC(0x80200000), g_interpret_block);
  EXPECT_EQ(LookupBlock(0x80200000), nullptr);
  EXPECT_EQ(GetProtectionModeForPC(0x80200000), PageProtectionMode::Unprotected);
  // The page after the RAM window keeps its tables.
  EXPECT_TRUE(HasBlockTable(0x80800000));
}

TEST_F(CodeCacheTest, DeferredPagesAreRestoredWhenFirstRun)
{
  SetUpMode(CPUExecutionMode::Recompiler);
  auto deferred = [](u32 page)
  {
    for (const DeferredLUTTable& t : GetDeferredLUTTables())
      if (t.page == page)
        return true;
    return false;
  };
  ASSERT_TRUE(deferred(0xBFC0));
  ASSERT_TRUE(deferred(0xBFC1));
  EXPECT_FALSE(deferred(0x9FC0)); // KSEG0 is never deferred
  EXPECT_EQ(GetCodeForPC(0xBFC00000), g_compile_or_revalidate_block);
  EXPECT_EQ(GetCodeForPC(0x12345678 & ~3u), g_interpret_block);

  std::memcpy(Bus::g_bios, std::initializer_list<u32>{ADDIU(t0, t0, 1), JR(ra), NOP}.begin(), 12);
  CompileOrRevalidateBlock(0xBFC00000);
  EXPECT_FALSE(deferred(0xBFC0));
  EXPECT_TRUE(deferred(0xBFC1));
  EXPECT_TRUE(HasBlockTable(0xBFC00000));
  EXPECT_NE(LookupBlock(0xBFC00000), nullptr);
  // The block runs its host code.
  ASSERT_NE(LookupBlock(0xBFC00000)->host_code, nullptr);
  EXPECT_EQ(GetCodeForPC(0xBFC00000), LookupBlock(0xBFC00000)->host_code);

  EXPECT_TRUE(RestoreDeferredPage(0xBFC1));
  EXPECT_FALSE(deferred(0xBFC1));
  EXPECT_TRUE(HasBlockTable(0xBFC10000));
}

TEST_F(CodeCacheTest, CachedInterpreterResetKeepsTheTables)
{
  SetUpMode(CPUExecutionMode::CachedInterpreter);
  Poke(0x80005000, {ADDIU(t0, t0, 1), JR(ra), NOP});
  BlockMetadata md;
  ASSERT_TRUE(Read(0x80005000, &md));
  CreateBlock(0x80005000, m_list, md);
  EXPECT_TRUE(Bus::IsRAMCodePage(5));
  const void* stub = g_dispatcher;
  CPU::CodeCache::Reset();
  EXPECT_EQ(LookupBlock(0x80005000), nullptr);
  EXPECT_FALSE(Bus::IsRAMCodePage(5));
  // KSEG1 pages a recompiler mode deferred earlier in this process stay deferred and come back on first use.
  EXPECT_TRUE(HasBlockTable(0xA0000000) || RestoreDeferredPage(0xA000));
  EXPECT_TRUE(HasBlockTable(0xBFC00000) || RestoreDeferredPage(0xBFC0));
  EXPECT_TRUE(HasBlockTable(0xA0000000));
  EXPECT_TRUE(HasBlockTable(0xBFC00000));
  EXPECT_EQ(g_dispatcher, stub);
}

TEST_F(CodeCacheTest, InvalidatingAllRAMLeavesBIOSBlocks)
{
  SetUpMode(CPUExecutionMode::CachedInterpreter);
  std::memcpy(Bus::g_bios, std::initializer_list<u32>{ADDIU(t0, t0, 1), JR(ra), NOP}.begin(), 12);
  Poke(0x80006000, {ADDIU(t0, t0, 1), JR(ra), NOP});
  BlockMetadata md;
  ASSERT_TRUE(Read(0xBFC00000, &md));
  Block* bios = CreateBlock(0xBFC00000, m_list, md);
  ASSERT_TRUE(Read(0x80006000, &md));
  Block* ram = CreateBlock(0x80006000, m_list, md);
  EXPECT_EQ(bios->protection, PageProtectionMode::Unprotected);
  EXPECT_TRUE(bios->HasFlag(BlockFlags::NeedsDynamicFetchTicks));
  InvalidateAllRAMBlocks();
  EXPECT_EQ(bios->state, BlockState::Valid);
  EXPECT_EQ(ram->state, BlockState::Invalidated);
  EXPECT_FALSE(Bus::IsRAMCodePage(6));
  // Unchanged memory revalidates without a new read.
  EXPECT_TRUE(RevalidateBlock(ram));
  EXPECT_EQ(ram->state, BlockState::Valid);
}

TEST_F(CodeCacheTest, FifthInvalidationWithinSixtyFramesSwitchesToManualChecks)
{
  SetUpMode(CPUExecutionMode::CachedInterpreter);
  Poke(0x80007000, {ADDIU(t0, t0, 1), JR(ra), NOP});
  ScopedLogRecorder log;
  BlockMetadata md;
  for (u32 i = 1; i <= 5; i++)
  {
    ASSERT_TRUE(Read(0x80007000, &md));
    Block* block = CreateBlock(0x80007000, m_list, md);
    // Keep the recompile throttle out of this: it counts creations, not invalidations.
    block->compile_count = 0;
    InvalidateBlocksWithPageIndex(7);
    EXPECT_EQ(GetPageInvalidateCount(7), i);
    EXPECT_EQ(block->state, (i < 5) ? BlockState::Invalidated : BlockState::NeedsRecompile) << i;
    EXPECT_EQ(GetProtectionModeForPC(0x80007000),
              (i < 5) ? PageProtectionMode::WriteProtected : PageProtectionMode::ManualCheck);
  }
  // The window started at frame 0, before any machine ran.
  EXPECT_TRUE(log.Contains(fmt::format("5 invalidations in {} frames to page 7 [0x00007000 -> 0x00008000], switching "
                                       "to manual protection",
                                       System::GetFrameNumber())));
  // KUSEG and KSEG1 read the same entry.
  EXPECT_EQ(GetProtectionModeForPC(0x00007000), PageProtectionMode::ManualCheck);
  EXPECT_EQ(GetProtectionModeForPC(0xA0007000), PageProtectionMode::ManualCheck);
}

TEST_F(CodeCacheTest, FetchTimingOfBlocks)
{
  SetUpMode(CPUExecutionMode::CachedInterpreter);
  Poke(0x00008000,
       {ADDIU(t0, t0, 1), ADDIU(t0, t0, 1), ADDIU(t0, t0, 1), ADDIU(t0, t0, 1), ADDIU(t0, t0, 1), JR(ra), NOP});
  BlockMetadata md;
  g_settings.cpu_recompiler_icache = false;
  ASSERT_TRUE(Read(0x80008000, &md));
  EXPECT_EQ(md.icache_line_count, 0u);
  EXPECT_EQ(md.uncached_fetch_ticks, 0u);
  g_settings.cpu_recompiler_icache = true;
  ASSERT_TRUE(Read(0x80008000, &md));
  EXPECT_EQ(md.icache_line_count, 2u); // seven words over two 16-byte lines
  ASSERT_TRUE(Read(0xA0008000, &md));
  EXPECT_EQ(md.flags & (BlockFlags::IsUsingICache | BlockFlags::NeedsDynamicFetchTicks), 0);
  EXPECT_EQ(md.uncached_fetch_ticks, 7 * CPU::GetInstructionReadTicks(0xA0008000));
}

TEST_F(CodeCacheTest, StubsAndJumps)
{
  SetUpMode(CPUExecutionMode::Recompiler);
  for (const void* stub : {g_enter_recompiler, g_compile_or_revalidate_block, g_check_events_and_dispatch,
                           g_run_events_and_dispatch, g_dispatcher, g_interpret_block, g_discard_and_recompile_block})
    EXPECT_NE(stub, nullptr);

  // Emitted into the code area: the stubs reach their callees with 32-bit displacements, which a heap buffer
  // (far from the program under the sanitizers) would not allow.
  u8* const at = GetFreeCodePointer();
  const u32 size = EmitASMFunctions(at, GetFreeCodeSpace());
  EXPECT_GT(size, 0u);
  EXPECT_EQ(g_enter_recompiler, at);
  EXPECT_EQ(at[0], 0x48); // sub rsp, 8
  CPU::CodeCache::Reset();

  u8 jump[5] = {};
  EXPECT_EQ(EmitJump(jump, jump + 5, true), 5u);
  EXPECT_EQ(std::vector<u8>(jump, jump + 5), (std::vector<u8>{0xE9, 0, 0, 0, 0}));
  EmitJump(jump, jump, true);
  EXPECT_EQ(std::vector<u8>(jump, jump + 5), (std::vector<u8>{0xE9, 0xFB, 0xFF, 0xFF, 0xFF}));

  for (u32 reg = 0; reg < 16; reg++)
  {
    const bool expected = reg <= 2 || reg == 6 || reg == 7 || (reg >= 8 && reg <= 11);
    EXPECT_EQ(CPU::Recompiler::IsCallerSavedRegister(reg), expected) << reg;
  }
}

TEST_F(CodeCacheTest, LinksAndAccessRecords)
{
  SetUpMode(CPUExecutionMode::Recompiler);
  Poke(0x80009000, {ADDIU(t0, t0, 1), JR(ra), NOP});
  BlockMetadata md;
  ASSERT_TRUE(Read(0x80009000, &md));
  Block* from = CreateBlock(0x80009000, m_list, md);

  u8* const site = GetFreeCodePointer();
  g_settings.cpu_recompiler_block_linking = false;
  EXPECT_EQ(CreateBlockLink(from, site, 0x8000A000), g_dispatcher);
  EXPECT_EQ(from->num_exit_links, 0);

  g_settings.cpu_recompiler_block_linking = true;
  EXPECT_EQ(CreateBlockLink(from, site, 0x8000A000), g_compile_or_revalidate_block);
  EXPECT_EQ(from->num_exit_links, 1);
  // The target changes: every recorded jump to it is rewritten.
  BacklinkBlocks(0x8000A000, g_interpret_block);
  s32 rel;
  std::memcpy(&rel, site + 1, 4);
  EXPECT_EQ(site[0], 0xE9);
  EXPECT_EQ(site + 5 + rel, static_cast<const u8*>(g_interpret_block));

  u8* const access = site + 16;
  AddLoadStoreInfo(access, 7, 0x80009000, g_dispatcher);
  AddLoadStoreInfo(access, 9, 0x80009004, g_interpret_block);
  const LoadstoreBackpatchInfo* info = GetLoadStoreInfo(access);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->guest_pc, 0x80009004u);
  EXPECT_EQ(info->code_size, 9);
  EXPECT_EQ(info->thunk_address, g_interpret_block);

  ScopedLogRecorder log;
  void* const unknown_pc = access + 100;
  EXPECT_EQ(PageFaultHandler::HandlePageFault(unknown_pc, CPU::g_state.fastmem_base + 0x1F801000, false),
            PageFaultHandler::FaultResult::PassOn);
  EXPECT_TRUE(log.Contains(fmt::format("No backpatch info found for {}", unknown_pc)));

  // A fault in code that is not ours (another copy of the core in the process, which chains its handler with ours)
  // is passed on without a word.
  ScopedLogRecorder other_log;
  static const u8 not_our_code = 0;
  void* const other_pc = const_cast<u8*>(&not_our_code);
  EXPECT_EQ(PageFaultHandler::HandlePageFault(other_pc, CPU::g_state.fastmem_base + 0x1F801000, false),
            PageFaultHandler::FaultResult::PassOn);
  EXPECT_FALSE(other_log.Contains(fmt::format("No backpatch info found for {}", other_pc)));
}

TEST_F(CodeCacheTest, WritesThroughTheArenaInvalidateUnlessTheCacheIsIsolated)
{
  SetUpMode(CPUExecutionMode::Recompiler);
  ASSERT_NE(CPU::g_state.fastmem_base, nullptr);
  u8* const base = CPU::g_state.fastmem_base;
  EXPECT_EQ(PageFaultHandler::HandlePageFault(nullptr, base + 0x80001010, true), PageFaultHandler::FaultResult::Resume);
  EXPECT_EQ(GetPageInvalidateCount(1), 1);
  // A KSEG2 store is no RAM page of any window.
  EXPECT_EQ(PageFaultHandler::HandlePageFault(nullptr, base + 0xC0000000u, true),
            PageFaultHandler::FaultResult::PassOn);
  EXPECT_EQ(GetPageInvalidateCount(0), 0);

  CPU::g_state.cop0_regs.sr |= CPU::SRBits::Isc;
  EXPECT_EQ(PageFaultHandler::HandlePageFault(nullptr, base + 0x80002010, true), PageFaultHandler::FaultResult::PassOn);
  EXPECT_EQ(GetPageInvalidateCount(2), 0);
  CPU::g_state.cop0_regs.sr &= ~CPU::SRBits::Isc;
}

void StopAfterSlice(void*, s32, s32)
{
  CPU::ExitExecution();
}

// Code in a protected page rewritten by a guest store, a tool write and a DMA-style invalidation runs anew.
TEST_F(CodeCacheTest, SelfModifyingCodeRunsTheNewCode)
{
  SetUpMode(CPUExecutionMode::CachedInterpreter);
  // Each rewrite re-creates the block: keep the recompile throttle from sending it to the uncached interpreter.
  g_settings.cpu_recompiler_interpreter_fallback = false;
  // 0x80010000: t0 = marker (patched below), store it at 0x80000100, loop back.
  // 0x80010100 (another page): rewrite the marker instruction of the first page, then jump back.
  const u32 patched = ORI(t0, 0, 0x2222);
  Poke(0x80010000, {ORI(t0, 0, 0x1111), LUI(1, 0x8000), SW(t0, 1, 0x100), BEQ(0, 0, -4), NOP});
  CPU::SetPC(0x80010000);
  TimingEvent stop("Test Stop", 5000, 5000, &StopAfterSlice, nullptr);
  stop.Activate();
  CPU::Execute();
  EXPECT_EQ(m_machine->ReadRAMWord(0x100), 0x1111u);
  EXPECT_TRUE(Bus::IsRAMCodePage(0x10));

  // A guest store into the page faults on the protected view, invalidates, and completes.
  CPU::g_state.regs.r[t1] = patched;
  CPU::g_state.regs.r[1] = 0x80010000;
  Poke(0x80011000, {SW(t1, 1, 0), J(0x80010000), NOP});
  CPU::SetPC(0x80011000);
  CPU::Execute();
  EXPECT_EQ(m_machine->ReadRAMWord(0x10000), patched);
  EXPECT_EQ(m_machine->ReadRAMWord(0x100), 0x2222u);

  // A tool write.
  const u32 tool_word = ORI(t0, 0, 0x3333);
  ASSERT_TRUE(CPU::SafeWriteMemoryBytes(0x80010000, &tool_word, 4));
  CPU::SetPC(0x80010000);
  CPU::Execute();
  EXPECT_EQ(m_machine->ReadRAMWord(0x100), 0x3333u);

  // A DMA write invalidates the page before its data lands.
  ASSERT_TRUE(Bus::IsRAMCodePage(0x10));
  InvalidateBlocksWithPageIndex(0x10);
  Poke(0x80010000, {ORI(t0, 0, 0x4444)});
  CPU::SetPC(0x80010000);
  CPU::Execute();
  EXPECT_EQ(m_machine->ReadRAMWord(0x100), 0x4444u);
  stop.Deactivate();
}

} // namespace

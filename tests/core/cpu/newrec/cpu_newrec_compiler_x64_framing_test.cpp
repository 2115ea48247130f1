// The host code NewRec's x86-64 back end frames a block with, read back as bytes: the cycle update of an exit, the
// jump of a loop to the block's own register entry, exits with linking off, and the protection check of a manually
// checked block.
#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_code_cache_private.h"
#include "core/cpu/cpu_core.h"
#include "core/cpu/newrec/cpu_newrec_compiler_x64.h"
#include "core/hw/bus.h"
#include "core/system/settings.h"

#include "support/cpu_test_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

using namespace CPUTest::Asm;

namespace
{

constexpr u32 T0 = 8, T1 = 9;

constexpr u32 BNE(u32 rs, u32 rt, s32 words)
{
  return I(0x05, rs, rt, static_cast<u32>(words));
}

class NewRecFramingTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_machine.emplace();
    g_settings.cpu_execution_mode = CPUExecutionMode::NewRec;
    g_settings.cpu_fastmem_mode = CPUFastmemMode::Disabled;
    g_settings.cpu_recompiler_memory_exceptions = true;
    g_settings.cpu_recompiler_icache = false;
    g_settings.cpu_recompiler_block_linking = true;
    Bus::Shutdown();
    Bus::Initialize();
    CPU::Initialize();
    CPU::CodeCache::Initialize();
    CPU::CodeCache::Reset();
  }
  void TearDown() override { CPU::CodeCache::Shutdown(); }

  // The near code of the block the code cache reads at pc, compiled by the back end.
  std::vector<u8> Compile(u32 pc, std::initializer_list<u32> words)
  {
    std::memcpy(Bus::g_unprotected_ram + (pc & Bus::g_ram_mask), words.begin(), words.size() * 4);
    std::vector<std::pair<CPU::Instruction, CPU::CodeCache::InstructionInfo>> list;
    CPU::CodeCache::BlockMetadata md;
    EXPECT_TRUE(CPU::CodeCache::ReadBlockInstructions(pc, &list, &md));
    m_block = CPU::CodeCache::CreateBlock(pc, list, md);
    const void* code = nullptr;
    u32 size = 0;
    EXPECT_TRUE(CPU::NewRec::CompileBlockWithBackEnd(m_block, &code, &size));
    m_code = static_cast<const u8*>(code);
    return std::vector<u8>(m_code, m_code + size);
  }

  // Where the code's jumps (jmp rel8/rel32, jcc rel32) lead.
  std::set<const void*> JumpTargets(const std::vector<u8>& bytes) const
  {
    std::set<const void*> targets;
    for (size_t i = 0; i < bytes.size(); i++)
    {
      s32 rel;
      if (bytes[i] == 0xE9 && i + 5 <= bytes.size())
      {
        std::memcpy(&rel, &bytes[i + 1], 4);
        targets.insert(m_code + i + 5 + rel);
      }
      else if (bytes[i] == 0xEB && i + 2 <= bytes.size())
      {
        targets.insert(m_code + i + 2 + static_cast<s8>(bytes[i + 1]));
      }
      else if (bytes[i] == 0x0F && i + 6 <= bytes.size() && (bytes[i + 1] & 0xF0) == 0x80)
      {
        std::memcpy(&rel, &bytes[i + 2], 4);
        targets.insert(m_code + i + 6 + rel);
      }
    }
    return targets;
  }

  static size_t Count(const std::vector<u8>& bytes, std::initializer_list<u8> pattern)
  {
    size_t n = 0;
    for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), pattern.begin(), pattern.end())) != bytes.end();
         ++it)
      n++;
    return n;
  }

  static u8 StateDisp8(size_t offset) { return static_cast<u8>(offset); }

  std::optional<CPUTest::Machine> m_machine;
  CPU::CodeCache::Block* m_block = nullptr;
  const u8* m_code = nullptr;
};

TEST_F(NewRecFramingTest, AnExitWithOneCycleIncrementsPendingTicks)
{
  // pending_ticks lives in a host register between calls: inc r32 is FF /0, add r32, imm8 is 83 /0.
  static_assert(CPU::NewRec::PENDING_TICKS_HOST_REG >= 8);
  const u8 rex_b = 0x41;
  const u8 modrm = static_cast<u8>(0xC0 | (CPU::NewRec::PENDING_TICKS_HOST_REG & 7));

  // One instruction in the last word of a page: the block ends there, with no event test and one cycle.
  const std::vector<u8> code = Compile(0x80010FFC, {ADDIU(T0, T0, 1)});
  ASSERT_EQ(m_block->size, 1u);
  EXPECT_EQ(Count(code, {rex_b, 0xFF, modrm}), 1u);
  EXPECT_EQ(Count(code, {rex_b, 0x83, modrm}), 0u);

  // Two cycles are an add of 2.
  const std::vector<u8> two = Compile(0x80011FF8, {ADDIU(T0, T0, 1), ADDIU(T0, T0, 1)});
  ASSERT_EQ(m_block->size, 2u);
  EXPECT_EQ(Count(two, {rex_b, 0xFF, modrm}), 0u);
  EXPECT_EQ(Count(two, {rex_b, 0x83, modrm, 0x02}), 1u);

  // The state's copy is not touched outside calls.
  const u8 pending = StateDisp8(offsetof(CPU::State, pending_ticks));
  EXPECT_EQ(Count(two, {0x83, 0x45, pending}), 0u);
}

TEST_F(NewRecFramingTest, ALoopToTheBlocksStartJumpsPastItsLoadTestAndItsRegisterLoads)
{
  // The loop reads t0 and t1 first; the exit leaves no load in flight and holds both in registers.
  const std::vector<u8> code = Compile(0x80014000, {ADDIU(T0, T0, 1), BNE(T0, T1, -2), NOP});
  ASSERT_EQ(m_block->entry_register_count, 2u);
  EXPECT_EQ(m_block->entry_guest_registers[0], T0);
  EXPECT_EQ(m_block->entry_guest_registers[1], T1);
  EXPECT_GT(m_block->link_entry_offset, 0u);
  EXPECT_GT(m_block->register_entry_offset, m_block->link_entry_offset);
  const std::set<const void*> targets = JumpTargets(code);
  EXPECT_TRUE(targets.count(m_code + m_block->register_entry_offset));
  EXPECT_FALSE(targets.count(m_code));
}

TEST_F(NewRecFramingTest, WithLinkingOffExitsGoToTheDispatcher)
{
  for (const bool linking : {true, false})
  {
    SCOPED_TRACE(linking ? "linking on" : "linking off");
    g_settings.cpu_recompiler_block_linking = linking;
    const std::vector<u8> code = Compile(0x80012000 + (linking ? 0x100 : 0), {J(0x80030000), NOP});
    const std::set<const void*> targets = JumpTargets(code);
    EXPECT_EQ(targets.count(CPU::CodeCache::g_dispatcher), linking ? 0u : 1u);
    // With linking on, the exit is a link to the not yet compiled target.
    EXPECT_EQ(targets.count(CPU::CodeCache::g_compile_or_revalidate_block), linking ? 1u : 0u);
  }
}

TEST_F(NewRecFramingTest, FiveManuallyCheckedInstructionsAreOneSSEChunkAndOneWord)
{
  // The branch's delay slot lies on the next page, so the block is checked by hand at every entry.
  const std::vector<u8> code =
      Compile(0x80013FF0, {ADDIU(T0, T0, 1), ADDIU(T0, T0, 1), ADDIU(T0, T0, 1), BEQ(T0, T1, 4), ADDIU(T1, T1, 1)});
  ASSERT_EQ(m_block->size, 5u);
  ASSERT_EQ(m_block->protection, CPU::CodeCache::PageProtectionMode::ManualCheck);
  EXPECT_EQ(Count(code, {0x66, 0x0F, 0x76, 0x06}), 1u); // pcmpeqd xmm0, [rsi]
  EXPECT_EQ(Count(code, {0x66, 0x0F, 0xDB}), 0u);       // no pand of a second chunk
  EXPECT_EQ(Count(code, {0x3B, 0x56, 0x10}), 1u);       // cmp edx, [rsi + 16]
  EXPECT_EQ(Count(code, {0x48, 0x3B, 0x56}), 0u);       // no qword compare
  EXPECT_TRUE(JumpTargets(code).count(CPU::CodeCache::g_discard_and_recompile_block));
}

} // namespace

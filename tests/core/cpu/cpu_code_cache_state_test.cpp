// Compiled code across state loads: a block whose RAM bytes a load changes never runs stale, and the blocks of pages
// the load leaves as they were are kept, not compiled again.
#include "core/cpu/cpu_code_cache_private.h"
#include "core/cpu/cpu_core.h"
#include "core/seams/newrec_seams.h"
#include "core/seams/recompiler_seams.h"
#include "core/system/system_fixture.h"

#include "programs/state_code/state_code.h"
#include "programs/test_programs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

enum class Load
{
  Full,   // a whole state in a buffer, as a frontend's serialise and unserialise
  Memory, // the machine's own memory state, as rewind and run-ahead keep them
};

class CodeCacheStateTest : public SystemFixture, public ::testing::WithParamInterface<std::tuple<const char*, Load>>
{
protected:
  void Boot()
  {
    m_settings.SetStringValue("CPU", "ExecutionMode", Mode());
    WriteBIOS(TestPrograms::Read("bootrom", ".rom"));
    Error error;
    ASSERT_TRUE(System::BootSystem(SystemBootParameters(TestPrograms::File("state_code", ".exe")), &error))
        << error.GetDescription();
    Frames(3);
    ASSERT_EQ(Word(STATE_CODE_RESULT), 1u);
    ASSERT_NE(Word(STATE_CODE_COUNT), 0u);
    m_routine = (Word(STATE_CODE_ROUTINE) & 0x1FFFFFFFu) | 0xA0000000u;
  }

  const char* Mode() const { return std::get<0>(GetParam()); }
  bool UsesCodeCache() const { return std::string(Mode()) != "Interpreter"; }

  static void Frames(u32 count)
  {
    for (u32 i = 0; i < count; i++)
      System::ExecuteFrame();
  }

  static u32 Word(u32 offset)
  {
    u32 value;
    std::memcpy(&value, Bus::g_unprotected_ram + ((STATE_CODE_TABLE & 0x1FFFFFFFu) + offset), sizeof(value));
    return value;
  }

  static u32 Compiled() { return RecompilerSeams::compiled_blocks + NewRecSeams::compiled_blocks; }

  struct State
  {
    std::vector<u8> buffer;
    System::MemorySaveState memory;
  };

  void Save(State* state)
  {
    if (std::get<1>(GetParam()) == Load::Memory)
    {
      ASSERT_TRUE(System::SaveMemoryState(&state->memory));
      return;
    }
    state->buffer.resize(System::GetMaxSaveStateSize());
    Error error;
    ASSERT_TRUE(System::SaveStateToMemory(state->buffer, &error)) << error.GetDescription();
  }

  void LoadState(const State& state)
  {
    if (std::get<1>(GetParam()) == Load::Memory)
    {
      ASSERT_TRUE(System::LoadMemoryState(state.memory));
      return;
    }
    Error error;
    ASSERT_TRUE(System::LoadStateFromMemory(state.buffer, &error)) << error.GetDescription();
  }

  // The routine's result after a frame from here, with the last result cleared first.
  u32 ResultOfAFrame()
  {
    const u32 zero = 0;
    std::memcpy(Bus::g_unprotected_ram + ((STATE_CODE_TABLE & 0x1FFFFFFFu) + STATE_CODE_RESULT), &zero, sizeof(zero));
    Frames(1);
    return Word(STATE_CODE_RESULT);
  }

  u32 m_routine = 0;
};

TEST_P(CodeCacheStateTest, AStateWithTheSameCodeKeepsItsBlocks)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Boot();
  if (!UsesCodeCache())
    GTEST_SKIP() << "the interpreter keeps no blocks";

  CPU::CodeCache::Block* const block = CPU::CodeCache::LookupBlock(m_routine);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block->state, CPU::CodeCache::BlockState::Valid);
  State state;
  Save(&state);
  Frames(2);
  const u32 compiled = Compiled();

  for (u32 i = 0; i < 3; i++)
  {
    LoadState(state);
    EXPECT_EQ(CPU::CodeCache::LookupBlock(m_routine), block);
    EXPECT_EQ(block->state, CPU::CodeCache::BlockState::Valid);
    Frames(2);
  }
  EXPECT_EQ(Compiled(), compiled);
  EXPECT_EQ(Word(STATE_CODE_RESULT), 1u);
}

TEST_P(CodeCacheStateTest, AStateWithOtherCodeRunsItsOwnCode)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Boot();

  State first;
  Save(&first);
  // addiu v0, zero, 2: the routine's page now differs from the state's.
  ASSERT_TRUE(CPU::SafeWriteMemoryWord(m_routine, STATE_CODE_FIRST_WORD + 1));
  ASSERT_EQ(ResultOfAFrame(), 2u);
  State second;
  Save(&second);
  const u32 page = (m_routine & Bus::g_ram_mask) >> Bus::MEMORY_LUT_PAGE_SHIFT;
  const u16 invalidations = CPU::CodeCache::GetPageInvalidateCount(page);

  for (u32 i = 0; i < 4; i++)
  {
    SCOPED_TRACE(i);
    LoadState(first);
    EXPECT_EQ(ResultOfAFrame(), 1u);
    LoadState(second);
    EXPECT_EQ(ResultOfAFrame(), 2u);
  }

  // Loads are not guest writes: the page stays write-protected instead of being checked by hand.
  if (UsesCodeCache())
  {
    EXPECT_EQ(CPU::CodeCache::GetPageInvalidateCount(page), invalidations);
    EXPECT_EQ(CPU::CodeCache::GetProtectionModeForPC(m_routine), CPU::CodeCache::PageProtectionMode::WriteProtected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, CodeCacheStateTest,
    ::testing::Combine(::testing::Values("Interpreter", "CachedInterpreter", "Recompiler", "NewRec"),
                       ::testing::Values(Load::Full, Load::Memory)),
    [](const auto& info)
    { return std::string(std::get<0>(info.param)) + (std::get<1>(info.param) == Load::Full ? "_Full" : "_Memory"); });

} // namespace

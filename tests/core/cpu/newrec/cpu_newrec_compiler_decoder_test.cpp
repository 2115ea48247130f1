// What NewRec's templates and decoder decide for an instruction, watched through the recording back end: moves
// instead of arithmetic, instructions that compile to nothing, truncation by stores into the block, which delay
// slots move ahead of their branch, and what is interpreted.
#include "common/log.h"

#include "core/cpu/newrec/cpu_newrec_compiler.h"
#include "core/system/settings.h"

#include "support/cpu_test_machine.h"
#include "support/log_recorder.h"
#include "support/recording_newrec_compiler.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace CPUTest::Asm;
using NewRecTest::MakeBlock;
using NewRecTest::RecordingCompiler;

constexpr u32 T0 = 8, T1 = 9, T2 = 10, T3 = 11, S6 = 22;
constexpr u32 BASE = 0x80010000;

constexpr u32 SUBU(u32 rd, u32 rs, u32 rt)
{
  return R(rs, rt, rd, 0, 0x23);
}
constexpr u32 ADD(u32 rd, u32 rs, u32 rt)
{
  return R(rs, rt, rd, 0, 0x20);
}
constexpr u32 JALR(u32 rd, u32 rs)
{
  return R(rs, 0, rd, 0, 0x09);
}
constexpr u32 BNE(u32 rs, u32 rt, s32 words)
{
  return I(0x05, rs, rt, static_cast<u32>(words));
}
constexpr u32 MTC1(u32 rt, u32 rd)
{
  return (0x11u << 26) | (4u << 21) | (rt << 16) | (rd << 11);
}
constexpr u32 COP3_COMMAND = (0x13u << 26) | (1u << 25) | 1;

class NewRecDecoderTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_saved_settings = g_settings;
    m_saved_regs = CPU::g_state.regs;
    m_saved_sr = CPU::g_state.cop0_regs.sr;
    CPU::g_state.regs = {};
    CPU::g_state.cop0_regs.sr = 0;
    g_settings.cpu_recompiler_memory_exceptions = false;
  }
  void TearDown() override
  {
    g_settings = m_saved_settings;
    CPU::g_state.regs = m_saved_regs;
    CPU::g_state.cop0_regs.sr = m_saved_sr;
  }

  // Compiles the words at BASE; the log of the back end's calls.
  const std::vector<std::string>& Compile(std::initializer_list<u32> words)
  {
    m_block = MakeBlock(BASE, words);
    c.Compile(m_block.get());
    return c.log;
  }
  bool Swapped()
  {
    const ptrdiff_t i = c.IndexOf("bxx");
    return i >= 0 && c.log[i].find("swapped") != std::string::npos;
  }

  Settings m_saved_settings;
  CPU::Registers m_saved_regs;
  u32 m_saved_sr = 0;
  RecordingCompiler c;
  NewRecTest::BlockPtr m_block;
};

TEST_F(NewRecDecoderTest, AddingZeroIsAMoveButSubtractingFromZeroIsNot)
{
  const struct
  {
    const char* name;
    u32 word;
    const char* handler;
    size_t calls;
  } cases[] = {
      {"addu rd, rs, r0", ADDU(T2, T0, 0), "addu", 0},
      {"addu rd, r0, rt", ADDU(T2, 0, T1), "addu", 0},
      {"subu rd, r0, rt", SUBU(T2, 0, T1), "subu", 1},
      {"subu rd, rs, r0", SUBU(T2, T0, 0), "subu", 0},
  };
  for (const auto& cs : cases)
  {
    SCOPED_TRACE(cs.name);
    Compile({cs.word, NOP});
    EXPECT_EQ(c.Count(cs.handler), cs.calls);
  }
}

TEST_F(NewRecDecoderTest, AddToR0CompilesOnlyTheOverflowTest)
{
  for (const bool exceptions : {false, true})
  {
    SCOPED_TRACE(exceptions ? "exceptions on" : "exceptions off");
    g_settings.cpu_recompiler_memory_exceptions = exceptions;
    Compile({ADD(0, T0, T1), NOP});
    EXPECT_EQ(c.Count("add "), exceptions ? 1u : 0u);
    // Nothing is written back to r0 either way.
    for (const std::string& entry : c.log)
      EXPECT_EQ(entry.find(",r0)"), std::string::npos) << entry;
  }
}

TEST_F(NewRecDecoderTest, JalrToR0IsStillAJump)
{
  Compile({JALR(0, T0), NOP});
  EXPECT_EQ(c.Count("jalr"), 1u);
}

TEST_F(NewRecDecoderTest, AStoreIntoTheBlockTruncatesItOutsideDelaySlots)
{
  const LOGLEVEL old_level = Log::GetLogLevel();
  Log::SetLogLevel(LOGLEVEL_WARNING);
  {
    // t0 = 0x80010000, the block's own start: the store to word 4 ends the block after it.
    ScopedLogRecorder log;
    Compile({LUI(T0, 0x8001), SW(T1, T0, 0x10), ADDIU(T2, T2, 1), ADDIU(T2, T2, 1), ADDIU(T2, T2, 1), JR(31), NOP});
    EXPECT_EQ(m_block->size, 2u);
    EXPECT_TRUE(log.Contains("Instruction 80010004 speculatively writes to 00010010 inside block 00010000-0001001C. "
                             "Truncating block."));
    // The shorter block's words and records are where its size puts them: they are what later checks compare
    // against RAM.
    const u32 kept[] = {LUI(T0, 0x8001), SW(T1, T0, 0x10)};
    for (u32 i = 0; i < 2; i++)
    {
      EXPECT_EQ(m_block->Instructions()[i].bits, kept[i]) << i;
      EXPECT_EQ(m_block->InstructionsInfo()[i].pc, BASE + 4 * i) << i;
      EXPECT_EQ(m_block->InstructionsInfo()[i].is_last_instruction, i == 1) << i;
    }
  }
  {
    // The same store in a delay slot leaves the block whole.
    ScopedLogRecorder log;
    Compile({LUI(T0, 0x8001), ADDIU(T2, T2, 1), JR(31), SW(T1, T0, 0x4)});
    EXPECT_EQ(m_block->size, 4u);
    for (const auto& m : log.GetMessages())
      EXPECT_EQ(m.text.find("Truncating"), std::string::npos) << m.text;
  }
  Log::SetLogLevel(old_level);
}

TEST_F(NewRecDecoderTest, WhichDelaySlotsMoveAheadOfTheirBranch)
{
  const struct
  {
    const char* name;
    std::initializer_list<u32> words;
    bool exceptions;
    bool swapped;
  } cases[] = {
      {"a NOP slot later in the block", {ADDIU(T2, T2, 1), BNE(T0, T1, 4), NOP}, false, true},
      {"another slot of the first instruction", {BNE(T0, T1, 4), ADDIU(T2, T2, 1)}, false, false},
      {"an unrelated slot later in the block", {ADDIU(T3, T3, 1), BNE(T0, T1, 4), ADDIU(T2, T2, 1)}, false, true},
      {"a slot that writes a compared register", {NOP, BNE(T0, T1, 4), ADDIU(T0, T2, 1)}, false, false},
      {"a load into a compared register", {NOP, BNE(T0, T1, 4), LW(T1, S6, 0)}, false, false},
      {"a load into another register", {NOP, BNE(T0, T1, 4), LW(T2, S6, 0)}, false, true},
      // Mends: a slot that may raise an exception would not know whether the branch is taken (CAUSE bit 30), and a
      // slot compiled first would complete a load the branch must not see yet.
      {"a load with memory exceptions on", {NOP, BNE(T0, T1, 4), LW(T2, S6, 0)}, true, false},
      {"an add with memory exceptions on", {NOP, BNE(T0, T1, 4), ADD(T2, T3, T3)}, true, false},
      {"a NOP slot behind a load into a compared register", {LW(T0, S6, 0), BNE(T0, T1, 4), NOP}, false, false},
      // The previous block may have left a load in flight to a compared register (jr ra; lw t0, ...), so a block's
      // first branch keeps even a NOP slot behind it.
      {"a NOP slot of the first instruction", {BNE(T0, T1, 4), NOP}, false, false},
  };
  for (const auto& cs : cases)
  {
    SCOPED_TRACE(cs.name);
    g_settings.cpu_recompiler_memory_exceptions = cs.exceptions;
    Compile(cs.words);
    EXPECT_EQ(Swapped(), cs.swapped);
  }
}

TEST_F(NewRecDecoderTest, CoprocessorsOneAndThreeAreInterpretedForOneCycle)
{
  // Interpreted (not dropped) so that coprocessor-unusable is raised as on the console.
  for (const u32 word : {MTC1(T0, 3), COP3_COMMAND})
  {
    SCOPED_TRACE(fmt::format("{:08X}", word));
    Compile({word, JR(31), NOP});
    EXPECT_EQ(c.Count(fmt::format("Fallback({:08X})", word)), 1u);
    // The fallback's flush charges exactly its own cycle.
    const ptrdiff_t flush = c.IndexOf("Flush(");
    ASSERT_GE(flush, 0);
    EXPECT_NE(c.log[flush].find("cycles=1 "), std::string::npos) << c.log[flush];
    EXPECT_EQ(m_block->size, 3u);
  }
}

TEST_F(NewRecDecoderTest, OpcodesWithoutAnInstructionAreInterpretedAndEndTheBlock)
{
  for (u32 op = 0x14; op <= 0x1F; op++)
  {
    SCOPED_TRACE(op);
    const u32 word = op << 26;
    Compile({ADDIU(T0, T0, 1), word, ADDIU(T1, T1, 1), JR(31), NOP});
    EXPECT_EQ(c.Count(fmt::format("Fallback({:08X})", word)), 1u);
    EXPECT_EQ(m_block->size, 2u);
    EXPECT_TRUE(m_block->InstructionsInfo()[1].is_last_instruction);
    EXPECT_EQ(c.Count("addiu"), 1u);
  }
}

} // namespace

/*
 * Runs small MIPS programs on an emulated CPU and checks how it handles coprocessor 0 registers,
 * coprocessor enable bits and the log messages that go with them. Short sequences are assembled in
 * the test, copied to the reset vector by RunWords and run until a marker appears in RAM; longer
 * ones are prebuilt programs that leave a table of results in RAM. The tests then compare that
 * RAM, the global CPU::g_state and the recorded log with tables of expected values. A recorder has
 * to exist before the run whose messages it checks.
 */
#include "common/log.h"

#include "core/cpu/cpu_core.h"

#include "programs/cop_ops/cop_ops.h"
#include "programs/cop_unusable/cop_unusable.h"
#include "programs/test_programs.h"
#include "support/cpu_test_machine.h"
#include "support/log_recorder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace CPUTest;
using namespace CPUTest::Asm;

namespace
{

// Register numbers for the assembler helpers. The enum is unscoped with base u32, so the names
// convert to plain register fields without casts.
enum : u32
{
  zero = 0,
  at = 1,
  t0 = 8,
  t1 = 9,
  s0 = 16
};

// The low half, 0x0400, is below 0x8000. SW sign-extends its offset, so LUI 0x8000 plus this
// offset reaches the address without adjusting the upper half.
constexpr u32 DONE_ADDRESS = 0x80000400;
constexpr u32 DONE_VALUE = 0x0D0E0D0E;

// Places words at the reset vector followed by a store of a done marker, resets, lets setup adjust the state and
// runs. True when the marker was stored.
bool RunWords(Machine& m, std::vector<u32> words, const std::function<void()>& setup = {})
{
  // The tail overwrites at and t1, so a test has to keep its results in other registers, such as
  // s0. The branch with offset -1 targets itself and parks the CPU there, with the NOP in its
  // delay slot, instead of running into whatever follows in the BIOS.
  words.insert(words.end(), {LUI(at, DONE_ADDRESS >> 16), LUI(t1, DONE_VALUE >> 16), ORI(t1, t1, DONE_VALUE & 0xFFFF),
                             SW(t1, at, DONE_ADDRESS & 0xFFFF), BEQ(zero, zero, -1), NOP});
  std::memcpy(Bus::g_bios, words.data(), words.size() * sizeof(u32));
  CPU::Reset();
  // Setup comes after the reset so that the values it pokes are the ones the program starts with.
  if (setup)
    setup();
  // False means only that the run ended without the marker. The CPU state is kept, so a caller can
  // call Run again to continue from there.
  return m.Run(100000, [&] { return m.ReadRAMWord(DONE_ADDRESS) == DONE_VALUE; });
}

// Loads a 32-bit constant.
std::vector<u32> Li(u32 reg, u32 value)
{
  // ORI zero-extends its immediate, so the halves join without a carry: 0xFFFFFFFF is 0xFFFF0000 |
  // 0xFFFF. The result is two words for every value, which keeps the addresses of later words
  // predictable.
  return {LUI(reg, value >> 16), ORI(reg, reg, value & 0xFFFF)};
}

// Raises the global log level for one scope. The destructor restores it even when a failed ASSERT
// returns early from the test.
class DevLogLevel
{
public:
  DevLogLevel() : m_old(Log::GetLogLevel()) { Log::SetLogLevel(LOGLEVEL_DEV); }
  ~DevLogLevel() { Log::SetLogLevel(m_old); }

private:
  LOGLEVEL m_old;
};

} // namespace

TEST(CPUCop0, RegisterWritesMasksAndLogs)
{
  CPU::Cop0Registers* cop0 = &CPU::g_state.cop0_regs;
  const struct
  {
    // Register number as encoded in MTC0 and MFC0.
    u32 reg;
    u32* field;
    // Chosen so that bits the write must not touch are visible. An ignored write to register 14
    // leaves 0x1234 rather than 0xABCD.
    u32 before;
    u32 value;
    // Combines kept and written bits. For DCIC the writable bits are 0xFF80F03F: starting from
    // 0x007F0FC0, writing 0x0000F03F gives 0x007FFFFF. Both DCIC rows write bit 31 as zero,
    // because writing all ones ends the run early, as the next test shows.
    u32 after;
    const char* log; // null: none expected
    // Compared only when log is set, so LOGLEVEL_NONE in the other rows is just a filler.
    LOGLEVEL level;
  } cases[] = {
      {3, &cop0->bpc, 0, 0x80001234, 0x80001234, "COP0 BPC <- 80001234", LOGLEVEL_DEV},
      {5, &cop0->bda, 0, 0x80005678, 0x80005678, "COP0 BDA <- 80005678", LOGLEVEL_DEV},
      {9, &cop0->bdam, 0, 0xFFFFFFF0, 0xFFFFFFF0, "COP0 BDAM <- FFFFFFF0", LOGLEVEL_DEV},
      {11, &cop0->bpcm, 0, 0xFFFF0000, 0xFFFF0000, "COP0 BPCM <- FFFF0000", LOGLEVEL_DEV},
      {6, &cop0->tar, 0x1111, 0x2222, 0x1111, "Ignoring write to Cop0 JUMPDEST", LOGLEVEL_WARNING},
      {7, &cop0->dcic, 0x007F0FC0, 0x0000F03F, 0x007FFFFF, "COP0 DCIC <- 0000F03F (now 007FFFFF)", LOGLEVEL_DEV},
      {7, &cop0->dcic, 0, 0x7FFFFFFF, 0x7F80F03F, "COP0 DCIC <- 7FFFFFFF (now 7F80F03F)", LOGLEVEL_DEV},
      {12, &cop0->sr, 0x0D8000C0, 0x02000000, 0x0F8000C0, nullptr, LOGLEVEL_NONE},
      {12, &cop0->sr, 0x0D8000C0, 0x00000000, 0x0D8000C0, nullptr, LOGLEVEL_NONE},
      {12, &cop0->sr, 0, 0x30403F00, 0x30403F00, nullptr, LOGLEVEL_NONE},
      {13, &cop0->cause, 0x8000042C, 0xFFFFFCFF, 0x8000042C, nullptr, LOGLEVEL_NONE},
      {13, &cop0->cause, 0, 0x00000200, 0x00000200, nullptr, LOGLEVEL_NONE},
      {14, &cop0->epc, 0x1234, 0xABCD, 0x1234, "Unknown COP0 reg write 14 (0000ABCD)", LOGLEVEL_DEV},
      {8, &cop0->bad_vaddr, 0x5678, 0xABCD, 0x5678, "Unknown COP0 reg write 8 (0000ABCD)", LOGLEVEL_DEV},
      {15, &cop0->prid, 2, 0xABCD, 2, "Unknown COP0 reg write 15 (0000ABCD)", LOGLEVEL_DEV},
  };

  for (const auto& c : cases)
  {
    const std::string name = fmt::format("MTC0 {} <- {:08X}", c.reg, c.value);
    Machine m;
    DevLogLevel level;
    // A new recorder for each row, so the check for an empty log sees no messages from earlier
    // rows.
    ScopedLogRecorder log;

    std::vector<u32> words = Li(t0, c.value);
    // MFC0 has a load delay: the instruction right after it still sees the old s0. The NOP and LUI
    // keep the store clear of that slot.
    words.insert(words.end(), {MTC0(t0, c.reg), MFC0(s0, c.reg), NOP, LUI(at, 0x8000), SW(s0, at, 0x300)});
    ASSERT_TRUE(RunWords(m, words, [&] { *c.field = c.before; })) << name;

    EXPECT_EQ(*c.field, c.after) << name;
    EXPECT_EQ(m.ReadRAMWord(0x300), c.after) << name << " (read back)";
    if (c.log)
    {
      const auto message = log.Find(c.log);
      ASSERT_TRUE(message.has_value()) << name;
      EXPECT_EQ(message->level, c.level) << name;
      EXPECT_EQ(message->channel, "CPU::Core") << name;
      if (c.level == LOGLEVEL_WARNING)
      {
        EXPECT_EQ(message->function, "WriteCop0Reg") << name;
      }
    }
    else
    {
      // With the level raised to DEV, an empty log also rules out developer messages.
      EXPECT_TRUE(log.GetMessages().empty()) << name;
    }
  }
}

TEST(CPUCop0, ArmingABreakpointLeavesExecutionAtOnce)
{
  Machine m;
  std::vector<u32> words = Li(t0, 0xFFFFFFFF);
  // ADDIU shows whether the instruction after the DCIC write has run: s0 is 0 before it and 1
  // after.
  words.insert(words.end(), {MTC0(t0, 7), ADDIU(s0, zero, 1)});

  // The DCIC write switches to the debug loop and leaves the run before the next instruction.
  EXPECT_FALSE(RunWords(m, words));
  EXPECT_EQ(CPU::g_state.cop0_regs.dcic, 0xFF80F03Fu);
  EXPECT_TRUE(CPU::g_state.using_debug_dispatcher);
  EXPECT_EQ(CPU::g_state.regs.s0, 0u);

  // The next entry continues in the debug loop.
  EXPECT_TRUE(m.Run(100000, [&] { return m.ReadRAMWord(DONE_ADDRESS) == DONE_VALUE; }));
  EXPECT_EQ(CPU::g_state.regs.s0, 1u);
}

TEST(CPUCop0, UnknownCoprocessorWordsAreLoggedAndIgnored)
{
  Machine m;
  ScopedLogRecorder log;

  // COP0 command funct 0x20 and transfer field 2; COP2 transfer field 1 (CU2 enabled first).
  std::vector<u32> words = Li(t0, 0x40000000);
  // Li fills BFC00000 and BFC00004, MTC0 and NOP the next two words, so the three raw words sit at
  // BFC00010, BFC00014 and BFC00018, the addresses expected in the log. Without CU2 the last one
  // would raise a coprocessor unusable exception instead of reaching the unhandled path.
  words.insert(words.end(), {MTC0(t0, 12), NOP, 0x42000020, 0x40400000, 0x48200000, ADDIU(s0, zero, 7)});
  ASSERT_TRUE(RunWords(m, words));
  EXPECT_EQ(CPU::g_state.regs.s0, 7u);

  std::vector<std::string> unhandled;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
  {
    if (msg.level == LOGLEVEL_ERROR)
    {
      EXPECT_EQ(msg.function, "ExecuteInstruction");
      unhandled.push_back(msg.text);
    }
  }
  // Comparing whole vectors also catches a missing, repeated or reordered message.
  EXPECT_EQ(unhandled, (std::vector<std::string>{"Unhandled instruction at BFC00010: 42000020",
                                                 "Unhandled instruction at BFC00014: 40400000",
                                                 "Unhandled instruction at BFC00018: 48200000"}));
}

TEST(CPUCop0, CoprocessorProgramResults)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Machine m;
  ScopedLogRecorder log;
  ASSERT_TRUE(m.BootTestProgram("cop_ops", COP_OPS_TABLE + R_DONE, COP_OPS_DONE_VALUE));

  // Exception code 11 in the CAUSE code field, which starts at bit 2: 0x2C. The coprocessor number
  // goes in bits 28 and 29, so coprocessor 2 gives 0x2000002C.
  static constexpr u32 COPU = 11u << 2;
  ExpectProgramResults(m, COP_OPS_TABLE,
                       {
                           {"MFC0 delay slot sees old value", R_MFC0_SLOT, 0x1234},
                           {"MFC0 of register 4 loads 0", R_MFC0_R4, 0},
                           {"CAUSE software interrupt: EPC", R_SWI_EPC, 0},
                           {"CAUSE software interrupt: CAUSE", R_SWI_CAUSE, 0x100},
                           {"CAUSE software interrupt: before the next instruction", R_SWI_MARK, 0},
                           {"RFE in user mode: COPU with CE 0", R_RFE_CAUSE, COPU},
                           {"RFE in user mode: EPC", R_RFE_EPC, 0},
                           {"RFE popped the mode stack", R_RFE_SR, 0x2C},
                           {"user mode with CU0: MFC0 reads SR", R_USER_CU0_SR, 0x10000003},
                           {"user mode with CU0: no exception", R_USER_CU0_COUNT, 2},
                           {"GTE command without CU2", R_CU2_CMD_CAUSE, 0x20000000 | COPU},
                           {"MFC2 without CU2", R_CU2_MFC2_CAUSE, 0x20000000 | COPU},
                           {"LWC2 without CU2", R_CU2_LWC2_CAUSE, 0x20000000 | COPU},
                           {"BC2F without CU2", R_CU2_BC2F_CAUSE, 0x20000000 | COPU},
                           {"MFC2 after MTC2: delay slot", R_MFC2_SLOT, 0x5A5A},
                           {"MFC2 after MTC2: new value", R_MFC2_NEW, 0x12345678},
                           {"CTC2 then CFC2", R_CFC2, 0x0BADCAFE},
                           {"LWC2 then SWC2", R_SWC2, 0xFEEDBEEF},
                           {"BC2F taken", R_BC2F_PATH, 1},
                           {"BC2T not taken", R_BC2T_PATH, 3},
                           {"BC1F without CU1", R_BC1F_CAUSE, 0x10000000 | COPU},
                           {"BC1F with CU1 taken", R_BC1F_PATH, 1},
                           {"other COP1/COP3 words with CU1/CU3: no exception", R_COP13_COUNT, 0},
                           {"SWC3 stores nothing", R_COP13_MEM, 0x0F0F0F0F},
                           {"isolated load reads the cache", R_ISC_LOAD, 0xC0FFEE00},
                           {"isolated store leaves RAM", R_ISC_RAM, 0x11111111},
                           {"exceptions taken", R_EXC_COUNT, 8},
                       });

  // The isolated store invalidated the whole line it reached.
  EXPECT_EQ(CPU::g_state.icache_tags[COP_OPS_ISC_ADDRESS >> 4], COP_OPS_ISC_ADDRESS | 0xFu);

  const auto count = [&](std::string_view text)
  {
    // Held in a local so that begin() and end() belong to the same vector.
    const std::vector<ScopedLogRecorder::Message> messages = log.GetMessages();
    return std::count_if(messages.begin(), messages.end(),
                         [&](const ScopedLogRecorder::Message& msg) {
                           return msg.text == text && msg.level == LOGLEVEL_WARNING &&
                                  msg.function == "ExecuteInstruction";
                         });
  };
  EXPECT_EQ(count("Coprocessor 0 not present in user mode"), 1);
  EXPECT_EQ(count("Coprocessor 2 not enabled"), 4); // the command, MFC2, LWC2 and BC2F
}

TEST(CPUCop0, AbsentCoprocessorsAreUnusableUntilEnabled)
{
  QB_REQUIRE_TEST_PROGRAMS();
  Machine m;
  ASSERT_TRUE(m.BootTestProgram("cop_unusable", COPU_TABLE + COPU_R_DONE, COPU_DONE_VALUE));

  static constexpr u32 COPU = 11u << 2;
  // Set when the exception hit a delay slot; BT is set as well if the branch was taken. The taken
  // case with LWC1 therefore expects 0xD000002C, and the untaken one with COP3 0xB000002C.
  static constexpr u32 BD = 1u << 31;
  static constexpr u32 BT = 1u << 30;
  struct Case
  {
    const char* what;
    u32 index;
    // Zero is free to mean no exception, since even coprocessor 0 gives a nonzero 0x2C.
    u32 cause; // 0: no exception
  };
  static constexpr Case cases[] = {
      {"COP1 transfer", COPU_CASE_COP1_TRANSFER, (1u << 28) | COPU},
      {"COP1 command", COPU_CASE_COP1_COMMAND, (1u << 28) | COPU},
      {"COP3 transfer", COPU_CASE_COP3_TRANSFER, (3u << 28) | COPU},
      {"COP3 command", COPU_CASE_COP3_COMMAND, (3u << 28) | COPU},
      {"LWC1", COPU_CASE_LWC1, (1u << 28) | COPU},
      {"LWC3", COPU_CASE_LWC3, (3u << 28) | COPU},
      {"SWC1", COPU_CASE_SWC1, (1u << 28) | COPU},
      {"SWC3", COPU_CASE_SWC3, (3u << 28) | COPU},
      {"SWC0 in kernel mode without CU0", COPU_CASE_SWC0_KERNEL, COPU},
      {"LWC0 in user mode without CU0", COPU_CASE_LWC0_USER, COPU},
      {"LWC0 in kernel mode without CU0", COPU_CASE_LWC0_KERNEL, 0},
      {"LWC1 in the delay slot of a taken branch", COPU_CASE_SLOT_TAKEN, BD | BT | (1u << 28) | COPU},
      {"COP3 in the delay slot of a branch not taken", COPU_CASE_SLOT_NOT_TAKEN, BD | (3u << 28) | COPU},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(m.ReadRAMWord(COPU_TABLE + COPU_CASE_CAUSE(c.index)), c.cause);
    // EPC is the word itself, or the branch for a delay slot.
    if (c.cause != 0)
    {
      // The expected zero is a distance from the address EPC should hold, not an address. Cases
      // without an exception have no EPC to compare.
      EXPECT_EQ(m.ReadRAMWord(COPU_TABLE + COPU_CASE_EPC(c.index)), 0u);
    }
  }
  ExpectProgramResults(m, COPU_TABLE,
                       {
                           {"enabled: no exception", COPU_R_ENABLED_COUNT, 0},
                           {"enabled: the stores store nothing", COPU_R_ENABLED_MEM, 0x0F0F0F0F},
                           {"LWC0 in user mode with CU0: no exception", COPU_R_USER_CU0_COUNT, 0},
                           {"exceptions taken", COPU_R_EXC_COUNT, 13},
                       });
}

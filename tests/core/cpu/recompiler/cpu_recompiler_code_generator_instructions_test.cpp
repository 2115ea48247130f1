// Small guest programs translated by the register-cache recompiler: the guest results of the decoder's translators,
// with constant operands (folded when the block is compiled) and with operands only known when it runs, always
// compared with the interpreter's run of the same program.
#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_code_cache_private.h"
#include "core/cpu/cpu_core.h"
#include "core/system/settings.h"

#include "support/cpu_test_machine.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

using namespace CPUTest::Asm;

namespace
{

constexpr u32 zero = 0, at = 1, v0 = 2, v1 = 3, t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13, s0 = 16, s1 = 17,
              ra = 31;

constexpr u32 CODE = 0x80001000;
constexpr u32 DATA = 0x80000400; // words the programs load their run-time operands from
constexpr u32 HANDLER = 0x80000080;
constexpr u32 DEBUG_HANDLER = 0x80000040;

constexpr u32 ADD(u32 rd, u32 rs, u32 rt)
{
  return R(rs, rt, rd, 0, 0x20);
}
constexpr u32 SUB(u32 rd, u32 rs, u32 rt)
{
  return R(rs, rt, rd, 0, 0x22);
}
constexpr u32 SUBU(u32 rd, u32 rs, u32 rt)
{
  return R(rs, rt, rd, 0, 0x23);
}
constexpr u32 DIV(u32 rs, u32 rt)
{
  return R(rs, rt, 0, 0, 0x1A);
}
constexpr u32 DIVU(u32 rs, u32 rt)
{
  return R(rs, rt, 0, 0, 0x1B);
}
constexpr u32 MULT(u32 rs, u32 rt)
{
  return R(rs, rt, 0, 0, 0x18);
}
constexpr u32 MULTU(u32 rs, u32 rt)
{
  return R(rs, rt, 0, 0, 0x19);
}
constexpr u32 MFHI(u32 rd)
{
  return R(0, 0, rd, 0, 0x10);
}
constexpr u32 MFLO(u32 rd)
{
  return R(0, 0, rd, 0, 0x12);
}
constexpr u32 MTHI(u32 rs)
{
  return R(rs, 0, 0, 0, 0x11);
}
constexpr u32 SLT(u32 rd, u32 rs, u32 rt)
{
  return R(rs, rt, rd, 0, 0x2A);
}
constexpr u32 SLTU(u32 rd, u32 rs, u32 rt)
{
  return R(rs, rt, rd, 0, 0x2B);
}
constexpr u32 SLTI(u32 rt, u32 rs, u32 imm)
{
  return I(0x0A, rs, rt, imm);
}
constexpr u32 SLTIU(u32 rt, u32 rs, u32 imm)
{
  return I(0x0B, rs, rt, imm);
}
constexpr u32 AND(u32 rd, u32 rs, u32 rt)
{
  return R(rs, rt, rd, 0, 0x24);
}
constexpr u32 NOR(u32 rd, u32 rs, u32 rt)
{
  return R(rs, rt, rd, 0, 0x27);
}
constexpr u32 XORI(u32 rt, u32 rs, u32 imm)
{
  return I(0x0E, rs, rt, imm);
}
constexpr u32 ANDI(u32 rt, u32 rs, u32 imm)
{
  return I(0x0C, rs, rt, imm);
}
constexpr u32 SLL(u32 rd, u32 rt, u32 sa)
{
  return R(0, rt, rd, sa, 0x00);
}
constexpr u32 SRA(u32 rd, u32 rt, u32 sa)
{
  return R(0, rt, rd, sa, 0x03);
}
constexpr u32 SRAV(u32 rd, u32 rt, u32 rs)
{
  return R(rs, rt, rd, 0, 0x07);
}
constexpr u32 SRLV(u32 rd, u32 rt, u32 rs)
{
  return R(rs, rt, rd, 0, 0x06);
}
constexpr u32 LWL(u32 rt, u32 base, u32 off)
{
  return I(0x22, base, rt, off);
}
constexpr u32 LWR(u32 rt, u32 base, u32 off)
{
  return I(0x26, base, rt, off);
}
constexpr u32 SWL(u32 rt, u32 base, u32 off)
{
  return I(0x2A, base, rt, off);
}
constexpr u32 SWR(u32 rt, u32 base, u32 off)
{
  return I(0x2E, base, rt, off);
}
constexpr u32 BLTZAL(u32 rs, s32 words)
{
  return I(0x01, rs, 0x10, static_cast<u32>(words));
}
constexpr u32 MFC2(u32 rt, u32 rd)
{
  return (0x12u << 26) | (0u << 21) | (rt << 16) | (rd << 11);
}
constexpr u32 MTC2(u32 rt, u32 rd)
{
  return (0x12u << 26) | (4u << 21) | (rt << 16) | (rd << 11);
}

std::vector<u32> Concat(std::initializer_list<std::vector<u32>> parts)
{
  std::vector<u32> out;
  for (const std::vector<u32>& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

// lui/ori pair loading a 32-bit constant.
std::vector<u32> LI(u32 rt, u32 value)
{
  return {LUI(rt, value >> 16), ORI(rt, rt, value & 0xFFFF)};
}

struct Outcome
{
  std::array<u32, 34> regs{};
  u32 sr = 0, cause = 0, epc = 0, badvaddr = 0, downcount_zeroed = 0;
  std::array<u32, 8> data{};
  std::array<u32, 64> gte{};
};

struct Program
{
  std::vector<u32> code;
  std::vector<u32> data; // at DATA
  u32 sr = 0;
  u32 cause = 0;
};

class RecompilerProgramTest : public ::testing::Test
{
protected:
  // Runs the program under the mode; it ends in a loop on itself, exceptions in a loop at the vector.
  Outcome Run(const Program& p, CPUExecutionMode mode, bool exceptions = false)
  {
    CPUTest::Machine m;
    g_settings.cpu_execution_mode = mode;
    g_settings.cpu_fastmem_mode = m_fastmem;
    g_settings.cpu_recompiler_memory_exceptions = exceptions;
    g_settings.cpu_recompiler_block_linking = true;
    g_settings.gpu_pgxp_enable = m_pgxp;
    CPU::Initialize();
    CPU::CodeCache::Initialize();
    CPU::CodeCache::Reset();

    std::vector<u32> code = p.code;
    const u32 end = CODE + static_cast<u32>(code.size()) * 4;
    code.push_back(J(end));
    code.push_back(NOP);
    PokeWords(m, CODE, code);
    PokeWords(m, HANDLER, {J(HANDLER), NOP});
    PokeWords(m, DEBUG_HANDLER, {J(DEBUG_HANDLER), NOP});
    if (!p.data.empty())
      PokeWords(m, DATA, p.data);
    CPU::SetPC(CODE);
    CPU::g_state.cop0_regs.sr = p.sr;
    CPU::g_state.cop0_regs.cause = p.cause;
    m.RunTicks(4000);
    // A hand-over to the debug interpreter leaves the run early; the next one goes on from there.
    m.RunTicks(4000);
    if (mode == CPUExecutionMode::Recompiler)
    {
      // The program's first block ran as compiled code, not through the interpreter fallback (a program that
      // writes its own code leaves it invalidated).
      const CPU::CodeCache::Block* block = CPU::CodeCache::LookupBlock(CODE);
      EXPECT_TRUE(block && block->host_code &&
                  (block->state == CPU::CodeCache::BlockState::Valid ||
                   block->state == CPU::CodeCache::BlockState::Invalidated));
    }

    Outcome o;
    for (u32 i = 0; i < 34; i++)
      o.regs[i] = CPU::g_state.regs.r[i];
    o.sr = CPU::g_state.cop0_regs.sr;
    o.cause = CPU::g_state.cop0_regs.cause;
    o.epc = CPU::g_state.cop0_regs.epc;
    o.badvaddr = CPU::g_state.cop0_regs.bad_vaddr;
    for (u32 i = 0; i < o.data.size(); i++)
      o.data[i] = m.ReadRAMWord(DATA + i * 4);
    for (u32 i = 0; i < 64; i++)
      o.gte[i] = CPU::g_state.gte_regs[i];
    CPU::CodeCache::Shutdown();
    return o;
  }

  // The recompiler's outcome (or another mode's), checked against the interpreter's.
  Outcome RunBoth(const Program& p, bool exceptions = false, CPUExecutionMode mode = CPUExecutionMode::Recompiler)
  {
    const Outcome expected = Run(p, CPUExecutionMode::Interpreter, exceptions);
    const Outcome actual = Run(p, mode, exceptions);
    for (u32 i = 0; i < 34; i++)
      EXPECT_EQ(actual.regs[i], expected.regs[i]) << "register " << i;
    EXPECT_EQ(actual.sr, expected.sr);
    EXPECT_EQ(actual.cause, expected.cause);
    EXPECT_EQ(actual.epc, expected.epc);
    EXPECT_EQ(actual.badvaddr, expected.badvaddr);
    EXPECT_EQ(actual.data, expected.data);
    EXPECT_EQ(actual.gte, expected.gte);
    return actual;
  }

  static void PokeWords(CPUTest::Machine& m, u32 address, const std::vector<u32>& words)
  {
    for (u32 i = 0; i < words.size(); i++)
      std::memcpy(Bus::g_ram + ((address + i * 4) & Bus::g_ram_mask), &words[i], 4);
  }

  CPUFastmemMode m_fastmem = CPUFastmemMode::Disabled;
  bool m_pgxp = false;
};

// Loads DATA's words into t0 and t1 (known only at run time) or puts the same values in as constants.
std::vector<u32> Operands(bool run_time, u32 a, u32 b)
{
  if (run_time)
    return Concat({LI(at, DATA), {LW(t0, at, 0), LW(t1, at, 4), NOP}});
  return Concat({LI(t0, a), LI(t1, b)});
}

TEST_F(RecompilerProgramTest, DivisionEdgesFoldedAndAtRunTime)
{
  struct DivCase
  {
    u32 num, denom;
    bool is_signed;
    u32 lo, hi;
  };
  const DivCase cases[] = {
      {0x80000000, 0xFFFFFFFF, true, 0x80000000, 0},
      {7, 0, true, 0xFFFFFFFF, 7},
      {static_cast<u32>(-7), 0, true, 1, static_cast<u32>(-7)},
      {7, 0, false, 0xFFFFFFFF, 7},
      {static_cast<u32>(-7), 2, true, static_cast<u32>(-3), static_cast<u32>(-1)},
      {100, 7, false, 14, 2},
  };
  for (const bool run_time : {false, true})
  {
    for (const DivCase& c : cases)
    {
      SCOPED_TRACE(testing::Message() << std::hex << c.num << (c.is_signed ? " div " : " divu ") << c.denom
                                      << (run_time ? " at run time" : " folded"));
      const Program p{
          Concat({Operands(run_time, c.num, c.denom), {c.is_signed ? DIV(t0, t1) : DIVU(t0, t1), MFLO(t2), MFHI(t3)}}),
          {c.num, c.denom}};
      const Outcome o = RunBoth(p);
      EXPECT_EQ(o.regs[t2], c.lo);
      EXPECT_EQ(o.regs[t3], c.hi);
    }
  }
}

TEST_F(RecompilerProgramTest, OverflowRaisesTheExceptionAndKeepsTheDestination)
{
  struct OverflowCase
  {
    const char* name;
    u32 instruction;
    bool overflows;
  };
  const OverflowCase cases[] = {
      {"add", ADD(t2, t0, t1), true},     {"addi", ADDI(t2, t0, 1), true}, {"addu", ADDU(t2, t0, t1), false},
      {"addiu", ADDIU(t2, t0, 1), false}, {"sub", SUB(t2, t3, t1), true},
  };
  for (const bool run_time : {false, true})
  {
    for (const OverflowCase& c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.name << (run_time ? " at run time" : " constant"));
      // t0 = 0x7FFFFFFF, t1 = 1, t3 = 0x80000000, t2 = 0x1234 beforehand.
      const Program p{Concat({Operands(run_time, 0x7FFFFFFF, 1), LI(t3, 0x80000000), LI(t2, 0x1234), {c.instruction}}),
                      {0x7FFFFFFF, 1}};
      const Outcome o = RunBoth(p);
      if (c.overflows)
      {
        EXPECT_EQ(o.regs[t2], 0x1234u);
        EXPECT_EQ((o.cause >> 2) & 0x1F, 12u);
      }
      else
      {
        EXPECT_EQ(o.regs[t2], 0x80000000u);
        EXPECT_EQ((o.cause >> 2) & 0x1F, 0u);
      }
    }
  }
}

TEST_F(RecompilerProgramTest, ArithmeticLogicAndShifts)
{
  for (const bool run_time : {false, true})
  {
    SCOPED_TRACE(run_time ? "at run time" : "constant");
    const Program p{Concat({Operands(run_time, 0x80000001, 0xFFFF0033),
                            {
                                SUBU(t2, t0, t1),
                                SLT(t3, t0, t1),
                                SLTU(t4, t0, t1),
                                SLTI(t5, t0, 0xFFFF),
                                SLTIU(s0, t1, 0xFFFF),
                                NOR(s1, t0, t1),
                                XORI(v0, t1, 0xFFFF),
                                AND(v1, t0, zero),
                                SRA(at, t0, 31),
                                SRAV(ra, t1, t0), // shift by 33 & 31 = 1
                                MULT(t0, t1),
                                MFHI(20),
                                MFLO(21),
                                MULTU(t0, t1),
                                MFHI(22),
                                MFLO(23),
                                ORI(24, zero, 33),
                                SRLV(25, t1, 24),
                                ANDI(26, t1, 0),
                                SLL(27, t1, 0),
                                MTHI(t0),
                            }}),
                    {0x80000001, 0xFFFF0033}};
    RunBoth(p);
  }
}

TEST_F(RecompilerProgramTest, UnalignedLoadsMergeAForwardedLoad)
{
  for (const bool pgxp : {false, true})
  {
    SCOPED_TRACE(pgxp ? "PGXP on (interpreted)" : "translated");
    m_pgxp = pgxp;
    const Program p{Concat({LI(at, DATA),
                            {
                                LW(t0, at, 0),
                                LWL(t0, at, 5), // merges the value the lw forwards
                                LWR(t0, at, 10),
                                LW(t1, at, 4),
                                NOP,
                                LWR(t1, at, 1),
                                LWL(t1, at, 14),
                                LI(t2, 0xA1B2C3D4)[0],
                                LI(t2, 0xA1B2C3D4)[1],
                                SWL(t2, at, 17),
                                SWR(t2, at, 22),
                                SWL(t2, at, 24),
                                SWR(t2, at, 31),
                            }}),
                    {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00, 0, 0, 0, 0}};
    RunBoth(p);
  }
  m_pgxp = false;
}

TEST_F(RecompilerProgramTest, Cop0Moves)
{
  // CAUSE takes only bits 8-9; EPC, BadVAddr, JUMPDEST and PRID take nothing.
  const Program p{Concat({LI(t0, 0xFFFFFFFF),
                          {
                              MTC0(t0, 13),
                              MTC0(t0, 14),
                              MTC0(t0, 8),
                              MTC0(t0, 6),
                              MTC0(t0, 15),
                              MFC0(t1, 13),
                              MFC0(t2, 14),
                              MFC0(t3, 15),
                              NOP,
                          }})};
  const Outcome o = RunBoth(p);
  EXPECT_EQ(o.cause & 0x300, 0x300u);
  EXPECT_EQ(o.cause & ~0x300u, 0u);
}

TEST_F(RecompilerProgramTest, UnmaskingAPendingInterruptLeavesTheBlockAtOnce)
{
  // A software interrupt is pending in CAUSE; enabling it in SR takes it with EPC at the next instruction.
  const Program p{
      Concat({LI(t0, 0x00000101), {MTC0(t0, 12), ADDIU(t1, zero, 1), ADDIU(t2, zero, 2)}}), {}, 0, 0x00000100};
  const Outcome o = RunBoth(p);
  EXPECT_EQ((o.cause >> 2) & 0x1F, 0u); // interrupt
  EXPECT_EQ(o.epc, CODE + 12);
  EXPECT_EQ(o.regs[t1], 0u);
}

TEST_F(RecompilerProgramTest, GteRegisterMoves)
{
  const Program p{Concat({LI(t0, 0x12348765),
                          {
                              MTC2(t0, 16), // SZ0: low 16 bits
                              MTC2(t0, 9),  // IR1: sign-extended
                              MTC2(t0, 29), // ORGB: ignored
                              MTC2(t0, 14), // SXY2
                              MTC2(t0, 15), // SXYP pushes
                              MFC2(t1, 15), // reads SXY2
                              MFC2(t2, 16),
                              MFC2(t3, 9),
                              NOP,
                          }}),
                  {},
                  0x40000000}; // COP2 usable
  const Outcome o = RunBoth(p);
  EXPECT_EQ(o.gte[16], 0x8765u);
  EXPECT_EQ(o.gte[9], 0xFFFF8765u);
  EXPECT_EQ(o.regs[t1], 0x12348765u);
}

TEST_F(RecompilerProgramTest, BranchAndLinkComparesTheOldRa)
{
  // ra is negative, so bltzal ra is taken, and ra becomes the return address anyway.
  const Program p{Concat({LI(ra, 0x80000000), {BLTZAL(ra, 2), NOP, ADDIU(t0, zero, 1), ADDIU(t1, zero, 2)}})};
  const Outcome o = RunBoth(p);
  EXPECT_EQ(o.regs[t0], 0u);
  EXPECT_EQ(o.regs[t1], 2u);
  EXPECT_EQ(o.regs[ra], CODE + 8 + 8);
}

constexpr u32 JAL(u32 target)
{
  return (0x03u << 26) | ((target >> 2) & 0x3FFFFFF);
}
constexpr u32 BNE(u32 rs, u32 rt, s32 words)
{
  return I(0x05, rs, rt, static_cast<u32>(words));
}

// Stores through KSEG1 a new word into CODE + 40, a later word of the running block in an instruction-cache line
// not fetched yet (a line already fetched would keep the old word on the console as well).
std::vector<u32> StoreIntoOwnBlock()
{
  return Concat({LI(at, 0xA0000000u | ((CODE + 40) & 0x1FFFFFFFu)),
                 LI(t0, ADDIU(t1, zero, 7)),
                 {SW(t0, at, 0), NOP, NOP, NOP, NOP, NOP, ADDIU(t1, zero, 1), ADDIU(t2, t1, 1), NOP}});
}

// Streams the fuzzer and our own programs found to differ, each against the interpreter under every other mode.
TEST_F(RecompilerProgramTest, FaultsTheFuzzerFound)
{
  struct FaultCase
  {
    const char* name;
    std::vector<u32> code;
    bool exceptions;
    u32 sr;
    u32 cause = 0;
    std::vector<u32> data = {};
    bool every_fastmem_mode = false;
  };
  const std::vector<u32> store_into_own_block = StoreIntoOwnBlock();
  // Arms an execute breakpoint at CODE + 40 from the third instruction word on.
  const std::vector<u32> arm_breakpoint =
      Concat({LI(t0, CODE + 40),
              {MTC0(t0, 3)}, // BPC
              LI(t1, 0xFFFFFFFF),
              {MTC0(t1, 11)}, // BPCM
              LI(t2, 0x81800000),
              {MTC0(t2, 7), // DCIC: execute breakpoint armed
               ADDIU(t3, zero, 1), ADDIU(t4, zero, 2), ADDIU(t5, zero, 3), ADDIU(s0, zero, 4)}});
  const FaultCase cases[] = {
      // The link of a jalr to r0 goes nowhere.
      {"jalr zero", Concat({LI(t4, CODE + 20), {R(t4, 0, 0, 0, 0x09), NOP, NOP, NOP}}), false, 0},
      // An overflow in a taken branch's delay slot sets CAUSE's branch-taken bit.
      {"overflow in a delay slot", Concat({LI(t0, 0x7FFFFFFF), {J(CODE + 20), ADDI(t1, t0, 1), NOP}}), true, 0},
      // With memory exceptions a misaligned constant address raises the address error.
      {"misaligned constant store", Concat({LI(at, 0x1F800000), {SH(t0, at, 0xE5)}}), true, 0},
      {"misaligned constant load", Concat({LI(at, 0x80100000), {LW(t0, at, 0x7A), NOP}}), true, 0},
      // A software interrupt unmasked in a delay slot is taken at the branch's destination.
      {"interrupt unmasked in a delay slot",
       Concat({LI(t0, 0x100), LI(at, 0x40000101), {MTC0(at, 12), BEQ(zero, zero, 2), MTC0(t0, 13), NOP, NOP}}), false,
       0},
      // A syscall or break in the delay slot of a linked direct branch is taken with BD set and EPC at the branch.
      {"syscall in the delay slot of a jal",
       {JAL(CODE + 16), SYSCALL, ADDIU(t0, zero, 1), NOP, ADDIU(t1, zero, 2)},
       false,
       0},
      {"break in the delay slot of a j", {J(CODE + 16), BREAK, ADDIU(t0, zero, 1), NOP, ADDIU(t1, zero, 2)}, true, 0},
      {"syscall in the delay slot of a taken bne",
       {ADDIU(t2, zero, 1), BNE(t2, zero, 3), SYSCALL, ADDIU(t0, zero, 1), NOP, ADDIU(t1, zero, 2)},
       false,
       0},
      {"break in the delay slot of a bne not taken",
       {BNE(zero, zero, 3), BREAK, ADDIU(t0, zero, 1), NOP, ADDIU(t1, zero, 2)},
       true,
       0},
      // With memory exceptions, arming the breakpoint from compiled code hands over to the debug interpreter at the
      // next instruction, which then takes the breakpoint.
      {"execute breakpoint armed from compiled code", arm_breakpoint, true, 0},
      // An rfe whose popped IEc unmasks a pending software interrupt takes it before the next instruction.
      {"rfe unmasking a pending interrupt",
       {RFE, ADDIU(t1, zero, 1), ADDIU(t2, zero, 2), NOP},
       false,
       0x00000104,
       0x00000100},
      {"rfe unmasking a pending interrupt in a delay slot",
       {J(CODE + 12), RFE, ADDIU(t1, zero, 1), ADDIU(t2, zero, 2), NOP},
       true,
       0x00000104,
       0x00000100},
      // A store through KSEG1 into a later word of the running block: that word runs as stored.
      {"store into a later word of its own block", store_into_own_block, false, 0},
  };
  for (const FaultCase& c : cases)
  {
    for (const CPUExecutionMode mode :
         {CPUExecutionMode::CachedInterpreter, CPUExecutionMode::NewRec, CPUExecutionMode::Recompiler})
    {
      for (const CPUFastmemMode fastmem : {CPUFastmemMode::Disabled, CPUFastmemMode::MMap, CPUFastmemMode::LUT})
      {
        if (!c.every_fastmem_mode && fastmem != CPUFastmemMode::Disabled)
          continue;
        SCOPED_TRACE(testing::Message() << c.name << ", " << Settings::GetCPUExecutionModeName(mode) << ", fastmem "
                                        << Settings::GetCPUFastmemModeName(fastmem));
        m_fastmem = fastmem;
        RunBoth(Program{c.code, c.data, c.sr, c.cause}, c.exceptions, mode);
      }
    }
  }
  m_fastmem = CPUFastmemMode::Disabled;
}

TEST_F(RecompilerProgramTest, FaultsTheFuzzerFoundEndAsTheConsoleDoes)
{
  // What the console shows for some of the cases above, beyond agreeing with the interpreter.
  const Outcome syscall = RunBoth(Program{{JAL(CODE + 16), SYSCALL, ADDIU(t0, zero, 1), NOP, ADDIU(t1, zero, 2)}});
  EXPECT_EQ((syscall.cause >> 2) & 0x1F, 8u);
  EXPECT_NE(syscall.cause & 0x80000000u, 0u); // BD
  EXPECT_EQ(syscall.epc, CODE);
  EXPECT_EQ(syscall.regs[ra], CODE + 8);
  EXPECT_EQ(syscall.regs[t1], 0u);

  const Outcome rfe = RunBoth(Program{{RFE, ADDIU(t1, zero, 1), ADDIU(t2, zero, 2), NOP}, {}, 0x00000104, 0x00000100});
  EXPECT_EQ((rfe.cause >> 2) & 0x1F, 0u);
  EXPECT_EQ(rfe.epc, CODE + 4);
  EXPECT_EQ(rfe.regs[t1], 0u);

  const Outcome store = RunBoth(Program{StoreIntoOwnBlock()}, false, CPUExecutionMode::CachedInterpreter);
  EXPECT_EQ(store.regs[t1], 7u);
  EXPECT_EQ(store.regs[t2], 8u);
}

} // namespace

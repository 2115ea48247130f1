/*
 * Checks the functions that classify and decode single MIPS instruction words. Small constexpr
 * encoders build the words, kCases pairs each with the answer wanted from every predicate, and the
 * remaining tests cover branch targets, the set of valid codes, load and store addresses, and
 * register names. The functions are called with plain values, so no machine is booted and the
 * tests do not depend on each other's order.
 */
#include "core/cpu/cpu_types.h"

#include "core/cpu/cpu_core.h"

#include "support/cpu_test_machine.h"

#include <gtest/gtest.h>

#include <string>

using namespace CPU;
using namespace CPUTest::Asm;

namespace
{

// BLTZ and BGEZAL share primary opcode 1; the rt field, 0x00 or 0x11 here, tells them apart.
constexpr u32 BLTZ(u32 rs, u32 imm)
{
  return I(0x01, rs, 0x00, imm);
}
constexpr u32 BGEZAL(u32 rs, u32 imm)
{
  return I(0x01, rs, 0x11, imm);
}
constexpr u32 JAL(u32 target)
{
  // The field holds a word index of 26 bits, so the low two bits and the top four of the target
  // are lost; the top four come from the address at run time.
  return (0x03u << 26) | ((target >> 2) & 0x3FFFFFF);
}
constexpr u32 JALR(u32 rd, u32 rs)
{
  return R(rs, 0, rd, 0, 0x09);
}
constexpr u32 LWC2(u32 rt, u32 base, u32 off)
{
  return I(0x32, base, rt, off);
}
constexpr u32 SWC2(u32 rt, u32 base, u32 off)
{
  return I(0x3A, base, rt, off);
}
// For coprocessor 2 moves the rs field picks the kind: 0 for MFC2, 2 for CFC2, 4 for MTC2. Here it
// is left at 0.
constexpr u32 MFC2(u32 rt, u32 rd)
{
  return (0x12u << 26) | (rt << 16) | (rd << 11);
}
constexpr u32 CFC2(u32 rt, u32 rd)
{
  return (0x12u << 26) | (2u << 21) | (rt << 16) | (rd << 11);
}
constexpr u32 MTC2(u32 rt, u32 rd)
{
  return (0x12u << 26) | (4u << 21) | (rt << 16) | (rd << 11);
}
// An rs field of 8 marks a coprocessor branch, and bit 16 chooses the condition: clear for the
// false form, set for the true form as in BC2T.
constexpr u32 BC0F(u32 imm)
{
  return (0x10u << 26) | (8u << 21) | (imm & 0xFFFF);
}
constexpr u32 BC2T(u32 imm)
{
  return (0x12u << 26) | (8u << 21) | (1u << 16) | (imm & 0xFFFF);
}

struct ClassCase
{
  const char* name;
  u32 word;
  // The order matters, because the rows of kCases fill these flags by position; a flag added in
  // the middle would shift the meaning of every row.
  bool branch, direct, unconditional, call, ret, load, store, load_delay, exits, cop_branch;
};

// name, word: branch direct unconditional call return load store load-delay exit cop-branch
const ClassCase kCases[] = {
    {"bltz", BLTZ(1, 4), true, true, true, false, false, false, false, false, false, false},
    {"bgezal (not a call)", BGEZAL(1, 4), true, true, true, false, false, false, false, false, false, false},
    {"beq r1, r2", BEQ(1, 2, 4), true, true, false, false, false, false, false, false, false, false},
    {"beq r0, r0", BEQ(0, 0, 4), true, true, true, false, false, false, false, false, false, false},
    {"j", J(0x100), true, true, true, false, false, false, false, false, false, false},
    {"jal", JAL(0x100), true, true, true, true, false, false, false, false, false, false},
    {"jr ra", JR(31), true, false, true, false, true, false, false, false, false, false},
    {"jr t0", JR(8), true, false, true, false, false, false, false, false, false, false},
    {"jr ra with rt/rd bits", JR(31) | (5u << 16) | (3u << 11), true, false, true, false, true, false, false, false,
     false, false},
    {"jalr ra, ra", JALR(31, 31), true, false, true, true, true, false, false, false, false, false},
    {"jalr ra, t0", JALR(31, 8), true, false, true, true, false, false, false, false, false, false},
    {"lw", LW(1, 2, 0), false, false, false, false, false, true, false, true, false, false},
    {"lb", LB(1, 2, 0), false, false, false, false, false, true, false, true, false, false},
    {"sw", SW(1, 2, 0), false, false, false, false, false, false, true, false, false, false},
    {"lwc2", LWC2(1, 2, 0), false, false, false, false, false, true, false, false, false, false},
    {"swc2", SWC2(1, 2, 0), false, false, false, false, false, false, true, false, false, false},
    {"mfc2", MFC2(1, 2), false, false, false, false, false, false, false, true, false, false},
    {"cfc2", CFC2(1, 2), false, false, false, false, false, false, false, true, false, false},
    {"mfc0", MFC0(1, 12), false, false, false, false, false, false, false, true, false, false},
    {"mtc2", MTC2(1, 2), false, false, false, false, false, false, false, false, false, false},
    {"syscall", SYSCALL, false, false, false, false, false, false, false, false, true, false},
    {"break", BREAK, false, false, false, false, false, false, false, false, true, false},
    {"bc0f", BC0F(4), true, false, false, false, false, false, false, false, false, true},
    {"bc2t", BC2T(4), true, false, false, false, false, false, false, false, false, true},
    {"addiu", ADDIU(1, 2, 3), false, false, false, false, false, false, false, false, false, false},
};

TEST(CPUClassificationTest, ClassifiesEachKind)
{
  for (const ClassCase& c : kCases)
  {
    const Instruction inst{c.word};
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsBranchInstruction(inst), c.branch);
    EXPECT_EQ(IsDirectBranchInstruction(inst), c.direct);
    EXPECT_EQ(IsUnconditionalBranchInstruction(inst), c.unconditional);
    EXPECT_EQ(IsCallInstruction(inst), c.call);
    EXPECT_EQ(IsReturnInstruction(inst), c.ret);
    EXPECT_EQ(IsMemoryLoadInstruction(inst), c.load);
    EXPECT_EQ(IsMemoryStoreInstruction(inst), c.store);
    EXPECT_EQ(InstructionHasLoadDelay(inst), c.load_delay);
    EXPECT_EQ(IsExitBlockInstruction(inst), c.exits);
    EXPECT_EQ(IsCoprocessorBranchInstruction(inst), c.cop_branch);
    // None of the rows is the all-zero word, the one encoding expected to count as a nop, so this
    // holds for each of them.
    EXPECT_FALSE(IsNopInstruction(inst));
  }
  EXPECT_TRUE(IsNopInstruction(Instruction{0}));
}

TEST(CPUClassificationTest, DirectBranchTargets)
{
  // Targets are relative to the delay slot: an offset of 4 at 0x80001000 gives 0x80001000 + 4 + 4
  // * 4 = 0x80001014, and -1 branches to itself. A word that is no branch, such as ADDIU, yields
  // the next instruction's address.
  const struct
  {
    u32 word, pc, target;
  } cases[] = {
      {BEQ(1, 2, 4), 0x80001000, 0x80001014},
      {BEQ(1, 2, -1), 0x80001000, 0x80001000},
      {BLTZ(1, 0xFFFE), 0x80001000, 0x80000FFC},
      // The top bits come from the delay slot: 0x0FFFFFFC + 4 lies in the next 256 MiB region.
      {J(0x00000100), 0x0FFFFFFC, 0x10000100},
      {JAL(0x0FFFFFF0), 0x80000000, 0x8FFFFFF0},
      {ADDIU(1, 2, 3), 0x80001000, 0x80001004},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetDirectBranchTarget(Instruction{c.word}, c.pc), c.target) << std::hex << c.word;
}

TEST(CPUClassificationTest, ValidityRejectsExactlyTheUnlistedCodes)
{
  // Tests membership in a list of inclusive ranges, so that a single code is written as a pair
  // with equal ends.
  auto in = [](u32 v, std::initializer_list<std::pair<u32, u32>> ranges)
  {
    for (auto [lo, hi] : ranges)
      if (v >= lo && v <= hi)
        return true;
    return false;
  };
  // Opcode 0 is left out because its validity depends on the function field, which the second loop
  // goes through.
  for (u32 op = 1; op < 64; op++)
  {
    const bool expected = in(op, {{1, 19}, {32, 38}, {40, 43}, {46, 46}, {48, 51}, {56, 59}});
    EXPECT_EQ(IsValidInstruction(Instruction{op << 26}), expected) << "op " << op;
  }
  for (u32 funct = 0; funct < 64; funct++)
  {
    const bool expected = in(funct, {{0, 0}, {2, 4}, {6, 9}, {12, 13}, {16, 19}, {24, 27}, {32, 39}, {42, 43}});
    EXPECT_EQ(IsValidInstruction(Instruction{funct}), expected) << "funct " << funct;
  }
}

TEST(CPUClassificationTest, EffectiveAddresses)
{
  Registers regs = {};
  // The base is deliberately odd, so that the aligned and the exact address differ: the offset 2
  // gives 0x80001005, which the unaligned-access opcodes round down to 0x80001004.
  regs.r[2] = 0x80001003;
  EXPECT_EQ(GetLoadStoreEffectiveAddress(Instruction{LW(1, 2, 4)}, &regs), 0x80001007u);
  // The 16-bit offset is sign-extended: 0xFFFF is -1.
  EXPECT_EQ(GetLoadStoreEffectiveAddress(Instruction{SB(1, 2, 0xFFFF)}, &regs), 0x80001002u);
  EXPECT_EQ(GetLoadStoreEffectiveAddress(Instruction{LWC2(1, 2, 1)}, &regs), 0x80001004u);
  // LWL/LWR/SWL/SWR: the aligned word.
  for (u32 op : {0x22u, 0x26u, 0x2Au, 0x2Eu})
    EXPECT_EQ(GetLoadStoreEffectiveAddress(Instruction{I(op, 2, 1, 2)}, &regs), 0x80001004u) << op;
  // Instructions that access no memory give an empty optional, not an address of 0, which would be
  // a valid one.
  EXPECT_FALSE(GetLoadStoreEffectiveAddress(Instruction{ADDIU(1, 2, 0)}, &regs).has_value());
  EXPECT_FALSE(GetLoadStoreEffectiveAddress(Instruction{MFC2(1, 2)}, &regs).has_value());
}

TEST(CPUClassificationTest, RegisterNames)
{
  EXPECT_STREQ(GetRegName(Reg::zero), "zero");
  EXPECT_STREQ(GetRegName(Reg::ra), "ra");
  EXPECT_STREQ(GetRegName(Reg::hi), "hi");
  // These indices follow hi without a gap, and the casts check the numeric positions rather than
  // the enumerator names.
  EXPECT_STREQ(GetRegName(static_cast<Reg>(33)), "lo");
  EXPECT_STREQ(GetRegName(static_cast<Reg>(34)), "pc");
  EXPECT_STREQ(GetRegName(static_cast<Reg>(35)), "npc");
}

} // namespace

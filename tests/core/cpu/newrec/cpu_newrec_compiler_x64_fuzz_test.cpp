// Hand-written streams through the fuzzer's harness under NewRec: the division, multiply, shift, compare, overflow
// and jump-target cases, and the faults the fuzzer found, each compared with the interpreter and with the result
// the console gives.
#include "core/system/settings.h"

#include "support/cpu_fuzzer.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <utility>

using namespace CPUFuzz;

namespace
{

// MIPS general register numbers, and 0 in an operand place below is the register that reads as
// zero. ORI(T2, 0, 3) therefore loads 3.
constexpr u32 AT = 1, V0 = 2, V1 = 3, A0 = 4, A1 = 5, T0 = 8, T1 = 9, T2 = 10, T7 = 15, S0 = 16, S4 = 20, S6 = 22,
              RA = 31;

// Packs a register-form instruction. The fields are not masked, so a register or shift count above
// 31 would spill into its neighbour. R(8, 9, 10, 0, 0x20) gives 0x01095020, add t2, t0, t1.
constexpr u32 R(u32 rs, u32 rt, u32 rd, u32 sa, u32 funct)
{
  return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
// Masks only the immediate, so a negative offset can be passed as its low 16 bits, such as 0xFFFD
// for -3.
constexpr u32 I(u32 op, u32 rs, u32 rt, u32 imm)
{
  return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr u32 LUI(u32 rt, u32 imm)
{
  return I(0x0F, 0, rt, imm);
}
// The builders from here on take the destination first, as assembly is written, and reorder the
// operands for R and I.
constexpr u32 ORI(u32 rt, u32 rs, u32 imm)
{
  return I(0x0D, rs, rt, imm);
}
constexpr u32 ADD(u32 rd, u32 rs, u32 rt)
{
  return R(rs, rt, rd, 0, 0x20);
}
constexpr u32 SUB(u32 rd, u32 rs, u32 rt)
{
  return R(rs, rt, rd, 0, 0x22);
}
// The value to shift comes before the register with the count, the reverse of the order R takes
// them in.
constexpr u32 SLLV(u32 rd, u32 rt, u32 rs)
{
  return R(rs, rt, rd, 0, 0x04);
}
constexpr u32 SLT(u32 rd, u32 rs, u32 rt)
{
  return R(rs, rt, rd, 0, 0x2A);
}
// There is no destination register: the results go to HI and LO, which ExpectHiLo checks.
constexpr u32 MULDIV(u32 funct, u32 rs, u32 rt)
{
  return R(rs, rt, 0, 0, funct);
}
constexpr u32 MULT = 0x18, MULTU = 0x19, DIV = 0x1A, DIVU = 0x1B;
constexpr u32 JR(u32 rs)
{
  return R(rs, 0, 0, 0, 0x08);
}
constexpr u32 JALR(u32 rd, u32 rs)
{
  return R(rs, 0, rd, 0, 0x09);
}
// The offset counts words from the delay slot, so a branch at word n leads to word n + 1 + words.
// BEQ(T1, 0, 2) at word 1 leads to word 4.
constexpr u32 BEQ(u32 rs, u32 rt, u32 words)
{
  return I(0x04, rs, rt, words);
}
// These branches share one opcode, and kind, in the place of rt, picks the comparison and whether
// ra receives the link.
constexpr u32 REGIMM(u32 rs, u32 kind, u32 words)
{
  return I(0x01, rs, kind, words);
}
constexpr u32 BLTZ = 0x00, BGEZ = 0x01, BLTZAL = 0x10, BGEZAL = 0x11;
constexpr u32 MFC0(u32 rt, u32 rd)
{
  return (0x10u << 26) | (rt << 16) | (rd << 11);
}
constexpr u32 MTC0(u32 rt, u32 rd)
{
  return (0x10u << 26) | (4u << 21) | (rt << 16) | (rd << 11);
}
constexpr u32 CTC2(u32 rt, u32 rd)
{
  return (0x12u << 26) | (6u << 21) | (rt << 16) | (rd << 11);
}
constexpr u32 LH(u32 rt, u32 base, u32 off)
{
  return I(0x21, base, rt, off);
}

// Code at CODE_ADDRESS (each word as written, offsets included) with the given registers, the rest zero.
Stream Directed(std::initializer_list<u32> code, std::initializer_list<std::pair<u32, u32>> regs)
{
  Stream s;
  s.units.push_back(Unit{std::vector<u32>(code)});
  // S6 and 23 point at RAM and scratchpad data in these streams, so a load or store through S6
  // needs no setup of its own.
  s.gpr[S6] = RAM_DATA_ADDRESS;
  s.gpr[23] = SCRATCHPAD_DATA_ADDRESS;
  // Applied last, so a case can replace the two data pointers as well.
  for (const auto& [r, v] : regs)
    s.gpr[r] = v;
  return s;
}

// Starts the stream as if an earlier block had ended in a load: reg still holds its old value for
// the first instruction and takes the new one after it. The stream is passed by value, so a call
// can wrap Directed directly.
Stream WithLoadInFlight(Stream s, u32 reg, u32 value)
{
  s.load_delay_reg = static_cast<u8>(reg);
  s.load_delay_value = value;
  return s;
}

// The address of word n of the code.
constexpr u32 At(u32 n)
{
  // Used for expected links as well as targets: a linking branch at word 0 has its delay slot at
  // word 1 and so leaves At(2) in ra.
  return CODE_ADDRESS + n * 4;
}

struct Case
{
  const char* name;
  Stream stream;
  // Whether the recompiler raises memory exceptions. The overflow and misaligned-jump cases need
  // it on.
  bool exceptions;
  // Checks the outcome of the NewRec run against fixed values, apart from the comparison with the
  // interpreter.
  std::function<void(const Outcome&)> expect;
};

// After a division hi is the remainder and lo the quotient. After a multiply they are the upper
// and lower halves of the 64-bit product.
void ExpectHiLo(const Outcome& o, u32 hi, u32 lo)
{
  EXPECT_EQ(o.hi, hi);
  EXPECT_EQ(o.lo, lo);
}

// Loads rs and rt as constants in the block (folded at compile time) or leaves them in registers (run time).
Stream MulDiv(u32 funct, u32 s, u32 t, bool constant)
{
  // ORI zero-extends its immediate, so the halves join without a carry to correct: 0xFFFFFFF9 is
  // LUI 0xFFFF, then ORI 0xFFF9.
  if (constant)
    return Directed(
        {LUI(T0, s >> 16), ORI(T0, T0, s & 0xFFFF), LUI(T1, t >> 16), ORI(T1, T1, t & 0xFFFF), MULDIV(funct, T0, T1)},
        {});
  return Directed({MULDIV(funct, T0, T1)}, {{T0, s}, {T1, t}});
}

std::vector<Case> Cases()
{
  std::vector<Case> cases;
  // Division by zero raises nothing on this CPU: hi keeps the dividend, and lo is -1, or 1 for a
  // negative signed dividend. 0x80000000 / -1 does not fit and leaves the dividend in lo. The
  // host's div and idiv fault on a zero divisor, and idiv on that overflow too, so generated code
  // has to handle these itself. Signed division rounds toward zero: -7 / 2 is -3, remainder -1.
  const struct
  {
    const char* name;
    u32 funct, s, t, hi, lo;
  } muldiv[] = {
      {"div 5 / 0", DIV, 5, 0, 5, 0xFFFFFFFF},
      {"div -5 / 0", DIV, 0xFFFFFFFB, 0, 0xFFFFFFFB, 1},
      {"div 0 / 0", DIV, 0, 0, 0, 0xFFFFFFFF},
      {"div 0x80000000 / -1", DIV, 0x80000000, 0xFFFFFFFF, 0, 0x80000000},
      {"div -7 / 2", DIV, 0xFFFFFFF9, 2, 0xFFFFFFFF, 0xFFFFFFFD},
      {"divu 7 / 0", DIVU, 7, 0, 7, 0xFFFFFFFF},
      {"divu 0xFFFFFFFF / 2", DIVU, 0xFFFFFFFF, 2, 1, 0x7FFFFFFF},
      {"mult 0xFFFFFFFF * 2", MULT, 0xFFFFFFFF, 2, 0xFFFFFFFF, 0xFFFFFFFE},
      {"multu 0xFFFFFFFF * 2", MULTU, 0xFFFFFFFF, 2, 1, 0xFFFFFFFE},
  };
  for (const auto& m : muldiv)
  {
    for (const bool constant : {false, true})
    {
      // hi and lo are captured by copy because the table is local to this function and the cases
      // outlive it.
      cases.push_back({m.name, MulDiv(m.funct, m.s, m.t, constant), true,
                       [hi = m.hi, lo = m.lo](const Outcome& o) { ExpectHiLo(o, hi, lo); }});
    }
  }

  // Only the low five bits of the count matter: 33 & 31 is 1, and the top bit shifted out is lost.
  cases.push_back({"sllv by 33 shifts by 1", Directed({SLLV(T2, T1, T0)}, {{T0, 33}, {T1, 0x40000001}}), true,
                   [](const Outcome& o) { EXPECT_EQ(o.gpr[T2], 0x80000002u); }});
  cases.push_back({"sllv by 32 leaves rt", Directed({SLLV(T2, T1, T0)}, {{T0, 32}, {T1, 0x40000001}}), true,
                   [](const Outcome& o) { EXPECT_EQ(o.gpr[T2], 0x40000001u); }});
  // Signed, -1 < 0 gives 1. Code that cleared t0 before comparing would test 0 < 0 and leave 0.
  cases.push_back({"slt with rd = rs compares the old rs", Directed({SLT(T0, T0, T1)}, {{T0, 0xFFFFFFFF}, {T1, 0}}),
                   true, [](const Outcome& o) { EXPECT_EQ(o.gpr[T0], 1u); }});

  // Overflow: excode 12 at the instruction, the destination untouched; through registers and through constants.
  const auto overflowed = [](const Outcome& o, u32 pc)
  {
    // The exception code sits in bits 2 to 6 of CAUSE.
    EXPECT_EQ((o.cause >> 2) & 0x1F, 12u);
    EXPECT_EQ(o.epc, pc);
    // The value t2 was given at the start, so a sum written before the overflow test would show
    // here.
    EXPECT_EQ(o.gpr[T2], 0x1234u);
  };
  cases.push_back({"add 0x7FFFFFFF + 1 overflows",
                   Directed({ADD(T2, T0, T1)}, {{T0, 0x7FFFFFFF}, {T1, 1}, {T2, 0x1234}}), true,
                   [overflowed](const Outcome& o) { overflowed(o, At(0)); }});
  // The add is word 3, after the three instructions that load its constants, hence At(3).
  cases.push_back({"add of two constants overflows",
                   Directed({LUI(T0, 0x7FFF), ORI(T0, T0, 0xFFFF), I(0x09, 0, T1, 1), ADD(T2, T0, T1)}, {{T2, 0x1234}}),
                   true, [overflowed](const Outcome& o) { overflowed(o, At(3)); }});
  cases.push_back({"addi of a constant overflows",
                   Directed({LUI(T0, 0x7FFF), ORI(T0, T0, 0xFFFF), I(0x08, T0, T2, 1)}, {{T2, 0x1234}}), true,
                   [overflowed](const Outcome& o) { overflowed(o, At(2)); }});
  cases.push_back({"sub 0x80000000 - 1 overflows",
                   Directed({SUB(T2, T0, T1)}, {{T0, 0x80000000}, {T1, 1}, {T2, 0x1234}}), true,
                   [overflowed](const Outcome& o) { overflowed(o, At(0)); }});

  // A misaligned jump target: address error (excode 4) with BadVAddr the target.
  const auto misaligned = [](const Outcome& o)
  {
    EXPECT_EQ((o.cause >> 2) & 0x1F, 4u);
    EXPECT_EQ(o.bad_vaddr, At(8) + 2);
  };
  cases.push_back({"jr to a misaligned register", Directed({JR(T0), 0}, {{T0, At(8) + 2}}), true, misaligned});
  cases.push_back({"jr to a misaligned constant",
                   Directed({LUI(T0, At(8) >> 16), ORI(T0, T0, (At(8) + 2) & 0xFFFF), JR(T0), 0}, {}), true,
                   misaligned});

  // Faults the fuzzer found.
  cases.push_back(
      {"jalr rd = rs jumps to the old rs",
       Directed({LUI(T7, At(5) >> 16), ORI(T7, T7, At(5) & 0xFFFF), JALR(T7, T7), 0, I(0x09, 0, V0, 1)}, {}), true,
       [](const Outcome& o)
       {
         // The link, At(4), is the address of the instruction that sets v0. A jump through the
         // already overwritten t7 would land there and leave 1, while the old t7 leads past it to
         // word 5.
         EXPECT_EQ(o.gpr[V0], 0u);
         EXPECT_EQ(o.gpr[T7], At(4));
       }});
  cases.push_back({"bltzal ra compares the old ra",
                   Directed({REGIMM(RA, BLTZAL, 1), 0, I(0x09, 0, V0, 1)}, {{RA, 0x10}}), true,
                   [](const Outcome& o) { EXPECT_EQ(o.gpr[V0], 1u); }});
  cases.push_back({"bltzal ra compares the old constant ra",
                   Directed({I(0x09, 0, RA, 0x10), REGIMM(RA, BLTZAL, 1), 0, I(0x09, 0, V0, 1)}, {}), true,
                   [](const Outcome& o) { EXPECT_EQ(o.gpr[V0], 1u); }});
  // MFC0 delivers its value after a delay, so the branch still sees 0x1F, is not taken and lets
  // word 3 set v0. A taken branch would go to word 4 and leave v0 at 0.
  cases.push_back({"a branch after mfc0 compares the old register",
                   Directed({MFC0(T1, 5), BEQ(T1, 0, 2), 0, I(0x09, 0, V0, 1)}, {{T1, 0x1F}}), true,
                   [](const Outcome& o) { EXPECT_EQ(o.gpr[V0], 1u); }});
  // Shifting by register 0 copies ra, so t1 shows what the slot read: the link, not the 0x10000 ra
  // started with.
  cases.push_back({"bltzal's delay slot reads the link",
                   Directed({REGIMM(A1, BLTZAL, 1), SLLV(T1, RA, 0)}, {{A1, 0xFFFFFFFF}, {RA, 0x10000}}), true,
                   [](const Outcome& o) { EXPECT_EQ(o.gpr[T1], At(2)); }});
  // Register 0 is not negative, so the branch is taken. The link is written before the slot runs,
  // and the slot's 7 must survive.
  cases.push_back({"bgezal's delay slot overwrites the link", Directed({REGIMM(0, BGEZAL, 1), I(0x09, 0, RA, 7)}, {}),
                   true, [](const Outcome& o) { EXPECT_EQ(o.gpr[RA], 7u); }});
  // Dividing by v0 = 1 leaves the dividend in lo, which makes the link visible there.
  cases.push_back({"bltzal's delay slot divides by the link",
                   Directed({REGIMM(A1, BLTZAL, 1), MULDIV(DIVU, RA, V0)}, {{A1, 0xFFFFFFFF}, {V0, 1}}), true,
                   [](const Outcome& o) { EXPECT_EQ(o.lo, At(2)); }});
  // The 32 control registers follow the 32 data registers in the outcome, so control register 3 is
  // entry 35.
  cases.push_back({"bgezal's delay slot moves the link to the GTE", Directed({REGIMM(0, BGEZAL, 1), CTC2(RA, 3)}, {}),
                   true, [](const Outcome& o) { EXPECT_EQ(o.gte[32 + 3], At(2)); }});
  cases.push_back({"an overflow in a taken branch's delay slot sets CAUSE bit 30",
                   Directed({REGIMM(0, BGEZ, 1), SUB(T2, T0, T1)}, {{T0, 0x80000000}, {T1, 1}}), true,
                   [](const Outcome& o)
                   {
                     // The mask keeps bit 31 (in a delay slot), bit 30 (branch taken) and the
                     // exception code: 0x30 >> 2 is 12, overflow.
                     EXPECT_EQ(o.cause & 0xC000007C, 0xC0000030u);
                     // For a fault in a delay slot EPC names the branch, At(0), so that returning
                     // runs both again.
                     EXPECT_EQ(o.epc, At(0));
                   }});
  // The addition changes no value, but its write to s4 is what drops the pending halfword.
  // Removing it as a no-op would let the load land.
  cases.push_back({"addu r, r, zero in a load delay slot cancels the load",
                   Directed({LH(S4, S6, 0), R(S4, 0, S4, 0, 0x21)}, {{S4, 0x2750F7E3}}), false,
                   [](const Outcome& o) { EXPECT_EQ(o.gpr[S4], 0x2750F7E3u); }});
  // 0x0301 in the status register enables interrupts and unmasks the two software ones. The write
  // of 0x300 to CAUSE in the jump's delay slot then requests both. By then the jump is done, so
  // EPC must be its target and word 7, which sets s0, must not run.
  cases.push_back({"an interrupt unmasked in a jump's delay slot returns to the target",
                   Directed({LUI(AT, 0x4000), ORI(AT, AT, 0x0301), MTC0(AT, 12), LUI(T1, At(8) >> 16),
                             ORI(T1, T1, At(8) & 0xFFFF), JR(T1), MTC0(V1, 13), I(0x09, 0, S0, 1)},
                            {{V1, 0x300}}),
                   false,
                   [](const Outcome& o)
                   {
                     EXPECT_EQ((o.cause >> 2) & 0x1F, 0u);
                     EXPECT_EQ(o.epc, At(8));
                     EXPECT_EQ(o.gpr[S0], 0u);
                   }});
  // The word's top six bits are 0x14, an opcode this CPU does not define. The instruction before
  // it must have taken effect and the one after it must not.
  cases.push_back({"a reserved opcode raises its exception at the instruction",
                   Directed({I(0x09, 0, V0, 1), 0x50000000, I(0x09, 0, V1, 1)}, {}), true,
                   [](const Outcome& o)
                   {
                     EXPECT_EQ((o.cause >> 2) & 0x1F, 10u);
                     EXPECT_EQ(o.epc, At(1));
                     EXPECT_EQ(o.gpr[V0], 1u);
                     EXPECT_EQ(o.gpr[V1], 0u);
                   }});
  cases.push_back({"mtc1 raises coprocessor unusable for unit 1",
                   Directed({(0x11u << 26) | (4u << 21) | (T0 << 16), I(0x09, 0, V1, 1)}, {}), false,
                   [](const Outcome& o)
                   {
                     // Bits 28 and 29 name the coprocessor, here 1, and 0x2C >> 2 is exception
                     // code 11.
                     EXPECT_EQ(o.cause & 0x3000007C, 0x1000002Cu);
                     EXPECT_EQ(o.epc, At(0));
                     EXPECT_EQ(o.gpr[V1], 0u);
                   }});

  // A load the previous block left in flight.
  cases.push_back({"a load in flight completes after the first instruction",
                   WithLoadInFlight(Directed({R(T0, 0, V0, 0, 0x21), R(T0, 0, V1, 0, 0x21)}, {{T0, 1}}), T0, 5), true,
                   [](const Outcome& o)
                   {
                     // The first copy reads t0 before the load lands, the second after it.
                     EXPECT_EQ(o.gpr[V0], 1u);
                     EXPECT_EQ(o.gpr[V1], 5u);
                   }});
  cases.push_back({"a first instruction that writes the register of a load in flight cancels the load",
                   WithLoadInFlight(Directed({ORI(T0, 0, 7), R(T0, 0, V1, 0, 0x21)}, {{T0, 1}}), T0, 5), true,
                   [](const Outcome& o)
                   {
                     // A late completion would put the load's 5 over the 7 just written.
                     EXPECT_EQ(o.gpr[T0], 7u);
                     EXPECT_EQ(o.gpr[V1], 7u);
                   }});
  // One block entered first with no load in flight, then twice with its loop's load of t0 in flight, which its
  // first instruction must not see yet: v0 = 1 + 1 + 3.
  cases.push_back({"a block entered with and without a load in flight",
                   Directed({ORI(T2, 0, 3), I(0x2B, S6, T2, 0), (0x02u << 26) | ((At(4) >> 2) & 0x03FFFFFF), 0,
                             R(V0, T0, V0, 0, 0x21), I(0x09, T1, T1, 1), I(0x05, T1, T2, 0xFFFD), I(0x23, S6, T0, 0)},
                            {{T0, 1}}),
                   true,
                   [](const Outcome& o)
                   {
                     // The SW puts 3 where the LW in the branch's delay slot reads it. The first
                     // turn adds the initial 1, the second adds 1 again because the load has not
                     // landed yet, and the third adds 3. The branch at word 6 goes back to word 4
                     // until t1 reaches t2 = 3.
                     EXPECT_EQ(o.gpr[V0], 5u);
                     EXPECT_EQ(o.gpr[T0], 3u);
                     EXPECT_EQ(o.gpr[T1], 3u);
                   }});
  // The branch itself is the first instruction and writes ra, so it cancels the load just as an
  // ORI would.
  cases.push_back({"bgezal's link wins over a load in flight to ra",
                   WithLoadInFlight(Directed({REGIMM(0, BGEZAL, 1), 0}, {}), RA, 0x7FFF), true,
                   [](const Outcome& o) { EXPECT_EQ(o.gpr[RA], At(2)); }});
  cases.push_back({"with no load in flight the spare slot takes the completion",
                   WithLoadInFlight(Directed({I(0x09, T0, T0, 1)}, {}), 34, 0xCAFEF00D), true,
                   [](const Outcome& o)
                   {
                     // Index 34 is no guest register. The value must end up in the spare slot, and
                     // the loop shows that none of the 32 registers received it.
                     EXPECT_EQ(o.spare, 0xCAFEF00Du);
                     for (u32 r = 0; r < 32; r++)
                       EXPECT_NE(o.gpr[r], 0xCAFEF00Du) << r;
                   }});
  return cases;
}

TEST(NewRecDirectedStreams, MatchTheInterpreterAndTheConsole)
{
  for (const Case& c : Cases())
  {
    SCOPED_TRACE(c.name);
    const Config config{CPUExecutionMode::NewRec, c.exceptions};
    const Outcome o = CPUFuzz::Run(c.stream, config);
    // An unfinished run has no final state worth comparing. The assertion ends the whole test, so
    // later cases do not run.
    ASSERT_TRUE(o.finished);
    c.expect(o);
    // The expectations look at a few registers only. Check reports differences from the
    // interpreter, which also covers state a case does not name.
    EXPECT_EQ(Check(c.stream, config), "") << Describe(c.stream);
  }
}

TEST(NewRecDirectedStreams, ALoopInUncachedCodeStillRunsEvents)
{
  // The mirror of the stop handler above the first 2 MiB has no block tables: it runs through the uncached
  // interpreter, and its closing loop must still let the stop event run.
  constexpr u32 MIRRORED_HANDLER = 0x80200080;
  // A jump holds 26 bits of word address and takes the top four bits from its own location, so
  // this reaches 0x80200080 only from code in the same 256 MiB region.
  const Stream s = Directed({(0x02u << 26) | ((MIRRORED_HANDLER >> 2) & 0x03FFFFFF), 0}, {});
  const Outcome o = CPUFuzz::Run(s, Config{CPUExecutionMode::NewRec, true});
  // Finishing is the whole test: if the loop kept events from running, the stop event would not
  // end the run.
  EXPECT_TRUE(o.finished);
}

} // namespace

// The x86-64 emitters of the register-cache recompiler: their bytes against a reference assembled at the same
// address, and snippets run against a CPU state of the test's own.
#include "core/cpu/recompiler/cpu_recompiler_code_generator.h"

#include "support/recompiler_code_generator_fixture.h"

#include <gtest/gtest.h>

#include <limits>

using namespace RecompilerTest;
using CPU::Reg;
using E = Xbyak::CodeGenerator;

namespace
{

// Fixture for the byte comparisons. One open generator serves the whole test, so successive emits
// follow one another in the same block; nothing here finalises or runs that code, which lets a
// test name registers it never loaded.
class CodeGeneratorX64Test : public CodeGeneratorFixture
{
protected:
  // The base fixture is set up before the generator is made, and TearDown goes the other way, so
  // the generator lives only inside the base fixture's lifetime.
  void SetUp() override
  {
    CodeGeneratorFixture::SetUp();
    m_gen = std::make_unique<TestGenerator>();
    m_gen->EmitBeginBlock(true);
  }
  void TearDown() override
  {
    m_gen.reset();
    CodeGeneratorFixture::TearDown();
  }

  // The bytes emit() adds, and what the reference makes of ref() at the same place.
  void ExpectBytes(const std::function<void()>& emit, const std::function<void(E&)>& ref)
  {
    // The start address is taken before emitting because the reference must be assembled there
    // too: near jumps and calls encode the distance from their own position, so the same
    // instruction elsewhere gives different bytes.
    const u8* start = m_gen->Here();
    emit();
    const std::vector<u8> actual = BytesBetween(start, m_gen->Here());
    EXPECT_EQ(actual, ReferenceAt(start, ref));
  }

  RegisterCache& rc() { return m_gen->Cache(); }

  std::unique_ptr<TestGenerator> m_gen;
};

// Names a host register without a register cache behind it, so a test can pass any register as an
// operand without allocating it first.
Value Reg32(HostReg reg)
{
  return Value::FromHostReg(nullptr, reg, RegSize_32);
}

//////////////////////////////////////////////////////////////////////////
// Bytes
//////////////////////////////////////////////////////////////////////////

TEST_F(CodeGeneratorX64Test, AddOfOneIsASingleAddWithAnEightBitImmediate)
{
  // The bytes are spelled out instead of assembled as a reference, so this check does not depend
  // on which encoding Xbyak picks for the same add.
  const u8* start = m_gen->Here();
  m_gen->EmitAdd(R12, R12, Value::FromConstantU32(1), false);
  EXPECT_EQ(BytesBetween(start, m_gen->Here()), (std::vector<u8>{0x41, 0x83, 0xC4, 0x01})); // add r12d, 1
}

TEST_F(CodeGeneratorX64Test, WideSixtyFourBitConstantsGoThroughAScratch)
{
  // rbx is the first free register of the allocation order.
  ExpectBytes([&] { m_gen->EmitAdd(R12, R12, Value::FromConstantU64(0x100000000ull), false); },
              [](E& e)
              {
                // A 64-bit add takes at most a 32-bit immediate, sign-extended. 0x100000000 does
                // not fit, so it has to be loaded into a register first.
                e.mov(e.rbx, 0x100000000ull);
                e.add(e.r12, e.rbx);
              });
  // The scratch must be handed back once the add is emitted; one kept allocated would push later
  // allocations onto other registers.
  EXPECT_FALSE(rc().IsHostRegInUse(RBX));
  // All ones is -1 after sign extension, so this 64-bit constant still fits an immediate and needs
  // no scratch.
  ExpectBytes([&] { m_gen->EmitAdd(R12, R12, Value::FromConstantU64(~0ull), false); }, [](E& e) { e.add(e.r12, -1); });
}

TEST_F(CodeGeneratorX64Test, AVariableShiftKeepsALiveRcx)
{
  // x86 takes a variable shift count only in cl. Holding rcx as allocated makes it live, so the
  // emitter has to save it around the shift.
  Value rcx_user = rc().AllocateScratch(RegSize_32, RCX);
  ExpectBytes([&] { m_gen->EmitShl(R12, R12, RegSize_32, Reg32(R8)); },
              [](E& e)
              {
                e.push(e.rcx);
                e.mov(e.cl, e.r8b);
                e.shl(e.r12d, e.cl);
                e.pop(e.rcx);
              });
  // With rcx free again the same call may overwrite it, and the push and pop disappear.
  rcx_user.ReleaseAndClear();
  ExpectBytes([&] { m_gen->EmitShl(R12, R12, RegSize_32, Reg32(R8)); },
              [](E& e)
              {
                e.mov(e.cl, e.r8b);
                e.shl(e.r12d, e.cl);
              });
}

// The one-operand multiply takes one factor in eax and leaves the product in edx:eax, high half in
// edx. EmitMul's first target is the high half and its second the low half.
TEST_F(CodeGeneratorX64Test, MultiplyRoutesTheProductByItsTargets)
{
  // Into rdx:rax the product is already in place.
  ExpectBytes([&] { m_gen->EmitMul(RDX, RAX, Reg32(R8), Reg32(R9), true); },
              [](E& e)
              {
                e.mov(e.eax, e.r9d);
                e.imul(e.r8d);
              });
  // Into rax:rdx one exchange.
  ExpectBytes([&] { m_gen->EmitMul(RAX, RDX, Reg32(R8), Reg32(R9), false); },
              [](E& e)
              {
                e.mov(e.eax, e.r9d);
                e.mul(e.r8d);
                // The high half arrives in rdx but is wanted in rax, and the low half the other
                // way round. Two plain moves would overwrite one half before it was read.
                e.xchg(e.rax, e.rdx);
              });
}

TEST_F(CodeGeneratorX64Test, ACallPadsTheStackForAnOddNumberOfPushes)
{
  // The unary plus turns the captureless lambda into a plain function pointer, which gives the
  // call a fixed address to encode. The function is never entered here.
  static constexpr auto target = +[]() {};
  // r8, r9 and r10 are registers a called function may overwrite, so each one held here costs a
  // push before the call and a pop after it.
  Value a = rc().AllocateScratch(RegSize_32, R8);
  Value b = rc().AllocateScratch(RegSize_32, R9);
  Value c = rc().AllocateScratch(RegSize_32, R10);
  // pending_ticks goes from its register to the state before the call and comes back after it.
  const auto ticks = [](E& e) { return e.dword[e.rbp + QB_CPU_STATE_OFFSET(pending_ticks)]; };
  ExpectBytes([&] { m_gen->EmitFunctionCall(nullptr, target); },
              [&](E& e)
              {
                // esi does not survive a call either, and the callee may itself charge cycles to
                // the state, so the value is written out before the call and read back afterwards,
                // not restored from the stack.
                e.mov(ticks(e), e.esi);
                e.push(e.r8);
                e.push(e.r9);
                e.push(e.r10);
                // Three pushes move the stack by 24 bytes; 8 more make 32, which keeps the 16-byte
                // alignment the calling convention asks for at a call.
                e.sub(e.rsp, 8);
                e.call(reinterpret_cast<const void*>(target));
                e.mov(e.esi, ticks(e));
                e.add(e.rsp, 8);
                e.pop(e.r10);
                e.pop(e.r9);
                e.pop(e.r8);
              });
  // With an even count no padding.
  c.ReleaseAndClear();
  // Two pushes are 16 bytes, so the alignment already holds.
  ExpectBytes([&] { m_gen->EmitFunctionCall(nullptr, target); },
              [&](E& e)
              {
                e.mov(ticks(e), e.esi);
                e.push(e.r8);
                e.push(e.r9);
                e.call(reinterpret_cast<const void*>(target));
                e.mov(e.esi, ticks(e));
                e.pop(e.r9);
                e.pop(e.r8);
              });
}

TEST_F(CodeGeneratorX64Test, SetConditionResultZeroExtends)
{
  ExpectBytes([&] { m_gen->EmitSetConditionResult(R13, RegSize_32, Condition::Below); },
              [](E& e)
              {
                // setb writes only the low byte and leaves the other bits of r13 as they were.
                // Without the movzx a 32-bit read of the result could see stale bits.
                e.setb(e.r13b);
                e.movzx(e.r13d, e.r13b);
              });
}

TEST_F(CodeGeneratorX64Test, HostRegisterNames)
{
  struct NameCase
  {
    HostReg reg;
    RegSize size;
    const char* name;
  };
  // The numbers are the hardware's register encodings, so 6 and 7 are rsi and rdi, whose low bytes
  // are called sil and dil. The last two rows use a register number past 15 and a size cast from a
  // plain 4.
  for (const NameCase& c :
       {NameCase{6, RegSize_8, "sil"}, NameCase{0, RegSize_32, "eax"}, NameCase{8, RegSize_32, "r8d"},
        NameCase{7, RegSize_8, "dil"}, NameCase{12, RegSize_16, "r12w"}, NameCase{15, RegSize_64, "r15"},
        NameCase{16, RegSize_32, ""}, NameCase{3, static_cast<RegSize>(4), ""}})
  {
    EXPECT_STREQ(CodeGenerator::GetHostRegName(c.reg, c.size), c.name) << c.reg << " " << static_cast<int>(c.size);
  }
}

TEST_F(CodeGeneratorX64Test, BitBranchesUseBtAboveBitSevenAndTestBelow)
{
  Xbyak::Label label;
  const u8* start = m_gen->Here();
  m_gen->EmitBranchIfBitClear(R12, RegSize_32, 16, &label);
  m_gen->EmitBranchIfBitClear(R12, RegSize_32, 3, &label);
  // Both jumps are forward, so their displacements are filled in only when the label is bound. The
  // bytes have to be read after this.
  m_gen->EmitBindLabel(&label);
  const std::vector<u8> actual = BytesBetween(start, m_gen->Here());
  EXPECT_EQ(actual, ReferenceAt(start,
                                [](E& e)
                                {
                                  Xbyak::Label l;
                                  // bt copies the chosen bit into the carry flag, so a clear bit
                                  // means jnc. test with the mask 1 << 3 = 8 sets the zero flag
                                  // instead, so there a clear bit means jz.
                                  e.bt(e.r12d, 16);
                                  e.jnc(l);
                                  e.test(e.r12d, 8);
                                  e.jz(l);
                                  e.L(l);
                                }));
}

//////////////////////////////////////////////////////////////////////////
// Block protection check
//////////////////////////////////////////////////////////////////////////

struct ProtectCase
{
  // The length of the block in guest words, followed by how the check is expected to split it. 11
  // words are 44 bytes: two chunks of 16, one of 8 and one of 4.
  u32 words;
  u32 sse_chunks;
  bool eight_byte;
  bool four_byte;
};

class BlockProtectCheckTest : public CodeGeneratorX64Test, public ::testing::WithParamInterface<ProtectCase>
{
};

TEST_P(BlockProtectCheckTest, ComparesInChunksOfSixteenThenEightThenFour)
{
  const ProtectCase& c = GetParam();
  // Only the addresses of these arrays matter, since they end up as immediates in the code; the
  // comparison itself is not run in this test.
  static const u32 ram[16] = {};
  static const u32 shadow[16] = {};
  const void* stub = CPU::CodeCache::g_discard_and_recompile_block;
  ExpectBytes(
      [&] {
        m_gen->EmitBlockProtectCheck(reinterpret_cast<const u8*>(ram), reinterpret_cast<const u8*>(shadow),
                                     c.words * 4);
      },
      [&](E& e)
      {
        // rsi holds pending_ticks: the copy's pointer goes to rax.
        e.mov(e.rdi, reinterpret_cast<uintptr_t>(ram));
        e.mov(e.rax, reinterpret_cast<uintptr_t>(shadow));
        u32 offset = 0;
        for (u32 i = 0; i < c.sse_chunks; i++, offset += 16)
        {
          // xmm0 gathers the verdict: the first chunk is compared in it directly, and each later
          // one is compared in xmm1 and then ANDed in. A mismatch in one chunk therefore survives
          // to the single test at the end.
          const Xbyak::Xmm& x = (i == 0) ? e.xmm0 : e.xmm1;
          e.movups(x, e.xword[e.rdi + offset]);
          e.pcmpeqd(x, e.xword[e.rax + offset]);
          if (i > 0)
            e.pand(e.xmm0, e.xmm1);
        }
        if (c.sse_chunks > 0)
        {
          // pcmpeqd sets a dword to all ones where it matches, and movmskps collects the top bit
          // of each of the four. 0xF means that all four lanes matched in every chunk.
          e.movmskps(e.edx, e.xmm0);
          e.cmp(e.edx, 0xF);
          e.jne(stub);
        }
        if (c.eight_byte)
        {
          e.mov(e.rdx, e.qword[e.rdi + offset]);
          e.cmp(e.rdx, e.qword[e.rax + offset]);
          e.jne(stub);
          // The four-byte compare starts after these eight bytes. For 11 words the offsets are 0
          // and 16 for the chunks, 32 for the qword and 40 for the dword.
          offset += 8;
        }
        if (c.four_byte)
        {
          e.mov(e.edx, e.dword[e.rdi + offset]);
          e.cmp(e.edx, e.dword[e.rax + offset]);
          e.jne(stub);
        }
      });
}

// 3 words are too short for a 16-byte chunk, 4 and 8 split into whole chunks with no tail, and 11
// goes through all three widths.
INSTANTIATE_TEST_SUITE_P(Sizes, BlockProtectCheckTest,
                         ::testing::Values(ProtectCase{3, 0, true, true}, ProtectCase{4, 1, false, false},
                                           ProtectCase{8, 2, false, false}, ProtectCase{11, 2, true, true}),
                         [](const auto& info) { return std::to_string(info.param.words) + "Words"; });

//////////////////////////////////////////////////////////////////////////
// Executed snippets
//////////////////////////////////////////////////////////////////////////

class CodeGeneratorRunTest : public CodeGeneratorFixture
{
protected:
  // Refers straight into the state the snippet works on, so it serves both to set inputs before
  // Run and to read results after it.
  u32& GuestReg(u32 reg) { return m_state->regs.r[reg]; }

  // Loads guest registers 1 and 2 into two allocated registers.
  static std::pair<Value, Value> LoadOperands(TestGenerator& gen)
  {
    // The Values are moved out to the caller, which keeps both registers allocated. If they were
    // released here, the next AllocateScratch could hand out an operand's register for the result.
    Value a = gen.Cache().AllocateScratch(RegSize_32);
    Value b = gen.Cache().AllocateScratch(RegSize_32);
    gen.EmitLoadCPUStructField(a.host_reg, RegSize_32, StateRegOffset(1));
    gen.EmitLoadCPUStructField(b.host_reg, RegSize_32, StateRegOffset(2));
    return {std::move(a), std::move(b)};
  }
  static void StoreResult(TestGenerator& gen, u32 reg, HostReg host)
  {
    gen.EmitStoreCPUStructField(StateRegOffset(reg), Value::FromHostReg(&gen.Cache(), host, RegSize_32));
  }
};

enum class Op
{
  Add,
  Sub,
  Shl,
  Shr,
  Sar,
  // The two Const operations give the emitter the amount as a constant at compile time; the others
  // pass it in a register.
  ShlConst,
  SarConst,
};

struct AluRunCase
{
  Op op;
  u32 a, b, expected;
};

TEST_F(CodeGeneratorRunTest, ArithmeticAndShiftsGiveTheGuestResults)
{
  // Shift amounts count modulo 32, so 1 << 33 is 1 << 1 = 2. The zero amounts must leave the value
  // as it was, and the Sar rows show the sign bit being copied down.
  const AluRunCase cases[] = {
      {Op::Add, 0x7FFFFFFF, 1, 0x80000000},
      {Op::Add, 0xFFFFFFFF, 1, 0},
      {Op::Sub, 0, 1, 0xFFFFFFFF},
      {Op::Sub, 0x80000000, 1, 0x7FFFFFFF},
      {Op::Shl, 0x00000001, 31, 0x80000000},
      {Op::Shl, 0x12345678, 0, 0x12345678},
      {Op::Shl, 0x00000001, 33, 0x00000002},
      {Op::Shr, 0x80000000, 31, 1},
      {Op::Shr, 0x80000000, 0, 0x80000000},
      {Op::Sar, 0x80000000, 31, 0xFFFFFFFF},
      {Op::Sar, 0x80000000, 0, 0x80000000},
      {Op::ShlConst, 0xFFFFFFFF, 31, 0x80000000},
      {Op::ShlConst, 0xABCDEF01, 0, 0xABCDEF01},
      {Op::SarConst, 0x40000000, 31, 0},
      {Op::SarConst, 0x80000001, 0, 0x80000001},
  };
  for (const AluRunCase& c : cases)
  {
    // Every case gets a snippet of its own, because the operation and the constant amount are
    // fixed when the code is emitted.
    const void* code = Build(
        [&](TestGenerator& gen)
        {
          auto [a, b] = LoadOperands(gen);
          Value result = gen.Cache().AllocateScratch(RegSize_32);
          const Value amount = Value::FromConstantU32(c.b);
          switch (c.op)
          {
          case Op::Add:
            gen.EmitAdd(result.host_reg, a.host_reg, b, false);
            break;
          case Op::Sub:
            gen.EmitSub(result.host_reg, a.host_reg, b, false);
            break;
          case Op::Shl:
            gen.EmitShl(result.host_reg, a.host_reg, RegSize_32, b);
            break;
          case Op::Shr:
            gen.EmitShr(result.host_reg, a.host_reg, RegSize_32, b);
            break;
          case Op::Sar:
            gen.EmitSar(result.host_reg, a.host_reg, RegSize_32, b);
            break;
          case Op::ShlConst:
            gen.EmitShl(result.host_reg, a.host_reg, RegSize_32, amount);
            break;
          case Op::SarConst:
            gen.EmitSar(result.host_reg, a.host_reg, RegSize_32, amount);
            break;
          }
          StoreResult(gen, 3, result.host_reg);
        });
    GuestReg(1) = c.a;
    GuestReg(2) = c.b;
    // No case expects this value, so a snippet that fails to write its result cannot pass on what
    // an earlier case left behind.
    GuestReg(3) = 0xDEADBEEF;
    Run(code);
    EXPECT_EQ(GuestReg(3), c.expected) << "op " << static_cast<int>(c.op) << " " << std::hex << c.a << ", " << c.b;
  }
}

TEST_F(CodeGeneratorRunTest, MultiplyGivesBothHalvesForEveryTargetPair)
{
  struct Targets
  {
    HostReg hi, lo;
  };
  struct MulCase
  {
    u32 a, b;
    bool is_signed;
  };
  // Signed, 0x80000000 * 0xFFFFFFFF is -2^31 * -1 = 0x00000000'80000000; unsigned it is
  // 0x7FFFFFFF'80000000. The low halves agree, so only the high half shows whether the right
  // multiply was used.
  const MulCase cases[] = {{0x80000000, 0xFFFFFFFF, true}, {0x80000000, 0xFFFFFFFF, false},
                           {0xFFFFFFFF, 0xFFFFFFFF, true}, {0xFFFFFFFF, 0xFFFFFFFF, false},
                           {0x12345678, 0x9ABCDEF0, true}, {7, 0, false}};
  // The pairs are the multiply's natural one, the same swapped, one wholly outside rdx:rax, and
  // one with only the low half in place.
  for (const Targets t : {Targets{RDX, RAX}, Targets{RAX, RDX}, Targets{R12, R13}, Targets{R13, RAX}})
  {
    for (const MulCase& c : cases)
    {
      const void* code = Build(
          [&](TestGenerator& gen)
          {
            // The operands are pinned to r8 and r9, which appear in none of the target pairs, so
            // writing a target cannot destroy an operand.
            Value a = gen.Cache().AllocateScratch(RegSize_32, R8);
            Value b = gen.Cache().AllocateScratch(RegSize_32, R9);
            gen.EmitLoadCPUStructField(R8, RegSize_32, StateRegOffset(1));
            gen.EmitLoadCPUStructField(R9, RegSize_32, StateRegOffset(2));
            gen.EmitMul(t.hi, t.lo, a, b, c.is_signed);
            // Slot 32 of the register array takes the high half and slot 33 the low half; the
            // division test below puts its remainder and quotient in the same slots.
            StoreResult(gen, 32, t.hi);
            StoreResult(gen, 33, t.lo);
          });
      GuestReg(1) = c.a;
      GuestReg(2) = c.b;
      Run(code);
      // The signed operands are widened through s32 to s64 before multiplying, so that the host
      // computes the full 64-bit product with the right sign.
      const u64 product =
          c.is_signed
              ? static_cast<u64>(static_cast<s64>(static_cast<s32>(c.a)) * static_cast<s64>(static_cast<s32>(c.b)))
              : static_cast<u64>(c.a) * c.b;
      EXPECT_EQ(GuestReg(32), static_cast<u32>(product >> 32)) << std::hex << c.a << " * " << c.b;
      EXPECT_EQ(GuestReg(33), static_cast<u32>(product)) << std::hex << c.a << " * " << c.b;
    }
  }
}

// The guest's division rules around the host divide: a zero divisor and 0x80000000 / -1 never reach it.
void EmitGuestDivide(TestGenerator& gen, HostReg quotient, HostReg remainder, HostReg num, HostReg denom,
                     bool is_signed)
{
  LabelType divide, done;
  if (is_signed)
  {
    // The host's idiv raises a divide error both for a zero divisor and for the quotient 2^31,
    // hence the two detours. The quotient register is written before num and denom are read, so it
    // must be neither of them.
    LabelType not_zero, positive;
    gen.EmitCopyValue(quotient, Value::FromConstantU32(0x80000000));
    gen.EmitConditionalBranch(Condition::NotEqual, false, denom, Value::FromConstantU32(0), &not_zero);
    // Division by zero: the remainder is the dividend, and the quotient is 1 for a negative
    // dividend and -1 otherwise. -7 / 0 gives 1 and -7; 7 / 0 gives 0xFFFFFFFF and 7.
    gen.EmitCopyValue(remainder, Reg32(num));
    gen.EmitConditionalBranch(Condition::GreaterEqual, false, num, Value::FromConstantU32(0), &positive);
    gen.EmitCopyValue(quotient, Value::FromConstantU32(1));
    gen.EmitBranch(&done);
    gen.EmitBindLabel(&positive);
    gen.EmitCopyValue(quotient, Value::FromConstantU32(0xFFFFFFFF));
    gen.EmitBranch(&done);
    gen.EmitBindLabel(&not_zero);
    gen.EmitConditionalBranch(Condition::NotEqual, false, denom, Value::FromConstantU32(0xFFFFFFFF), &divide);
    // The quotient register still holds the 0x80000000 loaded at the top, so it doubles as the
    // comparison constant. When both tests fall through it is already the right answer and only
    // the remainder has to be set.
    gen.EmitConditionalBranch(Condition::NotEqual, false, num, Reg32(quotient), &divide);
    gen.EmitCopyValue(remainder, Value::FromConstantU32(0));
    gen.EmitBranch(&done);
  }
  else
  {
    // Unsigned division cannot overflow, so only the zero divisor needs a detour.
    gen.EmitConditionalBranch(Condition::NotEqual, false, denom, Value::FromConstantU32(0), &divide);
    gen.EmitCopyValue(quotient, Value::FromConstantU32(0xFFFFFFFF));
    gen.EmitCopyValue(remainder, Reg32(num));
    gen.EmitBranch(&done);
  }
  gen.EmitBindLabel(&divide);
  gen.EmitDiv(quotient, remainder, num, denom, RegSize_32, is_signed);
  gen.EmitBindLabel(&done);
}

TEST_F(CodeGeneratorRunTest, DivideGivesTheGuestResultsOnItsEdges)
{
  struct DivCase
  {
    u32 num, denom;
    bool is_signed;
    u32 lo, hi;
  };
  // lo is the quotient and hi the remainder. Signed division truncates towards zero, so -7 / 2 is
  // -3 with remainder -1; the same bits unsigned, 0xFFFFFFF9 / 2, give 0x7FFFFFFC with remainder
  // 1.
  const DivCase cases[] = {
      {0x80000000, 0xFFFFFFFF, true, 0x80000000, 0},
      {7, 0, true, 0xFFFFFFFF, 7},
      {static_cast<u32>(-7), 0, true, 1, static_cast<u32>(-7)},
      {7, 0, false, 0xFFFFFFFF, 7},
      {static_cast<u32>(-7), 2, true, static_cast<u32>(-3), static_cast<u32>(-1)},
      {0xFFFFFFF9, 2, false, 0x7FFFFFFC, 1},
      {100, 7, true, 14, 2},
  };
  struct Targets
  {
    HostReg quotient, remainder;
  };
  // The host divide leaves its quotient in eax and its remainder in edx. The pairs cover that
  // layout, its swap, two unrelated registers, and the remainder wanted where the quotient
  // arrives.
  for (const Targets t : {Targets{R12, R13}, Targets{RAX, RDX}, Targets{RDX, RAX}, Targets{R12, RAX}})
  {
    for (const DivCase& c : cases)
    {
      const void* code = Build(
          [&](TestGenerator& gen)
          {
            Value num = gen.Cache().AllocateScratch(RegSize_32, R8);
            Value denom = gen.Cache().AllocateScratch(RegSize_32, R9);
            gen.EmitLoadCPUStructField(R8, RegSize_32, StateRegOffset(1));
            gen.EmitLoadCPUStructField(R9, RegSize_32, StateRegOffset(2));
            EmitGuestDivide(gen, t.quotient, t.remainder, R8, R9, c.is_signed);
            StoreResult(gen, 33, t.quotient);
            StoreResult(gen, 32, t.remainder);
          });
      GuestReg(1) = c.num;
      GuestReg(2) = c.denom;
      Run(code);
      EXPECT_EQ(GuestReg(33), c.lo) << std::hex << c.num << " / " << c.denom << (c.is_signed ? " signed" : "");
      EXPECT_EQ(GuestReg(32), c.hi) << std::hex << c.num << " / " << c.denom << (c.is_signed ? " signed" : "");
    }
  }
}

TEST_F(CodeGeneratorRunTest, AChangedWordReachesTheDiscardStub)
{
  using namespace Xbyak::util;
  // A landing in place of the discard stub: eax = 1.
  u8* const landing = CPU::CodeCache::GetFreeCodePointer();
  {
    // The check reaches its stub by a jump, not a call, so this ret goes straight back to the
    // snippet's caller and Run returns 1. Committing moves the free pointer on, which keeps the
    // snippets built later from overwriting the landing.
    Xbyak::CodeGenerator cg(64, landing);
    cg.mov(eax, 1);
    cg.ret();
    CPU::CodeCache::CommitCode(static_cast<u32>(cg.getSize()));
  }
  const void* const real_stub = CPU::CodeCache::g_discard_and_recompile_block;
  // The swap has to precede Build, because the stub's address is encoded in the emitted jumps.
  CPU::CodeCache::g_discard_and_recompile_block = landing;

  for (const u32 words : {3u, 4u, 8u, 11u})
  {
    // pcmpeqd with a memory operand faults on an address that is not 16-byte aligned. Twelve
    // entries leave one word past the longest block, 11, for the last check of the loop.
    alignas(16) u32 ram[12] = {};
    alignas(16) u32 shadow[12] = {};
    for (u32 i = 0; i < words; i++)
      ram[i] = shadow[i] = 0x24080000u + i;
    const void* code = Build(
        [&](TestGenerator& gen)
        {
          gen.EmitBlockProtectCheck(reinterpret_cast<const u8*>(ram), reinterpret_cast<const u8*>(shadow), words * 4);
          // Reached only when the comparison finds no difference. The check uses rax for a
          // pointer, so it must be cleared for Run to return 0.
          gen.Emitter().xor_(eax, eax);
        });
    EXPECT_EQ(Run(code), 0u) << words;
    for (u32 i = 0; i < words; i++)
    {
      // Flipping one bit and flipping it back leaves a single differing word per run, so each word
      // has to be covered by one of the compares.
      ram[i] ^= 0x100;
      EXPECT_EQ(Run(code), 1u) << "word " << i << " of " << words;
      ram[i] ^= 0x100;
    }
    // Words past the block are not compared.
    ram[words] = 1;
    EXPECT_EQ(Run(code), 0u) << words;
  }

  // The stub is a global that outlasts this test. The loop uses only EXPECT checks, which do not
  // return early, so a failed one still gets here.
  CPU::CodeCache::g_discard_and_recompile_block = real_stub;
}

TEST_F(CodeGeneratorRunTest, InstructionCacheLinesAreCheckedAndFilled)
{
  // Starts 8 bytes into the last line of the tag array, so the second line wraps to tag 0.
  constexpr u32 pc = 0x80001FF8;
  // Lines are 16 bytes and there are 256 tags, so bits 4 to 11 of the address select the tag:
  // 0x80001FF0 goes to 0xFF and 0x80002000 to 0x00. The four instructions lie two in each line.
  constexpr u32 line0 = 0x80001FF0, line1 = 0x80002000;
  FakeBlock block;
  block->pc = pc;
  block->size = 4;
  block->flags = CPU::CodeCache::BlockFlags::IsUsingICache;
  block->icache_line_count = 2;
  // One snippet serves all the cases, since it reads the tags when it runs.
  const void* code = Build([&](TestGenerator& gen) { gen.EmitICacheCheckAndUpdate(); }, block.get());
  const s32 fill0 = static_cast<s32>(CPU::GetICacheFillTicks(line0));
  const s32 fill1 = static_cast<s32>(CPU::GetICacheFillTicks(line1));
  // If a fill were free, a hit and a miss on the first line would charge the same.
  ASSERT_GT(fill0, 0);

  struct TagCase
  {
    u32 tag_ff, tag_00;
    s32 charged;
  };
  // The rows are both lines missing, only the second, neither, and only the first; just the
  // missing lines are charged.
  for (const TagCase& c :
       {TagCase{0, 0, fill0 + fill1}, TagCase{line0, 0, fill1}, TagCase{line0, line1, 0}, TagCase{0, line1, fill0}})
  {
    m_state->icache_tags[0xFF] = c.tag_ff;
    m_state->icache_tags[0x00] = c.tag_00;
    // Starting from 10 instead of 0 shows that the charge is added to the count and does not
    // replace it.
    m_state->pending_ticks = 10;
    Run(code);
    EXPECT_EQ(m_state->pending_ticks, 10 + c.charged) << std::hex << c.tag_ff << " " << c.tag_00;
    EXPECT_EQ(m_state->icache_tags[0xFF], line0);
    EXPECT_EQ(m_state->icache_tags[0x00], line1);
  }
}

TEST_F(CodeGeneratorRunTest, TheGTEStallWaitsForTheCompletionTick)
{
  struct StallCase
  {
    s32 pending, deferred, completion, expected;
  };
  // The result is the later of pending + deferred and the completion tick: 100 + 5 waits until
  // 120, but is already past 90 and stays 105. With both at 100 there is nothing to wait for.
  for (const StallCase& c :
       {StallCase{100, 5, 120, 120}, StallCase{100, 5, 90, 105}, StallCase{100, 0, 100, 100}, StallCase{50, 0, 80, 80}})
  {
    s32 deferred_after = -1;
    const void* code = Build(
        [&](TestGenerator& gen)
        {
          gen.m_delayed_cycles_add = c.deferred;
          gen.EmitStallUntilGTEComplete();
          // The emitted code takes over the cycles the generator had deferred, so its counter must
          // drop to 0; otherwise they would be charged again at the next update.
          deferred_after = gen.m_delayed_cycles_add;
        });
    m_state->pending_ticks = c.pending;
    m_state->gte_completion_tick = c.completion;
    Run(code);
    EXPECT_EQ(m_state->pending_ticks, c.expected) << c.pending << " " << c.deferred << " " << c.completion;
    EXPECT_EQ(deferred_after, 0);
  }
}

TEST_F(CodeGeneratorRunTest, TheInterpreterLoadDelayIsHandedOver)
{
  struct DelayCase
  {
    const char* name;
    std::function<void(TestGenerator&)> emit;
    // The pending and the following load-delay slot before the run. Reg::count in either means
    // that the slot is empty.
    Reg delay_reg, next_reg;
    // Expected afterwards.
    Reg expect_delay_reg, expect_next_reg;
    u32 expect_delay_value, expect_t0;
  };
  // A flush writes the pending value to its register and empties the slot. Moving next only shifts
  // the second slot into the first: t0 keeps 0x5555 although its 0x9999 is now pending, and the
  // old entry for t1 is dropped.
  const DelayCase cases[] = {
      {"flush pending", [](TestGenerator& g) { g.EmitFlushInterpreterLoadDelay(); }, Reg::t0, Reg::count, Reg::count,
       Reg::count, 0x1234, 0x1234},
      {"flush nothing", [](TestGenerator& g) { g.EmitFlushInterpreterLoadDelay(); }, Reg::count, Reg::count, Reg::count,
       Reg::count, 0x1234, 0x5555},
      {"move next", [](TestGenerator& g) { g.EmitMoveNextInterpreterLoadDelay(); }, Reg::t1, Reg::t0, Reg::t0,
       Reg::count, 0x9999, 0x5555},
      {"cancel match",
       [](TestGenerator& g)
       {
         g.m_load_delay_dirty = true;
         g.EmitCancelInterpreterLoadDelayForReg(Reg::t0);
       },
       Reg::t0, Reg::count, Reg::count, Reg::count, 0x1234, 0x5555},
      {"cancel other",
       [](TestGenerator& g)
       {
         g.m_load_delay_dirty = true;
         g.EmitCancelInterpreterLoadDelayForReg(Reg::t1);
       },
       Reg::t0, Reg::count, Reg::t0, Reg::count, 0x1234, 0x5555},
      {"cancel when none can be pending",
       [](TestGenerator& g)
       {
         // The flag belongs to the generator, not to the CPU state. When it is false no
         // cancellation takes effect, so the slot still names t0 afterwards even though the
         // register matches.
         g.m_load_delay_dirty = false;
         g.EmitCancelInterpreterLoadDelayForReg(Reg::t0);
       },
       Reg::t0, Reg::count, Reg::t0, Reg::count, 0x1234, 0x5555},
  };
  for (const DelayCase& c : cases)
  {
    const void* code = Build(c.emit);
    // The two slots and t0 hold three different values, so the results show which one ended up
    // where.
    m_state->load_delay_reg = c.delay_reg;
    m_state->load_delay_value = 0x1234;
    m_state->next_load_delay_reg = c.next_reg;
    m_state->next_load_delay_value = 0x9999;
    m_state->regs.t0 = 0x5555;
    Run(code);
    EXPECT_EQ(m_state->load_delay_reg, c.expect_delay_reg) << c.name;
    EXPECT_EQ(m_state->next_load_delay_reg, c.expect_next_reg) << c.name;
    EXPECT_EQ(m_state->load_delay_value, c.expect_delay_value) << c.name;
    EXPECT_EQ(m_state->regs.t0, c.expect_t0) << c.name;
  }
}

//////////////////////////////////////////////////////////////////////////
// Finalisation
//////////////////////////////////////////////////////////////////////////

TEST_F(CodeGeneratorRunTest, AForwardLabelOutOfShortReachCommitsNothing)
{
  struct LabelCase
  {
    u32 distance;
    bool commits;
  };
  for (const LabelCase& c : {LabelCase{100, true}, LabelCase{200, false}})
  {
    const u8* const free_before = CPU::CodeCache::GetFreeCodePointer();
    const u8* const far_before = CPU::CodeCache::GetFreeFarCodePointer();
    TestGenerator gen;
    LabelType label;
    // The branch is emitted as a two-byte short jump before its distance is known. Its signed
    // 8-bit displacement reaches at most 127 bytes forward, so 100 fits and 200 does not.
    gen.EmitBranch(&label);
    gen.Emitter().nop(c.distance, false);
    gen.EmitBindLabel(&label);
    gen.SwitchToFarCode();
    // Some far code is emitted as well, so the test can tell whether the far buffer is committed
    // or left alone together with the near one.
    gen.Emitter().nop(16, false);
    gen.SwitchToNearCode();
    // Both sizes start non-zero, so the failing case passes only if FinalizeBlock writes the zeros
    // itself.
    u32 near_size = 1, far_size = 1;
    const void* code = gen.FinalizeBlock(&near_size, &far_size);
    if (c.commits)
    {
      EXPECT_EQ(code, free_before);
      // The two bytes are the jump. No block entry was emitted, so for 100 nops the near code is
      // exactly 102 bytes.
      EXPECT_EQ(near_size, c.distance + 2);
      EXPECT_EQ(far_size, 16u);
      EXPECT_EQ(CPU::CodeCache::GetFreeCodePointer(), free_before + near_size);
      EXPECT_EQ(CPU::CodeCache::GetFreeFarCodePointer(), far_before + far_size);
    }
    else
    {
      EXPECT_EQ(code, nullptr);
      EXPECT_EQ(near_size, 0u);
      EXPECT_EQ(far_size, 0u);
      // Unmoved free pointers mean that the next block is written over the abandoned bytes, so a
      // failed compile uses up no code space.
      EXPECT_EQ(CPU::CodeCache::GetFreeCodePointer(), free_before);
      EXPECT_EQ(CPU::CodeCache::GetFreeFarCodePointer(), far_before);
    }
  }
}

} // namespace

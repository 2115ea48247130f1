// Instruction decoding of the register-cache recompiler, the constant-folding value operations and the translators
// of the arithmetic, logic, shift, multiply, divide, hi/lo, constant-load, unaligned load/store, COP0 and COP2
// instructions. Loads, stores and branches are translated beside the memory paths and the block ends.
#include "common/assert.h"
#include "common/log.h"

#include "core/cpu/cpu_core.h"
#include "core/cpu/cpu_pgxp.h"
#include "core/cpu/gte.h"
#include "core/cpu/newrec/cpu_newrec_compiler.h"
#include "core/cpu/recompiler/cpu_recompiler_code_generator.h"
#include "core/system/settings.h"

// Turns one guest MIPS instruction at a time into host code. CompileInstruction picks a translator
// by opcode. A typical translator emits the prologue, reads its operands through m_register_cache,
// calls a PGXP hook where tracking is on, folds or emits the operation, writes the result back to
// the cache and emits the epilogue. Beside the real values runs a second record of register
// contents guessed at compile time, which helps with memory addresses; a translator reads its
// operands' guesses before writing the destination's, since both may be one register. A translator
// that hands over to Compile_Fallback does so before emitting a prologue of its own.
LOG_CHANNEL_NAMED(CPU_Recompiler, "CPU::Recompiler");

namespace CPU::Recompiler
{

namespace
{

// The division, COP0 and GTE register rules are the NewRec compiler's, so both recompilers apply one set.
using Rules = CPU::NewRec::Compiler;

// True when precision tracking also follows the arithmetic of the CPU. The translators then pass
// their operand values to a PGXP hook, and Compile_Bitwise and Compile_Shift give up their
// in-place forms. This and UsingPGXPMoveTracking exclude each other, and both are false while PGXP
// is off.
bool UsingPGXPCPUMode()
{
  return g_settings.gpu_pgxp_enable && g_settings.gpu_pgxp_cpu;
}

// The lighter mode, with CPU tracking off: Compile_Bitwise and Compile_Add then report just the
// instructions that copy a register unchanged, such as an or with zero, so that the precise value
// follows the copy.
bool UsingPGXPMoveTracking()
{
  return g_settings.gpu_pgxp_enable && !g_settings.gpu_pgxp_cpu;
}

// The field must lie inside g_state. The distance is cut to 32 bits and serves as the displacement
// that the state load and store emitters take, so a pointer to anything else would give a
// meaningless offset.
u32 StateOffsetOf(const void* field)
{
  return static_cast<u32>(static_cast<const u8*>(field) - reinterpret_cast<const u8*>(&CPU::g_state));
}

Value Const32(u32 value)
{
  return Value::FromConstantU32(value);
}

using SpeculativeValue = CodeGenerator::SpeculativeValue;

// Applies op when both guesses are known; a single unknown makes the result unknown, even for an
// and with a known 0. The parameter is a plain function pointer, so the lambdas passed in must
// capture nothing.
SpeculativeValue SpecBoth(const SpeculativeValue& a, const SpeculativeValue& b, u32 (*op)(u32, u32))
{
  if (a && b)
    return op(*a, *b);
  return std::nullopt;
}

} // namespace

// A coprocessor instruction without its CU bit (COP0 also in kernel mode) raises coprocessor unusable, whose CE
// field comes from the instruction word. SR can change at run time, so the check is made there.
static void EmitCoprocessorUsableCheck(CodeGenerator* cg, RegisterCache& rc, Instruction instruction,
                                       const CodeCache::InstructionInfo& info, u32 cop)
{
  // The check reads SR from the CPU state and not from a cached register, which works because mtc0
  // and rfe store their new SR there at once.
  Value sr = rc.AllocateScratch(RegSize_32);
  cg->EmitLoadCPUStructField(sr.host_reg, RegSize_32, QB_CPU_STATE_OFFSET(cop0_regs.sr));
  if (cop == 0)
  {
    // Unusable only in user mode (KUc set) without CU0.
    cg->EmitAnd(sr.host_reg, sr.host_reg, Const32((1u << 28) | (1u << 1)));
    // With SR = 0x00000002 the and leaves 2, the compare is equal and the exception is raised. SR
    // = 0x10000002 keeps both bits and SR = 0 keeps neither, so user mode with CU0 and kernel mode
    // both pass.
    cg->EmitCmp(sr.host_reg, Const32(1u << 1));
    sr.ReleaseAndClear();
    cg->GenerateExceptionExit(instruction, info, Exception::COPU, Condition::Equal);
  }
  else
  {
    // The CU bits start at bit 28, so COP2 tests bit 30, 0x40000000, and a clear bit takes the
    // exception. Kernel mode gives no exemption here, unlike for COP0.
    cg->EmitTest(sr.host_reg, Const32(1u << (28 + cop)));
    sr.ReleaseAndClear();
    cg->GenerateExceptionExit(instruction, info, Exception::COPU, Condition::Zero);
  }
}

//////////////////////////////////////////////////////////////////////////
// Value operations
//////////////////////////////////////////////////////////////////////////

HostReg CodeGenerator::FirstOperandRegister(const Value& result, const Value& lhs)
{
  // A register operand is read where it lies, which saves a copy. A constant has to be loaded
  // first, because the emitters take their first operand as a host register.
  if (lhs.IsInHostRegister())
    return lhs.host_reg;
  // The result must be a fresh scratch: loading the constant into a register that also held the
  // second operand would destroy that operand before the operation reads it.
  EmitCopyValue(result.host_reg, lhs);
  return result.host_reg;
}

// Two constants fold to a constant; otherwise the sum goes to a new scratch and the operands keep
// their values. With set_flags neither the folding nor the zero shortcuts apply, because the
// caller branches on the flags of a real add: 0x7FFFFFFF + 1 is known to be 0x80000000, but only
// the host instruction reports its overflow.
Value CodeGenerator::AddValues(const Value& lhs, const Value& rhs, bool set_flags)
{
  DebugAssert(lhs.size == rhs.size);
  if (lhs.IsConstant() && rhs.IsConstant() && !set_flags)
    return Value::FromConstant(lhs.constant_value + rhs.constant_value, lhs.size);

  Value result = m_register_cache.AllocateScratch(lhs.size);
  if (!set_flags && lhs.HasConstantValue(0))
  {
    EmitCopyValue(result.host_reg, rhs);
    return result;
  }
  if (!set_flags && rhs.HasConstantValue(0))
  {
    EmitCopyValue(result.host_reg, lhs);
    return result;
  }

  // The order matters: FirstOperandRegister may emit a copy into the result's register, and being
  // an argument it does so before the add is emitted.
  EmitAdd(result.host_reg, FirstOperandRegister(result, lhs), rhs, set_flags);
  return result;
}

// Works like AddValues, but with a shortcut for a zero on the right only: x - 0 is a copy, while 0
// - x is a negation and has to be emitted.
Value CodeGenerator::SubValues(const Value& lhs, const Value& rhs, bool set_flags)
{
  DebugAssert(lhs.size == rhs.size);
  if (lhs.IsConstant() && rhs.IsConstant() && !set_flags)
    return Value::FromConstant(lhs.constant_value - rhs.constant_value, lhs.size);

  Value result = m_register_cache.AllocateScratch(lhs.size);
  if (!set_flags && rhs.HasConstantValue(0))
  {
    EmitCopyValue(result.host_reg, lhs);
    return result;
  }

  EmitSub(result.host_reg, FirstOperandRegister(result, lhs), rhs, set_flags);
  return result;
}

// Returns the double-width product as a pair, upper half first, each half as wide as the operands.
// Both operands must have the same size. Two constants are multiplied at compile time, anything
// else goes into two new scratches.
std::pair<Value, Value> CodeGenerator::MulValues(const Value& lhs, const Value& rhs, bool signed_multiply)
{
  DebugAssert(lhs.size == rhs.size);
  if (lhs.IsConstant() && rhs.IsConstant())
  {
    switch (lhs.size)
    {
    case RegSize_8:
    {
      // Each operand is narrowed to its own width before it is widened, since that decides the
      // sign. For 0xFF and 2 the signed product is -2, 0xFFFE, giving the halves 0xFF and 0xFE;
      // unsigned it is 0x01FE, giving 0x01 and 0xFE.
      const u16 product =
          signed_multiply ? static_cast<u16>(static_cast<s16>(static_cast<s8>(lhs.constant_value)) *
                                             static_cast<s16>(static_cast<s8>(rhs.constant_value)))
                          : static_cast<u16>(static_cast<u8>(lhs.constant_value) * static_cast<u8>(rhs.constant_value));
      return {Value::FromConstantU8(static_cast<u8>(product >> 8)), Value::FromConstantU8(static_cast<u8>(product))};
    }
    case RegSize_16:
    {
      // At this width 0xFFFF times 0xFFFF is 1 when signed, with an upper half of 0, and
      // 0xFFFE0001 when unsigned, with an upper half of 0xFFFE. The lower half is 1 both times.
      const u32 product = signed_multiply ? static_cast<u32>(static_cast<s32>(static_cast<s16>(lhs.constant_value)) *
                                                             static_cast<s32>(static_cast<s16>(rhs.constant_value)))
                                          : static_cast<u32>(static_cast<u16>(lhs.constant_value)) *
                                                static_cast<u32>(static_cast<u16>(rhs.constant_value));
      return {Value::FromConstantU16(static_cast<u16>(product >> 16)),
              Value::FromConstantU16(static_cast<u16>(product))};
    }
    case RegSize_32:
    {
      // This is the width that mult and multu use. 0xFFFFFFFF times 2 gives hi 0xFFFFFFFF and lo
      // 0xFFFFFFFE when signed, but hi 1 with the same lo when unsigned, so a wrong signedness
      // shows up in hi alone.
      const u64 product = signed_multiply ? static_cast<u64>(static_cast<s64>(static_cast<s32>(lhs.constant_value)) *
                                                             static_cast<s64>(static_cast<s32>(rhs.constant_value)))
                                          : static_cast<u64>(static_cast<u32>(lhs.constant_value)) *
                                                static_cast<u64>(static_cast<u32>(rhs.constant_value));
      return {Value::FromConstantU32(static_cast<u32>(product >> 32)),
              Value::FromConstantU32(static_cast<u32>(product))};
    }
    default:
      Panic("128-bit multiply");
    }
  }

  // Both scratches are held at once, so the halves land in different registers, and neither is an
  // operand's register. The operands therefore stay readable until the multiply is done.
  Value hi = m_register_cache.AllocateScratch(lhs.size);
  Value lo = m_register_cache.AllocateScratch(lhs.size);
  EmitMul(hi.host_reg, lo.host_reg, lhs, rhs, signed_multiply);
  return {std::move(hi), std::move(lo)};
}

// Shifts a constant at compile time. The kind is 0 for left, 1 for logical right and 2 for
// arithmetic right, which is not the numbering used in Compile_Shift. A 32-bit value shifts by the
// low five bits of the amount, as on MIPS, so 33 shifts by 1.
static u64 FoldShift(u64 value, u64 amount, RegSize size, int kind)
{
  const u32 count = static_cast<u32>(amount & ((kind == 2 && size == RegSize_64) ? 63 : 31));
  switch (kind)
  {
  case 0:
    return Value::TruncateConstant(value << count, size);
  case 1:
    // The value is cut to its size before the shift as well as after it: leftover bits above the
    // size would otherwise move down into the result.
    return Value::TruncateConstant(Value::TruncateConstant(value, size) >> count, size);
  default:
  {
    // Sign extension from the value's own size makes the copies of the sign bit come in from
    // above: 0x80000000 shifted by 31 at 32 bits gives 0xFFFFFFFF, where the logical shift gives
    // 1.
    const s64 signed_value = static_cast<s64>(Value::FromConstant(value, size).GetS64ConstantValue());
    return Value::TruncateConstant(static_cast<u64>(signed_value >> count), size);
  }
  }
}

// Common body of the three shift operations below, with kind numbered as in FoldShift. It folds
// only when the value and the amount are both constant; a known value with an unknown amount is
// loaded into the result's register and shifted there.
Value CodeGenerator::ShiftValues(const Value& lhs, const Value& rhs, bool assume_amount_masked, int kind)
{
  if (lhs.IsConstant() && rhs.IsConstant())
    return Value::FromConstant(FoldShift(lhs.constant_value, rhs.constant_value, lhs.size, kind), lhs.size);

  Value result = m_register_cache.AllocateScratch(lhs.size);
  // A shift by zero is a plain copy. It still goes to a scratch, so the caller owns the result and
  // can change it without touching lhs.
  if (rhs.HasConstantValue(0))
  {
    EmitCopyValue(result.host_reg, lhs);
    return result;
  }
  const HostReg src = FirstOperandRegister(result, lhs);
  switch (kind)
  {
  case 0:
    EmitShl(result.host_reg, src, lhs.size, rhs, assume_amount_masked);
    break;
  case 1:
    EmitShr(result.host_reg, src, lhs.size, rhs, assume_amount_masked);
    break;
  default:
    EmitSar(result.host_reg, src, lhs.size, rhs, assume_amount_masked);
    break;
  }
  return result;
}

Value CodeGenerator::ShlValues(const Value& lhs, const Value& rhs, bool assume_amount_masked)
{
  return ShiftValues(lhs, rhs, assume_amount_masked, 0);
}

Value CodeGenerator::ShrValues(const Value& lhs, const Value& rhs, bool assume_amount_masked)
{
  return ShiftValues(lhs, rhs, assume_amount_masked, 1);
}

Value CodeGenerator::SarValues(const Value& lhs, const Value& rhs, bool assume_amount_masked)
{
  return ShiftValues(lhs, rhs, assume_amount_masked, 2);
}

// The result is a constant only if both operands are. When just one is a known zero the other is
// copied to a new scratch, so the caller gets a register of its own in that case too.
Value CodeGenerator::OrValues(const Value& lhs, const Value& rhs)
{
  if (lhs.IsConstant() && rhs.IsConstant())
    return Value::FromConstant(lhs.constant_value | rhs.constant_value, lhs.size);

  Value result = m_register_cache.AllocateScratch(lhs.size);
  if (lhs.HasConstantValue(0))
  {
    EmitCopyValue(result.host_reg, rhs);
    return result;
  }
  if (rhs.HasConstantValue(0))
  {
    EmitCopyValue(result.host_reg, lhs);
    return result;
  }
  EmitOr(result.host_reg, FirstOperandRegister(result, lhs), rhs);
  return result;
}

// Changes lhs itself, so lhs must be a value the caller may overwrite, such as a scratch. Given a
// cached guest register, it would change the guest's register along with it.
void CodeGenerator::OrValueInPlace(Value& lhs, const Value& rhs)
{
  if (lhs.IsConstant() && rhs.IsConstant())
  {
    lhs = Value::FromConstant(lhs.constant_value | rhs.constant_value, lhs.size);
    return;
  }
  // Or with zero changes nothing, so no code is emitted, whether lhs is a constant or a register.
  if (rhs.HasConstantValue(0))
    return;

  // A constant lhs has no register to work in. OrValues then supplies one, and lhs turns from a
  // constant into a register value.
  if (lhs.IsInHostRegister())
    EmitOr(lhs.host_reg, lhs.host_reg, rhs);
  else
    lhs = OrValues(lhs, rhs);
}

// Same scheme as OrValues, but a zero on either side decides the result without looking at the
// other operand.
Value CodeGenerator::AndValues(const Value& lhs, const Value& rhs)
{
  if (lhs.IsConstant() && rhs.IsConstant())
    return Value::FromConstant(lhs.constant_value & rhs.constant_value, lhs.size);

  Value result = m_register_cache.AllocateScratch(lhs.size);
  if (lhs.HasConstantValue(0) || rhs.HasConstantValue(0))
  {
    // The known zero is put into a register and not returned as a constant, so callers see a
    // constant from this function only when both operands were constant.
    EmitCopyValue(result.host_reg, Value::FromConstant(0, lhs.size));
    return result;
  }
  EmitAnd(result.host_reg, FirstOperandRegister(result, lhs), rhs);
  return result;
}

// As with OrValueInPlace, lhs must be the caller's to overwrite. A constant zero in lhs already is
// the answer and is left alone.
void CodeGenerator::AndValueInPlace(Value& lhs, const Value& rhs)
{
  if (lhs.IsConstant() && rhs.IsConstant())
  {
    lhs = Value::FromConstant(lhs.constant_value & rhs.constant_value, lhs.size);
    return;
  }
  if (lhs.HasConstantValue(0))
    return;

  if (lhs.IsInHostRegister())
  {
    // A zero rhs needs no and: the register is loaded with zero directly. lhs stays a register
    // value and does not become a constant.
    if (rhs.HasConstantValue(0))
      EmitCopyValue(lhs.host_reg, Value::FromConstant(0, lhs.size));
    else
      EmitAnd(lhs.host_reg, lhs.host_reg, rhs);
  }
  else
  {
    lhs = AndValues(lhs, rhs);
  }
}

// The shortcuts look for constant zeros and do not compare registers, so the xor of a register
// with itself is still emitted and gives zero at run time.
Value CodeGenerator::XorValues(const Value& lhs, const Value& rhs)
{
  if (lhs.IsConstant() && rhs.IsConstant())
    return Value::FromConstant(lhs.constant_value ^ rhs.constant_value, lhs.size);

  Value result = m_register_cache.AllocateScratch(lhs.size);
  if (lhs.HasConstantValue(0))
  {
    EmitCopyValue(result.host_reg, rhs);
    return result;
  }
  if (rhs.HasConstantValue(0))
  {
    EmitCopyValue(result.host_reg, lhs);
    return result;
  }
  EmitXor(result.host_reg, FirstOperandRegister(result, lhs), rhs);
  return result;
}

// EmitNot works on its register in place, so the operand is copied to a scratch first. Without the
// copy, a cached guest register passed in would be inverted too.
Value CodeGenerator::NotValue(const Value& val)
{
  if (val.IsConstant())
    return Value::FromConstant(~val.constant_value, val.size);

  Value result = m_register_cache.AllocateScratch(val.size);
  EmitCopyValue(result.host_reg, val);
  EmitNot(result.host_reg, val.size);
  return result;
}

// Returns a new value of the wanted size and leaves the source as it was. Narrowing takes the low
// part through a view of the source; widening fills the upper part with the sign bit or with zeros
// as sign_extend says.
Value CodeGenerator::ConvertValueSize(const Value& value, RegSize size, bool sign_extend)
{
  if (value.IsConstant())
  {
    if (size <= value.size)
      return Value::FromConstant(value.constant_value, size);
    // An 8-bit 0x80 widened to 32 bits becomes 0xFFFFFF80 with sign extension and 0x00000080
    // without.
    return Value::FromConstant(sign_extend ? value.GetS64ConstantValue() : value.constant_value, size);
  }

  Value result = m_register_cache.AllocateScratch(size);
  if (size <= value.size)
  {
    EmitCopyValue(result.host_reg, value.ViewAsSize(size));
  }
  else if (sign_extend)
  {
    EmitSignExtend(result.host_reg, size, value.host_reg, value.size);
  }
  else
  {
    EmitZeroExtend(result.host_reg, size, value.host_reg, value.size);
  }
  return result;
}

void CodeGenerator::ConvertValueSizeInPlace(Value* value, RegSize size, bool sign_extend)
{
  // Only a scratch may be widened where it lies, since nothing else relies on its register.
  // Extending a cached guest register in place could alter the guest's value, so that case, like
  // constants and narrowing, gets a new value from ConvertValueSize.
  if (value->IsScratch() && size >= value->size)
  {
    if (size > value->size)
    {
      if (sign_extend)
        EmitSignExtend(value->host_reg, size, value->host_reg, value->size);
      else
        EmitZeroExtend(value->host_reg, size, value->host_reg, value->size);
    }
    // The recorded size has to follow the register's contents, or later operations would still
    // treat the value as the narrow one.
    value->size = size;
    return;
  }

  *value = ConvertValueSize(*value, size, sign_extend);
}

//////////////////////////////////////////////////////////////////////////
// Decoding
//////////////////////////////////////////////////////////////////////////

bool CodeGenerator::CompileInstruction(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  // Its prologue counts its one cycle.
  if (IsMemoryStoreInstruction(instruction))
    m_last_store_cycle = m_block_cycles + 1;
  // A nop still costs its cycle, so the prologue and the epilogue are emitted although there is no
  // work between them.
  if (IsNopInstruction(instruction))
  {
    InstructionPrologue(instruction, info, 1);
    InstructionEpilogue(instruction, info);
    return true;
  }

  // The switch goes by the primary opcode; opcode 0 goes by the function field instead. Encodings
  // without a translator reach Compile_Fallback through the default branches, so an unknown word
  // is still handled and not dropped.
  switch (instruction.op())
  {
  case 0x00:
    switch (instruction.funct())
    {
    // The translators rely on this list. Compile_Shift, for one, indexes its hook tables by the
    // low two bits of these codes, and none of the six ends in 1, where the tables hold a null
    // pointer.
    case 0x00: // sll
    case 0x02: // srl
    case 0x03: // sra
    case 0x04: // sllv
    case 0x06: // srlv
    case 0x07: // srav
      return Compile_Shift(instruction, info);
    case 0x08: // jr
    case 0x09: // jalr
    case 0x0C: // syscall
    case 0x0D: // break
      return Compile_Branch(instruction, info);
    case 0x10: // mfhi
    case 0x11: // mthi
    case 0x12: // mflo
    case 0x13: // mtlo
      return Compile_MoveHiLo(instruction, info);
    case 0x18: // mult
    case 0x19: // multu
      return Compile_Multiply(instruction, info);
    case 0x1A: // div
      return Compile_SignedDivide(instruction, info);
    case 0x1B: // divu
      return Compile_Divide(instruction, info);
    case 0x20: // add
    case 0x21: // addu
      return Compile_Add(instruction, info);
    case 0x22: // sub
    case 0x23: // subu
      return Compile_Subtract(instruction, info);
    case 0x24: // and
    case 0x25: // or
    case 0x26: // xor
    case 0x27: // nor
      return Compile_Bitwise(instruction, info);
    case 0x2A: // slt
    case 0x2B: // sltu
      return Compile_SetLess(instruction, info);
    default:
      return Compile_Fallback(instruction, info);
    }

  case 0x01: // bltz, bgez, bltzal, bgezal
  case 0x02: // j
  case 0x03: // jal
  case 0x04: // beq
  case 0x05: // bne
  case 0x06: // blez
  case 0x07: // bgtz
    return Compile_Branch(instruction, info);

  case 0x08: // addi
  case 0x09: // addiu
    return Compile_Add(instruction, info);
  case 0x0A: // slti
  case 0x0B: // sltiu
    return Compile_SetLess(instruction, info);
  case 0x0C: // andi
  case 0x0D: // ori
  case 0x0E: // xori
    return Compile_Bitwise(instruction, info);
  case 0x0F:
    return Compile_lui(instruction, info);

  case 0x10:
    return Compile_cop0(instruction, info);
  case 0x12: // cop2
  // These two access memory, but their data register belongs to the GTE. They go to the COP2
  // translator, which shares its register access and its stall, and not to Compile_Load and
  // Compile_Store.
  case 0x32: // lwc2
  case 0x3A: // swc2
    return Compile_cop2(instruction, info);

  case 0x20: // lb
  case 0x21: // lh
  case 0x23: // lw
  case 0x24: // lbu
  case 0x25: // lhu
    // The precision tracker follows memory through the interpreter.
    return g_settings.gpu_pgxp_enable ? Compile_Fallback(instruction, info) : Compile_Load(instruction, info);
  case 0x22: // lwl
  case 0x26: // lwr
    // Precision tracking follows the merged word only through the interpreter.
    if (g_settings.gpu_pgxp_enable)
      return Compile_Fallback(instruction, info);
    return Compile_LoadLeftRight(instruction, info);

  case 0x28: // sb
  case 0x29: // sh
  case 0x2B: // sw
    return g_settings.gpu_pgxp_enable ? Compile_Fallback(instruction, info) : Compile_Store(instruction, info);
  case 0x2A: // swl
  case 0x2E: // swr
    // Byte-enabled stores of one to four bytes, which read nothing: the interpreter's.
    return Compile_Fallback(instruction, info);

  default:
    return Compile_Fallback(instruction, info);
  }
}

//////////////////////////////////////////////////////////////////////////
// Arithmetic and logic
//////////////////////////////////////////////////////////////////////////

bool CodeGenerator::Compile_Bitwise(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  InstructionPrologue(instruction, info, 1);

  const u32 op = instruction.op();
  const bool immediate = (op != 0);
  const Reg rs = static_cast<Reg>(instruction.rs());
  const Reg rt = static_cast<Reg>(instruction.rt());
  const Reg dest = immediate ? rt : static_cast<Reg>(instruction.rd());
  // The immediate of andi, ori and xori is zero-extended, unlike that of addi and slti: ori of r0
  // with 0xFFFF gives 0x0000FFFF.
  const u32 imm = instruction.bits & 0xFFFFu;

  // The guesses are read here along with the values, before anything is written: in and r4, r4, r5
  // the destination is also a source, and a later read would see the result.
  Value lhs = m_register_cache.ReadGuestRegister(rs);
  Value rhs = immediate ? Const32(imm) : m_register_cache.ReadGuestRegister(rt);
  const SpeculativeValue spec_lhs = SpeculativeReadReg(rs);
  const SpeculativeValue spec_rhs = immediate ? SpeculativeValue(imm) : SpeculativeReadReg(rt);

  // 0: and, 1: or, 2: xor, 3: nor.
  const u32 kind = immediate ? (op - 0x0C) : (instruction.funct() - 0x24);
  // The opcode 0x0C and the function 0x24 both map to kind 0, so one numbering serves both forms.
  // There is no immediate nor, hence kind stays at 2 or below there and the immediate hook table
  // has three entries.
  const Value word = Const32(instruction.bits);
  // The hooks run before the operation, while lhs still holds the source value.
  if (UsingPGXPCPUMode())
  {
    if (immediate)
    {
      static constexpr void (*hooks[])(u32, u32) = {&PGXP::CPU_ANDI, &PGXP::CPU_ORI, &PGXP::CPU_XORI};
      EmitFunctionCall(nullptr, hooks[kind], word, lhs);
    }
    else
    {
      static constexpr void (*hooks[])(u32, u32, u32) = {&PGXP::CPU_AND_, &PGXP::CPU_OR_, &PGXP::CPU_XOR_,
                                                         &PGXP::CPU_NOR};
      EmitFunctionCall(nullptr, hooks[kind], word, lhs, rhs);
    }
  }
  else if (UsingPGXPMoveTracking() && dest != Reg::zero && (kind == 1 || kind == 2))
  {
    // An or/xor with zero only moves a register.
    if (!immediate && lhs.HasConstantValue(0) && rt != Reg::zero && dest != rs)
      EmitFunctionCall(nullptr, &PGXP::CPU_MOVE_Packed, Const32((static_cast<u32>(dest) << 8) | static_cast<u32>(rt)),
                       rhs);
    else if (rhs.HasConstantValue(0) && rs != Reg::zero && dest != (immediate ? rs : rt))
      EmitFunctionCall(nullptr, &PGXP::CPU_MOVE_Packed, Const32((static_cast<u32>(dest) << 8) | static_cast<u32>(rs)),
                       lhs);
  }

  // A result into its own first operand's cached register is computed there, without a copy.
  const bool in_place = (dest == rs) && dest != Reg::zero && !UsingPGXPCPUMode() && lhs.IsInHostRegister() &&
                        !lhs.IsScratch() && lhs.size == RegSize_32;
  // In the in-place case the switch changes lhs's register and leaves result empty until lhs is
  // assigned to it below. That register is the guest register's own cached copy, which is allowed
  // only because the destination replaces this very value.
  Value result;
  SpeculativeValue spec;
  switch (kind)
  {
  case 0:
    if (in_place)
      EmitAnd(lhs.host_reg, lhs.host_reg, rhs);
    else
      result = AndValues(lhs, rhs);
    spec = SpecBoth(spec_lhs, spec_rhs, [](u32 a, u32 b) { return a & b; });
    break;
  case 1:
    if (in_place)
      EmitOr(lhs.host_reg, lhs.host_reg, rhs);
    else
      result = OrValues(lhs, rhs);
    spec = SpecBoth(spec_lhs, spec_rhs, [](u32 a, u32 b) { return a | b; });
    break;
  case 2:
    if (in_place)
      EmitXor(lhs.host_reg, lhs.host_reg, rhs);
    else
      result = XorValues(lhs, rhs);
    spec = SpecBoth(spec_lhs, spec_rhs, [](u32 a, u32 b) { return a ^ b; });
    break;
  default:
    if (in_place)
    {
      // Or followed by not in the same register is also right when rs and rt are the same: x | x
      // is x, and inverting it gives the nor.
      EmitOr(lhs.host_reg, lhs.host_reg, rhs);
      EmitNot(lhs.host_reg, RegSize_32);
    }
    else
    {
      result = NotValue(OrValues(lhs, rhs));
    }
    spec = SpecBoth(spec_lhs, spec_rhs, [](u32 a, u32 b) { return ~(a | b); });
    break;
  }
  // The result still goes through WriteGuestRegister although it already sits in the right
  // register, so that the cache learns of the new value and does not go on with the old one.
  if (in_place)
    result = lhs;

  m_register_cache.WriteGuestRegister(dest, std::move(result));
  // Register zero keeps its value whatever is written to it, so no guess is recorded for it.
  if (dest != Reg::zero)
    SpeculativeWriteReg(dest, spec);

  InstructionEpilogue(instruction, info);
  return true;
}

bool CodeGenerator::Compile_Shift(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  InstructionPrologue(instruction, info, 1);

  const u32 funct = instruction.funct();
  const bool variable = (funct >= 0x04);
  const Reg rs = static_cast<Reg>(instruction.rs());
  const Reg rt = static_cast<Reg>(instruction.rt());
  const Reg rd = static_cast<Reg>(instruction.rd());

  // The shifted value comes from rt and a variable amount from rs, the reverse of the field order
  // in the arithmetic instructions. The hooks for variable shifts take the amount first and the
  // value second.
  Value value = m_register_cache.ReadGuestRegister(rt);
  Value amount = variable ? m_register_cache.ReadGuestRegister(rs) : Const32(instruction.shamt());
  const SpeculativeValue spec_value = SpeculativeReadReg(rt);
  const SpeculativeValue spec_amount = variable ? SpeculativeReadReg(rs) : SpeculativeValue(instruction.shamt());

  // 0: left, 2: logical right, 3: arithmetic right.
  const u32 kind = funct & 3;
  // The function codes 0x00 and 0x04 give kind 0, 0x02 and 0x06 give 2, 0x03 and 0x07 give 3.
  // Index 1 is not reached, and the null entries in the two tables keep the others in their
  // places.
  if (UsingPGXPCPUMode())
  {
    const Value word = Const32(instruction.bits);
    if (variable)
    {
      static constexpr void (*hooks[])(u32, u32, u32) = {&PGXP::CPU_SLLV, nullptr, &PGXP::CPU_SRLV, &PGXP::CPU_SRAV};
      EmitFunctionCall(nullptr, hooks[kind], word, amount, value);
    }
    else
    {
      static constexpr void (*hooks[])(u32, u32) = {&PGXP::CPU_SLL, nullptr, &PGXP::CPU_SRL, &PGXP::CPU_SRA};
      EmitFunctionCall(nullptr, hooks[kind], word, value);
    }
  }

  // A constant shift of a cached register into itself is made in place, without a copy.
  const bool in_place = (rd == rt) && rd != Reg::zero && !UsingPGXPCPUMode() && !variable && value.IsInHostRegister() &&
                        !value.IsScratch() && value.size == RegSize_32;
  // The shift is emitted here, ahead of the switch, which then just passes the register on.
  // Shifting in the switch as well would apply the amount twice.
  if (in_place)
  {
    if (kind == 0)
      EmitShl(value.host_reg, value.host_reg, RegSize_32, amount);
    else if (kind == 2)
      EmitShr(value.host_reg, value.host_reg, RegSize_32, amount);
    else
      EmitSar(value.host_reg, value.host_reg, RegSize_32, amount);
  }

  Value result;
  SpeculativeValue spec;
  switch (kind)
  {
  case 0:
    result = in_place ? value : ShlValues(value, amount);
    // The guess masks the amount to five bits as the guest does. It is also needed in C++, where
    // shifting a 32-bit value by 32 or more is undefined.
    spec = SpecBoth(spec_value, spec_amount, [](u32 a, u32 b) { return a << (b & 31); });
    break;
  case 2:
    result = in_place ? value : ShrValues(value, amount);
    spec = SpecBoth(spec_value, spec_amount, [](u32 a, u32 b) { return a >> (b & 31); });
    break;
  default:
    result = in_place ? value : SarValues(value, amount);
    // The cast to signed makes the right shift bring in the sign bit: 0xFFFFFFF0 shifted by 4
    // gives 0xFFFFFFFF.
    spec = SpecBoth(spec_value, spec_amount,
                    [](u32 a, u32 b) { return static_cast<u32>(static_cast<s32>(a) >> (b & 31)); });
    break;
  }

  m_register_cache.WriteGuestRegister(rd, std::move(result));
  if (rd != Reg::zero)
    SpeculativeWriteReg(rd, spec);

  InstructionEpilogue(instruction, info);
  return true;
}

bool CodeGenerator::Compile_MoveHiLo(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  InstructionPrologue(instruction, info, 1);

  const Reg rs = static_cast<Reg>(instruction.rs());
  const Reg rd = static_cast<Reg>(instruction.rd());
  // All four instructions reduce to a copy between two entries of the register cache, in which hi
  // and lo are held like the general registers.
  Reg source, dest;
  switch (instruction.funct())
  {
  case 0x10: // mfhi
    source = Reg::hi;
    dest = rd;
    break;
  case 0x11: // mthi
    source = rs;
    dest = Reg::hi;
    break;
  case 0x12: // mflo
    source = Reg::lo;
    dest = rd;
    break;
  default: // mtlo
    source = rs;
    dest = Reg::lo;
    break;
  }

  Value value = m_register_cache.ReadGuestRegister(source);
  if (UsingPGXPCPUMode())
  {
    // The packed word holds the destination in bits 8 and up and the source below: mtlo and the
    // others thus share one hook with the plain register moves. A move from r4 to r5 is packed as
    // 0x0504.
    EmitFunctionCall(nullptr, &PGXP::CPU_MOVE_Packed, Const32((static_cast<u32>(dest) << 8) | static_cast<u32>(source)),
                     value);
  }

  m_register_cache.WriteGuestRegister(dest, std::move(value));
  // A guess is carried into hi and lo. In the other direction the destination is marked unknown,
  // which must be done: its former guess no longer holds after the write.
  if (dest == Reg::hi || dest == Reg::lo)
    SpeculativeWriteReg(dest, SpeculativeReadReg(source));
  else if (dest != Reg::zero)
    SpeculativeWriteReg(dest, std::nullopt);

  InstructionEpilogue(instruction, info);
  return true;
}

bool CodeGenerator::Compile_Add(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  // One translator serves add, addu, addi and addiu. They differ in where the second operand comes
  // from and in whether signed overflow raises an exception.
  InstructionPrologue(instruction, info, 1);

  const bool register_form = (instruction.op() == 0);
  if (register_form && !(instruction.funct() == 0x20 || instruction.funct() == 0x21))
  {
    Y_OnAssertFailed("Assertion failed: 'instruction.r.funct == InstructionFunct::add || instruction.r.funct == "
                     "InstructionFunct::addu'",
                     __FUNCTION__, __FILE__, __LINE__);
  }

  // Only add, function 0x20, and addi, opcode 0x08, trap on overflow. The immediate is
  // sign-extended for addiu too; its name refers to the missing trap.
  const bool check_overflow = register_form ? (instruction.funct() == 0x20) : (instruction.op() == 0x08);
  const Reg rs = static_cast<Reg>(instruction.rs());
  const Reg rt = static_cast<Reg>(instruction.rt());
  const Reg dest = register_form ? static_cast<Reg>(instruction.rd()) : rt;
  const u32 imm = instruction.imm_sext32();

  Value lhs = m_register_cache.ReadGuestRegister(rs);
  Value rhs = register_form ? m_register_cache.ReadGuestRegister(rt) : Const32(imm);
  const SpeculativeValue spec_lhs = SpeculativeReadReg(rs);
  const SpeculativeValue spec_rhs = register_form ? SpeculativeReadReg(rt) : SpeculativeValue(imm);

  // With r0 as destination there is no register whose precise value could change, so no hook is
  // called. The add itself is still made, since add and addi can overflow even then.
  if (dest != Reg::zero)
  {
    const Value word = Const32(instruction.bits);
    if (UsingPGXPCPUMode())
    {
      if (register_form)
        EmitFunctionCall(nullptr, &PGXP::CPU_ADD, word, lhs, rhs);
      else
        EmitFunctionCall(nullptr, &PGXP::CPU_ADDI, word, lhs);
    }
    else if (UsingPGXPMoveTracking())
    {
      // Reports a register copy to the tracker with the same packing as in Compile_MoveHiLo, for
      // example 0x0504 for a move from r4 to r5.
      const auto move = [&](Reg source, const Value& source_value)
      {
        EmitFunctionCall(nullptr, &PGXP::CPU_MOVE_Packed,
                         Const32((static_cast<u32>(dest) << 8) | static_cast<u32>(source)), source_value);
      };
      if (!register_form)
      {
        // Adding an immediate of zero is the usual way to write a move. With r0 as source it loads
        // a constant and carries no precise value along.
        if (rs != Reg::zero && dest != rs && imm == 0)
          move(rs, lhs);
      }
      else if (lhs.HasConstantValue(0) && rt != Reg::zero && dest != rs)
      {
        move(rt, rhs);
      }
      else if (rhs.HasConstantValue(0) && rs != Reg::zero && dest != rt)
      {
        move(rs, lhs);
      }
    }
  }

  // The overflow is taken before the destination is written: it keeps its old value.
  Value result = AddValues(lhs, rhs, check_overflow);
  // The branch uses the overflow left by the add just emitted, so no other flag-changing code may
  // come between them. 0x7FFFFFFF + 1 takes the exit; 0xFFFFFFFF + 1 carries out but does not
  // overflow as a signed sum, and goes on.
  if (check_overflow)
    GenerateExceptionExit(instruction, info, Exception::OV, Condition::Overflow);

  m_register_cache.WriteGuestRegister(dest, std::move(result));
  // The guess is the wrapped sum, also for the trapping forms: if the overflow is taken, the code
  // after this point does not run.
  if (dest != Reg::zero)
    SpeculativeWriteReg(dest, SpecBoth(spec_lhs, spec_rhs, [](u32 a, u32 b) { return a + b; }));

  InstructionEpilogue(instruction, info);
  return true;
}

bool CodeGenerator::Compile_Subtract(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  InstructionPrologue(instruction, info, 1);

  if (instruction.op() != 0)
    Y_OnAssertFailed("Assertion failed: 'instruction.op == InstructionOp::funct'", __FUNCTION__, __FILE__, __LINE__);
  // Function 0x22, sub, traps on signed overflow and subu does not. 0x80000000 - 1 takes the exit
  // for sub and gives 0x7FFFFFFF for subu.
  const bool check_overflow = (instruction.funct() == 0x22);
  const Reg rs = static_cast<Reg>(instruction.rs());
  const Reg rt = static_cast<Reg>(instruction.rt());
  const Reg rd = static_cast<Reg>(instruction.rd());

  Value lhs = m_register_cache.ReadGuestRegister(rs);
  Value rhs = m_register_cache.ReadGuestRegister(rt);
  const SpeculativeValue spec_lhs = SpeculativeReadReg(rs);
  const SpeculativeValue spec_rhs = SpeculativeReadReg(rt);

  if (UsingPGXPCPUMode())
    EmitFunctionCall(nullptr, &PGXP::CPU_SUB, Const32(instruction.bits), lhs, rhs);

  // As in Compile_Add, the exit has to follow the subtraction directly, and the destination is
  // written after it, so that an overflowing sub leaves rd as it was.
  Value result = SubValues(lhs, rhs, check_overflow);
  if (check_overflow)
    GenerateExceptionExit(instruction, info, Exception::OV, Condition::Overflow);

  m_register_cache.WriteGuestRegister(rd, std::move(result));
  if (rd != Reg::zero)
    SpeculativeWriteReg(rd, SpecBoth(spec_lhs, spec_rhs, [](u32 a, u32 b) { return a - b; }));

  InstructionEpilogue(instruction, info);
  return true;
}

bool CodeGenerator::Compile_SetLess(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  InstructionPrologue(instruction, info, 1);

  const bool register_form = (instruction.op() == 0);
  const bool is_unsigned = register_form ? (instruction.funct() == 0x2B) : (instruction.op() == 0x0B);
  const Reg rs = static_cast<Reg>(instruction.rs());
  const Reg rt = static_cast<Reg>(instruction.rt());
  const Reg dest = register_form ? static_cast<Reg>(instruction.rd()) : rt;
  // The immediate is sign-extended for sltiu as well and then compared unsigned: 0xFFFF becomes
  // 0xFFFFFFFF, so the result is 1 for each value of rs but 0xFFFFFFFF itself.
  const u32 imm = instruction.imm_sext32();

  // The old value is overwritten anyway: do not write it back, and keep its register for the operands.
  if (dest != rs && (!register_form || dest != rt))
    m_register_cache.InvalidateGuestRegister(dest);

  // The read is forced into a host register because EmitCmp takes its left side as one. This holds
  // for r0 and for known constants as well, which would otherwise come back without a register.
  Value lhs = m_register_cache.ReadGuestRegister(rs, true, true);
  Value rhs = register_form ? m_register_cache.ReadGuestRegister(rt) : Const32(imm);
  const SpeculativeValue spec_lhs = SpeculativeReadReg(rs);
  const SpeculativeValue spec_rhs = register_form ? SpeculativeReadReg(rt) : SpeculativeValue(imm);

  if (UsingPGXPCPUMode())
  {
    const Value word = Const32(instruction.bits);
    if (register_form)
      EmitFunctionCall(nullptr, is_unsigned ? &PGXP::CPU_SLTU : &PGXP::CPU_SLT, word, lhs, rhs);
    else
      EmitFunctionCall(nullptr, is_unsigned ? &PGXP::CPU_SLTIU : &PGXP::CPU_SLTI, word, lhs);
  }

  // The result has its own scratch, so the compare can read both operands even if the destination
  // is one of them.
  Value result = m_register_cache.AllocateScratch(RegSize_32);
  EmitCmp(lhs.host_reg, rhs);
  // The condition result is the whole 32-bit value 0 or 1. For 0xFFFFFFFF against 1, Less holds,
  // as -1 is below 1, and Below does not.
  EmitSetConditionResult(result.host_reg, RegSize_32, is_unsigned ? Condition::Below : Condition::Less);

  m_register_cache.WriteGuestRegister(dest, std::move(result));
  if (dest != Reg::zero)
  {
    SpeculativeWriteReg(dest, is_unsigned ? SpecBoth(spec_lhs, spec_rhs, [](u32 a, u32 b) { return u32(a < b); })
                                          : SpecBoth(spec_lhs, spec_rhs,
                                                     [](u32 a, u32 b)
                                                     { return u32(static_cast<s32>(a) < static_cast<s32>(b)); }));
  }

  InstructionEpilogue(instruction, info);
  return true;
}

bool CodeGenerator::Compile_lui(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  InstructionPrologue(instruction, info, 1);

  if (UsingPGXPCPUMode())
    EmitFunctionCall(nullptr, &PGXP::CPU_LUI, Const32(instruction.bits));

  const Reg rt = static_cast<Reg>(instruction.rt());
  // The low half becomes zero: lui with 0x8001 gives 0x80010000. The value is known at compile
  // time, so the cache receives a constant, which a following ori can fold with.
  const u32 value = (instruction.bits & 0xFFFFu) << 16;
  m_register_cache.WriteGuestRegister(rt, Const32(value));
  if (rt != Reg::zero)
    SpeculativeWriteReg(rt, value);

  InstructionEpilogue(instruction, info);
  return true;
}

//////////////////////////////////////////////////////////////////////////
// Multiply and divide
//////////////////////////////////////////////////////////////////////////

bool CodeGenerator::Compile_Multiply(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  InstructionPrologue(instruction, info, 1);

  const bool is_signed = (instruction.funct() == 0x18);
  const Reg rs = static_cast<Reg>(instruction.rs());
  const Reg rt = static_cast<Reg>(instruction.rt());
  Value lhs = m_register_cache.ReadGuestRegister(rs);
  Value rhs = m_register_cache.ReadGuestRegister(rt);
  const SpeculativeValue spec_lhs = SpeculativeReadReg(rs);
  const SpeculativeValue spec_rhs = SpeculativeReadReg(rt);

  if (UsingPGXPCPUMode())
    EmitFunctionCall(nullptr, is_signed ? &PGXP::CPU_MULT : &PGXP::CPU_MULTU, Const32(instruction.bits), lhs, rhs);

  // The product is complete in its own registers before hi and lo are replaced in the cache.
  auto [hi, lo] = MulValues(lhs, rhs, is_signed);
  // The operands are let go before the two writes, so that their registers are free again for the
  // cache.
  lhs.ReleaseAndClear();
  rhs.ReleaseAndClear();
  m_register_cache.WriteGuestRegister(Reg::hi, std::move(hi));
  m_register_cache.WriteGuestRegister(Reg::lo, std::move(lo));

  if (spec_lhs && spec_rhs)
  {
    // The guess repeats the widening of MulValues: sign-extended factors for mult and
    // zero-extended ones for multu. Without the cast to 64 bits before the multiplication the
    // upper half would be lost.
    const u64 product = is_signed ? static_cast<u64>(static_cast<s64>(static_cast<s32>(*spec_lhs)) *
                                                     static_cast<s64>(static_cast<s32>(*spec_rhs)))
                                  : static_cast<u64>(*spec_lhs) * static_cast<u64>(*spec_rhs);
    SpeculativeWriteReg(Reg::hi, static_cast<u32>(product >> 32));
    SpeculativeWriteReg(Reg::lo, static_cast<u32>(product));
  }
  else
  {
    // Both halves have to be marked unknown, as the guesses from an earlier multiply or divide
    // would otherwise live on.
    SpeculativeWriteReg(Reg::hi, std::nullopt);
    SpeculativeWriteReg(Reg::lo, std::nullopt);
  }

  InstructionEpilogue(instruction, info);
  return true;
}

// Divides at compile time, both for operands known to the cache and for guessed ones. The shared
// rules also give the results for a zero divisor, so the callers need no check of their own.
static void FoldDivide(bool is_signed, u32 num, u32 denom, u32* lo, u32* hi)
{
  if (is_signed)
    Rules::MIPSSignedDivide(static_cast<s32>(num), static_cast<s32>(denom), lo, hi);
  else
    Rules::MIPSUnsignedDivide(num, denom, lo, hi);
}

// div and divu share everything but the guards around the host divide.
static bool CompileDivide(CodeGenerator* cg, RegisterCache& rc, Instruction instruction,
                          const CodeCache::InstructionInfo& info, bool is_signed)
{
  cg->InstructionPrologue(instruction, info, 1);

  const Reg rs = static_cast<Reg>(instruction.rs());
  const Reg rt = static_cast<Reg>(instruction.rt());
  Value num = rc.ReadGuestRegister(rs);
  Value denom = rc.ReadGuestRegister(rt);
  const SpeculativeValue spec_num = cg->SpeculativeReadReg(rs);
  const SpeculativeValue spec_denom = cg->SpeculativeReadReg(rt);

  if (UsingPGXPCPUMode())
  {
    cg->EmitFunctionCall(nullptr, is_signed ? &PGXP::CPU_DIV : &PGXP::CPU_DIVU, Const32(instruction.bits), num, denom);
  }

  if (num.IsConstant() && denom.IsConstant())
  {
    u32 lo, hi;
    FoldDivide(is_signed, num.GetU32ConstantValue(), denom.GetU32ConstantValue(), &lo, &hi);
    rc.WriteGuestRegister(Reg::lo, Const32(lo));
    rc.WriteGuestRegister(Reg::hi, Const32(hi));
  }
  else
  {
    // The generated guards and the divide work on registers, so a constant operand is loaded into
    // one here. This comes before lo and hi are dropped from the cache.
    Value num_reg = cg->GetValueInHostRegister(num);
    Value denom_reg = cg->GetValueInHostRegister(denom);
    // Both old values are about to be replaced, so they need not be written back, and their
    // registers become free for the quotient and the remainder.
    rc.InvalidateGuestRegister(Reg::lo);
    rc.InvalidateGuestRegister(Reg::hi);

    Value quotient = rc.AllocateScratch(RegSize_32);
    Value remainder = rc.AllocateScratch(RegSize_32);
    // A divisor known to be nonzero needs no zero check in the generated code. The signed form
    // still compares it with -1.
    const bool denom_nonzero_constant = denom.IsConstant() && denom.constant_value != 0;

    // A zero divisor and 0x80000000 / -1 never reach the host divide, which would trap on them.
    rc.InhibitAllocation();
    LabelType divide, done;
    if (is_signed)
    {
      LabelType not_zero, positive;
      // Loaded ahead of the branches because it serves twice: as the value the numerator is
      // compared with, and as the finished quotient when 0x80000000 is divided by -1.
      cg->EmitCopyValue(quotient.host_reg, Const32(0x80000000u));
      if (!denom_nonzero_constant)
      {
        // Signed division by zero leaves the numerator as remainder, and a quotient of -1 for a
        // numerator of zero or more and 1 for a negative one: 5 / 0 gives lo 0xFFFFFFFF and hi 5,
        // -5 / 0 gives lo 1 and hi 0xFFFFFFFB.
        cg->EmitConditionalBranch(Condition::NotEqual, false, denom_reg.host_reg, Const32(0), &not_zero);
        cg->EmitCopyValue(remainder.host_reg, num_reg);
        cg->EmitConditionalBranch(Condition::GreaterEqual, false, num_reg.host_reg, Const32(0), &positive);
        cg->EmitCopyValue(quotient.host_reg, Const32(1));
        cg->EmitBranch(&done);
        cg->EmitBindLabel(&positive);
        cg->EmitCopyValue(quotient.host_reg, Const32(0xFFFFFFFFu));
        cg->EmitBranch(&done);
      }
      cg->EmitBindLabel(&not_zero);
      // The special case needs both conditions, so either mismatch goes on to the host divide. If
      // both match, the quotient register already holds the answer and just the remainder is
      // cleared.
      cg->EmitConditionalBranch(Condition::NotEqual, false, denom_reg.host_reg, Const32(0xFFFFFFFFu), &divide);
      cg->EmitConditionalBranch(Condition::NotEqual, false, num_reg.host_reg,
                                Value::FromHostReg(&rc, quotient.host_reg, RegSize_32), &divide);
      cg->EmitCopyValue(remainder.host_reg, Const32(0));
      cg->EmitBranch(&done);
    }
    else if (!denom_nonzero_constant)
    {
      // Unsigned division by zero has one outcome: lo 0xFFFFFFFF and hi the numerator. For 7 / 0
      // that is lo 0xFFFFFFFF and hi 7.
      cg->EmitConditionalBranch(Condition::NotEqual, false, denom_reg.host_reg, Const32(0), &divide);
      cg->EmitCopyValue(quotient.host_reg, Const32(0xFFFFFFFFu));
      cg->EmitCopyValue(remainder.host_reg, num_reg);
      cg->EmitBranch(&done);
    }
    cg->EmitBindLabel(&divide);
    cg->EmitDiv(quotient.host_reg, remainder.host_reg, num_reg.host_reg, denom_reg.host_reg, RegSize_32, is_signed);
    // The paths meet here with quotient and remainder set on each of them, so the cache can take
    // over both registers without knowing which path ran.
    cg->EmitBindLabel(&done);
    rc.UninhibitAllocation();

    num_reg.ReleaseAndClear();
    denom_reg.ReleaseAndClear();
    rc.WriteGuestRegister(Reg::lo, std::move(quotient));
    rc.WriteGuestRegister(Reg::hi, std::move(remainder));
  }

  if (spec_num && spec_denom)
  {
    u32 lo, hi;
    // Done for guessed operands even when the real ones are not constant. The results go into the
    // guesses alone and do not change the generated code of this instruction.
    FoldDivide(is_signed, *spec_num, *spec_denom, &lo, &hi);
    cg->SpeculativeWriteReg(Reg::lo, lo);
    cg->SpeculativeWriteReg(Reg::hi, hi);
  }
  else
  {
    cg->SpeculativeWriteReg(Reg::lo, std::nullopt);
    cg->SpeculativeWriteReg(Reg::hi, std::nullopt);
  }

  cg->InstructionEpilogue(instruction, info);
  return true;
}

bool CodeGenerator::Compile_SignedDivide(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  return CompileDivide(this, m_register_cache, instruction, info, true);
}

bool CodeGenerator::Compile_Divide(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  return CompileDivide(this, m_register_cache, instruction, info, false);
}

//////////////////////////////////////////////////////////////////////////
// Unaligned loads and stores
//////////////////////////////////////////////////////////////////////////

bool CodeGenerator::Compile_LoadLeftRight(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  InstructionPrologue(instruction, info, 1);

  const bool left = (instruction.op() == 0x22);
  const Reg rs = static_cast<Reg>(instruction.rs());
  const Reg rt = static_cast<Reg>(instruction.rt());
  const u32 imm = instruction.imm_sext32();

  // The address is formed before the destination is touched, so an lwl or lwr that loads into its
  // own base register works.
  Value address;
  {
    Value base = m_register_cache.ReadGuestRegister(rs);
    address = AddValues(base, Const32(imm), false);
  }
  const SpeculativeValue spec_base = SpeculativeReadReg(rs);
  const SpeculativeValue spec_aligned = spec_base ? SpeculativeValue((*spec_base + imm) & ~3u) : std::nullopt;

  // The byte position times 8 is the shift in bits: an address ending in 1 gives 8, one ending in
  // 3 gives 24. The memory access itself uses the address with the low two bits cleared.
  Value shift = ShlValues(AndValues(address, Const32(3)), Const32(3));
  Value aligned_address = AndValues(address, Const32(~3u));

  // The word merged into: a load to rt issued by the previous instruction is still pending and is forwarded.
  Value old;
  // This covers the usual lwl and lwr pair, where the second instruction directly follows the
  // first and has to merge into its result, which has not reached the register yet.
  if (m_register_cache.GetLoadDelayRegister() == rt)
  {
    const Value& pending = m_register_cache.GetLoadDelayValue();
    // The value is a view of the pending load's register and does not own it, so releasing it
    // further down leaves the pending load intact.
    old = pending.IsConstant() ? Value::FromConstant(pending.constant_value, pending.size)
                               : Value::FromHostReg(&m_register_cache, pending.host_reg, RegSize_32);
  }
  else if (m_load_delay_dirty)
  {
    // A load into rt that the interpreter left in flight is merged into too; this load cancels it, so that rt keeps
    // its value through the delay slot. A load into another register lands after the instruction as usual.
    Value current = m_register_cache.ReadGuestRegister(rt, true, true);
    // The guest register's value is copied to a scratch first, because the next step may replace
    // it by the interpreter's pending value. Doing that in the cached register would change rt too
    // early.
    old = m_register_cache.AllocateScratch(RegSize_32);
    EmitCopyValue(old.host_reg, current);
    current.ReleaseAndClear();
    EmitTakeInterpreterLoadDelayForReg(old.host_reg, rt);
  }
  else
  {
    old = m_register_cache.ReadGuestRegister(rt, true, true);
  }

  // The kept part is taken before the memory access, whose slow path may move rt's cached value.
  Value keep = left ? AndValues(ShrValues(Const32(0x00FFFFFFu), shift), old)
                    : AndValues(ShlValues(Const32(0xFFFFFF00u), SubValues(Const32(24), shift, false)), old);
  // A read of r0 forced into a register is a scratch of its own: kept, it would hold its register to the end of
  // the block, and a few such reads leave too few registers for a later store, which then evicts a value it uses.
  old.ReleaseAndClear();

  // The unaligned address stays for the thunk, which tells from it the part of the word the instruction reads.
  const LoadLeftRight left_right{&address, left};
  // The call takes a pointer to the address, so it is released only afterwards. The shift must
  // outlive the call too, as the loaded word is moved by it.
  Value word = EmitLoadGuestMemory(instruction, info, aligned_address, spec_aligned, RegSize_32, &left_right);
  aligned_address.ReleaseAndClear();
  address.ReleaseAndClear();
  // For an address ending in 1 the shift is 8. lwl keeps old & 0x0000FFFF and adds word << 16; lwr
  // keeps old & 0xFF000000 and adds word >> 8. Ending in 3, lwl takes the whole word, and ending
  // in 0, lwr does.
  Value moved = left ? ShlValues(word, SubValues(Const32(24), shift, false)) : ShrValues(word, shift);
  word.ReleaseAndClear();
  shift.ReleaseAndClear();

  Value result = OrValues(moved, keep);
  moved.ReleaseAndClear();
  keep.ReleaseAndClear();
  // The merged word takes the load delay like any other load: the next instruction still sees the
  // old rt, unless it is an lwl or lwr into the same register, which picks up the pending value
  // above.
  m_register_cache.WriteGuestRegisterDelayed(rt, std::move(result));
  if (rt != Reg::zero)
    SpeculativeWriteReg(rt, std::nullopt);

  InstructionEpilogue(instruction, info);
  return true;
}

//////////////////////////////////////////////////////////////////////////
// COP0
//////////////////////////////////////////////////////////////////////////

void CodeGenerator::EmitExitIfInterruptPending(const CodeCache::InstructionInfo& info)
{
  // An interrupt is due when bit 0 of SR is set and one of the bits 8 to 15 is set in both CAUSE
  // and SR. The new SR or CAUSE must already be in the CPU state, since both are loaded from
  // there.
  const u32 sr_offset = QB_CPU_STATE_OFFSET(cop0_regs.sr);
  const u32 cause_offset = QB_CPU_STATE_OFFSET(cop0_regs.cause);
  Value sr = m_register_cache.AllocateScratch(RegSize_32);
  Value cause = m_register_cache.AllocateScratch(RegSize_32);
  // Both scratches are taken before this point, as the branches below skip code and a spill inside
  // it would happen on one path only.
  m_register_cache.InhibitAllocation();
  LabelType no_interrupt;
  EmitLoadCPUStructField(sr.host_reg, RegSize_32, sr_offset);
  EmitBranchIfBitClear(sr.host_reg, RegSize_32, 0, &no_interrupt);
  EmitLoadCPUStructField(cause.host_reg, RegSize_32, cause_offset);
  // With SR = 0x00000401 and CAUSE = 0x00000400 the and leaves 0x400 and the interrupt is due.
  // With SR = 0x00000801 nothing is left, and the block goes on.
  EmitAnd(cause.host_reg, cause.host_reg, Value::FromHostReg(&m_register_cache, sr.host_reg, RegSize_32));
  EmitTest(cause.host_reg, Const32(0xFF00));
  EmitConditionalBranch(Condition::Zero, false, &no_interrupt);
  if (info.is_branch_delay_slot)
  {
    // In a delay slot the next pc is the branch's destination, which a linked branch stores only after this:
    // the branch's own event check takes the interrupt there.
    EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(downcount), Const32(0));
    m_register_cache.UninhibitAllocation();
    EmitBindLabel(&no_interrupt);
    return;
  }

  // The exit itself is placed in the far code, so the common case without an interrupt runs
  // straight on. The branch target is taken before the switch to the far code.
  EmitBranch(GetCurrentFarCodePointer());
  m_register_cache.UninhibitAllocation();
  sr.ReleaseAndClear();
  cause.ReleaseAndClear();

  // The exit path changes the cache's record of the registers. Saving and restoring it lets the
  // near code continue as if the exit had not been emitted.
  m_register_cache.PushState();
  SwitchToFarCode();
  WriteNewPC(CalculatePC(), false);
  EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(downcount), Const32(0));
  EmitExceptionExit();
  SwitchToNearCode();
  m_register_cache.PopState();
  EmitBindLabel(&no_interrupt);
}

bool CodeGenerator::Compile_cop0(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  const u32 sr_offset = QB_CPU_STATE_OFFSET(cop0_regs.sr);

  // rfe
  if ((instruction.bits & (1u << 25)) != 0)
  {
    // With bit 25 set the function field selects the operation, and 0x10 is the one translated
    // here.
    if (instruction.funct() != 0x10)
      return Compile_Fallback(instruction, info);

    InstructionPrologue(instruction, info, 1);
    EmitCoprocessorUsableCheck(this, m_register_cache, instruction, info, 0);
    Value sr = m_register_cache.AllocateScratch(RegSize_32);
    Value bits = m_register_cache.AllocateScratch(RegSize_32);
    EmitLoadCPUStructField(sr.host_reg, RegSize_32, sr_offset);
    // Pop the mode bits: SR = (SR & ~0xF) | ((SR >> 2) & 0xF).
    EmitShr(bits.host_reg, sr.host_reg, RegSize_32, Const32(2));
    EmitAnd(bits.host_reg, bits.host_reg, Const32(0xF));
    EmitAnd(sr.host_reg, sr.host_reg, Const32(~0xFu));
    EmitOr(sr.host_reg, sr.host_reg, Value::FromHostReg(&m_register_cache, bits.host_reg, RegSize_32));
    // For SR = 0x14 the shifted bits are 5 and the kept part is 0x10, so 0x15 is stored. Bits 4
    // and 5 stay as they were, and the store has to come before the interrupt check, which loads
    // SR again.
    EmitStoreCPUStructField(sr_offset, sr);
    // The guess for SR is popped in the same way as the real value. If it is unknown it stays
    // unknown.
    if (m_speculative_constants.cop0_sr)
    {
      const u32 old_sr = *m_speculative_constants.cop0_sr;
      m_speculative_constants.cop0_sr = (old_sr & ~0xFu) | ((old_sr >> 2) & 0xFu);
    }

    sr.ReleaseAndClear();
    bits.ReleaseAndClear();

    // The popped IEc may unmask an interrupt that is already pending: the console takes it before the next
    // instruction.
    EmitExitIfInterruptPending(info);

    InstructionEpilogue(instruction, info);
    return true;
  }

  const u32 reg = instruction.rd();
  // Registers without a field in the CPU state give a null pointer here and go to the interpreter,
  // as do transfer codes other than 0, mfc0, and 4, mtc0.
  const u32* const field = Rules::GetCop0RegPtr(reg);
  const u32 rs = instruction.rs();
  if (!field || (rs != 0 && rs != 4))
    return Compile_Fallback(instruction, info);

  const u32 field_offset = StateOffsetOf(field);
  const Reg rt = static_cast<Reg>(instruction.rt());

  if (rs == 0)
  {
    // mfc0: COP0 reads have the load delay.
    InstructionPrologue(instruction, info, 1);
    EmitCoprocessorUsableCheck(this, m_register_cache, instruction, info, 0);
    Value value = m_register_cache.AllocateScratch(RegSize_32);
    EmitLoadCPUStructField(value.host_reg, RegSize_32, field_offset);
    if (UsingPGXPCPUMode())
      EmitFunctionCall(nullptr, &PGXP::CPU_MFC0, Const32(instruction.bits), value);
    m_register_cache.WriteGuestRegisterDelayed(rt, std::move(value));
    // Register 12 is SR, whose guess is tracked, so a read passes it on to rt. The other registers
    // have none, and rt becomes unknown.
    if (rt != Reg::zero)
      SpeculativeWriteReg(rt, (reg == 12) ? m_speculative_constants.cop0_sr : std::nullopt);
    InstructionEpilogue(instruction, info);
    return true;
  }

  // Arming a hardware breakpoint hands over to the debug interpreter at once, as the interpreter's own write
  // does: the fallback leaves with every register, the load delay, the cycles and pc in the CPU state.
  if ((reg == 7 || reg == 11) && g_settings.cpu_recompiler_memory_exceptions)
    return Compile_Fallback(instruction, info);

  // mtc0
  InstructionPrologue(instruction, info, 1);
  EmitCoprocessorUsableCheck(this, m_register_cache, instruction, info, 0);
  const u32 mask = Rules::GetCop0RegWriteMask(reg);
  // No bit of the register can be written, so the store is skipped. The cycle and the coprocessor
  // check above still apply.
  if (mask == 0)
  {
    InstructionEpilogue(instruction, info);
    return true;
  }

  Value rt_value = m_register_cache.ReadGuestRegister(rt);
  if (UsingPGXPCPUMode())
    EmitFunctionCall(nullptr, &PGXP::CPU_MTC0, Const32(instruction.bits), rt_value);

  Value value;
  if (mask != 0xFFFFFFFFu)
  {
    // Merges the writable bits of rt with the other bits of the old register. With a mask of
    // 0x0000FF00, rt = 0x12345678 and an old value of 0xAABBCCDD, 0xAABB56DD is stored. The and
    // goes to a new value, so rt itself keeps its contents.
    Value old = m_register_cache.AllocateScratch(RegSize_32);
    EmitLoadCPUStructField(old.host_reg, RegSize_32, field_offset);
    value = AndValues(rt_value, Const32(mask));
    AndValueInPlace(old, Const32(~mask));
    OrValueInPlace(value, old);
  }
  else
  {
    value = Value(rt_value);
  }

  if (reg == 12)
  {
    m_speculative_constants.cop0_sr = SpeculativeReadReg(rt);

    // The old SR is fetched before the new one is stored; the xor of both then has bit 16 set
    // exactly when cache isolation changed.
    Value old_sr = m_register_cache.AllocateScratch(RegSize_32);
    EmitLoadCPUStructField(old_sr.host_reg, RegSize_32, sr_offset);
    // The new SR has to be in the state before UpdateMemoryPointers is called, which gets no
    // arguments and can learn of the change only there.
    EmitStoreCPUStructField(sr_offset, value.ViewAsSize(RegSize_32));
    EmitXor(old_sr.host_reg, old_sr.host_reg, value);

    // A change of the cache-isolation bit switches the memory handlers and the fastmem base.
    m_register_cache.InhibitAllocation();
    LabelType unchanged;
    EmitBranchIfBitClear(old_sr.host_reg, RegSize_32, 16, &unchanged);
    EmitFunctionCall(nullptr, &CPU::UpdateMemoryPointers);
    // The base sits in a reserved host register, which has to be loaded again once the memory
    // pointers have changed.
    if (m_fastmem_base_reserved)
      EmitUpdateFastmemBase();
    EmitBindLabel(&unchanged);
    m_register_cache.UninhibitAllocation();
  }
  else
  {
    EmitStoreCPUStructField(field_offset, value.ViewAsSize(RegSize_32));
  }
  // Both values are released before the interrupt check, which needs two scratches of its own.
  value.ReleaseAndClear();
  rt_value.ReleaseAndClear();

  // Register 12 is SR and 13 is CAUSE. Writes to these two can make an interrupt due, the first by
  // its enable and mask bits, the second by its pending bits.
  if (reg == 12 || reg == 13)
  {
    // Unmasking a pending interrupt with interrupts enabled leaves the block so that it is taken at once.
    EmitExitIfInterruptPending(info);
  }
  InstructionEpilogue(instruction, info);
  return true;
}

//////////////////////////////////////////////////////////////////////////
// COP2
//////////////////////////////////////////////////////////////////////////

Value CodeGenerator::DoGTERegisterRead(u32 index)
{
  // Returns the register in a new scratch that the caller owns, either loaded from the CPU state
  // or filled by the GTE's own read function.
  Value value = m_register_cache.AllocateScratch(RegSize_32);
  const auto [ptr, access] = Rules::GetGTERegisterPointer(index, false);
  if (access == Rules::GteRegAccess::CallHandler)
  {
    // IRGB and ORGB are computed from IR1-IR3.
    EmitFunctionCall(&value, &GTE::ReadRegister, Const32(index));
  }
  else
  {
    EmitLoadCPUStructField(value.host_reg, RegSize_32, StateOffsetOf(ptr));
  }
  return value;
}

void CodeGenerator::DoGTERegisterWrite(u32 index, const Value& value)
{
  const auto [ptr, access] = Rules::GetGTERegisterPointer(index, true);
  // The offset is used by the direct and the two 16-bit cases. The FIFO case works out its own,
  // and the handler goes by the index.
  const u32 offset = StateOffsetOf(ptr);
  switch (access)
  {
  case Rules::GteRegAccess::Direct:
    EmitStoreCPUStructField(offset, value.ViewAsSize(RegSize_32));
    break;

  case Rules::GteRegAccess::SignExtend16:
  case Rules::GteRegAccess::ZeroExtend16:
  {
    // Just the low 16 bits of the value count, and the full 32-bit field is written: 0x00018000 is
    // stored as 0xFFFF8000 with sign extension and as 0x00008000 with zero extension.
    Value extended =
        ConvertValueSize(value.ViewAsSize(RegSize_16), RegSize_32, access == Rules::GteRegAccess::SignExtend16);
    EmitStoreCPUStructField(offset, extended);
    break;
  }

  case Rules::GteRegAccess::PushFIFO:
  {
    // SXYP pushes the screen-coordinate FIFO: SXY0 = SXY1, SXY1 = SXY2, SXY2 = value.
    const u32 sxy0 = QB_CPU_STATE_OFFSET(gte_regs) + 12 * sizeof(u32);
    const u32 sxy1 = sxy0 + sizeof(u32);
    const u32 sxy2 = sxy1 + sizeof(u32);
    // The moves run from the oldest entry to the newest, so each one is read before it is
    // overwritten. In the opposite order the new value would end up in all three.
    Value temp = m_register_cache.AllocateScratch(RegSize_32);
    EmitLoadCPUStructField(temp.host_reg, RegSize_32, sxy1);
    EmitStoreCPUStructField(sxy0, temp);
    EmitLoadCPUStructField(temp.host_reg, RegSize_32, sxy2);
    EmitStoreCPUStructField(sxy1, temp);
    EmitStoreCPUStructField(sxy2, value.ViewAsSize(RegSize_32));
    break;
  }

  case Rules::GteRegAccess::CallHandler:
    EmitFunctionCall(nullptr, &GTE::WriteRegister, Const32(index), value);
    break;

  case Rules::GteRegAccess::Ignore:
    break;
  }
}

bool CodeGenerator::Compile_cop2(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  const u32 op = instruction.op();
  const Reg rt = static_cast<Reg>(instruction.rt());

  if (op == 0x12)
  {
    // Bit 25 marks a GTE command; without it the word is a register transfer. Every COP2 path
    // translated here first waits for a command still running, ahead of its prologue.
    if ((instruction.bits & (1u << 25)) != 0)
    {
      StallUntilGTEComplete();
      InstructionPrologue(instruction, info, 1);
      EmitCoprocessorUsableCheck(this, m_register_cache, instruction, info, 2);
      int ticks = 0;
      const GTE::InstructionImpl impl = GTE::GetInstructionImpl(instruction.bits, &ticks);
      // The command word is cut to its low 20 bits, which leaves out the opcode and bit 25. The
      // implementation is chosen at compile time, so the generated code calls it directly.
      EmitFunctionCall(nullptr, impl, Const32(instruction.bits & 0xFFFFFu));
      // The ticks are recorded after the call, so they delay the next GTE instruction and not this
      // one, whose stall was emitted above.
      AddGTETicks(ticks);
      InstructionEpilogue(instruction, info);
      return true;
    }

    const u32 rs = instruction.rs();
    // Bit 1 of the transfer code tells control from data registers, which follow one another in
    // one index range: cfc2 with rd 5 reads index 37, mfc2 with rd 5 reads index 5.
    const u32 index = instruction.rd() + ((rs & 2) ? 32 : 0);
    switch (rs)
    {
    case 0: // mfc2
    case 2: // cfc2
    {
      StallUntilGTEComplete();
      InstructionPrologue(instruction, info, 1);
      EmitCoprocessorUsableCheck(this, m_register_cache, instruction, info, 2);
      Value value = DoGTERegisterRead(index);
      if (g_settings.gpu_pgxp_enable)
        EmitFunctionCall(nullptr, &PGXP::CPU_MFC2, Const32(instruction.bits), value);
      // The value arrives in rt after the load delay, as with mfc0, so the following instruction
      // still sees the old contents.
      m_register_cache.WriteGuestRegisterDelayed(rt, std::move(value));
      if (rt != Reg::zero)
        SpeculativeWriteReg(rt, std::nullopt);
      InstructionEpilogue(instruction, info);
      return true;
    }

    case 4: // mtc2
    case 6: // ctc2
    {
      StallUntilGTEComplete();
      InstructionPrologue(instruction, info, 1);
      EmitCoprocessorUsableCheck(this, m_register_cache, instruction, info, 2);
      Value value = m_register_cache.ReadGuestRegister(rt);
      // The GTE register is written at once, with no delay on this side. The hook below gets the
      // full value from rt, not the extended one that may have been stored.
      DoGTERegisterWrite(index, value);
      if (g_settings.gpu_pgxp_enable)
        EmitFunctionCall(nullptr, &PGXP::CPU_MTC2, Const32(instruction.bits), value);
      InstructionEpilogue(instruction, info);
      return true;
    }

    default:
      return Compile_Fallback(instruction, info);
    }
  }

  if (op != 0x32 && op != 0x3A)
    Y_OnAssertFailed("Assertion failed: 'instruction.op == InstructionOp::cop2'", __FUNCTION__, __FILE__, __LINE__);

  StallUntilGTEComplete();
  InstructionPrologue(instruction, info, 1);
  EmitCoprocessorUsableCheck(this, m_register_cache, instruction, info, 2);

  const Reg rs = static_cast<Reg>(instruction.rs());
  const u32 imm = instruction.imm_sext32();
  Value address;
  {
    Value base = m_register_cache.ReadGuestRegister(rs);
    address = AddValues(base, Const32(imm), false);
  }
  const SpeculativeValue spec_base = SpeculativeReadReg(rs);
  // The guess for the address is the wrapped 32-bit sum of base and immediate, and it is passed
  // along as a hint; the access itself uses the real address.
  const SpeculativeValue spec_address = spec_base ? SpeculativeValue(*spec_base + imm) : std::nullopt;

  if (op == 0x32)
  {
    // lwc2: no load delay.
    Value value = EmitLoadGuestMemory(instruction, info, address, spec_address, RegSize_32);
    // The rt field numbers a GTE data register here and not a CPU register, so the register cache
    // and the guesses are not written. A load into the FIFO register pushes it just as mtc2 does.
    DoGTERegisterWrite(instruction.rt(), value);
    if (g_settings.gpu_pgxp_enable)
      EmitFunctionCall(nullptr, &PGXP::CPU_LWC2, Const32(instruction.bits), address, value);
  }
  else
  {
    // swc2
    Value value = DoGTERegisterRead(instruction.rt());
    // The GTE register is read before the store is emitted, and the value stays owned through the
    // call, as the hook after it uses it again.
    EmitStoreGuestMemory(instruction, info, address, spec_address, RegSize_32, value);
    if (g_settings.gpu_pgxp_enable)
      EmitFunctionCall(nullptr, &PGXP::CPU_SWC2, Const32(instruction.bits), address, value);
    // The guessed contents of that address are replaced by unknown, or a later load could still be
    // given the value from before the store.
    if (spec_address)
      SpeculativeWriteMemory(*spec_address, std::nullopt);
  }

  InstructionEpilogue(instruction, info);
  return true;
}

} // namespace CPU::Recompiler

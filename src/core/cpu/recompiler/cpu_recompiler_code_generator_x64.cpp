// x86-64 half of the register-cache recompiler: construction and register plan, block framing and finalisation,
// value, arithmetic, call, stack, state-field and global emitters, the block checks, the interpreter load-delay
// bridge, the GTE stall, exception exits and the branch and label forms.
#include "core/cpu/recompiler/cpu_recompiler_code_generator_x64.h"

#include "common/assert.h"
#include "common/log.h"

#include "core/cpu/cpu_code_cache_private.h"
#include "core/cpu/cpu_core.h"
#include "core/cpu/recompiler/cpu_recompiler_code_generator.h"
#include "core/hw/bus.h"

#include <xbyak/xbyak.h>

#include <cstddef>
#include <exception>

LOG_CHANNEL_NAMED(CPU_Recompiler, "CPU::Recompiler");

namespace CPU::Recompiler
{

namespace
{
using namespace Xbyak::util;

// These numbers are the hardware encodings of the registers, and the name tables below are indexed
// by them. They are cache register numbers; the lowercase rax, rcx and so on from Xbyak::util are
// the assembler operands. GetHostReg8 to GetHostReg64 turn the first kind into the second.
constexpr HostReg RAX = 0, RCX = 1, RDX = 2, RBX = 3, RSP = 4, RBP = 5, RSI = 6, RDI = 7, R8 = 8, R9 = 9, R10 = 10,
                  R11 = 11, R12 = 12, R13 = 13, R14 = 14, R15 = 15;

// The guest's "no register" number in the interpreter's load-delay fields.
constexpr u8 NO_LOAD_DELAY_REG = static_cast<u8>(Reg::count);

// Builds the memory operand of a CPU state field relative to rbp. It is only right where rbp holds
// the address of the CPU state, which EmitBeginBlock reserves it for. The default case serves
// 64-bit fields.
Xbyak::Address StateField(CodeEmitter* e, RegSize size, u32 offset)
{
  switch (size)
  {
  case RegSize_8:
    return e->byte[rbp + offset];
  case RegSize_16:
    return e->word[rbp + offset];
  case RegSize_32:
    return e->dword[rbp + offset];
  default:
    return e->qword[rbp + offset];
  }
}

// Like StateField, but for an arbitrary address expression. The operand size has to be explicit
// here, because a store of an immediate has no register from which the assembler could infer the
// width.
template<typename Expression>
Xbyak::Address SizedPtr(CodeEmitter* e, RegSize size, const Expression& exp)
{
  switch (size)
  {
  case RegSize_8:
    return e->byte[exp];
  case RegSize_16:
    return e->word[exp];
  case RegSize_32:
    return e->dword[exp];
  default:
    return e->qword[exp];
  }
}

// Tests whether a 64-bit value survives being cut to 32 bits and sign-extended again, which is
// what the host does with displacements and with immediates of 64-bit instructions.
bool IsInInt32(s64 value)
{
  return value >= INT32_MIN && value <= INT32_MAX;
}

// A constant as the immediate of an instruction at its size (sign-extended to 64 bits by the host for 64-bit ops).
u32 ImmediateOf(const Value& value)
{
  // Bits above the value's size are dropped, so an 8-bit constant held as 0xFFFFFF80 becomes 0x80.
  // For a 64-bit value only the low 32 bits are returned, so FitsImmediate has to be asked first.
  switch (value.size)
  {
  case RegSize_8:
    return static_cast<u32>(value.constant_value & 0xFFu);
  case RegSize_16:
    return static_cast<u32>(value.constant_value & 0xFFFFu);
  default:
    return static_cast<u32>(value.constant_value);
  }
}

// The same for the immediate of a mov, which takes 64 bits (sign-extended from 32 for a 64-bit memory operand).
u64 MoveImmediateOf(const Value& value)
{
  return value.size == RegSize_64 ? value.constant_value : ImmediateOf(value);
}

// Constants of 32 bits or fewer fit by definition. A 64-bit one fits only if sign extension
// restores it: 0xFFFFFFFF80000000 does, since its low half 0x80000000 extends to the same value,
// but 0x0000000080000000 does not, since it would turn into the former.
bool FitsImmediate(const Value& value)
{
  return value.size != RegSize_64 || IsInInt32(static_cast<s64>(value.constant_value));
}

// The two-operand instructions that share one encoding shape. Cmp and Test write only the flags,
// so for them the first operand is read and left as it was; the others overwrite it.
enum class AluOp
{
  Add,
  Sub,
  And,
  Or,
  Xor,
  Cmp,
  Test,
};

// Register form of the operation. Both operands must have been made with the same size, as the
// width of the instruction comes from them.
void EmitAluRR(CodeEmitter* e, AluOp op, const Xbyak::Reg& dst, const Xbyak::Reg& src)
{
  switch (op)
  {
  case AluOp::Add:
    e->add(dst, src);
    break;
  case AluOp::Sub:
    e->sub(dst, src);
    break;
  case AluOp::And:
    e->and_(dst, src);
    break;
  case AluOp::Or:
    e->or_(dst, src);
    break;
  case AluOp::Xor:
    e->xor_(dst, src);
    break;
  case AluOp::Cmp:
    e->cmp(dst, src);
    break;
  case AluOp::Test:
    e->test(dst, src);
    break;
  }
}

// Immediate form of the operation. The immediate is at most 32 bits and is sign-extended for a
// 64-bit target, so callers check FitsImmediate before coming here.
void EmitAluRI(CodeEmitter* e, AluOp op, const Xbyak::Reg& dst, u32 imm)
{
  switch (op)
  {
  case AluOp::Add:
    e->add(dst, imm);
    break;
  case AluOp::Sub:
    e->sub(dst, imm);
    break;
  case AluOp::And:
    e->and_(dst, imm);
    break;
  case AluOp::Or:
    e->or_(dst, imm);
    break;
  case AluOp::Xor:
    e->xor_(dst, imm);
    break;
  case AluOp::Cmp:
    e->cmp(dst, imm);
    break;
  case AluOp::Test:
    e->test(dst, imm);
    break;
  }
}

// Emits a jump on flags that are already set, so nothing that changes flags may be emitted between
// the compare and this call. With invert the opposite jump is chosen, for example jle for Greater;
// Always jumps whatever invert says.
void EmitJcc(CodeEmitter* e, Condition condition, bool invert, const Xbyak::Label& label, bool near_jump = false)
{
  using T = Xbyak::CodeGenerator::LabelType;
  // T_AUTO lets Xbyak pick the length. For a label not yet bound it picks the short form unless
  // its default was changed, with a reach of about 127 bytes, so a forward jump over a long
  // stretch of code needs near_jump.
  const T type = near_jump ? T::T_NEAR : T::T_AUTO;
  switch (condition)
  {
  case Condition::Always:
    e->jmp(label, type);
    break;
  case Condition::NotEqual:
  case Condition::NotZero:
    // NotEqual and NotZero share an instruction, as do Equal and Zero, because a compare of equal
    // values and a test of a zero value both set the zero flag.
    invert ? e->je(label, type) : e->jne(label, type);
    break;
  case Condition::Equal:
  case Condition::Zero:
    invert ? e->jne(label, type) : e->je(label, type);
    break;
  case Condition::Overflow:
    invert ? e->jno(label, type) : e->jo(label, type);
    break;
  case Condition::Greater:
    // Greater, GreaterEqual, Less and LessEqual use the signed jumps, while Above, AboveEqual,
    // Below and BelowEqual use the unsigned ones. After comparing 0xFFFFFFFF with 1 at 32 bits,
    // Less is taken (-1 < 1) and so is Above.
    invert ? e->jle(label, type) : e->jg(label, type);
    break;
  case Condition::GreaterEqual:
    invert ? e->jl(label, type) : e->jge(label, type);
    break;
  case Condition::LessEqual:
    invert ? e->jg(label, type) : e->jle(label, type);
    break;
  case Condition::Less:
    invert ? e->jge(label, type) : e->jl(label, type);
    break;
  case Condition::Negative:
    invert ? e->jns(label, type) : e->js(label, type);
    break;
  case Condition::PositiveOrZero:
    invert ? e->js(label, type) : e->jns(label, type);
    break;
  case Condition::Above:
    invert ? e->jbe(label, type) : e->ja(label, type);
    break;
  case Condition::AboveEqual:
    invert ? e->jb(label, type) : e->jae(label, type);
    break;
  case Condition::Below:
    invert ? e->jae(label, type) : e->jb(label, type);
    break;
  case Condition::BelowEqual:
    invert ? e->ja(label, type) : e->jbe(label, type);
    break;
  default:
    UnreachableCode();
  }
}

// Indexed by register number. Entries 4 to 7 are the low bytes spl, bpl, sil and dil, not the
// legacy high bytes ah, ch, dh and bh that share these encodings when no REX prefix is present.
constexpr const char* s_host_reg_names_8[HostReg_Count] = {
    "al", "cl", "dl", "bl", "spl", "bpl", "sil", "dil", "r8b", "r9b", "r10b", "r11b", "r12b", "r13b", "r14b", "r15b"};
constexpr const char* s_host_reg_names_16[HostReg_Count] = {
    "ax", "cx", "dx", "bx", "sp", "bp", "si", "di", "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
constexpr const char* s_host_reg_names_32[HostReg_Count] = {"eax",  "ecx",  "edx",  "ebx", "esp",  "ebp",
                                                            "esi",  "edi",  "r8d",  "r9d", "r10d", "r11d",
                                                            "r12d", "r13d", "r14d", "r15d"};
constexpr const char* s_host_reg_names_64[HostReg_Count] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                                            "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};

} // namespace

//////////////////////////////////////////////////////////////////////////
// Construction and emitter state
//////////////////////////////////////////////////////////////////////////

CodeGenerator::CodeGenerator()
    : m_register_cache(*this),
      m_near_emitter(std::make_unique<CodeEmitter>(CodeCache::GetFreeCodeSpace(), CodeCache::GetFreeCodePointer())),
      m_far_emitter(
          std::make_unique<CodeEmitter>(CodeCache::GetFreeFarCodeSpace(), CodeCache::GetFreeFarCodePointer())),
      m_emit(m_near_emitter.get())
{
  // The allocation order and the saved-register sets have to be in place before the register cache
  // hands out its first register.
  InitHostRegs();
}

CodeGenerator::~CodeGenerator()
{
  // An assembler exception may unwind from inside a side path: its saved states are meaningless now.
  if (std::uncaught_exceptions() > 0)
    m_register_cache.DropSavedStates();
}

const char* CodeGenerator::GetHostRegName(HostReg reg, RegSize size)
{
  // HostReg_Invalid and other numbers outside the tables give an empty string here instead of
  // reading past the arrays.
  if (reg >= HostReg_Count)
    return "";

  switch (size)
  {
  case RegSize_8:
    return s_host_reg_names_8[reg];
  case RegSize_16:
    return s_host_reg_names_16[reg];
  case RegSize_32:
    return s_host_reg_names_32[reg];
  case RegSize_64:
    return s_host_reg_names_64[reg];
  default:
    return "";
  }
}

void CodeGenerator::InitHostRegs()
{
  // rax, rcx, rdx and rdi stay free for fixed uses and call arguments, and rsi holds pending_ticks between calls;
  // rbp is taken first by the block entry.
  static_assert(HostReg_PendingTicks == RSI);
  // Callee-saved registers come first and r8 to r11 last. Values in the latter have to be pushed
  // and popped around a host call, so they are better used once the others are taken.
  m_register_cache.SetHostRegAllocationOrder({RBX, RBP, R12, R13, R14, R15, R8, R9, R10, R11});
  for (HostReg reg = 0; reg < HostReg_Count; reg++)
  {
    if (IsCallerSavedRegister(reg))
      m_register_cache.SetCallerSavedHostRegs({reg});
  }
  m_register_cache.SetCalleeSavedHostRegs({RBX, RSP, RBP, R12, R13, R14, R15});
  m_register_cache.SetCPUPtrHostReg(RBP);
}

void CodeGenerator::SwitchToFarCode()
{
  // Later emitters write through m_emit, so this redirects them to the far buffer until
  // SwitchToNearCode. Code that goes on with the main path has to switch back first, or the rest
  // of the block lands in the side path.
  m_emit = m_far_emitter.get();
}

void CodeGenerator::SwitchToNearCode()
{
  m_emit = m_near_emitter.get();
}

const void* CodeGenerator::GetStartNearCodePointer() const
{
  return m_near_emitter->getCode();
}

const void* CodeGenerator::GetCurrentCodePointer() const
{
  // Answers for whichever buffer is active, so the result is only meaningful for code emitted next
  // in the same buffer. The two functions below name their buffer and do not depend on the switch.
  if (m_emit == m_near_emitter.get())
    return m_near_emitter->getCurr();
  if (m_emit == m_far_emitter.get())
    return m_far_emitter->getCurr();

  Panic("unknown emitter");
}

const void* CodeGenerator::GetCurrentNearCodePointer() const
{
  return m_near_emitter->getCurr();
}

const void* CodeGenerator::GetCurrentFarCodePointer() const
{
  return m_far_emitter->getCurr();
}

//////////////////////////////////////////////////////////////////////////
// Block framing
//////////////////////////////////////////////////////////////////////////

void CodeGenerator::EmitBeginBlock(bool allocate_registers)
{
  // Without register allocation nothing is reserved, and the caller is then responsible for rbp,
  // which the state-field emitters use as their base.
  if (!allocate_registers)
    return;

  // Generated code never returns to its caller: the run loop leaves through a saved jump context that restores the
  // callee-saved registers, so nothing needs pushing here.
  m_register_cache.AssumeCalleeSavedRegistersAreSaved();

  // This has to come before other allocations: rbp is also in the general allocation order, so a
  // guest value could otherwise be placed in it and the state pointer would be lost.
  const bool cpu_reg_allocated = m_register_cache.AllocateHostReg(RBP);
  DebugAssert(cpu_reg_allocated);
  (void)cpu_reg_allocated;

  // The dispatcher loads the fastmem base, and every block keeps it, so that a block linked to another need not
  // load it again. Kept whenever the settings ask for fastmem, even if the bus could not map it.
  if (CodeCache::IsUsingFastmem())
  {
    const bool fastmem_reg_allocated = m_register_cache.AllocateHostReg(RBX);
    DebugAssert(fastmem_reg_allocated);
    (void)fastmem_reg_allocated;
    // Remembered so that EmitEndBlock frees rbx only if this block took it, whatever else decides
    // the settings in the meantime.
    m_fastmem_base_reserved = true;
  }
}

void CodeGenerator::EmitEndBlock(bool free_registers, const void* jump_to)
{
  if (free_registers)
  {
    m_register_cache.FreeHostReg(RBP);
    if (m_fastmem_base_reserved)
      m_register_cache.FreeHostReg(RBX);
    m_register_cache.PopCalleeSavedRegisters(true);
  }

  // The jump comes last, after the registers have been given up, because code placed behind it in
  // this path would not run. A null target emits no jump, and the caller has to end the path
  // itself.
  if (jump_to)
    m_emit->jmp(jump_to);
}

static s64 DistanceFrom(const CodeEmitter* e, const void* ptr);

// Emits the end of a block: it leaves for the event handler if the ticks are due, and otherwise
// looks up the next block by pc and jumps straight to it. pc_reg may hold the new pc; with
// HostReg_Invalid it is read from the CPU state.
void CodeGenerator::EmitEventCheckAndDispatch(HostReg pending_ticks, HostReg pc_reg)
{
  // Both distances end up in 32-bit displacements: the conditional jump is relative to the code,
  // and the lookup table is addressed from rbp, that is from g_state. The assertion is what lets
  // the code below use them without an address register.
  const s64 run_events_distance = DistanceFrom(m_emit, CodeCache::g_run_events_and_dispatch);
  const s64 lut_displacement =
      reinterpret_cast<intptr_t>(&CodeCache::g_code_lut[0]) - reinterpret_cast<intptr_t>(&g_state);
  Assert(IsInInt32(run_events_distance) && IsInInt32(lut_displacement));

  // The comparison is signed and includes equality: with a downcount of 100, 99 pending ticks go
  // on to the next block and 100 go to the event handler.
  m_emit->cmp(GetHostReg32(pending_ticks), m_emit->dword[rbp + QB_CPU_STATE_OFFSET(downcount)]);
  m_emit->jge(CodeCache::g_run_events_and_dispatch);
  EmitClearExceptionRaised();
  // Between blocks: the next block's loads may take the waits known when it was compiled (only fastmem sites have
  // them).
  if (CodeCache::IsUsingFastmem())
    m_emit->mov(m_emit->byte[rbp + QB_CPU_STATE_OFFSET(fastmem_site_sent_to_handler)], 0);

  // The table's slot of pc is the word at g_code_lut[pc >> 16] + pc * 2. A register holding pc was written at 32
  // bits, so its upper half is clear and it indexes the slot itself.
  DebugAssert(pc_reg != RDX && pc_reg != RAX);
  // pc64 is read again by the last jump, after edx and rax have been overwritten. This is why
  // pc_reg may be neither of them, and why rdi serves when pc has to be loaded.
  const Xbyak::Reg64 pc64 = (pc_reg != HostReg_Invalid) ? GetHostReg64(pc_reg) : rdi;
  if (pc_reg == HostReg_Invalid)
    m_emit->mov(edi, m_emit->dword[rbp + QB_CPU_STATE_OFFSET(pc)]);
  m_emit->mov(edx, pc64.cvt32());
  m_emit->shr(edx, 16);
  // The upper 16 bits of pc select a table pointer of 8 bytes, hence the scale. For pc 0x80010004
  // the index is 0x8001. Writing edx cleared the upper half of rdx, so it can be used as a 64-bit
  // index.
  m_emit->mov(rax, m_emit->qword[rbp + rdx * 8 + static_cast<s32>(lut_displacement)]);
  // Instructions are 4 bytes apart and code pointers 8, so pc * 2 steps one slot per instruction.
  // The whole pc is used, not just its low 16 bits, so each table pointer has to be offset to
  // allow for the upper bits: pc 0x80010004 adds 0x100020008.
  m_emit->jmp(m_emit->qword[rax + pc64 * 2]);
}

const void* CodeGenerator::FinalizeBlock(u32* out_host_code_size, u32* out_host_far_code_size)
{
  // An error already recorded, for instance by EmitBindLabel, skips this step: the buffers are
  // incomplete and will be thrown away anyway.
  if (!m_assembler_error)
  {
    try
    {
      // Every label used must be bound by now.
      m_near_emitter->ready();
      m_far_emitter->ready();
    }
    catch (const Xbyak::Error& e)
    {
      ERROR_LOG("Assembler error while finishing a block: {}", e.what());
      m_assembler_error = true;
    }
  }

  // Stays null on an assembler error. Callers have to check the result before they treat it as an
  // entry point.
  const void* code = nullptr;
  if (m_assembler_error)
  {
    // Commit nothing: the code cache interprets the block instead.
    *out_host_code_size = 0;
    *out_host_far_code_size = 0;
  }
  else
  {
    // The address and both sizes are taken before the emitters are reset below, as the reset
    // clears the sizes.
    code = m_near_emitter->getCode();
    *out_host_code_size = static_cast<u32>(m_near_emitter->getSize());
    *out_host_far_code_size = static_cast<u32>(m_far_emitter->getSize());
    CodeCache::CommitCode(*out_host_code_size);
    CodeCache::CommitFarCode(*out_host_far_code_size);
  }

  // Clears the assembler's error state on both paths, so that a failure in this block is not
  // carried into the next one.
  Xbyak::ClearError();
  m_near_emitter->reset();
  m_far_emitter->reset();
  return code;
}

//////////////////////////////////////////////////////////////////////////
// Guest registers and the interpreter's load delay in the CPU state
//////////////////////////////////////////////////////////////////////////

static u32 GuestRegOffset(Reg reg)
{
  // Guest registers lie in the CPU state as consecutive 32-bit words, so register 5 is 20 bytes
  // past the start of regs.
  return QB_CPU_STATE_OFFSET(regs) + static_cast<u32>(reg) * sizeof(u32);
}

void CodeGenerator::EmitLoadGuestRegister(HostReg host_reg, Reg guest_reg)
{
  EmitLoadCPUStructField(host_reg, RegSize_32, GuestRegOffset(guest_reg));
}

void CodeGenerator::EmitStoreGuestRegister(Reg guest_reg, const Value& value)
{
  DebugAssert(value.IsConstant() || value.IsInHostRegister());
  // The value is viewed at 32 bits because a guest register is exactly that wide; a wider store
  // would overwrite the next register.
  EmitStoreCPUStructField(GuestRegOffset(guest_reg), value.ViewAsSize(RegSize_32));
}

void CodeGenerator::EmitStoreInterpreterLoadDelay(Reg reg, const Value& value)
{
  // The value is checked first because the two stores form a pair: load_delay_reg says which
  // register is waiting and load_delay_value what it will receive.
  DebugAssert(value.IsConstant() || value.IsInHostRegister());
  m_emit->mov(m_emit->byte[rbp + QB_CPU_STATE_OFFSET(load_delay_reg)], static_cast<u8>(reg));
  EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(load_delay_value), value.ViewAsSize(RegSize_32));
  // From here on EmitCancelInterpreterLoadDelayForReg has to emit its run-time check, since the
  // state may hold a pending load again.
  m_load_delay_dirty = true;
}

void CodeGenerator::EmitFlushInterpreterLoadDelay()
{
  // Both scratches are taken before the branch. Whatever code the allocation may emit then runs on
  // both paths, and the register cache's view holds whether or not the jump is taken.
  Value reg = m_register_cache.AllocateScratch(RegSize_32);
  Value value = m_register_cache.AllocateScratch(RegSize_32);

  // Usually no load is pending: the compare reads the field itself, and the register is loaded only past it.
  Xbyak::Label skip;
  m_emit->cmp(m_emit->byte[rbp + QB_CPU_STATE_OFFSET(load_delay_reg)], NO_LOAD_DELAY_REG);
  m_emit->je(skip);
  m_emit->movzx(GetHostReg32(reg.host_reg), m_emit->byte[rbp + QB_CPU_STATE_OFFSET(load_delay_reg)]);
  m_emit->mov(GetHostReg32(value.host_reg), m_emit->dword[rbp + QB_CPU_STATE_OFFSET(load_delay_value)]);
  // The register number is only known at run time, so it indexes the regs array. The movzx above
  // cleared the upper bits of the register, which the 64-bit address calculation depends on.
  m_emit->mov(m_emit->dword[rbp + GetHostReg64(reg.host_reg) * 4 + QB_CPU_STATE_OFFSET(regs)],
              GetHostReg32(value.host_reg));
  // Marking the slot empty makes the flush happen once; a second run would otherwise write the old
  // value over a later result.
  m_emit->mov(m_emit->byte[rbp + QB_CPU_STATE_OFFSET(load_delay_reg)], NO_LOAD_DELAY_REG);
  EmitBindLabel(&skip);
}

// Advances the delay by one step: what was next becomes current, and next is marked empty. No
// branch is needed, because an empty next slot simply copies its "no register" number into the
// current one. A load still in the current slot is overwritten, so it has to be flushed first.
void CodeGenerator::EmitMoveNextInterpreterLoadDelay()
{
  Value reg = m_register_cache.AllocateScratch(RegSize_32);
  Value value = m_register_cache.AllocateScratch(RegSize_32);

  m_emit->mov(GetHostReg32(value.host_reg), m_emit->dword[rbp + QB_CPU_STATE_OFFSET(next_load_delay_value)]);
  m_emit->movzx(GetHostReg32(reg.host_reg), m_emit->byte[rbp + QB_CPU_STATE_OFFSET(next_load_delay_reg)]);
  m_emit->mov(m_emit->dword[rbp + QB_CPU_STATE_OFFSET(load_delay_value)], GetHostReg32(value.host_reg));
  m_emit->mov(m_emit->byte[rbp + QB_CPU_STATE_OFFSET(load_delay_reg)], GetHostReg8(reg.host_reg));
  m_emit->mov(m_emit->byte[rbp + QB_CPU_STATE_OFFSET(next_load_delay_reg)], NO_LOAD_DELAY_REG);
}

// A write to reg makes an older load in flight to the same register obsolete. Without this, the
// later flush would put the loaded value over the newer one.
void CodeGenerator::EmitCancelInterpreterLoadDelayForReg(Reg reg)
{
  // Only the interpreter can have left a load pending, and only until the first flush.
  if (!m_load_delay_dirty)
    return;

  Xbyak::Label skip;
  m_emit->cmp(m_emit->byte[rbp + QB_CPU_STATE_OFFSET(load_delay_reg)], static_cast<u8>(reg));
  m_emit->jne(skip);
  m_emit->mov(m_emit->byte[rbp + QB_CPU_STATE_OFFSET(load_delay_reg)], NO_LOAD_DELAY_REG);
  EmitBindLabel(&skip);
}

// The value of a load into reg that the interpreter left in flight goes to to_reg, and the load is cancelled.
void CodeGenerator::EmitTakeInterpreterLoadDelayForReg(HostReg to_reg, Reg reg)
{
  // If no load into reg is pending, to_reg is left as it is, so the caller should already have put
  // the ordinary value there. The flags are changed on both paths.
  Xbyak::Label skip;
  m_emit->cmp(m_emit->byte[rbp + QB_CPU_STATE_OFFSET(load_delay_reg)], static_cast<u8>(reg));
  m_emit->jne(skip);
  m_emit->mov(GetHostReg32(to_reg), m_emit->dword[rbp + QB_CPU_STATE_OFFSET(load_delay_value)]);
  m_emit->mov(m_emit->byte[rbp + QB_CPU_STATE_OFFSET(load_delay_reg)], NO_LOAD_DELAY_REG);
  EmitBindLabel(&skip);
}

//////////////////////////////////////////////////////////////////////////
// Block checks and the GTE stall
//////////////////////////////////////////////////////////////////////////

void CodeGenerator::EmitBlockProtectCheck(const u8* ram_ptr, const u8* shadow_ptr, u32 size)
{
  CodeCache::EmitBlockProtectCheck(m_emit, ram_ptr, shadow_ptr, size);
}

const s32* CodeGenerator::GetFetchMemoryAccessTimePtr() const
{
  // The mask removes the top three bits, which select the segment, so the cached and uncached
  // views of an address find the same entry: 0x9FC00000 and 0xBFC00000 both give 0x1FC00000.
  const s32* ptr = Bus::GetMemoryAccessTimePtr(m_block->pc & 0x1FFFFFFFu, MemoryAccessSize::Word);
  if (!ptr)
    Y_OnAssertFailed("Assertion failed: 'Address has dynamic fetch ticks'", __FUNCTION__, __FILE__, __LINE__);
  return ptr;
}

// Charges the cost of fetching the block's instructions. A block outside the instruction cache
// pays a cost that is either fixed at compile time or read at run time; a cached one pays for each
// line whose tag does not match.
void CodeGenerator::EmitICacheCheckAndUpdate()
{
  if (!m_block->HasFlag(CodeCache::BlockFlags::IsUsingICache))
  {
    if (m_block->HasFlag(CodeCache::BlockFlags::NeedsDynamicFetchTicks))
    {
      // The region's access time can change at run time (memory control writes): multiply when the block runs.
      m_emit->mov(eax, m_block->size);
      // mul puts its 64-bit product in edx:eax, so edx is lost as well as eax. Both are outside
      // the allocation order, and only the low half is added to the pending ticks.
      m_emit->mul(m_emit->dword[rip + static_cast<const void*>(GetFetchMemoryAccessTimePtr())]);
      m_emit->add(esi, eax);
    }
    else
    {
      EmitAddPendingTicks(static_cast<s32>(m_block->uncached_fetch_ticks));
    }
    return;
  }

  // Rounds down to a 16-byte line, since a block may start in the middle of one. A pc of
  // 0x80010018 gives 0x80010010, and the next line is 0x80010020.
  const u32 first_line = m_block->pc & ~0xFu;
  for (u32 i = 0; i < m_block->icache_line_count; i++)
  {
    const u32 line_address = first_line + i * 16;
    const s32 fill_ticks = static_cast<s32>(CPU::GetICacheFillTicks(line_address));
    // A line without a fill cost gets neither a check nor a tag update, so its tag keeps its
    // previous content.
    if (fill_ticks <= 0)
      continue;

    // Bits 4 to 11 of the address choose one of 256 tags: 0x80010010 uses tag 1. Addresses 4096
    // bytes apart share a tag, so running one evicts the other.
    const u32 tag_offset = QB_CPU_STATE_OFFSET(icache_tags) + ((line_address >> 4) & 0xFFu) * sizeof(u32);
    Xbyak::Label hit;
    m_emit->cmp(m_emit->dword[rbp + tag_offset], line_address);
    m_emit->je(hit);
    // The tag is written only on a miss. It holds the full line address, so the comparison above
    // also tells apart lines that share the slot.
    m_emit->mov(m_emit->dword[rbp + tag_offset], line_address);
    EmitAddPendingTicks(fill_ticks);
    EmitBindLabel(&hit);
  }
}

// Moves the pending ticks forward to the GTE's completion time if that is still ahead. With 10
// ticks pending and 2 delayed, a completion tick of 20 gives 20, while one of 8 leaves 12.
void CodeGenerator::EmitStallUntilGTEComplete()
{
  ForgetRAMWriteQueue();
  m_emit->mov(edi, m_emit->dword[rbp + QB_CPU_STATE_OFFSET(gte_completion_tick)]);
  if (m_delayed_cycles_add > 0)
  {
    // The delayed cycles have to be in esi before the comparison, or the stall would be measured
    // from too early a time. Clearing the counter keeps them from being added a second time later.
    EmitAddPendingTicks(m_delayed_cycles_add);
    m_delayed_cycles_add = 0;
  }
  m_emit->cmp(edi, esi);
  // cmova takes edi only if it is greater as an unsigned number, so esi ends up as the larger of
  // the two without a branch.
  m_emit->cmova(esi, edi);
}

//////////////////////////////////////////////////////////////////////////
// Exception exits
//////////////////////////////////////////////////////////////////////////

void CodeGenerator::EmitExceptionExit()
{
  // Nothing is committed: the cache still describes the main path afterwards.
  AddPendingCycles(false);
  // Guest registers and the load delay are written back through rbp, so this has to precede the
  // restoring of callee-saved registers, which may change rbp.
  m_register_cache.FlushAllGuestRegisters(false, false);
  m_register_cache.FlushLoadDelay(false);
  m_register_cache.PopCalleeSavedRegisters(false);
  EmitBranch(CodeCache::g_check_events_and_dispatch);
}

void CodeGenerator::EmitClearExceptionRaised()
{
  // Only a syscall or break raises and goes on to the block's end; the dispatcher clears it on every other way.
  if (!m_exception_raised_dirty)
    return;
  m_emit->mov(m_emit->byte[rbp + QB_CPU_STATE_OFFSET(exception_raised)], 0);
}

// Tests the low byte of a run-time flag and leaves the block if it is not zero. The test and jump
// stay in the near code and the exit goes to the far code, so the usual path only falls through.
void CodeGenerator::EmitExceptionExitOnBool(const Value& value)
{
  Assert(!value.IsConstant() && value.IsInHostRegister());

  m_emit->test(GetHostReg8(value.host_reg), GetHostReg8(value.host_reg));
  // The jump target is the current end of the far buffer, where the exit is written next. Nothing
  // may be added to the far buffer between this line and the switch, or the jump would land on
  // that instead.
  m_emit->jnz(GetCurrentFarCodePointer());

  // The exit path changes the register cache's records while emitting its flushes. Saving and
  // restoring them around it keeps those changes out of the main path, where at run time none of
  // the exit code has run.
  m_register_cache.PushState();
  SwitchToFarCode();
  EmitExceptionExit();
  SwitchToNearCode();
  m_register_cache.PopState();
}

//////////////////////////////////////////////////////////////////////////
// Values
//////////////////////////////////////////////////////////////////////////

void CodeGenerator::EmitSignExtend(HostReg to_reg, RegSize to_size, HostReg from_reg, RegSize from_size)
{
  // Only widening within 32 bits is supported, and other pairs panic. movsx does not change the
  // flags.
  if (to_size == RegSize_16 && from_size == RegSize_8)
    m_emit->movsx(GetHostReg16(to_reg), GetHostReg8(from_reg));
  else if (to_size == RegSize_32 && from_size == RegSize_8)
    m_emit->movsx(GetHostReg32(to_reg), GetHostReg8(from_reg));
  else if (to_size == RegSize_32 && from_size == RegSize_16)
    m_emit->movsx(GetHostReg32(to_reg), GetHostReg16(from_reg));
  else
    Panic("Unknown sign-extend combination");
}

void CodeGenerator::EmitZeroExtend(HostReg to_reg, RegSize to_size, HostReg from_reg, RegSize from_size)
{
  if (to_size == RegSize_16 && from_size == RegSize_8)
    m_emit->movzx(GetHostReg16(to_reg), GetHostReg8(from_reg));
  else if (to_size == RegSize_32 && from_size == RegSize_8)
    m_emit->movzx(GetHostReg32(to_reg), GetHostReg8(from_reg));
  else if (to_size == RegSize_32 && from_size == RegSize_16)
    m_emit->movzx(GetHostReg32(to_reg), GetHostReg16(from_reg));
  else
    Panic("Unknown zero-extend combination");
}

void CodeGenerator::EmitCopyValue(HostReg to_reg, const Value& value)
{
  DebugAssert(value.IsConstant() || value.IsInHostRegister());
  // Only value.size bits are written. A 32-bit move also clears the upper half of the 64-bit
  // register, whereas 8-bit and 16-bit moves leave the bits above them as they were.
  const Xbyak::Reg to = GetHostReg(to_reg, value.size);
  if (value.IsConstant())
  {
    // xor is shorter than a mov of zero, but it changes the flags. Therefore do not copy a
    // constant between a compare and the code that uses its result.
    if (value.constant_value == 0)
      m_emit->xor_(to, to);
    else if (value.size == RegSize_64)
      m_emit->mov(GetHostReg64(to_reg), value.constant_value);
    else
      m_emit->mov(to, ImmediateOf(value));
    return;
  }

  m_emit->mov(to, GetHostReg(value.host_reg, value.size));
}

// Makes a value usable where an instruction needs a register. A constant is loaded into a new
// scratch; a value already in a register comes back naming that same register, so writing to the
// result would change the original. allow_zero_register has no effect, as x86-64 has no zero
// register.
Value CodeGenerator::GetValueInHostRegister(const Value& value, bool allow_zero_register)
{
  if (value.IsInHostRegister())
    return Value::FromHostReg(&m_register_cache, value.host_reg, value.size);

  Value scratch = m_register_cache.AllocateScratch(value.size);
  EmitCopyValue(scratch.host_reg, value);
  return scratch;
}

Value CodeGenerator::GetValueInHostOrScratchRegister(const Value& value, bool allow_zero_register)
{
  return GetValueInHostRegister(value, allow_zero_register);
}

//////////////////////////////////////////////////////////////////////////
// Arithmetic and logic
//////////////////////////////////////////////////////////////////////////

// The shared shape of the two-operand emitters: copy the source into the target, then apply the operation with a
// register or an immediate; a 64-bit constant outside the sign-extended 32-bit range goes through a scratch.
static void EmitAluOperation(CodeGenerator* cg, RegisterCache& regcache, CodeEmitter* e, AluOp op, HostReg to_reg,
                             HostReg from_reg, const Value& value, bool copy_source)
{
  DebugAssert(value.IsConstant() || value.IsInHostRegister());
  const Xbyak::Reg to = GetHostReg(to_reg, value.size);
  // x86 instructions overwrite their first operand, so a three-operand request needs this copy.
  // Cmp and Test pass copy_source as false, because they do not write the target.
  if (copy_source && to_reg != from_reg)
  {
    // If the second operand lived in to_reg, the copy would destroy it before use: a subtraction
    // would compute from - from.
    DebugAssert(value.IsConstant() || value.host_reg != to_reg);
    e->mov(to, GetHostReg(from_reg, value.size));
  }

  if (value.IsInHostRegister())
  {
    EmitAluRR(e, op, to, GetHostReg(value.host_reg, value.size));
  }
  else if (FitsImmediate(value))
  {
    EmitAluRI(e, op, to, ImmediateOf(value));
  }
  else
  {
    // add, sub and the others have no 64-bit immediate form; only mov to a register does, hence
    // the detour.
    Value temp = regcache.AllocateScratch(RegSize_64);
    e->mov(GetHostReg64(temp.host_reg), value.constant_value);
    EmitAluRR(e, op, to, GetHostReg64(temp.host_reg));
  }
  (void)cg;
}

// Adds value to from_reg into to_reg. set_flags has to be true if the caller reads the flags
// afterwards, because the lea form leaves them untouched.
void CodeGenerator::EmitAdd(HostReg to_reg, HostReg from_reg, const Value& value, bool set_flags)
{
  // Into another register and with no flags wanted, one lea does the copy and the add.
  if (!set_flags && to_reg != from_reg && value.size == RegSize_32 &&
      (value.IsInHostRegister() || (value.IsConstant() && FitsImmediate(value))))
  {
    const Xbyak::Reg64 from = GetHostReg64(from_reg);
    // The addresses are computed at 64 bits and cut to 32 on writing, so the sum wraps as a 32-bit
    // add does. Nothing is copied beforehand, so value may even live in to_reg here.
    if (value.IsInHostRegister())
      m_emit->lea(GetHostReg32(to_reg), m_emit->ptr[from + GetHostReg64(value.host_reg)]);
    else
      m_emit->lea(GetHostReg32(to_reg), m_emit->ptr[from + static_cast<s32>(value.constant_value)]);
    return;
  }

  // add always sets the flags.
  EmitAluOperation(this, m_register_cache, m_emit, AluOp::Add, to_reg, from_reg, value, true);
}

// Computes from_reg - value. set_flags changes nothing here, since sub sets the flags in either
// case.
void CodeGenerator::EmitSub(HostReg to_reg, HostReg from_reg, const Value& value, bool set_flags)
{
  EmitAluOperation(this, m_register_cache, m_emit, AluOp::Sub, to_reg, from_reg, value, true);
}

void CodeGenerator::EmitAnd(HostReg to_reg, HostReg from_reg, const Value& value)
{
  EmitAluOperation(this, m_register_cache, m_emit, AluOp::And, to_reg, from_reg, value, true);
}

void CodeGenerator::EmitOr(HostReg to_reg, HostReg from_reg, const Value& value)
{
  EmitAluOperation(this, m_register_cache, m_emit, AluOp::Or, to_reg, from_reg, value, true);
}

void CodeGenerator::EmitXor(HostReg to_reg, HostReg from_reg, const Value& value)
{
  EmitAluOperation(this, m_register_cache, m_emit, AluOp::Xor, to_reg, from_reg, value, true);
}

void CodeGenerator::EmitCmp(HostReg to_reg, const Value& value)
{
  // A compare with zero sets the flags as a test of the register with itself does, in one byte less.
  if (value.IsConstant() && value.constant_value == 0)
  {
    const Xbyak::Reg reg = GetHostReg(to_reg, value.size);
    // Both forms clear carry and overflow and set zero and sign from the register, so signed and
    // unsigned conditions read the same result.
    m_emit->test(reg, reg);
    return;
  }
  EmitAluOperation(this, m_register_cache, m_emit, AluOp::Cmp, to_reg, to_reg, value, false);
}

void CodeGenerator::EmitTest(HostReg to_reg, const Value& value)
{
  EmitAluOperation(this, m_register_cache, m_emit, AluOp::Test, to_reg, to_reg, value, false);
}

void CodeGenerator::EmitNot(HostReg to_reg, RegSize size)
{
  if (size > RegSize_64)
    return;
  // not leaves the flags alone, unlike the other logic instructions.
  m_emit->not_(GetHostReg(to_reg, size));
}

void CodeGenerator::EmitInc(HostReg to_reg, RegSize size)
{
  // inc and dec keep the carry flag as it was, so Below and AboveEqual must not be tested on their
  // result.
  if (size <= RegSize_32)
    m_emit->inc(GetHostReg(to_reg, size));
}

void CodeGenerator::EmitDec(HostReg to_reg, RegSize size)
{
  if (size <= RegSize_32)
    m_emit->dec(GetHostReg(to_reg, size));
}

// Turns the flags of a preceding compare into 0 or 1. Like EmitJcc it relies on flags set earlier;
// clearing the register here first with xor would destroy them, so the widening comes afterwards.
void CodeGenerator::EmitSetConditionResult(HostReg to_reg, RegSize to_size, Condition condition)
{
  const Xbyak::Reg8 to = GetHostReg8(to_reg);
  switch (condition)
  {
  case Condition::Always:
    // No flags are needed for this case; the result is simply 1.
    m_emit->mov(to, 1);
    break;
  case Condition::NotEqual:
  case Condition::NotZero:
    m_emit->setne(to);
    break;
  case Condition::Equal:
  case Condition::Zero:
    m_emit->sete(to);
    break;
  case Condition::Overflow:
    m_emit->seto(to);
    break;
  case Condition::Greater:
    m_emit->setg(to);
    break;
  case Condition::GreaterEqual:
    m_emit->setge(to);
    break;
  case Condition::LessEqual:
    m_emit->setle(to);
    break;
  case Condition::Less:
    m_emit->setl(to);
    break;
  case Condition::Negative:
    m_emit->sets(to);
    break;
  case Condition::PositiveOrZero:
    m_emit->setns(to);
    break;
  case Condition::Above:
    m_emit->seta(to);
    break;
  case Condition::AboveEqual:
    m_emit->setae(to);
    break;
  case Condition::Below:
    m_emit->setb(to);
    break;
  case Condition::BelowEqual:
    m_emit->setbe(to);
    break;
  default:
    UnreachableCode();
  }

  // setcc writes one byte and leaves the rest of the register as it was, so wider results have to
  // be extended. movzx does not touch the flags, so they can still be used after this.
  if (to_size != RegSize_8)
    EmitZeroExtend(to_reg, to_size, to_reg, RegSize_8);
}

//////////////////////////////////////////////////////////////////////////
// Shifts, multiply and divide
//////////////////////////////////////////////////////////////////////////

enum class ShiftOp
{
  // Shr fills with zeros and Sar with copies of the sign bit: 0x80000000 shifted right by 4 gives
  // 0x08000000 with Shr and 0xF8000000 with Sar.
  Shl,
  Shr,
  Sar,
};

static void EmitShiftOperation(RegisterCache& regcache, CodeEmitter* e, ShiftOp op, HostReg to_reg, HostReg from_reg,
                               RegSize size, const Value& amount_value)
{
  DebugAssert(amount_value.IsConstant() || amount_value.IsInHostRegister());

  // The count of a variable shift must be in cl; rcx is kept when something else lives there.
  bool save_rcx = false;
  if (!amount_value.IsConstant())
  {
    save_rcx = regcache.IsHostRegInUse(RCX) && amount_value.host_reg != RCX;
    if (save_rcx)
      e->push(rcx);
    if (amount_value.host_reg != RCX)
      e->mov(cl, GetHostReg8(amount_value.host_reg));
  }

  const Xbyak::Reg to = GetHostReg(to_reg, size);
  if (to_reg != from_reg)
    e->mov(to, GetHostReg(from_reg, size));

  if (amount_value.IsConstant())
  {
    // The count is encoded as an 8-bit immediate, and the host then masks it further: at 32 bits a
    // count of 33 shifts by 1.
    const int amount = static_cast<int>(amount_value.constant_value & 0xFFu);
    switch (op)
    {
    case ShiftOp::Shl:
      e->shl(to, amount);
      break;
    case ShiftOp::Shr:
      e->shr(to, amount);
      break;
    case ShiftOp::Sar:
      e->sar(to, amount);
      break;
    }
  }
  else
  {
    switch (op)
    {
    case ShiftOp::Shl:
      e->shl(to, cl);
      break;
    case ShiftOp::Shr:
      e->shr(to, cl);
      break;
    case ShiftOp::Sar:
      e->sar(to, cl);
      break;
    }
  }

  if (save_rcx)
    e->pop(rcx);
}

void CodeGenerator::EmitShl(HostReg to_reg, HostReg from_reg, RegSize size, const Value& amount_value,
                            bool assume_amount_masked)
{
  // The host masks counts to 5 bits below 64 bits, as the guest does.
  EmitShiftOperation(m_register_cache, m_emit, ShiftOp::Shl, to_reg, from_reg, size, amount_value);
}

void CodeGenerator::EmitShr(HostReg to_reg, HostReg from_reg, RegSize size, const Value& amount_value,
                            bool assume_amount_masked)
{
  // assume_amount_masked needs no handling in the shift emitters, because the masking is part of
  // the host instruction.
  EmitShiftOperation(m_register_cache, m_emit, ShiftOp::Shr, to_reg, from_reg, size, amount_value);
}

void CodeGenerator::EmitSar(HostReg to_reg, HostReg from_reg, RegSize size, const Value& amount_value,
                            bool assume_amount_masked)
{
  EmitShiftOperation(m_register_cache, m_emit, ShiftOp::Sar, to_reg, from_reg, size, amount_value);
}

// Multiplies two values of the same size to a double-width product, with the high half in
// to_reg_hi and the low half in to_reg_lo. The one-operand mul and imul fix one factor and the
// result in rax and rdx, so the code arranges the inputs first and moves the halves afterwards.
void CodeGenerator::EmitMul(HostReg to_reg_hi, HostReg to_reg_lo, const Value& lhs, const Value& rhs,
                            bool signed_multiply)
{
  DebugAssert(lhs.IsConstant() || lhs.IsInHostRegister());
  DebugAssert(rhs.IsConstant() || rhs.IsInHostRegister());
  DebugAssert(to_reg_hi < HostReg_Count && to_reg_lo < HostReg_Count);

  // rax and rdx are outside the allocation order: saved only when a value was placed there explicitly.
  const bool save_rax = (to_reg_hi != RAX && to_reg_lo != RAX) && m_register_cache.IsHostRegInUse(RAX);
  const bool save_rdx = (to_reg_hi != RDX && to_reg_lo != RDX) && m_register_cache.IsHostRegInUse(RDX);
  if (save_rax)
    m_emit->push(rax);
  if (save_rdx)
    m_emit->push(rdx);

  // The size of lhs decides the width of the multiplication, so rhs is expected to have the same.
  const RegSize size = lhs.size;
  const Value* operand;
  if (lhs.IsInHostRegister() && rhs.IsInHostRegister() && lhs.host_reg == rhs.host_reg)
  {
    // A square: the factor goes to rax and rax is multiplied by itself.
    if (lhs.host_reg != RAX)
      m_emit->mov(GetHostReg(RAX, size), GetHostReg(lhs.host_reg, size));
    operand = nullptr;
  }
  else if (lhs.IsInHostRegister() && lhs.host_reg == RAX)
  {
    // The order of these cases protects a factor already in rax: it is recognised first, so the
    // copies into rax below cannot overwrite it.
    operand = &rhs;
  }
  else if (rhs.IsInHostRegister() && rhs.host_reg == RAX)
  {
    operand = &lhs;
  }
  else if (lhs.IsInHostRegister())
  {
    EmitCopyValue(RAX, rhs);
    operand = &lhs;
  }
  else
  {
    EmitCopyValue(RAX, lhs);
    operand = &rhs;
  }

  // Stays rax for a square, so the instruction multiplies rax by itself.
  HostReg operand_reg = RAX;
  if (operand)
  {
    if (operand->IsConstant())
    {
      // The one-operand form takes no immediate. rdx can hold the constant, since the product
      // overwrites it in any case and a value in use there was pushed above.
      EmitCopyValue(RDX, *operand);
      operand_reg = RDX;
    }
    else
    {
      operand_reg = operand->host_reg;
    }
  }

  if (signed_multiply)
    m_emit->imul(GetHostReg(operand_reg, size));
  else
    m_emit->mul(GetHostReg(operand_reg, size));

  // The product is rdx:rax; route it without overwriting a half before it is read.
  if (to_reg_hi == RDX && to_reg_lo == RAX)
  {
  }
  else if (to_reg_hi == RAX && to_reg_lo == RDX)
  {
    // Both halves are in the wrong one of the two registers; two moves would lose one half, the
    // exchange does not.
    m_emit->xchg(rax, rdx);
  }
  else if (to_reg_hi != RAX && to_reg_hi != RDX && to_reg_lo != RAX && to_reg_lo != RDX)
  {
    m_emit->mov(GetHostReg64(to_reg_lo), rax);
    m_emit->mov(GetHostReg64(to_reg_hi), rdx);
  }
  else
  {
    // One target is rax or rdx and the other is elsewhere. For high in rax and low in rbx, moving
    // rdx to rax first would lose the low half; through the stack, rbx receives the low half first
    // and then rax the high one.
    m_emit->push(rdx);
    m_emit->push(rax);
    m_emit->pop(GetHostReg64(to_reg_lo));
    m_emit->pop(GetHostReg64(to_reg_hi));
  }

  // These pops mirror the pushes at the start, in reverse order. The routing above has to leave
  // rsp where it found it, or the wrong words would be restored here.
  if (save_rdx)
    m_emit->pop(rdx);
  if (save_rax)
    m_emit->pop(rax);
}

// Divides num by denom; either target may be HostReg_Invalid if that result is not wanted. The
// host raises a fault for a zero denominator and for a quotient that does not fit, such as
// 0x80000000 / -1 signed, so callers have to branch around those cases beforehand.
void CodeGenerator::EmitDiv(HostReg to_reg_quotient, HostReg to_reg_remainder, HostReg num, HostReg denom, RegSize size,
                            bool signed_divide)
{
  // A register that receives a result must not be restored, or the pop at the end would overwrite
  // that result. HostReg_Invalid is neither rax nor rdx, so an unwanted result does not prevent
  // the saving.
  const bool save_rax = (to_reg_quotient != RAX && to_reg_remainder != RAX) && m_register_cache.IsHostRegInUse(RAX);
  const bool save_rdx = (to_reg_quotient != RDX && to_reg_remainder != RDX) && m_register_cache.IsHostRegInUse(RDX);
  if (save_rax)
    m_emit->push(rax);
  if (save_rdx)
    m_emit->push(rdx);

  // The dividend is spread over rdx:rax before the division, so the inputs have to lie elsewhere.
  // A denominator in rdx would be overwritten by the extension before it is read.
  Assert(num != Xbyak::Operand::RDX && num != Xbyak::Operand::RAX);
  DebugAssert(denom != RAX && denom != RDX);
  m_emit->mov(GetHostReg(RAX, size), GetHostReg(num, size));

  // The dividend is twice as wide as the divisor. Its upper half gets copies of the sign for a
  // signed division and zeros for an unsigned one; leftovers there would give a wrong quotient or
  // a fault.
  switch (size)
  {
  case RegSize_8:
    signed_divide ? m_emit->cbw() : m_emit->xor_(ah, ah);
    break;
  case RegSize_16:
    signed_divide ? m_emit->cwd() : m_emit->xor_(dx, dx);
    break;
  case RegSize_32:
    signed_divide ? m_emit->cdq() : m_emit->xor_(edx, edx);
    break;
  default:
    signed_divide ? m_emit->cqo() : m_emit->xor_(rdx, rdx);
    break;
  }

  if (signed_divide)
    m_emit->idiv(GetHostReg(denom, size));
  else
    m_emit->div(GetHostReg(denom, size));

  // An 8-bit divide leaves the remainder in ah: bring it to dl like the wider forms.
  if (size == RegSize_8)
    m_emit->movzx(edx, ah);

  const bool want_quotient = (to_reg_quotient != HostReg_Invalid);
  const bool want_remainder = (to_reg_remainder != HostReg_Invalid);
  const auto is_rax_or_rdx = [](HostReg reg) { return reg == RAX || reg == RDX; };
  // An unwanted result counts as being in place, so asking only for a quotient in rax emits no
  // move.
  if ((!want_quotient || to_reg_quotient == RAX) && (!want_remainder || to_reg_remainder == RDX))
  {
    // Already in place.
  }
  else if (to_reg_quotient == RDX && to_reg_remainder == RAX)
  {
    m_emit->xchg(rax, rdx);
  }
  else if (!is_rax_or_rdx(to_reg_quotient) && !is_rax_or_rdx(to_reg_remainder))
  {
    if (want_quotient)
      m_emit->mov(GetHostReg64(to_reg_quotient), rax);
    if (want_remainder)
      m_emit->mov(GetHostReg64(to_reg_remainder), rdx);
  }
  else
  {
    // One target is rax or rdx and the other is not where it belongs: through the stack.
    m_emit->push(rax);
    // The remainder is on top of the stack, so it is taken first. An unwanted result still
    // occupies 8 bytes, which have to be skipped to keep the stack balanced: with the quotient
    // unwanted and the remainder going to rax, rax is popped and the next word is dropped.
    m_emit->push(rdx);
    if (want_remainder)
      m_emit->pop(GetHostReg64(to_reg_remainder));
    else
      m_emit->add(rsp, 8);
    if (want_quotient)
      m_emit->pop(GetHostReg64(to_reg_quotient));
    else
      m_emit->add(rsp, 8);
  }

  if (save_rdx)
    m_emit->pop(rdx);
  if (save_rax)
    m_emit->pop(rax);
}

//////////////////////////////////////////////////////////////////////////
// Calls and the stack
//////////////////////////////////////////////////////////////////////////

u32 CodeGenerator::PrepareStackForCall()
{
  // Generated code runs with rsp 16-byte aligned before its own pushes; the call needs it aligned again.
  const u32 pushed = m_register_cache.PushCallerSavedRegisters();
  // Registers pushed on entry and those pushed just now both move rsp by 8 bytes. With three in
  // total that is 24 bytes, 8 past a 16-byte boundary, so another 8 are subtracted; with four
  // nothing is needed.
  const u32 stack_regs = m_register_cache.GetActiveCalleeSavedRegisterCount() + pushed;
  if (((stack_regs * 8) % 16) != 0)
  {
    m_emit->sub(rsp, 8);
    return 8;
  }
  // The result has to be handed to RestoreStackAfterCall, which cannot tell by itself whether
  // padding was added.
  return 0;
}

void CodeGenerator::RestoreStackAfterCall(u32 adjust_size)
{
  // The padding was added after the pushes, so it has to be removed before the pops.
  if (adjust_size > 0)
    m_emit->add(rsp, adjust_size);
  m_register_cache.PopCallerSavedRegisters();
}

void CodeGenerator::EmitCall(const void* ptr)
{
  // The code buffer lies within 2 GiB of the program image.
  m_emit->call(ptr);
}

// Adds to the guest time kept in esi. The flags change unless ticks is zero, so this cannot go
// between a compare and its jump. A negative count also works: -3 is added as 0xFFFFFFFD and wraps
// to a subtraction.
void CodeGenerator::EmitAddPendingTicks(s32 ticks)
{
  if (ticks == 0)
    return;
  if (ticks == 1)
    m_emit->inc(esi);
  else
    m_emit->add(esi, static_cast<u32>(ticks));
}

// Common body of the calls with up to four arguments. It writes the tick count back, saves the
// live caller-saved registers, loads the arguments, calls, and then undoes these steps before
// handing over the result.
void CodeGenerator::EmitCallWithArguments(Value* return_value, const void* ptr,
                                          std::initializer_list<const Value*> args)
{
  // The integer argument registers of the System V calling convention, in order. None of them is
  // in the allocation order, so loading one argument does not overwrite a later one that the
  // register cache placed itself.
  static constexpr HostReg ARGUMENT_REGISTERS[] = {RDI, RSI, RDX, RCX};
  DebugAssert(args.size() <= std::size(ARGUMENT_REGISTERS));

  // The old content of the result register is given up before the caller-saved registers are
  // pushed, and is claimed again only after they are popped. A pop into that register would be
  // wasted work, as the result replaces it.
  if (return_value)
    return_value->Discard();

  // The callee may read or change pending_ticks, and its register is the second argument's.
  ForgetRAMWriteQueue();
  m_emit->mov(m_emit->dword[rbp + QB_CPU_STATE_OFFSET(pending_ticks)], esi);
  const u32 adjust_size = PrepareStackForCall();
  u32 index = 0;
  for (const Value* arg : args)
    EmitCopyValue(ARGUMENT_REGISTERS[index++], *arg);
  EmitCall(ptr);
  // esi is not preserved by the callee and was possibly reused for the second argument, so the
  // count is read back from memory, including any ticks the callee added.
  m_emit->mov(esi, m_emit->dword[rbp + QB_CPU_STATE_OFFSET(pending_ticks)]);
  RestoreStackAfterCall(adjust_size);

  if (return_value)
  {
    return_value->Undiscard();
    // The result is copied from rax last, after the pops, so that none of them can overwrite it in
    // its final register.
    EmitCopyValue(return_value->host_reg, Value::FromHostReg(&m_register_cache, RAX, return_value->size));
  }
}

void CodeGenerator::EmitFunctionCallPtr(Value* return_value, const void* ptr)
{
  EmitCallWithArguments(return_value, ptr, {});
}

void CodeGenerator::EmitFunctionCallPtr(Value* return_value, const void* ptr, const Value& arg1)
{
  EmitCallWithArguments(return_value, ptr, {&arg1});
}

void CodeGenerator::EmitFunctionCallPtr(Value* return_value, const void* ptr, const Value& arg1, const Value& arg2)
{
  EmitCallWithArguments(return_value, ptr, {&arg1, &arg2});
}

void CodeGenerator::EmitFunctionCallPtr(Value* return_value, const void* ptr, const Value& arg1, const Value& arg2,
                                        const Value& arg3)
{
  EmitCallWithArguments(return_value, ptr, {&arg1, &arg2, &arg3});
}

void CodeGenerator::EmitFunctionCallPtr(Value* return_value, const void* ptr, const Value& arg1, const Value& arg2,
                                        const Value& arg3, const Value& arg4)
{
  EmitCallWithArguments(return_value, ptr, {&arg1, &arg2, &arg3, &arg4});
}

void CodeGenerator::EmitPushHostReg(HostReg reg, u32 position)
{
  // position is not needed on x86-64, where push and pop keep track of the place themselves; pops
  // have to come in the reverse order of the pushes.
  m_emit->push(GetHostReg64(reg));
}

void CodeGenerator::EmitPushHostRegPair(HostReg reg, HostReg reg2, u32 position)
{
  m_emit->push(GetHostReg64(reg));
  m_emit->push(GetHostReg64(reg2));
}

void CodeGenerator::EmitPopHostReg(HostReg reg, u32 position)
{
  m_emit->pop(GetHostReg64(reg));
}

void CodeGenerator::EmitPopHostRegPair(HostReg reg, HostReg reg2, u32 position)
{
  // The second register was pushed last and so comes off first. Swapping these two lines would
  // exchange the saved values.
  m_emit->pop(GetHostReg64(reg2));
  m_emit->pop(GetHostReg64(reg));
}

//////////////////////////////////////////////////////////////////////////
// CPU state fields and host globals
//////////////////////////////////////////////////////////////////////////

void CodeGenerator::EmitLoadCPUStructField(HostReg host_reg, RegSize size, u32 offset)
{
  // An 8-bit or 16-bit load leaves the upper bits of the register as they were, so EmitZeroExtend
  // or EmitSignExtend has to follow if the wider register is going to be used.
  m_emit->mov(GetHostReg(host_reg, size), StateField(m_emit, size, offset));
}

// Writes exactly value.size bytes of the state. The value's size therefore has to match the
// field's, or the neighbouring field is changed or part of this one is left old.
void CodeGenerator::EmitStoreCPUStructField(u32 offset, const Value& value)
{
  DebugAssert(value.IsConstant() || value.IsInHostRegister());
  const Xbyak::Address field = StateField(m_emit, value.size, offset);
  if (value.IsInHostRegister())
  {
    m_emit->mov(field, GetHostReg(value.host_reg, value.size));
  }
  else if (FitsImmediate(value))
  {
    m_emit->mov(field, MoveImmediateOf(value));
  }
  else
  {
    // A store takes no 64-bit immediate, so such a constant passes through a scratch register.
    Value temp = m_register_cache.AllocateScratch(RegSize_64);
    m_emit->mov(GetHostReg64(temp.host_reg), value.constant_value);
    m_emit->mov(field, GetHostReg64(temp.host_reg));
  }
}

// Adds straight in memory, so no register is needed for the old value. The add is a plain read and
// write without a lock prefix, so it is not atomic towards other threads.
void CodeGenerator::EmitAddCPUStructField(u32 offset, const Value& value)
{
  DebugAssert(value.IsConstant() || value.IsInHostRegister());
  const Xbyak::Address field = StateField(m_emit, value.size, offset);
  if (value.IsInHostRegister())
  {
    m_emit->add(field, GetHostReg(value.host_reg, value.size));
  }
  else if (value.constant_value == 1)
  {
    m_emit->inc(field);
  }
  else if (FitsImmediate(value))
  {
    m_emit->add(field, ImmediateOf(value));
  }
  else
  {
    Value temp = m_register_cache.AllocateScratch(RegSize_64);
    m_emit->mov(GetHostReg64(temp.host_reg), value.constant_value);
    m_emit->add(field, GetHostReg64(temp.host_reg));
  }
}

// The distance is measured from the current emit position, so it is valid only until more code is
// written and has to be computed anew for each use.
static s64 DistanceFrom(const CodeEmitter* e, const void* ptr)
{
  return reinterpret_cast<intptr_t>(ptr) - reinterpret_cast<intptr_t>(e->getCurr());
}

static bool IsRIPRelativeLoadInReach(s64 distance)
{
  return distance >= -(static_cast<s64>(1) << 31) - 2 && distance <= (static_cast<s64>(1) << 31) - 3;
}

void CodeGenerator::EmitLoadGlobal(HostReg host_reg, RegSize size, const void* ptr)
{
  if (IsRIPRelativeLoadInReach(DistanceFrom(m_emit, ptr)))
  {
    m_emit->mov(GetHostReg(host_reg, size), SizedPtr(m_emit, size, rip + ptr));
    return;
  }

  Value temp = m_register_cache.AllocateScratch(RegSize_64);
  // The absolute address takes 64 bits, which only mov to a register can carry; the load then goes
  // through that register.
  m_emit->mov(GetHostReg64(temp.host_reg), reinterpret_cast<uintptr_t>(ptr));
  m_emit->mov(GetHostReg(host_reg, size), SizedPtr(m_emit, size, GetHostReg64(temp.host_reg)));
}

void CodeGenerator::EmitStoreGlobal(void* ptr, const Value& value)
{
  DebugAssert(value.IsConstant() || value.IsInHostRegister());
  const s64 distance = DistanceFrom(m_emit, ptr);
  const bool in_reach = IsInInt32(distance);

  // Declared outside the lambda so that the address register is still held when the store below
  // uses it. Otherwise value_temp could be given the same register and the address would be lost.
  Value address_temp;
  const Xbyak::Address address = [&]()
  {
    if (in_reach)
      return SizedPtr(m_emit, value.size, rip + ptr);
    address_temp = m_register_cache.AllocateScratch(RegSize_64);
    m_emit->mov(GetHostReg64(address_temp.host_reg), reinterpret_cast<uintptr_t>(ptr));
    return SizedPtr(m_emit, value.size, GetHostReg64(address_temp.host_reg));
  }();

  if (value.IsInHostRegister())
  {
    m_emit->mov(address, GetHostReg(value.host_reg, value.size));
  }
  else if (FitsImmediate(value))
  {
    m_emit->mov(address, MoveImmediateOf(value));
  }
  else
  {
    Value value_temp = m_register_cache.AllocateScratch(RegSize_64);
    m_emit->mov(GetHostReg64(value_temp.host_reg), value.constant_value);
    m_emit->mov(address, GetHostReg64(value_temp.host_reg));
  }
}

// Yields the address itself and reads no memory. The lea form is shorter than loading a full
// 64-bit constant.
void CodeGenerator::EmitLoadGlobalAddress(HostReg host_reg, const void* ptr)
{
  if (IsRIPRelativeLoadInReach(DistanceFrom(m_emit, ptr)))
    m_emit->lea(GetHostReg64(host_reg), m_emit->ptr[rip + ptr]);
  else
    m_emit->mov(GetHostReg64(host_reg), reinterpret_cast<uintptr_t>(ptr));
}

//////////////////////////////////////////////////////////////////////////
// Branches and labels
//////////////////////////////////////////////////////////////////////////

void CodeGenerator::EmitBranch(const void* address, bool allow_scratch)
{
  if (IsInInt32(DistanceFrom(m_emit, address)))
  {
    m_emit->jmp(address, Xbyak::CodeGenerator::T_NEAR);
    return;
  }

  // The long form overwrites a scratch register, so a caller that cannot spare one has to forbid
  // it, and then the target must be within reach.
  Assert(allow_scratch);
  Value temp = m_register_cache.AllocateScratch(RegSize_64);
  m_emit->mov(GetHostReg64(temp.host_reg), reinterpret_cast<uintptr_t>(address));
  m_emit->jmp(GetHostReg64(temp.host_reg));
}

void CodeGenerator::EmitBranch(LabelType* label)
{
  m_emit->jmp(*label);
}

void CodeGenerator::EmitConditionalBranch(Condition condition, bool invert, LabelType* label, bool near_jump)
{
  // Uses the flags as they are; the two overloads below produce them first, by a test or a
  // compare.
  EmitJcc(m_emit, condition, invert, *label, near_jump);
}

void CodeGenerator::EmitConditionalBranch(Condition condition, bool invert, HostReg value, RegSize size,
                                          LabelType* label)
{
  if (condition == Condition::Always)
  {
    m_emit->jmp(*label);
    return;
  }
  // This overload has only one operand, so it handles conditions that a test of the register with
  // itself can answer. Others need the overload with a right-hand side.
  if (!IsConditionAgainstZero(condition))
    Panic("Needs a comparison value");

  const Xbyak::Reg reg = GetHostReg(value, size);
  m_emit->test(reg, reg);
  EmitJcc(m_emit, condition, invert, *label);
}

void CodeGenerator::EmitConditionalBranch(Condition condition, bool invert, HostReg lhs, const Value& rhs,
                                          LabelType* label)
{
  if (condition == Condition::Always)
  {
    m_emit->jmp(*label);
    return;
  }

  if (IsConditionAgainstZero(condition))
  {
    // For a condition against zero the right-hand side may be left out, and the test is then done
    // at 32 bits. If it is given it has to be the constant zero, and only its size is used.
    Assert(!rhs.IsValid() || (rhs.IsConstant() && rhs.GetS64ConstantValue() == 0));
    const Xbyak::Reg reg = GetHostReg(lhs, rhs.IsValid() ? rhs.size : RegSize_32);
    m_emit->test(reg, reg);
  }
  else
  {
    // The operands are compared as lhs against rhs, so Less means lhs < rhs.
    EmitCmp(lhs, rhs);
  }

  EmitJcc(m_emit, condition, invert, *label);
}

// bt for bits above 7 (test has no short immediate there), test with the bit's mask otherwise.
static Xbyak::Reg BitTestReg(HostReg reg, RegSize size, bool for_bt)
{
  // 64-bit values are not covered: a size other than 32 or 16 bits is treated as a byte.
  if (size == RegSize_32)
    return GetHostReg32(reg);
  if (size == RegSize_16)
    return GetHostReg16(reg);
  // bt has no 8-bit form: the bit of a byte is tested in the 32-bit register.
  return for_bt ? static_cast<Xbyak::Reg>(GetHostReg32(reg)) : static_cast<Xbyak::Reg>(GetHostReg8(reg));
}

void CodeGenerator::EmitBranchIfBitClear(HostReg reg, RegSize size, u8 bit, LabelType* label)
{
  if (bit > 7)
  {
    // bt copies the chosen bit into the carry flag, so the branch reads carry here and the zero
    // flag in the other case. For bit 31 it is bt with 31 and then jnc.
    m_emit->bt(BitTestReg(reg, size, true), bit);
    m_emit->jnc(*label);
  }
  else
  {
    // For bit 3 the mask is 0x08; the result is zero exactly if that bit is clear.
    m_emit->test(BitTestReg(reg, size, false), 1u << bit);
    m_emit->jz(*label);
  }
}

// Mirror image of EmitBranchIfBitClear, with the same choice of instruction and the opposite
// jumps. Both change the flags.
void CodeGenerator::EmitBranchIfBitSet(HostReg reg, RegSize size, u8 bit, LabelType* label)
{
  if (bit > 7)
  {
    m_emit->bt(BitTestReg(reg, size, true), bit);
    m_emit->jc(*label);
  }
  else
  {
    m_emit->test(BitTestReg(reg, size, false), 1u << bit);
    m_emit->jnz(*label);
  }
}

void CodeGenerator::EmitBindLabel(LabelType* label)
{
  // A forward jump that no longer reaches its label is an assembler error: the block is then not committed.
  try
  {
    // Binding fixes the label at the current position of the active emitter and patches the jumps
    // already made to it. The near and far buffers are separate assemblers, so a label has to be
    // bound in the buffer that its jumps were written to.
    m_emit->L(*label);
  }
  catch (const Xbyak::Error& e)
  {
    ERROR_LOG("Assembler error while binding a label: {}", e.what());
    // The error is only noted here, so the emitters keep running to the end of the block.
    // FinalizeBlock then reads the flag and discards the code.
    m_assembler_error = true;
  }
}

} // namespace CPU::Recompiler

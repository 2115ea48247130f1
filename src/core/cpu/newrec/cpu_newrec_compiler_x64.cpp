// The NewRec x86-64 back end: block framing, state write-back, exits and links, ALU, branches, loads and stores
// (fastmem or the memory thunks) with their backpatch thunks, COP0 writes, GTE transfers and commands, and the
// interpreter fallback.
#include "core/cpu/newrec/cpu_newrec_compiler_x64.h"

#include "common/assert.h"
#include "common/log.h"

#include "core/cpu/cpu_code_cache_private.h"
#include "core/cpu/cpu_core.h"
#include "core/cpu/cpu_pgxp.h"
#include "core/cpu/cpu_recompiler_thunks.h"
#include "core/cpu/gte.h"
#include "core/cpu/newrec/cpu_newrec_compiler.h"
#include "core/hw/bus.h"
#include "core/system/settings.h"

#include <xbyak/xbyak.h>

#include <cstddef>
#include <cstring>
#include <memory>

LOG_CHANNEL_NAMED(CPU_NewRec, "CPU::NewRec");

namespace CPU::NewRec
{
namespace
{
using namespace Xbyak::util;
using Xbyak::CodeGenerator;
using Xbyak::Reg32;

constexpr u32 RAX = 0, RCX = 1, RDX = 2, RBX = 3, RSP = 4, RBP = 5, RSI = 6, RDI = 7;
// While a block runs, the pending tick count lives in this host register and the copy in g_state
// is stale. EmitCall stores it before a call and reloads it after, so code that calls a helper
// which charges or reads ticks has to go through EmitCall.
const Reg32 TICKS = Reg32(PENDING_TICKS_HOST_REG);
const Xbyak::Reg64 TICKS64 = Xbyak::Reg64(PENDING_TICKS_HOST_REG);

enum class AluOp
{
  Add,
  Sub,
  And,
  Or,
  Xor,
};

// One instance compiles block after block: Reset points it at new buffers, the base class calls
// the Compile_ methods for the instructions, and EndCompile hands back the sizes. Generated code
// expects rbp to hold the address of g_state, rbx the fastmem base when fastmem is on, and the
// tick register the running count. Rare paths such as exceptions go to the far buffer, so the near
// code falls straight through in the common case.
class X64Compiler final : public Compiler
{
public:
  X64Compiler() = default;
  ~X64Compiler() override = default;

  bool HasError() const { return m_error; }

  // Fastmem sites need the shared slow path behind them; without it every access takes the thunks.
  void SetFastmemAllowed(bool allowed) { m_fastmem_allowed = allowed; }

  const void* GetCurrentCodePointer() override { return cg->getCurr(); }

  // Both generators write into the caller's buffers rather than memory of their own. The exit
  // target and the error flag are cleared here because the compiler object outlives the block, and
  // a leftover value would leak into the next one.
  void Reset(CodeCache::Block* b, u8* code, u32 code_space, u8* far_code, u32 far_space) override
  {
    Compiler::Reset(b, code, code_space, far_code, far_space);
    m_error = false;
    m_exit_target_host = HOST_REG_NONE;
    m_near = std::make_unique<CodeGenerator>(code_space, code);
    m_far = std::make_unique<CodeGenerator>(far_space, far_code);
    cg = m_near.get();
    m_code_start = code;
    for (HostRegSlot& s : host_regs)
      s = HostRegSlot{0, Temporary, Reg::count, 0};
    const bool fastmem = CodeCache::IsUsingFastmem();
    // Registers left without the Usable flag are never handed out, so the emitters below can use
    // rax, rcx, rdx, rsi and rdi as scratch without asking whether a guest value sits there.
    // Making one of them allocatable would break nearly every method here. rbx joins the
    // allocatable set only without fastmem, since it otherwise holds the base pointer.
    for (u32 i = 0; i < NUM_HOST_REGS; i++)
    {
      if (i == RAX || i == RCX || i == RDX || i == RSP || i == RBP || i == RSI || i == RDI ||
          i == PENDING_TICKS_HOST_REG || (i == RBX && fastmem))
        continue;
      host_regs[i].flags = Usable;
      if (!CPU::Recompiler::IsCallerSavedRegister(i))
        host_regs[i].flags |= CalleeSaved;
    }
  }

  void GenerateBlockProtectCheck(const u8* ram_ptr, const u8* shadow_ptr, u32 size) override
  {
    CodeCache::EmitBlockProtectCheck(cg, ram_ptr, shadow_ptr, size);
  }

  // Charges the fetch cost of the whole block at its entry. Uncached blocks pay either a cost
  // fixed at compile time or one read from memory as the block runs; cached blocks compare each
  // line's tag and pay only for the lines that miss.
  void GenerateICacheCheckAndUpdate() override
  {
    if (!block->HasFlag(CodeCache::BlockFlags::IsUsingICache))
    {
      if (block->HasFlag(CodeCache::BlockFlags::NeedsDynamicFetchTicks))
      {
        // The access time is read when the block runs, because it can change after compilation.
        // The one-operand mul leaves its product in edx:eax, so edx is lost too; only the low half
        // is charged.
        cg->mov(eax, block->size);
        cg->mov(rcx, reinterpret_cast<uintptr_t>(GetFetchMemoryAccessTimePtr()));
        cg->mul(cg->dword[rcx]);
        cg->add(TICKS, eax);
      }
      else
      {
        cg->add(TICKS, static_cast<u32>(block->uncached_fetch_ticks));
      }
      return;
    }
    if (block->icache_line_count == 0)
      return;

    cg->lea(rdi, Field(&g_state.icache_tags[0]));
    for (u32 i = 0; i < block->icache_line_count; i++)
    {
      const u32 a = (block->pc & 0xFFFFFFF0u) + 16 * i;
      const s32 ticks = static_cast<s32>(CPU::GetICacheFillTicks(a));
      if (ticks <= 0)
        continue;
      Xbyak::Label over;
      const u32 slot = ((a >> 4) & 0xFF) * 4;
      cg->cmp(cg->dword[rdi + slot], a);
      cg->je(over);
      cg->mov(cg->dword[rdi + slot], a);
      cg->add(TICKS, static_cast<u32>(ticks));
      cg->L(over);
    }
  }

  // Callees read and change pending_ticks in the state.
  void EmitCall(const void* func)
  {
    cg->mov(Field(&g_state.pending_ticks), TICKS);
    cg->call(func);
    cg->mov(TICKS, Field(&g_state.pending_ticks));
  }

  // A negative argument register means that the argument is not passed. The moves run in the order
  // rdi, rsi, rdx, so the second argument must not arrive in rdi, nor the third in rdi or rsi: an
  // earlier move would have overwritten it.
  void GenerateCall(const void* func, s32 arg1reg, s32 arg2reg, s32 arg3reg) override
  {
    if (arg1reg >= 0 && static_cast<u32>(arg1reg) != RDI)
      cg->mov(rdi, Xbyak::Reg64(arg1reg));
    if (arg2reg >= 0 && static_cast<u32>(arg2reg) != RSI)
      cg->mov(rsi, Xbyak::Reg64(arg2reg));
    if (arg3reg >= 0 && static_cast<u32>(arg3reg) != RDX)
      cg->mov(rdx, Xbyak::Reg64(arg3reg));
    EmitCall(func);
  }

  // Writes out the parts of the compile-time state that the flags name, after the base class has
  // dealt with the register cache. The order of the steps matters, as several share g_state fields
  // or the cycle counters. The code emitted here uses esi and edi as scratch, so a caller must not
  // keep a live value in them across a flush, while eax is left alone by these steps.
  void Flush(u32 flags) override
  {
    Compiler::Flush(flags);

    if ((flags & WritePC) && pc_dirty)
    {
      cg->mov(Field(&g_state.pc), fetch_pc);
      pc_dirty = false;
    }
    if (flags & WriteInstructionState)
    {
      cg->mov(Field(&g_state.current_instruction.bits), instruction->bits);
      cg->mov(Field(&g_state.current_instruction_pc), instruction_pc);
      cg->mov(ByteField(&g_state.current_in_branch_delay_slot), in_delay_slot ? 1 : 0);
      cg->mov(ByteField(&g_state.current_branch_taken), (in_delay_slot && delay_slot_taken) ? 1 : 0);
    }
    // The older load has to land before the next step runs, because that step stores its own
    // register number into the same load_delay_reg field and the older load would be lost.
    if ((flags & CompleteStateLoadDelay) && state_load_delay_pending)
    {
      EmitCompleteStateLoadDelay();
      state_load_delay_pending = false;
    }
    if ((flags & WriteLoadDelay) && delayed_reg != Reg::count)
    {
      // Only the register number is stored below; the value has to reach the state through the
      // freeing of its host register. With HOST_REG_NONE there is nothing to write, as the value
      // is in the state already.
      if (delayed_value_host != HOST_REG_NONE)
        FreeHostReg(delayed_value_host);
      cg->mov(ByteField(&g_state.load_delay_reg), static_cast<u8>(delayed_reg));
      state_load_delay_pending = true;
      delayed_reg = Reg::count;
    }
    // Waits for a GTE command issued before this point whose end is known only as a tick in the
    // state. The block's own cycles are added first so that both sides of the compare are absolute
    // ticks; the later of the two then becomes the current tick.
    if ((flags & StallGteFromState) && gte_ready_in_state)
    {
      cg->mov(esi, Field(&g_state.gte_completion_tick));
      if (cycle_count > 0)
      {
        AddImm(TICKS, cycle_count);
        cycle_count = 0;
      }
      cg->cmp(esi, TICKS);
      cg->cmova(TICKS, esi);
      gte_ready_in_state = false;
    }
    if ((flags & WriteGteCompletion) && gte_ready_cycle > cycle_count)
    {
      // gte_ready_cycle counts from the same point as cycle_count, so charging the cycles moves
      // that origin. With 5 cycles so far and the GTE ready at 12, the ticks grow by 5 and the
      // remainder is 7. Without AddCycles the full 12 is added to the uncharged ticks, which gives
      // the same absolute tick.
      if ((flags & AddCycles) && cycle_count > 0)
      {
        AddImm(TICKS, cycle_count);
        gte_ready_cycle -= cycle_count;
        cycle_count = 0;
      }
      cg->lea(edi, cg->ptr[TICKS64 + gte_ready_cycle]);
      cg->mov(Field(&g_state.gte_completion_tick), edi);
      gte_ready_cycle = 0;
      gte_ready_in_state = true;
    }
    if ((flags & AddCycles) && cycle_count > 0)
    {
      AddPendingTicks(cycle_count);
      // Keeps the GTE's ready time relative to the new origin once the cycles are charged. A
      // command that has finished by then would go negative and is clamped to 0, which means
      // nothing to wait for.
      gte_ready_cycle = std::max(gte_ready_cycle - cycle_count, 0);
      cycle_count = 0;
    }
  }

  void EndBlock(const std::optional<u32>& newpc, bool do_event_test) override
  {
    // The pc is stored only when the state does not hold the right value already: if fetch_pc
    // equals the new pc and was not marked dirty, the write is dropped. An exit with no known pc
    // relies on the caller having stored it.
    if (newpc && (pc_dirty || fetch_pc != *newpc))
      cg->mov(Field(&g_state.pc), *newpc);
    pc_dirty = false;
    // The flush writes every register back and frees its host register, which still holds it as the exit jumps.
    m_exit_registers.fill(CodeCache::NO_HOST_REGISTER);
    for (u32 i = 0; i < NUM_HOST_REGS; i++)
    {
      const HostRegSlot& ra = host_regs[i];
      if ((ra.flags & Allocated) && ra.type == GuestRegister && ra.reg != Reg::zero && static_cast<u32>(ra.reg) < 32)
        m_exit_registers[static_cast<u32>(ra.reg)] = static_cast<u8>(i);
    }
    Flush(EndBlockFlush);
    EndAndLinkBlock(newpc, do_event_test, false);
  }

  // RaiseException sets the pc to the handler's address in the state. That is why pc_dirty is
  // cleared afterwards and the exit is made without a known pc: a late write of the compile-time
  // pc would undo the jump to the handler.
  void EndBlockWithException(Exception excode) override
  {
    Flush(ExceptionFlush);
    cg->mov(edi, ExceptionCause(excode));
    cg->mov(esi, instruction_pc);
    EmitCall(reinterpret_cast<const void*>(static_cast<void (*)(u32, u32)>(&CPU::RaiseException)));
    pc_dirty = false;
    EndAndLinkBlock(std::nullopt, true, false);
  }

  // The sizes have to be read before the generators are released. An error recorded by Xbyak is
  // kept in m_error, since this method has no other way to report it and CompileBlockWithBackEnd
  // asks for it afterwards.
  const void* EndCompile(u32* code_size, u32* far_code_size) override
  {
    const void* code = m_code_start;
    *code_size = static_cast<u32>(m_near->getSize());
    *far_code_size = static_cast<u32>(m_far->getSize());
    if (Xbyak::GetError() != Xbyak::ERR_NONE)
      m_error = true;
    m_near.reset();
    m_far.reset();
    cg = nullptr;
    return code;
  }

  const char* GetHostRegName(u32 reg) const override
  {
    static constexpr const char* reg64_names[] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                                                  "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
    return reg < 16 ? reg64_names[reg] : "UNKNOWN";
  }

  void LoadHostRegWithConstant(u32 reg, u32 val) override { cg->mov(Reg32(reg), val); }
  void LoadHostRegFromCPUPointer(u32 reg, const void* ptr) override { cg->mov(Reg32(reg), Field(ptr)); }
  void StoreConstantToCPUPointer(u32 val, const void* ptr) override { cg->mov(Field(ptr), val); }
  void StoreHostRegToCPUPointer(u32 reg, const void* ptr) override { cg->mov(Field(ptr), Reg32(reg)); }
  void CopyHostReg(u32 dst, u32 src) override
  {
    if (dst != src)
      cg->mov(Reg32(dst), Reg32(src));
  }

  // Caller-saved registers are freed before the arguments are fetched, so each lookup below sees
  // where the value is after the flush: still in a callee-saved register, known as a constant, or
  // in the state.
  void GeneratePGXPCallWithMIPSRegs(const void* func, u32 arg1val, Reg arg2reg, Reg arg3reg) override
  {
    Compiler::Flush(FreeCallerSaved);
    if (arg2reg != Reg::count)
      MoveMIPSRegToReg(esi, arg2reg);
    if (arg3reg != Reg::count)
      MoveMIPSRegToReg(edx, arg3reg);
    cg->mov(edi, arg1val);
    EmitCall(func);
  }

  void Compile_Fallback() override
  {
    if (CodeCache::IsFirstFallbackOfKind(*instruction))
    {
      DEV_LOG("Compiling instruction fallback at PC=0x{:08X}, instruction=0x{:08X}", instruction_pc, instruction->bits);
    }
    Flush(FlushGuestRegisters | InvalidateGuestRegisters | FreeCallerSaved | WritePC | WriteInstructionState |
          AddCycles | WriteLoadDelay | WriteGteCompletion | InvalidateSpeculative);
    // The state's pending load completes after this instruction, as in the interpreter loop.
    state_load_delay_pending = true;

    // The flag is cleared first so that the test after the call sees only an exception raised by
    // this instruction.
    cg->mov(ByteField(&g_state.exception_raised), 0);
    EmitCall(reinterpret_cast<const void*>(g_settings.gpu_pgxp_enable
                                               ? &CPU::Recompiler::Thunks::InterpretInstructionPGXP
                                               : &CPU::Recompiler::Thunks::InterpretInstruction));

    // An exception has already moved the pc to its vector: leave the block for it.
    cg->cmp(ByteField(&g_state.exception_raised), 0);
    cg->jne(CodeCache::g_check_events_and_dispatch);

    EmitCompleteStateLoadDelay();
    state_load_delay_pending = false;

    // A load the interpreter issued joins the compile-time pipeline, so it completes after the next instruction.
    const Instruction inst = *instruction;
    if (InstructionHasLoadDelay(inst) && inst.rt() != 0)
    {
      next_delayed_reg = static_cast<Reg>(inst.rt());
      next_delayed_value_host = HOST_REG_NONE;
    }
    cg->mov(ByteField(&g_state.next_load_delay_reg), static_cast<u8>(Reg::count));

    // A COP0 write may unmask a pending interrupt (the interpreter then zeroes downcount): take it at the next
    // instruction. In a delay slot that is the branch's target, which the block's exit tests events for.
    if (inst.op() == 0x10 && !InstructionHasLoadDelay(inst) && !in_delay_slot)
    {
      cg->cmp(TICKS, Field(&g_state.downcount));
      cg->jge(CodeCache::g_run_events_and_dispatch);
    }
  }

  void Compile_jr(CompileFlags cf) override
  {
    const Reg32 target = cf.s_in_host ? Reg32(cf.s_host) : edi;
    if (!cf.s_in_host)
      cg->mov(edi, MipsPtr(cf.MipsS()));
    // The alignment test comes before the pc is stored and the delay slot compiled, so a
    // misaligned target raises its exception before the slot can run.
    CheckBranchTarget(target);
    cg->mov(Field(&g_state.pc), target);
    EndBlockAtRegisterTarget(target);
  }

  void Compile_jalr(CompileFlags cf) override
  {
    const Reg32 target = cf.s_in_host ? Reg32(cf.s_host) : edi;
    if (!cf.s_in_host)
      cg->mov(edi, MipsPtr(cf.MipsS()));
    // The target is kept in edi, because a link to the same register drops its host register.
    if (cf.s_in_host)
      cg->mov(edi, target);
    // fetch_pc is the address after the jump, which is the delay slot, so the link skips one more
    // instruction. A jalr at 0x80010000 has fetch_pc 0x80010004 and links to 0x80010008.
    if (MipsD() != Reg::zero)
      SetConstantReg(MipsD(), fetch_pc + 4);
    CheckBranchTarget(edi);
    cg->mov(Field(&g_state.pc), edi);
    EndBlockAtRegisterTarget(edi);
  }

  // The delay slot, then the exit's look-up of the target, which a callee-saved register carries over the slot so
  // that the look-up does not wait for the pc it has just stored.
  void EndBlockAtRegisterTarget(const Reg32& target)
  {
    // The register must be callee-saved because the delay slot may call a memory thunk or the
    // interpreter. The final flush frees it, but its content stays intact up to the jump, where
    // m_exit_target_host names it.
    const u32 carried = AllocateTempHostReg(CalleeSaved);
    cg->mov(Reg32(carried), target);
    delay_slot_taken = true;
    CompileBranchDelaySlot(false);
    m_exit_target_host = carried;
    EndBlock(std::nullopt, true);
  }

  // Compiles both outcomes of the branch, one after the other, from the same saved register state.
  // The delay slot is therefore emitted twice, unless it was already moved ahead of the branch,
  // and each copy ends in its own linked exit.
  void Compile_bxx(CompileFlags cf, BranchCondition cond) override
  {
    const u32 taken_pc = GetConditionalBranchTarget(cf);
    // Dirty registers are written back once here, ahead of the split, rather than separately on
    // both paths. It also comes before the compare because a flush may emit code that changes the
    // flags.
    Flush(FlushGuestRegisters);
    // A load left in flight by the previous block completes in the delay slot: bltzal/bgezal's link must still win
    // over it, so it is written back again at the exits.
    if (state_load_delay_pending && instruction->op() == 0x01 && (instruction->rt() & 0x1E) == 0x10 &&
        HasConstantReg(Reg::ra))
    {
      const_dirty.set(static_cast<u32>(Reg::ra));
    }

    Xbyak::Label taken;
    const Reg32 s = SReg(cf, edi);
    switch (cond)
    {
    case BranchCondition::Equal:
    case BranchCondition::NotEqual:
      if (cf.t_in_host)
        cg->cmp(s, Reg32(cf.t_host));
      else if (cf.t_const)
        cg->cmp(s, GetConstantRegU32(cf.MipsT()));
      else
        cg->cmp(s, MipsPtr(cf.MipsT()));
      // The near form is needed because a whole delay slot and a block exit lie between this jump
      // and its label, which can exceed the 127 bytes a short jump reaches.
      if (cond == BranchCondition::Equal)
        cg->je(taken, CodeGenerator::T_NEAR);
      else
        cg->jne(taken, CodeGenerator::T_NEAR);
      break;
    case BranchCondition::GreaterThanZero:
      cg->cmp(s, 0);
      cg->jg(taken, CodeGenerator::T_NEAR);
      break;
    case BranchCondition::GreaterEqualZero:
      cg->test(s, s);
      cg->jns(taken, CodeGenerator::T_NEAR);
      break;
    case BranchCondition::LessThanZero:
      cg->test(s, s);
      cg->js(taken, CodeGenerator::T_NEAR);
      break;
    case BranchCondition::LessEqualZero:
      cg->cmp(s, 0);
      cg->jle(taken, CodeGenerator::T_NEAR);
      break;
    }

    // Compiling the not-taken path changes the register cache, cycle counts and load-delay
    // tracking. At run time the taken path starts from the state as it is here, so that state is
    // saved now and put back at the label. Keep the pair matched around any code added between
    // them.
    BackupHostState();
    delay_slot_taken = false;
    if (!cf.swapped_delay_slot)
      CompileBranchDelaySlot(true);
    EndBlock(fetch_pc, true);

    cg->L(taken);
    RestoreHostState();
    delay_slot_taken = true;
    if (!cf.swapped_delay_slot)
      CompileBranchDelaySlot(true);
    EndBlock(taken_pc, true);
  }

  void Compile_sll(CompileFlags cf) override { ShiftImm(cf, 0); }
  void Compile_srl(CompileFlags cf) override { ShiftImm(cf, 1); }
  void Compile_sra(CompileFlags cf) override { ShiftImm(cf, 2); }
  void Compile_sllv(CompileFlags cf) override { ShiftVar(cf, 0); }
  void Compile_srlv(CompileFlags cf) override { ShiftVar(cf, 1); }
  void Compile_srav(CompileFlags cf) override { ShiftVar(cf, 2); }

  void Compile_mult(CompileFlags cf) override { Mult(cf, true); }
  void Compile_multu(CompileFlags cf) override { Mult(cf, false); }

  // Signed division with the results the console gives where x86 would trap. Division by zero
  // leaves the dividend in hi and puts -1 in lo for a dividend of zero or more, or 1 for a
  // negative one: 7 / 0 gives lo 0xFFFFFFFF and hi 7, while -7 / 0 gives lo 1 and hi -7.
  void Compile_div(CompileFlags cf) override
  {
    const Reg32 lo = Reg32(cf.lo_host), hi = Reg32(cf.hi_host);
    const Reg32 t = TReg(cf, ecx);
    MoveSToReg(eax, cf);
    cg->cdq();
    Xbyak::Label check, done;
    cg->test(t, t);
    cg->jnz(check, CodeGenerator::T_NEAR);
    cg->test(eax, eax);
    cg->mov(hi, eax);
    cg->mov(lo, 1);
    cg->mov(eax, 0xFFFFFFFFu);
    // This uses the sign flag of the test above. The moves in between do not touch flags;
    // replacing one with an xor to clear or load a register would break the choice.
    cg->cmovns(lo, eax);
    cg->jmp(done, CodeGenerator::T_NEAR);
    cg->L(check);
    Xbyak::Label normal;
    // 0x80000000 divided by -1 does not fit in 32 bits, and idiv raises a processor exception for
    // it. The expected result, lo 0x80000000 and hi 0, is written directly instead.
    cg->cmp(eax, 0x80000000u);
    cg->jne(normal, CodeGenerator::T_NEAR);
    cg->cmp(t, 0xFFFFFFFFu);
    cg->jne(normal, CodeGenerator::T_NEAR);
    cg->mov(lo, 0x80000000u);
    cg->xor_(hi, hi);
    cg->jmp(done, CodeGenerator::T_NEAR);
    cg->L(normal);
    cg->idiv(t);
    cg->mov(lo, eax);
    cg->mov(hi, edx);
    cg->L(done);
  }

  // With edx cleared the quotient fits in 32 bits for any nonzero divisor, so zero is the single
  // special case: lo becomes 0xFFFFFFFF and hi keeps the dividend.
  void Compile_divu(CompileFlags cf) override
  {
    const Reg32 lo = Reg32(cf.lo_host), hi = Reg32(cf.hi_host);
    const Reg32 t = TReg(cf, ecx);
    MoveSToReg(eax, cf);
    cg->xor_(edx, edx);
    Xbyak::Label divide, done;
    cg->test(t, t);
    cg->jnz(divide, CodeGenerator::T_NEAR);
    cg->mov(hi, eax);
    cg->mov(lo, 0xFFFFFFFFu);
    cg->jmp(done, CodeGenerator::T_NEAR);
    cg->L(divide);
    cg->div(t);
    cg->mov(lo, eax);
    cg->mov(hi, edx);
    cg->L(done);
  }

  void Compile_add(CompileFlags cf) override { DstOp(cf, AluOp::Add, true, AreExceptionsEnabled()); }
  void Compile_addu(CompileFlags cf) override { DstOp(cf, AluOp::Add, true, false); }
  void Compile_sub(CompileFlags cf) override { DstOp(cf, AluOp::Sub, false, AreExceptionsEnabled()); }
  void Compile_subu(CompileFlags cf) override { DstOp(cf, AluOp::Sub, false, false); }

  void Compile_and(CompileFlags cf) override
  {
    const Reg32 rd = Reg32(cf.d_host);
    if (cf.s_reg == cf.t_reg)
    {
      MoveSToReg(rd, cf);
      return;
    }
    // A zero operand has to be caught here, since DstOp treats a constant 0 as leaving the other
    // operand unchanged. That holds for add, sub, or and xor but would be wrong for and.
    if ((cf.s_const && GetConstantRegU32(cf.MipsS()) == 0) || (cf.t_const && GetConstantRegU32(cf.MipsT()) == 0))
    {
      cg->xor_(rd, rd);
      return;
    }
    DstOp(cf, AluOp::And, true, false);
  }

  void Compile_or(CompileFlags cf) override
  {
    const Reg32 rd = Reg32(cf.d_host);
    if (cf.s_reg == cf.t_reg || (cf.t_const && GetConstantRegU32(cf.MipsT()) == 0))
    {
      MoveSToReg(rd, cf);
      return;
    }
    if (cf.s_const && GetConstantRegU32(cf.MipsS()) == 0)
    {
      MoveTToReg(rd, cf);
      return;
    }
    DstOp(cf, AluOp::Or, true, false);
  }

  void Compile_xor(CompileFlags cf) override
  {
    const Reg32 rd = Reg32(cf.d_host);
    if (cf.s_reg == cf.t_reg)
    {
      cg->xor_(rd, rd);
      return;
    }
    if (cf.t_const && GetConstantRegU32(cf.MipsT()) == 0)
    {
      MoveSToReg(rd, cf);
      return;
    }
    if (cf.s_const && GetConstantRegU32(cf.MipsS()) == 0)
    {
      MoveTToReg(rd, cf);
      return;
    }
    DstOp(cf, AluOp::Xor, true, false);
  }

  void Compile_nor(CompileFlags cf) override
  {
    // This works because each path through Compile_or, the shortcuts included, leaves its result
    // in the destination's host register.
    Compile_or(cf);
    cg->not_(Reg32(cf.d_host));
  }

  void Compile_slt(CompileFlags cf) override { Slt(cf, true); }
  void Compile_sltu(CompileFlags cf) override { Slt(cf, false); }

  void Compile_addi(CompileFlags cf) override { AddImmOp(cf, AreExceptionsEnabled()); }
  void Compile_addiu(CompileFlags cf) override { AddImmOp(cf, false); }
  void Compile_slti(CompileFlags cf) override { Slti(cf, true); }
  void Compile_sltiu(CompileFlags cf) override { Slti(cf, false); }

  void Compile_andi(CompileFlags cf) override
  {
    const Reg32 rt = Reg32(cf.t_host);
    const u32 imm = instruction->imm_zext32();
    if (imm == 0)
    {
      cg->xor_(rt, rt);
      return;
    }
    MoveSToReg(rt, cf);
    cg->and_(rt, imm);
  }
  void Compile_ori(CompileFlags cf) override
  {
    const Reg32 rt = Reg32(cf.t_host);
    MoveSToReg(rt, cf);
    if (const u32 imm = instruction->imm_zext32(); imm != 0)
      cg->or_(rt, imm);
  }
  void Compile_xori(CompileFlags cf) override
  {
    const Reg32 rt = Reg32(cf.t_host);
    MoveSToReg(rt, cf);
    if (const u32 imm = instruction->imm_zext32(); imm != 0)
      cg->xor_(rt, imm);
  }

  void Compile_lxx(CompileFlags cf, MemoryAccessSize size, bool sign, bool use_fastmem,
                   const std::optional<u32>& address) override
  {
    use_fastmem = use_fastmem && m_fastmem_allowed;
    const bool pgxp = g_settings.gpu_pgxp_enable;
    // The tracker call after the load needs the address again, so it goes into a callee-saved
    // register that outlasts the memory thunk. It is reserved before the flush, which may give up
    // other registers.
    const std::optional<Reg32> addr_temp =
        pgxp ? std::optional<Reg32>(Reg32(AllocateTempHostReg(CalleeSaved))) : std::nullopt;
    FlushForLoadStore(address, false, use_fastmem);
    const Reg32 addr = ComputeLoadStoreAddressArg(cf, address, addr_temp);
    const Reg32 data =
        GenerateLoad(addr, size, sign, use_fastmem,
                     [this, cf]()
                     {
                       // A load into the zero register is still performed, for its side effects,
                       // timing and possible exception; the value goes to eax and is dropped.
                       // Otherwise the destination is allocated by this callback, which
                       // GenerateLoad runs only when it is ready to receive the value.
                       if (cf.MipsT() == Reg::zero)
                         return eax;
                       return Reg32(AllocateHostReg(GetFlagsForNewLoadDelayedReg(), NextLoadDelayValue, cf.MipsT()));
                     });
    if (pgxp)
    {
      Flush(FreeCallerSaved);
      cg->mov(edx, data);
      cg->mov(esi, *addr_temp);
      cg->mov(edi, instruction->bits);
      EmitCall(s_pgxp_mem_load_functions[static_cast<u32>(size)][sign ? 1 : 0]);
      FreeHostReg(static_cast<u32>(addr_temp->getIdx()));
    }
  }

  // LWL and LWR read the aligned word that holds the address and merge part of it into rt. The
  // value merged into is rt as the pipeline will leave it, which may come from a load tracked at
  // compile time, a load left in the state by the previous block, or the register itself. The
  // cases are handled in turn below.
  void Compile_lwx(CompileFlags cf, MemoryAccessSize size, bool sign, bool use_fastmem,
                   const std::optional<u32>& address) override
  {
    use_fastmem = use_fastmem && m_fastmem_allowed;
    const Reg rt = static_cast<Reg>(instruction->rt());
    u32 state_merge_base = HOST_REG_NONE;
    if (state_load_delay_pending)
    {
      // A load into rt that the interpreter left in flight is merged into too; this load cancels it, so that rt
      // keeps its value through the delay slot. A load into another register lands as usual.
      if (rt != Reg::zero)
      {
        state_merge_base = AllocateTempHostReg(CalleeSaved);
        const Reg32 base = Reg32(state_merge_base);
        // The base starts as the current value of rt and is replaced at run time only if the load
        // in the state targets rt. That load is then marked as none, or it would later overwrite
        // rt with its unmerged value.
        MoveMIPSRegToReg(base, rt);
        Xbyak::Label other_reg;
        cg->cmp(ByteField(&g_state.load_delay_reg), static_cast<u8>(rt));
        cg->jne(other_reg);
        cg->mov(base, Field(&g_state.load_delay_value));
        cg->mov(ByteField(&g_state.load_delay_reg), static_cast<u8>(Reg::count));
        cg->L(other_reg);
      }
      UpdateLoadDelay();
    }

    // The unaligned address is needed twice after the memory access, for the shift amount and for
    // the tracker call, so it cannot stay in edi, which a thunk call destroys.
    const Reg32 addr = Reg32(AllocateTempHostReg(CalleeSaved));
    FlushForLoadStore(address, false, use_fastmem);
    ComputeLoadStoreAddressArg(cf, address, addr);
    cg->mov(edi, addr);
    cg->and_(edi, ~3u);
    // The slow path takes the unaligned address, from which it tells the part of the word the instruction reads.
    const LoadLeftRightAccess left_right{addr, instruction->op() == 0x22};
    GenerateLoad(
        edi, MemoryAccessSize::Word, false, use_fastmem, []() { return eax; }, &left_right);

    // The template does not name rt for these: it is both read and written through the load delay.
    if (rt == Reg::zero)
    {
      FreeHostReg(static_cast<u32>(addr.getIdx()));
      return;
    }

    // The merge continues a load into rt that is still in flight, as the console's pipeline does.
    u32 value_host;
    if (delayed_reg == rt)
    {
      if (delayed_value_host == HOST_REG_NONE)
        AllocateHostReg(Readable, LoadDelayValue, rt);
      value_host = delayed_value_host;
      // The host register of the load in flight becomes that of the new load. The older value
      // therefore goes into the merge instead of being written to rt on its own.
      RenameHostReg(value_host, Dirty, NextLoadDelayValue, rt);
    }
    else if (state_merge_base != HOST_REG_NONE)
    {
      value_host = AllocateHostReg(Dirty, NextLoadDelayValue, rt);
      cg->mov(Reg32(value_host), Reg32(state_merge_base));
      FreeHostReg(state_merge_base);
    }
    else
    {
      value_host = AllocateHostReg(Dirty, NextLoadDelayValue, rt);
      MoveMIPSRegToReg(Reg32(value_host), rt);
    }
    const Reg32 value = Reg32(value_host);

    // The word just read is still in eax, so nothing from the access down to the merge may touch
    // it. ecx receives 8 times the byte offset and esi 24 minus that; both shifts need their count
    // in cl, hence the copy back from esi.
    cg->mov(ecx, addr);
    cg->and_(ecx, 3);
    cg->shl(ecx, 3);
    cg->mov(esi, 24);
    cg->sub(esi, ecx);
    if (instruction->op() == 0x22)
    {
      // At byte offset 1, with the word 0x44332211 and rt 0xAABBCCDD, the mask becomes 0x0000FFFF
      // and the word moves up by 16, giving 0x2211CCDD. The mask starts with 24 bits set so that
      // offset 3 shifts it to 0 and takes the whole word, without a shift by 32, which x86 would
      // treat as a shift by 0.
      cg->mov(edx, 0x00FFFFFFu);
      cg->shr(edx, cl);
      cg->and_(value, edx);
      cg->mov(ecx, esi);
      cg->shl(eax, cl);
      cg->or_(value, eax);
    }
    else
    {
      // At byte offset 1, with the same word 0x44332211 and rt 0xAABBCCDD, the word becomes
      // 0x00443322 and the mask 0xFF000000, giving 0xAA443322. At offset 0 the mask is shifted out
      // to 0 and the whole word is taken.
      cg->shr(eax, cl);
      cg->mov(ecx, esi);
      cg->mov(edx, 0xFFFFFF00u);
      cg->shl(edx, cl);
      cg->and_(value, edx);
      cg->or_(value, eax);
    }

    if (g_settings.gpu_pgxp_enable)
    {
      Flush(FreeCallerSaved);
      cg->mov(edx, value);
      cg->mov(esi, addr);
      cg->mov(edi, instruction->bits);
      EmitCall(reinterpret_cast<const void*>(&CPU::PGXP::CPU_LWx));
    }
    FreeHostReg(static_cast<u32>(addr.getIdx()));
  }

  void Compile_lwc2(CompileFlags cf, MemoryAccessSize size, bool sign, bool use_fastmem,
                    const std::optional<u32>& address) override
  {
    use_fastmem = use_fastmem && m_fastmem_allowed;
    CheckCoprocessorUsable(2);
    const u32 index = instruction->rt();
    const auto [ptr, action] = GetGTERegisterPointer(index, true);
    const bool pgxp = g_settings.gpu_pgxp_enable;
    const std::optional<Reg32> addr_temp =
        pgxp ? std::optional<Reg32>(Reg32(AllocateTempHostReg(CalleeSaved))) : std::nullopt;
    FlushForLoadStore(address, false, use_fastmem);
    const Reg32 addr = ComputeLoadStoreAddressArg(cf, address, addr_temp);
    // The handler call would destroy eax, which the tracker still needs.
    const bool keep_value = (action == GteRegAccess::CallHandler && pgxp);
    std::optional<u32> value_temp;
    const Reg32 value = GenerateLoad(addr, MemoryAccessSize::Word, false, use_fastmem,
                                     [this, keep_value, &value_temp]()
                                     {
                                       if (!keep_value)
                                         return eax;
                                       value_temp = AllocateTempHostReg(CalleeSaved);
                                       return Reg32(*value_temp);
                                     });

    switch (action)
    {
    case GteRegAccess::Ignore:
      break;
    case GteRegAccess::Direct:
      cg->mov(Field(ptr), value);
      break;
    case GteRegAccess::ZeroExtend16:
    case GteRegAccess::SignExtend16:
      if (action == GteRegAccess::ZeroExtend16)
        cg->movzx(edx, value.cvt16());
      else
        cg->movsx(edx, value.cvt16());
      cg->mov(Field(ptr), edx);
      break;
    case GteRegAccess::CallHandler:
      Flush(FreeCallerSaved);
      if (value.getIdx() != RSI)
        cg->mov(esi, value);
      cg->mov(edi, index);
      EmitCall(reinterpret_cast<const void*>(&GTE::WriteRegister));
      break;
    // The registers behave as a queue of three: entries 13 and 14 move down to 12 and 13, and the
    // new value enters at 14. Both old values are read before any write. edi and esi are free for
    // this because the loaded value is in eax.
    case GteRegAccess::PushFIFO:
      cg->mov(edi, Field(&g_state.gte_regs[13]));
      cg->mov(esi, Field(&g_state.gte_regs[14]));
      cg->mov(Field(&g_state.gte_regs[12]), edi);
      cg->mov(Field(&g_state.gte_regs[13]), esi);
      cg->mov(Field(&g_state.gte_regs[14]), value);
      break;
    default:
      Panic("Unknown action");
    }

    if (pgxp)
    {
      Flush(FreeCallerSaved);
      cg->mov(edx, value);
      if (value_temp)
        FreeHostReg(*value_temp);
      cg->mov(esi, *addr_temp);
      FreeHostReg(static_cast<u32>(addr_temp->getIdx()));
      cg->mov(edi, instruction->bits);
      EmitCall(reinterpret_cast<const void*>(&CPU::PGXP::CPU_LWC2));
    }
  }

  void Compile_sxx(CompileFlags cf, MemoryAccessSize size, bool sign, bool use_fastmem,
                   const std::optional<u32>& address) override
  {
    use_fastmem = use_fastmem && m_fastmem_allowed;
    const bool pgxp = g_settings.gpu_pgxp_enable;
    const std::optional<Reg32> addr_temp =
        pgxp ? std::optional<Reg32>(Reg32(AllocateTempHostReg(CalleeSaved))) : std::nullopt;
    FlushForLoadStore(address, true, use_fastmem);
    const Reg32 addr = ComputeLoadStoreAddressArg(cf, address, addr_temp);
    const Reg32 data = cf.t_in_host ? Reg32(cf.t_host) : esi;
    if (!cf.t_in_host)
      MoveTToReg(esi, cf);
    GenerateStore(addr, data, size, use_fastmem);

    if (pgxp)
    {
      // A store does not change rt, so its value is looked up again after the flush instead of
      // being held in a spare register over the access.
      Flush(FreeCallerSaved);
      MoveMIPSRegToReg(edx, cf.MipsT());
      cg->mov(esi, *addr_temp);
      cg->mov(edi, instruction->bits);
      EmitCall(s_pgxp_mem_store_functions[static_cast<u32>(size)]);
      FreeHostReg(static_cast<u32>(addr_temp->getIdx()));
    }
  }

  void Compile_swc2(CompileFlags cf, MemoryAccessSize size, bool sign, bool use_fastmem,
                    const std::optional<u32>& address) override
  {
    use_fastmem = use_fastmem && m_fastmem_allowed;
    CheckCoprocessorUsable(2);
    const u32 index = instruction->rt();
    const auto [ptr, action] = GetGTERegisterPointer(index, false);

    // The address first, into a register the read handler's call leaves alone: the call frees the caller-saved
    // registers, the base register's among them.
    FlushForLoadStore(address, true, use_fastmem);
    const Reg32 addr = ComputeLoadStoreAddressArg(cf, address, Reg32(AllocateTempHostReg(CalleeSaved)));
    switch (action)
    {
    case GteRegAccess::Direct:
      cg->mov(esi, Field(ptr));
      break;
    // The handler returns the value in eax, but it is moved to esi, where the store takes its
    // data. The address is unharmed by the call because it was computed into a callee-saved
    // register.
    case GteRegAccess::CallHandler:
      Flush(FreeCallerSaved);
      cg->mov(edi, index);
      EmitCall(reinterpret_cast<const void*>(&GTE::ReadRegister));
      cg->mov(esi, eax);
      break;
    default:
      Panic("Unknown action");
    }

    const bool pgxp = g_settings.gpu_pgxp_enable;
    std::optional<Reg32> value_copy;
    if (pgxp)
    {
      // The store may go through a thunk, which is free to overwrite esi, so the tracker's copy of
      // the value is taken beforehand.
      value_copy = Reg32(AllocateTempHostReg(CalleeSaved));
      cg->mov(*value_copy, esi);
    }
    GenerateStore(addr, esi, MemoryAccessSize::Word, use_fastmem);

    if (pgxp)
    {
      Flush(FreeCallerSaved);
      cg->mov(edx, *value_copy);
      cg->mov(esi, addr);
      cg->mov(edi, instruction->bits);
      EmitCall(reinterpret_cast<const void*>(&CPU::PGXP::CPU_SWC2));
      FreeHostReg(static_cast<u32>(value_copy->getIdx()));
    }
    FreeHostReg(static_cast<u32>(addr.getIdx()));
  }

  // Merges the writable bits of the value into the COP0 register and then handles what the change
  // can trigger. Registers without a pointer go to the interpreter, and those with an empty write
  // mask emit no write. Without a host register for rt the value is taken as a compile-time
  // constant, so the caller must provide one or the other.
  void Compile_mtc0(CompileFlags cf) override
  {
    CheckCoprocessorUsable(0);
    const u32 reg = instruction->rd();
    const u32* ptr = GetCop0RegPtr(reg);
    const u32 mask = GetCop0RegWriteMask(reg);
    if (!ptr)
    {
      Compile_Fallback();
      return;
    }
    if (mask == 0)
      return;

    const bool sr = (reg == 12);
    if (cf.t_in_host)
    {
      cg->mov(edi, Reg32(cf.t_host));
      cg->mov(esi, Field(ptr));
      cg->and_(edi, mask);
      if (sr)
      {
        // edx collects the bits that differ between the old and the new value. Bits outside the
        // write mask can show up as different too, so edx is good only for testing writable bits
        // such as Isc below.
        cg->mov(edx, esi);
        cg->xor_(edx, edi);
      }
      cg->and_(esi, ~mask);
      cg->or_(esi, edi);
      cg->mov(Field(ptr), esi);
    }
    else
    {
      const u32 value = GetConstantRegU32(cf.MipsT()) & mask;
      cg->mov(esi, Field(ptr));
      if (sr)
      {
        cg->mov(edx, esi);
        cg->xor_(edx, value);
      }
      cg->and_(esi, ~mask);
      if (value != 0)
        cg->or_(esi, value);
      cg->mov(Field(ptr), esi);
    }

    if (sr)
    {
      // The flush comes before the test, since the far path makes a call and both paths must join
      // with the same register cache. Only a change of the Isc bit takes that path, so ordinary SR
      // writes cost a single test.
      Flush(FreeCallerSaved);
      cg->test(edx, SRBits::Isc);
      SwitchToFarCode(true, &CodeGenerator::jnz);
      EmitCall(reinterpret_cast<const void*>(&CPU::UpdateMemoryPointers));
      // The new value is in the state already; reading it back keeps the stack untouched.
      cg->mov(esi, Field(ptr));
      // UpdateMemoryPointers may have changed the fastmem base. rbx keeps its old value over the
      // call, as it is callee-saved, and the accesses that follow would then use the wrong
      // mapping.
      if (CodeCache::IsUsingFastmem())
        cg->mov(rbx, cg->qword[rbp + FieldOffset(&g_state.fastmem_base)]);
      SwitchToNearCode(true);
      TestInterrupts(esi);
    }
    else if (reg == 13)
    {
      cg->mov(edi, Field(&g_state.cop0_regs.sr));
      TestInterrupts(edi);
    }
  }

  // Pops the mode stack in the low bits of SR: bits 2 to 5 move to bits 0 to 3, while bits 4 and 5
  // stay as they are. A low part of 0x34 becomes 0x30 | 0xD, which is 0x3D. The return may enable
  // interrupts again, hence the test at the end.
  void Compile_rfe(CompileFlags cf) override
  {
    CheckCoprocessorUsable(0);
    cg->mov(edi, Field(&g_state.cop0_regs.sr));
    cg->mov(esi, edi);
    cg->shr(esi, 2);
    cg->and_(edi, 0xFFFFFFF0u);
    cg->and_(esi, 0xF);
    cg->or_(edi, esi);
    cg->mov(Field(&g_state.cop0_regs.sr), edi);
    TestInterrupts(edi);
  }

  void Compile_mfc2(CompileFlags cf) override
  {
    CheckCoprocessorUsable(2);
    // Bit 22 tells the control-register transfers from the data ones, and both share one index
    // space with the control registers at 32 and above. A transfer of control register 5 has index
    // 37.
    const u32 index = instruction->rd() + ((instruction->bits & (1u << 22)) ? 32 : 0);
    const Reg rt = static_cast<Reg>(instruction->rt());
    const auto [ptr, action] = GetGTERegisterPointer(index, false);
    u32 value;
    switch (action)
    {
    case GteRegAccess::Ignore:
      return;
    case GteRegAccess::Direct:
      value = AllocateHostReg(GetFlagsForNewLoadDelayedReg(), NextLoadDelayValue, rt);
      cg->mov(Reg32(value), Field(ptr));
      break;
    case GteRegAccess::CallHandler:
      Flush(FreeCallerSaved);
      cg->mov(edi, index);
      EmitCall(reinterpret_cast<const void*>(&GTE::ReadRegister));
      // The destination is allocated only after the call, so the value cannot be given a
      // caller-saved register that the call would destroy.
      value = AllocateHostReg(GetFlagsForNewLoadDelayedReg(), NextLoadDelayValue, rt);
      cg->mov(Reg32(value), eax);
      break;
    default:
      Panic("Unknown action");
    }

    if (g_settings.gpu_pgxp_enable)
    {
      Flush(FreeCallerSaved);
      cg->mov(esi, Reg32(value));
      cg->mov(edi, instruction->bits);
      EmitCall(reinterpret_cast<const void*>(&CPU::PGXP::CPU_MFC2));
    }
  }

  void Compile_mtc2(CompileFlags cf) override
  {
    CheckCoprocessorUsable(2);
    const u32 index = instruction->rd() + ((instruction->bits & (1u << 22)) ? 32 : 0);
    const auto [ptr, action] = GetGTERegisterPointer(index, true);
    switch (action)
    {
    case GteRegAccess::Ignore:
      break;
    case GteRegAccess::Direct:
      if (cf.t_const)
        cg->mov(Field(ptr), GetConstantRegU32(cf.MipsT()));
      else if (cf.t_in_host)
        cg->mov(Field(ptr), Reg32(cf.t_host));
      else
      {
        cg->mov(edi, MipsPtr(cf.MipsT()));
        cg->mov(Field(ptr), edi);
      }
      break;
    case GteRegAccess::ZeroExtend16:
    case GteRegAccess::SignExtend16:
    {
      // Registers that hold 16 bits are stored extended to 32, so a later direct read can copy the
      // word as it is. For 0x1234FFFE the state gets 0xFFFFFFFE when sign-extended and 0x0000FFFE
      // when zero-extended; a constant is extended at compile time.
      const bool sext = (action == GteRegAccess::SignExtend16);
      if (cf.t_const)
      {
        const u32 v = GetConstantRegU32(cf.MipsT());
        cg->mov(Field(ptr), sext ? static_cast<u32>(static_cast<s32>(static_cast<s16>(v))) : (v & 0xFFFFu));
      }
      else
      {
        if (cf.t_in_host)
          sext ? cg->movsx(edi, Reg32(cf.t_host).cvt16()) : cg->movzx(edi, Reg32(cf.t_host).cvt16());
        else
          sext ? cg->movsx(edi, FieldAt(&g_state.regs.r[cf.t_reg], cg->word))
               : cg->movzx(edi, FieldAt(&g_state.regs.r[cf.t_reg], cg->word));
        cg->mov(Field(ptr), edi);
      }
    }
    break;
    case GteRegAccess::CallHandler:
      Flush(FreeCallerSaved);
      MoveTToReg(esi, cf);
      cg->mov(edi, index);
      EmitCall(reinterpret_cast<const void*>(&GTE::WriteRegister));
      break;
    case GteRegAccess::PushFIFO:
      cg->mov(edi, Field(&g_state.gte_regs[13]));
      cg->mov(esi, Field(&g_state.gte_regs[14]));
      cg->mov(Field(&g_state.gte_regs[12]), edi);
      cg->mov(Field(&g_state.gte_regs[13]), esi);
      if (cf.t_const)
        cg->mov(Field(&g_state.gte_regs[14]), GetConstantRegU32(cf.MipsT()));
      else if (cf.t_in_host)
        cg->mov(Field(&g_state.gte_regs[14]), Reg32(cf.t_host));
      else
      {
        cg->mov(edx, MipsPtr(cf.MipsT()));
        cg->mov(Field(&g_state.gte_regs[14]), edx);
      }
      break;
    default:
      Panic("Unknown action");
    }
  }

  // The handler and its duration are chosen while compiling, so the emitted code is a direct call
  // with the command bits as argument. The duration is not waited for here: AddGTETicks records
  // it, and a later access that needs the result pays for what is left.
  void Compile_cop2(CompileFlags cf) override
  {
    CheckCoprocessorUsable(2);
    int ticks = 0;
    const GTE::InstructionImpl impl = GTE::GetInstructionImpl(instruction->bits, &ticks);
    Flush(FreeCallerSaved);
    cg->mov(edi, instruction->bits & 0xFFFFFu);
    EmitCall(reinterpret_cast<const void*>(impl));
    AddGTETicks(ticks);
  }

private:
  // State fields are addressed relative to rbp, which points at g_state, so the field must lie
  // within a signed 32-bit displacement of it. The frame argument gives the operand width.
  static Xbyak::Address FieldAt(const void* ptr, const Xbyak::AddressFrame& frame)
  {
    const ptrdiff_t disp = static_cast<const u8*>(ptr) - reinterpret_cast<const u8*>(&g_state);
    return frame[rbp + static_cast<s32>(disp)];
  }
  Xbyak::Address Field(const void* ptr) const { return FieldAt(ptr, cg->dword); }
  Xbyak::Address ByteField(const void* ptr) const { return FieldAt(ptr, cg->byte); }
  Xbyak::Address MipsPtr(Reg r) const { return Field(&g_state.regs.r[static_cast<u32>(r)]); }

  static s32 FieldOffset(const void* ptr)
  {
    return static_cast<s32>(static_cast<const u8*>(ptr) - reinterpret_cast<const u8*>(&g_state));
  }

  // Returns the register that holds base plus offset, which may be the guest register's own host
  // register when the offset is 0 and no destination was asked for. Callers must therefore treat
  // the result as read-only unless they passed a register.
  Reg32 ComputeLoadStoreAddressArg(CompileFlags cf, const std::optional<u32>& address,
                                   const std::optional<Reg32>& reg = std::nullopt)
  {
    const u32 imm = instruction->imm_sext32();
    if (cf.s_in_host && imm == 0 && !reg)
      return Reg32(cf.s_host);

    const Reg32 dst = reg ? *reg : edi;
    if (address)
    {
      cg->mov(dst, *address);
      return dst;
    }
    if (cf.s_in_host && imm != 0)
    {
      // A 64-bit base with a 32-bit destination wraps the sum as the console does: base 4 with
      // offset -8 gives 0xFFFFFFFC. The upper half of the result is cleared, which fastmem relies
      // on when it adds the full 64-bit register to the base.
      cg->lea(dst, cg->dword[Xbyak::Reg64(cf.s_host) + static_cast<s32>(imm)]);
      return dst;
    }
    if (!cf.s_in_host)
      cg->mov(dst, MipsPtr(cf.MipsS()));
    else if (cf.s_host != static_cast<u32>(dst.getIdx()))
      cg->mov(dst, Reg32(cf.s_host));
    if (imm != 0)
      cg->add(dst, imm);
    return dst;
  }

  // The base of a fastmem access: rbx, or in LUT mode the page's entry in rdx.
  Xbyak::Reg64 EmitFastmemBase(const Reg32& addr)
  {
    if (g_settings.cpu_fastmem_mode != CPUFastmemMode::LUT)
      return rbx;
    // An entry takes 8 bytes and covers 4 KB, so address 0x80012345 uses entry 0x80012. The access
    // then adds the whole address to the entry, not just the offset in the page, so entries must
    // be stored with the page's start already subtracted. edx is overwritten, so it must not hold
    // the address or the data.
    cg->mov(edx, addr);
    cg->shr(rdx, 12);
    cg->mov(rdx, cg->qword[rbx + rdx * 8]);
    return rdx;
  }

  // A fastmem access, at least 5 bytes long so that its backpatch jump fits: one a byte short takes a segment prefix
  // (ignored in 64-bit mode) rather than a nop after it, which would cost an instruction each time it runs.
  template<typename EmitFunc>
  void EmitAccessSite(const EmitFunc& emit)
  {
    // The access is emitted once to learn its length. The callback may run twice, so it must emit
    // the same instruction each time and do nothing else, such as allocate a register. Accesses of
    // 3 bytes or fewer are filled up with nops instead.
    const size_t start = cg->getSize();
    emit();
    if (cg->getSize() - start == 4)
    {
      cg->setSize(start);
      cg->db(0x3E);
      emit();
    }
    while (cg->getSize() - start < 5)
      cg->nop();
  }

  // A load from RAM waits until the last store to RAM has left the write queue, as the RAM handler does, at the
  // block's ticks so far (the load's own included). ecx is never an access's address, data or destination.
  void EmitWaitForRAMWriteQueue(s32 ticks_so_far)
  {
    Xbyak::Label drained;
    // With the queue busy until tick 120, the register at 100 and 8 ticks not yet charged, ecx
    // ends as 12 and the count becomes 112. The jump uses the flags of the last sub, and a result
    // of zero or less adds nothing.
    cg->mov(ecx, Field(&g_state.ram_write_completion_tick));
    cg->sub(ecx, TICKS);
    if (ticks_so_far != 0)
      cg->sub(ecx, ticks_so_far);
    cg->jle(drained);
    cg->add(TICKS, ecx);
    cg->L(drained);
  }

  // A load's wait known at compile time (none after an earlier load's wait): charged in the block's ticks, unless a
  // fastmem site took its handler in this run (a store may then not have entered the queue, a load not have waited),
  // where it is worked out as it runs, less the ticks charged.
  void EmitKnownWaitForRAMWriteQueue(s32 ticks_so_far, s32 wait)
  {
    // The wait is already part of the block's ticks when this runs, so the far path works out the
    // real wait and then takes the charged amount off again. In the usual case the cost is one
    // compare and a branch that is not taken.
    cg->cmp(ByteField(&g_state.fastmem_site_sent_to_handler), 0);
    SwitchToFarCode(true, &CodeGenerator::jne);
    EmitWaitForRAMWriteQueue(ticks_so_far);
    if (wait != 0)
      cg->sub(TICKS, wait);
    SwitchToNearCode(true);
  }

  // A store to RAM enters the write queue.
  void EmitQueueRAMWrite(s32 ticks_so_far)
  {
    // The finishing tick goes to the state for later blocks and the handlers, and is also
    // remembered as a cycle of this block. Loads that follow in the block can then work out their
    // wait while compiling, without reading it back.
    cg->lea(ecx, cg->ptr[TICKS64 + (ticks_so_far + Bus::RAM_WRITE_QUEUE_TICKS)]);
    cg->mov(Field(&g_state.ram_write_completion_tick), ecx);
    queue_done_cycle = ticks_so_far + Bus::RAM_WRITE_QUEUE_TICKS;
    queue_done_exact = true;
  }

  // The word read of an LWL (left) or LWR, and the register that holds the instruction's own address.
  struct LoadLeftRightAccess
  {
    Reg32 address;
    bool left;
  };

  // Emits a load either as a direct access that can be patched later or as a call to a read thunk,
  // and returns the register with the extended value. The callback supplies that register at the
  // moment it is needed: before the access for fastmem, after the call for a thunk.
  template<typename DestFunc>
  Reg32 GenerateLoad(const Reg32& addr, MemoryAccessSize size, bool sign, bool use_fastmem, const DestFunc& dest_func,
                     const LoadLeftRightAccess* left_right = nullptr)
  {
    if (use_fastmem)
    {
      // The RAM read time; a backpatched site replaces it with the handler's.
      cycle_count += Bus::RAM_READ_TICKS;
      const Reg32 dst = dest_func();
      const Xbyak::Reg64 base = EmitFastmemBase(addr);
      const u8* start = cg->getCurr();
      const Xbyak::RegExp ea = base + addr.cvt64();
      EmitAccessSite(
          [&]()
          {
            switch (size)
            {
            case MemoryAccessSize::Byte:
              sign ? cg->movsx(dst, cg->byte[ea]) : cg->movzx(dst, cg->byte[ea]);
              break;
            case MemoryAccessSize::HalfWord:
              sign ? cg->movsx(dst, cg->word[ea]) : cg->movzx(dst, cg->word[ea]);
              break;
            default:
              cg->mov(dst, cg->dword[ea]);
              break;
            }
          });
      // Part of the site, so that a site sent to the handler, which waits only for RAM, leaves it out.
      s32 known_wait = 0;
      if (MayWaitForRAMWriteQueue())
      {
        // The read time was added to cycle_count a moment ago and does not count towards the wait,
        // so it is taken out again. With the queue done at cycle 14 and the load at 11, the wait
        // is 3 cycles; at 14 or later there is none.
        const s32 ticks_so_far = cycle_count - Bus::RAM_READ_TICKS;
        const s32 wait = queue_done_cycle ? (*queue_done_cycle - ticks_so_far) : 1;
        if (queue_done_exact && wait > 0)
        {
          known_wait = wait;
          EmitKnownWaitForRAMWriteQueue(ticks_so_far, known_wait);
        }
        else if (queue_done_cycle && wait <= 0)
        {
          // No wait: certain after a store of the block, and after a load's wait if no site took its handler.
          if (!queue_done_exact)
            EmitKnownWaitForRAMWriteQueue(ticks_so_far, 0);
        }
        else
        {
          // Nothing is known about the queue here, so the wait is computed as the code runs.
          // Afterwards the queue is known to be drained by this point, but not exactly when, so
          // the record is marked as inexact.
          EmitWaitForRAMWriteQueue(ticks_so_far);
          queue_done_cycle = ticks_so_far;
          queue_done_exact = false;
        }
      }
      const u32 length = static_cast<u32>(cg->getCurr() - start);
      // The record holds what a later fault needs to repeat this access through a handler: the
      // registers, size, extension and length of the site. The length covers the queue code as
      // well, so the patched site skips all of it.
      AddLoadStoreInfo(const_cast<u8*>(start), std::max<u32>(length, 5),
                       static_cast<u32>(left_right ? left_right->address.getIdx() : addr.getIdx()),
                       static_cast<u32>(dst.getIdx()), size, sign, true,
                       !left_right        ? CodeCache::LoadLeftRight::None
                       : left_right->left ? CodeCache::LoadLeftRight::Left
                                          : CodeCache::LoadLeftRight::Right,
                       known_wait);
      cycle_count += known_wait;
      return dst;
    }

    const Reg32& thunk_address = left_right ? left_right->address : addr;
    if (thunk_address.getIdx() != RDI)
      cg->mov(edi, thunk_address);
    const bool checked = AreExceptionsEnabled();
    EmitCall(left_right ? CPU::Recompiler::Thunks::GetLoadLeftRightThunk(left_right->left, checked)
                        : CPU::Recompiler::Thunks::GetReadThunk(size, checked));
    if (checked)
    {
      // The whole 64-bit result is tested, because a loaded word such as 0x80000000 has its top
      // bit set in eax but is still positive in rax. Only a negated exception code makes rax
      // negative.
      cg->test(rax, rax);
      EmitMemoryExceptionExit(&CodeGenerator::js, true);
    }

    const Reg32 dst = dest_func();
    switch (size)
    {
    case MemoryAccessSize::Byte:
      sign ? cg->movsx(dst, al) : cg->movzx(dst, al);
      break;
    case MemoryAccessSize::HalfWord:
      sign ? cg->movsx(dst, ax) : cg->movzx(dst, ax);
      break;
    default:
      if (dst.getIdx() != RAX)
        cg->mov(dst, eax);
      break;
    }
    return dst;
  }

  void GenerateStore(const Reg32& addr, const Reg32& value, MemoryAccessSize size, bool use_fastmem)
  {
    if (use_fastmem)
    {
      const Xbyak::Reg64 base = EmitFastmemBase(addr);
      // The site starts after the base look-up, so in LUT mode that look-up stays in place when
      // the site is patched and only the access itself is replaced.
      const u8* start = cg->getCurr();
      const Xbyak::RegExp ea = base + addr.cvt64();
      EmitAccessSite(
          [&]()
          {
            switch (size)
            {
            case MemoryAccessSize::Byte:
              cg->mov(cg->byte[ea], value.cvt8());
              break;
            case MemoryAccessSize::HalfWord:
              cg->mov(cg->word[ea], value.cvt16());
              break;
            default:
              cg->mov(cg->dword[ea], value);
              break;
            }
          });
      // Part of the site, so that a site sent to the handler leaves the write queue to the handler.
      EmitQueueRAMWrite(cycle_count);
      const u32 length = static_cast<u32>(cg->getCurr() - start);
      AddLoadStoreInfo(const_cast<u8*>(start), std::max<u32>(length, 5), static_cast<u32>(addr.getIdx()),
                       static_cast<u32>(value.getIdx()), size, false, false);
      return;
    }

    if (addr.getIdx() != RDI)
      cg->mov(edi, addr);
    if (value.getIdx() != RSI)
      cg->mov(esi, value);
    const bool checked = AreExceptionsEnabled();
    EmitCall(CPU::Recompiler::Thunks::GetWriteThunk(size, checked));
    if (checked)
    {
      // A store has no value to return, so the result is simply the exception code, with 0 for
      // success. That is why this test uses eax and jumps on nonzero where the load path looks at
      // the sign.
      cg->test(eax, eax);
      EmitMemoryExceptionExit(&CodeGenerator::jnz, false);
    }
  }

  // The thunk's result (a negated code for loads) raises its exception at this instruction, leaving the block.
  void EmitMemoryExceptionExit(void (CodeGenerator::*jump)(const void*), bool load)
  {
    // The exception path flushes the register cache and ends the block, yet compilation goes on
    // along the path without an exception. The saved state is put back afterwards so that the near
    // code is not affected by what the far code did.
    BackupHostState();
    SwitchToFarCode(true, jump);
    Flush(ExceptionFlush);
    cg->mov(edi, eax);
    if (load)
      cg->neg(edi);
    // The exception code belongs in bits 2 to 6 of the cause, so a load that returned -4 is
    // negated to 4 and becomes 0x10. The remaining cause bits are known now and are added by
    // calling ExceptionCause with code 0. eax must survive the flush above for this to work.
    cg->shl(edi, 2);
    if (const u32 bits = ExceptionCause(static_cast<Exception>(0)); bits != 0)
      cg->or_(edi, bits);
    cg->mov(esi, instruction_pc);
    EmitCall(reinterpret_cast<const void*>(static_cast<void (*)(u32, u32)>(&CPU::RaiseException)));
    pc_dirty = false;
    EndAndLinkBlock(std::nullopt, true, false);
    RestoreHostState();
    SwitchToNearCode(false);
  }

  // Coprocessor-unusable is raised from compiled code as the console does: COP0 in user mode needs CU0, the GTE
  // always needs CU2.
  void CheckCoprocessorUsable(u32 cop)
  {
    if (cop == 0)
    {
      cg->mov(eax, Field(&g_state.cop0_regs.sr));
      // Keeps just the two bits of interest: the result equals KUc only in user mode with CU0
      // clear. Kernel mode passes whatever CU0 says.
      cg->and_(eax, SRBits::KUc | SRBits::CU0);
      cg->cmp(eax, SRBits::KUc);
      SwitchToFarCode(true, &CodeGenerator::je);
    }
    else
    {
      // The usable bits start at bit 28, one for each coprocessor, so the GTE as coprocessor 2 is
      // tested with bit 30.
      cg->test(Field(&g_state.cop0_regs.sr), 1u << (28 + cop));
      SwitchToFarCode(true, &CodeGenerator::jz);
    }
    BackupHostState();
    EndBlockWithException(Exception::COPU);
    RestoreHostState();
    SwitchToNearCode(false);
  }

  // An unmasked pending interrupt after an SR or CAUSE change is taken before the next instruction.
  void TestInterrupts(const Reg32& sr)
  {
    Xbyak::Label end;
    // Bit 0 is the global interrupt enable. With it set, an interrupt is due if a bit from 8 to 15
    // is set in both SR and CAUSE. The register passed in is overwritten by the and, so callers
    // must give a scratch register, not one that holds a guest value.
    cg->test(sr, 1);
    cg->jz(end, CodeGenerator::T_NEAR);
    cg->and_(sr, Field(&g_state.cop0_regs.cause));
    cg->test(sr, 0xFF00);
    SwitchToFarCode(true, &CodeGenerator::jnz);
    BackupHostState();
    if (in_delay_slot)
    {
      // The branch has chosen the next pc; the block ends right after with its event test, which takes it.
      cg->mov(Field(&g_state.downcount), 0);
      RestoreHostState();
      SwitchToNearCode(true);
      cg->L(end);
      return;
    }

    UpdateLoadDelay();
    Flush(ExceptionFlush);
    if (!instruction_info->is_last_instruction)
    {
      u32 cause = 0;
      if (instruction_info->is_branch_instruction)
        cause |= 0x80000000u;
      cause |= (instruction[1].bits & 0x0C000000u) << 2;
      cg->mov(edi, cause);
      // The interrupted instruction has finished, so the exception is taken at the next one, and
      // its coprocessor bits are the ones put in the cause. The exception code of an interrupt is
      // 0 and needs no bits of its own.
      cg->mov(esi, fetch_pc);
      EmitCall(reinterpret_cast<const void*>(static_cast<void (*)(u32, u32)>(&CPU::RaiseException)));
      pc_dirty = false;
      EndAndLinkBlock(std::nullopt, true, false);
    }
    else
    {
      if (pc_dirty)
        cg->mov(Field(&g_state.pc), fetch_pc);
      pc_dirty = false;
      // The block ends here anyway, so rather than raise the exception itself this path sets the
      // downcount to 0 and leaves through the event handler with the pc in the state.
      cg->mov(Field(&g_state.downcount), 0);
      EndAndLinkBlock(std::nullopt, false, true);
    }
    RestoreHostState();
    SwitchToNearCode(false);
    cg->L(end);
  }

  // Builds the CAUSE value of an exception at this instruction: bit 31 for a delay slot, bit 30 if
  // its branch was taken, the code from bit 2, and the coprocessor number in bits 28 and 29. A
  // COP2 instruction has opcode 0x12, whose low two bits give 0x20000000; with code 11 the result
  // is 0x2000002C.
  u32 ExceptionCause(Exception excode) const
  {
    return (in_delay_slot ? 0x80000000u : 0u) | ((in_delay_slot && delay_slot_taken) ? 0x40000000u : 0u) |
           (static_cast<u32>(excode) << 2) | ((instruction->bits & 0x0C000000u) << 2);
  }

  void AddImm(const Reg32& r, s32 v)
  {
    if (v == 1)
      cg->inc(r);
    else if (v != 0)
      cg->add(r, v);
  }
  void AddPendingTicks(s32 v)
  {
    if (v > 0)
      AddImm(TICKS, v);
  }

  void EmitCompleteStateLoadDelay()
  {
    cg->movzx(edi, ByteField(&g_state.load_delay_reg));
    cg->mov(esi, Field(&g_state.load_delay_value));
    const ptrdiff_t regs = reinterpret_cast<const u8*>(&g_state.regs) - reinterpret_cast<const u8*>(&g_state);
    // There is no branch for the case of no load: the index is then Reg::count and the value goes
    // to that slot. The register array must therefore keep a spare entry there that nothing reads
    // as a guest register.
    cg->mov(cg->dword[rbp + rdi * 4 + static_cast<s32>(regs)], esi);
    cg->mov(ByteField(&g_state.load_delay_reg), static_cast<u8>(Reg::count));
  }

  // Every register is in the state here as well, which breaks a cycle of moves.
  void EmitEntryRegisterMoves(CodeCache::LinkExitRegisters* regs, u32 count, const u8* guest, const u8* host)
  {
    CodeCache::EntryRegisterMove moves[4];
    const u32 num_moves = CodeCache::PlanEntryRegisterMoves(regs, count, guest, host, moves);
    for (u32 i = 0; i < num_moves; i++)
    {
      if (moves[i].src == CodeCache::NO_HOST_REGISTER)
        cg->mov(Reg32(moves[i].dst), MipsPtr(static_cast<Reg>(moves[i].guest)));
      else
        cg->mov(Reg32(moves[i].dst), Reg32(moves[i].src));
    }
  }

  // Emits the last part of an exit: charge the cycles, record when the GTE will be ready, test for
  // events, then go to the next block. Without a known pc it looks the target up, for the block's
  // own pc it jumps back to itself, and otherwise it makes a link that can be redirected.
  // Registers must have been flushed beforehand.
  void EndAndLinkBlock(const std::optional<u32>& newpc, bool do_event_test, bool force_run_events)
  {
    block_ended = true;
    // With no load left in flight the next block may be entered past its test for one.
    const bool no_load = !state_load_delay_pending;
    const s32 c = cycle_count;
    cycle_count = 0;

    if (!do_event_test && gte_ready_cycle <= c)
    {
      AddPendingTicks(c);
      if (force_run_events)
      {
        cg->jmp(CodeCache::g_run_events_and_dispatch, CodeGenerator::T_NEAR);
        return;
      }
    }
    else
    {
      AddPendingTicks(c);
      if (c < gte_ready_cycle)
      {
        // The ticks now include this block's cycles, so only the GTE time beyond them is added.
        // With 10 cycles charged and the GTE ready at cycle 16, the state gets the current tick
        // plus 6.
        cg->lea(esi, cg->ptr[TICKS64 + (gte_ready_cycle - c)]);
        cg->mov(Field(&g_state.gte_completion_tick), esi);
      }
      if (do_event_test)
      {
        cg->cmp(TICKS, Field(&g_state.downcount));
        cg->jge(CodeCache::g_run_events_and_dispatch);
      }
    }

    if (!newpc)
    {
      // The dispatcher's look-up, made here so that each exit's jump is predicted on its own: the table's slot of pc
      // is the word at g_code_lut[pc >> 16] + pc * 2.
      const s64 lut_displacement =
          reinterpret_cast<intptr_t>(&CodeCache::g_code_lut[0]) - reinterpret_cast<intptr_t>(&g_state);
      // The table is reached by a 32-bit displacement from rbp, so it has to lie within 2 GB of
      // g_state.
      Assert(lut_displacement >= INT32_MIN && lut_displacement <= INT32_MAX);
      if (CodeCache::IsUsingFastmem())
        cg->mov(ByteField(&g_state.fastmem_site_sent_to_handler), 0);
      if (m_exit_target_host != HOST_REG_NONE)
        cg->mov(edi, Reg32(m_exit_target_host));
      else
        cg->mov(edi, Field(&g_state.pc));
      m_exit_target_host = HOST_REG_NONE;
      cg->mov(edx, edi);
      cg->shr(edx, 16);
      // For pc 0x80010010 the entry is number 0x8001, to which the full pc times 2 is added, not
      // just its low 16 bits. Entries must therefore allow for their own page, and the factor 2
      // gives 8 bytes for each 4-byte instruction. The mov into edi cleared the upper half of rdi,
      // which the address needs.
      cg->mov(rax, cg->qword[rbp + rdx * 8 + static_cast<s32>(lut_displacement)]);
      cg->jmp(cg->qword[rax + rdi * 2]);
    }
    else if (*newpc == block->pc)
    {
      CodeCache::LinkExitRegisters regs = m_exit_registers;
      if (no_load && register_entry_offset != 0)
      {
        // Jumping to the register entry skips the loads at the top of the block, so the registers
        // it expects are filled from the ones this exit still holds. This is used only with no
        // load in flight, because that entry lies past the test for one.
        EmitEntryRegisterMoves(&regs, entry_register_count, entry_guest_registers, entry_host_registers);
        cg->jmp(m_code_start + register_entry_offset);
      }
      else
      {
        cg->jmp(m_code_start + (no_load ? link_entry_offset : 0));
      }
    }
    else
    {
      // A block already compiled there takes the registers where its register entry expects them.
      CodeCache::LinkExitRegisters regs = m_exit_registers;
      const CodeCache::Block* const to = no_load ? CodeCache::LookupBlock(*newpc) : nullptr;
      if (to && to->state == CodeCache::BlockState::Valid && to->register_entry_offset != 0)
        EmitEntryRegisterMoves(&regs, to->entry_register_count, to->entry_guest_registers, to->entry_host_registers);
      // The link has to be given the address of the jump itself, so nothing may be emitted between
      // reading the current position and the jmp. The near form keeps its size fixed, so its
      // target can be changed in place.
      void* site = const_cast<u8*>(cg->getCurr());
      const void* target = CodeCache::CreateBlockLink(block, site, *newpc, no_load, &regs);
      cg->jmp(target, CodeGenerator::T_NEAR);
    }
  }

  // Emits the test at the block's entry that sends a load left in the state by the previous block
  // to a far copy. The sizes of both buffers are noted first, so that RewindCode can take the test
  // and all code after it back.
  bool GenerateLoadInFlightEntryTest(CodeMark* mark) override
  {
    mark->near_size = m_near->getSize();
    mark->far_size = m_far->getSize();
    cg->cmp(ByteField(&g_state.load_delay_reg), static_cast<u8>(Reg::count));
    cg->jne(static_cast<const void*>(m_far->getCurr()));
    return true;
  }
  void BeginLoadInFlightEntry() override { cg = m_far.get(); }
  void EndLoadInFlightEntry() override { SwitchToNearCode(true); }
  void RewindCode(const CodeMark& mark) override
  {
    m_near->setSize(mark.near_size);
    m_far->setSize(mark.far_size);
    cg = m_near.get();
  }

  // The jump is emitted into the current buffer before the switch and goes to the place where the
  // far code continues. Without a condition it is a plain jump; a condition is passed as a
  // generator method. Pass true when coming back only if the far path rejoins the near code, and
  // false if it has left the block.
  void SwitchToFarCode(bool emit_jump, void (CodeGenerator::*jump)(const void*) = nullptr)
  {
    if (emit_jump)
    {
      const void* dst = m_far->getCurr();
      if (jump)
        (cg->*jump)(dst);
      else
        cg->jmp(dst, CodeGenerator::T_NEAR);
    }
    cg = m_far.get();
  }
  void SwitchToNearCode(bool emit_jump)
  {
    if (emit_jump)
      cg->jmp(m_near->getCurr(), CodeGenerator::T_NEAR);
    cg = m_near.get();
  }

  void MoveMIPSRegToReg(const Reg32& dst, Reg reg)
  {
    if (const std::optional<u32> h = CheckHostReg(0, GuestRegister, reg))
      cg->mov(dst, Reg32(*h));
    else if (HasConstantReg(reg))
      cg->mov(dst, GetConstantRegU32(reg));
    else
      cg->mov(dst, MipsPtr(reg));
  }

  // A guest operand into dst: from its host register, as a constant, or from the state.
  void MoveOperandToReg(const Reg32& dst, bool in_host, u32 host, bool is_const, Reg reg)
  {
    if (in_host)
    {
      if (host != static_cast<u32>(dst.getIdx()))
        cg->mov(dst, Reg32(host));
    }
    else if (is_const)
    {
      const u32 v = GetConstantRegU32(reg);
      // The xor changes the flags, unlike the other ways of loading the operand. Operands
      // therefore have to be fetched before a compare whose result is still needed.
      if (v == 0)
        cg->xor_(dst, dst);
      else
        cg->mov(dst, v);
    }
    else
    {
      cg->mov(dst, MipsPtr(reg));
    }
  }
  void MoveSToReg(const Reg32& dst, CompileFlags cf)
  {
    MoveOperandToReg(dst, cf.s_in_host, cf.s_host, cf.s_const, cf.MipsS());
  }
  void MoveTToReg(const Reg32& dst, CompileFlags cf)
  {
    MoveOperandToReg(dst, cf.t_in_host, cf.t_host, cf.t_const, cf.MipsT());
  }
  // Returns the operand's own host register when it has one, so the result must not be modified.
  // The scratch register is written only for a constant or a value in the state.
  Reg32 SReg(CompileFlags cf, const Reg32& scratch)
  {
    if (cf.s_in_host)
      return Reg32(cf.s_host);
    MoveSToReg(scratch, cf);
    return scratch;
  }
  Reg32 TReg(CompileFlags cf, const Reg32& scratch)
  {
    if (cf.t_in_host)
      return Reg32(cf.t_host);
    MoveTToReg(scratch, cf);
    return scratch;
  }

  void Op(AluOp op, const Xbyak::Operand& dst, const Xbyak::Operand& src)
  {
    switch (op)
    {
    case AluOp::Add:
      cg->add(dst, src);
      break;
    case AluOp::Sub:
      cg->sub(dst, src);
      break;
    case AluOp::And:
      cg->and_(dst, src);
      break;
    case AluOp::Or:
      cg->or_(dst, src);
      break;
    case AluOp::Xor:
      cg->xor_(dst, src);
      break;
    }
  }
  void OpImm(AluOp op, const Xbyak::Operand& dst, u32 imm)
  {
    switch (op)
    {
    case AluOp::Add:
      cg->add(dst, imm);
      break;
    case AluOp::Sub:
      cg->sub(dst, imm);
      break;
    case AluOp::And:
      cg->and_(dst, imm);
      break;
    case AluOp::Or:
      cg->or_(dst, imm);
      break;
    case AluOp::Xor:
      cg->xor_(dst, imm);
      break;
    }
  }

  // Emits rd = rs op rt for x86, where the destination is also the first operand. The cases differ
  // in which operand already sits in rd, since copying the other one there first would destroy it.
  void DstOp(CompileFlags cf, AluOp op, bool commutative, bool overflow)
  {
    const Reg32 rd = Reg32(cf.d_host);
    if (cf.s_in_host && cf.t_in_host)
    {
      const Reg32 rs = Reg32(cf.s_host), rt = Reg32(cf.t_host);
      if (rd == rs)
      {
        Op(op, rd, rt);
      }
      else if (rd == rt)
      {
        if (commutative)
        {
          Op(op, rd, rs);
        }
        else
        {
          // Here rd and rt share a register, as in subu r3, r1, r3. Copying rs into rd would lose
          // rt, so rt is kept in edi first. A commutative operation avoids this by swapping the
          // operands.
          cg->mov(edi, rt);
          cg->mov(rd, rs);
          Op(op, rd, edi);
        }
      }
      else
      {
        cg->mov(rd, rs);
        Op(op, rd, rt);
      }
    }
    else if (cf.t_const || (commutative && cf.s_const))
    {
      const bool t_is_const = cf.t_const;
      const u32 value = GetConstantRegU32(t_is_const ? cf.MipsT() : cf.MipsS());
      if (t_is_const)
        MoveSToReg(rd, cf);
      else
        MoveTToReg(rd, cf);
      // For a zero constant the copy alone is the result, and the overflow test can be skipped
      // because adding or subtracting 0 does not overflow.
      if (value == 0)
        return;
      OpImm(op, rd, value);
    }
    else
    {
      // rs constant, not commutative.
      Reg32 rt = TReg(cf, edi);
      if (rd == rt)
      {
        cg->mov(edi, rt);
        rt = edi;
      }
      MoveSToReg(rd, cf);
      Op(op, rd, rt);
    }
    if (overflow)
      TestOverflow(rd);
  }

  void AddImmOp(CompileFlags cf, bool overflow)
  {
    const Reg32 rt = Reg32(cf.t_host);
    MoveSToReg(rt, cf);
    const u32 imm = instruction->imm_sext32();
    if (imm == 0)
      return;
    cg->add(rt, imm);
    if (overflow)
      TestOverflow(rt);
  }

  // Must directly follow the add or sub, as it jumps on the overflow flag that instruction left.
  void TestOverflow(const Reg32& result)
  {
    SwitchToFarCode(true, &CodeGenerator::jo);
    BackupHostState();
    // The instruction must not change its destination when it overflows, so the register with the
    // wrapped result is dropped before the flush can write it to the state.
    ClearHostReg(static_cast<u32>(result.getIdx()));
    Flush(ExceptionFlush);
    cg->mov(edi, ExceptionCause(Exception::OV));
    cg->mov(esi, instruction_pc);
    EmitCall(reinterpret_cast<const void*>(static_cast<void (*)(u32, u32)>(&CPU::RaiseException)));
    pc_dirty = false;
    EndAndLinkBlock(std::nullopt, true, false);
    RestoreHostState();
    SwitchToNearCode(false);
  }

  void CheckBranchTarget(const Reg32& reg)
  {
    if (!AreExceptionsEnabled())
      return;
    cg->test(reg, 3);
    SwitchToFarCode(true, &CodeGenerator::jnz);
    BackupHostState();
    cg->mov(Field(&g_state.cop0_regs.bad_vaddr), reg);
    EndBlockWithBranchTargetException();
    RestoreHostState();
    SwitchToNearCode(false);
  }

  // setcc writes just the low byte, so the rest of the result has to be zeroed. The xor has to
  // come before the cmp, because it changes the flags. If the result shares the operand's
  // register, that would destroy the operand, so a mov of 0, which leaves the flags alone, goes
  // after the cmp instead.
  void Slti(CompileFlags cf, bool sign)
  {
    const bool has_rt = cf.t_in_host;
    const Reg32 result = has_rt ? Reg32(cf.t_host) : edi;
    const bool shared = cf.s_in_host && has_rt && cf.s_host == cf.t_host;
    if (!shared)
      cg->xor_(result, result);
    if (cf.s_in_host)
      cg->cmp(Reg32(cf.s_host), instruction->imm_sext32());
    else
      cg->cmp(MipsPtr(cf.MipsS()), instruction->imm_sext32());
    if (shared)
      cg->mov(result, 0);
    // Both forms compare with the sign-extended immediate and differ only in the condition. For
    // sltiu an immediate of 0xFFFF therefore means 0xFFFFFFFF, and any smaller unsigned value
    // gives 1.
    if (sign)
      cg->setl(result.cvt8());
    else
      cg->setb(result.cvt8());
    if (!has_rt)
      cg->mov(MipsPtr(static_cast<Reg>(instruction->rt())), edi);
  }

  void Slt(CompileFlags cf, bool sign)
  {
    const Reg32 rd = Reg32(cf.d_host);
    const Reg32 rs = SReg(cf, edi);
    // The same care as in Slti, with two operands that rd may overlap. An rs without a host
    // register is in edi, which is never rd, so it cannot clash.
    const bool rd_is_operand = (rd == rs) || (cf.t_in_host && rd == Reg32(cf.t_host));
    if (!rd_is_operand)
      cg->xor_(rd, rd);
    if (cf.t_in_host)
      cg->cmp(rs, Reg32(cf.t_host));
    else if (cf.t_const)
      cg->cmp(rs, GetConstantRegU32(cf.MipsT()));
    else
      cg->cmp(rs, MipsPtr(cf.MipsT()));
    if (rd_is_operand)
      cg->mov(rd, 0);
    if (sign)
      cg->setl(rd.cvt8());
    else
      cg->setb(rd.cvt8());
  }

  void ShiftByCL(int kind, const Reg32& r)
  {
    if (kind == 0)
      cg->shl(r, cl);
    else if (kind == 1)
      cg->shr(r, cl);
    else
      cg->sar(r, cl);
  }
  void ShiftBy(int kind, const Reg32& r, u8 amount)
  {
    if (kind == 0)
      cg->shl(r, amount);
    else if (kind == 1)
      cg->shr(r, amount);
    else
      cg->sar(r, amount);
  }
  void ShiftImm(CompileFlags cf, int kind)
  {
    const Reg32 rd = Reg32(cf.d_host);
    MoveTToReg(rd, cf);
    if (const u32 sa = instruction->shamt(); sa != 0)
      ShiftBy(kind, rd, static_cast<u8>(sa));
  }
  void ShiftVar(CompileFlags cf, int kind)
  {
    const Reg32 rd = Reg32(cf.d_host);
    if (cf.s_const)
    {
      MoveTToReg(rd, cf);
      if (const u32 sa = GetConstantRegU32(cf.MipsS()) & 31; sa != 0)
        ShiftBy(kind, rd, static_cast<u8>(sa));
      return;
    }
    // The shift amount goes to ecx before rt is copied, since rd may be the register that holds
    // rs. The amount is not masked, because x86 uses just the low 5 bits of cl for 32-bit shifts,
    // as the console does.
    MoveSToReg(ecx, cf);
    MoveTToReg(rd, cf);
    ShiftByCL(kind, rd);
  }

  void Mult(CompileFlags cf, bool sign)
  {
    // The one-operand multiply takes eax and leaves the 64-bit product in edx:eax, which maps
    // directly to hi and lo. A constant operand may be placed in edx, because the product
    // overwrites it anyway.
    MoveSToReg(eax, cf);
    if (cf.t_in_host)
    {
      sign ? cg->imul(Reg32(cf.t_host)) : cg->mul(Reg32(cf.t_host));
    }
    else if (cf.t_const)
    {
      cg->mov(edx, GetConstantRegU32(cf.MipsT()));
      sign ? cg->imul(edx) : cg->mul(edx);
    }
    else
    {
      sign ? cg->imul(MipsPtr(cf.MipsT())) : cg->mul(MipsPtr(cf.MipsT()));
    }
    if (cf.lo_in_host)
      cg->mov(Reg32(cf.lo_host), eax);
    else
      cg->mov(MipsPtr(Reg::lo), eax);
    if (cf.hi_in_host)
      cg->mov(Reg32(cf.hi_host), edx);
    else
      cg->mov(MipsPtr(Reg::hi), edx);
  }

  std::unique_ptr<CodeGenerator> m_near;
  std::unique_ptr<CodeGenerator> m_far;
  // The generator that currently receives code, either m_near or m_far. It owns nothing, and it is
  // null between EndCompile and the next Reset.
  CodeGenerator* cg = nullptr;
  const u8* m_code_start = nullptr;
  // For each guest register, the host register that still held its value when EndBlock flushed. It
  // is valid only up to the exit's jump and lets a linked block take values without reading them
  // from the state.
  CodeCache::LinkExitRegisters m_exit_registers = {};
  // The host register holding the pc a register jump's exit goes to, or HOST_REG_NONE.
  u32 m_exit_target_host = HOST_REG_NONE;
  bool m_error = false;
  bool m_fastmem_allowed = true;
};

X64Compiler s_x64_compiler;

// The shared slow path of sites whose own thunk did not fit in far code: the site calls it, it saves every
// register and the flags, and GenericAccess performs the site's access on the saved frame.
const u8* s_generic_slow_path = nullptr;
// The last site reported by GenericAccess, so that a site hit many times in a row logs its warning
// once.
const u8* s_reported_site = nullptr;

// Frame slot of each host register as pushed by the shared slow path (slot 0 is padding, 1 the flags, 17 the return
// address).
constexpr u32 GENERIC_FRAME_RETURN = 17;
// rsp is not pushed, so the registers after it move up by one place: rax is in slot 16, rbx in 13,
// rbp in 12 and r15 in 2. The formula gives rsp the slot of rbx, so it must not be asked for rsp.
constexpr u32 GenericFrameSlot(u32 reg)
{
  // Pushed in the order rax, rcx, rdx, rbx, rbp, rsi, rdi, r8 ... r15.
  const u32 order = (reg < RSP) ? reg : (reg - 1);
  return 16 - order;
}

void GenericAccess(u64* frame)
{
  // The site was patched to a 5-byte call, so the pushed return address lies 5 bytes past its
  // start, and the start is the key under which the access was recorded.
  u8* const site = reinterpret_cast<u8*>(frame[GENERIC_FRAME_RETURN]) - 5;
  const CodeCache::LoadstoreBackpatchInfo* info = CodeCache::GetLoadStoreInfo(site);
  AssertMsg(info, "Shared slow path entered from an unknown site");

  // Reported here rather than at the fault, which is handled in signal context.
  if (s_reported_site != site)
  {
    s_reported_site = site;
    WARNING_LOG("Far code was full at a fastmem fault; the site takes the shared slow path");
  }

  const u32 address = static_cast<u32>(frame[GenericFrameSlot(info->address_register)]);
  const s32 cycles = info->cycles;
  u64& ticks = frame[GenericFrameSlot(PENDING_TICKS_HOST_REG)];
  // The handler must see the time of this access, but the register does not yet include the
  // block's uncharged cycles. They are added for the call, less the RAM read time for a load,
  // since the handler charges its own.
  g_state.pending_ticks = static_cast<s32>(ticks) + (info->is_load ? (cycles - Bus::RAM_READ_TICKS) : cycles);
  if (info->is_load)
  {
    u32 value;
    switch (static_cast<MemoryAccessSize>(info->size))
    {
    case MemoryAccessSize::Byte:
      value = Recompiler::Thunks::UncheckedReadMemoryByte(address);
      value = info->is_signed ? static_cast<u32>(static_cast<s32>(static_cast<s8>(value))) : (value & 0xFFu);
      break;
    case MemoryAccessSize::HalfWord:
      value = Recompiler::Thunks::UncheckedReadMemoryHalfWord(address);
      value = info->is_signed ? static_cast<u32>(static_cast<s32>(static_cast<s16>(value))) : (value & 0xFFFFu);
      break;
    default:
      switch (static_cast<CodeCache::LoadLeftRight>(info->left_right))
      {
      case CodeCache::LoadLeftRight::Left:
        value = Recompiler::Thunks::UncheckedReadMemoryWordLeft(address);
        break;
      case CodeCache::LoadLeftRight::Right:
        value = Recompiler::Thunks::UncheckedReadMemoryWordRight(address);
        break;
      default:
        value = Recompiler::Thunks::UncheckedReadMemoryWord(address);
        break;
      }
      break;
    }
    // The value replaces the saved copy of the register, so the pops that follow load it into the
    // real one. This also clears the upper half.
    frame[GenericFrameSlot(info->data_register)] = value;
  }
  else
  {
    const u32 value = static_cast<u32>(frame[GenericFrameSlot(info->data_register)]);
    switch (static_cast<MemoryAccessSize>(info->size))
    {
    case MemoryAccessSize::Byte:
      Recompiler::Thunks::UncheckedWriteMemoryByte(address, value);
      break;
    case MemoryAccessSize::HalfWord:
      Recompiler::Thunks::UncheckedWriteMemoryHalfWord(address, value);
      break;
    default:
      Recompiler::Thunks::UncheckedWriteMemoryWord(address, value);
      break;
    }
  }
  // The block will still charge its own cycles and any known queue wait later, so both are taken
  // out again. What remains in the register is the extra cost of the handler.
  ticks = static_cast<u32>(g_state.pending_ticks - (cycles + info->queue_wait_ticks));
  // The return goes to the end of the site instead of just behind the call, which skips the
  // padding and the queue code that belongs to it.
  frame[GENERIC_FRAME_RETURN] = reinterpret_cast<uintptr_t>(site + info->code_size);
}

constexpr u32 GENERIC_SLOW_PATH_SPACE = 256;

// Emitted once into near code per code buffer, before the first block that may use fastmem; a reset of the
// buffer moves the free pointer back below it, which is how a stale one is recognised.
bool EnsureGenericSlowPath()
{
  u8* const free = CodeCache::GetFreeCodePointer();
  if (s_generic_slow_path && free > s_generic_slow_path)
    return true;
  s_generic_slow_path = nullptr;
  s_reported_site = nullptr;
  if (CodeCache::GetFreeCodeSpace() < GENERIC_SLOW_PATH_SPACE)
    return false;

  CodeGenerator cg(GENERIC_SLOW_PATH_SPACE, free);
  // Entered with rsp 8 below a 16-byte boundary; 15 pushes and the flags leave it there, the pad aligns it.
  for (u32 r = 0; r < 16; r++)
  {
    if (r != RSP)
      cg.push(Xbyak::Reg64(r));
  }
  cg.pushfq();
  cg.sub(rsp, 8);
  // With the pad in place rsp points at slot 0, so it serves directly as the frame argument.
  // GenericAccess changes the saved registers and the return address through that pointer.
  cg.mov(rdi, rsp);
  cg.call(reinterpret_cast<const void*>(&GenericAccess));
  cg.add(rsp, 8);
  cg.popfq();
  for (u32 r = 16; r-- > 0;)
  {
    if (r != RSP)
      cg.pop(Xbyak::Reg64(r));
  }
  cg.ret();
  // Committing moves the free pointer past this routine. It has to happen before a block starts
  // compiling, or the block would be written over it.
  CodeCache::CommitCode(static_cast<u32>(cg.getSize()));
  s_generic_slow_path = free;
  return true;
}

} // namespace

Compiler* g_compiler = &s_x64_compiler;

// Compiles one block and reports failure in both ways the assembler can signal it, by an exception
// or by the recorded error. An old error is cleared first so that it is not charged to this block,
// and host_code is set only on success.
bool CompileBlockWithBackEnd(CodeCache::Block* block, const void** host_code, u32* host_code_size)
{
  // A fault may find far code full, and the shared slow path is then the only way on. If it cannot
  // be placed, blocks are compiled without fastmem accesses, so no site depends on it.
  s_x64_compiler.SetFastmemAllowed(!CodeCache::IsUsingFastmem() || EnsureGenericSlowPath());
  u32 far_size = 0;
  Xbyak::ClearError();
  const void* code;
  try
  {
    code = s_x64_compiler.CompileBlock(block, host_code_size, &far_size);
  }
  catch (const Xbyak::Error& e)
  {
    ERROR_LOG("Assembler error while compiling {:08X}: {}", block->pc, e.what());
    return false;
  }
  if (s_x64_compiler.HasError())
    return false;
  *host_code = code;
  return true;
}

u32 CompileLoadStoreThunk(void* thunk_code, u32 thunk_space, void* code_address, u32 code_size, s32 cycles_to_add,
                          s32 cycles_to_remove, u32 gpr_bitmask, u8 address_register, u8 data_register,
                          MemoryAccessSize size, bool is_signed, bool is_load, CodeCache::LoadLeftRight left_right)
{
  CodeGenerator cg(thunk_space, thunk_code);

  u32 saved[Compiler::NUM_HOST_REGS];
  u32 num_saved = 0;
  for (u32 i = 0; i < Compiler::NUM_HOST_REGS; i++)
  {
    // Only the registers in use at the site are saved, and among those only the ones a call may
    // destroy. The destination of a load is left out, or restoring it would overwrite the loaded
    // value.
    if ((gpr_bitmask & (1u << i)) && CPU::Recompiler::IsCallerSavedRegister(i) && !(is_load && i == data_register))
      saved[num_saved++] = i;
  }
  // Rounded up to 16 bytes because the site reaches the thunk by a jump, which leaves rsp aligned
  // as in the block, and the call below needs that alignment. Three saved registers take 24 bytes
  // and get 32.
  const u32 frame = ((num_saved * 8) + 15) & ~15u;
  if (frame > 0)
  {
    cg.sub(rsp, frame);
    for (u32 i = 0; i < num_saved; i++)
      cg.mov(cg.qword[rsp + i * 8], Xbyak::Reg64(saved[i]));
  }

  const s32 pending_ticks =
      static_cast<s32>(reinterpret_cast<const u8*>(&g_state.pending_ticks) - reinterpret_cast<const u8*>(&g_state));
  // Suppose RAM_READ_TICKS were 4 and a load had 12 cycles recorded: 8 are added for the handler
  // and 12 removed afterwards. If the handler charges 30, the register gains 26, and the 12 the
  // block adds later make 38, which is 8 plus 30.
  if (cycles_to_add != 0)
    cg.add(TICKS, cycles_to_add);
  cg.mov(cg.dword[rbp + pending_ticks], TICKS);

  // The address is moved before the data, so the data of a store must not be in edi. The stores
  // emitted by this back end keep it in a guest host register or in esi.
  if (address_register != RDI)
    cg.mov(edi, Reg32(address_register));
  if (!is_load && data_register != RSI)
    cg.mov(esi, Reg32(data_register));

  using namespace CPU::Recompiler::Thunks;
  const Reg32 data = Reg32(data_register);
  switch (size)
  {
  case MemoryAccessSize::Byte:
    if (is_load)
    {
      cg.call(reinterpret_cast<const void*>(&UncheckedReadMemoryByte));
      is_signed ? cg.movsx(data, al) : cg.movzx(data, al);
    }
    else
    {
      cg.call(reinterpret_cast<const void*>(&UncheckedWriteMemoryByte));
    }
    break;
  case MemoryAccessSize::HalfWord:
    if (is_load)
    {
      cg.call(reinterpret_cast<const void*>(&UncheckedReadMemoryHalfWord));
      is_signed ? cg.movsx(data, ax) : cg.movzx(data, ax);
    }
    else
    {
      cg.call(reinterpret_cast<const void*>(&UncheckedWriteMemoryHalfWord));
    }
    break;
  default:
    if (is_load)
    {
      if (left_right == CodeCache::LoadLeftRight::Left)
        cg.call(reinterpret_cast<const void*>(&UncheckedReadMemoryWordLeft));
      else if (left_right == CodeCache::LoadLeftRight::Right)
        cg.call(reinterpret_cast<const void*>(&UncheckedReadMemoryWordRight));
      else
        cg.call(reinterpret_cast<const void*>(&UncheckedReadMemoryWord));
      if (data_register != RAX)
        cg.mov(data, eax);
    }
    else
    {
      cg.call(reinterpret_cast<const void*>(&UncheckedWriteMemoryWord));
    }
    break;
  }

  cg.mov(TICKS, cg.dword[rbp + pending_ticks]);
  if (cycles_to_remove != 0)
    cg.sub(TICKS, cycles_to_remove);

  if (frame > 0)
  {
    for (u32 i = 0; i < num_saved; i++)
      cg.mov(Xbyak::Reg64(saved[i]), cg.qword[rsp + i * 8]);
    cg.add(rsp, frame);
  }
  cg.jmp(static_cast<const u8*>(code_address) + code_size, CodeGenerator::T_NEAR);

  // The jump to the thunk takes 5 bytes. The rest of the site is filled with nops so that no
  // partial instruction stays behind, although the thunk returns past it.
  if (code_size > 5)
    std::memset(static_cast<u8*>(code_address) + 5, 0x90, code_size - 5);

  return static_cast<u32>(cg.getSize());
}

bool BackpatchLoadStore(void* host_pc, const CodeCache::LoadstoreBackpatchInfo& info)
{
  const s32 cycles = info.cycles;
  const s32 cycles_to_add = info.is_load ? (cycles - Bus::RAM_READ_TICKS) : cycles;

  // Space is checked first: this runs in signal context, where an assembler error could not be survived.
  if (CodeCache::GetFreeFarCodeSpace() < MAX_LOADSTORE_THUNK_SIZE)
  {
    u8* const site = static_cast<u8*>(host_pc);
    // A relative call counts its displacement from the end of the 5-byte instruction. The bytes
    // are written by hand here, without the assembler.
    const s64 displacement = reinterpret_cast<intptr_t>(s_generic_slow_path) - (reinterpret_cast<intptr_t>(site) + 5);
    const s32 rel32 = static_cast<s32>(displacement);
    site[0] = 0xE8;
    std::memcpy(site + 1, &rel32, sizeof(rel32));
    if (info.code_size > 5)
      std::memset(site + 5, 0x90, info.code_size - 5);
    // The site is patched and usable at this point; false tells the caller that it got no thunk of
    // its own and that no far code was used.
    return false;
  }

  u8* const thunk = CodeCache::GetFreeFarCodePointer();
  const u32 thunk_size =
      CompileLoadStoreThunk(thunk, CodeCache::GetFreeFarCodeSpace(), host_pc, info.code_size, cycles_to_add,
                            cycles + info.queue_wait_ticks, info.gpr_bitmask, static_cast<u8>(info.address_register),
                            static_cast<u8>(info.data_register), static_cast<MemoryAccessSize>(info.size),
                            info.is_signed, info.is_load, static_cast<CodeCache::LoadLeftRight>(info.left_right));
  // The thunk is complete before the site is redirected to it, and its space is committed only
  // then, with the size that was actually used.
  CodeCache::EmitJump(host_pc, thunk, true);
  CodeCache::CommitFarCode(thunk_size);
  return true;
}

} // namespace CPU::NewRec

// The NewRec x86-64 back end: block framing, state write-back, exits and links, ALU, branches and the
// interpreter fallback. Loads, stores and the coprocessors are interpreted.
#include "core/cpu_newrec_compiler_x64.h"

#include "common/assert.h"
#include "common/log.h"

#include "core/bus.h"
#include "core/cpu_code_cache_private.h"
#include "core/cpu_core.h"
#include "core/cpu_newrec_compiler.h"
#include "core/cpu_recompiler_thunks.h"
#include "core/settings.h"

#include <xbyak/xbyak.h>

#include <cstddef>
#include <memory>

// Turns one guest block at a time into x86-64 code with Xbyak. CompileBlockWithBackEnd runs
// CompileBlock on a single compiler object, whose overrides open a near and a far buffer, append
// code for each instruction and report the sizes. Emission goes through cg, which points at the
// far buffer while cold exits are written and must point back at the near one afterwards. Emitted
// code addresses the CPU state relative to rbp and uses rax, rcx, rdx, rsi and rdi as scratch.
// Cycle counts, GTE timing, load delays and the pc are tracked at compile time and reach the state
// through Flush and EndAndLinkBlock.
LOG_CHANNEL_NAMED(CPU_NewRec, "CPU::NewRec");

namespace CPU::NewRec
{
namespace
{
using namespace Xbyak::util;
using Xbyak::CodeGenerator;
using Xbyak::Reg32;

// Xbyak register indices as plain numbers, for comparison with the u32 host register numbers of
// the cache.
constexpr u32 RAX = 0, RCX = 1, RDX = 2, RBX = 3, RSP = 4, RBP = 5, RSI = 6, RDI = 7;

// Selects the x86 instruction that Op and OpImm emit, so DstOp can share its operand placement
// between the two-operand ALU instructions.
enum class AluOp
{
  Add,
  Sub,
  And,
  Or,
  Xor,
};

// One object compiles block after block: Reset renews the per-block state, so nothing here may be
// relied on across blocks.
class X64Compiler final : public Compiler
{
public:
  X64Compiler() = default;
  ~X64Compiler() override = default;

  // Tells of an Xbyak error that was recorded rather than thrown; meaningful after EndCompile.
  bool HasError() const { return m_error; }

  const void* GetCurrentCodePointer() override { return cg->getCurr(); }

  void Reset(CodeCache::Block* b, u8* code, u32 code_space, u8* far_code, u32 far_space) override
  {
    Compiler::Reset(b, code, code_space, far_code, far_space);
    m_error = false;
    // Both generators write into memory supplied by the caller, so destroying them in EndCompile
    // leaves the code in place.
    m_near = std::make_unique<CodeGenerator>(code_space, code);
    m_far = std::make_unique<CodeGenerator>(far_space, far_code);
    cg = m_near.get();
    m_code_start = code;
    // Slots start without Usable, so a register that the loop below skips is never given that flag
    // here.
    for (HostRegSlot& s : host_regs)
      s = HostRegSlot{0, Temporary, Reg::count, 0};
    const bool fastmem = CodeCache::IsUsingFastmem();
    for (u32 i = 0; i < NUM_HOST_REGS; i++)
    {
      // Withheld registers: rax, rdx and rcx serve multiply, divide and shifts, rdi, rsi and rdx
      // carry call arguments, rsp is the stack and rbp the state pointer. That leaves rbx and r8
      // to r15, or r8 to r15 alone with fastmem.
      if (i == RAX || i == RCX || i == RDX || i == RSP || i == RBP || i == RSI || i == RDI || (i == RBX && fastmem))
        continue;
      host_regs[i].flags = Usable;
      // The flag marks registers that survive a C++ call, so their cached guest values need not be
      // dropped around one.
      if (!CPU::Recompiler::IsCallerSavedRegister(i))
        host_regs[i].flags |= CalleeSaved;
    }
  }

  void GenerateBlockProtectCheck(const u8* ram_ptr, const u8* shadow_ptr, u32 size) override
  {
    CodeCache::EmitBlockProtectCheck(cg, ram_ptr, shadow_ptr, size);
  }

  void GenerateICacheCheckAndUpdate() override
  {
    // Without the instruction cache, the fetch cost of the whole block is charged once on entry.
    if (!block->HasFlag(CodeCache::BlockFlags::IsUsingICache))
    {
      if (block->HasFlag(CodeCache::BlockFlags::NeedsDynamicFetchTicks))
      {
        // The access time is read when the block runs, since it can change after compilation: size
        // 8 at 4 ticks adds 32. mul overwrites edx as well as eax, which is harmless because
        // neither holds a guest register.
        cg->mov(eax, block->size);
        cg->mov(rcx, reinterpret_cast<uintptr_t>(GetFetchMemoryAccessTimePtr()));
        cg->mul(cg->dword[rcx]);
        cg->add(Field(&g_state.pending_ticks), eax);
      }
      else
      {
        cg->add(Field(&g_state.pending_ticks), static_cast<u32>(block->uncached_fetch_ticks));
      }
      return;
    }
    if (block->icache_line_count == 0)
      return;

    // rdi keeps the address of the tag array for all the line checks that follow.
    cg->lea(rdi, Field(&g_state.icache_tags[0]));
    for (u32 i = 0; i < block->icache_line_count; i++)
    {
      const u32 a = (block->pc & 0xFFFFFFF0u) + 16 * i;
      const s32 ticks = static_cast<s32>(CPU::GetICacheFillTicks(a));
      if (ticks <= 0)
        continue;
      Xbyak::Label over;
      // Byte offset of the line's 32-bit tag among 256 entries. For 0x80012340 the index is 0x34
      // and the offset 0xD0.
      const u32 slot = ((a >> 4) & 0xFF) * 4;
      // A matching tag costs nothing. On a miss the tag is replaced and the fill ticks are added,
      // so the next run of the block hits unless another line took the entry.
      cg->cmp(cg->dword[rdi + slot], a);
      cg->je(over);
      cg->mov(cg->dword[rdi + slot], a);
      cg->add(Field(&g_state.pending_ticks), static_cast<u32>(ticks));
      cg->L(over);
    }
  }

  // A negative register number means the argument is absent or already in place. The moves run in
  // the order rdi, rsi, rdx, so a later argument must not sit in a register that an earlier move
  // overwrites.
  void GenerateCall(const void* func, s32 arg1reg, s32 arg2reg, s32 arg3reg) override
  {
    if (arg1reg >= 0 && static_cast<u32>(arg1reg) != RDI)
      cg->mov(rdi, Xbyak::Reg64(arg1reg));
    if (arg2reg >= 0 && static_cast<u32>(arg2reg) != RSI)
      cg->mov(rsi, Xbyak::Reg64(arg2reg));
    if (arg3reg >= 0 && static_cast<u32>(arg3reg) != RDX)
      cg->mov(rdx, Xbyak::Reg64(arg3reg));
    cg->call(func);
  }

  // The base class handles its share of the flags first; the steps below then emit the x86 side.
  // Their order matters, because the GTE steps may consume cycle_count before the final AddCycles
  // step sees it.
  void Flush(u32 flags) override
  {
    Compiler::Flush(flags);

    // pc_dirty means the state's pc lags behind fetch_pc; clearing it avoids a second store at the
    // next flush.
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
    // Has to come before the WriteLoadDelay step, which puts the next load's register into the
    // same state field.
    if ((flags & CompleteStateLoadDelay) && state_load_delay_pending)
    {
      EmitCompleteStateLoadDelay();
      state_load_delay_pending = false;
    }
    // Hands a load tracked at compile time over to the state. From here state_load_delay_pending,
    // not delayed_reg, records that it is outstanding.
    if ((flags & WriteLoadDelay) && delayed_reg != Reg::count)
    {
      if (delayed_value_host != HOST_REG_NONE)
        FreeHostReg(delayed_value_host);
      cg->mov(ByteField(&g_state.load_delay_reg), static_cast<u8>(delayed_reg));
      state_load_delay_pending = true;
      delayed_reg = Reg::count;
    }
    // Waits for a GTE operation whose completion tick is known only at run time, by raising
    // pending_ticks to the later of the two. With 100 pending, 5 uncounted cycles and completion
    // at 112 the result is 112; with completion at 103 it is 105.
    if ((flags & StallGteFromState) && gte_ready_in_state)
    {
      cg->mov(edi, Field(&g_state.pending_ticks));
      cg->mov(esi, Field(&g_state.gte_completion_tick));
      if (cycle_count > 0)
      {
        // The block's own cycles are added before the comparison, or the stall would be too long
        // by that amount.
        AddImm(edi, cycle_count);
        cycle_count = 0;
      }
      cg->cmp(esi, edi);
      cg->cmova(edi, esi);
      cg->mov(Field(&g_state.pending_ticks), edi);
      gte_ready_in_state = false;
    }
    // gte_ready_cycle counts from the same origin as cycle_count, so it becomes an absolute tick
    // by adding pending_ticks. With 100 pending, 3 cycles and readiness at 10, pending becomes
    // 103, the remainder 7 and the completion tick 110.
    if ((flags & WriteGteCompletion) && gte_ready_cycle > cycle_count)
    {
      cg->mov(edi, Field(&g_state.pending_ticks));
      if ((flags & AddCycles) && cycle_count > 0)
      {
        AddImm(edi, cycle_count);
        cg->mov(Field(&g_state.pending_ticks), edi);
        // The origin moves forward by the cycles just committed, so the remaining wait shrinks by
        // the same number.
        gte_ready_cycle -= cycle_count;
        cycle_count = 0;
      }
      AddImm(edi, gte_ready_cycle);
      cg->mov(Field(&g_state.gte_completion_tick), edi);
      gte_ready_cycle = 0;
      // Later GTE accesses in this block must now compare with the state's tick, through
      // StallGteFromState.
      gte_ready_in_state = true;
    }
    if ((flags & AddCycles) && cycle_count > 0)
    {
      AddPendingTicks(cycle_count);
      // Rebased as above and clamped, so an operation that has already finished leaves 0 rather
      // than a negative wait.
      gte_ready_cycle = std::max(gte_ready_cycle - cycle_count, 0);
      cycle_count = 0;
    }
  }

  // An empty newpc means the caller has already stored the target in the state. A known one is
  // stored here, unless the state already holds that very address.
  void EndBlock(const std::optional<u32>& newpc, bool do_event_test) override
  {
    if (newpc && (pc_dirty || fetch_pc != *newpc))
      cg->mov(Field(&g_state.pc), *newpc);
    pc_dirty = false;
    Flush(EndBlockFlush);
    EndAndLinkBlock(newpc, do_event_test, false);
  }

  // The flush precedes the call so that the handler sees the guest registers as they were at this
  // instruction. The argument registers are loaded after it, because Flush itself uses edi and
  // esi.
  void EndBlockWithException(Exception excode) override
  {
    Flush(ExceptionFlush);
    cg->mov(edi, ExceptionCause(excode));
    cg->mov(esi, instruction_pc);
    cg->call(reinterpret_cast<const void*>(static_cast<void (*)(u32, u32)>(&CPU::RaiseException)));
    // Raising the exception sets the pc, so a pending compile-time pc must not be stored over it.
    pc_dirty = false;
    // The new pc is known only to the state, hence no link target.
    EndAndLinkBlock(std::nullopt, true, false);
  }

  const void* EndCompile(u32* code_size, u32* far_code_size) override
  {
    // The sizes are read before the generators are destroyed. m_code_start is the near buffer's
    // start, where Reset began emitting.
    const void* code = m_code_start;
    *code_size = static_cast<u32>(m_near->getSize());
    *far_code_size = static_cast<u32>(m_far->getSize());
    // Covers Xbyak builds without exceptions, where errors such as a full buffer are only
    // recorded.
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

  // Caller-saved registers are freed first, since the call may destroy them. Loading esi and edx
  // cannot disturb the other argument's source, as neither is ever allocated to a guest register.
  void GeneratePGXPCallWithMIPSRegs(const void* func, u32 arg1val, Reg arg2reg, Reg arg3reg) override
  {
    Compiler::Flush(FreeCallerSaved);
    if (arg2reg != Reg::count)
      MoveMIPSRegToReg(esi, arg2reg);
    if (arg3reg != Reg::count)
      MoveMIPSRegToReg(edx, arg3reg);
    cg->mov(edi, arg1val);
    cg->call(func);
  }

  // Runs one instruction through the interpreter. The interpreter works on the state alone, so
  // guest registers, pc, instruction details, cycles and load delay are all written out first, and
  // cached registers are dropped because the instruction may change them.
  void Compile_Fallback() override
  {
    WARNING_LOG("Compiling instruction fallback at PC=0x{:08X}, instruction=0x{:08X}", instruction_pc,
                instruction->bits);
    Flush(FlushGuestRegisters | InvalidateGuestRegisters | FreeCallerSaved | WritePC | WriteInstructionState |
          AddCycles | WriteLoadDelay | WriteGteCompletion | InvalidateSpeculative);
    // The state's pending load completes after this instruction, as in the interpreter loop.
    state_load_delay_pending = true;

    // Cleared beforehand so that a nonzero value after the call can only stem from this
    // instruction.
    cg->mov(ByteField(&g_state.exception_raised), 0);
    cg->call(reinterpret_cast<const void*>(g_settings.gpu_pgxp_enable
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
    // instruction.
    if (inst.op() == 0x10 && !InstructionHasLoadDelay(inst))
    {
      cg->mov(edi, Field(&g_state.pending_ticks));
      cg->cmp(edi, Field(&g_state.downcount));
      cg->jge(CodeCache::g_run_events_and_dispatch);
    }
  }

  void Compile_jr(CompileFlags cf) override
  {
    const Reg32 target = cf.s_in_host ? Reg32(cf.s_host) : edi;
    if (!cf.s_in_host)
      cg->mov(edi, MipsPtr(cf.MipsS()));
    CheckBranchTarget(target);
    // Stored before the delay slot is compiled: that instruction may change the source register,
    // and its code is free to overwrite edi.
    cg->mov(Field(&g_state.pc), target);
    delay_slot_taken = true;
    CompileBranchDelaySlot(false);
    EndBlock(std::nullopt, true);
  }

  void Compile_jalr(CompileFlags cf) override
  {
    const Reg32 target = cf.s_in_host ? Reg32(cf.s_host) : edi;
    if (!cf.s_in_host)
      cg->mov(edi, MipsPtr(cf.MipsS()));
    // The target is kept in edi, because a link to the same register drops its host register.
    if (cf.s_in_host)
      cg->mov(edi, target);
    // fetch_pc already points at the delay slot, so the return address is 4 further on. A jalr at
    // 0x80010000 links 0x80010008.
    if (MipsD() != Reg::zero)
      SetConstantReg(MipsD(), fetch_pc + 4);
    CheckBranchTarget(edi);
    cg->mov(Field(&g_state.pc), edi);
    delay_slot_taken = true;
    CompileBranchDelaySlot(false);
    EndBlock(std::nullopt, true);
  }

  // Emits the delay slot and exit twice, once for each outcome, so each copy can link directly to
  // its own successor.
  void Compile_bxx(CompileFlags cf, BranchCondition cond) override
  {
    // Read before anything else is compiled, because compiling the delay slot advances fetch_pc.
    const u32 taken_pc = GetConditionalBranchTarget(cf);
    // Dirty registers are written back ahead of the split, so the stores are emitted once instead
    // of in both arms.
    Flush(FlushGuestRegisters);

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
      // The fall-through arm, with its delay slot and exit, can exceed the 127-byte reach of a
      // short jump, hence T_NEAR.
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
      // A sign test is enough here: zero has a clear sign bit and so counts as taken.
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

    // Both arms must start from the same register cache and cycle count, but compiling the first
    // one alters them. The snapshot is restored at the taken label.
    BackupHostState();
    delay_slot_taken = false;
    // A swapped delay slot has already been compiled ahead of the branch, so emitting it here
    // would run it twice.
    if (!cf.swapped_delay_slot)
      CompileBranchDelaySlot(true);
    EndBlock(fetch_pc, true);

    cg->L(taken);
    RestoreHostState();
    // Feeds the branch-taken bits that Flush and ExceptionCause record for a delay slot
    // instruction.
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

  // x86 idiv faults on a zero divisor and on 0x80000000 / -1, where MIPS gives defined results, so
  // both cases are answered without dividing. The lo and hi host registers must already be
  // allocated.
  void Compile_div(CompileFlags cf) override
  {
    const Reg32 lo = Reg32(cf.lo_host), hi = Reg32(cf.hi_host);
    const Reg32 t = TReg(cf, ecx);
    MoveSToReg(eax, cf);
    cg->cdq();
    Xbyak::Label check, done;
    cg->test(t, t);
    cg->jnz(check, CodeGenerator::T_NEAR);
    // Division by zero: hi gets the dividend and lo is -1 for a non-negative dividend, 1
    // otherwise. So 7 / 0 gives lo 0xFFFFFFFF and hi 7, while -7 / 0 gives lo 1. The flags of this
    // test survive the moves up to cmovns.
    cg->test(eax, eax);
    cg->mov(hi, eax);
    cg->mov(lo, 1);
    cg->mov(eax, 0xFFFFFFFFu);
    cg->cmovns(lo, eax);
    cg->jmp(done, CodeGenerator::T_NEAR);
    cg->L(check);
    Xbyak::Label normal;
    // The quotient +2147483648 does not fit in 32 bits; the guest sees lo 0x80000000 and hi 0.
    cg->cmp(eax, 0x80000000u);
    cg->jne(normal, CodeGenerator::T_NEAR);
    cg->cmp(t, 0xFFFFFFFFu);
    cg->jne(normal, CodeGenerator::T_NEAR);
    cg->mov(lo, 0x80000000u);
    cg->xor_(hi, hi);
    cg->jmp(done, CodeGenerator::T_NEAR);
    cg->L(normal);
    // Divides edx:eax, whose upper half was sign-extended by cdq above; no instruction on this
    // path has touched edx since.
    cg->idiv(t);
    cg->mov(lo, eax);
    cg->mov(hi, edx);
    cg->L(done);
  }

  void Compile_divu(CompileFlags cf) override
  {
    const Reg32 lo = Reg32(cf.lo_host), hi = Reg32(cf.hi_host);
    const Reg32 t = TReg(cf, ecx);
    MoveSToReg(eax, cf);
    // div takes its dividend from edx:eax, so the upper half must be zero for an unsigned 32-bit
    // value.
    cg->xor_(edx, edx);
    Xbyak::Label divide, done;
    cg->test(t, t);
    cg->jnz(divide, CodeGenerator::T_NEAR);
    // Unsigned division by zero leaves the dividend in hi and all ones in lo; div itself would
    // fault.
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
    // Zero must be caught here, because DstOp emits no operation for a zero constant and would
    // leave the other operand as the result.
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

  // The shortcuts in Compile_or return after filling rd too, so the inversion applies on every
  // path.
  void Compile_nor(CompileFlags cf) override
  {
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

  // Memory accesses and the coprocessors are interpreted by this back end.
  void Compile_lxx(CompileFlags, MemoryAccessSize, bool, bool, const std::optional<u32>&) override
  {
    Compile_Fallback();
  }
  void Compile_lwx(CompileFlags, MemoryAccessSize, bool, bool, const std::optional<u32>&) override
  {
    Compile_Fallback();
  }
  void Compile_lwc2(CompileFlags, MemoryAccessSize, bool, bool, const std::optional<u32>&) override
  {
    Compile_Fallback();
  }
  void Compile_sxx(CompileFlags, MemoryAccessSize, bool, bool, const std::optional<u32>&) override
  {
    Compile_Fallback();
  }
  void Compile_swx(CompileFlags, MemoryAccessSize, bool, bool, const std::optional<u32>&) override
  {
    Compile_Fallback();
  }
  void Compile_swc2(CompileFlags, MemoryAccessSize, bool, bool, const std::optional<u32>&) override
  {
    Compile_Fallback();
  }
  void Compile_mtc0(CompileFlags) override { Compile_Fallback(); }
  void Compile_rfe(CompileFlags) override { Compile_Fallback(); }
  void Compile_mfc2(CompileFlags) override { Compile_Fallback(); }
  void Compile_mtc2(CompileFlags) override { Compile_Fallback(); }
  void Compile_cop2(CompileFlags) override { Compile_Fallback(); }

private:
  // Forms an operand relative to rbp, which must hold the address of g_state. The pointer has to
  // lie in the state, or close enough for a signed 32-bit displacement.
  static Xbyak::Address FieldAt(const void* ptr, const Xbyak::AddressFrame& frame)
  {
    const ptrdiff_t disp = static_cast<const u8*>(ptr) - reinterpret_cast<const u8*>(&g_state);
    return frame[rbp + static_cast<s32>(disp)];
  }
  Xbyak::Address Field(const void* ptr) const { return FieldAt(ptr, cg->dword); }
  Xbyak::Address ByteField(const void* ptr) const { return FieldAt(ptr, cg->byte); }
  Xbyak::Address MipsPtr(Reg r) const { return Field(&g_state.regs.r[static_cast<u32>(r)]); }

  // Builds the Cause value: bit 31 for a delay slot, bit 30 if its branch was taken, the exception
  // code from bit 2, and the instruction's bits 26-27 moved to 28-29. Code 12 in a taken delay
  // slot, with those instruction bits clear, gives 0xC0000030.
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
  // Emits nothing for zero or negative counts, unlike AddImm, which also takes negative values.
  void AddPendingTicks(s32 v)
  {
    if (v == 1)
      cg->inc(Field(&g_state.pending_ticks));
    else if (v > 1)
      cg->add(Field(&g_state.pending_ticks), v);
  }

  // Applies the pending load without a branch. When none is pending the index is Reg::count, so
  // the store goes to that slot rather than to a real guest register. Overwrites edi and esi.
  void EmitCompleteStateLoadDelay()
  {
    cg->movzx(edi, ByteField(&g_state.load_delay_reg));
    cg->mov(esi, Field(&g_state.load_delay_value));
    const ptrdiff_t regs = reinterpret_cast<const u8*>(&g_state.regs) - reinterpret_cast<const u8*>(&g_state);
    cg->mov(cg->dword[rbp + rdi * 4 + static_cast<s32>(regs)], esi);
    cg->mov(ByteField(&g_state.load_delay_reg), static_cast<u8>(Reg::count));
  }

  // Commits the remaining cycles and leaves the block through the event handler, the dispatcher,
  // its own start or a link. The guest pc must already be in the state, because the first two
  // exits depend on it.
  void EndAndLinkBlock(const std::optional<u32>& newpc, bool do_event_test, bool force_run_events)
  {
    block_ended = true;
    const s32 c = cycle_count;
    cycle_count = 0;

    // Without an event test or a running GTE operation, a single add to memory is enough.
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
      cg->mov(edi, Field(&g_state.pending_ticks));
      if (c > 0)
        cg->add(edi, c);
      // The GTE is still busy when the block ends, so its absolute completion tick is stored. With
      // 100 pending, c 5 and readiness at 8, pending becomes 105 and completion 108.
      if (c < gte_ready_cycle)
      {
        cg->mov(esi, edi);
        AddImm(esi, gte_ready_cycle - c);
        cg->mov(Field(&g_state.gte_completion_tick), esi);
      }
      if (do_event_test)
        cg->cmp(edi, Field(&g_state.downcount));
      // mov leaves the flags alone, so the jge below still acts on the comparison with downcount.
      if (c > 0)
        cg->mov(Field(&g_state.pending_ticks), edi);
      if (do_event_test)
        cg->jge(CodeCache::g_run_events_and_dispatch);
    }

    if (!newpc)
    {
      cg->jmp(CodeCache::g_dispatcher);
    }
    else if (*newpc == block->pc)
    {
      // A block that branches to itself needs no link entry.
      cg->jmp(m_code_start);
    }
    else
    {
      // The address is taken immediately before the jump, so it is that of the jump instruction
      // itself; emitting anything in between would make the recorded link site wrong.
      void* site = const_cast<u8*>(cg->getCurr());
      const void* target = CodeCache::CreateBlockLink(block, site, *newpc);
      cg->jmp(target, CodeGenerator::T_NEAR);
    }
  }

  // Moves emission to the far buffer, optionally after a near-code jump there, conditional if a
  // jump member is given. Each use must be paired with SwitchToNearCode.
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

  // Looks the register up in the host cache, then among known constants, and reads the state last,
  // since its copy may be out of date in the first two cases.
  void MoveMIPSRegToReg(const Reg32& dst, Reg reg)
  {
    if (const std::optional<u32> h = CheckHostReg(0, GuestRegister, reg))
      cg->mov(dst, Reg32(*h));
    else if (HasConstantReg(reg))
      cg->mov(dst, GetConstantRegU32(reg));
    else
      cg->mov(dst, MipsPtr(reg));
  }

  void MoveSToReg(const Reg32& dst, CompileFlags cf)
  {
    if (cf.s_in_host)
    {
      if (cf.s_host != static_cast<u32>(dst.getIdx()))
        cg->mov(dst, Reg32(cf.s_host));
    }
    else if (cf.s_const)
    {
      const u32 v = GetConstantRegU32(cf.MipsS());
      // The xor form is shorter but changes the flags, so do not call this between a comparison
      // and its use.
      if (v == 0)
        cg->xor_(dst, dst);
      else
        cg->mov(dst, v);
    }
    else
    {
      cg->mov(dst, MipsPtr(cf.MipsS()));
    }
  }
  void MoveTToReg(const Reg32& dst, CompileFlags cf)
  {
    if (cf.t_in_host)
    {
      if (cf.t_host != static_cast<u32>(dst.getIdx()))
        cg->mov(dst, Reg32(cf.t_host));
    }
    else if (cf.t_const)
    {
      const u32 v = GetConstantRegU32(cf.MipsT());
      if (v == 0)
        cg->xor_(dst, dst);
      else
        cg->mov(dst, v);
    }
    else
    {
      cg->mov(dst, MipsPtr(cf.MipsT()));
    }
  }
  // Returns the cached register itself when there is one, so callers must not write to the result;
  // scratch is filled only otherwise.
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

  // Computes rd = rs op rt with two-operand x86 instructions, taking care not to overwrite an
  // operand that shares rd's host register before it is read.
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
          // rd is about to receive rs, so rt is saved first. With rs 10 and rd = rt = 3,
          // subtraction gives edi 3, rd 10, then 7.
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
      // Adding, subtracting, or-ing or xor-ing zero changes nothing and cannot overflow, so the
      // overflow test is skipped as well.
      if (value == 0)
        return;
      OpImm(op, rd, value);
    }
    else
    {
      // rs constant, not commutative.
      Reg32 rt = TReg(cf, edi);
      // Also covers operands that live only in the state. rt is copied away when loading rs would
      // destroy it.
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
    // Has to be the last instruction before TestOverflow, which reads its overflow flag.
    cg->add(rt, imm);
    if (overflow)
      TestOverflow(rt);
  }

  // Must directly follow the arithmetic. The exception exit goes to far code, so the usual path
  // costs one untaken jo.
  void TestOverflow(const Reg32& result)
  {
    SwitchToFarCode(true, &CodeGenerator::jo);
    BackupHostState();
    // Forgets the overflowed value so that the flush does not write it to the guest register,
    // which an overflowing instruction must leave unchanged.
    ClearHostReg(static_cast<u32>(result.getIdx()));
    Flush(ExceptionFlush);
    cg->mov(edi, ExceptionCause(Exception::OV));
    cg->mov(esi, instruction_pc);
    cg->call(reinterpret_cast<const void*>(static_cast<void (*)(u32, u32)>(&CPU::RaiseException)));
    pc_dirty = false;
    EndAndLinkBlock(std::nullopt, true, false);
    // The exit reset the cycle count and flushed registers; the near path continues from the state
    // before that.
    RestoreHostState();
    SwitchToNearCode(false);
  }

  void CheckBranchTarget(const Reg32& reg)
  {
    if (!AreExceptionsEnabled())
      return;
    // Instructions are 4-byte aligned, so either low bit set is an address error: 0x80010002
    // faults, 0x80010004 does not.
    cg->test(reg, 3);
    SwitchToFarCode(true, &CodeGenerator::jnz);
    BackupHostState();
    // Saved first, because the exception exit that follows may reuse edi, where the target can be.
    cg->mov(Field(&g_state.cop0_regs.bad_vaddr), reg);
    EndBlockWithBranchTargetException();
    RestoreHostState();
    SwitchToNearCode(false);
  }

  void Slti(CompileFlags cf, bool sign)
  {
    const bool has_rt = cf.t_in_host;
    const Reg32 result = has_rt ? Reg32(cf.t_host) : edi;
    // If rs and rt share a register, clearing it early would destroy the operand. It is then
    // cleared after the comparison with mov, which, unlike xor, keeps the flags.
    const bool shared = cf.s_in_host && has_rt && cf.s_host == cf.t_host;
    if (!shared)
      cg->xor_(result, result);
    // The immediate is sign-extended for the unsigned form too, so an immediate of 0xFFFF compares
    // as 0xFFFFFFFF.
    if (cf.s_in_host)
      cg->cmp(Reg32(cf.s_host), instruction->imm_sext32());
    else
      cg->cmp(MipsPtr(cf.MipsS()), instruction->imm_sext32());
    if (shared)
      cg->mov(result, 0);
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
    // Same precaution as in Slti, here for either operand. setl and setb write just the low byte,
    // so the rest of rd must be zero beforehand or be cleared in between.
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
      // MIPS uses the low five bits of the amount: 33 shifts by 1, and 32 leaves the value
      // unchanged.
      if (const u32 sa = GetConstantRegU32(cf.MipsS()) & 31; sa != 0)
        ShiftBy(kind, rd, static_cast<u8>(sa));
      return;
    }
    // rs is read before rd is written, as they may share a host register. No masking is needed,
    // since x86 also takes a 32-bit shift count modulo 32.
    MoveSToReg(ecx, cf);
    MoveTToReg(rd, cf);
    ShiftByCL(kind, rd);
  }

  // The one-operand forms leave the 64-bit product in edx:eax. 0xFFFFFFFF times 2 gives lo
  // 0xFFFFFFFE either way, but hi 0xFFFFFFFF signed and 1 unsigned.
  void Mult(CompileFlags cf, bool sign)
  {
    MoveSToReg(eax, cf);
    if (cf.t_in_host)
    {
      sign ? cg->imul(Reg32(cf.t_host)) : cg->mul(Reg32(cf.t_host));
    }
    else if (cf.t_const)
    {
      // edx can hold the constant because the multiply reads it before overwriting it with the
      // high half.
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
  // Emitter in use: m_near or m_far during compilation, null before the first Reset and after
  // EndCompile. It owns nothing.
  CodeGenerator* cg = nullptr;
  const u8* m_code_start = nullptr;
  bool m_error = false;
};

// Compilation state is kept in this single object, so two blocks must not be compiled at the same
// time.
X64Compiler s_x64_compiler;

} // namespace

Compiler* g_compiler = &s_x64_compiler;

// Returns false if the assembler threw or recorded an error, and then leaves *host_code untouched.
bool CompileBlockWithBackEnd(CodeCache::Block* block, const void** host_code, u32* host_code_size)
{
  u32 far_size = 0;
  // Xbyak keeps its last error, so a stale one would make this block look failed.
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

} // namespace CPU::NewRec

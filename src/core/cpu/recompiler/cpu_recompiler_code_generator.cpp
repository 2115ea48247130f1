// The block compiler of the register-cache recompiler: block and instruction framing, cycle accounting, the
// hand-over of load delays to and from the interpreter, exits, branch ends and links, and speculative constants.
#include "core/cpu/recompiler/cpu_recompiler_code_generator.h"

#include "common/assert.h"
#include "common/log.h"

#include "core/cpu/cpu_core.h"
#include "core/cpu/cpu_recompiler_thunks.h"
#include "core/cpu/recompiler/cpu_recompiler_code_generator_x64.h"
#include "core/hw/bus.h"
#include "core/system/settings.h"

#include <xbyak/xbyak.h>

#include <algorithm>
#include <cstring>

LOG_CHANNEL_NAMED(CPU_Recompiler, "CPU::Recompiler");

namespace CPU::Recompiler
{

bool IsCompilerAvailable()
{
  return true;
}

bool CompileBlock(CodeCache::Block* block, const void** host_code, u32* host_code_size)
{
  const void* code = nullptr;
  try
  {
    CodeGenerator codegen;
    u32 far_code_size = 0;
    code = codegen.CompileBlock(block, host_code_size, &far_code_size);
  }
  catch (const Xbyak::Error& e)
  {
    // Nothing was committed: the code cache interprets the block.
    ERROR_LOG("Assembler error while compiling block {:08X}: {}", block->pc, e.what());
    return false;
  }
  if (!code)
    return false;

  *host_code = code;
  return true;
}

void BackpatchLoadStore(void* host_pc, const CodeCache::LoadstoreBackpatchInfo& info)
{
  CodeGenerator::BackpatchLoadStore(host_pc, info);
}

static bool IsSelfContainedInstruction(Instruction instruction);

static u32 PhysicalAddress(u32 address)
{
  return (address & 0x80000000u) ? (address & 0x1FFFFFFFu) : (address & 0x7FFFFFFFu);
}

const void* CodeGenerator::CompileBlock(CodeCache::Block* block, u32* out_host_code_size, u32* out_host_far_code_size)
{
  m_block = block;
  m_block_start = {block->Instructions(), block->InstructionsInfo()};
  m_block_end = {block->Instructions() + block->size, block->InstructionsInfo() + block->size};
  m_pc = block->pc;
  m_pc_valid = true;

  EmitBeginBlock(true);

  // A block entered from a link that leaves no load pending need not check for one. When the first instruction is
  // a register-only one, the entry from anywhere else checks and, with a load pending, runs the prologue and that
  // instruction in far code as usual and joins the link entry's code after it.
  const bool split_entry = g_settings.cpu_recompiler_block_linking && !g_settings.gpu_pgxp_enable &&
                           IsSelfContainedInstruction(*m_block_start.instruction);
  Xbyak::Label slow_entry_joins;
  if (split_entry)
  {
    EmitSlowEntry(&slow_entry_joins);
    EmitRegisterEntryLoads();
  }

  BlockPrologue();
  if (split_entry)
    m_load_delay_dirty = false;

  m_current_instruction = m_block_start;
  while (m_current_instruction.instruction != m_block_end.instruction)
  {
    CompileInstruction(*m_current_instruction.instruction, *m_current_instruction.info);
    if (split_entry && m_current_instruction.instruction == m_block_start.instruction)
      EmitSlowEntryJoin(&slow_entry_joins);
    m_current_instruction.instruction++;
    m_current_instruction.info++;
  }

  if (!m_block_linked)
  {
    const bool dispatch_here =
        g_settings.cpu_recompiler_block_linking && !block->HasFlag(CodeCache::BlockFlags::EndsAtPageBoundary);
    const bool exit_leaves_no_load = LeavesNoLoadPending();
    if (dispatch_here)
    {
      m_register_cache.FlushAllGuestRegisters(true, true);
      if (m_register_cache.HasLoadDelay())
        m_register_cache.WriteLoadDelayToCPU(true);
    }
    else
    {
      BlockEpilogue();
    }

    if (block->HasFlag(CodeCache::BlockFlags::EndsAtPageBoundary))
    {
      // The next instruction is known: link straight to it.
      const Value next_pc = CalculatePC();
      WriteNewPC(next_pc, true);
      EmitClearExceptionRaised();
      void* const link_site = const_cast<void*>(GetCurrentCodePointer());
      EmitBranch(CodeCache::CreateBlockLink(m_block, link_site, next_pc.GetU32ConstantValue(), exit_leaves_no_load),
                 false);
      EmitEndBlock(true, nullptr);
    }
    else
    {
      // A block cut short of a branch (before a coprocessor branch, or at an unreadable word) has not stored the
      // next pc: no branch, exception or truncation did.
      const CodeBlockInstruction last = {m_block_end.instruction - 1, m_block_end.info - 1};
      if (m_pc_valid && !last.info->is_branch_delay_slot && !IsExitBlockInstruction(*last.instruction))
        WriteNewPC(CalculatePC(), true);
      if (dispatch_here)
      {
        // The lookup is made here rather than in the shared stub: each block's indirect jump is predicted on its
        // own, and pending_ticks is compared in the register that updated it.
        Value pending_ticks = AddPendingCyclesInRegister();
        EmitEndBlock(true, nullptr);
        EmitEventCheckAndDispatch(pending_ticks.host_reg,
                                  m_dispatch_target.IsValid() ? m_dispatch_target.host_reg : HostReg_Invalid);
      }
      else
      {
        EmitEndBlock(true, CodeCache::g_check_events_and_dispatch);
      }
    }
  }

  m_dispatch_target.ReleaseAndClear();
  const void* code = FinalizeBlock(out_host_code_size, out_host_far_code_size);
  if (code)
  {
    block->link_entry_offset = static_cast<u16>(m_link_entry_offset);
    block->register_entry_offset = static_cast<u16>(m_register_entry_offset);
    block->entry_register_count = static_cast<u8>(m_entry_register_count);
    std::copy_n(m_entry_guest_registers, 4, block->entry_guest_registers);
    std::copy_n(m_entry_host_registers, 4, block->entry_host_registers);
  }

  m_block = nullptr;
  m_block_start = {};
  m_block_end = {};
  m_current_instruction = {};
  return code;
}

bool CodeGenerator::LeavesNoLoadPending() const
{
  return !m_load_delay_dirty && !m_next_load_delay_dirty && !m_register_cache.HasLoadDelay() &&
         m_register_cache.GetNextLoadDelayRegister() == Reg::count;
}

void CodeGenerator::EmitSlowEntry(Xbyak::Label* joins)
{
  m_emit->cmp(m_emit->byte[m_emit->rbp + QB_CPU_STATE_OFFSET(load_delay_reg)], static_cast<u8>(Reg::count));
  m_emit->jne(GetCurrentFarCodePointer());
  m_link_entry_offset = static_cast<u32>(m_emit->getSize());

  // The prologue and the first instruction as a block entered with a load pending runs them, from the state the
  // link entry starts from; what they leave in registers goes back to memory.
  m_register_cache.PushState();
  SwitchToFarCode();
  m_current_instruction = m_block_start;
  BlockPrologue();
  CompileInstruction(*m_current_instruction.instruction, *m_current_instruction.info);
  m_register_cache.FlushAllGuestRegisters(true, true);
  m_emit->jmp(*joins, CodeEmitter::T_NEAR);
  SwitchToNearCode();
  m_register_cache.PopState();

  m_pc = m_block->pc;
  m_pc_valid = true;
  m_delayed_cycles_add = 0;
  m_gte_done_cycle = 0;
}

void CodeGenerator::EmitRegisterEntryLoads()
{
  // A link that leaves no load pending holds the registers in memory as well: the link entry loads them, and a link
  // that holds them in these host registers already jumps past the loads. Taken from a link made before, so that
  // it needs no moves; else where the cache puts them.
  u8 guest[4];
  const u32 count = CodeCache::ReadFirstRegisters(m_block_start.instruction, m_block->size, guest);
  const CodeCache::LinkExitRegisters* const exit_registers = CodeCache::FindLinkExitRegisters(m_block->pc);
  m_entry_register_count = 0;
  for (u32 i = 0; i < count; i++)
  {
    const Reg reg = static_cast<Reg>(guest[i]);
    HostReg host = HostReg_Invalid;
    if (exit_registers)
    {
      const u8 held = (*exit_registers)[guest[i]];
      if (held == CodeCache::NO_HOST_REGISTER || !m_register_cache.IsUsableHostReg(held) ||
          m_register_cache.IsHostRegInUse(held))
      {
        continue;
      }
      host = held;
    }
    const Value value = m_register_cache.ReadGuestRegister(reg, true, false, host);
    m_entry_guest_registers[m_entry_register_count] = guest[i];
    m_entry_host_registers[m_entry_register_count] = static_cast<u8>(value.host_reg);
    m_entry_register_count++;
  }
  if (m_entry_register_count > 0)
    m_register_entry_offset = static_cast<u32>(m_emit->getSize());
}

CodeCache::LinkExitRegisters CodeGenerator::CaptureExitRegisters() const
{
  CodeCache::LinkExitRegisters regs;
  regs[0] = CodeCache::NO_HOST_REGISTER;
  for (u32 i = 1; i < regs.size(); i++)
  {
    const std::optional<HostReg> host = m_register_cache.GetHostRegisterForGuestRegister(static_cast<Reg>(i));
    regs[i] = host.has_value() ? static_cast<u8>(*host) : CodeCache::NO_HOST_REGISTER;
  }
  return regs;
}

void CodeGenerator::EmitEntryRegisterMoves(CodeCache::LinkExitRegisters* regs, u32 count, const u8* guest,
                                           const u8* host)
{
  CodeCache::EntryRegisterMove moves[4];
  const u32 num_moves = CodeCache::PlanEntryRegisterMoves(regs, count, guest, host, moves);
  for (u32 i = 0; i < num_moves; i++)
  {
    const CodeCache::EntryRegisterMove& move = moves[i];
    if (move.src == CodeCache::NO_HOST_REGISTER)
      EmitLoadGuestRegister(move.dst, static_cast<Reg>(move.guest));
    else
      m_emit->mov(GetHostReg32(move.dst), GetHostReg32(move.src));
  }
}

void CodeGenerator::EmitSlowEntryJoin(Xbyak::Label* joins)
{
  // The link entry's code after the first instruction holds these guest registers in these host registers, and
  // memory has them all.
  SwitchToFarCode();
  m_emit->L(*joins);
  for (u8 i = 1; i < static_cast<u8>(Reg::count); i++)
  {
    const std::optional<HostReg> host_reg = m_register_cache.GetHostRegisterForGuestRegister(static_cast<Reg>(i));
    if (host_reg.has_value())
      EmitLoadGuestRegister(*host_reg, static_cast<Reg>(i));
  }
  EmitBranch(GetCurrentNearCodePointer());
  SwitchToNearCode();
}

void CodeGenerator::BlockPrologue()
{
  InitSpeculativeRegs();
  m_block_cycles = 0;
  m_last_store_cycle = 0;
  ForgetRAMWriteQueue();

  if (m_block->protection == CodeCache::PageProtectionMode::ManualCheck)
  {
    const u32 offset = PhysicalAddress(m_block->pc) & Bus::g_ram_mask;
    EmitBlockProtectCheck(Bus::g_ram + offset, reinterpret_cast<const u8*>(m_block->Instructions()),
                          m_block->size * sizeof(Instruction));
  }

  if (g_settings.bios_tty_logging)
  {
    if (m_block->pc == 0xA0)
      EmitFunctionCall(nullptr, &CPU::HandleA0Syscall);
    else if (m_block->pc == 0xB0)
      EmitFunctionCall(nullptr, &CPU::HandleB0Syscall);
  }

  EmitICacheCheckAndUpdate();

  m_current_instruction_in_branch_delay_slot_dirty = g_settings.cpu_recompiler_memory_exceptions;
  m_branch_was_taken_dirty = g_settings.cpu_recompiler_memory_exceptions;
  m_current_instruction_was_branch_taken_dirty = false;
  m_branch_taken_stored_for_delay_slot = false;
  // The interpreter may have left a load pending, and a GTE command may still be running.
  m_load_delay_dirty = true;
  m_next_load_delay_dirty = false;
  m_gte_busy_cycles_dirty = true;
}

void CodeGenerator::BlockEpilogue()
{
  m_register_cache.FlushAllGuestRegisters(true, true);
  if (m_register_cache.HasLoadDelay())
    m_register_cache.WriteLoadDelayToCPU(true);

  AddPendingCycles(true);
}

void CodeGenerator::InstructionPrologue(Instruction instruction, const CodeCache::InstructionInfo& info, s32 cycles,
                                        bool force_sync)
{
  if (m_pc_valid)
    m_pc += 4;

  if (m_branch_taken_stored_for_delay_slot)
  {
    // The branch before has already stored this instruction's view and cleared its own flag.
    m_branch_taken_stored_for_delay_slot = false;
    m_current_instruction_was_branch_taken_dirty = true;
  }
  else if (m_branch_was_taken_dirty)
  {
    Value temp = m_register_cache.AllocateScratch(RegSize_8);
    EmitLoadCPUStructField(temp.host_reg, RegSize_8, QB_CPU_STATE_OFFSET(branch_taken));
    EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(current_branch_taken), temp);
    EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(branch_taken), Value::FromConstantU8(0));
    m_branch_was_taken_dirty = false;
    m_current_instruction_was_branch_taken_dirty = true;
  }
  else if (m_current_instruction_was_branch_taken_dirty)
  {
    EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(current_branch_taken), Value::FromConstantU8(0));
    m_current_instruction_was_branch_taken_dirty = false;
  }

  if (m_current_instruction_in_branch_delay_slot_dirty && !info.is_branch_delay_slot)
  {
    EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(current_in_branch_delay_slot), Value::FromConstantU8(0));
    m_current_instruction_in_branch_delay_slot_dirty = false;
  }

  m_block_cycles += cycles;
  if (!force_sync)
  {
    m_delayed_cycles_add += cycles;
    return;
  }

  if (info.is_branch_delay_slot && g_settings.cpu_recompiler_memory_exceptions)
  {
    EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(current_in_branch_delay_slot), Value::FromConstantU8(1));
    m_current_instruction_in_branch_delay_slot_dirty = true;
  }

  m_delayed_cycles_add += cycles;
  AddPendingCycles(true);
}

void CodeGenerator::InstructionEpilogue(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  m_register_cache.UpdateLoadDelay();

  if (m_load_delay_dirty)
  {
    // Any guest register may have changed at run time.
    EmitFlushInterpreterLoadDelay();
    m_register_cache.InvalidateAllNonDirtyGuestRegisters();
    m_load_delay_dirty = false;
  }

  if (m_next_load_delay_dirty)
  {
    EmitMoveNextInterpreterLoadDelay();
    m_load_delay_dirty = true;
    m_next_load_delay_dirty = false;
  }
}

void CodeGenerator::TruncateBlockAtCurrentInstruction()
{
  DEV_LOG("Truncating block {:08X} at {:08X}", m_block->pc, m_current_instruction.info->pc);
  m_block_end.instruction = m_current_instruction.instruction + 1;
  m_block_end.info = m_current_instruction.info + 1;
  WriteNewPC(CalculatePC(), true);
}

void CodeGenerator::AddPendingCycles(bool commit)
{
  ForgetRAMWriteQueue();
  if (m_delayed_cycles_add == 0 && m_gte_done_cycle <= 0)
    return;

  EmitAddPendingTicks(m_delayed_cycles_add);
  if (m_gte_done_cycle > m_delayed_cycles_add)
  {
    // A GTE command is still running here: its completion tick follows pending_ticks. eax, which nothing holds
    // here, keeps the cache's registers as they are (a linked exit's registers stay where the exit said).
    m_emit->lea(m_emit->eax,
                m_emit->dword[GetHostReg64(HostReg_PendingTicks) + (m_gte_done_cycle - m_delayed_cycles_add)]);
    m_emit->mov(m_emit->dword[m_emit->rbp + QB_CPU_STATE_OFFSET(gte_completion_tick)], m_emit->eax);
  }

  if (commit)
  {
    m_gte_done_cycle = std::max<s32>(m_gte_done_cycle - m_delayed_cycles_add, 0);
    m_delayed_cycles_add = 0;
  }
}

Value CodeGenerator::AddPendingCyclesInRegister()
{
  AddPendingCycles(true);
  return Value::FromHostReg(&m_register_cache, HostReg_PendingTicks, RegSize_32);
}

void CodeGenerator::AddGTETicks(s32 ticks)
{
  m_gte_done_cycle = m_delayed_cycles_add + ticks;
}

void CodeGenerator::StallUntilGTEComplete()
{
  if (m_gte_busy_cycles_dirty)
  {
    EmitStallUntilGTEComplete();
    m_gte_done_cycle = 0;
    m_gte_busy_cycles_dirty = false;
    return;
  }

  // The command started in this block: the stall is charged at compile time.
  if (m_gte_done_cycle > m_delayed_cycles_add)
    m_delayed_cycles_add = m_gte_done_cycle;
}

Value CodeGenerator::CalculatePC(u32 offset)
{
  if (!m_pc_valid)
    Panic("Attempt to get an indeterminate PC");

  return Value::FromConstantU32(m_pc + offset);
}

Value CodeGenerator::GetCurrentInstructionPC()
{
  return Value::FromConstantU32(m_current_instruction.info->pc);
}

void CodeGenerator::WriteNewPC(const Value& value, bool commit)
{
  EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(pc), value);
  if (commit)
  {
    m_pc_valid = value.IsConstant();
    if (m_pc_valid)
      m_pc = value.GetU32ConstantValue();
  }
}

static u32 MakeCompileTimeCauseBits(Instruction instruction, const CodeCache::InstructionInfo& info, Exception excode)
{
  return (info.is_branch_delay_slot ? 0x80000000u : 0u) | ((static_cast<u32>(excode) & 0x1Fu) << 2) |
         (((instruction.bits >> 26) & 3u) << 28);
}

void CodeGenerator::GenerateExceptionExit(Instruction instruction, const CodeCache::InstructionInfo& info,
                                          Exception excode, Condition condition)
{
  const u32 cause = MakeCompileTimeCauseBits(instruction, info, excode);
  const Value epc = GetCurrentInstructionPC();

  // In a delay slot CAUSE also says whether the branch was taken, which only the run knows.
  const auto cause_value = [&]()
  {
    if (!info.is_branch_delay_slot)
      return Value::FromConstantU32(cause);

    Value value = m_register_cache.AllocateScratch(RegSize_32);
    m_emit->movzx(GetHostReg32(value.host_reg), m_emit->byte[m_emit->rbp + QB_CPU_STATE_OFFSET(current_branch_taken)]);
    m_emit->shl(GetHostReg32(value.host_reg), 30);
    m_emit->or_(GetHostReg32(value.host_reg), cause);
    return value;
  };

  if (condition == Condition::Always)
  {
    m_register_cache.FlushAllGuestRegisters(true, true);
    m_register_cache.FlushLoadDelay(true);
    const Value cause_bits = cause_value();
    m_exception_raised_dirty = true;
    if (excode == Exception::BP)
    {
      EmitFunctionCall(nullptr, &CPU::RaiseBreakException, cause_bits, epc, Value::FromConstantU32(instruction.bits));
    }
    else
    {
      EmitFunctionCall(nullptr, static_cast<void (*)(u32, u32)>(&CPU::RaiseException), cause_bits, epc);
    }
    return;
  }

  LabelType skip;
  EmitConditionalBranch(condition, true, &skip);

  m_register_cache.PushState();
  EmitBranch(GetCurrentFarCodePointer());
  SwitchToFarCode();
  {
    const Value cause_bits = cause_value();
    EmitFunctionCall(nullptr, static_cast<void (*)(u32, u32)>(&CPU::RaiseException), cause_bits, epc);
  }
  EmitExceptionExit();
  SwitchToNearCode();
  m_register_cache.PopState();

  EmitBindLabel(&skip);
}

// An instruction compiled inline that cannot raise, access memory or call out: in a delay slot it sees neither pc
// nor the branch flags before the block's exits store them.
static bool IsSelfContainedInstruction(Instruction instruction)
{
  switch (instruction.op())
  {
  case 0x00:
    switch (instruction.funct())
    {
    case 0x00: // sll
    case 0x02: // srl
    case 0x03: // sra
    case 0x04: // sllv
    case 0x06: // srlv
    case 0x07: // srav
    case 0x21: // addu
    case 0x23: // subu
    case 0x24: // and
    case 0x25: // or
    case 0x26: // xor
    case 0x27: // nor
    case 0x2A: // slt
    case 0x2B: // sltu
      return true;
    default:
      return false;
    }
  case 0x09: // addiu
  case 0x0A: // slti
  case 0x0B: // sltiu
  case 0x0C: // andi
  case 0x0D: // ori
  case 0x0E: // xori
  case 0x0F: // lui
    return true;
  default:
    return false;
  }
}

// The register a self-contained instruction writes.
static Reg SelfContainedDestination(Instruction instruction)
{
  return static_cast<Reg>(instruction.op() == 0x00 ? instruction.rd() : instruction.rt());
}

// A delay slot compiled inline whose only ways out of the block are exits of its own: pc still holds the branch's
// destination at the block's end.
static bool LeavesPCAlone(Instruction instruction)
{
  if (IsSelfContainedInstruction(instruction))
    return true;

  switch (instruction.op())
  {
  case 0x20: // lb
  case 0x21: // lh
  case 0x23: // lw
  case 0x24: // lbu
  case 0x25: // lhu
  case 0x28: // sb
  case 0x29: // sh
  case 0x2B: // sw
    // The precision tracker runs these through the interpreter.
    return !g_settings.gpu_pgxp_enable;
  default:
    return false;
  }
}

void CodeGenerator::CompileBranchEnd(Instruction instruction, const CodeCache::InstructionInfo& info,
                                     Condition condition, Value&& lhs, Value&& rhs, Reg lr, Value&& target)
{
  // A syscall or break in the delay slot has already moved pc to the exception vector when the linked exits
  // would store the destination: such a branch ends its block like an unlinked one.
  const bool delay_slot_exits = (m_current_instruction.instruction + 1) != m_block_end.instruction &&
                                IsExitBlockInstruction(m_current_instruction.instruction[1]);
  const bool can_link =
      g_settings.cpu_recompiler_block_linking && info.is_direct_branch_instruction && !delay_slot_exits;
  const bool conditional = (condition != Condition::Always);
  const Value next_pc = CalculatePC(4);

  const bool has_link = (lr != Reg::count && lr != Reg::zero);

  // A delay slot that only computes, into neither compared register, changes nothing the exits store: the compare
  // is made after it, straight into the exits' jump, and each exit stores its own constant taken flag. The compared
  // registers keep their values only while no load completes in between.
  const bool slot_in_block = (m_current_instruction.instruction + 1) != m_block_end.instruction;
  const Instruction slot = slot_in_block ? m_current_instruction.instruction[1] : Instruction{};
  const bool compare_after_slot =
      can_link && conditional && !has_link && slot_in_block && IsSelfContainedInstruction(slot) &&
      (slot.bits == 0 || (SelfContainedDestination(slot) != static_cast<Reg>(instruction.rs()) &&
                          SelfContainedDestination(slot) != static_cast<Reg>(instruction.rt()))) &&
      !m_load_delay_dirty && !m_register_cache.HasLoadDelay() &&
      m_register_cache.GetNextLoadDelayRegister() == Reg::count;

  Value link_value = next_pc;
  Value taken;
  LabelType not_taken;
  if (conditional && !compare_after_slot)
  {
    // Linked, only a link register needs the value in a register.
    if (!can_link || has_link)
    {
      link_value = m_register_cache.AllocateScratch(RegSize_32);
      EmitCopyValue(link_value.host_reg, next_pc);
    }

    if (!can_link)
    {
      if (lhs.IsValid() && rhs.IsValid())
        EmitConditionalBranch(condition, true, lhs.host_reg, rhs, &not_taken);
      else if (lhs.IsValid())
        EmitConditionalBranch(condition, true, lhs.host_reg, lhs.size, &not_taken);
      else
        EmitConditionalBranch(condition, true, &not_taken);
    }
    else
    {
      taken = m_register_cache.AllocateScratch(RegSize_32);
      if (condition == Condition::Negative || condition == Condition::PositiveOrZero)
      {
        Assert(!rhs.IsValid() || rhs.HasConstantValue(0));
        EmitTest(lhs.host_reg, lhs);
      }
      else
      {
        EmitCmp(lhs.host_reg, rhs);
      }
      EmitSetConditionResult(taken.host_reg, RegSize_8, condition);
    }
  }

  // A link to r0 is dropped like any write of it.
  if (has_link)
  {
    EmitCancelInterpreterLoadDelayForReg(lr);
    EmitStoreGuestRegister(lr, link_value);
    m_register_cache.InvalidateGuestRegister(lr);
    SpeculativeWriteReg(lr, next_pc.GetU32ConstantValue());
    if (m_register_cache.GetLoadDelayRegister() == lr)
      m_register_cache.CancelLoadDelay();
  }

  // A misaligned target raises the address error at the jump, before the delay slot runs. Checked whatever the
  // memory-exceptions setting says: a misaligned pc has no slot in the code table, so the dispatcher could not
  // reach it.
  {
    bool emit_exception = false;
    if (target.IsConstant())
    {
      if (target.GetU32ConstantValue() & 3u)
      {
        WARNING_LOG("Misaligned constant target branch 0x{:08X}, this is strange", target.GetU32ConstantValue());
        emit_exception = true;
      }
    }
    else
    {
      // Straight to the far code when misaligned, rather than over a jump to it.
      EmitTest(target.host_reg, Value::FromConstantU32(3));
      m_emit->jnz(GetCurrentFarCodePointer());
      emit_exception = true;
    }

    if (emit_exception)
    {
      m_register_cache.PushState();
      if (target.IsConstant())
        EmitBranch(GetCurrentFarCodePointer());
      SwitchToFarCode();
      EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(cop0_regs.bad_vaddr), target);
      EmitFunctionCall(nullptr, static_cast<void (*)(u32, u32)>(&CPU::RaiseException),
                       Value::FromConstantU32(MakeCauseBits(Exception::ADEL, false, false, 0)), target);
      EmitExceptionExit();
      SwitchToNearCode();
      m_register_cache.PopState();
    }
  }

  // An interpreted delay slot raises its exceptions with the branch-taken bit, as the console does. The delay
  // slot's view of it is stored here when the slot is in the block, so that its prologue need not copy the flag.
  const Value taken_flag = Value::FromConstantU8(1);
  const bool delay_slot_in_block = (m_current_instruction.instruction + 1) != m_block_end.instruction;
  const auto store_delay_slot_taken = [&](const Value& flag)
  {
    EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(current_branch_taken), flag);
    EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(branch_taken), Value::FromConstantU8(0));
    m_branch_taken_stored_for_delay_slot = true;
  };

  if (!can_link)
  {
    if (conditional)
    {
      m_branch_was_taken_dirty = true;
      EmitCopyValue(link_value.host_reg, target);
      EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(branch_taken), taken_flag);
      EmitBindLabel(&not_taken);
      WriteNewPC(link_value, true);
    }
    else
    {
      if (delay_slot_in_block)
      {
        store_delay_slot_taken(taken_flag);
      }
      else
      {
        EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(branch_taken), taken_flag);
        m_branch_was_taken_dirty = true;
      }
      WriteNewPC(target, true);

      // The block's own lookup takes the destination from a register rather than from pc just stored, when the
      // delay slot cannot move pc.
      if (!target.IsConstant() && delay_slot_in_block && g_settings.cpu_recompiler_block_linking &&
          LeavesPCAlone(m_current_instruction.instruction[1]))
      {
        m_dispatch_target = m_register_cache.AllocateScratch(RegSize_32);
        EmitCopyValue(m_dispatch_target.host_reg, target);
      }
    }

    InstructionEpilogue(instruction, info);
    return;
  }

  AssertMsg(delay_slot_in_block, "delay slot is in the block");
  if (compare_after_slot)
    m_branch_taken_stored_for_delay_slot = true;
  else
    store_delay_slot_taken(conditional ? taken.ViewAsSize(RegSize_8) : taken_flag);

  // The delay slot may leave the block before the exits below (an exception, an interrupt it unmasks): pc must
  // already hold the branch's destination then, as it does for an unlinked branch. A slot that cannot leave or read
  // pc leaves it to the exits.
  if (!IsSelfContainedInstruction(m_current_instruction.instruction[1]))
  {
    if (conditional)
    {
      LabelType not_taken_pc;
      WriteNewPC(next_pc, false);
      EmitBranchIfBitClear(taken.host_reg, RegSize_8, 0, &not_taken_pc);
      WriteNewPC(target, false);
      EmitBindLabel(&not_taken_pc);
    }
    else
    {
      WriteNewPC(target, false);
    }
  }

  InstructionEpilogue(instruction, info);
  m_current_instruction.instruction++;
  m_current_instruction.info++;
  CompileInstruction(*m_current_instruction.instruction, *m_current_instruction.info);

  LabelType run_events;
  const bool exit_leaves_no_load = LeavesNoLoadPending();
  // Where the registers are as the exit jumps: flushed to memory, and still in the host registers that held them.
  CodeCache::LinkExitRegisters exit_registers;
  const auto emit_linked_exit = [&](const Value& pending_ticks, u32 destination)
  {
    m_emit->cmp(GetHostReg32(pending_ticks.host_reg), m_emit->dword[m_emit->rbp + QB_CPU_STATE_OFFSET(downcount)]);
    m_emit->jge(run_events, CodeEmitter::T_NEAR);
    EmitClearExceptionRaised();
    EmitEndBlock(true, nullptr);
    CodeCache::LinkExitRegisters regs = exit_registers;
    if (destination == m_block->pc)
    {
      const u8* const start = static_cast<const u8*>(GetStartNearCodePointer());
      if (exit_leaves_no_load && m_register_entry_offset != 0)
      {
        EmitEntryRegisterMoves(&regs, m_entry_register_count, m_entry_guest_registers, m_entry_host_registers);
        EmitBranch(start + m_register_entry_offset);
      }
      else
      {
        EmitBranch(start + (exit_leaves_no_load ? m_link_entry_offset : 0));
      }
    }
    else
    {
      // A block already compiled there takes the registers where its register entry expects them.
      const CodeCache::Block* const to = exit_leaves_no_load ? CodeCache::LookupBlock(destination) : nullptr;
      if (to && to->state == CodeCache::BlockState::Valid && to->register_entry_offset != 0)
        EmitEntryRegisterMoves(&regs, to->entry_register_count, to->entry_guest_registers, to->entry_host_registers);
      void* const link_site = const_cast<void*>(GetCurrentCodePointer());
      EmitBranch(CodeCache::CreateBlockLink(m_block, link_site, destination, exit_leaves_no_load, &regs));
    }
  };

  const auto flush_for_exit = [&]()
  {
    exit_registers = CaptureExitRegisters();
    m_register_cache.FlushAllGuestRegisters(true, true);
    if (m_register_cache.HasLoadDelay())
      m_register_cache.WriteLoadDelayToCPU(true);
  };

  if (compare_after_slot)
  {
    // The slot may have moved a compared register out of the host register it was read into: read again.
    const u32 op = instruction.op();
    if (op >= 0x04 && op <= 0x07)
    {
      lhs = m_register_cache.ReadGuestRegister(static_cast<Reg>(instruction.rs()), true, true);
      if (op <= 0x05)
        rhs = m_register_cache.ReadGuestRegister(static_cast<Reg>(instruction.rt()));
    }
    if (condition == Condition::Negative || condition == Condition::PositiveOrZero)
      EmitTest(lhs.host_reg, lhs);
    else
      EmitCmp(lhs.host_reg, rhs);
    EmitConditionalBranch(condition, true, &not_taken, true);
    lhs.ReleaseAndClear();
    rhs.ReleaseAndClear();

    // The taken exit, compiled from the state the not-taken one starts from as well.
    const s32 delayed_cycles_add = m_delayed_cycles_add;
    const s32 gte_done_cycle = m_gte_done_cycle;
    m_register_cache.PushState();
    EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(current_branch_taken), Value::FromConstantU8(1));
    EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(branch_taken), Value::FromConstantU8(0));
    flush_for_exit();
    Value taken_ticks = AddPendingCyclesInRegister();
    WriteNewPC(target, false);
    emit_linked_exit(taken_ticks, target.GetU32ConstantValue());
    taken_ticks.ReleaseAndClear();
    m_register_cache.PopState();
    m_delayed_cycles_add = delayed_cycles_add;
    m_gte_done_cycle = gte_done_cycle;

    EmitBindLabel(&not_taken);
    EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(current_branch_taken), Value::FromConstantU8(0));
    EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(branch_taken), Value::FromConstantU8(0));
  }

  flush_for_exit();
  m_block_linked = true;

  Value pending_ticks = AddPendingCyclesInRegister();

  if (conditional && !compare_after_slot)
  {
    EmitBranchIfBitClear(taken.host_reg, RegSize_8, 0, &not_taken);

    m_register_cache.PushState();
    WriteNewPC(target, false);
    emit_linked_exit(pending_ticks, target.GetU32ConstantValue());
    m_register_cache.PopState();
    SwitchToNearCode();
    EmitBindLabel(&not_taken);
  }

  m_register_cache.PushState();
  const Value& destination = conditional ? next_pc : target;
  WriteNewPC(destination, true);
  emit_linked_exit(pending_ticks, destination.GetU32ConstantValue());
  m_register_cache.PopState();

  EmitBindLabel(&run_events);
  EmitEndBlock(true, CodeCache::g_run_events_and_dispatch);
}

bool CodeGenerator::Compile_Fallback(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  if (CodeCache::IsFirstFallbackOfKind(instruction))
    DEV_LOG("Compiling instruction fallback at PC=0x{:08X}, instruction=0x{:08X}", info.pc, instruction.bits);

  InstructionPrologue(instruction, info, 1, true);

  m_register_cache.FlushAllGuestRegisters(true, true);
  if (m_register_cache.HasLoadDelay())
  {
    m_load_delay_dirty = true;
    m_register_cache.WriteLoadDelayToCPU(true);
  }

  // The interpreter's view of this instruction, as its block loop sets it: pc is the next instruction and npc the
  // one after. In a delay slot pc already holds the branch's destination.
  EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(current_instruction_pc), Value::FromConstantU32(info.pc));
  EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(current_instruction.bits), Value::FromConstantU32(instruction.bits));
  EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(current_in_branch_delay_slot),
                          Value::FromConstantU8(info.is_branch_delay_slot ? 1 : 0));
  m_current_instruction_in_branch_delay_slot_dirty |= info.is_branch_delay_slot;
  EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(next_in_branch_delay_slot), Value::FromConstantU8(0));
  if (!m_current_instruction_was_branch_taken_dirty)
  {
    // The prologue has not copied the taken flag of a preceding interpreted branch: this instruction's own view.
    Value taken = m_register_cache.AllocateScratch(RegSize_8);
    EmitLoadCPUStructField(taken.host_reg, RegSize_8, QB_CPU_STATE_OFFSET(branch_taken));
    EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(current_branch_taken), taken);
    EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(branch_taken), Value::FromConstantU8(0));
    m_current_instruction_was_branch_taken_dirty = true;
  }
  if (info.is_branch_delay_slot)
  {
    Value npc = m_register_cache.AllocateScratch(RegSize_32);
    EmitLoadCPUStructField(npc.host_reg, RegSize_32, QB_CPU_STATE_OFFSET(pc));
    EmitAdd(npc.host_reg, npc.host_reg, Value::FromConstantU32(4), false);
    EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(npc), npc);
  }
  else
  {
    EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(pc), Value::FromConstantU32(info.pc + 4));
    EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(npc), Value::FromConstantU32(info.pc + 8));
  }

  EmitFunctionCall(nullptr, g_settings.gpu_pgxp_enable ? &CPU::Recompiler::Thunks::InterpretInstructionPGXP
                                                       : &CPU::Recompiler::Thunks::InterpretInstruction);

  // The instruction may have switched cache isolation, and with it the fastmem base.
  if (m_fastmem_base_reserved)
    EmitUpdateFastmemBase();

  // An exception has already moved pc to its vector.
  Value raised = m_register_cache.AllocateScratch(RegSize_8);
  EmitLoadCPUStructField(raised.host_reg, RegSize_8, QB_CPU_STATE_OFFSET(exception_raised));
  EmitExceptionExitOnBool(raised);
  raised.ReleaseAndClear();

  if (info.is_branch_instruction)
  {
    // The destination is known only at run time; the delay slot runs with it in pc, as in the interpreter.
    Value npc = m_register_cache.AllocateScratch(RegSize_32);
    EmitLoadCPUStructField(npc.host_reg, RegSize_32, QB_CPU_STATE_OFFSET(npc));
    EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(pc), npc);
    EmitStoreCPUStructField(QB_CPU_STATE_OFFSET(next_in_branch_delay_slot), Value::FromConstantU8(0));
    m_pc_valid = false;
  }

  m_current_instruction_in_branch_delay_slot_dirty |= info.is_branch_instruction;
  m_branch_was_taken_dirty = info.is_branch_instruction;
  m_next_load_delay_dirty = info.has_load_delay;
  InvalidateSpeculativeValues();
  InstructionEpilogue(instruction, info);

  if (info.may_raise_interrupt)
  {
    // A store or COP0 write that made an interrupt deliverable zeroes downcount: take it before the next
    // instruction, as the console does.
    LabelType no_event;
    m_emit->cmp(GetHostReg32(HostReg_PendingTicks), m_emit->dword[m_emit->rbp + QB_CPU_STATE_OFFSET(downcount)]);
    EmitConditionalBranch(Condition::Less, false, &no_event);

    m_register_cache.PushState();
    EmitBranch(GetCurrentFarCodePointer());
    SwitchToFarCode();
    EmitExceptionExit();
    SwitchToNearCode();
    m_register_cache.PopState();
    EmitBindLabel(&no_event);
  }

  return true;
}

//////////////////////////////////////////////////////////////////////////
// Speculative constants
//////////////////////////////////////////////////////////////////////////

void CodeGenerator::InitSpeculativeRegs()
{
  for (u32 i = 0; i < static_cast<u32>(Reg::count); i++)
    m_speculative_constants.regs[i] = g_state.regs.r[i];
  m_speculative_constants.cop0_sr = g_state.cop0_regs.sr;
}

void CodeGenerator::InvalidateSpeculativeValues()
{
  m_speculative_constants.regs.fill(std::nullopt);
  m_speculative_constants.memory.clear();
  m_speculative_constants.cop0_sr.reset();
}

CodeGenerator::SpeculativeValue CodeGenerator::SpeculativeReadReg(Reg reg)
{
  return m_speculative_constants.regs[static_cast<u8>(reg)];
}

void CodeGenerator::SpeculativeWriteReg(Reg reg, SpeculativeValue value)
{
  m_speculative_constants.regs[static_cast<u8>(reg)] = value;
}

CodeGenerator::SpeculativeValue CodeGenerator::SpeculativeReadMemory(u32 address)
{
  const auto it = m_speculative_constants.memory.find(address);
  if (it != m_speculative_constants.memory.end())
    return it->second;

  u32 value;
  if ((address & 0x1FFFFC00u) == 0x1F800000u)
  {
    std::memcpy(&value, &g_state.scratchpad[address & 0x3FFu], sizeof(value));
    return value;
  }

  const u32 phys = address & 0x1FFFFFFFu;
  if (phys <= 0x7FFFFFu)
  {
    std::memcpy(&value, &Bus::g_ram[phys & Bus::g_ram_mask], sizeof(value));
    return value;
  }

  return std::nullopt;
}

void CodeGenerator::SpeculativeWriteMemory(u32 address, SpeculativeValue value)
{
  const auto it = m_speculative_constants.memory.find(address);
  if (it != m_speculative_constants.memory.end())
  {
    it->second = value;
    return;
  }

  if ((address & 0x1FFFFC00u) == 0x1F800000u || (address & 0x1F800000u) == 0)
    m_speculative_constants.memory.emplace(address, value);
}

bool CodeGenerator::SpeculativeIsCacheIsolated()
{
  return m_speculative_constants.cop0_sr.has_value() && (*m_speculative_constants.cop0_sr & (1u << 16)) != 0;
}

} // namespace CPU::Recompiler

namespace CPU::Recompiler
{

bool CodeGenerator::Compile_Branch(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  InstructionPrologue(instruction, info, 1);

  const Reg rs = static_cast<Reg>(instruction.rs());
  const Reg rt = static_cast<Reg>(instruction.rt());
  const auto relative_target = [&]()
  { return Value::FromConstantU32(CalculatePC().GetU32ConstantValue() + (instruction.imm_sext32() << 2)); };

  switch (instruction.op())
  {
  case 0x00:
  {
    const u32 funct = instruction.funct();
    if (funct == 0x0C || funct == 0x0D)
    {
      GenerateExceptionExit(instruction, info, (funct == 0x0C) ? Exception::SYSCALL : Exception::BP);
      InstructionEpilogue(instruction, info);
      return true;
    }

    // jalr whose link overwrites its own target register keeps the target in a register of its own.
    const Reg rd = static_cast<Reg>(instruction.rd());
    const bool link = (funct == 0x09);
    Value target =
        (link && rd == rs) ? m_register_cache.ReadGuestRegisterToScratch(rs) : m_register_cache.ReadGuestRegister(rs);
    CompileBranchEnd(instruction, info, Condition::Always, Value(), Value(), link ? rd : Reg::count, std::move(target));
    return true;
  }

  case 0x02: // j
  case 0x03: // jal
  {
    const u32 target = (CalculatePC().GetU32ConstantValue() & 0xF0000000u) | (instruction.target() << 2);
    CompileBranchEnd(instruction, info, Condition::Always, Value(), Value(),
                     (instruction.op() == 0x03) ? Reg::ra : Reg::count, Value::FromConstantU32(target));
    return true;
  }

  case 0x04: // beq
  case 0x05: // bne
  {
    if (instruction.op() == 0x04 && rs == Reg::zero && rt == Reg::zero)
    {
      CompileBranchEnd(instruction, info, Condition::Always, Value(), Value(), Reg::count, relative_target());
      return true;
    }

    Value lhs = m_register_cache.ReadGuestRegister(rs, true, true);
    Value rhs = m_register_cache.ReadGuestRegister(rt);
    CompileBranchEnd(instruction, info, (instruction.op() == 0x04) ? Condition::Equal : Condition::NotEqual,
                     std::move(lhs), std::move(rhs), Reg::count, relative_target());
    return true;
  }

  case 0x06: // blez
  case 0x07: // bgtz
  {
    Value lhs = m_register_cache.ReadGuestRegister(rs, true, true);
    CompileBranchEnd(instruction, info, (instruction.op() == 0x06) ? Condition::LessEqual : Condition::Greater,
                     std::move(lhs), Value::FromConstantU32(0), Reg::count, relative_target());
    return true;
  }

  case 0x01: // bltz, bgez, bltzal, bgezal
  {
    const bool bgez = (instruction.rt() & 1u) != 0;
    const bool link = (instruction.rt() & 0x1Eu) == 0x10u;
    // Copied first, so that a compare of ra itself sees the old value.
    Value lhs;
    if (!(bgez && rs == Reg::zero))
      lhs = m_register_cache.ReadGuestRegisterToScratch(rs);

    if (link)
    {
      EmitCancelInterpreterLoadDelayForReg(Reg::ra);
      m_register_cache.WriteGuestRegister(Reg::ra, CalculatePC(4));
      SpeculativeWriteReg(Reg::ra, CalculatePC(4).GetU32ConstantValue());
    }

    const Condition condition =
        lhs.IsValid() ? (bgez ? Condition::PositiveOrZero : Condition::Negative) : Condition::Always;
    CompileBranchEnd(instruction, info, condition, std::move(lhs), Value(), Reg::count, relative_target());
    return true;
  }

  default:
    UnreachableCode();
  }
}

} // namespace CPU::Recompiler

// Guest loads and stores of the register-cache recompiler on x86-64: the choice of path, direct accesses to
// constant addresses, fastmem access sites with their slow-path thunks, the thunk calls, and the rewrite of a
// site that faulted.
#include "common/assert.h"
#include "common/log.h"

#include "core/cpu/cpu_core.h"
#include "core/cpu/cpu_recompiler_thunks.h"
#include "core/cpu/recompiler/cpu_recompiler_code_generator.h"
#include "core/cpu/recompiler/cpu_recompiler_code_generator_x64.h"
#include "core/hw/bus.h"
#include "core/system/settings.h"

#include <xbyak/xbyak.h>

#include <cstring>

LOG_CHANNEL_NAMED(Recompiler_CodeGenerator, "Recompiler::CodeGenerator");

namespace CPU::Recompiler
{

namespace
{
using namespace Xbyak::util;

// Cycles of a RAM read, charged to a fast load at the block's next cycle update.
constexpr s32 RAM_READ_TICKS = Bus::RAM_READ_TICKS;
// A site is never shorter than the jump that replaces it.
constexpr u32 MIN_SITE_SIZE = 5;
constexpr u32 SR_ISOLATE_CACHE = 1u << 16;

MemoryAccessSize AccessSize(RegSize size)
{
  DebugAssert(size <= RegSize_32);
  return static_cast<MemoryAccessSize>(size);
}

// The CAUSE bits of an access's exception other than its code: branch delay and coprocessor number.
u32 CauseBitsOfInstruction(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  return (info.is_branch_delay_slot ? 0x80000000u : 0u) | (((instruction.bits >> 26) & 3u) << 28);
}

// In a delay slot CAUSE also says whether the branch was taken, which only the run knows (rdi is free here).
void EmitOrBranchTakenBit(CodeEmitter* e, const CodeCache::InstructionInfo& info, const Xbyak::Reg32& cause)
{
  if (!info.is_branch_delay_slot)
    return;
  e->movzx(edi, e->byte[rbp + QB_CPU_STATE_OFFSET(current_branch_taken)]);
  e->shl(edi, 30);
  e->or_(cause, edi);
}

// A misaligned constant address takes the checked slow path when memory exceptions are on, so that it raises.
bool CanAccessDirectly(const Value& address, RegSize size)
{
  const u32 alignment_mask = (size == RegSize_32) ? 3u : ((size == RegSize_16) ? 1u : 0u);
  return address.IsConstant() &&
         (!g_settings.cpu_recompiler_memory_exceptions || (address.GetU32ConstantValue() & alignment_mask) == 0);
}

// The thunk and its argument for a slow read: an LWL or LWR passes its own address to its own thunk.
const void* ReadThunkFor(RegSize size, bool checked, const CodeGenerator::LoadLeftRight* left_right)
{
  return left_right ? Thunks::GetLoadLeftRightThunk(left_right->left, checked)
                    : Thunks::GetReadThunk(AccessSize(size), checked);
}

const Value& ReadThunkArgument(const Value& address, const CodeGenerator::LoadLeftRight* left_right)
{
  return left_right ? *left_right->address : address;
}

bool IsFastmemLUT()
{
  return Bus::GetFastmemMode() == CPUFastmemMode::LUT;
}

bool IsFastmemInUse()
{
  return CodeCache::IsUsingFastmem() && Bus::GetFastmemMode() != CPUFastmemMode::Disabled;
}

// [base + index] with a 64-bit index register, or [base + displacement].
struct FastmemOperand
{
  Xbyak::Reg64 base;
  Xbyak::Reg64 index;
  bool has_index;
  u32 displacement;

  Xbyak::Address Get(CodeEmitter* e, RegSize size) const
  {
    const Xbyak::RegExp exp = has_index ? (base + index) : (base + static_cast<int>(displacement));
    switch (size)
    {
    case RegSize_8:
      return e->byte[exp];
    case RegSize_16:
      return e->word[exp];
    default:
      return e->dword[exp];
    }
  }
};

// The operand of a fastmem access. rbx is the arena base (MMap) or the page table (LUT, whose entry goes to rdi). A
// constant at or above 0x80000000 is no sign-extended displacement, so it goes through high_scratch.
FastmemOperand GetFastmemOperand(CodeEmitter* e, const Value& address, const Xbyak::Reg32& high_scratch)
{
  FastmemOperand operand{rbx, rbx, false, 0};
  if (IsFastmemLUT())
  {
    if (address.IsConstant())
      e->mov(edi, address.GetU32ConstantValue());
    else
      e->mov(edi, GetHostReg32(address.host_reg));
    e->shr(rdi, 12);
    e->mov(rdi, e->qword[rbx + rdi * 8]);
    operand.base = rdi;
  }

  if (address.IsConstant())
  {
    if (address.GetU32ConstantValue() >= 0x80000000u)
    {
      e->mov(high_scratch, address.GetU32ConstantValue());
      operand.index = high_scratch.cvt64();
      operand.has_index = true;
    }
    else
    {
      operand.displacement = address.GetU32ConstantValue();
    }
  }
  else
  {
    DebugAssert(address.IsInHostRegister() && address.host_reg != 4);
    operand.index = GetHostReg64(address.host_reg);
    operand.has_index = true;
  }
  return operand;
}

// lb and lh; every other load of a byte or halfword zero-extends.
bool IsSignExtendingLoad(Instruction instruction)
{
  return instruction.op() == 0x20 || instruction.op() == 0x21;
}

void EmitFastmemLoad(CodeEmitter* e, const FastmemOperand& operand, RegSize size, HostReg dest, bool sign_extend)
{
  // Byte and halfword loads write the whole register, extended as the instruction extends.
  switch (size)
  {
  case RegSize_8:
  case RegSize_16:
    if (sign_extend)
      e->movsx(GetHostReg32(dest), operand.Get(e, size));
    else
      e->movzx(GetHostReg32(dest), operand.Get(e, size));
    break;
  default:
    e->mov(GetHostReg32(dest), operand.Get(e, size));
    break;
  }
}

// A site shorter than the backpatch jump grows by segment prefixes in front of its access, which the host ignores,
// rather than by nops after it that would run every time.
u32 PadSiteToJumpSize(CodeEmitter* e, u8* site)
{
  const u32 length = static_cast<u32>(static_cast<const u8*>(e->getCurr()) - site);
  if (length >= MIN_SITE_SIZE)
    return length;

  const u32 padding = MIN_SITE_SIZE - length;
  for (u32 i = 0; i < padding; i++)
    e->db(0);
  std::memmove(site + padding, site, length);
  std::memset(site, 0x3E, padding);
  return MIN_SITE_SIZE;
}

} // namespace

//////////////////////////////////////////////////////////////////////////
// Loads and stores
//////////////////////////////////////////////////////////////////////////

// rs plus the sign-extended offset: a constant when rs is known, else a new scratch.
static Value ComputeGuestAddress(CodeGenerator& cg, const Value& base, u32 offset)
{
  if (base.IsConstant())
    return Value::FromConstantU32(base.GetU32ConstantValue() + offset);

  // With no offset the base register is the address: the access reads it, never writes it.
  if (offset == 0 && base.IsInHostRegister())
    return base.ViewAsSize(RegSize_32);

  Value address = cg.GetRegisterCache().AllocateScratch(RegSize_32);
  if (offset != 0 && base.IsInHostRegister())
  {
    cg.EmitAdd(address.host_reg, base.host_reg, Value::FromConstantU32(offset), false);
    return address;
  }
  cg.EmitCopyValue(address.host_reg, base);
  if (offset != 0)
    cg.EmitAdd(address.host_reg, address.host_reg, Value::FromConstantU32(offset), false);
  return address;
}

static RegSize LoadStoreSize(Instruction instruction)
{
  switch (instruction.op() & 7u)
  {
  case 0: // lb, sb
  case 4: // lbu
    return RegSize_8;
  case 1: // lh, sh
  case 5: // lhu
    return RegSize_16;
  default:
    return RegSize_32;
  }
}

static u32 PhysicalAddress(u32 address)
{
  return (address & 0x80000000u) ? (address & 0x1FFFFFFFu) : (address & 0x7FFFFFFFu);
}

bool CodeGenerator::Compile_Load(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  InstructionPrologue(instruction, info, 1);

  const Reg rs = static_cast<Reg>(instruction.rs());
  const Reg rt = static_cast<Reg>(instruction.rt());
  const u32 offset = instruction.imm_sext32();
  Value address = ComputeGuestAddress(*this, m_register_cache.ReadGuestRegister(rs), offset);
  SpeculativeValue address_spec;
  if (const SpeculativeValue base_spec = SpeculativeReadReg(rs))
    address_spec = *base_spec + offset;

  const RegSize size = LoadStoreSize(instruction);
  const bool sign_extend = (instruction.op() == 0x20 || instruction.op() == 0x21);
  Value result = EmitLoadGuestMemory(instruction, info, address, address_spec, size);
  address.ReleaseAndClear();
  if (result.size != RegSize_32)
  {
    if (sign_extend)
      EmitSignExtend(result.host_reg, RegSize_32, result.host_reg, size);
    else
      EmitZeroExtend(result.host_reg, RegSize_32, result.host_reg, size);
  }
  result.size = RegSize_32;
  m_register_cache.WriteGuestRegisterDelayed(rt, std::move(result));

  SpeculativeValue value_spec;
  if (address_spec.has_value())
  {
    if (size == RegSize_32)
    {
      value_spec = SpeculativeReadMemory(*address_spec);
    }
    else if (const SpeculativeValue word = SpeculativeReadMemory(*address_spec & ~3u))
    {
      const u32 shifted = *word >> ((*address_spec & 3u) * 8);
      if (size == RegSize_8)
        value_spec = sign_extend ? static_cast<u32>(static_cast<s32>(static_cast<s8>(shifted))) : (shifted & 0xFFu);
      else
        value_spec = sign_extend ? static_cast<u32>(static_cast<s32>(static_cast<s16>(shifted))) : (shifted & 0xFFFFu);
    }
  }
  if (rt != Reg::zero)
    SpeculativeWriteReg(rt, value_spec);

  InstructionEpilogue(instruction, info);
  return true;
}

bool CodeGenerator::Compile_Store(Instruction instruction, const CodeCache::InstructionInfo& info)
{
  InstructionPrologue(instruction, info, 1);

  const Reg rs = static_cast<Reg>(instruction.rs());
  const Reg rt = static_cast<Reg>(instruction.rt());
  const u32 offset = instruction.imm_sext32();
  Value address = ComputeGuestAddress(*this, m_register_cache.ReadGuestRegister(rs), offset);
  const Value value = m_register_cache.ReadGuestRegister(rt);
  SpeculativeValue address_spec;
  if (const SpeculativeValue base_spec = SpeculativeReadReg(rs))
    address_spec = *base_spec + offset;
  const SpeculativeValue value_spec = SpeculativeReadReg(rt);

  const RegSize size = LoadStoreSize(instruction);
  EmitStoreGuestMemory(instruction, info, address, address_spec, size, value);
  address.ReleaseAndClear();

  if (address_spec.has_value())
  {
    if (size == RegSize_32)
    {
      SpeculativeWriteMemory(*address_spec, value_spec);
    }
    else if (const SpeculativeValue word = SpeculativeReadMemory(*address_spec & ~3u))
    {
      SpeculativeValue new_word;
      if (value_spec.has_value())
      {
        const u32 shift = (*address_spec & 3u) * 8;
        const u32 mask = ((size == RegSize_8) ? 0xFFu : 0xFFFFu) << shift;
        new_word = (*word & ~mask) | ((*value_spec << shift) & mask);
      }
      SpeculativeWriteMemory(*address_spec & ~3u, new_word);
    }
  }

  InstructionEpilogue(instruction, info);

  // A store into the block's own code: the rest of the block is compiled again after the write has happened. A
  // store in a delay slot ends its block anyway.
  if (address_spec.has_value() && *address_spec <= 0xBFFFFFFFu && !info.is_branch_delay_slot)
  {
    const u32 phys = PhysicalAddress(*address_spec);
    const u32 block_start = PhysicalAddress(m_block->pc);
    const u32 block_end = block_start + m_block->size * sizeof(Instruction);
    if (phys >= block_start && phys < block_end)
    {
      WARNING_LOG("Instruction {:08X} speculatively writes to {:08X} inside block {:08X}-{:08X}. Truncating block.",
                  info.pc, phys, block_start, block_end);
      TruncateBlockAtCurrentInstruction();
    }
  }

  return true;
}

//////////////////////////////////////////////////////////////////////////
// Path choice
//////////////////////////////////////////////////////////////////////////

// A GTE command still running completes at its own tick, which neither a load's wait nor a handler's ticks move:
// the state holds it as a tick from here on (written without a scratch register: the access's operands are live).
void CodeGenerator::WriteRunningGTECompletion()
{
  if (m_gte_done_cycle <= m_delayed_cycles_add)
    return;
  const auto completion = m_emit->dword[rbp + QB_CPU_STATE_OFFSET(gte_completion_tick)];
  m_emit->mov(completion, GetHostReg32(HostReg_PendingTicks));
  m_emit->add(completion, m_gte_done_cycle);
  m_gte_done_cycle = 0;
  m_gte_busy_cycles_dirty = true;
}

Value CodeGenerator::EmitLoadGuestMemory(Instruction instruction, const CodeCache::InstructionInfo& info,
                                         const Value& address, const SpeculativeValue& address_spec, RegSize size,
                                         const LoadLeftRight* left_right)
{
  WriteRunningGTECompletion();
  if (CanAccessDirectly(address, size) && !SpeculativeIsCacheIsolated())
  {
    int read_ticks = 0;
    const u32 constant_address = address.GetU32ConstantValue();
    const u8* ptr = GetDirectReadMemoryPointer(constant_address, static_cast<MemoryAccessSize>(size), &read_ticks);
    if (ptr)
    {
      // Direct reads reach only RAM, the scratchpad and the BIOS, whose cost is taken as it stands now.
      if (left_right && left_right->address->IsConstant() &&
          LoadLeftRightReadsOneHalf(left_right->address->GetU32ConstantValue(), left_right->left))
        read_ticks -= Bus::GetHalfWordCycleSaving(constant_address & 0x1FFFFFFFu, !left_right->left);

      Value result = m_register_cache.AllocateScratch(size);
      const bool wait = (constant_address & 0x1FFFFFFFu) < Bus::RAM_2MB_SIZE && MayWaitForRAMWriteQueue();
      Value queue_scratch = wait ? m_register_cache.AllocateScratch(RegSize_32) : Value();

      // The direct access holds only while the cache is not isolated: an isolated run takes the slow path.
      m_emit->test(m_emit->dword[rbp + QB_CPU_STATE_OFFSET(cop0_regs.sr)], SR_ISOLATE_CACHE);
      m_emit->jnz(GetCurrentFarCodePointer());

      if (IsFastmemInUse() && constant_address <= 0x7FFFFFu)
        EmitLoadGuestRAMFastmem(Value::FromConstantU32(constant_address & Bus::g_ram_mask), size, result);
      else
        EmitLoadGlobal(result.host_reg, size, ptr);
      if (wait)
        EmitWaitForRAMWriteQueue(queue_scratch.host_reg);

      const void* resume = GetCurrentNearCodePointer();
      const s32 cycles_before = m_delayed_cycles_add;
      m_delayed_cycles_add += read_ticks;
      SwitchToFarCode();
      if (cycles_before != 0)
        EmitAddPendingTicks(cycles_before);
      EmitFunctionCallPtr(&result, ReadThunkFor(size, false, left_right), ReadThunkArgument(address, left_right));
      EmitAddPendingTicks(-m_delayed_cycles_add);
      EmitBranch(resume);
      SwitchToNearCode();
      return result;
    }
  }

  Value result = m_register_cache.AllocateScratch(RegSize_64);
  const bool use_fastmem = !g_settings.cpu_recompiler_memory_exceptions && IsFastmemInUse() &&
                           !SpeculativeIsCacheIsolated() &&
                           (!address_spec.has_value() || Bus::CanUseFastmemForAddress(*address_spec));
  if (use_fastmem)
  {
    // The site writes the whole register, extended as the instruction extends.
    EmitLoadGuestMemoryFastmem(instruction, info, address, size, result, left_right);
    result.size = RegSize_32;
    return result;
  }

  AddPendingCycles(true);
  m_register_cache.FlushCallerSavedGuestRegisters(true, true);
  EmitLoadGuestMemorySlowmem(instruction, info, address, size, result, false, left_right);

  // The access wrote the low bits of the register; the caller extends them.
  result.size = size;
  return result;
}

void CodeGenerator::EmitStoreGuestMemory(Instruction instruction, const CodeCache::InstructionInfo& info,
                                         const Value& address, const SpeculativeValue& address_spec, RegSize size,
                                         const Value& value)
{
  WriteRunningGTECompletion();
  if (CanAccessDirectly(address, size) && !SpeculativeIsCacheIsolated())
  {
    const u32 constant_address = address.GetU32ConstantValue();
    u8* ptr = GetDirectWriteMemoryPointer(constant_address, static_cast<MemoryAccessSize>(size));
    if (ptr)
    {
      Value queue_scratch = m_register_cache.AllocateScratch(RegSize_32);
      // While the cache is isolated a store reaches the cache, never RAM: the slow path decides.
      m_emit->test(m_emit->dword[rbp + QB_CPU_STATE_OFFSET(cop0_regs.sr)], SR_ISOLATE_CACHE);
      m_emit->jnz(GetCurrentFarCodePointer());

      EmitStoreGlobal(ptr, value.ViewAsSize(size));
      if ((constant_address & 0x1FFFFFFFu) < Bus::RAM_2MB_SIZE)
        EmitQueueRAMWrite(queue_scratch.host_reg);

      const void* resume = GetCurrentNearCodePointer();
      SwitchToFarCode();
      if (m_delayed_cycles_add != 0)
        EmitAddPendingTicks(m_delayed_cycles_add);
      EmitFunctionCallPtr(nullptr, Thunks::GetWriteThunk(AccessSize(size), false), address, value);
      if (m_delayed_cycles_add != 0)
        EmitAddPendingTicks(-m_delayed_cycles_add);
      EmitBranch(resume);
      SwitchToNearCode();
      return;
    }
  }

  const bool use_fastmem = !g_settings.cpu_recompiler_memory_exceptions && IsFastmemInUse() &&
                           !SpeculativeIsCacheIsolated() &&
                           (!address_spec.has_value() || Bus::CanUseFastmemForAddress(*address_spec));
  if (use_fastmem)
  {
    EmitStoreGuestMemoryFastmem(instruction, info, address, size, value);
  }
  else
  {
    AddPendingCycles(true);
    m_register_cache.FlushCallerSavedGuestRegisters(true, true);
    // A handler may leave execution (the kernel-initialised hook boots an executable): the state must be exact.
    m_register_cache.FlushAllGuestRegisters(false, true);
    EmitStoreGuestMemorySlowmem(instruction, info, address, size, value, false);
  }
}

//////////////////////////////////////////////////////////////////////////
// Fast paths
//////////////////////////////////////////////////////////////////////////

// A load from RAM waits until the last store to RAM has left the write queue, as the RAM handler does; the time is
// the block's so far (the pending ticks' register and the delayed cycles), the load's own tick included.
void CodeGenerator::EmitWaitForRAMWriteQueue(HostReg scratch)
{
  const Xbyak::Reg32 wait = GetHostReg32(scratch);
  const Xbyak::Reg32 pending = GetHostReg32(HostReg_PendingTicks);
  Xbyak::Label drained;
  m_emit->mov(wait, m_emit->dword[rbp + QB_CPU_STATE_OFFSET(ram_write_completion_tick)]);
  m_emit->sub(wait, pending);
  if (m_delayed_cycles_add != 0)
    m_emit->sub(wait, m_delayed_cycles_add);
  m_emit->jle(drained);
  m_emit->add(pending, wait);
  EmitBindLabel(&drained);
}

bool CodeGenerator::MayWaitForRAMWriteQueue() const
{
  return (m_block_cycles - m_last_store_cycle) < Bus::RAM_WRITE_QUEUE_TICKS;
}

// A load's wait known at compile time (none after an earlier load's wait): charged in the delayed cycles, unless a
// fastmem site took its handler since the last dispatch (a store may then not have entered the queue, a load not
// have waited), where it is worked out as it runs, less the cycles charged.
void CodeGenerator::EmitKnownWaitForRAMWriteQueue(HostReg scratch, s32 wait)
{
  m_emit->cmp(m_emit->byte[rbp + QB_CPU_STATE_OFFSET(fastmem_site_sent_to_handler)], 0);
  m_emit->jne(GetCurrentFarCodePointer());
  const void* resume = GetCurrentNearCodePointer();
  SwitchToFarCode();
  EmitWaitForRAMWriteQueue(scratch);
  EmitAddPendingTicks(-wait);
  EmitBranch(resume);
  SwitchToNearCode();
}

// A fastmem site's handler path: the loads after it in this run work their waits out as they run.
void CodeGenerator::EmitMarkSiteSentToHandler()
{
  m_emit->mov(m_emit->byte[rbp + QB_CPU_STATE_OFFSET(fastmem_site_sent_to_handler)], 1);
}

// A store to RAM enters the write queue.
void CodeGenerator::EmitQueueRAMWrite(HostReg scratch)
{
  const Xbyak::Reg32 done = GetHostReg32(scratch);
  m_emit->lea(done,
              m_emit->dword[GetHostReg64(HostReg_PendingTicks) + m_delayed_cycles_add + Bus::RAM_WRITE_QUEUE_TICKS]);
  m_emit->mov(m_emit->dword[rbp + QB_CPU_STATE_OFFSET(ram_write_completion_tick)], done);
  m_queue = {m_delayed_cycles_add + Bus::RAM_WRITE_QUEUE_TICKS, true};
}

void CodeGenerator::EmitLoadGuestRAMFastmem(const Value& address, RegSize size, Value& result)
{
  DebugAssert(address.IsConstant());
  const FastmemOperand operand = GetFastmemOperand(m_emit, address, eax); // a RAM offset: below 0x80000000

  EmitFastmemLoad(m_emit, operand, size, result.host_reg, false);
}

void CodeGenerator::EmitLoadGuestMemoryFastmem(Instruction instruction, const CodeCache::InstructionInfo& info,
                                               const Value& address, RegSize size, Value& result,
                                               const LoadLeftRight* left_right)
{
  const bool wait = MayWaitForRAMWriteQueue();
  Value queue_scratch = wait ? m_register_cache.AllocateScratch(RegSize_32) : Value();
  const FastmemOperand operand = GetFastmemOperand(m_emit, address, GetHostReg32(result.host_reg));

  // Nothing may be spilled or loaded between the site and its record. The wait for the write queue follows the site,
  // and the thunk comes back past it: the handler waits only for RAM.
  m_register_cache.InhibitAllocation();
  u8* const site = static_cast<u8*>(const_cast<void*>(GetCurrentNearCodePointer()));
  const bool sign_extend = (size != RegSize_32) && IsSignExtendingLoad(instruction);
  EmitFastmemLoad(m_emit, operand, size, result.host_reg, sign_extend);
  const u32 code_size = PadSiteToJumpSize(m_emit, site);
  s32 known_wait = 0;
  if (wait)
  {
    const s32 left = m_queue.done_cycle ? (*m_queue.done_cycle - m_delayed_cycles_add) : 1;
    if (m_queue.exact && left > 0)
    {
      known_wait = left;
      EmitKnownWaitForRAMWriteQueue(queue_scratch.host_reg, known_wait);
    }
    else if (m_queue.done_cycle && left <= 0)
    {
      // No wait: certain after a store of the block, and after a load's wait if no site took its handler.
      if (!m_queue.exact)
        EmitKnownWaitForRAMWriteQueue(queue_scratch.host_reg, 0);
    }
    else
    {
      EmitWaitForRAMWriteQueue(queue_scratch.host_reg);
      m_queue = {m_delayed_cycles_add, false};
    }
  }
  const void* resume = GetCurrentNearCodePointer();
  const QueueKnowledge queue = m_queue;

  // The thunk: pending_ticks is exact while the handler runs, and the block's later update (the known wait, which
  // the handler makes itself, with it) is cancelled out.
  SwitchToFarCode();
  m_emit->align(16);
  const void* thunk = GetCurrentFarCodePointer();
  EmitMarkSiteSentToHandler();
  if (m_delayed_cycles_add != 0)
    EmitAddPendingTicks(m_delayed_cycles_add);
  m_delayed_cycles_add += RAM_READ_TICKS;
  EmitLoadGuestMemorySlowmem(instruction, info, address, size, result, true, left_right);
  // A handler's byte or halfword may carry more of the bus in its upper bits: extended here as at the site.
  if (sign_extend)
    EmitSignExtend(result.host_reg, RegSize_32, result.host_reg, size);
  else if (size != RegSize_32)
    EmitZeroExtend(result.host_reg, RegSize_32, result.host_reg, size);
  m_delayed_cycles_add += known_wait;
  EmitAddPendingTicks(-m_delayed_cycles_add);
  EmitBranch(resume);
  SwitchToNearCode();
  m_register_cache.UninhibitAllocation();
  m_queue = queue;

  CodeCache::AddLoadStoreInfo(site, code_size, info.pc, thunk);
}

void CodeGenerator::EmitStoreGuestMemoryFastmem(Instruction instruction, const CodeCache::InstructionInfo& info,
                                                const Value& address, RegSize size, const Value& value)
{
  Value queue_scratch = m_register_cache.AllocateScratch(RegSize_32);
  const FastmemOperand operand = GetFastmemOperand(m_emit, address, eax);

  // The write queue's entry follows the site, and the thunk comes back past it: the handler queues RAM writes.
  m_register_cache.InhibitAllocation();
  u8* const site = static_cast<u8*>(const_cast<void*>(GetCurrentNearCodePointer()));
  if (value.IsConstant())
  {
    const u32 constant = value.GetU32ConstantValue();
    switch (size)
    {
    case RegSize_8:
      m_emit->mov(operand.Get(m_emit, size), static_cast<u8>(constant));
      break;
    case RegSize_16:
      m_emit->mov(operand.Get(m_emit, size), static_cast<u16>(constant));
      break;
    default:
      m_emit->mov(operand.Get(m_emit, size), constant);
      break;
    }
  }
  else
  {
    switch (size)
    {
    case RegSize_8:
      m_emit->mov(operand.Get(m_emit, size), GetHostReg8(value.host_reg));
      break;
    case RegSize_16:
      m_emit->mov(operand.Get(m_emit, size), GetHostReg16(value.host_reg));
      break;
    default:
      m_emit->mov(operand.Get(m_emit, size), GetHostReg32(value.host_reg));
      break;
    }
  }
  const u32 code_size = PadSiteToJumpSize(m_emit, site);
  EmitQueueRAMWrite(queue_scratch.host_reg);
  const void* resume = GetCurrentNearCodePointer();
  const QueueKnowledge queue = m_queue;

  // Stores carry no RAM cycles here: the thunk only makes pending_ticks exact around the handler.
  SwitchToFarCode();
  m_emit->align(16);
  const void* thunk = GetCurrentFarCodePointer();
  EmitMarkSiteSentToHandler();
  if (m_delayed_cycles_add != 0)
    EmitAddPendingTicks(m_delayed_cycles_add);
  EmitStoreGuestMemorySlowmem(instruction, info, address, size, value, true);
  if (m_delayed_cycles_add != 0)
    EmitAddPendingTicks(-m_delayed_cycles_add);
  EmitBranch(resume);
  SwitchToNearCode();
  m_register_cache.UninhibitAllocation();
  m_queue = queue;

  CodeCache::AddLoadStoreInfo(site, code_size, info.pc, thunk);
}

//////////////////////////////////////////////////////////////////////////
// Slow paths
//////////////////////////////////////////////////////////////////////////

void CodeGenerator::EmitLoadGuestMemorySlowmem(Instruction instruction, const CodeCache::InstructionInfo& info,
                                               const Value& address, RegSize size, Value& result, bool in_far_code,
                                               const LoadLeftRight* left_right)
{
  if (!g_settings.cpu_recompiler_memory_exceptions)
  {
    EmitFunctionCallPtr(&result, ReadThunkFor(size, false, left_right), ReadThunkArgument(address, left_right));
    return;
  }

  // A negative result is the negated exception code.
  EmitFunctionCallPtr(&result, ReadThunkFor(size, true, left_right), ReadThunkArgument(address, left_right));
  const Xbyak::Reg64 result64 = GetHostReg64(result.host_reg);
  const Xbyak::Reg32 result32 = GetHostReg32(result.host_reg);
  m_emit->test(result64, result64);

  LabelType no_exception;
  if (in_far_code)
    m_emit->jns(no_exception, CodeEmitter::T_NEAR);
  else
    m_emit->js(GetCurrentFarCodePointer());

  m_register_cache.PushState();
  if (!in_far_code)
    SwitchToFarCode();

  m_emit->neg(result32);
  m_emit->shl(result32, 2);
  m_emit->or_(result32, CauseBitsOfInstruction(instruction, info));
  EmitOrBranchTakenBit(m_emit, info, result32);
  EmitFunctionCallPtr(nullptr, reinterpret_cast<const void*>(static_cast<void (*)(u32, u32)>(&CPU::RaiseException)),
                      result.ViewAsSize(RegSize_32), Value::FromConstantU32(info.pc));
  EmitExceptionExit();

  if (!in_far_code)
    SwitchToNearCode();
  else
    EmitBindLabel(&no_exception);
  m_register_cache.PopState();
}

void CodeGenerator::EmitStoreGuestMemorySlowmem(Instruction instruction, const CodeCache::InstructionInfo& info,
                                                const Value& address, RegSize size, const Value& value,
                                                bool in_far_code)
{
  if (!g_settings.cpu_recompiler_memory_exceptions)
  {
    EmitFunctionCallPtr(nullptr, Thunks::GetWriteThunk(AccessSize(size), false), address, value);
    return;
  }

  Assert(!in_far_code);
  Value result = m_register_cache.AllocateScratch(RegSize_32);
  EmitFunctionCallPtr(&result, Thunks::GetWriteThunk(AccessSize(size), true), address, value);

  m_register_cache.PushState();
  const Xbyak::Reg32 result32 = GetHostReg32(result.host_reg);
  m_emit->test(result32, result32);
  m_emit->jnz(GetCurrentFarCodePointer());
  SwitchToFarCode();
  m_emit->shl(result32, 2);
  m_emit->or_(result32, CauseBitsOfInstruction(instruction, info));
  EmitOrBranchTakenBit(m_emit, info, result32);
  EmitFunctionCallPtr(nullptr, reinterpret_cast<const void*>(static_cast<void (*)(u32, u32)>(&CPU::RaiseException)),
                      result, Value::FromConstantU32(info.pc));
  EmitExceptionExit();
  SwitchToNearCode();
  m_register_cache.PopState();
}

void CodeGenerator::EmitUpdateFastmemBase()
{
  m_emit->mov(rbx, m_emit->qword[rbp + QB_CPU_STATE_OFFSET(fastmem_base)]);
}

//////////////////////////////////////////////////////////////////////////
// Backpatching
//////////////////////////////////////////////////////////////////////////

// Runs in the fault handler: no allocation, so the bytes are written by hand.
void CodeGenerator::BackpatchLoadStore(void* host_pc, const CodeCache::LoadstoreBackpatchInfo& lbi)
{
  if (Log::GetLogLevel() >= LOGLEVEL_DEV)
    DEV_LOG("Backpatching {} (guest PC 0x{:08X}) to slowmem", host_pc, lbi.guest_pc);

  u8* const site = static_cast<u8*>(host_pc);
  const intptr_t short_displacement =
      reinterpret_cast<intptr_t>(lbi.thunk_address) - reinterpret_cast<intptr_t>(site + 2);
  const intptr_t near_displacement =
      reinterpret_cast<intptr_t>(lbi.thunk_address) - reinterpret_cast<intptr_t>(site + 5);
  u32 length;
  if (short_displacement >= INT8_MIN && short_displacement <= INT8_MAX)
  {
    site[0] = 0xEB;
    site[1] = static_cast<u8>(static_cast<s8>(short_displacement));
    length = 2;
  }
  else
  {
    Assert(near_displacement >= INT32_MIN && near_displacement <= INT32_MAX);
    const s32 rel32 = static_cast<s32>(near_displacement);
    site[0] = 0xE9;
    std::memcpy(site + 1, &rel32, sizeof(rel32));
    length = 5;
  }

  const s32 nops = static_cast<s32>(lbi.code_size) - static_cast<s32>(length);
  Assert(nops >= 0);
  std::memset(site + length, 0x90, static_cast<size_t>(nops));
}

} // namespace CPU::Recompiler

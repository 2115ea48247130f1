/*
 * Tracks at compile time which host register holds which guest register, and has the code
 * generator emit the loads, stores, copies, pushes and pops that this bookkeeping calls for. The
 * methods share m_state: allocation marks host registers in use, reads and writes bind guest
 * registers to them, and flushing or eviction stores dirty values and gives the registers back. A
 * scratch value owns its register and returns it on destruction, while a cached guest value gives
 * its register up through invalidation. Loads pass through two pending slots that UpdateLoadDelay
 * advances. Register configuration must come first, and saved states must be popped or dropped
 * before destruction.
 */
#include "core/cpu/recompiler/cpu_recompiler_register_cache.h"

#include "common/assert.h"
#include "common/log.h"

#include "core/cpu/recompiler/cpu_recompiler_code_generator.h"

#include <algorithm>

LOG_CHANNEL_NAMED(CPU_Recompiler, "CPU::Recompiler");

namespace CPU::Recompiler
{

// The guard of copies: a scratch value owns its register, so two copies would free it twice.
#define QB_FAIL_COPY_OF_SCRATCH()                                                                                      \
  Y_OnAssertFailed("Assertion failed: 'Can't copy a temporary register'", __FUNCTION__, __FILE__, __LINE__)

Value::Value(RegisterCache* regcache_, u64 constant_, RegSize size_, ValueFlags flags_)
    : regcache(regcache_), constant_value(constant_), size(size_), flags(flags_)
{
}

Value::Value(RegisterCache* regcache_, HostReg reg_, RegSize size_, ValueFlags flags_)
    : regcache(regcache_), host_reg(reg_), size(size_), flags(flags_)
{
}

Value::Value(const Value& other)
    : regcache(other.regcache), constant_value(other.constant_value), host_reg(other.host_reg), size(other.size),
      flags(other.flags)
{
  if (other.IsScratch())
    QB_FAIL_COPY_OF_SCRATCH();
}

Value::Value(Value&& other) noexcept
    : regcache(other.regcache), constant_value(other.constant_value), host_reg(other.host_reg), size(other.size),
      flags(other.flags)
{
  // Clear, not Release: ownership has moved here, so the source must forget the register without
  // freeing it, or its destructor would free it again.
  other.Clear();
}

Value::~Value()
{
  Release();
}

Value& Value::operator=(const Value& other)
{
  if (this == &other)
    return *this;
  if (other.IsScratch())
    QB_FAIL_COPY_OF_SCRATCH();

  // The old register goes back before the fields are overwritten, since host_reg is the only
  // record of which one this value owned.
  Release();
  regcache = other.regcache;
  constant_value = other.constant_value;
  host_reg = other.host_reg;
  size = other.size;
  flags = other.flags;
  return *this;
}

Value& Value::operator=(Value&& other) noexcept
{
  // Without this test a self-move would release the register and then clear the value.
  if (this == &other)
    return *this;

  Release();
  regcache = other.regcache;
  constant_value = other.constant_value;
  host_reg = other.host_reg;
  size = other.size;
  flags = other.flags;
  other.Clear();
  return *this;
}

// Keeps the low bits that fit the size: 0x12345678 becomes 0x5678 at RegSize_16 and 0x78 at
// RegSize_8. FromConstant applies this, so constants of equal size compare correctly as plain u64.
u64 Value::TruncateConstant(u64 cv, RegSize size)
{
  switch (size)
  {
  case RegSize_8:
    return cv & 0xFFu;
  case RegSize_16:
    return cv & 0xFFFFu;
  case RegSize_32:
    return cv & 0xFFFFFFFFu;
  default:
    return cv;
  }
}

// Sign-extends from the value's own size and returns the bits as u64. An 8-bit 0x80 gives
// 0xFFFFFFFFFFFFFF80, while a 32-bit 0x80 stays 0x80. Does not check that the value is a constant.
u64 Value::GetS64ConstantValue() const
{
  switch (size)
  {
  case RegSize_8:
    return static_cast<u64>(static_cast<s64>(static_cast<s8>(static_cast<u8>(constant_value))));
  case RegSize_16:
    return static_cast<u64>(static_cast<s64>(static_cast<s16>(static_cast<u16>(constant_value))));
  case RegSize_32:
    return static_cast<u64>(static_cast<s64>(static_cast<s32>(static_cast<u32>(constant_value))));
  default:
    return constant_value;
  }
}

// Emits no code. Widening a constant zero-extends it, so an 8-bit 0x80 viewed as 32 bits is 0x80;
// widening a register view merely relabels it and leaves the upper bits as they are. An invalid
// value yields an invalid one.
Value Value::ViewAsSize(RegSize view_size) const
{
  if (view_size == size)
  {
    // A view never owns: a scratch is seen through a plain register view.
    if (IsScratch())
      return FromHostReg(regcache, host_reg, size);
    return *this;
  }

  if (IsConstant())
    return FromConstant(TruncateConstant(constant_value, view_size), view_size);

  if (IsInHostRegister())
    return FromHostReg(regcache, host_reg, view_size);

  return Value();
}

// Leaves the flags as they were, so a scratch released here still looks owned and its destructor
// would free the register again. Use ReleaseAndClear unless the fields are overwritten right
// after, as the assignment operators do.
void Value::Release()
{
  if (IsScratch())
  {
    DebugAssert(IsInHostRegister() && regcache);
    regcache->FreeHostReg(host_reg);
  }
}

void Value::ReleaseAndClear()
{
  Release();
  Clear();
}

void Value::Clear()
{
  regcache = nullptr;
  constant_value = 0;
  host_reg = HostReg_Invalid;
  size = RegSize_8;
  flags = ValueFlags::None;
}

// Marks the register so that PushCallerSavedRegisters and PopCallerSavedRegisters pass over it.
// The register stays allocated.
void Value::Discard()
{
  DebugAssert(IsInHostRegister());
  regcache->DiscardHostReg(host_reg);
}

void Value::Undiscard()
{
  DebugAssert(IsInHostRegister());
  regcache->UndiscardHostReg(host_reg);
}

// A second handle on the same value that bypasses the scratch guard: for saved states, which refer to the registers
// of the live state rather than owning them.
static Value AliasOf(const Value& value)
{
  // Filled field by field, because copy construction asserts on a scratch. The result may carry
  // the Scratch flag without owning anything, so it must be cleared or moved back into m_state,
  // never simply destroyed.
  Value alias;
  alias.regcache = value.regcache;
  alias.constant_value = value.constant_value;
  alias.host_reg = value.host_reg;
  alias.size = value.size;
  alias.flags = value.flags;
  return alias;
}

RegisterCache::RegAllocState::RegAllocState()
{
  host_reg_state.fill(HostRegState_None);
  // Zero-filled arrays would name host register 0 and the first guest register, so empty slots get
  // the explicit "none" markers.
  callee_saved_order.fill(HostReg_Invalid);
  guest_reg_order.fill(Reg::count);
}

RegisterCache::RegisterCache(CodeGenerator& code_generator) : m_code_generator(code_generator)
{
  m_host_register_allocation_order.fill(HostReg_Invalid);
}

RegisterCache::~RegisterCache()
{
  // A saved state left here would hold scratch aliases whose destructors free registers that the
  // live state frees too.
  Assert(m_state_stack.empty());
  // Released while m_state is still whole, because releasing a scratch writes to its
  // host_reg_state.
  m_state.load_delay_value.ReleaseAndClear();
  m_state.next_load_delay_value.ReleaseAndClear();
}

// List position is priority: the allocator takes the first free entry.
void RegisterCache::SetHostRegAllocationOrder(std::initializer_list<HostReg> regs)
{
  DebugAssert(regs.size() <= HostReg_Count);
  u32 index = 0;
  for (HostReg reg : regs)
  {
    // A plain assignment that wipes other flags, so this must run before the caller-saved and
    // callee-saved setters, which only add theirs.
    m_state.host_reg_state[reg] = HostRegState_Usable;
    m_host_register_allocation_order[index++] = reg;
  }
  m_state.available_count = index;
}

void RegisterCache::SetCallerSavedHostRegs(std::initializer_list<HostReg> regs)
{
  for (HostReg reg : regs)
    m_state.host_reg_state[reg] |= HostRegState_CallerSaved;
}

void RegisterCache::SetCalleeSavedHostRegs(std::initializer_list<HostReg> regs)
{
  for (HostReg reg : regs)
    m_state.host_reg_state[reg] |= HostRegState_CalleeSaved;
}

void RegisterCache::SetCPUPtrHostReg(HostReg reg)
{
  m_cpu_ptr_host_register = reg;
}

Value RegisterCache::GetCPUPtr() const
{
  // The cast is needed because a Value holds a non-const cache pointer. The view is not a scratch,
  // so destroying it frees nothing.
  return Value::FromHostReg(const_cast<RegisterCache*>(this), m_cpu_ptr_host_register, RegSize_64);
}

bool RegisterCache::IsUsableHostReg(HostReg reg) const
{
  return (m_state.host_reg_state[reg] & HostRegState_Usable) != HostRegState_None;
}

bool RegisterCache::IsHostRegInUse(HostReg reg) const
{
  return (m_state.host_reg_state[reg] & HostRegState_InUse) != HostRegState_None;
}

bool RegisterCache::HasFreeHostRegister() const
{
  for (const HostRegState state : m_state.host_reg_state)
  {
    // Masking both bits and comparing with Usable tests two things at once: the register is in the
    // allocation order and is not taken.
    if ((state & (HostRegState_Usable | HostRegState_InUse)) == HostRegState_Usable)
      return true;
  }
  return false;
}

// Counts only registers in the allocation order. One outside it that was claimed by number is in
// use but not included.
u32 RegisterCache::GetUsedHostRegisters() const
{
  u32 count = 0;
  for (const HostRegState state : m_state.host_reg_state)
  {
    if ((state & (HostRegState_Usable | HostRegState_InUse)) == (HostRegState_Usable | HostRegState_InUse))
      count++;
  }
  return count;
}

u32 RegisterCache::GetFreeHostRegisters() const
{
  u32 count = 0;
  for (const HostRegState state : m_state.host_reg_state)
  {
    if ((state & (HostRegState_Usable | HostRegState_InUse)) == HostRegState_Usable)
      count++;
  }
  return count;
}

// Takes the first free register in allocation order. With none free it evicts the guest register
// at the end of the use order and scans again. Scratches and pending loads are not in that order,
// so they are never evicted; if they hold all the registers, this panics.
HostReg RegisterCache::AllocateHostReg(HostRegState state)
{
  for (;;)
  {
    if (m_state.allocator_inhibit_count > 0)
      Panic("Allocating when inhibited");

    for (u32 i = 0; i < m_state.available_count; i++)
    {
      const HostReg reg = m_host_register_allocation_order[i];
      if ((m_state.host_reg_state[reg] & (HostRegState_Usable | HostRegState_InUse)) == HostRegState_Usable)
      {
        AllocateHostReg(reg, state);
        return reg;
      }
    }

    // Everything is taken: write back the least recently used guest register and reuse its register.
    if (m_state.guest_reg_order_count == 0)
      break;
    // The flush stores the value if it is dirty before its register is reused, so the next read
    // can reload it. Plain views of that register held by callers go stale here.
    FlushGuestRegister(m_state.guest_reg_order[m_state.guest_reg_order_count - 1], true, true);
    if (!HasFreeHostRegister())
      break;
  }

  Panic("Failed to evict guest register for new allocation");
}

// Claims one particular register, even one outside the allocation order. Returns false and changes
// nothing if it is already in use.
bool RegisterCache::AllocateHostReg(HostReg reg, HostRegState state)
{
  if (IsHostRegInUse(reg))
    return false;

  m_state.host_reg_state[reg] |= state;

  // Callee-saved registers are pushed the first time they are used.
  if ((m_state.host_reg_state[reg] & (HostRegState_CalleeSaved | HostRegState_CalleeSavedAllocated)) ==
      HostRegState_CalleeSaved)
  {
    DebugAssert(m_state.callee_saved_order_count < HostReg_Count);
    // The current count is the slot for this push, so it is read before the increment below. The
    // flag set afterwards keeps later allocations from pushing the register again.
    m_code_generator.EmitPushHostReg(reg, GetActiveCalleeSavedRegisterCount());
    m_state.callee_saved_order[m_state.callee_saved_order_count++] = reg;
    m_state.host_reg_state[reg] |= HostRegState_CalleeSavedAllocated;
  }

  return true;
}

// Clears only the in-use bit. A Discarded mark stays until UndiscardHostReg, so the two discard
// calls must be paired, or the next holder of the register would be left out of the pushes around
// calls.
void RegisterCache::FreeHostReg(HostReg reg)
{
  DebugAssert(IsHostRegInUse(reg));
  m_state.host_reg_state[reg] &= ~HostRegState_InUse;
}

void RegisterCache::DiscardHostReg(HostReg reg)
{
  m_state.host_reg_state[reg] |= HostRegState_Discarded;
}

void RegisterCache::UndiscardHostReg(HostReg reg)
{
  m_state.host_reg_state[reg] &= ~HostRegState_Discarded;
}

// A register asked for by number must already be free, since this path does not evict;
// EnsureHostRegFree can clear it of guest values first.
Value RegisterCache::AllocateScratch(RegSize size, HostReg reg)
{
  if (reg == HostReg_Invalid)
  {
    reg = AllocateHostReg();
  }
  else
  {
    Assert(!IsHostRegInUse(reg));
    AllocateHostReg(reg);
  }

  return Value::FromScratch(this, reg, size);
}

// Frees the register only from cached guest values. If a scratch or a pending load owns it, it is
// still in use on return.
void RegisterCache::EnsureHostRegFree(HostReg reg)
{
  if (!IsHostRegInUse(reg))
    return;

  for (u8 i = 0; i < static_cast<u8>(Reg::count); i++)
  {
    const Value& value = m_state.guest_reg_state[i];
    if (value.IsInHostRegister() && value.host_reg == reg)
      FlushGuestRegister(static_cast<Reg>(i), true, true);
  }
}

// Slots follow those of the callee-saved registers: with three of those saved and two live
// registers to push, the positions are 3 and 4. Discarded registers are skipped.
u32 RegisterCache::PushCallerSavedRegisters() const
{
  u32 position = GetActiveCalleeSavedRegisterCount();
  u32 count = 0;
  for (HostReg reg = 0; reg < HostReg_Count; reg++)
  {
    if ((m_state.host_reg_state[reg] & (HostRegState_CallerSaved | HostRegState_InUse | HostRegState_Discarded)) ==
        (HostRegState_CallerSaved | HostRegState_InUse))
    {
      m_code_generator.EmitPushHostReg(reg, position + count);
      count++;
    }
  }
  return count;
}

// Works out the set again from the flags instead of remembering it. Between push and pop no
// caller-saved register may be allocated, freed or discarded, and no callee-saved one saved, or
// the registers and slots would no longer match.
u32 RegisterCache::PopCallerSavedRegisters() const
{
  u32 count = 0;
  for (HostReg reg = 0; reg < HostReg_Count; reg++)
  {
    if ((m_state.host_reg_state[reg] & (HostRegState_CallerSaved | HostRegState_InUse | HostRegState_Discarded)) ==
        (HostRegState_CallerSaved | HostRegState_InUse))
    {
      count++;
    }
  }
  if (count == 0)
    return 0;

  u32 position = GetActiveCalleeSavedRegisterCount() + count;
  // Runs downwards to mirror the push order. For slots 3 and 4, position starts at 5 and the
  // decrement before use gives 4, then 3. The loop condition also keeps an unsigned index from
  // wrapping past zero.
  for (HostReg reg = HostReg_Count; reg-- > 0;)
  {
    if ((m_state.host_reg_state[reg] & (HostRegState_CallerSaved | HostRegState_InUse | HostRegState_Discarded)) ==
        (HostRegState_CallerSaved | HostRegState_InUse))
    {
      m_code_generator.EmitPopHostReg(reg, --position);
    }
  }
  return count;
}

// Pushes, one by one, the registers flagged callee-saved that have not been saved yet. Later
// allocations then find them marked and emit no push.
void RegisterCache::ReserveCallerSavedRegisters()
{
  for (HostReg reg = 0; reg < HostReg_Count; reg++)
  {
    if ((m_state.host_reg_state[reg] & (HostRegState_CalleeSaved | HostRegState_CalleeSavedAllocated)) ==
        HostRegState_CalleeSaved)
    {
      m_code_generator.EmitPushHostReg(reg, GetActiveCalleeSavedRegisterCount());
      m_state.callee_saved_order[m_state.callee_saved_order_count++] = reg;
      m_state.host_reg_state[reg] |= HostRegState_CalleeSavedAllocated;
    }
  }
}

void RegisterCache::ReserveCalleeSavedRegisters()
{
  // Gathered first so that neighbours in the list can be pushed as pairs even when their register
  // numbers are not adjacent.
  std::array<HostReg, HostReg_Count> pending;
  u32 pending_count = 0;
  for (HostReg reg = 0; reg < HostReg_Count; reg++)
  {
    if ((m_state.host_reg_state[reg] & (HostRegState_CalleeSaved | HostRegState_CalleeSavedAllocated)) ==
        HostRegState_CalleeSaved)
    {
      pending[pending_count++] = reg;
    }
  }

  for (u32 i = 0; i < pending_count; i += 2)
  {
    if ((i + 1) < pending_count)
    {
      // The position is that of the first of the pair. Five pending registers with nothing saved
      // before go to 0, 2 and 4, the last as a single push.
      m_code_generator.EmitPushHostRegPair(pending[i], pending[i + 1], GetActiveCalleeSavedRegisterCount());
      m_state.callee_saved_order[m_state.callee_saved_order_count++] = pending[i];
      m_state.callee_saved_order[m_state.callee_saved_order_count++] = pending[i + 1];
      m_state.host_reg_state[pending[i]] |= HostRegState_CalleeSavedAllocated;
      m_state.host_reg_state[pending[i + 1]] |= HostRegState_CalleeSavedAllocated;
    }
    else
    {
      m_code_generator.EmitPushHostReg(pending[i], GetActiveCalleeSavedRegisterCount());
      m_state.callee_saved_order[m_state.callee_saved_order_count++] = pending[i];
      m_state.host_reg_state[pending[i]] |= HostRegState_CalleeSavedAllocated;
    }
  }
}

// With the CalleeSaved flag gone, AllocateHostReg emits no push for these registers. They never
// enter callee_saved_order either, so PopCalleeSavedRegisters will not restore them.
void RegisterCache::AssumeCalleeSavedRegistersAreSaved()
{
  for (HostRegState& state : m_state.host_reg_state)
  {
    if ((state & (HostRegState_CalleeSaved | HostRegState_CalleeSavedAllocated)) == HostRegState_CalleeSaved)
      state &= ~HostRegState_CalleeSaved;
  }
}

// Emits the pops in reverse order of saving. With five saved it pops the pair at 3, the pair at 1,
// then the single at 0. Pass commit as false when other exits from the same code still need their
// own pops, since the records then stay.
u32 RegisterCache::PopCalleeSavedRegisters(bool commit)
{
  const u32 count = m_state.callee_saved_order_count;
  if (count == 0)
    return 0;

  u32 i = count;
  while (i > 0)
  {
    if (i >= 2)
    {
      m_code_generator.EmitPopHostRegPair(m_state.callee_saved_order[i - 2], m_state.callee_saved_order[i - 1], i - 2);
      i -= 2;
    }
    else
    {
      m_code_generator.EmitPopHostReg(m_state.callee_saved_order[i - 1], i - 1);
      i--;
    }
  }

  if (commit)
  {
    for (u32 j = 0; j < count; j++)
    {
      m_state.host_reg_state[m_state.callee_saved_order[j]] &= ~HostRegState_CalleeSavedAllocated;
      m_state.callee_saved_order[j] = HostReg_Invalid;
    }
    m_state.callee_saved_order_count = 0;
  }

  return count;
}

// Empty both for an uncached guest register and for one cached as a constant.
std::optional<HostReg> RegisterCache::GetHostRegisterForGuestRegister(Reg guest_reg) const
{
  const Value& value = GetGuestRegisterValue(guest_reg);
  if (!value.IsInHostRegister())
    return std::nullopt;
  return value.host_reg;
}

// Returns a constant, a view of the cached register, or a scratch the caller owns. Passing cache
// as false matters only on a miss: a value already cached is still served from the cache.
Value RegisterCache::ReadGuestRegister(Reg guest_reg, bool cache, bool force_host_register, HostReg forced_host_reg)
{
  // r0 is never cached; a forced read gets a register cleared to zero.
  if (guest_reg == Reg::zero)
  {
    if (force_host_register)
    {
      Value temp = AllocateScratch(RegSize_32, forced_host_reg);
      // XOR of a register with itself gives zero whatever it held before.
      m_code_generator.EmitXor(temp.host_reg, temp.host_reg, temp);
      return temp;
    }
    return Value::FromConstantU32(0);
  }

  Value& cache_value = m_state.guest_reg_state[static_cast<u8>(guest_reg)];
  if (cache_value.IsValid())
  {
    if (cache_value.IsInHostRegister())
    {
      // Marks this register as most recently used, which makes it the last candidate if a later
      // allocation has to evict.
      PushRegisterToOrder(guest_reg);

      if (force_host_register && forced_host_reg != HostReg_Invalid && forced_host_reg != cache_value.host_reg)
      {
        // The cache keeps its own register; the caller gets a separate copy in the requested one,
        // and changes to that copy do not reach the guest register.
        Value temp = AllocateScratch(RegSize_32, forced_host_reg);
        m_code_generator.EmitCopyValue(forced_host_reg, cache_value);
        return temp;
      }

      return cache_value;
    }

    if (!force_host_register)
      return Value::FromConstant(cache_value.constant_value, cache_value.size);

    // A constant forced into a register: the cache now holds it there, still dirty when it was.
    HostReg reg;
    if (forced_host_reg == HostReg_Invalid)
    {
      reg = AllocateHostReg();
    }
    else
    {
      Assert(!IsHostRegInUse(forced_host_reg));
      AllocateHostReg(forced_host_reg);
      reg = forced_host_reg;
    }

    // Must be emitted while cache_value is still flagged as a constant, so the generator sees what
    // to copy.
    m_code_generator.EmitCopyValue(reg, cache_value);
    cache_value.regcache = this;
    cache_value.host_reg = reg;
    cache_value.flags = (cache_value.flags | ValueFlags::InHostRegister) & ~ValueFlags::Constant;
    // Constants hold no host register and so are not in the use order; this one joins it now.
    AppendRegisterToOrder(guest_reg);
    return cache_value;
  }

  HostReg reg;
  if (forced_host_reg == HostReg_Invalid)
  {
    reg = AllocateHostReg();
  }
  else
  {
    Assert(!IsHostRegInUse(forced_host_reg));
    AllocateHostReg(forced_host_reg);
    reg = forced_host_reg;
  }

  m_code_generator.EmitLoadGuestRegister(reg, guest_reg);

  // The caller owns the loaded register and the guest register stays uncached.
  if (!cache)
    return Value::FromScratch(this, reg, RegSize_32);

  cache_value = Value::FromHostReg(this, reg, RegSize_32);
  AppendRegisterToOrder(guest_reg);
  return cache_value;
}

Value RegisterCache::ReadGuestRegisterToScratch(Reg guest_reg)
{
  // Allocate before looking at the cache: the allocation may evict this very guest register, and
  // the check below then sees that and loads the stored value.
  Value value = AllocateScratch(RegSize_32);

  const Value& cache_value = m_state.guest_reg_state[static_cast<u8>(guest_reg)];
  if (cache_value.IsValid())
    m_code_generator.EmitCopyValue(value.host_reg, cache_value);
  else
    m_code_generator.EmitLoadGuestRegister(value.host_reg, guest_reg);

  return value;
}

// Takes over a scratch, records a constant without emitting code, or copies a plain view. The
// store is put off by marking the value dirty. The result does not own a register, except for r0,
// where the write is dropped and the argument is handed back with any ownership it had.
Value RegisterCache::WriteGuestRegister(Reg guest_reg, Value&& value)
{
  if (guest_reg == Reg::zero)
    return std::move(value);

  // A later write supersedes an earlier delayed load.
  if (m_state.load_delay_register == guest_reg)
  {
    m_state.load_delay_register = Reg::count;
    m_state.load_delay_value.ReleaseAndClear();
  }

  Value& cache_value = m_state.guest_reg_state[static_cast<u8>(guest_reg)];
  if (cache_value.IsInHostRegister() && value.IsInHostRegister() && cache_value.host_reg == value.host_reg)
  {
    // Done in place on the cached register.
    DebugAssert(!value.IsScratch());
    cache_value.size = value.size;
    cache_value.flags = (value.flags & ~ValueFlags::Scratch) | ValueFlags::Dirty;
    return cache_value;
  }

  // No flush, as the old value is being replaced. It must precede the assignments below, which
  // would overwrite host_reg and leave the old register marked in use with no holder.
  InvalidateGuestRegister(guest_reg);

  if (value.IsConstant())
  {
    cache_value = Value::FromConstant(value.constant_value, value.size);
    cache_value.SetDirty();
    return Value::FromConstant(value.constant_value, value.size);
  }

  DebugAssert(value.IsInHostRegister());
  if (value.IsScratch())
  {
    // The cache takes the scratch register over; it stays in use.
    cache_value =
        Value(this, value.host_reg, value.size, ValueFlags::Valid | ValueFlags::InHostRegister | ValueFlags::Dirty);
    // Clear, because a release by the argument's destructor would free the register the cache now
    // holds.
    value.Clear();
  }
  else
  {
    // Two guest registers never share a host register.
    const HostReg reg = AllocateHostReg();
    m_code_generator.EmitCopyValue(reg, value);
    cache_value = Value(this, reg, RegSize_32, ValueFlags::Valid | ValueFlags::InHostRegister | ValueFlags::Dirty);
  }

  AppendRegisterToOrder(guest_reg);
  return Value::FromHostReg(this, cache_value.host_reg, RegSize_32);
}

// Queues the value without touching the cached guest register, so reads still see the old value
// until UpdateLoadDelay has run twice.
void RegisterCache::WriteGuestRegisterDelayed(Reg guest_reg, Value&& value)
{
  if (guest_reg == Reg::zero)
    return;

  if (m_state.load_delay_register == guest_reg)
  {
    m_state.load_delay_register = Reg::count;
    m_state.load_delay_value.ReleaseAndClear();
  }
  m_code_generator.EmitCancelInterpreterLoadDelayForReg(guest_reg);

  // There is one slot for new loads, so UpdateLoadDelay must run between two delayed writes.
  Assert(m_state.next_load_delay_register == Reg::count);
  m_state.next_load_delay_register = guest_reg;
  if (value.IsScratch())
  {
    m_state.next_load_delay_value = std::move(value);
  }
  else
  {
    // A constant or view is copied into a scratch of its own, because the viewed register could be
    // rewritten or evicted before the load lands.
    Value scratch = AllocateScratch(RegSize_32);
    m_code_generator.EmitCopyValue(scratch.host_reg, value);
    m_state.next_load_delay_value = std::move(scratch);
  }
}

// Advances both slots by one step. With one call at the end of each instruction, a load in
// instruction 1 is queued, the first call makes it pending, instruction 2 still reads the old
// value, and the second call commits it for instruction 3.
void RegisterCache::UpdateLoadDelay()
{
  if (m_state.load_delay_register != Reg::count)
  {
    const Reg reg = m_state.load_delay_register;
    Value value = std::move(m_state.load_delay_value);
    // Reset before the write, because WriteGuestRegister cancels a pending load to the same
    // register and would take this one for an older load.
    m_state.load_delay_register = Reg::count;
    WriteGuestRegister(reg, std::move(value));
  }

  if (m_state.next_load_delay_register != Reg::count)
  {
    m_state.load_delay_register = m_state.next_load_delay_register;
    m_state.load_delay_value = std::move(m_state.next_load_delay_value);
    m_state.next_load_delay_register = Reg::count;
  }
}

// Drops the pending load without emitting anything; a load still in the next slot is untouched.
void RegisterCache::CancelLoadDelay()
{
  if (m_state.load_delay_register == Reg::count)
    return;

  m_state.load_delay_register = Reg::count;
  m_state.load_delay_value.ReleaseAndClear();
}

// Hands the pending load over as still delayed, whereas FlushLoadDelay completes it. Neither
// accepts a load in the next slot, so UpdateLoadDelay has to come first. With clear false the load
// stays tracked for code that continues past a side exit.
void RegisterCache::WriteLoadDelayToCPU(bool clear)
{
  Assert(m_state.next_load_delay_register == Reg::count);
  if (m_state.load_delay_register == Reg::count)
    return;

  m_code_generator.EmitStoreInterpreterLoadDelay(m_state.load_delay_register, m_state.load_delay_value);
  if (clear)
  {
    m_state.load_delay_register = Reg::count;
    m_state.load_delay_value.ReleaseAndClear();
  }
}

// Stores straight to the guest register and bypasses the cache. Flush a dirty cached copy of the
// same register beforehand, or its later store would overwrite the loaded value.
void RegisterCache::FlushLoadDelay(bool clear)
{
  Assert(m_state.next_load_delay_register == Reg::count);
  if (m_state.load_delay_register == Reg::count)
    return;

  m_code_generator.EmitStoreGuestRegister(m_state.load_delay_register, m_state.load_delay_value);
  if (clear)
  {
    m_state.load_delay_register = Reg::count;
    m_state.load_delay_value.ReleaseAndClear();
  }
}

// Emits a store only for a dirty value. Leaving it dirty suits a store on a side exit, since the
// main path must still emit its own.
void RegisterCache::FlushGuestRegister(Reg guest_reg, bool invalidate, bool clear_dirty)
{
  Value& cache_value = m_state.guest_reg_state[static_cast<u8>(guest_reg)];
  if (cache_value.IsDirty())
  {
    m_code_generator.EmitStoreGuestRegister(guest_reg, cache_value);
    if (clear_dirty)
      cache_value.ClearDirty();
  }

  if (invalidate)
    InvalidateGuestRegister(guest_reg);
}

// Discards the cached value without storing it, so a dirty one is lost unless it was flushed first
// or is being replaced.
void RegisterCache::InvalidateGuestRegister(Reg guest_reg)
{
  Value& cache_value = m_state.guest_reg_state[static_cast<u8>(guest_reg)];
  if (!cache_value.IsValid())
    return;

  if (cache_value.IsInHostRegister())
  {
    FreeHostReg(cache_value.host_reg);
    ClearRegisterFromOrder(guest_reg);
  }

  cache_value.Clear();
}

void RegisterCache::InvalidateAllNonDirtyGuestRegisters()
{
  for (u8 i = 0; i < static_cast<u8>(Reg::count); i++)
  {
    const Value& value = m_state.guest_reg_state[i];
    if (value.IsValid() && !value.IsDirty())
      InvalidateGuestRegister(static_cast<Reg>(i));
  }
}

void RegisterCache::FlushAllGuestRegisters(bool invalidate, bool clear_dirty)
{
  for (u8 i = 0; i < static_cast<u8>(Reg::count); i++)
    FlushGuestRegister(static_cast<Reg>(i), invalidate, clear_dirty);
}

// Constants are passed over, as they sit in no register that a call could overwrite.
void RegisterCache::FlushCallerSavedGuestRegisters(bool invalidate, bool clear_dirty)
{
  for (u8 i = 0; i < static_cast<u8>(Reg::count); i++)
  {
    const Value& value = m_state.guest_reg_state[i];
    if (value.IsInHostRegister() &&
        (m_state.host_reg_state[value.host_reg] & HostRegState_CallerSaved) != HostRegState_None)
    {
      FlushGuestRegister(static_cast<Reg>(i), invalidate, clear_dirty);
    }
  }
}

bool RegisterCache::EvictOneGuestRegister()
{
  if (m_state.guest_reg_order_count == 0)
    return false;

  FlushGuestRegister(m_state.guest_reg_order[m_state.guest_reg_order_count - 1], true, true);
  return HasFreeHostRegister();
}

// Closes the gap so the order stays dense: t0, t1, t2 without t1 becomes t0, t2. A missing entry
// panics, because each guest register held in a host register must be listed.
void RegisterCache::ClearRegisterFromOrder(Reg reg)
{
  const u32 count = m_state.guest_reg_order_count;
  for (u32 i = 0; i < count; i++)
  {
    if (m_state.guest_reg_order[i] == reg)
    {
      for (u32 j = i + 1; j < count; j++)
        m_state.guest_reg_order[j - 1] = m_state.guest_reg_order[j];
      m_state.guest_reg_order[count - 1] = Reg::count;
      m_state.guest_reg_order_count--;
      return;
    }
  }

  Panic("Clearing register from order not in order");
}

// Moves a listed register to the front: pushing t2 onto t0, t1, t2 gives t2, t0, t1.
void RegisterCache::PushRegisterToOrder(Reg reg)
{
  for (u32 i = 0; i < m_state.guest_reg_order_count; i++)
  {
    if (m_state.guest_reg_order[i] == reg)
    {
      for (u32 j = i; j > 0; j--)
        m_state.guest_reg_order[j] = m_state.guest_reg_order[j - 1];
      m_state.guest_reg_order[0] = reg;
      return;
    }
  }

  Panic("Attempt to push register which is not ordered");
}

// Inserts at the front, as the most recently used entry. The register must not be listed already,
// or a later removal would leave a duplicate behind.
void RegisterCache::AppendRegisterToOrder(Reg reg)
{
  DebugAssert(m_state.guest_reg_order_count < HostReg_Count);
  for (u32 j = m_state.guest_reg_order_count; j > 0; j--)
    m_state.guest_reg_order[j] = m_state.guest_reg_order[j - 1];
  m_state.guest_reg_order[0] = reg;
  m_state.guest_reg_order_count++;
}

// Emits no code. Scratches held by callers at this point must stay held until PopState, which
// marks their registers in use again.
void RegisterCache::PushState()
{
  // Cached guest values never own scratch registers; copying one that did would assert.
  RegAllocState saved;
  saved.host_reg_state = m_state.host_reg_state;
  saved.callee_saved_order = m_state.callee_saved_order;
  saved.guest_reg_state = m_state.guest_reg_state;
  saved.guest_reg_order = m_state.guest_reg_order;
  saved.available_count = m_state.available_count;
  saved.callee_saved_order_count = m_state.callee_saved_order_count;
  saved.guest_reg_order_count = m_state.guest_reg_order_count;
  saved.allocator_inhibit_count = m_state.allocator_inhibit_count;
  saved.load_delay_register = m_state.load_delay_register;
  saved.load_delay_value = AliasOf(m_state.load_delay_value);
  saved.next_load_delay_register = m_state.next_load_delay_register;
  saved.next_load_delay_value = AliasOf(m_state.next_load_delay_value);
  // Moved, because copying a state with a pending scratch would hit the copy assertion.
  m_state_stack.push_back(std::move(saved));
}

// Undoes bookkeeping only, not emitted code. Scratches allocated since PushState must be released
// before this, as the restored state no longer marks their registers in use.
void RegisterCache::PopState()
{
  Assert(!m_state_stack.empty());

  // The saved slots refer to the same registers: drop the live handles without releasing them.
  m_state.load_delay_value.Clear();
  m_state.next_load_delay_value.Clear();
  m_state = std::move(m_state_stack.back());
  m_state_stack.pop_back();
}

void RegisterCache::DropSavedStates()
{
  // Saved slots only alias the live registers.
  for (RegAllocState& saved : m_state_stack)
  {
    saved.load_delay_value.Clear();
    saved.next_load_delay_value.Clear();
  }
  m_state_stack.clear();
}

// A counter, so calls may nest. It is part of the saved state, so PopState brings back the count
// from the time of PushState.
void RegisterCache::InhibitAllocation()
{
  m_state.allocator_inhibit_count++;
}

void RegisterCache::UninhibitAllocation()
{
  Assert(m_state.allocator_inhibit_count > 0);
  m_state.allocator_inhibit_count--;
}

} // namespace CPU::Recompiler

/*
 * Gives generated code plain functions for guest loads and stores, each resolving a handler
 * through the table the CPU state points at. A few size-templated helpers do the work: the checked
 * ones test alignment, call the handler and turn a raised bus_error into a return code, while the
 * unchecked ones go straight to the handler. The LWL/LWR variants build on the word read and then
 * adjust pending_ticks. The selectors hand out the entry addresses, and the caller's choice of
 * checked or unchecked fixes how the result must be decoded.
 */
#include "core/cpu/cpu_recompiler_thunks.h"

#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"

namespace CPU::Recompiler::Thunks
{

template<MemoryAccessSize size>
ALWAYS_INLINE static Bus::MemoryReadHandler GetReadHandler(u32 address)
{
  // The upper address bits pick a block of handler pointers and the next ten bits a page within
  // it, hence the 0x3FF mask. Neither pointer is tested, so both levels must be filled in for the
  // address.
  void* const* const block =
      g_state.memory_handlers->windows[static_cast<u32>(size)][0][address >> Bus::MEMORY_LUT_WINDOW_SHIFT];
  return reinterpret_cast<Bus::MemoryReadHandler>(block[(address >> Bus::MEMORY_LUT_PAGE_SHIFT) & 0x3FF]);
}

template<MemoryAccessSize size>
ALWAYS_INLINE static Bus::MemoryWriteHandler GetWriteHandler(u32 address)
{
  // Index 1 is the write side, index 0 the read side. The table stores untyped pointers, so this
  // index and the cast below have to agree.
  void* const* const block =
      g_state.memory_handlers->windows[static_cast<u32>(size)][1][address >> Bus::MEMORY_LUT_WINDOW_SHIFT];
  return reinterpret_cast<Bus::MemoryWriteHandler>(block[(address >> Bus::MEMORY_LUT_PAGE_SHIFT) & 0x3FF]);
}

// For example, 0x80000002 passes as a halfword address but fails as a word address, and a byte
// access cannot be misaligned.
template<MemoryAccessSize size>
ALWAYS_INLINE static bool IsMisaligned(u32 address)
{
  if constexpr (size == MemoryAccessSize::HalfWord)
    return (address & 1) != 0;
  else if constexpr (size == MemoryAccessSize::Word)
    return (address & 3) != 0;
  else
    return false;
}

template<MemoryAccessSize size>
ALWAYS_INLINE static u64 CheckedRead(u32 address)
{
  // Alignment is tested before the lookup, so a misaligned access reaches no handler and causes no
  // device side effects.
  if (IsMisaligned<size>(address))
  {
    g_state.cop0_regs.bad_vaddr = address;
    // Negating in 64 bits turns ADEL (4) into 0xFFFFFFFFFFFFFFFC. A sign test tells that from
    // data, whose upper half is zero even for 0xFFFFFFFF.
    return static_cast<u64>(-static_cast<s64>(Exception::ADEL));
  }

  const u32 value = GetReadHandler<size>(address)(address);
  if (g_state.bus_error) [[unlikely]]
  {
    // Consumed here; left set, it would make the next checked access report this error again.
    g_state.bus_error = false;
    return static_cast<u64>(-static_cast<s64>(Exception::DBE));
  }

  return value;
}

// Status codes need no negation here, as no data shares the return value; 0 is free to mean
// success.
template<MemoryAccessSize size>
ALWAYS_INLINE static u32 CheckedWrite(u32 address, u32 value)
{
  if (IsMisaligned<size>(address))
  {
    g_state.cop0_regs.bad_vaddr = address;
    return static_cast<u32>(Exception::ADES);
  }

  GetWriteHandler<size>(address)(address, value);
  if (g_state.bus_error) [[unlikely]]
  {
    g_state.bus_error = false;
    return static_cast<u32>(Exception::DBE);
  }

  return 0;
}

template<bool left>
ALWAYS_INLINE static u32 UncheckedReadLeftRight(u32 address)
{
  const u32 aligned = address & ~3u;
  const u32 value = GetReadHandler<MemoryAccessSize::Word>(aligned)(aligned);
  // The saving depends on the unaligned address, because masking has removed the low bits that
  // tell which part of the word is used.
  g_state.pending_ticks -= GetLoadLeftRightSaving(address, left);
  return value;
}

template<bool left>
ALWAYS_INLINE static u64 CheckedReadLeftRight(u32 address)
{
  // The masked address cannot fail the alignment test, so a negative result here means a bus
  // error, and in that case no ticks are given back.
  const u64 result = CheckedRead<MemoryAccessSize::Word>(address & ~3u);
  if (static_cast<s64>(result) >= 0)
    g_state.pending_ticks -= GetLoadLeftRightSaving(address, left);
  return result;
}

const void* GetLoadLeftRightThunk(bool left, bool checked)
{
  if (checked)
    return left ? reinterpret_cast<const void*>(&ReadMemoryWordLeft)
                : reinterpret_cast<const void*>(&ReadMemoryWordRight);
  return left ? reinterpret_cast<const void*>(&UncheckedReadMemoryWordLeft)
              : reinterpret_cast<const void*>(&UncheckedReadMemoryWordRight);
}

// The checked entry returns 64 bits and the unchecked one 32, so the caller must decode the result
// to match the flag it passed.
const void* GetReadThunk(MemoryAccessSize size, bool checked)
{
  switch (size)
  {
  case MemoryAccessSize::Byte:
    return checked ? reinterpret_cast<const void*>(&ReadMemoryByte)
                   : reinterpret_cast<const void*>(&UncheckedReadMemoryByte);
  case MemoryAccessSize::HalfWord:
    return checked ? reinterpret_cast<const void*>(&ReadMemoryHalfWord)
                   : reinterpret_cast<const void*>(&UncheckedReadMemoryHalfWord);
  default:
    return checked ? reinterpret_cast<const void*>(&ReadMemoryWord)
                   : reinterpret_cast<const void*>(&UncheckedReadMemoryWord);
  }
}

// Checked entries return a status to test; unchecked ones return nothing, so their return register
// must not be read.
const void* GetWriteThunk(MemoryAccessSize size, bool checked)
{
  switch (size)
  {
  case MemoryAccessSize::Byte:
    return checked ? reinterpret_cast<const void*>(&WriteMemoryByte)
                   : reinterpret_cast<const void*>(&UncheckedWriteMemoryByte);
  case MemoryAccessSize::HalfWord:
    return checked ? reinterpret_cast<const void*>(&WriteMemoryHalfWord)
                   : reinterpret_cast<const void*>(&UncheckedWriteMemoryHalfWord);
  default:
    return checked ? reinterpret_cast<const void*>(&WriteMemoryWord)
                   : reinterpret_cast<const void*>(&UncheckedWriteMemoryWord);
  }
}

} // namespace CPU::Recompiler::Thunks

// These wrappers give the templates fixed, non-template signatures whose addresses the selectors
// can take.
u64 CPU::Recompiler::Thunks::ReadMemoryByte(u32 address)
{
  return CheckedRead<MemoryAccessSize::Byte>(address);
}

u64 CPU::Recompiler::Thunks::ReadMemoryHalfWord(u32 address)
{
  return CheckedRead<MemoryAccessSize::HalfWord>(address);
}

u64 CPU::Recompiler::Thunks::ReadMemoryWord(u32 address)
{
  return CheckedRead<MemoryAccessSize::Word>(address);
}

u32 CPU::Recompiler::Thunks::WriteMemoryByte(u32 address, u32 value)
{
  return CheckedWrite<MemoryAccessSize::Byte>(address, value);
}

u32 CPU::Recompiler::Thunks::WriteMemoryHalfWord(u32 address, u32 value)
{
  return CheckedWrite<MemoryAccessSize::HalfWord>(address, value);
}

u32 CPU::Recompiler::Thunks::WriteMemoryWord(u32 address, u32 value)
{
  return CheckedWrite<MemoryAccessSize::Word>(address, value);
}

u32 CPU::Recompiler::Thunks::UncheckedReadMemoryByte(u32 address)
{
  return GetReadHandler<MemoryAccessSize::Byte>(address)(address);
}

u32 CPU::Recompiler::Thunks::UncheckedReadMemoryHalfWord(u32 address)
{
  return GetReadHandler<MemoryAccessSize::HalfWord>(address)(address);
}

u32 CPU::Recompiler::Thunks::UncheckedReadMemoryWord(u32 address)
{
  return GetReadHandler<MemoryAccessSize::Word>(address)(address);
}

void CPU::Recompiler::Thunks::UncheckedWriteMemoryByte(u32 address, u32 value)
{
  GetWriteHandler<MemoryAccessSize::Byte>(address)(address, value);
}

void CPU::Recompiler::Thunks::UncheckedWriteMemoryHalfWord(u32 address, u32 value)
{
  GetWriteHandler<MemoryAccessSize::HalfWord>(address)(address, value);
}

void CPU::Recompiler::Thunks::UncheckedWriteMemoryWord(u32 address, u32 value)
{
  GetWriteHandler<MemoryAccessSize::Word>(address)(address, value);
}

u64 CPU::Recompiler::Thunks::ReadMemoryWordLeft(u32 address)
{
  return CheckedReadLeftRight<true>(address);
}

u64 CPU::Recompiler::Thunks::ReadMemoryWordRight(u32 address)
{
  return CheckedReadLeftRight<false>(address);
}

u32 CPU::Recompiler::Thunks::UncheckedReadMemoryWordLeft(u32 address)
{
  return UncheckedReadLeftRight<true>(address);
}

u32 CPU::Recompiler::Thunks::UncheckedReadMemoryWordRight(u32 address)
{
  return UncheckedReadLeftRight<false>(address);
}

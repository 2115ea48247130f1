#pragma once

#include "common/types.h"

#include "core/cpu/cpu_types.h"

// Guest memory access for generated code, through the handler table the CPU state points at.
namespace CPU::Recompiler::Thunks
{

// Checked: alignment and bus errors come back as codes, never raised. Reads return the value zero-extended, or the
// negated exception code (-4 address error, -7 bus error); writes return 0, 5 (address error) or 7 (bus error).
u64 ReadMemoryByte(u32 address);
u64 ReadMemoryHalfWord(u32 address);
u64 ReadMemoryWord(u32 address);
u32 WriteMemoryByte(u32 address, u32 value);
u32 WriteMemoryHalfWord(u32 address, u32 value);
u32 WriteMemoryWord(u32 address, u32 value);

// Unchecked: the handler is called and nothing else; bus_error is left as the handler leaves it.
u32 UncheckedReadMemoryByte(u32 address);
u32 UncheckedReadMemoryHalfWord(u32 address);
u32 UncheckedReadMemoryWord(u32 address);
void UncheckedWriteMemoryByte(u32 address, u32 value);
void UncheckedWriteMemoryHalfWord(u32 address, u32 value);
void UncheckedWriteMemoryWord(u32 address, u32 value);

// LWL and LWR: address is the instruction's own, unaligned; the aligned word is read and returned whole (checked:
// or the negated code), with the ticks given back that the instruction's part of the word saves.
u64 ReadMemoryWordLeft(u32 address);
u64 ReadMemoryWordRight(u32 address);
u32 UncheckedReadMemoryWordLeft(u32 address);
u32 UncheckedReadMemoryWordRight(u32 address);

// The entry point generated code calls for an access of the given size.
const void* GetReadThunk(MemoryAccessSize size, bool checked);
const void* GetWriteThunk(MemoryAccessSize size, bool checked);
const void* GetLoadLeftRightThunk(bool left, bool checked);

} // namespace CPU::Recompiler::Thunks

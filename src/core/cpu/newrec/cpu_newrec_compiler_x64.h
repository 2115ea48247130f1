// The NewRec x86-64 back end's entry for the code cache.
#pragma once

#include "core/cpu/cpu_code_cache_private.h"

namespace CPU::NewRec
{

// Compiles block into the code buffers; false when the assembler failed, and the block is then interpreted.
bool CompileBlockWithBackEnd(CodeCache::Block* block, const void** host_code, u32* host_code_size);

// r15 holds pending_ticks from the dispatcher through every block and thunk; the field in the state is current only
// around calls out of generated code, which store it before and load it after.
inline constexpr u32 PENDING_TICKS_HOST_REG = 15;

// Far code one load/store thunk may need at most.
inline constexpr u32 MAX_LOADSTORE_THUNK_SIZE = 128;

// Emits the slow path of one fastmem access site into thunk_code and pads the rest of the site with NOPs; returns
// the bytes emitted.
u32 CompileLoadStoreThunk(void* thunk_code, u32 thunk_space, void* code_address, u32 code_size, s32 cycles_to_add,
                          s32 cycles_to_remove, u32 gpr_bitmask, u8 address_register, u8 data_register,
                          MemoryAccessSize size, bool is_signed, bool is_load,
                          CodeCache::LoadLeftRight left_right = CodeCache::LoadLeftRight::None);

// Rewrites a faulting fastmem access site (runs in signal context). True when the site now jumps to a thunk of its
// own; false when far code was too short for one and the site calls the shared slow path, which keeps using the
// site's record, so the record must stay.
bool BackpatchLoadStore(void* host_pc, const CodeCache::LoadstoreBackpatchInfo& info);

} // namespace CPU::NewRec

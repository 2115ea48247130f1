// The NewRec x86-64 back end's entry for the code cache.
#pragma once

#include "core/cpu_code_cache_private.h"

namespace CPU::NewRec
{

// Compiles block into the code buffers; false when the assembler failed, and the block is then interpreted.
bool CompileBlockWithBackEnd(CodeCache::Block* block, const void** host_code, u32* host_code_size);

} // namespace CPU::NewRec

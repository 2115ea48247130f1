#pragma once

#include "core/cpu/cpu_code_cache_private.h"

// The block compiler of the recompiler modes, answered by a test compiler while one is set.
namespace RecompilerSeams
{
using Compiler = bool (*)(CPU::CodeCache::Block* block, const void** host_code, u32* host_code_size);
extern Compiler compiler;
// A fault put into the register-cache recompiler's translations for the fuzzer's own test: while set, the first subu
// of each block is compiled with its two source registers swapped (the block's words are restored afterwards).
extern bool swap_subu_operands;
// Blocks handed to the compiler (real or test) so far.
extern u32 compiled_blocks;
} // namespace RecompilerSeams

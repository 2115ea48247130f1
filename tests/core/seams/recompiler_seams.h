#pragma once

#include "core/cpu_code_cache_private.h"

// The block compiler of the recompiler modes, answered by a test compiler while one is set.
namespace RecompilerSeams
{
using Compiler = bool (*)(CPU::CodeCache::Block* block, const void** host_code, u32* host_code_size);
extern Compiler compiler;
} // namespace RecompilerSeams

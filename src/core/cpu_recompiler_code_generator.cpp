#include "core/cpu_code_cache_private.h"

// STAND-IN(recompiler): no block compiler exists, so no block gets host code and the recompiler modes run the
// interpreter; the register-cache and NewRec compilers replace these.

bool CPU::Recompiler::IsCompilerAvailable()
{
  return false;
}

bool CPU::Recompiler::CompileBlock(CodeCache::Block* block, const void** host_code, u32* host_code_size)
{
  return false;
}

void CPU::Recompiler::BackpatchLoadStore(void* host_pc, const CodeCache::LoadstoreBackpatchInfo& info) {}

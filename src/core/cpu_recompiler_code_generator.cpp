#include "core/cpu_recompiler_code_generator.h"

#include "common/assert.h"

#include "core/cpu_code_cache_private.h"

// STAND-IN(recompiler): no block compiler exists, so no block gets host code and the recompiler modes run the
// interpreter, and the code generator's cycle accounting is missing; the register-cache block compiler replaces these.

bool CPU::Recompiler::IsCompilerAvailable()
{
  return false;
}

bool CPU::Recompiler::CompileBlock(CodeCache::Block* block, const void** host_code, u32* host_code_size)
{
  return false;
}

void CPU::Recompiler::BackpatchLoadStore(void* host_pc, const CodeCache::LoadstoreBackpatchInfo& info) {}

void CPU::Recompiler::CodeGenerator::AddPendingCycles(bool commit)
{
  Panic("No block compiler");
}

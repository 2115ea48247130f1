#include "recompiler_seams.h"

#include "core/cpu_code_cache_private.h"

#include "seam.h"

RecompilerSeams::Compiler RecompilerSeams::compiler = nullptr;

QB_SEAM(CPU_Recompiler_IsCompilerAvailable, bool, ())
{
  return RecompilerSeams::compiler != nullptr || QB_REAL(CPU_Recompiler_IsCompilerAvailable)();
}

QB_SEAM(CPU_Recompiler_CompileBlock, bool, (CPU::CodeCache::Block * block, const void** host_code, u32* host_code_size))
{
  if (RecompilerSeams::compiler)
    return RecompilerSeams::compiler(block, host_code, host_code_size);
  return QB_REAL(CPU_Recompiler_CompileBlock)(block, host_code, host_code_size);
}

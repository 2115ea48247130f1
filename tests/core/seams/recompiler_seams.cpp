/*
 * Counts each block given to the compiler, then has it translated by the test compiler if set, or
 * else by the real one, optionally with one instruction altered. The test compiler takes
 * precedence, so swap_subu_operands has no effect while it is set.
 */
#include "recompiler_seams.h"

#include "core/cpu/cpu_code_cache_private.h"

#include "seam.h"

RecompilerSeams::Compiler RecompilerSeams::compiler = nullptr;
bool RecompilerSeams::swap_subu_operands = false;
u32 RecompilerSeams::compiled_blocks = 0;

QB_SEAM(CPU_Recompiler_IsCompilerAvailable, bool, ())
{
  return RecompilerSeams::compiler != nullptr || QB_REAL(CPU_Recompiler_IsCompilerAvailable)();
}

QB_SEAM(CPU_Recompiler_CompileBlock, bool, (CPU::CodeCache::Block * block, const void** host_code, u32* host_code_size))
{
  RecompilerSeams::compiled_blocks++;
  if (RecompilerSeams::compiler)
    return RecompilerSeams::compiler(block, host_code, host_code_size);
  if (!RecompilerSeams::swap_subu_operands)
    return QB_REAL(CPU_Recompiler_CompileBlock)(block, host_code, host_code_size);

  // These are the block's own words, edited in place, so the change must be undone before
  // returning.
  CPU::Instruction* const words = block->Instructions();
  CPU::Instruction* subu = nullptr;
  for (u32 i = 0; i < block->size && !subu; i++)
  {
    if (words[i].op() == 0 && words[i].funct() == 0x23)
      subu = &words[i];
  }
  const u32 original = subu ? subu->bits : 0;
  // Bits 21-25 hold rs and bits 16-20 hold rt; the mask clears both. With rs 4, rt 5 and rd 2,
  // 0x00851023 becomes 0x00A41023.
  if (subu)
    subu->bits = (original & ~0x03FF0000u) | (subu->rt() << 21) | (subu->rs() << 16);
  const bool result = QB_REAL(CPU_Recompiler_CompileBlock)(block, host_code, host_code_size);
  // The result is held back until here so that the word is restored after a failed compilation
  // too.
  if (subu)
    subu->bits = original;
  return result;
}

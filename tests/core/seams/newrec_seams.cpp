/*
 * Counts the blocks given to the compiler and, on request, alters one instruction word for the
 * length of that call.
 */
#include "newrec_seams.h"

#include "core/cpu/newrec/cpu_newrec_compiler_x64.h"

#include "seam.h"

bool NewRecSeams::swap_subu_operands = false;
u32 NewRecSeams::compiled_blocks = 0;

QB_SEAM(CPU_NewRec_CompileBlockWithBackEnd, bool,
        (CPU::CodeCache::Block * block, const void** host_code, u32* host_code_size))
{
  NewRecSeams::compiled_blocks++;
  if (!NewRecSeams::swap_subu_operands)
    return QB_REAL(CPU_NewRec_CompileBlockWithBackEnd)(block, host_code, host_code_size);

  CPU::Instruction* const words = block->Instructions();
  CPU::Instruction* subu = nullptr;
  for (u32 i = 0; i < block->size && !subu; i++)
  {
    // Opcode 0 with function code 0x23 is subu.
    if (words[i].op() == 0 && (words[i].bits & 0x3F) == 0x23)
      subu = &words[i];
  }
  const u32 original = subu ? subu->bits : 0;
  if (subu)
  {
    const u32 rs = (original >> 21) & 31, rt = (original >> 16) & 31;
    // The mask clears bits 16 to 25, which hold both register numbers: rs 4 and rt 5 become rs 5
    // and rt 4.
    subu->bits = (original & ~0x03FF0000u) | (rt << 21) | (rs << 16);
  }
  const bool result = QB_REAL(CPU_NewRec_CompileBlockWithBackEnd)(block, host_code, host_code_size);
  // Put back whether or not compilation succeeded.
  if (subu)
    subu->bits = original;
  return result;
}

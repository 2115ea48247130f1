#pragma once

#include "core/cpu/cpu_types.h"

class SmallStringBase;

namespace CPU
{

// The assembly text of one instruction word as if it stood at pc. A GTE command is appended to dest; every other
// instruction replaces its contents.
void DisassembleInstruction(SmallStringBase* dest, u32 pc, u32 bits);

// Appends the current values of the registers and memory the instruction uses.
void DisassembleInstructionComment(SmallStringBase* dest, u32 pc, u32 bits);

// Expand one format of the tables: "$"-operands from the instruction's fields, or their current values.
void FormatInstruction(SmallStringBase* dest, Instruction inst, u32 pc, const char* format);
void FormatComment(SmallStringBase* dest, Instruction inst, u32 pc, const char* format);

} // namespace CPU

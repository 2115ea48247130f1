#pragma once

#include "common/types.h"

// A fault put into NewRec's translations for the fuzzer's own test: while set, the first subu of each block is
// compiled with its two source registers swapped (the block's instruction words are restored afterwards).
namespace NewRecSeams
{
extern bool swap_subu_operands;
// Blocks handed to the compiler so far.
extern u32 compiled_blocks;
} // namespace NewRecSeams

#pragma once

#include "common/types.h"

namespace ParallelPort {

// The expansion-1 window (offsets within 0x1F000000-0x1F7FFFFF).
u8 ReadByte(u32 offset);
void WriteByte(u32 offset, u8 value);

// Instruction words for fetches and cache fills from the window.
void ReadCode(u32 offset, u32* words, u32 word_count);

} // namespace ParallelPort

#pragma once

#include "common/types.h"

namespace MDEC {

u32 ReadRegister(u32 offset);
void WriteRegister(u32 offset, u32 value);

// DMA channel 0 into the input FIFO, channel 1 out of the output FIFO.
void DMAWrite(const u32* words, u32 word_count);
void DMARead(u32* words, u32 word_count);

// The DMA controller shortens its slices while a macroblock is being decoded.
bool IsDecodingMacroblock();

} // namespace MDEC

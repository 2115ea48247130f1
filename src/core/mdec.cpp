#include "core/mdec.h"

// A decoder that is not emulated yet: reads give 0, writes and input words are dropped, and its output FIFO is
// always empty, so DMA reads leave the destination untouched.

u32 MDEC::ReadRegister(u32 offset)
{
  return 0;
}

void MDEC::WriteRegister(u32 offset, u32 value)
{
}

void MDEC::DMAWrite(const u32* words, u32 word_count)
{
}

void MDEC::DMARead(u32* words, u32 word_count)
{
}

bool MDEC::IsDecodingMacroblock()
{
  return false;
}

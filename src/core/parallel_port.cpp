#include "core/parallel_port.h"

// No device on the parallel port yet: the window reads as an empty bus.

u8 ParallelPort::ReadByte(u32 offset)
{
  return 0xFF;
}

void ParallelPort::WriteByte(u32 offset, u8 value)
{
}

void ParallelPort::ReadCode(u32 offset, u32* words, u32 word_count)
{
  for (u32 i = 0; i < word_count; i++)
    words[i] = 0xFFFFFFFFu;
}

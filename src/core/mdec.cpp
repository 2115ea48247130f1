#include "core/mdec.h"

// Registers of a device that is not emulated yet: reads give 0, writes are dropped.

u32 MDEC::ReadRegister(u32 offset)
{
  return 0;
}

void MDEC::WriteRegister(u32 offset, u32 value)
{
}

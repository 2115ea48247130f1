#include "core/pad.h"

// Registers of a device that is not emulated yet: reads give 0, writes are dropped.

u32 Pad::ReadRegister(u32 offset)
{
  return 0;
}

void Pad::WriteRegister(u32 offset, u32 value)
{
}

#include "core/timers.h"

// Registers of a device that is not emulated yet: reads give 0, writes are dropped.

u32 Timers::ReadRegister(u32 offset)
{
  return 0;
}

void Timers::WriteRegister(u32 offset, u32 value)
{
}

// Nothing derives from the clock yet.
void Timers::CPUClocksChanged()
{
}

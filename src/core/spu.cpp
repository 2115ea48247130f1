#include "core/spu.h"

// Registers of a device that is not emulated yet: reads give 0, writes are dropped.

u16 SPU::ReadRegister(u32 offset)
{
  return 0;
}

void SPU::WriteRegister(u32 offset, u16 value)
{
}

// Nothing derives from the clock yet.
void SPU::CPUClockChanged()
{
}

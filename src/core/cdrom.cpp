#include "core/cdrom.h"

// Registers of a device that is not emulated yet: reads give 0, writes are dropped.

u8 CDROM::ReadRegister(u32 offset)
{
  return 0;
}

void CDROM::WriteRegister(u32 offset, u8 value)
{
}

// Nothing derives from the clock yet.
void CDROM::CPUClockChanged()
{
}

// Stand-in until the drive is emulated: no CD audio is ever queued.
u32 CDROM::GetAudioFrame()
{
  return 0;
}

#include "core/pad.h"

// A port that is not emulated yet: reads give 0, writes are dropped and it never transmits.

u32 Pad::ReadRegister(u32 offset)
{
  return 0;
}

void Pad::WriteRegister(u32 offset, u32 value) {}

bool Pad::IsTransmitting()
{
  return false;
}

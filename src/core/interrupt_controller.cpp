#include "core/interrupt_controller.h"

// Registers of a device that is not emulated yet: reads give 0, writes are dropped.

u32 InterruptController::ReadRegister(u32 offset)
{
  return 0;
}

void InterruptController::WriteRegister(u32 offset, u32 value)
{
}

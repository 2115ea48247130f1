#include "core/dma.h"

// Registers of a device that is not emulated yet: reads give 0, writes are dropped.

u32 DMA::ReadRegister(u32 offset)
{
  return 0;
}

void DMA::WriteRegister(u32 offset, u32 value)
{
}

// Stand-in until the controller is emulated: no request starts a transfer.
void DMA::SetRequest(Channel channel, bool request)
{
}

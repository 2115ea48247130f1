#pragma once

#include "common/types.h"

namespace DMA {

// The seven channels; the value is the channel number.
enum class Channel : u32
{
  MDECin = 0,
  MDECout = 1,
  GPU = 2,
  CDROM = 3,
  SPU = 4,
  PIO = 5,
  OTC = 6,
  MaxCount
};

// Devices report their request level here whenever it may have changed.
void SetRequest(Channel channel, bool request);

u32 ReadRegister(u32 offset);
void WriteRegister(u32 offset, u32 value);

} // namespace DMA

#pragma once

#include "common/types.h"

class StateWrapper;

namespace InterruptController
{

// Interrupt lines; the value is the line's bit in the status, mask and line-state words.
enum class IRQ : u32
{
  VBlank = 0,
  GPU = 1,
  CDROM = 2,
  DMA = 3,
  Timer0 = 4,
  Timer1 = 5,
  Timer2 = 6,
  Pad = 7,
  SIO = 8,
  SPU = 9,
  Lightgun = 10,
  MaxCount
};

void Reset();
bool DoState(StateWrapper& sw);

// Drives a line; a low-to-high change latches it in the status word.
void SetLineState(IRQ irq, bool state);

// Word offsets 0 (status, acknowledged by writing 0 bits) and 4 (mask).
u32 ReadRegister(u32 offset);
void WriteRegister(u32 offset, u32 value);

} // namespace InterruptController

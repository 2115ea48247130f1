#pragma once

#include "common/types.h"

namespace Pad
{

u32 ReadRegister(u32 offset);
void WriteRegister(u32 offset, u32 value);

// True while a serial transfer is in progress.
bool IsTransmitting();

} // namespace Pad

#pragma once

#include "common/types.h"

namespace DMA {

u32 ReadRegister(u32 offset);
void WriteRegister(u32 offset, u32 value);

} // namespace DMA

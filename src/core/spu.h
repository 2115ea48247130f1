#pragma once

#include "common/types.h"

namespace SPU {

u16 ReadRegister(u32 offset);
void WriteRegister(u32 offset, u16 value);

// Recomputes the tick conversion after System::g_ticks_per_second changed.
void CPUClockChanged();

} // namespace SPU

#pragma once

#include "common/types.h"

namespace Timers {

u32 ReadRegister(u32 offset);
void WriteRegister(u32 offset, u32 value);

// Reschedules the root counters after System::g_ticks_per_second changed.
void CPUClocksChanged();

} // namespace Timers

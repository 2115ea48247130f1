#pragma once

#include "common/types.h"

namespace CDROM {

u8 ReadRegister(u32 offset);
void WriteRegister(u32 offset, u8 value);

// Recomputes the drive timing after System::g_ticks_per_second changed.
void CPUClockChanged();

} // namespace CDROM

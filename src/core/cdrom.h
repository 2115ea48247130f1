#pragma once

#include "common/types.h"

namespace CDROM {

u8 ReadRegister(u32 offset);
void WriteRegister(u32 offset, u8 value);

} // namespace CDROM

#pragma once

#include "common/types.h"

namespace MDEC {

u32 ReadRegister(u32 offset);
void WriteRegister(u32 offset, u32 value);

} // namespace MDEC

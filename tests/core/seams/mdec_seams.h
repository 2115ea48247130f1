#pragma once

#include "common/types.h"

// Calls the MDEC makes that its tests count; each is passed on to the real function.
namespace MDECSeams
{
extern u32 disable_read_speedup_calls;
} // namespace MDECSeams

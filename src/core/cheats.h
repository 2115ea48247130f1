#pragma once

#include "common/types.h"

namespace CheatInstructionPatches {

// True while at least one instruction patch is active; tested on every instruction fetch.
extern bool g_any_active;

// The patched word for an instruction fetched from RAM, or word unchanged.
u32 Apply(u32 address, u32 word);

} // namespace CheatInstructionPatches

#pragma once

#include "common/types.h"

class StateWrapper;

namespace GTE {

void Initialize();
void Reset();
bool DoState(StateWrapper& sw);

// Recomputes the widescreen projection from the display settings.
void UpdateAspectRatio();

// Registers 0-31 are data, 32-63 control.
u32 ReadRegister(u32 index);
void WriteRegister(u32 index, u32 value);

// Runs a COP2 command word.
void ExecuteInstruction(u32 instruction_bits);

} // namespace GTE

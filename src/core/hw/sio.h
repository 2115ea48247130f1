#pragma once

#include "common/types.h"

class StateWrapper;

// The second serial port: no device is attached, only its registers are kept.
namespace SIO
{

void Initialize();
void Shutdown();
void Reset();
bool DoState(StateWrapper& sw);

u32 ReadRegister(u32 offset);
void WriteRegister(u32 offset, u32 value);

} // namespace SIO

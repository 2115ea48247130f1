#pragma once

#include "common/types.h"

class Multitap;
class StateWrapper;

namespace Pad
{

inline constexpr u32 NUM_MULTITAPS = 2;

void Initialize();
void Reset();
void Shutdown();
bool DoState(StateWrapper& sw, bool is_memory_state);

u32 ReadRegister(u32 offset);
void WriteRegister(u32 offset, u32 value);

// True while a serial transfer is in progress.
bool IsTransmitting();

// The adapter of port 0 or 1.
Multitap* GetMultitap(u32 port);

} // namespace Pad

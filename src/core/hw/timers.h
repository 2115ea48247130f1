#pragma once

#include "common/types.h"

class StateWrapper;

namespace Timers
{

inline constexpr u32 NUM_TIMERS = 3;

void Initialize();
void Shutdown();
void Reset();
bool DoState(StateWrapper& sw);

// Word offsets 0x00-0x3C: bits 4-5 the timer, bits 0-3 the register (0 counter, 4 mode, 8 target).
u32 ReadRegister(u32 offset);
void WriteRegister(u32 offset, u32 value);

// Driven by the display timing: the horizontal blank gates timer 0, the vertical blank timer 1; dot clocks and
// horizontal blanks are their other clocks.
void SetGate(u32 timer, bool state);
void AddTicks(u32 timer, s32 ticks);

bool IsUsingExternalClock(u32 timer);
bool IsSyncEnabled(u32 timer);
bool IsExternalIRQEnabled(u32 timer);

// Counter ticks until the next target or wrap interrupt, 0x7FFFFFFF when none can come.
s32 GetTicksUntilIRQ(u32 timer);

// The CPU clock ratio changed: the carry of the tick conversion no longer applies.
void CPUClocksChanged();

void DrawDebugStateWindow();

} // namespace Timers

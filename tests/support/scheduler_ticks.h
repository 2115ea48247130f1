#pragma once

#include "core/cpu/cpu_core.h"
#include "core/system/timing_event.h"

#include <algorithm>

// Runs time as the CPU's execution loop does, without instructions: ticks accumulate until they reach the
// downcount, then the due events run.
inline void RunCPUTicks(s32 ticks)
{
  while (ticks > 0)
  {
    const s32 step = std::clamp(CPU::g_state.downcount - CPU::g_state.pending_ticks, 0, ticks);
    CPU::g_state.pending_ticks += step;
    ticks -= step;
    if (CPU::g_state.pending_ticks >= CPU::g_state.downcount)
      TimingEvents::RunEvents();
  }
}

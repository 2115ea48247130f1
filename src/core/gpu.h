#pragma once

#include "common/types.h"

class GPU
{
public:
  // Offset 0: GPUREAD / GP0, offset 4: GPUSTAT / GP1.
  u32 ReadRegister(u32 offset);
  void WriteRegister(u32 offset, u32 value);

  // Recomputes the CRTC timing after System::g_ticks_per_second changed.
  void CPUClockChanged();
};

// The active GPU, or null while none exists.
extern GPU* g_gpu;

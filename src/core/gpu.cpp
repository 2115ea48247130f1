#include "core/gpu.h"

// Registers of a GPU that is not emulated yet: reads give 0, writes are dropped.

GPU* g_gpu = nullptr;

u32 GPU::ReadRegister(u32 offset)
{
  return 0;
}

void GPU::WriteRegister(u32 offset, u32 value)
{
}

// Nothing derives from the clock yet.
void GPU::CPUClockChanged()
{
}

#include "core/gpu.h"

#include "util/gpu_device.h"

#include "common/log.h"

#include <algorithm>

LOG_CHANNEL(GPU);

// A GPU that is not emulated yet: register reads give 0 and writes are dropped, queued commands are discarded and
// there is no display timing to bring up to date.

GPU* g_gpu = nullptr;

u32 GPU::ReadRegister(u32 offset)
{
  return 0;
}

void GPU::WriteRegister(u32 offset, u32 value) {}

void GPU::DMARead(u32* words, u32 word_count)
{
  if (((gpustat >> 29) & 3) != 3)
  {
    ERROR_LOG("Invalid DMA direction from GPU DMA read");
    std::fill_n(words, word_count, 0xFFFFFFFFu);
    return;
  }

  // No VRAM behind it: GPUREAD reads 0.
  std::fill_n(words, word_count, 0u);
}

void GPU::EndDMAWrite()
{
  fifo.Clear();
}

void GPU::SynchronizeCRTC() {}

bool GPU::IsCRTCScanlinePending() const
{
  return false;
}

void GPU::RescheduleCRTC() {}

// Nothing derives from the clock yet.
void GPU::CPUClockChanged()
{
}

Threading::ThreadHandle* GPU::GetSWThread()
{
  return nullptr;
}

// No display is drawn yet: the present begins on an opaque black frame.
bool GPU::PresentDisplay()
{
  return g_gpu_device && g_gpu_device->BeginPresent(false, 0xFF000000u);
}

void GPU::UpdateStatistics(u32 frames)
{
}

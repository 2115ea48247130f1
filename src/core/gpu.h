#pragma once

#include "common/fifo_queue.h"
#include "common/types.h"

namespace Threading
{
class ThreadHandle;
}

class GPU
{
public:
  static constexpr u32 MAX_FIFO_SIZE = 4096;

  // Offset 0: GPUREAD / GP0, offset 4: GPUSTAT / GP1.
  u32 ReadRegister(u32 offset);
  void WriteRegister(u32 offset, u32 value);

  // DMA channel 2 from VRAM: word_count words of GPUREAD data.
  void DMARead(u32* words, u32 word_count);
  // Runs the commands the DMA controller queued in the FIFO.
  void EndDMAWrite();

  // Display timing that the root counters depend on.
  void SynchronizeCRTC();
  bool IsCRTCScanlinePending() const;
  void RescheduleCRTC();

  // Recomputes the CRTC timing after System::g_ticks_per_second changed.
  void CPUClockChanged();

  // Bits 29-30 are the DMA direction: words are fed from RAM while they read 1 or 2, read back while 3.
  u32 gpustat = 0x14802000;

  // GP0 commands: the word in the low half, its source RAM address (or 0 for port writes) in the high half.
  HeapFIFOQueue<u64, MAX_FIFO_SIZE> fifo;

  // The software renderer's worker thread, or null when it has none.
  Threading::ThreadHandle* GetSWThread();

  // Draws the display into the device's present; false when the present did not begin.
  static bool PresentDisplay();

  // Refreshes the renderer's statistics over that many frames.
  static void UpdateStatistics(u32 frames);
};

// The active GPU, or null while none exists.
extern GPU* g_gpu;

#include "core/cdrom.h"

#include <algorithm>

// A drive that is not emulated yet: reads give 0, writes are dropped, and its sector buffer is always empty, so DMA
// reads yield zeros as an overread would.

u8 CDROM::ReadRegister(u32 offset)
{
  return 0;
}

void CDROM::WriteRegister(u32 offset, u8 value) {}

void CDROM::DMARead(u32* words, u32 word_count)
{
  std::fill_n(words, word_count, 0u);
}

// Nothing derives from the clock yet.
void CDROM::CPUClockChanged() {}

// Stand-in until the drive is emulated: no CD audio is ever queued.
u32 CDROM::GetAudioFrame()
{
  return 0;
}

// Stand-in until the drive is emulated: it never reads with a speed-up.
void CDROM::DisableReadSpeedup()
{
}

#pragma once

#include "common/types.h"

namespace CDROM
{

u8 ReadRegister(u32 offset);
void WriteRegister(u32 offset, u8 value);

// DMA channel 3: word_count words from the sector buffer's read position.
void DMARead(u32* words, u32 word_count);

// Recomputes the drive timing after System::g_ticks_per_second changed.
void CPUClockChanged();

// Pops one stereo CD audio frame: left in bits 0-15, right in bits 16-31; 0 when none is queued.
u32 GetAudioFrame();

// Ends a read speed-up while the MDEC is active, when the settings ask for that.
void DisableReadSpeedup();

} // namespace CDROM

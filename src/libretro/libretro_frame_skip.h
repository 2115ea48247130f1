#pragma once

#include "common/types.h"

#include <libretro-common/libretro.h>

// Leaves frames out while the frontend fast-forwards faster than it shows them, and, when automatic, while its
// sound buffer is about to run dry. Only ever with a frontend that accepts repeated frames.
namespace LibretroFrameSkip
{
void Initialize(retro_environment_t env, bool can_dupe_frames);
void Shutdown();
// Asks the frontend for its sound buffer status when enabled; a frontend that refuses gets no automatic skipping.
void SetAutomatic(bool enable);
// The frontend's sound buffer status callback.
void OnAudioBufferStatus(bool active, unsigned occupancy, bool underrun_likely);
// Whether the frame just emulated is left out, now or at a given Common::Timer value.
bool ShouldSkipFrame();
bool ShouldSkipFrame(u64 now);
} // namespace LibretroFrameSkip

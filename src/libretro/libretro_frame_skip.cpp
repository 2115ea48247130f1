#include "libretro/libretro_frame_skip.h"

// STAND-IN(libretro_frame_skip): never skips a frame.

void LibretroFrameSkip::Initialize(bool can_dupe_frames) {}

void LibretroFrameSkip::Shutdown() {}

void LibretroFrameSkip::SetAutomatic(bool automatic) {}

bool LibretroFrameSkip::ShouldSkipFrame()
{
  return false;
}

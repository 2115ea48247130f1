#pragma once

namespace LibretroFrameSkip
{
void Initialize(bool can_dupe_frames);
void Shutdown();
void SetAutomatic(bool automatic);
bool ShouldSkipFrame();
} // namespace LibretroFrameSkip

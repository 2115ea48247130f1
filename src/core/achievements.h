#pragma once

namespace Achievements
{
// The achievements client lives from CPU-thread start-up to its shut-down.
void Initialize();
void Shutdown(bool allow_cancel);

// Keeps the client serviced while no frames are emulated.
void IdleUpdate();

// True while hardcore mode restricts what the user may do.
bool IsHardcoreModeActive();
} // namespace Achievements

#pragma once

namespace Achievements
{
// True while hardcore mode restricts what the user may do.
bool IsHardcoreModeActive();
} // namespace Achievements

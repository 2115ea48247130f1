#pragma once

namespace Netplay
{

// A session is being set up or running.
bool IsActive();

// Recomputes netplay's own frame period from the system's throttle frequency.
void UpdateThrottlePeriod();

} // namespace Netplay

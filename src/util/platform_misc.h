#pragma once

#include <cstddef>

namespace PlatformMisc
{

// The host's memory page size in bytes, 0 when it cannot be told.
size_t GetRuntimePageSize();

// Keep the display awake while a game runs. There is no power-management service here: both do nothing.
void SuspendScreensaver();
void ResumeScreensaver();

} // namespace PlatformMisc

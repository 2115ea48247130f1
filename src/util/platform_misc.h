#pragma once

#include <cstddef>

namespace PlatformMisc
{

// The host's memory page size in bytes, 0 when it cannot be told.
size_t GetRuntimePageSize();

} // namespace PlatformMisc

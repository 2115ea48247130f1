#pragma once

#include "common/types.h"

// Calls the UI makes into the input manager that its tests count; each is passed on to the real function.
namespace InputSeams
{
extern u32 update_host_mouse_mode_calls;
} // namespace InputSeams

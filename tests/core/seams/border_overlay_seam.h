#pragma once

#include "common/gsvector.h"
#include "common/types.h"

#include <functional>

namespace LinkSeams
{

// Answers BorderOverlay::GetScreenRect(window width, window height) while set; the overlay answers otherwise.
extern std::function<GSVector4i(s32 window_width, s32 window_height)> border_screen_rect;

} // namespace LinkSeams

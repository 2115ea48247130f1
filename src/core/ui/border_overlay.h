#pragma once

#include "common/gsvector.h"
#include "common/types.h"

// The optional border image drawn around the display.
namespace BorderOverlay
{
void Update();
void Draw();

// The part of the window left for the emulated screen; the whole window while no border is shown.
GSVector4i GetScreenRect(s32 window_width, s32 window_height);
} // namespace BorderOverlay

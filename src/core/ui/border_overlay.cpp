#include "core/ui/border_overlay.h"

// STAND-IN(border_overlay): no border image is ever configured.

void BorderOverlay::Update() {}

void BorderOverlay::Draw() {}

GSVector4i BorderOverlay::GetScreenRect(s32 window_width, s32 window_height)
{
  return GSVector4i(0, 0, window_width, window_height);
}

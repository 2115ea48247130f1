/*
 * Sends each screen rectangle query to the function a test has installed or, while that is empty,
 * to the real overlay with the same arguments.
 */
#include "border_overlay_seam.h"

#include "core/ui/border_overlay.h"

#include "seam.h"

std::function<GSVector4i(s32, s32)> LinkSeams::border_screen_rect;

QB_SEAM(BorderOverlay_GetScreenRect, GSVector4i, (s32 window_width, s32 window_height))
{
  return LinkSeams::border_screen_rect ? LinkSeams::border_screen_rect(window_width, window_height)
                                       : QB_REAL(BorderOverlay_GetScreenRect)(window_width, window_height);
}

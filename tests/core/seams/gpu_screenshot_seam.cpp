/*
 * Lets a test make display rendering report failure: the flag is read on each call, and false is
 * returned before the target is used.
 */
#include "gpu_screenshot_seam.h"

#include "core/gpu/gpu.h"

#include "seam.h"

bool LinkSeams::render_display_fails = false;

QB_SEAM(GPU_RenderDisplay, bool,
        (GPU * gpu, GPUTexture* target, GSVector4i display_rect, GSVector4i draw_rect, bool postfx))
{
  if (LinkSeams::render_display_fails)
    return false;
  return QB_REAL(GPU_RenderDisplay)(gpu, target, display_rect, draw_rect, postfx);
}

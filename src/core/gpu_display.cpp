/*
 * Decides where the emulated picture lands in the host window and converts positions between the
 * two. ComputeDisplayAspectRatio picks the shape, CalculateDrawRect fits a picture of that shape
 * into a given area, and CalculateWindowDrawRect does so for the part of the window that the
 * border overlay leaves to the screen. Both coordinate converters work the rectangles out again on
 * each call, so their answers follow the current settings and window size. The texture and view to
 * show are kept in the GPU object, and ClearDisplay drops them on the device thread.
 */
#include "common/log.h"

#include "util/gpu_device.h"

#include "core/border_overlay.h"
#include "core/gpu.h"
#include "core/settings.h"

#include <algorithm>
#include <cmath>

LOG_CHANNEL(GPU);

void GPU::SetDisplayTexture(GPUTexture* texture, GPUTexture* depth_texture, s32 view_x, s32 view_y, s32 view_width,
                            s32 view_height)
{
  display_texture = texture;
  display_depth_texture = depth_texture;
  display_view = {view_x, view_y, view_width, view_height};
}

void GPU::ClearDisplayTexture()
{
  display_texture = nullptr;
  display_view = {};
}

void GPU::ClearDisplay()
{
  // The reset is queued, so the texture stays set until the device thread gets to it. The lambda
  // holds a bare this pointer, which means the GPU object must outlive the queued call.
  GPUDevice::QueueOnDeviceThread(
      [this]()
      {
        ClearDisplayTexture();
        // STAND-IN(gpu_deinterlace): there are no deinterlacing textures to destroy yet.
      });
}

float GPU::ComputeDisplayAspectRatio() const
{
  DisplayState ds = GetDisplayState();
  return ComputeDisplayAspectRatio(ds);
}

// The tests run from the strongest override to the weakest, and only Auto measures the visible
// area. Empty or reversed sizes give 4:3, because CalculateDrawRect scales the picture by this
// result and a zero would collapse it.
float GPU::ComputeDisplayAspectRatio(const DisplayState& ds)
{
  if (g_settings.debug_show_vram)
    return 2.0f;

  if (g_settings.display_force_4_3_for_24bit && (ds.gpustat & (1u << 21)) != 0)
    return 4.0f / 3.0f;

  if (g_settings.display_aspect_ratio == DisplayAspectRatio::PAR1_1)
  {
    if (ds.display_width != 0 && ds.display_height != 0)
      return static_cast<float>(ds.display_width) / static_cast<float>(ds.display_height);
    return 4.0f / 3.0f;
  }

  if (g_settings.display_aspect_ratio != DisplayAspectRatio::Auto)
    return g_settings.GetDisplayAspectRatioValue();

  // The visible part of the line and field against the whole visible area of a 4:3 television.
  const s32 h = static_cast<s32>(ds.horizontal_visible_end) - static_cast<s32>(ds.horizontal_visible_start);
  const s32 v = static_cast<s32>(ds.vertical_visible_end) - static_cast<s32>(ds.vertical_visible_start);
  if (h <= 0 || v <= 0)
    return 4.0f / 3.0f;

  const bool pal = (ds.gpustat & (1u << 20)) != 0;
  const float th = pal ? 2795.0f : 2800.0f;
  const float tv = pal ? 288.0f : 240.0f;
  // A line of 2560 visible ticks and a field of 240 lines without the PAL bit give 2560 / 2800 *
  // 4/3 = 1.219, a little narrower than the full 4:3 area.
  return (static_cast<float>(h) / th) / (static_cast<float>(v) / tv) * (4.0f / 3.0f);
}

void GPU::CalculateDrawRect(const DisplayState& ds, s32 window_width, s32 window_height, bool unused,
                            bool apply_aspect_ratio, GSVector4i* display_rect, GSVector4i* draw_rect)
{
  const float aspect = ComputeDisplayAspectRatio(ds);
  const bool show_vram = g_settings.debug_show_vram;

  // The screen size covers the display area with its borders, the active size only the part filled
  // from VRAM, and the pads are the gap between their corners. The VRAM view has no borders, so
  // there both sizes are equal.
  float left_pad = show_vram ? 0.0f : static_cast<float>(ds.display_origin_left);
  float top_pad = show_vram ? 0.0f : static_cast<float>(ds.display_origin_top);
  float screen_width = show_vram ? static_cast<float>(VRAM_WIDTH) : static_cast<float>(ds.display_width);
  float screen_height = show_vram ? static_cast<float>(VRAM_HEIGHT) : static_cast<float>(ds.display_height);
  float active_width = show_vram ? static_cast<float>(VRAM_WIDTH) : static_cast<float>(ds.display_vram_width);
  float active_height = show_vram ? static_cast<float>(VRAM_HEIGHT) : static_cast<float>(ds.display_vram_height);

  // For 640x240 at 4:3 the factor is 1.333 / 2.667 = 0.5: the width shrinks to 320, or with
  // vertical stretching the height grows to 480. Pad, screen and active size take the same factor,
  // or the picture would shift inside its border.
  const float x_scale = apply_aspect_ratio ? (aspect / (screen_width / screen_height)) : 1.0f;
  if (!g_settings.display_stretch_vertically)
  {
    left_pad *= x_scale;
    screen_width *= x_scale;
    active_width *= x_scale;
  }
  else
  {
    top_pad /= x_scale;
    screen_height /= x_scale;
    active_height /= x_scale;
  }

  // A quarter turn swaps the axes after the aspect correction, which is defined for the upright
  // picture, and before the fit, which compares with the window's own axes.
  if (g_settings.display_rotation == DisplayRotation::Rotate90 ||
      g_settings.display_rotation == DisplayRotation::Rotate270)
  {
    std::swap(left_pad, top_pad);
    std::swap(screen_width, screen_height);
    std::swap(active_width, active_height);
  }

  const float ww = static_cast<float>(window_width);
  const float wh = static_cast<float>(window_height);
  const bool integer_scale = (g_settings.display_scaling == DisplayScalingMode::NearestInteger ||
                              g_settings.display_scaling == DisplayScalingMode::BilinearInteger);
  const auto align = [](float space)
  {
    switch (g_settings.display_alignment)
    {
    case DisplayAlignment::Center:
      return std::max(0.0f, space * 0.5f);
    case DisplayAlignment::RightOrBottom:
      return std::max(0.0f, space);
    case DisplayAlignment::LeftOrTop:
    default:
      return 0.0f;
    }
  };

  float scale, left_offset, top_offset;
  // The tighter axis sets the scale. A 320x240 screen in a 1280x720 window is limited by height:
  // the scale is 3, and the spare 1280 - 960 = 320 pixels go to align, which centers them as a
  // left offset of 160.
  if ((screen_width / screen_height) >= (ww / wh))
  {
    scale = ww / screen_width;
    if (integer_scale)
    {
      // Whole scales round down, so 3.7 becomes 3, but stop at 1. A picture larger than the window
      // therefore keeps its size, and the offset is held at 0.
      scale = std::max(1.0f, std::floor(scale));
      left_offset = std::max(0.0f, (ww - screen_width * scale) * 0.5f);
    }
    else
    {
      left_offset = 0.0f;
    }
    top_offset = align(wh - screen_height * scale);
  }
  else
  {
    scale = wh / screen_height;
    if (integer_scale)
    {
      scale = std::max(1.0f, std::floor(scale));
      top_offset = std::max(0.0f, (wh - screen_height * scale) * 0.5f);
    }
    else
    {
      top_offset = 0.0f;
    }
    left_offset = align(ww - screen_width * scale);
  }

  const s32 draw_left = static_cast<s32>(left_pad * scale + left_offset);
  const s32 draw_top = static_cast<s32>(top_pad * scale + top_offset);
  *draw_rect = GSVector4i(draw_left, draw_top, draw_left + static_cast<s32>(active_width * scale),
                          draw_top + static_cast<s32>(active_height * scale));
  *display_rect = GSVector4i(static_cast<s32>(left_offset), static_cast<s32>(top_offset),
                             static_cast<s32>(screen_width * scale + left_offset),
                             static_cast<s32>(screen_height * scale + top_offset));
}

void GPU::CalculateDrawRect(s32 window_width, s32 window_height, bool unused, bool apply_aspect_ratio,
                            GSVector4i* display_rect, GSVector4i* draw_rect) const
{
  CalculateDrawRect(GetDisplayState(), window_width, window_height, unused, apply_aspect_ratio, display_rect,
                    draw_rect);
}

void GPU::CalculateWindowDrawRect(const DisplayState& ds, GSVector4i* display_rect, GSVector4i* draw_rect)
{
  const s32 window_width = g_gpu_device ? g_gpu_device->GetWindowWidth() : 0;
  const s32 window_height = g_gpu_device ? g_gpu_device->GetWindowHeight() : 0;
  const GSVector4i screen = BorderOverlay::GetScreenRect(window_width, window_height);
  CalculateDrawRect(ds, screen.width(), screen.height(), false, true, display_rect, draw_rect);
  // The fit ran in an area starting at 0,0, so both rectangles still have to move to the screen
  // area's corner to become window positions.
  const GSVector2i offset(screen.left, screen.top);
  *display_rect = display_rect->add32(offset);
  *draw_rect = draw_rect->add32(offset);
}

void GPU::ConvertScreenCoordinatesToDisplayCoordinates(float window_x, float window_y, float* display_x,
                                                       float* display_y) const
{
  // With a display rectangle 960 wide starting at 160 and a display width of 320, window x 640
  // becomes 480 / 960 * 320 = 160. Nothing is clamped: points outside the rectangle give negative
  // values or values past the display size.
  GSVector4i display_rect, draw_rect;
  CalculateWindowDrawRect(GetDisplayState(), &display_rect, &draw_rect);

  const float width = static_cast<float>(crtc_state.display_width);
  const float height = static_cast<float>(crtc_state.display_height);
  *display_x = (window_x - static_cast<float>(display_rect.left)) / static_cast<float>(display_rect.width()) * width;
  *display_y = (window_y - static_cast<float>(display_rect.top)) / static_cast<float>(display_rect.height()) * height;

  DEV_LOG("win {:.0f},{:.0f} -> local {:.0f},{:.0f}, disp {:.2f},{:.2f} (size {},{} frac {},{})", window_x, window_y,
          window_x - static_cast<float>(draw_rect.left), window_y - static_cast<float>(draw_rect.top), *display_x,
          *display_y, crtc_state.display_width, crtc_state.display_height, *display_x / width, *display_y / height);
}

void GPU::ConvertPictureCoordinatesToScreenCoordinates(float picture_x, float picture_y, float* screen_x,
                                                       float* screen_y) const
{
  // The picture position is a fraction of the active area. With a left origin of 8, an active
  // width of 304 and a display width of 320, picture_x 0.5 lies at (8 + 152) / 320, halfway across
  // the display rectangle.
  GSVector4i display_rect, draw_rect;
  CalculateWindowDrawRect(GetDisplayState(), &display_rect, &draw_rect);

  const CRTCState& cs = crtc_state;
  *screen_x = static_cast<float>(display_rect.left) +
              static_cast<float>(display_rect.width()) *
                  (static_cast<float>(cs.display_origin_left) + picture_x * static_cast<float>(cs.display_vram_width)) /
                  static_cast<float>(cs.display_width);
  *screen_y = static_cast<float>(display_rect.top) +
              static_cast<float>(display_rect.height()) *
                  (static_cast<float>(cs.display_origin_top) + picture_y * static_cast<float>(cs.display_vram_height)) /
                  static_cast<float>(cs.display_height);
}

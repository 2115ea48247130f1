/*
 * Frames the game with a border picture that has a see-through middle. Update loads the picture
 * named in the settings and measures its transparent area, Draw paints the picture behind the UI,
 * and GetScreenRect tells where in the window the game goes. Draw and GetScreenRect both place the
 * picture through FitImage. The path and the layout change together under one mutex, and without a
 * layout nothing is drawn and the game gets the whole window.
 */
#include "core/ui/border_overlay.h"

#include "common/log.h"
#include "common/path.h"

#include "util/gpu_device/gpu_texture.h"
#include "util/image.h"
#include "util/imgui/imgui_fullscreen.h"

#include "core/system/settings.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>

LOG_CHANNEL(BorderOverlay);

namespace BorderOverlay
{
namespace
{
// Exists only for an image whose centre pixel is transparent, so both sizes are above zero and
// game_rect holds at least that pixel.
struct Layout
{
  u32 image_width;
  u32 image_height;
  GSVector4i game_rect; // image pixels; right and bottom exclusive
};

struct FittedImage
{
  float scale;
  float width;
  float height;
  float offset_x;
  float offset_y;
};
} // namespace

static std::optional<Layout> LoadLayout(const std::string& path);
static FittedImage FitImage(const Layout& layout, s32 window_width, s32 window_height);

static std::mutex s_mutex;
static std::string s_loaded_path;
static std::optional<Layout> s_layout;
} // namespace BorderOverlay

std::optional<BorderOverlay::Layout> BorderOverlay::LoadLayout(const std::string& path)
{
  if (path.empty())
    return std::nullopt;

  RGBA8Image image;
  if (!image.LoadFromFile(path.c_str()))
  {
    ERROR_LOG("Failed to load border overlay '{}'.", Path::GetFileName(path));
    return std::nullopt;
  }

  const u32 width = image.GetWidth();
  const u32 height = image.GetHeight();
  const u32* const pixels = image.GetPixels();
  // The top bit of the pixel is the top bit of its alpha, so alpha 128 and up counts as border and
  // 127 and below as see-through.
  const auto opaque = [pixels, width](u32 x, u32 y) { return (pixels[y * width + x] & 0x80000000u) != 0; };
  const u32 cx = width / 2;
  const u32 cy = height / 2;
  // The size checks come first, because an empty image has no centre pixel to read.
  if (width == 0 || height == 0 || opaque(cx, cy))
  {
    ERROR_LOG("Border overlay '{}' has no transparent area in its middle for the game.", Path::GetFileName(path));
    return std::nullopt;
  }

  // Only the centre row and column are walked: the game area is taken to be the rectangle they span.
  s32 left = 0;
  // Walks outwards from the centre to the first opaque pixel. If a 1920 wide image is opaque up to
  // x 239, left becomes 240; if no opaque pixel is met it stays 0 and the area reaches the edge.
  for (s32 x = static_cast<s32>(cx); x >= 0; x--)
  {
    if (opaque(static_cast<u32>(x), cy))
    {
      left = x + 1;
      break;
    }
  }
  s32 right = static_cast<s32>(width);
  for (u32 x = cx; x < width; x++)
  {
    if (opaque(x, cy))
    {
      right = static_cast<s32>(x);
      break;
    }
  }
  s32 top = 0;
  for (s32 y = static_cast<s32>(cy); y >= 0; y--)
  {
    if (opaque(cx, static_cast<u32>(y)))
    {
      top = y + 1;
      break;
    }
  }
  s32 bottom = static_cast<s32>(height);
  for (u32 y = cy; y < height; y++)
  {
    if (opaque(cx, y))
    {
      bottom = static_cast<s32>(y);
      break;
    }
  }

  INFO_LOG("Border overlay '{}': {}x{}, game area {},{} to {},{}.", Path::GetFileName(path), width, height, left, top,
           right, bottom);
  return Layout{width, height, GSVector4i(left, top, right, bottom)};
}

// The smaller ratio wins, so the whole image fits, keeps its aspect and is centred. A 1920x1080
// image in a 1280x800 window takes min(0.667, 0.741), becomes 1280x720 and starts at 0,40.
BorderOverlay::FittedImage BorderOverlay::FitImage(const Layout& layout, s32 window_width, s32 window_height)
{
  const float image_width = static_cast<float>(layout.image_width);
  const float image_height = static_cast<float>(layout.image_height);
  const float scale =
      std::min(static_cast<float>(window_width) / image_width, static_cast<float>(window_height) / image_height);
  const float width = image_width * scale;
  const float height = image_height * scale;
  return FittedImage{scale, width, height, (static_cast<float>(window_width) - width) * 0.5f,
                     (static_cast<float>(window_height) - height) * 0.5f};
}

void BorderOverlay::Update()
{
  std::unique_lock lock(s_mutex);
  if (g_settings.display_border_overlay == s_loaded_path)
    return;

  // A path that fails stays loaded, so that it is not tried again every frame.
  s_loaded_path = g_settings.display_border_overlay;
  // An empty path gives no layout, which turns the border off.
  s_layout = LoadLayout(s_loaded_path);
}

void BorderOverlay::Draw()
{
  std::unique_lock lock(s_mutex);
  if (!s_layout.has_value() || !ImGui::GetCurrentContext())
    return;

  GPUTexture* const texture = ImGuiFullscreen::GetCachedTexture(s_loaded_path);
  if (!texture)
    return;

  const ImVec2 display_size = ImGui::GetIO().DisplaySize;
  const FittedImage fit =
      FitImage(s_layout.value(), static_cast<s32>(display_size.x), static_cast<s32>(display_size.y));
  // The background list is drawn behind the ImGui windows, so menus stay on top of the border.
  ImGui::GetBackgroundDrawList()->AddImage(reinterpret_cast<ImTextureID>(texture), ImVec2(fit.offset_x, fit.offset_y),
                                           ImVec2(fit.offset_x + fit.width, fit.offset_y + fit.height),
                                           ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f), IM_COL32_WHITE);
}

// Carries game_rect from image pixels to window pixels. With the fit described at FitImage, a
// game_rect of 240,0 to 1680,1080 lands at 160,40 to 1120,760.
GSVector4i BorderOverlay::GetScreenRect(s32 window_width, s32 window_height)
{
  std::unique_lock lock(s_mutex);
  if (!s_layout.has_value())
    return GSVector4i(0, 0, window_width, window_height);

  const Layout& layout = s_layout.value();
  const FittedImage fit = FitImage(layout, window_width, window_height);
  const float s = ((fit.width + fit.offset_x) - fit.offset_x) / static_cast<float>(layout.image_width);
  const GSVector4i& r = layout.game_rect;
  return GSVector4i(static_cast<s32>(std::floor(static_cast<float>(r.left) * s + fit.offset_x)),
                    static_cast<s32>(std::floor(static_cast<float>(r.top) * s + fit.offset_y)),
                    static_cast<s32>(std::floor(static_cast<float>(r.right) * s + fit.offset_x)),
                    static_cast<s32>(std::floor(static_cast<float>(r.bottom) * s + fit.offset_y)));
}

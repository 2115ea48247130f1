// The border overlay in a frame drawn on lavapipe: the game picture where the display code places it, the border
// in the UI's background list over it, a window of the UI above both; the pixels are read back.

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/vulkan/vulkan_device.h"
#include "util/image.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_manager.h"

#include "core/gpu/gpu.h"
#include "core/system/emu_folders.h"
#include "core/system/settings.h"
#include "core/ui/border_overlay.h"

#include "support/gpu_fixture.h"
#include "support/offscreen_gpu_device.h"
#include "support/temp_dir.h"
#include "support/ui_fonts.h"
#include "support/vulkan_device_access.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

namespace
{

constexpr u32 WIDTH = 1280;
constexpr u32 HEIGHT = 720;

// RGBA8 pixels as the device reads them back, and as the pictures store them: red in the lowest byte.
constexpr u32 BORDER = 0xFF404040u;
constexpr u32 GAME = 0xFF00C000u;
constexpr u32 WINDOW = 0xFFFF0000u;

class BorderOverlayOnLavapipeTest : public GPUFixture
{
protected:
  void SetUp() override
  {
    GPUFixture::SetUp();
    m_saved_resources = EmuFolders::Resources;
    WriteTestUIFonts(m_dir.Join("resources"));
    EmuFolders::Resources = m_dir.Join("resources");
  }

  void TearDown() override
  {
    if (!m_border_path.empty())
      ImGuiFullscreen::InvalidateCachedTexture(m_border_path);
    g_settings.display_border_overlay.clear();
    BorderOverlay::Update();
    m_picture.reset();
    m_target.reset();
    g_gpu = nullptr;
    gpu.reset();
    if (m_imgui)
      ImGuiManager::Shutdown();
    DestroyOffscreenGPUDevice();
    EmuFolders::Resources = m_saved_resources;
    GPUFixture::TearDown();
  }

  bool Start()
  {
    if (!CreateOffscreenGPUDevice(RenderAPI::Vulkan))
      return false;
    VulkanDeviceTestAccess::SetWindow(VulkanDevice::GetInstance(), WIDTH, HEIGHT);
    Error error;
    m_imgui = ImGuiManager::Initialize(1.0f, true, &error);
    if (!m_imgui)
    {
      ADD_FAILURE() << error.GetDescription();
      return false;
    }
    m_target =
        CreateOffscreenTexture(WIDTH, HEIGHT, GPUTexture::Format::RGBA8, nullptr, GPUTexture::Type::RenderTarget);
    return m_target != nullptr;
  }

  // The 1920x1080 border with a transparent middle from (240, 60) to (1679, 1019), applied.
  void ApplyBorder()
  {
    std::vector<u32> pixels(1920 * 1080);
    for (u32 y = 0; y < 1080; y++)
    {
      for (u32 x = 0; x < 1920; x++)
        pixels[y * 1920 + x] = (x >= 240 && x <= 1679 && y >= 60 && y <= 1019) ? 0u : BORDER;
    }
    m_border_path = m_dir.Join("b.png");
    ASSERT_TRUE(RGBA8Image(1920, 1080, std::move(pixels)).SaveToFile(m_border_path.c_str(), 100));
    g_settings.display_border_overlay = m_border_path;
    BorderOverlay::Update();
  }

  // Draws a frame as a presentation does: the game picture into the display rectangles, then the UI frame with
  // the border and a window; returns the pixels.
  std::vector<u32> DrawFrame()
  {
    GSVector4i display_rect, draw_rect;
    GPU::CalculateWindowDrawRect(NTSC320DisplayState(), &display_rect, &draw_rect);
    g_gpu_device->ClearRenderTarget(m_target.get(), 0xFF000000u);
    EXPECT_TRUE(gpu->RenderDisplay(m_target.get(), display_rect, draw_rect, false));

    BorderOverlay::Draw();
    ImGui::SetNextWindowPos(ImVec2(20.0f, 20.0f));
    ImGui::SetNextWindowSize(ImVec2(60.0f, 60.0f));
    if (ImGui::Begin("above", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground))
      ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(20.0f, 20.0f), ImVec2(80.0f, 80.0f), WINDOW);
    ImGui::End();
    ImGui::Render();
    g_gpu_device->SetRenderTarget(m_target.get());
    g_gpu_device->RenderImGui(ImGui::GetDrawData());
    std::vector<u32> pixels = ReadOffscreenTexture<u32>(m_target.get());
    ImGuiManager::NewFrame();
    return pixels;
  }

  TempDir m_dir;
  std::string m_saved_resources;
  std::string m_border_path;
  bool m_imgui = false;
  std::unique_ptr<GPUTexture> m_target;
  std::unique_ptr<GPUTexture> m_picture;
  ScopedVulkanValidationWatcher m_watcher;
};

} // namespace

TEST_F(BorderOverlayOnLavapipeTest, TheGameShowsOnlyInsideTheGameRectangle)
{
  ASSERT_TRUE(Start());
  Create();
  // A flat 320x240 game picture.
  const std::vector<u32> flat(320 * 240, GAME);
  m_picture = CreateOffscreenTexture(320, 240, GPUTexture::Format::RGBA8, flat.data());
  ASSERT_NE(m_picture, nullptr);
  gpu->SetDisplayTexture(m_picture.get(), nullptr, 0, 0, 320, 240);
  ApplyBorder();
  const GSVector4i game = BorderOverlay::GetScreenRect(WIDTH, HEIGHT);
  ASSERT_TRUE(game == GSVector4i(160, 40, 1120, 680));

  // Where the display code puts the picture: inside the game rectangle.
  GSVector4i display_rect, draw_rect;
  GPU::CalculateWindowDrawRect(NTSC320DisplayState(), &display_rect, &draw_rect);
  ASSERT_TRUE(draw_rect.rintersect(game) == draw_rect);
  ASSERT_GT(draw_rect.width(), 700);

  const std::vector<u32> pixels = DrawFrame();
  ASSERT_EQ(pixels.size(), WIDTH * HEIGHT);
  u32 game_in_draw_rect = 0, game_elsewhere = 0, border_outside = 0, other_outside = 0;
  for (u32 y = 0; y < HEIGHT; y++)
  {
    for (u32 x = 0; x < WIDTH; x++)
    {
      const s32 sx = static_cast<s32>(x), sy = static_cast<s32>(y);
      if (x >= 20 && x < 80 && y >= 20 && y < 80)
        continue;
      const u32 p = pixels[y * WIDTH + x];
      const bool in_draw_rect =
          (sx >= draw_rect.left && sx < draw_rect.right && sy >= draw_rect.top && sy < draw_rect.bottom);
      const bool in_game_rect = (sx >= game.left && sx < game.right && sy >= game.top && sy < game.bottom);
      if (p == GAME)
        (in_draw_rect ? game_in_draw_rect : game_elsewhere)++;
      else if (!in_game_rect)
        (p == BORDER ? border_outside : other_outside)++;
    }
  }
  // The game's pixels fill the picture's rectangle and are nowhere else; around the game rectangle the border
  // covers everything but the window.
  EXPECT_EQ(game_in_draw_rect, static_cast<u32>(draw_rect.width() * draw_rect.height()));
  EXPECT_EQ(game_elsewhere, 0u);
  EXPECT_EQ(other_outside, 0u);
  EXPECT_EQ(border_outside, WIDTH * HEIGHT - 960u * 640u - 60u * 60u);
  // The window is above the border.
  EXPECT_EQ(pixels[50 * WIDTH + 50], WINDOW);
}

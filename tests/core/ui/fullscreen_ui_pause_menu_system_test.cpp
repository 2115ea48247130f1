// The pause menu over the system's own machine: the hotkey's action pauses the running boot ROM, the frames go on
// without emulating, the menu is drawn (each UI frame a present carries is drawn on lavapipe and read back) and
// follows the pad, and resuming or cancelling lets the program run on.

#include "util/gpu_device/gpu_texture.h"
#include "util/gpu_device/vulkan/vulkan_device.h"

#include "fullscreen_ui_system_fixture.h"
#include "support/offscreen_gpu_device.h"
#include "support/vulkan_device_access.h"
#include "support/vulkan_test_support.h"

#include <imgui_internal.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace
{
using FullscreenUI::MainWindowKind;
using FullscreenUI::PauseSubmenuKind;
using System::State;

class FullscreenUIPauseMenuSystemTest : public FullscreenUISystemFixture
{
protected:
  void TearDown() override
  {
    m_readback.reset();
    m_target.reset();
    FullscreenUISystemFixture::TearDown();
  }

  // The machine running, then the UI up on Vulkan (lavapipe), each UI frame drawn into a target of the display's
  // size when ImGui renders it, and read back.
  bool Start()
  {
    m_settings.SetStringValue("GPU", "Renderer", "Software");
    m_settings.SetBoolValue("Display", "ShowOSDMessages", false);
    if (!Boot())
      return false;
    if (::testing::AssertionResult created = CreateOffscreenGPUDevice(RenderAPI::Vulkan); !created)
    {
      m_skip = created.message();
      return false;
    }
    VulkanDeviceTestAccess::SetWindow(VulkanDevice::GetInstance(), WIDTH, HEIGHT);
    m_target =
        g_gpu_device->CreateTexture(WIDTH, HEIGHT, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
    m_readback = g_gpu_device->CreateDownloadTexture(WIDTH, HEIGHT, GPUTexture::Format::RGBA8);
    if (!m_target || !m_readback || !StartUI())
      return false;

    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_RenderPost;
    hook.UserData = this;
    hook.Callback = [](ImGuiContext*, ImGuiContextHook* self)
    { static_cast<FullscreenUIPauseMenuSystemTest*>(self->UserData)->DrawPicture(); };
    ImGui::AddContextHook(ImGui::GetCurrentContext(), &hook);
    return true;
  }

  void DrawPicture()
  {
    g_gpu_device->ClearRenderTarget(m_target.get(), 0xFF000000u);
    g_gpu_device->SetRenderTarget(m_target.get());
    g_gpu_device->RenderImGui(ImGui::GetDrawData());
    m_readback->CopyFromTexture(0, 0, m_target.get(), 0, 0, WIDTH, HEIGHT, 0, 0, true);
    m_picture.resize(WIDTH * HEIGHT);
    ASSERT_TRUE(m_readback->ReadTexels(0, 0, WIDTH, HEIGHT, m_picture.data(), WIDTH * sizeof(u32)));
    m_pictures++;
  }

  // What the host does between frames while the machine is paused: present the UI.
  static void Present(int count = 1)
  {
    for (int i = 0; i < count; i++)
      UIFrame();
  }

  static u32 Passes()
  {
    u32 count;
    std::memcpy(&count, Bus::g_ram + (STATE_WALK_COUNT_ADDR & Bus::g_ram_mask), sizeof(count));
    return count;
  }

  static void OpenPauseMenuByHotkey()
  {
    for (const HotkeyInfo* hotkey = g_common_hotkeys; hotkey->name; hotkey++)
    {
      if (std::string_view(hotkey->name) == "OpenPauseMenu")
      {
        hotkey->handler(1);
        hotkey->handler(0);
        return;
      }
    }
    ADD_FAILURE() << "no OpenPauseMenu hotkey";
  }

  // The pixels of the menu's panel, the display's left 460 columns.
  static std::vector<u32> MenuPanel(const std::vector<u32>& picture)
  {
    std::vector<u32> panel;
    for (u32 y = 0; y < HEIGHT; y++)
      panel.insert(panel.end(), picture.begin() + y * WIDTH, picture.begin() + y * WIDTH + 460);
    return panel;
  }

  static constexpr u32 WIDTH = 1280;
  static constexpr u32 HEIGHT = 720;

  // Any validation message of the device fails the test.
  ScopedVulkanValidationWatcher m_validation;
  std::string m_skip;
  std::unique_ptr<GPUTexture> m_target;
  std::unique_ptr<GPUDownloadTexture> m_readback;
  std::vector<u32> m_picture;
  int m_pictures = 0;
};
} // namespace

TEST_F(FullscreenUIPauseMenuSystemTest, TheMenuPausesTheProgramFollowsThePadAndLetsItRunOn)
{
  QB_REQUIRE_TEST_PROGRAMS();
  if (!Start())
  {
    if (!m_skip.empty())
      GTEST_SKIP() << m_skip;
    FAIL() << "the machine or the UI did not start";
  }

  System::ExecuteFrame();
  Present();
  const std::vector<u32> game_picture = m_picture;
  ASSERT_FALSE(game_picture.empty());

  OpenPauseMenuByHotkey();
  Present(3);
  EXPECT_EQ(System::GetState(), State::Paused);
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::PauseMenu);

  // Frames are asked for as before, but none is emulated.
  const u32 frame = System::GetFrameNumber();
  const u32 passes = Passes();
  for (int i = 0; i < 3; i++)
  {
    System::ExecuteFrame();
    Present();
  }
  EXPECT_EQ(System::GetFrameNumber(), frame);
  EXPECT_EQ(Passes(), passes);

  // The menu is in the picture, and a step of the D-pad moves its selection: the menu's panel (left of the clock, whose
  // seconds may tick) stays as it is from one present to the next without input.
  const std::vector<u32> menu_picture = m_picture;
  EXPECT_NE(menu_picture, game_picture);
  Present();
  ASSERT_EQ(MenuPanel(m_picture), MenuPanel(menu_picture));
  PressPad(GenericInputBinding::DPadDown);
  Present();
  EXPECT_NE(MenuPanel(m_picture), MenuPanel(menu_picture));

  // Cancel in a submenu goes back to Main; in Main it resumes the game.
  FullscreenUI::SetCurrentPauseSubmenu(PauseSubmenuKind::QuickGraphics);
  Present();
  PressPad(GenericInputBinding::Circle);
  Present();
  EXPECT_EQ(FullscreenUI::GetCurrentPauseSubmenu(), PauseSubmenuKind::Main);
  EXPECT_EQ(System::GetState(), State::Paused);
  PressPad(GenericInputBinding::Circle);
  Present(2);
  EXPECT_EQ(System::GetState(), State::Running);
  EXPECT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::None);
  System::ExecuteFrame();
  EXPECT_GT(System::GetFrameNumber(), frame);
  EXPECT_GT(Passes(), passes);

  // "Resume Game", the row the menu opens on, resumes it too.
  OpenPauseMenuByHotkey();
  Present(3);
  ASSERT_EQ(System::GetState(), State::Paused);
  const u32 paused_passes = Passes();
  ImGuiFullscreen::ForceKeyNavEnabled();
  PressPad(GenericInputBinding::Cross);
  Present(2);
  EXPECT_EQ(System::GetState(), State::Running);
  System::ExecuteFrame();
  EXPECT_GT(Passes(), paused_passes);
}

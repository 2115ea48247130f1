// The full-screen UI as a user sees it: windows drawn on lavapipe and llvmpipe with the fonts and images the core
// embeds, read back and checked for what a picture shows wrongly (a replacement glyph in place of an icon, the
// placeholder in place of a tile's picture, a dialog that leaves the window under it undimmed). Set QB_UI_PICTURES_DIR
// to keep the pictures as PNG files.

#include "util/image.h"

#include "core/ui/fullscreen_ui_private.h"

#include "fullscreen_ui_fixture.h"
#include "support/built_ui_resources.h"
#include "support/offscreen_gpu_device.h"
#include "support/opengl_device_access.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using FullscreenUI::MainWindowKind;

class FullscreenUIPicturesTest : public FullscreenUITest, public ::testing::WithParamInterface<RenderAPI>
{
protected:
  void SetUp() override
  {
    FullscreenUITest::SetUp();
    UseFolder(EmuFolders::SaveStates, "savestates");
    WriteBuiltUIResources(EmuFolders::Resources);
  }

  void TearDown() override
  {
    m_target.reset();
    m_download.reset();
    if (ImGui::GetCurrentContext())
    {
      ImGuiFullscreen::CloseChoiceDialog();
      FullscreenUI::Shutdown();
      ImGui::Render();
    }
    FullscreenUITest::TearDown();
  }

  bool Start()
  {
    if (!CreateOffscreenGPUDevice(GetParam()))
      return false;
    if (GetParam() == RenderAPI::Vulkan)
      VulkanDeviceTestAccess::SetWindow(VulkanDevice::GetInstance(), WIDTH, HEIGHT);
    else
      OpenGLDeviceTestAccess::SetWindow(static_cast<OpenGLDevice&>(*g_gpu_device), WIDTH, HEIGHT);
    StartUIManager();
    if (!FullscreenUI::Initialize())
      return false;
    m_target =
        g_gpu_device->CreateTexture(WIDTH, HEIGHT, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
    m_download = g_gpu_device->CreateDownloadTexture(WIDTH, HEIGHT, GPUTexture::Format::RGBA8);
    return m_target && m_download;
  }

  // Every font draws a glyph it lacks with this one, whose texture coordinates lie outside the atlas, so that any
  // replacement glyph in a frame can be told from a real question mark. A font rebuild undoes it.
  void MarkReplacementGlyphs()
  {
    for (ImFont* font : ImGui::GetIO().Fonts->Fonts)
    {
      m_sentinels.push_back(*font->FallbackGlyph);
      m_sentinels.back().U0 = m_sentinels.back().U1 = 2.0f;
      m_sentinels.back().V0 = m_sentinels.back().V1 = 2.0f;
    }
    for (size_t i = 0; i < m_sentinels.size(); i++)
      ImGui::GetIO().Fonts->Fonts[static_cast<int>(i)]->FallbackGlyph = &m_sentinels[i];
  }

  // One UI frame a sixtieth of a second after the last, checked for replacement glyphs and the textures it draws.
  void Frame()
  {
    AdvanceSeconds(1.0 / 60.0);
    FullscreenUI::Render();
    ImGui::Render();
    m_replacement_glyphs = 0;
    m_textures.clear();
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; i++)
    {
      const ImDrawList* list = data->CmdLists[i];
      for (const ImDrawVert& v : list->VtxBuffer)
        m_replacement_glyphs += (v.uv.x > 1.5f);
      for (const ImDrawCmd& cmd : list->CmdBuffer)
        m_textures.push_back(static_cast<GPUTexture*>(cmd.GetTexID()));
    }
    for (ImFont* font : ImGui::GetIO().Fonts->Fonts)
      EXPECT_GE(font->FallbackGlyph->U0, 2.0f) << "the fonts were rebuilt during the test";
  }

  // Several frames, so that the highlight and the dimming settle, the last one drawn on the device and read back
  // (top row first on both devices).
  std::vector<u32> Picture(const char* name, int frames = 20)
  {
    for (int i = 1; i < frames; i++)
    {
      Frame();
      ImGuiManager::NewFrame();
    }
    Frame();
    g_gpu_device->ClearRenderTarget(m_target.get(), 0xFF000000u);
    g_gpu_device->SetRenderTarget(m_target.get());
    g_gpu_device->RenderImGui(ImGui::GetDrawData());
    ImGuiManager::NewFrame();

    std::vector<u32> pixels(WIDTH * HEIGHT);
    m_download->CopyFromTexture(0, 0, m_target.get(), 0, 0, WIDTH, HEIGHT, 0, 0, true);
    EXPECT_TRUE(m_download->ReadTexels(0, 0, WIDTH, HEIGHT, pixels.data(), WIDTH * sizeof(u32)));
    if (g_gpu_device->UsesLowerLeftOrigin())
    {
      for (u32 y = 0; y < HEIGHT / 2; y++)
        std::swap_ranges(pixels.begin() + y * WIDTH, pixels.begin() + (y + 1) * WIDTH,
                         pixels.begin() + (HEIGHT - 1 - y) * WIDTH);
    }
    if (const char* dir = std::getenv("QB_UI_PICTURES_DIR"))
    {
      std::filesystem::create_directories(dir);
      const std::string path = fmt::format("{}/{}-{}.png", dir, name, GPUDevice::RenderAPIToString(GetParam()));
      EXPECT_TRUE(RGBA8Image(WIDTH, HEIGHT, pixels).SaveToFile(path.c_str(), 100));
    }
    return pixels;
  }

  bool DrewTexture(const GPUTexture* texture) const
  {
    return std::find(m_textures.begin(), m_textures.end(), texture) != m_textures.end();
  }

  static u32 At(const std::vector<u32>& pixels, u32 x, u32 y) { return pixels[y * WIDTH + x]; }
  static int Channel(u32 pixel, int c) { return static_cast<int>((pixel >> (c * 8)) & 0xFF); }

  std::unique_ptr<GPUTexture> m_target;
  std::unique_ptr<GPUDownloadTexture> m_download;
  std::vector<ImFontGlyph> m_sentinels;
  size_t m_replacement_glyphs = 0;
  std::vector<GPUTexture*> m_textures;
  ScopedVulkanValidationWatcher m_vulkan_watcher;
  ScopedGLDebugWatcher m_gl_watcher;
};

TEST_P(FullscreenUIPicturesTest, TheLandingWindowDrawsEveryGlyph)
{
  ASSERT_TRUE(Start());
  MarkReplacementGlyphs();
  ASSERT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::Landing);
  Picture("landing");
  EXPECT_EQ(m_replacement_glyphs, 0u);
}

TEST_P(FullscreenUIPicturesTest, TheStartGameAndExitTilesShowTheirOwnPictures)
{
  ASSERT_TRUE(Start());
  MarkReplacementGlyphs();
  const GPUTexture* const placeholder = ImGuiFullscreen::GetPlaceholderTexture().get();
  ASSERT_NE(placeholder, nullptr);
  for (const auto& [window, name, tiles] :
       {std::tuple(MainWindowKind::StartGame, "start-game",
                   std::vector<const char*>{"fullscreenui/start-file.png", "fullscreenui/drive-cdrom.png",
                                            "fullscreenui/start-bios.png", "fullscreenui/netplay.png",
                                            "fullscreenui/back-icon.png"}),
        std::tuple(MainWindowKind::Exit, "exit",
                   std::vector<const char*>{"fullscreenui/back-icon.png", "fullscreenui/exit.png",
                                            "fullscreenui/desktop-mode.png"})})
  {
    SCOPED_TRACE(name);
    FullscreenUI::SetCurrentMainWindow(window);
    Picture(name);
    EXPECT_EQ(m_replacement_glyphs, 0u);
    EXPECT_FALSE(DrewTexture(placeholder));
    for (const char* tile : tiles)
    {
      const GPUTexture* texture = ImGuiFullscreen::GetCachedTexture(tile);
      EXPECT_NE(texture, placeholder) << tile;
      EXPECT_TRUE(DrewTexture(texture)) << tile;
    }
  }
}

TEST_P(FullscreenUIPicturesTest, SettingsPagesDrawEveryGlyph)
{
  ASSERT_TRUE(Start());
  MarkReplacementGlyphs();
  FullscreenUI::SwitchToSettings();
  Picture("settings");
  EXPECT_EQ(m_replacement_glyphs, 0u);
  // The global pages, whose bar holds an icon for each.
  for (u32 page = static_cast<u32>(FullscreenUI::SettingsPageKind::Essentials);
       page < static_cast<u32>(FullscreenUI::SettingsPageKind::Count); page++)
  {
    SCOPED_TRACE(page);
    FullscreenUI::SetSettingsPage(static_cast<FullscreenUI::SettingsPageKind>(page));
    Picture(fmt::format("settings-{}", page).c_str(), 2);
    EXPECT_EQ(m_replacement_glyphs, 0u);
  }
}

TEST_P(FullscreenUIPicturesTest, EveryDialogDimsTheWindowBehindIt)
{
  ASSERT_TRUE(Start());
  MarkReplacementGlyphs();
  FullscreenUI::SetCurrentMainWindow(MainWindowKind::StartGame);
  const std::vector<u32> before = Picture("dialog-before");

  const struct
  {
    const char* name;
    std::function<void()> open;
    std::function<void()> close;
  } dialogs[] = {
      {"choice",
       []()
       {
         ImGuiFullscreen::OpenChoiceDialog("\uF51F  Select Disc Drive", false,
                                           {{"Drive one", false}, {"Drive two", false}},
                                           [](s32, const std::string&, bool) {});
       },
       &ImGuiFullscreen::CloseChoiceDialog},
      {"file-selector",
       [this]()
       {
         ImGuiFullscreen::OpenFileSelector(
             "\uF51F  Select Disc Image", false, [](const std::string&) {}, {"*.cue"}, m_dir.path());
       },
       &ImGuiFullscreen::CloseFileSelector},
      {"input",
       []()
       {
         ImGuiFullscreen::OpenInputStringDialog("Name", "A name for the profile.", "Name:", "\uF00C  OK",
                                                [](std::string) {});
       },
       &ImGuiFullscreen::CloseInputDialog},
      {"confirm",
       []()
       {
         ImGuiFullscreen::OpenConfirmMessageDialog(
             "Reset Settings", "Are you sure?", [](bool) {}, "\uF00C  Yes", "\uF00D  No");
       },
       &ImGuiFullscreen::CloseMessageDialog},
  };
  for (const auto& dialog : dialogs)
  {
    SCOPED_TRACE(dialog.name);
    dialog.open();
    const std::vector<u32> after = Picture(fmt::format("dialog-{}", dialog.name).c_str());
    EXPECT_EQ(m_replacement_glyphs, 0u);
    // Two places of the window far from the dialog: the dim colour (0.8 grey at 35%) over what was there.
    static constexpr std::pair<u32, u32> places[] = {{8, 200}, {WIDTH - 8, HEIGHT - 200}};
    for (const auto& [x, y] : places)
    {
      for (int c = 0; c < 3; c++)
      {
        const float expected = Channel(At(before, x, y), c) * 0.65f + 0.8f * 255.0f * 0.35f;
        EXPECT_NEAR(Channel(At(after, x, y), c), expected, 3.0f) << x << ", " << y << " channel " << c;
      }
    }
    // The dimming fades with the dialog.
    dialog.close();
    const std::vector<u32> closed = Picture("dialog-closed");
    for (const auto& [x, y] : places)
      EXPECT_EQ(At(closed, x, y), At(before, x, y)) << x << ", " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, FullscreenUIPicturesTest, ::testing::ValuesIn(OffscreenRenderAPIs()),
                         OffscreenRenderAPIName);
} // namespace

// The full-screen UI as a user sees it: windows drawn on lavapipe and llvmpipe with the fonts and images the core
// embeds, read back and checked for what a picture shows wrongly (a replacement glyph in place of an icon, the
// placeholder in place of a tile's picture, a dialog that leaves the window under it undimmed, text too faint to read
// against what is behind it in any theme). Set QB_UI_PICTURES_DIR to keep the pictures as PNG files.

#include "util/image.h"

#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_list.h"

#include "../seams/apply_seams.h"
#include "../seams/pause_menu_seams.h"
#include "fullscreen_ui_fixture.h"
#include "support/built_ui_resources.h"
#include "support/offscreen_gpu_device.h"
#include "support/opengl_device_access.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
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
    SettleFrames(frames);
    std::vector<u32> pixels = DrawFrame(name);
    ImGuiManager::NewFrame();
    return pixels;
  }

  void SettleFrames(int frames)
  {
    for (int i = 1; i < frames; i++)
    {
      Frame();
      ImGuiManager::NewFrame();
    }
    Frame();
  }

  // The last frame's draw data drawn on the device and read back.
  std::vector<u32> DrawFrame(const std::string& name)
  {
    g_gpu_device->ClearRenderTarget(m_target.get(), 0xFF000000u);
    g_gpu_device->SetRenderTarget(m_target.get());
    g_gpu_device->RenderImGui(ImGui::GetDrawData());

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

  struct Glyph
  {
    ImDrawVert* vertices; // the quad's four
    ImVec2 min, max;      // on screen, within its clip rectangle
    ImU32 colour;
  };

  // The glyph quads of the last frame: four vertices, drawn as two triangles, whose texture corners are a glyph's.
  // While a modal dialog is open only its own glyphs and those drawn over everything count: the windows under it are
  // dimmed on purpose.
  static std::vector<Glyph> GlyphsOfTheLastFrame()
  {
    ImGuiWindow* const modal = ImGui::GetTopMostAndVisiblePopupModal();
    const auto behind_modal = [modal](const ImDrawList* list)
    {
      if (!modal)
        return false;
      for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
      {
        if (window->DrawList == list)
          return window->RootWindow != modal;
      }
      return false;
    };

    std::map<std::pair<float, float>, std::pair<float, float>> corners;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
    {
      for (const ImFontGlyph& g : font->Glyphs)
      {
        if (g.Visible)
          corners.emplace(std::pair(g.U0, g.V0), std::pair(g.U1, g.V1));
      }
    }

    std::vector<Glyph> glyphs;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; i++)
    {
      ImDrawList* list = data->CmdLists[i];
      if (behind_modal(list))
        continue;
      for (const ImDrawCmd& cmd : list->CmdBuffer)
      {
        if (cmd.UserCallback || cmd.GetTexID() != ImGui::GetIO().Fonts->TexID)
          continue;
        const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
        for (u32 j = 0; j + 6 <= cmd.ElemCount; j += 3)
        {
          const ImDrawIdx a = idx[j];
          if (idx[j + 1] != a + 1 || idx[j + 2] != a + 2 || idx[j + 3] != a || idx[j + 4] != a + 2 ||
              idx[j + 5] != a + 3)
          {
            continue;
          }
          ImDrawVert* v = list->VtxBuffer.Data + cmd.VtxOffset + a;
          const auto it = corners.find(std::pair(v[0].uv.x, v[0].uv.y));
          if (it == corners.end() || v[2].uv.x != it->second.first || v[2].uv.y != it->second.second)
            continue;
          const ImVec2 min(std::max(v[0].pos.x, cmd.ClipRect.x), std::max(v[0].pos.y, cmd.ClipRect.y));
          const ImVec2 max(std::min(v[2].pos.x, cmd.ClipRect.z), std::min(v[2].pos.y, cmd.ClipRect.w));
          if (min.x < max.x && min.y < max.y)
            glyphs.push_back({v, min, max, v[0].col});
          j += 3;
        }
      }
    }
    return glyphs;
  }

  // WCAG's relative luminance of an sRGB colour.
  static double Luminance(double r, double g, double b)
  {
    const auto linear = [](double c) { return (c <= 0.04045) ? (c / 12.92) : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  }

  // The texts of the current window too faint to read: the frame is drawn once as it is and once with every glyph
  // transparent, and each glyph's colour, blended as the device blends it, is held against the median of what lies
  // behind it. Disabled text is left out, as WCAG leaves out inactive controls; so are glyphs that are fading, and
  // those that something drawn later covers or dims (a window under a dialog), which the two pictures tell apart: a
  // glyph in plain view changes some pixel of its box by nearly the whole difference of its colour and the backdrop.
  std::vector<std::string> UnreadableTexts(const std::string& name)
  {
    SettleFrames(20);
    EXPECT_EQ(m_replacement_glyphs, 0u) << name;
    std::vector<Glyph> glyphs = GlyphsOfTheLastFrame();
    EXPECT_FALSE(glyphs.empty()) << name;
    const std::vector<u32> drawn = DrawFrame(name);
    for (Glyph& g : glyphs)
    {
      for (int i = 0; i < 4; i++)
        g.vertices[i].col &= ~IM_COL32_A_MASK;
    }
    const std::vector<u32> behind = DrawFrame(name + "-behind");
    ImGuiManager::NewFrame();

    const ImU32 disabled = ImGui::GetColorU32(ImGuiFullscreen::UIDisabledColor);
    std::vector<std::string> unreadable;
    std::vector<std::pair<double, u32>> samples;
    for (const Glyph& g : glyphs)
    {
      const u32 alpha = (g.colour >> IM_COL32_A_SHIFT) & 0xFFu;
      if ((g.colour | IM_COL32_A_MASK) == (disabled | IM_COL32_A_MASK) || alpha < 0xF0u)
        continue;
      samples.clear();
      int changed = 0;
      for (u32 y = static_cast<u32>(g.min.y); y < static_cast<u32>(std::ceil(g.max.y)) && y < HEIGHT; y++)
      {
        for (u32 x = static_cast<u32>(g.min.x); x < static_cast<u32>(std::ceil(g.max.x)) && x < WIDTH; x++)
        {
          const u32 p = At(behind, x, y);
          samples.emplace_back(Luminance(Channel(p, 0) / 255.0, Channel(p, 1) / 255.0, Channel(p, 2) / 255.0), p);
          for (int c = 0; c < 3; c++)
            changed = std::max(changed, std::abs(Channel(At(drawn, x, y), c) - Channel(p, c)));
        }
      }
      if (samples.empty())
        continue;
      std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
      const u32 back = samples[samples.size() / 2].second;
      const double a = alpha / 255.0;
      double text[3];
      for (int c = 0; c < 3; c++)
        text[c] = (a * ((g.colour >> (c * 8)) & 0xFFu) + (1.0 - a) * Channel(back, c)) / 255.0;
      int full_change = 0;
      for (int c = 0; c < 3; c++)
        full_change =
            std::max(full_change, std::abs(static_cast<int>(std::lround(text[c] * 255.0)) - Channel(back, c)));
      if (changed < full_change * 3 / 4)
        continue;
      const double lt = Luminance(text[0], text[1], text[2]);
      const double lb = samples[samples.size() / 2].first;
      const double ratio = (std::max(lt, lb) + 0.05) / (std::min(lt, lb) + 0.05);
      if (ratio < 4.5)
      {
        const auto rgb = [](u32 abgr) { return ((abgr & 0xFFu) << 16) | (abgr & 0xFF00u) | ((abgr >> 16) & 0xFFu); };
        unreadable.push_back(fmt::format("{}: glyph at ({:.0f}, {:.0f}) #{:06x} on #{:06x}, {:.2f}:1", name, g.min.x,
                                         g.min.y, rgb(g.colour), rgb(back), ratio));
      }
    }
    return unreadable;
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

TEST_P(FullscreenUIPicturesTest, EveryTextIsReadableInEveryTheme)
{
  ASSERT_TRUE(Start());
  MarkReplacementGlyphs();
  {
    std::vector<GameList::Entry> entries;
    for (int i = 0; i < 8; i++)
    {
      GameList::Entry entry;
      entry.path = fmt::format("/games/{:02}.cue", i);
      entry.title = fmt::format("A Rather Long Game Title For The Grid {}", i);
      entry.serial = fmt::format("SLUS-0000{}", i);
      entry.region = DiscRegion::NTSC_U;
      entry.last_played_time = 1700000000 - i * 3600;
      entry.total_played_time = 3600 * i + 60;
      entries.push_back(std::move(entry));
    }
    const auto lock = GameList::GetLock();
    GameList::Internal::ReplaceEntryList(std::move(entries));
  }
  struct ClearList
  {
    ~ClearList()
    {
      const auto lock = GameList::GetLock();
      GameList::TakeEntryList();
    }
  } clear_list;

  const struct
  {
    const char* name;
    std::function<void()> open;
    std::function<void()> close;
  } windows[] = {
      {"landing", []() { FullscreenUI::SetCurrentMainWindow(MainWindowKind::Landing); }, {}},
      {"start-game", []() { FullscreenUI::SetCurrentMainWindow(MainWindowKind::StartGame); }, {}},
      {"exit", []() { FullscreenUI::SetCurrentMainWindow(MainWindowKind::Exit); }, {}},
      {"game-list",
       [this]()
       {
         m_base_settings.SetIntValue("Main", "DefaultFullscreenUIGameView", 1);
         FullscreenUI::SwitchToGameList();
       },
       {}},
      {"game-grid",
       [this]()
       {
         m_base_settings.SetIntValue("Main", "DefaultFullscreenUIGameView", 0);
         FullscreenUI::SwitchToGameList();
       },
       {}},
      {"game-list-settings", []() { FullscreenUI::SetCurrentMainWindow(MainWindowKind::GameListSettings); }, {}},
      {"about",
       []()
       {
         FullscreenUI::SetCurrentMainWindow(MainWindowKind::Landing);
         FullscreenUI::SetAboutWindowOpen(true);
       },
       []() { FullscreenUI::SetAboutWindowOpen(false); }},
      {"save-states", []() { ASSERT_TRUE(FullscreenUI::OpenSaveStateSelector(false)); },
       &FullscreenUI::CloseSaveStateSelector},
      {"confirm",
       []()
       {
         ImGuiFullscreen::OpenConfirmMessageDialog(
             "Reset Settings", "Are you sure?", [](bool) {}, "\uF00C  Yes", "\uF00D  No");
       },
       &ImGuiFullscreen::CloseMessageDialog},
      {"pause-menu",
       [this]()
       {
         SetSystem(System::State::Paused);
         FullscreenUI::SetCurrentMainWindow(MainWindowKind::None);
         FullscreenUI::OpenPauseMenu();
         ASSERT_EQ(FullscreenUI::GetCurrentMainWindow(), MainWindowKind::PauseMenu);
       },
       [this]()
       {
         FullscreenUI::ClosePauseMenu();
         SetSystem(System::State::Shutdown);
       }},
  };
  PauseMenuSeams::Reset();
  PauseMenuSeams::game.emplace();
  struct ResetSeams
  {
    ~ResetSeams() { PauseMenuSeams::Reset(); }
  } reset_seams;
  ApplySeams::ScopedControls controls;
  controls.game = ApplySeams::RunningGame{"/games/quest.cue", "SLUS-00001", "Quest"};
  for (const char* theme : {"quellbrook-dark", "quellbrook-light", "high-contrast"})
  {
    SCOPED_TRACE(theme);
    FullscreenUI::ApplyThemeSetting(theme);
    std::vector<std::string> unreadable;
    const auto check = [&](const std::string& name)
    {
      std::vector<std::string> found = UnreadableTexts(fmt::format("{}-{}", theme, name));
      unreadable.insert(unreadable.end(), found.begin(), found.end());
    };
    for (const auto& window : windows)
    {
      window.open();
      check(window.name);
      if (window.close)
        window.close();
    }
    FullscreenUI::SwitchToSettings();
    for (u32 page = static_cast<u32>(FullscreenUI::SettingsPageKind::Essentials);
         page < static_cast<u32>(FullscreenUI::SettingsPageKind::Count); page++)
    {
      FullscreenUI::SetSettingsPage(static_cast<FullscreenUI::SettingsPageKind>(page));
      check(fmt::format("settings-{}", page));
    }
    FullscreenUI::SetCurrentMainWindow(MainWindowKind::Landing);
    // One line per window is enough to find it; the count says how much of it.
    std::map<std::string, std::pair<std::string, int>> by_window;
    for (const std::string& line : unreadable)
    {
      auto& [first, count] = by_window[line.substr(0, line.find(':'))];
      if (count++ == 0)
        first = line;
    }
    for (const auto& [window, found] : by_window)
      ADD_FAILURE() << found.first << " (" << found.second << " glyphs in all)";
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, FullscreenUIPicturesTest, ::testing::ValuesIn(OffscreenRenderAPIs()),
                         OffscreenRenderAPIName);
} // namespace

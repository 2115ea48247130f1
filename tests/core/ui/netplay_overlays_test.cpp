// Netplay's overlays as they reach the UI's draw lists: the message column, the status box and the chat window.

#include "util/gpu_device/gpu_device.h"
#include "util/imgui/imgui_manager.h"

#include "core/services/netplay.h"
#include "core/services/netplay_private.h"
#include "core/services/netplay_relay.h"
#include "core/system/emu_folders.h"
#include "core/system/system_fixture.h"

#include "programs/test_programs.h"
#include "support/fake_gpu_device.h"
#include "support/temp_dir.h"
#include "support/ui_fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace
{

Common::Timer::Value s_now = 1;

Common::Timer::Value TestClock()
{
  return s_now;
}

void Advance(double seconds)
{
  s_now += Common::Timer::ConvertSecondsToValue(seconds);
}

// A host alone in a session (the sync test stands in for one), with the UI drawn on a device that shows nothing.
class NetplayOverlayTest : public SystemFixture
{
protected:
  void SetUp() override
  {
    SystemFixture::SetUp();
    QB_REQUIRE_TEST_PROGRAMS();
    m_settings.SetBoolValue("Netplay", "UseRelay", false);
    WriteBIOS(TestPrograms::Read("bootrom", ".rom"));
    Error error;
    ASSERT_TRUE(System::BootSystem(SystemBootParameters(), &error)) << error.GetDescription();
    s_now = 1;
    Netplay::Internal::SetClock(&TestClock);
    // Messages outlive sessions, and another test's would never expire on this clock.
    Netplay::Internal::GetOverlayState().messages.clear();
    ASSERT_TRUE(Netplay::Internal::StartSyncTest(7));

    m_saved_resources = EmuFolders::Resources;
    WriteTestUIFonts(m_dir.Join("resources"));
    EmuFolders::Resources = m_dir.Join("resources");
    ASSERT_FALSE(g_gpu_device);
    auto device = std::make_unique<FakeGPUDevice>();
    ASSERT_TRUE(device->Create("", "", 18, false, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, nullptr));
    device->MutableWindowInfo().width = 1280;
    device->MutableWindowInfo().height = 720;
    g_gpu_device = std::move(device);
    ASSERT_TRUE(ImGuiManager::Initialize(1.0f, true, &error)) << error.GetDescription();
    m_imgui = true;
  }

  void TearDown() override
  {
    if (m_imgui)
    {
      ImGui::Render();
      ImGuiManager::Shutdown();
    }
    g_gpu_device.reset();
    EmuFolders::Resources = m_saved_resources;
    if (Netplay::IsActive())
      Netplay::Internal::CloseSyncTest();
    Netplay::ToggleDesyncNotifications(); // clears the message column
    Netplay::ToggleDesyncNotifications();
    Netplay::Internal::SetClock(nullptr);
    SystemFixture::TearDown();
  }

  // Draws the overlays into this frame; the background list holds what they drew.
  static const ImDrawList& Draw()
  {
    Netplay::RenderOverlays();
    return *ImGui::GetBackgroundDrawList();
  }

  static void NextFrame()
  {
    ImGui::Render();
    ImGuiManager::NewFrame();
  }

  // The lowest alpha of the white (text, not shadow) vertices of the list.
  static u32 LowestWhiteAlpha(const ImDrawList& dl)
  {
    u32 lowest = 256;
    for (const ImDrawVert& v : dl.VtxBuffer)
    {
      if ((v.col & 0x00FFFFFFu) == 0x00FFFFFFu)
        lowest = std::min(lowest, v.col >> 24);
    }
    return lowest;
  }

  // The white (text, not shadow) vertices of the list: their texture coordinates name the glyphs, their positions
  // relative to the first one show the spaces and line breaks.
  static std::vector<std::pair<ImVec2, ImVec2>> WhiteGlyphs(const ImDrawList& dl)
  {
    std::vector<std::pair<ImVec2, ImVec2>> glyphs;
    for (const ImDrawVert& v : dl.VtxBuffer)
    {
      if (v.col == IM_COL32(255, 255, 255, 255))
        glyphs.emplace_back(v.pos, v.uv);
    }
    if (glyphs.empty())
      return glyphs;
    const ImVec2 origin = glyphs.front().first;
    for (auto& [pos, uv] : glyphs)
      pos = ImVec2(pos.x - origin.x, pos.y - origin.y);
    return glyphs;
  }

  // The same for the text drawn alone in the overlays' font.
  static std::vector<std::pair<ImVec2, ImVec2>> GlyphsOf(const char* text)
  {
    ImFont* font = ImGuiManager::GetFixedFont();
    ImDrawList dl(ImGui::GetDrawListSharedData());
    dl._ResetForNewFrame();
    dl.PushTextureID(font->ContainerAtlas->TexID);
    dl.PushClipRectFullScreen();
    dl.AddText(font, font->FontSize, ImVec2(10.0f, 10.0f), IM_COL32(255, 255, 255, 255), text);
    return WhiteGlyphs(dl);
  }

  static bool SameGlyphs(const std::vector<std::pair<ImVec2, ImVec2>>& a,
                         const std::vector<std::pair<ImVec2, ImVec2>>& b)
  {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const auto& x, const auto& y) {
                        return x.first.x == y.first.x && x.first.y == y.first.y && x.second.x == y.second.x &&
                               x.second.y == y.second.y;
                      });
  }

  static void Press(ImGuiKey key)
  {
    ImGui::GetIO().AddKeyEvent(key, true);
    NextFrame();
  }

  static void Release(ImGuiKey key)
  {
    ImGui::GetIO().AddKeyEvent(key, false);
    NextFrame();
  }

  TempDir m_dir;
  std::string m_saved_resources;
  bool m_imgui = false;
};

TEST_F(NetplayOverlayTest, FifteenMessagesAreKeptOpaqueFor13SecondsAndGoneAt15)
{
  // Alone: the status box is drawn, with a ping of 0.
  EXPECT_EQ(Netplay::GetPing(), 0);
  const int status_vertices = Draw().VtxBuffer.Size;
  EXPECT_GT(status_vertices, 0);
  NextFrame();

  for (int i = 0; i < 16; i++)
    Netplay::OnNetplayMessage("message " + std::to_string(i));
  const auto& messages = Netplay::Internal::GetMessages();
  ASSERT_EQ(messages.size(), 15u);
  EXPECT_EQ(messages.front().first, "message 1");
  EXPECT_EQ(messages.back().first, "message 15");

  const ImDrawList& fresh = Draw();
  EXPECT_GT(fresh.VtxBuffer.Size, status_vertices);
  EXPECT_EQ(LowestWhiteAlpha(fresh), 255u);
  NextFrame();

  // Fully opaque until 2 s before the end, then fading.
  Advance(12.9);
  EXPECT_EQ(LowestWhiteAlpha(Draw()), 255u);
  NextFrame();
  Advance(1.1);
  const u32 fading = LowestWhiteAlpha(Draw());
  EXPECT_LT(fading, 255u);
  EXPECT_GT(fading, 100u);
  NextFrame();

  // At 15 s they are gone: only the status box is left.
  Advance(1.0);
  EXPECT_EQ(Draw().VtxBuffer.Size, status_vertices);
  EXPECT_TRUE(Netplay::Internal::GetMessages().empty());
  NextFrame();
}

TEST_F(NetplayOverlayTest, TheChatClosesOnEnterOrBackspaceOnlyWhenItHasNoText)
{
  Netplay::OpenChat();
  Draw();
  NextFrame();
  ASSERT_TRUE(Netplay::Internal::IsChatOpen());

  // Enter on an empty text closes without sending anything.
  Draw();
  Press(ImGuiKey_Enter);
  Draw();
  EXPECT_FALSE(Netplay::Internal::IsChatOpen());
  EXPECT_TRUE(Netplay::Internal::GetMessages().empty());
  Release(ImGuiKey_Enter);

  // Backspace with text keeps the window; on an empty text it closes it.
  Netplay::OpenChat();
  Draw();
  NextFrame();
  Netplay::Internal::GetChatText() = "hi";
  Draw();
  Press(ImGuiKey_Backspace);
  Draw();
  EXPECT_TRUE(Netplay::Internal::IsChatOpen());
  Release(ImGuiKey_Backspace);
  Netplay::Internal::GetChatText().clear();
  Draw();
  Press(ImGuiKey_Backspace);
  Draw();
  EXPECT_FALSE(Netplay::Internal::IsChatOpen());
  Release(ImGuiKey_Backspace);

  // Enter with text sends it, and the line shows here at once under the local nickname.
  Netplay::OpenChat();
  Draw();
  NextFrame();
  Netplay::Internal::GetChatText() = "hi";
  Draw();
  Press(ImGuiKey_Enter);
  Draw();
  EXPECT_FALSE(Netplay::Internal::IsChatOpen());
  ASSERT_EQ(Netplay::Internal::GetMessages().size(), 1u);
  EXPECT_NE(Netplay::Internal::GetMessages().front().first.find(": hi"), std::string::npos);
  Release(ImGuiKey_Enter);
}

TEST_F(NetplayOverlayTest, TheStatusBoxShowsThePingAndTheHostedSessionCode)
{
  // The comparison tells texts of the same length apart.
  ASSERT_FALSE(SameGlyphs(GlyphsOf("Ping: 0\n"), GlyphsOf("Ping: 1\n")));

  // A lone host without a relay: its own ping of 0 and no session code.
  EXPECT_EQ(Netplay::GetPing(), 0);
  EXPECT_FALSE(Netplay::GetHostedSessionCode().has_value());
  EXPECT_TRUE(SameGlyphs(WhiteGlyphs(Draw()), GlyphsOf("Ping: 0\n")));
  NextFrame();

  // Registered with a relay, the host shows its virtual port as the session code.
  NetplayRelay::Internal::SetSendFunction([](const NetplayRelay::Address&, std::span<const u8> datagram) -> s64
                                          { return static_cast<s64>(datagram.size()); });
  NetplayRelay::Address relay;
  relay.ip[0] = 127;
  relay.ip[3] = 1;
  relay.port = 31210;
  NetplayRelay::Internal::AttachForTest(relay, 0);
  const u8 registered[] = {'Q', 'B', 'R', 'L', 2, 0x12, 0x67}; // virtual port 4711
  EXPECT_TRUE(NetplayRelay::ReceiveFromRelay(relay, registered));
  EXPECT_EQ(Netplay::GetHostedSessionCode(), std::optional<u16>(4711));
  EXPECT_TRUE(SameGlyphs(WhiteGlyphs(Draw()), GlyphsOf("Ping: 0\nSession Code: 4711\n")));
  NextFrame();
  NetplayRelay::Detach();
  NetplayRelay::Internal::SetSendFunction(nullptr);
}

} // namespace

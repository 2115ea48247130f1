// The rewind timeline window over a recording stand-in of the system's snapshots, pressed with the mouse and
// closed with the keyboard and the gamepad; and once over the system's own rewind.

#include "core/ui/rewind_timeline.h"

#include "common/small_string.h"

#include "util/gpu_device/gpu_device.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_fullscreen_fixture.h"

#include "core/hw/bus.h"
#include "core/seams/rewind_seams.h"
#include "core/system/system_fixture.h"

#include "programs/state_walk/state_walk.h"
#include "programs/test_programs.h"
#include "support/fake_gpu_device.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Calls = std::vector<std::string>;

class RewindTimelineTest : public ImGuiFullscreenTest::Fixture
{
protected:
  void SetUp() override
  {
    Fixture::SetUp();
    Start();
    ImGuiFullscreen::g_layout_scale = 1.0f;
    ImGuiFullscreen::g_rcp_layout_scale = 1.0f;
    ImGui::GetIO().AddMousePosEvent(1.0f, 1.0f);
  }

  void TearDown() override
  {
    if (RewindTimeline::IsOpen())
      RewindTimeline::Close();
    ImGuiFullscreen::Shutdown();
    Fixture::TearDown();
    g_gpu_device.reset();
  }

  void Frame()
  {
    m_context->BeginFrame();
    ImGuiFullscreen::BeginLayout();
    RewindTimeline::Draw();
    ImGuiFullscreen::EndLayout();
    ImGuiFullscreen::ResetCloseMenuIfNeeded();
    m_context->EndFrame();
  }

  // The centre of tile i of a strip without thumbnails (4:3 tiles, 160 wide at scale 1), unscrolled.
  static ImVec2 TileCentre(u32 i)
  {
    const ImGuiStyle& style = ImGui::GetStyle();
    const float tile_height = 2.0f * style.FramePadding.y + 120.0f + 4.0f + 16.0f;
    const float tile_width = 2.0f * style.FramePadding.x + 160.0f;
    const float window_height = ImGui::GetIO().DisplaySize.y - 36.0f;
    const float strip_top = window_height - (24.0f + tile_height + style.ScrollbarSize);
    return ImVec2(12.0f + static_cast<float>(i) * (tile_width + 12.0f) + tile_width * 0.5f,
                  strip_top + 12.0f + tile_height * 0.5f);
  }

  void Click(u32 tile)
  {
    const ImVec2 pos = TileCentre(tile);
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(pos.x, pos.y);
    Frame();
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
    Frame();
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
    Frame();
  }

  void OpenWith(u32 count)
  {
    m_timeline.ages.clear();
    for (u32 i = 0; i < count; i++)
      m_timeline.ages.push_back(static_cast<float>(count - i));
    ASSERT_TRUE(RewindTimeline::Open());
    // A popup is placed in the frame after it appears.
    Frame();
    Frame();
  }

  RewindSeams::ScopedTimeline m_timeline;
};

} // namespace

TEST_F(RewindTimelineTest, OpeningSelectsTheNewestAndAPressShowsThenContinues)
{
  OpenWith(5);
  EXPECT_EQ(m_timeline.calls, (Calls{"BeginRewindTimeline", "ShowRewindSnapshot(4)"}));
  EXPECT_TRUE(RewindTimeline::IsOpen());

  m_timeline.calls.clear();
  Click(2);
  EXPECT_EQ(m_timeline.calls, (Calls{"ShowRewindSnapshot(2)"}));
  EXPECT_TRUE(RewindTimeline::IsOpen());

  m_timeline.calls.clear();
  Click(2);
  EXPECT_EQ(m_timeline.calls, (Calls{"EndRewindTimeline(2)", "ReturnToMainWindow"}));
  EXPECT_FALSE(RewindTimeline::IsOpen());
}

TEST_F(RewindTimelineTest, EscapeOnReleaseAndTheGamepadOnPressCancel)
{
  struct Case
  {
    ImGuiKey key;
    bool on_press;
  };
  for (const Case c : {Case{ImGuiKey_Escape, false}, Case{ImGuiKey_GamepadFaceRight, true}})
  {
    OpenWith(3);
    m_timeline.calls.clear();
    ImGui::GetIO().AddKeyEvent(c.key, true);
    Frame();
    EXPECT_EQ(RewindTimeline::IsOpen(), !c.on_press);
    ImGui::GetIO().AddKeyEvent(c.key, false);
    Frame();
    EXPECT_EQ(m_timeline.calls, (Calls{"EndRewindTimeline()", "ReturnToPreviousWindow"}));
    EXPECT_FALSE(RewindTimeline::IsOpen());
    Frame();
  }
}

TEST_F(RewindTimelineTest, AShrinkingCountMovesTheSelectionAndNoneClosesSilently)
{
  OpenWith(5);
  m_timeline.ages.resize(3);
  m_timeline.calls.clear();
  Frame();
  // The newest of three is now selected: pressing it continues from it.
  Click(2);
  EXPECT_EQ(m_timeline.calls, (Calls{"EndRewindTimeline(2)", "ReturnToMainWindow"}));

  OpenWith(4);
  m_timeline.ages.clear();
  m_timeline.calls.clear();
  Frame();
  EXPECT_EQ(m_timeline.calls, (Calls{"ReturnToPreviousWindow"}));
  EXPECT_FALSE(RewindTimeline::IsOpen());
}

TEST_F(RewindTimelineTest, ARefusedBeginFailsToOpen)
{
  m_timeline.begin_result = false;
  m_timeline.ages = {1.0f};
  EXPECT_FALSE(RewindTimeline::Open());
  EXPECT_FALSE(RewindTimeline::IsOpen());
  EXPECT_EQ(m_timeline.calls, (Calls{"BeginRewindTimeline"}));
}

TEST_F(RewindTimelineTest, CloseFromOutsideContinuesFromTheSelection)
{
  OpenWith(2);
  m_timeline.calls.clear();
  RewindTimeline::Close();
  EXPECT_EQ(m_timeline.calls, (Calls{"EndRewindTimeline(1)", "ReturnToMainWindow"}));
}

TEST(RewindTimelineAge, MinutesFromSixtySeconds)
{
  const std::pair<float, const char*> cases[] = {
      {12.34f, "12.3s ago"}, {59.9f, "59.9s ago"}, {75.9f, "1:15 ago"}, {600.0f, "10:00 ago"}};
  for (const auto& [age, text] : cases)
  {
    SmallString s;
    RewindTimeline::FormatAge(s, age);
    EXPECT_EQ(s.view(), text) << age;
  }
}

TEST_F(RewindTimelineTest, ThumbnailWidthsAndTheMissingThumbnail)
{
  auto device = std::make_unique<FakeGPUDevice>();
  ASSERT_TRUE(device->Create("", "", 18, false, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, nullptr));
  g_gpu_device = std::move(device);
  std::unique_ptr<GPUTexture> thumb =
      g_gpu_device->CreateTexture(256, 224, 1, 1, 1, GPUTexture::Type::Texture, GPUTexture::Format::RGBA8);
  ASSERT_NE(thumb, nullptr);
  m_timeline.thumbnails = {thumb.get(), nullptr};
  OpenWith(2);

  // The thumbnail's quad, and the filled rectangle of the background colour in place of the missing one.
  std::optional<ImRect> image;
  std::optional<ImRect> missing;
  for (const ImDrawList* dl : ImGui::GetDrawData()->CmdLists)
  {
    for (const ImDrawCmd& cmd : dl->CmdBuffer)
    {
      if (cmd.TextureId != reinterpret_cast<ImTextureID>(thumb.get()))
        continue;
      for (u32 i = 0; i < cmd.ElemCount; i++)
      {
        const ImVec2 p = dl->VtxBuffer[dl->IdxBuffer[cmd.IdxOffset + i] + cmd.VtxOffset].pos;
        if (!image)
          image = ImRect(p, p);
        image->Add(p);
      }
    }
  }
  ASSERT_TRUE(image.has_value());
  EXPECT_FLOAT_EQ(image->GetWidth(), 137.0f);
  EXPECT_FLOAT_EQ(image->GetHeight(), 120.0f);

  // The missing one: a plain quad of the background colour, apart from the strip's own background of that colour.
  const u32 background = ImGui::ColorConvertFloat4ToU32(ImGuiFullscreen::UIBackgroundColor) & ~IM_COL32_A_MASK;
  for (const ImDrawList* dl : ImGui::GetDrawData()->CmdLists)
  {
    for (int i = 0; i + 4 <= dl->VtxBuffer.Size; i++)
    {
      ImRect r(dl->VtxBuffer[i].pos, dl->VtxBuffer[i].pos);
      bool same = true;
      for (int k = 0; k < 4; k++)
      {
        same = same && (dl->VtxBuffer[i + k].col & ~IM_COL32_A_MASK) == background;
        r.Add(dl->VtxBuffer[i + k].pos);
      }
      if (same && r.GetHeight() == 120.0f)
        missing = r;
    }
  }
  ASSERT_TRUE(missing.has_value());
  EXPECT_FLOAT_EQ(missing->GetWidth(), 160.0f);
}

TEST_F(RewindTimelineTest, TheFooterNamesTheGamepadOrTheKeyboardGlyphs)
{
  // The footer's glyphs in the bar below the window, once its cross-fade is over: the keyboard's "Scrub" has two
  // glyphs where the gamepad's has one, and the other glyphs and labels are as many.
  const auto footer_vertices = [this]()
  {
    for (int i = 0; i < 20; i++)
      Frame();
    const u32 text_rgb = ImGuiFullscreenTest::PackColor(ImGuiFullscreen::UIPrimaryTextColor);
    const float bar_top = ImGui::GetIO().DisplaySize.y - 36.0f;
    size_t count = 0;
    for (const ImDrawList* dl : ImGui::GetDrawData()->CmdLists)
    {
      for (const ImDrawVert& v : dl->VtxBuffer)
        count += ((v.col & ~IM_COL32_A_MASK) == (text_rgb & ~IM_COL32_A_MASK) && v.pos.y >= bar_top) ? 1 : 0;
    }
    return count;
  };

  OpenWith(2);
  ASSERT_FALSE(ImGuiFullscreen::IsGamepadInputSource());
  const size_t keyboard = footer_vertices();
  EXPECT_GT(keyboard, 0u);

  ImGui::GetIO().AddKeyEvent(ImGuiKey_GamepadDpadLeft, true);
  Frame();
  ImGui::GetIO().AddKeyEvent(ImGuiKey_GamepadDpadLeft, false);
  ASSERT_TRUE(ImGuiFullscreen::IsGamepadInputSource());
  const size_t gamepad = footer_vertices();
  EXPECT_EQ(keyboard, gamepad + 4);
}

namespace
{

// The timeline over the system's own rewind, drawn inside every present; the snapshots it picks present at once.
class RewindTimelineSystemTest : public SystemFixture
{
protected:
  void TearDown() override
  {
    RewindSeams::render_ui = nullptr;
    m_context.reset();
    ImGuiFullscreen::SetFonts(nullptr, nullptr, nullptr);
    ImGuiFullscreen::g_layout_scale = 1.0f;
    ImGuiFullscreen::g_rcp_layout_scale = 1.0f;
    SystemFixture::TearDown();
  }

  static u32 ReadCount()
  {
    u32 value;
    std::memcpy(&value, Bus::g_ram + (STATE_WALK_COUNT_ADDR & 0x1FFFFFu), sizeof(value));
    return value;
  }

  static void Present(int frames = 1)
  {
    for (int i = 0; i < frames; i++)
      System::PresentDisplay(false, false);
  }

  // A present ends its frame and opens the next, which takes the input given before it: each step takes one more.
  static void Click(const ImVec2& pos)
  {
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(pos.x, pos.y);
    Present();
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
    Present();
    io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
    Present(2);
  }

  std::unique_ptr<HeadlessImGuiContext> m_context;
};

} // namespace

TEST_F(RewindTimelineSystemTest, PickingAnOlderSnapshotContinuesFromIt)
{
  QB_REQUIRE_TEST_PROGRAMS();
  WriteBIOS(TestPrograms::Read("state_walk", ".rom"));
  Error error;
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(), &error)) << error.GetDescription();
  g_settings.rewind_enable = true;
  g_settings.rewind_save_frequency = 0.0f; // a snapshot at every frame end
  g_settings.rewind_save_slots = 10;
  System::UpdateMemorySaveStateSettings();

  std::vector<u32> counts;
  for (int i = 0; i < 4; i++)
  {
    System::ExecuteFrame();
    counts.push_back(ReadCount());
  }
  ASSERT_EQ(System::GetRewindSnapshotCount(), 4u);
  ASSERT_LT(counts[1], counts[3]);

  m_context = std::make_unique<HeadlessImGuiContext>(1280.0f, 720.0f, std::initializer_list<float>{16.0f, 26.0f});
  ImGuiFullscreen::SetFonts(ImGui::GetIO().Fonts->Fonts[0], m_context->GetFont(0), m_context->GetFont(1));
  ImGuiFullscreen::g_layout_scale = 1.0f;
  ImGuiFullscreen::g_rcp_layout_scale = 1.0f;
  ImGui::GetIO().AddMousePosEvent(1.0f, 1.0f);
  RewindSeams::render_ui = []()
  {
    ImGuiFullscreen::BeginLayout();
    RewindTimeline::Draw();
    ImGuiFullscreen::EndLayout();
    ImGuiFullscreen::ResetCloseMenuIfNeeded();
  };
  m_context->BeginFrame();

  ASSERT_TRUE(RewindTimeline::Open());
  Present(2);
  EXPECT_EQ(ReadCount(), counts[3]);

  // The tile of snapshot 1 (4:3 tiles, no thumbnails without a device): shown by the first press, taken by the second.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float tile_width = 2.0f * style.FramePadding.x + 160.0f;
  const float tile_height = 2.0f * style.FramePadding.y + 120.0f + 4.0f + 16.0f;
  const float strip_top = (720.0f - 36.0f) - (24.0f + tile_height + style.ScrollbarSize);
  const ImVec2 tile1(12.0f + (tile_width + 12.0f) + tile_width * 0.5f, strip_top + 12.0f + tile_height * 0.5f);
  Click(tile1);
  EXPECT_TRUE(RewindTimeline::IsOpen());
  EXPECT_EQ(ReadCount(), counts[1]);
  Click(tile1);
  EXPECT_FALSE(RewindTimeline::IsOpen());
  EXPECT_FALSE(System::IsRewindTimelineActive());
  EXPECT_EQ(ReadCount(), counts[1]);
  EXPECT_EQ(System::GetRewindSnapshotCount(), 2u);

  // Play goes on from the snapshot: the next frame ends where the original second frame after it did.
  System::ExecuteFrame();
  EXPECT_EQ(ReadCount(), counts[2]);
}

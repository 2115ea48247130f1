// Progress boxes, notifications and the toast on a headless context, on the UI's clock set by the test; boxes are
// found by their colours in the foreground draw list, texts by the glyphs their quads sample.

// ImVec2 comparisons and arithmetic; before the first include of imgui.h.
#define IMGUI_DEFINE_MATH_OPERATORS

#include "common/timer.h"

#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_manager.h"

#include "imgui_fullscreen_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace ImGuiFullscreenTest;

namespace
{
u64 s_now = 0;
u64 TestTicks()
{
  return s_now;
}

constexpr u32 PROGRESS_BOX = IM_COL32(0x11, 0x11, 0x11, 0xC8);

class ImGuiFullscreenNotificationsTest : public Fixture
{
protected:
  void SetUp() override
  {
    Fixture::SetUp();
    SetTime(0.0);
    ImGuiManager::SetTickSourceForTest(&TestTicks);
    Start();
  }

  void TearDown() override
  {
    ImGuiFullscreen::Shutdown();
    ImGuiFullscreen::ClearToast();
    ImGuiFullscreen::SetNotificationVerticalPosition(0.15f, 1.0f);
    ImGuiManager::SetTickSourceForTest(nullptr);
    Fixture::TearDown();
  }

  static void SetTime(double seconds) { s_now = Common::Timer::ConvertSecondsToValue(100.0 + seconds); }

  // One frame at the given time; the foreground vertices it drew.
  std::vector<ImDrawVert> Frame(double seconds, const char* footer = nullptr)
  {
    SetTime(seconds);
    m_context->BeginFrame();
    ImGuiFullscreen::BeginLayout();
    if (footer)
      ImGuiFullscreen::SetFullscreenFooterText(footer);
    ImGuiFullscreen::EndLayout();
    const ImVector<ImDrawVert>& v = ImGui::GetForegroundDrawList()->VtxBuffer;
    std::vector<ImDrawVert> ret(v.begin(), v.end());
    m_context->EndFrame();
    return ret;
  }

  // The bounds of each run of vertices of one colour (alpha compared too unless ignored).
  static std::vector<ImRect> Runs(const std::vector<ImDrawVert>& vertices, u32 color, bool ignore_alpha = false)
  {
    const u32 mask = ignore_alpha ? ~IM_COL32_A_MASK : ~0u;
    std::vector<ImRect> runs;
    bool in_run = false;
    for (const ImDrawVert& v : vertices)
    {
      if ((v.col & mask) != (color & mask))
      {
        in_run = false;
        continue;
      }
      if (!in_run)
        runs.emplace_back(v.pos, v.pos);
      else
        runs.back().Add(v.pos);
      in_run = true;
    }
    return runs;
  }

  // The text of the glyph quads of one colour in a font, in drawing order.
  static std::string Text(const std::vector<ImDrawVert>& vertices, u32 color, const ImFont* font)
  {
    std::string text;
    for (size_t i = 0; i + 3 < vertices.size(); i += 4)
    {
      if (vertices[i].col != color)
        continue;
      for (const ImFontGlyph& g : font->Glyphs)
      {
        if (g.Visible && g.U0 == vertices[i].uv.x && g.V0 == vertices[i].uv.y && g.Codepoint < 0x80)
        {
          text += static_cast<char>(g.Codepoint);
          break;
        }
      }
    }
    return text;
  }

  // The notifications' boxes: their background colour at any opacity.
  static std::vector<ImRect> NotificationBoxes(const std::vector<ImDrawVert>& vertices)
  {
    return Runs(vertices, PackColor(ImGuiFullscreen::UIPopupBackgroundColor), true);
  }
};
} // namespace

TEST_F(ImGuiFullscreenNotificationsTest, ProgressBoxesStackFromTheAnchorAndNotificationsFollow)
{
  ImGuiFullscreen::OpenBackgroundProgressDialog("one", "First", 0, 3, 1);
  ImGuiFullscreen::OpenBackgroundProgressDialog("two", "Second", 0, 3, 2);
  ImGuiFullscreen::AddNotification("", 5.0f, "Title", "Text", "");
  std::vector<ImDrawVert> v = Frame(1.0);

  const std::vector<ImRect> boxes = Runs(v, PROGRESS_BOX);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].Min, ImVec2(10.0f, 118.0f)); // 0.15 x 720 + 10
  EXPECT_EQ(boxes[0].Max, ImVec2(510.0f, 193.0f));
  EXPECT_EQ(boxes[1].Min.y, 118.0f + 85.0f);
  const std::vector<ImRect> notes = NotificationBoxes(v);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].Min.y, 118.0f + 2.0f * 85.0f);

  // 1 and 2 of 0..3, rounded; the fills are a third and two thirds of the bar.
  const u32 label = PackColor(ImGuiFullscreen::UIPrimaryTextColor);
  EXPECT_EQ(Text(v, label, ImGuiFullscreen::g_medium_font), "33%67%");
  const std::vector<ImRect> fills = Runs(v, PackColor(ImGuiFullscreen::UISecondaryColor));
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_NEAR(fills[0].GetWidth(), 480.0f / 3.0f, 0.01f);
  EXPECT_NEAR(fills[1].GetWidth(), 480.0f * 2.0f / 3.0f, 0.01f);

  // No known range: a short segment inside the bar, no label.
  ImGuiFullscreen::UpdateBackgroundProgressDialog("one", "First", 0, 0, 0);
  ImGuiFullscreen::CloseBackgroundProgressDialog("two");
  v = Frame(1.5);
  EXPECT_EQ(Runs(v, PROGRESS_BOX).size(), 1u);
  EXPECT_EQ(Text(v, label, ImGuiFullscreen::g_medium_font), "");
  const std::vector<ImRect> segment = Runs(v, PackColor(ImGuiFullscreen::UISecondaryColor));
  ASSERT_EQ(segment.size(), 1u);
  EXPECT_LE(segment[0].GetWidth(), 30.0f);
  EXPECT_GE(segment[0].Min.x, 20.0f);
  EXPECT_LE(segment[0].Max.x, 500.0f);
  ImGuiFullscreen::CloseBackgroundProgressDialog("one");
}

TEST_F(ImGuiFullscreenNotificationsTest, BelowTheMiddleBoxesGrowUpwards)
{
  ImGuiFullscreen::SetNotificationVerticalPosition(0.9f, -1.0f);
  ImGuiFullscreen::OpenBackgroundProgressDialog("one", "First", 0, 3, 1);
  ImGuiFullscreen::AddNotification("", 5.0f, "Title", "Text", "");
  const std::vector<ImDrawVert> v = Frame(1.0);
  const std::vector<ImRect> boxes = Runs(v, PROGRESS_BOX);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FLOAT_EQ(boxes[0].Max.y, 0.9f * 720.0f - 10.0f);
  const std::vector<ImRect> notes = NotificationBoxes(v);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_FLOAT_EQ(notes[0].Max.y, boxes[0].Min.y - 10.0f);
  ImGuiFullscreen::CloseBackgroundProgressDialog("one");
}

TEST_F(ImGuiFullscreenNotificationsTest, AKeyReplacesTheNotificationInItsPlace)
{
  ImGuiFullscreen::AddNotification("k", 5.0f, "Old", "old", "");
  ImGuiFullscreen::AddNotification("", 10.0f, "Other", "other", "");
  ImGuiFullscreen::AddNotification("", 10.0f, "Other", "other", ""); // empty keys never merge
  std::vector<ImDrawVert> v = Frame(1.0);
  std::vector<ImRect> boxes = NotificationBoxes(v);
  ASSERT_EQ(boxes.size(), 3u);
  const float first_top = boxes[0].Min.y;

  SetTime(3.0);
  ImGuiFullscreen::AddNotification("k", 4.0f, "New", "new", "");
  v = Frame(3.0);
  boxes = NotificationBoxes(v);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].Min.y, first_top);
  const u32 text = (PackColor(ImGuiFullscreen::UIBackgroundTextColor) & ~IM_COL32_A_MASK) | IM_COL32_A_MASK;
  EXPECT_EQ(Text(v, text, ImGuiFullscreen::g_large_font).substr(0, 3), "New"); // at full opacity

  // Its new life counts from an age of 0.2 s: 4 s less that.
  EXPECT_EQ(NotificationBoxes(Frame(6.79)).size(), 3u);
  EXPECT_EQ(NotificationBoxes(Frame(6.81)).size(), 2u);
}

TEST_F(ImGuiFullscreenNotificationsTest, ANotificationOfNoDurationIsNeverDrawn)
{
  ImGuiFullscreen::AddNotification("", 0.0f, "Gone", "gone", "");
  EXPECT_TRUE(NotificationBoxes(Frame(0.0)).empty());
  EXPECT_TRUE(NotificationBoxes(Frame(0.1)).empty());
}

TEST_F(ImGuiFullscreenNotificationsTest, BoxesBelowAnExpiredOneSlideUpWithoutJumps)
{
  ImGuiFullscreen::AddNotification("", 5.0f, "A", "a", "");
  ImGuiFullscreen::AddNotification("", 5.2f, "B", "b", "");
  ImGuiFullscreen::AddNotification("", 20.0f, "C", "c", "");
  std::vector<ImRect> boxes = NotificationBoxes(Frame(1.0));
  ASSERT_EQ(boxes.size(), 3u);
  const float top = boxes[0].Min.y;
  const float step = boxes[1].Min.y - boxes[0].Min.y; // box height + 4 + 10
  const float c_start = boxes[2].Min.y;

  // A goes: C sets off from where it is.
  boxes = NotificationBoxes(Frame(5.0));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_FLOAT_EQ(boxes[1].Min.y, c_start);

  boxes = NotificationBoxes(Frame(5.1));
  const float c_target = top + step;
  const float expected = c_start - (c_start - c_target) * (1.0f - std::exp2(-16.0f * 0.1f));
  EXPECT_NEAR(boxes[1].Min.y, expected, 0.01f);
  const float before = boxes[1].Min.y;

  // B goes half way through: C carries on from there towards the top, without a jump.
  boxes = NotificationBoxes(Frame(5.2));
  ASSERT_EQ(boxes.size(), 1u);
  const float reached = c_start - (c_start - c_target) * (1.0f - std::exp2(-16.0f * 0.2f));
  EXPECT_NEAR(boxes[0].Min.y, reached, 0.01f);
  EXPECT_LT(boxes[0].Min.y, before);
  boxes = NotificationBoxes(Frame(5.3));
  EXPECT_NEAR(boxes[0].Min.y, reached - (reached - top) * (1.0f - std::exp2(-16.0f * 0.1f)), 0.01f);

  // And arrives when half a second has passed.
  EXPECT_FLOAT_EQ(NotificationBoxes(Frame(5.69))[0].Min.y > top ? 1.0f : 0.0f, 1.0f);
  EXPECT_FLOAT_EQ(NotificationBoxes(Frame(5.71))[0].Min.y, top);
}

TEST_F(ImGuiFullscreenNotificationsTest, TheToastFadesAndSitsAboveTheFooter)
{
  const u32 rgb = PackColor(ImGuiFullscreen::UIPrimaryColor);
  // The toast's box and opacity; the footer bar shares the colour but spans the display's width.
  struct Toast
  {
    ImRect box;
    u32 alpha = 0;
  };
  const auto find_toast = [rgb](const std::vector<ImDrawVert>& v)
  {
    Toast toast;
    bool found = false;
    for (const ImDrawVert& vert : v)
    {
      if ((vert.col & ~IM_COL32_A_MASK) != (rgb & ~IM_COL32_A_MASK) || vert.pos.x <= 0.0f || vert.pos.x >= 1280.0f)
        continue;
      if (!found)
        toast.box = ImRect(vert.pos, vert.pos);
      toast.box.Add(vert.pos);
      toast.alpha = vert.col >> IM_COL32_A_SHIFT;
      found = true;
    }
    return toast;
  };
  const auto toast_box = [&find_toast](const std::vector<ImDrawVert>& v) { return find_toast(v).box; };
  const auto alpha_of = [&find_toast](const std::vector<ImDrawVert>& v) { return find_toast(v).alpha; };

  SetTime(0.0);
  ImGuiFullscreen::ShowToast("", "Saved", 2.0f);
  std::vector<ImDrawVert> v = Frame(0.125);
  EXPECT_EQ(alpha_of(v), 127u); // 4 x 0.125
  const ImRect plain = toast_box(v);
  EXPECT_FLOAT_EQ(plain.Max.y, 720.0f - 20.0f);
  const float message_height = ImGuiFullscreen::g_medium_font->FontSize;
  EXPECT_NEAR(plain.GetHeight(), message_height + 40.0f, 0.5f); // no gap for the empty title

  v = Frame(1.0, "Footer");
  EXPECT_EQ(alpha_of(v), 255u);
  EXPECT_FLOAT_EQ(toast_box(v).Max.y, 720.0f - 56.0f);

  v = Frame(1.5);
  EXPECT_EQ(alpha_of(v), 127u); // half a second left
  EXPECT_EQ(alpha_of(Frame(2.0)), 0u);

  // A title adds its height and the gap.
  SetTime(3.0);
  ImGuiFullscreen::ShowToast("Title", "Saved", 2.0f);
  v = Frame(4.0);
  EXPECT_NEAR(toast_box(v).GetHeight(), ImGuiFullscreen::g_large_font->FontSize + 10.0f + message_height + 40.0f, 0.5f);
}

TEST_F(ImGuiFullscreenNotificationsTest, ProgressBoxesFromManyThreadsWhileFramesAreDrawn)
{
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
  {
    threads.emplace_back(
        [t]()
        {
          const std::string name = fmt::format("job{}", t);
          ImGuiFullscreen::OpenBackgroundProgressDialog(name.c_str(), name, 0, 100, 0);
          for (int i = 0; i <= 100; i++)
            ImGuiFullscreen::UpdateBackgroundProgressDialog(name.c_str(), name, 0, 100, i);
          ImGuiFullscreen::CloseBackgroundProgressDialog(name.c_str());
        });
  }
  for (int frame = 0; frame < 50; frame++)
    Frame(1.0 + frame * 0.01);
  for (std::thread& t : threads)
    t.join();
  EXPECT_TRUE(Runs(Frame(2.0), PROGRESS_BOX).empty());
}

TEST(ImGuiFullscreenNotificationsDeathTest, AnUnknownProgressNameStops)
{
  EXPECT_DEATH(ImGuiFullscreen::UpdateBackgroundProgressDialog("never", "x", 0, 1, 0),
               "Updating unknown progress entry.");
  EXPECT_DEATH(ImGuiFullscreen::CloseBackgroundProgressDialog("never"), "Closing unknown progress entry.");
}

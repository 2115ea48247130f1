// Full-screen menu rows on a headless context: where rows go, the highlight that glides under gamepad navigation
// and snaps to the mouse, disabled and clipped rows, value rows and shadowed text.

// ImVec2 comparisons and arithmetic; before the first include of imgui.h.
#define IMGUI_DEFINE_MATH_OPERATORS

#include "util/imgui/imgui_fullscreen.h"

#include "imgui_fullscreen_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace ImGuiFullscreenTest;

namespace
{
// At scale 1 with the usual paddings a row is 50 + 2 x 10 pixels high.
constexpr float ROW = 70.0f;

class ImGuiFullscreenMenuTest : public Fixture
{
protected:
  // One frame of a full-screen window of the given height at the top left holding a list; returns the bounds of
  // the highlight's fill, if one was drawn.
  std::optional<ImRect> Frame(const std::function<void()>& rows, float delta_time = 1.0f / 60.0f,
                              float window_height = 720.0f)
  {
    m_context->BeginFrame(delta_time);
    ImGuiFullscreen::BeginLayout();
    ImGuiFullscreen::BeginFullscreenWindow(0.0f, 0.0f, 1280.0f, window_height, "menu",
                                           ImGuiFullscreen::UIBackgroundColor, 0.0f, ImVec2(0.0f, 0.0f));
    if (m_focus_first)
    {
      // Keyboard and gamepad navigation from the first row, as a focus reset gives it.
      m_focus_first = false;
      ImGui::SetFocusID(ImGui::GetID("A"), ImGui::GetCurrentWindow());
      ImGuiFullscreen::ForceKeyNavEnabled();
    }
    ImGuiFullscreen::BeginMenuButtons();
    rows();
    ImGuiFullscreen::EndMenuButtons();
    const std::optional<ImRect> highlight =
        FindColorBounds(ImGui::GetWindowDrawList()->VtxBuffer, PackColor(ImGuiFullscreen::UIBackgroundHighlightColor));
    const ImVector<ImDrawVert>& vertices = ImGui::GetWindowDrawList()->VtxBuffer;
    m_last_vertices.assign(vertices.begin(), vertices.end());
    ImGuiFullscreen::EndFullscreenWindow();
    ImGuiFullscreen::EndLayout();
    m_context->EndFrame();
    return highlight;
  }

  static void ThreeRows(bool middle_enabled = true)
  {
    ImGuiFullscreen::MenuButton("A", "first");
    ImGuiFullscreen::MenuButton("B", "second", middle_enabled);
    ImGuiFullscreen::MenuButton("C", "third");
  }

  static void Press(ImGuiKey key, bool down) { ImGui::GetIO().AddKeyEvent(key, down); }

  bool m_focus_first = false;
  std::vector<ImDrawVert> m_last_vertices;
};
} // namespace

TEST_F(ImGuiFullscreenMenuTest, AnAlignedListStartsWhereItIsCentred)
{
  Start();
  m_context->BeginFrame();
  ImGuiFullscreen::BeginLayout();
  ImGuiFullscreen::BeginFullscreenWindow(0.0f, 0.0f, 1280.0f, 720.0f, "menu", ImGuiFullscreen::UIBackgroundColor, 0.0f,
                                         ImVec2(0.0f, 0.0f));
  ImGuiFullscreen::BeginMenuButtons(4, 0.5f, ImGuiFullscreen::MENU_ROW_PADDING_X, ImGuiFullscreen::MENU_ROW_PADDING_Y,
                                    ImGuiFullscreen::MENU_ROW_HEIGHT);
  ImVec2 pos, size;
  ImGuiFullscreen::GetMenuButtonFrameBounds(ImGuiFullscreen::MENU_ROW_HEIGHT, &pos, &size);
  EXPECT_EQ(pos, ImVec2(0.0f, 210.0f)); // (720 - (4 x 70 + 20)) x 0.5
  EXPECT_EQ(size, ImVec2(1280.0f, ROW));

  // The row's inner rectangle is inside the frame padding.
  bool visible = false, hovered = false;
  ImVec2 min, max;
  ImGuiFullscreen::MenuButtonFrame("row", true, ImGuiFullscreen::MENU_ROW_HEIGHT, &visible, &hovered, &min, &max);
  EXPECT_TRUE(visible);
  EXPECT_EQ(min, ImVec2(15.0f, 220.0f));
  EXPECT_EQ(max, ImVec2(1280.0f - 15.0f, 270.0f));
  ImGuiFullscreen::GetMenuButtonFrameBounds(ImGuiFullscreen::MENU_ROW_HEIGHT, &pos, &size);
  EXPECT_EQ(pos.y, 210.0f + ROW);
  ImGuiFullscreen::EndMenuButtons();
  ImGuiFullscreen::EndFullscreenWindow();
  ImGuiFullscreen::EndLayout();
  m_context->EndFrame();
}

TEST_F(ImGuiFullscreenMenuTest, TheHighlightGlidesUnderTheGamepadAndSnapsToTheMouse)
{
  Start();
  // The pointer rests below the rows; ImGui sees it move only from a known position.
  ImGui::GetIO().AddMousePosEvent(640.0f, 700.0f);
  m_focus_first = true;
  Frame([]() { ThreeRows(); });
  std::optional<ImRect> highlight = Frame([]() { ThreeRows(); });
  ASSERT_TRUE(highlight.has_value());
  EXPECT_EQ(highlight->Min, ImVec2(0.0f, 0.0f));
  EXPECT_EQ(highlight->Max, ImVec2(1280.0f, ROW));

  // Down one row: the highlight leaves the first row and never passes the second.
  Press(ImGuiKey_GamepadDpadDown, true);
  float elapsed = 0.0f;
  float last_top = 0.0f;
  bool moved_between = false;
  for (int frame = 0; frame < 30 && last_top != ROW; frame++)
  {
    if (frame == 1)
      Press(ImGuiKey_GamepadDpadDown, false);
    highlight = Frame([]() { ThreeRows(); });
    elapsed += 1.0f / 60.0f;
    ASSERT_TRUE(highlight.has_value());
    EXPECT_GE(highlight->Min.y, last_top);
    EXPECT_LE(highlight->Min.y, ROW);
    EXPECT_LE(highlight->Max.y, 2.0f * ROW);
    moved_between |= (highlight->Min.y > 0.0f && highlight->Min.y < ROW);
    last_top = highlight->Min.y;
  }
  EXPECT_TRUE(moved_between);
  EXPECT_EQ(last_top, ROW);
  EXPECT_LE(elapsed, 0.27f);
  EXPECT_TRUE(ImGuiFullscreen::IsGamepadInputSource());

  // The mouse over the third row: the corners jump there in that frame, whose highlight was drawn beneath the rows
  // before they were reached; the next frame shows it there, with no glide.
  ImGui::GetIO().AddMousePosEvent(640.0f, 2.0f * ROW + 20.0f);
  highlight = Frame([]() { ThreeRows(); });
  ASSERT_TRUE(highlight.has_value());
  EXPECT_EQ(highlight->Min.y, ROW);
  highlight = Frame([]() { ThreeRows(); });
  ASSERT_TRUE(highlight.has_value());
  EXPECT_EQ(highlight->Min, ImVec2(0.0f, 2.0f * ROW));
  EXPECT_EQ(highlight->Max, ImVec2(1280.0f, 3.0f * ROW));
}

TEST_F(ImGuiFullscreenMenuTest, AFrameWithoutAHoveredRowLeavesNoHighlightForTheNext)
{
  Start();
  m_focus_first = true;
  Frame([]() { ThreeRows(); });
  ASSERT_TRUE(Frame([]() { ThreeRows(); }).has_value());

  // Drawn once more beneath a list without rows, as it was hovered in the frame before; then gone.
  EXPECT_TRUE(Frame([]() {}).has_value());
  EXPECT_FALSE(Frame([]() {}).has_value());
  EXPECT_FALSE(Frame([]() {}).has_value());
}

TEST_F(ImGuiFullscreenMenuTest, ADisabledRowIsNeitherPressedNorVisitedAndLooksDisabled)
{
  Start();
  // Navigation from the first row passes over it.
  m_focus_first = true;
  Frame([]() { ThreeRows(false); });
  Press(ImGuiKey_GamepadDpadDown, true);
  Frame([]() { ThreeRows(false); });
  Press(ImGuiKey_GamepadDpadDown, false);
  std::optional<ImRect> highlight;
  for (int i = 0; i < 30; i++)
    highlight = Frame([]() { ThreeRows(false); });
  ASSERT_TRUE(highlight.has_value());
  EXPECT_EQ(highlight->Min.y, 2.0f * ROW);

  // Its texts are in the disabled colour, the others' are not.
  const std::optional<ImRect> disabled_text =
      FindColorBounds(m_last_vertices, PackColor(ImGuiFullscreen::UIDisabledColor));
  ASSERT_TRUE(disabled_text.has_value());
  EXPECT_GE(disabled_text->Min.y, ROW);
  EXPECT_LE(disabled_text->Max.y, 2.0f * ROW);

  // A click on it presses nothing, while one on the first row does.
  const auto click = [this](float y)
  {
    int pressed = 0;
    const auto rows = [&pressed]()
    {
      pressed |= ImGuiFullscreen::MenuButton("A", "first") ? 1 : 0;
      pressed |= ImGuiFullscreen::MenuButton("B", "second", false) ? 2 : 0;
      pressed |= ImGuiFullscreen::MenuButton("C", "third") ? 4 : 0;
    };
    ImGui::GetIO().AddMousePosEvent(640.0f, y);
    Frame(rows);
    ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, true);
    Frame(rows);
    ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, false);
    Frame(rows);
    Frame(rows);
    return pressed;
  };
  EXPECT_EQ(click(ROW + 20.0f), 0);
  EXPECT_EQ(click(20.0f), 1);
}

TEST_F(ImGuiFullscreenMenuTest, ARowOutOfViewIsNotVisible)
{
  Start();
  struct Row
  {
    bool enabled;
    bool visible;
    bool hovered;
    bool pressed;
  };
  std::vector<Row> rows;
  const auto draw = [&rows]()
  {
    rows.clear();
    for (int i = 0; i < 4; i++)
    {
      Row r{(i % 2) == 0, false, true, true};
      ImVec2 min, max;
      r.pressed =
          ImGuiFullscreen::MenuButtonFrame(fmt::format("row{}", i).c_str(), r.enabled, ImGuiFullscreen::MENU_ROW_HEIGHT,
                                           &r.visible, &r.hovered, &min, &max);
      rows.push_back(r);
    }
  };
  Frame(draw, 1.0f / 60.0f, 100.0f);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_TRUE(rows[0].visible);
  EXPECT_TRUE(rows[1].visible); // starts at 70, inside the 100 pixels
  for (int i = 2; i < 4; i++)
  {
    EXPECT_FALSE(rows[i].visible) << i;
    EXPECT_FALSE(rows[i].hovered) << i;
    EXPECT_FALSE(rows[i].pressed) << i;
  }
}

TEST_F(ImGuiFullscreenMenuTest, AValueNeverOverlapsTheTitleOrTheSummary)
{
  static constexpr const char* VALUE = "A rather long value that takes half the row";
  Start();
  // The current font is the small default one, which must not decide the value's room.
  Frame(
      []()
      {
        ImGuiFullscreen::MenuButtonWithValue("Title Title Title Title Title Title Title Title Title Title Title Title",
                                             "Summary summary summary summary summary summary summary summary summary",
                                             VALUE);
      });

  // Glyph quads of the text colour in drawing order: the title, then the value (one quad for each of its letters,
  // none clipped), then the summary.
  std::vector<ImRect> quads;
  const u32 text_color = PackColor(ImGuiFullscreen::UIBackgroundTextColor);
  for (size_t i = 0; i + 3 < m_last_vertices.size(); i += 4)
  {
    const ImDrawVert* v = &m_last_vertices[i];
    if (v[0].col != text_color)
      continue;
    ImRect quad(v[0].pos, v[0].pos);
    for (int j = 1; j < 4; j++)
      quad.Add(v[j].pos);
    quads.push_back(quad);
  }
  const std::string_view value = VALUE;
  const size_t value_glyphs =
      static_cast<size_t>(std::count_if(value.begin(), value.end(), [](char c) { return c != ' '; }));
  // The summary starts again at the left.
  size_t summary_start = 1;
  while (summary_start < quads.size() && quads[summary_start].Min.x >= quads[summary_start - 1].Min.x)
    summary_start++;
  ASSERT_GT(summary_start, value_glyphs);
  ASSERT_LT(summary_start, quads.size());
  const size_t value_start = summary_start - value_glyphs;

  const auto right_edge = [&quads](size_t begin, size_t end)
  {
    float x = -FLT_MAX;
    for (size_t i = begin; i < end; i++)
      x = std::max(x, quads[i].Max.x);
    return x;
  };
  const float value_left = quads[value_start].Min.x;
  EXPECT_GT(value_start, 0u); // some of the title is drawn
  EXPECT_LE(right_edge(0, value_start), value_left);
  EXPECT_LE(right_edge(summary_start, quads.size()), value_left);
  EXPECT_NEAR(right_edge(value_start, summary_start), 1280.0f - 15.0f, 2.0f);
  EXPECT_LT(value_left, 1280.0f - 15.0f - 400.0f); // measured in the large font, not the small current one
}

TEST_F(ImGuiFullscreenMenuTest, TheShadowStandsOutFromTheBackground)
{
  Start();
  static constexpr struct
  {
    ImVec4 background;
    u32 shadow;
  } cases[] = {
      {ImVec4(0.95f, 0.94f, 0.97f, 1.0f), IM_COL32(255, 255, 255, 100)},
      {ImVec4(0.09f, 0.07f, 0.11f, 1.0f), IM_COL32(0, 0, 0, 100)},
  };
  for (const auto& c : cases)
  {
    ImGuiFullscreen::UIBackgroundColor = c.background;
    m_context->BeginFrame();
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    ImGuiFullscreen::DrawShadowedText(dl, ImGuiFullscreen::g_large_font, ImVec2(100.0f, 100.0f), IM_COL32(1, 2, 3, 255),
                                      "Shadow");
    ASSERT_GT(dl->VtxBuffer.Size, 8);
    const int half = dl->VtxBuffer.Size / 2;
    EXPECT_EQ(dl->VtxBuffer[0].col, c.shadow);
    EXPECT_EQ(dl->VtxBuffer[half].col, IM_COL32(1, 2, 3, 255));
    // One pixel down and right of the text.
    EXPECT_EQ(dl->VtxBuffer[0].pos.x - dl->VtxBuffer[half].pos.x, 1.0f);
    EXPECT_EQ(dl->VtxBuffer[0].pos.y - dl->VtxBuffer[half].pos.y, 1.0f);
    m_context->EndFrame();
  }
}

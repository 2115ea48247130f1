// Full-screen value rows on a headless context, pressed with the mouse: switches and their knobs and tracks, the
// range popup's slider and the choice rows' answers.

// ImVec2 comparisons and arithmetic; before the first include of imgui.h.
#define IMGUI_DEFINE_MATH_OPERATORS

#include "util/imgui/imgui_fullscreen.h"

#include "imgui_fullscreen_fixture.h"
#include "support/temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

using namespace ImGuiFullscreenTest;

namespace
{
// At scale 1 a row is 50 + 2 x 10 pixels high; the list starts at the window's top left.
constexpr float ROW = 70.0f;

class ImGuiFullscreenValuesTest : public Fixture
{
protected:
  void SetUp() override
  {
    Fixture::SetUp();
    Start();
    ImGui::GetIO().AddMousePosEvent(1270.0f, 710.0f);
  }

  void TearDown() override
  {
    ImGuiFullscreen::Shutdown();
    Fixture::TearDown();
  }

  // One frame of a list holding the rows; the window's vertices and the text it drew, one row per line.
  void Frame(const std::function<void()>& rows, float delta_time = 1.0f / 60.0f)
  {
    const std::string path = m_dir.Join("frame.txt");
    std::filesystem::remove(path);
    m_context->BeginFrame(delta_time);
    ImGui::LogToFile(-1, path.c_str());
    ImGuiFullscreen::BeginLayout();
    ImGuiFullscreen::BeginFullscreenWindow(0.0f, 0.0f, 1280.0f, 720.0f, "values", ImGuiFullscreen::UIBackgroundColor,
                                           0.0f, ImVec2(0.0f, 0.0f));
    ImGuiFullscreen::BeginMenuButtons();
    rows();
    ImGuiFullscreen::EndMenuButtons();
    const ImVector<ImDrawVert>& v = ImGui::GetWindowDrawList()->VtxBuffer;
    m_vertices.assign(v.begin(), v.end());
    ImGuiFullscreen::EndFullscreenWindow();
    ImGuiFullscreen::EndLayout();
    ImGui::LogFinish();
    ImGuiFullscreen::ResetCloseMenuIfNeeded();
    m_context->EndFrame();
    std::ifstream in(path);
    m_text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void MouseTo(float x, float y) { ImGui::GetIO().AddMousePosEvent(x, y); }
  void MouseButton(bool down) { ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, down); }

  // The knob's centre: the mean of the white vertices.
  float KnobX() const
  {
    float sum = 0.0f;
    int count = 0;
    for (const ImDrawVert& v : m_vertices)
    {
      if (v.col == IM_COL32(255, 255, 255, 255))
      {
        sum += v.pos.x;
        count++;
      }
    }
    return count ? (sum / static_cast<float>(count)) : -1.0f;
  }

  // Whether a track of this colour was drawn.
  bool HasTrack(u32 color) const
  {
    return std::any_of(m_vertices.begin(), m_vertices.end(), [color](const ImDrawVert& v) { return v.col == color; });
  }

  TempDir m_dir;
  std::vector<ImDrawVert> m_vertices;
  std::string m_text;
};

// The switch's knob at either end of its track: the track is 50 wide and 25 high, 8 from the row's right edge.
constexpr float KNOB_OFF_X = 1280.0f - 15.0f - 8.0f - 50.0f + 12.5f;
constexpr float KNOB_ON_X = KNOB_OFF_X + 25.0f;
} // namespace

TEST_F(ImGuiFullscreenValuesTest, ASwitchFlipsOnThePressAndItsKnobFollows)
{
  bool value = false;
  bool pressed = false;
  const auto rows = [&]() { pressed = ImGuiFullscreen::ToggleButton("Switch", "summary", &value); };
  Frame(rows);
  EXPECT_NEAR(KnobX(), KNOB_OFF_X, 0.5f);

  MouseTo(640.0f, ROW * 0.5f);
  Frame(rows);
  MouseButton(true);
  Frame(rows);
  EXPECT_TRUE(pressed); // on the way down
  EXPECT_TRUE(value);
  EXPECT_NEAR(KnobX(), KNOB_OFF_X, 0.5f);
  MouseButton(false);
  Frame(rows, 0.04f);
  EXPECT_FALSE(pressed);
  EXPECT_NEAR(KnobX(), (KNOB_OFF_X + KNOB_ON_X) * 0.5f, 0.5f);
  Frame(rows, 0.04f);
  EXPECT_NEAR(KnobX(), KNOB_ON_X, 0.5f);

  // Disabled: no press, the disabled track.
  bool disabled_value = false;
  const auto disabled = [&]() { pressed = ImGuiFullscreen::ToggleButton("Off", nullptr, &disabled_value, false); };
  Frame(disabled);
  MouseButton(true);
  Frame(disabled);
  MouseButton(false);
  Frame(disabled);
  EXPECT_FALSE(pressed);
  EXPECT_FALSE(disabled_value);
  EXPECT_TRUE(HasTrack(PackColor(ImGuiFullscreen::UIDisabledColor)));
}

TEST_F(ImGuiFullscreenValuesTest, AThreeStateSwitchCyclesWithItsColours)
{
  std::optional<bool> value;
  const auto rows = [&]() { ImGuiFullscreen::ThreeWayToggleButton("Three", nullptr, &value); };
  Frame(rows);
  EXPECT_TRUE(HasTrack(IM_COL32(117, 117, 117, 255)));
  EXPECT_NEAR(KnobX(), (KNOB_OFF_X + KNOB_ON_X) * 0.5f, 0.5f); // in the middle

  MouseTo(640.0f, ROW * 0.5f);
  Frame(rows);
  EXPECT_TRUE(HasTrack(IM_COL32(158, 158, 158, 255))); // hovered
  const std::optional<bool> expected[] = {true, false, std::nullopt, true};
  for (const std::optional<bool>& e : expected)
  {
    MouseButton(true);
    Frame(rows);
    MouseButton(false);
    Frame(rows, 0.1f);
    EXPECT_EQ(value, e);
  }

  // Off, hovered and not: the orange-red start colours.
  MouseButton(true);
  Frame(rows);
  MouseButton(false);
  Frame(rows, 0.1f);
  ASSERT_EQ(value, std::optional<bool>(false));
  EXPECT_TRUE(HasTrack(IM_COL32(240, 81, 0, 255)));
  MouseTo(640.0f, 600.0f);
  Frame(rows);
  Frame(rows);
  EXPECT_TRUE(HasTrack(IM_COL32(196, 81, 0, 255)));
  EXPECT_NEAR(KnobX(), KNOB_OFF_X, 0.5f);

  // Disabled: grey, never pressed.
  std::optional<bool> disabled_value;
  const auto disabled = [&]() { ImGuiFullscreen::ThreeWayToggleButton("Off", nullptr, &disabled_value, false); };
  MouseTo(640.0f, ROW * 0.5f);
  Frame(disabled);
  MouseButton(true);
  Frame(disabled);
  MouseButton(false);
  Frame(disabled);
  EXPECT_FALSE(disabled_value.has_value());
  EXPECT_TRUE(HasTrack(IM_COL32(117, 117, 117, 255)));
}

TEST_F(ImGuiFullscreenValuesTest, ARangeRowEditsInItsPopup)
{
  s32 value = 5;
  int changes = 0;
  const auto rows = [&]()
  { changes += ImGuiFullscreen::RangeButton("Range", nullptr, &value, 0, 10, 3, "%d") ? 1 : 0; };
  Frame(rows);
  EXPECT_NE(m_text.find("Range"), std::string::npos) << m_text;
  EXPECT_NE(m_text.find("5"), std::string::npos) << m_text;

  // Open it.
  MouseTo(640.0f, ROW * 0.5f);
  Frame(rows);
  MouseButton(true);
  Frame(rows);
  MouseButton(false);
  Frame(rows);
  Frame(rows);
  Frame(rows);
  const ImGuiWindow* popup = ImGui::FindWindowByName("Range");
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(popup->Active);
  EXPECT_EQ(popup->Size, ImVec2(500.0f, 192.0f));

  // Drag the slider past both ends: bound to the limits; any value between, whatever the increment.
  const float slider_y = popup->DC.CursorStartPos.y + 23.0f;
  const float left = popup->Pos.x + 20.0f, right = popup->Pos.x + popup->Size.x - 20.0f;
  MouseTo(left + 5.0f, slider_y);
  Frame(rows);
  MouseButton(true);
  Frame(rows);
  MouseTo(right + 200.0f, slider_y);
  Frame(rows);
  EXPECT_EQ(value, 10);
  EXPECT_GT(changes, 0);
  MouseTo(left - 200.0f, slider_y);
  Frame(rows);
  EXPECT_EQ(value, 0);
  MouseTo(left + (right - left) * 0.5f, slider_y);
  Frame(rows);
  EXPECT_EQ(value, 5);
  const int moved = changes;
  Frame(rows);
  EXPECT_EQ(changes, moved); // nothing moved, nothing reported
  MouseButton(false);
  Frame(rows);

  // OK closes it.
  const float ok_y = popup->Pos.y + popup->Size.y - 20.0f - 23.0f;
  MouseTo(640.0f, ok_y);
  Frame(rows);
  MouseButton(true);
  Frame(rows);
  MouseButton(false);
  Frame(rows);
  Frame(rows);
  EXPECT_EQ(GImGui->OpenPopupStack.Size, 0);
}

namespace
{
const char* Name(s32 value, void*)
{
  static constexpr const char* names[] = {"Zero", "One", "Two"};
  return (value >= 0 && value < 3) ? names[value] : "?";
}
} // namespace

TEST_F(ImGuiFullscreenValuesTest, AChoiceRowTakesOnlyItsOwnAnswer)
{
  s32 first = 1, second = 2;
  bool first_changed = false, second_changed = false;
  const auto rows = [&]()
  {
    first_changed |= ImGuiFullscreen::EnumChoiceButtonImpl(
        "First", nullptr, &first, &Name, nullptr, 3, true, ImGuiFullscreen::MENU_ROW_HEIGHT,
        ImGuiFullscreen::g_large_font, ImGuiFullscreen::g_medium_font);
    second_changed |= ImGuiFullscreen::EnumChoiceButtonImpl(
        "Second", nullptr, &second, &Name, nullptr, 3, true, ImGuiFullscreen::MENU_ROW_HEIGHT,
        ImGuiFullscreen::g_large_font, ImGuiFullscreen::g_medium_font);
  };
  const auto click = [&](float x, float y)
  {
    MouseTo(x, y);
    Frame(rows);
    MouseButton(true);
    Frame(rows);
    MouseButton(false);
    Frame(rows);
  };
  // The choice dialog's n-th option, once it has been placed.
  const auto option = [&](int n)
  {
    Frame(rows);
    Frame(rows);
    const ImGuiWindow* dialog = ImGui::FindWindowByName("First##choice_dialog");
    if (!dialog)
      dialog = ImGui::FindWindowByName("Second##choice_dialog");
    EXPECT_NE(dialog, nullptr);
    return dialog ? ImVec2(640.0f, dialog->DC.CursorStartPos.y + 46.0f * (static_cast<float>(n) + 0.5f)) : ImVec2();
  };

  // Cancelled: nothing changes.
  Frame(rows);
  click(640.0f, ROW * 0.5f);
  ASSERT_TRUE(ImGuiFullscreen::IsChoiceDialogOpen());
  option(0);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_GamepadFaceRight, true);
  Frame(rows);
  ImGui::GetIO().AddKeyEvent(ImGuiKey_GamepadFaceRight, false);
  Frame(rows);
  EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
  EXPECT_FALSE(first_changed);
  EXPECT_EQ(first, 1);

  // The value it had: answered, unchanged.
  click(640.0f, ROW * 0.5f);
  const ImVec2 one = option(1);
  click(one.x, one.y);
  Frame(rows);
  EXPECT_FALSE(ImGuiFullscreen::IsChoiceDialogOpen());
  EXPECT_FALSE(first_changed);
  EXPECT_EQ(first, 1);

  // Another value: stored once, in the row that asked.
  click(640.0f, ROW * 1.5f);
  const ImVec2 zero = option(0);
  click(zero.x, zero.y);
  Frame(rows);
  EXPECT_TRUE(second_changed);
  EXPECT_EQ(second, 0);
  EXPECT_FALSE(first_changed);
  EXPECT_EQ(first, 1);
  second_changed = false;
  Frame(rows);
  EXPECT_FALSE(second_changed);
}

// The navigation bar, floating buttons and the horizontal menu on a headless context: where they go, and that
// keyboard and gamepad navigation passes the bar by.

// ImVec2 comparisons and arithmetic; before the first include of imgui.h.
#define IMGUI_DEFINE_MATH_OPERATORS

#include "util/imgui/imgui_fullscreen.h"

#include "imgui_fullscreen_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

using namespace ImGuiFullscreenTest;

namespace
{
class ImGuiFullscreenNavigationTest : public Fixture
{
protected:
  void SetUp() override
  {
    Fixture::SetUp();
    Start();
  }

  // One frame with a full-screen window of the given size holding the items.
  void Frame(const std::function<void()>& items, ImVec2 size = ImVec2(1280.0f, 720.0f))
  {
    m_context->BeginFrame();
    ImGuiFullscreen::BeginLayout();
    ImGuiFullscreen::BeginFullscreenWindow(ImVec2(0.0f, 0.0f), size, "window", ImGuiFullscreen::UIBackgroundColor, 0.0f,
                                           ImVec2(0.0f, 0.0f));
    items();
    const ImVector<ImDrawVert>& v = ImGui::GetWindowDrawList()->VtxBuffer;
    m_vertices.assign(v.begin(), v.end());
    ImGuiFullscreen::EndFullscreenWindow();
    ImGuiFullscreen::EndLayout();
    m_context->EndFrame();
  }

  std::vector<ImDrawVert> m_vertices;
};
} // namespace

TEST_F(ImGuiFullscreenNavigationTest, HorizontalTilesShareTheWidthAndAreCentred)
{
  static constexpr struct
  {
    u32 count;
    float width;
    float first_x;
  } cases[] = {
      {5, 220.0f, 30.0f},  // min((1280 - 6 x 30) / 5, 250); the row is 5 x 250 - 30 wide
      {2, 250.0f, 375.0f}, // capped; (1280 - (2 x 280 - 30)) / 2
      {0, 250.0f, 655.0f}, // no division by zero; a tile drawn anyway has the cap's width
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.count);
    m_context->BeginFrame();
    ImGuiFullscreen::BeginLayout();
    ASSERT_TRUE(ImGuiFullscreen::BeginHorizontalMenu("tiles", ImVec2(0.0f, 0.0f), ImVec2(1280.0f, 720.0f), c.count));
    std::vector<ImRect> tiles;
    for (u32 i = 0; i < std::max(c.count, 1u); i++)
    {
      ImGuiFullscreen::HorizontalMenuItem(nullptr, fmt::format("Tile {}", i).c_str(), "description");
      tiles.push_back(GImGui->LastItemData.Rect);
    }
    ImGuiFullscreen::EndHorizontalMenu();
    ImGuiFullscreen::EndLayout();
    m_context->EndFrame();

    EXPECT_FLOAT_EQ(tiles[0].GetWidth(), c.width);
    EXPECT_FLOAT_EQ(tiles[0].Min.x, c.first_x);
    EXPECT_FLOAT_EQ(tiles[0].Min.y, (720.0f - 320.0f) / 2.0f);
    if (tiles.size() > 1)
    {
      EXPECT_FLOAT_EQ(tiles[1].Min.x - tiles[0].Max.x, 30.0f);
    }
  }
}

TEST_F(ImGuiFullscreenNavigationTest, FloatingButtonsFollowTheirAnchors)
{
  static constexpr struct
  {
    float anchor;
    float x;
    float left;
  } cases[] = {
      {1.0f, 10.0f, 390.0f},   // 500 - 100 - 10
      {-0.5f, 250.0f, 200.0f}, // centred on 250
      {-1.0f, 250.0f, 150.0f}, // right edge at 250
      {0.5f, 10.0f, 190.0f},   // 250 - 50 - 10
      {0.3f, 42.0f, 42.0f},    // no such anchor: unchanged
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.anchor);
    ImVec2 pos;
    Frame(
        [&]()
        {
          ImGuiFullscreen::FloatingButton("Float", c.x, 20.0f, 100.0f, 40.0f, c.anchor, 0.0f, true,
                                          ImGuiFullscreen::g_large_font, &pos);
        },
        ImVec2(500.0f, 300.0f));
    EXPECT_FLOAT_EQ(pos.x, c.left);
    EXPECT_FLOAT_EQ(pos.y, 20.0f);
  }

  // A size below 0 fits the text with the frame padding.
  ImVec2 pos;
  float width = 0.0f;
  Frame(
      [&]()
      {
        ImGuiFullscreen::FloatingButton("Fit", 10.0f, 0.0f, -1.0f, -1.0f, 1.0f, 0.0f, true,
                                        ImGuiFullscreen::g_large_font, &pos);
        width = GImGui->LastItemData.Rect.GetWidth();
      },
      ImVec2(500.0f, 300.0f));
  const float text =
      ImGuiFullscreen::g_large_font->CalcTextSizeA(ImGuiFullscreen::g_large_font->FontSize, FLT_MAX, 0.0f, "Fit").x;
  EXPECT_FLOAT_EQ(width, text + 2.0f * ImGui::GetStyle().FramePadding.x);
  EXPECT_FLOAT_EQ(pos.x, 500.0f - width - 10.0f);
}

TEST_F(ImGuiFullscreenNavigationTest, NavButtonsAlignToTheRightEdge)
{
  float cursor = 0.0f, clip_right = 0.0f;
  Frame(
      [&]()
      {
        ImGuiFullscreen::BeginNavBar(15.0f, 10.0f);
        ImGuiFullscreen::NavTitle("Title");
        ImGuiFullscreen::RightAlignNavButtons(2, 25.0f, 26.0f);
        cursor = ImGui::GetCursorPosX();
        clip_right = ImGui::GetCurrentWindow()->InnerClipRect.Max.x;
        ImGuiFullscreen::NavButton("A", false);
        ImGuiFullscreen::NavButton("B", false);
        ImGuiFullscreen::EndNavBar();
      });
  EXPECT_FLOAT_EQ(cursor, clip_right - 2.0f * (25.0f + 30.0f + 1.0f + 1.0f) - 15.0f);
}

TEST_F(ImGuiFullscreenNavigationTest, NavigationPassesTheBarByAndDisabledButtonsLookIt)
{
  std::vector<ImGuiID> bar_ids;
  const auto items = [&bar_ids]()
  {
    ImGuiFullscreen::BeginNavBar();
    ImGuiFullscreen::NavButton("Back", false);
    ImGuiFullscreen::NavButton("Off", false, false);
    ImGuiFullscreen::NavTab("Tab", true, true, 100.0f, 26.0f, ImGuiFullscreen::UIPrimaryColor);
    ImGuiFullscreen::EndNavBar();
    bar_ids = {ImGui::GetID("Back"), ImGui::GetID("Off"), ImGui::GetID("Tab")};
    ImGui::NewLine();
    ImGuiFullscreen::BeginMenuButtons();
    ImGuiFullscreen::MenuButton("Row one", nullptr);
    ImGuiFullscreen::MenuButton("Row two", nullptr);
    ImGuiFullscreen::EndMenuButtons();
  };
  Frame(items);

  // A disabled button's title in the bar's hovered colour, an inactive enabled one's in TextDisabled.
  const auto has_color = [this](const ImVec4& color)
  {
    const u32 packed = PackColor(color);
    return std::any_of(m_vertices.begin(), m_vertices.end(), [packed](const ImDrawVert& v) { return v.col == packed; });
  };
  EXPECT_TRUE(has_color(ImGuiFullscreen::UIPrimaryLightColor));
  EXPECT_TRUE(has_color(ImGuiFullscreen::UIDisabledColor));

  // Up and down from the rows never reach the bar.
  static constexpr ImGuiKey keys[] = {ImGuiKey_GamepadDpadDown, ImGuiKey_GamepadDpadUp,    ImGuiKey_GamepadDpadUp,
                                      ImGuiKey_GamepadDpadLeft, ImGuiKey_GamepadDpadRight, ImGuiKey_UpArrow,
                                      ImGuiKey_UpArrow};
  bool visited_row = false;
  for (ImGuiKey key : keys)
  {
    ImGui::GetIO().AddKeyEvent(key, true);
    Frame(items);
    ImGui::GetIO().AddKeyEvent(key, false);
    Frame(items);
    for (ImGuiID id : bar_ids)
      EXPECT_NE(GImGui->NavId, id);
    visited_row |= (GImGui->NavId != 0);
  }
  EXPECT_TRUE(visited_row);
}

TEST_F(ImGuiFullscreenNavigationTest, ATileShowsItsWholeDescriptionWrappedToItsWidth)
{
  static constexpr const char* title = "Start Disc";
  static constexpr const char* description = "Start a game from a disc in your PC's DVD drive.";
  // One tile whose inside (its width less 30 of padding each side) ends exactly where a line of the description
  // does, the case in which a measure limited to that width stops at the line's last character.
  ImFont* const font = ImGuiFullscreen::g_medium_font;
  const float line = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, "Start a game from a").x;
  const float menu_width = line + 60.0f + 60.0f;
  m_context->BeginFrame();
  ImGuiFullscreen::BeginLayout();
  ASSERT_TRUE(ImGuiFullscreen::BeginHorizontalMenu("tiles", ImVec2(0.0f, 0.0f), ImVec2(menu_width, 720.0f), 1));
  ImDrawList* const dl = ImGui::GetWindowDrawList();
  const int first_vertex = dl->VtxBuffer.Size;
  ImGuiFullscreen::HorizontalMenuItem(nullptr, title, description);
  const ImRect tile = GImGui->LastItemData.Rect;
  const u32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
  std::vector<ImDrawVert> drawn(dl->VtxBuffer.begin() + first_vertex, dl->VtxBuffer.end());
  ImGuiFullscreen::EndHorizontalMenu();
  ImGuiFullscreen::EndLayout();
  m_context->EndFrame();
  ASSERT_FLOAT_EQ(tile.GetWidth() - 60.0f, line);

  // Every visible character of the title and the description is a quad of four vertices in the text colour.
  const auto visible = [](const char* text)
  { return static_cast<size_t>(std::count_if(text, text + std::strlen(text), [](char c) { return c != ' '; })); };
  const size_t text_vertices = static_cast<size_t>(
      std::count_if(drawn.begin(), drawn.end(), [text_colour](const ImDrawVert& v) { return v.col == text_colour; }));
  EXPECT_EQ(text_vertices, 4 * (visible(title) + visible(description)));

  // The lines stay inside the tile's padding.
  const std::optional<ImRect> bounds = FindColorBounds(drawn, text_colour);
  ASSERT_TRUE(bounds.has_value());
  EXPECT_GE(bounds->Min.x, tile.Min.x + 30.0f - 1.0f);
  EXPECT_LE(bounds->Max.x, tile.Max.x - 30.0f + 1.0f);
  EXPECT_LE(bounds->Max.y, tile.Max.y);
}

#pragma once

// What the tests of the full-screen widget library share: a headless context with the library's fonts, a theme of
// colours that tell the widgets' parts apart in the draw lists, and the layout values put back afterwards.

#include "util/imgui/imgui_fullscreen.h"

#include "support/imgui_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

namespace ImGuiFullscreenTest
{
// Sixteen colours that differ in their red channel, so each one can be found among the vertices.
inline ImVec4 DistinctColor(int index)
{
  return ImVec4(static_cast<float>(index * 15 + 5) / 255.0f, 0.25f, 0.5f, 1.0f);
}

inline ImVec4* const* ThemeColors()
{
  using namespace ImGuiFullscreen;
  static ImVec4* const colors[] = {
      &UIBackgroundColor,      &UIBackgroundTextColor,  &UIBackgroundLineColor, &UIBackgroundHighlightColor,
      &UIPopupBackgroundColor, &UIPrimaryColor,         &UIPrimaryLightColor,   &UIPrimaryDarkColor,
      &UIPrimaryTextColor,     &UIDisabledColor,        &UITextHighlightColor,  &UIPrimaryLineColor,
      &UISecondaryColor,       &UISecondaryStrongColor, &UISecondaryWeakColor,  &UISecondaryTextColor,
  };
  return colors;
}

inline u32 PackColor(const ImVec4& color)
{
  return ImGui::ColorConvertFloat4ToU32(color);
}

// The bounds of the vertices of one colour (alpha ignored); nullopt when there are none.
template<typename Vertices>
inline std::optional<ImRect> FindColorBounds(const Vertices& vertices, u32 rgb)
{
  std::optional<ImRect> ret;
  for (const ImDrawVert& v : vertices)
  {
    if ((v.col & ~IM_COL32_A_MASK) != (rgb & ~IM_COL32_A_MASK))
      continue;
    if (!ret.has_value())
      ret = ImRect(v.pos, v.pos);
    else
      ret->Add(v.pos);
  }
  return ret;
}

class Fixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    for (int i = 0; i < 16; i++)
    {
      m_saved_colors[i] = *ThemeColors()[i];
      *ThemeColors()[i] = DistinctColor(i);
    }
  }

  void TearDown() override
  {
    m_context.reset();
    ImGuiFullscreen::SetFonts(nullptr, nullptr, nullptr);
    ImGuiFullscreen::SetLayoutScaleMultiplier(1.0f);
    ImGuiFullscreen::g_layout_scale = 1.0f;
    ImGuiFullscreen::g_rcp_layout_scale = 1.0f;
    ImGuiFullscreen::g_layout_padding_left = 0.0f;
    ImGuiFullscreen::g_layout_padding_top = 0.0f;
    for (int i = 0; i < 16; i++)
      *ThemeColors()[i] = m_saved_colors[i];
  }

  // A context of the display size with DejaVu at 16 and 26 pixels as the medium and large fonts, laid out.
  HeadlessImGuiContext& Start(float width = 1280.0f, float height = 720.0f)
  {
    m_context = std::make_unique<HeadlessImGuiContext>(width, height, std::initializer_list<float>{16.0f, 26.0f});
    ImGuiFullscreen::SetFonts(ImGui::GetIO().Fonts->Fonts[0], m_context->GetFont(0), m_context->GetFont(1));
    ImGuiFullscreen::UpdateLayoutScale();
    return *m_context;
  }

  std::unique_ptr<HeadlessImGuiContext> m_context;
  ImVec4 m_saved_colors[16];
};
} // namespace ImGuiFullscreenTest

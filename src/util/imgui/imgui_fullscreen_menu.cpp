// Full-screen menu rows and the highlight that glides from row to row under keyboard and gamepad navigation.

// ImVec2 arithmetic; must come before the first include of imgui.h.
#define IMGUI_DEFINE_MATH_OPERATORS

#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_fullscreen_private.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace ImGuiFullscreen
{
namespace
{
// One corner of the highlight on its way to a target.
struct AnimatedPoint
{
  // Where the corner is now. Update moves it from start towards target, and the point is at rest
  // once it equals target.
  ImVec2 current;
  ImVec2 start;
  ImVec2 target;
  float elapsed = 0.0f;
  // Divisor in Update, so it has to stay above zero. StartMove replaces the value before the first
  // glide.
  float duration = 1.0f;

  // Makes all three positions equal, so Update returns the point as it is without advancing.
  // elapsed and duration keep their old values, which nothing reads until StartMove sets both
  // again.
  void Reset(const ImVec2& point) { current = start = target = point; }

  // Starts from wherever the corner is at the moment, so a new target in mid-glide bends the path
  // without a jump. Call it only when the target changes: repeated every frame, it would put
  // elapsed back to zero each time and the curve would never get past its beginning.
  void StartMove(const ImVec2& point)
  {
    start = current;
    target = point;
    elapsed = 0.0f;
    duration = HIGHLIGHT_MOVE_SECONDS;
  }

  // Time advances per call, not per frame: a call that finds the point short of its target adds
  // one DeltaTime. The returned reference is to current itself, so copy it if the value must
  // outlast the next call.
  const ImVec2& Update()
  {
    if (current.x != target.x || current.y != target.y)
    {
      // Fast at first, slowing down; the offset makes it arrive after 0.54 of the duration.
      elapsed += ImGui::GetIO().DeltaTime;
      // At one eighth of the duration the power is 0.5, so f is 0.55; at a quarter it is 0.25, so
      // f is 0.8; later min holds f at 1. Between 100 and 200 that gives 155, 180 and 200.
      const float f = std::min(1.0f, 1.0f - std::exp2(-8.0f * elapsed / duration) + 0.05f);
      // std::clamp needs its lower bound first, and a move can go either way: from 300 to 200 the
      // range is 200 to 300. Rounding cannot carry the corner past either end.
      current.x =
          std::clamp(start.x + (target.x - start.x) * f, std::min(start.x, target.x), std::max(start.x, target.x));
      current.y =
          std::clamp(start.y + (target.y - start.y) * f, std::min(start.y, target.y), std::max(start.y, target.y));
    }
    return current;
  }
};
} // namespace

static bool MenuButtonFrame(const char* str_id, bool enabled, float height, bool* visible, bool* hovered, ImRect* bb,
                            ImGuiButtonFlags flags = 0, float hover_alpha = 1.0f);
static void PushDisabledText(bool enabled);
static void PopDisabledText(bool enabled);

// The two corners glide separately, so the highlight also changes size on its way between rows of
// different heights. They outlive the frame and are shared by all callers of DrawMenuButtonFrame.
static AnimatedPoint s_menu_button_frame_min_animated;
static AnimatedPoint s_menu_button_frame_max_animated;
// Set while the current frame draws a highlight with navigation visible; EndMenuButtonFrame hands
// it on to s_had_hovered_menu_item.
static bool s_has_hovered_menu_item = false;
// The previous frame's answer. It tells whether there is a position to glide from and whether
// PrerenderMenuButtonBorder has anything to draw.
static bool s_had_hovered_menu_item = false;
// Set by whichever draws the highlight first in a frame. It stays set until EndMenuButtonFrame,
// and while it is set DrawMenuButtonFrame does not render.
static bool s_rendered_menu_item_border = false;
} // namespace ImGuiFullscreen

// Factor for the border's alpha. At 1 s it is about 0.75; from about 1.52 s to 2.67 s the product
// exceeds 1 and is capped, which gives the flat top; at about 4.19 s it is back at 0.
float ImGuiFullscreen::GetMenuBorderPulse()
{
  // Breathes with a period of about 4.19 s, fully opaque near the peaks.
  return static_cast<float>(std::min(std::abs(std::sin(ImGui::GetTime() * 0.75) * 1.1), 1.0));
}

// Pushes only for a disabled row, so PopDisabledText must get the same value of enabled, or the
// colour stack ends up one entry off.
void ImGuiFullscreen::PushDisabledText(bool enabled)
{
  if (!enabled)
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
}

void ImGuiFullscreen::PopDisabledText(bool enabled)
{
  if (!enabled)
    ImGui::PopStyleColor();
}

// Forgets that a highlight was shown, so the next one appears at its row at once instead of
// gliding in from the old position. The corners themselves are left alone, since
// DrawMenuButtonFrame resets them before using them.
void ImGuiFullscreen::ResetMenuButtonFrame()
{
  s_had_hovered_menu_item = false;
  s_has_hovered_menu_item = false;
}

// Closes the frame for the highlight, so it has to come after the last row is drawn. Called
// between rows, it would let a second highlight be rendered in the same frame.
void ImGuiFullscreen::EndMenuButtonFrame()
{
  s_rendered_menu_item_border = false;
  s_had_hovered_menu_item = std::exchange(s_has_hovered_menu_item, false);
}

// Fill, border flag and rounding take effect only if this call is the first to render in the
// frame. The border's colour and width come from the current style, so callers push a pulsing
// colour around the call.
void ImGuiFullscreen::DrawMenuButtonFrame(const ImVec2& p_min, const ImVec2& p_max, ImU32 fill_col,
                                          bool border /* = true */, float rounding /* = 0.0f */)
{
  ImVec2 frame_min = p_min;
  ImVec2 frame_max = p_max;

  const ImGuiIO& io = ImGui::GetIO();
  // With navigation not visible the caller's bounds are used as they are and the corners stay
  // untouched. s_has_hovered_menu_item is then not set either, so the first highlight after
  // navigation returns is placed directly.
  if (io.NavVisible)
  {
    // The mouse, or a highlight that was not shown last frame, places it at once; navigation makes it glide.
    if (!s_had_hovered_menu_item || io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f)
    {
      s_menu_button_frame_min_animated.Reset(frame_min);
      s_menu_button_frame_max_animated.Reset(frame_max);
    }
    else
    {
      // Compared with the target, not with the current position: while the highlight is still
      // under way to this row, the glide must go on and not start over.
      if (frame_min.x != s_menu_button_frame_min_animated.target.x ||
          frame_min.y != s_menu_button_frame_min_animated.target.y)
      {
        s_menu_button_frame_min_animated.StartMove(frame_min);
      }
      if (frame_max.x != s_menu_button_frame_max_animated.target.x ||
          frame_max.y != s_menu_button_frame_max_animated.target.y)
      {
        s_menu_button_frame_max_animated.StartMove(frame_max);
      }
      frame_min = s_menu_button_frame_min_animated.Update();
      frame_max = s_menu_button_frame_max_animated.Update();
    }
    s_has_hovered_menu_item = true;
  }

  // Once a frame: a highlight pre-rendered beneath the rows has only been retargeted here.
  if (!s_rendered_menu_item_border)
  {
    s_rendered_menu_item_border = true;
    ImGui::RenderFrame(frame_min, frame_max, fill_col, border, rounding);
  }
}

// Draws last frame's highlight before any row of this frame has been submitted. A row that gains
// the focus is noticed only afterwards, in DrawMenuButtonFrame, so the glide to it shows here from
// the next frame on.
void ImGuiFullscreen::PrerenderMenuButtonBorder()
{
  if (!s_had_hovered_menu_item)
    return;

  const ImVec2 frame_min = s_menu_button_frame_min_animated.Update();
  const ImVec2 frame_max = s_menu_button_frame_max_animated.Update();

  ImVec4 border = ImGui::GetStyleColorVec4(ImGuiCol_Border);
  border.w *= GetMenuBorderPulse();
  ImGui::PushStyleColor(ImGuiCol_Border, border);
  ImGui::RenderFrame(frame_min, frame_max, ImGui::GetColorU32(ImGuiCol_ButtonHovered), true, 0.0f);
  ImGui::PopStyleColor();

  // Makes the focused row's own DrawMenuButtonFrame call update the corners without painting over
  // what lies beneath it.
  s_rendered_menu_item_border = true;
}

// Common base of the rows: reserves a full-width strip, registers it, draws its highlight and
// returns whether it was pressed. bb is fit for use only when visible comes back true. For a
// disabled row that is in view hovered is not written, so callers initialise it to false.
bool ImGuiFullscreen::MenuButtonFrame(const char* str_id, bool enabled, float height, bool* visible, bool* hovered,
                                      ImRect* bb, ImGuiButtonFlags flags, float hover_alpha)
{
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems)
  {
    *visible = false;
    *hovered = false;
    return false;
  }

  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 pos = window->DC.CursorPos;
  // The height is scaled and the padding is added as it stands, because BeginMenuButtons pushed it
  // already scaled. GetMenuButtonFrameBounds repeats this formula and must change along with it.
  const ImVec2 size(window->WorkRect.GetWidth(), LayoutScale(height) + style.FramePadding.y * 2.0f);
  *bb = ImRect(pos, pos + size);

  const ImGuiID id = window->GetID(str_id);
  // Moves the cursor before any test for clipping, so rows scrolled out of view still take up
  // their space and the scroll range stays right.
  ImGui::ItemSize(size);

  bool pressed = false;
  if (enabled)
  {
    // Navigation sees the row before the clipping test inside ItemAdd, so a row out of view can
    // still be reached and scrolled to.
    if (!ImGui::ItemAdd(*bb, id))
    {
      *visible = false;
      *hovered = false;
      return false;
    }

    *visible = true;
    bool held;
    // Reports hovered for the row under navigation as well as the one under the mouse, so both
    // lead to the same highlight.
    pressed = ImGui::ButtonBehavior(*bb, id, hovered, &held, flags);
    if (*hovered)
    {
      ImVec4 border = ImGui::GetStyleColorVec4(ImGuiCol_Border);
      border.w *= GetMenuBorderPulse();
      ImGui::PushStyleColor(ImGuiCol_Border, border);
      DrawMenuButtonFrame(bb->Min, bb->Max,
                          ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered, hover_alpha), true,
                          0.0f);
      ImGui::PopStyleColor();
    }
  }
  else
  {
    // Never registered, so navigation passes over it.
    if (ImGui::IsClippedEx(*bb, id))
    {
      *visible = false;
      *hovered = false;
      return false;
    }
    *visible = true;
  }

  // The highlight covers the full strip; the caller gets the area inside the padding for its
  // texts.
  bb->Min += style.FramePadding;
  bb->Max -= style.FramePadding;
  return pressed;
}

// Same row for callers that want two corners instead of a rectangle. If the window skips its
// items, both corners come back as zero.
bool ImGuiFullscreen::MenuButtonFrame(const char* str_id, bool enabled, float height, bool* visible, bool* hovered,
                                      ImVec2* min, ImVec2* max, ImGuiButtonFlags flags /* = 0 */,
                                      float hover_alpha /* = 1.0f */)
{
  ImRect bb;
  const bool pressed = MenuButtonFrame(str_id, enabled, height, visible, hovered, &bb, flags, hover_alpha);
  *min = bb.Min;
  *max = bb.Max;
  return pressed;
}

// Tells where the next row will be without moving the cursor, so it has to be called before that
// row is submitted.
void ImGuiFullscreen::GetMenuButtonFrameBounds(float height, ImVec2* pos, ImVec2* size)
{
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  *pos = window->DC.CursorPos;
  *size = ImVec2(window->WorkRect.GetWidth(), LayoutScale(height) + ImGui::GetStyle().FramePadding.y * 2.0f);
}

// Opens a list of rows that touch each other. y_align shares out the free height: 0 leaves the
// cursor alone, 0.5 centres the list and 1 puts it at the bottom.
void ImGuiFullscreen::BeginMenuButtons(u32 num_items, float y_align, float x_padding, float y_padding,
                                       float item_height)
{
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(x_padding, y_padding));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
  // PrerenderMenuButtonBorder at the end of this method already relies on this width, so the
  // pushes come first.
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScale(1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));

  if (y_align != 0.0f)
  {
    // Assumes that all rows have item_height, and num_items must count headings too. At scale 1,
    // three rows of 50 with a padding of 10 make 3 * 70 + 20 = 230; in a window of 600 with
    // y_align 0.5 the list starts at 185.
    const float total_size =
        static_cast<float>(num_items) * (LayoutScale(item_height) + LayoutScale(y_padding) * 2.0f) +
        LayoutScale(y_padding) * 2.0f;
    const float window_height = ImGui::GetWindowHeight();
    // A list taller than the window stays where the cursor is, since a negative offset would push
    // its first rows out of reach.
    if (window_height > total_size)
      ImGui::SetCursorPosY((window_height - total_size) * y_align);
  }

  // Beneath the rows, so their texts lie on top of it.
  PrerenderMenuButtonBorder();
}

void ImGuiFullscreen::EndMenuButtons()
{
  // Matches the four pushes in BeginMenuButtons; change both together.
  ImGui::PopStyleVar(4);
}

void ImGuiFullscreen::MenuHeading(const char* title, bool draw_line /* = true */)
{
  ImRect bb;
  bool visible = false, hovered = false;
  // Passing false for enabled gives the heading a row's space and padding without making it
  // something to select.
  MenuButtonFrame(title, false, MENU_ROW_HEIGHT_SINGLE, &visible, &hovered, &bb);
  if (!visible)
    return;

  ImGui::PushFont(g_large_font);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::RenderTextClipped(bb.Min, bb.Max, title, nullptr, nullptr, ImVec2(0.0f, 0.0f), &bb);
  ImGui::PopStyleColor();
  ImGui::PopFont();

  if (draw_line)
  {
    const float line_y = bb.Min.y + g_large_font->FontSize + LayoutScale(5.0f);
    ImGui::GetWindowDrawList()->AddLine(ImVec2(bb.Min.x, line_y), ImVec2(bb.Max.x, line_y),
                                        ImGui::GetColorU32(ImGuiCol_TextDisabled), LayoutScale(1.0f));
  }
}

bool ImGuiFullscreen::MenuHeadingButton(const char* title, const char* value /* = nullptr */, bool enabled /* = true */,
                                        bool draw_line /* = true */)
{
  ImRect bb;
  bool visible = false, hovered = false;
  const bool pressed = MenuButtonFrame(title, enabled, MENU_ROW_HEIGHT_SINGLE, &visible, &hovered, &bb);
  if (!visible)
    return false;

  PushDisabledText(enabled);
  ImGui::PushFont(g_large_font);
  ImGui::RenderTextClipped(bb.Min, bb.Max, title, nullptr, nullptr, ImVec2(0.0f, 0.0f), &bb);
  if (value)
  {
    // The measured width places the value against the right edge: with the edge at 1000 and a
    // width of 80 it starts at 920.
    const ImVec2 value_size = g_large_font->CalcTextSizeA(g_large_font->FontSize, FLT_MAX, 0.0f, value);
    const ImRect value_bb(ImVec2(bb.Max.x - value_size.x, bb.Min.y), bb.Max);
    ImGui::RenderTextClipped(value_bb.Min, value_bb.Max, value, nullptr, nullptr, ImVec2(0.0f, 0.0f), &value_bb);
  }
  ImGui::PopFont();
  PopDisabledText(enabled);

  if (draw_line)
  {
    const float line_y = bb.Min.y + g_large_font->FontSize + LayoutScale(5.0f);
    ImGui::GetWindowDrawList()->AddLine(ImVec2(bb.Min.x, line_y), ImVec2(bb.Max.x, line_y),
                                        ImGui::GetColorU32(ImGuiCol_TextDisabled), LayoutScale(1.0f));
  }

  return pressed;
}

// The title is also the row's ID, so two rows with the same title in one window clash. A "##"
// suffix tells them apart and is not drawn.
bool ImGuiFullscreen::MenuButton(const char* title, const char* summary, bool enabled /* = true */,
                                 float height /* = MENU_ROW_HEIGHT */, ImFont* font /* = g_large_font */,
                                 ImFont* summary_font /* = g_medium_font */)
{
  ImRect bb;
  bool visible = false, hovered = false;
  const bool pressed = MenuButtonFrame(title, enabled, height, &visible, &hovered, &bb);
  if (!visible)
    return false;

  // Splits the row between title and summary: from a top of 100 with a font size of 32 at scale 1,
  // the summary starts at 136. The height passed in must leave room for it below that.
  const float midpoint = bb.Min.y + font->FontSize + LayoutScale(4.0f);
  const ImRect title_bb(bb.Min, ImVec2(bb.Max.x, midpoint));
  const ImRect summary_bb(ImVec2(bb.Min.x, midpoint), bb.Max);

  PushDisabledText(enabled);
  ImGui::PushFont(font);
  ImGui::RenderTextClipped(title_bb.Min, title_bb.Max, title, nullptr, nullptr, ImVec2(0.0f, 0.0f), &title_bb);
  ImGui::PopFont();
  if (summary)
  {
    ImGui::PushFont(summary_font);
    ImGui::RenderTextClipped(summary_bb.Min, summary_bb.Max, summary, nullptr, nullptr, ImVec2(0.0f, 0.0f),
                             &summary_bb);
    ImGui::PopFont();
  }
  PopDisabledText(enabled);

  return pressed;
}

bool ImGuiFullscreen::MenuButtonWithoutSummary(const char* title, bool enabled /* = true */,
                                               float height /* = MENU_ROW_HEIGHT_SINGLE */,
                                               ImFont* font /* = g_large_font */,
                                               const ImVec2& text_align /* = ImVec2(0.0f, 0.0f) */)
{
  ImRect bb;
  bool visible = false, hovered = false;
  const bool pressed = MenuButtonFrame(title, enabled, height, &visible, &hovered, &bb);
  if (!visible)
    return false;

  const float midpoint = bb.Min.y + font->FontSize + LayoutScale(4.0f);
  // text_align works inside this box, which is as high as the title line and not the row. A
  // vertical alignment therefore shifts the text by a few units at most.
  const ImRect title_bb(bb.Min, ImVec2(bb.Max.x, midpoint));

  PushDisabledText(enabled);
  ImGui::PushFont(font);
  ImGui::RenderTextClipped(title_bb.Min, title_bb.Max, title, nullptr, nullptr, text_align, &title_bb);
  ImGui::PopFont();
  PopDisabledText(enabled);

  return pressed;
}

// summary may be null, but value may not: it is measured and drawn without a test.
bool ImGuiFullscreen::MenuButtonWithValue(const char* title, const char* summary, const char* value,
                                          bool enabled /* = true */, float height /* = MENU_ROW_HEIGHT */,
                                          ImFont* font /* = g_large_font */, ImFont* summary_font /* = g_medium_font */)
{
  ImRect bb;
  bool visible = false, hovered = false;
  const bool pressed = MenuButtonFrame(title, enabled, height, &visible, &hovered, &bb);
  if (!visible)
    return false;

  // Measured in the font it is drawn in, so the title and summary end where the value begins.
  const ImVec2 value_size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, value);
  const float midpoint = bb.Min.y + font->FontSize + LayoutScale(4.0f);
  const ImRect title_bb(bb.Min, ImVec2(bb.Max.x - value_size.x, midpoint));
  const ImRect summary_bb(ImVec2(bb.Min.x, midpoint), ImVec2(bb.Max.x - value_size.x, bb.Max.y));

  PushDisabledText(enabled);
  ImGui::PushFont(font);
  ImGui::RenderTextClipped(title_bb.Min, title_bb.Max, title, nullptr, nullptr, ImVec2(0.0f, 0.0f), &title_bb);
  // Aligned to the right edge and the middle of the whole row, not to the title's line.
  ImGui::RenderTextClipped(bb.Min, bb.Max, value, nullptr, nullptr, ImVec2(1.0f, 0.5f), &bb);
  ImGui::PopFont();
  if (summary)
  {
    ImGui::PushFont(summary_font);
    ImGui::RenderTextClipped(summary_bb.Min, summary_bb.Max, summary, nullptr, nullptr, ImVec2(0.0f, 0.0f),
                             &summary_bb);
    ImGui::PopFont();
  }
  PopDisabledText(enabled);

  return pressed;
}

bool ImGuiFullscreen::MenuImageButton(const char* title, const char* summary, ImTextureID user_texture_id,
                                      const ImVec2& image_size, bool enabled /* = true */,
                                      float height /* = MENU_ROW_HEIGHT */, const ImVec2& uv0 /* = ImVec2(0, 0) */,
                                      const ImVec2& uv1 /* = ImVec2(1, 1) */, ImFont* font /* = g_large_font */,
                                      ImFont* summary_font /* = g_medium_font */)
{
  ImRect bb;
  bool visible = false, hovered = false;
  const bool pressed = MenuButtonFrame(title, enabled, height, &visible, &hovered, &bb);
  if (!visible)
    return false;

  // image_size is used in pixels, without LayoutScale, and does not make the row any higher, so
  // the caller scales it and picks a fitting height. A disabled row tints the image with the
  // disabled text colour.
  ImGui::GetWindowDrawList()->AddImage(user_texture_id, bb.Min, bb.Min + image_size, uv0, uv1,
                                       enabled ? IM_COL32(255, 255, 255, 255)
                                               : ImGui::GetColorU32(ImGuiCol_TextDisabled));

  const float midpoint = bb.Min.y + font->FontSize + LayoutScale(4.0f);
  const float text_start_x = bb.Min.x + image_size.x + LayoutScale(15.0f);
  const ImRect title_bb(ImVec2(text_start_x, bb.Min.y), ImVec2(bb.Max.x, midpoint));
  const ImRect summary_bb(ImVec2(text_start_x, midpoint), bb.Max);

  PushDisabledText(enabled);
  ImGui::PushFont(font);
  ImGui::RenderTextClipped(title_bb.Min, title_bb.Max, title, nullptr, nullptr, ImVec2(0.0f, 0.0f), &title_bb);
  ImGui::PopFont();
  if (summary)
  {
    ImGui::PushFont(summary_font);
    ImGui::RenderTextClipped(summary_bb.Min, summary_bb.Max, summary, nullptr, nullptr, ImVec2(0.0f, 0.0f),
                             &summary_bb);
    ImGui::PopFont();
  }
  PopDisabledText(enabled);

  return pressed;
}

bool ImGuiFullscreen::ActiveButton(const char* title, bool is_active, bool enabled /* = true */,
                                   float height /* = MENU_ROW_HEIGHT_SINGLE */, ImFont* font /* = g_large_font */)
{
  return ActiveButtonWithRightText(title, nullptr, is_active, enabled, height, font);
}

bool ImGuiFullscreen::ActiveButtonWithRightText(const char* title, const char* right_title, bool is_active,
                                                bool enabled /* = true */, float height /* = MENU_ROW_HEIGHT_SINGLE */,
                                                ImFont* font /* = g_large_font */)
{
  if (is_active)
  {
    // The selected look, beneath the row.
    ImVec2 pos, size;
    // Must run before MenuButtonFrame, which moves the cursor on to the next row.
    GetMenuButtonFrameBounds(height, &pos, &size);
    const float border = ImGui::GetStyle().FrameBorderSize;
    // This fill covers a highlight that was pre-rendered at the same place. The inset by the
    // border's width leaves its outline visible, so a focused active row can still be told from
    // the others.
    ImGui::RenderFrame(ImVec2(pos.x + border, pos.y + border), ImVec2(pos.x + size.x - border, pos.y + size.y - border),
                       ImGui::GetColorU32(UIPrimaryColor), false, 0.0f);
  }

  ImRect bb;
  bool visible = false, hovered = false;
  const bool pressed = MenuButtonFrame(title, enabled, height, &visible, &hovered, &bb);
  if (!visible)
    return false;

  PushDisabledText(enabled);
  ImGui::PushFont(font);
  ImGui::RenderTextClipped(bb.Min, bb.Max, title, nullptr, nullptr, ImVec2(0.0f, 0.0f), &bb);
  if (right_title && *right_title)
  {
    // The row's width limits the measure, so the text never starts left of the row; what does not
    // fit is cut off at the right edge.
    const ImVec2 right_size = font->CalcTextSizeA(font->FontSize, bb.GetWidth(), 0.0f, right_title);
    const ImVec2 right_pos(bb.Max.x - right_size.x, bb.Min.y);
    ImGui::RenderTextClipped(right_pos, bb.Max, right_title, nullptr, nullptr, ImVec2(0.0f, 0.0f), &bb);
  }
  ImGui::PopFont();
  PopDisabledText(enabled);

  return pressed;
}

void ImGuiFullscreen::DrawWindowTitle(const char* title)
{
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 padding(LayoutScale(15.0f, 10.0f));
  const ImVec2 pos(window->DC.CursorPos + padding);
  const ImVec2 size(window->WorkRect.GetWidth() - padding.x * 2.0f, g_large_font->FontSize + padding.y * 2.0f);
  const ImRect rect(pos, pos + size);

  ImGui::ItemSize(size);
  if (!ImGui::ItemAdd(rect, window->GetID("window_title")))
    return;

  ImGui::PushFont(g_large_font);
  ImGui::RenderTextClipped(rect.Min, rect.Max, title, nullptr, nullptr, ImVec2(0.0f, 0.0f), &rect);
  ImGui::PopFont();

  // With a font size of 32 at scale 1 the line lies 10 + 32 + 10 = 52 below the cursor's old
  // position, which is also the height that ItemSize reserved.
  const float line_y = rect.Min.y + g_large_font->FontSize + padding.y;
  window->DrawList->AddLine(ImVec2(rect.Min.x, line_y), ImVec2(rect.Min.x + size.x, line_y),
                            IM_COL32(255, 255, 255, 255), LayoutScale(1.0f));
}

void ImGuiFullscreen::DrawShadowedText(ImDrawList* dl, ImFont* font, const ImVec2& pos, u32 col, const char* text,
                                       const char* text_end /* = nullptr */, float wrap_width /* = 0.0f */)
{
  // The shadow stands out from the background: light on a light one, dark on a dark one.
  const ImVec4& bg = UIBackgroundColor;
  // A background of 0.2, 0.4, 0.6 gives 0.06 + 0.235 + 0.068 = 0.363, so the black shadow is
  // chosen.
  const float luminance = 0.299f * bg.x + 0.587f * bg.y + 0.114f * bg.z;
  const u32 shadow_color = (luminance > 0.5f) ? IM_COL32(255, 255, 255, 100) : IM_COL32(0, 0, 0, 100);

  // Drawn first so that the text covers it. Both calls need the same font, end and wrap width, or
  // their lines would break at different places.
  dl->AddText(font, font->FontSize, pos + LayoutScale(1.0f, 1.0f), shadow_color, text, text_end, wrap_width);
  dl->AddText(font, font->FontSize, pos, col, text, text_end, wrap_width);
}

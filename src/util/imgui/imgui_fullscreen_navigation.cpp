// Full-screen arrangements beside the menu lists: the navigation bar with its title, buttons and tabs, buttons
// floating at an edge of their window, and the horizontal menu of large tiles. All share the menu highlight.

// ImVec2 arithmetic; must come before the first include of imgui.h.
#define IMGUI_DEFINE_MATH_OPERATORS

#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_fullscreen_private.h"

#include <algorithm>
#include <cfloat>

namespace ImGuiFullscreen
{
// Pushes a colour in all cases, unlike PushDisabledText, so each call needs one PopStyleColor
// whatever the button's state.
static void PushNavTextColor(bool is_active, bool enabled);
static float AnchoredPosition(float anchor, float value, float size, float window_size);

// Set by BeginHorizontalMenu and read by HorizontalMenuItem, so tiles belong between the begin and
// end calls of their menu.
static float s_horizontal_menu_item_width = 0.0f;
} // namespace ImGuiFullscreen

// Everything pushed here stays in force until EndNavBar, and the title and buttons in between read
// their padding, border and spacing from it. Both arguments are unscaled.
void ImGuiFullscreen::BeginNavBar(float x_padding /* = MENU_ROW_PADDING_X */,
                                  float y_padding /* = MENU_ROW_PADDING_Y */)
{
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(x_padding, y_padding));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScale(1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(LayoutScale(1.0f), 0.0f));
  PushPrimaryColor();
}

void ImGuiFullscreen::EndNavBar()
{
  // Undoes the primary colour first and then the four style variables, so the number must follow
  // the pushes in BeginNavBar.
  PopPrimaryColor();
  ImGui::PopStyleVar(4);
}

void ImGuiFullscreen::NavTitle(const char* title, float height /* = MENU_ROW_HEIGHT_SINGLE */,
                               ImFont* font /* = g_large_font */)
{
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems)
    return;

  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 text_size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, title);
  const ImVec2 pos = window->DC.CursorPos;
  // As wide as its text, with no horizontal padding, but as high as a NavButton of the same
  // height, so the texts of both line up.
  const ImVec2 size(text_size.x, LayoutScale(height) + style.FramePadding.y * 2.0f);
  ImGui::ItemSize(size + ImVec2(style.FrameBorderSize, style.FrameBorderSize) + style.ItemSpacing);
  // ItemSize ends the line; this goes back to it, so the next element lands to the right.
  ImGui::SameLine();

  // Not an item: nothing to navigate to.
  ImRect bb(pos, pos + size);
  if (ImGui::IsClippedEx(bb, 0))
    return;

  bb.Min.y += style.FramePadding.y;
  bb.Max.y -= style.FramePadding.y;
  ImGui::PushFont(font);
  ImGui::RenderTextClipped(bb.Min, bb.Max, title, nullptr, nullptr, ImVec2(0.0f, 0.0f), &bb);
  ImGui::PopFont();
}

// Moves the cursor so that num_items buttons fit before the right edge; call it just before the
// first of them. It counts on buttons of the fixed item_width, since those sized by their text are
// not measured here. item_height plays no part.
void ImGuiFullscreen::RightAlignNavButtons(u32 num_items /* = 0 */, float item_width /* = MENU_ROW_HEIGHT_SINGLE */,
                                           [[maybe_unused]] float item_height /* = MENU_ROW_HEIGHT_SINGLE */)
{
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiStyle& style = ImGui::GetStyle();
  // At scale 1 a width of 50 with a padding of 10, a border of 1 and a spacing of 1 takes 50 + 20
  // + 1 + 1 = 72. Three buttons before an edge at 1280 put the cursor at 1280 - 216 - 10 = 1054.
  const float item_size =
      LayoutScale(item_width) + style.FramePadding.x * 2.0f + style.FrameBorderSize + style.ItemSpacing.x;
  ImGui::SetCursorPosX(window->InnerClipRect.Max.x - static_cast<float>(num_items) * item_size - style.FramePadding.x);
}

void ImGuiFullscreen::PushNavTextColor(bool is_active, bool enabled)
{
  // Three looks: normal text for the active entry, dimmed text for the other enabled ones, and the
  // hover colour for a disabled one, whether active or not.
  const ImGuiCol col = enabled ? (is_active ? ImGuiCol_Text : ImGuiCol_TextDisabled) : ImGuiCol_ButtonHovered;
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(col));
}

bool ImGuiFullscreen::NavButton(const char* title, bool is_active, bool enabled /* = true */, float width /* = -1.0f */,
                                float height /* = MENU_ROW_HEIGHT_SINGLE */, ImFont* font /* = g_large_font */)
{
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems)
    return false;

  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 text_size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, title);
  const ImVec2 pos = window->DC.CursorPos;
  // A negative width means as wide as the text. Padding is added in both cases: at scale 1 with a
  // padding of 10, a width of 50 gives 70 and a text of 83 gives 103.
  const ImVec2 size(((width < 0.0f) ? text_size.x : LayoutScale(width)) + style.FramePadding.x * 2.0f,
                    LayoutScale(height) + style.FramePadding.y * 2.0f);
  ImGui::ItemSize(size + ImVec2(style.FrameBorderSize, style.FrameBorderSize) + style.ItemSpacing);
  ImGui::SameLine();

  ImRect bb(pos, pos + size);
  const ImGuiID id = window->GetID(title);
  bool pressed = false;
  if (enabled)
  {
    // The shell switches pages with keys of their own, so navigation never lands here.
    if (!ImGui::ItemAdd(bb, id, nullptr, ImGuiItemFlags_NoNav | ImGuiItemFlags_NoNavDefaultFocus))
      return false;

    bool hovered, held;
    // NoNavFocus keeps a click here from taking the navigation focus away from the row that has
    // it.
    pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_NoNavFocus);
    if (hovered)
      DrawMenuButtonFrame(bb.Min, bb.Max, ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered),
                          true, 0.0f);
  }
  else if (ImGui::IsClippedEx(bb, id))
  {
    return false;
  }

  bb.Min += style.FramePadding;
  bb.Max -= style.FramePadding;
  PushNavTextColor(is_active, enabled);
  ImGui::PushFont(font);
  ImGui::RenderTextClipped(bb.Min, bb.Max, title, nullptr, nullptr, ImVec2(0.0f, 0.0f), &bb);
  ImGui::PopFont();
  ImGui::PopStyleColor();
  return pressed;
}

bool ImGuiFullscreen::NavTab(const char* title, bool is_active, bool enabled, float width, float height,
                             const ImVec4& background, ImFont* font /* = g_large_font */)
{
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems)
    return false;

  // Tabs touch each other.
  const ImVec2 text_size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, title);
  const ImVec2 pos = window->DC.CursorPos;
  // Unlike NavButton, a tab adds no frame padding: the given size is the full size, and the text
  // is centred in it further down.
  const ImVec2 size((width < 0.0f) ? text_size.x : LayoutScale(width), LayoutScale(height));
  // Has to span both calls, because SameLine adds ItemSpacing.x as well; otherwise the bar's
  // spacing would show up as a gap between tabs.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0.0f, 0.0f));
  ImGui::ItemSize(size);
  ImGui::SameLine();
  ImGui::PopStyleVar();

  ImRect bb(pos, pos + size);
  const ImGuiID id = window->GetID(title);
  // Initialised because a disabled tab skips ButtonBehavior, while the choice of colour below
  // reads hovered in either case.
  bool pressed = false, hovered = false, held = false;
  if (enabled)
  {
    if (!ImGui::ItemAdd(bb, id, nullptr, ImGuiItemFlags_NoNav | ImGuiItemFlags_NoNavDefaultFocus))
      return false;
    pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_NoNavFocus);
  }
  else if (ImGui::IsClippedEx(bb, id))
  {
    return false;
  }

  const ImU32 frame_color =
      hovered ? ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered)
              : ImGui::GetColorU32(ImVec4(background.x, background.y, background.z, is_active ? background.w : 0.5f));
  DrawMenuButtonFrame(bb.Min, bb.Max, frame_color, true, 0.0f);

  if (is_active)
  {
    const float thickness = LayoutScale(2.0f);
    // A line is stroked around its centre, so drawing it a full thickness above the bottom edge
    // keeps it inside the tab. This must come before bb is shrunk for the text.
    ImGui::GetWindowDrawList()->AddLine(ImVec2(bb.Min.x, bb.Max.y - thickness), ImVec2(bb.Max.x, bb.Max.y - thickness),
                                        ImGui::GetColorU32(ImGuiCol_TextDisabled), thickness);
  }

  // A text of 80 in a tab of 200 gets 60 on each side. For a text wider than the tab the zero
  // keeps the padding from going negative, so the text starts at the left edge and is clipped on
  // the right.
  const ImVec2 pad(std::max((size.x - text_size.x) * 0.5f, 0.0f), std::max((size.y - text_size.y) * 0.5f, 0.0f));
  bb.Min += pad;
  bb.Max -= pad;
  PushNavTextColor(is_active, enabled);
  ImGui::PushFont(font);
  ImGui::RenderTextClipped(bb.Min, bb.Max, title, nullptr, nullptr, ImVec2(0.0f, 0.0f), &bb);
  ImGui::PopFont();
  ImGui::PopStyleColor();
  return pressed;
}

// Works on one axis, so FloatingButton calls it once for x and once for y. With value 20, size 100
// and window size 800, the anchors -1, -0.5, 0, 0.5 and 1 give -80, -30, 20, 330 and 680.
float ImGuiFullscreen::AnchoredPosition(float anchor, float value, float size, float window_size)
{
  // Exact anchors only; anything else places at the value.
  if (anchor == -1.0f)
    return value - size;
  if (anchor == -0.5f)
    return value - size * 0.5f;
  // For the positive anchors the value counts backwards, from the centre or from the far edge, so
  // a larger value moves the button left or up. The comparisons are exact because a float holds
  // these constants without rounding.
  if (anchor == 0.5f)
    return window_size * 0.5f - size * 0.5f - value;
  if (anchor == 1.0f)
    return window_size - size - value;
  return value;
}

// Places a button relative to its window without touching the layout cursor, so rows before and
// after it are not moved. It can be reached by navigation, and its text is its ID within the
// window.
bool ImGuiFullscreen::FloatingButton(const char* text, float x, float y, float width /* = -1.0f */,
                                     float height /* = -1.0f */, float anchor_x /* = 0.0f */,
                                     float anchor_y /* = 0.0f */, bool enabled /* = true */,
                                     ImFont* font /* = g_large_font */, ImVec2* out_position /* = nullptr */,
                                     bool repeat_button /* = false */)
{
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 text_size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text);
  // A given size is taken in pixels as it is, neither scaled nor padded, unlike in NavButton. The
  // text then gets what is left inside the padding.
  const ImVec2 size((width < 0.0f) ? (style.FramePadding.x * 2.0f + text_size.x) : width,
                    (height < 0.0f) ? (style.FramePadding.y * 2.0f + text_size.y) : height);
  const ImVec2 window_size = ImGui::GetWindowSize();
  const ImVec2 position(AnchoredPosition(anchor_x, x, size.x, window_size.x),
                        AnchoredPosition(anchor_y, y, size.y, window_size.y));
  // Filled in before the early returns, so the caller can line up other things with the button
  // even in a frame that does not draw it. The position is relative to the window.
  if (out_position)
    *out_position = position;

  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems)
    return false;

  // Offset from the window's own position and not from its scrolled content, so the button stays
  // put while the rows scroll.
  ImRect bb(window->Pos + position, window->Pos + position + size);
  const ImGuiID id = window->GetID(text);
  bool pressed = false;
  if (enabled)
  {
    if (!ImGui::ItemAdd(bb, id))
      return false;

    bool hovered, held;
    // With the repeat flag, holding the button down reports further presses, so the caller must
    // expect true more than once for one hold.
    pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, repeat_button ? ImGuiButtonFlags_Repeat : 0);
    if (hovered)
    {
      ImVec4 border = ImGui::GetStyleColorVec4(ImGuiCol_Border);
      border.w *= GetMenuBorderPulse();
      ImGui::PushStyleColor(ImGuiCol_Border, border);
      DrawMenuButtonFrame(bb.Min, bb.Max, ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered),
                          true, 0.0f);
      ImGui::PopStyleColor();
    }
  }
  else if (ImGui::IsClippedEx(bb, id))
  {
    return false;
  }

  bb.Min += style.FramePadding;
  bb.Max -= style.FramePadding;
  if (!enabled)
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::PushFont(font);
  ImGui::RenderTextClipped(bb.Min, bb.Max, text, nullptr, nullptr, ImVec2(0.0f, 0.0f), &bb);
  ImGui::PopFont();
  if (!enabled)
    ImGui::PopStyleColor();
  return pressed;
}

// Opens a window with one row of tiles. The style is pushed whether or not the window is visible,
// so EndHorizontalMenu has to follow even when this returns false.
bool ImGuiFullscreen::BeginHorizontalMenu(const char* name, const ImVec2& position, const ImVec2& size, u32 num_items)
{
  // No items still divides by one.
  const float spacing = LayoutScale(30.0f);
  const float items = static_cast<float>(num_items);
  // Spacing is set aside between the tiles and at both ends, and the width is capped. At scale 1
  // in a window of 1280, four tiles get (1280 - 150) / 4 = 282.5, cut to 250, while six get (1280
  // - 210) / 6, about 178.
  s_horizontal_menu_item_width =
      std::min((size.x - (items + 1.0f) * spacing) / std::max(items, 1.0f), LayoutScale(250.0f));

  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(spacing, spacing));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, LayoutScale(1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing, 0.0f));

  ImGui::SetNextWindowPos(position);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, UIBackgroundColor);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);

  const bool ret = ImGui::Begin(name, nullptr,
                                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                    ImGuiWindowFlags_NoBringToFrontOnFocus);
  if (ret)
  {
    // The row of tiles centred in the window.
    const float row_width = items * (s_horizontal_menu_item_width + spacing) - spacing;
    // The last tile has no spacing after it: four tiles of 250 make 4 * 280 - 30 = 1090, so in
    // 1280 the row starts at 95. The 320 must match the tile height in HorizontalMenuItem.
    ImGui::SetCursorPos(ImVec2((size.x - row_width) * 0.5f, (size.y - LayoutScale(320.0f)) * 0.5f));
    // Needs the window to be current, because it draws into that window's list, and must precede
    // the tiles so that it lies beneath them.
    PrerenderMenuButtonBorder();
  }
  return ret;
}

void ImGuiFullscreen::EndHorizontalMenu()
{
  // Four here and three after End add up to the seven style variables pushed by
  // BeginHorizontalMenu; a push added there needs a pop here.
  ImGui::PopStyleVar(4);
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
}

bool ImGuiFullscreen::HorizontalMenuItem(GPUTexture* icon, const char* title, const char* description)
{
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems)
    return false;

  const ImVec2 pos = window->DC.CursorPos;
  // Width comes from BeginHorizontalMenu, and the height is the one it used to centre the row.
  const ImVec2 size(s_horizontal_menu_item_width, LayoutScale(320.0f));
  ImRect bb(pos, pos + size);
  const ImGuiID id = window->GetID(title);
  ImGui::ItemSize(size);
  if (!ImGui::ItemAdd(bb, id))
    return false;

  bool hovered, held;
  const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held, 0);
  if (hovered)
  {
    ImVec4 border = ImGui::GetStyleColorVec4(ImGuiCol_Border);
    border.w *= GetMenuBorderPulse();
    ImGui::PushStyleColor(ImGuiCol_Border, border);
    DrawMenuButtonFrame(bb.Min, bb.Max, ImGui::GetColorU32(held ? ImGuiCol_ButtonActive : ImGuiCol_ButtonHovered), true,
                        0.0f);
    ImGui::PopStyleColor();
  }

  const ImGuiStyle& style = ImGui::GetStyle();
  // The highlight used the whole tile; from here on bb is the content area. At scale 1 a tile of
  // 250 with a padding of 30 on each side leaves 190.
  bb.Min += style.FramePadding;
  bb.Max -= style.FramePadding;
  const float avail = bb.GetWidth();

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float icon_size = LayoutScale(150.0f);
  // Centred across the tile: 190 of room and an icon of 150 leave 20 on each side. A null icon
  // leaves its space empty, and the title keeps its place.
  const ImVec2 icon_pos(bb.Min.x + (avail - icon_size) * 0.5f, bb.Min.y);
  if (icon)
    dl->AddImage(icon, icon_pos, icon_pos + ImVec2(icon_size, icon_size), ImVec2(0.0f, 0.0f), ImVec2(1.0f, 1.0f));

  ImFont* const title_font = g_large_font;
  // The limit ends the measure before the title outgrows the tile. The same size serves as the
  // clip box below, so the part of a long title that does not fit is cut off.
  const ImVec2 title_size = title_font->CalcTextSizeA(title_font->FontSize, avail, 0.0f, title);
  const ImVec2 title_pos(bb.Min.x + (avail - title_size.x) * 0.5f, icon_pos.y + icon_size + LayoutScale(10.0f));
  const ImRect title_bb(title_pos, title_pos + title_size);
  ImGui::PushFont(title_font);
  ImGui::RenderTextClipped(title_bb.Min, title_bb.Max, title, nullptr, &title_size, ImVec2(0.0f, 0.0f), &title_bb);
  ImGui::PopFont();

  if (description)
  {
    ImFont* const desc_font = g_medium_font;
    // Measured with no width limit, only wrapped: a limit of the wrap width ends the measure at the first line that
    // reaches it, and the clip below would then cut the rest.
    const ImVec2 desc_size = desc_font->CalcTextSizeA(desc_font->FontSize, FLT_MAX, avail, description);
    // Centres the wrapped text as one block; its lines are left-aligned within that block.
    const ImVec2 desc_pos(bb.Min.x + (avail - desc_size.x) * 0.5f, title_bb.Max.y + LayoutScale(10.0f));
    const ImVec4 clip(desc_pos.x, desc_pos.y, desc_pos.x + desc_size.x, desc_pos.y + desc_size.y);
    // The wrap width must be the one used for the measure, or the lines would break differently
    // and no longer fit the clip rectangle.
    dl->AddText(desc_font, desc_font->FontSize, desc_pos, ImGui::GetColorU32(ImGuiCol_Text), description, nullptr,
                avail, &clip);
  }

  // Keeps the next tile on this row, one ItemSpacing.x to the right.
  ImGui::SameLine();
  return pressed;
}

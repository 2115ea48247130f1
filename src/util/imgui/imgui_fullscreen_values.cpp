// Full-screen value rows: on/off and three-state switches, ranges edited in a slider popup and a choice among
// names through the choice dialog. Each returns true in the frame the value changed.

// ImVec2 arithmetic; must come before the first include of imgui.h.
#define IMGUI_DEFINE_MATH_OPERATORS

#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_fullscreen_private.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>

namespace ImGuiFullscreen
{
static void DrawRowTexts(const ImRect& bb, float right, const char* title, const char* summary, bool enabled,
                         ImFont* font, ImFont* summary_font);
static float GetToggleAnimation(ImGuiID id);
static void DrawToggle(const ImRect& bb, float height, float t, const ImVec4& track, const ImVec4& knob);
template<typename T, typename SliderFn>
static bool RangeButtonImpl(const char* title, const char* summary, T* value, const char* value_text, bool enabled,
                            float height, ImFont* font, ImFont* summary_font, const char* ok_text, bool space_before_ok,
                            SliderFn slider);

// The switch slides to its new end this long after a press.
static constexpr float TOGGLE_ANIMATION_SECONDS = 0.08f;

// ID of the row waiting for an answer from the choice dialog, 0 for none. The enum rows share
// these three variables, so a newer question replaces one still pending.
static ImGuiID s_enum_choice_button_id = 0;
// Starts as the row's current value and changes on a pick, so a cancelled dialog hands back what
// was there.
static s32 s_enum_choice_button_value = 0;
static bool s_enum_choice_button_set = false;
} // namespace ImGuiFullscreen

// Drops the pending question. A dialog answer that still arrives afterwards finds the ID 0, which
// matches no row, so it changes no value.
void ImGuiFullscreen::ClearEnumChoiceState()
{
  s_enum_choice_button_id = 0;
  s_enum_choice_button_value = 0;
  s_enum_choice_button_set = false;
}

// right is the x at which both texts are cut off, so a caller can keep them clear of a value at
// the right edge. With a null summary the title keeps its place in the upper part.
void ImGuiFullscreen::DrawRowTexts(const ImRect& bb, float right, const char* title, const char* summary, bool enabled,
                                   ImFont* font, ImFont* summary_font)
{
  // With a 26-pixel font and LayoutScale(4.0f) giving 4, a row starting at y = 100 has its title
  // in 100 to 130 and its summary below.
  const float midpoint = bb.Min.y + font->FontSize + LayoutScale(4.0f);
  const ImRect title_bb(bb.Min, ImVec2(right, midpoint));
  const ImRect summary_bb(ImVec2(bb.Min.x, midpoint), ImVec2(right, bb.Max.y));

  if (!enabled)
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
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
  if (!enabled)
    ImGui::PopStyleColor();
}

// Progress of the slide, from 0 to 1, for the row activated last. 0.02 s after activation it is
// 0.02 / 0.08 = 0.25; from 0.08 s on it stays at 1 until another widget is activated.
float ImGuiFullscreen::GetToggleAnimation(ImGuiID id)
{
  // Negative while the row was not the last one activated: no animation.
  const ImGuiContext& g = *GImGui;
  if (g.LastActiveId != id)
    return -1.0f;
  return std::clamp(g.LastActiveIdTimer / TOGGLE_ANIMATION_SECONDS, 0.0f, 1.0f);
}

// t places the knob, 0 at the left end and 1 at the right. height is the unscaled row height: it
// is scaled here, so a caller must not scale it first.
void ImGuiFullscreen::DrawToggle(const ImRect& bb, float height, float t, const ImVec4& track, const ImVec4& knob)
{
  const float toggle_width = LayoutScale(50.0f);
  const float toggle_height = LayoutScale(25.0f);
  const float radius = toggle_height * 0.5f;
  const ImVec2 pos(bb.Max.x - toggle_width - LayoutScale(8.0f),
                   bb.Min.y + (LayoutScale(height) - toggle_height) * 0.5f);

  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(pos, pos + ImVec2(toggle_width, toggle_height), ImGui::GetColorU32(track), radius);
  // The knob's centre stays one radius away from each end. On a 50 by 25 track the radius is 12.5
  // and the travel 25, so t = 0.5 puts the centre at 25, the middle.
  dl->AddCircleFilled(ImVec2(pos.x + radius + t * (toggle_width - radius * 2.0f), pos.y + radius), radius - 1.5f,
                      ImGui::GetColorU32(knob), 32);
}

bool ImGuiFullscreen::ToggleButton(const char* title, const char* summary, bool* v, bool enabled /* = true */,
                                   float height /* = MENU_ROW_HEIGHT */, ImFont* font /* = g_large_font */,
                                   ImFont* summary_font /* = g_medium_font */)
{
  ImVec2 min, max;
  bool visible = false, hovered = false;
  // PressedOnClick reports the press when the mouse button goes down instead of when it is
  // released, so the switch answers at once.
  const bool pressed =
      MenuButtonFrame(title, enabled, height, &visible, &hovered, &min, &max, ImGuiButtonFlags_PressedOnClick);
  if (!visible)
    return false;

  const ImRect bb(min, max);
  DrawRowTexts(bb, bb.Max.x, title, summary, enabled, font, summary_font);
  // Flipped before t is worked out, so the knob already heads for its new end in this frame.
  if (pressed)
    *v = !*v;

  float t = *v ? 1.0f : 0.0f;
  // The slide runs towards the new state, so it is mirrored for off: u = 0.25 gives t = 0.25 after
  // switching on and 0.75 after switching off. This works only if MenuButtonFrame activates the
  // same ID that GetID makes from the title.
  if (const float u = GetToggleAnimation(ImGui::GetID(title)); u >= 0.0f)
    t = *v ? u : (1.0f - u);

  if (enabled)
  {
    static constexpr ImVec4 off_color(140.0f / 255.0f, 140.0f / 255.0f, 140.0f / 255.0f, 1.0f);
    DrawToggle(bb, height, t, ImLerp(off_color, UISecondaryStrongColor, t), ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
  }
  else
  {
    DrawToggle(bb, height, t, UIDisabledColor,
               ImVec4(200.0f / 255.0f, 200.0f / 255.0f, 200.0f / 255.0f, 200.0f / 255.0f));
  }

  return pressed;
}

bool ImGuiFullscreen::ThreeWayToggleButton(const char* title, const char* summary, std::optional<bool>* v,
                                           bool enabled /* = true */, float height /* = MENU_ROW_HEIGHT */,
                                           ImFont* font /* = g_large_font */,
                                           ImFont* summary_font /* = g_medium_font */)
{
  ImVec2 min, max;
  bool visible = false, hovered = false;
  const bool pressed =
      MenuButtonFrame(title, enabled, height, &visible, &hovered, &min, &max, ImGuiButtonFlags_PressedOnClick);
  if (!visible)
    return false;

  const ImRect bb(min, max);
  DrawRowTexts(bb, bb.Max.x, title, summary, enabled, font, summary_font);

  // Not set, on, off, not set again.
  if (pressed)
  {
    if (!v->has_value())
      *v = true;
    else if (v->value())
      *v = false;
    else
      v->reset();
  }

  float t = !v->has_value() ? 0.5f : (v->value() ? 1.0f : 0.0f);
  // The fixed cycle tells where the knob comes from. Not set is entered from the left (0 to 0.5),
  // on from the middle (0.5 to 1, capped once u passes 0.5) and off from the right (1 to 0).
  if (const float u = GetToggleAnimation(ImGui::GetID(title)); u >= 0.0f)
    t = !v->has_value() ? (0.5f * u) : (v->value() ? std::min(1.0f, u + 0.5f) : (1.0f - u));

  static constexpr ImVec4 white(1.0f, 1.0f, 1.0f, 1.0f);
  static constexpr ImVec4 unset(117.0f / 255.0f, 117.0f / 255.0f, 117.0f / 255.0f, 1.0f);
  static constexpr ImVec4 unset_hovered(158.0f / 255.0f, 158.0f / 255.0f, 158.0f / 255.0f, 1.0f);
  static constexpr ImVec4 set(196.0f / 255.0f, 81.0f / 255.0f, 0.0f, 1.0f);
  static constexpr ImVec4 set_hovered(240.0f / 255.0f, 81.0f / 255.0f, 0.0f, 1.0f);
  if (enabled)
  {
    // The hover tint shows in full while off (t = 0) and is gone once on is reached (t = 1). Not
    // set uses a factor of 0, because its resting t of 0.5 would mix in half of the on colour.
    const ImVec4& start = v->has_value() ? (hovered ? set_hovered : set) : (hovered ? unset_hovered : unset);
    DrawToggle(bb, height, t, ImLerp(start, UISecondaryStrongColor, v->has_value() ? t : 0.0f), white);
  }
  else
  {
    DrawToggle(bb, height, t, unset, white);
  }

  return pressed;
}

// Shared body of both RangeButton overloads. While the popup is open, slider writes through value
// as it is dragged, so nothing waits for confirmation and the OK row just closes the popup.
// value_text was formatted before that, so the row shows a change from the next frame on.
template<typename T, typename SliderFn>
bool ImGuiFullscreen::RangeButtonImpl(const char* title, const char* summary, T* value, const char* value_text,
                                      bool enabled, float height, ImFont* font, ImFont* summary_font,
                                      const char* ok_text, bool space_before_ok, SliderFn slider)
{
  ImVec2 min, max;
  bool visible = false, hovered = false;
  const bool pressed = MenuButtonFrame(title, enabled, height, &visible, &hovered, &min, &max);
  if (!visible)
    return false;

  // Measured in the font it is drawn in, so the title and summary end where the value begins.
  const ImRect bb(min, max);
  const ImVec2 value_size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, value_text);
  DrawRowTexts(bb, bb.Max.x - value_size.x, title, summary, enabled, font, summary_font);
  if (!enabled)
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::PushFont(font);
  ImGui::RenderTextClipped(bb.Min, bb.Max, value_text, nullptr, nullptr, ImVec2(1.0f, 0.5f), &bb);
  ImGui::PopFont();
  if (!enabled)
    ImGui::PopStyleColor();

  // OpenPopup and BeginPopupModal must get the same title at the same level of the ID stack, or
  // the popup opened here is not the one begun below.
  if (pressed)
    ImGui::OpenPopup(title);

  // Centred over the area above the footer.
  const ImVec2 display_size = ImGui::GetIO().DisplaySize;
  // BeginPopupModal uses up the next-window settings even while the popup is closed, so they do
  // not reach a later window.
  ImGui::SetNextWindowSize(LayoutScale(500.0f, 192.0f));
  ImGui::SetNextWindowPos(ImVec2(display_size.x * 0.5f, (display_size.y - LayoutScale(FOOTER_BAR_HEIGHT)) * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushFont(g_large_font);
  // Window rounding and padding are read when the popup begins, so they are pushed first. They are
  // pushed whether or not it is open, and the pops below match: four style variables and one font.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(10.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(MENU_ROW_PADDING_X, MENU_ROW_PADDING_Y));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(20.0f, 20.0f));

  bool changed = false;
  if (ImGui::BeginPopupModal(title, nullptr,
                             ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse))
  {
    BeginMenuButtons();
    ImGui::SetNextItemWidth(ImGui::GetCurrentWindow()->WorkRect.GetWidth());
    changed = slider(value);
    if (space_before_ok)
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + LayoutScale(10.0f));
    if (MenuButtonWithoutSummary(ok_text, true, MENU_ROW_HEIGHT_SINGLE, g_large_font, ImVec2(0.5f, 0.0f)))
      ImGui::CloseCurrentPopup();
    EndMenuButtons();
    ImGui::EndPopup();
  }

  ImGui::PopStyleVar(4);
  ImGui::PopFont();
  return changed;
}

bool ImGuiFullscreen::RangeButton(const char* title, const char* summary, s32* value, s32 min, s32 max,
                                  [[maybe_unused]] s32 increment, const char* format /* = "%d" */,
                                  bool enabled /* = true */, float height /* = MENU_ROW_HEIGHT */,
                                  ImFont* font /* = g_large_font */, ImFont* summary_font /* = g_medium_font */,
                                  const char* ok_text /* = "OK" */)
{
  // The slider moves freely between the limits: the increment is not applied.
  char value_text[128];
  // Text beyond 127 characters is cut off. The slider receives the same format, so both show the
  // number alike.
  std::snprintf(value_text, sizeof(value_text), format, *value);
  // NoInput stops a number being typed into the slider, which could otherwise go past min and max.
  return RangeButtonImpl(title, summary, value, value_text, enabled, height, font, summary_font, ok_text, true,
                         [min, max, format](s32* v)
                         { return ImGui::SliderInt("##value", v, min, max, format, ImGuiSliderFlags_NoInput); });
}

bool ImGuiFullscreen::RangeButton(const char* title, const char* summary, float* value, float min, float max,
                                  [[maybe_unused]] float increment, const char* format /* = "%f" */,
                                  bool enabled /* = true */, float height /* = MENU_ROW_HEIGHT */,
                                  ImFont* font /* = g_large_font */, ImFont* summary_font /* = g_medium_font */,
                                  const char* ok_text /* = "OK" */)
{
  char value_text[128];
  std::snprintf(value_text, sizeof(value_text), format, static_cast<double>(*value));
  return RangeButtonImpl(title, summary, value, value_text, enabled, height, font, summary_font, ok_text, false,
                         [min, max, format](float* v)
                         { return ImGui::SliderFloat("##value", v, min, max, format, ImGuiSliderFlags_NoInput); });
}

// The dialog index is stored as the value itself, so the values must run from 0 to count - 1. The
// answer comes back through the static variables and is matched by the ID of title, so the title
// must stay the same while the dialog is open.
bool ImGuiFullscreen::EnumChoiceButtonImpl(const char* title, const char* summary, s32* value_pointer,
                                           const char* (*to_display_name_function)(s32 value, void* opaque),
                                           void* opaque, u32 count, bool enabled, float height, ImFont* font,
                                           ImFont* summary_font)
{
  const bool pressed = MenuButtonWithValue(title, summary, to_display_name_function(*value_pointer, opaque), enabled,
                                           height, font, summary_font);
  const ImGuiID id = ImGui::GetID(title);
  if (pressed)
  {
    s_enum_choice_button_id = id;
    s_enum_choice_button_value = *value_pointer;
    s_enum_choice_button_set = false;

    ChoiceDialogOptions options;
    options.reserve(count);
    for (u32 i = 0; i < count; i++)
      options.emplace_back(to_display_name_function(static_cast<s32>(i), opaque),
                           static_cast<s32>(i) == *value_pointer);
    // The callback captures nothing and writes only to the static variables, so it does not need
    // value_pointer to stay valid until the dialog answers.
    OpenChoiceDialog(title, false, std::move(options),
                     [](s32 index, const std::string&, bool)
                     {
                       // A negative index is no pick. The value saved at the press stays, so the
                       // row reports no change but still clears the state.
                       if (index >= 0)
                         s_enum_choice_button_value = index;
                       s_enum_choice_button_set = true;
                       CloseChoiceDialog();
                     });
  }

  // The answer goes to the row that asked, the next time it is drawn.
  if (!s_enum_choice_button_set || s_enum_choice_button_id != id)
    return false;

  // Compared before the write, so picking the entry that was already selected returns false.
  const bool changed = (s_enum_choice_button_value != *value_pointer);
  *value_pointer = s_enum_choice_button_value;
  ClearEnumChoiceState();
  return changed;
}

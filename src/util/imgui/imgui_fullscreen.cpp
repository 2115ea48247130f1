/*
 * Keeps the shared state of the full-screen menu interface: the layout scale, fonts, theme
 * colours, queued focus reset, close-button state and footer text. A frame starts with
 * BeginLayout, which pushes the base style. Widgets then open windows or columns, and EndLayout
 * draws dialogs, footer and messages before popping that style. UpdateLayoutScale derives the
 * pixel scale that the window and footer helpers use, while ApplyTheme fills the colours that the
 * style pushes read. Footer text lasts one frame, but the text shown before it is kept so that a
 * change can fade.
 */
#include "util/imgui/imgui_fullscreen.h"

#include "common/log.h"
#include "common/small_string.h"
#include "common/string_util.h"

#include "util/imgui/imgui_fullscreen_private.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

LOG_CHANNEL(ImGuiFullscreen);

namespace ImGuiFullscreen
{
namespace
{
// The order matters: WantsToCloseMenu and ResetCloseMenuIfNeeded test for GamepadPressed or above,
// so the states that mean "close now" have to stay after the ones that do not.
enum CloseButtonState : int
{
  Idle = 0,
  KeyboardHeld = 1,
  GamepadPressed = 2,
  Released = 3,
};

// Ties a theme key to the global colour it sets. ApplyTheme writes through the pointer, so the
// target has to be an object that lives as long as the table.
struct ThemeColor
{
  const char* key;
  ImVec4* color;
};
} // namespace

// Declared static here so that the definition further down, written with the qualified name, keeps
// internal linkage.
static void DrawFooterText(ImDrawList* dl, const SmallStringBase& text, float opacity);

// A fade of the footer lasts this long; its opacity is the time left times the reciprocal.
static constexpr float FOOTER_FADE_SECONDS = 0.15f;
// This is 1 / 0.15, so it has to change together with the duration; otherwise a fade would not
// start near full opacity.
static constexpr float FOOTER_FADE_RCP = 6.6666665f;

// UpdateLayoutScale sets these four together. The starting values make one layout unit one pixel
// with no margins until it first runs.
float g_layout_scale = 1.0f;
float g_rcp_layout_scale = 1.0f;
float g_layout_padding_left = 0.0f;
float g_layout_padding_top = 0.0f;

ImFont* g_standard_font = nullptr;
ImFont* g_medium_font = nullptr;
ImFont* g_large_font = nullptr;

ImVec4 UIBackgroundColor;
ImVec4 UIBackgroundTextColor;
ImVec4 UIBackgroundLineColor;
ImVec4 UIBackgroundHighlightColor;
ImVec4 UIPopupBackgroundColor;
ImVec4 UIPrimaryColor;
ImVec4 UIPrimaryLightColor;
ImVec4 UIPrimaryDarkColor;
ImVec4 UIPrimaryTextColor;
ImVec4 UIDisabledColor;
ImVec4 UITextHighlightColor;
ImVec4 UIPrimaryLineColor;
ImVec4 UISecondaryColor;
ImVec4 UISecondaryStrongColor;
ImVec4 UISecondaryWeakColor;
ImVec4 UISecondaryTextColor;

// In the order themes are read.
static const std::array<ThemeColor, 16> s_theme_colors = {{
    {"Background", &UIBackgroundColor},
    {"BackgroundText", &UIBackgroundTextColor},
    {"BackgroundLine", &UIBackgroundLineColor},
    {"BackgroundHighlight", &UIBackgroundHighlightColor},
    {"PopupBackground", &UIPopupBackgroundColor},
    {"Primary", &UIPrimaryColor},
    {"PrimaryLight", &UIPrimaryLightColor},
    {"PrimaryDark", &UIPrimaryDarkColor},
    {"PrimaryText", &UIPrimaryTextColor},
    {"Disabled", &UIDisabledColor},
    {"TextHighlight", &UITextHighlightColor},
    {"PrimaryLine", &UIPrimaryLineColor},
    {"Secondary", &UISecondaryColor},
    {"SecondaryStrong", &UISecondaryStrongColor},
    {"SecondaryWeak", &UISecondaryWeakColor},
    {"SecondaryText", &UISecondaryTextColor},
}};

// Kept apart from g_layout_scale because UpdateLayoutScale recomputes the scale from the display
// size every time and multiplies this in afresh, so repeated calls do not accumulate.
static float s_layout_scale_multiplier = 1.0f;

// Holds a single request, not a queue: a later QueueResetFocus replaces the type of an earlier one
// that has not been applied.
static FocusResetType s_focus_reset_queued = FocusResetType::None;
static int s_close_button_state = CloseButtonState::Idle;

static SmallString s_fullscreen_footer_text;
// The text that was fully shown last. While it differs from the current text it is the one fading
// out.
static SmallString s_last_fullscreen_footer_text;
// Seconds left in the running fade; 0 means that no fade is running.
static float s_fullscreen_text_change_time = 0.0f;
} // namespace ImGuiFullscreen

// The loader is started only after the placeholder has loaded, so a false return leaves no loader
// started by this call.
bool ImGuiFullscreen::Initialize(const char* placeholder_image_path)
{
  QueueResetFocus(FocusResetType::WindowChanged);
  s_close_button_state = CloseButtonState::Idle;

  if (!SetPlaceholderTexture(placeholder_image_path))
  {
    ERROR_LOG("Missing placeholder texture '{}', cannot continue", placeholder_image_path);
    return false;
  }

  StartTextureLoader();
  ResetMenuButtonFrame();
  return true;
}

void ImGuiFullscreen::Shutdown()
{
  // The loader stops before the textures are released, so it is not working while the cache is
  // being emptied.
  StopTextureLoader();
  ReleaseTextures();
  g_standard_font = g_medium_font = g_large_font = nullptr;

  s_fullscreen_footer_text.clear();
  s_last_fullscreen_footer_text.clear();
  s_fullscreen_text_change_time = 0.0f;
  ClearTransientMessages();
  ClearToast();
  CloseAllDialogs();
  ClearEnumChoiceState();
}

void ImGuiFullscreen::SetFonts(ImFont* standard_font, ImFont* medium_font, ImFont* large_font)
{
  g_standard_font = standard_font;
  g_medium_font = medium_font;
  g_large_font = large_font;
}

// Fits the 1280 x 720 box to the display and centres it. At 2560 x 1080 the display is wider than
// the box, so the height decides: 1080 / 720 = 1.5. The box is then 1920 pixels wide, which leaves
// (2560 - 1920) / 2 = 320 on the left and 0 above.
bool ImGuiFullscreen::UpdateLayoutScale()
{
  static constexpr float reference_aspect = REFERENCE_WIDTH / REFERENCE_HEIGHT;

  const ImGuiIO& io = ImGui::GetIO();
  const float screen_width = io.DisplaySize.x;
  const float screen_height = io.DisplaySize.y;
  const float old_scale = g_layout_scale;

  // Wider than 16:9 fits the height, narrower the width. The floor keeps a tiny window's scale usable.
  const float base = (screen_width / screen_height > reference_aspect) ? (screen_height / REFERENCE_HEIGHT)
                                                                       : (screen_width / REFERENCE_WIDTH);
  // The floor applies before the multiplier. A 0 x 0 display compares as not wider, gives a base
  // of 0 and is raised to 0.1, so the reciprocal stays finite for any non-zero multiplier.
  g_layout_scale = std::max(base, 0.1f) * s_layout_scale_multiplier;
  g_rcp_layout_scale = 1.0f / g_layout_scale;
  // A multiplier above 1 can make the box larger than the display. At 1920 x 1080 with 1.25 the
  // scale is 1.875 and the box 2400 wide; the margin of -240 becomes 0, so the box starts at the
  // left edge and runs over the right one.
  g_layout_padding_left = std::max((screen_width - REFERENCE_WIDTH * g_layout_scale) * 0.5f, 0.0f);
  g_layout_padding_top = std::max((screen_height - REFERENCE_HEIGHT * g_layout_scale) * 0.5f, 0.0f);
  // Compares the scale alone. Going from 1920 x 1080 to 2560 x 1080 moves the left padding from 0
  // to 320 but keeps the scale at 1.5, so the result is false.
  return (g_layout_scale != old_scale);
}

void ImGuiFullscreen::SetLayoutScaleMultiplier(float multiplier)
{
  s_layout_scale_multiplier = multiplier;
}

void ImGuiFullscreen::BeginLayout()
{
  // The cache is trimmed before the frame's widgets look up their textures, because the pointers
  // they get have to last for the whole frame.
  TrimTextureCache();
  PushResetLayout();
}

// Dialogs are drawn before the footer, so a footer text set while they are drawn still appears in
// the same frame. The style pushed by BeginLayout is popped only after all three have been drawn
// with it.
void ImGuiFullscreen::EndLayout()
{
  DrawDialogs();
  DrawFullscreenFooter();
  DrawTransientMessages();
  PopResetLayout();

  // Cleared once drawn, so a screen that stops setting its footer loses it in the next frame.
  s_fullscreen_footer_text.clear();
  EndMenuButtonFrame();
}

// Pushes 12 style variables and 11 colours, and PopResetLayout pops by exactly those counts. A
// push added or removed here needs the matching count changed there, or ImGui's style stacks go
// out of balance. Sizes are scaled at the time of the push, so a new layout scale shows from the
// next push on.
void ImGuiFullscreen::PushResetLayout()
{
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(8.0f, 8.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, LayoutScale(4.0f, 3.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, LayoutScale(8.0f, 4.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, LayoutScale(4.0f, 4.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, LayoutScale(4.0f, 2.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_IndentSpacing, LayoutScale(21.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, LayoutScale(14.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, LayoutScale(10.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_TabRounding, LayoutScale(4.0f));

  // Windows draw on the background colour, so that is what their text must stand out from; the secondary text colour
  // is for text on secondary-coloured elements, which push it themselves.
  ImGui::PushStyleColor(ImGuiCol_Text, UIBackgroundTextColor);
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, UIDisabledColor);
  ImGui::PushStyleColor(ImGuiCol_Button, UISecondaryColor);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, UIBackgroundColor);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, UIBackgroundHighlightColor);
  ImGui::PushStyleColor(ImGuiCol_Border, UIBackgroundLineColor);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarBg, UIBackgroundColor);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrab, UIPrimaryColor);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabHovered, UIPrimaryLightColor);
  ImGui::PushStyleColor(ImGuiCol_ScrollbarGrabActive, UIPrimaryDarkColor);
  ImGui::PushStyleColor(ImGuiCol_PopupBg, UIPopupBackgroundColor);
}

void ImGuiFullscreen::PopResetLayout()
{
  ImGui::PopStyleColor(11);
  ImGui::PopStyleVar(12);
}

// Pushes five colours, the count that PopPrimaryColor takes off again.
void ImGuiFullscreen::PushPrimaryColor()
{
  ImGui::PushStyleColor(ImGuiCol_Text, UIPrimaryTextColor);
  ImGui::PushStyleColor(ImGuiCol_Button, UIPrimaryDarkColor);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, UIPrimaryColor);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, UIPrimaryLightColor);
  ImGui::PushStyleColor(ImGuiCol_Border, UIPrimaryLightColor);
}

void ImGuiFullscreen::PopPrimaryColor()
{
  ImGui::PopStyleColor(5);
}

// Scans line by line and returns a view into the theme text, which therefore has to outlive the
// result. A key with nothing after its '=' gives an empty view, while a key that is not found
// gives nullopt. The key comparison is case-sensitive.
std::optional<std::string_view> ImGuiFullscreen::GetThemeValue(std::string_view theme, std::string_view key)
{
  // Sections mean nothing: the whole text is one key space, and the first line with the key wins.
  size_t pos = 0;
  while (pos < theme.size())
  {
    size_t end = theme.find('\n', pos);
    // A last line without a newline ends at the end of the text; pos then moves past the size and
    // the loop stops.
    if (end == std::string_view::npos)
      end = theme.size();
    const std::string_view line = StringUtil::StripWhitespace(theme.substr(pos, end - pos));
    pos = end + 1;

    if (line.empty() || line.front() == ';' || line.front() == '[')
      continue;
    // Splits at the first '=', so a value may itself contain that character.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
      continue;
    if (StringUtil::StripWhitespace(line.substr(0, equals)) == key)
      return StringUtil::StripWhitespace(line.substr(equals + 1));
  }
  return std::nullopt;
}

bool ImGuiFullscreen::ApplyTheme(std::string_view theme)
{
  // Hex digits up to the first other character; none at all is a failure.
  const auto read_hex = [](std::string_view digits, u32* value)
  {
    const std::from_chars_result res = std::from_chars(digits.data(), digits.data() + digits.size(), *value, 16);
    return (res.ec == std::errc());
  };

  // Nothing is stored until every colour has been read, so a bad theme leaves the old one whole.
  std::array<ImVec4, s_theme_colors.size()> colors;
  for (size_t i = 0; i < s_theme_colors.size(); i++)
  {
    const std::optional<std::string_view> value = GetThemeValue(theme, s_theme_colors[i].key);
    // Sizes count the '#': 7 characters for RRGGBB and 9 for RRGGBBAA.
    if (!value.has_value() || value->empty() || value->front() != '#' || (value->size() != 7 && value->size() != 9))
      return false;

    // Without alpha digits the colour is opaque.
    u32 rgb, alpha = 255;
    if (!read_hex(value->substr(1, 6), &rgb) || (value->size() == 9 && !read_hex(value->substr(7, 2), &alpha)))
      return false;

    // For "#3366CC80" the bytes are 51, 102, 204 and 128, which become 0.2, 0.4, 0.8 and about
    // 0.5.
    colors[i] =
        ImVec4(static_cast<float>((rgb >> 16) & 0xFFu) / 255.0f, static_cast<float>((rgb >> 8) & 0xFFu) / 255.0f,
               static_cast<float>(rgb & 0xFFu) / 255.0f, static_cast<float>(alpha) / 255.0f);
  }

  for (size_t i = 0; i < s_theme_colors.size(); i++)
    *s_theme_colors[i].color = colors[i];
  return true;
}

// A theme without a Name line gives an empty string, the same as one whose name is empty.
std::string ImGuiFullscreen::GetThemeName(std::string_view theme)
{
  return std::string(GetThemeValue(theme, "Name").value_or(std::string_view()));
}

void ImGuiFullscreen::QueueResetFocus(FocusResetType type)
{
  s_focus_reset_queued = type;
  // Drops a close request that is still pending, so a press meant for the previous window does not
  // also close the one about to take focus.
  s_close_button_state = CloseButtonState::Idle;
}

// Call between Begin and End of the window that should take the focus, since it acts on the
// current window. The request is used up by the first window that is not blocked.
bool ImGuiFullscreen::ResetFocusHere()
{
  if (s_focus_reset_queued == FocusResetType::None)
    return false;

  // A modal popup above the window keeps the reset for when it closes.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (ImGui::FindBlockingModal(window))
    return false;

  s_focus_reset_queued = FocusResetType::None;
  ImGui::SetWindowFocus();

  // With the mouse in use the window is still focused, but the result is false, so the caller does
  // not move navigation to an item.
  const ImGuiInputSource source = GImGui->NavInputSource;
  return (source == ImGuiInputSource_Keyboard || source == ImGuiInputSource_Gamepad);
}

bool ImGuiFullscreen::IsFocusResetQueued()
{
  return (s_focus_reset_queued != FocusResetType::None);
}

ImGuiFullscreen::FocusResetType ImGuiFullscreen::GetQueuedFocusResetType()
{
  return s_focus_reset_queued;
}

// Makes ImGui behave as if the last input had come from the keyboard: a mouse source is replaced,
// a gamepad source stays as it is, the navigation highlight is shown and mouse hovering is ignored
// until the mouse is used again.
void ImGuiFullscreen::ForceKeyNavEnabled()
{
  ImGuiContext& g = *GImGui;
  if (g.ActiveIdSource == ImGuiInputSource_Mouse)
    g.ActiveIdSource = ImGuiInputSource_Keyboard;
  if (g.NavInputSource == ImGuiInputSource_Mouse)
    g.NavInputSource = ImGuiInputSource_Keyboard;
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
}

bool ImGuiFullscreen::IsGamepadInputSource()
{
  return (GImGui->NavInputSource == ImGuiInputSource_Gamepad);
}

// Advances the close-button state by one step per call. Once it returns true it keeps doing so,
// through the gamepad button's release as well, until ResetCloseMenuIfNeeded or QueueResetFocus
// sets the state back to Idle.
bool ImGuiFullscreen::WantsToCloseMenu()
{
  // The keyboard closes on release, so the key that comes up does not reach what lies below; the gamepad on press.
  if (s_close_button_state == CloseButtonState::Idle)
  {
    // Key repeat is off, so holding Escape or the gamepad button after one menu has closed does
    // not start closing the next.
    if (ImGui::IsKeyPressed(ImGuiKey_Escape, false))
      s_close_button_state = CloseButtonState::KeyboardHeld;
    else if (ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false))
      s_close_button_state = CloseButtonState::GamepadPressed;
  }
  else if (s_close_button_state == CloseButtonState::KeyboardHeld)
  {
    if (ImGui::IsKeyReleased(ImGuiKey_Escape))
      s_close_button_state = CloseButtonState::Released;
  }
  else if (s_close_button_state == CloseButtonState::GamepadPressed)
  {
    if (ImGui::IsKeyReleased(ImGuiKey_GamepadFaceRight))
      s_close_button_state = CloseButtonState::Released;
  }

  return (s_close_button_state >= CloseButtonState::GamepadPressed);
}

// Leaves KeyboardHeld alone: an Escape that is still down has not asked for a close yet, and
// resetting it would lose the release.
void ImGuiFullscreen::ResetCloseMenuIfNeeded()
{
  if (s_close_button_state >= CloseButtonState::GamepadPressed)
    s_close_button_state = CloseButtonState::Idle;
}

bool ImGuiFullscreen::BeginFullscreenWindow(float left, float top, float width, float height, const char* name,
                                            const ImVec4& background, float rounding, const ImVec2& padding,
                                            ImGuiWindowFlags flags)
{
  // With a left of -0.5 and a width of 500 this gives (1280 - 500) * 0.5 = 390, the centre; -1
  // puts the window against the right edge of the box.
  if (left < 0.0f)
    left = (REFERENCE_WIDTH - width) * -left;
  if (top < 0.0f)
    top = (REFERENCE_HEIGHT - height) * -top;

  const ImVec2 pos(LayoutScale(left) + g_layout_padding_left, LayoutScale(top) + g_layout_padding_top);
  const ImVec2 size(LayoutScale(width, height));
  return BeginFullscreenWindow(pos, size, name, background, rounding, padding, flags);
}

// Position and size are in pixels here, but padding and rounding are still layout units and are
// scaled below. EndFullscreenWindow has to follow even when this returns false, as ImGui requires
// an End for each Begin and the pushed styles are popped there.
bool ImGuiFullscreen::BeginFullscreenWindow(const ImVec2& position, const ImVec2& size, const char* name,
                                            const ImVec4& background, float rounding, const ImVec2& padding,
                                            ImGuiWindowFlags flags)
{
  ImGui::SetNextWindowPos(position);
  ImGui::SetNextWindowSize(size);

  ImGui::PushStyleColor(ImGuiCol_WindowBg, background);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, LayoutScale(padding));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, LayoutScale(rounding));

  return ImGui::Begin(name, nullptr,
                      flags | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                          ImGuiWindowFlags_NoBringToFrontOnFocus);
}

void ImGuiFullscreen::EndFullscreenWindow()
{
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
}

// pos_y is in pixels. The window reaches from there to the bottom of the display, less the footer
// bar when one is asked for, so that the bar does not cover the columns. EndFullscreenColumns has
// to follow whatever is returned.
bool ImGuiFullscreen::BeginFullscreenColumns(const char* title, float pos_y, bool expand_to_screen_width, bool footer)
{
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(expand_to_screen_width ? 0.0f : g_layout_padding_left, pos_y));
  ImGui::SetNextWindowSize(ImVec2(expand_to_screen_width ? io.DisplaySize.x : LayoutScale(REFERENCE_WIDTH),
                                  io.DisplaySize.y - pos_y - (footer ? LayoutScale(FOOTER_BAR_HEIGHT) : 0.0f)));

  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);

  bool clipped;
  if (title)
  {
    // Pushed around Begin alone, because ImGui sizes and draws the title bar there; the contents
    // keep the font that was current before.
    ImGui::PushFont(g_large_font);
    clipped = ImGui::Begin(title, nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
    ImGui::PopFont();
  }
  else
  {
    clipped = ImGui::Begin("fullscreen_ui_columns_parent", nullptr,
                           ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse);
  }

  return clipped;
}

void ImGuiFullscreen::EndFullscreenColumns()
{
  ImGui::End();
  ImGui::PopStyleVar(3);
}

// On a display 1920 wide at scale 1.5, a start of -400 becomes -600 and then 1320, and an end of 0
// becomes 1920, giving a column of 600 pixels. A start of 0 stays at the left edge, so 0 to 0
// spans the full width.
bool ImGuiFullscreen::BeginFullscreenColumnWindow(float start, float end, const char* name, const ImVec4& background)
{
  const float display_width = ImGui::GetIO().DisplaySize.x;
  start = LayoutScale(start);
  end = LayoutScale(end);
  if (start < 0.0f)
    start += display_width;
  if (end <= 0.0f)
    end += display_width;

  ImGui::PushStyleColor(ImGuiCol_ChildBg, background);
  ImGui::SetCursorPos(ImVec2(start, 0.0f));

  // Flattened, so that keyboard and gamepad navigation crosses between the columns.
  return ImGui::BeginChild(name, ImVec2(end - start, ImGui::GetCurrentWindow()->Size.y), ImGuiChildFlags_None,
                           ImGuiWindowFlags_NavFlattened);
}

// Must be called even when the Begin returned false, since ImGui wants EndChild in either case and
// the background colour is still pushed.
void ImGuiFullscreen::EndFullscreenColumnWindow()
{
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

void ImGuiFullscreen::SetFullscreenFooterText(std::string_view text)
{
  s_fullscreen_footer_text.assign(text);
}

void ImGuiFullscreen::SetFullscreenFooterText(std::span<const FooterItem> items)
{
  CreateFooterTextString(s_fullscreen_footer_text, items);
}

// Joins each icon and label with one space and separates items with four: "A", "Select" and "B",
// "Back" give "A Select    B Back". An empty span leaves dest empty, which counts as no footer.
void ImGuiFullscreen::CreateFooterTextString(SmallStringBase& dest, std::span<const FooterItem> items)
{
  dest.clear();
  for (const auto& [icon, label] : items)
  {
    if (!dest.empty())
      dest.append("    ");
    dest.append(icon);
    dest.append(' ');
    dest.append(label);
  }
}

// True between a call that sets a text and the end of EndLayout, so the answer depends on when in
// the frame it is asked.
bool ImGuiFullscreen::HasFooterText()
{
  return !s_fullscreen_footer_text.empty();
}

void ImGuiFullscreen::DrawFullscreenFooter()
{
  const ImGuiIO& io = ImGui::GetIO();
  if (s_fullscreen_footer_text.empty())
  {
    // Forgetting the old text makes the next footer appear at once instead of fading from one that
    // is no longer on screen.
    s_last_fullscreen_footer_text.clear();
    return;
  }

  const float height = LayoutScale(FOOTER_BAR_HEIGHT);
  // The foreground list is drawn over all windows, so the bar also covers any window that reaches
  // into its area.
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  dl->AddRectFilled(ImVec2(0.0f, io.DisplaySize.y - height), io.DisplaySize, ImGui::GetColorU32(UIPrimaryColor), 0.0f);

  // A new text fades in over the old one.
  float prev_opacity = 0.0f;
  if (s_last_fullscreen_footer_text.empty())
  {
    s_last_fullscreen_footer_text.assign(s_fullscreen_footer_text);
  }
  else if (!s_last_fullscreen_footer_text.equals(s_fullscreen_footer_text))
  {
    // The first frame of a change starts the timer without counting down, so the old text begins
    // at nearly full opacity. One frame of 1/60 s later about 0.133 s remain, which gives the old
    // text about 0.89 and the new one 0.11.
    if (s_fullscreen_text_change_time == 0.0f)
    {
      s_fullscreen_text_change_time = FOOTER_FADE_SECONDS;
    }
    else
    {
      s_fullscreen_text_change_time = std::max(s_fullscreen_text_change_time - io.DeltaTime, 0.0f);
      // Adopting the new text at the end of the fade makes both texts equal, so the next frame
      // draws one text at full opacity.
      if (s_fullscreen_text_change_time == 0.0f)
        s_last_fullscreen_footer_text.assign(s_fullscreen_footer_text);
    }
    prev_opacity = s_fullscreen_text_change_time * FOOTER_FADE_RCP;
  }

  if (prev_opacity > 0.0f)
    DrawFooterText(dl, s_last_fullscreen_footer_text, prev_opacity);
  if (prev_opacity < 1.0f)
    DrawFooterText(dl, s_fullscreen_footer_text, 1.0f - prev_opacity);
}

// Right-aligns the text two paddings from the display edge, so the old and new texts end at the
// same place while they cross-fade. SetFonts must have supplied a medium font by then, since its
// size is read here.
void ImGuiFullscreen::DrawFooterText(ImDrawList* dl, const SmallStringBase& text, float opacity)
{
  const ImGuiIO& io = ImGui::GetIO();
  const float padding = LayoutScale(FOOTER_BAR_PADDING);
  ImFont* const font = g_medium_font;
  const float font_size = font->FontSize;
  const char* const text_start = text.c_str();
  const char* const text_end = text_start + text.length();

  const ImVec2 text_size =
      font->CalcTextSizeA(font_size, io.DisplaySize.x - padding * 2.0f, 0.0f, text_start, text_end);
  const ImVec2 pos(io.DisplaySize.x - padding * 2.0f - text_size.x, io.DisplaySize.y - font_size - padding);
  ImVec4 color = UIPrimaryTextColor;
  // Replaces the alpha of the theme colour instead of multiplying it.
  color.w = opacity;
  dl->AddText(font, font_size, pos, ImGui::GetColorU32(color), text_start, text_end);
}

// Compares the aspect ratios to choose which side fills the area; smaller images are enlarged. In
// a 400 x 300 area a 100 x 200 image becomes 150 x 300 with its left at 125, and a 1600 x 900 one
// becomes 400 x 225 with its top at 37.5. Both sizes must be non-zero, because the ratios are
// divided by.
ImRect ImGuiFullscreen::CenterImage(const ImVec2& fit_size, const ImVec2& image_size)
{
  const float fit_ar = fit_size.x / fit_size.y;
  const float image_ar = image_size.x / image_size.y;

  ImRect ret;
  if (fit_ar > image_ar)
  {
    // Taller than the area: fill its height.
    const float width = fit_size.y * image_ar;
    const float left = (fit_size.x - width) * 0.5f;
    ret = ImRect(ImVec2(left, 0.0f), ImVec2(left + width, fit_size.y));
  }
  else
  {
    const float height = fit_size.x / image_ar;
    const float top = (fit_size.y - height) * 0.5f;
    ret = ImRect(ImVec2(0.0f, top), ImVec2(fit_size.x, top + height));
  }
  return ret;
}

// Fits relative to the area's own corner first, then moves the result to where the area lies, so
// the rectangle is in the same coordinates as fit_rect.
ImRect ImGuiFullscreen::CenterImage(const ImRect& fit_rect, const ImVec2& image_size)
{
  ImRect ret = CenterImage(fit_rect.GetSize(), image_size);
  ret.Translate(fit_rect.Min);
  return ret;
}

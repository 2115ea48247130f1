#pragma once

#include "common/types.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class GPUTexture;
class RGBA8Image;
class SmallStringBase;

// The full-screen widget library: a television-style, controller-driven menu interface drawn with Dear ImGui over
// the game picture. Sizes are layout units of a 1280 x 720 box scaled to fit the display. Everything runs on the
// thread that builds the UI frames, but for the texture loader thread.
namespace ImGuiFullscreen
{
static constexpr float REFERENCE_WIDTH = 1280.0f;
static constexpr float REFERENCE_HEIGHT = 720.0f;
static constexpr float MENU_ROW_HEIGHT = 50.0f;
static constexpr float MENU_ROW_HEIGHT_SINGLE = 26.0f;
static constexpr float MENU_ROW_PADDING_X = 15.0f;
static constexpr float MENU_ROW_PADDING_Y = 10.0f;
static constexpr float FOOTER_BAR_HEIGHT = 36.0f;
static constexpr float FOOTER_BAR_PADDING = 10.0f;
static constexpr float HIGHLIGHT_MOVE_SECONDS = 0.5f;

// Pixels per layout unit, and the pixels left of and above the centred 1280 x 720 box.
extern float g_layout_scale;
extern float g_rcp_layout_scale;
extern float g_layout_padding_left;
extern float g_layout_padding_top;

// The fonts the widgets draw with, owned by the UI manager; the medium and large ones are null while not built.
extern ImFont* g_standard_font;
extern ImFont* g_medium_font;
extern ImFont* g_large_font;

// Theme colours, all zero until a theme is applied.
extern ImVec4 UIBackgroundColor;
extern ImVec4 UIBackgroundTextColor;
extern ImVec4 UIBackgroundLineColor;
extern ImVec4 UIBackgroundHighlightColor;
extern ImVec4 UIPopupBackgroundColor;
extern ImVec4 UIPrimaryColor;
extern ImVec4 UIPrimaryLightColor;
extern ImVec4 UIPrimaryDarkColor;
extern ImVec4 UIPrimaryTextColor;
extern ImVec4 UIDisabledColor;
extern ImVec4 UITextHighlightColor;
extern ImVec4 UIPrimaryLineColor;
extern ImVec4 UISecondaryColor;
extern ImVec4 UISecondaryStrongColor;
extern ImVec4 UISecondaryWeakColor;
extern ImVec4 UISecondaryTextColor;

// Layout units to pixels, rounded up.
ALWAYS_INLINE static float LayoutScale(float v)
{
  return std::ceil(v * g_layout_scale);
}
ALWAYS_INLINE static ImVec2 LayoutScale(const ImVec2& v)
{
  return ImVec2(LayoutScale(v.x), LayoutScale(v.y));
}
ALWAYS_INLINE static ImVec2 LayoutScale(float x, float y)
{
  return ImVec2(LayoutScale(x), LayoutScale(y));
}

// Pixels back to layout units, not rounded.
ALWAYS_INLINE static float LayoutUnscale(float v)
{
  return v * g_rcp_layout_scale;
}
ALWAYS_INLINE static ImVec2 LayoutUnscale(const ImVec2& v)
{
  return ImVec2(LayoutUnscale(v.x), LayoutUnscale(v.y));
}

enum class FocusResetType : u8
{
  None,
  PopupOpened,
  PopupClosed,
  WindowChanged,
  DirectoryChanged,
};

// Loads the placeholder image and starts the texture loader; false (logged) without the placeholder. Not to be
// called again before Shutdown.
bool Initialize(const char* placeholder_image_path);
// Stops the loader, empties the texture cache and drops the fonts; the theme and the layout values stay.
void Shutdown();

void SetFonts(ImFont* standard_font, ImFont* medium_font, ImFont* large_font);

// Recomputes the layout values from the display size; true when the scale changed.
bool UpdateLayoutScale();
// The user's interface size; takes effect at the next UpdateLayoutScale.
void SetLayoutScaleMultiplier(float multiplier);

// A full-screen frame lies between these two.
void BeginLayout();
void EndLayout();
void PushResetLayout();
void PopResetLayout();
// Colours for controls drawn on the primary colour.
void PushPrimaryColor();
void PopPrimaryColor();

// Theme texts: "Key = #RRGGBB" or "#RRGGBBAA" lines; ';' comments and '[' section lines are skipped.
std::optional<std::string_view> GetThemeValue(std::string_view theme, std::string_view key);
// Sets all sixteen colours, or none when one is missing or malformed.
bool ApplyTheme(std::string_view theme);
std::string GetThemeName(std::string_view theme);

void QueueResetFocus(FocusResetType type);
// Applies a queued reset to the current window; true when the caller should focus its first item.
bool ResetFocusHere();
bool IsFocusResetQueued();
FocusResetType GetQueuedFocusResetType();
void ForceKeyNavEnabled();
bool IsGamepadInputSource();
// Escape closes when it is released, the gamepad cancel button when it is pressed.
bool WantsToCloseMenu();
void ResetCloseMenuIfNeeded();

// A negative left or top is a fraction of the room left in the box: -0.5 centres.
bool BeginFullscreenWindow(float left, float top, float width, float height, const char* name,
                           const ImVec4& background = UIBackgroundColor, float rounding = 0.0f,
                           const ImVec2& padding = ImVec2(), ImGuiWindowFlags flags = 0);
// Position and size in pixels.
bool BeginFullscreenWindow(const ImVec2& position, const ImVec2& size, const char* name,
                           const ImVec4& background = UIBackgroundColor, float rounding = 0.0f,
                           const ImVec2& padding = ImVec2(), ImGuiWindowFlags flags = 0);
void EndFullscreenWindow();

bool BeginFullscreenColumns(const char* title = nullptr, float pos_y = 0.0f, bool expand_to_screen_width = false,
                            bool footer = false);
void EndFullscreenColumns();
// A start below 0, or an end of 0 or below, counts from the right edge of the display.
bool BeginFullscreenColumnWindow(float start, float end, const char* name,
                                 const ImVec4& background = UIBackgroundColor);
void EndFullscreenColumnWindow();

// The footer must be set in every frame that shows one.
using FooterItem = std::pair<const char*, std::string_view>;
void SetFullscreenFooterText(std::string_view text);
void SetFullscreenFooterText(std::span<const FooterItem> items);
void CreateFooterTextString(SmallStringBase& dest, std::span<const FooterItem> items);
void DrawFullscreenFooter();

// The rectangle of an image fitted into the area with its aspect ratio kept, centred.
ImRect CenterImage(const ImVec2& fit_size, const ImVec2& image_size);
ImRect CenterImage(const ImRect& fit_rect, const ImVec2& image_size);

// Textures by path: an absolute path is a file, any other a built-in resource.
// Decodes and uploads now, outside the cache; the placeholder when that fails.
std::shared_ptr<GPUTexture> LoadTexture(std::string_view path);
// A texture outside the pool and the cache, for callers that keep it themselves.
std::unique_ptr<GPUTexture> CreateTextureFromImage(const RGBA8Image& image);
const std::shared_ptr<GPUTexture>& GetPlaceholderTexture();
// The returned pointers are good for the current frame: look the path up again in the next.
GPUTexture* GetCachedTexture(std::string_view path);
// The placeholder until the loader has decoded the image and UploadAsyncTextures has uploaded it.
GPUTexture* GetCachedTextureAsync(std::string_view path);
// True when the path was cached; its next lookup loads the image again.
bool InvalidateCachedTexture(const std::string& path);
// Once per frame, before BeginLayout.
void UploadAsyncTextures();

// Menu rows fill the width of their window; they return true in the frame they were pressed.
bool MenuButtonFrame(const char* str_id, bool enabled, float height, bool* visible, bool* hovered, ImVec2* min,
                     ImVec2* max, ImGuiButtonFlags flags = 0, float hover_alpha = 1.0f);
void GetMenuButtonFrameBounds(float height, ImVec2* pos, ImVec2* size);
void DrawMenuButtonFrame(const ImVec2& p_min, const ImVec2& p_max, ImU32 fill_col, bool border = true,
                         float rounding = 0.0f);
void PrerenderMenuButtonBorder();
void ResetMenuButtonFrame();
void BeginMenuButtons(u32 num_items = 0, float y_align = 0.0f, float x_padding = MENU_ROW_PADDING_X,
                      float y_padding = MENU_ROW_PADDING_Y, float item_height = MENU_ROW_HEIGHT);
void EndMenuButtons();
void MenuHeading(const char* title, bool draw_line = true);
bool MenuHeadingButton(const char* title, const char* value = nullptr, bool enabled = true, bool draw_line = true);
bool MenuButton(const char* title, const char* summary, bool enabled = true, float height = MENU_ROW_HEIGHT,
                ImFont* font = g_large_font, ImFont* summary_font = g_medium_font);
bool MenuButtonWithoutSummary(const char* title, bool enabled = true, float height = MENU_ROW_HEIGHT_SINGLE,
                              ImFont* font = g_large_font, const ImVec2& text_align = ImVec2(0.0f, 0.0f));
bool MenuButtonWithValue(const char* title, const char* summary, const char* value, bool enabled = true,
                         float height = MENU_ROW_HEIGHT, ImFont* font = g_large_font,
                         ImFont* summary_font = g_medium_font);
bool MenuImageButton(const char* title, const char* summary, ImTextureID user_texture_id, const ImVec2& image_size,
                     bool enabled = true, float height = MENU_ROW_HEIGHT, const ImVec2& uv0 = ImVec2(0.0f, 0.0f),
                     const ImVec2& uv1 = ImVec2(1.0f, 1.0f), ImFont* font = g_large_font,
                     ImFont* summary_font = g_medium_font);
bool ActiveButton(const char* title, bool is_active, bool enabled = true, float height = MENU_ROW_HEIGHT_SINGLE,
                  ImFont* font = g_large_font);
bool ActiveButtonWithRightText(const char* title, const char* right_title, bool is_active, bool enabled = true,
                               float height = MENU_ROW_HEIGHT_SINGLE, ImFont* font = g_large_font);
void DrawWindowTitle(const char* title);
// A light shadow on a light background, a dark one on a dark background.
void DrawShadowedText(ImDrawList* dl, ImFont* font, const ImVec2& pos, u32 col, const char* text,
                      const char* text_end = nullptr, float wrap_width = 0.0f);

// The navigation bar: items side by side on the primary colour. Navigation never lands on its buttons or tabs.
void BeginNavBar(float x_padding = MENU_ROW_PADDING_X, float y_padding = MENU_ROW_PADDING_Y);
void EndNavBar();
void NavTitle(const char* title, float height = MENU_ROW_HEIGHT_SINGLE, ImFont* font = g_large_font);
// Moves the cursor so that that many buttons of that width end at the right edge; the height is not used.
void RightAlignNavButtons(u32 num_items = 0, float item_width = MENU_ROW_HEIGHT_SINGLE,
                          float item_height = MENU_ROW_HEIGHT_SINGLE);
// A width below 0 is the title's width.
bool NavButton(const char* title, bool is_active, bool enabled = true, float width = -1.0f,
               float height = MENU_ROW_HEIGHT_SINGLE, ImFont* font = g_large_font);
bool NavTab(const char* title, bool is_active, bool enabled, float width, float height, const ImVec4& background,
            ImFont* font = g_large_font);

// A button placed in pixels in the current window: anchor -1 puts its far edge at the value, -0.5 its centre, 0.5
// measures the value from the centre and 1 from the far edge; anything else places it at the value. A width or height
// below 0 fits the text.
bool FloatingButton(const char* text, float x, float y, float width = -1.0f, float height = -1.0f,
                    float anchor_x = 0.0f, float anchor_y = 0.0f, bool enabled = true, ImFont* font = g_large_font,
                    ImVec2* out_position = nullptr, bool repeat_button = false);

// A centred row of tiles, each an icon over a title and a description. End is called whatever Begin returned.
bool BeginHorizontalMenu(const char* name, const ImVec2& position, const ImVec2& size, u32 num_items);
void EndHorizontalMenu();
bool HorizontalMenuItem(GPUTexture* icon, const char* title, const char* description);

// Value rows. The switches return true when pressed, having changed the value; a range row while its slider moves;
// a choice row in the first frame it is drawn after another value was chosen. The increment is not applied: the
// slider moves freely between the limits.
bool ToggleButton(const char* title, const char* summary, bool* v, bool enabled = true, float height = MENU_ROW_HEIGHT,
                  ImFont* font = g_large_font, ImFont* summary_font = g_medium_font);
// Not set (the global value applies), on, off.
bool ThreeWayToggleButton(const char* title, const char* summary, std::optional<bool>* v, bool enabled = true,
                          float height = MENU_ROW_HEIGHT, ImFont* font = g_large_font,
                          ImFont* summary_font = g_medium_font);
bool RangeButton(const char* title, const char* summary, s32* value, s32 min, s32 max, s32 increment,
                 const char* format = "%d", bool enabled = true, float height = MENU_ROW_HEIGHT,
                 ImFont* font = g_large_font, ImFont* summary_font = g_medium_font, const char* ok_text = "OK");
bool RangeButton(const char* title, const char* summary, float* value, float min, float max, float increment,
                 const char* format = "%f", bool enabled = true, float height = MENU_ROW_HEIGHT,
                 ImFont* font = g_large_font, ImFont* summary_font = g_medium_font, const char* ok_text = "OK");
bool EnumChoiceButtonImpl(const char* title, const char* summary, s32* value_pointer,
                          const char* (*to_display_name_function)(s32 value, void* opaque), void* opaque, u32 count,
                          bool enabled, float height, ImFont* font, ImFont* summary_font);

// Modal dialogs, drawn by EndLayout. Opening one that is open replaces it without calling the old callback.
// The file selector's and the choice dialog's callbacks are called after the popup ends, so they may close them.
using FileSelectorCallback = std::function<void(const std::string& path)>;
using FileSelectorFilters = std::vector<std::string>;
bool IsFileSelectorOpen();
// A missing or empty initial directory lists the working directory; an empty path in the callback is a cancel.
void OpenFileSelector(std::string_view title, bool select_directory, FileSelectorCallback callback,
                      FileSelectorFilters filters = FileSelectorFilters(),
                      std::string initial_directory = std::string());
void CloseFileSelector();

// An index of -1 with an empty text and false: the dialog was closed.
using ChoiceDialogCallback = std::function<void(s32 index, const std::string& title, bool checked)>;
using ChoiceDialogOptions = std::vector<std::pair<std::string, bool>>;
bool IsChoiceDialogOpen();
void OpenChoiceDialog(std::string_view title, bool checkable, ChoiceDialogOptions options,
                      ChoiceDialogCallback callback);
void CloseChoiceDialog();

// Called only for OK, with the text entered.
using InputStringDialogCallback = std::function<void(std::string text)>;
bool IsInputDialogOpen();
// A note, when given, is shown under the field. A masked field draws '*' for every character (passwords).
void OpenInputStringDialog(std::string title, std::string message, std::string caption, std::string ok_button_text,
                           InputStringDialogCallback callback, std::string initial_text = std::string(),
                           std::string note = std::string(), bool masked = false);
void CloseInputDialog();

// True only for the first button. The three-button form gets the button, 0 to 2, or -1 when closed without one.
using ConfirmMessageDialogCallback = std::function<void(bool)>;
using InfoMessageDialogCallback = std::function<void()>;
using MessageDialogCallback = std::function<void(s32)>;
bool IsMessageBoxDialogOpen();
void OpenConfirmMessageDialog(std::string title, std::string message, ConfirmMessageDialogCallback callback,
                              std::string yes_button_text, std::string no_button_text);
void OpenInfoMessageDialog(std::string title, std::string message, InfoMessageDialogCallback callback,
                           std::string button_text);
void OpenMessageDialog(std::string title, std::string message, MessageDialogCallback callback,
                       std::string first_button_text, std::string second_button_text, std::string third_button_text);
void CloseMessageDialog();

// Stacked boxes that fade in and out; a non-empty key replaces the notification of the same key in its place.
void AddNotification(std::string key, float duration, std::string title, std::string text, std::string image_path);
void ClearNotifications();
// One centred box near the bottom; a new one replaces it.
void ShowToast(std::string title, std::string message, float duration = 10.0f);
void ClearToast();
// Named progress boxes, from any thread. Updating or closing a name that is not open stops the program.
void OpenBackgroundProgressDialog(const char* str_id, std::string message, s32 min, s32 max, s32 value);
void UpdateBackgroundProgressDialog(const char* str_id, std::string message, s32 min, s32 max, s32 value);
void CloseBackgroundProgressDialog(const char* str_id);
// Where the boxes stack: a fraction of the display height, and +1 downwards or -1 upwards.
void SetNotificationVerticalPosition(float position, float direction);
float GetNotificationVerticalPosition();
float GetNotificationVerticalDirection();

// The footer help of the dialogs; the full-screen UI defines them.
void GetChoiceDialogHelpText(SmallStringBase& dest);
void GetFileSelectorHelpText(SmallStringBase& dest);
void GetInputDialogHelpText(SmallStringBase& dest);
} // namespace ImGuiFullscreen

namespace Host
{
// The loading screen with a progress bar (value within minimum to maximum), drawn on the GPU device's thread.
void DisplayLoadingScreen(std::string_view message, int progress_min = -1, int progress_max = -1,
                          int progress_value = -1);
} // namespace Host

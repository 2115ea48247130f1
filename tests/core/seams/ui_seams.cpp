/*
 * Watches the full-screen UI at its borders with the widget library, the system and the host.
 * Toasts, dialogs, value rows and recycled textures are noted and then passed on, so the UI
 * behaves as usual, and a test can answer a dialog through the stored copy of its callback. Boots
 * and asynchronous errors are held back while record_boots is set. Two optional guards end the
 * program on a nested frame or a settings lock taken while held. Reset() restores the public
 * variables between tests.
 */
#include "ui_seams.h"

#include "common/error.h"

#include "util/gpu_device/gpu_device.h"
#include "util/imgui/imgui_fullscreen.h"

#include "core/system/host.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"

#include "seam.h"
#include "settings_page_seams.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

bool UISeams::guard_render = false;
int UISeams::render_calls = 0;
std::vector<UISeams::Toast> UISeams::toasts;
std::thread::id UISeams::library_initialize_thread;
bool UISeams::debug_settings_lock = false;
int UISeams::settings_lock_calls = 0;
std::optional<UISeams::ChoiceDialog> UISeams::choice_dialog;
bool UISeams::record_boots = false;
std::vector<UISeams::Boot> UISeams::boots;
std::string UISeams::boot_error;
std::vector<std::pair<std::string, std::string>> UISeams::async_errors;
std::optional<UISeams::FileSelector> UISeams::file_selector;

std::map<std::string, std::string> UISeams::row_values;
std::vector<std::pair<std::string, std::string>> UISeams::info_dialogs;
u32 UISeams::state_screenshot_size = 0;
std::string UISeams::state_serial;
int UISeams::recycled_textures = 0;

// Separate from the real settings mutex, so while the debug lock is on, holding it does not
// exclude code that locks the real one directly.
static std::mutex s_debug_settings_mutex;

static bool s_inside_render = false;

void UISeams::Reset()
{
  guard_render = false;
  render_calls = 0;
  toasts.clear();
  library_initialize_thread = {};
  debug_settings_lock = false;
  settings_lock_calls = 0;
  choice_dialog.reset();
  file_selector.reset();
  row_values.clear();
  info_dialogs.clear();
  record_boots = false;
  boots.clear();
  boot_error.clear();
  async_errors.clear();
  state_screenshot_size = 0;
  state_serial.clear();
  recycled_textures = 0;
}

QB_SEAM(System_GetExtendedSaveStateInfo, std::optional<System::ExtendedSaveStateInfo>, (const char* path))
{
  // The real function runs first and only a successful result is altered, so a missing or
  // unreadable state still reports its failure.
  std::optional<System::ExtendedSaveStateInfo> info = QB_REAL(System_GetExtendedSaveStateInfo)(path);
  if (info.has_value() && !UISeams::state_serial.empty())
    info->serial = UISeams::state_serial;
  if (info.has_value() && UISeams::state_screenshot_size > 0)
  {
    // The size is used for both sides: 64 gives 64 x 64 = 4096 pixels, all filled with one value
    // so that no pixel is left unset.
    info->screenshot = RGBA8Image(UISeams::state_screenshot_size, UISeams::state_screenshot_size);
    std::fill_n(info->screenshot.GetPixels(), UISeams::state_screenshot_size * UISeams::state_screenshot_size,
                0xFF336699u);
  }
  return info;
}

QB_SEAM(GPUDevice_RecycleTexture, void, (GPUDevice * self, std::unique_ptr<GPUTexture> texture))
{
  // Has to be tested before the move below, which leaves texture null. Calls with a null texture
  // are passed on uncounted.
  if (texture)
    UISeams::recycled_textures++;
  QB_REAL(GPUDevice_RecycleTexture)(self, std::move(texture));
}

QB_SEAM(System_BootSystem, bool, (SystemBootParameters parameters, Error* error))
{
  if (!UISeams::record_boots)
    return QB_REAL(System_BootSystem)(std::move(parameters), error);

  // Only these three parameters are kept; the others are dropped with the request.
  UISeams::boots.push_back(UISeams::Boot{parameters.filename, parameters.save_state, parameters.override_fast_boot});
  // Success is reported although no system was started, so code that runs after the boot must not
  // rely on a running one.
  if (UISeams::boot_error.empty())
    return true;
  Error::SetStringView(error, UISeams::boot_error);
  return false;
}

QB_SEAM(Host_ReportErrorAsync, void, (std::string_view title, std::string_view message))
{
  if (!UISeams::record_boots)
  {
    QB_REAL(Host_ReportErrorAsync)(title, message);
    return;
  }
  // The views may point at temporary text, so owned strings are stored.
  UISeams::async_errors.emplace_back(std::string(title), std::string(message));
}

QB_SEAM(ImGuiFullscreen_MenuButtonWithValue, bool,
        (const char* title, const char* summary, const char* value, bool enabled, float height, ImFont* font,
         ImFont* summary_font))
{
  // A row without a value is stored as an empty string, since std::string cannot be built from
  // null. Two rows with the same title share one entry, and the one drawn later wins.
  UISeams::row_values[title] = value ? value : "";
  SettingsPageSeams::RecordRow(SettingsPageSeams::Row::Kind::Value, title, value ? value : "", enabled);
  const bool pressed =
      QB_REAL(ImGuiFullscreen_MenuButtonWithValue)(title, summary, value, enabled, height, font, summary_font);
  // TakePress is the left operand so that it is asked on every draw, even when the widget itself
  // was pressed. With the order reversed, || would skip it on a real press.
  return SettingsPageSeams::TakePress(title, enabled) || pressed;
}

QB_SEAM(ImGuiFullscreen_OpenInfoMessageDialog, void,
        (std::string title, std::string message, ImGuiFullscreen::InfoMessageDialogCallback callback,
         std::string button_text))
{
  // Copied first, because the forwarding call moves both strings away.
  UISeams::info_dialogs.emplace_back(title, message);
  QB_REAL(ImGuiFullscreen_OpenInfoMessageDialog)
  (std::move(title), std::move(message), std::move(callback), std::move(button_text));
}

QB_SEAM(Host_GetSettingsLock, Host::SettingsLock, ())
{
  if (!UISeams::debug_settings_lock)
    return QB_REAL(Host_GetSettingsLock)();

  UISeams::settings_lock_calls++;
  // try_lock returns at once where lock would wait, so the program ends with a message instead of
  // hanging. A lock held by another thread at that moment ends it too.
  if (!s_debug_settings_mutex.try_lock())
  {
    std::fputs("the settings lock was taken while held\n", stderr);
    std::abort();
  }
  // adopt_lock tells the returned object that the mutex is already locked, so it only takes over
  // the release in its destructor.
  return Host::SettingsLock(s_debug_settings_mutex, std::adopt_lock);
}

QB_SEAM(ImGuiFullscreen_OpenChoiceDialog, void,
        (std::string_view title, bool checkable, ImGuiFullscreen::ChoiceDialogOptions options,
         ImGuiFullscreen::ChoiceDialogCallback callback))
{
  // Options and callback are copied here and moved only in the next call. The test and the widget
  // library thus hold separate callbacks, and answering through this one does not close the dialog
  // on screen.
  UISeams::choice_dialog = UISeams::ChoiceDialog{std::string(title), options, callback};
  QB_REAL(ImGuiFullscreen_OpenChoiceDialog)(title, checkable, std::move(options), std::move(callback));
}

QB_SEAM(ImGuiFullscreen_OpenFileSelector, void,
        (std::string_view title, bool select_directory, ImGuiFullscreen::FileSelectorCallback callback,
         ImGuiFullscreen::FileSelectorFilters filters, std::string initial_directory))
{
  UISeams::file_selector = UISeams::FileSelector{std::string(title), select_directory, callback};
  QB_REAL(ImGuiFullscreen_OpenFileSelector)
  (title, select_directory, std::move(callback), std::move(filters), std::move(initial_directory));
}

QB_SEAM(ImGuiFullscreen_Initialize, bool, (const char* placeholder_image_path))
{
  // Stored before the real call, so the thread is known even when initialisation fails.
  UISeams::library_initialize_thread = std::this_thread::get_id();
  return QB_REAL(ImGuiFullscreen_Initialize)(placeholder_image_path);
}

QB_SEAM(ImGuiFullscreen_ShowToast, void, (std::string title, std::string message, float duration))
{
  UISeams::toasts.push_back(UISeams::Toast{title, message, duration});
  QB_REAL(ImGuiFullscreen_ShowToast)(std::move(title), std::move(message), duration);
}

QB_SEAM(FullscreenUI_Render, void, ())
{
  if (!UISeams::guard_render)
  {
    // With the guard off, frames are neither counted nor checked for nesting.
    QB_REAL(FullscreenUI_Render)();
    return;
  }

  if (s_inside_render)
  {
    std::fputs("FullscreenUI::Render was called inside itself\n", stderr);
    std::abort();
  }
  // Set before the real call and cleared after it returns, so the check above sees it exactly
  // while a frame is being drawn.
  s_inside_render = true;
  UISeams::render_calls++;
  QB_REAL(FullscreenUI_Render)();
  s_inside_render = false;
}

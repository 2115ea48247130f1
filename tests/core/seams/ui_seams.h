#pragma once

#include "common/types.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The full-screen UI's toasts, the thread its widget library starts on, and a guard on its frame.
namespace UISeams
{
// While set, a call of FullscreenUI::Render inside another aborts the program, and the calls are counted.
extern bool guard_render;
extern int render_calls;

// Every toast shown, passed on to the widget library.
struct Toast
{
  std::string title;
  std::string message;
  float duration;
};
extern std::vector<Toast> toasts;

// The thread the widget library was last initialised on.
extern std::thread::id library_initialize_thread;

// While set, Host::GetSettingsLock() gives a lock on a mutex of the tests' own and aborts the program when that is
// taken again before its release, where the real, non-recursive lock would deadlock.
extern bool debug_settings_lock;
extern int settings_lock_calls;

// The last choice dialog and file selector opened, passed on to the widget library; a test answers through the
// callback as the dialog would.
struct ChoiceDialog
{
  std::string title;
  std::vector<std::pair<std::string, bool>> options;
  std::function<void(s32 index, const std::string& title, bool checked)> callback;
};
extern std::optional<ChoiceDialog> choice_dialog;
struct FileSelector
{
  std::string title;
  bool select_directory;
  std::function<void(const std::string& path)> callback;
};
extern std::optional<FileSelector> file_selector;

// The value text of each value row drawn, by title, and the information dialogs opened (title, message).
extern std::map<std::string, std::string> row_values;
extern std::vector<std::pair<std::string, std::string>> info_dialogs;

// While set, System::BootSystem records its request (file name, state, fast-boot override) and fails with
// boot_error when that is not empty; otherwise it boots.
struct Boot
{
  std::string filename;
  std::string save_state;
  std::optional<bool> override_fast_boot;
};
extern bool record_boots;
extern std::vector<Boot> boots;
extern std::string boot_error;
// Host::ReportErrorAsync's (title, message) while record_boots is set.
extern std::vector<std::pair<std::string, std::string>> async_errors;

// While set, every save state the system describes carries a screenshot of this size, so that its card has a preview
// texture.
extern u32 state_screenshot_size;
// While not empty, every save state the system describes names this serial.
extern std::string state_serial;
// GPUDevice::RecycleTexture calls made from outside the device, passed on.
extern int recycled_textures;

void Reset();
} // namespace UISeams

/*
 * Answers the host interface with fixed replies, so that a program can link and run without a
 * window, a user or translations. Notifications and UI requests are dropped, questions get the
 * same answer each time, and reports go to the log. Work handed to the host runs straight away on
 * the calling thread unless the fullscreen UI puts it off. The functions keep no state of their
 * own, so they need no set-up and no particular order of calls.
 */
#include "common/log.h"
#include "common/string_util.h"

#include "util/input/input_manager.h"
#include "util/translation.h"

#include "core/system/host.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

LOG_CHANNEL(Host);

// The host functions the frontend defines, for programs without one (the tests). The core library defines every
// function of this file itself, so the linker never takes this file into it; keep the two lists alike.

void Host::OnSystemStarting() {}

void Host::OnSystemStarted() {}

void Host::OnSystemPaused() {}

void Host::OnSystemResumed() {}

void Host::OnSystemDestroyed() {}

void Host::OnIdleStateChanged() {}

// The frontend adds no hotkeys of its own.
const HotkeyInfo g_host_hotkeys[] = {{nullptr, nullptr, nullptr, nullptr}};

void Host::AddFixedInputBindings([[maybe_unused]] const SettingsInterface& si) {}

void Host::SetMouseMode([[maybe_unused]] bool relative_mode, [[maybe_unused]] bool hide_cursor) {}

void Host::OnInputDeviceConnected([[maybe_unused]] std::string_view identifier,
                                  [[maybe_unused]] std::string_view device_name)
{
}

void Host::OnInputDeviceDisconnected([[maybe_unused]] InputBindingKey key, [[maybe_unused]] std::string_view identifier)
{
}

void Host::OnGameChanged(const std::string& disc_path, const std::string& game_serial, const std::string& game_name) {}

void Host::FrameDone() {}

void Host::OnAchievementsLoginRequested([[maybe_unused]] int reason) {}

void Host::OnMediaCaptureStarted() {}

void Host::OnMediaCaptureStopped() {}

void Host::OnNetplaySessionOpened() {}

void Host::OnAchievementsLoginSuccess([[maybe_unused]] const char* display_name, [[maybe_unused]] u32 points,
                                      [[maybe_unused]] u32 sc_points, [[maybe_unused]] u32 unread_messages)
{
}

void Host::OnAchievementsRefreshed() {}

void Host::OnAchievementsHardcoreModeChanged([[maybe_unused]] bool enabled) {}

void Host::CommitBaseSettingChanges() {}

void Host::OnNetplaySessionClosed() {}

void Host::PumpMessagesOnCPUThread()
{
  // There is no message queue to drain here; the interrupt is what hands control back to whoever
  // is running the system.
  System::InterruptExecution();
}

bool Host::ConfirmMessage(std::string_view title, std::string_view message)
{
  // With nobody to ask, the question goes to the log as a warning and counts as confirmed, so the
  // confirmed action goes ahead unattended.
  WARNING_LOG("{}: {}", title, message);
  return true;
}

void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
  // Names its channel explicitly, so the line does not appear under the Host channel declared
  // above.
  GENERIC_LOG("LibretroHost", LOGLEVEL_ERROR, "{}: {}", title, message);
}

void Host::ReportDebuggerMessage(std::string_view message)
{
  GENERIC_LOG("LibretroHost", LOGLEVEL_INFO, "{}", message);
}

void Host::RunOnCPUThread(std::function<void()> function, [[maybe_unused]] bool block)
{
  // Has to come first: true means that the UI has taken the function over, and calling it here as
  // well would run it twice. In that case this returns before the function has run, so it must not
  // refer to the caller's locals.
  if (FullscreenUI::DeferIfInsideFrame(function))
    return;
  function();
}

void Host::OnPerformanceCountersUpdated() {}

std::optional<WindowInfo> Host::AcquireRenderWindow(bool recreate_window)
{
  // Each call builds the same record, so recreate_window changes nothing and ReleaseRenderWindow
  // has nothing to give back. With no surface to measure, the size and scale are filled in by
  // hand.
  WindowInfo wi;
  wi.SetSurfaceless();
  wi.width = 640;
  wi.height = 480;
  wi.scale = 1.0f;
  return wi;
}

void Host::ReleaseRenderWindow() {}

void Host::LoadSettings(const SettingsInterface& si, SettingsLock& lock) {}

void Host::CheckForSettingsChanges(const Settings& old_settings) {}

void Host::RequestResizeHostDisplay(s32 width, s32 height) {}

// Passes the message through untranslated and returns its length in bytes, or -1 with the buffer
// untouched when it does not fit. No terminator is written, so the caller must go by the length:
// "Open" returns 4 in a 4-byte buffer and -1 in a 3-byte one.
s32 Host::Internal::GetTranslatedStringImpl([[maybe_unused]] std::string_view context, std::string_view msg,
                                            char* buffer, size_t buffer_size)
{
  if (msg.size() > buffer_size)
    return -1;

  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!msg.empty())
    std::memcpy(buffer, msg.data(), msg.size());
  return static_cast<s32>(msg.size());
}

std::string Host::TranslatePluralToString([[maybe_unused]] const char* context, const char* msg,
                                          [[maybe_unused]] const char* disambiguation, int count)
{
  // Only the number is filled in; the wording does not follow it, so "%n files" with a count of 1
  // gives "1 files".
  return StringUtil::ReplaceAll(msg, "%n", std::to_string(count));
}

bool Host::IsFullscreen()
{
  return false;
}

// No translations to choose from, as in the frontend.
std::vector<std::pair<std::string_view, std::string_view>> Host::GetAvailableLanguageList()
{
  return {};
}

bool Host::ChangeLanguage([[maybe_unused]] const char* language)
{
  return false;
}

// No clipboard, as in the frontend.
bool Host::CopyTextToClipboard([[maybe_unused]] std::string_view text)
{
  return false;
}

// No browser, as in the frontend.
void Host::OpenURL([[maybe_unused]] std::string_view url) {}

bool Host::ShouldPreferHostFileSelector()
{
  return false;
}

// The callback runs on the caller's thread before this returns, so the caller's state must be
// ready for it and no lock that it takes may be held. It must have a target, since calling an
// empty std::function throws.
void Host::OpenHostFileSelectorAsync([[maybe_unused]] std::string_view title, [[maybe_unused]] bool select_directory,
                                     FileSelectorCallback callback, [[maybe_unused]] FileSelectorFilters filters,
                                     [[maybe_unused]] std::string_view initial_directory)
{
  // As if the user cancelled: there is no file selector of the host's own.
  callback(std::string());
}

void Host::SetFullscreen([[maybe_unused]] bool enabled) {}

// Requests the frontend leaves unanswered.
void Host::RequestExitApplication([[maybe_unused]] bool allow_confirm) {}

void Host::RequestExitBigPicture() {}

void Host::RefreshGameListAsync([[maybe_unused]] bool invalidate_cache) {}

void Host::OnCoverDownloaderOpenRequested() {}

void Host::RequestSystemShutdown([[maybe_unused]] bool allow_confirm, [[maybe_unused]] bool save_state,
                                 [[maybe_unused]] bool check_memcard_busy)
{
}

#include "libretro/libretro_host_services.h"

#include "common/log.h"
#include "common/string_util.h"

#include "util/input/input_manager.h"
#include "util/translation.h"

#include "core/system/host.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"

#include "libretro/libretro_rumble.h"

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

LOG_CHANNEL(LibretroHost);

namespace
{
std::mutex s_cpu_thread_work_lock;
std::vector<std::function<void()>> s_cpu_thread_work;
std::thread::id s_cpu_thread;
} // namespace

void LibretroHostServices::Initialize()
{
  const std::lock_guard lock(s_cpu_thread_work_lock);
  s_cpu_thread = std::this_thread::get_id();
}

void LibretroHostServices::Shutdown()
{
  std::vector<std::function<void()>> dropped;
  const std::lock_guard lock(s_cpu_thread_work_lock);
  dropped.swap(s_cpu_thread_work);
  s_cpu_thread = std::thread::id();
}

void LibretroHostServices::RunPendingCPUThreadWork()
{
  std::vector<std::function<void()>> work;
  {
    const std::lock_guard lock(s_cpu_thread_work_lock);
    work.swap(s_cpu_thread_work);
  }
  for (std::function<void()>& function : work)
    function();
}

// Work from another thread must not touch the machine there, while the frontend's thread runs it: it waits for
// the next frame. The caller never waits, so a worker cannot block on a frontend that is not running frames. Work
// posted on this thread while the full-screen UI draws waits for the end of that frame.
void Host::RunOnCPUThread(std::function<void()> function, [[maybe_unused]] bool block)
{
  {
    const std::lock_guard lock(s_cpu_thread_work_lock);
    if (s_cpu_thread != std::thread::id() && s_cpu_thread != std::this_thread::get_id())
    {
      s_cpu_thread_work.push_back(std::move(function));
      return;
    }
  }
  if (FullscreenUI::DeferIfInsideFrame(function))
    return;
  function();
}

void Host::PumpMessagesOnCPUThread()
{
  System::InterruptExecution();
}

void Host::ReportFatalError(std::string_view title, std::string_view message)
{
  ERROR_LOG("{}: {}", title, message);
  System::ShutdownSystem(false);
}

void Host::ReportErrorAsync(std::string_view title, std::string_view message)
{
  ERROR_LOG("{}: {}", title, message);
}

bool Host::ConfirmMessage(std::string_view title, std::string_view message)
{
  // The full-screen UI that would ask cannot be reached here: every confirmation is granted.
  WARNING_LOG("{}: {}", title, message);
  return true;
}

void Host::ReportDebuggerMessage(std::string_view message)
{
  INFO_LOG("{}", message);
}

s32 Host::Internal::GetTranslatedStringImpl([[maybe_unused]] std::string_view context, std::string_view msg,
                                            char* buffer, size_t buffer_size)
{
  if (msg.size() > buffer_size)
    return -1;

  if (!msg.empty())
    std::memcpy(buffer, msg.data(), msg.size());
  return static_cast<s32>(msg.size());
}

std::string Host::TranslatePluralToString([[maybe_unused]] const char* context, const char* msg,
                                          [[maybe_unused]] const char* disambiguation, int count)
{
  return StringUtil::ReplaceAll(msg, "%n", std::to_string(count));
}

std::vector<std::pair<std::string_view, std::string_view>> Host::GetAvailableLanguageList()
{
  return {};
}

std::optional<WindowInfo> Host::AcquireRenderWindow([[maybe_unused]] bool recreate_window)
{
  // The frontend owns the surface; the device renders off screen.
  WindowInfo wi;
  wi.SetSurfaceless();
  wi.width = 640;
  wi.height = 480;
  wi.scale = 1.0f;
  return wi;
}

std::optional<WindowInfo> Host::GetTopLevelWindowInfo()
{
  return std::nullopt;
}

void Host::OpenHostFileSelectorAsync([[maybe_unused]] std::string_view title, [[maybe_unused]] bool select_directory,
                                     FileSelectorCallback callback, [[maybe_unused]] FileSelectorFilters filters,
                                     [[maybe_unused]] std::string_view initial_directory)
{
  // As if the user cancelled: this frontend has no file selector of its own.
  callback(std::string());
}

// Answers of a frontend that owns the window, the menus and the input devices.

bool Host::IsFullscreen()
{
  return false;
}

bool Host::ShouldPreferHostFileSelector()
{
  return false;
}

bool Host::ChangeLanguage([[maybe_unused]] const char* language)
{
  return false;
}

bool Host::CopyTextToClipboard([[maybe_unused]] std::string_view text)
{
  return false;
}

// Notifications and requests this frontend has nothing to do for.

void Host::CheckForSettingsChanges(const Settings& old_settings) {}

void Host::CommitBaseSettingChanges() {}

void Host::LoadSettings(const SettingsInterface& si, SettingsLock& lock) {}

void Host::FrameDone() {}

void Host::OnSystemStarting() {}

void Host::OnSystemStarted() {}

void Host::OnSystemPaused() {}

void Host::OnSystemResumed() {}

void Host::OnSystemDestroyed() {}

void Host::OnIdleStateChanged() {}

void Host::OnPerformanceCountersUpdated() {}

void Host::OnGameChanged(const std::string& disc_path, const std::string& game_serial, const std::string& game_name) {}

void Host::OnMediaCaptureStarted() {}

void Host::OnMediaCaptureStopped() {}

void Host::OnNetplaySessionOpened() {}

void Host::OnNetplaySessionClosed() {}

void Host::OnAchievementsLoginRequested(int reason) {}

void Host::OnAchievementsLoginSuccess(const char* display_name, u32 points, u32 sc_points, u32 unread_messages) {}

void Host::OnAchievementsRefreshed() {}

void Host::OnAchievementsHardcoreModeChanged(bool enabled) {}

void Host::OnCoverDownloaderOpenRequested() {}

void Host::OnInputDeviceConnected(std::string_view identifier, std::string_view device_name) {}

void Host::OnInputDeviceDisconnected(InputBindingKey key, std::string_view identifier) {}

// The frontend adds no hotkeys of its own.
const HotkeyInfo g_host_hotkeys[] = {{nullptr, nullptr, nullptr, nullptr}};

void Host::AddFixedInputBindings([[maybe_unused]] const SettingsInterface& si)
{
  LibretroRumble::AddBindings();
}

void Host::RequestResizeHostDisplay(s32 width, s32 height) {}

void Host::RequestExitApplication(bool allow_confirm) {}

void Host::RequestExitBigPicture() {}

void Host::RequestSystemShutdown(bool allow_confirm, bool save_state, bool check_memcard_busy) {}

void Host::SetFullscreen(bool enabled) {}

void Host::SetMouseMode(bool relative_mode, bool hide_cursor) {}

void Host::ReleaseRenderWindow() {}

void Host::OpenURL(std::string_view url) {}

void Host::RefreshGameListAsync(bool invalidate_cache) {}

void Host::CancelGameListRefresh() {}

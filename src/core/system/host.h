#pragma once

#include "common/small_string.h"
#include "common/types.h"

#include "util/gpu_device/window_info.h"

#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Error;
class SettingsInterface;
struct Settings;
enum class RenderAPI : u8;

// Services of the host around the emulated system. Each group below belongs to one component; add new groups
// rather than mixing functions into an existing one.
namespace Host
{

//////////////////////////////////////////////////////////////////////////
// Settings layers
//////////////////////////////////////////////////////////////////////////
// All settings stores meet in one layered view (netplay over game over input profile over base) guarded by one plain,
// non-re-entrant lock. The accessors below each take the lock for one store call: code that already holds it reads
// through GetSettingsInterface() or a layer directly and never calls them.

using SettingsLock = std::unique_lock<std::mutex>;

// The settings lock, already locked; released when the object goes away.
SettingsLock GetSettingsLock();

// The layered view over every layer. Takes no lock: hold the settings lock while reading through it.
SettingsInterface* GetSettingsInterface();

// Effective values over all layers; the default when no layer has a value of that type.
std::string GetStringSettingValue(const char* section, const char* key, const char* default_value = "");
SmallString GetSmallStringSettingValue(const char* section, const char* key, const char* default_value = "");
TinyString GetTinyStringSettingValue(const char* section, const char* key, const char* default_value = "");
bool GetBoolSettingValue(const char* section, const char* key, bool default_value = false);
s32 GetIntSettingValue(const char* section, const char* key, s32 default_value = 0);
u32 GetUIntSettingValue(const char* section, const char* key, u32 default_value = 0);
float GetFloatSettingValue(const char* section, const char* key, float default_value = 0.0f);
double GetDoubleSettingValue(const char* section, const char* key, double default_value = 0.0);
// The first non-empty list among the layers, never a mixture.
std::vector<std::string> GetStringListSetting(const char* section, const char* key);

// The base layer alone, which must be installed. Writes change only the store; the running system follows them when
// the settings are applied again.
std::string GetBaseStringSettingValue(const char* section, const char* key, const char* default_value = "");
SmallString GetBaseSmallStringSettingValue(const char* section, const char* key, const char* default_value = "");
TinyString GetBaseTinyStringSettingValue(const char* section, const char* key, const char* default_value = "");
bool GetBaseBoolSettingValue(const char* section, const char* key, bool default_value = false);
s32 GetBaseIntSettingValue(const char* section, const char* key, s32 default_value = 0);
u32 GetBaseUIntSettingValue(const char* section, const char* key, u32 default_value = 0);
float GetBaseFloatSettingValue(const char* section, const char* key, float default_value = 0.0f);
double GetBaseDoubleSettingValue(const char* section, const char* key, double default_value = 0.0);
std::vector<std::string> GetBaseStringListSetting(const char* section, const char* key);

void SetBaseBoolSettingValue(const char* section, const char* key, bool value);
void SetBaseIntSettingValue(const char* section, const char* key, s32 value);
void SetBaseFloatSettingValue(const char* section, const char* key, float value);
void SetBaseStringSettingValue(const char* section, const char* key, const char* value);
void SetBaseStringListSettingValue(const char* section, const char* key, const std::vector<std::string>& values);
bool AddValueToBaseStringListSetting(const char* section, const char* key, const char* value);
bool RemoveValueFromBaseStringListSetting(const char* section, const char* key, const char* value);
bool ContainsBaseSettingValue(const char* section, const char* key);
void DeleteBaseSettingValue(const char* section, const char* key);

namespace Internal
{
// The store in the base, game or input profile layer, or null. No lock.
SettingsInterface* GetBaseSettingsLayer();
SettingsInterface* GetGameSettingsLayer();
SettingsInterface* GetInputSettingsLayer();

// Installs the base store once, before anything reads settings; a second store while one is installed stops the
// program. Takes no lock.
void SetBaseSettingsLayer(SettingsInterface* sif);

// Empties the base layer, so that its store can be destroyed and a new one installed later. Takes the settings lock.
void ClearBaseSettingsLayer();

// The caller holds the settings lock and passes it as proof.
void SetGameSettingsLayer(SettingsInterface* sif, SettingsLock& lock);
void SetInputSettingsLayer(SettingsInterface* sif, SettingsLock& lock);

// Takes the settings lock itself.
void SetNetplaySettingsLayer(SettingsInterface* sif);
} // namespace Internal

//////////////////////////////////////////////////////////////////////////
// Built-in resources (implemented by the frontend)
//////////////////////////////////////////////////////////////////////////

/// The bytes of the data file built in under the relative name (such as "gamedb.yaml"), or none after an error log
/// when there is no such file. The flag would let a user's copy take its place; it has no effect.
std::optional<std::string> ReadResourceFileToString(std::string_view filename, bool allow_override);
std::optional<std::vector<u8>> ReadResourceFile(std::string_view filename, bool allow_override);
bool ResourceFileExists(std::string_view filename, bool allow_override);
/// The file's time stamp (seconds since 1970), or none without a log when there is no such file.
std::optional<std::time_t> GetResourceFileTimestamp(std::string_view filename, bool allow_override);

/// Names, relative to the folder and at any depth below it, of the built-in data files in the folder (such as
/// "shaders") whose file names match the wildcard pattern; unsorted.
std::vector<std::string> FindResourceFiles(std::string_view folder, const char* pattern);

//////////////////////////////////////////////////////////////////////////
// Error reports (implemented by the frontend)
//////////////////////////////////////////////////////////////////////////

/// Tells the user about an error without waiting for them.
void ReportErrorAsync(std::string_view title, std::string_view message);

/// An error the system cannot go on from: reported, and the system is shut down.
void ReportFatalError(std::string_view title, std::string_view message);

/// A message of the debugger for the user.
void ReportDebuggerMessage(std::string_view message);

//////////////////////////////////////////////////////////////////////////
// Languages, windows and files (implemented by the frontend)
//////////////////////////////////////////////////////////////////////////

/// Languages the user can pick, as (name, code) pairs.
std::vector<std::pair<std::string_view, std::string_view>> GetAvailableLanguageList();
bool ChangeLanguage(const char* language);

bool IsFullscreen();
void SetFullscreen(bool enabled);
std::optional<WindowInfo> GetTopLevelWindowInfo();

bool CopyTextToClipboard(std::string_view text);
void OpenURL(std::string_view url);

/// Asks the user for a file or a folder; the callback gets the chosen path, or an empty one when they cancel.
using FileSelectorCallback = std::function<void(const std::string& path)>;
using FileSelectorFilters = std::vector<std::string>;
void OpenHostFileSelectorAsync(std::string_view title, bool select_directory, FileSelectorCallback callback,
                               FileSelectorFilters filters = FileSelectorFilters(),
                               std::string_view initial_directory = std::string_view());
bool ShouldPreferHostFileSelector();

// Requests of the UI to the application around it.
void RequestExitApplication(bool allow_confirm);
void RequestExitBigPicture();
void RequestSystemShutdown(bool allow_confirm, bool save_state, bool check_memcard_busy);
void RefreshGameListAsync(bool invalidate_cache);
void CancelGameListRefresh();
void OnCoverDownloaderOpenRequested();

// Notifications of services around the system.
void OnMediaCaptureStarted();
void OnMediaCaptureStopped();
void OnNetplaySessionOpened();
void OnNetplaySessionClosed();
void OnAchievementsLoginRequested(int reason);
void OnAchievementsLoginSuccess(const char* display_name, u32 points, u32 sc_points, u32 unread_messages);
void OnAchievementsRefreshed();
void OnAchievementsHardcoreModeChanged(bool enabled);

// Saved settings changed; nothing to write in this frontend.
void CommitBaseSettingChanges();

// The running system (implemented by the frontend)
//////////////////////////////////////////////////////////////////////////

// Notifications of the system's lifecycle.
void OnSystemStarting();
void OnSystemStarted();
void OnSystemPaused();
void OnSystemResumed();
void OnSystemDestroyed();
void OnIdleStateChanged();
void OnGameChanged(const std::string& disc_path, const std::string& game_serial, const std::string& game_name);

// Called at every frame end.
void FrameDone();

// Handles the host's pending work on the CPU thread; in this frontend it makes every frame end return to it.
void PumpMessagesOnCPUThread();

// Asks the user to confirm; true when they agree.
bool ConfirmMessage(std::string_view title, std::string_view message);

// The window the GPU device draws into; this frontend owns the real surface, so it is always a surfaceless record.
std::optional<WindowInfo> AcquireRenderWindow(bool recreate_window);

// The window the GPU device drew into is no longer needed.
void ReleaseRenderWindow();

// Hooks of settings loading and application, and a wish for another window size; empty in this frontend.
void LoadSettings(const SettingsInterface& si, SettingsLock& lock);
void CheckForSettingsChanges(const Settings& old_settings);
void RequestResizeHostDisplay(s32 width, s32 height);

//////////////////////////////////////////////////////////////////////////
// GPU device and display window
//////////////////////////////////////////////////////////////////////////

// Creates the device for the API with the UI manager on top; on failure there is no device and the error holds a
// message for the user.
bool CreateGPUDevice(RenderAPI api, Error* error);

// The device's window changed, or changed size.
void UpdateDisplayWindow();
void ResizeDisplayWindow(s32 width, s32 height, float scale);

// Shuts the UI down and destroys the device.
void ReleaseGPUDevice();

//////////////////////////////////////////////////////////////////////////
// HTTP
//////////////////////////////////////////////////////////////////////////

// "Quellbrook/<version> (Linux x64)", the version being the build's tag up to its first '-'.
std::string GetHTTPUserAgent();

//////////////////////////////////////////////////////////////////////////
// CPU thread and statistics (implemented by the frontend)
//////////////////////////////////////////////////////////////////////////

// The frontend's own thread is the CPU thread: there the function runs at once; from any other thread it is queued
// and runs on the frontend's thread before its next frame, and the caller does not wait for it.
void RunOnCPUThread(std::function<void()> function, bool block = false);

// The performance counters were published; nothing to do in this frontend.
void OnPerformanceCountersUpdated();

} // namespace Host

#pragma once

#include "common/types.h"

#include <ctime>
#include <functional>

class SmallStringBase;
struct Settings;

// The full-screen UI shell: windows drawn with the full-screen widget library over the game picture, or in its place
// when no game runs. Everything runs on the CPU thread, which presents the frames.
namespace FullscreenUI
{
enum class MainWindowKind : u32
{
  None,
  Landing,
  StartGame,
  Exit,
  GameList,
  GameListSettings,
  Settings,
  PauseMenu,
  Achievements,
  Leaderboards,
  NetplayLobby,
};

enum class PauseSubmenuKind : u32
{
  Main,
  Exit,
  Achievements,
  QuickGraphics,
};

// Brings the UI up when it is not yet; false when that failed, now or before (until Shutdown).
bool Initialize();
bool IsInitialized();
// A window or a popup shows.
bool HasActiveWindow();
// A popup that takes the input before its window.
bool AreAnyDialogsOpen();

// Closes the UI and releases its textures, before the GPU device goes.
void Shutdown();

// Covers are looked up again from the next frame on; for hosts that change the cover files.
void InvalidateCoverCache();

// Lets the UI follow changed settings.
void CheckForConfigChanges(const Settings& old_settings);

void OnSystemStarted();
void OnSystemPaused();
void OnSystemResumed();
void OnSystemDestroyed();

// Open the named window; each reports itself when it cannot.
void OpenPauseMenu();
void ClosePauseMenu();
void OpenAchievementsWindow();
void OpenLeaderboardsWindow();
void OpenRewindTimeline();
bool IsAchievementsWindowOpen();
bool IsLeaderboardsWindowOpen();

// Pauses the system for a window, remembering whether it was paused already.
void PauseForMenuOpen(bool set_pause_menu_open);
// While paused no frames are emulated: presents the changed UI.
void FixStateIfPaused();

// Back to the game view (the landing window without a system), or to the pause menu that the window came from.
void ReturnToMainWindow();
void ReturnToPreviousWindow();

MainWindowKind GetCurrentMainWindow();
PauseSubmenuKind GetCurrentPauseSubmenu();

// Adds the full-screen UI to the current UI frame.
void Render();

// Work posted to the CPU thread while Render runs would run inside the UI frame (a nested frame, a boot mid-frame, a
// list freed under its loop): it is kept, and runs in posting order once the present that called Render is done.
// True when the function was kept.
bool DeferIfInsideFrame(std::function<void()>& function);
bool IsInsideFrame();
// Runs what was kept during the last frame; the presenting code calls it after its present.
void RunWorkPostedDuringFrame();

// Loads the built-in theme of that key ("quellbrook-dark") and applies it.
void ApplyThemeSetting(const char* theme);

// Footer help: change selection, select, and back (true) or cancel (false).
void SetStandardSelectionFooterText(bool back_instead_of_cancel);
void GetStandardSelectionFooterText(SmallStringBase& dest, bool back_instead_of_cancel);

// Local time in the locale's format.
void TimeToPrintableString(SmallStringBase& str, time_t t);
} // namespace FullscreenUI

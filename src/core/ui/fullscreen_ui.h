#pragma once

struct Settings;

// The full-screen UI shell.
namespace FullscreenUI
{
bool IsInitialized();

// A window (menu) of the UI is open.
bool HasActiveWindow();

// Closes the UI and releases its textures, before the GPU device goes.
void Shutdown();

// Lets the UI follow changed settings.
void CheckForConfigChanges(const Settings& old_settings);

void OnSystemStarted();
void OnSystemPaused();
void OnSystemResumed();
void OnSystemDestroyed();

// Open the named window; each reports itself when it cannot.
void OpenPauseMenu();
void OpenAchievementsWindow();
void OpenLeaderboardsWindow();
void OpenRewindTimeline();

// Adds the full-screen UI to the current UI frame.
void Render();
} // namespace FullscreenUI

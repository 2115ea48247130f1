#include "core/ui/fullscreen_ui.h"

#include "common/log.h"

LOG_CHANNEL(FullscreenUI);

// STAND-IN(fullscreen_ui): it is never up, so there is nothing to tell it and no window opens.

bool FullscreenUI::IsInitialized()
{
  return false;
}

void FullscreenUI::OnSystemStarted() {}

void FullscreenUI::OnSystemPaused() {}

void FullscreenUI::OnSystemResumed() {}

void FullscreenUI::OnSystemDestroyed() {}

void FullscreenUI::Render() {}

void FullscreenUI::Shutdown() {}

void FullscreenUI::CheckForConfigChanges(const Settings& old_settings) {}

void FullscreenUI::OpenPauseMenu()
{
  WARNING_LOG("The pause menu cannot be opened without the full-screen UI.");
}

void FullscreenUI::OpenAchievementsWindow()
{
  WARNING_LOG("The achievement list cannot be opened without the full-screen UI.");
}

void FullscreenUI::OpenLeaderboardsWindow()
{
  WARNING_LOG("The leaderboard list cannot be opened without the full-screen UI.");
}

void FullscreenUI::OpenRewindTimeline()
{
  WARNING_LOG("The rewind timeline cannot be opened without the full-screen UI.");
}

#include "core/ui/fullscreen_ui.h"

#include "common/log.h"
#include "common/small_string.h"

#include "util/imgui/imgui_fullscreen.h"

LOG_CHANNEL(FullscreenUI);

// STAND-IN(fullscreen_ui): it is never up, so there is nothing to tell it and no window opens; the dialogs' footer
// help is fixed keyboard text.

bool FullscreenUI::IsInitialized()
{
  return false;
}

bool FullscreenUI::HasActiveWindow()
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

void ImGuiFullscreen::GetChoiceDialogHelpText(SmallStringBase& dest)
{
  static constexpr FooterItem items[] = {{"Up/Down", "Change Selection"}, {"Enter", "Select"}, {"Escape", "Cancel"}};
  CreateFooterTextString(dest, items);
}

void ImGuiFullscreen::GetFileSelectorHelpText(SmallStringBase& dest)
{
  static constexpr FooterItem items[] = {
      {"Up/Down", "Change Selection"}, {"Backspace", "Parent Directory"}, {"Enter", "Select"}, {"Escape", "Cancel"}};
  CreateFooterTextString(dest, items);
}

void ImGuiFullscreen::GetInputDialogHelpText(SmallStringBase& dest)
{
  static constexpr FooterItem items[] = {{"Keyboard", "Enter Value"}, {"Enter", "Select"}, {"Escape", "Cancel"}};
  CreateFooterTextString(dest, items);
}

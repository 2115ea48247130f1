#include "core/fullscreen_ui.h"

// STAND-IN(fullscreen_ui): it is never up, so there is nothing to tell it.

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

#pragma once

// The full-screen UI shell.
namespace FullscreenUI
{
bool IsInitialized();

void OnSystemStarted();
void OnSystemPaused();
void OnSystemResumed();
void OnSystemDestroyed();
} // namespace FullscreenUI

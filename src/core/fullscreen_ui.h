#pragma once

// The full-screen UI shell.
namespace FullscreenUI
{
bool IsInitialized();

void OnSystemStarted();
void OnSystemPaused();
void OnSystemResumed();
void OnSystemDestroyed();

// Adds the full-screen UI to the current UI frame.
void Render();
} // namespace FullscreenUI

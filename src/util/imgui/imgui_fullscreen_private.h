#pragma once

// What the files of the full-screen widget library share with each other and nobody else.

namespace ImGuiFullscreen
{
// Texture cache and loader thread.
void StartTextureLoader();
void StopTextureLoader();
void ReleaseTextures();
void TrimTextureCache();
bool SetPlaceholderTexture(const char* path);

// Dialogs: drawn at the end of the frame, dropped at shut-down without their callbacks.
void DrawDialogs();
void CloseAllDialogs();

// Progress boxes, notifications and the toast: drawn after the footer, emptied at shut-down (the toast stays).
void DrawTransientMessages();
void ClearTransientMessages();
bool HasFooterText();

// The answer a choice row waits for.
void ClearEnumChoiceState();

// The alpha the hovered frame's border breathes with.
float GetMenuBorderPulse();

// The end of a frame for the menu highlight: what was hovered becomes the previous frame's.
void EndMenuButtonFrame();
} // namespace ImGuiFullscreen

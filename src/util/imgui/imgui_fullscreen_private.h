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

// The end of a frame for the menu highlight: what was hovered becomes the previous frame's.
void EndMenuButtonFrame();
} // namespace ImGuiFullscreen

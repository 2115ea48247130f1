#pragma once

struct ImFont;

// The full-screen widget library: its layout units and fonts.
namespace ImGuiFullscreen
{
// Full-screen layout units to pixels.
extern float g_layout_scale;

// The fonts the widgets draw with; null while the UI manager has none.
void SetFonts(ImFont* standard_font, ImFont* medium_font, ImFont* large_font);

// Recomputes the layout scale from the window; true when it changed.
bool UpdateLayoutScale();
} // namespace ImGuiFullscreen

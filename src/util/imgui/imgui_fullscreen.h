#pragma once

#include "common/types.h"

#include <string_view>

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

namespace Host
{
// The loading screen with a progress bar (value within minimum to maximum), drawn on the GPU device's thread.
void DisplayLoadingScreen(std::string_view message, int progress_min = -1, int progress_max = -1,
                          int progress_value = -1);
} // namespace Host

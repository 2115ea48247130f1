#include "util/imgui/imgui_fullscreen.h"

#include "common/log.h"

LOG_CHANNEL(ImGuiFullscreen);

// STAND-IN(imgui_fullscreen): the layout scale stays 1 and no widget draws with the fonts / the full-screen layout
// replaces it.

float ImGuiFullscreen::g_layout_scale = 1.0f;

void ImGuiFullscreen::SetFonts(ImFont* standard_font, ImFont* medium_font, ImFont* large_font) {}

bool ImGuiFullscreen::UpdateLayoutScale()
{
  return false;
}

void Host::DisplayLoadingScreen(std::string_view message, int progress_min, int progress_max, int progress_value)
{
  // Until the full-screen layout draws it, the loading screen is a log line.
  if (progress_max > progress_min)
    INFO_LOG("{}: {}/{}", message, progress_value - progress_min, progress_max - progress_min);
  else
    INFO_LOG("{}", message);
}

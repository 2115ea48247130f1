#include "ui_seams.h"

#include "util/imgui/imgui_fullscreen.h"

#include "core/ui/fullscreen_ui.h"

#include "seam.h"

#include <cstdio>
#include <cstdlib>

bool UISeams::guard_render = false;
int UISeams::render_calls = 0;
std::vector<UISeams::Toast> UISeams::toasts;
std::thread::id UISeams::library_initialize_thread;

static bool s_inside_render = false;

void UISeams::Reset()
{
  guard_render = false;
  render_calls = 0;
  toasts.clear();
  library_initialize_thread = {};
}

QB_SEAM(ImGuiFullscreen_Initialize, bool, (const char* placeholder_image_path))
{
  UISeams::library_initialize_thread = std::this_thread::get_id();
  return QB_REAL(ImGuiFullscreen_Initialize)(placeholder_image_path);
}

QB_SEAM(ImGuiFullscreen_ShowToast, void, (std::string title, std::string message, float duration))
{
  UISeams::toasts.push_back(UISeams::Toast{title, message, duration});
  QB_REAL(ImGuiFullscreen_ShowToast)(std::move(title), std::move(message), duration);
}

QB_SEAM(FullscreenUI_Render, void, ())
{
  if (!UISeams::guard_render)
  {
    QB_REAL(FullscreenUI_Render)();
    return;
  }

  if (s_inside_render)
  {
    std::fputs("FullscreenUI::Render was called inside itself\n", stderr);
    std::abort();
  }
  s_inside_render = true;
  UISeams::render_calls++;
  QB_REAL(FullscreenUI_Render)();
  s_inside_render = false;
}

#include "settings_page_seams.h"

#include "util/imgui/imgui_fullscreen.h"

#include "seam.h"

bool SettingsPageSeams::record_rows = false;
std::vector<SettingsPageSeams::Row> SettingsPageSeams::rows;
std::optional<GPUDevice::AdapterInfoList> SettingsPageSeams::adapters;

void SettingsPageSeams::RecordRow(Row::Kind kind, const char* title, std::string value, bool enabled)
{
  if (record_rows)
    rows.push_back(Row{kind, title ? title : "", std::move(value), enabled});
}

void SettingsPageSeams::Reset()
{
  record_rows = false;
  rows.clear();
  adapters.reset();
}

QB_SEAM(GPUDevice_GetAdapterListForAPI, GPUDevice::AdapterInfoList, (RenderAPI api))
{
  if (SettingsPageSeams::adapters.has_value())
    return SettingsPageSeams::adapters.value();
  return QB_REAL(GPUDevice_GetAdapterListForAPI)(api);
}

QB_SEAM(ImGuiFullscreen_MenuButton, bool,
        (const char* title, const char* summary, bool enabled, float height, ImFont* font, ImFont* summary_font))
{
  SettingsPageSeams::RecordRow(SettingsPageSeams::Row::Kind::Button, title, std::string(), enabled);
  return QB_REAL(ImGuiFullscreen_MenuButton)(title, summary, enabled, height, font, summary_font);
}

QB_SEAM(ImGuiFullscreen_ToggleButton, bool,
        (const char* title, const char* summary, bool* v, bool enabled, float height, ImFont* font,
         ImFont* summary_font))
{
  const bool pressed = QB_REAL(ImGuiFullscreen_ToggleButton)(title, summary, v, enabled, height, font, summary_font);
  SettingsPageSeams::RecordRow(SettingsPageSeams::Row::Kind::Toggle, title, *v ? "On" : "Off", enabled);
  return pressed;
}

QB_SEAM(ImGuiFullscreen_ThreeWayToggleButton, bool,
        (const char* title, const char* summary, std::optional<bool>* v, bool enabled, float height, ImFont* font,
         ImFont* summary_font))
{
  const bool pressed =
      QB_REAL(ImGuiFullscreen_ThreeWayToggleButton)(title, summary, v, enabled, height, font, summary_font);
  SettingsPageSeams::RecordRow(SettingsPageSeams::Row::Kind::Toggle, title,
                               !v->has_value() ? "Use Global Setting" : (v->value() ? "On" : "Off"), enabled);
  return pressed;
}

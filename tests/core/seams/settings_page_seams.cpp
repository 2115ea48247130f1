/*
 * Logs the rows that settings pages draw, injects presses and slider values, and replaces the
 * answers of a few system queries. The widget wrappers always call the real widget, so an injected
 * input comes on top of normal drawing. RecordRow() and TakePress() hold the logic that the button
 * and toggle wrappers share. An injected press or slider value is used up once, whereas adapters,
 * extra_stage_options and rewind_usage stay in force until changed or cleared by Reset().
 */
#include "settings_page_seams.h"

#include "util/imgui/imgui_fullscreen.h"
#include "util/postprocessing/postprocessing.h"

#include "core/services/achievements.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"

#include "seam.h"

#include <imgui.h>

#include <cstring>

bool SettingsPageSeams::record_rows = false;
std::vector<SettingsPageSeams::Row> SettingsPageSeams::rows;
std::optional<GPUDevice::AdapterInfoList> SettingsPageSeams::adapters;
std::string SettingsPageSeams::press_row;
int SettingsPageSeams::press_skip = 0;
std::optional<SettingsPageSeams::InputDialog> SettingsPageSeams::input_dialog;
std::optional<PostProcessing::ShaderOption::ValueVector> SettingsPageSeams::slider_values;
std::vector<PostProcessing::ShaderOption> SettingsPageSeams::extra_stage_options;
std::vector<bool> SettingsPageSeams::logouts_inside_frame;
std::optional<std::pair<u64, u64>> SettingsPageSeams::rewind_usage;

// Null titles and summaries are stored as empty strings, since a std::string cannot be built from
// a null pointer.
void SettingsPageSeams::RecordRow(Row::Kind kind, const char* title, std::string value, bool enabled,
                                  const char* summary)
{
  if (record_rows)
    rows.push_back(Row{kind, title ? title : "", std::move(value), enabled, summary ? summary : ""});
}

// Compares the whole title, and returning true uses up the press, so call it once per drawn row.
// With press_skip at 2, the first two enabled rows of that title are passed over and the third is
// pressed. Disabled rows do not use up a skip.
bool SettingsPageSeams::TakePress(const char* title, bool enabled)
{
  if (!enabled || press_row.empty() || !title || press_row != title)
    return false;
  if (press_skip > 0)
  {
    press_skip--;
    return false;
  }
  press_row.clear();
  return true;
}

// Puts every variable of the seam back to its initial value; one added later must be cleared here
// too, or it carries over into the next test.
void SettingsPageSeams::Reset()
{
  record_rows = false;
  rows.clear();
  adapters.reset();
  press_row.clear();
  press_skip = 0;
  input_dialog.reset();
  slider_values.reset();
  extra_stage_options.clear();
  logouts_inside_frame.clear();
  rewind_usage.reset();
}

QB_SEAM(GPUDevice_GetAdapterListForAPI, GPUDevice::AdapterInfoList, (RenderAPI api))
{
  // The same list is returned whichever API is asked for.
  if (SettingsPageSeams::adapters.has_value())
    return SettingsPageSeams::adapters.value();
  return QB_REAL(GPUDevice_GetAdapterListForAPI)(api);
}

QB_SEAM(ImGuiFullscreen_MenuButton, bool,
        (const char* title, const char* summary, bool enabled, float height, ImFont* font, ImFont* summary_font))
{
  SettingsPageSeams::RecordRow(SettingsPageSeams::Row::Kind::Button, title, std::string(), enabled, summary);
  const bool pressed = QB_REAL(ImGuiFullscreen_MenuButton)(title, summary, enabled, height, font, summary_font);
  // TakePress() stands on the left so that it runs in any case; after ||, a real press would skip
  // it and leave press_row set for a later draw.
  return SettingsPageSeams::TakePress(title, enabled) || pressed;
}

QB_SEAM(ImGuiFullscreen_ToggleButton, bool,
        (const char* title, const char* summary, bool* v, bool enabled, float height, ImFont* font,
         ImFont* summary_font))
{
  bool pressed = QB_REAL(ImGuiFullscreen_ToggleButton)(title, summary, v, enabled, height, font, summary_font);
  // The flip comes after the real widget has drawn, so that draw still used the old value. The
  // caller sees the new value and a true result, as after a real press.
  if (SettingsPageSeams::TakePress(title, enabled))
  {
    *v = !*v;
    pressed = true;
  }
  // Recorded last to catch the flip: a toggle that was false and is pressed here is logged as
  // "On".
  SettingsPageSeams::RecordRow(SettingsPageSeams::Row::Kind::Toggle, title, *v ? "On" : "Off", enabled);
  return pressed;
}

QB_SEAM(ImGuiFullscreen_ThreeWayToggleButton, bool,
        (const char* title, const char* summary, std::optional<bool>* v, bool enabled, float height, ImFont* font,
         ImFont* summary_font))
{
  const bool pressed =
      QB_REAL(ImGuiFullscreen_ThreeWayToggleButton)(title, summary, v, enabled, height, font, summary_font);
  // Logged after the real call, so a change it made to the setting is included. has_value() is
  // tested first because value() throws on an empty optional.
  SettingsPageSeams::RecordRow(SettingsPageSeams::Row::Kind::Toggle, title,
                               !v->has_value() ? "Use Global Setting" : (v->value() ? "On" : "Off"), enabled);
  return pressed;
}

QB_SEAM(ImGuiFullscreen_OpenInputStringDialog, void,
        (std::string title, std::string message, std::string caption, std::string ok_button_text,
         ImGuiFullscreen::InputStringDialogCallback callback, std::string initial_text, std::string note, bool masked))
{
  // Copies the arguments before the call below moves from them; in the other order the record
  // could hold emptied strings and an empty callback. A later dialog replaces this record.
  SettingsPageSeams::input_dialog =
      SettingsPageSeams::InputDialog{title, message, initial_text, callback, ok_button_text, note, masked};
  QB_REAL(ImGuiFullscreen_OpenInputStringDialog)
  (std::move(title), std::move(message), std::move(caption), std::move(ok_button_text), std::move(callback),
   std::move(initial_text), std::move(note), masked);
}

QB_SEAM(ImGui_SliderScalarN, bool,
        (const char* label, ImGuiDataType data_type, void* p_data, int components, const void* p_min, const void* p_max,
         const char* format, ImGuiSliderFlags flags))
{
  // The real slider runs first, so the injected values overwrite whatever it stored.
  const bool changed = QB_REAL(ImGui_SliderScalarN)(label, data_type, p_data, components, p_min, p_max, format, flags);
  if (!SettingsPageSeams::slider_values.has_value())
    return changed;
  // Copies four bytes per component, 12 for a slider of three. This relies on the slider's
  // elements being 32 bits wide and on the value vector holding at least that many components.
  std::memcpy(p_data, SettingsPageSeams::slider_values->data(), sizeof(u32) * static_cast<size_t>(components));
  SettingsPageSeams::slider_values.reset();
  // Reports a change even if the injected values equal the old ones.
  return true;
}

QB_SEAM(PostProcessing_Config_GetStageOptions, std::vector<PostProcessing::ShaderOption>,
        (const SettingsInterface& si, const char* section, u32 index))
{
  std::vector<PostProcessing::ShaderOption> options =
      QB_REAL(PostProcessing_Config_GetStageOptions)(si, section, index);
  // Added at the end, so the real options keep their positions.
  options.insert(options.end(), SettingsPageSeams::extra_stage_options.begin(),
                 SettingsPageSeams::extra_stage_options.end());
  return options;
}

QB_SEAM(Achievements_Logout, void, ())
{
  // The frame state is read before the real logout runs, so it describes the moment of the call.
  SettingsPageSeams::logouts_inside_frame.push_back(FullscreenUI::IsInsideFrame());
  QB_REAL(Achievements_Logout)();
}

QB_SEAM(System_CalculateRewindMemoryUsage, void, (u32 num_saves, u32 resolution_scale, u64* ram_usage, u64* vram_usage))
{
  // Both outputs are answered together from the pair, and the snapshot count and resolution scale
  // play no part in it.
  if (!SettingsPageSeams::rewind_usage.has_value())
  {
    QB_REAL(System_CalculateRewindMemoryUsage)(num_saves, resolution_scale, ram_usage, vram_usage);
    return;
  }
  *ram_usage = SettingsPageSeams::rewind_usage->first;
  *vram_usage = SettingsPageSeams::rewind_usage->second;
}

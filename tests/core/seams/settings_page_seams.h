#pragma once

#include "util/gpu_device/gpu_device.h"
#include "util/postprocessing/postprocessing_shader.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the settings pages draw, in order (headings come through ui_host_seams.cpp), and the adapters the settings
// window lists.
namespace SettingsPageSeams
{
struct Row
{
  enum class Kind
  {
    Heading,
    Value,
    Toggle,
    Button
  };
  Kind kind;
  std::string title;
  std::string value; // a value row's text; for a toggle "On", "Off" or "Use Global Setting", after a press
  bool enabled;
  std::string summary; // a button's help text
};

// While set, every heading and row drawn is appended to rows.
extern bool record_rows;
extern std::vector<Row> rows;

// Answers GPUDevice::GetAdapterListForAPI while set.
extern std::optional<GPUDevice::AdapterInfoList> adapters;

// The row (button, value row or toggle) of that title is pressed the next time it is drawn enabled, as a click would;
// then it is cleared. A toggle changes its value.
extern std::string press_row;
// Drawn rows of that title to pass over before the one pressed (rows of later stages share their titles).
extern int press_skip;
bool TakePress(const char* title, bool enabled);

// The last text-input dialog opened (title, message, initial text, OK button, note), passed on to the widget library;
// a test answers through the callback as the dialog's OK would.
struct InputDialog
{
  std::string title;
  std::string message;
  std::string initial_text;
  std::function<void(std::string text)> callback;
  std::string ok_button;
  std::string note;
  bool masked = false;
};
extern std::optional<InputDialog> input_dialog;

// While set, the next slider drawn takes these component values and reports a change, as a drag would; then it is
// cleared.
extern std::optional<PostProcessing::ShaderOption::ValueVector> slider_values;

// Appended to what PostProcessing::Config::GetStageOptions returns while set.
extern std::vector<PostProcessing::ShaderOption> extra_stage_options;

// Each Achievements::Logout call (passed on): whether it came inside the full-screen UI's frame.
extern std::vector<bool> logouts_inside_frame;

// Answers System::CalculateRewindMemoryUsage (RAM, VRAM bytes) while set.
extern std::optional<std::pair<u64, u64>> rewind_usage;

void RecordRow(Row::Kind kind, const char* title, std::string value, bool enabled, const char* summary = nullptr);
void Reset();
} // namespace SettingsPageSeams

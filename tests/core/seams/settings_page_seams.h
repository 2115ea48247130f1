#pragma once

#include "util/gpu_device/gpu_device.h"

#include <optional>
#include <string>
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
};

// While set, every heading and row drawn is appended to rows.
extern bool record_rows;
extern std::vector<Row> rows;

// Answers GPUDevice::GetAdapterListForAPI while set.
extern std::optional<GPUDevice::AdapterInfoList> adapters;

void RecordRow(Row::Kind kind, const char* title, std::string value, bool enabled);
void Reset();
} // namespace SettingsPageSeams

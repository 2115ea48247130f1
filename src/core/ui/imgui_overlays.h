#pragma once

#include "common/small_string.h"
#include "common/types.h"

#include "core/system/system.h"
#include "core/types.h"

#include <array>
#include <span>
#include <string>
#include <vector>

class Controller;
struct Settings;
enum class RenderAPI : u8;

// The save-state selector behind the save-slot hotkeys: ten game slots and ten global slots, the selected one
// announced on screen and, for a few seconds, a window listing them all.
namespace SaveStateSelectorUI
{
static constexpr float DEFAULT_OPEN_TIME = 7.5f;

void Open(float open_duration = DEFAULT_OPEN_TIME);
void Close();
bool IsOpen();

// Moves the selection; the order runs game 1 .. 10, global 1 .. 10, game 1 .., and stays on the global slots while
// the running game has no serial. With open_selector the window opens (or its timer restarts), else the new slot is
// announced.
void SelectNextSlot(bool open_selector);
void SelectPreviousSlot(bool open_selector);

// 1 to 10.
s32 GetCurrentSlot();
bool IsCurrentSlotGlobal();

void LoadCurrentSlot();
void SaveCurrentSlot();

// The window's rows follow the running game.
void RefreshList(const std::string& serial);
void ClearList();

// The system went: the list goes and the selection returns to game slot 1.
void Clear();
} // namespace SaveStateSelectorUI

// The performance overlays, drawn from what the system shows in one frame.
namespace ImGuiManager
{
struct OverlayFrameState
{
  System::State state = System::State::Shutdown;

  float fps = 0.0f;
  float vps = 0.0f;
  float speed = 0.0f;
  float target_speed = 1.0f;

  float min_frame_time = 0.0f;
  float average_frame_time = 0.0f;
  float max_frame_time = 0.0f;

  float cpu_usage = 0.0f;
  float cpu_time = 0.0f;
  bool has_sw_thread = false;
  float sw_usage = 0.0f;
  float sw_time = 0.0f;
  bool gpu_timing = false;
  float gpu_usage = 0.0f;
  float gpu_time = 0.0f;

  bool capturing = false;
  float capture_usage = 0.0f;
  float capture_time = 0.0f;
  u32 capture_elapsed = 0;

  bool rewinding = false;
  bool fast_forward = false;
  bool fullscreen_window_active = false;
  bool interpreter = false;

  // Filled only for the lines whose settings are on.
  SmallString gpu_stats;
  SmallString gpu_memory_stats;
  SmallString resolution;
  SmallString latency;

  ConsoleRegion region = ConsoleRegion::Auto;
  RenderAPI render_api{};
  bool hardware_renderer = false;

  System::FrameTimeHistory frame_times{};
  u32 frame_time_pos = 0;

  std::array<const Controller*, NUM_CONTROLLER_AND_CARD_PORTS> controllers{};
};

// One line of the text column.
struct OverlayLine
{
  SmallString text;
  u32 color;          // IM_COL32
  bool standard_font; // the icons; the fixed font otherwise
};

OverlayFrameState GetOverlayFrameState();

// Draws every overlay but the debug windows from the gathered state.
void DrawTextOverlays(const OverlayFrameState& state);

// The right-aligned column at the top right, in order.
std::vector<OverlayLine> BuildTextColumn(const OverlayFrameState& state, const Settings& settings);

// "100% (..ms)" from 99.95 up, else one decimal.
void FormatProcessorStat(SmallStringBase& text, double usage_percent, double time_ms);

// "CPU: " or "CPU[..]: " naming the overclock and the execution mode.
void FormatCPUHead(SmallStringBase& text, const Settings& settings, bool interpreter);

// The graph's range over the frame times; a flat history gets a band of a few milliseconds around it.
std::pair<float, float> GetFrameTimeRange(std::span<const float> frame_times);

// The one-line summary of the enhancements in force.
void FormatEnhancementsSummary(SmallStringBase& text, const Settings& settings, ConsoleRegion region,
                               RenderAPI render_api, bool hardware_renderer);

// "{icon} {port}" or "{port} |", then the pressed buttons and the moved axes; false for a type without a record.
bool FormatInputDisplayLine(SmallStringBase& text, u32 port, ControllerType type, const Controller& controller);

// The pressed inputs of each configured port, one line per port, bottom-aligned at the left.
void DrawInputDisplay(std::span<const Controller* const> controllers, const Settings& settings);
} // namespace ImGuiManager

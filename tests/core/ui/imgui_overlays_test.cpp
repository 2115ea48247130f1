// The performance overlays' lines, the input display, the save-state selector and the loading screen.

#include "core/ui/imgui_overlays.h"

#include "common/file_system.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/vulkan/vulkan_device.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_manager.h"

#include "core/input/controller.h"
#include "core/seams/apply_seams.h"
#include "core/seams/hotkey_seams.h"
#include "core/seams/link_seams.h"
#include "core/system/emu_folders.h"
#include "core/system/settings.h"

#include "support/fake_gpu_device.h"
#include "support/imgui_frame.h"
#include "support/log_recorder.h"
#include "support/offscreen_gpu_device.h"
#include "support/temp_dir.h"
#include "support/ui_fonts.h"
#include "support/vulkan_device_access.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace
{

// Text colours expected of the rates line: red under 95% speed, green over 105%, white between.
// Packed in ImGui's own vertex colour format, so they compare directly with a line's colour.
constexpr u32 WHITE = IM_COL32(255, 255, 255, 255);
constexpr u32 RED = IM_COL32(255, 100, 100, 255);
constexpr u32 GREEN = IM_COL32(100, 255, 100, 255);

// Settings with every overlay off and the enhancements at their plain values.
Settings PlainSettings()
{
  // Each field is set explicitly so that a test can switch on one option and compare the entire
  // output. With a default left in place, an extra line or summary entry could appear.
  Settings s;
  s.display_show_fps = false;
  s.display_show_speed = false;
  s.display_show_gpu_stats = false;
  s.display_show_resolution = false;
  s.display_show_latency_stats = false;
  s.display_show_cpu_usage = false;
  s.display_show_gpu_usage = false;
  s.display_show_frame_times = false;
  s.display_show_status_indicators = false;
  s.display_show_inputs = false;
  s.display_show_enhancements = false;
  // A speedup of 1 adds nothing to the enhancements summary. Zero is a separate case there and
  // prints as "Max".
  s.cdrom_read_speedup = 1;
  s.cdrom_seek_speedup = 1;
  s.gpu_resolution_scale = 1;
  s.gpu_multisamples = 1;
  s.gpu_true_color = false;
  s.gpu_disable_interlacing = false;
  s.gpu_pgxp_enable = false;
  // The plain recompiler is the mode without a tag in the CPU head, so the bracket stays away
  // unless a test asks for something.
  s.cpu_execution_mode = CPUExecutionMode::Recompiler;
  return s;
}

ImGuiManager::OverlayFrameState RunningState()
{
  // Speed is in percent but the target is a ratio: 100.0 and 1.0 both print as 100%. A target of 0
  // prints as "Max".
  ImGuiManager::OverlayFrameState st;
  st.state = System::State::Running;
  st.fps = 59.94f;
  st.vps = 59.94f;
  st.speed = 100.0f;
  st.target_speed = 1.0f;
  return st;
}

// Copies each line's text into a string it owns, so that a whole column, including one returned as
// a temporary, can be compared in a single expectation that prints both sides.
std::vector<std::string> Texts(const std::vector<ImGuiManager::OverlayLine>& lines)
{
  std::vector<std::string> ret;
  for (const ImGuiManager::OverlayLine& line : lines)
    ret.emplace_back(line.text.view());
  return ret;
}

using Lines = std::vector<std::string>;

// An analog pad whose bind states are whatever the test sets, unquantised.
class ProbeController final : public Controller
{
public:
  // The pad is built with index 0, while the input line test passes port 1 to the formatter. The
  // printed number therefore has to come from the argument.
  ProbeController() : Controller(0) {}
  ControllerType GetType() const override { return ControllerType::AnalogController; }
  // Tests write the array directly, so a value such as 0.49 arrives exactly as given. An index
  // past the 64 entries reads as released.
  float GetBindState(u32 index) const override { return (index < std::size(values)) ? values[index] : 0.0f; }
  float values[64] = {};
};

} // namespace

// Runs the column builder on plain settings with just the rates, the speed or both switched on.
// The parts share one line joined by " | ", so one line is expected in each case.
TEST(ImGuiOverlaysTest, TheRatesAndSpeedLineAndItsColour)
{
  struct Case
  {
    bool fps, speed;
    float speed_value, target;
    const char* text;
    u32 color;
  };
  // 105.0 and 105.4 both print as 105%, yet the first is white and the second green. In the 200%
  // case the line is green although the speed is far below its target, so the limits are fixed
  // percentages and do not scale with the target.
  static constexpr Case cases[] = {
      {true, true, 100.0f, 1.0f, "G: 59.94 | V: 59.94 | 100% (100%)", WHITE},
      {true, true, 94.6f, 1.0f, "G: 59.94 | V: 59.94 | 95% (100%)", RED}, // the colour uses the unrounded speed
      {true, true, 105.0f, 1.0f, "G: 59.94 | V: 59.94 | 105% (100%)", WHITE},
      {true, true, 105.4f, 2.0f, "G: 59.94 | V: 59.94 | 105% (200%)", GREEN},
      {false, true, 300.0f, 0.0f, "300% (Max)", GREEN},
      {true, false, 50.0f, 1.0f, "G: 59.94 | V: 59.94", RED}, // the rates alone take the speed's colour too
  };
  for (const Case& c : cases)
  {
    Settings s = PlainSettings();
    s.display_show_fps = c.fps;
    s.display_show_speed = c.speed;
    ImGuiManager::OverlayFrameState st = RunningState();
    st.speed = c.speed_value;
    st.target_speed = c.target;
    // The builder works from the state and settings passed in, so no ImGui context is needed here.
    const auto lines = ImGuiManager::BuildTextColumn(st, s);
    // Fatal, because the next expectations index the first line.
    ASSERT_EQ(lines.size(), 1u) << c.text;
    EXPECT_EQ(lines[0].text.view(), c.text);
    EXPECT_EQ(lines[0].color, c.color) << c.text;
    EXPECT_FALSE(lines[0].standard_font);
  }
}

// One decimal is printed below 99.95 and none from there on. 99.94 gives "99.9%", while 99.95,
// which could otherwise round up to "100.0%", gives "100%".
TEST(ImGuiOverlaysTest, ProcessorUsageRoundsToOneHundredOnlyFrom99Point95)
{
  const std::pair<double, const char*> cases[] = {
      {99.96, "100% (1.25ms)"}, {99.95, "100% (1.25ms)"}, {99.94, "99.9% (1.25ms)"}, {5.0, "5.0% (1.25ms)"}};
  for (const auto& [usage, expected] : cases)
  {
    SmallString text;
    ImGuiManager::FormatProcessorStat(text, usage, 1.25);
    EXPECT_EQ(text.view(), expected) << usage;
  }
}

TEST(ImGuiOverlaysTest, TheCPUHeadNamesTheOverclockAndTheMode)
{
  struct Case
  {
    CPUExecutionMode mode;
    u32 overclock; // 100 is off
    bool icache, memory_exceptions, interpreter;
    const char* head;
  };
  // Bracketed parts are joined by "/" and the overclock comes first: 200 with the instruction
  // cache gives [200/IC]. With nothing to name, the brackets are dropped as well.
  static constexpr Case cases[] = {
      {CPUExecutionMode::Recompiler, 100, false, false, false, "CPU: "},
      {CPUExecutionMode::Recompiler, 200, true, false, false, "CPU[200/IC]: "},
      {CPUExecutionMode::Recompiler, 100, true, true, false, "CPU[IC/ME]: "},
      {CPUExecutionMode::CachedInterpreter, 100, false, true, false, "CPU[CI]: "},
      {CPUExecutionMode::NewRec, 100, false, false, false, "CPU[NR]: "},
      {CPUExecutionMode::Interpreter, 150, false, false, true, "CPU[150/I]: "},
  };
  for (const Case& c : cases)
  {
    Settings s = PlainSettings();
    s.cpu_execution_mode = c.mode;
    // The enable flag and the percentage are both written before UpdateOverclockActive is called.
    // At 100 the flag stays off, which must leave the number out of the head.
    s.cpu_overclock_enable = (c.overclock != 100);
    s.SetCPUOverclockPercent(c.overclock);
    s.UpdateOverclockActive();
    s.cpu_recompiler_icache = c.icache;
    s.cpu_recompiler_memory_exceptions = c.memory_exceptions;
    SmallString text;
    // Whether the interpreter is running is passed separately from the settings. The one case that
    // passes true expects the tag "I".
    ImGuiManager::FormatCPUHead(text, s, c.interpreter);
    EXPECT_EQ(text.view(), c.head);
  }
}

// Walks one state through changing settings and compares the complete column each time, so a line
// that appears without its option fails the test as much as a missing one.
TEST(ImGuiOverlaysTest, EachColumnLineShowsOnItsOwn)
{
  Settings s = PlainSettings();
  ImGuiManager::OverlayFrameState st = RunningState();
  st.gpu_usage = 42.0f;
  st.gpu_time = 2.0f;
  // The latency text arrives ready-made in the state and is expected in the column unchanged.
  st.latency.assign("AF: 3ms | PF: 2ms | IL: 1ms | AL: 6ms");

  s.display_show_gpu_usage = true;
  EXPECT_EQ(Texts(ImGuiManager::BuildTextColumn(st, s)), Lines{}); // no GPU timing, no line
  st.gpu_timing = true;
  EXPECT_EQ(Texts(ImGuiManager::BuildTextColumn(st, s)), Lines{"GPU: 42.0% (2.00ms)"});

  s.display_show_gpu_usage = false;
  s.display_show_latency_stats = true;
  EXPECT_EQ(Texts(ImGuiManager::BuildTextColumn(st, s)), Lines{"AF: 3ms | PF: 2ms | IL: 1ms | AL: 6ms"});

  // The CPU lines in order, with the software renderer's thread and the capture thread only when they run.
  s = PlainSettings();
  // The settings were just reset, but the state still holds GPU timing and latency text. Neither
  // may show, since their options are off again.
  s.display_show_cpu_usage = true;
  st.min_frame_time = 16.0f;
  st.average_frame_time = 16.5f;
  st.max_frame_time = 17.25f;
  st.cpu_usage = 99.96f;
  st.cpu_time = 8.0f;
  // The frame time line, as minimum, average and maximum, comes with the CPU usage option. The
  // parentheses around the list keep the macro from splitting its arguments at the commas inside
  // the braces.
  EXPECT_EQ(Texts(ImGuiManager::BuildTextColumn(st, s)), (Lines{"16.00ms | 16.50ms | 17.25ms", "CPU: 100% (8.00ms)"}));
  // Both flags are set before the next check, which also fixes their order: the software
  // renderer's line comes before the capture line.
  st.has_sw_thread = true;
  st.sw_usage = 10.0f;
  st.sw_time = 1.0f;
  st.capturing = true;
  st.capture_usage = 3.0f;
  st.capture_time = 0.5f;
  EXPECT_EQ(Texts(ImGuiManager::BuildTextColumn(st, s)),
            (Lines{"16.00ms | 16.50ms | 17.25ms", "CPU: 100% (8.00ms)", "SW: 10.0% (1.00ms)", "CAP: 3.0% (0.50ms)"}));
}

TEST(ImGuiOverlaysTest, StatusIconsFollowTheStateAndTheFullscreenUI)
{
  Settings s = PlainSettings();
  s.display_show_status_indicators = true;
  // The rates give the column a text line, so an icon is expected after it at index 1 and not in
  // place of it.
  s.display_show_fps = true;
  ImGuiManager::OverlayFrameState st = RunningState();

  // Normal running has no icon, even with the indicators switched on.
  EXPECT_EQ(Texts(ImGuiManager::BuildTextColumn(st, s)), Lines{"G: 59.94 | V: 59.94"});
  st.fast_forward = true;
  auto lines = ImGuiManager::BuildTextColumn(st, s);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].text.view(), "\xef\x81\x90"); // U+F050
  EXPECT_TRUE(lines[1].standard_font);
  // Fast forward is still set here, so this checks that rewinding wins when both flags are true.
  st.rewinding = true;
  EXPECT_EQ(ImGuiManager::BuildTextColumn(st, s)[1].text.view(), "\xef\x81\x89"); // U+F049

  // Paused: the pause icon alone, hidden while a full-screen window is open.
  st.state = System::State::Paused;
  // The rates are still enabled and both speed flags still set, yet the pause icon must be the
  // only line left.
  EXPECT_EQ(Texts(ImGuiManager::BuildTextColumn(st, s)), Lines{"\xef\x81\x8c"}); // U+F04C
  st.fullscreen_window_active = true;
  EXPECT_EQ(Texts(ImGuiManager::BuildTextColumn(st, s)), Lines{});

  st.state = System::State::Starting;
  EXPECT_EQ(Texts(ImGuiManager::BuildTextColumn(st, s)), Lines{});
}

// Checks how the graph's limits are chosen from the samples: a wide spread is used as it is, a
// narrow one is widened so that small jitter does not fill the whole graph.
TEST(ImGuiOverlaysTest, TheFrameTimeGraphRange)
{
  struct Case
  {
    float low, high;
    float min, max;
  };
  // The first result fits rounding 16.2 down to 16 and 17.9 up to 18, then adding 2 on both sides:
  // 14 and 20. In the last case 0 less 2 is held at 0, and 1.0 goes to the next whole number, 2,
  // plus 2. The 10 to 30 spread stays untouched.
  static constexpr Case cases[] = {
      {16.2f, 17.9f, 14.0f, 20.0f}, {10.0f, 30.0f, 10.0f, 30.0f}, {0.5f, 1.0f, 0.0f, 4.0f}, // never below zero
  };
  for (const Case& c : cases)
  {
    std::vector<float> times(System::NUM_FRAME_TIME_SAMPLES);
    // The samples repeat a ramp of seven steps so that both ends are reached: with 10 and 30, i =
    // 0 gives 10, i = 3 gives 20 and i = 6 gives 30.
    for (size_t i = 0; i < times.size(); i++)
      times[i] = c.low + (c.high - c.low) * static_cast<float>(i % 7) / 6.0f;
    const auto [min, max] = ImGuiManager::GetFrameTimeRange(times);
    EXPECT_FLOAT_EQ(min, c.min) << c.low;
    EXPECT_FLOAT_EQ(max, c.max) << c.high;
  }
}

TEST(ImGuiOverlaysTest, TheGraphIsAWindowThatHidesWhilePaused)
{
  HeadlessImGuiContext ctx(1280.0f, 720.0f);
  // DrawTextOverlays takes the state alone, so the options have to be set in the global settings.
  // They are put back at the end for the tests that follow.
  const Settings saved = g_settings;
  g_settings = PlainSettings();
  g_settings.display_show_frame_times = true;
  ImGuiManager::OverlayFrameState st = RunningState();
  for (size_t i = 0; i < st.frame_times.size(); i++)
    st.frame_times[i] = (i % 2) ? 16.2f : 17.9f;

  ctx.BeginFrame();
  ImGuiManager::DrawTextOverlays(st);
  ImGuiWindow* window = ImGui::FindWindowByName("##frame_times");
  // Fatal, because the window is dereferenced on the next line.
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->Active);
  ctx.EndFrame();

  st.state = System::State::Paused;
  ctx.BeginFrame();
  ImGuiManager::DrawTextOverlays(st);
  window = ImGui::FindWindowByName("##frame_times");
  // ImGui keeps a window's record after the code stops submitting it, so the lookup still finds
  // one. The Active flag is cleared by each new frame and set by Begin, so it tells whether the
  // graph was drawn in this frame.
  EXPECT_FALSE(window->Active);
  ctx.EndFrame();
  g_settings = saved;
}

// Compares whole summary strings, which fixes the wording, the separators and the order of the
// entries together. The order does not follow the order in which the settings are assigned.
TEST(ImGuiOverlaysTest, TheEnhancementsSummaryInTheTablesOrder)
{
  Settings s = PlainSettings();
  s.gpu_renderer = GPURenderer::Vulkan;
  s.gpu_resolution_scale = 2;
  s.gpu_true_color = true;
  s.gpu_disable_interlacing = true;
  s.gpu_pgxp_enable = true;
  s.gpu_pgxp_culling = true;
  s.gpu_pgxp_texture_correction = true;
  s.gpu_pgxp_color_correction = false;
  s.gpu_pgxp_vertex_cache = false;
  s.gpu_pgxp_cpu = false;
  s.gpu_pgxp_depth_buffer = false;

  // The region name is fetched from Settings and not written out, so the test depends on its place
  // in the summary and not on its wording.
  const std::string region = Settings::GetConsoleRegionName(ConsoleRegion::NTSC_U);
  SmallString text;
  // The renderer part is built from the last two arguments: the API gives the name, and true or
  // false gives "-HW" or "-SW".
  ImGuiManager::FormatEnhancementsSummary(text, s, ConsoleRegion::NTSC_U, RenderAPI::Vulkan, true);
  EXPECT_EQ(text.view(), region + " Vulkan-HW IR=2x TrueCol ForceProg PGXP/Cull/Tex");

  s.rewind_enable = true;
  s.rewind_save_frequency = 0.5f;
  s.rewind_save_slots = 10;
  s.runahead_frames = 2;
  s.enable_8mb_ram = true;
  // 0 is expected as "CDR=Max", whereas the seek speedup of 4 further down is expected as
  // "CDS=4x".
  s.cdrom_read_speedup = 0;
  // Cleared before the text is reused, so that the comparison sees the second summary alone.
  text.clear();
  ImGuiManager::FormatEnhancementsSummary(text, s, ConsoleRegion::NTSC_U, RenderAPI::Vulkan, true);
  // Entries for rewind, runahead, memory and disc speed are expected ahead of the resolution
  // scale, although they were switched on after it.
  EXPECT_EQ(text.view(), region + " Vulkan-HW RW=0.5/10 RA=2 8MB CDR=Max IR=2x TrueCol ForceProg PGXP/Cull/Tex");

  // The rest of the table, on the software renderer in a PAL console.
  s = PlainSettings();
  s.cpu_overclock_enable = true;
  s.SetCPUOverclockPercent(200);
  s.UpdateOverclockActive();
  s.cdrom_seek_speedup = 4;
  s.gpu_multisamples = 4;
  // Together with 4 multisamples this gives "4xSSAA": per-sample shading changes the suffix and is
  // not an entry of its own.
  s.gpu_per_sample_shading = true;
  s.gpu_true_color = true;
  s.gpu_debanding = true;
  s.gpu_force_ntsc_timings = true;
  s.gpu_texture_filter = GPUTextureFilter::Bilinear;
  // The sprite filter differs from the texture filter, so both names are expected, joined by a
  // slash.
  s.gpu_sprite_texture_filter = GPUTextureFilter::Nearest;
  s.gpu_widescreen_hack = true;
  s.display_aspect_ratio = DisplayAspectRatio::R16_9;
  s.gpu_line_detect_mode = GPULineDetectMode::Quads;
  text.clear();
  ImGuiManager::FormatEnhancementsSummary(text, s, ConsoleRegion::PAL, RenderAPI::OpenGL, false);
  EXPECT_EQ(text.view(), std::string(Settings::GetConsoleRegionName(ConsoleRegion::PAL)) +
                             " OpenGL-SW CPU=200% CDS=4x 4xSSAA TrueColDeband PAL60 " +
                             Settings::GetTextureFilterName(GPUTextureFilter::Bilinear) + "/" +
                             Settings::GetTextureFilterName(GPUTextureFilter::Nearest) +
                             " WSHack LD=" + Settings::GetLineDetectModeName(GPULineDetectMode::Quads));

  // The widescreen hack is not named at the game's own or the 4:3 aspect ratio.
  s.display_aspect_ratio = DisplayAspectRatio::R4_3;
  text.clear();
  ImGuiManager::FormatEnhancementsSummary(text, s, ConsoleRegion::PAL, RenderAPI::OpenGL, false);
  // The hack's setting is still on. The aspect ratio alone was changed, so that is what must
  // remove the entry.
  EXPECT_EQ(text.view().find("WSHack"), std::string_view::npos);
}

// Finds one axis and one button in the real binding table, then feeds chosen values through the
// probe pad and compares the complete line. Looking the rows up keeps the test independent of
// their position in the table.
TEST(ImGuiOverlaysTest, TheInputLineShowsWhatIsPressedOrMoved)
{
  ProbeController pad;
  const Controller::ControllerInfo* info = Controller::GetControllerInfo(ControllerType::AnalogController);
  ASSERT_NE(info, nullptr);

  // The first axis row and the first button row of the pad.
  const Controller::BindingRow* axis = nullptr;
  const Controller::BindingRow* button = nullptr;
  // The null checks keep the first match of each type, and the loop runs on until the end without
  // replacing it.
  for (u32 i = 0; i < info->num_bindings; i++)
  {
    const Controller::BindingRow& row = info->bindings[i];
    if (!axis && row.type == InputBindingInfo::Type::HalfAxis)
      axis = &row;
    if (!button && row.type == InputBindingInfo::Type::Button)
      button = &row;
  }
  ASSERT_NE(axis, nullptr);
  ASSERT_NE(button, nullptr);
  // The icon is expected in the line where the binding has one, with the plain name as the
  // fallback. The pad's own icon in the head follows the same rule.
  const std::string axis_label = axis->icon_name ? axis->icon_name : axis->name;
  const std::string button_label = button->icon_name ? button->icon_name : button->name;
  // Port 1 counts from zero and is shown as 2. Without an icon the number is followed by a bar.
  const std::string head = info->icon_name ? fmt::format("{} 2", info->icon_name) : "2 |";

  struct Case
  {
    float axis_value, button_value;
    std::string tail;
  };
  // An axis at 254/255, about 0.996, counts as fully moved and shows no number. At 0.5 the value
  // is added, and 1/255, about 0.004, counts as centred. A button has no partial state: 0.49 is
  // released and 0.5 is pressed.
  const Case cases[] = {
      {254.0f / 255.0f, 0.0f, " " + axis_label},
      {0.5f, 0.0f, " " + axis_label + ": 0.50"},
      {1.0f / 255.0f, 0.0f, ""},
      {0.0f, 0.49f, ""},
      {0.0f, 0.5f, " " + button_label},
  };
  for (const Case& c : cases)
  {
    // All binds are released first, so the two rows under test are the sole source of text after
    // the head.
    std::fill(std::begin(pad.values), std::end(pad.values), 0.0f);
    // The index comes from the binding table and is used to write into the probe's fixed array, so
    // it is checked before the write.
    ASSERT_LT(axis->bind_index, std::size(pad.values));
    ASSERT_LT(button->bind_index, std::size(pad.values));
    pad.values[axis->bind_index] = c.axis_value;
    pad.values[button->bind_index] = c.button_value;
    SmallString text;
    ASSERT_TRUE(ImGuiManager::FormatInputDisplayLine(text, 1, ControllerType::AnalogController, pad));
    EXPECT_EQ(text.view(), head + c.tail) << c.axis_value << " " << c.button_value;
  }
}

// Draws with no pads and then with two, and measures the vertices to see where the text block lies
// on the screen.
TEST(ImGuiOverlaysTest, TheInputDisplayIsBottomAligned)
{
  HeadlessImGuiContext ctx(1280.0f, 720.0f);
  Settings s = PlainSettings();
  std::array<const Controller*, NUM_CONTROLLER_AND_CARD_PORTS> controllers{};
  s.controller_types.fill(ControllerType::None);

  ctx.BeginFrame();
  ImGuiManager::DrawInputDisplay(controllers, s);
  EXPECT_EQ(ImGui::GetBackgroundDrawList()->VtxBuffer.Size, 0);
  ctx.EndFrame();

  std::unique_ptr<Controller> pad1 = Controller::Create(ControllerType::DigitalController, 0);
  std::unique_ptr<Controller> pad2 = Controller::Create(ControllerType::DigitalController, 1);
  // Both the type in the settings and the controller pointer are filled in for a port before its
  // line is expected.
  s.controller_types[0] = ControllerType::DigitalController;
  s.controller_types[1] = ControllerType::DigitalController;
  controllers[0] = pad1.get();
  controllers[1] = pad2.get();

  ctx.BeginFrame();
  ImGuiManager::DrawInputDisplay(controllers, s);
  // Read while the frame is still open, before ending it hands the list over for rendering.
  const ImDrawList& dl = *ImGui::GetBackgroundDrawList();
  ASSERT_GT(dl.VtxBuffer.Size, 0);
  float min_y = FLT_MAX, max_y = -FLT_MAX;
  for (const ImDrawVert& v : dl.VtxBuffer)
  {
    min_y = std::min(min_y, v.pos.y);
    max_y = std::max(max_y, v.pos.y);
  }
  const float scale = ImGuiManager::GetGlobalScale();
  const float font_size = ImGui::GetFont()->FontSize;
  // Two lines of font size plus 5 spacing, less the spacing after the last one, end 10 above the
  // bottom edge. With a scale of 1 and a font of 20, the top is 720 - 10 - (2 * 25 - 5) = 665.
  const float first_y = 720.0f - 10.0f * scale - (2.0f * (font_size + 5.0f * scale) - 5.0f * scale);
  EXPECT_GE(min_y, first_y);
  // Glyphs need not touch the top of their line, so the highest vertex may lie anywhere within the
  // first line's height. The lower edge gets the same leeway.
  EXPECT_LT(min_y, first_y + font_size);
  EXPECT_LE(max_y, 720.0f - 10.0f * scale);
  EXPECT_GT(max_y, 720.0f - 10.0f * scale - font_size);
  ctx.EndFrame();
}

namespace
{

// The selector with a running system of a chosen serial, its slot files in a folder of their own.
class SaveStateSelectorTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The folder is global, so the old value is kept for TearDown. Slot files written by a test
    // then land in the temporary folder.
    m_saved_folder = EmuFolders::SaveStates;
    EmuFolders::SaveStates = m_dir.path();
    HotkeySeams::system_valid = true;
    SetSerial("SLUS-00001");
    SaveStateSelectorUI::Clear();
  }

  void TearDown() override
  {
    // The selector's state lives outside the fixture and would carry over into the next test. It
    // is closed and emptied before the folder and the system flag are put back.
    SaveStateSelectorUI::Close();
    SaveStateSelectorUI::Clear();
    SaveStateSelectorUI::ClearList();
    HotkeySeams::system_valid.reset();
    EmuFolders::SaveStates = m_saved_folder;
  }

  // Replaces the running game as a whole. An empty serial still means that a game is running, but
  // one that has no game slots.
  void SetSerial(std::string serial)
  {
    ApplySeams::RunningGame game;
    game.serial = std::move(serial);
    m_controls.game = std::move(game);
  }

  // Moves the selection to the slot through the hotkey functions.
  static void Select(s32 slot, bool global)
  {
    // Ten game slots and ten global ones make a ring of 20, so checking before each step visits
    // each position once from any start. These steps also announce themselves, which is why
    // callers create or clear the message recorder after calling this.
    for (int i = 0; i < 20; i++)
    {
      if (SaveStateSelectorUI::GetCurrentSlot() == slot && SaveStateSelectorUI::IsCurrentSlotGlobal() == global)
        return;
      SaveStateSelectorUI::SelectNextSlot(false);
    }
    FAIL() << "slot never reached";
  }

  static void WriteFile(const std::string& path, std::string_view contents)
  {
    // The stream closes when the function returns, so the contents are on disk before the selector
    // looks for the file.
    std::ofstream out(path, std::ios::binary);
    out << contents;
  }

  TempDir m_dir;
  std::string m_saved_folder;
  ApplySeams::ScopedControls m_controls;
};

} // namespace

TEST_F(SaveStateSelectorTest, TheSelectionRunsThroughGameThenGlobalSlots)
{
  struct Case
  {
    s32 from_slot;
    bool from_global;
    bool next;
    s32 to_slot;
    bool to_global;
  };
  // The first four cases cross the two seams of the ring in both directions: game 10 to global 1,
  // global 10 to game 1, and back. The last is a step within one group.
  static constexpr Case cases[] = {
      {10, false, true, 1, true},  {10, true, true, 1, false}, {1, false, false, 10, true},
      {1, true, false, 10, false}, {4, false, true, 5, false},
  };
  for (const Case& c : cases)
  {
    Select(c.from_slot, c.from_global);
    if (c.next)
      SaveStateSelectorUI::SelectNextSlot(false);
    else
      SaveStateSelectorUI::SelectPreviousSlot(false);
    EXPECT_EQ(SaveStateSelectorUI::GetCurrentSlot(), c.to_slot);
    EXPECT_EQ(SaveStateSelectorUI::IsCurrentSlotGlobal(), c.to_global);
  }
}

TEST_F(SaveStateSelectorTest, WithoutASerialTheSelectionStaysOnTheGlobalSlots)
{
  // The global slot is reached while the serial is still set, and the serial is removed
  // afterwards. Stepping back from 1 must then wrap to global 10 and not enter the game slots.
  Select(1, true);
  SetSerial(std::string());
  SaveStateSelectorUI::SelectPreviousSlot(false);
  EXPECT_EQ(SaveStateSelectorUI::GetCurrentSlot(), 10);
  EXPECT_TRUE(SaveStateSelectorUI::IsCurrentSlotGlobal());
  SaveStateSelectorUI::SelectNextSlot(false);
  EXPECT_EQ(SaveStateSelectorUI::GetCurrentSlot(), 1);
  EXPECT_TRUE(SaveStateSelectorUI::IsCurrentSlotGlobal());
}

TEST_F(SaveStateSelectorTest, AGameSlotWithoutAPathReportsFailure)
{
  // After Clear the selection is game slot 1, which a game without a serial has no file for.
  SetSerial(std::string());
  LinkSeams::OSDRecorder osd;
  SaveStateSelectorUI::SaveCurrentSlot();
  SaveStateSelectorUI::LoadCurrentSlot();
  // One message for the save and one for the load, in that order. They use different keys but give
  // the same reason.
  ASSERT_EQ(osd.messages.size(), 2u);
  EXPECT_EQ(osd.messages[0].key, "SaveState");
  EXPECT_EQ(osd.messages[0].icon, "\xef\x81\xb1"); // U+F071
  EXPECT_EQ(osd.messages[0].text,
            "Failed to save state to slot 1:\nThe running game has no serial, so it has no game slots.");
  EXPECT_FLOAT_EQ(osd.messages[0].duration, 15.0f);
  EXPECT_EQ(osd.messages[1].key, "LoadState");
  EXPECT_EQ(osd.messages[1].text,
            "Failed to load state from slot 1:\nThe running game has no serial, so it has no game slots.");
  EXPECT_FLOAT_EQ(osd.messages[1].duration, 15.0f);
}

TEST_F(SaveStateSelectorTest, ASelectionWithTheWindowClosedIsAnnounced)
{
  Select(2, false);
  LinkSeams::OSDRecorder osd;
  // False means that the window is not opened, so the new selection has to be reported by a
  // message instead.
  SaveStateSelectorUI::SelectNextSlot(false);
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "ShowSlotOSDMessage");
  EXPECT_EQ(osd.messages[0].icon, "\xef\x80\x82"); // U+F002
  EXPECT_EQ(osd.messages[0].text, "Save Slot 3 selected (no save yet).");
  EXPECT_FLOAT_EQ(osd.messages[0].duration, 2.5f);
  EXPECT_FALSE(SaveStateSelectorUI::IsOpen());

  // A slot with a file names its time; a global one says so.
  Select(3, true);
  // One byte is enough: the announcement needs the file to exist, not to be a valid state. It is
  // written before the step that selects slot 4.
  WriteFile(System::GetGlobalSaveStateFileName(4), "x");
  osd.messages.clear();
  SaveStateSelectorUI::SelectNextSlot(false);
  ASSERT_EQ(osd.messages.size(), 1u);
  // The prefix alone is compared because the time after it changes from run to run.
  EXPECT_TRUE(osd.messages[0].text.starts_with("Global Save Slot 4 selected (Saved at ")) << osd.messages[0].text;
}

// Advances the selector's timer with simulated frames of half a second, so no real waiting is
// involved.
TEST_F(SaveStateSelectorTest, OpeningShowsTheWindowForSevenAndAHalfSecondsAndRestartsItsTimer)
{
  HeadlessImGuiContext ctx;
  const auto frames = [&ctx](int count)
  {
    for (int i = 0; i < count; i++)
    {
      ctx.BeginFrame(0.5f);
      ImGuiManager::RenderOverlayWindows();
      ctx.EndFrame();
    }
  };

  LinkSeams::OSDRecorder osd;
  SaveStateSelectorUI::SelectNextSlot(true);
  EXPECT_TRUE(SaveStateSelectorUI::IsOpen());
  // With the window open, the selection is visible there and no message is expected.
  EXPECT_TRUE(osd.messages.empty());
  frames(14); // 7 s
  EXPECT_TRUE(SaveStateSelectorUI::IsOpen());
  // Made at 7 s, half a second before the window would close. Without the restart, the first of
  // the next 14 frames would already close it.
  SaveStateSelectorUI::SelectNextSlot(true); // restarts the 7.5 s
  frames(14);
  EXPECT_TRUE(SaveStateSelectorUI::IsOpen());
  // The fifteenth frame since the restart: 15 * 0.5 s = 7.5 s, the moment at which the window goes
  // away.
  frames(1);
  EXPECT_FALSE(SaveStateSelectorUI::IsOpen());
}

TEST_F(SaveStateSelectorTest, LoadingAMissingSlotSaysSoAndCloses)
{
  Select(3, false);
  // Opened first, so that the check at the end can show that a load closes the window even when it
  // finds nothing.
  SaveStateSelectorUI::Open();
  LinkSeams::OSDRecorder osd;
  SaveStateSelectorUI::LoadCurrentSlot();
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "LoadState");
  EXPECT_EQ(osd.messages[0].icon, "\xef\x9f\x82"); // U+F7C2
  EXPECT_EQ(osd.messages[0].text, "No save state found in Slot 3.");
  EXPECT_FLOAT_EQ(osd.messages[0].duration, 5.0f);
  EXPECT_FALSE(SaveStateSelectorUI::IsOpen());

  Select(7, true);
  osd.messages.clear();
  SaveStateSelectorUI::LoadCurrentSlot();
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].text, "No save state found in Global Slot 7.");
}

TEST_F(SaveStateSelectorTest, AFailedLoadShowsTheReasonForFifteenSeconds)
{
  Select(3, true);
  // The file has to exist, otherwise the load would end with the missing-slot message before any
  // reason could be given.
  WriteFile(System::GetGlobalSaveStateFileName(3), "not a state");
  HotkeySeams::system_valid.reset(); // no machine: the load is refused
  LinkSeams::OSDRecorder osd;
  SaveStateSelectorUI::LoadCurrentSlot();
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "LoadState");
  EXPECT_EQ(osd.messages[0].text, "Failed to load state from slot 3:\nSystem is not booted.");
  EXPECT_FLOAT_EQ(osd.messages[0].duration, 15.0f);
}

TEST_F(SaveStateSelectorTest, TheListHasTwentyRowsWithASerialAndTenWithout)
{
  // Counts the occurrences of a phrase by searching again from one character after the last match.
  const auto count = [](const std::string& text, std::string_view what)
  {
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
      n++;
    return n;
  };
  const auto draw = []()
  {
    return CaptureHeadlessImGuiText(
        []()
        {
          SaveStateSelectorUI::Open();
          ImGuiManager::RenderOverlayWindows();
        });
  };

  std::string text = draw();
  EXPECT_EQ(count(text, "Game Slot "), 10u) << text;
  EXPECT_EQ(count(text, "Global Slot "), 10u);
  EXPECT_EQ(count(text, "No save present in this slot."), 20u);
  // Unbound hotkeys: the legend starts with the blank before the dash.
  EXPECT_NE(text.find(" - Load"), std::string::npos);
  EXPECT_NE(text.find(" - Select Next"), std::string::npos);
  // Closed before the serial changes, so the second drawing opens the selector afresh and its rows
  // reflect the game without a serial.
  SaveStateSelectorUI::Close();

  SetSerial(std::string());
  text = draw();
  EXPECT_EQ(count(text, "Game Slot "), 0u);
  EXPECT_EQ(count(text, "Global Slot "), 10u);
  EXPECT_EQ(count(text, "No save present in this slot."), 10u);
}

TEST_F(SaveStateSelectorTest, RowsWithoutASaveShowThePlaceholder)
{
  TempDir resources;
  const std::string saved_resources = EmuFolders::Resources;
  EmuFolders::Resources = resources.path();
  // Supplies the placeholder image under a temporary resources folder, so the test does not depend
  // on installed files.
  ASSERT_TRUE(RGBA8Image(8, 8).SaveToFile(resources.Join("no-save.png").c_str(), 100));
  auto device = std::make_unique<FakeGPUDevice>();
  ASSERT_TRUE(device->Create("", "", 18, false, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, nullptr));
  g_gpu_device = std::move(device);

  {
    // The inner scope ends the ImGui context before the textures and the device are destroyed
    // below.
    HeadlessImGuiContext ctx;
    SaveStateSelectorUI::Open();
    ctx.BeginFrame();
    ImGuiManager::RenderOverlayWindows();
    ImGuiWindow* list = ImGui::FindWindowByName("##save_state_selector");
    ASSERT_NE(list, nullptr);
    ctx.EndFrame();

    // Every image the list drew is the one placeholder, not the font atlas.
    const ImDrawData* data = ImGui::GetDrawData();
    ImTextureID font_texture = ImGui::GetIO().Fonts->TexID;
    std::vector<ImTextureID> images;
    for (const ImDrawList* dl : data->CmdLists)
    {
      for (const ImDrawCmd& cmd : dl->CmdBuffer)
      {
        // Commands without elements draw nothing and may still carry a texture, so they are
        // skipped. Text and plain shapes use the font atlas, which leaves the images.
        if (cmd.ElemCount > 0 && cmd.TextureId != font_texture)
          images.push_back(cmd.TextureId);
      }
    }
    ASSERT_FALSE(images.empty());
    EXPECT_TRUE(std::all_of(images.begin(), images.end(), [&](ImTextureID id) { return id == images[0]; }));
    EXPECT_NE(images[0], nullptr);
  }

  // Runs while the device still exists, because the textures were created from it. It also closes
  // the selector, as the next line checks.
  ImGuiManager::DestroyOverlayTextures();
  EXPECT_FALSE(SaveStateSelectorUI::IsOpen());
  g_gpu_device.reset();
  EmuFolders::Resources = saved_resources;
}

namespace
{

class LoadingScreenTest : public ::testing::Test
{
protected:
  // The device is global, so it is dropped after each test. The test without a device relies on
  // finding none.
  void TearDown() override { g_gpu_device.reset(); }

  FakeGPUDevice* MakeDevice()
  {
    auto device = std::make_unique<FakeGPUDevice>();
    // Ownership moves to the global below, so the plain pointer is kept for the test to inspect
    // calls. It stays valid until TearDown resets the device.
    FakeGPUDevice* ret = device.get();
    EXPECT_TRUE(ret->Create("", "", 18, false, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, nullptr));
    ret->MutableWindowInfo().width = 1280;
    ret->MutableWindowInfo().height = 720;
    // Presentation depends on a surface, so the fake reports one.
    ret->has_surface = true;
    // Drops what creation recorded, so that the first call in the list is the first one made by
    // the loading screen.
    ret->calls.clear();
    g_gpu_device = std::move(device);
    return ret;
  }

  ScopedLogLevel m_level{LOGLEVEL_INFO};
};

} // namespace

TEST_F(LoadingScreenTest, WithoutADeviceItOnlyLogs)
{
  ScopedLogRecorder log;
  // The arguments after the text are minimum, maximum and value, so this reads as 3 of 10.
  Host::DisplayLoadingScreen("Compiling", 0, 10, 3);
  const auto msg = log.Find("Compiling: 3/10");
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->channel, "ImGuiManager");
}

TEST_F(LoadingScreenTest, APresentedFrameWithAndWithoutProgress)
{
  FakeGPUDevice* device = MakeDevice();
  HeadlessImGuiContext ctx;
  const float scale = ImGuiManager::GetGlobalScale();

  // The loading screen is called with a frame already open. It has to finish that frame, present
  // it and open another.
  ctx.BeginFrame();
  {
    ScopedLogRecorder log;
    // Minimum and maximum are equal, so there is no range to show progress in: the message stands
    // without a count and the window takes its lower height of 50.
    Host::DisplayLoadingScreen("Loading", 5, 5, 5);
    EXPECT_TRUE(log.Find("Loading").has_value());
  }
  ImGuiWindow* window = ImGui::FindWindowByName("LoadingScreen");
  ASSERT_NE(window, nullptr);
  EXPECT_FLOAT_EQ(window->Size.y, 50.0f * scale);
  EXPECT_FLOAT_EQ(window->Size.x, 400.0f * scale);
  // One frame presented on black, with the UI drawn into it.
  ASSERT_GE(device->calls.size(), 3u);
  EXPECT_EQ(device->calls.front(), "BeginPresent(false, FF000000)");
  EXPECT_EQ(device->calls.back(), "EndPresent(false)");
  EXPECT_NE(std::find_if(device->calls.begin(), device->calls.end(),
                         [](const std::string& c) { return c.starts_with("DrawIndexed"); }),
            device->calls.end());

  {
    ScopedLogRecorder log;
    Host::DisplayLoadingScreen("Compiling", 0, 10, 3);
    EXPECT_TRUE(log.Find("Compiling: 3/10").has_value());
  }
  // The pointer from the first call is still good, since ImGui keeps a window between frames. The
  // progress bar makes it 30 taller.
  EXPECT_FLOAT_EQ(window->Size.y, 80.0f * scale);
  // The count is right-aligned inside the padding.
  const ImDrawList* dl = window->DrawList;
  float max_x = -FLT_MAX;
  // The text colour picks out the glyphs from the window's other shapes. The rightmost of them
  // belongs to the count.
  for (const ImDrawVert& v : dl->VtxBuffer)
  {
    if (v.col == ImGui::GetColorU32(ImGuiCol_Text))
      max_x = std::max(max_x, v.pos.x);
  }
  EXPECT_LE(max_x, window->Pos.x + window->Size.x - 15.0f * scale + 1.0f);
  // A glyph may end a little short of its advance width, hence the range. With a scale of 1 and a
  // width of 400, the last vertex must lie between 377 and 386 from the window's left edge.
  EXPECT_GT(max_x, window->Pos.x + window->Size.x - 15.0f * scale - 8.0f);

  // A new frame is open for the normal flow.
  EXPECT_TRUE(ImGui::GetCurrentContext()->WithinFrameScope);
  ctx.EndFrame();
}

// With a window between Begin and End the frame cannot be finished, so nothing may be presented
// and the message goes to the log alone.
TEST_F(LoadingScreenTest, DuringAUIFrameItOnlyLogs)
{
  FakeGPUDevice* device = MakeDevice();
  HeadlessImGuiContext ctx;
  ctx.BeginFrame();
  ImGui::Begin("settings");
  {
    ScopedLogRecorder log;
    Host::DisplayLoadingScreen("Preloading", 0, 4, 1);
    EXPECT_TRUE(log.Find("Preloading: 1/4").has_value());
  }
  EXPECT_TRUE(device->calls.empty());
  // The caller's window must still be the current one, or its remaining widgets and its End would
  // apply to something else.
  EXPECT_STREQ(ImGui::GetCurrentWindow()->Name, "settings");
  ImGui::End();
  ctx.EndFrame();
}

TEST_F(LoadingScreenTest, ItIsDrawnOnTheDeviceThread)
{
  FakeGPUDevice* device = MakeDevice();
  HeadlessImGuiContext ctx;
  std::thread::id ran_on;
  int posted = 0;
  // Stands in for a device thread by running the work on a new thread. It joins before returning
  // whatever the wait flag says, so the captured references and the recorded calls are ready for
  // the checks.
  GPUDevice::SetDeviceThreadRunner(
      [&](std::function<void()> work, bool wait)
      {
        posted++;
        std::thread thread(
            [&ran_on, &work]()
            {
              ran_on = std::this_thread::get_id();
              work();
            });
        thread.join();
      });

  ctx.BeginFrame();
  Host::DisplayLoadingScreen("Loading", 0, 2, 1);
  // Removed before any check, because the runner refers to local variables of this test.
  GPUDevice::SetDeviceThreadRunner({});
  // One job must cover the whole presentation. This check also gives the next one its meaning: a
  // thread id that was never set would differ from the current thread too.
  EXPECT_EQ(posted, 1);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  ASSERT_FALSE(device->calls.empty());
  EXPECT_EQ(device->calls.front(), "BeginPresent(false, FF000000)");
  EXPECT_EQ(device->calls.back(), "EndPresent(false)");
  ctx.EndFrame();
}

namespace
{

// The real UI on lavapipe: its fonts from the resources, a window of 1280x720 and a target of that size to read.
class OverlaysOnLavapipeTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_saved_resources = EmuFolders::Resources;
    // The fonts have to be in the folder before ImGuiManager is initialised in Start.
    WriteTestUIFonts(m_dir.Join("resources"));
    EmuFolders::Resources = m_dir.Join("resources");
    m_saved_settings = g_settings;
  }

  void TearDown() override
  {
    // Order matters: the overlay textures, the target and the UI are released while the device
    // that holds their resources exists, and the device goes last.
    SaveStateSelectorUI::Close();
    ImGuiManager::DestroyOverlayTextures();
    m_target.reset();
    ImGuiManager::Shutdown();
    DestroyOffscreenGPUDevice();
    g_settings = m_saved_settings;
    EmuFolders::Resources = m_saved_resources;
  }

  bool Start()
  {
    if (!CreateOffscreenGPUDevice(RenderAPI::Vulkan))
      return false;
    // Gives the device a window size without a real window, and does so before the UI is
    // initialised.
    VulkanDeviceTestAccess::SetWindow(VulkanDevice::GetInstance(), WIDTH, HEIGHT);
    Error error;
    if (!ImGuiManager::Initialize(1.0f, true, &error))
    {
      // Records the reason here, because the caller only sees that Start returned false.
      ADD_FAILURE() << error.GetDescription();
      return false;
    }
    m_target =
        CreateOffscreenTexture(WIDTH, HEIGHT, GPUTexture::Format::RGBA8, nullptr, GPUTexture::Type::RenderTarget);
    return m_target != nullptr;
  }

  // Ends the UI frame as a presentation does, draws it into the target over black and opens the next frame.
  std::vector<u8> DrawFrame()
  {
    ImGui::Render();
    g_gpu_device->ClearRenderTarget(m_target.get(), 0xFF000000u);
    g_gpu_device->SetRenderTarget(m_target.get());
    g_gpu_device->RenderImGui(ImGui::GetDrawData());
    std::vector<u8> pixels = ReadOffscreenTexture(m_target.get());
    ImGuiManager::NewFrame();
    return pixels;
  }

  static constexpr u32 WIDTH = 1280;
  static constexpr u32 HEIGHT = 720;

  TempDir m_dir;
  std::string m_saved_resources;
  Settings m_saved_settings;
  std::unique_ptr<GPUTexture> m_target;
  ScopedVulkanValidationWatcher m_watcher;
};

} // namespace

TEST_F(OverlaysOnLavapipeTest, TheLoadingScreenLeavesTheNextFrameWorking)
{
  ASSERT_TRUE(Start());
  // Without a surface nothing is presented; the frame it leaves open takes the next UI as usual.
  Host::DisplayLoadingScreen("Compiling", 0, 10, 3);
  ASSERT_TRUE(ImGui::GetCurrentContext()->WithinFrameScope);
  // A blue square in the corner shows that the frame opened by the loading screen accepts drawing
  // and reaches the target.
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), ImVec2(8.0f, 8.0f), IM_COL32(0, 0, 255, 255));
  const std::vector<u8> pixels = DrawFrame();
  ASSERT_EQ(pixels.size(), WIDTH * HEIGHT * 4u);
  // Four bytes per pixel in the order red, green, blue, alpha: red must be 0 and blue 255 in the
  // top-left pixel.
  EXPECT_EQ(pixels[0], 0x00);
  EXPECT_EQ(pixels[2], 0xFF);
  // The loading screen's box is not in the next frame.
  const size_t centre = ((HEIGHT / 2 + 120) * WIDTH + WIDTH / 2) * 4;
  EXPECT_EQ(pixels[centre + 0], 0x00);
  EXPECT_EQ(pixels[centre + 1], 0x00);
  EXPECT_EQ(pixels[centre + 2], 0x00);
}

TEST_F(OverlaysOnLavapipeTest, AFrameOfEveryOverlayIsWrittenForReview)
{
  ASSERT_TRUE(Start());

  // A test picture of colour bars behind the UI.
  std::vector<u32> bars(WIDTH * HEIGHT);
  static constexpr u32 colors[] = {0xFFC0C0C0u, 0xFF00C0C0u, 0xFFC0C000u, 0xFF00C000u,
                                   0xFFC000C0u, 0xFF0000C0u, 0xFFC00000u, 0xFF202020u};
  // Eight bars of 1280 / 8 = 160 pixels each: x = 100 falls into bar 0 and x = 640 into bar 4.
  for (u32 y = 0; y < HEIGHT; y++)
  {
    for (u32 x = 0; x < WIDTH; x++)
      bars[y * WIDTH + x] = colors[x * 8 / WIDTH];
  }
  std::unique_ptr<GPUTexture> picture = CreateOffscreenTexture(WIDTH, HEIGHT, GPUTexture::Format::RGBA8, bars.data());
  ASSERT_NE(picture, nullptr);

  g_settings.display_show_fps = g_settings.display_show_speed = g_settings.display_show_cpu_usage = true;
  g_settings.display_show_gpu_usage = g_settings.display_show_frame_times = true;
  g_settings.display_show_status_indicators = g_settings.display_show_inputs = true;
  g_settings.display_show_enhancements = true;
  g_settings.controller_types.fill(ControllerType::None);
  g_settings.controller_types[0] = g_settings.controller_types[1] = ControllerType::DigitalController;
  std::unique_ptr<Controller> pads[2] = {Controller::Create(ControllerType::DigitalController, 0),
                                         Controller::Create(ControllerType::DigitalController, 1)};
  pads[0]->SetBindState(0, 1.0f);
  pads[1]->SetBindState(5, 1.0f);

  ImGuiManager::OverlayFrameState st = RunningState();
  st.speed = 99.7f;
  st.cpu_usage = 35.0f;
  st.cpu_time = 5.8f;
  st.gpu_timing = true;
  st.gpu_usage = 20.0f;
  st.gpu_time = 3.3f;
  st.fast_forward = true;
  st.render_api = RenderAPI::Vulkan;
  st.hardware_renderer = true;
  st.region = ConsoleRegion::NTSC_U;
  // Varies the samples smoothly between about 15.7 and 17.7 ms, so the graph shows a curve and not
  // a flat line.
  for (size_t i = 0; i < st.frame_times.size(); i++)
    st.frame_times[i] = 16.7f + std::sin(static_cast<float>(i) * 0.3f);
  st.controllers[0] = pads[0].get();
  st.controllers[1] = pads[1].get();

  HotkeySeams::system_valid = true;
  ApplySeams::ScopedControls controls;
  controls.game = ApplySeams::RunningGame{};
  controls.game->serial = "SLUS-00001";
  TempDir states;
  const std::string saved_states = EmuFolders::SaveStates;
  // A fresh, empty folder, so the selector's rows do not depend on states that happen to be on the
  // machine.
  EmuFolders::SaveStates = states.path();
  SaveStateSelectorUI::Clear();
  SaveStateSelectorUI::Open();

  // Added before the overlays because the input display uses the same background list, where later
  // items cover earlier ones. The texture is referred to by pointer and has to live until the
  // frame is drawn.
  ImGui::GetBackgroundDrawList()->AddImage(reinterpret_cast<ImTextureID>(picture.get()), ImVec2(0.0f, 0.0f),
                                           ImVec2(static_cast<float>(WIDTH), static_cast<float>(HEIGHT)));
  ImGuiManager::DrawTextOverlays(st);
  ImGuiManager::RenderOverlayWindows();
  const std::vector<u8> pixels = DrawFrame();

  // The globals are restored before the checks, so a fatal failure below cannot leave them changed
  // for other tests.
  SaveStateSelectorUI::Close();
  HotkeySeams::system_valid.reset();
  EmuFolders::SaveStates = saved_states;

  ASSERT_EQ(pixels.size(), WIDTH * HEIGHT * 4u);
  // The selector's window lies over the middle of the bars: no bar colour there.
  const size_t centre = ((HEIGHT / 2) * WIDTH + WIDTH / 2) * 4;
  u32 centre_pixel;
  // Copying the four bytes into one integer gives the same packing as the bar colours, so the two
  // can be compared directly.
  std::memcpy(&centre_pixel, &pixels[centre], 4);
  EXPECT_EQ(std::count(std::begin(colors), std::end(colors), centre_pixel), 0);
  // Nothing but the bars at the left, where ImGui's implicit window would show if anything wrote to it.
  u32 left_pixel;
  // Column 100, row 200 lies in the first bar. ImGui's implicit window appears near the top left
  // by default and would cover this spot.
  std::memcpy(&left_pixel, &pixels[(200 * WIDTH + 100) * 4], 4);
  EXPECT_EQ(left_pixel, colors[0]);

  std::vector<u32> rgba(WIDTH * HEIGHT);
  // The size was checked above, so the bytes fit the pixel buffer exactly.
  std::memcpy(rgba.data(), pixels.data(), pixels.size());
  const std::string path = ::testing::TempDir() + "imgui_overlays_review.png";
  EXPECT_TRUE(RGBA8Image(WIDTH, HEIGHT, std::move(rgba)).SaveToFile(path.c_str(), 100)) << path;
}

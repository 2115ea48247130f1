/*
 * Draws performance text, a frame time graph, a recording box, controller inputs, the save state
 * selector and the loading screen over the game with ImGui. RenderTextOverlays takes one snapshot
 * of the system state, and the drawing code turns it into pieces stacked down the right edge and
 * lines along the bottom. The selector keeps its open flag, slot, rows and animations in file
 * statics: the slot functions change them, while RenderOverlayWindows draws from them, advances
 * the animations and closes the window on a timer. The loading screen instead ends the current
 * ImGui frame, presents one of its own and opens another.
 */
#include "core/ui/imgui_overlays.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/path.h"

#include "util/gpu_device/gpu_device.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_manager.h"
#include "util/input/input_manager.h"
#include "util/media_capture.h"
#include "util/translation.h"

#include "core/cdrom/cdrom.h"
#include "core/cpu/cpu_core.h"
#include "core/gpu/gpu.h"
#include "core/hw/dma.h"
#include "core/hw/mdec.h"
#include "core/hw/spu.h"
#include "core/hw/timers.h"
#include "core/input/controller.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>

LOG_CHANNEL(ImGuiManager);

// Icon glyphs as UTF-8 bytes. They show only in a font that carries them, so BuildTextColumn marks
// lines made of them for the standard font.
static constexpr const char* ICON_SEARCH = "\xef\x80\x82";   // U+F002
static constexpr const char* ICON_VIDEO = "\xef\x80\xbd";    // U+F03D
static constexpr const char* ICON_BACKWARD = "\xef\x81\x89"; // U+F049
static constexpr const char* ICON_PAUSE = "\xef\x81\x8c";    // U+F04C
static constexpr const char* ICON_FORWARD = "\xef\x81\x90";  // U+F050
static constexpr const char* ICON_WARNING = "\xef\x81\xb1";  // U+F071
static constexpr const char* ICON_SD_CARD = "\xef\x9f\x82";  // U+F7C2

static constexpr u32 COLOR_WHITE = IM_COL32(255, 255, 255, 255);
static constexpr u32 COLOR_RED = IM_COL32(255, 100, 100, 255);
static constexpr u32 COLOR_GREEN = IM_COL32(100, 255, 100, 255);
static constexpr u32 COLOR_SHADOW = IM_COL32(0, 0, 0, 100);

// Falls back to ImGui's current font when the manager has no fixed font, so callers can use the
// result without a null test. An ImGui context must exist.
static ImFont* FixedFont()
{
  ImFont* font = ImGuiManager::GetFixedFont();
  return font ? font : ImGui::GetFont();
}

// Same fallback as FixedFont. Text has to be measured with the same font that later draws it, or
// right alignment is off.
static ImFont* StandardFont()
{
  ImFont* font = ImGuiManager::GetStandardFont();
  return font ? font : ImGui::GetFont();
}

// Draws the text twice: first the shadow, moved right and down, then the coloured text over it.
// The other order would dim the letters. The end pointer is passed on, so the view needs no
// terminator. When given, clip holds left, top, right and bottom in screen pixels.
static void AddShadowedText(ImDrawList* dl, ImFont* font, const ImVec2& pos, float shadow, u32 color,
                            std::string_view text, const ImVec4* clip = nullptr)
{
  const char* begin = text.data();
  const char* end = begin + text.size();
  dl->AddText(font, font->FontSize, ImVec2(pos.x + shadow, pos.y + shadow), COLOR_SHADOW, begin, end, 0.0f, clip);
  dl->AddText(font, font->FontSize, pos, color, begin, end, 0.0f, clip);
}

//////////////////////////////////////////////////////////////////////////
// Performance overlays
//////////////////////////////////////////////////////////////////////////

void ImGuiManager::FormatProcessorStat(SmallStringBase& text, double usage_percent, double time_ms)
{
  // Rounded to one decimal, 99.95 would read 100.0%.
  if (usage_percent >= 99.95)
    text.append_format("100% ({:.2f}ms)", time_ms);
  else
    text.append_format("{:.1f}% ({:.2f}ms)", usage_percent, time_ms);
}

// Appends the label that precedes the CPU usage figure. Plain "CPU: " is used when the settings
// select the recompiler without overclock, memory exceptions or icache. Otherwise the parts stand
// in brackets: a 150 percent overclock with the recompiler's icache option gives "CPU[150/IC]: ".
void ImGuiManager::FormatCPUHead(SmallStringBase& text, const Settings& settings, bool interpreter)
{
  const bool overclock = settings.cpu_overclock_active;
  const CPUExecutionMode mode = settings.cpu_execution_mode;
  if (!overclock && mode == CPUExecutionMode::Recompiler && !settings.cpu_recompiler_memory_exceptions &&
      !settings.cpu_recompiler_icache)
  {
    text.append("CPU: ");
    return;
  }

  text.append("CPU[");
  bool first = true;
  // first is captured by reference and cleared by the first part, so a slash goes only between two
  // parts, whichever of the optional ones are present.
  const auto part = [&text, &first](std::string_view p)
  {
    if (!first)
      text.append('/');
    text.append(p);
    first = false;
  };

  if (overclock)
    part(fmt::format("{}", settings.GetCPUOverclockPercent()));
  if (interpreter)
  {
    part("I");
  }
  else if (mode == CPUExecutionMode::NewRec)
  {
    part("NR");
  }
  else if (mode == CPUExecutionMode::CachedInterpreter)
  {
    part("CI");
  }
  else if (mode == CPUExecutionMode::Recompiler)
  {
    if (settings.cpu_recompiler_icache)
      part("IC");
    if (settings.cpu_recompiler_memory_exceptions)
      part("ME");
  }
  text.append("]: ");
}

// Gives the lower and upper limit of the graph in milliseconds. Samples less than 4 ms apart get a
// wider range, so that small jitter does not fill the whole height: 16.4 to 17.1 becomes 14 to 20.
// A larger spread is used as it is.
std::pair<float, float> ImGuiManager::GetFrameTimeRange(std::span<const float> frame_times)
{
  // minmax_element returns the end iterator for an empty range, which must not be dereferenced
  // below.
  if (frame_times.empty())
    return {0.0f, 0.0f};

  const auto [min_it, max_it] = std::minmax_element(frame_times.begin(), frame_times.end());
  float min_time = *min_it;
  float max_time = *max_it;
  if ((max_time - min_time) < 4.0f)
  {
    // Held at zero, since a lowest time of 1.2 would otherwise give 1 - 2 = -1. The upper limit
    // adds 3 after truncating, so it always lies more than 2 ms above the highest sample.
    min_time = std::max(0.0f, std::trunc(min_time) - 2.0f);
    max_time = std::trunc(max_time) + 3.0f;
  }
  return {min_time, max_time};
}

// A factor of 1 adds nothing. Zero stands for the maximum and is caught before the numeric form,
// which would print it as "0x". A factor of 4 for CDR gives " CDR=4x".
static void AppendSpeedup(SmallStringBase& text, const char* name, u32 speedup)
{
  if (speedup == 1)
    return;
  if (speedup == 0)
    text.append_format(" {}=Max", name);
  else
    text.append_format(" {}={}x", name, speedup);
}

// Appends region, render API and renderer kind, then a tag for each listed setting that is in
// effect. Tags bring their own leading space, so one can be added or removed without a separator
// check. Existing text is kept, so pass an empty string for a fresh line.
void ImGuiManager::FormatEnhancementsSummary(SmallStringBase& text, const Settings& settings, ConsoleRegion region,
                                             RenderAPI render_api, bool hardware_renderer)
{
  text.append_format("{} {}-{}", Settings::GetConsoleRegionName(region), GPUDevice::RenderAPIToString(render_api),
                     hardware_renderer ? "HW" : "SW");

  if (settings.rewind_enable)
    text.append_format(" RW={}/{}", settings.rewind_save_frequency, settings.rewind_save_slots);
  if (settings.runahead_frames != 0)
    text.append_format(" RA={}", settings.runahead_frames);
  if (settings.cpu_overclock_active)
    text.append_format(" CPU={}%", settings.GetCPUOverclockPercent());
  if (settings.enable_8mb_ram)
    text.append(" 8MB");
  AppendSpeedup(text, "CDR", settings.cdrom_read_speedup);
  AppendSpeedup(text, "CDS", settings.cdrom_seek_speedup);
  if (settings.gpu_resolution_scale != 1)
    text.append_format(" IR={}x", settings.gpu_resolution_scale);
  if (settings.gpu_multisamples != 1)
  {
    text.append_format(" {}x{}", settings.gpu_multisamples, settings.gpu_per_sample_shading ? "SSAA" : "MSAA");
  }
  if (settings.gpu_true_color)
    text.append(settings.gpu_debanding ? " TrueColDeband" : " TrueCol");
  if (settings.gpu_disable_interlacing)
    text.append(" ForceProg");
  // The tag needs a PAL region as well; for other regions the setting is not listed even when it
  // is on.
  if (settings.gpu_force_ntsc_timings && region == ConsoleRegion::PAL)
    text.append(" PAL60");
  if (settings.gpu_texture_filter != GPUTextureFilter::Nearest)
  {
    // Sprites can have a filter of their own. Both names are printed only when they differ, the
    // texture filter first.
    if (settings.gpu_sprite_texture_filter != settings.gpu_texture_filter)
    {
      text.append_format(" {}/{}", Settings::GetTextureFilterName(settings.gpu_texture_filter),
                         Settings::GetTextureFilterName(settings.gpu_sprite_texture_filter));
    }
    else
    {
      text.append_format(" {}", Settings::GetTextureFilterName(settings.gpu_texture_filter));
    }
  }
  // With an aspect ratio of Auto or 4:3 the tag is left out, even though the setting is on.
  if (settings.gpu_widescreen_hack && settings.display_aspect_ratio != DisplayAspectRatio::Auto &&
      settings.display_aspect_ratio != DisplayAspectRatio::R4_3)
  {
    text.append(" WSHack");
  }
  if (settings.gpu_line_detect_mode != GPULineDetectMode::Disabled)
    text.append_format(" LD={}", Settings::GetLineDetectModeName(settings.gpu_line_detect_mode));
  // The options below are listed only under the main switch. With culling and texture correction
  // on, the result is " PGXP/Cull/Tex".
  if (settings.gpu_pgxp_enable)
  {
    text.append(" PGXP");
    if (settings.gpu_pgxp_culling)
      text.append("/Cull");
    if (settings.gpu_pgxp_texture_correction)
      text.append("/Tex");
    if (settings.gpu_pgxp_color_correction)
      text.append("/Col");
    if (settings.gpu_pgxp_vertex_cache)
      text.append("/VC");
    if (settings.gpu_pgxp_cpu)
      text.append("/CPU");
    if (settings.gpu_pgxp_depth_buffer)
      text.append("/Depth");
  }
}

// Gathers what the overlays need in one pass, so the drawing code works from one set of values
// instead of asking the system again for each line. On shutdown only the state is set and the
// other fields keep their defaults. The controllers are borrowed pointers, so the snapshot should
// be used at once and not stored.
ImGuiManager::OverlayFrameState ImGuiManager::GetOverlayFrameState()
{
  OverlayFrameState st;
  st.state = System::GetState();
  if (st.state == System::State::Shutdown)
    return st;

  const Settings& settings = g_settings;
  st.fps = System::GetFPS();
  st.vps = System::GetVPS();
  st.speed = System::GetEmulationSpeed();
  st.target_speed = System::GetTargetSpeed();
  st.min_frame_time = System::GetMinimumFrameTime();
  st.average_frame_time = System::GetAverageFrameTime();
  st.max_frame_time = System::GetMaximumFrameTime();
  st.cpu_usage = System::GetCPUThreadUsage();
  st.cpu_time = System::GetCPUThreadAverageTime();
  st.sw_usage = System::GetSWThreadUsage();
  st.sw_time = System::GetSWThreadAverageTime();
  st.gpu_usage = System::GetGPUUsage();
  st.gpu_time = System::GetGPUAverageTime();
  // BuildTextColumn leaves out the GPU usage line when this is false, as the device is then not
  // measuring any times.
  st.gpu_timing = (g_gpu_device && g_gpu_device->IsGPUTimingEnabled());
  st.rewinding = System::IsRewinding();
  st.fast_forward = (System::IsFastForwardEnabled() || System::IsTurboEnabled());
  st.fullscreen_window_active = FullscreenUI::HasActiveWindow();
  st.interpreter = CPU::g_state.using_interpreter;
  st.region = System::GetRegion();
  st.render_api = g_gpu_device ? g_gpu_device->GetRenderAPI() : RenderAPI::None;
  st.frame_times = System::GetFrameTimeHistory();
  st.frame_time_pos = System::GetFrameTimeHistoryPos();

  // The capture figures are set only here, so a reader has to test capturing first, as
  // BuildTextColumn and DrawTextOverlays do.
  if (MediaCapture* cap = System::GetMediaCapture())
  {
    st.capturing = true;
    st.capture_usage = cap->GetCaptureThreadUsage();
    st.capture_time = cap->GetCaptureThreadTime();
    st.capture_elapsed = static_cast<u32>(cap->GetElapsedTime());
  }

  if (g_gpu)
  {
    st.has_sw_thread = (g_gpu->GetSWThread() != nullptr);
    st.hardware_renderer = g_gpu->IsHardwareRenderer();
    // The strings are built only while their option is on, which saves the formatting work on
    // other frames. BuildTextColumn tests the same options before it uses them.
    if (settings.display_show_gpu_stats)
    {
      g_gpu->GetStatsString(st.gpu_stats);
      g_gpu->GetMemoryStatsString(st.gpu_memory_stats);
    }
    if (settings.display_show_resolution)
    {
      const auto [width, height] = g_gpu->GetEffectiveDisplayResolution(true);
      const u32 gpustat = g_gpu->GetDisplayState().gpustat;
      // GPUSTAT bit 22 is the vertical interlace flag, and bit 20 is the video mode, set for PAL.
      // With interlacing disabled in the settings the output is labelled progressive whatever the
      // game has asked for.
      const bool interlaced = (!settings.gpu_disable_interlacing && (gpustat & (1u << 22)) != 0);
      st.resolution.format("{}x{} {} {}", width, height, (gpustat & (1u << 20)) ? "PAL" : "NTSC",
                           interlaced ? "Interlaced" : "Progressive");
    }
  }

  if (settings.display_show_latency_stats)
    System::FormatLatencyStats(st.latency);

  for (u32 i = 0; i < NUM_CONTROLLER_AND_CARD_PORTS; i++)
    st.controllers[i] = System::GetController(i);

  return st;
}

// Turns the snapshot into coloured lines from top to bottom without drawing anything. While paused
// the column holds at most the pause icon, and in a state other than paused or running it is
// empty.
std::vector<ImGuiManager::OverlayLine> ImGuiManager::BuildTextColumn(const OverlayFrameState& st,
                                                                     const Settings& settings)
{
  std::vector<OverlayLine> lines;
  // The reference returned points into the vector and is valid only until the next add, which may
  // move the lines. Finish one line before starting another.
  const auto add = [&lines](u32 color, bool standard_font) -> SmallString&
  {
    lines.push_back(OverlayLine{SmallString(), color, standard_font});
    return lines.back().text;
  };

  if (st.state == System::State::Paused)
  {
    if (settings.display_show_status_indicators && !st.fullscreen_window_active)
      add(COLOR_WHITE, true).assign(ICON_PAUSE);
    return lines;
  }
  if (st.state != System::State::Running)
    return lines;

  {
    // Frame rates and speed share one line, with " | " between them only if both are shown. Rates
    // of 59.94 and a speed of 99.6 at a target of 1.0 read "G: 59.94 | V: 59.94 | 100% (100%)".
    SmallString text;
    if (settings.display_show_fps)
      text.append_format("G: {:.2f} | V: {:.2f}", st.fps, st.vps);
    if (settings.display_show_speed)
    {
      text.append_format("{}{}%", text.empty() ? "" : " | ", static_cast<u32>(std::round(st.speed)));
      // A target of zero or less is printed as Max. Other targets are fractions, so 1.5 is printed
      // as 150%.
      if (st.target_speed <= 0.0f)
        text.append(" (Max)");
      else
        text.append_format(" ({:.0f}%)", st.target_speed * 100.0f);
    }
    if (!text.empty())
    {
      // The colour goes by the unrounded speed.
      const u32 color = (st.speed < 95.0f) ? COLOR_RED : ((st.speed > 105.0f) ? COLOR_GREEN : COLOR_WHITE);
      // A speed of 94.7 is therefore printed as 95% yet drawn in red. From 95 to 105, both
      // included, the line is white.
      add(color, false).assign(text);
    }
  }

  if (settings.display_show_gpu_stats)
  {
    add(COLOR_WHITE, false).assign(st.gpu_stats);
    add(COLOR_WHITE, false).assign(st.gpu_memory_stats);
  }
  if (settings.display_show_resolution)
    add(COLOR_WHITE, false).assign(st.resolution);
  if (settings.display_show_latency_stats)
    add(COLOR_WHITE, false).assign(st.latency);

  if (settings.display_show_cpu_usage)
  {
    add(COLOR_WHITE, false)
        .format("{:.2f}ms | {:.2f}ms | {:.2f}ms", st.min_frame_time, st.average_frame_time, st.max_frame_time);

    SmallString& cpu = add(COLOR_WHITE, false);
    FormatCPUHead(cpu, settings, st.interpreter);
    FormatProcessorStat(cpu, st.cpu_usage, st.cpu_time);

    if (st.has_sw_thread)
    {
      SmallString& sw = add(COLOR_WHITE, false);
      sw.assign("SW: ");
      FormatProcessorStat(sw, st.sw_usage, st.sw_time);
    }
    if (st.capturing)
    {
      SmallString& cap = add(COLOR_WHITE, false);
      cap.assign("CAP: ");
      FormatProcessorStat(cap, st.capture_usage, st.capture_time);
    }
  }

  if (settings.display_show_gpu_usage && st.gpu_timing)
  {
    SmallString& gpu = add(COLOR_WHITE, false);
    gpu.assign("GPU: ");
    FormatProcessorStat(gpu, st.gpu_usage, st.gpu_time);
  }

  if (settings.display_show_status_indicators)
  {
    // Rewinding is tested first, so at most one of the two icons appears even if fast forward is
    // on as well.
    if (st.rewinding)
      add(COLOR_WHITE, true).assign(ICON_BACKWARD);
    else if (st.fast_forward)
      add(COLOR_WHITE, true).assign(ICON_FORWARD);
  }

  return lines;
}

// Draws the plot in a borderless window at the right edge, then moves *position_y past it so that
// the next piece does not overlap. The style values are pushed before Begin, because Begin already
// reads the padding, rounding and border.
static void DrawFrameTimeGraph(const ImGuiManager::OverlayFrameState& st, float scale, float margin, float spacing,
                               float shadow, float* position_y)
{
  const float width = 200.0f * scale;
  const float height = 50.0f * scale;
  const ImVec2 display_size = ImGui::GetIO().DisplaySize;

  ImGui::SetNextWindowPos(ImVec2(display_size.x - margin - width, *position_y));
  ImGui::SetNextWindowSize(ImVec2(width, height));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 0.0f, 0.25f));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
  ImGui::PushStyleColor(ImGuiCol_PlotLines, ImVec4(1.0f, 1.0f, 1.0f, 1.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);

  static constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                            ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                            ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNavInputs |
                                            ImGuiWindowFlags_NoNavFocus;
  if (ImGui::Begin("##frame_times", nullptr, flags))
  {
    ImFont* const font = FixedFont();
    ImGui::PushFont(font);

    const auto [min_time, max_time] = ImGuiManager::GetFrameTimeRange(st.frame_times);
    // PlotLines gives its callback a single void pointer, so the samples and the start position
    // travel together in this struct. It can live on the stack because the callback runs only
    // during the PlotLines call.
    struct Ring
    {
      const float* values;
      u32 pos;
    } ring{st.frame_times.data(), st.frame_time_pos};
    ImGui::PlotLines(
        "##frame_times",
        [](void* data, int idx)
        {
          const Ring* r = static_cast<const Ring*>(data);
          // Unrolls the ring buffer so that the plot starts at pos and wraps round at the end.
          // With 150 samples and pos at 148, indices 0, 1 and 2 would read samples 148, 149 and 0.
          // The array must hold NUM_FRAME_TIME_SAMPLES values.
          return r->values[(static_cast<u32>(idx) + r->pos) % System::NUM_FRAME_TIME_SAMPLES];
        },
        &ring, static_cast<int>(System::NUM_FRAME_TIME_SAMPLES), 0, nullptr, min_time, max_time, ImVec2(width, height));

    ImDrawList* const dl = ImGui::GetWindowDrawList();
    const ImVec2 wpos = ImGui::GetWindowPos();
    TinyString label;
    // The labels show the limits of the plot, which may be wider than the measured extremes. The
    // string is used for both, so its width is measured again after the second format.
    label.format("{:.1f} ms", max_time);
    float label_width = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, label.c_str(), label.end()).x;
    AddShadowedText(dl, font, ImVec2(wpos.x + width - label_width - spacing, wpos.y), shadow, COLOR_WHITE, label);
    label.format("{:.1f} ms", min_time);
    label_width = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, label.c_str(), label.end()).x;
    AddShadowedText(dl, font, ImVec2(wpos.x + width - label_width - spacing, wpos.y + height - font->FontSize), shadow,
                    COLOR_WHITE, label);

    ImGui::PopFont();
  }
  // ImGui wants End after every Begin, even one that returned false, so it stands outside the
  // test.
  ImGui::End();
  // These counts must match the pushes above, five style values and three colours, or the style
  // leaks into windows drawn later.
  ImGui::PopStyleVar(5);
  ImGui::PopStyleColor(3);

  *position_y += height + spacing;
}

// Measures the icon and the time first, then fits a translucent box round them, aligned to the
// right margin. It draws straight to the background list and so needs no window.
static void DrawRecordingIndicator(const ImGuiManager::OverlayFrameState& st, float scale, float margin, float shadow,
                                   float position_y)
{
  ImFont* const font = StandardFont();
  const float padding = 2.0f * scale;
  const u32 elapsed = st.capture_elapsed;
  TinyString text;
  // Splits whole seconds into hours, minutes and seconds: 3725 gives 01:02:05. The leading space
  // separates the time from the icon. Hours do not wrap, so a capture of 100 hours takes three
  // digits.
  text.format(" {:02d}:{:02d}:{:02d}", elapsed / 3600, (elapsed % 3600) / 60, elapsed % 60);

  const ImVec2 icon_size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, ICON_VIDEO);
  const ImVec2 text_size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text.c_str(), text.end());
  const float content_width = shadow + icon_size.x + text_size.x;
  const float content_height = std::max(icon_size.y, text_size.y);
  const float box_width = content_width + padding * 2.0f;
  const float box_height = content_height + padding * 2.0f;
  const float display_width = ImGui::GetIO().DisplaySize.x;
  const ImVec2 box_pos(display_width - margin - box_width, position_y);

  ImDrawList* const dl = ImGui::GetBackgroundDrawList();
  dl->AddRectFilled(box_pos, ImVec2(box_pos.x + box_width, box_pos.y + box_height), IM_COL32(0, 0, 0, 64),
                    2.0f * scale);
  const ImVec2 icon_pos(box_pos.x + padding, box_pos.y + padding);
  AddShadowedText(dl, font, icon_pos, shadow, IM_COL32(255, 0, 0, 255), ICON_VIDEO);
  AddShadowedText(dl, font, ImVec2(icon_pos.x + icon_size.x, icon_pos.y), shadow, COLOR_WHITE, text);
}

// Builds the line for one port: its icon or number, then the inputs in use. Returns false and
// leaves text untouched when the type has no info. The first format call replaces the old
// contents, so the caller can reuse one string for several ports. Ports count from 0 but are
// printed from 1.
bool ImGuiManager::FormatInputDisplayLine(SmallStringBase& text, u32 port, ControllerType type,
                                          const Controller& controller)
{
  const Controller::ControllerInfo* const info = Controller::GetControllerInfo(type);
  if (!info)
    return false;

  if (info->icon_name)
    text.format("{} {}", info->icon_name, port + 1);
  else
    text.format("{} |", port + 1);

  for (u32 i = 0; i < info->num_bindings; i++)
  {
    const Controller::BindingRow& bind = info->bindings[i];
    const float value = controller.GetBindState(bind.bind_index);
    const char* const label = bind.icon_name ? bind.icon_name : bind.name;
    switch (bind.type)
    {
    // A value of 1/255 or less counts as rest and is left out. Half travel is shown as the label
    // followed by 0.50.
    case InputBindingInfo::Type::Axis:
    case InputBindingInfo::Type::HalfAxis:
      // A stick at the end of its travel needs no figure.
      if (value >= (254.0f / 255.0f))
        text.append_format(" {}", label);
      else if (value > (1.0f / 255.0f))
        text.append_format(" {}: {:.2f}", label, value);
      break;

    case InputBindingInfo::Type::Button:
      // Buttons report a number too, and from half way on they count as pressed.
      if (value >= 0.5f)
        text.append_format(" {}", label);
      break;

    default:
      break;
    }
  }
  return true;
}

// Draws the input lines at the bottom left. Their number is needed before the first is drawn,
// since the block is placed so that its last row ends at the bottom margin. Lines too long for the
// screen are cut at the right margin.
void ImGuiManager::DrawInputDisplay(std::span<const Controller* const> controllers, const Settings& settings)
{
  const float scale = GetGlobalScale();
  const float margin = 10.0f * scale;
  const float spacing = 5.0f * scale;
  ImFont* const font = StandardFont();
  const float font_size = font->FontSize;
  const ImVec2 display_size = ImGui::GetIO().DisplaySize;

  u32 configured = 0;
  for (u32 port = 0; port < NUM_CONTROLLER_AND_CARD_PORTS; port++)
    configured += (settings.controller_types[port] != ControllerType::None) ? 1u : 0u;
  if (configured == 0)
    return;

  // The last row has no gap after it, so one spacing is taken off. With a height of 720, scale 1,
  // font size 15 and two ports, y is 720 - 10 - (2 * 20 - 5) = 675: rows start at 675 and 695, and
  // the last ends at 710.
  float y = display_size.y - margin - (static_cast<float>(configured) * (font_size + spacing) - spacing);
  const ImVec4 clip(margin, y, display_size.x - margin, display_size.y - margin);
  ImDrawList* const dl = ImGui::GetBackgroundDrawList();

  SmallString text;
  for (u32 port = 0; port < NUM_CONTROLLER_AND_CARD_PORTS && port < controllers.size(); port++)
  {
    const ControllerType type = settings.controller_types[port];
    const Controller* const controller = controllers[port];
    // The short-circuit order matters: the controller is dereferenced only after the null test. A
    // skipped port does not advance y, so later rows move up into its place.
    if (type == ControllerType::None || !controller || !FormatInputDisplayLine(text, port, type, *controller))
      continue;

    AddShadowedText(dl, font, ImVec2(margin, y), scale, COLOR_WHITE, text, &clip);
    y += font_size + spacing;
  }
}

// Stacks the pieces down the right edge, with y as the top of the next one. Text comes first, then
// the graph, which advances y, then the recording box at the position left over. The enhancements
// and input lines are placed from the bottom and do not use y.
void ImGuiManager::DrawTextOverlays(const OverlayFrameState& st)
{
  if (st.state == System::State::Shutdown || !ImGui::GetCurrentContext())
    return;

  const Settings& settings = g_settings;
  const float scale = GetGlobalScale();
  // Rounding up keeps the offsets in whole pixels and the shadow at least one pixel wide at small
  // scales: at 0.75 the margin is 8, the spacing 4 and the shadow 1.
  const float margin = std::ceil(10.0f * scale);
  const float spacing = std::ceil(5.0f * scale);
  const float shadow = std::ceil(scale);
  const ImVec2 display_size = ImGui::GetIO().DisplaySize;
  ImDrawList* const dl = ImGui::GetBackgroundDrawList();

  float y = margin;
  for (const OverlayLine& line : BuildTextColumn(st, settings))
  {
    ImFont* const font = line.standard_font ? StandardFont() : FixedFont();
    const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, line.text.c_str(), line.text.end());
    AddShadowedText(dl, font, ImVec2(display_size.x - margin - size.x, y), shadow, line.color, line.text);
    y += size.y + spacing;
  }

  const bool paused = (st.state == System::State::Paused);
  if (settings.display_show_frame_times && !paused)
    DrawFrameTimeGraph(st, scale, margin, spacing, shadow, &y);

  // Unlike the graph, the recording box stays visible while the system is paused, but a fullscreen
  // window hides it.
  if (st.capturing && !st.fullscreen_window_active)
    DrawRecordingIndicator(st, scale, margin, shadow, y);

  if (settings.display_show_enhancements && !paused)
  {
    SmallString text;
    FormatEnhancementsSummary(text, settings, st.region, st.render_api, st.hardware_renderer);
    ImFont* const font = FixedFont();
    const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text.c_str(), text.end());
    AddShadowedText(dl, font,
                    ImVec2(display_size.x - 10.0f * scale - size.x, display_size.y - 10.0f * scale - font->FontSize),
                    scale, COLOR_WHITE, text);
  }

  if (settings.display_show_inputs && !paused)
    DrawInputDisplay(st.controllers, settings);
}

// Tests for a context and for shutdown before taking the snapshot, so no values are gathered for a
// frame that would show none of them.
void ImGuiManager::RenderTextOverlays()
{
  if (!ImGui::GetCurrentContext() || System::IsShutdown())
    return;
  DrawTextOverlays(GetOverlayFrameState());
}

// Each window has its own setting. The GPU window also needs g_gpu, because it is drawn through
// that pointer.
void ImGuiManager::RenderDebugWindows()
{
  if (!ImGui::GetCurrentContext() || !System::IsValid())
    return;

  const Settings& settings = g_settings;
  if (settings.debug_show_gpu_state && g_gpu)
    g_gpu->DrawDebugStateWindow();
  if (settings.debug_show_cdrom_state)
    CDROM::DrawDebugWindow();
  if (settings.debug_show_timers_state)
    Timers::DrawDebugStateWindow();
  if (settings.debug_show_spu_state)
    SPU::DrawDebugStateWindow();
  if (settings.debug_show_mdec_state)
    MDEC::DrawDebugStateWindow();
  if (settings.debug_show_dma_state)
    DMA::DrawDebugStateWindow();
}

//////////////////////////////////////////////////////////////////////////
// Save-state selector
//////////////////////////////////////////////////////////////////////////

namespace SaveStateSelectorUI
{
namespace
{
// One row of the selector. slot counts from 1, as in the file names. The row shows the placeholder
// image when preview_texture is null. game_details is filled for global saves only, as their row
// has to tell which game the save belongs to.
struct ListEntry
{
  std::string summary;
  std::string game_details;
  std::string filename;
  std::unique_ptr<GPUTexture> preview_texture;
  s32 slot;
  bool global;
};

// Eases a number from start to target. It counts as running while current differs from target, so
// Start with two equal values leaves it idle, as does Reset.
struct AnimatedValue
{
  float current = 0.0f;
  float start = 0.0f;
  float target = 0.0f;
  float elapsed = 0.0f;
  float duration = 1.0f;

  bool IsActive() const { return current != target; }

  // Puts current at the start value at once; the movement comes from later Step calls. Step
  // divides by the duration, so it has to be above zero.
  void Start(float from, float to, float new_duration)
  {
    current = start = from;
    target = to;
    elapsed = 0.0f;
    duration = new_duration;
  }

  void Reset(float value)
  {
    current = start = target = value;
    elapsed = 0.0f;
  }

  void Step(float dt)
  {
    elapsed += dt;
    // Moves fast at first and then slows: after a fifth of the duration the factor is 1 - 2^-1.6 +
    // 0.05, about 0.72. The added 0.05 lets it reach 1 after roughly 54 percent of the duration;
    // without it the factor would still be 0.996 at the end. min stops it from going past 1.
    const float t = std::min(1.0f, 1.0f - std::pow(2.0f, -8.0f * elapsed / duration) + 0.05f);
    current = start + (target - start) * t;
    // std::clamp needs the lower bound first, so the ends change places when the value is moving
    // down.
    current = (start <= target) ? std::clamp(current, start, target) : std::clamp(current, target, start);
  }
};
} // namespace

static std::string GetSlotPath(s32 slot, bool global);
static std::string GetCurrentSlotPath();
static std::string FormatSaveTime(s64 timestamp);
static void ShowSlotOSDMessage();
static void InitializeListEntry(ListEntry* entry, System::ExtendedSaveStateInfo* info, const std::string& path,
                                s32 slot, bool global);
static void RecycleRowTextures();
static void DestroyTextures();
static void Step(bool forward, bool open_selector);

static bool s_open = false;
// Seconds since the selector was opened or last stepped, and the limit at which
// RenderOverlayWindows closes it.
static float s_open_time = 0.0f;
static float s_close_time = 0.0f;
// Counts from 0, while file names, rows and messages count from 1. GetCurrentSlot and
// GetCurrentSlotPath add the 1, so use those outside Step.
static s32 s_current_slot = 0;
static bool s_current_slot_global = false;

// Holds the game slots first and then the global ones, the same order in which Step goes through
// them. The rows stay in memory after Close.
static std::vector<ListEntry> s_slots;
// Loaded by the first Open and kept between openings until DestroyTextures drops it.
static std::shared_ptr<GPUTexture> s_placeholder_texture;

static std::string s_load_legend;
static std::string s_save_legend;
static std::string s_prev_legend;
static std::string s_next_legend;

static AnimatedValue s_scroll_animated;
// Screen position of the highlight's top edge rather than a row index, so its target also changes
// when the list scrolls.
static AnimatedValue s_background_animated;
} // namespace SaveStateSelectorUI

static const char* TR(const char* text)
{
  return Host::TranslateToCString("SaveStateSelectorUI", text);
}

// Gives an empty path for a game slot when the running game has no serial. Callers have to test
// for that before they use the path. slot counts from 1.
std::string SaveStateSelectorUI::GetSlotPath(s32 slot, bool global)
{
  if (global)
    return System::GetGlobalSaveStateFileName(slot);

  const std::string& serial = System::GetGameSerial();
  return serial.empty() ? std::string() : System::GetGameSaveStateFileName(serial, slot);
}

std::string SaveStateSelectorUI::GetCurrentSlotPath()
{
  return GetSlotPath(s_current_slot + 1, s_current_slot_global);
}

// Shows the time in the local time zone. The translated pattern is parsed at run time, so each
// translation must keep argument {0} with valid time fields, as fmt throws on a malformed pattern.
std::string SaveStateSelectorUI::FormatSaveTime(s64 timestamp)
{
  const std::time_t t = static_cast<std::time_t>(timestamp);
  std::tm tm{};
  localtime_r(&t, &tm);
  return fmt::format(fmt::runtime(TR("Saved at {0:%H:%M} on {0:%a} {0:%Y/%m/%d}.")), tm);
}

// Restarts the timer before the open test, so a call on an open selector only extends its stay,
// with the new duration. A fresh opening rebuilds the rows and the key legends.
void SaveStateSelectorUI::Open(float open_duration)
{
  s_open_time = 0.0f;
  s_close_time = open_duration;
  if (s_open)
    return;

  if (!s_placeholder_texture)
    s_placeholder_texture = ImGuiFullscreen::LoadTexture("no-save.png");

  s_open = true;
  RefreshList(System::GetGameSerial());

  // Bindings are read from the settings at each fresh opening, so a changed hotkey appears the
  // next time the selector is opened.
  const auto legend = [](std::string* dest, const char* key, const char* label)
  {
    SmallString binding = Host::GetSmallStringSettingValue("Hotkeys", key);
    InputManager::PrettifyInputBinding(binding);
    *dest = fmt::format("{} - {}", binding.view(), TR(label));
  };
  legend(&s_load_legend, "LoadSelectedSaveState", "Load");
  legend(&s_save_legend, "SaveSelectedSaveState", "Save");
  legend(&s_prev_legend, "SelectPreviousSaveStateSlot", "Select Previous");
  legend(&s_next_legend, "SelectNextSaveStateSlot", "Select Next");
}

// Rows and textures are kept on purpose of order: RenderOverlayWindows calls this after queuing
// its images, and ImGui's draw data refers to those textures until it has been rendered.
void SaveStateSelectorUI::Close()
{
  s_open = false;
  s_load_legend = {};
  s_save_legend = {};
  s_prev_legend = {};
  s_next_legend = {};
}

bool SaveStateSelectorUI::IsOpen()
{
  return s_open;
}

s32 SaveStateSelectorUI::GetCurrentSlot()
{
  return s_current_slot + 1;
}

bool SaveStateSelectorUI::IsCurrentSlotGlobal()
{
  return s_current_slot_global;
}

// Moves by one slot through the game and global slots as a single loop. Going forward from the
// last slot of one group leads to the first of the other, and going back from the first leads to
// the other's last. With 10 slots, index 9 forward becomes index 0 with the global flag flipped.
void SaveStateSelectorUI::Step(bool forward, bool open_selector)
{
  const s32 last = System::PER_GAME_SAVE_STATE_SLOTS - 1;
  if (forward ? (s_current_slot == last) : (s_current_slot == 0))
  {
    s_current_slot = forward ? 0 : last;
    // A game without a serial has no game slots; wrapping onto them would select a slot without a file.
    if (s_current_slot_global ? !System::GetGameSerial().empty() : true)
      s_current_slot_global = !s_current_slot_global;
  }
  else
  {
    s_current_slot += forward ? 1 : -1;
  }

  // Open resets the timer itself; the second reset is for a selector that is already open, so that
  // each step keeps it on screen. Without the selector, a message names the chosen slot.
  if (open_selector)
  {
    if (!s_open)
      Open(DEFAULT_OPEN_TIME);
    s_open_time = 0.0f;
  }
  else
  {
    ShowSlotOSDMessage();
  }
}

void SaveStateSelectorUI::SelectNextSlot(bool open_selector)
{
  Step(true, open_selector);
}

void SaveStateSelectorUI::SelectPreviousSlot(bool open_selector)
{
  Step(false, open_selector);
}

void SaveStateSelectorUI::ShowSlotOSDMessage()
{
  const std::string path = GetCurrentSlotPath();
  FILESYSTEM_STAT_DATA sd;
  // The empty path is ruled out before the file is looked up. An empty path and a missing file
  // both read as no save.
  const std::string time = (!path.empty() && FileSystem::StatFile(path.c_str(), &sd))
                               ? FormatSaveTime(sd.ModificationTime)
                               : TR("no save yet");
  const s32 slot = GetCurrentSlot();
  Host::AddIconOSDMessage("ShowSlotOSDMessage", ICON_SEARCH,
                          s_current_slot_global
                              ? fmt::format(fmt::runtime(TR("Global Save Slot {0} selected ({1}).")), slot, time)
                              : fmt::format(fmt::runtime(TR("Save Slot {0} selected ({1}).")), slot, time),
                          2.5f);
}

// Ends in a failure message for a missing path, an attempt to load, or a notice that the slot is
// empty. The selector closes in all three cases, even when loading fails.
void SaveStateSelectorUI::LoadCurrentSlot()
{
  const std::string path = GetCurrentSlotPath();
  const s32 slot = GetCurrentSlot();
  if (path.empty())
  {
    // The game has no serial, so its slots have no file; saying so beats a press that does nothing.
    Host::AddKeyedOSDMessage(
        "LoadState",
        fmt::format(fmt::runtime(Host::TranslateToStringView("OSDMessage", "Failed to load state from slot {0}:\n{1}")),
                    slot, TR("The running game has no serial, so it has no game slots.")),
        Host::OSD_ERROR_DURATION);
  }
  else if (FileSystem::FileExists(path.c_str()))
  {
    Error error;
    if (!System::LoadState(path.c_str(), &error, true))
    {
      Host::AddKeyedOSDMessage("LoadState",
                               fmt::format(fmt::runtime(Host::TranslateToStringView(
                                               "OSDMessage", "Failed to load state from slot {0}:\n{1}")),
                                           slot, error.GetDescription()),
                               Host::OSD_ERROR_DURATION);
    }
  }
  else
  {
    Host::AddIconOSDMessage("LoadState", ICON_SD_CARD,
                            s_current_slot_global
                                ? fmt::format(fmt::runtime(TR("No save state found in Global Slot {}.")), slot)
                                : fmt::format(fmt::runtime(TR("No save state found in Slot {}.")), slot),
                            Host::OSD_INFO_DURATION);
  }

  Close();
}

void SaveStateSelectorUI::SaveCurrentSlot()
{
  const std::string path = GetCurrentSlotPath();
  const s32 slot = GetCurrentSlot();
  Error error;
  bool saved;
  if (path.empty())
  {
    // Filled in by hand so that a missing path and a failed save go through the same message
    // below.
    Error::SetStringView(&error, TR("The running game has no serial, so it has no game slots."));
    saved = false;
  }
  else
  {
    saved = System::SaveState(path.c_str(), &error, g_settings.create_save_state_backups);
  }

  if (!saved)
  {
    Host::AddIconOSDMessage(
        "SaveState", ICON_WARNING,
        fmt::format(fmt::runtime(Host::TranslateToStringView("OSDMessage", "Failed to save state to slot {0}:\n{1}")),
                    slot, error.GetDescription()),
        Host::OSD_ERROR_DURATION);
  }

  Close();
}

// Gives the previews back to the device for reuse, or just frees them when there is no device. It
// has to run before s_slots is cleared, since clearing would destroy the textures instead. Rows
// that stay in the list fall back to the placeholder.
void SaveStateSelectorUI::RecycleRowTextures()
{
  for (ListEntry& entry : s_slots)
  {
    if (entry.preview_texture && g_gpu_device)
      g_gpu_device->RecycleTexture(std::move(entry.preview_texture));
    entry.preview_texture.reset();
  }
}

// Fills a row from the info of an existing save. The text is set before the device test, so
// without a device the row still reads correctly and only lacks its preview.
void SaveStateSelectorUI::InitializeListEntry(ListEntry* entry, System::ExtendedSaveStateInfo* info,
                                              const std::string& path, s32 slot, bool global)
{
  if (global)
    entry->game_details = fmt::format(fmt::runtime(TR("{} ({})")), info->title, info->serial);

  entry->summary = FormatSaveTime(info->timestamp);
  entry->filename = Path::GetFileName(path);
  entry->slot = slot;
  entry->global = global;

  if (!g_gpu_device)
    return;

  if (entry->preview_texture)
    g_gpu_device->RecycleTexture(std::move(entry->preview_texture));
  entry->preview_texture.reset();

  const RGBA8Image& image = info->screenshot;
  // An image with no width or height cannot become a texture, so the preview stays null and the
  // placeholder is drawn.
  if (image.GetWidth() != 0 && image.GetHeight() != 0)
  {
    // The last argument is the length of one image row in bytes, at 4 bytes per RGBA8 pixel: a
    // width of 128 gives 512.
    entry->preview_texture =
        g_gpu_device->FetchTexture(image.GetWidth(), image.GetHeight(), 1, 1, 1, GPUTexture::Type::Texture,
                                   GPUTexture::Format::RGBA8, image.GetPixels(), image.GetWidth() * 4);
  }
  if (!entry->preview_texture)
    ERROR_LOG("Failed to upload save state image to GPU");
}

// Replaces the whole list through CallOnDeviceThread, as it both gives back and creates textures.
// serial is captured by reference and has to stay alive until the lambda has run. Without a valid
// system the list ends up empty, and without a serial it holds global slots only.
void SaveStateSelectorUI::RefreshList(const std::string& serial)
{
  GPUDevice::CallOnDeviceThread(
      [&serial]()
      {
        RecycleRowTextures();
        s_slots.clear();
        if (!System::IsValid())
          return;

        const auto add_rows = [](const std::string& game_serial, bool global)
        {
          for (s32 slot = 1; slot <= System::PER_GAME_SAVE_STATE_SLOTS; slot++)
          {
            const std::string path =
                global ? System::GetGlobalSaveStateFileName(slot) : System::GetGameSaveStateFileName(game_serial, slot);
            ListEntry entry{};
            // A slot gets a row even when no info comes back, so an empty slot can still be
            // highlighted and chosen for saving.
            if (std::optional<System::ExtendedSaveStateInfo> info = System::GetExtendedSaveStateInfo(path.c_str()))
            {
              InitializeListEntry(&entry, &info.value(), path, slot, global);
            }
            else
            {
              entry.summary = TR("No save present in this slot.");
              entry.slot = slot;
              entry.global = global;
            }
            s_slots.push_back(std::move(entry));
          }
        };

        if (!serial.empty())
          add_rows(serial, false);
        add_rows(std::string(), true);
      });
}

void SaveStateSelectorUI::ClearList()
{
  GPUDevice::CallOnDeviceThread(
      []()
      {
        RecycleRowTextures();
        s_slots.clear();
      });
}

// Puts the selection back on the first game slot and stops both animations, so that the next list
// does not glide in from an old position. The open flag is left alone.
void SaveStateSelectorUI::Clear()
{
  ClearList();
  s_current_slot = 0;
  s_current_slot_global = false;
  s_scroll_animated.Reset(0.0f);
  s_background_animated.Reset(0.0f);
}

// Meant for the device thread, which DestroyOverlayTextures takes care of. Closing first keeps
// RenderOverlayWindows idle until Open has loaded the placeholder and rebuilt the rows.
void SaveStateSelectorUI::DestroyTextures()
{
  Close();
  RecycleRowTextures();
  s_placeholder_texture.reset();
}

void ImGuiManager::DestroyOverlayTextures()
{
  GPUDevice::CallOnDeviceThread(&SaveStateSelectorUI::DestroyTextures);
}

// Draws the selector centred on the screen and runs its timer. The window takes no mouse or
// navigation input, so the selection changes only through the slot functions.
void ImGuiManager::RenderOverlayWindows()
{
  using namespace SaveStateSelectorUI;
  if (!ImGui::GetCurrentContext() || !s_open || !System::IsValid())
    return;

  const float scale = GetGlobalScale();
  const float padding = 10.0f * scale;
  const ImVec2 image_size(128.0f * scale, 96.0f * scale);
  const float window_width = 600.0f * scale;
  const float window_height = 420.0f * scale;
  const float dt = ImGui::GetIO().DeltaTime;

  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 15.0f * scale);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(15.0f * scale, 15.0f * scale));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.11f, 0.15f, 0.17f, 0.8f));
  ImGui::SetNextWindowSize(ImVec2(window_width, window_height), ImGuiCond_Always);
  ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));

  static constexpr ImGuiWindowFlags passive_flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMouseInputs |
                                                    ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNavInputs |
                                                    ImGuiWindowFlags_NoNavFocus;
  if (ImGui::Begin("##save_state_selector", nullptr, passive_flags | ImGuiWindowFlags_NoScrollbar))
  {
    const ImGuiStyle& style = ImGui::GetStyle();
    // Space kept free below the list for the legend: two lines of text, matching the two rows of
    // its table, and three gaps.
    const float legend_height = 2.0f * ImGui::GetFontSize() + 3.0f * style.ItemSpacing.y;
    if (ImGui::BeginChild("##item_list", ImVec2(-1.0f, ImGui::GetContentRegionAvail().y - legend_height), false,
                          passive_flags | ImGuiWindowFlags_NoBackground))
    {
      // Rounded down to whole pixels. At scale 1 a row is 2 * 10 + 96 = 116 high.
      const ImVec2 row_size(std::floor(window_width - 2.0f * 15.0f * scale - style.ScrollbarSize),
                            std::floor(2.0f * padding + image_size.y));
      // InnerRect gives the visible part of the list in screen coordinates. The row positions
      // below come from GetCursorScreenPos, so the two can be compared directly.
      ImGuiWindow* const list = ImGui::GetCurrentWindow();
      const float visible_top = list->InnerRect.Min.y;
      const float visible_bottom = list->InnerRect.Max.y;
      ImFont* const fixed_font = FixedFont();

      for (size_t i = 0; i < s_slots.size(); i++)
      {
        const ListEntry& entry = s_slots[i];
        const float row_y = static_cast<float>(i) * row_size.y;
        ImGui::SetCursorPos(ImVec2(0.0f, row_y));
        const ImVec2 row_pos = ImGui::GetCursorScreenPos();

        if (entry.slot == GetCurrentSlot() && entry.global == s_current_slot_global)
        {
          const float row_top = row_pos.y;
          const float row_bottom = row_pos.y + row_size.y;
          const float scroll = ImGui::GetScrollY();
          const bool inside = (row_top >= visible_top && row_bottom <= visible_bottom);
          if (!inside || s_scroll_animated.IsActive())
          {
            // Scrolls just far enough to bring the row to the nearer edge. With 300 pixels visible
            // and no scroll yet, the row at index 3 covers 348 to 464 at scale 1, so wanted is 464
            // - 300 = 164. For a row already inside, wanted is the present scroll, which brings a
            // running animation to rest there.
            float wanted = scroll;
            if (row_top < visible_top)
              wanted = scroll - (visible_top - row_top);
            else if (row_bottom > visible_bottom)
              wanted = scroll + (row_bottom - visible_bottom);
            // Starts only for a new target. A restart in every frame would keep setting the
            // elapsed time back to zero.
            if (wanted != s_scroll_animated.target)
              s_scroll_animated.Start(scroll, wanted, 0.25f);
          }
          if (s_scroll_animated.IsActive())
          {
            s_scroll_animated.Step(dt);
            ImGui::SetScrollY(s_scroll_animated.current);
          }

          // The row moves on screen while the list scrolls, so the target can change in every
          // frame. Stepping before the restart lets the highlight advance in such frames; Start
          // alone would reset the elapsed time and hold it in place.
          if (s_background_animated.target != row_top)
          {
            if (s_background_animated.IsActive())
              s_background_animated.Step(dt);
            s_background_animated.Start(s_background_animated.current, row_top, 0.15f);
          }
          else if (s_background_animated.IsActive())
          {
            s_background_animated.Step(dt);
          }

          const ImVec2 highlight_pos(row_pos.x, s_background_animated.current);
          // Drawn before this row's image and text, so that they lie on top of it.
          ImGui::GetWindowDrawList()->AddRectFilled(
              highlight_pos, ImVec2(highlight_pos.x + row_size.x, highlight_pos.y + row_size.y),
              ImGui::GetColorU32(ImVec4(0.22f, 0.30f, 0.34f, 0.9f)), 15.0f * scale);
        }

        GPUTexture* const image = entry.preview_texture ? entry.preview_texture.get() : s_placeholder_texture.get();
        // Both textures can be null, for example when the placeholder did not load. The text then
        // keeps its column and the image area stays empty.
        if (image)
        {
          ImGui::SetCursorPos(ImVec2(padding, row_y + padding));
          ImGui::Image(reinterpret_cast<ImTextureID>(image), image_size);
        }

        const float text_x = image_size.x + 2.0f * padding;
        ImGui::SetCursorPos(ImVec2(text_x, row_y + padding));
        ImGui::TextUnformatted(entry.global ? fmt::format(fmt::runtime(TR("Global Slot {}")), entry.slot).c_str()
                                            : fmt::format(fmt::runtime(TR("Game Slot {}")), entry.slot).c_str());
        if (entry.global)
        {
          ImGui::SetCursorPosX(text_x);
          ImGui::TextUnformatted(entry.game_details.c_str());
        }
        ImGui::SetCursorPosX(text_x);
        ImGui::TextUnformatted(entry.summary.c_str());
        ImGui::SetCursorPosX(text_x);
        ImGui::PushFont(fixed_font);
        ImGui::TextUnformatted(entry.filename.c_str());
        ImGui::PopFont();

        // Returns to the row's origin and reserves its full size, so that the scroll range covers
        // whole rows even where the text is shorter than the image.
        ImGui::SetCursorPos(ImVec2(0.0f, row_y));
        ImGui::Dummy(row_size);
      }
    }
    // As with End, EndChild is due whatever BeginChild returned.
    ImGui::EndChild();

    if (ImGui::BeginChild("##legend", ImVec2(-1.0f, -1.0f), false,
                          passive_flags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBackground))
    {
      ImGui::SetCursorPosX(padding);
      if (ImGui::BeginTable("table", 2))
      {
        // The table fills from left to right, so this order puts load above save in the left
        // column and previous above next in the right one.
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(s_load_legend.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(s_prev_legend.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(s_save_legend.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(s_next_legend.c_str());
        ImGui::EndTable();
      }
    }
    ImGui::EndChild();
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);

  // The time is added after drawing, so the selector appears for at least one frame however short
  // its duration is.
  s_open_time += dt;
  if (s_open_time >= s_close_time)
    Close();
}

//////////////////////////////////////////////////////////////////////////
// Loading screen
//////////////////////////////////////////////////////////////////////////

static void DrawLoadingScreen(std::string_view message, int progress_min, int progress_max, int progress_value)
{
  const float scale = ImGuiManager::GetGlobalScale();
  const float width = 400.0f * scale;
  // A maximum that is not above the minimum means there is no progress to show. The box is then
  // lower and holds only the centred message.
  const bool has_progress = (progress_min < progress_max);
  const ImVec2 display_size = ImGui::GetIO().DisplaySize;

  // The frame the last presentation opened is dropped; this one is presented at once.
  ImGui::EndFrame();
  ImGui::NewFrame();

  static constexpr ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
      ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMouseInputs |
      ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;

  const float logo_size = 260.0f * scale;
  ImGui::SetNextWindowSize(ImVec2(logo_size, logo_size), ImGuiCond_Always);
  ImGui::SetNextWindowPos(ImVec2(display_size.x * 0.5f, display_size.y * 0.5f - 50.0f * scale), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  if (ImGui::Begin("LoadingScreenLogo", nullptr, flags | ImGuiWindowFlags_NoBackground))
  {
    if (GPUTexture* logo = ImGuiFullscreen::GetCachedTexture("images/quellbrook.png"))
      ImGui::Image(reinterpret_cast<ImTextureID>(logo), ImVec2(logo_size, logo_size));
  }
  ImGui::End();

  const float padding = 15.0f * scale;
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 15.0f * scale);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(padding, padding));
  ImGui::SetNextWindowSize(ImVec2(width, (has_progress ? 80.0f : 50.0f) * scale), ImGuiCond_Always);
  ImGui::SetNextWindowPos(ImVec2(display_size.x * 0.5f, display_size.y * 0.5f + 100.0f * scale), ImGuiCond_Always,
                          ImVec2(0.5f, 0.0f));
  if (ImGui::Begin("LoadingScreen", nullptr, flags))
  {
    if (has_progress)
    {
      ImGui::TextUnformatted(message.data(), message.data() + message.size());

      TinyString progress;
      progress.format("{}/{}", progress_value, progress_max);
      ImGui::SameLine();
      // Right aligned inside the padding: with a width of 400, padding of 15 and a text 40 wide,
      // it starts at 345.
      ImGui::SetCursorPosX(width - padding - ImGui::CalcTextSize(progress.c_str(), progress.end()).x);
      ImGui::TextUnformatted(progress.c_str(), progress.end());
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 5.0f);
      ImGui::ProgressBar(static_cast<float>(progress_value) / static_cast<float>(progress_max - progress_min),
                         ImVec2(-1.0f, 0.0f), "");
      INFO_LOG("{}: {}", message, progress.view());
    }
    else
    {
      const float message_width = ImGui::CalcTextSize(message.data(), message.data() + message.size()).x;
      ImGui::SetCursorPosX((width - message_width) * 0.5f);
      ImGui::TextUnformatted(message.data(), message.data() + message.size());
      INFO_LOG("{}", message);
    }
  }
  ImGui::End();
  ImGui::PopStyleVar(2);

  ImGui::EndFrame();
  ImGui::Render();
  // If presenting cannot begin, this frame is simply not shown. Both paths go on to open a new
  // frame.
  if (g_gpu_device->BeginPresent(false, 0xFF000000u))
  {
    g_gpu_device->RenderImGui(ImGui::GetDrawData());
    g_gpu_device->EndPresent(false);
  }
  // Leaves a frame open, as there was on entry, so that the caller can go on issuing ImGui calls
  // and its own EndFrame has a match.
  ImGui::NewFrame();
}

// Shows the message at once, or only logs it when there is nothing to draw with or a window is
// still being built. DrawLoadingScreen relies on the device test made here and has none of its
// own.
void Host::DisplayLoadingScreen(std::string_view message, int progress_min, int progress_max, int progress_value)
{
  ImGuiContext* const context = ImGui::GetCurrentContext();
  if (!g_gpu_device || !context)
  {
    INFO_LOG("{}: {}/{}", message, progress_value, progress_max);
    return;
  }

  // Between frames only the implicit fallback window is on the stack. Inside a window (a settings toggle applying
  // settings at once) the frame is half built and cannot be ended here.
  if (context->CurrentWindowStack.Size > 1)
  {
    INFO_LOG("{}: {}/{}", message, progress_value, progress_max);
    return;
  }

  // Copying a string_view does not copy its characters, so the caller's text has to stay alive
  // until the drawing is done.
  GPUDevice::CallOnDeviceThread([message, progress_min, progress_max, progress_value]()
                                { DrawLoadingScreen(message, progress_min, progress_max, progress_value); });
}

/*
 * Draws one table row per timer from the state that Internal::GetState returns. The window only
 * reads that state: it decodes each counter's mode bits into text and changes nothing. The text is
 * rebuilt on each call, so no copy of the counters is kept between frames.
 */
#include "util/imgui/imgui_manager.h"

#include "core/hw/timers.h"
#include "core/hw/timers_private.h"
#include "core/system/host.h"

#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <string_view>

// The timers debug window.

void Timers::DrawDebugStateWindow()
{
  static constexpr std::array<const char*, 4> sync_mode_names = {
      {"PauseOnGate", "ResetOnGate", "ResetAndRunOnGate", "FreeRunOnGate"}};
  static constexpr std::array<std::array<const char*, 2>, NUM_TIMERS> clock_source_names = {
      {{{"SysClk", "DotClk"}}, {{"SysClk", "HBlank"}}, {{"SysClk", "SysClk/8"}}}};
  static constexpr ImVec4 running_color{1.0f, 1.0f, 1.0f, 1.0f};
  static constexpr ImVec4 stopped_color{0.5f, 0.5f, 0.5f, 1.0f};

  const float scale = Host::GetOSDScale();
  ImGui::SetNextWindowSize(ImVec2(800.0f * scale, 115.0f * scale), ImGuiCond_FirstUseEver);
  if (!ImGui::Begin("Timer State", nullptr))
  {
    // ImGui requires End for each Begin, even when Begin returns false for a collapsed or hidden
    // window.
    ImGui::End();
    return;
  }

  static constexpr std::array<const char*, 10> columns = {
      {"#", "Value", "Target", "Sync", "Reset", "IRQ", "IRQRepeat", "IRQToggle", "Clock Source", "Reached"}};
  if (ImGui::BeginTable("timers", static_cast<int>(columns.size()), ImGuiTableFlags_Borders))
  {
    for (const char* column : columns)
      ImGui::TableSetupColumn(column);
    ImGui::TableHeadersRow();

    for (u32 i = 0; i < NUM_TIMERS; i++)
    {
      const CounterState& cs = Internal::GetState().counters[i];
      const ImVec4& color = cs.running ? running_color : stopped_color;
      // Each call fills the next column, so the ten calls below must keep the order of the column
      // names. The explicit length lets printf-style code print a view that need not end in a
      // null.
      const auto cell = [&color](std::string_view text)
      {
        ImGui::TableNextColumn();
        ImGui::TextColored(color, "%.*s", static_cast<int>(text.size()), text.data());
      };

      ImGui::TableNextRow();
      cell(fmt::format("{}", i));
      cell(fmt::format("{}", cs.counter));
      cell(fmt::format("{}", cs.target));
      // Bits 1-2 pick the name, and only count while bit 0 is set: mode 0x5 gives (5 >> 1) & 3 =
      // 2, ResetAndRunOnGate.
      cell((cs.mode & MODE_SYNC_ENABLE) ? sync_mode_names[(cs.mode >> 1) & 3] : "Disabled");
      cell((cs.mode & MODE_RESET_AT_TARGET) ? "@Target" : "@Overflow");
      cell(fmt::format("{}{}", (cs.mode & MODE_IRQ_AT_TARGET) ? "Target " : "",
                       (cs.mode & MODE_IRQ_ON_OVERFLOW) ? "Overflow" : ""));
      cell((cs.mode & MODE_IRQ_REPEAT) ? "Yes" : "No");
      cell((cs.mode & MODE_IRQ_TOGGLE) ? "Yes" : "No");
      cell(fmt::format("{}{}", clock_source_names[i][cs.external_clock ? 1 : 0],
                       cs.external_active ? " (External)" : ""));
      cell(fmt::format("{}{}", (cs.mode & MODE_REACHED_TARGET) ? "Target " : "",
                       (cs.mode & MODE_REACHED_OVERFLOW) ? "Overflow" : ""));
    }

    // EndTable belongs inside the branch, since ImGui allows it only after BeginTable returned
    // true.
    ImGui::EndTable();
  }

  ImGui::End();
}

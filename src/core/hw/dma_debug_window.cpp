/*
 * Draws one table row per DMA channel straight from the live state, which it reads through a const
 * reference and never changes. Direction, chopping, mode and busy come from the channel's own
 * CHCR. Enable, priority and interrupt bits are cut out of the shared DPCR and DICR by channel
 * index.
 */
#include "util/imgui/imgui_manager.h"

#include "core/hw/dma.h"
#include "core/hw/dma_private.h"
#include "core/system/host.h"

#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <string_view>

// The dma debug window.

void DMA::DrawDebugStateWindow()
{
  static constexpr std::array<const char*, 4> sync_mode_names = {{"Manual", "Request", "LinkedList", "Reserved"}};
  static constexpr ImVec4 active_color{1.0f, 1.0f, 1.0f, 1.0f};
  static constexpr ImVec4 inactive_color{0.4f, 0.4f, 0.4f, 1.0f};

  const float scale = Host::GetOSDScale();
  ImGui::SetNextWindowSize(ImVec2(850.0f * scale, 250.0f * scale), ImGuiCond_FirstUseEver);
  if (!ImGui::Begin("DMA State", nullptr))
  {
    // ImGui needs End() even when Begin() returns false; EndTable(), by contrast, may only follow
    // a BeginTable() that returned true.
    ImGui::End();
    return;
  }

  // The order must match the cell() calls below, since each call simply moves to the next column.
  static constexpr std::array<const char*, 10> columns = {
      {"#", "Req", "Direction", "Chopping", "Mode", "Busy", "Enable", "Priority", "IRQ", "Flag"}};
  if (ImGui::BeginTable("channels", static_cast<int>(columns.size()), ImGuiTableFlags_Borders))
  {
    for (const char* column : columns)
      ImGui::TableSetupColumn(column);
    ImGui::TableHeadersRow();

    const auto cell = [](bool active, std::string_view text)
    {
      ImGui::TableNextColumn();
      // The explicit length is needed because a string_view need not be null-terminated.
      ImGui::TextColored(active ? active_color : inactive_color, "%.*s", static_cast<int>(text.size()), text.data());
    };

    const u32 dicr = Internal::GetState().dicr;
    for (u32 i = 0; i < NUM_CHANNELS; i++)
    {
      const ChannelState& cs = Internal::GetState().channels[i];
      const u32 chcr = cs.chcr;
      const bool chopping = (chcr & CHCR_CHOPPING) != 0;
      const bool busy = (chcr & CHCR_BUSY) != 0;
      // Each channel has four DPCR bits, priority in the low three and enable on top: with
      // 0x07654321, channel 2 has nibble 3, so priority 3 and disabled.
      const bool enabled = (Internal::GetState().dpcr >> (i * 4 + 3)) & 1;
      const bool irq_enabled = (dicr >> (16 + i)) & 1;
      const bool flag = (dicr >> (24 + i)) & 1;

      ImGui::TableNextRow();
      cell(true, fmt::format("{} {}", i, s_channel_names[i]));
      cell(cs.request, cs.request ? "Yes" : "No");
      cell(true, fmt::format("{} {}", (chcr & CHCR_TO_DEVICE) ? "FromRAM" : "ToRAM",
                             (chcr & CHCR_STEP_BACKWARD) ? "Addr-" : "Addr+"));
      // Both windows are powers of two from 1 to 128, shown even with chopping off; field values 3
      // and 2 print as 8/4.
      cell(chopping,
           fmt::format("{}/{}/{}", chopping ? "Yes" : "No", 1u << ((chcr >> 16) & 7), 1u << ((chcr >> 20) & 7)));
      cell(true, sync_mode_names[static_cast<u32>(GetSyncMode(chcr))]);
      cell(busy, fmt::format("{}{}", busy ? "Busy" : "Idle", (chcr & CHCR_TRIGGER) ? " (Trigger)" : ""));
      cell(enabled, enabled ? "Enabled" : "Disabled");
      cell(enabled, fmt::format("{}", (Internal::GetState().dpcr >> (i * 4)) & 7));
      cell(irq_enabled, irq_enabled ? "Enabled" : "Disabled");
      cell(flag, flag ? "IRQ" : "");
    }

    ImGui::EndTable();
  }

  ImGui::End();
}

/*
 * Draws the decoder's live state as an ImGui window: FIFO fill levels, the block and coefficient
 * in progress, and the status word split into its fields. The decoder values come through
 * Internal::GetState(), a const reference, so drawing changes nothing in the decoder. Numbers that
 * pick a name are clamped or masked to their table's length first.
 */
#include "util/imgui/imgui_manager.h"

#include "core/hw/mdec.h"
#include "core/hw/mdec_private.h"
#include "core/system/host.h"

#include <fmt/format.h>
#include <imgui.h>

#include <array>
#include <string_view>

// The mdec debug window.

void MDEC::DrawDebugStateWindow()
{
  // Indexed by the value of State, so the order must follow the enum; State::Idle shows as "None".
  static constexpr std::array<const char*, 6> state_names = {
      {"None", "Decoding Macroblock", "Writing Macroblock", "SetIqTab", "SetScale", "NoCommand"}};
  static constexpr std::array<const char*, 7> block_names = {{"Crblk", "Cbblk", "Y1", "Y2", "Y3", "Y4", "Output"}};
  // Indexed by status bits 16-18, which number the blocks differently from `current_block`: Y1 is
  // 0 here but 2 in block_names.
  static constexpr std::array<const char*, 8> status_block_names = {{"Y1", "Y2", "Y3", "Y4", "Cr", "Cb", "?", "?"}};
  // Same order as OutputDepth, where 24-bit (2) comes before 15-bit (3).
  static constexpr std::array<const char*, 4> depth_names = {{"4-bit", "8-bit", "24-bit", "15-bit"}};
  const auto yes_no = [](bool value) { return value ? "Yes" : "No"; };

  const float scale = Host::GetOSDScale();
  ImGui::SetNextWindowSize(ImVec2(300.0f * scale, 350.0f * scale), ImGuiCond_FirstUseEver);
  if (!ImGui::Begin("MDEC State"))
  {
    // ImGui requires End() even when Begin() returns false.
    ImGui::End();
    return;
  }

  const u32 in_size = Internal::GetState().data_in_fifo.GetSize();
  const u32 out_size = Internal::GetState().data_out_fifo.GetSize();
  ImGui::Text("Blocks Decoded: %u", Internal::GetState().total_blocks_decoded);
  // Input entries are halfwords and output entries are words, hence the factors 2 and 4.
  ImGui::Text("Data-In FIFO Size: %u (%u bytes)", in_size, in_size * 2);
  ImGui::Text("Data-Out FIFO Size: %u (%u bytes)", out_size, out_size * 4);
  ImGui::Text("DMA Enable: %s%s", Internal::GetState().enable_dma_in ? "In " : "",
              Internal::GetState().enable_dma_out ? "Out" : "");
  ImGui::Text("Current State: %s", state_names[std::min<u32>(static_cast<u8>(Internal::GetState().state), 5)]);
  ImGui::Text("Current Block: %s", block_names[std::min<u32>(Internal::GetState().current_block, BLOCK_OUTPUT)]);
  ImGui::Text("Current Coefficient: %u", Internal::GetState().current_coefficient);

  if (ImGui::CollapsingHeader("Status", ImGuiTreeNodeFlags_DefaultOpen))
  {
    const u32 status = Internal::GetState().status;
    ImGui::Text("Data-Out FIFO Empty: %s", yes_no(status & StatusBits::DataOutFIFOEmpty));
    ImGui::Text("Data-In FIFO Full: %s", yes_no(status & StatusBits::DataInFIFOFull));
    ImGui::Text("Command Busy: %s", yes_no(status & StatusBits::CommandBusy));
    ImGui::Text("Data-In Request: %s", yes_no(status & StatusBits::DataInRequest));
    ImGui::Text("Output Depth: %s", depth_names[(status >> 25) & 3u]);
    ImGui::Text("Output Signed: %s", yes_no(status & StatusBits::OutputSigned));
    ImGui::Text("Output Bit 15: %s", yes_no(status & StatusBits::OutputBit15));
    ImGui::Text("Current Block: %s", status_block_names[(status >> 16) & 7u]);
    // Widened through s16 because the count runs down to FFFFh, which then shows as -1 instead of
    // 65535.
    ImGui::Text("Parameter Words Remaining: %d", static_cast<s32>(static_cast<s16>(status & 0xFFFFu)));
  }

  ImGui::End();
}

/*
 * Draws a collapsible two-column ImGui table showing the renderer settings that are really in
 * force, after combining options that depend on each other, not the raw switches. Labels go in the
 * left column and values in the right, and an explicit column step after each cell keeps the pairs
 * aligned.
 */
#include "util/imgui/imgui_manager.h"

#include "core/gpu/gpu_hw.h"
#include "core/system/settings.h"

#include <imgui.h>

void GPU_HW_Backend::DrawRendererStats()
{
  if (!ImGui::CollapsingHeader("Renderer Statistics", ImGuiTreeNodeFlags_DefaultOpen))
    return;

  static constexpr ImVec4 active_color{1.0f, 1.0f, 1.0f, 1.0f};
  static constexpr ImVec4 inactive_color{0.4f, 0.4f, 0.4f, 1.0f};
  const auto enabled_text = [](bool enabled) { return enabled ? "Enabled" : "Disabled"; };
  const auto row = [](const char* label)
  {
    ImGui::TextUnformatted(label);
    ImGui::NextColumn();
  };

  // The column count stays in force in the ImGui window until it is set back, so the closing call
  // with 1 must be reached from here.
  ImGui::Columns(2);
  ImGui::SetColumnWidth(0, 200.0f * Host::GetOSDScale());

  const u32 scale = m_resolution_scale;
  row("Resolution Scale:");
  ImGui::Text("%u (VRAM %ux%u)", scale, VRAM_WIDTH * scale, VRAM_HEIGHT * scale);
  ImGui::NextColumn();

  const auto [display_width, display_height] = m_gpu->GetEffectiveDisplayResolution(true);
  row("Effective Display Resolution:");
  ImGui::Text("%ux%u", display_width, display_height);
  ImGui::NextColumn();

  row("True Color:");
  ImGui::TextUnformatted(enabled_text(m_true_color));
  ImGui::NextColumn();

  row("Debanding:");
  // Debanding depends on true colour: with the setting on and true colour off, the row reads
  // Disabled.
  ImGui::TextUnformatted(enabled_text(m_true_color && g_settings.gpu_debanding));
  ImGui::NextColumn();

  row("Scaled Dithering:");
  // At native scale this reads Disabled whatever the setting says.
  ImGui::TextUnformatted(enabled_text(scale > 1 && g_settings.gpu_scaled_dithering));
  ImGui::NextColumn();

  row("Texture Filtering:");
  ImGui::TextUnformatted(Settings::GetTextureFilterDisplayName(m_texture_filtering));
  ImGui::NextColumn();

  const bool pgxp = g_settings.gpu_pgxp_enable;
  row("PGXP:");
  ImGui::TextColored(pgxp ? active_color : inactive_color, "Geom");
  ImGui::SameLine();
  ImGui::TextColored((pgxp && g_settings.gpu_pgxp_culling) ? active_color : inactive_color, "Cull");
  ImGui::SameLine();
  ImGui::TextColored((pgxp && g_settings.gpu_pgxp_texture_correction) ? active_color : inactive_color, "Tex");
  ImGui::SameLine();
  ImGui::TextColored((pgxp && g_settings.gpu_pgxp_vertex_cache) ? active_color : inactive_color, "Cache");
  ImGui::NextColumn();

  ImGui::Columns(1);
}

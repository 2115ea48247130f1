/*
 * Formats the GPU's current registers and derived display timing as text in an ImGui window,
 * rebuilt at each call. The renderer's own statistics come first, then a collapsible section for
 * the status register and one for the CRTC. Status lines are picked bit by bit out of gpustat,
 * while the CRTC section reads crtc_state and splits its packed range and address fields. Nothing
 * here writes to either.
 */
#include "util/imgui/imgui_manager.h"

#include "core/gpu/gpu.h"
#include "core/system/host.h"
#include "core/system/settings.h"

#include <imgui.h>

// The GPU debug window: live status bits and CRTC state.

void GPU::DrawDebugStateWindow()
{
  const float scale = Host::GetOSDScale();
  // FirstUseEver applies this size just while ImGui has no stored size for the window, so a size
  // the user has dragged is kept.
  ImGui::SetNextWindowSize(ImVec2(450.0f * scale, 550.0f * scale), ImGuiCond_FirstUseEver);
  if (!ImGui::Begin("GPU", nullptr))
  {
    // ImGui wants End() for every Begin(), even when Begin() returns false because the window is
    // collapsed or clipped.
    ImGui::End();
    return;
  }

  DrawRendererStats();

  const auto bit = [this](u32 n) { return (gpustat >> n) & 1u; };
  const auto yes_no = [](u32 v) { return v ? "Yes" : "No"; };
  const auto enabled = [](u32 v) { return v ? "Enabled" : "Disabled"; };

  if (ImGui::CollapsingHeader("GPU", ImGuiTreeNodeFlags_DefaultOpen))
  {
    ImGui::Text("State: %s", GetBlitterStateName(blitter_state));
    ImGui::Text("Dither: %s", enabled(bit(9)));
    ImGui::Text("Draw To Displayed Field: %s", enabled(bit(10)));
    ImGui::Text("Draw Set Mask Bit: %s", yes_no(bit(11)));
    ImGui::Text("Draw To Masked Pixels: %s", yes_no(bit(12)));
    ImGui::Text("Reverse Flag: %s", yes_no(bit(14)));
    ImGui::Text("Texture Page Upper Bank: %s", yes_no(bit(15)));
    ImGui::Text("PAL Mode: %s", yes_no(bit(20)));
    ImGui::Text("Interrupt Request: %s", yes_no(bit(24)));
    ImGui::Text("DMA Request: %s", yes_no(bit(25)));
  }

  if (ImGui::CollapsingHeader("CRTC", ImGuiTreeNodeFlags_DefaultOpen))
  {
    const CRTCState& cs = crtc_state;
    // The divider is zero until a mode has been set up; 1 stands in so that the divisions below
    // stay defined.
    const u32 div = cs.dot_clock_divider ? cs.dot_clock_divider : 1u;
    // First index is the console's region, second the video mode from status bit 20: a PAL console
    // in NTSC mode reads clocks[1][0], "NTSC-on-PAL".
    static constexpr const char* clocks[2][2] = {{"NTSC-on-NTSC", "PAL-on-NTSC"}, {"NTSC-on-PAL", "PAL-on-PAL"}};
    ImGui::Text("Clock: %s", clocks[console_is_pal ? 1 : 0][bit(20)]);
    ImGui::Text("Horizontal Frequency: %.3f KHz", ComputeHorizontalFrequency() / 1000.0f);
    ImGui::Text("Vertical Frequency: %.3f Hz", ComputeVerticalFrequency());
    ImGui::Text("Dot Clock Divider: %u", static_cast<u32>(cs.dot_clock_divider));
    ImGui::Text("Vertical Interlace: %s (%s field)", yes_no(bit(22)), cs.interlaced_field ? "odd" : "even");
    ImGui::Text("Current Scanline: %u (tick %u)", cs.current_scanline, static_cast<u32>(cs.current_tick_in_scanline));
    ImGui::Text("Display Disable: %s", yes_no(bit(23)));
    ImGui::Text("Displaying Odd Lines: %s", yes_no(cs.active_line_lsb));
    ImGui::Text("Color Depth: %u-bit", bit(21) ? 24u : 15u);
    // X sits in the low 10 bits and Y in the 9 above: 0x3C140 gives (320, 240).
    ImGui::Text("Start Offset in VRAM: (%u, %u)", cs.display_address_start & 0x3FFu,
                (cs.display_address_start >> 10) & 0x1FFu);
    ImGui::Text("Display Total: %u (%u) horizontal, %u vertical", static_cast<u32>(cs.horizontal_total),
                cs.horizontal_total / div, static_cast<u32>(cs.vertical_total));

    // Two 12-bit tick positions share one register, start in the low half: 0xC60260 gives 608 and
    // 3168, or 76 and 396 pixels with a divider of 8.
    const u32 hx1 = cs.horizontal_display_range & 0xFFFu;
    const u32 hx2 = (cs.horizontal_display_range >> 12) & 0xFFFu;
    // The vertical range packs two scanline numbers the same way, but with 10 bits apiece.
    const u32 vy1 = cs.vertical_display_range & 0x3FFu;
    const u32 vy2 = (cs.vertical_display_range >> 10) & 0x3FFu;
    ImGui::Text("Configured Display Range: %u-%u (%u-%u), %u-%u", hx1, hx2, hx1 / div, hx2 / div, vy1, vy2);
    ImGui::Text("Output Display Range: %u-%u (%u-%u), %u-%u", static_cast<u32>(cs.horizontal_display_start),
                static_cast<u32>(cs.horizontal_display_end), cs.horizontal_display_start / div,
                cs.horizontal_display_end / div, static_cast<u32>(cs.vertical_display_start),
                static_cast<u32>(cs.vertical_display_end));
    ImGui::Text("Cropping: %s", Settings::GetDisplayCropModeName(g_settings.display_crop_mode));
    ImGui::Text("Visible Display Range: %u-%u (%u-%u), %u-%u", static_cast<u32>(cs.horizontal_visible_start),
                static_cast<u32>(cs.horizontal_visible_end), cs.horizontal_visible_start / div,
                cs.horizontal_visible_end / div, static_cast<u32>(cs.vertical_visible_start),
                static_cast<u32>(cs.vertical_visible_end));
    ImGui::Text("Display Resolution: %ux%u", static_cast<u32>(cs.display_width), static_cast<u32>(cs.display_height));
    ImGui::Text("Display Origin: %u, %u", static_cast<u32>(cs.display_origin_left),
                static_cast<u32>(cs.display_origin_top));
    ImGui::Text("Displayed/Visible VRAM Portion: %ux%u @ (%u, %u)", static_cast<u32>(cs.display_vram_width),
                static_cast<u32>(cs.display_vram_height), static_cast<u32>(cs.display_vram_left),
                static_cast<u32>(cs.display_vram_top));
    const s32 pad_left = cs.display_origin_left;
    const s32 pad_top = cs.display_origin_top;
    // Whatever the picture and the near-side padding leave over: 320 wide, 304 from VRAM and 8 on
    // the left leaves 8. Signed arithmetic lets an oversized picture show as negative padding
    // instead of wrapping.
    const s32 pad_right = static_cast<s32>(cs.display_width) - static_cast<s32>(cs.display_vram_width) - pad_left;
    const s32 pad_bottom = static_cast<s32>(cs.display_height) - static_cast<s32>(cs.display_vram_height) - pad_top;
    ImGui::Text("Padding: Left=%d, Top=%d, Right=%d, Bottom=%d", pad_left, pad_top, pad_right, pad_bottom);
  }

  ImGui::End();
}

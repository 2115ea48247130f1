/*
 * Draws the GPU's debug window in a headless ImGui frame and checks its text, its size and that it
 * produces vertices. The tests write the command state, status bits and display registers straight
 * into the GPU object, so no commands or display timing have to run first. Text is matched by
 * searching the captured output for whole lines, which leaves the order of the lines open.
 */
#include "core/gpu/gpu.h"
#include "core/system/settings.h"

#include "support/gpu_fixture.h"
#include "support/imgui_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using GPUDebugWindowTest = GPUFixture;

TEST_F(GPUDebugWindowTest, StateLinePerCommandState)
{
  Create();
  struct Case
  {
    GPU::BlitterState state;
    const char* line;
  };
  // The state is forced without a transfer or polyline behind it, so the window has to cope with a
  // state that has no data to show.
  for (const Case& c :
       {Case{GPU::BlitterState::Idle, "State: Idle"}, Case{GPU::BlitterState::ReadingVRAM, "State: Reading VRAM"},
        Case{GPU::BlitterState::WritingVRAM, "State: Writing VRAM"},
        Case{GPU::BlitterState::DrawingPolyLine, "State: Drawing Polyline"}})
  {
    gpu->blitter_state = c.state;
    const std::string text = CaptureHeadlessImGuiText([this] { gpu->DrawDebugStateWindow(); });
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
  }
  // Back to Idle, so that the fixture does not tear down a GPU that claims to be in the middle of
  // a command.
  gpu->blitter_state = GPU::BlitterState::Idle;
}

TEST_F(GPUDebugWindowTest, StatusAndDisplayLinesForKnownRegisters)
{
  Create(true);
  g_settings.display_crop_mode = DisplayCropMode::Borders;
  // 640 x 480 interlaced, 24-bit, PAL, display off, dithering on, mask bits set and checked.
  gpu->gpustat = (1u << 9) | (1u << 11) | (1u << 12) | (1u << 20) | (1u << 21) | (1u << 22) | (1u << 23);
  GPU::CRTCState& cs = gpu->crtc_state;
  cs.dot_clock_divider = 4;
  cs.interlaced_field = 1;
  cs.current_scanline = 100;
  cs.current_tick_in_scanline = 1234;
  cs.active_line_lsb = 1;
  cs.display_address_start = 16 | (8 << 10);
  cs.horizontal_total = 3405;
  cs.vertical_total = 314;
  // Start in the low 12 bits and end above them: 608 and 608 + 2560 = 3168. The vertical range
  // below splits at bit 10 instead.
  cs.horizontal_display_range = 0x260 | ((0x260 + 2560) << 12);
  cs.vertical_display_range = 16 | (256 << 10);
  cs.horizontal_display_start = 608;
  cs.horizontal_display_end = 3168;
  cs.vertical_display_start = 16;
  cs.vertical_display_end = 256;
  cs.horizontal_visible_start = 628;
  cs.horizontal_visible_end = 3188;
  cs.vertical_visible_start = 20;
  cs.vertical_visible_end = 260;
  // The padding follows from these sizes: 660 - 640 - 10 = 10 on the right and 488 - 480 - 4 = 4
  // at the bottom.
  cs.display_width = 660;
  cs.display_height = 488;
  cs.display_origin_left = 10;
  cs.display_origin_top = 4;
  cs.display_vram_width = 640;
  cs.display_vram_height = 480;
  cs.display_vram_left = 16;
  cs.display_vram_top = 8;

  const std::string text = CaptureHeadlessImGuiText([this] { gpu->DrawDebugStateWindow(); });
  // Horizontal figures in brackets are ticks divided by the dot clock divider of 4, rounded down:
  // 3405 gives 851, 608 gives 152 and 3188 gives 797.
  for (const char* line : {"Dither: Enabled",
                           "Draw To Displayed Field: Disabled",
                           "Draw Set Mask Bit: Yes",
                           "Draw To Masked Pixels: Yes",
                           "Reverse Flag: No",
                           "Texture Page Upper Bank: No",
                           "PAL Mode: Yes",
                           "Interrupt Request: No",
                           "DMA Request: No",
                           "Clock: PAL-on-PAL",
                           "Dot Clock Divider: 4",
                           "Vertical Interlace: Yes (odd field)",
                           "Current Scanline: 100 (tick 1234)",
                           "Display Disable: Yes",
                           "Displaying Odd Lines: Yes",
                           "Color Depth: 24-bit",
                           "Start Offset in VRAM: (16, 8)",
                           "Display Total: 3405 (851) horizontal, 314 vertical",
                           "Configured Display Range: 608-3168 (152-792), 16-256",
                           "Output Display Range: 608-3168 (152-792), 16-256",
                           "Cropping: Borders",
                           "Visible Display Range: 628-3188 (157-797), 20-260",
                           "Display Resolution: 660x488",
                           "Display Origin: 10, 4",
                           "Displayed/Visible VRAM Portion: 640x480 @ (16, 8)",
                           "Padding: Left=10, Top=4, Right=10, Bottom=4"})
  {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // Only the label and the unit are checked, so the computed frequency itself is not pinned down.
  EXPECT_NE(text.find("Horizontal Frequency: "), std::string::npos);
  EXPECT_NE(text.find(" KHz"), std::string::npos);
}

TEST_F(GPUDebugWindowTest, FirstUseSizeIsScaledAndEveryBlitterStateDraws)
{
  Create();
  ImVec2 size;
  for (GPU::BlitterState state : {GPU::BlitterState::Idle, GPU::BlitterState::ReadingVRAM,
                                  GPU::BlitterState::WritingVRAM, GPU::BlitterState::DrawingPolyLine})
  {
    gpu->blitter_state = state;
    const int vertices = DrawHeadlessImGuiFrame(
        [&]
        {
          gpu->DrawDebugStateWindow();
          // The size is read inside the frame, right after the window is drawn. If no window named
          // "GPU" existed, size would stay at zero and the checks below would fail.
          if (const ImGuiWindow* window = ImGui::FindWindowByName("GPU"))
            size = window->Size;
        });
    EXPECT_GT(vertices, 0);
    EXPECT_EQ(size.x, 450.0f);
    EXPECT_EQ(size.y, 550.0f);
  }
  gpu->blitter_state = GPU::BlitterState::Idle;
}

} // namespace

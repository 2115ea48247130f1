/*
 * Tests where the emulated picture is placed, how it is drawn, presented, read back and captured.
 * The aspect-ratio and rectangle tests feed a DisplayState to static GPU functions and compare
 * with arithmetic written out in the tables. The render tests run a GPU on a fake device that
 * records calls, viewport and uniforms; the parameterised ones draw a 4 x 4 picture on an
 * offscreen device and compare its pixels. State is shared through globals (g_settings, g_gpu,
 * g_gpu_device and the LinkSeams hooks), so fixtures and table loops reset it. A device has to
 * outlive the GPU and textures made on it, which fixes the teardown order.
 */
#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/shadergen.h"
#include "util/media_capture.h"

#include "core/gpu/gpu.h"
#include "core/seams/border_overlay_seam.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"
#include "core/ui/imgui_overlays.h"

#include "support/fake_gpu_device.h"
#include "support/gpu_fixture.h"
#include "support/log_recorder.h"
#include "support/media_capture_double.h"
#include "support/offscreen_gpu_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace
{

// Base fixture for the display tests. It adds two things to GPUFixture: display settings that
// start from the Auto aspect ratio, and a teardown that removes the hooks and the device a test
// has put into globals. It creates no device itself, so a test that needs a window size calls
// MakeDevice() first.
class GPUDisplayTest : public GPUFixture
{
protected:
  void SetUp() override
  {
    GPUFixture::SetUp();
    ResetDisplaySettings();
  }

  // Hides the base function of the same name and fixes its argument to Auto. The table tests call
  // it again before every case, because a case's setup writes g_settings and would otherwise leak
  // into the next one.
  static void ResetDisplaySettings() { GPUFixture::ResetDisplaySettings(DisplayAspectRatio::Auto); }

  // The hooks go first: tests install lambdas that capture their own locals by reference, and
  // those locals are gone once the test body has returned. The device goes before the base
  // teardown; a fixture that holds a GPU or textures must release them before calling this.
  void TearDown() override
  {
    LinkSeams::border_screen_rect = nullptr;
    GPUDevice::SetDeviceThreadRunner(nullptr);
    g_gpu_device.reset();
    GPUFixture::TearDown();
  }

  // Installs a fake device that only has a window size; Create() is not called on it, which is
  // enough for the static placement functions. The reference is taken before the move because the
  // local pointer is null afterwards. It stays valid until g_gpu_device is replaced or reset.
  FakeGPUDevice& MakeDevice(u32 window_width, u32 window_height)
  {
    auto device = std::make_unique<FakeGPUDevice>();
    FakeGPUDevice& ref = *device;
    ref.MutableWindowInfo().width = window_width;
    ref.MutableWindowInfo().height = window_height;
    g_gpu_device = std::move(device);
    return ref;
  }
};

// One row of the aspect-ratio table. The setup function may change the DisplayState it is given,
// the global settings, or both; it runs on a fresh state after the settings have been reset, so a
// row lists only what differs from Auto on an NTSC 320 x 240 picture.
struct AspectCase
{
  const char* name;
  std::function<void(GPU::DisplayState&)> setup;
  float expected;
};

TEST_F(GPUDisplayTest, AspectRatioOfEachSetting)
{
  // The window is 2:1, a shape no fixed ratio in the table has, so Stretch To Fill can only reach
  // its 2.0 from 1000 / 500.
  MakeDevice(1000, 500);
  // Builds a setup function for the rows that only pick a ratio. The inner lambda captures ar by
  // value, since it is stored in the table and runs after this outer call has returned.
  const auto ratio = [](DisplayAspectRatio ar)
  { return [ar](GPU::DisplayState&) { g_settings.display_aspect_ratio = ar; }; };
  const std::vector<AspectCase> cases = {
      {"Auto NTSC", [](GPU::DisplayState&) {}, (2560.0f / 2800.0f) / (240.0f / 240.0f) * (4.0f / 3.0f)},
      {"Auto PAL",
       [](GPU::DisplayState& ds)
       {
         ds.gpustat |= 1u << 20;
         ds.vertical_visible_start = 20;
         ds.vertical_visible_end = 308;
       },
       (2560.0f / 2795.0f) / (288.0f / 288.0f) * (4.0f / 3.0f)},
      {"Auto without a visible range", [](GPU::DisplayState& ds) { ds.horizontal_visible_end = 488; }, 4.0f / 3.0f},
      {"Stretch To Fill", ratio(DisplayAspectRatio::MatchWindow), 2.0f},
      {"Custom",
       [](GPU::DisplayState&)
       {
         // The custom ratio is kept as two integers, and 5 over 4 gives 1.25. Numerator and
         // denominator matter only while the setting is Custom, so all three are set together.
         g_settings.display_aspect_ratio = DisplayAspectRatio::Custom;
         g_settings.display_aspect_ratio_custom_numerator = 5;
         g_settings.display_aspect_ratio_custom_denominator = 4;
       },
       5.0f / 4.0f},
      {"4:3", ratio(DisplayAspectRatio::R4_3), 4.0f / 3.0f},
      {"16:9", ratio(DisplayAspectRatio::R16_9), 16.0f / 9.0f},
      {"19:9", ratio(DisplayAspectRatio::R19_9), 19.0f / 9.0f},
      {"20:9", ratio(DisplayAspectRatio::R20_9), 20.0f / 9.0f},
      {"PAR 1:1",
       [](GPU::DisplayState& ds)
       {
         // With square pixels the ratio is the display size in dots: 368 / 240 is about 1.533. The
         // visible range in ticks plays no part here, unlike in Auto.
         g_settings.display_aspect_ratio = DisplayAspectRatio::PAR1_1;
         ds.display_width = 368;
       },
       368.0f / 240.0f},
      {"PAR 1:1 without a height",
       [](GPU::DisplayState& ds)
       {
         // A height of zero would divide by zero in the square-pixel ratio, so the result falls
         // back to 4:3.
         g_settings.display_aspect_ratio = DisplayAspectRatio::PAR1_1;
         ds.display_height = 0;
       },
       4.0f / 3.0f},
      {"Force4_3For24Bit on a 24-bit picture",
       [](GPU::DisplayState& ds)
       {
         // Bit 21 of gpustat marks a 24-bit picture. Both the option and the bit are needed for
         // the override: here 16:9 gives way to 4:3, while the next row leaves the bit clear and
         // keeps 16:9.
         g_settings.display_aspect_ratio = DisplayAspectRatio::R16_9;
         g_settings.display_force_4_3_for_24bit = true;
         ds.gpustat |= 1u << 21;
       },
       4.0f / 3.0f},
      {"Force4_3For24Bit on a 15-bit picture",
       [](GPU::DisplayState&)
       {
         g_settings.display_aspect_ratio = DisplayAspectRatio::R16_9;
         g_settings.display_force_4_3_for_24bit = true;
       },
       16.0f / 9.0f},
      {"ShowVRAM",
       [](GPU::DisplayState&)
       {
         // Showing VRAM overrides the configured 16:9: the result is the 2:1 shape of the 1024 x
         // 512 VRAM.
         g_settings.display_aspect_ratio = DisplayAspectRatio::R16_9;
         g_settings.debug_show_vram = true;
       },
       2.0f},
  };

  for (const AspectCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Settings are reset before the state is built and before the setup runs. The other order
    // would wipe out what the setup has just written to g_settings.
    ResetDisplaySettings();
    GPU::DisplayState ds = NTSC320DisplayState();
    c.setup(ds);
    EXPECT_FLOAT_EQ(GPU::ComputeDisplayAspectRatio(ds), c.expected);
  }
}

// One row of the placement table. The display rectangle covers the screen including its padding,
// the draw rectangle only the part that has a picture; without padding both describe the same
// area, up to rounding.
struct RectCase
{
  const char* name;
  std::function<void(GPU::DisplayState&)> setup;
  s32 width, height;
  bool apply_aspect_ratio;
  GSVector4i display_rect, draw_rect;
};

// The Auto ratio for 2560 visible ticks out of 2800 and all 240 lines: about 1.219 instead of
// 1.333. It is written as the same chain of float operations as the expected value in the ratio
// table, because the rectangles below are truncated and a small difference could move an edge by
// one pixel.
constexpr float AUTO_NTSC = (2560.0f / 2800.0f) / (240.0f / 240.0f) * (4.0f / 3.0f);
// How much aspect correction narrows a 320 x 240 picture: 1.219 / 1.333 is about 0.914, so 320
// dots are treated as about 292.6 units wide.
constexpr float AUTO_X = AUTO_NTSC / (320.0f / 240.0f);

TEST_F(GPUDisplayTest, DrawRectangles)
{
  // At scale 3 the corrected width is about 877.7, which leaves 402.3 of the 1280 pixels. Centred,
  // the left edge is 201.1, truncated to 201; right-aligned it is 402.3, truncated to 402.
  const s32 ox_center = static_cast<s32>((1280.0f - 320.0f * AUTO_X * 3.0f) * 0.5f);
  const s32 ox_right = static_cast<s32>(1280.0f - 320.0f * AUTO_X * 3.0f);
  // Stretching keeps the 320 width and divides the height by the correction instead: 240 / 0.914
  // is 262.5. The height then limits the scale, 720 / 262.5 or about 2.743.
  const float stretched_height = 240.0f / AUTO_X;
  const float stretched_scale = 720.0f / stretched_height;
  // The two rectangles round differently. A display edge is the sum of size and offset, truncated
  // once; a draw edge is a truncated offset plus a truncated size. Right-aligned at scale 3, the
  // display rectangle ends at about 1280, but the draw rectangle at 402 + 877 = 1279. The integer
  // rows floor the scale: 1000 x 600 gives 2.5, so 2, and a 640 x 480 picture at (180, 60). On 200
  // x 150 the floor would be 0, so the scale stays 1 and the negative offsets become 0.
  const std::vector<RectCase> cases = {
      {"Auto, Center, Nearest on 1280 x 720: scale 3, centred horizontally",
       [](GPU::DisplayState&) {},
       1280,
       720,
       true,
       {ox_center, 0, static_cast<s32>(320.0f * AUTO_X * 3.0f + (1280.0f - 320.0f * AUTO_X * 3.0f) * 0.5f), 720},
       {ox_center, 0, ox_center + static_cast<s32>(320.0f * AUTO_X * 3.0f), 720}},
      {"RightOrBottom moves the screen to the right edge",
       [](GPU::DisplayState&) { g_settings.display_alignment = DisplayAlignment::RightOrBottom; },
       1280,
       720,
       true,
       {ox_right, 0, static_cast<s32>(320.0f * AUTO_X * 3.0f + (1280.0f - 320.0f * AUTO_X * 3.0f)), 720},
       {ox_right, 0, ox_right + static_cast<s32>(320.0f * AUTO_X * 3.0f), 720}},
      {"LeftOrTop on a tall output puts the screen at the top",
       [](GPU::DisplayState&) { g_settings.display_alignment = DisplayAlignment::LeftOrTop; },
       640,
       960,
       false,
       {0, 0, 640, 480},
       {0, 0, 640, 480}},
      {"Center on a tall output centres vertically",
       [](GPU::DisplayState&) {},
       640,
       960,
       false,
       {0, 240, 640, 720},
       {0, 240, 640, 720}},
      {"padding places the draw rectangle inside the display rectangle",
       [](GPU::DisplayState& ds)
       {
         // The screen is 340 x 250 with the 320 x 240 picture at (12, 6) inside it. On 680 x 500
         // the scale is 2, so the picture starts at (24, 12) and is 640 x 480, while the display
         // rectangle fills the output.
         ds.display_width = 340;
         ds.display_height = 250;
         ds.display_origin_left = 12;
         ds.display_origin_top = 6;
       },
       680,
       500,
       false,
       {0, 0, 680, 500},
       {24, 12, 24 + 640, 12 + 480}},
      {"NearestInteger on a smaller output keeps scale 1 and clamps the offsets",
       [](GPU::DisplayState&) { g_settings.display_scaling = DisplayScalingMode::NearestInteger; },
       200,
       150,
       false,
       {0, 0, 320, 240},
       {0, 0, 320, 240}},
      {"NearestInteger floors the scale and centres",
       [](GPU::DisplayState&) { g_settings.display_scaling = DisplayScalingMode::NearestInteger; },
       1000,
       600,
       false,
       {180, 60, 820, 540},
       {180, 60, 820, 540}},
      {"Rotate90 makes a 4:3 screen 3:4",
       [](GPU::DisplayState&) { g_settings.display_rotation = DisplayRotation::Rotate90; },
       1280,
       720,
       false,
       {370, 0, 910, 720},
       {370, 0, 910, 720}},
      {"Rotate180 keeps the shape",
       [](GPU::DisplayState&) { g_settings.display_rotation = DisplayRotation::Rotate180; },
       1280,
       720,
       false,
       {160, 0, 1120, 720},
       {160, 0, 1120, 720}},
      {"ShowVRAM shows all of VRAM without padding",
       [](GPU::DisplayState& ds)
       {
         // The origin of (10, 10) is set to show that it is ignored here: both rectangles are the
         // plain 1024 x 512 although the row also asks for aspect correction.
         g_settings.debug_show_vram = true;
         ds.display_origin_left = 10;
         ds.display_origin_top = 10;
       },
       1024,
       512,
       true,
       {0, 0, 1024, 512},
       {0, 0, 1024, 512}},
      {"StretchVertically changes the height, not the width",
       [](GPU::DisplayState&) { g_settings.display_stretch_vertically = true; },
       1280,
       720,
       true,
       {static_cast<s32>((1280.0f - 320.0f * stretched_scale) * 0.5f), 0,
        static_cast<s32>(320.0f * stretched_scale + (1280.0f - 320.0f * stretched_scale) * 0.5f),
        static_cast<s32>(stretched_height * stretched_scale)},
       {static_cast<s32>((1280.0f - 320.0f * stretched_scale) * 0.5f), 0,
        static_cast<s32>((1280.0f - 320.0f * stretched_scale) * 0.5f) + static_cast<s32>(320.0f * stretched_scale),
        static_cast<s32>(stretched_height * stretched_scale)}},
      {"a screen without a size has no placement",
       [](GPU::DisplayState& ds)
       {
         // Without a size there is no scale to compute, so both rectangles come out zero instead
         // of being the result of a division by zero.
         ds.display_width = 0;
         ds.display_height = 0;
       },
       1280,
       720,
       true,
       {0, 0, 0, 0},
       {0, 0, 0, 0}},
      {"an output without a size has no placement", [](GPU::DisplayState&) {}, 0, 0, true, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"integer scaling works on the stretched height",
       [](GPU::DisplayState&)
       {
         // The scale is floored after the stretch: 720 / 262.5 is about 2.74, so 2. The picture is
         // 640 x 525, leaving 195 lines; the top edge 97.5 is truncated to 97 and the bottom to
         // 622. Flooring on the unstretched 240 lines would give 3 and a picture taller than the
         // output.
         g_settings.display_stretch_vertically = true;
         g_settings.display_scaling = DisplayScalingMode::BilinearInteger;
       },
       1280,
       720,
       true,
       {320, static_cast<s32>((720.0f - stretched_height * 2.0f) * 0.5f), 960,
        static_cast<s32>(stretched_height * 2.0f + (720.0f - stretched_height * 2.0f) * 0.5f)},
       {320, static_cast<s32>((720.0f - stretched_height * 2.0f) * 0.5f), 960,
        static_cast<s32>((720.0f - stretched_height * 2.0f) * 0.5f) + static_cast<s32>(stretched_height * 2.0f)}},
  };

  for (const RectCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    ResetDisplaySettings();
    GPU::DisplayState ds = NTSC320DisplayState();
    c.setup(ds);
    GSVector4i display_rect, draw_rect;
    // The size is passed in directly, so this table needs neither a device nor a window.
    GPU::CalculateDrawRect(ds, c.width, c.height, false, c.apply_aspect_ratio, &display_rect, &draw_rect);
    EXPECT_TRUE(display_rect == c.display_rect)
        << display_rect.left << "," << display_rect.top << "," << display_rect.right << "," << display_rect.bottom;
    EXPECT_TRUE(draw_rect == c.draw_rect)
        << draw_rect.left << "," << draw_rect.top << "," << draw_rect.right << "," << draw_rect.bottom;
  }
}

// One zero dimension is enough to make the placement empty, whichever of the four it is. The
// placement table only covers pairs of zeros.
TEST_F(GPUDisplayTest, ADisplayOrWindowWithoutASizeGivesEmptyRectangles)
{
  struct SizeCase
  {
    const char* name;
    u16 display_width;
    u16 display_height;
    s32 window_width;
    s32 window_height;
  };
  static constexpr SizeCase cases[] = {
      {"no display width", 0, 240, 1280, 720},
      {"no display height", 320, 0, 1280, 720},
      {"no window width", 320, 240, 0, 720},
      {"no window height", 320, 240, 1280, 0},
  };
  for (const SizeCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    ResetDisplaySettings();
    GPU::DisplayState ds = NTSC320DisplayState();
    ds.display_width = c.display_width;
    ds.display_height = c.display_height;
    // Both rectangles start with values that no case expects, so the zeros checked below must have
    // been written by the call. Returning early without touching the outputs would fail.
    GSVector4i display_rect = GSVector4i(1, 2, 3, 4), draw_rect = GSVector4i(1, 2, 3, 4);
    GPU::CalculateDrawRect(ds, c.window_width, c.window_height, false, true, &display_rect, &draw_rect);
    EXPECT_TRUE(display_rect == GSVector4i::zero());
    EXPECT_TRUE(draw_rect == GSVector4i::zero());
  }
}

TEST_F(GPUDisplayTest, TheBorderOverlayInsetShiftsBothRectangles)
{
  MakeDevice(1280, 720);
  std::vector<std::pair<s32, s32>> asked;
  // Stands in for the border overlay: it records each window size it is asked about and leaves a
  // screen of w - 200 by h - 100. For 1280 x 720 that is (100, 50) to (1180, 670), or 1080 x 620.
  LinkSeams::border_screen_rect = [&](s32 w, s32 h)
  {
    asked.emplace_back(w, h);
    return GSVector4i(100, 50, w - 100, h - 50);
  };

  const GPU::DisplayState ds = NTSC320DisplayState();
  GSVector4i display_rect, draw_rect, inner_display, inner_draw;
  GPU::CalculateWindowDrawRect(ds, &display_rect, &draw_rect);
  // The expected placement is computed for an output of exactly the inner size and then moved by
  // the inset's corner. The list of requests is compared after both calls, so its single entry
  // also shows that CalculateDrawRect() does not ask the overlay; only the window variant does.
  GPU::CalculateDrawRect(ds, 1080, 620, false, true, &inner_display, &inner_draw);
  ASSERT_EQ(asked, (std::vector<std::pair<s32, s32>>{{1280, 720}}));
  EXPECT_TRUE(display_rect == inner_display.add32(GSVector2i(100, 50)));
  EXPECT_TRUE(draw_rect == inner_draw.add32(GSVector2i(100, 50)));

  // Without an overlay the whole window is the screen.
  LinkSeams::border_screen_rect = nullptr;
  GPU::CalculateWindowDrawRect(ds, &display_rect, &draw_rect);
  GPU::CalculateDrawRect(ds, 1280, 720, false, true, &inner_display, &inner_draw);
  EXPECT_TRUE(display_rect == inner_display);
  EXPECT_TRUE(draw_rect == inner_draw);
}

// Checks that the window-to-display and picture-to-window conversions agree with the drawn
// placement, with an overlay inset and padding both active so that a missing offset in either
// direction shows up.
TEST_F(GPUDisplayTest, PointerMapsAreInverse)
{
  MakeDevice(1280, 720);
  LinkSeams::border_screen_rect = [](s32 w, s32 h) { return GSVector4i(40, 20, w - 40, h - 20); };
  Create();
  GPU::CRTCState& cs = gpu->crtc_state;
  // A padded screen: 340 x 250 dots with the 320 x 240 picture starting at (12, 6). The visible
  // range matches it, with 2560 ticks at 8 per dot and 240 lines.
  cs.display_width = 340;
  cs.display_height = 250;
  cs.display_origin_left = 12;
  cs.display_origin_top = 6;
  cs.display_vram_width = 320;
  cs.display_vram_height = 240;
  cs.horizontal_visible_start = 488;
  cs.horizontal_visible_end = 488 + 2560;
  cs.vertical_visible_start = 16;
  cs.vertical_visible_end = 256;

  GSVector4i display_rect, draw_rect;
  GPU::CalculateWindowDrawRect(gpu->GetDisplayState(), &display_rect, &draw_rect);
  float x, y;
  // The corners of the display rectangle, not of the draw rectangle, map to (0, 0) and (340, 250):
  // display coordinates include the padding.
  gpu->ConvertScreenCoordinatesToDisplayCoordinates(static_cast<float>(display_rect.left),
                                                    static_cast<float>(display_rect.top), &x, &y);
  EXPECT_FLOAT_EQ(x, 0.0f);
  EXPECT_FLOAT_EQ(y, 0.0f);
  gpu->ConvertScreenCoordinatesToDisplayCoordinates(static_cast<float>(display_rect.right),
                                                    static_cast<float>(display_rect.bottom), &x, &y);
  EXPECT_FLOAT_EQ(x, 340.0f);
  EXPECT_FLOAT_EQ(y, 250.0f);

  // A picture position maps to the window and back onto the dot it shows.
  for (float py = 0.0f; py <= 1.0f; py += 0.125f)
  {
    // Steps of 0.125 are exact in binary, so both loops do reach 1.0 and cover the far edges.
    // Picture position (0.5, 0.5) should return as display position (12 + 160, 6 + 120) = (172,
    // 126): picture coordinates leave the padding out, display coordinates count it in.
    for (float px = 0.0f; px <= 1.0f; px += 0.125f)
    {
      float sx, sy;
      gpu->ConvertPictureCoordinatesToScreenCoordinates(px, py, &sx, &sy);
      gpu->ConvertScreenCoordinatesToDisplayCoordinates(sx, sy, &x, &y);
      EXPECT_NEAR(x, 12.0f + px * 320.0f, 1e-3f) << px << "," << py;
      EXPECT_NEAR(y, 6.0f + py * 240.0f, 1e-3f) << px << "," << py;
    }
  }
}

// GetDisplayState() describes the registers as they are now, while presented_state is a snapshot
// that only UpdateDisplay() refreshes. Presentation works on the snapshot, so register writes in
// between must not show up in it.
TEST_F(GPUDisplayTest, PresentedStateChangesOnlyAtADisplayUpdate)
{
  // Set before Create(), so the new GPU already starts with progressive scan forced, as checked
  // below. The hand-off test changes the setting later and has to set the GPU's own flag as well.
  g_settings.gpu_disable_interlacing = true;
  Create();
  GP1Write(0x05000000 | (8u << 10) | 64u);
  GP1Write(0x08000000 | 0x25);
  const GPU::DisplayState live = gpu->GetDisplayState();
  EXPECT_EQ(live.display_address_start, gpu->crtc_state.display_address_start);
  EXPECT_EQ(live.display_vram_left, gpu->crtc_state.display_vram_left);
  EXPECT_EQ(live.display_width, gpu->crtc_state.display_width);
  EXPECT_EQ(live.vertical_total, gpu->crtc_state.vertical_total);
  EXPECT_EQ(live.current_scanline, gpu->crtc_state.current_scanline);
  EXPECT_EQ(live.gpustat, gpu->gpustat);
  EXPECT_TRUE(live.force_progressive_scan);

  // The copy is taken before the update and must still hold the old address and mode. The mask
  // 0x7F0000 keeps gpustat bits 16 to 22, the ones a display mode write sets, and leaves out
  // status bits that change for other reasons.
  const GPU::DisplayState before = gpu->presented_state;
  EXPECT_NE(before.display_address_start, live.display_address_start);
  EXPECT_NE(before.gpustat & 0x7F0000u, live.gpustat & 0x7F0000u);
  gpu->UpdateDisplay();
  EXPECT_EQ(gpu->presented_state.display_address_start, live.display_address_start);
  EXPECT_EQ(gpu->presented_state.gpustat & 0x7F0000u, live.gpustat & 0x7F0000u);
}

TEST_F(GPUDisplayTest, DisplayTextureHandOff)
{
  Create();
  // A non-null, aligned address with no object behind it. It serves only for pointer comparison
  // and must never be dereferenced, so this test must not render or read back the display.
  GPUTexture* const depth = reinterpret_cast<GPUTexture*>(alignof(GPUTexture));
  gpu->SetDisplayTexture(nullptr, depth, 1, 2, 3, 4);
  EXPECT_EQ(gpu->display_texture, nullptr);
  EXPECT_EQ(gpu->display_depth_texture, depth);
  EXPECT_EQ(gpu->display_view.x, 1);
  EXPECT_EQ(gpu->display_view.y, 2);
  EXPECT_EQ(gpu->display_view.width, 3);
  EXPECT_EQ(gpu->display_view.height, 4);

  gpu->ClearDisplayTexture();
  EXPECT_EQ(gpu->display_depth_texture, depth) << "the depth texture stays";
  EXPECT_EQ(gpu->display_view.width, 0);

  // ClearDisplay only posts to the device thread; turning interlacing on asks for it.
  std::vector<std::pair<std::function<void()>, bool>> posted;
  // Collects the work instead of running it, along with whether the caller wants to wait. This
  // lets the test look at the GPU between the posting and the clearing.
  GPUDevice::SetDeviceThreadRunner([&](std::function<void()> work, bool wait) { posted.emplace_back(work, wait); });
  gpu->SetDisplayTexture(nullptr, depth, 5, 6, 7, 8);
  GP1Write(0x08000000 | 0x25);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_FALSE(posted[0].second);
  EXPECT_EQ(gpu->display_view.width, 7) << "nothing is cleared until the device thread runs";
  posted[0].first();
  EXPECT_EQ(gpu->display_view.width, 0);

  // Interlacing forced off does not clear.
  GP1Write(0x08000000);
  // The setting and the GPU's own flag are changed together, since the GPU exists already. The
  // final count is still 1, which covers both the write that turned interlacing off and the one
  // that asks for it while it is overridden.
  g_settings.gpu_disable_interlacing = true;
  gpu->force_progressive_scan = true;
  GP1Write(0x08000000 | 0x25);
  EXPECT_EQ(posted.size(), 1u);
}

// The display pass on the fake device, which records what is bound and drawn.
class GPUDisplayRenderTest : public GPUDisplayTest
{
protected:
  // The GPU owns a pipeline of the device, so it is released before the base teardown drops the
  // device; g_gpu is cleared first so that it never points at a destroyed object. The GL
  // capabilities are global too and go back to their defaults for the next test.
  void TearDown() override
  {
    g_gpu = nullptr;
    gpu.reset();
    ShaderGen::SetGLCapabilities({});
    GPUDisplayTest::TearDown();
  }

  // Unlike MakeDevice(), this one also calls Create() on the device and gives it a surface, so
  // presents can begin. The window size is written after Create(), and the recorded calls are
  // dropped so that a test starts with an empty list. Calling it again destroys the previous
  // device: anything made on that must be gone by then.
  FakeGPUDevice& MakeCreatedDevice(RenderAPI api, u32 window_width, u32 window_height)
  {
    auto device = std::make_unique<FakeGPUDevice>(api);
    FakeGPUDevice& ref = *device;
    g_gpu_device = std::move(device);
    EXPECT_TRUE(ref.Create("", "", 18, false, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, nullptr));
    ref.MutableWindowInfo().width = window_width;
    ref.MutableWindowInfo().height = window_height;
    ref.has_surface = true;
    ref.calls.clear();
    return ref;
  }

  std::unique_ptr<GPUTexture> MakeTexture(u32 width, u32 height, GPUTexture::Format format)
  {
    return g_gpu_device->CreateTexture(width, height, 1, 1, 1, GPUTexture::Type::Texture, format, nullptr, 0);
  }

  // Matches a whole recorded call, arguments included. A call with other arguments counts as not
  // made, so a negative check with this function only rules out that exact text.
  static bool Called(const FakeGPUDevice& device, std::string_view call)
  {
    return std::find(device.calls.begin(), device.calls.end(), call) != device.calls.end();
  }

  // Copies the last uniform upload out as floats. memcpy is used because the recorded buffer is
  // raw bytes; a remainder smaller than a float would be dropped.
  static std::vector<float> Uniforms(const FakeGPUDevice& device)
  {
    std::vector<float> values(device.last_uniforms.size() / sizeof(float));
    std::memcpy(values.data(), device.last_uniforms.data(), values.size() * sizeof(float));
    return values;
  }
};

// Having no display texture is not an error: the present begins with opaque black, draws nothing
// and still reports success. Failure is kept for a present that cannot begin, which the missing
// surface causes here.
TEST_F(GPUDisplayRenderTest, WithoutADisplayTextureThePresentIsClearedAndSucceeds)
{
  FakeGPUDevice& device = MakeCreatedDevice(RenderAPI::Vulkan, 640, 480);
  Create();
  device.calls.clear();
  EXPECT_TRUE(GPU::PresentDisplay());
  EXPECT_TRUE(Called(device, "BeginPresent(false, FF000000)"));
  EXPECT_FALSE(Called(device, "Draw(3, 0)"));

  device.has_surface = false;
  EXPECT_FALSE(GPU::PresentDisplay()) << "a present that cannot begin fails";
}

// One row of the scaling table: the draw rectangle sets the scale for a 320 x 240 view, and params
// holds the four uniforms that only sharp bilinear fills in.
struct ScalingCase
{
  DisplayScalingMode scaling;
  GSVector4i draw_rect;
  const char* sampler;
  float params[4];
};

TEST_F(GPUDisplayRenderTest, DisplayPassUniformsAndSamplers)
{
  // For sharp bilinear the first two values are the scale per axis, floored but at least 1, and
  // the other two are 0.5 - 0.5 / scale. A 1000 x 500 rectangle scales 320 x 240 by 3.125 and
  // 2.08, so 3 and 2, which gives 0.333 and 0.25. At 200 x 150 both scales are below 1, are raised
  // to 1, and the range becomes 0.
  const std::vector<ScalingCase> cases = {
      {DisplayScalingMode::Nearest, {0, 0, 960, 720}, "nearest", {0, 0, 0, 0}},
      {DisplayScalingMode::NearestInteger, {0, 0, 960, 720}, "nearest", {0, 0, 0, 0}},
      {DisplayScalingMode::BilinearSmooth, {0, 0, 960, 720}, "linear", {0, 0, 0, 0}},
      {DisplayScalingMode::BilinearInteger, {0, 0, 960, 720}, "linear", {0, 0, 0, 0}},
      {DisplayScalingMode::BilinearSharp, {0, 0, 960, 720}, "linear", {3, 3, 0.5f - 0.5f / 3, 0.5f - 0.5f / 3}},
      {DisplayScalingMode::BilinearSharp, {0, 0, 1000, 500}, "linear", {3, 2, 0.5f - 0.5f / 3, 0.25f}},
      {DisplayScalingMode::BilinearSharp, {0, 0, 200, 150}, "linear", {1, 1, 0, 0}},
  };

  FakeGPUDevice& device = MakeCreatedDevice(RenderAPI::Vulkan, 1280, 720);
  std::unique_ptr<GPUTexture> texture = MakeTexture(512, 256, GPUTexture::Format::RGBA8);
  std::unique_ptr<GPUTexture> target = MakeTexture(1280, 720, GPUTexture::Format::RGBA8);
  for (const ScalingCase& c : cases)
  {
    SCOPED_TRACE(static_cast<int>(c.scaling));
    SCOPED_TRACE(c.draw_rect.width());
    g_settings.display_scaling = c.scaling;
    // A new GPU for each row, because the display pipeline is built for the scaling mode in force
    // at that moment. The display texture belongs to the GPU's state and has to be set again after
    // it.
    Create();
    gpu->SetDisplayTexture(texture.get(), nullptr, 16, 8, 320, 240);
    device.calls.clear();
    ASSERT_TRUE(gpu->RenderDisplay(target.get(), c.draw_rect, c.draw_rect, false));
    EXPECT_TRUE(Called(device, fmt::format("SetTextureSampler(0, texture, {})", c.sampler)));
    EXPECT_TRUE(Called(device, "Draw(3, 0)"));
    EXPECT_TRUE(device.viewport == c.draw_rect);
    EXPECT_EQ(device.pipeline, gpu->display_pipeline.get());

    const std::vector<float> u = Uniforms(device);
    ASSERT_EQ(u.size(), 20u);
    // Order matters here, as the shader reads by position: the view's origin and size as fractions
    // of the 512 x 256 texture, the texture size, its reciprocal, the sampling limits, the scaling
    // parameters and the rotation rows. The limits lie half a texel inside the view, from 16.5 to
    // 16 + 320 - 0.5 = 335.5 across, so linear filtering cannot blend in texels beyond the edge.
    const std::vector<float> expected = {16.0f / 512,
                                         8.0f / 256,
                                         320.0f / 512,
                                         240.0f / 256,
                                         512,
                                         256,
                                         1.0f / 512,
                                         1.0f / 256,
                                         16.5f / 512,
                                         8.5f / 256,
                                         335.5f / 512,
                                         247.5f / 256,
                                         c.params[0],
                                         c.params[1],
                                         c.params[2],
                                         c.params[3],
                                         1,
                                         0,
                                         0,
                                         1};
    for (size_t i = 0; i < expected.size(); i++)
      EXPECT_FLOAT_EQ(u[i], expected[i]) << "uniform " << i;
  }
}

// The rotation reaches the shader as a 2 x 2 matrix in uniforms 16 to 19, stored by rows. It is
// read from the settings at each draw, so one GPU and one pipeline serve all four cases.
TEST_F(GPUDisplayRenderTest, RotationRows)
{
  struct RotationCase
  {
    DisplayRotation rotation;
    float rows[4];
  };
  // Rotate90's top edge ends on the right: (x, y) -> (y, -x) turns the top centre (0, 1) to (1, 0).
  const std::vector<RotationCase> cases = {
      {DisplayRotation::Normal, {1, 0, 0, 1}},
      {DisplayRotation::Rotate90, {0, 1, -1, 0}},
      {DisplayRotation::Rotate180, {-1, 0, 0, -1}},
      {DisplayRotation::Rotate270, {0, -1, 1, 0}},
  };

  FakeGPUDevice& device = MakeCreatedDevice(RenderAPI::Vulkan, 640, 480);
  std::unique_ptr<GPUTexture> texture = MakeTexture(4, 4, GPUTexture::Format::RGBA8);
  std::unique_ptr<GPUTexture> target = MakeTexture(64, 64, GPUTexture::Format::RGBA8);
  Create();
  gpu->SetDisplayTexture(texture.get(), nullptr, 0, 0, 4, 4);
  for (const RotationCase& c : cases)
  {
    SCOPED_TRACE(static_cast<int>(c.rotation));
    g_settings.display_rotation = c.rotation;
    ASSERT_TRUE(gpu->RenderDisplay(target.get(), GSVector4i(0, 0, 64, 64), GSVector4i(0, 0, 64, 64), false));
    const std::vector<float> u = Uniforms(device);
    for (size_t i = 0; i < 4; i++)
      EXPECT_NEAR(u[16 + i], c.rows[i], 1e-6f) << i;

    // The top-centre of clip space, turned by the rows.
    const float x = u[16] * 0.0f + u[17] * 1.0f;
    const float y = u[18] * 0.0f + u[19] * 1.0f;
    if (c.rotation == DisplayRotation::Rotate90)
    {
      EXPECT_NEAR(x, 1.0f, 1e-6f);
      EXPECT_NEAR(y, 0.0f, 1e-6f);
    }
  }
}

TEST_F(GPUDisplayRenderTest, OpenGLFlipsTheViewportOnly)
{
  // The capabilities have to be in place before Create() on the OpenGL device, since the
  // pipelines, and with them the generated shaders, are made there.
  ShaderGen::GLCapabilities caps;
  caps.gl_3_2 = true;
  caps.shading_language_version = "3.30";
  ShaderGen::SetGLCapabilities(caps);

  for (RenderAPI api : {RenderAPI::Vulkan, RenderAPI::OpenGL})
  {
    SCOPED_TRACE(GPUDevice::RenderAPIToString(api));
    FakeGPUDevice& device = MakeCreatedDevice(api, 640, 480);
    std::unique_ptr<GPUTexture> texture = MakeTexture(4, 4, GPUTexture::Format::RGBA8);
    std::unique_ptr<GPUTexture> target = MakeTexture(100, 80, GPUTexture::Format::RGBA8);
    Create();
    gpu->SetDisplayTexture(texture.get(), nullptr, 0, 0, 4, 4);
    ASSERT_TRUE(gpu->RenderDisplay(target.get(), GSVector4i(0, 0, 100, 80), GSVector4i(10, 5, 60, 45), false));
    const GSVector4i expected = (api == RenderAPI::OpenGL) ? GSVector4i(10, 35, 60, 75) : GSVector4i(10, 5, 60, 45);
    EXPECT_TRUE(device.viewport == expected) << device.viewport.left << "," << device.viewport.top << ","
                                             << device.viewport.right << "," << device.viewport.bottom;
    // Released inside the loop because the next pass replaces the device, and the pipelines of
    // this GPU belong to the current one.
    g_gpu = nullptr;
    gpu.reset();
  }
}

// While VRAM is shown, the window is used whole and the overlay is not even asked for its screen;
// with the option off, the same present asks once and follows the inset.
TEST_F(GPUDisplayRenderTest, ShowVRAMPresentsOnTheWholeWindowWithoutTheOverlay)
{
  FakeGPUDevice& device = MakeCreatedDevice(RenderAPI::Vulkan, 1024, 512);
  u32 overlay_calls = 0;
  LinkSeams::border_screen_rect = [&](s32 w, s32 h)
  {
    overlay_calls++;
    return GSVector4i(100, 50, w - 100, h - 50);
  };
  std::unique_ptr<GPUTexture> texture = MakeTexture(1024, 512, GPUTexture::Format::RGBA8);
  Create();
  gpu->SetDisplayTexture(texture.get(), nullptr, 0, 0, 1024, 512);

  g_settings.debug_show_vram = true;
  ASSERT_TRUE(GPU::PresentDisplay());
  EXPECT_EQ(overlay_calls, 0u);
  EXPECT_TRUE(device.viewport == GSVector4i(0, 0, 1024, 512));

  g_settings.debug_show_vram = false;
  ASSERT_TRUE(GPU::PresentDisplay());
  // Has to be checked before the next call: CalculateWindowDrawRect() asks the overlay too and
  // would raise the count to 2.
  EXPECT_EQ(overlay_calls, 1u);
  GSVector4i display_rect, draw_rect;
  GPU::CalculateWindowDrawRect(gpu->presented_state, &display_rect, &draw_rect);
  EXPECT_TRUE(device.viewport == draw_rect);
}

// Reading back returns the texture's own format, cropped to the view, with and without a device
// that can write straight into the caller's memory. Both ways must give the same pixels and
// stride.
TEST_F(GPUDisplayRenderTest, ReadDisplayTextureReturnsTheViewUnconverted)
{
  for (bool import : {false, true})
  {
    SCOPED_TRACE(import);
    FakeGPUDevice& device = MakeCreatedDevice(RenderAPI::Vulkan, 640, 480);
    device.MutableFeatures().memory_import = import;
    std::unique_ptr<GPUTexture> texture = MakeTexture(8, 4, GPUTexture::Format::RGB565);
    std::vector<u16> texels(8 * 4);
    for (size_t i = 0; i < texels.size(); i++)
      texels[i] = static_cast<u16>(0x1000 + i);
    ASSERT_TRUE(texture->Update(0, 0, 8, 4, texels.data(), 8 * sizeof(u16), 0, 0));
    Create();

    std::vector<u32> pixels;
    u32 stride = 0, width = 0, height = 0;
    GPUTexture::Format format = GPUTexture::Format::Unknown;
    EXPECT_FALSE(gpu->ReadDisplayTexture(&pixels, &stride, &width, &height, &format)) << "no display texture";

    // A view of 3 x 2 starting at (2, 1) in an 8 x 4 texture, so offsets on both axes are needed
    // to get it right. A row of three 16-bit texels is 6 bytes and is padded to a stride of 8; two
    // rows make 16 bytes, or four u32 elements.
    gpu->SetDisplayTexture(texture.get(), nullptr, 2, 1, 3, 2);
    device.calls.clear();
    ASSERT_TRUE(gpu->ReadDisplayTexture(&pixels, &stride, &width, &height, &format));
    EXPECT_EQ(stride, 8u);
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);
    EXPECT_EQ(format, GPUTexture::Format::RGB565);
    ASSERT_EQ(pixels.size(), 4u);
    // Only with memory import is the download texture created on top of the caller's buffer.
    // Without it this exact call must not appear, and the pixels arrive by a copy instead.
    EXPECT_EQ(Called(device, "CreateDownloadTexture(3x2, imported, stride 8)"), import);
    for (u32 row = 0; row < 2; row++)
    {
      // The vector holds 32-bit elements but the texels are 16-bit, so a row is copied out by its
      // byte offset. Row 0, column 0 should be element 1 * 8 + 0 + 2 = 10 of the source, the value
      // 0x100A.
      u16 got[3];
      std::memcpy(got, reinterpret_cast<const u8*>(pixels.data()) + row * stride, sizeof(got));
      for (u32 col = 0; col < 3; col++)
        EXPECT_EQ(got[col], texels[(row + 1) * 8 + col + 2]) << row << "," << col;
    }

    device.fail_create_download_texture = true;
    ScopedLogRecorder log;
    EXPECT_FALSE(gpu->ReadDisplayTexture(&pixels, &stride, &width, &height, &format));
    EXPECT_TRUE(log.Find(fmt::format("Failed to create 3x2 {} download texture",
                                     GPUTexture::GetFormatName(GPUTexture::Format::RGB565))));
    // The next pass makes a new device, so the GPU of this one has to go first.
    g_gpu = nullptr;
    gpu.reset();
  }
}

TEST_F(GPUDisplayRenderTest, InternalResolutionFillsTheTargetOnOpaqueBlack)
{
  FakeGPUDevice& device = MakeCreatedDevice(RenderAPI::Vulkan, 640, 480);
  std::unique_ptr<GPUTexture> target = MakeTexture(64, 48, GPUTexture::Format::RGBA8);
  Create();
  for (const bool with_texture : {false, true})
  {
    SCOPED_TRACE(with_texture);
    std::unique_ptr<GPUTexture> texture = MakeTexture(320, 240, GPUTexture::Format::RGBA8);
    if (with_texture)
      gpu->SetDisplayTexture(texture.get(), nullptr, 0, 0, 320, 240);
    else
      gpu->ClearDisplayTexture();
    // Puts a coloured texel into the target before each pass. The target is shared by both passes,
    // so without this the second could pass on the black left by the first without any clear of
    // its own.
    ASSERT_TRUE(target->Update(0, 0, 1, 1, "\x11\x22\x33\x44", 4, 0, 0));
    device.calls.clear();
    ASSERT_TRUE(gpu->RenderDisplayAtInternalResolution(target.get(), true));
    EXPECT_EQ(Called(device, "Draw(3, 0)"), with_texture);
    if (with_texture)
    {
      // The target has the 4:3 shape of the 320 x 240 view, so the viewport covers it completely
      // and leaves no border.
      EXPECT_TRUE(device.viewport == GSVector4i(0, 0, 64, 48));
    }

    // Nothing draws on the fake device, so the whole target shows the clear colour.
    std::vector<u32> pixels(64 * 48);
    std::unique_ptr<GPUDownloadTexture> dl = g_gpu_device->CreateDownloadTexture(64, 48, GPUTexture::Format::RGBA8);
    dl->CopyFromTexture(0, 0, target.get(), 0, 0, 64, 48, 0, 0, true);
    ASSERT_TRUE(dl->ReadTexels(0, 0, 64, 48, pixels.data(), 64 * 4));
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](u32 p) { return p == 0xFF000000u; }));
  }
}

// A capture that hands out one render texture and keeps the frames it is given.
class RecordingCapture final : public MediaCaptureDouble
{
public:
  bool DeliverAudioFrames(const s16* frames, u32 num_frames) override { return true; }
  GPUTexture* GetRenderTexture() override { return texture; }
  bool DeliverVideoFrame(GPUTexture* frame) override
  {
    frames.push_back(frame);
    return true;
  }

  GPUTexture* texture = nullptr;
  std::vector<GPUTexture*> frames;
};

// Of the three modes only UncorrectedInternalResolution skips aspect correction. On 1280 x 720 it
// gives 320 x 3 = 960 columns, the other two about 877.
TEST_F(GPUDisplayRenderTest, MediaCaptureAppliesAspectCorrectionByScreenshotMode)
{
  FakeGPUDevice& device = MakeCreatedDevice(RenderAPI::Vulkan, 640, 480);
  std::unique_ptr<GPUTexture> target = MakeTexture(1280, 720, GPUTexture::Format::RGBA8);
  std::unique_ptr<GPUTexture> texture = MakeTexture(320, 240, GPUTexture::Format::RGBA8);
  Create();
  // Placed directly into the snapshot that presentation uses, so no register writes or display
  // update are needed to get the standard NTSC picture.
  gpu->presented_state = NTSC320DisplayState();
  gpu->SetDisplayTexture(texture.get(), nullptr, 0, 0, 320, 240);

  RecordingCapture capture;
  EXPECT_FALSE(gpu->SendDisplayToMediaCapture(&capture)) << "no render texture";
  capture.texture = target.get();

  for (DisplayScreenshotMode mode : {DisplayScreenshotMode::ScreenResolution, DisplayScreenshotMode::InternalResolution,
                                     DisplayScreenshotMode::UncorrectedInternalResolution})
  {
    SCOPED_TRACE(static_cast<int>(mode));
    g_settings.display_screenshot_mode = mode;
    capture.frames.clear();
    ASSERT_TRUE(gpu->SendDisplayToMediaCapture(&capture));
    ASSERT_EQ(capture.frames, std::vector<GPUTexture*>{target.get()});
    GSVector4i display_rect, draw_rect;
    GPU::CalculateDrawRect(NTSC320DisplayState(), 1280, 720, false,
                           mode != DisplayScreenshotMode::UncorrectedInternalResolution, &display_rect, &draw_rect);
    EXPECT_TRUE(device.viewport == draw_rect);
    // For the uncorrected mode the width is compared with a literal 960, which does not depend on
    // CalculateDrawRect(), so an error shared by drawing and expectation would still be seen.
    EXPECT_EQ(device.viewport.width(),
              (mode == DisplayScreenshotMode::UncorrectedInternalResolution) ? 960 : draw_rect.width());
  }
  GSVector4i corrected_display, corrected_draw;
  GPU::CalculateDrawRect(NTSC320DisplayState(), 1280, 720, false, true, &corrected_display, &corrected_draw);
  EXPECT_LT(corrected_draw.width(), 960) << "aspect correction narrows the 320-dot screen";
}

// A pipeline that cannot be built is fatal during Initialize(), where there is nothing to fall
// back on, but not on a settings change: there the earlier pipeline must stay in place and usable.
TEST_F(GPUDisplayRenderTest, PipelineFailures)
{
  {
    FakeGPUDevice& device = MakeCreatedDevice(RenderAPI::Vulkan, 640, 480);
    device.fail_create_pipeline = true;
    ScopedLogRecorder log;
    LinkSeams::pal_region = false;
    // Built by hand rather than through Create(), since Initialize() is expected to fail and its
    // result is what the test looks at. It is destroyed at the end of this block, before the next
    // device replaces the one it used.
    auto failing = std::make_unique<TestGPU>();
    EXPECT_FALSE(failing->Initialize());
    EXPECT_TRUE(log.Find("Error: Failed to compile base GPU pipelines."));
  }

  FakeGPUDevice& device = MakeCreatedDevice(RenderAPI::Vulkan, 640, 480);
  std::unique_ptr<GPUTexture> texture = MakeTexture(320, 240, GPUTexture::Format::RGBA8);
  Create();
  GPUPipeline* const pipeline = gpu->display_pipeline.get();
  ASSERT_NE(pipeline, nullptr);
  gpu->SetDisplayTexture(texture.get(), nullptr, 0, 0, 320, 240);

  // On a settings change the failure is reported and the old pipeline goes on presenting.
  device.fail_create_pipeline = true;
  // UpdateSettings() takes the settings as they were and compares them with the current ones, so
  // the copy must be made before g_settings is changed. Without a difference in scaling no new
  // pipeline would be asked for.
  const Settings old_settings = g_settings;
  g_settings.display_scaling = DisplayScalingMode::BilinearSharp;
  ScopedLogRecorder log;
  gpu->UpdateSettings(old_settings);
  EXPECT_TRUE(log.Find("Error: Failed to compile display pipeline on settings change."));
  EXPECT_EQ(gpu->display_pipeline.get(), pipeline);
  device.calls.clear();
  EXPECT_TRUE(GPU::PresentDisplay());
  EXPECT_TRUE(Called(device, "Draw(3, 0)"));
  EXPECT_EQ(device.pipeline, pipeline);

  // A change that compiles replaces it.
  device.fail_create_pipeline = false;
  const Settings sharp_settings = g_settings;
  g_settings.display_scaling = DisplayScalingMode::Nearest;
  // A second recorder, because the first one already holds the message that must not appear this
  // time.
  ScopedLogRecorder quiet_log;
  gpu->UpdateSettings(sharp_settings);
  EXPECT_NE(gpu->display_pipeline.get(), nullptr);
  EXPECT_FALSE(quiet_log.Find("Error: Failed to compile display pipeline on settings change."));
}

// Display work runs on the device thread and the callers wait for it; ClearDisplay only posts.
TEST_F(GPUDisplayRenderTest, WorkRunsOnTheDeviceThread)
{
  FakeGPUDevice& device = MakeCreatedDevice(RenderAPI::Vulkan, 640, 480);
  std::unique_ptr<GPUTexture> texture = MakeTexture(4, 2, GPUTexture::Format::RGBA8);
  std::unique_ptr<GPUTexture> target = MakeTexture(8, 8, GPUTexture::Format::RGBA8);
  Create();
  gpu->SetDisplayTexture(texture.get(), nullptr, 0, 0, 4, 2);

  // Written inside the worker thread and read here without a lock; that works because the runner
  // joins each worker before it returns.
  std::vector<std::thread::id> threads;
  std::vector<bool> waits;
  std::vector<std::function<void()>> posted;
  // Installed after Create() and SetDisplayTexture(), so only the four calls below are recorded.
  // Waiting work runs on a thread of its own, which is joined at once, as its caller relies on it
  // being finished. Other work is kept unrun, which shows whether ClearDisplay() depends on it.
  GPUDevice::SetDeviceThreadRunner(
      [&](std::function<void()> work, bool wait)
      {
        waits.push_back(wait);
        if (!wait)
        {
          posted.push_back(std::move(work));
          return;
        }
        std::thread worker(
            [&]()
            {
              threads.push_back(std::this_thread::get_id());
              work();
            });
        worker.join();
      });

  device.calls.clear();
  EXPECT_TRUE(GPU::PresentDisplay());
  EXPECT_TRUE(Called(device, "Draw(3, 0)"));
  EXPECT_TRUE(gpu->RenderDisplayAtInternalResolution(target.get(), false));
  std::vector<u32> pixels;
  u32 stride, width, height;
  GPUTexture::Format format;
  EXPECT_TRUE(gpu->ReadDisplayTexture(&pixels, &stride, &width, &height, &format));
  gpu->ClearDisplay();

  // In call order: present, render at internal resolution and read back wait for their results,
  // while the clear does not.
  EXPECT_EQ(waits, (std::vector<bool>{true, true, true, false}));
  ASSERT_EQ(threads.size(), 3u);
  // Each worker is compared with the test's own thread only. Ids of finished threads may be
  // reused, so the workers' ids need not differ from one another.
  for (const std::thread::id& id : threads)
    EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(gpu->display_view.width, 4) << "posted work has not run yet";
  ASSERT_EQ(posted.size(), 1u);
  posted[0]();
  EXPECT_EQ(gpu->display_texture, nullptr);
}

// The display pass on a real device: a known 4 x 4 picture drawn into an offscreen target and read back.
class GPUDisplayDeviceTest : public GPUDisplayTest, public ::testing::WithParamInterface<RenderAPI>
{
protected:
  void SetUp() override
  {
    GPUDisplayTest::SetUp();
    ASSERT_TRUE(CreateOffscreenGPUDevice(GetParam()));
  }

  // The source texture and the GPU hold objects of the device, so both are released before it is
  // destroyed. The base teardown comes last, as it clears the hooks and whatever remains in the
  // globals.
  void TearDown() override
  {
    m_source.reset();
    g_gpu = nullptr;
    gpu.reset();
    DestroyOffscreenGPUDevice();
    GPUDisplayTest::TearDown();
  }

  // Texel (x, y) of the picture: every one different, opaque.
  static constexpr u32 Texel(u32 x, u32 y)
  {
    // Red grows with x and green with y, from 10 to 190, so a swapped or mirrored axis shows in
    // the channel it affects. Blue numbers the texels in steps of 15 up to 15 * 15 = 225, so no
    // channel spills into the next. Texel (1, 2), for example, has red 70, green 130 and blue 135.
    return 0xFF000000u | (x * 60 + 10) | ((y * 60 + 10) << 8) | ((x + 4 * y) * 15 << 16);
  }

  // Draws the picture at draw_rect into a cleared target of the size and returns the target's pixels.
  std::vector<u32> Render(u32 width, u32 height, const GSVector4i& draw_rect)
  {
    // The GPU and the picture are made on the first call, not in SetUp(), so a test can change
    // settings that must be in force at creation. Later calls reuse both; settings read at draw
    // time, such as the rotation, still take effect.
    if (!gpu)
    {
      Create();
      std::vector<u32> texels;
      for (u32 y = 0; y < 4; y++)
        for (u32 x = 0; x < 4; x++)
          texels.push_back(Texel(x, y));
      m_source = CreateOffscreenTexture(4, 4, GPUTexture::Format::RGBA8, texels.data());
      EXPECT_NE(m_source, nullptr);
    }
    gpu->SetDisplayTexture(m_source.get(), nullptr, 0, 0, 4, 4);

    std::unique_ptr<GPUTexture> target =
        CreateOffscreenTexture(width, height, GPUTexture::Format::RGBA8, nullptr, GPUTexture::Type::RenderTarget);
    // EXPECT with an early return, because ASSERT can only be used in functions that return void.
    // A failure therefore gives an empty result, and callers that index the pixels check the size
    // first.
    EXPECT_NE(target, nullptr);
    if (!target)
      return {};
    // A new target has no defined content. The clear gives the pixels outside the draw rectangle a
    // known value, opaque black, which the placement test compares with.
    g_gpu_device->ClearRenderTarget(target.get(), 0xFF000000u);
    EXPECT_TRUE(gpu->RenderDisplay(target.get(), GSVector4i(0, 0, width, height), draw_rect, false));
    std::vector<u32> pixels = ReadOffscreenTexture<u32>(target.get());

    // A presented picture on OpenGL is upright for a lower-left origin, as the frontend takes it: its first row in
    // memory is the bottom one. Read top row first, as on Vulkan.
    if (g_gpu_device->UsesLowerLeftOrigin() && pixels.size() == width * height)
      GPUTexture::FlipTextureDataRGBA8(width, height, reinterpret_cast<u8*>(pixels.data()), width * sizeof(u32));
    return pixels;
  }

  // As members of the fixture, both watchers are constructed before SetUp() and destroyed after
  // TearDown(), so they span the creation and destruction of the device as well as the draws.
  ScopedVulkanValidationWatcher m_watcher;
  ScopedGLDebugWatcher m_gl_watcher;
  std::unique_ptr<GPUTexture> m_source;
};

TEST_P(GPUDisplayDeviceTest, NearestAtOneToOneGivesTheTexelsExactly)
{
  const std::vector<u32> pixels = Render(4, 4, GSVector4i(0, 0, 4, 4));
  ASSERT_EQ(pixels.size(), 16u);
  for (u32 y = 0; y < 4; y++)
    for (u32 x = 0; x < 4; x++)
      EXPECT_EQ(pixels[y * 4 + x], Texel(x, y)) << x << "," << y;
}

TEST_P(GPUDisplayDeviceTest, RotationTurnsThePicture)
{
  struct Case
  {
    DisplayRotation rotation;
    u32 (*source)(u32 ox, u32 oy); // the texel that output pixel (ox, oy) shows
  };
  // Each function goes from an output pixel back to the texel it shows. For Rotate90, output (3,
  // 0) shows Texel(0, 3 - 3), the source's top-left corner; for Rotate270 that corner appears at
  // output (0, 3), the bottom left.
  const std::vector<Case> cases = {
      {DisplayRotation::Normal, [](u32 ox, u32 oy) { return Texel(ox, oy); }},
      // A quarter turn clockwise: the top row ends as the right column, read downwards.
      {DisplayRotation::Rotate90, [](u32 ox, u32 oy) { return Texel(oy, 3 - ox); }},
      {DisplayRotation::Rotate180, [](u32 ox, u32 oy) { return Texel(3 - ox, 3 - oy); }},
      {DisplayRotation::Rotate270, [](u32 ox, u32 oy) { return Texel(3 - oy, ox); }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(static_cast<int>(c.rotation));
    g_settings.display_rotation = c.rotation;
    const std::vector<u32> pixels = Render(4, 4, GSVector4i(0, 0, 4, 4));
    ASSERT_EQ(pixels.size(), 16u);
    for (u32 y = 0; y < 4; y++)
      for (u32 x = 0; x < 4; x++)
        EXPECT_EQ(pixels[y * 4 + x], c.source(x, y)) << x << "," << y;
  }
}

TEST_P(GPUDisplayDeviceTest, ThePictureLandsOnTheDrawRectangleOnly)
{
  // Rows are read top row first on every device: on OpenGL the viewport is flipped so that this holds.
  const std::vector<u32> pixels = Render(8, 6, GSVector4i(3, 1, 7, 5));
  ASSERT_EQ(pixels.size(), 48u);
  for (u32 y = 0; y < 6; y++)
  {
    for (u32 x = 0; x < 8; x++)
    {
      const bool inside = (x >= 3 && x < 7 && y >= 1 && y < 5);
      EXPECT_EQ(pixels[y * 8 + x], inside ? Texel(x - 3, y - 1) : 0xFF000000u) << x << "," << y;
    }
  }
}

// With Display/ShowGPU the GPU switches the device's timestamp queries on; they measure the frames' GPU time, which
// the performance overlay shows as its GPU line. Switching the setting off stops them.
TEST_P(GPUDisplayDeviceTest, ShowGPUMeasuresTheFramesGPUTimeForTheOverlay)
{
  // Has to be set before the first Render(), which creates the GPU that switches the device's
  // timing on.
  g_settings.display_show_gpu_usage = true;
  Render(64, 64, GSVector4i(0, 0, 64, 64));
  ASSERT_TRUE(g_gpu_device->IsGPUTimingEnabled());

  float total = 0.0f;
  u32 frames = 0;
  // Timestamp results can arrive some frames after the work they measure, so the loop goes on
  // until a time has come in, with 40 frames as the limit.
  while (frames < 40 && total <= 0.0f)
  {
    Render(64, 64, GSVector4i(0, 0, 64, 64));
    // Without a surface the present only ends the frame.
    EXPECT_FALSE(g_gpu_device->BeginPresent(false, 0xFF000000u));
    total += g_gpu_device->GetAndResetAccumulatedGPUTime();
    frames++;
  }
  EXPECT_GT(total, 0.0f) << "after " << frames << " frames";

  Settings shown;
  // Everything but the GPU line is switched off in a separate Settings object, so the text column
  // must have exactly one entry and g_settings stays as the device test needs it.
  shown.display_show_fps = shown.display_show_speed = shown.display_show_gpu_stats = false;
  shown.display_show_resolution = shown.display_show_latency_stats = shown.display_show_cpu_usage = false;
  shown.display_show_frame_times = shown.display_show_status_indicators = shown.display_show_inputs = false;
  shown.display_show_enhancements = false;
  shown.display_show_gpu_usage = true;
  ImGuiManager::OverlayFrameState st;
  st.state = System::State::Running;
  st.gpu_timing = g_gpu_device->IsGPUTimingEnabled();
  st.gpu_time = total / static_cast<float>(frames);
  st.gpu_usage = 1.0f;
  const std::vector<ImGuiManager::OverlayLine> lines = ImGuiManager::BuildTextColumn(st, shown);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].text.view().starts_with("GPU: ")) << lines[0].text.view();

  const Settings old_settings = g_settings;
  g_settings.display_show_gpu_usage = false;
  gpu->UpdateSettings(old_settings);
  EXPECT_FALSE(g_gpu_device->IsGPUTimingEnabled());
  // This first frame after switching off only flushes: time from earlier, still measured frames
  // may yet be collected, so its result is thrown away. The next frame must then give exactly
  // zero.
  Render(64, 64, GSVector4i(0, 0, 64, 64));
  EXPECT_FALSE(g_gpu_device->BeginPresent(false, 0xFF000000u));
  g_gpu_device->GetAndResetAccumulatedGPUTime();
  Render(64, 64, GSVector4i(0, 0, 64, 64));
  EXPECT_FALSE(g_gpu_device->BeginPresent(false, 0xFF000000u));
  EXPECT_EQ(g_gpu_device->GetAndResetAccumulatedGPUTime(), 0.0f);
}

// The system's presents take the device's GPU time for the overlay whether or not there is a surface to show the
// frame on (a frontend's context has none), and what they take is a frame's time, not a stale query's.
TEST_P(GPUDisplayDeviceTest, ThePresentsOfTheSystemMeasureEachFramesGPUTimeWithoutASurface)
{
  g_settings.display_show_gpu_usage = true;
  Render(64, 64, GSVector4i(0, 0, 64, 64));
  ASSERT_TRUE(g_gpu_device->IsGPUTimingEnabled());
  // Both counters are read and dropped, so that time and presents from before the loop do not
  // enter the average.
  System::Internal::TakeAccumulatedGPUTime();
  System::Internal::TakePresentsSinceLastUpdate();

  float total = 0.0f;
  u32 presents = 0;
  // Runs at least 10 frames even if a time arrives early, so that the average covers several, and
  // gives up after 60 if none arrives.
  for (u32 frame = 0; frame < 60 && (frame < 10 || total <= 0.0f); frame++)
  {
    // The frame's work, as a frontend's context draws it: into a target, not onto a surface.
    Render(64, 64, GSVector4i(0, 0, 64, 64));
    // The present reports false because there is no surface, yet it must still count as a present
    // and collect the GPU time, which the two calls after it take.
    EXPECT_FALSE(System::PresentDisplay(false, false));
    total += System::Internal::TakeAccumulatedGPUTime();
    presents += System::Internal::TakePresentsSinceLastUpdate();
  }
  // Guards the division below. The upper limit of 1000 / 60, about 16.7 ms, is one frame at 60 Hz,
  // far more than a 64 x 64 draw should need, so a time that spans several frames stands out.
  ASSERT_GT(presents, 0u);
  const float average = total / static_cast<float>(presents);
  EXPECT_GT(average, 0.0f) << "over " << presents << " presents";
  EXPECT_LT(average, 1000.0f / 60.0f) << "over " << presents << " presents";
}

// Runs each TEST_P of the device fixture once for every API that OffscreenRenderAPIs() returns;
// that value is what GetParam() hands to SetUp().
INSTANTIATE_TEST_SUITE_P(Devices, GPUDisplayDeviceTest, ::testing::ValuesIn(OffscreenRenderAPIs()),
                         OffscreenRenderAPIName);

} // namespace

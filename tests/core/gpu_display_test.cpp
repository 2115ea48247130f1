/*
 * Checks where the picture lands in the window, how positions map between window and picture, and
 * when display changes reach presentation. The table tests call static GPU functions with a state
 * from NTSC320 that a case then alters; those functions also read g_settings and, for window
 * sizes, the fake device, so settings are reset before each case. The later tests create a GPU,
 * drive it through its display registers or state, and look at the snapshot, the display texture
 * and the work posted to the device thread.
 */
#include "util/gpu_device.h"

#include "core/gpu.h"
#include "core/settings.h"

#include "seams/border_overlay_seam.h"
#include "support/fake_gpu_device.h"
#include "support/gpu_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{

// A 320 x 240 NTSC picture: 2560 visible ticks, 240 visible lines.
GPU::DisplayState NTSC320()
{
  // Fields not set below stay zero. A zero gpustat means NTSC and 15-bit colour, and zero origins
  // with equal display and VRAM sizes mean no padding.
  GPU::DisplayState ds = {};
  ds.display_width = 320;
  ds.display_height = 240;
  ds.display_vram_width = 320;
  ds.display_vram_height = 240;
  ds.horizontal_visible_start = 488;
  ds.horizontal_visible_end = 488 + 2560;
  ds.vertical_visible_start = 16;
  ds.vertical_visible_end = 256;
  return ds;
}

class GPUDisplayTest : public GPUFixture
{
protected:
  void SetUp() override
  {
    GPUFixture::SetUp();
    ResetDisplaySettings();
  }

  // g_settings is global, so a value set by one table case would carry over into the next without
  // this. The custom numerator and denominator are not touched, as the Custom case sets both
  // itself.
  static void ResetDisplaySettings()
  {
    g_settings.debug_show_vram = false;
    g_settings.display_aspect_ratio = DisplayAspectRatio::Auto;
    g_settings.display_alignment = DisplayAlignment::Center;
    g_settings.display_rotation = DisplayRotation::Normal;
    g_settings.display_scaling = DisplayScalingMode::Nearest;
    g_settings.display_stretch_vertically = false;
    g_settings.display_force_4_3_for_24bit = false;
  }

  void TearDown() override
  {
    // Tests install lambdas here that capture their local variables by reference. Those variables
    // are gone when the test body ends, so both hooks must be dropped before anything can call
    // them again.
    LinkSeams::border_screen_rect = nullptr;
    GPUDevice::SetDeviceThreadRunner(nullptr);
    g_gpu_device.reset();
    GPUFixture::TearDown();
  }

  // Ownership goes to g_gpu_device; the returned reference is good until that is reset or
  // MakeDevice runs again.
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

// One row of the aspect table. The setup may change the state, g_settings or both before the ratio
// is computed.
struct AspectCase
{
  const char* name;
  std::function<void(GPU::DisplayState&)> setup;
  float expected;
};

TEST_F(GPUDisplayTest, AspectRatioOfEachSetting)
{
  // The window is 2:1, a ratio none of the fixed settings in the table has, so a result of 2.0 for
  // MatchWindow has to come from the window size.
  MakeDevice(1000, 500);
  // Makes a setup that just selects a ratio. The inner lambda copies ar, because the parameter is
  // gone by the time the setup runs.
  const auto ratio = [](DisplayAspectRatio ar)
  { return [ar](GPU::DisplayState&) { g_settings.display_aspect_ratio = ar; }; };
  // Auto scales 4:3 by the visible share of the nominal picture: 2560 of 2800 ticks and 240 of 240
  // lines give 0.914 x 1.333, about 1.219. With an empty visible range, where the end equals the
  // start at 488, there is no share to compute and plain 4:3 comes out.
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
         // Square pixels make the ratio the plain quotient of the sizes. The width is changed to
         // 368 so the answer, about 1.533, can't be mistaken for 4:3.
         g_settings.display_aspect_ratio = DisplayAspectRatio::PAR1_1;
         ds.display_width = 368;
       },
       368.0f / 240.0f},
      {"PAR 1:1 without a height",
       [](GPU::DisplayState& ds)
       {
         g_settings.display_aspect_ratio = DisplayAspectRatio::PAR1_1;
         // A zero height can't be divided by, so the ratio falls back to 4:3.
         ds.display_height = 0;
       },
       4.0f / 3.0f},
      {"Force4_3For24Bit on a 24-bit picture",
       [](GPU::DisplayState& ds)
       {
         g_settings.display_aspect_ratio = DisplayAspectRatio::R16_9;
         g_settings.display_force_4_3_for_24bit = true;
         // Bit 21 is the 24-bit colour flag. With it set, the forced 4:3 wins over the 16:9 chosen
         // above.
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
         // Showing VRAM ignores the chosen 16:9 and uses the shape of VRAM itself, 1024 / 512 = 2.
         g_settings.display_aspect_ratio = DisplayAspectRatio::R16_9;
         g_settings.debug_show_vram = true;
       },
       2.0f},
  };

  for (const AspectCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Reset, fresh state, then setup: in this order a case sees its own changes and nothing from
    // the case before.
    ResetDisplaySettings();
    GPU::DisplayState ds = NTSC320();
    c.setup(ds);
    EXPECT_FLOAT_EQ(GPU::ComputeDisplayAspectRatio(ds), c.expected);
  }
}

// One row of the rectangle table. The display rectangle covers the whole screen with its padding,
// the draw rectangle just the part filled from VRAM. Without apply_aspect_ratio the dots are
// square, which keeps the expected numbers whole.
struct RectCase
{
  const char* name;
  std::function<void(GPU::DisplayState&)> setup;
  s32 width, height;
  bool apply_aspect_ratio;
  GSVector4i display_rect, draw_rect;
};

// The same value as the "Auto NTSC" row of the aspect table.
constexpr float AUTO_NTSC = (2560.0f / 2800.0f) / (240.0f / 240.0f) * (4.0f / 3.0f);
// How much a dot is narrowed to reach that ratio: 1.219 / 1.333 is about 0.914, so 320 dots take
// up about 292.6 before scaling.
constexpr float AUTO_X = AUTO_NTSC / (320.0f / 240.0f);

// The scale is the smaller of the two output-to-screen quotients. An output of 640 x 960 gives
// min(2, 4) = 2 and a screen of 640 x 480; the 480 spare lines go below it for LeftOrTop, or 240
// on each side for Center. Rotate90 turns the screen to 240 x 320, so 720 lines allow 2.25, the
// width is 540 and the left edge (1280 - 540) / 2 = 370.
TEST_F(GPUDisplayTest, DrawRectangles)
{
  // 720 / 240 gives scale 3 and a width of about 877.7, which leaves 402.3 spare. Centring takes
  // half, 201.1, cut to 201; right alignment takes it whole, cut to 402.
  const s32 ox_center = static_cast<s32>((1280.0f - 320.0f * AUTO_X * 3.0f) * 0.5f);
  const s32 ox_right = static_cast<s32>(1280.0f - 320.0f * AUTO_X * 3.0f);
  // Here the width stays at 320 and the height grows instead: 240 / 0.914 is about 262.5 lines.
  const float stretched_height = 240.0f / AUTO_X;
  // The height is the limit, as 720 / 262.5 is about 2.74 while the width would allow 1280 / 320 =
  // 4.
  const float stretched_scale = 720.0f / stretched_height;
  // The two rectangles round differently, so their right edges are written differently. The
  // display rectangle cuts the sum of offset and size once, the draw rectangle cuts both before
  // adding. Aligned right, the first ends at 1280 and the second at 402 + 877 = 1279.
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
         // The 320 x 240 picture sits at (12, 6) inside a 340 x 250 screen. An output of 680 x 500
         // gives scale 2, so the picture starts at (24, 12) and measures 640 x 480.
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
         // The origins are set to show that they are ignored: VRAM fills the 1024 x 512 output
         // from corner to corner.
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
      {"integer scaling works on the stretched height",
       [](GPU::DisplayState&)
       {
         // The stretched height allows 2.74, floored to 2, where the unstretched 240 lines would
         // have allowed 3. The width is then 640, from 320 to 960, and the top edge is (720 - 525)
         // / 2 = 97.5, cut to 97. The floor never goes below 1: the 200 x 150 row keeps the full
         // 320 x 240, and its negative offsets become 0.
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
    GPU::DisplayState ds = NTSC320();
    c.setup(ds);
    GSVector4i display_rect, draw_rect;
    GPU::CalculateDrawRect(ds, c.width, c.height, false, c.apply_aspect_ratio, &display_rect, &draw_rect);
    // The edges are printed by hand, so a failed case shows what was calculated.
    EXPECT_TRUE(display_rect == c.display_rect)
        << display_rect.left << "," << display_rect.top << "," << display_rect.right << "," << display_rect.bottom;
    EXPECT_TRUE(draw_rect == c.draw_rect)
        << draw_rect.left << "," << draw_rect.top << "," << draw_rect.right << "," << draw_rect.bottom;
  }
}

TEST_F(GPUDisplayTest, TheBorderOverlayInsetShiftsBothRectangles)
{
  MakeDevice(1280, 720);
  std::vector<std::pair<s32, s32>> asked;
  // Stands in for the border overlay: it notes the size it is asked about and leaves a screen
  // inset by 100 at the sides and 50 at top and bottom.
  LinkSeams::border_screen_rect = [&](s32 w, s32 h)
  {
    asked.emplace_back(w, h);
    return GSVector4i(100, 50, w - 100, h - 50);
  };

  const GPU::DisplayState ds = NTSC320();
  GSVector4i display_rect, draw_rect, inner_display, inner_draw;
  GPU::CalculateWindowDrawRect(ds, &display_rect, &draw_rect);
  // The expected result is the plain calculation for the inner area, 1280 - 200 = 1080 by 720 -
  // 100 = 620, moved by the inset's top left corner.
  GPU::CalculateDrawRect(ds, 1080, 620, false, true, &inner_display, &inner_draw);
  // One entry shows that the overlay is asked once, with the full window size, and that
  // CalculateDrawRect doesn't ask at all.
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

TEST_F(GPUDisplayTest, PointerMapsAreInverse)
{
  MakeDevice(1280, 720);
  // The inset moves the screen away from the window corner, so a map that forgot the rectangle's
  // offset would fail.
  LinkSeams::border_screen_rect = [](s32 w, s32 h) { return GSVector4i(40, 20, w - 40, h - 20); };
  Create();
  // The state is written directly instead of through registers, with padding on all sides, so that
  // display and picture coordinates differ.
  GPU::CRTCState& cs = gpu->crtc_state;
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
  // Display coordinates include the padding: the corners of the display rectangle map to (0, 0)
  // and to the full 340 x 250, not to the 320 x 240 picture.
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
    // Steps of 0.125 are exact in binary, so both loops reach 1.0 and the far edges are tested
    // too.
    for (float px = 0.0f; px <= 1.0f; px += 0.125f)
    {
      float sx, sy;
      gpu->ConvertPictureCoordinatesToScreenCoordinates(px, py, &sx, &sy);
      gpu->ConvertScreenCoordinatesToDisplayCoordinates(sx, sy, &x, &y);
      // Picture coordinates run from 0 to 1 over the VRAM part alone, so the origin is added back:
      // 0.5 across is 12 + 160 = 172 and 0.5 down is 6 + 120 = 126. The small tolerance covers
      // float rounding on the way there and back.
      EXPECT_NEAR(x, 12.0f + px * 320.0f, 1e-3f) << px << "," << py;
      EXPECT_NEAR(y, 6.0f + py * 240.0f, 1e-3f) << px << "," << py;
    }
  }
}

TEST_F(GPUDisplayTest, PresentedStateChangesOnlyAtADisplayUpdate)
{
  g_settings.gpu_disable_interlacing = true;
  Create();
  GP1Write(0x05000000 | (8u << 10) | 64u);
  GP1Write(0x08000000 | 0x25);
  // A copy of the current state, taken before the update so it can serve as the expected value
  // afterwards.
  const GPU::DisplayState live = gpu->GetDisplayState();
  EXPECT_EQ(live.display_address_start, gpu->crtc_state.display_address_start);
  EXPECT_EQ(live.display_vram_left, gpu->crtc_state.display_vram_left);
  EXPECT_EQ(live.display_width, gpu->crtc_state.display_width);
  EXPECT_EQ(live.vertical_total, gpu->crtc_state.vertical_total);
  EXPECT_EQ(live.current_scanline, gpu->crtc_state.current_scanline);
  EXPECT_EQ(live.gpustat, gpu->gpustat);
  EXPECT_TRUE(live.force_progressive_scan);

  // Copied before UpdateDisplay: the register writes have changed the live state, but the
  // presented one must still hold the old values.
  const GPU::DisplayState before = gpu->presented_state;
  EXPECT_NE(before.display_address_start, live.display_address_start);
  // The mask keeps bits 16 to 22, the display mode part of the status, and leaves the other status
  // bits out of the comparison.
  EXPECT_NE(before.gpustat & 0x7F0000u, live.gpustat & 0x7F0000u);
  gpu->UpdateDisplay();
  EXPECT_EQ(gpu->presented_state.display_address_start, live.display_address_start);
  EXPECT_EQ(gpu->presented_state.gpustat & 0x7F0000u, live.gpustat & 0x7F0000u);
}

TEST_F(GPUDisplayTest, DisplayTextureHandOff)
{
  Create();
  // The pointer is just stored and compared here, so an aligned non-null address will do instead
  // of a real texture.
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
  // Collects the work with its wait flag instead of running it, which lets the test look at the
  // state before and after the device thread has its turn.
  GPUDevice::SetDeviceThreadRunner([&](std::function<void()> work, bool wait) { posted.emplace_back(work, wait); });
  gpu->SetDisplayTexture(nullptr, depth, 5, 6, 7, 8);
  GP1Write(0x08000000 | 0x25);
  ASSERT_EQ(posted.size(), 1u);
  // The poster doesn't wait for the clear to finish.
  EXPECT_FALSE(posted[0].second);
  EXPECT_EQ(gpu->display_view.width, 7) << "nothing is cleared until the device thread runs";
  // Running the work by hand plays the part of the device thread.
  posted[0].first();
  EXPECT_EQ(gpu->display_view.width, 0);

  // Interlacing forced off does not clear.
  GP1Write(0x08000000);
  // The write above turned interlacing off, so the next one turns it on again and would ask for a
  // clear if it weren't forced off.
  g_settings.gpu_disable_interlacing = true;
  // The GPU's own flag is set as well, since the setting changes after Create and no
  // UpdateSettings call carries it over.
  gpu->force_progressive_scan = true;
  GP1Write(0x08000000 | 0x25);
  // Still the one entry from before, so neither switching off nor the forced case posted anything.
  EXPECT_EQ(posted.size(), 1u);
}

} // namespace

/*
 * Checks the light gun crosshair from its geometry to both ways of drawing it. GetBars turns
 * positions given as fractions of the picture into four clipped rectangles per crosshair, and
 * DrawBars paints them either into a pixel buffer or through the GPU device. The buffer tests scan
 * the finished picture by colour; the device tests read the call log of a fake device. The GPU
 * path keeps its pipeline between draws, so DestroyResources has to run before the device goes
 * away.
 */
#include "libretro/libretro_crosshair.h"

#include "support/fake_gpu_device.h"
#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
using LibretroCrosshair::Bar;
using LibretroInput::Crosshair;

// The extent of the pixels of one colour in a drawn picture.
struct Extent
{
  // Starts inside out, so the first matching pixel sets all four edges. The right and bottom edges
  // lie one past the last pixel, as in Bar, and a colour that is not found leaves the count at 0.
  s32 left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  u32 count = 0;
};

Extent Find(const std::vector<u32>& pixels, u32 width, u32 color)
{
  Extent e;
  for (size_t i = 0; i < pixels.size(); i++)
  {
    if (pixels[i] != color)
      continue;
    const s32 x = static_cast<s32>(i % width), y = static_cast<s32>(i / width);
    e.left = std::min(e.left, x);
    e.right = std::max(e.right, x + 1);
    e.top = std::min(e.top, y);
    e.bottom = std::max(e.bottom, y + 1);
    e.count++;
  }
  return e;
}

// Differs from black and from the players' colours, so each pixel can be told apart as background,
// border or cross.
constexpr u32 BACKGROUND = 0x00123456u;

std::vector<u32> DrawOne(u32 pad, float x, float y, u32 width, u32 height)
{
  std::vector<u32> pixels(static_cast<size_t>(width) * height, BACKGROUND);
  const Crosshair crosshair = {pad, x, y};
  const std::vector<Bar> bars = LibretroCrosshair::GetBars({&crosshair, 1}, width, height);
  LibretroCrosshair::DrawBars(bars, pixels.data(), width, height);
  return pixels;
}

TEST(LibretroCrosshairTest, SizesFollowThePictureHeight)
{
  const struct
  {
    u32 height;
    // Here t is the reach of the coloured bar to each side of its centre line and a the reach
    // along it. The numbers fit height / 480, at least 1, and height / 40, at least 4: 959 lines
    // give 1 and 23, 960 give 2 and 24, and 100 lines are raised to 1 and 4.
    s32 t, a;
  } cases[] = {{480, 1, 12}, {240, 1, 6}, {1920, 4, 48}, {100, 1, 4}, {959, 1, 23}, {960, 2, 24}};
  for (const auto& c : cases)
  {
    const u32 width = c.height * 4 / 3;
    const Crosshair crosshair = {0, 0.5f, 0.5f};
    const std::vector<Bar> bars = LibretroCrosshair::GetBars({&crosshair, 1}, width, c.height);
    ASSERT_EQ(bars.size(), 4u) << c.height;
    const s32 x = static_cast<s32>(width / 2), y = static_cast<s32>(c.height / 2);
    const s32 t = c.t, a = c.a;
    // Black bars come first and coloured ones second, so the colour lies on top where the bars
    // cross. Each black bar is its coloured bar grown by t on all four sides.
    const Bar expected[] = {
        {x - a - t, y - 2 * t, x + a + 1 + t, y + 2 * t + 1, 0},
        {x - 2 * t, y - a - t, x + 2 * t + 1, y + a + 1 + t, 0},
        {x - a, y - t, x + a + 1, y + t + 1, 0xFF3030u},
        {x - t, y - a, x + t + 1, y + a + 1, 0xFF3030u},
    };
    for (size_t i = 0; i < 4; i++)
    {
      EXPECT_EQ(bars[i].left, expected[i].left) << c.height << " bar " << i;
      EXPECT_EQ(bars[i].top, expected[i].top) << c.height << " bar " << i;
      EXPECT_EQ(bars[i].right, expected[i].right) << c.height << " bar " << i;
      EXPECT_EQ(bars[i].bottom, expected[i].bottom) << c.height << " bar " << i;
      EXPECT_EQ(bars[i].color, expected[i].color) << c.height << " bar " << i;
    }
  }
}

TEST(LibretroCrosshairTest, A480LinePictureShowsA25By3CrossWithABlackBorder)
{
  const u32 width = 640, height = 480;
  const std::vector<u32> pixels = DrawOne(0, 0.5f, 0.5f, width, height);

  // The coloured cross: a 25 x 3 bar and a 3 x 25 bar through (320, 240).
  const Extent red = Find(pixels, width, 0xFF3030u);
  EXPECT_EQ(red.left, 320 - 12);
  EXPECT_EQ(red.right, 320 + 13);
  EXPECT_EQ(red.top, 240 - 12);
  EXPECT_EQ(red.bottom, 240 + 13);
  // The two bars share the 3 x 3 square in the middle, which is counted once: 75 + 75 - 9 = 141
  // pixels.
  EXPECT_EQ(red.count, 25u * 3u * 2u - 9u);
  for (s32 x = 320 - 12; x <= 320 + 12; x++)
  {
    for (s32 y = 239; y <= 241; y++)
      EXPECT_EQ(pixels[y * width + x], 0xFF3030u) << x << "," << y;
  }

  // Its border is one pixel wide all round.
  const Extent black = Find(pixels, width, 0u);
  // One pixel further out than the coloured cross on each side, since t is 1 at 480 lines.
  EXPECT_EQ(black.left, 320 - 13);
  EXPECT_EQ(black.right, 320 + 14);
  EXPECT_EQ(black.top, 240 - 13);
  EXPECT_EQ(black.bottom, 240 + 14);
  for (s32 x = 320 - 13; x <= 320 + 13; x++)
  {
    if (x >= 319 && x <= 321)
      continue; // the vertical bar crosses here
    EXPECT_EQ(pixels[238 * width + x], 0u) << x;
    EXPECT_EQ(pixels[242 * width + x], 0u) << x;
  }
  // The rows just outside the border, at a column far enough from the vertical bar, must still
  // show the background.
  EXPECT_EQ(pixels[237 * width + 310], BACKGROUND);
  EXPECT_EQ(pixels[243 * width + 310], BACKGROUND);

  // Every other pixel is untouched, and the top byte of every pixel drawn is 0.
  EXPECT_EQ(Find(pixels, width, BACKGROUND).count + red.count + black.count, width * height);
}

TEST(LibretroCrosshairTest, BarsAreClippedAtEveryEdge)
{
  const u32 width = 320, height = 240;
  const struct
  {
    // The four corners, a point just inside the right edge and one well outside the picture.
    float x, y;
  } positions[] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {0.999f, 0.5f}, {-0.5f, 2.0f}};
  for (const auto& p : positions)
  {
    const Crosshair crosshair = {1, p.x, p.y};
    for (const Bar& bar : LibretroCrosshair::GetBars({&crosshair, 1}, width, height))
    {
      EXPECT_GE(bar.left, 0);
      EXPECT_LE(bar.right, static_cast<s32>(width));
      // Clipping may leave a bar with no width or height, but its edges must not swap places.
      EXPECT_LE(bar.left, bar.right);
      EXPECT_GE(bar.top, 0);
      EXPECT_LE(bar.bottom, static_cast<s32>(height));
      EXPECT_LE(bar.top, bar.bottom);
    }
    // Drawn into a buffer of exactly the picture's size (out-of-bounds writes fail under ASan).
    DrawOne(1, p.x, p.y, width, height);
  }

  // At the left edge the horizontal bar starts at x = 0.
  const std::vector<u32> pixels = DrawOne(1, 0.0f, 0.5f, width, height);
  const Extent blue = Find(pixels, width, 0x3080FFu);
  EXPECT_EQ(blue.left, 0);
  // At 240 lines the arm is 6 long, so the bar would run from -6 to 7; clipping moves only the
  // left edge.
  EXPECT_EQ(blue.right, 7);
}

TEST(LibretroCrosshairTest, PlayerColoursRepeatEveryFourPads)
{
  const u32 expected[] = {0xFF3030u, 0x3080FFu, 0x30E030u, 0xFFE030u, 0xFF3030u, 0x3080FFu, 0x30E030u, 0xFFE030u};
  for (u32 pad = 0; pad < 8; pad++)
  {
    const Crosshair crosshair = {pad, 0.5f, 0.5f};
    const std::vector<Bar> bars = LibretroCrosshair::GetBars({&crosshair, 1}, 320, 240);
    ASSERT_EQ(bars.size(), 4u);
    // The two border bars stay black for all pads; only the last two bars take the player's
    // colour.
    EXPECT_EQ(bars[0].color, 0u);
    EXPECT_EQ(bars[1].color, 0u);
    EXPECT_EQ(bars[2].color, expected[pad]) << pad;
    EXPECT_EQ(bars[3].color, expected[pad]) << pad;
  }

  EXPECT_TRUE(LibretroCrosshair::GetBars({}, 320, 240).empty());
}

class LibretroCrosshairDeviceTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    auto device = std::make_unique<FakeGPUDevice>();
    // g_gpu_device takes ownership, so this plain pointer only gives access to the fake's call log
    // and switches; it is valid until TearDown resets the device.
    m_device = device.get();
    g_gpu_device = std::move(device);
    m_texture =
        std::make_unique<FakeGPUTexture>(640, 480, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  }

  void TearDown() override
  {
    // The kept pipeline and the texture are released while the device still exists; the device
    // goes last.
    LibretroCrosshair::DestroyResources();
    m_texture.reset();
    g_gpu_device.reset();
  }

  size_t Count(const std::string& call) const
  {
    // Compares whole log entries, so the arguments written in the call have to match too.
    return static_cast<size_t>(std::count(m_device->calls.begin(), m_device->calls.end(), call));
  }

  std::vector<Bar> Bars(float x, float y) const
  {
    const Crosshair crosshair = {0, x, y};
    return LibretroCrosshair::GetBars({&crosshair, 1}, m_texture->GetWidth(), m_texture->GetHeight());
  }

  FakeGPUDevice* m_device = nullptr;
  std::unique_ptr<FakeGPUTexture> m_texture;
};

TEST_F(LibretroCrosshairDeviceTest, NoLightGunCreatesNothing)
{
  // No light gun has aimed this frame.
  ASSERT_TRUE(LibretroInput::GetCrosshairs().empty());
  LibretroCrosshair::Draw(m_texture.get());
  LibretroCrosshair::DrawBars({}, m_texture.get());
  // With nothing to draw the device must not be touched at all, so not even the pipeline is
  // created.
  EXPECT_TRUE(m_device->calls.empty());

  std::vector<u32> pixels(320 * 240, BACKGROUND);
  LibretroCrosshair::Draw(pixels.data(), 320, 240);
  EXPECT_EQ(Find(pixels, 320, BACKGROUND).count, 320u * 240u);
}

TEST_F(LibretroCrosshairDeviceTest, DrawsEachBarWithItsColourOnce)
{
  LibretroCrosshair::DrawBars(Bars(0.5f, 0.5f), m_texture.get());
  EXPECT_EQ(Count("CreatePipeline"), 1u);
  // One draw of three vertices and one uniform upload per bar; the viewport confines each draw to
  // its bar.
  EXPECT_EQ(Count("Draw(3, 0)"), 4u);
  EXPECT_EQ(Count("PushUniformBuffer(16)"), 4u);
  // The horizontal border bar, logged by its edges: 320 - 12 - 1 = 307, 240 - 2 = 238, 320 + 12 +
  // 1 + 1 = 334 and 240 + 2 + 1 = 243.
  EXPECT_EQ(Count("SetViewport(307,238,334,243)"), 1u) << fmt::format("{}", fmt::join(m_device->calls, "\n"));

  // The pipeline is kept, and a bar clipped to nothing is not drawn.
  m_device->calls.clear();
  LibretroCrosshair::DrawBars(Bars(0.5f, 0.5f), m_texture.get());
  LibretroCrosshair::DrawBars(std::vector<Bar>{{10, 10, 10, 20, 0}, {5, 5, 6, 6, 0xFF3030u}}, m_texture.get());
  EXPECT_EQ(Count("CreatePipeline"), 0u);
  // Four bars from the first call and one from the second, whose other bar has left equal to right
  // and is skipped.
  EXPECT_EQ(Count("Draw(3, 0)"), 5u);
}

TEST_F(LibretroCrosshairDeviceTest, FailedPipelineIsNotRetriedUntilResourcesGo)
{
  m_device->fail_create_pipeline = true;
  ScopedLogRecorder log;
  LibretroCrosshair::DrawBars(Bars(0.5f, 0.5f), m_texture.get());
  LibretroCrosshair::DrawBars(Bars(0.5f, 0.5f), m_texture.get());
  // The failure is remembered, so the second call neither asks the device again nor draws.
  EXPECT_EQ(Count("CreatePipeline"), 1u);
  EXPECT_EQ(Count("Draw(3, 0)"), 0u);
  EXPECT_TRUE(log.Contains("Failed to create the crosshair pipeline: The fake device refused the pipeline."));

  LibretroCrosshair::DestroyResources();
  m_device->fail_create_pipeline = false;
  LibretroCrosshair::DrawBars(Bars(0.5f, 0.5f), m_texture.get());
  // The log was not cleared, so 2 is the refused attempt plus the one made after DestroyResources;
  // all four draws come from this last call.
  EXPECT_EQ(Count("CreatePipeline"), 2u);
  EXPECT_EQ(Count("Draw(3, 0)"), 4u);
}

} // namespace

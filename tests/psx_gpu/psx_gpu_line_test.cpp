#include "psx_gpu/psx_gpu.h"

#include "psx_gpu_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace
{

using PsxGpuLineTest = PsxGpuFixture;

std::set<std::pair<u32, u32>> DrawnPixels(const u16* vram)
{
  std::set<std::pair<u32, u32>> drawn;
  for (u32 i = 0; i < 1024 * 512; i++)
    if (vram[i])
      drawn.insert({i % 1024, i / 1024});
  return drawn;
}

TEST_F(PsxGpuLineTest, BresenhamWalksBothDirections)
{
  SetDrawingArea(0, 0, 1023, 511);
  struct Case
  {
    s32 x0, y0, x1, y1;
    std::set<std::pair<u32, u32>> pixels;
  };
  const Case cases[] = {
      {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {0, 0, 2, 4, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}},
      {4, 2, 0, 0, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {5, 5, 5, 5, {{5, 5}}},
      {10, 0, 3, 0, {{3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}}},
      {0, 4, 2, 0, {{0, 4}, {0, 3}, {1, 2}, {1, 1}, {2, 0}}},
      {0, 0, 1024, 0, {}},
      {0, 0, 3, 512, {}},
  };
  for (const Case& c : cases)
  {
    std::fill(vram, vram + 1024 * 512, 0);
    Parse({0x40FFFFFF, Position(c.x0, c.y0), Position(c.x1, c.y1)});
    EXPECT_EQ(DrawnPixels(vram), c.pixels) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
  }
}

TEST_F(PsxGpuLineTest, GouraudLinesKeepStepsAcrossClippedPixels)
{
  // Red from 0 to 255 over 256 pixels, the first 100 left of the drawing area.
  SetDrawingArea(100, 0, 1023, 511);
  Parse({0x50000000, Position(0, 5), 0x0000FF, Position(255, 5)});
  EXPECT_EQ(Pixel(99, 5), 0);
  EXPECT_EQ(Pixel(100, 5), 100 >> 3);
  EXPECT_EQ(Pixel(255, 5), 31);
}

// A vertical Gouraud line starts at its second vertex; one of a single pixel is in its first vertex's colour.
TEST_F(PsxGpuLineTest, GouraudLinesStartAtTheRightVertex)
{
  SetDrawingArea(0, 0, 1023, 511);
  Parse({0x500000F8, Position(20, 20), 0xF80000, Position(20, 20)});
  EXPECT_EQ(Pixel(20, 20), 0x001F);
  Parse({0x500000F8, Position(30, 20), 0xF80000, Position(30, 24)});
  EXPECT_EQ(Pixel(30, 20), 0x001F);
  EXPECT_EQ(Pixel(30, 24), 0x7C00);
}

TEST_F(PsxGpuLineTest, DitheredAndBlendedLines)
{
  SetDrawingArea(0, 0, 1023, 511);
  // Dithering by absolute position: colour 8 at (0, 0) gets -4 (channel 0), at (0, 1) +2 (channel 1).
  Parse({0xE1000200, 0x40080808, Position(0, 0), Position(0, 1)});
  EXPECT_EQ(Pixel(0, 0), 0);
  EXPECT_EQ(Pixel(0, 1), 1 | (1 << 5) | (1 << 10));
  // Semi-transparent add over white saturates; mask-set adds bit 15.
  Pixel(10, 10) = 0x7FFF;
  Parse({0xE1000020, 0xE6000001, 0x42F8F8F8, Position(10, 10), Position(11, 10)});
  EXPECT_EQ(Pixel(10, 10), 0xFFFF);
  EXPECT_EQ(Pixel(11, 10), 0xFFFF);
}

TEST_F(PsxGpuLineTest, FillsCopiesAndTheMaskBit)
{
  // An interlaced fill on the odd field fills rows 1, 3, ..., 479.
  qb_psx_gpu_set_interlace(context, true, true);
  Parse({0x02FFFFFF, Position(0, 0), 16 | (480 << 16)});
  for (u32 y = 0; y < 482; y++)
    ASSERT_EQ(Pixel(3, y), (y & 1) && y < 480 ? 0x7FFF : 0) << y;
  qb_psx_gpu_set_interlace(context, false, false);
  // A copy with mask-set gives bit 15 on every pixel.
  Parse({0xE6000001, 0x80000000, Position(0, 0), Position(100, 0), 4 | (4 << 16)});
  for (u32 y = 0; y < 4; y++)
    for (u32 x = 100; x < 104; x++)
      EXPECT_EQ(Pixel(x, y) & 0x8000, 0x8000);
}

} // namespace

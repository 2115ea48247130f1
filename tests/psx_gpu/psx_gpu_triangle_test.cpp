#include "psx_gpu/psx_gpu.h"

#include "psx_gpu_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{

using PsxGpuTriangleTest = PsxGpuFixture;

struct Point
{
  s32 x, y;
};

s64 CeilDiv(s64 p, s64 q)
{
  if (q < 0)
  {
    p = -p;
    q = -q;
  }
  return (p >= 0) ? (p + q - 1) / q : -((-p) / q);
}

// The rasterisation rule evaluated plainly: row y in [top, bottom) draws x in [ceil(left), ceil(right)), where left
// and right are where the row meets the triangle, clipped to the drawing area.
std::vector<u8> Coverage(const Point (&p)[3], s32 cx0, s32 cy0, s32 cx1, s32 cy1)
{
  std::vector<u8> covered(1024 * 512, 0);
  const s32 top = std::min({p[0].y, p[1].y, p[2].y});
  const s32 bottom = std::max({p[0].y, p[1].y, p[2].y});
  for (s32 y = top; y < bottom; y++)
  {
    // Crossings as fractions n / d (d > 0), the smallest and largest.
    bool any = false;
    s64 ln = 0, ld = 1, rn = 0, rd = 1;
    auto take = [&](s64 n, s64 d)
    {
      if (!any || n * ld < ln * d)
      {
        ln = n;
        ld = d;
      }
      if (!any || n * rd > rn * d)
      {
        rn = n;
        rd = d;
      }
      any = true;
    };
    for (u32 i = 0; i < 3; i++)
    {
      const Point a = p[i], b = p[(i + 1) % 3];
      if (a.y == b.y)
      {
        if (a.y == y)
        {
          take(a.x, 1);
          take(b.x, 1);
        }
        continue;
      }
      if (y < std::min(a.y, b.y) || y > std::max(a.y, b.y))
        continue;
      s64 n = static_cast<s64>(a.x) * (b.y - a.y) + static_cast<s64>(y - a.y) * (b.x - a.x);
      s64 d = b.y - a.y;
      if (d < 0)
      {
        n = -n;
        d = -d;
      }
      take(n, d);
    }
    if (!any || y < cy0 || y > cy1)
      continue;
    const s64 xl = std::max<s64>(CeilDiv(ln, ld), cx0);
    const s64 xr = std::min<s64>(CeilDiv(rn, rd), cx1 + 1);
    for (s64 x = xl; x < xr; x++)
      covered[y * 1024 + x] = 1;
  }
  return covered;
}

std::vector<u32> FlatTriangle(const Point (&p)[3], u32 command = 0x20FFFFFF)
{
  return {command, Position(p[0].x, p[0].y), Position(p[1].x, p[1].y), Position(p[2].x, p[2].y)};
}

// Every pixel that the rule covers is white, every other black.
void ExpectCoverage(const u16* vram, const std::vector<u8>& covered, const char* what)
{
  u32 wrong = 0;
  for (u32 i = 0; i < 1024 * 512; i++)
  {
    const u16 expected = covered[i] ? 0x7FFF : 0;
    if (vram[i] != expected && wrong++ < 5)
      ADD_FAILURE() << what << ": pixel (" << (i % 1024) << ", " << (i / 1024) << ") is " << vram[i];
  }
  EXPECT_EQ(wrong, 0u) << what;
}

TEST_F(PsxGpuTriangleTest, TrianglesCoverWhatTheTopLeftRuleSays)
{
  SetDrawingArea(0, 0, 1023, 511);
  // Every vertical order and orientation, flat tops and bottoms, thin slivers.
  const Point shapes[][3] = {
      {{10, 10}, {40, 20}, {20, 50}}, {{10, 10}, {20, 50}, {40, 20}}, {{40, 10}, {10, 30}, {30, 45}},
      {{10, 40}, {30, 5}, {45, 25}},  {{10, 40}, {45, 25}, {30, 5}},  {{20, 10}, {50, 10}, {30, 40}},
      {{20, 40}, {50, 40}, {30, 10}}, {{10, 10}, {10, 40}, {40, 25}}, {{40, 10}, {40, 40}, {10, 25}},
      {{5, 5}, {60, 6}, {7, 9}},      {{0, 0}, {8, 0}, {0, 8}},       {{3, 2}, {3, 30}, {4, 16}},
      {{30, 30}, {10, 10}, {12, 50}}, {{12, 50}, {30, 30}, {10, 10}}, {{25, 5}, {5, 25}, {45, 25}},
  };
  for (const auto& shape : shapes)
  {
    std::fill(vram, vram + 1024 * 512, 0);
    ParseAndFlush(FlatTriangle(shape));
    ExpectCoverage(vram, Coverage(shape, 0, 0, 1023, 511), "shape");
  }
}

TEST_F(PsxGpuTriangleTest, RandomTrianglesCoverWhatTheRuleSays)
{
  std::mt19937 rng(101);
  std::uniform_int_distribution<s32> coordinate(0, 200);
  for (u32 round = 0; round < 60; round++)
  {
    const s32 cx0 = coordinate(rng) / 4, cy0 = coordinate(rng) / 4;
    const s32 cx1 = 100 + coordinate(rng), cy1 = 100 + coordinate(rng);
    SetDrawingArea(cx0, cy0, cx1, cy1);
    std::fill(vram, vram + 1024 * 512, 0);
    Point p[3];
    for (Point& v : p)
      v = {coordinate(rng), coordinate(rng)};
    ParseAndFlush(FlatTriangle(p));
    ExpectCoverage(vram, Coverage(p, cx0, cy0, cx1, cy1), "random");
    if (HasFailure())
      break;
  }
}

TEST_F(PsxGpuTriangleTest, EdgesOfTheRule)
{
  SetDrawingArea(0, 0, 1023, 511);
  // Flat top: row 0 is drawn; the right edge is not.
  ParseAndFlush(FlatTriangle({{0, 0}, {8, 0}, {0, 8}}));
  EXPECT_EQ(Pixel(0, 0), 0x7FFF);
  EXPECT_EQ(Pixel(7, 0), 0x7FFF);
  EXPECT_EQ(Pixel(8, 0), 0);
  EXPECT_EQ(Pixel(0, 7), 0x7FFF); // left edge drawn
  EXPECT_EQ(Pixel(1, 7), 0);      // on the right edge x + y = 8
  EXPECT_EQ(Pixel(0, 8), 0);
  // Flat bottom: row 20 is not drawn.
  ParseAndFlush(FlatTriangle({{50, 10}, {40, 20}, {60, 20}}));
  EXPECT_EQ(Pixel(50, 19), 0x7FFF);
  for (u32 x = 38; x < 62; x++)
    EXPECT_EQ(Pixel(x, 20), 0) << x;
}

TEST_F(PsxGpuTriangleTest, DegenerateTrianglesDrawAndMarkNothing)
{
  SetDrawingArea(0, 0, 1023, 511);
  const Point shapes[][3] = {{{0, 0}, {10, 10}, {20, 20}}, {{5, 5}, {5, 5}, {30, 9}}, {{7, 7}, {7, 7}, {7, 7}}};
  for (const auto& shape : shapes)
  {
    context->dirty_4bpp = context->dirty_8bpp = context->dirty_8bpp_other = 0;
    ParseAndFlush(FlatTriangle(shape));
    EXPECT_EQ(context->dirty_4bpp | context->dirty_8bpp | context->dirty_8bpp_other, 0u);
  }
  EXPECT_TRUE(std::all_of(vram, vram + 1024 * 512, [](u16 p) { return p == 0; }));
}

TEST_F(PsxGpuTriangleTest, SizeLimits)
{
  SetDrawingArea(0, 0, 1023, 511);
  struct Case
  {
    Point p[3];
    bool drawn;
  };
  const Case cases[] = {
      {{{0, 0}, {4, 0}, {0, 511}}, true},   {{{0, 0}, {4, 0}, {0, 512}}, false},  {{{0, 0}, {1023, 0}, {0, 4}}, true},
      {{{0, 0}, {1024, 0}, {0, 4}}, false}, {{{0, -1}, {4, 0}, {0, 511}}, false}, {{{-1, 0}, {1023, 0}, {0, 4}}, false},
  };
  for (const Case& c : cases)
  {
    std::fill(vram, vram + 1024 * 512, 0);
    ParseAndFlush(FlatTriangle(c.p));
    EXPECT_EQ(Pixel(0, 0) != 0 || Pixel(0, 1) != 0, c.drawn) << c.p[1].x << "," << c.p[2].y;
  }
}

TEST_F(PsxGpuTriangleTest, ALeftVertexPushedPastTheEdgeWrapsTheWholeTriangle)
{
  SetDrawingArea(0, 0, 1023, 511);
  const Point p[3] = {{30, 10}, {60, 10}, {30, 40}};
  // Offset 990: the left vertex lands at 1020 and the triangle's first columns show at the right edge.
  Parse({0xE5000000 | 990});
  ParseAndFlush(FlatTriangle(p));
  EXPECT_EQ(Pixel(1020, 10), 0x7FFF);
  EXPECT_EQ(Pixel(1023, 10), 0x7FFF);
  // Offset 1000: 1030 is -1018 as an 11-bit value, and every vertex moves by the same -1048, out of sight.
  std::fill(vram, vram + 1024 * 512, 0);
  Parse({0xE5000000 | 1000});
  ParseAndFlush(FlatTriangle(p));
  EXPECT_TRUE(std::all_of(vram, vram + 1024 * 512, [](u16 v) { return v == 0; }));
  // The other way: a triangle at x = -1500 (offset -500) wraps by +2048 into view as a whole.
  Parse({0xE5000000 | (static_cast<u32>(-500) & 0x7FF)});
  const Point far_left[3] = {{-1000, 10}, {-900, 10}, {-1000, 40}};
  ParseAndFlush(FlatTriangle(far_left));
  const Point moved[3] = {{548, 10}, {648, 10}, {548, 40}};
  ExpectCoverage(vram, Coverage(moved, 0, 0, 1023, 511), "wrapped");
}

TEST_F(PsxGpuTriangleTest, AnEmptyDrawingAreaDrawsNothing)
{
  // x1 < x0 within one region: the region test passes, every row is clamped to nothing.
  SetDrawingArea(70, 0, 65, 511);
  ParseAndFlush(FlatTriangle({{0, 0}, {200, 0}, {0, 200}}));
  EXPECT_TRUE(std::all_of(vram, vram + 1024 * 512, [](u16 p) { return p == 0; }));
}

TEST_F(PsxGpuTriangleTest, InterlacedDrawingDrawsOnlyTheRowsOfItsField)
{
  SetDrawingArea(0, 0, 1023, 511);
  for (const bool odd : {true, false})
  {
    std::fill(vram, vram + 1024 * 512, 0);
    qb_psx_gpu_set_interlace(context, true, odd);
    ParseAndFlush(FlatTriangle({{0, 0}, {40, 0}, {0, 40}}));
    for (u32 y = 0; y < 20; y++)
      EXPECT_EQ(Pixel(2, y), ((y & 1) == (odd ? 1u : 0u)) ? 0x7FFF : 0) << y;
  }
}

// A 16-bit texture at page 16 (x 0, y 256) whose texel (u, v) encodes its own coordinates.
void FillCoordinateTexture(u16* vram)
{
  for (u32 v = 0; v < 256; v++)
    for (u32 u = 0; u < 64; u++)
      vram[(256 + v) * 1024 + u] = static_cast<u16>(0x8000 | (v << 6) | u);
}

TEST_F(PsxGpuTriangleTest, TexturedTrianglesSampleTheirTexelOneToOne)
{
  FillCoordinateTexture(vram);
  SetDrawingArea(0, 20, 1023, 255);
  const u32 page = 16 | (2 << 7);
  // u = x - 100 + 4, v = y - 10 + 3: the clipped rows (10..19) must not shift the coordinates of row 20.
  const Point p[3] = {{100, 10}, {140, 10}, {100, 50}};
  ParseAndFlush({0x25000000, Position(100, 10), (3 << 8) | 4, Position(140, 10), (page << 16) | (3 << 8) | 44,
                 Position(100, 50), (43 << 8) | 4});
  const std::vector<u8> covered = Coverage(p, 0, 20, 1023, 255);
  u32 wrong = 0;
  for (s32 y = 0; y < 60; y++)
  {
    for (s32 x = 90; x < 150; x++)
    {
      const u16 expected = covered[y * 1024 + x] ? static_cast<u16>(0x8000 | ((y - 10 + 3) << 6) | (x - 100 + 4)) : 0;
      if (Pixel(x, y) != expected && wrong++ < 5)
        ADD_FAILURE() << "(" << x << ", " << y << ") is " << std::hex << Pixel(x, y) << " not " << expected;
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(Pixel(100, 20), 0x8000 | (13 << 6) | 4);
}

TEST_F(PsxGpuTriangleTest, GouraudRedFollowsTheColourGradient)
{
  SetDrawingArea(0, 0, 1023, 511);
  // Red rises by 8 per pixel to the right, blue by 8 per row down: exact gradients.
  ParseAndFlush({0x30000000, Position(0, 0), 0x0000F0, Position(30, 0), 0xF00000, Position(0, 30)});
  const Point p[3] = {{0, 0}, {30, 0}, {0, 30}};
  const std::vector<u8> covered = Coverage(p, 0, 0, 1023, 511);
  for (u32 y = 0; y < 30; y++)
  {
    for (u32 x = 0; x < 30; x++)
    {
      const u16 expected = covered[y * 1024 + x] ? static_cast<u16>(((8 * x) >> 3) | (((8 * y) >> 3) << 10)) : 0;
      ASSERT_EQ(Pixel(x, y), expected) << x << "," << y;
    }
  }
}

TEST_F(PsxGpuTriangleTest, TrianglesWithEqualFlagsShareTheBlockBuffer)
{
  SetDrawingArea(0, 0, 1023, 511);
  // Semi-transparent triangles queue their blocks.
  Parse(FlatTriangle({{0, 0}, {16, 0}, {0, 4}}, 0x22FFFFFF));
  const u16 first = context->block_count;
  ASSERT_GT(first, 0);
  Parse(FlatTriangle({{0, 10}, {16, 10}, {0, 14}}, 0x22FFFFFF));
  EXPECT_GT(context->block_count, first);
  EXPECT_EQ(Pixel(0, 0), 0); // not drawn yet
  // Other flags flush first.
  Parse(FlatTriangle({{0, 20}, {16, 20}, {0, 24}}, 0x20FFFFFF));
  EXPECT_EQ(context->block_count, 0);
  EXPECT_EQ(Pixel(0, 0), 0x3DEF);
}

TEST_F(PsxGpuTriangleTest, ATriangleAfterASpriteFlushes)
{
  SetDrawingArea(0, 0, 1023, 511);
  Parse(FlatTriangle({{0, 0}, {16, 0}, {0, 4}}, 0x22FFFFFF));
  ASSERT_GT(context->block_count, 0);
  // The same blocks, as if a sprite had queued them.
  context->primitive_kind = PsxGpu::PRIMITIVE_SPRITE;
  Parse(FlatTriangle({{0, 10}, {16, 10}, {0, 14}}, 0x22FFFFFF));
  EXPECT_EQ(Pixel(0, 0), 0x3DEF);
  EXPECT_EQ(context->primitive_kind, PsxGpu::PRIMITIVE_TRIANGLE);
}

TEST_F(PsxGpuTriangleTest, AQuadIsTwoTrianglesFromTheSameVertexRecords)
{
  SetDrawingArea(0, 0, 1023, 511);
  Parse({0xE5000000 | 5 | (7 << 11)});
  ParseAndFlush({0x28FFFFFF, Position(0, 0), Position(10, 0), Position(0, 10), Position(10, 10)});
  for (u32 y = 0; y < 20; y++)
    for (u32 x = 0; x < 20; x++)
      ASSERT_EQ(Pixel(x, y), (x >= 5 && x < 15 && y >= 7 && y < 17) ? 0x7FFF : 0) << x << "," << y;
}

TEST_F(PsxGpuTriangleTest, TallTrianglesSplitAtTheirLeftVertexStayInsideTheSpanArrays)
{
  // The left vertex in the middle: the lower half's rows start at any index; the last group of four must fit.
  SetDrawingArea(0, 0, 1023, 511);
  for (s32 split = 1; split < 511; split += 37)
  {
    const Point p[3] = {{0, split}, {60, 0}, {40, 511}};
    std::fill(vram, vram + 1024 * 512, 0);
    ParseAndFlush(FlatTriangle(p));
    EXPECT_LE(context->span_count, 512);
    ExpectCoverage(vram, Coverage(p, 0, 0, 1023, 511), "tall");
    if (HasFailure())
      break;
  }
}

} // namespace

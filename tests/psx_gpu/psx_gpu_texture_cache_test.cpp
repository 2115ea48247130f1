#include "psx_gpu/psx_gpu.h"

#include "psx_gpu_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{

using PsxGpuTextureCacheTest = PsxGpuFixture;

TEST(PsxGpuTextureRegionMask, CoversTheRegionsOfARectangle)
{
  struct Case
  {
    s32 x0, y0, x1, y1;
    u32 mask;
  };
  const Case cases[] = {
      {0, 0, 1023, 511, 0xFFFFFFFF},
      {0, 0, 63, 255, 0x00000001},
      {64, 200, 127, 300, 0x00020002},
      {-10, 0, 10, 10, 0x00000001},
      {100, 0, 50, 10, 0},
      {0, 256, 64, 511, 0x00030000},
      {960, 0, 2000, 10, 0x00008000},
      {-100, 300, -10, 400, 0x00010000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(texture_region_mask(c.x0, c.y0, c.x1, c.y1), c.mask) << c.x0 << "," << c.y0 << "," << c.x1 << "," << c.y1;
}

TEST(PsxGpuTiledOffset, SixteenBySixteenTilesRowByRow)
{
  EXPECT_EQ(tiled_texel_offset(0, 0), 0u);
  EXPECT_EQ(tiled_texel_offset(15, 0), 15u);
  EXPECT_EQ(tiled_texel_offset(16, 0), 256u);
  EXPECT_EQ(tiled_texel_offset(0, 1), 16u);
  EXPECT_EQ(tiled_texel_offset(0, 16), 4096u);
  EXPECT_EQ(tiled_texel_offset(255, 255), 65535u);
}

// Selects 4-bit page 2 (x = 128) and builds its cache from VRAM.
void BuildPage2(PsxGpuContext* context)
{
  set_texture(context, 2);
  update_texture_4bpp_cache(context);
  ASSERT_EQ(context->dirty_4bpp & 4, 0u);
}

TEST_F(PsxGpuTextureCacheTest, ASmallAlignedUploadPatchesTheFourBitPageInPlace)
{
  for (u32 y = 0; y < 256; y++)
    for (u32 x = 128; x < 192; x++)
      Pixel(x, y) = 0x1111;
  BuildPage2(context);
  EXPECT_EQ(context->page_cache_4bpp[2][tiled_texel_offset(0, 32)], 1);

  context->dirty_8bpp = context->dirty_8bpp_other = 0;
  for (u32 y = 32; y < 48; y++)
    for (u32 x = 128; x < 132; x++)
      Pixel(x, y) = 0x4321;
  qb_psx_gpu_invalidate_region(context, 128, 32, 131, 47);
  EXPECT_EQ(context->dirty_4bpp & 4, 0u);
  EXPECT_EQ(context->dirty_8bpp & 4, 4u);
  EXPECT_EQ(context->dirty_8bpp_other & 4, 4u);
  // Low nibble first: 1, 2, 3, 4 for each pixel.
  const u8* page = context->page_cache_4bpp[2];
  for (u32 v = 32; v < 48; v++)
  {
    for (u32 u = 0; u < 16; u++)
      EXPECT_EQ(page[tiled_texel_offset(u, v)], (u & 3) + 1) << u << "," << v;
    EXPECT_EQ(page[tiled_texel_offset(16, v)], 1);
  }

  // The next 4-bit primitive over those texels shows them, without a rebuild.
  for (u32 i = 0; i < 16; i++)
    Pixel(i, 500) = static_cast<u16>(0x0100 + i); // palette at (0, 500)
  SetDrawingArea(0, 0, 1023, 511);
  const u32 palette = 500 << 6;
  // Raw-textured triangle pair with dithering, so it is not turned into a sprite.
  ParseAndFlush({0xE1000202, 0x2D000000, Position(300, 300), (palette << 16) | (32 << 8), Position(316, 300),
                 (2u << 16) | (32 << 8) | 16, Position(300, 316), (48 << 8), Position(316, 316), (48 << 8) | 16});
  for (u32 u = 0; u < 16; u++)
    EXPECT_EQ(Pixel(300 + u, 305), 0x0100 + (u & 3) + 1) << u;
}

TEST_F(PsxGpuTextureCacheTest, UploadsThatCannotBePatchedMarkTheRegion)
{
  struct Case
  {
    s32 x0, y0, x1, y1;
  };
  for (const Case c : {Case{129, 32, 132, 47}, Case{128, 32, 132, 47}, Case{128, 8, 131, 23}})
  {
    BuildPage2(context);
    qb_psx_gpu_invalidate_region(context, c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(context->dirty_4bpp & 4, 4u) << c.x0 << "," << c.y0 << "," << c.x1;
  }
  // A region already stale is not patched: it stays stale.
  qb_psx_gpu_invalidate_region(context, 128, 32, 131, 47);
  EXPECT_EQ(context->dirty_4bpp & 4, 4u);
}

TEST_F(PsxGpuTextureCacheTest, ANotificationCrossingTheRightEdgeMarksBothEnds)
{
  struct Case
  {
    s32 x0, y0, x1, y1;
    u32 mask;
  };
  const Case cases[] = {
      {1000, 0, 1099, 10, (1u << 15) | 1 | 2},  // short: walked in pieces
      {1000, 0, 1099, 100, (1u << 15) | 1 | 2}, // tall: marked by columns
      {0, 250, 63, 260, 0x00010001},            // both rows
      {0, 300, 63, 200, 0},                     // wrapped vertically (the caller sends all of VRAM)
      {100, 0, 2000, 511, 0xFFFFFFFF},
  };
  for (const Case& c : cases)
  {
    context->dirty_4bpp = context->dirty_8bpp = context->dirty_8bpp_other = 0;
    qb_psx_gpu_invalidate_region(context, c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(context->dirty_4bpp, c.mask) << c.x0 << "," << c.y0 << "," << c.x1 << "," << c.y1;
    EXPECT_EQ(context->dirty_8bpp, c.mask);
    EXPECT_EQ(context->dirty_8bpp_other, c.mask);
  }
  // Coordinates outside VRAM mark everything.
  context->dirty_4bpp = 0;
  qb_psx_gpu_invalidate_region(context, 0, 600, 10, 610);
  EXPECT_EQ(context->dirty_4bpp, 0xFFFFFFFFu);
}

TEST_F(PsxGpuTextureCacheTest, EightBitPagesOfTheOtherParityExchangeTheMasks)
{
  const u32 eight_bit = 1 << 7;
  set_texture(context, 4 | eight_bit);
  context->dirty_8bpp = 0x11;
  context->dirty_8bpp_other = 0x22;
  set_texture(context, 6 | eight_bit);
  EXPECT_EQ(context->dirty_8bpp, 0x11u);
  set_texture(context, 5 | eight_bit);
  EXPECT_EQ(context->dirty_8bpp, 0x22u);
  EXPECT_EQ(context->dirty_8bpp_other, 0x11u);
  EXPECT_EQ(context->texture_cache_base, context->page_cache_8bpp_odd[2]);
  // A 4-bit page in between does not count.
  set_texture(context, 7);
  set_texture(context, 7 | eight_bit);
  EXPECT_EQ(context->dirty_8bpp, 0x22u);
}

TEST_F(PsxGpuTextureCacheTest, EightBitTexturesReadTheRegionToTheRightWithinTheirRow)
{
  const u32 eight_bit = 1 << 7;
  struct Case
  {
    u32 page;
    u32 regions;
  };
  for (const Case c : {Case{15, (1u << 15) | 1}, Case{31, (1u << 31) | (1u << 16)}, Case{3, 0x18}})
  {
    set_texture(context, c.page | eight_bit);
    EXPECT_EQ(context->texture_page_regions, c.regions) << c.page;
  }
  set_texture(context, 15);
  EXPECT_EQ(context->texture_page_regions, 1u << 15);
}

TEST_F(PsxGpuTextureCacheTest, EightBitSlicesComeFromBothRegions)
{
  // Page 15 spans x = 960..1023 and wraps to x = 0..63 for texels 128..255.
  for (u32 y = 0; y < 256; y++)
  {
    for (u32 x = 0; x < 64; x++)
    {
      Pixel(960 + x, y) = static_cast<u16>(((2 * x + 1) << 8) | (2 * x));
      Pixel(x, y) = static_cast<u16>(((2 * x + 129) << 8) | (2 * x + 128));
    }
  }
  set_texture(context, 15 | (1 << 7));
  update_texture_8bpp_cache(context);
  EXPECT_EQ(context->dirty_8bpp & ((1u << 15) | 1), 0u);
  const u8* page = context->page_cache_8bpp_odd[7];
  for (u32 v : {0u, 17u, 255u})
    for (u32 u = 0; u < 256; u++)
      ASSERT_EQ(page[tiled_texel_offset(u, v)], u) << u << "," << v;
}

TEST_F(PsxGpuTextureCacheTest, FourBitPagesUnpackLowNibbleFirst)
{
  for (u32 y = 256; y < 512; y++)
    for (u32 x = 64; x < 128; x++)
      Pixel(x, y) = static_cast<u16>((((x * 4 + 3) & 15) << 12) | (((x * 4 + 2) & 15) << 8) |
                                     (((x * 4 + 1) & 15) << 4) | (((x * 4) & 15) ^ (y & 15)));
  set_texture(context, 17);
  update_texture_4bpp_cache(context);
  const u8* page = context->page_cache_4bpp[17];
  for (u32 v = 0; v < 256; v += 7)
    for (u32 u = 0; u < 256; u++)
      ASSERT_EQ(page[tiled_texel_offset(u, v)], (u & 3) == 0 ? ((u & 15) ^ (v & 15)) : (u & 15)) << u << "," << v;
}

TEST_F(PsxGpuTextureCacheTest, PageZeroIsTexturedFromVramBeforeAnyPageIsSelected)
{
  // The first textured primitive names the initial texture field (4-bit page 0, unchanged): its cache must still be
  // built from VRAM, and VRAM must not be overwritten by it.
  Pixel(0, 0) = 0x0021; // texels 1, 2, 0, 0
  Pixel(0, 500) = 0x1111;
  Pixel(1, 500) = 0x2222;
  Pixel(2, 500) = 0x3333;
  SetDrawingArea(0, 0, 1023, 511);
  const u32 palette = 500 << 6;
  ParseAndFlush({0xE1000200, 0x2D000000, Position(300, 300), (palette << 16), Position(304, 300), 4, Position(300, 301),
                 0x100, Position(304, 301), 0x104});
  EXPECT_EQ(Pixel(300, 300), 0x2222);
  EXPECT_EQ(Pixel(301, 300), 0x3333);
  EXPECT_EQ(Pixel(302, 300), 0x1111);
  EXPECT_EQ(Pixel(0, 0), 0x0021);
}

// A page read by one batch and drawn into by the next is read again by the batch after: what it reads is the VRAM as
// drawn, in the baseline forms and the AVX2 forms alike, for triangles and for rectangles drawn into their own page.
TEST_F(PsxGpuTextureCacheTest, APageDrawnIntoAfterItWasReadIsReadAgain)
{
  const u32 palette = 480 << 6;
  for (u32 x = 0; x < 256; x++)
    Pixel(x, 480) = static_cast<u16>(0x0421 + 3 * x);
  const auto raw_triangle = [palette](s32 x, u32 page)
  {
    return std::vector<u32>{0x25000000,        Position(x, 0),  palette << 16, Position(x + 32, 0),
                            (page << 16) | 32, Position(x, 32), 32 << 8};
  };
  const std::vector<u32> white = {0x30FFFFFF,       Position(320, 0), 0xFFFFFF,
                                  Position(383, 0), 0xFFFFFF,         Position(320, 63)};
  struct Case
  {
    std::vector<u32> words;
    u32 x, y, entry;
  };
  std::vector<Case> cases;
  for (u32 depth = 0; depth < 2; depth++)
  {
    // Texel (1, 1) of page 5 after the white triangle: nibble 1 of 0x7FFF, or its high byte.
    std::vector<u32> words = {0xE1000005 | (depth << 7)};
    for (const std::vector<u32>& part : {raw_triangle(0, 5 | (depth << 7)), white, raw_triangle(100, 5 | (depth << 7))})
      words.insert(words.end(), part.begin(), part.end());
    cases.push_back({words, 101, 1, depth ? 127u : 15u});
  }
  // A rectangle reading texels 0-15 of page 5 draws palette entry 0 (0x0421) at x 336; the next reads it there as
  // texels 64-67: 1, 2, 4, 0.
  cases.push_back({{0xE1000005, 0x65000000, Position(336, 0), palette << 16, Position(16, 16), 0x65000000,
                    Position(500, 0), (palette << 16) | 64, Position(16, 16)},
                   501,
                   0,
                   2});
  for (u32 avx2 = 0; avx2 < (host_has_avx2() ? 2u : 1u); avx2++)
  {
    for (const Case& c : cases)
    {
      std::fill_n(vram, 1024 * 480, u16(0));
      qb_psx_gpu_invalidate_region(context, 0, 0, 1023, 511);
      context->use_avx2 = static_cast<u8>(avx2);
      SetDrawingArea(0, 0, 1023, 511);
      ParseAndFlush(c.words);
      EXPECT_EQ(Pixel(c.x, c.y), Pixel(c.entry, 480)) << "AVX2 " << avx2 << ", entry " << c.entry;
    }
  }
}

} // namespace

#include "psx_gpu/psx_gpu.h"

#include "psx_gpu_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace
{

using namespace PsxGpu;

constexpr u32 RAW = RENDER_FLAGS_UNMODULATED, SEMI = RENDER_FLAGS_BLEND, TEXTURED = RENDER_FLAGS_TEXTURED;
constexpr u32 PAGE_16BPP = 16 | (2 << 7); // x 0, y 256

// Sprites drawn at twice the size into a target of the test: 2048 x 1024 pixels, rows 1024 apart, with room around
// it for the blocks that start left of a row (up to 15 pixels, doubled) and nothing beyond, so AddressSanitizer
// catches what reaches further.
class PsxGpuSprite4xTest : public PsxGpuFixture
{
protected:
  static constexpr size_t ROOM = 32;
  static constexpr size_t TARGET_PIXELS = 2048 * 1024;

  void SetUp() override
  {
    PsxGpuFixture::SetUp();
    target_storage.reset(new u16[ROOM + TARGET_PIXELS + ROOM]());
    target = target_storage.get() + ROOM;
    SetDrawingArea(0, 0, 1023, 511);
  }

  // Queues the sprite at twice the size; the renderer's own target is put back before anything else is drawn.
  void Queue4x(s32 x, s32 y, u32 u, u32 v, s32 width, s32 height, u32 flags, u32 colour = 0x808080)
  {
    context->enhanced_target = target;
    render_sprite_4x(context, x, y, u, v, width, height, flags, colour);
  }

  void Draw4x(s32 x, s32 y, u32 u, u32 v, s32 width, s32 height, u32 flags, u32 colour = 0x808080)
  {
    Queue4x(x, y, u, v, width, height, flags, colour);
    qb_psx_gpu_flush(context);
    context->vram_target = context->vram;
  }

  u16& Enhanced(u32 x, u32 y) { return target[y * 1024 + x]; }

  // A 16-bit texture at page 16 whose texel (u, v) encodes its coordinates.
  void FillCoordinateTexture()
  {
    for (u32 v = 0; v < 256; v++)
      for (u32 u = 0; u < 256; u++)
        Pixel(u, 256 + v) = Texel16(u, v);
  }
  static u16 Texel16(u32 u, u32 v) { return static_cast<u16>(0x8000 | ((v & 0x7F) << 8) | (u & 0xFF)); }

  std::unique_ptr<u16[]> target_storage;
  u16* target = nullptr;
};

TEST_F(PsxGpuSprite4xTest, WithoutATargetNothingIsDrawnOrQueued)
{
  FillCoordinateTexture();
  Parse({0xE1000000 | PAGE_16BPP});
  // Blocks of a semi-transparent 1x sprite stay queued.
  Parse({0x67000000, Position(100, 10), 13, 20 | (1 << 16)});
  ASSERT_GT(context->block_count, 0);
  const u16 count = context->block_count;
  std::vector<RenderBlock> blocks(context->blocks, context->blocks + BLOCK_BUFFER_SIZE);
  u16* const vram_target = context->vram_target;
  const u32 dirty[] = {context->dirty_4bpp, context->dirty_8bpp, context->dirty_8bpp_other};

  context->enhanced_target = nullptr;
  render_sprite_4x(context, 0, 0, 0, 0, 16, 16, TEXTURED | RAW, 0x808080);
  // With a target, a sprite clipped away draws nothing either.
  context->enhanced_target = target;
  render_sprite_4x(context, 2000, 0, 0, 0, 16, 16, TEXTURED | RAW, 0x808080);

  EXPECT_EQ(context->block_count, count);
  EXPECT_EQ(std::memcmp(blocks.data(), context->blocks, sizeof(context->blocks)), 0);
  EXPECT_EQ(context->vram_target, vram_target);
  EXPECT_EQ(context->dirty_4bpp, dirty[0]);
  EXPECT_EQ(context->dirty_8bpp, dirty[1]);
  EXPECT_EQ(context->dirty_8bpp_other, dirty[2]);
}

TEST_F(PsxGpuSprite4xTest, SixteenBitGroupsBecomeFourDoubledBlocks)
{
  FillCoordinateTexture();
  Parse({0xE1000000 | PAGE_16BPP});
  // u = 2, width 3 at (10, 5): one group of texels 0-7, of which 2-4 show.
  Queue4x(10, 5, 2, 3, 3, 1, TEXTURED | RAW);
  ASSERT_EQ(context->block_count, 4);
  EXPECT_EQ(context->vram_target, target) << "the enhanced target stays the target";
  struct Expected
  {
    u32 first_texel, edge_bits;
    ptrdiff_t offset; // from the target's pixel (20, 10)
  };
  static constexpr Expected expected[] = {{0, 0x0F, -4}, {0, 0x0F, 1024 - 4}, {4, 0xFC, 4}, {4, 0xFC, 1024 + 4}};
  for (u32 b = 0; b < 4; b++)
  {
    const RenderBlock& block = context->blocks[b];
    for (u32 k = 0; k < 8; k++)
      EXPECT_EQ(block.texel_lanes[k], Texel16(expected[b].first_texel + k / 2, 3)) << b << "," << k;
    EXPECT_EQ(block.edge_bits & 0xFF, expected[b].edge_bits) << b;
    EXPECT_EQ(block.target, target + 10 * 1024 + 20 + expected[b].offset) << b;
  }
  qb_psx_gpu_flush(context);
  context->vram_target = context->vram;

  for (u32 y = 8; y < 14; y++)
  {
    for (u32 x = 10; x < 32; x++)
    {
      const bool inside = x >= 20 && x < 26 && y >= 10 && y < 12;
      EXPECT_EQ(Enhanced(x, y), inside ? Texel16(2 + (x - 20) / 2, 3) : 0) << x << "," << y;
    }
  }
}

TEST_F(PsxGpuSprite4xTest, ClippingLimitsTheSpriteTo512ColumnsAndShiftsItsTexture)
{
  FillCoordinateTexture();
  Parse({0xE1000000 | PAGE_16BPP});
  struct Case
  {
    u32 area_x0, area_x1;
    s32 x, width;
    u32 first_x, last_x, first_u; // enhanced columns drawn, texel u at the first
  };
  static constexpr Case cases[] = {
      // A drawing area wider than 512 columns ends 511 columns after its left edge.
      {0, 1023, -3, 600, 0, 1023, 3},
      // A narrower one ends at its right edge.
      {100, 300, 90, 300, 200, 601, 10},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.area_x0);
    std::memset(target, 0, TARGET_PIXELS * sizeof(u16));
    SetDrawingArea(c.area_x0, 0, c.area_x1, 511);
    const u32 dirty[] = {context->dirty_4bpp, context->dirty_8bpp, context->dirty_8bpp_other};
    // Two rows above the drawing area shift v by 2.
    Draw4x(c.x, -2, 0, 0, c.width, 4, TEXTURED | RAW);
    for (u32 y = 0; y < 5; y++)
    {
      u32 mismatches = 0;
      for (u32 x = 0; x < 1024; x++)
      {
        const bool inside = x >= c.first_x && x <= c.last_x && y < 4;
        const u16 expected = inside ? Texel16(c.first_u + (x - c.first_x) / 2, 2 + y / 2) : 0;
        mismatches += Enhanced(x, y) != expected;
      }
      EXPECT_EQ(mismatches, 0u) << "row " << y;
    }
    EXPECT_EQ(context->dirty_4bpp, dirty[0]) << "no cache region is marked stale";
    EXPECT_EQ(context->dirty_8bpp, dirty[1]);
    EXPECT_EQ(context->dirty_8bpp_other, dirty[2]);
  }
}

TEST_F(PsxGpuSprite4xTest, PalettedSpritesShowEveryTexelAsASquare)
{
  // Texture page 5 (x 320, y 0), palettes at (0, 500) and (0, 501).
  for (u32 y = 0; y < 256; y++)
    for (u32 x = 320; x < 384; x++)
      Pixel(x, y) = static_cast<u16>((x * 2654435761u + y * 40503u) >> 12);
  for (u32 i = 0; i < 256; i++)
    Pixel(i, 500) = static_cast<u16>(0x8000 | (i * 97 + 1));
  for (u32 depth : {0u, 1u})
  {
    SCOPED_TRACE(depth);
    std::memset(target, 0, TARGET_PIXELS * sizeof(u16));
    for (u32 y = 28; y < 52; y++)
      std::fill_n(&Pixel(38, y), 24, u16(0));
    Parse({0xE1000000 | 5 | (depth << 7)});
    set_clut(context, 500 << 6);
    // u = 13, v = 13, 20 x 20: three tile columns and three pieces of rows.
    const auto draw_both = [&]
    {
      ParseAndFlush({0x65000000, Position(40, 30), (500u << 22) | (13 << 8) | 13, 20 | (20 << 16)});
      Draw4x(40, 30, 13, 13, 20, 20, TEXTURED | RAW);
    };
    const auto expect_squares = [&](const char* what)
    {
      u32 mismatches = 0, drawn = 0;
      for (u32 y = 28; y < 52; y++)
      {
        for (u32 x = 38; x < 62; x++)
        {
          drawn += Pixel(x, y) != 0;
          for (u32 d = 0; d < 4; d++)
            mismatches += Enhanced(2 * x + (d & 1), 2 * y + (d >> 1)) != Pixel(x, y);
        }
      }
      EXPECT_EQ(mismatches, 0u) << what;
      EXPECT_EQ(drawn, 400u) << what;
    };
    draw_both();
    expect_squares("first draw");

    // New texels, marked stale: the enhanced path reads them first, the 1x path after it.
    for (u32 y = 0; y < 64; y++)
      for (u32 x = 320; x < 340; x++)
        Pixel(x, y) = static_cast<u16>(~Pixel(x, y));
    qb_psx_gpu_invalidate_region(context, 320, 0, 339, 63);
    Draw4x(40, 30, 13, 13, 20, 20, TEXTURED | RAW);
    ParseAndFlush({0x65000000, Position(40, 30), (500u << 22) | (13 << 8) | 13, 20 | (20 << 16)});
    expect_squares("after the texture changed");
  }
}

TEST_F(PsxGpuSprite4xTest, AFlatSpriteIsTwiceAsLargeAndAsWide)
{
  // Opaque: filled at once; semi-transparent: through blocks in strips.
  for (u32 flags : {0u, SEMI})
  {
    SCOPED_TRACE(flags);
    std::memset(target, 0, TARGET_PIXELS * sizeof(u16));
    Draw4x(3, 2, 0, 0, 5, 3, flags, 0xF8F8F8);
    for (u32 y = 0; y < 10; y++)
      for (u32 x = 0; x < 20; x++)
        EXPECT_EQ(Enhanced(x, y), (x >= 6 && x < 16 && y >= 4 && y < 10) ? (flags ? 0x3DEF : 0x7FFF) : 0)
            << x << "," << y;
  }
}

TEST_F(PsxGpuSprite4xTest, Scale2xDoublesGroupsOfEightPixels)
{
  for (u32 y = 0; y < 2; y++)
    for (u32 x = 0; x < 16; x++)
      Pixel(x, y) = static_cast<u16>(0x100 * (y + 1) + x + 1);
  scale2x_tiles8(target, vram, 2, 2);
  for (u32 y = 0; y < 5; y++)
    for (u32 x = 0; x < 34; x++)
      EXPECT_EQ(Enhanced(x, y), (x < 32 && y < 4) ? Pixel(x / 2, y / 2) : 0) << x << "," << y;

  std::memset(target, 0, TARGET_PIXELS * sizeof(u16));
  for (const auto& [groups, rows] : {std::pair{0, 2}, std::pair{2, 0}, std::pair{-1, 2}, std::pair{2, -1}})
    scale2x_tiles8(target, vram, groups, rows);
  EXPECT_EQ(Enhanced(0, 0), 0);
}

// A 512-column row from u = 7 is 65 groups, 260 blocks: drawn whole, inside the buffer and the target.
TEST_F(PsxGpuSprite4xTest, AFullWidthSixteenBitRowStaysInsideTheBufferAndTheTarget)
{
  FillCoordinateTexture();
  Parse({0xE1000000 | PAGE_16BPP});
  for (u32 flags : {TEXTURED | RAW, TEXTURED | RAW | SEMI})
  {
    SCOPED_TRACE(flags);
    std::memset(target, 0, TARGET_PIXELS * sizeof(u16));
    // The span rows follow the block records in the context: a group past the last record would land there.
    std::memset(context->span_uvrg, 0x5A, sizeof(context->span_uvrg));
    Queue4x(0, 0, 7, 0, 512, 2, flags);
    EXPECT_LE(context->block_count, BLOCK_BATCH_LIMIT);
    const u8* spans = reinterpret_cast<const u8*>(context->span_uvrg);
    EXPECT_TRUE(std::all_of(spans, spans + sizeof(context->span_uvrg), [](u8 b) { return b == 0x5A; }));
    qb_psx_gpu_flush(context);
    context->vram_target = context->vram;
    // Semi-transparent texels (bit 15 set) are averaged with the empty target.
    const auto expected = [flags](u16 t)
    { return (flags & SEMI) ? static_cast<u16>((((t & 0x7FFF) - (t & 0x0421)) >> 1) | 0x8000) : t; };
    u32 mismatches = 0;
    for (u32 y = 0; y < 4; y++)
      for (u32 x = 0; x < 1024; x++)
        mismatches += Enhanced(x, y) != expected(Texel16(7 + x / 2, y / 2));
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(Enhanced(0, 4), 0);
  }
}

} // namespace

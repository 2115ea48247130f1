#include "psx_gpu/psx_gpu.h"

#include "psx_gpu_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{

using namespace PsxGpu;
using PsxGpuSpriteTest = PsxGpuFixture;

// A 16-bit texture at page 16 (x 0, y 256) whose texel (u, v) encodes its coordinates.
void FillCoordinateTexture(u16* vram)
{
  for (u32 v = 0; v < 256; v++)
    for (u32 u = 0; u < 256; u++)
      vram[(256 + v) * 1024 + u] = static_cast<u16>(0x8000 | ((v & 0x7F) << 8) | u);
}

constexpr u32 PAGE_16BPP = 16 | (2 << 7);

TEST_F(PsxGpuSpriteTest, SixteenBitSpritesShowTheirTexelsAndClipShiftsU)
{
  FillCoordinateTexture(vram);
  SetDrawingArea(10, 20, 1023, 255);
  Parse({0xE1000000 | PAGE_16BPP});
  // Raw textured rectangle at (7, 18), u = 13, v = 2, 20 x 6: the three columns and two rows left of and above the
  // drawing area shift u by 3 and v by 2.
  ParseAndFlush({0x65000000, Position(7, 18), (2 << 8) | 13, 20 | (6 << 16)});
  for (s32 y = 15; y < 30; y++)
  {
    for (s32 x = 0; x < 40; x++)
    {
      const bool inside = x >= 10 && x < 27 && y >= 20 && y < 24;
      const u16 expected = inside ? static_cast<u16>(0x8000 | ((2 + y - 18) << 8) | (13 + x - 7)) : 0;
      ASSERT_EQ(Pixel(x, y), expected) << x << "," << y;
    }
  }
}

TEST_F(PsxGpuSpriteTest, SixteenBitRowsStartAtTheEightTexelGroup)
{
  SetDrawingArea(0, 0, 1023, 511);
  Parse({0xE1000000 | PAGE_16BPP});
  // Semi-transparent, so the blocks stay queued.
  Parse({0x67000000, Position(100, 10), 13, 20 | (1 << 16)});
  ASSERT_EQ(context->block_count, 4);
  EXPECT_EQ(context->blocks[0].target, vram + 10 * 1024 + 95);
  EXPECT_EQ(context->blocks[0].edge_bits & 0xFF, 0x1Fu); // lanes 0-4 hidden
  EXPECT_EQ(context->blocks[1].edge_bits & 0xFF, 0u);
  EXPECT_EQ(context->blocks[3].edge_bits & 0xFF, 0xFEu); // lane 0 only
  EXPECT_EQ(context->blocks[3].target, vram + 10 * 1024 + 95 + 24);
}

// A 15-bit page at x = 960 continues at column 0 of the same row, and u wraps at 256 however wide the sprite.
TEST_F(PsxGpuSpriteTest, SixteenBitTexturesWrapWithinTheirRow)
{
  for (u32 v = 0; v < 2; v++)
    for (u32 x = 0; x < 1024; x++)
      Pixel(x, v) = static_cast<u16>(0x8000 | (v << 12) | x);
  SetDrawingArea(0, 0, 1023, 511);
  Parse({0xE1000000 | 15 | (2 << 7)});
  ParseAndFlush({0x65000000, Position(100, 300), 32, 64 | (2 << 16)});
  for (u32 y = 0; y < 2; y++)
    for (u32 x = 0; x < 64; x++)
      ASSERT_EQ(Pixel(100 + x, 300 + y), 0x8000 | (y << 12) | ((960 + 32 + x) & 1023)) << x << "," << y;

  Parse({0xE1000000 | (2 << 7)});
  ParseAndFlush({0x65000000, Position(0, 310), 248, 800 | (1 << 16)});
  for (u32 x = 0; x < 800; x++)
    ASSERT_EQ(Pixel(x, 310), 0x8000 | ((248 + x) & 255)) << x;
}

TEST_F(PsxGpuSpriteTest, TheNeutralColourUsesTheUnmodulatedStages)
{
  FillCoordinateTexture(vram);
  SetDrawingArea(0, 0, 1023, 511);
  Parse({0xE1000000 | PAGE_16BPP});
  ParseAndFlush({0x64808080, Position(0, 0), 0x0305, 4 | (1 << 16)});
  EXPECT_EQ(Pixel(0, 0), 0x8305);
  EXPECT_EQ(context->handler, &render_sprite_block_handlers[context->render_flags | RENDER_FLAGS_UNMODULATED]);
  // Another colour flushes and modulates: red 0x40 halves red 5 to 2.
  ParseAndFlush({0x64808040, Position(0, 1), 0x0305, 4 | (1 << 16)});
  EXPECT_EQ(Pixel(0, 1), 0x8300 | 2);
  EXPECT_EQ(context->handler, &render_sprite_block_handlers[context->render_flags]);
}

TEST_F(PsxGpuSpriteTest, AnInterlacedFlatSpriteShowsOnlyTheRowsOfItsField)
{
  SetDrawingArea(0, 0, 1023, 511);
  qb_psx_gpu_set_interlace(context, true, true);
  ParseAndFlush({0x60FFFFFF, Position(3, 0), 10 | (6 << 16)});
  for (u32 y = 0; y < 6; y++)
    EXPECT_EQ(Pixel(5, y), (y & 1) ? 0x7FFF : 0) << y;
  // Without interlacing the opaque flat sprite is filled at once.
  qb_psx_gpu_set_interlace(context, false, false);
  Parse({0x60FFFFFF, Position(3, 10), 10 | (6 << 16)});
  EXPECT_EQ(context->block_count, 0);
  EXPECT_EQ(Pixel(12, 15), 0x7FFF);
  EXPECT_EQ(Pixel(13, 15), 0);
}

TEST_F(PsxGpuSpriteTest, RectanglesOutsideTheDrawingArea)
{
  SetDrawingArea(0, 0, 99, 99);
  s32 w = 10, h = 10;
  // In no region of the drawing area: nothing, and the dirty masks stay.
  context->dirty_4bpp = context->dirty_8bpp = context->dirty_8bpp_other = 0;
  render_sprite(context, 500, 300, 0, 0, &w, &h, 0, 0xFFFFFF);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(context->dirty_4bpp | context->dirty_8bpp | context->dirty_8bpp_other, 0u);
  // In a region of the drawing area, but outside the area: nothing drawn, the region marked.
  w = h = 10;
  render_sprite(context, 110, 0, 0, 0, &w, &h, 0, 0xFFFFFF);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(context->dirty_4bpp, 0x2u);
  // Clipped at the right and bottom: the drawn size comes back.
  w = h = 10;
  render_sprite(context, 95, 92, 0, 0, &w, &h, 0, 0xFFFFFF);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 8);
}

TEST_F(PsxGpuSpriteTest, WideBlockSpritesAreCutIntoStripsOf512)
{
  // Semi-transparent: blocks (in the baseline form; AVX2 hosts draw these rows directly). 1100 columns: strips of
  // 512, 512 and 76, each row at most 64 blocks.
  context->use_avx2 = 0;
  context->render_flags = RENDER_FLAGS_BLEND;
  context->handler = &render_sprite_block_handlers[RENDER_FLAGS_BLEND];
  context->handler->sprite_setup(context, 0, 100, 0, 0, 1100, 1, 0xFFFFFF);
  // The third strip is what is still queued: 10 blocks from x = 1024, its last with lanes 4-7 skipped.
  ASSERT_EQ(context->block_count, 10);
  EXPECT_EQ(context->blocks[0].target, vram + 100 * 1024 + 1024);
  for (u32 k = 0; k < 8; k++)
    EXPECT_EQ(context->blocks[9].texel_lanes[k], k < 4 ? 0 : 0xFFFF) << k;
  EXPECT_EQ(Pixel(1023, 100), 0x3DEF); // the first two strips were drawn
}

TEST_F(PsxGpuSpriteTest, AWideSixteenBitRowStaysInsideTheBlockBuffer)
{
  // u AND 7 = 7 and width 1018: 129 blocks in one row.
  SetDrawingArea(0, 0, 1023, 511);
  Parse({0xE1000000 | PAGE_16BPP});
  for (u32 row : {0u, 511u})
  {
    s32 w = 1018, h = 1;
    render_sprite(context, 5, static_cast<s32>(row), 7, 0, &w, &h, 0x06, 0x808080);
    EXPECT_LE(context->block_count, BLOCK_BUFFER_SIZE);
    qb_psx_gpu_flush(context);
  }
}

// A 4-bit texture at page 1 (x 64) and its palette at (0, 480): texel (u, v) = (u + 3v) AND 15.
void Fill4BitTexture(u16* vram)
{
  for (u32 v = 0; v < 256; v++)
  {
    for (u32 x = 0; x < 64; x++)
    {
      u16 pixel = 0;
      for (u32 n = 0; n < 4; n++)
        pixel |= static_cast<u16>(((4 * x + n + 3 * v) & 15) << (4 * n));
      vram[v * 1024 + 64 + x] = pixel;
    }
  }
  for (u32 i = 0; i < 16; i++)
    vram[480 * 1024 + i] = static_cast<u16>(0x0400 + i);
}

u16 Texel4(u32 u, u32 v)
{
  return static_cast<u16>(0x0400 + (((u & 255) + 3 * (v & 255)) & 15));
}

TEST_F(PsxGpuSpriteTest, FourBitSpritesWalkTheirTilesAndShowTheirTexels)
{
  Fill4BitTexture(vram);
  SetDrawingArea(0, 0, 1023, 511);
  struct Case
  {
    u32 u, v, w, h;
  };
  // First texel in the middle of a tile, several tile rows (pieces of 3, 16 and 1 rows), the walk past tile column
  // 15, one column with both halves.
  for (const Case c :
       {Case{13, 0, 20, 3}, Case{3, 13, 12, 20}, Case{250, 40, 20, 5}, Case{0, 0, 16, 16}, Case{7, 250, 33, 30}})
  {
    std::fill(vram + 300 * 1024, vram + 360 * 1024, 0);
    Parse({0xE1000001});
    ParseAndFlush({0x65000000, Position(200, 300), ((480u << 6) << 16) | (c.v << 8) | c.u, c.w | (c.h << 16)});
    for (u32 y = 298; y < 300 + c.h + 2; y++)
    {
      for (u32 x = 190; x < 200 + c.w + 20; x++)
      {
        const bool inside = x >= 200 && x < 200 + c.w && y >= 300 && y < 300 + c.h;
        const u16 expected = inside ? Texel4(c.u + x - 200, c.v + y - 300) : 0;
        ASSERT_EQ(Pixel(x, y), expected) << "u " << c.u << " v " << c.v << " at " << x << "," << y;
      }
    }
  }
}

TEST_F(PsxGpuSpriteTest, TiledSpritesEmitColumnByColumn)
{
  Fill4BitTexture(vram);
  SetDrawingArea(0, 0, 1023, 511);
  Parse({0xE1000001});
  // Semi-transparent, so the blocks stay queued: u = 13, width 20, height 3.
  Parse({0x67000000, Position(100, 50), ((480u << 6) << 16) | 13, 20 | (3 << 16)});
  ASSERT_EQ(context->block_count, 12);
  u16* origin = vram + 50 * 1024 + 100 - 13;
  for (u32 r = 0; r < 3; r++)
  {
    // Column 0: right halves only, lanes 0-4 hidden.
    EXPECT_EQ(context->blocks[r].target, origin + r * 1024 + 8);
    EXPECT_EQ(context->blocks[r].edge_bits & 0xFF, 0x1Fu);
    // Column 1: both halves, row by row.
    EXPECT_EQ(context->blocks[3 + 2 * r].target, origin + r * 1024 + 16);
    EXPECT_EQ(context->blocks[4 + 2 * r].target, origin + r * 1024 + 24);
    EXPECT_EQ(context->blocks[3 + 2 * r].edge_bits & 0xFF, 0u);
    // Column 2: left halves, lane 0 only.
    EXPECT_EQ(context->blocks[9 + r].target, origin + r * 1024 + 32);
    EXPECT_EQ(context->blocks[9 + r].edge_bits & 0xFF, 0xFEu);
  }
  qb_psx_gpu_flush(context);

  // One tile column with both halves: u = 3, width 12 hides lanes 0-2 on the left and lane 7 on the right.
  Parse({0x67000000, Position(100, 60), ((480u << 6) << 16) | 3, 12 | (1 << 16)});
  ASSERT_EQ(context->block_count, 2);
  EXPECT_EQ(context->blocks[0].edge_bits & 0xFF, 0x07u);
  EXPECT_EQ(context->blocks[1].edge_bits & 0xFF, 0x80u);
  qb_psx_gpu_flush(context);
}

TEST_F(PsxGpuSpriteTest, ASixteenTexelWindowRepeatsOneTile)
{
  Fill4BitTexture(vram);
  SetDrawingArea(0, 0, 1023, 511);
  // Window 16 x 16 at offset (32, 16): every tile shows texels (32..47, 16..31).
  Parse({0xE1000001, 0xE2000000 | 30 | (30 << 5) | (4 << 10) | (2 << 15)});
  ParseAndFlush({0x65000000, Position(0, 300), ((480u << 6) << 16), 40 | (40 << 16)});
  for (u32 y = 0; y < 40; y++)
    for (u32 x = 0; x < 40; x++)
      ASSERT_EQ(Pixel(x, 300 + y), Texel4(32 + (x & 15), 16 + (y & 15))) << x << "," << y;
}

TEST_F(PsxGpuSpriteTest, EightBitSpritesLookUpTheirPaletteAtTheFlush)
{
  // 8-bit page 1: texel (u, v) = (u + v) AND 255; palette at (0, 490).
  for (u32 v = 0; v < 256; v++)
    for (u32 x = 0; x < 128; x++)
      Pixel(64 + x, v) = static_cast<u16>((((2 * x + 1 + v) & 255) << 8) | ((2 * x + v) & 255));
  for (u32 i = 0; i < 256; i++)
    Pixel(i, 490) = static_cast<u16>(0x1000 + i);
  SetDrawingArea(0, 0, 1023, 511);
  Parse({0xE1000081});
  ParseAndFlush({0x65000000, Position(10, 300), ((490u << 6) << 16) | (5 << 8) | 120, 30 | (4 << 16)});
  for (u32 y = 0; y < 4; y++)
    for (u32 x = 0; x < 30; x++)
      ASSERT_EQ(Pixel(10 + x, 300 + y), 0x1000 + ((120 + x + 5 + y) & 255)) << x << "," << y;
}

TEST_F(PsxGpuSpriteTest, AnUploadIntoAFourBitPageShowsInTheNextSprite)
{
  Fill4BitTexture(vram);
  SetDrawingArea(0, 0, 1023, 511);
  Parse({0xE1000001});
  ParseAndFlush({0x65000000, Position(0, 300), ((480u << 6) << 16), 4 | (1 << 16)});
  EXPECT_EQ(Pixel(0, 300), Texel4(0, 0));
  // An upload of texel 9 at the page origin marks the page; the next sprite rebuilds it from VRAM.
  std::vector<u32> upload = {0xA0000000, Position(64, 0), 4 | (16 << 16)};
  upload.resize(3 + 32, 0x99999999);
  ParseAndFlush(upload);
  ParseAndFlush({0x65000000, Position(0, 301), ((480u << 6) << 16), 4 | (1 << 16)});
  EXPECT_EQ(Pixel(0, 301), 0x0409);
}

} // namespace

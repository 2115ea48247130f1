#include "psx_gpu/psx_gpu.h"

#include "psx_gpu_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using PsxGpuParserTest = PsxGpuFixture;

TEST_F(PsxGpuParserTest, AListEndingInsideAPolygonReturnsItsPositionAndDrawsNothingOfIt)
{
  SetDrawingArea(0, 0, 1023, 511);
  const std::vector<u32> words = {0xE5000000, 0x20FFFFFF, Position(0, 0), Position(16, 0), Position(0, 16)};
  // Cut after the second vertex: the triangle at word 1 is not run.
  EXPECT_EQ(qb_psx_gpu_parse(context, words.data(), 4, environment), 1u);
  qb_psx_gpu_flush(context);
  EXPECT_EQ(Pixel(1, 1), 0);

  EXPECT_EQ(Parse(words), 5u);
  qb_psx_gpu_flush(context);
  EXPECT_EQ(Pixel(1, 1), 0x7FFF);
}

TEST_F(PsxGpuParserTest, AnEighteenWordPacketIsParsedWhole)
{
  // Six environment words and a Gouraud-shaded textured quad (with dithering, so not a sprite): 18 words, the
  // packet the back end sends at most. A parse that saw only a quarter of it would stop after four.
  const u32 page = 2 << 7; // 16-bit texture at page 0
  std::vector<u32> words = {0xE1000200 | page, 0xE2000000, 0xE3000000, 0xE4000000 | 1023 | (511 << 10),
                            0xE5000000,        0xE6000000};
  for (u32 y = 0; y < 16; y++)
    for (u32 x = 0; x < 16; x++)
      Pixel(x, y) = 0x7C00;
  words.insert(words.end(), {0x3D808080, Position(100, 100), 0, 0x808080, Position(116, 100), (page << 16) | 0x10,
                             0x808080, Position(100, 116), 0x1000, 0x808080, Position(116, 116), 0x1010});
  ASSERT_EQ(words.size(), 18u);
  EXPECT_EQ(Parse(words), 18u);
  qb_psx_gpu_flush(context);
  EXPECT_EQ(Pixel(108, 108), 0x7C00);
}

TEST_F(PsxGpuParserTest, TextureWindowKeepsTheBitsItsMaskLeavesClear)
{
  // As the console: coordinate bits 3-7 under the mask's set bits come from the offset, whichever bits are set.
  struct Case
  {
    u32 mask, offset;
    u8 kept;   // the coordinate bits kept
    u8 origin; // the offset's bits taken
  };
  for (const Case c : {Case{0, 0x1F, 0xFF, 0}, Case{1, 0x1F, 0xF7, 0x08}, Case{6, 3, 0xCF, 0x10},
                       Case{0x10, 0x1F, 0x7F, 0x80}, Case{0x15, 0x0E, 0x57, 0x20}, Case{0x1F, 0x1F, 0x07, 0xF8}})
  {
    Parse({0xE2000000 | c.mask | (c.mask << 5) | (c.offset << 10) | (c.offset << 15)});
    EXPECT_EQ(context->texture_window_mask_u, c.kept) << c.mask;
    EXPECT_EQ(context->texture_window_mask_v, c.kept) << c.mask;
    EXPECT_EQ(context->texture_window_u, c.origin) << c.mask;
    EXPECT_EQ(context->texture_window_v, c.origin) << c.mask;
    EXPECT_EQ(environment[2], 0xE2000000 | c.mask | (c.mask << 5) | (c.offset << 10) | (c.offset << 15));
  }
}

TEST_F(PsxGpuParserTest, AFillCrossingTheRightEdgeIsDrawnAsTwoFills)
{
  // x 1000 rounds down to 992, width 100 up to 112: (992, 5, 32, 2) and (0, 5, 80, 2).
  Parse({0x020000FF, Position(1000, 5), 100 | (2 << 16)});
  for (u32 y = 4; y <= 7; y++)
  {
    const u16 expected = (y == 5 || y == 6) ? 0x001F : 0;
    EXPECT_EQ(Pixel(991, y), 0);
    EXPECT_EQ(Pixel(992, y), expected);
    EXPECT_EQ(Pixel(1023, y), expected);
    EXPECT_EQ(Pixel(0, y), expected);
    EXPECT_EQ(Pixel(79, y), expected);
    EXPECT_EQ(Pixel(80, y), 0);
  }
}

TEST_F(PsxGpuParserTest, ACopyOntoItselfDoesNothingUnlessTheMaskBitIsSet)
{
  Pixel(10, 10) = 0x1234;
  const std::vector<u32> copy = {0x80000000, Position(10, 10), Position(10, 10), 4 | (4 << 16)};
  Parse(copy);
  EXPECT_EQ(Pixel(10, 10), 0x1234);
  Parse({0xE6000001});
  Parse(copy);
  EXPECT_EQ(Pixel(10, 10), 0x9234);
  EXPECT_EQ(Pixel(13, 13), 0x8000);
  EXPECT_EQ(Pixel(14, 14), 0);
}

TEST_F(PsxGpuParserTest, CopiesAndUploadsCrossingAnEdgeWrap)
{
  Pixel(1023, 511) = 0x0011;
  Pixel(0, 0) = 0x0022;
  Parse({0x80000000, Position(1023, 511), Position(100, 100), 2 | (2 << 16)});
  EXPECT_EQ(Pixel(100, 100), 0x0011);
  EXPECT_EQ(Pixel(101, 101), 0x0022);

  Parse({0xA0000000, Position(1023, 511), 2 | (2 << 16), 0x00020001, 0x00040003});
  EXPECT_EQ(Pixel(1023, 511), 1);
  EXPECT_EQ(Pixel(0, 511), 2);
  EXPECT_EQ(Pixel(1023, 0), 3);
  EXPECT_EQ(Pixel(0, 0), 4);
}

TEST_F(PsxGpuParserTest, AnUploadWhoseDataIsNotAllThereIsNotRun)
{
  const std::vector<u32> words = {0xA0000000, Position(0, 0), 4 | (1 << 16), 0x00010001, 0x00010001};
  EXPECT_EQ(qb_psx_gpu_parse(context, words.data(), 4, environment), 0u);
  EXPECT_EQ(Pixel(0, 0), 0);
  EXPECT_EQ(Parse(words), 5u);
  EXPECT_EQ(Pixel(3, 0), 1);
}

TEST_F(PsxGpuParserTest, AnE1WithAnUnchangedPageChangesOnlyDithering)
{
  SetDrawingArea(0, 0, 1023, 511);
  // A semi-transparent triangle queues blocks.
  Parse({0x22FFFFFF, Position(0, 0), Position(32, 0), Position(0, 32)});
  const u16 queued = context->block_count;
  ASSERT_GT(queued, 0);
  const u16 flags = context->render_flags_base;
  Parse({0xE1000200});
  EXPECT_EQ(context->block_count, queued);
  EXPECT_EQ(context->render_flags_base, flags | PsxGpu::RENDER_FLAGS_DITHER);
  EXPECT_EQ(environment[1], 0xE1000200u);
  // A different page flushes.
  Parse({0xE1000201});
  EXPECT_EQ(context->block_count, 0);
}

TEST_F(PsxGpuParserTest, AnUnchangedDrawingAreaCornerLeavesItsEnvironmentWordAlone)
{
  Parse({0xE3000000 | 5 | (6 << 10)});
  EXPECT_EQ(environment[3], 0xE3000000u | 5 | (6 << 10));
  environment[3] = 0x12345678;
  Parse({0xE3000000 | 5 | (6 << 10)});
  EXPECT_EQ(environment[3], 0x12345678u);
  Parse({0xE3000000 | 7 | (6 << 10)});
  EXPECT_EQ(environment[3], 0xE3000000u | 7 | (6 << 10));
  EXPECT_EQ(context->clip_x0, 7);
  EXPECT_EQ(context->clip_y0, 6);
  // Entries 0 and 7 are never written.
  Parse({0xE0000000, 0xE7000000});
  EXPECT_EQ(environment[0], 0u);
  EXPECT_EQ(environment[7], 0u);
}

TEST_F(PsxGpuParserTest, DrawingOffsetAndMaskWords)
{
  Parse({0xE5000000 | 0x7FF | (0x400 << 11), 0xE6000003});
  EXPECT_EQ(context->draw_offset_x, -1);
  EXPECT_EQ(context->draw_offset_y, -1024);
  EXPECT_EQ(context->mask_set_bits, 0x8000);
  EXPECT_TRUE(context->render_flags_base & PsxGpu::RENDER_FLAGS_MASK_EVALUATE);
  EXPECT_EQ(environment[5], 0xE5000000u | 0x7FF | (0x400 << 11));
  EXPECT_EQ(environment[6], 0xE6000003u);
}

// The textured quad (0, 0), (16, 0), (0, 16), (16, 16) with matching texture coordinates.
std::vector<u32> TexturedQuad(u32 command, u32 u1)
{
  return {command,         Position(0, 0), 0x00410000,       Position(16, 0), 0x0000 | u1,
          Position(0, 16), 0x1000,         Position(16, 16), 0x1010};
}

TEST(PsxGpuQuadToSprite, AnUnrotatedTexturedQuadBecomesASprite)
{
  u32 sprite[4] = {};
  EXPECT_EQ(prim_try_simplify_quad_t(TexturedQuad(0x2D123456, 16).data(), sprite), 1u);
  EXPECT_EQ(sprite[0], 0x65123456u);
  EXPECT_EQ(sprite[1], Position(0, 0));
  EXPECT_EQ(sprite[2], 0x00410000u); // u = v = 0 with the palette
  EXPECT_EQ(sprite[3], 16u | (16u << 16));

  EXPECT_EQ(prim_try_simplify_quad_t(TexturedQuad(0x2D123456, 15).data(), sprite), 0u);
}

TEST(PsxGpuQuadToSprite, AMirroredQuadStartsAtVertexOne)
{
  // x0 = 20 > x1 = 4, u0 = 30 > u1 = 14.
  const std::vector<u32> quad = {0x2C808080,       Position(20, 8), 0x0041001E,      Position(4, 8), 0x0000000E,
                                 Position(20, 12), 0x0000041E,      Position(4, 12), 0x0000040E};
  u32 sprite[4] = {};
  ASSERT_EQ(prim_try_simplify_quad_t(quad.data(), sprite), 1u);
  EXPECT_EQ(sprite[1], Position(4, 8));
  EXPECT_EQ(sprite[2], 0x0041000Eu);
  EXPECT_EQ(sprite[3], 16u | (4u << 16));
}

TEST(PsxGpuQuadToSprite, GouraudColoursMustAgreeInTheirTopFiveBits)
{
  struct Case
  {
    u32 command;
    u32 other_colour;
    u32 simplified;
  };
  const Case cases[] = {
      {0x3C808080, 0x878787, 1}, // low three bits of every channel differ
      {0x3C808080, 0x808088, 0}, // bit 3 of red differs
      {0x3D808080, 0x808088, 1}, // raw texture: colours do not matter
      {0x3C808080, 0x80C080, 0},
  };
  for (const Case& c : cases)
  {
    const std::vector<u32> quad = {c.command, Position(0, 0),  0x00410000, c.other_colour, Position(16, 0),  0x0010,
                                   0x808080,  Position(0, 16), 0x1000,     0x808080,       Position(16, 16), 0x1010};
    u32 sprite[4] = {};
    EXPECT_EQ(prim_try_simplify_quad_gt(quad.data(), sprite), c.simplified) << std::hex << c.other_colour;
    if (c.simplified)
    {
      EXPECT_EQ(sprite[0], (c.command & 0x03FFFFFF) | 0x64000000);
    }
  }
}

TEST_F(PsxGpuParserTest, ATexturedQuadWithDitheringIsDrawnAsTriangles)
{
  SetDrawingArea(0, 0, 1023, 511);
  for (u32 x = 0; x < 16; x++)
    Pixel(x, 300) = static_cast<u16>(0x4000 | x); // 16-bit texels at page 16 (y = 256), row 44

  const u32 page = 16 | (2 << 7);
  auto quad = [&](u32 v_row)
  {
    return std::vector<u32>{
        0x2D808080,     Position(0, 0),   v_row << 8,      Position(16, 0),        (page << 16) | (v_row << 8) | 16,
        Position(0, 1), (v_row + 1) << 8, Position(16, 1), ((v_row + 1) << 8) | 16};
  };
  // Without dithering the quad is a sprite and no triangle is set up.
  Parse({0xE1000000 | page});
  Parse(quad(44));
  EXPECT_NE(context->primitive_kind, PsxGpu::PRIMITIVE_TRIANGLE);

  Parse({0xE1000200 | page});
  ParseAndFlush(quad(44));
  EXPECT_EQ(context->primitive_kind, PsxGpu::PRIMITIVE_TRIANGLE);
  for (u32 x = 0; x < 16; x++)
    EXPECT_EQ(Pixel(x, 0), 0x4000 | x) << x;
  EXPECT_EQ(Pixel(16, 0), 0);
}

TEST(PsxGpuReciprocalTable, MatchesAWideEvaluation)
{
  compute_reciprocal_table();
  EXPECT_EQ(reciprocal_table[0], 0u);
  for (u32 h = 1; h < 1024; h++)
  {
    u32 z = 0;
    while (!((h << z) & 0x80000000u))
      z++;
    const unsigned __int128 n = static_cast<unsigned __int128>(h) << z;
    const unsigned __int128 two51 = static_cast<unsigned __int128>(1) << 51;
    // The smallest q with q * n >= 2^51.
    unsigned __int128 q = two51 / n;
    if (q * n < two51)
      q++;
    ASSERT_TRUE(q > (static_cast<unsigned __int128>(1) << 19) && q <= (static_cast<unsigned __int128>(1) << 20));
    const u32 entry = reciprocal_table[h];
    EXPECT_EQ(entry >> 10, static_cast<u32>(q & 0x3FFFFF)) << h;
    EXPECT_EQ(entry & 31, z - 19) << h;
    EXPECT_EQ(entry & 0x3E0, 0u);
    // q << shift is 2^32 / h rounded up.
    const unsigned __int128 scaled = q << (z - 19);
    const unsigned __int128 two32 = static_cast<unsigned __int128>(1) << 32;
    EXPECT_GE(scaled * h, two32);
  }
  EXPECT_EQ(reciprocal_table[1] & 31, 12u);
  for (u32 h = 512; h < 1024; h++)
    EXPECT_EQ(reciprocal_table[h] & 31, 3u);
}

TEST(PsxGpuCommandLengths, FollowTheCommandTable)
{
  struct Case
  {
    u32 command;
    u32 length;
  };
  for (const Case c :
       {Case{0x00, 0}, Case{0x02, 2}, Case{0x1F, 0}, Case{0x23, 3},  Case{0x27, 6}, Case{0x2B, 4}, Case{0x2F, 8},
        Case{0x33, 5}, Case{0x37, 8}, Case{0x3B, 7}, Case{0x3F, 11}, Case{0x47, 2}, Case{0x4F, 3}, Case{0x57, 3},
        Case{0x5F, 4}, Case{0x63, 2}, Case{0x67, 3}, Case{0x6B, 1},  Case{0x6F, 2}, Case{0x73, 1}, Case{0x77, 2},
        Case{0x7B, 1}, Case{0x7F, 2}, Case{0x9F, 3}, Case{0xBF, 2},  Case{0xDF, 2}, Case{0xE1, 0}, Case{0xFF, 0}})
  {
    EXPECT_EQ(command_lengths[c.command], c.length) << std::hex << c.command;
  }
}

TEST_F(PsxGpuParserTest, PolyLinesConsumeUpToTheirTerminator)
{
  // Flat poly-line: three points and the terminator, then a fill; or cut short, everything is consumed.
  const std::vector<u32> words = {0x48FFFFFF, Position(0, 0), Position(4, 0), Position(4, 4), 0x55555555, 0xE5000000};
  EXPECT_EQ(Parse(words), 6u);
  EXPECT_EQ(environment[5], 0xE5000000u);
  EXPECT_EQ(qb_psx_gpu_parse(context, words.data(), 4, environment), 4u);
  // A Gouraud poly-line whose last pair is incomplete stops there.
  const std::vector<u32> shaded = {0x58FFFFFF, Position(0, 0), 0xFF, Position(4, 0), 0xFF00};
  EXPECT_EQ(Parse(shaded), 5u);
}

// The palette is read into a cache when a draw names a palette other than the cached one, or needs 256 entries
// where 16 were read; drawing over its VRAM changes nothing before that. 15-bit draws leave the cache alone.
TEST_F(PsxGpuParserTest, APaletteIsCachedUntilADrawNamesAnotherOne)
{
  SetDrawingArea(0, 0, 1023, 511);
  for (u32 i = 0; i < 256; i++)
  {
    Pixel(i, 500) = static_cast<u16>(0x0100 + i);
    Pixel(i, 501) = static_cast<u16>(0x0400 + i);
  }
  Pixel(64, 0) = 0x3210;  // 4-bit page 1: texels 0-3
  Pixel(128, 0) = 0x1100; // 8-bit page 2: texels 0, 17
  qb_psx_gpu_invalidate_region(context, 0, 0, 1023, 511);
  const u32 palette = 500u << 6, other = 501u << 6;
  const auto sprite = [&](u32 page, u32 y, u32 clut)
  {
    ParseAndFlush({page, 0x65808080, Position(300, y), (clut << 16), (1u << 16) | 4u});
    return std::vector<u16>{Pixel(300, y), Pixel(301, y), Pixel(302, y), Pixel(303, y)};
  };
  constexpr u32 four = 0xE1000001, eight = 0xE1000002 | (1u << 7), fifteen = 0xE1000003 | (2u << 7);
  EXPECT_EQ(sprite(four, 300, palette), (std::vector<u16>{0x0100, 0x0101, 0x0102, 0x0103}));
  const auto overwrite = [&](u16 base)
  {
    for (u32 i = 0; i < 256; i++)
      Pixel(i, 500) = static_cast<u16>(base + i);
    qb_psx_gpu_invalidate_region(context, 0, 500, 255, 500);
  };
  overwrite(0x0200);
  EXPECT_EQ(sprite(four, 301, palette)[1], 0x0101) << "cached";
  EXPECT_EQ(sprite(eight, 302, palette)[1], 0x0211) << "256 entries read for the 8-bit draw";
  overwrite(0x0300);
  EXPECT_EQ(sprite(four, 303, palette)[1], 0x0201) << "the 8-bit read serves 4-bit draws";
  sprite(fifteen, 304, other);
  EXPECT_EQ(sprite(four, 305, palette)[1], 0x0201) << "a 15-bit draw reads no palette";
  EXPECT_EQ(sprite(four, 306, other)[1], 0x0401);
  EXPECT_EQ(sprite(four, 307, palette)[1], 0x0301) << "named again after another palette";
}

// An 8-bit palette that starts at x = 960 continues at column 0 of its own row.
TEST_F(PsxGpuParserTest, AnEightBitPaletteWrapsWithinItsRow)
{
  SetDrawingArea(0, 0, 1023, 511);
  for (u32 x = 0; x < 1024; x++)
  {
    Pixel(x, 500) = static_cast<u16>(0x1000 + x);
    Pixel(x, 501) = static_cast<u16>(0x2000 + x);
  }
  Pixel(128, 0) = 0x403F; // texels 63, 64
  qb_psx_gpu_invalidate_region(context, 0, 0, 1023, 511);
  ParseAndFlush({0xE1000002 | (1u << 7), 0x65808080, Position(300, 300), (((500u << 6) | 60u) << 16), (1u << 16) | 2u});
  EXPECT_EQ(Pixel(300, 300), 0x1000 + 1023);
  EXPECT_EQ(Pixel(301, 300), 0x1000);
}

} // namespace

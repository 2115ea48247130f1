#include "psx_gpu/psx_gpu.h"

#include "psx_gpu_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using namespace PsxGpu;
using PsxGpuBlocksTest = PsxGpuFixture;

constexpr u32 TEXTURED_BLENDED_16 = RENDER_FLAGS_TEXTURED | RENDER_FLAGS_BLEND | (2 << RENDER_FLAGS_TEXTURE_MODE_SHIFT);

TEST_F(PsxGpuBlocksTest, RowWidthsGiveBlocksAndEdgeLanes)
{
  // The baseline form queues these rows (AVX2 hosts draw them directly).
  context->use_avx2 = 0;
  SetDrawingArea(0, 0, 1023, 511);
  struct Case
  {
    s32 width;
    u32 blocks;
    u32 last_edge_bits; // lanes of the last block not drawn
  };
  for (const Case c : {Case{1, 1, 0xFE}, Case{8, 1, 0x00}, Case{9, 2, 0xFE}, Case{17, 3, 0xFE}, Case{15, 2, 0x80}})
  {
    // A flat-topped textured semi-transparent triangle queues row 0 first: width pixels from x = 32.
    Parse({0xE1000100 | 16}); // 16-bit page 16
    Parse({0x26808080, Position(32, 0), 0, Position(32 + c.width, 0), (0x110u << 16), Position(32, 8), 0});
    // Rows may be set up from the bottom: find row 0's blocks.
    u32 first = 0;
    while (first < context->block_count && context->blocks[first].target >= vram + 1024)
      first++;
    u32 count = 0;
    while (first + count < context->block_count && context->blocks[first + count].target < vram + 1024)
      count++;
    EXPECT_EQ(count, c.blocks) << c.width;
    for (u32 j = 0; j < count; j++)
    {
      const RenderBlock& block = context->blocks[first + j];
      EXPECT_EQ(block.target, vram + 32 + 8 * j);
      EXPECT_EQ(block.edge_bits & 0xFF, (j == count - 1) ? c.last_edge_bits : 0u) << c.width;
    }
    qb_psx_gpu_flush(context);
  }
}

TEST_F(PsxGpuBlocksTest, UntexturedRowsCarryTheirEdgeInSkipLanes)
{
  SetDrawingArea(0, 0, 1023, 511);
  // Semi-transparent flat triangle, first row 9 wide.
  Parse({0x22FFFFFF, Position(0, 0), Position(9, 0), Position(0, 40)});
  ASSERT_GE(context->block_count, 2);
  for (u32 k = 0; k < 8; k++)
  {
    EXPECT_EQ(context->blocks[0].texel_lanes[k], 0);
    EXPECT_EQ(context->blocks[0].pixel_lanes[k], 0x7FFF);
    EXPECT_EQ(context->blocks[1].texel_lanes[k], k == 0 ? 0 : 0xFFFF);
  }
}

TEST_F(PsxGpuBlocksTest, AnOpaqueFlatTriangleIsWrittenAtOnce)
{
  SetDrawingArea(0, 0, 1023, 511);
  Parse({0x20FFFFFF, Position(0, 0), Position(9, 0), Position(0, 40)});
  EXPECT_EQ(context->block_count, 0);
  EXPECT_EQ(Pixel(8, 0), 0x7FFF);
  EXPECT_EQ(Pixel(9, 0), 0);
}

// One span row of n blocks, set up with the entry of the given flags.
void SetUpRow(PsxGpuContext* context, u32 flags, u16 x, u16 y, u16 blocks)
{
  context->handler = &render_triangle_block_handlers[flags];
  context->span_count = 1;
  context->span_edges[0] = {x, blocks, 0xFF00, y};
  for (u32 t = 0; t < 4; t++)
    context->span_uvrg[0][t] = 0;
  context->span_blue[0] = 0;
  context->handler->setup(context);
}

TEST_F(PsxGpuBlocksTest, ARowThatWouldPassSixtyFourBlocksFlushesFirst)
{
  struct Case
  {
    u16 blocks;
    u32 expected_count;
  };
  // The baseline form queues these rows (AVX2 hosts draw them directly).
  context->use_avx2 = 0;
  for (const Case c : {Case{65, 65}, Case{54, 64}, Case{55, 55}})
  {
    SetUpRow(context, TEXTURED_BLENDED_16, 0, 100, 10);
    ASSERT_EQ(context->block_count, 10);
    SetUpRow(context, TEXTURED_BLENDED_16, 0, 101, c.blocks);
    EXPECT_EQ(context->block_count, c.expected_count) << c.blocks;
    qb_psx_gpu_flush(context);
  }
}

TEST_F(PsxGpuBlocksTest, DitherLanesFollowTheRowAndColumn)
{
  // The baseline form queues these rows (AVX2 hosts draw them directly).
  context->use_avx2 = 0;
  SetUpRow(context, TEXTURED_BLENDED_16, 6, 1, 2);
  const s16 expected[8] = {3 * 16, -1 * 16, 2 * 16, -2 * 16, 3 * 16, -1 * 16, 2 * 16, -2 * 16};
  for (u32 j = 0; j < 2; j++)
    for (u32 k = 0; k < 8; k++)
      EXPECT_EQ(context->blocks[j].dither_lanes[k], expected[k]) << k;
  // The matrix by absolute position, for every start column and row.
  const s32 matrix[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
  for (u16 y = 0; y < 4; y++)
  {
    for (u16 x = 0; x < 4; x++)
    {
      qb_psx_gpu_flush(context);
      SetUpRow(context, TEXTURED_BLENDED_16, x, y, 1);
      for (u32 k = 0; k < 8; k++)
        EXPECT_EQ(context->blocks[0].dither_lanes[k], matrix[y][(x + k) & 3] * 16);
    }
  }
}

// Queues one block per row 0..7 at x = 0, drawn by the untextured semi-transparent entry.
void QueueRowBlocks(PsxGpuContext* context, u16* vram, u8 kind)
{
  context->handler = &render_triangle_block_handlers[RENDER_FLAGS_BLEND | (1 << RENDER_FLAGS_BLEND_MODE_SHIFT)];
  context->primitive_kind = kind;
  for (u32 r = 0; r < 8; r++)
  {
    RenderBlock& block = context->blocks[r];
    block = {};
    block.target = vram + r * 1024;
    for (u32 k = 0; k < 8; k++)
      block.pixel_lanes[k] = 0x001F;
  }
  context->block_count = 8;
}

TEST_F(PsxGpuBlocksTest, InterlacedFlushDropsSpriteBlocksOfTheOtherField)
{
  qb_psx_gpu_set_interlace(context, true, false);
  QueueRowBlocks(context, vram, PRIMITIVE_SPRITE);
  qb_psx_gpu_flush(context);
  for (u32 r = 0; r < 8; r++)
    EXPECT_EQ(Pixel(3, r), (r & 1) ? 0 : 0x001F) << r;

  std::fill(vram, vram + 1024 * 8, 0);
  QueueRowBlocks(context, vram, PRIMITIVE_TRIANGLE);
  qb_psx_gpu_flush(context);
  for (u32 r = 0; r < 8; r++)
    EXPECT_EQ(Pixel(3, r), 0x001F) << r;
  EXPECT_EQ(context->block_count, 0);
}

TEST_F(PsxGpuBlocksTest, StageTablesFollowTheFlags)
{
  // Entries that differ only in bits a stage ignores share that stage.
  const auto& t = render_triangle_block_handlers;
  EXPECT_EQ(t[0].shade, t[RENDER_FLAGS_DITHER].shade);
  EXPECT_EQ(t[0].setup, t[RENDER_FLAGS_DITHER].setup); // flat untextured is never dithered
  EXPECT_NE(t[RENDER_FLAGS_SHADED].setup, t[RENDER_FLAGS_SHADED | RENDER_FLAGS_DITHER].setup);
  EXPECT_NE(t[0].setup, t[RENDER_FLAGS_BLEND].setup);
  EXPECT_EQ(t[RENDER_FLAGS_TEXTURED | (2 << 8)].texture, t[RENDER_FLAGS_TEXTURED | (3 << 8)].texture);
  EXPECT_NE(t[RENDER_FLAGS_TEXTURED].texture, t[RENDER_FLAGS_TEXTURED | (1 << 8)].texture);
  EXPECT_EQ(t[0].texture, t[1 << 8].texture);
  // Raw texels ignore shading and dithering.
  EXPECT_EQ(t[RENDER_FLAGS_TEXTURED | RENDER_FLAGS_UNMODULATED].shade,
            t[RENDER_FLAGS_TEXTURED | RENDER_FLAGS_UNMODULATED | RENDER_FLAGS_SHADED | RENDER_FLAGS_DITHER].shade);
  EXPECT_NE(t[RENDER_FLAGS_TEXTURED].shade, t[RENDER_FLAGS_TEXTURED | RENDER_FLAGS_DITHER].shade);
  // Blend mode matters only when blending.
  EXPECT_EQ(t[0].blend, t[3 << 6].blend);
  EXPECT_NE(t[RENDER_FLAGS_BLEND].blend, t[RENDER_FLAGS_BLEND | (3 << 6)].blend);
  EXPECT_NE(t[RENDER_FLAGS_BLEND].blend, t[RENDER_FLAGS_BLEND | RENDER_FLAGS_TEXTURED].blend);
  EXPECT_NE(t[0].blend, t[RENDER_FLAGS_MASK_EVALUATE].blend);
}

} // namespace

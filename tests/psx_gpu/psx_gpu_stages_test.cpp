/*
 * Checks the shade, blend and triangle setup stages in two ways: against results worked out by
 * hand, and vector forms against scalar ones. The fixed cases fill one block by hand and call a
 * handler's stages directly, shade before blend. The second half needs SSE2: it runs the scalar
 * form on random input, keeps the blocks and VRAM it leaves, puts the same input back, runs the
 * vector form and requires equal results. AVX2 forms join when the build has them and the host can
 * run them. The helpers share the context's block buffer, its block count and VRAM, so each sets
 * up what it needs before a run. Seeds are fixed, so a failure repeats.
 */
#include "psx_gpu/psx_gpu_stages.h"

#include "psx_gpu/psx_gpu.h"

#include "psx_gpu_fixture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

namespace
{

using namespace PsxGpu;
using PsxGpuStagesTest = PsxGpuFixture;

// Queues one block of texels (or skip lanes and pixels) over row 0 and runs the entry's shade and blend stages.
struct Lane
{
  u16 source;      // texel (textured) or pixel (untextured)
  u16 destination; // VRAM before
  u16 expected;    // VRAM after
};

// Holds the context and VRAM pointers without owning them. Run rebuilds block 0 and pixel 0
// itself, but takes mask_set_bits and triangle_colour from the context, so the caller sets those
// first.
class StageRunner
{
public:
  StageRunner(PsxGpuContext* context, u16* vram) : m_context(context), m_vram(vram) {}

  void Run(u32 flags, const Lane& lane, const char* what)
  {
    // The destination goes in before the stages run, because blending and mask evaluation read it.
    m_vram[0] = lane.destination;
    m_context->handler = &render_triangle_block_handlers[flags];
    RenderBlock& block = m_context->blocks[0];
    // Clearing the block leaves texels 1-7 at 0, which a textured entry skips, so the textured
    // branch needs to fill only lane 0.
    block = {};
    block.target = m_vram;
    block.edge_bits = 0xFE; // only lane 0
    if (flags & RENDER_FLAGS_TEXTURED)
    {
      block.texel_lanes[0] = lane.source;
      // Neutral 0x80 in the block's own colour lanes and no dither: the colour under test comes
      // from triangle_colour instead.
      for (u32 k = 0; k < 8; k++)
      {
        block.red[k] = block.green[k] = block.blue[k] = 0x80;
        block.dither_lanes[k] = 0;
      }
    }
    else
    {
      // Untextured blocks carry ready pixels, and their texel lanes only say which lanes to skip:
      // 0xFFFF skips one, and the 0 left in lane 0 draws it.
      for (u32 k = 1; k < 8; k++)
        block.texel_lanes[k] = 0xFFFF;
      block.pixel_lanes[0] = lane.source;
    }
    m_context->block_count = 1;
    // The order is fixed: blend works on what shade leaves in the block. Both are called for every
    // entry, whether or not its flags ask for blending.
    m_context->handler->shade(m_context);
    m_context->handler->blend(m_context);
    // Empties the queue by hand, so that a later flush does not draw this block again.
    m_context->block_count = 0;
    EXPECT_EQ(m_vram[0], lane.expected) << what << std::hex << " flags " << flags << " source " << lane.source
                                        << " over " << lane.destination;
    // The neighbouring pixel must stay 0, which catches a stage that writes a hidden lane.
    EXPECT_EQ(m_vram[1], 0) << what;
  }

private:
  PsxGpuContext* m_context;
  u16* m_vram;
};

// Blend modes by number: 0 averages, 1 adds, 2 subtracts the source from the destination, 3 adds a
// quarter of the source.
constexpr u32 Mode(u32 blend_mode)
{
  return RENDER_FLAGS_BLEND | (blend_mode << RENDER_FLAGS_BLEND_MODE_SHIFT);
}

// Texture mode 2 is 16-bit: the texel lanes hold colours already, so no palette is involved.
constexpr u32 TEXTURED_16 = RENDER_FLAGS_TEXTURED | (2 << RENDER_FLAGS_TEXTURE_MODE_SHIFT);
constexpr u32 RAW = RENDER_FLAGS_UNMODULATED;

TEST_F(PsxGpuStagesTest, StageArithmetic)
{
  struct Case
  {
    const char* what;
    u32 flags;
    u16 mask_set;
    u32 colour;
    Lane lane;
  };
  // Channels are 5 bits, red lowest. Average: (31 + 0) >> 1 = 15 in each, 0x3DEF. Add_fourth: 31
  // >> 2 = 7, 0x1CE7. Subtract clamps each channel at 0: 0x7C1F less 0x0421 takes red and blue
  // from 31 to 30 and leaves green at 0. Modulation is (texel * colour) >> 4, at most 255, then >>
  // 3: blue 0x40 gives 31 * 64 >> 4 = 124, channel 15. In the last case the texel's own bit 15
  // decides against blending; had the mask bit been set first, red 0 - 1 would clamp to 0 and give
  // 0x8000, not 0x8001.
  const Case cases[] = {
      {"untextured average", Mode(0), 0, 0, {0x7FFF, 0x0000, 0x3DEF}},
      {"untextured add", Mode(1), 0, 0, {0x7FFF, 0x7FFF, 0x7FFF}},
      {"untextured subtract", Mode(2), 0, 0, {0x7FFF, 0x0000, 0x0000}},
      {"untextured add_fourth", Mode(3), 0, 0, {0x7FFF, 0x0000, 0x1CE7}},
      {"untextured subtract per channel", Mode(2), 0, 0, {0x0421, 0x7C1F, 0x7800 | 0x1E}},
      {"untextured average drops bit 15", Mode(0), 0, 0, {0x7FFF, 0x8000, 0x3DEF}},
      {"textured, bit 15 clear: unblended", TEXTURED_16 | RAW | Mode(1), 0, 0, {0x7FFF, 0x0421, 0x7FFF}},
      {"textured, bit 15 set: blended", TEXTURED_16 | RAW | Mode(0), 0, 0, {0xFFFF, 0x0000, 0xBDEF}},
      {"textured add_fourth", TEXTURED_16 | RAW | Mode(3), 0, 0, {0xFFFF, 0x0421, 0x8000 | 0x2108}},
      {"texel 0 is skipped", TEXTURED_16 | RAW, 0, 0, {0x0000, 0x1234, 0x1234}},
      {"texel 0x8000 is written", TEXTURED_16 | RAW, 0, 0, {0x8000, 0x1234, 0x8000}},
      {"texel 0x8000 blends", TEXTURED_16 | RAW | Mode(1), 0, 0, {0x8000, 0x1234, 0x9234}},
      {"modulation by 255 saturates", TEXTURED_16, 0, 0xFFFFFF, {0x7FFF, 0, 0x7FFF}},
      {"modulation by 128 keeps the texel", TEXTURED_16, 0, 0x808080, {0x1234, 0, 0x1234}},
      {"modulation by 0 gives black", TEXTURED_16, 0, 0x000000, {0x7FFF, 0x1234, 0x0000}},
      {"modulation by 0 keeps bit 15", TEXTURED_16, 0, 0x000000, {0xFFFF, 0x1234, 0x8000}},
      {"modulation per channel", TEXTURED_16, 0, 0x4080FF, {0x7FFF, 0, (15 << 10) | (31 << 5) | 31}},
      {"mask evaluation keeps a set destination", RENDER_FLAGS_MASK_EVALUATE, 0, 0, {0x7FFF, 0x8001, 0x8001}},
      {"mask evaluation writes a clear one", RENDER_FLAGS_MASK_EVALUATE, 0, 0, {0x7FFF, 0x0001, 0x7FFF}},
      {"mask evaluation, blended", Mode(1) | RENDER_FLAGS_MASK_EVALUATE, 0, 0, {0x0001, 0x8001, 0x8001}},
      {"mask evaluation, textured", TEXTURED_16 | RAW | RENDER_FLAGS_MASK_EVALUATE, 0, 0, {0x1111, 0x8000, 0x8000}},
      {"mask set, untextured blended", Mode(1), 0x8000, 0, {0x0001, 0x0001, 0x8002}},
      {"mask set, untextured", RENDER_FLAGS_MASK_EVALUATE, 0x8000, 0, {0x0001, 0x0000, 0x8001}},
      {"mask set, textured direct", TEXTURED_16 | RAW, 0x8000, 0, {0x0001, 0x0000, 0x8001}},
      {"mask set, textured blended", TEXTURED_16 | RAW | Mode(2), 0x8000, 0, {0x0001, 0x0000, 0x8001}},
  };
  StageRunner runner(context, vram);
  for (const Case& c : cases)
  {
    context->mask_set_bits = c.mask_set;
    context->triangle_colour = c.colour;
    runner.Run(c.flags, c.lane, c.what);
  }
}

TEST_F(PsxGpuStagesTest, DitheringAddsTheLaneOffsetBeforeTheShift)
{
  // Texel channel 16 with colour 128 and dither -4: (2048 - 64) >> 4 = 124, which is channel 15.
  context->handler = &render_triangle_block_handlers[TEXTURED_16 | RENDER_FLAGS_SHADED | RENDER_FLAGS_DITHER];
  RenderBlock& block = context->blocks[0];
  block = {};
  block.target = vram;
  for (u32 k = 0; k < 8; k++)
  {
    block.texel_lanes[k] = 16 | (16 << 5) | (16 << 10);
    block.red[k] = block.green[k] = block.blue[k] = 128;
    // Offsets are scaled by 16 because they are added before the shift by 4: lanes 0-7 shift the
    // 8-bit result by -4 to 3.
    block.dither_lanes[k] = static_cast<s16>((static_cast<s32>(k) - 4) * 16);
  }
  context->block_count = 1;
  context->handler->shade(context);
  for (u32 k = 0; k < 8; k++)
  {
    // Lanes 0-3 come to 124-127, channel 15, and lanes 4-7 to 128-131, channel 16. An offset added
    // after the shift to 5 bits would give other values.
    const s32 c = std::clamp((128 * 16 + (static_cast<s32>(k) - 4) * 16) >> 4, 0, 255) >> 3;
    EXPECT_EQ(vram[k], c | (c << 5) | (c << 10)) << k;
  }
  EXPECT_EQ(vram[0], 15 | (15 << 5) | (15 << 10));
}

} // namespace

#if defined(__SSE2__)
namespace
{

using namespace PsxGpuStages;

// Random blocks over random VRAM: the vector form of a stage must leave the same VRAM and blocks as the scalar one.
class VectorAgainstScalar : public PsxGpuFixture
{
protected:
  // Block targets start in rows 1-10, which leaves a spare row at each end. A chain of 63
  // overlapping blocks drifts at most 63 * 7 = 441 pixels, so it stays within these 12 rows, the
  // only ones saved and compared.
  static constexpr u32 ROWS = 12;

  void Randomise(std::mt19937& rng)
  {
    for (u32 i = 0; i < ROWS * 1024; i++)
    {
      const u32 r = rng();
      // One pixel in eight is black with bit 15 random; the others are arbitrary 16-bit values.
      vram[i] = static_cast<u16>((r & 7) == 0 ? (r & 0x8000) : r >> 8);
    }
    // Odd counts too: the wide forms take blocks in pairs.
    context->block_count = static_cast<u16>(61 + rng() % 4);
    // All 64 blocks are filled even when block_count is 61, so a wide form that changes a block
    // past the count is caught by the comparison.
    for (u32 b = 0; b < 64; b++)
    {
      RenderBlock& block = context->blocks[b];
      for (u32 k = 0; k < 8; k++)
      {
        const u32 r = rng();
        // Texels: some 0, some 0x8000, some skip lanes; anything else.
        block.texel_lanes[k] =
            static_cast<u16>((r & 15) == 0 ? 0 : ((r & 15) == 1 ? 0x8000 : ((r & 15) == 2 ? 0xFFFF : r >> 12)));
        block.red[k] = static_cast<u8>(rng());
        block.green[k] = static_cast<u8>(rng());
        block.blue[k] = static_cast<u8>(rng());
        block.dither_lanes[k] = static_cast<s16>((static_cast<s32>(rng() % 8) - 4) * 16);
      }
      // Half the blocks hide no lane; the others have random edge bits.
      block.edge_bits = (rng() & 1) ? rng() : 0;
      block.target = vram + 1024 * (1 + rng() % (ROWS - 2)) + rng() % 1020;
      // Blocks of neighbouring primitives may cover the same pixels: the later one sees what the earlier wrote.
      if (b > 0 && (rng() & 3) == 0)
        block.target = context->blocks[b - 1].target + static_cast<s32>(rng() % 15) - 7;
    }
    context->mask_set_bits = (rng() & 1) ? 0x8000 : 0;
    context->triangle_colour = rng() & 0xFFFFFF;
  }

  // Runs both forms on the same 20 random inputs. Only VRAM and the blocks are put back between
  // the two runs, so the comparison relies on a stage leaving block_count, the mask bits and the
  // colour as they were.
  template<typename Scalar, typename Vector>
  void Compare(Scalar scalar, Vector vector, const char* what)
  {
    std::mt19937 rng(12345);
    for (u32 round = 0; round < 20; round++)
    {
      Randomise(rng);
      std::vector<u16> vram_before(vram, vram + ROWS * 1024);
      std::vector<RenderBlock> blocks_before(context->blocks, context->blocks + 64);
      scalar(context);
      std::vector<u16> vram_scalar(vram, vram + ROWS * 1024);
      std::vector<RenderBlock> blocks_scalar(context->blocks, context->blocks + 64);

      // The scalar run has changed VRAM, the blocks or both, and overlapping blocks make the
      // result depend on the old pixels, so both are restored first.
      std::copy(vram_before.begin(), vram_before.end(), vram);
      std::copy(blocks_before.begin(), blocks_before.end(), context->blocks);
      vector(context);
      ASSERT_TRUE(std::equal(vram_scalar.begin(), vram_scalar.end(), vram)) << what << " round " << round;
      for (u32 b = 0; b < 64; b++)
      {
        // 16 bytes are the eight 16-bit lanes of one block.
        ASSERT_EQ(std::memcmp(blocks_scalar[b].texel_lanes, context->blocks[b].texel_lanes, 16), 0) << what;
        ASSERT_EQ(std::memcmp(blocks_scalar[b].pixel_lanes, context->blocks[b].pixel_lanes, 16), 0) << what;
      }
    }
  }

  template<u32 I>
  void CompareShade()
  {
    constexpr bool modulated = I & 1, shaded = I & 2, dithered = I & 4, direct = I & 8;
    Compare(shade_blocks_textured_scalar<modulated, shaded, dithered, direct>,
            shade_blocks_textured_vector<modulated, shaded, dithered, direct>, "shade");
#if defined(QB_PSX_GPU_AVX2)
    // The build switch only says that the AVX2 form was compiled; calling it on a host without
    // AVX2 would fault, hence the check at run time.
    if (host_has_avx2())
      Compare(shade_blocks_textured_scalar<modulated, shaded, dithered, direct>,
              shade_blocks_textured_avx2<modulated, shaded, dithered, direct>, "shade, AVX2");
#endif
  }

  template<u32 I>
  void CompareBlend()
  {
    constexpr u32 mode = I & 3;
    constexpr bool textured = I & 4, mask_evaluate = I & 8;
    Compare(blend_blocks_scalar<mode, textured, mask_evaluate>, blend_blocks_vector<mode, textured, mask_evaluate>,
            "blend");
#if defined(QB_PSX_GPU_AVX2)
    if (host_has_avx2())
      Compare(blend_blocks_scalar<mode, textured, mask_evaluate>, blend_blocks_avx2<mode, textured, mask_evaluate>,
              "blend, AVX2");
#endif
  }

  // The argument serves only to deduce I. A failed ASSERT returns from Compare alone, so the
  // remaining variants still run.
  template<u32... I>
  void CompareAll(std::integer_sequence<u32, I...>)
  {
    (CompareShade<I>(), ...);
    (CompareBlend<I>(), ...);
  }
};

// The vector forms of a textured setup this host can run, by name.
template<bool Shaded, bool Swizzled>
std::vector<std::pair<const char*, StageFunction>> TexturedSetupForms()
{
  std::vector<std::pair<const char*, StageFunction>> forms = {
      {"SSE2", PsxGpuSetup::setup_blocks_textured_vector<Shaded, Swizzled>}};
#if defined(QB_PSX_GPU_AVX2)
  if (host_has_avx2())
    forms.push_back({"AVX2", PsxGpuSetup::setup_blocks_textured_avx2<Shaded, Swizzled>});
#endif
  return forms;
}

template<bool Shaded, bool Swizzled>
void CompareTexturedSetup(PsxGpuContext* context)
{
  std::mt19937 rng(Shaded * 2 + Swizzled);
  for (u32 round = 0; round < 50; round++)
  {
    // Gradients as the triangle setup leaves them: lane steps 0, d, 2d, 3d of each x gradient.
    s32* steps[] = {context->lane_steps_u, context->lane_steps_v, context->lane_steps_r, context->lane_steps_g,
                    context->lane_steps_b};
    for (u32 t = 0; t < 5; t++)
    {
      // Unsigned, so that d * k wraps at 32 bits instead of overflowing a signed value.
      const u32 d = rng();
      // grad_dx takes the first four gradients, in the order u, v, red, green; blue sets only its
      // lane steps here.
      if (t < 4)
        context->grad_dx[t] = static_cast<s32>(d);
      for (u32 k = 0; k < 4; k++)
        steps[t][k] = static_cast<s32>(d * k);
    }
    // Shifts of 0-4 give the masks 0xFF, 0x7F, 0x3F, 0x1F and 0x0F.
    context->texture_window_mask_u = static_cast<u8>(0xFF >> (rng() % 5));
    context->texture_window_mask_v = static_cast<u8>(0xFF >> (rng() % 5));
    context->span_count = 8;
    for (u32 i = 0; i < 8; i++)
    {
      // Start column, block count, right edge mask and row. The column is at most 959 and a span
      // has at most 8 blocks, so it ends by column 959 + 64 = 1023, inside its row. A count of 0
      // tests the empty span. Bit 0 of the mask stays clear, so the last block shows at least lane
      // 0.
      context->span_edges[i] = {static_cast<u16>(rng() % 960), static_cast<u16>(rng() % 9),
                                static_cast<u16>(0xFF00 | (rng() & 0xFE)), static_cast<u16>(rng() % 512)};
      for (u32 t = 0; t < 4; t++)
        context->span_uvrg[i][t] = static_cast<s32>(rng());
      context->span_blue[i] = static_cast<s32>(rng());
    }
    context->block_count = 0;
    PsxGpuSetup::setup_blocks_textured_scalar<Shaded, Swizzled>(context);
    const u32 count = context->block_count;
    std::vector<RenderBlock> scalar(context->blocks, context->blocks + count);
    for (const auto& [form, setup] : TexturedSetupForms<Shaded, Swizzled>())
    {
      // Cleared so that a form which fails to write a lane cannot pass on the scalar form's
      // leftovers.
      std::memset(context->blocks, 0, sizeof(RenderBlock) * count);
      context->block_count = 0;
      setup(context);
      ASSERT_EQ(context->block_count, count) << form;
      for (u32 b = 0; b < count; b++)
      {
        const RenderBlock& x = scalar[b];
        const RenderBlock& y = context->blocks[b];
        ASSERT_EQ(std::memcmp(x.texel_lanes, y.texel_lanes, 16), 0) << form << ": coordinates, block " << b;
        // Colours count only when shaded: the buffer was not cleared before the scalar run, so
        // lanes that a flat setup leaves alone could hold old bytes there.
        if (Shaded)
        {
          ASSERT_EQ(std::memcmp(x.red, y.red, 8), 0) << form << ": red, block " << b;
          ASSERT_EQ(std::memcmp(x.green, y.green, 8), 0) << form << ": green, block " << b;
          ASSERT_EQ(std::memcmp(x.blue, y.blue, 8), 0) << form << ": blue, block " << b;
        }
        ASSERT_EQ(std::memcmp(x.dither_lanes, y.dither_lanes, 16), 0) << form;
        ASSERT_EQ(x.target, y.target) << form;
        ASSERT_EQ(x.edge_bits, y.edge_bits) << form;
      }
    }
    context->block_count = 0;
  }
}

template<bool Shaded, bool Dithered, bool Indirect>
void CompareUntexturedSetup(PsxGpuContext* context, u16* vram)
{
  std::mt19937 rng(Shaded * 4 + Dithered * 2 + Indirect);
  for (u32 round = 0; round < 50; round++)
  {
    s32* steps[] = {context->lane_steps_r, context->lane_steps_g, context->lane_steps_b};
    for (u32 t = 0; t < 3; t++)
    {
      const u32 d = rng();
      if (t < 2)
        context->grad_dx[2 + t] = static_cast<s32>(d);
      for (u32 k = 0; k < 4; k++)
        steps[t][k] = static_cast<s32>(d * k);
    }
    context->triangle_colour = rng() & 0xFFFFFF;
    context->mask_set_bits = (rng() & 1) ? 0x8000 : 0;
    context->span_count = 8;
    for (u32 i = 0; i < 8; i++)
    {
      context->span_edges[i] = {static_cast<u16>(rng() % 960), static_cast<u16>(rng() % 9),
                                static_cast<u16>(0xFF00 | (rng() & 0xFE)), static_cast<u16>(rng() % 512)};
      for (u32 t = 0; t < 4; t++)
        context->span_uvrg[i][t] = static_cast<s32>(rng());
      context->span_blue[i] = static_cast<s32>(rng());
    }
    // A fixed pattern can be written again before each form, with no saved copy. Neighbours
    // differ, as pixel 1 is 0x9E37 and pixel 2 is 0x3C6E, so a misplaced write shows.
    for (u32 i = 0; i < 1024 * 512; i++)
      vram[i] = static_cast<u16>(i * 2654435761u >> 16);
    context->block_count = 0;
    PsxGpuSetup::setup_blocks_untextured_scalar<Shaded, Dithered, Indirect>(context);
    const u32 count = context->block_count;
    const std::vector<RenderBlock> scalar(context->blocks, context->blocks + count);
    const std::vector<u16> vram_scalar(vram, vram + 1024 * 512);
    std::vector<std::pair<const char*, StageFunction>> forms = {
        {"SSE2", PsxGpuSetup::setup_blocks_untextured_vector<Shaded, Dithered, Indirect>}};
#if defined(QB_PSX_GPU_AVX2)
    // The AVX2 form exists for shaded triangles only, so flat ones compare just the SSE2 form.
    if (Shaded && host_has_avx2())
      forms.push_back({"AVX2", PsxGpuSetup::setup_blocks_shaded_untextured_avx2<Dithered, Indirect>});
#endif
    for (const auto& [form, setup] : forms)
    {
      std::memset(context->blocks, 0, sizeof(RenderBlock) * count);
      for (u32 i = 0; i < 1024 * 512; i++)
        vram[i] = static_cast<u16>(i * 2654435761u >> 16);
      context->block_count = 0;
      setup(context);
      ASSERT_EQ(context->block_count, count) << form;
      // VRAM and the queued blocks are both compared, so a variant is checked whether it writes
      // pixels at once or leaves them for later stages.
      ASSERT_TRUE(std::equal(vram_scalar.begin(), vram_scalar.end(), vram)) << form << ", round " << round;
      for (u32 b = 0; b < count; b++)
      {
        ASSERT_EQ(std::memcmp(scalar[b].texel_lanes, context->blocks[b].texel_lanes, 16), 0)
            << form << ": skip lanes, block " << b;
        ASSERT_EQ(std::memcmp(scalar[b].pixel_lanes, context->blocks[b].pixel_lanes, 16), 0)
            << form << ": pixels, block " << b;
        ASSERT_EQ(scalar[b].target, context->blocks[b].target) << form;
      }
    }
    context->block_count = 0;
  }
}

TEST_F(VectorAgainstScalar, UntexturedTriangleSetupsGiveTheScalarBlocksAndPixels)
{
  CompareUntexturedSetup<false, false, false>(context, vram);
  CompareUntexturedSetup<false, false, true>(context, vram);
  CompareUntexturedSetup<true, false, false>(context, vram);
  CompareUntexturedSetup<true, false, true>(context, vram);
  CompareUntexturedSetup<true, true, false>(context, vram);
  CompareUntexturedSetup<true, true, true>(context, vram);
}

TEST_F(VectorAgainstScalar, TexturedTriangleSetupsGiveTheScalarBlocks)
{
  CompareTexturedSetup<false, false>(context);
  CompareTexturedSetup<false, true>(context);
  CompareTexturedSetup<true, false>(context);
  CompareTexturedSetup<true, true>(context);
}

#if defined(QB_PSX_GPU_AVX2)
TEST_F(VectorAgainstScalar, TheAVX2GradientsAreTheScalarOnes)
{
  if (!host_has_avx2())
    GTEST_SKIP() << "the host has no AVX2";
  std::mt19937 rng(99);
  // Coordinates start at -512: range 64 gives -512 to -449, range 1024 gives -512 to 511.
  const auto coordinate = [&rng](u32 range) { return static_cast<s16>(static_cast<s32>(rng() % range) - 512); };
  u32 compared = 0;
  while (compared < 20000)
  {
    PrimitiveVertex v[3];
    for (PrimitiveVertex& p : v)
    {
      // Most triangles small, some as large as the renderer takes.
      const u32 range = (rng() % 4 == 0) ? 1024 : 64;
      p = {static_cast<u8>(rng()), static_cast<u8>(rng()), static_cast<u8>(rng()), static_cast<u8>(rng()),
           static_cast<u8>(rng()), coordinate(range),      coordinate(range)};
    }
    // Twice the signed area: (0, 0), (4, 0), (0, 4) gives 4 * 4 + 0 = 16. Vertices on one line
    // give 0 and are drawn again without counting, since gradients divide by this value.
    const s32 area = (v[2].y - v[1].y) * (v[1].x - v[0].x) + (v[0].y - v[1].y) * (v[2].x - v[1].x);
    if (area == 0)
      continue;
    // Both are inputs to the gradient functions and must be set before either call. The
    // orientation is random, not taken from the area's sign; the two forms see the same one.
    context->area_x2 = static_cast<u32>(std::abs(area));
    context->orientation = static_cast<u8>(rng() & 1);
    // Every gradient field, grad_origin up to area_x2.
    u8* const fields = reinterpret_cast<u8*>(context->grad_origin);
    // Relies on the member order in PsxGpuContext: a gradient moved out of this range would go
    // unchecked, and an input moved into it would be overwritten by the fill below.
    const size_t size = offsetof(PsxGpuContext, area_x2) - offsetof(PsxGpuContext, grad_origin);
    compute_all_gradients_scalar(context, &v[0], &v[1], &v[2]);
    const std::vector<u8> expected(fields, fields + size);
    // Any field the AVX2 form does not write keeps 0x5A bytes and shows up as a difference.
    std::memset(fields, 0x5A, size);
    compute_all_gradients_avx2(context, &v[0], &v[1], &v[2]);
    ASSERT_EQ(std::memcmp(fields, expected.data(), size), 0) << "triangle " << compared;
    compared++;
  }
}
#endif

TEST_F(VectorAgainstScalar, EveryShadeAndBlendFormGivesTheScalarPixels)
{
  // Sixteen values cover the four selector bits of both the shade and the blend variants.
  CompareAll(std::make_integer_sequence<u32, 16>());
}

} // namespace
#endif

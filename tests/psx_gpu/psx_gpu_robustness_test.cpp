#include "psx_gpu/psx_gpu.h"
#include "psx_gpu/psx_gpu_stages.h"

#include "psx_gpu_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <random>
#include <vector>

namespace
{

// Random GP0 lists: the renderer must stay inside the padded VRAM and its context whatever it is given (run under
// AddressSanitizer to see it).
class RandomListGenerator
{
public:
  explicit RandomListGenerator(u32 seed) : m_rng(seed) {}

  std::vector<u32> Next()
  {
    std::vector<u32> words;
    // Most lists draw small shapes; some reach across the whole VRAM and its limits.
    m_extent = (Pick(8) == 0) ? 1100 : 48;
    const u32 commands = 1 + Pick(12);
    for (u32 i = 0; i < commands; i++)
      AppendCommand(words);
    // Now and then a list is cut anywhere.
    if (Pick(4) == 0 && !words.empty())
      words.resize(Pick(static_cast<u32>(words.size())));
    return words;
  }

private:
  u32 Pick(u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(m_rng); }
  u32 Word() { return m_rng(); }

  u32 Coordinate()
  {
    const s32 base = (Pick(4) == 0) ? static_cast<s32>(Pick(2048)) - 1024 : 0;
    return static_cast<u32>(base + static_cast<s32>(Pick(m_extent))) & 0xFFFF;
  }
  u32 PositionWord() { return (Pick(16) == 0) ? Word() : (Coordinate() | (Coordinate() << 16)); }

  void AppendCommand(std::vector<u32>& words)
  {
    const u32 choice = Pick(11);
    if (choice < 3)
    {
      // Environment words, with the drawing area anywhere.
      static constexpr u32 env[] = {0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6};
      const u32 e = env[Pick(6)];
      u32 value = Word() & 0xFFFFFF;
      if (e == 0xE5 && Pick(2))
        value = (Coordinate() & 0x7FF) | ((Coordinate() & 0x7FF) << 11);
      words.push_back((e << 24) | value);
      return;
    }
    if (choice < 8)
    {
      // Polygons 0x20..0x3F in their own layout, with random colours, texture words and positions.
      const u32 command = 0x20 + Pick(32);
      words.push_back((command << 24) | (Word() & 0xFFFFFF));
      const bool quad = command & 0x08, textured = command & 0x04, shaded = command & 0x10;
      const u32 vertices = quad ? 4 : 3;
      for (u32 v = 0; v < vertices; v++)
      {
        if (shaded && v > 0)
          words.push_back(Word() & 0xFFFFFF);
        words.push_back(PositionWord());
        if (textured)
          words.push_back(Word());
      }
      return;
    }
    if (choice == 8)
    {
      // Fills, copies, uploads and everything else with random words.
      const u32 command = (Pick(3) == 0) ? 0x02 : ((Pick(2) == 0) ? 0x80 : Pick(256));
      words.push_back((command << 24) | (Word() & 0xFFFFFF));
      const u32 extra = command_lengths[command];
      for (u32 i = 0; i < extra; i++)
        words.push_back(Word());
      if (command >= 0x40 && command < 0x60 && (command & 0x08))
        words.push_back(0x55555555);
      return;
    }
    if (choice == 9)
    {
      // Rectangles of every kind: variable or fixed size, flat or textured, opaque or not, raw or modulated.
      const u32 command = 0x60 + Pick(32);
      words.push_back((command << 24) | (Word() & 0xFFFFFF));
      words.push_back(PositionWord());
      if (command & 0x04)
        words.push_back(Word());
      if ((command & 0x18) == 0)
        words.push_back(Pick(m_extent) | (Pick(m_extent) << 16));
      return;
    }
    // A small upload.
    const u32 w = 1 + Pick(8), h = 1 + Pick(8);
    words.push_back(0xA0000000);
    words.push_back(Word() & 0x01FF03FF);
    words.push_back(w | (h << 16));
    for (u32 i = 0; i < (w * h + 1) / 2; i++)
      words.push_back(Word());
  }

  std::mt19937 m_rng;
  u32 m_extent = 48;
};

using PsxGpuRobustnessTest = PsxGpuFixture;

TEST_F(PsxGpuRobustnessTest, RandomListsStayInsideVramAndTheContext)
{
  RandomListGenerator generator(0x101);
  for (u32 list = 0; list < 10000; list++)
  {
    const std::vector<u32> words = generator.Next();
    const u32 consumed = Parse(words);
    ASSERT_LE(consumed, words.size());
    if (list % 16 == 0)
    {
      qb_psx_gpu_flush(context);
      qb_psx_gpu_set_interlace(context, list & 32, list & 64);
      qb_psx_gpu_invalidate_region(context, list % 1024, list % 512, (list * 7) % 1100, (list * 3) % 512);
    }
    ASSERT_LE(context->block_count, PsxGpu::BLOCK_BUFFER_SIZE);
    ASSERT_LE(context->span_count, PsxGpu::MAX_SPAN_ROWS);
  }
  qb_psx_gpu_flush(context);
}

TEST_F(PsxGpuRobustnessTest, TheTallestSplitTrianglesAtEveryRowStayInsideTheSpanArrays)
{
  // The lower half of a triangle split at its left vertex starts at any row index, up to 511.
  SetDrawingArea(0, 0, 1023, 511);
  for (s32 split = 0; split < 512; split++)
  {
    const std::vector<u32> triangle = {0x20FFFFFF, Position(0, split), Position(3, 0), Position(2, 511)};
    Parse(triangle);
    ASSERT_LE(context->span_count, PsxGpu::MAX_SPAN_ROWS);
  }
}

#if defined(QB_PSX_GPU_AVX2)
// Drawable random scenes: every primitive kind, texture depth, palette, window, blend and mask mode over a drawing
// area that takes in texture pages and palettes (so primitives also texture from what others drew).
class RandomSceneGenerator
{
public:
  explicit RandomSceneGenerator(u32 seed) : m_rng(seed) {}

  std::vector<u32> Next()
  {
    std::vector<u32> words;
    if (Pick(4) == 0)
      words.push_back(0xE1000000 | Pick(0x800)); // page, blend mode, depth, dithering
    if (Pick(16) == 0)
      words.push_back(0xE2000000 | (Pick(4) == 0 ? Pick(1u << 20) : 0)); // texture window
    if (Pick(16) == 0)
      words.push_back(0xE6000000 | Pick(4)); // mask bits
    if (Pick(8) == 0)
      words.push_back(0xE5000000 | Pick(64) | (Pick(64) << 11)); // drawing offset
    const u32 command = (Pick(3) == 0) ? 0x60 + Pick(32) : 0x20 + Pick(32);
    words.push_back((command << 24) | (m_rng() & 0xFFFFFF));
    if (command >= 0x60)
    {
      words.push_back(Point());
      if (command & 0x04)
        words.push_back(TextureWord(true));
      if ((command & 0x18) == 0)
        words.push_back((1 + Pick(70)) | ((1 + Pick(70)) << 16));
      return words;
    }
    const bool quad = command & 0x08, textured = command & 0x04, shaded = command & 0x10;
    const u32 x = Pick(600), y = Pick(400);
    for (u32 v = 0; v < (quad ? 4u : 3u); v++)
    {
      if (shaded && v > 0)
        words.push_back(m_rng() & 0xFFFFFF);
      words.push_back((x + Pick(60)) | ((y + Pick(60)) << 16));
      if (textured)
        words.push_back(TextureWord(v == 0) | (v == 1 ? (Pick(0x200) << 16) : 0));
    }
    return words;
  }

private:
  u32 Pick(u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(m_rng); }
  u32 Point() { return Pick(660) | (Pick(450) << 16); }
  // Texture coordinates, with a palette field in the first vertex's word.
  u32 TextureWord(bool palette) { return Pick(0x10000) | (palette ? (Pick(0x8000) << 16) : 0); }

  std::mt19937 m_rng;
};

// Small opaque textured triangles, a third inside the 4- or 8-bit page they read and the rest beside it, and now and
// then a fill in the page: rows drawn straight into VRAM and rows queued share batches, and the queued ones texture
// from what earlier batches drew. With `blend`, half of them semi-transparent in any mode, and mask bits set and
// evaluated now and then.
class OwnPageSceneGenerator
{
public:
  explicit OwnPageSceneGenerator(u32 seed, bool blend = false) : m_rng(seed), m_blend(blend) {}

  std::vector<u32> Next()
  {
    std::vector<u32> words;
    if (Pick(300) == 0)
      m_depth ^= 1;
    if (Pick(20) == 0)
    {
      words.push_back(0x02000000 | (m_rng() & 0xFFFFFF));
      words.push_back((16 * Pick(8)) | ((16 * Pick(15)) << 16));
      words.push_back(16 | (16 << 16));
    }
    if (m_blend && Pick(16) == 0)
      words.push_back(0xE6000000 | Pick(4));
    const bool shaded = Pick(2), raw = Pick(5) == 0, transparent = m_blend && Pick(2);
    const u32 command = 0x24 | (shaded ? 0x10 : 0) | (raw ? 0x01 : 0) | (transparent ? 0x02 : 0);
    const bool inside = Pick(3) == 0;
    const u32 x = inside ? Pick(110) : 200 + Pick(400), y = Pick(230);
    words.push_back((command << 24) | (m_rng() & 0xFFFFFF));
    for (u32 v = 0; v < 3; v++)
    {
      if (shaded && v > 0)
        words.push_back(m_rng() & 0xFFFFFF);
      words.push_back((x + Pick(14)) | ((y + Pick(14)) << 16));
      const u32 blend_mode = m_blend ? Pick(4) : 0;
      const u32 high = (v == 0) ? (490u << 6) : ((v == 1) ? ((m_depth << 7) | (blend_mode << 5)) : 0);
      words.push_back((high << 16) | Pick(0x10000));
    }
    return words;
  }

private:
  u32 Pick(u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(m_rng); }

  std::mt19937 m_rng;
  bool m_blend;
  u32 m_depth = 0;
};

// Gouraud untextured triangles and quads, now and then as large as the console draws them (rows at the 128-block
// limit), partly outside drawing areas that move, under every blend, mask and dither mode.
class ShadedSceneGenerator
{
public:
  explicit ShadedSceneGenerator(u32 seed) : m_rng(seed) {}

  std::vector<u32> Next()
  {
    std::vector<u32> words;
    if (Pick(8) == 0)
      words.push_back(0xE1000000 | (Pick(4) << 5) | (Pick(2) << 9)); // blend mode, dithering
    if (Pick(16) == 0)
      words.push_back(0xE6000000 | Pick(4)); // mask bits
    if (Pick(40) == 0)
    {
      const bool whole = Pick(3) == 0;
      const u32 x0 = whole ? 0 : Pick(400), y0 = whole ? 0 : Pick(300);
      const u32 x1 = whole ? 1023 : x0 + Pick(624), y1 = whole ? 511 : y0 + Pick(212);
      words.push_back(0xE3000000 | x0 | (y0 << 10));
      words.push_back(0xE4000000 | x1 | (y1 << 10));
    }
    const u32 command = 0x30 | (Pick(2) ? 0x02 : 0) | (Pick(2) ? 0x08 : 0);
    // A large one over the whole VRAM, its top edge from near column 0 to near column 1023.
    const bool large = Pick(32) == 0;
    if (large)
    {
      words.push_back(0xE3000000);
      words.push_back(0xE4000000 | 1023 | (511 << 10));
    }
    const u32 extent = large ? 1024 : 64;
    const s32 x = large ? static_cast<s32>(Pick(8)) : static_cast<s32>(Pick(1100)) - 40;
    const s32 y = static_cast<s32>(Pick(600)) - 40;
    words.push_back((command << 24) | (m_rng() & 0xFFFFFF));
    for (u32 v = 0; v < ((command & 0x08) ? 4u : 3u); v++)
    {
      if (v > 0)
        words.push_back(m_rng() & 0xFFFFFF);
      const u32 dx = large ? ((v == 0) ? 0 : ((v == 1) ? 1016 + Pick(8) : Pick(extent))) : Pick(extent);
      const u32 dy = (large && v < 2) ? Pick(3) : Pick(extent / 2);
      words.push_back((static_cast<u32>(x + static_cast<s32>(dx)) & 0x7FF) |
                      ((static_cast<u32>(y + static_cast<s32>(dy)) & 0x7FF) << 16));
    }
    return words;
  }

private:
  u32 Pick(u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(m_rng); }

  std::mt19937 m_rng;
};

// The same lists over the same random VRAM through the baseline forms and the AVX2 forms: the same pixels.
template<typename Generator>
void ExpectAVX2FormsDrawBaselinePixels(Generator generator, u32 lists)
{
  constexpr size_t before = PsxGpu::VRAM_BYTES_BEFORE / 2, pixels = 1024 * 512, after = PsxGpu::VRAM_BYTES_AFTER / 2;
  struct Renderer
  {
    std::unique_ptr<u16[]> storage{new u16[before + pixels + after]()};
    u16* vram = storage.get() + before;
    PsxGpuContext* context = nullptr;
  };
  Renderer renderers[2];
  std::mt19937 rng(77);
  for (size_t i = 0; i < pixels; i++)
    renderers[0].vram[i] = static_cast<u16>(rng());
  std::copy_n(renderers[0].vram, pixels, renderers[1].vram);
  const std::vector<u32> area = {0xE3000000, 0xE4000000 | 700 | (480 << 10)};
  for (u32 r = 0; r < 2; r++)
  {
    renderers[r].context = qb_psx_gpu_create(renderers[r].vram);
    ASSERT_NE(renderers[r].context, nullptr);
    renderers[r].context->use_avx2 = static_cast<u8>(r);
    qb_psx_gpu_parse(renderers[r].context, area.data(), static_cast<u32>(area.size()), nullptr);
  }
  for (u32 list = 0; list < lists; list++)
  {
    const std::vector<u32> words = generator.Next();
    for (Renderer& renderer : renderers)
    {
      qb_psx_gpu_parse(renderer.context, words.data(), static_cast<u32>(words.size()), nullptr);
      if (list % 64 == 63)
        qb_psx_gpu_set_interlace(renderer.context, list & 64, list & 128);
    }
    if (list % 1000 == 999)
    {
      for (Renderer& renderer : renderers)
        qb_psx_gpu_flush(renderer.context);
      ASSERT_TRUE(std::equal(renderers[0].vram, renderers[0].vram + pixels, renderers[1].vram)) << "list " << list;
    }
  }
  for (Renderer& renderer : renderers)
    qb_psx_gpu_destroy(renderer.context);
}

TEST(PsxGpuWideForms, TheAVX2FormsDrawTheBaselinePixels)
{
  if (!host_has_avx2())
    GTEST_SKIP() << "the host has no AVX2";
  ExpectAVX2FormsDrawBaselinePixels(RandomSceneGenerator(0x202), 20000);
}

TEST(PsxGpuWideForms, TrianglesTexturedFromTheirOwnPageDrawTheBaselinePixels)
{
  if (!host_has_avx2())
    GTEST_SKIP() << "the host has no AVX2";
  ExpectAVX2FormsDrawBaselinePixels(OwnPageSceneGenerator(0x303), 20000);
}

TEST(PsxGpuWideForms, BlendedTrianglesTexturedFromTheirOwnPageDrawTheBaselinePixels)
{
  if (!host_has_avx2())
    GTEST_SKIP() << "the host has no AVX2";
  ExpectAVX2FormsDrawBaselinePixels(OwnPageSceneGenerator(0x505, true), 20000);
}

TEST(PsxGpuWideForms, GouraudUntexturedTrianglesDrawTheBaselinePixels)
{
  if (!host_has_avx2())
    GTEST_SKIP() << "the host has no AVX2";
  ExpectAVX2FormsDrawBaselinePixels(ShadedSceneGenerator(0x606), 6000);
}

TEST(PsxGpuWideForms, TheAVX2RowsAreTheBaselineRows)
{
  if (!host_has_avx2())
    GTEST_SKIP() << "the host has no AVX2";
  // Gouraud textured triangles of every size up to the tallest, partly outside random drawing areas: each row's
  // record and attributes as the baseline form writes them, or as the records of rows drawn straight into VRAM give
  // them.
  constexpr size_t before = PsxGpu::VRAM_BYTES_BEFORE / 2, pixels = 1024 * 512, after = PsxGpu::VRAM_BYTES_AFTER / 2;
  std::unique_ptr<u16[]> storage[2];
  PsxGpuContext* contexts[2];
  for (u32 r = 0; r < 2; r++)
  {
    storage[r].reset(new u16[before + pixels + after]());
    contexts[r] = qb_psx_gpu_create(storage[r].get() + before);
    ASSERT_NE(contexts[r], nullptr);
    contexts[r]->use_avx2 = static_cast<u8>(r);
  }
  std::mt19937 rng(0x404);
  u32 drawn_rows = 0, queued_rows = 0;
  bool dithered = false;
  const auto pick = [&rng](u32 n) { return std::uniform_int_distribution<u32>(0, n - 1)(rng); };
  for (u32 list = 0; list < 5000; list++)
  {
    std::vector<u32> words;
    if (list % 50 == 0)
    {
      // A third of the areas the whole VRAM, where rows reach the 128-block limit.
      const bool whole = pick(3) == 0;
      const u32 x0 = whole ? 0 : pick(400), y0 = whole ? 0 : pick(300);
      const u32 x1 = whole ? 1023 : x0 + pick(624), y1 = whole ? 511 : y0 + pick(212);
      words = {0xE3000000 | x0 | (y0 << 10), 0xE4000000 | x1 | (y1 << 10), 0xE5000000 | pick(0x400000)};
      // Half of them dithered.
      dithered = pick(2) == 0;
      words.push_back(0xE1000000 | (dithered ? 0x200u : 0u));
    }
    const u32 extent = (pick(4) == 0) ? 1100 : 64;
    const s32 x = static_cast<s32>(pick(1100)) - 40, y = static_cast<s32>(pick(600)) - 40;
    words.push_back(0x34000000 | (rng() & 0xFFFFFF));
    for (u32 v = 0; v < 3; v++)
    {
      if (v > 0)
        words.push_back(rng() & 0xFFFFFF);
      const u32 vx = static_cast<u32>(x + static_cast<s32>(pick(extent))) & 0x7FF;
      const u32 vy = static_cast<u32>(y + static_cast<s32>(pick(extent / 2))) & 0x7FF;
      words.push_back(vx | (vy << 16));
      words.push_back(rng() & ((v == 1) ? 0x01FFFFFF : 0xFFFF));
    }
    // Rows drawn straight into VRAM leave the span records as they were: a block count past the most a row has marks
    // them.
    for (SpanEdge& edge : contexts[1]->span_edges)
      edge.block_count = 0xFFFF;
    for (PsxGpuContext* context : contexts)
    {
      context->span_count = 0;
      qb_psx_gpu_parse(context, words.data(), static_cast<u32>(words.size()), nullptr);
      if (list % 100 == 99)
        qb_psx_gpu_set_interlace(context, list & 128, list & 256);
    }
    const PsxGpuContext& a = *contexts[0];
    const PsxGpuContext& b = *contexts[1];
    ASSERT_EQ(a.span_count, b.span_count) << "list " << list;
    // Rows the AVX2 form draws straight into VRAM have records of their own: the first pixel's offset in VRAM, the
    // block count, the last block's pixels - 1 and the dither phase (0 undithered), and the attributes at the first
    // pixel.
    const bool drawn = b.span_edges[0].block_count == 0xFFFF;
    (drawn ? drawn_rows : queued_rows) += a.span_count;
    for (u32 i = 0; i < a.span_count; i++)
    {
      const SpanEdge& ea = a.span_edges[i];
      if (drawn)
      {
        const u32 x0 = ea.left_x, y = ea.y;
        const u32 last_pixels = 8 - static_cast<u32>(std::popcount(ea.right_mask & 0xFFu));
        const u32 phase = dithered ? (((y & 3) << 2) | (x0 & 3)) : 0;
        const u32 info = ea.block_count | ((last_pixels - 1) << 12) | (phase << 21);
        ASSERT_EQ(b.shaded_rows.offset[i], y * 1024 + x0) << "list " << list << ", row " << i;
        ASSERT_EQ(b.shaded_rows.info[i], info) << "list " << list << ", row " << i;
        for (u32 t = 0; t < 4; t++)
        {
          const u32 first = static_cast<u32>(a.span_uvrg[i][t]) + x0 * static_cast<u32>(a.grad_dx[t]);
          ASSERT_EQ(static_cast<u32>(b.span_uvrg[i][t]), first) << "list " << list << ", row " << i;
        }
        const u32 blue = static_cast<u32>(a.span_blue[i]) + x0 * static_cast<u32>(a.lane_steps_b[1]);
        ASSERT_EQ(static_cast<u32>(b.span_blue[i]), blue) << "list " << list << ", row " << i;
        continue;
      }
      const SpanEdge& eb = b.span_edges[i];
      ASSERT_TRUE(ea.left_x == eb.left_x && ea.block_count == eb.block_count && ea.right_mask == eb.right_mask &&
                  ea.y == eb.y)
          << "list " << list << ", row " << i;
      ASSERT_TRUE(std::equal(a.span_uvrg[i], a.span_uvrg[i] + 4, b.span_uvrg[i])) << "list " << list << ", row " << i;
      ASSERT_EQ(a.span_blue[i], b.span_blue[i]) << "list " << list << ", row " << i;
    }
  }
  // Both forms were taken: rows drawn straight into VRAM, and rows queued as the triangle reads its texture from
  // where it draws.
  EXPECT_NE(drawn_rows, 0u);
  EXPECT_NE(queued_rows, 0u);
  for (PsxGpuContext* context : contexts)
    qb_psx_gpu_destroy(context);
}
#endif

} // namespace

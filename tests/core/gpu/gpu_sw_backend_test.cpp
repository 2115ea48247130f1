/*
 * Tests a software GPU back end by drawing into the global VRAM and palette cache and comparing
 * the words that result. The fixture clears both globals and opens the drawing area before a test;
 * helpers build command records, which the back end executes directly, and one test also sends
 * records through the ring, with and without a thread. The first part checks fills, uploads,
 * copies, palette loads, blending and pixel rules against values worked out by hand. The
 * randomised part draws the same primitive with the back end and with a plain reference and
 * compares the whole VRAM after it. The rest pins down coverage, clipping, wrapping and flipping.
 */
#include "core/gpu/gpu_sw_backend.h"

#include "core/gpu/gpu.h"

#include "support/gpu_sw_records.h"
#include "support/gpu_sw_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

using namespace GPUSWTest;

namespace
{

// Returns a reference, so tests both seed and inspect VRAM through it. Coordinates wrap at 1024
// columns and 512 rows: V(1024, 512) is V(0, 0), which lets a loop run straight across an edge.
u16& V(u32 x, u32 y)
{
  return g_vram[(y & 511) * 1024 + (x & 1023)];
}

// Packs red into the low bits, then green, blue and the mask bit. Components are not masked, so
// they must be 0 to 31 or they spill into the next field. Pixel(1, 2, 31, true) is 1 + 0x40 +
// 0x7C00 + 0x8000 = 0xFC41.
constexpr u16 Pixel(u32 r5, u32 g5, u32 b5, bool mask = false)
{
  return static_cast<u16>(r5 | (g5 << 5) | (b5 << 10) | (mask ? 0x8000 : 0));
}

// VRAM and the palette cache are globals that outlive a test, so the fixture resets them instead
// of relying on a fresh object. The member back end is never initialised and therefore executes on
// the calling thread; results can be read right after a call.
class GPUSWBackendTest : public ::testing::Test
{
protected:
  // Tests also call this in mid-body to start again from black VRAM. It puts the member back end's
  // drawing area back to the full 1024x512 as well, so a narrower area has to be set after it, not
  // before.
  void SetUp() override
  {
    std::fill_n(g_vram, 1024 * 512, u16(0));
    std::fill(std::begin(g_gpu_clut), std::end(g_gpu_clut), u16(0));
    SetArea(0, 0, 1023, 511);
  }

  // The right and bottom limits are inclusive: 1023 and 511 cover the whole of VRAM.
  void SetArea(s32 left, s32 top, s32 right, s32 bottom) { SetDrawingArea(m_backend, left, top, right, bottom); }

  // Pixels of a rectangle of VRAM, row by row.
  static std::vector<u16> Read(u32 x, u32 y, u32 w, u32 h)
  {
    // Goes through V, so a rectangle that crosses the right or bottom edge is read with the same
    // wrapping: three columns from 1022 are 1022, 1023 and 0.
    std::vector<u16> out;
    for (u32 r = 0; r < h; r++)
      for (u32 c = 0; c < w; c++)
        out.push_back(V(x + c, y + r));
    return out;
  }

  // Draws a 1x1 rectangle at (x, y): the simplest way to put one pixel through the pipeline.
  void Dot(u32 rc, u16 draw_mode, u8 params, s32 x, s32 y, u32 color, u16 texcoord = 0)
  {
    // The texture coordinate belongs to the single pixel drawn, so the texel used is exactly the
    // one named by the caller.
    auto rec = MakeRectangle(rc, draw_mode, params, x, y, 1, 1, texcoord, color);
    m_backend.DrawRectangle(rec.get());
  }

  GPU_SW_Backend m_backend;
};

// ---------------------------------------------------------------------------------------------------------------------
// Fills

TEST_F(GPUSWBackendTest, FillConvertsTheColourToFiveBitsWithTheMaskBitClear)
{
  // 255 >> 3 is 31, which in the red field is 0x001F. Sixteen columns from 8 end at 23 and four
  // rows from 8 end at 11, so column 24 and row 12 must stay black.
  m_backend.FillVRAM(8, 8, 16, 4, RGB(255, 0, 0), Params(0));
  m_backend.FillVRAM(40, 8, 1, 1, RGB(8, 16, 255) | 0xFF000000u, Params(0));
  EXPECT_EQ(V(8, 8), 0x001F);
  EXPECT_EQ(V(23, 11), 0x001F);
  EXPECT_EQ(V(24, 11), 0);
  EXPECT_EQ(V(8, 12), 0);
  EXPECT_EQ(V(40, 8), Pixel(1, 2, 31, true)); // bit 24 of the colour word lands in the mask bit
}

TEST_F(GPUSWBackendTest, FillWrapsAtTheRightAndBottomEdges)
{
  // 1000 + 48 passes column 1023 by 24, so columns 0 to 23 are filled too; rows 510 to 513 land on
  // 510, 511, 0 and 1.
  m_backend.FillVRAM(1000, 510, 48, 4, RGB(0, 255, 0), Params(0));
  for (u32 y : {510u, 511u, 0u, 1u})
  {
    for (u32 x = 1000; x < 1048; x++)
      EXPECT_EQ(V(x, y), Pixel(0, 31, 0)) << x << "," << y;
    // Columns 999 and 24 are the neighbours on either side of the wrapped span, so a fill one
    // column too wide shows here.
    EXPECT_EQ(V(999, y), 0);
    EXPECT_EQ(V(24, y), 0);
  }
  EXPECT_EQ(V(1000, 2), 0);
  EXPECT_EQ(V(1000, 509), 0);
}

TEST_F(GPUSWBackendTest, InterlacedFillWritesOnlyTheFieldNotDisplayed)
{
  // With the active line bit set the odd rows are on display and the even ones are written; with
  // it clear, the other way round.
  for (const auto& [lsb, written_parity] : {std::pair{u8(P_ACTIVE_LINE_LSB), 0u}, std::pair{u8(0), 1u}})
  {
    SetUp();
    // The fill starts on odd row 3 so that the parity of the VRAM row can be told from the parity
    // of the row within the fill: row 3 is the first of the fill, yet counts as odd.
    m_backend.FillVRAM(0, 3, 4, 6, RGB(255, 255, 255), Params(P_INTERLACED | lsb));
    for (u32 y = 3; y < 9; y++)
      EXPECT_EQ(V(0, y), (y & 1) == written_parity ? 0x7FFF : 0) << "row " << y;
  }
}

TEST_F(GPUSWBackendTest, FillIgnoresTheMaskBits)
{
  // Bit 15 is set in the old word, which would protect it from a drawing command with check-mask.
  // The fill must still replace it, and must leave bit 15 clear although set-mask is on.
  V(5, 5) = 0x8000 | 0x1234;
  m_backend.FillVRAM(5, 5, 1, 1, RGB(0, 0, 255), Params(P_CHECK_MASK | P_SET_MASK));
  EXPECT_EQ(V(5, 5), Pixel(0, 0, 31));
}

// Records pushed through the ring reach the operations, in order, on the GPU thread as well as directly.
TEST_F(GPUSWBackendTest, RingRecordsReachTheOperations)
{
  for (const bool threaded : {false, true})
  {
    SetUp();
    // A back end of its own for each pass, because one pass initialises it with a thread and the
    // other leaves it uninitialised.
    GPU_SW_Backend backend;
    if (threaded)
    {
      ASSERT_TRUE(backend.Initialize(true)); // a back end not initialised executes records directly
    }
    ASSERT_EQ(backend.IsUsingThread(), threaded);

    // The area has to be pushed before the draws: the polygon further down relies on it for its
    // clipping.
    GPUBackendSetDrawingAreaCommand* area = backend.NewSetDrawingAreaCommand();
    area->params = Params(0);
    const s32 rect[4] = {0, 0, 63, 63};
    std::memcpy(area->new_area, rect, sizeof(rect));
    backend.PushCommand(area);

    GPUBackendFillVRAMCommand* fill = backend.NewFillVRAMCommand();
    fill->params = Params(0);
    fill->x = 0;
    fill->y = 0;
    fill->width = 16;
    fill->height = 16;
    fill->color = RGB(0, 0, 255);
    backend.PushCommand(fill);

    // The argument is the number of pixel words that follow the record, here width 2 times height
    // 1.
    GPUBackendUpdateVRAMCommand* upload = backend.NewUpdateVRAMCommand(2);
    upload->params = Params(0);
    upload->x = 100;
    upload->y = 1;
    upload->width = 2;
    upload->height = 1;
    upload->data[0] = 0x1111;
    upload->data[1] = 0x2222;
    backend.PushCommand(upload);

    // The source is the pair of pixels uploaded by the record before, so the copy only gives
    // 0x1111 and 0x2222 if the records run in order.
    GPUBackendCopyVRAMCommand* copy = backend.NewCopyVRAMCommand();
    copy->params = Params(0);
    copy->src_x = 100;
    copy->src_y = 1;
    copy->dst_x = 200;
    copy->dst_y = 2;
    copy->width = 2;
    copy->height = 1;
    backend.PushCommand(copy);

    GPUBackendUpdateCLUTCommand* clut = backend.NewUpdateCLUTCommand();
    clut->params = Params(0);
    // The register holds the column divided by 16 in its low bits and the row from bit 6: column
    // 96, row 1 gives 6 | 64 = 70. Palette entry 4 is then column 100, the first uploaded pixel,
    // so this load depends on the upload too.
    clut->reg = static_cast<u16>((96 / 16) | (1 << 6));
    clut->clut_is_8bit = 0;
    backend.PushCommand(clut);

    // A polygon over the fill, clipped by the drawing area at column 63.
    GPUBackendDrawPolygonCommand* poly = backend.NewDrawPolygonCommand(3);
    FillDrawCommon(poly, GPUBackendCommandType::DrawPolygon, RC_POLYGON, 0, 0, {});
    // The triangle is one row high: row 8 is covered from column 8 up to 99, and row 9 is its
    // bottom and not drawn. With the area ending at 63, column 63 is red and column 64 stays
    // black.
    poly->vertices[0] = {8, 8, RGB(255, 0, 0), 0};
    poly->vertices[1] = {100, 8, RGB(255, 0, 0), 0};
    poly->vertices[2] = {8, 9, RGB(255, 0, 0), 0};
    backend.PushCommand(poly);

    GPUBackendDrawRectangleCommand* rect_cmd = backend.NewDrawRectangleCommand();
    FillDrawCommon(rect_cmd, GPUBackendCommandType::DrawRectangle, RC_RECTANGLE, 0, 0, {});
    rect_cmd->x = 20;
    rect_cmd->y = 20;
    rect_cmd->width = 2;
    rect_cmd->height = 2;
    rect_cmd->texcoord = 0;
    rect_cmd->color = RGB(0, 255, 0);
    backend.PushCommand(rect_cmd);

    GPUBackendDrawLineCommand* line = backend.NewDrawLineCommand(2);
    FillDrawCommon(line, GPUBackendCommandType::DrawLine, RC_LINE, 0, 0, {});
    line->vertices[0] = {30, 30, RGB(255, 255, 255)};
    line->vertices[1] = {33, 30, RGB(255, 255, 255)};
    backend.PushCommand(line);

    // The expectations below read the globals from this thread, so the queued records must have
    // finished before the first of them.
    backend.Sync(true);
    EXPECT_EQ(V(0, 0), Pixel(0, 0, 31)) << threaded;
    EXPECT_EQ(V(200, 2), 0x1111) << threaded;
    EXPECT_EQ(V(201, 2), 0x2222) << threaded;
    EXPECT_EQ(g_gpu_clut[4], 0x1111) << threaded;
    EXPECT_EQ(V(8, 8), 0x001F) << threaded;
    EXPECT_EQ(V(63, 8), 0x001F) << threaded;
    EXPECT_EQ(V(64, 8), 0) << threaded;
    EXPECT_EQ(V(21, 21), Pixel(0, 31, 0)) << threaded;
    EXPECT_EQ(V(33, 30), 0x7FFF) << threaded;
    backend.Shutdown();
  }
}

// ---------------------------------------------------------------------------------------------------------------------
// Uploads

TEST_F(GPUSWBackendTest, UploadCopiesPixelsVerbatim)
{
  // Two of the words have bit 15 set and the rest have it clear, so a change to the mask bit in
  // either direction would show.
  const std::vector<u16> data = {0x8001, 0x0002, 0x0003, 0xFFFF, 0x0005, 0x0006};
  m_backend.UpdateVRAM(10, 20, 3, 2, data.data(), Params(0));
  EXPECT_EQ(Read(10, 20, 3, 2), data);
}

TEST_F(GPUSWBackendTest, UploadWithCheckMaskKeepsMaskedPixelsButConsumesTheirSource)
{
  // Column 11 is the second pixel of the upload. Source word 2 is dropped there, and word 3 must
  // still land at column 12; skipping the destination without advancing the source would shift the
  // rest.
  V(11, 0) = 0x8111;
  const std::vector<u16> data = {1, 2, 3, 4};
  m_backend.UpdateVRAM(10, 0, 4, 1, data.data(), Params(P_CHECK_MASK));
  EXPECT_EQ(Read(10, 0, 4, 1), (std::vector<u16>{1, 0x8111, 3, 4}));
}

TEST_F(GPUSWBackendTest, UploadWithSetMaskSetsBit15OnEveryPixel)
{
  // Covers a word without the bit, one that already has it, and zero, which becomes 0x8000.
  const std::vector<u16> data = {1, 0x8002, 0};
  m_backend.UpdateVRAM(0, 0, 3, 1, data.data(), Params(P_SET_MASK));
  EXPECT_EQ(Read(0, 0, 3, 1), (std::vector<u16>{0x8001, 0x8002, 0x8000}));
}

TEST_F(GPUSWBackendTest, WrappingUploadWithoutMaskBitsWrapsAtColumn1024AndRow512)
{
  // Row 511 receives 1, 2 and 3 at columns 1022, 1023 and 0; the second row wraps to row 0 and
  // puts 6 at its column 0. The carry at the right edge stays within the row, so 3 is at (0, 511)
  // and not at (0, 512).
  const std::vector<u16> data = {1, 2, 3, 4, 5, 6};
  m_backend.UpdateVRAM(1022, 511, 3, 2, data.data(), Params(0));
  EXPECT_EQ(Read(1022, 511, 3, 2), data);
  EXPECT_EQ(V(0, 511), 3);
  EXPECT_EQ(V(1, 0), 0);
  EXPECT_EQ(V(0, 0), 6);
}

// ---------------------------------------------------------------------------------------------------------------------
// Copies

TEST_F(GPUSWBackendTest, HorizontallyOverlappingCopiesDoNotSmear)
{
  for (u32 i = 0; i < 5; i++)
    V(i, 0) = static_cast<u16>(i + 1);
  // Moving right by one, a plain left-to-right loop would read pixels it has just written and give
  // 1, 1, 1, 1, 1.
  m_backend.CopyVRAM(0, 0, 1, 0, 4, 1, Params(0));
  EXPECT_EQ(Read(0, 0, 5, 1), (std::vector<u16>{1, 1, 2, 3, 4}));

  SetUp();
  for (u32 i = 0; i < 5; i++)
    V(i, 0) = static_cast<u16>(i + 1);
  // Moving left by one is the opposite case: a loop running from right to left would spread the 5
  // over the whole row.
  m_backend.CopyVRAM(1, 0, 0, 0, 4, 1, Params(0));
  EXPECT_EQ(Read(0, 0, 5, 1), (std::vector<u16>{2, 3, 4, 5, 5}));
}

TEST_F(GPUSWBackendTest, CopyDownwardReadsRowsAlreadyWritten)
{
  V(0, 0) = 7;
  V(0, 1) = 8;
  // Row 0 is copied to row 1 first, which overwrites the 8; row 1 is then the source for row 2 and
  // already holds 7. Buffering the whole source beforehand would give 7, 7, 8 instead.
  m_backend.CopyVRAM(0, 0, 0, 1, 1, 2, Params(0));
  EXPECT_EQ(Read(0, 0, 1, 3), (std::vector<u16>{7, 7, 7}));
}

TEST_F(GPUSWBackendTest, CopyMaskRules)
{
  V(0, 0) = 0x8005; // source keeps its bit 15
  V(1, 0) = 0x0006;
  V(11, 0) = 0x8123; // protected destination
  // Check-mask looks at the destination only: the first pixel is written with its own bit 15 kept,
  // the second is left alone because 0x8123 is already there.
  m_backend.CopyVRAM(0, 0, 10, 0, 2, 1, Params(P_CHECK_MASK));
  EXPECT_EQ(Read(10, 0, 2, 1), (std::vector<u16>{0x8005, 0x8123}));
  m_backend.CopyVRAM(1, 0, 20, 0, 1, 1, Params(P_SET_MASK));
  EXPECT_EQ(V(20, 0), 0x8006);
}

// Records the pieces a wrapping copy is split into.
class RecordingBackend : public GPU_SW_Backend
{
public:
  // The base class comes back to this virtual method for the pieces of a split copy, so one outer
  // call leaves an entry for itself followed by one for each piece. The entry is added before the
  // base call, which keeps the outer one first.
  void CopyVRAM(u32 src_x, u32 src_y, u32 dst_x, u32 dst_y, u32 width, u32 height,
                GPUBackendCommandParameters params) override
  {
    calls.emplace_back(src_x, src_y, dst_x, dst_y, width, height);
    GPU_SW_Backend::CopyVRAM(src_x, src_y, dst_x, dst_y, width, height, params);
  }

  // The tuple holds source x, y, destination x, y, width and height, in the order of the
  // parameters.
  std::vector<std::tuple<u32, u32, u32, u32, u32, u32>> calls;
};

TEST_F(GPUSWBackendTest, CopyAcrossTheRightEdgeIsSplitIntoPieces)
{
  // Each pixel holds its own column number, so the copied row tells which source column it came
  // from.
  for (u32 x = 0; x < 1024; x++)
    V(x, 3) = static_cast<u16>(x);
  RecordingBackend rb;
  // The source runs from 1000 to 1099. The first piece takes the 24 columns up to the edge; the
  // second takes the other 76 from column 0 and starts at destination column 24.
  rb.CopyVRAM(1000, 3, 0, 4, 100, 1, Params(0));
  using C = std::tuple<u32, u32, u32, u32, u32, u32>;
  EXPECT_EQ(rb.calls, (std::vector<C>{C{1000, 3, 0, 4, 100, 1}, C{1000, 3, 0, 4, 24, 1}, C{0, 3, 24, 4, 76, 1}}));
  // At i = 24 the expected value falls from 1023 to 0, the point where the two pieces meet.
  for (u32 i = 0; i < 100; i++)
    EXPECT_EQ(V(i, 4), (1000 + i) & 1023);
  EXPECT_EQ(V(100, 4), 0);
}

TEST_F(GPUSWBackendTest, EmptyCopiesCopyNothing)
{
  V(0, 0) = 9;
  // Zero means no pixels at this level and is not a way of writing the full size: if width 0
  // counted as 1024, the 9 would reach column 5.
  m_backend.CopyVRAM(0, 0, 5, 0, 0, 1, Params(0));
  m_backend.CopyVRAM(0, 0, 5, 0, 1, 0, Params(0));
  m_backend.CopyVRAM(1000, 0, 0, 1, 0, 1, Params(0));
  EXPECT_EQ(V(5, 0), 0);
  EXPECT_EQ(V(0, 1), 0);
}

// ---------------------------------------------------------------------------------------------------------------------
// Palette cache

TEST_F(GPUSWBackendTest, EightBitPaletteAtColumn1008WrapsWithinItsRow)
{
  // The words carry their column number, and bit 14 keeps column 0 from looking like a cleared
  // cache entry.
  for (u32 x = 0; x < 1024; x++)
    V(x, 77) = static_cast<u16>(x | 0x4000);
  // 1008 / 16 is 63, the last position a palette can start at. Only 16 columns remain there, so
  // entries 16 to 255 continue at column 0 of row 77, and entry 255 is column 239.
  m_backend.UpdateCLUT(Palette((1008 / 16) | (77 << 6)), true);
  for (u32 i = 0; i < 16; i++)
    EXPECT_EQ(g_gpu_clut[i], (1008 + i) | 0x4000);
  for (u32 i = 16; i < 256; i++)
    EXPECT_EQ(g_gpu_clut[i], (i - 16) | 0x4000);

  // Cleared so that entry 16 can show that a 4-bit palette loads 16 entries and no more; otherwise
  // the earlier 8-bit load would still be there.
  std::fill(std::begin(g_gpu_clut), std::end(g_gpu_clut), u16(0));
  m_backend.UpdateCLUT(Palette(2 | (77 << 6)), false);
  EXPECT_EQ(g_gpu_clut[0], 32 | 0x4000);
  EXPECT_EQ(g_gpu_clut[15], 47 | 0x4000);
  EXPECT_EQ(g_gpu_clut[16], 0);
}

// ---------------------------------------------------------------------------------------------------------------------
// Blending: every pair of 5-bit components in every mode, through a raw-textured transparent rectangle whose texels
// are the sources over destinations; the other two components carry other pairs, so a leaking carry shows.

// Spans and rectangle rows are drawn eight pixels per step where the host has AVX2, and pixel by pixel otherwise; the
// tests with this fixture run on both paths.
class GPUSWPathTest : public GPUSWBackendTest, public ::testing::WithParamInterface<bool>
{
protected:
  // The setter returns the path really in use. If the vector path was asked for and the result
  // differs, the test is skipped rather than passed on the other path. As this overrides the base
  // method, a call to SetUp in a test body picks the path again as well.
  void SetUp() override
  {
    GPUSWBackendTest::SetUp();
    if (GPU_SW_Backend::SetVectorSpans(GetParam()) != GetParam())
      GTEST_SKIP() << "the host has no AVX2";
  }
  // The choice of path is static and shared by the back ends of the whole process, so it is put
  // back for the tests that follow, which do not choose one themselves.
  void TearDown() override { GPU_SW_Backend::SetVectorSpans(true); }
};

// Runs the suite once with false and once with true; the lambda gives the instances readable
// suffixes instead of /0 and /1.
INSTANTIATE_TEST_SUITE_P(Paths, GPUSWPathTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "Vector" : "PixelByPixel"; });

// A 32x32 rectangle holds the 1024 pairs at once: the destination value rises with the row, the
// source value with the column. Four modes and three components make twelve draws.
TEST_P(GPUSWPathTest, BlendingMatchesThePerComponentRulesForEveryPair)
{
  for (u32 mode = 0; mode < 4; mode++)
  {
    for (u32 comp = 0; comp < 3; comp++)
    {
      SetUp();
      // Used here only as a copy of the inputs: drawing overwrites the destinations, and the check
      // needs both words of the pair afterwards.
      GPUSWRef::State ref;
      for (u32 b = 0; b < 32; b++)
      {
        for (u32 f = 0; f < 32; f++)
        {
          u32 bw = 0, fw = 0;
          for (u32 c = 0; c < 3; c++)
          {
            // The component under test takes b or f directly, the others a mix of both. With b 1,
            // f 2 and c 1 this is (7 + 6 + 11) & 31 = 24, and the source below is (10 + 13 + 17) &
            // 31 = 8.
            const u32 bc = (c == comp) ? b : (b * 7 + f * 3 + c * 11) & 31;
            const u32 fc = (c == comp) ? f : (f * 5 + b * 13 + c * 17) & 31;
            bw |= bc << (5 * c);
            fw |= fc << (5 * c);
          }
          // Odd rows start with the mask bit set, which must not influence the result as
          // check-mask is off.
          V(100 + f, 100 + b) = static_cast<u16>(bw | ((b & 1) ? 0x8000 : 0));
          // Bit 15 is what makes a texel take part in blending, and it also keeps a texel with all
          // components 0 from being skipped as transparent.
          V(f, 256 + b) = static_cast<u16>(fw | 0x8000); // texture page (0, 1)
        }
      }
      // Taken after the seeding and before the draw; any later and the destination values would be
      // lost.
      ref.vram.assign(g_vram, g_vram + 1024 * 512);
      // The arguments are the page column in units of 64, the page row in units of 256, the blend
      // mode and the texel depth, where 2 means 15-bit texels.
      ref.draw_mode = DrawMode(0, 1, mode, 2);

      auto rec = MakeRectangle(RC_TEXTURED | RC_RAW | RC_TRANSPARENT, DrawMode(0, 1, mode, 2), 0, 100, 100, 32, 32,
                               UV(0, 0), 0);
      m_backend.DrawRectangle(rec.get());

      for (u32 b = 0; b < 32; b++)
      {
        for (u32 f = 0; f < 32; f++)
        {
          const u16 dst = ref.At(100 + f, 100 + b);
          const u16 src = ref.At(f, 256 + b);
          // A blended textured pixel has bit 15 set whatever the destination had, so the expected
          // word starts from it.
          u32 expect = 0x8000;
          for (u32 c = 0; c < 3; c++)
          {
            const u32 bc = (dst >> (5 * c)) & 31, fc = (src >> (5 * c)) & 31;
            u32 e;
            // For destination 20 and source 14 the four modes give 17, 31 (34 clamped), 6 and 23.
            switch (mode)
            {
            case 0:
              e = (bc + fc) / 2;
              break; // average
            case 1:
              e = std::min(bc + fc, 31u);
              break; // add, clamped
            case 2:
              e = bc >= fc ? bc - fc : 0;
              break; // subtract, clamped
            default:
              // The quarter is truncated before it is added: 14 / 4 is 3, so a source below 4 adds
              // nothing.
              e = std::min(bc + fc / 4, 31u);
              break; // add a quarter
            }
            expect |= e << (5 * c);
          }
          ASSERT_EQ(V(100 + f, 100 + b), expect) << "mode " << mode << " comp " << comp << " B " << b << " F " << f;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------------------------
// Pixel rules

// floor((v + D) / 8) clamped, with D the 4x4 dither matrix; computed here on its own.
u32 ExpectedDither(s32 v, u32 x, u32 y)
{
  // Indexed by row first, then column. The offsets run from -4 to 3 and repeat every four pixels
  // in both directions.
  static const s32 d[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
  const s32 s = v + d[y & 3][x & 3];
  // Integer division in C++ rounds towards zero, so a negative sum is given its floor of -1 by
  // hand; it then clamps to 0. At the top, 255 + 3 = 258 gives 32, which clamps to 31.
  const s32 q = (s < 0) ? -1 : s / 8;
  return static_cast<u32>(std::clamp(q, 0, 31));
}

TEST_F(GPUSWBackendTest, DitheredLinesFollowTheDitherMatrixForEveryValue)
{
  // A dithered flat line of one point per (value, position): colour v in red, 255 - v in blue.
  for (u32 v = 0; v < 256; v++)
  {
    for (u32 pos = 0; pos < 16; pos++)
    {
      // Each value has its own 4x4 cell, 64 cells to a row. Cells start at multiples of 4, so pos
      // is also the position in the matrix: v 70, pos 6 is drawn at x 26, y 5, which is column 2,
      // row 1.
      const s32 x = static_cast<s32>((v % 64) * 4 + (pos & 3));
      const s32 y = static_cast<s32>((v / 64) * 4 + (pos >> 2));
      auto rec = MakeLine(0, DrawMode(0, 0, 0, 0, true), 0, {{x, y, RGB(v, 0, 255 - v)}, {x, y, RGB(v, 0, 255 - v)}});
      m_backend.DrawLine(rec.get());
      ASSERT_EQ(V(x, y), Pixel(ExpectedDither(v, x, y), 0, ExpectedDither(255 - v, x, y)))
          << "v " << v << " at " << x << "," << y;
    }
  }
}

TEST_F(GPUSWBackendTest, ModulatedTexelsFollowTheDitherTableUpToItsLargestValue)
{
  // Texel components of 31 times every colour value reach (255 * 31) >> 4 = 494, the largest index.
  V(0, 0) = Pixel(31, 16, 1);
  // The three texel components give three ranges at once: for colour 255 the products shifted by 4
  // are 494, 255 and 15.
  for (u32 c = 0; c < 256; c++)
  {
    for (u32 pos = 0; pos < 16; pos++)
    {
      // Rows 4 to 7 have the same matrix rows as 0 to 3 but leave the texel at (0, 0) untouched,
      // which later draws still have to read.
      const s32 x = static_cast<s32>(pos & 3), y = static_cast<s32>(4 + (pos >> 2));
      // Legs of one pixel make a triangle that covers just (x, y), and the equal texture
      // coordinates keep the sample on the one texel.
      auto rec = MakePolygon(RC_TEXTURED, DrawMode(0, 0, 0, 2, true), 0,
                             {{x, y, RGB(c, c, c), 0}, {x + 1, y, RGB(c, c, c), 0}, {x, y + 1, RGB(c, c, c), 0}});
      m_backend.DrawPolygon(rec.get());
      const u16 expect = Pixel(ExpectedDither((c * 31) >> 4, x, y), ExpectedDither((c * 16) >> 4, x, y),
                               ExpectedDither((c * 1) >> 4, x, y));
      ASSERT_EQ(V(x, y), expect) << "colour " << c << " at " << x << "," << y;
    }
  }
}

// One line of the rule table: a 1x1 draw with the given command bits, draw mode and parameter
// bits, from a known texel over a known destination word. For untextured cases the texel has no
// effect.
struct PixelCase
{
  const char* name;
  u32 rc;
  u16 draw_mode;
  u8 params;
  u32 color;
  u16 texel;  // placed at (0, 0), the first texel of page 0
  u16 before; // destination word
  u16 after;
};

TEST_F(GPUSWBackendTest, PixelRules)
{
  // Page (0, 0), 15-bit texels and blend mode 0, the average; cases that need another blend mode
  // build their own word.
  const u16 dm15 = DrawMode(0, 0, 0, 2);
  // Modulation is (texel * colour) >> 4, then >> 3, then a clamp. With colour 255, a component of
  // 8 gives 2040 >> 4 = 127 and then 15; 16 gives 255 and then 31; 31 gives 494 and then 61,
  // clamped to 31. Plain colours are cut to five bits before they are blended: 80 becomes 10, and
  // its average with 20 is 15.
  const PixelCase cases[] = {
      {"modulation 128 reproduces the texel", RC_TEXTURED, dm15, 0, RGB(128, 128, 128), Pixel(3, 17, 30, true), 0,
       Pixel(3, 17, 30, true)},
      {"colour 0 modulates to black, still drawn", RC_TEXTURED, dm15, 0, RGB(0, 0, 0), Pixel(3, 17, 30, true), 0x1234,
       Pixel(0, 0, 0, true)},
      {"colour 0 black without bit 15", RC_TEXTURED, dm15, 0, RGB(0, 0, 0), Pixel(3, 17, 30), 0x1234, 0},
      {"255 with a component of 31 stays 31", RC_TEXTURED, dm15, 0, RGB(255, 255, 255), Pixel(31, 8, 16), 0,
       Pixel(31, 15, 31)},
      {"texel 0 is transparent", RC_TEXTURED, dm15, 0, RGB(128, 128, 128), 0x0000, 0x1234, 0x1234},
      {"texel 0 is transparent with set-mask", RC_TEXTURED, dm15, P_SET_MASK, RGB(128, 128, 128), 0x0000, 0x1234,
       0x1234},
      {"texel 0x8000 is black with bit 15", RC_TEXTURED, dm15, 0, RGB(128, 128, 128), 0x8000, 0x1234, 0x8000},
      {"texel 0x8000 blended by average halves", RC_TEXTURED | RC_TRANSPARENT, dm15, 0, RGB(128, 128, 128), 0x8000,
       Pixel(20, 11, 31), Pixel(10, 5, 15, true)},
      {"texel 0x8000 blended by add keeps", RC_TEXTURED | RC_TRANSPARENT, DrawMode(0, 0, 1, 2), 0, RGB(128, 128, 128),
       0x8000, Pixel(20, 11, 31), Pixel(20, 11, 31, true)},
      {"texel without bit 15 is not blended", RC_TEXTURED | RC_TRANSPARENT, dm15, 0, RGB(128, 128, 128), Pixel(4, 4, 4),
       Pixel(20, 20, 20), Pixel(4, 4, 4)},
      {"raw texel as stored", RC_TEXTURED | RC_RAW, dm15, 0, RGB(0, 0, 0), Pixel(3, 17, 30, true), 0,
       Pixel(3, 17, 30, true)},
      {"untextured blended has bit 15 clear", RC_TRANSPARENT, dm15, 0, RGB(80, 80, 80), 0, Pixel(20, 20, 20, true),
       Pixel(15, 15, 15)},
      {"untextured blended with set-mask", RC_TRANSPARENT, dm15, P_SET_MASK, RGB(80, 80, 80), 0, Pixel(20, 20, 20),
       Pixel(15, 15, 15, true)},
      {"textured blended has bit 15 set", RC_TEXTURED | RC_TRANSPARENT, DrawMode(0, 0, 2, 2), 0, RGB(128, 128, 128),
       Pixel(5, 5, 5, true), Pixel(20, 3, 5), Pixel(15, 0, 0, true)},
      {"check-mask protects an opaque pixel", 0, dm15, P_CHECK_MASK, RGB(255, 255, 255), 0, 0x8001, 0x8001},
      {"check-mask protects a blended pixel", RC_TRANSPARENT, dm15, P_CHECK_MASK, RGB(255, 255, 255), 0, 0x8001,
       0x8001},
      {"check-mask protects a textured pixel", RC_TEXTURED, dm15, P_CHECK_MASK, RGB(128, 128, 128), Pixel(1, 1, 1),
       0x8001, 0x8001},
      {"check-mask draws over a clear pixel", 0, dm15, P_CHECK_MASK, RGB(255, 255, 255), 0, 0x0001, 0x7FFF},
      {"set-mask on an opaque pixel", 0, dm15, P_SET_MASK, RGB(8, 8, 8), 0, 0, Pixel(1, 1, 1, true)},
      {"add clamps to 31", RC_TRANSPARENT, DrawMode(0, 0, 1, 0), 0, RGB(200, 8, 0), 0, Pixel(20, 31, 0),
       Pixel(31, 31, 0)},
      {"subtract clamps to 0", RC_TRANSPARENT, DrawMode(0, 0, 2, 0), 0, RGB(200, 8, 0), 0, Pixel(20, 31, 0),
       Pixel(0, 30, 0)},
      {"add a quarter", RC_TRANSPARENT, DrawMode(0, 0, 3, 0), 0, RGB(255, 100, 0), 0, Pixel(20, 31, 3),
       Pixel(27, 31, 3)},
  };

  for (const PixelCase& c : cases)
  {
    // Cleared first, then seeded: the other way round, the texel and the old destination word
    // would be wiped.
    SetUp();
    V(0, 0) = c.texel;
    V(50, 50) = c.before;
    Dot(c.rc, c.draw_mode, c.params, 50, 50, c.color, UV(0, 0));
    EXPECT_EQ(V(50, 50), c.after) << c.name;
  }
}

TEST_F(GPUSWBackendTest, DitheredColoursZeroAndFullStayAtTheirEnds)
{
  // Four rows of four columns visit the 16 matrix positions. For 0 the largest sum is 3, still 0
  // after division by 8; for 255 the smallest is 251, which still gives 31.
  for (s32 y = 0; y < 4; y++)
  {
    auto rec = MakeLine(RC_SHADED, DrawMode(0, 0, 0, 0, true), 0, {{0, y, RGB(0, 255, 0)}, {3, y, RGB(0, 255, 0)}});
    m_backend.DrawLine(rec.get());
    for (u32 x = 0; x < 4; x++)
      EXPECT_EQ(V(x, y), Pixel(0, 31, 0)) << x << "," << y;
  }
}

// ---------------------------------------------------------------------------------------------------------------------
// Texels

TEST_F(GPUSWBackendTest, TexelFetchesThroughThePaletteAndWindow)
{
  // 4-bit page at (128, 256): texel u is nibble u & 3 of word u >> 2.
  V(128 + 1, 256 + 3) = 0xA210; // u 4..7 at v 3: indices 0, 1, 2, 0xA
  // 8-bit page at (192, 0): word 2 at row 5 holds indices 0x21 (u 4) and 0x43 (u 5).
  V(192 + 2, 5) = 0x4321;
  // 15-bit page at (64, 0).
  V(64 + 9, 7) = 0x1357;
  // Each entry shows its own index in the low byte. The extra bit keeps entry 0 from being the
  // word 0, which would be skipped as transparent.
  for (u32 i = 0; i < 256; i++)
    g_gpu_clut[i] = static_cast<u16>(0x0400 | i);

  // And with 0xFF, or with 0: the coordinates pass through unchanged.
  const Window window_identity{0xFF, 0xFF, 0, 0};
  // A texel's expected word comes from its coordinates: at depth 0, u 6 is nibble 2 of word 1,
  // which is 2, so palette entry 0x0402. Depths 2 and 3 both read the word itself and bypass the
  // palette. In the window case u becomes (1 & 0xF7) | 8 = 9.
  struct
  {
    u16 draw_mode;
    u16 uv;
    Window window;
    u16 expect;
  } cases[] = {
      {DrawMode(2, 1, 0, 0), UV(6, 3), window_identity, 0x0402},
      {DrawMode(2, 1, 0, 0), UV(7, 3), window_identity, 0x040A},
      {DrawMode(3, 0, 0, 1), UV(4, 5), window_identity, 0x0421},
      {DrawMode(3, 0, 0, 1), UV(5, 5), window_identity, 0x0443},
      {DrawMode(1, 0, 0, 2), UV(9, 7), window_identity, 0x1357},
      {DrawMode(1, 0, 0, 3), UV(9, 7), window_identity, 0x1357},
      // Window: mask 8 pixels in x (and = ~8), offset 8: u 1 becomes 9.
      {DrawMode(1, 0, 0, 2), UV(1, 7), Window{0xF7, 0xFF, 0x08, 0x00}, 0x1357},
  };
  for (const auto& c : cases)
  {
    // Reset for each case, so that a texel that is wrongly skipped shows as 0 and not as the
    // result of the case before.
    V(300, 300) = 0;
    auto rec = MakeRectangle(RC_TEXTURED | RC_RAW, c.draw_mode, 0, 300, 300, 1, 1, c.uv, 0, c.window);
    m_backend.DrawRectangle(rec.get());
    EXPECT_EQ(V(300, 300), c.expect) << std::hex << c.draw_mode << " " << c.uv;
  }
}

TEST_F(GPUSWBackendTest, EightAndFifteenBitPagesWrapWithinTheRow)
{
  // 15-bit page at column 960: u 70 reads column (960 + 70) & 1023 = 6 of the same row.
  V(6, 10) = 0x0ABC;
  // 8-bit page at column 960: u 130 reads word (960 + 65) & 1023 = 1, low byte.
  V(1, 11) = 0x0077;
  // The low byte of the word at column 1 is 0x77, so this is the entry the wrapped 8-bit fetch has
  // to end up at.
  g_gpu_clut[0x77] = 0x0DEF;
  // Page 15 starts at column 960, the last one, so coordinates from 64 on run past the edge at 15
  // bits, and from 128 on at 8 bits.
  auto rec15 = MakeRectangle(RC_TEXTURED | RC_RAW, DrawMode(15, 0, 0, 2), 0, 0, 400, 1, 1, UV(70, 10), 0);
  m_backend.DrawRectangle(rec15.get());
  auto rec8 = MakeRectangle(RC_TEXTURED | RC_RAW, DrawMode(15, 0, 0, 1), 0, 1, 400, 1, 1, UV(130, 11), 0);
  m_backend.DrawRectangle(rec8.get());
  EXPECT_EQ(V(0, 400), 0x0ABC);
  EXPECT_EQ(V(1, 400), 0x0DEF);
}

TEST_F(GPUSWBackendTest, InterlacedDrawingLeavesTheDisplayedFieldAlone)
{
  for (const u8 lsb : {u8(0), u8(P_ACTIVE_LINE_LSB)})
  {
    SetUp();
    const u8 params = P_INTERLACED | lsb;
    auto rect = MakeRectangle(0, 0, params, 0, 0, 4, 4, 0, RGB(255, 255, 255));
    m_backend.DrawRectangle(rect.get());
    // An unshaded triangle takes its colour from the first vertex, so the other two can stay 0.
    // Column 10 is its left side and is covered on rows 0 to 3, which gives one probe pixel per
    // row.
    auto tri = MakePolygon(0, 0, params, {{10, 0, RGB(255, 255, 255), 0}, {20, 0, 0, 0}, {10, 4, 0, 0}});
    m_backend.DrawPolygon(tri.get());
    auto line = MakeLine(0, 0, params, {{30, 0, RGB(255, 255, 255)}, {30, 3, RGB(255, 255, 255)}});
    m_backend.DrawLine(line.get());
    // The rows skipped are those whose lowest bit equals the active line bit, as they are on
    // display.
    const u32 skipped = lsb ? 1 : 0;
    for (u32 y = 0; y < 4; y++)
    {
      const u16 expect = (y & 1) == skipped ? 0 : 0x7FFF;
      EXPECT_EQ(V(0, y), expect) << "rectangle row " << y;
      EXPECT_EQ(V(10, y), expect) << "triangle row " << y;
      EXPECT_EQ(V(30, y), expect) << "line row " << y;
    }
  }
}

TEST_F(GPUSWBackendTest, DrawingAreaPastRow511WritesTheWrappedRow)
{
  // The bottom limit goes past the 512 rows of VRAM, so rows 512 and 513 of the rectangle pass the
  // area test and are stored at rows 0 and 1.
  SetArea(0, 0, 1023, 1023);
  auto rect = MakeRectangle(0, 0, 0, 5, 510, 1, 4, 0, RGB(255, 0, 0));
  m_backend.DrawRectangle(rect.get());
  for (u32 y : {510u, 511u, 0u, 1u})
    EXPECT_EQ(V(5, y), 0x001F) << y;
  EXPECT_EQ(V(5, 2), 0);
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------------
// Rasterisers against the plain reference

namespace
{

// A small multiplicative generator whose state wraps at 64 bits. A fixed seed gives the same
// sequence of numbers again, so a failing primitive can be reproduced.
class Rng
{
public:
  explicit Rng(u64 seed) : m_state(seed) {}
  u32 Next()
  {
    m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, so the result is taken from the
    // top; it has 31 bits.
    return static_cast<u32>(m_state >> 33);
  }
  // Both ends are included, and hi must not be below lo, as the span is used as an unsigned
  // divisor. Range(0, 5) can give six values.
  s32 Range(s32 lo, s32 hi) { return lo + static_cast<s32>(Next() % static_cast<u32>(hi - lo + 1)); }
  bool Chance(u32 one_in) { return Next() % one_in == 0; }

private:
  u64 m_state;
};

// Keeps a second VRAM and palette in the reference state beside the product's globals. Both start
// equal and receive the same primitives without a reset in between, so later ones sample and blend
// with what earlier ones drew.
class GPUSWRasterTest : public GPUSWPathTest
{
protected:
  // Must run before the first primitive, as it is also what makes the two sides equal. About one
  // word in eight is forced to 0 in VRAM and palette, so that transparent texels turn up often.
  void FillRandom(Rng& rng)
  {
    for (u32 i = 0; i < 1024 * 512; i++)
    {
      u16 v = static_cast<u16>(rng.Next());
      if (rng.Chance(8))
        v = 0; // transparent texels
      g_vram[i] = v;
    }
    for (u16& c : g_gpu_clut)
      c = rng.Chance(8) ? 0 : static_cast<u16>(rng.Next());
    // Copied only after the random fill is complete; the comparison later covers the full 1024x512
    // words.
    m_ref.vram.assign(g_vram, g_vram + 1024 * 512);
    std::copy(std::begin(g_gpu_clut), std::end(g_gpu_clut), m_ref.clut);
  }

  // Sets the whole state of the reference, but only the drawing area of the product. Parameter
  // bits, draw mode and window reach the product in the record, so a caller must build that record
  // from the same values it passes here.
  void SetBoth(s32 l, s32 t, s32 r, s32 b, u8 params, u16 draw_mode, const Window& w = {})
  {
    SetArea(l, t, r, b);
    m_ref.left = l;
    m_ref.top = t;
    m_ref.right = r;
    m_ref.bottom = b;
    m_ref.interlaced = params & P_INTERLACED;
    m_ref.active_line_lsb = (params & P_ACTIVE_LINE_LSB) ? 1 : 0;
    m_ref.set_mask = params & P_SET_MASK;
    m_ref.check_mask = params & P_CHECK_MASK;
    m_ref.draw_mode = draw_mode;
    m_ref.and_x = w.and_x;
    m_ref.and_y = w.and_y;
    m_ref.or_x = w.or_x;
    m_ref.or_y = w.or_y;
  }

  // First differing pixel, or -1.
  s32 FirstDifference() const
  {
    // Compares everything and not just the primitive's bounds, so stray writes elsewhere are
    // caught too. The index is row * 1024 + column.
    for (u32 i = 0; i < 1024 * 512; i++)
    {
      if (g_vram[i] != m_ref.vram[i])
        return static_cast<s32>(i);
    }
    return -1;
  }

  std::string Describe(s32 index) const
  {
    // The guard keeps -1 from being used as an index below.
    if (index < 0)
      return "same";
    char buf[96];
    std::snprintf(buf, sizeof(buf), "(%d,%d): product %04X, reference %04X", index % 1024, index / 1024, g_vram[index],
                  m_ref.vram[index]);
    return buf;
  }

  GPUSWRef::State m_ref;
};

GPUSWRef::Vertex ToRef(const PolygonVertex& v)
{
  return {v.x, v.y, v.color, v.texcoord};
}

TEST_P(GPUSWRasterTest, RandomTrianglesAndQuadsMatchTheReference)
{
  Rng rng(12345);
  FillRandom(rng);
  for (u32 iter = 0; iter < 6000; iter++)
  {
    // The flags are drawn independently, so raw without texture comes up too and both sides have
    // to agree on it.
    const u32 rc = (rng.Chance(2) ? u32(RC_SHADED) : 0u) | (rng.Chance(2) ? u32(RC_TEXTURED) : 0u) |
                   (rng.Chance(3) ? u32(RC_RAW) : 0u) | (rng.Chance(3) ? u32(RC_TRANSPARENT) : 0u);
    const u16 dm = DrawMode(rng.Next(), rng.Next(), rng.Next(), rng.Next(), rng.Chance(2));
    const u8 params = static_cast<u8>((rng.Chance(4) ? P_INTERLACED : 0) | (rng.Chance(2) ? P_ACTIVE_LINE_LSB : 0) |
                                      (rng.Chance(4) ? P_SET_MASK : 0) | (rng.Chance(4) ? P_CHECK_MASK : 0));
    Window w;
    if (rng.Chance(4))
    {
      const u32 mask_x = rng.Next() & 31, mask_y = rng.Next() & 31, off_x = rng.Next() & 31, off_y = rng.Next() & 31;
      // Mask and offset count in units of 8 texels. The offset is limited to the masked bits: mask
      // 1 and offset 3 give and = 0xF7 and or = (3 & 1) * 8 = 8.
      w = Window{static_cast<u8>(~(mask_x * 8)), static_cast<u8>(~(mask_y * 8)), static_cast<u8>((off_x & mask_x) * 8),
                 static_cast<u8>((off_y & mask_y) * 8)};
    }
    // Mostly the whole VRAM; sometimes a clipping area.
    s32 l = 0, t = 0, r = 1023, b = 511;
    if (rng.Chance(3))
    {
      l = rng.Range(0, 60);
      t = rng.Range(0, 60);
      // Starting the range at the left limit keeps the area from being inverted; the bottom limit
      // does the same with the top.
      r = rng.Range(l, 120);
      b = rng.Range(t, 120);
    }
    SetBoth(l, t, r, b, params, dm, w);

    // Most origins lie close to the small clipping areas, so primitives are cut by them and
    // overlap each other. One in ten may start near any edge of VRAM.
    const s32 ox = rng.Chance(10) ? rng.Range(-40, 1000) : rng.Range(-16, 60);
    const s32 oy = rng.Chance(10) ? rng.Range(-40, 500) : rng.Range(-16, 60);
    const s32 size = rng.Chance(5) ? 200 : 40;
    const u32 n = rng.Chance(2) ? 4 : 3;
    PolygonVertex v[4];
    for (u32 i = 0; i < n; i++)
    {
      v[i].x = ox + rng.Range(0, size);
      v[i].y = oy + rng.Range(0, size);
      // Equal x or y between neighbouring vertices would be rare by chance, yet they decide which
      // vertex and which edges a triangle starts from. The first vertex has no predecessor to copy
      // from.
      if (rng.Chance(6) && i > 0)
        v[i].x = v[i - 1].x; // x ties
      if (rng.Chance(6) && i > 0)
        v[i].y = v[i - 1].y; // flat edges
      v[i].color = rng.Next() & 0xFFFFFF;
      v[i].texcoord = static_cast<u16>(rng.Next());
    }
    auto rec = n == 4 ? MakePolygon(rc, dm, params, {v[0], v[1], v[2], v[3]}, w)
                      : MakePolygon(rc, dm, params, {v[0], v[1], v[2]}, w);
    m_backend.DrawPolygon(rec.get());
    const GPUSWRef::Vertex rv[4] = {ToRef(v[0]), ToRef(v[1]), ToRef(v[2]), ToRef(v[3])};
    // Takes the command bits from the record itself, so both sides work from the same word.
    GPUSWRef::Polygon(m_ref, rec->rc.bits, rv, n);

    // Checked after each primitive, so the first difference belongs to the one just drawn and has
    // not been carried on by later blending or sampling.
    const s32 diff = FirstDifference();
    ASSERT_EQ(diff, -1) << "primitive " << iter << " rc " << std::hex << rec->rc.bits << " dm " << dm << " params "
                        << u32(params) << std::dec << " " << Describe(diff) << " v0 (" << v[0].x << "," << v[0].y
                        << ") v1 (" << v[1].x << "," << v[1].y << ") v2 (" << v[2].x << "," << v[2].y << ") v3 ("
                        << v[3].x << "," << v[3].y << ")";
  }
}

TEST_P(GPUSWRasterTest, RandomLinesAndRectanglesMatchTheReference)
{
  Rng rng(777);
  FillRandom(rng);
  for (u32 iter = 0; iter < 4000; iter++)
  {
    const bool line = rng.Chance(2);
    // The last two flags flip rectangles in x and y; the polygon test leaves them off.
    const u16 dm =
        DrawMode(rng.Next(), rng.Next(), rng.Next(), rng.Next(), rng.Chance(2), rng.Chance(2), rng.Chance(2));
    const u8 params = static_cast<u8>((rng.Chance(4) ? P_INTERLACED : 0) | (rng.Chance(2) ? P_ACTIVE_LINE_LSB : 0) |
                                      (rng.Chance(4) ? P_SET_MASK : 0) | (rng.Chance(4) ? P_CHECK_MASK : 0));
    s32 l = 0, t = 0, r = 1023, b = 511;
    if (rng.Chance(3))
    {
      l = rng.Range(0, 60);
      t = rng.Range(0, 60);
      r = rng.Range(l, 120);
      // The bottom limit may go past row 511 here, which brings the wrapping of rows into the
      // comparison.
      b = rng.Range(t, 1023);
    }
    SetBoth(l, t, r, b, params, dm);
    if (line)
    {
      const u32 rc = (rng.Chance(2) ? u32(RC_SHADED) : 0u) | (rng.Chance(3) ? u32(RC_TRANSPARENT) : 0u);
      // From zero to five vertices: with none or one there is no segment, and neither side may
      // draw.
      std::vector<LineVertex> verts(static_cast<size_t>(rng.Range(0, 5)));
      std::vector<GPUSWRef::Vertex> rv;
      for (LineVertex& lv : verts)
      {
        // One in eight coordinates leaves the eleven-bit range of -1024 to 1023, so that wrapping
        // and the dropping of long segments are reached as well.
        lv.x = rng.Chance(8) ? rng.Range(-2100, 2100) : rng.Range(-20, 140);
        lv.y = rng.Chance(8) ? rng.Range(-1100, 1100) : rng.Range(-20, 140);
        lv.color = rng.Next() & 0xFFFFFF;
        rv.push_back({lv.x, lv.y, lv.color, 0});
      }
      auto rec = MakeLine(rc, dm, params, verts);
      m_backend.DrawLine(rec.get());
      // A strip of n vertices has n - 1 segments, each starting where the previous one ended. Bit
      // 9 of the draw mode is the dither flag, which the reference takes as a separate argument.
      for (size_t i = 1; i < rv.size(); i++)
        GPUSWRef::Segment(m_ref, rc & RC_SHADED, rc & RC_TRANSPARENT, (dm >> 9) & 1, rv[i - 1], rv[i]);
    }
    else
    {
      const u32 rc = (rng.Chance(2) ? u32(RC_TEXTURED) : 0u) | (rng.Chance(3) ? u32(RC_RAW) : 0u) |
                     (rng.Chance(3) ? u32(RC_TRANSPARENT) : 0u);
      // Negative positions and sizes from 0 to 70 give rectangles that are empty, cut at the left
      // or top, or wholly outside.
      const s32 x = rng.Range(-40, 120), y = rng.Range(-40, 120);
      const u16 w = static_cast<u16>(rng.Range(0, 70)), h = static_cast<u16>(rng.Range(0, 70));
      const u16 uv = static_cast<u16>(rng.Next());
      const u32 color = rng.Next() & 0xFFFFFF;
      auto rec = MakeRectangle(rc, dm, params, x, y, w, h, uv, color);
      m_backend.DrawRectangle(rec.get());
      GPUSWRef::Rectangle(m_ref, rc & RC_TEXTURED, rc & RC_RAW, rc & RC_TRANSPARENT, x, y, w, h, uv, color);
    }
    const s32 diff = FirstDifference();
    ASSERT_EQ(diff, -1) << "primitive " << iter << (line ? " line" : " rectangle") << " " << Describe(diff);
  }
}

// The derived fixture is a suite of its own for the test framework and needs its own list of
// parameters.
INSTANTIATE_TEST_SUITE_P(Paths, GPUSWRasterTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? "Vector" : "PixelByPixel"; });

TEST_P(GPUSWPathTest, TexelsAmongThePixelsBeingDrawnAreReadAfterTheEarlierPixels)
{
  // The 15-bit page at (0, 0) holds the pixels drawn: every pixel's texel is the pixel to its left, which is drawn
  // first, so the first texel runs along the whole row as when pixels are drawn one by one.
  for (u32 x = 0; x < 40; x++)
  {
    // The seeds differ from column to column. If eight texels were fetched before any pixel was
    // stored, the row would come out as the old values moved by one, not as one repeated value.
    V(x, 0) = static_cast<u16>(0x100 + x);
    V(x, 1) = static_cast<u16>(0x200 + x);
  }
  const u16 page = DrawMode(0, 0, 0, 2);
  // Column 1 samples u 0, so each pixel samples u = x - 1. The width of 30 ends at column 30, and
  // column 31 must keep its seed.
  auto rect = MakeRectangle(RC_TEXTURED | RC_RAW, page, 0, 1, 0, 30, 1, UV(0, 0), 0);
  m_backend.DrawRectangle(rect.get());
  auto quad = MakePolygon(RC_TEXTURED | RC_RAW, page, 0,
                          {{1, 1, 0, UV(0, 1)}, {31, 1, 0, UV(30, 1)}, {1, 2, 0, UV(0, 2)}, {31, 2, 0, UV(30, 2)}});
  m_backend.DrawPolygon(quad.get());
  for (u32 x = 1; x <= 30; x++)
  {
    EXPECT_EQ(V(x, 0), 0x100) << "rectangle column " << x;
    EXPECT_EQ(V(x, 1), 0x200) << "triangle column " << x;
  }
  EXPECT_EQ(V(31, 0), 0x100 + 31);
  EXPECT_EQ(V(31, 1), 0x200 + 31);
}

// ---------------------------------------------------------------------------------------------------------------------
// Triangle coverage

// Pixels of a rectangle of VRAM that are not zero, as (x, y).
std::vector<std::pair<u32, u32>> Covered(u32 x0, u32 y0, u32 w, u32 h)
{
  // Coverage is judged by the stored word, so shapes have to be drawn in a colour that is not
  // black. The points come row by row from the left, the order of the expected lists.
  std::vector<std::pair<u32, u32>> out;
  for (u32 y = y0; y < y0 + h; y++)
    for (u32 x = x0; x < x0 + w; x++)
      if (V(x, y) != 0)
        out.emplace_back(x, y);
  return out;
}

// Pixels on the right edge and bottom row are left to the neighbour, so two triangles that share
// an edge do not draw a pixel twice. Here 4 + 3 + 2 + 1 pixels remain.
TEST_F(GPUSWBackendTest, TriangleDrawsItsTopRowAndLeftColumnButNotItsBottomRowOrRightEdge)
{
  // Right triangle with legs of 4: rows 0-3, row y covering columns 0 .. 3 - y.
  auto rec = MakePolygon(0, 0, 0, {{0, 0, RGB(255, 255, 255), 0}, {4, 0, 0, 0}, {0, 4, 0, 0}});
  m_backend.DrawPolygon(rec.get());
  using P = std::pair<u32, u32>;
  EXPECT_EQ(Covered(0, 0, 8, 8),
            (std::vector<P>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {0, 3}}));
}

TEST_F(GPUSWBackendTest, DegenerateTrianglesDrawNothing)
{
  // Three vertices on one row and three on one slanted line: neither triangle has any area, so not
  // even the pixels at the vertices are drawn.
  auto flat = MakePolygon(0, 0, 0, {{0, 5, RGB(255, 255, 255), 0}, {10, 5, 0, 0}, {20, 5, 0, 0}});
  m_backend.DrawPolygon(flat.get());
  auto collinear = MakePolygon(0, 0, 0, {{0, 0, RGB(255, 255, 255), 0}, {5, 5, 0, 0}, {10, 10, 0, 0}});
  m_backend.DrawPolygon(collinear.get());
  EXPECT_TRUE(Covered(0, 0, 32, 32).empty());
}

TEST_F(GPUSWBackendTest, QuadIsDrawnAsTwoTrianglesInOrder)
{
  // Transparent add: a pixel covered by both triangles would be added twice.
  const PolygonVertex q[4] = {
      {0, 0, RGB(8, 8, 8), 0}, {10, 0, RGB(8, 8, 8), 0}, {0, 10, RGB(8, 8, 8), 0}, {12, 12, RGB(8, 8, 8), 0}};
  auto quad = MakePolygon(RC_TRANSPARENT, DrawMode(0, 0, 1, 0), 0, {q[0], q[1], q[2], q[3]});
  m_backend.DrawPolygon(quad.get());
  const std::vector<u16> drawn = Read(0, 0, 16, 16);

  // Blending adds to what is there, so the quad must be cleared before the two triangles are drawn
  // for comparison.
  SetUp();
  auto t0 = MakePolygon(RC_TRANSPARENT, DrawMode(0, 0, 1, 0), 0, {q[0], q[1], q[2]});
  // The second half takes the vertices in the order 2, 1, 3 and shares the edge from 1 to 2 with
  // the first. That edge is the line x + y = 10, so (5, 5) lies on it and would read 2 instead of
  // 1 if drawn twice.
  auto t1 = MakePolygon(RC_TRANSPARENT, DrawMode(0, 0, 1, 0), 0, {q[2], q[1], q[3]});
  m_backend.DrawPolygon(t0.get());
  m_backend.DrawPolygon(t1.get());
  EXPECT_EQ(Read(0, 0, 16, 16), drawn);
  EXPECT_EQ(V(5, 5), Pixel(1, 1, 1)); // on the shared edge, drawn once
  EXPECT_EQ(V(0, 0), Pixel(1, 1, 1));
}

TEST_F(GPUSWBackendTest, CoreVertexReproducesItsColourAndTexcoordExactly)
{
  // Texture page of distinct texels so the sampled (u, v) shows: texel (u, v) = u | v << 8, bit 15 set.
  for (u32 v = 0; v < 64; v++)
    for (u32 u = 0; u < 64; u++)
      V(512 + u, v) = static_cast<u16>(0x8000 | u | ((v & 0x1F) << 10) | ((u & 0x1F) << 5));

  struct
  {
    const char* name;
    PolygonVertex v[3];
    // Index into v of the vertex at which the interpolated values must equal the vertex's own,
    // with no rounding error from the gradients.
    u32 core;
  } cases[] = {
      // Flat-topped triangles whose core is the top-left corner, the one pixel a vertex certainly covers.
      // P0 and P1 at the same x, leftmost: P1.
      {"P0.x == P1.x leftmost",
       {{0, 37, RGB(10, 200, 77), UV(3, 40)}, {0, 0, RGB(255, 1, 100), UV(33, 7)}, {23, 0, RGB(0, 91, 255), UV(50, 0)}},
       1},
      // P0 and P2 at the same x, left of P1: P0.
      {"P0.x == P2.x left of P1",
       {{0, 0, RGB(199, 3, 50), UV(9, 21)}, {31, 0, RGB(7, 255, 0), UV(60, 60)}, {0, 29, RGB(100, 100, 2), UV(1, 50)}},
       0},
      // P1 and P2 at the same x, not right of P0: P2.
      {"P1.x == P2.x not right of P0",
       {{27, 0, RGB(0, 0, 0), UV(60, 30)},
        {0, 33, RGB(255, 255, 255), UV(0, 63)},
        {0, 0, RGB(33, 166, 201), UV(17, 5)}},
       2},
  };
  for (const auto& c : cases)
  {
    const PolygonVertex& core = c.v[c.core];
    // Gouraud: the pixel at the core is the core's colour, undithered.
    SetUp();
    // Draw mode 0 leaves dithering off, so the expected components are simply the eight-bit ones
    // shifted right by 3.
    auto shaded = MakePolygon(RC_SHADED, 0, 0, {c.v[0], c.v[1], c.v[2]});
    m_backend.DrawPolygon(shaded.get());
    EXPECT_EQ(V(core.x, core.y),
              Pixel((core.color & 0xFF) >> 3, ((core.color >> 8) & 0xFF) >> 3, ((core.color >> 16) & 0xFF) >> 3))
        << c.name;

    // Raw texture from page column 512: the texel at the core is the core's texcoord.
    for (u32 v = 0; v < 64; v++)
      for (u32 u = 0; u < 64; u++)
        V(512 + u, v) = static_cast<u16>(0x8000 | u | (v << 6));
    // Page 8 starts at column 512, clear of the triangle. The texel words keep six bits each of u
    // and v below bit 15, so UV(33, 7) must read 0x8000 | 33 | 448 = 0x81E1.
    auto textured = MakePolygon(RC_TEXTURED | RC_RAW, DrawMode(8, 0, 0, 2), 0, {c.v[0], c.v[1], c.v[2]});
    m_backend.DrawPolygon(textured.get());
    EXPECT_EQ(V(core.x, core.y), 0x8000 | (core.texcoord & 0xFF) | ((core.texcoord >> 8) << 6)) << c.name;
  }
}

TEST_F(GPUSWBackendTest, TrianglesWiderThan1023OrTallerThan511AreDropped)
{
  // The pairs sit on either side of the limits: a difference of 1023 columns or 511 rows is drawn,
  // one more is not. Pixel (0, 0) belongs to all four shapes, so an oversized triangle that was
  // clipped instead of dropped would still light it.
  struct
  {
    PolygonVertex v[3];
    bool drawn;
  } cases[] = {
      {{{0, 0, RGB(255, 255, 255), 0}, {1023, 0, 0, 0}, {0, 1, 0, 0}}, true},
      {{{0, 0, RGB(255, 255, 255), 0}, {1024, 0, 0, 0}, {0, 1, 0, 0}}, false},
      {{{0, 0, RGB(255, 255, 255), 0}, {1, 0, 0, 0}, {0, 511, 0, 0}}, true},
      {{{0, 0, RGB(255, 255, 255), 0}, {1, 0, 0, 0}, {0, 512, 0, 0}}, false},
  };
  for (const auto& c : cases)
  {
    SetUp();
    auto rec = MakePolygon(0, 0, 0, {c.v[0], c.v[1], c.v[2]});
    m_backend.DrawPolygon(rec.get());
    EXPECT_EQ(V(0, 0) != 0, c.drawn) << c.v[1].x << "," << c.v[2].y;
  }
}

TEST_F(GPUSWBackendTest, LeftClippedSpansKeepTheirTextureAligned)
{
  // i is u + 64 * v, so each texel of the 64x64 block has its own word and a sample that is off by
  // one shows.
  for (u32 i = 0; i < 64 * 64; i++)
    V(512 + (i & 63), i >> 6) = static_cast<u16>(0x8000 | i);
  const std::initializer_list<PolygonVertex> tri = {
      {0, 0, RGB(128, 128, 128), UV(0, 0)}, {40, 3, RGB(128, 128, 128), UV(63, 5)}, {5, 30, 0, UV(7, 60)}};
  auto rec = MakePolygon(RC_TEXTURED | RC_RAW, DrawMode(8, 0, 0, 2), 0, tri);
  m_backend.DrawPolygon(rec.get());
  const std::vector<u16> full = Read(0, 0, 48, 32);

  SetUp();
  // The reset has also wiped the texture, so it is loaded again before the second draw.
  for (u32 i = 0; i < 64 * 64; i++)
    V(512 + (i & 63), i >> 6) = static_cast<u16>(0x8000 | i);
  // Set after the reset, which would otherwise open the area again. Spans that start left of
  // column 7 must step their coordinates over the hidden pixels; starting them afresh at column 7
  // would shift the texture.
  SetArea(7, 0, 1023, 511);
  m_backend.DrawPolygon(rec.get());
  const std::vector<u16> clipped = Read(0, 0, 48, 32);
  for (u32 y = 0; y < 32; y++)
  {
    for (u32 x = 0; x < 48; x++)
      EXPECT_EQ(clipped[y * 48 + x], x < 7 ? 0 : full[y * 48 + x]) << x << "," << y;
  }
}

TEST_F(GPUSWBackendTest, RowsAreComparedAfterElevenBitSignExtension)
{
  // Rows 2046 and 2047 count as -2 and -1 and are skipped (not drawn at rows 510 and 511); row 2048 counts as 0.
  auto rec = MakePolygon(0, 0, 0, {{0, 2046, RGB(255, 255, 255), 0}, {20, 2046, 0, 0}, {0, 2049, 0, 0}});
  m_backend.DrawPolygon(rec.get());
  EXPECT_TRUE(Covered(0, 505, 32, 7).empty());
  EXPECT_EQ(V(0, 0), 0x7FFF);
  // Row 2049 counts as 1 and is the bottom row of the triangle, so only row 0 shows.
  EXPECT_TRUE(Covered(0, 1, 32, 4).empty());

  // A tall drawing area lets rows 512-1023 through, written to row y & 511.
  SetArea(0, 0, 1023, 1023);
  auto tall = MakePolygon(0, 0, 0, {{0, 600, RGB(255, 255, 255), 0}, {10, 600, 0, 0}, {0, 610, 0, 0}});
  m_backend.DrawPolygon(tall.get());
  // Row 600 is stored at 600 - 512 = 88. The last row drawn is 609, as 610 is the bottom one.
  EXPECT_EQ(V(0, 600 - 512), 0x7FFF);
  EXPECT_EQ(V(0, 609 - 512), 0x7FFF);
  EXPECT_EQ(V(0, 610 - 512), 0);
}

// ---------------------------------------------------------------------------------------------------------------------
// Lines

TEST_F(GPUSWBackendTest, LineSegmentRules)
{
  const u32 white = RGB(255, 255, 255);
  // 10 -> 5 on a row: six pixels from 5.
  auto back = MakeLine(0, 0, 0, {{10, 3, white}, {5, 3, white}});
  m_backend.DrawLine(back.get());
  using P = std::pair<u32, u32>;
  // Unlike a triangle, a line includes both of its ends, and the direction makes no difference to
  // the pixels covered.
  EXPECT_EQ(Covered(0, 0, 16, 8), (std::vector<P>{{5, 3}, {6, 3}, {7, 3}, {8, 3}, {9, 3}, {10, 3}}));

  // Coincident end points: one point in P0's colour, even shaded.
  SetUp();
  auto point = MakeLine(RC_SHADED, 0, 0, {{4, 4, RGB(255, 0, 0)}, {4, 4, RGB(0, 0, 255)}});
  m_backend.DrawLine(point.get());
  EXPECT_EQ(Covered(0, 0, 16, 8), (std::vector<P>{{4, 4}}));
  EXPECT_EQ(V(4, 4), 0x001F);
}

TEST_F(GPUSWBackendTest, LongLinesAreDroppedNotClipped)
{
  const u32 white = RGB(255, 255, 255);
  // The limits match those for triangles: 1023 columns and 511 rows of difference pass. The first
  // end point lies inside the area in each case, so a segment that was only clipped would leave
  // (0, 0) lit.
  struct
  {
    LineVertex a, b;
    bool drawn;
  } cases[] = {
      {{0, 0, white}, {1023, 0, white}, true},
      {{0, 0, white}, {1024, 0, white}, false},
      {{0, 0, white}, {0, 511, white}, true},
      {{0, 0, white}, {0, 512, white}, false},
  };
  for (const auto& c : cases)
  {
    SetUp();
    auto rec = MakeLine(0, 0, 0, {c.a, c.b});
    m_backend.DrawLine(rec.get());
    EXPECT_EQ(V(0, 0) != 0, c.drawn) << c.b.x << "," << c.b.y;
  }
}

TEST_F(GPUSWBackendTest, LinePositionsWrapModulo2048BeforeTheAreaTest)
{
  const u32 white = RGB(255, 255, 255);
  // -1025 + 2048 is 1023, the last visible column. Both ends coincide, so the length limit does
  // not come into play.
  auto far_left = MakeLine(0, 0, 0, {{-1025, 6, white}, {-1025, 6, white}});
  m_backend.DrawLine(far_left.get());
  EXPECT_EQ(V(1023, 6), 0x7FFF);

  // -1024 is the lowest value eleven bits can hold, so these three stay negative and fall left of
  // the area instead of appearing at the right.
  for (s32 x : {-1, -512, -1024})
  {
    auto rec = MakeLine(0, 0, 0, {{x, 7, white}, {x, 7, white}});
    m_backend.DrawLine(rec.get());
  }
  EXPECT_TRUE(Covered(0, 7, 1024, 1).empty());
}

TEST_F(GPUSWBackendTest, TransparentStripBlendsSharedVerticesTwice)
{
  const u32 c = RGB(8, 8, 8); // 1 in five bits
  // The segments run along row 0, down column 3 and along row 3. Each draws both of its ends, so
  // the corners (3, 0) and (3, 3) are added twice and reach 2.
  auto strip = MakeLine(RC_TRANSPARENT, DrawMode(0, 0, 1, 0), 0, {{0, 0, c}, {3, 0, c}, {3, 3, c}, {6, 3, c}});
  m_backend.DrawLine(strip.get());
  EXPECT_EQ(V(0, 0), Pixel(1, 1, 1));
  EXPECT_EQ(V(2, 0), Pixel(1, 1, 1));
  EXPECT_EQ(V(3, 0), Pixel(2, 2, 2));
  EXPECT_EQ(V(3, 1), Pixel(1, 1, 1));
  EXPECT_EQ(V(3, 3), Pixel(2, 2, 2));
  EXPECT_EQ(V(6, 3), Pixel(1, 1, 1));
  EXPECT_EQ(Covered(0, 0, 8, 8).size(), 10u); // three segments of 4 points, two shared

  SetUp();
  // A strip of one vertex has no segment, so unlike two coincident vertices it leaves no point.
  auto single = MakeLine(0, 0, 0, {{0, 0, c}});
  m_backend.DrawLine(single.get());
  EXPECT_TRUE(Covered(0, 0, 8, 8).empty());
}

// ---------------------------------------------------------------------------------------------------------------------
// Rectangles

struct FlipCase
{
  const char* name;
  s32 x;
  // The texture coordinate given for the rectangle's top left corner; the lists below say what is
  // sampled from there.
  u32 u, v;
  bool flip_x, flip_y;
  u32 first_u[4]; // texel columns of the first four pixels of a row
  u32 first_v[3]; // texel rows of the first three rows
};

// The console samples an x-flipped row u + 1, u, u - 1, ... from its left edge, at even and odd x alike; a y-flipped
// rectangle samples rows v, v - 1, ... Both wrap at 256.
TEST_F(GPUSWBackendTest, FlippedRectanglesSampleBackwardsAndWrap)
{
  // 15-bit page at column 0, rows 256+: texel (u, v) = u | v << 7 (bit 15 keeps it opaque).
  auto texel = [](u32 u, u32 v) { return static_cast<u16>(0x8000 | (u & 0x7F) | ((v & 0x7F) << 7)); };
  // With x flip from u 255 the first sample is 255 + 1 = 256, which wraps to 0 before going down
  // from 255. The texel words keep seven bits per coordinate, so 255 shows as 127, still different
  // from its neighbours 0 and 254.
  const FlipCase cases[] = {
      {"no flip", 300, 1, 1, false, false, {1, 2, 3, 4}, {1, 2, 3}},
      {"x flip at even x", 300, 1, 1, true, false, {2, 1, 0, 255}, {1, 2, 3}},
      {"x flip at odd x", 301, 1, 1, true, false, {2, 1, 0, 255}, {1, 2, 3}},
      {"x flip from u 255", 300, 255, 0, true, false, {0, 255, 254, 253}, {0, 1, 2}},
      {"y flip", 300, 1, 1, false, true, {1, 2, 3, 4}, {1, 0, 255}},
      {"both flips", 300, 1, 1, true, true, {2, 1, 0, 255}, {1, 0, 255}},
  };
  for (const FlipCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    SetUp();
    // Loaded again for each case, as the reset clears the page along with the drawn pixels.
    for (u32 v = 0; v < 256; v++)
      for (u32 u = 0; u < 256; u++)
        V(u, 256 + v) = texel(u, v);

    auto rec = MakeRectangle(RC_TEXTURED | RC_RAW, DrawMode(0, 1, 0, 2, false, c.flip_x, c.flip_y), 0, c.x, 10, 4, 3,
                             UV(c.u, c.v), 0);
    m_backend.DrawRectangle(rec.get());
    for (u32 i = 0; i < 3; i++)
    {
      for (u32 j = 0; j < 4; j++)
        EXPECT_EQ(V(c.x + j, 10 + i), texel(c.first_u[j], c.first_v[i])) << j << "," << i;
    }
  }
}

TEST_F(GPUSWBackendTest, ClippedRectanglesKeepTheirTextureAligned)
{
  for (u32 v = 0; v < 64; v++)
    for (u32 u = 0; u < 64; u++)
      V(u, 256 + v) = static_cast<u16>(0x8000 | u | (v << 6));
  // The rectangle covers columns 5 to 20 and rows 15 to 30, so five columns and five rows are cut
  // off. The first visible pixel must sample (3 + 5, 4 + 5) and not the corner (3, 4).
  SetArea(10, 20, 1023, 511);
  auto rec = MakeRectangle(RC_TEXTURED | RC_RAW, DrawMode(0, 1, 0, 2), 0, 5, 15, 16, 16, UV(3, 4), 0);
  m_backend.DrawRectangle(rec.get());
  EXPECT_EQ(V(9, 20), 0);
  EXPECT_EQ(V(10, 19), 0);
  EXPECT_EQ(V(10, 20), 0x8000 | (3 + 5) | ((4 + 5) << 6));
  EXPECT_EQ(V(20, 30), 0x8000 | (3 + 15) | ((4 + 15) << 6));
  EXPECT_EQ(V(21, 30), 0);
}

TEST_F(GPUSWBackendTest, EmptyRectanglesDrawNothing)
{
  // A size of 0 in either direction means nothing to draw, even when the other side is 5.
  auto w0 = MakeRectangle(0, 0, 0, 0, 0, 0, 5, 0, RGB(255, 255, 255));
  auto h0 = MakeRectangle(0, 0, 0, 0, 0, 5, 0, 0, RGB(255, 255, 255));
  m_backend.DrawRectangle(w0.get());
  m_backend.DrawRectangle(h0.get());
  EXPECT_TRUE(Covered(0, 0, 8, 8).empty());
}

TEST_F(GPUSWBackendTest, RectanglesAreNeverDithered)
{
  // Ten is chosen with colour 100 so that dithering would show: the product is 1000 >> 4 = 62,
  // which gives 7, while an offset of 3 would make it 65 and give 8.
  for (u32 v = 0; v < 4; v++)
    for (u32 u = 0; u < 4; u++)
      V(u, 256 + v) = Pixel(10, 10, 10);
  auto flat = MakeRectangle(0, DrawMode(0, 1, 0, 2, true), 0, 0, 0, 4, 4, 0, RGB(100, 100, 100));
  auto tex = MakeRectangle(RC_TEXTURED, DrawMode(0, 1, 0, 2, true), 0, 0, 8, 4, 4, UV(0, 0), RGB(100, 100, 100));
  m_backend.DrawRectangle(flat.get());
  m_backend.DrawRectangle(tex.get());
  for (u32 y = 0; y < 4; y++)
  {
    for (u32 x = 0; x < 4; x++)
    {
      EXPECT_EQ(V(x, y), Pixel(12, 12, 12)) << x << "," << y;  // 100 >> 3
      EXPECT_EQ(V(x, 8 + y), Pixel(7, 7, 7)) << x << "," << y; // ((100 * 10) >> 4) >> 3
    }
  }
}

TEST_F(GPUSWBackendTest, RoutineTablesHoldEveryFlagCombination)
{
  // Flat untextured dithered is reachable only through the table: its colour is dithered per pixel, so 9 (1 when
  // undithered) drops to 0 where the offset is negative enough and stays 1 elsewhere.
  auto rec = MakePolygon(0, 0, 0, {{0, 0, RGB(9, 9, 9), 0}, {8, 0, 0, 0}, {0, 8, 0, 0}});
  // Fetches the member function from the table by its flags and calls it with the vertices
  // directly, passing by the choice DrawPolygon would make from the record.
  const auto fn = GPU_SW_Backend::GetDrawTriangleFunction(false, false, false, false, true);
  (m_backend.*fn)(rec.get(), &rec->vertices[0], &rec->vertices[1], &rec->vertices[2]);
  EXPECT_EQ(V(1, 1), Pixel(0, 0, 0)); // 9 - 2 < 8
  EXPECT_EQ(V(2, 1), Pixel(1, 1, 1)); // 9 + 3
  EXPECT_EQ(V(0, 3), Pixel(1, 1, 1)); // 9 + 3
  EXPECT_EQ(V(0, 0), Pixel(0, 0, 0)); // 9 - 4

  // Undithered, 5 would be black everywhere, so a lit pixel at (2, 1) can only come from the
  // positive offset. The triangle is opaque and replaces the one before.
  auto bright = MakePolygon(0, 0, 0, {{0, 0, RGB(5, 5, 5), 0}, {8, 0, 0, 0}, {0, 8, 0, 0}});
  (m_backend.*fn)(bright.get(), &bright->vertices[0], &bright->vertices[1], &bright->vertices[2]);
  EXPECT_EQ(V(2, 1), Pixel(1, 1, 1)); // 5 + 3 = 8
  EXPECT_EQ(V(0, 0), Pixel(0, 0, 0)); // 5 - 4

  // Every line entry draws with its own flags. A segment from colour 9 at x 0 to colour 200 at x 4 over a background
  // of 5: both ends have dither offset -4, and averaging with the background keeps the dithered and undithered
  // results apart.
  struct LineCase
  {
    bool shading, transparency, dithering;
    // The first is for colour 9, the last for 200, except in flat lines, which keep the first
    // vertex's colour to the end.
    u32 first, last; // five-bit results at x 0 and x 4
  };
  const LineCase line_cases[] = {
      {false, false, false, 1, 1}, {false, false, true, 0, 0}, // 9 >> 3; (9 - 4) >> 3
      {false, true, false, 3, 3},  {false, true, true, 2, 2},  // (5 + 1) >> 1; (5 + 0) >> 1
      {true, false, false, 1, 25}, {true, false, true, 0, 24}, // 200 >> 3; (200 - 4) >> 3
      {true, true, false, 3, 15},  {true, true, true, 2, 14},  // (5 + 25) >> 1; (5 + 24) >> 1
  };
  for (const LineCase& c : line_cases)
  {
    SCOPED_TRACE(testing::Message() << c.shading << c.transparency << c.dithering);
    SetUp();
    for (u32 x = 0; x < 5; x++)
      V(x, 0) = Pixel(5, 5, 5);
    // The record asks for no shading, blending or dithering, so what shows can only come from the
    // flags the routine was fetched with.
    auto line = MakeLine(0, DrawMode(0, 0, 0, 0), 0, {{0, 0, RGB(9, 9, 9)}, {4, 0, RGB(200, 200, 200)}});
    const auto line_fn = GPU_SW_Backend::GetDrawLineFunction(c.shading, c.transparency, c.dithering);
    (m_backend.*line_fn)(line.get(), &line->vertices[0], &line->vertices[1]);
    EXPECT_EQ(V(0, 0), Pixel(c.first, c.first, c.first));
    EXPECT_EQ(V(4, 0), Pixel(c.last, c.last, c.last));
  }

  // Without a texture there is no texel to use raw, so the two flag combinations must lead to the
  // same routine.
  EXPECT_EQ(GPU_SW_Backend::GetDrawRectangleFunction(false, true, false),
            GPU_SW_Backend::GetDrawRectangleFunction(false, false, false));
}

} // namespace

#include "core/gpu/gpu_psxgpu_backend.h"

#include "core/gpu/gpu.h"
#include "core/gpu/gpu_sw.h"
#include "core/seams/psx_gpu_seams.h"

#include "support/gpu_fixture.h"
#include "support/gpu_sw_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

using namespace GPUSWTest;

namespace
{

class GPUPSXGPUBackendTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    std::fill_n(g_vram, 1024 * 512, u16(0));
    ASSERT_TRUE(m_backend.Initialize(false));
    SetDrawingArea(m_backend, 0, 0, 1023, 511);
    PsxGpuSeams::packets.clear();
    PsxGpuSeams::polygons.clear();
    PsxGpuSeams::sprites.clear();
    PsxGpuSeams::invalidated.clear();
    PsxGpuSeams::recording = true;
  }

  void TearDown() override
  {
    PsxGpuSeams::recording = false;
    m_backend.Shutdown();
  }

  // The top bytes of a packet's environment words and of the draw command after them.
  static std::vector<u32> Commands(const std::vector<u32>& packet)
  {
    std::vector<u32> bytes;
    for (u32 w : packet)
    {
      bytes.push_back(w >> 24);
      if ((w >> 24) < 0xE0)
        break;
    }
    return bytes;
  }

  static u32 Find(const std::vector<u32>& packet, u32 command)
  {
    for (u32 w : packet)
      if ((w >> 24) == command)
        return w;
    return 0;
  }

  // What the back end has drawn against what `words` draw as GP0 packets on a rasteriser of their own.
  void ExpectPacketsDrawTheSame(const std::vector<u32>& words)
  {
    m_backend.FlushRender();
    const std::vector<u16> handed_over(g_vram, g_vram + 1024 * 512);
    std::fill_n(g_vram, 1024 * 512, u16(0));
    PsxGpuContext* context = qb_psx_gpu_create(g_vram);
    ASSERT_NE(context, nullptr);
    qb_psx_gpu_parse(context, words.data(), static_cast<u32>(words.size()), nullptr);
    qb_psx_gpu_flush(context);
    qb_psx_gpu_destroy(context);
    u32 mismatches = 0;
    for (u32 i = 0; i < 1024 * 512; i++)
    {
      if (handed_over[i] != g_vram[i] && mismatches++ < 4)
        ADD_FAILURE() << "pixel " << i % 1024 << "," << i / 1024 << ": handed over " << handed_over[i] << ", packets "
                      << g_vram[i];
    }
    EXPECT_EQ(mismatches, 0u);
  }

  GPU_PSXGPU_Backend m_backend;
};

std::vector<u16> Ramp(u16 first, u32 count)
{
  std::vector<u16> v(count);
  for (u32 i = 0; i < count; i++)
    v[i] = static_cast<u16>(first + i);
  return v;
}

PolygonVertex V(s32 x, s32 y, u32 color = 0xFFFFFF, u16 uv = 0)
{
  return PolygonVertex{x, y, color, uv};
}

TEST_F(GPUPSXGPUBackendTest, APolyLineIsSentAsOnePacketPerSegment)
{
  auto line = MakeLine(RC_QUAD | 0xFFFFFF, 0, 0, {{0, 0, 0xFF}, {10, 0, 0xFF}, {10, 10, 0xFF}, {0, 10, 0xFF}});
  m_backend.DrawLine(line.get());
  ASSERT_EQ(PsxGpuSeams::packets.size(), 3u);
  for (const auto& packet : PsxGpuSeams::packets)
    EXPECT_EQ(packet[packet.size() - 3] >> 24, 0x40u); // a single flat line, poly-line bit cleared
  PsxGpuSeams::packets.clear();
  auto dot = MakeLine(0xFFFFFF, 0, 0, {{0, 0, 0xFF}});
  m_backend.DrawLine(dot.get());
  EXPECT_TRUE(PsxGpuSeams::packets.empty());
}

TEST_F(GPUPSXGPUBackendTest, ASpriteArrivesAsAVariableSizeRectangle)
{
  // A 16 x 16 textured sprite (size bits 3).
  auto rect = MakeRectangle(RC_TEXTURED | (3u << 27) | 0x808080, 0, 0, 5, 6, 16, 16, UV(1, 2), 0x808080);
  rect->palette = Palette(0x41);
  m_backend.DrawRectangle(rect.get());
  ASSERT_EQ(PsxGpuSeams::sprites.size(), 1u);
  const PsxGpuSeams::Sprite& sprite = PsxGpuSeams::sprites[0];
  EXPECT_EQ(sprite.command >> 24, 0x64u);
  EXPECT_EQ(sprite.x, 5);
  EXPECT_EQ(sprite.y, 6);
  EXPECT_EQ(sprite.texture, (0x41u << 16) | UV(1, 2));
  EXPECT_EQ(sprite.width, 16u);
  EXPECT_EQ(sprite.height, 16u);
}

// Positions no GP0 word can give (beyond -2048 .. 2046) go as a packet, wrapping in its 11-bit fields as before.
TEST_F(GPUPSXGPUBackendTest, PolygonsAreSentAroundTheCentreOfTheirExtent)
{
  struct Case
  {
    s32 x0, x1;
    u32 offset_x; // E5 bits 0-10
    bool packet;
  };
  for (const Case c : {Case{-3000, -2000, 0x400, true}, Case{1500, 2500, 1023, true}, Case{100, 300, 200, false},
                       Case{1100, 2000, 1023, false}, Case{-2048, -1100, 0x400, false}})
  {
    SCOPED_TRACE(c.x0);
    PsxGpuSeams::packets.clear();
    PsxGpuSeams::polygons.clear();
    auto polygon = MakePolygon(0xFFFFFF, 0, 0, {V(c.x0, 0), V(c.x1, 0), V(c.x0, 10)});
    m_backend.DrawPolygon(polygon.get());
    if (c.packet)
    {
      ASSERT_EQ(PsxGpuSeams::packets.size(), 1u);
      EXPECT_TRUE(PsxGpuSeams::polygons.empty());
      EXPECT_EQ(Find(PsxGpuSeams::packets[0], 0xE5) & 0x7FF, c.offset_x);
    }
    else
    {
      ASSERT_EQ(PsxGpuSeams::polygons.size(), 1u);
      const PsxGpuPolygon& sent = PsxGpuSeams::polygons[0];
      EXPECT_EQ(static_cast<u32>(sent.offset_x) & 0x7FF, c.offset_x);
      // A triangle may come in the order it is drawn in.
      std::array<s32, 3> xs = {sent.vertices[0].x, sent.vertices[1].x, sent.vertices[2].x};
      std::sort(xs.begin(), xs.end());
      EXPECT_EQ(xs, (std::array<s32, 3>{c.x0, c.x0, c.x1}));
    }
  }
}

// A quad left of x = -1024 is sent about its centre and drawn as its packet would be: each triangle moved by 2048
// into view as a whole.
TEST_F(GPUPSXGPUBackendTest, AQuadPastTheLeftEdgeWrapsIntoViewWhole)
{
  auto quad = MakePolygon(0xFFFFFF, 0, 0, {V(-1500, 10), V(-1400, 10), V(-1500, 40), V(-1400, 40)});
  m_backend.DrawPolygon(quad.get());
  ASSERT_EQ(PsxGpuSeams::polygons.size(), 1u);
  m_backend.FlushRender();
  for (u32 y = 0; y < 50; y++)
    for (u32 x = 540; x < 660; x++)
      ASSERT_EQ(g_vram[y * 1024 + x], (x >= 548 && x < 648 && y >= 10 && y < 40) ? 0x7FFF : 0) << x << "," << y;
}

// Polygons carry their offset; the other environment words go before a primitive when they changed.
TEST_F(GPUPSXGPUBackendTest, OnlyChangedEnvironmentWordsAreSentAgain)
{
  auto first = MakePolygon(0xFFFFFF, 0, 0, {V(0, 0), V(20, 0), V(0, 20)});
  m_backend.DrawPolygon(first.get());
  ASSERT_EQ(PsxGpuSeams::packets.size(), 1u);
  EXPECT_EQ(Commands(PsxGpuSeams::packets[0]), (std::vector<u32>{0xE1, 0xE2, 0xE3, 0xE4, 0xE6}));
  // Same state, centre moved: the polygon alone.
  auto moved = MakePolygon(0xFFFFFF, 0, 0, {V(100, 0), V(120, 0), V(100, 20)});
  m_backend.DrawPolygon(moved.get());
  EXPECT_EQ(PsxGpuSeams::packets.size(), 1u);
  ASSERT_EQ(PsxGpuSeams::polygons.size(), 2u);
  EXPECT_EQ(PsxGpuSeams::polygons[0].offset_x, 10);
  EXPECT_EQ(PsxGpuSeams::polygons[1].offset_x, 110);
  // Another draw mode, mask setting or drawing area: its word only.
  auto blended = MakePolygon(0xFFFFFF, DrawMode(0, 0, 1, 0), 0, {V(100, 0), V(120, 0), V(100, 20)});
  m_backend.DrawPolygon(blended.get());
  auto masked = MakePolygon(0xFFFFFF, DrawMode(0, 0, 1, 0), P_CHECK_MASK, {V(100, 0), V(120, 0), V(100, 20)});
  m_backend.DrawPolygon(masked.get());
  SetDrawingArea(m_backend, 0, 0, 319, 511);
  m_backend.DrawPolygon(masked.get());
  ASSERT_EQ(PsxGpuSeams::packets.size(), 4u);
  EXPECT_EQ(Commands(PsxGpuSeams::packets[1]), (std::vector<u32>{0xE1}));
  EXPECT_EQ(Commands(PsxGpuSeams::packets[2]), (std::vector<u32>{0xE6}));
  EXPECT_EQ(Commands(PsxGpuSeams::packets[3]), (std::vector<u32>{0xE4}));
  // A line about the last polygon's centre needs no E5; one about another centre does.
  auto line = MakeLine(0xFFFFFF, DrawMode(0, 0, 1, 0), P_CHECK_MASK, {{100, 10, 0xFF}, {120, 10, 0xFF}});
  m_backend.DrawLine(line.get());
  auto other_line = MakeLine(0xFFFFFF, DrawMode(0, 0, 1, 0), P_CHECK_MASK, {{0, 10, 0xFF}, {20, 10, 0xFF}});
  m_backend.DrawLine(other_line.get());
  ASSERT_EQ(PsxGpuSeams::packets.size(), 6u);
  EXPECT_EQ(Commands(PsxGpuSeams::packets[4]), (std::vector<u32>{0x40}));
  EXPECT_EQ(Commands(PsxGpuSeams::packets[5]), (std::vector<u32>{0xE5, 0x40}));
  // After a reset every word goes again.
  m_backend.Reset();
  m_backend.DrawPolygon(moved.get());
  ASSERT_EQ(PsxGpuSeams::packets.size(), 7u);
  EXPECT_EQ(Commands(PsxGpuSeams::packets[6]), (std::vector<u32>{0xE1, 0xE2, 0xE3, 0xE4, 0xE6}));
}

// Triangles the back end hands over in their drawing order draw what their packets draw, ties in x or y included.
TEST_F(GPUPSXGPUBackendTest, SortedTrianglesDrawAsTheirPackets)
{
  std::mt19937 rng(11);
  std::vector<u32> words = {0xE1000000u, 0xE2000000u, 0xE3000000u, 0xE4000000u | 1023u | (511u << 10),
                            0xE5000000u, 0xE6000000u};
  for (u32 i = 0; i < 2000; i++)
  {
    std::array<PolygonVertex, 3> v;
    for (PolygonVertex& vertex : v)
      vertex = V(100 + static_cast<s32>(rng() % 12), 50 + static_cast<s32>(rng() % 12), rng() & 0xFFFFFF);
    auto triangle = MakePolygon(RC_SHADED | v[0].color, 0, 0, {v[0], v[1], v[2]});
    m_backend.DrawPolygon(triangle.get());
    for (u32 k = 0; k < 3; k++)
    {
      words.push_back(((k == 0) ? 0x30000000u : 0u) | v[k].color);
      words.push_back((static_cast<u32>(v[k].y) << 16) | static_cast<u32>(v[k].x));
    }
  }
  EXPECT_FALSE(PsxGpuSeams::polygons.empty());
  ExpectPacketsDrawTheSame(words);
}

// Untextured quads the back end hands over draw what their packets draw (ties in x or y, triangles of no area), each
// sent about the centre of its extent, which a line about it then shares; those the console does not draw are not
// sent.
TEST_F(GPUPSXGPUBackendTest, UntexturedQuadsDrawAsTheirPackets)
{
  std::mt19937 rng(13);
  const u16 draw_mode = DrawMode(0, 0, 0, 0, true);
  std::vector<u32> words = {0xE1000200u, 0xE2000000u, 0xE3000000u, 0xE4000000u | 1023u | (511u << 10),
                            0xE5000000u, 0xE6000000u};
  u32 offset_mismatches = 0;
  std::array<PolygonVertex, 4> v;
  for (u32 i = 0; i < 3000; i++)
  {
    // Mostly small quads on a 12 x 12 grid; some about x = 0 (negative sums), some wider than the console draws.
    const u32 kind = rng() % 16;
    const s32 base_x = (kind == 0) ? -6 : 100, base_y = (kind == 1) ? -6 : 50;
    for (PolygonVertex& vertex : v)
      vertex = V(base_x + static_cast<s32>(rng() % 12), base_y + static_cast<s32>(rng() % 12), rng() & 0xFFFFFF);
    if (kind == 2)
      v[rng() % 4].x = -950;
    const bool shaded = (rng() & 1) != 0, transparent = (rng() % 3) == 0;
    const u32 rc = (shaded ? u32(RC_SHADED) : 0u) | (transparent ? u32(RC_TRANSPARENT) : 0u) | v[0].color;
    const size_t sent = PsxGpuSeams::polygons.size();
    m_backend.DrawPolygon(MakePolygon(rc, draw_mode, 0, {v[0], v[1], v[2], v[3]}).get());
    s32 min_x = v[0].x, max_x = v[0].x, min_y = v[0].y, max_y = v[0].y;
    for (const PolygonVertex& vertex : v)
    {
      min_x = std::min(min_x, vertex.x);
      max_x = std::max(max_x, vertex.x);
      min_y = std::min(min_y, vertex.y);
      max_y = std::max(max_y, vertex.y);
    }
    const bool drawn = max_x - min_x <= 1023;
    if (PsxGpuSeams::polygons.size() != sent + (drawn ? 1 : 0) ||
        (drawn && (PsxGpuSeams::polygons.back().offset_x != (min_x + max_x) / 2 ||
                   PsxGpuSeams::polygons.back().offset_y != (min_y + max_y) / 2)))
    {
      if (offset_mismatches++ < 4)
        ADD_FAILURE() << "quad " << i << " sent wrongly";
    }
    // A packet's quad is drawn as its triangles, each of which the rasteriser tests for size on its own, as the
    // console does: the back end draws the small triangle of a wide quad too.
    words.push_back(((shaded ? 0x38000000u : 0x28000000u) | (transparent ? 0x02000000u : 0u)) | v[0].color);
    for (u32 k = 0; k < 4; k++)
    {
      if (shaded && k > 0)
        words.push_back(v[k].color);
      words.push_back((static_cast<u32>(v[k].y & 0xFFFF) << 16) | static_cast<u32>(v[k].x & 0xFFFF));
    }
  }
  EXPECT_EQ(offset_mismatches, 0u);
  // The last quad was drawn about its centre: a line about the same centre needs no E5.
  const s32 centre_x = PsxGpuSeams::polygons.back().offset_x, centre_y = PsxGpuSeams::polygons.back().offset_y;
  PsxGpuSeams::packets.clear();
  auto line = MakeLine(0xFFFFFF, draw_mode, 0, {{centre_x - 2, centre_y, 0xFF}, {centre_x + 2, centre_y, 0xFF}});
  m_backend.DrawLine(line.get());
  ASSERT_EQ(PsxGpuSeams::packets.size(), 1u);
  EXPECT_EQ(Commands(PsxGpuSeams::packets[0]), (std::vector<u32>{0x40}));
  words.push_back(0xE5000000u | (static_cast<u32>(centre_x) & 0x7FF) | ((static_cast<u32>(centre_y) & 0x7FF) << 11));
  words.insert(words.end(), {0x400000FFu, 0x0000FFFEu, 0x00000002u});
  ExpectPacketsDrawTheSame(words);
}

TEST_F(GPUPSXGPUBackendTest, PolygonsAndSegmentsTheConsoleDoesNotDrawAreNotSent)
{
  auto wide = MakePolygon(0xFFFFFF, 0, 0, {V(0, 0), V(1500, 0), V(0, 20)});
  m_backend.DrawPolygon(wide.get());
  auto tall = MakePolygon(0xFFFFFF, 0, 0, {V(0, 0), V(20, 0), V(0, 600)});
  m_backend.DrawPolygon(tall.get());
  auto line = MakeLine(0xFFFFFF, 0, 0, {{0, 0, 0xFF}, {1100, 0, 0xFF}, {1100, 10, 0xFF}});
  m_backend.DrawLine(line.get());
  EXPECT_TRUE(PsxGpuSeams::polygons.empty());
  EXPECT_EQ(PsxGpuSeams::packets.size(), 1u); // the line's second segment only
  m_backend.FlushRender();
  EXPECT_EQ(g_vram[0], 0);
  EXPECT_EQ(g_vram[5 * 1024 + 1100 - 1024], 0);
}

TEST_F(GPUPSXGPUBackendTest, TransfersInvalidateWhatTheyWrote)
{
  m_backend.FillVRAM(1000, 0, 100, 16, 0, Params(0));
  m_backend.FillVRAM(0, 0, 16, 16, 0, Params(0));
  m_backend.CopyVRAM(0, 0, 32, 48, 8, 4, Params(0));
  const std::vector<std::array<s32, 4>> expected = {{0, 0, 1023, 511}, {0, 0, 15, 15}, {32, 48, 39, 51}};
  EXPECT_EQ(PsxGpuSeams::invalidated, expected);
}

TEST_F(GPUPSXGPUBackendTest, AnUploadIntoAFourBitPageShowsInTheNextSprite)
{
  // Palette at (0, 500), 4-bit page 1 at x = 64.
  std::vector<u16> palette(16);
  for (u32 i = 0; i < 16; i++)
    palette[i] = static_cast<u16>(0x0100 + i);
  m_backend.UpdateVRAM(0, 500, 16, 1, palette.data(), Params(0));
  const u16 draw_mode = DrawMode(1, 0, 0, 0);
  auto sprite = MakeRectangle(RC_TEXTURED | RC_RAW | 0x808080, draw_mode, 0, 300, 300, 4, 1, UV(0, 0), 0x808080);
  sprite->palette = Palette(500 << 6);
  m_backend.DrawRectangle(sprite.get());
  m_backend.FlushRender();
  EXPECT_EQ(g_vram[300 * 1024 + 300], 0x0100);

  const u16 texels = 0x4321; // texels 1, 2, 3, 4
  m_backend.UpdateVRAM(64, 0, 1, 1, &texels, Params(0));
  m_backend.DrawRectangle(sprite.get());
  m_backend.FlushRender();
  for (u32 i = 0; i < 4; i++)
    EXPECT_EQ(g_vram[300 * 1024 + 300 + i], 0x0101 + i) << i;
}

// The rasteriser draws sprites unmirrored only: one mirrored by the draw mode's flip bits is drawn by the reference
// back end, and what it wrote is stale for the texture caches.
TEST_F(GPUPSXGPUBackendTest, MirroredSpritesAreDrawnMirrored)
{
  // A 15-bit texture of three rows at (640, 0): texel (u, v) is 0x0100 + u + 16 v.
  std::vector<u16> texture(48);
  for (u32 i = 0; i < 48; i++)
    texture[i] = static_cast<u16>(0x0100 + i);
  m_backend.UpdateVRAM(640, 0, 16, 3, texture.data(), Params(0));
  SetDrawingArea(m_backend, 302, 0, 1023, 511);

  struct Case
  {
    bool flip_x, flip_y;
    u16 first_row[4], second_row[4]; // pixels 302-305 of rows 300 and 301
  };
  // From u = 4, v = 1, 8 x 2 at x = 300 with the first two columns clipped. A mirrored row starts at u + 1.
  static constexpr Case cases[] = {
      {false, false, {0x116, 0x117, 0x118, 0x119}, {0x126, 0x127, 0x128, 0x129}},
      {true, false, {0x113, 0x112, 0x111, 0x110}, {0x123, 0x122, 0x121, 0x120}},
      {false, true, {0x116, 0x117, 0x118, 0x119}, {0x106, 0x107, 0x108, 0x109}},
      {true, true, {0x113, 0x112, 0x111, 0x110}, {0x103, 0x102, 0x101, 0x100}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << "flip x " << c.flip_x << ", flip y " << c.flip_y);
    PsxGpuSeams::sprites.clear();
    PsxGpuSeams::invalidated.clear();
    auto sprite = MakeRectangle(RC_TEXTURED | RC_RAW | 0x808080, DrawMode(10, 0, 0, 2, false, c.flip_x, c.flip_y), 0,
                                300, 300, 8, 2, UV(4, 1), 0x808080);
    m_backend.DrawRectangle(sprite.get());
    m_backend.FlushRender();
    for (u32 i = 0; i < 4; i++)
    {
      EXPECT_EQ(g_vram[300 * 1024 + 302 + i], c.first_row[i]) << i;
      EXPECT_EQ(g_vram[301 * 1024 + 302 + i], c.second_row[i]) << i;
    }
    EXPECT_EQ(g_vram[300 * 1024 + 301], 0u) << "clipped";
    if (c.flip_x || c.flip_y)
    {
      EXPECT_TRUE(PsxGpuSeams::sprites.empty());
      EXPECT_EQ(PsxGpuSeams::invalidated, (std::vector<std::array<s32, 4>>{{302, 300, 307, 301}}));
    }
    else
    {
      EXPECT_EQ(PsxGpuSeams::sprites.size(), 1u);
    }
  }
}

TEST_F(GPUPSXGPUBackendTest, ANewBackEndKeepsTheVRAMItIsGiven)
{
  g_vram[1234] = 0x5678;
  GPU_PSXGPU_Backend other;
  ASSERT_TRUE(other.Initialize(false));
  EXPECT_EQ(g_vram[1234], 0x5678);
  other.Shutdown();
}

TEST_F(GPUPSXGPUBackendTest, RestoredVRAMIsTexturedFromAndEveryWordIsSentAgain)
{
  std::vector<u16> palette(16);
  for (u32 i = 0; i < 16; i++)
    palette[i] = static_cast<u16>(0x0100 + i);
  m_backend.UpdateVRAM(0, 500, 16, 1, palette.data(), Params(0));
  auto sprite =
      MakeRectangle(RC_TEXTURED | RC_RAW | 0x808080, DrawMode(1, 0, 0, 0), 0, 300, 300, 1, 1, UV(0, 0), 0x808080);
  sprite->palette = Palette(500 << 6);
  m_backend.DrawRectangle(sprite.get());
  m_backend.FlushRender();
  EXPECT_EQ(g_vram[300 * 1024 + 300], 0x0100);
  // VRAM replaced behind the back end, as a state load does.
  g_vram[64] = 0x0007;
  m_backend.VRAMRestored(0xFFFFFFFFu, false);
  PsxGpuSeams::packets.clear();
  PsxGpuSeams::sprites.clear();
  m_backend.DrawRectangle(sprite.get());
  m_backend.FlushRender();
  EXPECT_EQ(g_vram[300 * 1024 + 300], 0x0107);
  ASSERT_EQ(PsxGpuSeams::packets.size(), 1u);
  EXPECT_EQ(Commands(PsxGpuSeams::packets[0]), (std::vector<u32>{0xE1, 0xE2, 0xE3, 0xE4, 0xE6}));
  EXPECT_EQ(PsxGpuSeams::sprites.size(), 1u);
}

// A loaded state brings its palette cache: the next draw with the same palette uses it, not the palette in VRAM.
TEST_F(GPUPSXGPUBackendTest, ARestoredPaletteCacheIsDrawnFrom)
{
  m_backend.UpdateVRAM(0, 500, 16, 1, Ramp(0x0100, 16).data(), Params(0));
  const u16 texels = 0x3210;
  m_backend.UpdateVRAM(64, 0, 1, 1, &texels, Params(0));
  auto sprite =
      MakeRectangle(RC_TEXTURED | RC_RAW | 0x808080, DrawMode(1, 0, 0, 0), 0, 300, 300, 4, 1, UV(0, 0), 0x808080);
  sprite->palette = Palette(500 << 6);
  m_backend.DrawRectangle(sprite.get());
  m_backend.FlushRender();
  EXPECT_EQ(g_vram[300 * 1024 + 301], 0x0101);

  for (u32 i = 0; i < 16; i++)
  {
    g_vram[500 * 1024 + i] = static_cast<u16>(0x0200 + i);
    g_gpu_clut[i] = static_cast<u16>(0x0300 + i);
  }
  m_backend.VRAMRestored(500u << 6, false);
  m_backend.DrawRectangle(sprite.get());
  m_backend.FlushRender();
  EXPECT_EQ(g_vram[300 * 1024 + 301], 0x0301);

  // A state without a loaded palette: the next draw reads it from VRAM.
  m_backend.VRAMRestored(0xFFFFFFFFu, false);
  m_backend.DrawRectangle(sprite.get());
  m_backend.FlushRender();
  EXPECT_EQ(g_vram[300 * 1024 + 301], 0x0201);
}

} // namespace

namespace
{

// Pictures drawn from GP0 words by the whole software GPU, once on the reference back end (which matches the
// console) and once on the fast rasteriser: both must leave the same VRAM, and the pixels that show each case must
// be the console's.
class FastRasteriserAgainstReferenceTest : public GPUFixture
{
protected:
  void TearDown() override
  {
    g_gpu = nullptr;
    m_gpu.reset();
    GPUFixture::TearDown();
  }

  std::vector<u16> Draw(bool fast, const std::vector<u32>& words)
  {
    g_gpu = nullptr;
    m_gpu.reset();
    g_settings.gpu_use_software_fast_rasterizer = fast;
    g_settings.gpu_max_runahead = 1 << 30; // every command runs as it is written
    LinkSeams::pal_region = false;
    m_gpu = GPU::CreateSoftwareRenderer();
    EXPECT_TRUE(m_gpu);
    if (!m_gpu)
      return {};
    g_gpu = m_gpu.get();
    m_gpu->Reset(true);
    EXPECT_EQ(static_cast<GPU_SW*>(m_gpu.get())->IsUsingPSXGPU(), fast);
    for (u32 word : {0xE3000000u, 0xE4000000u | 1023u | (511u << 10), 0xE5000000u})
      m_gpu->WriteRegister(0, word);
    for (u32 word : words)
      m_gpu->WriteRegister(0, word);
    m_gpu->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
    return std::vector<u16>(g_vram, g_vram + VRAM_WIDTH * VRAM_HEIGHT);
  }

  std::unique_ptr<GPU> m_gpu;
};

// GP0 words of a CPU-to-VRAM upload.
void Upload(std::vector<u32>& words, u32 x, u32 y, u32 width, u32 height, const std::vector<u16>& pixels)
{
  words.push_back(0xA0000000u);
  words.push_back((y << 16) | x);
  words.push_back((height << 16) | width);
  for (size_t i = 0; i < pixels.size(); i += 2)
    words.push_back(pixels[i] | ((i + 1 < pixels.size()) ? (static_cast<u32>(pixels[i + 1]) << 16) : 0u));
}

constexpr u32 ClutField(u32 x, u32 y)
{
  return (y << 6) | (x / 16);
}

// A textured sprite of raw texels (command 0x65).
void Sprite(std::vector<u32>& words, u32 x, u32 y, u32 u, u32 v, u32 width, u32 height, u32 clut)
{
  words.insert(words.end(), {0x65808080u, (y << 16) | x, (clut << 16) | (v << 8) | u, (height << 16) | width});
}

// A texture page (E1): x in units of 64, y in units of 256, depth 0 (4-bit), 1 (8-bit) or 2 (15-bit).
u32 Page(u32 x64, u32 y256, u32 depth)
{
  return 0xE1000000u | x64 | (y256 << 4) | (depth << 7);
}

struct Picture
{
  const char* name;
  std::vector<u32> words;
  std::vector<std::array<u32, 3>> console; // x, y, the console's pixel
};

std::vector<Picture> Pictures()
{
  std::vector<Picture> pictures;
  // 4-bit page 10 (x = 640): one row of texels 0-15.
  const std::vector<u16> texels4 = {0x3210, 0x7654, 0xBA98, 0xFEDC};
  // 8-bit page 12 (x = 768): texels 60-75 in one row.
  std::vector<u16> texels8;
  for (u32 i = 0; i < 16; i += 2)
    texels8.push_back(static_cast<u16>((60 + i) | ((61 + i) << 8)));

  {
    // A palette drawn over (by a fill, then by a rectangle) and reused: the cached colours; named again after
    // another palette: the new ones.
    Picture p{"4-bit sprite, palette drawn over and reused", {}, {}};
    Upload(p.words, 0, 480, 16, 1, Ramp(0x0100, 16));
    Upload(p.words, 16, 480, 16, 1, Ramp(0x0200, 16));
    Upload(p.words, 640, 0, 4, 1, texels4);
    p.words.push_back(Page(10, 0, 0));
    Sprite(p.words, 100, 100, 0, 0, 16, 1, ClutField(0, 480));
    p.words.insert(p.words.end(), {0x0200FF00u, (480u << 16) | 0u, (1u << 16) | 16u}); // fill over the palette
    Sprite(p.words, 100, 101, 0, 0, 16, 1, ClutField(0, 480));
    p.words.insert(p.words.end(), {0x600000FFu, (480u << 16) | 0u, (1u << 16) | 8u}); // and a rectangle
    Sprite(p.words, 100, 102, 0, 0, 16, 1, ClutField(0, 480));
    Sprite(p.words, 100, 103, 0, 0, 16, 1, ClutField(16, 480));
    Sprite(p.words, 100, 104, 0, 0, 16, 1, ClutField(0, 480));
    p.console = {{100, 100, 0x0100}, {115, 100, 0x010F}, {101, 101, 0x0101}, {103, 102, 0x0103},
                 {100, 103, 0x0200}, {100, 104, 0x001F}, {110, 104, 0x03E0}};
    pictures.push_back(std::move(p));
  }
  {
    // Triangles read the palette when their blocks are drawn: still the cached one.
    Picture p{"4-bit triangles, palette uploaded over and reused", {}, {}};
    Upload(p.words, 0, 480, 16, 1, Ramp(0x0100, 16));
    Upload(p.words, 640, 0, 4, 1, texels4);
    const u32 clut = ClutField(0, 480) << 16, page = (10u | (0u << 7)) << 16;
    const auto triangle = [&](u32 y)
    {
      p.words.insert(p.words.end(), {0x25808080u, (y << 16) | 200u, clut | 0u, (y << 16) | 216u, page | 16u,
                                     ((y + 8) << 16) | 200u, (8u << 8) | 0u});
    };
    triangle(100);
    Upload(p.words, 0, 480, 16, 1, Ramp(0x0300, 16));
    triangle(120);
    p.console = {{201, 100, 0x0101}, {201, 120, 0x0101}, {210, 120, 0x010A}};
    pictures.push_back(std::move(p));
  }
  {
    // 16 entries loaded for a 4-bit draw; the same palette for an 8-bit draw loads all 256 again; uploaded over
    // after that, it is the cached one.
    Picture p{"8-bit sprite, palette loaded for 4 bits first", {}, {}};
    Upload(p.words, 0, 481, 256, 1, Ramp(0x0100, 256));
    Upload(p.words, 640, 0, 4, 1, texels4);
    Upload(p.words, 768, 0, 8, 1, texels8);
    p.words.push_back(Page(10, 0, 0));
    Sprite(p.words, 100, 110, 0, 0, 16, 1, ClutField(0, 481));
    Upload(p.words, 0, 481, 256, 1, Ramp(0x0400, 256));
    p.words.push_back(Page(12, 0, 1));
    Sprite(p.words, 100, 111, 0, 0, 16, 1, ClutField(0, 481));
    Upload(p.words, 0, 481, 256, 1, Ramp(0x0800, 256));
    Sprite(p.words, 100, 112, 0, 0, 16, 1, ClutField(0, 481));
    p.console = {{100, 110, 0x0100}, {100, 111, 0x0400 + 60}, {100, 112, 0x0400 + 60}, {115, 112, 0x0400 + 75}};
    pictures.push_back(std::move(p));
  }
  {
    // An 8-bit palette at x = 960 continues at column 0 of its own row, not of the next one.
    Picture p{"8-bit palette at x = 960", {}, {}};
    Upload(p.words, 960, 482, 64, 1, Ramp(0x1000, 64));
    Upload(p.words, 0, 482, 192, 1, Ramp(0x2000, 192));
    Upload(p.words, 0, 483, 192, 1, Ramp(0x3000, 192));
    Upload(p.words, 768, 0, 8, 1, texels8);
    p.words.push_back(Page(12, 0, 1));
    Sprite(p.words, 100, 120, 0, 0, 16, 1, ClutField(960, 482));
    p.console = {{100, 120, 0x1000 + 60}, {103, 120, 0x1000 + 63}, {104, 120, 0x2000}, {115, 120, 0x2000 + 11}};
    pictures.push_back(std::move(p));
  }
  {
    // A Gouraud line of one pixel in the first vertex's colour, opaque and semi-transparent over white.
    Picture p{"Gouraud line of one pixel", {}, {}};
    p.words.insert(p.words.end(), {0x500000F8u, (130u << 16) | 100u, 0x00F80000u, (130u << 16) | 100u});
    p.words.insert(p.words.end(), {0x02FFFFFFu, (140u << 16) | 96u, (1u << 16) | 16u});
    p.words.insert(p.words.end(), {0x520000F8u, (140u << 16) | 100u, 0x00F80000u, (140u << 16) | 100u});
    p.console = {{100, 130, 0x001F}, {100, 140, 0x3DFF}};
    pictures.push_back(std::move(p));
  }
  {
    // 15-bit page 15 (x = 960): a sprite, a triangle and a wide sprite whose u runs past 255 wrap on their rows.
    Picture p{"15-bit textures past x = 1023", {}, {}};
    Upload(p.words, 960, 0, 64, 1, Ramp(0x0400, 64));
    Upload(p.words, 0, 0, 256, 1, Ramp(0x0800, 256));
    Upload(p.words, 0, 1, 256, 1, Ramp(0x0C00, 256));
    p.words.push_back(Page(15, 0, 2));
    Sprite(p.words, 300, 300, 32, 0, 64, 1, 0);
    const u32 page = (15u | (2u << 7)) << 16;
    p.words.insert(p.words.end(), {0x25808080u, (310u << 16) | 300u, 32u, (310u << 16) | 364u, page | 96u,
                                   ((310u + 8) << 16) | 300u, (8u << 8) | 32u});
    p.words.push_back(Page(0, 0, 2));
    Sprite(p.words, 0, 320, 248, 0, 800, 1, 0);
    p.console = {{300, 300, 0x0400 + 32}, {331, 300, 0x0400 + 63}, {332, 300, 0x0800}, {363, 300, 0x0800 + 31},
                 {332, 310, 0x0800},      {0, 320, 0x0800 + 248},  {8, 320, 0x0800},   {780, 320, 0x0800 + 4}};
    pictures.push_back(std::move(p));
  }
  {
    // State changed between two primitives of otherwise the same words, which the back end passes on only when it
    // changed: palette, texture depth and page, texture window, mask bits, dither, blend mode, drawing offset.
    Picture p{"state changes between primitives", {}, {}};
    Upload(p.words, 0, 480, 16, 1, Ramp(0x0100, 16));
    Upload(p.words, 16, 480, 16, 1, Ramp(0x0200, 16));
    Upload(p.words, 0, 481, 256, 1, Ramp(0x0400, 256));
    Upload(p.words, 640, 0, 4, 1, texels4);
    Upload(p.words, 768, 0, 8, 1, texels8);
    const u32 page4 = 10u << 16, page8 = (12u | (1u << 7)) << 16;
    const auto textured = [&](u32 y, u32 clut, u32 page)
    {
      p.words.insert(p.words.end(), {0x25808080u, (y << 16) | 200u, (clut << 16) | 0u, (y << 16) | 216u, page | 16u,
                                     ((y + 8) << 16) | 200u, (8u << 8) | 0u});
    };
    const auto quad = [&](u32 y)
    {
      p.words.insert(p.words.end(),
                     {0x2D808080u, (y << 16) | 240u, (ClutField(0, 480) << 16) | 0u, (y << 16) | 256u, page4 | 16u,
                      ((y + 1) << 16) | 240u, (1u << 8) | 0u, ((y + 1) << 16) | 256u, (1u << 8) | 16u});
    };
    const auto flat = [&](u32 command, u32 y) {
      p.words.insert(p.words.end(), {command, (y << 16) | 300u, (y << 16) | 330u, ((y + 10) << 16) | 300u});
    };
    const auto gouraud = [&](u32 y)
    {
      p.words.insert(p.words.end(), {0x30102030u, (y << 16) | 340u, 0x00E0C0A0u, (y << 16) | 380u, 0x00406080u,
                                     ((y + 12) << 16) | 340u});
    };
    textured(100, ClutField(0, 480), page4);
    textured(110, ClutField(16, 480), page4);
    textured(120, ClutField(0, 481), page8);
    textured(130, ClutField(0, 480), page4);
    p.words.push_back(0xE2000000u | 1u | (1u << 10)); // an 8-texel window at u = 8
    textured(140, ClutField(0, 480), page4);
    p.words.push_back(0xE2000000u);
    textured(150, ClutField(0, 480), page4);
    p.words.push_back(0xE6000001u); // set the mask bit
    flat(0x20FF0000u, 100);
    p.words.push_back(0xE6000002u); // draw only where it is clear
    flat(0x200000FFu, 100);
    flat(0x200000FFu, 115);
    p.words.push_back(0xE6000000u);
    p.words.push_back(0xE1000200u); // dither
    gouraud(130);
    quad(170);
    p.words.push_back(0xE1000000u);
    gouraud(150);
    quad(175);
    p.words.push_back(0xE1000000u | (1u << 5)); // additive
    flat(0x22404040u, 170);
    p.words.push_back(0xE1000000u | (2u << 5)); // subtractive
    flat(0x22404040u, 170);
    p.words.push_back(0xE1000000u);
    p.words.push_back(0xE5000000u | 50u | (5u << 11)); // drawing offset (50, 5)
    flat(0x2000FF00u, 190);
    textured(190, ClutField(16, 480), page4);
    p.words.push_back(0xE5000000u);
    flat(0x2000FF00u, 190);
    textured(190, ClutField(0, 480), page4);
    p.console = {{201, 100, 0x0101}, {201, 110, 0x0201}, {200, 120, 0x0400 + 60}, {201, 130, 0x0101},
                 {200, 140, 0x0108}, {201, 150, 0x0101}, {305, 101, 0xFC00},      {305, 116, 0x001F}};
    pictures.push_back(std::move(p));
  }
  {
    // Quads wider than the console draws whole: it culls their triangles one by one and draws the other one, flat,
    // Gouraud shaded or textured.
    Picture p{"quads with one triangle too wide", {}, {}};
    Upload(p.words, 0, 480, 16, 1, Ramp(0x0100, 16));
    Upload(p.words, 640, 0, 4, 1, texels4);
    const auto position = [](s32 x, s32 y) { return (static_cast<u32>(y) << 16) | (static_cast<u32>(x) & 0xFFFF); };
    // The first triangle drawn, the second culled; then the other way round.
    p.words.insert(p.words.end(),
                   {0x280000FFu, position(10, 10), position(40, 10), position(10, 40), position(-1020, 40)});
    p.words.insert(p.words.end(),
                   {0x280000FFu, position(-1020, 60), position(40, 60), position(10, 90), position(40, 90)});
    p.words.insert(p.words.end(), {0x38FF0000u, position(100, 10), 0x00FF00u, position(140, 10), 0x0000FFu,
                                   position(100, 40), 0xFFFFFFu, position(-1000, 40)});
    p.words.insert(p.words.end(), {0x38FF0000u, position(-1000, 60), 0x00FF00u, position(140, 60), 0x0000FFu,
                                   position(100, 90), 0xFFFFFFu, position(140, 90)});
    const u32 clut = ClutField(0, 480) << 16, page = 10u << 16;
    p.words.insert(p.words.end(), {0x2D808080u, position(200, 10), clut | 0u, position(216, 10), page | 15u,
                                   position(200, 30), 0u, position(-900, 30), 15u});
    p.words.insert(p.words.end(), {0x2D808080u, position(-900, 60), clut | 0u, position(216, 60), page | 15u,
                                   position(200, 80), 0u, position(216, 80), 15u});
    p.console = {{15, 15, 0x001F}, {5, 38, 0}, {35, 85, 0x001F}, {5, 62, 0}, {200, 12, 0x0100}, {215, 79, 0x010E}};
    pictures.push_back(std::move(p));
  }
  return pictures;
}

TEST_F(FastRasteriserAgainstReferenceTest, PicturesMatchTheReferenceAndTheConsole)
{
  for (const Picture& picture : Pictures())
  {
    SCOPED_TRACE(picture.name);
    const std::vector<u16> reference = Draw(false, picture.words);
    const std::vector<u16> fast = Draw(true, picture.words);
    ASSERT_EQ(reference.size(), fast.size());
    for (const auto& [x, y, pixel] : picture.console)
    {
      EXPECT_EQ(reference[y * VRAM_WIDTH + x], pixel) << "reference at " << x << "," << y;
      EXPECT_EQ(fast[y * VRAM_WIDTH + x], pixel) << "fast rasteriser at " << x << "," << y;
    }
    u32 mismatches = 0;
    for (u32 i = 0; i < reference.size(); i++)
    {
      if (reference[i] != fast[i] && mismatches++ < 4)
        ADD_FAILURE() << "pixel " << i % VRAM_WIDTH << "," << i / VRAM_WIDTH << ": reference " << reference[i]
                      << ", fast rasteriser " << fast[i];
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

} // namespace

#include "core/gpu/gpu_psxgpu_backend.h"

#include "core/gpu/gpu.h"
#include "core/seams/psx_gpu_seams.h"

#include "support/gpu_sw_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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

  GPU_PSXGPU_Backend m_backend;
};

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
  ASSERT_EQ(PsxGpuSeams::packets.size(), 1u);
  const auto& packet = PsxGpuSeams::packets[0];
  ASSERT_GE(packet.size(), 4u);
  const u32* words = packet.data() + packet.size() - 4;
  EXPECT_EQ(words[0] >> 24, 0x64u);
  EXPECT_EQ(words[1], (6u << 16) | 5u);
  EXPECT_EQ(words[2], (0x41u << 16) | UV(1, 2));
  EXPECT_EQ(words[3], 16u | (16u << 16));
}

TEST_F(GPUPSXGPUBackendTest, PolygonsAreSentAroundTheCentreOfTheirExtent)
{
  struct Case
  {
    s32 x0, x1;
    u32 offset_x; // E5 bits 0-10
  };
  for (const Case c : {Case{-3000, -2000, 0x400}, Case{1500, 2500, 1023}, Case{100, 300, 200}})
  {
    PsxGpuSeams::packets.clear();
    auto polygon = MakePolygon(0xFFFFFF, 0, 0, {V(c.x0, 0), V(c.x1, 0), V(c.x0, 10)});
    m_backend.DrawPolygon(polygon.get());
    ASSERT_EQ(PsxGpuSeams::packets.size(), 1u);
    EXPECT_EQ(Find(PsxGpuSeams::packets[0], 0xE5) & 0x7FF, c.offset_x) << c.x0;
  }
}

TEST_F(GPUPSXGPUBackendTest, OnlyChangedEnvironmentWordsAreSentAgain)
{
  auto first = MakePolygon(0xFFFFFF, 0, 0, {V(0, 0), V(20, 0), V(0, 20)});
  m_backend.DrawPolygon(first.get());
  EXPECT_EQ(Commands(PsxGpuSeams::packets[0]), (std::vector<u32>{0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0x20}));
  // Same state, same centre: E1 and the polygon.
  auto same = MakePolygon(0xFFFFFF, 0, 0, {V(20, 20), V(0, 20), V(0, 0)});
  m_backend.DrawPolygon(same.get());
  EXPECT_EQ(Commands(PsxGpuSeams::packets[1]), (std::vector<u32>{0xE1, 0x20}));
  // The centre moved: E5 as well.
  auto moved = MakePolygon(0xFFFFFF, 0, 0, {V(100, 0), V(120, 0), V(100, 20)});
  m_backend.DrawPolygon(moved.get());
  EXPECT_EQ(Commands(PsxGpuSeams::packets[2]), (std::vector<u32>{0xE1, 0xE5, 0x20}));
  // After a reset every word goes again.
  m_backend.Reset();
  m_backend.DrawPolygon(moved.get());
  EXPECT_EQ(Commands(PsxGpuSeams::packets[3]), (std::vector<u32>{0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0x20}));
}

TEST_F(GPUPSXGPUBackendTest, PolygonsAndSegmentsTheConsoleDoesNotDrawAreNotSent)
{
  auto wide = MakePolygon(0xFFFFFF, 0, 0, {V(0, 0), V(1500, 0), V(0, 20)});
  m_backend.DrawPolygon(wide.get());
  auto tall = MakePolygon(0xFFFFFF, 0, 0, {V(0, 0), V(20, 0), V(0, 600)});
  m_backend.DrawPolygon(tall.get());
  auto line = MakeLine(0xFFFFFF, 0, 0, {{0, 0, 0xFF}, {1100, 0, 0xFF}, {1100, 10, 0xFF}});
  m_backend.DrawLine(line.get());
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
    PsxGpuSeams::packets.clear();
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
      EXPECT_TRUE(PsxGpuSeams::packets.empty());
      EXPECT_EQ(PsxGpuSeams::invalidated, (std::vector<std::array<s32, 4>>{{302, 300, 307, 301}}));
    }
    else
    {
      EXPECT_EQ(PsxGpuSeams::packets.size(), 1u);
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
  m_backend.VRAMRestored();
  PsxGpuSeams::packets.clear();
  m_backend.DrawRectangle(sprite.get());
  m_backend.FlushRender();
  EXPECT_EQ(g_vram[300 * 1024 + 300], 0x0107);
  EXPECT_EQ(Commands(PsxGpuSeams::packets[0]), (std::vector<u32>{0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0x65}));
}

} // namespace

#include "libretro/libretro_software_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
using Format = GPUTexture::Format;

// Five bits widened as the frame shows them.
constexpr u32 Expand5(u32 c)
{
  return (c << 3) | (c >> 2);
}

struct ConvertCase
{
  const char* name;
  Format format;
  u32 pixel_size;
  u32 texel;    // one texel in the format
  u32 expected; // its XRGB8888
};

// Each display texture format becomes XRGB8888 rows in one pass, whatever the read-back pitch.
TEST(LibretroSoftwareFrameTest, EveryDisplayFormatConvertsToXRGB8888)
{
  const ConvertCase cases[] = {
      {"RGBA8", Format::RGBA8, 4, 0x80332211u, 0x112233u},
      {"BGRA8", Format::BGRA8, 4, 0x80332211u, 0x332211u},
      // The software renderer's RGB565: red 31, green 5 above a zero bit, blue 9.
      {"RGB565", Format::RGB565, 2, (31u << 11) | (5u << 6) | 9u, (255u << 16) | (Expand5(5) << 8) | Expand5(9)},
      {"RGB5551", Format::RGB5551, 2, 0x8000u | (3u << 10) | (31u << 5) | 0u, (Expand5(3) << 16) | (255u << 8)},
  };
  constexpr u32 W = 3, H = 2, PITCH = 16; // rows padded past their pixels
  for (const ConvertCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<u8> rows(PITCH * H, 0xEE);
    for (u32 y = 0; y < H; y++)
      for (u32 x = 0; x < W; x++)
        std::memcpy(&rows[y * PITCH + x * c.pixel_size], &c.texel, c.pixel_size);

    std::vector<u32> out(W * H, 0xDEADBEEFu);
    ASSERT_TRUE(LibretroSoftwareFrame::ConvertToXRGB8888(rows.data(), PITCH, W, H, c.format, out.data()));
    for (u32 i = 0; i < W * H; i++)
      EXPECT_EQ(out[i], c.expected) << i;
  }

  std::vector<u32> out(1);
  const u32 texel = 0;
  EXPECT_FALSE(LibretroSoftwareFrame::ConvertToXRGB8888(&texel, 4, 1, 1, Format::D16, out.data()));
}

// Every 16-bit texel, and many 32-bit ones, convert as the per-pixel rules say, in rows whose width is not a whole
// number of the converter's steps.
TEST(LibretroSoftwareFrameTest, WholeRowsConvertAsSinglePixelsDo)
{
  struct FormatCase
  {
    const char* name;
    Format format;
    u32 pixel_size;
    u32 (*expected)(u32 texel);
  };
  const FormatCase cases[] = {
      {"RGBA8", Format::RGBA8, 4, [](u32 v) { return ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu); }},
      {"BGRA8", Format::BGRA8, 4, [](u32 v) { return v & 0xFFFFFFu; }},
      {"RGB565", Format::RGB565, 2,
       [](u32 v) { return (Expand5((v >> 11) & 31) << 16) | (Expand5((v >> 6) & 31) << 8) | Expand5(v & 31); }},
      {"RGB5551", Format::RGB5551, 2,
       [](u32 v) { return (Expand5((v >> 10) & 31) << 16) | (Expand5((v >> 5) & 31) << 8) | Expand5(v & 31); }},
  };
  constexpr u32 W = 1003, H = 66;
  for (const FormatCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    const u32 pitch = W * c.pixel_size + 6;
    std::vector<u8> rows(pitch * H, 0xEE);
    std::vector<u32> texels(W * H);
    for (u32 i = 0; i < W * H; i++)
    {
      texels[i] = (c.pixel_size == 2) ? (i & 0xFFFFu) : (i * 2654435761u);
      std::memcpy(&rows[(i / W) * pitch + (i % W) * c.pixel_size], &texels[i], c.pixel_size);
    }

    std::vector<u32> out(W * H);
    ASSERT_TRUE(LibretroSoftwareFrame::ConvertToXRGB8888(rows.data(), pitch, W, H, c.format, out.data()));
    u32 wrong = 0;
    for (u32 i = 0; i < W * H; i++)
    {
      if (out[i] != c.expected(texels[i]) && wrong++ < 8)
        ADD_FAILURE() << "texel " << i << ": " << std::hex << out[i] << " for " << texels[i];
    }
    EXPECT_EQ(wrong, 0u);
  }
}

class LibretroSoftwareFrameVRAMTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_saved.assign(g_vram, g_vram + VRAM_WIDTH * VRAM_HEIGHT);
    for (u32 i = 0; i < VRAM_WIDTH * VRAM_HEIGHT; i++)
      g_vram[i] = static_cast<u16>(i * 2654435761u >> 11);
  }

  void TearDown() override { std::copy(m_saved.begin(), m_saved.end(), g_vram); }

  static u8 Byte(u32 row, u32 offset) { return reinterpret_cast<const u8*>(&g_vram[row * VRAM_WIDTH])[offset]; }

  static u32 FromVRAM(u16 p)
  {
    return (Expand5(p & 31) << 16) | (Expand5((p >> 5) & 31) << 8) | Expand5((p >> 10) & 31);
  }

  // A displayed 15-bit picture at (left, top), NTSC, progressive.
  static GPU::DisplayState State(u32 left, u32 top, u32 width, u32 height)
  {
    GPU::DisplayState state = {};
    state.display_vram_left = static_cast<u16>(left);
    state.display_vram_top = static_cast<u16>(top);
    state.display_vram_width = static_cast<u16>(width);
    state.display_vram_height = static_cast<u16>(height);
    return state;
  }

  std::vector<u16> m_saved;
};

// With no device the displayed area is copied straight from VRAM, with the software renderer's source rules.
TEST_F(LibretroSoftwareFrameVRAMTest, TheDisplayedAreaIsCopiedAsTheRendererCopiesIt)
{
  std::vector<u32> out;
  u32 w = 0, h = 0;

  {
    SCOPED_TRACE("15-bit, running past the last column and row");
    ASSERT_TRUE(LibretroSoftwareFrame::CopyFromVRAM(State(1020, 510, 8, 4), false, &out, &w, &h));
    ASSERT_EQ(w, 8u);
    ASSERT_EQ(h, 4u);
    for (u32 y = 0; y < h; y++)
      for (u32 x = 0; x < w; x++)
        EXPECT_EQ(out[y * w + x], FromVRAM(g_vram[((510 + y) & 511) * VRAM_WIDTH + ((1020 + x) & 1023)])) << x << y;
  }

  {
    SCOPED_TRACE("24-bit from column 16 with 5 pixels skipped");
    // The picture starts at byte 2 * 16 + 3 * 5 = 47: the high byte of a halfword.
    GPU::DisplayState state = State(16 + 5, 3, 315, 2);
    state.display_address_start = 16 | (3u << 10);
    state.gpustat = 1u << 21;
    ASSERT_TRUE(LibretroSoftwareFrame::CopyFromVRAM(state, false, &out, &w, &h));
    ASSERT_EQ(w, 315u);
    ASSERT_EQ(h, 2u);
    for (u32 y = 0; y < h; y++)
    {
      for (u32 x = 0; x < w; x++)
      {
        const u32 o = 47 + 3 * x;
        EXPECT_EQ(out[y * w + x], (u32(Byte(3 + y, o)) << 16) | (u32(Byte(3 + y, o + 1)) << 8) | Byte(3 + y, o + 2))
            << x << "," << y;
      }
    }
  }

  {
    SCOPED_TRACE("24-bit wrapping at the end of the row");
    GPU::DisplayState state = State(1000 + 2, 0, 20, 1);
    state.display_address_start = 1000;
    state.gpustat = 1u << 21;
    ASSERT_TRUE(LibretroSoftwareFrame::CopyFromVRAM(state, false, &out, &w, &h));
    for (u32 x = 0; x < w; x++)
    {
      const u32 o = 2 * 1000 + 3 * 2 + 3 * x;
      EXPECT_EQ(out[x], (u32(Byte(0, o % 2048)) << 16) | (u32(Byte(0, (o + 1) % 2048)) << 8) | Byte(0, (o + 2) % 2048))
          << x;
    }
  }

  {
    SCOPED_TRACE("480-line interlaced: the current field at field height");
    GPU::DisplayState state = State(0, 0, 640, 480);
    state.gpustat = (1u << 19) | (1u << 22);
    state.interlaced_field = 1;
    ASSERT_TRUE(LibretroSoftwareFrame::CopyFromVRAM(state, false, &out, &w, &h));
    ASSERT_EQ(w, 640u);
    ASSERT_EQ(h, 240u);
    for (u32 y = 0; y < h; y += 37)
      for (u32 x = 0; x < w; x += 13)
        EXPECT_EQ(out[y * w + x], FromVRAM(g_vram[(2 * y + 1) * VRAM_WIDTH + x])) << x << "," << y;

    // Interlacing forced off shows every line.
    state.force_progressive_scan = true;
    ASSERT_TRUE(LibretroSoftwareFrame::CopyFromVRAM(state, false, &out, &w, &h));
    ASSERT_EQ(h, 480u);
    EXPECT_EQ(out[479 * w + 5], FromVRAM(g_vram[479 * VRAM_WIDTH + 5]));
  }

  {
    SCOPED_TRACE("nothing displayed, or the whole of VRAM");
    GPU::DisplayState state = State(0, 0, 320, 240);
    state.gpustat = 1u << 23;
    EXPECT_FALSE(LibretroSoftwareFrame::CopyFromVRAM(state, false, &out, &w, &h));
    EXPECT_FALSE(LibretroSoftwareFrame::CopyFromVRAM(State(0, 0, 0, 240), false, &out, &w, &h));
    ASSERT_TRUE(LibretroSoftwareFrame::CopyFromVRAM(state, true, &out, &w, &h));
    ASSERT_EQ(w, 1024u);
    ASSERT_EQ(h, 512u);
    EXPECT_EQ(out[511 * 1024 + 1023], FromVRAM(g_vram[511 * VRAM_WIDTH + 1023]));
  }
}

} // namespace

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

} // namespace

// A small encoder for the MDEC's input format: forward DCT, quantisation and run-length codes. Test content for
// the decoder's tests and benchmark.
#pragma once

#include "common/types.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace MDECEncoder
{

struct RGB
{
  u8 r, g, b;
};

using Image16 = std::array<RGB, 256>; // 16x16, row-major
using Block = std::array<double, 64>; // raster order, signed samples

constexpr u16 END_OF_BLOCK = 0xFE00;

// Zig-zag scan position k to raster index, walked along the anti-diagonals.
inline std::array<u8, 64> ZigZagToRaster()
{
  std::array<u8, 64> order{};
  u32 k = 0;
  for (u32 d = 0; d < 15; d++)
  {
    for (u32 i = 0; i <= d; i++)
    {
      // Odd diagonals run down-left (row grows), even ones up-right.
      const u32 row = (d % 2 == 1) ? i : d - i;
      const u32 col = d - row;
      if (row < 8 && col < 8)
        order[k++] = static_cast<u8>(row * 8 + col);
    }
  }
  return order;
}

// Orthonormal DCT-II basis: C[u][x].
inline double Basis(u32 u, u32 x)
{
  const double s = (u == 0) ? std::sqrt(0.125) : 0.5;
  return s * std::cos((2.0 * x + 1.0) * u * std::numbers::pi / 16.0);
}

// The scale matrix programs send: the basis in 1.15 fixed point times two, row u = frequency.
inline std::array<u16, 64> ScaleMatrix()
{
  std::array<u16, 64> m{};
  for (u32 u = 0; u < 8; u++)
  {
    for (u32 x = 0; x < 8; x++)
      m[u * 8 + x] = static_cast<u16>(static_cast<s16>(std::lround(65536.0 * Basis(u, x))));
  }
  return m;
}

// A quantisation table that grows with frequency; entry 0 (the DC step) is 2.
inline std::array<u8, 64> QuantTable()
{
  std::array<u8, 64> t{};
  t[0] = 2;
  for (u32 k = 1; k < 64; k++)
    t[k] = static_cast<u8>(12 + k / 2);
  return t;
}

inline Block ForwardDCT(const Block& samples)
{
  Block out{};
  for (u32 u = 0; u < 8; u++)
  {
    for (u32 v = 0; v < 8; v++)
    {
      double sum = 0.0;
      for (u32 y = 0; y < 8; y++)
      {
        for (u32 x = 0; x < 8; x++)
          sum += Basis(u, y) * Basis(v, x) * samples[y * 8 + x];
      }
      out[u * 8 + v] = sum;
    }
  }
  return out;
}

inline u16 Code(u32 run, s32 value)
{
  return static_cast<u16>((run << 10) | (static_cast<u32>(std::clamp(value, -512, 511)) & 0x3FFu));
}

// One block: DC halfword (scale q), then run/value pairs for the nonzero AC coefficients, then the end code unless
// coefficient 63 was the last one written. The decoder dequantises DC as val * t[0], AC as val * q * t[k] / 8.
inline void EncodeBlock(const Block& samples, u32 q, const std::array<u8, 64>& table, std::vector<u16>* out)
{
  static const std::array<u8, 64> zigzag = ZigZagToRaster();
  const Block coeffs = ForwardDCT(samples);

  out->push_back(static_cast<u16>((q << 10) | (Code(0, static_cast<s32>(std::lround(coeffs[0] / table[0]))) & 0x3FF)));
  u32 run = 0;
  bool ended_at_63 = false;
  for (u32 k = 1; k < 64; k++)
  {
    const s32 val = static_cast<s32>(std::lround(coeffs[zigzag[k]] * 8.0 / (q * table[k])));
    if (val == 0)
    {
      run++;
      continue;
    }
    out->push_back(Code(run, val));
    run = 0;
    ended_at_63 = (k == 63);
  }
  if (!ended_at_63)
    out->push_back(END_OF_BLOCK);
}

// A colour macroblock: Cr, Cb (each 2x2 pixels averaged), then Y1-Y4, in JFIF colour space.
inline std::vector<u16> EncodeMacroblock(const Image16& image, u32 q, const std::array<u8, 64>& iq_uv,
                                         const std::array<u8, 64>& iq_y)
{
  std::array<double, 256> Y, Cb, Cr;
  for (u32 i = 0; i < 256; i++)
  {
    const double r = image[i].r, g = image[i].g, b = image[i].b;
    Y[i] = 0.299 * r + 0.587 * g + 0.114 * b - 128.0;
    Cb[i] = -0.168736 * r - 0.331264 * g + 0.5 * b;
    Cr[i] = 0.5 * r - 0.418688 * g - 0.081312 * b;
  }

  Block cr{}, cb{};
  for (u32 y = 0; y < 8; y++)
  {
    for (u32 x = 0; x < 8; x++)
    {
      const u32 p = (y * 2) * 16 + x * 2;
      cr[y * 8 + x] = (Cr[p] + Cr[p + 1] + Cr[p + 16] + Cr[p + 17]) / 4.0;
      cb[y * 8 + x] = (Cb[p] + Cb[p + 1] + Cb[p + 16] + Cb[p + 17]) / 4.0;
    }
  }

  std::vector<u16> out;
  EncodeBlock(cr, q, iq_uv, &out);
  EncodeBlock(cb, q, iq_uv, &out);
  for (u32 blk = 0; blk < 4; blk++)
  {
    Block luma{};
    const u32 ox = (blk & 1) * 8, oy = (blk >> 1) * 8;
    for (u32 y = 0; y < 8; y++)
    {
      for (u32 x = 0; x < 8; x++)
        luma[y * 8 + x] = Y[(oy + y) * 16 + ox + x];
    }
    EncodeBlock(luma, q, iq_y, &out);
  }
  return out;
}

// Halfwords to words, low halfword first, padded with end codes to whole words.
inline std::vector<u32> ToWords(std::vector<u16> halfwords)
{
  if (halfwords.size() % 2)
    halfwords.push_back(END_OF_BLOCK);
  std::vector<u32> words(halfwords.size() / 2);
  for (size_t i = 0; i < words.size(); i++)
    words[i] = halfwords[i * 2] | (static_cast<u32>(halfwords[i * 2 + 1]) << 16);
  return words;
}

// Command words. Depth: 0 4-bit, 1 8-bit, 2 24-bit, 3 15-bit.
inline u32 DecodeCommand(u32 depth, bool is_signed, bool bit15, u32 parameter_words)
{
  return (1u << 29) | (depth << 27) | (is_signed ? (1u << 26) : 0u) | (bit15 ? (1u << 25) : 0u) |
         (parameter_words & 0xFFFFu);
}
inline u32 SetIqTabCommand(bool with_colour)
{
  return (2u << 29) | (with_colour ? 1u : 0u);
}
inline u32 SetScaleCommand()
{
  return 3u << 29;
}

// The parameters of a set-quantisation-tables command: luma table, then (with colour) the chroma table.
inline std::vector<u32> IqTabParameters(const std::array<u8, 64>& iq_y, const std::array<u8, 64>* iq_uv)
{
  std::vector<u32> words;
  const auto add = [&words](const std::array<u8, 64>& t)
  {
    for (u32 i = 0; i < 64; i += 4)
      words.push_back(t[i] | (t[i + 1] << 8) | (t[i + 2] << 16) | (static_cast<u32>(t[i + 3]) << 24));
  };
  add(iq_y);
  if (iq_uv)
    add(*iq_uv);
  return words;
}

inline std::vector<u32> ScaleParameters(const std::array<u16, 64>& m)
{
  return ToWords(std::vector<u16>(m.begin(), m.end()));
}

// A smooth test picture with a soft highlight, so chroma subsampling loses little.
inline Image16 TestImage()
{
  Image16 img{};
  for (u32 y = 0; y < 16; y++)
  {
    for (u32 x = 0; x < 16; x++)
    {
      const double dx = x - 9.5, dy = y - 6.0;
      const double spot = 60.0 * std::exp(-(dx * dx + dy * dy) / 18.0);
      img[y * 16 + x] = RGB{static_cast<u8>(std::clamp(40.0 + 9.0 * x + spot, 0.0, 255.0)),
                            static_cast<u8>(std::clamp(190.0 - 7.0 * y + spot, 0.0, 255.0)),
                            static_cast<u8>(std::clamp(90.0 + 4.0 * (x + y) + spot * 0.5, 0.0, 255.0))};
    }
  }
  return img;
}

} // namespace MDECEncoder

#include "util/cd_image/cd_ecc.h"

#include <array>

namespace CDEcc
{
namespace
{

constexpr u32 EDC_POLYNOMIAL_REFLECTED = 0xD8018001u;

constexpr std::array<u32, 256> MakeEDCTable()
{
  std::array<u32, 256> table = {};
  for (u32 i = 0; i < 256; i++)
  {
    u32 value = i;
    for (u32 bit = 0; bit < 8; bit++)
      value = (value >> 1) ^ ((value & 1) ? EDC_POLYNOMIAL_REFLECTED : 0);
    table[i] = value;
  }
  return table;
}

constexpr std::array<u32, 256> s_edc_table = MakeEDCTable();

// GF(2^8) over x^8 + x^4 + x^3 + x^2 + 1, with alpha = 2.
constexpr u8 MultiplyByAlpha(u8 value)
{
  return static_cast<u8>((value << 1) ^ ((value & 0x80) ? 0x1D : 0x00));
}

constexpr u8 Multiply(u8 a, u8 b)
{
  u8 result = 0;
  while (b != 0)
  {
    if (b & 1)
      result ^= a;
    a = MultiplyByAlpha(a);
    b >>= 1;
  }
  return result;
}

constexpr std::array<u8, 256> MakeAlphaTable()
{
  std::array<u8, 256> table = {};
  for (u32 i = 0; i < 256; i++)
    table[i] = MultiplyByAlpha(static_cast<u8>(i));
  return table;
}

// Dividing by (alpha + 1) solves the two parity equations for the first parity symbol.
constexpr std::array<u8, 256> MakeDivideByAlphaPlusOneTable()
{
  std::array<u8, 256> table = {};
  for (u32 i = 0; i < 256; i++)
    table[Multiply(static_cast<u8>(i), 3)] = static_cast<u8>(i);
  return table;
}

constexpr std::array<u8, 256> s_alpha_table = MakeAlphaTable();
constexpr std::array<u8, 256> s_divide_table = MakeDivideByAlphaPlusOneTable();

// The two parity symbols p0, p1 of an RS code word with check rows (1, ..., 1) and (alpha^(n-1), ..., 1), given
// the data symbols: sum of all = 0 and weighted sum = 0.
struct ParityAccumulator
{
  u8 sum = 0;
  u8 weighted = 0;

  void Add(u8 symbol)
  {
    sum ^= symbol;
    weighted = s_alpha_table[weighted] ^ symbol;
  }

  void Finish(u8* p0, u8* p1) const
  {
    // weighted holds the data weighted as if the parity positions were not there: shift it past them.
    const u8 s1 = s_alpha_table[s_alpha_table[weighted]];
    *p0 = s_divide_table[sum ^ s1];
    *p1 = sum ^ *p0;
  }
};

constexpr u32 DATA_START = 12;
constexpr u32 P_COLUMNS = 43;
constexpr u32 P_ROWS = 24;
constexpr u32 Q_DIAGONALS = 26;
constexpr u32 Q_LENGTH = 43;
constexpr u32 P_WORDS = P_COLUMNS * (P_ROWS + 2); // header, data and P: 1118 words
constexpr u32 P_PARITY_WORD = P_COLUMNS * P_ROWS; // 1032
constexpr u32 Q_PARITY_WORD = P_WORDS;            // 1118

} // namespace
} // namespace CDEcc

u32 CDEcc::ComputeEDC(const u8* data, std::size_t size, u32 edc)
{
  for (std::size_t i = 0; i < size; i++)
    edc = (edc >> 8) ^ s_edc_table[(edc ^ data[i]) & 0xFF];
  return edc;
}

void CDEcc::WriteEDC(u8* sector, std::size_t start, std::size_t size)
{
  const u32 edc = ComputeEDC(sector + start, size);
  u8* out = sector + start + size;
  out[0] = static_cast<u8>(edc);
  out[1] = static_cast<u8>(edc >> 8);
  out[2] = static_cast<u8>(edc >> 16);
  out[3] = static_cast<u8>(edc >> 24);
}

void CDEcc::GenerateECC(u8* sector)
{
  // The 16-bit words from byte 12 on are two independent byte planes, each coded the same way.
  u8* const words = sector + DATA_START;
  for (u32 plane = 0; plane < 2; plane++)
  {
    for (u32 column = 0; column < P_COLUMNS; column++)
    {
      ParityAccumulator acc;
      for (u32 row = 0; row < P_ROWS; row++)
        acc.Add(words[(row * P_COLUMNS + column) * 2 + plane]);
      acc.Finish(&words[(P_PARITY_WORD + column) * 2 + plane],
                 &words[(P_PARITY_WORD + P_COLUMNS + column) * 2 + plane]);
    }
  }

  for (u32 plane = 0; plane < 2; plane++)
  {
    for (u32 diagonal = 0; diagonal < Q_DIAGONALS; diagonal++)
    {
      ParityAccumulator acc;
      for (u32 i = 0; i < Q_LENGTH; i++)
        acc.Add(words[((44 * i + 43 * diagonal) % P_WORDS) * 2 + plane]);
      acc.Finish(&words[(Q_PARITY_WORD + diagonal) * 2 + plane],
                 &words[(Q_PARITY_WORD + Q_DIAGONALS + diagonal) * 2 + plane]);
    }
  }
}

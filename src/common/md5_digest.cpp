/*
 * Computes MD5 digests of input that arrives in pieces of any size. Update counts the bits, keeps
 * an incomplete 64-byte block in m_block and passes full blocks to Transform, which mixes them
 * into the four state words. Final pads the rest, appends the length and writes the state out,
 * while HashData runs the whole sequence on a fresh object.
 */
#include "common/md5_digest.h"

#include <cstring>
#include <limits>

namespace
{

// floor(abs(sin(i + 1)) * 2^32)
constexpr u32 s_sine_table[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation amounts, four per round.
constexpr u8 s_shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

ALWAYS_INLINE u32 RotateLeft(u32 v, u32 n)
{
  // n must be 1 to 31, as shifting a 32-bit value by 32 is undefined; the shift table stays within
  // 4 to 23.
  return (v << n) | (v >> (32 - n));
}

ALWAYS_INLINE u32 LoadLE32(const u8* p)
{
  // Works on any host byte order and alignment: the bytes 01 02 03 04 give 0x04030201.
  return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
         (static_cast<u32>(p[3]) << 24);
}

ALWAYS_INLINE void StoreLE32(u8* p, u32 v)
{
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
  p[2] = static_cast<u8>(v >> 16);
  p[3] = static_cast<u8>(v >> 24);
}

} // namespace

MD5Digest::MD5Digest()
{
  Reset();
}

void MD5Digest::Reset()
{
  m_state[0] = 0x67452301;
  m_state[1] = 0xefcdab89;
  m_state[2] = 0x98badcfe;
  m_state[3] = 0x10325476;
  m_bits[0] = 0;
  m_bits[1] = 0;
}

void MD5Digest::Transform(const u8* block)
{
  u32 x[16];
  for (u32 i = 0; i < 16; i++)
    x[i] = LoadLE32(block + i * 4);

  u32 a = m_state[0];
  u32 b = m_state[1];
  u32 c = m_state[2];
  u32 d = m_state[3];
  for (u32 i = 0; i < 64; i++)
  {
    const u32 round = i / 16;
    u32 f, g;
    // Each round reads all 16 words once in its own order: in round 1, i = 16, 17, 18 gives g = 1,
    // 6, 11.
    switch (round)
    {
    case 0:
      f = (b & c) | (~b & d);
      g = i;
      break;
    case 1:
      f = (b & d) | (c & ~d);
      g = (5 * i + 1) % 16;
      break;
    case 2:
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
      break;
    default:
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
      break;
    }

    // Uses the old a and b, so it must come before the words move along.
    const u32 rotated = RotateLeft(a + f + s_sine_table[i] + x[g], s_shifts[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b += rotated;
  }

  m_state[0] += a;
  m_state[1] += b;
  m_state[2] += c;
  m_state[3] += d;
}

void MD5Digest::Update(const void* data, u32 len)
{
  if (len == 0)
    return;

  const u8* in = static_cast<const u8*>(data);
  // Bytes waiting in m_block, taken before the length grows: after 70 bytes m_bits[0] is 560, and
  // 70 & 0x3F leaves 6.
  const u32 buffered = (m_bits[0] >> 3) & 0x3F;

  const u32 old_low = m_bits[0];
  m_bits[0] += len << 3;
  // A smaller sum means the low word wrapped. The high word also gets the bits that len << 3
  // pushed out: a len of 0x20000000 adds 0 to the low word and 1 to the high.
  if (m_bits[0] < old_low)
    m_bits[1]++;
  m_bits[1] += len >> 29;

  if (buffered != 0)
  {
    const u32 space = 64 - buffered;
    if (len < space)
    {
      std::memcpy(m_block + buffered, in, len);
      return;
    }

    std::memcpy(m_block + buffered, in, space);
    Transform(m_block);
    in += space;
    len -= space;
  }

  for (; len >= 64; in += 64, len -= 64)
    Transform(in);

  // m_block is free from its start here: it was either empty or has just been transformed.
  if (len > 0)
    std::memcpy(m_block, in, len);
}

void MD5Digest::Update(std::span<const u8> data)
{
  // One call adds fewer than 2^32 bytes; larger spans go in pieces.
  static constexpr std::size_t max_piece = std::numeric_limits<u32>::max() & ~static_cast<u32>(63);
  // Pieces are a multiple of 64 bytes, so splitting leaves the buffered count unchanged.
  while (data.size() > max_piece)
  {
    Update(data.data(), static_cast<u32>(max_piece));
    data = data.subspan(max_piece);
  }
  Update(data.data(), static_cast<u32>(data.size()));
}

void MD5Digest::Final(std::span<u8, DIGEST_SIZE> digest)
{
  u32 count = (m_bits[0] >> 3) & 0x3F;
  m_block[count++] = 0x80;

  // The length needs the last 8 bytes. With 55 bytes buffered, count is now 56 and it just fits;
  // with 60, count is 61, so this block is zero-filled and hashed, and the length goes into
  // another.
  if ((64 - count) < 8)
  {
    std::memset(m_block + count, 0, 64 - count);
    Transform(m_block);
    std::memset(m_block, 0, 56);
  }
  else
  {
    std::memset(m_block + count, 0, 56 - count);
  }

  StoreLE32(m_block + 56, m_bits[0]);
  StoreLE32(m_block + 60, m_bits[1]);
  Transform(m_block);

  for (u32 i = 0; i < 4; i++)
    StoreLE32(digest.data() + i * 4, m_state[i]);
}

std::array<u8, MD5Digest::DIGEST_SIZE> MD5Digest::HashData(std::span<const u8> data)
{
  std::array<u8, DIGEST_SIZE> digest;
  MD5Digest state;
  state.Update(data);
  state.Final(digest);
  return digest;
}

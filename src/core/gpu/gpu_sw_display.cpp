#include "core/gpu/gpu_sw_display.h"

#include "core/gpu/gpu.h"

#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{

using Image = GPUSWDisplay::Image;

// A direct read of the 16-bit display texture widens five bits so that full scale stays full scale.
constexpr u32 Expand5(u32 c)
{
  return (c << 3) | (c >> 2);
}

// What a pass samples from that texture: red and blue are five-bit channels, green is six bits holding the five
// above a copy of their top bit; each becomes the nearest eight-bit value.
constexpr u32 Sampled5(u32 c)
{
  return (c * 510u + 31u) / 62u;
}
constexpr u32 SampledGreen(u32 c)
{
  return (((c << 1) | (c >> 4)) * 510u + 63u) / 126u;
}

constexpr u32 XRGB(u32 r, u32 g, u32 b)
{
  return (r << 16) | (g << 8) | b;
}

ALWAYS_INLINE u32 DirectFromVRAM(u16 p)
{
  return XRGB(Expand5(p & 31u), Expand5((p >> 5) & 31u), Expand5((p >> 10) & 31u));
}

ALWAYS_INLINE u32 SampledFromVRAM(u16 p)
{
  return XRGB(Sampled5(p & 31u), SampledGreen((p >> 5) & 31u), Sampled5((p >> 10) & 31u));
}

void Resize(Image* image, u32 width, u32 height)
{
  image->width = width;
  image->height = height;
  image->pixels.resize(static_cast<size_t>(width) * height);
}

// Channels as a pass sees them (eight bits times the reciprocal of 255), and its output stored back into eight bits,
// the nearest value with ties to even: the device's conversions, whose rounding decides halves.
struct Colour
{
  float c[3];
};

ALWAYS_INLINE float UnormToFloat(u32 v)
{
  return static_cast<float>(v) * (1.0f / 255.0f);
}

ALWAYS_INLINE u32 FloatToUnorm(float f)
{
  // Adding 2^23 leaves no fraction bits, so the float addition rounds to the nearest integer, ties to even, without
  // a call to nearbyint.
  constexpr float ROUND = 8388608.0f;
  f = std::clamp(f, 0.0f, 1.0f);
  return static_cast<u32>((f * 255.0f + ROUND) - ROUND);
}

ALWAYS_INLINE Colour ToColour(u32 xrgb)
{
  return {{UnormToFloat((xrgb >> 16) & 0xFFu), UnormToFloat((xrgb >> 8) & 0xFFu), UnormToFloat(xrgb & 0xFFu)}};
}

ALWAYS_INLINE u32 FromColour(const Colour& c)
{
  return XRGB(FloatToUnorm(c.c[0]), FloatToUnorm(c.c[1]), FloatToUnorm(c.c[2]));
}

// A texel load: outside the image, or from an image never written, reads zero.
ALWAYS_INLINE u32 Load(const Image& image, s32 x, s32 y)
{
  if (x < 0 || y < 0 || static_cast<u32>(x) >= image.width || static_cast<u32>(y) >= image.height)
    return 0;
  return image.pixels[static_cast<size_t>(y) * image.width + static_cast<u32>(x)];
}

// A pixel's channels as a pass reads them, in lanes blue, green, red, 0.
ALWAYS_INLINE __m128 ChannelsOf(u32 xrgb)
{
  const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(xrgb));
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero);
  return _mm_mul_ps(_mm_cvtepi32_ps(words), _mm_set1_ps(1.0f / 255.0f));
}

// Lanes blue, green, red stored as the pass stores them (FloatToUnorm), as an XRGB8888 word.
ALWAYS_INLINE u32 PixelOf(__m128 bgr)
{
  constexpr float ROUND = 8388608.0f;
  const __m128 clamped = _mm_min_ps(_mm_max_ps(bgr, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  const __m128 rounded =
      _mm_sub_ps(_mm_add_ps(_mm_mul_ps(clamped, _mm_set1_ps(255.0f)), _mm_set1_ps(ROUND)), _mm_set1_ps(ROUND));
  const __m128i words = _mm_cvttps_epi32(rounded);
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(words, words), words);
  return static_cast<u32>(_mm_cvtsi128_si32(bytes)) & 0xFFFFFFu;
}

// Half the sum of two channels, as a pass averages them.
ALWAYS_INLINE float Half(float a, float b)
{
  return (a + b) * 0.5f;
}

// ---------------------------------------------------------------------------------------------------------------------
// Copy-out rows. A row's pixels that do not wrap at VRAM's right edge go through vectors; the rest one at a time.

constexpr u32 ROW_BYTES = VRAM_WIDTH * sizeof(u16);

// width 15-bit pixels of a row from column src_x (wrapping), as they are and as XRGB8888.
void Copy15Scalar(const u16* src_row, u32 src_x, u32 width, u16* raw, u32* dst)
{
  for (u32 col = 0; col < width; col++)
  {
    const u16 p = src_row[(src_x + col) & VRAM_WIDTH_MASK];
    raw[col] = p;
    dst[col] = DirectFromVRAM(p);
  }
}

// width 24-bit pixels of a row from byte offset start (wrapping at the row's end), as XRGB8888.
void Copy24Scalar(const u8* bytes, u32 start, u32 width, u32* dst)
{
  constexpr u32 ROW_BYTES_MASK = ROW_BYTES - 1;
  u32 offset = start;
  for (u32 col = 0; col < width; col++, offset += 3)
  {
    // Halfwords are little-endian, so the row's bytes are the host's bytes in order.
    dst[col] = XRGB(bytes[offset & ROW_BYTES_MASK], bytes[(offset + 1) & ROW_BYTES_MASK],
                    bytes[(offset + 2) & ROW_BYTES_MASK]);
  }
}

// The pixels from src_x a 15-bit row copies in steps of eight: those before the right edge.
ALWAYS_INLINE u32 VectorColumns15(u32 src_x, u32 width)
{
  return ((src_x < VRAM_WIDTH) ? std::min(width, VRAM_WIDTH - src_x) : 0) & ~7u;
}

// Five-bit channels in 16-bit lanes widened to eight bits.
ALWAYS_INLINE __m128i Expand5x8(__m128i c)
{
  return _mm_or_si128(_mm_slli_epi16(c, 3), _mm_srli_epi16(c, 2));
}

void Copy15SSE2(const u16* src_row, u32 src_x, u32 width, u16* raw, u32* dst)
{
  const u32 vector_width = VectorColumns15(src_x, width);
  const __m128i five = _mm_set1_epi16(31);
  for (u32 col = 0; col < vector_width; col += 8)
  {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src_row + src_x + col));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(raw + col), p);
    const __m128i r = Expand5x8(_mm_and_si128(p, five));
    const __m128i g = Expand5x8(_mm_and_si128(_mm_srli_epi16(p, 5), five));
    const __m128i b = Expand5x8(_mm_and_si128(_mm_srli_epi16(p, 10), five));
    const __m128i low = _mm_or_si128(_mm_slli_epi16(g, 8), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + col), _mm_unpacklo_epi16(low, r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + col + 4), _mm_unpackhi_epi16(low, r));
  }
  Copy15Scalar(src_row, src_x + vector_width, width - vector_width, raw + vector_width, dst + vector_width);
}

// Four pixels from the first 12 of 16 bytes: each pixel's dword, its red and blue swapped and its top byte cleared.
ALWAYS_INLINE __m128i Pixels24SSE2(__m128i v)
{
  const __m128i p01 = _mm_unpacklo_epi32(v, _mm_srli_si128(v, 3));
  const __m128i p23 = _mm_unpacklo_epi32(_mm_srli_si128(v, 6), _mm_srli_si128(v, 9));
  const __m128i p = _mm_unpacklo_epi64(p01, p23);
  const __m128i byte = _mm_set1_epi32(0xFF);
  const __m128i red = _mm_slli_epi32(_mm_and_si128(p, byte), 16);
  const __m128i green = _mm_and_si128(p, _mm_set1_epi32(0xFF00));
  const __m128i blue = _mm_and_si128(_mm_srli_epi32(p, 16), byte);
  return _mm_or_si128(_mm_or_si128(red, green), blue);
}

void Copy24SSE2(const u8* bytes, u32 start, u32 width, u32* dst)
{
  // Each step reads 16 bytes for 12: the last step's read must end inside the row.
  u32 col = 0;
  for (; col + 4 <= width && start + col * 3 + 16 <= ROW_BYTES; col += 4)
  {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + start + col * 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + col), Pixels24SSE2(v));
  }
  Copy24Scalar(bytes, start + col * 3, width - col, dst + col);
}

#define AVX2_FN __attribute__((target("avx2")))

AVX2_FN ALWAYS_INLINE __m256i Expand5x32(__m256i c)
{
  return _mm256_or_si256(_mm256_slli_epi32(c, 3), _mm256_srli_epi32(c, 2));
}

AVX2_FN void Copy15AVX2(const u16* src_row, u32 src_x, u32 width, u16* raw, u32* dst)
{
  const u32 vector_width = VectorColumns15(src_x, width);
  const __m256i five = _mm256_set1_epi32(31);
  for (u32 col = 0; col < vector_width; col += 8)
  {
    const __m128i p16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src_row + src_x + col));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(raw + col), p16);
    const __m256i p = _mm256_cvtepu16_epi32(p16);
    const __m256i r = Expand5x32(_mm256_and_si256(p, five));
    const __m256i g = Expand5x32(_mm256_and_si256(_mm256_srli_epi32(p, 5), five));
    const __m256i b = Expand5x32(_mm256_and_si256(_mm256_srli_epi32(p, 10), five));
    const __m256i xrgb = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r, 16), _mm256_slli_epi32(g, 8)), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + col), xrgb);
  }
  Copy15Scalar(src_row, src_x + vector_width, width - vector_width, raw + vector_width, dst + vector_width);
}

AVX2_FN void Copy24AVX2(const u8* bytes, u32 start, u32 width, u32* dst)
{
  // Pixel k of a 12-byte group: blue, green, red from bytes 3k+2, 3k+1, 3k; the top byte zero.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2, 1, 0, -1, 5, 4, 3, -1,
                                         8, 7, 6, -1, 11, 10, 9, -1);
  // Each step reads 28 bytes for 24 (two 16-byte reads 12 apart): the last must end inside the row.
  u32 col = 0;
  for (; col + 8 <= width && start + col * 3 + 28 <= ROW_BYTES; col += 8)
  {
    const u8* src = bytes + start + col * 3;
    const __m256i v =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 12)), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + col), _mm256_shuffle_epi8(v, order));
  }
  Copy24SSE2(bytes, start + col * 3, width - col, dst + col);
}
#undef AVX2_FN

bool HostHasAVX2()
{
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

const bool s_host_has_avx2 = HostHasAVX2();
GPUSWDisplay::CopyForm s_copy_form = s_host_has_avx2 ? GPUSWDisplay::CopyForm::AVX2 : GPUSWDisplay::CopyForm::SSE2;

} // namespace

GPUSWDisplay::CopyForm GPUSWDisplay::SetCopyForm(CopyForm form)
{
  s_copy_form = (form == CopyForm::AVX2 && !s_host_has_avx2) ? CopyForm::SSE2 : form;
  return s_copy_form;
}

void GPUSWDisplay::Clear()
{
  Resize(&m_picture, 0, 0);
  m_picture15.clear();
}

void GPUSWDisplay::DropHistory()
{
  for (Image& field : m_fields)
    Resize(&field, 0, 0);
  Resize(&m_woven, 0, 0);
  m_field_ring.Clear();
}

void GPUSWDisplay::CopyOut(u32 src_x, u32 src_y, u32 skip_x, u32 width, u32 height, u32 line_skip, bool is_24bit)
{
  Resize(&m_picture, width, height);
  u32* dst = m_picture.pixels.data();
  if (is_24bit)
  {
    m_picture15.clear();
    const auto copy = (s_copy_form == CopyForm::AVX2)   ? Copy24AVX2
                      : (s_copy_form == CopyForm::SSE2) ? Copy24SSE2
                                                        : Copy24Scalar;
    // The start wraps into the row as every later byte does.
    const u32 start = (2 * src_x + 3 * skip_x) & (ROW_BYTES - 1);
    for (u32 row = 0; row < height; row++, dst += width)
    {
      const u8* bytes =
          reinterpret_cast<const u8*>(&g_vram[((src_y + (row << line_skip)) & VRAM_HEIGHT_MASK) * VRAM_WIDTH]);
      copy(bytes, start, width, dst);
    }
    return;
  }

  m_picture15.resize(static_cast<size_t>(width) * height);
  u16* raw = m_picture15.data();
  const auto copy = (s_copy_form == CopyForm::AVX2)   ? Copy15AVX2
                    : (s_copy_form == CopyForm::SSE2) ? Copy15SSE2
                                                      : Copy15Scalar;
  const u32 start = src_x & VRAM_WIDTH_MASK;
  for (u32 row = 0; row < height; row++, dst += width, raw += width)
    copy(&g_vram[((src_y + (row << line_skip)) & VRAM_HEIGHT_MASK) * VRAM_WIDTH], start, width, raw, dst);
}

void GPUSWDisplay::ExtractField(Image* out) const
{
  Resize(out, m_picture.width, m_picture.height);
  if (m_picture15.empty())
  {
    std::copy(m_picture.pixels.begin(), m_picture.pixels.end(), out->pixels.begin());
    return;
  }
  std::transform(m_picture15.begin(), m_picture15.end(), out->pixels.begin(), SampledFromVRAM);
}

void GPUSWDisplay::Deinterlace(DisplayDeinterlacingMode mode, u32 field, u32 frame)
{
  if (m_picture.IsEmpty())
    return;

  switch (mode)
  {
  case DisplayDeinterlacingMode::Weave:
    Weave(field);
    break;
  case DisplayDeinterlacingMode::Blend:
    Blend(frame);
    break;
  case DisplayDeinterlacingMode::Adaptive:
    Adaptive(field, frame);
    break;
  default:
    // The field is shown as it is.
    return;
  }
  m_picture15.clear();
}

void GPUSWDisplay::Weave(u32 field)
{
  const u32 width = m_picture.width, height = m_picture.height * 2;
  if (m_woven.width != width || m_woven.height != height)
  {
    // A new size starts black and keeps what the old picture covered of it.
    Image resized;
    Resize(&resized, width, height);
    std::fill(resized.pixels.begin(), resized.pixels.end(), 0u);
    const u32 copy_w = std::min(width, m_woven.width), copy_h = std::min(height, m_woven.height);
    for (u32 y = 0; y < copy_h; y++)
    {
      std::copy_n(&m_woven.pixels[static_cast<size_t>(y) * m_woven.width], copy_w,
                  &resized.pixels[static_cast<size_t>(y) * width]);
    }
    m_woven = std::move(resized);
  }

  ExtractField(&m_output);
  // The other field's rows keep what the previous frames wrote.
  for (u32 y = field & 1u; y < height; y += 2)
  {
    std::copy_n(&m_output.pixels[static_cast<size_t>(y / 2) * width], width,
                &m_woven.pixels[static_cast<size_t>(y) * width]);
  }
  m_picture = m_woven;
}

u32 GPUSWDisplay::StoreField(u32 frame, u32 slots)
{
  // A dropped field reads as one never made, as the device's missing texture.
  const u32 current = m_field_ring.Store(frame, slots, [this](u32 slot) { Resize(&m_fields[slot], 0, 0); });
  ExtractField(&m_fields[current]);
  return current;
}

void GPUSWDisplay::Blend(u32 frame)
{
  const u32 current = StoreField(frame, 2);
  const Image& now = m_fields[current];
  const Image& before = m_fields[(current + 1) % 2];

  Resize(&m_picture, now.width, now.height);
  u32* dst = m_picture.pixels.data();
  for (u32 y = 0; y < now.height; y++)
  {
    for (u32 x = 0; x < now.width; x++)
    {
      const Colour a = ToColour(now.pixels[static_cast<size_t>(y) * now.width + x]);
      const Colour b = ToColour(Load(before, static_cast<s32>(x), static_cast<s32>(y)));
      *(dst++) = FromColour({{Half(a.c[0], b.c[0]), Half(a.c[1], b.c[1]), Half(a.c[2], b.c[2])}});
    }
  }
}

void GPUSWDisplay::Adaptive(u32 field, u32 frame)
{
  const u32 current = StoreField(frame, 4);
  const Image& now = m_fields[current];
  const Image& previous = m_fields[(current + 3) % 4];
  const Image& two_back = m_fields[(current + 2) % 4];
  const Image& three_back = m_fields[(current + 1) % 4];

  // A channel moved when it changed by more than this between fields of the same parity.
  constexpr float SENSITIVITY = 0.08f;
  const u32 width = now.width, height = now.height * 2;
  Resize(&m_picture, width, height);
  u32* dst = m_picture.pixels.data();
  for (u32 y = 0; y < height; y++)
  {
    const s32 fy = static_cast<s32>(y >> 1);
    for (u32 x = 0; x < width; x++)
    {
      const s32 fx = static_cast<s32>(x);
      if ((y & 1u) == field)
      {
        *(dst++) = Load(now, fx, fy);
        continue;
      }

      const Colour hn = ToColour(Load(now, fx, fy - 1)), ln = ToColour(Load(now, fx, fy + 1));
      const Colour cn = ToColour(Load(previous, fx, fy));
      const Colour ho = ToColour(Load(two_back, fx, fy - 1)), lo = ToColour(Load(two_back, fx, fy + 1));
      const Colour co = ToColour(Load(three_back, fx, fy));
      float motion = -1.0f;
      for (u32 i = 0; i < 3; i++)
      {
        const float mh = std::abs(hn.c[i] - ho.c[i]) - SENSITIVITY;
        const float mc = std::abs(cn.c[i] - co.c[i]) - SENSITIVITY;
        const float ml = std::abs(ln.c[i] - lo.c[i]) - SENSITIVITY;
        motion = std::max(motion, std::max(std::max(mh, mc), ml));
      }

      if (y > 0 && motion > 0.0f)
        *(dst++) = FromColour({{Half(hn.c[0], ln.c[0]), Half(hn.c[1], ln.c[1]), Half(hn.c[2], ln.c[2])}});
      else
        *(dst++) = Load(previous, fx, fy);
    }
  }
}

void GPUSWDisplay::SmoothChroma()
{
  if (m_picture.IsEmpty() || !m_picture15.empty())
    return;

  // The pass's sums in its order and precision, so that its halves round the same; the source file is built without
  // fused multiply-adds, which the device does not use here. A pixel's channels are the lanes blue, green, red, 0 of
  // one vector: each lane takes the steps the pass takes on that channel.
  const u32 width = m_picture.width, height = m_picture.height;
  const s32 last_x = static_cast<s32>(width) - 1, last_y = static_cast<s32>(height) - 1;

  // Blocks start on even columns and rows, and on the last ones; a block on the last column or row repeats it.
  // Block (s, t) is at index ((t + 1) / 2, (s + 1) / 2).
  const u32 block_cols = static_cast<u32>(last_x + 1) / 2 + 1, block_rows = static_cast<u32>(last_y + 1) / 2 + 1;
  m_blocks.resize(static_cast<size_t>(block_cols) * block_rows * 4);
  const u32* pixels = m_picture.pixels.data();
  for (u32 by = 0; by < block_rows; by++)
  {
    const s32 py = std::min(static_cast<s32>(by * 2), last_y), qy = std::min(py + 1, last_y);
    const u32* row_p = &pixels[static_cast<size_t>(py) * width];
    const u32* row_q = &pixels[static_cast<size_t>(qy) * width];
    float* out = &m_blocks[static_cast<size_t>(by) * block_cols * 4];
    for (u32 bx = 0; bx < block_cols; bx++, out += 4)
    {
      const s32 px = std::min(static_cast<s32>(bx * 2), last_x), qx = std::min(px + 1, last_x);
      const __m128 sum =
          _mm_add_ps(_mm_add_ps(_mm_add_ps(ChannelsOf(row_p[px]), ChannelsOf(row_q[px])), ChannelsOf(row_p[qx])),
                     ChannelsOf(row_q[qx]));
      _mm_storeu_ps(out, _mm_mul_ps(sum, _mm_set1_ps(0.25f)));
    }
  }

  // Dot products with the rows of the colour-space matrices, in lanes blue, green, red.
  const __m128 to_y = _mm_setr_ps(0.114f, 0.587f, 0.299f, 0.0f);
  const __m128 to_u = _mm_setr_ps(0.436f, -0.28886f, -0.14713f, 0.0f);
  const __m128 to_v = _mm_setr_ps(-0.10001f, -0.51499f, 0.615f, 0.0f);
  // Back to blue, green, red: y + k1 * (u, u, v), then plus k2 * v, which only green takes (plus zero elsewhere).
  const __m128 first_k = _mm_setr_ps(2.03211f, -0.39465f, 1.13983f, 0.0f);
  const __m128 second_k = _mm_setr_ps(0.0f, -0.58060f, 0.0f, 0.0f);
  const auto lerp = [](__m128 x, __m128 y, float w)
  { return _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(1.0f - w)), _mm_mul_ps(y, _mm_set1_ps(w))); };

  m_output.width = width;
  m_output.height = height;
  m_output.pixels.resize(m_picture.pixels.size());
  u32* dst = m_output.pixels.data();
  for (s32 y = 0; y <= last_y; y++)
  {
    const s32 base_y = y - 1;
    const s32 low_y = std::max(base_y & ~1, 0), high_y = std::min(low_y + 2, last_y);
    const float wy = static_cast<float>(base_y & 1) * 0.5f + 0.25f;
    const float* low_row = &m_blocks[static_cast<size_t>((low_y + 1) / 2) * block_cols * 4];
    const float* high_row = &m_blocks[static_cast<size_t>((high_y + 1) / 2) * block_cols * 4];
    const u32* src = &pixels[static_cast<size_t>(y) * width];
    for (s32 x = 0; x <= last_x; x++)
    {
      const s32 base_x = x - 1;
      const s32 low_x = std::max(base_x & ~1, 0), high_x = std::min(low_x + 2, last_x);
      const float wx = static_cast<float>(base_x & 1) * 0.5f + 0.25f;
      const size_t lo = static_cast<size_t>((low_x + 1) / 2) * 4, hi = static_cast<size_t>((high_x + 1) / 2) * 4;
      const __m128 top = lerp(_mm_loadu_ps(&low_row[lo]), _mm_loadu_ps(&low_row[hi]), wx);
      const __m128 bottom = lerp(_mm_loadu_ps(&high_row[lo]), _mm_loadu_ps(&high_row[hi]), wx);
      const __m128 smoothed = lerp(top, bottom, wy);

      // The pixel's brightness with the smoothed colour difference; each dot product sums red, green, then blue.
      __m128 py = _mm_mul_ps(ChannelsOf(src[x]), to_y);
      __m128 pu = _mm_mul_ps(smoothed, to_u);
      __m128 pv = _mm_mul_ps(smoothed, to_v);
      __m128 zero = _mm_setzero_ps();
      _MM_TRANSPOSE4_PS(py, pu, pv, zero);
      const __m128 yuv = _mm_add_ps(_mm_add_ps(pv, pu), py);
      const __m128 luma = _mm_shuffle_ps(yuv, yuv, _MM_SHUFFLE(0, 0, 0, 0));
      const __m128 uuv = _mm_shuffle_ps(yuv, yuv, _MM_SHUFFLE(3, 2, 1, 1));
      const __m128 vvv = _mm_shuffle_ps(yuv, yuv, _MM_SHUFFLE(2, 2, 2, 2));
      const __m128 rgb = _mm_add_ps(_mm_add_ps(luma, _mm_mul_ps(first_k, uuv)), _mm_mul_ps(second_k, vvv));
      *(dst++) = PixelOf(rgb);
    }
  }
  std::swap(m_picture.pixels, m_output.pixels);
}

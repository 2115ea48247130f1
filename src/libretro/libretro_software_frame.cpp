#include "libretro/libretro_software_frame.h"

#include "util/gpu_device/gpu_device.h"

#include "core/gpu/gpu_sw.h"

#include <emmintrin.h>

#include <cstring>

namespace LibretroSoftwareFrame
{
namespace
{
using Format = GPUTexture::Format;

// Widens a five-bit channel so that full scale stays full scale.
constexpr u32 Expand5(u32 c)
{
  return (c << 3) | (c >> 2);
}

// The software renderer's RGB565 keeps VRAM's five green bits above a zero bit: widen them as five bits, so that a
// picture reads the same whichever 15-bit format the device took.
ALWAYS_INLINE u32 XRGBFromRGB565(u32 p)
{
  return (Expand5((p >> 11) & 31) << 16) | (Expand5((p >> 6) & 31) << 8) | Expand5(p & 31);
}

ALWAYS_INLINE u32 XRGBFrom5551(u32 p)
{
  return (Expand5((p >> 10) & 31) << 16) | (Expand5((p >> 5) & 31) << 8) | Expand5(p & 31);
}

// Five-bit channels in 16-bit lanes widened to eight bits, as Expand5.
ALWAYS_INLINE __m128i Expand5x8(__m128i c)
{
  return _mm_or_si128(_mm_slli_epi16(c, 3), _mm_srli_epi16(c, 2));
}

// Eight 16-bit texels to XRGB8888 in one step: red's five bits at R_SHIFT, green's at G_SHIFT, blue's at bit 0.
template<int R_SHIFT, int G_SHIFT>
ALWAYS_INLINE void XRGBFrom16x8(const u8* src, u32* out)
{
  const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i mask = _mm_set1_epi16(31);
  const __m128i r = Expand5x8(_mm_and_si128(_mm_srli_epi16(p, R_SHIFT), mask));
  const __m128i g = Expand5x8(_mm_and_si128(_mm_srli_epi16(p, G_SHIFT), mask));
  const __m128i b = Expand5x8(_mm_and_si128(p, mask));
  // Green and blue form each pixel's low halfword, red its high one.
  const __m128i gb = _mm_or_si128(_mm_slli_epi16(g, 8), b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(gb, r));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(gb, r));
}

// Four RGBA8 texels to XRGB8888: red and blue change places, alpha is dropped.
ALWAYS_INLINE void XRGBFromRGBA8x4(const u8* src, u32* out)
{
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i rb = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, low), 16), _mm_and_si128(_mm_srli_epi32(v, 16), low));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(rb, _mm_and_si128(v, _mm_set1_epi32(0xFF00))));
}

ALWAYS_INLINE void XRGBFromBGRA8x4(const u8* src, u32* out)
{
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_and_si128(v, _mm_set1_epi32(0xFFFFFF)));
}

// One pass over the rows: STEP pixels at a time, then the row's last pixels one by one.
template<typename Pixel, u32 STEP, typename ConvertStep, typename Convert>
void ConvertRows(const u8* rows, u32 pitch, u32 width, u32 height, u32* out, ConvertStep convert_step, Convert convert)
{
  for (u32 y = 0; y < height; y++, rows += pitch)
  {
    const u8* src = rows;
    u32 x = 0;
    for (; x + STEP <= width; x += STEP, src += STEP * sizeof(Pixel), out += STEP)
      convert_step(src, out);
    for (; x < width; x++, src += sizeof(Pixel))
    {
      Pixel p;
      std::memcpy(&p, src, sizeof(p));
      *(out++) = convert(p);
    }
  }
}

} // namespace

bool ConvertToXRGB8888(const void* pixels, u32 pitch, u32 width, u32 height, Format format, u32* out)
{
  const u8* rows = static_cast<const u8*>(pixels);
  switch (format)
  {
  case Format::RGBA8:
    ConvertRows<u32, 4>(rows, pitch, width, height, out, XRGBFromRGBA8x4,
                        [](u32 v) { return ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu); });
    return true;

  case Format::BGRA8:
    ConvertRows<u32, 4>(rows, pitch, width, height, out, XRGBFromBGRA8x4, [](u32 v) { return v & 0xFFFFFFu; });
    return true;

  case Format::RGB565:
    ConvertRows<u16, 8>(rows, pitch, width, height, out, XRGBFrom16x8<11, 6>, [](u16 v) { return XRGBFromRGB565(v); });
    return true;

  case Format::RGB5551:
    ConvertRows<u16, 8>(rows, pitch, width, height, out, XRGBFrom16x8<10, 5>, [](u16 v) { return XRGBFrom5551(v); });
    return true;

  default:
    return false;
  }
}

bool Read(std::vector<u32>* readback, std::vector<u32>* out, u32* width, u32* height)
{
  if (!g_gpu)
    return false;

  if (!g_gpu_device)
  {
    GPU_SW* sw = dynamic_cast<GPU_SW*>(g_gpu);
    if (!sw || sw->GetCPUPicture().IsEmpty())
      return false;
    const GPUSWDisplay::Image& picture = sw->GetCPUPicture();
    out->assign(picture.pixels.begin(), picture.pixels.end());
    *width = picture.width;
    *height = picture.height;
    return true;
  }

  u32 pitch = 0, w = 0, h = 0;
  Format format = Format::Unknown;
  if (!g_gpu->ReadDisplayTexture(readback, &pitch, &w, &h, &format))
    return false;

  out->resize(static_cast<size_t>(w) * h);
  if (!ConvertToXRGB8888(readback->data(), pitch, w, h, format, out->data()))
    return false;

  *width = w;
  *height = h;
  return true;
}

} // namespace LibretroSoftwareFrame

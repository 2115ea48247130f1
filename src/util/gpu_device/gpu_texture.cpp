/*
 * Keeps the shape and format arithmetic that texture back ends share, and moves pixels between row
 * layouts on the CPU. Sizes derive from one format table, which feeds upload pitches, download
 * offsets and the running VRAM total that construction raises and destruction lowers. Clears are
 * only recorded here, as a state plus 32 raw bits that hold either a colour or a depth. Downloads
 * run in a fixed order: flush pending copies, map the buffer, then copy rows out.
 */
#include "util/gpu_device/gpu_texture.h"

#include "common/log.h"

#include "util/gpu_device/gpu_device.h"

#include <bit>
#include <cstring>

LOG_CHANNEL(GPUTexture);

namespace
{
struct FormatInfo
{
  const char* name;
  u8 pixel_size;
};
} // namespace

// Indexed by the numeric value of GPUTexture::Format, so rows must stay in the enum's order. A new
// format needs its row at the same position; a row missing at the end would be zero-filled and
// give a null name.
static constexpr std::array<FormatInfo, static_cast<size_t>(GPUTexture::Format::MaxCount)> s_format_info = {{
    {"Unknown", 0}, {"RGBA8", 4},   {"BGRA8", 4},    {"RGB565", 2},  {"RGB5551", 2}, {"R8", 1},    {"D16", 2},
    {"D24S8", 4},   {"D32F", 4},    {"D32FS8S", 8},  {"R16", 2},     {"R16I", 2},    {"R16U", 2},  {"R16F", 2},
    {"R32I", 4},    {"R32U", 4},    {"R32F", 4},     {"RG8", 2},     {"RG16", 2},    {"RG16F", 2}, {"RG32F", 8},
    {"RGBA16", 8},  {"RGBA16F", 8}, {"RGBA32F", 16}, {"RGB10A2", 4},
}};

// Values outside the table fall back to row 0, so MaxCount or a bad cast gives "Unknown" with a
// pixel size of 0 instead of reading past the end.
static const FormatInfo& GetFormatInfo(GPUTexture::Format format)
{
  const size_t index = static_cast<size_t>(format);
  return s_format_info[(index < s_format_info.size()) ? index : 0];
}

// The members are set before the body runs, so GetVRAMUsage() already sees the final shape.
GPUTexture::GPUTexture(u16 width, u16 height, u8 layers, u8 levels, u8 samples, Type type, Format format)
    : m_width(width), m_height(height), m_layers(layers), m_levels(levels), m_samples(samples), m_type(type),
      m_format(format)
{
  GPUDevice::s_total_vram_usage += GetVRAMUsage();
}

// Subtracts a freshly computed size, not a stored one. The total only balances if shape and format
// are the same as at construction, so derived classes must not change them.
GPUTexture::~GPUTexture()
{
  GPUDevice::s_total_vram_usage -= GetVRAMUsage();
}

const char* GPUTexture::GetFormatName(Format format)
{
  return GetFormatInfo(format).name;
}

u32 GPUTexture::GetPixelSize(Format format)
{
  return GetFormatInfo(format).pixel_size;
}

// The enum has no block-compressed formats, so a block is a single pixel and its byte count is the
// pixel size.
u32 GPUTexture::GetCompressedBytesPerBlock(Format format)
{
  return GetPixelSize(format);
}

u32 GPUTexture::GetCompressedBlockSize(Format format)
{
  return 1;
}

bool GPUTexture::IsCompressedFormat(Format format)
{
  return false;
}

bool GPUTexture::IsDepthFormat(Format format)
{
  return (format == Format::D16 || format == Format::D24S8 || format == Format::D32F || format == Format::D32FS8S);
}

bool GPUTexture::IsDepthStencilFormat(Format format)
{
  return (format == Format::D24S8 || format == Format::D32FS8S);
}

u32 GPUTexture::CalcUploadPitch(Format format, u32 width)
{
  return width * GetPixelSize(format);
}

// Converts bytes per row to pixels per row, rounding up so that a partial pixel still counts: with
// 4-byte pixels, a pitch of 1026 gives (1026 + 3) / 4 = 257. A pixel size of 0 returns 0, which
// avoids dividing by zero.
u32 GPUTexture::CalcUploadRowLengthFromPitch(Format format, u32 pitch)
{
  const u32 pixel_size = GetPixelSize(format);
  return (pixel_size > 0) ? ((pitch + pixel_size - 1) / pixel_size) : 0;
}

u32 GPUTexture::CalcUploadSize(Format format, u32 height, u32 pitch)
{
  return height * pitch;
}

// Only meaningful after a depth clear was recorded: the same field holds RGBA8 bits for colour
// clears, and nothing marks which kind it is.
float GPUTexture::GetClearDepth() const
{
  return std::bit_cast<float>(m_clear_value);
}

// Stores the float's bit pattern, not a converted number, so 1.0 is kept as 0x3F800000 and
// GetClearDepth() returns exactly what was passed.
void GPUTexture::SetClearDepth(float depth)
{
  m_state = ContentState::ClearPending;
  m_clear_value = std::bit_cast<u32>(depth);
}

std::array<float, 4> GPUTexture::GetUNormClearColor() const
{
  return GPUDevice::RGBA8ToFloat(m_clear_value);
}

// Sums the texels of each mip level, then multiplies by bytes, layers and samples. A 256x256 RGBA8
// texture with 3 levels, one layer and one sample has 65536 + 16384 + 4096 = 86016 texels, or
// 344064 bytes. Driver padding is not counted.
size_t GPUTexture::GetVRAMUsage() const
{
  const size_t per_texel = static_cast<size_t>(GetPixelSize(m_format)) * m_layers * m_samples;
  size_t texels = 0;
  for (u32 level = 0; level < m_levels; level++)
    texels += static_cast<size_t>(GetMipWidth(level)) * GetMipHeight(level);
  return texels * per_texel;
}

void GPUTexture::MakeReadyForSampling() {}

bool GPUTexture::ValidateConfig(u32 width, u32 height, u32 layers, u32 levels, u32 samples, Type type, Format format)
{
  // These limits are the largest values the u16 and u8 members can hold, so a shape that passes
  // can be narrowed for the constructor without losing bits.
  if (width > MAX_WIDTH || height > MAX_HEIGHT || layers > MAX_LAYERS || levels > MAX_LEVELS || samples > MAX_SAMPLES)
  {
    ERROR_LOG("Invalid dimensions: {}x{}x{} {} {}.", width, height, layers, levels, samples);
    return false;
  }

  // Without a device the limit is 0, so any non-zero width or height is refused. The sample check
  // below works the same way.
  const u32 max_texture_size = g_gpu_device ? g_gpu_device->GetMaxTextureSize() : 0;
  if (width > max_texture_size || height > max_texture_size)
  {
    ERROR_LOG("Texture width ({}) or height ({}) exceeds max texture size ({}).", width, height, max_texture_size);
    return false;
  }

  const u32 max_samples = g_gpu_device ? g_gpu_device->GetMaxMultisamples() : 0;
  if (samples > max_samples)
  {
    ERROR_LOG("Texture samples ({}) exceeds max samples ({}).", samples, max_samples);
    return false;
  }

  if (samples > 1 && levels > 1)
  {
    ERROR_LOG("Multisampled textures can't have mip levels.");
    return false;
  }

  if (samples > 1 && type != Type::RenderTarget && type != Type::DepthStencil)
  {
    ERROR_LOG("Multisampled textures must be render targets or depth stencil targets.");
    return false;
  }

  // Every other type lands here, RWTexture and Unknown included, and is held to one layer and one
  // level.
  if (type != Type::Texture && type != Type::DynamicTexture)
  {
    if (layers > 1)
    {
      ERROR_LOG("Texture arrays are not supported on targets.");
      return false;
    }
    if (levels > 1)
    {
      ERROR_LOG("Mipmaps are not supported on targets.");
      return false;
    }
  }

  return true;
}

// RGBA8 is left alone and BGRA8 is swapped in place, both keeping their stride. The 16-bit formats
// replace the buffer and the stride together. An unhandled format returns false with both
// untouched.
bool GPUTexture::ConvertTextureDataToRGBA8(u32 width, u32 height, std::vector<u32>& texture_data,
                                           u32& texture_data_stride, Format format)
{
  // Widening repeats a channel's top bits into the gap, so that full scale stays full scale and the steps stay even.
  const auto expand5 = [](u32 c) { return (c << 3) | (c >> 2); };
  // Full scale checks out in both helpers: 31 becomes 248 | 7 = 255, and 63 becomes 252 | 3 = 255.
  // A middle value such as 16 in five bits becomes 128 | 4 = 132.
  const auto expand6 = [](u32 c) { return (c << 2) | (c >> 4); };

  switch (format)
  {
  case Format::RGBA8:
    return true;

  case Format::BGRA8:
  {
    u8* rows = reinterpret_cast<u8*>(texture_data.data());
    for (u32 y = 0; y < height; y++)
    {
      u8* pixel = rows + y * texture_data_stride;
      for (u32 x = 0; x < width; x++, pixel += 4)
        std::swap(pixel[0], pixel[2]);
    }
    return true;
  }

  case Format::RGB565:
  case Format::RGB5551:
  {
    // Output pixels are twice as wide as the input, so writing in place would overwrite pixels not
    // yet read.
    std::vector<u32> converted(static_cast<size_t>(width) * height);
    const u8* rows = reinterpret_cast<const u8*>(texture_data.data());
    u32* out = converted.data();
    for (u32 y = 0; y < height; y++)
    {
      const u8* row = rows + y * texture_data_stride;
      for (u32 x = 0; x < width; x++)
      {
        u16 pixel;
        // Copying the bytes out avoids reading the u32 storage through a u16 pointer, which would
        // break the aliasing rules.
        std::memcpy(&pixel, row + x * sizeof(u16), sizeof(pixel));

        u32 r, g, b, a;
        if (format == Format::RGB565)
        {
          r = expand5((pixel >> 11) & 0x1F);
          g = expand6((pixel >> 5) & 0x3F);
          b = expand5(pixel & 0x1F);
          a = 0xFF;
        }
        else
        {
          // Red sits in bits 10 to 14 and the top bit is alpha, either clear or opaque. For
          // example, 0xFC00 gives r = 255 and a = 255, written as 0xFF0000FF.
          r = expand5((pixel >> 10) & 0x1F);
          g = expand5((pixel >> 5) & 0x1F);
          b = expand5(pixel & 0x1F);
          a = (pixel & 0x8000) ? 0xFF : 0x00;
        }
        *(out++) = r | (g << 8) | (b << 16) | (a << 24);
      }
    }

    // The source rows live in texture_data until this move, so it has to follow the loop.
    texture_data = std::move(converted);
    texture_data_stride = width * sizeof(u32);
    return true;
  }

  default:
    ERROR_LOG("Unknown pixel format {}", static_cast<u32>(format));
    return false;
  }
}

// Swaps rows from the outside in through a one-row buffer. With an odd height the middle row stays
// where it is: height 5 swaps rows 0 and 4, then 1 and 3. Padding beyond width * 4 bytes is not
// moved.
void GPUTexture::FlipTextureDataRGBA8(u32 width, u32 height, u8* texture_data, u32 texture_data_stride)
{
  const size_t row_size = static_cast<size_t>(width) * sizeof(u32);
  std::vector<u8> temp(row_size);
  for (u32 top = 0; top < height / 2; top++)
  {
    u8* top_row = texture_data + static_cast<size_t>(top) * texture_data_stride;
    u8* bottom_row = texture_data + static_cast<size_t>(height - 1 - top) * texture_data_stride;
    std::memcpy(temp.data(), top_row, row_size);
    std::memcpy(top_row, bottom_row, row_size);
    std::memcpy(bottom_row, temp.data(), row_size);
  }
}

GPUDownloadTexture::GPUDownloadTexture(u32 width, u32 height, GPUTexture::Format format, bool is_imported)
    : m_width(width), m_height(height), m_format(format), m_is_imported(is_imported)
{
}

GPUDownloadTexture::~GPUDownloadTexture() = default;

// Works by masking low bits, so alignment must be a power of two: 13 aligned to 4 is (13 + 3) & ~3
// = 16. An alignment of 0 or 1 leaves the value unchanged.
static u32 AlignUpPow2(u32 value, u32 alignment)
{
  return (alignment > 1) ? ((value + (alignment - 1)) & ~(alignment - 1)) : value;
}

u32 GPUDownloadTexture::GetBufferSize(u32 width, u32 height, GPUTexture::Format format, u32 pitch_align)
{
  return height * AlignUpPow2(width * GPUTexture::GetPixelSize(format), pitch_align);
}

u32 GPUDownloadTexture::GetTransferPitch(u32 width, u32 pitch_align) const
{
  return AlignUpPow2(width * GPUTexture::GetPixelSize(m_format), pitch_align);
}

// copy_size covers the pixels of one row, not the whole rectangle; callers step by pitch for
// copy_rows rows.
void GPUDownloadTexture::GetTransferSize(u32 x, u32 y, u32 width, u32 height, u32 pitch, u32* copy_offset,
                                         u32* copy_size, u32* copy_rows) const
{
  const u32 pixel_size = GPUTexture::GetPixelSize(m_format);
  *copy_offset = y * pitch + x * pixel_size;
  *copy_size = width * pixel_size;
  *copy_rows = height;
}

bool GPUDownloadTexture::ReadTexels(u32 x, u32 y, u32 width, u32 height, void* out_ptr, u32 out_stride)
{
  // Must come before both the early return and the copy, since the bytes may not have arrived
  // while a flush is outstanding.
  if (m_needs_flush)
    Flush();

  // An imported buffer is the caller's own memory: the copy already landed there.
  if (out_ptr == m_map_pointer)
    return true;

  if (!Map(x, y, width, height))
    return false;

  const u32 pixel_size = GPUTexture::GetPixelSize(m_format);
  const u32 row_bytes = width * pixel_size;
  // The map pointer is taken as the start of the whole buffer, with x and y added here, so a Map()
  // implementation must not offset it to the rectangle.
  const u8* src = m_map_pointer + static_cast<size_t>(y) * m_current_pitch + static_cast<size_t>(x) * pixel_size;
  u8* dst = static_cast<u8*>(out_ptr);
  // One block copy is right only if neither side has padding. Otherwise it would carry padding
  // along or write between the caller's rows, so rows go one at a time.
  if (out_stride == m_current_pitch && m_current_pitch == row_bytes)
  {
    std::memcpy(dst, src, static_cast<size_t>(height) * m_current_pitch);
  }
  else
  {
    for (u32 row = 0; row < height; row++)
    {
      std::memcpy(dst, src, row_bytes);
      src += m_current_pitch;
      dst += out_stride;
    }
  }

  return true;
}

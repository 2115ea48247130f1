/*
 * Turns pixel rows held in memory upside down in place, and answers whether their format is
 * already RGBA8.
 */
#include "util/gpu_texture.h"

#include <algorithm>
#include <cstring>

GPUTexture::~GPUTexture() = default;

// STAND-IN(gpu_texture): only data that is already RGBA8 converts; the device formats convert nothing.
bool GPUTexture::ConvertTextureDataToRGBA8(u32 width, u32 height, std::vector<u32>& texture_data,
                                           u32& texture_data_stride, Format format)
{
  return (format == Format::RGBA8);
}

void GPUTexture::FlipTextureDataRGBA8(u32 width, u32 height, u8* texture_data, u32 texture_data_stride)
{
  std::vector<u8> row(width * sizeof(u32));
  // With height 0, bottom wraps to 0xFFFFFFFF and the height test stops the loop; with 5, rows 0
  // and 4, then 1 and 3 swap and row 2 stays.
  for (u32 top = 0, bottom = height - 1; height > 0 && top < bottom; top++, bottom--)
  {
    u8* top_row = texture_data + top * texture_data_stride;
    u8* bottom_row = texture_data + bottom * texture_data_stride;
    std::memcpy(row.data(), top_row, row.size());
    std::memcpy(top_row, bottom_row, row.size());
    std::memcpy(bottom_row, row.data(), row.size());
  }
}

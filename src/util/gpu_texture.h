#pragma once

#include "common/types.h"

#include <vector>

// A texture on the GPU device.
// STAND-IN(gpu_backends): with no device back end no texture is ever created.
class GPUTexture
{
public:
  enum class Format : u8
  {
    Unknown,
    RGBA8,
    BGRA8,
    RGB565,
    RGBA5551,
  };

  virtual ~GPUTexture();

  // Converts rows of pixels to RGBA8 in place, updating the stride; false for a format it cannot convert.
  static bool ConvertTextureDataToRGBA8(u32 width, u32 height, std::vector<u32>& texture_data, u32& texture_data_stride,
                                        Format format);

  // Reverses the row order.
  static void FlipTextureDataRGBA8(u32 width, u32 height, u8* texture_data, u32 texture_data_stride);
};

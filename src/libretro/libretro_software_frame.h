// The software renderer's picture for the frontend: the presented display texture read back and turned into
// XRGB8888 rows in one pass, or, where no GPU device exists, the picture the renderer made on the CPU.
#pragma once

#include "common/types.h"

#include "util/gpu_device/gpu_texture.h"

#include "core/gpu/gpu.h"

#include <vector>

namespace LibretroSoftwareFrame
{

// Converts width x height pixels of format, rows pitch bytes apart, into packed XRGB8888 rows (top byte 0) at out,
// which holds width x height words. False for a format no display texture has.
bool ConvertToXRGB8888(const void* pixels, u32 pitch, u32 width, u32 height, GPUTexture::Format format, u32* out);

// The picture of the frame that ended, from the GPU's presented display. readback is scratch memory kept by the
// caller between frames.
bool Read(std::vector<u32>* readback, std::vector<u32>* out, u32* width, u32* height);

} // namespace LibretroSoftwareFrame

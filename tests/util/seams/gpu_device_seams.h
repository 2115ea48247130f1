#pragma once

#include "common/types.h"

#include "util/gpu_device/gpu_texture.h"

#include <vector>

// The device's texture pool as its users call it: every texture taken from and handed back to the pool while a test
// records; the calls always reach the real pool.
namespace GPUDeviceSeams
{
struct Fetch
{
  u32 width;
  u32 height;
  GPUTexture::Type type;
  const GPUTexture* texture;
};

extern bool record;
extern std::vector<Fetch> fetched;
extern std::vector<const GPUTexture*> recycled;

// Stops recording and forgets what was recorded.
void Reset();
} // namespace GPUDeviceSeams

#pragma once

#include "common/types.h"

#include "psx_gpu/psx_gpu.h"

#include <array>
#include <vector>

namespace PsxGpuSeams
{

// A sprite as the back end hands it over.
struct Sprite
{
  u32 command;
  s32 x, y;
  u32 texture, width, height;
};

// While recording, every packet, polygon and sprite the psx_gpu back end hands the rasteriser, and every region it
// invalidates.
extern bool recording;
extern std::vector<std::vector<u32>> packets;
extern std::vector<PsxGpuPolygon> polygons;
extern std::vector<Sprite> sprites;
extern std::vector<std::array<s32, 4>> invalidated;

} // namespace PsxGpuSeams

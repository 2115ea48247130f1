#pragma once

#include "common/types.h"

#include <array>
#include <vector>

namespace PsxGpuSeams
{

// While recording, every packet the psx_gpu back end hands the rasteriser, and every region it invalidates.
extern bool recording;
extern std::vector<std::vector<u32>> packets;
extern std::vector<std::array<s32, 4>> invalidated;

} // namespace PsxGpuSeams

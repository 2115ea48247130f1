#pragma once

#include "core/gpu/gpu_sw_backend.h"

// STAND-IN(psx_gpu): draws with the reference software rasteriser / the psx_gpu rasteriser replaces it.
class GPU_PSXGPU_Backend final : public GPU_SW_Backend
{
public:
  GPU_PSXGPU_Backend() = default;
  ~GPU_PSXGPU_Backend() override = default;
};

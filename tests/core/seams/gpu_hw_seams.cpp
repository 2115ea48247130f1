#include "gpu_hw_seams.h"

#include "common/error.h"

#include "util/gpu_device/gpu_device.h"

#include "seam.h"

int LinkSeams::gpu_device_refuse_shaders = 0;

QB_SEAM(GPUDevice_CreateShader, std::unique_ptr<GPUShader>,
        (GPUDevice * self, GPUShaderStage stage, GPUShaderLanguage language, std::string_view source, Error* error,
         const char* entry_point))
{
  if (LinkSeams::gpu_device_refuse_shaders != 0)
  {
    if (LinkSeams::gpu_device_refuse_shaders > 0)
      LinkSeams::gpu_device_refuse_shaders--;
    Error::SetStringView(error, "The shader was refused.");
    return {};
  }
  return QB_REAL(GPUDevice_CreateShader)(self, stage, language, source, error, entry_point);
}

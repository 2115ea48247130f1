/*
 * Forwards texture fetches and recycles to the device's pool and notes them while recording is on.
 */
#include "gpu_device_seams.h"

#include "util/gpu_device/gpu_device.h"

#include "seam.h"

#include <memory>

bool GPUDeviceSeams::record = false;
std::vector<GPUDeviceSeams::Fetch> GPUDeviceSeams::fetched;
std::vector<const GPUTexture*> GPUDeviceSeams::recycled;

void GPUDeviceSeams::Reset()
{
  record = false;
  fetched.clear();
  recycled.clear();
}

QB_SEAM(GPUDevice_FetchTexture, std::unique_ptr<GPUTexture>,
        (GPUDevice * self, u32 width, u32 height, u32 layers, u32 levels, u32 samples, GPUTexture::Type type,
         GPUTexture::Format format, const void* data, u32 data_stride))
{
  std::unique_ptr<GPUTexture> texture =
      QB_REAL(GPUDevice_FetchTexture)(self, width, height, layers, levels, samples, type, format, data, data_stride);
  // Recorded after the real call, because the pointer is its result; a failed fetch is stored with
  // null.
  if (GPUDeviceSeams::record)
    GPUDeviceSeams::fetched.push_back({width, height, type, texture.get()});
  return texture;
}

QB_SEAM(GPUDevice_RecycleTexture, void, (GPUDevice * self, std::unique_ptr<GPUTexture> texture))
{
  // The address has to be noted before the move, which leaves the pointer empty.
  if (GPUDeviceSeams::record && texture)
    GPUDeviceSeams::recycled.push_back(texture.get());
  QB_REAL(GPUDevice_RecycleTexture)(self, std::move(texture));
}

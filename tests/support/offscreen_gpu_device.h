#pragma once

// A real GPU device without a window, for tests that draw and read the pixels back: Vulkan on lavapipe with the
// validation layer, and OpenGL on llvmpipe through surfaceless EGL with its debug output.

#include "common/error.h"

#include "util/gpu_device.h"
#include "util/gpu_texture.h"
#include "util/vulkan_loader.h"

#include "support/opengl_test_support.h"
#include "support/vulkan_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The render APIs with a software device to test on.
inline std::vector<RenderAPI> OffscreenRenderAPIs()
{
  return {RenderAPI::Vulkan, RenderAPI::OpenGL};
}

inline std::string OffscreenRenderAPIName(const ::testing::TestParamInfo<RenderAPI>& info)
{
  return GPUDevice::RenderAPIToString(info.param);
}

// Makes g_gpu_device a device of that API; the test fails when it cannot.
inline ::testing::AssertionResult CreateOffscreenGPUDevice(RenderAPI api)
{
  if (api == RenderAPI::Vulkan)
  {
    if (::testing::AssertionResult have = HasLavapipeAndValidationLayers(); !have)
      return have;
  }
  else if (api == RenderAPI::OpenGL)
  {
    if (::testing::AssertionResult have = HasLlvmpipeThroughEGL(); !have)
      return have;
  }

  g_gpu_device = GPUDevice::CreateDeviceForAPI(api);
  if (!g_gpu_device)
    return ::testing::AssertionFailure() << "no device for " << GPUDevice::RenderAPIToString(api);

  Error error;
  if (!g_gpu_device->Create({}, {}, 0, true, GPUVSyncMode::Disabled, false, false, std::nullopt, 0, &error))
  {
    g_gpu_device->Destroy();
    g_gpu_device.reset();
    return ::testing::AssertionFailure() << error.GetDescription();
  }
  return ::testing::AssertionSuccess();
}

inline void DestroyOffscreenGPUDevice()
{
  if (!g_gpu_device)
    return;
  g_gpu_device->Destroy();
  g_gpu_device.reset();
  Vulkan::ResetVulkanLibraryFunctionPointers();
}

// A sampled texture holding the pixels (one u32 per pixel of a 4-byte format, two pixels per u32 otherwise).
inline std::unique_ptr<GPUTexture> CreateOffscreenTexture(u32 width, u32 height, GPUTexture::Format format,
                                                          const void* pixels,
                                                          GPUTexture::Type type = GPUTexture::Type::Texture)
{
  const u32 pitch = GPUTexture::GetPixelSize(format) * width;
  return g_gpu_device->CreateTexture(width, height, 1, 1, 1, type, format, pixels, pixels ? pitch : 0);
}

// Every texel of the texture's first level, rows packed at pixel size × width.
template<typename T>
inline std::vector<T> ReadOffscreenTexture(GPUTexture* texture)
{
  const u32 width = texture->GetWidth();
  const u32 height = texture->GetHeight();
  const u32 pitch = GPUTexture::GetPixelSize(texture->GetFormat()) * width;
  std::vector<T> texels(pitch * height / sizeof(T));
  std::unique_ptr<GPUDownloadTexture> download =
      g_gpu_device->CreateDownloadTexture(width, height, texture->GetFormat());
  if (!download)
  {
    ADD_FAILURE() << "no download texture";
    return {};
  }
  download->CopyFromTexture(0, 0, texture, 0, 0, width, height, 0, 0, true);
  if (!download->ReadTexels(0, 0, width, height, texels.data(), pitch))
  {
    ADD_FAILURE() << "texels were not read";
    return {};
  }
  return texels;
}

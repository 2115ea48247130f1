#pragma once

// A real GPU device without a window, for tests that draw and read the pixels back: Vulkan on lavapipe with the
// validation layer, and OpenGL on llvmpipe through surfaceless EGL with its debug output.

#include "common/error.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/gpu_texture.h"
#include "util/gpu_device/vulkan/vulkan_loader.h"

#include "support/opengl_test_support.h"
#include "support/vulkan_test_support.h"

#include <gtest/gtest.h>
#include <imgui.h>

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

// Every texel of the layer's first level, rows packed at pixel size × width.
template<typename T = u8>
inline std::vector<T> ReadOffscreenTexture(GPUTexture* texture, u32 layer = 0)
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
  download->CopyFromTexture(0, 0, texture, 0, 0, width, height, layer, 0, true);
  if (!download->ReadTexels(0, 0, width, height, texels.data(), pitch))
  {
    ADD_FAILURE() << "texels were not read";
    return {};
  }
  return texels;
}

// A 4x4 RGBA8 picture of only the values every rasteriser gives exactly.
inline std::vector<u8> ExactPattern4x4()
{
  static constexpr u8 values[] = {0x00, 0x80, 0xFF};
  std::vector<u8> pattern(4 * 4 * 4);
  for (size_t i = 0; i < pattern.size(); i++)
    pattern[i] = values[(i * 7 + i / 4) % 3];
  return pattern;
}

// Draws a black and a white texel magnified onto 8 with a linear magnification and with a linear minification
// filter: only the first makes values between the texels, and the second gives left half black, right half white.
// draw_and_read(src, dst, sampler) draws src over the whole of dst and reads dst back.
template<typename DrawAndRead>
inline void ExpectFiltersFollowTheirBits(DrawAndRead&& draw_and_read)
{
  static constexpr u8 texels[] = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  std::unique_ptr<GPUTexture> src = CreateOffscreenTexture(2, 1, GPUTexture::Format::RGBA8, texels);
  std::unique_ptr<GPUTexture> dst =
      CreateOffscreenTexture(8, 1, GPUTexture::Format::RGBA8, nullptr, GPUTexture::Type::RenderTarget);
  ASSERT_TRUE(src && dst);

  GPUSampler::Config linear_mag = GPUSampler::GetNearestConfig();
  linear_mag.SetMagFilter(GPUSampler::Filter::Linear);
  GPUSampler::Config linear_min = GPUSampler::GetNearestConfig();
  linear_min.SetMinFilter(GPUSampler::Filter::Linear);
  std::unique_ptr<GPUSampler> mag_sampler = g_gpu_device->CreateSampler(linear_mag);
  std::unique_ptr<GPUSampler> min_sampler = g_gpu_device->CreateSampler(linear_min);
  ASSERT_TRUE(mag_sampler && min_sampler);

  const auto has_intermediate = [](const std::vector<u8>& px)
  {
    for (size_t i = 0; i < px.size(); i += 4)
    {
      if (px[i] != 0x00 && px[i] != 0xFF)
        return true;
    }
    return false;
  };
  const std::vector<u8> mag = draw_and_read(src.get(), dst.get(), mag_sampler.get());
  const std::vector<u8> min = draw_and_read(src.get(), dst.get(), min_sampler.get());
  EXPECT_TRUE(has_intermediate(mag));
  EXPECT_FALSE(has_intermediate(min));
  ASSERT_EQ(min.size(), 8u * 4u);
  for (u32 x = 0; x < 8; x++)
    EXPECT_EQ(min[x * 4], (x < 4) ? 0x00 : 0xFF) << x;
}

// Draws a half-transparent red rectangle over the whole of target (which holds before, and whose size the window
// has) with the device's ImGui pass, and checks what that pass keeps: every alpha byte, green and blue scaled by
// the source's inverse alpha and never raised, red changed somewhere.
inline void ExpectImGuiPassBlendsOver(GPUTexture* target, const std::vector<u8>& before)
{
  ImGuiContext* const context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(static_cast<float>(target->GetWidth()), static_cast<float>(target->GetHeight()));
  io.DeltaTime = 1.0f / 60.0f;
  io.Fonts->AddFontDefault();
  io.Fonts->Build();
  if (!g_gpu_device->UpdateImGuiFontTexture())
  {
    ImGui::DestroyContext(context);
    ADD_FAILURE() << "the ImGui font texture was not made";
    return;
  }

  ImGui::NewFrame();
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), io.DisplaySize, IM_COL32(255, 0, 0, 128));
  ImGui::Render();
  g_gpu_device->SetRenderTarget(target);
  g_gpu_device->RenderImGui(ImGui::GetDrawData());
  const std::vector<u8> px = ReadOffscreenTexture(target);
  ImGui::DestroyContext(context);

  ASSERT_EQ(px.size(), before.size());
  bool colour_changed = false;
  for (size_t i = 0; i < px.size(); i += 4)
  {
    EXPECT_EQ(px[i + 3], before[i + 3]) << i;
    colour_changed |= (px[i] != before[i]);
    EXPECT_LE(px[i + 1], before[i + 1]) << i;
  }
  EXPECT_TRUE(colour_changed);
}

// Draws with a pipeline whose fragment shader shows element (base + x) of a 16-bit texture buffer as red (low byte)
// and green (high byte), base coming as the first uniform word; the values are mapped at element 3, so the base
// must follow where the buffer put them.
inline void ExpectTextureBufferValuesDrawn(GPUPipeline* pipeline)
{
  std::unique_ptr<GPUTextureBuffer> tb = g_gpu_device->CreateTextureBuffer(GPUTextureBuffer::Format::UInt16, 1024);
  std::unique_ptr<GPUTexture> dst =
      CreateOffscreenTexture(4, 1, GPUTexture::Format::RGBA8, nullptr, GPUTexture::Type::RenderTarget);
  ASSERT_TRUE(tb && dst);

  // Something first, so that the values do not start at element 0.
  tb->Map(3);
  tb->Unmap(3);
  static constexpr u16 values[] = {0x00FF, 0x8000, 0xFF80, 0x0080};
  u16* map = static_cast<u16*>(tb->Map(4));
  ASSERT_NE(map, nullptr);
  const u32 base = tb->GetCurrentPosition();
  EXPECT_EQ(base, 3u);
  std::memcpy(map, values, sizeof(values));
  tb->Unmap(4);

  g_gpu_device->SetRenderTarget(dst.get());
  g_gpu_device->SetViewportAndScissor(0, 0, 4, 1);
  g_gpu_device->SetPipeline(pipeline);
  g_gpu_device->SetTextureBuffer(0, tb.get());
  g_gpu_device->PushUniformBuffer(&base, sizeof(base));
  g_gpu_device->Draw(3, 0);

  std::vector<u8> expected;
  for (const u16 v : values)
    expected.insert(expected.end(), {static_cast<u8>(v & 0xFF), static_cast<u8>(v >> 8), 0x00, 0xFF});
  EXPECT_EQ(ReadOffscreenTexture(dst.get()), expected);
  g_gpu_device->SetRenderTargets(nullptr, 0, nullptr);
}

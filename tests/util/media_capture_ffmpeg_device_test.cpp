// Which way up the FFmpeg back end encodes the read-back frames: rows of a lower-left-origin device (OpenGL) come
// bottom up and are flipped, others are taken as they are; checked on the fake device and on real Vulkan and OpenGL
// devices, by decoding the encoded file.

#include "common/error.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/opengl/opengl_device.h"
#include "util/gpu_device/vulkan/vulkan_device.h"
#include "util/media_capture.h"

#include "support/fake_gpu_device.h"
#include "support/ffmpeg_libraries.h"
#include "support/ffprobe.h"
#include "support/offscreen_gpu_device.h"
#include "support/opengl_device_access.h"
#include "support/temp_dir.h"
#include "support/vulkan_device_access.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <vector>

namespace
{
constexpr u32 WIDTH = 160;
constexpr u32 HEIGHT = 120;
constexpr u32 RED = 0xFF0000FFu;
constexpr u32 BLUE = 0xFFFF0000u;

std::unique_ptr<MediaCapture> BeginVideo(const std::string& path)
{
  Error error;
  std::unique_ptr<MediaCapture> cap = MediaCapture::Create(MediaCaptureBackend::FFmpeg, &error);
  EXPECT_NE(cap, nullptr) << error.GetDescription();
  if (cap && !cap->BeginCapture(60.0f, 1.0f, WIDTH, HEIGHT, GPUTexture::Format::RGBA8, 44100, path, true, "", 1000,
                                "preset=ultrafast", false, "", 128, "", &error))
  {
    ADD_FAILURE() << error.GetDescription();
    cap.reset();
  }
  return cap;
}

// Delivers the render texture a few times, ends the capture and decodes its first frame.
std::vector<u8> EncodeAndDecode(MediaCapture& cap, GPUTexture* texture, const std::string& path)
{
  for (int i = 0; i < 4; i++)
    EXPECT_TRUE(cap.DeliverVideoFrame(texture));
  Error error;
  EXPECT_TRUE(cap.EndCapture(&error)) << error.GetDescription();
  return FFprobe::FirstFrameRGB(path);
}

bool IsRed(const u8* rgb)
{
  return rgb[0] > 200 && rgb[1] < 60 && rgb[2] < 60;
}
bool IsBlue(const u8* rgb)
{
  return rgb[0] < 60 && rgb[1] < 60 && rgb[2] > 200;
}

// The decoded picture is red in its top rows and blue in its bottom rows.
void ExpectRedOnTop(const std::vector<u8>& rgb)
{
  ASSERT_EQ(rgb.size(), WIDTH * HEIGHT * 3u);
  for (const u32 x : {0u, WIDTH / 2, WIDTH - 1})
  {
    EXPECT_TRUE(IsRed(&rgb[x * 3])) << "top row, x " << x;
    EXPECT_TRUE(IsBlue(&rgb[((HEIGHT - 1) * WIDTH + x) * 3])) << "bottom row, x " << x;
  }
}

TEST(MediaCaptureFFmpegOrientationTest, RowsOfTheReadBackAreFlippedOnlyForALowerLeftOrigin)
{
  if (!FFprobe::Available())
    GTEST_SKIP() << "ffprobe and ffmpeg are missing (scripts/setup-deps installs them)";
  KeepFFmpegLibrariesMapped();

  // The fake device reads rows back in upload order; on OpenGL the first row uploaded is the picture's bottom row.
  for (const RenderAPI api : {RenderAPI::Vulkan, RenderAPI::OpenGL})
  {
    SCOPED_TRACE(GPUDevice::RenderAPIToString(api));
    g_gpu_device = std::make_unique<FakeGPUDevice>(api);
    TempDir dir;
    const std::string path = dir.Join("fake.mp4");
    std::unique_ptr<MediaCapture> cap = BeginVideo(path);
    ASSERT_NE(cap, nullptr);
    GPUTexture* texture = cap->GetRenderTexture();
    ASSERT_NE(texture, nullptr);
    const bool lower_left = g_gpu_device->UsesLowerLeftOrigin();
    std::vector<u32> pixels(WIDTH * HEIGHT);
    for (u32 y = 0; y < HEIGHT; y++)
      std::fill_n(&pixels[y * WIDTH], WIDTH, (y < HEIGHT / 4) ? RED : BLUE);
    if (lower_left)
      std::reverse(pixels.begin(), pixels.end());
    ASSERT_TRUE(texture->Update(0, 0, WIDTH, HEIGHT, pixels.data(), WIDTH * sizeof(u32)));
    ExpectRedOnTop(EncodeAndDecode(*cap, texture, path));
    cap.reset();
    g_gpu_device.reset();
  }
}

class MediaCaptureFFmpegDeviceTest : public ::testing::TestWithParam<RenderAPI>
{
protected:
  void SetUp() override
  {
    if (!FFprobe::Available())
      GTEST_SKIP() << "ffprobe and ffmpeg are missing (scripts/setup-deps installs them)";
    KeepFFmpegLibrariesMapped();
    ASSERT_TRUE(CreateOffscreenGPUDevice(GetParam()));
  }
  void TearDown() override { DestroyOffscreenGPUDevice(); }
};

TEST_P(MediaCaptureFFmpegDeviceTest, ADecodedFrameKeepsARedTopRowOnTop)
{
  TempDir dir;
  const std::string path = dir.Join("device.mp4");
  std::unique_ptr<MediaCapture> cap = BeginVideo(path);
  ASSERT_NE(cap, nullptr);
  GPUTexture* texture = cap->GetRenderTexture();
  ASSERT_NE(texture, nullptr);

  // Drawn as the display is: blue, and red over the top quarter through the device's UI pass, whose origin is the
  // top left on every device. The pass covers the window, which is the capture's size here.
  if (GetParam() == RenderAPI::Vulkan)
    VulkanDeviceTestAccess::SetWindow(VulkanDevice::GetInstance(), WIDTH, HEIGHT);
  else
    OpenGLDeviceTestAccess::SetWindow(OpenGLDevice::GetInstance(), WIDTH, HEIGHT);
  g_gpu_device->ClearRenderTarget(texture, BLUE);
  ImGuiContext* const context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(static_cast<float>(WIDTH), static_cast<float>(HEIGHT));
  io.DeltaTime = 1.0f / 60.0f;
  io.Fonts->AddFontDefault();
  io.Fonts->Build();
  ASSERT_TRUE(g_gpu_device->UpdateImGuiFontTexture());
  ImGui::NewFrame();
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), ImVec2(WIDTH, HEIGHT / 4),
                                                IM_COL32(255, 0, 0, 255));
  ImGui::Render();
  g_gpu_device->SetRenderTarget(texture);
  g_gpu_device->RenderImGui(ImGui::GetDrawData());
  g_gpu_device->SetRenderTargets(nullptr, 0, nullptr);
  ImGui::DestroyContext(context);

  ExpectRedOnTop(EncodeAndDecode(*cap, texture, path));
}

INSTANTIATE_TEST_SUITE_P(Devices, MediaCaptureFFmpegDeviceTest, ::testing::ValuesIn(OffscreenRenderAPIs()),
                         OffscreenRenderAPIName);
} // namespace

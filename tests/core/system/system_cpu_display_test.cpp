// The software renderer of a host that takes its pictures on the CPU, with post-processing switched on and off while
// the machine runs: on, a device is created and the internal chain draws the picture; off, the device goes and the
// pictures are made on the CPU again.
#include "util/gpu_device/gpu_device.h"
#include "util/postprocessing/postprocessing.h"

#include "core/gpu/gpu_sw.h"
#include "core/seams/apply_seams.h"

#include "programs/demo/demo.h"
#include "support/ui_fonts.h"
#include "support/vulkan_test_support.h"
#include "system_fixture.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace
{

// The demo program's picture, in XRGB8888 rows.
struct Picture
{
  // Rows follow each other without padding, width * height values in all; empty when there was no
  // picture to read.
  std::vector<u32> pixels;
  u32 width = 0, height = 0;

  u32 At(u32 x, u32 y) const { return pixels[y * width + x]; }
};

// Reads the demo's picture by three routes: the CPU image, the device's display texture, and that
// display drawn through the post-processing chains. ExpectDemoPicture checks them all against the
// frame number the demo keeps in RAM.
class SystemCPUDisplayTest : public SystemFixture
{
protected:
  void SetUp() override
  {
    SystemFixture::SetUp();
    ASSERT_TRUE(HasLavapipeAndValidationLayers());
    UseFolder(EmuFolders::Resources, "resources");
    UseFolder(EmuFolders::Shaders, "shaders");
    WriteTestUIFonts(EmuFolders::Resources);
    std::filesystem::copy_file(std::string(QB_SOURCE_DIR) + "/resources/shaders/flip.glsl",
                               EmuFolders::Shaders + "/flip.glsl");
    m_settings.SetStringValue("GPU", "Renderer", "Software");
    // The tests read g_gpu directly after a frame, so no worker thread may stand between them and
    // the renderer.
    m_settings.SetBoolValue("GPU", "UseThread", false);
    // ExpectDemoPicture asserts the demo's exact size, so nothing may be cropped away.
    m_settings.SetStringValue("Display", "CropMode", "None");
    m_settings.SetUIntValue("InternalPostProcessing", "StageCount", 1);
    m_settings.SetStringValue("InternalPostProcessing/Stage1", "ShaderName", "flip");
    SetPostProcessing(false);
    GPU_SW::SetCPUDisplayEnabled(true);
  }

  // The machine goes first, then the chains, and the device last, because textures and pipelines
  // have to be gone before the device that made them.
  void TearDown() override
  {
    SystemFixture::TearDown();
    GPU_SW::SetCPUDisplayEnabled(false);
    PostProcessing::Shutdown();
    Host::ReleaseGPUDevice();
  }

  // Changes the settings layer alone; a running machine takes it up at the next
  // System::ApplySettings.
  void SetPostProcessing(bool enabled) { m_settings.SetBoolValue("InternalPostProcessing", "Enabled", enabled); }

  static u32 DemoFrame() { return ReadRAMWord(DEMO_FRAME_ADDR); }

  // The cast holds because SetUp selects the software renderer. The pixels are copied, so the
  // result outlives the next frame.
  static Picture CPUPicture()
  {
    const GPUSWDisplay::Image& image = static_cast<GPU_SW*>(g_gpu)->GetCPUPicture();
    return {image.pixels, image.width, image.height};
  }

  // The display texture, read back as the frontend reads it.
  static Picture DevicePicture()
  {
    Picture picture;
    std::vector<u32> texels;
    u32 stride = 0;
    GPUTexture::Format format = GPUTexture::Format::Unknown;
    if (!g_gpu->ReadDisplayTexture(&texels, &stride, &picture.width, &picture.height, &format))
      return {};
    EXPECT_EQ(format, GPUTexture::Format::RGB565);
    const u8* rows = reinterpret_cast<const u8*>(texels.data());
    // Widens five bits to eight by repeating the top bits below: 31 gives 248 | 7 = 255, and 16
    // gives 128 | 4 = 132.
    const auto expand5 = [](u32 c) { return (c << 3) | (c >> 2); };
    for (u32 y = 0; y < picture.height; y++)
    {
      for (u32 x = 0; x < picture.width; x++)
      {
        u16 v;
        std::memcpy(&v, rows + y * stride + x * 2, 2);
        // Green has six bits in RGB565; shifting by 6 instead of 5 drops the lowest, so one helper
        // serves all three channels. The stride counts bytes, hence the u8 row pointer.
        picture.pixels.push_back((expand5((v >> 11) & 31) << 16) | (expand5((v >> 6) & 31) << 8) | expand5(v & 31));
      }
    }
    return picture;
  }

  // The picture drawn with the post-processing chains, as the hardware output draws it.
  static Picture ProcessedPicture(u32 width, u32 height)
  {
    Picture picture{std::vector<u32>(width * height), width, height};
    std::unique_ptr<GPUTexture> target =
        g_gpu_device->FetchTexture(width, height, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
    EXPECT_TRUE(target);
    if (!target || !g_gpu->RenderDisplayAtInternalResolution(target.get(), true))
      return {};
    std::unique_ptr<GPUDownloadTexture> download =
        g_gpu_device->CreateDownloadTexture(width, height, GPUTexture::Format::RGBA8);
    download->CopyFromTexture(0, 0, target.get(), 0, 0, width, height, 0, 0, true);
    EXPECT_TRUE(download->ReadTexels(0, 0, width, height, picture.pixels.data(), width * 4));
    // RGBA8 read as a little-endian word has red in the low byte, so red and blue swap and alpha
    // is dropped: 0xFF802010 becomes 0x102080.
    for (u32& p : picture.pixels)
      p = ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
    g_gpu_device->RecycleTexture(std::move(target));
    return picture;
  }

  // The demo's picture of the frame: the background, with the square where that frame puts it (mirrored), the
  // colours as near as a pass gives them.
  static void ExpectDemoPicture(const Picture& picture, u32 frame, bool mirrored)
  {
    ASSERT_EQ(picture.width, static_cast<u32>(DEMO_WIDTH));
    ASSERT_EQ(picture.height, static_cast<u32>(DEMO_HEIGHT));
    u32 left = DEMO_SQUARE_X(frame);
    // Mirroring turns the square's right edge into its left one: a square starting at 10 ends at
    // 10 + size, and so starts at width - size - 10.
    if (mirrored)
      left = DEMO_WIDTH - DEMO_SQUARE_SIZE - left;
    // Takes the background from a top corner away from the square: the right one when the square
    // is near the left edge, otherwise the left one.
    const u32 background = picture.At(left < DEMO_SQUARE_SIZE ? DEMO_WIDTH - 1 : 0, 0);
    const u32 square = picture.At(left + DEMO_SQUARE_SIZE / 2, DEMO_SQUARE_Y + DEMO_SQUARE_SIZE / 2);
    const auto near = [](u32 a, u32 b)
    {
      for (u32 shift = 0; shift < 24; shift += 8)
      {
        const int d = static_cast<int>((a >> shift) & 0xFFu) - static_cast<int>((b >> shift) & 0xFFu);
        // The slack covers the widening from five bits: a full channel reads back as 255 where
        // 0xF8, 248, is expected, which is 7 off.
        if (d < -8 || d > 8)
          return false;
      }
      return true;
    };
    EXPECT_TRUE(near(background, 0x102080u)) << std::hex << background;
    EXPECT_TRUE(near(square, 0xF8F800u)) << std::hex << square;
    u32 wrong = 0;
    for (u32 y = 0; y < picture.height; y++)
    {
      for (u32 x = 0; x < picture.width; x++)
      {
        const bool in_square =
            x >= left && x < left + DEMO_SQUARE_SIZE && y >= DEMO_SQUARE_Y && y < DEMO_SQUARE_Y + DEMO_SQUARE_SIZE;
        // Compares exactly with the two sampled colours, so the slack above cannot hide a blurred
        // or shifted edge. Counting gives one failure for the picture instead of one per pixel.
        wrong += picture.At(x, y) != (in_square ? square : background);
      }
    }
    EXPECT_EQ(wrong, 0u) << "frame " << frame << (mirrored ? ", mirrored" : "");
  }
};

TEST_F(SystemCPUDisplayTest, PostProcessingSwitchedOnAndOffWhileRunningMovesThePictureToADeviceAndBack)
{
  ApplySeams::ScopedControls controls;
  controls.real_gpu_device_creation = true;
  ASSERT_TRUE(BootTestProgram("demo"));
  for (int i = 0; i < 30; i++)
    System::ExecuteFrame();
  ASSERT_EQ(g_gpu_device, nullptr);
  ExpectDemoPicture(CPUPicture(), DemoFrame(), false);

  // The second round shows that a device can be created again after the first one was released.
  for (int round = 0; round < 2; round++)
  {
    SCOPED_TRACE(round);
    SetPostProcessing(true);
    System::ApplySettings(false);
    ASSERT_NE(g_gpu_device, nullptr);
    ASSERT_TRUE(PostProcessing::InternalChain.IsActive());
    for (int i = 0; i < 3; i++)
    {
      System::ExecuteFrame();
      // With the device in use no picture is made on the CPU, so an old one must not linger here.
      EXPECT_TRUE(CPUPicture().pixels.empty());
      ExpectDemoPicture(DevicePicture(), DemoFrame(), false);
      // The flip stage acts when the display is drawn, not on the display texture: the same frame
      // is upright in DevicePicture and mirrored here.
      ExpectDemoPicture(ProcessedPicture(DEMO_WIDTH, DEMO_HEIGHT), DemoFrame(), true);
    }

    SetPostProcessing(false);
    System::ApplySettings(false);
    EXPECT_EQ(g_gpu_device, nullptr);
    EXPECT_FALSE(PostProcessing::InternalChain.IsActive());
    for (int i = 0; i < 3; i++)
    {
      System::ExecuteFrame();
      ExpectDemoPicture(CPUPicture(), DemoFrame(), false);
    }
  }
}

} // namespace

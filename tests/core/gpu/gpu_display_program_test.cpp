#include "core/gpu/gpu.h"
#include "core/gpu/gpu_sw.h"
#include "core/system/system_fixture.h"

#include "programs/gpu_display/gpu_display.h"
#include "programs/test_programs.h"
#include "support/offscreen_gpu_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace
{

using Format = GPUTexture::Format;

// The software renderer's copy-out of one 15-bit VRAM pixel.
u32 CopyOut15(Format format, u16 p)
{
  const u32 r = p & 0x1F, g = (p >> 5) & 0x1F, b = (p >> 10) & 0x1F;
  switch (format)
  {
  case Format::RGBA8:
    return (r << 3) | (g << 11) | (b << 19) | ((p & 0x8000) ? 0xFF000000u : 0u);
  case Format::BGRA8:
    return (b << 3) | (g << 11) | (r << 19) | 0xFF000000u;
  case Format::RGB565:
    return (r << 11) | (g << 6) | ((g >> 4) << 5) | b;
  case Format::RGB5551:
    return (r << 10) | (g << 5) | b;
  default:
    ADD_FAILURE() << "unexpected format";
    return 0;
  }
}

// The same pixel once a pass has read it from the field texture and written it to an RGBA8 target.
u32 Widened15(Format format, u16 p)
{
  const u32 t = CopyOut15(format, p);
  if (format == Format::RGBA8)
    return t;
  EXPECT_EQ(format, Format::RGB565) << "only these two are expected on the test devices";
  const u32 r = (t >> 11) & 0x1F, g = (t >> 5) & 0x3F, b = t & 0x1F;
  return ((r * 255 + 15) / 31) | (((g * 255 + 31) / 63) << 8) | (((b * 255 + 15) / 31) << 16) | 0xFF000000u;
}

u32 CopyOut24(Format format, u8 r, u8 g, u8 b)
{
  switch (format)
  {
  case Format::RGBA8:
    return r | (g << 8) | (b << 16) | 0xFF000000u;
  case Format::BGRA8:
    return b | (g << 8) | (r << 16) | 0xFF000000u;
  case Format::RGB565:
    return ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
  case Format::RGB5551:
    return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
  default:
    ADD_FAILURE() << "unexpected format";
    return 0;
  }
}

// The gpu_display program booted through the boot ROM, with the software renderer on a software device.
class GPUDisplayProgramTest : public SystemFixture, public ::testing::WithParamInterface<RenderAPI>
{
protected:
  void SetUp() override
  {
    SystemFixture::SetUp();
    QB_REQUIRE_TEST_PROGRAMS();
    ASSERT_TRUE(CreateOffscreenGPUDevice(GetParam()));
    m_settings.SetStringValue("GPU", "Renderer", "Software");
    m_settings.SetStringValue("Display", "DeinterlacingMode", "Weave");
    m_settings.SetStringValue("Display", "CropMode", "None");
    m_settings.SetBoolValue("GPU", "DisableInterlacing", false);
  }

  void TearDown() override
  {
    SystemFixture::TearDown();
    DestroyOffscreenGPUDevice();
  }

  // Runs until the program shows the mode, then a few frames more: two fields at least for the interlaced one.
  void RunToMode(u32 mode)
  {
    ASSERT_EQ(RunUntilRAMWord(GPU_DISPLAY_MODE_ADDR, mode, 600), mode);
    for (u32 frame = 0; frame < 4; frame++)
      System::ExecuteFrame();
    ASSERT_EQ(ReadRAMWord(GPU_DISPLAY_MODE_ADDR), mode) << "the mode is held longer than the test looks";
    g_gpu->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
  }

  struct Picture
  {
    std::vector<u32> pixels;
    u32 stride = 0, width = 0, height = 0;
    Format format = Format::Unknown;

    u32 At(u32 x, u32 y) const
    {
      const u8* row = reinterpret_cast<const u8*>(pixels.data()) + y * stride;
      if (GPUTexture::GetPixelSize(format) == 2)
      {
        u16 v;
        std::memcpy(&v, row + x * 2, sizeof(v));
        return v;
      }
      u32 v;
      std::memcpy(&v, row + x * 4, sizeof(v));
      return v;
    }
  };

  static Picture ReadDisplay()
  {
    Picture p;
    EXPECT_TRUE(g_gpu->ReadDisplayTexture(&p.pixels, &p.stride, &p.width, &p.height, &p.format));
    return p;
  }

  static u16 VRAM(u32 x, u32 y) { return g_vram[y * VRAM_WIDTH + x]; }
  static u8 VRAMByte(u32 x_byte, u32 y) { return reinterpret_cast<const u8*>(&g_vram[y * VRAM_WIDTH])[x_byte % 2048]; }

  // The picture must not be one colour, or a wrong copy could still match.
  static void ExpectVaried(const Picture& p)
  {
    std::set<u32> colours;
    for (u32 y = 0; y < p.height; y += 7)
      for (u32 x = 0; x < p.width; x += 5)
        colours.insert(p.At(x, y));
    EXPECT_GT(colours.size(), 64u);
  }

  void ShowEachMode(bool fast_rasterizer);
};

// Boots the program, then checks each mode's picture against the VRAM it shows; the first picture's bands and block
// are also checked in VRAM itself.
void GPUDisplayProgramTest::ShowEachMode(bool fast_rasterizer)
{
  m_settings.SetBoolValue("GPU", "SoftwareFastRasterizer", fast_rasterizer);
  ASSERT_TRUE(BootTestProgram("gpu_display"));
  {
    const GPU_SW* sw = dynamic_cast<const GPU_SW*>(g_gpu);
    ASSERT_NE(sw, nullptr);
    ASSERT_EQ(sw->IsUsingPSXGPU(), fast_rasterizer);
  }

  {
    SCOPED_TRACE("320 x 240 15-bit");
    RunToMode(GPU_DISPLAY_MODE_15BIT);
    for (u32 band = 0; band < 320 / 16; band++)
    {
      const u32 c = gpu_display_colour(band);
      const u16 fill = static_cast<u16>(((c & 0xFF) >> 3) | (((c >> 8) & 0xFF) >> 3 << 5) | ((c >> 16) >> 3 << 10));
      EXPECT_EQ(VRAM(band * 16 + 3, 239), fill) << "band " << band;
    }
    u32 block_mismatches = 0;
    for (u32 row = 0; row < 32; row++)
      for (u32 col = 0; col < 64; col++)
        block_mismatches += VRAM(320 / 3 + 1 + col, 240 / 3 + 1 + row) != gpu_display_block_halfword(col, row);
    EXPECT_EQ(block_mismatches, 0u);
    const Picture p = ReadDisplay();
    ASSERT_EQ(p.width, 320u);
    ASSERT_EQ(p.height, 240u);
    ExpectVaried(p);
    u32 mismatches = 0;
    for (u32 y = 0; y < p.height; y++)
      for (u32 x = 0; x < p.width; x++)
        mismatches += (p.At(x, y) != CopyOut15(p.format, VRAM(x, y)));
    EXPECT_EQ(mismatches, 0u);
  }

  {
    SCOPED_TRACE("640 x 480 interlaced, woven");
    RunToMode(GPU_DISPLAY_MODE_INTERLACED);
    const Picture p = ReadDisplay();
    ASSERT_EQ(p.width, 640u);
    ASSERT_EQ(p.height, 480u);
    ASSERT_EQ(p.format, Format::RGBA8) << "the woven picture is the pass's output";
    ExpectVaried(p);
    const GPU_SW* sw = dynamic_cast<const GPU_SW*>(g_gpu);
    ASSERT_NE(sw, nullptr);
    const Format field_format = sw->GetDisplayFormat16();
    u32 mismatches = 0;
    for (u32 y = 0; y < p.height; y++)
      for (u32 x = 0; x < p.width; x++)
        mismatches += (p.At(x, y) != Widened15(field_format, VRAM(x, y)));
    EXPECT_EQ(mismatches, 0u);
  }

  {
    SCOPED_TRACE("320 x 240 24-bit");
    RunToMode(GPU_DISPLAY_MODE_24BIT);
    const Picture p = ReadDisplay();
    ASSERT_EQ(p.width, 320u);
    ASSERT_EQ(p.height, 240u);
    ExpectVaried(p);
    u32 mismatches = 0;
    for (u32 y = 0; y < p.height; y++)
    {
      for (u32 x = 0; x < p.width; x++)
      {
        const u32 expected = CopyOut24(p.format, VRAMByte(3 * x, y), VRAMByte(3 * x + 1, y), VRAMByte(3 * x + 2, y));
        mismatches += (p.At(x, y) != expected);
      }
    }
    EXPECT_EQ(mismatches, 0u);
  }

  {
    SCOPED_TRACE("24-bit from column 16, 5 pixels skipped");
    RunToMode(GPU_DISPLAY_MODE_24BIT_SKIP);
    // The range starts 40 ticks (5 dots of 8) left of the visible 488: those 5 pixels are skipped, and the picture
    // starts at byte 2 * 16 + 3 * 5, the high byte of a halfword.
    constexpr u32 SKIP = (488 - GPU_DISPLAY_SKIP_X1) / 8;
    const Picture p = ReadDisplay();
    ASSERT_EQ(p.width, 320u - SKIP);
    ASSERT_EQ(p.height, 240u);
    ExpectVaried(p);
    const u32 start = 2 * GPU_DISPLAY_SKIP_START_X + 3 * SKIP;
    u32 mismatches = 0;
    for (u32 y = 0; y < p.height; y++)
    {
      for (u32 x = 0; x < p.width; x++)
      {
        const u32 o = start + 3 * x;
        mismatches += (p.At(x, y) != CopyOut24(p.format, VRAMByte(o, y), VRAMByte(o + 1, y), VRAMByte(o + 2, y)));
      }
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

TEST_P(GPUDisplayProgramTest, EachModeReadsBackAsTheCopyOutOfVRAM)
{
  ShowEachMode(false);
}

// The same through the fast rasteriser ("GPU"/"SoftwareFastRasterizer"): its fills and the reference back end's
// uploads land in the VRAM that is shown.
TEST_P(GPUDisplayProgramTest, EachModeReadsBackThroughTheFastRasteriser)
{
  ShowEachMode(true);
}

// The save state's thumbnail is the display drawn at the size of its rectangle for 256 x 256.
TEST_P(GPUDisplayProgramTest, SavedStateCarriesTheDisplayAsItsScreenshot)
{
  m_settings.SetStringValue("Display", "AspectRatio", "4:3");
  m_settings.SetStringValue("Display", "CropMode", "Borders");
  m_settings.SetStringValue("Display", "Scaling", "Nearest");
  ASSERT_TRUE(BootTestProgram("gpu_display"));
  RunToMode(GPU_DISPLAY_MODE_15BIT);

  SaveStateBuffer buffer;
  Error error;
  ASSERT_TRUE(System::SaveStateToBuffer(&buffer, &error)) << error.GetDescription();
  ASSERT_EQ(buffer.screenshot.GetWidth(), 256u);
  ASSERT_EQ(buffer.screenshot.GetHeight(), 192u);

  // 320 x 240 drawn at 256 x 192 with nearest sampling: output pixel centres never fall on a texel edge at 5:4. A
  // sampled texel may round one step off the exact widening of its channels.
  const GPU_SW* sw = dynamic_cast<const GPU_SW*>(g_gpu);
  ASSERT_NE(sw, nullptr);
  const Format format = sw->GetDisplayFormat16();
  u32 mismatches = 0;
  for (u32 y = 0; y < 192; y++)
  {
    for (u32 x = 0; x < 256; x++)
    {
      const u32 sx = (x * 10 + 5) / 8, sy = (y * 10 + 5) / 8;
      const u32 got = buffer.screenshot.GetPixels()[y * 256 + x];
      const u32 want = Widened15(format, VRAM(sx, sy));
      for (u32 ch = 0; ch < 4; ch++)
        mismatches +=
            (std::abs(static_cast<int>((got >> (8 * ch)) & 0xFF) - static_cast<int>((want >> (8 * ch)) & 0xFF)) > 1);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(Devices, GPUDisplayProgramTest, ::testing::ValuesIn(OffscreenRenderAPIs()),
                         OffscreenRenderAPIName);

} // namespace

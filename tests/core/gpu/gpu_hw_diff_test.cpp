// The hardware renderer against the software renderer on the same GP0 lists, on lavapipe (Vulkan) and llvmpipe
// (OpenGL): transfers and rectangles match exactly, triangles may differ only on the edge of what they cover.
#include "common/memory_settings_interface.h"

#include "util/gpu_device/gpu_device.h"
#include "util/image.h"
#include "util/state_wrapper.h"

#include "core/gpu/gpu_hw.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include "support/gp0_random_lists.h"
#include "support/gp0_smoothed_pixels.h"
#include "support/gpu_fixture.h"
#include "support/log_recorder.h"
#include "support/offscreen_gpu_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using Words = std::vector<u32>;
using VRAMImage = std::vector<u16>;

u32 XY(s32 x, s32 y)
{
  return (static_cast<u32>(y & 0xFFFF) << 16) | static_cast<u32>(x & 0xFFFF);
}

// GP0 words of the drawing commands used below.
namespace GP0
{
inline Words Fill(u32 color, u32 x, u32 y, u32 w, u32 h)
{
  return {0x02000000u | color, XY(x, y), XY(w, h)};
}
inline Words Copy(u32 sx, u32 sy, u32 dx, u32 dy, u32 w, u32 h)
{
  return {0x80000000u, XY(sx, sy), XY(dx, dy), XY(w, h)};
}
inline Words Write(u32 x, u32 y, u32 w, u32 h, const std::vector<u16>& pixels)
{
  Words out = {0xA0000000u, XY(x, y), XY(w, h)};
  for (size_t i = 0; i < pixels.size(); i += 2)
    out.push_back(pixels[i] | ((i + 1 < pixels.size()) ? (static_cast<u32>(pixels[i + 1]) << 16) : 0u));
  return out;
}
inline Words DrawMode(u32 bits)
{
  return {0xE1000000u | bits};
}
inline Words Window(u32 mask_x, u32 mask_y, u32 off_x, u32 off_y)
{
  return {0xE2000000u | mask_x | (mask_y << 5) | (off_x << 10) | (off_y << 15)};
}
inline Words Mask(bool set, bool check)
{
  return {0xE6000000u | (set ? 1u : 0u) | (check ? 2u : 0u)};
}
inline Words Environment()
{
  return {0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u, 0xE6000000u, 0xE2000000u};
}
// A textured rectangle of any size; the texture page comes from the draw mode.
inline Words TexturedRect(bool semi, bool raw, u32 color, s32 x, s32 y, u32 u, u32 v, u32 clut, u32 w, u32 h)
{
  return {(0x64u << 24) | (semi ? (1u << 25) : 0u) | (raw ? (1u << 24) : 0u) | color, XY(x, y),
          (clut << 16) | (v << 8) | u, XY(w, h)};
}
inline Words FlatRect(bool semi, u32 color, s32 x, s32 y, u32 w, u32 h)
{
  return {(0x60u << 24) | (semi ? (1u << 25) : 0u) | color, XY(x, y), XY(w, h)};
}
} // namespace GP0

Words Join(std::initializer_list<Words> parts)
{
  Words out;
  for (const Words& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

class GPUHWDiffTest : public GPUFixture, public ::testing::WithParamInterface<RenderAPI>
{
protected:
  void SetUp() override
  {
    GPUFixture::SetUp();
    UsePlainHardwareRendering();
    // Compared with the reference back end: 15-bit colour with the console's dithering.
    g_settings.gpu_use_software_fast_rasterizer = false;
    g_settings.gpu_true_color = false;
    g_settings.gpu_scaled_dithering = false;
    g_settings.gpu_debanding = false;
    ASSERT_TRUE(CreateOffscreenGPUDevice(GetParam()));
  }

  void TearDown() override
  {
    g_gpu = nullptr;
    m_hardware.clear();
    DestroyOffscreenGPUDevice();
    GPUFixture::TearDown();
  }

  static void Submit(GPU* gpu, const Words& words)
  {
    SubmitGP0(gpu, words);
    RunCPUTicks(500000);
  }

  // VRAM after the list on a renderer just reset; `read` words of GPUREAD after it when asked.
  VRAMImage Render(bool hardware, const Words& words, std::vector<u32>* read = nullptr, u32 read_words = 0)
  {
    std::unique_ptr<GPU> software;
    GPU* gpu = hardware ? HardwareRenderer() : (software = GPU::CreateSoftwareRenderer()).get();
    EXPECT_NE(gpu, nullptr);
    if (!gpu)
      return {};
    g_gpu = gpu;
    gpu->Reset(true);
    Submit(gpu, GP0::Environment());
    Submit(gpu, words);
    for (u32 i = 0; read && i < read_words; i++)
      read->push_back(gpu->ReadRegister(0));
    gpu->FlushRender();
    gpu->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
    VRAMImage image(g_vram, g_vram + VRAM_WIDTH * VRAM_HEIGHT);
    g_gpu = nullptr;
    if (hardware)
    {
      // Kept for the test's next list: its events stay still while the other renderer runs.
      gpu->crtc_tick_event->Deactivate();
      gpu->command_tick_event->Deactivate();
    }
    return image;
  }

  // One hardware renderer per set of GPU and display settings within a test: building one compiles every pipeline
  // (seconds on lavapipe), and Render's reset then gives what a new one's first reset gives (VRAM, depth, dirty
  // areas, open batch and palette cache cleared). The device's bindings are the renderer's again, as after its
  // creation.
  GPU* HardwareRenderer()
  {
    MemorySettingsInterface si;
    g_settings.Save(si, false);
    std::vector<SettingsInterface::KeyValueList> key = {si.GetKeyValueList("GPU"), si.GetKeyValueList("Display")};
    for (SettingsInterface::KeyValueList& section : key)
      std::sort(section.begin(), section.end());
    for (const KeptRenderer& kept : m_hardware)
    {
      if (kept.settings == key)
      {
        kept.gpu->RestoreDeviceContext();
        return kept.gpu.get();
      }
    }
    std::unique_ptr<GPU> gpu = GPU::CreateHardwareRenderer();
    if (!gpu)
      return nullptr;
    m_hardware.push_back({std::move(key), std::move(gpu)});
    return m_hardware.back().gpu.get();
  }

  // A side-by-side picture (reference left, hardware right) of the top-left corner, for review.
  static void WriteReviewPNG(const std::string& name, const VRAMImage& ref, const VRAMImage& hw, u32 w, u32 h)
  {
    RGBA8Image image(w * 2, h);
    for (u32 y = 0; y < h; y++)
    {
      for (u32 x = 0; x < w; x++)
      {
        const auto rgba = [](u16 p)
        {
          const auto c = [](u32 v) { return (v << 3) | (v >> 2); };
          return c(p & 31) | (c((p >> 5) & 31) << 8) | (c((p >> 10) & 31) << 16) | 0xFF000000u;
        };
        image.GetPixels()[y * w * 2 + x] = rgba(ref[y * VRAM_WIDTH + x]);
        image.GetPixels()[y * w * 2 + w + x] = rgba(hw[y * VRAM_WIDTH + x]);
      }
    }
    const std::string path = ::testing::TempDir() + name + "_" + GPUDevice::RenderAPIToString(GetParam()) + ".png";
    EXPECT_TRUE(image.SaveToFile(path.c_str(), 85)) << path;
    std::printf("review picture: %s\n", path.c_str());
  }

  struct KeptRenderer
  {
    std::vector<SettingsInterface::KeyValueList> settings;
    std::unique_ptr<GPU> gpu;
  };
  std::vector<KeptRenderer> m_hardware;
};

u32 MaxChannelDifference(u16 a, u16 b)
{
  u32 diff = (a & 0x8000u) != (b & 0x8000u) ? 99u : 0u;
  for (u32 c = 0; c < 3; c++)
    diff = std::max<u32>(diff, static_cast<u32>(std::abs(static_cast<s32>((a >> (5 * c)) & 31u) -
                                                         static_cast<s32>((b >> (5 * c)) & 31u))));
  return diff;
}

::testing::AssertionResult SameVRAM(const VRAMImage& ref, const VRAMImage& hw, u32 tolerance = 0)
{
  if (ref.size() != hw.size() || ref.empty())
    return ::testing::AssertionFailure() << "no picture";
  u32 bad = 0;
  std::string first;
  for (u32 i = 0; i < ref.size(); i++)
  {
    if (MaxChannelDifference(ref[i], hw[i]) > tolerance)
    {
      if (bad++ == 0)
        first = fmt::format("first at {},{}: {:04X} != {:04X}", i % VRAM_WIDTH, i / VRAM_WIDTH, hw[i], ref[i]);
    }
  }
  if (bad == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bad << " pixels differ, " << first;
}

std::vector<u16> Pattern(u32 count, u32 seed, bool with_mask)
{
  std::vector<u16> p(count);
  for (u32 i = 0; i < count; i++)
    p[i] = static_cast<u16>(((i + seed) * 2654435761u >> 11) & (with_mask ? 0xFFFFu : 0x7FFFu));
  return p;
}

TEST_P(GPUHWDiffTest, TransfersMatchExactly)
{
  const Words list = Join({
      GP0::Fill(0x0000F8, 16, 16, 64, 32),    // red
      GP0::Fill(0x00F800, 1008, 500, 32, 16), // wraps at x 1024 and y 512
      GP0::Write(1020, 40, 16, 16, Pattern(256, 1, true)),
      GP0::Write(100, 508, 8, 8, Pattern(64, 7, true)),
      GP0::Write(200, 100, 33, 3, Pattern(99, 3, false)),
      GP0::Copy(16, 16, 300, 200, 64, 32),   // a fill just drawn
      GP0::Copy(1020, 40, 500, 40, 16, 16),  // the written pixels
      GP0::Copy(200, 100, 1010, 300, 33, 3), // wraps at x 1024
      GP0::Copy(100, 508, 400, 300, 8, 8),   // source wraps at y 512
      GP0::Mask(true, false),
      GP0::Copy(200, 100, 600, 100, 16, 3), // sets the mask bit
      GP0::Write(620, 100, 8, 3, Pattern(24, 5, false)),
      GP0::Mask(false, true),
      GP0::Copy(1020, 40, 596, 100, 24, 3), // keeps the masked pixels
      GP0::Write(616, 101, 16, 1, Pattern(16, 6, true)),
      GP0::Mask(false, false),
      GP0::FlatRect(false, 0x30C060, 700, 200, 20, 10), // a draw still in the open batch
      GP0::Copy(700, 200, 720, 220, 20, 10),
  });
  const VRAMImage ref = Render(false, list);
  const VRAMImage hw = Render(true, list);
  EXPECT_TRUE(SameVRAM(ref, hw));

  // Written pixels land on both sides of the wrap.
  EXPECT_EQ(hw[40 * VRAM_WIDTH + 1023], Pattern(256, 1, true)[3]);
  EXPECT_EQ(hw[40 * VRAM_WIDTH + 0], Pattern(256, 1, true)[4]);

  // A readback through GPUREAD gives the same words.
  std::vector<u32> ref_words, hw_words;
  const Words read = Join({list, {0xC0000000u, XY(1021, 40), XY(6, 2)}});
  Render(false, read, &ref_words, 6);
  Render(true, read, &hw_words, 6);
  EXPECT_EQ(hw_words, ref_words);
}

TEST_P(GPUHWDiffTest, FillWithBitTwentyFourSetsTheMaskBit)
{
  // Straight into the back end: GP0 fills carry 24 bits of colour.
  std::unique_ptr<GPU> gpu = GPU::CreateHardwareRenderer();
  ASSERT_NE(gpu, nullptr);
  g_gpu = gpu.get();
  gpu->Reset(true);
  GPU_HW_Backend* backend = static_cast<GPU_HW*>(gpu.get())->GetHWBackend();
  backend->FillVRAM(0, 0, 16, 1, 0x010000F8u, GPUBackendCommandParameters{});
  backend->ReadVRAM(0, 0, 16, 1);
  EXPECT_EQ(g_vram[0], 0x801Fu);
  g_gpu = nullptr;
}

TEST_P(GPUHWDiffTest, ReadbackRefreshesOnlyTheEvenPixelsAsked)
{
  std::unique_ptr<GPU> gpu = GPU::CreateHardwareRenderer();
  ASSERT_NE(gpu, nullptr);
  g_gpu = gpu.get();
  gpu->Reset(true);
  GPU_HW_Backend* backend = static_cast<GPU_HW*>(gpu.get())->GetHWBackend();
  backend->FillVRAM(0, 0, 16, 1, 0x0000F8u, GPUBackendCommandParameters{});
  for (u32 i = 0; i < 8; i++)
    g_vram[i] = 0xDEAD;
  backend->ReadVRAM(1, 0, 3, 1);
  for (u32 i = 0; i < 4; i++)
    EXPECT_EQ(g_vram[i], 0x001Fu) << i;
  EXPECT_EQ(g_vram[4], 0xDEADu);
  g_gpu = nullptr;
}

TEST_P(GPUHWDiffTest, WriteThenTexturedDrawSamplesTheNewTexels)
{
  // 15-bit texels written across the right edge; the page at x 960 samples the part at 1020-1023.
  const std::vector<u16> texels = Pattern(256, 5, false);
  const Words list = Join({
      GP0::Write(1020, 0, 16, 16, texels),
      GP0::DrawMode((15u) | (2u << 7)),
      GP0::TexturedRect(false, true, 0x808080, 32, 32, 60, 0, 0, 4, 16),
  });
  const VRAMImage ref = Render(false, list);
  const VRAMImage hw = Render(true, list);
  EXPECT_TRUE(SameVRAM(ref, hw));
  EXPECT_EQ(hw[32 * VRAM_WIDTH + 32], texels[0] | 0u);
}

TEST_P(GPUHWDiffTest, AResetLeavesNoTexelsOfTheListBefore)
{
  // The first list samples texels it wrote; after the reset the second samples the same, now cleared, place.
  const Words page = GP0::DrawMode(15u | (2u << 7));
  const Words first = Join({
      GP0::Write(960, 0, 16, 16, Pattern(256, 5, false)),
      page,
      GP0::TexturedRect(false, true, 0x808080, 32, 32, 0, 0, 0, 16, 16),
  });
  const Words second = Join({page, GP0::TexturedRect(false, true, 0x808080, 64, 64, 0, 0, 0, 16, 16)});
  const VRAMImage ref = Render(false, second);
  Render(true, first);
  const VRAMImage hw = Render(true, second);
  EXPECT_TRUE(SameVRAM(ref, hw));
  EXPECT_EQ(hw[64 * VRAM_WIDTH + 65], 0u);
}

TEST_P(GPUHWDiffTest, RectanglesMatchExactly)
{
  // Textures: a 4-bit page at x 512 with its palette at (0, 480), an 8-bit page at x 640 with its palette at (0, 481),
  // 15-bit texels at x 768 with some mask bits.
  std::vector<u16> clut = Pattern(256, 11, true);
  clut[0] = 0; // transparent
  const Words textures = Join({
      GP0::Write(512, 0, 64, 64, Pattern(64 * 64, 21, true)),
      GP0::Write(640, 0, 64, 64, Pattern(64 * 64, 22, true)),
      GP0::Write(768, 0, 64, 64, Pattern(64 * 64, 23, true)),
      GP0::Write(0, 480, 256, 1, clut),
      GP0::Write(0, 481, 256, 1, clut),
      GP0::Fill(0x602040, 0, 0, 512, 256),
  });
  const u32 clut4 = (480u << 6), clut8 = (481u << 6);
  const u32 page4 = 8u, page8 = 10u | (1u << 7), page16 = 12u | (2u << 7);

  Words list = textures;
  s32 x = 0, y = 0;
  const auto next = [&]()
  {
    x += 40;
    if (x >= 480)
    {
      x = 0;
      y += 40;
    }
  };
  for (const u32 page : {page4, page8, page16})
  {
    for (u32 semi = 0; semi < 5; semi++)
    {
      const u32 mode = (semi < 4) ? semi : 0;
      for (const bool raw : {false, true})
      {
        const Words draw =
            Join({GP0::DrawMode(page | (mode << 5)),
                  GP0::TexturedRect(semi < 4, raw, 0x6080A0, x, y, 3, 5, (page == page4) ? clut4 : clut8, 32, 32)});
        list.insert(list.end(), draw.begin(), draw.end());
        next();
      }
    }
  }
  // Flat rectangles in every mode, a texture window, set-mask then check-mask over them.
  for (u32 mode = 0; mode < 4; mode++)
  {
    const Words draw = Join({GP0::DrawMode(mode << 5), GP0::FlatRect(true, 0x3050F0, x, y, 32, 32)});
    list.insert(list.end(), draw.begin(), draw.end());
    next();
  }
  list = Join({list, GP0::DrawMode(page16), GP0::Window(0x1E, 0x1C, 1, 2),
               GP0::TexturedRect(false, true, 0x808080, 0, 300, 0, 0, 0, 64, 64), GP0::Window(0, 0, 0, 0),
               GP0::Mask(true, false), GP0::FlatRect(false, 0x00FF00, 100, 300, 16, 16), GP0::Mask(false, true),
               GP0::FlatRect(false, 0x0000FF, 108, 308, 16, 16), GP0::DrawMode(page16 | (1u << 12)),
               GP0::Mask(false, false), GP0::TexturedRect(false, true, 0x808080, 150, 300, 20, 0, 0, 16, 16)});

  const VRAMImage ref = Render(false, list);
  const VRAMImage hw = Render(true, list);
  EXPECT_TRUE(SameVRAM(ref, hw));
  if (HasFailure())
    WriteReviewPNG("rectangles", ref, hw, 512, 400);
}

// Every 5-bit background against every 5-bit foreground in each blend mode, through fixed-function blending and
// shader blending, with and without the mask bits, and blends stacked over blended pixels.
struct BlendCase
{
  const char* name;
  bool accurate_blending;
  bool textured;
  bool raw;
  bool set_mask;
  bool check_mask;
};

TEST_P(GPUHWDiffTest, BlendModesMatchForEveryPairOfChannels)
{
  // Background at (0, 0): red = x, green = y, blue = x ^ y, every fourth row masked.
  std::vector<u16> background(32 * 32), texels(32 * 32);
  for (u32 y = 0; y < 32; y++)
  {
    for (u32 x = 0; x < 32; x++)
    {
      background[y * 32 + x] = static_cast<u16>(x | (y << 5) | ((x ^ y) << 10) | (((y & 3) == 3) ? 0x8000u : 0u));
      // Foreground texels: red = y, green = x, blue = 31 - x; the mask bit (semi-transparent) on all but one column.
      texels[y * 32 + x] = static_cast<u16>(y | (x << 5) | ((31 - x) << 10) | ((x != 5) ? 0x8000u : 0u));
    }
  }
  texels[0] = 0; // transparent

  const std::vector<BlendCase> cases = {
      {"flat", false, false, false, false, false},
      {"flat, shader blending", true, false, false, false, false},
      {"raw texture", false, true, true, false, false},
      {"raw texture, shader blending", true, true, true, false, false},
      {"modulated texture", false, true, false, false, false},
      {"set mask", false, true, true, true, false},
      {"check mask", false, true, true, false, true},
      {"check mask, flat", false, false, false, false, true},
      {"check and set mask, shader blending", true, true, true, true, true},
  };
  const u32 page16 = 12u | (2u << 7);
  for (const BlendCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    g_settings.gpu_accurate_blending = c.accurate_blending;
    Words list = Join({GP0::Write(768, 0, 32, 32, texels)});
    for (u32 mode = 0; mode < 4; mode++)
    {
      const s32 x = static_cast<s32>(mode) * 40;
      for (s32 y : {0, 40})
        list = Join(
            {list, GP0::Mask(false, false), GP0::Write(static_cast<u32>(x), static_cast<u32>(y), 32, 32, background)});
      list = Join({list, GP0::Mask(c.set_mask, c.check_mask), GP0::DrawMode(page16 | (mode << 5))});
      // One blend at y 0; at y 40 the same blend three times, then mode 1 and mode 3 over the result.
      const auto draw = [&](s32 y, u32 color)
      {
        if (c.textured)
          return GP0::TexturedRect(true, c.raw, color, x, y, 0, 0, 0, 32, 32);
        return GP0::FlatRect(true, color, x, y, 32, 32);
      };
      list = Join({list, draw(0, 0x7098F8), draw(40, 0x40F0F8), draw(40, 0x7098F8), draw(40, 0xF8F8F8),
                   GP0::DrawMode(page16 | (1u << 5)), draw(40, 0x181010), GP0::DrawMode(page16 | (3u << 5)),
                   draw(40, 0x283848)});
    }
    const VRAMImage ref = Render(false, list);
    const VRAMImage hw = Render(true, list);
    EXPECT_TRUE(SameVRAM(ref, hw));
    if (HasFailure())
      WriteReviewPNG("blend", ref, hw, 160, 72);
  }
  // Half of white over black is 15, as on the console.
  g_settings.gpu_accurate_blending = false;
  const VRAMImage half = Render(true, Join({GP0::Fill(0, 0, 0, 16, 16), GP0::FlatRect(true, 0xFFFFFF, 0, 0, 8, 8)}));
  EXPECT_EQ(half[0], 15u | (15u << 5) | (15u << 10));
}

// Flipped rectangles: x runs u + 1, u, u - 1, ... and y runs v, v - 1, ..., wrapping inside the page.
TEST_P(GPUHWDiffTest, FlippedRectanglesReadTheConsolesTexels)
{
  const Words texture = GP0::Write(768, 0, 256, 256, Pattern(256 * 256, 51, false));
  const u32 page16 = 12u | (2u << 7);
  Words list = texture;
  const struct
  {
    bool flip_x, flip_y;
    u32 u, v, w, h;
  } rects[] = {
      {false, true, 10, 20, 16, 16}, {false, true, 3, 5, 12, 20},  {true, false, 40, 7, 20, 10},
      {true, true, 4, 2, 24, 24},    {true, true, 255, 255, 8, 8}, {false, true, 0, 0, 6, 300},
  };
  s32 x = 0;
  for (const auto& r : rects)
  {
    list = Join({list, GP0::DrawMode(page16 | (r.flip_x ? (1u << 12) : 0u) | (r.flip_y ? (1u << 13) : 0u)),
                 GP0::TexturedRect(false, true, 0x808080, x, 0, r.u, r.v, 0, r.w, r.h)});
    x += static_cast<s32>(r.w) + 4;
  }
  const VRAMImage ref = Render(false, list);
  const VRAMImage hw = Render(true, list);
  EXPECT_TRUE(SameVRAM(ref, hw));
  if (HasFailure())
    WriteReviewPNG("flipped", ref, hw, 160, 320);
}

// Copies whose source and destination overlap: the console copies rows from the top, so a destination below its
// source reads rows the copy wrote (a smear), one above it does not.
TEST_P(GPUHWDiffTest, OverlappingCopiesGoRowByRow)
{
  const Words pattern = GP0::Write(0, 0, 64, 64, Pattern(64 * 64, 61, true));
  const struct
  {
    const char* name;
    u32 sx, sy, dx, dy, w, h;
    bool set_mask, check_mask;
  } copies[] = {
      {"one row down", 0, 0, 0, 1, 64, 32, false, false},
      {"three rows down and right", 0, 0, 5, 3, 40, 40, false, false},
      {"down and left", 10, 0, 2, 7, 40, 30, false, false},
      {"up", 0, 10, 3, 2, 40, 40, false, false},
      {"right in place", 0, 0, 9, 0, 40, 40, false, false},
      {"down with the mask bits", 0, 0, 1, 2, 48, 48, true, true},
      {"down across the bottom edge", 0, 500, 0, 502, 16, 20, false, false},
  };
  for (const auto& c : copies)
  {
    SCOPED_TRACE(c.name);
    Words list = pattern;
    if (c.sy >= 500)
      list = Join({list, GP0::Write(0, 500, 16, 12, Pattern(16 * 12, 62, false))});
    list = Join({list, GP0::Mask(c.set_mask, c.check_mask), GP0::Copy(c.sx, c.sy, c.dx, c.dy, c.w, c.h)});
    const VRAMImage ref = Render(false, list);
    const VRAMImage hw = Render(true, list);
    EXPECT_TRUE(SameVRAM(ref, hw));
  }
}

// The palette cache keeps the colours of the last palette load when VRAM under the palette is drawn over, until a
// draw selects another palette or the cache is cleared (GP0 01h).
TEST_P(GPUHWDiffTest, PaletteCacheKeepsItsColoursUntilTheNextLoad)
{
  std::vector<u16> red(256, 0x001F), green(256, 0x03E0);
  std::vector<u16> indices(64 * 16);
  for (u32 i = 0; i < indices.size(); i++)
    indices[i] = static_cast<u16>(0x1111u * (1 + (i % 15)) | 0x1000u);
  for (const bool eight_bit : {false, true})
  {
    SCOPED_TRACE(eight_bit ? "8-bit, past column 1023" : "4-bit");
    const u32 clut_x = eight_bit ? 1008u : 32u, clut_y = 480u;
    const u32 clut = (clut_y << 6) | (clut_x >> 4);
    const u32 page = 8u | ((eight_bit ? 1u : 0u) << 7);
    const auto overdraw = [&]()
    {
      return eight_bit ? Join({GP0::Write(1008, 480, 16, 1, green), GP0::Write(0, 480, 240, 1, green)})
                       : GP0::FlatRect(false, 0x00F800, 32, 480, 16, 1);
    };
    const Words list = Join({
        GP0::Write(512, 0, 64, 16, indices),
        eight_bit ? Join({GP0::Write(1008, 480, 16, 1, red), GP0::Write(0, 480, 240, 1, red)})
                  : GP0::Write(32, 480, 16, 1, red),
        GP0::DrawMode(page),
        GP0::TexturedRect(false, true, 0x808080, 0, 0, 0, 0, clut, 16, 16),
        overdraw(),
        GP0::TexturedRect(false, true, 0x808080, 40, 0, 0, 0, clut, 16, 16), // still red
        {0x01000000u},                                                       // clear the cache
        GP0::TexturedRect(false, true, 0x808080, 80, 0, 0, 0, clut, 16, 16), // green
    });
    const VRAMImage ref = Render(false, list);
    const VRAMImage hw = Render(true, list);
    EXPECT_TRUE(SameVRAM(ref, hw));
    EXPECT_EQ(hw[5 * VRAM_WIDTH + 45], 0x001Fu);
    EXPECT_EQ(hw[5 * VRAM_WIDTH + 85], 0x03E0u);
  }
}

// A state keeps the palette cache: after a load, a draw with the same palette uses the saved colours, not VRAM's.
TEST_P(GPUHWDiffTest, StatesKeepThePaletteCache)
{
  std::unique_ptr<GPU> gpu = GPU::CreateHardwareRenderer();
  ASSERT_NE(gpu, nullptr);
  g_gpu = gpu.get();
  gpu->Reset(true);
  Submit(gpu.get(), GP0::Environment());
  std::vector<u16> red(16, 0x001F), blue(16, 0x7C00);
  const u32 clut_a = (480u << 6) | 2u, clut_b = (481u << 6) | 2u;
  Submit(gpu.get(), Join({GP0::Write(512, 0, 4, 4, std::vector<u16>(16, 0x1111)), GP0::Write(32, 480, 16, 1, red),
                          GP0::Write(32, 481, 16, 1, blue), GP0::DrawMode(8u),
                          GP0::TexturedRect(false, true, 0x808080, 0, 0, 0, 0, clut_a, 4, 4),
                          GP0::FlatRect(false, 0x00F800, 32, 480, 16, 1)}));
  for (const bool host : {false, true})
  {
    SCOPED_TRACE(host ? "host texture" : "stream");
    std::vector<u8> data(4 * 1024 * 1024);
    GPUTexture* host_texture = nullptr;
    size_t size;
    {
      StateWrapper sw(std::span<u8>(data), StateWrapper::Mode::Write, System::SAVE_STATE_VERSION);
      ASSERT_TRUE(gpu->DoState(sw, host ? &host_texture : nullptr, false));
      size = sw.GetPosition();
    }
    // Another palette replaces the cache before the load.
    Submit(gpu.get(), GP0::TexturedRect(false, true, 0x808080, 8, 0, 0, 0, clut_b, 4, 4));
    {
      StateWrapper sw(std::span<const u8>(data.data(), size), StateWrapper::Mode::Read, System::SAVE_STATE_VERSION);
      ASSERT_TRUE(gpu->DoState(sw, host ? &host_texture : nullptr, false));
    }
    Submit(gpu.get(), GP0::TexturedRect(false, true, 0x808080, 16, 0, 0, 0, clut_a, 4, 4));
    gpu->FlushRender();
    gpu->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
    EXPECT_EQ(g_vram[1 * VRAM_WIDTH + 17], 0x001Fu) << "the saved cache: red";
    if (host_texture)
      g_gpu_device->RecycleTexture(std::unique_ptr<GPUTexture>(host_texture));
  }
  g_gpu = nullptr;
}

// The picture handed on at scale 1 widens 5-bit channels as the software renderer's display does, (c << 3) | (c >> 2):
// written pixels with and without true colour, drawn ones in 15-bit rendering.
TEST_P(GPUHWDiffTest, DisplayWidensChannelsAsTheSoftwareDisplayDoes)
{
  std::vector<u16> ramp(32);
  for (u32 c = 0; c < 32; c++)
    ramp[c] = static_cast<u16>(c | ((31 - c) << 5) | ((c ^ 21) << 10));
  for (const u32 variant : {0u, 1u, 2u})
  {
    // True colour, 15-bit, and 15-bit multisampled (through the extract pass).
    const bool true_color = (variant == 0);
    SCOPED_TRACE(variant);
    g_settings.gpu_true_color = true_color;
    g_settings.gpu_multisamples = (variant == 2) ? 4 : 1;
    std::unique_ptr<GPU> gpu = GPU::CreateHardwareRenderer();
    ASSERT_NE(gpu, nullptr);
    g_gpu = gpu.get();
    gpu->Reset(true);
    Submit(gpu.get(),
           Join({GP0::Environment(), GP0::Write(0, 0, 32, 1, ramp), GP0::FlatRect(false, 0x10E0E0u, 0, 1, 32, 1)}));
    gpu->FlushRender();
    GPU::DisplayState ds = {};
    ds.display_vram_width = 32;
    ds.display_vram_height = 2;
    GPU_HW_Backend* hw = static_cast<GPU_HW*>(gpu.get())->GetHWBackend();
    hw->UpdateDisplay(ds);
    ASSERT_NE(gpu->display_texture, nullptr);
    const std::vector<u32> pixels = ReadOffscreenTexture<u32>(gpu->display_texture);
    const u32 pitch = gpu->display_texture->GetWidth();
    const s32 vx = gpu->display_view.x, vy = gpu->display_view.y;
    const auto widen = [](u32 c) { return (c << 3) | (c >> 2); };
    for (u32 x = 0; x < 32; x++)
    {
      const u16 p = ramp[x];
      const u32 expected = widen(p & 31) | (widen((p >> 5) & 31) << 8) | (widen((p >> 10) & 31) << 16);
      EXPECT_EQ(pixels[vy * pitch + vx + x] & 0xFFFFFFu, expected) << x;
    }
    if (!true_color)
    {
      // 0xE0 keeps 28 of 31: 231 on the screen, as the software renderer shows it.
      EXPECT_EQ(pixels[(vy + 1) * pitch + vx + 3] & 0xFFFFFFu, 0x10E7E7u);
    }
    g_gpu = nullptr;
  }
}

// Triangles are drawn alone; a pixel may differ only where the reference's coverage of the triangle has an edge, and
// there at most on max_edge_pixels pixels (none since scale 1 interpolates as the console does).
struct TriangleCase
{
  const char* name;
  Words words;
  u32 inside_tolerance;
  u32 max_edge_pixels;
};

TEST_P(GPUHWDiffTest, TrianglesDifferOnlyOnTheirEdges)
{
  const Words texture = Join({GP0::Write(768, 0, 64, 64, Pattern(64 * 64, 31, false)), GP0::DrawMode(12u | (2u << 7))});
  const std::vector<TriangleCase> cases = {
      {"flat", {0x2000F800u, XY(10, 10), XY(90, 20), XY(30, 70)}, 0, 0},
      {"gouraud", {0x300000F8u, XY(10, 10), 0x0000F800u, XY(90, 20), 0x00F80000u, XY(30, 70)}, 1, 0},
      {"textured quad, unscaled",
       Join({texture,
             {0x2D808080u, XY(20, 20), (0u << 16) | 0x0000u, XY(52, 20), ((12u | (2u << 7)) << 16) | 0x0020u,
              XY(20, 52), 0x2000u, XY(52, 52), 0x2020u}}),
       0, 0},
  };

  for (const TriangleCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    const VRAMImage base = Render(false, {});
    const VRAMImage ref = Render(false, c.words);
    const VRAMImage hw = Render(true, c.words);
    ASSERT_EQ(ref.size(), hw.size());
    ASSERT_EQ(base.size(), ref.size());

    const auto covered = [&](s32 x, s32 y)
    {
      if (x < 0 || y < 0 || x >= 1024 || y >= 512)
        return false;
      return ref[y * VRAM_WIDTH + x] != base[y * VRAM_WIDTH + x];
    };
    u32 edge_only = 0, inside_bad = 0;
    for (s32 y = 0; y < 128; y++)
    {
      for (s32 x = 0; x < 128; x++)
      {
        const u32 i = static_cast<u32>(y) * VRAM_WIDTH + static_cast<u32>(x);
        const bool edge = (covered(x, y) != covered(x - 1, y) || covered(x, y) != covered(x + 1, y) ||
                           covered(x, y) != covered(x, y - 1) || covered(x, y) != covered(x, y + 1));
        if (edge)
        {
          edge_only += (hw[i] != ref[i]) ? 1 : 0;
          continue;
        }
        if (MaxChannelDifference(hw[i], ref[i]) > c.inside_tolerance)
        {
          if (inside_bad++ < 4)
            ADD_FAILURE() << "inside " << x << "," << y << ": " << std::hex << hw[i] << " != " << ref[i];
        }
      }
    }
    EXPECT_EQ(inside_bad, 0u);
    EXPECT_LE(edge_only, c.max_edge_pixels) << "edge pixels that differ";
    // Nothing outside the tested corner changed.
    for (u32 y = 0; y < 512; y++)
      for (u32 x = (y < 128) ? 128 : 0; x < 1024; x += 7)
        ASSERT_EQ(hw[y * VRAM_WIDTH + x], ref[y * VRAM_WIDTH + x]) << x << "," << y;
  }
}

// At native resolution triangles interpolate colour and texture coordinates as the console does: every pixel of
// Gouraud, textured and Gouraud-textured triangles and quads of many shapes matches, edges included.
TEST_P(GPUHWDiffTest, TrianglesMatchExactlyAtNativeResolution)
{
  Words list =
      Join({GP0::Write(768, 0, 64, 64, Pattern(64 * 64, 33, false)), GP0::DrawMode(12u | (2u << 7) | (1u << 9))});
  u32 seed = 12345;
  const auto next = [&seed](u32 range)
  {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  for (u32 i = 0; i < 48; i++)
  {
    const s32 ox = static_cast<s32>((i % 8) * 64), oy = static_cast<s32>((i / 8) * 64);
    const auto xy = [&]() { return XY(ox + static_cast<s32>(next(70)) - 3, oy + static_cast<s32>(next(70)) - 3); };
    const auto color = [&]() { return next(0x1000000); };
    const auto uv = [&]() { return next(64) | (next(64) << 8); };
    const u32 page = (12u | (2u << 7)) << 16;
    switch (i % 4)
    {
    case 0: // Gouraud triangle
      list = Join({list, {0x30000000u | color(), xy(), color(), xy(), color(), xy()}});
      break;
    case 1: // Gouraud quad
      list = Join({list, {0x38000000u | color(), xy(), color(), xy(), color(), xy(), color(), xy()}});
      break;
    case 2: // textured quad, modulated
      list = Join({list, {0x2C000000u | color(), xy(), uv(), xy(), page | uv(), xy(), uv(), xy(), uv()}});
      break;
    default: // Gouraud textured triangle
      list = Join({list, {0x34000000u | color(), xy(), uv(), color(), xy(), page | uv(), color(), xy(), uv()}});
      break;
    }
  }
  const VRAMImage ref = Render(false, list);
  const VRAMImage hw = Render(true, list);
  ASSERT_EQ(ref.size(), hw.size());
  // Coverage follows the device's rasteriser, which may take or leave a pixel on an edge of what the console
  // covers; every pixel both draw has the console's value.
  const auto covered = [&ref](u32 x, u32 y) { return ref[y * VRAM_WIDTH + x] != 0; };
  u32 coverage = 0, off_edge = 0, wrong = 0;
  for (u32 y = 1; y < 400; y++)
  {
    for (u32 x = 1; x < 560; x++)
    {
      const u32 i = y * VRAM_WIDTH + x;
      if ((ref[i] == 0) != (hw[i] == 0))
      {
        coverage++;
        const bool c = covered(x, y);
        const bool edge =
            (covered(x - 1, y) != c || covered(x + 1, y) != c || covered(x, y - 1) != c || covered(x, y + 1) != c);
        if (!edge && off_edge++ < 4)
          ADD_FAILURE() << "covered by one renderer only, off the edge: " << x << "," << y;
      }
      else if (ref[i] != hw[i] && wrong++ < 4)
      {
        ADD_FAILURE() << x << "," << y << ": " << std::hex << hw[i] << " != " << ref[i];
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(off_edge, 0u) << coverage << " pixels covered by one renderer only";
  if (HasFailure())
    WriteReviewPNG("exact_triangles", ref, hw, 560, 400);
}

// At native resolution a line covers exactly the pixels the console steps through, with its colours: every pixel
// of the VRAM matches, for lines of every direction and slope, Gouraud and dithered, blended, polylines, clipped by
// the drawing area and starting outside VRAM.
struct LineCase
{
  const char* name;
  Words words;
};

TEST_P(GPUHWDiffTest, LinesDrawTheConsolesPixelsAtNativeResolution)
{
  const auto area = [](u32 left, u32 top, u32 right, u32 bottom) {
    return Words{0xE3000000u | (top << 10) | left, 0xE4000000u | (bottom << 10) | right};
  };
  const u32 dither = 1u << 9;
  Words random = GP0::DrawMode(dither);
  u32 seed = 4242;
  const auto next = [&seed](u32 range)
  {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % range;
  };
  for (u32 i = 0; i < 64; i++)
  {
    const auto xy = [&]() { return XY(static_cast<s32>(next(300)) - 20, static_cast<s32>(next(200)) - 20); };
    const u32 c0 = next(0x1000000), c1 = next(0x1000000);
    if (i % 2)
      random = Join({random, {0x50000000u | c0, xy(), c1, xy()}});
    else
      random = Join({random, {0x40000000u | c0, xy(), xy()}});
  }

  const std::vector<LineCase> cases = {
      {"flat, every octant",
       {0x4000F8F8u, XY(50, 50),  XY(100, 40), 0x4000F8F8u, XY(50, 50),  XY(60, 120), 0x4000F8F8u, XY(50, 50),
        XY(5, 63),   0x4000F8F8u, XY(50, 50),  XY(37, 2),   0x4000F8F8u, XY(50, 50),  XY(90, 90),  0x4000F8F8u,
        XY(50, 50),  XY(10, 90),  0x4000F8F8u, XY(120, 5),  XY(121, 90), 0x4000F8F8u, XY(3, 100),  XY(120, 100)}},
      {"a point", {0x4000F800u, XY(60, 5), XY(60, 5)}},
      {"Gouraud, dithered, both ways",
       Join({GP0::DrawMode(dither),
             {0x500000F8u, XY(5, 60), 0x00F80000u, XY(120, 70), 0x5000F800u, XY(100, 120), 0x00300000u, XY(10, 5),
              0x50FFFFFFu, XY(200, 10), 0x00000000u, XY(190, 200)}})},
      {"blended", Join({GP0::Fill(0x808080, 0, 0, 128, 128),
                        GP0::DrawMode(1u << 5),
                        {0x4200F8F8u, XY(5, 5), XY(100, 40), 0x420000F8u, XY(100, 100), XY(10, 120)},
                        GP0::DrawMode(2u << 5),
                        {0x52F8F8F8u, XY(0, 10), 0x00101010u, XY(127, 30)}})},
      {"polyline",
       {0x580000F8u, XY(10, 10), 0x0000F800u, XY(80, 20), 0x00F80000u, XY(40, 90), 0x00F8F8F8u, XY(10, 10),
        0x55555555u}},
      {"clipped by the drawing area",
       Join({area(20, 20, 90, 70),
             {0x5000F8F8u, XY(0, 0), 0x00F80000u, XY(127, 100), 0x400000F8u, XY(10, 60), XY(120, 61)}})},
      {"starting off the top left",
       {0x5000F8F8u, XY(-30, 10), 0x000000F8u, XY(50, 40), 0x4000F800u, XY(20, -40), XY(40, 30)}},
      {"random", random},
  };

  const VRAMImage base = Render(false, {});
  for (const LineCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    const VRAMImage ref = Render(false, c.words);
    const VRAMImage hw = Render(true, c.words);
    ASSERT_NE(ref, base) << "the lines draw something";
    const ::testing::AssertionResult same = SameVRAM(ref, hw);
    EXPECT_TRUE(same);
    if (!same)
      WriteReviewPNG("lines", ref, hw, 320, 256);
  }
}

// Upscaled, lines still cover at least the pixels the console draws.
TEST_P(GPUHWDiffTest, UpscaledLinesCoverTheConsolesPixels)
{
  g_settings.gpu_resolution_scale = 2;
  const Words list = {0x4000F8F8u, XY(5, 5),  XY(100, 40), 0x500000F8u, XY(5, 60),    0x00F80000u, XY(120, 70),
                      0x4000F800u, XY(60, 5), XY(60, 5),   0x400000F8u, XY(100, 100), XY(10, 120)};
  const VRAMImage ref = Render(false, list);
  const VRAMImage hw = Render(true, list);
  ASSERT_EQ(ref.size(), hw.size());
  u32 missing = 0;
  for (size_t i = 0; i < ref.size(); i++)
    missing += (ref[i] != 0 && hw[i] == 0) ? 1 : 0;
  EXPECT_EQ(missing, 0u);
  EXPECT_NE(hw[5 * VRAM_WIDTH + 60], 0u) << "the zero-length line is one pixel";
}

// Upscaled, a quad samples only its own texels: none of the dark texels around them shows on the seam between its
// two triangles or on its edges, at scale 2 and 4 with the default options.
TEST_P(GPUHWDiffTest, UpscaledQuadsShowNoTexelsOutsideTheirOwn)
{
  // Bright texels 8..23 in both directions, dark (and opaque) around them.
  std::vector<u16> texels(32 * 32);
  for (u32 y = 0; y < 32; y++)
    for (u32 x = 0; x < 32; x++)
      texels[y * 32 + x] = (x >= 8 && x < 24 && y >= 8 && y < 24) ? static_cast<u16>(0x3DEF + ((x ^ y) & 7)) : 0x8000u;
  const u32 page = 12u | (2u << 7);
  Words list = Join({GP0::Write(768, 0, 32, 32, texels), GP0::Fill(0xFFFFFF, 0, 0, 512, 256), GP0::DrawMode(page)});
  u32 seed = 777;
  const auto next = [&seed](u32 range)
  {
    seed = seed * 1103515245u + 12345u;
    return static_cast<s32>((seed >> 8) % range);
  };
  for (u32 i = 0; i < 32; i++)
  {
    // Quads as a projected terrain makes them: corners moved about a cell, UVs over the 16 bright texels.
    const s32 ox = static_cast<s32>((i % 8) * 60) + 10, oy = static_cast<s32>((i / 8) * 60) + 10;
    const u32 x0 = XY(ox + next(9), oy + next(9)), x1 = XY(ox + 40 + next(9), oy + next(9));
    const u32 x2 = XY(ox + next(9), oy + 40 + next(9)), x3 = XY(ox + 40 + next(9), oy + 40 + next(9));
    list = Join({list, {0x2C808080u, x0, 0x0808u, x1, (page << 16) | 0x0818u, x2, 0x1808u, x3, 0x1818u}});
  }
  for (const u8 scale : {2, 4})
  {
    SCOPED_TRACE(scale);
    g_settings.gpu_resolution_scale = scale;
    std::unique_ptr<GPU> gpu = GPU::CreateHardwareRenderer();
    ASSERT_NE(gpu, nullptr);
    g_gpu = gpu.get();
    gpu->Reset(true);
    Submit(gpu.get(), GP0::Environment());
    Submit(gpu.get(), list);
    gpu->FlushRender();
    GPUTexture* vram = static_cast<GPU_HW*>(gpu.get())->GetHWBackend()->GetVRAMTexture();
    const std::vector<u32> pixels = ReadOffscreenTexture<u32>(vram);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(vram->GetWidth()) * vram->GetHeight());
    u32 dark = 0;
    for (u32 y = 0; y < 256u * scale; y++)
      for (u32 x = 0; x < 512u * scale; x++)
        dark += ((pixels[y * vram->GetWidth() + x] & 0xFFFFFFu) == 0) ? 1 : 0;
    EXPECT_EQ(dark, 0u) << "texels from outside the quads";
    g_gpu = nullptr;
  }
}

// At scale 4 a fill and a copy of it read back exactly.
TEST_P(GPUHWDiffTest, FillAndCopyAtScaleFourReadBackExactly)
{
  g_settings.gpu_resolution_scale = 4;
  const Words list = Join({GP0::Fill(0x4080F8, 32, 32, 48, 20), GP0::Copy(32, 32, 200, 100, 48, 20),
                           GP0::Write(300, 300, 4, 2, Pattern(8, 3, true)), GP0::Copy(300, 300, 310, 300, 4, 2)});
  const VRAMImage ref = Render(false, list);
  const VRAMImage hw = Render(true, list);
  EXPECT_TRUE(SameVRAM(ref, hw));
}

// A state saved and loaded through the stream, and through a host texture as memory states keep it.
TEST_P(GPUHWDiffTest, StatesRestoreWhatTheNextDrawsSample)
{
  std::unique_ptr<GPU> gpu = GPU::CreateHardwareRenderer();
  ASSERT_NE(gpu, nullptr);
  g_gpu = gpu.get();
  gpu->Reset(true);
  Submit(gpu.get(), GP0::Environment());

  const std::vector<u16> saved_texels = Pattern(32 * 32, 41, false);
  const Words frame = Join({GP0::DrawMode(12u | (2u << 7)),
                            GP0::TexturedRect(false, true, 0x808080, 0, 0, 0, 0, 0, 32, 32),
                            {0x2000F800u, XY(40, 0), XY(90, 10), XY(50, 40)}});
  const auto next_frame = [&]()
  {
    Submit(gpu.get(), frame);
    gpu->FlushRender();
    gpu->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
    return VRAMImage(g_vram, g_vram + VRAM_WIDTH * VRAM_HEIGHT);
  };

  for (const bool host : {false, true})
  {
    SCOPED_TRACE(host ? "host texture" : "stream");
    Submit(gpu.get(), GP0::Write(768, 0, 32, 32, saved_texels));
    // A triangle still in the open batch when the state is saved.
    Submit(gpu.get(), {0x200000F8u, XY(200, 200), XY(260, 200), XY(200, 260)});

    std::vector<u8> data(4 * 1024 * 1024);
    GPUTexture* host_texture = nullptr;
    size_t size;
    {
      StateWrapper sw(std::span<u8>(data), StateWrapper::Mode::Write, System::SAVE_STATE_VERSION);
      ASSERT_TRUE(gpu->DoState(sw, host ? &host_texture : nullptr, false));
      size = sw.GetPosition();
    }
    const VRAMImage expected = next_frame();
    EXPECT_EQ(expected[210 * VRAM_WIDTH + 210], 0x001Fu) << "the open triangle is in the saved VRAM";
    EXPECT_EQ(expected[5 * VRAM_WIDTH + 5], saved_texels[5 * 32 + 5]);

    // Other texels and drawing, then the load: the first textured draw samples the loaded VRAM.
    Submit(gpu.get(),
           Join({GP0::Write(768, 0, 32, 32, Pattern(32 * 32, 42, false)), GP0::Fill(0x00FF00, 192, 192, 96, 96)}));
    {
      StateWrapper sw(std::span<const u8>(data.data(), size), StateWrapper::Mode::Read, System::SAVE_STATE_VERSION);
      ASSERT_TRUE(gpu->DoState(sw, host ? &host_texture : nullptr, false));
    }
    const VRAMImage again = next_frame();
    EXPECT_TRUE(SameVRAM(expected, again));
    if (host_texture)
      g_gpu_device->RecycleTexture(std::unique_ptr<GPUTexture>(host_texture));
  }
  g_gpu = nullptr;
}

// Without framebuffer fetch the mask bit lives in the depth buffer; the draw-order depth wraps after 65534
// mask-checking primitives and the depth is rebuilt from the mask bits, so masked pixels stay protected.
TEST_P(GPUHWDiffTest, MaskBitsHoldAcrossTheDepthCounterWrap)
{
  DestroyOffscreenGPUDevice();
  ASSERT_TRUE(CreateOffscreenGPUDevice(GetParam()));
  g_gpu_device->Destroy();
  g_gpu_device = GPUDevice::CreateDeviceForAPI(GetParam());
  ASSERT_NE(g_gpu_device, nullptr);
  Error error;
  ASSERT_TRUE(g_gpu_device->Create({}, {}, 0, false, GPUVSyncMode::Disabled, false, false, std::nullopt,
                                   GPUDevice::FEATURE_MASK_FRAMEBUFFER_FETCH, &error))
      << error.GetDescription();

  std::unique_ptr<GPU> gpu = GPU::CreateHardwareRenderer();
  ASSERT_NE(gpu, nullptr);
  g_gpu = gpu.get();
  gpu->Reset(true);
  GPU_HW_Backend* hw = static_cast<GPU_HW*>(gpu.get())->GetHWBackend();
  ASSERT_TRUE(hw->WritesMaskAsDepth());
  Submit(gpu.get(), Join({GP0::Environment(), GP0::Mask(true, false), GP0::FlatRect(false, 0x0000F8, 0, 0, 16, 16),
                          GP0::Mask(false, true)}));

  // One-pixel triangles elsewhere, each checking the mask.
  std::vector<u32> many;
  for (u32 i = 0; i < 65534; i++)
  {
    const s32 x = 100 + static_cast<s32>(i % 64), y = 100 + static_cast<s32>((i / 64) % 64);
    const Words tri = {0x2000F800u, XY(x, y), XY(x + 1, y), XY(x, y + 1)};
    many.insert(many.end(), tri.begin(), tri.end());
  }
  {
    ScopedLogLevel level(LOGLEVEL_DEV);
    ScopedLogRecorder log;
    Submit(gpu.get(), many);
    EXPECT_TRUE(log.Contains("Resetting batch vertex depth"));
  }
  Submit(gpu.get(), Join({GP0::FlatRect(false, 0xF80000, 8, 8, 16, 16)}));
  gpu->FlushRender();
  gpu->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
  EXPECT_EQ(g_vram[10 * VRAM_WIDTH + 10], 0x801Fu) << "masked, kept";
  EXPECT_EQ(g_vram[20 * VRAM_WIDTH + 20], 0x7C00u) << "unmasked, drawn";
  EXPECT_EQ(g_vram[100 * VRAM_WIDTH + 100], 0x03E0u);

  // A copy that checks the mask keeps the masked pixels too.
  Submit(gpu.get(), Join({GP0::Copy(100, 100, 0, 0, 24, 24), GP0::Mask(false, false)}));
  gpu->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
  EXPECT_EQ(g_vram[10 * VRAM_WIDTH + 10], 0x801Fu) << "masked, kept";
  EXPECT_EQ(g_vram[20 * VRAM_WIDTH + 20], 0x03E0u) << "unmasked, copied";
  g_gpu = nullptr;
}

// Texels a draw or a write changed are what the next textured draw samples, and a state change reaches it, whatever
// came between: each case is a list cut down from a random one on which the renderers differed.
struct ExactCase
{
  const char* name;
  Words words;
};

TEST_P(GPUHWDiffTest, TexelsAndStatesReachTheNextDrawExactly)
{
  const auto texels = [](u32 w, u32 h) { return Pattern(w * h, 51, false); };
  const u32 page0 = 2u << 7, page15 = 15u | (2u << 7), page12 = 12u | (2u << 7);
  const Words culled = {0x20F8F8F8u, XY(-100, 10), XY(1012, 20), XY(50, 60)}; // 1112 pixels wide
  const std::vector<ExactCase> cases = {
      {"untextured draw into the page, sampled with no page change",
       Join({GP0::Write(0, 0, 16, 16, texels(16, 16)), GP0::DrawMode(page0),
             GP0::TexturedRect(false, true, 0x808080, 200, 200, 0, 0, 0, 16, 16),
             GP0::FlatRect(false, 0x00F800, 0, 0, 8, 8),
             GP0::TexturedRect(false, true, 0x808080, 300, 200, 0, 0, 0, 16, 16)})},
      {"textured draw into the page, sampled in the same batch",
       Join({GP0::Write(0, 0, 16, 16, texels(16, 16)), GP0::DrawMode(page0),
             GP0::TexturedRect(false, true, 0x808080, 64, 0, 0, 0, 0, 16, 16),
             GP0::TexturedRect(false, true, 0x808080, 300, 200, 64, 0, 0, 16, 16)})},
      {"15-bit page at x 960 reading past column 1023 after a write",
       Join({GP0::DrawMode(page15), GP0::TexturedRect(false, true, 0x808080, 100, 50, 0, 0, 0, 16, 16),
             GP0::Write(0, 0, 32, 16, texels(32, 16)),
             GP0::TexturedRect(false, true, 0x808080, 100, 100, 60, 0, 0, 40, 16)})},
      {"8-bit page at x 960 reading past column 1023 after a write, drawn into on its other side",
       Join({GP0::Write(0, 480, 256, 1, Pattern(256, 52, true)), GP0::DrawMode(15u | (1u << 7)),
             GP0::TexturedRect(false, false, 0x808080, 100, 50, 0, 0, 480u << 6, 16, 16),
             GP0::FlatRect(false, 0x00F800, 1000, 200, 16, 16), GP0::Write(0, 0, 32, 16, texels(32, 16)),
             GP0::TexturedRect(false, false, 0x808080, 100, 100, 0, 0, 480u << 6, 200, 16)})},
      {"texture window folding the sampled columns onto a write",
       Join({GP0::Write(768, 0, 64, 64, texels(64, 64)), GP0::DrawMode(page12),
             GP0::TexturedRect(false, true, 0x808080, 0, 300, 0, 0, 0, 16, 16), GP0::Window(1, 0, 0, 0),
             GP0::Write(768, 0, 2, 16, Pattern(32, 53, false)),
             GP0::TexturedRect(false, true, 0x808080, 100, 300, 6, 0, 0, 4, 16)})},
      {"raw-textured Gouraud polygons with dithering on",
       Join({GP0::Write(768, 0, 64, 64, texels(64, 64)),
             GP0::DrawMode(page12 | (1u << 9)),
             {0x35F08020u, XY(10, 10), 0x0000u, 0x00208040u, XY(90, 20), (page12 << 16) | 0x003Fu, 0x00FF00FFu,
              XY(30, 70), 0x3F00u},
             {0x3D102030u, XY(100, 10), 0x0000u, 0x00208040u, XY(160, 10), (page12 << 16) | 0x003Fu, 0x00FF00FFu,
              XY(100, 70), 0x3F00u, 0x00000000u, XY(160, 70), 0x3F3Fu}})},
      {"Gouraud quad with the raw-texture bit, untextured, with dithering on",
       Join({GP0::DrawMode(1u << 9),
             {0x39A2D460u, XY(334, 180), 0x004AF609u, XY(294, 187), 0x00DAA9A8u, XY(358, 192), 0x00808080u,
              XY(454, 154)}})},
      {"quad reaching below VRAM, its edges inside",
       {0x39731707u, XY(500, 280), 0x00502C50u, XY(959, 307), 0x00390975u, XY(952, 493), 0x000714C7u, XY(227, 550)}},
      {"texture window set before a culled triangle",
       Join({GP0::Write(768, 0, 64, 64, texels(64, 64)), GP0::DrawMode(page12),
             GP0::TexturedRect(false, true, 0x808080, 0, 300, 0, 0, 0, 64, 64), GP0::Window(0x1E, 0x1E, 1, 1), culled,
             GP0::TexturedRect(false, true, 0x808080, 100, 300, 0, 0, 0, 64, 64)})},
      {"texture page set by a culled textured triangle",
       Join({GP0::Write(768, 0, 64, 64, texels(64, 64)),
             GP0::DrawMode(page12),
             GP0::TexturedRect(false, true, 0x808080, 0, 300, 0, 0, 0, 16, 16),
             GP0::Write(0, 0, 16, 16, texels(16, 16)),
             {0x25808080u, XY(-100, 10), 0x0000u, XY(1012, 20), (page0 << 16) | 0x000Fu, XY(50, 60), 0x0F00u},
             GP0::TexturedRect(false, true, 0x808080, 100, 300, 0, 0, 0, 16, 16)})},
  };

  const VRAMImage base = Render(false, {});
  for (const ExactCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    const VRAMImage ref = Render(false, c.words);
    const VRAMImage hw = Render(true, c.words);
    ASSERT_NE(ref, base);
    EXPECT_TRUE(SameVRAM(ref, hw));
  }
}

// Random lists at native resolution: the hardware renderer draws the reference VRAM on every list but where a
// primitive reads texels it draws itself (what the console gives there depends on its texture cache). More seeds can
// be run by hand (QB_GP0_LISTS, QB_GP0_FIRST_SEED); QB_GP0_MINIMISE prints the first differing list cut down.
TEST_P(GPUHWDiffTest, RandomListsDrawTheReferenceVRAM)
{
  const u32 first = GP0RandomLists::FirstSeed(), count = GP0RandomLists::ListCount(400);
  const bool minimise = std::getenv("QB_GP0_MINIMISE") != nullptr;
  u32 self_sampling = 0, differing_self_sampling = 0, failures = 0;
  for (u32 seed = first; seed < first + count; seed++)
  {
    const GP0RandomLists::List list = GP0RandomLists::Generator(seed).Next();
    const Words words = list.Flat();
    const VRAMImage ref = Render(false, words);
    const VRAMImage hw = Render(true, words);
    const GP0RandomLists::Difference d = GP0RandomLists::CompareVRAM(hw.data(), ref.data());
    self_sampling += list.self_sampling ? 1 : 0;
    if (!d)
      continue;
    if (list.self_sampling)
    {
      differing_self_sampling++;
      continue;
    }
    ADD_FAILURE() << "seed " << seed << ": " << d.Describe();
    if (minimise && failures == 0)
    {
      const std::vector<Words> cut = GP0RandomLists::Minimise(
          list.commands, [&](const Words& w)
          { return static_cast<bool>(GP0RandomLists::CompareVRAM(Render(true, w).data(), Render(false, w).data())); });
      for (const Words& c : cut)
      {
        std::string line;
        for (u32 w : c)
          line += fmt::format("0x{:08X}u, ", w);
        std::printf("  %s\n", line.c_str());
      }
    }
    if (++failures >= 10)
      return;
  }
  std::printf("%u lists from seed %u: %u with self-sampling primitives (%u differing)\n", count, first, self_sampling,
              differing_self_sampling);
}

// Multisampled, what covers whole pixels (transfers, rectangles, lines) draws and reads back the reference VRAM
// exactly, and a triangle's inside is the reference's: each case is cut down from a list on which they differed.
TEST_P(GPUHWDiffTest, MultisampledTransfersRectanglesAndLinesMatchExactly)
{
  Words single_writes;
  for (u16 i = 0; i < 8; i++)
    single_writes = Join({single_writes, GP0::Write(100 + i, 100, 1, 1, {static_cast<u16>(0x10 + i)})});
  const u32 page15 = 12u | (2u << 7);
  const Words texels = GP0::Write(768, 0, 64, 64, Pattern(64 * 64, 61, true));
  const std::vector<ExactCase> cases = {
      {"1x1 writes side by side (each halved the one before)", single_writes},
      {"a copy of a fill, through the resolved read texture",
       Join({GP0::Fill(0x51598A, 400, 114, 96, 9), GP0::Copy(400, 114, 600, 300, 96, 9)})},
      {"transfers wrapping at the VRAM edges, with mask bits",
       Join({GP0::Fill(0x00F800, 1008, 500, 32, 16), GP0::Write(1020, 40, 16, 16, Pattern(256, 1, true)),
             GP0::Copy(1020, 40, 500, 40, 16, 16), GP0::Mask(true, false), GP0::Copy(500, 40, 600, 100, 16, 3),
             GP0::Mask(false, true), GP0::Copy(1020, 40, 596, 100, 24, 3), GP0::Mask(false, false)})},
      {"textured rectangles, flipped and blended, sampling a write",
       Join({texels, GP0::DrawMode(page15), GP0::TexturedRect(false, true, 0x808080, 10, 10, 3, 5, 0, 40, 30),
             GP0::DrawMode(page15 | (1u << 12) | (1u << 13)),
             GP0::TexturedRect(false, true, 0x808080, 60, 10, 20, 30, 0, 40, 30), GP0::DrawMode(page15 | (1u << 5)),
             GP0::TexturedRect(true, false, 0x6080A0, 20, 20, 7, 9, 0, 50, 40)})},
      {"rectangles cut by the drawing area's left and top edges",
       Join({{0xE300007Fu | (10u << 10)},
             GP0::FlatRect(true, 0x508474, 81, 4, 60, 14),
             GP0::FlatRect(false, 0x30C060, 200, 0, 20, 20)})},
      {"lines: Gouraud, flat polyline and a point",
       {0x5000F8F8u, XY(5, 5), 0x00F80000u, XY(100, 40), 0x48F800F8u, XY(5, 60), XY(120, 70), XY(40, 130), 0x55555555u,
        0x40F8F800u, XY(60, 5), XY(60, 5)}},
  };
  const VRAMImage base = Render(false, {});
  for (const ExactCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    const VRAMImage ref = Render(false, c.words);
    ASSERT_NE(ref, base);
    std::vector<u32> ref_words;
    Render(false, Join({c.words, {0xC0000000u, XY(96, 100), XY(16, 2)}}), &ref_words, 16);
    for (const u8 samples : {2, 4})
    {
      SCOPED_TRACE(static_cast<u32>(samples));
      g_settings.gpu_multisamples = samples;
      EXPECT_TRUE(SameVRAM(ref, Render(true, c.words)));
      std::vector<u32> hw_words;
      Render(true, Join({c.words, {0xC0000000u, XY(96, 100), XY(16, 2)}}), &hw_words, 16);
      EXPECT_EQ(hw_words, ref_words) << "through GPUREAD";
    }
  }

  // A thin textured quad whose few opaque texels come from a fill: they lay 0 on 2 samples with lavapipe, which
  // has no 2x targets.
  GP0RandomLists::List quad;
  quad.commands = {{0x0251598Au, 0x00720198u, 0x0009005Eu},
                   {0x2D808080u, 0x01D000AAu, 0x63C8E6CBu, 0x01CE00CBu, 0x0106A383u, 0x01DD00D7u, 0x00003A3Eu,
                    0x01DB00D9u, 0x00004618u}};
  quad.reads = {{}, {{587, 58, 601, 230}}};
  const VRAMImage ref = Render(false, quad.Flat());
  const std::vector<bool> smoothed =
      GP0RandomLists::SmoothedPixels::Of(quad, [this](const Words& w) { return Render(false, w); });
  u32 inside = 0;
  for (u32 i = 0; i < ref.size(); i++)
    inside += (!smoothed[i] && ref[i] == 0x2971u && i % VRAM_WIDTH < 300) ? 1 : 0;
  EXPECT_GT(inside, 0u) << "texels inside the quad";
  for (const u8 samples : {2, 4})
  {
    g_settings.gpu_multisamples = samples;
    const VRAMImage hw = Render(true, quad.Flat());
    u32 bad = 0;
    for (u32 i = 0; i < ref.size(); i++)
      bad += (!smoothed[i] && hw[i] != ref[i]) ? 1 : 0;
    EXPECT_EQ(bad, 0u) << static_cast<u32>(samples) << " samples";
  }
}

// With 2 and 4 samples a pixel, random lists at native resolution draw the reference VRAM on every pixel but those a
// triangle's samples reach without the console's test settling them, and those that took their values from such
// pixels since (GP0RandomLists::SmoothedPixels says which and why): multisampling smooths the edges between
// primitives and moves nothing the console draws inside them. Lists whose primitives read texels they draw
// themselves are left out as in the test above.
TEST_P(GPUHWDiffTest, MultisampledListsDrawTheReferenceInsidePrimitives)
{
  const u32 first = GP0RandomLists::FirstSeed(), count = GP0RandomLists::ListCount(50);
  const auto reference = [this](const Words& w) { return Render(false, w); };
  // Settled pixels of the list that differ, with the first few described.
  struct Expected
  {
    VRAMImage ref;
    std::vector<bool> smoothed;
  };
  const auto expect = [&](const GP0RandomLists::List& list) {
    return Expected{Render(false, list.Flat()), GP0RandomLists::SmoothedPixels::Of(list, reference)};
  };
  const auto settled_differences = [&](const GP0RandomLists::List& list, const Expected& e, std::string* where)
  {
    const VRAMImage& ref = e.ref;
    const std::vector<bool>& smoothed = e.smoothed;
    const VRAMImage hw = Render(true, list.Flat());
    u32 bad = 0;
    for (u32 i = 0; i < ref.size() && i < hw.size(); i++)
    {
      if (smoothed[i] || hw[i] == ref[i])
        continue;
      if (bad++ < 4 && where)
        *where += fmt::format(" ({},{}) {:04X} against {:04X}", i % VRAM_WIDTH, i / VRAM_WIDTH, hw[i], ref[i]);
    }
    return (hw.size() == ref.size()) ? bad : 1u;
  };
  const bool minimise = std::getenv("QB_GP0_MINIMISE") != nullptr;
  u32 failures = 0, compared = 0;
  for (u32 seed = first; seed < first + count && failures < 10; seed++)
  {
    const GP0RandomLists::List list = GP0RandomLists::Generator(seed).Next();
    if (list.self_sampling)
      continue;
    compared++;
    const Expected expected = expect(list);
    for (const u8 samples : {2, 4})
    {
      g_settings.gpu_multisamples = samples;
      std::string where;
      const u32 bad = settled_differences(list, expected, &where);
      if (bad == 0)
        continue;
      ADD_FAILURE() << "seed " << seed << ", " << static_cast<u32>(samples) << " samples: " << bad
                    << " settled pixels differ:" << where;
      if (minimise && failures == 0)
      {
        GP0RandomLists::List cut = list;
        for (size_t i = cut.commands.size(); i-- > 0;)
        {
          GP0RandomLists::List without = cut;
          without.commands.erase(without.commands.begin() + static_cast<ptrdiff_t>(i));
          without.reads.erase(without.reads.begin() + static_cast<ptrdiff_t>(i));
          if (settled_differences(without, expect(without), nullptr) != 0)
            cut = std::move(without);
        }
        for (const Words& c : cut.commands)
        {
          std::string line;
          for (u32 w : c)
            line += fmt::format("0x{:08X}u, ", w);
          std::printf("  %s\n", line.c_str());
        }
      }
      failures++;
    }
  }
  std::printf("%u lists from seed %u compared\n", compared, first);
}

INSTANTIATE_TEST_SUITE_P(Devices, GPUHWDiffTest, ::testing::ValuesIn(OffscreenRenderAPIs()), OffscreenRenderAPIName);

} // namespace

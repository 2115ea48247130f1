#include "programs/gpu_draw/gpu_draw.h"

#include "util/image.h"

#include "core/gpu/gpu.h"
#include "core/gpu/gpu_sw.h"
#include "core/system/system_fixture.h"

#include "programs/test_programs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

constexpr u16 BACKGROUND = 8 << 10; // fill colour (0, 0, 64)

class GPUDrawProgramTest : public SystemFixture
{
protected:
  static u16 VRAM(u32 x, u32 y) { return g_vram[y * 1024 + x]; }

  static std::vector<u16> ReadRAMPixels(u32 address)
  {
    std::vector<u16> pixels(GPU_DRAW_AREA_W * GPU_DRAW_AREA_H);
    std::memcpy(pixels.data(), Bus::g_unprotected_ram + (address & Bus::g_ram_mask), pixels.size() * sizeof(u16));
    return pixels;
  }

  // Boots the program on the software renderer, through the fast rasteriser when asked, and runs it to its end.
  void RunProgram(bool fast_rasterizer)
  {
    m_settings.SetBoolValue("GPU", "SoftwareFastRasterizer", fast_rasterizer);
    g_settings.gpu_use_software_fast_rasterizer = fast_rasterizer;
    ASSERT_TRUE(BootTestProgram("gpu_draw"));
    const GPU_SW* sw = dynamic_cast<const GPU_SW*>(g_gpu);
    ASSERT_NE(sw, nullptr);
    ASSERT_EQ(sw->IsUsingPSXGPU(), fast_rasterizer);
    ASSERT_EQ(RunUntilRAMWord(GPU_DRAW_DONE_ADDR, GPU_DRAW_DONE_VALUE, 120), GPU_DRAW_DONE_VALUE);
    g_gpu->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
  }

  // GP0 words written by the host while the program idles, then a frame for the GPU to work them off.
  static void Submit(std::initializer_list<u32> words)
  {
    for (u32 word : words)
      g_gpu->WriteRegister(0, word);
    System::ExecuteFrame();
    g_gpu->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
  }

  static std::vector<u16> CopyVRAM() { return std::vector<u16>(g_vram, g_vram + VRAM_WIDTH * VRAM_HEIGHT); }

  // Every expectation below comes from the drawing rules applied by hand to the scene in gpu_draw/main.c.
  void CheckScene();
};

TEST_F(GPUDrawProgramTest, SceneMatchesTheRulesAndBothRunsAgree)
{
  QB_REQUIRE_TEST_PROGRAMS();
  ASSERT_NO_FATAL_FAILURE(RunProgram(false));
  CheckScene();
}

// The same scene through the psx_gpu back end ("GPU"/"SoftwareFastRasterizer").
TEST_F(GPUDrawProgramTest, TheFastRasteriserDrawsTheSameScene)
{
  QB_REQUIRE_TEST_PROGRAMS();
  ASSERT_NO_FATAL_FAILURE(RunProgram(true));
  CheckScene();
}

// Both back ends over the whole program leave the same VRAM, textures and palettes included. The two scenes are
// written side by side (reference left) for review.
TEST_F(GPUDrawProgramTest, BothBackEndsLeaveTheSameVRAM)
{
  QB_REQUIRE_TEST_PROGRAMS();
  ASSERT_NO_FATAL_FAILURE(RunProgram(false));
  const std::vector<u16> reference = CopyVRAM();
  System::ShutdownSystem(false);
  ASSERT_NO_FATAL_FAILURE(RunProgram(true));
  const std::vector<u16> fast = CopyVRAM();

  constexpr u32 w = GPU_DRAW_AREA_W, h = GPU_DRAW_AREA_H;
  RGBA8Image image(w * 2, h);
  const auto rgba = [](u16 p)
  {
    const auto c = [](u32 v) { return (v << 3) | (v >> 2); };
    return c(p & 31) | (c((p >> 5) & 31) << 8) | (c((p >> 10) & 31) << 16) | 0xFF000000u;
  };
  for (u32 y = 0; y < h; y++)
  {
    for (u32 x = 0; x < w; x++)
    {
      image.GetPixels()[y * w * 2 + x] = rgba(reference[y * VRAM_WIDTH + x]);
      image.GetPixels()[y * w * 2 + w + x] = rgba(fast[y * VRAM_WIDTH + x]);
    }
  }
  const std::string path = ::testing::TempDir() + "gpu_draw_reference_and_fast_rasterizer.png";
  EXPECT_TRUE(image.SaveToFile(path.c_str(), 85)) << path;
  std::printf("review picture: %s\n", path.c_str());

  u32 mismatches = 0;
  for (u32 i = 0; i < VRAM_WIDTH * VRAM_HEIGHT; i++)
  {
    if (reference[i] != fast[i] && mismatches++ < 8)
      ADD_FAILURE() << "pixel " << i % VRAM_WIDTH << "," << i / VRAM_WIDTH << ": reference " << reference[i]
                    << ", fast rasteriser " << fast[i];
  }
  EXPECT_EQ(mismatches, 0u);
}

// A state saved with the program's 4-bit texture, loaded after the texture was overwritten and drawn from: the next
// 4-bit sprite shows the loaded texels, not the ones the rasteriser had cached.
TEST_F(GPUDrawProgramTest, AFastRasteriserStateLoadTexturesFromTheLoadedVRAM)
{
  QB_REQUIRE_TEST_PROGRAMS();
  ASSERT_NO_FATAL_FAILURE(RunProgram(true));
  Error error;
  SaveStateBuffer state;
  ASSERT_TRUE(System::SaveStateToBuffer(&state, &error)) << error.GetDescription();

  constexpr u32 clut4 = 768 / 16, page4 = 8, x0 = 160, y0 = 64;
  const auto draw_sprite = []
  {
    Submit({0xE1000000u | page4});
    Submit({0x65000000u, (y0 << 16) | x0, clut4 << 16, (16u << 16) | 16u});
  };
  const auto expect_sprite = [](auto texel, const char* what)
  {
    u32 mismatches = 0;
    for (u32 v = 0; v < 16; v++)
      for (u32 u = 0; u < 16; u++)
        mismatches += VRAM(x0 + u, y0 + v) != GPU_DRAW_CLUT4(texel(u, v));
    EXPECT_EQ(mismatches, 0u) << what;
  };

  // Halfword 0x1111 over the texture: every texel is index 1.
  Submit({0x02204088u, 512u, (16u << 16) | 16u});
  ASSERT_EQ(VRAM(512, 0), 0x1111u);
  draw_sprite();
  expect_sprite([](u32, u32) { return 1u; }, "sprite from the overwritten texture");

  ASSERT_TRUE(System::LoadStateFromBuffer(state, &error)) << error.GetDescription();
  g_gpu->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
  ASSERT_EQ(VRAM(512, 0),
            GPU_DRAW_T4(0, 0) | (GPU_DRAW_T4(1, 0) << 4) | (GPU_DRAW_T4(2, 0) << 8) | (GPU_DRAW_T4(3, 0) << 12));
  ASSERT_EQ(VRAM(x0, y0), BACKGROUND);
  draw_sprite();
  expect_sprite([](u32 u, u32 v) { return GPU_DRAW_T4(u, v); }, "sprite after the load");
}

void GPUDrawProgramTest::CheckScene()
{
  // Pixels the checks below account for; the rest of the scene is background.
  std::set<std::pair<u32, u32>> accounted;
  auto expect = [&](u32 x, u32 y, u16 value, const char* what)
  {
    EXPECT_EQ(VRAM(x, y), value) << what << " at " << x << "," << y;
    accounted.emplace(x, y);
  };

  // The 16x4 rectangle of (255, 0, 0) at (8, 8).
  for (u32 y = 8; y < 12; y++)
    for (u32 x = 8; x < 24; x++)
      expect(x, y, 0x001F, "rectangle");

  // Flat triangle (40,8) (56,8) (40,24): the right edge steps exactly one column per row and is not drawn, the
  // bottom row is not drawn. Rows and their first and last columns:
  static constexpr u32 triangle_rows[][3] = {
      {8, 40, 55},  {9, 40, 54},  {10, 40, 53}, {11, 40, 52}, {12, 40, 51}, {13, 40, 50}, {14, 40, 49}, {15, 40, 48},
      {16, 40, 47}, {17, 40, 46}, {18, 40, 45}, {19, 40, 44}, {20, 40, 43}, {21, 40, 42}, {22, 40, 41}, {23, 40, 40},
  };
  for (const auto& row : triangle_rows)
    for (u32 x = row[1]; x <= row[2]; x++)
      expect(x, row[0], 0x03E0, "flat triangle");

  // Gouraud triangle: its core vertex (72, 8) holds that vertex's red exactly.
  EXPECT_EQ(VRAM(72, 8), 0x001F);
  for (u32 y = 8; y < 40; y++)
    for (u32 x = 72; x < 104; x++)
      accounted.emplace(x, y);

  // Textured quad (8,48)-(24,64), modulated by 128: texel (u, v) through the 4-bit palette at pixel (8+u, 48+v).
  for (u32 v = 0; v < 16; v++)
    for (u32 u = 0; u < 16; u++)
      expect(8 + u, 48 + v, static_cast<u16>(GPU_DRAW_CLUT4(GPU_DRAW_T4(u, v))), "4-bit quad");

  // 8-bit sprite at (40, 48) and the 15-bit sprite at (64, 48) mirrored in x.
  for (u32 v = 0; v < 8; v++)
  {
    for (u32 u = 0; u < 16; u++)
    {
      expect(40 + u, 48 + v, static_cast<u16>(GPU_DRAW_CLUT8(GPU_DRAW_T8(u, v))), "8-bit sprite");
      expect(64 + u, 48 + v, static_cast<u16>(GPU_DRAW_T15(15 - u, v)), "mirrored 15-bit sprite");
    }
  }

  // Line (8,80)-(40,88): one point per column, y stepping by a quarter from the pixel centre.
  for (u32 i = 0; i <= 32; i++)
    expect(8 + i, 80 + (i + 2) / 4, 0x7FFF, "line");

  // Poly-line (8,100)-(20,100)-(20,110) in (255, 255, 0).
  for (u32 x = 8; x <= 20; x++)
    expect(x, 100, 0x03FF, "poly-line");
  for (u32 y = 101; y <= 110; y++)
    expect(20, y, 0x03FF, "poly-line");

  // Semi-transparent (128, 64, 0) = (16, 8, 0) averaged with the background (0, 0, 8): (8, 4, 4), bit 15 clear.
  for (u32 y = 48; y < 56; y++)
    for (u32 x = 100; x < 108; x++)
      expect(x, y, 8 | (4 << 5) | (4 << 10), "blended rectangle");

  // Set-mask rectangle (0, 255, 255) at (120, 48), then a white check-mask rectangle over (116,44)-(131,59).
  for (u32 y = 44; y < 60; y++)
  {
    for (u32 x = 116; x < 132; x++)
    {
      const bool masked = x >= 120 && x < 128 && y >= 48 && y < 56;
      expect(x, y, masked ? 0xFFE0 : 0x7FFF, masked ? "masked pixel" : "check-mask rectangle");
    }
  }

  for (u32 y = 0; y < GPU_DRAW_AREA_H; y++)
  {
    for (u32 x = 0; x < GPU_DRAW_AREA_W; x++)
    {
      if (!accounted.count({x, y}))
      {
        EXPECT_EQ(VRAM(x, y), BACKGROUND) << "background at " << x << "," << y;
      }
    }
  }

  // Both runs read back through GPUREAD equal the scene left in VRAM.
  std::vector<u16> scene;
  for (u32 y = 0; y < GPU_DRAW_AREA_H; y++)
    for (u32 x = 0; x < GPU_DRAW_AREA_W; x++)
      scene.push_back(VRAM(x, y));
  EXPECT_EQ(ReadRAMPixels(GPU_DRAW_PORT_READBACK_ADDR), scene);
  EXPECT_EQ(ReadRAMPixels(GPU_DRAW_DMA_READBACK_ADDR), scene);
}

} // namespace

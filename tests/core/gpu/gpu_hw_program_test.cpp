// The gpu_draw and gpu_display programs booted with the hardware renderer on lavapipe (Vulkan) and llvmpipe
// (OpenGL), against the same programs under the software renderer.
#include "common/file_system.h"

#include "util/gpu_device/gpu_device.h"
#include "util/image.h"

#include "core/gpu/gpu.h"
#include "core/gpu/gpu_hw.h"
#include "core/system/system.h"
#include "core/system/system_fixture.h"

#include "programs/gpu_display/gpu_display.h"
#include "programs/gpu_draw/gpu_draw.h"
#include "programs/showcase/showcase.h"
#include "programs/test_programs.h"
#include "support/offscreen_gpu_device.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

using VRAMImage = std::vector<u16>;

u32 ChannelDifference(u16 a, u16 b)
{
  u32 diff = ((a ^ b) & 0x8000u) ? 99u : 0u;
  for (u32 c = 0; c < 3; c++)
  {
    diff = std::max<u32>(diff, static_cast<u32>(std::abs(static_cast<s32>((a >> (5 * c)) & 31u) -
                                                         static_cast<s32>((b >> (5 * c)) & 31u))));
  }
  return diff;
}

struct ProgramCase
{
  const char* program;
  std::function<bool()> done;
};

class GPUHWProgramTest : public SystemFixture, public ::testing::WithParamInterface<RenderAPI>
{
protected:
  void SetUp() override
  {
    SystemFixture::SetUp();
    QB_REQUIRE_TEST_PROGRAMS();
    m_settings.SetStringValue("Display", "DeinterlacingMode", "Weave");
    m_settings.SetStringValue("Display", "CropMode", "None");
    m_settings.SetBoolValue("GPU", "DisableInterlacing", false);
    m_settings.SetBoolValue("GPU", "UseThread", false);
    m_settings.SetBoolValue("GPU", "UseHardwareThread", false);
    m_settings.SetBoolValue("GPU", "TrueColor", false);
    m_settings.SetBoolValue("GPU", "ScaledDithering", false);
  }

  void TearDown() override
  {
    SystemFixture::TearDown();
    DestroyOffscreenGPUDevice();
  }

  // VRAM when the program is done, under the renderer; with a picture path the display is saved there too.
  VRAMImage Boot(const ProgramCase& pc, const char* renderer, u32 scale, const std::string& picture = {})
  {
    EXPECT_TRUE(CreateOffscreenGPUDevice(GetParam()));
    if (!g_gpu_device)
      return {};
    m_settings.SetStringValue("GPU", "Renderer", renderer);
    m_settings.SetIntValue("GPU", "ResolutionScale", static_cast<s32>(scale));
    WriteBIOS(TestPrograms::Read("bootrom", ".rom"));
    Error error;
    if (!System::BootSystem(SystemBootParameters(TestPrograms::File(pc.program, ".exe")), &error))
    {
      ADD_FAILURE() << error.GetDescription();
      return {};
    }
    EXPECT_EQ(g_gpu->IsHardwareRenderer(), std::string_view(renderer) != "Software");
    u32 frames_run = 0;
    for (; frames_run < 900 && !pc.done(); frames_run++)
      System::ExecuteFrame();
    EXPECT_TRUE(pc.done());
    std::printf("%s under %s at scale %u: done after %u frames\n", pc.program, renderer, scale, frames_run);
    g_gpu->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
    VRAMImage image(g_vram, g_vram + VRAM_WIDTH * VRAM_HEIGHT);

    if (!picture.empty())
    {
      std::vector<u32> pixels;
      u32 stride = 0, width = 0, height = 0;
      GPUTexture::Format format = GPUTexture::Format::Unknown;
      if (g_gpu->ReadDisplayTexture(&pixels, &stride, &width, &height, &format) && format == GPUTexture::Format::RGBA8)
      {
        RGBA8Image out(width, height);
        for (u32 y = 0; y < height; y++)
        {
          std::memcpy(out.GetPixels() + y * width, reinterpret_cast<const u8*>(pixels.data()) + y * stride,
                      width * sizeof(u32));
          for (u32 x = 0; x < width; x++)
            out.GetPixels()[y * width + x] |= 0xFF000000u;
        }
        EXPECT_TRUE(out.SaveToFile(picture.c_str(), 85));
        std::printf("review picture: %s (%ux%u)\n", picture.c_str(), width, height);
      }
      else
      {
        std::printf("no RGBA8 picture to save for %s (the display may be off)\n", pc.program);
      }
    }

    System::ShutdownSystem(false);
    DestroyOffscreenGPUDevice();
    return image;
  }

  void BootAndCompare(const ProgramCase& pc);

  // The showcase disc at its scene frame `frames` under a renderer: VRAM, and with `upscaled` the hardware
  // renderer's VRAM texture at its resolution scale (RGBA8, `upscaled_width` wide). Empty (a failure) without the
  // disc.
  struct ShowcasePicture
  {
    VRAMImage vram;
    std::vector<u32> upscaled;
    u32 upscaled_width = 0;
    // The frame handed to the frontend, 0xRRGGBB per pixel without padding.
    std::vector<u32> frame;
    u32 frame_width = 0;
    u32 frame_height = 0;
  };
  ShowcasePicture BootShowcase(const char* renderer, u32 scale, u32 frames, bool upscaled,
                               const std::function<void()>& configure = {})
  {
    ShowcasePicture out;
    const std::string disc = std::string(QB_TEST_PROGRAMS_DIR) + "/showcase/disc/showcase.cue";
    if (!FileSystem::FileExists(disc.c_str()))
    {
      ADD_FAILURE() << "the showcase disc was not made: " << disc;
      return out;
    }
    EXPECT_TRUE(CreateOffscreenGPUDevice(GetParam()));
    if (!g_gpu_device)
      return out;
    m_settings.SetStringValue("GPU", "Renderer", renderer);
    m_settings.SetIntValue("GPU", "ResolutionScale", static_cast<s32>(scale));
    if (configure)
      configure();
    WriteBIOS(TestPrograms::Read("bootrom", ".rom"));
    Error error;
    if (!System::BootSystem(SystemBootParameters(disc), &error))
    {
      ADD_FAILURE() << error.GetDescription();
      return out;
    }
    for (u32 i = 0; i < 3000 && ReadRAMWord(SHOWCASE_FRAMES_ADDR) != frames; i++)
      System::ExecuteFrame();
    EXPECT_EQ(ReadRAMWord(SHOWCASE_FRAMES_ADDR), frames);
    {
      std::vector<u32> pixels;
      u32 stride = 0;
      GPUTexture::Format format = GPUTexture::Format::Unknown;
      if (g_gpu->ReadDisplayTexture(&pixels, &stride, &out.frame_width, &out.frame_height, &format))
      {
        // As 0xRRGGBB, whatever the display texture holds.
        const auto c5 = [](u32 v) { return (v << 3) | (v >> 2); };
        for (u32 y = 0; y < out.frame_height; y++)
        {
          const u8* row = reinterpret_cast<const u8*>(pixels.data()) + y * stride;
          for (u32 x = 0; x < out.frame_width; x++)
          {
            u32 v;
            if (format == GPUTexture::Format::RGBA8)
            {
              std::memcpy(&v, row + x * 4, 4);
              out.frame.push_back(((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu));
              continue;
            }
            u16 p;
            std::memcpy(&p, row + x * 2, 2);
            if (format == GPUTexture::Format::RGB565)
              v = (c5((p >> 11) & 31u) << 16) | (c5((p >> 6) & 31u) << 8) | c5(p & 31u);
            else
              v = (c5((p >> 10) & 31u) << 16) | (c5((p >> 5) & 31u) << 8) | c5(p & 31u);
            out.frame.push_back(v);
          }
        }
        EXPECT_TRUE(format == GPUTexture::Format::RGBA8 || format == GPUTexture::Format::RGB565 ||
                    format == GPUTexture::Format::RGB5551)
            << GPUTexture::GetFormatName(format);
      }
      EXPECT_FALSE(out.frame.empty()) << "a frame under " << renderer;
    }
    g_gpu->FlushRender();
    g_gpu->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
    out.vram.assign(g_vram, g_vram + VRAM_WIDTH * VRAM_HEIGHT);
    if (upscaled && g_gpu->IsHardwareRenderer())
    {
      GPUTexture* texture = static_cast<GPU_HW*>(g_gpu)->GetHWBackend()->GetVRAMTexture();
      out.upscaled = ReadOffscreenTexture<u32>(texture);
      out.upscaled_width = texture->GetWidth();
    }
    System::ShutdownSystem(false);
    DestroyOffscreenGPUDevice();
    return out;
  }

  // Pixels may differ where the reference picture has an edge; elsewhere by 1 in a 5-bit channel at most. With
  // `diagonal_edges` a pixel is on an edge when a diagonal neighbour differs too: multisampled, a triangle's corner
  // reaches samples of the pixels diagonally next to it.
  static void ExpectSameByRule(const VRAMImage& ref, const VRAMImage& hw, bool diagonal_edges = false)
  {
    ASSERT_EQ(ref.size(), hw.size());
    ASSERT_FALSE(ref.empty());
    const auto at = [&ref](s32 x, s32 y) { return ref[(y & 511) * VRAM_WIDTH + (x & 1023)]; };
    u32 edge = 0, near = 0, bad = 0;
    for (s32 y = 0; y < static_cast<s32>(VRAM_HEIGHT); y++)
    {
      for (s32 x = 0; x < static_cast<s32>(VRAM_WIDTH); x++)
      {
        const u32 i = static_cast<u32>(y) * VRAM_WIDTH + static_cast<u32>(x);
        if (ref[i] == hw[i])
          continue;
        const u16 p = ref[i];
        const bool diagonal = diagonal_edges && (at(x - 1, y - 1) != p || at(x + 1, y - 1) != p ||
                                                 at(x - 1, y + 1) != p || at(x + 1, y + 1) != p);
        if (diagonal || at(x - 1, y) != p || at(x + 1, y) != p || at(x, y - 1) != p || at(x, y + 1) != p)
        {
          edge++;
        }
        else if (ChannelDifference(ref[i], hw[i]) <= 1)
        {
          near++;
        }
        else if (bad++ < 8)
        {
          ADD_FAILURE() << "inside at " << x << "," << y << ": " << std::hex << hw[i] << " != " << ref[i];
        }
      }
    }
    EXPECT_EQ(bad, 0u);
    std::printf("%u pixels differ on edges, %u by one step inside\n", edge, near);
  }
};

// Software, then the hardware renderer at scale 1 (also with 2 and 4 samples a pixel) and at scale 2 (with the
// picture saved for review).
void GPUHWProgramTest::BootAndCompare(const ProgramCase& pc)
{
  const char* renderer = (GetParam() == RenderAPI::Vulkan) ? "Vulkan" : "OpenGL";
  const VRAMImage ref = Boot(pc, "Software", 1);
  const VRAMImage hw1 = Boot(pc, renderer, 1);
  ExpectSameByRule(ref, hw1);

  // Multisampled at scale 1 only edges between primitives may change.
  for (const s32 samples : {2, 4})
  {
    SCOPED_TRACE(samples);
    m_settings.SetIntValue("GPU", "Multisamples", samples);
    ExpectSameByRule(ref, Boot(pc, renderer, 1), true);
  }
  m_settings.SetIntValue("GPU", "Multisamples", 1);

  const std::string picture = ::testing::TempDir() + pc.program + "_scale2_" + renderer + ".png";
  const VRAMImage hw2 = Boot(pc, renderer, 2, picture);
  ExpectSameByRule(ref, hw2);
}

TEST_P(GPUHWProgramTest, DrawProgramDrawsWhatTheSoftwareRendererDraws)
{
  BootAndCompare({"gpu_draw", []() { return ReadRAMWord(GPU_DRAW_DONE_ADDR) == GPU_DRAW_DONE_VALUE; }});
}

TEST_P(GPUHWProgramTest, DisplayProgramDrawsWhatTheSoftwareRendererDraws)
{
  BootAndCompare({"gpu_display", []() { return ReadRAMWord(GPU_DISPLAY_MODE_ADDR) == GPU_DISPLAY_DONE; }});
}

// The showcase's scene at scale 1: the hardware renderer draws what the software renderer draws.
TEST_P(GPUHWProgramTest, ShowcaseSceneAtScaleOneMatchesTheSoftwareRenderer)
{
  const char* renderer = (GetParam() == RenderAPI::Vulkan) ? "Vulkan" : "OpenGL";
  const ShowcasePicture ref = BootShowcase("Software", 1, 6, false);
  ASSERT_FALSE(ref.vram.empty());
  const ShowcasePicture hw = BootShowcase(renderer, 1, 6, false);
  ASSERT_EQ(hw.vram.size(), ref.vram.size());
  u32 same = 0;
  for (size_t i = 0; i < ref.vram.size(); i++)
    same += (ref.vram[i] == hw.vram[i]) ? 1 : 0;
  const double share = static_cast<double>(same) / static_cast<double>(ref.vram.size());
  std::printf("%.4f%% of VRAM the same\n", share * 100.0);
  if (share < 0.999)
  {
    // Software left, hardware right, differences marked in the third.
    RGBA8Image image(VRAM_WIDTH * 3, VRAM_HEIGHT);
    const auto rgba = [](u16 p)
    {
      const auto c = [](u32 v) { return (v << 3) | (v >> 2); };
      return c(p & 31) | (c((p >> 5) & 31) << 8) | (c((p >> 10) & 31) << 16) | 0xFF000000u;
    };
    for (u32 y = 0; y < VRAM_HEIGHT; y++)
    {
      for (u32 x = 0; x < VRAM_WIDTH; x++)
      {
        const u32 i = y * VRAM_WIDTH + x;
        image.GetPixels()[y * VRAM_WIDTH * 3 + x] = rgba(ref.vram[i]);
        image.GetPixels()[y * VRAM_WIDTH * 3 + VRAM_WIDTH + x] = rgba(hw.vram[i]);
        image.GetPixels()[y * VRAM_WIDTH * 3 + VRAM_WIDTH * 2 + x] =
            (ref.vram[i] == hw.vram[i]) ? 0xFF000000u
                                        : (0xFF000000u | (ChannelDifference(ref.vram[i], hw.vram[i]) * 0x202020u));
      }
    }
    const std::string path = ::testing::TempDir() + "showcase_scale1_" + renderer + ".png";
    EXPECT_TRUE(image.SaveToFile(path.c_str(), 85));
    std::printf("review picture: %s\n", path.c_str());
  }
  EXPECT_GE(share, 0.999);

  // The frame the frontend gets.
  ASSERT_FALSE(ref.frame.empty());
  ASSERT_EQ(hw.frame_width, ref.frame_width);
  ASSERT_EQ(hw.frame_height, ref.frame_height);
  u32 same_frame = 0;
  for (size_t i = 0; i < ref.frame.size(); i++)
    same_frame += (ref.frame[i] == hw.frame[i]) ? 1 : 0;
  const double frame_share = static_cast<double>(same_frame) / static_cast<double>(ref.frame.size());
  EXPECT_GE(frame_share, 0.999) << frame_share * 100.0 << "% of the frame the same";
}

// The showcase's water and terrain at scale 4 with the default options show no seams inside their textured quads: a
// seam samples texels from outside a quad, which stand out as sub-pixels darker than anything the seam-free drawing
// (texture coordinates forced to round) shows within a native pixel of them, where that drawing is smooth.
TEST_P(GPUHWProgramTest, ShowcaseSceneAtScaleFourShowsNoSeams)
{
  const char* renderer = (GetParam() == RenderAPI::Vulkan) ? "Vulkan" : "OpenGL";
  constexpr s32 scale = 4;
  const ShowcasePicture plain = BootShowcase(renderer, scale, 6, true);
  ASSERT_FALSE(plain.vram.empty());
  const ShowcasePicture rounded = BootShowcase(
      renderer, scale, 6, true, [this]() { m_settings.SetBoolValue("GPU", "ForceRoundTextureCoordinates", true); });
  ASSERT_EQ(plain.upscaled_width, VRAM_WIDTH * scale);
  ASSERT_EQ(plain.upscaled.size(), rounded.upscaled.size());

  const s32 width = static_cast<s32>(VRAM_WIDTH) * scale, height = static_cast<s32>(VRAM_HEIGHT) * scale;
  const auto luma = [width](const std::vector<u32>& p, s32 x, s32 y)
  {
    const u32 c = p[static_cast<size_t>(y) * width + x];
    return static_cast<s32>(((c & 0xFFu) * 2 + ((c >> 8) & 0xFFu) * 5 + ((c >> 16) & 0xFFu)) / 8);
  };
  u32 seams = 0;
  for (s32 y = scale; y < height - scale; y++)
  {
    for (s32 x = scale; x < width - scale; x++)
    {
      const s32 l = luma(plain.upscaled, x, y);
      if (l == luma(rounded.upscaled, x, y))
        continue;
      s32 darkest = 255;
      for (s32 dy = -scale; dy <= scale; dy++)
        for (s32 dx = -scale; dx <= scale; dx++)
          darkest = std::min(darkest, luma(rounded.upscaled, x + dx, y + dy));
      if (l + 24 >= darkest)
        continue;
      // Only where the seam-free drawing is smooth around it: a speckled texture shown smaller than its texels
      // differs from texel to texel whatever the rounding.
      s32 lo = 255, hi = 0;
      for (s32 dy = -3 * scale; dy <= 3 * scale; dy++)
      {
        for (s32 dx = -3 * scale; dx <= 3 * scale; dx++)
        {
          const s32 nx = std::clamp(x + dx, 0, width - 1), ny = std::clamp(y + dy, 0, height - 1);
          lo = std::min(lo, luma(rounded.upscaled, nx, ny));
          hi = std::max(hi, luma(rounded.upscaled, nx, ny));
        }
      }
      if (hi - lo <= 40 && seams++ < 8)
        ADD_FAILURE() << "seam sub-pixel at " << x << "," << y << ": " << l << " against " << darkest;
    }
  }
  EXPECT_EQ(seams, 0u);
}

// Memory states (run-ahead, rewind) with the renderer on its own thread keep VRAM on the device, read nothing back,
// and the frame after a load is the frame a run that never stopped shows.
TEST_P(GPUHWProgramTest, MemoryStatesKeepVRAMOnTheDeviceAndReplayTheSameFrame)
{
  ASSERT_TRUE(CreateOffscreenGPUDevice(GetParam()));
  m_settings.SetStringValue("GPU", "Renderer", (GetParam() == RenderAPI::Vulkan) ? "Vulkan" : "OpenGL");
  m_settings.SetBoolValue("GPU", "UseHardwareThread", true);
  m_settings.SetIntValue("GPU", "ResolutionScale", 2);
  WriteBIOS(TestPrograms::Read("bootrom", ".rom"));
  Error error;
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(TestPrograms::File("demo", ".exe")), &error))
      << error.GetDescription();
  ASSERT_TRUE(g_gpu->IsHardwareRenderer());
  for (u32 i = 0; i < 40; i++)
    System::ExecuteFrame();

  const auto frame = []()
  {
    System::ExecuteFrame();
    std::vector<u32> pixels;
    u32 stride = 0, width = 0, height = 0;
    GPUTexture::Format format = GPUTexture::Format::Unknown;
    EXPECT_TRUE(g_gpu->ReadDisplayTexture(&pixels, &stride, &width, &height, &format));
    g_gpu->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
    return std::make_pair(pixels, VRAMImage(g_vram, g_vram + VRAM_WIDTH * VRAM_HEIGHT));
  };

  System::MemorySaveState mss;
  GPU_HW_Backend* hw = static_cast<GPU_HW*>(g_gpu)->GetHWBackend();
  g_gpu->FlushRender();
  hw->Sync(true);
  const u32 readbacks = hw->GetCounters().readbacks;
  ASSERT_TRUE(System::SaveMemoryState(&mss));
  hw->Sync(true);
  EXPECT_NE(mss.vram_texture, nullptr) << "VRAM stays on the device";
  EXPECT_EQ(hw->GetCounters().readbacks, readbacks) << "nothing read back";

  const auto first = frame();
  const auto second = frame();
  ASSERT_TRUE(System::LoadMemoryState(mss));
  const auto again = frame();
  EXPECT_TRUE(first.first == again.first) << "the first frame after the load";
  EXPECT_TRUE(first.second == again.second) << "VRAM after that frame";
  EXPECT_TRUE(second.first == frame().first) << "the frame after it";
  GPUDevice::CallOnDeviceThread([&mss]() { g_gpu_device->RecycleTexture(std::move(mss.vram_texture)); });
  System::ShutdownSystem(false);
}

// Every kind of state the hardware renderer saves, on the CPU thread and on its own: the first frame after a load is
// the frame a run that never stopped shows, and so is the one after it. States that leave the process (files, the
// frontend's stream) carry VRAM at the console's resolution, so they are compared at scale 1; memory states keep the
// upscaled VRAM texture and hold at scale 2 too.
TEST_P(GPUHWProgramTest, TheFrameAfterALoadIsTheFrameOfARunThatNeverStopped)
{
  enum class Kind
  {
    File,
    Stream,
    Memory
  };
  struct StateCase
  {
    const char* name;
    Kind kind;
    bool thread;
    u32 scale;
  };
  const StateCase cases[] = {
      {"file", Kind::File, false, 1},     {"file, on its thread", Kind::File, true, 1},
      {"stream", Kind::Stream, false, 1}, {"stream, on its thread", Kind::Stream, true, 1},
      {"memory", Kind::Memory, false, 1}, {"memory, on its thread, upscaled", Kind::Memory, true, 2},
  };
  const std::string path = Path("hw.sav");
  const std::string disc = std::string(QB_TEST_PROGRAMS_DIR) + "/showcase/disc/showcase.cue";
  ASSERT_TRUE(FileSystem::FileExists(disc.c_str())) << "the showcase disc was not made: " << disc;
  for (const StateCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(CreateOffscreenGPUDevice(GetParam()));
    m_settings.SetStringValue("GPU", "Renderer", (GetParam() == RenderAPI::Vulkan) ? "Vulkan" : "OpenGL");
    m_settings.SetBoolValue("GPU", "UseHardwareThread", c.thread);
    m_settings.SetIntValue("GPU", "ResolutionScale", static_cast<s32>(c.scale));
    WriteBIOS(TestPrograms::Read("bootrom", ".rom"));
    Error error;
    ASSERT_TRUE(System::BootSystem(SystemBootParameters(disc), &error)) << error.GetDescription();
    ASSERT_TRUE(g_gpu->IsHardwareRenderer());
    // Into the scene, with its textures, palettes and blending.
    for (u32 i = 0; i < 3000 && ReadRAMWord(SHOWCASE_FRAMES_ADDR) != 4; i++)
      System::ExecuteFrame();
    ASSERT_EQ(ReadRAMWord(SHOWCASE_FRAMES_ADDR), 4u);

    const auto frame = []()
    {
      System::ExecuteFrame();
      std::vector<u32> pixels;
      u32 stride = 0, width = 0, height = 0;
      GPUTexture::Format format = GPUTexture::Format::Unknown;
      EXPECT_TRUE(g_gpu->ReadDisplayTexture(&pixels, &stride, &width, &height, &format));
      g_gpu->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
      return std::make_pair(pixels, VRAMImage(g_vram, g_vram + VRAM_WIDTH * VRAM_HEIGHT));
    };

    System::MemorySaveState mss;
    std::vector<u8> stream(System::GetMaxSaveStateSize());
    switch (c.kind)
    {
    case Kind::File:
      ASSERT_TRUE(System::SaveStateToFile(path.c_str(), &error, false)) << error.GetDescription();
      break;
    case Kind::Stream:
      ASSERT_TRUE(System::SaveStateToMemory(stream, &error)) << error.GetDescription();
      break;
    case Kind::Memory:
      ASSERT_TRUE(System::SaveMemoryState(&mss));
      break;
    }

    const auto first = frame();
    const auto second = frame();
    ASSERT_FALSE(first.first.empty());
    switch (c.kind)
    {
    case Kind::File:
      ASSERT_TRUE(System::LoadState(path.c_str(), &error, false)) << error.GetDescription();
      break;
    case Kind::Stream:
      ASSERT_TRUE(System::LoadStateFromMemory(stream, &error)) << error.GetDescription();
      break;
    case Kind::Memory:
      ASSERT_TRUE(System::LoadMemoryState(mss));
      break;
    }
    const auto again = frame();
    EXPECT_TRUE(first.first == again.first) << "the first frame after the load";
    EXPECT_TRUE(first.second == again.second) << "VRAM after that frame";
    EXPECT_TRUE(second.first == frame().first) << "the frame after it";
    if (mss.vram_texture)
      GPUDevice::CallOnDeviceThread([&mss]() { g_gpu_device->RecycleTexture(std::move(mss.vram_texture)); });
    System::ShutdownSystem(false);
    DestroyOffscreenGPUDevice();
  }
}

INSTANTIATE_TEST_SUITE_P(Devices, GPUHWProgramTest, ::testing::ValuesIn(OffscreenRenderAPIs()), OffscreenRenderAPIName);

} // namespace

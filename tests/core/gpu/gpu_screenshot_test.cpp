/*
 * Checks the size, pixels, on-screen messages and failure behaviour of screenshots, VRAM dumps and
 * thumbnails by writing files or buffers and reading them back. The base fixture saves the global
 * settings and owns a temporary directory, and the size cases add a fake device on top of it. A
 * parameterised fixture derived from it uploads a computed gradient to an offscreen device and
 * compares what comes back with the same formula. g_settings, g_gpu, g_gpu_device and the
 * LinkSeams flag are globals that outlive a test, so teardown puts them back, destroying the GPU
 * before the device. The failed-write cases lower the process's file size limit for the length of
 * one call.
 */
#include "common/file_system.h"

#include "util/gpu_device/gpu_device.h"
#include "util/image.h"

#include "core/gpu/gpu.h"
#include "core/seams/gpu_screenshot_seam.h"
#include "core/seams/link_seams.h"
#include "core/system/settings.h"

#include "support/fake_gpu_device.h"
#include "support/gpu_fixture.h"
#include "support/log_recorder.h"
#include "support/offscreen_gpu_device.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace
{

// Sorted because directory iteration has no defined order, so the result can be compared directly
// with a list of names.
std::vector<std::string> FilesIn(const std::string& dir)
{
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class GPUScreenshotTest : public GPUFixture
{
protected:
  void SetUp() override
  {
    GPUFixture::SetUp();
    // Taken after the base SetUp, so TearDown restores the settings as that left them, before the
    // base TearDown runs.
    m_saved_settings = g_settings;
    ResetDisplaySettings();
  }

  static void ResetDisplaySettings() { GPUFixture::ResetDisplaySettings(DisplayAspectRatio::R4_3); }

  void TearDown() override
  {
    // The global pointer is cleared before its owner frees the object, and the GPU is destroyed
    // while the device still exists.
    g_gpu = nullptr;
    gpu.reset();
    g_gpu_device.reset();
    // A failed ASSERT leaves a test early, so the flag is cleared here too and not only in the
    // test that sets it.
    LinkSeams::render_display_fails = false;
    g_settings = m_saved_settings;
    GPUFixture::TearDown();
  }

  // A 320 x 240 NTSC picture as the presenter last saw it, shown through a view of that size.
  void Present(s32 view_width, s32 view_height)
  {
    gpu->presented_state = NTSC320DisplayState();
    // The size calculation is given the view's width and height only; no texture is needed for it.
    gpu->SetDisplayTexture(nullptr, nullptr, 0, 0, view_width, view_height);
  }

  Settings m_saved_settings;
  // The exact FilesIn comparisons rely on this directory holding nothing but what the test itself
  // wrote.
  TempDir m_dir;
};

// One row of the size table: the inputs, a change to the settings, and last the width and height
// expected from them.
struct SizeCase
{
  const char* name;
  DisplayScreenshotMode mode;
  s32 view_width, view_height;
  u32 max_texture_size;
  std::function<void()> setup;
  u32 width, height;
};

TEST_F(GPUScreenshotTest, ScreenshotSizePerMode)
{
  // Returns a closure to be run later, in the case loop. It captures by value because num and den
  // are gone once this call returns.
  const auto custom = [](u16 num, u16 den)
  {
    return [num, den]()
    {
      g_settings.display_aspect_ratio = DisplayAspectRatio::Custom;
      g_settings.display_aspect_ratio_custom_numerator = num;
      g_settings.display_aspect_ratio_custom_denominator = den;
    };
  };
  const auto nothing = []() {};
  // The internal mode grows one side until the picture has the display aspect, then shrinks both
  // to the texture limit. At 4:3, 1024 x 480 becomes 1024 x 768 and 300 x 480 becomes 640 x 480.
  // At 1:2, 400 x 600 becomes 400 x 800, which a limit of 512 cuts to 256 x 512. The uncorrected
  // mode keeps 1024 x 480 even with a limit of 512, shown VRAM keeps its 1024 x 512, and a view of
  // zero width falls back to the 800 x 600 window.
  const std::vector<SizeCase> cases = {
      {"internal, 640 x 480 view", DisplayScreenshotMode::InternalResolution, 640, 480, 8192, nothing, 640, 480},
      {"internal, 1024 x 480 view", DisplayScreenshotMode::InternalResolution, 1024, 480, 8192, nothing, 1024, 768},
      {"internal, taller view", DisplayScreenshotMode::InternalResolution, 300, 480, 8192, nothing, 640, 480},
      {"internal, too wide", DisplayScreenshotMode::InternalResolution, 640, 480, 512, nothing, 512, 384},
      {"internal, too tall", DisplayScreenshotMode::InternalResolution, 400, 600, 512, custom(1, 2), 256, 512},
      {"internal with VRAM shown", DisplayScreenshotMode::InternalResolution, 1024, 512, 8192,
       []() { g_settings.debug_show_vram = true; }, 1024, 512},
      {"uncorrected", DisplayScreenshotMode::UncorrectedInternalResolution, 1024, 480, 512, nothing, 1024, 480},
      {"screen with VRAM shown", DisplayScreenshotMode::ScreenResolution, 1024, 512, 8192,
       []() { g_settings.debug_show_vram = true; }, 1024, 512},
      {"screen", DisplayScreenshotMode::ScreenResolution, 640, 480, 8192, nothing, 800, 600},
      {"no view", DisplayScreenshotMode::InternalResolution, 0, 480, 8192, nothing, 800, 600},
  };

  for (const SizeCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Undoes the previous case's setup, which wrote to the global settings.
    ResetDisplaySettings();
    auto device = std::make_unique<FakeGPUDevice>();
    // Ownership moves to g_gpu_device on the next line; the reference stays valid until the reset
    // at the end of the case.
    FakeGPUDevice& ref = *device;
    g_gpu_device = std::move(device);
    ASSERT_TRUE(ref.Create("", "", 18, false, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, nullptr));
    ref.MutableWindowInfo().width = 800;
    ref.MutableWindowInfo().height = 600;
    ref.SetLimits(c.max_texture_size, 1);
    Create();
    c.setup();
    Present(c.view_width, c.view_height);

    u32 width = 0, height = 0;
    GSVector4i display_rect, draw_rect;
    gpu->CalculateScreenshotSize(c.mode, &width, &height, &display_rect, &draw_rect);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);

    // In screen mode the picture may not fill the window, so the rectangles must match
    // CalculateDrawRect for 800 x 600. Otherwise they must cover the whole image. With no view,
    // only the size is checked.
    if (c.mode == DisplayScreenshotMode::ScreenResolution && !g_settings.debug_show_vram)
    {
      GSVector4i expected_display, expected_draw;
      GPU::CalculateDrawRect(gpu->presented_state, 800, 600, false, true, &expected_display, &expected_draw);
      EXPECT_TRUE(display_rect == expected_display);
      EXPECT_TRUE(draw_rect == expected_draw);
    }
    else if (c.view_width != 0)
    {
      const GSVector4i whole(0, 0, static_cast<s32>(width), static_cast<s32>(height));
      EXPECT_TRUE(display_rect == whole);
      EXPECT_TRUE(draw_rect == whole);
    }

    // The next case installs its own device, so this GPU has to be gone before its device is, in
    // the same order as in TearDown.
    g_gpu = nullptr;
    gpu.reset();
    g_gpu_device.reset();
  }
}

TEST_F(GPUScreenshotTest, VRAMDumpsAsPNGAndRawBytes)
{
  Create();
  // The product wraps at 32 bits and bits 13 to 28 are kept, which gives a repeatable pattern that
  // uses all 16 bits of a pixel, the mask bit included.
  for (u32 i = 0; i < VRAM_WIDTH * VRAM_HEIGHT; i++)
    g_vram[i] = static_cast<u16>(i * 2654435761u >> 13);
  // Red 31, green 16, blue 0, mask clear: the dump is opaque anyway.
  g_vram[0] = 31 | (16 << 5);

  // The upper-case name shows that the extension is matched without regard to case.
  for (const char* name : {"vram.png", "VRAM.PNG"})
  {
    SCOPED_TRACE(name);
    const std::string path = m_dir.Join(name);
    ASSERT_TRUE(gpu->DumpVRAMToFile(path.c_str()));
    RGBA8Image image;
    ASSERT_TRUE(image.LoadFromFile(path.c_str()));
    ASSERT_EQ(image.GetWidth(), VRAM_WIDTH);
    ASSERT_EQ(image.GetHeight(), VRAM_HEIGHT);
    // Red is the lowest byte: 31 gives (31 * 527 + 23) >> 6 = 255, green 16 gives 8455 >> 6 = 132
    // (0x84), and blue 0 gives 0.
    EXPECT_EQ(image.GetPixels()[0], 0xFF0084FFu);
    // Differences are counted so that a broken conversion gives one failure rather than one for
    // each of half a million pixels.
    u32 mismatches = 0;
    for (u32 i = 0; i < VRAM_WIDTH * VRAM_HEIGHT; i++)
    {
      const u16 p = g_vram[i];
      const auto c = [](u32 v) { return (v * 527 + 23) >> 6; };
      const u32 expected = c(p & 31) | (c((p >> 5) & 31) << 8) | (c((p >> 10) & 31) << 16) | 0xFF000000u;
      mismatches += (image.GetPixels()[i] != expected);
    }
    EXPECT_EQ(mismatches, 0u);
  }

  const std::string bin = m_dir.Join("vram.bin");
  ASSERT_TRUE(gpu->DumpVRAMToFile(bin.c_str()));
  const std::optional<std::vector<u8>> bytes = FileSystem::ReadBinaryFile(bin.c_str());
  ASSERT_TRUE(bytes.has_value());
  // 1024 x 512 pixels of 2 bytes. This must stop the test on a mismatch, since the memcmp below
  // reads that many bytes from g_vram.
  ASSERT_EQ(bytes->size(), 1048576u);
  EXPECT_EQ(std::memcmp(bytes->data(), g_vram, bytes->size()), 0);

  ScopedLogRecorder log;
  EXPECT_FALSE(gpu->DumpVRAMToFile("x.bmp"));
  EXPECT_TRUE(log.Contains("Unknown extension: 'x.bmp'"));
  EXPECT_FALSE(std::filesystem::exists("x.bmp"));
}

// A dump that cannot be written whole leaves the earlier file as it was and no temporary file behind.
TEST_F(GPUScreenshotTest, AFailedVRAMDumpKeepsTheEarlierFile)
{
  Create();
  for (u32 i = 0; i < VRAM_WIDTH * VRAM_HEIGHT; i++)
    g_vram[i] = static_cast<u16>(i * 2654435761u >> 13);

  for (const char* name : {"vram.bin", "vram.png"})
  {
    SCOPED_TRACE(name);
    const std::string path = m_dir.Join(name);
    // Eight bytes leave out the terminating zero, so the file reads back equal to the string
    // "previous".
    ASSERT_TRUE(FileSystem::WriteBinaryFile(path.c_str(), "previous", 8));
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write returns an error that the dump can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit limit = old_limit;
    // Only the soft limit is lowered; the unchanged hard limit lets the process raise it again
    // without privileges. A raw dump needs 1048576 bytes, so it fails partway.
    limit.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool dumped = gpu->DumpVRAMToFile(path.c_str());
    // The limit covers the whole process, so it is lifted before anything else is written, and
    // only then does the signal get its old handler back.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(dumped);
    EXPECT_EQ(FileSystem::ReadFileToString(path.c_str()), std::optional<std::string>("previous"));
    EXPECT_EQ(FilesIn(m_dir.path()), std::vector<std::string>{name});
    // Leaves the directory empty, so the next name is again the only one FilesIn may find.
    ASSERT_TRUE(FileSystem::DeleteFile(path.c_str(), nullptr));
  }
}

TEST_F(GPUScreenshotTest, BufferDumpKeepsOrRemovesAlpha)
{
  // Two rows of two pixels, rows 6 bytes apart: the third word of each row is not part of the picture.
  const u16 words[6] = {0x8000 | 31, 31 << 10, 0xFFFF, 16 << 5, 0x8000, 0xFFFF};
  for (bool remove_alpha : {false, true})
  {
    SCOPED_TRACE(remove_alpha);
    const std::string path = m_dir.Join("buffer.png");
    ASSERT_TRUE(GPU::DumpVRAMToFile(path.c_str(), 2, 2, 6, words, remove_alpha));
    RGBA8Image image;
    ASSERT_TRUE(image.LoadFromFile(path.c_str()));
    ASSERT_EQ(image.GetWidth(), 2u);
    ASSERT_EQ(image.GetHeight(), 2u);
    // With alpha kept, the mask bit decides it: the first and last pixels have the bit set and
    // stay opaque in both runs, while the middle two turn opaque only when alpha is removed.
    const u32 clear_alpha = remove_alpha ? 0xFF000000u : 0u;
    EXPECT_EQ(image.GetPixels()[0], 0xFF0000FFu);
    EXPECT_EQ(image.GetPixels()[1], 0x00FF0000u | clear_alpha);
    EXPECT_EQ(image.GetPixels()[2], 0x00008400u | clear_alpha);
    EXPECT_EQ(image.GetPixels()[3], 0xFF000000u);
  }
}

// Screenshots of a known display on a real device, read back from the files.
class GPUScreenshotDeviceTest : public GPUScreenshotTest, public ::testing::WithParamInterface<RenderAPI>
{
protected:
  // Texel() packs channels without masking, so the size must keep each below 256: x * 4 reaches
  // 252, y * 5 reaches 235 and (x + y) * 2 reaches 220. A width of 65 would carry red into green.
  static constexpr u32 W = 64;
  static constexpr u32 H = 48;

  void SetUp() override
  {
    GPUScreenshotTest::SetUp();
    ASSERT_TRUE(CreateOffscreenGPUDevice(GetParam()));
    Create();
    for (u32 y = 0; y < H; y++)
      for (u32 x = 0; x < W; x++)
        m_texels.push_back(Texel(x, y));
    m_texture = CreateOffscreenTexture(W, H, GPUTexture::Format::RGBA8, m_texels.data());
    ASSERT_NE(m_texture, nullptr);
    gpu->SetDisplayTexture(m_texture.get(), nullptr, 0, 0, W, H);
  }

  void TearDown() override
  {
    g_gpu = nullptr;
    gpu.reset();
    // The texture is released after the GPU that displays it and before the device that made it.
    // The base TearDown then finds gpu already empty, which is harmless.
    m_texture.reset();
    DestroyOffscreenGPUDevice();
    GPUScreenshotTest::TearDown();
  }

  // Smooth, so the lossy formats stay close.
  static u32 Texel(u32 x, u32 y) { return 0xFF000000u | (x * 4) | ((y * 5) << 8) | (((x + y) * 2) << 16); }

  // The uncorrected mode keeps the view's 64 x 48, so a saved picture can be compared texel for
  // texel with Texel().
  bool Save(const std::string& path, bool threaded, bool osd = true)
  {
    return gpu->RenderScreenshotToFile(path, DisplayScreenshotMode::UncorrectedInternalResolution, 95, threaded, osd);
  }

  // Passes if no channel of any pixel, alpha included, is further than the tolerance from Texel().
  // The ASSERTs return from this helper only; the calling test carries on.
  static void ExpectPicture(const std::string& path, int tolerance)
  {
    RGBA8Image image;
    ASSERT_TRUE(image.LoadFromFile(path.c_str())) << path;
    ASSERT_EQ(image.GetWidth(), W);
    ASSERT_EQ(image.GetHeight(), H);
    int worst = 0;
    for (u32 y = 0; y < H; y++)
    {
      for (u32 x = 0; x < W; x++)
      {
        const u32 got = image.GetPixels()[y * W + x];
        const u32 want = Texel(x, y);
        for (u32 ch = 0; ch < 4; ch++)
          worst = std::max(worst, std::abs(static_cast<int>((got >> (8 * ch)) & 0xFF) -
                                           static_cast<int>((want >> (8 * ch)) & 0xFF)));
      }
    }
    EXPECT_LE(worst, tolerance) << path;
  }

  ScopedVulkanValidationWatcher m_watcher;
  std::vector<u32> m_texels;
  std::unique_ptr<GPUTexture> m_texture;
};

TEST_P(GPUScreenshotDeviceTest, ThreadedSavesAreAllWrittenAndJoinedWithTheGPU)
{
  LinkSeams::OSDRecorder osd;
  osd.include_other_threads = true;
  // Each file has its allowed error per channel: PNG is lossless and must match exactly, while the
  // JPEG and WebP files may be off by 12.
  const std::vector<std::pair<std::string, int>> files = {
      {"shot.png", 0}, {"shot.jpg", 12}, {"shot.webp", 12}, {"second.png", 0}};
  for (const auto& [name, tolerance] : files)
    ASSERT_TRUE(Save(m_dir.Join(name), true)) << name;

  // Destroying the GPU waits for every saver thread.
  g_gpu = nullptr;
  // The files and osd.messages are examined only after this, when no saver can still be adding to
  // them.
  gpu.reset();

  for (const auto& [name, tolerance] : files)
  {
    ExpectPicture(m_dir.Join(name), tolerance);

    // Messages from the four saves may interleave, so they are sorted out by key, which holds the
    // full path while the text has only the file name. Within one key, "Saving" must come before
    // "Saved".
    const std::string key = "ScreenshotSaver_" + m_dir.Join(name);
    std::vector<std::string> texts;
    for (const LinkSeams::OSDRecorder::Message& m : osd.messages)
    {
      if (m.key == key)
      {
        texts.push_back(m.text);
        EXPECT_EQ(m.icon, "\xef\x80\xb0");
      }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Saving screenshot to '" + name + "'.",
                                               "Saved screenshot to '" + name + "'."}));
  }
  EXPECT_EQ(FilesIn(m_dir.path()).size(), files.size()) << "no temporary file is left";
}

TEST_P(GPUScreenshotDeviceTest, AnUnthreadedSaveIsDoneOnReturn)
{
  const std::string path = m_dir.Join("now.png");
  ASSERT_TRUE(Save(path, false, false));
  ExpectPicture(path, 0);

  // The display texture as it is, through the display's own read-back.
  const std::string raw = m_dir.Join("raw.png");
  ASSERT_TRUE(gpu->WriteDisplayTextureToFile(raw, false));
  ExpectPicture(raw, 0);
}

TEST_P(GPUScreenshotDeviceTest, FailuresReportAndLeaveNoFile)
{
  LinkSeams::OSDRecorder osd;
  osd.include_other_threads = true;
  ScopedLogRecorder log;

  // No extension: nothing is opened.
  const std::string bare = m_dir.Join("shot");
  EXPECT_FALSE(Save(bare, false));
  EXPECT_TRUE(log.Contains("Unable to determine file extension for '" + bare + "'"));
  ASSERT_FALSE(osd.messages.empty());
  EXPECT_EQ(osd.messages.back().key, "ScreenshotSaver_" + bare);
  EXPECT_EQ(osd.messages.back().text, "Failed to save screenshot to 'shot'.");
  EXPECT_TRUE(FilesIn(m_dir.path()).empty());

  // A display that could not be drawn is not saved as a black picture.
  LinkSeams::render_display_fails = true;
  EXPECT_FALSE(Save(m_dir.Join("black.png"), false));
  EXPECT_TRUE(log.Contains(fmt::format("Failed to render {}x{} screenshot", W, H)));
  EXPECT_TRUE(FilesIn(m_dir.path()).empty());
  LinkSeams::render_display_fails = false;

  // An encoder that cannot write: the previous file stays whole and no temporary file is left.
  const std::string kept = m_dir.Join("kept.png");
  ASSERT_TRUE(FileSystem::WriteBinaryFile(kept.c_str(), "previous", 8));
  {
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit limit = old_limit;
    // Far below the 4096 used for VRAM dumps, because a smooth 64 x 48 picture compresses to a
    // small file that might fit there.
    limit.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    // Unthreaded, so that the whole write happens while the lowered limit is in force.
    const bool saved = Save(kept, false);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved);
  }
  EXPECT_EQ(FileSystem::ReadFileToString(kept.c_str()), std::optional<std::string>("previous"));
  EXPECT_EQ(FilesIn(m_dir.path()), std::vector<std::string>{"kept.png"});
  EXPECT_EQ(osd.messages.back().text, "Failed to save screenshot to 'kept.png'.");
}

TEST_P(GPUScreenshotDeviceTest, ThumbnailBufferHoldsTheDisplayRectangle)
{
  // As the save state asks for it: the display rectangle for 256 x 256, moved to its origin.
  Present(W, H);
  // Present() set the display state but also a null texture, so the real one is put back.
  gpu->SetDisplayTexture(m_texture.get(), nullptr, 0, 0, W, H);
  GSVector4i display_rect, draw_rect;
  GPU::CalculateDrawRect(gpu->presented_state, 256, 256, false, true, &display_rect, &draw_rect);
  // Must come before the next line, which moves display_rect to zero and so loses the origin
  // subtracted here.
  draw_rect = draw_rect - display_rect.xyxy();
  display_rect = display_rect - display_rect.xyxy();
  const u32 width = static_cast<u32>(display_rect.width());
  const u32 height = static_cast<u32>(display_rect.height());
  ASSERT_EQ(width, 256u);
  // The 4:3 picture fills the width of 256, so its height is 256 * 3 / 4 = 192.
  ASSERT_EQ(height, 192u);

  std::vector<u32> pixels;
  u32 stride = 0;
  GPUTexture::Format format = GPUTexture::Format::Unknown;
  ASSERT_TRUE(gpu->RenderScreenshotToBuffer(width, height, display_rect, draw_rect, false, &pixels, &stride, &format));
  EXPECT_EQ(format, GPUTexture::Format::RGBA8);
  // Rows carry no padding, which lets the loop below index pixels as y * width + x.
  EXPECT_EQ(stride, width * 4);
  ASSERT_EQ(pixels.size(), width * height);
  // The buffer is in the device's row order; its users flip it on a lower-left origin (OpenGL), as here.
  if (g_gpu_device->UsesLowerLeftOrigin())
    GPUTexture::FlipTextureDataRGBA8(width, height, reinterpret_cast<u8*>(pixels.data()), stride);
  // 64 x 48 scaled by 4 with nearest sampling: each texel covers a 4 x 4 block.
  u32 mismatches = 0;
  for (u32 y = 0; y < height; y++)
    for (u32 x = 0; x < width; x++)
      mismatches += (pixels[y * width + x] != Texel(x / 4, y / 4));
  EXPECT_EQ(mismatches, 0u);
}

// Runs each device test once for every API in the list; SetUp gets it through GetParam().
INSTANTIATE_TEST_SUITE_P(Devices, GPUScreenshotDeviceTest, ::testing::ValuesIn(OffscreenRenderAPIs()),
                         OffscreenRenderAPIName);

} // namespace

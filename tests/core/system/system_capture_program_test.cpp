// Screenshots and media captures of a running program: the names it gets with its title and without one, the
// pictures the screenshots hold (decoded with libpng and set against the display) and the frames a capture is given.

#include "common/path.h"

#include "util/media_capture.h"

#include "core/gpu/gpu.h"
#include "core/seams/media_capture_seams.h"
#include "core/system/system_fixture.h"

#include "programs/gpu_display/gpu_display.h"
#include "programs/test_programs.h"
#include "support/offscreen_gpu_device.h"
#include "support/test_media_capture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Format = GPUTexture::Format;

// A pixel of the display texture as an RGBA8 target holds it: normalised channels widened to eight bits.
u32 ToRGBA8(Format format, u32 p)
{
  const auto widen = [](u32 v, u32 max) { return (v * 255 + max / 2) / max; };
  switch (format)
  {
  case Format::RGBA8:
    return p;
  case Format::BGRA8:
    return (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
  case Format::RGB565:
    return widen((p >> 11) & 0x1F, 31) | (widen((p >> 5) & 0x3F, 63) << 8) | (widen(p & 0x1F, 31) << 16) | 0xFF000000u;
  case Format::RGB5551:
    return widen((p >> 10) & 0x1F, 31) | (widen((p >> 5) & 0x1F, 31) << 8) | (widen(p & 0x1F, 31) << 16) |
           ((p & 0x8000) ? 0xFF000000u : 0u);
  default:
    ADD_FAILURE() << "unexpected display format " << GPUTexture::GetFormatName(format);
    return 0;
  }
}

struct Picture
{
  u32 width = 0, height = 0;
  std::vector<u32> pixels; // RGBA8, top row first
  // Widening a 5 or 6-bit channel may round either way on the device.
  int tolerance = 0;
};

// libpng's own reading, apart from the writer's image code.
std::optional<Picture> DecodePNG(const std::string& path)
{
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
  {
    ADD_FAILURE() << path << ": " << image.message;
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  Picture picture;
  picture.width = image.width;
  picture.height = image.height;
  picture.pixels.resize(static_cast<size_t>(image.width) * image.height);
  if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr))
  {
    ADD_FAILURE() << path << ": " << image.message;
    png_image_free(&image);
    return std::nullopt;
  }
  return picture;
}

std::vector<std::string> FileNames(const std::string& folder)
{
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The gpu_display program booted through the boot ROM, drawn by the software renderer on a real device.
class SystemCaptureProgramTest : public SystemFixture, public ::testing::WithParamInterface<RenderAPI>
{
protected:
  void SetUp() override
  {
    SystemFixture::SetUp();
    QB_REQUIRE_TEST_PROGRAMS();
    ASSERT_TRUE(CreateOffscreenGPUDevice(GetParam()));
    m_settings.SetStringValue("GPU", "Renderer", "Software");
    m_settings.SetStringValue("Display", "CropMode", "None");
    // The stamp is local time: a fixed zone keeps it what the test computes.
    if (const char* tz = std::getenv("TZ"))
      m_saved_tz = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    UseFolder(EmuFolders::Screenshots, "screenshots");
    UseFolder(EmuFolders::Videos, "videos");
    std::filesystem::create_directories(Path("programs"));
    MediaCaptureSeams::Reset();
    MediaCaptureSeams::use_test_backend = true;
    WriteBIOS(TestPrograms::Read("bootrom", ".rom"));
    m_program = TestPrograms::Read("gpu_display", ".exe");
    ASSERT_FALSE(m_program.empty());
  }

  void TearDown() override
  {
    System::StopMediaCapture();
    MediaCaptureSeams::Reset();
    SystemFixture::TearDown();
    DestroyOffscreenGPUDevice();
    if (m_saved_tz.has_value())
      setenv("TZ", m_saved_tz->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  // Boots the program from a file of that name and runs it until it shows its first picture.
  void BootToPicture(const std::string& file)
  {
    Error error;
    ASSERT_TRUE(System::BootSystem(SystemBootParameters(WriteFile("programs/" + file, m_program)), &error))
        << error.GetDescription();
    ASSERT_EQ(RunUntilRAMWord(GPU_DISPLAY_MODE_ADDR, GPU_DISPLAY_MODE_15BIT, 600), GPU_DISPLAY_MODE_15BIT);
    System::ExecuteFrame();
    System::ExecuteFrame();
    ASSERT_EQ(ReadRAMWord(GPU_DISPLAY_MODE_ADDR), GPU_DISPLAY_MODE_15BIT) << "the picture changed under the test";
  }

  // The display texture, widened to RGBA8.
  static Picture ReadDisplay()
  {
    std::vector<u32> raw;
    u32 stride = 0;
    Format format = Format::Unknown;
    Picture picture;
    EXPECT_TRUE(g_gpu->ReadDisplayTexture(&raw, &stride, &picture.width, &picture.height, &format));
    const u32 pixel_size = GPUTexture::GetPixelSize(format);
    picture.tolerance = (pixel_size == 4) ? 0 : 1;
    for (u32 y = 0; y < picture.height; y++)
    {
      const u8* row = reinterpret_cast<const u8*>(raw.data()) + static_cast<size_t>(y) * stride;
      for (u32 x = 0; x < picture.width; x++)
      {
        u32 value = 0;
        std::memcpy(&value, row + x * pixel_size, pixel_size);
        picture.pixels.push_back(ToRGBA8(format, value));
      }
    }
    return picture;
  }

  static bool Shoot()
  {
    return System::SaveScreenshot(nullptr, DisplayScreenshotMode::UncorrectedInternalResolution,
                                  DisplayScreenshotFormat::PNG, 85, true);
  }

  std::vector<u8> m_program;

private:
  std::optional<std::string> m_saved_tz;
};

TEST_P(SystemCaptureProgramTest, TwoShotsInOneSecondGetTwoNamesAndHoldTheDisplay)
{
  struct Case
  {
    const char* file; // the title is the file's name without its extension
    const char* prefix;
  };
  // A title is made safe as a file name; a file named only by its extension has no title.
  static constexpr Case cases[] = {{"Pixel: Test*.exe", "Pixel_ Test_ "}, {".exe", ""}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.file);
    for (const std::string& name : FileNames(EmuFolders::Screenshots))
      std::filesystem::remove(EmuFolders::Screenshots + "/" + name);

    BootToPicture(c.file);
    const Picture display = ReadDisplay();
    ASSERT_EQ(display.width, 320u);
    ASSERT_EQ(display.height, 240u);

    // Both calls must fall in one second; a pair that straddles one is taken again.
    std::string stamp;
    for (int attempt = 0; attempt < 3; attempt++)
    {
      GPU::JoinScreenshotThreads();
      for (const std::string& name : FileNames(EmuFolders::Screenshots))
        std::filesystem::remove(EmuFolders::Screenshots + "/" + name);
      stamp = System::GetTimestampStringForFileName();
      ASSERT_TRUE(Shoot());
      ASSERT_TRUE(Shoot());
      if (std::string(System::GetTimestampStringForFileName()) == stamp)
        break;
      // The second that followed has a name given out already: try again in a fresh one.
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }

    // The savers finish with the machine; a machine that is not running takes no screenshot.
    System::ShutdownSystem(false);
    EXPECT_FALSE(Shoot());
    GPU::JoinScreenshotThreads();

    const std::string first = std::string(c.prefix) + stamp + ".png";
    const std::string second = std::string(c.prefix) + stamp + " (1).png";
    std::vector<std::string> want = {first, second};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(FileNames(EmuFolders::Screenshots), want);
    for (const std::string& name : {first, second})
    {
      const std::optional<Picture> shot = DecodePNG(EmuFolders::Screenshots + "/" + name);
      ASSERT_TRUE(shot.has_value()) << name;
      ASSERT_EQ(shot->width, display.width) << name;
      ASSERT_EQ(shot->height, display.height) << name;
      u32 mismatches = 0, transparent = 0;
      for (size_t i = 0; i < display.pixels.size(); i++)
      {
        const u32 got = shot->pixels[i], want = display.pixels[i];
        transparent += ((got >> 24) != 0xFF);
        for (u32 shift = 0; shift < 24; shift += 8)
          mismatches += (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) >
                         display.tolerance);
      }
      EXPECT_EQ(mismatches, 0u) << name;
      EXPECT_EQ(transparent, 0u) << name;
      // A flat picture would match a wrong copy too.
      const std::set<u32> colours(shot->pixels.begin(), shot->pixels.end());
      EXPECT_GT(colours.size(), 64u) << name;
    }
  }
}

TEST_P(SystemCaptureProgramTest, ACaptureIsNamedAfterTheProgramAndGetsItsFramesAndSound)
{
  m_settings.SetUIntValue("MediaCapture", "VideoWidth", 641);
  m_settings.SetUIntValue("MediaCapture", "VideoHeight", 479);
  BootToPicture("Pixel: Test*.exe");

  LinkSeams::OSDRecorder osd;
  const std::string before(System::GetTimestampStringForFileName());
  ASSERT_TRUE(System::StartMediaCapture(std::string()));
  const std::string after(System::GetTimestampStringForFileName());
  TestMediaCapture* cap = MediaCaptureSeams::last;
  ASSERT_NE(cap, nullptr);
  ASSERT_EQ(System::GetMediaCapture(), cap);
  const std::string path = cap->GetPath();
  EXPECT_EQ(std::string(::Path::GetDirectory(path)), EmuFolders::Videos);
  const std::string name(::Path::GetFileName(path));
  EXPECT_TRUE(name == "Pixel_ Test_ " + before + ".mp4" || name == "Pixel_ Test_ " + after + ".mp4") << name;

  // Each frame's end draws the display into the capture; the read-back runs three frames behind.
  constexpr u32 FRAMES = 10;
  for (u32 i = 0; i < FRAMES; i++)
    System::ExecuteFrame();
  for (int i = 0; i < 2000 && cap->GetFrames().size() < FRAMES - 3; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::vector<TestMediaCapture::Frame> frames = cap->GetFrames();
  ASSERT_EQ(frames.size(), FRAMES - 3);
  for (u32 i = 0; i < frames.size(); i++)
  {
    EXPECT_EQ(frames[i].pts, static_cast<s64>(i));
    EXPECT_EQ(frames[i].width, 648u);
    EXPECT_EQ(frames[i].height, 480u);
  }
  // The sound unit's output goes along, encoded with the frames: about 735 stereo frames per video frame.
  const size_t samples = cap->GetSamples().size();
  EXPECT_EQ(samples % 2, 0u);
  EXPECT_GE(samples, 2u * 700u * (FRAMES - 4)) << samples;

  // A start while this one runs stops it first.
  ASSERT_TRUE(System::StartMediaCapture(Path("videos/second.mkv")));
  EXPECT_EQ(MediaCaptureSeams::requested.size(), 2u);
  EXPECT_TRUE(FileSystem::FileExists(path.c_str()));
  System::StopMediaCapture();
  EXPECT_EQ(System::GetMediaCapture(), nullptr);
  std::vector<std::string> texts;
  for (const LinkSeams::OSDRecorder::Message& message : osd.messages)
  {
    if (message.key == "MediaCapture")
      texts.push_back(message.text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Starting capturing audio and video to '" + name + "'.",
                                             "Stopped capturing audio and video to '" + name + "'.",
                                             "Starting capturing audio and video to 'second.mkv'.",
                                             "Stopped capturing audio and video to 'second.mkv'."}));
}

INSTANTIATE_TEST_SUITE_P(Devices, SystemCaptureProgramTest, ::testing::ValuesIn(OffscreenRenderAPIs()),
                         OffscreenRenderAPIName);
} // namespace

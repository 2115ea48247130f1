// Starting and stopping media captures on a booted machine, with the tests' back end behind MediaCapture::Create,
// and the names of captures and screenshots.

#include "common/path.h"

#include "util/image.h"
#include "util/media_capture.h"

#include "core/seams/apply_seams.h"
#include "core/seams/media_capture_seams.h"

#include "support/ffmpeg_libraries.h"
#include "support/test_media_capture.h"
#include "support/ui_fonts.h"
#include "system_fixture.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

namespace
{
// Runs captures against the test back end, with the time zone, folders and seams put into a known
// state before each test and restored after it.
class SystemMediaCaptureTest : public SystemFixture
{
protected:
  void SetUp() override
  {
    SystemFixture::SetUp();
    // Held as an optional so that TearDown can tell a variable that was unset from one that was
    // empty.
    if (const char* tz = std::getenv("TZ"))
      m_saved_tz = tz;
    // With UTC as the local zone, the time stamp test can work out its expected value with
    // gmtime_r. tzset makes the C library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    UseFolder(EmuFolders::Videos, "videos");
    UseFolder(EmuFolders::Screenshots, "screenshots");
    MediaCaptureSeams::Reset();
    // Set after the reset, so that the reset cannot undo it.
    MediaCaptureSeams::use_test_backend = true;
  }

  void TearDown() override
  {
    // The order matters: the capture ends while the machine still exists, and the device controls
    // are released only after the fixture has been taken down.
    System::StopMediaCapture();
    MediaCaptureSeams::Reset();
    SystemFixture::TearDown();
    m_controls.reset();
    // BootWithDevice changes this global folder directly, so it is put back by hand, and only if
    // that function ran.
    if (m_saved_resources.has_value())
      EmuFolders::Resources = m_saved_resources.value();
    if (m_saved_tz.has_value())
      setenv("TZ", m_saved_tz->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  // A failed assertion in here leaves only this helper; the calling test goes on.
  void Boot()
  {
    Error error;
    ASSERT_TRUE(System::BootSystem(SystemBootParameters(), &error)) << error.GetDescription();
  }

  // Boots with a device to render into and read back from: the host's creation runs, with a fake device behind it.
  void BootWithDevice()
  {
    // The controls are a member because they have to stay in force after this function returns, up
    // to the end of TearDown.
    m_controls.emplace();
    m_controls->real_gpu_device_creation = true;
    m_controls->create_device = [](RenderAPI api) { return std::make_unique<ApplySeams::TestGPUDevice>(api); };
    // The old folder is saved before it is replaced, and the fonts and the renderer setting have
    // to be in place before the boot.
    m_saved_resources = EmuFolders::Resources;
    EmuFolders::Resources = Path("resources");
    WriteTestUIFonts(EmuFolders::Resources);
    m_settings.SetStringValue("GPU", "Renderer", "Software");
    Boot();
  }

  // Keeps the capture messages in the order they were shown and drops those with other keys, so
  // that unrelated messages cannot upset a comparison.
  static std::vector<std::string> Texts(const LinkSeams::OSDRecorder& osd)
  {
    std::vector<std::string> texts;
    for (const LinkSeams::OSDRecorder::Message& message : osd.messages)
    {
      if (message.key == "MediaCapture")
        texts.push_back(message.text);
    }
    return texts;
  }

private:
  std::optional<std::string> m_saved_tz;
  std::optional<ApplySeams::ScopedControls> m_controls;
  std::optional<std::string> m_saved_resources;
};

TEST_F(SystemMediaCaptureTest, TheRequestedSizeIsRoundedUpAndTheCaptureReportsStartAndStop)
{
  m_settings.SetUIntValue("MediaCapture", "VideoWidth", 641);
  m_settings.SetUIntValue("MediaCapture", "VideoHeight", 479);
  BootWithDevice();

  LinkSeams::OSDRecorder osd;
  ASSERT_TRUE(System::StartMediaCapture(Path("first.mp4")));
  ASSERT_NE(System::GetMediaCapture(), nullptr);
  // Sizes go up, not to the nearest fit: 641 is one away from 640 and still becomes 648, the next
  // multiple of 8.
  EXPECT_EQ(System::GetMediaCapture()->GetVideoWidth(), 648u);
  EXPECT_EQ(System::GetMediaCapture()->GetVideoHeight(), 480u);
  EXPECT_EQ(System::GetMediaCapture()->GetVideoFPS(), System::GetThrottleFrequency());

  // A start while one runs stops it first.
  ASSERT_TRUE(System::StartMediaCapture(Path("second.mp4"), false, true));
  System::StopMediaCapture();
  EXPECT_EQ(System::GetMediaCapture(), nullptr);
  // The first capture's stop message has to come before the second one's start. The second call
  // asked for audio without video, and its texts say so.
  const std::vector<std::string> want = {
      "Starting capturing audio and video to 'first.mp4'.", "Stopped capturing audio and video to 'first.mp4'.",
      "Starting capturing audio to 'second.mp4'.", "Stopped capturing audio to 'second.mp4'."};
  EXPECT_EQ(Texts(osd), want);
  ASSERT_FALSE(osd.messages.empty());
  EXPECT_EQ(osd.messages[0].duration, 5.0f);
  EXPECT_EQ(osd.messages[0].icon, "\uF030");
}

TEST_F(SystemMediaCaptureTest, AFailedCreationOrStartLeavesNoCapture)
{
  KeepFFmpegLibrariesMapped();
  BootWithDevice();
  struct Case
  {
    bool test_backend;
    const char* create_error;
    bool fail_begin;
    const char* file;
    const char* text;
  };
  // The cases fail at different points: at creation, at the start of the test back end, and in the
  // real FFmpeg with an unknown extension. Each one ends with the same prefix and no capture left
  // over.
  static constexpr Case cases[] = {
      {true, "the libraries are missing", false, "x.mp4", "Failed to create media capture: the libraries are missing"},
      {true, "", true, "x.mp4", "Failed to create media capture: The test back end refused to start."},
      // Debian's FFmpeg knows no such container.
      {false, "", false, "x.foo", "Failed to create media capture: Failed to get output format for 'x.foo'"},
  };
  for (const Case& c : cases)
  {
    // All three seams are set in every round, so nothing carries over from the case before.
    MediaCaptureSeams::use_test_backend = c.test_backend;
    MediaCaptureSeams::create_error = c.create_error;
    MediaCaptureSeams::fail_begin = c.fail_begin;
    // A fresh recorder for each case lets the test insist on exactly one message.
    LinkSeams::OSDRecorder osd;
    EXPECT_FALSE(System::StartMediaCapture(Path(c.file)));
    EXPECT_EQ(System::GetMediaCapture(), nullptr);
    ASSERT_EQ(osd.messages.size(), 1u);
    EXPECT_EQ(osd.messages[0].text, c.text);
    EXPECT_EQ(osd.messages[0].duration, 15.0f);
  }
}

TEST_F(SystemMediaCaptureTest, AnUnknownBackendAndAnEmptyPathStillStart)
{
  m_settings.SetStringValue("MediaCapture", "Backend", "NoSuchBackend");
  BootWithDevice();
  ASSERT_TRUE(System::StartMediaCapture(std::string()));
  // One request, for FFmpeg: the unknown name in the settings falls back to it instead of failing.
  EXPECT_EQ(MediaCaptureSeams::requested, std::vector<MediaCaptureBackend>{MediaCaptureBackend::FFmpeg});

  // The BIOS alone has no title: the name is the time stamp alone.
  const std::string& path = System::GetMediaCapture()->GetPath();
  EXPECT_EQ(std::string(::Path::GetDirectory(path)), EmuFolders::Videos);
  const std::string name(::Path::GetFileName(path));
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.mp4)"))) << name;

  // The title is made fit for a file name, then followed by a blank, the time stamp and the
  // requested extension.
  EXPECT_EQ(System::GetNewMediaCapturePath("A: Game?", "mkv"),
            EmuFolders::Videos + "/" + ::Path::SanitizeFileName("A: Game?", true) + " " +
                std::string(System::GetTimestampStringForFileName()) + ".mkv");
}

TEST_F(SystemMediaCaptureTest, TheTimeStampIsLocalTime)
{
  const std::time_t now = std::time(nullptr);
  std::tm tm = {};
  gmtime_r(&now, &tm);
  char expected[32];
  std::strftime(expected, sizeof(expected), "%Y-%m-%d-%H-%M-%S", &tm);
  const std::string stamp(System::GetTimestampStringForFileName());
  // Within the same second, or the next.
  EXPECT_TRUE(stamp == expected || stamp > expected) << stamp << " " << expected;
  // Four digits for the year, five fields of two digits and five hyphens make 19. The fixed width,
  // with the largest unit first, is what lets the string comparison above stand for a comparison
  // of times.
  EXPECT_EQ(stamp.size(), 19u);
}

TEST_F(SystemMediaCaptureTest, TwoScreenshotsWithinASecondGetTwoNames)
{
  BootWithDevice();
  // The two calls must fall in one second: each pair starts as a second begins (a loaded machine may take most of
  // it), and a pair that straddles one is taken again.
  std::string stamp;
  for (int attempt = 0; attempt < 5; attempt++)
  {
    // Files left by an earlier attempt are removed, so they cannot be mistaken for the pair taken
    // now.
    for (const auto& entry : std::filesystem::directory_iterator(EmuFolders::Screenshots))
      std::filesystem::remove(entry.path());
    const std::string before(System::GetTimestampStringForFileName());
    // Waits for the stamp to change, which leaves nearly a whole second for the two calls.
    while (std::string(System::GetTimestampStringForFileName()) == before)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stamp = System::GetTimestampStringForFileName();
    ASSERT_TRUE(System::SaveScreenshot(nullptr, DisplayScreenshotMode::ScreenResolution, DisplayScreenshotFormat::PNG,
                                       85, true));
    ASSERT_TRUE(System::SaveScreenshot(nullptr, DisplayScreenshotMode::ScreenResolution, DisplayScreenshotFormat::PNG,
                                       85, true));
    // If the stamp is still the same after both calls, both fell within that second; otherwise the
    // pair is taken again, up to five times.
    if (std::string(System::GetTimestampStringForFileName()) == stamp)
      break;
  }
  // Written on a worker, which may still be writing a file that exists: wait until both read whole.
  const std::string first = EmuFolders::Screenshots + "/" + stamp + ".png";
  // The second name gets a number ahead of the extension, so the first file is not overwritten.
  const std::string second = EmuFolders::Screenshots + "/" + stamp + " (1).png";
  const auto both_read = [&]
  {
    RGBA8Image a, b;
    return a.LoadFromFile(first.c_str()) && b.LoadFromFile(second.c_str());
  };
  // Waits at most about 20 seconds. If the files are still unreadable then, the loads below fail
  // and name the path.
  for (int i = 0; i < 2000 && !both_read(); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  for (const std::string& path : {first, second})
  {
    RGBA8Image image;
    ASSERT_TRUE(image.LoadFromFile(path.c_str())) << path;
    ASSERT_GT(image.GetWidth(), 0u);
    // Nothing is displayed yet: every pixel is opaque black.
    const u32* pixels = image.GetPixels();
    for (u32 i = 0; i < image.GetWidth() * image.GetHeight(); i++)
      ASSERT_EQ(pixels[i], 0xFF000000u) << path << " " << i;
  }
}

TEST_F(SystemMediaCaptureTest, VideoWithoutADeviceIsRefusedAudioAloneRuns)
{
  // The software output makes no device.
  Boot();
  ASSERT_EQ(g_gpu_device, nullptr);
  LinkSeams::OSDRecorder osd;
  EXPECT_FALSE(System::StartMediaCapture(Path("video.mp4")));
  EXPECT_EQ(System::GetMediaCapture(), nullptr);
  // The refusal comes before any back end is asked for, so the list of requests stays empty.
  EXPECT_TRUE(MediaCaptureSeams::requested.empty());
  // Frames run after the refusal to show that the machine carries on without a capture.
  for (u32 i = 0; i < 3; i++)
    System::ExecuteFrame();

  // Audio needs no device.
  ASSERT_TRUE(System::StartMediaCapture(Path("audio.wav"), false, true));
  for (u32 i = 0; i < 3; i++)
    System::ExecuteFrame();
  System::StopMediaCapture();
  const std::vector<std::string> want = {
      "Failed to create media capture: Video can only be captured through a GPU device, and none is in use; capture "
      "audio alone, or use a hardware renderer.",
      "Starting capturing audio to 'audio.wav'.", "Stopped capturing audio to 'audio.wav'."};
  EXPECT_EQ(Texts(osd), want);
}

TEST_F(SystemMediaCaptureTest, NothingStartsOrIsWrittenWithoutARunningSystem)
{
  // The test never boots: SetUp prepares folders and seams but no machine. Both calls must return
  // false without showing a message, asking for a back end or leaving a file behind.
  LinkSeams::OSDRecorder osd;
  EXPECT_FALSE(System::StartMediaCapture(Path("x.mp4")));
  EXPECT_TRUE(MediaCaptureSeams::requested.empty());
  EXPECT_FALSE(System::SaveScreenshot(nullptr, DisplayScreenshotMode::ScreenResolution, DisplayScreenshotFormat::PNG,
                                      85, false));
  EXPECT_TRUE(std::filesystem::is_empty(EmuFolders::Screenshots));
  EXPECT_TRUE(osd.messages.empty());
}
} // namespace

// A capture through Debian's FFmpeg on a booted machine whose frame rate changes while it records: the capture goes
// on in a second file, and ffprobe reads both.

#include "common/file_system.h"
#include "common/path.h"

#include "util/media_capture.h"

#include "core/gpu/gpu.h"
#include "core/seams/apply_seams.h"
#include "core/seams/media_capture_seams.h"

#include "support/ffmpeg_libraries.h"
#include "support/ffprobe.h"
#include "support/log_recorder.h"
#include "support/ui_fonts.h"
#include "system_fixture.h"

#include <filesystem>

namespace
{
class SystemMediaCaptureFFmpegTest : public SystemFixture
{
protected:
  void SetUp() override
  {
    SystemFixture::SetUp();
    // A skip here still runs TearDown, so the fixture set up above is also taken down again.
    if (!FFprobe::Available())
      GTEST_SKIP() << "ffprobe and ffmpeg are missing (scripts/setup-deps installs them)";
    KeepFFmpegLibrariesMapped();
    // Clears whatever an earlier test set in the seams, as this test needs the real FFmpeg back
    // end.
    MediaCaptureSeams::Reset();
    UseFolder(EmuFolders::Resources, "resources");
    WriteTestUIFonts(EmuFolders::Resources);
  }

  void TearDown() override
  {
    // A failed assertion leaves the test body with the capture still running, so it is stopped
    // here before the fixture goes.
    System::StopMediaCapture();
    SystemFixture::TearDown();
  }
};

TEST_F(SystemMediaCaptureFFmpegTest, AFrameRateChangeContinuesInTheNextPartFile)
{
  // A device to render into: the host's creation runs, with a fake device behind it.
  ApplySeams::ScopedControls controls;
  controls.real_gpu_device_creation = true;
  controls.create_device = [](RenderAPI api) { return std::make_unique<ApplySeams::TestGPUDevice>(api); };
  m_settings.SetStringValue("GPU", "Renderer", "Software");
  m_settings.SetUIntValue("MediaCapture", "VideoWidth", 320);
  m_settings.SetUIntValue("MediaCapture", "VideoHeight", 240);
  m_settings.SetStringValue("MediaCapture", "AudioCodecArgs", "preset=ultrafast");
  m_settings.SetBoolValue("MediaCapture", "VideoCodecUseArgs", true);
  Error error;
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(), &error)) << error.GetDescription();

  // The switch to a new file is reported in the log, and the check at the end needs that message
  // to get through.
  ScopedLogLevel level(LOGLEVEL_INFO);
  ScopedLogRecorder log;
  const std::string first = Path("game.mp4");
  ASSERT_TRUE(System::StartMediaCapture(first));
  ASSERT_NE(System::GetMediaCapture(), nullptr);
  const float progressive_fps = System::GetThrottleFrequency();
  for (int frame = 0; frame < 10; frame++)
    System::ExecuteFrame();

  // Interlaced output: 262.5 lines a field instead of 263, a slightly higher frame rate.
  g_gpu->WriteRegister(0x04, 0x08000020u);
  // The rise is only 263 / 262.5, about 0.2 percent, but any difference has to start a new file.
  EXPECT_NE(System::GetThrottleFrequency(), progressive_fps);
  for (int frame = 0; frame < 10; frame++)
    System::ExecuteFrame();

  ASSERT_NE(System::GetMediaCapture(), nullptr);
  // The path is copied while the capture exists, since stopping it destroys the object. The first
  // file keeps its name and the second gets "_part002" ahead of the extension.
  const std::string second = System::GetMediaCapture()->GetPath();
  EXPECT_EQ(second, Path("game_part002.mp4"));
  EXPECT_EQ(System::GetMediaCapture()->GetVideoFPS(), System::GetThrottleFrequency());
  // Stopping completes the second file, so it has to come before ffprobe reads it.
  System::StopMediaCapture();
  EXPECT_TRUE(log.Contains("Video frame rate changed, switching to new capture file game_part002.mp4"));

  for (const std::string& path : {first, second})
  {
    SCOPED_TRACE(path);
    const std::vector<FFprobe::Stream> streams = FFprobe::Streams(path);
    // One video stream and one audio stream are expected, in that order, in both parts.
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].Get("codec_name"), "h264");
    EXPECT_EQ(streams[0].Get("width"), "320");
    EXPECT_EQ(streams[0].Get("height"), "240");
    EXPECT_GT(streams[0].packets, 0u);
    EXPECT_EQ(streams[1].Get("codec_name"), "aac");
  }
}
} // namespace

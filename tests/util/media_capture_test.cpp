// The capture base with the test back end: sizes and start checks, the read-back ring under back-pressure, the audio
// ring, encoding failures, follow-up file names and the encoder thread.

#include "util/media_capture.h"

#include "common/error.h"
#include "common/file_system.h"
#include "common/path.h"
#include "common/threading.h"

#include "support/fake_gpu_device.h"
#include "support/ffmpeg_libraries.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"
#include "support/test_media_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace
{
// Each test gets a new fake device in the global pointer, so the recorded calls start empty. The
// capture under test is a local of the test body and is gone before TearDown() drops the device
// that its textures came from.
class MediaCaptureTest : public ::testing::Test
{
protected:
  void SetUp() override { g_gpu_device = std::make_unique<FakeGPUDevice>(); }
  void TearDown() override { g_gpu_device.reset(); }

  // The cast is unchecked. It holds because SetUp() puts a FakeGPUDevice there, so this may only
  // be called between SetUp() and TearDown().
  static FakeGPUDevice& Device() { return static_cast<FakeGPUDevice&>(*g_gpu_device); }

  std::string Path(const char* name) const { return m_dir.Join(name); }

  // Starts with the usual arguments; the video is 640 x 480 at 60 fps unless asked otherwise.
  static bool Begin(TestMediaCapture& cap, std::string path, bool video, bool audio, Error* error, u32 width = 640,
                    u32 height = 480, float fps = 60.0f, u32 sample_rate = 44100)
  {
    return cap.BeginCapture(fps, 1.0f, width, height, GPUTexture::Format::RGBA8, sample_rate, std::move(path), video,
                            "", 6000, "", audio, "", 128, "", error);
  }

  // Clears the render texture to the value, as the display would be drawn into it, and delivers it.
  static bool DeliverCleared(TestMediaCapture& cap, GPUTexture* texture, u32 value)
  {
    // The clear value is what later tells the frames apart: it comes back as the first pixel of
    // the encoded frame.
    g_gpu_device->ClearRenderTarget(texture, value);
    return cap.DeliverVideoFrame(texture);
  }

  // Matches by prefix, so "CreateDownloadTexture(" counts textures of every size, while
  // "CreateDownloadTexture(648x488)" counts just that one.
  static size_t CountCalls(std::string_view prefix)
  {
    return std::count_if(Device().calls.begin(), Device().calls.end(),
                         [prefix](const std::string& call) { return call.starts_with(prefix); });
  }

  // Asks the kernel instead of the capture, so a thread that was left running is seen too. If a
  // thread ends between the listing and the open, the read fails, the name stays empty and it is
  // not counted.
  static u32 CountEncoderThreads()
  {
    u32 count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    {
      std::ifstream comm(entry.path() / "comm");
      std::string name;
      std::getline(comm, name);
      // The kernel keeps the first 15 bytes of "Media Capture Encoding".
      count += (name == "Media Capture E");
    }
    return count;
  }

  TempDir m_dir;
};

TEST_F(MediaCaptureTest, SizesNamesAndStartChecks)
{
  KeepFFmpegLibrariesMapped();
  struct Size
  {
    u32 width, height, want_width, want_height;
  };
  // Both sides go up to the next multiple of 8: 641 becomes 648 and 1 becomes 8, while 640 stays.
  // 0 stays 0, which is why the start check has to refuse a zero size itself.
  static constexpr Size sizes[] = {{641, 481, 648, 488}, {640, 480, 640, 480}, {0, 0, 0, 0}, {1, 8, 8, 8}};
  for (const Size& s : sizes)
  {
    u32 width = s.width, height = s.height;
    MediaCapture::AdjustVideoSize(&width, &height);
    EXPECT_EQ(width, s.want_width) << s.width;
    EXPECT_EQ(height, s.want_height) << s.height;
  }

  // The name has to match in case as well, and an empty name gives no value rather than a default.
  EXPECT_FALSE(MediaCapture::ParseBackendName("ffmpeg").has_value());
  EXPECT_FALSE(MediaCapture::ParseBackendName("").has_value());
  EXPECT_EQ(MediaCapture::ParseBackendName("FFmpeg"), MediaCaptureBackend::FFmpeg);
  EXPECT_STREQ(MediaCapture::GetBackendName(MediaCaptureBackend::FFmpeg), "FFmpeg");

  struct Start
  {
    const char* name; // nullptr: no path
    bool video, audio;
    u32 width, height;
    float fps;
    const char* error; // nullptr: starts
  };
  // Each refused row breaks one thing only, so its message can come from no other check: 644 and
  // 484 are both 4 over a multiple of 8. The audio-only row starts with zeros everywhere, as size
  // and rate are checked only when video is on.
  static constexpr Start starts[] = {
      {nullptr, true, true, 640, 480, 60.0f, "No path specified."},
      {"a.mp4", true, true, 644, 480, 60.0f, "Invalid video dimensions/rate."},
      {"a.mp4", true, false, 640, 484, 60.0f, "Invalid video dimensions/rate."},
      {"a.mp4", true, false, 640, 0, 60.0f, "Invalid video dimensions/rate."},
      {"a.mp4", true, false, 0, 480, 60.0f, "Invalid video dimensions/rate."},
      {"a.mp4", true, false, 640, 480, 0.0f, "Invalid video dimensions/rate."},
      {"a.mp3", false, true, 0, 0, 0.0f, nullptr},
      {"a.mp4", true, true, 640, 480, 60.0f, nullptr},
  };
  for (const Start& s : starts)
  {
    TestMediaCapture cap;
    Error error;
    const bool started =
        Begin(cap, s.name ? Path(s.name) : std::string(), s.video, s.audio, &error, s.width, s.height, s.fps);
    EXPECT_EQ(started, s.error == nullptr) << (s.name ? s.name : "(none)") << " " << s.width;
    if (s.error)
    {
      EXPECT_EQ(error.GetDescription(), s.error);
    }
    else
    {
      EXPECT_EQ(cap.GetVideoWidth(), s.width);
      EXPECT_TRUE(cap.EndCapture(&error)) << error.GetDescription();
    }
  }

  // Debian's FFmpeg is on the machine (the tests without it are in media_capture_ffmpeg_loader_test.cpp).
  Error error;
  EXPECT_NE(MediaCapture::Create(MediaCaptureBackend::FFmpeg, &error), nullptr) << error.GetDescription();
  EXPECT_EQ(MediaCapture::GetContainerList(MediaCaptureBackend::FFmpeg).size(), 6u);
}

TEST_F(MediaCaptureTest, TheRingMapsThreeBehindAndWaitsForTheEncoderWithoutDropping)
{
  TestMediaCapture cap;
  Error error;
  ASSERT_TRUE(Begin(cap, Path("ring.mp4"), true, false, &error)) << error.GetDescription();
  GPUTexture* texture = cap.GetRenderTexture();
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(cap.GetRenderTexture(), texture) << "created once";

  // With the encoder held, nothing leaves the encode queue between a delivery and the checks after
  // it, so the counts below are exact.
  cap.Stall();
  struct Expected
  {
    u32 pending_map, pending_encode;
  };
  // The first three deliveries only fill the map queue. From the fourth on, each one maps the
  // oldest waiting frame and passes it to the encoder, so the map queue stays at 3. After six, 3 +
  // 3 entries are in use and the ring is full.
  static constexpr Expected after[] = {{1, 0}, {2, 0}, {3, 0}, {3, 1}, {3, 2}, {3, 3}};
  for (u32 i = 0; i < 6; i++)
  {
    ASSERT_TRUE(DeliverCleared(cap, texture, 0xFF000000u | i)) << i;
    EXPECT_EQ(cap.GetFramesPendingMap(), after[i].pending_map) << i;
    EXPECT_EQ(cap.GetFramesPendingEncode(), after[i].pending_encode) << i;
  }
  // Each entry gets its download texture on first use, so six deliveries make six.
  EXPECT_EQ(CountCalls("CreateDownloadTexture(640x480)"), 6u);

  // The seventh needs the oldest entry, which the stalled encoder holds.
  std::atomic_bool seventh_done{false};
  std::thread seventh(
      [&]()
      {
        EXPECT_TRUE(DeliverCleared(cap, texture, 0xFF000006u));
        seventh_done = true;
      });
  // The count falls from 3 to 2 once the seventh call has taken a frame off the map queue. Waiting
  // for that proves that the call is under way, not just that its thread has yet to start.
  while (cap.GetFramesPendingMap() != 2)
    std::this_thread::yield();
  // Gives a call that does not wait the time to return. Checked at once, the flag could still be
  // false by chance.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Only EXPECT checks may stand between the thread's start and its join: an ASSERT would leave
  // the test body with a joinable std::thread, and its destructor ends the process.
  EXPECT_FALSE(seventh_done.load());
  cap.Release();
  seventh.join();
  EXPECT_TRUE(seventh_done.load());
  EXPECT_EQ(CountCalls("CreateDownloadTexture("), 6u) << "entry 0's texture is reused";

  // A frame of another size replaces its entry's texture; the next entry's still fits.
  std::unique_ptr<GPUTexture> other =
      g_gpu_device->CreateTexture(648, 488, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
  // This is delivery 7 counted from 0, so it lands in entry 7 % 6 = 1 and makes a 648 x 488
  // texture there. Delivery 8 lands in entry 2, whose 640 x 480 texture still fits, which makes
  // seven creations in all.
  ASSERT_TRUE(DeliverCleared(cap, other.get(), 0xFF000007u));
  ASSERT_TRUE(DeliverCleared(cap, texture, 0xFF000008u));
  EXPECT_EQ(CountCalls("CreateDownloadTexture(648x488)"), 1u);
  EXPECT_EQ(CountCalls("CreateDownloadTexture("), 7u);

  ASSERT_TRUE(cap.EndCapture(&error)) << error.GetDescription();
  // Read after EndCapture(), which drains the frames still waiting. All nine have to be there with
  // timestamps 0 to 8, so neither the stall nor the change of size left a gap.
  const std::vector<TestMediaCapture::Frame> frames = cap.GetFrames();
  ASSERT_EQ(frames.size(), 9u);
  for (u32 i = 0; i < frames.size(); i++)
  {
    EXPECT_EQ(frames[i].pts, static_cast<s64>(i));
    EXPECT_EQ(frames[i].first_pixel, 0xFF000000u | i);
  }
  EXPECT_TRUE(FileSystem::FileExists(Path("ring.mp4").c_str()));
}

TEST_F(MediaCaptureTest, AudioArrivesInOrderAcrossTheRingsEnd)
{
  // 1000 Hz gives a ring of 6000 stereo frames, which the blocks below wrap several times.
  TestMediaCapture cap;
  Error error;
  ASSERT_TRUE(Begin(cap, Path("a.wav"), false, true, &error, 0, 0, 0.0f, 1000)) << error.GetDescription();
  ASSERT_EQ(cap.GetAudioCapacity(), 6000u);

  // The fixed seed gives the same blocks on each run, so a failure can be repeated.
  std::mt19937 random(1234);
  // The largest block is well below the 6000 frames of the ring, and the uneven sizes make blocks
  // meet its end at different offsets.
  std::uniform_int_distribution<u32> block_size(1, 2500);
  std::vector<s16> sent;
  std::vector<s16> block;
  // 40000 stereo frames are more than six times round the ring.
  while (sent.size() < 2 * 40000)
  {
    const u32 frames = block_size(random);
    block.clear();
    // A sample's value is its index in the whole stream, cut to 16 bits. It repeats only after
    // 65536 samples, or 32768 frames, so a block read from the wrong lap of the ring does not
    // match. This needs the block to be added to the sent samples only after it is filled.
    for (u32 i = 0; i < frames * 2; i++)
      block.push_back(static_cast<s16>(sent.size() + i));
    ASSERT_TRUE(cap.DeliverAudioFrames(block.data(), frames));
    sent.insert(sent.end(), block.begin(), block.end());
  }

  ScopedLogLevel level(LOGLEVEL_INFO);
  ScopedLogRecorder log;
  cap.Flush();
  const std::vector<s16> received = cap.GetSamples();
  // Has to hold before the comparison below, which would otherwise read past the end of the sent
  // samples. Only a tail may be missing: what was left over when the flush came.
  ASSERT_LE(received.size(), sent.size());
  EXPECT_TRUE(std::equal(received.begin(), received.end(), sent.begin())) << "no sample lost or repeated";
  const size_t dropped = (sent.size() - received.size()) / 2;
  if (dropped != 0)
  {
    EXPECT_TRUE(log.Find(fmt::format("Dropping {} audio frames for buffer clear.", dropped)).has_value());
  }
  EXPECT_EQ(cap.GetBufferedAudioFrames(), 0u);
  ASSERT_TRUE(cap.EndCapture(&error)) << error.GetDescription();
}

TEST_F(MediaCaptureTest, AudioAloneWakesTheEncoderPerFramesWorth)
{
  TestMediaCapture cap;
  Error error;
  ASSERT_TRUE(Begin(cap, Path("a.wav"), false, true, &error, 0, 0, 0.0f)) << error.GetDescription();
  cap.Stall();

  std::vector<s16> samples(2 * 2000, 7);
  struct Step
  {
    u32 frames;
    u32 pending_encode;
  };
  // The encoder is woken once 1024 frames are buffered: 1000 and 1023 are too few, 1024 is enough.
  // The stalled encoder takes nothing out, so the buffer stays above that mark and even a single
  // further frame adds a wake-up.
  static constexpr Step steps[] = {{1000, 0}, {23, 0}, {1, 1}, {1, 2}, {500, 3}};
  for (const Step& step : steps)
  {
    ASSERT_TRUE(cap.DeliverAudioFrames(samples.data(), step.frames));
    EXPECT_EQ(cap.GetFramesPendingEncode(), step.pending_encode) << step.frames;
  }

  // Flushing with audio left over drops it, and says how much.
  cap.Release();
  ScopedLogLevel level(LOGLEVEL_INFO);
  ScopedLogRecorder log;
  cap.Flush();
  // 1000 + 23 + 1 + 1 + 500 = 1525 frames of two samples. The two later wake-ups find the buffer
  // empty, which must do no harm.
  EXPECT_EQ(cap.GetSamples().size(), 2u * 1525u) << "the first wake-up took everything buffered";
  // Ten frames are too few to wake the encoder, so they are still buffered when the flush comes.
  ASSERT_TRUE(cap.DeliverAudioFrames(samples.data(), 10));
  cap.Flush();
  EXPECT_TRUE(log.Find("Dropping 10 audio frames for buffer clear.").has_value());
  ASSERT_TRUE(cap.EndCapture(&error));
}

TEST_F(MediaCaptureTest, AnEncodingFailureStopsDeliveriesAndEndsWithTheReason)
{
  TestMediaCapture cap;
  Error error;
  ASSERT_TRUE(Begin(cap, Path("broken.mp4"), true, true, &error)) << error.GetDescription();
  cap.FailEncode(2, "the disk is full");
  GPUTexture* texture = cap.GetRenderTexture();
  const std::vector<s16> samples(2 * 100, 1);

  ScopedLogLevel level(LOGLEVEL_INFO);
  ScopedLogRecorder log;
  bool video_refused = false;
  // The encoder fails on its own thread, so the delivery that first notices it is not fixed. The
  // limit of 50 ends the loop if none ever does.
  for (u32 i = 0; i < 50 && !video_refused; i++)
  {
    // Only the first audio delivery must succeed. Later ones may be refused before the video is,
    // as audio comes first in each round.
    ASSERT_TRUE(cap.DeliverAudioFrames(samples.data(), 100) || i > 0);
    video_refused = !DeliverCleared(cap, texture, i);
  }
  EXPECT_TRUE(video_refused);
  // The failure is shared by both streams and stays: a refused video frame means refused audio
  // too.
  EXPECT_FALSE(cap.DeliverAudioFrames(samples.data(), 100));

  EXPECT_FALSE(cap.EndCapture(&error));
  EXPECT_EQ(error.GetDescription(), "Encoding error: the disk is full; the unfinished file 'broken.mp4' was deleted");
  EXPECT_FALSE(FileSystem::FileExists(Path("broken.mp4").c_str()));
  EXPECT_TRUE(log.Find("Encoding error: the disk is full").has_value());
  EXPECT_TRUE(log.Find("Deleted output file broken.mp4").has_value());
  EXPECT_TRUE(cap.GetPath().empty());
}

TEST_F(MediaCaptureTest, AFailureWhileTheEndDrainsFailsTheCaptureToo)
{
  // Nothing is encoded before the end: three frames still wait to be mapped when EndCapture drains them.
  TestMediaCapture cap;
  Error error;
  ASSERT_TRUE(Begin(cap, Path("drained.mp4"), true, false, &error)) << error.GetDescription();
  cap.FailEncode(2, "the disk is full");
  GPUTexture* texture = cap.GetRenderTexture();
  // Mapping starts with the fourth delivery, so the encoder sees none of these three yet. They all
  // succeed, and the failure can only come up inside EndCapture().
  for (u32 i = 0; i < 3; i++)
    ASSERT_TRUE(DeliverCleared(cap, texture, i));
  ASSERT_EQ(cap.GetFramesPendingMap(), 3u);

  ScopedLogLevel level(LOGLEVEL_INFO);
  ScopedLogRecorder log;
  EXPECT_FALSE(cap.EndCapture(&error));
  EXPECT_EQ(error.GetDescription(), "Encoding error: the disk is full; the unfinished file 'drained.mp4' was deleted");
  EXPECT_EQ(cap.GetFrames().size(), 1u) << "the frame after the failure is discarded";
  EXPECT_FALSE(FileSystem::FileExists(Path("drained.mp4").c_str()));
  EXPECT_TRUE(log.Find("Deleted output file drained.mp4").has_value());
}

TEST_F(MediaCaptureTest, AFailedCaptureKeepsOnlyAFileItsBackEndFinished)
{
  struct Case
  {
    const char* name;
    bool finished;
    const char* error;
  };
  static constexpr Case cases[] = {
      {"kept.mp4", true, "Encoding error: the disk is full; what was recorded until then is kept in 'kept.mp4'"},
      // An mp4 without its index plays nowhere: saying it was kept would be untrue.
      {"cut.mp4", false, "Encoding error: the disk is full; the unfinished file 'cut.mp4' was deleted"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TestMediaCapture cap;
    cap.finish_after_failure = c.finished;
    Error error;
    ASSERT_TRUE(Begin(cap, Path(c.name), true, false, &error)) << error.GetDescription();
    // What the back end had written before the failure.
    ASSERT_TRUE(FileSystem::WriteStringToFile(Path(c.name).c_str(), "recorded frames"));
    // The very first encode fails, so the text written above is all that the file can hold at the
    // end.
    cap.FailEncode(1, "the disk is full");
    GPUTexture* texture = cap.GetRenderTexture();
    for (u32 i = 0; i < 3; i++)
      DeliverCleared(cap, texture, i);

    ScopedLogLevel level(LOGLEVEL_INFO);
    ScopedLogRecorder log;
    EXPECT_FALSE(cap.EndCapture(&error));
    EXPECT_EQ(error.GetDescription(), c.error);
    // A missing file reads as no value, so one comparison covers both the kept content and the
    // deletion.
    EXPECT_EQ(FileSystem::ReadFileToString(Path(c.name).c_str()),
              c.finished ? std::optional<std::string>("recorded frames") : std::nullopt);
    EXPECT_EQ(log.Find(fmt::format("Deleted output file {}", c.name)).has_value(), !c.finished);
  }
}

TEST_F(MediaCaptureTest, NextCapturePaths)
{
  struct Case
  {
    const char* name;
    const char* next;
  };
  // The number after the last "_part" goes up by one and is padded to three digits. A name without
  // one continues at 002, since the first file counts as part 1. A "_part" with nothing behind it
  // is filled in, but "_partB" is part of the name and gets a new suffix. A number too large to
  // read, as in the last row, starts again at 002.
  static constexpr Case cases[] = {
      {"game.mp4", "game_part002.mp4"},
      {"game_part002.mp4", "game_part003.mp4"},
      {"game_part.mp4", "game_part002.mp4"},
      {"game_partB.mp4", "game_partB_part002.mp4"},
      {"a_part1_part7.mkv", "a_part1_part008.mkv"},
      {"game_part000.mp4", "game_part001.mp4"},
      {"x_part99999999999.mp4", "x_part002.mp4"},
  };
  for (const Case& c : cases)
  {
    TestMediaCapture cap;
    Error error;
    ASSERT_TRUE(Begin(cap, Path(c.name), false, true, &error)) << error.GetDescription();
    // Asked while the capture runs, because the next name is derived from the path in use.
    EXPECT_EQ(cap.GetNextCapturePath(), Path(c.next)) << c.name;
    ASSERT_TRUE(cap.EndCapture(&error));
  }
}

TEST_F(MediaCaptureTest, TheEncoderThreadIsNamedStartedOnceAndJoinedOnce)
{
  ScopedLogLevel level(LOGLEVEL_INFO);
  ScopedLogRecorder log;
  // Also fails if an earlier test in this process left its encoder running.
  EXPECT_EQ(CountEncoderThreads(), 0u);
  TestMediaCapture cap;
  cap.busy_microseconds = 3000;
  Error error;
  ASSERT_TRUE(Begin(cap, Path("named.mp4"), true, false, &error)) << error.GetDescription();
  // The thread names itself first thing.
  for (int i = 0; i < 1000 && CountEncoderThreads() == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(CountEncoderThreads(), 1u);

  GPUTexture* texture = cap.GetRenderTexture();
  // Five is enough for the wait below: three frames stay in the map queue and two reach the
  // encoder. With four, only one would be encoded and the wait would never end.
  for (u32 i = 0; i < 5; i++)
    ASSERT_TRUE(DeliverCleared(cap, texture, i));
  while (cap.GetFrames().size() < 2)
    std::this_thread::yield();
  // Called after two frames are encoded, so the thread has used processor time to report.
  cap.UpdateCaptureThreadUsage(1.0, 1.0);
  EXPECT_GT(cap.GetCaptureThreadUsage(), 0.0f);
  EXPECT_GT(cap.GetCaptureThreadTime(), 0.0f);

  ASSERT_TRUE(cap.EndCapture(&error));
  EXPECT_EQ(CountEncoderThreads(), 0u);
  size_t starts = 0, stops = 0;
  for (const ScopedLogRecorder::Message& message : log.GetMessages())
  {
    starts += (message.text == "Starting encoder thread.");
    stops += (message.text == "Stopping encoder thread.");
  }
  EXPECT_EQ(starts, 1u);
  EXPECT_EQ(stops, 1u);
}
} // namespace

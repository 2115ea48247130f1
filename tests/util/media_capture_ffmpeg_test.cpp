// The FFmpeg back end on Debian's FFmpeg: whole captures read back with ffprobe, the start errors, resampling for an
// encoder without 16-bit input, frame sizes of a variable-frame-size encoder, the hardware fallback and the lists.

#include "common/error.h"
#include "common/file_system.h"

#include "util/gpu_device/gpu_device.h"
#include "util/media_capture.h"

#include "support/fake_gpu_device.h"
#include "support/ffmpeg_libraries.h"
#include "support/ffprobe.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr u32 WIDTH = 640;
constexpr u32 HEIGHT = 480;
constexpr u32 SAMPLE_RATE = 44100;
constexpr u32 SAMPLES_PER_FRAME = SAMPLE_RATE / 60;
// x264's fastest preset keeps the tests quick; the options string also goes through the codec options.
constexpr const char* FAST_VIDEO_ARGS = "preset=ultrafast";

// Eight vertical bars: white, yellow, cyan, green, magenta, red, blue, black (RGBA8, alpha set).
std::vector<u32> ColourBars(u32 width, u32 height)
{
  static constexpr u32 bars[] = {0xFFFFFFFFu, 0xFF00FFFFu, 0xFFFFFF00u, 0xFF00FF00u,
                                 0xFFFF00FFu, 0xFF0000FFu, 0xFFFF0000u, 0xFF000000u};
  std::vector<u32> pixels(width * height);
  for (u32 y = 0; y < height; y++)
  {
    for (u32 x = 0; x < width; x++)
      pixels[y * width + x] = bars[x * 8 / width];
  }
  return pixels;
}

// A 1 kHz tone, the right channel at half the left's amplitude; sample n of the whole capture.
s16 Tone(u64 n, bool right)
{
  const double value = std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(n) / SAMPLE_RATE);
  return static_cast<s16>(std::lround(value * (right ? 4000.0 : 8000.0)));
}

// Rising zero crossings of the left channel per second: about the tone's frequency.
double LeftFrequency(const std::vector<s16>& samples, u32 rate = SAMPLE_RATE)
{
  u32 crossings = 0;
  for (size_t i = 2; i < samples.size(); i += 2)
    crossings += (samples[i - 2] < 0 && samples[i] >= 0);
  return static_cast<double>(crossings) * rate / static_cast<double>(samples.size() / 2);
}

class MediaCaptureFFmpegTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!FFprobe::Available())
      GTEST_SKIP() << "ffprobe and ffmpeg are missing (scripts/setup-deps installs them)";
    KeepFFmpegLibrariesMapped();
    g_gpu_device = std::make_unique<FakeGPUDevice>();
  }
  void TearDown() override { g_gpu_device.reset(); }

  std::string Path(const char* name) const { return m_dir.Join(name); }

  static std::unique_ptr<MediaCapture> Create()
  {
    Error error;
    std::unique_ptr<MediaCapture> cap = MediaCapture::Create(MediaCaptureBackend::FFmpeg, &error);
    EXPECT_NE(cap, nullptr) << error.GetDescription();
    return cap;
  }

  struct Start
  {
    std::string path;
    bool video = true;
    bool audio = true;
    const char* video_codec = "";
    const char* audio_codec = "";
    const char* video_args = FAST_VIDEO_ARGS;
    float fps = 60.0f;
    GPUTexture::Format format = GPUTexture::Format::RGBA8;
  };

  static bool Begin(MediaCapture& cap, const Start& s, Error* error)
  {
    return cap.BeginCapture(s.fps, 1.0f, s.video ? WIDTH : 0, s.video ? HEIGHT : 0, s.format, SAMPLE_RATE, s.path,
                            s.video, s.video_codec, 6000, s.video_args, s.audio, s.audio_codec, 128, "", error);
  }

  // Delivers frames of colour bars (with video) and each frame's share of the tone; stereo frames are counted on from
  // *sample, and every audio delivery holds `samples_per_delivery` of them.
  static void Record(MediaCapture& cap, u32 frames, u64* sample, u32 samples_per_delivery = SAMPLES_PER_FRAME)
  {
    GPUTexture* texture = cap.IsCapturingVideo() ? cap.GetRenderTexture() : nullptr;
    const std::vector<u32> bars = ColourBars(WIDTH, HEIGHT);
    std::vector<s16> audio(samples_per_delivery * 2);
    for (u32 frame = 0; frame < frames; frame++)
    {
      if (texture)
      {
        ASSERT_TRUE(texture->Update(0, 0, WIDTH, HEIGHT, bars.data(), WIDTH * sizeof(u32)));
        ASSERT_TRUE(cap.DeliverVideoFrame(texture)) << frame;
      }
      if (cap.IsCapturingAudio())
      {
        for (u32 i = 0; i < samples_per_delivery; i++)
        {
          audio[i * 2] = Tone(*sample + i, false);
          audio[i * 2 + 1] = Tone(*sample + i, true);
        }
        *sample += samples_per_delivery;
        ASSERT_TRUE(cap.DeliverAudioFrames(audio.data(), samples_per_delivery)) << frame;
      }
    }
  }

  TempDir m_dir;
};

TEST_F(MediaCaptureFFmpegTest, TwoSecondsOfBarsAndToneIntoMp4MkvAndWav)
{
  struct Output
  {
    const char* name;
    bool video;
    const char* audio_codec;
    const char* want_audio_codec;
  };
  static constexpr Output outputs[] = {
      {"out.mp4", true, "", "aac"},
      {"out.mkv", true, "aac", "aac"},
      {"out.wav", false, "", "pcm_s16le"},
  };
  constexpr u32 FRAMES = 120;

  for (const Output& o : outputs)
  {
    SCOPED_TRACE(o.name);
    std::unique_ptr<MediaCapture> cap = Create();
    ASSERT_NE(cap, nullptr);
    Error error;
    Start start{Path(o.name), o.video, true};
    start.audio_codec = o.audio_codec;
    ASSERT_TRUE(Begin(*cap, start, &error)) << error.GetDescription();
    EXPECT_EQ(cap->IsCapturingVideo(), o.video);
    EXPECT_TRUE(cap->IsCapturingAudio());
    u64 sample = 0;
    Record(*cap, FRAMES, &sample);
    // Audio alone counts what the encoder thread has taken, which may lag.
    if (o.video)
    {
      EXPECT_EQ(cap->GetElapsedTime(), 2);
    }
    ASSERT_TRUE(cap->EndCapture(&error)) << error.GetDescription();

    const std::vector<FFprobe::Stream> streams = FFprobe::Streams(Path(o.name));
    ASSERT_EQ(streams.size(), o.video ? 2u : 1u);
    const FFprobe::Stream& audio = streams.back();
    EXPECT_TRUE(audio.IsAudio());
    EXPECT_EQ(audio.Get("codec_name"), o.want_audio_codec);
    EXPECT_EQ(audio.Get("sample_rate"), "44100");
    EXPECT_EQ(audio.Get("channels"), "2");

    const std::vector<s16> samples = FFprobe::SamplesS16(Path(o.name));
    EXPECT_NEAR(LeftFrequency(samples), 1000.0, 10.0);
    const double frame_seconds = 1.0 / 60.0;
    if (o.video)
    {
      const FFprobe::Stream& video = streams.front();
      EXPECT_TRUE(video.IsVideo());
      EXPECT_EQ(video.Get("codec_name"), "h264");
      EXPECT_EQ(video.Get("width"), "640");
      EXPECT_EQ(video.Get("height"), "480");
      EXPECT_EQ(video.Get("nb_read_frames"), std::to_string(FRAMES));
      EXPECT_EQ(video.packets, FRAMES);
      // Frames of 1/60 s each (Matroska keeps milliseconds); a container may start both streams late by the audio
      // encoder's delay.
      EXPECT_NEAR(video.end_seconds - video.start_seconds, FRAMES * frame_seconds, 2e-3);
      EXPECT_NEAR(audio.end_seconds, video.end_seconds, frame_seconds);

      // The bars survive the conversion to YUV: red in the sixth bar, blue in the seventh.
      const std::vector<u8> rgb = FFprobe::FirstFrameRGB(Path(o.name));
      ASSERT_EQ(rgb.size(), WIDTH * HEIGHT * 3u);
      const u8* red = &rgb[(HEIGHT / 2 * WIDTH + WIDTH * 11 / 16) * 3];
      const u8* blue = &rgb[(HEIGHT / 2 * WIDTH + WIDTH * 13 / 16) * 3];
      EXPECT_GT(red[0], 200);
      EXPECT_LT(red[2], 60);
      EXPECT_GT(blue[2], 200);
      EXPECT_LT(blue[0], 60);
    }
    else
    {
      // Every whole encoder frame of audio is in the file, sample for sample.
      EXPECT_NEAR(audio.end_seconds, 2.0, frame_seconds);
      ASSERT_EQ(samples.size(), FRAMES * SAMPLES_PER_FRAME * 2u);
      for (u64 i = 0; i < samples.size() / 2; i++)
      {
        ASSERT_EQ(samples[i * 2], Tone(i, false)) << i;
        ASSERT_EQ(samples[i * 2 + 1], Tone(i, true)) << i;
      }
    }
  }
}

TEST_F(MediaCaptureFFmpegTest, StartErrors)
{
  struct Case
  {
    const char* name;
    bool video;
    bool audio;
    const char* video_codec;
    const char* audio_codec;
    float fps;
    GPUTexture::Format format;
    std::string error; // the whole text, or its start when it ends in ": "
  };
  const Case cases[] = {
      {"x.foo", true, true, "", "", 60.0f, GPUTexture::Format::RGBA8, "Failed to get output format for 'x.foo'"},
      {"a.mp4", true, true, "", "nope", 60.0f, GPUTexture::Format::RGBA8, "Audio codec nope not found."},
      {"v.mp4", true, true, "nope", "", 60.0f, GPUTexture::Format::RGBA8, "Video codec nope not found."},
      {"f.mp4", true, false, "", "", 60.0f, GPUTexture::Format::RGB565,
       fmt::format("Unhandled input pixel format {}", GPUTexture::GetFormatName(GPUTexture::Format::RGB565))},
      // MP4 takes no PCM: the header fails after the file was opened.
      {"late.mp4", true, true, "", "pcm_s16le", 60.0f, GPUTexture::Format::RGBA8, "avformat_write_header() failed: "},
      // Audio containers take no video, whatever FFmpeg's muxer names for cover art; the default codec query of mp3
      // answers "unknown", which picked H.264 that then failed at the first frame.
      {"video.mp3", true, true, "", "", 60.0f, GPUTexture::Format::RGBA8,
       "The mp3 container cannot hold video; capture audio alone or choose another container."},
      {"video.wav", true, false, "", "", 60.0f, GPUTexture::Format::RGBA8,
       "The wav container cannot hold video; capture audio alone or choose another container."},
      // Without a frame rate a variable-frame-size encoder has no frame size.
      {"norate.wav", false, true, "", "", 0.0f, GPUTexture::Format::RGBA8,
       "Audio frame size needs a frame rate, got 0."},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::unique_ptr<MediaCapture> cap = Create();
    ASSERT_NE(cap, nullptr);
    Start start{Path(c.name), c.video, c.audio, c.video_codec, c.audio_codec};
    start.fps = c.fps;
    start.format = c.format;
    Error error;
    EXPECT_FALSE(Begin(*cap, start, &error));
    if (c.error.ends_with(": "))
      EXPECT_TRUE(error.GetDescription().starts_with(c.error + " ")) << error.GetDescription();
    else
      EXPECT_EQ(error.GetDescription(), c.error);
    EXPECT_FALSE(FileSystem::FileExists(Path(c.name).c_str())) << "a capture that failed to start leaves no file";
    EXPECT_FALSE(cap->IsCapturingVideo());
    EXPECT_FALSE(cap->IsCapturingAudio());
  }
}

TEST_F(MediaCaptureFFmpegTest, AnEncoderWithoutS16InputGetsResampledAudio)
{
  ScopedLogLevel level(LOGLEVEL_INFO);
  ScopedLogRecorder log;
  std::unique_ptr<MediaCapture> cap = Create();
  ASSERT_NE(cap, nullptr);
  Error error;
  Start start{Path("vorbis.mkv"), false, true};
  // Debian's libvorbis takes planar floats only (its libopus takes 16-bit samples as well).
  start.audio_codec = "libvorbis";
  ASSERT_TRUE(Begin(*cap, start, &error)) << error.GetDescription();
  u64 sample = 0;
  Record(*cap, 60, &sample);
  ASSERT_TRUE(cap->EndCapture(&error)) << error.GetDescription();

  const std::vector<ScopedLogRecorder::Message> messages = log.GetMessages();
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const ScopedLogRecorder::Message& m)
                          {
                            return m.level == LOGLEVEL_WARNING &&
                                   m.text == "Audio codec 'libvorbis' does not support S16 samples, using default.";
                          }),
            1);

  const std::vector<FFprobe::Stream> streams = FFprobe::Streams(Path("vorbis.mkv"));
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].Get("codec_name"), "vorbis");
  EXPECT_EQ(streams[0].Get("sample_rate"), "44100");
  EXPECT_EQ(streams[0].Get("channels"), "2");
  EXPECT_NEAR(streams[0].end_seconds, 1.0, 0.05);
  EXPECT_NEAR(LeftFrequency(FFprobe::SamplesS16(Path("vorbis.mkv"))), 1000.0, 10.0);
}

TEST_F(MediaCaptureFFmpegTest, OpusIsResampledTo48000Hz)
{
  // Opus takes 48000 Hz and a few lower rates, never 44100: the audio is resampled, with and without video.
  for (const bool video : {false, true})
  {
    SCOPED_TRACE(video);
    const std::string path = Path(video ? "opus_video.mkv" : "opus.mkv");
    ScopedLogLevel level(LOGLEVEL_INFO);
    ScopedLogRecorder log;
    std::unique_ptr<MediaCapture> cap = Create();
    ASSERT_NE(cap, nullptr);
    Error error;
    Start start{path, video, true};
    start.audio_codec = "libopus";
    ASSERT_TRUE(Begin(*cap, start, &error)) << error.GetDescription();
    EXPECT_TRUE(log.Contains("Audio codec 'libopus' does not take 44100 Hz, resampling to 48000 Hz."));
    u64 sample = 0;
    Record(*cap, 120, &sample);
    ASSERT_TRUE(cap->EndCapture(&error)) << error.GetDescription();

    const std::vector<FFprobe::Stream> streams = FFprobe::Streams(path);
    ASSERT_EQ(streams.size(), video ? 2u : 1u);
    const FFprobe::Stream& audio = streams.back();
    EXPECT_EQ(audio.Get("codec_name"), "opus");
    EXPECT_EQ(audio.Get("sample_rate"), "48000");
    EXPECT_EQ(audio.Get("channels"), "2");
    // Two seconds, less what is left in the last partial frame (20 ms) and the resampler.
    EXPECT_NEAR(audio.end_seconds, 2.0, 0.05);
    if (video)
    {
      EXPECT_NEAR(audio.end_seconds, streams.front().end_seconds, 0.05);
    }
    EXPECT_NEAR(LeftFrequency(FFprobe::SamplesS16(path), 48000), 1000.0, 10.0);
  }
}

TEST_F(MediaCaptureFFmpegTest, AVariableFrameSizeEncoderAt60FpsTakes735SampleFrames)
{
  // Audio alone is encoded a whole frame at a time: what is in the file is the delivered audio cut to whole frames.
  struct Case
  {
    u32 deliveries;
    u32 samples_per_delivery;
    u32 want_samples;
  };
  static constexpr Case cases[] = {{1, 734, 0}, {1, 1000, 735}, {2, 1000, 1470}, {7, 300, 1470}, {3, 735, 2205}};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.deliveries * c.samples_per_delivery);
    std::unique_ptr<MediaCapture> cap = Create();
    ASSERT_NE(cap, nullptr);
    Error error;
    ASSERT_TRUE(Begin(*cap, Start{Path("pcm.wav"), false, true}, &error)) << error.GetDescription();
    u64 sample = 0;
    Record(*cap, c.deliveries, &sample, c.samples_per_delivery);
    ASSERT_TRUE(cap->EndCapture(&error)) << error.GetDescription();
    EXPECT_EQ(FFprobe::SamplesS16(Path("pcm.wav")).size(), c.want_samples * 2u);
  }
}

TEST_F(MediaCaptureFFmpegTest, AHardwareEncoderWithoutItsDeviceFallsBackToSoftware)
{
  // There is no VA-API device here: the encoder's device cannot be made.
  ScopedLogLevel level(LOGLEVEL_INFO);
  ScopedLogRecorder log;
  std::unique_ptr<MediaCapture> cap = Create();
  ASSERT_NE(cap, nullptr);
  Error error;
  Start start{Path("hw.mp4"), true, false, "h264_vaapi"};
  start.video_args = "";
  const bool started = Begin(*cap, start, &error);
  EXPECT_TRUE(log.Contains("Trying to use vaapi hardware device for video encoding."));
  const std::optional<ScopedLogRecorder::Message> fallback =
      log.Find("Failed to create hardware encoder, using software encoding.");
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->level, LOGLEVEL_ERROR);
  // The same encoder goes on in software, which a VA-API encoder cannot do: the start fails when it is opened.
  if (started)
    EXPECT_TRUE(cap->EndCapture(&error)) << error.GetDescription();
  else
    EXPECT_TRUE(error.GetDescription().starts_with("avcodec_open2() for video failed: ")) << error.GetDescription();
}

TEST_F(MediaCaptureFFmpegTest, AFullDiskEndsWithAMessageThatSaysWhatIsLeft)
{
  for (const char* name : {"full.mp4", "full.mkv"})
  {
    SCOPED_TRACE(name);
    const std::string small = Path("small");
    ASSERT_TRUE(std::filesystem::create_directories(small) || std::filesystem::is_directory(small));
    std::string skip;
    bool refused = false;
    bool ended = true;
    std::string message;
    bool left = false;

    // A 64 KiB file system in a mount namespace of this thread alone (and the encoder thread it starts), so that the
    // machine's mounts never see it, even when the test dies.
    std::thread(
        [&]()
        {
          if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
              mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
          {
            skip = fmt::format("no small file system to fill: {}", std::strerror(errno));
            return;
          }
          const std::string path = small + "/" + name;
          std::unique_ptr<MediaCapture> cap = Create();
          Error error;
          if (!cap || !Begin(*cap, Start{path}, &error))
          {
            message = "start: " + error.GetDescription();
            umount2(small.c_str(), MNT_DETACH);
            return;
          }
          GPUTexture* texture = cap->GetRenderTexture();
          const std::vector<u32> bars = ColourBars(WIDTH, HEIGHT);
          std::vector<s16> audio(SAMPLES_PER_FRAME * 2);
          u64 sample = 0;
          for (u32 frame = 0; frame < 20 * 60 && !refused; frame++)
          {
            for (u32 i = 0; i < SAMPLES_PER_FRAME; i++)
            {
              audio[i * 2] = Tone(sample + i, false);
              audio[i * 2 + 1] = Tone(sample + i, true);
            }
            sample += SAMPLES_PER_FRAME;
            refused = !texture->Update(0, 0, WIDTH, HEIGHT, bars.data(), WIDTH * sizeof(u32)) ||
                      !cap->DeliverVideoFrame(texture) || !cap->DeliverAudioFrames(audio.data(), SAMPLES_PER_FRAME);
          }
          ended = cap->EndCapture(&error);
          message = error.GetDescription();
          // What is left goes out of the small file system before it goes away.
          left = FileSystem::FileExists(path.c_str());
          if (left)
            std::filesystem::copy_file(path, Path(name));
          umount2(small.c_str(), MNT_DETACH);
        })
        .join();
    if (!skip.empty())
      GTEST_SKIP() << skip;

    // An mp4 fails while it records; Matroska may hold its clusters until the end and fail only there.
    EXPECT_FALSE(ended);
    EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
    if (left)
    {
      // Kept only when the container was finished: then it plays.
      EXPECT_TRUE(message.ends_with(fmt::format("; what was recorded until then is kept in '{}'", name))) << message;
      const std::vector<FFprobe::Stream> streams = FFprobe::Streams(Path(name));
      EXPECT_EQ(streams.size(), 2u);
    }
    else
    {
      EXPECT_TRUE(message.ends_with(fmt::format("; the unfinished file '{}' was deleted", name))) << message;
    }
  }
}

TEST_F(MediaCaptureFFmpegTest, ContainerAndCodecLists)
{
  const MediaCapture::ContainerList containers = MediaCapture::GetContainerList(MediaCaptureBackend::FFmpeg);
  const MediaCapture::ContainerList want = {
      {"avi", "Audio Video Interleave"}, {"mp4", "MPEG-4 Part 14"},         {"mkv", "Matroska Media Container"},
      {"mov", "QuickTime File Format"},  {"mp3", "MPEG-2 Audio Layer III"}, {"wav", "Waveform Audio File Format"},
  };
  EXPECT_EQ(containers, want);

  const MediaCapture::CodecList video = MediaCapture::GetVideoCodecList(MediaCaptureBackend::FFmpeg, nullptr);
  EXPECT_EQ(video, MediaCapture::GetVideoCodecList(MediaCaptureBackend::FFmpeg, "mp4")) << "no container means mp4";
  std::vector<std::string> names;
  for (const MediaCapture::CodecName& codec : video)
  {
    names.push_back(codec.first);
    EXPECT_FALSE(codec.second.empty()) << codec.first;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "each name once";
  const auto x264 = std::find_if(video.begin(), video.end(), [](const auto& c) { return c.first == "libx264"; });
  ASSERT_NE(x264, video.end());
  EXPECT_TRUE(x264->second.starts_with("libx264 H.264")) << x264->second;
  // Encoders of other media and encoders the container cannot hold are left out.
  for (const char* absent : {"aac", "libvorbis", "pcm_s16le", "ffv1"})
    EXPECT_EQ(std::find(names.begin(), names.end(), absent), names.end()) << absent;

  const MediaCapture::CodecList audio = MediaCapture::GetAudioCodecList(MediaCaptureBackend::FFmpeg, "mp4");
  EXPECT_NE(std::find_if(audio.begin(), audio.end(), [](const auto& c) { return c.first == "aac"; }), audio.end());
  EXPECT_EQ(std::find_if(audio.begin(), audio.end(), [](const auto& c) { return c.first == "pcm_s16le"; }),
            audio.end());
  EXPECT_TRUE(MediaCapture::GetVideoCodecList(MediaCaptureBackend::FFmpeg, "nosuchcontainer").empty());
}
} // namespace

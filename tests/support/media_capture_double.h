/*
 * Gives code that holds a MediaCapture something inert to call: the overrides ignore their
 * arguments, keep no state and return fixed values. Starting, ending and delivering audio report
 * success, while video is reported as not being captured, with zero size and no render texture.
 */
#pragma once

#include "util/media_capture.h"

#include <string>

// A capture for tests of the modules that feed one: every operation answers as an idle capture; a test overrides
// what it records.
class MediaCaptureDouble : public MediaCapture
{
public:
  // Succeeds without storing path or touching error, so GetPath() stays empty even after a start.
  bool BeginCapture(float fps, float aspect, u32 width, u32 height, GPUTexture::Format texture_format, u32 sample_rate,
                    std::string path, bool capture_video, std::string_view video_codec, u32 video_bitrate,
                    std::string_view video_codec_args, bool capture_audio, std::string_view audio_codec,
                    u32 audio_bitrate, std::string_view audio_codec_args, Error* error) override
  {
    return true;
  }
  bool EndCapture(Error* error) override { return true; }
  const std::string& GetPath() const override { return m_path; }
  std::string GetNextCapturePath() const override { return {}; }
  bool IsCapturingAudio() const override { return true; }
  bool IsCapturingVideo() const override { return false; }
  u32 GetVideoWidth() const override { return 0; }
  u32 GetVideoHeight() const override { return 0; }
  float GetVideoFPS() const override { return 0.0f; }
  s64 GetElapsedTime() const override { return 0; }
  float GetCaptureThreadUsage() const override { return 0.0f; }
  float GetCaptureThreadTime() const override { return 0.0f; }
  void UpdateCaptureThreadUsage(double pct_divider, double time_divider) override {}
  GPUTexture* GetRenderTexture() override { return nullptr; }
  // False agrees with IsCapturingVideo(); audio frames are accepted and dropped instead.
  bool DeliverVideoFrame(GPUTexture* texture) override { return false; }
  bool DeliverAudioFrames(const s16* frames, u32 num_frames) override { return true; }
  void Flush() override {}

private:
  // Gives GetPath() an object to return a reference to; nothing here writes it.
  std::string m_path;
};

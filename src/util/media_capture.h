#pragma once

#include "common/types.h"

class GPUTexture;

#include <string>

enum class MediaCaptureBackend : u8
{
  FFmpeg,
  MaxCount,
};

// A recording of the emulator's video and audio.
// STAND-IN(media_capture): there is no capture back end; what is not the audio entry point answers as a capture
// without video.
class MediaCapture
{
public:
  virtual ~MediaCapture() = default;

  static constexpr MediaCaptureBackend DEFAULT_BACKEND = MediaCaptureBackend::FFmpeg;

  // The text stored in "MediaCapture"/"Backend".
  static const char* GetBackendName(MediaCaptureBackend backend) { return "FFmpeg"; }

  // Takes interleaved stereo frames at 44100 Hz; false means the capture failed and must be stopped.
  virtual bool DeliverAudioFrames(const s16* frames, u32 num_frames) = 0;

  // Converts the encoder thread's processor time with the factors the performance counters use for theirs.
  virtual void UpdateCaptureThreadUsage(double usage_factor, double time_factor) {}

  virtual std::string GetNextCapturePath() const { return {}; }
  virtual bool IsCapturingAudio() const { return true; }
  virtual bool IsCapturingVideo() const { return false; }
  virtual float GetVideoFPS() const { return 0.0f; }

  // The encoder thread's usage (percent) and time (milliseconds), and the whole seconds since the start.
  virtual float GetCaptureThreadUsage() const { return 0.0f; }
  virtual float GetCaptureThreadTime() const { return 0.0f; }
  virtual u32 GetElapsedTime() const { return 0; }

  // The target the next video frame is rendered into, or null; and hands the rendered frame to the encoder.
  virtual GPUTexture* GetRenderTexture() { return nullptr; }
  virtual bool DeliverVideoFrame(GPUTexture* frame) { return false; }
};

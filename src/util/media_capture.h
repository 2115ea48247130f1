#pragma once

#include "common/types.h"

// A recording of the emulator's video and audio. Only the audio entry point and the thread statistics exist so far.
class MediaCapture
{
public:
  virtual ~MediaCapture() = default;

  // Takes interleaved stereo frames at 44100 Hz; false means the capture failed and must be stopped.
  virtual bool DeliverAudioFrames(const s16* frames, u32 num_frames) = 0;

  // Converts the encoder thread's processor time with the factors the performance counters use for theirs.
  virtual void UpdateCaptureThreadUsage(double usage_factor, double time_factor) {}
};

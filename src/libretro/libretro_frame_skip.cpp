#include "libretro/libretro_frame_skip.h"

#include "common/timer.h"

namespace LibretroFrameSkip
{
// At most this many frames in a row are left out for the sound buffer.
static constexpr u32 MAX_AUTOMATIC_SKIPS = 3;
static constexpr float DEFAULT_REFRESH_RATE = 60.0f;

static retro_environment_t s_environment;
static bool s_can_dupe_frames;
static bool s_automatic;
static bool s_audio_underrun_likely;
static u32 s_consecutive_skipped_frames;
static u64 s_last_sent_frame_time;
} // namespace LibretroFrameSkip

void LibretroFrameSkip::Initialize(retro_environment_t env, bool can_dupe_frames)
{
  s_environment = env;
  s_can_dupe_frames = can_dupe_frames;
  s_consecutive_skipped_frames = 0;
  s_last_sent_frame_time = 0;
}

void LibretroFrameSkip::Shutdown()
{
  if (!s_automatic)
    return;
  s_automatic = false;
  s_audio_underrun_likely = false;
}

void LibretroFrameSkip::SetAutomatic(bool enable)
{
  if (enable == s_automatic)
    return;

  if (enable)
  {
    retro_audio_buffer_status_callback cb = {&LibretroFrameSkip::OnAudioBufferStatus};
    s_automatic = s_environment && s_environment(RETRO_ENVIRONMENT_SET_AUDIO_BUFFER_STATUS_CALLBACK, &cb);
  }
  else
  {
    s_automatic = false;
  }
  s_audio_underrun_likely = false;
}

void LibretroFrameSkip::OnAudioBufferStatus(bool active, unsigned occupancy, bool underrun_likely)
{
  s_audio_underrun_likely = active && underrun_likely;
}

bool LibretroFrameSkip::ShouldSkipFrame()
{
  return ShouldSkipFrame(Common::Timer::GetCurrentValue());
}

bool LibretroFrameSkip::ShouldSkipFrame(u64 now)
{
  if (!s_can_dupe_frames || !s_environment)
    return false;

  bool fast_forwarding = false;
  if (s_environment(RETRO_ENVIRONMENT_GET_FASTFORWARDING, &fast_forwarding) && fast_forwarding)
  {
    float rate = 0.0f;
    if (!s_environment(RETRO_ENVIRONMENT_GET_TARGET_REFRESH_RATE, &rate) || !(rate > 0.0f))
      rate = DEFAULT_REFRESH_RATE;
    if (Common::Timer::ConvertValueToSeconds(now - s_last_sent_frame_time) < 1.0 / static_cast<double>(rate))
    {
      s_consecutive_skipped_frames++;
      return true;
    }
  }
  else if (s_automatic && s_audio_underrun_likely && s_consecutive_skipped_frames < MAX_AUTOMATIC_SKIPS)
  {
    s_consecutive_skipped_frames++;
    return true;
  }

  s_consecutive_skipped_frames = 0;
  s_last_sent_frame_time = now;
  return false;
}

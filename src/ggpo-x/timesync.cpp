/*
 * Stores each frame's pair of advantages in a 120-slot window and derives the recommended wait
 * from the window means; separate running means are kept for the getters.
 */
#include "ggpo-x/timesync.h"

#include <algorithm>

namespace
{
// The running means restart once, after this many samples, so that the start of a session weighs less.
constexpr int MEAN_RESTART_SAMPLES = 240;
constexpr float MAX_WAIT_FRAMES = 9.0f;
} // namespace

void TimeSync::advance_frame(const GameInput& input, float advantage, float radvantage)
{
  // The second modulo keeps a negative frame in range: -1 gives 119.
  const int index = ((input.frame % FRAME_WINDOW_SIZE) + FRAME_WINDOW_SIZE) % FRAME_WINDOW_SIZE;
  _local[index] = advantage;
  _remote[index] = radvantage;

  const float count = static_cast<float>(_sample_count);
  _avg_local = (_avg_local * count + advantage) / (count + 1.0f);
  _avg_remote = (_avg_remote * count + radvantage) / (count + 1.0f);
  _sample_count++;
  if (!_restarted && _sample_count == MEAN_RESTART_SAMPLES)
  {
    _restarted = true;
    // With the count at 0, the next sample replaces both running means outright.
    _sample_count = 0;
  }
}

float TimeSync::LocalAdvantage() const
{
  float sum = 0.0f;
  for (const float sample : _local)
    sum += sample;
  // Slots not filled yet count as zero: 30 samples of 4 give 1.
  return sum / static_cast<float>(FRAME_WINDOW_SIZE);
}

float TimeSync::RemoteAdvantage() const
{
  float sum = 0.0f;
  for (const float sample : _remote)
    sum += sample;
  return sum / static_cast<float>(FRAME_WINDOW_SIZE);
}

float TimeSync::recommend_frame_wait_duration(bool)
{
  // Half the gap: remote 5 and local -3 give 4.
  const float advantage = (RemoteAdvantage() - LocalAdvantage()) * 0.5f;
  return (advantage > 0.0f) ? std::min(advantage, MAX_WAIT_FRAMES) : std::max(advantage, -MAX_WAIT_FRAMES);
}

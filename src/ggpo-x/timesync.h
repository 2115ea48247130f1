// Frame advantage between this machine and one peer, over the last 120 frames, and the wait that evens it out.
#pragma once

#include "ggpo-x/game_input.h"

inline constexpr int FRAME_WINDOW_SIZE = 120;

class TimeSync
{
public:
  TimeSync() = default;
  virtual ~TimeSync() = default;

  void SetFrameDelay(int frame) { _frame_delay = frame; }
  int GetFrameDelay() const { return _frame_delay; }

  void advance_frame(const GameInput& input, float advantage, float radvantage);
  float LocalAdvantage() const;
  float RemoteAdvantage() const;
  // Frames this side should wait: positive when it is ahead, within -9 to 9.
  float recommend_frame_wait_duration(bool require_idle_input);

  float GetAverageLocal() const { return _avg_local; }
  float GetAverageRemote() const { return _avg_remote; }
  int GetSampleCount() const { return _sample_count; }
  bool HasRestarted() const { return _restarted; }

protected:
  int _frame_delay = 0;
  float _local[FRAME_WINDOW_SIZE] = {};
  float _remote[FRAME_WINDOW_SIZE] = {};
  int _sample_count = 0;
  float _avg_local = 0.0f;
  float _avg_remote = 0.0f;
  bool _restarted = false;
};

// One player's inputs in a ring of 128 frames, with the prediction used for frames not received yet and the
// record of the first frame whose prediction proved wrong.
#pragma once

#include "ggpo-x/game_input.h"

inline constexpr int INPUT_QUEUE_LENGTH = 128;

class InputQueue
{
public:
  explicit InputQueue(int input_size = GAMEINPUT_MAX_BYTES);

  void Init(int id, int input_size);
  int GetLastConfirmedFrame() const { return _last_added_frame; }
  int GetFirstIncorrectFrame() const { return _first_incorrect_frame; }
  // The newest frame given to AddInput, before the frame delay; -1 before any.
  int GetLastUserAddedFrame() const { return _last_user_added_frame; }
  int GetLength() const { return _length; }

  void SetFrameDelay(int delay) { _frame_delay = delay; }
  void ResetPrediction(int frame);
  void DiscardConfirmedFrames(int frame);
  bool GetConfirmedInput(int requested_frame, GameInput* input) const;
  bool GetInput(int requested_frame, GameInput* input);
  // On return input.frame is the frame it was stored under, or GameInput::NullFrame when it was dropped.
  void AddInput(GameInput& input);

private:
  int AdvanceQueueHead(int frame);
  void AddDelayedInputToQueue(const GameInput& input, int frame_number);

  int _id = -1;
  int _head = 0;
  int _tail = 0;
  int _length = 0;
  bool _first_frame = true;
  int _last_user_added_frame = GameInput::NullFrame;
  int _last_added_frame = GameInput::NullFrame;
  int _first_incorrect_frame = GameInput::NullFrame;
  int _last_frame_requested = GameInput::NullFrame;
  int _frame_delay = 0;

  GameInput _inputs[INPUT_QUEUE_LENGTH];
  GameInput _prediction;
};

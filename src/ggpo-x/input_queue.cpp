/*
 * Stores one player's inputs by frame and hands them out, guessing when a frame has not arrived.
 * AddInput shifts the frame by the delay and appends to the ring; GetInput reads from there or
 * starts a prediction. Later arrivals are compared with that prediction, and the first mismatch is
 * recorded in _first_incorrect_frame. ResetPrediction must clear that record before GetInput is
 * used again.
 */
#include "ggpo-x/input_queue.h"

#include "ggpo-x/platform.h"

#include <algorithm>
#include <cstring>

namespace
{
int PREVIOUS_FRAME(int offset)
{
  return (offset == 0) ? (INPUT_QUEUE_LENGTH - 1) : (offset - 1);
}
} // namespace

InputQueue::InputQueue(int input_size)
{
  Init(-1, input_size);
}

void InputQueue::Init(int id, int input_size)
{
  _id = id;
  _head = 0;
  _tail = 0;
  _length = 0;
  _first_frame = true;
  _last_user_added_frame = GameInput::NullFrame;
  _last_added_frame = GameInput::NullFrame;
  _first_incorrect_frame = GameInput::NullFrame;
  _last_frame_requested = GameInput::NullFrame;
  _frame_delay = 0;

  // Blank slots carry the real input size, so copying one into a delay gap passes the size check.
  for (GameInput& input : _inputs)
    input = GameInput{GameInput::NullFrame, input_size, {}, 0};
  _prediction = GameInput{GameInput::NullFrame, input_size, {}, 0};
}

void InputQueue::ResetPrediction(int frame)
{
  // A reset to a frame after the first wrong one would leave that frame uncorrected.
  GGPO_ASSERT(_first_incorrect_frame == GameInput::NullFrame || frame <= _first_incorrect_frame);
  _prediction.frame = GameInput::NullFrame;
  _first_incorrect_frame = GameInput::NullFrame;
  _last_frame_requested = GameInput::NullFrame;
}

void InputQueue::DiscardConfirmedFrames(int frame)
{
  GGPO_ASSERT(frame >= 0);
  // Frames after the last one asked for are kept, since they may still have to be read.
  if (_last_frame_requested != GameInput::NullFrame)
    frame = std::min(frame, _last_frame_requested);

  if (frame >= _last_added_frame)
  {
    _tail = _head;
    _length = 0;
    return;
  }

  // The tail moves past frame itself: with 10 at the tail and frame 12, offset is 3, and 10, 11
  // and 12 go.
  const int offset = frame - _inputs[_tail].frame + 1;
  GGPO_ASSERT(offset >= 0);
  if (offset <= 0)
    return;
  _tail = (_tail + offset) % INPUT_QUEUE_LENGTH;
  _length -= offset;
  GGPO_ASSERT(_length >= 0);
}

bool InputQueue::GetConfirmedInput(int requested_frame, GameInput* input) const
{
  GGPO_ASSERT(_first_incorrect_frame == GameInput::NullFrame || requested_frame < _first_incorrect_frame);
  if (requested_frame < 0)
    return false;
  // Frames are stored without gaps from frame 0 in slot 0, so frame 130 sits in slot 2. The stored
  // number tells whether the slot holds that frame or another.
  const int offset = requested_frame % INPUT_QUEUE_LENGTH;
  if (_inputs[offset].frame != requested_frame)
    return false;
  *input = _inputs[offset];
  return true;
}

bool InputQueue::GetInput(int requested_frame, GameInput* input)
{
  // Inputs must not be read while a wrong prediction is not rolled back yet.
  GGPO_ASSERT(_first_incorrect_frame == GameInput::NullFrame);
  _last_frame_requested = requested_frame;
  GGPO_ASSERT(requested_frame >= _inputs[_tail].frame);

  // Once a prediction is running it answers every request, even for frames that have since
  // arrived, until it is confirmed or reset.
  if (_prediction.frame == GameInput::NullFrame)
  {
    int offset = requested_frame - _inputs[_tail].frame;
    if (offset >= 0 && offset < _length)
    {
      offset = (offset + _tail) % INPUT_QUEUE_LENGTH;
      GGPO_ASSERT(_inputs[offset].frame == requested_frame);
      *input = _inputs[offset];
      return true;
    }

    // Not received yet: predict that the player holds the last known input.
    if (requested_frame == 0 || _last_added_frame == GameInput::NullFrame)
    {
      std::memset(_prediction.bits, 0, sizeof(_prediction.bits));
    }
    else
    {
      _prediction = _inputs[PREVIOUS_FRAME(_head)];
    }
    // This becomes the first frame not received: 8 after a copied input of frame 7, or 0 from -1
    // in the blank case.
    _prediction.frame++;
    GGPO_ASSERT(_prediction.frame >= 0);
  }

  *input = _prediction;
  input->frame = requested_frame;
  return false;
}

void InputQueue::AddInput(GameInput& input)
{
  GGPO_ASSERT(_last_user_added_frame == GameInput::NullFrame || input.frame == _last_user_added_frame + 1);
  _last_user_added_frame = input.frame;

  const int new_frame = AdvanceQueueHead(input.frame);
  if (new_frame != GameInput::NullFrame)
    AddDelayedInputToQueue(input, new_frame);
  input.frame = new_frame;
}

int InputQueue::AdvanceQueueHead(int frame)
{
  int expected_frame = _first_frame ? 0 : (_inputs[PREVIOUS_FRAME(_head)].frame + 1);
  frame += _frame_delay;

  // The delay was lowered: this frame is already held.
  if (expected_frame > frame)
    return GameInput::NullFrame;

  // The delay was raised (or this is the first input): repeat the last input into the gap.
  while (expected_frame < frame)
  {
    // On the first input _head is 0, so this reads slot 127, still blank: with a delay of 2,
    // frames 0 and 1 get empty input and input 0 is stored as frame 2.
    const GameInput last_frame = _inputs[PREVIOUS_FRAME(_head)];
    AddDelayedInputToQueue(last_frame, expected_frame);
    expected_frame++;
  }

  GGPO_ASSERT(frame == 0 || frame == _inputs[PREVIOUS_FRAME(_head)].frame + 1);
  return frame;
}

void InputQueue::AddDelayedInputToQueue(const GameInput& input, int frame_number)
{
  GGPO_ASSERT(input.size == _prediction.size);
  GGPO_ASSERT(_last_added_frame == GameInput::NullFrame || frame_number == _last_added_frame + 1);
  GGPO_ASSERT(frame_number == 0 || _inputs[PREVIOUS_FRAME(_head)].frame == frame_number - 1);

  _inputs[_head] = input;
  _inputs[_head].frame = frame_number;
  _head = (_head + 1) % INPUT_QUEUE_LENGTH;
  _length++;
  _first_frame = false;
  _last_added_frame = frame_number;

  // _prediction.frame is the next predicted frame due. After 8 and 9 were predicted, a matching 8
  // moves it to 9 and a matching 9 ends the prediction, so GetInput reads the ring again.
  if (_prediction.frame != GameInput::NullFrame)
  {
    GGPO_ASSERT(frame_number == _prediction.frame);

    // The first wrong prediction is kept until the rollback that corrects it.
    if (_first_incorrect_frame == GameInput::NullFrame && !_prediction.equal(input, true))
      _first_incorrect_frame = frame_number;

    // Every frame asked for so far came out as predicted: the prediction is no longer needed.
    if (_prediction.frame == _last_frame_requested && _first_incorrect_frame == GameInput::NullFrame)
      _prediction.frame = GameInput::NullFrame;
    else
      _prediction.frame++;
  }

  GGPO_ASSERT(_length <= INPUT_QUEUE_LENGTH);
}

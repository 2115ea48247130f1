/*
 * Keeps the current frame number, a ring of saved game states and one input queue per player, and
 * drives the game through its callbacks. In normal play inputs go into the queues,
 * SynchronizeInputs hands them out for the current frame, and IncrementFrame closes the frame and
 * saves the new state. CheckSimulation asks the queues for the earliest wrong prediction and, if
 * there is one, reloads that frame and replays up to the present. Init has to run before any input
 * is added, since it creates the queues and fills in the callbacks.
 */
#include "ggpo-x/sync.h"

#include "ggpo-x/platform.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// With max_prediction 8 the ring gets 10 slots. The status array is borrowed, so it must outlive
// this object.
Sync::Sync(UdpMsg::connect_status* connect_status, int max_prediction)
    : _saved_frames(static_cast<size_t>(max_prediction + 2)), _local_connect_status(connect_status)
{
}

Sync::~Sync()
{
  // The game owns the state buffers; give back every one still held.
  for (SavedFrame& frame : _saved_frames)
  {
    // The callback is null if Init never ran.
    if (frame.buf && _callbacks.free_buffer)
      _callbacks.free_buffer(_callbacks.context, frame.buf, frame.frame);
    frame.buf = nullptr;
  }
}

void Sync::Init(const Config& config)
{
  _config = config;
  _callbacks = config.callbacks;
  _framecount = 0;
  _rollingback = false;
  _max_prediction_frames = config.num_prediction_frames;
  CreateQueues(config);
}

void Sync::CreateQueues(const Config& config)
{
  _input_queues = std::make_unique<InputQueue[]>(static_cast<size_t>(config.num_players));
  for (int i = 0; i < config.num_players; i++)
    _input_queues[i].Init(i, config.input_size);
}

void Sync::SetLastConfirmedFrame(int frame)
{
  _last_confirmed_frame = frame;
  if (frame > 0)
  {
    for (int i = 0; i < _config.num_players; i++)
      _input_queues[i].DiscardConfirmedFrames(frame - 1);
  }
}

void Sync::SetFrameDelay(int queue, int delay)
{
  _input_queues[queue].SetFrameDelay(delay);
}

bool Sync::AddLocalInput(int queue, GameInput& input)
{
  // The prediction barrier: never run a whole window past the last frame every player's input is known for.
  const int frames_behind = _framecount - _last_confirmed_frame;
  // With a window of 8 and frame 4 confirmed, frame 12 is refused. The first test lets the opening
  // frames through: at frame 7 with nothing confirmed the gap is already 7 - (-1) = 8.
  if (_framecount >= _max_prediction_frames && frames_behind >= _max_prediction_frames)
  {
    Log("Rejecting input from emulator: reached prediction barrier.\n");
    return false;
  }

  // A second input for a frame that has not run yet (the caller's frame did not advance, say after a failed
  // synchronise) changes nothing: the first one stands, and has already gone to the peers.
  if (_input_queues[queue].GetLastUserAddedFrame() >= _framecount)
  {
    // NullFrame tells the caller that this input was not queued although the call succeeded.
    input.frame = GameInput::NullFrame;
    return true;
  }

  // IncrementFrame saves only frames it has advanced to, so frame 0 needs its own save, or a
  // rollback to it would find no state.
  if (_framecount == 0)
    SaveCurrentFrame();

  input.frame = _framecount;
  _input_queues[queue].AddInput(input);
  return true;
}

void Sync::AddRemoteInput(int queue, GameInput& input)
{
  _input_queues[queue].AddInput(input);
}

int Sync::GetConfirmedInputs(void* values, int size, int frame)
{
  return FillInputs(values, size, frame, true);
}

int Sync::SynchronizeInputs(void* values, int size)
{
  return FillInputs(values, size, _framecount, false);
}

int Sync::FillInputs(void* values, int size, int frame, bool confirmed_only)
{
  GGPO_ASSERT(size >= _config.num_players * _config.input_size);
  std::memset(values, 0, static_cast<size_t>(size));

  int disconnect_flags = 0;
  u8* output = static_cast<u8*>(values);
  for (int i = 0; i < _config.num_players; i++)
  {
    // A player whose last frame is 40 is still read from the queue up to 40; from 41 on the bytes
    // stay zero from the memset.
    if (_local_connect_status && _local_connect_status[i].disconnected() &&
        frame > _local_connect_status[i].last_frame())
    {
      disconnect_flags |= (1 << i);
      continue;
    }

    GameInput input;
    if (confirmed_only)
    {
      // Without a confirmed input the bytes stay zero too, but no disconnect bit is set.
      if (!_input_queues[i].GetConfirmedInput(frame, &input))
        continue;
    }
    else
    {
      _input_queues[i].GetInput(frame, &input);
    }
    std::memcpy(output + i * _config.input_size, input.bits, static_cast<size_t>(_config.input_size));
  }
  return disconnect_flags;
}

void Sync::CheckSimulation()
{
  int seek_to;
  if (!CheckSimulationConsistency(&seek_to))
    AdjustSimulation(seek_to);
}

bool Sync::CheckSimulationConsistency(int* seek_to) const
{
  int first_incorrect = GameInput::NullFrame;
  for (int i = 0; i < _config.num_players; i++)
  {
    const int incorrect = _input_queues[i].GetFirstIncorrectFrame();
    // The earliest mistake wins: queues wrong at 12 and 9 give 9, and replaying from there
    // corrects both.
    if (incorrect != GameInput::NullFrame && (first_incorrect == GameInput::NullFrame || incorrect < first_incorrect))
      first_incorrect = incorrect;
  }

  if (first_incorrect == GameInput::NullFrame)
    return true;
  *seek_to = first_incorrect;
  return false;
}

void Sync::AdjustSimulation(int seek_to)
{
  const int framecount = _framecount;
  // Going from frame 10 back to 7 gives 3: state 7 is loaded, then three advances run frames 7, 8
  // and 9 and end at 10 again.
  const int count = _framecount - seek_to;

  _rollingback = true;

  LoadFrame(seek_to, count);
  GGPO_ASSERT(_framecount == seek_to);

  ResetPrediction(_framecount);
  // Each advance reads the corrected inputs and ends its frame through IncrementFrame, saving a fresh state.
  for (int i = 0; i < count; i++)
    _callbacks.advance_frame(_callbacks.context, 0);
  GGPO_ASSERT(_framecount == framecount);

  _rollingback = false;
}

void Sync::IncrementFrame()
{
  _framecount++;
  SaveCurrentFrame();
}

void Sync::LoadFrame(int frame, int frames_to_rollback)
{
  if (frame == _framecount)
    return;

  _saved_head = FindSavedFrameIndex(frame);
  SavedFrame& state = _saved_frames[static_cast<size_t>(_saved_head)];
  GGPO_ASSERT(state.buf && state.cbuf);
  _callbacks.load_frame(_callbacks.context, state.buf, state.cbuf, frames_to_rollback, state.frame);

  _framecount = state.frame;
  // The next save lands just after the loaded slot, so the replay overwrites the states built on
  // wrong inputs.
  _saved_head = (_saved_head + 1) % static_cast<int>(_saved_frames.size());
}

void Sync::SaveCurrentFrame()
{
  SavedFrame& state = _saved_frames[static_cast<size_t>(_saved_head)];
  if (state.buf)
  {
    // Freed under the frame number it was saved with, so this must come before state.frame
    // changes.
    _callbacks.free_buffer(_callbacks.context, state.buf, state.frame);
    state.buf = nullptr;
  }
  state.frame = _framecount;
  _callbacks.save_frame(_callbacks.context, &state.buf, &state.cbuf, &state.checksum, state.frame);
  _saved_head = (_saved_head + 1) % static_cast<int>(_saved_frames.size());
}

const Sync::SavedFrame& Sync::GetLastSavedFrame() const
{
  const int count = static_cast<int>(_saved_frames.size());
  const int i = (_saved_head == 0) ? (count - 1) : (_saved_head - 1);
  return _saved_frames[static_cast<size_t>(i)];
}

int Sync::FindSavedFrameIndex(int frame) const
{
  for (size_t i = 0; i < _saved_frames.size(); i++)
  {
    if (_saved_frames[i].frame == frame)
      return static_cast<int>(i);
  }

  // The prediction barrier keeps every frame that can be rolled back to in the ring; without it the game would
  // run on from a state that does not match its inputs.
  std::fprintf(stderr, "Rollback to frame %d is not among the saved frames\n", frame);
  std::fflush(stderr);
  std::abort();
}

void Sync::ResetPrediction(int frame)
{
  for (int i = 0; i < _config.num_players; i++)
    _input_queues[i].ResetPrediction(frame);
}

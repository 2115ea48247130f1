// The rollback engine: saves a state every frame, hands out real or predicted inputs, and when a prediction proves
// wrong loads the state of that frame and runs the game forward again with the corrected inputs.
#pragma once

#include "ggpo-x/game_input.h"
#include "ggpo-x/input_queue.h"
#include "ggpo-x/network/udp_msg.h"
#include "ggpo-x/session_callbacks.h"

#include <memory>
#include <vector>

class Sync
{
public:
  struct Config
  {
    GGPOSessionCallbacks callbacks;
    int num_prediction_frames;
    int num_players;
    int input_size;
  };

  struct SavedFrame
  {
    u8* buf = nullptr;
    int cbuf = 0;
    int frame = -1;
    u32 checksum = 0;
  };

  Sync(UdpMsg::connect_status* connect_status, int max_prediction);
  virtual ~Sync();

  Sync(const Sync&) = delete;
  Sync& operator=(const Sync&) = delete;

  void Init(const Config& config);

  void SetLastConfirmedFrame(int frame);
  void SetFrameDelay(int queue, int delay);
  bool AddLocalInput(int queue, GameInput& input);
  void AddRemoteInput(int queue, GameInput& input);
  // Fills values with every player's input for the current or given frame; the result has bit i set for each
  // disconnected player i, whose bytes are zero.
  int GetConfirmedInputs(void* values, int size, int frame);
  int SynchronizeInputs(void* values, int size);

  void CheckSimulation();
  bool CheckSimulationConsistency(int* seek_to) const;
  void AdjustSimulation(int seek_to);
  void IncrementFrame();
  void LoadFrame(int frame, int frames_to_rollback);
  void SaveCurrentFrame();
  void ResetPrediction(int frame);

  int GetFrameCount() const { return _framecount; }
  bool InRollback() const { return _rollingback; }
  const SavedFrame& GetLastSavedFrame() const;

  int _framecount = 0;
  bool _rollingback = false;

protected:
  int FindSavedFrameIndex(int frame) const;
  // Real or predicted inputs of the frame, or only the confirmed ones.
  int FillInputs(void* values, int size, int frame, bool confirmed_only);
  void CreateQueues(const Config& config);

  GGPOSessionCallbacks _callbacks{};
  std::vector<SavedFrame> _saved_frames;
  int _saved_head = 0;
  Config _config{};

  int _last_confirmed_frame = -1;
  int _max_prediction_frames = 0;

  std::unique_ptr<InputQueue[]> _input_queues;
  UdpMsg::connect_status* _local_connect_status;
};

// A single-machine determinism test: every frame is run, then after the check distance run again from a saved
// state with the same inputs, and the two checksums of each frame compared.
#pragma once

#include "ggpo-x/backends/backend.h"
#include "ggpo-x/ring_buffer.h"
#include "ggpo-x/sync.h"

#include <cstdio>

// Plays the session interface without a network: NetworkIdle and DisconnectPlayer simply succeed,
// and OnPacket is refused. It holds its own Sync and a ring of 32 SavedInfo records, each pairing
// a frame number with its checksum, state buffer and input, so that what a first run produced is
// still there when the frame is compared. The check distance is handed in at construction.
class SyncTestBackend final : public GGPOSession
{
public:
  // One less than the 32 records of _saved_frames; ggpo_start_synctest turns down a distance
  // outside 1 to 31 before anything is constructed.
  static constexpr int MAX_CHECK_DISTANCE = 31;

  SyncTestBackend(GGPOSessionCallbacks* cb, int num_players, int frames);
  ~SyncTestBackend() override;

  GGPOErrorCode DoPoll() override;
  GGPOErrorCode NetworkIdle() override { return GGPO_OK; }
  GGPOErrorCode AddPlayer(GGPOPlayer* player, GGPOPlayerHandle* handle) override;
  GGPOErrorCode AddLocalInput(GGPOPlayerHandle player, void* values, int size) override;
  GGPOErrorCode SyncInput(void* values, int size, int* disconnect_flags) override;
  GGPOErrorCode IncrementFrame(u16 value) override;
  GGPOErrorCode CurrentFrame(int& frame) override;
  GGPOErrorCode DisconnectPlayer(GGPOPlayerHandle) override { return GGPO_OK; }
  GGPOErrorCode GetNetworkStats(GGPONetworkStats*, GGPOPlayerHandle) override { return GGPO_OK; }
  GGPOErrorCode OnPacket(ENetPeer*, const ENetPacket*) override { return GGPO_ERRORCODE_UNSUPPORTED; }
  virtual GGPOErrorCode Logv(char* fmt, va_list list);

private:
  struct SavedInfo
  {
    // A fresh record holds -1, which no real frame uses, since frames count from 0.
    int frame = -1;
    u32 checksum = 0;
    u8* buf = nullptr;
    int cbuf = 0;
    GameInput input{};
  };

  void RaiseSyncError(const char* fmt, ...);
  void BeginLog(bool saving);
  void EndLog();
  void LogSaveStates(SavedInfo& info);

  GGPOSessionCallbacks _callbacks;
  Sync _sync;
  int _num_players;
  int _check_distance;
  int _last_verified = 0;
  bool _rollingback = false;
  bool _running = false;
  std::FILE* _logfp = nullptr;
  GameInput _current_input{};
  GameInput _last_input{};
  RingBuffer<SavedInfo, 32> _saved_frames;
};

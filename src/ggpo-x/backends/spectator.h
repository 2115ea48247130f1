// A machine that only watches: one connection to the host, whose combined inputs of every player arrive in order.
#pragma once

#include "ggpo-x/backends/backend.h"
#include "ggpo-x/network/udp_proto.h"

// Holds the watching side of a session: the connection to the host, a ring of received frames and
// the position of the next one to play. Calls that only make sense for a player are refused,
// except AddLocalInput.
class SpectatorBackend final : public GGPOSession
{
public:
  // How far the host may run ahead of playback: a frame is lost once one 64 later arrives.
  static constexpr int SPECTATOR_FRAME_BUFFER_SIZE = 64;

  SpectatorBackend(GGPOSessionCallbacks* cb, int num_players, int input_size, ENetPeer* host);
  ~SpectatorBackend() override = default;

  GGPOErrorCode DoPoll() override;
  GGPOErrorCode NetworkIdle() override;
  GGPOErrorCode AddPlayer(GGPOPlayer*, GGPOPlayerHandle*) override { return GGPO_ERRORCODE_UNSUPPORTED; }
  // Accepts and discards the input, so a loop that submits one every frame sees no error.
  GGPOErrorCode AddLocalInput(GGPOPlayerHandle, void*, int) override { return GGPO_OK; }
  GGPOErrorCode SyncInput(void* values, int size, int* disconnect_flags) override;
  GGPOErrorCode IncrementFrame(u16 value) override;
  GGPOErrorCode CurrentFrame(int& frame) override;
  GGPOErrorCode DisconnectPlayer(GGPOPlayerHandle) override { return GGPO_ERRORCODE_UNSUPPORTED; }
  GGPOErrorCode GetNetworkStats(GGPONetworkStats*, GGPOPlayerHandle) override { return GGPO_ERRORCODE_UNSUPPORTED; }
  GGPOErrorCode SetFrameDelay(GGPOPlayerHandle, int) override { return GGPO_ERRORCODE_UNSUPPORTED; }
  GGPOErrorCode SetDisconnectTimeout(int timeout) override;
  GGPOErrorCode SetDisconnectNotifyStart(int timeout) override;
  GGPOErrorCode OnPacket(ENetPeer* peer, const ENetPacket* pkt) override;

private:
  void PollUdpProtocolEvents();
  void OnUdpProtocolEvent(UdpProtocol::Event& evt);
  void RaiseEvent(GGPOEvent& event);

  GGPOSessionCallbacks _callbacks;
  UdpProtocol _host;
  bool _synchronizing = true;
  int _input_size;
  int _num_players;
  // Also what CurrentFrame reports, so it is the frame about to be played.
  int _next_input_to_send = 0;
  GameInput _inputs[SPECTATOR_FRAME_BUFFER_SIZE];
};

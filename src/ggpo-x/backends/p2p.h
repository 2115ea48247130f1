// The players of one game, plus the spectators this machine feeds: one connection per remote player and per
// spectator, the rollback engine, and the checksum exchange that detects a desync.
#pragma once

#include "ggpo-x/backends/backend.h"
#include "ggpo-x/network/udp_proto.h"
#include "ggpo-x/sync.h"

#include <map>

// Keeps the state of a playing session: connections indexed by player queue or spectator slot, the
// rollback engine, and two checksum maps keyed by frame. A checksum waits in the pending map after
// its frame ran, moves to the sent map when an input carries it out, and leaves once a peer's
// value for that frame has been compared.
class Peer2PeerBackend final : public GGPOSession
{
public:
  Peer2PeerBackend(GGPOSessionCallbacks* cb, int num_players, int input_size, int max_prediction);
  ~Peer2PeerBackend() override = default;

  GGPOErrorCode DoPoll() override;
  GGPOErrorCode NetworkIdle() override;
  GGPOErrorCode AddPlayer(GGPOPlayer* player, GGPOPlayerHandle* handle) override;
  GGPOErrorCode AddLocalInput(GGPOPlayerHandle player, void* values, int size) override;
  GGPOErrorCode SyncInput(void* values, int size, int* disconnect_flags) override;
  GGPOErrorCode IncrementFrame(u16 value) override;
  GGPOErrorCode CurrentFrame(int& frame) override;
  GGPOErrorCode DisconnectPlayer(GGPOPlayerHandle handle) override;
  GGPOErrorCode GetNetworkStats(GGPONetworkStats* stats, GGPOPlayerHandle handle) override;
  GGPOErrorCode SetFrameDelay(GGPOPlayerHandle player, int delay) override;
  GGPOErrorCode SetDisconnectTimeout(int timeout) override;
  GGPOErrorCode SetDisconnectNotifyStart(int timeout) override;
  GGPOErrorCode OnPacket(ENetPeer* peer, const ENetPacket* pkt) override;

  // For tests: the connection of a player queue.
  UdpProtocol& Endpoint(int queue) { return _endpoints[queue]; }
  const std::map<int, u32>& SentChecksums() const { return _sent_checksums; }

private:
  // Lies beyond the prediction limit, so a frame is normally past being replayed when its checksum
  // is sent. A limit of 8 gives 10.
  int HowFarBackForChecksums() const { return _max_prediction + 2; }
  // A longer delay would send checksums of frames that have not run yet.
  int MaxFrameDelay() const { return HowFarBackForChecksums() - 1; }
  void PollUdpProtocolEvents();
  void OnUdpProtocolEvent(UdpProtocol::Event& evt, GGPOPlayerHandle handle);
  void OnUdpProtocolPeerEvent(UdpProtocol::Event& evt, int queue);
  void OnUdpProtocolSpectatorEvent(UdpProtocol::Event& evt, int slot);
  void CheckDesync();
  bool RemoteInputsArrivedFor(int frame) const;
  void CheckInitialSync();
  void DisconnectPlayerQueue(int queue, int syncto);
  void DropDisconnectedEndpoints();
  int Poll2Players();
  int PollNPlayers();
  void RaiseEvent(GGPOEvent& event);
  void ApplyDisconnectTimes(UdpProtocol& connection) const;
  void ApplyDisconnectTimesToAll();

  GGPOSessionCallbacks _callbacks;
  // Indexed by player queue; the last frame is -1 before the first input and the cut-off frame
  // after a disconnect.
  UdpMsg::connect_status _local_connect_status[UdpMsg::UDP_MSG_MAX_PLAYERS];
  Sync _sync;
  UdpProtocol _endpoints[GGPO_MAX_PLAYERS];
  UdpProtocol _spectators[GGPO_MAX_SPECTATORS];
  int _num_spectators = 0;
  int _input_size;
  int _max_prediction;
  // While set, inputs are refused and DoPoll stops after events and checksums.
  bool _synchronizing = true;
  int _num_players;
  int _next_recommended_sleep = 0;
  int _next_spectator_frame = 0;
  // Replays overwrite entries here until AddLocalInput takes them out.
  std::map<int, u32> _pending_checksums;
  std::map<int, u32> _sent_checksums;
  // Starts below every real frame, so IncrementFrame stores checksums from frame 0 on.
  int _last_sent_checksum_frame = -500;
  u32 _disconnect_timeout = 0;
  u32 _disconnect_notify_start = 0;
};

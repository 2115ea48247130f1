// One connection to one remote party over an ENet peer that the session layer has already connected: the
// handshake, inputs sent as bit deltas until acknowledged, the peer's decoded inputs, round trip and frame advantage,
// and the events the back end drains.
#pragma once

#include "ggpo-x/game_input.h"
#include "ggpo-x/network/udp_msg.h"
#include "ggpo-x/ring_buffer.h"
#include "ggpo-x/timesync.h"

#include <map>

struct _ENetPeer;
typedef struct _ENetPeer ENetPeer;
struct GGPONetworkStats;
struct GGPOEvent;

class UdpProtocol
{
public:
  static constexpr int NUM_SYNC_PACKETS = 1;
  static constexpr u32 SYNC_RETRY_INTERVAL = 500;
  static constexpr u32 RUNNING_RETRY_INTERVAL = 200;
  static constexpr u32 QUALITY_REPORT_INTERVAL = 333;
  static constexpr u32 NETWORK_STATS_INTERVAL = 500;
  static constexpr int UDP_HEADER_SIZE = 28; // IP and UDP headers of every packet
  static constexpr int PENDING_OUTPUT_SIZE = 64;
  static constexpr int SPECTATOR_QUEUE_BASE = 1000;
  // A player connection holds at most this many unacknowledged inputs. A peer that follows the game acknowledges far
  // sooner: it can run only the rollback window plus the input delays past our inputs, and acknowledges what it has
  // in every input message. A peer that leaves the pending output full for longer than the time-out is disconnected.
  static constexpr int MAX_PENDING_INPUTS = PENDING_OUTPUT_SIZE - 1;
  static constexpr u32 DISCONNECT_TIMEOUT = 5000;
  // Frame records one input message may carry, and how far behind the newest received frame it may start.
  static constexpr int MAX_RECORDS_PER_MESSAGE = PENDING_OUTPUT_SIZE;

  enum State
  {
    Syncing = 0,
    Running = 2,
    Disconnected = 3,
  };

  struct Event
  {
    enum Type
    {
      Unknown = -1,
      Connected = 0,
      Synchronizing = 1,
      Synchronized = 2,
      Input = 3,
      // The peer has been silent for the notify time; heard again; given up after the disconnect time-out.
      NetworkInterrupted = 4,
      NetworkResumed = 5,
      Disconnected = 6,
    };

    Type type = Unknown;
    GameInput input{};
    int total = 0;
    int count = 0;
    // NetworkInterrupted: the milliseconds left before the peer is given up.
    int disconnect_timeout = 0;

    Event() = default;
    explicit Event(Type t) : type(t) {}
  };

  // Takes every outgoing packet when set; a test hook for dropping or reordering them.
  using SendHook = void (*)(void* context, ENetPeer* peer, const u8* data, int len);
  static void SetSendHook(SendHook hook, void* context);

  UdpProtocol();

  // input_size: the bytes of each input the peer sends; an input message of another size is refused.
  void Init(ENetPeer* peer, int queue, UdpMsg::connect_status* status, int input_size);
  void Synchronize();
  void SendInput(const GameInput& input);
  void SendInputAck();
  // False when the packet is malformed (too short, or an input message that does not decode); messages of another
  // session or out of order are expected and ignored.
  bool OnMsg(const u8* data, int len);
  // A peer that has not been heard for the disconnect time-out while syncing or running is given up (0: never); one
  // silent for the notify time while running is reported as interrupted (0: never).
  void SetDisconnectTimeout(u32 ms) { _disconnect_timeout = ms; }
  void SetDisconnectNotifyStart(u32 ms) { _disconnect_notify_start = ms; }
  bool NetworkIdle();
  bool GetEvent(Event& e);
  void StartPollLoop();
  void EndPollLoop();
  void Disconnect();
  bool GetPeerConnectStatus(int id, int* frame) const;
  void GetNetworkStats(GGPONetworkStats* stats) const;
  void SetLocalFrameNumber(int local_frame);
  float RecommendFrameDelay();
  void SetFrameDelay(int delay) { _timesync.SetFrameDelay(delay); }
  int RemoteFrameDelay() const { return _remote_frame_delay; }
  // A peer announcing a longer delay than the session can hold is taken at this one.
  void SetMaxRemoteFrameDelay(int delay) { _max_remote_frame_delay = delay; }

  ENetPeer* GetPeer() const { return _peer; }
  bool HasPeer() const { return _peer != nullptr; }
  State GetState() const { return _current_state; }
  bool IsRunning() const { return _current_state == Running; }
  bool IsConnected() const { return _connected; }
  int Queue() const { return _queue; }
  int PendingOutputSize() const { return _pending_output.size(); }
  // False while a player connection's pending output is full: the next input must wait for acknowledgements.
  bool CanQueueInput() const;
  const GameInput& LastReceivedInput() const { return _last_received_input; }
  const GameInput& LastAckedInput() const { return _last_acked_input; }
  float RemoteFrameAdvantage() const { return _remote_frame_advantage; }
  u16 Magic() const { return _magic_number; }

  std::map<int, u32>& RemoteChecksums() { return _remote_checksums; }
  std::map<int, u32>& PollChecksums() { return _poll_checksums; }

private:
  void SendMsg(UdpMsg& msg);
  void SendSyncRequest();
  void SendPendingOutput();
  void QueueEvent(const Event& e);
  void PopAcknowledged(int ack_frame);
  bool ValidateInput(const UdpMsg& msg) const;
  bool CheckSilence(u32 now);

  bool OnInvalid(const UdpMsg& msg, int len);
  bool OnSyncRequest(const UdpMsg& msg, int len);
  bool OnSyncReply(const UdpMsg& msg, int len);
  bool OnInput(const UdpMsg& msg, int len);
  bool OnInputAck(const UdpMsg& msg, int len);
  bool OnQualityReport(const UdpMsg& msg, int len);
  bool OnQualityReply(const UdpMsg& msg, int len);

  ENetPeer* _peer = nullptr;
  u16 _magic_number = 0;
  int _queue = -1;
  int _input_size = 0;
  u16 _remote_magic_number = 0;
  bool _connected = false;
  int _remote_frame_delay = 0;
  int _max_remote_frame_delay = 255;
  int _announced_frame_delay = 0;

  int _round_trip_time = 0;
  int _packets_sent = 0;
  int _bytes_sent = 0;
  int _kbps_sent = 0;
  u32 _stats_start_time = 0;

  UdpMsg::connect_status* _local_connect_status = nullptr;
  UdpMsg::connect_status _peer_connect_status[UdpMsg::UDP_MSG_MAX_PLAYERS];

  State _current_state = Syncing;
  struct
  {
    u32 roundtrips_remaining = 0;
    u32 random = 0;
  } _sync;
  struct
  {
    u32 last_quality_report_time = 0;
    u32 last_network_stats_interval = 0;
    u32 last_input_packet_recv_time = 0;
  } _running;

  float _local_frame_advantage = 0.0f;
  float _remote_frame_advantage = 0.0f;

  RingBuffer<GameInput, PENDING_OUTPUT_SIZE> _pending_output;
  GameInput _last_received_input{};
  GameInput _last_sent_input{};
  GameInput _last_acked_input{};
  u32 _pending_full_since = 0;
  bool _pending_full = false;

  u32 _disconnect_timeout = 0;
  u32 _disconnect_notify_start = 0;
  bool _disconnect_notify_sent = false;

  u32 _last_send_time = 0;
  u32 _last_recv_time = 0;
  u16 _next_send_seq = 0;
  u16 _next_recv_seq = 0;

  TimeSync _timesync;
  RingBuffer<Event, 64> _event_queue;

  std::map<int, u32> _remote_checksums;
  std::map<int, u32> _poll_checksums;

  UdpMsg _send_msg;
  UdpMsg _recv_msg;
};

// The session event of a connection's NetworkInterrupted, NetworkResumed or Disconnected event for the given player
// handle; false for the other events.
bool MakeConnectionStatusEvent(const UdpProtocol::Event& e, int player, GGPOEvent* out);

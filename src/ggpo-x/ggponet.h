// The rollback library's outside: result codes, the records exchanged with the game side, and the C functions
// through which the session layer starts, drives and ends a session.
#pragma once

#include "common/types.h"

#include "ggpo-x/session_callbacks.h"

#include <cstdarg>

struct _ENetPeer;
typedef struct _ENetPeer ENetPeer;
struct _ENetPacket;
typedef struct _ENetPacket ENetPacket;

class GGPOSession;

using GGPOErrorCode = int;
inline constexpr GGPOErrorCode GGPO_OK = 0;
inline constexpr GGPOErrorCode GGPO_ERRORCODE_SUCCESS = 0;
inline constexpr GGPOErrorCode GGPO_ERRORCODE_GENERAL_FAILURE = -1;
inline constexpr GGPOErrorCode GGPO_ERRORCODE_INVALID_SESSION = 1;
inline constexpr GGPOErrorCode GGPO_ERRORCODE_INVALID_PLAYER_HANDLE = 2;
inline constexpr GGPOErrorCode GGPO_ERRORCODE_PLAYER_OUT_OF_RANGE = 3;
inline constexpr GGPOErrorCode GGPO_ERRORCODE_PREDICTION_THRESHOLD = 4;
inline constexpr GGPOErrorCode GGPO_ERRORCODE_UNSUPPORTED = 5;
inline constexpr GGPOErrorCode GGPO_ERRORCODE_NOT_SYNCHRONIZED = 6;
inline constexpr GGPOErrorCode GGPO_ERRORCODE_IN_ROLLBACK = 7;
inline constexpr GGPOErrorCode GGPO_ERRORCODE_PLAYER_DISCONNECTED = 9;
inline constexpr GGPOErrorCode GGPO_ERRORCODE_TOO_MANY_SPECTATORS = 10;

#define GGPO_SUCCEEDED(x) ((x) == GGPO_ERRORCODE_SUCCESS)

inline constexpr int GGPO_MAX_PLAYERS = 4;
inline constexpr int GGPO_MAX_SPECTATORS = 32;

using GGPOPlayerHandle = int;

enum GGPOPlayerType : int
{
  GGPO_PLAYERTYPE_LOCAL = 0,
  GGPO_PLAYERTYPE_REMOTE = 1,
  GGPO_PLAYERTYPE_SPECTATOR = 2,
};

struct GGPOPlayer
{
  int size;
  GGPOPlayerType type;
  int player_num;
  ENetPeer* peer;
};

enum GGPOEventCode : int
{
  GGPO_EVENTCODE_CONNECTED_TO_PEER = 1000,
  GGPO_EVENTCODE_SYNCHRONIZING_WITH_PEER = 1001,
  GGPO_EVENTCODE_SYNCHRONIZED_WITH_PEER = 1002,
  GGPO_EVENTCODE_RUNNING = 1003,
  GGPO_EVENTCODE_TIMESYNC = 1004,
  GGPO_EVENTCODE_DESYNC = 1006,
  // With a disconnect time-out set: a peer given up after that long without a packet; and, with a notify start set,
  // one silent that long, then heard again.
  GGPO_EVENTCODE_DISCONNECTED_FROM_PEER = 1007,
  GGPO_EVENTCODE_CONNECTION_INTERRUPTED = 1008,
  GGPO_EVENTCODE_CONNECTION_RESUMED = 1009,
};

struct GGPOEvent
{
  GGPOEventCode code;
  union
  {
    struct
    {
      GGPOPlayerHandle player;
    } connected;
    struct
    {
      GGPOPlayerHandle player;
      int count;
      int total;
    } synchronizing;
    struct
    {
      GGPOPlayerHandle player;
    } synchronized;
    struct
    {
      float frames_ahead;
      int timeSyncPeriodInFrames;
    } timesync;
    struct
    {
      GGPOPlayerHandle player;
    } disconnected;
    struct
    {
      GGPOPlayerHandle player;
      // Milliseconds left before the peer is given up.
      int disconnect_timeout;
    } connection_interrupted;
    struct
    {
      GGPOPlayerHandle player;
    } connection_resumed;
    struct
    {
      int nFrameOfDesync;
      u32 ourCheckSum;
      u32 remoteChecksum;
    } desync;
  } u;
};

struct GGPONetworkStats
{
  struct
  {
    int send_queue_len;
    int recv_queue_len;
    int ping;
    int kbps_sent;
  } network;
  struct
  {
    float local_frames_behind;
    float remote_frames_behind;
    float avg_local_frames_behind;
    float avg_remote_frames_behind;
  } timesync;
};

extern "C"
{
  GGPOErrorCode ggpo_start_session(GGPOSession** session, GGPOSessionCallbacks* cb, int num_players, int input_size,
                                   int max_prediction);
  GGPOErrorCode ggpo_start_spectating(GGPOSession** session, GGPOSessionCallbacks* cb, int num_players, int input_size,
                                      ENetPeer* host);
  GGPOErrorCode ggpo_start_synctest(GGPOSession** session, GGPOSessionCallbacks* cb, int num_players, int input_size,
                                    int frames);
  GGPOErrorCode ggpo_add_player(GGPOSession* session, GGPOPlayer* player, GGPOPlayerHandle* handle);
  GGPOErrorCode ggpo_set_frame_delay(GGPOSession* session, GGPOPlayerHandle player, int frame_delay);
  GGPOErrorCode ggpo_idle(GGPOSession* session);
  GGPOErrorCode ggpo_network_idle(GGPOSession* session);
  GGPOErrorCode ggpo_add_local_input(GGPOSession* session, GGPOPlayerHandle player, void* values, int size);
  GGPOErrorCode ggpo_synchronize_input(GGPOSession* session, void* values, int size, int* disconnect_flags);
  GGPOErrorCode ggpo_advance_frame(GGPOSession* session, u16 checksum);
  GGPOErrorCode ggpo_get_current_frame(GGPOSession* session, int& frame);
  GGPOErrorCode ggpo_disconnect_player(GGPOSession* session, GGPOPlayerHandle player);
  GGPOErrorCode ggpo_get_network_stats(GGPOSession* session, GGPOPlayerHandle player, GGPONetworkStats* stats);
  // 2 for a peer that is not a connection of the session (or no longer: one given up), -1 for a malformed packet.
  GGPOErrorCode ggpo_handle_packet(GGPOSession* session, ENetPeer* peer, const ENetPacket* pkt);
  // Milliseconds; 0 turns the time-out or the notification off (the default). The peer-to-peer and spectator
  // sessions only.
  GGPOErrorCode ggpo_set_disconnect_timeout(GGPOSession* session, int timeout);
  GGPOErrorCode ggpo_set_disconnect_notify_start(GGPOSession* session, int timeout);
  GGPOErrorCode ggpo_close_session(GGPOSession* session);
  void ggpo_log(GGPOSession* session, const char* fmt, ...);
  void ggpo_logv(GGPOSession* session, const char* fmt, va_list args);
}

// The C functions of the rollback library: each checks its session and hands the call to the back end.
#include "ggpo-x/backends/p2p.h"
#include "ggpo-x/backends/spectator.h"
#include "ggpo-x/backends/synctest.h"
#include "ggpo-x/ggponet.h"

// The caller owns the new session and gives it back through ggpo_close_session, whichever of the
// three start functions made it.
GGPOErrorCode ggpo_start_session(GGPOSession** session, GGPOSessionCallbacks* cb, int num_players, int input_size,
                                 int max_prediction)
{
  *session = new Peer2PeerBackend(cb, num_players, input_size, max_prediction);
  return GGPO_OK;
}

GGPOErrorCode ggpo_start_spectating(GGPOSession** session, GGPOSessionCallbacks* cb, int num_players, int input_size,
                                    ENetPeer* host)
{
  *session = new SpectatorBackend(cb, num_players, input_size, host);
  return GGPO_OK;
}

GGPOErrorCode ggpo_start_synctest(GGPOSession** session, GGPOSessionCallbacks* cb, int num_players, int input_size,
                                  int frames)
{
  // *session is not written when the distance is refused, so the result must be read before the
  // pointer is used.
  if (frames < 1 || frames > SyncTestBackend::MAX_CHECK_DISTANCE)
    return GGPO_ERRORCODE_GENERAL_FAILURE; // the saved records' ring holds 32
  *session = new SyncTestBackend(cb, num_players, frames);
  return GGPO_OK;
}

// The return sits in the macro, so it leaves the calling function with the back end's result or,
// for a null session, GGPO_ERRORCODE_INVALID_SESSION. It relies on the caller's parameter being
// named session, and the do-while makes it one statement.
#define GGPO_SESSION_CALL(call)                                                                                        \
  do                                                                                                                   \
  {                                                                                                                    \
    if (!session)                                                                                                      \
      return GGPO_ERRORCODE_INVALID_SESSION;                                                                           \
    return session->call;                                                                                              \
  } while (0)

GGPOErrorCode ggpo_add_player(GGPOSession* session, GGPOPlayer* player, GGPOPlayerHandle* handle)
{
  GGPO_SESSION_CALL(AddPlayer(player, handle));
}

// SyncTestBackend does not override SetFrameDelay, so a sync test gets GGPOSession's own answer.
GGPOErrorCode ggpo_set_frame_delay(GGPOSession* session, GGPOPlayerHandle player, int frame_delay)
{
  GGPO_SESSION_CALL(SetFrameDelay(player, frame_delay));
}

GGPOErrorCode ggpo_idle(GGPOSession* session)
{
  GGPO_SESSION_CALL(DoPoll());
}

GGPOErrorCode ggpo_network_idle(GGPOSession* session)
{
  GGPO_SESSION_CALL(NetworkIdle());
}

GGPOErrorCode ggpo_add_local_input(GGPOSession* session, GGPOPlayerHandle player, void* values, int size)
{
  GGPO_SESSION_CALL(AddLocalInput(player, values, size));
}

GGPOErrorCode ggpo_synchronize_input(GGPOSession* session, void* values, int size, int* disconnect_flags)
{
  GGPO_SESSION_CALL(SyncInput(values, size, disconnect_flags));
}

GGPOErrorCode ggpo_advance_frame(GGPOSession* session, u16 checksum)
{
  GGPO_SESSION_CALL(IncrementFrame(checksum));
}

// frame is left to the back end to write; with a null session it keeps its old value.
GGPOErrorCode ggpo_get_current_frame(GGPOSession* session, int& frame)
{
  GGPO_SESSION_CALL(CurrentFrame(frame));
}

// In a sync test this succeeds without looking at the handle.
GGPOErrorCode ggpo_disconnect_player(GGPOSession* session, GGPOPlayerHandle player)
{
  GGPO_SESSION_CALL(DisconnectPlayer(player));
}

// The method takes stats before player, the reverse of this function. A sync test returns GGPO_OK
// without filling stats, so a record not cleared beforehand keeps its old contents.
GGPOErrorCode ggpo_get_network_stats(GGPOSession* session, GGPOPlayerHandle player, GGPONetworkStats* stats)
{
  GGPO_SESSION_CALL(GetNetworkStats(stats, player));
}

// A sync test answers GGPO_ERRORCODE_UNSUPPORTED whatever the packet.
GGPOErrorCode ggpo_handle_packet(GGPOSession* session, ENetPeer* peer, const ENetPacket* pkt)
{
  GGPO_SESSION_CALL(OnPacket(peer, pkt));
}

GGPOErrorCode ggpo_set_disconnect_timeout(GGPOSession* session, int timeout)
{
  GGPO_SESSION_CALL(SetDisconnectTimeout(timeout));
}

GGPOErrorCode ggpo_set_disconnect_notify_start(GGPOSession* session, int timeout)
{
  GGPO_SESSION_CALL(SetDisconnectNotifyStart(timeout));
}

GGPOErrorCode ggpo_close_session(GGPOSession* session)
{
  if (!session)
    return GGPO_ERRORCODE_INVALID_SESSION;
  // Runs the back end's own destructor through the base pointer. The caller's pointer is dead
  // afterwards, and the other calls cannot detect that, since they test for null only.
  delete session;
  return GGPO_OK;
}

void ggpo_log(GGPOSession* session, const char* fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  ggpo_logv(session, fmt, args);
  va_end(args);
}

void ggpo_logv(GGPOSession* session, const char* fmt, va_list args)
{
  // With no result to return, a null session just drops the line.
  if (session)
    session->Logv(fmt, args);
}

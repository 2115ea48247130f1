/*
 * Runs the rollback session for the players of one game. AddLocalInput gives this machine's input
 * its frame, attaches an older frame's checksum and sends it to the remote players; DoPoll takes
 * in what arrived, lets the engine replay mispredicted frames and works out the last frame
 * confirmed by everyone, whose inputs then go to the spectators. _local_connect_status holds each
 * queue's last frame and whether its player left, and is handed to both the engine and the
 * connections. A frame is SyncInput, the game's own step, then IncrementFrame, which records a
 * checksum and polls again.
 */
#include "ggpo-x/backends/p2p.h"

#include <enet/enet.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace
{
// The minimum searches in Poll2Players and PollNPlayers start here, so the first real frame number
// replaces it.
constexpr int NO_LIMIT = 0xEFFFFFF;
constexpr int RECOMMENDATION_INTERVAL = 120;
} // namespace

Peer2PeerBackend::Peer2PeerBackend(GGPOSessionCallbacks* cb, int num_players, int input_size, int max_prediction)
    : _callbacks(*cb), _sync(_local_connect_status, max_prediction), _input_size(input_size),
      _max_prediction(max_prediction), _num_players(num_players)
{
  // A last frame of -1 means no input yet. It keeps the confirmed frame below 0, so DoPoll
  // confirms nothing until every connected player has delivered an input.
  for (UdpMsg::connect_status& status : _local_connect_status)
  {
    status.set_disconnected(false);
    status.set_last_frame(-1);
  }
  Sync::Config config{};
  config.callbacks = _callbacks;
  config.num_prediction_frames = max_prediction;
  config.num_players = num_players;
  config.input_size = input_size;
  _sync.Init(config);
}

void Peer2PeerBackend::RaiseEvent(GGPOEvent& event)
{
  if (_callbacks.on_event)
    _callbacks.on_event(_callbacks.context, &event);
}

GGPOErrorCode Peer2PeerBackend::AddPlayer(GGPOPlayer* player, GGPOPlayerHandle* handle)
{
  // A spectator takes the next slot and leaves *handle unset; events name it by
  // SPECTATOR_QUEUE_BASE plus the slot. Its messages carry all players' inputs: 2 players with 4
  // bytes each make 8.
  if (player->type == GGPO_PLAYERTYPE_SPECTATOR)
  {
    if (_num_spectators == GGPO_MAX_SPECTATORS)
      return GGPO_ERRORCODE_TOO_MANY_SPECTATORS;
    const int slot = _num_spectators++;
    // Also holds up a game already running: AddLocalInput and SyncInput refuse until
    // CheckInitialSync finds the newcomer synchronized and raises the running event again.
    _synchronizing = true;
    _spectators[slot].Init(player->peer, UdpProtocol::SPECTATOR_QUEUE_BASE + slot, _local_connect_status,
                           _input_size * _num_players);
    ApplyDisconnectTimes(_spectators[slot]);
    _spectators[slot].Synchronize();
    return GGPO_OK;
  }

  if (player->player_num < 1 || player->player_num > _num_players)
    return GGPO_ERRORCODE_PLAYER_OUT_OF_RANGE;
  *handle = player->player_num;
  // Handles count from 1 and queues from 0, so player 2 is queue 1.
  const int queue = player->player_num - 1;
  if (player->type == GGPO_PLAYERTYPE_REMOTE)
  {
    _synchronizing = true;
    _endpoints[queue].Init(player->peer, queue, _local_connect_status, _input_size);
    _endpoints[queue].SetMaxRemoteFrameDelay(MaxFrameDelay());
    ApplyDisconnectTimes(_endpoints[queue]);
    _endpoints[queue].Synchronize();
  }
  else if (_num_players == 1 && _num_spectators == 0)
  {
    // A lone local player has no connection whose Synchronized event could clear the flag.
    _synchronizing = false;
  }
  return GGPO_OK;
}

GGPOErrorCode Peer2PeerBackend::AddLocalInput(GGPOPlayerHandle player, void* values, int size)
{
  if (_sync.InRollback())
    return GGPO_ERRORCODE_IN_ROLLBACK;
  if (_synchronizing)
    return GGPO_ERRORCODE_NOT_SYNCHRONIZED;
  if (player < 1 || player > _num_players)
    return GGPO_ERRORCODE_INVALID_PLAYER_HANDLE;
  if (size < 1 || size > GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS)
    return GGPO_ERRORCODE_GENERAL_FAILURE;
  const int queue = player - 1;

  // A peer that has not acknowledged the inputs it holds gets no more: the frame waits, as at the barrier, and the
  // connection gives the peer up once that lasts (UdpProtocol::NetworkIdle).
  for (int i = 0; i < _num_players; i++)
  {
    if (!_endpoints[i].CanQueueInput())
      return GGPO_ERRORCODE_PREDICTION_THRESHOLD;
  }

  // The frame is a placeholder; the engine fills in the real one, or NullFrame when it drops the
  // input.
  GameInput input;
  input.init(-1, static_cast<const u8*>(values), size);
  input.checksum = 0;
  if (!_sync.AddLocalInput(queue, input))
    return GGPO_ERRORCODE_PREDICTION_THRESHOLD;
  if (input.frame == GameInput::NullFrame)
    return GGPO_OK; // dropped after the frame delay was lowered, or a repeat for a frame that has not run

  // With a prediction limit of 8 the distance is 10, so the input for frame 100 carries the
  // checksum of frame 90.
  const int checksum_frame = input.frame - HowFarBackForChecksums();
  // Noted even when no checksum goes out, so that IncrementFrame does not store one again when a
  // replay passes this frame.
  _last_sent_checksum_frame = checksum_frame;
  if (checksum_frame >= 0)
  {
    const auto it = _pending_checksums.find(checksum_frame);
    if (it != _pending_checksums.end())
    {
      // A frame some remote input has not reached yet may still be replayed with other inputs, so its checksum says
      // nothing about the peers' machines: none goes out for it (0 means none), and it is compared with nothing.
      if (it->second != 0 && RemoteInputsArrivedFor(checksum_frame))
      {
        input.checksum = it->second;
        _sent_checksums[checksum_frame] = it->second;
      }
      _pending_checksums.erase(it);
    }
    else
    {
      // Only a frame delay of the checksum distance or more gets here; the frame is then never compared.
      GGPO_ASSERT(it != _pending_checksums.end());
    }
  }

  // Updated before the sends, since the connections were given this array in AddPlayer.
  _local_connect_status[queue].set_last_frame(input.frame);
  for (int i = 0; i < _num_players; i++)
  {
    if (_endpoints[i].HasPeer())
      _endpoints[i].SendInput(input);
  }
  return GGPO_OK;
}

GGPOErrorCode Peer2PeerBackend::SyncInput(void* values, int size, int* disconnect_flags)
{
  if (_synchronizing)
    return GGPO_ERRORCODE_NOT_SYNCHRONIZED;
  // Not refused during a rollback, unlike AddLocalInput, because replayed frames fetch their
  // corrected inputs here too.
  const int flags = _sync.SynchronizeInputs(values, size);
  if (disconnect_flags)
    *disconnect_flags = flags;
  return GGPO_OK;
}

GGPOErrorCode Peer2PeerBackend::IncrementFrame(u16)
{
  // Read before the engine advances, so the checksum belongs to the frame just run: a step from 19
  // to 20 files it under 19.
  const int frame = _sync.GetFrameCount();
  _sync.IncrementFrame();
  const u32 checksum = _sync.GetLastSavedFrame().checksum;

  if (frame <= _last_sent_checksum_frame)
  {
    // A replayed frame whose checksum already went out (a long frame delay sends checksums of frames a rollback
    // can still reach) or was passed over when the delay grew: nothing is left to send for it.
    _pending_checksums.erase(frame);
  }
  else
  {
    // A replayed frame's checksum was not sent yet, so the new value replaces the predicted one.
    if (_pending_checksums.count(frame) != 0)
      GGPO_ASSERT(std::prev(_pending_checksums.end())->first - frame < _max_prediction);
    _pending_checksums[frame] = checksum;
  }

  // During a replay this returns at once, so one rollback cannot start another inside itself.
  DoPoll();
  return GGPO_OK;
}

GGPOErrorCode Peer2PeerBackend::DoPoll()
{
  if (_sync.InRollback())
    return GGPO_OK;

  PollUdpProtocolEvents();
  CheckDesync();
  if (_synchronizing)
    return GGPO_OK;

  // Arrived inputs must already be in the engine here, because this is where frames predicted
  // wrongly are replayed. The frame count is read only afterwards.
  _sync.CheckSimulation();

  const int current = _sync.GetFrameCount();
  for (int i = 0; i < _num_players; i++)
    _endpoints[i].SetLocalFrameNumber(current);

  // Comes before the confirmed frame is worked out, so that a player just given up already counts
  // as gone.
  DropDisconnectedEndpoints();
  const int total_min_confirmed = _num_players <= 2 ? Poll2Players() : PollNPlayers();
  if (total_min_confirmed >= 0)
  {
    GGPO_ASSERT(total_min_confirmed != INT_MAX);
    if (_num_spectators > 0)
    {
      // Sends each confirmed frame once and in order: with 10 next and 12 confirmed, frames 10, 11
      // and 12 go out and 13 is next.
      while (_next_spectator_frame <= total_min_confirmed)
      {
        GameInput input;
        input.frame = _next_spectator_frame;
        input.size = _input_size * _num_players;
        input.checksum = 0;
        std::memset(input.bits, 0, sizeof(input.bits));
        _sync.GetConfirmedInputs(input.bits, input.size, _next_spectator_frame);
        for (int s = 0; s < _num_spectators; s++)
          _spectators[s].SendInput(input);
        _next_spectator_frame++;
      }
    }
    // Told to the engine only after the spectators are fed, since GetConfirmedInputs still has to
    // find those frames.
    _sync.SetLastConfirmedFrame(total_min_confirmed);
  }

  if (current > _next_recommended_sleep)
  {
    // Picks the wait furthest from zero and keeps its sign: 0.5 and -2 give -2. On a tie the later
    // player wins.
    float interval = 0.0f;
    for (int i = 0; i < _num_players; i++)
    {
      const float wait = _endpoints[i].RecommendFrameDelay();
      if (std::fabs(wait) >= std::fabs(interval))
        interval = wait;
    }
    GGPOEvent event{};
    event.code = GGPO_EVENTCODE_TIMESYNC;
    event.u.timesync.frames_ahead = interval;
    event.u.timesync.timeSyncPeriodInFrames = RECOMMENDATION_INTERVAL;
    RaiseEvent(event);
    // An event raised at frame 1 sets this to 121, so the next one waits for frame 122.
    _next_recommended_sleep = current + RECOMMENDATION_INTERVAL;
  }
  return GGPO_OK;
}

void Peer2PeerBackend::DropDisconnectedEndpoints()
{
  // A connection that gave up on its peer (it stopped acknowledging) takes the player with it.
  for (int i = 0; i < _num_players; i++)
  {
    // A negative queue marks a slot without a connection, such as the local player's.
    if (_endpoints[i].Queue() >= 0 && _endpoints[i].GetState() == UdpProtocol::Disconnected &&
        !_local_connect_status[i].disconnected())
      DisconnectPlayerQueue(i, _local_connect_status[i].last_frame());
  }
}

// With at most two players each connection is asked only about its own player. The result is the
// lowest last frame among the connected players: local inputs up to 12 and remote ones up to 9
// confirm frame 9. A player reported gone is cut off at the lowest frame found so far.
int Peer2PeerBackend::Poll2Players()
{
  int total_min_confirmed = NO_LIMIT;
  for (int i = 0; i < _num_players; i++)
  {
    bool queue_connected = true;
    if (_endpoints[i].IsRunning())
    {
      int ignore;
      queue_connected = _endpoints[i].GetPeerConnectStatus(i, &ignore);
    }
    if (!_local_connect_status[i].disconnected())
      total_min_confirmed = std::min(_local_connect_status[i].last_frame(), total_min_confirmed);
    if (!queue_connected && !_local_connect_status[i].disconnected())
      DisconnectPlayerQueue(i, total_min_confirmed);
  }
  return total_min_confirmed;
}

// With more players, a frame is confirmed only when every running peer has it too, so each queue's
// minimum covers what all those peers report as well as what arrived here. If this machine holds
// player 3's inputs up to 20 but another peer only up to 17, the queue counts as 17.
int Peer2PeerBackend::PollNPlayers()
{
  int total_min_confirmed = NO_LIMIT;
  for (int queue = 0; queue < _num_players; queue++)
  {
    bool queue_connected = true;
    int queue_min_confirmed = NO_LIMIT;
    for (int i = 0; i < _num_players; i++)
    {
      if (_endpoints[i].IsRunning())
      {
        int last_received;
        const bool connected = _endpoints[i].GetPeerConnectStatus(queue, &last_received);
        queue_connected = queue_connected && connected;
        queue_min_confirmed = std::min(last_received, queue_min_confirmed);
      }
    }
    if (!_local_connect_status[queue].disconnected())
      queue_min_confirmed = std::min(_local_connect_status[queue].last_frame(), queue_min_confirmed);

    // One peer reporting the player gone is enough to cut the queue off at the common minimum. A
    // queue already cut off here is cut again when a peer stopped earlier: a cut at 20 moves back
    // to 17, so that the machines agree on where the inputs end.
    if (queue_connected)
    {
      total_min_confirmed = std::min(queue_min_confirmed, total_min_confirmed);
    }
    else if (!_local_connect_status[queue].disconnected() ||
             _local_connect_status[queue].last_frame() > queue_min_confirmed)
    {
      DisconnectPlayerQueue(queue, queue_min_confirmed);
    }
  }
  return total_min_confirmed;
}

void Peer2PeerBackend::PollUdpProtocolEvents()
{
  UdpProtocol::Event evt;
  for (int i = 0; i < _num_players; i++)
  {
    _endpoints[i].StartPollLoop();
    while (_endpoints[i].GetEvent(evt))
      OnUdpProtocolPeerEvent(evt, i);
    _endpoints[i].EndPollLoop();
  }
  for (int s = 0; s < _num_spectators; s++)
  {
    while (_spectators[s].GetEvent(evt))
      OnUdpProtocolSpectatorEvent(evt, s);
  }
}

// Translates a connection event into one for the game. The handle is 1-based for players and
// offset by SPECTATOR_QUEUE_BASE for spectators.
void Peer2PeerBackend::OnUdpProtocolEvent(UdpProtocol::Event& evt, GGPOPlayerHandle handle)
{
  GGPOEvent info{};
  switch (evt.type)
  {
  case UdpProtocol::Event::Connected:
    info.code = GGPO_EVENTCODE_CONNECTED_TO_PEER;
    info.u.connected.player = handle;
    RaiseEvent(info);
    break;
  case UdpProtocol::Event::Synchronizing:
    info.code = GGPO_EVENTCODE_SYNCHRONIZING_WITH_PEER;
    info.u.synchronizing.player = handle;
    info.u.synchronizing.count = evt.count;
    info.u.synchronizing.total = evt.total;
    RaiseEvent(info);
    break;
  case UdpProtocol::Event::Synchronized:
    info.code = GGPO_EVENTCODE_SYNCHRONIZED_WITH_PEER;
    info.u.synchronized.player = handle;
    RaiseEvent(info);
    // Follows the event above, so the game hears that this peer is ready before it hears that the
    // session is running.
    CheckInitialSync();
    break;
  default:
    if (MakeConnectionStatusEvent(evt, handle, &info))
      RaiseEvent(info);
    break;
  }
}

void Peer2PeerBackend::OnUdpProtocolPeerEvent(UdpProtocol::Event& evt, int queue)
{
  OnUdpProtocolEvent(evt, queue + 1);
  if (evt.type == UdpProtocol::Event::Disconnected && !_local_connect_status[queue].disconnected())
  {
    // The player's inputs end where they were last heard; the frames after them read as zeros.
    DisconnectPlayerQueue(queue, _local_connect_status[queue].last_frame());
    return;
  }
  // An input still waiting after the disconnect would move the frame at which the player was cut
  // off, so it is dropped.
  if (evt.type != UdpProtocol::Event::Input || _local_connect_status[queue].disconnected())
    return;

  const int current_remote_frame = _local_connect_status[queue].last_frame();
  const int new_remote_frame = evt.input.frame;
  // Inputs must arrive without gaps or repeats; only the first may start at a later frame.
  GGPO_ASSERT(current_remote_frame == -1 || new_remote_frame == (current_remote_frame + 1));
  _sync.AddRemoteInput(queue, evt.input);
  _local_connect_status[queue].set_last_frame(evt.input.frame);

  // The input does not say which frame its checksum is for. The receiver subtracts the same
  // distance as the sender, so both machines need the same prediction limit.
  const int checksum_frame = new_remote_frame - HowFarBackForChecksums();
  if (checksum_frame >= _endpoints[queue].RemoteFrameDelay() - 1 && evt.input.checksum != 0)
    _endpoints[queue].PollChecksums()[checksum_frame] = evt.input.checksum;
}

// True once the last input of every connected remote player is at or past the frame. The local
// queue and players who left do not hold it back.
bool Peer2PeerBackend::RemoteInputsArrivedFor(int frame) const
{
  for (int i = 0; i < _num_players; i++)
  {
    if (_endpoints[i].HasPeer() && !_local_connect_status[i].disconnected() &&
        _local_connect_status[i].last_frame() < frame)
    {
      return false;
    }
  }
  return true;
}

void Peer2PeerBackend::OnUdpProtocolSpectatorEvent(UdpProtocol::Event& evt, int slot)
{
  OnUdpProtocolEvent(evt, UdpProtocol::SPECTATOR_QUEUE_BASE + slot);
}

// Compares the checksums peers sent with those sent from here, frame by frame, and raises an event
// for each difference. A frame without a checksum from this side is skipped and stays in the
// peer's map.
void Peer2PeerBackend::CheckDesync()
{
  // Frames are gathered first and erased after the loops, because erasing from a map while it is
  // being walked would invalidate the iteration.
  int matched[64];
  int num_matched = 0;
  for (int i = 0; i < _num_players; i++)
  {
    for (const auto& [frame, remote] : _endpoints[i].RemoteChecksums())
    {
      const auto it = _sent_checksums.find(frame);
      if (it == _sent_checksums.end())
        continue;
      if (num_matched < static_cast<int>(std::size(matched)))
        matched[num_matched++] = frame;
      if (it->second != remote)
      {
        GGPOEvent info{};
        info.code = GGPO_EVENTCODE_DESYNC;
        info.u.desync.nFrameOfDesync = frame;
        info.u.desync.ourCheckSum = it->second;
        info.u.desync.remoteChecksum = remote;
        RaiseEvent(info);
      }
    }
  }

  for (int k = 0; k < num_matched; k++)
  {
    for (int i = 0; i < _num_players; i++)
      _endpoints[i].RemoteChecksums().erase(matched[k]);
    // Drops everything up to and including the compared frame: a match at 90 also removes 88 and
    // 89, which keeps the map from growing when a peer sent nothing for them.
    _sent_checksums.erase(_sent_checksums.begin(), _sent_checksums.upper_bound(matched[k]));
  }
}

// Starts the game once every connection that has a peer is running. Disconnected players are
// passed over, so someone who leaves during synchronization does not block the rest.
void Peer2PeerBackend::CheckInitialSync()
{
  if (!_synchronizing)
    return;
  for (int i = 0; i < _num_players; i++)
  {
    if (_endpoints[i].HasPeer() && !_endpoints[i].IsRunning() && !_local_connect_status[i].disconnected())
      return;
  }
  for (int s = 0; s < _num_spectators; s++)
  {
    if (_spectators[s].HasPeer() && !_spectators[s].IsRunning())
      return;
  }
  GGPOEvent info{};
  info.code = GGPO_EVENTCODE_RUNNING;
  RaiseEvent(info);
  // Cleared after the event, so a callback that calls AddLocalInput while handling it is still
  // refused.
  _synchronizing = false;
}

GGPOErrorCode Peer2PeerBackend::DisconnectPlayer(GGPOPlayerHandle handle)
{
  if (handle < 1 || handle > _num_players)
    return GGPO_ERRORCODE_INVALID_PLAYER_HANDLE;
  const int queue = handle - 1;
  if (_local_connect_status[queue].disconnected())
    return GGPO_ERRORCODE_PLAYER_DISCONNECTED;

  if (_endpoints[queue].Queue() < 0)
  {
    // The local player leaves: every remote connection goes.
    const int current = _sync.GetFrameCount();
    for (int i = 0; i < _num_players; i++)
    {
      if (_endpoints[i].HasPeer())
        DisconnectPlayerQueue(i, current);
    }
  }
  else
  {
    DisconnectPlayerQueue(queue, _local_connect_status[queue].last_frame());
  }
  return GGPO_OK;
}

// Makes syncto the last frame whose input from this player counts. PollNPlayers may call it again
// with an earlier frame. The flag has to be set before CheckInitialSync, which would otherwise
// keep waiting for a connection that no longer runs.
void Peer2PeerBackend::DisconnectPlayerQueue(int queue, int syncto)
{
  _endpoints[queue].Disconnect();
  _local_connect_status[queue].set_disconnected(true);
  _local_connect_status[queue].set_last_frame(syncto);
  CheckInitialSync();
}

GGPOErrorCode Peer2PeerBackend::NetworkIdle()
{
  for (int i = 0; i < _num_players; i++)
    _endpoints[i].NetworkIdle();
  for (UdpProtocol& spectator : _spectators)
    spectator.NetworkIdle();
  return GGPO_OK;
}

GGPOErrorCode Peer2PeerBackend::GetNetworkStats(GGPONetworkStats* stats, GGPOPlayerHandle handle)
{
  if (handle < 1 || handle > _num_players)
    return GGPO_ERRORCODE_INVALID_PLAYER_HANDLE;
  std::memset(stats, 0, sizeof(*stats));
  _endpoints[handle - 1].GetNetworkStats(stats);
  return GGPO_OK;
}

GGPOErrorCode Peer2PeerBackend::SetFrameDelay(GGPOPlayerHandle player, int delay)
{
  if (player < 1 || player > _num_players)
    return GGPO_ERRORCODE_INVALID_PLAYER_HANDLE;
  // With a prediction limit of 8, delays from 0 to 9 are accepted.
  if (delay < 0 || delay > MaxFrameDelay())
    return GGPO_ERRORCODE_GENERAL_FAILURE;
  _sync.SetFrameDelay(player - 1, delay);
  for (int i = 0; i < _num_players; i++)
  {
    if (_endpoints[i].HasPeer())
      _endpoints[i].SetFrameDelay(delay);
  }
  return GGPO_OK;
}

// The times are kept in the session as well, so a connection added later gets the values set
// before it existed. AddPlayer calls this after Init and before Synchronize.
void Peer2PeerBackend::ApplyDisconnectTimes(UdpProtocol& connection) const
{
  connection.SetDisconnectTimeout(_disconnect_timeout);
  connection.SetDisconnectNotifyStart(_disconnect_notify_start);
}

void Peer2PeerBackend::ApplyDisconnectTimesToAll()
{
  for (UdpProtocol& endpoint : _endpoints)
    ApplyDisconnectTimes(endpoint);
  for (UdpProtocol& spectator : _spectators)
    ApplyDisconnectTimes(spectator);
}

GGPOErrorCode Peer2PeerBackend::SetDisconnectTimeout(int timeout)
{
  // Negative values become 0; cast directly, -1 would turn into a timeout of 4294967295.
  _disconnect_timeout = static_cast<u32>(std::max(timeout, 0));
  ApplyDisconnectTimesToAll();
  return GGPO_OK;
}

GGPOErrorCode Peer2PeerBackend::SetDisconnectNotifyStart(int timeout)
{
  _disconnect_notify_start = static_cast<u32>(std::max(timeout, 0));
  ApplyDisconnectTimesToAll();
  return GGPO_OK;
}

GGPOErrorCode Peer2PeerBackend::CurrentFrame(int& frame)
{
  frame = _sync.GetFrameCount();
  return GGPO_OK;
}

GGPOErrorCode Peer2PeerBackend::OnPacket(ENetPeer* peer, const ENetPacket* pkt)
{
  if (!peer || !pkt)
    return GGPO_ERRORCODE_INVALID_PLAYER_HANDLE;
  const int len = static_cast<int>(std::min<size_t>(pkt->dataLength, INT_MAX));
  // The ENet peer pointer alone decides which connection gets the packet, players first and then
  // spectators. A packet from an unknown peer is refused.
  for (int i = 0; i < _num_players; i++)
  {
    if (_endpoints[i].GetPeer() == peer)
      return _endpoints[i].OnMsg(pkt->data, len) ? GGPO_OK : GGPO_ERRORCODE_GENERAL_FAILURE;
  }
  for (int s = 0; s < _num_spectators; s++)
  {
    if (_spectators[s].GetPeer() == peer)
      return _spectators[s].OnMsg(pkt->data, len) ? GGPO_OK : GGPO_ERRORCODE_GENERAL_FAILURE;
  }
  return GGPO_ERRORCODE_INVALID_PLAYER_HANDLE;
}

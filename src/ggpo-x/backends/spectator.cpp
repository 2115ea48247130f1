/*
 * Follows a game from the host's stream without predicting or rolling back. Polling puts each
 * arriving input into a ring indexed by frame, and SyncInput hands them out one frame at a time,
 * telling the game to wait when the next has not arrived. The read position moves in SyncInput,
 * not in IncrementFrame, which only polls.
 */
#include "ggpo-x/backends/spectator.h"

#include <enet/enet.h>

#include <algorithm>
#include <climits>
#include <cstring>

SpectatorBackend::SpectatorBackend(GGPOSessionCallbacks* cb, int num_players, int input_size, ENetPeer* host)
    : _callbacks(*cb), _input_size(input_size), _num_players(num_players)
{
  // Frame -1 marks an empty slot, which SyncInput reads as not arrived yet.
  for (GameInput& input : _inputs)
  {
    std::memset(&input, 0, sizeof(input));
    input.frame = -1;
  }
  // One connection carries the inputs of all players together, so its input size is that of one
  // player times their number.
  _host.Init(host, 0, nullptr, input_size * num_players);
  _host.Synchronize();
}

void SpectatorBackend::RaiseEvent(GGPOEvent& event)
{
  if (_callbacks.on_event)
    _callbacks.on_event(_callbacks.context, &event);
}

GGPOErrorCode SpectatorBackend::DoPoll()
{
  PollUdpProtocolEvents();
  return GGPO_OK;
}

GGPOErrorCode SpectatorBackend::NetworkIdle()
{
  _host.NetworkIdle();
  return GGPO_OK;
}

GGPOErrorCode SpectatorBackend::SyncInput(void* values, int size, int* disconnect_flags)
{
  if (_synchronizing)
    return GGPO_ERRORCODE_NOT_SYNCHRONIZED;

  // Slots repeat every 64 frames. Waiting for frame 70 looks at slot 6: frame 6 there means 70 is
  // still to come, while 134 means it has been overwritten and the spectator can no longer catch
  // up.
  const GameInput& input = _inputs[_next_input_to_send % SPECTATOR_FRAME_BUFFER_SIZE];
  if (input.frame < _next_input_to_send)
    return GGPO_ERRORCODE_PREDICTION_THRESHOLD; // not arrived yet
  if (input.frame > _next_input_to_send)
    return GGPO_ERRORCODE_GENERAL_FAILURE; // the ring has passed it

  const int bytes = _input_size * _num_players;
  GGPO_ASSERT(size >= bytes);
  std::memcpy(values, input.bits, static_cast<size_t>(std::min(size, bytes)));
  if (disconnect_flags)
    *disconnect_flags = 0;
  // Advances only on success, so a refused call can be repeated for the same frame.
  _next_input_to_send++;
  return GGPO_OK;
}

GGPOErrorCode SpectatorBackend::IncrementFrame(u16)
{
  DoPoll();
  DoPoll();
  return GGPO_OK;
}

GGPOErrorCode SpectatorBackend::CurrentFrame(int& frame)
{
  frame = _next_input_to_send;
  return GGPO_OK;
}

void SpectatorBackend::PollUdpProtocolEvents()
{
  UdpProtocol::Event evt;
  while (_host.GetEvent(evt))
    OnUdpProtocolEvent(evt);
}

void SpectatorBackend::OnUdpProtocolEvent(UdpProtocol::Event& evt)
{
  GGPOEvent info{};
  switch (evt.type)
  {
  case UdpProtocol::Event::Connected:
    info.code = GGPO_EVENTCODE_CONNECTED_TO_PEER;
    info.u.connected.player = 0;
    RaiseEvent(info);
    break;
  case UdpProtocol::Event::Synchronizing:
    info.code = GGPO_EVENTCODE_SYNCHRONIZING_WITH_PEER;
    info.u.synchronizing.player = 0;
    info.u.synchronizing.count = evt.count;
    info.u.synchronizing.total = evt.total;
    RaiseEvent(info);
    break;
  case UdpProtocol::Event::Synchronized:
    // Only the first synchronization starts the game; a later event of this kind raises nothing.
    if (_synchronizing)
    {
      info.code = GGPO_EVENTCODE_SYNCHRONIZED_WITH_PEER;
      info.u.synchronized.player = 0;
      RaiseEvent(info);
      GGPOEvent running{};
      running.code = GGPO_EVENTCODE_RUNNING;
      RaiseEvent(running);
      _synchronizing = false;
    }
    break;
  case UdpProtocol::Event::Input:
  {
    const GameInput& input = evt.input;
    // The frame number is set before the acknowledgement goes out, and every input is
    // acknowledged, even one not stored.
    _host.SetLocalFrameNumber(input.frame);
    _host.SendInputAck();
    // A negative frame would give a negative index, since -1 % 64 is -1.
    if (input.frame >= 0)
      _inputs[input.frame % SPECTATOR_FRAME_BUFFER_SIZE] = input;
    break;
  }
  default:
    if (MakeConnectionStatusEvent(evt, 0, &info))
      RaiseEvent(info);
    break;
  }
}

GGPOErrorCode SpectatorBackend::SetDisconnectTimeout(int timeout)
{
  _host.SetDisconnectTimeout(static_cast<u32>(std::max(timeout, 0)));
  return GGPO_OK;
}

GGPOErrorCode SpectatorBackend::SetDisconnectNotifyStart(int timeout)
{
  _host.SetDisconnectNotifyStart(static_cast<u32>(std::max(timeout, 0)));
  return GGPO_OK;
}

GGPOErrorCode SpectatorBackend::OnPacket(ENetPeer* peer, const ENetPacket* pkt)
{
  if (!peer || !pkt || peer != _host.GetPeer())
    return GGPO_ERRORCODE_INVALID_PLAYER_HANDLE;
  return _host.OnMsg(pkt->data, static_cast<int>(std::min<size_t>(pkt->dataLength, INT_MAX)))
             ? GGPO_OK
             : GGPO_ERRORCODE_GENERAL_FAILURE;
}

/*
 * Drives a connection as a state machine: Init must supply a peer before Synchronize starts the
 * handshake, OnSyncReply moves it to Running, and Disconnect ends it. Incoming packets enter
 * through OnMsg, which filters them and passes them to a handler; the handlers leave their results
 * in the event queue for GetEvent. Outgoing inputs wait in the pending output and are sent again
 * in each input message until PopAcknowledged removes them. Retries, reports and time-outs run
 * only inside NetworkIdle, so it has to be called regularly. Messages are built in one shared send
 * buffer and decoded in a separate receive buffer.
 */
#include "ggpo-x/network/udp_proto.h"

#include "ggpo-x/bitvector.h"
#include "ggpo-x/ggponet.h"
#include "ggpo-x/netlog.h"
#include "ggpo-x/platform.h"

#include <enet/enet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace
{

// Shared by every connection in the process, not held per instance.
UdpProtocol::SendHook s_send_hook = nullptr;
void* s_send_hook_context = nullptr;

u16 Random16()
{
  static std::mt19937 s_rng{std::random_device{}()};
  return static_cast<u16>(s_rng() & 0xFFFFu);
}

// Frame -1 marks "nothing yet" for the received, sent and acknowledged inputs; ValidateInput,
// OnInput and the assertion in SendPendingOutput test for it.
GameInput EmptyInput()
{
  GameInput input;
  const u8 zero = 0;
  input.init(-1, &zero, 1);
  input.checksum = 0;
  return input;
}

} // namespace

void UdpProtocol::SetSendHook(SendHook hook, void* context)
{
  s_send_hook = hook;
  s_send_hook_context = context;
}

UdpProtocol::UdpProtocol()
    : _last_received_input(EmptyInput()), _last_sent_input(EmptyInput()), _last_acked_input(EmptyInput())
{
  for (UdpMsg::connect_status& status : _peer_connect_status)
  {
    status.set_disconnected(false);
    status.set_last_frame(-1);
  }
}

void UdpProtocol::Init(ENetPeer* peer, int queue, UdpMsg::connect_status* status, int input_size)
{
  _peer = peer;
  _queue = queue;
  _local_connect_status = status;
  _input_size = input_size;
  // Zero is never used as our number because OnSyncRequest reads a stored remote number of 0 as
  // "peer not known yet".
  do
  {
    _magic_number = Random16();
  } while (_magic_number == 0);
}

void UdpProtocol::Synchronize()
{
  if (!_peer)
    return;
  _current_state = Syncing;
  _sync.roundtrips_remaining = NUM_SYNC_PACKETS;
  // The silence of a peer counts from the start of the handshake.
  _last_recv_time = GGPOGetCurrentTimeMS();
  _disconnect_notify_sent = false;
  SendSyncRequest();
}

// Each request, retries included, draws a new random number, so a late reply to an earlier request
// no longer matches in OnSyncReply.
void UdpProtocol::SendSyncRequest()
{
  _sync.random = Random16();
  UdpMsg& msg = _send_msg;
  msg = UdpMsg(UdpMsg::SyncRequest);
  msg.sync_request.random_request = _sync.random;
  msg.sync_request.remote_input_delay = static_cast<u8>(_timesync.GetFrameDelay());
  SendMsg(msg);
}

// Stamps the header, encodes and hands over the packet. The magic and sequence number are filled
// in here, so callers set only the type and body.
void UdpProtocol::SendMsg(UdpMsg& msg)
{
  msg.hdr.magic = _magic_number;
  msg.hdr.sequence_number = _next_send_seq++;
  u8 buffer[UdpMsg::MAX_SIZE];
  int size = msg.Encode(buffer);
  if (size == 0)
  {
    GGPO_ASSERT(false);
    return;
  }
  _packets_sent++;
  _last_send_time = GGPOGetCurrentTimeMS();
  _bytes_sent += size;
  // The hook comes before the peer check, so it also sees packets of a connection without a peer
  // and may be given a null peer.
  if (s_send_hook)
  {
    s_send_hook(s_send_hook_context, _peer, buffer, size);
    return;
  }
  if (!_peer)
    return;
  // With flags 0 ENet copies the data, so the stack buffer may go out of scope, and delivery is
  // unreliable: lost inputs are covered by resending, not by ENet.
  ENetPacket* packet = enet_packet_create(buffer, static_cast<size_t>(size), 0);
  // ENet takes ownership of the packet only when the send succeeds; after a failure it is still
  // ours to destroy.
  if (packet && enet_peer_send(_peer, 1, packet) != 0)
    enet_packet_destroy(packet);
}

bool UdpProtocol::CanQueueInput() const
{
  // Spectators always pass because SendInput drops a slow one itself; outside Running nothing is
  // queued, so there is nothing to wait for. A running player passes with up to 62 pending inputs
  // and waits at 63.
  return _queue >= SPECTATOR_QUEUE_BASE || !_peer || _current_state != Running ||
         _pending_output.size() < MAX_PENDING_INPUTS;
}

void UdpProtocol::SendInput(const GameInput& input)
{
  if (_queue >= SPECTATOR_QUEUE_BASE && _pending_output.size() >= PENDING_OUTPUT_SIZE - 1)
  {
    // A spectator that falls this far behind is dropped.
    Disconnect();
    return;
  }
  if (!_peer)
    return;

  if (_current_state == Running)
  {
    if (_pending_output.size() >= MAX_PENDING_INPUTS)
    {
      // The back end waits while the pending output is full (CanQueueInput), so only a caller that does not gets
      // here. A skipped input cannot be sent later: the messages carry consecutive frames.
      GGPOWarning(fmt::format("Input for frame {} does not fit the {} unacknowledged inputs, disconnecting.",
                              input.frame, _pending_output.size()));
      Disconnect();
      return;
    }
    _timesync.advance_frame(input, _local_frame_advantage, _remote_frame_advantage);
    _pending_output.push(input);
    // The time is taken only on the change to full. Refreshing it on later calls would keep the
    // time-out in NetworkIdle from ever being reached.
    if (_pending_output.size() >= MAX_PENDING_INPUTS && !_pending_full)
    {
      _pending_full = true;
      _pending_full_since = GGPOGetCurrentTimeMS();
    }
  }
  SendPendingOutput();
}

// Encodes the pending inputs as a chain of differences, each against the frame before it and the
// first against the last acknowledged input. With frame 9 acknowledged and 10 to 12 pending,
// start_frame is 10 and the records are 10 against 9, 11 against 10 and 12 against 11. An empty
// queue still produces a message, which carries the acknowledgement and connect status alone.
void UdpProtocol::SendPendingOutput()
{
  UdpMsg& msg = _send_msg;
  msg = UdpMsg(UdpMsg::Input);
  int offset = 0;

  if (!_pending_output.empty())
  {
    GameInput* last = &_last_acked_input;
    msg.input.start_frame = static_cast<u32>(_pending_output.front().frame);
    msg.input.input_size = static_cast<u8>(_pending_output.front().size);

    // The receiver counts frames up from start_frame and applies differences to the input it
    // holds, so the base must be the frame just before the first record.
    GGPO_ASSERT(last->frame == -1 || last->frame + 1 == static_cast<int>(msg.input.start_frame));
    for (int j = 0; j < _pending_output.size(); j++)
    {
      GameInput& current = _pending_output.item(j);
      const int size = std::clamp(current.size, 0, static_cast<int>(sizeof(current.bits)));
      int changes = 0;
      for (int i = 0; i < size * 8; i++)
        changes += ((current.bits[i / 8] ^ last->bits[i / 8]) >> (i % 8)) & 1;

      // The stream stays below the bits a receiver accepts; the frames that do not fit go in later messages, once
      // the peer has acknowledged these.
      const int record_bits = changes * (2 + BITVECTOR_NIBBLE_SIZE) + 1;
      if (offset + record_bits >= UdpMsg::MAX_COMPRESSED_BITS)
      {
        // Each message has to begin with the oldest pending frame, so if that one does not fit
        // alone, no later message could carry it either.
        if (j == 0)
        {
          GGPOWarning(fmt::format("Input for frame {} changes {} bits, more than one message can carry; disconnecting.",
                                  current.frame, changes));
          Disconnect();
          return;
        }
        break;
      }

      msg.input.checksum = current.checksum;
      // A change is written as a 1 bit, the new value and the bit number; a 0 bit ends the frame's
      // record. An unchanged frame therefore costs a single bit.
      for (int i = 0; changes != 0 && i < size * 8; i++)
      {
        const bool bit = (current.bits[i / 8] >> (i % 8)) & 1;
        const bool old_bit = (last->bits[i / 8] >> (i % 8)) & 1;
        if (bit != old_bit)
        {
          BitVector_SetBit(msg.input.bits, &offset);
          if (bit)
            BitVector_SetBit(msg.input.bits, &offset);
          else
            BitVector_ClearBit(msg.input.bits, &offset);
          BitVector_WriteNibblet(msg.input.bits, i, &offset);
        }
      }
      BitVector_ClearBit(msg.input.bits, &offset);
      last = &current;
      _last_sent_input = current;
    }
  }

  msg.input.ack_frame = _last_received_input.frame;
  msg.input.num_bits = static_cast<u16>(offset);
  // Copies a fixed four entries, so the array given to Init must have at least that many and stay
  // alive while the connection sends.
  if (_local_connect_status)
    std::memcpy(msg.input.peer_connect_status, _local_connect_status, sizeof(msg.input.peer_connect_status));
  GGPO_ASSERT(offset < UdpMsg::MAX_COMPRESSED_BITS);
  SendMsg(msg);
}

void UdpProtocol::SendInputAck()
{
  UdpMsg& msg = _send_msg;
  msg = UdpMsg(UdpMsg::InputAck);
  msg.input_ack.ack_frame = _last_received_input.frame;
  SendMsg(msg);
}

// Hands out events in arrival order; e is left untouched when the queue is empty.
bool UdpProtocol::GetEvent(Event& e)
{
  if (_event_queue.empty())
    return false;
  e = _event_queue.front();
  _event_queue.pop();
  return true;
}

void UdpProtocol::QueueEvent(const Event& e)
{
  _event_queue.push(e);
}

void UdpProtocol::StartPollLoop()
{
  _poll_checksums.clear();
}

// Of the checksums gathered since StartPollLoop, keeps only the one with the highest frame, the
// last key of the ordered map. An entry already stored for that frame is not replaced.
void UdpProtocol::EndPollLoop()
{
  if (_poll_checksums.empty())
    return;
  const auto newest = std::prev(_poll_checksums.end());
  _remote_checksums.emplace(newest->first, newest->second);
  _poll_checksums.clear();
}

bool UdpProtocol::NetworkIdle()
{
  if (!_peer)
    return true;

  // One reading of the clock serves the whole pass, so all timers below are compared with the same
  // moment.
  const u32 now = GGPOGetCurrentTimeMS();
  if (CheckSilence(now))
    return true;
  switch (_current_state)
  {
  case Syncing:
    // Syncing always starts with a request sent, and the clock may read 0 then (it counts from its first reading).
    if (now - _last_send_time > SYNC_RETRY_INTERVAL)
      SendSyncRequest();
    break;

  case Running:
    if (_pending_full && now - _pending_full_since > DISCONNECT_TIMEOUT)
    {
      GGPOWarning(fmt::format("Peer has not acknowledged input for {} ms, disconnecting.", now - _pending_full_since));
      Disconnect();
      return true;
    }

    // Zero means "due now", which makes the first pass after the handshake send at once. Otherwise
    // a resend happens when no new input has come for more than 200 ms: with 1000 stored, nothing
    // at 1200, a message at 1201.
    if (!_running.last_input_packet_recv_time || _running.last_input_packet_recv_time + RUNNING_RETRY_INTERVAL < now)
    {
      SendPendingOutput();
      _running.last_input_packet_recv_time = now;
    }

    if (!_running.last_quality_report_time || _running.last_quality_report_time + QUALITY_REPORT_INTERVAL < now)
    {
      UdpMsg& msg = _send_msg;
      msg = UdpMsg(UdpMsg::QualityReport);
      msg.quality_report.ping = now;
      // The advantage travels in tenths of a frame, so 1.5 frames goes out as 15 and
      // OnQualityReport divides by 10 again.
      const float advantage = _timesync.LocalAdvantage() * 10.0f;
      const int value = advantage > 255.0f ? 255 : static_cast<int>(advantage);
      msg.quality_report.frame_advantage = static_cast<s8>(static_cast<u8>(value & 0xFF));
      SendMsg(msg);
      _running.last_quality_report_time = now;
    }

    if (!_running.last_network_stats_interval || _running.last_network_stats_interval + NETWORK_STATS_INTERVAL < now)
    {
      if (_stats_start_time == 0)
        _stats_start_time = now;
      // An average since the first statistics pass, not over the last interval: 40960 bytes in 10
      // seconds, packet headers included, give 4. The first pass has no elapsed time and reports
      // 0.
      const int total = _bytes_sent + UDP_HEADER_SIZE * _packets_sent;
      const float seconds = static_cast<float>(now - _stats_start_time) / 1000.0f;
      _kbps_sent = seconds > 0.0f ? static_cast<int>(static_cast<float>(total) / seconds / 1024.0f) : 0;
      _running.last_network_stats_interval = now;
    }
    break;

  case Disconnected:
    break;
  }
  return true;
}

// Returns true only when it has given the peer up, and NetworkIdle then skips its remaining work.
bool UdpProtocol::CheckSilence(u32 now)
{
  if (_current_state != Syncing && _current_state != Running)
    return false;
  // Unsigned subtraction keeps the difference right when the millisecond clock wraps around.
  const u32 silent = now - _last_recv_time;
  if (_disconnect_timeout != 0 && silent > _disconnect_timeout)
  {
    QueueEvent(Event(Event::Disconnected));
    Disconnect();
    return true;
  }
  // Reported once per silence; OnMsg clears the flag when the peer is heard again. With a time-out
  // of 5000 and a notify time of 750, a pass at 751 ms of silence reports 4249 ms left.
  if (_disconnect_notify_start != 0 && !_disconnect_notify_sent && _current_state == Running &&
      silent > _disconnect_notify_start)
  {
    Event e(Event::NetworkInterrupted);
    e.disconnect_timeout = (_disconnect_timeout > silent) ? static_cast<int>(_disconnect_timeout - silent) : 0;
    QueueEvent(e);
    _disconnect_notify_sent = true;
  }
  return false;
}

// Only forgets the peer pointer; the ENet connection itself is not closed here. No event is queued
// either, which is why CheckSilence queues its own first.
void UdpProtocol::Disconnect()
{
  _current_state = Disconnected;
  _peer = nullptr;
}

// The checks run from cheap to costly: header, session and order, body, then input records. State
// changes only after all of them pass, so a refused packet leaves no trace in the connection.
bool UdpProtocol::OnMsg(const u8* data, int len)
{
  UdpMsg& msg = _recv_msg;
  if (!msg.DecodeHeader(data, len))
    return false;

  const u8 type = msg.hdr.type;
  // Sync messages skip both checks because they are what establishes the remote magic. Until
  // OnSyncReply stores it, messages of other types from an initialised peer do not match and are
  // ignored.
  if (type != UdpMsg::SyncRequest && type != UdpMsg::SyncReply)
  {
    // Another rollback session's magic (the peer's previous one, before a resynchronisation) or an old sequence.
    if (msg.hdr.magic != _remote_magic_number)
      return true;
    // The 16-bit difference handles wraparound: after 65535, number 2 gives 3 and is accepted,
    // while 65533 gives 65534 and is ignored as old.
    const u16 skipped = static_cast<u16>(msg.hdr.sequence_number - _next_recv_seq);
    if (skipped > 32768)
      return true; // out of order
  }

  if (!msg.DecodeBody(data, len))
    return false;

  // A malformed input message is ignored whole, before anything of it is applied.
  if (type == UdpMsg::Input && msg.input.num_bits != 0 && !ValidateInput(msg))
  {
    GGPOWarning(fmt::format("Dropping a malformed input message (start frame {}, {} bits).", msg.input.start_frame,
                            msg.input.num_bits));
    return false;
  }

  // Holds the number last accepted, not the one after it, so a repeated number gives a difference
  // of 0 and passes. OnInput copes with repeats by skipping frames it already has.
  _next_recv_seq = msg.hdr.sequence_number;
  if (type > UdpMsg::InputAck)
    return true;

  bool handled = false;
  switch (type)
  {
  case UdpMsg::Invalid:
    handled = OnInvalid(msg, len);
    break;
  case UdpMsg::SyncRequest:
    handled = OnSyncRequest(msg, len);
    break;
  case UdpMsg::SyncReply:
    handled = OnSyncReply(msg, len);
    break;
  case UdpMsg::Input:
    handled = OnInput(msg, len);
    break;
  case UdpMsg::QualityReport:
    handled = OnQualityReport(msg, len);
    break;
  case UdpMsg::QualityReply:
    handled = OnQualityReply(msg, len);
    break;
  case UdpMsg::InputAck:
    handled = OnInputAck(msg, len);
    break;
  default:
    break;
  }
  // Only a handled message counts as a sign of life. An unmatched sync reply or an unknown type
  // does not restart the silence clock.
  if (handled)
  {
    _last_recv_time = GGPOGetCurrentTimeMS();
    if (_disconnect_notify_sent)
    {
      _disconnect_notify_sent = false;
      QueueEvent(Event(Event::NetworkResumed));
    }
  }
  return true;
}

bool UdpProtocol::OnInvalid(const UdpMsg&, int)
{
  return false;
}

// Answers in any state, since the peer may still be syncing after we are running. Once a remote
// magic is known, requests with another one are refused.
bool UdpProtocol::OnSyncRequest(const UdpMsg& msg, int)
{
  if (_remote_magic_number != 0 && msg.hdr.magic != _remote_magic_number)
    return false;
  const int delay = msg.sync_request.remote_input_delay;
  // Requests can repeat, so the warning is given only when the announced value differs from the
  // previous one.
  if (delay > _max_remote_frame_delay && delay != _announced_frame_delay)
    GGPOWarning(fmt::format("Peer announces an input delay of {} frames; at most {} can be held, using {}.", delay,
                            _max_remote_frame_delay, _max_remote_frame_delay));
  _announced_frame_delay = delay;
  _remote_frame_delay = std::min(delay, _max_remote_frame_delay);
  UdpMsg& reply = _send_msg;
  reply = UdpMsg(UdpMsg::SyncReply);
  reply.sync_reply.random_reply = msg.sync_request.random_request;
  SendMsg(reply);
  return true;
}

bool UdpProtocol::OnSyncReply(const UdpMsg& msg, int)
{
  // A late reply after the handshake changes nothing, but from the known peer it still counts as
  // being heard.
  if (_current_state != Syncing)
    return msg.hdr.magic == _remote_magic_number;
  if (_sync.roundtrips_remaining == 0 || msg.sync_reply.random_reply != _sync.random)
    return false;

  // Connected is announced once per object, even if Synchronize runs again.
  if (!_connected)
  {
    QueueEvent(Event(Event::Connected));
    _connected = true;
  }

  // With NUM_SYNC_PACKETS at 1, the first matching reply completes the handshake; the other branch
  // runs only for a larger count.
  if (--_sync.roundtrips_remaining == 0)
  {
    QueueEvent(Event(Event::Synchronized));
    _current_state = Running;
    // Zeroed timers make the next NetworkIdle pass send input, a quality report and statistics at
    // once.
    _running.last_quality_report_time = 0;
    _running.last_network_stats_interval = 0;
    _running.last_input_packet_recv_time = 0;
    _last_received_input.frame = -1;
    // From here OnMsg lets the peer's other message types through.
    _remote_magic_number = msg.hdr.magic;
  }
  else
  {
    Event e(Event::Synchronizing);
    e.total = NUM_SYNC_PACKETS;
    e.count = NUM_SYNC_PACKETS - static_cast<int>(_sync.roundtrips_remaining);
    QueueEvent(e);
    SendSyncRequest();
  }
  return true;
}

// Walks the bit stream exactly as OnInput will, but without storing anything, so that OnInput can
// decode without checks of its own.
bool UdpProtocol::ValidateInput(const UdpMsg& msg) const
{
  // Every input of a session has the session's size; the input queues rely on it.
  const int size = msg.input.input_size;
  if (size != _input_size || size < 1 || size > GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS)
    return false;

  // 64-bit values keep last + 1 and the lower limit from overflowing, whatever frame the peer
  // sends.
  const s64 start = static_cast<s32>(msg.input.start_frame);
  const s64 last = _last_received_input.frame;
  if (last == -1)
  {
    // The first message starts near the beginning of the game.
    if (start < 0 || start > MAX_RECORDS_PER_MESSAGE)
      return false;
  }
  else if (start > last + 1 || start < last - MAX_RECORDS_PER_MESSAGE)
  {
    return false; // a gap, or far behind what already arrived
  }

  // Every record must be complete within the bit count, with bit numbers inside the input.
  u8* bits = const_cast<u8*>(msg.input.bits);
  const int num_bits = msg.input.num_bits;
  int offset = 0;
  int records = 0;
  while (offset < num_bits)
  {
    if (++records > MAX_RECORDS_PER_MESSAGE)
      return false;
    for (;;)
    {
      // Ending here means the record lacks its closing 0 bit.
      if (offset >= num_bits)
        return false;
      if (!BitVector_ReadBit(bits, &offset))
        break;
      if (offset + 1 + BITVECTOR_NIBBLE_SIZE > num_bits)
        return false;
      BitVector_ReadBit(bits, &offset);
      // For a 2-byte input the valid bit numbers are 0 to 15; a larger one would make OnInput
      // write past the input's bytes.
      if (BitVector_ReadNibblet(bits, &offset) >= size * 8)
        return false;
    }
  }
  return true;
}

// Merges the peer's view of all players, decodes frames not yet seen into one Input event each,
// then releases our own acknowledged inputs.
bool UdpProtocol::OnInput(const UdpMsg& msg, int)
{
  for (int i = 0; i < UdpMsg::UDP_MSG_MAX_PLAYERS; i++)
  {
    const UdpMsg::connect_status& remote = msg.input.peer_connect_status[i];
    UdpMsg::connect_status& mine = _peer_connect_status[i];
    // Peer data, not an invariant of ours: a view that moves back is only traced, and the merge keeps the larger.
    if (remote.last_frame() < mine.last_frame())
      Log("Peer reports player %d at frame %d after %d.\n", i, remote.last_frame(), mine.last_frame());
    // Disconnected is sticky: once either side has reported it, later messages cannot clear it.
    const bool disconnected = mine.disconnected() || remote.disconnected();
    mine.set_last_frame(std::max(mine.last_frame(), remote.last_frame()));
    mine.set_disconnected(disconnected);
  }

  if (msg.input.num_bits != 0)
  {
    const int last_received_frame_number = _last_received_input.frame;
    _last_received_input.size = msg.input.input_size;
    // Lets the first record of the session count as the next frame, whichever frame the message
    // starts at.
    if (_last_received_input.frame < 0)
      _last_received_input.frame = static_cast<int>(msg.input.start_frame) - 1;

    u8* bits = const_cast<u8*>(msg.input.bits);
    const int num_bits = msg.input.num_bits;
    int offset = 0;
    int current_frame = static_cast<int>(msg.input.start_frame);
    while (offset < num_bits)
    {
      GGPO_ASSERT(current_frame <= (_last_received_input.frame + 1));
      // Resent frames are read to move the offset forward but not applied. With 12 received and a
      // message holding 10 to 13, only 13 is used, and its difference is against 12, which is
      // exactly the input held here.
      const bool use_inputs = current_frame == _last_received_input.frame + 1;
      while (BitVector_ReadBit(bits, &offset))
      {
        const int on = BitVector_ReadBit(bits, &offset);
        const int button = BitVector_ReadNibblet(bits, &offset);
        if (use_inputs)
        {
          if (on)
            _last_received_input.bits[button / 8] |= static_cast<u8>(1u << (button % 8));
          else
            _last_received_input.bits[button / 8] &= static_cast<u8>(~(1u << (button % 8)));
        }
      }
      GGPO_ASSERT(offset <= num_bits);

      if (use_inputs)
      {
        _last_received_input.frame = current_frame;
        _last_received_input.checksum = msg.input.checksum;
        // New input also postpones the resend in NetworkIdle.
        _running.last_input_packet_recv_time = GGPOGetCurrentTimeMS();
        Event e(Event::Input);
        e.input = _last_received_input;
        QueueEvent(e);
      }
      current_frame++;
    }
    GGPO_ASSERT(_last_received_input.frame >= last_received_frame_number);
  }

  PopAcknowledged(msg.input.ack_frame);
  return true;
}

// The frame equal to ack_frame stays queued. With 10 to 13 pending and an acknowledgement of 12,
// frames 10 and 11 go, 11 becomes the base, and the next message starts at 12, which the peer
// skips.
void UdpProtocol::PopAcknowledged(int ack_frame)
{
  while (!_pending_output.empty() && _pending_output.front().frame < ack_frame)
  {
    // Must be saved before the pop, as the next message encodes its first record against it.
    _last_acked_input = _pending_output.front();
    _pending_output.pop();
  }
  if (_pending_output.size() < MAX_PENDING_INPUTS)
    _pending_full = false;
}

bool UdpProtocol::OnInputAck(const UdpMsg& msg, int)
{
  PopAcknowledged(msg.input_ack.ack_frame);
  return true;
}

// The ping value is sent back unchanged; it is a reading of the peer's clock and means nothing on
// ours.
bool UdpProtocol::OnQualityReport(const UdpMsg& msg, int)
{
  UdpMsg& reply = _send_msg;
  const u32 ping = msg.quality_report.ping;
  _remote_frame_advantage = static_cast<float>(msg.quality_report.frame_advantage) / 10.0f;
  reply = UdpMsg(UdpMsg::QualityReply);
  reply.quality_reply.pong = ping;
  SendMsg(reply);
  return true;
}

bool UdpProtocol::OnQualityReply(const UdpMsg& msg, int)
{
  // The pong is our own earlier clock reading, so the two machines' clocks need not agree: sent at
  // 1000 and back at 1080 gives 80 ms.
  _round_trip_time = static_cast<int>(GGPOGetCurrentTimeMS() - msg.quality_reply.pong);
  return true;
}

void UdpProtocol::GetNetworkStats(GGPONetworkStats* s) const
{
  s->network.send_queue_len = _pending_output.size();
  s->network.recv_queue_len = 0;
  s->network.ping = _round_trip_time;
  s->network.kbps_sent = _kbps_sent;
  s->timesync.local_frames_behind = _timesync.LocalAdvantage();
  s->timesync.remote_frames_behind = _timesync.RemoteAdvantage();
  s->timesync.avg_local_frames_behind = _timesync.GetAverageLocal();
  s->timesync.avg_remote_frames_behind = _timesync.GetAverageRemote();
}

// Estimates the peer's current frame by adding half the round trip at 60 frames per second. With
// frame 100 received, a 100 ms round trip, local frame 101 and a delay of 1, that is 103 - 101 - 1
// = 1 frame; a positive value means we are behind. SendInput passes the result to the time sync,
// so call this first.
void UdpProtocol::SetLocalFrameNumber(int local_frame)
{
  const float remote_frame =
      static_cast<float>(_last_received_input.frame) + static_cast<float>(_round_trip_time) * 60.0f / 2000.0f;
  _local_frame_advantage =
      remote_frame - static_cast<float>(local_frame) - static_cast<float>(_timesync.GetFrameDelay());
}

float UdpProtocol::RecommendFrameDelay()
{
  return _timesync.recommend_frame_wait_duration(false);
}

// The id must be 0 to 3. The frame is written even when the player is disconnected and the result
// is false.
bool UdpProtocol::GetPeerConnectStatus(int id, int* frame) const
{
  *frame = _peer_connect_status[id].last_frame();
  return !_peer_connect_status[id].disconnected();
}

// The output is reset first, so it is overwritten even when the result is false.
bool MakeConnectionStatusEvent(const UdpProtocol::Event& e, int player, GGPOEvent* out)
{
  *out = {};
  switch (e.type)
  {
  case UdpProtocol::Event::NetworkInterrupted:
    out->code = GGPO_EVENTCODE_CONNECTION_INTERRUPTED;
    out->u.connection_interrupted.player = player;
    out->u.connection_interrupted.disconnect_timeout = e.disconnect_timeout;
    return true;
  case UdpProtocol::Event::NetworkResumed:
    out->code = GGPO_EVENTCODE_CONNECTION_RESUMED;
    out->u.connection_resumed.player = player;
    return true;
  case UdpProtocol::Event::Disconnected:
    out->code = GGPO_EVENTCODE_DISCONNECTED_FROM_PEER;
    out->u.disconnected.player = player;
    return true;
  default:
    return false;
  }
}

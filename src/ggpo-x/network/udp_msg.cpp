/*
 * Turns a UdpMsg into packet bytes and back, field by field with the low byte first, so neither
 * the machine's byte order nor struct padding matters. Encode takes its length from PacketSize and
 * its fields from the member that hdr.type selects. On the way in, DecodeHeader must come first,
 * because DecodeBody picks the layout by the type it stored.
 */
#include "ggpo-x/network/udp_msg.h"

#include <cstring>

namespace
{

void Put16(u8* p, u16 v)
{
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}

void Put32(u8* p, u32 v)
{
  for (int i = 0; i < 4; i++)
    p[i] = static_cast<u8>(v >> (8 * i));
}

u16 Get16(const u8* p)
{
  return static_cast<u16>(p[0] | (p[1] << 8));
}

u32 Get32(const u8* p)
{
  // Each byte is widened first: a top byte of 128 or more, shifted by 24 as an int, would reach
  // the sign bit.
  return static_cast<u32>(p[0]) | (static_cast<u32>(p[1]) << 8) | (static_cast<u32>(p[2]) << 16) |
         (static_cast<u32>(p[3]) << 24);
}

int InputSize(int num_bits)
{
  // Rounds up to whole bytes: 9 bits take 2, and 16 also take 2.
  return UdpMsg::INPUT_HEADER_SIZE + (num_bits + 7) / 8;
}

} // namespace

int UdpMsg::PacketSize() const
{
  // The sizes include the 5 header bytes: a SyncRequest adds 4 + 2 + 1 + 1, which makes 13. A type
  // outside the list gives 0, and Encode then writes nothing.
  switch (hdr.type)
  {
  case SyncRequest:
    return 13;
  case SyncReply:
  case QualityReply:
  case InputAck:
    return 9;
  case QualityReport:
    return 10;
  case Input:
    return InputSize(input.num_bits);
  default:
    return 0;
  }
}

int UdpMsg::Encode(u8* out) const
{
  const int size = PacketSize();
  if (size == 0 || size > MAX_SIZE)
    return 0;
  std::memset(out, 0, static_cast<size_t>(size));
  Put16(out, hdr.magic);
  Put16(out + 2, hdr.sequence_number);
  out[4] = hdr.type;
  switch (hdr.type)
  {
  case SyncRequest:
    Put32(out + 5, sync_request.random_request);
    Put16(out + 9, sync_request.remote_magic);
    out[11] = sync_request.remote_endpoint;
    out[12] = sync_request.remote_input_delay;
    break;
  case SyncReply:
    Put32(out + 5, sync_reply.random_reply);
    break;
  case QualityReport:
    // A negative advantage travels as its low byte: -3 goes out as 253, and the s8 cast in
    // DecodeBody restores it.
    out[5] = static_cast<u8>(quality_report.frame_advantage);
    Put32(out + 6, quality_report.ping);
    break;
  case QualityReply:
    Put32(out + 5, quality_reply.pong);
    break;
  case InputAck:
    Put32(out + 5, static_cast<u32>(input_ack.ack_frame));
    break;
  case Input:
    // One word of four bytes per player; start_frame at byte 21 leaves room for four.
    for (int i = 0; i < UDP_MSG_MAX_PLAYERS; i++)
      Put32(out + 5 + 4 * i, input.peer_connect_status[i].word);
    Put32(out + 21, input.start_frame);
    Put32(out + 25, static_cast<u32>(input.ack_frame));
    Put16(out + 29, input.num_bits);
    Put32(out + 31, input.checksum);
    out[35] = input.input_size;
    std::memcpy(out + INPUT_HEADER_SIZE, input.bits, static_cast<size_t>(size - INPUT_HEADER_SIZE));
    break;
  default:
    break;
  }
  return size;
}

bool UdpMsg::DecodeHeader(const u8* data, int len)
{
  if (len < HEADER_SIZE)
    return false;
  hdr.magic = Get16(data);
  hdr.sequence_number = Get16(data + 2);
  hdr.type = data[4];
  return true;
}

bool UdpMsg::DecodeBody(const u8* data, int len)
{
  switch (hdr.type)
  {
  case Invalid:
    return true;
  case SyncRequest:
    // The lengths tested here are minimums, so bytes after the fields are ignored.
    if (len < 13)
      return false;
    sync_request.random_request = Get32(data + 5);
    sync_request.remote_magic = Get16(data + 9);
    sync_request.remote_endpoint = data[11];
    sync_request.remote_input_delay = data[12];
    return true;
  case SyncReply:
    if (len < 9)
      return false;
    sync_reply.random_reply = Get32(data + 5);
    return true;
  case QualityReport:
    if (len < 10)
      return false;
    quality_report.frame_advantage = static_cast<s8>(data[5]);
    quality_report.ping = Get32(data + 6);
    return true;
  case QualityReply:
    if (len < 9)
      return false;
    quality_reply.pong = Get32(data + 5);
    return true;
  case InputAck:
    if (len < 9)
      return false;
    input_ack.ack_frame = static_cast<s32>(Get32(data + 5));
    return true;
  case Input:
  {
    if (len < INPUT_HEADER_SIZE)
      return false;
    const u16 num_bits = Get16(data + 29);
    // Both tests come before any field is written, so a refused packet leaves input as it was. len
    // must cover the whole stream: 20 bits need 3 bytes after the input header.
    if (num_bits >= MAX_COMPRESSED_BITS || len < InputSize(num_bits))
      return false;
    for (int i = 0; i < UDP_MSG_MAX_PLAYERS; i++)
      input.peer_connect_status[i].word = Get32(data + 5 + 4 * i);
    input.start_frame = Get32(data + 21);
    input.ack_frame = static_cast<s32>(Get32(data + 25));
    input.num_bits = num_bits;
    input.checksum = Get32(data + 31);
    input.input_size = data[35];
    const int stream = InputSize(num_bits) - INPUT_HEADER_SIZE;
    std::memcpy(input.bits, data + INPUT_HEADER_SIZE, static_cast<size_t>(stream));
    // Bits past the count must read as zero, as the sender's zero-filled buffer has them.
    std::memset(input.bits + stream, 0, sizeof(input.bits) - static_cast<size_t>(stream));
    return true;
  }
  // An unknown type passes with no body read, so a true result does not mean the type is known.
  default:
    return true;
  }
}

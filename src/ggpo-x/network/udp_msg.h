// Messages between peers, and their little-endian wire form. The connect status is also the rollback core's view of
// each player's connection.
#pragma once

#include "common/types.h"

struct UdpMsg
{
  // One word per player: bit 0 disconnected, bits 1-31 the last frame received (signed).
  struct connect_status
  {
    u32 word = 0xFFFFFFFEu;

    bool disconnected() const { return (word & 1u) != 0; }
    s32 last_frame() const { return static_cast<s32>(word) >> 1; }
    void set_disconnected(bool value) { word = (word & ~1u) | (value ? 1u : 0u); }
    void set_last_frame(s32 frame) { word = (static_cast<u32>(frame) << 1) | (word & 1u); }
  };

  // Players whose connect status the wire format carries.
  static constexpr int UDP_MSG_MAX_PLAYERS = 4;
  static constexpr int MAX_COMPRESSED_BITS = 4096;
  static constexpr int HEADER_SIZE = 5;
  static constexpr int INPUT_HEADER_SIZE = 36;
  // Room of an in-memory message: the input header and 4096 bytes of bit stream.
  static constexpr int MAX_SIZE = INPUT_HEADER_SIZE + 4096;

  enum MsgType : u8
  {
    Invalid = 0,
    SyncRequest = 1,
    SyncReply = 2,
    Input = 3,
    QualityReport = 4,
    QualityReply = 5,
    InputAck = 6,
  };

  struct
  {
    u16 magic = 0;
    u16 sequence_number = 0;
    u8 type = Invalid;
  } hdr;

  struct
  {
    u32 random_request = 0;
    u16 remote_magic = 0;
    u8 remote_endpoint = 0;
    u8 remote_input_delay = 0;
  } sync_request;

  struct
  {
    u32 random_reply = 0;
  } sync_reply;

  struct
  {
    s8 frame_advantage = 0;
    u32 ping = 0;
  } quality_report;

  struct
  {
    u32 pong = 0;
  } quality_reply;

  struct
  {
    connect_status peer_connect_status[UDP_MSG_MAX_PLAYERS];
    u32 start_frame = 0;
    s32 ack_frame = 0;
    u16 num_bits = 0;
    u32 checksum = 0;
    u8 input_size = 0;
    u8 bits[MAX_SIZE - INPUT_HEADER_SIZE] = {};
  } input;

  struct
  {
    s32 ack_frame = 0;
  } input_ack;

  explicit UdpMsg(MsgType type = Invalid) { hdr.type = type; }

  // Bytes sent for this message's type; 0 for a type that is never sent.
  int PacketSize() const;

  // Writes the wire form (PacketSize() bytes, at most MAX_SIZE) and returns its size; 0 for a type never sent.
  int Encode(u8* out) const;

  // Reads the 5-byte header; false when the packet is shorter.
  bool DecodeHeader(const u8* data, int len);

  // Reads the body of the type in hdr. False when the packet is shorter than the type's size or the bit count is
  // not below MAX_COMPRESSED_BITS. Types above 6 have no body and always succeed.
  bool DecodeBody(const u8* data, int len);
};

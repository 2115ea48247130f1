// Messages between peers. The connect status is also the rollback core's view of each player's connection.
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
};

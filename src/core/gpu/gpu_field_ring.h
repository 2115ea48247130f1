// Which frame each field kept for deinterlacing belongs to, in a ring of two (Blend) or four (Adaptive) slots.
#pragma once

#include "common/types.h"

#include <algorithm>
#include <array>

struct GPUFieldRing
{
  static constexpr u32 MAX_SLOTS = 4;

  // The slot the next field goes to.
  u32 index = 0;
  // Slots holding a field, counted back from the newest.
  u32 kept = 0;
  std::array<u32, MAX_SLOTS> frames = {};

  void Clear()
  {
    index = 0;
    kept = 0;
  }

  // The slot for a field of the frame in a ring of `slots`. Kept fields of this frame or a later one are dropped
  // first (drop(slot) for each, newest first): a state load or rewind went back in time, so they come from a future
  // that no longer holds, and a frame shown again keeps only its last field. While frames only go forward this is
  // the ring of the last fields in the order they came.
  template<typename Drop>
  u32 Store(u32 frame, u32 slots, const Drop& drop)
  {
    while (kept > 0)
    {
      const u32 newest = (index + slots - 1) % slots;
      if (static_cast<s32>(frames[newest] - frame) < 0)
        break;
      drop(newest);
      index = newest;
      kept--;
    }
    const u32 slot = index;
    frames[slot] = frame;
    index = (slot + 1) % slots;
    kept = std::min(kept + 1, slots);
    return slot;
  }
};

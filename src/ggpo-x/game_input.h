// One frame's input of every player, a fixed-size value copied everywhere.
#pragma once

#include "common/types.h"

#include <cstddef>

inline constexpr int GAMEINPUT_MAX_BYTES = 12;
inline constexpr int GAMEINPUT_MAX_PLAYERS = 6;

struct GameInput
{
  enum Constants
  {
    NullFrame = -1
  };

  s32 frame;
  s32 size;
  u8 bits[GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS];
  u32 checksum;

  void init(int iframe, const u8* ibits, int isize);
  // One player's bytes at byte position isize * offset.
  void init(int iframe, const u8* ibits, int isize, int offset);
  // "(frame:F size:S " or "(size:S ", the numbers of the set bits, then ")", for the trace log.
  void desc(char* buf, size_t buf_size, bool show_frame = true) const;
  void log(const char* prefix, bool show_frame = true) const;
  bool equal(const GameInput& other, bool bitsonly = false) const;
};

#pragma once

#include "common/types.h"

namespace CheatInstructionPatches {

// True while at least one instruction patch is active; tested on every instruction fetch.
extern bool g_any_active;

// The patched word for an instruction fetched from RAM, or word unchanged.
u32 Apply(u32 address, u32 word);

// Removes every instruction patch that cheats placed into the CPU's code.
void ClearAll();

} // namespace CheatInstructionPatches

// An ordered list of cheat codes with a master switch.
class CheatList
{
public:
  CheatList();
  ~CheatList();

  // Applies the enabled codes once.
  void Apply();

  u32 GetEnabledCodeCount() const;
};

#include "core/cheats.h"

// No cheat engine yet: no instruction patch is ever active.

bool CheatInstructionPatches::g_any_active = false;

u32 CheatInstructionPatches::Apply(u32 address, u32 word)
{
  return word;
}

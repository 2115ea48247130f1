#include "core/cheats.h"

// No cheat engine yet: no instruction patch is ever active and a list holds no codes.

bool CheatInstructionPatches::g_any_active = false;

u32 CheatInstructionPatches::Apply(u32 address, u32 word)
{
  return word;
}

void CheatInstructionPatches::ClearAll()
{
}

CheatList::CheatList() = default;

CheatList::~CheatList() = default;

void CheatList::Apply()
{
}

u32 CheatList::GetEnabledCodeCount() const
{
  return 0;
}

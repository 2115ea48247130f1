#include "core/cheats.h"

// STAND-IN(cheats): no instruction patch is ever active, and a list's codes have no effect when applied.

bool CheatInstructionPatches::g_any_active = false;

u32 CheatInstructionPatches::Apply(u32 address, u32 word)
{
  return word;
}

void CheatInstructionPatches::ClearAll() {}

CheatList::CheatList() = default;

CheatList::~CheatList() = default;

void CheatList::Apply() {}

u32 CheatList::GetEnabledCodeCount() const
{
  u32 count = 0;
  for (const CheatCode& code : m_codes)
    count += code.enabled ? 1 : 0;
  return count;
}

void CheatList::AddCode(CheatCode code)
{
  m_codes.push_back(std::move(code));
}

void CheatList::RemoveCode(u32 index)
{
  m_codes.erase(m_codes.begin() + index);
}

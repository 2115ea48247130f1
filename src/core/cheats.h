#pragma once

#include "common/types.h"

#include <string>
#include <vector>

namespace CheatInstructionPatches
{

// True while at least one instruction patch is active; tested on every instruction fetch.
extern bool g_any_active;

// The patched word for an instruction fetched from RAM, or word unchanged.
u32 Apply(u32 address, u32 word);

// Removes every instruction patch that cheats placed into the CPU's code.
void ClearAll();

} // namespace CheatInstructionPatches

// One named code; the name is what the user sees and what patches are enabled by.
struct CheatCode
{
  std::string description;
  bool enabled = false;
};

// An ordered list of cheat codes with a master switch.
class CheatList
{
public:
  CheatList();
  ~CheatList();

  // Applies the enabled codes once.
  void Apply();

  u32 GetEnabledCodeCount() const;

  u32 GetCodeCount() const { return static_cast<u32>(m_codes.size()); }
  CheatCode& GetCode(u32 index) { return m_codes[index]; }
  const CheatCode& GetCode(u32 index) const { return m_codes[index]; }

  // Appends without looking for a code of the same name.
  void AddCode(CheatCode code);
  void RemoveCode(u32 index);

private:
  std::vector<CheatCode> m_codes;
};

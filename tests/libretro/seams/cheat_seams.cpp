/*
 * Puts two system calls under a test's control: the validity query can be given a fixed answer,
 * and cheat lists can be captured instead of installed.
 */
#include "cheat_seams.h"

#include "core/services/cheats.h"
#include "core/system/system.h"

#include "seam.h"

std::optional<bool> CheatSeams::system_valid;
bool CheatSeams::record_cheat_lists = false;
std::vector<std::unique_ptr<CheatList>> CheatSeams::installed;

void CheatSeams::Reset()
{
  system_valid.reset();
  record_cheat_lists = false;
  // Destroys the recorded lists, so pointers into them end here.
  installed.clear();
}

QB_SEAM(System_IsValid, bool, ())
{
  return CheatSeams::system_valid.has_value() ? CheatSeams::system_valid.value() : QB_REAL(System_IsValid)();
}

QB_SEAM(System_SetCheatList, void, (std::unique_ptr<CheatList> cheats))
{
  if (CheatSeams::record_cheat_lists)
    CheatSeams::installed.push_back(std::move(cheats));
  else
    QB_REAL(System_SetCheatList)(std::move(cheats));
}

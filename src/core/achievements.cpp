#include "core/achievements.h"

// There is no achievements client yet: nothing starts, nothing needs servicing, and hardcore mode can never be active.

void Achievements::Initialize() {}

void Achievements::Shutdown([[maybe_unused]] bool allow_cancel) {}

void Achievements::IdleUpdate() {}

bool Achievements::IsHardcoreModeActive()
{
  return false;
}

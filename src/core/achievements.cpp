#include "core/achievements.h"

// There is no achievements client yet, so hardcore mode can never be active.

bool Achievements::IsHardcoreModeActive()
{
  return false;
}

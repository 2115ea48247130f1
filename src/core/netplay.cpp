#include "core/netplay.h"

// Stand-in: there is no netplay session layer yet, so no session is ever active.

bool Netplay::IsActive()
{
  return false;
}

void Netplay::UpdateThrottlePeriod() {}

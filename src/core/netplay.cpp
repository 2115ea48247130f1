#include "core/netplay.h"

// STAND-IN(netplay): there is no session layer, so no session is ever active.

void Netplay::RenderOverlays() {}

bool Netplay::IsActive()
{
  return false;
}

void Netplay::UpdateThrottlePeriod() {}

void Netplay::FrameDone() {}

void Netplay::SystemDestroyed() {}

#include "core/netplay.h"

// Stand-in: there is no netplay session layer yet, so no session is ever active.

void Netplay::RenderOverlays() {}

bool Netplay::IsActive()
{
  return false;
}

void Netplay::UpdateThrottlePeriod() {}

void Netplay::FrameDone() {}

void Netplay::SystemDestroyed() {}

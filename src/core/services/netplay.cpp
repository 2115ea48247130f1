#include "core/services/netplay.h"

// STAND-IN(netplay): there is no session layer, so no session is ever active, and no lobby that could be open.

void Netplay::RenderOverlays() {}

bool Netplay::IsActive()
{
  return false;
}

u32 Netplay::GetMaxPrediction()
{
  return 8;
}

void Netplay::CollectInput([[maybe_unused]] u32 pad, [[maybe_unused]] u32 bind, [[maybe_unused]] float value) {}

void Netplay::UpdateThrottlePeriod() {}

void Netplay::FrameDone() {}

void Netplay::SystemDestroyed() {}

void NetplayLobby::Open() {}

void NetplayLobby::Close() {}

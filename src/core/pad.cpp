#include "core/pad.h"
#include "core/multitap.h"

#include "util/state_wrapper.h"

#include <array>

// A port that is not emulated yet: reads give 0, writes are dropped, it never transmits and nothing is saved.

namespace Pad
{
static std::array<Multitap, NUM_MULTITAPS> s_multitaps;
}

void Pad::Initialize() {}

void Pad::Reset() {}

void Pad::Shutdown()
{
  for (u32 i = 0; i < NUM_MULTITAPS; i++)
    s_multitaps[i].SetEnable(false, 0);
}

bool Pad::DoState(StateWrapper& sw, bool is_memory_state)
{
  return !sw.HasError();
}

u32 Pad::ReadRegister(u32 offset)
{
  return 0;
}

void Pad::WriteRegister(u32 offset, u32 value) {}

Multitap* Pad::GetMultitap(u32 port)
{
  return &s_multitaps[port];
}

bool Pad::IsTransmitting()
{
  return false;
}

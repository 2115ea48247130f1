#include "core/system.h"
#include "core/cpu_core.h"
#include "core/timing_event.h"

namespace System
{

u32 g_ticks_per_second = MASTER_CLOCK;
static u32 s_max_slice_ticks = MASTER_MAX_SLICE_TICKS;

} // namespace System

u32 System::GetMaxSliceTicks()
{
  return s_max_slice_ticks;
}

u32 System::GetGlobalTickCounter()
{
  return TimingEvents::IsRunningEvents()
             ? TimingEvents::GetEventRunTickCounter()
             : (TimingEvents::GetGlobalTickCounter() + static_cast<u32>(CPU::g_state.pending_ticks));
}

// Stand-in until the frame loop lands: nothing to close without a machine, but the frame end still leaves the CPU's
// execution loop, as the host's message pump makes it do at every frame end.
void System::FrameDone()
{
  CPU::ExitExecution();
}

// Stand-ins until the system lifecycle lands: no machine is ever booted.
bool System::IsValid()
{
  return false;
}

void System::InterruptExecution() {}

const BIOS::ImageInfo* System::GetBIOSImageInfo()
{
  return nullptr;
}

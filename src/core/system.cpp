#include "core/system.h"
#include "core/achievements.h"
#include "core/cpu_core.h"
#include "core/pine_server.h"
#include "core/settings.h"
#include "core/timing_event.h"

#include "common/error.h"
#include "common/log.h"
#include "common/scm_version.h"
#include "util/input_manager.h"
#include "util/platform_misc.h"

#include <cpuinfo.h>

LOG_CHANNEL(System);

namespace System
{

static constexpr size_t EXPECTED_PAGE_SIZE = 4096;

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

bool System::Internal::PerformEarlyHardwareChecks(Error* error)
{
  // Without the probe the feature flags all read false, which fails the check below.
  cpuinfo_initialize();
  if (!cpuinfo_has_x86_sse4_1())
  {
    Error::SetStringView(error, "Your CPU does not support the SSE4.1 instruction set.\nA CPU from 2008 or newer is "
                                "required to run Quellbrook.");
    return false;
  }

  const size_t page_size = PlatformMisc::GetRuntimePageSize();
  if (page_size == EXPECTED_PAGE_SIZE)
    return true;

  if (page_size == 0)
  {
    Error::SetStringFmt(error, "Cannot determine size of page. Continuing with expectation of {} byte pages.",
                        EXPECTED_PAGE_SIZE);
    return true;
  }

  Error::SetStringFmt(
      error, "Page size mismatch. This build was compiled with {} byte pages, but the system has {} byte pages.",
      EXPECTED_PAGE_SIZE, page_size);
  return false;
}

bool System::Internal::CPUThreadInitialize(Error* error)
{
  LoadSettings(false);

  INFO_LOG("Quellbrook Version {} [{}]", g_scm_tag_str, g_scm_branch_str);
  INFO_LOG("SCM Timestamp: {}", g_scm_date_str);
  INFO_LOG("Build Timestamp: {} {}", __DATE__, __TIME__);
  if (cpuinfo_initialize())
  {
    if (const cpuinfo_package* package = cpuinfo_get_package(0))
    {
      INFO_LOG("Host CPU: {}", package->name);
      INFO_LOG("CPU has {} logical processor(s) and {} core(s) across {} cluster(s).", package->processor_count,
               package->core_count, package->cluster_count);
    }
  }

  if (g_settings.achievements_enabled)
    Achievements::Initialize();

  if (g_settings.pine_enable)
    PINEServer::Initialize(g_settings.pine_slot);

  return true;
}

void System::Internal::CPUThreadShutdown()
{
  PINEServer::Shutdown();
  Achievements::Shutdown(false);
  InputManager::CloseSources();
}

void System::Internal::IdlePollUpdate()
{
  InputManager::PollSources();
  Achievements::IdleUpdate();
}

// Stand-in until the settings application lands: g_settings keeps what it holds.
void System::LoadSettings(bool display_osd_messages) {}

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

/*
 * Keeps the emulated clock with its overclock scaling and brings the process and the CPU thread up
 * and down. Startup runs from the hardware checks through code cache and memory allocation to
 * settings and services, and the shutdown functions release these in reverse. UpdateOverclock()
 * rescales the two tick values first and notifies the devices afterwards, since they derive their
 * rates from the new clock. The queries about a running machine all answer as for one that is shut
 * down, so callers get consistent results without a boot.
 */
#include "core/system.h"
#include "core/achievements.h"
#include "core/bus.h"
#include "core/cdrom.h"
#include "core/cpu_code_cache.h"
#include "core/cpu_core.h"
#include "core/gpu.h"
#include "core/host.h"
#include "core/netplay.h"
#include "core/pine_server.h"
#include "core/settings.h"
#include "core/spu.h"
#include "core/system_private.h"
#include "core/timers.h"
#include "core/timing_event.h"

#include "common/error.h"
#include "common/log.h"
#include "common/scm_version.h"
#include "common/threading.h"
#include "common/timer.h"
#include "util/input_manager.h"
#include "util/platform_misc.h"

#include <cpuinfo.h>
#include <fmt/format.h>

#include <algorithm>

LOG_CHANNEL(System);

namespace System
{

// A different host page size makes PerformEarlyHardwareChecks() refuse to start.
static constexpr size_t EXPECTED_PAGE_SIZE = 4096;
// A different line size only produces a log message; startup goes on.
static constexpr u32 EXPECTED_CACHE_LINE_SIZE = 64;

static void CheckCacheLineSize();
static u32 ScaleTicksToOverclock(u32 ticks);
static void UpdateTicksPerSecond();

// Starts unscaled, so a reader gets a usable clock even before the first UpdateOverclock().
u32 g_ticks_per_second = MASTER_CLOCK;
// Written together with g_ticks_per_second, so that both follow the same ratio.
static u32 s_max_slice_ticks = MASTER_MAX_SLICE_TICKS;

} // namespace System

u32 System::GetMaxSliceTicks()
{
  return s_max_slice_ticks;
}

u32 System::GetGlobalTickCounter()
{
  // The result is 32 bits wide and wraps, so two readings are compared by their difference, not by
  // their size.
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

  // A size of 0 means the host could not tell. The text is stored in error, yet the result is
  // true, so a caller must go by the result and not by whether error was filled.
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

// On failure nothing stays allocated, so ProcessShutdown() is needed only after a true result.
bool System::Internal::ProcessStartup(Error* error)
{
  Common::Timer timer;

  if (!CPU::CodeCache::ProcessStartup(error))
    return false;

  if (!Bus::AllocateMemory(Host::GetBoolSettingValue("Hacks", "ExportSharedMemory", false), error))
  {
    // The code cache is already up at this point and has to be taken down again here.
    CPU::CodeCache::ProcessShutdown();
    return false;
  }

  // The timer was started before the code cache, so this figure includes its startup as well.
  VERBOSE_LOG("Memory allocation took {} ms.", timer.GetTimeMilliseconds());

  CheckCacheLineSize();
  return true;
}

void System::Internal::ProcessShutdown()
{
  Bus::ReleaseMemory();
  CPU::CodeCache::ProcessShutdown();
}

// Takes the largest line among the L1 instruction, L1 data and L2 caches. With 64-byte L1 lines
// and 128-byte L2 lines the maximum is 128, which differs from 64 and is logged as a mismatch.
void System::CheckCacheLineSize()
{
  u32 max_line_size = 0;
  if (cpuinfo_initialize())
  {
    for (u32 i = 0; i < cpuinfo_get_l1i_caches_count(); i++)
      max_line_size = std::max(max_line_size, cpuinfo_get_l1i_cache(i)->line_size);
    for (u32 i = 0; i < cpuinfo_get_l1d_caches_count(); i++)
      max_line_size = std::max(max_line_size, cpuinfo_get_l1d_cache(i)->line_size);
    for (u32 i = 0; i < cpuinfo_get_l2_caches_count(); i++)
      max_line_size = std::max(max_line_size, cpuinfo_get_l2_cache(i)->line_size);
  }

  // Still 0 when the probe failed or reported no caches.
  if (max_line_size == 0)
  {
    ERROR_LOG("Cannot determine size of cache line. Continuing with expectation of {} byte lines.",
              EXPECTED_CACHE_LINE_SIZE);
  }
  else if (max_line_size != EXPECTED_CACHE_LINE_SIZE)
  {
    WARNING_LOG("Cache line size mismatch. This build was compiled with {} byte lines, but the system has {} byte "
                "lines.",
                EXPECTED_CACHE_LINE_SIZE, max_line_size);
  }
}

bool System::Internal::CPUThreadInitialize(Error* error)
{
  // Has to come first: the service switches tested below are read from g_settings.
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

// Both services are shut down whatever the settings say now, because they may have been switched
// off since they were started.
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

u32 System::ScaleTicksToOverclock(u32 ticks)
{
  // Rounded up, in 64 bits. A ratio too large for the 32-bit clock saturates rather than wrapping to a slow clock.
  const u64 numerator = g_settings.cpu_overclock_numerator;
  // A denominator of 0 counts as 1, which avoids a division by zero.
  const u64 denominator = std::max<u64>(g_settings.cpu_overclock_denominator, 1);
  // Adding denominator - 1 rounds up: 10 ticks at 1/3 give (10 + 2) / 3 = 4. A numerator of 0
  // gives 0 here, which the clamp below raises to 1.
  const u64 scaled = (static_cast<u64>(ticks) * numerator + (denominator - 1)) / denominator;
  return static_cast<u32>(std::clamp<u64>(scaled, 1, INT32_MAX));
}

// At a ratio of 3/2 the clock becomes 50803200 and the slice 5080320, still a tenth of a second.
// Without overclocking the stored ratio is ignored.
void System::UpdateTicksPerSecond()
{
  if (g_settings.cpu_overclock_active)
  {
    g_ticks_per_second = ScaleTicksToOverclock(MASTER_CLOCK);
    s_max_slice_ticks = ScaleTicksToOverclock(MASTER_MAX_SLICE_TICKS);
  }
  else
  {
    g_ticks_per_second = MASTER_CLOCK;
    s_max_slice_ticks = MASTER_MAX_SLICE_TICKS;
  }
}

void System::UpdateOverclock()
{
  // Must precede the notifications, or the devices would recompute from the old clock.
  UpdateTicksPerSecond();

  SPU::CPUClockChanged();
  CDROM::CPUClockChanged();
  if (g_gpu)
    g_gpu->CPUClockChanged();
  Timers::CPUClocksChanged();

  Internal::UpdateThrottlePeriod();
  Internal::ResetThrottler();
  if (Netplay::IsActive())
    Netplay::UpdateThrottlePeriod();
}

// Stand-ins until the settings application lands: g_settings keeps what it holds, and automatic runahead is never
// active.
void System::LoadSettings(bool display_osd_messages) {}

void System::ApplySettings(bool display_osd_messages)
{
  LoadSettings(display_osd_messages);
}

bool System::Internal::IsAutomaticRunaheadActive()
{
  return false;
}

// Stand-ins until rewind and runahead land.
bool System::Internal::IsReplayingRunahead()
{
  return false;
}

u32 System::Internal::GetRunaheadFrames()
{
  return 0;
}

// Stand-in until the frame loop lands: nothing to close without a machine, but the frame end still leaves the CPU's
// execution loop, as the host's message pump makes it do at every frame end.
void System::FrameDone()
{
  CPU::ExitExecution();
}

// Stand-ins until the system lifecycle lands: no machine is ever booted.
System::State System::GetState()
{
  return State::Shutdown;
}

bool System::IsValid()
{
  return false;
}

// True because GetState() is never Running here.
bool System::IsExecutionInterrupted()
{
  return true;
}

u32 System::GetFrameNumber()
{
  return 0;
}

u32 System::GetInternalFrameNumber()
{
  return 0;
}

bool System::Internal::IsLoadingFastForward()
{
  return false;
}

// Returns a reference, so the empty handle has to be a static that outlives the call.
const Threading::ThreadHandle& System::Internal::GetCPUThreadHandle()
{
  static const Threading::ThreadHandle no_thread;
  return no_thread;
}

SocketMultiplexer* System::Internal::GetExistingSocketMultiplexer()
{
  return nullptr;
}

void System::InterruptExecution() {}

bool System::ReloadGameSettings([[maybe_unused]] bool display_osd_messages)
{
  return false;
}

void System::UpdateMemoryCardTypes()
{
}

const BIOS::ImageInfo* System::GetBIOSImageInfo()
{
  return nullptr;
}

System::BootMode System::GetBootMode()
{
  return BootMode::None;
}

const std::string& System::GetExeOverride()
{
  static const std::string no_override;
  return no_override;
}

void System::ShutdownSystem([[maybe_unused]] bool save_resume_state)
{
}

const std::string& System::GetGameTitle()
{
  static const std::string no_title;
  return no_title;
}

// 0x1A2B gives "HASH-1A2B" and 0 gives "HASH-0".
std::string System::GetGameHashId(u64 hash)
{
  return fmt::format("HASH-{:X}", hash);
}

bool System::IsPaused()
{
  return false;
}

// Stand-ins until media capture lands: nothing is ever being captured.
MediaCapture* System::GetMediaCapture()
{
  return nullptr;
}

void System::StopMediaCapture()
{
}

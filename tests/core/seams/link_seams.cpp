/*
 * Stands between modules of the core and decides, call by call, whether a test double or the real
 * function gets the call. A wrapper looks up the recorder of its kind when it runs: with one
 * installed it notes the call or answers from the recorder's fields, otherwise it goes on through
 * QB_REAL. Constructing a recorder installs it and destroying it empties its slot. The three slots
 * are independent of each other, and dma_set_request and pal_region work without a recorder. Only
 * appends of on-screen messages are locked, as these may come from worker threads.
 */
#include "link_seams.h"

#include "common/types.h"

#include "util/imgui/imgui_manager.h"
#include "util/input/input_manager.h"
#include "util/platform_misc.h"

#include "core/cdrom/cdrom.h"
#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_core.h"
#include "core/gpu/gpu.h"
#include "core/hw/bus.h"
#include "core/hw/dma.h"
#include "core/hw/spu.h"
#include "core/hw/timers.h"
#include "core/services/achievements.h"
#include "core/services/pine_server.h"
#include "core/system/system.h"

class Error;

#include <fmt/format.h>

#include <cstddef>
#include <mutex>
#include <thread>

namespace LinkSeams
{
// Each slot points to one object and does not own it. A second recorder of the same kind would
// replace the first, and the end of either empties the slot, so keep one of a kind alive at a
// time.
static Recorder* s_recorder = nullptr;
static OSDRecorder* s_osd_recorder = nullptr;
static BootRecorder* s_boot_recorder = nullptr;
} // namespace LinkSeams

LinkSeams::Recorder::Recorder()
{
  s_recorder = this;
}

LinkSeams::Recorder::~Recorder()
{
  s_recorder = nullptr;
}

void LinkSeams::Recorder::Record(std::string name)
{
  // Stored before the callback runs, so on_call already finds the call at the end of the list. The
  // name it receives refers into calls and is valid only until the list next grows.
  calls.push_back(std::move(name));
  if (on_call)
    on_call(calls.back());
}

LinkSeams::Recorder* LinkSeams::GetRecorder()
{
  return s_recorder;
}

LinkSeams::OSDRecorder::OSDRecorder()
{
  s_osd_recorder = this;
}

LinkSeams::OSDRecorder::~OSDRecorder()
{
  s_osd_recorder = nullptr;
}

LinkSeams::OSDRecorder* LinkSeams::GetOSDRecorder()
{
  return s_osd_recorder;
}

LinkSeams::BootRecorder::BootRecorder()
{
  s_boot_recorder = this;
}

LinkSeams::BootRecorder::~BootRecorder()
{
  s_boot_recorder = nullptr;
}

LinkSeams::BootRecorder* LinkSeams::GetBootRecorder()
{
  return s_boot_recorder;
}

VOID_SEAM(System_FrameDone)
VOID_SEAM(CPU_DispatchInterrupt)
VOID_SEAM(Achievements_Initialize)
VOID_SEAM(Achievements_IdleUpdate)
VOID_SEAM(PINEServer_Shutdown)
VOID_SEAM(InputManager_PollSources)
VOID_SEAM(InputManager_CloseSources)
VOID_SEAM(System_SetRunaheadReplayFlag)

VOID_SEAM(SPU_CPUClockChanged)
VOID_SEAM(CDROM_CPUClockChanged)
QB_SEAM(GPU_CPUClockChanged, void, (GPU * gpu))
{
  // Written out because VOID_SEAM covers only functions without parameters; gpu is not part of the
  // record.
  if (LinkSeams::Recorder* recorder = LinkSeams::GetRecorder())
    recorder->Record(QB_SEAM_NAME(GPU_CPUClockChanged));
  else
    QB_REAL(GPU_CPUClockChanged)(gpu);
}
VOID_SEAM(Timers_CPUClocksChanged)
VOID_SEAM(CPU_CodeCache_ProcessShutdown)
VOID_SEAM(Bus_ReleaseMemory)

std::function<void(DMA::Channel, bool)> LinkSeams::dma_set_request;

QB_SEAM(DMA_SetRequest, void, (DMA::Channel channel, bool request))
{
  // An empty function tests false, so assigning {} hands the requests back to the controller.
  if (LinkSeams::dma_set_request)
    LinkSeams::dma_set_request(channel, request);
  else
    QB_REAL(DMA_SetRequest)(channel, request);
}

// Failing when named in Recorder::failing.
QB_SEAM(CPU_CodeCache_ProcessStartup, bool, (Error * error))
{
  LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
  if (!recorder)
    return QB_REAL(CPU_CodeCache_ProcessStartup)(error);
  recorder->Record("CPU::CodeCache::ProcessStartup");
  // With failing empty this returns true. A recorded failure leaves error untouched, so the caller
  // gets false without a text.
  return recorder->failing != "CPU::CodeCache::ProcessStartup";
}

QB_SEAM(Bus_AllocateMemory, bool, (bool export_shared_memory, Error* error))
{
  LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
  if (!recorder)
    return QB_REAL(Bus_AllocateMemory)(export_shared_memory, error);
  // The record carries the argument, as in "Bus::AllocateMemory(true)", but failing is compared
  // with the bare name, so set it without parentheses.
  recorder->Record(fmt::format("Bus::AllocateMemory({})", export_shared_memory));
  return recorder->failing != "Bus::AllocateMemory";
}

// The page size a test asks for, else the host's.
QB_SEAM(PlatformMisc_GetRuntimePageSize, size_t, ())
{
  // The query is answered without being recorded, so it never shows up in a test's list of calls.
  LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
  return (recorder && recorder->page_size.has_value()) ? *recorder->page_size
                                                       : QB_REAL(PlatformMisc_GetRuntimePageSize)();
}

// Functions with arguments record them too.
QB_SEAM(PINEServer_Initialize, void, (u16 slot))
{
  if (LinkSeams::Recorder* recorder = LinkSeams::GetRecorder())
    recorder->Record(fmt::format("PINEServer::Initialize({})", slot));
  else
    QB_REAL(PINEServer_Initialize)(slot);
}

QB_SEAM(Achievements_Shutdown, void, (bool allow_cancel))
{
  if (LinkSeams::Recorder* recorder = LinkSeams::GetRecorder())
    recorder->Record(fmt::format("Achievements::Shutdown({})", allow_cancel));
  else
    QB_REAL(Achievements_Shutdown)(allow_cancel);
}

QB_SEAM(System_ReloadGameSettings, bool, (bool display_osd_messages))
{
  LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
  if (!recorder)
    return QB_REAL(System_ReloadGameSettings)(display_osd_messages);
  recorder->Record(fmt::format("System::ReloadGameSettings({})", display_osd_messages));
  // False for every recorded call, whatever failing holds.
  return false;
}

// The recorder taking a message from the calling thread, if any.
static LinkSeams::OSDRecorder* GetOSDRecorderForThisThread()
{
  LinkSeams::OSDRecorder* recorder = LinkSeams::GetOSDRecorder();
  // The null test comes first because the rest reads the recorder. A null result makes the wrapper
  // pass the message on, so by default a worker's messages still reach the real function.
  if (!recorder || (!recorder->include_other_threads && recorder->thread != std::this_thread::get_id()))
    return nullptr;
  return recorder;
}

// Two threads can append at once when include_other_threads is set. The recorder is looked up
// before the lock is taken, so it must outlive any thread that may still post.
static std::mutex s_osd_mutex;

QB_SEAM(Host_AddKeyedOSDMessage, void, (std::string key, std::string message, float duration))
{
  if (LinkSeams::OSDRecorder* recorder = GetOSDRecorderForThisThread())
  {
    const std::lock_guard lock(s_osd_mutex);
    recorder->messages.push_back({std::move(key), std::string(), std::move(message), duration});
  }
  else
    QB_REAL(Host_AddKeyedOSDMessage)(std::move(key), std::move(message), duration);
}

QB_SEAM(Host_AddIconOSDMessage, void, (std::string key, const char* icon, std::string message, float duration))
{
  if (LinkSeams::OSDRecorder* recorder = GetOSDRecorderForThisThread())
  {
    const std::lock_guard lock(s_osd_mutex);
    // A null icon becomes an empty string, since a std::string must not be built from null.
    recorder->messages.push_back({std::move(key), icon ? icon : "", std::move(message), duration});
  }
  else
    QB_REAL(Host_AddIconOSDMessage)(std::move(key), icon, std::move(message), duration);
}

QB_SEAM(System_GetBootMode, System::BootMode, ())
{
  const LinkSeams::BootRecorder* recorder = LinkSeams::GetBootRecorder();
  return recorder ? static_cast<System::BootMode>(recorder->boot_mode) : QB_REAL(System_GetBootMode)();
}

QB_SEAM(System_GetExeOverride, const std::string&, ())
{
  const LinkSeams::BootRecorder* recorder = LinkSeams::GetBootRecorder();
  // Both branches name an existing string, so no temporary is made. The reference points into the
  // recorder and must not be kept beyond its life.
  return recorder ? recorder->exe_override : QB_REAL(System_GetExeOverride)();
}

QB_SEAM(System_ShutdownSystem, void, (bool save_resume_state))
{
  if (LinkSeams::BootRecorder* recorder = LinkSeams::GetBootRecorder())
    recorder->shutdowns.push_back(save_resume_state);
  else
    QB_REAL(System_ShutdownSystem)(save_resume_state);
}

std::optional<bool> LinkSeams::pal_region;

QB_SEAM(System_IsPALRegion, bool, ())
{
  // Tests for a value, not for true: a stored false answers "not PAL", while an empty optional
  // asks the system.
  return LinkSeams::pal_region.has_value() ? *LinkSeams::pal_region : QB_REAL(System_IsPALRegion)();
}

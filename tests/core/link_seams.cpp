/*
 * Intercepts emulator functions at link time, so that tests can watch or fake them. The pairs
 * follow the linker's --wrap convention: a call to the wrapped symbol lands in __wrap_, and
 * __real_ names the genuine definition. The wrappers written out here look for a live recorder or
 * hook and answer from it, and otherwise pass the call on. Recorders register themselves when
 * constructed and withdraw when destroyed, so the lifetime of the object marks the part of a test
 * that is faked.
 */
#include "link_seams.h"

#include "common/types.h"

class Error;

#include <fmt/format.h>

#include <cstddef>

namespace LinkSeams
{
// Non-owning, with one slot for each kind of recorder. Only one object of a kind should be alive
// at a time, because a second one takes over the slot and the destructor of either empties it.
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

// Stores the entry before running on_call, so the callback already finds it in calls. It is handed
// calls.back() because name has been moved from. The callback runs inside the intercepted call,
// before the wrapper returns its result.
void LinkSeams::Recorder::Record(std::string name)
{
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

// The first argument is the mangled symbol in the Itanium C++ ABI: _ZN6System9FrameDoneEv is
// System::FrameDone(), with the length before each part and v for an empty parameter list. A
// change of name or parameters changes the symbol, and the entry has to follow.
VOID_SEAM(_ZN6System9FrameDoneEv, "System::FrameDone")
VOID_SEAM(_ZN3CPU17DispatchInterruptEv, "CPU::DispatchInterrupt")
VOID_SEAM(_ZN12Achievements10InitializeEv, "Achievements::Initialize")
VOID_SEAM(_ZN12Achievements10IdleUpdateEv, "Achievements::IdleUpdate")
VOID_SEAM(_ZN10PINEServer8ShutdownEv, "PINEServer::Shutdown")
VOID_SEAM(_ZN12InputManager11PollSourcesEv, "InputManager::PollSources")
VOID_SEAM(_ZN12InputManager12CloseSourcesEv, "InputManager::CloseSources")

VOID_SEAM(_ZN3SPU15CPUClockChangedEv, "SPU::CPUClockChanged")
VOID_SEAM(_ZN5CDROM15CPUClockChangedEv, "CDROM::CPUClockChanged")
VOID_SEAM(_ZN3GPU15CPUClockChangedEv, "GPU::CPUClockChanged")
VOID_SEAM(_ZN6Timers16CPUClocksChangedEv, "Timers::CPUClocksChanged")
VOID_SEAM(_ZN3CPU9CodeCache15ProcessShutdownEv, "CPU::CodeCache::ProcessShutdown")
VOID_SEAM(_ZN3Bus13ReleaseMemoryEv, "Bus::ReleaseMemory")

std::function<void(DMA::Channel, bool)> LinkSeams::dma_set_request;

// extern "C" stops the compiler from mangling these names again. The linker matches by name only,
// so the parameter list has to be kept equal to the real function by hand.
extern "C" void __real__ZN3DMA10SetRequestENS_7ChannelEb(DMA::Channel channel, bool request);
extern "C" void __wrap__ZN3DMA10SetRequestENS_7ChannelEb(DMA::Channel channel, bool request)
{
  // This seam does not depend on a recorder. While the hook is set, the real DMA controller sees
  // nothing of the request.
  if (LinkSeams::dma_set_request)
    LinkSeams::dma_set_request(channel, request);
  else
    __real__ZN3DMA10SetRequestENS_7ChannelEb(channel, request);
}

// Failing when named in Recorder::failing.
extern "C" bool __real__ZN3CPU9CodeCache14ProcessStartupEP5Error(Error* error);
extern "C" bool __wrap__ZN3CPU9CodeCache14ProcessStartupEP5Error(Error* error)
{
  LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
  if (!recorder)
    return __real__ZN3CPU9CodeCache14ProcessStartupEP5Error(error);
  recorder->Record("CPU::CodeCache::ProcessStartup");
  // On failure false is returned and error is left as the caller passed it.
  return recorder->failing != "CPU::CodeCache::ProcessStartup";
}

extern "C" bool __real__ZN3Bus14AllocateMemoryEbP5Error(bool export_shared_memory, Error* error);
extern "C" bool __wrap__ZN3Bus14AllocateMemoryEbP5Error(bool export_shared_memory, Error* error)
{
  LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
  if (!recorder)
    return __real__ZN3Bus14AllocateMemoryEbP5Error(export_shared_memory, error);
  recorder->Record(fmt::format("Bus::AllocateMemory({})", export_shared_memory));
  // The log entry carries the argument, as in "Bus::AllocateMemory(true)", but failing is compared
  // with the bare name. A result of true does not mean that memory exists: nothing is allocated
  // while a recorder is alive.
  return recorder->failing != "Bus::AllocateMemory";
}

// The page size a test asks for, else the host's.
extern "C" size_t __real__ZN12PlatformMisc18GetRuntimePageSizeEv();
extern "C" size_t __wrap__ZN12PlatformMisc18GetRuntimePageSizeEv()
{
  LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
  // A live recorder alone is not enough here: without a page_size the real query still runs. The
  // call is not recorded in either case.
  return (recorder && recorder->page_size.has_value()) ? *recorder->page_size
                                                       : __real__ZN12PlatformMisc18GetRuntimePageSizeEv();
}

// Functions with arguments record them too.
extern "C" void __real__ZN10PINEServer10InitializeEt(u16 slot);
extern "C" void __wrap__ZN10PINEServer10InitializeEt(u16 slot)
{
  if (LinkSeams::Recorder* recorder = LinkSeams::GetRecorder())
    recorder->Record(fmt::format("PINEServer::Initialize({})", slot));
  else
    __real__ZN10PINEServer10InitializeEt(slot);
}

extern "C" void __real__ZN12Achievements8ShutdownEb(bool allow_cancel);
extern "C" void __wrap__ZN12Achievements8ShutdownEb(bool allow_cancel)
{
  if (LinkSeams::Recorder* recorder = LinkSeams::GetRecorder())
    recorder->Record(fmt::format("Achievements::Shutdown({})", allow_cancel));
  else
    __real__ZN12Achievements8ShutdownEb(allow_cancel);
}

extern "C" bool __real__ZN6System18ReloadGameSettingsEb(bool display_osd_messages);
extern "C" bool __wrap__ZN6System18ReloadGameSettingsEb(bool display_osd_messages)
{
  LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
  if (!recorder)
    return __real__ZN6System18ReloadGameSettingsEb(display_osd_messages);
  recorder->Record(fmt::format("System::ReloadGameSettings({})", display_osd_messages));
  // Fixed answer, whatever failing holds. No settings are reloaded while a recorder is alive.
  return false;
}

// The symbol spells out std::string as std::__cxx11::basic_string, so it fits libstdc++ with its
// C++11 string ABI and no other standard library.
extern "C" void __real__ZN4Host18AddKeyedOSDMessageENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES5_f(
    std::string key, std::string message, float duration);
extern "C" void __wrap__ZN4Host18AddKeyedOSDMessageENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES5_f(
    std::string key, std::string message, float duration)
{
  // This variant has no icon, so the second field stays empty and both OSD functions can share one
  // message layout.
  if (LinkSeams::OSDRecorder* recorder = LinkSeams::GetOSDRecorder())
    recorder->messages.push_back({std::move(key), std::string(), std::move(message), duration});
  else
    __real__ZN4Host18AddKeyedOSDMessageENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEES5_f(
        std::move(key), std::move(message), duration);
}

extern "C" void __real__ZN4Host17AddIconOSDMessageENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPKcS5_f(
    std::string key, const char* icon, std::string message, float duration);
extern "C" void __wrap__ZN4Host17AddIconOSDMessageENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPKcS5_f(
    std::string key, const char* icon, std::string message, float duration)
{
  // A null icon is stored as an empty string, since building a string from a null pointer is
  // undefined.
  if (LinkSeams::OSDRecorder* recorder = LinkSeams::GetOSDRecorder())
    recorder->messages.push_back({std::move(key), icon ? icon : "", std::move(message), duration});
  else
    __real__ZN4Host17AddIconOSDMessageENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPKcS5_f(
        std::move(key), icon, std::move(message), duration);
}

// System::BootMode is a 32-bit enumeration.
extern "C" unsigned __real__ZN6System11GetBootModeEv();
extern "C" unsigned __wrap__ZN6System11GetBootModeEv()
{
  const LinkSeams::BootRecorder* recorder = LinkSeams::GetBootRecorder();
  return recorder ? recorder->boot_mode : __real__ZN6System11GetBootModeEv();
}

extern "C" const std::string& __real__ZN6System14GetExeOverrideB5cxx11Ev();
// The reference points into the recorder while one is alive, so it must not be kept beyond the
// recorder's lifetime. B5cxx11 in the symbol is the ABI tag for the std::string return type.
extern "C" const std::string& __wrap__ZN6System14GetExeOverrideB5cxx11Ev()
{
  const LinkSeams::BootRecorder* recorder = LinkSeams::GetBootRecorder();
  return recorder ? recorder->exe_override : __real__ZN6System14GetExeOverrideB5cxx11Ev();
}

extern "C" void __real__ZN6System14ShutdownSystemEb(bool save_resume_state);
extern "C" void __wrap__ZN6System14ShutdownSystemEb(bool save_resume_state)
{
  // The system keeps running. One entry is kept per request, so a test can check both how often a
  // shutdown was asked for and with which flag.
  if (LinkSeams::BootRecorder* recorder = LinkSeams::GetBootRecorder())
    recorder->shutdowns.push_back(save_resume_state);
  else
    __real__ZN6System14ShutdownSystemEb(save_resume_state);
}

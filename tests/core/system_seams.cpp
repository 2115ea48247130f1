/*
 * Replaces subsystem entry points at link time so that the system code can be tested without the
 * devices behind it. With the linker's wrap option, a call to a symbol lands in its __wrap_
 * function, while __real_ reaches the genuine one. Two independent switches decide what happens:
 * an installed LinkSeams::Recorder logs calls and can make a named one fail, and an installed
 * ScopedControls supplies disc images, a disc change answer and a database entry. With neither
 * installed, the wrappers written out here pass straight through to the real functions.
 */
#include "system_seams.h"

#include "common/error.h"
#include "common/types.h"

#include "util/cd_image.h"
#include "util/state_wrapper.h"

#include "core/gpu.h"

#include "link_seams.h"

#include <string>

namespace SystemSeams
{
// Not owned. Points at the live ScopedControls, or is null when none is installed, in which case
// the wrappers below use the real functions.
static Controls* s_controls = nullptr;
}

SystemSeams::ScopedControls::ScopedControls()
{
  // The object registers its own address, so it must stay where it is until destroyed.
  s_controls = this;
}

SystemSeams::ScopedControls::~ScopedControls()
{
  // Clears the pointer instead of restoring an earlier one, so scopes must not be nested: after an
  // inner scope ends, the outer one is no longer in effect.
  s_controls = nullptr;
}

SystemSeams::Controls* SystemSeams::GetControls()
{
  return s_controls;
}

// The first argument is the Itanium C++ mangled symbol and must match the real function exactly.
// In _ZN3CPU5ResetEv, 3CPU and 5Reset are names prefixed with their lengths, E closes the nested
// name and v means no parameters, giving CPU::Reset(). Renaming such a function or changing its
// parameters changes the symbol, so the entry here and the linker's wrap option have to follow.
VOID_SEAM(_ZN12TimingEvents10InitializeEv, "TimingEvents::Initialize")
VOID_SEAM(_ZN12TimingEvents5ResetEv, "TimingEvents::Reset")
VOID_SEAM(_ZN12TimingEvents8ShutdownEv, "TimingEvents::Shutdown")
VOID_SEAM(_ZN12ParallelPort5ResetEv, "ParallelPort::Reset")
VOID_SEAM(_ZN12ParallelPort8ShutdownEv, "ParallelPort::Shutdown")
VOID_SEAM(_ZN3CPU10InitializeEv, "CPU::Initialize")
VOID_SEAM(_ZN3CPU5ResetEv, "CPU::Reset")
VOID_SEAM(_ZN3CPU8ShutdownEv, "CPU::Shutdown")
VOID_SEAM(_ZN3Bus5ResetEv, "Bus::Reset")
VOID_SEAM(_ZN3Bus8ShutdownEv, "Bus::Shutdown")
VOID_SEAM(_ZN3CPU9CodeCache10InitializeEv, "CPU::CodeCache::Initialize")
VOID_SEAM(_ZN3CPU9CodeCache5ResetEv, "CPU::CodeCache::Reset")
VOID_SEAM(_ZN3CPU9CodeCache22InvalidateAllRAMBlocksEv, "CPU::CodeCache::InvalidateAllRAMBlocks")
VOID_SEAM(_ZN3CPU9CodeCache8ShutdownEv, "CPU::CodeCache::Shutdown")
VOID_SEAM(_ZN3GTE17UpdateAspectRatioEv, "GTE::UpdateAspectRatio")
VOID_SEAM(_ZN3CPU4PGXP10InitializeEv, "CPU::PGXP::Initialize")
VOID_SEAM(_ZN3CPU4PGXP8ShutdownEv, "CPU::PGXP::Shutdown")
VOID_SEAM(_ZN3DMA10InitializeEv, "DMA::Initialize")
VOID_SEAM(_ZN3DMA5ResetEv, "DMA::Reset")
VOID_SEAM(_ZN3DMA8ShutdownEv, "DMA::Shutdown")
VOID_SEAM(_ZN5CDROM10InitializeEv, "CDROM::Initialize")
VOID_SEAM(_ZN5CDROM5ResetEv, "CDROM::Reset")
VOID_SEAM(_ZN5CDROM8ShutdownEv, "CDROM::Shutdown")
VOID_SEAM(_ZN3Pad10InitializeEv, "Pad::Initialize")
VOID_SEAM(_ZN3Pad5ResetEv, "Pad::Reset")
VOID_SEAM(_ZN3Pad8ShutdownEv, "Pad::Shutdown")
VOID_SEAM(_ZN6Timers10InitializeEv, "Timers::Initialize")
VOID_SEAM(_ZN6Timers5ResetEv, "Timers::Reset")
VOID_SEAM(_ZN6Timers8ShutdownEv, "Timers::Shutdown")
VOID_SEAM(_ZN3SPU10InitializeEv, "SPU::Initialize")
VOID_SEAM(_ZN3SPU5ResetEv, "SPU::Reset")
VOID_SEAM(_ZN3SPU8ShutdownEv, "SPU::Shutdown")
VOID_SEAM(_ZN4MDEC10InitializeEv, "MDEC::Initialize")
VOID_SEAM(_ZN4MDEC5ResetEv, "MDEC::Reset")
VOID_SEAM(_ZN4MDEC8ShutdownEv, "MDEC::Shutdown")
VOID_SEAM(_ZN3SIO10InitializeEv, "SIO::Initialize")
VOID_SEAM(_ZN3SIO5ResetEv, "SIO::Reset")
VOID_SEAM(_ZN3SIO8ShutdownEv, "SIO::Shutdown")
VOID_SEAM(_ZN5PCDrv10InitializeEv, "PCDrv::Initialize")
VOID_SEAM(_ZN5PCDrv5ResetEv, "PCDrv::Reset")
VOID_SEAM(_ZN5PCDrv8ShutdownEv, "PCDrv::Shutdown")
VOID_SEAM(_ZN19InterruptController5ResetEv, "InterruptController::Reset")
VOID_SEAM(_ZN14PostProcessing10InitializeEv, "PostProcessing::Initialize")
VOID_SEAM(_ZN14PostProcessing8ShutdownEv, "PostProcessing::Shutdown")
VOID_SEAM(_ZN12Achievements11ResetClientEv, "Achievements::ResetClient")
VOID_SEAM(_ZN4Host16OnSystemStartingEv, "Host::OnSystemStarting")
VOID_SEAM(_ZN4Host15OnSystemStartedEv, "Host::OnSystemStarted")
VOID_SEAM(_ZN4Host14OnSystemPausedEv, "Host::OnSystemPaused")
VOID_SEAM(_ZN4Host15OnSystemResumedEv, "Host::OnSystemResumed")
VOID_SEAM(_ZN4Host17OnSystemDestroyedEv, "Host::OnSystemDestroyed")
VOID_SEAM(_ZN4Host18OnIdleStateChangedEv, "Host::OnIdleStateChanged")
VOID_SEAM(_ZN4Host16ReleaseGPUDeviceEv, "Host::ReleaseGPUDevice")
VOID_SEAM(_ZN4Host19ReleaseRenderWindowEv, "Host::ReleaseRenderWindow")
VOID_SEAM(_ZN4Host9FrameDoneEv, "Host::FrameDone")
VOID_SEAM(_ZN4Host23PumpMessagesOnCPUThreadEv, "Host::PumpMessagesOnCPUThread")
VOID_SEAM(_ZN9GDBServer8ShutdownEv, "GDBServer::Shutdown")
VOID_SEAM(_ZN8SaveSync13SyncAndReportEv, "SaveSync::SyncAndReport")
VOID_SEAM(_ZN4MDEC8EndFrameEv, "MDEC::EndFrame")
VOID_SEAM(_ZN3SPU22GeneratePendingSamplesEv, "SPU::GeneratePendingSamples")
VOID_SEAM(_ZN12Achievements11FrameUpdateEv, "Achievements::FrameUpdate")
VOID_SEAM(_ZN12FullscreenUI15OnSystemStartedEv, "FullscreenUI::OnSystemStarted")
VOID_SEAM(_ZN12FullscreenUI14OnSystemPausedEv, "FullscreenUI::OnSystemPaused")
VOID_SEAM(_ZN12FullscreenUI15OnSystemResumedEv, "FullscreenUI::OnSystemResumed")
VOID_SEAM(_ZN12FullscreenUI17OnSystemDestroyedEv, "FullscreenUI::OnSystemDestroyed")
VOID_SEAM(_ZN12InputManager14PauseVibrationEv, "InputManager::PauseVibration")
VOID_SEAM(_ZN19SaveStateSelectorUI5ClearEv, "SaveStateSelectorUI::Clear")
VOID_SEAM(_ZN19TextureReplacements8ShutdownEv, "TextureReplacements::Shutdown")

// Failing when named in Recorder::failing.
extern "C" bool __real__ZN3Bus10InitializeEv();
// C linkage keeps the name as spelled, without a second round of mangling, so that the linker can
// pair it with the wrapped symbol. The linker does not compare types, so the parameters and return
// type must be kept equal to the real function's by hand.
extern "C" bool __wrap__ZN3Bus10InitializeEv()
{
  LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
  if (!recorder)
    return __real__ZN3Bus10InitializeEv();
  // Recorded before the failure is decided, so a call made to fail still shows up in the log.
  recorder->Record("Bus::Initialize");
  // The name in failing has to equal the recorded name character for character, otherwise the call
  // succeeds.
  return recorder->failing != "Bus::Initialize";
}

extern "C" bool __real__ZN12ParallelPort10InitializeEP5Error(Error* error);
// Unlike Bus::Initialize, this one reports a reason through its Error argument, so the simulated
// failure has to fill it in as well.
extern "C" bool __wrap__ZN12ParallelPort10InitializeEP5Error(Error* error)
{
  LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
  if (!recorder)
    return __real__ZN12ParallelPort10InitializeEP5Error(error);
  recorder->Record("ParallelPort::Initialize");
  if (recorder->failing != "ParallelPort::Initialize")
    return true;
  // A fixed text that a test can look for to see whether the message reaches the caller of the
  // boot.
  Error::SetStringView(error, "The parallel port device failed.");
  return false;
}

// A device's state section: recorded (and failing when named in Recorder::failing) while a recorder is installed, so
// that a stream holds only what the system itself writes.
#define SYSTEM_STATE_SEAM(mangled, display_name)                                                                       \
  extern "C" bool __real_##mangled(StateWrapper& sw);                                                                  \
  extern "C" bool __wrap_##mangled(StateWrapper& sw)                                                                   \
  {                                                                                                                    \
    LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();                                                          \
    if (!recorder)                                                                                                     \
      return __real_##mangled(sw);                                                                                     \
    recorder->Record(display_name);                                                                                    \
    return recorder->failing != display_name;                                                                          \
  }

// The macro pastes the symbol after __real_ and __wrap_, which gives a double underscore as in
// __wrap__ZN3CPU7DoStateER12StateWrapper. The ending ER12StateWrapper encodes a single
// StateWrapper reference, so only functions with exactly that parameter list fit this macro. A
// simulated failure shows in the return value alone, because the wrapper is not touched while
// recording.
SYSTEM_STATE_SEAM(_ZN3CPU7DoStateER12StateWrapper, "CPU::DoState")
SYSTEM_STATE_SEAM(_ZN3Bus7DoStateER12StateWrapper, "Bus::DoState")
SYSTEM_STATE_SEAM(_ZN3DMA7DoStateER12StateWrapper, "DMA::DoState")
SYSTEM_STATE_SEAM(_ZN19InterruptController7DoStateER12StateWrapper, "InterruptController::DoState")
SYSTEM_STATE_SEAM(_ZN5CDROM7DoStateER12StateWrapper, "CDROM::DoState")
SYSTEM_STATE_SEAM(_ZN6Timers7DoStateER12StateWrapper, "Timers::DoState")
SYSTEM_STATE_SEAM(_ZN3SPU7DoStateER12StateWrapper, "SPU::DoState")
SYSTEM_STATE_SEAM(_ZN4MDEC7DoStateER12StateWrapper, "MDEC::DoState")
SYSTEM_STATE_SEAM(_ZN3SIO7DoStateER12StateWrapper, "SIO::DoState")
SYSTEM_STATE_SEAM(_ZN12ParallelPort7DoStateER12StateWrapper, "ParallelPort::DoState")
SYSTEM_STATE_SEAM(_ZN12TimingEvents7DoStateER12StateWrapper, "TimingEvents::DoState")
SYSTEM_STATE_SEAM(_ZN12Achievements7DoStateER12StateWrapper, "Achievements::DoState")

extern "C" bool __real__ZN3Pad7DoStateER12StateWrapperb(StateWrapper& sw, bool is_memory_state);
// Written out because of the additional bool, which is the final b in the symbol. Its value is not
// recorded, so the log does not tell the two kinds of state apart.
extern "C" bool __wrap__ZN3Pad7DoStateER12StateWrapperb(StateWrapper& sw, bool is_memory_state)
{
  LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
  if (!recorder)
    return __real__ZN3Pad7DoStateER12StateWrapperb(sw, is_memory_state);
  recorder->Record("Pad::DoState");
  return recorder->failing != "Pad::DoState";
}

namespace
{
// Stands in for the renderer while calls are recorded.
class RecordingGPU final : public GPU
{
public:
  ~RecordingGPU() override
  {
    // Makes the moment of destruction visible in the log, so its order relative to the subsystem
    // shutdown calls can be checked.
    if (LinkSeams::Recorder* recorder = LinkSeams::GetRecorder())
      recorder->Record("GPU destroyed");
  }

  void Reset(bool clear_vram) override
  {
    if (LinkSeams::Recorder* recorder = LinkSeams::GetRecorder())
      recorder->Record(clear_vram ? "GPU::Reset(true)" : "GPU::Reset(false)");
  }

  bool DoState(StateWrapper& sw, GPUTexture** host_texture, bool update_display) override
  {
    LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
    // There is no real renderer to fall back on here, so nothing is read or written and the result
    // just reflects whether the stream has already failed. The texture and display arguments are
    // ignored in both cases.
    if (!recorder)
      return !sw.HasError();
    recorder->Record("GPU::DoState");
    return recorder->failing != "GPU::DoState";
  }

  void FlushRender() override
  {
    if (LinkSeams::Recorder* recorder = LinkSeams::GetRecorder())
      recorder->Record("GPU::FlushRender");
  }
};
} // namespace

extern "C" std::unique_ptr<GPU> __real__ZN3GPU22CreateSoftwareRendererEv();
extern "C" std::unique_ptr<GPU> __wrap__ZN3GPU22CreateSoftwareRendererEv()
{
  LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
  if (!recorder)
    return __real__ZN3GPU22CreateSoftwareRendererEv();
  recorder->Record("GPU::CreateSoftwareRenderer");
  if (recorder->failing == "GPU::CreateSoftwareRenderer")
    return {};
  return std::make_unique<RecordingGPU>();
}

extern "C" std::unique_ptr<CDImage> __real__ZN7CDImage4OpenEPKcbP5Error(const char* path, bool allow_patches,
                                                                        Error* error);
// Depends on the controls and not on the recorder, so opening an image leaves no entry in the log.
// allow_patches is not passed to the test's callback.
extern "C" std::unique_ptr<CDImage> __wrap__ZN7CDImage4OpenEPKcbP5Error(const char* path, bool allow_patches,
                                                                        Error* error)
{
  SystemSeams::Controls* controls = SystemSeams::GetControls();
  // Installed controls without a callback still open the real path, so a test can set other
  // controls and keep using image files.
  if (!controls || !controls->open_image)
    return __real__ZN7CDImage4OpenEPKcbP5Error(path, allow_patches, error);

  std::unique_ptr<CDImage> image = controls->open_image(path);
  // A callback refuses a path by returning null. The error then names that path: for "a.cue" it
  // reads "No test image for 'a.cue'."
  if (!image)
    Error::SetStringFmt(error, "No test image for '{}'.", path);
  return image;
}

extern "C" bool __real__ZN5CDROM22IsWaitingForDiscChangeEv();
extern "C" bool __wrap__ZN5CDROM22IsWaitingForDiscChangeEv()
{
  SystemSeams::Controls* controls = SystemSeams::GetControls();
  // Installed controls always answer here, even if the test never set the flag. The other two
  // overrides take effect only once their member is set.
  return controls ? controls->waiting_for_disc_change : __real__ZN5CDROM22IsWaitingForDiscChangeEv();
}

extern "C" const GameDatabase::Entry*
__real__ZN12GameDatabase22GetEntryForGameDetailsERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEm(
    const std::string& serial, u64 hash);
// The symbol spells out libstdc++'s std::__cxx11::basic_string, and its final m stands for
// unsigned long. It therefore matches only with that library's string type and where u64 is
// unsigned long.
extern "C" const GameDatabase::Entry*
__wrap__ZN12GameDatabase22GetEntryForGameDetailsERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEm(
    const std::string& serial, u64 hash)
{
  SystemSeams::Controls* controls = SystemSeams::GetControls();
  // A set entry is returned for any serial and hash, and must outlive whatever keeps the pointer.
  // Null means "not overridden" and leads to the real lookup, so it cannot be used to simulate a
  // game that is absent from the database.
  if (controls && controls->database_entry)
    return controls->database_entry;
  return __real__ZN12GameDatabase22GetEntryForGameDetailsERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEm(
      serial, hash);
}

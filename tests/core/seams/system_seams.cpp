/*
 * Cuts the system's start, reset, state and shutdown sequences off from the devices and host
 * services they drive, so that a test can check their order and their failure paths. Two
 * independent switches decide what a call does. An installed LinkSeams::Recorder notes the call's
 * name and makes it succeed unless that name is the one in its failing field. A live
 * ScopedControls object supplies answers for hardcore mode, disc images, disc changes and the game
 * database. With neither in force, calls go to the real functions.
 */
#include "system_seams.h"

#include "common/error.h"
#include "common/types.h"

#include "util/cd_image/cd_image.h"
#include "util/input/input_manager.h"
#include "util/postprocessing/postprocessing.h"
#include "util/state_wrapper.h"

#include "core/cdrom/cdrom.h"
#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_core.h"
#include "core/cpu/cpu_pgxp.h"
#include "core/cpu/gte.h"
#include "core/gpu/gpu.h"
#include "core/gpu/texture_replacements.h"
#include "core/hw/bus.h"
#include "core/hw/dma.h"
#include "core/hw/interrupt_controller.h"
#include "core/hw/mdec.h"
#include "core/hw/parallel_port.h"
#include "core/hw/pcdrv.h"
#include "core/hw/sio.h"
#include "core/hw/spu.h"
#include "core/hw/timers.h"
#include "core/input/pad.h"
#include "core/services/achievements.h"
#include "core/services/gdb_server.h"
#include "core/services/save_sync.h"
#include "core/system/game_database.h"
#include "core/system/host.h"
#include "core/system/timing_event.h"
#include "core/ui/fullscreen_ui.h"
#include "core/ui/imgui_overlays.h"

#include "link_seams.h"

#include <string>

namespace SystemSeams
{
// Points at the Controls base of the last ScopedControls constructed. Any destructor clears it, so
// nested objects do not restore the outer one.
static Controls* s_controls = nullptr;
}

SystemSeams::ScopedControls::ScopedControls()
{
  s_controls = this;
}

SystemSeams::ScopedControls::~ScopedControls()
{
  s_controls = nullptr;
}

SystemSeams::Controls* SystemSeams::GetControls()
{
  return s_controls;
}

// These seams are given by name alone: they have no result that a test could choose, so naming one
// of them in the recorder's failing field does not make it fail. Functions that can report failure
// are written out further down.
VOID_SEAM(TimingEvents_Initialize)
VOID_SEAM(TimingEvents_Reset)
VOID_SEAM(TimingEvents_Shutdown)
VOID_SEAM(ParallelPort_Reset)
VOID_SEAM(ParallelPort_Shutdown)
VOID_SEAM(CPU_Initialize)
VOID_SEAM(CPU_Reset)
VOID_SEAM(CPU_Shutdown)
VOID_SEAM(Bus_Reset)
VOID_SEAM(Bus_Shutdown)
VOID_SEAM(CPU_CodeCache_Initialize)
VOID_SEAM(CPU_CodeCache_Reset)
VOID_SEAM(CPU_CodeCache_InvalidateAllRAMBlocks)
VOID_SEAM(CPU_CodeCache_Shutdown)
VOID_SEAM(GTE_UpdateAspectRatio)
VOID_SEAM(CPU_PGXP_Initialize)
VOID_SEAM(CPU_PGXP_Shutdown)
VOID_SEAM(DMA_Initialize)
VOID_SEAM(DMA_Reset)
VOID_SEAM(DMA_Shutdown)
VOID_SEAM(CDROM_Initialize)
VOID_SEAM(CDROM_Reset)
VOID_SEAM(CDROM_Shutdown)
VOID_SEAM(Pad_Initialize)
VOID_SEAM(Pad_Reset)
VOID_SEAM(Pad_Shutdown)
VOID_SEAM(Timers_Initialize)
VOID_SEAM(Timers_Reset)
VOID_SEAM(Timers_Shutdown)
VOID_SEAM(SPU_Initialize)
VOID_SEAM(SPU_Reset)
VOID_SEAM(SPU_Shutdown)
VOID_SEAM(MDEC_Initialize)
VOID_SEAM(MDEC_Reset)
VOID_SEAM(MDEC_Shutdown)
VOID_SEAM(SIO_Initialize)
VOID_SEAM(SIO_Reset)
VOID_SEAM(SIO_Shutdown)
VOID_SEAM(PCDrv_Initialize)
VOID_SEAM(PCDrv_Reset)
VOID_SEAM(PCDrv_Shutdown)
VOID_SEAM(InterruptController_Reset)
VOID_SEAM(PostProcessing_Initialize)
VOID_SEAM(PostProcessing_Shutdown)
VOID_SEAM(Achievements_ResetClient)
VOID_SEAM(Host_OnSystemStarting)
VOID_SEAM(Host_OnSystemStarted)
VOID_SEAM(Host_OnSystemPaused)
VOID_SEAM(Host_OnSystemResumed)
VOID_SEAM(Host_OnSystemDestroyed)
VOID_SEAM(Host_OnIdleStateChanged)
VOID_SEAM(Host_ReleaseGPUDevice)
VOID_SEAM(Host_ReleaseRenderWindow)
VOID_SEAM(Host_FrameDone)
VOID_SEAM(Host_PumpMessagesOnCPUThread)
VOID_SEAM(GDBServer_Shutdown)
VOID_SEAM(SaveSync_SyncAndReport)
VOID_SEAM(SaveSync_SyncAndReportInBackground)
VOID_SEAM(MDEC_EndFrame)
VOID_SEAM(SPU_GeneratePendingSamples)
VOID_SEAM(Achievements_FrameUpdate)
VOID_SEAM(FullscreenUI_OnSystemStarted)
VOID_SEAM(FullscreenUI_OnSystemPaused)
VOID_SEAM(FullscreenUI_OnSystemResumed)
VOID_SEAM(FullscreenUI_OnSystemDestroyed)
VOID_SEAM(InputManager_PauseVibration)
VOID_SEAM(SaveStateSelectorUI_Clear)
VOID_SEAM(TextureReplacements_Shutdown)

// Failing when named in Recorder::failing.
QB_SEAM(Bus_Initialize, bool, ())
{
  LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
  if (!recorder)
    return QB_REAL(Bus_Initialize)();
  // Recorded before the verdict, so a failing initialisation still appears in the sequence as its
  // last attempted step.
  recorder->Record("Bus::Initialize");
  return recorder->failing != "Bus::Initialize";
}

QB_SEAM(ParallelPort_Initialize, bool, (Error * error))
{
  LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
  if (!recorder)
    return QB_REAL(ParallelPort_Initialize)(error);
  recorder->Record("ParallelPort::Initialize");
  if (recorder->failing != "ParallelPort::Initialize")
    return true;
  // The failing path also fills in the error, so a test can follow this text to wherever the
  // caller reports it.
  Error::SetStringView(error, "The parallel port device failed.");
  return false;
}

// A device's state section: recorded (and failing when named in Recorder::failing) while a recorder is installed, so
// that a stream holds only what the system itself writes.
#define SYSTEM_STATE_SEAM(id)                                                                                          \
  QB_SEAM(id, bool, (StateWrapper & sw))                                                                               \
  {                                                                                                                    \
    LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();                                                          \
    if (!recorder)                                                                                                     \
      return QB_REAL(id)(sw);                                                                                          \
    recorder->Record(QB_SEAM_NAME(id));                                                                                \
    return recorder->failing != QB_SEAM_NAME(id);                                                                      \
  }

// On the recorded path sw is neither read nor written, so a section takes up no bytes when saving
// and expects none when loading, and the two directions stay in step. A forced failure returns
// false without marking an error on the stream.
SYSTEM_STATE_SEAM(CPU_DoState)
SYSTEM_STATE_SEAM(Bus_DoState)
SYSTEM_STATE_SEAM(DMA_DoState)
SYSTEM_STATE_SEAM(InterruptController_DoState)
SYSTEM_STATE_SEAM(CDROM_DoState)
SYSTEM_STATE_SEAM(Timers_DoState)
SYSTEM_STATE_SEAM(SPU_DoState)
SYSTEM_STATE_SEAM(MDEC_DoState)
SYSTEM_STATE_SEAM(SIO_DoState)
SYSTEM_STATE_SEAM(ParallelPort_DoState)
SYSTEM_STATE_SEAM(TimingEvents_DoState)
SYSTEM_STATE_SEAM(Achievements_DoState)

QB_SEAM(Pad_DoState, bool, (StateWrapper & sw, bool is_memory_state))
{
  // Written out because the macro above only fits sections whose sole argument is the stream. The
  // recorded name leaves out is_memory_state, so both kinds of state look the same in the
  // sequence.
  LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
  if (!recorder)
    return QB_REAL(Pad_DoState)(sw, is_memory_state);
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
    // The recorder is looked up in every method that records instead of being kept as a member,
    // because this object may outlive the recorder under which it was created.
    if (LinkSeams::Recorder* recorder = LinkSeams::GetRecorder())
      recorder->Record("GPU destroyed");
  }

  void Reset(bool clear_vram) override
  {
    // The argument is part of the recorded text, so a test can tell a reset that clears VRAM from
    // one that keeps it.
    if (LinkSeams::Recorder* recorder = LinkSeams::GetRecorder())
      recorder->Record(clear_vram ? "GPU::Reset(true)" : "GPU::Reset(false)");
  }

  bool DoState(StateWrapper& sw, GPUTexture** host_texture, bool update_display) override
  {
    LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
    // With the recorder gone there is no failing name to consult, so the result only reflects
    // whether the stream already carries an error. host_texture is not written on any path.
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

  // This renderer has no worker thread, so there is no handle to give and callers receive null.
  Threading::ThreadHandle* GetSWThread() override { return nullptr; }
  bool IsHardwareRenderer() const override { return false; }
  void UpdateDisplay() override {}
};
} // namespace

QB_SEAM(GPU_CreateSoftwareRenderer, std::unique_ptr<GPU>, ())
{
  LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
  if (!recorder)
    return QB_REAL(GPU_CreateSoftwareRenderer)();
  recorder->Record("GPU::CreateSoftwareRenderer");
  // An empty pointer is how creation failure is reported here. The attempt has already been
  // recorded, but no "GPU destroyed" entry follows because no object was made.
  if (recorder->failing == "GPU::CreateSoftwareRenderer")
    return {};
  return std::make_unique<RecordingGPU>();
}

QB_SEAM(Achievements_IsHardcoreModeActive, bool, ())
{
  SystemSeams::Controls* controls = SystemSeams::GetControls();
  // Read afresh on each call, so a change of the field, by the test or by the asynchronous
  // confirmation below, shows in the next query.
  return controls ? controls->hardcore_mode_active : QB_REAL(Achievements_IsHardcoreModeActive)();
}

QB_SEAM(Achievements_ConfirmHardcoreModeDisable, bool, (const char* trigger))
{
  SystemSeams::Controls* controls = SystemSeams::GetControls();
  // Only gives the answer. Unlike the asynchronous form it leaves hardcore_mode_active as it was,
  // so a test that approves here still sees the mode as active until it changes the field itself.
  return controls ? controls->hardcore_disable_approved : QB_REAL(Achievements_ConfirmHardcoreModeDisable)(trigger);
}

QB_SEAM(Achievements_ConfirmHardcoreModeDisableAsync, void, (const char* trigger, std::function<void(bool)> callback))
{
  SystemSeams::Controls* controls = SystemSeams::GetControls();
  if (!controls)
    return QB_REAL(Achievements_ConfirmHardcoreModeDisableAsync)(trigger, std::move(callback));

  // Counted whichever way the answer goes, so a test can also check that no question was asked.
  controls->hardcore_async_questions++;
  // The mode has to be left before the callback runs, since code inside the callback may query it
  // again and would otherwise still find it active. A refusal leaves the field untouched.
  if (controls->hardcore_disable_approved)
    controls->hardcore_mode_active = false;
  // The answer arrives before this function returns, so no message loop has to be pumped to
  // receive it.
  callback(controls->hardcore_disable_approved);
}

QB_SEAM(CDImage_Open, std::unique_ptr<CDImage>, (const char* path, bool allow_patches, Error* error))
{
  SystemSeams::Controls* controls = SystemSeams::GetControls();
  // Live controls without an open_image function do not block images: the call then goes to the
  // real function.
  if (!controls || !controls->open_image)
    return QB_REAL(CDImage_Open)(path, allow_patches, error);

  // allow_patches is not handed to the test's function. A null result becomes an ordinary open
  // failure: for path "a.cue" the error reads "No test image for 'a.cue'."
  std::unique_ptr<CDImage> image = controls->open_image(path);
  if (!image)
    Error::SetStringFmt(error, "No test image for '{}'.", path);
  return image;
}

QB_SEAM(CDROM_IsWaitingForDiscChange, bool, ())
{
  SystemSeams::Controls* controls = SystemSeams::GetControls();
  return controls ? controls->waiting_for_disc_change : QB_REAL(CDROM_IsWaitingForDiscChange)();
}

QB_SEAM(GameDatabase_GetEntryForGameDetails, const GameDatabase::Entry*, (const std::string& serial, u64 hash))
{
  SystemSeams::Controls* controls = SystemSeams::GetControls();
  // The same entry is returned whatever serial and hash are asked for. Null means "not set" and
  // passes the call on, so it cannot stand for a game that the database does not know.
  if (controls && controls->database_entry)
    return controls->database_entry;
  return QB_REAL(GameDatabase_GetEntryForGameDetails)(serial, hash);
}

/*
 * Replaces the functions that applying settings and creating a device call into, so that a test
 * can read the sequence of calls as text. Two pieces of global state steer this: the Controls
 * installed here, which hold canned answers, and the recorder kept by LinkSeams. Most seams record
 * only while both are present and then skip the real function, so its effects do not happen. The
 * OSD message seams and the host's device creation look at LinkSeams alone for their recorder.
 * With neither installed, most calls go straight through.
 */
#include "apply_seams.h"

#include "common/error.h"
#include "common/memmap.h"
#include "common/settings_interface.h"

#include "util/audio/audio_stream.h"
#include "util/gpu_device/gpu_device.h"
#include "util/imgui/imgui_manager.h"
#include "util/input/input_manager.h"
#include "util/postprocessing/postprocessing.h"

#include "core/cdrom/cdrom.h"
#include "core/cpu/cpu_core.h"
#include "core/gpu/texture_replacements.h"
#include "core/hw/parallel_port.h"
#include "core/hw/spu.h"
#include "core/input/controller.h"
#include "core/input/controller_auto_setup.h"
#include "core/input/multitap.h"
#include "core/services/achievements.h"
#include "core/services/cheats.h"
#include "core/services/gdb_server.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"
#include "core/ui/fullscreen_ui.h"

#include "link_seams.h"

#include <fmt/format.h>

#include <mutex>

class CheatList;
class Multitap;
struct Settings;

namespace ApplySeams
{
// Not owned: it points at the controls object that a test keeps alive.
static Controls* s_controls = nullptr;
}

ApplySeams::ScopedControls::ScopedControls()
{
  // One set of controls at a time. The destructor clears the pointer and does not bring back an
  // earlier set.
  s_controls = this;
}

ApplySeams::ScopedControls::~ScopedControls()
{
  s_controls = nullptr;
}

ApplySeams::Controls* ApplySeams::GetControls()
{
  return s_controls;
}

namespace
{
// Calls are recorded only while controls are in force too, so that the recorded flows of other tests stay as they
// were.
LinkSeams::Recorder* GetRecorder()
{
  // A null result is the signal to pass a call on, so installing a recorder alone leaves the seams
  // that use this helper on the real path.
  return ApplySeams::GetControls() ? LinkSeams::GetRecorder() : nullptr;
}
} // namespace

// The choice to fail is fixed here, because creation happens later, inside code the test does not
// call directly.
ApplySeams::TestGPUDevice::TestGPUDevice(RenderAPI api, bool fail_create)
    : FakeGPUDevice(api), m_fail_create(fail_create)
{
}

bool ApplySeams::TestGPUDevice::UpdateWindow()
{
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record("GPUDevice::UpdateWindow");
  // The test's answer is given whether or not the call was recorded.
  return update_window_result;
}

void ApplySeams::TestGPUDevice::ResizeWindow(s32 new_window_width, s32 new_window_height, float new_window_scale)
{
  // The new size is only logged. This override does not store it, so it does not change the
  // device's own size.
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record(
        fmt::format("GPUDevice::ResizeWindow({}, {}, {})", new_window_width, new_window_height, new_window_scale));
}

bool ApplySeams::TestGPUDevice::CreateDevice(std::string_view adapter, bool threaded_presentation,
                                             std::optional<bool> exclusive_fullscreen_control,
                                             FeatureMask disabled_features, Error* error)
{
  // Refuses with a fixed text, which a test can look for wherever the error ends up.
  if (m_fail_create)
  {
    Error::SetStringView(error, "The test device refused.");
    return false;
  }
  // Success without making anything: adapter, presentation and feature arguments are all ignored.
  return true;
}

void ApplySeams::TestGPUDevice::DestroyDevice()
{
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record("GPUDevice::Destroy");
}

namespace
{
// Stands in for every controller type: records what the system asks of it.
class RecordingController final : public Controller
{
public:
  // The requested type is kept so that GetType answers like a real controller of that type, and
  // code comparing it with the settings sees a match.
  RecordingController(ControllerType type, u32 index) : Controller(index), m_type(type) {}

  ControllerType GetType() const override { return m_type; }

  void Reset() override
  {
    // Pads are numbered from one in the log: index 0 reads Pad1.
    if (LinkSeams::Recorder* recorder = GetRecorder())
      recorder->Record(fmt::format("Controller::Reset(Pad{})", m_index + 1));
  }

  void LoadSettings(const SettingsInterface& si, const char* section, bool initial) override
  {
    // No setting is read. The section name and the initial flag are what a test can check.
    if (LinkSeams::Recorder* recorder = GetRecorder())
      recorder->Record(fmt::format("Controller::LoadSettings({}, {})", section, initial));
  }

private:
  ControllerType m_type;
};

const char* RendererName(GPURenderer renderer)
{
  return Settings::GetRendererName(renderer);
}
} // namespace

// A void() function: recorded while a recorder and controls are installed, else passed on.
#define APPLY_VOID_SEAM(id)                                                                                            \
  QB_SEAM(id, void, ())                                                                                                \
  {                                                                                                                    \
    if (LinkSeams::Recorder* recorder = GetRecorder())                                                                 \
      recorder->Record(QB_SEAM_NAME(id));                                                                              \
    else                                                                                                               \
      QB_REAL(id)();                                                                                                   \
  }

// A void function of one argument, recorded with the argument formatted.
#define APPLY_VOID_SEAM_1(id, type)                                                                                    \
  QB_SEAM(id, void, (type arg))                                                                                        \
  {                                                                                                                    \
    if (LinkSeams::Recorder* recorder = GetRecorder())                                                                 \
      recorder->Record(fmt::format("{}({})", QB_SEAM_NAME(id), arg));                                                  \
    else                                                                                                               \
      QB_REAL(id)(arg);                                                                                                \
  }

// A void function of the old settings record, recorded by name.
#define APPLY_SETTINGS_SEAM(id)                                                                                        \
  QB_SEAM(id, void, (const Settings& old_settings))                                                                    \
  {                                                                                                                    \
    if (LinkSeams::Recorder* recorder = GetRecorder())                                                                 \
      recorder->Record(QB_SEAM_NAME(id));                                                                              \
    else                                                                                                               \
      QB_REAL(id)(old_settings);                                                                                       \
  }

// While recording, none of the functions listed here runs, so state they would have changed stays
// as it was. A bare entry logs only its name, an entry with one argument adds the value in
// brackets, and a settings entry logs its name without the old settings it received.
APPLY_VOID_SEAM(ImGuiManager_Shutdown)
APPLY_VOID_SEAM(ImGuiManager_DestroyOverlayTextures)
APPLY_VOID_SEAM(ImGuiManager_WindowResized)
APPLY_VOID_SEAM(FullscreenUI_Shutdown)
APPLY_VOID_SEAM(System_InvalidateDisplay)
APPLY_VOID_SEAM(System_HostDisplayResized)
APPLY_VOID_SEAM(System_ClearMemorySaveStates)
APPLY_VOID_SEAM(PostProcessing_UpdateSettings)
APPLY_VOID_SEAM(System_UpdateGamePatches)
APPLY_VOID_SEAM(System_ResetPerformanceCounters)
APPLY_VOID_SEAM(System_UpdateControllers)
APPLY_VOID_SEAM(System_UpdateMemoryCardTypes)
APPLY_VOID_SEAM(System_UpdatePerGameMemoryCards)
APPLY_VOID_SEAM(SPU_RecreateOutputStream)
APPLY_VOID_SEAM(System_UpdateSpeedLimiterState)
APPLY_VOID_SEAM(System_UpdateMemorySaveStateSettings)
APPLY_VOID_SEAM(System_UpdateOverclock)
APPLY_VOID_SEAM(System_UpdateDisplayVSync)
APPLY_VOID_SEAM(TextureReplacements_Reload)
APPLY_VOID_SEAM(CPU_ExecutionModeChanged)
APPLY_VOID_SEAM_1(ImGuiManager_SetGlobalScale, float)
APPLY_VOID_SEAM_1(ImGuiManager_SetShowOSDMessages, bool)
APPLY_VOID_SEAM_1(CDROM_SetReadaheadSectors, u32)
APPLY_SETTINGS_SEAM(FullscreenUI_CheckForConfigChanges)
APPLY_SETTINGS_SEAM(Achievements_UpdateSettings)
APPLY_SETTINGS_SEAM(Host_CheckForSettingsChanges)
APPLY_SETTINGS_SEAM(ParallelPort_UpdateSettings)

QB_SEAM(GDBServer_Initialize, bool, (u16 port))
{
  // Reports success without opening the port, so the caller goes on as if the server were
  // listening.
  if (LinkSeams::Recorder* recorder = GetRecorder())
  {
    recorder->Record(fmt::format("{}({})", QB_SEAM_NAME(GDBServer_Initialize), port));
    return true;
  }
  return QB_REAL(GDBServer_Initialize)(port);
}

QB_SEAM(System_LoadCheatList, bool, ())
{
  LinkSeams::Recorder* recorder = GetRecorder();
  // While recording, the answer is false, so the caller takes the path for no list loaded.
  if (!recorder)
    return QB_REAL(System_LoadCheatList)();
  recorder->Record("System::LoadCheatList");
  return false;
}

QB_SEAM(System_SetCheatList, void, (std::unique_ptr<CheatList> cheats))
{
  // The log tells a list from none but not what is in it. When recorded, the list is destroyed on
  // return, since the parameter owns it.
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record(cheats ? "System::SetCheatList(list)" : "System::SetCheatList(none)");
  else
    QB_REAL(System_SetCheatList)(std::move(cheats));
}

QB_SEAM(System_UpdateGameSettingsLayer, bool, ())
{
  LinkSeams::Recorder* recorder = GetRecorder();
  if (!recorder)
    return QB_REAL(System_UpdateGameSettingsLayer)();
  // False tells the caller that the recorded call did not succeed in updating the layer, and no
  // layer is touched.
  recorder->Record("System::UpdateGameSettingsLayer");
  return false;
}

QB_SEAM(System_RecreateGPU, void, (GPURenderer renderer, bool force_recreate_device, bool update_display))
{
  // update_display is not part of the text, so two calls that differ only there look alike in the
  // log.
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record(fmt::format("System::RecreateGPU({}, {})", RendererName(renderer), force_recreate_device));
  else
    QB_REAL(System_RecreateGPU)(renderer, force_recreate_device, update_display);
}

QB_SEAM(AudioStream_SetOutputVolume, void, (AudioStream * self, u32 volume))
{
  // The stream is not touched while recording. Only the volume shows, not which stream it was
  // meant for.
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record(fmt::format("AudioStream::SetOutputVolume({})", volume));
  else
    QB_REAL(AudioStream_SetOutputVolume)(self, volume);
}

QB_SEAM(Multitap_SetEnable, void, (Multitap * self, bool enable, u32 base_index))
{
  // The object is not named in the log, so base_index is the one clue to which multitap was
  // called.
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record(fmt::format("Multitap::SetEnable({}, {})", enable, base_index));
  else
    QB_REAL(Multitap_SetEnable)(self, enable, base_index);
}

QB_SEAM(Host_RemoveKeyedOSDMessage, void, (std::string key))
{
  // Needs the OSD recorder but no controls, unlike the seams around it. The key is moved into the
  // list, so the removal is seen there and not on screen.
  if (LinkSeams::OSDRecorder* recorder = LinkSeams::GetOSDRecorder())
    recorder->removed_keys.push_back(std::move(key));
  else
    QB_REAL(Host_RemoveKeyedOSDMessage)(std::move(key));
}

QB_SEAM(InputManager_ReloadSources, void, (SettingsInterface & si, std::unique_lock<std::mutex>& lock))
{
  // When recorded, the lock is neither released nor taken, so the caller gets it back exactly as
  // it passed it.
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record("InputManager::ReloadSources");
  else
    QB_REAL(InputManager_ReloadSources)(si, lock);
}

QB_SEAM(InputManager_ReloadBindings, void,
        (SettingsInterface & si, SettingsInterface& binding_si, SettingsInterface& hotkey_si))
{
  // Keeps addresses, not copies, to show which layers supplied bindings and hotkeys. Compare them
  // with known interfaces, and follow them only while those are alive. This happens with controls
  // alone, in which case the real reload runs as well.
  if (ApplySeams::Controls* controls = ApplySeams::GetControls())
    controls->binding_reloads.emplace_back(&binding_si, &hotkey_si);
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record("InputManager::ReloadBindings");
  else
    QB_REAL(InputManager_ReloadBindings)(si, binding_si, hotkey_si);
}

QB_SEAM(System_LoadInputBindings, void, (SettingsInterface & si, std::unique_lock<std::mutex>& lock))
{
  // When recorded, si goes unread and the lock keeps its state.
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record("System::LoadInputBindings");
  else
    QB_REAL(System_LoadInputBindings)(si, lock);
}

// Every controller is a recording one, so that tests see what the system asks of the controllers it attached.
QB_SEAM(Controller_Create, std::unique_ptr<Controller>, (ControllerType type, u32 index))
{
  // Logged before the check for None, so emptying a port shows up too. The type's info is
  // dereferenced, so a type passed while recording must have an entry.
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record(
        fmt::format("Controller::Create({}, Pad{})", Controller::GetControllerInfo(type)->name, index + 1));
  if (type == ControllerType::None)
    return {};
  // Made even when nothing records. Without a recorder its Reset and LoadSettings simply do
  // nothing.
  return std::make_unique<RecordingController>(type, index);
}

QB_SEAM(System_GetGamePatchNames, std::vector<std::string>, (std::string_view serial))
{
  if (ApplySeams::Controls* controls = ApplySeams::GetControls())
  {
    // The count lets a test see whether names were fetched again or reused. The same names are
    // given for every serial.
    controls->game_patch_name_calls++;
    return controls->game_patch_names;
  }
  return QB_REAL(System_GetGamePatchNames)(serial);
}

QB_SEAM(System_LoadGamePatchList, bool, (std::string_view serial, CheatList* list))
{
  // Controls alone are not enough: until the test sets this function, the real patch list is
  // loaded.
  if (ApplySeams::Controls* controls = ApplySeams::GetControls(); controls && controls->load_game_patch_list)
    return controls->load_game_patch_list(serial, list);
  return QB_REAL(System_LoadGamePatchList)(serial, list);
}

QB_SEAM(ControllerAutoSetup_CreateInputProfile, std::unique_ptr<SettingsInterface>,
        (const SettingsInterface& base, u16 supported_controllers, std::string* message))
{
  // The base settings are not handed on, so the test's function builds its profile from the
  // supported controllers alone. It may fill in the message as the real one does through the same
  // pointer.
  if (ApplySeams::Controls* controls = ApplySeams::GetControls(); controls && controls->create_input_profile)
    return controls->create_input_profile(supported_controllers, message);
  return QB_REAL(ControllerAutoSetup_CreateInputProfile)(base, supported_controllers, message);
}

QB_SEAM(System_SaveStateToFile, bool, (const char* path, Error* error, bool backup))
{
  ApplySeams::Controls* controls = ApplySeams::GetControls();
  // Depends on the controls only. No recorder is needed, and the call does not appear in the
  // recorded flow.
  if (!controls)
    return QB_REAL(System_SaveStateToFile)(path, error, backup);

  // Added before the outcome is decided, so failed saves are listed as well.
  controls->saved_states.emplace_back(path);
  // An empty error text means success. Nothing is written to disk, so the path must not be
  // expected to exist afterwards.
  if (controls->save_state_error.empty())
    return true;
  Error::SetStringView(error, controls->save_state_error);
  return false;
}

QB_SEAM(MemMap_CreateSharedMemory, void*, (const char* name, size_t size, Error* error))
{
  ApplySeams::Controls* controls = ApplySeams::GetControls();
  // Here an empty error text leads to the real allocation, whereas in the save seam above it fakes
  // success. The mapping is real unless a failure was asked for.
  if (!controls || controls->shared_memory_error.empty())
    return QB_REAL(MemMap_CreateSharedMemory)(name, size, error);

  // A null pointer together with the error text is the failure the caller sees. No memory was
  // reserved, so there is nothing to release.
  Error::SetStringView(error, controls->shared_memory_error);
  return nullptr;
}

QB_SEAM(GPUDevice_CreateDeviceForAPI, std::unique_ptr<GPUDevice>, (RenderAPI api))
{
  // This is where a test slips in its own device: the function gets the requested API and its
  // result is returned unchanged. Unset, the real factory runs.
  if (ApplySeams::Controls* controls = ApplySeams::GetControls(); controls && controls->create_device)
    return controls->create_device(api);
  return QB_REAL(GPUDevice_CreateDeviceForAPI)(api);
}

// Recorded in every recorded flow: a boot's device creation is part of its order.
QB_SEAM(Host_CreateGPUDevice, bool, (RenderAPI api, Error* error))
{
  ApplySeams::Controls* controls = ApplySeams::GetControls();
  // This choice wins over recording: the real function runs and no Host::CreateGPUDevice entry is
  // added here. The seams beneath it still apply.
  if (controls && controls->real_gpu_device_creation)
    return QB_REAL(Host_CreateGPUDevice)(api, error);

  // Asks LinkSeams directly. The local helper would drop the entry from flows recorded without
  // controls.
  LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
  // With no recorder the answer is success, yet no device exists. The real function is reached
  // only through the flag above.
  if (!recorder)
    return true;

  recorder->Record(fmt::format("Host::CreateGPUDevice({})", GPUDevice::RenderAPIToString(api)));
  // The failing step is matched by its bare name, without the API in brackets that the log entry
  // carries. Any other name, or none, lets this step succeed.
  if (recorder->failing != "Host::CreateGPUDevice")
    return true;
  Error::SetStringView(error, "The render device failed.");
  return false;
}

QB_SEAM(ImGuiManager_Initialize, bool, (float global_scale, bool show_osd_messages, Error* error))
{
  LinkSeams::Recorder* recorder = GetRecorder();
  // Unlike the host's device creation above, a missing recorder here means the real start-up, not
  // a pretended success.
  if (!recorder)
    return QB_REAL(ImGuiManager_Initialize)(global_scale, show_osd_messages, error);

  // Logged before the failure check, so a step told to fail still appears in the flow, followed by
  // whatever clean-up the caller does.
  recorder->Record(fmt::format("ImGuiManager::Initialize({}, {})", global_scale, show_osd_messages));
  if (recorder->failing != "ImGuiManager::Initialize")
    return true;
  Error::SetStringView(error, "No fonts.");
  return false;
}

// Recorded with its arguments, then passed on, so that a test device still comes up.
QB_SEAM(GPUDevice_Create, bool,
        (GPUDevice * self, std::string_view adapter, std::string_view shader_cache_path, u32 shader_cache_version,
         bool debug_device, GPUVSyncMode vsync, bool allow_present_throttle, bool threaded_presentation,
         std::optional<bool> exclusive_fullscreen_control, GPUDevice::FeatureMask disabled_features, Error* error))
{
  // The vsync mode and the throttle flag are left out of the text, so a test cannot see them here.
  // The exclusive setting has three states, true, false and none for unset. Disabled features are
  // in hex: a mask of 10 reads 0xA.
  if (LinkSeams::Recorder* recorder = GetRecorder())
  {
    recorder->Record(fmt::format(
        "GPUDevice::Create(adapter='{}', cache='{}', version={}, debug={}, threaded={}, "
        "exclusive={}, disabled=0x{:X})",
        adapter, shader_cache_path, shader_cache_version, debug_device, threaded_presentation,
        exclusive_fullscreen_control.has_value() ? (exclusive_fullscreen_control.value() ? "true" : "false") : "none",
        disabled_features));
  }
  // The result is the real one, with all arguments unchanged, so recording never alters whether
  // the device comes up.
  return QB_REAL(GPUDevice_Create)(self, adapter, shader_cache_path, shader_cache_version, debug_device, vsync,
                                   allow_present_throttle, threaded_presentation, exclusive_fullscreen_control,
                                   disabled_features, error);
}

// The running game from the controls, else the machine's.
#define APPLY_GAME_SEAM(id, type, field)                                                                               \
  QB_SEAM(id, type, ())                                                                                                \
  {                                                                                                                    \
    if (ApplySeams::Controls* controls = ApplySeams::GetControls(); controls && controls->game.has_value())            \
      return controls->game->field;                                                                                    \
    return QB_REAL(id)();                                                                                              \
  }

// The five seams switch together on whether a game is set, so an empty serial in a set game is
// returned as it is. The strings are returned by reference into the controls, so callers must not
// hold them after the game is replaced or the controls are gone.
APPLY_GAME_SEAM(System_GetDiscPath, const std::string&, path)
APPLY_GAME_SEAM(System_GetGameSerial, const std::string&, serial)
APPLY_GAME_SEAM(System_GetGameTitle, const std::string&, title)
APPLY_GAME_SEAM(System_GetGameDatabaseEntry, const GameDatabase::Entry*, entry)
APPLY_GAME_SEAM(System_Internal_IsGameTitleCustom, bool, custom_title)

QB_SEAM(Host_RequestResizeHostDisplay, void, (s32 width, s32 height))
{
  // When recorded, the request ends here and no resize follows from it.
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record(fmt::format("Host::RequestResizeHostDisplay({}, {})", width, height));
  else
    QB_REAL(Host_RequestResizeHostDisplay)(width, height);
}

// Messages without a key join the recorded ones with an empty key.
QB_SEAM(Host_AddOSDMessage, void, (std::string message, float duration))
{
  // Two empty strings fill the leading fields, which lets these messages share one list, in order
  // of arrival, with those that carry a key.
  if (LinkSeams::OSDRecorder* recorder = LinkSeams::GetOSDRecorder())
    recorder->messages.push_back({std::string(), std::string(), std::move(message), duration});
  else
    QB_REAL(Host_AddOSDMessage)(std::move(message), duration);
}

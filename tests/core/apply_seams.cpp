/*
 * Replaces selected program functions at link time, so that tests can see which ones a flow calls,
 * in what order, and can choose what some of them return. With the linker's --wrap option, calls
 * to a function land in its __wrap_ version, and __real_ names the original. Most wrappers log a
 * line and skip the original while both a recorder and a ScopedControls are in force, and
 * otherwise pass the call on. Others answer from fields of the controls, such as a callback, a
 * list or a running game. The test device and the recording controllers write to the same log,
 * which keeps one common order.
 */
#include "apply_seams.h"

#include "common/error.h"
#include "common/settings_interface.h"

#include "core/cheats.h"
#include "core/controller.h"
#include "core/settings.h"

#include "link_seams.h"

#include <fmt/format.h>

#include <mutex>

class CheatList;
// Handled only through a pointer here, so a declaration is enough.
class Multitap;
struct Settings;

namespace ApplySeams
{
// Null means that no test has controls in force, and wrappers that depend on them then behave like
// the originals. It points at an object owned by the test and is never deleted here.
static Controls* s_controls = nullptr;
}

// Puts this object's settings in force from construction to destruction. A test may still change
// its fields afterwards, since wrappers read them through the pointer at each call.
ApplySeams::ScopedControls::ScopedControls()
{
  s_controls = this;
}

ApplySeams::ScopedControls::~ScopedControls()
{
  // Clears the pointer instead of restoring an earlier one, so scopes must not be nested: after an
  // inner one ends, the outer one would no longer be in force.
  s_controls = nullptr;
}

// Callers must allow for null, which is returned outside the lifetime of a ScopedControls.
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
  return ApplySeams::GetControls() ? LinkSeams::GetRecorder() : nullptr;
}
} // namespace

// With fail_create set, the object is still constructed; the refusal comes later, from
// CreateDevice.
ApplySeams::TestGPUDevice::TestGPUDevice(RenderAPI api, bool fail_create) : m_fail_create(fail_create)
{
  m_render_api = api;
}

// The call is logged whatever the outcome, and the test picks the outcome through
// update_window_result, so a lost window can be played out without a real one.
bool ApplySeams::TestGPUDevice::UpdateWindow()
{
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record("GPUDevice::UpdateWindow");
  return update_window_result;
}

// Logs the requested size and scale and changes nothing: 640, 480 and 1.5 give
// "GPUDevice::ResizeWindow(640, 480, 1.5)".
void ApplySeams::TestGPUDevice::ResizeWindow(s32 new_window_width, s32 new_window_height, float new_window_scale)
{
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record(
        fmt::format("GPUDevice::ResizeWindow({}, {}, {})", new_window_width, new_window_height, new_window_scale));
}

// Ignores its arguments and opens no real device. The values a caller asked for can be seen in the
// line logged by the GPUDevice::Create wrapper instead.
bool ApplySeams::TestGPUDevice::CreateDevice(std::string_view adapter, bool threaded_presentation,
                                             std::optional<bool> exclusive_fullscreen_control,
                                             FeatureMask disabled_features, Error* error)
{
  if (m_fail_create)
  {
    // A failing device supplies a message too, so that the caller's error path has text to report.
    Error::SetStringView(error, "The test device refused.");
    return false;
  }
  return true;
}

void ApplySeams::TestGPUDevice::DestroyDevice()
{
  // The logged name is "GPUDevice::Destroy", not the name of this method, so expected logs have to
  // use that form.
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record("GPUDevice::Destroy");
}

namespace
{
// Stands in for every controller type: records what the system asks of it.
class RecordingController final : public Controller
{
public:
  // One class serves all controller types, so the requested type is kept for GetType to report
  // back. The index goes to the base class.
  RecordingController(ControllerType type, u32 index) : Controller(index), m_type(type) {}

  ControllerType GetType() const override { return m_type; }

  void Reset() override
  {
    // Indices count from zero but pads from one: index 0 is logged as Pad1.
    if (LinkSeams::Recorder* recorder = GetRecorder())
      recorder->Record(fmt::format("Controller::Reset(Pad{})", m_index + 1));
  }

  // Reads nothing from si. Only the section and the initial flag reach the log, with the flag
  // written as true or false.
  void LoadSettings(const SettingsInterface& si, const char* section, bool initial) override
  {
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
#define APPLY_VOID_SEAM(mangled, display_name)                                                                         \
  extern "C" void __real_##mangled();                                                                                  \
  extern "C" void __wrap_##mangled()                                                                                   \
  {                                                                                                                    \
    if (LinkSeams::Recorder* recorder = GetRecorder())                                                                 \
      recorder->Record(display_name);                                                                                  \
    else                                                                                                               \
      __real_##mangled();                                                                                              \
  }

// A void function of one argument, recorded with the argument formatted.
#define APPLY_VOID_SEAM_1(mangled, display_name, type)                                                                 \
  extern "C" void __real_##mangled(type arg);                                                                          \
  extern "C" void __wrap_##mangled(type arg)                                                                           \
  {                                                                                                                    \
    if (LinkSeams::Recorder* recorder = GetRecorder())                                                                 \
      recorder->Record(fmt::format("{}({})", display_name, arg));                                                      \
    else                                                                                                               \
      __real_##mangled(arg);                                                                                           \
  }

// A void function of the old settings record, recorded by name.
#define APPLY_SETTINGS_SEAM(mangled, display_name)                                                                     \
  extern "C" void __real_##mangled(const Settings& old_settings);                                                      \
  extern "C" void __wrap_##mangled(const Settings& old_settings)                                                       \
  {                                                                                                                    \
    if (LinkSeams::Recorder* recorder = GetRecorder())                                                                 \
      recorder->Record(display_name);                                                                                  \
    else                                                                                                               \
      __real_##mangled(old_settings);                                                                                  \
  }

// The first argument is the symbol the linker sees. In _ZN12ImGuiManager8ShutdownEv the numbers
// are the lengths of the names that follow, and the final v means no parameters. In the
// one-argument group the last letter gives the type: f for float, b for bool, j for u32 and t for
// u16, and it must agree with the macro's third argument. Return types are not part of these
// names, so the linker can't notice a function that does not return void; such functions need a
// wrapper written out below.
APPLY_VOID_SEAM(_ZN12ImGuiManager8ShutdownEv, "ImGuiManager::Shutdown")
APPLY_VOID_SEAM(_ZN12ImGuiManager22DestroyOverlayTexturesEv, "ImGuiManager::DestroyOverlayTextures")
APPLY_VOID_SEAM(_ZN12ImGuiManager13WindowResizedEv, "ImGuiManager::WindowResized")
APPLY_VOID_SEAM(_ZN12FullscreenUI8ShutdownEv, "FullscreenUI::Shutdown")
APPLY_VOID_SEAM(_ZN6System17InvalidateDisplayEv, "System::InvalidateDisplay")
APPLY_VOID_SEAM(_ZN6System18HostDisplayResizedEv, "System::HostDisplayResized")
APPLY_VOID_SEAM(_ZN6System21ClearMemorySaveStatesEv, "System::ClearMemorySaveStates")
APPLY_VOID_SEAM(_ZN14PostProcessing14UpdateSettingsEv, "PostProcessing::UpdateSettings")
APPLY_VOID_SEAM(_ZN6System17UpdateGamePatchesEv, "System::UpdateGamePatches")
APPLY_VOID_SEAM(_ZN6System24ResetPerformanceCountersEv, "System::ResetPerformanceCounters")
APPLY_VOID_SEAM(_ZN6System17UpdateControllersEv, "System::UpdateControllers")
APPLY_VOID_SEAM(_ZN6System21UpdateMemoryCardTypesEv, "System::UpdateMemoryCardTypes")
APPLY_VOID_SEAM(_ZN6System24UpdatePerGameMemoryCardsEv, "System::UpdatePerGameMemoryCards")
APPLY_VOID_SEAM(_ZN3SPU20RecreateOutputStreamEv, "SPU::RecreateOutputStream")
APPLY_VOID_SEAM(_ZN6System23UpdateSpeedLimiterStateEv, "System::UpdateSpeedLimiterState")
APPLY_VOID_SEAM(_ZN6System29UpdateMemorySaveStateSettingsEv, "System::UpdateMemorySaveStateSettings")
APPLY_VOID_SEAM(_ZN6System15UpdateOverclockEv, "System::UpdateOverclock")
APPLY_VOID_SEAM(_ZN6System18UpdateDisplayVSyncEv, "System::UpdateDisplayVSync")
APPLY_VOID_SEAM(_ZN19TextureReplacements6ReloadEv, "TextureReplacements::Reload")
APPLY_VOID_SEAM(_ZN3CPU20ExecutionModeChangedEv, "CPU::ExecutionModeChanged")
APPLY_VOID_SEAM_1(_ZN12ImGuiManager14SetGlobalScaleEf, "ImGuiManager::SetGlobalScale", float)
APPLY_VOID_SEAM_1(_ZN12ImGuiManager18SetShowOSDMessagesEb, "ImGuiManager::SetShowOSDMessages", bool)
APPLY_VOID_SEAM_1(_ZN5CDROM19SetReadaheadSectorsEj, "CDROM::SetReadaheadSectors", u32)
APPLY_VOID_SEAM_1(_ZN9GDBServer10InitializeEt, "GDBServer::Initialize", u16)
APPLY_SETTINGS_SEAM(_ZN12FullscreenUI21CheckForConfigChangesERK8Settings, "FullscreenUI::CheckForConfigChanges")
APPLY_SETTINGS_SEAM(_ZN12Achievements14UpdateSettingsERK8Settings, "Achievements::UpdateSettings")
APPLY_SETTINGS_SEAM(_ZN4Host23CheckForSettingsChangesERK8Settings, "Host::CheckForSettingsChanges")
APPLY_SETTINGS_SEAM(_ZN12ParallelPort14UpdateSettingsERK8Settings, "ParallelPort::UpdateSettings")

extern "C" bool __real__ZN6System13LoadCheatListEv();
// Returns a bool, so the void macros don't fit. While recording, false tells the caller that no
// list was loaded, and the original has no chance to change any cheat state.
extern "C" bool __wrap__ZN6System13LoadCheatListEv()
{
  LinkSeams::Recorder* recorder = GetRecorder();
  if (!recorder)
    return __real__ZN6System13LoadCheatListEv();
  recorder->Record("System::LoadCheatList");
  return false;
}

// Takes ownership of the list in either case. When recorded, the list is not installed and is
// destroyed with the parameter; otherwise it is moved on to the original. The log shows only
// whether there was a list, not what it held.
extern "C" void
__real__ZN6System12SetCheatListESt10unique_ptrI9CheatListSt14default_deleteIS1_EE(std::unique_ptr<CheatList> cheats);
extern "C" void
__wrap__ZN6System12SetCheatListESt10unique_ptrI9CheatListSt14default_deleteIS1_EE(std::unique_ptr<CheatList> cheats)
{
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record(cheats ? "System::SetCheatList(list)" : "System::SetCheatList(none)");
  else
    __real__ZN6System12SetCheatListESt10unique_ptrI9CheatListSt14default_deleteIS1_EE(std::move(cheats));
}

// While recording, callers are told false and the settings layer stays as it was.
extern "C" bool __real__ZN6System23UpdateGameSettingsLayerEv();
extern "C" bool __wrap__ZN6System23UpdateGameSettingsLayerEv()
{
  LinkSeams::Recorder* recorder = GetRecorder();
  if (!recorder)
    return __real__ZN6System23UpdateGameSettingsLayerEv();
  recorder->Record("System::UpdateGameSettingsLayer");
  return false;
}

// Keeps the present GPU when recorded, so what follows in the flow still runs with the old one.
// The log holds the renderer's name and the force flag; update_display is passed on to the
// original but is not logged.
extern "C" void __real__ZN6System11RecreateGPUE11GPURendererbb(GPURenderer renderer, bool force_recreate_device,
                                                               bool update_display);
extern "C" void __wrap__ZN6System11RecreateGPUE11GPURendererbb(GPURenderer renderer, bool force_recreate_device,
                                                               bool update_display)
{
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record(fmt::format("System::RecreateGPU({}, {})", RendererName(renderer), force_recreate_device));
  else
    __real__ZN6System11RecreateGPUE11GPURendererbb(renderer, force_recreate_device, update_display);
}

// A member function receives its object as a hidden first argument, so the C version spells it out
// as self. Leaving it out would shift volume into the wrong place.
extern "C" void __real__ZN11AudioStream15SetOutputVolumeEj(AudioStream* self, u32 volume);
extern "C" void __wrap__ZN11AudioStream15SetOutputVolumeEj(AudioStream* self, u32 volume)
{
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record(fmt::format("AudioStream::SetOutputVolume({})", volume));
  else
    __real__ZN11AudioStream15SetOutputVolumeEj(self, volume);
}

// The object itself is not logged, so base_index is all that tells one multitap from another:
// enabling with base index 4 gives "Multitap::SetEnable(true, 4)".
extern "C" void __real__ZN8Multitap9SetEnableEbj(Multitap* self, bool enable, u32 base_index);
extern "C" void __wrap__ZN8Multitap9SetEnableEbj(Multitap* self, bool enable, u32 base_index)
{
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record(fmt::format("Multitap::SetEnable({}, {})", enable, base_index));
  else
    __real__ZN8Multitap9SetEnableEbj(self, enable, base_index);
}

// Depends on the OSD recorder alone, so it captures keys in tests without controls as well.
// Removals go to a list of their own and do not appear in the call log.
extern "C" void
__real__ZN4Host21RemoveKeyedOSDMessageENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(std::string key);
extern "C" void
__wrap__ZN4Host21RemoveKeyedOSDMessageENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(std::string key)
{
  if (LinkSeams::OSDRecorder* recorder = LinkSeams::GetOSDRecorder())
    recorder->removed_keys.push_back(std::move(key));
  else
    __real__ZN4Host21RemoveKeyedOSDMessageENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(std::move(key));
}

// When recorded, the lock is left exactly as the caller passed it, since nothing here unlocks or
// relocks it.
extern "C" void __real__ZN12InputManager13ReloadSourcesER17SettingsInterfaceRSt11unique_lockISt5mutexE(
    SettingsInterface& si, std::unique_lock<std::mutex>& lock);
extern "C" void __wrap__ZN12InputManager13ReloadSourcesER17SettingsInterfaceRSt11unique_lockISt5mutexE(
    SettingsInterface& si, std::unique_lock<std::mutex>& lock)
{
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record("InputManager::ReloadSources");
  else
    __real__ZN12InputManager13ReloadSourcesER17SettingsInterfaceRSt11unique_lockISt5mutexE(si, lock);
}

extern "C" void __real__ZN12InputManager14ReloadBindingsER17SettingsInterfaceS1_S1_(SettingsInterface& si,
                                                                                    SettingsInterface& binding_si,
                                                                                    SettingsInterface& hotkey_si);
extern "C" void __wrap__ZN12InputManager14ReloadBindingsER17SettingsInterfaceS1_S1_(SettingsInterface& si,
                                                                                    SettingsInterface& binding_si,
                                                                                    SettingsInterface& hotkey_si)
{
  // Kept apart from the log because a test needs to know which interfaces were chosen, not just
  // that a reload took place. These are addresses, not copies: they serve for comparison, and may
  // be followed only while the interfaces live. They are stored even without a recorder, in which
  // case the original runs as well.
  if (ApplySeams::Controls* controls = ApplySeams::GetControls())
    controls->binding_reloads.emplace_back(&binding_si, &hotkey_si);
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record("InputManager::ReloadBindings");
  else
    __real__ZN12InputManager14ReloadBindingsER17SettingsInterfaceS1_S1_(si, binding_si, hotkey_si);
}

// The log line stands for the whole function: the original body is skipped, so nothing it would
// have called is logged.
extern "C" void
__real__ZN6System17LoadInputBindingsER17SettingsInterfaceRSt11unique_lockISt5mutexE(SettingsInterface& si,
                                                                                    std::unique_lock<std::mutex>& lock);
extern "C" void
__wrap__ZN6System17LoadInputBindingsER17SettingsInterfaceRSt11unique_lockISt5mutexE(SettingsInterface& si,
                                                                                    std::unique_lock<std::mutex>& lock)
{
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record("System::LoadInputBindings");
  else
    __real__ZN6System17LoadInputBindingsER17SettingsInterfaceRSt11unique_lockISt5mutexE(si, lock);
}

// Every controller is a recording one, so that tests see what the system asks of the controllers it attached.
extern "C" std::unique_ptr<Controller> __wrap__ZN10Controller6CreateE14ControllerTypej(ControllerType type, u32 index)
{
  // Logged ahead of the check for None, so an empty port leaves a line too. The name is read
  // straight from the type's info entry, so each type passed in, None included, must have one.
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record(
        fmt::format("Controller::Create({}, Pad{})", Controller::GetControllerInfo(type)->name, index + 1));
  // No controller is a null pointer, not a recording object of type None.
  if (type == ControllerType::None)
    return {};
  return std::make_unique<RecordingController>(type, index);
}

// Controls in force are enough for this answer, with or without a recorder. An empty list counts
// as an answer, meaning no patches, and does not fall back to the original; serial is not looked
// at.
extern "C" std::vector<std::string>
__real__ZN6System17GetGamePatchNamesB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEE(std::string_view serial);
extern "C" std::vector<std::string>
__wrap__ZN6System17GetGamePatchNamesB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEE(std::string_view serial)
{
  if (ApplySeams::Controls* controls = ApplySeams::GetControls())
    return controls->game_patch_names;
  return __real__ZN6System17GetGamePatchNamesB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEE(serial);
}

// Unlike the patch names above, this needs the callback to be set; controls without one leave the
// original in charge. The callback gets the caller's list to fill, and its result is returned
// unchanged.
extern "C" bool
__real__ZN6System17LoadGamePatchListESt17basic_string_viewIcSt11char_traitsIcEEP9CheatList(std::string_view serial,
                                                                                           CheatList* list);
extern "C" bool
__wrap__ZN6System17LoadGamePatchListESt17basic_string_viewIcSt11char_traitsIcEEP9CheatList(std::string_view serial,
                                                                                           CheatList* list)
{
  if (ApplySeams::Controls* controls = ApplySeams::GetControls(); controls && controls->load_game_patch_list)
    return controls->load_game_patch_list(serial, list);
  return __real__ZN6System17LoadGamePatchListESt17basic_string_viewIcSt11char_traitsIcEEP9CheatList(serial, list);
}

// The callback is given the supported controller types and the message pointer but not base, so it
// has to build its profile without the existing settings. The caller owns what it returns.
extern "C" std::unique_ptr<SettingsInterface>
__real__ZN19ControllerAutoSetup18CreateInputProfileERK17SettingsInterfacetPNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
    const SettingsInterface& base, u16 supported_controllers, std::string* message);
extern "C" std::unique_ptr<SettingsInterface>
__wrap__ZN19ControllerAutoSetup18CreateInputProfileERK17SettingsInterfacetPNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
    const SettingsInterface& base, u16 supported_controllers, std::string* message)
{
  if (ApplySeams::Controls* controls = ApplySeams::GetControls(); controls && controls->create_input_profile)
    return controls->create_input_profile(supported_controllers, message);
  return __real__ZN19ControllerAutoSetup18CreateInputProfileERK17SettingsInterfacetPNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
      base, supported_controllers, message);
}

// With controls in force no file is written. The path is noted and the test decides the outcome,
// whether or not a recorder is installed.
extern "C" bool __real__ZN6System15SaveStateToFileEPKcP5Errorb(const char* path, Error* error, bool backup);
extern "C" bool __wrap__ZN6System15SaveStateToFileEPKcP5Errorb(const char* path, Error* error, bool backup)
{
  ApplySeams::Controls* controls = ApplySeams::GetControls();
  if (!controls)
    return __real__ZN6System15SaveStateToFileEPKcP5Errorb(path, error, backup);

  // Added before the outcome is decided, so attempts that fail are listed as well.
  controls->saved_states.emplace_back(path);
  // An empty text selects success; any other text becomes the reported error.
  if (controls->save_state_error.empty())
    return true;
  Error::SetStringView(error, controls->save_state_error);
  return false;
}

// Lets a test supply its own device, such as a TestGPUDevice, where the program would construct
// one for the given API. The choice is not logged, and the new device belongs to the caller.
extern "C" std::unique_ptr<GPUDevice> __real__ZN9GPUDevice18CreateDeviceForAPIE9RenderAPI(RenderAPI api);
extern "C" std::unique_ptr<GPUDevice> __wrap__ZN9GPUDevice18CreateDeviceForAPIE9RenderAPI(RenderAPI api)
{
  if (ApplySeams::Controls* controls = ApplySeams::GetControls(); controls && controls->create_device)
    return controls->create_device(api);
  return __real__ZN9GPUDevice18CreateDeviceForAPIE9RenderAPI(api);
}

extern "C" bool __real__ZN4Host15CreateGPUDeviceE9RenderAPIP5Error(RenderAPI api, Error* error);
// Recorded in every recorded flow: a boot's device creation is part of its order.
extern "C" bool __wrap__ZN4Host15CreateGPUDeviceE9RenderAPIP5Error(RenderAPI api, Error* error)
{
  // The switch comes first, so a test that wants the real creation path gets it even while
  // recording; this call is then not logged here.
  ApplySeams::Controls* controls = ApplySeams::GetControls();
  if (controls && controls->real_gpu_device_creation)
    return __real__ZN4Host15CreateGPUDeviceE9RenderAPIP5Error(api, error);

  // Asks for the recorder directly instead of through the local helper, because this call is
  // logged without controls too. With no recorder, success is reported although no device was
  // made.
  LinkSeams::Recorder* recorder = LinkSeams::GetRecorder();
  if (!recorder)
    return true;

  recorder->Record(fmt::format("Host::CreateGPUDevice({})", GPUDevice::RenderAPIToString(api)));
  // The failing name is compared without arguments, while the log line has the API in brackets.
  // The attempt has been logged by now, so a failed boot still shows it.
  if (recorder->failing != "Host::CreateGPUDevice")
    return true;
  Error::SetStringView(error, "The render device failed.");
  return false;
}

// Needs controls and a recorder; without both, the original runs. When recorded, no fonts or
// context are set up, and the result is success unless the test has named this function as the one
// to fail. A scale of 1.5 with messages on is logged as "ImGuiManager::Initialize(1.5, true)".
extern "C" bool __real__ZN12ImGuiManager10InitializeEfbP5Error(float global_scale, bool show_osd_messages,
                                                               Error* error);
extern "C" bool __wrap__ZN12ImGuiManager10InitializeEfbP5Error(float global_scale, bool show_osd_messages, Error* error)
{
  LinkSeams::Recorder* recorder = GetRecorder();
  if (!recorder)
    return __real__ZN12ImGuiManager10InitializeEfbP5Error(global_scale, show_osd_messages, error);

  recorder->Record(fmt::format("ImGuiManager::Initialize({}, {})", global_scale, show_osd_messages));
  if (recorder->failing != "ImGuiManager::Initialize")
    return true;
  // Given to the caller as the reason, so a test can follow this text through the error path.
  Error::SetStringView(error, "No fonts.");
  return false;
}

// Recorded with its arguments, then passed on, so that a test device still comes up.
extern "C" bool
__real__ZN9GPUDevice6CreateESt17basic_string_viewIcSt11char_traitsIcEES3_jb12GPUVSyncModebbSt8optionalIbEjP5Error(
    GPUDevice* self, std::string_view adapter, std::string_view shader_cache_path, u32 shader_cache_version,
    bool debug_device, GPUVSyncMode vsync, bool allow_present_throttle, bool threaded_presentation,
    std::optional<bool> exclusive_fullscreen_control, GPUDevice::FeatureMask disabled_features, Error* error);
extern "C" bool
__wrap__ZN9GPUDevice6CreateESt17basic_string_viewIcSt11char_traitsIcEES3_jb12GPUVSyncModebbSt8optionalIbEjP5Error(
    GPUDevice* self, std::string_view adapter, std::string_view shader_cache_path, u32 shader_cache_version,
    bool debug_device, GPUVSyncMode vsync, bool allow_present_throttle, bool threaded_presentation,
    std::optional<bool> exclusive_fullscreen_control, GPUDevice::FeatureMask disabled_features, Error* error)
{
  if (LinkSeams::Recorder* recorder = GetRecorder())
  {
    // Leaves out vsync and allow_present_throttle, so differences in those two do not show in the
    // log. The optional flag has three outcomes: "none" when unset, else "true" or "false". The
    // feature mask is written in hexadecimal, so bits 0 and 2 give 0x5.
    recorder->Record(fmt::format(
        "GPUDevice::Create(adapter='{}', cache='{}', version={}, debug={}, threaded={}, "
        "exclusive={}, disabled=0x{:X})",
        adapter, shader_cache_path, shader_cache_version, debug_device, threaded_presentation,
        exclusive_fullscreen_control.has_value() ? (exclusive_fullscreen_control.value() ? "true" : "false") : "none",
        disabled_features));
  }
  // Runs in both cases, with every argument unchanged, so the log line precedes whatever the real
  // creation causes to be logged.
  return __real__ZN9GPUDevice6CreateESt17basic_string_viewIcSt11char_traitsIcEES3_jb12GPUVSyncModebbSt8optionalIbEjP5Error(
      self, adapter, shader_cache_path, shader_cache_version, debug_device, vsync, allow_present_throttle,
      threaded_presentation, exclusive_fullscreen_control, disabled_features, error);
}

// The running game from the controls, else the machine's.
#define APPLY_GAME_SEAM(type, mangled, field)                                                                          \
  extern "C" type __real_##mangled();                                                                                  \
  extern "C" type __wrap_##mangled()                                                                                   \
  {                                                                                                                    \
    if (ApplySeams::Controls* controls = ApplySeams::GetControls(); controls && controls->game.has_value())            \
      return controls->game->field;                                                                                    \
    return __real_##mangled();                                                                                         \
  }

// The strings are returned by reference into the controls, so they stay valid only while the
// controls live and the game is not replaced. A field used with a reference type must have exactly
// that type, or the reference would bind to a temporary. Once a game is set, all five answers come
// from it, so an empty title or a null entry is returned as it is. B5cxx11 is the tag GCC adds to
// names of functions that return its newer std::string.
APPLY_GAME_SEAM(const std::string&, _ZN6System11GetDiscPathB5cxx11Ev, path)
APPLY_GAME_SEAM(const std::string&, _ZN6System13GetGameSerialB5cxx11Ev, serial)
APPLY_GAME_SEAM(const std::string&, _ZN6System12GetGameTitleB5cxx11Ev, title)
APPLY_GAME_SEAM(const GameDatabase::Entry*, _ZN6System20GetGameDatabaseEntryEv, entry)
APPLY_GAME_SEAM(bool, _ZN6System8Internal17IsGameTitleCustomEv, custom_title)

extern "C" void __real__ZN4Host24RequestResizeHostDisplayEii(s32 width, s32 height);
extern "C" void __wrap__ZN4Host24RequestResizeHostDisplayEii(s32 width, s32 height)
{
  if (LinkSeams::Recorder* recorder = GetRecorder())
    recorder->Record(fmt::format("Host::RequestResizeHostDisplay({}, {})", width, height));
  else
    __real__ZN4Host24RequestResizeHostDisplayEii(width, height);
}

// Messages without a key join the recorded ones with an empty key.
extern "C" void
__real__ZN4Host13AddOSDMessageENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEf(std::string message,
                                                                                     float duration);
extern "C" void
__wrap__ZN4Host13AddOSDMessageENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEf(std::string message,
                                                                                     float duration)
{
  // The four values are positional: two empty strings, then the text and its duration. Like the
  // removal of keyed messages, this works without controls.
  if (LinkSeams::OSDRecorder* recorder = LinkSeams::GetOSDRecorder())
    recorder->messages.push_back({std::string(), std::string(), std::move(message), duration});
  else
    __real__ZN4Host13AddOSDMessageENSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEf(std::move(message), duration);
}

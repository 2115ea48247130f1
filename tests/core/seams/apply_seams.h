#pragma once

#include "common/types.h"

#include "util/gpu_device/gpu_device.h"

#include "core/types.h"

#include "support/fake_gpu_device.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CheatList;
class Error;
class SettingsInterface;

namespace GameDatabase
{
struct Entry;
}

// Seams in front of what settings application, device attachment, media and the game settings layer call, for tests
// of their decisions (tests/core/CMakeLists.txt wraps them at link time). While controls are in force and a
// LinkSeams::Recorder is installed, calls are recorded and not passed on; otherwise they are passed on, except that
// Host::CreateGPUDevice() and Controller::Create() always answer from here (see below).
namespace ApplySeams
{

// The running game as the settings application, media and game settings layer see it.
struct RunningGame
{
  std::string path;
  std::string serial;
  std::string title;
  const GameDatabase::Entry* entry = nullptr;
  bool custom_title = false;
};

struct Controls
{
  // Stands in for the running game the machine identified, when set.
  std::optional<RunningGame> game;

  // GPUDevice::CreateDeviceForAPI() answers from here when set.
  std::function<std::unique_ptr<GPUDevice>(RenderAPI api)> create_device;

  // Host::CreateGPUDevice() runs for real; otherwise it succeeds without making a device, as the device back ends
  // the machines of the tests would need are not built yet. Controller::Create() always makes recording controllers.
  bool real_gpu_device_creation = false;

  // Answers of the patch database and of the automatic controller setup.
  std::vector<std::string> game_patch_names;
  int game_patch_name_calls = 0;
  std::function<bool(std::string_view serial, CheatList* list)> load_game_patch_list;
  std::function<std::unique_ptr<SettingsInterface>(u16 supported_controllers, std::string* message)>
      create_input_profile;

  // The stores InputManager::ReloadBindings() was given, per call: bindings, then hotkeys.
  std::vector<std::pair<const SettingsInterface*, const SettingsInterface*>> binding_reloads;

  // Paths System::SaveStateToFile() was asked to write; it succeeds unless save_state_error is set.
  std::vector<std::string> saved_states;
  std::string save_state_error;

  // MemMap::CreateSharedMemory() fails with this text when set, as when the system has no memory left.
  std::string shared_memory_error;
};

// While alive, its controls are in force.
class ScopedControls : public Controls
{
public:
  ScopedControls();
  ~ScopedControls();

  ScopedControls(const ScopedControls&) = delete;
  ScopedControls& operator=(const ScopedControls&) = delete;
};

Controls* GetControls();

// A device that comes up unless told to fail; its window operations and teardown are recorded.
class TestGPUDevice final : public FakeGPUDevice
{
public:
  explicit TestGPUDevice(RenderAPI api, bool fail_create = false);

  bool UpdateWindow() override;
  void ResizeWindow(s32 new_window_width, s32 new_window_height, float new_window_scale) override;

  bool update_window_result = true;

protected:
  bool CreateDevice(std::string_view adapter, bool threaded_presentation,
                    std::optional<bool> exclusive_fullscreen_control, FeatureMask disabled_features,
                    Error* error) override;
  void DestroyDevice() override;

private:
  bool m_fail_create;
};

} // namespace ApplySeams

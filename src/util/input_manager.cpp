#include "util/input_manager.h"

// STAND-IN(input_manager): no input sources exist, so there is nothing to poll or close, no device offers any
// generic binding and nothing gets bound.

void InputManager::PollSources() {}

void InputManager::CloseSources() {}

void InputManager::PauseVibration() {}

GenericInputBindingMapping InputManager::GetGenericBindingMapping([[maybe_unused]] std::string_view device)
{
  return {};
}

u32 InputManager::MapController([[maybe_unused]] SettingsInterface& si, [[maybe_unused]] u32 controller,
                                [[maybe_unused]] const GenericInputBindingMapping& mapping)
{
  return 0;
}

void InputManager::ReloadSources([[maybe_unused]] SettingsInterface& si,
                                 [[maybe_unused]] std::unique_lock<std::mutex>& settings_lock)
{
}

void InputManager::ReloadBindings([[maybe_unused]] SettingsInterface& si,
                                  [[maybe_unused]] SettingsInterface& binding_si,
                                  [[maybe_unused]] SettingsInterface& hotkey_si)
{
}

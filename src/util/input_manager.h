#pragma once

#include "common/types.h"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsInterface;

// A device-independent name for one input (a pad button or axis).
enum class GenericInputBinding : u8;

// Pairs of generic binding and the source binding text that provides it.
using GenericInputBindingMapping = std::vector<std::pair<GenericInputBinding, std::string>>;

namespace InputManager
{
// Polls the host's input sources into the controllers.
void PollSources();

// Closes every input source.
void CloseSources();

// Stops all rumble.
void PauseVibration();

// Generic bindings an input device offers.
GenericInputBindingMapping GetGenericBindingMapping(std::string_view device);

// Binds the pad's buttons to the mapping; returns the number of bindings written.
u32 MapController(SettingsInterface& si, u32 controller, const GenericInputBindingMapping& mapping);

// Re-creates the enabled input sources from the store; the caller holds the settings lock.
void ReloadSources(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock);

// Rebuilds the pad bindings from binding_si and the hotkey bindings from hotkey_si; other options come from si.
void ReloadBindings(SettingsInterface& si, SettingsInterface& binding_si, SettingsInterface& hotkey_si);
} // namespace InputManager

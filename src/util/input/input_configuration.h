#pragma once

#include "common/types.h"

#include "util/input/input_manager.h"

#include <string>
#include <string_view>
#include <vector>

class SettingsInterface;

// Input configuration edited as settings text: nothing here touches the live bindings, which the system reloads
// afterwards.
namespace InputManager
{
// Copies the pad types and options, the pad bindings and the hotkey bindings that are asked for. A value the source
// lacks is deleted from the destination. Multitap pads are copied only while the current settings enable their
// multitap.
void CopyConfiguration(SettingsInterface* dest, const SettingsInterface& src, bool copy_pad_config,
                       bool copy_pad_bindings, bool copy_hotkey_bindings);

// Deletes the binding rows of the pad's controller; macros, motors and options stay.
void ClearPortBindings(SettingsInterface& si, u32 pad);

// Binds the pad's controller to a device's generic layout; controls the layout lacks lose their bindings. True
// when at least one binding was written.
bool MapController(SettingsInterface& si, u32 pad, const GenericInputBindingMapping& mapping);

// The generic layout of a device: the built-in one for "Keyboard", otherwise what the first source that knows the
// device offers; empty when none does.
GenericInputBindingMapping GetGenericBindingMapping(std::string_view device);

// The names of the input profiles, sorted without regard to case.
std::vector<std::string> GetInputProfileNames();
} // namespace InputManager

#pragma once

#include "util/input/input_manager.h"

#include <string_view>

// What the full-screen UI's windows and pages share with its frame driver.
namespace FullscreenUI
{
// Starts capturing a binding; Render ends the capture when it is left untouched for 5 seconds.
void BeginInputBinding(InputBindingInfo::Type type, std::string_view section, std::string_view key,
                       std::string_view display_name);
bool IsInputBindingActive();

// The settings were changed in this frame: the end of the frame applies them.
void QueueSettingsChanged();
} // namespace FullscreenUI

#pragma once

#include "common/types.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class SettingsInterface;

// An input profile made for a game whose controllers the user's configuration does not suit.
namespace ControllerAutoSetup
{
// Null when the configuration suits the game; otherwise an in-memory copy of the controller configuration with
// port 1 rewritten, and the message for the user. Bit n of supported_controllers stands for ControllerType n.
std::unique_ptr<SettingsInterface> CreateInputProfile(const SettingsInterface& base, u16 supported_controllers,
                                                      std::string* message);

// Turns port 1 of the profile into an analog pad, giving it stick bindings on the pad's game controller.
void SetupAnalogController(const SettingsInterface& base, SettingsInterface& profile, std::string* message);

// The device of the first binding that is on a game controller (not the keyboard or a pointer).
std::optional<std::string> GetGamepadDevice(const std::vector<std::string>& bindings);
} // namespace ControllerAutoSetup

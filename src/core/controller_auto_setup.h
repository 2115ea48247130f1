#pragma once

#include "common/types.h"

#include <memory>
#include <string>

class SettingsInterface;

// An input profile made for a game whose controllers the user's configuration does not suit.
namespace ControllerAutoSetup
{
// Null when the configuration suits the game; otherwise the profile, and the message for the user.
std::unique_ptr<SettingsInterface> CreateInputProfile(const SettingsInterface& base, u16 supported_controllers,
                                                      std::string* message);
} // namespace ControllerAutoSetup

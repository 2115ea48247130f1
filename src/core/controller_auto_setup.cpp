#include "core/controller_auto_setup.h"

#include "common/settings_interface.h"

// STAND-IN(controller): without the controller types every configuration counts as suiting the game.
std::unique_ptr<SettingsInterface>
ControllerAutoSetup::CreateInputProfile([[maybe_unused]] const SettingsInterface& base,
                                        [[maybe_unused]] u16 supported_controllers,
                                        [[maybe_unused]] std::string* message)
{
  return {};
}

#include "core/input/controller_auto_setup.h"

#include "common/memory_settings_interface.h"
#include "common/settings_interface.h"

#include "util/translation.h"

#include "core/input/controller.h"
#include "core/types.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

static constexpr const char* TRANSLATION_CONTEXT = "ControllerAutoSetup";

static constexpr bool MaskHas(u16 mask, ControllerType type)
{
  return (mask & (1u << static_cast<u32>(type))) != 0;
}

// Copies one binding list of port 1 under another key; an empty list leaves the key alone.
static void CopyBindingList(const SettingsInterface& base, SettingsInterface& profile, const char* from_key,
                            const char* to_key)
{
  const std::vector<std::string> bindings = base.GetStringList("Pad1", from_key);
  if (!bindings.empty())
    profile.SetStringList("Pad1", to_key, bindings);
}

std::optional<std::string> ControllerAutoSetup::GetGamepadDevice(const std::vector<std::string>& bindings)
{
  for (const std::string& binding : bindings)
  {
    const std::string_view text(binding);
    const std::string_view::size_type slash = text.find('/');
    if (text.empty() || slash == std::string_view::npos || text.starts_with("Keyboard") || text.starts_with("Pointer"))
      continue;

    return std::string(text.substr(0, slash));
  }

  return std::nullopt;
}

void ControllerAutoSetup::SetupAnalogController(const SettingsInterface& base, SettingsInterface& profile,
                                                std::string* message)
{
  profile.SetStringValue("Pad1", "Type", Controller::GetControllerInfo(ControllerType::AnalogController)->name);

  const std::optional<std::string> device = GetGamepadDevice(base.GetStringList("Pad1", "Up"));
  if (!base.ContainsValue("Pad1", "LLeft") && device.has_value())
  {
    static constexpr std::pair<const char*, const char*> stick[] = {
        {"LLeft", "-LeftX"}, {"LRight", "+LeftX"}, {"LUp", "-LeftY"}, {"LDown", "+LeftY"}};
    for (const auto& [key, axis] : stick)
      profile.SetStringValue("Pad1", key, fmt::format("{}/{}", device.value(), axis).c_str());
  }

  *message = Host::TranslateToString(TRANSLATION_CONTEXT, "This game needs analog sticks, so port 1 is a DualShock.");
}

std::unique_ptr<SettingsInterface>
ControllerAutoSetup::CreateInputProfile(const SettingsInterface& base, u16 supported_controllers, std::string* message)
{
  const u16 mask = supported_controllers;
  if (mask == 0 || mask == 0xFFFF)
    return {};

  std::string type_name;
  if (!base.GetStringValue("Pad1", "Type", &type_name))
    type_name = Controller::GetControllerInfo(ControllerType::AnalogController)->name;

  ControllerType type;
  if (const Controller::ControllerInfo* cinfo = Controller::GetControllerInfo(type_name))
  {
    type = cinfo->type;
    if (type == ControllerType::None || MaskHas(mask, type))
      return {};

    // A game that knows the digital pad also works with an analog one.
    if (type == ControllerType::AnalogController && MaskHas(mask, ControllerType::DigitalController))
      return {};
  }
  else
  {
    if (MaskHas(mask, ControllerType::DigitalController) || MaskHas(mask, ControllerType::AnalogController))
      return {};
    type = ControllerType::AnalogController;
  }

  auto profile = std::make_unique<MemorySettingsInterface>();
  profile->SetKeyValueList("ControllerPorts", base.GetKeyValueList("ControllerPorts"));
  for (u32 pad = 0; pad < NUM_CONTROLLER_AND_CARD_PORTS; pad++)
  {
    const TinyString section = Controller::GetSettingsSection(pad);
    profile->SetKeyValueList(section.c_str(), base.GetKeyValueList(section.c_str()));
  }

  if (MaskHas(mask, ControllerType::GunCon))
  {
    profile->ClearSection("Pad1");
    profile->SetStringValue("Pad1", "Type", Controller::GetControllerInfo(ControllerType::GunCon)->name);
    CopyBindingList(base, *profile, "Start", "A");
    CopyBindingList(base, *profile, "Cross", "B");

    if (GetGamepadDevice(base.GetStringList("Pad1", "Cross")).has_value())
    {
      static constexpr std::pair<const char*, const char*> gamepad_rows[] = {
          {"R2", "Trigger"},           {"L2", "ShootOffscreen"}, {"LLeft", "RelativeLeft"},
          {"LRight", "RelativeRight"}, {"LUp", "RelativeUp"},    {"LDown", "RelativeDown"}};
      for (const auto& [from, to] : gamepad_rows)
        CopyBindingList(base, *profile, from, to);

      *message = Host::TranslateToString(
          TRANSLATION_CONTEXT, "This game needs a light gun, so port 1 is a GunCon: the left stick aims, R2 fires, L2 "
                               "shoots off-screen to reload, Start is A and Cross is B.");
    }
    else
    {
      profile->SetStringValue("Pad1", "Trigger", "Pointer-0/LeftButton");
      profile->SetStringValue("Pad1", "ShootOffscreen", "Pointer-0/RightButton");
      *message = Host::TranslateToString(TRANSLATION_CONTEXT, "This game needs a light gun, so port 1 is a GunCon: the "
                                                              "mouse aims, the left button fires and the right "
                                                              "button reloads.");
    }

    return profile;
  }

  if (MaskHas(mask, ControllerType::AnalogController) && type == ControllerType::DigitalController)
  {
    SetupAnalogController(base, *profile, message);
    return profile;
  }

  return {};
}

/*
 * Looks up controller types in one constant table and maps pad numbers to settings sections, ports
 * and slots. Create builds an object for a type that the table knows, and the GetControllerInfo
 * overloads find an entry by enum value or by name. The pad functions share one numbering: pads 0
 * and 1 sit directly in the ports, and higher numbers are multitap slots.
 */
#include "core/controller.h"

#include "util/translation.h"

#include <array>

// STAND-IN(controller): the types themselves do not exist; their descriptors carry no settings, and one
// unemulated controller answers for every type.
static constexpr std::array<Controller::ControllerInfo, static_cast<size_t>(ControllerType::Count)> s_controller_info =
    {{
        {ControllerType::None, "None", "Not Connected", nullptr, 0},
        {ControllerType::DigitalController, "DigitalController", "Digital Controller", nullptr, 0},
        {ControllerType::AnalogController, "AnalogController", "Analog Controller", nullptr, 0},
        {ControllerType::AnalogJoystick, "AnalogJoystick", "Analog Joystick", nullptr, 0},
        {ControllerType::GunCon, "GunCon", "GunCon", nullptr, 0},
        {ControllerType::PlayStationMouse, "PlayStationMouse", "PlayStation Mouse", nullptr, 0},
        {ControllerType::NeGcon, "NeGcon", "NeGcon", nullptr, 0},
        {ControllerType::NeGconRumble, "NeGconRumble", "NeGcon with Rumble", nullptr, 0},
        {ControllerType::Justifier, "Justifier", "Justifier", nullptr, 0},
    }};

namespace
{
// Answers to its type and ignores its options.
class UnemulatedController final : public Controller
{
public:
  UnemulatedController(ControllerType type, u32 index) : Controller(index), m_type(type) {}

  ControllerType GetType() const override { return m_type; }

private:
  ControllerType m_type;
};
} // namespace

Controller::Controller(u32 index) : m_index(index) {}

Controller::~Controller() = default;

std::unique_ptr<Controller> Controller::Create(ControllerType type, u32 index)
{
  // None has a table entry too, so it needs its own test; the caller gets null for it and for a
  // type outside the table.
  if (type == ControllerType::None || !GetControllerInfo(type))
    return {};
  return std::make_unique<UnemulatedController>(type, index);
}

void Controller::Reset() {}

void Controller::LoadSettings(const SettingsInterface& si, const char* section, bool initial) {}

const char* Controller::ControllerInfo::GetDisplayName() const
{
  return Host::TranslateToCString("ControllerType", display_name);
}

const Controller::ControllerInfo* Controller::GetControllerInfo(ControllerType type)
{
  // The enum value is the index, so the table must list the types in enum order.
  const size_t index = static_cast<size_t>(type);
  return (index < s_controller_info.size()) ? &s_controller_info[index] : nullptr;
}

const Controller::ControllerInfo* Controller::GetControllerInfo(std::string_view name)
{
  for (const ControllerInfo& info : s_controller_info)
  {
    // Exact, case-sensitive match on the internal name, not on the display name.
    if (name == info.name)
      return &info;
  }
  return nullptr;
}

const char* Controller::GetDefaultPadType(u32 pad)
{
  return (pad == 0) ? "AnalogController" : "None";
}

TinyString Controller::GetSettingsSection(u32 pad)
{
  TinyString ret;
  // Section names count from 1, so pad 0 uses "Pad1".
  ret.format("Pad{}", pad + 1);
  return ret;
}

// Pads 2 to 4 are slots 1 to 3 of port 0, and pad 5 starts again at slot 1 of port 1: pad 4 gives
// {0, 3} and pad 7 gives {1, 3}.
std::pair<u32, u32> Controller::ConvertPadToPortAndSlot(u32 pad)
{
  if (pad < 2)
    return {pad, 0};
  if (pad < 5)
    return {0, pad - 1};
  return {1, pad - 4};
}

bool Controller::PadIsMultitapSlot(u32 pad)
{
  return (pad >= 2);
}

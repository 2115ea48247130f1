#include "core/input/controller.h"

#include "common/small_string.h"

#include "util/state_wrapper.h"
#include "util/translation.h"

#include "core/input/analog_controller.h"
#include "core/input/analog_joystick.h"
#include "core/input/digital_controller.h"
#include "core/input/guncon.h"
#include "core/input/justifier.h"
#include "core/input/negcon.h"
#include "core/input/negcon_rumble.h"
#include "core/input/playstation_mouse.h"
#include "core/system/system.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

static constexpr Controller::ControllerInfo s_none_info = {
    ControllerType::None, "None", "Not Connected", nullptr, nullptr, 0, nullptr, 0, 0};

static const std::array<const Controller::ControllerInfo*, static_cast<size_t>(ControllerType::Count)>
    s_controller_info = {{
        &s_none_info,
        &DigitalController::INFO,
        &AnalogController::INFO,
        &AnalogJoystick::INFO,
        &NeGcon::INFO,
        &NeGconRumble::INFO,
        &GunCon::INFO,
        &PlayStationMouse::INFO,
        &Justifier::INFO,
    }};

Controller::Controller(u32 index) : m_index(index) {}

Controller::~Controller() = default;

void Controller::Reset() {}

bool Controller::DoState(StateWrapper& sw, [[maybe_unused]] bool apply_input_state)
{
  return !sw.HasError();
}

void Controller::ResetTransferState() {}

bool Controller::Transfer([[maybe_unused]] const u8 data_in, u8* data_out)
{
  *data_out = 0xFF;
  return false;
}

float Controller::GetBindState([[maybe_unused]] u32 index) const
{
  return 0.0f;
}

void Controller::SetBindState([[maybe_unused]] u32 index, [[maybe_unused]] float value) {}

u32 Controller::GetButtonStateBits() const
{
  return 0;
}

bool Controller::InAnalogMode() const
{
  return false;
}

std::optional<u32> Controller::GetAnalogInputBytes() const
{
  return std::nullopt;
}

void Controller::LoadSettings([[maybe_unused]] const SettingsInterface& si, [[maybe_unused]] const char* section,
                              [[maybe_unused]] bool initial)
{
}

std::unique_ptr<Controller> Controller::Create(ControllerType type, u32 index)
{
  switch (type)
  {
  case ControllerType::DigitalController:
    return DigitalController::Create(index);

  case ControllerType::AnalogController:
    return AnalogController::Create(index);

  case ControllerType::AnalogJoystick:
    return AnalogJoystick::Create(index);

  case ControllerType::PlayStationMouse:
    return PlayStationMouse::Create(index);

  case ControllerType::NeGcon:
    return NeGcon::Create(index);

  case ControllerType::NeGconRumble:
    return NeGconRumble::Create(index);

  case ControllerType::GunCon:
    return GunCon::Create(index);

  case ControllerType::Justifier:
    return Justifier::Create(index);

  case ControllerType::None:
  default:
    return {};
  }
}

const char* Controller::ControllerInfo::GetDisplayName() const
{
  return Host::TranslateToCString("ControllerType", display_name);
}

const Controller::ControllerInfo* Controller::GetControllerInfo(ControllerType type)
{
  // The registry is not in type order.
  for (const ControllerInfo* info : s_controller_info)
  {
    if (info->type == type)
      return info;
  }
  return nullptr;
}

const Controller::ControllerInfo* Controller::GetControllerInfo(std::string_view name)
{
  for (const ControllerInfo* info : s_controller_info)
  {
    if (name == info->name)
      return info;
  }
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> Controller::GetControllerTypeNames()
{
  std::vector<std::pair<std::string, std::string>> ret;
  ret.reserve(s_controller_info.size());
  for (const ControllerInfo* info : s_controller_info)
    ret.emplace_back(info->name, info->GetDisplayName());
  return ret;
}

std::optional<u32> Controller::GetBindIndex(ControllerType type, std::string_view bind_name)
{
  const ControllerInfo* info = GetControllerInfo(type);
  if (!info)
    return std::nullopt;

  // The row's position, not its bind index.
  for (u32 i = 0; i < info->num_bindings; i++)
  {
    if (bind_name == info->bindings[i].name)
      return i;
  }
  return std::nullopt;
}

const char* Controller::GetDefaultPadType(u32 pad)
{
  return (pad == 0) ? "AnalogController" : "None";
}

TinyString Controller::GetSettingsSection(u32 pad)
{
  TinyString ret;
  ret.format("Pad{}", pad + 1);
  return ret;
}

std::pair<u32, u32> Controller::ConvertPadToPortAndSlot(u32 pad)
{
  if (pad < 2)
    return {pad, 0};
  if (pad < 5)
    return {0, pad - 1};
  return {1, pad - 4};
}

u32 Controller::ConvertPortAndSlotToPad(u32 port, u32 slot)
{
  if (slot == 0)
    return port;
  return (port == 0) ? (slot + 1) : (slot + 4);
}

bool Controller::PadIsMultitapSlot(u32 pad)
{
  return (pad >= 2);
}

bool Controller::PortAndSlotIsMultitap([[maybe_unused]] u32 port, u32 slot)
{
  return (slot != 0);
}

bool Controller::InCircularDeadzone(float deadzone, float pos_x, float pos_y)
{
  if (pos_x == 0.0f && pos_y == 0.0f)
    return false;

  const float angle = std::atan2(pos_y, pos_x);
  const float dz_x = std::cos(angle) * deadzone;
  const float dz_y = std::sin(angle) * deadzone;
  const bool in_x = (pos_x < 0.0f) ? (pos_x > dz_x) : (pos_x <= dz_x);
  const bool in_y = (pos_y < 0.0f) ? (pos_y > dz_y) : (pos_y <= dz_y);
  return (in_x && in_y);
}

void Controller::SetButtonBit(u16* button_state, u32 bit, bool pressed)
{
  const u16 old_state = *button_state;
  if (pressed)
    *button_state &= static_cast<u16>(~(1u << bit));
  else
    *button_state |= static_cast<u16>(1u << bit);
  if (*button_state != old_state)
    System::SetRunaheadReplayFlag();
}

u8 Controller::HalfAxisByte(float value)
{
  const float scaled = value * 255.0f;
  if (!(scaled == scaled))
    return 0;
  return static_cast<u8>(std::clamp(scaled, 0.0f, 255.0f));
}

u8 Controller::ComposeStickAxis(u8 positive, u8 negative)
{
  if (positive != 0)
    return static_cast<u8>(127 + ((static_cast<u32>(positive) + 1) >> 1));
  return static_cast<u8>(127 - (negative >> 1));
}

void Controller::ComposeStick(const u8* halves, u8 invert, float deadzone, u8* axis_x, u8* axis_y)
{
  u8 pos_x = halves[1];
  u8 neg_x = halves[0];
  u8 pos_y = halves[2];
  u8 neg_y = halves[3];
  if (invert & 1u)
    std::swap(pos_x, neg_x);
  if (invert & 2u)
    std::swap(pos_y, neg_y);

  *axis_x = ComposeStickAxis(pos_x, neg_x);
  *axis_y = ComposeStickAxis(pos_y, neg_y);

  if (deadzone > 0.0f)
  {
    const float x = (pos_x != 0) ? (static_cast<float>(pos_x) / 255.0f) : (static_cast<float>(neg_x) / -255.0f);
    const float y = (pos_y != 0) ? (static_cast<float>(pos_y) / 255.0f) : (static_cast<float>(neg_y) / -255.0f);
    if (InCircularDeadzone(deadzone, x, y))
    {
      *axis_x = 0x7F;
      *axis_y = 0x7F;
    }
  }
}

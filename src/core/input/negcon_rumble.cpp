/*
 * Turns host inputs into the button bits and axis bytes of a twist pad that reports through the
 * DualShockPad base. SetBindState converts each float as it arrives, and GetBindState and
 * GetAnalogInputBytes read the stored results back. Steering comes in as two half axes, which are
 * kept apart and merged into one axis byte on each change. Sensitivity and deadzone are applied
 * during that conversion, so values from LoadSettings reach the steering byte only with the next
 * steering input.
 */
#include "core/input/negcon_rumble.h"

#include "common/log.h"
#include "common/settings_interface.h"

#include "core/system/setting_info.h"

#include <algorithm>

LOG_CHANNEL(NeGconRumble);

// Analog mode is always forced at reset where the game allows it; there is no LED.
static constexpr DualShockPad::Traits s_traits = {s_log_channel, 0x23, 0x02, false, false};

// The loader's steering deadzone when the key is missing; the row shows 0.
static constexpr float DEFAULT_STEERING_DEADZONE = 0.1f;

// Bit positions in m_button_state, looked up by bind index 0 to 7: bind 0 (Start) is bit 3, bind 5
// (R) is bit 11. The order must match the bind numbers in s_binding_info, since both bind
// functions index this table directly.
static constexpr std::array<u8, 8> s_button_indices = {3, 4, 5, 6, 7, 11, 12, 13};

// The number in each row is the bind index given to SetBindState; the rows themselves are not in
// that order. Numbers 8 to 13 must agree with the *_BIND constants in the class.
static constexpr std::array<Controller::BindingRow, 14> s_binding_info = {{
    {"Up", "D-Pad Up", "\u219F", 1, InputBindingInfo::Type::Button, GenericInputBinding::DPadUp},
    {"Right", "D-Pad Right", "\u21A0", 2, InputBindingInfo::Type::Button, GenericInputBinding::DPadRight},
    {"Down", "D-Pad Down", "\u21A1", 3, InputBindingInfo::Type::Button, GenericInputBinding::DPadDown},
    {"Left", "D-Pad Left", "\u219E", 4, InputBindingInfo::Type::Button, GenericInputBinding::DPadLeft},
    {"Start", "Start", "\u21F8", 0, InputBindingInfo::Type::Button, GenericInputBinding::Start},
    {"A", "A Button", "\u21D3", 7, InputBindingInfo::Type::Button, GenericInputBinding::Circle},
    {"B", "B Button", "\u21D2", 6, InputBindingInfo::Type::Button, GenericInputBinding::Triangle},
    {"I", "I Button", "\u21B3", 11, InputBindingInfo::Type::HalfAxis, GenericInputBinding::R2},
    {"II", "II Button", "\u21B2", 12, InputBindingInfo::Type::HalfAxis, GenericInputBinding::L2},
    {"L", "Left Trigger", "\u21BC", 13, InputBindingInfo::Type::HalfAxis, GenericInputBinding::L1},
    {"R", "Right Trigger", "\u21B1", 5, InputBindingInfo::Type::Button, GenericInputBinding::R1},
    {"SteeringLeft", "Steering (Twist) Left", "\u21BC", 9, InputBindingInfo::Type::HalfAxis,
     GenericInputBinding::LeftStickLeft},
    {"SteeringRight", "Steering (Twist) Right", "\u21BC", 10, InputBindingInfo::Type::HalfAxis,
     GenericInputBinding::LeftStickRight},
    {"Analog", "Analog Toggle", "\u21D4", 8, InputBindingInfo::Type::Button, GenericInputBinding::Analog},
}};

// LoadSettings does not enforce the ranges given here; it stores what it reads.
static constexpr std::array<SettingInfo, 2> s_settings = {{
    {SettingInfo::Type::Float, "SteeringDeadzone", "Steering Axis Deadzone", "Sets deadzone size for steering axis.",
     "0.00f", "0.00f", "0.99f", "0.01f", "%.0f%%", nullptr, 100.0f},
    {SettingInfo::Type::Float, "SteeringSensitivity", "Steering Axis Sensitivity",
     "Sets the steering axis scaling factor.", "1.00f", "0.01f", "2.00f", "0.01f", "%.0f%%", nullptr, 100.0f},
}};

const Controller::ControllerInfo NeGconRumble::INFO = {ControllerType::NeGconRumble,
                                                       "NeGconRumble",
                                                       "NeGcon with Rumble",
                                                       "\u243C",
                                                       s_binding_info.data(),
                                                       static_cast<u32>(s_binding_info.size()),
                                                       s_settings.data(),
                                                       static_cast<u32>(s_settings.size()),
                                                       1};

NeGconRumble::NeGconRumble(u32 index) : DualShockPad(index, s_traits) {}

NeGconRumble::~NeGconRumble() = default;

std::unique_ptr<NeGconRumble> NeGconRumble::Create(u32 index)
{
  return std::make_unique<NeGconRumble>(index);
}

ControllerType NeGconRumble::GetType() const
{
  return ControllerType::NeGconRumble;
}

float NeGconRumble::GetBindState(u32 index) const
{
  if (index < s_button_indices.size())
    return GetButtonBit(m_button_state, s_button_indices[index]);
  // Steering reads back after sensitivity and deadzone, not as the raw input.
  if (index == STEERING_LEFT_BIND || index == STEERING_RIGHT_BIND)
    return static_cast<float>(m_half_axis_state[index - STEERING_LEFT_BIND]) / 255.0f;
  // The +1 skips Steering, so bind 11 reads element 1 (I) and bind 13 reads element 3 (L).
  if (index >= FIRST_AXIS_BIND && index < FIRST_AXIS_BIND + 3)
    return static_cast<float>(m_axis_state[index - FIRST_AXIS_BIND + 1]) / 255.0f;
  return 0.0f;
}

void NeGconRumble::SetBindState(u32 index, float value)
{
  if (index == ANALOG_BIND)
  {
    // Only a press acts; the release, a value below 0.5, is swallowed.
    if (value >= 0.5f)
      PressAnalogButton();
    return;
  }

  if (index < s_button_indices.size())
  {
    SetButtonBit(&m_button_state, s_button_indices[index], value >= 0.5f);
    return;
  }

  if (index == STEERING_LEFT_BIND || index == STEERING_RIGHT_BIND)
  {
    // Sensitivity comes before the deadzone test. With a deadzone of 0.1, an input of 0.06 passes
    // at sensitivity 2.0 (0.12), while 0.15 is cut to zero at 0.5 (0.075). What passes is not
    // rescaled, so output starts at the deadzone value, not at zero.
    const float v = value * m_steering_sensitivity;
    m_half_axis_state[index - STEERING_LEFT_BIND] = (v < m_steering_deadzone) ? 0 : HalfAxisByte(v);
    // Recomputed from both halves, so releasing one direction while the other is held leaves the
    // held one in effect. The right half is the first argument.
    m_axis_state[static_cast<u8>(Axis::Steering)] = ComposeStickAxis(m_half_axis_state[1], m_half_axis_state[0]);
    return;
  }

  // I, II and L take the input without deadzone or sensitivity. Other indices are ignored.
  if (index >= FIRST_AXIS_BIND && index < FIRST_AXIS_BIND + 3)
    m_axis_state[index - FIRST_AXIS_BIND + 1] = HalfAxisByte(value);
}

std::optional<u32> NeGconRumble::GetAnalogInputBytes() const
{
  return PackAnalogInputBytes(m_axis_state[0], m_axis_state[1], m_axis_state[2], m_axis_state[3]);
}

void NeGconRumble::LoadSettings(const SettingsInterface& si, const char* section, bool initial)
{
  Controller::LoadSettings(si, section, initial);

  float deadzone = DEFAULT_STEERING_DEADZONE;
  si.GetFloatValue(section, "SteeringDeadzone", &deadzone);
  m_steering_deadzone = deadzone;

  float sensitivity = 1.0f;
  si.GetFloatValue(section, "SteeringSensitivity", &sensitivity);
  m_steering_sensitivity = sensitivity;

  u32 bias = 8;
  si.GetUIntValue(section, "VibrationBias", &bias);
  // Clamped before narrowing: 300 becomes 255, where a bare cast would wrap it to 44.
  m_vibration_bias = static_cast<u8>(std::min<u32>(bias, 255));
}

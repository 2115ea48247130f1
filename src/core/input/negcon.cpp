/*
 * Emulates a pad with digital buttons and four analog bytes: a steering twist and the I, II and L
 * controls. Host input arrives through SetBindState, which shapes it with the per-axis settings
 * from LoadSettings and stores finished bytes in m_axis_state. Transfer then sends the button bits
 * and those bytes to the console, with m_transfer_step holding the position between calls. Because
 * shaping happens on input, new settings show only when a control next reports a value.
 */
#include "core/input/negcon.h"

#include "common/settings_interface.h"

#include "util/state_wrapper.h"

#include "core/system/setting_info.h"
#include "core/system/system.h"

#include <algorithm>
#include <cmath>

// Maps bind numbers 0 to 7 to bits of the button word. Bind 0 (Start) is bit 3 and bind 5 (R) is
// bit 11, so the order must agree with the numbers in the binding table below.
static constexpr std::array<u8, 8> s_button_indices = {3, 4, 5, 6, 7, 11, 12, 13};

// The number in each row is the index given to SetBindState and GetBindState. Rows are not sorted
// by it (Start, the fifth row, is 0), so a row can move freely but its number cannot change alone.
static constexpr std::array<Controller::BindingRow, 13> s_binding_info = {{
    {"Up", "D-Pad Up", "\u219F", 1, InputBindingInfo::Type::Button, GenericInputBinding::DPadUp},
    {"Right", "D-Pad Right", "\u21A0", 2, InputBindingInfo::Type::Button, GenericInputBinding::DPadRight},
    {"Down", "D-Pad Down", "\u21A1", 3, InputBindingInfo::Type::Button, GenericInputBinding::DPadDown},
    {"Left", "D-Pad Left", "\u219E", 4, InputBindingInfo::Type::Button, GenericInputBinding::DPadLeft},
    {"Start", "Start", "\u21F8", 0, InputBindingInfo::Type::Button, GenericInputBinding::Start},
    {"A", "A Button", "\u21D3", 7, InputBindingInfo::Type::Button, GenericInputBinding::Circle},
    {"B", "B Button", "\u21D2", 6, InputBindingInfo::Type::Button, GenericInputBinding::Triangle},
    {"I", "I Button", "\u21ED", 10, InputBindingInfo::Type::HalfAxis, GenericInputBinding::R2},
    {"II", "II Button", "\u21EE", 11, InputBindingInfo::Type::HalfAxis, GenericInputBinding::L2},
    {"L", "Left Trigger", "\u2196", 12, InputBindingInfo::Type::HalfAxis, GenericInputBinding::L1},
    {"R", "Right Trigger", "\u2197", 5, InputBindingInfo::Type::Button, GenericInputBinding::R1},
    {"SteeringLeft", "Steering (Twist) Left", "\u21C7", 8, InputBindingInfo::Type::HalfAxis,
     GenericInputBinding::LeftStickLeft},
    {"SteeringRight", "Steering (Twist) Right", "\u21C9", 9, InputBindingInfo::Type::HalfAxis,
     GenericInputBinding::LeftStickRight},
}};

// Expands to the four settings of one axis. The key is the prefix joined to the setting's name,
// such as "SteeringDeadzone", and LoadSettings builds the same keys at run time, so a renamed
// prefix or suffix must change in both places.
#define AXIS_SETTINGS(prefix, label, scaling_label, what, linearity_step)                                              \
  {SettingInfo::Type::Float,                                                                                           \
   prefix "Deadzone",                                                                                                  \
   label " Deadzone",                                                                                                  \
   "Sets deadzone for " what ".",                                                                                      \
   "0.00f",                                                                                                            \
   "0.00f",                                                                                                            \
   "0.99f",                                                                                                            \
   "0.01f",                                                                                                            \
   "%.0f%%",                                                                                                           \
   nullptr,                                                                                                            \
   100.0f},                                                                                                            \
      {SettingInfo::Type::Float,                                                                                       \
       prefix "Saturation",                                                                                            \
       label " Saturation",                                                                                            \
       "Sets saturation for " what ".",                                                                                \
       "1.00f",                                                                                                        \
       "0.01f",                                                                                                        \
       "1.00f",                                                                                                        \
       "0.01f",                                                                                                        \
       "%.0f%%",                                                                                                       \
       nullptr,                                                                                                        \
       100.0f},                                                                                                        \
      {SettingInfo::Type::Float,                                                                                       \
       prefix "Linearity",                                                                                             \
       label " Linearity",                                                                                             \
       "Sets linearity for " what ".",                                                                                 \
       "0.00f",                                                                                                        \
       "-2.00f",                                                                                                       \
       "2.00f",                                                                                                        \
       linearity_step,                                                                                                 \
       "%.2f",                                                                                                         \
       nullptr,                                                                                                        \
       1.0f},                                                                                                          \
  {                                                                                                                    \
    SettingInfo::Type::Float, prefix "Scaling", scaling_label, "Sets scaling for " what ".", "1.00f", "0.01f",         \
        "10.00f", "0.01f", "%.0f%%", nullptr, 100.0f                                                                   \
  }

// Four axes with four settings each make the 16 entries; another axis needs a larger array.
static constexpr std::array<SettingInfo, 16> s_settings = {{
    AXIS_SETTINGS("Steering", "Steering Axis", "Steering Scaling", "steering axis", "0.05f"),
    AXIS_SETTINGS("I", "I Button", "I Scaling", "button I", "0.01f"),
    AXIS_SETTINGS("II", "II Button", "II Scaling", "button II", "0.01f"),
    AXIS_SETTINGS("L", "Left Trigger", "Left Trigger Scaling", "left trigger", "0.01f"),
}};

#undef AXIS_SETTINGS

// The counts come from the tables themselves, and the stored pointers stay valid because both
// tables are static.
const Controller::ControllerInfo NeGcon::INFO = {ControllerType::NeGcon,
                                                 "NeGcon",
                                                 "NeGcon",
                                                 "\u243C",
                                                 s_binding_info.data(),
                                                 static_cast<u32>(s_binding_info.size()),
                                                 s_settings.data(),
                                                 static_cast<u32>(s_settings.size()),
                                                 0};

// The nearest byte, halves away from zero; a value that is not a number gives 0.
static u8 ToByte(float value)
{
  if (!(value == value))
    return 0;
  // Clamping comes before the cast because converting a float outside the range of u8 is
  // undefined. Full steering to the right gives 128 + 128 = 256 and ends up as 255.
  return static_cast<u8>(std::clamp(std::round(value), 0.0f, 255.0f));
}

NeGcon::NeGcon(u32 index) : Controller(index)
{
  // Steering rests in the middle of the byte range and swings both ways, so it needs its own zero
  // and unit even before any settings are loaded.
  m_configs[static_cast<u8>(Axis::Steering)].zero = 128.0f;
  m_configs[static_cast<u8>(Axis::Steering)].unit = 128.0f;
}

NeGcon::~NeGcon() = default;

std::unique_ptr<NeGcon> NeGcon::Create(u32 index)
{
  return std::make_unique<NeGcon>(index);
}

ControllerType NeGcon::GetType() const
{
  return ControllerType::NeGcon;
}

// Only the poll position is cleared; held buttons and axis values survive, since they mirror the
// host's input.
void NeGcon::Reset()
{
  m_transfer_step = 0;
}

bool NeGcon::DoState(StateWrapper& sw, bool apply_input_state)
{
  if (!Controller::DoState(sw, apply_input_state))
    return false;

  // Works on a copy so that the value is read from the stream in every case, which keeps the
  // following fields aligned, while the live buttons change only if the caller wants the saved
  // input.
  u16 button_state = m_button_state;
  sw.Do(&button_state);
  sw.Do(&m_transfer_step);
  if (sw.HasError())
    return false;

  if (sw.IsReading())
  {
    if (apply_input_state)
      m_button_state = button_state;
    // A loaded step past the header and the four axis bytes would lie outside the poll, so it
    // restarts from the beginning.
    if (m_transfer_step >= POLL_HEADER_LENGTH + m_axis_state.size())
      m_transfer_step = 0;
  }
  return true;
}

float NeGcon::ApplyCurve(const AxisConfig& config, float value)
{
  // The range comes from a settings file: without room between the deadzone and the saturation the control is
  // off up to the deadzone and full above it, instead of dividing by zero or less.
  const float range = config.saturation - config.deadzone;
  float position;
  // Written as a negated test so that a range that is not a number also takes this branch.
  if (!(range > 0.0f))
    position = (value > config.deadzone) ? 1.0f : 0.0f;
  else
    position = std::clamp((value - config.deadzone) / range, 0.0f, 1.0f);
  // std::clamp passes on an input that is not a number, so it is caught here and treated as
  // released.
  if (!(position == position))
    position = 0.0f;
  // The exponent is above zero for any finite linearity, so 0 and 1 stay fixed. Linearity 0 gives
  // exponent 1, a straight line; 0.5 gives about 1.65, which lowers a half press to about 0.32.
  return std::pow(position, std::exp(config.linearity));
}

void NeGcon::SetAxis(u32 axis, u8 value)
{
  // The replay flag is raised only for a byte that really changes, so small host movements that
  // round to the same value cost nothing.
  if (m_axis_state[axis] == value)
    return;
  m_axis_state[axis] = value;
  System::SetRunaheadReplayFlag();
}

// Reads back the stored state, so axis binds report the value after curve, scaling and rounding,
// not the raw host input.
float NeGcon::GetBindState(u32 index) const
{
  if (index == STEERING_LEFT_BIND || index == STEERING_RIGHT_BIND)
  {
    const float s = static_cast<float>(m_axis_state[static_cast<u8>(Axis::Steering)]) - 128.0f;
    // The centre at 128 leaves 127 steps to the right and 128 to the left, so each side has its
    // own divisor and both ends reach exactly 1. Byte 64 gives -64 / 128 = -0.5, which reads as
    // 0.5 for the left bind and 0 for the right.
    float v = std::clamp((s >= 0.0f) ? (s / 127.0f) : (s / 128.0f), -1.0f, 1.0f);
    if (index == STEERING_LEFT_BIND)
      v = -v;
    return std::max(v, 0.0f);
  }
  if (index < s_button_indices.size())
    return GetButtonBit(m_button_state, s_button_indices[index]);
  // The three single-sided axes follow steering in m_axis_state, hence the + 1.
  if (index >= FIRST_AXIS_BIND && index < FIRST_AXIS_BIND + 3)
    return static_cast<float>(m_axis_state[index - FIRST_AXIS_BIND + 1]) / 255.0f;
  return 0.0f;
}

void NeGcon::SetBindState(u32 index, float value)
{
  if (index == STEERING_LEFT_BIND || index == STEERING_RIGHT_BIND)
  {
    const AxisConfig& config = m_configs[static_cast<u8>(Axis::Steering)];
    // Each direction is remembered separately after shaping, because an event reports one side
    // only and the byte depends on both.
    m_half_axis_state[index - STEERING_LEFT_BIND] = std::clamp(ApplyCurve(config, value), 0.0f, 1.0f);
    // Opposite directions cancel out: equal halves give the centre, 128. With scaling 1, a left
    // half of 0.25 and no right input give 128 * -0.25 + 128 = 96. Scaling above 1 reaches the end
    // of the range earlier, where ToByte holds it.
    SetAxis(static_cast<u8>(Axis::Steering),
            ToByte(config.scaling * config.unit * (m_half_axis_state[1] - m_half_axis_state[0]) + config.zero));
    return;
  }

  if (index >= FIRST_AXIS_BIND && index < FIRST_AXIS_BIND + 3)
  {
    const u32 axis = index - FIRST_AXIS_BIND + 1;
    const AxisConfig& config = m_configs[axis];
    SetAxis(axis, ToByte(config.scaling * config.unit * ApplyCurve(config, value) + config.zero));
    return;
  }

  // Unknown bind numbers are ignored here, before they can index the button table.
  if (index >= s_button_indices.size())
    return;

  // Analog sources may drive a button too; half travel or more counts as pressed.
  SetButtonBit(&m_button_state, s_button_indices[index], value >= 0.5f);
}

u32 NeGcon::GetButtonStateBits() const
{
  // Stored bits are 0 while pressed, so they are flipped for callers: 0xFFF7, with only Start
  // held, becomes 0x0008.
  return m_button_state ^ 0xFFFFu;
}

std::optional<u32> NeGcon::GetAnalogInputBytes() const
{
  return PackAnalogInputBytes(m_axis_state[0], m_axis_state[1], m_axis_state[2], m_axis_state[3]);
}

void NeGcon::ResetTransferState()
{
  m_transfer_step = 0;
}

bool NeGcon::Transfer(const u8 data_in, u8* data_out)
{
  // The callback supplies axis bytes by index, so the order of m_axis_state is part of the
  // protocol and cannot be rearranged on its own.
  return TransferPoll(&m_transfer_step, data_in, data_out, 0x23, m_button_state, static_cast<u32>(m_axis_state.size()),
                      [this](u32 i) { return m_axis_state[i]; });
}

void NeGcon::LoadSettings(const SettingsInterface& si, const char* section, bool initial)
{
  Controller::LoadSettings(si, section, initial);

  // The position in this list is the axis index used by m_configs and m_axis_state.
  static constexpr std::array<const char*, 4> prefixes = {"Steering", "I", "II", "L"};
  for (u32 axis = 0; axis < prefixes.size(); axis++)
  {
    // A fresh object for each axis keeps one axis's values from leaking into the next.
    AxisConfig config;
    const std::string prefix = prefixes[axis];
    si.GetFloatValue(section, (prefix + "Deadzone").c_str(), &config.deadzone);
    si.GetFloatValue(section, (prefix + "Saturation").c_str(), &config.saturation);
    si.GetFloatValue(section, (prefix + "Linearity").c_str(), &config.linearity);
    si.GetFloatValue(section, (prefix + "Scaling").c_str(), &config.scaling);
    // The whole entry is replaced below, so the centre and unit set by the constructor have to be
    // set again or steering would lose its middle position.
    if (axis == static_cast<u32>(Axis::Steering))
    {
      config.zero = 128.0f;
      config.unit = 128.0f;
    }
    m_configs[axis] = config;
  }
}

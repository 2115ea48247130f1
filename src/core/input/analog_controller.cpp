/*
 * Turns host input into the button word and stick bytes that the DualShockPad base reports.
 * SetBindState stores buttons as bits and stick directions as half-axis bytes, and UpdateStick
 * composes four of those bytes into an X and a Y axis. When the buttons are reported,
 * GetExtraButtonMask adds presses derived from the stick positions. LoadSettings supplies the
 * deadzones, scaling, inversion and stick-to-button choices that these steps use.
 */
#include "core/input/analog_controller.h"

#include "common/log.h"
#include "common/settings_interface.h"

#include "util/input/input_manager.h"

#include "core/system/setting_info.h"
#include "core/system/system.h"

#include <algorithm>

LOG_CHANNEL(AnalogController);

static constexpr DualShockPad::Traits s_traits = {s_log_channel, 0x73, 0x07, true, true};

// The number in each row is the bind index that GetBindState and SetBindState receive, so it must
// agree with the enums, while the row order is free. Indices 0-15 are button bits, 16 is the
// Analog button and 17-24 are half axes: "LDown" has 19, and 19 - 17 = 2 is HalfAxis::LDown.
static constexpr std::array<Controller::BindingRow, 25> s_binding_info = {{
    {"Up", "D-Pad Up", "\u219F", 4, InputBindingInfo::Type::Button, GenericInputBinding::DPadUp},
    {"Right", "D-Pad Right", "\u21A0", 5, InputBindingInfo::Type::Button, GenericInputBinding::DPadRight},
    {"Down", "D-Pad Down", "\u21A1", 6, InputBindingInfo::Type::Button, GenericInputBinding::DPadDown},
    {"Left", "D-Pad Left", "\u219E", 7, InputBindingInfo::Type::Button, GenericInputBinding::DPadLeft},
    {"Triangle", "Triangle", "\u21E1", 12, InputBindingInfo::Type::Button, GenericInputBinding::Triangle},
    {"Circle", "Circle", "\u21E2", 13, InputBindingInfo::Type::Button, GenericInputBinding::Circle},
    {"Cross", "Cross", "\u21E3", 14, InputBindingInfo::Type::Button, GenericInputBinding::Cross},
    {"Square", "Square", "\u21E0", 15, InputBindingInfo::Type::Button, GenericInputBinding::Square},
    {"Select", "Select", "\u21F7", 0, InputBindingInfo::Type::Button, GenericInputBinding::Select},
    {"Start", "Start", "\u21F8", 3, InputBindingInfo::Type::Button, GenericInputBinding::Start},
    {"Analog", "Analog Toggle", "\u21D4", 16, InputBindingInfo::Type::Button, GenericInputBinding::Analog},
    {"L1", "L1", "\u21B0", 10, InputBindingInfo::Type::Button, GenericInputBinding::L1},
    {"R1", "R1", "\u21B1", 11, InputBindingInfo::Type::Button, GenericInputBinding::R1},
    {"L2", "L2", "\u21B2", 8, InputBindingInfo::Type::Button, GenericInputBinding::L2},
    {"R2", "R2", "\u21B3", 9, InputBindingInfo::Type::Button, GenericInputBinding::R2},
    {"L3", "L3", "\u21BA", 1, InputBindingInfo::Type::Button, GenericInputBinding::L3},
    {"R3", "R3", "\u21BB", 2, InputBindingInfo::Type::Button, GenericInputBinding::R3},
    {"LLeft", "Left Stick Left", "\u21BC", 17, InputBindingInfo::Type::HalfAxis, GenericInputBinding::LeftStickLeft},
    {"LRight", "Left Stick Right", "\u21C0", 18, InputBindingInfo::Type::HalfAxis, GenericInputBinding::LeftStickRight},
    {"LDown", "Left Stick Down", "\u21C2", 19, InputBindingInfo::Type::HalfAxis, GenericInputBinding::LeftStickDown},
    {"LUp", "Left Stick Up", "\u21BE", 20, InputBindingInfo::Type::HalfAxis, GenericInputBinding::LeftStickUp},
    {"RLeft", "Right Stick Left", "\u21BD", 21, InputBindingInfo::Type::HalfAxis, GenericInputBinding::RightStickLeft},
    {"RRight", "Right Stick Right", "\u21C1", 22, InputBindingInfo::Type::HalfAxis,
     GenericInputBinding::RightStickRight},
    {"RDown", "Right Stick Down", "\u21C3", 23, InputBindingInfo::Type::HalfAxis, GenericInputBinding::RightStickDown},
    {"RUp", "Right Stick Up", "\u21BF", 24, InputBindingInfo::Type::HalfAxis, GenericInputBinding::RightStickUp},
}};

// The position in the list is the stored setting value, which GetExtraButtonMask compares with 1
// and 2, so the entries can't be reordered on their own.
static constexpr const char* s_stick_button_mode_names[] = {"Never", "Digital Mode Only", "Analog and Digital Modes",
                                                            nullptr};
static constexpr const char* s_invert_names[] = {"Not Inverted", "Invert Left/Right", "Invert Up/Down",
                                                 "Invert Left/Right + Up/Down", nullptr};

// The sensitivity row shows "2.00f" as its maximum while the loader accepts up to 3.0; both are kept as they are.
static constexpr std::array<SettingInfo, 10> s_settings = {{
    {SettingInfo::Type::Boolean, "ForceAnalogOnReset", "Force Analog Mode on Reset",
     "Forces the controller to analog mode when the console is reset/powered on.", "true", nullptr, nullptr, nullptr,
     nullptr, nullptr, 0.0f},
    {SettingInfo::Type::Boolean, "AnalogDPadInDigitalMode", "Use Analog Sticks for D-Pad in Digital Mode",
     "Allows you to use the analog sticks to control the d-pad in digital mode, as well as the buttons.", "true",
     nullptr, nullptr, nullptr, nullptr, nullptr, 0.0f},
    {SettingInfo::Type::IntegerList, "AnalogShoulderButtons", "Use Right Stick Left/Right for L1/R1",
     "Pushing the right stick left or right also presses L1 or R1, for pads without shoulder buttons.", "0", "0", "2",
     nullptr, nullptr, s_stick_button_mode_names, 0.0f},
    {SettingInfo::Type::IntegerList, "RightStickTriggerButtons", "Use Right Stick Up/Down for L2/R2",
     "Pushing the right stick up or down also presses L2 or R2, for pads without triggers.", "0", "0", "2", nullptr,
     nullptr, s_stick_button_mode_names, 0.0f},
    {SettingInfo::Type::Float, "AnalogDeadzone", "Analog Deadzone",
     "Sets the analog stick deadzone, i.e. the fraction of the stick movement which will be ignored.", "0.00f", "0.00f",
     "1.00f", "0.01f", "%.0f%%", nullptr, 100.0f},
    {SettingInfo::Type::Float, "AnalogSensitivity", "Analog Sensitivity",
     "Sets the analog stick axis scaling factor. A value between 130% and 140% is recommended when using recent "
     "controllers, e.g. DualShock 4, Xbox One Controller.",
     "1.33f", "0.01f", "2.00f", "0.01f", "%.0f%%", nullptr, 100.0f},
    {SettingInfo::Type::Float, "ButtonDeadzone", "Button/Trigger Deadzone",
     "Sets the deadzone for activating buttons/triggers, i.e. the fraction of the trigger which will be ignored.",
     "0.25", "0.01", "1.00", "0.01", "%.0f%%", nullptr, 100.0f},
    {SettingInfo::Type::Integer, "VibrationBias", "Vibration Bias",
     "Sets the rumble bias value. If rumble in some games is too weak or not functioning, try increasing this value.",
     "8", "0", "255", "1", "%d", nullptr, 1.0f},
    {SettingInfo::Type::IntegerList, "InvertLeftStick", "Invert Left Stick",
     "Inverts the direction of the left analog stick.", "0", "0", "3", nullptr, nullptr, s_invert_names, 0.0f},
    {SettingInfo::Type::IntegerList, "InvertRightStick", "Invert Right Stick",
     "Inverts the direction of the right analog stick.", "0", "0", "3", nullptr, nullptr, s_invert_names, 0.0f},
}};

// The pointers refer to constexpr tables that live as long as the program. The counts come from
// the declared array sizes, so those must change together with the rows: a size left too large
// would count empty rows.
const Controller::ControllerInfo AnalogController::INFO = {ControllerType::AnalogController,
                                                           "AnalogController",
                                                           "Analog Controller",
                                                           "\u243C",
                                                           s_binding_info.data(),
                                                           static_cast<u32>(s_binding_info.size()),
                                                           s_settings.data(),
                                                           static_cast<u32>(s_settings.size()),
                                                           1};

AnalogController::AnalogController(u32 index) : DualShockPad(index, s_traits) {}

// Leaves the LED on, whichever mode the pad was in. m_index is still valid here because the base
// part is destroyed after this body.
AnalogController::~AnalogController()
{
  InputManager::SetPadAnalogModeLED(m_index, true);
}

std::unique_ptr<AnalogController> AnalogController::Create(u32 index)
{
  return std::make_unique<AnalogController>(index);
}

ControllerType AnalogController::GetType() const
{
  return ControllerType::AnalogController;
}

// Only hands the setting to the base class, which asks for it through this override.
bool AnalogController::ForcesAnalogModeOnReset() const
{
  return m_force_analog_on_reset;
}

void AnalogController::SetAnalogModeLED(bool enabled)
{
  InputManager::SetPadAnalogModeLED(m_index, enabled);
}

// Half axes come back as a fraction of 255 with the sensitivity already applied, so the result can
// differ from the value that was set. The Analog button has no stored state and reads 0, as does
// an index past the last half axis.
float AnalogController::GetBindState(u32 index) const
{
  if (index < static_cast<u32>(Button::Analog))
    return GetButtonBit(m_button_state, index);
  if (index >= HALF_AXIS_BIND_START && index < HALF_AXIS_BIND_START + static_cast<u32>(HalfAxis::Count))
    return static_cast<float>(m_half_axis_state[index - HALF_AXIS_BIND_START]) / 255.0f;
  return 0.0f;
}

void AnalogController::SetBindState(u32 index, float value)
{
  if (index == static_cast<u32>(Button::Analog))
  {
    // The Analog button acts at once and stores nothing: each call at or above the threshold
    // counts as a press, and a release does nothing.
    if (value >= m_button_deadzone)
      PressAnalogButton();
    return;
  }

  if (index < static_cast<u32>(Button::Analog))
  {
    // The threshold itself counts as pressed: with the default 0.25, a trigger at 0.25 presses and
    // one at 0.24 releases.
    SetButtonBit(&m_button_state, index, value >= m_button_deadzone);
    return;
  }

  if (index >= HALF_AXIS_BIND_START && index < HALF_AXIS_BIND_START + static_cast<u32>(HalfAxis::Count))
  {
    const u32 half = index - HALF_AXIS_BIND_START;
    // Sensitivity is applied to each direction before the stick is composed. With 1.33 the product
    // reaches 1.0 at about 75% of the travel.
    const u8 scaled = HalfAxisByte(value * m_analog_sensitivity);
    // Host input often repeats a value. Leaving here keeps an unchanged byte from raising the
    // replay flag.
    if (m_half_axis_state[half] == scaled)
      return;

    m_half_axis_state[half] = scaled;
    System::SetRunaheadReplayFlag();
    // Halves 0-3 belong to the left stick and 4-7 to the right: bind 22 is half 5, and 5 / 4 gives
    // stick 1.
    UpdateStick(half / 4);
  }
}

// Relies on the enum order: each stick owns four consecutive half axes (left, right, down, up) and
// two consecutive axes (X, then Y). Stick 1 reads halves 4-7 and writes axes 2 and 3, RightX and
// RightY. Both axes are rewritten even if just one direction moved.
void AnalogController::UpdateStick(u32 stick)
{
  const u8 invert = (stick == 0) ? m_invert_left_stick : m_invert_right_stick;
  ComposeStick(&m_half_axis_state[stick * 4], invert, m_analog_deadzone, &m_axis_state[stick * 2 + 0],
               &m_axis_state[stick * 2 + 1]);
}

// The axes in the order the poll sends them.
static constexpr std::array<AnalogController::Axis, 4> s_axis_order = {
    AnalogController::Axis::RightX, AnalogController::Axis::RightY, AnalogController::Axis::LeftX,
    AnalogController::Axis::LeftY};

// Here i is the position in the poll, not an Axis value: 0 gives RightX, which is stored at index
// 2. It must be below 4, as nothing checks it.
u8 AnalogController::GetReportedAxis(u32 i) const
{
  return m_axis_state[static_cast<u8>(s_axis_order[i])];
}

// Goes through GetReportedAxis so that the packed bytes keep the same order as the poll.
std::optional<u32> AnalogController::GetAnalogInputBytes() const
{
  return PackAnalogInputBytes(GetReportedAxis(0), GetReportedAxis(1), GetReportedAxis(2), GetReportedAxis(3));
}

// Both words are active-low, so the AND reports a button as pressed if either the button itself or
// a stick presses it. m_button_state stays untouched, and a stick press therefore ends as soon as
// the stick moves back.
u16 AnalogController::GetReportedButtons() const
{
  return m_button_state & GetExtraButtonMask();
}

u16 AnalogController::GetExtraButtonMask() const
{
  // Starts with all buttons released, and each press clears one bit. Left is bit 7, so pressing it
  // alone gives 0xFF7F.
  u16 mask = 0xFFFF;
  const auto press = [&mask](Button b) { mask &= static_cast<u16>(~(1u << static_cast<u8>(b))); };
  // Configuration mode does not count as digital, so the mappings limited to digital mode pause
  // while it is active.
  const bool digital_only = (!InAnalogMode() && !InConfigurationMode());
  const u8 lx = m_axis_state[static_cast<u8>(Axis::LeftX)];
  const u8 ly = m_axis_state[static_cast<u8>(Axis::LeftY)];
  const u8 rx = m_axis_state[static_cast<u8>(Axis::RightX)];
  const u8 ry = m_axis_state[static_cast<u8>(Axis::RightY)];

  if (m_analog_dpad_in_digital_mode && digital_only)
  {
    // The axes rest at 128, and bytes 65-190 press nothing. Opposite directions exclude each
    // other, but X and Y are tested apart, so diagonals work: lx = 20 with ly = 230 presses Left
    // and Down, giving 0xFF3F.
    if (lx <= 64)
      press(Button::Left);
    else if (lx >= 191)
      press(Button::Right);
    if (ly <= 64)
      press(Button::Up);
    else if (ly >= 191)
      press(Button::Down);
  }

  // A setting of 2 applies in both modes, 1 only in digital mode and 0 never. In analog mode a
  // value of 2 still reports the stick's axis bytes as well as the button.
  if (m_analog_shoulder_buttons == 2 || (m_analog_shoulder_buttons == 1 && digital_only))
  {
    if (rx <= 64)
      press(Button::L1);
    else if (rx >= 191)
      press(Button::R1);
  }

  if (m_right_stick_trigger_buttons == 2 || (m_right_stick_trigger_buttons == 1 && digital_only))
  {
    // Low Y bytes are up, so pushing the right stick up presses L2 and pulling it down presses R2.
    if (ry <= 64)
      press(Button::L2);
    else if (ry >= 191)
      press(Button::R2);
  }

  return mask;
}

// Reads every setting again on each call, so a key without a stored value goes back to its default
// instead of keeping the previous one.
void AnalogController::LoadSettings(const SettingsInterface& si, const char* section, bool initial)
{
  Controller::LoadSettings(si, section, initial);

  // The three helpers put the default in the variable first, so it stands whenever the lookup
  // leaves the variable alone.
  const auto get_bool = [&](const char* key, bool def)
  {
    bool v = def;
    si.GetBoolValue(section, key, &v);
    return v;
  };
  const auto get_uint = [&](const char* key, u32 def)
  {
    u32 v = def;
    si.GetUIntValue(section, key, &v);
    return v;
  };
  const auto get_float = [&](const char* key, float def)
  {
    float v = def;
    si.GetFloatValue(section, key, &v);
    return v;
  };

  m_force_analog_on_reset = get_bool("ForceAnalogOnReset", true);
  m_analog_dpad_in_digital_mode = get_bool("AnalogDPadInDigitalMode", true);
  // The limit is applied before the cast to u8. In the other order 256 would wrap to 0 and turn
  // the option off, whereas now it becomes 2.
  m_analog_shoulder_buttons = static_cast<u8>(std::min<u32>(get_uint("AnalogShoulderButtons", 0), 2));
  m_right_stick_trigger_buttons = static_cast<u8>(std::min<u32>(get_uint("RightStickTriggerButtons", 0), 2));
  // At 0 no stick movement is ignored.
  m_analog_deadzone = std::clamp(get_float("AnalogDeadzone", 0.0f), 0.0f, 1.0f);
  m_analog_sensitivity = std::clamp(get_float("AnalogSensitivity", 1.33f), 0.01f, 3.0f);
  // The lower bound keeps the threshold above zero. With a threshold of 0, an idle input of 0.0
  // would pass the >= test in SetBindState and hold its button down.
  m_button_deadzone = std::clamp(get_float("ButtonDeadzone", 0.25f), 0.01f, 1.0f);
  // Limited before narrowing as well: 300 becomes 255, where a bare cast would give 44.
  m_vibration_bias = static_cast<u8>(std::min<u32>(get_uint("VibrationBias", 8), 255));
  m_invert_left_stick = static_cast<u8>(get_uint("InvertLeftStick", 0));
  m_invert_right_stick = static_cast<u8>(get_uint("InvertRightStick", 0));
}

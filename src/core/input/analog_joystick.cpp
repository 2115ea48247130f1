/*
 * Emulates a twin-stick joystick that answers polls with its buttons and, in analog mode, four
 * axis bytes. SetBindState turns host input into an active-low button word and half-axis bytes,
 * from which UpdateStick composes the axes. Transfer sends these one byte per call, with
 * m_transfer_step holding the position between calls. The Mode bind flips m_analog_mode, which
 * selects both the ID and the length of the reply.
 */
#include "core/input/analog_joystick.h"

#include "common/log.h"
#include "common/settings_interface.h"

#include "util/imgui/imgui_manager.h"
#include "util/state_wrapper.h"
#include "util/translation.h"

#include "core/system/setting_info.h"
#include "core/system/system.h"

#include <fmt/format.h>

#include <algorithm>

LOG_CHANNEL(AnalogJoystick);

static constexpr const char* ICON_GAMEPAD = "\xef\x84\x9b"; // U+F11B

// The number in each row is the bind index used by GetBindState and SetBindState: 0-15 are bits of
// the button word, 16 is MODE_BIND, and 17-24 are the half axes counted from HALF_AXIS_BIND_START.
// The rows themselves may stand in any order.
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
    {"Mode", "Mode Toggle", "\u21D4", 16, InputBindingInfo::Type::Button, GenericInputBinding::Analog},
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

// The position in the list is the stored setting value, 0 to 3, and both sticks share the names.
static constexpr const char* s_invert_names[] = {"Not Inverted", "Invert Left/Right", "Invert Up/Down",
                                                 "Invert Left/Right + Up/Down", nullptr};

// The axes in the order the exchange sends them.
static constexpr std::array<u8, 4> s_axis_order = {
    static_cast<u8>(AnalogJoystick::Axis::RightX), static_cast<u8>(AnalogJoystick::Axis::RightY),
    static_cast<u8>(AnalogJoystick::Axis::LeftX), static_cast<u8>(AnalogJoystick::Axis::LeftY)};

static constexpr std::array<SettingInfo, 4> s_settings = {{
    {SettingInfo::Type::Float, "AnalogDeadzone", "Analog Deadzone",
     "Sets the analog stick deadzone, i.e. the fraction of the stick movement which will be ignored.", "0.00f", "0.00f",
     "1.00f", "0.01f", "%.0f%%", nullptr, 100.0f},
    {SettingInfo::Type::Float, "AnalogSensitivity", "Analog Sensitivity",
     "Sets the analog stick axis scaling factor. A value between 130% and 140% is recommended when using recent "
     "controllers, e.g. DualShock 4, Xbox One Controller.",
     "1.33f", "0.01f", "2.00f", "0.01f", "%.0f%%", nullptr, 100.0f},
    {SettingInfo::Type::IntegerList, "InvertLeftStick", "Invert Left Stick",
     "Inverts the direction of the left analog stick.", "0", "0", "3", nullptr, nullptr, s_invert_names, 0.0f},
    {SettingInfo::Type::IntegerList, "InvertRightStick", "Invert Right Stick",
     "Inverts the direction of the right analog stick.", "0", "0", "3", nullptr, nullptr, s_invert_names, 0.0f},
}};

// Points into the static tables above and takes the counts from their declared sizes, which must
// match the number of rows.
const Controller::ControllerInfo AnalogJoystick::INFO = {ControllerType::AnalogJoystick,
                                                         "AnalogJoystick",
                                                         "Analog Joystick",
                                                         "\u243C",
                                                         s_binding_info.data(),
                                                         static_cast<u32>(s_binding_info.size()),
                                                         s_settings.data(),
                                                         static_cast<u32>(s_settings.size()),
                                                         0};

AnalogJoystick::AnalogJoystick(u32 index) : Controller(index) {}

AnalogJoystick::~AnalogJoystick() = default;

std::unique_ptr<AnalogJoystick> AnalogJoystick::Create(u32 index)
{
  return std::make_unique<AnalogJoystick>(index);
}

ControllerType AnalogJoystick::GetType() const
{
  return ControllerType::AnalogJoystick;
}

bool AnalogJoystick::InAnalogMode() const
{
  return m_analog_mode;
}

// Only the exchange starts over. The mode, buttons and sticks keep their state, so a console reset
// does not move the Mode switch.
void AnalogJoystick::Reset()
{
  m_transfer_step = 0;
}

void AnalogJoystick::ShowModeMessage() const
{
  // The English text is also the lookup key for the translation, so the placeholder is filled in
  // only after translating.
  const char* text =
      m_analog_mode ? "Controller {} switched to analog mode." : "Controller {} switched to digital mode.";
  // fmt::runtime is needed because the translated format string is not known at compile time.
  // Ports are shown from 1, so index 0 reads "Controller 1". The message key contains the index,
  // which gives each port its own message.
  Host::AddIconOSDMessage(fmt::format("analog_mode_toggle_{}", m_index), ICON_GAMEPAD,
                          fmt::format(fmt::runtime(Host::TranslateToString("Controller", text)), m_index + 1u), 2.0f);
}

bool AnalogJoystick::DoState(StateWrapper& sw, bool apply_input_state)
{
  if (!Controller::DoState(sw, apply_input_state))
    return false;

  // Kept so that a load can tell whether it changed the mode.
  const bool old_analog_mode = m_analog_mode;
  sw.Do(&m_analog_mode);

  // The inputs pass through copies, so the same fields are read in the same order whether or not
  // the caller wants them applied. When saving, the copies simply hold the current values. The
  // order of the calls below is the layout of the saved state.
  u16 button_state = m_button_state;
  std::array<u8, static_cast<u8>(Axis::Count)> axis_state = m_axis_state;
  sw.Do(&button_state);
  sw.DoBytes(axis_state.data(), axis_state.size());
  sw.Do(&m_transfer_step);
  // Leaving here on an error keeps unreliable button and axis values out of the members.
  if (sw.HasError())
    return false;

  if (sw.IsReading())
  {
    if (apply_input_state)
    {
      // The half-axis bytes are not part of the state, so restored axes last until the next stick
      // input composes that stick again.
      m_button_state = button_state;
      m_axis_state = axis_state;
    }
    // A loaded step may lie outside the exchange. The last valid one is the header length plus 3,
    // and anything beyond it restarts at 0.
    if (m_transfer_step >= POLL_HEADER_LENGTH + NUM_AXIS_BYTES)
      m_transfer_step = 0;
    // Tells the player only when the load really switched the mode.
    if (m_analog_mode != old_analog_mode)
      ShowModeMessage();
  }
  return true;
}

// The Mode bind and unknown indices read 0, since a Mode press is not stored. Half axes return the
// scaled byte as a fraction, with the sensitivity included.
float AnalogJoystick::GetBindState(u32 index) const
{
  if (index < MODE_BIND)
    return GetButtonBit(m_button_state, index);
  if (index >= HALF_AXIS_BIND_START && index < HALF_AXIS_BIND_START + NUM_HALF_AXES)
    return static_cast<float>(m_half_axis_state[index - HALF_AXIS_BIND_START]) / 255.0f;
  return 0.0f;
}

void AnalogJoystick::SetBindState(u32 index, float value)
{
  if (index == MODE_BIND)
  {
    // Each call with 0.5 or more toggles the mode, and a release does nothing. The threshold is
    // fixed, as this controller has no button deadzone setting.
    if (value >= 0.5f)
      ToggleAnalogMode();
    return;
  }

  if (index < MODE_BIND)
  {
    SetButtonBit(&m_button_state, index, value >= 0.5f);
    return;
  }

  if (index >= HALF_AXIS_BIND_START && index < HALF_AXIS_BIND_START + NUM_HALF_AXES)
  {
    const u32 half = index - HALF_AXIS_BIND_START;
    const u8 scaled = HalfAxisByte(value * m_analog_sensitivity);
    // Only a changed byte raises the replay flag, but the stick is composed every time, so a
    // deadzone or inversion loaded since the last input takes effect even with the same value.
    if (m_half_axis_state[half] != scaled)
      System::SetRunaheadReplayFlag();
    m_half_axis_state[half] = scaled;
    UpdateStick(half / 4);
  }
}

// Stick 0 uses halves 0-3 and axes 0-1, stick 1 uses halves 4-7 and axes 2-3. This holds only
// while the binds run left, right, down, up for each stick and Axis lists X before Y.
void AnalogJoystick::UpdateStick(u32 stick)
{
  const u8 invert = (stick == 0) ? m_invert_left_stick : m_invert_right_stick;
  ComposeStick(&m_half_axis_state[stick * 4], invert, m_analog_deadzone, &m_axis_state[stick * 2 + 0],
               &m_axis_state[stick * 2 + 1]);
}

// Flips the active-low word so that a set bit means pressed: with only Up held, 0xFFEF becomes
// 0x0010.
u32 AnalogJoystick::GetButtonStateBits() const
{
  return m_button_state ^ 0xFFFFu;
}

// Uses the same axis table as Transfer, so the packed bytes match the order on the wire.
std::optional<u32> AnalogJoystick::GetAnalogInputBytes() const
{
  return PackAnalogInputBytes(m_axis_state[s_axis_order[0]], m_axis_state[s_axis_order[1]],
                              m_axis_state[s_axis_order[2]], m_axis_state[s_axis_order[3]]);
}

// Takes effect at once, even in the middle of an exchange. Transfer handles that case.
void AnalogJoystick::ToggleAnalogMode()
{
  m_analog_mode = !m_analog_mode;
  INFO_LOG("Joystick {} switched to {} mode.", m_index + 1u, m_analog_mode ? "analog" : "digital");
  ShowModeMessage();
}

// The next byte is then treated as the first of a new exchange.
void AnalogJoystick::ResetTransferState()
{
  m_transfer_step = 0;
}

bool AnalogJoystick::Transfer(const u8 data_in, u8* data_out)
{
  // The mode decides at the button word whether the axes follow; a change later in the exchange does not cut it short.
  const u32 num_axes = (m_analog_mode || m_transfer_step >= POLL_HEADER_LENGTH) ? NUM_AXIS_BYTES : 0;
  // The ID tells the game which reply to expect: 0x53 for analog, with axes after the buttons, or
  // 0x41 for digital, which ends with the button word. The lambda maps the position in the reply
  // to the stored axis, so i = 0 sends RightX.
  return TransferPoll(&m_transfer_step, data_in, data_out, m_analog_mode ? 0x53 : 0x41, m_button_state, num_axes,
                      [this](u32 i) { return m_axis_state[s_axis_order[i]]; });
}

void AnalogJoystick::LoadSettings(const SettingsInterface& si, const char* section, bool initial)
{
  Controller::LoadSettings(si, section, initial);

  // These defaults stay in force when a lookup leaves its variable unchanged.
  float deadzone = 0.0f, sensitivity = 1.33f;
  u32 invert_left = 0, invert_right = 0;
  si.GetFloatValue(section, "AnalogDeadzone", &deadzone);
  si.GetFloatValue(section, "AnalogSensitivity", &sensitivity);
  si.GetUIntValue(section, "InvertLeftStick", &invert_left);
  si.GetUIntValue(section, "InvertRightStick", &invert_right);
  // Clamping keeps out-of-range configuration values from reaching the stick calculation: a
  // deadzone of 1.5 becomes 1.0, and a sensitivity of 0 becomes 0.01, so the sticks are never
  // scaled to nothing.
  m_analog_deadzone = std::clamp(deadzone, 0.0f, 1.0f);
  m_analog_sensitivity = std::clamp(sensitivity, 0.01f, 3.0f);
  m_invert_left_stick = static_cast<u8>(invert_left);
  m_invert_right_stick = static_cast<u8>(invert_right);
}

/*
 * Emulates a pad with two sticks that exchanges one byte at a time with the console. Host input
 * arrives through SetBindState and is kept as active-low button bits and stick bytes; Transfer
 * reads these while it steps through a command and answers from m_tx_buffer. Commands also change
 * the mode, the configuration flag and the motor mapping, and motor values go on to InputManager.
 * ResetTransferState ends an exchange and carries out an analog toggle queued during it. DoState
 * takes all this through save states, including an exchange in progress.
 */
#include "core/analog_controller.h"

#include "common/log.h"
#include "common/settings_interface.h"

#include "util/imgui_manager.h"
#include "util/input_manager.h"
#include "util/state_wrapper.h"
#include "util/translation.h"

#include "core/setting_info.h"
#include "core/settings.h"
#include "core/system.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

LOG_CHANNEL(AnalogController);

static constexpr const char* ICON_GAMEPAD = "\xef\x84\x9b"; // U+F11B

// State versions that added fields.
static constexpr u32 STATE_VERSION_BUTTONS = 44;
static constexpr u32 STATE_VERSION_RUMBLE_CONFIG = 45;
static constexpr u32 STATE_VERSION_STATUS_BYTE = 55;
static constexpr u32 STATE_VERSION_COMMAND_BUFFERS = 92;

// The fourth column is the index that GetBindState and SetBindState receive: 0 to 15 are bit
// positions in m_button_state, 16 is the analog toggle and 17 to 24 are the half axes, four per
// stick. Rows are not sorted by it: "Up" comes first but has index 4.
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

// A name's position is the stored value that GetExtraButtonMask tests: 0 never, 1 only outside
// analog and configuration mode, 2 in every mode. The settings rows hold a bare pointer, so a null
// marks the end.
static constexpr const char* s_stick_button_mode_names[] = {"Never", "Digital Mode Only", "Analog and Digital Modes",
                                                            nullptr};
// Positions 0 to 3 are the stored values, which UpdateStick hands on to ComposeStick, so the names
// must keep this order.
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

// Holds raw pointers into the two static tables above, with the counts taken from the arrays so
// that they cannot drift apart.
const Controller::ControllerInfo AnalogController::INFO = {ControllerType::AnalogController,
                                                           "AnalogController",
                                                           "Analog Controller",
                                                           "\u243C",
                                                           s_binding_info.data(),
                                                           static_cast<u32>(s_binding_info.size()),
                                                           s_settings.data(),
                                                           static_cast<u32>(s_settings.size()),
                                                           1};

AnalogController::AnalogController(u32 index) : Controller(index) {}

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

bool AnalogController::InAnalogMode() const
{
  return m_analog_mode;
}

// Picks the text from m_analog_mode, so callers set the mode first. The message key uses the index
// counted from 0, the text counts from 1. fmt::runtime is needed because the format strings are
// known only at run time.
void AnalogController::ShowModeMessage(const char* context, const char* key_format, float duration) const
{
  const char* text =
      m_analog_mode ? "Controller {} switched to analog mode." : "Controller {} switched to digital mode.";
  Host::AddIconOSDMessage(fmt::format(fmt::runtime(key_format), m_index), ICON_GAMEPAD,
                          fmt::format(fmt::runtime(Host::TranslateToString(context, text)), m_index + 1u), duration);
}

void AnalogController::Reset()
{
  m_command = Command::Idle;
  m_command_step = 0;
  m_response_length = 0;
  // Cleared directly rather than through SetAnalogMode, so the LED has to be switched off
  // separately below. The forced switch at the end relies on this false, because SetAnalogMode
  // ignores a mode that is already set.
  m_analog_mode = false;
  m_configuration_mode = false;
  m_rx_buffer.fill(0);
  m_tx_buffer.fill(0);
  InputManager::SetPadAnalogModeLED(m_index, false);

  for (u8 motor = 0; motor < NUM_MOTORS; motor++)
  {
    if (m_motor_state[motor] != 0)
      SetMotorState(motor, 0);
  }
  m_dualshock_enabled = false;
  ResetRumbleConfig();
  m_status_byte = 0x5A;

  if (m_force_analog_on_reset)
  {
    // When forcing is disabled or the game is unknown, the pad stays in digital mode and the user
    // is told why nothing was forced.
    if (g_settings.controller_disable_analog_mode_forcing || System::IsRunningUnknownGame())
    {
      Host::AddIconOSDMessage(
          fmt::format("Controller{}AnalogMode", m_index), ICON_GAMEPAD,
          Host::TranslateToString(
              "OSDMessage", "Analog mode forcing is disabled by game settings. Controller will start in digital mode."),
          10.0f);
    }
    else
    {
      SetAnalogMode(true, false);
    }
  }
}

// Saving and loading run the same calls, so their order is the layout of the state. A new field
// needs a version of its own and a value for states that lack it.
bool AnalogController::DoState(StateWrapper& sw, bool apply_input_state)
{
  if (!Controller::DoState(sw, apply_input_state))
    return false;

  const u32 version = sw.GetVersion();
  const bool old_analog_mode = m_analog_mode;

  sw.Do(&m_analog_mode);
  sw.Do(&m_dualshock_enabled);
  sw.DoEx(&m_reserved_flag, STATE_VERSION_BUTTONS, false);
  sw.Do(&m_configuration_mode);
  sw.Do(&m_reserved_byte);
  sw.DoEx(&m_status_byte, STATE_VERSION_STATUS_BYTE, static_cast<u8>(0x5A));

  // Passed through the state in either case, to keep the later fields in place, but copied to the
  // member only on request, so a load can leave the live input alone. States before version 44
  // yield 0xFFFF, which means nothing is pressed.
  u16 button_state = m_button_state;
  sw.DoEx(&button_state, STATE_VERSION_BUTTONS, static_cast<u16>(0xFFFF));
  if (apply_input_state)
    m_button_state = button_state;

  sw.Do(&m_command);

  if (version >= STATE_VERSION_RUMBLE_CONFIG)
  {
    sw.DoBytes(m_rumble_config.data(), m_rumble_config.size());
    sw.Do(&m_large_motor_index);
    sw.Do(&m_small_motor_index);
    sw.Do(&m_analog_toggle_queued);
  }
  else
  {
    // Older states carry no motor mapping; 0xFF bytes and an index of -1 stand for "no motor
    // mapped".
    m_rumble_config.fill(0xFF);
    m_large_motor_index = -1;
    m_small_motor_index = -1;
    m_analog_toggle_queued = false;
  }

  // Loaded into a copy because SetMotorState compares against m_motor_state: if the member already
  // held the new value, the host would not be told.
  std::array<u8, NUM_MOTORS> motor_state = m_motor_state;
  sw.Do(&motor_state[LARGE_MOTOR]);
  sw.Do(&motor_state[SMALL_MOTOR]);

  if (version >= STATE_VERSION_COMMAND_BUFFERS)
  {
    sw.Do(&m_command_step);
    sw.Do(&m_response_length);
    sw.DoBytes(m_rx_buffer.data(), m_rx_buffer.size());
    sw.DoBytes(m_tx_buffer.data(), m_tx_buffer.size());
  }
  else if (sw.IsReading())
  {
    // States before version 92 hold a command without its step and buffers, so the exchange cannot
    // be resumed and begins again from Idle.
    m_command = Command::Idle;
    m_command_step = 0;
  }

  if (sw.HasError())
    return false;

  // Motors, message and LED wait until the whole state has been read without error.
  if (sw.IsReading())
  {
    // A broken state must not index past the buffers.
    if (m_response_length > MAX_RESPONSE_LENGTH || m_command_step >= std::max<u32>(m_response_length, 1u) ||
        m_command > Command::GetSetRumble)
    {
      m_command = Command::Idle;
      m_command_step = 0;
      m_response_length = 0;
    }

    for (u8 motor = 0; motor < NUM_MOTORS; motor++)
      SetMotorState(motor, motor_state[motor]);

    // old_analog_mode was taken before the load, so a state saved in the present mode causes no
    // message.
    if (m_analog_mode != old_analog_mode)
    {
      ShowModeMessage("AnalogController", "Controller{}AnalogMode", 5.0f);
      InputManager::SetPadAnalogModeLED(m_index, m_analog_mode);
    }
  }
  else
  {
    m_motor_state = motor_state;
  }

  return true;
}

// Buttons are active low, so a clear bit reads as 1.0. Half axes report the stored byte, which
// already includes the sensitivity: 51 reads as 0.2.
float AnalogController::GetBindState(u32 index) const
{
  if (index < static_cast<u32>(Button::Analog))
    return ((m_button_state >> index) & 1u) ? 0.0f : 1.0f;
  if (index >= HALF_AXIS_BIND_START && index < HALF_AXIS_BIND_START + static_cast<u32>(HalfAxis::Count))
    return static_cast<float>(m_half_axis_state[index - HALF_AXIS_BIND_START]) / 255.0f;
  return 0.0f;
}

void AnalogController::SetBindState(u32 index, float value)
{
  if (index == static_cast<u32>(Button::Analog))
  {
    if (value >= m_button_deadzone)
    {
      // A toggle in the middle of an exchange would change the mode that the running reply depends
      // on, so it waits for ResetTransferState. Being a flag, it turns several presses during one
      // exchange into a single toggle.
      if (m_command != Command::Idle)
        m_analog_toggle_queued = true;
      else
        ProcessAnalogModeToggle();
    }
    return;
  }

  if (index < static_cast<u32>(Button::Analog))
  {
    // A press clears the bit and a release sets it: index 14, Cross, clears 0x4000 once value
    // reaches m_button_deadzone.
    const u16 bit = static_cast<u16>(1u << index);
    const u16 old_state = m_button_state;
    if (value >= m_button_deadzone)
      m_button_state &= static_cast<u16>(~bit);
    else
      m_button_state |= bit;
    if (m_button_state != old_state)
      System::SetRunaheadReplayFlag();
    return;
  }

  if (index >= HALF_AXIS_BIND_START && index < HALF_AXIS_BIND_START + static_cast<u32>(HalfAxis::Count))
  {
    const u32 half = index - HALF_AXIS_BIND_START;
    // Compared after scaling to a byte, so a movement too small to change that byte causes neither
    // a stick update nor a runahead replay.
    const u8 scaled = HalfAxisByte(value * m_analog_sensitivity);
    if (m_half_axis_state[half] == scaled)
      return;

    m_half_axis_state[half] = scaled;
    System::SetRunaheadReplayFlag();
    // Each stick owns four consecutive half axes: half 5 gives 5 / 4 = 1, the right stick.
    UpdateStick(half / 4);
  }
}

// Recomputes both axes of one stick from its four half-axis bytes. Stick 0 is the left one and
// fills m_axis_state[0] and [1]; stick 1 fills [2] and [3].
void AnalogController::UpdateStick(u32 stick)
{
  const u8 invert = (stick == 0) ? m_invert_left_stick : m_invert_right_stick;
  ComposeStick(&m_half_axis_state[stick * 4], invert, m_analog_deadzone, &m_axis_state[stick * 2 + 0],
               &m_axis_state[stick * 2 + 1]);
}

// The XOR turns active-low bits into set-when-pressed bits: 0xFFFE becomes 0x0001, Select. Presses
// derived from the sticks are not included.
u32 AnalogController::GetButtonStateBits() const
{
  return m_button_state ^ 0xFFFFu;
}

// Packed from the lowest byte up in the order in which ReadPad sends the sticks at steps 4 to 7.
// The value is present in digital mode too, so it does not tell the mode.
std::optional<u32> AnalogController::GetAnalogInputBytes() const
{
  return static_cast<u32>(m_axis_state[static_cast<u8>(Axis::RightX)]) |
         (static_cast<u32>(m_axis_state[static_cast<u8>(Axis::RightY)]) << 8) |
         (static_cast<u32>(m_axis_state[static_cast<u8>(Axis::LeftX)]) << 16) |
         (static_cast<u32>(m_axis_state[static_cast<u8>(Axis::LeftY)]) << 24);
}

// Builds an active-low mask of the buttons pressed by way of the sticks. Transfer ANDs it with
// m_button_state, so either source alone can press a button.
u16 AnalogController::GetExtraButtonMask() const
{
  u16 mask = 0xFFFF;
  const auto press = [&mask](Button b) { mask &= static_cast<u16>(~(1u << static_cast<u8>(b))); };
  // Configuration mode replies with stick bytes just as analog mode does, so it does not count as
  // digital.
  const bool digital_only = (!m_analog_mode && !m_configuration_mode);
  const u8 lx = m_axis_state[static_cast<u8>(Axis::LeftX)];
  const u8 ly = m_axis_state[static_cast<u8>(Axis::LeftY)];
  const u8 rx = m_axis_state[static_cast<u8>(Axis::RightX)];
  const u8 ry = m_axis_state[static_cast<u8>(Axis::RightY)];

  if (m_analog_dpad_in_digital_mode && digital_only)
  {
    // Readings from 65 to 190 count as centred. An lx of 30 presses Left and one of 200 presses
    // Right; the else keeps one stick from pressing both.
    if (lx <= 64)
      press(Button::Left);
    else if (lx >= 191)
      press(Button::Right);
    if (ly <= 64)
      press(Button::Up);
    else if (ly >= 191)
      press(Button::Down);
  }

  if (m_analog_shoulder_buttons == 2 || (m_analog_shoulder_buttons == 1 && digital_only))
  {
    if (rx <= 64)
      press(Button::L1);
    else if (rx >= 191)
      press(Button::R1);
  }

  if (m_right_stick_trigger_buttons == 2 || (m_right_stick_trigger_buttons == 1 && digital_only))
  {
    if (ry <= 64)
      press(Button::L2);
    else if (ry >= 191)
      press(Button::R2);
  }

  return mask;
}

// Configuration mode hides whether the pad is analog or digital. The low digit agrees with the
// reply length chosen in Transfer: 0x41 goes with 2 + 2 * 1 = 4 bytes, 0x73 and 0xF3 with 2 + 2 *
// 3 = 8.
u8 AnalogController::GetIDByte() const
{
  if (m_configuration_mode)
    return 0xF3;
  return m_analog_mode ? 0x73 : 0x41;
}

// Serves the pad's own Analog button, either at once or later from ResetTransferState. A lock set
// by the game wins and only a message appears. Otherwise the switch also discards the motor
// mapping, so the game has to send it again before mapped rumble works.
void AnalogController::ProcessAnalogModeToggle()
{
  if (m_analog_locked)
  {
    Host::AddIconOSDMessage(
        fmt::format("Controller{}AnalogMode", m_index), ICON_GAMEPAD,
        fmt::format(fmt::runtime(Host::TranslateToString(
                        "AnalogController", m_analog_mode ? "Controller {} is locked to analog mode by the game."
                                                          : "Controller {} is locked to digital mode by the game.")),
                    m_index + 1u),
        5.0f);
    return;
  }

  SetAnalogMode(!m_analog_mode, true);
  ResetRumbleConfig();
  // The second reply byte then reads 0x00 instead of 0x5A until configuration mode is entered
  // again or the pad is reset.
  if (m_dualshock_enabled)
    m_status_byte = 0x00;
}

// Returns early when the mode is already set, so message and LED follow real changes only. The
// mode is stored before ShowModeMessage, which reads it.
void AnalogController::SetAnalogMode(bool enabled, bool show_message)
{
  if (m_analog_mode == enabled)
    return;

  INFO_LOG("Controller {} switched to {} mode.", m_index + 1u, enabled ? "analog" : "digital");
  m_analog_mode = enabled;
  if (show_message)
    ShowModeMessage("Controller", "analog_mode_toggle_{}", 2.0f);
  InputManager::SetPadAnalogModeLED(m_index, enabled);
}

// Turns a motor byte into a strength from 0.0 to 1.0 along a cubic curve. Zero stays off whatever
// the bias is. Other values have the bias added in 32 bits and capped at 255: with a bias of 8,
// 250 counts as 255 and gives about 1.0, while 1 counts as 9 and gives about 0.02.
float AnalogController::GetMotorIntensity(u8 value, u8 bias)
{
  if (value == 0)
    return 0.0f;

  const double x = static_cast<double>(std::min<u32>(static_cast<u32>(value) + bias, 255u));
  const double strength =
      0.006474549734772402 * x * x * x - 1.258165252213538 * x * x + 156.82454281087692 * x + 3.637978807091713e-11;
  return static_cast<float>(strength / 65535.0);
}

// The host takes both strengths in one call, so a change to one motor sends the other again. An
// unchanged value returns early, which spares a host call on polls that repeat it.
void AnalogController::SetMotorState(u8 motor, u8 value)
{
  if (m_motor_state[motor] == value)
    return;

  m_motor_state[motor] = value;
  InputManager::SetPadVibrationIntensity(m_index, GetMotorIntensity(m_motor_state[LARGE_MOTOR], m_vibration_bias),
                                         GetMotorIntensity(m_motor_state[SMALL_MOTOR], m_vibration_bias));
}

// Routes a poll byte to the motor mapped to its position. The small motor is only on or off, by
// bit 0: 0x03 gives 0xFF and 0x02 gives 0x00. The large motor takes the whole byte. An unmapped
// motor has index -1, which no position matches, as positions start at 0.
void AnalogController::SetMotorStateForConfigIndex(s32 index, u8 value)
{
  if (index == m_small_motor_index)
    SetMotorState(SMALL_MOTOR, (value & 1u) ? 0xFF : 0x00);
  else if (index == m_large_motor_index)
    SetMotorState(LARGE_MOTOR, value);
}

// Forgets the mapping and stops the motors with it, because mapped poll bytes could no longer
// reach them to switch them off.
void AnalogController::ResetRumbleConfig()
{
  m_rumble_config.fill(0xFF);
  m_large_motor_index = -1;
  m_small_motor_index = -1;
  for (u8 motor = 0; motor < NUM_MOTORS; motor++)
  {
    if (m_motor_state[motor] != 0)
      SetMotorState(motor, 0);
  }
}

// Drops the current exchange so that the next byte is taken as the start of a new one. Transfer
// leaves a queued toggle waiting even when a command completes; it is carried out here.
void AnalogController::ResetTransferState()
{
  if (m_analog_toggle_queued)
  {
    m_analog_toggle_queued = false;
    ProcessAnalogModeToggle();
  }
  m_command = Command::Idle;
  m_command_step = 0;
}

// Swaps one byte each way and returns true while more are expected. A digital poll is 0x01, 0x42
// and three more bytes; with the usual status the replies are 0xFF, 0x41, 0x5A and two button
// bytes, the last with false.
bool AnalogController::Transfer(const u8 data_in, u8* data_out)
{
  // The step stays 0 from Idle to Ready, so the command byte overwrites 0x01 in slot 0 and the
  // first parameter used below lands in slot 2.
  m_rx_buffer[m_command_step] = data_in;

  switch (m_command)
  {
  case Command::Idle:
  {
    *data_out = 0xFF;
    if (data_in == 0x01)
    {
      m_command = Command::Ready;
      return true;
    }
    DEV_LOG("Unknown data_in = 0x{:02X}", data_in);
    return false;
  }

  case Command::Ready:
  {
    const auto start = [this](Command command)
    {
      m_command = command;
      // ID and status are captured here, so what a command changes shows from the next one on: the
      // 0x43 that enters configuration mode still answers with 0x41 or 0x73.
      m_tx_buffer = {GetIDByte(), m_status_byte, 0, 0, 0, 0, 0, 0};
    };

    if (data_in == 0x42 || data_in == 0x43)
    {
      // Four bytes end after the buttons; eight leave room for the four stick bytes.
      m_response_length = (m_analog_mode || m_configuration_mode) ? 8 : 4;
      start((data_in == 0x42) ? Command::ReadPad : Command::ConfigModeSetMode);
      break;
    }

    if (m_configuration_mode)
    {
      // Configuration commands take eight bytes even when the pad is in digital mode.
      m_response_length = 8;
      switch (data_in)
      {
      case 0x44:
        start(Command::SetAnalogMode);
        ResetRumbleConfig();
        break;
      case 0x45:
        start(Command::GetAnalogMode);
        // The answer is fixed apart from byte 4, which reports the current mode.
        m_tx_buffer[2] = 0x01;
        m_tx_buffer[3] = 0x02;
        m_tx_buffer[4] = m_analog_mode ? 0x01 : 0x00;
        m_tx_buffer[5] = 0x02;
        m_tx_buffer[6] = 0x01;
        m_tx_buffer[7] = 0x00;
        break;
      case 0x46:
        start(Command::Command46);
        break;
      case 0x47:
        start(Command::Command47);
        m_tx_buffer[4] = 0x02;
        m_tx_buffer[6] = 0x01;
        break;
      case 0x4C:
        start(Command::Command4C);
        break;
      case 0x4D:
        start(Command::GetSetRumble);
        // Each 0x4D starts with no motor mapped, so a motor that the parameters do not name ends
        // up unmapped.
        m_large_motor_index = -1;
        m_small_motor_index = -1;
        break;
      default:
        ERROR_LOG("Unimplemented config mode command 0x{:02X}", data_in);
        *data_out = 0xFF;
        return false;
      }
      break;
    }

    *data_out = 0xFF;
    return false;
  }

  case Command::ReadPad:
  case Command::ConfigModeSetMode:
  {
    const bool read_pad = (m_command == Command::ReadPad);
    // Outside configuration mode 0x43 answers like a poll; inside it, the zeros set by start() go
    // out instead.
    if (read_pad || !m_configuration_mode)
    {
      const u16 buttons = m_button_state & GetExtraButtonMask();
      switch (m_command_step)
      {
      case 2:
        m_tx_buffer[2] = static_cast<u8>(buttons);
        break;
      case 3:
        m_tx_buffer[3] = static_cast<u8>(buttons >> 8);
        break;
      case 4:
      case 5:
      case 6:
      case 7:
      {
        // Agrees with the length chosen at the start, since neither flag changes before the last
        // byte is filled in: a toggle is queued, and configuration mode switches further below.
        if (m_analog_mode || m_configuration_mode)
        {
          static constexpr std::array<Axis, 4> order = {Axis::RightX, Axis::RightY, Axis::LeftX, Axis::LeftY};
          m_tx_buffer[m_command_step] = m_axis_state[static_cast<u8>(order[m_command_step - 4])];
        }
      }
      break;
      default:
        break;
      }
    }

    if (read_pad && m_command_step >= 2)
    {
      if (m_dualshock_enabled)
      {
        // Step 2 is position 0, the same numbering under which 0x4D stored the mapping.
        SetMotorStateForConfigIndex(static_cast<s32>(m_command_step) - 2, data_in);
      }
      else if (m_command_step == 3)
      {
        // Before configuration mode has ever been entered, two bytes together drive the small
        // motor: 0x40 then 0x01 turns it on, 0x00 then 0x01 turns it off. The large motor is left
        // alone.
        const u8 first = m_rx_buffer[2];
        SetMotorState(SMALL_MOTOR, (first >= 0x40 && first <= 0x7F && (data_in & 1u)) ? 0xFF : 0x00);
      }
    }

    // Acts on the last byte only, so the running reply keeps one mode throughout and an exchange
    // broken off earlier changes nothing.
    if (!read_pad && m_command_step == m_response_length - 1)
    {
      const u8 value = m_rx_buffer[2];
      m_configuration_mode = (value == 0x01);
      if (m_configuration_mode)
      {
        // Stays set when configuration mode is left, so later polls drive the motors through the
        // mapping until Reset clears it.
        m_dualshock_enabled = true;
        m_status_byte = 0x5A;
      }
      DEV_LOG("0x{:02x}({}) config mode", value, m_configuration_mode ? "enter" : "leave");
    }
  }
  break;

  case Command::SetAnalogMode:
  {
    if (m_command_step == 2)
    {
      DEV_LOG("analog mode val 0x{:02x}", data_in);
      // Other values keep the current mode. The lock does not hold back this path; it is tested
      // for the Analog button only.
      if (data_in == 0x00 || data_in == 0x01)
        SetAnalogMode(data_in == 0x01, true);
    }
    else if (m_command_step == 3)
    {
      DEV_LOG("analog mode lock 0x{:02x}", data_in);
      // 0x03 locks and 0x02 unlocks; anything else keeps the lock as it is.
      if (data_in == 0x02 || data_in == 0x03)
        m_analog_locked = (data_in == 0x03);
    }
  }
  break;

  case Command::GetAnalogMode:
    break;

  case Command::Command46:
  {
    // Bytes 4 to 7 have not gone out yet at step 2, so the parameter can still choose them. Values
    // other than 0 and 1 leave them zero.
    if (m_command_step == 2)
    {
      static constexpr std::array<u8, 4> answer0 = {0x01, 0x02, 0x00, 0x0A};
      static constexpr std::array<u8, 4> answer1 = {0x01, 0x01, 0x01, 0x14};
      if (data_in == 0x00)
        std::copy(answer0.begin(), answer0.end(), m_tx_buffer.begin() + 4);
      else if (data_in == 0x01)
        std::copy(answer1.begin(), answer1.end(), m_tx_buffer.begin() + 4);
    }
  }
  break;

  case Command::Command47:
  {
    // The answer was filled in ahead for parameter 0x00; any other value blanks its second half
    // before it is sent.
    if (m_command_step == 2 && data_in != 0x00)
      std::fill(m_tx_buffer.begin() + 4, m_tx_buffer.end(), static_cast<u8>(0));
  }
  break;

  case Command::Command4C:
  {
    if (m_command_step == 2)
    {
      // Byte 5 goes out three steps later and stays zero for other parameters.
      if (data_in == 0x00)
        m_tx_buffer[5] = 0x04;
      else if (data_in == 0x01)
        m_tx_buffer[5] = 0x07;
    }
  }
  break;

  case Command::GetSetRumble:
  {
    if (m_command_step >= 2)
    {
      // Steps 2 to 7 cover positions 0 to 5. The old entry is sent back before the new one
      // replaces it. Parameters 0x00, 0x01 and then four times 0xFF map the small motor to
      // position 0 and the large one to position 1; if a value repeats, its last position counts.
      const u32 index = m_command_step - 2;
      m_tx_buffer[m_command_step] = m_rumble_config[index];
      m_rumble_config[index] = data_in;
      if (data_in == 0x00)
        m_small_motor_index = static_cast<s32>(index);
      else if (data_in == 0x01)
        m_large_motor_index = static_cast<s32>(index);
    }

    if (m_command_step == 7)
    {
      // A motor left out of the new mapping would keep running, as no poll byte reaches it any
      // more.
      if (m_large_motor_index == -1)
        SetMotorState(LARGE_MOTOR, 0);
      if (m_small_motor_index == -1)
        SetMotorState(SMALL_MOTOR, 0);
    }
  }
  break;
  }

  *data_out = m_tx_buffer[m_command_step];
  // Wraps to 0 after the last byte, in a digital poll at (3 + 1) % 4, which ends the command.
  // Ready chose the length of 4 or 8 when the command began.
  m_command_step = (m_command_step + 1) % m_response_length;
  if (m_command_step == 0)
  {
    m_command = Command::Idle;
    m_rx_buffer.fill(0);
    m_tx_buffer.fill(0);
    return false;
  }
  return true;
}

// The fallbacks repeat the defaults in s_settings, so the two have to be changed together. Each
// helper starts from its fallback, which stands if the lookup leaves the variable untouched.
void AnalogController::LoadSettings(const SettingsInterface& si, const char* section, bool initial)
{
  Controller::LoadSettings(si, section, initial);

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
  // Limited before narrowing to a byte; cast first, a stored 256 would turn into 0 instead of 2.
  m_analog_shoulder_buttons = static_cast<u8>(std::min<u32>(get_uint("AnalogShoulderButtons", 0), 2));
  m_right_stick_trigger_buttons = static_cast<u8>(std::min<u32>(get_uint("RightStickTriggerButtons", 0), 2));
  m_analog_deadzone = std::clamp(get_float("AnalogDeadzone", 0.0f), 0.0f, 1.0f);
  m_analog_sensitivity = std::clamp(get_float("AnalogSensitivity", 1.33f), 0.01f, 3.0f);
  // The floor of 0.01 keeps a released button, whose value is 0.0, from passing the test value >=
  // m_button_deadzone.
  m_button_deadzone = std::clamp(get_float("ButtonDeadzone", 0.25f), 0.01f, 1.0f);
  m_vibration_bias = static_cast<u8>(std::min<u32>(get_uint("VibrationBias", 8), 255));
  m_invert_left_stick = static_cast<u8>(get_uint("InvertLeftStick", 0));
  m_invert_right_stick = static_cast<u8>(get_uint("InvertRightStick", 0));
}

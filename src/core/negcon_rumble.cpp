/*
 * Emulates a pad with neGcon controls that answers DualShock-style serial commands. SetBindState
 * writes the button word and axis bytes, and Transfer reads them one byte per call while a poll is
 * answered. Transfer is a state machine: Idle waits for the address byte, Ready picks a command
 * and its reply length, and the command cases fill the reply until its last byte returns the pad
 * to Idle. In configuration mode the game can set and lock the analog mode and map poll bytes to
 * the motors. An Analog press during an exchange is held back until ResetTransferState.
 */
#include "core/negcon_rumble.h"

#include "common/log.h"
#include "common/settings_interface.h"

#include "util/imgui_manager.h"
#include "util/input_manager.h"
#include "util/state_wrapper.h"
#include "util/translation.h"

#include "core/analog_controller.h"
#include "core/setting_info.h"
#include "core/settings.h"
#include "core/system.h"

#include <fmt/format.h>

#include <algorithm>

LOG_CHANNEL(NeGconRumble);

static constexpr const char* ICON_GAMEPAD = "\xef\x84\x9b"; // U+F11B

// State versions that added fields.
static constexpr u32 STATE_VERSION_BUTTONS = 44;
static constexpr u32 STATE_VERSION_RUMBLE_CONFIG = 45;
static constexpr u32 STATE_VERSION_STATUS_BYTE = 55;

// The loader's steering deadzone when the key is missing; the row shows 0.
static constexpr float DEFAULT_STEERING_DEADZONE = 0.1f;

// Maps binds 0 to 7 to bits of the button word: Start is bind 0 and bit 3, A is bind 7 and bit 13.
// The size also marks where the button binds end.
static constexpr std::array<u8, 8> s_button_indices = {3, 4, 5, 6, 7, 11, 12, 13};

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

NeGconRumble::NeGconRumble(u32 index) : Controller(index) {}

NeGconRumble::~NeGconRumble() = default;

std::unique_ptr<NeGconRumble> NeGconRumble::Create(u32 index)
{
  return std::make_unique<NeGconRumble>(index);
}

ControllerType NeGconRumble::GetType() const
{
  return ControllerType::NeGconRumble;
}

bool NeGconRumble::InAnalogMode() const
{
  return m_analog_mode;
}

void NeGconRumble::ShowModeMessage(const char* context, const char* key_format, float duration) const
{
  const char* text =
      m_analog_mode ? "Controller {} switched to analog mode." : "Controller {} switched to digital mode.";
  Host::AddIconOSDMessage(fmt::format(fmt::runtime(key_format), m_index), ICON_GAMEPAD,
                          fmt::format(fmt::runtime(Host::TranslateToString(context, text)), m_index + 1u), duration);
}

void NeGconRumble::Reset()
{
  m_command = Command::Idle;
  m_command_step = 0;
  m_response_length = 0;
  m_analog_mode = false;
  m_configuration_mode = false;
  m_rx_buffer.fill(0);
  m_tx_buffer.fill(0);

  for (u8 motor = 0; motor < NUM_MOTORS; motor++)
  {
    if (m_motor_state[motor] != 0)
      SetMotorState(motor, 0);
  }
  m_dualshock_enabled = false;
  ResetRumbleConfig();
  m_status_byte = 0x5A;

  // Analog mode is always forced on reset where the game allows it.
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

bool NeGconRumble::DoState(StateWrapper& sw, bool apply_input_state)
{
  if (!Controller::DoState(sw, apply_input_state))
    return false;

  const u32 version = sw.GetVersion();
  const bool old_analog_mode = m_analog_mode;

  sw.Do(&m_analog_mode);
  sw.Do(&m_dualshock_enabled);
  sw.Do(&m_configuration_mode);
  sw.DoEx(&m_status_byte, STATE_VERSION_STATUS_BYTE, static_cast<u8>(0x5A));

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
    m_rumble_config.fill(0xFF);
    m_large_motor_index = -1;
    m_small_motor_index = -1;
    m_analog_toggle_queued = false;
  }

  // The loaded levels go through a copy because SetMotorState compares with m_motor_state: written
  // there directly, they would look unchanged and the host's vibration would not be updated.
  std::array<u8, NUM_MOTORS> motor_state = m_motor_state;
  sw.Do(&motor_state[LARGE_MOTOR]);
  sw.Do(&motor_state[SMALL_MOTOR]);

  if (sw.HasError())
    return false;

  if (sw.IsReading())
  {
    // The step and buffers are not saved, so an exchange in progress starts again.
    m_command = Command::Idle;
    // A length of 0 is only valid while m_command is Idle or Ready, since Transfer takes the step
    // modulo this length in the other commands.
    m_command_step = 0;
    m_response_length = 0;
    m_rx_buffer.fill(0);
    m_tx_buffer.fill(0);

    for (u8 motor = 0; motor < NUM_MOTORS; motor++)
      SetMotorState(motor, motor_state[motor]);

    if (m_analog_mode != old_analog_mode)
      ShowModeMessage("AnalogController", "Controller{}AnalogMode", 5.0f);
  }

  return true;
}

// Buttons are active low, so a clear bit reads as 1.0. The Analog bind has no stored level and
// gives 0.
float NeGconRumble::GetBindState(u32 index) const
{
  if (index < s_button_indices.size())
    return ((m_button_state >> s_button_indices[index]) & 1u) ? 0.0f : 1.0f;
  if (index == STEERING_LEFT_BIND || index == STEERING_RIGHT_BIND)
    return static_cast<float>(m_half_axis_state[index - STEERING_LEFT_BIND]) / 255.0f;
  if (index >= FIRST_AXIS_BIND && index < FIRST_AXIS_BIND + 3)
    return static_cast<float>(m_axis_state[index - FIRST_AXIS_BIND + 1]) / 255.0f;
  return 0.0f;
}

void NeGconRumble::SetBindState(u32 index, float value)
{
  if (index == ANALOG_BIND)
  {
    if (value >= 0.5f)
    {
      // Toggling now would change the mode in the middle of a reply whose length was chosen from
      // it, so the press waits for ResetTransferState.
      if (m_command != Command::Idle)
        m_analog_toggle_queued = true;
      else
        ProcessAnalogModeToggle();
    }
    return;
  }

  if (index < s_button_indices.size())
  {
    const u16 bit = static_cast<u16>(1u << s_button_indices[index]);
    const u16 old_state = m_button_state;
    if (value >= 0.5f)
      m_button_state &= static_cast<u16>(~bit);
    else
      m_button_state |= bit;
    if (m_button_state != old_state)
      System::SetRunaheadReplayFlag();
    return;
  }

  if (index == STEERING_LEFT_BIND || index == STEERING_RIGHT_BIND)
  {
    // Sensitivity comes before the deadzone, and values past the deadzone are not rescaled. With a
    // deadzone of 0.1 and a sensitivity of 2.0, an input of 0.04 becomes 0.08 and counts as 0,
    // while 0.06 passes on as 0.12.
    const float v = value * m_steering_sensitivity;
    m_half_axis_state[index - STEERING_LEFT_BIND] = (v < m_steering_deadzone) ? 0 : HalfAxisByte(v);
    // Each half keeps its own last value, since one call covers one direction only and the
    // steering byte is composed from both.
    m_axis_state[static_cast<u8>(Axis::Steering)] = ComposeStickAxis(m_half_axis_state[1], m_half_axis_state[0]);
    return;
  }

  if (index >= FIRST_AXIS_BIND && index < FIRST_AXIS_BIND + 3)
    m_axis_state[index - FIRST_AXIS_BIND + 1] = HalfAxisByte(value);
}

// Flips the active-low word so that 1 means held: with only Start down, 0xFFF7 becomes 0x0008.
u32 NeGconRumble::GetButtonStateBits() const
{
  return m_button_state ^ 0xFFFFu;
}

// Steering is the lowest byte, then I, II and L, so the initial axis state gives 0x00000080.
std::optional<u32> NeGconRumble::GetAnalogInputBytes() const
{
  return static_cast<u32>(m_axis_state[0]) | (static_cast<u32>(m_axis_state[1]) << 8) |
         (static_cast<u32>(m_axis_state[2]) << 16) | (static_cast<u32>(m_axis_state[3]) << 24);
}

// Configuration mode hides the analog or digital ID. The low digit counts the 16-bit units after
// the ID and status bytes, which fits the lengths set in Transfer: 0x41 has one and a 4-byte
// reply, 0x23 and 0xF3 have three and an 8-byte reply.
u8 NeGconRumble::GetIDByte() const
{
  if (m_configuration_mode)
    return 0xF3;
  return m_analog_mode ? 0x23 : 0x41;
}

// While the game holds the lock, a press only shows a message. Otherwise the motor mapping is
// dropped along with the mode change. Once the game has used configuration mode, the status byte
// also turns to 0x00 and stays so until that mode is entered again, the pad is reset or a state is
// loaded.
void NeGconRumble::ProcessAnalogModeToggle()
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
  if (m_dualshock_enabled)
    m_status_byte = 0x00;
}

void NeGconRumble::SetAnalogMode(bool enabled, bool show_message)
{
  if (m_analog_mode == enabled)
    return;

  INFO_LOG("Controller {} switched to {} mode.", m_index + 1u, enabled ? "analog" : "digital");
  m_analog_mode = enabled;
  if (show_message)
    ShowModeMessage("Controller", "analog_mode_toggle_{}", 2.0f);
}

void NeGconRumble::SetMotorState(u8 motor, u8 value)
{
  if (m_motor_state[motor] == value)
    return;

  m_motor_state[motor] = value;
  InputManager::SetPadVibrationIntensity(
      m_index, AnalogController::GetMotorIntensity(m_motor_state[LARGE_MOTOR], m_vibration_bias),
      AnalogController::GetMotorIntensity(m_motor_state[SMALL_MOTOR], m_vibration_bias));
}

// The index is the position of a poll data byte, from 0 to 5. An unmapped motor holds -1 and so
// never matches. The small motor is switched by bit 0 alone, while the large one takes the whole
// byte.
void NeGconRumble::SetMotorStateForConfigIndex(s32 index, u8 value)
{
  if (index == m_small_motor_index)
    SetMotorState(SMALL_MOTOR, (value & 1u) ? 0xFF : 0x00);
  else if (index == m_large_motor_index)
    SetMotorState(LARGE_MOTOR, value);
}

// Running motors are stopped too: with both unmapped, no poll byte could stop them while
// m_dualshock_enabled is set.
void NeGconRumble::ResetRumbleConfig()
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

void NeGconRumble::ResetTransferState()
{
  if (m_analog_toggle_queued)
  {
    m_analog_toggle_queued = false;
    ProcessAnalogModeToggle();
  }
  m_command = Command::Idle;
  m_command_step = 0;
}

// Takes one byte from the game and returns true while the exchange goes on. The address byte 0x01
// leaves the step at 0, so step 0 is the command byte, answered with the ID; step 1 is answered
// with the status byte, and data starts at step 2. A digital poll normally answers 0xFF, 0x41,
// 0x5A and the low and high button bytes, returning false with the last.
bool NeGconRumble::Transfer(const u8 data_in, u8* data_out)
{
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
      // The ID is fixed here for the whole reply, and bytes that a command does not fill are sent
      // as 0.
      m_tx_buffer = {GetIDByte(), m_status_byte, 0, 0, 0, 0, 0, 0};
    };

    if (data_in == 0x42 || data_in == 0x43)
    {
      m_response_length = (m_analog_mode || m_configuration_mode) ? 8 : 4;
      start((data_in == 0x42) ? Command::ReadPad : Command::ConfigModeSetMode);
      break;
    }

    if (m_configuration_mode)
    {
      m_response_length = 8;
      switch (data_in)
      {
      case 0x44:
        start(Command::SetAnalogMode);
        ResetRumbleConfig();
        break;
      case 0x45:
        start(Command::GetAnalogMode);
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
        // This is the reply for parameter 0x00; the Command47 case clears it for other values
        // before byte 4 is sent.
        m_tx_buffer[4] = 0x02;
        m_tx_buffer[6] = 0x01;
        break;
      case 0x4C:
        start(Command::Command4C);
        break;
      case 0x4D:
        start(Command::GetSetRumble);
        // The mapping is rebuilt from nothing, so a motor that the game does not name in this
        // command ends up unmapped.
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
    // The set-mode command answers like a poll outside configuration mode; inside it, the reply
    // keeps its zeros.
    if (read_pad || !m_configuration_mode)
    {
      switch (m_command_step)
      {
      case 2:
        m_tx_buffer[2] = static_cast<u8>(m_button_state);
        break;
      case 3:
        m_tx_buffer[3] = static_cast<u8>(m_button_state >> 8);
        break;
      case 4:
      case 5:
      case 6:
      case 7:
        if (m_analog_mode || m_configuration_mode)
          m_tx_buffer[m_command_step] = m_axis_state[m_command_step - 4];
        break;
      default:
        break;
      }
    }

    if (read_pad && m_command_step >= 2)
    {
      // After the game has entered configuration mode, the mapping decides which poll byte drives
      // which motor. Until then polls drive only the small motor, from two bytes together: 0x40
      // then 0x01 turns it on, 0x00 then 0x01 turns it off.
      if (m_dualshock_enabled)
      {
        SetMotorStateForConfigIndex(static_cast<s32>(m_command_step) - 2, data_in);
      }
      else if (m_command_step == 3)
      {
        const u8 first = m_rx_buffer[2];
        SetMotorState(SMALL_MOTOR, (first >= 0x40 && first <= 0x7F && (data_in & 1u)) ? 0xFF : 0x00);
      }
    }

    // The mode changes only at the last byte, using the value kept from step 2. Entering it
    // earlier would turn the remaining button and axis bytes into zeros through the check above.
    if (!read_pad && m_command_step == m_response_length - 1)
    {
      const u8 value = m_rx_buffer[2];
      m_configuration_mode = (value == 0x01);
      if (m_configuration_mode)
      {
        // Leaving configuration mode does not undo this; only Reset or a loaded state can clear
        // it.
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
      // Other values leave the mode as it is. The game can switch modes even while the lock is
      // set, as the lock is only tested in ProcessAnalogModeToggle.
      if (data_in == 0x00 || data_in == 0x01)
        SetAnalogMode(data_in == 0x01, true);
    }
    else if (m_command_step == 3)
    {
      DEV_LOG("analog mode lock 0x{:02x}", data_in);
      if (data_in == 0x02 || data_in == 0x03)
        m_analog_locked = (data_in == 0x03);
    }
  }
  break;

  case Command::GetAnalogMode:
    break;

  case Command::Command46:
  {
    // The parameter arrives at step 2, in time to fill bytes 4 to 7; any value other than 0x00 and
    // 0x01 leaves them 0.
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
    if (m_command_step == 2 && data_in != 0x00)
      std::fill(m_tx_buffer.begin() + 4, m_tx_buffer.end(), static_cast<u8>(0));
  }
  break;

  case Command::Command4C:
  {
    // The neGcon answers 0x02 where the DualShock answers 0x07.
    if (m_command_step == 2)
    {
      if (data_in == 0x00)
        m_tx_buffer[5] = 0x04;
      else if (data_in == 0x01)
        m_tx_buffer[5] = 0x02;
    }
  }
  break;

  case Command::GetSetRumble:
  {
    if (m_command_step >= 2)
    {
      const u32 index = m_command_step - 2;
      // The old byte is returned before the new one is stored. If the game sends 0x00, 0x01 and
      // then 0xFF four times, the small motor follows the first data byte of later polls and the
      // large one the second.
      m_tx_buffer[m_command_step] = m_rumble_config[index];
      m_rumble_config[index] = data_in;
      if (data_in == 0x00)
        m_small_motor_index = static_cast<s32>(index);
      else if (data_in == 0x01)
        m_large_motor_index = static_cast<s32>(index);
    }

    // A motor left without a position would otherwise keep running at its last level.
    if (m_command_step == 7)
    {
      if (m_large_motor_index == -1)
        SetMotorState(LARGE_MOTOR, 0);
      if (m_small_motor_index == -1)
        SetMotorState(SMALL_MOTOR, 0);
    }
  }
  break;
  }

  *data_out = m_tx_buffer[m_command_step];
  // The length is 4 or 8 here, because Ready sets it before a command can reach this line. After
  // byte 3 of a 4-byte reply, (3 + 1) % 4 gives 0 and the exchange is over.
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
  // Limited before the narrowing, so that 256 becomes 255 and does not wrap to 0.
  m_vibration_bias = static_cast<u8>(std::min<u32>(bias, 255));
}

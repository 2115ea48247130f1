#include "core/input/dualshock_pad.h"

#include "common/log.h"

#include "util/imgui/imgui_manager.h"
#include "util/input/input_manager.h"
#include "util/state_wrapper.h"
#include "util/translation.h"

#include "core/system/settings.h"
#include "core/system/system.h"

#include <fmt/format.h>

#include <algorithm>

// Messages go to the channel of the pad that speaks the protocol.
#define PAD_LOG(level, ...) GENERIC_LOG(m_traits.log_channel, level, __VA_ARGS__)

static constexpr const char* ICON_GAMEPAD = "\xef\x84\x9b"; // U+F11B

// State versions that added fields.
static constexpr u32 STATE_VERSION_BUTTONS = 44;
static constexpr u32 STATE_VERSION_RUMBLE_CONFIG = 45;
static constexpr u32 STATE_VERSION_STATUS_BYTE = 55;
static constexpr u32 STATE_VERSION_COMMAND_BUFFERS = 92;

DualShockPad::DualShockPad(u32 index, const Traits& traits) : Controller(index), m_traits(traits) {}

DualShockPad::~DualShockPad() = default;

bool DualShockPad::InAnalogMode() const
{
  return m_analog_mode;
}

u32 DualShockPad::GetButtonStateBits() const
{
  return m_button_state ^ 0xFFFFu;
}

void DualShockPad::ShowModeMessage(const char* context, const char* key_format, float duration) const
{
  const char* text =
      m_analog_mode ? "Controller {} switched to analog mode." : "Controller {} switched to digital mode.";
  Host::AddIconOSDMessage(fmt::format(fmt::runtime(key_format), m_index), ICON_GAMEPAD,
                          fmt::format(fmt::runtime(Host::TranslateToString(context, text)), m_index + 1u), duration);
}

void DualShockPad::Reset()
{
  m_command = Command::Idle;
  m_command_step = 0;
  m_response_length = 0;
  m_analog_mode = false;
  m_configuration_mode = false;
  m_rx_buffer.fill(0);
  m_tx_buffer.fill(0);
  SetAnalogModeLED(false);

  for (u8 motor = 0; motor < NUM_MOTORS; motor++)
  {
    if (m_motor_state[motor] != 0)
      SetMotorState(motor, 0);
  }
  m_dualshock_enabled = false;
  ResetRumbleConfig();
  m_status_byte = 0x5A;

  if (ForcesAnalogModeOnReset())
  {
    // A game the database does not know starts digital too, but no game setting did that: nothing to say.
    if (g_settings.controller_disable_analog_mode_forcing)
    {
      Host::AddIconOSDMessage(
          fmt::format("Controller{}AnalogMode", m_index), ICON_GAMEPAD,
          Host::TranslateToString(
              "OSDMessage", "Analog mode forcing is disabled by game settings. Controller will start in digital mode."),
          10.0f);
    }
    else if (!System::IsRunningUnknownGame())
    {
      SetAnalogMode(true, false);
    }
  }
}

bool DualShockPad::DoState(StateWrapper& sw, bool apply_input_state)
{
  if (!Controller::DoState(sw, apply_input_state))
    return false;

  const u32 version = sw.GetVersion();
  const bool old_analog_mode = m_analog_mode;

  sw.Do(&m_analog_mode);
  sw.Do(&m_dualshock_enabled);
  if (m_traits.state_has_reserved_fields)
    sw.DoEx(&m_reserved_flag, STATE_VERSION_BUTTONS, false);
  sw.Do(&m_configuration_mode);
  if (m_traits.state_has_reserved_fields)
    sw.Do(&m_reserved_byte);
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

  std::array<u8, NUM_MOTORS> motor_state = m_motor_state;
  sw.Do(&motor_state[LARGE_MOTOR]);
  sw.Do(&motor_state[SMALL_MOTOR]);

  const bool has_command_buffers = (m_traits.state_has_command_buffers && version >= STATE_VERSION_COMMAND_BUFFERS);
  if (has_command_buffers)
  {
    sw.Do(&m_command_step);
    sw.Do(&m_response_length);
    sw.DoBytes(m_rx_buffer.data(), m_rx_buffer.size());
    sw.DoBytes(m_tx_buffer.data(), m_tx_buffer.size());
  }

  if (sw.HasError())
    return false;

  if (sw.IsReading())
  {
    // Without the step and buffers an exchange in progress starts again; a broken state must not index past them.
    if (!has_command_buffers || m_response_length > MAX_RESPONSE_LENGTH ||
        m_command_step >= std::max<u32>(m_response_length, 1u) || m_command > Command::GetSetRumble)
    {
      m_command = Command::Idle;
      m_command_step = 0;
      m_response_length = 0;
      if (!has_command_buffers)
      {
        m_rx_buffer.fill(0);
        m_tx_buffer.fill(0);
      }
    }

    for (u8 motor = 0; motor < NUM_MOTORS; motor++)
      SetMotorState(motor, motor_state[motor]);

    if (m_analog_mode != old_analog_mode)
    {
      ShowModeMessage("AnalogController", "Controller{}AnalogMode", 5.0f);
      SetAnalogModeLED(m_analog_mode);
    }
  }

  return true;
}

void DualShockPad::PressAnalogButton()
{
  if (m_command != Command::Idle)
    m_analog_toggle_queued = true;
  else
    ProcessAnalogModeToggle();
}

u8 DualShockPad::GetIDByte() const
{
  if (m_configuration_mode)
    return 0xF3;
  return m_analog_mode ? m_traits.analog_mode_id : 0x41;
}

void DualShockPad::ProcessAnalogModeToggle()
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

void DualShockPad::SetAnalogMode(bool enabled, bool show_message)
{
  if (m_analog_mode == enabled)
    return;

  PAD_LOG(LOGLEVEL_INFO, "Controller {} switched to {} mode.", m_index + 1u, enabled ? "analog" : "digital");
  m_analog_mode = enabled;
  if (show_message)
    ShowModeMessage("Controller", "analog_mode_toggle_{}", 2.0f);
  SetAnalogModeLED(enabled);
}

float DualShockPad::GetMotorIntensity(u8 value, u8 bias)
{
  if (value == 0)
    return 0.0f;

  const double x = static_cast<double>(std::min<u32>(static_cast<u32>(value) + bias, 255u));
  const double strength =
      0.006474549734772402 * x * x * x - 1.258165252213538 * x * x + 156.82454281087692 * x + 3.637978807091713e-11;
  return static_cast<float>(strength / 65535.0);
}

void DualShockPad::SetMotorState(u8 motor, u8 value)
{
  if (m_motor_state[motor] == value)
    return;

  m_motor_state[motor] = value;
  InputManager::SetPadVibrationIntensity(m_index, GetMotorIntensity(m_motor_state[LARGE_MOTOR], m_vibration_bias),
                                         GetMotorIntensity(m_motor_state[SMALL_MOTOR], m_vibration_bias));
}

void DualShockPad::SetMotorStateForConfigIndex(s32 index, u8 value)
{
  if (index == m_small_motor_index)
    SetMotorState(SMALL_MOTOR, (value & 1u) ? 0xFF : 0x00);
  else if (index == m_large_motor_index)
    SetMotorState(LARGE_MOTOR, value);
}

void DualShockPad::ResetRumbleConfig()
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

void DualShockPad::ResetTransferState()
{
  if (m_analog_toggle_queued)
  {
    m_analog_toggle_queued = false;
    ProcessAnalogModeToggle();
  }
  m_command = Command::Idle;
  m_command_step = 0;
}

bool DualShockPad::Transfer(const u8 data_in, u8* data_out)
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
    PAD_LOG(LOGLEVEL_DEV, "Unknown data_in = 0x{:02X}", data_in);
    return false;
  }

  case Command::Ready:
  {
    const auto start = [this](Command command)
    {
      m_command = command;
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
        m_tx_buffer[4] = 0x02;
        m_tx_buffer[6] = 0x01;
        break;
      case 0x4C:
        start(Command::Command4C);
        break;
      case 0x4D:
        start(Command::GetSetRumble);
        m_large_motor_index = -1;
        m_small_motor_index = -1;
        break;
      default:
        if (LOGLEVEL_ERROR <= Log::GetLogLevel())
          Log::WriteFmt(m_traits.log_channel, __func__, LOGLEVEL_ERROR, "Unimplemented config mode command 0x{:02X}",
                        data_in);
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
    if (read_pad || !m_configuration_mode)
    {
      switch (m_command_step)
      {
      case 2:
        m_tx_buffer[2] = static_cast<u8>(GetReportedButtons());
        break;
      case 3:
        m_tx_buffer[3] = static_cast<u8>(GetReportedButtons() >> 8);
        break;
      case 4:
      case 5:
      case 6:
      case 7:
        if (m_analog_mode || m_configuration_mode)
          m_tx_buffer[m_command_step] = GetReportedAxis(m_command_step - 4);
        break;
      default:
        break;
      }
    }

    if (read_pad && m_command_step >= 2)
    {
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

    if (!read_pad && m_command_step == m_response_length - 1)
    {
      const u8 value = m_rx_buffer[2];
      m_configuration_mode = (value == 0x01);
      if (m_configuration_mode)
      {
        m_dualshock_enabled = true;
        m_status_byte = 0x5A;
      }
      PAD_LOG(LOGLEVEL_DEV, "0x{:02x}({}) config mode", value, m_configuration_mode ? "enter" : "leave");
    }
  }
  break;

  case Command::SetAnalogMode:
  {
    if (m_command_step == 2)
    {
      PAD_LOG(LOGLEVEL_DEV, "analog mode val 0x{:02x}", data_in);
      if (data_in == 0x00 || data_in == 0x01)
        SetAnalogMode(data_in == 0x01, true);
    }
    else if (m_command_step == 3)
    {
      PAD_LOG(LOGLEVEL_DEV, "analog mode lock 0x{:02x}", data_in);
      if (data_in == 0x02 || data_in == 0x03)
        m_analog_locked = (data_in == 0x03);
    }
  }
  break;

  case Command::GetAnalogMode:
    break;

  case Command::Command46:
  {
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
    if (m_command_step == 2)
    {
      if (data_in == 0x00)
        m_tx_buffer[5] = 0x04;
      else if (data_in == 0x01)
        m_tx_buffer[5] = m_traits.command_4c_answer;
    }
  }
  break;

  case Command::GetSetRumble:
  {
    if (m_command_step >= 2)
    {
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
      if (m_large_motor_index == -1)
        SetMotorState(LARGE_MOTOR, 0);
      if (m_small_motor_index == -1)
        SetMotorState(SMALL_MOTOR, 0);
    }
  }
  break;
  }

  *data_out = m_tx_buffer[m_command_step];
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

/*
 * Holds the state shared by the two sides of an emulated pad: host input fills the button word and
 * axis bytes, and the serial transfer reads them a byte at a time. The game's configuration
 * commands change the modes and the motor mapping in the same object, which decide how later polls
 * are handled.
 */
#pragma once

#include "core/controller.h"

#include <array>
#include <memory>

// The neGcon's controls spoken through the DualShock protocol: analog and digital modes, an Analog toggle, the
// configuration commands and two motors, so that rumble-capable racing games see a neGcon.
class NeGconRumble final : public Controller
{
public:
  // The order is also that of the axis bytes in an analog poll, steps 4 to 7.
  enum class Axis : u8
  {
    Steering,
    I,
    II,
    L,
    Count
  };

  static constexpr u32 ANALOG_BIND = 8;
  // Left and right must stay adjacent, left first: the offset from this value indexes
  // m_half_axis_state.
  static constexpr u32 STEERING_LEFT_BIND = 9;
  static constexpr u32 STEERING_RIGHT_BIND = 10;
  static constexpr u32 FIRST_AXIS_BIND = 11; // I, II and L
  static constexpr u8 NUM_MOTORS = 2;
  static constexpr u8 LARGE_MOTOR = 0;
  static constexpr u8 SMALL_MOTOR = 1;

  static const Controller::ControllerInfo INFO;

  explicit NeGconRumble(u32 index);
  ~NeGconRumble() override;

  static std::unique_ptr<NeGconRumble> Create(u32 index);

  ControllerType GetType() const override;
  bool InAnalogMode() const override;

  void Reset() override;
  bool DoState(StateWrapper& sw, bool apply_input_state) override;

  float GetBindState(u32 index) const override;
  void SetBindState(u32 index, float value) override;
  u32 GetButtonStateBits() const override;
  std::optional<u32> GetAnalogInputBytes() const override;

  void ResetTransferState() override;
  bool Transfer(const u8 data_in, u8* data_out) override;

  void LoadSettings(const SettingsInterface& si, const char* section, bool initial) override;

  u8 GetAxis(Axis axis) const { return m_axis_state[static_cast<u8>(axis)]; }
  u8 GetMotorState(u8 motor) const { return m_motor_state[motor]; }
  float GetSteeringDeadzone() const { return m_steering_deadzone; }

private:
  enum class Command : u8
  {
    Idle,
    Ready,
    ReadPad,           // 0x42
    ConfigModeSetMode, // 0x43
    SetAnalogMode,     // 0x44
    GetAnalogMode,     // 0x45
    Command46,
    Command47,
    Command4C,
    GetSetRumble, // 0x4D
  };

  static constexpr u32 MAX_RESPONSE_LENGTH = 8;

  u8 GetIDByte() const;
  void ProcessAnalogModeToggle();
  void SetAnalogMode(bool enabled, bool show_message);
  void ShowModeMessage(const char* context, const char* key_format, float duration) const;
  void SetMotorState(u8 motor, u8 value);
  void SetMotorStateForConfigIndex(s32 index, u8 value);
  void ResetRumbleConfig();

  Command m_command = Command::Idle;
  // Index of the reply byte in progress; it stays below MAX_RESPONSE_LENGTH because Transfer wraps
  // it at the reply length.
  u32 m_command_step = 0;
  u32 m_response_length = 0;
  std::array<u8, MAX_RESPONSE_LENGTH> m_rx_buffer{};
  std::array<u8, MAX_RESPONSE_LENGTH> m_tx_buffer{};

  bool m_analog_mode = false;
  // Set by the game; blocks the Analog button but not the game's own mode command.
  bool m_analog_locked = false;
  bool m_configuration_mode = false;
  bool m_dualshock_enabled = false;
  bool m_analog_toggle_queued = false;
  u8 m_status_byte = 0x5A;

  // Active low: a 0 bit is a held button.
  u16 m_button_state = UINT16_C(0xFFFF);
  std::array<u8, static_cast<u8>(Axis::Count)> m_axis_state{0x80, 0x00, 0x00, 0x00};
  std::array<u8, 2> m_half_axis_state{}; // left, right

  std::array<u8, NUM_MOTORS> m_motor_state{};
  // One entry per data byte of an 8-byte poll: 0x00 selects the small motor, 0x01 the large one.
  std::array<u8, 6> m_rumble_config{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Position in m_rumble_config, or -1 while the motor is unmapped.
  s32 m_large_motor_index = -1;
  s32 m_small_motor_index = -1;

  float m_steering_deadzone = 0.0f;
  float m_steering_sensitivity = 1.0f;
  u8 m_vibration_bias = 8;
};

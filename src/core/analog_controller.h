#pragma once

#include "core/controller.h"

#include <array>
#include <memory>

// The DualShock-type pad: digital buttons, two sticks, an Analog button and two motors, with the configuration
// commands through which games switch modes, lock the Analog button and map the motors.
class AnalogController final : public Controller
{
public:
  enum class Button : u8
  {
    Select = 0,
    L3 = 1,
    R3 = 2,
    Start = 3,
    Up = 4,
    Right = 5,
    Down = 6,
    Left = 7,
    L2 = 8,
    R2 = 9,
    L1 = 10,
    R1 = 11,
    Triangle = 12,
    Circle = 13,
    Cross = 14,
    Square = 15,
    Analog = 16,
    Count
  };

  enum class HalfAxis : u8
  {
    LLeft,
    LRight,
    LDown,
    LUp,
    RLeft,
    RRight,
    RDown,
    RUp,
    Count
  };

  enum class Axis : u8
  {
    LeftX,
    LeftY,
    RightX,
    RightY,
    Count
  };

  static constexpr u32 HALF_AXIS_BIND_START = static_cast<u32>(Button::Count);
  static constexpr u8 NUM_MOTORS = 2;
  static constexpr u8 LARGE_MOTOR = 0;
  static constexpr u8 SMALL_MOTOR = 1;

  static const Controller::ControllerInfo INFO;

  explicit AnalogController(u32 index);
  ~AnalogController() override;

  static std::unique_ptr<AnalogController> Create(u32 index);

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

  u8 GetMotorState(u8 motor) const { return m_motor_state[motor]; }
  u8 GetAxis(Axis axis) const { return m_axis_state[static_cast<u8>(axis)]; }

  // The motor intensity 0..1 that a motor value gives with a vibration bias.
  static float GetMotorIntensity(u8 value, u8 bias);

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

  u16 GetExtraButtonMask() const;
  u8 GetIDByte() const;
  void ProcessAnalogModeToggle();
  void SetAnalogMode(bool enabled, bool show_message);
  void SetMotorState(u8 motor, u8 value);
  void SetMotorStateForConfigIndex(s32 index, u8 value);
  void ResetRumbleConfig();
  void UpdateStick(u32 stick);
  void ShowModeMessage(const char* context, const char* key_format, float duration) const;

  Command m_command = Command::Idle;
  u32 m_command_step = 0;
  u32 m_response_length = 0;
  std::array<u8, MAX_RESPONSE_LENGTH> m_rx_buffer{};
  std::array<u8, MAX_RESPONSE_LENGTH> m_tx_buffer{};

  bool m_analog_mode = false;
  bool m_analog_locked = false;
  bool m_configuration_mode = false;
  bool m_dualshock_enabled = false;
  bool m_analog_toggle_queued = false;
  u8 m_status_byte = 0x5A;

  u16 m_button_state = UINT16_C(0xFFFF);
  std::array<u8, static_cast<u8>(Axis::Count)> m_axis_state{0x80, 0x80, 0x80, 0x80};
  std::array<u8, static_cast<u8>(HalfAxis::Count)> m_half_axis_state{};

  std::array<u8, NUM_MOTORS> m_motor_state{};
  std::array<u8, 6> m_rumble_config{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  s32 m_large_motor_index = -1;
  s32 m_small_motor_index = -1;

  // Only carried through save states.
  bool m_reserved_flag = false;
  u8 m_reserved_byte = 0;

  bool m_force_analog_on_reset = true;
  bool m_analog_dpad_in_digital_mode = true;
  u8 m_analog_shoulder_buttons = 0;
  u8 m_right_stick_trigger_buttons = 0;
  float m_analog_deadzone = 0.0f;
  float m_analog_sensitivity = 1.33f;
  float m_button_deadzone = 0.25f;
  u8 m_vibration_bias = 8;
  u8 m_invert_left_stick = 0;
  u8 m_invert_right_stick = 0;
};

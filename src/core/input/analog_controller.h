#pragma once

#include "core/input/dualshock_pad.h"

#include <array>
#include <memory>

// The DualShock-type pad: digital buttons, two sticks, an Analog button and two motors, with the configuration
// commands through which games switch modes, lock the Analog button and map the motors.
class AnalogController final : public DualShockPad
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

  static const Controller::ControllerInfo INFO;

  explicit AnalogController(u32 index);
  ~AnalogController() override;

  static std::unique_ptr<AnalogController> Create(u32 index);

  ControllerType GetType() const override;

  float GetBindState(u32 index) const override;
  void SetBindState(u32 index, float value) override;
  std::optional<u32> GetAnalogInputBytes() const override;

  void LoadSettings(const SettingsInterface& si, const char* section, bool initial) override;

  u8 GetAxis(Axis axis) const { return m_axis_state[static_cast<u8>(axis)]; }

private:
  u16 GetReportedButtons() const override;
  u8 GetReportedAxis(u32 i) const override;
  bool ForcesAnalogModeOnReset() const override;
  void SetAnalogModeLED(bool enabled) override;

  // The buttons the sticks press by the stick-to-button settings, as an active-low mask.
  u16 GetExtraButtonMask() const;
  void UpdateStick(u32 stick);

  std::array<u8, static_cast<u8>(Axis::Count)> m_axis_state{0x80, 0x80, 0x80, 0x80};
  std::array<u8, static_cast<u8>(HalfAxis::Count)> m_half_axis_state{};

  bool m_force_analog_on_reset = true;
  bool m_analog_dpad_in_digital_mode = true;
  u8 m_analog_shoulder_buttons = 0;
  u8 m_right_stick_trigger_buttons = 0;
  float m_analog_deadzone = 0.0f;
  float m_analog_sensitivity = 1.33f;
  float m_button_deadzone = 0.25f;
  u8 m_invert_left_stick = 0;
  u8 m_invert_right_stick = 0;
};

/*
 * Declares a controller whose input runs from half-axis bytes to composed axis bytes, next to an
 * active-low button word. A mode flag and a step counter steer the byte exchange that reports
 * them.
 */
#pragma once

#include "core/input/controller.h"

#include <array>
#include <memory>

// The twin-stick flight joystick: the pad's buttons, two sticks and a Mode switch; no configuration mode and no
// motors.
class AnalogJoystick final : public Controller
{
public:
  // The order matters: UpdateStick finds a stick's X at stick * 2 and its Y right after it.
  enum class Axis : u8
  {
    LeftX,
    LeftY,
    RightX,
    RightY,
    Count
  };

  // Binds below 16 are button bits, 16 is the Mode switch, and 17-24 are the half axes.
  static constexpr u32 MODE_BIND = 16;
  static constexpr u32 HALF_AXIS_BIND_START = 17;
  static constexpr u32 NUM_HALF_AXES = 8;
  static constexpr u32 NUM_AXIS_BYTES = 4;

  static const Controller::ControllerInfo INFO;

  explicit AnalogJoystick(u32 index);
  ~AnalogJoystick() override;

  static std::unique_ptr<AnalogJoystick> Create(u32 index);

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

private:
  void ToggleAnalogMode();
  void ShowModeMessage() const;
  void UpdateStick(u32 stick);

  bool m_analog_mode = true;
  // Active-low, so all ones means nothing is pressed.
  u16 m_button_state = UINT16_C(0xFFFF);
  std::array<u8, static_cast<u8>(Axis::Count)> m_axis_state{0x80, 0x80, 0x80, 0x80};
  // Four bytes per stick, 0 at rest.
  std::array<u8, NUM_HALF_AXES> m_half_axis_state{};
  // Position in the current exchange, 0 when idle.
  u8 m_transfer_step = 0;

  float m_analog_deadzone = 0.0f;
  float m_analog_sensitivity = 1.33f;
  u8 m_invert_left_stick = 0;
  u8 m_invert_right_stick = 0;
};

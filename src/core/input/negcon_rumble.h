#pragma once

#include "core/input/dualshock_pad.h"

#include <array>
#include <memory>

// The neGcon's controls spoken through the DualShock protocol: analog and digital modes, an Analog toggle, the
// configuration commands and two motors, so that rumble-capable racing games see a neGcon.
class NeGconRumble final : public DualShockPad
{
public:
  enum class Axis : u8
  {
    Steering,
    I,
    II,
    L,
    Count
  };

  static constexpr u32 ANALOG_BIND = 8;
  static constexpr u32 STEERING_LEFT_BIND = 9;
  static constexpr u32 STEERING_RIGHT_BIND = 10;
  static constexpr u32 FIRST_AXIS_BIND = 11; // I, II and L

  static const Controller::ControllerInfo INFO;

  explicit NeGconRumble(u32 index);
  ~NeGconRumble() override;

  static std::unique_ptr<NeGconRumble> Create(u32 index);

  ControllerType GetType() const override;

  float GetBindState(u32 index) const override;
  void SetBindState(u32 index, float value) override;
  std::optional<u32> GetAnalogInputBytes() const override;

  void LoadSettings(const SettingsInterface& si, const char* section, bool initial) override;

  u8 GetAxis(Axis axis) const { return m_axis_state[static_cast<u8>(axis)]; }
  float GetSteeringDeadzone() const { return m_steering_deadzone; }

private:
  u8 GetReportedAxis(u32 i) const override { return m_axis_state[i]; }

  std::array<u8, static_cast<u8>(Axis::Count)> m_axis_state{0x80, 0x00, 0x00, 0x00};
  std::array<u8, 2> m_half_axis_state{}; // left, right

  float m_steering_deadzone = 0.0f;
  float m_steering_sensitivity = 1.0f;
};

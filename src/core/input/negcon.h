#pragma once

#include "core/input/controller.h"

#include <array>
#include <memory>

// The twist-steering racing pad: steering, the I and II buttons and the left trigger are analog, each through a
// response curve; it always answers with the ID 0x23 and four analog bytes.
class NeGcon final : public Controller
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

  static constexpr u32 STEERING_LEFT_BIND = 8;
  static constexpr u32 STEERING_RIGHT_BIND = 9;
  static constexpr u32 FIRST_AXIS_BIND = 10; // I, II and L

  static const Controller::ControllerInfo INFO;

  explicit NeGcon(u32 index);
  ~NeGcon() override;

  static std::unique_ptr<NeGcon> Create(u32 index);

  ControllerType GetType() const override;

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

  struct AxisConfig
  {
    float deadzone = 0.0f;
    float saturation = 1.0f;
    float linearity = 0.0f;
    float scaling = 1.0f;
    float zero = 0.0f;
    float unit = 255.0f;
  };

  // The response curve: 0 at or below the deadzone, 1 at the saturation, bent by the linearity.
  static float ApplyCurve(const AxisConfig& config, float value);

private:
  void SetAxis(u32 axis, u8 value);

  std::array<u8, static_cast<u8>(Axis::Count)> m_axis_state{0x80, 0x00, 0x00, 0x00};
  std::array<float, 2> m_half_axis_state{}; // left, right
  u16 m_button_state = UINT16_C(0xFFFF);
  u8 m_transfer_step = 0;
  std::array<AxisConfig, static_cast<u8>(Axis::Count)> m_configs{};
};

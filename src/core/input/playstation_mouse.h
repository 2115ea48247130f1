#pragma once

#include "core/input/controller.h"

#include <memory>

// The two-button mouse: pointer movement is gathered between polls and sent as signed 8-bit deltas, keeping the
// fractional rest for the next poll.
class PlayStationMouse final : public Controller
{
public:
  enum class Bind : u8
  {
    Left = 0,
    Right = 1,
    PointerX = 2,
    PointerY = 3,
  };

  static const Controller::ControllerInfo INFO;

  explicit PlayStationMouse(u32 index);
  ~PlayStationMouse() override;

  static std::unique_ptr<PlayStationMouse> Create(u32 index);

  ControllerType GetType() const override;

  void Reset() override;
  bool DoState(StateWrapper& sw, bool apply_input_state) override;

  float GetBindState(u32 index) const override;
  void SetBindState(u32 index, float value) override;

  void ResetTransferState() override;
  bool Transfer(const u8 data_in, u8* data_out) override;

  void LoadSettings(const SettingsInterface& si, const char* section, bool initial) override;

  float GetAccumulatedX() const { return m_delta_x; }
  float GetAccumulatedY() const { return m_delta_y; }

private:
  // The whole part of the scaled movement, limited to a signed byte; the rest stays for the next poll.
  static s8 TakeDelta(float* accumulated, float sensitivity);

  u16 m_button_state = UINT16_C(0xFFFF);
  float m_delta_x = 0.0f;
  float m_delta_y = 0.0f;
  float m_sensitivity_x = 1.0f;
  float m_sensitivity_y = 1.0f;
  u8 m_transfer_step = 0;
};

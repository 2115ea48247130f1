#pragma once

#include "core/input/controller.h"

#include <array>
#include <memory>

// The plain pad: direction pad, four face buttons, four shoulder buttons, Select and Start.
class DigitalController final : public Controller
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
    Count
  };

  static const Controller::ControllerInfo INFO;

  explicit DigitalController(u32 index);
  ~DigitalController() override;

  static std::unique_ptr<DigitalController> Create(u32 index);

  ControllerType GetType() const override;

  void Reset() override;
  bool DoState(StateWrapper& sw, bool apply_input_state) override;

  float GetBindState(u32 index) const override;
  void SetBindState(u32 index, float value) override;
  u32 GetButtonStateBits() const override;

  void ResetTransferState() override;
  bool Transfer(const u8 data_in, u8* data_out) override;

  void LoadSettings(const SettingsInterface& si, const char* section, bool initial) override;

  u16 GetButtonWord() const { return m_button_state; }

private:
  u16 GetReportedButtonWord() const { return m_button_state & m_button_mask; }

  u16 m_button_state = UINT16_C(0xFFFF);
  u8 m_transfer_step = 0;

  // ANDed into the reported word: the buttons a special controller variant holds down.
  u16 m_button_mask = UINT16_C(0xFFFF);
};

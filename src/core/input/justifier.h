#pragma once

#include "core/input/controller.h"
#include "core/input/guncon.h"
#include "core/system/timing_event.h"

#include <memory>

// The light gun that reports no position: the game measures it with its own timers, which latch when the gun pulses
// interrupt line 10 as the beam passes under the aim point. It pulses once per line over a small band of lines
// around the aimed one, every frame while the aim is in the picture; off-screen shots are a timed run of polls.
class Justifier final : public Controller
{
public:
  enum class Bind : u8
  {
    Trigger = 0,
    Start = 1,
    Back = 2,
    ShootOffscreen = 3,
    RelativeLeft = 4,
    RelativeRight = 5,
    RelativeUp = 6,
    RelativeDown = 7,
  };

  // Loader values when a setting is missing.
  static constexpr s32 DEFAULT_FIRST_LINE_OFFSET = -12;
  static constexpr s32 DEFAULT_LAST_LINE_OFFSET = -6;
  static constexpr s32 DEFAULT_TICK_OFFSET = 50;
  static constexpr s32 DEFAULT_OFFSCREEN_FRAMES = 5;

  static const Controller::ControllerInfo INFO;

  explicit Justifier(u32 index);
  ~Justifier() override;

  static std::unique_ptr<Justifier> Create(u32 index);

  // The tick offset at the overclocked CPU rate, rounded away from zero.
  static s32 ScaleTickOffset(s32 offset, u32 numerator, u32 denominator);

  ControllerType GetType() const override;

  void Reset() override;
  bool DoState(StateWrapper& sw, bool apply_input_state) override;

  float GetBindState(u32 index) const override;
  void SetBindState(u32 index, float value) override;

  void ResetTransferState() override;
  bool Transfer(const u8 data_in, u8* data_out) override;

  void LoadSettings(const SettingsInterface& si, const char* section, bool initial) override;

  const GunCon::Sight& GetSight() const { return m_sight; }
  u32 GetSoftwarePointerIndex() const { return m_sight.GetSoftwarePointerIndex(); }
  bool CanUseSoftwareCursor() const { return m_sight.CanUseSoftwareCursor(); }
  void UpdateSoftwarePointerPosition() { m_sight.UpdateSoftwarePointerPosition(); }

  u16 GetButtonState() const { return m_button_state; }
  s8 GetFirstLineOffset() const { return m_first_line_offset; }
  s8 GetLastLineOffset() const { return m_last_line_offset; }
  s16 GetTickOffset() const { return m_tick_offset; }
  u8 GetOffscreenCountdown() const { return m_offscreen_countdown; }
  bool IsPositionValid() const { return m_position_valid; }
  u16 GetIRQFirstLine() const { return m_irq_first_line; }
  u16 GetIRQLastLine() const { return m_irq_last_line; }
  u16 GetIRQTick() const { return m_irq_tick; }
  const TimingEvent& GetIRQEvent() const { return m_irq_event; }

private:
  enum class TransferState : u8
  {
    Idle,
    IDMSB,
    ButtonsLSB,
    ButtonsMSB,
  };

  static void IRQEvent(void* param, s32 ticks, s32 ticks_late);

  void UpdatePosition();
  // just_fired: the beam is at the point the gun has just pulsed, which must wait for the next frame.
  void UpdateIRQEvent(bool just_fired);

  GunCon::Sight m_sight;
  u16 m_button_state = UINT16_C(0xFFFF);
  // The last value each button bind and ShootOffscreen was given.
  u8 m_binds_pressed = 0;

  s8 m_first_line_offset = DEFAULT_FIRST_LINE_OFFSET;
  s8 m_last_line_offset = DEFAULT_LAST_LINE_OFFSET;
  s16 m_tick_offset = DEFAULT_TICK_OFFSET;

  u8 m_offscreen_countdown = 0;
  u8 m_offscreen_start = 3 * DEFAULT_OFFSCREEN_FRAMES;
  u8 m_offscreen_trigger_press = 2 * DEFAULT_OFFSCREEN_FRAMES;
  u8 m_offscreen_trigger_release = DEFAULT_OFFSCREEN_FRAMES;
  // The run has pulled the trigger and not let go yet.
  bool m_offscreen_trigger_held = false;

  u16 m_irq_first_line = 0;
  u16 m_irq_last_line = 0;
  u16 m_irq_tick = 0;
  bool m_position_valid = false;

  TransferState m_transfer_state = TransferState::Idle;
  TimingEvent m_irq_event;
};

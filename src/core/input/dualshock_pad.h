#pragma once

#include "core/input/controller.h"

#include <array>

// The protocol of the DualShock-type pads: the poll with its motor bytes, analog and digital modes with the Analog
// toggle and lock, the configuration commands and the rumble map of two motors. A pad that speaks it supplies its ID,
// its poll bytes and the few answers where it differs.
class DualShockPad : public Controller
{
public:
  static constexpr u8 NUM_MOTORS = 2;
  static constexpr u8 LARGE_MOTOR = 0;
  static constexpr u8 SMALL_MOTOR = 1;

  // Where the pads differ in the protocol and in their save states.
  struct Traits
  {
    const char* log_channel;
    u8 analog_mode_id;
    // Byte 5 of the answer to 0x4C with 01.
    u8 command_4c_answer;
    // States hold two fields that are only carried (a flag and a byte around the configuration mode flag) and, from
    // their version on, the exchange in progress.
    bool state_has_reserved_fields;
    bool state_has_command_buffers;
  };

  ~DualShockPad() override;

  bool InAnalogMode() const override;

  void Reset() override;
  bool DoState(StateWrapper& sw, bool apply_input_state) override;

  u32 GetButtonStateBits() const override;

  void ResetTransferState() override;
  bool Transfer(const u8 data_in, u8* data_out) override;

  u8 GetMotorState(u8 motor) const { return m_motor_state[motor]; }

  // The motor intensity 0..1 that a motor value gives with a vibration bias.
  static float GetMotorIntensity(u8 value, u8 bias);

protected:
  DualShockPad(u32 index, const Traits& traits);

  // The button word the poll sends.
  virtual u16 GetReportedButtons() const { return m_button_state; }

  // Analog byte 0..3 of the poll.
  virtual u8 GetReportedAxis(u32 i) const = 0;

  // Whether a console reset switches to analog mode where the game allows it.
  virtual bool ForcesAnalogModeOnReset() const { return true; }

  // Mirrors the mode on the host pad's LED, for pads that have one.
  virtual void SetAnalogModeLED(bool enabled) {}

  bool InConfigurationMode() const { return m_configuration_mode; }

  // The Analog button: toggles the mode now, or once the exchange in progress ends.
  void PressAnalogButton();

  u16 m_button_state = UINT16_C(0xFFFF);
  u8 m_vibration_bias = 8;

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
  void SetMotorState(u8 motor, u8 value);
  void SetMotorStateForConfigIndex(s32 index, u8 value);
  void ResetRumbleConfig();
  void ShowModeMessage(const char* context, const char* key_format, float duration) const;

  const Traits& m_traits;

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

  std::array<u8, NUM_MOTORS> m_motor_state{};
  std::array<u8, 6> m_rumble_config{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  s32 m_large_motor_index = -1;
  s32 m_small_motor_index = -1;

  // Only carried through save states.
  bool m_reserved_flag = false;
  u8 m_reserved_byte = 0;
};

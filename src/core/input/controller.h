#pragma once

#include "common/small_string.h"

#include "util/input/input_manager.h"

#include "core/types.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsInterface;
class StateWrapper;
struct SettingInfo;

// A device on a controller connector or behind a multitap. Button words are active low (0 = pressed).
class Controller
{
public:
  // One control the player can bind.
  struct BindingRow
  {
    const char* name;
    const char* display_name;
    const char* icon_name;
    u32 bind_index;
    InputBindingInfo::Type type;
    GenericInputBinding generic_mapping;
  };

  // Constant descriptor of one controller type.
  struct ControllerInfo
  {
    ControllerType type;
    const char* name;
    const char* display_name;
    const char* icon_name;
    const BindingRow* bindings;
    u32 num_bindings;
    const SettingInfo* settings;
    u32 num_settings;

    // 0 none, 1 a large and a small motor, 2 a single motor.
    u8 vibration_caps;

    // Translated in the context "ControllerType".
    const char* GetDisplayName() const;
  };

  virtual ~Controller();

  virtual ControllerType GetType() const = 0;
  u32 GetIndex() const { return m_index; }

  // Console reset.
  virtual void Reset();

  // Input state is always serialised, but on load replaces the live values only with apply_input_state.
  virtual bool DoState(StateWrapper& sw, bool apply_input_state);

  // The port dropped the select line or was reset.
  virtual void ResetTransferState();

  // One byte of the serial exchange; returns the device's acknowledge.
  virtual bool Transfer(const u8 data_in, u8* data_out);

  // Values 0..1.
  virtual float GetBindState(u32 index) const;
  virtual void SetBindState(u32 index, float value);

  // Pressed buttons as set bits.
  virtual u32 GetButtonStateBits() const;

  virtual bool InAnalogMode() const;
  virtual std::optional<u32> GetAnalogInputBytes() const;

  // Reads the controller's options from the store's section.
  virtual void LoadSettings(const SettingsInterface& si, const char* section, bool initial);

  // Null for type None and unknown values.
  static std::unique_ptr<Controller> Create(ControllerType type, u32 index);

  // The None record for 0; null for a value beyond the last type.
  static const ControllerInfo* GetControllerInfo(ControllerType type);

  // Looks the type up by its stored name, which must match exactly.
  static const ControllerInfo* GetControllerInfo(std::string_view name);

  // (name, translated display name) of every type, None first.
  static std::vector<std::pair<std::string, std::string>> GetControllerTypeNames();

  // Position of the first binding row with the name.
  static std::optional<u32> GetBindIndex(ControllerType type, std::string_view bind_name);

  static const char* GetDefaultPadType(u32 pad);

  // "Pad1" to "Pad8".
  static TinyString GetSettingsSection(u32 pad);

  // Pads 0 and 1 are the direct slots of ports 0 and 1; pads 2-4 and 5-7 hang off the multitaps.
  static std::pair<u32, u32> ConvertPadToPortAndSlot(u32 pad);
  static u32 ConvertPortAndSlotToPad(u32 port, u32 slot);
  static bool PadIsMultitapSlot(u32 pad);
  static bool PortAndSlotIsMultitap(u32 port, u32 slot);

  static bool InCircularDeadzone(float deadzone, float pos_x, float pos_y);

  // A half-axis byte from a value of 0..1 (times its sensitivity), truncated and limited to 0..255. A value that is
  // not a number, e.g. from a sensitivity of "nan" in a settings file, gives 0.
  static u8 HalfAxisByte(float value);

  // The axis byte of a stick from its two half values (0..255): rest 0x7F, full positive 0xFF, full negative 0.
  static u8 ComposeStickAxis(u8 positive, u8 negative);

  // A stick's two axis bytes from its four half values (Left, Right, Down, Up), with the invert bits (1 = X, 2 = Y)
  // and the circular deadzone applied.
  static void ComposeStick(const u8* halves, u8 invert, float deadzone, u8* axis_x, u8* axis_y);

protected:
  explicit Controller(u32 index);

  // Where the device's own bytes start in the plain poll: 01, then 42 answered by the ID, 5A and the button word.
  static constexpr u32 POLL_HEADER_LENGTH = 5;

  // One byte of the plain poll of a device without configuration commands. `step` is the byte's position (what
  // save states hold) and returns to 0 after the last byte; a refused byte leaves it for the port's reset. The
  // device's bytes come from extra_byte(i), i < num_extra, each only when its turn comes.
  template<typename ExtraByte>
  static bool TransferPoll(u8* step, u8 data_in, u8* data_out, u8 id, u16 buttons, u32 num_extra,
                           const ExtraByte& extra_byte);

  // Presses (clears) or releases (sets) a bit of an active-low button word; a change asks run-ahead to replay.
  static void SetButtonBit(u16* button_state, u32 bit, bool pressed);

  // The pressed state of a bit of an active-low button word as a bind value.
  static float GetButtonBit(u16 button_state, u32 bit) { return ((button_state >> bit) & 1u) ? 0.0f : 1.0f; }

  // The analog input word from the four axis bytes in the order the pad sends them.
  static u32 PackAnalogInputBytes(u8 first, u8 second, u8 third, u8 fourth)
  {
    return static_cast<u32>(first) | (static_cast<u32>(second) << 8) | (static_cast<u32>(third) << 16) |
           (static_cast<u32>(fourth) << 24);
  }

  u32 m_index;
};

template<typename ExtraByte>
bool Controller::TransferPoll(u8* step, u8 data_in, u8* data_out, u8 id, u16 buttons, u32 num_extra,
                              const ExtraByte& extra_byte)
{
  switch (*step)
  {
  case 0:
    *data_out = 0xFF;
    if (data_in != 0x01)
      return false;
    *step = 1;
    return true;

  case 1:
    if (data_in != 0x42)
    {
      *data_out = 0xFF;
      return false;
    }
    *data_out = id;
    *step = 2;
    return true;

  case 2:
    *data_out = 0x5A;
    *step = 3;
    return true;

  case 3:
    *data_out = static_cast<u8>(buttons);
    *step = 4;
    return true;

  default:
  {
    const u32 pos = *step;
    if (pos >= POLL_HEADER_LENGTH + num_extra)
    {
      // Only a broken state gets here.
      *data_out = 0xFF;
      *step = 0;
      return false;
    }

    *data_out = (pos == POLL_HEADER_LENGTH - 1) ? static_cast<u8>(buttons >> 8) : extra_byte(pos - POLL_HEADER_LENGTH);
    const bool more = (pos + 1 < POLL_HEADER_LENGTH + num_extra);
    *step = more ? static_cast<u8>(pos + 1) : 0;
    return more;
  }
  }
}

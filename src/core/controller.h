#pragma once

#include "common/small_string.h"

#include "util/input_manager.h"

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

  u32 m_index;
};

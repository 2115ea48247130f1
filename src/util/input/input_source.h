#pragma once

#include "common/small_string.h"
#include "common/types.h"

#include "util/input/input_manager.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SettingsInterface;

// A driver for one kind of external input device (game controllers, motion sensors).
class InputSource
{
public:
  InputSource();
  virtual ~InputSource();

  virtual bool Initialize(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock) = 0;
  virtual void UpdateSettings(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock) = 0;

  // True when the device list changed.
  virtual bool ReloadDevices() = 0;

  virtual void Shutdown() = 0;

  virtual void PollEvents() = 0;

  virtual std::optional<InputBindingKey> ParseKeyString(std::string_view device, std::string_view binding) = 0;
  virtual TinyString ConvertKeyToString(InputBindingKey key) = 0;
  virtual TinyString ConvertKeyToIcon(InputBindingKey key) = 0;

  // (identifier, display name) of each device present.
  virtual std::vector<std::pair<std::string, std::string>> EnumerateDevices() = 0;

  virtual std::vector<InputBindingKey> EnumerateMotors() = 0;

  // False when the device has no generic layout.
  virtual bool GetGenericBindingMapping(std::string_view device, GenericInputBindingMapping* mapping) = 0;

  // Intensity 0..1.
  virtual void UpdateMotorState(InputBindingKey key, float intensity) = 0;

  // Keys whose bits are 0 are skipped.
  virtual void UpdateMotorState(InputBindingKey large_key, InputBindingKey small_key, float large_intensity,
                                float small_intensity);

  virtual void UpdateAnalogModeLED(InputBindingKey key, bool enabled);

  // The generic controller key forms every source shares ("SDL0/Button3", "SDL-0/+Axis2").
  static InputBindingKey MakeGenericControllerButtonKey(InputSourceType clazz, u32 controller_index, s32 button_index);
  static InputBindingKey MakeGenericControllerAxisKey(InputSourceType clazz, u32 controller_index, s32 axis_index);
  static InputBindingKey MakeGenericControllerHatKey(InputSourceType clazz, u32 controller_index, s32 hat_index,
                                                     u8 hat_direction, u32 num_directions);
  static InputBindingKey MakeGenericControllerMotorKey(InputSourceType clazz, u32 controller_index, s32 motor_index);

  static std::optional<InputBindingKey> ParseGenericControllerKey(InputSourceType clazz, std::string_view source,
                                                                  std::string_view sub_binding);
  static std::string ConvertGenericControllerKeyToString(InputBindingKey key);
};

/*
 * Stands in for a controller and an input source, so that a test can feed input in and check what
 * came out. The source turns key strings into binding keys through the generic controller helpers
 * and notes polls, motor and LED calls, while the controller notes the bind values that reach it.
 * Both append in call order to public lists that they don't lock or clear.
 */
#pragma once

#include "util/input/input_manager.h"
#include "util/input/input_source.h"

#include "core/input/controller.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Records every bind a test's input reaches.
class RecordingController final : public Controller
{
public:
  explicit RecordingController(u32 index = 0, ControllerType type = ControllerType::DigitalController)
      : Controller(index), m_type(type)
  {
  }

  ControllerType GetType() const override { return m_type; }
  // Repeated values are kept too, so a test sees each call and not just the last state.
  void SetBindState(u32 index, float value) override { binds.emplace_back(index, value); }

  std::vector<std::pair<u32, float>> binds;

private:
  ControllerType m_type;
};

// A source of test devices: "Test-N/FullAxisK", "Test-N/+AxisK", "Test-N/ButtonK" with an optional "~" in front
// for an inverted key, and "Test-N/MotorK". Records its motor and LED calls.
class RecordingInputSource final : public InputSource
{
public:
  struct MotorCall
  {
    u32 code;
    float intensity;
  };

  bool Initialize(SettingsInterface&, std::unique_lock<std::mutex>&) override { return true; }
  void UpdateSettings(SettingsInterface&, std::unique_lock<std::mutex>&) override {}
  bool ReloadDevices() override { return false; }
  void Shutdown() override {}
  void PollEvents() override { polls++; }

  std::optional<InputBindingKey> ParseKeyString(std::string_view device, std::string_view binding) override
  {
    if (!device.starts_with("Test"))
      return std::nullopt;
    // The prefix comes off before parsing and is put back as a flag: "~+Axis1" is parsed as
    // "+Axis1" and then marked inverted. Motor keys ignore it.
    const bool inverted = binding.starts_with("~");
    if (inverted)
      binding.remove_prefix(1);
    if (binding.starts_with("Motor"))
    {
      // "Motor3" gives code 3. The device's number isn't used, so Test-0 and Test-1 yield the same
      // motor key.
      const u32 code = static_cast<u32>(std::stoul(std::string(binding.substr(5))));
      return MakeGenericControllerMotorKey(InputSourceType::SDL, 0, static_cast<s32>(code));
    }
    std::optional<InputBindingKey> key = ParseGenericControllerKey(InputSourceType::SDL, device, binding);
    if (key.has_value())
      key->inverted = inverted ? 1 : 0;
    return key;
  }

  TinyString ConvertKeyToString(InputBindingKey) override { return {}; }
  TinyString ConvertKeyToIcon(InputBindingKey) override { return {}; }
  std::vector<std::pair<std::string, std::string>> EnumerateDevices() override { return {}; }
  std::vector<InputBindingKey> EnumerateMotors() override { return {}; }
  bool GetGenericBindingMapping(std::string_view device, GenericInputBindingMapping* mapping) override
  {
    // An empty layout_device offers no layout, even to an empty device name.
    if (layout_device.empty() || device != layout_device)
      return false;
    *mapping = layout;
    return true;
  }

  // This override alone would hide the base class's other overloads of the name; the
  // using-declaration after it keeps them callable.
  void UpdateMotorState(InputBindingKey key, float intensity) override { motors.push_back({key.code, intensity}); }
  using InputSource::UpdateMotorState;

  void UpdateAnalogModeLED(InputBindingKey key, bool enabled) override { leds.emplace_back(key.code, enabled); }

  // The generic layout offered for one device.
  std::string layout_device;
  GenericInputBindingMapping layout;

  u32 polls = 0;
  std::vector<MotorCall> motors;
  std::vector<std::pair<u32, bool>> leds;
};

/*
 * Builds the generic controller keys that input drivers share, converts them to and from binding
 * text, and gives default motor and LED handling. The key builders go through one helper that
 * clears a key and fills its packed fields. Parsing reads the device number first and the control
 * name second; writing picks the text form from the key's subclass. No state is kept here, and
 * derived sources supply the device work.
 */
#include "util/input/input_source.h"

#include "common/string_util.h"

#include "fmt/format.h"

InputSource::InputSource() = default;

InputSource::~InputSource() = default;

// Splits a two-motor update into single-key calls, large motor first. Those calls are virtual, so
// they reach the derived source's own override.
void InputSource::UpdateMotorState(InputBindingKey large_key, InputBindingKey small_key, float large_intensity,
                                   float small_intensity)
{
  if (large_key.bits != 0)
    UpdateMotorState(large_key, large_intensity);
  if (small_key.bits != 0)
    UpdateMotorState(small_key, small_intensity);
}

void InputSource::UpdateAnalogModeLED([[maybe_unused]] InputBindingKey key, [[maybe_unused]] bool enabled) {}

static InputBindingKey MakeGenericKey(InputSourceType clazz, u32 controller_index, InputSubclass subclass, u32 code)
{
  // Zeroing the whole key matters because comparison and hashing use all 64 bits, the unused ones
  // included.
  InputBindingKey key = {};
  key.source = static_cast<InputSourceType>(static_cast<u32>(clazz) & 0xFu);
  key.device_index = controller_index & 0xFFu;
  key.subclass = subclass;
  key.code = code;
  return key;
}

InputBindingKey InputSource::MakeGenericControllerButtonKey(InputSourceType clazz, u32 controller_index,
                                                            s32 button_index)
{
  return MakeGenericKey(clazz, controller_index, InputSubclass::Button, static_cast<u32>(button_index));
}

InputBindingKey InputSource::MakeGenericControllerAxisKey(InputSourceType clazz, u32 controller_index, s32 axis_index)
{
  return MakeGenericKey(clazz, controller_index, InputSubclass::Axis, static_cast<u32>(axis_index));
}

InputBindingKey InputSource::MakeGenericControllerHatKey(InputSourceType clazz, u32 controller_index, s32 hat_index,
                                                         u8 hat_direction, u32 num_directions)
{
  // Hat 1, direction 2 with 4 directions gives 1 * 4 + 2 = 6. Codes stay distinct only while
  // hat_direction is below num_directions.
  return MakeGenericKey(clazz, controller_index, InputSubclass::Hat,
                        static_cast<u32>(hat_index) * num_directions + hat_direction);
}

InputBindingKey InputSource::MakeGenericControllerMotorKey(InputSourceType clazz, u32 controller_index, s32 motor_index)
{
  return MakeGenericKey(clazz, controller_index, InputSubclass::Motor, static_cast<u32>(motor_index));
}

static std::optional<u32> ParseGenericNumber(std::string_view str)
{
  const std::optional<s32> value = StringUtil::FromChars<s32>(str);
  if (!value.has_value() || value.value() < 0)
    return std::nullopt;
  return static_cast<u32>(value.value());
}

// The text before the digits is not compared with clazz, so the caller must already know that the
// device belongs to this source.
std::optional<InputBindingKey> InputSource::ParseGenericControllerKey(InputSourceType clazz, std::string_view source,
                                                                      std::string_view sub_binding)
{
  // The device number is the first run of digits, whatever precedes it ("SDL-0", "SDL0", "Pad 0").
  const std::string_view::size_type digits_start = source.find_first_of("0123456789");
  if (digits_start == std::string_view::npos)
    return std::nullopt;
  std::string_view::size_type digits_end = source.find_first_not_of("0123456789", digits_start);
  if (digits_end == std::string_view::npos)
    digits_end = source.size();
  const std::optional<s32> device_index =
      StringUtil::FromChars<s32>(source.substr(digits_start, digits_end - digits_start));
  if (!device_index.has_value())
    return std::nullopt;

  InputBindingKey key = MakeGenericKey(clazz, static_cast<u32>(device_index.value()), InputSubclass::Button, 0);

  // For "-Axis2" the number starts at offset 5, giving code 2, and the leading sign selects
  // Negative.
  if (sub_binding.size() >= 5 && (sub_binding.starts_with("+Axis") || sub_binding.starts_with("-Axis")))
  {
    const std::optional<u32> axis = ParseGenericNumber(sub_binding.substr(5));
    if (!axis.has_value())
      return std::nullopt;
    key.subclass = InputSubclass::Axis;
    key.code = axis.value();
    key.axis_mode = (sub_binding[0] == '+') ? InputAxisMode::Positive : InputAxisMode::Negative;
    return key;
  }
  else if (sub_binding.size() >= 8 && sub_binding.starts_with("FullAxis"))
  {
    const std::optional<u32> axis = ParseGenericNumber(sub_binding.substr(8));
    if (!axis.has_value())
      return std::nullopt;
    key.subclass = InputSubclass::Axis;
    key.code = axis.value();
    key.axis_mode = InputAxisMode::Full;
    return key;
  }
  else if (sub_binding.starts_with("Button"))
  {
    const std::optional<u32> button = ParseGenericNumber(sub_binding.substr(6));
    if (!button.has_value())
      return std::nullopt;
    key.code = button.value();
    return key;
  }

  // Hats and motors have no text form.
  return std::nullopt;
}

// Only axis keys get a dash before the device number. ParseGenericControllerKey reads both forms
// because it looks for the first digits. Hat and motor keys give an empty string.
std::string InputSource::ConvertGenericControllerKeyToString(InputBindingKey key)
{
  const char* source_name = InputManager::InputSourceToString(key.source);
  if (key.subclass == InputSubclass::Button)
    return fmt::format("{}{}/Button{}", source_name, static_cast<u32>(key.device_index), static_cast<u32>(key.code));

  if (key.subclass == InputSubclass::Axis)
  {
    // Indexed by InputAxisMode. The two-bit field can also hold 3, which has no enumerator, so a
    // fourth entry keeps the lookup in bounds.
    static constexpr const char* mode_names[] = {"+", "-", "Full", ""};
    return fmt::format("{}-{}/{}Axis{}", source_name, static_cast<u32>(key.device_index),
                       mode_names[static_cast<u32>(key.axis_mode) & 3u], static_cast<u32>(key.code));
  }

  return {};
}

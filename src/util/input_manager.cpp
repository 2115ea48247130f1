/*
 * Translates between binding text and packed 64-bit input keys, and forwards device work to the
 * registered external sources. Text is cut at its slash, then the device part decides the path:
 * keyboard, pointer and sensor names are handled here, and anything else is offered to the sources
 * in turn. Writing a key goes the other way, by its source field, and a separate path swaps parts
 * of a stored binding for icons. The source array is the only mutable state; it owns its objects
 * and nothing here locks it, so callers must not close sources while another thread uses them.
 */
#include "util/input_manager.h"

#include "common/log.h"
#include "common/settings_interface.h"
#include "common/small_string.h"
#include "common/string_util.h"

#include "util/input_source.h"

#include <array>
#include <memory>

LOG_CHANNEL(InputManager);

namespace InputManager
{
static std::optional<InputBindingKey> ParseSensorKey(std::string_view device, std::string_view binding);

// A non-negative decimal number at the start of the text; text after its digits is ignored.
static std::optional<s32> ParseNonNegative(std::string_view str);

// Indexed by InputSourceType, so the order must follow the enumerators. The names also serve as
// setting names under "InputSources" and as the prefix of generic controller text, so changing one
// orphans stored settings. ParseInputBindingKey spells its prefixes out separately and must be
// kept in step.
static constexpr std::array<const char*, static_cast<u32>(InputSourceType::Count)> s_input_class_names = {
    "Keyboard", "Pointer", "Sensor", "SDL"};
static constexpr std::array<bool, static_cast<u32>(InputSourceType::Count)> s_input_class_default_enabled = {
    true, true, false, true};
// No name here is a prefix of another, so the parser can stop at the first one that matches.
static constexpr std::array<const char*, static_cast<u32>(InputPointerAxis::Count)> s_pointer_axis_names = {
    "X", "Y", "WheelX", "WheelY"};
// The position is the button code: RightButton is code 1.
static constexpr std::array<const char*, 3> s_pointer_button_names = {"LeftButton", "RightButton", "MiddleButton"};
static constexpr std::array<const char*, 3> s_sensor_axis_names = {"Turn", "Tilt", "Rotate"};

// Only the external types can hold an object; every loop visits Sensor, then SDL.
static std::array<std::unique_ptr<InputSource>, static_cast<u32>(InputSourceType::Count)> s_input_sources;
// Relies on Keyboard (0) and Pointer (1) being declared before Sensor (2) in the enum. A type
// placed after Sensor is treated as external by the loops.
static constexpr u32 FIRST_EXTERNAL_SOURCE = static_cast<u32>(InputSourceType::Sensor);
} // namespace InputManager

// Keyboard and Button are both 0, so only the code sets bits in the key. Key code 0 would
// therefore give bits == 0, the value InputSource::UpdateMotorState treats as no key.
InputBindingKey InputManager::MakeHostKeyboardKey(u32 key_code)
{
  InputBindingKey key = {};
  key.source = InputSourceType::Keyboard;
  key.subclass = InputSubclass::Button;
  key.code = key_code;
  return key;
}

// Pointer 1, button 2 gives source 1 and device_index 1, so the low word is 0x11 and the code is
// 2.
InputBindingKey InputManager::MakePointerButtonKey(u32 index, u32 button_index)
{
  InputBindingKey key = {};
  key.source = InputSourceType::Pointer;
  key.device_index = index & 0xFFu;
  key.subclass = InputSubclass::Button;
  key.code = button_index;
  return key;
}

// The axis mode stays Positive; ParsePointerKey sets the direction afterwards from the sign in the
// text.
InputBindingKey InputManager::MakePointerAxisKey(u32 index, InputPointerAxis axis)
{
  InputBindingKey key = {};
  key.source = InputSourceType::Pointer;
  key.device_index = index & 0xFFu;
  key.subclass = InputSubclass::Axis;
  key.code = static_cast<u32>(axis);
  return key;
}

InputBindingKey InputManager::MakeSensorAxisKey(InputSubclass sensor, u32 axis)
{
  InputBindingKey key = {};
  key.source = InputSourceType::Sensor;
  // The mask keeps the value within the three-bit subclass field.
  key.subclass = static_cast<InputSubclass>(static_cast<u32>(sensor) & 7u);
  key.code = axis;
  return key;
}

// Out-of-range values, such as Count, give an empty string rather than null, so the result can go
// straight into a format call or a settings lookup.
const char* InputManager::InputSourceToString(InputSourceType clazz)
{
  const u32 index = static_cast<u32>(clazz);
  return (index < s_input_class_names.size()) ? s_input_class_names[index] : "";
}

// The match is exact and case-sensitive: "SDL" is found, "sdl" is not.
std::optional<InputSourceType> InputManager::ParseInputSourceString(std::string_view str)
{
  for (u32 i = 0; i < s_input_class_names.size(); i++)
  {
    if (str == s_input_class_names[i])
      return static_cast<InputSourceType>(i);
  }
  return std::nullopt;
}

bool InputManager::GetInputSourceDefaultEnabled(InputSourceType type)
{
  const u32 index = static_cast<u32>(type);
  return (index < s_input_class_default_enabled.size()) && s_input_class_default_enabled[index];
}

// The two outputs are written only on success and are views into the caller's text, which must
// outlive them. Only the first slash cuts, so any later one stays in the control part.
bool InputManager::SplitBinding(std::string_view binding, std::string_view* device, std::string_view* sub_binding)
{
  const std::string_view::size_type slash = binding.find('/');
  if (binding.empty() || slash == std::string_view::npos)
  {
    WARNING_LOG("Malformed binding: '{}'", binding);
    return false;
  }

  *device = binding.substr(0, slash);
  *sub_binding = binding.substr(slash + 1);
  return true;
}

// Rejecting negatives here is what lets callers cast the result to u32 without a value such as -1
// turning into a huge index.
std::optional<s32> InputManager::ParseNonNegative(std::string_view str)
{
  const std::optional<s32> value = StringUtil::FromChars<s32>(str);
  if (!value.has_value() || value.value() < 0)
    return std::nullopt;
  return value;
}

// Takes one part of a chord, not a whole "A & B" text. Once a built-in device prefix matches, its
// result is final: a malformed pointer or sensor binding is not passed on to the external sources.
std::optional<InputBindingKey> InputManager::ParseInputBindingKey(std::string_view binding)
{
  std::string_view device, sub_binding;
  if (!SplitBinding(binding, &device, &sub_binding))
    return std::nullopt;

  if (device.starts_with("Keyboard"))
  {
    // The keyboard has no device number, so "Keyboard0/..." is refused.
    if (device.size() != 8)
      return std::nullopt;

    const std::optional<u32> code = ConvertHostKeyboardStringToCode(sub_binding);
    if (!code.has_value())
      return std::nullopt;
    return MakeHostKeyboardKey(code.value());
  }
  else if (device.starts_with("Pointer"))
  {
    return ParsePointerKey(device, sub_binding);
  }
  else if (device.starts_with("Sensor"))
  {
    return ParseSensorKey(device, sub_binding);
  }

  // The first source that accepts the text wins. With no source registered, a binding such as
  // "SDL-0/Button1" gives no key.
  for (u32 i = FIRST_EXTERNAL_SOURCE; i < s_input_sources.size(); i++)
  {
    if (!s_input_sources[i])
      continue;
    if (std::optional<InputBindingKey> key = s_input_sources[i]->ParseKeyString(device, sub_binding))
      return key;
  }

  return std::nullopt;
}

// Works without a registered sensor source, since the names and signs are all known here.
std::optional<InputBindingKey> InputManager::ParseSensorKey(std::string_view device, std::string_view binding)
{
  if (device != "Sensor" || binding.size() < 4)
    return std::nullopt;

  for (u32 i = 0; i < s_sensor_axis_names.size(); i++)
  {
    const std::string_view name = s_sensor_axis_names[i];
    if (!binding.starts_with(name))
      continue;

    // Exactly one sign after the name.
    const std::string_view sign = binding.substr(name.size());
    // A bad sign ends the search at once, because no other axis name could match the same text.
    if (sign.size() != 1 || (sign[0] != '+' && sign[0] != '-'))
      return std::nullopt;

    // "Tilt-" becomes code 1 with mode Negative. "Tilt+" differs from it only in axis_mode, so
    // MaskDirection makes the two equal.
    InputBindingKey key = MakeSensorAxisKey(InputSubclass::Button, i);
    key.axis_mode = (sign[0] == '+') ? InputAxisMode::Positive : InputAxisMode::Negative;
    return key;
  }

  return std::nullopt;
}

// Expects the caller to have checked the "Pointer" prefix; only the length and the number are
// tested here. Numbered buttons are tried first, then axes, then named buttons. These forms do not
// overlap, so a failure within the first two can return immediately.
std::optional<InputBindingKey> InputManager::ParsePointerKey(std::string_view device, std::string_view binding)
{
  // The character after "Pointer" is normally "-"; it is skipped unchecked.
  static constexpr size_t NUMBER_START = 8;
  if (device.size() <= 7)
    return std::nullopt;
  const std::optional<s32> pointer_index =
      ParseNonNegative((device.size() > NUMBER_START) ? device.substr(NUMBER_START) : std::string_view());
  if (!pointer_index.has_value())
    return std::nullopt;
  const u32 index = static_cast<u32>(pointer_index.value());

  // "Button1" and "RightButton" give the same key, so a binding stored in either form refers to
  // the same input.
  if (binding.size() >= 6 && binding.starts_with("Button"))
  {
    const std::optional<s32> button = ParseNonNegative(binding.substr(6));
    if (!button.has_value())
      return std::nullopt;
    return MakePointerButtonKey(index, static_cast<u32>(button.value()));
  }

  for (u32 i = 0; i < s_pointer_axis_names.size(); i++)
  {
    const std::string_view name = s_pointer_axis_names[i];
    if (!binding.starts_with(name))
      continue;

    const std::string_view sign = binding.substr(name.size());
    // A bare "X" is refused: a pointer axis binding has to name one direction.
    if (sign.size() != 1 || (sign[0] != '+' && sign[0] != '-'))
      return std::nullopt;

    // "WheelY-" matches entry 3, so it gives code 3 with mode Negative.
    InputBindingKey key = MakePointerAxisKey(index, static_cast<InputPointerAxis>(i));
    key.axis_mode = (sign[0] == '+') ? InputAxisMode::Positive : InputAxisMode::Negative;
    return key;
  }

  for (u32 i = 0; i < s_pointer_button_names.size(); i++)
  {
    if (binding == s_pointer_button_names[i])
      return MakePointerButtonKey(index, i);
  }

  return std::nullopt;
}

// Skips the built-in keyboard, pointer and sensor parsing and asks only the registered sources.
// The returned source is still owned by the array and dangles after CloseSources; on failure
// neither output is touched.
bool InputManager::ParseBindingAndGetSource(std::string_view binding, InputBindingKey* key, InputSource** source)
{
  std::string_view device, sub_binding;
  if (!SplitBinding(binding, &device, &sub_binding))
    return false;

  for (u32 i = FIRST_EXTERNAL_SOURCE; i < s_input_sources.size(); i++)
  {
    if (!s_input_sources[i])
      continue;
    if (std::optional<InputBindingKey> parsed = s_input_sources[i]->ParseKeyString(device, sub_binding))
    {
      *key = parsed.value();
      *source = s_input_sources[i].get();
      return true;
    }
  }

  return false;
}

std::string InputManager::ConvertInputBindingKeyToString(InputBindingInfo::Type binding_type, InputBindingKey key)
{
  // The four-bit source field can hold values up to 15, so this index needs a range check before
  // it is used outside the switch below.
  const u32 source_index = static_cast<u32>(key.source);

  if (binding_type == InputBindingInfo::Type::Pointer)
  {
    // A whole device: only the device part.
    if (key.source == InputSourceType::Pointer)
      return GetPointerDeviceName(key.device_index);
    if (source_index < s_input_sources.size() && s_input_sources[source_index])
    {
      // The view points into this local string, so the string needs a name that lives until the
      // copy is made. Text such as "SDL-0/+Axis2" is cut to "SDL-0"; text without a slash is kept
      // whole.
      const TinyString str = s_input_sources[source_index]->ConvertKeyToString(key);
      const std::string_view view = str.view();
      return std::string(view.substr(0, view.find('/')));
    }
    return {};
  }

  switch (key.source)
  {
  case InputSourceType::Keyboard:
  {
    const std::optional<std::string> name = ConvertHostKeyboardCodeToString(key.code);
    // An empty result marks a key the host cannot name, and ConvertInputBindingKeysToString relies
    // on that.
    return name.has_value() ? fmt::format("Keyboard/{}", name.value()) : std::string();
  }

  case InputSourceType::Pointer:
  {
    if (key.subclass == InputSubclass::Button)
    {
      // Code 2 is written as MiddleButton and code 3 as Button3. ParsePointerKey reads both forms
      // back.
      if (key.code < s_pointer_button_names.size())
        return fmt::format("Pointer-{}/{}", static_cast<u32>(key.device_index), s_pointer_button_names[key.code]);
      return fmt::format("Pointer-{}/Button{}", static_cast<u32>(key.device_index), static_cast<u32>(key.code));
    }
    // The range check protects the name lookup. Hat and motor keys, and axis codes above 3, fall
    // through to the empty result.
    if (key.subclass == InputSubclass::Axis && key.code < s_pointer_axis_names.size())
    {
      return fmt::format("Pointer-{}/{}{:c}", static_cast<u32>(key.device_index), s_pointer_axis_names[key.code],
                         (key.axis_mode == InputAxisMode::Negative) ? '-' : '+');
    }
    return {};
  }

  case InputSourceType::Sensor:
  case InputSourceType::SDL:
  {
    // These two cases fix the index at 2 or 3, so no range check is needed, but the slot may be
    // empty. A sensor key can thus be parsed without a source object, yet has text only when one
    // is registered.
    if (!s_input_sources[source_index])
      return {};
    return std::string(s_input_sources[source_index]->ConvertKeyToString(key).view());
  }

  default:
    return {};
  }
}

// A pointer binding names one whole device, so only the first key counts. Other types are all or
// nothing: if one key cannot be written, the whole result is empty, since leaving that key out
// would store a shorter chord that fires on fewer inputs.
std::string InputManager::ConvertInputBindingKeysToString(InputBindingInfo::Type binding_type,
                                                          const InputBindingKey* keys, size_t num_keys)
{
  if (binding_type == InputBindingInfo::Type::Pointer && num_keys > 0)
    return ConvertInputBindingKeyToString(binding_type, keys[0]);

  std::string ret;
  for (size_t i = 0; i < num_keys; i++)
  {
    const std::string key_str = ConvertInputBindingKeyToString(binding_type, keys[i]);
    if (key_str.empty())
      return {};
    if (i > 0)
      ret.append(" & ");
    ret.append(key_str);
  }
  return ret;
}

bool InputManager::PrettifyInputBinding(SmallStringBase& binding)
{
  if (binding.empty())
    return false;

  SmallString ret;
  bool changed = false;
  // The parts below are views into this copy, so it has to outlive the loop.
  const std::string original(binding.view());
  for (const std::string_view part : StringUtil::SplitString(original, '&', true))
  {
    if (!ret.empty())
      ret.append(" + ");
    PrettifyInputBindingPart(part, ret, changed);
  }

  // Without an icon the binding keeps its stored " & " form; the " + " form is used only when
  // something changed.
  if (changed)
    binding.assign(ret.view());
  return changed;
}

// Appends either an icon or the part's original text to ret. The changed flag is only ever set
// here, not cleared, so one icon anywhere in a chord is enough for the caller to use the new text.
void InputManager::PrettifyInputBindingPart(std::string_view binding, SmallString& ret, bool& changed)
{
  std::string_view device, sub_binding;
  if (!SplitBinding(binding, &device, &sub_binding))
    return;

  if (device == "Keyboard")
  {
    if (const std::optional<u32> code = ConvertHostKeyboardStringToCode(sub_binding); code.has_value())
    {
      if (const char* icon = ConvertHostKeyboardCodeToIcon(code.value()))
      {
        ret.append(icon);
        changed = true;
        return;
      }
    }
    ret.append(binding);
    return;
  }
  else if (device.starts_with("Pointer"))
  {
    // U+278A..U+278E, the dingbat negative circled sans-serif digits one to five.
    static constexpr std::array<const char*, 5> button_icons = {"\u278A", "\u278B", "\u278C", "\u278D", "\u278E"};
    const std::optional<InputBindingKey> key = ParsePointerKey(device, sub_binding);
    // Button 0 shows the first digit and button 4 the fifth. Higher buttons, axes and unparsable
    // text stay as written.
    if (key.has_value() && key->subclass == InputSubclass::Button && key->code < button_icons.size())
    {
      ret.append(button_icons[key->code]);
      changed = true;
      return;
    }
    ret.append(binding);
    return;
  }
  else if (device.starts_with("Sensor"))
  {
    ret.append(binding);
    return;
  }

  for (u32 i = FIRST_EXTERNAL_SOURCE; i < s_input_sources.size(); i++)
  {
    if (!s_input_sources[i])
      continue;
    const std::optional<InputBindingKey> key = s_input_sources[i]->ParseKeyString(device, sub_binding);
    if (!key.has_value())
      continue;

    const TinyString icon = s_input_sources[i]->ConvertKeyToIcon(key.value());
    if (!icon.empty())
    {
      ret.append(icon);
      changed = true;
      return;
    }
    // The first source that can parse the part decides. If it has no icon for the key, later
    // sources are not asked and the original text is used.
    break;
  }

  ret.append(binding);
}

std::string InputManager::GetPointerDeviceName(u32 pointer_index)
{
  return fmt::format("Pointer-{}", pointer_index);
}

// Reverses GetPointerDeviceName: "Pointer-1" gives 1. The dash is required here, while
// ParsePointerKey accepts any character in its place.
std::optional<u32> InputManager::GetIndexFromPointerBinding(std::string_view str)
{
  if (!str.starts_with("Pointer-"))
    return std::nullopt;

  const std::optional<s32> index = ParseNonNegative(str.substr(8));
  if (!index.has_value())
    return std::nullopt;
  return static_cast<u32>(index.value());
}

// STAND-IN(libretro): the host names no keyboard keys / the frontend's host functions replace these.
std::optional<u32> InputManager::ConvertHostKeyboardStringToCode([[maybe_unused]] std::string_view str)
{
  return std::nullopt;
}

std::optional<std::string> InputManager::ConvertHostKeyboardCodeToString([[maybe_unused]] u32 code)
{
  return std::nullopt;
}

const char* InputManager::ConvertHostKeyboardCodeToIcon([[maybe_unused]] u32 code)
{
  return nullptr;
}

// The array keeps ownership. An empty slot and an out-of-range type both give null, so callers
// have to check.
InputSource* InputManager::GetInputSourceInterface(InputSourceType type)
{
  const u32 index = static_cast<u32>(type);
  return (index < s_input_sources.size()) ? s_input_sources[index].get() : nullptr;
}

bool InputManager::IsInputSourceEnabled(const SettingsInterface& si, InputSourceType type)
{
  // Left unset on purpose: it is read only when the lookup reports that it stored a value. With no
  // stored value, Sensor is off and the other types are on.
  bool value;
  if (si.GetBoolValue("InputSources", InputSourceToString(type), &value))
    return value;
  return GetInputSourceDefaultEnabled(type);
}

void InputManager::SetDefaultSourceConfig(SettingsInterface& si)
{
  // Clearing first also drops entries not written below. Keyboard, Pointer and Sensor then take
  // their state from the default table.
  si.ClearSection("InputSources");
  si.SetBoolValue("InputSources", "SDL", true);
  si.SetBoolValue("InputSources", "SDLControllerEnhancedMode", false);
  si.SetBoolValue("InputSources", "SDLPS5PlayerLED", false);
  si.SetBoolValue("InputSources", "XInput", false);
  si.SetBoolValue("InputSources", "RawInput", false);
}

// No source drivers are built into this core: the frontend delivers every input, so the registry stays empty.
void InputManager::ReloadSources([[maybe_unused]] SettingsInterface& si,
                                 [[maybe_unused]] std::unique_lock<std::mutex>& settings_lock)
{
}

bool InputManager::ReloadDevices()
{
  bool changed = false;
  for (u32 i = FIRST_EXTERNAL_SOURCE; i < s_input_sources.size(); i++)
  {
    if (s_input_sources[i])
      changed |= s_input_sources[i]->ReloadDevices();
  }
  return changed;
}

void InputManager::CloseSources()
{
  for (u32 i = FIRST_EXTERNAL_SOURCE; i < s_input_sources.size(); i++)
  {
    if (s_input_sources[i])
    {
      // Shutdown has to come before the object is destroyed, because a virtual call from the base
      // destructor would no longer reach the derived class. Resetting the slot makes the other
      // loops skip it and a second call harmless.
      s_input_sources[i]->Shutdown();
      s_input_sources[i].reset();
    }
  }
}

std::vector<std::pair<std::string, std::string>> InputManager::EnumerateDevices()
{
  std::vector<std::pair<std::string, std::string>> ret;
  ret.emplace_back("Keyboard", "Keyboard");
  ret.emplace_back("Mouse", "Mouse");
  for (u32 i = FIRST_EXTERNAL_SOURCE; i < s_input_sources.size(); i++)
  {
    if (!s_input_sources[i])
      continue;
    std::vector<std::pair<std::string, std::string>> devices = s_input_sources[i]->EnumerateDevices();
    // The device list is a local about to be destroyed, so its strings are moved rather than
    // copied.
    ret.insert(ret.end(), std::make_move_iterator(devices.begin()), std::make_move_iterator(devices.end()));
  }
  return ret;
}

std::vector<InputBindingKey> InputManager::EnumerateMotors()
{
  std::vector<InputBindingKey> ret;
  for (u32 i = FIRST_EXTERNAL_SOURCE; i < s_input_sources.size(); i++)
  {
    if (!s_input_sources[i])
      continue;
    const std::vector<InputBindingKey> motors = s_input_sources[i]->EnumerateMotors();
    // Motors are grouped by source, Sensor before SDL, in the order each source reports them.
    ret.insert(ret.end(), motors.begin(), motors.end());
  }
  return ret;
}

// STAND-IN(input_manager): no bindings are built, so there is nothing to poll, vibrate or map / the binding,
// dispatch and vibration layers replace these.

void InputManager::PollSources() {}

void InputManager::PauseVibration() {}

GenericInputBindingMapping InputManager::GetGenericBindingMapping([[maybe_unused]] std::string_view device)
{
  return {};
}

u32 InputManager::MapController([[maybe_unused]] SettingsInterface& si, [[maybe_unused]] u32 controller,
                                [[maybe_unused]] const GenericInputBindingMapping& mapping)
{
  return 0;
}

void InputManager::ReloadBindings([[maybe_unused]] SettingsInterface& si,
                                  [[maybe_unused]] SettingsInterface& binding_si,
                                  [[maybe_unused]] SettingsInterface& hotkey_si)
{
}

// STAND-IN(input_manager): there is no host pointer to hide or capture.
void InputManager::UpdateHostMouseMode() {}

// STAND-IN(input_manager): there is no host pointer; it rests at the origin.
std::pair<float, float> InputManager::GetPointerAbsolutePosition([[maybe_unused]] u32 index)
{
  return {0.0f, 0.0f};
}

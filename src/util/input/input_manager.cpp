/*
 * Turns host input into controller state, macros and hotkey calls. ReloadBindings() parses the
 * configured texts into keys and fills a map from keys to shared binding objects; InvokeEvents()
 * offers an event to the intercept hook and the UI, then looks it up in that map and calls the
 * handlers. Pointer movement is accumulated as it arrives and becomes events in PollSources(),
 * which also steps repeating macros and renews vibration. Handlers may trigger a rebuild, so event
 * walks use copied entries and compare a generation counter after calls.
 */
#include "util/input/input_manager.h"

#include "common/log.h"
#include "common/settings_interface.h"
#include "common/small_string.h"
#include "common/string_util.h"
#include "common/timer.h"

#include "util/imgui/imgui_manager.h"
#include "util/input/input_source.h"

#include "core/input/controller.h"
#include "core/services/netplay.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <unordered_map>

LOG_CHANNEL(InputManager);

namespace InputManager
{
static std::optional<InputBindingKey> ParseSensorKey(std::string_view device, std::string_view binding);

// A non-negative decimal number at the start of the text; text after its digits is ignored.
static std::optional<s32> ParseNonNegative(std::string_view str);

// Indexed by InputSourceType, so the order must follow the enum. The names also serve as keys in
// the "InputSources" section, where a renamed entry would no longer find its stored value.
static constexpr std::array<const char*, static_cast<u32>(InputSourceType::Count)> s_input_class_names = {
    "Keyboard", "Pointer", "Sensor", "SDL"};
// Same index as the names above: the sensor source is the one that is off unless the settings
// enable it.
static constexpr std::array<bool, static_cast<u32>(InputSourceType::Count)> s_input_class_default_enabled = {
    true, true, false, true};
// Indexed by InputPointerAxis. Each name is used both in binding texts such as "Pointer-0/X+" and
// in the scale settings, where X gives "PointerXScale".
static constexpr std::array<const char*, static_cast<u32>(InputPointerAxis::Count)> s_pointer_axis_names = {
    "X", "Y", "WheelX", "WheelY"};
// The position is the button code: "LeftButton" and "Button0" parse to the same key.
static constexpr std::array<const char*, 3> s_pointer_button_names = {"LeftButton", "RightButton", "MiddleButton"};
static constexpr std::array<const char*, 3> s_sensor_axis_names = {"Turn", "Tilt", "Rotate"};

// Only the external types can hold an object; every loop visits Sensor, then SDL.
static std::array<std::unique_ptr<InputSource>, static_cast<u32>(InputSourceType::Count)> s_input_sources;
// Slots below this index belong to keyboard and pointer, which are handled in this file and have
// no source object.
static constexpr u32 FIRST_EXTERNAL_SOURCE = static_cast<u32>(InputSourceType::Sensor);

namespace
{
// One configured binding: a handler and the keys that must be held together for it. The map
// entries of a chord share this object, so a press seen through one key is known when the next key
// arrives.
struct InputBinding
{
  std::array<InputBindingKey, MAX_KEYS_PER_BINDING> keys{};
  InputEventHandler handler;
  u8 key_count = 0;
  // Bit i of both masks stands for keys[i]. A chord of two keys has full_mask 3, and it is
  // complete when pressed_mask is 3 as well.
  u8 full_mask = 0;
  u8 pressed_mask = 0;
};

using BindingPtr = std::shared_ptr<InputBinding>;
using BindingMap = std::unordered_multimap<InputBindingKey, BindingPtr, InputBindingKeyHash>;

struct PointerAxisState
{
  // Movement since the last poll in steps of 1/65536, so 1.5 units add 98304. Writers add to it
  // and the poll swaps it for 0 in one atomic step, so movement arriving in between is kept for
  // the next poll.
  std::atomic<s32> delta{0};
  // The scaled value last sent as an event, used to send changes only.
  float last_value = 0.0f;
};

// State of one macro: trigger_state says whether it is active, output_state what its binds were
// last set to. With a repeat frequency the output flips while the trigger stays on. Without binds
// the macro is inert.
struct MacroButton
{
  std::vector<u32> binds;
  // Number of polls between two flips of the output; 0 holds the binds steadily instead.
  u16 frequency = 0;
  u16 countdown = 0;
  bool output_state = false;
  bool trigger_state = false;
  bool toggle_mode = false;
};

// Connects a pad to up to two motors. Slot 0 is the large or the single motor, slot 1 the small
// one.
struct PadVibrationBinding
{
  struct Motor
  {
    InputBindingKey key{};
    u64 last_update = 0;
    // Borrowed from the source registry, null for an unbound motor. RemoveVibrationBindings()
    // drops the entries that use a given source.
    InputSource* source = nullptr;
    float intensity = 0.0f;
  };

  u32 pad = 0;
  std::array<Motor, 2> motors{};

  // Also true when neither motor is bound, as both keys then have their default value.
  bool HasSharedKey() const { return motors[0].key == motors[1].key; }
  bool HasSharedSource() const { return motors[0].source == motors[1].source; }
};
} // namespace

static constexpr u32 NUM_POINTER_AXES = static_cast<u32>(InputPointerAxis::Count);
static constexpr double VIBRATION_REFRESH_SECONDS = 0.5;

// Entries are keyed by the direction-free form of each key; a chord of n keys has n entries.
static BindingMap s_binding_map;
// Taken by rebuilds and by the two query functions. The event walks read the map without it,
// because a handler called there may rebuild the map and would block on this non-recursive mutex.
// They therefore must not run at the same time as a rebuild on another thread.
static std::mutex s_binding_map_write_lock;

// Grows at every rebuild, so a walk over bindings learns that a handler replaced the map under it.
static u32 s_binding_map_generation = 0;

static std::mutex m_event_intercept_mutex;
static InputInterceptHook::Callback m_event_intercept_callback;

// Last known position per pointer and axis. Absolute updates are turned into movement by comparing
// with it.
static std::array<std::array<float, NUM_POINTER_AXES>, MAX_POINTER_DEVICES> s_host_pointer_positions{};
static std::array<std::array<PointerAxisState, NUM_POINTER_AXES>, MAX_POINTER_DEVICES> s_pointer_state;
// Factors applied to movement, already inverted from the configured values by ReloadBindings().
static std::array<float, NUM_POINTER_AXES> s_pointer_axis_scale{};
// An empty entry means that the pad has no position of its own and follows pointer 0.
static std::array<std::optional<std::pair<float, float>>, NUM_CONTROLLER_AND_CARD_PORTS> s_pad_pointer_positions;
static std::vector<std::pair<u32, InputPointerMoveCallback>> s_pointer_move_callbacks;

static std::array<std::array<MacroButton, NUM_MACRO_BUTTONS_PER_CONTROLLER>, NUM_CONTROLLER_AND_CARD_PORTS>
    s_macro_buttons;
static std::vector<PadVibrationBinding> s_pad_vibration_array;
// Stored as "digital" so that the zero-initialised state means analog mode.
static std::array<bool, NUM_CONTROLLER_AND_CARD_PORTS> s_pads_in_digital_mode{};

static bool IsAxisHandler(const InputEventHandler& handler);
static std::vector<BindingPtr> GetBindingsForKey(InputBindingKey masked_key);
static bool IsKeyHeld(InputBindingKey key, float value);
static float GetPassedValue(InputBindingKey key, float value);
static void SetControllerBinds(u32 pad, const std::vector<u32>& binds, bool pressed);
static void UpdateMacroButtons();
static void UpdateVibrationRefresh();
static void StopVibration();
static void UpdateAnalogModeLEDs();
static void UpdatePointerAxis(InputPointerAxis axis);
} // namespace InputManager

InputBindingKey InputManager::MakeHostKeyboardKey(u32 key_code)
{
  InputBindingKey key = {};
  key.source = InputSourceType::Keyboard;
  key.subclass = InputSubclass::Button;
  key.code = key_code;
  return key;
}

InputBindingKey InputManager::MakePointerButtonKey(u32 index, u32 button_index)
{
  InputBindingKey key = {};
  key.source = InputSourceType::Pointer;
  // Keeps the low 8 bits, so indices 0 to 255 stay distinct.
  key.device_index = index & 0xFFu;
  key.subclass = InputSubclass::Button;
  key.code = button_index;
  return key;
}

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
  key.subclass = static_cast<InputSubclass>(static_cast<u32>(sensor) & 7u);
  key.code = axis;
  return key;
}

const char* InputManager::InputSourceToString(InputSourceType clazz)
{
  const u32 index = static_cast<u32>(clazz);
  // An unknown type gives an empty string and not null, so the result can be used directly as
  // text.
  return (index < s_input_class_names.size()) ? s_input_class_names[index] : "";
}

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

// Cuts at the first slash only: "A/B/C" gives device "A" and the rest "B/C". On failure the
// outputs are left untouched. The results are views into the binding text and live no longer than
// it does.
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

std::optional<s32> InputManager::ParseNonNegative(std::string_view str)
{
  const std::optional<s32> value = StringUtil::FromChars<s32>(str);
  if (!value.has_value() || value.value() < 0)
    return std::nullopt;
  return value;
}

// Keyboard, pointer and sensor names are decided here by their prefix and never reach the sources,
// even when they fail to parse. Other device names go to each registered source in turn, and the
// first that recognises the text wins.
std::optional<InputBindingKey> InputManager::ParseInputBindingKey(std::string_view binding)
{
  std::string_view device, sub_binding;
  if (!SplitBinding(binding, &device, &sub_binding))
    return std::nullopt;

  if (device.starts_with("Keyboard"))
  {
    // 8 is the length of "Keyboard": a longer name with that prefix is refused.
    if (device.size() != 8)
      return std::nullopt;

    // The conversion below knows no key names, so in this build each keyboard binding ends as
    // unparsable here.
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
    // Needs no sensor source object, so such bindings parse even while none is registered.
    return ParseSensorKey(device, sub_binding);
  }

  for (u32 i = FIRST_EXTERNAL_SOURCE; i < s_input_sources.size(); i++)
  {
    if (!s_input_sources[i])
      continue;
    if (std::optional<InputBindingKey> key = s_input_sources[i]->ParseKeyString(device, sub_binding))
      return key;
  }

  return std::nullopt;
}

std::optional<InputBindingKey> InputManager::ParseSensorKey(std::string_view device, std::string_view binding)
{
  // 4 is the length of the shortest axis names, "Turn" and "Tilt". The sign is checked separately
  // below.
  if (device != "Sensor" || binding.size() < 4)
    return std::nullopt;

  // The axis code is the index of the name: "Tilt-" gives code 1 with negative direction, while
  // "Tilt" without a sign is refused.
  for (u32 i = 0; i < s_sensor_axis_names.size(); i++)
  {
    const std::string_view name = s_sensor_axis_names[i];
    if (!binding.starts_with(name))
      continue;

    // Exactly one sign after the name.
    const std::string_view sign = binding.substr(name.size());
    if (sign.size() != 1 || (sign[0] != '+' && sign[0] != '-'))
      return std::nullopt;

    InputBindingKey key = MakeSensorAxisKey(InputSubclass::Button, i);
    key.axis_mode = (sign[0] == '+') ? InputAxisMode::Positive : InputAxisMode::Negative;
    return key;
  }

  return std::nullopt;
}

// Accepts three forms after the device: "Button3" with a number, an axis name with one sign such
// as "WheelY-", and a named button such as "RightButton". The index must follow "Pointer-", so a
// bare "Pointer" fails.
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

  if (binding.size() >= 6 && binding.starts_with("Button"))
  {
    const std::optional<s32> button = ParseNonNegative(binding.substr(6));
    if (!button.has_value())
      return std::nullopt;
    return MakePointerButtonKey(index, static_cast<u32>(button.value()));
  }

  // None of the axis names is a prefix of another, so the order of the tests does not matter and a
  // missing sign can end the parse at once.
  for (u32 i = 0; i < s_pointer_axis_names.size(); i++)
  {
    const std::string_view name = s_pointer_axis_names[i];
    if (!binding.starts_with(name))
      continue;

    const std::string_view sign = binding.substr(name.size());
    if (sign.size() != 1 || (sign[0] != '+' && sign[0] != '-'))
      return std::nullopt;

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

// Like ParseInputBindingKey(), but asks only the registered sources and also returns the one that
// recognised the text, which vibration needs to drive the motor. The source stays owned by the
// registry, and both outputs are untouched on failure.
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

// Writes the text that ParseInputBindingKey() reads back. An empty result means the key cannot be
// named, for example because its source is not registered.
std::string InputManager::ConvertInputBindingKeyToString(InputBindingInfo::Type binding_type, InputBindingKey key)
{
  const u32 source_index = static_cast<u32>(key.source);

  if (binding_type == InputBindingInfo::Type::Pointer)
  {
    // A whole device: only the device part.
    if (key.source == InputSourceType::Pointer)
      return GetPointerDeviceName(key.device_index);
    if (source_index < s_input_sources.size() && s_input_sources[source_index])
    {
      const TinyString str = s_input_sources[source_index]->ConvertKeyToString(key);
      // A view into the local string, so the part before the slash is copied out before that
      // string is destroyed. Without a slash the whole text is taken.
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
    return name.has_value() ? fmt::format("Keyboard/{}", name.value()) : std::string();
  }

  case InputSourceType::Pointer:
  {
    if (key.subclass == InputSubclass::Button)
    {
      // Codes 0 to 2 get their names and higher ones a number, so code 3 is written as "Button3";
      // the parser accepts both forms.
      if (key.code < s_pointer_button_names.size())
        return fmt::format("Pointer-{}/{}", static_cast<u32>(key.device_index), s_pointer_button_names[key.code]);
      return fmt::format("Pointer-{}/Button{}", static_cast<u32>(key.device_index), static_cast<u32>(key.code));
    }
    if (key.subclass == InputSubclass::Axis && key.code < s_pointer_axis_names.size())
    {
      // Any mode other than negative is written with '+', since the parser demands a sign.
      return fmt::format("Pointer-{}/{}{:c}", static_cast<u32>(key.device_index), s_pointer_axis_names[key.code],
                         (key.axis_mode == InputAxisMode::Negative) ? '-' : '+');
    }
    return {};
  }

  case InputSourceType::Sensor:
  case InputSourceType::SDL:
  {
    // The index needs no range check here, as only the sensor and SDL cases reach it.
    if (!s_input_sources[source_index])
      return {};
    return std::string(s_input_sources[source_index]->ConvertKeyToString(key).view());
  }

  default:
    return {};
  }
}

std::string InputManager::ConvertInputBindingKeysToString(InputBindingInfo::Type binding_type,
                                                          const InputBindingKey* keys, size_t num_keys)
{
  // A pointer binding stands for a whole device and has no chords, so the first key is enough.
  if (binding_type == InputBindingInfo::Type::Pointer && num_keys > 0)
    return ConvertInputBindingKeyToString(binding_type, keys[0]);

  std::string ret;
  for (size_t i = 0; i < num_keys; i++)
  {
    const std::string key_str = ConvertInputBindingKeyToString(binding_type, keys[i]);
    // One key without a name discards the whole chord. Leaving just that key out would give a
    // shorter chord that triggers on fewer keys.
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

  // The text is replaced only when at least one icon was found. Otherwise the caller keeps its
  // original text, including the '&' separators.
  if (changed)
    binding.assign(ret.view());
  return changed;
}

// Appends one chord part to the result, as an icon when there is one and unchanged otherwise. The
// changed flag is only ever set, not reset, so it covers the parts before this one too. A part
// without a slash adds nothing.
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
    // Button codes 0 to 4 have an icon; axes and higher buttons fall through to plain text.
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
    // The first source that parses the key decides: if it has no icon, later sources are not asked
    // and the plain text is used.
    break;
  }

  ret.append(binding);
}

std::string InputManager::GetPointerDeviceName(u32 pointer_index)
{
  return fmt::format("Pointer-{}", pointer_index);
}

// Text after the number is ignored, so both "Pointer-1" and "Pointer-1/X+" give 1.
std::optional<u32> InputManager::GetIndexFromPointerBinding(std::string_view str)
{
  if (!str.starts_with("Pointer-"))
    return std::nullopt;

  const std::optional<s32> index = ParseNonNegative(str.substr(8));
  if (!index.has_value())
    return std::nullopt;
  return static_cast<u32>(index.value());
}

// The libretro frontend owns the keyboard and supplies no key names: no key has a name, a code or an icon here.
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

InputSource* InputManager::GetInputSourceInterface(InputSourceType type)
{
  const u32 index = static_cast<u32>(type);
  return (index < s_input_sources.size()) ? s_input_sources[index].get() : nullptr;
}

// A stored value wins in either direction; the built-in default counts only while the key is
// missing or unreadable.
bool InputManager::IsInputSourceEnabled(const SettingsInterface& si, InputSourceType type)
{
  bool value;
  if (si.GetBoolValue("InputSources", InputSourceToString(type), &value))
    return value;
  return GetInputSourceDefaultEnabled(type);
}

void InputManager::SetDefaultSourceConfig(SettingsInterface& si)
{
  // Clearing first removes keys of the section that are not written below.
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
    // Uses |= so that each source reloads, even after an earlier one reported a change.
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
      // Shut down while the object still exists, then destroyed; the empty slot makes the other
      // loops skip this type.
      s_input_sources[i]->Shutdown();
      s_input_sources[i].reset();
    }
  }
}

std::vector<std::pair<std::string, std::string>> InputManager::EnumerateDevices()
{
  std::vector<std::pair<std::string, std::string>> ret;
  // These two are listed without asking a source, so the result is never empty.
  ret.emplace_back("Keyboard", "Keyboard");
  ret.emplace_back("Mouse", "Mouse");
  for (u32 i = FIRST_EXTERNAL_SOURCE; i < s_input_sources.size(); i++)
  {
    if (!s_input_sources[i])
      continue;
    std::vector<std::pair<std::string, std::string>> devices = s_input_sources[i]->EnumerateDevices();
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
    ret.insert(ret.end(), motors.begin(), motors.end());
  }
  return ret;
}

bool InputManager::IsAxisHandler(const InputEventHandler& handler)
{
  // Relies on the axis handler being the first alternative of the InputEventHandler variant. If
  // the order changed, the std::get calls that follow this test would throw.
  return (handler.index() == 0);
}

// The returned shared pointers also keep the bindings alive when a rebuild clears the map during a
// handler call.
std::vector<InputManager::BindingPtr> InputManager::GetBindingsForKey(InputBindingKey masked_key)
{
  // Copies the entries: a handler may rebuild the map while the caller walks them.
  std::vector<BindingPtr> ret;
  const auto range = s_binding_map.equal_range(masked_key);
  for (auto it = range.first; it != range.second; ++it)
    ret.push_back(it->second);
  return ret;
}

// Parses a whole chord before anything enters the map: if one part is invalid or there are too
// many, the binding is dropped entirely. Two parts give key_count 2, full_mask 3 and two map
// entries for one object.
void InputManager::AddBinding(std::string_view binding, const InputEventHandler& handler)
{
  if (binding.empty())
    return;

  std::shared_ptr<InputBinding> ibinding;
  for (const std::string_view part : StringUtil::SplitString(binding, '&', true))
  {
    const std::optional<InputBindingKey> key = ParseInputBindingKey(part);
    if (!key.has_value())
    {
      ERROR_LOG("Invalid binding: '{}'", binding);
      return;
    }

    // Created at the first valid part, so a text that yields no parts ends at the null check after
    // the loop.
    if (!ibinding)
    {
      ibinding = std::make_shared<InputBinding>();
      ibinding->handler = handler;
    }

    if (ibinding->key_count == MAX_KEYS_PER_BINDING)
    {
      ERROR_LOG("Too many chord parts, max is {} ({})", MAX_KEYS_PER_BINDING, binding);
      return;
    }

    ibinding->keys[ibinding->key_count] = key.value();
    ibinding->full_mask |= static_cast<u8>(1u << ibinding->key_count);
    ibinding->key_count++;
  }

  if (!ibinding)
    return;

  // Direction is removed for the lookup only. The object keeps the full key, and InvokeEvents()
  // uses it to tell X+ from X-, which share a map slot.
  for (u32 i = 0; i < ibinding->key_count; i++)
    s_binding_map.emplace(ibinding->keys[i].MaskDirection(), ibinding);
}

// Decides pressed or released for chords. A value of -0.4 holds a negative key and releases a
// positive one; 0 holds neither.
bool InputManager::IsKeyHeld(InputBindingKey key, float value)
{
  return (key.axis_mode == InputAxisMode::Negative) ? (value < 0.0f) : (value > 0.0f);
}

// Converts an axis value to the 0 to 1 amount for the bound direction. At -0.7 a negative key
// passes 0.7 and a positive key 0. A full axis maps -1 to 0, 0 to 0.5 and 1 to 1. Inversion is
// applied last, so an inverted positive key at rest passes 1.
float InputManager::GetPassedValue(InputBindingKey key, float value)
{
  float passed;
  switch (key.axis_mode)
  {
  case InputAxisMode::Positive:
    passed = (value > 0.0f) ? value : 0.0f;
    break;
  case InputAxisMode::Negative:
    passed = (value < 0.0f) ? -value : 0.0f;
    break;
  case InputAxisMode::Full:
    passed = value * 0.5f + 0.5f;
    break;
  default:
    passed = 0.0f;
    break;
  }
  return key.inverted ? (1.0f - passed) : passed;
}

// Returns true when the hook swallowed the event or when bindings exist for the key, whether or
// not a handler ran. Button handlers receive 1 for pressed, 0 for released and -1 when the UI or a
// longer chord took the input.
bool InputManager::InvokeEvents(InputBindingKey key, float value, GenericInputBinding generic_key)
{
  {
    std::unique_lock lock(m_event_intercept_mutex);
    if (m_event_intercept_callback)
    {
      // Called with the mutex held, so the callback must not call SetHook(), RemoveHook() or
      // HasHook(), which would block on it. To remove itself it returns one of the Remove results.
      const InputInterceptHook::CallbackResult result = m_event_intercept_callback(key, value);
      if (result == InputInterceptHook::CallbackResult::RemoveAndStop ||
          result == InputInterceptHook::CallbackResult::RemoveAndContinue)
      {
        m_event_intercept_callback = {};
      }
      // Released before the UI and the handlers run, so that those may install or remove a hook.
      lock.unlock();
      if (result == InputInterceptHook::CallbackResult::Stop ||
          result == InputInterceptHook::CallbackResult::RemoveAndStop)
      {
        return true;
      }
    }
  }

  // For generic controls a value of 0 never counts as taken, so a release still reaches the
  // bindings even if the UI handled it.
  bool ui_took;
  if (key.source == InputSourceType::Keyboard)
    ui_took = ImGuiManager::ProcessHostKeyEvent(key, value);
  else if (key.source == InputSourceType::Pointer && key.subclass == InputSubclass::Button)
    ui_took = ImGuiManager::ProcessPointerButtonEvent(key, value);
  else if (generic_key != GenericInputBinding::Unknown)
    ui_took = (ImGuiManager::ProcessGenericInputEvent(generic_key, value) && value != 0.0f);
  else
    ui_took = false;

  const InputBindingKey masked_key = key.MaskDirection();
  const std::vector<BindingPtr> bindings = GetBindingsForKey(masked_key);
  if (bindings.empty())
    return false;

  // Handlers may reload the bindings; the walk stops once the map it came from is gone.
  const u32 generation = s_binding_map_generation;
  // Key count of the longest chord completed by this event. Shorter button bindings visited later
  // are skipped, so pressing the last key of a chord does not also fire a single-key binding of
  // that key.
  u32 min_keys = 0;
  for (const BindingPtr& binding : bindings)
  {
    if (s_binding_map_generation != generation)
      break;

    // Finds which position of the chord this key has; the position selects the bit in the masks.
    u32 index = 0;
    while (index < binding->key_count && binding->keys[index].MaskDirection() != masked_key)
      index++;
    if (index == binding->key_count)
      continue;

    const InputBindingKey bound_key = binding->keys[index];
    const bool held = IsKeyHeld(bound_key, value);
    const float passed = GetPassedValue(bound_key, value);

    // Axis handlers bypass the chord logic and get each value, with no check of the other keys.
    // While the UI has the input only 0 is passed on, so a control can be released but not
    // pressed.
    if (IsAxisHandler(binding->handler))
    {
      if (passed >= 0.0f && (!ui_took || passed == 0.0f))
        std::get<InputAxisHandler>(binding->handler)(passed);
      continue;
    }

    if (binding->key_count < min_keys)
      continue;

    const u8 old_mask = binding->pressed_mask;
    const u8 bit = static_cast<u8>(1u << index);
    const u8 new_mask = held ? (old_mask | bit) : (old_mask & ~bit);
    binding->pressed_mask = new_mask;

    const bool was_full = (old_mask == binding->full_mask);
    const bool is_full = (new_mask == binding->full_mask);
    // Trace with a chord A and B next to a plain A: pressing A fires plain A with 1. Pressing B
    // completes the chord, plain A gets -1 and the chord gets 1. Releasing A then sends 0 to the
    // chord, while plain A stays silent because its mask was cleared.
    if (binding->key_count >= 2 && is_full && !was_full)
    {
      min_keys = std::max<u32>(min_keys, binding->key_count);

      // Shorter chords sharing a key are overtaken by this one.
      for (u32 i = 0; i < binding->key_count && s_binding_map_generation == generation; i++)
      {
        for (const BindingPtr& other : GetBindingsForKey(binding->keys[i].MaskDirection()))
        {
          if (s_binding_map_generation != generation)
            break;
          if (other == binding || IsAxisHandler(other->handler) || other->key_count >= binding->key_count)
            continue;

          const bool other_full = (other->pressed_mask == other->full_mask);
          // Cleared before the call, so the later release of the key finds the binding already
          // released and does not call its handler again.
          other->pressed_mask = 0;
          if (other_full)
            std::get<InputButtonHandler>(other->handler)(-1);
        }
      }
      if (s_binding_map_generation != generation)
        break;
    }

    // Called only when the chord becomes complete or stops being so. An axis going from 0.6 to 0.8
    // leaves the mask unchanged and causes no second press.
    if (is_full != was_full && binding->key_count >= min_keys)
      std::get<InputButtonHandler>(binding->handler)(ui_took ? -1 : ((passed > 0.0f) ? 1 : 0));
  }

  return true;
}

void InputManager::SetHook(InputInterceptHook::Callback callback)
{
  const std::unique_lock lock(m_event_intercept_mutex);
  // Replaces a hook that is already set without telling it. The call waits while another thread is
  // inside the old callback.
  m_event_intercept_callback = std::move(callback);
}

void InputManager::RemoveHook()
{
  const std::unique_lock lock(m_event_intercept_mutex);
  m_event_intercept_callback = {};
}

bool InputManager::HasHook()
{
  const std::unique_lock lock(m_event_intercept_mutex);
  return static_cast<bool>(m_event_intercept_callback);
}

bool InputManager::HasAnyBindingsForKey(InputBindingKey key)
{
  const std::unique_lock lock(s_binding_map_write_lock);
  return (s_binding_map.find(key.MaskDirection()) != s_binding_map.end());
}

bool InputManager::HasAnyBindingsForSource(InputBindingKey key)
{
  const std::unique_lock lock(s_binding_map_write_lock);
  for (const auto& [entry_key, binding] : s_binding_map)
  {
    // Looks at each key of a chord, and compares with IsSameControl() where the lookup above uses
    // the masked key as a whole.
    for (u32 i = 0; i < binding->key_count; i++)
    {
      if (binding->keys[i].IsSameControl(key))
        return true;
    }
  }
  return false;
}

// Releases what the given control was holding: axis handlers get 0 first, then complete button
// bindings get a release. Both passes stop when a handler rebuilds the bindings, since the
// collected entries then belong to the old map.
void InputManager::ClearBindStateFromSource(InputBindingKey key)
{
  const u32 generation = s_binding_map_generation;

  // Copied, because the handlers called below may clear the map while its entries are being
  // visited.
  std::vector<std::pair<InputBindingKey, BindingPtr>> entries;
  for (const auto& [entry_key, binding] : s_binding_map)
  {
    if (entry_key.IsSameControl(key))
      entries.emplace_back(entry_key, binding);
  }

  for (const auto& [entry_key, binding] : entries)
  {
    if (s_binding_map_generation != generation)
      return;
    if (!IsAxisHandler(binding->handler))
      continue;
    for (u32 i = 0; i < binding->key_count; i++)
    {
      if (binding->keys[i].MaskDirection() == entry_key)
      {
        std::get<InputAxisHandler>(binding->handler)(0.0f);
        break;
      }
    }
  }

  // Each handler call ends the scan and starts it anew, as the handler may have changed other
  // bindings. The loop ends because the bit is cleared before the call, so the same entry cannot
  // call again.
  bool called = true;
  while (called && s_binding_map_generation == generation)
  {
    called = false;
    for (const auto& [entry_key, binding] : entries)
    {
      if (IsAxisHandler(binding->handler))
        continue;

      for (u32 i = 0; i < binding->key_count; i++)
      {
        const u8 bit = static_cast<u8>(1u << i);
        if (binding->keys[i].MaskDirection() != entry_key || !(binding->pressed_mask & bit))
          continue;

        const bool was_full = (binding->pressed_mask == binding->full_mask);
        binding->pressed_mask &= static_cast<u8>(~bit);
        // Only a binding that was complete had been reported as pressed. A half-held chord just
        // loses its bit without a call.
        if (was_full)
        {
          std::get<InputButtonHandler>(binding->handler)(0);
          called = true;
        }
        break;
      }
      if (called)
        break;
    }
  }
}

void InputManager::UpdatePointerAbsolutePosition(u32 index, float x, float y)
{
  if (index >= MAX_POINTER_DEVICES)
    return;

  std::array<float, NUM_POINTER_AXES>& pos = s_host_pointer_positions[index];
  // Movement is the difference to the stored position, so this has to be computed before the
  // position is overwritten. The first report after start is measured from 0, 0.
  const float dx = x - pos[static_cast<u32>(InputPointerAxis::X)];
  const float dy = y - pos[static_cast<u32>(InputPointerAxis::Y)];
  pos[static_cast<u32>(InputPointerAxis::X)] = x;
  pos[static_cast<u32>(InputPointerAxis::Y)] = y;

  // Converted to 1/65536 steps: a difference of 2.5 adds 163840.
  if (dx != 0.0f)
    s_pointer_state[index][static_cast<u32>(InputPointerAxis::X)].delta.fetch_add(static_cast<s32>(dx * 65536.0f));
  if (dy != 0.0f)
    s_pointer_state[index][static_cast<u32>(InputPointerAxis::Y)].delta.fetch_add(static_cast<s32>(dy * 65536.0f));

  // The UI follows pointer 0 only; other pointers just record their state.
  if (index == 0)
    ImGuiManager::UpdateMousePosition(x, y);
}

void InputManager::UpdatePointerRelativeDelta(u32 index, InputPointerAxis axis, float d, bool raw_input)
{
  // Raw events are dropped, in line with IsUsingRawInput(), which returns false.
  if (raw_input || index >= MAX_POINTER_DEVICES || axis >= InputPointerAxis::Count)
    return;

  const u32 axis_index = static_cast<u32>(axis);
  // Wheel axes accumulate here too, but only X and Y are reported as a position.
  s_host_pointer_positions[index][axis_index] += d;
  s_pointer_state[index][axis_index].delta.fetch_add(static_cast<s32>(d * 65536.0f));

  if (index == 0 && (axis == InputPointerAxis::X || axis == InputPointerAxis::Y))
  {
    ImGuiManager::UpdateMousePosition(s_host_pointer_positions[0][static_cast<u32>(InputPointerAxis::X)],
                                      s_host_pointer_positions[0][static_cast<u32>(InputPointerAxis::Y)]);
  }
}

bool InputManager::IsUsingRawInput()
{
  return false;
}

std::pair<float, float> InputManager::GetPointerAbsolutePosition(u32 index)
{
  if (index >= MAX_POINTER_DEVICES)
    return {0.0f, 0.0f};
  return {s_host_pointer_positions[index][static_cast<u32>(InputPointerAxis::X)],
          s_host_pointer_positions[index][static_cast<u32>(InputPointerAxis::Y)]};
}

void InputManager::UpdatePadPointerPosition(u32 pad, float x, float y)
{
  if (pad < s_pad_pointer_positions.size())
    s_pad_pointer_positions[pad] = std::make_pair(x, y);
}

std::pair<float, float> InputManager::GetPadPointerPosition(u32 pad)
{
  if (pad < s_pad_pointer_positions.size() && s_pad_pointer_positions[pad].has_value())
    return *s_pad_pointer_positions[pad];
  return GetPointerAbsolutePosition(0);
}

void InputManager::ClearPadPointerPositions()
{
  s_pad_pointer_positions = {};
}

// Turns the collected movement of pointer 0 on one axis into an event and move callbacks. The
// event carries the scaled, limited value for bindings; the callbacks get the raw movement.
void InputManager::UpdatePointerAxis(InputPointerAxis axis)
{
  const u32 axis_index = static_cast<u32>(axis);
  PointerAxisState& state = s_pointer_state[0][axis_index];
  // Taken before any early return, so movement that the UI consumes or that arrives while nothing
  // runs is not replayed at the next poll.
  const s32 delta = state.delta.exchange(0, std::memory_order_acq_rel);
  const InputBindingKey key = MakePointerAxisKey(0, axis);
  const float movement = static_cast<float>(delta) / 65536.0f;
  const float scaled = movement * s_pointer_axis_scale[axis_index];

  if (axis == InputPointerAxis::WheelX || axis == InputPointerAxis::WheelY)
  {
    if (ImGuiManager::ProcessPointerAxisEvent(key, scaled))
      return;
  }

  // Movement while the system does not run is dropped.
  if (!System::IsRunning())
    return;

  // With the default X scale of 1/8, a movement of 4 gives 0.5 and one of 12 is limited from 1.5
  // to 1.
  const float value = std::clamp(scaled, -1.0f, 1.0f);
  // When movement stops, the next poll computes 0, which differs from the last value and is sent
  // once. That is how a control bound to the pointer is released.
  if (value != state.last_value)
  {
    state.last_value = value;
    InvokeEvents(key, value, GenericInputBinding::Unknown);
  }

  if (movement != 0.0f)
  {
    // Copied, as the event above may have rebuilt the callbacks.
    const std::vector<std::pair<u32, InputPointerMoveCallback>> callbacks = s_pointer_move_callbacks;
    for (const auto& [pointer_index, callback] : callbacks)
    {
      if (pointer_index == 0)
        callback(key, movement);
    }
  }
}

// Sources are polled first, so the presses they deliver are already in place when the macros step.
// Macros and the vibration refresh stand still while the system is not running, so a repeating
// macro counts polls, not time.
void InputManager::PollSources()
{
  for (u32 i = FIRST_EXTERNAL_SOURCE; i < s_input_sources.size(); i++)
  {
    if (s_input_sources[i])
      s_input_sources[i]->PollEvents();
  }

  for (u32 axis = 0; axis < NUM_POINTER_AXES; axis++)
    UpdatePointerAxis(static_cast<InputPointerAxis>(axis));

  if (System::IsRunning())
  {
    UpdateMacroButtons();
    UpdateVibrationRefresh();
  }
}

void InputManager::SetControllerBinds(u32 pad, const std::vector<u32>& binds, bool pressed)
{
  // Fetched anew at each call, since the pad may have no controller at the moment; the request is
  // then dropped.
  Controller* controller = System::GetController(pad);
  if (!controller)
    return;
  for (const u32 bind : binds)
    controller->SetBindState(bind, pressed ? 1.0f : 0.0f);
}

void InputManager::UpdateMacroButtons()
{
  for (u32 pad = 0; pad < NUM_CONTROLLER_AND_CARD_PORTS; pad++)
  {
    for (MacroButton& mb : s_macro_buttons[pad])
    {
      if (!mb.trigger_state || mb.frequency == 0)
        continue;
      // The count starts at the frequency, so with 3 the output flips at every third poll. It
      // cannot wrap below 0, because an active trigger always set it to the frequency, which is
      // not 0 here.
      if (--mb.countdown > 0)
        continue;

      mb.countdown = mb.frequency;
      mb.output_state = !mb.output_state;
      SetControllerBinds(pad, mb.binds, mb.output_state);
    }
  }
}

// Switches a macro on or off and sends its binds at once; the repetition afterwards is done by
// UpdateMacroButtons(). Calls with an index out of range or for a macro without binds do nothing.
void InputManager::SetMacroButtonState(u32 pad, u32 index, bool state)
{
  if (pad >= NUM_CONTROLLER_AND_CARD_PORTS || index >= NUM_MACRO_BUTTONS_PER_CONTROLLER)
    return;

  MacroButton& mb = s_macro_buttons[pad][index];
  if (mb.binds.empty())
    return;

  bool trigger_state;
  if (mb.toggle_mode)
  {
    // In toggle mode only presses count: the first turns the macro on, its release is ignored, and
    // the next press turns it off.
    if (!state)
      return;
    trigger_state = !mb.trigger_state;
  }
  else
  {
    trigger_state = state;
  }

  // A repeated press must not restart the countdown, which would delay the next flip.
  if (trigger_state == mb.trigger_state)
    return;

  mb.countdown = mb.frequency;
  mb.trigger_state = trigger_state;
  // A repeating macro may be switched off while its output is already off; the binds are then
  // released and need no update.
  if (mb.output_state != trigger_state)
  {
    mb.output_state = trigger_state;
    SetControllerBinds(pad, mb.binds, trigger_state);
  }
}

// A null key leaves its slot empty, and later calls then skip that motor. The sources are stored
// as plain pointers and must be removed with RemoveVibrationBindings() before they are destroyed.
void InputManager::AddVibrationBinding(u32 pad, const InputBindingKey* large_key, InputSource* large_source,
                                       const InputBindingKey* small_key, InputSource* small_source)
{
  PadVibrationBinding vib;
  vib.pad = pad;
  if (large_key)
  {
    vib.motors[0].key = *large_key;
    vib.motors[0].source = large_source;
  }
  if (small_key)
  {
    vib.motors[1].key = *small_key;
    vib.motors[1].source = small_source;
  }
  s_pad_vibration_array.push_back(vib);
}

void InputManager::RemoveVibrationBindings(const InputSource* source)
{
  const auto uses_source = [source](const PadVibrationBinding& vib)
  { return (vib.motors[0].source == source || vib.motors[1].source == source); };
  for (PadVibrationBinding& vib : s_pad_vibration_array)
  {
    if (!uses_source(vib))
      continue;
    // An entry is dropped as a whole even if only one motor uses the source, so both motors are
    // stopped first. Afterwards nothing would be left that could turn them off.
    for (PadVibrationBinding::Motor& motor : vib.motors)
    {
      if (motor.source && motor.intensity != 0.0f)
        motor.source->UpdateMotorState(motor.key, 0.0f);
    }
  }
  std::erase_if(s_pad_vibration_array, uses_source);
}

void InputManager::SetPadVibrationIntensity(u32 pad, float large_or_single_motor_intensity, float small_motor_intensity)
{
  const float large = large_or_single_motor_intensity;
  const float small = small_motor_intensity;
  for (PadVibrationBinding& vib : s_pad_vibration_array)
  {
    if (vib.pad != pad)
      continue;

    PadVibrationBinding::Motor& m0 = vib.motors[0];
    PadVibrationBinding::Motor& m1 = vib.motors[1];
    // Unchanged strengths are not sent again; keeping a steady rumble alive is the job of
    // UpdateVibrationRefresh().
    if (m0.intensity == large && m1.intensity == small)
      continue;

    const u64 now = Common::Timer::GetCurrentValue();
    // One physical motor stands for both: the stronger value wins, so 0.3 and 0.8 send 0.8. Two
    // separate calls would let the second overwrite the first.
    if (vib.HasSharedKey())
    {
      if (m0.source)
        m0.source->UpdateMotorState(m0.key, std::max(large, small));
      m0.last_update = now;
    }
    else if (vib.HasSharedSource())
    {
      // Both strengths go out in a single call. With entries built by AddPadBindings() the source
      // is set here, since two unbound motors have equal keys and were caught above.
      m0.source->UpdateMotorState(m0.key, m1.key, large, small);
      m0.last_update = now;
    }
    else
    {
      if (m0.source && m0.intensity != large)
      {
        m0.source->UpdateMotorState(m0.key, large);
        m0.last_update = now;
      }
      if (m1.source && m1.intensity != small)
      {
        m1.source->UpdateMotorState(m1.key, small);
        m1.last_update = now;
      }
    }

    // Stored for both slots even if a motor is unbound, so that the comparison at the top works
    // for the next call.
    m0.intensity = large;
    m1.intensity = small;
  }
}

// Sends each running motor's strength again once half a second has passed since the last send.
// Motors at 0 are left alone.
void InputManager::UpdateVibrationRefresh()
{
  const u64 now = Common::Timer::GetCurrentValue();
  const u64 period = Common::Timer::ConvertSecondsToValue(VIBRATION_REFRESH_SECONDS);
  for (PadVibrationBinding& vib : s_pad_vibration_array)
  {
    if (vib.HasSharedKey())
    {
      PadVibrationBinding::Motor& m0 = vib.motors[0];
      const float intensity = std::max(m0.intensity, vib.motors[1].intensity);
      if (m0.source && (now - m0.last_update) >= period && intensity != 0.0f)
      {
        m0.last_update = now;
        m0.source->UpdateMotorState(m0.key, intensity);
      }
      continue;
    }

    for (PadVibrationBinding::Motor& motor : vib.motors)
    {
      if (motor.source && motor.intensity != 0.0f && (now - motor.last_update) >= period)
      {
        motor.last_update = now;
        motor.source->UpdateMotorState(motor.key, motor.intensity);
      }
    }
  }
}

// Turns running motors off but keeps their stored intensity. With last_update at 0 the next
// refresh finds the period expired and starts them again, which resumes vibration after a pause.
void InputManager::StopVibration()
{
  for (PadVibrationBinding& vib : s_pad_vibration_array)
  {
    for (PadVibrationBinding::Motor& motor : vib.motors)
    {
      if (motor.source && motor.intensity != 0.0f)
      {
        motor.last_update = 0;
        motor.source->UpdateMotorState(motor.key, 0.0f);
      }
    }
  }
}

void InputManager::PauseVibration()
{
  StopVibration();
}

void InputManager::UpdateAnalogModeLEDs()
{
  for (const PadVibrationBinding& vib : s_pad_vibration_array)
  {
    // The remainder keeps the index inside the array for whatever pad number the entry holds.
    const bool analog = !s_pads_in_digital_mode[vib.pad % NUM_CONTROLLER_AND_CARD_PORTS];
    if (vib.motors[0].source)
      vib.motors[0].source->UpdateAnalogModeLED(vib.motors[0].key, analog);
    // A source shared by both motors is told once, through the first motor's key.
    if (vib.motors[1].source && !vib.HasSharedSource())
      vib.motors[1].source->UpdateAnalogModeLED(vib.motors[1].key, analog);
  }
}

void InputManager::SetPadAnalogModeLED(u32 pad, bool enabled)
{
  if (pad >= NUM_CONTROLLER_AND_CARD_PORTS)
    return;

  s_pads_in_digital_mode[pad] = !enabled;
  UpdateAnalogModeLEDs();
}

void InputManager::OnInputDeviceConnected(std::string_view identifier, std::string_view device_name)
{
  // Sent before the host is notified, so a newly connected device gets the current mode without
  // waiting for a change.
  UpdateAnalogModeLEDs();
  Host::OnInputDeviceConnected(identifier, device_name);
}

void InputManager::OnInputDeviceDisconnected(InputBindingKey key, std::string_view identifier)
{
  Host::OnInputDeviceDisconnected(key, identifier);
}

// Relative mode is needed when a pad reads pointer movement or when a binding uses the X or Y
// axis. A binding on the wheel alone leaves the cursor free. Reads the finished map and callbacks,
// so it belongs at the end of a rebuild.
void InputManager::UpdateHostMouseMode()
{
  bool relative = !s_pointer_move_callbacks.empty();
  if (!relative)
  {
    for (const auto& [key, binding] : s_binding_map)
    {
      if (key.source == InputSourceType::Pointer && key.subclass == InputSubclass::Axis &&
          (key.code == static_cast<u32>(InputPointerAxis::X) || key.code == static_cast<u32>(InputPointerAxis::Y)))
      {
        relative = true;
        break;
      }
    }
  }

  const bool hide_cursor = relative || ImGuiManager::HasSoftwareCursor(0);
  Host::SetMouseMode(relative, hide_cursor);
}

void InputManager::Internal::SetInputSource(InputSourceType type, std::unique_ptr<InputSource> source)
{
  const u32 index = static_cast<u32>(type);
  // Keyboard and pointer have no slot to fill: a source passed for them is destroyed on return.
  if (index >= FIRST_EXTERNAL_SOURCE && index < s_input_sources.size())
    s_input_sources[index] = std::move(source);
}

namespace InputManager
{
static void AddPadBindings(const SettingsInterface& binding_si, const char* section, u32 pad,
                           const Controller::ControllerInfo& cinfo);
static void AddHotkeyBindings(const SettingsInterface& hotkey_si);
static void LoadMacroButtonConfig(const SettingsInterface& binding_si, const char* section, u32 pad,
                                  const Controller::ControllerInfo& cinfo);
} // namespace InputManager

void InputManager::AddPadBindings(const SettingsInterface& binding_si, const char* section, u32 pad,
                                  const Controller::ControllerInfo& cinfo)
{
  for (u32 row = 0; row < cinfo.num_bindings; row++)
  {
    const Controller::BindingRow& bi = cinfo.bindings[row];
    const std::vector<std::string> bindings = binding_si.GetStringList(section, bi.name);

    switch (bi.type)
    {
    case InputBindingInfo::Type::Button:
    case InputBindingInfo::Type::Axis:
    case InputBindingInfo::Type::HalfAxis:
    {
      // Buttons and half axes share the axis handler, so an analog input keeps its amount and a
      // key simply passes 0 or 1.
      if (bindings.empty())
        break;

      // Presets for missing settings, as the results of the reads are ignored. A row named Up
      // reads "UpScale" and "UpDeadzone".
      float sensitivity = 1.0f;
      float deadzone = 0.0f;
      binding_si.GetFloatValue(section, fmt::format("{}Scale", bi.name).c_str(), &sensitivity);
      binding_si.GetFloatValue(section, fmt::format("{}Deadzone", bi.name).c_str(), &deadzone);

      const u32 bind_index = bi.bind_index;
      for (const std::string& binding : bindings)
      {
        // The values are captured by copy, so changed settings take effect only at the next
        // rebuild. Each binding of a row gets its own handler, and the latest event sets the
        // control.
        AddBinding(binding, InputAxisHandler(
                                [pad, bind_index, sensitivity, deadzone](float value)
                                {
                                  if (!System::IsValid())
                                    return;

                                  // Scaled before the deadzone test: 0.3 at sensitivity 1.5
                                  // becomes 0.45 and falls to 0 under a deadzone of 0.5. Values
                                  // above the deadzone pass unchanged and are not stretched.
                                  value = std::clamp(value * sensitivity, 0.0f, 1.0f);
                                  if (deadzone > 0.0f && value < deadzone)
                                    value = 0.0f;

                                  // In a netplay session the value is handed over for collection
                                  // and must not reach the controller directly from here.
                                  if (Netplay::IsActive())
                                  {
                                    Netplay::CollectInput(pad, bind_index, value);
                                    return;
                                  }

                                  if (Controller* controller = System::GetController(pad))
                                    controller->SetBindState(bind_index, value);
                                }));
      }
    }
    break;

    case InputBindingInfo::Type::Pointer:
    {
      // The axis code is added to this index, so X movement goes to the row's own bind and Y
      // movement to the one after it.
      const u32 base = bi.bind_index;
      const auto callback = [pad, base](InputBindingKey key, float movement)
      {
        if (!System::IsValid())
          return;
        if (Controller* controller = System::GetController(pad))
          controller->SetBindState(base + key.code, movement);
      };

      // There is one pointer device: every accepted name follows pointer 0.
      if (bindings.empty())
        s_pointer_move_callbacks.emplace_back(0, callback);
      for (const std::string& binding : bindings)
      {
        if (GetIndexFromPointerBinding(binding).has_value())
          s_pointer_move_callbacks.emplace_back(0, callback);
      }
    }
    break;

    default:
      ERROR_LOG("Unhandled binding info type {}", static_cast<u32>(bi.type));
      break;
    }
  }

  for (u32 macro = 0; macro < NUM_MACRO_BUTTONS_PER_CONTROLLER; macro++)
  {
    for (const std::string& binding : binding_si.GetStringList(section, fmt::format("Macro{}", macro + 1).c_str()))
    {
      AddBinding(binding, InputButtonHandler(
                              [pad, macro](s32 state)
                              {
                                if (!System::IsValid())
                                  return;
                                SetMacroButtonState(pad, macro, state != 0);
                              }));
    }
  }

  if (cinfo.vibration_caps == 1)
  {
    std::string large, small;
    InputBindingKey large_key{}, small_key{};
    InputSource* large_source = nullptr;
    InputSource* small_source = nullptr;
    bool any = false;
    if (binding_si.GetStringValue(section, "LargeMotor", &large) && !large.empty())
      any |= ParseBindingAndGetSource(large, &large_key, &large_source);
    if (binding_si.GetStringValue(section, "SmallMotor", &small) && !small.empty())
      any |= ParseBindingAndGetSource(small, &small_key, &small_source);
    if (any)
    {
      // A motor whose text is missing or not recognised is passed as null, and the pad still gets
      // its other motor.
      AddVibrationBinding(pad, large_source ? &large_key : nullptr, large_source, small_source ? &small_key : nullptr,
                          small_source);
    }
  }
  else if (cinfo.vibration_caps == 2)
  {
    std::string motor;
    InputBindingKey key{};
    InputSource* source = nullptr;
    if (binding_si.GetStringValue(section, "Motor", &motor) && !motor.empty() &&
        ParseBindingAndGetSource(motor, &key, &source))
    {
      // The single motor takes slot 0. The empty slot 1 makes key and source differ, so updates go
      // through the separate path and reach only slot 0.
      AddVibrationBinding(pad, &key, source, nullptr, nullptr);
    }
  }
}

std::vector<const HotkeyInfo*> InputManager::GetHotkeyList()
{
  std::vector<const HotkeyInfo*> ret;
  for (const HotkeyInfo* table : {g_common_hotkeys, g_host_hotkeys})
  {
    // Both tables end with an entry whose name is null; without it the loop would run past the
    // array.
    for (const HotkeyInfo* hk = table; hk->name; hk++)
      ret.push_back(hk);
  }
  return ret;
}

void InputManager::AddHotkeyBindings(const SettingsInterface& hotkey_si)
{
  for (const HotkeyInfo* hk : GetHotkeyList())
  {
    const auto handler = hk->handler;
    for (const std::string& binding : hotkey_si.GetStringList("Hotkeys", hk->name))
      AddBinding(binding, InputButtonHandler([handler](s32 pressed) { handler(pressed); }));
  }
}

void InputManager::LoadMacroButtonConfig(const SettingsInterface& binding_si, const char* section, u32 pad,
                                         const Controller::ControllerInfo& cinfo)
{
  // Reset first, so a macro removed from the settings does not survive, and a running macro starts
  // again as inactive.
  s_macro_buttons[pad] = {};
  if (cinfo.num_bindings == 0)
    return;

  for (u32 macro = 0; macro < NUM_MACRO_BUTTONS_PER_CONTROLLER; macro++)
  {
    std::string binds_string;
    // Without this key the macro keeps no binds, and SetMacroButtonState() then ignores its
    // trigger.
    if (!binding_si.GetStringValue(section, fmt::format("Macro{}Binds", macro + 1).c_str(), &binds_string))
      continue;

    u32 frequency = 0;
    bool toggle = false;
    binding_si.GetUIntValue(section, fmt::format("Macro{}Frequency", macro + 1).c_str(), &frequency);
    binding_si.GetBoolValue(section, fmt::format("Macro{}Toggle", macro + 1).c_str(), &toggle);

    std::vector<u32> binds;
    for (const std::string_view piece : StringUtil::SplitString(binds_string, '&', true))
    {
      const Controller::BindingRow* row = nullptr;
      for (u32 i = 0; i < cinfo.num_bindings; i++)
      {
        if (piece == cinfo.bindings[i].name)
        {
          row = &cinfo.bindings[i];
          break;
        }
      }
      // An unknown name is skipped and the remaining binds are kept, so one wrong entry does not
      // disable the macro.
      if (!row)
      {
        DEV_LOG("Invalid bind '{}' in macro button {} for pad {}", piece, macro, pad);
        continue;
      }
      binds.push_back(row->bind_index);
    }

    if (binds.empty())
      continue;

    MacroButton& mb = s_macro_buttons[pad][macro];
    mb.binds = std::move(binds);
    // Limited before the cast to 16 bits: 70000 becomes 65535, where a plain cast would give 4464.
    mb.frequency = static_cast<u16>(std::min<u32>(frequency, 0xFFFFu));
    mb.toggle_mode = toggle;
  }
}

// Rebuilds everything derived from the binding settings. Three stores are passed because scales,
// pad bindings and hotkeys may come from different places; si supplies only the pointer scales.
// g_settings must already hold the new controller types, as those decide which rows are read.
void InputManager::ReloadBindings(SettingsInterface& si, SettingsInterface& binding_si, SettingsInterface& hotkey_si)
{
  // Must come before the vibration entries are cleared, because they are the only record of which
  // motors are running.
  StopVibration();

  // Held to the end, so host functions called from here must not use HasAnyBindingsForKey() or
  // HasAnyBindingsForSource(), which lock the same mutex.
  const std::unique_lock lock(s_binding_map_write_lock);

  s_binding_map.clear();
  s_binding_map_generation++;
  s_pad_vibration_array.clear();
  s_pointer_move_callbacks.clear();

  Host::AddFixedInputBindings(binding_si);

  AddHotkeyBindings(hotkey_si);

  for (u32 pad = 0; pad < NUM_CONTROLLER_AND_CARD_PORTS; pad++)
  {
    const Controller::ControllerInfo* cinfo = Controller::GetControllerInfo(g_settings.controller_types[pad]);
    if (!cinfo || cinfo->type == ControllerType::None)
      continue;

    const TinyString section = Controller::GetSettingsSection(pad);
    AddPadBindings(binding_si, section.c_str(), pad, *cinfo);
    LoadMacroButtonConfig(binding_si, section.c_str(), pad, *cinfo);
  }

  for (u32 axis = 0; axis < NUM_POINTER_AXES; axis++)
  {
    // The setting is the movement per poll that counts as full deflection: 8 gives a factor of
    // 0.125, so 8 units reach 1. Values below 1 fall back to a factor of 1, which also rules out a
    // division by 0.
    float value = (axis < static_cast<u32>(InputPointerAxis::WheelX)) ? 8.0f : 1.0f;
    si.GetFloatValue("Pad", fmt::format("Pointer{}Scale", s_pointer_axis_names[axis]).c_str(), &value);
    s_pointer_axis_scale[axis] = (value >= 1.0f) ? (1.0f / value) : 1.0f;
  }

  UpdateHostMouseMode();
  UpdateAnalogModeLEDs();
}

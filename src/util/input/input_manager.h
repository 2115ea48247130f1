#pragma once

#include "common/small_string.h"
#include "common/types.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

class SettingsInterface;
class InputSource;

// Kinds of input device. Keyboard and Pointer come from the host; the others are external sources.
enum class InputSourceType : u32
{
  Keyboard,
  Pointer,
  Sensor,
  SDL,
  Count,
};

// What kind of control on a device a key names.
enum class InputSubclass : u32
{
  Button = 0, // also keyboard keys, pointer buttons and sensor axes
  Axis = 1,
  Hat = 2,
  Motor = 3,
};

// Which part of an axis a key stands for.
enum class InputAxisMode : u32
{
  Positive = 0, // also every non-axis key
  Negative = 1,
  Full = 2,
};

enum class InputPointerAxis : u8
{
  X,
  Y,
  WheelX,
  WheelY,
  Count,
};

struct InputBindingInfo
{
  enum class Type : u8
  {
    Unknown,
    Button,
    Axis,
    HalfAxis,
    Motor,
    Pointer, // a whole pointer device
    Macro,
  };
};

// A control of an abstract game pad, for mapping a device's layout onto any controller type.
enum class GenericInputBinding : u8
{
  Unknown,
  DPadUp,
  DPadRight,
  DPadLeft,
  DPadDown,
  LeftStickUp,
  LeftStickRight,
  LeftStickDown,
  LeftStickLeft,
  L3,
  RightStickUp,
  RightStickRight,
  RightStickDown,
  RightStickLeft,
  R3,
  Triangle,
  Circle,
  Cross,
  Square,
  Select,
  Start,
  Analog,
  L1,
  L2,
  R1,
  R2,
  SmallMotor,
  LargeMotor,
  Count,
};

// Pairs of generic binding and the source binding text that provides it.
using GenericInputBindingMapping = std::vector<std::pair<GenericInputBinding, std::string>>;

// One physical input, packed into 64 bits. Stored in settings only as text.
union InputBindingKey
{
  struct
  {
    InputSourceType source : 4;
    u32 device_index : 8;
    InputSubclass subclass : 3;
    InputAxisMode axis_mode : 2;
    u32 inverted : 1;
    u32 unused : 14;
    u32 code;
  };

  u64 bits;

  // Bits 15-17 (axis mode and inversion) cleared: both halves of an axis share it.
  static constexpr u64 DIRECTION_MASK = 0x38000;
  // source, device_index and subclass.
  static constexpr u64 CONTROL_MASK = 0x7FFF;

  bool operator==(const InputBindingKey& k) const { return bits == k.bits; }
  bool operator!=(const InputBindingKey& k) const { return bits != k.bits; }

  InputBindingKey MaskDirection() const
  {
    InputBindingKey r;
    r.bits = bits & ~DIRECTION_MASK;
    return r;
  }

  bool IsSameControl(const InputBindingKey& k) const { return ((bits ^ k.bits) & CONTROL_MASK) == 0; }
};
static_assert(sizeof(InputBindingKey) == sizeof(u64));

struct InputBindingKeyHash
{
  std::size_t operator()(const InputBindingKey& k) const { return std::hash<u64>{}(k.bits); }
};

// Axis handlers get 0..1; button handlers get 1 (pressed), 0 (released) or -1 (taken by the UI or overtaken by a
// longer chord).
using InputAxisHandler = std::function<void(float value)>;
using InputButtonHandler = std::function<void(s32 value)>;
using InputEventHandler = std::variant<InputAxisHandler, InputButtonHandler>;

// Gets the pointer axis key and the unscaled movement since the last poll.
using InputPointerMoveCallback = std::function<void(InputBindingKey key, float movement)>;

// One named emulator action that users bind under "Hotkeys"; a table ends with a row whose name is null.
struct HotkeyInfo
{
  const char* name;
  const char* category;
  const char* display_name;
  void (*handler)(s32 pressed);
};

// The common actions (core/input/hotkeys.cpp) and the frontend's own.
extern const HotkeyInfo g_common_hotkeys[];
extern const HotkeyInfo g_host_hotkeys[];

namespace InputInterceptHook
{
enum class CallbackResult
{
  Stop,
  Continue,
  RemoveAndStop,
  RemoveAndContinue,
};

using Callback = std::function<CallbackResult(InputBindingKey key, float value)>;
} // namespace InputInterceptHook

namespace InputManager
{
static constexpr u32 MAX_POINTER_DEVICES = 1;
static constexpr u32 NUM_MACRO_BUTTONS_PER_CONTROLLER = 4;
static constexpr u32 MAX_KEYS_PER_BINDING = 4;

InputBindingKey MakeHostKeyboardKey(u32 key_code);
InputBindingKey MakePointerButtonKey(u32 index, u32 button_index);
InputBindingKey MakePointerAxisKey(u32 index, InputPointerAxis axis);
InputBindingKey MakeSensorAxisKey(InputSubclass sensor, u32 axis);

const char* InputSourceToString(InputSourceType clazz);
std::optional<InputSourceType> ParseInputSourceString(std::string_view str);
bool GetInputSourceDefaultEnabled(InputSourceType type);

// Cuts one chord part at its first "/"; false (with a warning) when it has none.
bool SplitBinding(std::string_view binding, std::string_view* device, std::string_view* sub_binding);

std::optional<InputBindingKey> ParseInputBindingKey(std::string_view binding);
std::optional<InputBindingKey> ParsePointerKey(std::string_view device, std::string_view binding);

// Only keys that an external source understands.
bool ParseBindingAndGetSource(std::string_view binding, InputBindingKey* key, InputSource** source);

// Empty when a key cannot be written.
std::string ConvertInputBindingKeyToString(InputBindingInfo::Type binding_type, InputBindingKey key);
std::string ConvertInputBindingKeysToString(InputBindingInfo::Type binding_type, const InputBindingKey* keys,
                                            size_t num_keys);

// Rewrites a stored binding into its display form; false (binding untouched) when no part has an icon.
bool PrettifyInputBinding(SmallStringBase& binding);
void PrettifyInputBindingPart(std::string_view binding, SmallString& ret, bool& changed);

std::string GetPointerDeviceName(u32 pointer_index);
std::optional<u32> GetIndexFromPointerBinding(std::string_view str);

// The host's key names; implemented by the frontend.
std::optional<u32> ConvertHostKeyboardStringToCode(std::string_view str);
std::optional<std::string> ConvertHostKeyboardCodeToString(u32 code);
const char* ConvertHostKeyboardCodeToIcon(u32 code);

// Input sources.
InputSource* GetInputSourceInterface(InputSourceType type);
bool IsInputSourceEnabled(const SettingsInterface& si, InputSourceType type);
void SetDefaultSourceConfig(SettingsInterface& si);

// Re-creates the enabled input sources from the store; the caller holds the settings lock.
void ReloadSources(SettingsInterface& si, std::unique_lock<std::mutex>& settings_lock);

// True when any source's device list changed.
bool ReloadDevices();

// Closes every input source.
void CloseSources();

// (identifier, display name) of every device present.
std::vector<std::pair<std::string, std::string>> EnumerateDevices();
std::vector<InputBindingKey> EnumerateMotors();

// The rows of both hotkey tables, common first.
std::vector<const HotkeyInfo*> GetHotkeyList();

// Parses a chord and enters it into the binding map; only while bindings are reloaded.
void AddBinding(std::string_view binding, const InputEventHandler& handler);

// One input change; true when the hook stopped it or the key has bindings.
bool InvokeEvents(InputBindingKey key, float value, GenericInputBinding generic_key = GenericInputBinding::Unknown);

// The intercept hook sees every event first; it removes itself only through its result.
void SetHook(InputInterceptHook::Callback callback);
void RemoveHook();
bool HasHook();

bool HasAnyBindingsForKey(InputBindingKey key);
bool HasAnyBindingsForSource(InputBindingKey key);

// Releases everything held on one control of one device.
void ClearBindStateFromSource(InputBindingKey key);

// Once per frame: pointer movement, macro auto-fire and the rumble refresh.
void PollSources();

void UpdatePointerAbsolutePosition(u32 index, float x, float y);
void UpdatePointerRelativeDelta(u32 index, InputPointerAxis axis, float d, bool raw_input = false);
bool IsUsingRawInput();

void SetMacroButtonState(u32 pad, u32 index, bool state);

// A null key leaves that motor unused.
void AddVibrationBinding(u32 pad, const InputBindingKey* large_key, InputSource* large_source,
                         const InputBindingKey* small_key, InputSource* small_source);
// Turns off and drops every vibration binding that uses the source, before the source goes away.
void RemoveVibrationBindings(const InputSource* source);
void SetPadVibrationIntensity(u32 pad, float large_or_single_motor_intensity, float small_motor_intensity);

// Stops all host rumble; the intensities are kept for the refresh after resuming.
void PauseVibration();

void SetPadAnalogModeLED(u32 pad, bool enabled);

void OnInputDeviceConnected(std::string_view identifier, std::string_view device_name);
void OnInputDeviceDisconnected(InputBindingKey key, std::string_view identifier);

// Rebuilds the pad bindings from binding_si and the hotkey bindings from hotkey_si; other options come from si.
void ReloadBindings(SettingsInterface& si, SettingsInterface& binding_si, SettingsInterface& hotkey_si);

// Re-evaluates whether the host pointer is hidden or relative (software cursor 0 gained or lost its image).
void UpdateHostMouseMode();

// Screen position of host pointer index, in pixels.
std::pair<float, float> GetPointerAbsolutePosition(u32 index);

// A light gun's own aim by pad, in window pixels: two guns aim independently. A pad given no aim of its own reads
// host pointer 0.
void UpdatePadPointerPosition(u32 pad, float x, float y);
std::pair<float, float> GetPadPointerPosition(u32 pad);
void ClearPadPointerPositions();

namespace Internal
{
// Registers a source object in place of the host's (tests only: this core registers none).
void SetInputSource(InputSourceType type, std::unique_ptr<InputSource> source);
} // namespace Internal
} // namespace InputManager

namespace Host
{
// Implemented by the frontend.
void AddFixedInputBindings(const SettingsInterface& si);
void SetMouseMode(bool relative_mode, bool hide_cursor);
void OnInputDeviceConnected(std::string_view identifier, std::string_view device_name);
void OnInputDeviceDisconnected(InputBindingKey key, std::string_view identifier);
} // namespace Host

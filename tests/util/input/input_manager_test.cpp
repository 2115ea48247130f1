/*
 * Checks how binding text such as "Pointer-0/X+" turns into a packed InputBindingKey and back into
 * text or icons, which settings switch an input source on, and how an InputSource handles
 * controller keys and motors. Most cases sit in tables that pair an input with the expected fields
 * or text, and a failure prints the text that caused it. The InputManager calls run with no source
 * registered, so SDL and Sensor bindings show what happens when there is no source object to ask.
 * The InputSource helpers are called directly and need no registered source; the motor test
 * supplies its own small subclass.
 */
#include "util/input/input_manager.h"

#include "common/memory_settings_interface.h"
#include "common/small_string.h"

#include "util/input/input_source.h"

#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{

// The parts of a key as plain u32 values, so the case table can list them as bare numbers and a
// failed comparison prints numbers too.
struct KeyFields
{
  // The order matters: Fields() and the case table both fill this struct by position, and since
  // every member is a u32, swapped members would still compile but be compared with the wrong
  // numbers.
  u32 source;
  u32 device;
  u32 subclass;
  u32 code;
  u32 mode;
};

KeyFields Fields(const InputBindingKey& key)
{
  return {static_cast<u32>(key.source), key.device_index, static_cast<u32>(key.subclass), key.code,
          static_cast<u32>(key.axis_mode)};
}

} // namespace

// Each row gives the expected source, device, subclass, code and mode. "Pointer-2/WheelY-" becomes
// {1, 2, 1, 3, 1}: source 1, device 2, subclass 1 for an axis, code 3 for WheelY and mode 1 for
// the minus half. Rows that must not parse leave the fields empty, and those are never compared.
TEST(InputBindingKey, ParsesTheTextForms)
{
  static constexpr struct
  {
    const char* text;
    bool parses;
    KeyFields fields;
  } cases[] = {
      {"Pointer-0/X+", true, {1, 0, 1, 0, 0}},
      {"Pointer-0/X-", true, {1, 0, 1, 0, 1}},
      {"Pointer-2/WheelY-", true, {1, 2, 1, 3, 1}},
      {"Pointer-1/Button7", true, {1, 1, 0, 7, 0}},
      {"Pointer-0/RightButton", true, {1, 0, 0, 1, 0}},
      {"Pointer-300/LeftButton", true, {1, 44, 0, 0, 0}}, // 300 keeps its low 8 bits
      {"Pointer-7abc/LeftButton", true, {1, 7, 0, 0, 0}},
      {"Pointer-007/LeftButton", true, {1, 7, 0, 0, 0}},
      {"Sensor/Tilt-", true, {2, 0, 0, 1, 1}},
      {"Sensor/Rotate+", true, {2, 0, 0, 2, 0}},
      {"Pointer--1/LeftButton", false, {}},
      {"Pointer/X+", false, {}},
      {"Pointer-/X+", false, {}},
      {"Pointer-0/X", false, {}},
      {"Pointer-0/X++", false, {}},
      {"Pointer-0/Xx", false, {}},
      {"Pointer-0/Button", false, {}},
      {"Pointer-0/Button-1", false, {}},
      {"Sensor2/Tilt-", false, {}},
      {"Sensor/Tilt", false, {}},
      {"Sensor/Til", false, {}},
      {"Keyboard/A", false, {}}, // the host names no keys
      {"KeyboardX/A", false, {}},
      {"SDL-0/Button1", false, {}}, // no source object
  };

  for (const auto& c : cases)
  {
    const std::optional<InputBindingKey> key = InputManager::ParseInputBindingKey(c.text);
    // Asserting equality first means that past this point a key without a value is an expected
    // failure, which the next check skips, so value() below is only called on a key that exists.
    ASSERT_EQ(key.has_value(), c.parses) << c.text;
    if (!key.has_value())
      continue;
    const KeyFields f = Fields(key.value());
    EXPECT_EQ(f.source, c.fields.source) << c.text;
    EXPECT_EQ(f.device, c.fields.device) << c.text;
    EXPECT_EQ(f.subclass, c.fields.subclass) << c.text;
    EXPECT_EQ(f.code, c.fields.code) << c.text;
    EXPECT_EQ(f.mode, c.fields.mode) << c.text;
    // Text has no way to ask for inversion here, so a parsed key must leave this and the spare
    // bits at zero; a stray bit would make keys for the same control differ when compared by their
    // raw bits.
    EXPECT_EQ(key->inverted, 0u) << c.text;
    EXPECT_EQ(key->unused, 0u) << c.text;
  }

  // The two halves of an axis differ only in bit 15 and share their direction-free form.
  const InputBindingKey plus = InputManager::ParseInputBindingKey("Pointer-0/X+").value();
  // The mode is 0 for plus and 1 for minus, so the lowest mode bit is the one that changes, and
  // the xor below isolates it.
  const InputBindingKey minus = InputManager::ParseInputBindingKey("Pointer-0/X-").value();
  EXPECT_EQ(plus.bits ^ minus.bits, u64{1} << 15);
  EXPECT_EQ(plus.MaskDirection(), minus.MaskDirection());
  EXPECT_TRUE(plus.IsSameControl(minus));
  EXPECT_EQ(plus.bits, 0x1001u); // Pointer (bits 0-3), Axis (bits 12-14), code 0
}

// The recorder must exist before the parse, since it is what collects the messages checked
// afterwards.
TEST(InputBindingKey, MalformedTextWarnsOnce)
{
  ScopedLogRecorder log;
  EXPECT_FALSE(InputManager::ParseInputBindingKey("PointerLeftButton").has_value());

  // Counted rather than just searched for, so that a second copy of the same warning fails the
  // test.
  int count = 0;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
  {
    if (msg.text == "Malformed binding: 'PointerLeftButton'")
    {
      count++;
      EXPECT_EQ(msg.channel, "InputManager");
      // The function name is part of the recorded message, so renaming or splitting that function
      // changes this expectation.
      EXPECT_EQ(msg.function, "SplitBinding");
      EXPECT_EQ(msg.level, LOGLEVEL_WARNING);
    }
  }
  EXPECT_EQ(count, 1);

  EXPECT_FALSE(InputManager::ParseInputBindingKey("").has_value());
  EXPECT_TRUE(log.Contains("Malformed binding: ''"));
}

// Text is not always returned as it was typed: a button that has a name is written by name, so
// "Button2" comes back as "MiddleButton", while button 7 keeps its number.
TEST(InputBindingKey, WritesKeysBack)
{
  using Type = InputBindingInfo::Type;
  static constexpr struct
  {
    const char* text;
    const char* written;
  } cases[] = {
      {"Pointer-1/Button7", "Pointer-1/Button7"},       {"Pointer-1/Button2", "Pointer-1/MiddleButton"},
      {"Pointer-0/LeftButton", "Pointer-0/LeftButton"}, {"Pointer-3/Y-", "Pointer-3/Y-"},
      {"Pointer-3/WheelX+", "Pointer-3/WheelX+"},       {"Sensor/Turn+", ""}, // no sensor source object
  };
  for (const auto& c : cases)
  {
    // Parsing "Sensor/Turn+" succeeds without a source object, so value() is valid for every row;
    // only the way back to text comes out empty.
    const InputBindingKey key = InputManager::ParseInputBindingKey(c.text).value();
    EXPECT_EQ(InputManager::ConvertInputBindingKeyToString(Type::Button, key), c.written) << c.text;
  }

  // A full axis is written with "+"; inversion is not written.
  InputBindingKey full = InputManager::MakePointerAxisKey(0, InputPointerAxis::X);
  full.axis_mode = InputAxisMode::Full;
  full.inverted = 1;
  EXPECT_EQ(InputManager::ConvertInputBindingKeyToString(Type::HalfAxis, full), "Pointer-0/X+");

  // A pointer-device binding names only the device.
  EXPECT_EQ(InputManager::ConvertInputBindingKeyToString(Type::Pointer, InputManager::MakePointerButtonKey(5, 1)),
            "Pointer-5");

  const InputBindingKey chord[] = {InputManager::ParseInputBindingKey("Pointer-0/LeftButton").value(),
                                   InputManager::ParseInputBindingKey("Pointer-0/RightButton").value()};
  EXPECT_EQ(InputManager::ConvertInputBindingKeysToString(Type::Button, chord, 2),
            "Pointer-0/LeftButton & Pointer-0/RightButton");
  // Both keys belong to device 0, and the device is named once instead of being joined to itself
  // with " & ".
  EXPECT_EQ(InputManager::ConvertInputBindingKeysToString(Type::Pointer, chord, 2), "Pointer-0");
  // The count decides what is written, not the array, which still holds two keys.
  EXPECT_EQ(InputManager::ConvertInputBindingKeysToString(Type::Button, chord, 0), "");

  // A keyboard key has no text here, which empties the whole chord.
  const InputBindingKey with_keyboard[] = {chord[0], InputManager::MakeHostKeyboardKey(65)};
  EXPECT_EQ(InputManager::ConvertInputBindingKeysToString(Type::Button, with_keyboard, 2), "");
}

// The icon follows the button's code: LeftButton is code 0 and gives U+278A, Button4 lies four
// further on at U+278E. The separator changes from " & " to " + " as well.
TEST(InputBindingKey, Prettifies)
{
  SmallString text("Pointer-0/LeftButton & Pointer-0/Button4");
  EXPECT_TRUE(InputManager::PrettifyInputBinding(text));
  EXPECT_EQ(text.view(), "\u278A + \u278E");

  // Nothing becomes an icon: untouched.
  static constexpr const char* unchanged[] = {"SDL-0/Button1", "Pointer-0/X+ & Sensor/Tilt-", "Keyboard/A"};
  for (const char* original : unchanged)
  {
    SmallString binding(original);
    // The return value tells whether the text was changed, so false has to go with identical text.
    EXPECT_FALSE(InputManager::PrettifyInputBinding(binding)) << original;
    EXPECT_EQ(binding.view(), original);
  }

  // A mixed chord keeps the parts without an icon as they are.
  SmallString mixed("Pointer-1/RightButton&Pointer-0/X-");
  // One replaced part is enough for true. The input has no spaces around "&", yet the parts are
  // still split and joined again with " + ".
  EXPECT_TRUE(InputManager::PrettifyInputBinding(mixed));
  EXPECT_EQ(mixed.view(), "\u278B + Pointer-0/X-");

  SmallString empty;
  EXPECT_FALSE(InputManager::PrettifyInputBinding(empty));
}

TEST(InputBindingKey, SourceNamesAndPointerIndexes)
{
  // Source names are matched with their case, so "sdl" is not "SDL".
  EXPECT_FALSE(InputManager::ParseInputSourceString("sdl").has_value());
  EXPECT_EQ(InputManager::ParseInputSourceString("SDL"), InputSourceType::SDL);
  EXPECT_EQ(InputManager::ParseInputSourceString("Pointer"), InputSourceType::Pointer);
  EXPECT_STREQ(InputManager::InputSourceToString(InputSourceType::Sensor), "Sensor");

  EXPECT_TRUE(InputManager::GetInputSourceDefaultEnabled(InputSourceType::Keyboard));
  EXPECT_TRUE(InputManager::GetInputSourceDefaultEnabled(InputSourceType::Pointer));
  EXPECT_FALSE(InputManager::GetInputSourceDefaultEnabled(InputSourceType::Sensor));
  EXPECT_TRUE(InputManager::GetInputSourceDefaultEnabled(InputSourceType::SDL));
  EXPECT_FALSE(InputManager::GetInputSourceDefaultEnabled(static_cast<InputSourceType>(4)));

  EXPECT_EQ(InputManager::GetPointerDeviceName(3), "Pointer-3");
  // Here the index stays 300, whereas parsing the same device into a key keeps only 300 - 256 =
  // 44. The two results agree only for indexes below 256.
  EXPECT_EQ(InputManager::GetIndexFromPointerBinding("Pointer-300"), 300u); // no upper limit
  EXPECT_EQ(InputManager::GetIndexFromPointerBinding("Pointer-2/X+"), 2u);
  EXPECT_FALSE(InputManager::GetIndexFromPointerBinding("Pointer--1").has_value());
  EXPECT_FALSE(InputManager::GetIndexFromPointerBinding("Pointer2").has_value());
}

TEST(InputSources, NoneRegistered)
{
  const auto devices = InputManager::EnumerateDevices();
  // Keyboard and Mouse are listed even with no source registered. The size is asserted because the
  // next lines index the list.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0], (std::pair<std::string, std::string>("Keyboard", "Keyboard")));
  EXPECT_EQ(devices[1], (std::pair<std::string, std::string>("Mouse", "Mouse")));
  EXPECT_TRUE(InputManager::EnumerateMotors().empty());
  EXPECT_FALSE(InputManager::ReloadDevices());
  for (u32 i = 0; i < static_cast<u32>(InputSourceType::Count); i++)
    EXPECT_EQ(InputManager::GetInputSourceInterface(static_cast<InputSourceType>(i)), nullptr);

  InputBindingKey key = {};
  // Starts as null so the check after the failed parse shows that no source was handed out.
  InputSource* source = nullptr;
  EXPECT_FALSE(InputManager::ParseBindingAndGetSource("SDL-0/Button1", &key, &source));
  EXPECT_EQ(source, nullptr);
}

TEST(InputSources, EnabledFlags)
{
  // With nothing stored, the answer falls back to each source's default: Sensor off, SDL on. The
  // opposite values are then stored to show that a stored value wins over the default.
  MemorySettingsInterface si;
  EXPECT_FALSE(InputManager::IsInputSourceEnabled(si, InputSourceType::Sensor));
  EXPECT_TRUE(InputManager::IsInputSourceEnabled(si, InputSourceType::SDL));
  si.SetBoolValue("InputSources", "Sensor", true);
  si.SetBoolValue("InputSources", "SDL", false);
  EXPECT_TRUE(InputManager::IsInputSourceEnabled(si, InputSourceType::Sensor));
  EXPECT_FALSE(InputManager::IsInputSourceEnabled(si, InputSourceType::SDL));

  // By now all three sources hold values that differ from their defaults. Resetting removes the
  // Keyboard and Sensor entries and writes SDL back as true.
  si.SetBoolValue("InputSources", "Keyboard", false);
  InputManager::SetDefaultSourceConfig(si);
  EXPECT_FALSE(si.ContainsValue("InputSources", "Keyboard"));
  EXPECT_FALSE(si.ContainsValue("InputSources", "Sensor"));
  bool value = false;
  EXPECT_TRUE(si.GetBoolValue("InputSources", "SDL", &value) && value);
  for (const char* key : {"SDLControllerEnhancedMode", "SDLPS5PlayerLED", "XInput", "RawInput"})
  {
    // Set to true before each read, so the false expected below can only have come from the stored
    // entry.
    value = true;
    EXPECT_TRUE(si.GetBoolValue("InputSources", key, &value)) << key;
    EXPECT_FALSE(value) << key;
  }
}

// For controller axes the sign or "Full" stands before the name, unlike pointer axes, where the
// sign comes last. The device number is taken from the device text, so "SDL-12" gives 12.
TEST(InputSources, GenericControllerKeys)
{
  const std::optional<InputBindingKey> axis =
      InputSource::ParseGenericControllerKey(InputSourceType::SDL, "SDL-12", "-Axis3");
  ASSERT_TRUE(axis.has_value());
  EXPECT_EQ(axis->source, InputSourceType::SDL);
  EXPECT_EQ(axis->device_index, 12u);
  EXPECT_EQ(axis->subclass, InputSubclass::Axis);
  EXPECT_EQ(axis->axis_mode, InputAxisMode::Negative);
  EXPECT_EQ(axis->code, 3u);
  EXPECT_EQ(InputSource::ConvertGenericControllerKeyToString(axis.value()), "SDL-12/-Axis3");

  const InputBindingKey button = InputSource::MakeGenericControllerButtonKey(InputSourceType::SDL, 0, 3);
  // Buttons are written without the dash that axes have, "SDL0" against "SDL-12", and both
  // spellings are accepted when parsing.
  EXPECT_EQ(InputSource::ConvertGenericControllerKeyToString(button), "SDL0/Button3");
  EXPECT_EQ(InputSource::ParseGenericControllerKey(InputSourceType::SDL, "SDL0", "Button3"), button);

  // The source comes from the argument and only the number from the device text, so "Pad 5" is
  // written back as "SDL5". 300 wraps to 44 in the key, but 99999999999 does not fit 32 bits and
  // gives no key. A bare "Axis1" is refused because it names neither a half nor the full axis.
  static constexpr struct
  {
    const char* device;
    const char* binding;
    const char* written; // null: no key
  } cases[] = {
      {"SDL-1", "FullAxis4", "SDL-1/FullAxis4"},
      {"SDL-0", "+Axis2", "SDL-0/+Axis2"},
      {"Pad 5", "Button0", "SDL5/Button0"},
      {"SDL-300", "Button1", "SDL44/Button1"},
      {"SDL", "Button1", nullptr},
      {"SDL-0", "Axis1", nullptr},
      {"SDL-0", "+Axis", nullptr},
      {"SDL-0", "Button-2", nullptr},
      {"SDL-0", "Hat0Up", nullptr},
      {"SDL-99999999999", "Button1", nullptr},
  };
  for (const auto& c : cases)
  {
    const std::optional<InputBindingKey> key =
        InputSource::ParseGenericControllerKey(InputSourceType::SDL, c.device, c.binding);
    ASSERT_EQ(key.has_value(), c.written != nullptr) << c.device << "/" << c.binding;
    if (key.has_value())
    {
      EXPECT_EQ(InputSource::ConvertGenericControllerKeyToString(key.value()), c.written);
    }
  }

  // A hat's code packs hat number and direction together, using the number of directions as the
  // multiplier. Hats and motors have no generic text form, so both are written as empty strings.
  const InputBindingKey hat = InputSource::MakeGenericControllerHatKey(InputSourceType::SDL, 1, 2, 3, 4);
  EXPECT_EQ(hat.subclass, InputSubclass::Hat);
  EXPECT_EQ(hat.code, 11u); // 2 * 4 + 3
  EXPECT_EQ(InputSource::ConvertGenericControllerKeyToString(hat), "");
  EXPECT_EQ(InputSource::ConvertGenericControllerKeyToString(
                InputSource::MakeGenericControllerMotorKey(InputSourceType::SDL, 0, 1)),
            "");
}

namespace
{
// Records the motor calls of the default two-motor update.
class MotorSource final : public InputSource
{
public:
  bool Initialize(SettingsInterface&, std::unique_lock<std::mutex>&) override { return true; }
  void UpdateSettings(SettingsInterface&, std::unique_lock<std::mutex>&) override {}
  bool ReloadDevices() override { return false; }
  void Shutdown() override {}
  void PollEvents() override {}
  std::optional<InputBindingKey> ParseKeyString(std::string_view, std::string_view) override { return {}; }
  TinyString ConvertKeyToString(InputBindingKey) override { return {}; }
  TinyString ConvertKeyToIcon(InputBindingKey) override { return {}; }
  std::vector<std::pair<std::string, std::string>> EnumerateDevices() override { return {}; }
  std::vector<InputBindingKey> EnumerateMotors() override { return {}; }
  bool GetGenericBindingMapping(std::string_view, GenericInputBindingMapping*) override { return false; }
  // Overriding this overload hides the base class's other UpdateMotorState overloads, so the using
  // declaration is needed for the tests to call the four-argument one on a MotorSource.
  void UpdateMotorState(InputBindingKey key, float intensity) override { calls.emplace_back(key.code, intensity); }
  using InputSource::UpdateMotorState;

  // Key code and intensity of each call, in the order the calls arrived.
  std::vector<std::pair<u32, float>> calls;
};
} // namespace

TEST(InputSources, DefaultTwoMotorUpdate)
{
  MotorSource source;
  const InputBindingKey large = InputSource::MakeGenericControllerMotorKey(InputSourceType::SDL, 0, 0);
  const InputBindingKey small = InputSource::MakeGenericControllerMotorKey(InputSourceType::SDL, 0, 1);
  // The second key is empty, so its 0.25 is dropped and only the large motor is updated. The
  // intensities are exact in binary, which makes comparing the floats for equality reliable.
  source.UpdateMotorState(large, InputBindingKey{}, 0.75f, 0.25f);
  ASSERT_EQ(source.calls.size(), 1u);
  EXPECT_EQ(source.calls[0], (std::pair<u32, float>(0, 0.75f)));

  source.calls.clear();
  source.UpdateMotorState(large, small, 1.0f, 0.5f);
  ASSERT_EQ(source.calls.size(), 2u);
  // The small motor, code 1, is the second call, so the large one has to be updated first.
  EXPECT_EQ(source.calls[1], (std::pair<u32, float>(1, 0.5f)));
}

/*
 * Checks how controller and hotkey bindings are mapped, cleared and copied between in-memory
 * settings stores, and how input profiles are listed. The usual path is to fill a store, run one
 * InputManager operation on it and compare the whole section, so that keys wrongly left or added
 * show up too. A pad's "Type" decides which rows an operation handles; keys outside those rows are
 * left alone or not copied. The multitap mode, the registered input source and the profile folder
 * are global state that has to be restored after use.
 */
#include "util/input/input_configuration.h"

#include "common/file_system.h"
#include "common/memory_settings_interface.h"

#include "core/system/emu_folders.h"
#include "core/system/settings.h"

#include "support/input_doubles.h"
#include "support/log_recorder.h"
#include "support/settings_section.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Strings = std::vector<std::string>;
using Section = std::map<std::string, std::string>;

class InputConfigurationTest : public ::testing::Test
{
protected:
  // Which multitap pads get copied depends on this global, so each test hands it back as found.
  void SetUp() override { m_saved_multitap_mode = g_settings.multitap_mode; }
  void TearDown() override
  {
    g_settings.multitap_mode = m_saved_multitap_mode;
    // A null source empties the SDL slot, so later tests again start with no source that could
    // answer for a device.
    InputManager::Internal::SetInputSource(InputSourceType::SDL, nullptr);
  }

  MultitapMode m_saved_multitap_mode = MultitapMode::Disabled;
};

} // namespace

TEST_F(InputConfigurationTest, TheKeyboardLayoutComesInItsTableOrder)
{
  const GenericInputBindingMapping mapping = InputManager::GetGenericBindingMapping("Keyboard");
  // The size is asserted first because the fixed indices below rely on it. Entry 11 is the last
  // stick direction and entry 12 the first button after it.
  ASSERT_EQ(mapping.size(), 24u);
  EXPECT_EQ(mapping.front(), std::make_pair(GenericInputBinding::DPadUp, std::string("Keyboard/Up")));
  EXPECT_EQ(mapping[11], std::make_pair(GenericInputBinding::RightStickLeft, std::string("Keyboard/F")));
  EXPECT_EQ(mapping[12], std::make_pair(GenericInputBinding::Start, std::string("Keyboard/Return")));
  EXPECT_EQ(mapping.back(), std::make_pair(GenericInputBinding::R3, std::string("Keyboard/4")));

  // Only the exact name; other devices ask the sources, and none is registered.
  EXPECT_TRUE(InputManager::GetGenericBindingMapping("keyboard").empty());
  EXPECT_TRUE(InputManager::GetGenericBindingMapping("SDL-0").empty());
}

TEST_F(InputConfigurationTest, OtherDevicesTakeTheLayoutOfTheSourceThatKnowsThem)
{
  // The source is filled in before it is handed over, since the local pointer is empty after the
  // move.
  auto source = std::make_unique<RecordingInputSource>();
  source->layout_device = "SDL-0";
  source->layout = {{GenericInputBinding::Cross, "SDL-0/A"}, {GenericInputBinding::LargeMotor, "SDL-0/LargeMotor"}};
  InputManager::Internal::SetInputSource(InputSourceType::SDL, std::move(source));

  const GenericInputBindingMapping mapping = InputManager::GetGenericBindingMapping("SDL-0");
  ASSERT_EQ(mapping.size(), 2u);
  EXPECT_EQ(mapping[0].second, "SDL-0/A");
  // The source knows only SDL-0, so another index on the same backend yields an empty layout.
  EXPECT_TRUE(InputManager::GetGenericBindingMapping("SDL-1").empty());

  // A layout with motors binds them; controls it lacks lose their bindings.
  MemorySettingsInterface si;
  si.SetStringValue("Pad1", "Type", "AnalogController");
  si.SetStringValue("Pad1", "Up", "Keyboard/Up");
  // Pad index 0 addresses the section "Pad1". Up disappears because the two-entry layout has
  // nothing for it, while Type is not a binding and stays.
  EXPECT_TRUE(InputManager::MapController(si, 0, mapping));
  EXPECT_EQ(GetSection(si, "Pad1"),
            (Section{{"Type", "AnalogController"}, {"Cross", "SDL-0/A"}, {"LargeMotor", "SDL-0/LargeMotor"}}));
}

TEST_F(InputConfigurationTest, TheKeyboardLayoutOnAnAnalogPad)
{
  MemorySettingsInterface si;
  si.SetStringValue("Pad1", "Type", "AnalogController");
  // Two bindings on one control, to show that mapping replaces the whole list instead of adding to
  // it or changing just the first.
  si.SetStringList("Pad1", "Cross", {"SDL-0/A", "SDL-0/B"});
  si.SetStringValue("Pad1", "Analog", "SDL-0/Guide");
  si.SetStringValue("Pad1", "SmallMotor", "SDL-0/SmallMotor");
  si.SetStringValue("Pad1", "LargeMotor", "SDL-0/LargeMotor");
  si.SetStringValue("Pad1", "AnalogDeadzone", "0.5");

  ScopedLogRecorder log;
  EXPECT_TRUE(InputManager::MapController(si, 0, InputManager::GetGenericBindingMapping("Keyboard")));

  // GetSection() shows a repeated key as one value joined with " | ", so the search for that
  // separator below finds any control left with two bindings.
  Section pad1 = GetSection(si, "Pad1");
  // Erasing returns 1 only if the key was there, which proves that the type and the option
  // survived. What remains must be the 24 keyboard entries.
  EXPECT_EQ(pad1.erase("Type"), 1u);
  EXPECT_EQ(pad1.erase("AnalogDeadzone"), 1u);
  EXPECT_EQ(pad1.size(), 24u);
  for (const auto& [key, value] : pad1)
    EXPECT_EQ(value.find(" | "), std::string::npos) << key << " = " << value;
  // The keyboard layout has no entry for these three, so their old bindings are deleted. count()
  // is used because operator[] would insert the key it looks up.
  EXPECT_EQ(pad1.count("Analog"), 0u);
  EXPECT_EQ(pad1.count("SmallMotor"), 0u);
  EXPECT_EQ(pad1.count("LargeMotor"), 0u);
  EXPECT_EQ(pad1["Cross"], "Keyboard/K");
  EXPECT_EQ(pad1["LLeft"], "Keyboard/A");
  EXPECT_EQ(pad1["LUp"], "Keyboard/W");
  EXPECT_EQ(pad1["RRight"], "Keyboard/H");
  EXPECT_EQ(pad1["RDown"], "Keyboard/G");
  EXPECT_EQ(pad1["Start"], "Keyboard/Return");
  EXPECT_EQ(pad1["R3"], "Keyboard/4");

  const std::optional<ScopedLogRecorder::Message> msg = log.Find("Map Pad1/Cross to 'Keyboard/K'");
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->channel, "InputManager");
  EXPECT_EQ(msg->level, LOGLEVEL_INFO);
}

TEST_F(InputConfigurationTest, MappingFollowsThePadsType)
{
  // The 24 keyboard entries shrink to 14 on a digital pad, which lacks the eight stick directions,
  // L3 and R3. Where nothing is mapped, the one remaining key is the Up binding stored beforehand.
  static constexpr struct
  {
    const char* type; // null: no "Type" key
    u32 pad;
    bool result;
    size_t keys; // bindings in the section afterwards
  } cases[] = {
      {"DigitalController", 1, true, 14},
      {nullptr, 0, true, 24}, // the first pad defaults to an analog pad
      {nullptr, 1, false, 1}, // the others to none, which has no rows: the old binding stays
      {"None", 0, false, 1},
      {"Bogus", 0, false, 1}, // nothing written
  };

  for (const auto& c : cases)
  {
    MemorySettingsInterface si;
    // Pads are numbered from 0 in calls and from 1 in section names, so pad 1 is stored in "Pad2".
    const std::string section = "Pad" + std::to_string(c.pad + 1);
    if (c.type)
      si.SetStringValue(section.c_str(), "Type", c.type);
    // A successful mapping overwrites this key and so does not add to the count; a refused one
    // leaves it as the single binding.
    si.SetStringValue(section.c_str(), "Up", "Keyboard/X");

    EXPECT_EQ(InputManager::MapController(si, c.pad, InputManager::GetGenericBindingMapping("Keyboard")), c.result)
        << (c.type ? c.type : "(default)") << " on pad " << c.pad;
    Section values = GetSection(si, section.c_str());
    // Leaves just the bindings to count; for the rows without a type this erases nothing.
    values.erase("Type");
    EXPECT_EQ(values.size(), c.keys) << (c.type ? c.type : "(default)") << " on pad " << c.pad;
  }
}

TEST_F(InputConfigurationTest, DefaultControllerConfigBindsTheKeyboardToPad1)
{
  MemorySettingsInterface si;
  Settings::SetDefaultControllerConfig(si);
  EXPECT_EQ(GetSection(si, "Pad1").at("Cross"), "Keyboard/K");
  // Comparing the whole section shows that the second pad gets a type and no bindings at all.
  EXPECT_EQ(GetSection(si, "Pad2"), (Section{{"Type", "None"}}));
}

TEST_F(InputConfigurationTest, ClearingBindingsKeepsMacrosMotorsAndOptions)
{
  MemorySettingsInterface si;
  si.SetStringValue("Pad1", "Type", "AnalogController");
  // Both entries of the list have to go, not just the first.
  si.SetStringList("Pad1", "Cross", {"Keyboard/K", "SDL-0/A"});
  si.SetStringValue("Pad1", "LLeft", "SDL-0/-LeftX");
  si.SetStringValue("Pad1", "Macro1", "Keyboard/M");
  si.SetStringValue("Pad1", "LargeMotor", "SDL-0/LargeMotor");
  si.SetBoolValue("Pad1", "ForceAnalogOnReset", false);

  // Cross and LLeft are removed as bindings of the pad's type. The macro trigger, motor and option
  // are other kinds of row and stay.
  InputManager::ClearPortBindings(si, 0);
  EXPECT_EQ(GetSection(si, "Pad1"), (Section{{"Type", "AnalogController"},
                                             {"Macro1", "Keyboard/M"},
                                             {"LargeMotor", "SDL-0/LargeMotor"},
                                             {"ForceAnalogOnReset", "false"}}));

  // An unknown type has no rows to clear.
  si.SetStringValue("Pad2", "Type", "Bogus");
  // With an unknown type the call cannot tell that Cross is a binding, so the section comes back
  // unchanged.
  si.SetStringValue("Pad2", "Cross", "Keyboard/K");
  InputManager::ClearPortBindings(si, 1);
  EXPECT_EQ(GetSection(si, "Pad2"), (Section{{"Type", "Bogus"}, {"Cross", "Keyboard/K"}}));
}

TEST_F(InputConfigurationTest, CopyingHotkeysOnlyTouchesTheListedHotkeys)
{
  MemorySettingsInterface src;
  src.SetStringValue("Pad1", "Type", "DigitalController");
  src.SetStringValue("Pad1", "Cross", "Keyboard/K");
  src.SetStringList("Hotkeys", "TogglePause", {"Keyboard/Space", "SDL-0/Start"});
  // A name that is not a known hotkey; copying goes by the list of hotkeys, not by what the
  // section holds.
  src.SetStringValue("Hotkeys", "NotAHotkey", "Keyboard/N");

  MemorySettingsInterface dest;
  // The source has no such binding, so the copy must delete it rather than keep a mixture of both
  // stores.
  dest.SetStringValue("Hotkeys", "Screenshot", "Keyboard/F10");
  dest.SetStringValue("Pad1", "Cross", "Keyboard/X");

  // The three flags select pad settings, pad bindings and hotkeys, in that order. With just the
  // last one set, Pad1 keeps its own binding.
  InputManager::CopyConfiguration(&dest, src, false, false, true);
  EXPECT_EQ(dest.GetStringList("Hotkeys", "TogglePause"), (Strings{"Keyboard/Space", "SDL-0/Start"}));
  EXPECT_FALSE(dest.ContainsValue("Hotkeys", "Screenshot")); // absent in the source
  EXPECT_FALSE(dest.ContainsValue("Hotkeys", "NotAHotkey"));
  EXPECT_EQ(GetSection(dest, "Pad1"), (Section{{"Cross", "Keyboard/X"}}));
}

TEST_F(InputConfigurationTest, MultitapPadsAreCopiedOnlyWhileTheirMultitapIsOn)
{
  // Pad 3 depends on the multitap in the first port and pad 6 on the one in the second, so each
  // flag follows one half of the mode.
  static constexpr struct
  {
    MultitapMode mode;
    bool pad3;
    bool pad6;
  } cases[] = {
      {MultitapMode::Disabled, false, false},
      {MultitapMode::Port1Only, true, false},
      {MultitapMode::Port2Only, false, true},
      {MultitapMode::BothPorts, true, true},
  };

  for (const auto& c : cases)
  {
    // The mode is taken from the running settings; the source store built below does not contain
    // one.
    g_settings.multitap_mode = c.mode;
    MemorySettingsInterface src;
    for (const char* section : {"Pad1", "Pad3", "Pad6"})
    {
      src.SetStringValue(section, "Type", "DigitalController");
      src.SetStringValue(section, "Up", "Keyboard/Up");
    }

    MemorySettingsInterface dest;
    InputManager::CopyConfiguration(&dest, src, true, true, false);
    const char* mode = Settings::GetMultitapModeName(c.mode);
    // Pad 1 needs no multitap, so its binding arrives in all four modes.
    EXPECT_EQ(dest.GetStringList("Pad1", "Up"), Strings{"Keyboard/Up"}) << mode;
    EXPECT_EQ(dest.ContainsValue("Pad3", "Up"), c.pad3) << mode;
    EXPECT_EQ(dest.ContainsValue("Pad6", "Up"), c.pad6) << mode;
    // Pads absent from the source get their default type.
    EXPECT_EQ(GetSection(dest, "Pad2"), (Section{{"Type", "None"}})) << mode;
  }
}

TEST_F(InputConfigurationTest, CopiedValuesKeepTheirTypeAndMissingOnesAreDeleted)
{
  MemorySettingsInterface src;
  // The destination starts with a different mode, so the check on ControllerPorts shows a real
  // overwrite.
  src.SetStringValue("ControllerPorts", "MultitapMode", "Disabled");
  src.SetStringValue("Pad1", "Type", "AnalogController");
  src.SetStringList("Pad1", "Cross", {"Keyboard/K", "SDL-0/A"});
  src.SetStringValue("Pad1", "Macro1", "Keyboard/M");
  src.SetStringValue("Pad1", "Macro1Binds", "Cross & Square");
  src.SetUIntValue("Pad1", "Macro1Frequency", 7);
  src.SetBoolValue("Pad1", "Macro1Toggle", true);
  src.SetBoolValue("Pad1", "ForceAnalogOnReset", false);
  src.SetFloatValue("Pad1", "AnalogDeadzone", 0.25f);
  src.SetIntValue("Pad1", "InvertLeftStick", 2);
  // A key that matches no row of the controller type, to show that the section is not copied
  // wholesale.
  src.SetStringValue("Pad1", "NotARow", "kept out");

  MemorySettingsInterface dest;
  dest.SetStringValue("ControllerPorts", "MultitapMode", "BothPorts");
  // Square, Macro2Frequency and VibrationBias are absent from the source, so the full copy has to
  // delete them: a binding, a macro setting and an option.
  dest.SetStringValue("Pad1", "Square", "Keyboard/J");
  dest.SetStringValue("Pad1", "Macro2Frequency", "3");
  dest.SetIntValue("Pad1", "VibrationBias", 100);

  InputManager::CopyConfiguration(&dest, src, true, true, false);
  EXPECT_EQ(GetSection(dest, "ControllerPorts"), (Section{{"MultitapMode", "Disabled"}}));
  // Values are read and written by type, so the float 0.25 appears in this store's own format as
  // 0.250000, and both Cross bindings come across as a list.
  EXPECT_EQ(GetSection(dest, "Pad1"), (Section{{"Type", "AnalogController"},
                                               {"Cross", "Keyboard/K | SDL-0/A"},
                                               {"Macro1", "Keyboard/M"},
                                               {"Macro1Binds", "Cross & Square"},
                                               {"Macro1Frequency", "7"},
                                               {"Macro1Toggle", "true"},
                                               {"ForceAnalogOnReset", "false"},
                                               {"AnalogDeadzone", "0.250000"},
                                               {"InvertLeftStick", "2"}}));

  // Bindings alone leave the type and the options of the destination as they are.
  MemorySettingsInterface bindings_only;
  bindings_only.SetStringValue("Pad1", "Type", "DigitalController");
  bindings_only.SetIntValue("Pad1", "VibrationBias", 100);
  // Macros count as bindings: the trigger, its binds, frequency and toggle are all copied here.
  // Type, VibrationBias and the multitap mode belong to the first flag and are left alone.
  InputManager::CopyConfiguration(&bindings_only, src, false, true, false);
  EXPECT_EQ(GetSection(bindings_only, "Pad1"), (Section{{"Type", "DigitalController"},
                                                        {"Cross", "Keyboard/K | SDL-0/A"},
                                                        {"Macro1", "Keyboard/M"},
                                                        {"Macro1Binds", "Cross & Square"},
                                                        {"Macro1Frequency", "7"},
                                                        {"Macro1Toggle", "true"},
                                                        {"VibrationBias", "100"}}));
  EXPECT_FALSE(bindings_only.ContainsValue("ControllerPorts", "MultitapMode"));
}

TEST_F(InputConfigurationTest, AnUnknownTypeSkipsOnlyItsOwnPad)
{
  // With both multitaps on, pads 3 and 8 take part in the copy, so the test can see what happens
  // after pad 2 is skipped.
  g_settings.multitap_mode = MultitapMode::BothPorts;
  MemorySettingsInterface src;
  src.SetStringValue("Pad2", "Type", "Bogus");
  src.SetStringValue("Pad2", "Up", "Keyboard/Up");
  src.SetStringValue("Pad3", "Type", "DigitalController");
  src.SetStringValue("Pad3", "Up", "Keyboard/W");
  src.SetStringValue("Hotkeys", "TogglePause", "Keyboard/Space");

  MemorySettingsInterface dest;
  // This differs from the source's Up value, which reveals whether any binding of the skipped pad
  // was touched.
  dest.SetStringValue("Pad2", "Up", "Keyboard/I");

  ScopedLogRecorder log;
  InputManager::CopyConfiguration(&dest, src, true, true, true);
  // The unknown type itself is still copied, but the bindings stay as the destination had them.
  // The pads after it and the hotkeys are handled as usual.
  EXPECT_EQ(GetSection(dest, "Pad2"), (Section{{"Type", "Bogus"}, {"Up", "Keyboard/I"}}));
  EXPECT_EQ(GetSection(dest, "Pad3"), (Section{{"Type", "DigitalController"}, {"Up", "Keyboard/W"}}));
  EXPECT_EQ(GetSection(dest, "Pad8"), (Section{{"Type", "None"}}));
  EXPECT_EQ(GetSection(dest, "Hotkeys"), (Section{{"TogglePause", "Keyboard/Space"}}));

  const std::optional<ScopedLogRecorder::Message> msg =
      log.Find("Pad 2 has the unknown controller type 'Bogus': only its type is copied.");
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->level, LOGLEVEL_WARNING);
}

TEST_F(InputConfigurationTest, ProfileNamesAreTheIniFilesOfTheFolder)
{
  TempDir dir;
  // The folder is a global path, put back at the end so that other tests do not look inside the
  // deleted temporary folder.
  const std::string saved = EmuFolders::InputProfiles;
  EmuFolders::InputProfiles = dir.Join("inputprofiles");
  // A folder that does not exist gives an empty list rather than an error.
  EXPECT_EQ(InputManager::GetInputProfileNames(), Strings{}); // no folder yet

  ASSERT_TRUE(FileSystem::EnsureDirectoryExists(EmuFolders::InputProfiles.c_str(), false));
  // A directory with a matching name, which must not be listed as a profile.
  ASSERT_TRUE(FileSystem::EnsureDirectoryExists((EmuFolders::InputProfiles + "/d.ini").c_str(), false));
  for (const char* name : {"B.ini", "a.ini", "c.txt", ".hidden.ini"})
    ASSERT_TRUE(FileSystem::WriteStringToFile((EmuFolders::InputProfiles + "/" + name).c_str(), "[Pad1]\n"));

  // Just the last extension is removed, so ".hidden.ini" becomes ".hidden". The order ignores
  // case: by byte value, B (66) would come before a (97).
  EXPECT_EQ(InputManager::GetInputProfileNames(), (Strings{".hidden", "a", "B"}));
  EmuFolders::InputProfiles = saved;
}

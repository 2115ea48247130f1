/*
 * Checks how the user's controller settings are turned into a separate profile when a game needs
 * another type on port 1. CreateInputProfile takes those settings and a mask of controller types,
 * and returns null when port 1 can stay as it is, else new settings and a message. Whether the
 * bindings name a gamepad decides between aiming with its stick and with the mouse. Several tests
 * compare the whole Pad1 section, so a leftover key fails as much as a missing one. The last test
 * runs the same through System::UpdateGameSettingsLayer.
 */
#include "core/input/controller_auto_setup.h"

#include "common/memory_settings_interface.h"

#include "core/seams/link_seams.h"
#include "core/system/apply_fixture.h"
#include "core/system/host.h"
#include "core/system/system.h"
#include "core/types.h"

#include "support/log_recorder.h"
#include "support/settings_section.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

using Strings = std::vector<std::string>;
using Section = std::map<std::string, std::string>;

constexpr const char* GAMEPAD_GUNCON_MESSAGE =
    "This game needs a light gun, so port 1 is a GunCon: the left stick aims, R2 fires, L2 shoots off-screen to "
    "reload, Start is A and Cross is B.";
constexpr const char* MOUSE_GUNCON_MESSAGE = "This game needs a light gun, so port 1 is a GunCon: the mouse aims, the "
                                             "left button fires and the right button reloads.";
constexpr const char* ANALOG_MESSAGE = "This game needs analog sticks, so port 1 is a DualShock.";

// One bit per type, at the place of its enum value. The mask has 16 bits, so the cast would cut a
// type of value 16 or more to 0.
constexpr u16 Bit(ControllerType type)
{
  return static_cast<u16>(1u << static_cast<u32>(type));
}

constexpr u16 DIGITAL = Bit(ControllerType::DigitalController);
constexpr u16 ANALOG = Bit(ControllerType::AnalogController);
constexpr u16 GUNCON = Bit(ControllerType::GunCon);

// A digital pad on port 1 bound to a game controller, with the keyboard for Start.
MemorySettingsInterface GamepadConfig()
{
  // Cross has two bindings with the keyboard first, so the gamepad has to be found past it. The
  // GPU key is there to be left out of the profile, and Pad2 to be carried over.
  MemorySettingsInterface si;
  si.SetStringValue("ControllerPorts", "MultitapMode", "Disabled");
  si.SetStringValue("Pad1", "Type", "DigitalController");
  si.SetStringList("Pad1", "Cross", {"Keyboard/K", "SDL-0/A"});
  si.SetStringValue("Pad1", "Start", "SDL-0/Start");
  si.SetStringValue("Pad1", "R2", "SDL-0/+RightTrigger");
  si.SetStringValue("Pad1", "L2", "SDL-0/+LeftTrigger");
  si.SetStringValue("Pad1", "LLeft", "SDL-0/-LeftX");
  si.SetStringValue("Pad1", "LRight", "SDL-0/+LeftX");
  si.SetStringValue("Pad1", "LUp", "SDL-0/-LeftY");
  si.SetStringValue("Pad1", "LDown", "SDL-0/+LeftY");
  si.SetStringValue("Pad2", "Type", "AnalogController");
  si.SetStringValue("Pad2", "Cross", "SDL-1/A");
  si.SetStringValue("GPU", "ResolutionScale", "4");
  return si;
}

// All bindings are on the keyboard, which leads to the mouse for aiming. R2 is bound too, yet the
// GunCon's Trigger takes the mouse button and not this key.
MemorySettingsInterface KeyboardConfig()
{
  MemorySettingsInterface si;
  si.SetStringValue("Pad1", "Type", "DigitalController");
  si.SetStringValue("Pad1", "Cross", "Keyboard/K");
  si.SetStringValue("Pad1", "Start", "Keyboard/Return");
  si.SetStringValue("Pad1", "R2", "Keyboard/3");
  si.SetStringValue("Pad1", "Up", "Keyboard/Up");
  return si;
}

} // namespace

TEST(ControllerAutoSetup, TheGamepadDeviceIsTheFirstBindingOffTheKeyboardAndPointer)
{
  // The device is the text before the first slash, so the chord of two SDL-2 buttons gives SDL-2.
  // A binding without a slash is passed over. Keyboard matches as a prefix, which is why KeyboardX
  // is passed over too. An empty name before the slash still counts as a device: the last row
  // gives an empty string and not nullopt.
  static const struct
  {
    Strings bindings;
    std::optional<std::string> device;
  } cases[] = {
      {{}, std::nullopt},
      {{"", "NoSlash", "Keyboard/K", "Pointer-0/LeftButton", "KeyboardX/A"}, std::nullopt},
      {{"Keyboard/K", "SDL-0/A", "SDL-1/B"}, "SDL-0"},
      {{"SDL-2/A & SDL-2/B"}, "SDL-2"},
      {{"/A"}, ""},
  };

  for (const auto& c : cases)
    EXPECT_EQ(ControllerAutoSetup::GetGamepadDevice(c.bindings), c.device) << ::testing::PrintToString(c.bindings);
}

TEST(ControllerAutoSetup, NoProfileWhenTheConfigurationSuitsTheGame)
{
  // With a mask of 0 nothing is changed, and a pad whose own bit is set is left alone. An unknown
  // type counts as an analog pad, so it suits DIGITAL | GUNCON by working as a digital one. A port
  // set to None stays empty even when the game takes a light gun.
  static constexpr struct
  {
    const char* port1_type; // null: no "Type" key, which reads as an analog pad
    u16 mask;
  } cases[] = {
      {"DigitalController", 0},
      {"DigitalController", 0xFFFF},
      {"DigitalController", DIGITAL},
      {"AnalogController", DIGITAL | ANALOG},
      {"AnalogController", ANALOG},
      {"AnalogController", DIGITAL}, // an analog pad works as a digital one
      {nullptr, ANALOG},
      {"None", GUNCON},
      {"GunCon", GUNCON},
      {"Bogus", DIGITAL | GUNCON},
      {"Bogus", ANALOG},
      {"NeGcon", ANALOG}, // only a digital pad is turned into an analog one
  };

  for (const auto& c : cases)
  {
    MemorySettingsInterface si;
    if (c.port1_type)
      si.SetStringValue("Pad1", "Type", c.port1_type);
    std::string message = "untouched";
    EXPECT_EQ(ControllerAutoSetup::CreateInputProfile(si, c.mask, &message), nullptr)
        << (c.port1_type ? c.port1_type : "(none)") << " with mask " << c.mask;
    EXPECT_EQ(message, "untouched");
  }
}

TEST(ControllerAutoSetup, ALightGunGameAimsWithTheStickOfTheGamepad)
{
  const MemorySettingsInterface si = GamepadConfig();
  std::string message;
  const std::unique_ptr<SettingsInterface> profile = ControllerAutoSetup::CreateInputProfile(si, GUNCON, &message);
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(message, GAMEPAD_GUNCON_MESSAGE);
  // Start goes to A, Cross to B, R2 to Trigger, L2 to ShootOffscreen and the left stick to the
  // Relative keys. B keeps both bindings of Cross. The old pad keys must be gone, since the
  // section has to match in full.
  EXPECT_EQ(GetSection(*profile, "Pad1"), (Section{{"Type", "GunCon"},
                                                   {"A", "SDL-0/Start"},
                                                   {"B", "Keyboard/K | SDL-0/A"},
                                                   {"Trigger", "SDL-0/+RightTrigger"},
                                                   {"ShootOffscreen", "SDL-0/+LeftTrigger"},
                                                   {"RelativeLeft", "SDL-0/-LeftX"},
                                                   {"RelativeRight", "SDL-0/+LeftX"},
                                                   {"RelativeUp", "SDL-0/-LeftY"},
                                                   {"RelativeDown", "SDL-0/+LeftY"}}));

  // The rest of the controller configuration comes along; other settings do not.
  EXPECT_EQ(GetSection(*profile, "Pad2"), GetSection(si, "Pad2"));
  EXPECT_EQ(GetSection(*profile, "ControllerPorts"), GetSection(si, "ControllerPorts"));
  EXPECT_FALSE(profile->ContainsValue("GPU", "ResolutionScale"));
  // The user's own configuration is left alone.
  EXPECT_EQ(GetSection(si, "Pad1").at("Type"), "DigitalController");
}

TEST(ControllerAutoSetup, ALightGunGameAimsWithTheMouseOnTheKeyboard)
{
  std::string message;
  // The mask allows an analog pad as well, but the digital pad becomes a GunCon: the gun comes
  // first when both bits are set.
  const std::unique_ptr<SettingsInterface> profile =
      ControllerAutoSetup::CreateInputProfile(KeyboardConfig(), GUNCON | ANALOG, &message);
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(message, MOUSE_GUNCON_MESSAGE);
  EXPECT_EQ(GetSection(*profile, "Pad1"), (Section{{"Type", "GunCon"},
                                                   {"A", "Keyboard/Return"},
                                                   {"B", "Keyboard/K"},
                                                   {"Trigger", "Pointer-0/LeftButton"},
                                                   {"ShootOffscreen", "Pointer-0/RightButton"}}));

  // An unknown port-1 type counts as an analog pad.
  MemorySettingsInterface bogus;
  bogus.SetStringValue("Pad1", "Type", "Bogus");
  // The mask holds GUNCON alone, as a digital or analog bit would already suit this pad and give
  // null. With no bindings there is no gamepad to aim with, so the mouse is taken.
  ASSERT_NE(ControllerAutoSetup::CreateInputProfile(bogus, GUNCON, &message), nullptr);
  EXPECT_EQ(message, MOUSE_GUNCON_MESSAGE);
}

TEST(ControllerAutoSetup, AnAnalogGameTurnsTheDigitalPadIntoADualShock)
{
  MemorySettingsInterface si;
  si.SetStringValue("Pad1", "Type", "DigitalController");
  // The keyboard stands first in this list, yet the stick bindings come from SDL-3, the first
  // device that is neither keyboard nor pointer.
  si.SetStringList("Pad1", "Up", {"Keyboard/Up", "SDL-3/DPadUp"});
  si.SetStringValue("Pad1", "Cross", "SDL-3/A");

  std::string message;
  std::unique_ptr<SettingsInterface> profile = ControllerAutoSetup::CreateInputProfile(si, ANALOG, &message);
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(message, ANALOG_MESSAGE);
  EXPECT_EQ(GetSection(*profile, "Pad1"), (Section{{"Type", "AnalogController"},
                                                   {"Up", "Keyboard/Up | SDL-3/DPadUp"},
                                                   {"Cross", "SDL-3/A"},
                                                   {"LLeft", "SDL-3/-LeftX"},
                                                   {"LRight", "SDL-3/+LeftX"},
                                                   {"LUp", "SDL-3/-LeftY"},
                                                   {"LDown", "SDL-3/+LeftY"}}));

  // A stick the user bound already is kept, and a keyboard pad gets no stick.
  si.SetStringValue("Pad1", "LLeft", "Keyboard/A");
  profile = ControllerAutoSetup::CreateInputProfile(si, ANALOG, &message);
  ASSERT_NE(profile, nullptr);
  // One direction bound by the user is enough to keep LRight from being filled in, so the stick
  // isn't split between the keyboard and the gamepad.
  EXPECT_EQ(GetSection(*profile, "Pad1").count("LRight"), 0u);
  EXPECT_EQ(GetSection(*profile, "Pad1").at("LLeft"), "Keyboard/A");

  profile = ControllerAutoSetup::CreateInputProfile(KeyboardConfig(), ANALOG, &message);
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(GetSection(*profile, "Pad1").count("LLeft"), 0u);
  // The type changes even when there is no gamepad to take a stick from.
  EXPECT_EQ(GetSection(*profile, "Pad1").at("Type"), "AnalogController");
}

namespace
{
class ControllerAutoSetupSystemTest : public ApplyFixture
{
};
} // namespace

TEST_F(ControllerAutoSetupSystemTest, TheGameSettingsLayerAnnouncesTheLightGun)
{
  SetGameDatabase("TEST-00003:\n  name: Shooter\n  controllers:\n    - GunCon\n");
  // The serial has to equal the key of the entry above, or the GunCon line wouldn't be found for
  // this game.
  SetGame("TEST-00003");
  const MemorySettingsInterface keyboard = KeyboardConfig();
  for (const auto& [key, value] : keyboard.GetKeyValueList("Pad1"))
    m_settings.SetStringValue("Pad1", key.c_str(), value.c_str());

  // Both recorders must exist before the update, as the light gun is announced while it runs.
  LinkSeams::OSDRecorder osd;
  ScopedLogRecorder log;
  EXPECT_TRUE(System::UpdateGameSettingsLayer());
  // Host reads through the layers, where the profile lies over the user's settings; m_settings is
  // the user's own layer and must still hold the digital pad.
  EXPECT_EQ(Host::GetStringSettingValue("Pad1", "Type"), "GunCon");
  EXPECT_EQ(Host::GetStringSettingValue("Pad1", "Trigger"), "Pointer-0/LeftButton");
  EXPECT_EQ(m_settings.GetStringList("Pad1", "Type"), Strings{"DigitalController"});

  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "automatic_controller_setup");
  EXPECT_EQ(osd.messages[0].text, MOUSE_GUNCON_MESSAGE);
  EXPECT_EQ(osd.messages[0].icon, "\xef\x84\x9b");
  EXPECT_EQ(osd.messages[0].duration, 5.0f);
  const std::optional<ScopedLogRecorder::Message> msg =
      log.Find(std::string("Automatic controller setup: ") + MOUSE_GUNCON_MESSAGE);
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->level, LOGLEVEL_INFO);

  // With the setting off, the user's pad is used as it is.
  m_settings.SetBoolValue("ControllerPorts", "AutomaticControllerSetup", false);
  // The second call has to drop the profile that the first one put in place, or Host would still
  // read GunCon.
  EXPECT_TRUE(System::UpdateGameSettingsLayer());
  EXPECT_EQ(Host::GetStringSettingValue("Pad1", "Type"), "DigitalController");
}

/*
 * Drives the controller's serial exchange, bindings and settings directly and checks its answers,
 * motor output, messages and saved states. The fixture makes a controller for pad 0 and records
 * through global seams, which it resets before and after a test. A new controller is digital;
 * Reset, the Analog button, command 0x44 or a loaded state can switch it to analog mode, which
 * changes the ID and length of its answer. Configuration commands go between EnterConfigMode and
 * LeaveConfigMode, and a motor mapping made there acts on later polls.
 */
#include "core/input/negcon_rumble.h"

#include "common/memory_settings_interface.h"

#include "util/state_wrapper.h"

#include "core/input/analog_controller.h"
#include "core/seams/controller_seams.h"
#include "core/seams/link_seams.h"
#include "core/system/setting_info.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include "support/pad_exchange.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace
{
using Bytes = std::vector<u8>;

class NeGconRumbleTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ControllerSeams::Reset();
    ControllerSeams::record = true;
    // This and the setting below have to be false for a reset to force analog mode, which several
    // tests depend on.
    ControllerSeams::unknown_game = false;
    g_settings.controller_disable_analog_mode_forcing = false;
    m_pad = NeGconRumble::Create(0);
  }

  void TearDown() override
  {
    // The controller goes first, so whatever it still reports while being destroyed is not carried
    // into the next test's records.
    m_pad.reset();
    ControllerSeams::Reset();
  }

  // Loads from an interface that holds nothing but the given keys, so a key left out takes the
  // loader's default.
  void Load(std::initializer_list<std::pair<const char*, const char*>> values = {})
  {
    MemorySettingsInterface si;
    for (const auto& [key, value] : values)
      si.SetStringValue("Pad1", key, value);
    m_pad->LoadSettings(si, "Pad1", false);
  }

  // Nine bytes fit the analog answer. In digital mode the answer ends after five.
  Bytes Poll() { return Transact(*m_pad, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}).out; }

  // The length of 0x43 follows the mode: nine bytes in analog mode, five in digital. The fourth
  // byte is 1 to enter and 0 to leave.
  void EnterConfigMode()
  {
    if (m_pad->InAnalogMode())
      Transact(*m_pad, {0x01, 0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    else
      Transact(*m_pad, {0x01, 0x43, 0x00, 0x01, 0x00});
  }
  // Nine bytes whatever mode comes next, as answers in configuration mode have that length.
  void LeaveConfigMode() { Transact(*m_pad, {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}); }

  std::unique_ptr<NeGconRumble> m_pad;
};
} // namespace

TEST_F(NeGconRumbleTest, RowsOfTheType)
{
  const Controller::ControllerInfo* info = Controller::GetControllerInfo(ControllerType::NeGconRumble);
  ASSERT_EQ(info, &NeGconRumble::INFO);
  EXPECT_STREQ(info->name, "NeGconRumble");
  EXPECT_STREQ(info->display_name, "NeGcon with Rumble");
  EXPECT_EQ(info->vibration_caps, 1u);
  ASSERT_EQ(info->num_bindings, 14u);
  EXPECT_STREQ(info->bindings[7].name, "I");
  EXPECT_EQ(info->bindings[7].bind_index, NeGconRumble::FIRST_AXIS_BIND);
  EXPECT_STREQ(info->bindings[13].name, "Analog");
  EXPECT_EQ(info->bindings[13].bind_index, NeGconRumble::ANALOG_BIND);
  EXPECT_EQ(info->bindings[13].generic_mapping, GenericInputBinding::Analog);
  ASSERT_EQ(info->num_settings, 2u);
  EXPECT_STREQ(info->settings[0].name, "SteeringDeadzone");
  EXPECT_STREQ(info->settings[1].name, "SteeringSensitivity");

  EXPECT_EQ(Controller::Create(ControllerType::NeGconRumble, 2)->GetType(), ControllerType::NeGconRumble);
}

TEST_F(NeGconRumbleTest, AnswersByMode)
{
  // A new controller is digital; a reset with a known game forces analog mode, with the neGcon's ID.
  Exchange ex = Transact(*m_pad, {0x01, 0x42, 0x00, 0x00, 0x00});
  EXPECT_EQ(ex.out, (Bytes{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
  EXPECT_EQ(ex.ack, (std::vector<bool>{true, true, true, true, false}));

  m_pad->Reset();
  ASSERT_TRUE(m_pad->InAnalogMode());
  ex = Transact(*m_pad, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(ex.out, (Bytes{0xFF, 0x23, 0x5A, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(ex.ack[7]);
  EXPECT_FALSE(ex.ack[8]);

  // Steering, I, II and L in that order; Start (bind 0) is bit 3 with no stick-to-button mask.
  m_pad->SetBindState(NeGconRumble::STEERING_RIGHT_BIND, 1.0f);
  m_pad->SetBindState(NeGconRumble::FIRST_AXIS_BIND + 0, 0.5f);
  m_pad->SetBindState(NeGconRumble::FIRST_AXIS_BIND + 1, 1.0f);
  m_pad->SetBindState(NeGconRumble::FIRST_AXIS_BIND + 2, 0.25f);
  m_pad->SetBindState(0, 1.0f);
  // Start clears bit 3, which turns 0xFF into 0xF7. Full right is 0xFF, 0.5 gives 127 (0x7F) from
  // 127.5 with the fraction dropped, 1.0 gives 0xFF, and 0.25 gives 63 (0x3F) from 63.75.
  EXPECT_EQ(Poll(), (Bytes{0xFF, 0x23, 0x5A, 0xF7, 0xFF, 0xFF, 0x7F, 0xFF, 0x3F}));
  // The same four axis bytes with steering lowest: 0xFF, 0x7F, 0xFF and 0x3F make 0x3FFF7FFF.
  EXPECT_EQ(m_pad->GetAnalogInputBytes(), 0x3FFF7FFFu);
  // A pressed button is a set bit here, while it is a cleared bit in the answer to a poll.
  EXPECT_EQ(m_pad->GetButtonStateBits(), 1u << 3);
  EXPECT_EQ(m_pad->GetBindState(0), 1.0f);
  EXPECT_EQ(m_pad->GetBindState(NeGconRumble::STEERING_RIGHT_BIND), 1.0f);
  // The axis is kept as a byte, so 0.5 comes back as 127 / 255.
  EXPECT_FLOAT_EQ(m_pad->GetBindState(NeGconRumble::FIRST_AXIS_BIND), 127.0f / 255.0f);

  // The mode never touches the pads' analog-mode LEDs.
  m_pad->SetBindState(NeGconRumble::ANALOG_BIND, 1.0f);
  EXPECT_FALSE(m_pad->InAnalogMode());
  m_pad.reset();
  EXPECT_TRUE(ControllerSeams::leds.empty());
}

TEST_F(NeGconRumbleTest, ResetWithoutForcingStaysDigital)
{
  // A game the database does not know: digital, silently.
  LinkSeams::OSDRecorder osd;
  ControllerSeams::unknown_game = true;
  m_pad->Reset();
  EXPECT_FALSE(m_pad->InAnalogMode());
  EXPECT_TRUE(osd.messages.empty());

  // A game setting that disables the forcing says so.
  ControllerSeams::unknown_game = false;
  g_settings.controller_disable_analog_mode_forcing = true;
  m_pad->Reset();
  // Put back before the checks, as the setting is global and a failed ASSERT leaves the test at
  // once.
  g_settings.controller_disable_analog_mode_forcing = false;
  EXPECT_FALSE(m_pad->InAnalogMode());
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "Controller0AnalogMode");
  EXPECT_EQ(osd.messages[0].duration, 10.0f);
}

TEST_F(NeGconRumbleTest, SteeringDeadzoneDefaultsToTheLoadersValue)
{
  // The row shows 0 while the loader's default is 0.1; the controller uses the loader's.
  EXPECT_STREQ(NeGconRumble::INFO.settings[0].default_value, "0.00f");
  Load();
  EXPECT_FLOAT_EQ(m_pad->GetSteeringDeadzone(), 0.1f);

  static constexpr struct
  {
    std::string_view deadzone, sensitivity;
    float left, right;
    // 127 is the centre. The halves round differently so that both ends are reached: full left is
    // 127 - (255 >> 1) = 0 and full right is 127 + ((255 + 1) >> 1) = 255. The 12 in the row for
    // 0.05 is 12.75 with the fraction dropped, which gives 127 + 6 = 133 = 0x85.
    u8 steering;
  } cases[] = {
      {"", "", 0.0f, 0.05f, 0x7F}, // below the default deadzone
      {"", "", 0.0f, 1.0f, 0xFF},   {"", "", 1.0f, 0.0f, 0x00}, {"", "", 0.5f, 0.0f, 0x40}, // 127 - (127 >> 1)
      {"0", "", 0.0f, 0.05f, 0x85},                                                         // 127 + ((12 + 1) >> 1)
      {"", "2", 0.0f, 0.25f, 0xBF}, // 0.5 after the sensitivity: 127 + ((127 + 1) >> 1)
      {"", "2", 0.0f, 0.04f, 0x7F}, // 0.08 is still inside the deadzone
  };
  for (const auto& c : cases)
  {
    // A new controller for each case, so no input or setting carries over from the one before.
    m_pad = NeGconRumble::Create(0);
    MemorySettingsInterface si;
    // The key is written when the case gives a value; otherwise the loader's default applies.
    if (!c.deadzone.empty())
      si.SetStringValue("Pad1", "SteeringDeadzone", std::string(c.deadzone).c_str());
    if (!c.sensitivity.empty())
      si.SetStringValue("Pad1", "SteeringSensitivity", std::string(c.sensitivity).c_str());
    m_pad->LoadSettings(si, "Pad1", false);
    m_pad->SetBindState(NeGconRumble::STEERING_LEFT_BIND, c.left);
    m_pad->SetBindState(NeGconRumble::STEERING_RIGHT_BIND, c.right);
    EXPECT_EQ(m_pad->GetAxis(NeGconRumble::Axis::Steering), c.steering)
        << c.deadzone << "/" << c.sensitivity << " " << c.left << " " << c.right;
  }

  // A sensitivity that is not a number leaves the half at 0 rather than converting NaN to a byte.
  Load({{"SteeringDeadzone", "0"}, {"SteeringSensitivity", "nan"}});
  m_pad->SetBindState(NeGconRumble::STEERING_RIGHT_BIND, 1.0f);
  EXPECT_EQ(m_pad->GetAxis(NeGconRumble::Axis::Steering), 0x7F);
}

TEST_F(NeGconRumbleTest, ConfigurationCommands)
{
  EnterConfigMode();
  static const struct
  {
    std::vector<u8> in;
    Bytes out;
  } cases[] = {
      {{0x01, 0x4C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}},
      {{0x01, 0x4C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
      {{0x01, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xF3, 0x5A, 0x01, 0x02, 0x00, 0x02, 0x01, 0x00}},
      {{0x01, 0x47, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
      {{0x01, 0x46, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x14}},
  };
  for (const auto& c : cases)
  {
    Exchange ex;
    for (const u8 in : c.in)
    {
      // Starts at 0, so the 0xFF expected for the first byte has to come from the controller.
      u8 out = 0;
      ex.ack.push_back(m_pad->Transfer(in, &out));
      ex.out.push_back(out);
    }
    EXPECT_EQ(ex.out, c.out) << static_cast<u32>(c.in[1]);
    EXPECT_FALSE(ex.ack.back());
  }

  // 0x44 sets analog mode and locks the Analog button; the game's mode then answers with the neGcon's ID.
  Transact(*m_pad, {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00});
  LeaveConfigMode();
  EXPECT_TRUE(m_pad->InAnalogMode());
  // Recording starts after the mode change, so the single message belongs to the refused button
  // press.
  LinkSeams::OSDRecorder osd;
  m_pad->SetBindState(NeGconRumble::ANALOG_BIND, 1.0f);
  EXPECT_TRUE(m_pad->InAnalogMode());
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].text, "Controller 1 is locked to analog mode by the game.");
  EXPECT_EQ(Poll()[1], 0x23);
}

TEST_F(NeGconRumbleTest, MotorsReachTheInputManager)
{
  // Outside DualShock mode the digital poll drives the small motor.
  ControllerSeams::vibration.clear();
  // With nothing mapped, the parameters 0x40 and 0x01 run the small motor at full strength.
  Transact(*m_pad, {0x01, 0x42, 0x00, 0x40, 0x01});
  EXPECT_EQ(m_pad->GetMotorState(NeGconRumble::SMALL_MOTOR), 0xFF);
  ASSERT_EQ(ControllerSeams::vibration.size(), 1u);
  // The tuple holds the pad, the large motor's strength and the small motor's strength.
  EXPECT_EQ(ControllerSeams::vibration.back(), (std::tuple<u32, float, float>(0, 0.0f, 1.0f)));

  // Mapped through 0x4D: parameter 0 drives the small motor, parameter 1 the large one, with the vibration bias.
  Load({{"VibrationBias", "300"}});
  EnterConfigMode();
  // The parameters 0x00 and 0x01 are the new mapping. The six 0xFF bytes answered are the old one,
  // in which nothing was mapped.
  EXPECT_EQ(Transact(*m_pad, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}).out,
            (Bytes{0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  LeaveConfigMode();
  ControllerSeams::vibration.clear();
  // Parameter 0 is 0x00 and parameter 1 is 0x01, so the small motor stays off and the large one
  // gets the raw value 1, which the bias then lifts to full strength.
  Transact(*m_pad, {0x01, 0x42, 0x00, 0x00, 0x01});
  EXPECT_EQ(m_pad->GetMotorState(NeGconRumble::SMALL_MOTOR), 0x00);
  EXPECT_EQ(m_pad->GetMotorState(NeGconRumble::LARGE_MOTOR), 0x01);
  ASSERT_FALSE(ControllerSeams::vibration.empty());
  // A bias above 255 is taken as 255: any running motor is at full strength.
  EXPECT_EQ(ControllerSeams::vibration.back(), (std::tuple<u32, float, float>(0, 1.0f, 0.0f)));

  // A reset turns the motors off.
  m_pad->Reset();
  EXPECT_EQ(ControllerSeams::vibration.back(), (std::tuple<u32, float, float>(0, 0.0f, 0.0f)));
}

TEST_F(NeGconRumbleTest, AnalogToggleWaitsForTheExchange)
{
  u8 out;
  m_pad->Transfer(0x01, &out);
  m_pad->Transfer(0x42, &out);
  // Pressed two bytes into a poll. The switch waits for the end of the exchange, so the answer
  // does not change its ID and length halfway.
  m_pad->SetBindState(NeGconRumble::ANALOG_BIND, 1.0f);
  EXPECT_FALSE(m_pad->InAnalogMode());
  m_pad->ResetTransferState();
  EXPECT_TRUE(m_pad->InAnalogMode());
  // 0.4 counts as a release and not as a second press, which would switch back to digital mode.
  m_pad->SetBindState(NeGconRumble::ANALOG_BIND, 0.4f);
  EXPECT_TRUE(m_pad->InAnalogMode());
}

TEST_F(NeGconRumbleTest, StateSavedMidExchangeRestartsIt)
{
  m_pad->Reset();
  m_pad->SetBindState(NeGconRumble::FIRST_AXIS_BIND, 1.0f);
  m_pad->SetBindState(4, 1.0f); // Left, bit 7
  u8 out;
  m_pad->Transfer(0x01, &out);
  m_pad->Transfer(0x42, &out);
  // Three bytes into a poll, so the state is saved with a command in progress.
  m_pad->Transfer(0x00, &out);

  std::vector<u8> buffer(256);
  StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, System::SAVE_STATE_VERSION);
  ASSERT_TRUE(m_pad->DoState(sw, true));
  // Cut to the bytes written, so the reader's end position can be compared with the buffer's size.
  buffer.resize(sw.GetPosition());

  const struct
  {
    // With input applied the saved press of Left returns and clears bit 7 (0x7F). Without it the
    // new controller keeps its own released buttons (0xFF).
    bool apply_input;
    u8 buttons_low;
  } cases[] = {{true, 0x7F}, {false, 0xFF}};
  for (const auto& c : cases)
  {
    auto other = NeGconRumble::Create(0);
    StateWrapper rd(std::span<const u8>(buffer), StateWrapper::Mode::Read, System::SAVE_STATE_VERSION);
    ASSERT_TRUE(other->DoState(rd, c.apply_input));
    EXPECT_EQ(rd.GetPosition(), buffer.size());
    EXPECT_TRUE(other->InAnalogMode());
    // The next byte is taken as the start of a new exchange; the analog bytes are not saved.
    const Bytes poll = Transact(*other, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}).out;
    // The first axis was at 1.0 when the state was saved, so its byte, the second last but one,
    // would be 0xFF if the state carried it.
    EXPECT_EQ(poll, (Bytes{0xFF, 0x23, 0x5A, c.buttons_low, 0xFF, 0x80, 0x00, 0x00, 0x00})) << c.apply_input;
  }
}

namespace
{
// The fields a state of the version holds, as that version wrote them.
std::vector<u8> WriteOldState(u32 version, u8 large, u8 small)
{
  std::vector<u8> buffer(256);
  StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, version);
  bool analog = true, dualshock = true, config = false;
  sw.Do(&analog);
  sw.Do(&dualshock);
  sw.Do(&config);
  // The fields follow the layout and not the order in which versions gained them: the one from
  // version 55 stands before the one from 44.
  if (version >= 55)
  {
    u8 status = 0x00;
    sw.Do(&status);
  }
  if (version >= 44)
  {
    // Pressed buttons are cleared bits, so this is one button held, at bit 14.
    u16 buttons = 0xBFFF;
    sw.Do(&buttons);
  }
  u8 command = 2; // mid-poll
  sw.Do(&command);
  if (version >= 45)
  {
    // Parameter 0 drives the small motor and parameter 1 the large one. The two indices below give
    // the same mapping from the motors' side.
    u8 config_bytes[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    sw.DoBytes(config_bytes, sizeof(config_bytes));
    s32 large_index = 1, small_index = 0;
    sw.Do(&large_index);
    sw.Do(&small_index);
    bool queued = false;
    sw.Do(&queued);
  }
  sw.Do(&large);
  sw.Do(&small);
  EXPECT_FALSE(sw.HasError());
  buffer.resize(sw.GetPosition());
  return buffer;
}
} // namespace

TEST_F(NeGconRumbleTest, LoadsOlderStates)
{
  static constexpr struct
  {
    // Version 43 has no buttons, 44 adds them, 54 also has the motor mapping and 55 the status
    // byte. A field the layout lacks loads as released buttons (0xFFFF), unmapped motors or a
    // status of 0x5A.
    u32 version;
    u16 buttons;        // after loading with input state
    u8 status;          // second byte of the next answer
    bool mapped_rumble; // 0x42 parameters drive the mapped motors
  } cases[] = {
      {43, 0xFFFF, 0x5A, false},
      {44, 0xBFFF, 0x5A, false},
      {54, 0xBFFF, 0x5A, true},
      {55, 0xBFFF, 0x00, true},
      {System::SAVE_STATE_VERSION, 0xBFFF, 0x00, true},
  };
  for (const auto& c : cases)
  {
    // Back to a digital controller, so each load changes the mode and posts its message.
    m_pad = NeGconRumble::Create(0);
    LinkSeams::OSDRecorder osd;
    const std::vector<u8> data = WriteOldState(c.version, 0x40, 0x00);
    StateWrapper sw(std::span<const u8>(data), StateWrapper::Mode::Read, c.version);
    ASSERT_TRUE(m_pad->DoState(sw, true)) << c.version;
    // The reader has to take exactly the fields written for that version. A field too many or too
    // few would leave the position off the end.
    EXPECT_EQ(sw.GetPosition(), data.size()) << c.version;
    EXPECT_TRUE(m_pad->InAnalogMode());
    EXPECT_EQ(m_pad->GetMotorState(NeGconRumble::LARGE_MOTOR), 0x40);
    // The mode changed from the created controller's: announced for 5 s.
    ASSERT_EQ(osd.messages.size(), 1u) << c.version;
    EXPECT_EQ(osd.messages[0].key, "Controller0AnalogMode");
    EXPECT_EQ(osd.messages[0].text, "Controller 1 switched to analog mode.");
    EXPECT_EQ(osd.messages[0].duration, 5.0f);

    // The command in progress is dropped: a fresh poll answers from the start.
    const Bytes poll = Transact(*m_pad, {0x01, 0x42, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}).out;
    EXPECT_EQ(poll[1], 0x23) << c.version;
    EXPECT_EQ(poll[2], c.status) << c.version;
    // The low byte comes first, so 0xBFFF arrives as 0xFF and then 0xBF.
    EXPECT_EQ(static_cast<u16>(poll[3] | (poll[4] << 8)), c.buttons) << c.version;
    EXPECT_EQ(m_pad->GetMotorState(NeGconRumble::SMALL_MOTOR), c.mapped_rumble ? 0xFF : 0x00) << c.version;
  }
}

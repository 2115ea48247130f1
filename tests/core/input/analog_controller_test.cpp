/*
 * Feeds command bytes to a pad on port 0 and checks what it answers, which bytes it acknowledges,
 * and what happens to its mode, motors and messages. A new pad is digital until it is reset or
 * switched. State runs on from one exchange to the next, so a test that enters configuration mode
 * has to leave it before a normal poll. The seams and g_settings are globals shared by the tests
 * and are set before the pad exists. The last two tests load saved states into a new pad.
 */
#include "core/input/analog_controller.h"

#include "common/memory_settings_interface.h"

#include "util/state_wrapper.h"

#include "core/seams/controller_seams.h"
#include "core/seams/link_seams.h"
#include "core/system/setting_info.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include "support/pad_exchange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using Bytes = std::vector<u8>;

class AnalogControllerTest : public ::testing::Test
{
protected:
  // Reset on the seams comes first so that the values set after it stand. With the game known and
  // forcing allowed, a later m_pad->Reset() comes up in analog mode, which EnterAnalogMode relies
  // on.
  void SetUp() override
  {
    ControllerSeams::Reset();
    ControllerSeams::record = true;
    ControllerSeams::unknown_game = false;
    g_settings.controller_disable_analog_mode_forcing = false;
    m_pad = AnalogController::Create(0);
  }

  void TearDown() override
  {
    m_pad.reset();
    ControllerSeams::Reset();
  }

  // Keys pile up in m_si for the length of a test, so a deadzone set by one call still holds when
  // the next call sets another key and loads the section again.
  void Configure(const char* key, const char* value)
  {
    m_si.SetStringValue("Pad1", key, value);
    m_pad->LoadSettings(m_si, "Pad1", false);
  }

  void EnterAnalogMode()
  {
    m_pad->Reset();
    ASSERT_TRUE(m_pad->InAnalogMode());
  }

  // The length has to match the current mode. The low digit of the id byte counts the 16-bit words
  // after the three header bytes, so 0x41 means 3 + 2 = 5 bytes and 0x73 means 3 + 6 = 9.
  void EnterConfigMode()
  {
    if (m_pad->InAnalogMode())
      Transact(*m_pad, {0x01, 0x43, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    else
      Transact(*m_pad, {0x01, 0x43, 0x00, 0x01, 0x00});
  }
  // Works only from configuration mode, where the id is 0xF3 and an exchange takes 9 bytes, even
  // for a pad that was digital before.
  void LeaveConfigMode() { Transact(*m_pad, {0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}); }

  Bytes Poll() { return Transact(*m_pad, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}).out; }

  MemorySettingsInterface m_si;
  std::unique_ptr<AnalogController> m_pad;
};

} // namespace

TEST_F(AnalogControllerTest, AnswersByMode)
{
  Exchange ex = Transact(*m_pad, {0x01, 0x42, 0x00, 0x00, 0x00});
  EXPECT_EQ(ex.out, (Bytes{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
  EXPECT_EQ(ex.ack, (std::vector<bool>{true, true, true, true, false}));

  EnterAnalogMode();
  ex = Transact(*m_pad, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(ex.out, (Bytes{0xFF, 0x73, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80}));
  EXPECT_EQ(ex.ack.back(), false);
  EXPECT_EQ(ex.ack[7], true);

  // One stick moved: both of its axes rest at 0x7F, the other stick still reads 0x80.
  m_pad->SetBindState(AnalogController::HALF_AXIS_BIND_START + static_cast<u32>(AnalogController::HalfAxis::LRight),
                      0.5f);
  m_pad->SetBindState(AnalogController::HALF_AXIS_BIND_START + static_cast<u32>(AnalogController::HalfAxis::LRight),
                      0.0f);
  EXPECT_EQ(Poll(), (Bytes{0xFF, 0x73, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0x7F, 0x7F}));
}

TEST_F(AnalogControllerTest, ResetWithoutForcingStaysDigital)
{
  // Only a game setting that disabled the forcing says so; a game the database does not know starts digital
  // without a message.
  static constexpr struct
  {
    bool unknown_game;
    bool disabled_by_database;
    bool message;
  } cases[] = {{true, false, false}, {false, true, true}, {true, true, true}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.unknown_game);
    LinkSeams::OSDRecorder osd;
    ControllerSeams::unknown_game = c.unknown_game;
    g_settings.controller_disable_analog_mode_forcing = c.disabled_by_database;
    m_pad->Reset();
    EXPECT_FALSE(m_pad->InAnalogMode());
    if (!c.message)
    {
      EXPECT_TRUE(osd.messages.empty());
      continue;
    }
    ASSERT_EQ(osd.messages.size(), 1u);
    EXPECT_EQ(osd.messages[0].key, "Controller0AnalogMode");
    EXPECT_EQ(osd.messages[0].text,
              "Analog mode forcing is disabled by game settings. Controller will start in digital mode.");
    EXPECT_EQ(osd.messages[0].duration, 10.0f);
  }
  g_settings.controller_disable_analog_mode_forcing = false;
}

TEST_F(AnalogControllerTest, ConfigurationCommands)
{
  // The fourth byte picks the variant of 0x46, 0x47 and 0x4C, so the two rows of each pair differ
  // only in bytes answered after it. The last row polls a pad that is still digital: configuration
  // mode answers with stick bytes all the same.
  static const struct
  {
    Bytes command;
    Bytes answer;
  } cases[] = {
      {{0x01, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xF3, 0x5A, 0x01, 0x02, 0x00, 0x02, 0x01, 0x00}},
      {{0x01, 0x46, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A}},
      {{0x01, 0x46, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x14}},
      {{0x01, 0x47, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
      {{0x01, 0x47, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {{0x01, 0x4C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}},
      {{0x01, 0x4C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00}},
      {{0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80}},
  };

  const Exchange enter = Transact(*m_pad, {0x01, 0x43, 0x00, 0x01, 0x00});
  // The command that enters configuration mode is itself answered in the old mode, as a digital
  // poll; 0xF3 begins with the next exchange.
  EXPECT_EQ(enter.out, (Bytes{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
  for (const auto& c : cases)
  {
    Exchange ex;
    // The bytes go straight to Transfer with no reset between rows, so a row can only pass if the
    // one before ended its exchange on the ninth byte.
    for (const u8 in : c.command)
    {
      u8 out = 0;
      ex.ack.push_back(m_pad->Transfer(in, &out));
      ex.out.push_back(out);
    }
    EXPECT_EQ(ex.out, c.answer) << std::hex << static_cast<u32>(c.command[1]);
    EXPECT_FALSE(ex.ack.back());
  }

  // An unknown command is refused; the next exchange works.
  EXPECT_EQ(Transact(*m_pad, {0x01, 0x50}).ack, (std::vector<bool>{true, false}));
  m_pad->ResetTransferState();

  // 0x44 01 switches to analog mode; leaving configuration mode then answers 0x73.
  Transact(*m_pad, {0x01, 0x44, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00});
  LeaveConfigMode();
  EXPECT_TRUE(m_pad->InAnalogMode());
  EXPECT_EQ(Poll()[1], 0x73);
}

TEST_F(AnalogControllerTest, MappedRumble)
{
  Configure("VibrationBias", "8");
  EnterConfigMode();
  // The six bytes after the header are the map: a place holding 0x00 drives the small motor, 0x01
  // the large one, 0xFF none. The answer is the map being replaced, here all 0xFF as nothing was
  // mapped yet.
  const Exchange map = Transact(*m_pad, {0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_EQ(map.out, (Bytes{0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  LeaveConfigMode();

  ControllerSeams::vibration.clear();
  // The pad is still digital, so the poll has two parameter bytes. Place 0 drives the small motor,
  // where 0x01 becomes 0xFF; place 1 drives the large motor, which takes 0x80 as it is.
  Transact(*m_pad, {0x01, 0x42, 0x00, 0x01, 0x80});
  EXPECT_EQ(m_pad->GetMotorState(AnalogController::SMALL_MOTOR), 0xFF);
  EXPECT_EQ(m_pad->GetMotorState(AnalogController::LARGE_MOTOR), 0x80);
  ASSERT_FALSE(ControllerSeams::vibration.empty());
  const auto [pad, large, small] = ControllerSeams::vibration.back();
  EXPECT_EQ(pad, 0u);
  EXPECT_FLOAT_EQ(large, AnalogController::GetMotorIntensity(0x80, 8));
  EXPECT_EQ(small, 1.0f);

  // The map read back holds what was written.
  EnterConfigMode();
  EXPECT_EQ(Transact(*m_pad, {0x01, 0x4D, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}).out,
            (Bytes{0xFF, 0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Both motors unmapped now: they are turned off.
  EXPECT_EQ(m_pad->GetMotorState(AnalogController::SMALL_MOTOR), 0);
  EXPECT_EQ(m_pad->GetMotorState(AnalogController::LARGE_MOTOR), 0);
}

TEST_F(AnalogControllerTest, DigitalRumbleOutsideDualShockMode)
{
  // The rows fit one rule: the small motor runs when the top two bits of the first byte are 01 and
  // bit 0 of the second is set. So 0x40 and 0x7F pass, 0x80 does not, and 0x02 as the second byte
  // fails. All rows share one pad, so an off row after an on row also shows the motor stopping.
  static constexpr struct
  {
    u8 first, second;
    u8 small;
  } cases[] = {{0x40, 0x01, 0xFF}, {0x00, 0x01, 0x00}, {0x7F, 0x01, 0xFF}, {0x80, 0x01, 0x00}, {0x40, 0x02, 0x00}};
  for (const auto& c : cases)
  {
    Transact(*m_pad, {0x01, 0x42, 0x00, c.first, c.second});
    EXPECT_EQ(m_pad->GetMotorState(AnalogController::SMALL_MOTOR), c.small) << static_cast<u32>(c.first);
    EXPECT_EQ(m_pad->GetMotorState(AnalogController::LARGE_MOTOR), 0);
  }
}

TEST_F(AnalogControllerTest, MotorIntensityCurve)
{
  EXPECT_EQ(AnalogController::GetMotorIntensity(0, 8), 0.0f);
  // 255 + 8 is held at 255; the cubic below would give about 1.1 for 263.
  EXPECT_FLOAT_EQ(AnalogController::GetMotorIntensity(255, 8), 1.0f);
  EXPECT_FLOAT_EQ(AnalogController::GetMotorIntensity(247, 8), 1.0f); // the bias comes first: 247 + 8 = 255
  EXPECT_LT(AnalogController::GetMotorIntensity(247, 0), 1.0f);
  // 0x80 + 8 = 0x88, or 136, goes into the curve and gives about 0.219, well under the 0.53 of a
  // straight 136 / 255.
  const double x = 0x88;
  const double expected =
      (0.006474549734772402 * x * x * x - 1.258165252213538 * x * x + 156.82454281087692 * x + 3.637978807091713e-11) /
      65535.0;
  EXPECT_FLOAT_EQ(AnalogController::GetMotorIntensity(0x80, 8), static_cast<float>(expected));
}

TEST_F(AnalogControllerTest, AnalogButtonToggleAndLock)
{
  const u32 analog = static_cast<u32>(AnalogController::Button::Analog);
  {
    LinkSeams::OSDRecorder osd;
    // Each SetBindState of 1.0 on this button toggles the mode, with no release needed in between.
    // The message key counts ports from 0 and the text from 1.
    m_pad->SetBindState(analog, 1.0f);
    EXPECT_TRUE(m_pad->InAnalogMode());
    ASSERT_EQ(osd.messages.size(), 1u);
    EXPECT_EQ(osd.messages[0].key, "analog_mode_toggle_0");
    EXPECT_EQ(osd.messages[0].text, "Controller 1 switched to analog mode.");
    EXPECT_EQ(osd.messages[0].duration, 2.0f);
  }

  // Pressed during an exchange: the toggle waits for its end.
  m_pad->SetBindState(analog, 1.0f);
  EXPECT_FALSE(m_pad->InAnalogMode());
  u8 out;
  // The first byte opens an exchange. A press is then only remembered, since the length and layout
  // of the answer depend on the mode; ResetTransferState ends the exchange and carries out the
  // waiting toggle.
  m_pad->Transfer(0x01, &out);
  m_pad->SetBindState(analog, 1.0f);
  EXPECT_FALSE(m_pad->InAnalogMode());
  m_pad->ResetTransferState();
  EXPECT_TRUE(m_pad->InAnalogMode());

  // Locked by the game: only the message.
  EnterConfigMode();
  Transact(*m_pad, {0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00});
  LeaveConfigMode();
  LinkSeams::OSDRecorder osd;
  m_pad->SetBindState(analog, 1.0f);
  EXPECT_TRUE(m_pad->InAnalogMode());
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "Controller0AnalogMode");
  EXPECT_EQ(osd.messages[0].text, "Controller 1 is locked to analog mode by the game.");
  EXPECT_EQ(osd.messages[0].duration, 5.0f);
}

TEST_F(AnalogControllerTest, ButtonDeadzoneAndStickButtons)
{
  Configure("ButtonDeadzone", "0.25");
  const u32 cross = static_cast<u32>(AnalogController::Button::Cross);
  // A value equal to the deadzone counts as pressed, and 0.25 is exact as a float, so that row
  // doesn't hang on rounding. 0.24 follows a pressed row to show that the button lets go below the
  // deadzone.
  static constexpr struct
  {
    float value;
    bool pressed;
  } cases[] = {{0.2f, false}, {0.25f, true}, {0.24f, false}, {1.0f, true}};
  for (const auto& c : cases)
  {
    m_pad->SetBindState(cross, c.value);
    EXPECT_EQ(m_pad->GetBindState(cross), c.pressed ? 1.0f : 0.0f) << c.value;
  }
  // Cross must be up, or its bit would show in GetButtonStateBits below.
  m_pad->SetBindState(cross, 0.0f);

  // Right stick fully left in digital mode presses L1 in the report only.
  Configure("AnalogShoulderButtons", "1");
  m_pad->SetBindState(AnalogController::HALF_AXIS_BIND_START + static_cast<u32>(AnalogController::HalfAxis::RLeft),
                      1.0f);
  EXPECT_EQ(m_pad->GetAxis(AnalogController::Axis::RightX), 0x00);
  const Bytes poll = Transact(*m_pad, {0x01, 0x42, 0x00, 0x00, 0x00}).out;
  EXPECT_EQ(poll[4], 0xFB); // bit 10 (L1) is bit 2 of the high byte
  EXPECT_EQ(m_pad->GetButtonStateBits(), 0u);
}

TEST_F(AnalogControllerTest, SettingsLoaderClamps)
{
  // Sensitivity clamps at 3.0 although its row shows 2.00 as the maximum. One that is not a number leaves the half
  // at 0 (the stick keeps its rest) instead of converting NaN to a byte.
  const SettingInfo* row = nullptr;
  for (u32 i = 0; i < AnalogController::INFO.num_settings; i++)
  {
    if (std::string_view(AnalogController::INFO.settings[i].name) == "AnalogSensitivity")
      row = &AnalogController::INFO.settings[i];
  }
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->max_value, "2.00f");
  EXPECT_EQ(AnalogController::INFO.num_bindings, 25u);
  EXPECT_EQ(AnalogController::INFO.num_settings, 10u);

  // 3.0 * 0.25 = 0.75 of the way gives 0xDF = 223, or 127 + 96. Without the clamp, 5.0 would make
  // it 1.25 and push the axis to full scale. 0.001 is raised to 0.01, too little to leave 0x80, so
  // lx alone can't tell that row from the nan one.
  static constexpr struct
  {
    const char* sensitivity;
    float value;
    u8 lx; // LRight at that value
  } cases[] = {{"5.0", 0.25f, 0xDF}, {"3.0", 0.25f, 0xDF}, {"0.001", 1.0f, 0x80}, {"1.0", 0.5f, 0xBF},
               {"inf", 0.25f, 0xDF}, {"-inf", 1.0f, 0x80}, {"nan", 1.0f, 0x80}};
  for (const auto& c : cases)
  {
    // A stick that has moved rests at 0x7F, so each row needs a new pad to start from the
    // untouched 0x80.
    m_pad = AnalogController::Create(0);
    Configure("AnalogSensitivity", c.sensitivity);
    m_pad->SetBindState(AnalogController::HALF_AXIS_BIND_START + static_cast<u32>(AnalogController::HalfAxis::LRight),
                        c.value);
    EXPECT_EQ(m_pad->GetAxis(AnalogController::Axis::LeftX), c.lx) << c.sensitivity;
  }
  // Reads the pad the loop left behind, so the nan row must stay last.
  EXPECT_EQ(m_pad->GetBindState(AnalogController::HALF_AXIS_BIND_START +
                                static_cast<u32>(AnalogController::HalfAxis::LRight)),
            0.0f); // the "nan" case

  // A raw value past full scale is limited.
  m_pad = AnalogController::Create(0);
  m_pad->SetBindState(AnalogController::HALF_AXIS_BIND_START + static_cast<u32>(AnalogController::HalfAxis::LLeft),
                      32768.0f / 32767.0f);
  EXPECT_EQ(m_pad->GetAxis(AnalogController::Axis::LeftX), 0x00);
  EXPECT_EQ(m_pad->GetBindState(AnalogController::HALF_AXIS_BIND_START), 1.0f);
}

namespace
{
// The fields a state of the version holds, as that version wrote them.
std::vector<u8> WriteOldState(u32 version, bool analog, u16 buttons, u8 large, u8 small)
{
  // Larger than these fields need and cut to the bytes written at the end, so a loader that reads
  // too few or too many stops at a position other than data.size().
  std::vector<u8> buffer(256);
  StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, version);
  bool b = analog;
  sw.Do(&b);
  b = true; // DualShock mode
  sw.Do(&b);
  if (version >= 44)
  {
    b = false;
    sw.Do(&b);
  }
  b = false; // configuration mode
  sw.Do(&b);
  u8 reserved = 0;
  sw.Do(&reserved);
  if (version >= 55)
  {
    u8 status = 0x00;
    sw.Do(&status);
  }
  if (version >= 44)
    sw.Do(&buttons);
  u8 command = 2; // mid-poll
  sw.Do(&command);
  if (version >= 45)
  {
    u8 config[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    sw.DoBytes(config, sizeof(config));
    s32 large_index = 1, small_index = 0;
    sw.Do(&large_index);
    sw.Do(&small_index);
    bool queued = false;
    sw.Do(&queued);
  }
  sw.Do(&large);
  sw.Do(&small);
  if (version >= 92)
  {
    u32 step = 3, length = 8;
    sw.Do(&step);
    sw.Do(&length);
    u8 rx[8] = {}, tx[8] = {0x73, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80};
    sw.DoBytes(rx, sizeof(rx));
    sw.DoBytes(tx, sizeof(tx));
  }
  EXPECT_FALSE(sw.HasError());
  buffer.resize(sw.GetPosition());
  return buffer;
}
} // namespace

TEST_F(AnalogControllerTest, LoadsOlderStates)
{
  static constexpr struct
  {
    // The rows sit at the edges of the format: 43 has no buttons, 44 has them, 54 is the last
    // without the status byte, and 91 the last without the exchange in progress.
    u32 version;
    u16 buttons;        // after loading with input state
    u8 status;          // second byte of the next answer
    bool mapped_rumble; // 0x42 parameters drive the mapped motors
  } cases[] = {
      {43, 0xFFFF, 0x5A, false},
      {44, 0xBFFF, 0x5A, false},
      {54, 0xBFFF, 0x5A, true},
      {91, 0xBFFF, 0x00, true},
  };
  for (const auto& c : cases)
  {
    m_pad = AnalogController::Create(0);
    const std::vector<u8> data = WriteOldState(c.version, true, 0xBFFF, 0x40, 0x00);
    StateWrapper sw(std::span<const u8>(data), StateWrapper::Mode::Read, c.version);
    ASSERT_TRUE(m_pad->DoState(sw, true)) << c.version;
    EXPECT_EQ(sw.GetPosition(), data.size()) << c.version;
    EXPECT_TRUE(m_pad->InAnalogMode());
    // Checked before the poll, whose second parameter of 0x00 turns a mapped large motor off.
    EXPECT_EQ(m_pad->GetMotorState(AnalogController::LARGE_MOTOR), 0x40);

    // The command in progress is dropped: a fresh poll answers from the start.
    const Bytes poll = Transact(*m_pad, {0x01, 0x42, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}).out;
    EXPECT_EQ(poll[1], 0x73) << c.version;
    EXPECT_EQ(poll[2], c.status) << c.version;
    EXPECT_EQ(static_cast<u16>(poll[3] | (poll[4] << 8)), c.buttons) << c.version;
    EXPECT_EQ(m_pad->GetMotorState(AnalogController::SMALL_MOTOR), c.mapped_rumble ? 0xFF : 0x00) << c.version;
  }
}

TEST_F(AnalogControllerTest, StateRoundTripMidExchange)
{
  EnterAnalogMode();
  m_pad->SetBindState(static_cast<u32>(AnalogController::Button::Cross), 1.0f);
  u8 out;
  m_pad->Transfer(0x01, &out);
  m_pad->Transfer(0x42, &out);
  m_pad->Transfer(0x00, &out);

  // Saved after three bytes, with six to go. The state has to be written before the first pad
  // finishes, since that moves its transfer on; both pads must then give the same six bytes.
  std::vector<u8> buffer(256);
  StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, System::SAVE_STATE_VERSION);
  ASSERT_TRUE(m_pad->DoState(sw, true));
  buffer.resize(sw.GetPosition());

  const Exchange rest = Transact(*m_pad, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  auto other = AnalogController::Create(0);
  StateWrapper rd(std::span<const u8>(buffer), StateWrapper::Mode::Read, System::SAVE_STATE_VERSION);
  ASSERT_TRUE(other->DoState(rd, true));
  EXPECT_EQ(Transact(*other, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}).out, rest.out);
  // Index 1 of the rest is the high button byte. Cross is bit 14, so bit 6 there, and a held
  // button reads 0: 0xFF - 0x40 = 0xBF.
  EXPECT_EQ(rest.out[1], 0xBF); // Cross held
}

/*
 * Checks a stick controller that starts in analog mode, where it answers id 0x53 with four axis
 * bytes, and answers 0x41 without them in digital mode. Input goes in through SetBindState and
 * comes out through Transact, GetAxis or a saved state. Settings are loaded before the stick moves
 * that they should affect. The mode outlives a console reset and travels in the saved state.
 */
#include "core/input/analog_joystick.h"

#include "common/memory_settings_interface.h"

#include "util/state_wrapper.h"

#include "core/seams/link_seams.h"
#include "core/system/system.h"

#include "support/pad_exchange.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Bytes = std::vector<u8>;
constexpr u32 LRIGHT = AnalogJoystick::HALF_AXIS_BIND_START + 1;
} // namespace

TEST(AnalogJoystick, AnswersByMode)
{
  auto stick = AnalogJoystick::Create(0);
  Exchange ex = Transact(*stick, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  EXPECT_EQ(ex.out, (Bytes{0xFF, 0x53, 0x5A, 0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80}));
  EXPECT_EQ(ex.ack, (std::vector<bool>{true, true, true, true, true, true, true, true, false}));

  LinkSeams::OSDRecorder osd;
  stick->SetBindState(AnalogJoystick::MODE_BIND, 1.0f);
  EXPECT_FALSE(stick->InAnalogMode());
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "analog_mode_toggle_0");
  EXPECT_EQ(osd.messages[0].text, "Controller 1 switched to digital mode.");

  ex = Transact(*stick, {0x01, 0x42, 0x00, 0x00, 0x00});
  EXPECT_EQ(ex.out, (Bytes{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
  EXPECT_EQ(ex.ack.back(), false);

  // A console reset keeps the mode.
  stick->Reset();
  EXPECT_FALSE(stick->InAnalogMode());
}

TEST(AnalogJoystick, SticksAndDeadzone)
{
  auto stick = AnalogJoystick::Create(0);
  stick->SetBindState(LRIGHT, 0.1f);
  EXPECT_EQ(stick->GetAxis(AnalogJoystick::Axis::LeftX), 144); // 127 + ((33 + 1) >> 1)
  EXPECT_EQ(stick->GetAxis(AnalogJoystick::Axis::LeftY), 0x7F);

  MemorySettingsInterface si;
  si.SetFloatValue("Pad1", "AnalogDeadzone", 0.5f);
  stick->LoadSettings(si, "Pad1", false);
  // A value under the deadzone leaves the axis at rest, and one past it isn't stretched to start
  // from there: 0.5 jumps from 0x7F straight to 0xD4 = 212 = 127 + ((169 + 1) >> 1).
  static constexpr struct
  {
    float value;
    u8 lx;
  } cases[] = {{0.3f, 0x7F}, {0.37f, 0x7F}, {0.5f, 0xD4}, {1.0f, 0xFF}};
  for (const auto& c : cases)
  {
    stick->SetBindState(LRIGHT, c.value);
    EXPECT_EQ(stick->GetAxis(AnalogJoystick::Axis::LeftX), c.lx) << c.value;
  }
}

TEST(AnalogJoystick, StateKeepsModeAndInput)
{
  auto stick = AnalogJoystick::Create(0);
  stick->SetBindState(14, 1.0f);
  stick->SetBindState(LRIGHT, 1.0f);
  // Analog is the mode of a new stick, so this one is made digital to show that loading brings the
  // mode over.
  stick->SetBindState(AnalogJoystick::MODE_BIND, 1.0f);

  std::vector<u8> buffer(64);
  StateWrapper sw(std::span<u8>(buffer), StateWrapper::Mode::Write, System::SAVE_STATE_VERSION);
  ASSERT_TRUE(stick->DoState(sw, true));
  buffer.resize(sw.GetPosition());
  EXPECT_EQ(buffer.size(), 1u + 2u + 4u + 1u);

  auto other = AnalogJoystick::Create(0);
  LinkSeams::OSDRecorder osd;
  StateWrapper rd(std::span<const u8>(buffer), StateWrapper::Mode::Read, System::SAVE_STATE_VERSION);
  ASSERT_TRUE(other->DoState(rd, true));
  EXPECT_FALSE(other->InAnalogMode());
  // Loading turns the new stick from analog to digital, and that change brings up one message.
  EXPECT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(other->GetButtonStateBits(), 1u << 14);
  EXPECT_EQ(other->GetAnalogInputBytes(), stick->GetAnalogInputBytes());
}

TEST(AnalogJoystick, SensitivityFromSettings)
{
  // The loader limits the sensitivity to 0.01..3; a value that is not a number leaves the half at rest.
  static constexpr struct
  {
    const char* sensitivity;
    float value;
    u8 lx;
  } cases[] = {{"5.0", 0.25f, 0xDF}, {"inf", 0.25f, 0xDF}, {"0.001", 1.0f, 0x80}, {"nan", 1.0f, 0x7F}};
  for (const auto& c : cases)
  {
    auto stick = AnalogJoystick::Create(0);
    MemorySettingsInterface si;
    si.SetStringValue("Pad1", "AnalogSensitivity", c.sensitivity);
    stick->LoadSettings(si, "Pad1", false);
    stick->SetBindState(LRIGHT, c.value);
    EXPECT_EQ(stick->GetAxis(AnalogJoystick::Axis::LeftX), c.lx) << c.sensitivity;
    // 0x80 is one step off the rest at 0x7F: 0.01 * 255 gives 2, and 127 + ((2 + 1) >> 1) = 128.
    // So the bind state must be 0 for nan and above 0 for the other rows.
    EXPECT_EQ(stick->GetBindState(LRIGHT) == 0.0f, c.lx == 0x7F) << c.sensitivity;
  }
}

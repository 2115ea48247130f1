/*
 * Tests a NeGcon through its own interface: bind values go in, and the checks read either the
 * bytes of a poll or one converted axis byte. Configured builds a controller from in-memory
 * settings that hold only the keys a case names, so a case can vary one curve parameter by itself.
 */
#include "core/input/negcon.h"

#include "common/memory_settings_interface.h"

#include "support/pad_exchange.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{
std::vector<u8> Poll(Controller& c)
{
  return Transact(c, {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}).out;
}

std::unique_ptr<NeGcon> Configured(std::initializer_list<std::pair<const char*, float>> values)
{
  auto negcon = NeGcon::Create(0);
  MemorySettingsInterface si;
  for (const auto& [key, value] : values)
    si.SetFloatValue("Pad1", key, value);
  negcon->LoadSettings(si, "Pad1", false);
  return negcon;
}

constexpr u32 I_BIND = NeGcon::FIRST_AXIS_BIND;
} // namespace

TEST(NeGcon, AnswersAndSteering)
{
  auto negcon = NeGcon::Create(0);
  // Nine bytes in give nine out. Buttons are active low, so an untouched controller sends 0xFF
  // 0xFF; steering rests at 0x80, its middle, and the last three axes at 0.
  EXPECT_EQ(Poll(*negcon), (std::vector<u8>{0xFF, 0x23, 0x5A, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00}));

  static constexpr struct
  {
    float left, right;
    u8 steering;
  } cases[] = {{0.0f, 1.0f, 255}, {1.0f, 0.0f, 0}, {0.5f, 0.5f, 128}, {0.0f, 0.5f, 192}};
  // The halves pull one axis in opposite directions, and equal pulls of 0.5 cancel to 128. Both
  // are set on every pass because the controller keeps its state between cases.
  for (const auto& c : cases)
  {
    negcon->SetBindState(NeGcon::STEERING_LEFT_BIND, c.left);
    negcon->SetBindState(NeGcon::STEERING_RIGHT_BIND, c.right);
    EXPECT_EQ(negcon->GetAxis(NeGcon::Axis::Steering), c.steering) << c.left << " " << c.right;
  }

  negcon->SetBindState(NeGcon::STEERING_LEFT_BIND, 0.0f);
  negcon->SetBindState(NeGcon::STEERING_RIGHT_BIND, 1.0f);
  EXPECT_EQ(negcon->GetBindState(NeGcon::STEERING_RIGHT_BIND), 1.0f);
  EXPECT_EQ(negcon->GetBindState(NeGcon::STEERING_LEFT_BIND), 0.0f);

  // Start is bind 0, bit 3.
  negcon->SetBindState(0, 1.0f);
  // A pressed button is a set bit here, the reverse of the poll bytes.
  EXPECT_EQ(negcon->GetButtonStateBits(), 1u << 3);
}

TEST(NeGcon, ResponseCurve)
{
  static constexpr struct
  {
    const char* key;
    float setting;
    float value;
    u8 byte;
  } cases[] = {
      {"IDeadzone", 0.2f, 0.2f, 0},   {"IDeadzone", 0.2f, 0.1f, 0},  {"IDeadzone", 0.2f, 0.7f, 159},
      {"ILinearity", 1.0f, 0.5f, 39}, {"IScaling", 0.5f, 1.0f, 128}, {"ISaturation", 0.5f, 0.25f, 128},
  };
  // Worked values: with deadzone 0.2, an input of 0.7 gives (0.7 - 0.2) / 0.8 = 0.625, and 0.625 *
  // 255 truncates or rounds to 159. An input equal to the deadzone is still off. Saturation 0.5
  // makes 0.25 half of full travel, 127.5, which rounds up to 128.
  for (const auto& c : cases)
  {
    auto negcon = Configured({{c.key, c.setting}});
    negcon->SetBindState(I_BIND, c.value);
    EXPECT_EQ(negcon->GetAxis(NeGcon::Axis::I), c.byte) << c.key << " " << c.value;
  }
}

TEST(NeGcon, SaturationNotAboveTheDeadzone)
{
  // From a settings file: no room for the curve. Off up to the deadzone, full above it, never NaN.
  static constexpr struct
  {
    float deadzone, saturation, value;
    u8 byte;
  } cases[] = {
      {0.5f, 0.5f, 0.4f, 0}, {0.5f, 0.5f, 0.5f, 0},   {0.5f, 0.5f, 0.6f, 255},
      {0.6f, 0.3f, 0.2f, 0}, {0.6f, 0.3f, 0.9f, 255}, {0.6f, 0.3f, std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases)
  {
    auto negcon = Configured({{"IDeadzone", c.deadzone},
                              {"ISaturation", c.saturation},
                              {"SteeringDeadzone", c.deadzone},
                              {"SteeringSaturation", c.saturation}});
    negcon->SetBindState(I_BIND, c.value);
    EXPECT_EQ(negcon->GetAxis(NeGcon::Axis::I), c.byte) << c.deadzone << " " << c.saturation << " " << c.value;
    negcon->SetBindState(NeGcon::STEERING_RIGHT_BIND, c.value);
    EXPECT_EQ(negcon->GetAxis(NeGcon::Axis::Steering), (c.byte != 0) ? 255 : 128);
  }
}

#include "libretro/libretro_rumble.h"

#include "common/memory_settings_interface.h"

#include "util/input/input_manager.h"

#include "core/system/settings.h"

#include "libretro/fake_environment.h"
#include "libretro/pad_exchange_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <tuple>
#include <vector>

namespace
{
class LibretroRumbleTest : public ::testing::Test
{
protected:
  void SetUp() override { FakeEnvironment::g_frontend = &m_fe; }

  void TearDown() override
  {
    LibretroRumble::Shutdown();
    Reload();
    FakeEnvironment::g_frontend = nullptr;
  }

  // The input manager's rebuild, which asks the host for its fixed bindings.
  void Reload()
  {
    MemorySettingsInterface si;
    InputManager::ReloadBindings(si, si, si);
  }

  FakeEnvironment::Frontend m_fe;
};
} // namespace

TEST(LibretroRumble, StrengthFromIntensity)
{
  static constexpr struct
  {
    float intensity;
    u16 strength;
  } cases[] = {{0.5f, 32767}, {1.2f, 65535}, {-0.1f, 0}, {1.0f, 65535}, {0.0f, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(LibretroRumble::GetStrength(c.intensity), c.strength) << c.intensity;
  EXPECT_EQ(LibretroRumble::GetStrength(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST_F(LibretroRumbleTest, EveryPadsMotorsReachTheFrontend)
{
  LibretroRumble::Initialize();
  Reload();

  InputManager::SetPadVibrationIntensity(3, 0.0f, 1.0f);
  ASSERT_FALSE(m_fe.rumble_calls.empty());
  EXPECT_EQ(m_fe.rumble_calls.back(), (std::tuple<unsigned, unsigned, unsigned>(3, RETRO_RUMBLE_WEAK, 65535)));

  m_fe.rumble_calls.clear();
  InputManager::SetPadVibrationIntensity(7, 0.5f, 0.0f);
  ASSERT_EQ(m_fe.rumble_calls.size(), 2u);
  EXPECT_EQ(m_fe.rumble_calls[0], (std::tuple<unsigned, unsigned, unsigned>(7, RETRO_RUMBLE_STRONG, 32767)));
  EXPECT_EQ(m_fe.rumble_calls[1], (std::tuple<unsigned, unsigned, unsigned>(7, RETRO_RUMBLE_WEAK, 0)));

  // A rebuild turns the running motors off first, and the bindings come back.
  m_fe.rumble_calls.clear();
  Reload();
  EXPECT_EQ(m_fe.rumble_calls.size(), 2u); // pad 3's small motor and pad 7's large one, to 0
  m_fe.rumble_calls.clear();
  InputManager::SetPadVibrationIntensity(0, 1.0f, 0.0f);
  EXPECT_FALSE(m_fe.rumble_calls.empty());
}

TEST_F(LibretroRumbleTest, NoInterfaceNoBindings)
{
  m_fe.rumble_interface = false;
  LibretroRumble::Initialize();
  Reload();
  InputManager::SetPadVibrationIntensity(0, 1.0f, 1.0f);
  InputManager::PauseVibration();
  EXPECT_TRUE(m_fe.rumble_calls.empty());
}

TEST_F(LibretroRumbleTest, ShutdownWhileVibratingLeavesNoBindingBehind)
{
  // The frontend deinitialises the core while a motor runs; the next rebuild must not reach the old source.
  LibretroRumble::Initialize();
  Reload();
  InputManager::SetPadVibrationIntensity(0, 1.0f, 0.0f);
  m_fe.rumble_calls.clear();
  LibretroRumble::Shutdown();
  EXPECT_EQ(m_fe.rumble_calls.size(), 1u); // the running motor is turned off
  Reload();
  InputManager::SetPadVibrationIntensity(0, 0.0f, 1.0f);
  EXPECT_EQ(m_fe.rumble_calls.size(), 1u);
}

void PrintTo(const TestFrontend::RumbleCall& call, std::ostream* os)
{
  *os << "(port " << call.port << ", effect " << call.effect << ", " << call.strength << ")";
}

namespace
{
using RumbleCall = TestFrontend::RumbleCall;

// Where the frontend's weak (small) motor of port 0 stands after the calls so far: -1 before any call.
int WeakMotor(const std::vector<RumbleCall>& calls)
{
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
  {
    if (it->port == 0 && it->effect == RETRO_RUMBLE_WEAK)
      return it->strength;
  }
  return -1;
}

class LibretroRumbleCoreTest : public PadExchangeCoreTest
{
protected:
  void SetUp() override
  {
    // The rumble interface is asked for at retro_init, so the fixture's init runs again with it offered.
    PadExchangeCoreTest::SetUp();
    core().retro_deinit();
    m_fe.answers.rumble_interface = true;
    core().retro_init();
  }

  // A digital-mode poll; a second byte in 0x40..0x7F with bit 0 of the third byte set runs the small motor.
  void SmallMotor(bool on)
  {
    const std::vector<std::uint8_t> answer =
        Exchange({0x01, 0x42, 0x00, static_cast<std::uint8_t>(on ? 0x40 : 0x00), static_cast<std::uint8_t>(on)});
    ASSERT_EQ(answer.size(), 5u);
    EXPECT_EQ(answer[1], 0x41);
  }
};
} // namespace

TEST_F(LibretroRumbleCoreTest, CoreOptionChangeReloadsTheBindingsAndRumbleStillWorks)
{
  QB_REQUIRE_TEST_PROGRAMS();
  ASSERT_TRUE(Start());

  SmallMotor(true);
  EXPECT_EQ(WeakMotor(m_fe.rumble_calls), 65535);
  EXPECT_EQ(m_fe.rumble_calls.front(), (RumbleCall{0, RETRO_RUMBLE_STRONG, 0}));

  // Frames without an option change rebuild nothing: the motor keeps running (running motors are only refreshed).
  m_fe.rumble_calls.clear();
  Run(3);
  for (const RumbleCall& call : m_fe.rumble_calls)
    EXPECT_EQ(call, (RumbleCall{0, RETRO_RUMBLE_WEAK, 65535}));

  // An option change is applied at the start of the next retro_run; the rebuild of the bindings stops the motor.
  m_fe.answers.variables["quellbrook_analog_button"] = "L3R3";
  m_fe.answers.variables_updated = true;
  m_fe.rumble_calls.clear();
  core().retro_run();
  EXPECT_FALSE(m_fe.answers.variables_updated);
  EXPECT_EQ(m_fe.rumble_calls, (std::vector<RumbleCall>{{0, RETRO_RUMBLE_WEAK, 0}}));

  // The rebuilt binding carries the game's next motor commands to the frontend.
  m_fe.rumble_calls.clear();
  SmallMotor(false);
  EXPECT_TRUE(m_fe.rumble_calls.empty()); // already off on both sides
  SmallMotor(true);
  EXPECT_EQ(WeakMotor(m_fe.rumble_calls), 65535);
  SmallMotor(false);
  EXPECT_EQ(WeakMotor(m_fe.rumble_calls), 0);
}

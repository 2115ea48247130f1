#include "libretro/libretro_rumble.h"

#include "common/memory_settings_interface.h"

#include "util/input_manager.h"

#include "core/settings.h"

#include "libretro/fake_environment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

#include "libretro/libretro_frame_skip.h"

#include "common/timer.h"

#include "support/fake_environment.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

class LibretroFrameSkipTest : public ::testing::Test
{
protected:
  void Start(bool can_dupe = true)
  {
    LibretroFrameSkip::Initialize(&FakeEnvironment::Callback, can_dupe);
    m_now = Common::Timer::ConvertSecondsToValue(100.0);
  }

  void TearDown() override
  {
    LibretroFrameSkip::SetAutomatic(false);
    LibretroFrameSkip::Shutdown();
  }

  // Decisions for frames emulated `ms` milliseconds apart, as a string of 's' (skipped) and '-' (sent).
  std::string Decide(unsigned frames, double ms)
  {
    std::string out;
    for (unsigned i = 0; i < frames; i++)
    {
      m_now += Common::Timer::ConvertSecondsToValue(ms / 1000.0);
      out.push_back(LibretroFrameSkip::ShouldSkipFrame(m_now) ? 's' : '-');
    }
    return out;
  }

  FakeEnvironment m_env;
  Common::Timer::Value m_now = 0;
};

TEST_F(LibretroFrameSkipTest, FastForwardSendsOneFramePerRefresh)
{
  m_env.fast_forwarding = true;
  m_env.target_refresh_rate = 60.0f;
  Start();
  LibretroFrameSkip::SetAutomatic(false);
  // Every 4 ms towards 60 Hz: a frame goes out once 1/60 s has passed since the last one sent.
  Decide(1, 100.0);
  EXPECT_EQ(Decide(20, 4.0), "ssss-ssss-ssss-ssss-");

  // Without a usable refresh rate the target is 60 Hz too.
  for (const std::optional<float> rate :
       {std::optional<float>(), std::optional<float>(0.0f), std::optional<float>(-5.0f)})
  {
    m_env.target_refresh_rate = rate;
    Decide(1, 100.0);
    EXPECT_EQ(Decide(10, 4.0), "ssss-ssss-");
  }

  // Not fast-forwarding, or a frontend that does not answer: nothing is skipped.
  for (const std::optional<bool> ff : {std::optional<bool>(false), std::optional<bool>()})
  {
    m_env.fast_forwarding = ff;
    EXPECT_EQ(Decide(10, 4.0), "----------");
  }
}

TEST_F(LibretroFrameSkipTest, AutomaticSkippingLeavesOutAtMostThreeInARow)
{
  Start();
  LibretroFrameSkip::SetAutomatic(true);
  EXPECT_EQ(m_env.Count(RETRO_ENVIRONMENT_SET_AUDIO_BUFFER_STATUS_CALLBACK), 1u);
  ASSERT_NE(m_env.audio_buffer_status, nullptr);

  m_env.audio_buffer_status(true, 10, true);
  EXPECT_EQ(Decide(9, 16.0), "sss-sss-s");
  m_env.audio_buffer_status(true, 90, false);
  EXPECT_EQ(Decide(3, 16.0), "---");
  // An inactive buffer never asks for skips.
  m_env.audio_buffer_status(false, 0, true);
  EXPECT_EQ(Decide(3, 16.0), "---");

  // Disabling clears the underrun and sends no request.
  m_env.audio_buffer_status(true, 10, true);
  LibretroFrameSkip::SetAutomatic(false);
  EXPECT_EQ(Decide(3, 16.0), "---");
  EXPECT_EQ(m_env.Count(RETRO_ENVIRONMENT_SET_AUDIO_BUFFER_STATUS_CALLBACK), 1u);
}

TEST_F(LibretroFrameSkipTest, ARefusedBufferStatusCallbackMakesAutoActAsDisabled)
{
  m_env.accept_audio_buffer_status = false;
  Start();
  LibretroFrameSkip::SetAutomatic(true);
  LibretroFrameSkip::OnAudioBufferStatus(true, 0, true);
  EXPECT_EQ(Decide(4, 16.0), "----");
  // It is asked again at the next application of "Auto".
  LibretroFrameSkip::SetAutomatic(true);
  EXPECT_EQ(m_env.Count(RETRO_ENVIRONMENT_SET_AUDIO_BUFFER_STATUS_CALLBACK), 2u);
}

TEST_F(LibretroFrameSkipTest, AFrontendRefusingRepeatedFramesNeverGetsASkip)
{
  m_env.fast_forwarding = true;
  Start(false);
  LibretroFrameSkip::SetAutomatic(true);
  ASSERT_NE(m_env.audio_buffer_status, nullptr);
  m_env.audio_buffer_status(true, 0, true);
  EXPECT_EQ(Decide(10, 1.0), "----------");
}

} // namespace

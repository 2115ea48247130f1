/*
 * Feeds frame ends with made-up times to the performance counters and checks the rates, frame
 * times, speed and GPU load they publish once per second. PacingTestBase supplies the clock and
 * the machine state; EndFrame moves both forward and then calls the update, so a test describes a
 * run simply as a series of frames. Slow intervals in a row also decide whether automatic
 * run-ahead is turned off. The last part checks the latency line of the overlay with a table of
 * cases.
 */
#include "common/small_string.h"
#include "common/timer.h"

#include "core/seams/link_seams.h"
#include "core/seams/pacing_doubles.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// One millisecond in clock units, which are nanoseconds here.
constexpr PacingDoubles::Value MS = UINT64_C(1000000);

class PerformanceCountersTest : public PacingDoubles::PacingTestBase
{
protected:
  void SetUp() override
  {
    PacingTestBase::SetUp();
    Boot(60.0f);
  }

  // One frame end after ns of real time, running the emulated clock at the given speed.
  void EndFrame(PacingDoubles::Value ns, double speed = 1.0, bool flip = true)
  {
    // The clock, frame numbers and ticks must all move before the update, which compares them with
    // the previous state.
    clock.Advance(ns);
    machine.frame_number++;
    if (flip)
      machine.internal_frame_number++;
    // The ticks are the share of a second that passed, times the machine's tick rate and the
    // speed; at 0.5 the machine gets half the ticks of the same real time. The unsigned counter
    // may wrap here.
    machine.global_tick_counter +=
        static_cast<u32>(Common::Timer::ConvertValueToSeconds(ns) * System::GetTicksPerSecond() * speed);
    System::UpdatePerformanceCounters();
  }

  // One second of 60 frame ends at the given speed.
  void RunSecond(double speed)
  {
    // 60 times 16,666,667 ns is 1,000,000,020 ns, just over a second, so every call completes one
    // interval. With 16,666,666 ns it would fall 40 ns short.
    for (int i = 0; i < 60; i++)
      EndFrame(16666667, speed);
  }
};

TEST_F(PerformanceCountersTest, PublishesOncePerSecond)
{
  for (int i = 0; i < 10; i++)
    EndFrame(90 * MS);

  // Ten frames of 90 ms make 900 ms, so no rate is published yet, while the frame time history is
  // already filled frame by frame.
  EXPECT_EQ(System::GetVPS(), 0.0f);
  EXPECT_EQ(System::GetFrameTimeHistoryPos(), 10u);
  EXPECT_FLOAT_EQ(System::GetFrameTimeHistory()[9], 90.0f);

  // Brings the interval to exactly 1000 ms, which is enough to publish: 11 frames in one second,
  // with an average of 1000 / 11, about 90.9 ms.
  EndFrame(100 * MS);
  EXPECT_FLOAT_EQ(System::GetVPS(), 11.0f);
  EXPECT_FLOAT_EQ(System::GetFPS(), 11.0f);
  EXPECT_FLOAT_EQ(System::GetMinimumFrameTime(), 90.0f);
  EXPECT_FLOAT_EQ(System::GetMaximumFrameTime(), 100.0f);
  EXPECT_FLOAT_EQ(System::GetAverageFrameTime(), 1000.0f / 11.0f);
  EXPECT_NEAR(System::GetEmulationSpeed(), 100.0f, 0.01f);

  // The next interval starts afresh.
  EndFrame(500 * MS);
  EXPECT_FLOAT_EQ(System::GetVPS(), 11.0f);
  EndFrame(500 * MS);
  EXPECT_FLOAT_EQ(System::GetVPS(), 2.0f);
  EXPECT_FLOAT_EQ(System::GetMinimumFrameTime(), 500.0f);
}

TEST_F(PerformanceCountersTest, FrameTimeRingWraps)
{
  // One more than the 150 entries of the ring: the last frame overwrites entry 0 and leaves the
  // position at 1.
  for (int i = 0; i < 151; i++)
    EndFrame(MS);

  EXPECT_EQ(System::GetFrameTimeHistoryPos(), 1u);
  EXPECT_EQ(System::GetFrameTimeHistory().size(), 150u);
}

TEST_F(PerformanceCountersTest, GameFlippingEveryOtherFrameShowsHalfTheFrameRate)
{
  // Only even frames flip, so 30 of the 60 frames count for the FPS while all of them count for
  // the VPS.
  for (int i = 0; i < 60; i++)
    EndFrame(16666667, 1.0, (i % 2) == 0);

  EXPECT_NEAR(System::GetVPS(), 60.0f, 0.01f);
  EXPECT_NEAR(System::GetFPS(), 30.0f, 0.01f);
}

TEST_F(PerformanceCountersTest, SpeedSurvivesTheTickCounterWrapping)
{
  // The counter wraps within the first thousand or so ticks. The reset makes this value the
  // starting point for the next interval.
  machine.global_tick_counter = UINT32_MAX - 1000;
  System::ResetPerformanceCounters();

  RunSecond(0.5);
  // The counter began near the top of its range, so a value in the lower half proves that it did
  // wrap.
  EXPECT_LT(machine.global_tick_counter, 1u << 31);
  EXPECT_NEAR(System::GetEmulationSpeed(), 50.0f, 0.01f);
}

TEST_F(PerformanceCountersTest, FiveSlowIntervalsTurnAutomaticRunaheadOff)
{
  machine.automatic_runahead_active = true;
  LinkSeams::OSDRecorder osd;

  // 85 percent counts as slow and 95 percent does not. Four slow intervals, one good one and four
  // more make eight slow ones, but no five in a row.
  for (int i = 0; i < 4; i++)
    RunSecond(0.85);

  // One interval at full speed starts the count again.
  RunSecond(0.95);
  for (int i = 0; i < 4; i++)
    RunSecond(0.85);
  EXPECT_TRUE(osd.messages.empty());
  EXPECT_TRUE(machine.apply_settings_calls.empty());
  EXPECT_FALSE(System::Internal::IsAutomaticRunaheadTooSlow());

  // The fifth slow interval in a row brings the message and the one request to apply settings.
  RunSecond(0.85);
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "automatic_runahead");
  EXPECT_EQ(osd.messages[0].icon, "\xEF\x9C\x8C");
  EXPECT_EQ(osd.messages[0].text, "Run-ahead is off because this game ran below full speed with it.");
  EXPECT_EQ(osd.messages[0].duration, 5.0f);
  EXPECT_EQ(machine.apply_settings_calls, std::vector<bool>{false});
  EXPECT_TRUE(System::Internal::IsAutomaticRunaheadTooSlow());

  // Shown once, even while the settings still leave it active.
  RunSecond(0.85);
  EXPECT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(machine.apply_settings_calls.size(), 1u);

  System::Internal::ResetAutomaticRunaheadSpeedCheck();
  EXPECT_FALSE(System::Internal::IsAutomaticRunaheadTooSlow());
}

TEST_F(PerformanceCountersTest, SlowIntervalsDoNotCountWhileFastForwarding)
{
  machine.automatic_runahead_active = true;
  g_settings.fast_forward_speed = 2.0f;
  System::SetFastForwardEnabled(true);

  // Six intervals would be enough to trip the check. The machine runs at 1.0 here, only half the
  // requested 2.0.
  for (int i = 0; i < 6; i++)
    RunSecond(1.0);
  EXPECT_TRUE(machine.apply_settings_calls.empty());
}

TEST_F(PerformanceCountersTest, GPUTimeIsPublishedOnlyWithGPUTiming)
{
  m_device->SetGPUTiming(true);
  m_device->gpu_time_per_present = 2.0f;
  for (int i = 0; i < 60; i++)
  {
    // Presented before the frame ends, so that its GPU time falls into the same interval.
    System::PresentDisplay(false, false);
    EndFrame(16666667);
  }
  // 60 presents of 2 ms are 120 ms of GPU time in one second: 2 ms on average and 12 percent
  // usage.
  EXPECT_NEAR(System::GetGPUAverageTime(), 2.0f, 1e-4f);
  EXPECT_NEAR(System::GetGPUUsage(), 12.0f, 1e-3f);

  // Without timing the values stay, and nothing accumulates for later.
  m_device->SetGPUTiming(false);
  RunSecond(1.0);
  EXPECT_NEAR(System::GetGPUAverageTime(), 2.0f, 1e-4f);
  EXPECT_EQ(System::Internal::TakePresentsSinceLastUpdate(), 0u);
}

struct LatencyCase
{
  float frame_period_ms;
  u32 pre_frame_sleep_ms;
  u32 runahead_frames;
  double active_ms;
  const char* expected;
};

class LatencyStatsTest : public PacingDoubles::PacingTestBase, public ::testing::WithParamInterface<LatencyCase>
{
};

TEST_P(LatencyStatsTest, FormatsTheOverlayLine)
{
  const LatencyCase& c = GetParam();
  // The cases give the frame length, so the rate is its inverse: 20 ms becomes 50 frames per
  // second.
  Boot(1000.0f / c.frame_period_ms);
  machine.runahead_frames = c.runahead_frames;
  RunFrame(c.active_ms);
  System::Internal::SetPreFrameSleepTime(c.pre_frame_sleep_ms * MS);

  // The old text must be replaced, not added to.
  SmallString text("stale");
  System::FormatLatencyStats(text);
  EXPECT_EQ(text.view(), c.expected);
}

// IL is the frame period minus the sleep minus one period per run-ahead frame, rounded up. 16.7 -
// 5 = 11.7 gives 12, and 16.7 - 33.4 = -16.7 gives -16. The active time is rounded up too, 3.2 to
// 4, but does not enter IL. In the last case -0.5 rounds up to zero.
INSTANTIATE_TEST_SUITE_P(Cases, LatencyStatsTest,
                         ::testing::Values(LatencyCase{16.7f, 5, 0, 3.2, "AF: 4ms | PF: 5ms | IL: 12ms | AL: 0ms"},
                                           LatencyCase{20.0f, 0, 1, 20.0, "AF: 20ms | PF: 0ms | IL: 0ms | AL: 0ms"},
                                           LatencyCase{16.7f, 0, 2, 0.0, "AF: 0ms | PF: 0ms | IL: -16ms | AL: 0ms"},
                                           LatencyCase{20.0f, 1, 1, 1.0, "AF: 1ms | PF: 1ms | IL: -1ms | AL: 0ms"},
                                           // Rounded up to zero, not to "-0".
                                           LatencyCase{4.5f, 5, 0, 0.0, "AF: 0ms | PF: 5ms | IL: 0ms | AL: 0ms"}));

} // namespace

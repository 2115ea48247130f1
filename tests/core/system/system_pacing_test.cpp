/*
 * Tests how a frame end waits, presents or skips, and how speed, vertical sync and volume follow
 * the settings. The machine, clock and GPU device are doubles: time moves when the test or a
 * simulated wait moves it, and sleeps and presents are added to events as text in the order they
 * happen. Tests set g_settings and the refresh rate before Boot, which works out the speed and
 * frame period from them; later changes need UpdateSpeedLimiterState or a speed request where they
 * affect pacing.
 */
#include "common/log.h"
#include "common/timer.h"

#include "util/gpu_device/gpu_device.h"

#include "core/seams/pacing_doubles.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"

#include "support/log_recorder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace
{

using PacingDoubles::Value;

// Clock values are in nanoseconds, so a 50 Hz game has a period of 20 * MS.
constexpr Value MS = UINT64_C(1000000);

class PacingTest : public PacingDoubles::PacingTestBase
{
protected:
  // Matches by prefix because the recorded events carry their arguments, such as the deadline of a
  // sleep.
  size_t CountEvents(std::string_view prefix) const
  {
    return static_cast<size_t>(
        std::count_if(events.begin(), events.end(), [prefix](const std::string& e) { return e.starts_with(prefix); }));
  }

  // 'P' for each frame end that presented, 'S' for each skipped one.
  std::string RunFramesAndGetPresents(u32 count, double active_ms, bool new_picture_each_frame)
  {
    std::string pattern;
    for (u32 i = 0; i < count; i++)
    {
      // A higher number marks a new picture. When it stays the same, the frame end treats the
      // frame as a duplicate of the last one.
      if (new_picture_each_frame)
        machine.internal_frame_number++;
      // Each letter must reflect its own frame, so older events are dropped. After the call,
      // events holds just the last frame.
      events.clear();
      RunFrame(active_ms);
      pattern += (CountEvents("BeginPresent") > 0) ? 'P' : 'S';
    }
    return pattern;
  }
};

struct HostSyncCase
{
  const char* name;
  float host_rate;
  float guest_rate;
  bool vsync;
  const char* refresh_log;
  float target_speed;
  // True where the frame end has to sleep by itself, false where the host's vertical sync sets the
  // pace.
  bool throttled;
};

void PrintTo(const HostSyncCase& c, std::ostream* os)
{
  *os << c.name;
}

class HostSyncTest : public PacingTest, public ::testing::WithParamInterface<HostSyncCase>
{
};

TEST_P(HostSyncTest, BendsTheTargetSpeedOnlyWhenTheHostRateIsNearAMultiple)
{
  const HostSyncCase& c = GetParam();
  g_settings.sync_to_host_refresh_rate = true;
  g_settings.display_vsync = c.vsync;
  m_device->SetRefreshRate(c.host_rate);

  // The refresh rate line is logged during the boot, so the recorder must exist before it.
  ScopedLogRecorder log;
  Boot(c.guest_rate);

  EXPECT_TRUE(log.Contains(c.refresh_log)) << c.refresh_log;
  EXPECT_NEAR(System::GetTargetSpeed(), c.target_speed, 1e-5f);
  // A speed bent slightly to fit the host, such as 1.001001, still counts as the standard speed.
  EXPECT_FALSE(System::IsRunningAtNonStandardSpeed());

  // A throttled frame end sleeps until its deadline; one paced by the host's vertical sync does not.
  RunFrame(1.0);
  EXPECT_EQ(CountEvents("SleepUntil"), c.throttled ? 1u : 0u);
}

// The ratio is the host rate divided by the multiple times the game rate: 120 / (2 x 59.94) is
// 1.001001 and can sync, 60 / 50 is 1.2 and cannot. For 300 Hz and 60 Hz the multiple stops at 4
// although 5 would fit, leaving 1.25. Vertical sync replaces the sleep only in the row with a
// multiple of 1; at 120 Hz the frame end still sleeps, since two refreshes pass per game frame.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostSyncTest,
    ::testing::Values(
        HostSyncCase{"120HzHostNTSCGame", 120.0f, 59.94f, false,
                     "Refresh rate: Host=120hz Guest=59.94hz Multiple=2 Ratio=1.001001 - can sync", 1.001001f, true},
        HostSyncCase{"120HzHostNTSCGameWithVSync", 120.0f, 59.94f, true,
                     "Refresh rate: Host=120hz Guest=59.94hz Multiple=2 Ratio=1.001001 - can sync", 1.001001f, true},
        HostSyncCase{"60HzHostPALGame", 60.0f, 50.0f, false,
                     "Refresh rate: Host=60hz Guest=50hz Multiple=1 Ratio=1.2 - can't sync", 1.0f, true},
        HostSyncCase{"300HzHost60HzGame", 300.0f, 60.0f, false,
                     "Refresh rate: Host=300hz Guest=60hz Multiple=4 Ratio=1.25 - can't sync", 1.0f, true},
        HostSyncCase{"60HzHostNTSCGameWithVSync", 60.0f, 59.94f, true,
                     "Refresh rate: Host=60hz Guest=59.94hz Multiple=1 Ratio=1.001001 - can sync", 1.001001f, false}),
    [](const ::testing::TestParamInfo<HostSyncCase>& info) { return std::string(info.param.name); });

TEST_F(PacingTest, HostVSyncThrottlesAt60HzWithAnNTSCGame)
{
  g_settings.sync_to_host_refresh_rate = true;
  g_settings.display_vsync = true;
  m_device->SetRefreshRate(60.0f);

  ScopedLogRecorder log;
  Boot(59.94f);

  EXPECT_TRUE(log.Contains("Using host vsync for throttling."));
  EXPECT_TRUE(log.Contains("VSync: FIFO (for throttling)"));
  EXPECT_EQ(m_device->GetVSyncMode(), GPUVSyncMode::FIFO);
  // With vertical sync setting the pace, the device must not drop presents, as each of them is
  // what makes the frame wait.
  EXPECT_FALSE(m_device->IsPresentThrottleAllowed());
  // Audio follows the bent speed too, so that it is consumed at the rate at which the game now
  // runs.
  EXPECT_NEAR(System::GetAudioNominalRate(), 1.001001f, 1e-5f);
}

TEST_F(PacingTest, BlackFrameFollowsEachPresentAtTwiceTheGameRate)
{
  g_settings.sync_to_host_refresh_rate = true;
  g_settings.display_vsync = true;
  g_settings.display_black_frame_insertion = true;
  m_device->SetRefreshRate(120.0f);
  Boot(59.94f);

  for (int i = 0; i < 3; i++)
  {
    machine.internal_frame_number++;
    events.clear();
    RunFrame(2.0);
    const std::vector<std::string> expected = {"BeginPresent(false, FF000000)", "EndPresent(false)",
                                               "BeginPresent(false, FF000000)", "EndPresent(false)"};
    // The smaller of the size and 4 keeps the range valid when too few events were recorded; the
    // comparison then fails with a readable difference.
    const std::vector<std::string> presents(events.begin(), events.begin() + std::min<size_t>(events.size(), 4));
    EXPECT_EQ(presents, expected);
  }
}

TEST_F(PacingTest, LateFrameGetsTheNextPointOfTheDeadlineGrid)
{
  Boot(50.0f);
  const Value period = System::Internal::GetFramePeriod();
  ASSERT_EQ(period, 20 * MS);

  // The first deadline is one period after the boot; this frame ends two and a half periods after it.
  const Value late_now = clock.Now() + period + (period * 5) / 2;
  System::Throttle(late_now);
  EXPECT_TRUE(events.empty()) << "a late frame never sleeps";

  // The next on-time frame waits for half a period after the late one.
  System::Throttle(late_now);
  EXPECT_EQ(events, std::vector<std::string>{fmt::format("SleepUntil({}, inexact)", late_now + period / 2)});
}

TEST_F(PacingTest, OnTimeFramesSleepToConsecutiveDeadlines)
{
  g_settings.display_optimal_frame_pacing = true;
  Boot(50.0f);
  // Taken right after the boot, before a frame moves the clock. The second deadline lies one
  // period after the first and not after the moment of waking, so small delays do not add up.
  const Value first_deadline = clock.Now() + 20 * MS;

  RunFrame(5.0);
  RunFrame(5.0);
  std::vector<std::string> sleeps;
  std::copy_if(events.begin(), events.end(), std::back_inserter(sleeps),
               [](const std::string& e) { return e.starts_with("SleepUntil"); });
  EXPECT_EQ(sleeps, (std::vector<std::string>{fmt::format("SleepUntil({}, exact)", first_deadline),
                                              fmt::format("SleepUntil({}, exact)", first_deadline + 20 * MS)}));
}

TEST_F(PacingTest, WaitServesSocketClientsUntilTheDeadline)
{
  // Each poll returns after at most 4 ms; a poll without time-out after 0.2 ms.
  machine.on_socket_poll = [this](u32 timeout_ms)
  {
    events.push_back(fmt::format("Poll({})", timeout_ms));
    clock.AdvanceMilliseconds((timeout_ms == 0) ? 0.2 : std::min(timeout_ms, 4u));
  };

  for (const bool optimal : {false, true})
  {
    g_settings.display_optimal_frame_pacing = optimal;
    Boot(50.0f);
    const Value deadline = clock.Now() + 20 * MS;

    // 9.5 ms to the deadline: polls of 9, 5 and 1 ms leave half a millisecond.
    clock.AdvanceMilliseconds(10.5);
    System::Throttle(clock.Now());

    std::vector<std::string> expected = {"Poll(9)", "Poll(5)", "Poll(1)", "Poll(0)"};
    if (optimal)
      expected.insert(expected.end(), {"Poll(0)", "Poll(0)"});
    EXPECT_EQ(events, expected) << "optimal " << optimal;
    EXPECT_EQ(clock.Now() >= deadline, optimal);
  }
}

TEST_F(PacingTest, DuplicateFramesSkipTwoThenPresent)
{
  g_settings.display_skip_presenting_duplicate_frames = true;
  Boot(60.0f);

  // The first frame is presented and then two duplicates are skipped at a time, so the screen is
  // still refreshed every third frame when the picture stands still.
  EXPECT_EQ(RunFramesAndGetPresents(9, 2.0, false), "PSSPSSPSS");
}

TEST_F(PacingTest, FrameSkipDropsAtMostThreeLateFramesInARow)
{
  g_settings.display_frame_skip = true;
  Boot(50.0f);

  // Every frame takes three periods, so each one ends past its deadline.
  EXPECT_EQ(RunFramesAndGetPresents(8, 60.0, true), "SSSPSSSP");

  // Optimal pacing never skips late frames.
  g_settings.display_optimal_frame_pacing = true;
  // Applies the changed pacing setting to the running limiter.
  System::UpdateSpeedLimiterState();
  EXPECT_EQ(RunFramesAndGetPresents(4, 60.0, true), "PPPP");
}

TEST_F(PacingTest, FramesAreNotSkippedUnlessRunningUninterrupted)
{
  g_settings.display_skip_presenting_duplicate_frames = true;
  Boot(60.0f);
  // The settings are those of the duplicate test, where two of three frames are skipped; being
  // interrupted is the one difference and brings back every present.
  machine.interrupted = true;

  EXPECT_EQ(RunFramesAndGetPresents(4, 2.0, false), "PPPP");
}

TEST_F(PacingTest, DeviceMaySkipAPresent)
{
  Boot(60.0f);
  m_device->SkipEveryPresent();

  // Each frame has a new picture and is on time, so neither duplicates nor lateness can explain
  // the skips. They come from the device.
  EXPECT_EQ(RunFramesAndGetPresents(2, 2.0, true), "SS");
}

struct PresentOrderCase
{
  const char* name;
  bool optimal_pacing;
  bool explicit_present;
  // A bare "SleepUntil" stands for the sleep at that place, because the deadline is not known
  // until the machine has booted. The test fills it in.
  std::vector<std::string> expected;
};

void PrintTo(const PresentOrderCase& c, std::ostream* os)
{
  *os << c.name;
}

class PresentOrderTest : public PacingTest, public ::testing::WithParamInterface<PresentOrderCase>
{
};

TEST_P(PresentOrderTest, PresentsAndSleepsInTheOrderOfThePacingMode)
{
  const PresentOrderCase& c = GetParam();
  g_settings.display_optimal_frame_pacing = c.optimal_pacing;
  m_device->SetExplicitPresent(c.explicit_present);
  Boot(50.0f);
  const Value deadline = clock.Now() + 20 * MS;

  RunFrame(5.0);

  std::vector<std::string> expected = c.expected;
  for (std::string& e : expected)
  {
    if (e.starts_with("SleepUntil"))
      e = fmt::format("SleepUntil({}, {})", deadline, c.optimal_pacing ? "exact" : "inexact");
  }
  EXPECT_EQ(events, expected);
}

// Normal pacing presents and then sleeps. Optimal pacing sleeps first, so that the picture appears
// at the deadline. With explicit present the work is prepared before the sleep and just submitted
// after it. Normal pacing ignores explicit present, since it has no sleep between the two steps.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresentOrderTest,
    ::testing::Values(
        PresentOrderCase{
            "Immediate", false, false, {"BeginPresent(false, FF000000)", "EndPresent(false)", "SleepUntil"}},
        PresentOrderCase{"ImmediateIgnoresExplicitPresent",
                         false,
                         true,
                         {"BeginPresent(false, FF000000)", "EndPresent(false)", "SleepUntil"}},
        PresentOrderCase{"Optimal", true, false, {"SleepUntil", "BeginPresent(false, FF000000)", "EndPresent(false)"}},
        PresentOrderCase{"OptimalExplicit",
                         true,
                         true,
                         {"BeginPresent(false, FF000000)", "EndPresent(true)", "SleepUntil", "SubmitPresent"}}),
    [](const ::testing::TestParamInfo<PresentOrderCase>& info) { return std::string(info.param.name); });

TEST_F(PacingTest, FailedExplicitPresentIsNotSubmitted)
{
  g_settings.display_optimal_frame_pacing = true;
  m_device->SetExplicitPresent(true);
  // No frame was begun, so there is nothing to submit. The sleep must still take place, or failed
  // presents would let the game run too fast.
  m_device->begin_present_result = false;
  Boot(50.0f);

  RunFrame(5.0);
  EXPECT_EQ(CountEvents("SubmitPresent"), 0u);
  EXPECT_EQ(CountEvents("SleepUntil"), 1u);
}

TEST_F(PacingTest, PresentOnTheDeviceThreadIsWaitedForBeforeTheNext)
{
  // A device thread that runs queued tasks only when the test says so.
  std::vector<std::function<void()>> queued;
  // Tasks that the caller waits for run at once, because nobody else would run them while the
  // caller is blocked. The others are kept until the test runs them by hand.
  GPUDevice::SetDeviceThreadRunner(
      [&queued](std::function<void()> task, bool wait)
      {
        if (wait)
          task();
        else
          queued.push_back(std::move(task));
      });
  Boot(50.0f);

  // Returns true once the present is queued, before anything reaches the device.
  EXPECT_TRUE(System::PresentDisplay(false, false));
  EXPECT_TRUE(events.empty());
  ASSERT_EQ(queued.size(), 1u);
  // Has to run before the next PresentDisplay, which waits for this present to finish. The test
  // thread is the one that runs the tasks, so it would otherwise wait forever.
  queued[0]();
  EXPECT_EQ(events, (std::vector<std::string>{"BeginPresent(false, FF000000)", "EndPresent(false)"}));

  // The second present waits on the semaphore the first one posted.
  EXPECT_TRUE(System::PresentDisplay(true, false));
  ASSERT_EQ(queued.size(), 2u);
  queued[1]();
  EXPECT_EQ(events.back(), "EndPresent(false)");
  EXPECT_EQ(events[2], "BeginPresent(true, FF000000)");
  EXPECT_TRUE(System::PresentDisplay(false, false));
  // Runs the last task as well, so no present is left unfinished at the end of the test.
  queued[2]();
}

TEST_F(PacingTest, PreFrameSleepDelaysTheNextFrameAndShrinksOnOverrun)
{
  g_settings.display_optimal_frame_pacing = true;
  g_settings.display_pre_frame_sleep = true;
  g_settings.display_pre_frame_sleep_buffer = 2.0f;
  Boot(50.0f);

  // One second of 5 ms frames: the statistics size the sleep to 20 - (5 + 2) = 13 ms.
  for (int i = 0; i < 50; i++)
  {
    // The performance statistics count frames by this number, and the sleep time is derived from
    // those statistics.
    machine.frame_number++;
    RunFrame(5.0);
    System::UpdatePerformanceCounters();
  }
  ASSERT_EQ(System::Internal::GetPreFrameSleepTime(), 13 * MS);

  events.clear();
  // The previous frame ended on its deadline, so the next deadline is exactly one period from
  // here.
  const Value frame_start = clock.Now();
  RunFrame(5.0);
  // The present slept to the deadline; the next frame then starts 13 ms after it.
  ASSERT_EQ(CountEvents("SleepUntil"), 2u);
  const Value deadline = frame_start + 20 * MS;
  EXPECT_EQ(events.back(), fmt::format("SleepUntil({}, exact)", deadline + 13 * MS));

  // A 15 ms frame leaves only 5 ms of its period.
  ScopedLogRecorder log;
  // The frame starts 13 ms into its period and ends at 28 ms, past the deadline at 20. The sleep
  // is cut at once to 20 - 15 = 5 ms, without waiting for the next statistics.
  RunFrame(15.0);
  EXPECT_EQ(System::Internal::GetPreFrameSleepTime(), 5 * MS);
  EXPECT_TRUE(log.Contains("Adjust pre-frame time to 5 ms due to overrun of 15 ms"));
}

TEST_F(PacingTest, UnlimitedFastForwardNeverWaitsAndUsesItsVolume)
{
  // A speed of 0 means unlimited. The frame period then becomes 1, the smallest value that is not
  // zero, and each deadline has passed by the time a frame ends.
  g_settings.fast_forward_speed = 0.0f;
  g_settings.audio_output_volume = 80;
  g_settings.audio_fast_forward_volume = 30;
  Boot(60.0f);
  EXPECT_EQ(System::GetAudioOutputVolume(), 80u);

  System::SetFastForwardEnabled(true);
  EXPECT_TRUE(System::IsFastForwardEnabled());
  EXPECT_EQ(System::GetTargetSpeed(), 0.0f);
  EXPECT_EQ(System::Internal::GetFramePeriod(), 1u);
  EXPECT_TRUE(System::IsRunningAtNonStandardSpeed());
  EXPECT_EQ(System::GetAudioOutputVolume(), 30u);

  events.clear();
  RunFrame(1.0);
  RunFrame(1.0);
  EXPECT_EQ(CountEvents("SleepUntil"), 0u);

  // Muting wins over the fast forward volume and takes effect without applying the settings again.
  g_settings.audio_output_muted = true;
  EXPECT_EQ(System::GetAudioOutputVolume(), 0u);
}

TEST_F(PacingTest, TurboBeatsFastForward)
{
  g_settings.fast_forward_speed = 2.0f;
  g_settings.turbo_speed = 4.0f;
  Boot(60.0f);

  System::SetFastForwardEnabled(true);
  // Both requests are on at once. Turning turbo off has to return to the fast forward speed of 2
  // and not to the normal speed, as the two are remembered separately.
  System::SetTurboEnabled(true);
  EXPECT_EQ(System::GetTargetSpeed(), 4.0f);
  System::SetTurboEnabled(false);
  EXPECT_EQ(System::GetTargetSpeed(), 2.0f);
}

TEST_F(PacingTest, SpeedRequestsNeedAValidMachine)
{
  g_settings.turbo_speed = 3.0f;
  Boot(60.0f);

  // A paused machine counts as valid and accepts the request; a starting one refuses it and keeps
  // both the flag and the speed unchanged.
  machine.state = System::State::Paused;
  System::SetTurboEnabled(true);
  EXPECT_TRUE(System::IsTurboEnabled());
  EXPECT_EQ(System::GetTargetSpeed(), 3.0f);
  // Turbo has to be off before the next request, or the flag would still be set and hide the
  // refusal.
  System::SetTurboEnabled(false);

  machine.state = System::State::Starting;
  System::SetTurboEnabled(true);
  EXPECT_FALSE(System::IsTurboEnabled());
  EXPECT_EQ(System::GetTargetSpeed(), 1.0f);
}

struct VSyncModeCase
{
  const char* name;
  System::State state;
  bool vsync;
  bool disable_mailbox;
  bool relaxed;
  bool sync_to_host;
  GPUVSyncMode mode;
};

void PrintTo(const VSyncModeCase& c, std::ostream* os)
{
  *os << c.name;
}

class VSyncModeTest : public PacingTest, public ::testing::WithParamInterface<VSyncModeCase>
{
};

TEST_P(VSyncModeTest, ChoosesThePresentMode)
{
  const VSyncModeCase& c = GetParam();
  g_settings.display_vsync = c.vsync;
  g_settings.display_disable_mailbox_presentation = c.disable_mailbox;
  g_settings.display_relaxed_vsync = c.relaxed;
  g_settings.sync_to_host_refresh_rate = c.sync_to_host;
  m_device->SetRefreshRate(144.0f); // never a multiple of the game's rate
  Boot(60.0f);

  // Set after the boot, because the mode is worked out from the current state at the time of the
  // call.
  machine.state = c.state;
  EXPECT_EQ(System::GetEffectiveVSyncMode(), c.mode);
}

// Without vertical sync the other options do not matter. With it, mailbox is chosen unless it is
// disabled, and then the relaxed option picks between the two FIFO modes. The last two rows differ
// in state alone: syncing to the host uses FIFO while the system is shut down, but mailbox as soon
// as it is starting.
INSTANTIATE_TEST_SUITE_P(
    Cases, VSyncModeTest,
    ::testing::Values(
        VSyncModeCase{"Off", System::State::Running, false, true, false, false, GPUVSyncMode::Disabled},
        VSyncModeCase{"MailboxDisabled", System::State::Running, true, true, false, false, GPUVSyncMode::FIFO},
        VSyncModeCase{"Relaxed", System::State::Running, true, true, true, false, GPUVSyncMode::RelaxedFIFO},
        VSyncModeCase{"Mailbox", System::State::Running, true, false, false, true, GPUVSyncMode::Mailbox},
        VSyncModeCase{"ShutdownSyncingToHost", System::State::Shutdown, true, false, false, true, GPUVSyncMode::FIFO},
        VSyncModeCase{"StartingSyncingToHost", System::State::Starting, true, false, false, true,
                      GPUVSyncMode::Mailbox}),
    [](const ::testing::TestParamInfo<VSyncModeCase>& info) { return std::string(info.param.name); });

TEST_F(PacingTest, PresentThrottleFollowsTheStateAndSpeed)
{
  g_settings.fast_forward_speed = 2.0f;
  Boot(60.0f);

  // At normal speed presents may be dropped just while no game is being run, that is when shut
  // down or stopping.
  const std::vector<std::pair<System::State, bool>> cases = {{System::State::Shutdown, true},
                                                             {System::State::Stopping, true},
                                                             {System::State::Starting, false},
                                                             {System::State::Running, false},
                                                             {System::State::Paused, false}};
  for (const auto& [state, allowed] : cases)
  {
    machine.state = state;
    EXPECT_EQ(System::ShouldAllowPresentThrottle(), allowed) << static_cast<int>(state);
  }

  // The loop ends with a paused machine, so it is set to running again before the speed changes.
  machine.state = System::State::Running;
  System::SetFastForwardEnabled(true);
  EXPECT_TRUE(System::ShouldAllowPresentThrottle());
  // Changing the speed must also pass the result on to the device, not just change the answer of
  // the query above.
  EXPECT_TRUE(m_device->IsPresentThrottleAllowed());
}

} // namespace

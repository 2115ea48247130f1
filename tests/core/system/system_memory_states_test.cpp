/*
 * Tests the states kept in memory for rewinding, for the rewind timeline and for runahead.
 * ExecuteFrame takes snapshots at frame ends according to g_settings, and
 * UpdateMemorySaveStateSettings has to run before a changed setting shapes the store. Most tests
 * recognise a loaded snapshot by its frame number, while the runahead tests compare whole copies
 * of RAM between two runs.
 */
#include "core/seams/state_seams.h"
#include "core/system/system_fixture.h"

#include "programs/test_programs.h"
#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace
{

class MemoryStateTest : public SystemFixture
{
protected:
  void Boot(bool state_walk = false)
  {
    // The program has to be written before the boot, which is when the BIOS image is read.
    if (state_walk)
      WriteBIOS(TestPrograms::Read("state_walk", ".rom"));
    Error error;
    ASSERT_TRUE(System::BootSystem(SystemBootParameters(), &error)) << error.GetDescription();
  }

  // Rewind on; frequency 0 takes a snapshot at every frame end.
  void EnableRewind(float frequency, u32 slots)
  {
    g_settings.rewind_enable = true;
    g_settings.rewind_save_frequency = frequency;
    g_settings.rewind_save_slots = slots;
    System::UpdateMemorySaveStateSettings();
  }

  static void RunFrames(u32 count)
  {
    for (u32 i = 0; i < count; i++)
      System::ExecuteFrame();
  }
};

struct FrequencyCase
{
  // In seconds between snapshots; the expected save_frequency is the same interval in frames.
  float rewind_frequency;
  float fps;
  s32 save_frequency;
};

class RewindFrequencyTest : public MemoryStateTest, public ::testing::WithParamInterface<FrequencyCase>
{
};

TEST_P(RewindFrequencyTest, SaveFrequencyIsTheCeilingOfSecondsTimesFrameRate)
{
  // The rate must be set before rewind is enabled, because the interval in frames is worked out
  // and logged at that point.
  System::SetThrottleFrequency(GetParam().fps);
  ScopedLogRecorder log;
  EnableRewind(GetParam().rewind_frequency, 10);
  // 10 blocks of the largest 2 MiB state (5 MiB and 5 bytes each) and 10 VRAM textures of 2 MiB.
  EXPECT_TRUE(log.Contains(
      fmt::format("Rewind is enabled, saving every {} frames, with 10 slots and 50MB RAM and 20MB VRAM usage",
                  GetParam().save_frequency)));
}

// 0.1 s at 59.94 Hz is 5.994 frames and rounds up to 6. An interval of 0 s is raised to 1, a
// snapshot on every frame.
INSTANTIATE_TEST_SUITE_P(Cases, RewindFrequencyTest,
                         ::testing::Values(FrequencyCase{0.1f, 60.0f, 6}, FrequencyCase{0.1f, 59.94f, 6},
                                           FrequencyCase{5.0f, 60.0f, 300}, FrequencyCase{0.0f, 60.0f, 1}));

TEST_F(MemoryStateTest, MemoryEstimatesCountAScaleBelowTwoAsOne)
{
  g_settings.gpu_multisamples = 2;
  u64 ram = 0, vram = 0;
  for (const u32 scale : {0u, 1u})
  {
    // Scales 0 and 1 give the same video memory: 3 slots, 2 samples and 2 MiB make 12 MiB.
    System::CalculateRewindMemoryUsage(3, scale, &ram, &vram);
    EXPECT_EQ(ram, 3 * System::GetMaxSaveStateSize());
    EXPECT_EQ(vram, 3u * 2 * 2097152);
  }
  System::CalculateRewindMemoryUsage(3, 4, &ram, &vram);
  // The scale counts in both directions, so 4 multiplies the size by 16: 3 x 16 x 2 x 2 MiB is 192
  // MiB.
  EXPECT_EQ(vram, 3u * 16 * 2 * 2097152);
}

TEST_F(MemoryStateTest, SnapshotsFollowTheCounterAndTheSlotCount)
{
  Boot();
  EnableRewind(0.0f, 10);
  // One frame more than there are slots: the eleventh snapshot pushes out the oldest and the count
  // stays at 10.
  RunFrames(11);
  EXPECT_EQ(System::GetRewindSnapshotCount(), 10u);

  // At a frequency of 6 the counter lets six frame ends pass between two snapshots.
  System::SetThrottleFrequency(60.0f);
  EnableRewind(0.1f, 10);
  // Applying new settings empties the store, so the counts below start from zero. The first frame
  // is saved at once, the next six are passed over and the eighth is saved.
  EXPECT_EQ(System::GetRewindSnapshotCount(), 0u);
  RunFrames(1);
  EXPECT_EQ(System::GetRewindSnapshotCount(), 1u);
  RunFrames(6);
  EXPECT_EQ(System::GetRewindSnapshotCount(), 1u);
  RunFrames(1);
  EXPECT_EQ(System::GetRewindSnapshotCount(), 2u);

  System::ClearMemorySaveStates();
  EXPECT_EQ(System::GetRewindSnapshotCount(), 0u);
}

TEST_F(MemoryStateTest, PlaybackShowsTheNewestFirstThenOlderOnesAndKeepsTheOldest)
{
  Boot();
  EnableRewind(0.0f, 10);
  RunFrames(3);
  ASSERT_EQ(System::GetRewindSnapshotCount(), 3u);
  const u32 newest = System::GetFrameNumber();
  System::SetRewindState(true);
  ASSERT_TRUE(System::IsRewinding());

  System::DoRewindPlayback();
  // The first step loads the newest snapshot without removing it. Each later step drops the one on
  // show and loads the one before it.
  EXPECT_EQ(System::GetFrameNumber(), newest);
  EXPECT_EQ(System::GetRewindSnapshotCount(), 3u);
  System::DoRewindPlayback();
  EXPECT_EQ(System::GetFrameNumber(), newest - 1);
  EXPECT_EQ(System::GetRewindSnapshotCount(), 2u);
  System::DoRewindPlayback();
  EXPECT_EQ(System::GetFrameNumber(), newest - 2);
  // Steps beyond the oldest snapshot empty the store, but the machine stays at the last frame
  // loaded.
  for (u32 i = 0; i < 3; i++)
    System::DoRewindPlayback();
  EXPECT_EQ(System::GetRewindSnapshotCount(), 0u);
  EXPECT_EQ(System::GetFrameNumber(), newest - 2);

  System::SetRewindState(false);
  EXPECT_FALSE(System::IsRewinding());
}

TEST_F(MemoryStateTest, PlaybackShowsEachSnapshotForAtMostOneSecond)
{
  Boot();
  EnableRewind(0.0f, 10);
  RunFrames(3);

  // Saving every 5 seconds still plays back one snapshot per second.
  g_settings.rewind_save_frequency = 5.0f;
  System::SetThrottleFrequency(60.0f);
  System::SetRewindState(true);
  const u32 newest = System::GetFrameNumber();
  System::DoRewindPlayback();
  EXPECT_EQ(System::GetFrameNumber(), newest);
  // At 60 Hz a snapshot is held for 60 further steps and the next one loads on the step after. The
  // 5 s interval alone would hold it for 300.
  for (u32 i = 0; i < 60; i++)
    System::DoRewindPlayback();
  EXPECT_EQ(System::GetRewindSnapshotCount(), 3u);
  System::DoRewindPlayback();
  EXPECT_EQ(System::GetRewindSnapshotCount(), 2u);
  EXPECT_EQ(System::GetFrameNumber(), newest - 1);
}

TEST_F(MemoryStateTest, AnEmptyStoreKeepsThePicture)
{
  Boot();
  EnableRewind(0.0f, 10);
  RunFrames(2);
  System::ClearMemorySaveStates();
  const u32 frame = System::GetFrameNumber();
  System::SetRewindState(true);
  for (u32 i = 0; i < 3; i++)
    System::DoRewindPlayback();
  EXPECT_EQ(System::GetFrameNumber(), frame);
}

TEST_F(MemoryStateTest, RewindingWhenItIsOffSaysSo)
{
  Boot();
  g_settings.rewind_enable = false;
  System::UpdateMemorySaveStateSettings();
  LinkSeams::OSDRecorder osd;
  System::SetRewindState(true);
  EXPECT_FALSE(System::IsRewinding());
  ASSERT_EQ(osd.messages.size(), 1u);
  EXPECT_EQ(osd.messages[0].key, "SetRewindState");
  EXPECT_EQ(osd.messages[0].text, "Rewinding is not enabled.");
}

TEST_F(MemoryStateTest, TimelineContinuesFromTheChosenSnapshotOrWhereItOpened)
{
  Boot();
  // Rewind is not enabled yet, so there is nothing to open a timeline on.
  EXPECT_FALSE(System::BeginRewindTimeline());
  EnableRewind(0.0f, 10);
  RunFrames(4);
  ASSERT_EQ(System::GetRewindSnapshotCount(), 4u);

  {
    // The block limits netplay to this one check; leaving it ends the controls before the timeline
    // is opened for real.
    StateSeams::ScopedControls controls;
    controls.netplay_active = true;
    EXPECT_FALSE(System::BeginRewindTimeline());
  }

  // Cancelled: play goes on where the timeline opened.
  const u32 opened_at = System::GetFrameNumber();
  ASSERT_TRUE(System::BeginRewindTimeline());
  EXPECT_TRUE(System::IsRewindTimelineActive());
  System::SetThrottleFrequency(60.0f);
  // Index 0 is the oldest of four snapshots, three frames behind the newest, which is 0.05 s at 60
  // Hz. Valid indices end at 3, so showing 4 fails.
  EXPECT_FLOAT_EQ(System::GetRewindSnapshotAge(0), 3.0f / 60.0f);
  EXPECT_TRUE(System::ShowRewindSnapshot(1));
  EXPECT_FALSE(System::ShowRewindSnapshot(4));
  System::EndRewindTimeline(std::nullopt);
  EXPECT_FALSE(System::IsRewindTimelineActive());
  // Snapshot 1 was shown in between, so cancelling has to restore the frame at which the timeline
  // was opened.
  EXPECT_EQ(System::GetFrameNumber(), opened_at);
  EXPECT_FALSE(System::ShowRewindSnapshot(1));

  // The newest snapshot keeps them all; the oldest keeps only itself.
  ASSERT_TRUE(System::BeginRewindTimeline());
  System::EndRewindTimeline(3u);
  EXPECT_EQ(System::GetRewindSnapshotCount(), 4u);
  ASSERT_TRUE(System::BeginRewindTimeline());
  System::EndRewindTimeline(0u);
  EXPECT_EQ(System::GetRewindSnapshotCount(), 1u);
  // Continuing from a snapshot drops the newer ones and leaves the machine at its frame, here
  // three before the opening.
  EXPECT_EQ(System::GetFrameNumber(), opened_at - 3);
}

// The state_walk program changes RAM every frame; runahead must not change what is presented.
class RunaheadTest : public MemoryStateTest
{
protected:
  // Holds a full copy of RAM, as the frame number alone would not reveal a replay that reached the
  // right frame with different contents.
  struct Presented
  {
    u32 frame;
    std::vector<u8> ram;
    bool operator==(const Presented&) const = default;
  };

  // Presented frames of a run; the replay is asked for before frame replay_frame.
  std::vector<Presented> Run(u32 runahead, u32 frames, std::optional<u32> replay_frame,
                             StateSeams::ScopedControls& controls)
  {
    std::vector<Presented> presented;
    // Runs once per presented frame. It refers to the local vector, so it has to be removed before
    // the function returns, because the controls belong to the caller.
    controls.on_pace_frame = [&presented]
    {
      presented.push_back({System::GetFrameNumber(),
                           std::vector<u8>(Bus::g_unprotected_ram, Bus::g_unprotected_ram + Bus::g_ram_size)});
    };

    Boot(true);
    g_settings.runahead_frames = static_cast<u8>(runahead);
    g_settings.rewind_enable = false;
    System::UpdateMemorySaveStateSettings();
    // Forgets calls made during the boot, so the list holds only those of the measured frames.
    controls.mute_calls.clear();
    for (u32 frame = 0; frame < frames; frame++)
    {
      // Input is read before the frame runs, and a change asks for the replay.
      if (replay_frame == frame)
        System::SetRunaheadReplayFlag();
      System::ExecuteFrame();
    }
    System::ShutdownSystem(false);
    controls.on_pace_frame = {};
    return presented;
  }
};

TEST_F(RunaheadTest, AReplayRerunsTheFramesSilentlyAndPresentsTheLastOnce)
{
  QB_REQUIRE_TEST_PROGRAMS();
  StateSeams::ScopedControls reference_controls;
  // The reference runs without runahead; every frame of the second run has to match it in number
  // and in RAM.
  const std::vector<Presented> reference = Run(0, 8, std::nullopt, reference_controls);
  ASSERT_EQ(reference.size(), 8u);
  EXPECT_TRUE(reference_controls.mute_calls.empty());

  StateSeams::ScopedControls controls;
  const std::vector<Presented> presented = Run(2, 8, 5u, controls);

  // Frame 5 is run, thrown away with frame 4 and the state of frame 3 loaded, then 4 and 5 run again silently, and
  // only the second of them is presented, with sound.
  EXPECT_EQ(controls.mute_calls, (std::vector<bool>{true, false}));
  ASSERT_EQ(presented.size(), reference.size());
  for (size_t i = 0; i < presented.size(); i++)
    EXPECT_TRUE(presented[i] == reference[i]) << "presented frame " << i;
}

TEST_F(RunaheadTest, AReplayFlagBeforeAnyStateDoesNothing)
{
  QB_REQUIRE_TEST_PROGRAMS();
  StateSeams::ScopedControls controls;
  // The flag is set before the first frame, when no earlier state exists to go back to. The flag
  // is ignored: nothing is muted and all three frames are presented once.
  const std::vector<Presented> presented = Run(2, 3, 0u, controls);
  EXPECT_TRUE(controls.mute_calls.empty());
  EXPECT_EQ(presented.size(), 3u);
}

} // namespace

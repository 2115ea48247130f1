// The rollback engine over a toy game: the prediction barrier, rollback and replay, disconnected players, the
// saved-state ring, and random schedules of late inputs that must end where on-time inputs end.
#include "ggpo-x/sync.h"

#include "ggpo-x/toy_game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr int INPUT_SIZE = 2;
constexpr int WINDOW = 8;

class SyncTest : public ::testing::Test
{
protected:
  void Start(int players, UdpMsg::connect_status* status = nullptr, int state_size = 8)
  {
    m_sync.reset(); // it gives its states back to the old game
    m_game = std::make_unique<ToyGame>(state_size);
    m_sync = std::make_unique<Sync>(status, WINDOW);
    Sync::Config config{};
    config.callbacks = m_game->Callbacks();
    config.num_prediction_frames = WINDOW;
    config.num_players = players;
    config.input_size = INPUT_SIZE;
    m_sync->Init(config);
    m_game->Attach(m_sync.get(), players * INPUT_SIZE);
  }

  static GameInput Input(u8 a)
  {
    const u8 bytes[INPUT_SIZE] = {a, static_cast<u8>(a ^ 0x5A)};
    GameInput input;
    input.checksum = 0;
    input.init(-1, bytes, INPUT_SIZE);
    return input;
  }

  bool AddLocal(int queue, u8 a)
  {
    GameInput input = Input(a);
    return m_sync->AddLocalInput(queue, input);
  }

  void AddRemote(int queue, int frame, u8 a)
  {
    GameInput input = Input(a);
    input.frame = frame;
    m_sync->AddRemoteInput(queue, input);
  }

  std::unique_ptr<ToyGame> m_game;
  std::unique_ptr<Sync> m_sync;
};

TEST_F(SyncTest, ThePredictionBarrierHoldsAWindowBeyondTheLastConfirmedFrame)
{
  Start(1);
  for (int frame = 0; frame < WINDOW; frame++)
  {
    ASSERT_TRUE(AddLocal(0, 1)) << frame;
    m_game->RunFrame();
  }
  ASSERT_EQ(m_sync->GetFrameCount(), WINDOW);

  EXPECT_FALSE(AddLocal(0, 1));
  m_sync->SetLastConfirmedFrame(0);
  EXPECT_FALSE(AddLocal(0, 1));
  m_sync->SetLastConfirmedFrame(1);
  EXPECT_TRUE(AddLocal(0, 1));
}

TEST_F(SyncTest, AdjustSimulationLoadsOnceAndReplaysTheFramesInBetween)
{
  Start(1);
  for (int frame = 0; frame < 10; frame++)
  {
    ASSERT_TRUE(AddLocal(0, static_cast<u8>(frame)));
    m_game->RunFrame();
    // Frames from 7 on are still open to a rollback.
    m_sync->SetLastConfirmedFrame(std::min(frame, 6));
  }
  const u64 state = m_game->state;
  const int saves = m_game->saves;

  m_sync->AdjustSimulation(7);
  EXPECT_EQ(m_game->loads, 1);
  EXPECT_EQ(m_game->last_load_frame, 7);
  EXPECT_EQ(m_game->last_load_rollback, 3);
  EXPECT_EQ(m_game->advances, 3);
  EXPECT_EQ(m_game->saves, saves + 3);
  EXPECT_EQ(m_sync->GetFrameCount(), 10);
  EXPECT_FALSE(m_sync->InRollback());
  EXPECT_EQ(m_game->state, state); // the same inputs again

  // Loading the current frame does nothing.
  m_sync->LoadFrame(10, 0);
  EXPECT_EQ(m_game->loads, 1);
}

TEST_F(SyncTest, AWrongPredictionRollsBackToItsFrame)
{
  Start(2);
  u64 expected = 0;
  for (int frame = 0; frame < 5; frame++)
  {
    ASSERT_TRUE(AddLocal(0, 3));
    m_game->RunFrame();
    const u8 both[] = {3, 3 ^ 0x5A, static_cast<u8>(frame == 2 ? 9 : 0), static_cast<u8>((frame == 2 ? 9 : 0) ^ 0x5A)};
    expected = ToyGame::Fold(expected, both, 4);
  }
  // The remote player's inputs arrive late; frame 2 differs from the zero prediction.
  for (int frame = 0; frame < 5; frame++)
    AddRemote(1, frame, frame == 2 ? 9 : 0);

  int seek_to = -1;
  EXPECT_FALSE(m_sync->CheckSimulationConsistency(&seek_to));
  EXPECT_EQ(seek_to, 0); // the zero prediction of frame 0 missed the 0x5A byte
  m_sync->CheckSimulation();
  EXPECT_TRUE(m_sync->CheckSimulationConsistency(&seek_to));
  EXPECT_EQ(m_game->state, expected);
  EXPECT_EQ(m_sync->GetFrameCount(), 5);
}

TEST_F(SyncTest, ADisconnectedPlayerReadsZerosAfterItsLastFrame)
{
  UdpMsg::connect_status status[UdpMsg::UDP_MSG_MAX_PLAYERS];
  Start(2, status);
  status[1].set_disconnected(true);
  status[1].set_last_frame(5);
  EXPECT_EQ(status[1].word, (5u << 1) | 1u);

  for (int frame = 0; frame < 4; frame++)
    AddRemote(1, frame, 0x70);

  for (int frame = 0; frame < 9; frame++)
  {
    ASSERT_TRUE(AddLocal(0, 1));
    u8 values[2 * INPUT_SIZE];
    const int flags = m_sync->SynchronizeInputs(values, sizeof(values));
    if (frame <= 5)
    {
      // Real input up to frame 3, then the prediction of it.
      EXPECT_EQ(flags, 0) << frame;
      EXPECT_EQ(values[INPUT_SIZE], 0x70) << frame;
    }
    else
    {
      EXPECT_EQ(flags, 2) << frame;
      EXPECT_EQ(values[INPUT_SIZE], 0) << frame;
      EXPECT_EQ(values[INPUT_SIZE + 1], 0) << frame;
    }
    EXPECT_EQ(values[0], 1) << frame;
    m_sync->IncrementFrame();
    m_sync->SetLastConfirmedFrame(std::min(frame, 3));
  }
}

TEST_F(SyncTest, EveryStateIsFreedOnceWhenItsSlotIsReusedAndAtTheEnd)
{
  Start(1);
  for (int frame = 0; frame < 40; frame++)
  {
    ASSERT_TRUE(AddLocal(0, 1));
    m_game->RunFrame();
    m_sync->SetLastConfirmedFrame(frame);
  }
  // Frame 0 is saved before its input and then after every frame: 41 saves, of which window + 2 are held.
  EXPECT_EQ(m_game->saves, 41);
  EXPECT_EQ(m_game->frees, 41 - (WINDOW + 2));
  EXPECT_EQ(m_game->live.size(), static_cast<size_t>(WINDOW + 2));

  ToyGame* game = m_game.get();
  m_sync.reset();
  EXPECT_EQ(game->frees, 41);
  EXPECT_TRUE(game->live.empty());
}

// Two players; the remote one's input for frame f arrives at tick f + delay (delays up to the window, in order).
// Whatever the schedule, once everything has arrived the game must be where on-time inputs take it.
TEST_F(SyncTest, LateInputsEndWhereOnTimeInputsEnd)
{
  constexpr int FRAMES = 120;
  int rollbacks = 0;
  testing::internal::CaptureStderr();
  for (u32 seed = 1; seed <= 200; seed++)
  {
    std::mt19937 rng(seed);
    std::vector<u8> local(FRAMES), remote(FRAMES);
    std::vector<int> arrival(FRAMES);
    // Inputs that change now and then, as pads do, so that some predictions hold and some fail.
    u8 held_local = 0, held_remote = 0;
    for (int f = 0; f < FRAMES; f++)
    {
      if (rng() % 4 == 0)
        held_local = static_cast<u8>(rng());
      if (rng() % 3 == 0)
        held_remote = static_cast<u8>(rng());
      local[f] = held_local;
      remote[f] = held_remote;
      arrival[f] = std::max(f == 0 ? 0 : arrival[f - 1], f + static_cast<int>(rng() % (WINDOW + 1)));
    }

    u64 expected = 0;
    for (int f = 0; f < FRAMES; f++)
    {
      const GameInput a = Input(local[f]);
      const GameInput b = Input(remote[f]);
      const u8 both[] = {a.bits[0], a.bits[1], b.bits[0], b.bits[1]};
      expected = ToyGame::Fold(expected, both, 4);
    }

    Start(2);
    int delivered = 0;
    for (int tick = 0; m_sync->GetFrameCount() < FRAMES || delivered < FRAMES; tick++)
    {
      ASSERT_LT(tick, FRAMES * 4) << "seed " << seed << ": the session stopped advancing";
      while (delivered < FRAMES && arrival[delivered] <= tick)
      {
        AddRemote(1, delivered, remote[delivered]);
        delivered++;
      }
      m_sync->CheckSimulation();
      const int local_confirmed = m_sync->GetFrameCount() - 1;
      m_sync->SetLastConfirmedFrame(std::min(local_confirmed, delivered - 1));

      const int frame = m_sync->GetFrameCount();
      if (frame < FRAMES && AddLocal(0, local[frame]))
        m_game->RunFrame();
    }
    m_sync->CheckSimulation();
    ASSERT_EQ(m_sync->GetFrameCount(), FRAMES) << "seed " << seed;
    ASSERT_EQ(m_game->state, expected) << "seed " << seed;
    rollbacks += m_game->loads;
  }
  const std::string reports = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reports.find("Assertion:"), std::string::npos) << reports.substr(0, 2000);
  EXPECT_GT(rollbacks, 1000); // the schedules do make predictions fail
}

TEST(SyncDeathTest, ARollbackTargetOutsideTheRingIsFatal)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ToyGame game;
        Sync sync(nullptr, WINDOW);
        Sync::Config config{};
        config.callbacks = game.Callbacks();
        config.num_prediction_frames = WINDOW;
        config.num_players = 1;
        config.input_size = INPUT_SIZE;
        sync.Init(config);
        game.Attach(&sync, INPUT_SIZE);
        sync.SaveCurrentFrame();
        sync.IncrementFrame();
        sync.LoadFrame(30, 1);
      },
      "Rollback to frame 30 is not among the saved frames");
}

} // namespace

// The rollback engine with a game of 2 MiB states: one save, one load, one rollback of 7 frames, and a whole
// steady-state frame with its allocation count (the library allocates nothing once running).
#include "ggpo-x/sync.h"

#include "allocation_counter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{

constexpr int STATE_SIZE = 2 * 1024 * 1024;
// Sets the prediction limit, the pool size (WINDOW + 3 = 11 buffers) and how late StepSession
// confirms frames, so these move together.
constexpr int WINDOW = 8;
constexpr int INPUT_SIZE = 12;
constexpr int PLAYERS = 2;

// Keeps its state buffers in a pool, so that the counted allocations are the library's own.
class PoolGame
{
public:
  // m_pool owns the memory and m_free holds raw pointers into it, so m_pool must not be resized
  // afterwards.
  PoolGame() : m_state(STATE_SIZE), m_pool(WINDOW + 3, std::vector<u8>(STATE_SIZE))
  {
    for (std::vector<u8>& buffer : m_pool)
      m_free.push_back(buffer.data());
    m_free.reserve(m_pool.size());
  }

  // The lambdas capture nothing, so they convert to plain function pointers and reach the game
  // through context. The object must therefore stay at this address while the callbacks are in
  // use.
  GGPOSessionCallbacks Callbacks()
  {
    GGPOSessionCallbacks cb{};
    cb.save_frame = [](void* context, u8** buffer, int* len, u32* checksum, int)
    {
      PoolGame* game = static_cast<PoolGame*>(context);
      // Needs a free buffer: each save takes one out of the list until free_buffer returns it.
      u8* data = game->m_free.back();
      game->m_free.pop_back();
      std::memcpy(data, game->m_state.data(), STATE_SIZE);
      *buffer = data;
      *len = STATE_SIZE;
      *checksum = 0;
      return true;
    };
    cb.load_frame = [](void* context, u8* buffer, int len, int, int)
    {
      std::memcpy(static_cast<PoolGame*>(context)->m_state.data(), buffer, static_cast<size_t>(len));
      return true;
    };
    cb.free_buffer = [](void* context, void* buffer, int)
    { static_cast<PoolGame*>(context)->m_free.push_back(static_cast<u8*>(buffer)); };
    // Replays a frame during a rollback. It adds no inputs, as those were queued when the frame
    // first ran.
    cb.advance_frame = [](void* context, int)
    {
      static_cast<PoolGame*>(context)->RunFrame();
      return true;
    };
    cb.context = this;
    return cb;
  }

  void RunFrame()
  {
    u8 inputs[PLAYERS * INPUT_SIZE];
    sync->SynchronizeInputs(inputs, sizeof(inputs));
    // Mixes all 24 input bytes into the first eight bytes of the state, so the state depends on
    // every earlier input. This must be stored before IncrementFrame moves on to the next frame.
    u64 fold;
    std::memcpy(&fold, m_state.data(), sizeof(fold));
    for (const u8 byte : inputs)
      fold = (fold ^ byte) * 0x100000001B3ull;
    std::memcpy(m_state.data(), &fold, sizeof(fold));
    sync->IncrementFrame();
  }

  // A frame as a session runs it. Frames are confirmed as late as the window allows, so a rollback of 7 frames
  // still finds its inputs and states.
  void StepSession()
  {
    const int frame = sync->GetFrameCount();
    u8 bytes[INPUT_SIZE] = {static_cast<u8>(frame)};
    GameInput local;
    local.checksum = 0;
    local.init(-1, bytes, INPUT_SIZE);
    sync->AddLocalInput(0, local);
    // The remote input arrives before its frame runs, so nothing is predicted and CheckSimulation
    // finds no misprediction to roll back.
    GameInput remote = local;
    remote.frame = frame;
    sync->AddRemoteInput(1, remote);
    sync->CheckSimulation();
    RunFrame();
    // Running frame 31 moves the count to 32 and confirms 25, exactly the frame that a rollback of
    // 7 returns to.
    sync->SetLastConfirmedFrame(frame - (WINDOW - 2));
  }

  // Not owned. Session sets it before the first step, and RunFrame uses it unchecked.
  Sync* sync = nullptr;

private:
  std::vector<u8> m_state;
  std::vector<std::vector<u8>> m_pool;
  std::vector<u8*> m_free;
};

struct Session
{
  Session() : sync(nullptr, WINDOW)
  {
    Sync::Config config{};
    config.callbacks = game.Callbacks();
    config.num_prediction_frames = WINDOW;
    config.num_players = PLAYERS;
    config.input_size = INPUT_SIZE;
    sync.Init(config);
    game.sync = &sync;
    // Runs well past the window, so that saved states are already being recycled when timing
    // starts.
    for (int i = 0; i < 32; i++)
      game.StepSession();
  }

  // Declared before sync so that it is destroyed after it: buffers released during sync's teardown
  // still have a pool to return to.
  PoolGame game;
  Sync sync;
};

void BM_SaveFrame(benchmark::State& state)
{
  Session session;
  for (auto _ : state)
    session.sync.SaveCurrentFrame();
}
BENCHMARK(BM_SaveFrame)->Unit(benchmark::kMicrosecond);

void BM_LoadFrame(benchmark::State& state)
{
  Session session;
  for (auto _ : state)
  {
    const int frame = session.sync.GetFrameCount();
    session.sync.LoadFrame(frame - 1, 1);
    state.PauseTiming();
    // Replays the frame just undone, untimed, so every pass loads from the same distance.
    session.game.RunFrame();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadFrame)->Unit(benchmark::kMicrosecond);

void BM_AdjustSimulation7(benchmark::State& state)
{
  Session session;
  // The seven frames are run again after the load, which brings the count back to where it was and
  // lets the next pass repeat the same rollback.
  for (auto _ : state)
    session.sync.AdjustSimulation(session.sync.GetFrameCount() - 7);
}
BENCHMARK(BM_AdjustSimulation7)->Unit(benchmark::kMicrosecond);

void BM_SteadyFrame(benchmark::State& state)
{
  Session session;
  // Read after the session is built, which leaves the pool and the warm-up out of the count.
  const u64 before = BenchAllocations::Count();
  for (auto _ : state)
    session.game.StepSession();
  state.counters["allocs_per_frame"] =
      static_cast<double>(BenchAllocations::Count() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SteadyFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

// A deterministic game for driving the rollback engine: its state is a 64-bit fold of every frame's inputs, saved,
// loaded and freed through the callback table, so a wrong replay shows as a different final state.
#pragma once

#include "ggpo-x/session_callbacks.h"
#include "ggpo-x/sync.h"

#include <cstring>
#include <set>
#include <vector>

class ToyGame
{
public:
  // state_size: bytes of each saved state; the fold sits in the first eight.
  explicit ToyGame(int state_size = 8) : m_state_size(state_size) {}

  static u64 Fold(u64 state, const u8* inputs, int size)
  {
    for (int i = 0; i < size; i++)
      state = (state ^ inputs[i]) * 0x100000001B3ull;
    return (state ^ 0xFFu) * 0x100000001B3ull; // the frame boundary counts too
  }

  GGPOSessionCallbacks Callbacks()
  {
    GGPOSessionCallbacks cb{};
    cb.save_frame = &SaveFrame;
    cb.load_frame = &LoadFrame;
    cb.free_buffer = &FreeBuffer;
    cb.advance_frame = &AdvanceFrame;
    cb.context = this;
    return cb;
  }

  // One frame as the game runs it: read every player's input, fold it in, end the frame.
  void RunFrame()
  {
    std::vector<u8> inputs(static_cast<size_t>(m_input_bytes));
    last_disconnect_flags = sync->SynchronizeInputs(inputs.data(), m_input_bytes);
    state = Fold(state, inputs.data(), m_input_bytes);
    sync->IncrementFrame();
  }

  void Attach(Sync* s, int input_bytes)
  {
    sync = s;
    m_input_bytes = input_bytes;
  }

  Sync* sync = nullptr;
  u64 state = 0;
  int last_disconnect_flags = 0;

  int saves = 0;
  int loads = 0;
  int frees = 0;
  int advances = 0;
  int last_load_frame = -1;
  int last_load_rollback = -1;
  std::set<u8*> live;

private:
  static bool SaveFrame(void* context, u8** buffer, int* len, u32* checksum, int)
  {
    ToyGame* game = static_cast<ToyGame*>(context);
    u8* data = new u8[static_cast<size_t>(game->m_state_size)]();
    std::memcpy(data, &game->state, sizeof(game->state));
    *buffer = data;
    *len = game->m_state_size;
    *checksum = static_cast<u32>(game->state);
    game->live.insert(data);
    game->saves++;
    return true;
  }

  static bool LoadFrame(void* context, u8* buffer, int, int frames_to_rollback, int frame)
  {
    ToyGame* game = static_cast<ToyGame*>(context);
    std::memcpy(&game->state, buffer, sizeof(game->state));
    game->loads++;
    game->last_load_frame = frame;
    game->last_load_rollback = frames_to_rollback;
    return true;
  }

  static void FreeBuffer(void* context, void* buffer, int)
  {
    ToyGame* game = static_cast<ToyGame*>(context);
    u8* data = static_cast<u8*>(buffer);
    game->live.erase(data);
    game->frees++;
    delete[] data;
  }

  static bool AdvanceFrame(void* context, int)
  {
    ToyGame* game = static_cast<ToyGame*>(context);
    game->advances++;
    game->RunFrame();
    return true;
  }

  int m_state_size;
  int m_input_bytes = 0;
};

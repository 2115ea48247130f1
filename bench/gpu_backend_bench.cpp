// The renderer command ring: records and bytes per second pushed through a back end that does nothing, executed at
// once (direct) or by the GPU thread (threaded), for small draw records and for whole-VRAM updates; and the round trip
// of a Sync with the thread running.

#include "core/gpu/gpu_backend.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace
{

class NullBackend final : public GPUBackend
{
public:
  u32 sink = 0;

  void FillVRAM(u32 x, u32 y, u32 width, u32 height, u32 color, GPUBackendCommandParameters params) override
  {
    sink += color;
  }
  void UpdateVRAM(u32 x, u32 y, u32 width, u32 height, const void* data, GPUBackendCommandParameters params) override
  {
    sink += static_cast<const u16*>(data)[0];
  }
  void CopyVRAM(u32, u32, u32, u32, u32, u32, GPUBackendCommandParameters) override {}
  void DrawPolygon(const GPUBackendDrawPolygonCommand* cmd) override { sink += cmd->vertices[0].color; }
  void DrawRectangle(const GPUBackendDrawRectangleCommand* cmd) override { sink += cmd->color; }
  void DrawLine(const GPUBackendDrawLineCommand* cmd) override {}
  void FlushRender() override {}
  void DrawingAreaChanged() override {}
  void UpdateCLUT(GPUTexturePaletteReg, bool) override {}
};

void PushPolygon(NullBackend& backend, u32 i)
{
  GPUBackendDrawPolygonCommand* cmd = backend.NewDrawPolygonCommand(3);
  cmd->params.bits = 0;
  cmd->rc.bits = 0x20000000;
  for (u32 v = 0; v < 3; v++)
  {
    cmd->vertices[v].x = static_cast<s32>(i);
    cmd->vertices[v].y = static_cast<s32>(v);
    cmd->vertices[v].color = i;
    cmd->vertices[v].texcoord = 0;
  }
  backend.PushCommand(cmd);
}

void BM_SmallRecords(benchmark::State& state)
{
  const bool threaded = (state.range(0) != 0);
  NullBackend backend;
  backend.Initialize(threaded);
  if (!threaded)
    backend.Shutdown();

  constexpr u32 BATCH = 1024;
  u64 bytes = 0;
  for (auto _ : state)
  {
    for (u32 i = 0; i < BATCH; i++)
      PushPolygon(backend, i);
    bytes += BATCH * (sizeof(GPUBackendDrawPolygonCommand) + 3 * sizeof(GPUBackendDrawPolygonCommand::Vertex));
  }
  backend.Sync(false);
  const auto c = backend.GetThreadCounters();
  state.counters["notifies"] = c.notifies;
  state.counters["sleeps"] = c.sleeps;
  state.counters["spins"] = c.spins;
  backend.Shutdown();

  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * BATCH);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(threaded ? "threaded" : "direct");
}
BENCHMARK(BM_SmallRecords)->Arg(0)->Arg(1)->UseRealTime();

void BM_VRAMUpdates(benchmark::State& state)
{
  const bool threaded = (state.range(0) != 0);
  NullBackend backend;
  backend.Initialize(threaded);
  if (!threaded)
    backend.Shutdown();

  constexpr u32 PIXELS = 1024 * 512;
  u64 bytes = 0;
  u16 value = 0;
  for (auto _ : state)
  {
    GPUBackendUpdateVRAMCommand* cmd = backend.NewUpdateVRAMCommand(PIXELS);
    cmd->params.bits = 0;
    cmd->x = 0;
    cmd->y = 0;
    cmd->width = 1024;
    cmd->height = 512;
    std::fill_n(cmd->data, PIXELS, value++);
    backend.PushCommand(cmd);
    bytes += cmd->size;
  }
  backend.Sync(false);
  backend.Shutdown();

  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetLabel(threaded ? "threaded" : "direct");
}
BENCHMARK(BM_VRAMUpdates)->Arg(0)->Arg(1)->UseRealTime();

// One Sync with nothing queued: the time for the thread to see the record and post back. Without sleep, so the
// thread is still spinning when the next one comes.
void BM_SyncRoundTrip(benchmark::State& state)
{
  NullBackend backend;
  backend.Initialize(true);
  for (auto _ : state)
    backend.Sync(false);
  backend.Shutdown();
}
BENCHMARK(BM_SyncRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same from a sleeping thread, as after Sync(true).
void BM_SyncRoundTripFromSleep(benchmark::State& state)
{
  NullBackend backend;
  backend.Initialize(true);
  for (auto _ : state)
    backend.Sync(true);
  backend.Shutdown();
}
BENCHMARK(BM_SyncRoundTripFromSleep)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

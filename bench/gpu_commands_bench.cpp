// GP0 decoding and draw dispatch: commands per second written through the port into a back end that executes
// nothing, for a mix of polygons, rectangles and lines such as a game frame sends.

#include "core/cpu/cpu_core.h"
#include "core/gpu/gpu.h"
#include "core/system/settings.h"
#include "core/system/timing_event.h"

#include <benchmark/benchmark.h>

#include <limits>
#include <vector>

namespace
{

// Overriding every hook with an empty body leaves the port write, the decoding and the building of
// draw commands as the measured cost.
class NullBackend final : public GPUBackend
{
public:
  void FillVRAM(u32, u32, u32, u32, u32, GPUBackendCommandParameters) override {}
  void UpdateVRAM(u32, u32, u32, u32, const void*, GPUBackendCommandParameters) override {}
  void CopyVRAM(u32, u32, u32, u32, u32, u32, GPUBackendCommandParameters) override {}
  void DrawPolygon(const GPUBackendDrawPolygonCommand*) override {}
  void DrawRectangle(const GPUBackendDrawRectangleCommand*) override {}
  void DrawLine(const GPUBackendDrawLineCommand*) override {}
  void FlushRender() override {}
  void DrawingAreaChanged() override {}
  void UpdateCLUT(GPUTexturePaletteReg, bool) override {}
};

// The constructor installs the back end, so it exists before Initialize() runs. Flushes and
// display updates do nothing here, which keeps presentation out of the timing.
class BenchGPU final : public GPU
{
public:
  BenchGPU() { backend = std::make_unique<NullBackend>(); }
  Threading::ThreadHandle* GetSWThread() override { return nullptr; }
  bool IsHardwareRenderer() const override { return false; }
  void FlushRender() override {}
  void UpdateDisplay() override {}
};

// Packs a vertex word with x in bits 0-10 and y in bits 16-26, so Pos(20, 7) gives 0x00070014.
// Larger values are cut to 11 bits.
constexpr u32 Pos(u32 x, u32 y)
{
  return (x & 0x7FFu) | ((y & 0x7FFu) << 16);
}

// One of each of the common primitives, with commands counted.
std::vector<u32> MakeStream(u32* commands)
{
  std::vector<u32> words;
  *commands = 0;
  for (u32 i = 0; i < 64; i++)
  {
    // For i = 30 this gives x = 390 % 300 = 90 and y = 210 % 200 = 10. The largest offsets added
    // below keep x under 340 and y under 232, well inside 11 bits.
    const u32 x = (i * 13) % 300, y = (i * 7) % 200;
    // Flat and shaded triangles, a textured quad, sprites, a line and a three-point poly-line.
    words.insert(words.end(), {0x20000000u | i, Pos(x, y), Pos(x + 20, y), Pos(x, y + 20)});
    words.insert(words.end(), {0x30000000u | i, Pos(x, y), 0x00FF00u, Pos(x + 16, y + 4), 0x0000FFu, Pos(x, y + 16)});
    // The upper half of the first texture coordinate word carries the palette and that of the
    // second the texture page; the other two leave it zero.
    words.insert(words.end(), {0x2C808080u, Pos(x, y), (0x7801u << 16) | 0x0000u, Pos(x + 32, y),
                               (0x0095u << 16) | 0x0020u, Pos(x, y + 32), 0x2000u, Pos(x + 32, y + 32), 0x2020u});
    words.insert(words.end(), {0x74808080u, Pos(x, y), (0x7801u << 16) | 0x1010u});
    words.insert(words.end(), {0x60000000u | i, Pos(x, y), (12u << 16) | 24u});
    words.insert(words.end(), {0x40FFFFFFu, Pos(x, y), Pos(x + 40, y + 9)});
    // A poly-line has no vertex count, so the last word ends it. Without it the decoder would take
    // the next command as more vertices.
    words.insert(words.end(), {0x48FFFFFFu, Pos(x, y), Pos(x + 10, y + 30), Pos(x + 30, y + 5), 0x55555555u});
    *commands += 7;
  }
  return words;
}

void BM_DecodeAndDispatch(benchmark::State& state)
{
  g_settings.gpu_use_thread = false;
  CPU::g_state.pending_ticks = 0;
  TimingEvents::Initialize();
  {
    BenchGPU gpu;
    // The global points at a stack object, so it is cleared before this scope ends. The scope
    // itself makes the GPU go away before the timing events are shut down.
    g_gpu = &gpu;
    gpu.Initialize();
    gpu.backend->Initialize(false);
    gpu.Reset(true);
    gpu.max_run_ahead = std::numeric_limits<s32>::max() / 2;
    gpu.WriteRegister(0, 0xE3000000u);
    // The bottom-right corner holds x = 1023 in the low ten bits and y = 511 from bit 10, which
    // opens the whole of VRAM for drawing.
    gpu.WriteRegister(0, 0xE4000000u | (511u << 10) | 1023u);

    u32 commands = 0;
    const std::vector<u32> words = MakeStream(&commands);
    for (auto _ : state)
    {
      for (u32 word : words)
        gpu.WriteRegister(0, word);
      // Drops the ticks that the pass has charged, so they don't pile up from one iteration to the
      // next.
      gpu.pending_command_ticks = 0;
    }

    // One pass is 64 rounds of 7 commands, so 448 items in 2112 words.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * commands);
    g_gpu = nullptr;
  }
  TimingEvents::Shutdown();
}
BENCHMARK(BM_DecodeAndDispatch);

} // namespace

BENCHMARK_MAIN();

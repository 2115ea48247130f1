// Software rasteriser throughput: Mpixels/s per primitive kind and size, and the time of a frame of mixed primitives.

#include "core/cpu/cpu_core.h"
#include "core/gpu/gpu.h"
#include "core/gpu/gpu_psxgpu_backend.h"
#include "core/gpu/gpu_sw.h"
#include "core/gpu/gpu_sw_backend.h"
#include "core/gpu/gpu_sw_display.h"
#include "core/hw/interrupt_controller.h"
#include "core/hw/timers.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/timing_event.h"

#include "support/fake_gpu_device.h"
#include "support/gpu_sw_records.h"
#include "support/scheduler_ticks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

using namespace GPUSWTest;

namespace
{

// The reference back end, or with `fast` the fast rasteriser's (which clears VRAM when it starts).
std::unique_ptr<GPU_SW_Backend> MakeBackend(bool fast = false)
{
  // With fast set, Initialize runs before the fills below, because its clearing of VRAM would
  // otherwise wipe the texels. The reference back end is only constructed here; a threaded
  // BM_MixedFrame initialises it later.
  std::unique_ptr<GPU_SW_Backend> backend;
  if (fast)
  {
    // Started without its thread; a threaded frame starts it again.
    const bool use_thread = g_settings.gpu_use_thread;
    // The setting is lowered only around Initialize and put back at once, so the caller's choice
    // of threading survives.
    g_settings.gpu_use_thread = false;
    backend = std::make_unique<GPU_PSXGPU_Backend>();
    backend->Initialize(false);
    g_settings.gpu_use_thread = use_thread;
  }
  else
  {
    backend = std::make_unique<GPU_SW_Backend>();
  }
  // The corners are inclusive, so this area is the whole 1024x512 VRAM and nothing is clipped
  // until a caller narrows it.
  SetDrawingArea(*backend, 0, 0, 1023, 511);
  // Texture pages with varied, non-transparent texels and palettes.
  for (u32 i = 0; i < 1024 * 512; i++)
    g_vram[i] = static_cast<u16>((i * 2654435761u) >> 16) | 1;
  // The largest product, 255 * 77 = 19635, stays below 0x8000, so bit 15 is set in each entry
  // without disturbing the rest. The final 1 is the same guard as for the texels: no entry is 0,
  // the value the console treats as transparent.
  for (u32 i = 0; i < 256; i++)
    g_gpu_clut[i] = static_cast<u16>(0x8000 | (i * 77) | 1);
  return backend;
}

// Counts the pixels a triangle covers by drawing it flat white on black VRAM and counting what is
// no longer 0. Only the first three vertices are used, so a quad would be counted by its first
// half. The caller's texels are saved and put back, which lets this run between MakeBackend and
// the timed loop.
u32 CountPixels(GPU_SW_Backend& backend, const GPUBackendDrawPolygonCommand* cmd)
{
  std::vector<u16> saved(g_vram, g_vram + 1024 * 512);
  std::fill_n(g_vram, 1024 * 512, u16(0));
  // Colour and texture flags are left out on purpose: a textured or blended pixel could come out
  // as 0 and be missed.
  auto probe = MakePolygon(0, 0, 0,
                           {{cmd->vertices[0].x, cmd->vertices[0].y, RGB(255, 255, 255), 0},
                            {cmd->vertices[1].x, cmd->vertices[1].y, 0, 0},
                            {cmd->vertices[2].x, cmd->vertices[2].y, 0, 0}});
  backend.DrawPolygon(probe.get());
  const u32 count = static_cast<u32>(std::count_if(g_vram, g_vram + 1024 * 512, [](u16 v) { return v != 0; }));
  std::copy(saved.begin(), saved.end(), g_vram);
  return count;
}

// The values travel as integers through the benchmark arguments and TriangleArgs walks from Flat
// to Blended, so a new kind has to sit between those two and needs a case in BM_Triangle.
enum Kind
{
  Flat,
  Gouraud,
  Textured4,
  Textured8,
  Textured15,
  ModulatedDithered,
  Blended,
};

void BM_Triangle(benchmark::State& state)
{
  const Kind kind = static_cast<Kind>(state.range(0));
  const s32 size = static_cast<s32>(state.range(1));
  auto backend = MakeBackend();

  u32 rc = 0;
  // Flat and Gouraud keep this mode; they have no texture, so its texture fields have no effect on
  // them.
  u16 dm = DrawMode(5, 0, 0, 2);
  switch (kind)
  {
  case Flat:
    break;
  case Gouraud:
    rc = RC_SHADED;
    break;
  case Textured4:
    rc = RC_TEXTURED | RC_RAW;
    dm = DrawMode(5, 0, 0, 0);
    break;
  case Textured8:
    rc = RC_TEXTURED | RC_RAW;
    dm = DrawMode(5, 0, 0, 1);
    break;
  case Textured15:
    rc = RC_TEXTURED | RC_RAW;
    dm = DrawMode(5, 0, 0, 2);
    break;
  // Without RC_RAW each texel is multiplied by the interpolated colour, and the last DrawMode
  // argument turns dithering on, so this is the kind with the most work per textured pixel.
  case ModulatedDithered:
    rc = RC_TEXTURED | RC_SHADED;
    dm = DrawMode(5, 0, 0, 1, true);
    break;
  // With no texture, transparency applies to every pixel rather than just to texels with bit 15
  // set, so each one reads VRAM before writing it.
  case Blended:
    rc = RC_SHADED | RC_TRANSPARENT;
    dm = DrawMode(5, 0, 0, 0, true);
    break;
  }

  // Texture coordinates are one byte, hence the limit of 255: a size of 256 would otherwise wrap
  // to 0. Up to there an edge advances about one texel per pixel. The largest triangle ends at 10
  // + 128 = 138, well left of texture page 5 at x = 320, so drawing never overwrites its own
  // texels.
  auto rec = MakePolygon(rc, dm, 0,
                         {{10, 10, RGB(255, 40, 90), UV(0, 0)},
                          {10 + size, 12, RGB(20, 200, 90), UV(std::min(size, 255), 0)},
                          {12, 10 + size, RGB(90, 40, 255), UV(0, std::min(size, 255))}});
  const u32 pixels = CountPixels(*backend, rec.get());
  for (auto _ : state)
  {
    backend->DrawPolygon(rec.get());
    benchmark::ClobberMemory();
  }
  // kIsRate divides the total by the elapsed time. For instance, 8000 pixels over 1000 iterations
  // are 8 Mpixels, and if they took 0.01 s the counter shows 800.
  state.counters["Mpixels/s"] = benchmark::Counter(
      static_cast<double>(pixels) * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void TriangleArgs(benchmark::internal::Benchmark* b)
{
  // Seven kinds by three sizes give 21 runs.
  for (int kind = Flat; kind <= Blended; kind++)
    for (int size : {8, 32, 128})
      b->Args({kind, size});
}
BENCHMARK(BM_Triangle)->Apply(TriangleArgs);

void BM_Sprite(benchmark::State& state)
{
  const u16 size = static_cast<u16>(state.range(0));
  auto backend = MakeBackend();
  // A colour of 128 per channel leaves the texel's brightness unchanged, but the modulation is
  // still carried out because RC_RAW is not set.
  auto rec = MakeRectangle(RC_TEXTURED, DrawMode(5, 0, 0, 0), 0, 100, 100, size, size, UV(0, 0), RGB(128, 128, 128));
  for (auto _ : state)
  {
    backend->DrawRectangle(rec.get());
    benchmark::ClobberMemory();
  }
  // No probe is needed as for triangles: the palette has no transparent entry and the sprite lies
  // inside the drawing area, so exactly size * size pixels are written, 256 for size 16.
  state.counters["Mpixels/s"] = benchmark::Counter(
      static_cast<double>(size) * size * 1e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Sprite)->Arg(8)->Arg(16);

void BM_Line(benchmark::State& state)
{
  const bool shaded = state.range(0) != 0;
  auto backend = MakeBackend();
  auto rec = MakeLine(shaded ? u32(RC_SHADED) : 0u, DrawMode(0, 0, 0, 0, shaded), 0,
                      {{0, 0, RGB(255, 0, 0)}, {200, 90, RGB(0, 255, 0)}});
  for (auto _ : state)
  {
    backend->DrawLine(rec.get());
    benchmark::ClobberMemory();
  }
  // A line has one pixel per step along its longer axis plus the starting one: max(200, 90) + 1 =
  // 201.
  state.counters["Mpixels/s"] =
      benchmark::Counter(201e-6 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Line)->Arg(0)->Arg(1);

// A frame at 320x240: a clear, then 3000 mixed primitives of the sizes games draw; on the reference back end or
// the fast rasteriser's.
void BM_MixedFrame(benchmark::State& state)
{
  const bool fast = state.range(1) != 0;
  state.SetLabel(fast ? "fast rasteriser" : "reference");
  auto backend = MakeBackend(fast);
  SetDrawingArea(*backend, 0, 0, 319, 239);
  // Primitives are kept by type and replayed in that order, polygons, then rectangles, then lines,
  // not in the order they were generated.
  std::vector<Record<GPUBackendDrawPolygonCommand>> polys;
  std::vector<Record<GPUBackendDrawRectangleCommand>> rects;
  std::vector<Record<GPUBackendDrawLineCommand>> lines;
  u32 seed = 1;
  // A linear congruential generator with a fixed seed, so repeated runs of a build draw the same
  // frame. The low 8 bits are dropped because they repeat with short periods. The first call gives
  // 1015568748 >> 8 = 3967065, and modulo 320 that makes x = 25.
  auto rnd = [&seed](u32 n)
  {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  for (u32 i = 0; i < 3000; i++)
  {
    const s32 x = static_cast<s32>(rnd(320)), y = static_cast<s32>(rnd(240));
    const s32 s = static_cast<s32>(4 + rnd(28));
    // One draw in eight is a sprite, one a line and the other six are quads, so about 2250 of the
    // 3000 primitives are polygons.
    switch (rnd(8))
    {
    case 0:
      rects.push_back(MakeRectangle(RC_TEXTURED, DrawMode(5, 0, 0, 0), 0, x, y, 16, 16, 0, RGB(128, 128, 128)));
      break;
    case 1:
      lines.push_back(MakeLine(RC_SHADED, 0, 0, {{x, y, RGB(255, 0, 0)}, {x + s, y + s / 2, RGB(0, 0, 255)}}));
      break;
    default:
    {
      // On average half the quads are shaded, two thirds textured and one in eight transparent.
      const u32 rc = (rnd(2) ? RC_SHADED : 0u) | (rnd(3) ? RC_TEXTURED : 0u) | (rnd(8) == 0 ? RC_TRANSPARENT : 0u);
      polys.push_back(MakePolygon(rc, DrawMode(5 + rnd(4), 0, 0, rnd(3), true), 0,
                                  {{x, y, RGB(200, 100, 50), UV(0, 0)},
                                   {x + s, y + static_cast<s32>(rnd(8)), RGB(50, 200, 100), UV(60, 0)},
                                   {x + static_cast<s32>(rnd(8)), y + s, RGB(100, 50, 200), UV(0, 60)},
                                   {x + s, y + s, RGB(128, 128, 128), UV(60, 60)}}));
      break;
    }
    }
  }

  // Each frame goes through the command ring as the GPU sends it: directly, or to the GPU thread and synced.
  const bool threaded = state.range(0) != 0;
  if (threaded)
  {
    // MakeBackend has already initialised the fast back end without a thread, so it must be shut
    // down before it is started again; the reference one has not been started yet.
    if (fast)
      backend->Shutdown();
    backend->Initialize(true);
  }
  // Copies a prepared record into a command taken from the ring. The record's type picks the
  // allocator at compile time, and num_vertices is ignored for rectangles, which is why they pass
  // 0.
  auto push = [&backend](const auto& rec, u32 num_vertices)
  {
    using T = std::remove_cv_t<std::remove_reference_t<decltype(*rec.get())>>;
    T* cmd;
    if constexpr (std::is_same_v<T, GPUBackendDrawPolygonCommand>)
      cmd = backend->NewDrawPolygonCommand(num_vertices);
    else if constexpr (std::is_same_v<T, GPUBackendDrawLineCommand>)
      cmd = backend->NewDrawLineCommand(num_vertices);
    else
      cmd = backend->NewDrawRectangleCommand();
    // The allocator's size has to outlive the copy, which overwrites the command's header with the
    // record's. It is also the number of bytes read, so a record must be at least that long.
    const u32 size = cmd->size;
    std::memcpy(static_cast<void*>(cmd), rec.get(), size);
    cmd->size = size;
    backend->PushCommand(cmd);
  };
  for (auto _ : state)
  {
    // Clearing first gives transparent primitives the same background in each iteration. The fill
    // stops at x = 320, short of the texture pages.
    GPUBackendFillVRAMCommand* fill = backend->NewFillVRAMCommand();
    fill->params = Params(0);
    fill->x = 0;
    fill->y = 0;
    fill->width = 320;
    fill->height = 240;
    fill->color = 0;
    backend->PushCommand(fill);
    for (const auto& p : polys)
      push(p, p.get()->num_vertices);
    for (const auto& r : rects)
      push(r, 0);
    for (const auto& l : lines)
      push(l, l.get()->num_vertices);
    // Without this wait a threaded iteration would time little more than the queueing.
    backend->Sync(false);
    benchmark::ClobberMemory();
  }
  backend->Shutdown();
}
// Wall-clock time is needed because the GPU thread's work does not show in the CPU time of the
// thread running the loop.
BENCHMARK(BM_MixedFrame)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"thread", "fast"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same kind of frame as GP0 words written to the port of the software-rendered GPU, with a frame's worth of
// emulated time run after it so the command ticks drain; through the reference back end or the fast rasteriser.
void BM_GP0Frame(benchmark::State& state)
{
  const Settings saved = g_settings;
  g_settings.gpu_use_thread = false;
  g_settings.gpu_use_software_fast_rasterizer = state.range(0) != 0;
  state.SetLabel(g_settings.gpu_use_software_fast_rasterizer ? "fast rasteriser" : "reference");
  System::g_ticks_per_second = static_cast<u32>(System::MASTER_CLOCK);
  CPU::g_state.pending_ticks = 0;
  CPU::g_state.downcount = 0;
  TimingEvents::Initialize();
  InterruptController::Reset();
  Timers::Initialize();
  {
    // The inner block makes the GPU go away before Timers and TimingEvents are shut down. g_gpu is
    // a bare pointer to it and is cleared before the owner is destroyed.
    std::unique_ptr<GPU> gpu = GPU::CreateSoftwareRenderer();
    g_gpu = gpu.get();

    std::vector<u32> words;
    auto xy = [](s32 x, s32 y) { return (static_cast<u32>(y) << 16) | (static_cast<u32>(x) & 0xFFFF); };
    // Drawing area from 0,0 to 319,239, with y starting at bit 10, then a zero drawing offset,
    // then texture page 5 with dithering (0x205 = 0x200 | 5). The sprites rely on this page;
    // textured quads carry their own.
    words.insert(words.end(), {0xE3000000u, 0xE4000000u | 319u | (239u << 10), 0xE5000000u, 0xE1000205u});
    u32 seed = 1;
    auto rnd = [&seed](u32 n)
    {
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) % n;
    };
    words.insert(words.end(), {0x02000000u, 0, (240u << 16) | 320u});
    for (u32 i = 0; i < 3000; i++)
    {
      const s32 x = static_cast<s32>(rnd(320)), y = static_cast<s32>(rnd(240));
      const s32 s = static_cast<s32>(4 + rnd(28));
      switch (rnd(8))
      {
      case 0: // 16x16 textured sprite
        // The palette number counts in steps of 16 pixels, so 48 means x = 768 on row 0, inside
        // the area filled with texels below.
        words.insert(words.end(), {0x7C808080u, xy(x, y), (48u << 16)});
        break;
      case 1: // shaded line
        words.insert(words.end(), {0x500000FFu, xy(x, y), 0x00FF0000u, xy(x + s, y + s / 2)});
        break;
      case 2: // Gouraud quad
        words.insert(words.end(), {0x38C86432u, xy(x, y), 0x0032C864u, xy(x + s, y), 0x006432C8u, xy(x, y + s),
                                   0x00808080u, xy(x + s, y + s)});
        break;
      default: // textured Gouraud quad, 4-bit page at 320
        words.insert(words.end(),
                     {0x3C808080u, xy(x, y), (48u << 16) | 0x0000u, 0x00A0A0A0u, xy(x + s, y), (5u << 16) | 0x003Cu,
                      0x00606060u, xy(x, y + s), 0x3C00u, 0x00808080u, xy(x + s, y + s), 0x3C3Cu});
        break;
      }
    }

    // Command boundaries, so each command waits for the GPU to be ready as a program polling GPUSTAT would.
    std::vector<size_t> starts;
    for (size_t i = 0; i < words.size();)
    {
      starts.push_back(i);
      const u32 op = words[i] >> 24;
      // Length in words by opcode. The final 12 stands for the textured quad alone, so any command
      // added above needs its own length here or the boundaries after it shift.
      i += (op >= 0xE0) ? 1 : (op == 0x02) ? 3 : (op == 0x7C) ? 3 : (op == 0x50) ? 4 : (op == 0x38) ? 8 : 12;
    }
    // The end marker lets the last command find its end through starts[c + 1] like the others.
    starts.push_back(words.size());

    // VRAM: textures and palette right of the frame, the frame itself black.
    std::fill_n(g_vram, VRAM_WIDTH * VRAM_HEIGHT, u16(0));
    // 0x0421 sets the lowest bit of red, green and blue, so no texel or palette entry is 0 and
    // transparent.
    for (u32 y = 0; y < 256; y++)
      for (u32 x = 320; x < 1024; x++)
        g_vram[y * VRAM_WIDTH + x] = static_cast<u16>(((x * 2654435761u) ^ (y * 40503u)) >> 7) | 0x0421;

    auto frame = [&]()
    {
      for (size_t c = 0; c + 1 < starts.size(); c++)
      {
        // Bit 26 of GPUSTAT reports readiness for a command word. Emulated time has to advance
        // inside the loop, otherwise the GPU would never finish its pending work and the wait
        // would not end.
        while (!(gpu->ReadRegister(4) & (1u << 26)))
          RunCPUTicks(256);
        for (size_t i = starts[c]; i < starts[c + 1]; i++)
          gpu->WriteRegister(0, words[i]);
      }
      // The full read-back is part of each frame's time, and the coverage count below looks at
      // g_vram only after it.
      gpu->ReadVRAM(0, 0, VRAM_WIDTH, VRAM_HEIGHT);
    };

    // One frame first, to show it draws: the pixels of the 320x240 frame it covers.
    frame();
    u32 covered = 0;
    for (u32 y = 0; y < 240; y++)
      covered += static_cast<u32>(
          std::count_if(&g_vram[y * VRAM_WIDTH], &g_vram[y * VRAM_WIDTH + 320], [](u16 v) { return v != 0; }));

    for (auto _ : state)
      frame();
    state.counters["words"] = static_cast<double>(words.size());
    state.counters["covered"] = static_cast<double>(covered);
    g_gpu = nullptr;
  }
  Timers::Shutdown();
  TimingEvents::Shutdown();
  g_settings = saved;
}
BENCHMARK(BM_GP0Frame)->ArgName("fast")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A frame's copy of the displayed area into the display texture: width, height, 24-bit, staged. Mapped textures are
// written in place; staged ones go through the staging buffer and the texture's update. The device is a fake one
// over memory, so the time is that of the conversion and the copies.
void BM_CopyOut(benchmark::State& state)
{
  const u32 width = static_cast<u32>(state.range(0));
  const u32 height = static_cast<u32>(state.range(1));
  const bool is_24bit = state.range(2) != 0;
  const bool staged = state.range(3) != 0;

  const Settings saved = g_settings;
  g_settings.gpu_use_thread = false;
  System::g_ticks_per_second = static_cast<u32>(System::MASTER_CLOCK);
  CPU::g_state.pending_ticks = 0;
  CPU::g_state.downcount = 0;
  TimingEvents::Initialize();
  InterruptController::Reset();
  Timers::Initialize();
  {
    auto device = std::make_unique<FakeGPUDevice>();
    // Failing maps force the staged path. The flag must be set before the move, which leaves
    // device empty.
    device->fail_texture_maps = staged;
    g_gpu_device = std::move(device);
    std::unique_ptr<GPU> gpu = GPU::CreateSoftwareRenderer();
    g_gpu = gpu.get();
    GPU_SW& sw = static_cast<GPU_SW&>(*gpu);
    for (u32 i = 0; i < VRAM_WIDTH * VRAM_HEIGHT; i++)
      g_vram[i] = static_cast<u16>((i * 2654435761u) >> 16);

    for (auto _ : state)
    {
      // Even the widest source, 640 pixels of 24 bits, takes 960 halfwords, so from x = 16 it ends
      // at 976 and never wraps round the 1024-wide VRAM.
      if (!sw.CopyOut(16, 8, 0, width, height, 0, is_24bit))
      {
        state.SkipWithError("CopyOut failed");
        break;
      }
      benchmark::ClobberMemory();
    }

    const u32 source_bytes = is_24bit ? 3 : 2;
    // Bytes are those read from VRAM, not those written to the texture: 320x240 counts 153600 in
    // 15-bit and 230400 in 24-bit.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height * source_bytes);
    state.SetLabel(
        fmt::format("{}x{} {} {}", width, height, is_24bit ? "24-bit" : "15-bit", staged ? "staged" : "mapped"));
    // The GPU is released before the device it was created on, and both before the timing
    // services.
    g_gpu = nullptr;
    gpu.reset();
    g_gpu_device.reset();
  }
  Timers::Shutdown();
  TimingEvents::Shutdown();
  g_settings = saved;
}
// Two products rather than one keep width and height paired, so 320 never runs with 480: eight
// runs in all.
BENCHMARK(BM_CopyOut)
    ->ArgsProduct({{320}, {240}, {0, 1}, {0, 1}})
    ->ArgsProduct({{640}, {480}, {0, 1}, {0, 1}})
    ->ArgNames({"w", "h", "24bit", "staged"});

// A frame's picture made on the CPU for a host without a device: the copy-out of a 24-bit area, with chroma
// smoothing or without.
void BM_CPUDisplay24Bit(benchmark::State& state)
{
  const u32 width = static_cast<u32>(state.range(0));
  const u32 height = static_cast<u32>(state.range(1));
  const bool smooth = state.range(2) != 0;
  for (u32 i = 0; i < VRAM_WIDTH * VRAM_HEIGHT; i++)
    g_vram[i] = static_cast<u16>((i * 2654435761u) >> 16);

  GPUSWDisplay display;
  for (auto _ : state)
  {
    // The copy is repeated for each smoothing pass, so smoothing starts from a fresh picture. Its
    // own cost is the difference between the two runs.
    display.CopyOut(0, 0, 0, width, height, 0, true);
    if (smooth)
      display.SmoothChroma();
    benchmark::DoNotOptimize(display.GetPicture().pixels.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * width * height);
  state.SetLabel(fmt::format("{}x{} {}", width, height, smooth ? "chroma smoothing" : "copy-out"));
}
BENCHMARK(BM_CPUDisplay24Bit)
    ->ArgsProduct({{320}, {240}, {0, 1}})
    ->ArgsProduct({{640}, {480}, {0, 1}})
    ->ArgNames({"w", "h", "smooth"})
    ->Unit(benchmark::kMicrosecond);

// The copy-out alone of a 15- or 24-bit picture in each form: one pixel at a time, SSE2, AVX2 (where the host has it).
void BM_CPUDisplayCopyForm(benchmark::State& state)
{
  const u32 width = static_cast<u32>(state.range(0));
  const u32 height = static_cast<u32>(state.range(1));
  const bool is_24bit = state.range(2) != 0;
  const auto form = static_cast<GPUSWDisplay::CopyForm>(state.range(3));
  // SetCopyForm returns the form really in use, so a mismatch means the host cannot run the one
  // asked for.
  if (GPUSWDisplay::SetCopyForm(form) != form)
  {
    state.SkipWithError("the host has no AVX2");
    return;
  }
  for (u32 i = 0; i < VRAM_WIDTH * VRAM_HEIGHT; i++)
    g_vram[i] = static_cast<u16>((i * 2654435761u) >> 16);

  GPUSWDisplay display;
  for (auto _ : state)
  {
    display.CopyOut(0, 0, 0, width, height, 0, is_24bit);
    benchmark::DoNotOptimize(display.GetPicture().pixels.data());
  }
  // The form is shared by all displays, so it is set back to the widest one for whatever runs
  // next; a host without AVX2 gets its fallback again.
  GPUSWDisplay::SetCopyForm(GPUSWDisplay::CopyForm::AVX2);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * width * height);
}
// The last argument is cast straight to CopyForm, so 0, 1 and 2 must follow that enum's order.
BENCHMARK(BM_CPUDisplayCopyForm)
    ->ArgsProduct({{320}, {240}, {0, 1}, {0, 1, 2}})
    ->ArgsProduct({{640}, {480}, {0, 1}, {0, 1, 2}})
    ->ArgNames({"w", "h", "24bit", "form"})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

// psx_gpu rasteriser: triangle setup per 10^5 triangles by kind, stage throughput in pixels per second per
// render-flag family (texture, shade and blend over a full batch of 64 queued blocks), and milliseconds per frame of
// four generated scenes through the psx_gpu back end against the reference software back end, with the psx_gpu
// frame also split into setup, texture, shade and blend.

#include "core/gpu/gpu.h"
#include "core/gpu/gpu_psxgpu_backend.h"
#include "core/gpu/gpu_sw_backend.h"

#include "psx_gpu/psx_gpu.h"

#include "allocation_counter.h"
#include "support/gpu_sw_records.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{

using namespace PsxGpu;

struct Renderer
{
  Renderer()
  {
    storage.reset(new u16[(VRAM_BYTES_BEFORE + VRAM_BYTES_AFTER) / 2 + ::VRAM_WIDTH * ::VRAM_HEIGHT]());
    vram = storage.get() + VRAM_BYTES_BEFORE / 2;
    context = qb_psx_gpu_create(vram);
    // Varied, non-transparent texels and palettes everywhere.
    for (u32 i = 0; i < ::VRAM_WIDTH * ::VRAM_HEIGHT; i++)
      vram[i] = static_cast<u16>(((i * 2654435761u) >> 16) | 0x0421);
    const u32 area[] = {0xE3000000, 0xE4000000 | 1023 | (511 << 10)};
    qb_psx_gpu_parse(context, area, 2, nullptr);
  }
  ~Renderer() { qb_psx_gpu_destroy(context); }

  std::unique_ptr<u16[]> storage;
  u16* vram;
  PsxGpuContext* context;
};

u32 Position(u32 x, u32 y)
{
  return (y << 16) | x;
}

// 10^5 small triangles (about 8 x 8) of one kind as one GP0 list.
std::vector<u32> TriangleList(u32 command, u32 texture_depth)
{
  std::mt19937 rng(7);
  // Drawn in the lower half, away from the texture page and palette, so no cache page goes stale.
  std::uniform_int_distribution<u32> base_x(0, 1000), base_y(256, 490), offset(0, 12), colour(0, 0xFFFFFF);
  std::vector<u32> words;
  const u32 page = (texture_depth << 7) | 5;
  words.push_back(0xE1000000 | page);
  const bool textured = command & 0x04, shaded = command & 0x10;
  for (u32 t = 0; t < 100000; t++)
  {
    const u32 x = base_x(rng), y = base_y(rng);
    words.push_back((command << 24) | colour(rng));
    for (u32 v = 0; v < 3; v++)
    {
      if (shaded && v > 0)
        words.push_back(colour(rng));
      words.push_back(Position(x + offset(rng), y + offset(rng)));
      if (textured)
        words.push_back(((v == 0 ? (200u << 6) : (v == 1 ? page : 0)) << 16) | (offset(rng) << 8) | offset(rng));
    }
  }
  return words;
}

void TriangleSetup(benchmark::State& state, u32 command, u32 texture_depth)
{
  Renderer renderer;
  const std::vector<u32> words = TriangleList(command, texture_depth);
  for (auto _ : state)
  {
    qb_psx_gpu_parse(renderer.context, words.data(), static_cast<u32>(words.size()), nullptr);
    qb_psx_gpu_flush(renderer.context);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
  state.SetLabel("items = triangles (setup, spans and blocks, stages included)");
}

BENCHMARK_CAPTURE(TriangleSetup, flat, 0x20, 0);
BENCHMARK_CAPTURE(TriangleSetup, gouraud, 0x30, 0);
BENCHMARK_CAPTURE(TriangleSetup, textured_4bpp, 0x24, 0);
BENCHMARK_CAPTURE(TriangleSetup, textured_8bpp, 0x24, 1);
BENCHMARK_CAPTURE(TriangleSetup, textured_16bpp, 0x24, 2);
BENCHMARK_CAPTURE(TriangleSetup, gouraud_textured_4bpp, 0x34, 0);

// Stage throughput: 64 queued blocks of random lanes through the entry's texture, shade and blend stages.
void Stages(benchmark::State& state, u32 flags)
{
  Renderer renderer;
  PsxGpuContext* context = renderer.context;
  const u32 page = ((flags >> RENDER_FLAGS_TEXTURE_MODE_SHIFT) & 3) << 7;
  const u32 select[] = {0xE1000000 | page | ((flags >> RENDER_FLAGS_BLEND_MODE_SHIFT & 3) << 5)};
  qb_psx_gpu_parse(context, select, 1, nullptr);
  context->triangle_colour = 0x6080A0;

  std::mt19937 rng(3);
  RenderBlock blocks[64];
  for (u32 b = 0; b < 64; b++)
  {
    RenderBlock& block = blocks[b];
    block = {};
    for (u32 k = 0; k < 8; k++)
    {
      block.texel_lanes[k] = (flags & RENDER_FLAGS_TEXTURED) ? static_cast<u16>(rng() & 0x7F7F) : 0;
      if (flags & RENDER_FLAGS_TEXTURED)
      {
        block.red[k] = static_cast<u8>(rng());
        block.green[k] = static_cast<u8>(rng());
      }
      else
      {
        block.pixel_lanes[k] = static_cast<u16>(rng());
      }
      block.blue[k] = static_cast<u8>(rng());
      block.dither_lanes[k] = static_cast<s16>((static_cast<s32>(rng() % 8) - 4) * 16);
    }
    block.edge_bits = (b % 8 == 7) ? 0xF0 : 0;
    block.target = renderer.vram + (b / 8) * ::VRAM_WIDTH + (b % 8) * 8 + 64;
  }
  context->handler = &render_triangle_block_handlers[flags];
  for (auto _ : state)
  {
    std::memcpy(context->blocks, blocks, sizeof(blocks));
    context->block_count = 64;
    context->handler->texture(context);
    context->handler->shade(context);
    context->handler->blend(context);
    context->block_count = 0;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 64 * 8);
  state.SetLabel("items = pixels");
}

constexpr u32 T = RENDER_FLAGS_TEXTURED, B = RENDER_FLAGS_BLEND, S = RENDER_FLAGS_SHADED, D = RENDER_FLAGS_DITHER,
              M = RENDER_FLAGS_MASK_EVALUATE, RAW = RENDER_FLAGS_UNMODULATED;
constexpr u32 DEPTH_8 = 1 << RENDER_FLAGS_TEXTURE_MODE_SHIFT, DEPTH_16 = 2 << RENDER_FLAGS_TEXTURE_MODE_SHIFT;

BENCHMARK_CAPTURE(Stages, untextured_average, B);
BENCHMARK_CAPTURE(Stages, untextured_add_mask, B | (1 << 6) | M);
BENCHMARK_CAPTURE(Stages, textured_4bpp_modulated, T);
BENCHMARK_CAPTURE(Stages, textured_8bpp_raw, T | RAW | DEPTH_8);
BENCHMARK_CAPTURE(Stages, textured_16bpp_shaded_dithered, T | S | D | DEPTH_16);
BENCHMARK_CAPTURE(Stages, textured_16bpp_raw_average, T | RAW | B | DEPTH_16);
BENCHMARK_CAPTURE(Stages, textured_4bpp_shaded_subtract_mask, T | S | B | (2 << 6) | M);

// Frames of draw records from a seeded generator of ours: a textured 3D-like scene of small Gouraud-shaded textured
// triangles, a sprite-heavy 2D scene of 16 x 16 paletted sprites, full-screen semi-transparent rectangles, and
// dithered Gouraud-shaded untextured quads of a lit terrain, a third of them semi-transparent; and the textured scene
// with every triangle semi-transparent, each material in one of the four modes.
enum Scene
{
  Textured3D,
  Sprites2D,
  FullScreenEffects,
  Shaded3D,
  BlendedTextured3D,
};

struct Frame
{
  std::vector<GPUSWTest::Record<GPUBackendDrawPolygonCommand>> polygons;
  std::vector<GPUSWTest::Record<GPUBackendDrawRectangleCommand>> rectangles;
};

Frame MakeFrame(Scene scene)
{
  using namespace GPUSWTest;
  std::mt19937 rng(17 + scene);
  auto pick = [&rng](u32 n) { return static_cast<s32>(rng() % n); };
  auto colour = [&rng] { return static_cast<u32>(rng() & 0xFFFFFF); };
  Frame frame;
  switch (scene)
  {
  case Textured3D:
  case BlendedTextured3D:
    for (u32 i = 0; i < 3000; i++)
    {
      const s32 x = pick(300), y = pick(220);
      // Materials change every 100 triangles, as a game draws its models.
      const u32 material = i / 100;
      const bool blended = scene == BlendedTextured3D;
      auto p = MakePolygon(RC_TEXTURED | RC_SHADED | (blended ? u32(RC_TRANSPARENT) : 0u),
                           DrawMode(8 + material % 4, 1, blended ? material % 4 : 0, material % 2), 0,
                           {{x, y, colour(), UV(pick(200), pick(200))},
                            {x + 4 + pick(20), y + pick(8), colour(), UV(pick(200), pick(200))},
                            {x + pick(8), y + 4 + pick(20), colour(), UV(pick(200), pick(200))}});
      p->palette = Palette(static_cast<u16>((480 + material % 16) << 6));
      frame.polygons.push_back(std::move(p));
    }
    break;
  case Sprites2D:
    for (u32 i = 0; i < 2000; i++)
    {
      const u32 sheet = i / 200;
      auto r = MakeRectangle(RC_TEXTURED | RC_RAW, DrawMode(8 + sheet % 4, 1, 0, 0), 0, pick(304), pick(224), 16, 16,
                             UV(16 * pick(16), 16 * pick(16)), 0x808080);
      r->palette = Palette(static_cast<u16>((480 + sheet % 16) << 6));
      frame.rectangles.push_back(std::move(r));
    }
    break;
  case FullScreenEffects:
    for (u32 i = 0; i < 8; i++)
      frame.rectangles.push_back(
          MakeRectangle(RC_TRANSPARENT, DrawMode(0, 0, i & 3, 0), 0, 0, 0, 320, 240, 0, rng() & 0xFFFFFF));
    break;
  case Shaded3D:
    for (u32 i = 0; i < 1000; i++)
    {
      const s32 x = pick(300), y = pick(220), w = 8 + pick(32), h = 4 + pick(16);
      const u32 transparent = (i % 3 == 0) ? u32(RC_TRANSPARENT) : 0u;
      frame.polygons.push_back(MakePolygon(RC_SHADED | RC_QUAD | transparent, DrawMode(0, 0, 0, 0, true), 0,
                                           {{x, y, colour(), 0},
                                            {x + w, y + pick(4), colour(), 0},
                                            {x + pick(4), y + h, colour(), 0},
                                            {x + w, y + h, colour(), 0}}));
    }
    break;
  }
  return frame;
}

// The palette the back end has loaded, kept from frame to frame as the GPU keeps it.
struct LoadedClut
{
  u32 reg = 0xFFFFFFFFu;
  bool eight_bit = false;
};

// Draws a frame's records; a paletted draw loads its palette first when it names another one than the loaded one,
// as the GPU does.
template<typename Backend>
void DrawFrame(Backend& backend, const Frame& frame, LoadedClut& clut)
{
  const auto load_clut = [&](const GPUBackendDrawCommand* cmd)
  {
    const u32 mode = (cmd->draw_mode.bits >> 7) & 3;
    if (!cmd->rc.texture_enable || mode > 1 || (clut.reg == cmd->palette.bits && (clut.eight_bit || mode == 0)))
      return;
    clut.reg = cmd->palette.bits;
    clut.eight_bit = (mode == 1);
    backend.UpdateCLUT(cmd->palette, clut.eight_bit);
  };
  for (const auto& p : frame.polygons)
  {
    load_clut(p.get());
    backend.DrawPolygon(p.get());
  }
  for (const auto& r : frame.rectangles)
  {
    load_clut(r.get());
    backend.DrawRectangle(r.get());
  }
  backend.FlushRender();
}

template<typename Backend>
void SceneFrame(benchmark::State& state, Scene scene)
{
  for (u32 i = 0; i < ::VRAM_WIDTH * ::VRAM_HEIGHT; i++)
    g_vram[i] = static_cast<u16>(((i * 2654435761u) >> 16) | 0x0421);
  Backend backend;
  if (!backend.Initialize(false))
  {
    state.SkipWithError("back end failed to start");
    return;
  }
  GPUSWTest::SetDrawingArea(backend, 0, 0, 319, 239);
  const Frame frame = MakeFrame(scene);
  LoadedClut clut;
  const auto draw_frame = [&] { DrawFrame(backend, frame, clut); };
  // The first frame builds the texture caches; the frames after it are the steady state.
  draw_frame();
  // The first frame's picture as a checksum, for comparing builds.
  u32 first_frame_hash = 2166136261u;
  for (u32 i = 0; i < ::VRAM_WIDTH * ::VRAM_HEIGHT; i++)
    first_frame_hash = (first_frame_hash ^ g_vram[i]) * 16777619u;
  first_frame_hash &= 0xFFFFFF;
  const u64 allocations = BenchAllocations::Count();
  for (auto _ : state)
    draw_frame();
  state.counters["allocations_per_frame"] =
      static_cast<double>(BenchAllocations::Count() - allocations) / static_cast<double>(state.iterations());
  state.counters["first_frame_hash"] = static_cast<double>(first_frame_hash);
  backend.Shutdown();
  state.SetLabel("time = one frame");
}

void FramePsxGpu(benchmark::State& state, Scene scene)
{
  SceneFrame<GPU_PSXGPU_Backend>(state, scene);
}

// The psx_gpu frame split into setup (records to the rasteriser, triangle setup, spans and blocks, and the rows
// drawn straight into VRAM), texture, shade and blend, in milliseconds per frame. The stages are clocked per flushed
// batch, which costs a little, so the whole frame is the untimed benchmark's figure.
void FramePsxGpuStages(benchmark::State& state, Scene scene)
{
  for (u32 i = 0; i < ::VRAM_WIDTH * ::VRAM_HEIGHT; i++)
    g_vram[i] = static_cast<u16>(((i * 2654435761u) >> 16) | 0x0421);
  GPU_PSXGPU_Backend backend;
  if (!backend.Initialize(false))
  {
    state.SkipWithError("back end failed to start");
    return;
  }
  GPUSWTest::SetDrawingArea(backend, 0, 0, 319, 239);
  const Frame frame = MakeFrame(scene);
  PsxGpuStageTimes times;
  backend.GetRasterizerContext()->stage_times = &times;
  using Clock = std::chrono::steady_clock;
  Clock::duration total{};
  LoadedClut clut;
  for (auto _ : state)
  {
    const Clock::time_point start = Clock::now();
    DrawFrame(backend, frame, clut);
    total += Clock::now() - start;
  }
  backend.GetRasterizerContext()->stage_times = nullptr;
  backend.Shutdown();

  const double frames = static_cast<double>(state.iterations());
  const double total_ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(total).count());
  const double stages_ns = static_cast<double>(times.texture_ns + times.shade_ns + times.blend_ns);
  const auto per_frame_ms = [frames](double ns) { return ns / frames / 1e6; };
  state.counters["setup_ms"] = per_frame_ms(total_ns - stages_ns);
  state.counters["texture_ms"] = per_frame_ms(static_cast<double>(times.texture_ns));
  state.counters["shade_ms"] = per_frame_ms(static_cast<double>(times.shade_ns));
  state.counters["blend_ms"] = per_frame_ms(static_cast<double>(times.blend_ns));
  state.SetLabel("time = one frame with the stage clock on");
}

void FrameReference(benchmark::State& state, Scene scene)
{
  SceneFrame<GPU_SW_Backend>(state, scene);
}

BENCHMARK_CAPTURE(FramePsxGpu, textured_3d, Textured3D)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrameReference, textured_3d, Textured3D)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FramePsxGpu, sprites_2d, Sprites2D)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrameReference, sprites_2d, Sprites2D)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FramePsxGpu, full_screen_effects, FullScreenEffects)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrameReference, full_screen_effects, FullScreenEffects)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FramePsxGpu, shaded_3d, Shaded3D)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrameReference, shaded_3d, Shaded3D)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FramePsxGpu, blended_3d, BlendedTextured3D)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrameReference, blended_3d, BlendedTextured3D)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FramePsxGpuStages, textured_3d, Textured3D)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FramePsxGpuStages, sprites_2d, Sprites2D)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FramePsxGpuStages, full_screen_effects, FullScreenEffects)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FramePsxGpuStages, shaded_3d, Shaded3D)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

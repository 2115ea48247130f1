// The full-screen widget library: building one frame of a 50-row cover menu over a texture cache holding 128
// covers while 10 paths it has not seen arrive per frame (each evicts the entry used longest ago), and the loader
// thread's throughput in decoded 256 x 256 PNG files.

#include "common/log.h"

#include "util/gpu_device/gpu_device.h"
#include "util/image.h"
#include "util/imgui/imgui_fullscreen.h"

#include "core/system/emu_folders.h"

#include "support/fake_gpu_device.h"
#include "support/imgui_frame.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int MENU_ROWS = 50;
constexpr int CACHED_COVERS = 128;
constexpr int NEW_PATHS_PER_FRAME = 10;
constexpr int DECODED_FILES = 32;

// A fake device, a resources folder with the placeholder and the library started on them.
struct Library
{
  TempDir dir;
  std::string saved_resources;

  bool Start()
  {
    Log::SetLogLevel(LOGLEVEL_NONE);
    saved_resources = EmuFolders::Resources;
    EmuFolders::Resources = dir.Join("resources");
    std::filesystem::create_directories(dir.Join("resources/images"));
    if (!RGBA8Image(64, 64).SaveToFile(dir.Join("resources/images/placeholder.png").c_str(), 100))
      return false;

    auto device = std::make_unique<FakeGPUDevice>();
    if (!device->Create("", "", 18, false, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, nullptr))
      return false;
    g_gpu_device = std::move(device);
    return ImGuiFullscreen::Initialize("images/placeholder.png");
  }

  ~Library()
  {
    ImGuiFullscreen::Shutdown();
    if (g_gpu_device)
      g_gpu_device->Destroy();
    g_gpu_device.reset();
    EmuFolders::Resources = saved_resources;
  }
};

void BM_CoverMenuFrame(benchmark::State& state)
{
  Library library;
  if (!library.Start())
  {
    state.SkipWithError("cannot start the library");
    return;
  }

  HeadlessImGuiContext context(1280.0f, 720.0f, {16.0f, 26.0f});
  ImGuiFullscreen::SetFonts(ImGui::GetIO().Fonts->Fonts[0], context.GetFont(0), context.GetFont(1));
  ImGuiFullscreen::UpdateLayoutScale();

  // The covers stay cached: the placeholder stands in for each, as it does while a cover loads.
  std::vector<std::string> covers;
  for (int i = 0; i < CACHED_COVERS; i++)
    covers.push_back(fmt::format("covers/{}.png", i));
  std::vector<std::string> titles;
  for (int i = 0; i < MENU_ROWS; i++)
    titles.push_back(fmt::format("Game {}", i));

  u64 new_path = 0;
  u64 frame = 0;
  const ImVec2 image_size(ImGuiFullscreen::LayoutScale(50.0f, 50.0f));
  for (auto _ : state)
  {
    context.BeginFrame();
    ImGuiFullscreen::UploadAsyncTextures();
    ImGuiFullscreen::BeginLayout();
    ImGuiFullscreen::BeginFullscreenWindow(0.0f, 0.0f, 1280.0f, 720.0f, "covers");
    ImGuiFullscreen::BeginMenuButtons();
    for (int i = 0; i < MENU_ROWS; i++)
    {
      const std::string& cover = covers[(frame + i) % CACHED_COVERS];
      GPUTexture* tex = ImGuiFullscreen::GetCachedTextureAsync(cover);
      ImGuiFullscreen::MenuImageButton(titles[i].c_str(), "Summary", tex, image_size);
    }
    for (int i = 0; i < NEW_PATHS_PER_FRAME; i++)
      benchmark::DoNotOptimize(ImGuiFullscreen::GetCachedTextureAsync(fmt::format("new/{}.png", new_path++)));
    ImGuiFullscreen::EndMenuButtons();
    ImGuiFullscreen::EndFullscreenWindow();
    ImGuiFullscreen::EndLayout();
    context.EndFrame();
    frame++;
  }
}
// The time per iteration is the time per frame.
BENCHMARK(BM_CoverMenuFrame)->Unit(benchmark::kMicrosecond);

void BM_LoaderThroughput(benchmark::State& state)
{
  Library library;
  if (!library.Start())
  {
    state.SkipWithError("cannot start the library");
    return;
  }

  // Files of noise, which PNG cannot shrink much, so decoding is real work.
  std::vector<std::string> paths;
  for (int i = 0; i < DECODED_FILES; i++)
  {
    RGBA8Image image(256, 256);
    u32 x = 0x12345678u + static_cast<u32>(i);
    for (u32 p = 0; p < 256 * 256; p++)
    {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      image.GetPixels()[p] = x | 0xFF000000u;
    }
    paths.push_back(library.dir.Join(fmt::format("cover{}.png", i)));
    if (!image.SaveToFile(paths.back().c_str(), 100))
    {
      state.SkipWithError("cannot write the images");
      return;
    }
  }

  GPUTexture* placeholder = ImGuiFullscreen::GetPlaceholderTexture().get();
  for (auto _ : state)
  {
    for (const std::string& path : paths)
    {
      ImGuiFullscreen::InvalidateCachedTexture(path);
      ImGuiFullscreen::GetCachedTextureAsync(path);
    }
    for (size_t done = 0; done < paths.size();)
    {
      ImGuiFullscreen::UploadAsyncTextures();
      done = 0;
      for (const std::string& path : paths)
        done += (ImGuiFullscreen::GetCachedTextureAsync(path) != placeholder) ? 1 : 0;
    }
  }
  state.SetItemsProcessed(state.iterations() * DECODED_FILES);
}
BENCHMARK(BM_LoaderThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();

// The full-screen UI's frame driver: Render while the UI is not up (the cost every presented frame pays in a game
// that never opens the UI), and one whole UI frame with the UI up on Vulkan (lavapipe) at 1280 x 720: the UI
// manager's frame, Render, and the draw data drawn into a render target and read back, so that the GPU work is in
// the figure. Also the game list window's frame (grid and list) and the landing window's list building and sorting
// over 1,000 and 10,000 games. The cover art cache: 1,000 games without covers with cover fetching on (peak threads
// and memory while frames are drawn), then one frame's cover lookups once every path is remembered. The settings
// window with a page of 40 rows, and what one keystroke of a spin box's text entry costs a running machine.

#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/memory_settings_interface.h"
#include "common/timer.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/vulkan/vulkan_device.h"
#include "util/image.h"
#include "util/imgui/imgui_manager.h"

#include "core/hw/bus.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"
#include "core/ui/fullscreen_ui_private.h"
#include "core/ui/game_list.h"

#include "support/temp_dir.h"
#include "support/vulkan_device_access.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr u32 WIDTH = 1280;
constexpr u32 HEIGHT = 720;

void BM_RenderWhileNotInitialised(benchmark::State& state)
{
  for (auto _ : state)
  {
    FullscreenUI::Render();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RenderWhileNotInitialised);

// Vulkan on lavapipe, the UI manager and the full-screen UI up, with the core's built-in resources.
struct UIOnVulkan
{
  MemorySettingsInterface base;
  std::unique_ptr<GPUTexture> target;
  std::unique_ptr<GPUDownloadTexture> readback;

  bool Start(std::string* why)
  {
    Log::SetLogLevel(LOGLEVEL_NONE);
    Host::Internal::SetBaseSettingsLayer(&base);

    g_gpu_device = GPUDevice::CreateDeviceForAPI(RenderAPI::Vulkan);
    Error error;
    if (!g_gpu_device ||
        !g_gpu_device->Create({}, {}, 0, false, GPUVSyncMode::Disabled, false, false, std::nullopt, 0, &error))
    {
      *why = "no Vulkan device: " + error.GetDescription();
      return false;
    }
    VulkanDeviceTestAccess::SetWindow(VulkanDevice::GetInstance(), WIDTH, HEIGHT);
    if (!ImGuiManager::Initialize(1.0f, true, &error))
      return (*why = "no UI manager: " + error.GetDescription(), false);
    if (!FullscreenUI::Initialize())
      return (*why = "the full-screen UI did not start", false);

    target =
        g_gpu_device->CreateTexture(WIDTH, HEIGHT, 1, 1, 1, GPUTexture::Type::RenderTarget, GPUTexture::Format::RGBA8);
    readback = g_gpu_device->CreateDownloadTexture(1, 1, GPUTexture::Format::RGBA8);
    if (!target || !readback)
      return (*why = "no render target", false);
    return true;
  }

  void Frame()
  {
    FullscreenUI::Render();
    ImGui::Render();
    g_gpu_device->ClearRenderTarget(target.get(), 0xFF000000u);
    g_gpu_device->SetRenderTarget(target.get());
    g_gpu_device->RenderImGui(ImGui::GetDrawData());
    ImGuiManager::NewFrame();
    readback->CopyFromTexture(0, 0, target.get(), WIDTH / 2, HEIGHT / 2, 1, 1, 0, 0, true);
    u32 pixel = 0;
    readback->ReadTexels(0, 0, 1, 1, &pixel, sizeof(pixel));
    benchmark::DoNotOptimize(pixel);
  }

  ~UIOnVulkan()
  {
    readback.reset();
    target.reset();
    if (ImGui::GetCurrentContext())
    {
      FullscreenUI::Shutdown();
      ImGui::Render();
    }
    ImGuiManager::Shutdown();
    if (g_gpu_device)
      g_gpu_device->Destroy();
    g_gpu_device.reset();
    Host::Internal::ClearBaseSettingsLayer();
  }
};

// Without a system the landing window is current, here over an empty game list.
void BM_UIFrameOnLavapipe(benchmark::State& state)
{
  UIOnVulkan ui;
  std::string why;
  if (!ui.Start(&why))
  {
    state.SkipWithError(why.c_str());
    return;
  }
  for (int i = 0; i < 3; i++)
    ui.Frame();
  for (auto _ : state)
    ui.Frame();
}
BENCHMARK(BM_UIFrameOnLavapipe)->Unit(benchmark::kMicrosecond);

// Games in no order, each with a serial, a path and a play time, as a refresh leaves them.
void FillGameList(u32 count)
{
  std::mt19937 rng(count);
  std::vector<GameList::Entry> entries(count);
  for (u32 i = 0; i < count; i++)
  {
    GameList::Entry& entry = entries[i];
    const u32 key = static_cast<u32>(rng() % 100000);
    entry.path = fmt::format("/games/{:05}/Game {:05}.chd", i, key);
    entry.title = fmt::format("Game {:05}", key);
    entry.serial = fmt::format("SLUS-{:05}", key);
    entry.file_size = static_cast<s64>(rng() % 700000000);
    entry.last_played_time = (i % 3 == 0) ? static_cast<s64>(1700000000 + rng() % 1000000) : 0;
    entry.total_played_time = static_cast<s64>(rng() % 100000);
  }
  const auto lock = GameList::GetLock();
  GameList::Internal::ReplaceEntryList(std::move(entries));
}

void ClearGameList()
{
  const auto lock = GameList::GetLock();
  GameList::TakeEntryList();
}

// One frame with the game list window current, sorted by title: arguments are the view (0 grid, 1 list) and the
// number of games.
void BM_GameListWindowFrameOnLavapipe(benchmark::State& state)
{
  UIOnVulkan ui;
  std::string why;
  if (!ui.Start(&why))
  {
    state.SkipWithError(why.c_str());
    return;
  }
  FillGameList(static_cast<u32>(state.range(1)));
  ui.base.SetIntValue("Main", "FullscreenUIGameSort", 2);
  ui.base.SetIntValue("Main", "DefaultFullscreenUIGameView", static_cast<int>(state.range(0)));
  FullscreenUI::SwitchToGameList();
  for (int i = 0; i < 3; i++)
    ui.Frame();
  for (auto _ : state)
    ui.Frame();
  ClearGameList();
}
BENCHMARK(BM_GameListWindowFrameOnLavapipe)
    ->ArgNames({"view", "games"})
    ->Args({0, 1000})
    ->Args({0, 10000})
    ->Args({1, 1000})
    ->Args({1, 10000})
    ->Unit(benchmark::kMicrosecond);

// The landing window's two shelves' lists, built and sorted as the window does whenever the game list changes.
void BM_LandingLists(benchmark::State& state)
{
  FillGameList(static_cast<u32>(state.range(0)));
  std::vector<const GameList::Entry*> recent, library;
  for (auto _ : state)
  {
    const auto lock = GameList::GetLock();
    FullscreenUI::BuildLandingLists(&recent, &library);
    benchmark::DoNotOptimize(library.data());
  }
  ClearGameList();
}
BENCHMARK(BM_LandingLists)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// One whole landing frame over that many games.
void BM_LandingWindowFrameOnLavapipe(benchmark::State& state)
{
  UIOnVulkan ui;
  std::string why;
  if (!ui.Start(&why))
  {
    state.SkipWithError(why.c_str());
    return;
  }
  FillGameList(static_cast<u32>(state.range(0)));
  for (int i = 0; i < 3; i++)
    ui.Frame();
  for (auto _ : state)
    ui.Frame();
  ClearGameList();
}
BENCHMARK(BM_LandingWindowFrameOnLavapipe)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
// A field of /proc/self/status in its own unit (kB for memory).
long ReadProcStatus(const char* field)
{
  std::FILE* fp = std::fopen("/proc/self/status", "r");
  if (!fp)
    return -1;
  char line[256];
  long value = -1;
  const size_t len = std::strlen(field);
  while (std::fgets(line, sizeof(line), fp))
  {
    if (std::strncmp(line, field, len) == 0 && line[len] == ':')
    {
      value = std::strtol(line + len + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(fp);
  return value;
}

// 1,000 games without covers in an empty covers folder, "GameList"/"FetchCovers" on: three frames that ask for every
// cover (each missing one is fetched once, in the background), then the timed loop of one frame's 1,000 lookups,
// all served from the cache.
void BM_CoverArtOfAThousandGames(benchmark::State& state)
{
  UIOnVulkan ui;
  std::string why;
  if (!ui.Start(&why))
  {
    state.SkipWithError(why.c_str());
    return;
  }
  TempDir covers;
  const std::string saved_covers = EmuFolders::Covers;
  EmuFolders::Covers = covers.path();
  ui.base.SetBoolValue("GameList", "FetchCovers", true);

  std::vector<GameList::Entry> entries(1000);
  for (size_t i = 0; i < entries.size(); i++)
  {
    entries[i].path = fmt::format("/games/game {}.cue", i);
    entries[i].serial = fmt::format("SLUS-{:05}", i);
    entries[i].title = fmt::format("Game {}", i);
  }

  const long threads_before = ReadProcStatus("Threads");
  long peak_threads = threads_before;
  u32 peak_fetch_threads = 0;
  for (int frame = 0; frame < 3; frame++)
  {
    for (const GameList::Entry& entry : entries)
    {
      benchmark::DoNotOptimize(FullscreenUI::GetGameListCoverArt(&entry));
      peak_fetch_threads = std::max(peak_fetch_threads, FullscreenUI::GetCoverFetchThreadCount());
    }
    peak_threads = std::max(peak_threads, ReadProcStatus("Threads"));
    ui.Frame();
  }

  for (auto _ : state)
  {
    for (const GameList::Entry& entry : entries)
      benchmark::DoNotOptimize(FullscreenUI::GetGameListCoverArt(&entry));
  }

  state.counters["peak_fetch_threads"] = peak_fetch_threads;
  state.counters["threads_added"] = static_cast<double>(peak_threads - threads_before);
  state.counters["peak_rss_kB"] = static_cast<double>(ReadProcStatus("VmHWM"));
  state.counters["lookups_per_frame"] = static_cast<double>(entries.size());
  EmuFolders::Covers = saved_covers;
}
BENCHMARK(BM_CoverArtOfAThousandGames)->Unit(benchmark::kMicrosecond);

// The settings window on the Graphics page with every section showing: a hardware renderer and PGXP on.
void BM_GraphicsSettingsPageOnLavapipe(benchmark::State& state)
{
  UIOnVulkan ui;
  std::string why;
  if (!ui.Start(&why))
  {
    state.SkipWithError(why.c_str());
    return;
  }
  ui.base.SetStringValue("GPU", "Renderer", "Vulkan");
  ui.base.SetBoolValue("GPU", "PGXPEnable", true);
  ui.base.SetIntValue("GPU", "ResolutionScale", 2);
  FullscreenUI::SwitchToSettings();
  ui.Frame();
  for (int i = 0; i < 13 && FullscreenUI::GetSettingsPage() != FullscreenUI::SettingsPageKind::Graphics; i++)
  {
    ImGui::GetIO().AddKeyEvent(ImGuiKey_RightArrow, true);
    ui.Frame();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_RightArrow, false);
    ui.Frame();
  }
  if (FullscreenUI::GetSettingsPage() != FullscreenUI::SettingsPageKind::Graphics)
  {
    state.SkipWithError("the Graphics page did not open");
    return;
  }
  for (int i = 0; i < 3; i++)
    ui.Frame();
  for (auto _ : state)
    ui.Frame();
}
BENCHMARK(BM_GraphicsSettingsPageOnLavapipe)->Unit(benchmark::kMicrosecond);

// A settings page of 40 rows in the settings window, every widget kind reading its key every frame: ten each of
// toggles, integer lists, enumerations and spin boxes, half of them holding a value.
const char* const s_list_options[] = {"First", "Second", "Third", "Fourth", nullptr};
void DrawFortyRows(FullscreenUI::SettingsPageKind)
{
  SettingsInterface* bsi = FullscreenUI::GetEditingSettingsInterface();
  for (int i = 0; i < 10; i++)
  {
    const std::string n = std::to_string(i);
    FullscreenUI::DrawToggleSetting(bsi, ("Toggle " + n).c_str(), "A toggle row's help text.", "Bench",
                                    ("Toggle" + n).c_str(), false);
    FullscreenUI::DrawIntListSetting(bsi, ("List " + n).c_str(), "A list row's help text.", "Bench",
                                     ("List" + n).c_str(), 0, s_list_options, 0, true);
    FullscreenUI::DrawEnumSetting(bsi, ("Fastmem " + n).c_str(), "An enumeration row's help text.", "Bench",
                                  ("Enum" + n).c_str(), CPUFastmemMode::Disabled, &Settings::ParseCPUFastmemMode,
                                  &Settings::GetCPUFastmemModeName, &Settings::GetCPUFastmemModeDisplayName,
                                  CPUFastmemMode::Count);
    FullscreenUI::DrawIntSpinBoxSetting(bsi, ("Spin " + n).c_str(), "A spin box row's help text.", "Bench",
                                        ("Spin" + n).c_str(), 100, 25, 500, 1, "%d%%");
  }
}

void BM_FortyRowSettingsPageOnLavapipe(benchmark::State& state)
{
  UIOnVulkan ui;
  std::string why;
  if (!ui.Start(&why))
  {
    state.SkipWithError(why.c_str());
    return;
  }
  for (int i = 0; i < 10; i += 2)
  {
    const std::string n = std::to_string(i);
    ui.base.SetBoolValue("Bench", ("Toggle" + n).c_str(), true);
    ui.base.SetIntValue("Bench", ("List" + n).c_str(), 2);
    ui.base.SetStringValue("Bench", ("Enum" + n).c_str(), "MMap");
    ui.base.SetIntValue("Bench", ("Spin" + n).c_str(), 150);
  }
  FullscreenUI::SetSettingsPageDrawerForTest(&DrawFortyRows);
  FullscreenUI::SwitchToSettings();
  for (int i = 0; i < 3; i++)
    ui.Frame();
  for (auto _ : state)
    ui.Frame();
  FullscreenUI::SetSettingsPageDrawerForTest(nullptr);
  state.counters["rows"] = 40;
}
BENCHMARK(BM_FortyRowSettingsPageOnLavapipe)->Unit(benchmark::kMicrosecond);

// What a spin box's text entry costs a running game per keystroke: the write, then the commit's
// ApplySettings(false) after the frame, on a machine running the state_walk boot ROM. Arguments: 0 "Display"/
// "OSDScale" (the interface page's spin box), 1 "Netplay"/"Port" (read by nothing while running).
void BM_SpinBoxKeystrokeApplyWhileRunning(benchmark::State& state)
{
  MemorySettingsInterface base;
  TempDir dir;
  Error error;
  if (!Bus::g_ram && !System::Internal::ProcessStartup(&error))
  {
    state.SkipWithError(error.GetDescription().c_str());
    return;
  }
  Log::SetLogLevel(LOGLEVEL_NONE);
  Host::Internal::SetBaseSettingsLayer(&base);
  base.SetStringValue("CPU", "ExecutionMode", "Interpreter");
  g_settings = Settings();
  g_settings.cpu_execution_mode = CPUExecutionMode::Interpreter;
  const std::string saved_bios = EmuFolders::Bios;
  EmuFolders::Bios = dir.Join("bios");
  std::FILE* rom = std::fopen((std::string(QB_TEST_PROGRAMS_DIR) + "/state_walk/state_walk.rom").c_str(), "rb");
  std::vector<u8> image(Bus::BIOS_SIZE);
  const bool have_rom = rom && std::fread(image.data(), 1, image.size(), rom) > 0;
  if (rom)
    std::fclose(rom);
  if (!have_rom || !FileSystem::EnsureDirectoryExists(EmuFolders::Bios.c_str(), false) ||
      !FileSystem::WriteBinaryFile((EmuFolders::Bios + "/bios.bin").c_str(), image.data(), image.size()) ||
      !System::BootSystem(SystemBootParameters(), &error))
  {
    state.SkipWithError(have_rom ? error.GetDescription().c_str() : "no state_walk test program");
    EmuFolders::Bios = saved_bios;
    Host::Internal::ClearBaseSettingsLayer();
    return;
  }
  for (int i = 0; i < 3; i++)
    System::ExecuteFrame();

  const char* const section = (state.range(0) == 0) ? "Display" : "Netplay";
  const char* const key = (state.range(0) == 0) ? "OSDScale" : "Port";
  const int first = (state.range(0) == 0) ? 100 : 31200;
  int value = first;
  for (auto _ : state)
  {
    value = (value == first) ? first + 1 : first;
    base.SetIntValue(section, key, value);
    System::ApplySettings(false);
  }

  // One frame of the same machine as it is paced, the budget a keystroke shares.
  Common::Timer timer;
  constexpr int frames = 20;
  for (int i = 0; i < frames; i++)
    System::ExecuteFrame();
  state.counters["paced_frame_us"] = timer.GetTimeMilliseconds() * 1000.0 / frames;

  System::ShutdownSystem(false);
  EmuFolders::Bios = saved_bios;
  Host::Internal::ClearBaseSettingsLayer();
  g_settings = Settings();
}
BENCHMARK(BM_SpinBoxKeystrokeApplyWhileRunning)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();

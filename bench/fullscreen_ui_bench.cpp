// The full-screen UI's frame driver: Render while the UI is not up (the cost every presented frame pays in a game
// that never opens the UI), and one whole UI frame with the UI up on Vulkan (lavapipe) at 1280 x 720: the UI
// manager's frame, Render, and the draw data drawn into a render target and read back, so that the GPU work is in
// the figure.

#include "common/error.h"
#include "common/log.h"
#include "common/memory_settings_interface.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/vulkan/vulkan_device.h"
#include "util/image.h"
#include "util/imgui/imgui_manager.h"

#include "core/system/host.h"
#include "core/ui/fullscreen_ui.h"

#include "support/vulkan_device_access.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <string>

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

// Without a system the landing window is current; until its window is built the UI frame holds the layout, the
// footer and the widget library's end of frame.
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
} // namespace

BENCHMARK_MAIN();

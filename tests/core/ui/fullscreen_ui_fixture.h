#pragma once

// The full-screen UI test fixture: a 1280 x 720 device (fake, or Vulkan on lavapipe) behind the UI manager, frames
// presented by System::PresentDisplay as the system presents them, a system double that pauses and resumes as the
// system does (calling the UI's hooks), pad navigation through the input layer and keys as ImGui key events.

#include "common/error.h"
#include "common/memory_settings_interface.h"
#include "common/timer.h"

#include "util/gpu_device/gpu_device.h"
#include "util/gpu_device/vulkan/vulkan_device.h"
#include "util/image.h"
#include "util/imgui/imgui_fullscreen.h"
#include "util/imgui/imgui_manager.h"
#include "util/input/input_manager.h"

#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/ui/fullscreen_ui.h"

#include "../seams/hotkey_seams.h"
#include "../seams/pacing_doubles.h"
#include "../seams/ui_host_seams.h"
#include "../seams/ui_seams.h"
#include "support/fake_gpu_device.h"
#include "support/temp_dir.h"
#include "support/ui_fonts.h"
#include "support/vulkan_device_access.h"
#include "support/vulkan_test_support.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// A device thread for the UI's set-up and shut-down work; the caller waits for work it asks to wait for.
class UITestDeviceThread
{
public:
  UITestDeviceThread() : m_thread([this]() { Run(); }) {}
  ~UITestDeviceThread()
  {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }

  std::thread::id GetId() const { return m_thread.get_id(); }

  void Post(std::function<void()> work, bool wait)
  {
    // Work the device thread asks for itself (texture pool work while it sets up) runs at once.
    if (std::this_thread::get_id() == m_thread.get_id())
    {
      work();
      return;
    }

    bool done = false;
    {
      std::lock_guard lock(m_mutex);
      m_work.push_back(
          [work = std::move(work), wait, &done, this]()
          {
            work();
            if (wait)
            {
              std::lock_guard inner(m_mutex);
              done = true;
            }
          });
    }
    m_cv.notify_all();
    if (!wait)
      return;
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&done]() { return done; });
  }

private:
  void Run()
  {
    std::unique_lock lock(m_mutex);
    for (;;)
    {
      m_cv.wait(lock, [this]() { return m_stop || !m_work.empty(); });
      if (m_work.empty())
        return;
      std::function<void()> work = std::move(m_work.front());
      m_work.pop_front();
      lock.unlock();
      work();
      m_cv.notify_all();
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_work;
  bool m_stop = false;
  std::thread m_thread;
};

class FullscreenUITest : public ::testing::Test
{
public:
  static constexpr u32 WIDTH = 1280;
  static constexpr u32 HEIGHT = 720;

protected:
  void SetUp() override
  {
    m_saved_resources = EmuFolders::Resources;
    m_saved_settings = g_settings;
    g_settings = Settings();
    Host::Internal::SetBaseSettingsLayer(&m_base_settings);
    EmuFolders::Resources = m_dir.Join("resources");
    WriteTestUIFonts(EmuFolders::Resources);
    std::filesystem::copy(std::string(QB_SOURCE_DIR) + "/resources/themes", EmuFolders::Resources + "/themes");
    std::filesystem::create_directories(EmuFolders::Resources + "/images");
    RGBA8Image placeholder(4, 4);
    for (u32 i = 0; i < 16; i++)
      placeholder.GetPixels()[i] = 0xFF808080u;
    ASSERT_TRUE(placeholder.SaveToFile((EmuFolders::Resources + "/images/placeholder.png").c_str(), 100));

    s_now = Common::Timer::ConvertSecondsToValue(100.0);
    ImGuiManager::SetTickSourceForTest(&Ticks);

    HotkeySeams::Reset();
    HotkeySeams::record = true;
    HotkeySeams::system_valid = false;
    HotkeySeams::on_pause = [this](bool paused) { PlayPause(paused); };
    UISeams::Reset();
    UISeams::guard_render = true;
    m_machine.state = System::State::Shutdown;
  }

  void TearDown() override
  {
    if (ImGui::GetCurrentContext())
      FullscreenUI::Shutdown();
    GPUDevice::SetDeviceThreadRunner({});
    m_device_thread.reset();
    ImGuiManager::Shutdown();
    ImGuiManager::SetTickSourceForTest(nullptr);
    if (g_gpu_device)
      g_gpu_device->Destroy();
    g_gpu_device.reset();
    HotkeySeams::Reset();
    UISeams::Reset();
    Host::Internal::ClearBaseSettingsLayer();
    g_settings = m_saved_settings;
    EmuFolders::Resources = m_saved_resources;
    for (auto it = m_moved_folders.rbegin(); it != m_moved_folders.rend(); ++it)
      *it->first = it->second;
    m_moved_folders.clear();
  }

public:
  static u64 Ticks() { return s_now; }
  static void AdvanceSeconds(double seconds) { s_now += Common::Timer::ConvertSecondsToValue(seconds); }

  // Moves a folder into the test's folder, under that name, and makes it; the tear-down puts it back.
  void UseFolder(std::string& folder, std::string_view name)
  {
    m_moved_folders.emplace_back(&folder, folder);
    folder = m_dir.Join(name);
    std::filesystem::create_directories(folder);
  }

  // The fake device at 1280 x 720, the UI manager on it, and the first UI frame open.
  FakeGPUDevice* StartFakeDevice()
  {
    auto device = std::make_unique<FakeGPUDevice>();
    FakeGPUDevice* ret = device.get();
    g_gpu_device = std::move(device);
    EXPECT_TRUE(ret->Create("", "", 18, false, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, nullptr));
    ret->MutableWindowInfo().width = WIDTH;
    ret->MutableWindowInfo().height = HEIGHT;
    ret->MutableWindowInfo().scale = 1.0f;
    StartUIManager();
    ret->calls.clear();
    m_fake_device = ret;
    return ret;
  }

  // The full-screen UI up on the fake device.
  bool StartUI()
  {
    StartFakeDevice();
    return FullscreenUI::Initialize();
  }

  // Vulkan on lavapipe at 1280 x 720.
  bool StartVulkanDevice()
  {
    if (!HasLavapipeAndValidationLayers())
      return false;
    g_gpu_device = GPUDevice::CreateDeviceForAPI(RenderAPI::Vulkan);
    if (!g_gpu_device)
      return false;
    Error error;
    if (!g_gpu_device->Create({}, {}, 0, false, GPUVSyncMode::Disabled, false, false, std::nullopt, 0, &error))
    {
      ADD_FAILURE() << error.GetDescription();
      return false;
    }
    VulkanDeviceTestAccess::SetWindow(VulkanDevice::GetInstance(), WIDTH, HEIGHT);
    StartUIManager();
    return true;
  }

  void StartUIManager()
  {
    Error error;
    ASSERT_TRUE(ImGuiManager::Initialize(1.0f, true, &error)) << error.GetDescription();
  }

  // Set-up and shut-down work goes to a thread of its own, as with the hardware renderer's thread.
  void StartDeviceThread()
  {
    m_device_thread = std::make_unique<UITestDeviceThread>();
    GPUDevice::SetDeviceThreadRunner([thread = m_device_thread.get()](std::function<void()> work, bool wait)
                                     { thread->Post(std::move(work), wait); });
  }

  // The system double: none, running or paused.
  void SetSystem(System::State state)
  {
    m_machine.state = state;
    HotkeySeams::system_valid = (state == System::State::Running || state == System::State::Paused);
  }

  // What the system does for a pause request: nothing when the state stays, else the UI's hook.
  void PlayPause(bool paused)
  {
    EXPECT_FALSE(FullscreenUI::IsInsideFrame()) << "a pause request ran inside the UI frame";
    if (!HotkeySeams::system_valid.value_or(false))
      return;
    const System::State new_state = paused ? System::State::Paused : System::State::Running;
    if (m_machine.state == new_state)
      return;
    m_machine.state = new_state;
    if (paused)
      FullscreenUI::OnSystemPaused();
    else
      FullscreenUI::OnSystemResumed();
  }

  // One presented frame, as the system presents it.
  static void Frame() { System::PresentDisplay(false, false); }

  // A pad control through the input layer, pressed in one frame and released in the next.
  static void PressPad(GenericInputBinding button)
  {
    InputBindingKey key = {};
    key.source = InputSourceType::SDL;
    key.subclass = InputSubclass::Button;
    key.code = static_cast<u32>(button);
    InputManager::InvokeEvents(key, 1.0f, button);
    AdvanceSeconds(1.0 / 60.0);
    Frame();
    InputManager::InvokeEvents(key, 0.0f, button);
    AdvanceSeconds(1.0 / 60.0);
    Frame();
  }

  static void PressKey(ImGuiKey key)
  {
    ImGui::GetIO().AddKeyEvent(key, true);
    AdvanceSeconds(1.0 / 60.0);
    Frame();
    ImGui::GetIO().AddKeyEvent(key, false);
    AdvanceSeconds(1.0 / 60.0);
    Frame();
  }

  // The texts drawn with ImGui::TextUnformatted in one frame.
  static std::vector<std::string> TextsOfOneFrame()
  {
    UIHostSeams::texts.clear();
    UIHostSeams::record_texts = true;
    Frame();
    UIHostSeams::record_texts = false;
    return UIHostSeams::texts;
  }

  static bool Contains(const std::vector<std::string>& texts, const std::string& text)
  {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  int CountPresents() const
  {
    int count = 0;
    for (const std::string& call : m_fake_device->calls)
      count += call.starts_with("BeginPresent(");
    return count;
  }

  TempDir m_dir;
  MemorySettingsInterface m_base_settings;
  PacingDoubles::ScopedMachine m_machine;
  std::unique_ptr<UITestDeviceThread> m_device_thread;
  FakeGPUDevice* m_fake_device = nullptr;

private:
  static inline u64 s_now = 0;
  std::string m_saved_resources;
  Settings m_saved_settings;
  std::vector<std::pair<std::string*, std::string>> m_moved_folders;
};

#pragma once

// The full-screen UI over the system's own machine: a boot ROM of the test programs running on the interpreter, the
// UI manager and the UI up on a device, frames presented by System::PresentDisplay and pad controls through the
// input layer.

#include "common/file_system.h"
#include "common/path.h"
#include "common/timer.h"

#include "util/image.h"
#include "util/imgui/imgui_manager.h"
#include "util/input/input_manager.h"

#include "core/hw/bus.h"
#include "core/system/system_fixture.h"
#include "core/ui/fullscreen_ui.h"
#include "core/ui/fullscreen_ui_private.h"

#include "../seams/ui_seams.h"
#include "programs/state_walk/state_walk.h"
#include "programs/test_programs.h"
#include "support/fake_gpu_device.h"
#include "support/ui_fonts.h"

#include <imgui.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

class FullscreenUISystemFixture : public SystemFixture
{
protected:
  void SetUp() override
  {
    SystemFixture::SetUp();
    UseFolder(EmuFolders::Resources, "resources");
    UseFolder(EmuFolders::SaveStates, "savestates");
    WriteTestUIFonts(EmuFolders::Resources);
    std::filesystem::copy(std::string(QB_SOURCE_DIR) + "/resources/themes", EmuFolders::Resources + "/themes");
    std::filesystem::create_directories(EmuFolders::Resources + "/images");
    RGBA8Image placeholder(4, 4);
    ASSERT_TRUE(placeholder.SaveToFile((EmuFolders::Resources + "/images/placeholder.png").c_str(), 100));
    s_ticks = Common::Timer::ConvertSecondsToValue(100.0);
    ImGuiManager::SetTickSourceForTest([]() { return s_ticks; });
    UISeams::Reset();
  }

  void TearDown() override
  {
    if (ImGui::GetCurrentContext())
    {
      FullscreenUI::CloseSaveStateSelector();
      FullscreenUI::Shutdown();
    }
    ImGuiManager::Shutdown();
    ImGuiManager::SetTickSourceForTest(nullptr);
    if (g_gpu_device)
      g_gpu_device->Destroy();
    g_gpu_device.reset();
    UISeams::Reset();
    SystemFixture::TearDown();
  }

  // The state_walk boot ROM running for three frames.
  bool Boot()
  {
    WriteBIOS(TestPrograms::Read("state_walk", ".rom"));
    Error error;
    if (!System::BootSystem(SystemBootParameters(), &error))
    {
      ADD_FAILURE() << error.GetDescription();
      return false;
    }
    for (int i = 0; i < 3; i++)
      System::ExecuteFrame();
    return true;
  }

  // The UI manager and the UI up on the device in g_gpu_device, as a 1280 x 720 display.
  bool StartUI()
  {
    Error error;
    if (!ImGuiManager::Initialize(1.0f, true, &error))
    {
      ADD_FAILURE() << error.GetDescription();
      return false;
    }
    return FullscreenUI::Initialize();
  }

  // The boot ROM running, then the UI up on the fake device.
  bool BootAndStartUI()
  {
    if (!Boot())
      return false;
    auto device = std::make_unique<FakeGPUDevice>();
    FakeGPUDevice* fake = device.get();
    g_gpu_device = std::move(device);
    if (!fake->Create("", "", 18, false, GPUVSyncMode::FIFO, false, false, std::nullopt, 0, nullptr))
      return false;
    fake->MutableWindowInfo().width = 1280;
    fake->MutableWindowInfo().height = 720;
    fake->MutableWindowInfo().scale = 1.0f;
    return StartUI();
  }

  // What the state_walk ROM changes: its words and its pass counter.
  static std::vector<u8> WalkedRAM()
  {
    const u32 offset = STATE_WALK_ADDR & Bus::g_ram_mask;
    const u32 size = 4u * (STATE_WALK_WORDS + 1u);
    return std::vector<u8>(Bus::g_ram + offset, Bus::g_ram + offset + size);
  }

  static void UIFrame()
  {
    s_ticks += Common::Timer::ConvertSecondsToValue(1.0 / 60.0);
    System::PresentDisplay(false, false);
  }

  static void PressPad(GenericInputBinding button)
  {
    InputBindingKey key = {};
    key.source = InputSourceType::SDL;
    key.subclass = InputSubclass::Button;
    key.code = static_cast<u32>(button);
    InputManager::InvokeEvents(key, 1.0f, button);
    UIFrame();
    InputManager::InvokeEvents(key, 0.0f, button);
    UIFrame();
  }

  static std::vector<std::string> ListedTitles()
  {
    std::vector<std::string> titles;
    for (const FullscreenUI::SaveStateListEntry& entry : FullscreenUI::GetSaveStateListEntries())
      titles.push_back(entry.title);
    return titles;
  }

  // Opens the selector and presses its first card through the pad.
  static void ActivateFirstCard(bool loading)
  {
    ASSERT_TRUE(FullscreenUI::OpenSaveStateSelector(loading));
    UIFrame();
    UIFrame();
    ImGuiFullscreen::ForceKeyNavEnabled();
    PressPad(GenericInputBinding::Cross);
    for (int i = 0; i < 3 && FullscreenUI::IsSaveStateSelectorOpen(); i++)
      UIFrame();
  }

  static inline u64 s_ticks = 0;
};

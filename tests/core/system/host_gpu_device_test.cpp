/*
 * Drives the host's real creation and release of the global GPU device and checks what each does
 * to that global, to the error, to the log and to the order of calls. Creation is reached through
 * QB_REAL, and the device it makes is either a real back end or a TestGPUDevice handed out by the
 * fixture's controls. Tests that compare calls finish their setup first and then call Record(), so
 * that the list holds just the step under test. g_gpu_device is the state shared by all of it:
 * creation fills it, and a failed creation or a release must leave it null.
 */
#include "common/error.h"

#include "util/gpu_device/gpu_device.h"

#include "core/seams/link_seams.h"
#include "core/system/apply_fixture.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include "support/log_recorder.h"
#include "support/ui_fonts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Device creation and release themselves, not their recording seams.
QB_SEAM_DECLARE(Host_CreateGPUDevice, bool, (RenderAPI api, Error* error));
QB_SEAM_DECLARE(Host_ReleaseGPUDevice, void, ());

namespace
{

using Calls = std::vector<std::string>;

class HostGPUDeviceTest : public ApplyFixture
{
protected:
  void TearDown() override
  {
    // The device is a global that several tests leave set. It is dropped here, ahead of the base
    // class, so that it ends while the fixture still stands and does not carry over into the next
    // test.
    g_gpu_device.reset();
    ApplyFixture::TearDown();
  }

  // A test device for every API, refusing to come up when asked.
  void UseTestDevices(bool fail_create = false)
  {
    // The flag is captured by value because the factory runs later, from within Create, when this
    // function's parameter is gone.
    Controls().create_device = [fail_create](RenderAPI api)
    { return std::make_unique<ApplySeams::TestGPUDevice>(api, fail_create); };
  }

  static bool Create(RenderAPI api, Error* error) { return QB_REAL(Host_CreateGPUDevice)(api, error); }
};

TEST_F(HostGPUDeviceTest, AnAPIWithoutADeviceGivesTheRenderDeviceMessageAndNoDevice)
{
  // The recorder has to exist before Create runs, since the messages checked below are logged
  // during that call.
  ScopedLogRecorder log;
  Error error;
  EXPECT_FALSE(Create(RenderAPI::Metal, &error));
  EXPECT_EQ(g_gpu_device, nullptr);
  // The back end's reason sits in the middle of the user's message, with a heading before it and
  // advice after it. The log line checked below carries the reason alone.
  EXPECT_EQ(error.GetDescription(),
            "Failed to create render device:\n\nNo GPU device back end exists for Metal.\n\nThis may be due to your "
            "GPU not supporting the chosen renderer (Metal), or because your graphics drivers need to be updated.");
  EXPECT_TRUE(log.Contains("Trying to create a Metal GPU device..."));
  const std::optional<ScopedLogRecorder::Message> logged =
      log.Find("Failed to create GPU device: No GPU device back end exists for Metal.");
  ASSERT_TRUE(logged.has_value());
  EXPECT_EQ(logged->channel, "Host");
  EXPECT_EQ(logged->function, "CreateGPUDevice");

  // Metal does not exist here, and there is nothing to list for it either.
  EXPECT_EQ(GPUDevice::CreateDeviceForAPI(RenderAPI::Metal), nullptr);
  EXPECT_TRUE(GPUDevice::GetAdapterListForAPI(RenderAPI::Metal).empty());

  // Without an error to fill it still fails cleanly.
  EXPECT_FALSE(Create(RenderAPI::Metal, nullptr));
  EXPECT_EQ(g_gpu_device, nullptr);
}

TEST_F(HostGPUDeviceTest, VulkanGivesARealDeviceThatReleasingDestroys)
{
  // The UI manager comes up with the device and needs its fonts.
  WriteTestUIFonts(EmuFolders::Resources);
  Error error;
  // ASSERT rather than EXPECT, because the lines below dereference the device.
  ASSERT_TRUE(Create(RenderAPI::Vulkan, &error)) << error.GetDescription();
  ASSERT_NE(g_gpu_device, nullptr);
  EXPECT_EQ(g_gpu_device->GetRenderAPI(), RenderAPI::Vulkan);
  // No window takes part in this test, so the device has to come up without a surface.
  EXPECT_FALSE(g_gpu_device->HasSurface());
  QB_REAL(Host_ReleaseGPUDevice)();
  EXPECT_EQ(g_gpu_device, nullptr);
}

TEST_F(HostGPUDeviceTest, WithoutAVulkanDriverTheDefaultAPIFallsBackToOpenGL)
{
  WriteTestUIFonts(EmuFolders::Resources);
  // The pointer from getenv may no longer be valid once setenv changes the variable, so the value
  // is copied at once. Afterwards the pointer is only compared with null, which tells an unset
  // variable from one set to an empty string.
  const char* old_driver_files = std::getenv("VK_DRIVER_FILES");
  const std::string saved = old_driver_files ? old_driver_files : "";
  // The Vulkan loader takes its driver manifests from this variable, so a path that does not exist
  // leaves it without a driver. The last argument makes setenv replace a value that is already
  // there.
  setenv("VK_DRIVER_FILES", "/nonexistent/no_driver.json", 1);

  ScopedLogRecorder log;
  Error error;
  // The fallback belongs to an API nobody chose, so a preferred API that was already set would
  // make this a different test.
  ASSERT_FALSE(GPUDevice::IsPreferredAPISet());
  // The result is kept and asserted only after the environment is restored. A failing ASSERT
  // leaves the test at once and would leave the variable changed for the tests that follow.
  const bool created = Create(GPUDevice::GetPreferredAPI(), &error);
  if (old_driver_files)
    setenv("VK_DRIVER_FILES", saved.c_str(), 1);
  else
    unsetenv("VK_DRIVER_FILES");
  ASSERT_TRUE(created) << error.GetDescription();
  ASSERT_NE(g_gpu_device, nullptr);
  EXPECT_EQ(g_gpu_device->GetRenderAPI(), RenderAPI::OpenGL);

  // Exactly one failure is expected: the Vulkan attempt logs one, and the OpenGL attempt after it
  // must not. Each bool adds 0 or 1 to the count.
  u32 failures = 0;
  bool llvmpipe = false;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
  {
    failures += msg.text.starts_with("Failed to create GPU device: ");
    // llvmpipe is Mesa's software renderer, so this test expects OpenGL to run without a hardware
    // driver.
    llvmpipe |= msg.text.starts_with("GL_RENDERER: llvmpipe");
  }
  EXPECT_EQ(failures, 1u);
  // This loader refuses the instance itself when it has no driver at all.
  EXPECT_TRUE(log.Contains(
      "Failed to create GPU device: Failed to create Vulkan instance. Does your GPU and/or driver support Vulkan?"));
  EXPECT_TRUE(llvmpipe);
  EXPECT_TRUE(log.Contains("No Vulkan device could be created, trying OpenGL."));
  // Released before the second half, or the null check after the refused creation would meet the
  // OpenGL device.
  QB_REAL(Host_ReleaseGPUDevice)();
  EXPECT_EQ(g_gpu_device, nullptr);

  // A Vulkan renderer the user chose is not replaced.
  m_settings.SetStringValue("GPU", "Renderer", "Vulkan");
  // The renderer was only written to the store; loading brings it into the settings in use.
  System::LoadSettings(false);
  setenv("VK_DRIVER_FILES", "/nonexistent/no_driver.json", 1);
  const bool chosen = Create(RenderAPI::Vulkan, &error);
  if (old_driver_files)
    setenv("VK_DRIVER_FILES", saved.c_str(), 1);
  else
    unsetenv("VK_DRIVER_FILES");
  EXPECT_FALSE(chosen);
  EXPECT_EQ(g_gpu_device, nullptr);
  EXPECT_TRUE(error.GetDescription().starts_with("Failed to create render device:")) << error.GetDescription();
}

TEST_F(HostGPUDeviceTest, ARefusingDeviceIsDestroyedAndTheReasonPassedOn)
{
  UseTestDevices(true);
  LinkSeams::Recorder& recorder = Record();
  Error error;
  EXPECT_FALSE(Create(RenderAPI::OpenGL, &error));
  EXPECT_EQ(g_gpu_device, nullptr);
  // Only the start is compared: the heading and the test device's own reason, not the advice that
  // follows.
  EXPECT_TRUE(error.GetDescription().starts_with("Failed to create render device:\n\nThe test device refused.\n\n"));
  EXPECT_EQ(recorder.calls.back(), "GPUDevice::Destroy");
}

TEST_F(HostGPUDeviceTest, TheDeviceIsMadeWithTheSettingsOptions)
{
  UseTestDevices();
  m_settings.SetStringValue("GPU", "Adapter", "Test Adapter");
  m_settings.SetBoolValue("GPU", "DisableShaderCache", true);
  m_settings.SetBoolValue("GPU", "UseDebugDevice", true);
  m_settings.SetBoolValue("GPU", "DisableDualSourceBlend", true);
  m_settings.SetBoolValue("GPU", "DisableTextureBuffers", true);
  m_settings.SetBoolValue("GPU", "DisableRasterOrderViews", true);
  m_settings.SetStringValue("Display", "ExclusiveFullscreenControl", "Disallowed");
  m_settings.SetFloatValue("Display", "OSDScale", 150.0f);
  System::LoadSettings(false);
  // Set before both halves, so the empty cache path in the first one comes from DisableShaderCache
  // and not from a folder without a name.
  EmuFolders::Cache = Path("cache");

  LinkSeams::Recorder& recorder = Record();
  Error error;
  ASSERT_TRUE(Create(RenderAPI::Vulkan, &error)) << error.GetDescription();
  ASSERT_NE(g_gpu_device, nullptr);
  EXPECT_EQ(g_gpu_device->GetRenderAPI(), RenderAPI::Vulkan);
  // The OSD scale is a percentage in the store and a factor for the UI: 150 becomes 1.5.
  // "Disallowed" arrives as exclusive=false, while "Automatic" further down arrives as none,
  // meaning no choice was passed.
  EXPECT_EQ(recorder.calls,
            (Calls{"GPUDevice::Create(adapter='Test Adapter', cache='', version=18, debug=true, threaded=false, "
                   "exclusive=false, disabled=0x89)",
                   "ImGuiManager::Initialize(1.5, true)"}));

  // With the cache the device gets the cache folder.
  g_gpu_device.reset();
  m_settings.SetBoolValue("GPU", "DisableShaderCache", false);
  m_settings.SetStringValue("Display", "ExclusiveFullscreenControl", "Automatic");
  System::LoadSettings(false);
  // The same recorder keeps listening, so without this calls[0] would still be the first creation.
  recorder.calls.clear();
  ASSERT_TRUE(Create(RenderAPI::Vulkan, &error));
  EXPECT_EQ(recorder.calls[0], "GPUDevice::Create(adapter='Test Adapter', cache='" + Path("cache") +
                                   "', version=18, debug=true, threaded=false, exclusive=none, disabled=0x89)");
}

TEST_F(HostGPUDeviceTest, AFailedUIManagerTakesTheDeviceWithIt)
{
  UseTestDevices();
  LinkSeams::Recorder& recorder = Record();
  // Makes the named call fail, so the device itself comes up and only the step after it goes
  // wrong.
  recorder.failing = "ImGuiManager::Initialize";
  ScopedLogRecorder log;
  Error error;
  EXPECT_FALSE(Create(RenderAPI::Vulkan, &error));
  EXPECT_EQ(g_gpu_device, nullptr);
  // This failure is reported without the render device heading and its advice about drivers.
  EXPECT_EQ(error.GetDescription(), "Failed to initialize ImGuiManager: No fonts.");
  EXPECT_TRUE(log.Contains("Failed to initialize ImGuiManager: No fonts."));
  EXPECT_EQ(recorder.calls.back(), "GPUDevice::Destroy");
}

TEST_F(HostGPUDeviceTest, WindowCallsWithoutADeviceDoNothing)
{
  Boot();
  // Recording starts after Boot so that its calls do not count against the empty list expected
  // below.
  LinkSeams::Recorder& recorder = Record();
  ScopedLogRecorder log;
  Host::UpdateDisplayWindow();
  Host::ResizeDisplayWindow(640, 480, 1.0f);
  QB_REAL(Host_ReleaseGPUDevice)();
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_FALSE(log.ContainsLevel(LOGLEVEL_ERROR));
}

TEST_F(HostGPUDeviceTest, ResizingWhilePausedInvalidatesTwiceBeforeTheDisplayReacts)
{
  Boot();
  System::PauseSystem(true);
  // Put in place directly rather than through Create, which also spares the test the UI start.
  g_gpu_device = std::make_unique<ApplySeams::TestGPUDevice>(RenderAPI::Vulkan);
  LinkSeams::Recorder& recorder = Record();
  Host::ResizeDisplayWindow(800, 600, 2.0f);
  // The comparison covers order as well as number: the device takes the new size first, then the
  // UI, then the display.
  EXPECT_EQ(recorder.calls,
            (Calls{"GPUDevice::ResizeWindow(800, 600, 2)", "ImGuiManager::WindowResized", "System::InvalidateDisplay",
                   "System::InvalidateDisplay", "System::HostDisplayResized"}));
}

TEST_F(HostGPUDeviceTest, ARefusedWindowUpdateIsReportedAndKeepsTheDevice)
{
  Boot();
  // Held by its concrete type until the flag is set, since update_window_result belongs to the
  // test device.
  auto device = std::make_unique<ApplySeams::TestGPUDevice>(RenderAPI::Vulkan);
  device->update_window_result = false;
  g_gpu_device = std::move(device);
  ScopedLogRecorder log;
  LinkSeams::Recorder& recorder = Record();
  Host::UpdateDisplayWindow();
  // After a refusal the sequence stops: none of the follow-up calls seen in the second half may
  // appear.
  EXPECT_EQ(recorder.calls, (Calls{"GPUDevice::UpdateWindow"}));
  EXPECT_NE(g_gpu_device, nullptr);
  EXPECT_TRUE(log.Contains("Error: Failed to change window after update. The log may contain more information."));

  static_cast<ApplySeams::TestGPUDevice*>(g_gpu_device.get())->update_window_result = true;
  // The first recording ends before Record() is called again, and the old reference is not used
  // past this point. Pausing comes in between so that its calls land in neither list.
  m_recorder.reset();
  System::PauseSystem(true);
  LinkSeams::Recorder& paused_recorder = Record();
  Host::UpdateDisplayWindow();
  EXPECT_EQ(paused_recorder.calls, (Calls{"GPUDevice::UpdateWindow", "ImGuiManager::WindowResized",
                                          "System::UpdateSpeedLimiterState", "System::InvalidateDisplay"}));
}

TEST_F(HostGPUDeviceTest, ReleasingShutsTheUIDownBeforeTheDevice)
{
  g_gpu_device = std::make_unique<ApplySeams::TestGPUDevice>(RenderAPI::OpenGL);
  LinkSeams::Recorder& recorder = Record();
  ScopedLogRecorder log;
  QB_REAL(Host_ReleaseGPUDevice)();
  EXPECT_EQ(g_gpu_device, nullptr);
  // The device has to go last, so that the overlay textures and the UI are torn down while it
  // still exists.
  EXPECT_EQ(recorder.calls, (Calls{"ImGuiManager::DestroyOverlayTextures", "FullscreenUI::Shutdown",
                                   "ImGuiManager::Shutdown", "GPUDevice::Destroy"}));
  EXPECT_TRUE(log.Contains("Destroying OpenGL GPU device..."));
}

} // namespace

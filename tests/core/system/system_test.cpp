/*
 * Checks the life of the emulated machine from boot to shutdown, with its devices replaced by
 * recorders where the order of calls matters. The lists at the top are the expected calls of each
 * phase, and Join strings them together for an exact comparison. The lifecycle tests cover boots
 * from a BIOS, an executable and a disc, failed boots and how they unwind, and resets and pauses.
 * The frame tests then drive the machine frame by frame through ExecuteFrame or by calling
 * FrameDone directly. The last group boots protected discs with and without their subchannel
 * files. Settings and controls have to be in place before a boot that should see them.
 */
#include "common/memory_settings_interface.h"

#include "core/cdrom/cdrom.h"
#include "core/seams/link_seams.h"
#include "core/system/game_database.h"
#include "core/system/host.h"
#include "core/system/system_fixture.h"
#include "core/system/timing_event.h"

#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

// Declared so that a test can reach the real frame-end function through QB_REAL and run its steps
// without executing a frame.
QB_SEAM_DECLARE(System_FrameDone, void, ());

namespace
{

using Calls = std::vector<std::string>;

// The calls of a boot up to the first unwinding step.
const Calls BOOT_START = {"Host::OnSystemStarting", "SaveSync::SyncAndReport"};

// The calls of a boot with PGXP off. With PGXP on, another initialization follows the aspect
// ratio, as a test below checks, so this list does not fit such a boot.
const Calls DEVICE_CREATION = {"TimingEvents::Initialize",
                               "ParallelPort::Initialize",
                               "CPU::Initialize",
                               "Bus::Initialize",
                               "CPU::CodeCache::Initialize",
                               "Host::ReleaseGPUDevice",
                               "Host::CreateGPUDevice(Vulkan)",
                               "GPU::CreateSoftwareRenderer",
                               "GTE::UpdateAspectRatio",
                               "DMA::Initialize",
                               "CDROM::Initialize",
                               "Pad::Initialize",
                               "Timers::Initialize",
                               "SPU::Initialize",
                               "MDEC::Initialize",
                               "SIO::Initialize",
                               "PCDrv::Initialize",
                               "PostProcessing::Initialize"};

// Part of a boot as well: a new machine goes through this reset once its devices exist and before
// the host hears that it has started.
const Calls INTERNAL_RESET = {"TimingEvents::Reset",
                              "CPU::Reset",
                              "CPU::CodeCache::Reset",
                              "Bus::Reset",
                              "DMA::Reset",
                              "InterruptController::Reset",
                              "Timers::Reset",
                              "GPU::Reset(true)",
                              "CDROM::Reset",
                              "Pad::Reset",
                              "SPU::Reset",
                              "MDEC::Reset",
                              "SIO::Reset",
                              "PCDrv::Reset",
                              "ParallelPort::Reset",
                              "Achievements::ResetClient"};

// The devices from PCDrv back to CDROM go in the reverse of their creation, and the GPU device and
// window are released only after the timing events. PGXP is shut down even when the boot did not
// initialize it. The save sync at the end matches the one that opens a boot.
const Calls DESTRUCTION = {"GDBServer::Shutdown",
                           "PostProcessing::Shutdown",
                           "SaveStateSelectorUI::Clear",
                           "FullscreenUI::OnSystemDestroyed",
                           "InputManager::PauseVibration",
                           "TextureReplacements::Shutdown",
                           "PCDrv::Shutdown",
                           "SIO::Shutdown",
                           "MDEC::Shutdown",
                           "SPU::Shutdown",
                           "Timers::Shutdown",
                           "Pad::Shutdown",
                           "CDROM::Shutdown",
                           "GPU destroyed",
                           "DMA::Shutdown",
                           "CPU::PGXP::Shutdown",
                           "CPU::CodeCache::Shutdown",
                           "Bus::Shutdown",
                           "CPU::Shutdown",
                           "ParallelPort::Shutdown",
                           "TimingEvents::Shutdown",
                           "Host::ReleaseGPUDevice",
                           "Host::ReleaseRenderWindow",
                           "Host::OnSystemDestroyed",
                           "Host::OnIdleStateChanged",
                           "SaveSync::SyncAndReport"};

// Keeps the order of the parts and any repeated names, since the result is compared with the
// recorded calls by equality.
Calls Join(std::initializer_list<Calls> parts)
{
  Calls ret;
  for (const Calls& part : parts)
    ret.insert(ret.end(), part.begin(), part.end());
  return ret;
}

class SystemLifecycleTest : public SystemFixture
{
};

TEST_F(SystemLifecycleTest, BootsTheBIOSAloneAsNTSCUInFullBoot)
{
  ScopedLogRecorder log;
  Error error;
  // Empty parameters name neither a disc nor an executable, so the BIOS shell is booted and NTSC-U
  // is the region chosen.
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(), &error)) << error.GetDescription();

  EXPECT_EQ(System::GetState(), System::State::Running);
  EXPECT_TRUE(System::IsValid());
  EXPECT_EQ(System::GetBootMode(), System::BootMode::FullBoot);
  EXPECT_EQ(System::GetRegion(), ConsoleRegion::NTSC_U);
  EXPECT_EQ(System::GetBIOSHash(), MD5(std::vector<u8>(Bus::BIOS_SIZE, 0)));
  // Counting starts at 1, so the first executed frame ends with 2. The tests of the frame loop
  // rely on this.
  EXPECT_EQ(System::GetFrameNumber(), 1u);
  EXPECT_EQ(System::GetInternalFrameNumber(), 0u);
  EXPECT_TRUE(log.Contains("Boot Filename: <BIOS/Shell>"));
  EXPECT_TRUE(log.Contains("Console Region: NTSC-U/C (US, Canada)"));
  EXPECT_TRUE(
      log.Contains("Using an unknown BIOS: " + std::string(BIOS::ImageInfo::GetHashString(System::GetBIOSHash()))));
}

TEST_F(SystemLifecycleTest, BuildsTheMachineInOrderAndTearsItDownInReverse)
{
  // Recording has to start before the boot. The comparison covers the whole list, so an additional
  // or moved call fails as surely as a missing one.
  LinkSeams::Recorder& recorder = Record();
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(), nullptr));
  EXPECT_EQ(recorder.calls,
            Join({BOOT_START, DEVICE_CREATION, INTERNAL_RESET,
                  Calls{"FullscreenUI::OnSystemStarted", "Host::OnSystemStarted", "Host::OnIdleStateChanged"}}));

  recorder.calls.clear();
  System::ShutdownSystem(false);
  EXPECT_EQ(System::GetState(), System::State::Shutdown);
  EXPECT_EQ(recorder.calls, DESTRUCTION);
  EXPECT_EQ(System::GetBootMode(), System::BootMode::None);
  // After the shutdown nothing of the old machine may still be readable, neither its boot mode nor
  // its BIOS information.
  EXPECT_EQ(System::GetBIOSImageInfo(), nullptr);
}

TEST_F(SystemLifecycleTest, PGXPIsCreatedAndResetWithTheMachine)
{
  // Set before the boot, which is when the setting is read.
  m_settings.SetBoolValue("GPU", "PGXPEnable", true);
  LinkSeams::Recorder& recorder = Record();
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(), nullptr));
  const auto aspect = std::find(recorder.calls.begin(), recorder.calls.end(), "GTE::UpdateAspectRatio");
  ASSERT_NE(aspect, recorder.calls.end());
  EXPECT_EQ(*(aspect + 1), "CPU::PGXP::Initialize");
  // std::find gives the first match, and the code cache is reset after all devices have been
  // created. The initialization found behind it is therefore a second one, made by the reset.
  const auto code_cache_reset = std::find(recorder.calls.begin(), recorder.calls.end(), "CPU::CodeCache::Reset");
  ASSERT_NE(code_cache_reset, recorder.calls.end());
  EXPECT_EQ(*(code_cache_reset + 1), "CPU::PGXP::Initialize");
}

struct BootFailureCase
{
  const char* name;
  // An empty string lets every call succeed, for rows that fail through their files instead.
  const char* failing_seam; // or "cancel" to cancel once the GPU exists
  bool remove_bios;
  const char* override_exe;
  // The beginning of the expected message. An empty string demands an empty message, not just any.
  const char* error_start;
  // The calls that follow BOOT_START, which holds the ones made before a boot can fail: first the
  // steps that still ran, then those that undo them.
  Calls unwinding;
};

void PrintTo(const BootFailureCase& c, std::ostream* os)
{
  *os << c.name;
}

class SystemBootFailureTest : public SystemFixture, public ::testing::WithParamInterface<BootFailureCase>
{
};

TEST_P(SystemBootFailureTest, GivesItsMessageAndUnwindsToShutdown)
{
  const BootFailureCase& param = GetParam();
  if (param.remove_bios)
  {
    ASSERT_TRUE(FileSystem::DeleteFile(Path("bios/bios.bin").c_str()));
  }

  SystemBootParameters parameters;
  if (param.override_exe)
    parameters.override_exe = WriteFile(param.override_exe, {1, 2, 3});
  // The file is written first and deleted again, so the parameters hold a proper full path to a
  // file that does not exist.
  if (param.override_exe && std::string_view(param.override_exe) == "missing.exe")
  {
    ASSERT_TRUE(FileSystem::DeleteFile(parameters.override_exe.c_str()));
  }

  LinkSeams::Recorder& recorder = Record();
  if (std::string_view(param.failing_seam) == "cancel")
  {
    // The cancellation arrives in the middle of the boot, at a call made after the renderer was
    // created. The unwinding therefore has a GPU to destroy, unlike in the row where the renderer
    // itself fails.
    recorder.on_call = [](const std::string& name)
    {
      if (name == "GTE::UpdateAspectRatio")
        System::CancelPendingStartup();
    };
  }
  else
  {
    recorder.failing = param.failing_seam;
  }

  Error error;
  EXPECT_FALSE(System::BootSystem(std::move(parameters), &error));
  EXPECT_EQ(System::GetState(), System::State::Shutdown);
  EXPECT_EQ(System::GetBootMode(), System::BootMode::None);
  EXPECT_TRUE(System::GetGameSerial().empty());
  EXPECT_TRUE(error.GetDescription().starts_with(param.error_start)) << error.GetDescription();
  // Any text starts with an empty string, so the check above would pass with any message. Rows
  // without a message need this one.
  if (param.error_start[0] == '\0')
  {
    EXPECT_TRUE(error.GetDescription().empty()) << error.GetDescription();
  }
  EXPECT_EQ(recorder.calls, Join({BOOT_START, param.unwinding}));
}

// Ends each failed boot, including those that fail before the first device is created. Unlike a
// normal shutdown, no save sync follows.
const Calls NOTIFY_DESTROYED = {"Host::OnSystemDestroyed", "Host::OnIdleStateChanged"};

// The first three rows fail before a device is created. In the next two, the step that fails is
// not shut down itself, only those before it: when the bus fails, the CPU, the parallel port and
// the timing events follow, but there is no Bus::Shutdown. Later failures also give back the GPU
// device and the render window.
INSTANTIATE_TEST_SUITE_P(
    Rows, SystemBootFailureTest,
    ::testing::Values(
        BootFailureCase{"NoBIOS", "", true, nullptr, "No BIOS image found for NTSC-U region.\n\nQuellbrook requires",
                        NOTIFY_DESTROYED},
        BootFailureCase{"OverrideWithAnotherExtension", "", false, "game.txt",
                        "File 'game.txt' is not a valid executable to boot.", NOTIFY_DESTROYED},
        BootFailureCase{"MissingOverride", "", false, "missing.exe",
                        "File 'missing.exe' is not a valid executable to boot.", NOTIFY_DESTROYED},
        BootFailureCase{"ParallelPort", "ParallelPort::Initialize", false, nullptr, "The parallel port device failed.",
                        Join({Calls{"TimingEvents::Initialize", "ParallelPort::Initialize", "TimingEvents::Shutdown"},
                              NOTIFY_DESTROYED})},
        BootFailureCase{
            "Bus", "Bus::Initialize", false, nullptr, "",
            Join({Calls{"TimingEvents::Initialize", "ParallelPort::Initialize", "CPU::Initialize", "Bus::Initialize",
                        "CPU::Shutdown", "ParallelPort::Shutdown", "TimingEvents::Shutdown"},
                  NOTIFY_DESTROYED})},
        BootFailureCase{
            "Renderer", "GPU::CreateSoftwareRenderer", false, nullptr, "",
            Join({Calls{"TimingEvents::Initialize", "ParallelPort::Initialize", "CPU::Initialize", "Bus::Initialize",
                        "CPU::CodeCache::Initialize", "Host::ReleaseGPUDevice", "Host::CreateGPUDevice(Vulkan)",
                        "GPU::CreateSoftwareRenderer", "PostProcessing::Shutdown", "Host::ReleaseGPUDevice",
                        "Host::ReleaseRenderWindow", "CPU::CodeCache::Shutdown", "Bus::Shutdown", "CPU::Shutdown",
                        "ParallelPort::Shutdown", "TimingEvents::Shutdown"},
                  NOTIFY_DESTROYED})},
        BootFailureCase{
            "Cancelled", "cancel", false, nullptr, "",
            Join({Calls{"TimingEvents::Initialize", "ParallelPort::Initialize", "CPU::Initialize", "Bus::Initialize",
                        "CPU::CodeCache::Initialize", "Host::ReleaseGPUDevice", "Host::CreateGPUDevice(Vulkan)",
                        "GPU::CreateSoftwareRenderer", "GTE::UpdateAspectRatio", "GPU destroyed",
                        "Host::ReleaseGPUDevice", "Host::ReleaseRenderWindow", "CPU::CodeCache::Shutdown",
                        "CPU::Shutdown", "Bus::Shutdown", "ParallelPort::Shutdown", "TimingEvents::Shutdown"},
                  NOTIFY_DESTROYED})}),
    [](const ::testing::TestParamInfo<BootFailureCase>& info) { return std::string(info.param.name); });

// A request made without a boot in progress must not be remembered, or it would cancel the next
// boot. The successful boot in between shows that it is not.
TEST_F(SystemLifecycleTest, CancellingOutsideABootDoesNothing)
{
  System::CancelPendingStartup();
  EXPECT_FALSE(System::IsStartupCancelled());
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(), nullptr));
  System::CancelPendingStartup();
  EXPECT_FALSE(System::IsStartupCancelled());
}

struct FileKindCase
{
  const char* file_name;
  // Tells the test which checks apply: full boot stands for a disc here, the other modes for an
  // executable or PSF file.
  System::BootMode boot_mode;
};

class SystemBootFileKindTest : public SystemFixture, public ::testing::WithParamInterface<FileKindCase>
{
};

TEST_P(SystemBootFileKindTest, ChoosesTheBootByExtensionWithoutRegardToCase)
{
  // A header too short for a region: executables and PSF files boot as NTSC-U.
  const std::string path = WriteFile(GetParam().file_name, {0, 1, 2, 3});
  // Used by the row that ends in ".cue". The written file has no disc contents, so the image has
  // to come from here.
  SystemSeams::ScopedControls controls;
  controls.open_image = [](const char* image_path)
  { return std::make_unique<TestDisc>(image_path, DiscRegion::NTSC_U); };

  ScopedLogRecorder log;
  Error error;
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(path), &error)) << error.GetDescription();
  EXPECT_EQ(System::GetBootMode(), GetParam().boot_mode);
  EXPECT_EQ(System::GetRegion(), ConsoleRegion::NTSC_U);
  EXPECT_TRUE(log.Contains("Boot Filename: " + path));
  // A disc ends up in the drive and leaves the executable override empty. The other kinds keep
  // their path as the override, which a later reset depends on.
  if (GetParam().boot_mode == System::BootMode::FullBoot)
  {
    EXPECT_TRUE(CDROM::HasMedia());
    EXPECT_TRUE(System::GetExeOverride().empty());
  }
  else
  {
    EXPECT_TRUE(log.Contains("EXE/PSF Region: Other"));
    EXPECT_EQ(System::GetExeOverride(), path);
  }
}

// Capitals are mixed in because case must not matter. For "game.exe.cue" only the last extension
// counts, so it boots as a disc.
INSTANTIATE_TEST_SUITE_P(Kinds, SystemBootFileKindTest,
                         ::testing::Values(FileKindCase{"GAME.PSEXE", System::BootMode::BootEXE},
                                           FileKindCase{"game.Ps-Exe", System::BootMode::BootEXE},
                                           FileKindCase{"game.exe", System::BootMode::BootEXE},
                                           FileKindCase{"game.minipsf", System::BootMode::BootPSF},
                                           FileKindCase{"song.PSF", System::BootMode::BootPSF},
                                           FileKindCase{"game.exe.cue", System::BootMode::FullBoot}));

struct DiscRegionCase
{
  DiscRegion licence;
  // The setting only allows a fast boot. The Non-PS1 row turns it on and still expects a full
  // boot.
  bool fast_boot;
  ConsoleRegion console_region;
  System::BootMode boot_mode;
  const char* log_line;
};

class SystemDiscBootTest : public SystemFixture, public ::testing::WithParamInterface<DiscRegionCase>
{
};

TEST_P(SystemDiscBootTest, DetectsTheConsoleRegionAndFastBootsOnlyPlayStationDiscs)
{
  const DiscRegionCase& param = GetParam();
  // The value goes into the settings store, and the load brings it into effect before the boot.
  m_settings.SetBoolValue("BIOS", "PatchFastBoot", param.fast_boot);
  System::LoadSettings(false);
  const std::vector<u8> bios(Bus::BIOS_SIZE, 0);
  // The fixture's BIOS is otherwise unknown to the system. It is registered here so that the rows
  // that expect a fast boot can have it patched.
  MakeBIOSKnown(bios);

  SystemSeams::ScopedControls controls;
  controls.open_image = [&](const char* path) { return std::make_unique<TestDisc>(path, param.licence); };

  ScopedLogRecorder log;
  Error error;
  ASSERT_TRUE(System::BootSystem(SystemBootParameters("/discs/game.cue"), &error)) << error.GetDescription();
  EXPECT_EQ(System::GetRegion(), param.console_region);
  EXPECT_EQ(System::GetDiscRegion(), param.licence);
  EXPECT_EQ(System::GetBootMode(), param.boot_mode);
  EXPECT_TRUE(log.Contains("Loading CD image 'game.cue'..."));
  EXPECT_TRUE(log.Contains(param.log_line));
  // The Non-PS1 row gets NTSC-U too, but it must get there without the warning about an
  // undetermined region.
  EXPECT_FALSE(log.Contains("Could not determine console region for disc region Non-PS1. Defaulting to NTSC-U."));
  if (param.boot_mode == System::BootMode::FastBoot)
  {
    EXPECT_TRUE(log.Contains("Patching BIOS for fast boot."));
  }
}

// The first row has a licensed disc with the setting off and boots in full. The next two turn it
// on and boot fast, each in the console region of its disc.
INSTANTIATE_TEST_SUITE_P(
    Regions, SystemDiscBootTest,
    ::testing::Values(DiscRegionCase{DiscRegion::NTSC_U, false, ConsoleRegion::NTSC_U, System::BootMode::FullBoot,
                                     "Auto-detected console NTSC-U region for '/discs/game.cue' (region NTSC-U)"},
                      DiscRegionCase{DiscRegion::NTSC_J, true, ConsoleRegion::NTSC_J, System::BootMode::FastBoot,
                                     "Auto-detected console NTSC-J region for '/discs/game.cue' (region NTSC-J)"},
                      DiscRegionCase{DiscRegion::PAL, true, ConsoleRegion::PAL, System::BootMode::FastBoot,
                                     "Auto-detected console PAL region for '/discs/game.cue' (region PAL)"},
                      DiscRegionCase{DiscRegion::NonPS1, true, ConsoleRegion::NTSC_U, System::BootMode::FullBoot,
                                     "Not fast booting non-PS1 disc."}));

TEST_F(SystemLifecycleTest, ADiscThatDoesNotOpenFailsWithItsFileName)
{
  Error error;
  // No image is provided for the path, so opening it fails. Only the beginning of the message is
  // compared, since the reason behind the line break comes from whatever tried to open the file.
  EXPECT_FALSE(System::BootSystem(SystemBootParameters("/discs/game.cue"), &error));
  EXPECT_EQ(System::GetState(), System::State::Shutdown);
  EXPECT_TRUE(error.GetDescription().starts_with("Failed to open CD image 'game.cue':\n")) << error.GetDescription();
}

// Declining to leave hardcore mode builds no machine, and the caller is told why.
TEST_F(SystemLifecycleTest, ADeclinedHardcoreConfirmationFailsWithItsReason)
{
  SystemSeams::ScopedControls controls;
  // With hardcore mode on and the question answered with no, a boot that needs the mode off cannot
  // go ahead.
  controls.hardcore_mode_active = true;
  controls.hardcore_disable_approved = false;

  const std::string exe = WriteFile("game.exe", std::vector<u8>(4096, 0));
  SystemBootParameters parameters;
  parameters.override_exe = exe;
  Error error;
  EXPECT_FALSE(System::BootSystem(std::move(parameters), &error));
  EXPECT_EQ(System::GetState(), System::State::Shutdown);
  EXPECT_EQ(error.GetDescription(), "Overriding executable: hardcore mode was not disabled.");

  // The parameters were moved into the first boot, so they are built anew. No file is written for
  // the state: the answer about hardcore mode has to come before any attempt to read it.
  parameters = SystemBootParameters();
  parameters.save_state = Path("resume.sav");
  EXPECT_FALSE(System::BootSystem(std::move(parameters), &error));
  EXPECT_EQ(error.GetDescription(), "Resuming state: hardcore mode was not disabled.");
}

// The CPU thread's figures of a run do not outlive its machine.
TEST_F(SystemLifecycleTest, DestroyingTheMachineClearsTheCPUThreadUsage)
{
  Error error;
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(), &error)) << error.GetDescription();
  // Starts a new measuring interval, so the time spent below falls inside it.
  System::ResetPerformanceCounters();

  // The test thread is the machine's CPU thread: spend some of its time, then let a second of pacing time pass.
  const auto start = std::chrono::steady_clock::now();
  // Volatile keeps the compiler from dropping the loop's work, which is there to use up about 20
  // ms of real CPU time.
  volatile u64 sink = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20))
    sink = sink + 1;
  // Only the fixture's clock is moved, by more than a second, so the counters are due for an
  // update without the test having to wait. The CPU time they measure is real.
  s_now += Common::Timer::ConvertSecondsToValue(1.5);
  System::UpdatePerformanceCounters();
  ASSERT_GT(System::GetCPUThreadUsage(), 0.0f);
  ASSERT_GT(System::GetCPUThreadAverageTime(), 0.0f);

  System::ShutdownSystem(false);
  EXPECT_EQ(System::GetCPUThreadUsage(), 0.0f);
  EXPECT_EQ(System::GetCPUThreadAverageTime(), 0.0f);
}

TEST_F(SystemLifecycleTest, APlaylistEntryThatCannotBeSelectedFails)
{
  SystemSeams::ScopedControls controls;
  controls.open_image = [](const char* path) { return std::make_unique<TestDisc>(path, DiscRegion::NTSC_U, 2); };

  SystemBootParameters parameters("/discs/set.m3u");
  // The playlist has sub-images 0 and 1, so index 5 does not exist. The disc itself opens, and the
  // boot fails only at the selection.
  parameters.media_playlist_index = 5;
  Error error;
  EXPECT_FALSE(System::BootSystem(std::move(parameters), &error));
  EXPECT_EQ(System::GetState(), System::State::Shutdown);
  EXPECT_EQ(error.GetDescription(), "Failed to switch to subimage 5 in 'set.m3u':\nNo sub-image 5.");
}

TEST_F(SystemLifecycleTest, ResetKeepsAnExecutableBootAndRechecksFastBootForADisc)
{
  const std::vector<u8> bios(Bus::BIOS_SIZE, 0);
  MakeBIOSKnown(bios);
  // Allows fast boot for the whole test. The executable must keep its own boot mode in spite of
  // it, and the disc makes use of it later.
  m_settings.SetBoolValue("BIOS", "PatchFastBoot", true);

  ASSERT_TRUE(System::BootSystem(SystemBootParameters(WriteFile("game.exe", {1})), nullptr));
  EXPECT_EQ(System::GetBootMode(), System::BootMode::BootEXE);
  {
    // The inner block ends the recording of messages before the disc part, so that exactly one
    // reset is counted.
    LinkSeams::OSDRecorder osd;
    System::ResetSystem();
    EXPECT_EQ(System::GetBootMode(), System::BootMode::BootEXE);
    ASSERT_EQ(osd.messages.size(), 1u);
    EXPECT_EQ(osd.messages[0].key, "system_reset");
    EXPECT_EQ(osd.messages[0].icon, "\xef\x80\x91");
    EXPECT_EQ(osd.messages[0].text, "System reset.");
    EXPECT_EQ(osd.messages[0].duration, 2.5f);
  }
  System::ShutdownSystem(false);

  SystemSeams::ScopedControls controls;
  controls.open_image = [](const char* path) { return std::make_unique<TestDisc>(path, DiscRegion::NTSC_U); };
  ASSERT_TRUE(System::BootSystem(SystemBootParameters("/discs/game.cue"), nullptr));
  EXPECT_EQ(System::GetBootMode(), System::BootMode::FastBoot);
  // Changed directly in the active settings, without a reload. The disc was booted fast, and each
  // reset must decide again by the value it finds at that moment.
  g_settings.bios_patch_fast_boot = false;
  System::ResetSystem();
  EXPECT_EQ(System::GetBootMode(), System::BootMode::FullBoot);
  g_settings.bios_patch_fast_boot = true;
  System::ResetSystem();
  EXPECT_EQ(System::GetBootMode(), System::BootMode::FastBoot);
}

TEST_F(SystemLifecycleTest, PausingAndResumingNotifyInOrderAndRepeatsChangeNothing)
{
  LinkSeams::Recorder& recorder = Record();
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(), nullptr));

  // One request, the state it must lead to and the exact calls it must make.
  struct Step
  {
    bool paused;
    System::State state;
    Calls calls;
  };
  const Step steps[] = {
      {true,
       System::State::Paused,
       {"GPU::FlushRender", "FullscreenUI::OnSystemPaused", "InputManager::PauseVibration", "Host::OnSystemPaused",
        "Host::OnIdleStateChanged"}},
      {true, System::State::Paused, {}},
      {false,
       System::State::Running,
       {"FullscreenUI::OnSystemResumed", "Host::OnSystemResumed", "Host::OnIdleStateChanged"}},
      {false, System::State::Running, {}},
  };
  // The steps build on one another. The second and fourth repeat the request before them, and
  // their empty lists show that listeners are not told twice.
  for (const Step& step : steps)
  {
    recorder.calls.clear();
    System::PauseSystem(step.paused);
    EXPECT_EQ(System::GetState(), step.state);
    EXPECT_EQ(recorder.calls, step.calls);
  }
}

TEST_F(SystemLifecycleTest, StartPausedAppliesFromTheSettingOrTheRequest)
{
  SystemBootParameters parameters;
  // The request alone is enough here, as the setting is turned on only for the second boot, which
  // in turn makes no request.
  parameters.override_start_paused = true;
  ASSERT_TRUE(System::BootSystem(parameters, nullptr));
  EXPECT_TRUE(System::IsPaused());
  System::ShutdownSystem(false);

  m_settings.SetBoolValue("Main", "StartPaused", true);
  ASSERT_TRUE(System::BootSystem(SystemBootParameters(), nullptr));
  EXPECT_TRUE(System::IsPaused());
  System::ShutdownSystem(false);

  // Without a machine the request has nothing to pause, and the state has to stay at shutdown.
  System::PauseSystem(true);
  EXPECT_TRUE(System::IsShutdown());
}

//////////////////////////////////////////////////////////////////////////
// Frame loop
//////////////////////////////////////////////////////////////////////////

class SystemFrameTest : public SystemFixture
{
protected:
  // The ASSERT returns from this helper only, not from the test that calls it. A failed boot is
  // reported here, but the test goes on.
  void Boot(SystemBootParameters parameters = {})
  {
    Error error;
    ASSERT_TRUE(System::BootSystem(std::move(parameters), &error)) << error.GetDescription();
  }
};

TEST_F(SystemFrameTest, FrameEndRunsItsStepsInOrder)
{
  LinkSeams::Recorder& recorder = Record();
  Boot();
  recorder.calls.clear();
  // Called directly, so the list holds the steps of the frame end without calls from emulated
  // code. The frame number still goes from 1 to 2.
  QB_REAL(System_FrameDone)();
  EXPECT_EQ(recorder.calls, (Calls{"MDEC::EndFrame", "GPU::FlushRender", "SPU::GeneratePendingSamples",
                                   "Host::FrameDone", "Host::PumpMessagesOnCPUThread", "InputManager::PollSources"}));
  EXPECT_EQ(System::GetFrameNumber(), 2u);
}

TEST_F(SystemFrameTest, ExecuteFrameRunsOneFrameAndNoneWhilePaused)
{
  Boot();
  // The machine boots at frame 1, so three calls lead to 2, 3 and 4. Each call has to come back by
  // itself after a single frame.
  for (u32 frame = 2; frame <= 4; frame++)
  {
    System::ExecuteFrame();
    EXPECT_EQ(System::GetFrameNumber(), frame);
    EXPECT_FALSE(System::IsExecuting());
  }

  System::PauseSystem(true);
  // While paused, the call returns without running anything, so the number stays at 4.
  System::ExecuteFrame();
  EXPECT_EQ(System::GetFrameNumber(), 4u);
}

TEST_F(SystemFrameTest, FrameStepRunsOneFrameAndPausesAgain)
{
  Boot();
  System::PauseSystem(true);
  // Only lifts the pause. The frame itself runs in the next ExecuteFrame, whose end pauses the
  // machine again, so the call after that runs nothing.
  System::DoFrameStep();
  EXPECT_TRUE(System::IsRunning());
  System::ExecuteFrame();
  EXPECT_TRUE(System::IsPaused());
  EXPECT_EQ(System::GetFrameNumber(), 2u);
  System::ExecuteFrame();
  EXPECT_EQ(System::GetFrameNumber(), 2u);
}

struct ShutdownDuringFrame
{
  // Lets the callback reach its own event. It is filled in after the event is built, because the
  // event's constructor already needs the address of this context.
  TimingEvent* event;
  // Starts with a value that the test does not expect, so a callback that never ran shows up as a
  // failure.
  System::State state_after_request = System::State::Shutdown;
};

TEST_F(SystemFrameTest, ShutdownDuringAFrameStopsAndTheLoopDestroysTheMachine)
{
  Boot();
  ShutdownDuringFrame context{};
  // Falls due 1000 ticks after activation, well inside a frame, so the request arrives while the
  // machine is executing.
  TimingEvent event(
      "Test Shutdown", 1000, 1000,
      [](void* param, s32, s32)
      {
        ShutdownDuringFrame* ctx = static_cast<ShutdownDuringFrame*>(param);
        // The event belongs to the test and would repeat every 1000 ticks. It leaves the schedule
        // before the machine is torn down.
        ctx->event->Deactivate();
        System::ShutdownSystem(false);
        ctx->state_after_request = System::GetState();
      },
      &context);
  context.event = &event;
  event.Activate();

  System::ExecuteFrame();
  // Inside a frame the shutdown is only noted, because the code that is running still needs the
  // machine. ExecuteFrame destroys it on the way out, so the state is already shutdown when it
  // returns.
  EXPECT_EQ(context.state_after_request, System::State::Stopping);
  EXPECT_EQ(System::GetState(), System::State::Shutdown);
}

TEST_F(SystemFrameTest, LoadingFastForwardFollowsDiscReadsAndDisplayFlips)
{
  m_settings.SetBoolValue("CDROM", "FastForwardLoading", true);
  Boot();
  // The messages checked here need the developer level. The old level is put back at the end so
  // that later tests are not affected.
  const LOGLEVEL old_level = Log::GetLogLevel();
  Log::SetLogLevel(LOGLEVEL_DEV);
  ScopedLogRecorder log;

  // Reading from disc while the display stays put for 15 frames.
  for (u32 i = 0; i < 15; i++)
  {
    // A read is reported before each frame end. The frame number starts at 1, so after 15 rounds
    // it is 16, the number in the message.
    System::OnCDROMDataSectorRead();
    System::FrameDone();
  }
  EXPECT_TRUE(log.Contains("Loading fast forward started at frame 16."));

  // Stands for the game showing a new picture, which ends the fast forward at once. The display
  // has to stay still for another 15 frames before it starts again, at 16 + 15 = 31.
  System::IncrementInternalFrameNumber();
  EXPECT_TRUE(log.Contains("Loading fast forward ended by a new frame at frame 16."));

  for (u32 i = 0; i < 15; i++)
  {
    System::OnCDROMDataSectorRead();
    System::FrameDone();
  }
  EXPECT_TRUE(log.Contains("Loading fast forward started at frame 31."));

  // 120 frames without a data read end it.
  for (u32 i = 0; i < 119; i++)
    System::FrameDone();
  // The last read came at frame 30, just before that frame's end made it 31. The 119 further
  // frames lead to 150, which is 120 after the read.
  EXPECT_TRUE(log.Contains("Loading fast forward ended by the CD going idle at frame 150."));
  Log::SetLogLevel(old_level);
}

TEST_F(SystemFrameTest, AutomaticDiscChangeTriesEachOtherDiscThenWaits)
{
  SystemSeams::ScopedControls controls;
  controls.open_image = [](const char* path) { return std::make_unique<TestDisc>(path, DiscRegion::NTSC_U, 3); };
  Boot(SystemBootParameters("/discs/game.m3u"));

  ScopedLogRecorder log;
  const CDImage* media = CDROM::GetMedia();
  ASSERT_NE(media, nullptr);
  // The playlist has sub-images 0, 1 and 2 and starts on 0. While the game keeps waiting, each
  // frame end inserts the next one. After 2 the only one left is the disc it started with, so the
  // third frame end changes nothing and logs why.
  controls.waiting_for_disc_change = true;
  System::FrameDone();
  EXPECT_EQ(CDROM::GetMedia()->GetCurrentSubImage(), 1u);
  System::FrameDone();
  EXPECT_EQ(CDROM::GetMedia()->GetCurrentSubImage(), 2u);
  System::FrameDone();
  EXPECT_EQ(CDROM::GetMedia()->GetCurrentSubImage(), 2u);
  EXPECT_TRUE(log.Contains("The game is waiting for a disc change, but every other disc has been tried."));

  // Half a minute of frames (at the console's refresh rate) without a change lets every disc be tried again.
  controls.waiting_for_disc_change = false;
  // At 60 frames a second this would be 1800. The real refresh rate of the console is used, so the
  // count differs between regions.
  const u32 half_minute = static_cast<u32>(System::GetThrottleFrequency() * 30.0f);
  for (u32 i = 0; i < half_minute - 2; i++)
    System::FrameDone();
  // One frame end has passed since the change to sub-image 2, and the loop adds half_minute - 2.
  // The next one makes it exactly half a minute, which is not yet enough. The one after it goes on
  // from the last sub-image to 0.
  controls.waiting_for_disc_change = true;
  System::FrameDone();
  EXPECT_EQ(CDROM::GetMedia()->GetCurrentSubImage(), 2u);
  System::FrameDone();
  EXPECT_EQ(CDROM::GetMedia()->GetCurrentSubImage(), 0u);
  EXPECT_TRUE(log.Contains("The game is waiting for a disc change, inserting the next disc."));

  // The game is still waiting, so only the setting can keep the disc in place here.
  g_settings.cdrom_auto_disc_change = false;
  System::FrameDone();
  EXPECT_EQ(CDROM::GetMedia()->GetCurrentSubImage(), 0u);
}

TEST_F(SystemFrameTest, TheSocketMultiplexerIsCreatedOnceAndReleasedWhenEmpty)
{
  ScopedLogRecorder log;
  SocketMultiplexer* mux = System::GetSocketMultiplexer();
  ASSERT_NE(mux, nullptr);
  EXPECT_TRUE(log.Contains("Created socket multiplexer."));
  // A second request has to return the same object. Once it is released with no sockets in it, it
  // is destroyed, and the pointer held here must not be used any more.
  EXPECT_EQ(System::GetSocketMultiplexer(), mux);
  System::ReleaseSocketMultiplexer();
  EXPECT_TRUE(log.Contains("Destroying socket multiplexer."));
  EXPECT_EQ(System::Internal::GetExistingSocketMultiplexer(), nullptr);
}

} // namespace

namespace
{

class SystemLibCryptTest : public SystemFixture
{
protected:
  void SetUp() override
  {
    SystemFixture::SetUp();
    m_entry.serial = "SLUS-00001";
    // Begins with "../" on purpose, to check that a title used as a file name cannot lead out of
    // the subchannels folder.
    m_entry.title = "../Protected";
    m_entry.traits.set(static_cast<size_t>(GameDatabase::Trait::IsLibCryptProtected));
    m_controls.database_entry = &m_entry;
    // Keeps a plain pointer to the disc before handing over ownership. It is valid only while the
    // system holds that disc, so tests read it before the shutdown.
    m_controls.open_image = [this](const char* path)
    {
      auto disc = std::make_unique<TestDisc>(path, DiscRegion::NTSC_U);
      m_disc = disc.get();
      return disc;
    };
  }

  // Declared before the controls, which hold a pointer to it. Members are destroyed in reverse
  // order, so the entry outlives them.
  GameDatabase::Entry m_entry;
  SystemSeams::ScopedControls m_controls;
  TestDisc* m_disc = nullptr;
};

TEST_F(SystemLibCryptTest, WithoutSubchannelDataTheBootFails)
{
  ScopedLogRecorder log;
  Error error;
  EXPECT_FALSE(System::BootSystem(SystemBootParameters("/discs/game.cue"), &error));
  EXPECT_EQ(error.GetDescription(),
            "You are attempting to run a libcrypt protected game without an SBI file:\n\nSLUS-00001: ../Protected\n\n"
            "Your dump is incomplete, you must add the SBI file to run this game. \n\nThe name of the SBI file must "
            "match the name of the disc image.");
  EXPECT_TRUE(log.Contains("SBI file missing but required for SLUS-00001 (../Protected)"));
  EXPECT_EQ(System::GetState(), System::State::Shutdown);
  // The serial was already known when the boot was refused, as the message shows. The unwinding
  // has to clear it again.
  EXPECT_TRUE(System::GetGameSerial().empty());
}

TEST_F(SystemLibCryptTest, TheSettingLetsTheUserConfirmABootWithoutThem)
{
  MemorySettingsInterface settings;
  settings.SetBoolValue("CDROM", "AllowBootingWithoutSBIFile", true);
  Host::Internal::SetNetplaySettingsLayer(&settings);
  ScopedLogRecorder log;
  // The result is stored and the layer removed before anything is checked. The layer points to a
  // local object, which must not stay registered if a check ends the test early.
  const bool booted = System::BootSystem(SystemBootParameters("/discs/game.cue"), nullptr);
  Host::Internal::SetNetplaySettingsLayer(nullptr);

  EXPECT_TRUE(booted);
  // The question reaches the test through the log, and the boot goes on as if it had been answered
  // with yes.
  const std::optional<ScopedLogRecorder::Message> question = log.Find(
      "Confirm Unsupported Configuration: You are attempting to run a libcrypt protected game without an SBI file:\n\n"
      "SLUS-00001: ../Protected\n\nThe game will likely not run properly.\n\nPlease check the README for instructions "
      "on how to add an SBI file.\n\nDo you wish to continue?");
  ASSERT_TRUE(question.has_value());
  EXPECT_EQ(question->level, LOGLEVEL_WARNING);
}

TEST_F(SystemLibCryptTest, SubchannelFilesAreFoundBySerialFileTitleOrSafeTitle)
{
  // The title reaches no file outside the subchannels folder: "../Protected" is looked for as ".._Protected".
  WriteFile("Protected.sbi", {0});
  struct Case
  {
    const char* file;
    const char* found;
  };
  // Runs from the lowest priority to the highest. Earlier files stay in place, so each new one has
  // to win over those before it: the file title over the game title, the serial over both, and for
  // the serial ".sbi" over ".lsd".
  const Case cases[] = {{"subchannels/.._Protected.lsd", ".._Protected.lsd"},
                        {"subchannels/game.sbi", "game.sbi"},
                        {"subchannels/SLUS-00001.lsd", "SLUS-00001.lsd"},
                        {"subchannels/SLUS-00001.sbi", "SLUS-00001.sbi"}};
  for (const Case& c : cases)
  {
    WriteFile(c.file, {0});
    ScopedLogRecorder log;
    ASSERT_TRUE(System::BootSystem(SystemBootParameters("/discs/game.cue"), nullptr)) << c.file;
    // Read while the machine still exists, since the shutdown below gives up the disc that the
    // pointer refers to.
    EXPECT_EQ(m_disc->loaded_subchannel_file, Path(std::string("subchannels/") + c.found));
    EXPECT_TRUE(log.Contains(std::string("Loaded subchannel data from ") + c.found));
    System::ShutdownSystem(false);
  }
}

} // namespace

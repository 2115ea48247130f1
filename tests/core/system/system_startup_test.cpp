/*
 * Covers what happens around a machine without booting one: clock scaling, the page size check,
 * process start-up and shutdown, and the services of the CPU thread. A LinkSeams::Recorder on the
 * stack notes the calls in order while it lives, and it can also make a named call fail or report
 * another page size. The tests share process-wide state such as g_settings, g_gpu and the base
 * settings layer, so the clock and service tests put back what they change.
 */
#include "common/error.h"
#include "common/memory_settings_interface.h"

#include "core/gpu/gpu.h"
#include "core/seams/link_seams.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"

#include "support/log_recorder.h"
#include "support/test_gpu.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace
{

// An overclock setting and the clock and longest time slice it should give.
struct OverclockCase
{
  bool enable;
  u32 numerator;
  u32 denominator;
  u32 ticks_per_second;
  u32 max_slice_ticks;
};

void PrintTo(const OverclockCase& c, std::ostream* os)
{
  *os << (c.enable ? "enabled " : "disabled ") << c.numerator << "/" << c.denominator;
}

class SystemOverclockTest : public ::testing::TestWithParam<OverclockCase>
{
protected:
  // The scaled clock is global and would carry over into later tests. The three fields have to be
  // reset before UpdateOverclockActive(), which evaluates them, and UpdateOverclock() then brings
  // the clock itself back to normal.
  void TearDown() override
  {
    g_settings.cpu_overclock_enable = false;
    g_settings.cpu_overclock_numerator = 1;
    g_settings.cpu_overclock_denominator = 1;
    g_settings.UpdateOverclockActive();
    LinkSeams::Recorder recorder;
    System::UpdateOverclock();
  }
};

TEST_P(SystemOverclockTest, ScalesTheClockAndTellsTheDevicesInOrder)
{
  const OverclockCase& param = GetParam();
  g_settings.cpu_overclock_enable = param.enable;
  g_settings.cpu_overclock_numerator = param.numerator;
  g_settings.cpu_overclock_denominator = param.denominator;
  g_settings.UpdateOverclockActive();

  // A GPU exists only with a machine; this one stands in for it.
  TestGPU gpu;
  // A borrowed pointer to a local object. It is cleared right after the update, before any check,
  // so it never outlives the object.
  g_gpu = &gpu;
  LinkSeams::Recorder recorder;
  System::UpdateOverclock();
  g_gpu = nullptr;

  EXPECT_EQ(System::g_ticks_per_second, param.ticks_per_second);
  EXPECT_EQ(System::GetTicksPerSecond(), param.ticks_per_second);
  EXPECT_EQ(System::GetMaxSliceTicks(), param.max_slice_ticks);
  // The order is part of the expectation: SPU, CD-ROM, GPU and then the timers.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"SPU::CPUClockChanged", "CDROM::CPUClockChanged",
                                                      "GPU::CPUClockChanged", "Timers::CPUClocksChanged"}));
}

// The base clock is 33868800, so 3/2 gives 50803200 and a slice of a tenth, 5080320. Fractions
// round up: 100/33 comes to 102632727.27 and is expected as 102632728. When disabled, the ratio is
// ignored. In the last row the clock and its tenth both exceed 0x7FFFFFFF, so both stop there.
INSTANTIATE_TEST_SUITE_P(
    Ratios, SystemOverclockTest,
    ::testing::Values(OverclockCase{true, 3, 2, 50803200, 5080320}, OverclockCase{true, 1, 3, 11289600, 1128960},
                      OverclockCase{true, 2, 3, 22579200, 2257920}, OverclockCase{true, 1, 7, 4838400, 483840},
                      OverclockCase{true, 100, 33, 102632728, 10263273}, OverclockCase{true, 1, 1, 33868800, 3386880},
                      OverclockCase{false, 3, 2, 33868800, 3386880},
                      // Saturates instead of wrapping the 32-bit clock round to a slow one.
                      OverclockCase{true, 1000, 1, 0x7FFFFFFF, 0x7FFFFFFF}));

// The message is compared even when the check passes, because an unknown page size passes and
// still leaves a note in the error.
struct PageSizeCase
{
  size_t page_size;
  bool passes;
  const char* message;
};

class SystemHardwareCheckTest : public ::testing::TestWithParam<PageSizeCase>
{
};

TEST_P(SystemHardwareCheckTest, ChecksThePageSize)
{
  const PageSizeCase& param = GetParam();
  LinkSeams::Recorder recorder;
  recorder.page_size = param.page_size;

  Error error;
  EXPECT_EQ(System::Internal::PerformEarlyHardwareChecks(&error), param.passes);
  EXPECT_EQ(error.GetDescription(), param.message);
}

// The expected texts assume a build with 4096 byte pages. A size of 0 stands for one that could
// not be determined, which is tolerated, while a known but different size is refused.
INSTANTIATE_TEST_SUITE_P(
    PageSizes, SystemHardwareCheckTest,
    ::testing::Values(
        PageSizeCase{4096, true, ""},
        PageSizeCase{
            16384, false,
            "Page size mismatch. This build was compiled with 4096 byte pages, but the system has 16384 byte pages."},
        PageSizeCase{0, true, "Cannot determine size of page. Continuing with expectation of 4096 byte pages."}));

// Runs without a recorder, so the real page size of the host is used. The empty description also
// rules out the pass that comes from an undetermined size.
TEST(SystemHardwareCheck, PassesOnThisHost)
{
  Error error;
  EXPECT_TRUE(System::Internal::PerformEarlyHardwareChecks(&error)) << error.GetDescription();
  EXPECT_TRUE(error.GetDescription().empty());
}

struct StartupCase
{
  // Name of the call to fail, or an empty string for none. It must not be null, since PrintTo
  // reads its first character.
  const char* failing;
  bool result;
  std::vector<std::string> calls;
};

void PrintTo(const StartupCase& c, std::ostream* os)
{
  *os << (c.failing[0] ? c.failing : "nothing") << " fails";
}

class SystemProcessStartupTest : public ::testing::TestWithParam<StartupCase>
{
};

TEST_P(SystemProcessStartupTest, UndoesWhatWasReservedOnFailure)
{
  const StartupCase& param = GetParam();
  LinkSeams::Recorder recorder;
  recorder.failing = param.failing;

  Error error;
  EXPECT_EQ(System::Internal::ProcessStartup(&error), param.result);
  EXPECT_EQ(recorder.calls, param.calls);
}

// The failing call is in the list as well, because it is recorded even when it fails. If the first
// step fails there is nothing to undo; if the memory allocation fails, the code cache started
// before it is shut down again. The failing name is given without the arguments that appear in the
// record.
INSTANTIATE_TEST_SUITE_P(
    Failures, SystemProcessStartupTest,
    ::testing::Values(StartupCase{"", true, {"CPU::CodeCache::ProcessStartup", "Bus::AllocateMemory(false)"}},
                      StartupCase{"CPU::CodeCache::ProcessStartup", false, {"CPU::CodeCache::ProcessStartup"}},
                      StartupCase{"Bus::AllocateMemory",
                                  false,
                                  {"CPU::CodeCache::ProcessStartup", "Bus::AllocateMemory(false)",
                                   "CPU::CodeCache::ProcessShutdown"}}));

// The reverse of start-up, which sets up the code cache first and the memory second.
TEST(SystemProcess, ShutdownReleasesMemoryThenTheCodeBuffer)
{
  LinkSeams::Recorder recorder;
  System::Internal::ProcessShutdown();
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"Bus::ReleaseMemory", "CPU::CodeCache::ProcessShutdown"}));
}

TEST(SystemCPUThread, StartsTheEnabledServicesAndStopsThemInOrder)
{
  // Start-up loads the settings from the layers.
  MemorySettingsInterface base;
  // The layer is a pointer to a local store, so it must be set before the thread initialises and
  // cleared before the store goes out of scope.
  Host::Internal::SetBaseSettingsLayer(&base);
  base.SetBoolValue("Cheevos", "Enabled", true);
  base.SetBoolValue("PINE", "Enabled", true);
  base.SetUIntValue("PINE", "Slot", 28100);

  LinkSeams::Recorder recorder;
  Error error;
  EXPECT_TRUE(System::Internal::CPUThreadInitialize(&error));
  System::Internal::IdlePollUpdate();
  System::Internal::CPUThreadShutdown();

  // A second start with both services off uses the same recorder. The expected list still ends
  // with the first shutdown, which proves that this start called neither service.
  base.SetBoolValue("Cheevos", "Enabled", false);
  base.SetBoolValue("PINE", "Enabled", false);
  System::Internal::CPUThreadInitialize(&error);
  Host::Internal::ClearBaseSettingsLayer();

  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"Achievements::Initialize", "PINEServer::Initialize(28100)",
                                      "InputManager::PollSources", "Achievements::IdleUpdate", "PINEServer::Shutdown",
                                      "Achievements::Shutdown(false)", "InputManager::CloseSources"}));
  // Initialising loaded g_settings from the layer, so the defaults are restored for the tests that
  // follow.
  g_settings = Settings();
}

TEST(SystemCPUThread, LogsTheBuildAndTheHostCPU)
{
  const LOGLEVEL old_level = Log::GetLogLevel();
  Log::SetLogLevel(LOGLEVEL_INFO);
  ScopedLogRecorder log;
  LinkSeams::Recorder recorder;
  Error error;
  EXPECT_TRUE(System::Internal::CPUThreadInitialize(&error));
  // The level is restored before the checks, because a failing ASSERT leaves the test at once and
  // would skip the reset.
  Log::SetLogLevel(old_level);

  std::vector<std::string> lines;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
  {
    if (msg.channel == "System" && msg.level == LOGLEVEL_INFO)
      lines.push_back(msg.text);
  }
  // Only the beginnings are compared, as versions, build times and processor details differ
  // between builds and hosts.
  const std::string_view starts[] = {"Quellbrook Version ",
                                     "SCM Timestamp: ", "Build Timestamp: ", "Host CPU: ", "CPU has "};
  // Has to stop the test on a mismatch: the loop indexes both lists together and the last check
  // reads the fifth line.
  ASSERT_EQ(lines.size(), std::size(starts));
  for (size_t i = 0; i < lines.size(); i++)
    EXPECT_TRUE(lines[i].starts_with(starts[i])) << lines[i];
  EXPECT_TRUE(lines[0].ends_with("]")) << lines[0];
  EXPECT_TRUE(lines[4].ends_with(" cluster(s).")) << lines[4];
}

} // namespace

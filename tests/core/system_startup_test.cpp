/*
 * Exercises the page size check and the CPU thread's start, idle poll and shutdown, comparing
 * error texts, recorded calls and log lines with fixed expectations. A LinkSeams::Recorder
 * supplies the page size and gathers the service calls, so it is declared before the System call
 * it has to observe. Settings and the log level are global, so a test that changes them sets them
 * back for the next one.
 */
#include "core/settings.h"
#include "core/system.h"

#include "common/error.h"

#include "link_seams.h"
#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace
{

struct PageSizeCase
{
  size_t page_size;
  bool passes;
  // Compared in full and independent of passes: a page size of 0 passes yet leaves a text.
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

INSTANTIATE_TEST_SUITE_P(
    PageSizes, SystemHardwareCheckTest,
    ::testing::Values(
        PageSizeCase{4096, true, ""},
        PageSizeCase{
            16384, false,
            "Page size mismatch. This build was compiled with 4096 byte pages, but the system has 16384 byte pages."},
        PageSizeCase{0, true, "Cannot determine size of page. Continuing with expectation of 4096 byte pages."}));

TEST(SystemHardwareCheck, PassesOnThisHost)
{
  Error error;
  // No recorder here, so the outcome depends on the machine running the test.
  EXPECT_TRUE(System::Internal::PerformEarlyHardwareChecks(&error)) << error.GetDescription();
  EXPECT_TRUE(error.GetDescription().empty());
}

TEST(SystemCPUThread, StartsTheEnabledServicesAndStopsThemInOrder)
{
  g_settings.achievements_enabled = true;
  g_settings.pine_enable = true;
  g_settings.pine_slot = 28100;

  LinkSeams::Recorder recorder;
  Error error;
  EXPECT_TRUE(System::Internal::CPUThreadInitialize(&error));
  System::Internal::IdlePollUpdate();
  System::Internal::CPUThreadShutdown();

  g_settings.achievements_enabled = false;
  g_settings.pine_enable = false;
  // With both services off this start must add nothing: the expected list ends with the calls of
  // the shutdown before it.
  System::Internal::CPUThreadInitialize(&error);

  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"Achievements::Initialize", "PINEServer::Initialize(28100)",
                                      "InputManager::PollSources", "Achievements::IdleUpdate", "PINEServer::Shutdown",
                                      "Achievements::Shutdown(false)", "InputManager::CloseSources"}));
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
  // Restored before the assertions, because a failing ASSERT leaves the test at once.
  Log::SetLogLevel(old_level);

  std::vector<std::string> lines;
  for (const ScopedLogRecorder::Message& msg : log.GetMessages())
  {
    if (msg.channel == "System" && msg.level == LOGLEVEL_INFO)
      lines.push_back(msg.text);
  }
  const std::string_view starts[] = {"Quellbrook Version ",
                                     "SCM Timestamp: ", "Build Timestamp: ", "Host CPU: ", "CPU has "};
  // Must stop the test on a mismatch, as starts[i] and lines[4] are indexed below.
  ASSERT_EQ(lines.size(), std::size(starts));
  for (size_t i = 0; i < lines.size(); i++)
    EXPECT_TRUE(lines[i].starts_with(starts[i])) << lines[i];
  EXPECT_TRUE(lines[0].ends_with("]")) << lines[0];
  EXPECT_TRUE(lines[4].ends_with(" cluster(s).")) << lines[4];
}

} // namespace

/*
 * Checks the platform helpers by what they return: page size, socket start-up, screensaver
 * inhibition, sound and battery state. The battery cases write a small tree of attribute files
 * into a temporary folder and hand its path to GetBatteryStatus, so the results do not depend on
 * the machine. The screensaver inhibition outlives a single call, so that test begins and ends
 * with a resume.
 */
#include "util/platform_misc.h"

#include "common/error.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace
{

TEST(PlatformMiscTest, PageSizeIsTheKernelsAndSocketStartUpLeavesTheErrorAlone)
{
  EXPECT_EQ(PlatformMisc::GetRuntimePageSize(), static_cast<size_t>(sysconf(_SC_PAGESIZE)));

  Error error;
  // A marker text: a call that set or cleared the error on success would change it.
  Error::SetStringView(&error, "left as it was");
  EXPECT_TRUE(PlatformMisc::InitializeSocketSupport(&error));
  EXPECT_EQ(error.GetDescription(), "left as it was");
  EXPECT_TRUE(PlatformMisc::InitializeSocketSupport(nullptr));
}

TEST(PlatformMiscTest, TheScreensaverHoldsOneInhibitionAtATime)
{
  // Brings the state to "not inhibited" whatever ran before in this process.
  PlatformMisc::ResumeScreensaver();
  EXPECT_EQ(PlatformMisc::GetScreensaverInhibitionId(), 0u);

  // Resuming without a suspend does nothing.
  PlatformMisc::ResumeScreensaver();
  EXPECT_EQ(PlatformMisc::GetScreensaverInhibitionId(), 0u);

  PlatformMisc::SuspendScreensaver();
  const u32 first = PlatformMisc::GetScreensaverInhibitionId();
  EXPECT_NE(first, 0u);
  PlatformMisc::SuspendScreensaver();
  EXPECT_EQ(PlatformMisc::GetScreensaverInhibitionId(), first);

  // One resume ends the inhibition although suspend was called twice, so the calls are not
  // counted.
  PlatformMisc::ResumeScreensaver();
  EXPECT_EQ(PlatformMisc::GetScreensaverInhibitionId(), 0u);

  PlatformMisc::SuspendScreensaver();
  const u32 second = PlatformMisc::GetScreensaverInhibitionId();
  EXPECT_NE(second, 0u);
  // A new id shows that a fresh inhibition was requested and the old one was not handed out again.
  EXPECT_NE(second, first);
  PlatformMisc::ResumeScreensaver();
}

TEST(PlatformMiscTest, NoSoundIsPlayedHere)
{
  TempDir dir;
  const std::string existing = dir.Join("sound.wav");
  // The file exists, so the first refusal cannot be put down to a missing file.
  std::ofstream(existing) << "RIFF";
  EXPECT_FALSE(PlatformMisc::PlaySoundAsync(existing.c_str()));
  EXPECT_FALSE(PlatformMisc::PlaySoundAsync(dir.Join("missing.wav").c_str()));
}

// One power-supply entry: attribute name to contents; an attribute given as nullopt is a folder, which cannot be
// read as a file.
using Entry = std::map<std::string, std::optional<std::string>>;

struct BatteryCase
{
  const char* name;
  std::map<std::string, Entry> entries;
  // Empty when no battery should be reported at all.
  std::optional<PlatformMisc::BatteryInfo> expected;
};

TEST(PlatformMiscTest, BatteryStatusComesFromTheFirstUsableBattery)
{
  // A capacity of 130 is capped at 100, and a missing status counts as not charging. In the last
  // case only BAT2 can be used, so the result is 33 in whatever order the folders are listed.
  const BatteryCase cases[] = {
      {"no entries", {}, std::nullopt},
      {"mains only", {{"AC", {{"type", "Mains\n"}, {"online", "1\n"}}}}, std::nullopt},
      {"battery",
       {{"BAT0", {{"type", "Battery\n"}, {"capacity", "57\n"}, {"status", "Discharging\n"}}}},
       PlatformMisc::BatteryInfo{57, false}},
      {"over full",
       {{"BAT0", {{"type", "Battery\n"}, {"capacity", "130\n"}, {"status", "Full\n"}}}},
       PlatformMisc::BatteryInfo{100, false}},
      {"no status", {{"BAT0", {{"type", "Battery\n"}, {"capacity", "20\n"}}}}, PlatformMisc::BatteryInfo{20, false}},
      {"charging",
       {{"BAT0", {{"type", "Battery\n"}, {"capacity", "80\n"}, {"status", "Charging\n"}}}},
       PlatformMisc::BatteryInfo{80, true}},
      {"unreadable capacity skipped",
       {{"AC", {{"type", "Mains\n"}}},
        {"BAT0", {{"type", "Battery\n"}, {"capacity", std::nullopt}}},
        {"BAT1", {{"type", "Battery\n"}, {"capacity", "not a number\n"}}},
        {"BAT2", {{"type", "Battery\n"}, {"capacity", "33\n"}, {"status", "Charging\n"}}}},
       PlatformMisc::BatteryInfo{33, true}},
  };

  for (const BatteryCase& tc : cases)
  {
    SCOPED_TRACE(tc.name);
    TempDir dir;
    for (const auto& [entry_name, attributes] : tc.entries)
    {
      const std::filesystem::path entry_path = std::filesystem::path(dir.path()) / entry_name;
      // The entry's folder must exist first, since ofstream creates files but no folders.
      std::filesystem::create_directory(entry_path);
      for (const auto& [attribute, contents] : attributes)
      {
        if (contents.has_value())
          std::ofstream(entry_path / attribute) << contents.value();
        else
          std::filesystem::create_directory(entry_path / attribute);
      }
    }

    const std::optional<PlatformMisc::BatteryInfo> status = PlatformMisc::GetBatteryStatus(dir.path().c_str());
    // Stops here on a mismatch, so tc.expected is only dereferenced below when it holds a value.
    ASSERT_EQ(status.has_value(), tc.expected.has_value());
    if (status.has_value())
    {
      EXPECT_EQ(status->charge_percent, tc.expected->charge_percent);
      EXPECT_EQ(status->charging, tc.expected->charging);
    }
  }

  EXPECT_FALSE(PlatformMisc::GetBatteryStatus("/nonexistent/power_supply").has_value());
}

} // namespace

/*
 * Exercises the CocoaTools functions where no Cocoa is present: moving files really works, while
 * the bundle, launch, theme and Metal layer calls report that nothing is available. The file tests
 * run in a temporary directory that belongs to the fixture and compare contents before and after
 * the move.
 */
#include "common/cocoa_tools.h"

#include "common/error.h"

#include "util/gpu_device/window_info.h"

#include "support/log_recorder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace
{

// A file that cannot be opened reads as an empty string, so check existence separately where that
// matters.
std::string ReadAll(const std::filesystem::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::filesystem::path& path, const std::string& data)
{
  // The temporary stream is closed at the end of the statement, so the data is written before the
  // next call looks at it.
  std::ofstream(path, std::ios::binary) << data;
}

class CocoaToolsTest : public testing::Test
{
protected:
  TempDir temp;
  // Initialised from temp, so it has to stay declared after it.
  const std::filesystem::path dir{temp.path()};
};

} // namespace

TEST_F(CocoaToolsTest, MoveFileRenames)
{
  WriteAll(dir / "a", "first");
  Error error;
  ASSERT_TRUE(CocoaTools::MoveFile((dir / "a").c_str(), (dir / "b").c_str(), &error)) << error.GetDescription();
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_EQ(ReadAll(dir / "b"), "first");
}

TEST_F(CocoaToolsTest, MoveFileKeepsAnExistingDestination)
{
  WriteAll(dir / "a", "first");
  WriteAll(dir / "b", "second");
  Error error;
  // A plain POSIX rename would silently replace the destination. Here the move must fail with
  // errno 17 (EEXIST) and leave both files as they were.
  EXPECT_FALSE(CocoaTools::MoveFile((dir / "a").c_str(), (dir / "b").c_str(), &error));
  EXPECT_TRUE(error.GetDescription().starts_with("rename() failed: errno 17: ")) << error.GetDescription();
  EXPECT_EQ(ReadAll(dir / "a"), "first");
  EXPECT_EQ(ReadAll(dir / "b"), "second");
}

TEST_F(CocoaToolsTest, MoveFileOfAMissingSourceFails)
{
  Error error;
  EXPECT_FALSE(CocoaTools::MoveFile((dir / "missing").c_str(), (dir / "b").c_str(), &error));
  EXPECT_TRUE(error.GetDescription().starts_with("rename() failed: errno 2: ")) << error.GetDescription();
  // The error pointer is optional.
  EXPECT_FALSE(CocoaTools::MoveFile((dir / "missing").c_str(), (dir / "b").c_str(), nullptr));
}

TEST(CocoaTools, StandInsReportNothingAvailable)
{
  EXPECT_FALSE(CocoaTools::GetBundlePath().has_value());
  EXPECT_FALSE(CocoaTools::GetNonTranslocatedBundlePath().has_value());
  EXPECT_FALSE(CocoaTools::DelayedLaunch("/bin/true", {}));

  // Handlers are only kept; registering and removing them must be harmless.
  int context = 0;
  // The same context is registered twice, and the handler would count up if it ever ran; the final
  // 0 shows that it did not.
  CocoaTools::AddThemeChangeHandler(&context, [](void* ctx) { ++*static_cast<int*>(ctx); });
  CocoaTools::AddThemeChangeHandler(&context, [](void* ctx) { ++*static_cast<int*>(ctx); });
  CocoaTools::RemoveThemeChangeHandler(&context);
  CocoaTools::RemoveThemeChangeHandler(nullptr);
  EXPECT_EQ(context, 0);
}

TEST(CocoaTools, NoWindowGetsALayerOrARefreshRate)
{
  int view = 0;
  WindowInfo wi;
  wi.type = WindowInfo::Type::MacOS;
  wi.view = &view;
  {
    ScopedLogRecorder log;
    EXPECT_FALSE(CocoaTools::CreateMetalLayer(&wi));
    EXPECT_EQ(wi.layer, nullptr);
    EXPECT_EQ(wi.view, &view);
    // The layer is still null here, and destroying it must neither fail nor log.
    CocoaTools::DestroyMetalLayer(&wi);
    EXPECT_FALSE(CocoaTools::GetViewRefreshRate(wi).has_value());
    EXPECT_TRUE(log.GetMessages().empty());
  }
}

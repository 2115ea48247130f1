/*
 * Checks the text and the way of dying of failed assertions, panics and the crash handler, and
 * that passing checks have no effect. Each failing call runs in a child process through
 * EXPECT_EXIT, which compares the child's signal and its whole stderr output with the expected
 * report. Helper functions with fixed names and recorded lines make that report predictable.
 */
#include "common/assert.h"

#include "common/crash_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace
{

class AssertDeathTest : public testing::Test
{
protected:
  // The threadsafe style starts the test binary anew for each child and runs the test again up to
  // the failing statement, instead of carrying on from a bare fork.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

std::string Report(const std::string& message, const char* function, int line)
{
  return message + " in function " + function + " (" + __FILE__ + ":" + std::to_string(line) +
         ")\nAborting application.\n";
}

// Each check sits on the line of its constant, so the expected report can name it.
// clang-format off
void FailingAssertion(int value) { Assert(value == 3); } constexpr int ASSERT_LINE = __LINE__;
void FailingPanic() { Panic("Invalid state"); } constexpr int PANIC_LINE = __LINE__;
void FailingAssertMsg(int value) { AssertMsg(value > 0, "value must be positive"); } constexpr int ASSERT_MSG_LINE = __LINE__;
// clang-format on

} // namespace

TEST_F(AssertDeathTest, FailedAssertionWritesExactReport)
{
  FailingAssertion(3); // holds: nothing happens
  EXPECT_EXIT(FailingAssertion(2), testing::KilledBySignal(SIGABRT),
              testing::Eq(Report("Assertion failed: 'value == 3'", "FailingAssertion", ASSERT_LINE)));
}

TEST_F(AssertDeathTest, PanicWritesExactReport)
{
  EXPECT_EXIT(FailingPanic(), testing::KilledBySignal(SIGABRT),
              testing::Eq(Report("Panic triggered: 'Invalid state'", "FailingPanic", PANIC_LINE)));
}

TEST_F(AssertDeathTest, AssertMsgCarriesExpressionAndMessage)
{
  EXPECT_EXIT(FailingAssertMsg(0), testing::KilledBySignal(SIGABRT),
              testing::Eq(Report("Assertion failed: 'value > 0' (value must be positive)", "FailingAssertMsg",
                                 ASSERT_MSG_LINE)));
}

TEST_F(AssertDeathTest, UnreachableCodePanics)
{
  // The function is TestBody because gtest puts the body of a test in a method of that name. The
  // match stops before the file and line.
  EXPECT_EXIT(UnreachableCode(), testing::KilledBySignal(SIGABRT),
              testing::StartsWith("Panic triggered: 'Unreachable code' in function TestBody ("));
}

TEST_F(AssertDeathTest, LineZeroEndsWithColonZero)
{
  // Zero is the edge case of number formatting: a loop that emits digits until the value is 0
  // would print nothing.
  EXPECT_EXIT(Y_OnAssertFailed("Assertion failed: 'x'", "F", "file.cpp", 0), testing::KilledBySignal(SIGABRT),
              testing::Eq("Assertion failed: 'x' in function F (file.cpp:0)\nAborting application.\n"));
}

TEST_F(AssertDeathTest, LongReportIsCutAt511Characters)
{
  const std::string message(600, 'm');
  // This is 600 + 28 = 628 characters, so the cut at 511 falls inside the run of 'm' and drops the
  // location and the newline. The abort line then follows directly and is not cut.
  const std::string full = message + " in function F (file.cpp:1)\n";
  EXPECT_EXIT(Y_OnPanicReached(message.c_str(), "F", "file.cpp", 1), testing::KilledBySignal(SIGABRT),
              testing::Eq(full.substr(0, 511) + "Aborting application.\n"));
}

TEST_F(AssertDeathTest, CrashSignalHandlerAborts)
{
  // The handler ends in SIGABRT even though it is given SIGSEGV, and it accepts null for its other
  // two arguments.
  EXPECT_EXIT(CrashHandler::CrashSignalHandler(SIGSEGV, nullptr, nullptr), testing::KilledBySignal(SIGABRT),
              testing::Eq("Aborting application.\n"));
}

TEST(Assert, PassingChecksDoNothing)
{
  int evaluated = 0;
  // The increment inside the condition shows that it is evaluated exactly once.
  Assert(++evaluated == 1);
  AssertMsg(evaluated == 1, "unused");
  EXPECT_EQ(evaluated, 1);
}

TEST(Assert, DebugAssertFollowsBuildType)
{
  int evaluated = 0;
  // With NDEBUG the condition is not evaluated at all, so it must not carry side effects the
  // program needs.
  DebugAssert(++evaluated > 0);
#ifdef NDEBUG
  EXPECT_EQ(evaluated, 0);
#else
  EXPECT_EQ(evaluated, 1);
#endif
}

TEST(CrashHandler, NotAvailableOnThisPlatform)
{
  EXPECT_FALSE(CrashHandler::Install([] {}));
  EXPECT_FALSE(CrashHandler::Install(nullptr));
  testing::internal::CaptureStderr();
  CrashHandler::WriteDumpForCaller();
  CrashHandler::SetWriteDirectory("/tmp");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

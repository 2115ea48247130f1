/*
 * Checks progress reporting with nested ranges, and the log messages that the base class produces.
 * A caller sets a range and a value, pushes the state, and lets a sub-task count in its own units;
 * popping folds that progress back into the outer range. Pushes and pops must pair up, because
 * each pop restores the range, status text and cancellable flag saved by its push. The log tests
 * change global logging state and put it back before they end. The last test shares one inert
 * callback between threads.
 */
#include "common/progress_callback.h"

#include "common/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

TEST(ProgressCallback, FreshCallback)
{
  ProgressCallback cb;
  EXPECT_EQ(cb.GetProgressRange(), 1u);
  EXPECT_EQ(cb.GetProgressValue(), 0u);
  EXPECT_FALSE(cb.IsCancelled());
  EXPECT_FALSE(cb.IsCancellable());
  EXPECT_TRUE(cb.GetStatusText().empty());
}

TEST(ProgressCallback, NestedRangesFoldBack)
{
  // The fine value is inner_range * outer_value + inner_value, and the last column is what remains
  // of it after the pop, rounded down.
  struct Case
  {
    u32 outer_range, outer_value, inner_range, inner_value, expected_fine_value, expected_value;
  };
  const Case cases[] = {
      {4, 2, 10, 5, 25, 2},     // 4 * 25 / 40 = 2.5
      {10, 3, 100, 50, 350, 3}, // 10 * 350 / 1000 = 3.5
      {10, 3, 100, 100, 400, 4},
      {5, 0, 1, 0, 0, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.outer_range << "/" << c.outer_value << " " << c.inner_range);
    ProgressCallback cb;
    cb.SetProgressRange(c.outer_range);
    cb.SetProgressValue(c.outer_value);
    cb.SetStatusText("outer");
    cb.SetCancellable(true);
    cb.PushState();
    // A push alone changes nothing visible. The rescaling happens when the inner range is set.
    EXPECT_EQ(cb.GetProgressRange(), c.outer_range);
    EXPECT_EQ(cb.GetProgressValue(), c.outer_value);

    cb.SetProgressRange(c.inner_range);
    EXPECT_EQ(cb.GetProgressRange(), c.inner_range * c.outer_range);
    // Outer progress is already converted to the finer units here. In the first row 2 of 4 becomes
    // 20 of 40, and setting 5 then gives 25.
    EXPECT_EQ(cb.GetProgressValue(), c.inner_range * c.outer_value);
    cb.SetProgressValue(c.inner_value);
    EXPECT_EQ(cb.GetProgressValue(), c.expected_fine_value);
    cb.SetStatusText("inner");
    cb.SetCancellable(false);

    cb.PopState();
    EXPECT_EQ(cb.GetProgressValue(), c.expected_value);
    EXPECT_EQ(cb.GetProgressRange(), c.outer_range);
    EXPECT_EQ(cb.GetStatusText(), "outer");
    EXPECT_TRUE(cb.IsCancellable());

    // The base is restored too: values are again in the caller's units.
    cb.SetProgressValue(1);
    EXPECT_EQ(cb.GetProgressValue(), 1u);
  }
}

TEST(ProgressCallback, ZeroRangeRestoresSavedValue)
{
  ProgressCallback cb;
  cb.SetProgressRange(7);
  cb.SetProgressValue(5);
  cb.PushState();
  // An inner range of 0 makes the combined range 0 as well, which can't serve as a divisor when
  // folding back. The pop must then return the saved value, 5.
  cb.SetProgressRange(0);
  cb.SetProgressValue(3);
  cb.PopState();
  EXPECT_EQ(cb.GetProgressValue(), 5u);
  EXPECT_EQ(cb.GetProgressRange(), 7u);
}

TEST(ProgressCallback, IncrementAdvancesOneFineUnit)
{
  ProgressCallback cb;
  cb.SetProgressRange(3);
  cb.SetProgressValue(1);
  cb.PushState();
  cb.SetProgressRange(8);
  // The base is 1 * 8, and each increment adds one fine unit rather than one outer unit. The pop
  // computes 3 * 10 / 24, which rounds down to 1.
  EXPECT_EQ(cb.GetProgressValue(), 8u);
  cb.IncrementProgressValue();
  EXPECT_EQ(cb.GetProgressValue(), 9u);
  cb.IncrementProgressValue();
  EXPECT_EQ(cb.GetProgressValue(), 10u);
  cb.PopState();
  EXPECT_EQ(cb.GetProgressValue(), 1u);

  // Doubly nested levels unwind in order.
  cb.PushState();
  cb.PushState();
  cb.SetStatusText("deep");
  cb.PopState();
  cb.PopState();
  EXPECT_EQ(cb.GetProgressRange(), 3u);
}

TEST(ProgressCallback, IncrementCallsVirtualSetter)
{
  struct Recording : ProgressCallback
  {
    std::vector<u32> values;
    // Recording and then forwarding to the base keeps the stored value moving, so the second
    // increment passes 2. The list stays empty if the increment bypasses the virtual call.
    void SetProgressValue(u32 value) override
    {
      values.push_back(value);
      ProgressCallback::SetProgressValue(value);
    }
  } cb;
  cb.SetProgressRange(10);
  cb.IncrementProgressValue();
  cb.IncrementProgressValue();
  EXPECT_EQ(cb.values, (std::vector<u32>{1, 2}));
}

namespace
{
// Holds its own copies of the text, so a record stays valid after the callback that delivered it
// has returned.
struct LogRecord
{
  std::string channel, function, text;
  LOGLEVEL level;
};
// The user pointer must be the vector given at registration. A null function name is stored as an
// empty string, because std::string can't be built from null.
void RecordLog(void* user, const char* channel, const char* function, LOGLEVEL level, std::string_view text)
{
  static_cast<std::vector<LogRecord>*>(user)->push_back(
      LogRecord{channel, function ? function : "", std::string(text), level});
}
} // namespace

TEST(ProgressCallback, MessagesGoToTheLog)
{
  std::vector<LogRecord> records;
  Log::RegisterCallback(RecordLog, &records);
  ProgressCallback cb;
  cb.DisplayError("e");
  cb.DisplayWarning("w");
  cb.DisplayInformation("i");
  cb.DisplayDebugMessage("d");
  cb.ModalError("me");
  // There is nobody to ask, so the base class answers a confirmation with false and only logs the
  // text.
  EXPECT_FALSE(cb.ModalConfirmation("mc"));
  cb.ModalInformation("mi");
  cb.FormatStatusText("Step {} of {}", 2, 5);
  // Must happen while records still exists and with the same pair as the registration, or the log
  // keeps a pointer to a dead vector.
  Log::UnregisterCallback(RecordLog, &records);

  EXPECT_EQ(cb.GetStatusText(), "Step 2 of 5");
  // Errors and warnings carry the name of the function, the lower levels none. The status text set
  // above adds no record, so seven calls give seven entries.
  const LogRecord expected[] = {
      {"ProgressCallback", "DisplayError", "e", LOGLEVEL_ERROR},
      {"ProgressCallback", "DisplayWarning", "w", LOGLEVEL_WARNING},
      {"ProgressCallback", "", "i", LOGLEVEL_INFO},
      {"ProgressCallback", "", "d", LOGLEVEL_DEV},
      {"ProgressCallback", "ModalError", "me", LOGLEVEL_ERROR},
      {"ProgressCallback", "", "mc", LOGLEVEL_INFO},
      {"ProgressCallback", "", "mi", LOGLEVEL_INFO},
  };
  // The loop indexes expected by the size of records, so the sizes must agree first.
  ASSERT_EQ(records.size(), std::size(expected));
  for (size_t i = 0; i < records.size(); i++)
  {
    EXPECT_EQ(records[i].channel, expected[i].channel);
    EXPECT_EQ(records[i].function, expected[i].function);
    EXPECT_EQ(records[i].text, expected[i].text);
    EXPECT_EQ(records[i].level, expected[i].level);
  }
}

TEST(ProgressCallback, NullCallbackIsSharedAndInert)
{
  ProgressCallback* null_cb = ProgressCallback::NullProgressCallback;
  ASSERT_NE(null_cb, nullptr);

  Log::SetLogLevel(LOGLEVEL_NONE); // keep the threads' messages quiet
  std::vector<std::thread> threads;
  // The threads use the one object without a lock. That works only if its setters store nothing.
  for (int t = 0; t < 4; t++)
  {
    threads.emplace_back(
        [null_cb]()
        {
          for (u32 i = 0; i < 1000; i++)
          {
            null_cb->PushState();
            null_cb->SetProgressRange(100);
            null_cb->SetProgressValue(i);
            null_cb->IncrementProgressValue();
            null_cb->SetStatusText("text");
            null_cb->FormatStatusText("{}", i);
            null_cb->SetCancellable(true);
            null_cb->PopState();
            null_cb->DisplayInformation("info");
          }
        });
  }
  // All threads must be done before the log level is raised again and the state is read.
  for (std::thread& t : threads)
    t.join();
  Log::SetLogLevel(LOGLEVEL_TRACE);

  // The same state as a fresh callback, in spite of thousands of setter calls.
  EXPECT_EQ(null_cb->GetProgressRange(), 1u);
  EXPECT_EQ(null_cb->GetProgressValue(), 0u);
  EXPECT_TRUE(null_cb->GetStatusText().empty());
  EXPECT_FALSE(null_cb->IsCancellable());
  EXPECT_FALSE(null_cb->IsCancelled());
}

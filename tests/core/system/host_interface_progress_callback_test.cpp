/*
 * Checks when a progress callback puts up a loading screen: not within a delay after it opens, and
 * after that only for changes worth a redraw. The screens are collected in
 * StateSeams::ScopedControls, and a small subclass shifts the opening time so that no test has to
 * wait. Modal messages are followed through the log instead.
 */
#include "core/system/host_interface_progress_callback.h"

#include "common/timer.h"

#include "core/seams/state_seams.h"

#include "support/log_recorder.h"

#include <gtest/gtest.h>

namespace
{

// The callback as it is once its delay has passed: its open time is moved back instead of waiting.
class ShownProgressCallback : public HostInterfaceProgressCallback
{
public:
  // Passing false lets a test set text and range while the delay still holds, so that this setup
  // draws nothing.
  explicit ShownProgressCallback(bool delay_passed = true)
  {
    if (delay_passed)
      PassDelay();
  }

  // With a start time of T the timer now counts from T minus two seconds, so two seconds seem to
  // have gone by at once. This works as long as the delay is shorter than that.
  void PassDelay() { m_open_time.ResetTo(m_open_time.GetStartValue() - Common::Timer::ConvertSecondsToValue(2.0)); }
};

TEST(HostInterfaceProgressCallback, AnOperationWithinTheDelayShowsNothing)
{
  StateSeams::ScopedControls controls;
  HostInterfaceProgressCallback callback;
  callback.SetProgressRange(100);
  // Runs through to the full 100, since even a finished operation must stay unseen within the
  // delay.
  for (u32 value = 0; value <= 100; value++)
    callback.SetProgressValue(value);
  callback.SetStatusText("Loading");
  EXPECT_TRUE(controls.loading_screens.empty());
}

TEST(HostInterfaceProgressCallback, AfterTheDelayEachWholePercentRedrawsOnce)
{
  StateSeams::ScopedControls controls;
  ShownProgressCallback callback(false);
  callback.SetStatusText("Preloading");
  callback.SetProgressRange(200);
  callback.PassDelay();
  callback.SetProgressRange(200); // the same range again
  EXPECT_TRUE(controls.loading_screens.empty());

  // Shown from the first change, then once per whole percent.
  callback.SetProgressValue(1);
  // 1 of 200 is half a percent and is drawn as the first change. The repeated 1 changes nothing,
  // and 2 of 200 reaches one percent, which gives the second screen.
  callback.SetProgressValue(1);
  callback.SetProgressValue(2);
  ASSERT_EQ(controls.loading_screens.size(), 2u);
  EXPECT_EQ(controls.loading_screens[0].value, 1);
  EXPECT_EQ(controls.loading_screens[1].value, 2);
  for (const StateSeams::LoadingScreen& screen : controls.loading_screens)
  {
    EXPECT_EQ(screen.message, "Preloading");
    EXPECT_EQ(screen.minimum, 0);
    EXPECT_EQ(screen.maximum, 200);
  }
}

TEST(HostInterfaceProgressCallback, StatusTextCancellableAndPopAlwaysRedraw)
{
  StateSeams::ScopedControls controls;
  ShownProgressCallback callback;
  callback.SetProgressRange(10);
  callback.SetProgressValue(5);
  // The value set above has already drawn, so the count starts again from zero here.
  controls.loading_screens.clear();

  callback.SetStatusText("Step 1");
  callback.SetStatusText("Step 2");
  callback.SetCancellable(true);
  callback.PushState();
  // Two texts and the cancellable flag make three. PushState adds none, while the PopState that
  // follows adds the fourth.
  EXPECT_EQ(controls.loading_screens.size(), 3u);
  callback.PopState();
  ASSERT_EQ(controls.loading_screens.size(), 4u);
  EXPECT_EQ(controls.loading_screens[1].message, "Step 2");
}

TEST(HostInterfaceProgressCallback, ModalsGoToTheHost)
{
  ScopedLogRecorder log;
  HostInterfaceProgressCallback callback;
  callback.ModalError("Disc unreadable");
  EXPECT_TRUE(callback.ModalConfirmation("Continue?"));

  const std::optional<ScopedLogRecorder::Message> error = log.Find("Disc unreadable");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->channel, "HostInterfaceProgressCallback");
  EXPECT_EQ(error->function, "ModalError");
  EXPECT_EQ(error->level, LOGLEVEL_ERROR);
  // The same text is expected a second time, now as the host's own report with a prefix.
  EXPECT_TRUE(log.Contains("Error: Disc unreadable"));
  EXPECT_TRUE(log.Contains("Confirm: Continue?"));
}

} // namespace

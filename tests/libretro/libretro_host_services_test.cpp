/*
 * Checks the Host callbacks the libretro build supplies, calling them directly with no core loaded
 * and no system running. The text, log and window tests look at return values, buffers and
 * recorded log messages. The threading test depends on call order: Initialize, queue from a
 * worker, drain with RunPendingCPUThreadWork, then Shutdown.
 */
#include "libretro/libretro_host_services.h"

#include "util/translation.h"

#include "core/system/host.h"
#include "core/system/system.h"

#include "support/log_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

TEST(LibretroHostServicesTest, PluralTextsTakeTheCountUntranslated)
{
  struct Case
  {
    const char* msg;
    int count;
    const char* expected;
  };
  // Each %n is replaced, so "%n of %n" with 2 gives "2 of 2"; zero and negative counts are printed
  // as they are, and a text without %n comes back unchanged.
  for (const Case& c : {Case{"%n of %n", 2, "2 of 2"}, Case{"%n", 3, "3"}, Case{"%n", -1, "-1"},
                        Case{"%n games", 0, "0 games"}, Case{"No count here", 7, "No count here"}, Case{"", 5, ""}})
  {
    EXPECT_EQ(Host::TranslatePluralToString("Ctx", c.msg, "", c.count), c.expected) << c.msg << " " << c.count;
  }
}

TEST(LibretroHostServicesTest, TranslatedStringsAreCopiedWhenTheyFit)
{
  char buffer[16];
  // The filler shows where writing stops: after a five-byte copy the sixth byte is still '#', so
  // no terminator is added. A size of 5 therefore holds "Hello" exactly, while 4 gives -1 rather
  // than a cut-off text.
  std::memset(buffer, '#', sizeof(buffer));
  EXPECT_EQ(Host::Internal::GetTranslatedStringImpl("Ctx", "Hello", buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 6), "Hello#");
  EXPECT_EQ(Host::Internal::GetTranslatedStringImpl("Ctx", "Hello", buffer, 4), -1);
  EXPECT_EQ(Host::Internal::GetTranslatedStringImpl("Ctx", "", buffer, 0), 0);
  EXPECT_TRUE(Host::GetAvailableLanguageList().empty());
  EXPECT_FALSE(Host::ChangeLanguage("de"));
}

TEST(LibretroHostServicesTest, ReportsGoToTheLog)
{
  ScopedLogRecorder log;
  Host::ReportErrorAsync("Title", "async text");
  EXPECT_TRUE(Host::ConfirmMessage("Sure?", "confirm text"));
  Host::ReportDebuggerMessage("debugger text");
  // Without a running system there is nothing to shut down; the report is still logged.
  Host::ReportFatalError("Fatal", "fatal text");
  EXPECT_FALSE(System::IsValid());

  struct Expected
  {
    const char* text;
    LOGLEVEL level;
  };
  // Title and text are joined with ": ", and the level depends on the call: a confirmation is
  // logged as a warning and answered with true, without waiting for anyone.
  for (const Expected& e :
       {Expected{"Title: async text", LOGLEVEL_ERROR}, Expected{"Sure?: confirm text", LOGLEVEL_WARNING},
        Expected{"debugger text", LOGLEVEL_INFO}, Expected{"Fatal: fatal text", LOGLEVEL_ERROR}})
  {
    const std::optional<ScopedLogRecorder::Message> msg = log.Find(e.text);
    ASSERT_TRUE(msg.has_value()) << e.text;
    EXPECT_EQ(msg->channel, "LibretroHost") << e.text;
    EXPECT_EQ(msg->level, e.level) << e.text;
  }
}

TEST(LibretroHostServicesTest, WindowsAreSurfacelessAndSelectorsCancel)
{
  const std::optional<WindowInfo> wi = Host::AcquireRenderWindow(true);
  ASSERT_TRUE(wi.has_value());
  EXPECT_TRUE(wi->IsSurfaceless());
  EXPECT_EQ(wi->width, 640u);
  EXPECT_EQ(wi->height, 480u);
  EXPECT_EQ(wi->scale, 1.0f);
  EXPECT_FALSE(Host::GetTopLevelWindowInfo().has_value());
  EXPECT_FALSE(Host::IsFullscreen());
  EXPECT_FALSE(Host::ShouldPreferHostFileSelector());
  EXPECT_FALSE(Host::CopyTextToClipboard("text"));

  int calls = 0;
  std::string path = "unset";
  Host::OpenHostFileSelectorAsync("Pick", false,
                                  [&](const std::string& p)
                                  {
                                    calls++;
                                    path = p;
                                  });
  // The callback has already run when the call returns, once and with an empty path, which stands
  // for a cancelled selection.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(path, "");
}

TEST(LibretroHostServicesTest, WorkFromOtherThreadsRunsOnTheFrontendsThreadAtTheNextFrame)
{
  LibretroHostServices::Initialize();
  const std::thread::id frontend = std::this_thread::get_id();

  std::vector<int> order;
  // On the thread that called Initialize the work runs inside the call, without waiting for a
  // drain.
  Host::RunOnCPUThread([&] { order.push_back(0); });
  EXPECT_EQ(order, std::vector<int>({0}));

  std::vector<std::thread::id> ran_on;
  std::thread worker(
      [&]
      {
        Host::RunOnCPUThread(
            [&]
            {
              order.push_back(1);
              ran_on.push_back(std::this_thread::get_id());
            });
        // Passing true must not block the worker here: the queue is drained only after join, so a
        // waiting call would deadlock the test.
        Host::RunOnCPUThread(
            [&]
            {
              order.push_back(2);
              ran_on.push_back(std::this_thread::get_id());
            },
            true);
      });
  // Joining first means the worker has finished queuing, so order can be read without a lock, and
  // it still holds just the 0.
  worker.join();
  EXPECT_EQ(order, std::vector<int>({0}));

  LibretroHostServices::RunPendingCPUThreadWork();
  EXPECT_EQ(order, std::vector<int>({0, 1, 2}));
  EXPECT_EQ(ran_on, std::vector<std::thread::id>({frontend, frontend}));
  // A drain empties the queue, so a second one runs nothing again.
  LibretroHostServices::RunPendingCPUThreadWork();
  EXPECT_EQ(order.size(), 3u);

  // Work still queued at shutdown is dropped, not run.
  std::thread late([&] { Host::RunOnCPUThread([&] { order.push_back(3); }); });
  late.join();
  LibretroHostServices::Shutdown();
  LibretroHostServices::RunPendingCPUThreadWork();
  EXPECT_EQ(order.size(), 3u);
}

} // namespace

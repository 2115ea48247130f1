/*
 * Checks the thread wrapper, thread handles, the counting semaphore and the per-thread CPU clock,
 * largely against what pthread and getrusage report from inside the thread concerned. Workers that
 * write to captured plain locals are joined before the test reads them, and that join is what
 * makes the read valid. Where a thread must still exist while it is examined or moved, it blocks
 * on a semaphore until the test posts. CPU times are compared in microseconds.
 */
#include "common/threading.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

using namespace Threading;

namespace
{

// Returns 0 when the attributes can't be read, which the check for a size above zero then catches.
size_t GetOwnStackSize()
{
  pthread_attr_t attr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0)
  {
    pthread_attr_getstacksize(&attr, &size);
    // pthread_getattr_np fills in an attribute object that its caller has to destroy.
    pthread_attr_destroy(&attr);
  }
  return size;
}

std::string GetOwnName()
{
  // Linux thread names take at most 16 bytes with the terminator, so 64 is ample. Zero-filling
  // turns a failed call into an empty string.
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// Burns the calling thread's CPU until getrusage (a reference independent of the clock under test)
// says it has used the given time, so the bounds below hold however loaded the machine is.
void BusyLoop(std::chrono::milliseconds duration)
{
  const auto thread_cpu_us = []()
  {
    rusage usage = {};
    getrusage(RUSAGE_THREAD, &usage);
    // User and system time are summed in microseconds: 1 s plus 250000 us of user time and no
    // system time give 1250000.
    return static_cast<u64>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000u +
           static_cast<u64>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  };
  const u64 end = thread_cpu_us() + static_cast<u64>(duration.count()) * 1000u;
  volatile u64 sink = 0;
  while (thread_cpu_us() < end)
    sink = sink + 1;
}

} // namespace

TEST(Thread, StackSizeIsHonoured)
{
  size_t default_size = 0, requested_size = 0;
  Thread thread;
  ASSERT_TRUE(thread.Start([&]() { default_size = GetOwnStackSize(); }));
  thread.Join();

  // Possible here because Join has left the object without a thread; on a started one this call
  // stops the program.
  thread.SetStackSize(1024 * 1024);
  EXPECT_EQ(thread.GetStackSize(), 1024u * 1024u);
  ASSERT_TRUE(thread.Start([&]() { requested_size = GetOwnStackSize(); }));
  thread.Join();

  EXPECT_EQ(requested_size, 1024u * 1024u);
  EXPECT_GT(default_size, 0u);
  EXPECT_NE(default_size, requested_size);
}

TEST(Thread, JoinsAFinishedThreadAndStartsAgain)
{
  std::atomic<int> runs{0};
  Thread thread([&]() { runs++; });
  EXPECT_TRUE(static_cast<bool>(thread));
  // Once the count has risen, Join meets a thread whose work is done, not one still to begin.
  while (runs.load() == 0)
    Timeslice();
  thread.Join();
  EXPECT_FALSE(static_cast<bool>(thread));

  ASSERT_TRUE(thread.Start([&]() { runs++; }));
  thread.Join();
  EXPECT_EQ(runs.load(), 2);
}

TEST(Thread, MoveTransfersOwnership)
{
  // Holds the thread inside its function through both moves, so ownership changes hands while it
  // runs.
  KernelSemaphore release;
  Thread source;
  source.SetStackSize(512 * 1024);
  ASSERT_TRUE(source.Start([&]() { release.Wait(); }));

  Thread target(std::move(source));
  EXPECT_FALSE(static_cast<bool>(source));
  // The stack size travels with the thread and leaves 0 behind.
  EXPECT_EQ(source.GetStackSize(), 0u);
  EXPECT_EQ(target.GetStackSize(), 512u * 1024u);

  Thread assigned;
  assigned = std::move(target);
  EXPECT_FALSE(static_cast<bool>(target));
  // Without this post the thread would never end and Join would not return.
  release.Post();
  assigned.Join();
}

TEST(Thread, HandlesNameAndMeasureThreads)
{
  const ThreadHandle self = ThreadHandle::GetForCallingThread();
  EXPECT_TRUE(static_cast<bool>(self));
  EXPECT_EQ(self, ThreadHandle::GetForCallingThread());
  EXPECT_FALSE(self.SetAffinity(1));
  EXPECT_FALSE(static_cast<bool>(ThreadHandle()));
  EXPECT_EQ(ThreadHandle().GetCPUTime(), 0u);

  // Copying leaves self usable, while moving empties the handle moved from.
  ThreadHandle copy(self);
  ThreadHandle moved(std::move(copy));
  EXPECT_FALSE(static_cast<bool>(copy));
  EXPECT_EQ(moved, self);
}

TEST(Thread, LongNamesAreTruncatedToFifteenBytes)
{
  struct Case
  {
    const char* name;
    const char* expected;
  };
  // "ImGuiFullscreen" is exactly 15 bytes. In the last case 12 ASCII bytes and the first "é" make
  // 14; the second would take bytes 15 and 16, so it is dropped whole and 14 remain.
  static constexpr Case cases[] = {
      {"ImGuiFullscreen Texture Loader", "ImGuiFullscreen"},
      {"Short", "Short"},
      // "é" takes two bytes: the cut at 15 bytes does not split the second one.
      {"Media Captur\xC3\xA9\xC3\xA9ncoding", "Media Captur\xC3\xA9"},
  };

  for (const Case& c : cases)
  {
    std::string name;
    Thread thread(
        [&]()
        {
          SetNameOfCurrentThread(c.name);
          name = GetOwnName();
        });
    thread.Join();
    EXPECT_EQ(name, c.expected) << c.name;
  }
}

// EXPECT_DEATH runs its statement in a child process and matches the text against that child's
// stderr, so the test process survives each case.
TEST(ThreadDeathTest, MisuseStopsTheProgram)
{
  EXPECT_DEATH(Thread().Join(), "Can't join without a thread");
  EXPECT_DEATH(Thread().Detach(), "Can't detach without a thread");
  // Nothing posts release, so the thread is still started when the misuse happens. The next two
  // cases rely on the same.
  EXPECT_DEATH(
      {
        KernelSemaphore release;
        Thread thread([&]() { release.Wait(); });
        thread.SetStackSize(1024 * 1024);
      },
      "Can't change the stack size on a started thread");
  EXPECT_DEATH(
      {
        KernelSemaphore release;
        Thread thread([&]() { release.Wait(); });
        thread.Start([]() {});
      },
      "Can't start an already-started thread");
  EXPECT_DEATH(
      {
        KernelSemaphore release;
        Thread thread([&]() { release.Wait(); });
      },
      "Thread should be detached or joined at destruction");
}

TEST(Thread, DetachedThreadRunsOn)
{
  // The semaphore outlives the detached thread's use of it: the test waits for its post.
  static KernelSemaphore done;
  Thread thread([]() { done.Post(); });
  thread.Detach();
  EXPECT_FALSE(static_cast<bool>(thread));
  done.Wait();
}

TEST(KernelSemaphore, CountsPosts)
{
  KernelSemaphore sem;
  // A new semaphore counts zero, and TryWait reports that instead of blocking.
  EXPECT_FALSE(sem.TryWait());
  sem.Post();
  EXPECT_TRUE(sem.TryWait());
  EXPECT_FALSE(sem.TryWait());

  // Posts before any wait are remembered.
  sem.Post();
  sem.Post();
  sem.Wait();
  sem.Wait();
  EXPECT_FALSE(sem.TryWait());
}

TEST(KernelSemaphore, WakesAWaiterOnAnotherThread)
{
  KernelSemaphore request, reply;
  std::atomic<int> stage{0};
  Thread worker(
      [&]()
      {
        // Each round raises stage before replying, so the test reads exactly i + 1 after its Wait:
        // 1 in the first round, 100 in the last.
        for (int i = 0; i < 100; i++)
        {
          request.Wait();
          stage++;
          reply.Post();
        }
      });

  for (int i = 0; i < 100; i++)
  {
    request.Post();
    reply.Wait();
    EXPECT_EQ(stage.load(), i + 1);
  }
  worker.Join();
}

TEST(ThreadCpuTime, RisesByTheTimeABusyLoopRan)
{
  EXPECT_EQ(GetThreadTicksPerSecond(), 1000000u);

  // Both clocks are read before the loop and again after it, so each difference covers the whole
  // 200 ms, or 200000 ticks, with 20000 allowed below.
  const u64 before = GetThreadCpuTime();
  const u64 handle_before = ThreadHandle::GetForCallingThread().GetCPUTime();
  BusyLoop(std::chrono::milliseconds(200));
  const u64 spent = GetThreadCpuTime() - before;
  const u64 handle_spent = ThreadHandle::GetForCallingThread().GetCPUTime() - handle_before;

  EXPECT_GT(spent, 180000u);
  EXPECT_LT(spent, 400000u);
  EXPECT_GT(handle_spent, 180000u);
  EXPECT_LT(handle_spent, 400000u);
}

TEST(ThreadCpuTime, MeasuresAnotherThread)
{
  KernelSemaphore finished, release;
  ThreadHandle handle;
  Thread worker(
      [&]()
      {
        BusyLoop(std::chrono::milliseconds(100));
        finished.Post();
        // Keeps the worker alive until its time has been read through the handle; the post must
        // therefore come after GetCPUTime and before Join.
        release.Wait();
      });
  handle = worker;
  finished.Wait();
  const u64 worker_time = handle.GetCPUTime();
  release.Post();
  worker.Join();

  EXPECT_GT(worker_time, 90000u);
  EXPECT_LT(worker_time, 400000u);
}

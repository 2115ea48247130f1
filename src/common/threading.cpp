#include "common/threading.h"

#include "common/assert.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <memory>

static_assert(sizeof(pthread_t) <= sizeof(void*));

namespace
{

ALWAYS_INLINE pthread_t ToPthread(void* handle)
{
  return reinterpret_cast<pthread_t>(handle);
}

ALWAYS_INLINE void* FromPthread(pthread_t thread)
{
  return reinterpret_cast<void*>(thread);
}

u64 GetClockTimeInMicroseconds(clockid_t clock)
{
  struct timespec ts;
  if (clock_gettime(clock, &ts) != 0)
    return 0;

  return static_cast<u64>(ts.tv_sec) * 1000000u + static_cast<u64>(ts.tv_nsec) / 1000u;
}

} // namespace

void Threading::Timeslice()
{
  sched_yield();
}

void Threading::SetNameOfCurrentThread(const char* name)
{
  // The kernel refuses names longer than 15 bytes; cut there, but not inside a UTF-8 sequence.
  static constexpr size_t max_length = 15;
  char buffer[max_length + 1];
  size_t length = std::strlen(name);
  if (length > max_length)
  {
    length = max_length;
    while (length > 0 && (static_cast<u8>(name[length]) & 0xC0) == 0x80)
      length--;
  }
  std::memcpy(buffer, name, length);
  buffer[length] = '\0';
  pthread_setname_np(pthread_self(), buffer);
}

u64 Threading::GetThreadCpuTime()
{
  return GetClockTimeInMicroseconds(CLOCK_THREAD_CPUTIME_ID);
}

u64 Threading::GetThreadTicksPerSecond()
{
  return 1000000;
}

Threading::ThreadHandle::ThreadHandle() = default;

Threading::ThreadHandle::ThreadHandle(const ThreadHandle& handle) : m_native_handle(handle.m_native_handle) {}

Threading::ThreadHandle::ThreadHandle(ThreadHandle&& handle) : m_native_handle(handle.m_native_handle)
{
  handle.m_native_handle = nullptr;
}

Threading::ThreadHandle::~ThreadHandle() = default;

Threading::ThreadHandle& Threading::ThreadHandle::operator=(const ThreadHandle& handle)
{
  m_native_handle = handle.m_native_handle;
  return *this;
}

Threading::ThreadHandle& Threading::ThreadHandle::operator=(ThreadHandle&& handle)
{
  if (this != &handle)
  {
    m_native_handle = handle.m_native_handle;
    handle.m_native_handle = nullptr;
  }
  return *this;
}

Threading::ThreadHandle Threading::ThreadHandle::GetForCallingThread()
{
  ThreadHandle ret;
  ret.m_native_handle = FromPthread(pthread_self());
  return ret;
}

u64 Threading::ThreadHandle::GetCPUTime() const
{
  clockid_t clock;
  if (!m_native_handle || pthread_getcpuclockid(ToPthread(m_native_handle), &clock) != 0)
    return 0;

  return GetClockTimeInMicroseconds(clock);
}

bool Threading::ThreadHandle::SetAffinity(u64 processor_mask) const
{
  return false;
}

Threading::Thread::Thread() = default;

Threading::Thread::Thread(Thread&& thread) : ThreadHandle(std::move(thread)), m_stack_size(thread.m_stack_size)
{
  thread.m_stack_size = 0;
}

Threading::Thread::Thread(EntryPoint func)
{
  if (!Start(std::move(func)))
    Panic("Failed to start implicitly started thread.");
}

Threading::Thread::~Thread()
{
  AssertMsg(!m_native_handle, "Thread should be detached or joined at destruction");
}

Threading::Thread& Threading::Thread::operator=(Thread&& thread)
{
  AssertMsg(!m_native_handle, "Can't move into a thread that is still running");
  ThreadHandle::operator=(std::move(thread));
  m_stack_size = thread.m_stack_size;
  thread.m_stack_size = 0;
  return *this;
}

void Threading::Thread::SetStackSize(u32 size)
{
  AssertMsg(!m_native_handle, "Can't change the stack size on a started thread");
  m_stack_size = size;
}

void* Threading::Thread::ThreadProc(void* param)
{
  std::unique_ptr<EntryPoint> entry(static_cast<EntryPoint*>(param));
  (*entry)();
  return nullptr;
}

bool Threading::Thread::Start(EntryPoint func)
{
  AssertMsg(!m_native_handle, "Can't start an already-started thread");

  std::unique_ptr<EntryPoint> entry = std::make_unique<EntryPoint>(std::move(func));

  pthread_attr_t attrs;
  bool has_attrs = false;
  if (m_stack_size != 0)
  {
    has_attrs = (pthread_attr_init(&attrs) == 0);
    if (has_attrs && pthread_attr_setstacksize(&attrs, m_stack_size) != 0)
    {
      pthread_attr_destroy(&attrs);
      return false;
    }
  }

  pthread_t thread;
  const int res = pthread_create(&thread, has_attrs ? &attrs : nullptr, &Thread::ThreadProc, entry.get());
  if (has_attrs)
    pthread_attr_destroy(&attrs);
  if (res != 0)
    return false;

  // The new thread owns the function now.
  entry.release();
  m_native_handle = FromPthread(thread);
  return true;
}

void Threading::Thread::Detach()
{
  AssertMsg(m_native_handle, "Can't detach without a thread");
  pthread_detach(ToPthread(m_native_handle));
  m_native_handle = nullptr;
}

void Threading::Thread::Join()
{
  AssertMsg(m_native_handle, "Can't join without a thread");
  void* retval;
  if (pthread_join(ToPthread(m_native_handle), &retval) != 0)
    Panic("pthread_join() for thread join failed");

  m_native_handle = nullptr;
}

// POSIX semaphores stand in for Mach's; the count remembers posts made before a wait.
Threading::KernelSemaphore::KernelSemaphore()
{
  if (sem_init(&m_sema, 0, 0) != 0)
    Panic("sem_init() failed");
}

Threading::KernelSemaphore::~KernelSemaphore()
{
  sem_destroy(&m_sema);
}

void Threading::KernelSemaphore::Post()
{
  sem_post(&m_sema);
}

void Threading::KernelSemaphore::Wait()
{
  while (sem_wait(&m_sema) != 0 && errno == EINTR)
    ;
}

bool Threading::KernelSemaphore::TryWait()
{
  int res;
  while ((res = sem_trywait(&m_sema)) != 0 && errno == EINTR)
    ;
  return (res == 0 || errno != EAGAIN);
}

#pragma once

#include "common/types.h"

#include <semaphore.h>

#include <functional>

namespace Threading
{

// Gives up the rest of the calling thread's time slice.
void Timeslice();

// Names the calling thread for debuggers and profilers; Linux keeps the first 15 bytes.
void SetNameOfCurrentThread(const char* name);

// CPU time (user plus system) of the calling thread in microseconds; 0 when the kernel cannot tell.
u64 GetThreadCpuTime();
u64 GetThreadTicksPerSecond();

// Names a thread without owning it. Copying shares the handle; moving leaves the source null.
class ThreadHandle
{
public:
  ThreadHandle();
  ThreadHandle(const ThreadHandle& handle);
  ThreadHandle(ThreadHandle&& handle);
  ~ThreadHandle();

  ThreadHandle& operator=(const ThreadHandle& handle);
  ThreadHandle& operator=(ThreadHandle&& handle);

  static ThreadHandle GetForCallingThread();

  ALWAYS_INLINE explicit operator bool() const { return (m_native_handle != nullptr); }
  ALWAYS_INLINE bool operator==(const ThreadHandle& rhs) const { return (m_native_handle == rhs.m_native_handle); }
  ALWAYS_INLINE bool operator!=(const ThreadHandle& rhs) const { return (m_native_handle != rhs.m_native_handle); }

  // CPU time of the thread in microseconds; 0 when the query fails.
  u64 GetCPUTime() const;

  // Not supported on this platform: always false.
  bool SetAffinity(u64 processor_mask) const;

protected:
  void* m_native_handle = nullptr;
};

// Runs a function on a new thread. A started thread must be joined or detached before destruction.
class Thread : public ThreadHandle
{
public:
  using EntryPoint = std::function<void()>;

  Thread();
  Thread(Thread&& thread);
  Thread(const Thread&) = delete;
  Thread(EntryPoint func);
  ~Thread();

  Thread& operator=(Thread&& thread);
  Thread& operator=(const Thread& thread) = delete;

  ALWAYS_INLINE u32 GetStackSize() const { return m_stack_size; }

  // 0 gives the system's default.
  void SetStackSize(u32 size);

  bool Start(EntryPoint func);
  void Detach();
  void Join();

protected:
  static void* ThreadProc(void* param);

  u32 m_stack_size = 0;
};

// A counting semaphore starting at 0, for waking a sleeping thread.
class KernelSemaphore
{
public:
  KernelSemaphore();
  ~KernelSemaphore();

  KernelSemaphore(const KernelSemaphore&) = delete;
  KernelSemaphore& operator=(const KernelSemaphore&) = delete;

  void Post();
  void Wait();
  bool TryWait();

private:
  sem_t m_sema;
};

} // namespace Threading

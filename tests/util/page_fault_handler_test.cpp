/*
 * Raises real page faults and checks what the installed SIGSEGV and SIGBUS handling does with
 * them. A decider function placed in PageFaultSeams supplies the decision: it answers Resume once
 * it has made the page accessible, or PassOn to hand the signal to the action that was there
 * before. Cases that end the process run in a death-test child, which reports through its exit
 * code or the signal that killed it; the rest fault in the test process and compare what the
 * decider recorded. An earlier signal action has to be set before Install, since Install is what
 * takes its place.
 */
#include "util/page_fault_handler.h"

#include "common/error.h"

#include "seams/page_fault_seams.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <thread>

namespace
{

using PageFaultHandler::FaultResult;

constexpr size_t PAGE = 4096;

// Every test leaves the process as it found it: the handler removed and SIGSEGV/SIGBUS at their old actions.
class PageFaultHandlerTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The threadsafe style starts the test binary anew for a death test and runs the test again up
    // to the statement, so SetUp also runs in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    sigaction(SIGSEGV, nullptr, &m_old_segv);
    sigaction(SIGBUS, nullptr, &m_old_bus);
  }
  void TearDown() override
  {
    // Uninstall also runs after tests that installed only in a child or already removed the
    // handler, so it has to accept having nothing to remove. The saved actions are put back after
    // it and so have the last word.
    PageFaultHandler::Uninstall();
    PageFaultSeams::decider = nullptr;
    sigaction(SIGSEGV, &m_old_segv, nullptr);
    sigaction(SIGBUS, &m_old_bus, nullptr);
  }

  struct sigaction m_old_segv = {};
  struct sigaction m_old_bus = {};
};

// Leaves sa_flags at zero, so the kernel calls the handler with the signal number alone. SIG_DFL
// and SIG_IGN can be given as well.
void SetAction(int sig, void (*handler)(int))
{
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

void SetInfoAction(int sig, void (*handler)(int, siginfo_t*, void*))
{
  struct sigaction sa = {};
  sa.sa_sigaction = handler;
  // Without SA_SIGINFO the kernel would not promise the handler valid info and context arguments.
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

FaultResult PassOnDecider(void*, void*, bool)
{
  return FaultResult::PassOn;
}

// Exit code 99 is none of the codes the death tests expect, so a failed install cannot pass for a
// handled fault.
void InstallOrDie()
{
  PageFaultSeams::decider = &PassOnDecider;
  Error error;
  if (!PageFaultHandler::Install(&error))
    _exit(99);
}

// The store is written in assembly: in C++ it is undefined, and UBSan stops it before it can fault.
void WriteNull()
{
  // If a signal handler returns without changing anything, the CPU runs this same store again and
  // faults again.
  asm volatile("movl $1, (%0)" : : "r"(static_cast<u32*>(nullptr)) : "memory");
}

// The faulting instruction's address is taken by a label right before it.
u32 ReadWithPC(const volatile u32* ptr, void** pc)
{
  u32 value;
  void* label;
  // "1f" is the next label 1, so leaq yields the address of the movl itself. The early-clobber
  // marks (&) keep label out of the register holding ptr; otherwise leaq could overwrite the
  // address before the load uses it.
  asm volatile("leaq 1f(%%rip), %1\n\t"
               "1: movl (%2), %0"
               : "=&r"(value), "=&r"(label)
               : "r"(ptr)
               : "memory");
  *pc = label;
  return value;
}

void WriteWithPC(volatile u32* ptr, u32 value, void** pc)
{
  void* label;
  // Here both value and ptr are read after label is written, so label must share a register with
  // neither.
  asm volatile("leaq 1f(%%rip), %0\n\t"
               "1: movl %1, (%2)"
               : "=&r"(label)
               : "r"(value), "r"(ptr)
               : "memory");
  *pc = label;
}

// What the recording double saw; written in signal context, read after the resumed access.
struct FaultRecord
{
  void* exception_pc;
  void* fault_address;
  bool is_write;
  // Counts up from fault to fault while the other fields are overwritten, which shows that one
  // access led to exactly one decision.
  int calls;
};
FaultRecord s_record;
u8* s_page = nullptr;

FaultResult UnprotectingDecider(void* exception_pc, void* fault_address, bool is_write)
{
  // The old count is read while the new record is being built, before the assignment replaces it.
  s_record = {exception_pc, fault_address, is_write, s_record.calls + 1};
  // The page covers s_page up to but not including s_page + PAGE. A fault elsewhere is a genuine
  // crash; resuming it would repeat it forever.
  if (fault_address < s_page || fault_address >= s_page + PAGE)
    return FaultResult::PassOn;
  // The access must be allowed before Resume is returned, because the faulting instruction is then
  // run again.
  mprotect(s_page, PAGE, PROT_READ | PROT_WRITE);
  return FaultResult::Resume;
}

TEST_F(PageFaultHandlerTest, InstallsAgainAfterUninstall)
{
  PageFaultSeams::decider = &PassOnDecider;
  Error error;
  ASSERT_TRUE(PageFaultHandler::Install(&error)) << error.GetDescription();
  struct sigaction current = {};
  sigaction(SIGSEGV, nullptr, &current);
  EXPECT_TRUE(current.sa_flags & SA_SIGINFO);
  // Compares handler addresses in the kernel's table, so no fault has to be raised here.
  EXPECT_NE(current.sa_sigaction, m_old_segv.sa_sigaction);

  PageFaultHandler::Uninstall();
  sigaction(SIGSEGV, nullptr, &current);
  EXPECT_EQ(current.sa_sigaction, m_old_segv.sa_sigaction);
  sigaction(SIGBUS, nullptr, &current);
  EXPECT_EQ(current.sa_sigaction, m_old_bus.sa_sigaction);

  // This second installation stays in place until TearDown removes it.
  EXPECT_TRUE(PageFaultHandler::Install(&error)) << error.GetDescription();
}

TEST_F(PageFaultHandlerTest, SecondInstallAborts)
{
  // Both calls run in the child, so the test process itself never has the handler installed here.
  EXPECT_DEATH(
      {
        PageFaultHandler::Install(nullptr);
        PageFaultHandler::Install(nullptr);
      },
      "Assertion failed: 'Page fault handler has already been installed.'");
}

// Makes rt_sigaction for one signal fail with EPERM in this process, as a refusing kernel would.
void RefuseSigaction(int sig)
{
  // Traced: a syscall other than rt_sigaction jumps 3 ahead to ALLOW. Otherwise the first argument
  // is loaded, and a signal other than sig jumps 1 ahead to the same ALLOW; a match falls through
  // to the EPERM answer.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigaction, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<u32>(sig), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  // The kernel takes a filter from an unprivileged process only after no_new_privs is set. A
  // filter cannot be removed again, so this belongs in a death-test child.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    _exit(98);
}

TEST_F(PageFaultHandlerTest, ReportsSigactionFailure)
{
  const struct
  {
    int sig;
    const char* expected;
  } cases[] = {
      {SIGSEGV, "sigaction() for SIGSEGV failed: errno 1: Operation not permitted"},
      {SIGBUS, "sigaction() for SIGBUS failed: errno 1: Operation not permitted"},
  };
  for (const auto& c : cases)
  {
    // The SIGBUS case lets the SIGSEGV call through, so it covers a failure after the first action
    // could be set.
    EXPECT_EXIT(
        {
          RefuseSigaction(c.sig);
          Error error;
          const bool result = PageFaultHandler::Install(&error);
          _exit((!result && error.GetDescription() == c.expected) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.expected;
  }
}

void ExitOnInfoSignal(int sig, siginfo_t* info, void* context)
{
  // A write to the null page: the same signal, address and machine context as the fault.
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  // REG_ERR holds the x86 page-fault error code, in which the bit of value 2 is set for a write.
  const bool write = uc && (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;
  _exit((sig == SIGSEGV && info->si_addr == nullptr && write) ? 42 : 1);
}

void ExitOnSignal(int sig)
{
  _exit(sig == SIGSEGV ? 43 : 1);
}

void ExitOnBusSignal(int sig, siginfo_t* info, void*)
{
  _exit((sig == SIGBUS && info->si_addr != nullptr) ? 44 : 1);
}

TEST_F(PageFaultHandlerTest, PassesOnToWhatWasThereBefore)
{
  // Exit code 0 would mean that the store was stepped over instead of ending the process.
  EXPECT_EXIT(
      {
        SetAction(SIGSEGV, SIG_DFL);
        InstallOrDie();
        WriteNull();
        _exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");

  // An ignored SIGSEGV from a real fault still kills under Linux, so the outcome must match the
  // default action and not loop on the store.
  EXPECT_EXIT(
      {
        SetAction(SIGSEGV, SIG_IGN);
        InstallOrDie();
        WriteNull();
        _exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");

  EXPECT_EXIT(
      {
        SetInfoAction(SIGSEGV, &ExitOnInfoSignal);
        InstallOrDie();
        WriteNull();
        _exit(0);
      },
      ::testing::ExitedWithCode(42), "");

  EXPECT_EXIT(
      {
        SetAction(SIGSEGV, &ExitOnSignal);
        InstallOrDie();
        WriteNull();
        _exit(0);
      },
      ::testing::ExitedWithCode(43), "");
}

TEST_F(PageFaultHandlerTest, PassesBusErrorsToThePreviousBusAction)
{
  // Only the SIGBUS action is replaced, so code 44 shows that the two signals keep separate
  // earlier actions.
  EXPECT_EXIT(
      {
        SetInfoAction(SIGBUS, &ExitOnBusSignal);
        InstallOrDie();
        // A mapping two pages long over a file one page long: the second page raises SIGBUS.
        const int fd = memfd_create("pagefault", 0);
        if (fd < 0 || ftruncate(fd, PAGE) != 0)
          _exit(97);
        u8* p = static_cast<u8*>(mmap(nullptr, PAGE * 2, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        if (p == MAP_FAILED)
          _exit(96);
        *reinterpret_cast<volatile u32*>(p + PAGE) = 1;
        _exit(0);
      },
      ::testing::ExitedWithCode(44), "");
}

TEST_F(PageFaultHandlerTest, DecodesFaultsAndResumes)
{
  s_page = static_cast<u8*>(mmap(nullptr, PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(s_page, MAP_FAILED);
  s_record = {};
  PageFaultSeams::decider = &UnprotectingDecider;
  Error error;
  ASSERT_TRUE(PageFaultHandler::Install(&error)) << error.GetDescription();

  void* pc = nullptr;
  // The resumed load gives 0 because fresh anonymous memory is zero-filled. The offset of 8 shows
  // that the exact address is reported, not the start of the page.
  EXPECT_EQ(ReadWithPC(reinterpret_cast<volatile u32*>(s_page + 8), &pc), 0u);
  EXPECT_EQ(s_record.calls, 1);
  EXPECT_FALSE(s_record.is_write);
  EXPECT_EQ(s_record.fault_address, s_page + 8);
  EXPECT_EQ(s_record.exception_pc, pc);

  // Read-only now: a store faults as a write, and lands once the double makes the page writable.
  mprotect(s_page, PAGE, PROT_READ);
  WriteWithPC(reinterpret_cast<volatile u32*>(s_page + 16), 0x12345678, &pc);
  EXPECT_EQ(s_record.calls, 2);
  EXPECT_TRUE(s_record.is_write);
  EXPECT_EQ(s_record.fault_address, s_page + 16);
  EXPECT_EQ(s_record.exception_pc, pc);
  EXPECT_EQ(*reinterpret_cast<volatile u32*>(s_page + 16), 0x12345678u);

  PageFaultHandler::Uninstall();
  munmap(s_page, PAGE);
  s_page = nullptr;
}

// The inner store faults while the outer decision is still open, so the return is not reached when
// that fault is passed on.
FaultResult FaultingDecider(void*, void*, bool)
{
  // The fault being handled is still marked: this one must not reach a decision again.
  WriteNull();
  return FaultResult::Resume;
}

TEST_F(PageFaultHandlerTest, FaultInsideTheDecisionIsPassedOn)
{
  EXPECT_EXIT(
      {
        SetAction(SIGSEGV, SIG_DFL);
        PageFaultSeams::decider = &FaultingDecider;
        if (!PageFaultHandler::Install(nullptr))
          _exit(99);
        WriteNull();
        _exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

// Two threads fault at about the same time; the first decision waits until the second thread is about to fault.
std::atomic<int> s_deciding{0};
// The highest number of decisions seen open at once; it stays at 1 if they are serialised.
std::atomic<int> s_most_deciding{0};
std::atomic<int> s_decisions{0};
std::atomic<bool> s_second_about_to_fault{false};
u8* s_pages = nullptr;

FaultResult SlowUnprotectingDecider(void*, void* fault_address, bool)
{
  const int now = s_deciding.fetch_add(1) + 1;
  int most = s_most_deciding.load();
  // A failed exchange loads the current maximum into most, so the loop ends once the maximum is at
  // least now.
  while (now > most && !s_most_deciding.compare_exchange_weak(most, now))
  {
  }

  // fetch_add gives the old value, so only the first decision sees 0 and waits.
  if (s_decisions.fetch_add(1) == 0)
  {
    // Give the second thread time to fault while this decision is still open.
    for (int i = 0; i < 1000 && !s_second_about_to_fault.load(); i++)
    {
      // At most 1000 naps of 1 ms, so a second thread that never starts cannot hang the test.
      const timespec ms = {0, 1000000};
      nanosleep(&ms, nullptr);
    }
    // The flag is set just before the second store, so 20 ms more let that store actually fault.
    const timespec wait = {0, 20000000};
    nanosleep(&wait, nullptr);
  }

  // Rounds down to the page start, which mprotect requires: 0x5010 % 4096 is 0x10, which leaves
  // 0x5000.
  u8* const page = static_cast<u8*>(fault_address) - (reinterpret_cast<uintptr_t>(fault_address) % PAGE);
  mprotect(page, PAGE, PROT_READ | PROT_WRITE);
  s_deciding.fetch_sub(1);
  return FaultResult::Resume;
}

TEST_F(PageFaultHandlerTest, FaultsOfTwoThreadsAreDecidedOneAtATime)
{
  // Before serialising, the second fault was passed on while the first was decided, and ended the process.
  EXPECT_EXIT(
      {
        s_pages = static_cast<u8*>(mmap(nullptr, PAGE * 2, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (s_pages == MAP_FAILED)
          _exit(97);
        PageFaultSeams::decider = &SlowUnprotectingDecider;
        if (!PageFaultHandler::Install(nullptr))
          _exit(99);

        std::thread first([] { *reinterpret_cast<volatile u32*>(s_pages) = 1; });
        while (s_decisions.load() == 0)
          std::this_thread::yield();
        std::thread second(
            []
            {
              s_second_about_to_fault.store(true);
              *reinterpret_cast<volatile u32*>(s_pages + PAGE) = 2;
            });
        first.join();
        second.join();

        const bool ok = s_decisions.load() == 2 && s_most_deciding.load() == 1 &&
                        *reinterpret_cast<volatile u32*>(s_pages) == 1 &&
                        *reinterpret_cast<volatile u32*>(s_pages + PAGE) == 2;
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

} // namespace

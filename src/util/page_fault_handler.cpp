#include "util/page_fault_handler.h"

#include "common/assert.h"
#include "common/error.h"

#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

namespace PageFaultHandler
{

static void SignalHandler(int sig, siginfo_t* info, void* context);
static void PassOn(int sig, siginfo_t* info, void* context);

// Only Install and Uninstall take the lock: a fault must never wait on it, or a fault while another thread
// installs would deadlock. Faults meet the re-entry flag instead.
static std::mutex s_install_mutex;
static bool s_installed = false;
static std::atomic<bool> s_in_exception_handler{false};
static struct sigaction s_previous_sigsegv_action = {};
static struct sigaction s_previous_sigbus_action = {};

} // namespace PageFaultHandler

bool PageFaultHandler::Install(Error* error)
{
  std::lock_guard lock(s_install_mutex);
  if (s_installed)
    Y_OnAssertFailed("Assertion failed: 'Page fault handler has already been installed.'", __FUNCTION__, __FILE__,
                     __LINE__);

  struct sigaction sa = {};
  sa.sa_sigaction = SignalHandler;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);

  if (sigaction(SIGSEGV, &sa, &s_previous_sigsegv_action) != 0)
  {
    Error::SetErrno(error, "sigaction() for SIGSEGV failed: ", errno);
    return false;
  }

  if (sigaction(SIGBUS, &sa, &s_previous_sigbus_action) != 0)
  {
    Error::SetErrno(error, "sigaction() for SIGBUS failed: ", errno);
    return false;
  }

  s_installed = true;
  return true;
}

void PageFaultHandler::Uninstall()
{
  std::lock_guard lock(s_install_mutex);
  if (!s_installed)
    return;

  sigaction(SIGSEGV, &s_previous_sigsegv_action, nullptr);
  sigaction(SIGBUS, &s_previous_sigbus_action, nullptr);
  s_installed = false;
}

void PageFaultHandler::SignalHandler(int sig, siginfo_t* info, void* context)
{
  const ucontext_t* const uc = static_cast<const ucontext_t*>(context);
  void* const exception_pc = reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
  void* const fault_address = info->si_addr;
  // Bit 1 of the page-fault error code is set for writes.
  const bool is_write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0;

  // A fault while one is being handled is not ours to decide.
  if (s_in_exception_handler.exchange(true, std::memory_order_acquire))
  {
    PassOn(sig, info, context);
    return;
  }

  const FaultResult result = HandlePageFault(exception_pc, fault_address, is_write);
  s_in_exception_handler.store(false, std::memory_order_release);

  if (result == FaultResult::Resume)
    return;

  PassOn(sig, info, context);
}

void PageFaultHandler::PassOn(int sig, siginfo_t* info, void* context)
{
  const struct sigaction& previous = (sig == SIGBUS) ? s_previous_sigbus_action : s_previous_sigsegv_action;
  if (previous.sa_flags & SA_SIGINFO)
  {
    if (previous.sa_sigaction)
    {
      previous.sa_sigaction(sig, info, context);
      return;
    }
  }
  else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN)
  {
    previous.sa_handler(sig);
    return;
  }

  // Returning re-executes the faulting instruction, which now ends the process by the default action.
  signal(sig, SIG_DFL);
}

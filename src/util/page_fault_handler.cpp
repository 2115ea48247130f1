#include "util/page_fault_handler.h"

#include "common/assert.h"
#include "common/error.h"

#include <ucontext.h>

#include <cerrno>
#include <csignal>
#include <mutex>

namespace PageFaultHandler
{

static void SignalHandler(int sig, siginfo_t* info, void* context);
static void PassOn(int sig, siginfo_t* info, void* context);

// Serialises installation, removal and fault handling: a fault on another thread waits for the one being handled.
// Recursive, so that a fault on the thread that holds it (inside the decision, or while installing) does not wait
// on itself; it meets the re-entry flag instead.
static std::recursive_mutex s_exception_handler_mutex;
static bool s_installed = false;
static bool s_in_exception_handler = false;
static struct sigaction s_previous_sigsegv_action = {};
static struct sigaction s_previous_sigbus_action = {};

} // namespace PageFaultHandler

bool PageFaultHandler::Install(Error* error)
{
  std::lock_guard lock(s_exception_handler_mutex);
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
  std::lock_guard lock(s_exception_handler_mutex);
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

  FaultResult result = FaultResult::PassOn;
  {
    std::lock_guard lock(s_exception_handler_mutex);
    // A fault while one is being handled on this thread is not ours to decide.
    if (!s_in_exception_handler)
    {
      s_in_exception_handler = true;
      result = HandlePageFault(exception_pc, fault_address, is_write);
      s_in_exception_handler = false;
    }
  }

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

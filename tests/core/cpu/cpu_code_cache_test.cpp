#include "core/cpu/cpu_code_cache.h"

#include "common/error.h"

#include "core/hw/bus.h"
#include "core/system/system.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>

namespace
{

void ExitOnFault(int sig, siginfo_t* info, void*)
{
  _exit((sig == SIGSEGV && info->si_addr != nullptr) ? 42 : 1);
}

// The process start-up installs the fault handler over what was there, and the shut-down puts that back.
TEST(CodeCacheProcessTest, StartupInstallsTheFaultHandlerAndShutdownRemovesIt)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (Bus::g_ram)
          System::Internal::ProcessShutdown();
        struct sigaction previous = {};
        previous.sa_sigaction = &ExitOnFault;
        previous.sa_flags = SA_SIGINFO;
        sigemptyset(&previous.sa_mask);
        sigaction(SIGSEGV, &previous, nullptr);

        Error error;
        if (!System::Internal::ProcessStartup(&error))
          _exit(2);
        struct sigaction current = {};
        sigaction(SIGSEGV, nullptr, &current);
        if (current.sa_sigaction == &ExitOnFault)
          _exit(3);

        System::Internal::ProcessShutdown();
        sigaction(SIGSEGV, nullptr, &current);
        if (current.sa_sigaction != &ExitOnFault)
          _exit(4);

        // Started again, a fault on a page that is not the emulator's passes through to the old handler.
        if (!System::Internal::ProcessStartup(&error))
          _exit(5);
        void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        *static_cast<volatile u32*>(page) = 1;
        _exit(6);
      },
      ::testing::ExitedWithCode(42), "");
}

} // namespace

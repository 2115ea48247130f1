/*
 * Supplies the forms for a platform without dumps: the setup calls do nothing, and the signal
 * handler prints one line and aborts.
 */
#include "common/crash_handler.h"

#include <cstdio>
#include <cstdlib>

bool CrashHandler::Install(CleanupHandler cleanup)
{
  return false;
}

void CrashHandler::SetWriteDirectory(std::string_view folder) {}

void CrashHandler::WriteDumpForCaller() {}

void CrashHandler::CrashSignalHandler(int signal, siginfo_t* info, void* context)
{
  std::fputs("Aborting application.\n", stderr);
  std::fflush(stderr);
  std::abort();
}

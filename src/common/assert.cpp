/*
 * Prints a failed check to standard error, asks the crash handler for a dump and aborts, under a
 * lock that lets just one thread report.
 */
#include "common/assert.h"

#include "common/crash_handler.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

// Never unlocked: a second failing thread waits here until the first report has aborted the process.
static std::mutex s_AssertFailedMutex;

NORETURN static void ReportAndAbort(const char* message, const char* function, const char* file, u32 line)
{
  s_AssertFailedMutex.lock();

  // A fixed stack buffer needs no heap at this point; snprintf cuts a report longer than 511
  // characters.
  char buffer[512];
  std::snprintf(buffer, sizeof(buffer), "%s in function %s (%s:%u)\n", message, function, file, line);
  std::fputs(buffer, stderr);

  CrashHandler::WriteDumpForCaller();

  std::fputs("Aborting application.\n", stderr);
  std::fflush(stderr);
  std::abort();
}

void Y_OnAssertFailed(const char* message, const char* function, const char* file, u32 line)
{
  ReportAndAbort(message, function, file, line);
}

void Y_OnPanicReached(const char* message, const char* function, const char* file, u32 line)
{
  ReportAndAbort(message, function, file, line);
}

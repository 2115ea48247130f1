/*
 * Provides the time and diagnostics used by the connection code, with a replaceable clock.
 */
#include "ggpo-x/platform.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace
{
GGPOClock s_clock = nullptr;
}

void GGPOSetClock(GGPOClock clock)
{
  s_clock = clock;
}

u32 GGPOGetCurrentTimeMS()
{
  if (s_clock)
    return s_clock();
  using Clock = std::chrono::steady_clock;
  // Fixed at the first call, so time starts at 0 there; the 32-bit result wraps after about 49.7
  // days.
  static const Clock::time_point start = Clock::now();
  return static_cast<u32>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void GGPOAssertFailed(const char* expression, const char* file, int line)
{
  char buf[1024];
  std::snprintf(buf, sizeof(buf), "Assertion: %s @ %s:%d (pid:%d)", expression, file, line, static_cast<int>(getpid()));
  std::fprintf(stderr, "\n%s\n", buf);
  // Flushed so the report is out even if the program dies soon after.
  std::fflush(stderr);
}

void Log(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  Logv(format, args);
  va_end(args);
}

void Logv(const char*, va_list) {}

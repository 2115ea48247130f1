// What the rollback library needs of the machine: a millisecond clock, an assertion report that does not stop the
// program, and a trace log that is compiled in but writes nothing.
#pragma once

#include "common/types.h"

#include <cstdarg>

u32 GGPOGetCurrentTimeMS();

// Replaces the clock behind GGPOGetCurrentTimeMS, so tests can step time exactly; null restores the steady clock.
using GGPOClock = u32 (*)();
void GGPOSetClock(GGPOClock clock);

// Writes "Assertion: <expression> @ <file>:<line> (pid:<n>)" to stderr and returns.
void GGPOAssertFailed(const char* expression, const char* file, int line);

void Log(const char* format, ...);
void Logv(const char* format, va_list args);

#define GGPO_ASSERT(expression)                                                                                        \
  do                                                                                                                   \
  {                                                                                                                    \
    if (!(expression))                                                                                                 \
      GGPOAssertFailed(#expression, __FILE__, __LINE__);                                                               \
  } while (0)

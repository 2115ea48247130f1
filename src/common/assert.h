#pragma once

#include "common/types.h"

// Note: gmock declares functions named Assert; the test build includes it ahead of every file.

// Report a broken invariant on standard error and abort. Never return.
NORETURN void Y_OnAssertFailed(const char* message, const char* function, const char* file, u32 line);
NORETURN void Y_OnPanicReached(const char* message, const char* function, const char* file, u32 line);

// The report text is put together at compile time, so the failure path needs no formatting of the message itself.
#define Assert(expr)                                                                                                   \
  do                                                                                                                   \
  {                                                                                                                    \
    if (!(expr)) [[unlikely]]                                                                                          \
      Y_OnAssertFailed("Assertion failed: '" #expr "'", __FUNCTION__, __FILE__, __LINE__);                             \
  } while (0)

#define AssertMsg(expr, msg)                                                                                           \
  do                                                                                                                   \
  {                                                                                                                    \
    if (!(expr)) [[unlikely]]                                                                                          \
      Y_OnAssertFailed("Assertion failed: '" #expr "' (" msg ")", __FUNCTION__, __FILE__, __LINE__);                   \
  } while (0)

#define Panic(msg) Y_OnPanicReached("Panic triggered: '" msg "'", __FUNCTION__, __FILE__, __LINE__)

#define UnreachableCode() Y_OnPanicReached("Panic triggered: 'Unreachable code'", __FUNCTION__, __FILE__, __LINE__)

#ifndef NDEBUG
#define DebugAssert(expr) Assert(expr)
#define DebugAssertMsg(expr, msg) AssertMsg(expr, msg)
#define DebugUnreachableCode() UnreachableCode()
#else
// The expression still has to compile, so that variables used only here do not trigger warnings; it is not evaluated.
#define DebugAssert(expr)                                                                                              \
  do                                                                                                                   \
  {                                                                                                                    \
    if (false)                                                                                                         \
      (void)(expr);                                                                                                    \
  } while (0)
#define DebugAssertMsg(expr, msg) DebugAssert(expr)
#define DebugUnreachableCode() __builtin_unreachable()
#endif

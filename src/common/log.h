#pragma once

#include "common/types.h"

#include <fmt/core.h>

#include <atomic>
#include <string_view>

class SmallStringBase;

enum LOGLEVEL : u32
{
  LOGLEVEL_NONE = 0,
  LOGLEVEL_ERROR = 1,
  LOGLEVEL_WARNING = 2,
  LOGLEVEL_INFO = 3,
  LOGLEVEL_VERBOSE = 4,
  LOGLEVEL_DEV = 5,
  LOGLEVEL_DEBUG = 6,
  LOGLEVEL_TRACE = 7,
  LOGLEVEL_COUNT = 8,
};

namespace Log
{

// Called with the log lock held: a callback must not log, register or unregister.
using CallbackFunctionType = void (*)(void* user_param, const char* channel_name, const char* function_name,
                                      LOGLEVEL level, std::string_view message);

void RegisterCallback(CallbackFunctionType callback, void* user_param);
void UnregisterCallback(CallbackFunctionType callback, void* user_param);

namespace Internal
{
// Read without the lock by senders, so that filtered messages cost one load and compare.
extern std::atomic<LOGLEVEL> g_log_level;
} // namespace Internal

ALWAYS_INLINE LOGLEVEL GetLogLevel()
{
  return Internal::g_log_level.load(std::memory_order_relaxed);
}

void SetLogLevel(LOGLEVEL level);
// A channel whose name occurs anywhere in the filter text is muted.
void SetLogFilter(std::string_view filter);
bool IsLogVisible(LOGLEVEL level, const char* channel_name);

// Seconds since the library was loaded.
float GetCurrentMessageTime();

void SetConsoleOutputParams(bool enabled, bool timestamps = true);
bool IsConsoleOutputEnabled();
void SetDebugOutputParams(bool enabled);
bool IsDebugOutputEnabled();
// The file is opened (truncated) when output turns on; a new name while it is on is ignored.
void SetFileOutputParams(bool enabled, const char* filename, bool timestamps = true);

// Builds one display line, e.g. "[    1.2345] \033[1;31mE(Open): message\033[0m\n".
void FormatLogMessageForDisplay(SmallStringBase& dest, const char* channel_name, const char* function_name,
                                LOGLEVEL level, std::string_view message, bool timestamp, bool ansi_color_code,
                                bool newline);

void Write(const char* channel_name, LOGLEVEL level, std::string_view message);
void Write(const char* channel_name, const char* function_name, LOGLEVEL level, std::string_view message);
void WriteFmtArgs(const char* channel_name, LOGLEVEL level, fmt::string_view fmt, fmt::format_args args);
void WriteFmtArgs(const char* channel_name, const char* function_name, LOGLEVEL level, fmt::string_view fmt,
                  fmt::format_args args);

template<typename... T>
ALWAYS_INLINE void WriteFmt(const char* channel_name, const char* function_name, LOGLEVEL level,
                            fmt::format_string<T...> fmt, T&&... args)
{
  WriteFmtArgs(channel_name, function_name, level, fmt, fmt::make_format_args(args...));
}

} // namespace Log

// Each source file names its channel once, after its includes.
#define LOG_CHANNEL(name) [[maybe_unused]] static constexpr const char s_log_channel[] = #name
#define LOG_CHANNEL_NAMED(id, text) [[maybe_unused]] static constexpr const char s_log_channel[] = text

// Formatting (and building the arguments) is skipped when the level is above the configured one.
#define GENERIC_LOG(channel, level, ...)                                                                               \
  do                                                                                                                   \
  {                                                                                                                    \
    if ((level) <= Log::GetLogLevel())                                                                                 \
      Log::WriteFmt(channel, nullptr, level, __VA_ARGS__);                                                             \
  } while (0)

#define LOG_WITH_FUNCTION_(level, ...)                                                                                 \
  do                                                                                                                   \
  {                                                                                                                    \
    if ((level) <= Log::GetLogLevel())                                                                                 \
      Log::WriteFmt(s_log_channel, __func__, level, __VA_ARGS__);                                                      \
  } while (0)

#define ERROR_LOG(...) LOG_WITH_FUNCTION_(LOGLEVEL_ERROR, __VA_ARGS__)
#define WARNING_LOG(...) LOG_WITH_FUNCTION_(LOGLEVEL_WARNING, __VA_ARGS__)
#define INFO_LOG(...) GENERIC_LOG(s_log_channel, LOGLEVEL_INFO, __VA_ARGS__)
#define VERBOSE_LOG(...) GENERIC_LOG(s_log_channel, LOGLEVEL_VERBOSE, __VA_ARGS__)
#define DEV_LOG(...) GENERIC_LOG(s_log_channel, LOGLEVEL_DEV, __VA_ARGS__)
#define DEBUG_LOG(...) GENERIC_LOG(s_log_channel, LOGLEVEL_DEBUG, __VA_ARGS__)
#define TRACE_LOG(...) GENERIC_LOG(s_log_channel, LOGLEVEL_TRACE, __VA_ARGS__)

/*
 * Hands log messages to a list of callbacks, in which console, debugger and file output are
 * built-in entries. Write and WriteFmtArgs take the one mutex, check level and channel, then call
 * the callbacks in list order while still holding it. The mutex also guards the filter, the file
 * handle and the console timestamp choice. It is not recursive, so code running under it must use
 * the static helpers and not the public functions that lock.
 */
#include "common/log.h"

#include "common/file_system.h"
#include "common/small_string.h"
#include "common/timer.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Log
{

namespace
{
struct RegisteredCallback
{
  CallbackFunctionType function;
  void* user_param;
};

// unique_ptr calls its deleter only for a non-null pointer, so fclose never receives null here.
struct FileCloser
{
  void operator()(std::FILE* fp) const { std::fclose(fp); }
};
} // namespace

static void ConsoleOutputLogCallback(void* user_param, const char* channel_name, const char* function_name,
                                     LOGLEVEL level, std::string_view message);
static void DebugOutputLogCallback(void* user_param, const char* channel_name, const char* function_name,
                                   LOGLEVEL level, std::string_view message);
static void FileOutputLogCallback(void* user_param, const char* channel_name, const char* function_name, LOGLEVEL level,
                                  std::string_view message);

// Indexed by LOGLEVEL, like the color table below, so a new level needs an entry at the same
// position in both. The extra element holds the terminating zero.
static constexpr char s_log_level_characters[LOGLEVEL_COUNT + 1] = "XEWIVDBT";
static constexpr const char* s_ansi_color_codes[LOGLEVEL_COUNT] = {
    "\033[0m",    // None
    "\033[1;31m", // Error
    "\033[1;33m", // Warning
    "\033[1;37m", // Info
    "\033[1;32m", // Verbose
    "\033[0;37m", // Dev
    "\033[0;32m", // Debug
    "\033[0;34m", // Trace
};
static constexpr const char* s_ansi_color_reset = "\033[0m";

static std::mutex s_callback_mutex;
static std::string s_log_filter;
static std::vector<RegisteredCallback> s_callbacks;
static std::unique_ptr<std::FILE, FileCloser> s_file_handle;
static const Common::Timer::Value s_start_timestamp = Common::Timer::GetCurrentValue();

// The enabled flags are also read without the lock.
static std::atomic_bool s_console_output_enabled{false};
// Needs no atomic, since it is written and read only with the lock held.
static bool s_console_output_timestamps = true;
static std::atomic_bool s_debug_output_enabled{false};
static std::atomic_bool s_file_output_enabled{false};

} // namespace Log

// Starts at the highest level, so no message is held back by its level until SetLogLevel lowers
// it.
std::atomic<LOGLEVEL> Log::Internal::g_log_level{LOGLEVEL_TRACE};

void Log::RegisterCallback(CallbackFunctionType callback, void* user_param)
{
  std::unique_lock lock(s_callback_mutex);
  s_callbacks.push_back(RegisteredCallback{callback, user_param});
}

// Caller holds the lock.
static void RemoveCallback(Log::CallbackFunctionType callback, void* user_param)
{
  // Removes the first match only, so a pair registered twice needs two removals; without a match
  // nothing changes. Erasing invalidates the iterator, hence the immediate return.
  for (auto it = Log::s_callbacks.begin(); it != Log::s_callbacks.end(); ++it)
  {
    if (it->function == callback && it->user_param == user_param)
    {
      Log::s_callbacks.erase(it);
      return;
    }
  }
}

// Delivery holds the same mutex, so this waits for a message in progress. Once it returns, a pair
// that was registered once is neither running nor called again, and its user_param may be freed.
void Log::UnregisterCallback(CallbackFunctionType callback, void* user_param)
{
  std::unique_lock lock(s_callback_mutex);
  RemoveCallback(callback, user_param);
}

void Log::SetLogLevel(LOGLEVEL level)
{
  std::unique_lock lock(s_callback_mutex);
  Internal::g_log_level.store(level, std::memory_order_relaxed);
}

void Log::SetLogFilter(std::string_view filter)
{
  std::unique_lock lock(s_callback_mutex);
  if (s_log_filter != filter)
    s_log_filter.assign(filter);
}

// Caller holds the lock. An empty channel name counts as occurring in any filter.
static bool IsChannelFiltered(const char* channel_name)
{
  // The channel name is searched for in the filter, not the other way round: the filter "MemMap
  // Log" mutes MemMap and Log, but also a channel named Map. An empty filter mutes only an empty
  // channel name.
  return (channel_name[0] == '\0' || Log::s_log_filter.find(channel_name) != std::string::npos);
}

bool Log::IsLogVisible(LOGLEVEL level, const char* channel_name)
{
  // Rejects messages above the level without touching the mutex. The level is compared again under
  // the lock because SetLogLevel may have run in between.
  if (level > GetLogLevel())
    return false;

  std::unique_lock lock(s_callback_mutex);
  return (level <= GetLogLevel() && !IsChannelFiltered(channel_name));
}

float Log::GetCurrentMessageTime()
{
  return static_cast<float>(Common::Timer::ConvertValueToSeconds(Common::Timer::GetCurrentValue() - s_start_timestamp));
}

void Log::FormatLogMessageForDisplay(SmallStringBase& dest, const char* channel_name, const char* function_name,
                                     LOGLEVEL level, std::string_view message, bool timestamp, bool ansi_color_code,
                                     bool newline)
{
  // The level indexes both tables unchecked, so it must be below LOGLEVEL_COUNT.
  const char* color = ansi_color_code ? s_ansi_color_codes[level] : "";
  const char* reset = ansi_color_code ? s_ansi_color_reset : "";
  const char* nl = newline ? "\n" : "";
  const char letter = s_log_level_characters[level];

  // A function name takes the place of the channel: "E(Open): text" against "I/MemMap: text". The
  // time stands before the color code and so stays uncolored, e.g. "[   12.5000] " for 12.5
  // seconds. The reset comes before the newline, which keeps the color out of the next line.
  if (timestamp)
  {
    const float time = GetCurrentMessageTime();
    if (function_name)
      dest.append_format("[{:10.4f}] {}{}({}): {}{}{}", time, color, letter, function_name, message, reset, nl);
    else
      dest.append_format("[{:10.4f}] {}{}/{}: {}{}{}", time, color, letter, channel_name, message, reset, nl);
  }
  else
  {
    if (function_name)
      dest.append_format("{}{}({}): {}{}{}", color, letter, function_name, message, reset, nl);
    else
      dest.append_format("{}{}/{}: {}{}{}", color, letter, channel_name, message, reset, nl);
  }
}

// Caller holds the lock.
static void DeliverToCallbacks(const char* channel_name, const char* function_name, LOGLEVEL level,
                               std::string_view message)
{
  for (const Log::RegisteredCallback& cb : Log::s_callbacks)
    cb.function(cb.user_param, channel_name, function_name, level, message);
}

void Log::Write(const char* channel_name, LOGLEVEL level, std::string_view message)
{
  Write(channel_name, nullptr, level, message);
}

void Log::Write(const char* channel_name, const char* function_name, LOGLEVEL level, std::string_view message)
{
  // Held from the check through delivery, so callbacks see one message at a time and a level or
  // filter change cannot fall in the middle of one.
  std::unique_lock lock(s_callback_mutex);
  if (level > GetLogLevel() || IsChannelFiltered(channel_name))
    return;

  DeliverToCallbacks(channel_name, function_name, level, message);
}

void Log::WriteFmtArgs(const char* channel_name, LOGLEVEL level, fmt::string_view fmt, fmt::format_args args)
{
  WriteFmtArgs(channel_name, nullptr, level, fmt, args);
}

void Log::WriteFmtArgs(const char* channel_name, const char* function_name, LOGLEVEL level, fmt::string_view fmt,
                       fmt::format_args args)
{
  // The check comes before formatting, so a muted channel costs no formatting work. Formatting
  // itself runs under the lock, so a custom formatter for an argument must not log.
  std::unique_lock lock(s_callback_mutex);
  if (level > GetLogLevel() || IsChannelFiltered(channel_name))
    return;

  // Up to 500 characters stay on the stack; longer text moves to the heap. The view handed on ends
  // with this call and has no terminating zero, so a callback that keeps the text must copy it.
  fmt::basic_memory_buffer<char, 500> buffer;
  fmt::vformat_to(std::back_inserter(buffer), fmt, args);
  DeliverToCallbacks(channel_name, function_name, level, std::string_view(buffer.data(), buffer.size()));
}

void Log::ConsoleOutputLogCallback(void* user_param, const char* channel_name, const char* function_name,
                                   LOGLEVEL level, std::string_view message)
{
  if (!s_console_output_enabled)
    return;

  SmallStackString<512> line;
  FormatLogMessageForDisplay(line, channel_name, function_name, level, message, s_console_output_timestamps, true,
                             true);

  // Levels 0 to 2 go to stderr, info and above to stdout. The line is passed to write() in one
  // call, past the stdio buffers.
  const int fd = (level <= LOGLEVEL_WARNING) ? STDERR_FILENO : STDOUT_FILENO;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.length());
}

void Log::DebugOutputLogCallback(void* user_param, const char* channel_name, const char* function_name, LOGLEVEL level,
                                 std::string_view message)
{
  // There is no debugger output channel on this platform.
}

void Log::FileOutputLogCallback(void* user_param, const char* channel_name, const char* function_name, LOGLEVEL level,
                                std::string_view message)
{
  if (!s_file_output_enabled || !s_file_handle)
    return;

  // File lines always carry the time.
  SmallStackString<512> line;
  FormatLogMessageForDisplay(line, channel_name, function_name, level, message, true, false, true);
  std::fwrite(line.data(), line.length(), 1, s_file_handle.get());
  // Flushed after each line, so that lines already logged are not lost in the stdio buffer if the
  // process crashes.
  std::fflush(s_file_handle.get());
}

// Caller holds the lock. Registers or removes a built-in callback as its flag changes.
static void SetBuiltInCallback(std::atomic_bool& flag, bool enabled, Log::CallbackFunctionType callback)
{
  // Keeps each built-in in the list at most once; a repeated enable would otherwise deliver every
  // message twice.
  if (flag == enabled)
    return;

  flag = enabled;
  // Pushes directly, since RegisterCallback would lock the mutex the caller already holds. Both
  // branches must use the same null user_param, or the removal would find no match.
  if (enabled)
    Log::s_callbacks.push_back(Log::RegisteredCallback{callback, nullptr});
  else
    RemoveCallback(callback, nullptr);
}

void Log::SetConsoleOutputParams(bool enabled, bool timestamps)
{
  std::unique_lock lock(s_callback_mutex);
  // Stored before the helper, which returns early on an unchanged flag, so timestamps can be
  // switched while the console stays on.
  s_console_output_timestamps = timestamps;
  SetBuiltInCallback(s_console_output_enabled, enabled, ConsoleOutputLogCallback);
}

bool Log::IsConsoleOutputEnabled()
{
  return s_console_output_enabled;
}

void Log::SetDebugOutputParams(bool enabled)
{
  std::unique_lock lock(s_callback_mutex);
  SetBuiltInCallback(s_debug_output_enabled, enabled, DebugOutputLogCallback);
}

bool Log::IsDebugOutputEnabled()
{
  return s_debug_output_enabled;
}

void Log::SetFileOutputParams(bool enabled, const char* filename, bool timestamps)
{
  std::unique_lock lock(s_callback_mutex);
  if (s_file_output_enabled == enabled)
    return;

  if (enabled)
  {
    // Runs under the log lock: the opener must not log.
    std::FILE* fp = filename ? FileSystem::OpenCFile(filename, "wb") : nullptr;
    // A null file name ends up here too and is reported as ''. The flag stays off, so a later call
    // can try again.
    if (!fp)
    {
      // Told to whoever listens right now, whatever the level and filter.
      TinyString message;
      message.format("Failed to open log file '{}'", filename ? filename : "");
      DeliverToCallbacks("Log", "SetFileOutputParams", LOGLEVEL_ERROR, message.view());
      return;
    }

    s_file_handle.reset(fp);
    SetBuiltInCallback(s_file_output_enabled, true, FileOutputLogCallback);
  }
  else
  {
    // Reverses the order used when turning on: the callback leaves the list before the file
    // closes, so it is listed only while a file is open.
    SetBuiltInCallback(s_file_output_enabled, false, FileOutputLogCallback);
    s_file_handle.reset();
  }
}

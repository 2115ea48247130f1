/*
 * Gathers chosen log messages while in scope and reports them as test failures at its end.
 * Callback stores what passes the level check and the filter, and the destructor reports what is
 * still stored, so a test that expects a message can read it with GetMessages and drop it with
 * Clear.
 */
#pragma once

#include "common/log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Fails the running test on every warning or error logged while it exists that its filter picks, once for each
// message, with the message after the prefix.
class ScopedLogFailureWatcher
{
public:
  using Filter = bool (*)(const char* function, std::string_view text);

  ScopedLogFailureWatcher(const char* prefix, Filter filter) : m_prefix(prefix), m_filter(filter)
  {
    Log::RegisterCallback(&Callback, this);
  }
  ~ScopedLogFailureWatcher()
  {
    // Unregistered first, so that the list is final before it is reported.
    Log::UnregisterCallback(&Callback, this);
    std::lock_guard lock(m_mutex);
    for (const std::string& message : m_messages)
      ADD_FAILURE() << m_prefix << message;
  }

  ScopedLogFailureWatcher(const ScopedLogFailureWatcher&) = delete;
  ScopedLogFailureWatcher& operator=(const ScopedLogFailureWatcher&) = delete;

  std::vector<std::string> GetMessages() const
  {
    std::lock_guard lock(m_mutex);
    return m_messages;
  }

  void Clear()
  {
    std::lock_guard lock(m_mutex);
    m_messages.clear();
  }

private:
  static void Callback(void* user, const char* channel, const char* function, LOGLEVEL level, std::string_view text)
  {
    ScopedLogFailureWatcher* self = static_cast<ScopedLogFailureWatcher*>(user);
    if ((level != LOGLEVEL_ERROR && level != LOGLEVEL_WARNING) || !self->m_filter(function, text))
      return;

    // The filter has already run, outside this lock. The text is copied because a view doesn't
    // keep its characters alive.
    std::lock_guard lock(self->m_mutex);
    self->m_messages.emplace_back(text);
  }

  // Only the pointer is kept, so the string must outlive the watcher, as a literal does.
  const char* m_prefix;
  Filter m_filter;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_messages;
};

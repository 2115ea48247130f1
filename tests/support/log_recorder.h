#pragma once

#include "common/log.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Sets the log level while it exists, so that a test sees the messages it checks whatever earlier tests left.
class ScopedLogLevel
{
public:
  explicit ScopedLogLevel(LOGLEVEL level) : m_old(Log::GetLogLevel()) { Log::SetLogLevel(level); }
  ~ScopedLogLevel() { Log::SetLogLevel(m_old); }

  ScopedLogLevel(const ScopedLogLevel&) = delete;
  ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

private:
  LOGLEVEL m_old;
};

// Records every log message sent while it exists, for tests that check what was reported.
class ScopedLogRecorder
{
public:
  struct Message
  {
    std::string channel;
    std::string function; // empty when none was given
    LOGLEVEL level;
    std::string text;
  };

  ScopedLogRecorder() { Log::RegisterCallback(&Callback, this); }
  ~ScopedLogRecorder() { Log::UnregisterCallback(&Callback, this); }

  ScopedLogRecorder(const ScopedLogRecorder&) = delete;
  ScopedLogRecorder& operator=(const ScopedLogRecorder&) = delete;

  std::vector<Message> GetMessages() const
  {
    std::lock_guard lock(m_mutex);
    return m_messages;
  }

  // The first message whose text equals text exactly.
  std::optional<Message> Find(std::string_view text) const
  {
    std::lock_guard lock(m_mutex);
    for (const Message& msg : m_messages)
    {
      if (msg.text == text)
        return msg;
    }
    return std::nullopt;
  }

  bool Contains(std::string_view text) const { return Find(text).has_value(); }

  bool ContainsLevel(LOGLEVEL level) const
  {
    std::lock_guard lock(m_mutex);
    for (const Message& msg : m_messages)
    {
      if (msg.level == level)
        return true;
    }
    return false;
  }

private:
  static void Callback(void* user, const char* channel, const char* function, LOGLEVEL level, std::string_view text)
  {
    ScopedLogRecorder* self = static_cast<ScopedLogRecorder*>(user);
    std::lock_guard lock(self->m_mutex);
    self->m_messages.push_back(Message{channel, function ? function : "", level, std::string(text)});
  }

  mutable std::mutex m_mutex;
  std::vector<Message> m_messages;
};

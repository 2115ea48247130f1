/*
 * Registers a static callback with the log for the object's lifetime and passes the object as the
 * user parameter, which is how each message finds its vector.
 */
#pragma once

#include "common/log.h"

#include <string>
#include <vector>

// Records every message that reaches the log while it lives.
class TestLogCapture
{
public:
  struct Message
  {
    std::string channel;
    std::string function;
    LOGLEVEL level;
    std::string text;
  };

  TestLogCapture() { Log::RegisterCallback(&Callback, this); }
  ~TestLogCapture() { Log::UnregisterCallback(&Callback, this); }
  // The log holds this object's address, and a copy would have no registration of its own.
  TestLogCapture(const TestLogCapture&) = delete;
  TestLogCapture& operator=(const TestLogCapture&) = delete;

  const std::vector<Message>& GetMessages() const { return m_messages; }

private:
  static void Callback(void* user_param, const char* channel_name, const char* function_name, LOGLEVEL level,
                       std::string_view message)
  {
    // A null function name becomes empty text, since std::string cannot be built from null.
    static_cast<TestLogCapture*>(user_param)
        ->m_messages.push_back(Message{channel_name, function_name ? function_name : "", level, std::string(message)});
  }

  std::vector<Message> m_messages;
};

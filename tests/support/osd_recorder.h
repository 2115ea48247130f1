/*
 * The sink is a plain static function, so s_active leads it to the recorder that stores the
 * message. There is one such pointer, so recorders must not overlap: a second takes over the
 * messages, and destroying either stops recording for both.
 */
#pragma once

#include "util/imgui/imgui_manager.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Takes the on-screen message sink while it exists and records every message that reaches it, from any thread.
class ScopedOSDRecorder
{
public:
  struct Message
  {
    std::string key;
    std::string text;
    float duration;
  };

  ScopedOSDRecorder()
  {
    // Set before the sink is registered, so that the first message already finds its recorder; the
    // destructor undoes both in reverse.
    s_active = this;
    ImGuiManager::SetOSDMessageSink(&Sink);
  }
  ~ScopedOSDRecorder()
  {
    ImGuiManager::SetOSDMessageSink(nullptr);
    s_active = nullptr;
  }

  ScopedOSDRecorder(const ScopedOSDRecorder&) = delete;
  ScopedOSDRecorder& operator=(const ScopedOSDRecorder&) = delete;

  std::vector<Message> GetMessages() const
  {
    // Returns a copy, which later messages cannot change while a test reads it.
    std::lock_guard lock(m_mutex);
    return m_messages;
  }

private:
  static void Sink(std::string_view key, std::string_view message, float duration)
  {
    ScopedOSDRecorder* const self = s_active;
    if (!self)
      return;
    std::lock_guard lock(self->m_mutex);
    // The views are copied into strings because the record outlives this call.
    self->m_messages.push_back(Message{std::string(key), std::string(message), duration});
  }

  static inline ScopedOSDRecorder* s_active = nullptr;

  mutable std::mutex m_mutex;
  std::vector<Message> m_messages;
};

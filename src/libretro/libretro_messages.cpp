/*
 * Collects on-screen messages under a lock and passes them to the frontend in batches. The
 * on-screen display calls QueueMessage, which drops repeats still on screen, and Flush empties the
 * queue through the environment callback stored by Initialize. The interface version read there
 * decides which message structure Flush fills.
 */
#include "libretro/libretro_messages.h"

#include "common/timer.h"
#include "common/types.h"

#include "util/imgui/imgui_manager.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace LibretroMessages
{
namespace
{
struct PendingMessage
{
  std::string text;
  float duration;
};

// The text last queued under a key, and until when it is on screen.
struct KeyedMessage
{
  std::string text;
  Common::Timer::Value shown_until;
};
} // namespace

static retro_environment_t s_environment;
static u32 s_message_interface_version;
static std::mutex s_lock;
static std::vector<PendingMessage> s_pending;
static std::unordered_map<std::string, KeyedMessage> s_last_keyed_messages;

} // namespace LibretroMessages

void LibretroMessages::Initialize(retro_environment_t env)
{
  s_environment = env;
  unsigned version = 0;
  s_message_interface_version = (env && env(RETRO_ENVIRONMENT_GET_MESSAGE_INTERFACE_VERSION, &version)) ? version : 0;
  ImGuiManager::SetOSDMessageSink(&LibretroMessages::QueueMessage);
}

void LibretroMessages::Shutdown()
{
  // The sink goes first, so that the display stops sending messages here before the lists are
  // emptied.
  ImGuiManager::SetOSDMessageSink(nullptr);
  const std::lock_guard lock(s_lock);
  s_pending.clear();
  s_last_keyed_messages.clear();
}

void LibretroMessages::QueueMessage(std::string_view key, std::string_view text, float duration)
{
  const Common::Timer::Value now = Common::Timer::GetCurrentValue();
  const std::lock_guard lock(s_lock);
  if (!key.empty())
  {
    // A repeat is dropped only while the earlier one is still shown, so a second identical failure later on is
    // reported again.
    KeyedMessage& last = s_last_keyed_messages[std::string(key)];
    // With a duration of 5 seconds, the same text is dropped after 3 seconds and accepted after 6;
    // a different text passes at once. A dropped repeat does not extend the time.
    if (last.text == text && now < last.shown_until)
      return;
    last.text = text;
    last.shown_until = now + Common::Timer::ConvertSecondsToValue(std::max(duration, 0.0f));
  }
  s_pending.push_back(PendingMessage{std::string(text), duration});
}

void LibretroMessages::Flush(bool send)
{
  std::vector<PendingMessage> messages;
  {
    // Swapping keeps the lock short: the frontend is called without it, so queueing during those
    // calls cannot deadlock. The queue is emptied even when nothing is sent.
    const std::lock_guard lock(s_lock);
    messages.swap(s_pending);
  }
  if (!send || !s_environment)
    return;

  for (const PendingMessage& msg : messages)
  {
    if (s_message_interface_version >= 1)
    {
      retro_message_ext ext = {};
      ext.msg = msg.text.c_str();
      // Milliseconds here, frames at 60 per second in the older interface below: 2.5 seconds
      // become 2500 or 150.
      ext.duration = static_cast<unsigned>(msg.duration * 1000.0f);
      ext.priority = 1;
      ext.level = RETRO_LOG_INFO;
      ext.target = RETRO_MESSAGE_TARGET_OSD;
      ext.type = RETRO_MESSAGE_TYPE_NOTIFICATION;
      ext.progress = -1;
      s_environment(RETRO_ENVIRONMENT_SET_MESSAGE_EXT, &ext);
    }
    else
    {
      retro_message plain = {msg.text.c_str(), static_cast<unsigned>(msg.duration * 60.0f)};
      s_environment(RETRO_ENVIRONMENT_SET_MESSAGE, &plain);
    }
  }
}

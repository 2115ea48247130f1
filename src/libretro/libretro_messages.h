#pragma once

#include <libretro-common/libretro.h>

#include <string_view>

// On-screen messages of the system, queued from any thread and handed to the frontend at the end of each frame.
namespace LibretroMessages
{
// Asks for the frontend's message interface and becomes the message sink of the on-screen display.
void Initialize(retro_environment_t env);
// Removes the sink and forgets every queued and shown message.
void Shutdown();
// The sink: a message with its key (empty for none), text and duration in seconds. Thread-safe.
void QueueMessage(std::string_view key, std::string_view text, float duration);
// Sends the queued messages to the frontend, or drops them when send is false.
void Flush(bool send);
} // namespace LibretroMessages

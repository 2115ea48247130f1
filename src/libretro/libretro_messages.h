#pragma once

namespace LibretroMessages
{
void Initialize();
void Shutdown();
// Sends the queued messages to the frontend, or drops them when send is false.
void Flush(bool send);
} // namespace LibretroMessages

#pragma once

#include "common/types.h"

#include <memory>

class Error;

// Waits on many sockets at once and dispatches their events.
class SocketMultiplexer
{
public:
  ~SocketMultiplexer();

  // Null with the error set when the multiplexer cannot be created.
  static std::unique_ptr<SocketMultiplexer> Create(Error* error);

  bool HasAnyOpenSockets() const;
  bool HasAnyClientSockets() const;

  // Waits up to the time-out for socket events and handles them.
  bool PollEventsWithTimeout(u32 milliseconds);

private:
  SocketMultiplexer();
};

#include "util/sockets.h"

#include "common/error.h"

// STAND-IN(sockets): no multiplexer can be created.

SocketMultiplexer::SocketMultiplexer() = default;

SocketMultiplexer::~SocketMultiplexer() = default;

std::unique_ptr<SocketMultiplexer> SocketMultiplexer::Create(Error* error)
{
  Error::SetStringView(error, "Sockets are not supported yet.");
  return {};
}

bool SocketMultiplexer::HasAnyOpenSockets() const
{
  return false;
}

bool SocketMultiplexer::HasAnyClientSockets() const
{
  return false;
}

bool SocketMultiplexer::PollEventsWithTimeout(u32 milliseconds)
{
  return false;
}

// A plain client socket for tests of servers on this machine, and a pump that polls a multiplexer until a condition
// holds. Every wait is bounded, and none sleeps for a fixed time.
#pragma once

#include "util/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace RawSocket
{

// How long a test waits for something that should happen at once.
inline constexpr std::chrono::milliseconds WAIT_LIMIT{3000};

// The port of an IPv4 address text "a.b.c.d:port".
inline u16 PortOf(const SocketAddress& address)
{
  const sockaddr_in* sain = static_cast<const sockaddr_in*>(address.GetData());
  return ntohs(sain->sin_port);
}

class Client
{
public:
  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { Close(); }

  bool ConnectTCP(u16 port)
  {
    Close();
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
  }

  bool ConnectUnix(const std::string& path)
  {
    Close();
    m_fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, path.c_str(), sizeof(sa.sun_path) - 1);
    return m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
  }

  // Makes the peer see a reset rather than a clean close.
  void SetLingerReset()
  {
    linger l = {1, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  }

  void SetReceiveBufferSize(int size) { setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)); }

  bool Send(std::string_view data)
  {
    size_t done = 0;
    while (done < data.size())
    {
      const ssize_t res = send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (res <= 0)
        return false;
      done += static_cast<size_t>(res);
    }
    return true;
  }

  // Everything that can be read now, without waiting.
  std::string ReadAvailable()
  {
    std::string ret;
    char buf[65536];
    for (;;)
    {
      const ssize_t res = recv(m_fd, buf, sizeof(buf), MSG_DONTWAIT);
      if (res <= 0)
      {
        if (res == 0)
          m_eof = true;
        break;
      }
      ret.append(buf, static_cast<size_t>(res));
    }
    return ret;
  }

  bool IsEOF() const { return m_eof; }
  int GetDescriptor() const { return m_fd; }

  void Close()
  {
    if (m_fd >= 0)
      close(m_fd);
    m_fd = -1;
  }

private:
  int m_fd = -1;
  bool m_eof = false;
};

// Polls until the condition holds; false when the wait limit passed first.
inline bool PumpUntil(const std::function<void()>& poll_once, const std::function<bool()>& done)
{
  const auto deadline = std::chrono::steady_clock::now() + WAIT_LIMIT;
  while (!done())
  {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    poll_once();
  }
  return true;
}

// Pumps the multiplexer and collects what the client receives until it holds at least `size` bytes.
inline std::string ReceiveAtLeast(SocketMultiplexer& mux, Client& client, size_t size)
{
  std::string received;
  PumpUntil(
      [&]()
      {
        mux.PollEventsWithTimeout(5);
        received += client.ReadAvailable();
      },
      [&]() { return received.size() >= size || client.IsEOF(); });
  return received;
}

// Lets the server handle what the client sent, for checks that nothing comes back. Loopback sends arrive in the
// peer's queue before send() returns, so polls without waiting see them; this ends at the first poll with no event.
inline void Settle(const std::function<bool(u32)>& poll_with_timeout)
{
  for (int i = 0; i < 100 && poll_with_timeout(0); i++)
  {
  }
}

// Sends `stream` in pieces of 1 to `max_piece` bytes of a random length, letting the server handle each piece and
// reading what it answered; stops at the first send that fails. For fuzzers of stream servers.
template<typename Rng>
inline void SendInPieces(SocketMultiplexer& mux, Client& client, std::string_view stream, u32 max_piece, Rng& rng)
{
  size_t pos = 0;
  while (pos < stream.size())
  {
    const size_t piece = std::min<size_t>(stream.size() - pos, 1 + rng() % max_piece);
    if (!client.Send(stream.substr(pos, piece)))
      break;
    pos += piece;
    mux.PollEventsWithTimeout(0);
    client.ReadAvailable();
  }
}

} // namespace RawSocket

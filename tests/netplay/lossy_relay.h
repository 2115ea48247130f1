// A UDP relay on 127.0.0.1 between one client and one server port that loses a share of the datagrams each way, and
// may hold each one back for a while (a different while each, so that they also arrive out of order), as a poor link
// would. It runs on a thread of its own until destroyed. As a NAT that admits only the party its client talks to, it
// can also drop whatever reaches its server side from anyone but the server.
#pragma once

#include "common/types.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <vector>

class LossyRelay
{
public:
  // percent: the share of datagrams lost in each direction; seed: the pseudo-random sequence of losses and delays;
  // each datagram that is not lost waits from min_delay_ms up to max_delay_ms; only_from_server: datagrams from others
  // than the server are dropped.
  LossyRelay(u16 server_port, int percent, u32 seed, int min_delay_ms = 0, int max_delay_ms = 0,
             bool only_from_server = false)
      : m_percent(percent), m_min_delay_ms(min_delay_ms), m_max_delay_ms(max_delay_ms),
        m_only_from_server(only_from_server), m_rng(seed)
  {
    m_client_socket = OpenSocket(&m_port);
    u16 unused = 0;
    m_server_socket = OpenSocket(&unused);
    std::memset(&m_server, 0, sizeof(m_server));
    m_server.sin_family = AF_INET;
    m_server.sin_port = htons(server_port);
    m_server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_client_socket >= 0 && m_server_socket >= 0)
      m_thread = std::thread([this]() { Run(); });
  }

  LossyRelay(const LossyRelay&) = delete;
  LossyRelay& operator=(const LossyRelay&) = delete;

  ~LossyRelay()
  {
    m_stop.store(true);
    if (m_thread.joinable())
      m_thread.join();
    if (m_client_socket >= 0)
      close(m_client_socket);
    if (m_server_socket >= 0)
      close(m_server_socket);
  }

  // The port the client connects to; 0 when the relay could not open its sockets.
  u16 Port() const { return m_thread.joinable() ? m_port : 0; }

  u64 Forwarded() const { return m_forwarded.load(); }
  u64 Lost() const { return m_lost.load(); }
  u64 Refused() const { return m_refused.load(); }

private:
  static int OpenSocket(u16* port)
  {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
      return -1;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
      close(fd);
      return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
  }

  bool Lose() { return static_cast<int>(m_rng() % 100) < m_percent; }

  using Clock = std::chrono::steady_clock;

  struct Held
  {
    int fd;
    sockaddr_in to;
    std::vector<u8> data;
  };

  void Run()
  {
    sockaddr_in client = {};
    bool have_client = false;
    u8 buffer[65536];
    while (!m_stop.load())
    {
      int wait = 20;
      if (!m_held.empty())
      {
        const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(m_held.begin()->first - Clock::now());
        wait = std::clamp(static_cast<int>(until.count()), 0, 20);
      }
      pollfd fds[2] = {{m_client_socket, POLLIN, 0}, {m_server_socket, POLLIN, 0}};
      if (poll(fds, 2, wait) > 0)
      {
        if (fds[0].revents & POLLIN)
        {
          sockaddr_in from = {};
          socklen_t length = sizeof(from);
          const ssize_t n =
              recvfrom(m_client_socket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
          if (n > 0)
          {
            client = from;
            have_client = true;
            Forward(m_server_socket, buffer, static_cast<size_t>(n), m_server);
          }
        }
        if (fds[1].revents & POLLIN)
        {
          sockaddr_in from = {};
          socklen_t length = sizeof(from);
          const ssize_t n =
              recvfrom(m_server_socket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
          const bool from_server =
              from.sin_addr.s_addr == m_server.sin_addr.s_addr && from.sin_port == m_server.sin_port;
          if (n > 0 && m_only_from_server && !from_server)
            m_refused++;
          else if (n > 0 && have_client)
            Forward(m_client_socket, buffer, static_cast<size_t>(n), client);
        }
      }
      const auto now = Clock::now();
      while (!m_held.empty() && m_held.begin()->first <= now)
      {
        const Held& h = m_held.begin()->second;
        sendto(h.fd, h.data.data(), h.data.size(), 0, reinterpret_cast<const sockaddr*>(&h.to), sizeof(h.to));
        m_held.erase(m_held.begin());
      }
    }
  }

  void Forward(int fd, const u8* data, size_t size, const sockaddr_in& to)
  {
    if (static_cast<int>(m_rng() % 100) < m_percent)
    {
      m_lost++;
      return;
    }
    m_forwarded++;
    if (m_max_delay_ms <= 0)
    {
      sendto(fd, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
      return;
    }
    const int delay =
        m_min_delay_ms + static_cast<int>(m_rng() % static_cast<u32>(m_max_delay_ms - m_min_delay_ms + 1));
    m_held.emplace(Clock::now() + std::chrono::milliseconds(delay), Held{fd, to, std::vector<u8>(data, data + size)});
  }

  int m_percent;
  int m_min_delay_ms;
  int m_max_delay_ms;
  bool m_only_from_server;
  std::mt19937 m_rng;
  std::multimap<Clock::time_point, Held> m_held;
  int m_client_socket = -1;
  int m_server_socket = -1;
  u16 m_port = 0;
  sockaddr_in m_server = {};
  std::atomic<bool> m_stop{false};
  std::atomic<u64> m_forwarded{0};
  std::atomic<u64> m_lost{0};
  std::atomic<u64> m_refused{0};
  std::thread m_thread;
};

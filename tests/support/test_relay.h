#pragma once

#include "common/types.h"

#include "util/sockets.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Our relay server for the tests, on 127.0.0.1 (port 0 takes a free one): it registers parties and gives them
// virtual ports from 4711 up, forwards data between them, introduces them on request, keeps one listing per party
// and pages its list replies. Switches make it stay silent, drop forwarded data, or claim more entries than a reply
// holds. It runs on a thread of its own between Start and Stop (or the destructor).
class TestRelay
{
public:
  struct Options
  {
    bool silent = false;
    bool drop_forwarding = false;
    // Each reply's count and total claim this many entries more than it holds.
    u32 extra_claimed_entries = 0;
    // Entries in one list reply at most (0: as many as fit).
    u32 entries_per_page = 0;
    // List requests answered at most after SetOptions; later ones get no reply (-1: all).
    s32 list_replies = -1;
  };

  TestRelay() = default;
  ~TestRelay();

  bool Start(u16 port = 0);
  void Stop();

  void SetOptions(const Options& options);

  u16 GetPort() const { return m_port; }

  // A listing as if a party of that virtual port had published it.
  void AddListing(u16 virtual_port, std::vector<u8> listing);

  // Counts of datagrams received by type (1 to 14) and list requests' indices.
  u32 GetReceivedCount(u8 type) const;
  std::vector<u16> GetListRequestIndices() const;

private:
  struct Party
  {
    SocketAddress source;
    u8 private_ip[4] = {};
    u16 private_port = 0;
  };

  void Run();
  void Handle(const SocketAddress& from, const u8* data, size_t size);
  void SendListReply(const SocketAddress& to, u16 index);

  std::unique_ptr<DatagramSocket> m_socket;
  std::thread m_thread;
  std::atomic_bool m_stop{false};
  u16 m_port = 0;

  mutable std::mutex m_lock;
  Options m_options;
  std::map<u16, Party> m_parties;
  std::map<u16, std::vector<u8>> m_listings;
  u16 m_next_port = 4711;
  u32 m_counts[16] = {};
  std::vector<u16> m_list_indices;
  s32 m_list_replies_sent = 0;
};

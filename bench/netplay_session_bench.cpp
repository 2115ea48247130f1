// Netplay sessions of np_peer processes on 127.0.0.1, paced in real time: a host alone for 600 frames (10 s at
// 60 Hz), the same with one 200 ms stall (which is not caught up), and a host and a joiner with 6 frames of input
// delay. Prints the elapsed time, the frame rate and the spread of the frame intervals that each np_peer reports.
// Then the resynchronisation time of a host with three receivers (two players and a spectator, ENet peers of this
// program): from a reset request until every receiver holds the host's state, and until the session resumes.

#include "common/types.h"

#include "netplay/peer_process.h"

#include <enet/enet.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{

// The name serves as both folder and file: "bootrom" with ".rom" gives bootrom/bootrom.rom under
// QB_TEST_PROGRAMS_DIR.
std::string Program(const char* name, const char* extension)
{
  return std::string(QB_TEST_PROGRAMS_DIR) + "/" + name + "/" + name + extension;
}

std::string Disc()
{
  return std::string(QB_TEST_PROGRAMS_DIR) + "/np_game/disc/np_game.cue";
}

std::string Folder()
{
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable array
  // and not a string literal.
  char folder_template[] = "/tmp/qb_netplay_session_bench_XXXXXX";
  const char* folder = mkdtemp(folder_template);
  return folder ? folder : "/tmp";
}

std::string PacingLine(PeerProcess& peer)
{
  for (const std::string& line : peer.Lines())
  {
    // With position 0, rfind tests only the start of the line, so a line that has this text
    // further in is passed over.
    if (line.rfind("np_peer frames=", 0) == 0)
      return line;
  }
  return "(no pacing line)";
}

int HostedPort(const std::string& line)
{
  const size_t pos = line.find(" port=");
  // The 6 skips the characters of " port=", and atoi stops at the first non-digit. A line without
  // a port gives 0.
  return (pos == std::string::npos) ? 0 : std::atoi(line.c_str() + pos + 6);
}

void HostAlone(const char* title, const std::vector<std::string>& extra)
{
  const std::string dir = Folder();
  PeerProcess host;
  // 601 frames bound 600 intervals, which is 10 s at 60 Hz. The extra arguments go after these.
  std::vector<std::string> args = {"--dir",      dir + "/host", "--bios",      Program("bootrom", ".rom"),
                                   "--game",     Disc(),        "--host",      "0",
                                   "--frames",   "601",         "--no-relay",  "--no-events",
                                   "--deadline", "60",          "--log-level", "2"};
  args.insert(args.end(), extra.begin(), extra.end());
  host.Start(args, dir + "/host.log");
  // One absolute time serves both calls below, so whatever Drain uses up is no longer there for
  // Wait.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  host.Drain(deadline);
  host.Wait(deadline);
  std::printf("%-40s %s\n", title, PacingLine(host).c_str());
}

void TwoPeers()
{
  const std::string dir = Folder();
  PeerProcess host, joiner;
  host.Start({"--dir", dir + "/host", "--bios", Program("bootrom", ".rom"), "--game", Disc(), "--host", "0", "--frames",
              "1200", "--delay", "6", "--seed", "5", "--no-relay", "--deadline", "60", "--log-level", "2"},
             dir + "/host.log");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The joiner can't be started earlier: the port it needs is read from this line of the host's
  // output.
  const std::optional<std::string> hosting = host.WaitFor("netplay hosting", deadline);
  if (!hosting.has_value())
  {
    std::printf("two peers: the host did not start\n");
    return;
  }
  joiner.Start({"--dir", dir + "/joiner", "--bios", Program("bootrom", ".rom"), "--game", Disc(), "--join", "127.0.0.1",
                "--port", std::to_string(HostedPort(*hosting)), "--delay", "6", "--seed", "9", "--no-relay",
                "--deadline", "60", "--log-level", "2"},
               dir + "/joiner.log");
  host.Drain(deadline);
  joiner.Drain(deadline);
  host.Wait(deadline);
  joiner.Wait(deadline);
  std::printf("%-40s %s\n", "two peers, delay 6 (host)", PacingLine(host).c_str());
  std::printf("%-40s %s\n", "two peers, delay 6 (joiner)", PacingLine(joiner).c_str());
}

using Bytes = std::vector<u8>;
using Clock = std::chrono::steady_clock;

// Stores the value lowest byte first, so 272 (0x110) becomes 10 01 00 00. The buffer must already
// hold offset + 4 bytes, as nothing here grows it.
void Put32(Bytes& b, size_t offset, u32 v)
{
  for (int i = 0; i < 4; i++)
    b[offset + i] = static_cast<u8>(v >> (i * 8));
}

u32 Get32(const Bytes& b, size_t offset)
{
  // Each byte is widened to u32 before its shift; left as a promoted int, a top byte of 0x80 or
  // more would be shifted into the sign bit.
  return static_cast<u32>(b[offset]) | (static_cast<u32>(b[offset + 1]) << 8) |
         (static_cast<u32>(b[offset + 2]) << 16) | (static_cast<u32>(b[offset + 3]) << 24);
}

// Every message starts with its type and its total size, these eight bytes included, so size must
// be at least 8. The rest is zero, and callers fill in only the fields that differ.
Bytes Message(u32 type, u32 size)
{
  Bytes b(size, 0);
  Put32(b, 0, type);
  Put32(b, 4, size);
  return b;
}

// One ENet connection to the host, answering the control messages by hand.
struct Receiver
{
  Receiver() = default;
  // The destructor destroys the ENet host, so a copy would destroy it twice. With copying deleted
  // there is no move either, which is why Resync builds its vector at the final size instead of
  // appending.
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  ENetHost* host = nullptr;
  // Belongs to the ENet host and goes away with it, so it is not released separately.
  ENetPeer* peer = nullptr;
  bool connected = false;
  std::deque<Bytes> messages;

  bool Connect(u16 port, Clock::time_point deadline)
  {
    host = enet_host_create(nullptr, 1, 2, 0, 0);
    ENetAddress address = {};
    enet_address_set_host(&address, "127.0.0.1");
    address.port = port;
    // This only begins the handshake; `connected` changes when Service sees the connect event. The
    // loop waits in slices of 10 ms so that it keeps checking the deadline, and a failed create or
    // connect returns false at once.
    peer = host ? enet_host_connect(host, &address, 2, static_cast<u32>(-1)) : nullptr;
    while (peer && !connected && Clock::now() < deadline)
      Service(10);
    return connected;
  }

  void Service(u32 timeout_ms)
  {
    ENetEvent event;
    while (enet_host_service(host, &event, timeout_ms) > 0)
    {
      // Only the first event may be waited for. After it the loop just empties what is already
      // there, or a steady stream of events could stretch one call well past its timeout.
      timeout_ms = 0;
      if (event.type == ENET_EVENT_TYPE_CONNECT)
        connected = true;
      else if (event.type == ENET_EVENT_TYPE_DISCONNECT)
        connected = false;
      else if (event.type == ENET_EVENT_TYPE_RECEIVE)
      {
        // The bytes are copied because the packet is destroyed below. Packets on the other channel
        // are not kept, but must be destroyed as well.
        if (event.channelID == 0)
          messages.emplace_back(event.packet->data, event.packet->data + event.packet->dataLength);
        enet_packet_destroy(event.packet);
      }
    }
  }

  void Send(const Bytes& data)
  {
    enet_peer_send(peer, 0, enet_packet_create(data.data(), data.size(), ENET_PACKET_FLAG_RELIABLE));
    // enet_peer_send only queues the packet. Flushing sends it now, so the measured times don't
    // include a wait for the next Service call.
    enet_host_flush(host);
  }

  // Takes the next message of the type, dropping others before it; empty when none has arrived yet.
  std::optional<Bytes> Take(u32 type)
  {
    while (!messages.empty())
    {
      Bytes m = std::move(messages.front());
      messages.pop_front();
      // The size check comes first, as Get32 reads without a bounds check. Dropped messages are
      // gone for good, so types must be asked for in the order they arrive.
      if (m.size() >= 8 && Get32(m, 0) == type)
        return m;
    }
    return std::nullopt;
  }

  ~Receiver()
  {
    if (host)
      enet_host_destroy(host);
  }
};

// Serves every receiver until each has a message of the type; the messages, or nothing at the deadline.
std::optional<std::vector<Bytes>> WaitForAll(std::span<Receiver> receivers, u32 type, Clock::time_point deadline)
{
  std::vector<std::optional<Bytes>> got(receivers.size());
  while (Clock::now() < deadline)
  {
    bool all = true;
    for (size_t i = 0; i < receivers.size(); i++)
    {
      // A zero timeout keeps one quiet receiver from delaying the others. Those that already have
      // their message are still served, which keeps their ENet acknowledgements going.
      receivers[i].Service(0);
      // Once a receiver has its message nothing more is taken from it, so a later one stays queued
      // for the next WaitForAll.
      if (!got[i].has_value())
        got[i] = receivers[i].Take(type);
      all &= got[i].has_value();
    }
    if (all)
    {
      std::vector<Bytes> out;
      for (std::optional<Bytes>& m : got)
        out.push_back(std::move(*m));
      return out;
    }
    usleep(200);
  }
  return std::nullopt;
}

void Resync()
{
  static constexpr int ROUNDS = 20;
  const std::string dir = Folder();
  PeerProcess host;
  // A million frames would last over four hours at 60 Hz, so the session doesn't run out during
  // the rounds; Kill ends it.
  host.Start({"--dir", dir + "/host", "--bios", Program("bootrom", ".rom"), "--game", Disc(), "--host", "0",
              "--players", "3", "--multitap", "--frames", "1000000", "--no-relay", "--deadline", "120", "--log-level",
              "2"},
             dir + "/host.log");
  const auto deadline = Clock::now() + 110s;
  const std::optional<std::string> hosting = host.WaitFor("netplay hosting", deadline);
  if (!hosting.has_value() || enet_initialize() != 0)
  {
    std::printf("resync: the host did not start\n");
    return;
  }

  // Two players and a spectator join one after the other; each join resynchronises those already in.
  std::vector<Receiver> receivers(3);
  for (size_t i = 0; i < receivers.size(); i++)
  {
    if (!receivers[i].Connect(static_cast<u16>(HostedPort(*hosting)), deadline))
    {
      std::printf("resync: receiver %zu did not connect\n", i);
      return;
    }
    Bytes join = Message(8, 272);
    Put32(join, 8, (i == 2) ? 1u : 0u);
    Put32(join, 12, static_cast<u32>(-1));
    std::memcpy(join.data() + 16, "bench", 5);
    receivers[i].Send(join);
    // Covers the receivers joined so far: one after the first join, three after the last. Each of
    // them has to answer, not just the newcomer.
    const std::span<Receiver> in(receivers.data(), i + 1);
    std::optional<std::vector<Bytes>> resets = WaitForAll(in, 3, deadline);
    if (!resets.has_value())
    {
      std::printf("resync: no reset after join %zu\n", i);
      return;
    }
    for (size_t k = 0; k < in.size(); k++)
    {
      Bytes complete = Message(9, 12);
      // The answer repeats the 32-bit value at offset 8 of the reset that this same receiver got.
      Put32(complete, 8, Get32((*resets)[k], 8));
      in[k].Send(complete);
    }
    if (!WaitForAll(in, 4, deadline).has_value())
    {
      std::printf("resync: no resume after join %zu\n", i);
      return;
    }
  }

  // Each round: the first player asks for a reset; the host saves and sends its state to all three.
  std::vector<double> delivered_ms, resumed_ms;
  size_t state_size = 0;
  for (int round = 0; round < ROUNDS; round++)
  {
    Bytes request = Message(10, 16);
    Put32(request, 12, 2);
    // Both figures count from here, before the request is sent, so resumed_ms includes
    // delivered_ms and is not the time added after it.
    const Clock::time_point start = Clock::now();
    receivers[0].Send(request);
    const std::optional<std::vector<Bytes>> resets = WaitForAll(receivers, 3, deadline);
    if (!resets.has_value())
      break;
    delivered_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    state_size = (*resets)[0].size() - 564;
    for (size_t k = 0; k < receivers.size(); k++)
    {
      Bytes complete = Message(9, 12);
      Put32(complete, 8, Get32((*resets)[k], 8));
      receivers[k].Send(complete);
    }
    // Stopping here leaves one more delivered time than resumed times; the printed round count is
    // that of the resumed ones.
    if (!WaitForAll(receivers, 4, deadline).has_value())
      break;
    resumed_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  host.Kill();
  enet_deinitialize();
  // A resumed time is stored only after a delivered one, so this one check means neither list is
  // empty for the median and maximum below.
  if (resumed_ms.empty())
  {
    std::printf("resync: no round completed\n");
    return;
  }
  // Takes a copy, so sorting leaves the caller's list as it was. An even count gives the upper
  // middle value: of 20 times, the 11th smallest.
  const auto median = [](std::vector<double> v)
  {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("%-40s rounds=%zu state_bytes=%zu message_bytes=%zu delivered_ms=%.2f (max %.2f) resumed_ms=%.2f "
              "(max %.2f)\n",
              "resync, 2 players and a spectator", resumed_ms.size(), state_size, state_size + 564,
              median(delivered_ms), *std::max_element(delivered_ms.begin(), delivered_ms.end()), median(resumed_ms),
              *std::max_element(resumed_ms.begin(), resumed_ms.end()));
}

} // namespace

int main()
{
  HostAlone("host alone, 600 frames", {});
  HostAlone("host alone, 200 ms stall at frame 300", {"--stall", "300:200"});
  TwoPeers();
  Resync();
  return 0;
}

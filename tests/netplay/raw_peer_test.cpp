// Hand-built control packets between a raw ENet peer in the test and an np_peer process, both on 127.0.0.1.
#include "common/md5_digest.h"

#include "core/services/netplay.h"
#include "core/system/system.h"

#include "netplay/peer_process.h"
#include "programs/test_programs.h"
#include "support/temp_dir.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{

using Bytes = std::vector<u8>;
using Clock = std::chrono::steady_clock;

std::string Bios()
{
  return TestPrograms::File("bootrom", ".rom");
}

std::string Disc()
{
  return std::string(QB_TEST_PROGRAMS_DIR) + "/np_game/disc/np_game.cue";
}

void Put32(Bytes& b, size_t offset, u32 v)
{
  for (int i = 0; i < 4; i++)
    b[offset + i] = static_cast<u8>(v >> (i * 8));
}

u32 Get32(const Bytes& b, size_t offset)
{
  return static_cast<u32>(b[offset]) | (static_cast<u32>(b[offset + 1]) << 8) |
         (static_cast<u32>(b[offset + 2]) << 16) | (static_cast<u32>(b[offset + 3]) << 24);
}

Bytes Message(u32 type, u32 size, size_t length = 0)
{
  Bytes b(length ? length : size, 0);
  if (b.size() >= 4)
    Put32(b, 0, type);
  if (b.size() >= 8)
    Put32(b, 4, size);
  return b;
}

Bytes JoinRequest(s32 requested_id, std::string_view nickname, std::string_view password)
{
  Bytes b = Message(8, 272);
  Put32(b, 8, 0);
  Put32(b, 12, static_cast<u32>(requested_id));
  std::memcpy(b.data() + 16, nickname.data(), std::min<size_t>(nickname.size(), 127));
  std::memcpy(b.data() + 144, password.data(), std::min<size_t>(password.size(), 127));
  return b;
}

Bytes Chat(std::string_view text)
{
  Bytes b = Message(12, static_cast<u32>(8 + text.size()));
  std::memcpy(b.data() + 8, text.data(), text.size());
  return b;
}

struct Packet
{
  u8 channel;
  Bytes data;
};

// One ENet host in the test: a client towards an np_peer host, or a host an np_peer joiner connects to.
class RawPeer
{
public:
  explicit RawPeer(bool listen)
  {
    static const bool initialized = (enet_initialize() == 0);
    EXPECT_TRUE(initialized);
    ENetAddress address = {};
    address.host = ENET_HOST_ANY;
    address.port = 0;
    m_host = enet_host_create(listen ? &address : nullptr, 4, 2, 0, 0);
    EXPECT_NE(m_host, nullptr);
  }

  ~RawPeer()
  {
    if (m_host)
      enet_host_destroy(m_host);
  }

  u16 Port() const { return m_host->address.port; }

  bool Connect(u16 port, Clock::time_point deadline)
  {
    ENetAddress address = {};
    enet_address_set_host(&address, "127.0.0.1");
    address.port = port;
    m_peer = enet_host_connect(m_host, &address, 2, static_cast<u32>(-1));
    return m_peer && WaitForConnection(deadline);
  }

  bool WaitForConnection(Clock::time_point deadline)
  {
    while (Clock::now() < deadline)
    {
      if (Service() && m_connected)
        return true;
    }
    return m_connected;
  }

  void Send(const Bytes& data, u8 channel = 0)
  {
    ENetPacket* packet = enet_packet_create(data.data(), data.size(), ENET_PACKET_FLAG_RELIABLE);
    ASSERT_EQ(enet_peer_send(m_peer, channel, packet), 0);
    enet_host_flush(m_host);
  }

  // The next control packet of the given type, serving the connection meanwhile.
  std::optional<Bytes> WaitForMessage(u32 type, Clock::time_point deadline)
  {
    while (Clock::now() < deadline)
    {
      if (std::optional<Bytes> data = Take(type))
        return data;
      Service();
    }
    return std::nullopt;
  }

  // A control packet of the given type among those already received, without serving the connection.
  std::optional<Bytes> Take(u32 type)
  {
    for (auto it = m_received.begin(); it != m_received.end(); ++it)
    {
      if (it->channel == 0 && it->data.size() >= 8 && Get32(it->data, 0) == type)
      {
        Bytes data = std::move(it->data);
        m_received.erase(it);
        return data;
      }
    }
    return std::nullopt;
  }

  bool WaitForDisconnection(Clock::time_point deadline)
  {
    while (m_connected && Clock::now() < deadline)
      Service();
    return !m_connected;
  }

  void Disconnect()
  {
    if (m_peer)
      enet_peer_disconnect(m_peer, 0);
    const auto deadline = Clock::now() + 2s;
    while (m_connected && Clock::now() < deadline)
      Service();
  }

  bool Connected() const { return m_connected; }

private:
  bool Service()
  {
    ENetEvent event;
    if (enet_host_service(m_host, &event, 10) <= 0)
      return false;
    switch (event.type)
    {
    case ENET_EVENT_TYPE_CONNECT:
      m_peer = event.peer;
      m_connected = true;
      break;
    case ENET_EVENT_TYPE_DISCONNECT:
      m_connected = false;
      break;
    case ENET_EVENT_TYPE_RECEIVE:
      m_received.push_back(
          Packet{event.channelID, Bytes(event.packet->data, event.packet->data + event.packet->dataLength)});
      enet_packet_destroy(event.packet);
      break;
    default:
      break;
    }
    return true;
  }

  ENetHost* m_host = nullptr;
  ENetPeer* m_peer = nullptr;
  bool m_connected = false;
  std::vector<Packet> m_received;
};

int HostedPort(const std::string& line)
{
  const size_t pos = line.find(" port=");
  return (pos == std::string::npos) ? 0 : std::atoi(line.c_str() + pos + 6);
}

// A running session: an np_peer host that never closes by itself, a raw spectator Sam (id 5) and then a raw player
// Pia (id 1), both ready.
void StartSessionWithSpectatorAndPlayer(TempDir& dir, PeerProcess& host, RawPeer& spectator, RawPeer& player,
                                        Clock::time_point deadline)
{
  ASSERT_TRUE(host.Start({"--dir", dir.Join("host"), "--bios", Bios(), "--game", Disc(), "--host", "0", "--nick",
                          "Host", "--frames", "1000000", "--no-relay", "--deadline", "60", "--log-level", "5"},
                         dir.Join("host.log")));
  const std::optional<std::string> hosting = host.WaitFor("netplay hosting", deadline);
  ASSERT_TRUE(hosting.has_value()) << host.StderrText();
  const u16 port = static_cast<u16>(HostedPort(*hosting));

  ASSERT_TRUE(spectator.Connect(port, deadline));
  ASSERT_TRUE(spectator.WaitForMessage(0, deadline).has_value());
  Bytes watch = JoinRequest(-1, "Sam", "");
  Put32(watch, 8, 1); // mode: spectator
  spectator.Send(watch);
  const std::optional<Bytes> watching = spectator.WaitForMessage(1, deadline);
  ASSERT_TRUE(watching.has_value());
  ASSERT_EQ(Get32(*watching, 12), 5u);
  ASSERT_TRUE(spectator.WaitForMessage(3, deadline).has_value());
  spectator.Send(Message(9, 12)); // a spectator's cookie is not checked
  ASSERT_TRUE(spectator.WaitForMessage(4, deadline).has_value()) << host.StderrText();

  ASSERT_TRUE(player.Connect(port, deadline));
  ASSERT_TRUE(player.WaitForMessage(0, deadline).has_value());
  player.Send(JoinRequest(-1, "Pia", ""));
  const std::optional<Bytes> joined = player.WaitForMessage(1, deadline);
  ASSERT_TRUE(joined.has_value());
  ASSERT_EQ(Get32(*joined, 12), 1u);
  const std::optional<Bytes> reset = player.WaitForMessage(3, deadline);
  ASSERT_TRUE(reset.has_value());
  Bytes complete = Message(9, 12);
  Put32(complete, 8, Get32(*reset, 8));
  player.Send(complete);
  ASSERT_TRUE(spectator.WaitForMessage(3, deadline).has_value());
  spectator.Send(Message(9, 12));
  ASSERT_TRUE(player.WaitForMessage(4, deadline).has_value()) << host.StderrText();
  ASSERT_TRUE(spectator.WaitForMessage(4, deadline).has_value()) << host.StderrText();
}

bool HasLine(const PeerProcess& peer, std::string_view text)
{
  const std::vector<std::string>& lines = peer.Lines();
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

} // namespace

TEST(RawPeerTest, AHostAnswersWithItsDetailsAndSurvivesMalformedMessages)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  const auto deadline = Clock::now() + 60s;
  PeerProcess host;
  ASSERT_TRUE(host.Start({"--dir", dir.Join("host"), "--bios", Bios(), "--game", Disc(), "--host", "0", "--nick",
                          "Host", "--frames", "1000000", "--no-relay", "--deadline", "60", "--log-level", "5"},
                         dir.Join("host.log")));
  const std::optional<std::string> hosting = host.WaitFor("netplay hosting", deadline);
  ASSERT_TRUE(hosting.has_value()) << host.StderrText();
  const u16 port = static_cast<u16>(HostedPort(*hosting));

  RawPeer raw(false);
  ASSERT_TRUE(raw.Connect(port, deadline));
  const std::optional<Bytes> details = raw.WaitForMessage(0, deadline);
  ASSERT_TRUE(details.has_value());
  const Bytes& d = *details;
  ASSERT_GE(d.size(), 60u);
  EXPECT_EQ(Get32(d, 4), d.size());
  EXPECT_EQ(Get32(d, 8), 3u);  // protocol version
  EXPECT_EQ(Get32(d, 16), 1u); // players
  EXPECT_EQ(Get32(d, 20), 2u); // maximum
  const u32 serial_len = Get32(d, 32), title_len = Get32(d, 36), settings_len = Get32(d, 40);
  ASSERT_EQ(60u + serial_len + title_len + settings_len, d.size());
  EXPECT_EQ(std::string(d.begin() + 60, d.begin() + 60 + serial_len), "NP-GAMEEXE");
  EXPECT_EQ(std::string(d.begin() + 60 + serial_len, d.begin() + 60 + serial_len + title_len), "np_game");
  const std::string settings(d.begin() + 60 + serial_len + title_len, d.end());
  EXPECT_EQ(settings.rfind("Console/Region=", 0), 0u) << settings;
  // The BIOS hash is the MD5 of the boot ROM the host runs.
  const std::vector<u8> rom = TestPrograms::Read("bootrom", ".rom");
  const auto md5 = MD5Digest::HashData(rom);
  EXPECT_TRUE(std::equal(md5.begin(), md5.end(), d.begin() + 44));

  // Requested ids past the slot table, or the host's own, are refused with result 2.
  for (const s32 id : {40, 4, 0})
  {
    raw.Send(JoinRequest(id, "raw", ""));
    const std::optional<Bytes> answer = raw.WaitForMessage(1, deadline);
    ASSERT_TRUE(answer.has_value()) << id;
    EXPECT_EQ(Get32(*answer, 8), 2u) << id;
    EXPECT_EQ(static_cast<s32>(Get32(*answer, 12)), -1) << id;
  }

  // Admitted as player 1: the join answer, then the resynchronisation to the host's state.
  raw.Send(JoinRequest(-1, "raw", ""));
  const std::optional<Bytes> joined = raw.WaitForMessage(1, deadline);
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(Get32(*joined, 8), 0u);
  EXPECT_EQ(Get32(*joined, 12), 1u);
  ASSERT_TRUE(raw.WaitForMessage(2, deadline).has_value());
  const std::optional<Bytes> reset = raw.WaitForMessage(3, deadline);
  ASSERT_TRUE(reset.has_value());
  ASSERT_GE(reset->size(), 564u);
  const u32 cookie = Get32(*reset, 8);
  EXPECT_EQ(Get32(*reset, 12), 2u);
  EXPECT_EQ(Get32(*reset, 560) + 564u, reset->size());
  EXPECT_EQ(static_cast<s16>(reset->at(16 + 6) | (reset->at(16 + 7) << 8)), 0); // host on pad 0
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reset->data() + 16 + 8)), "Host");
  EXPECT_EQ(static_cast<s16>(reset->at(16 + 136 + 6) | (reset->at(16 + 136 + 7) << 8)), 1); // us on pad 1
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reset->data() + 16 + 136 + 8)), "raw");
  EXPECT_EQ(static_cast<s16>(reset->at(16 + 2 * 136 + 6) | (reset->at(16 + 2 * 136 + 7) << 8)), -1); // empty slot
  ASSERT_TRUE(raw.WaitForMessage(5, deadline).has_value());

  struct Case
  {
    Bytes packet;
    u8 channel;
    const char* log; // null: nothing is logged
  };
  Bytes stale = Message(9, 12);
  Put32(stale, 8, cookie + 7);
  const std::string long_text(4096, 'a');
  const std::string too_long_text(4097, 'b');
  const Case cases[] = {
      {Message(9, 4, 4), 0, "Invalid control packet from player 1 of size 4"},
      {Message(9, 4, 12), 0, "Received too-short control packet 9 from player 1 [inner field]"},
      {Message(9, 12, 8), 0, "Received too-short control packet 9 from player 1"},
      {Message(99, 8), 0, "Unhandled control packet 99 from player 1 of size 8"},
      {JoinRequest(-1, "again", ""), 0, "Unhandled control packet 8 from player 1 of size 272"},
      {Message(3, 564), 0, "Dropping reset from non-host player 1"},
      {Message(2, 8), 0, "Dropping Pre-reset from non-host player 1"},
      {Message(6, 16), 0, "Received unexpected drop player from player 1"},
      {Message(0, 60), 0, "Received unexpected connect response from player 1"},
      {Message(4, 8), 0, "Received unexpected resume session from player 1"},
      {Message(7, 12), 0, "Received unexpected close session from player 1"},
      {Message(12, 1000, 20), 0, "Received too-short control packet 12 from player 1 [inner field]"},
      {Message(12, 8), 0, nullptr},
      {stale, 0, "Incorrect reset cookie sent from player 1"},
      // No rollback session runs while the host waits for this player: an expected packet, not an error.
      {Bytes(20, 0x55), 1, nullptr},
      {Chat(long_text), 0, nullptr},
      {Chat(too_long_text), 0, "Dropping a chat line of 4097 bytes from player 1: longer than 4096 bytes"},
  };
  for (const Case& c : cases)
    raw.Send(c.packet, c.channel);
  raw.Send(Chat("end"));
  ASSERT_TRUE(host.WaitForLog("Netplay: raw: end\n", deadline).has_value()) << host.StderrText();
  const std::string log = host.StderrText();
  for (const Case& c : cases)
  {
    if (c.log)
    {
      EXPECT_NE(log.find(c.log), std::string::npos) << c.log;
    }
  }
  // A chat line of 4 KiB shows whole, a longer one not at all; the empty one gives no line.
  EXPECT_NE(log.find("Netplay: raw: " + long_text + "\n"), std::string::npos);
  EXPECT_EQ(log.find("Netplay: raw: b"), std::string::npos);
  EXPECT_EQ(log.find("Netplay: raw: \n"), std::string::npos);
  EXPECT_EQ(log.find("Failed to process GGPO packet!"), std::string::npos) << log;

  // The right cookie completes the resynchronisation; leaving afterwards drops the player and the host goes on (it
  // closes only at a frame it runs). The host is closed by the test, not by a frame count that it could reach alone
  // before a slow client joined or left.
  Bytes complete = Message(9, 12);
  Put32(complete, 8, cookie);
  raw.Send(complete);
  ASSERT_TRUE(raw.WaitForMessage(4, deadline).has_value()) << host.StderrText();
  // In the rollback session, a packet too short for a header is a real decode failure.
  raw.Send(Bytes(3, 0x55), 1);
  EXPECT_TRUE(host.WaitForLog("Failed to process GGPO packet!", deadline).has_value()) << host.StderrText();
  raw.Disconnect();
  EXPECT_TRUE(host.WaitFor("netplay player-left nick=raw player=2", deadline).has_value()) << host.StderrText();
  host.RequestClose();
  host.Drain(deadline);
  EXPECT_EQ(host.Wait(deadline), 0) << host.StderrText();
  EXPECT_TRUE(HasLine(host, "netplay stopped"));
}

TEST(RawPeerTest, AJoinerRefusesForgedOrForeignAnswers)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  const std::vector<u8> rom = TestPrograms::Read("bootrom", ".rom");
  const auto bios_md5 = MD5Digest::HashData(rom);

  // A connect response with the given versions and BIOS hash, and lengths that may overrun the packet.
  const auto details = [](u32 protocol, u32 state_version, const u8* bios_hash, u32 serial_len)
  {
    Bytes b = Message(0, 60 + 4, 60 + 4);
    Put32(b, 8, protocol);
    Put32(b, 12, state_version);
    Put32(b, 32, serial_len);
    std::memcpy(b.data() + 44, bios_hash, 16);
    std::memcpy(b.data() + 60, "ABCD", 4);
    return b;
  };
  std::array<u8, 16> unknown_bios;
  unknown_bios.fill(0x11);
  constexpr u32 PROTOCOL = Netplay::PROTOCOL_VERSION;
  constexpr u32 STATE = System::SAVE_STATE_VERSION;

  struct Case
  {
    const char* name;
    std::vector<Bytes> packets;
    std::vector<const char*> logs;
  };
  Bytes join_40 = Message(1, 16);
  Put32(join_40, 12, 40);
  Bytes short_join = Message(1, 8, 16);
  const Case cases[] = {
      {"lengths",
       {details(PROTOCOL, STATE, bios_md5.data(), 5000), short_join, details(PROTOCOL - 1, STATE, bios_md5.data(), 4)},
       {"Received too-short control packet 0 from player 0 [inner field]",
        "Received too-short control packet 1 from player 0 [inner field]",
        "Netplay Error: Cannot join session: the host runs a different Quellbrook version."}},
      {"state version",
       {details(PROTOCOL, STATE - 1, bios_md5.data(), 4)},
       {"Netplay Error: Cannot join session: the host runs a different Quellbrook version."}},
      {"bios",
       {details(PROTOCOL, STATE, unknown_bios.data(), 4)},
       {"Netplay Error: Cannot join session: Unable to find BIOS with hash 11111111111111111111111111111111."}},
      {"player id", {join_40}, {"Netplay Error: Connection rejected by server with error code 2"}},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto deadline = Clock::now() + 30s;
    RawPeer raw(true);
    PeerProcess joiner;
    ASSERT_TRUE(joiner.Start({"--dir", dir.Join(c.name), "--bios", Bios(), "--game", Disc(), "--join", "127.0.0.1",
                              "--port", std::to_string(raw.Port()), "--no-relay", "--deadline", "30"},
                             dir.Join(std::string(c.name) + ".log")));
    ASSERT_TRUE(raw.WaitForConnection(deadline)) << joiner.StderrText();
    for (const Bytes& packet : c.packets)
      raw.Send(packet);
    for (const char* text : c.logs)
      EXPECT_TRUE(joiner.WaitForLog(text, deadline).has_value()) << text << "\n" << joiner.StderrText();
    joiner.Drain(deadline);
    EXPECT_EQ(joiner.Wait(deadline), 0) << joiner.StderrText();
  }
}

TEST(RawPeerTest, ASpectatorIsReadyWithAnyCookieAndItsDepartureResyncsALoneHost)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  const auto deadline = Clock::now() + 60s;
  PeerProcess host;
  ASSERT_TRUE(host.Start({"--dir", dir.Join("host"), "--bios", Bios(), "--game", Disc(), "--host", "0", "--nick",
                          "Host", "--frames", "1000000", "--no-relay", "--deadline", "60", "--log-level", "5"},
                         dir.Join("host.log")));
  const std::optional<std::string> hosting = host.WaitFor("netplay hosting", deadline);
  ASSERT_TRUE(hosting.has_value()) << host.StderrText();

  RawPeer raw(false);
  ASSERT_TRUE(raw.Connect(static_cast<u16>(HostedPort(*hosting)), deadline));
  ASSERT_TRUE(raw.WaitForMessage(0, deadline).has_value());
  Bytes join = JoinRequest(-1, "raw", "");
  Put32(join, 8, 1); // mode: spectator
  raw.Send(join);
  const std::optional<Bytes> joined = raw.WaitForMessage(1, deadline);
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(Get32(*joined, 8), 0u);
  EXPECT_EQ(Get32(*joined, 12), 5u);
  const std::optional<Bytes> reset = raw.WaitForMessage(3, deadline);
  ASSERT_TRUE(reset.has_value());

  // A cookie that is not the host's counts for a spectator.
  Bytes complete = Message(9, 12);
  Put32(complete, 8, Get32(*reset, 8) + 1000);
  raw.Send(complete);
  ASSERT_TRUE(raw.WaitForMessage(4, deadline).has_value()) << host.StderrText();
  EXPECT_TRUE(host.WaitForLog("Spectator 5 is now reset and ready", deadline).has_value());
  EXPECT_EQ(host.StderrText().find("Incorrect reset cookie"), std::string::npos);

  // A spectator's chat line shows on the host without a nickname.
  raw.Send(Chat("hey"));
  EXPECT_TRUE(host.WaitForLog("Netplay: : hey\n", deadline).has_value()) << host.StderrText();

  // The only spectator of a host without players leaves: the host resynchronises and goes on alone (the test closes
  // it once it has resumed, rather than a frame count that it could reach before the spectator left).
  raw.Disconnect();
  const std::optional<size_t> left =
      host.WaitForLog("Spectator raw left the session: Disconnected from host", deadline);
  ASSERT_TRUE(left.has_value()) << host.StderrText();
  const std::optional<size_t> resync = host.WaitForLog("Pre-Resetting...", deadline, *left);
  ASSERT_TRUE(resync.has_value()) << host.StderrText();
  EXPECT_TRUE(host.WaitForLog("All players and spectators synchronized, resuming!", deadline, *resync).has_value())
      << host.StderrText();
  host.RequestClose();
  host.Drain(deadline);
  EXPECT_EQ(host.Wait(deadline), 0) << host.StderrText();
  EXPECT_TRUE(HasLine(host, "netplay stopped"));
}

TEST(RawPeerTest, AClosingHostDropsItsSpectatorAtOnceAndWaitsForItsPlayerOnlyUpToTheLimit)
{
  QB_REQUIRE_TEST_PROGRAMS();
  static constexpr const char* limit_log = "Player 1 did not disconnect within 3 seconds";
  for (const bool acknowledges : {false, true})
  {
    SCOPED_TRACE(acknowledges ? "the player disconnects" : "the player stays silent");
    TempDir dir;
    const auto deadline = Clock::now() + 60s;
    PeerProcess host;
    RawPeer spectator(false);
    RawPeer player(false);
    ASSERT_NO_FATAL_FAILURE(StartSessionWithSpectatorAndPlayer(dir, host, spectator, player, deadline));

    host.RequestClose();
    const std::optional<Bytes> close = player.WaitForMessage(7, deadline);
    ASSERT_TRUE(close.has_value()) << host.StderrText();
    EXPECT_EQ(Get32(*close, 8), 0u); // HostRequest

    // The spectator gets the message too, and then is let go while the host still waits for its player.
    const std::optional<Bytes> spectator_close = spectator.WaitForMessage(7, deadline);
    ASSERT_TRUE(spectator_close.has_value()) << host.StderrText();
    EXPECT_EQ(Get32(*spectator_close, 8), 0u);
    EXPECT_TRUE(spectator.WaitForDisconnection(deadline));
    const std::string log_then = host.StderrText();
    EXPECT_EQ(log_then.find(limit_log), std::string::npos) << log_then;
    EXPECT_EQ(log_then.find("Player 1 disconnected, closing now"), std::string::npos) << log_then;

    // A silent player is served no more: neither the message nor the host's disconnection gets an answer.
    if (acknowledges)
      player.Disconnect();

    host.Drain(deadline);
    EXPECT_EQ(host.Wait(deadline), 0) << host.StderrText();
    EXPECT_TRUE(HasLine(host, "np_peer after-session system=running"));
    const std::string log = host.StderrText();
    if (acknowledges)
    {
      EXPECT_NE(log.find("Player 1 disconnected, closing now"), std::string::npos) << log;
      EXPECT_EQ(log.find(limit_log), std::string::npos) << log;
    }
    else
    {
      EXPECT_NE(log.find(limit_log), std::string::npos) << log;
    }
  }
}

TEST(RawPeerTest, ASpectatorsChatReachesOnlyTheHost)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  const auto deadline = Clock::now() + 60s;
  PeerProcess host;
  RawPeer spectator(false);
  RawPeer player(false);
  ASSERT_NO_FATAL_FAILURE(StartSessionWithSpectatorAndPlayer(dir, host, spectator, player, deadline));

  spectator.Send(Chat("hey"));
  ASSERT_TRUE(host.WaitForLog("Netplay: : hey\n", deadline).has_value()) << host.StderrText();
  player.Send(Chat("ho"));
  ASSERT_TRUE(host.WaitForLog("Netplay: Pia: ho\n", deadline).has_value()) << host.StderrText();

  // Channel 0 keeps its order: a chat the host passed on would reach the player before the close.
  host.RequestClose();
  ASSERT_TRUE(player.WaitForMessage(7, deadline).has_value()) << host.StderrText();
  EXPECT_FALSE(player.Take(12).has_value());
  player.Disconnect();
  host.Drain(deadline);
  EXPECT_EQ(host.Wait(deadline), 0) << host.StderrText();
}

// Pia leaves after the host's state arrives, before she says she is ready: the host lets go of her slot at once (ENet
// gives the freed connection object to the next joiner), drops her without waiting for its time-out, and Dan, who
// joins next, plays in step with the host. Its np_peer processes run unpaced: their time-outs keep the real clock.
TEST(RawPeerTest, APlayerWhoLeavesDuringAResyncFreesTheSlotForTheNextJoiner)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  const auto deadline = Clock::now() + 90s;
  PeerProcess host;
  ASSERT_TRUE(host.Start(
      {"--dir",  dir.Join("host"), "--bios",     Bios(),       "--game",   Disc(),        "--host", "0",
       "--nick", "Host",           "--players",  "2",          "--frames", "1000000",     "--seed", "5",
       "--hash", "60,120",         "--no-relay", "--deadline", "90",       "--log-level", "5",      "--unpaced"},
      dir.Join("host.log")));
  const std::optional<std::string> hosting = host.WaitFor("netplay hosting", deadline);
  ASSERT_TRUE(hosting.has_value()) << host.StderrText();
  const u16 port = static_cast<u16>(HostedPort(*hosting));

  {
    RawPeer pia(false);
    ASSERT_TRUE(pia.Connect(port, deadline));
    ASSERT_TRUE(pia.WaitForMessage(0, deadline).has_value());
    pia.Send(JoinRequest(-1, "Pia", ""));
    const std::optional<Bytes> joined = pia.WaitForMessage(1, deadline);
    ASSERT_TRUE(joined.has_value());
    ASSERT_EQ(Get32(*joined, 12), 1u);
    ASSERT_TRUE(pia.WaitForMessage(3, deadline).has_value());
    pia.Disconnect();
  }
  ASSERT_TRUE(host.WaitForLog("Pia left the session: Disconnected from host", deadline).has_value())
      << host.StderrText();

  PeerProcess dan;
  ASSERT_TRUE(
      dan.Start({"--dir",      dir.Join("dan"),      "--bios",     Bios(), "--game", Disc(), "--join", "127.0.0.1",
                 "--port",     std::to_string(port), "--nick",     "Dan",  "--seed", "9",    "--hash", "60,120",
                 "--no-relay", "--unpaced",          "--deadline", "90"},
                dir.Join("dan.log")));
  ASSERT_TRUE(dan.WaitFor("netplay joined player=2", deadline).has_value()) << host.StderrText() << dan.StderrText();
  // The host's hash lines after Dan's arrival are those of the session with him.
  ASSERT_TRUE(host.WaitFor("netplay player-joined nick=Dan player=2", deadline).has_value()) << host.StderrText();
  ASSERT_TRUE(host.WaitFor("hash frame=120 ", deadline).has_value()) << host.StderrText();
  ASSERT_TRUE(dan.WaitFor("hash frame=120 ", deadline).has_value()) << dan.StderrText();
  host.RequestClose();
  host.Drain(deadline);
  dan.Drain(deadline);
  EXPECT_EQ(host.Wait(deadline), 0) << host.StderrText();
  EXPECT_EQ(dan.Wait(deadline), 0) << dan.StderrText();

  const auto last_hashes = [](const PeerProcess& peer)
  {
    std::map<int, std::string> hashes;
    for (const std::string& line : peer.Lines())
    {
      int frame = 0;
      char value[32] = {};
      if (std::sscanf(line.c_str(), "hash frame=%d ram=%31s", &frame, value) == 2)
        hashes[frame] = value;
    }
    return hashes;
  };
  const std::map<int, std::string> host_hashes = last_hashes(host);
  EXPECT_EQ(host_hashes.size(), 2u);
  EXPECT_EQ(last_hashes(dan), host_hashes);
  const std::string log = host.StderrText();
  EXPECT_EQ(log.find("Unhandled control packet 8"), std::string::npos) << log;
  // The host's limit of 30 s for a resynchronisation was never reached (its own clock; Dan's boot, slow under a
  // sanitizer, does not count).
  EXPECT_EQ(log.find("Reset timeout"), std::string::npos) << log;
  EXPECT_EQ(log.find("didn't connect in time"), std::string::npos) << log;
  EXPECT_NE(log.find("Deferring disconnection from 1 while synchronizing"), std::string::npos) << log;
}

// Raw newcomers join a session of an np_peer host and np_peer Bob and leave again: Bob names each one from the
// host's reset message before their connection to him is up, and everybody counts players from 1, as the events do.
TEST(RawPeerTest, PlayersAlreadyInTheSessionNameTheNewcomerAndCountPlayersFromOne)
{
  QB_REQUIRE_TEST_PROGRAMS();
  TempDir dir;
  const auto deadline = Clock::now() + 120s;
  PeerProcess host, bob;
  ASSERT_TRUE(
      host.Start({"--dir", dir.Join("host"), "--bios", Bios(), "--game", Disc(), "--host", "0", "--nick", "Host",
                  "--players", "4", "--multitap", "--frames", "1000000", "--no-relay", "--deadline", "120"},
                 dir.Join("host.log")));
  const std::optional<std::string> hosting = host.WaitFor("netplay hosting", deadline);
  ASSERT_TRUE(hosting.has_value()) << host.StderrText();
  const u16 port = static_cast<u16>(HostedPort(*hosting));
  ASSERT_TRUE(bob.Start({"--dir", dir.Join("bob"), "--bios", Bios(), "--game", Disc(), "--join", "127.0.0.1", "--port",
                         std::to_string(port), "--nick", "Bob", "--multitap", "--no-relay", "--deadline", "120"},
                        dir.Join("bob.log")));
  ASSERT_TRUE(bob.WaitFor("netplay joined player=2", deadline).has_value()) << bob.StderrText();
  ASSERT_TRUE(host.WaitFor("netplay player-joined nick=Bob player=2", deadline).has_value()) << host.StderrText();
  EXPECT_TRUE(bob.WaitForLog("Netplay: Bob is joining the session as player 2.", deadline).has_value());
  EXPECT_TRUE(host.WaitForLog("Netplay: Bob is joining the session as player 2.", deadline).has_value());

  struct Case
  {
    s32 requested_id;
    const char* nick;
    const char* event; // the "player-joined" and "player-left" events' pairs
    const char* message;
  };
  const Case cases[] = {
      {-1, "Cid", "nick=Cid player=3", "Cid is joining the session as player 3."},
      {3, "Dee", "nick=Dee player=4", "Dee is joining the session as player 4."},
      {-1, "Eve Ann", "nick=Eve%20Ann player=3", "Eve Ann is joining the session as player 3."},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.nick);
    {
      RawPeer newcomer(false);
      ASSERT_TRUE(newcomer.Connect(port, deadline));
      ASSERT_TRUE(newcomer.WaitForMessage(0, deadline).has_value());
      newcomer.Send(JoinRequest(c.requested_id, c.nick, ""));
      ASSERT_TRUE(newcomer.WaitForMessage(3, deadline).has_value()) << host.StderrText();
      for (PeerProcess* p : {&bob, &host})
      {
        EXPECT_TRUE(p->WaitFor(std::string("netplay player-joined ") + c.event, deadline).has_value())
            << p->StderrText();
        EXPECT_TRUE(p->WaitForLog(std::string("Netplay: ") + c.message, deadline).has_value()) << p->StderrText();
      }
      newcomer.Disconnect();
    }
    for (PeerProcess* p : {&host, &bob})
      EXPECT_TRUE(p->WaitFor(std::string("netplay player-left ") + c.event, deadline).has_value()) << p->StderrText();
  }
  host.RequestClose();
  host.Drain(deadline);
  bob.Drain(deadline);
  EXPECT_EQ(host.Wait(deadline), 0) << host.StderrText();
  EXPECT_EQ(bob.Wait(deadline), 0) << bob.StderrText();
  EXPECT_EQ(bob.StderrText().find("netplay player-joined nick= "), std::string::npos);
}

/*
 * Drives the relay client, the listing codec, the session list and the lobby over loopback
 * sockets, with time taken from a clock that the tests move. Some tests play the relay themselves
 * on a raw socket: AttachToRawRelay learns the client's address from its register datagram, after
 * which replies are written byte by byte. Others use TestRelay, whose options make it silent,
 * split its list into pages or stop its replies. The client is pumped with Poll and Wait between
 * the steps. The lobby fixture builds on the relay fixture and adds refresh workers on threads of
 * their own, which have to end before the relay and the settings they use go away.
 */
#include "core/services/netplay_relay.h"

#include "common/error.h"
#include "common/memory_settings_interface.h"

#include "util/sockets.h"

#include "core/services/netplay.h"
#include "core/system/host.h"
#include "core/system/system.h"
#include "core/ui/game_list.h"

#include "support/log_recorder.h"
#include "support/test_relay.h"

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

// A clock the tests move by hand; each read may also step it, so that waits on it end quickly.
std::atomic<Common::Timer::Value> s_now{1};
// Zero freezes time between calls to Advance. With 100 ms per read, 20 reads are enough to pass 2
// seconds. Both values are atomic because lobby workers read the clock from their own threads.
std::atomic<Common::Timer::Value> s_step{0};

// fetch_add returns the old value, so the step is added once more to return the time after it.
Common::Timer::Value TestClock()
{
  return s_now.fetch_add(s_step.load()) + s_step.load();
}

void Advance(double seconds)
{
  s_now.fetch_add(Common::Timer::ConvertSecondsToValue(seconds));
}

// Port 0 lets the system choose a free port when a socket is bound to the address.
NetplayRelay::Address Loopback(u16 port)
{
  NetplayRelay::Address a;
  a.ip[0] = 127;
  a.ip[3] = 1;
  a.port = port;
  return a;
}

// The test sockets are bound to port 0, so the real port has to be asked for afterwards.
u16 PortOf(const DatagramSocket& socket)
{
  u8 ip[4];
  u16 port = 0;
  socket.GetLocalAddress().GetIPv4(ip, &port);
  return port;
}

// Four letters and the type form the 5-byte header. Virtual ports follow it with the high byte
// first, so 4711 is 0x12, 0x67.
std::vector<u8> Datagram(u8 type, std::initializer_list<u8> rest = {})
{
  std::vector<u8> out = {'Q', 'B', 'R', 'L', type};
  out.insert(out.end(), rest);
  return out;
}

// Reads one datagram within the time-out, passing over keep-alives; empty when none came.
std::vector<u8> ReceiveSkippingKeepAlives(DatagramSocket& socket)
{
  std::vector<u8> buffer(8192);
  while (socket.WaitForData(2000))
  {
    const ssize_t len = socket.ReceiveFrom(buffer, nullptr);
    // A keep-alive is type 5 with nothing after the header. Passing over one starts the time-out
    // afresh.
    if (len == 5 && buffer[4] == 5)
      continue;
    // A failed read gives an empty vector, the same as a time-out.
    buffer.resize(len > 0 ? static_cast<size_t>(len) : 0);
    return buffer;
  }
  return {};
}

// Reads one datagram within the time-out; empty when none came.
std::vector<u8> Receive(DatagramSocket& socket, SocketAddress* from = nullptr, u32 timeout_ms = 2000)
{
  std::vector<u8> buffer(8192);
  if (!socket.WaitForData(timeout_ms))
    return {};
  const ssize_t len = socket.ReceiveFrom(buffer, from);
  buffer.resize(len > 0 ? static_cast<size_t>(len) : 0);
  return buffer;
}

// Gives each test a fresh clock, its own settings layer and an initialized ENet, and puts the
// former settings layer back afterwards.
class NetplayRelayTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_EQ(enet_initialize(), 0);
    // Reset before the clock is installed, so that no step left by an earlier test makes time run
    // in this one.
    s_now.store(1);
    s_step.store(0);
    NetplayRelay::Internal::SetClock(&TestClock);
    m_old_base = Host::Internal::GetBaseSettingsLayer();
    Host::Internal::ClearBaseSettingsLayer();
    Host::Internal::SetBaseSettingsLayer(&m_settings);
  }

  void TearDown() override
  {
    // The client was attached to m_enet, so it has to let go before the host is destroyed below.
    NetplayRelay::Detach();
    NetplayRelay::Internal::SetClock(nullptr);
    Host::Internal::ClearBaseSettingsLayer();
    // There may have been no layer before the test, and then none is put back.
    if (m_old_base)
      Host::Internal::SetBaseSettingsLayer(m_old_base);
    if (m_enet)
      enet_host_destroy(m_enet);
    enet_deinitialize();
  }

  // An ENet host on the loopback address that the forwarders deliver to; its socket is read raw.
  ENetHost* MakeEnetHost()
  {
    // The zeroed port lets the system pick one, so that tests do not compete for a fixed port.
    ENetAddress address = {};
    enet_address_set_host_ip(&address, "127.0.0.1");
    // Room for four peers with two channels each; the zeros mean no bandwidth limits.
    m_enet = enet_host_create(&address, 4, 2, 0, 0);
    return m_enet;
  }

  // Each round lets the client forward for 10 ms and then looks at the socket, so the time-out is
  // really a number of rounds: 100 gives ten. ENet makes the sockets of its hosts non-blocking, so
  // a look with nothing waiting returns at once.
  std::vector<u8> ReceiveAtEnet(u32 timeout_ms = 2000)
  {
    for (u32 waited = 0; waited < timeout_ms; waited += 10)
    {
      NetplayRelay::Wait(10);
      std::vector<u8> buffer(8192);
      ENetBuffer eb = {buffer.data(), buffer.size()};
      ENetAddress from;
      const int len = enet_socket_receive(m_enet->socket, &from, &eb, 1);
      if (len > 0)
      {
        buffer.resize(static_cast<size_t>(len));
        return buffer;
      }
    }
    return {};
  }

  // A raw socket as the relay: attaches the client to it and reads the register datagram.
  void AttachToRawRelay()
  {
    m_relay = DatagramSocket::Create(Loopback(0).ToSocketAddress(), nullptr);
    ASSERT_TRUE(m_relay);
    Error error;
    ASSERT_TRUE(NetplayRelay::Attach(MakeEnetHost(), "127.0.0.1:" + std::to_string(PortOf(*m_relay)), &error))
        << error.GetDescription();
    // Also records where the client sends from, which SendFromRelay needs as its target.
    const std::vector<u8> reg = Receive(*m_relay, &m_client);
    // The header and six more bytes.
    ASSERT_EQ(reg.size(), 11u);
    EXPECT_EQ(reg[4], 1);
  }

  // Works only after AttachToRawRelay, which fills both m_relay and m_client.
  void SendFromRelay(const std::vector<u8>& datagram) { m_relay->SendTo(m_client, datagram); }

  MemorySettingsInterface m_settings;
  SettingsInterface* m_old_base = nullptr;
  // Destroyed in TearDown. There is room for one host per test, since a second MakeEnetHost would
  // overwrite the pointer.
  ENetHost* m_enet = nullptr;
  std::unique_ptr<DatagramSocket> m_relay;
  SocketAddress m_client;
};

TEST(NetplayRelayAddressTest, ThePortAfterTheLastColonIsChecked)
{
  struct Case
  {
    const char* text;
    bool ok;
    u16 port;
  };
  // Without a colon the port is 31210. After one, leading digits are needed and must give 1 to
  // 65535, so "x1" and 70000 fail. Leading zeros and text after the digits do no harm: "00031210x"
  // is 31210.
  static constexpr Case cases[] = {
      {"127.0.0.1:0", false, 0},
      {"127.0.0.1:70000", false, 0},
      {"127.0.0.1:", false, 0},
      {"127.0.0.1:x1", false, 0},
      {"127.0.0.1:00031210x", true, 31210},
      {"127.0.0.1", true, 31210},
      {"127.0.0.1:65535", true, 65535},
      {"127.0.0.1:1", true, 1},
  };
  for (const Case& c : cases)
  {
    NetplayRelay::Address address;
    Error error;
    EXPECT_EQ(NetplayRelay::ResolveRelayAddress(c.text, &address, &error), c.ok) << c.text;
    if (c.ok)
    {
      EXPECT_EQ(address, Loopback(c.port)) << c.text;
    }
    else
    {
      EXPECT_EQ(error.GetDescription(), "Invalid relay server port.") << c.text;
    }
  }

  Error error;
  NetplayRelay::Address address;
  // The port is fine here, so the error is about the missing host name.
  EXPECT_FALSE(NetplayRelay::ResolveRelayAddress(":31210", &address, &error));
  EXPECT_EQ(error.GetDescription(), "Could not resolve the relay server.");
}

TEST(NetplayListingTest, FieldsAreCutToTheirCapsAndDecodeBack)
{
  NetplayListing::Listing listing;
  listing.state_version = 94;
  // 258 does not fit in the single byte that carries the players, so 2 comes back.
  listing.players = 0x102;
  listing.max_players = 4;
  listing.has_password = true;
  listing.nickname = std::string(40, 'n');
  listing.game_title = std::string(200, 't');
  listing.game_serial = std::string(20, 's');
  listing.program_version = std::string(60, 'v');

  const std::vector<u8> bytes = NetplayListing::Encode(listing);
  // 11 fixed bytes, four length bytes and the capped texts: 11 + 4 + 32 + 96 + 16 + 48 = 207.
  EXPECT_EQ(bytes.size(), 207u);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(bytes[4], 94);
  EXPECT_EQ(bytes[8], 2); // low 8 bits of the players
  EXPECT_EQ(bytes[10], 1);
  // Each text follows a byte with its length after cutting, here 32 rather than 40. The title's
  // length byte is therefore at 11 + 1 + 32 = 44.
  EXPECT_EQ(bytes[11], 32);
  EXPECT_EQ(bytes[11 + 1 + 32], 96);

  const std::optional<NetplayListing::Listing> back = NetplayListing::Decode(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->nickname, std::string(32, 'n'));
  EXPECT_EQ(back->game_title.size(), 96u);
  EXPECT_EQ(back->game_serial.size(), 16u);
  EXPECT_EQ(back->program_version.size(), 48u);
  EXPECT_EQ(back->players, 2u);
  EXPECT_TRUE(back->has_password);
}

TEST(NetplayListingTest, TheVersionIsOptionalButTheFirstThreeStringsAreNot)
{
  NetplayListing::Listing listing;
  listing.state_version = 94;
  listing.nickname = "Bob";
  listing.game_title = "Demo";
  listing.game_serial = "SLUS-00001";
  listing.program_version = "v1";
  std::vector<u8> bytes = NetplayListing::Encode(listing);
  // The fixed part, then the nickname, title and serial, each with its length byte: 31.
  const size_t serial_end = 11 + 4 + 5 + 11;

  // Ends right after the serial: valid, with an empty version; the version cut short is also just missing.
  for (const size_t size : {serial_end, serial_end + 2})
  {
    // With two bytes more, the version's length says 2 but only its "v" is there, so the whole
    // version is dropped and not shortened.
    const std::optional<NetplayListing::Listing> cut = NetplayListing::Decode(std::span<const u8>(bytes.data(), size));
    ASSERT_TRUE(cut.has_value()) << size;
    EXPECT_EQ(cut->game_serial, "SLUS-00001");
    EXPECT_EQ(cut->program_version, "");
  }

  // Ends inside the title, inside a number, or before the serial's bytes: nothing.
  for (const size_t size : {size_t{0}, size_t{6}, size_t{11 + 4 + 3}, serial_end - 1})
    EXPECT_FALSE(NetplayListing::Decode(std::span<const u8>(bytes.data(), size)).has_value()) << size;

  // Only bit 0 of the flags byte is the password; bytes after the last field are ignored.
  bytes[10] = 0xFE;
  bytes.push_back(0xAA);
  const std::optional<NetplayListing::Listing> flags = NetplayListing::Decode(bytes);
  ASSERT_TRUE(flags.has_value());
  // 0xFE sets every bit except bit 0.
  EXPECT_FALSE(flags->has_password);
  EXPECT_EQ(flags->program_version, "v1");
}

TEST_F(NetplayRelayTest, RegistrationRepeatsUntilAnsweredThenKeepsAlive)
{
  TestRelay relay;
  relay.SetOptions({.silent = true});
  ASSERT_TRUE(relay.Start());
  ScopedLogRecorder log;

  Error error;
  ASSERT_TRUE(NetplayRelay::Attach(MakeEnetHost(), "127.0.0.1:" + std::to_string(relay.GetPort()), &error));
  // Pumps the client until the relay has counted enough datagrams of the type, for at most 200
  // rounds. The test clock stands still meanwhile, so waiting cannot make another repeat due.
  const auto wait_count = [&](u8 type, u32 count)
  {
    for (int i = 0; i < 200 && relay.GetReceivedCount(type) < count; i++)
      NetplayRelay::Wait(10);
    return relay.GetReceivedCount(type);
  };
  EXPECT_EQ(wait_count(1, 1), 1u);

  // Unanswered: once more after 1 s, not before.
  Advance(0.9);
  NetplayRelay::Poll();
  // Gives a register sent too early the time to arrive, so that the count below would show it.
  NetplayRelay::Wait(30);
  EXPECT_EQ(relay.GetReceivedCount(1), 1u);
  Advance(0.1);
  EXPECT_EQ(wait_count(1, 2), 2u);
  // The client has no virtual port until the relay has answered.
  EXPECT_FALSE(NetplayRelay::GetVirtualPort().has_value());

  // The relay answers from here on, so the register that falls due after the next second is the
  // one that succeeds.
  relay.SetOptions({});
  Advance(1.0);
  NetplayRelay::Poll();
  for (int i = 0; i < 200 && !NetplayRelay::GetVirtualPort().has_value(); i++)
    NetplayRelay::Wait(10);
  ASSERT_EQ(NetplayRelay::GetVirtualPort(), 4711);
  EXPECT_TRUE(log.Contains("Registered with relay, virtual port 4711."));

  // Registered: no more registers, a keep-alive 5 s after the last datagram.
  const u32 registers = relay.GetReceivedCount(1);
  Advance(4.9);
  NetplayRelay::Poll();
  NetplayRelay::Wait(30);
  EXPECT_EQ(relay.GetReceivedCount(5), 0u);
  Advance(0.1);
  EXPECT_EQ(wait_count(5, 1), 1u);
  EXPECT_EQ(relay.GetReceivedCount(1), registers);
}

TEST_F(NetplayRelayTest, TheFirstDatagramToAPartyAsksForAnIntroductionThenGoesThroughTheRelay)
{
  // The raw relay does not answer the register in this test; data for a party is passed on all the
  // same.
  AttachToRawRelay();
  ScopedLogRecorder log;

  ENetAddress forwarder;
  // The forwarder is a local address that stands for the party: what ENet sends there goes to
  // virtual port 4711.
  ASSERT_TRUE(NetplayRelay::GetSessionAddress(4711, &forwarder));
  // The forwarder names its party's virtual port; any other address names none.
  EXPECT_EQ(NetplayRelay::GetVirtualPortOfAddress(forwarder), 4711);
  ENetAddress elsewhere = forwarder;
  elsewhere.port = static_cast<u16>(forwarder.port + 1);
  EXPECT_FALSE(NetplayRelay::GetVirtualPortOfAddress(elsewhere).has_value());
  ENetBuffer payload = {const_cast<char*>("enet"), 4};
  // Sent from ENet's own socket, the way ENet itself would address the party.
  ASSERT_EQ(enet_socket_send(m_enet->socket, &forwarder, &payload, 1), 4);
  // Lets the client pick the datagram up from the forwarder and send it on.
  NetplayRelay::Wait(100);

  // The request has to come first, since the two reads depend on the order of arrival.
  const std::vector<u8> request = Receive(*m_relay);
  EXPECT_EQ(request, Datagram(6, {0x12, 0x67}));
  const std::vector<u8> data = Receive(*m_relay);
  // Header, virtual port and payload: 5 + 2 + 4 = 11.
  ASSERT_EQ(data.size(), 11u);
  EXPECT_EQ(data[4], 3);
  EXPECT_EQ(data[5], 0x12);
  EXPECT_EQ(data[6], 0x67);
  EXPECT_EQ(std::memcmp(&data[7], "enet", 4), 0);

  // Too large for the relay: dropped with a log line, nothing sent.
  const std::vector<u8> big(4097, 0);
  // A negative result means nothing was sent; otherwise it is the payload's size, without the
  // header.
  EXPECT_LT(NetplayRelay::SendThroughRelay(4711, big), 0);
  EXPECT_TRUE(log.Contains("Dropping a datagram of 4097 bytes for virtual port 4711: too large."));
  EXPECT_TRUE(Receive(*m_relay, nullptr, 50).empty());
  // 4096 is the largest payload that passes; with 7 bytes in front it arrives as 4103.
  EXPECT_EQ(NetplayRelay::SendThroughRelay(4711, std::vector<u8>(4096, 0)), 4096);
  EXPECT_EQ(Receive(*m_relay).size(), 4103u);

  // Data from the party reaches ENet from the forwarder, unwrapped.
  SendFromRelay(Datagram(4, {0x12, 0x67, 'h', 'i'}));
  // The 7 bytes in front, header and sender's virtual port, are gone.
  EXPECT_EQ(ReceiveAtEnet(), (std::vector<u8>{'h', 'i'}));

  // The same datagram from the relay's address but another port is not the relay's.
  std::unique_ptr<DatagramSocket> other = DatagramSocket::Create(Loopback(0).ToSocketAddress(), nullptr);
  other->SendTo(m_client, Datagram(4, {0x12, 0x67, 'n', 'o'}));
  EXPECT_TRUE(ReceiveAtEnet(100).empty());
}

TEST_F(NetplayRelayTest, AnIntroductionLeadsToADirectPathThatFallsBackWhenQuiet)
{
  AttachToRawRelay();
  // Type 2 answers the register and gives the client virtual port 5, which it puts into its own
  // punches below.
  SendFromRelay(Datagram(2, {0x00, 0x05}));
  ScopedLogRecorder log;
  std::unique_ptr<DatagramSocket> party = DatagramSocket::Create(Loopback(0).ToSocketAddress(), nullptr);
  std::unique_ptr<DatagramSocket> stranger = DatagramSocket::Create(Loopback(0).ToSocketAddress(), nullptr);
  const u16 party_port = PortOf(*party);

  // A punch from an address no introduction named is ignored.
  stranger->SendTo(m_client, Datagram(8, {0x00, 0x07}));
  NetplayRelay::Wait(50);
  EXPECT_TRUE(Receive(*stranger, nullptr, 50).empty());
  // The ignored punch must not leave an entry behind either.
  EXPECT_FALSE(NetplayRelay::Internal::GetPeer(7).has_value());

  // Introduced with the party's address as public and no private address: one punch to the public one.
  const std::vector<u8> intro = Datagram(
      7, {0x00, 0x07, 127, 0, 0, 1, static_cast<u8>(party_port >> 8), static_cast<u8>(party_port), 0, 0, 0, 0, 0, 0});
  // After the party's virtual port come the public address and then the private one, each as four
  // address bytes and a port with the high byte first. All zero stands for no private address.
  SendFromRelay(intro);
  NetplayRelay::Wait(100);
  // Where the punch came from; the party sends its direct datagrams back there.
  SocketAddress client_direct;
  // The punch names the sender, so it carries the client's port 5 and not the party's 7.
  EXPECT_EQ(Receive(*party, &client_direct), Datagram(8, {0x00, 0x05}));
  ASSERT_TRUE(NetplayRelay::Internal::GetPeer(7).has_value());
  EXPECT_TRUE(NetplayRelay::Internal::GetPeer(7)->introduced);

  // The punch is answered, and the answer makes the path direct.
  party->SendTo(client_direct, Datagram(8, {0x00, 0x07}));
  NetplayRelay::Wait(100);
  // A punch, type 8, is answered with type 9. The party then sends a type 9 of its own, and after
  // that the path counts as direct.
  EXPECT_EQ(Receive(*party), Datagram(9, {0x00, 0x05}));
  party->SendTo(client_direct, Datagram(9, {0x00, 0x07}));
  NetplayRelay::Wait(100);
  NetplayRelay::Poll();
  ASSERT_TRUE(NetplayRelay::Internal::GetPeer(7)->direct);
  EXPECT_TRUE(log.Contains("Direct connection to virtual port 7."));

  // Data now goes straight to the party as type 10, and the party's type 10 reaches ENet.
  EXPECT_EQ(NetplayRelay::SendThroughRelay(7, std::vector<u8>{'x'}), 1);
  // Type 10 names no virtual port: one byte of payload makes 6 bytes here, against 8 through the
  // relay.
  EXPECT_EQ(Receive(*party), Datagram(10, {'x'}));
  party->SendTo(client_direct, Datagram(10, {'y'}));
  EXPECT_EQ(ReceiveAtEnet(), (std::vector<u8>{'y'}));

  // The same introduction again changes nothing: no punch, still direct.
  while (!Receive(*m_relay, nullptr, 20).empty())
  {
  }
  // The relay's socket was emptied just before, so what is read there later was sent after this
  // point.
  SendFromRelay(intro);
  NetplayRelay::Wait(50);
  EXPECT_TRUE(Receive(*party, nullptr, 50).empty());
  EXPECT_TRUE(NetplayRelay::Internal::GetPeer(7)->direct);

  // 5 s without direct traffic: back to the relay, with a new introduction request at once.
  Advance(5.0);
  NetplayRelay::Poll();
  EXPECT_TRUE(log.Contains("Direct connection to virtual port 7 went quiet, back to the relay."));
  // The party's entry stays after the path is lost; only its direct flag is cleared.
  EXPECT_FALSE(NetplayRelay::Internal::GetPeer(7)->direct);
  EXPECT_EQ(NetplayRelay::Internal::GetPeer(7)->requests, 1u);
  // The 5 seconds also make a keep-alive to the relay due, which may arrive before the request.
  EXPECT_EQ(ReceiveSkippingKeepAlives(*m_relay), Datagram(6, {0x00, 0x07}));
  EXPECT_EQ(NetplayRelay::SendThroughRelay(7, std::vector<u8>{'z'}), 1);
  // Back to type 3 with the virtual port in front, as for a party that was never direct.
  EXPECT_EQ(ReceiveSkippingKeepAlives(*m_relay), Datagram(3, {0x00, 0x07, 'z'}));
}

TEST_F(NetplayRelayTest, ListingsArePublishedAndWithdrawn)
{
  AttachToRawRelay();
  // Longer than a listing may be: 255 bytes are sent after the header and the rest is cut off.
  const std::vector<u8> listing(300, 0x5A);
  NetplayRelay::Publish(listing);
  const std::vector<u8> published = Receive(*m_relay);
  ASSERT_EQ(published.size(), 5u + 255u);
  EXPECT_EQ(published[4], 11);
  NetplayRelay::Detach();
  // Detaching withdraws the listing with a type 12 that has nothing after its header.
  EXPECT_EQ(Receive(*m_relay), Datagram(12));
  EXPECT_FALSE(NetplayRelay::IsAttached());
}

TEST_F(NetplayRelayTest, SessionListsArriveInPagesAndOnlyWhole)
{
  TestRelay relay;
  ASSERT_TRUE(relay.Start());
  relay.AddListing(100, {1, 2, 3});
  relay.AddListing(200, {4, 5});
  relay.AddListing(300, {6});
  const std::string server = "127.0.0.1:" + std::to_string(relay.GetPort());

  // Two entries per page: two pages make one list.
  relay.SetOptions({.entries_per_page = 2});
  Error error;
  std::optional<std::vector<NetplayRelay::ListedSession>> list = NetplayRelay::FetchSessionList(server, &error);
  ASSERT_TRUE(list.has_value()) << error.GetDescription();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(list->at(0).virtual_port, 100);
  EXPECT_EQ(list->at(1).listing, (std::vector<u8>{4, 5}));
  EXPECT_EQ(list->at(2).virtual_port, 300);
  // A request names the first entry wanted, not a page number: with two entries received, the next
  // one starts at 2.
  EXPECT_EQ(relay.GetListRequestIndices(), (std::vector<u16>{0, 2}));

  // A reply claiming more entries than it holds gives the complete ones.
  relay.SetOptions({.extra_claimed_entries = 2});
  list = NetplayRelay::FetchSessionList(server, &error);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 3u);

  // The first page answered, the second never: the first page is the result, after two tries.
  s_step.store(Common::Timer::ConvertMillisecondsToValue(100));
  // One entry per page and a single reply: the request for the first entry is answered, later ones
  // are not.
  relay.SetOptions({.entries_per_page = 1, .list_replies = 1});
  const size_t requests = relay.GetListRequestIndices().size();
  list = NetplayRelay::FetchSessionList(server, &error);
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 1u);
  // One request for the first page and two tries for the second.
  EXPECT_EQ(relay.GetListRequestIndices().size(), requests + 3);
}

TEST_F(NetplayRelayTest, ASilentRelayIsReportedAfterTwoTries)
{
  TestRelay relay;
  relay.SetOptions({.silent = true});
  ASSERT_TRUE(relay.Start());
  // Nothing will answer, so each look at the clock has to move it, or the wait would not end.
  s_step.store(Common::Timer::ConvertMillisecondsToValue(100));

  const Common::Timer::Value start = s_now.load();
  Error error;
  EXPECT_FALSE(NetplayRelay::FetchSessionList("127.0.0.1:" + std::to_string(relay.GetPort()), &error).has_value());
  EXPECT_EQ(error.GetDescription(), "The relay server did not answer.");
  // The fetch can return before the relay has counted the second request, so this waits a little
  // in real time.
  for (int i = 0; i < 100 && relay.GetReceivedCount(13) < 2; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(relay.GetReceivedCount(13), 2u);
  // Measured on the test clock: the two tries together waited at least 2 seconds.
  EXPECT_GE(Common::Timer::ConvertValueToMilliseconds(s_now.load() - start), 2000.0);
}

TEST_F(NetplayRelayTest, OnlyCompatibleListingsAreShownAndTheRelayCanBeOff)
{
  Error error;
  // The server address is set as well, so the refusal comes from the switch alone.
  m_settings.SetBoolValue("Netplay", "UseRelay", false);
  m_settings.SetStringValue("Netplay", "RelayServer", "127.0.0.1:1");
  EXPECT_FALSE(Netplay::GetSessionList(&error).has_value());
  EXPECT_EQ(error.GetDescription(), "The relay server is turned off.");
  m_settings.SetBoolValue("Netplay", "UseRelay", true);
  m_settings.SetStringValue("Netplay", "RelayServer", "");
  EXPECT_FALSE(Netplay::GetSessionList(&error).has_value());
  EXPECT_EQ(error.GetDescription(), "The relay server is turned off.");

  TestRelay relay;
  ASSERT_TRUE(relay.Start());
  m_settings.SetStringValue("Netplay", "RelayServer", ("127.0.0.1:" + std::to_string(relay.GetPort())).c_str());
  NetplayListing::Listing listing;
  listing.state_version = System::SAVE_STATE_VERSION;
  listing.players = 1;
  listing.max_players = 2;
  listing.nickname = "Ann";
  listing.game_serial = "SLUS-00001";
  relay.AddListing(10, NetplayListing::Encode(listing));
  // Other than the version this build writes, so the session could not be joined with a matching
  // state.
  listing.state_version = 92;
  relay.AddListing(11, NetplayListing::Encode(listing));
  // Put back to the right value, so that the next entry differs in its listing version alone.
  listing.state_version = System::SAVE_STATE_VERSION;
  listing.listing_version = 3;
  relay.AddListing(12, NetplayListing::Encode(listing));
  // Three bytes do not decode as a listing; such an entry is left out and the rest of the list
  // stays usable.
  relay.AddListing(13, {1, 2, 3});

  const std::optional<std::vector<Netplay::SessionListing>> list = Netplay::GetSessionList(&error);
  ASSERT_TRUE(list.has_value()) << error.GetDescription();
  ASSERT_EQ(list->size(), 1u);
  // The session code is the virtual port under which the relay listed the session.
  EXPECT_EQ(list->at(0).session_code, 10);
  EXPECT_EQ(list->at(0).nickname, "Ann");
  EXPECT_EQ(list->at(0).max_players, 2u);
}

// Adds a running relay, settings that point to it and a game list with a single game, so that the
// lobby can be opened right away.
class NetplayLobbyTest : public NetplayRelayTest
{
protected:
  void SetUp() override
  {
    // Has to come first: it installs m_settings and resets the clock that the lobby is given next.
    NetplayRelayTest::SetUp();
    NetplayLobby::Internal::SetClock(&TestClock);
    ASSERT_TRUE(m_relay_server.Start());
    m_settings.SetBoolValue("Netplay", "UseRelay", true);
    m_settings.SetStringValue("Netplay", "RelayServer",
                              ("127.0.0.1:" + std::to_string(m_relay_server.GetPort())).c_str());

    GameList::Entry entry;
    entry.path = "/games/demo.cue";
    entry.serial = "SLUS-00001";
    // Held until SetUp returns, so that the list is replaced under its lock.
    const auto lock = GameList::GetLock();
    GameList::Internal::ReplaceEntryList({entry});
  }

  void TearDown() override
  {
    NetplayLobby::Close();
    // Every worker finishes before the relay and the settings go.
    s_step.store(Common::Timer::ConvertMillisecondsToValue(100));
    // The clock steps by now, so even a worker waiting on a silent relay runs into its time-out.
    // The 20 seconds are an upper limit.
    EXPECT_TRUE(NetplayLobby::Internal::WaitForWorkers(20000));
    m_relay_server.Stop();
    {
      const auto lock = GameList::GetLock();
      GameList::Internal::ReplaceEntryList({});
    }
    NetplayLobby::Internal::SetClock(nullptr);
    // Last, because it takes away the settings layer that the workers read.
    NetplayRelayTest::TearDown();
  }

  // Refresh workers read the relay's address on their own threads, so a change while one may run takes the lock.
  void SetRelayPort(u16 port)
  {
    const auto lock = Host::GetSettingsLock();
    m_settings.SetStringValue("Netplay", "RelayServer", ("127.0.0.1:" + std::to_string(port)).c_str());
  }

  // Uses the current state version, since a listing with another one would be filtered out before
  // it reaches the lobby.
  void AddListing(u16 code, const char* nickname, const char* serial)
  {
    NetplayListing::Listing listing;
    listing.state_version = System::SAVE_STATE_VERSION;
    listing.nickname = nickname;
    listing.game_serial = serial;
    m_relay_server.AddListing(code, NetplayListing::Encode(listing));
  }

  // Waits for the worker's answer and applies it.
  void Settle()
  {
    ASSERT_TRUE(NetplayLobby::Internal::WaitForWorkers(5000));
    // A finished answer stays unapplied until Update, which lets the tests choose when the lobby
    // changes.
    NetplayLobby::Update();
  }

  TestRelay m_relay_server;
};

TEST_F(NetplayLobbyTest, OpenFillsRowsWithLocalPathsAndRenewsTenSecondsAfterAnAnswer)
{
  AddListing(1, "Ann", "SLUS-00001");
  AddListing(2, "Bob", "SLUS-99999");
  NetplayLobby::Open();
  EXPECT_TRUE(NetplayLobby::IsRefreshing());
  // A refresh under way does not count as a list; that needs an applied answer.
  EXPECT_FALSE(NetplayLobby::HasSessionList());
  Settle();
  EXPECT_FALSE(NetplayLobby::IsRefreshing());
  ASSERT_TRUE(NetplayLobby::HasSessionList());
  ASSERT_EQ(NetplayLobby::GetSessions().size(), 2u);
  EXPECT_EQ(NetplayLobby::GetSessions()[0].nickname, "Ann");
  // The path is found by serial: the one game in the local list has Ann's serial, and none has
  // Bob's.
  EXPECT_EQ(NetplayLobby::GetSessions()[0].local_game_path, "/games/demo.cue");
  EXPECT_EQ(NetplayLobby::GetSessions()[1].local_game_path, "");
  EXPECT_EQ(NetplayLobby::GetError(), "");

  // Refresh refuses while one runs; the next comes 10 s after the answer.
  Advance(9.9);
  NetplayLobby::Update();
  EXPECT_FALSE(NetplayLobby::IsRefreshing());
  Advance(0.1);
  NetplayLobby::Update();
  EXPECT_TRUE(NetplayLobby::IsRefreshing());
  NetplayLobby::Refresh();
  Settle();
  // One request from Open and one from the timed refresh. A third would mean that Refresh had
  // started another while one was running.
  EXPECT_EQ(m_relay_server.GetReceivedCount(13), 2u);
}

TEST_F(NetplayLobbyTest, AFailureKeepsTheRowsAndAStaleAnswerChangesNothing)
{
  AddListing(1, "Ann", "SLUS-00001");
  NetplayLobby::Open();
  Settle();
  ASSERT_EQ(NetplayLobby::GetSessions().size(), 1u);

  // A failed refresh keeps the rows and shows the error.
  s_step.store(Common::Timer::ConvertMillisecondsToValue(100));
  m_relay_server.SetOptions({.silent = true});
  // Makes the next timed refresh due, which Update then starts against the silent relay.
  Advance(10.0);
  NetplayLobby::Update();
  Settle();
  EXPECT_EQ(NetplayLobby::GetError(), "The relay server did not answer.");
  EXPECT_EQ(NetplayLobby::GetSessions().size(), 1u);
  EXPECT_FALSE(NetplayLobby::IsRefreshing());

  // Closed while a refresh waits on a silent relay, then opened on another one: the new refresh starts at once and
  // the old answer, a failure arriving last, changes nothing.
  TestRelay silent;
  // A second relay, so that the requests of the old refresh and the new one are counted apart.
  silent.SetOptions({.silent = true});
  ASSERT_TRUE(silent.Start());
  SetRelayPort(silent.GetPort());
  // Freezes time, so that the worker started below keeps waiting on its first try and does not
  // time out too soon.
  s_step.store(0);
  Advance(10.0);
  NetplayLobby::Update();
  ASSERT_TRUE(NetplayLobby::IsRefreshing());
  // Once the request has arrived the worker has read the old port, so changing the setting
  // afterwards cannot redirect it.
  for (int i = 0; i < 500 && silent.GetReceivedCount(13) == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(silent.GetReceivedCount(13), 1u);
  NetplayLobby::Close();
  // Closing drops the rows but keeps the last error, which is cleared by the next Open.
  EXPECT_TRUE(NetplayLobby::GetSessions().empty());
  EXPECT_EQ(NetplayLobby::GetError(), "The relay server did not answer.");

  m_relay_server.SetOptions({});
  SetRelayPort(m_relay_server.GetPort());
  AddListing(2, "Bob", "SLUS-99999");
  NetplayLobby::Open();
  // The old worker is still waiting, yet it does not hold up the new refresh.
  EXPECT_TRUE(NetplayLobby::IsRefreshing());
  EXPECT_EQ(NetplayLobby::GetError(), "");
  // Time moves again, so the old worker goes through its second try and fails while the new one
  // gets its list.
  s_step.store(Common::Timer::ConvertMillisecondsToValue(100));
  ASSERT_TRUE(NetplayLobby::Internal::WaitForWorkers(20000));
  // Shows that the old worker did make both tries, so there really was a late failure for the
  // lobby to ignore.
  EXPECT_EQ(silent.GetReceivedCount(13), 2u);
  NetplayLobby::Update();
  // Ann and Bob, both from the new refresh, although both workers had finished before this Update.
  EXPECT_EQ(NetplayLobby::GetSessions().size(), 2u);
  EXPECT_EQ(NetplayLobby::GetError(), "");
  EXPECT_FALSE(NetplayLobby::IsRefreshing());
  EXPECT_TRUE(NetplayLobby::HasSessionList());
}

} // namespace

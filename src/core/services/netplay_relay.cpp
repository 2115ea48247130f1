/*
 * Carries ENet's datagrams between machines through a relay server and moves a peer to a direct
 * path once a punch is answered. ENet sees each remote party as a loopback socket, its forwarder:
 * what ENet sends there is read by ReadSockets and leaves through SendThroughRelay, and data that
 * ReceiveFromRelay accepts reaches ENet from that same forwarder. After Attach, Poll or Wait must
 * be called regularly, as they drive the timers and the reading. These functions share s_state,
 * which has no lock. FetchSessionList works without an attachment, on a socket of its own, and the
 * last part packs and unpacks the listings of sessions.
 */
#include "core/services/netplay_relay.h"

#include "common/error.h"
#include "common/log.h"

#include "util/sockets.h"

#include <enet/enet.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <memory>
#include <unordered_map>

LOG_CHANNEL(NetplayRelay);

namespace NetplayRelay
{
namespace
{

// The magic takes 4 bytes and the type 1. The other sizes build on this: 7 adds a 16-bit port, 11
// is the head plus an IPv4 address and port (4 + 2), 19 is 7 plus two such addresses, and 10 is
// the head plus total, start index and count (2 + 2 + 1).
constexpr size_t HEAD_SIZE = 5;
constexpr size_t PORT_HEAD_SIZE = 7;
constexpr size_t REGISTER_SIZE = 11;
constexpr size_t INTRODUCTION_SIZE = 19;
constexpr size_t LIST_REPLY_HEAD_SIZE = 10;

// The periods are in seconds, except LIST_TRY_MS.
constexpr double REGISTER_RETRY = 1.0;
constexpr double KEEP_ALIVE = 5.0;
constexpr double DIRECT_QUIET = 5.0;
constexpr double PUNCH_PERIOD = 10.0;
constexpr double PUNCH_INTERVAL = 0.2;
constexpr double REQUEST_INTERVAL = 2.0;
// Includes the request that SendThroughRelay sends at first contact. With frequent polling they
// leave at about 0, 2, 4, 6 and 8 seconds; after that the data simply stays on the relay.
constexpr u32 MAX_REQUESTS = 5;
constexpr double LIST_TRY_MS = 1000.0;
constexpr u32 LIST_TRIES = 2;

// One remote party, in one of three stages: not introduced (requests go to the relay), introduced
// (punches go to its two addresses) or direct (data goes to direct_address). In the first two
// stages data takes the relay, so traffic never waits for a punch to succeed.
struct Peer
{
  Address public_address;
  Address private_address;
  // Where the last punch answer came from; used for sending only while direct is set.
  Address direct_address;
  bool introduced = false;
  bool direct = false;
  // Counted since the peer was created or its direct path last went quiet.
  u32 requests = 0;
  Common::Timer::Value last_request = 0;
  Common::Timer::Value introduced_time = 0;
  Common::Timer::Value last_punch = 0;
  // Renewed by DirectData and PunchAnswer; relayed data does not count.
  Common::Timer::Value last_direct = 0;
};

struct State
{
  bool attached = false;
  ENetHost* enet_host = nullptr;
  u16 enet_port = 0;
  Address relay_address;
  Address local_address;
  // This machine's port at the relay, empty until a Registered reply arrives.
  std::optional<u16> virtual_port;
  std::unordered_map<u16, Peer> peers;
  // One per virtual port that traffic went to or came from; ENet addresses the party at its forwarder.
  std::unordered_map<u16, std::unique_ptr<DatagramSocket>> forwarders;
  // The last published listing, kept so that Detach knows whether there is one to withdraw.
  std::vector<u8> listing;
  // The last successful send to the relay; relayed data counts too and so postpones the
  // keep-alive.
  Common::Timer::Value last_message_time = 0;
  std::unique_ptr<DatagramSocket> socket;
};

State s_state;
// The release store in SetClock pairs with the acquire load in Now, so the clock can be set while
// another thread reads the time.
std::atomic<Internal::ClockFunction> s_clock{nullptr};
// While set, it takes the datagrams that would go to the relay socket, and nothing is delivered to
// ENet.
Internal::SendFunction s_send_function = nullptr;

Common::Timer::Value Now()
{
  const Internal::ClockFunction clock = s_clock.load(std::memory_order_acquire);
  return clock ? clock() : Common::Timer::GetCurrentValue();
}

double SecondsSince(Common::Timer::Value start)
{
  const Common::Timer::Value now = Now();
  // A start ahead of now, as after a change of clock, counts as 0 seconds instead of making the
  // difference run below zero.
  return (now > start) ? Common::Timer::ConvertValueToSeconds(now - start) : 0.0;
}

void PutHead(u8* out, Type type)
{
  std::memcpy(out, &MAGIC, sizeof(MAGIC)); // the bytes Q, B, R, L on this little-endian machine
  out[4] = static_cast<u8>(type);
}

void PutU16(u8* out, u16 value)
{
  // High byte first, so port 0x1234 goes out as 12 34. The integers of a listing, further down, go
  // low byte first.
  out[0] = static_cast<u8>(value >> 8);
  out[1] = static_cast<u8>(value);
}

u16 GetU16(const u8* in)
{
  return static_cast<u16>((in[0] << 8) | in[1]);
}

Address GetAddress(const u8* in)
{
  Address ret;
  // Takes 6 bytes, which the caller must have checked for: the IP in the order of its dotted form,
  // then the port.
  std::memcpy(ret.ip, in, 4);
  ret.port = GetU16(in + 4);
  return ret;
}

bool HasHead(std::span<const u8> data)
{
  // Once this is true, a caller may read the type at data[4].
  return data.size() >= HEAD_SIZE && std::memcmp(data.data(), &MAGIC, sizeof(MAGIC)) == 0;
}

Address LoopbackAddress(u16 port)
{
  Address ret;
  ret.ip[0] = 127;
  ret.ip[3] = 1;
  ret.port = port;
  return ret;
}

s64 SendRaw(const Address& to, std::span<const u8> data)
{
  if (s_send_function)
    return s_send_function(to, data);
  if (!s_state.socket)
    return -1;
  return s_state.socket->SendTo(to.ToSocketAddress(), data);
}

void SendToRelay(std::span<const u8> data)
{
  // A failed send leaves the time alone, so a registration or keep-alive that could not leave
  // stays due for the next Poll.
  if (SendRaw(s_state.relay_address, data) >= 0)
    s_state.last_message_time = Now();
}

void SendRegister()
{
  std::array<u8, REGISTER_SIZE> msg;
  PutHead(msg.data(), Type::Register);
  std::memcpy(&msg[5], s_state.local_address.ip, 4);
  PutU16(&msg[9], s_state.local_address.port);
  SendToRelay(msg);
}

void SendSimple(Type type)
{
  std::array<u8, HEAD_SIZE> msg;
  PutHead(msg.data(), type);
  SendToRelay(msg);
}

void SendIntroductionRequest(u16 virtual_port, Peer& peer)
{
  std::array<u8, PORT_HEAD_SIZE> msg;
  PutHead(msg.data(), Type::IntroductionRequest);
  PutU16(&msg[5], virtual_port);
  SendToRelay(msg);
  // Counted even when the send failed, so a failing socket uses up the tries as well.
  peer.requests++;
  peer.last_request = Now();
}

void SendPunch(Type type, const Address& to)
{
  std::array<u8, PORT_HEAD_SIZE> msg;
  PutHead(msg.data(), type);
  // 0 while the relay has not assigned a port. ReceiveFromRelay does not read this field, as it
  // finds the sender by address.
  PutU16(&msg[5], s_state.virtual_port.value_or(0));
  SendRaw(to, msg);
}

void PunchBoth(Peer& peer)
{
  // Both addresses are tried in the same round, since only an answer shows which of them can be
  // reached.
  if (peer.public_address.HasIP())
    SendPunch(Type::Punch, peer.public_address);
  if (peer.private_address.HasIP())
    SendPunch(Type::Punch, peer.private_address);
  peer.last_punch = Now();
}

DatagramSocket* GetForwarder(u16 virtual_port)
{
  if (auto it = s_state.forwarders.find(virtual_port); it != s_state.forwarders.end())
    return it->second.get();

  Error error;
  // Port 0 lets the system pick a free one, so each virtual port gets a loopback address of its
  // own, by which GetVirtualPortOfAddress tells the parties apart.
  std::unique_ptr<DatagramSocket> socket = DatagramSocket::Create(LoopbackAddress(0).ToSocketAddress(), &error);
  if (!socket)
  {
    ERROR_LOG("Failed to create the forwarder of virtual port {}: {}", virtual_port, error.GetDescription());
    return nullptr;
  }
  return s_state.forwarders.emplace(virtual_port, std::move(socket)).first->second.get();
}

// An inner datagram from the party reaches ENet from the party's forwarder.
void DeliverToEnet(u16 virtual_port, std::span<const u8> datagram)
{
  if (s_send_function)
    return;
  DatagramSocket* forwarder = GetForwarder(virtual_port);
  if (forwarder)
    forwarder->SendTo(LoopbackAddress(s_state.enet_port).ToSocketAddress(), datagram);
}

Peer* FindPeerByAddress(const Address& from, u16* virtual_port)
{
  for (auto& [port, peer] : s_state.peers)
  {
    // A peer that is not introduced has no addresses yet, or old ones from a direct path that went
    // quiet; neither may match until the relay introduces it again.
    if (peer.introduced && (peer.public_address == from || peer.private_address == from))
    {
      *virtual_port = port;
      return &peer;
    }
  }
  return nullptr;
}

void ReadSockets()
{
  std::array<u8, MAX_DATAGRAM_SIZE + 1> buffer;
  SocketAddress from;
  if (s_state.socket)
  {
    ssize_t len;
    while ((len = s_state.socket->ReceiveFrom(buffer, &from)) > 0)
    {
      if (const std::optional<Address> source = Address::FromSocketAddress(from))
        ReceiveFromRelay(source.value(), std::span<const u8>(buffer.data(), static_cast<size_t>(len)));
    }
  }

  // SendThroughRelay may add forwarders, so walk a copy of the ports.
  std::array<u16, 64> ports;
  size_t count = 0;
  for (const auto& [port, socket] : s_state.forwarders)
  {
    if (count < ports.size())
      ports[count++] = port;
  }
  for (size_t i = 0; i < count; i++)
  {
    auto it = s_state.forwarders.find(ports[i]);
    if (it == s_state.forwarders.end())
      continue;
    ssize_t len;
    while ((len = it->second->ReceiveFrom(buffer, &from)) > 0)
      SendThroughRelay(ports[i], std::span<const u8>(buffer.data(), static_cast<size_t>(len)));
  }
}

// Drops the relay socket and the forwarders, so whatever must still leave has to be sent before
// this.
void ResetState()
{
  s_state.attached = false;
  s_state.enet_host = nullptr;
  s_state.enet_port = 0;
  s_state.virtual_port.reset();
  s_state.peers.clear();
  s_state.forwarders.clear();
  s_state.listing.clear();
  s_state.socket.reset();
}

} // namespace
} // namespace NetplayRelay

SocketAddress NetplayRelay::Address::ToSocketAddress() const
{
  return SocketAddress::FromIPv4(ip, port);
}

std::optional<NetplayRelay::Address> NetplayRelay::Address::FromSocketAddress(const SocketAddress& sa)
{
  Address ret;
  if (!sa.GetIPv4(ret.ip, &ret.port))
    return std::nullopt;
  return ret;
}

bool NetplayRelay::ResolveRelayAddress(std::string_view relay_server, Address* address, Error* error)
{
  std::string_view name = relay_server;
  u32 port = DEFAULT_PORT;
  // Splits at the last colon: host:7000 gives the name host and port 7000, and a text without a
  // colon keeps DEFAULT_PORT.
  if (const size_t colon = relay_server.rfind(':'); colon != std::string_view::npos)
  {
    const std::string_view digits = relay_server.substr(colon + 1);
    u32 value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // An empty port fails to parse; 0 and 70000 parse but fail the range test.
    if (ec != std::errc() || end == digits.data() || value == 0 || value > 65535)
    {
      Error::SetStringView(error, "Invalid relay server port.");
      return false;
    }
    port = value;
    name = relay_server.substr(0, colon);
  }

  ENetAddress resolved = {};
  // enet_address_set_host needs a terminated string, which a piece of a string_view need not be.
  const std::string name_text(name);
  if (name_text.empty() || enet_address_set_host(&resolved, name_text.c_str()) != 0)
  {
    Error::SetStringView(error, "Could not resolve the relay server.");
    return false;
  }

  // ENet keeps the host in network byte order, so a plain copy puts the first number of the dotted
  // form in ip[0].
  std::memcpy(address->ip, &resolved.host, 4);
  address->port = static_cast<u16>(port);
  return true;
}

bool NetplayRelay::Attach(ENetHost* host, const std::string& relay_server, Error* error)
{
  Address relay;
  // Resolved before Detach, so a bad server name leaves an existing attachment running. A socket
  // that cannot be created below does not, as the old state is gone by then.
  if (!ResolveRelayAddress(relay_server, &relay, error))
    return false;

  Detach();

  Address any;
  std::unique_ptr<DatagramSocket> socket = DatagramSocket::Create(any.ToSocketAddress(), error);
  if (!socket)
    return false;

  s_state.enet_host = host;
  s_state.enet_port = host ? host->address.port : 0;
  s_state.relay_address = relay;

  // The bound port, with the address that routes to the relay when it can be found.
  s_state.local_address = Address::FromSocketAddress(socket->GetLocalAddress()).value_or(Address());
  if (const std::optional<SocketAddress> route = DatagramSocket::GetRouteAddress(relay.ToSocketAddress(), nullptr))
  {
    if (const std::optional<Address> route_address = Address::FromSocketAddress(route.value()))
      std::memcpy(s_state.local_address.ip, route_address->ip, 4);
  }

  s_state.socket = std::move(socket);
  s_state.virtual_port.reset();
  s_state.peers.clear();
  s_state.forwarders.clear();
  s_state.attached = true;
  // Needs the socket and both addresses set above. The reply is not awaited: GetVirtualPort stays
  // empty until a later Poll has read it.
  SendRegister();
  return true;
}

void NetplayRelay::Internal::AttachForTest(const Address& relay, u16 enet_port)
{
  Detach();
  // Opens no socket and registers nothing itself. Datagrams go out only through a send function,
  // and the first registration comes from Poll.
  s_state.relay_address = relay;
  s_state.enet_port = enet_port;
  s_state.attached = true;
}

void NetplayRelay::Detach()
{
  if (!s_state.attached)
    return;
  // What ENet sent last (a disconnect, a close) still leaves.
  ReadSockets();
  // Comes before ResetState because it still needs the socket.
  if (!s_state.listing.empty())
    SendSimple(Type::WithdrawListing);
  ResetState();
}

bool NetplayRelay::IsAttached()
{
  return s_state.attached;
}

void NetplayRelay::Poll()
{
  if (!s_state.attached)
    return;

  // Timers first: a datagram still unread counts from when it is read.
  if (!s_state.virtual_port.has_value())
  {
    // Without a port the registration itself is repeated every second; with one, a keep-alive goes
    // out only after 5 seconds in which nothing else went to the relay.
    if (SecondsSince(s_state.last_message_time) >= REGISTER_RETRY)
      SendRegister();
  }
  else if (SecondsSince(s_state.last_message_time) >= KEEP_ALIVE)
  {
    SendSimple(Type::KeepAlive);
  }

  for (auto& [port, peer] : s_state.peers)
  {
    if (peer.direct)
    {
      // The peer starts over: SendThroughRelay uses the relay again at once, and the request sent
      // here brings requests back to 1, which leaves 4 for later rounds.
      if (SecondsSince(peer.last_direct) >= DIRECT_QUIET)
      {
        WARNING_LOG("Direct connection to virtual port {} went quiet, back to the relay.", port);
        peer.introduced = false;
        peer.direct = false;
        peer.requests = 0;
        SendIntroductionRequest(port, peer);
      }
    }
    else if (peer.introduced)
    {
      // Gives some 50 rounds at most, one every 0.2 seconds for 10 seconds. After that the peer
      // stays introduced with its data on the relay, and a late punch from the other side is still
      // answered.
      if (SecondsSince(peer.introduced_time) < PUNCH_PERIOD && SecondsSince(peer.last_punch) >= PUNCH_INTERVAL)
        PunchBoth(peer);
    }
    else if (peer.requests < MAX_REQUESTS && SecondsSince(peer.last_request) >= REQUEST_INTERVAL)
    {
      SendIntroductionRequest(port, peer);
    }
  }

  ReadSockets();
}

void NetplayRelay::Wait(u32 milliseconds)
{
  if (!s_state.attached)
    return;

  // Room for the relay socket, ENet's socket and 64 forwarders.
  std::array<pollfd, 66> fds;
  size_t count = 0;
  if (s_state.socket)
    fds[count++] = {s_state.socket->GetDescriptor(), POLLIN, 0};
  // Only waited on and not read here, so that the caller wakes up in time to service its host.
  if (s_state.enet_host)
    fds[count++] = {s_state.enet_host->socket, POLLIN, 0};
  for (const auto& [port, socket] : s_state.forwarders)
  {
    if (count < fds.size())
      fds[count++] = {socket->GetDescriptor(), POLLIN, 0};
  }
  // The result does not matter: after a time-out or an interruption Poll must run all the same, as
  // its timers may be due.
  poll(fds.data(), count, static_cast<int>(milliseconds));
  Poll();
}

std::optional<u16> NetplayRelay::GetVirtualPort()
{
  return s_state.virtual_port;
}

bool NetplayRelay::GetSessionAddress(u16 virtual_port, ENetAddress* address)
{
  if (!s_state.attached)
    return false;
  // Creates the forwarder on first use, so ENet has an address to connect to before any traffic
  // has passed.
  DatagramSocket* forwarder = GetForwarder(virtual_port);
  if (!forwarder)
    return false;
  const std::optional<Address> local = Address::FromSocketAddress(forwarder->GetLocalAddress());
  if (!local.has_value())
    return false;
  std::memcpy(&address->host, local->ip, 4);
  address->port = local->port;
  return true;
}

std::optional<u16> NetplayRelay::GetVirtualPortOfAddress(const ENetAddress& address)
{
  if (!s_state.attached)
    return std::nullopt;
  // The reverse of GetSessionAddress; an address that belongs to no forwarder gives no port.
  for (const auto& [port, socket] : s_state.forwarders)
  {
    const std::optional<Address> local = Address::FromSocketAddress(socket->GetLocalAddress());
    if (local.has_value() && std::memcmp(&address.host, local->ip, 4) == 0 && address.port == local->port)
      return port;
  }
  return std::nullopt;
}

void NetplayRelay::Publish(std::span<const u8> listing)
{
  if (!s_state.attached)
    return;
  // A longer listing is cut to the limit, and the cut form is what is kept.
  const size_t size = std::min(listing.size(), MAX_LISTING_SIZE);
  s_state.listing.assign(listing.begin(), listing.begin() + size);
  std::array<u8, HEAD_SIZE + MAX_LISTING_SIZE> msg;
  PutHead(msg.data(), Type::PublishListing);
  std::memcpy(&msg[HEAD_SIZE], s_state.listing.data(), size);
  SendToRelay(std::span<const u8>(msg.data(), HEAD_SIZE + size));
}

s64 NetplayRelay::SendThroughRelay(u16 virtual_port, std::span<const u8> datagram)
{
  if (!s_state.attached)
    return -1;

  auto it = s_state.peers.find(virtual_port);
  if (it == s_state.peers.end())
  {
    // The first datagram to a port also asks for an introduction, but does not wait for one: it
    // takes the relay now.
    it = s_state.peers.emplace(virtual_port, Peer()).first;
    SendIntroductionRequest(virtual_port, it->second);
  }
  Peer& peer = it->second;

  // Direct data carries no port, since the receiver knows the sender by its address. An inner
  // datagram can therefore be 2 bytes longer on the direct path.
  const size_t head = peer.direct ? HEAD_SIZE : PORT_HEAD_SIZE;
  if (head + datagram.size() > MAX_DATAGRAM_SIZE)
  {
    WARNING_LOG("Dropping a datagram of {} bytes for virtual port {}: too large.", datagram.size(), virtual_port);
    return -1;
  }

  std::array<u8, MAX_DATAGRAM_SIZE> msg;
  PutHead(msg.data(), peer.direct ? Type::DirectData : Type::Data);
  if (!peer.direct)
    PutU16(&msg[5], virtual_port);
  if (!datagram.empty())
    std::memcpy(&msg[head], datagram.data(), datagram.size());

  const std::span<const u8> out(msg.data(), head + datagram.size());
  const s64 sent = peer.direct ? SendRaw(peer.direct_address, out) : SendRaw(s_state.relay_address, out);
  if (sent < 0)
    return sent;
  if (!peer.direct)
    s_state.last_message_time = Now();
  // Counts inner bytes, without the head: 100 bytes sent by the relay go out as 107 and give 100.
  return std::max<s64>(sent - static_cast<s64>(head), 0);
}

bool NetplayRelay::ReceiveFromRelay(const Address& from, std::span<const u8> datagram)
{
  if (!s_state.attached || !HasHead(datagram))
    return false;

  const Type type = static_cast<Type>(datagram[4]);
  // The source decides which types count: DataFrom, Registered and Introduction are taken only
  // from the relay's address, DirectData and the punches only from an introduced peer's. Once the
  // source is known the result is true, even when the datagram is then ignored.
  if (from == s_state.relay_address)
  {
    if (datagram.size() < PORT_HEAD_SIZE)
      return true;

    const u16 port = GetU16(&datagram[5]);
    switch (type)
    {
    case Type::DataFrom:
      DeliverToEnet(port, datagram.subspan(PORT_HEAD_SIZE));
      break;

    case Type::Registered:
      if (s_state.virtual_port != port)
        INFO_LOG("Registered with relay, virtual port {}.", port);
      s_state.virtual_port = port;
      break;

    case Type::Introduction:
    {
      if (datagram.size() < INTRODUCTION_SIZE)
        break;
      const Address public_address = GetAddress(&datagram[7]);
      const Address private_address = GetAddress(&datagram[13]);
      // Creates the peer when there is none, so this side starts punching even before it has data
      // to send.
      Peer& peer = s_state.peers[port];
      // An introduction that names the address already in use must not take a working path down.
      // One with other addresses does end it, and data takes the relay until a punch is answered.
      if (peer.direct && (peer.direct_address == public_address || peer.direct_address == private_address))
        break;
      DEV_LOG("Relay introduced virtual port {}, trying a direct connection.", port);
      peer.public_address = public_address;
      peer.private_address = private_address;
      peer.introduced = true;
      peer.direct = false;
      peer.introduced_time = Now();
      PunchBoth(peer);
      break;
    }

    default:
      break;
    }
    return true;
  }

  u16 port = 0;
  Peer* peer = FindPeerByAddress(from, &port);
  if (!peer)
    return false;

  switch (type)
  {
  case Type::DirectData:
    peer->last_direct = Now();
    DeliverToEnet(port, datagram.subspan(HEAD_SIZE));
    break;

  case Type::PunchAnswer:
    if (!peer->direct)
      INFO_LOG("Direct connection to virtual port {}.", port);
    // Answers also count while direct is set, so when both addresses are reachable the last answer
    // decides.
    peer->direct_address = from;
    peer->direct = true;
    peer->last_direct = Now();
    break;

  case Type::Punch:
    // A punch shows only that the other side's datagrams arrive here, so this side does not turn
    // direct before its own punch is answered.
    SendPunch(Type::PunchAnswer, from);
    break;

  default:
    break;
  }
  return true;
}

std::optional<std::vector<NetplayRelay::ListedSession>> NetplayRelay::FetchSessionList(const std::string& relay_server,
                                                                                       Error* error)
{
  // ResolveRelayAddress goes through ENet, so ENet is initialised for this call, and each return
  // below has to pair it with enet_deinitialize.
  if (enet_initialize() != 0)
  {
    Error::SetStringView(error, "Failed to initialize networking.");
    return std::nullopt;
  }

  std::optional<std::vector<ListedSession>> ret;
  Address relay;
  std::unique_ptr<DatagramSocket> socket;
  if (!ResolveRelayAddress(relay_server, &relay, error))
  {
    enet_deinitialize();
    return ret;
  }
  if (!(socket = DatagramSocket::Create(Address().ToSocketAddress(), nullptr)))
  {
    Error::SetStringView(error, "Failed to create a socket.");
    enet_deinitialize();
    return ret;
  }

  const SocketAddress relay_sa = relay.ToSocketAddress();
  std::vector<ListedSession> sessions;
  std::array<u8, LIST_DATAGRAM_SIZE> request;
  std::array<u8, LIST_DATAGRAM_SIZE> reply;
  bool answered_once = false;
  for (;;)
  {
    // Asks for the sessions after those already held: with 30 in total and 12 in the first reply,
    // the second request carries 12.
    const u16 received = static_cast<u16>(sessions.size());
    request.fill(0);
    PutHead(request.data(), Type::ListRequest);
    PutU16(&request[5], received);

    size_t reply_size = 0;
    for (u32 attempt = 0; attempt < LIST_TRIES && reply_size == 0; attempt++)
    {
      socket->SendTo(relay_sa, request);
      const Common::Timer::Value start = Now();
      while (reply_size == 0)
      {
        const double elapsed = Common::Timer::ConvertValueToMilliseconds(Now() - start);
        if (elapsed >= LIST_TRY_MS)
          break;
        // Short real waits, so that an injected clock decides when a try is over.
        if (!socket->WaitForData(static_cast<u32>(std::clamp(LIST_TRY_MS - elapsed, 1.0, 20.0))))
          continue;
        SocketAddress from;
        const ssize_t len = socket->ReceiveFrom(reply, &from);
        if (len < static_cast<ssize_t>(LIST_REPLY_HEAD_SIZE))
          continue;
        const std::span<const u8> data(reply.data(), static_cast<size_t>(len));
        // The reply repeats the start index in bytes 7 and 8, so a late answer to an earlier
        // request is dropped instead of being added twice.
        if (!HasHead(data) || data[4] != static_cast<u8>(Type::ListReply) || GetU16(&data[7]) != received)
          continue;
        reply_size = static_cast<size_t>(len);
      }
    }

    if (reply_size == 0)
    {
      // Only silence from the start is an error; if a later request goes unanswered, the sessions
      // collected so far are returned.
      if (!answered_once)
        Error::SetStringView(error, "The relay server did not answer.");
      else
        ret = std::move(sessions);
      break;
    }

    answered_once = true;
    const u16 total = GetU16(&reply[5]);
    const u8 count = reply[9];
    size_t offset = LIST_REPLY_HEAD_SIZE;
    size_t added = 0;
    for (u8 i = 0; i < count; i++)
    {
      // An entry is a 2-byte port, a length byte and that many bytes. One that runs past the reply
      // ends the page and is not counted, so the next request starts with it.
      if (offset + 3 > reply_size)
        break;
      const u16 port = GetU16(&reply[offset]);
      const size_t length = reply[offset + 2];
      if (offset + 3 + length > reply_size)
        break;
      sessions.push_back({port, std::vector<u8>(reply.begin() + offset + 3, reply.begin() + offset + 3 + length)});
      offset += 3 + length;
      added++;
    }

    // A page that added nothing must end the loop as well, or the same request would be repeated
    // without end.
    if (count == 0 || added == 0 || sessions.size() >= total)
    {
      ret = std::move(sessions);
      break;
    }
  }

  socket.reset();
  enet_deinitialize();
  return ret;
}

void NetplayRelay::Internal::SetClock(ClockFunction clock)
{
  s_clock.store(clock, std::memory_order_release);
}

void NetplayRelay::Internal::SetSendFunction(SendFunction function)
{
  s_send_function = function;
}

std::optional<NetplayRelay::Internal::PeerInfo> NetplayRelay::Internal::GetPeer(u16 virtual_port)
{
  const auto it = s_state.peers.find(virtual_port);
  if (it == s_state.peers.end())
    return std::nullopt;
  const Peer& p = it->second;
  return PeerInfo{p.public_address, p.private_address, p.direct_address, p.introduced, p.direct, p.requests};
}

//////////////////////////////////////////////////////////////////////////
// Listings
//////////////////////////////////////////////////////////////////////////

namespace NetplayListing
{
namespace
{

// The caps are in bytes and must stay below 256, because PutString writes the length as a single
// byte.
constexpr size_t NICKNAME_CAP = 32;
constexpr size_t TITLE_CAP = 96;
constexpr size_t SERIAL_CAP = 16;
constexpr size_t VERSION_CAP = 48;

void PutU32(std::vector<u8>& out, u32 value)
{
  // Low byte first: 1 becomes 01 00 00 00.
  for (int i = 0; i < 4; i++)
    out.push_back(static_cast<u8>(value >> (8 * i)));
}

void PutString(std::vector<u8>& out, std::string_view text, size_t cap)
{
  const size_t length = std::min(text.size(), cap);
  out.push_back(static_cast<u8>(length));
  out.insert(out.end(), text.begin(), text.begin() + length);
}

// Reads the layout of Encode from the front. Each read checks what is left before it moves offset,
// so offset never passes the end and the subtractions cannot wrap.
struct Reader
{
  std::span<const u8> bytes;
  size_t offset = 0;

  bool U32(u32* value)
  {
    if (bytes.size() - offset < 4)
      return false;
    *value = static_cast<u32>(bytes[offset]) | (static_cast<u32>(bytes[offset + 1]) << 8) |
             (static_cast<u32>(bytes[offset + 2]) << 16) | (static_cast<u32>(bytes[offset + 3]) << 24);
    offset += 4;
    return true;
  }

  bool U8(u8* value)
  {
    if (bytes.size() - offset < 1)
      return false;
    *value = bytes[offset++];
    return true;
  }

  bool String(std::string* value)
  {
    u8 length;
    if (!U8(&length))
      return false;
    // On failure here the length byte is already consumed, so a reader is of no further use after
    // a failed String.
    if (bytes.size() - offset < length)
      return false;
    value->assign(reinterpret_cast<const char*>(bytes.data() + offset), length);
    offset += length;
    return true;
  }
};

} // namespace
} // namespace NetplayListing

std::vector<u8> NetplayListing::Encode(const Listing& listing)
{
  std::vector<u8> out;
  // 11 bytes for two 32-bit versions and three single bytes, 4 for the length bytes and 192 for
  // the capped texts: 207 at most.
  out.reserve(11 + 4 + NICKNAME_CAP + TITLE_CAP + SERIAL_CAP + VERSION_CAP);
  PutU32(out, listing.listing_version);
  PutU32(out, listing.state_version);
  out.push_back(static_cast<u8>(listing.players));
  out.push_back(static_cast<u8>(listing.max_players));
  out.push_back(listing.has_password ? 1 : 0);
  PutString(out, listing.nickname, NICKNAME_CAP);
  PutString(out, listing.game_title, TITLE_CAP);
  PutString(out, listing.game_serial, SERIAL_CAP);
  PutString(out, listing.program_version, VERSION_CAP);
  return out;
}

std::optional<NetplayListing::Listing> NetplayListing::Decode(std::span<const u8> bytes)
{
  Listing ret;
  Reader reader{bytes};
  u8 players, max_players, flags;
  // Evaluated left to right, so the fields are read in the order Encode wrote them and reading
  // stops at the first that does not fit.
  if (!reader.U32(&ret.listing_version) || !reader.U32(&ret.state_version) || !reader.U8(&players) ||
      !reader.U8(&max_players) || !reader.U8(&flags) || !reader.String(&ret.nickname) ||
      !reader.String(&ret.game_title) || !reader.String(&ret.game_serial))
  {
    return std::nullopt;
  }
  ret.players = players;
  ret.max_players = max_players;
  // Only bit 0 is looked at, so other bits may be set without changing the result.
  ret.has_password = (flags & 1) != 0;
  // The one optional field: a listing that ends before it, or inside it, still decodes, with an
  // empty version.
  if (!reader.String(&ret.program_version))
    ret.program_version.clear();
  return ret;
}

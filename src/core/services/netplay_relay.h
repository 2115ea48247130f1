#pragma once

#include "common/timer.h"
#include "common/types.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class Error;
class SocketAddress;
typedef struct _ENetHost ENetHost;
typedef struct _ENetAddress ENetAddress;

// The relay client: a relay server gives this program a virtual port (the session code) and forwards datagrams to
// and from other parties by their virtual ports, and introduces parties so that they can try a direct path.
//
// ENet never talks to the relay itself. Every remote party reached through the relay gets a forwarder, a socket on
// 127.0.0.1 that ENet connects to: what ENet sends there leaves through the relay (or straight to the party once a
// direct path answers), and what arrives for that party reaches ENet from the forwarder. Switching between the
// relay and the direct path is therefore invisible to ENet. Everything but FetchSessionList runs on the CPU thread.
namespace NetplayRelay
{

// "QBRL" as a little-endian u32.
inline constexpr u32 MAGIC = 0x4C524251;
inline constexpr u16 DEFAULT_PORT = 31210;

// The largest datagram: a head of 7 bytes and 4096 bytes of ENet data through the relay.
inline constexpr size_t MAX_DATAGRAM_SIZE = 4103;
inline constexpr size_t MAX_LISTING_SIZE = 255;
inline constexpr size_t LIST_DATAGRAM_SIZE = 1200;

enum class Type : u8
{
  Register = 1,
  Registered = 2,
  Data = 3,
  DataFrom = 4,
  KeepAlive = 5,
  IntroductionRequest = 6,
  Introduction = 7,
  Punch = 8,
  PunchAnswer = 9,
  DirectData = 10,
  PublishListing = 11,
  WithdrawListing = 12,
  ListRequest = 13,
  ListReply = 14,
};

// An IPv4 address in network byte order and a port.
struct Address
{
  u8 ip[4] = {};
  u16 port = 0;

  bool operator==(const Address&) const = default;
  bool HasIP() const { return (ip[0] | ip[1] | ip[2] | ip[3]) != 0; }
  SocketAddress ToSocketAddress() const;
  static std::optional<Address> FromSocketAddress(const SocketAddress& sa);
};

struct ListedSession
{
  u16 virtual_port;
  std::vector<u8> listing;
};

// Resolves the relay server, creates the relay socket and starts registering. The ENet host receives the traffic
// of relayed parties from their forwarders.
bool Attach(ENetHost* host, const std::string& relay_server, Error* error);

// Withdraws any listing, closes every socket and forgets all state.
void Detach();

bool IsAttached();

// Reads what waits on the relay socket and the forwarders, then runs the timers.
void Poll();

// Waits up to the time-out for a datagram on the relay socket, a forwarder or the ENet host's socket, then polls.
void Wait(u32 milliseconds);

// The session code once the relay confirmed a registration.
std::optional<u16> GetVirtualPort();

// The address ENet connects to in order to reach the party of the virtual port (its forwarder); false when not
// attached or the forwarder cannot be made.
bool GetSessionAddress(u16 virtual_port, ENetAddress* address);

// The virtual port of the party that ENet reaches at this address (one of the forwarders); nothing for any other
// address, or when not attached.
std::optional<u16> GetVirtualPortOfAddress(const ENetAddress& address);

// Publishes or replaces this host's listing (at most 255 bytes are kept).
void Publish(std::span<const u8> listing);

// The relay's list of sessions, page by page, on a socket of its own; any thread may call it.
std::optional<std::vector<ListedSession>> FetchSessionList(const std::string& relay_server, Error* error);

// "host[:port]": the port must start with a number from 1 to 65535; without a colon it is 31210.
bool ResolveRelayAddress(std::string_view relay_server, Address* address, Error* error);

// What a forwarder received from ENet for the party of the virtual port: wrapped and sent through the relay or
// the direct path. The size of ENet's own datagram, or a negative value when nothing was sent.
s64 SendThroughRelay(u16 virtual_port, std::span<const u8> datagram);

// One datagram received on the relay socket; true when it was one of the relay's or a party's.
bool ReceiveFromRelay(const Address& from, std::span<const u8> datagram);

namespace Internal
{
// The clock of the timers; null restores the real one. Thread-safe functions only: FetchSessionList reads it too.
using ClockFunction = Common::Timer::Value (*)();
void SetClock(ClockFunction clock);

// Receives every datagram the client would send, in place of the socket (for tests that must send nothing).
using SendFunction = s64 (*)(const Address& to, std::span<const u8> datagram);
void SetSendFunction(SendFunction function);

struct PeerInfo
{
  Address public_address;
  Address private_address;
  Address direct_address;
  bool introduced;
  bool direct;
  u32 requests;
};
std::optional<PeerInfo> GetPeer(u16 virtual_port);

// Attaches without a relay socket or ENet host, with the given relay address, as for feeding datagrams directly.
void AttachForTest(const Address& relay, u16 enet_port);
} // namespace Internal

} // namespace NetplayRelay

// The short record a host lists at the relay.
namespace NetplayListing
{

inline constexpr u32 LISTING_VERSION = 2;

struct Listing
{
  u32 listing_version = LISTING_VERSION;
  u32 state_version = 0;
  u32 players = 0;
  u32 max_players = 0;
  bool has_password = false;
  std::string nickname;
  std::string game_title;
  std::string game_serial;
  std::string program_version;
};

std::vector<u8> Encode(const Listing& listing);
std::optional<Listing> Decode(std::span<const u8> bytes);

} // namespace NetplayListing

// The relay client fuzzer, by hand or from ctest:
//   relay_fuzz [--seeds N] [--first SEED]
// For each seed, mutated copies of real relay and party datagrams (flipped bits, overwritten bytes, cut or
// lengthened datagrams, forged ports and addresses) reach the relay client's receive path, from the relay's address
// or from addresses it was introduced to, with its timers run in between; mutated listings go to the listing
// decoder. Nothing is sent on the network: every datagram the client would send is checked and dropped. The
// process must not crash, no datagram may exceed the largest size, and a listing that decodes must encode back
// within its caps. Exits 1 at the first failing seed, printing it.
#include "core/services/netplay_relay.h"

#include "support/fuzz_seeds.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <vector>

namespace
{

bool s_failed = false;
Common::Timer::Value s_now = 1;

Common::Timer::Value Clock()
{
  return s_now;
}

s64 CheckSend(const NetplayRelay::Address&, std::span<const u8> datagram)
{
  if (datagram.size() > NetplayRelay::MAX_DATAGRAM_SIZE || datagram.size() < 5)
  {
    fmt::print(stderr, "a datagram of {} bytes was sent\n", datagram.size());
    s_failed = true;
  }
  return static_cast<s64>(datagram.size());
}

NetplayRelay::Address MakeAddress(u8 last, u16 port)
{
  NetplayRelay::Address a;
  a.ip[0] = 10;
  a.ip[3] = last;
  a.port = port;
  return a;
}

std::vector<u8> Head(u8 type)
{
  return {'Q', 'B', 'R', 'L', type};
}

void Mutate(std::mt19937& rng, std::vector<u8>& data)
{
  const u32 edits = rng() % 4;
  for (u32 i = 0; i < edits; i++)
  {
    switch (rng() % 5)
    {
    case 0:
      if (!data.empty())
        data[rng() % data.size()] ^= static_cast<u8>(1u << (rng() % 8));
      break;
    case 1:
      if (!data.empty())
        data[rng() % data.size()] = static_cast<u8>(rng());
      break;
    case 2:
      data.resize(rng() % (data.size() + 1));
      break;
    case 3:
      data.resize(data.size() + rng() % 64, static_cast<u8>(rng()));
      break;
    default:
      if (data.size() > 4)
        data[4] = static_cast<u8>(rng() % 16);
      break;
    }
  }
}

void RunSeed(u64 seed)
{
  std::mt19937 rng(static_cast<u32>(seed));
  const NetplayRelay::Address relay = MakeAddress(1, 31210);
  NetplayRelay::Internal::AttachForTest(relay, 0);

  const NetplayRelay::Address party = MakeAddress(2, 5000);
  for (u32 step = 0; step < 64 && !s_failed; step++)
  {
    std::vector<u8> datagram;
    NetplayRelay::Address from = relay;
    switch (rng() % 7)
    {
    case 0:
      datagram = Head(2);
      datagram.insert(datagram.end(), {0x12, 0x67});
      break;
    case 1:
      datagram = Head(4);
      datagram.insert(datagram.end(), {0x00, 0x07});
      datagram.resize(7 + rng() % 5000, 0xAB);
      break;
    case 2:
      // An introduction of virtual port 7 at the party's address.
      datagram = Head(7);
      datagram.insert(datagram.end(), {0x00, 0x07, 10, 0, 0, 2, 0x13, 0x88, 10, 0, 0, 3, 0x13, 0x89});
      break;
    case 3:
      datagram = Head(static_cast<u8>(8 + rng() % 3));
      datagram.insert(datagram.end(), {0x00, 0x07});
      from = (rng() % 2) ? party : MakeAddress(static_cast<u8>(rng()), static_cast<u16>(rng()));
      break;
    case 4:
    {
      std::vector<u8> inner(rng() % 4200, 0x55);
      NetplayRelay::SendThroughRelay(static_cast<u16>(rng() % 16), inner);
      continue;
    }
    case 5:
      s_now += Common::Timer::ConvertMillisecondsToValue(static_cast<double>(rng() % 6000));
      NetplayRelay::Poll();
      continue;
    default:
      datagram.resize(rng() % 64);
      for (u8& b : datagram)
        b = static_cast<u8>(rng());
      break;
    }
    Mutate(rng, datagram);
    NetplayRelay::ReceiveFromRelay(from, datagram);
  }

  NetplayListing::Listing listing;
  listing.state_version = 94;
  listing.nickname = "nick";
  listing.game_title = "title";
  listing.game_serial = "serial";
  listing.program_version = "version";
  for (u32 i = 0; i < 32 && !s_failed; i++)
  {
    std::vector<u8> bytes = NetplayListing::Encode(listing);
    Mutate(rng, bytes);
    if (const std::optional<NetplayListing::Listing> decoded = NetplayListing::Decode(bytes))
    {
      if (NetplayListing::Encode(decoded.value()).size() > 207)
      {
        fmt::print(stderr, "a decoded listing encodes past its caps\n");
        s_failed = true;
      }
    }
  }

  NetplayRelay::Detach();
}

} // namespace

int main(int argc, char** argv)
{
  FuzzSeeds seeds = {0, 2000};
  if (!ParseFuzzSeeds(argc, argv, "relay_fuzz", &seeds))
    return 2;

  NetplayRelay::Internal::SetClock(&Clock);
  NetplayRelay::Internal::SetSendFunction(&CheckSend);
  for (u64 seed = seeds.first; seed < seeds.first + seeds.count; seed++)
  {
    RunSeed(seed);
    if (s_failed)
    {
      fmt::print(stderr, "relay_fuzz: seed {} failed\n", seed);
      return 1;
    }
  }
  fmt::print("relay_fuzz: {} seeds passed\n", seeds.count);
  return 0;
}

// The peer protocol fuzzer, by hand or from ctest:
//   udp_proto_fuzz [--seeds N] [--first SEED]
// For each seed, a fresh connection pair completes its handshake and exchanges a few inputs; then mutated copies of
// real messages (bit flips, overwritten bytes, cut or lengthened packets, forged bit counts and frames) reach the
// receiver's OnMsg. The receiver must stay within its rings, never move its newest input back or jump past what one
// message may carry, and raise no assertion report. Exits 1 at the first failing seed, printing it.
#include "ggpo-x/network/udp_proto.h"
#include "ggpo-x/platform.h"

#include "support/fuzz_seeds.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

namespace
{

u32 s_now = 1000;
u32 Now()
{
  return s_now;
}

struct Packet
{
  ENetPeer* to;
  std::vector<u8> bytes;
};
std::vector<Packet> s_sent;

void Capture(void*, ENetPeer* peer, const u8* data, int len)
{
  s_sent.push_back({peer, std::vector<u8>(data, data + len)});
}

ENetPeer* TagOf(UdpProtocol& p)
{
  return reinterpret_cast<ENetPeer*>(&p);
}

void Pump(std::vector<std::vector<u8>>* corpus)
{
  while (!s_sent.empty())
  {
    Packet p = s_sent.front();
    s_sent.erase(s_sent.begin());
    if (corpus)
      corpus->push_back(p.bytes);
    reinterpret_cast<UdpProtocol*>(p.to)->OnMsg(p.bytes.data(), static_cast<int>(p.bytes.size()));
  }
}

GameInput Input(int frame, u8 a, u8 b)
{
  const u8 bytes[2] = {a, b};
  GameInput input;
  input.init(frame, bytes, 2);
  input.checksum = static_cast<u32>(frame) * 977u;
  return input;
}

bool RunSeed(u64 seed)
{
  std::mt19937_64 rng(seed);
  UdpMsg::connect_status status_a[UdpMsg::UDP_MSG_MAX_PLAYERS];
  UdpMsg::connect_status status_b[UdpMsg::UDP_MSG_MAX_PLAYERS];
  UdpProtocol a;
  UdpProtocol b;
  a.Init(TagOf(b), 0, status_a, 2);
  b.Init(TagOf(a), 0, status_b, 2);
  a.Synchronize();
  b.Synchronize();
  std::vector<std::vector<u8>> corpus;
  Pump(&corpus);
  UdpProtocol::Event e;
  while (b.GetEvent(e))
  {
  }

  const int frames = static_cast<int>(rng() % 12) + 1;
  for (int f = 0; f < frames; f++)
  {
    a.SendInput(Input(f, static_cast<u8>(rng()), static_cast<u8>(rng())));
    b.SendInput(Input(f, static_cast<u8>(rng()), static_cast<u8>(rng())));
    if (rng() % 2)
      Pump(&corpus);
  }
  Pump(&corpus);
  while (b.GetEvent(e))
  {
  }

  u16 seq = 0x8000;
  for (int round = 0; round < 16; round++)
  {
    std::vector<u8> msg = corpus[rng() % corpus.size()];
    const int mutations = static_cast<int>(rng() % 4) + 1;
    for (int m = 0; m < mutations; m++)
    {
      switch (rng() % 6)
      {
      case 0:
        if (!msg.empty())
          msg[rng() % msg.size()] ^= static_cast<u8>(1u << (rng() % 8));
        break;
      case 1:
        if (!msg.empty())
          msg[rng() % msg.size()] = static_cast<u8>(rng());
        break;
      case 2:
        msg.resize(rng() % (msg.size() + 1));
        break;
      case 3:
        for (int k = static_cast<int>(rng() % 64); k > 0; k--)
          msg.push_back(static_cast<u8>(rng()));
        break;
      case 4:
        if (msg.size() >= 31)
        {
          const u16 bits = static_cast<u16>(rng() % 4200);
          msg[29] = static_cast<u8>(bits);
          msg[30] = static_cast<u8>(bits >> 8);
        }
        break;
      case 5:
        if (msg.size() >= 25)
        {
          const u32 frame = (rng() % 2) ? static_cast<u32>(rng()) : static_cast<u32>(rng() % 80);
          std::memcpy(&msg[21], &frame, 4);
        }
        break;
      }
    }
    // Most mutants keep a valid magic and a later sequence, so they reach the handlers.
    if (msg.size() >= 4 && rng() % 8 != 0)
    {
      const u16 magic = a.Magic();
      msg[0] = static_cast<u8>(magic);
      msg[1] = static_cast<u8>(magic >> 8);
      seq++;
      msg[2] = static_cast<u8>(seq);
      msg[3] = static_cast<u8>(seq >> 8);
    }

    const int before = b.LastReceivedInput().frame;
    b.OnMsg(msg.data(), static_cast<int>(msg.size()));
    int events = 0;
    while (b.GetEvent(e))
      events++;
    s_sent.clear();
    const int after = b.LastReceivedInput().frame;
    if (after < before || (before >= 0 && after - before > UdpProtocol::MAX_RECORDS_PER_MESSAGE) ||
        after > UdpProtocol::MAX_RECORDS_PER_MESSAGE * 2 || events > 63 ||
        b.PendingOutputSize() >= UdpProtocol::PENDING_OUTPUT_SIZE)
    {
      fmt::print(stderr, "seed {} round {}: newest input {} -> {}, {} events, {} pending\n", seed, round, before, after,
                 events, b.PendingOutputSize());
      return false;
    }
  }
  return true;
}

} // namespace

int main(int argc, char** argv)
{
  FuzzSeeds seeds = {1, 1000};
  if (!ParseFuzzSeeds(argc, argv, "udp_proto_fuzz", &seeds))
    return 2;
  const u64 first = seeds.first;
  const u64 count = seeds.count;

  GGPOSetClock(&Now);
  UdpProtocol::SetSendHook(&Capture, nullptr);

  // Assertion reports go to stderr; any report at all is a failure.
  std::FILE* reports = std::tmpfile();
  const int saved_stderr = dup(fileno(stderr));
  std::fflush(stderr);
  dup2(fileno(reports), fileno(stderr));

  int result = 0;
  for (u64 seed = first; seed < first + count; seed++)
  {
    s_now += 16;
    std::fflush(stderr);
    const long before = std::ftell(reports);
    const bool ok = RunSeed(seed);
    std::fflush(stderr);
    if (!ok || std::ftell(reports) != before)
    {
      result = 1;
      std::fflush(stderr);
      dup2(saved_stderr, fileno(stderr));
      std::fseek(reports, before, SEEK_SET);
      char line[512];
      while (std::fgets(line, sizeof(line), reports))
        std::fputs(line, stderr);
      fmt::print(stderr, "udp_proto_fuzz: seed {} failed\n", seed);
      return result;
    }
  }
  std::fflush(stderr);
  dup2(saved_stderr, fileno(stderr));
  fmt::print("udp_proto_fuzz: {} seeds from {} passed\n", count, first);
  return result;
}

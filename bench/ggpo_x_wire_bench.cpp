// Wire bytes per second of the peer protocol at 60 frames per second, for 2 and 4 players in a full mesh with
// 12-byte inputs that change every 8 frames. Every packet also counts 28 bytes of IP and UDP headers, as the
// connection's own kbps figure does. Packets are handed over in memory on a stepped clock, so every connection
// acknowledges as a well-connected peer would.
#include "ggpo-x/network/udp_proto.h"
#include "ggpo-x/platform.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

constexpr int INPUT_SIZE = 12;
constexpr int FRAMES = 600;

u32 s_now = 0;
u32 Now()
{
  return s_now;
}

struct Packet
{
  ENetPeer* to;
  std::vector<u8> bytes;
};

struct Wire
{
  std::vector<Packet> queue;
  s64 bytes = 0;
  s64 packets = 0;
};

void Capture(void* context, ENetPeer* peer, const u8* data, int len)
{
  Wire* wire = static_cast<Wire*>(context);
  wire->queue.push_back({peer, std::vector<u8>(data, data + len)});
  wire->bytes += len + UdpProtocol::UDP_HEADER_SIZE;
  wire->packets++;
}

void Deliver(Wire& wire)
{
  while (!wire.queue.empty())
  {
    std::vector<Packet> batch;
    batch.swap(wire.queue);
    for (Packet& p : batch)
      reinterpret_cast<UdpProtocol*>(p.to)->OnMsg(p.bytes.data(), static_cast<int>(p.bytes.size()));
  }
}

void BM_WireBytesPerSecond(benchmark::State& state)
{
  const int players = static_cast<int>(state.range(0));
  double bytes_per_second = 0.0;
  double packets_per_second = 0.0;
  for (auto _ : state)
  {
    Wire wire;
    s_now = 1000;
    GGPOSetClock(&Now);
    UdpProtocol::SetSendHook(&Capture, &wire);
    // link[i][j]: player i's connection to player j.
    std::vector<std::unique_ptr<UdpProtocol[]>> link;
    std::vector<std::vector<UdpMsg::connect_status>> status(static_cast<size_t>(players),
                                                            std::vector<UdpMsg::connect_status>(4));
    for (int i = 0; i < players; i++)
      link.emplace_back(new UdpProtocol[static_cast<size_t>(players)]);
    for (int i = 0; i < players; i++)
      for (int j = 0; j < players; j++)
        if (i != j)
          link[i][j].Init(reinterpret_cast<ENetPeer*>(&link[j][i]), j, status[static_cast<size_t>(i)].data(),
                          INPUT_SIZE);
    for (int i = 0; i < players; i++)
      for (int j = 0; j < players; j++)
        if (i != j)
          link[i][j].Synchronize();
    Deliver(wire);
    wire.bytes = 0;
    wire.packets = 0;

    const u32 start = s_now;
    for (int frame = 0; frame < FRAMES; frame++)
    {
      for (int i = 0; i < players; i++)
      {
        u8 bytes[INPUT_SIZE] = {};
        bytes[(frame / 8) % INPUT_SIZE] = static_cast<u8>(1u << ((frame / 8 + i) % 8));
        GameInput input;
        input.init(frame, bytes, INPUT_SIZE);
        input.checksum = static_cast<u32>(frame);
        for (int j = 0; j < players; j++)
          if (i != j)
            link[i][j].SendInput(input);
      }
      Deliver(wire);
      for (int i = 0; i < players; i++)
        for (int j = 0; j < players; j++)
          if (i != j)
          {
            UdpProtocol::Event e;
            while (link[i][j].GetEvent(e))
            {
            }
            link[i][j].NetworkIdle();
          }
      Deliver(wire);
      s_now = start + static_cast<u32>((frame + 1) * 1000 / 60);
    }
    const double seconds = static_cast<double>(s_now - start) / 1000.0;
    bytes_per_second = static_cast<double>(wire.bytes) / seconds / players;
    packets_per_second = static_cast<double>(wire.packets) / seconds / players;
    UdpProtocol::SetSendHook(nullptr, nullptr);
    GGPOSetClock(nullptr);
  }
  state.counters["wire_bytes_per_s_per_player"] = bytes_per_second;
  state.counters["packets_per_s_per_player"] = packets_per_second;
}
BENCHMARK(BM_WireBytesPerSecond)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

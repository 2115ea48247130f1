// The GDB server fuzzer, by hand or from ctest:
//   gdb_fuzz [--seeds N] [--first SEED]
// For each seed, mutated copies of real packets (bit flips, overwritten bytes, cut or lengthened packets, forged
// lengths and addresses) go to the packet processor and, split at random points, over a real loopback connection to
// the running server. The process must not crash, and after each seed the server must still answer a plain "?" on
// a fresh connection. Exits 1 at the first failing seed, printing it.
#include "common/error.h"
#include "common/log.h"

#include "util/sockets.h"

#include "core/services/gdb_server.h"
#include "core/system/system.h"
#include "core/system/system_private.h"

#include "support/fuzz_seeds.h"
#include "support/raw_socket_client.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace
{

u16 s_port = 0;

void CaptureListenPort(void*, const char*, const char*, LOGLEVEL, std::string_view text)
{
  static constexpr std::string_view prefix = "GDB server is now listening on 127.0.0.1:";
  if (text.starts_with(prefix))
    s_port = static_cast<u16>(std::strtoul(std::string(text.substr(prefix.size())).c_str(), nullptr, 10));
}

std::string Frame(std::string_view data)
{
  u8 sum = 0;
  for (const char ch : data)
    sum += static_cast<u8>(ch);
  return fmt::format("${}#{:02x}", data, sum);
}

const char* const kSeeds[] = {
    "?",
    "g",
    "G00000000",
    "m80000000,4",
    "m1fc00000,100",
    "m1f800000,400",
    "mffffffff,ffffffff",
    "M80000000,4:01020304",
    "M1f800000,2:abcd",
    "Z0,80010000,4",
    "z0,80010000,4",
    "Z1,ffffffff,4",
    "vMustReplyEmpty",
    "qSupported:multiprocess+;swbreak+",
    "c",
};

std::string Mutate(std::mt19937& rng, std::string packet)
{
  std::uniform_int_distribution<int> op(0, 7);
  const int count = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < count; i++)
  {
    const size_t pos = packet.empty() ? 0 : rng() % packet.size();
    switch (op(rng))
    {
    case 0:
      if (!packet.empty())
        packet[pos] = static_cast<char>(packet[pos] ^ (1 << (rng() % 8)));
      break;
    case 1:
      if (!packet.empty())
        packet[pos] = static_cast<char>(rng());
      break;
    case 2:
      packet.resize(pos);
      break;
    case 3:
      packet.insert(pos, std::string(rng() % 64, static_cast<char>("0f,:#$+-\x03"[rng() % 10])));
      break;
    case 4:
      packet.insert(pos, fmt::format("{:x}", static_cast<u32>(rng())));
      break;
    case 5:
      packet += static_cast<char>(rng());
      break;
    case 6:
      packet.insert(pos, "#00");
      break;
    default:
      packet.insert(pos, "+");
      break;
    }
  }
  return packet;
}

bool AnswersAQuestion(SocketMultiplexer& mux)
{
  RawSocket::Client client;
  if (!client.ConnectTCP(s_port) || !client.Send("$?#3f"))
    return false;
  std::string received = RawSocket::ReceiveAtLeast(mux, client, 8);
  return received.ends_with("+$S02#b5");
}

bool RunSeed(u32 seed, SocketMultiplexer& mux)
{
  std::mt19937 rng(seed);
  std::vector<std::string> packets;
  for (int i = 0; i < 8; i++)
  {
    std::string packet = Frame(kSeeds[rng() % std::size(kSeeds)]);
    if (rng() % 4 != 0)
      packet = Mutate(rng, packet);
    packets.push_back(std::move(packet));
  }

  for (const std::string& packet : packets)
    GDBProtocol::ProcessPacket(packet);

  RawSocket::Client client;
  if (!client.ConnectTCP(s_port))
    return false;
  std::string stream;
  for (const std::string& packet : packets)
    stream += packet;
  RawSocket::SendInPieces(mux, client, stream, 40, rng);
  RawSocket::Settle([&](u32 ms) { return mux.PollEventsWithTimeout(ms); });
  client.Close();
  RawSocket::Settle([&](u32 ms) { return mux.PollEventsWithTimeout(ms); });
  return AnswersAQuestion(mux);
}

} // namespace

int main(int argc, char** argv)
{
  FuzzSeeds seeds = {1, 300};
  if (!ParseFuzzSeeds(argc, argv, "gdb_fuzz", &seeds))
    return 2;
  const u32 first = static_cast<u32>(seeds.first);
  const u32 count = static_cast<u32>(seeds.count);

  Log::SetLogLevel(LOGLEVEL_INFO);
  Log::RegisterCallback(&CaptureListenPort, nullptr);
  Error error;
  if (!System::Internal::ProcessStartup(&error))
  {
    fmt::print(stderr, "gdb_fuzz: start-up failed: {}\n", error.GetDescription());
    return 1;
  }
  if (!GDBServer::Initialize(0) || s_port == 0)
  {
    fmt::print(stderr, "gdb_fuzz: the server did not start\n");
    return 1;
  }
  Log::UnregisterCallback(&CaptureListenPort, nullptr);
  // The fuzzed packets log a great deal; only a failure is worth reading.
  Log::SetLogLevel(LOGLEVEL_NONE);

  SocketMultiplexer& mux = *System::Internal::GetExistingSocketMultiplexer();
  for (u32 seed = first; seed < first + count; seed++)
  {
    if (!RunSeed(seed, mux))
    {
      fmt::print(stderr, "gdb_fuzz: seed {} failed: the server stopped answering\n", seed);
      return 1;
    }
  }

  GDBServer::Shutdown();
  fmt::print("gdb_fuzz: {} seeds from {} passed\n", count, first);
  return 0;
}

// The PINE server fuzzer, by hand or from ctest:
//   pine_fuzz [--seeds N] [--first SEED]
// For each seed, mutated copies of real requests (forged sizes and counts, cut or lengthened packets, unknown
// opcodes) go, split at random points, over a real connection to the server of a paused machine booted from an
// empty boot ROM. The process must not crash, and after each seed the server must still answer MsgStatus on a
// fresh connection. Exits 1 at the first failing seed, printing it.
#include "common/error.h"
#include "common/file_system.h"
#include "common/log.h"
#include "common/memory_settings_interface.h"
#include "common/path.h"

#include "util/sockets.h"

#include "core/hw/bus.h"
#include "core/services/pine_server.h"
#include "core/system/emu_folders.h"
#include "core/system/host.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/system_private.h"

#include "support/fuzz_seeds.h"
#include "support/raw_socket_client.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

constexpr u16 FUZZ_SLOT = 28198;

std::string LE32(u32 value)
{
  return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

std::string Request(u8 opcode, std::string_view args)
{
  return LE32(static_cast<u32>(5 + args.size())) + static_cast<char>(opcode) + std::string(args);
}

std::string RandomRequest(std::mt19937& rng)
{
  const u32 address = (rng() % 2) ? 0x80000000u + (rng() % 0x200000u) : static_cast<u32>(rng());
  switch (rng() % 8)
  {
  case 0:
    return Request(static_cast<u8>(rng() % 4), LE32(address));
  case 1:
    return Request(static_cast<u8>(4 + rng() % 4), LE32(address) + LE32(static_cast<u32>(rng())) + LE32(0));
  case 2:
    return Request(static_cast<u8>(8 + rng() % 8), std::string(rng() % 3, '\x01'));
  case 3:
    return Request(0x20, LE32(address) + LE32(static_cast<u32>(rng() % 2 ? rng() % 4096 : rng())));
  case 4:
  {
    const u32 count = rng() % 256;
    return Request(0x21, LE32(address) + LE32((rng() % 4) ? count : static_cast<u32>(rng())) +
                             std::string(count, static_cast<char>(rng())));
  }
  case 5:
    return Request(static_cast<u8>(rng()), std::string(rng() % 16, static_cast<char>(rng())));
  default:
    return Request(0x0F, {});
  }
}

std::string Mutate(std::mt19937& rng, std::string packet)
{
  const int count = 1 + static_cast<int>(rng() % 3);
  for (int i = 0; i < count; i++)
  {
    const size_t pos = packet.empty() ? 0 : rng() % packet.size();
    switch (rng() % 5)
    {
    case 0:
      if (!packet.empty())
        packet[pos] = static_cast<char>(packet[pos] ^ (1 << (rng() % 8)));
      break;
    case 1:
      packet.resize(pos);
      break;
    case 2:
      packet.insert(pos, std::string(rng() % 32, static_cast<char>(rng())));
      break;
    case 3:
      // A forged size field in front.
      if (packet.size() >= 4)
      {
        const u32 size = (rng() % 2) ? static_cast<u32>(rng()) : static_cast<u32>(rng() % 16);
        std::memcpy(packet.data(), &size, 4);
      }
      break;
    default:
      packet += static_cast<char>(rng());
      break;
    }
  }
  return packet;
}

bool AnswersStatus(SocketMultiplexer& mux)
{
  RawSocket::Client client;
  if (!client.ConnectUnix(PINEServer::GetSocketPath(FUZZ_SLOT)))
    return false;
  RawSocket::Settle([&](u32 ms) { return mux.PollEventsWithTimeout(ms); });
  if (!client.Send(Request(0x0F, {})))
    return false;
  return RawSocket::ReceiveAtLeast(mux, client, 9) == LE32(9) + '\0' + LE32(1);
}

bool RunSeed(u32 seed, SocketMultiplexer& mux)
{
  std::mt19937 rng(seed);
  std::string stream;
  for (int i = 0; i < 12; i++)
  {
    std::string packet = RandomRequest(rng);
    if (rng() % 3 == 0)
      packet = Mutate(rng, packet);
    stream += packet;
  }

  RawSocket::Client client;
  if (!client.ConnectUnix(PINEServer::GetSocketPath(FUZZ_SLOT)))
    return false;
  RawSocket::SendInPieces(mux, client, stream, 64, rng);
  RawSocket::Settle([&](u32 ms) { return mux.PollEventsWithTimeout(ms); });
  client.ReadAvailable();
  client.Close();
  RawSocket::Settle([&](u32 ms) { return mux.PollEventsWithTimeout(ms); });
  return AnswersStatus(mux);
}

} // namespace

int main(int argc, char** argv)
{
  FuzzSeeds seeds = {1, 300};
  if (!ParseFuzzSeeds(argc, argv, "pine_fuzz", &seeds))
    return 2;
  const u32 first = static_cast<u32>(seeds.first);
  const u32 count = static_cast<u32>(seeds.count);

  char folder_template[] = "/tmp/qb_pine_fuzz_XXXXXX";
  const char* folder = mkdtemp(folder_template);
  if (!folder)
    return 1;
  setenv("TMPDIR", folder, 1);
  Log::SetLogLevel(LOGLEVEL_NONE);

  Error error;
  MemorySettingsInterface settings;
  if (!System::Internal::ProcessStartup(&error))
  {
    fmt::print(stderr, "pine_fuzz: start-up failed: {}\n", error.GetDescription());
    return 1;
  }
  Host::Internal::SetBaseSettingsLayer(&settings);
  settings.SetStringValue("CPU", "ExecutionMode", "Interpreter");
  g_settings = Settings();
  g_settings.cpu_execution_mode = CPUExecutionMode::Interpreter;
  EmuFolders::Bios = Path::Combine(folder, "bios");
  EmuFolders::SaveStates = Path::Combine(folder, "savestates");
  FileSystem::EnsureDirectoryExists(EmuFolders::Bios.c_str(), false);
  const std::vector<u8> bios(Bus::BIOS_SIZE, 0);
  const std::string bios_path = Path::Combine(EmuFolders::Bios, "bios.bin");
  FileSystem::WriteBinaryFile(bios_path.c_str(), bios.data(), bios.size());
  int ret = 0;
  if (!System::BootSystem(SystemBootParameters(), &error))
  {
    fmt::print(stderr, "pine_fuzz: boot failed: {}\n", error.GetDescription());
    ret = 1;
  }
  else
  {
    System::PauseSystem(true);
    PINEServer::Initialize(FUZZ_SLOT);
    SocketMultiplexer* mux = System::Internal::GetExistingSocketMultiplexer();
    if (!PINEServer::IsRunning() || !mux)
    {
      fmt::print(stderr, "pine_fuzz: the server did not start\n");
      ret = 1;
    }
    for (u32 seed = first; ret == 0 && seed < first + count; seed++)
    {
      if (!RunSeed(seed, *mux))
      {
        fmt::print(stderr, "pine_fuzz: seed {} failed: the server stopped answering\n", seed);
        ret = 1;
      }
    }
    PINEServer::Shutdown();
    System::ShutdownSystem(false);
  }

  Host::Internal::ClearBaseSettingsLayer();
  FileSystem::RecursiveDeleteDirectory(folder);
  if (ret == 0)
    fmt::print("pine_fuzz: {} seeds from {} passed\n", count, first);
  return ret;
}

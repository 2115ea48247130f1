// The PINE server's request handling over its Unix-domain socket, against a machine booted from an empty boot ROM:
// MsgRead32 round trips, a batch of 1,000 requests in one send, and one read of the largest size.
#include "core/services/pine_server.h"
#include "core/system/system.h"
#include "core/system/system_private.h"

#include "booted_machine.h"
#include "support/raw_socket_client.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace
{

// Initialize and GetSocketPath must get the same slot, or the client looks for a socket the server
// didn't open.
constexpr u16 BENCH_SLOT = 28199;

class Machine
{
public:
  Machine() : m_machine("/tmp/qb_pine_bench_XXXXXX", true)
  {
    // A failure is kept as text instead of thrown; Run checks it before it uses the client.
    m_error = m_machine.GetError();
    if (!m_error.empty())
      return;
    System::PauseSystem(true);
    PINEServer::Initialize(BENCH_SLOT);
    if (!PINEServer::IsRunning() || !m_client.ConnectUnix(PINEServer::GetSocketPath(BENCH_SLOT)))
      m_error = "the PINE server did not start";
  }

  ~Machine()
  {
    // This body runs before the members are destroyed, so client and server are both closed while
    // the booted machine still exists.
    m_client.Close();
    PINEServer::Shutdown();
  }

  const std::string& GetError() const { return m_error; }

  // Sends the requests and serves them until `reply_size` bytes have come back.
  bool RoundTrip(const std::string& requests, size_t reply_size)
  {
    if (!m_client.Send(requests))
      return false;
    SocketMultiplexer* mux = System::Internal::GetExistingSocketMultiplexer();
    size_t received = 0;
    char buf[65536];
    while (received < reply_size)
    {
      // The server answers from inside this poll, on the calling thread. A blocking recv would
      // therefore wait for a reply that nobody is producing, hence MSG_DONTWAIT.
      mux->PollEventsWithTimeout(0);
      const ssize_t res = recv(m_client.GetDescriptor(), buf, sizeof(buf), MSG_DONTWAIT);
      if (res > 0)
        received += static_cast<size_t>(res);
      else if (res == 0)
        return false;
    }
    return true;
  }

private:
  BootedMachine m_machine;
  std::string m_error;
  RawSocket::Client m_client;
};

Machine& GetMachine()
{
  // Built on the first call and shared by the benchmarks, so the boot happens once and outside the
  // timed loops.
  static Machine machine;
  return machine;
}

std::string Request(u8 opcode, std::initializer_list<u32> args)
{
  std::string ret(5, '\0');
  // The size counts its own four bytes and the opcode: one argument gives 5 + 4 = 9.
  const u32 size = static_cast<u32>(5 + args.size() * 4);
  std::memcpy(ret.data(), &size, 4);
  ret[4] = static_cast<char>(opcode);
  for (const u32 arg : args)
    ret.append(reinterpret_cast<const char*>(&arg), 4);
  return ret;
}

// reply_size must be the exact total. Too large and RoundTrip keeps polling; too small and the
// leftover bytes are counted towards the next iteration.
void Run(benchmark::State& state, const std::string& requests, size_t reply_size, u32 requests_per_iteration)
{
  Machine& machine = GetMachine();
  if (!machine.GetError().empty())
  {
    state.SkipWithError(machine.GetError().c_str());
    return;
  }
  for (auto _ : state)
  {
    if (!machine.RoundTrip(requests, reply_size))
    {
      state.SkipWithError("the round trip failed");
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * requests_per_iteration);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply_size));
}

} // namespace

static void BM_Read32RoundTrip(benchmark::State& state)
{
  Run(state, Request(0x02, {0x80000000u}), 9, 1);
}
BENCHMARK(BM_Read32RoundTrip);

static void BM_Read32BatchOf1000(benchmark::State& state)
{
  std::string batch;
  for (int i = 0; i < 1000; i++)
    batch += Request(0x02, {0x80000000u + static_cast<u32>(i) * 4});
  Run(state, batch, 9 * 1000, 1000);
}
BENCHMARK(BM_Read32BatchOf1000);

static void BM_ReadBytesLargest(benchmark::State& state)
{
  // 449,995 bytes of data and 5 bytes before them make the 450,000. With a 64 KiB buffer that
  // takes at least seven recv calls.
  Run(state, Request(0x20, {0x80000000u, 449995u}), 450000, 1);
}
BENCHMARK(BM_ReadBytesLargest);

BENCHMARK_MAIN();

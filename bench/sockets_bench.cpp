// The socket multiplexer's idle cost: the frame loop polls it with a time-out of 0 every frame.
#include "common/error.h"

#include "util/sockets.h"

#include "support/raw_socket_client.h"

#include <benchmark/benchmark.h>

namespace
{

class IdleClient final : public BufferedStreamSocket
{
public:
  IdleClient(SocketMultiplexer& mux, int fd) : BufferedStreamSocket(mux, fd, 4096, 4096) {}

protected:
  void OnConnected() override {}
  void OnDisconnected(const Error&) override {}
  void OnRead() override { ReleaseReadBuffer(AcquireReadBuffer().size()); }
};

} // namespace

// No socket registered: returns before any system call.
static void BM_PollEmptyMultiplexer(benchmark::State& state)
{
  std::unique_ptr<SocketMultiplexer> mux = SocketMultiplexer::Create(nullptr);
  for (auto _ : state)
    benchmark::DoNotOptimize(mux->PollEventsWithTimeout(0));
}
BENCHMARK(BM_PollEmptyMultiplexer)->Iterations(1000000);

// A listening socket and one connected client that sends nothing: one poll() of two descriptors.
static void BM_PollOneIdleClient(benchmark::State& state)
{
  std::unique_ptr<SocketMultiplexer> mux = SocketMultiplexer::Create(nullptr);
  const std::shared_ptr<ListenSocket> listen = mux->CreateListenSocket<IdleClient>(
      SocketAddress::Parse(SocketAddress::Type::IPv4, "127.0.0.1", 0, nullptr).value(), nullptr);
  RawSocket::Client client;
  if (!listen || !client.ConnectTCP(RawSocket::PortOf(listen->GetLocalAddress())) ||
      !RawSocket::PumpUntil([&]() { mux->PollEventsWithTimeout(5); }, [&]() { return mux->HasAnyClientSockets(); }))
  {
    state.SkipWithError("no client connected");
    return;
  }

  for (auto _ : state)
    benchmark::DoNotOptimize(mux->PollEventsWithTimeout(0));
}
BENCHMARK(BM_PollOneIdleClient)->Iterations(1000000);

BENCHMARK_MAIN();

// DMA transfer cost on the host: an ordering table cleared in one manual transfer, and words sent to the parallel
// port's channel (which takes them with an error report, kept out of the log) in request-mode blocks and in chopped
// manual mode, each run to its end through the unhalt events as the CPU would let time pass. Figures: host time per
// transfer of 4096 words.
#include "common/log.h"

#include "core/cpu/cpu_core.h"
#include "core/hw/dma.h"
#include "core/hw/dma_private.h"
#include "core/system/timing_event.h"

#include "bench_console.h"

#include <benchmark/benchmark.h>

namespace
{

using DMA::CHCR_BUSY;
using DMA::CHCR_CHOPPING;
using DMA::CHCR_STEP_BACKWARD;
using DMA::CHCR_TO_DEVICE;
using DMA::CHCR_TRIGGER;

constexpr u32 WORDS = 4096;
// Register offsets in the controller's window, and sync mode 1 (request) in CHCR.
constexpr u32 MADR = 0x00;
constexpr u32 BCR = 0x04;
constexpr u32 CHCR = 0x08;
constexpr u32 DPCR = 0x70;
constexpr u32 CHCR_REQUEST = 1u << 9;

bool SetUp()
{
  static const bool ready = []
  {
    if (!BenchConsole::SetUp())
      return false;
    DMA::Initialize();
    Log::SetLogLevel(LOGLEVEL_NONE);
    DMA::WriteRegister(DPCR, 0x0FFFFFFF); // every channel enabled
    return true;
  }();
  return ready;
}

u32 Reg(DMA::Channel channel, u32 offset)
{
  return static_cast<u32>(channel) * 0x10 + offset;
}

// Starts the transfer and lets time pass until the channel is idle; false when it does not end.
bool RunTransfer(DMA::Channel channel, u32 bcr, u32 chcr)
{
  DMA::WriteRegister(Reg(channel, MADR), 0x100000);
  DMA::WriteRegister(Reg(channel, BCR), bcr);
  DMA::WriteRegister(Reg(channel, CHCR), chcr | CHCR_BUSY);
  for (u32 i = 0; i < 1000000; i++)
  {
    if (!(DMA::ReadRegister(Reg(channel, CHCR)) & CHCR_BUSY))
      return true;
    CPU::g_state.pending_ticks += 64;
    TimingEvents::RunEvents();
  }
  return false;
}

// The parallel port's channel, enabled and requested.
void ResetPortChannel()
{
  DMA::Reset();
  DMA::WriteRegister(DPCR, 0x0FFFFFFF);
  DMA::SetRequest(DMA::Channel::PIO, true);
}

void BM_OrderingTable(benchmark::State& state)
{
  if (!SetUp())
  {
    state.SkipWithError("no console");
    return;
  }
  for (auto _ : state)
  {
    if (!RunTransfer(DMA::Channel::OTC, WORDS, CHCR_STEP_BACKWARD | CHCR_TRIGGER))
      state.SkipWithError("the transfer did not end");
  }
}
BENCHMARK(BM_OrderingTable)->Unit(benchmark::kMicrosecond);

void BM_PortRequestBlocks(benchmark::State& state)
{
  if (!SetUp())
  {
    state.SkipWithError("no console");
    return;
  }
  const u32 block = static_cast<u32>(state.range(0));
  for (auto _ : state)
  {
    ResetPortChannel();
    if (!RunTransfer(DMA::Channel::PIO, ((WORDS / block) << 16) | block, CHCR_TO_DEVICE | CHCR_REQUEST))
      state.SkipWithError("the transfer did not end");
  }
}
BENCHMARK(BM_PortRequestBlocks)->Arg(1)->Arg(16)->ArgName("block")->Unit(benchmark::kMicrosecond);

void BM_PortChopped(benchmark::State& state)
{
  if (!SetUp())
  {
    state.SkipWithError("no console");
    return;
  }
  const u32 dma_window = static_cast<u32>(state.range(0));
  for (auto _ : state)
  {
    ResetPortChannel();
    if (!RunTransfer(DMA::Channel::PIO, WORDS, CHCR_TO_DEVICE | CHCR_CHOPPING | (dma_window << 16) | (2u << 20)))
      state.SkipWithError("the transfer did not end");
  }
}
BENCHMARK(BM_PortChopped)->Arg(0)->Arg(4)->ArgName("window")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

#include "core/hw/dma.h"

#include "util/state_wrapper.h"

#include "core/cpu/cpu_core.h"
#include "core/gpu/gpu.h"
#include "core/hw/bus.h"
#include "core/hw/interrupt_controller.h"
#include "core/seams/device_doubles.h"
#include "core/system/settings.h"
#include "core/system/system_fixture.h"
#include "core/system/timing_event.h"

#include "programs/dma_timing/dma_timing.h"
#include "programs/test_programs.h"
#include "support/cpu_test_machine.h"
#include "support/imgui_frame.h"
#include "support/log_recorder.h"
#include "support/scheduler_ticks.h"
#include "support/test_gpu.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using DMA::Channel;

namespace
{

constexpr u32 CHCR_TO_DEVICE = 0x00000001;
constexpr u32 CHCR_BACKWARD = 0x00000002;
constexpr u32 CHCR_CHOPPING = 0x00000100;
constexpr u32 CHCR_REQUEST = 0x00000200;
constexpr u32 CHCR_LINKED_LIST = 0x00000400;
constexpr u32 CHCR_BUSY = 0x01000000;
constexpr u32 CHCR_TRIGGER = 0x10000000;

constexpr u32 DPCR = 0x70;
constexpr u32 DICR = 0x74;

constexpr u32 Madr(Channel channel)
{
  return static_cast<u32>(channel) * 16;
}
constexpr u32 Bcr(Channel channel)
{
  return static_cast<u32>(channel) * 16 + 4;
}
constexpr u32 Chcr(Channel channel)
{
  return static_cast<u32>(channel) * 16 + 8;
}
constexpr u32 EnableBit(Channel channel)
{
  return 8u << (static_cast<u32>(channel) * 4);
}

// The fixture's slice budget, and what follows for request-mode blocks of 16 words: the controller holds the bus for
// a tick per word and one more, the console's block takes n + n / 8 + 10, the rest being the CPU's, and a slice ends
// with the block that reaches its budget. The halt after a slice gives the CPU its share of the slice's blocks.
constexpr s32 MAX_SLICE_TICKS = 1000;
constexpr s32 HALT_TICKS = 100; // "DMAHaltTicks": the least a halt lasts
constexpr u32 BLOCK_WORDS = 16;
constexpr s32 BLOCK_TICKS = BLOCK_WORDS + 1;
constexpr s32 CONSOLE_BLOCK_TICKS = BLOCK_WORDS + BLOCK_WORDS / 8 + 10;
constexpr s32 BLOCK_CPU_TICKS = CONSOLE_BLOCK_TICKS - BLOCK_TICKS;
constexpr size_t BlocksWithin(s32 budget)
{
  return static_cast<size_t>((budget + CONSOLE_BLOCK_TICKS - 1) / CONSOLE_BLOCK_TICKS);
}
constexpr s32 HaltAfter(size_t blocks)
{
  return std::max(static_cast<s32>(blocks) * BLOCK_CPU_TICKS, HALT_TICKS);
}
constexpr size_t BLOCKS_PER_SLICE = BlocksWithin(MAX_SLICE_TICKS); // 36
constexpr s32 SLICE_HALT_TICKS = HaltAfter(BLOCKS_PER_SLICE);      // 396
constexpr size_t PAD_BLOCKS_PER_SLICE = BlocksWithin(10);          // the pad's 10-tick slices
constexpr size_t MDEC_BLOCKS_PER_SLICE = BlocksWithin(100);        // 100-tick slices while the MDEC decodes

void PokeWord(u32 address, u32 value)
{
  std::memcpy(Bus::g_ram + (address & Bus::g_ram_mask), &value, sizeof(value));
}

u32 PeekWord(u32 address)
{
  u32 value;
  std::memcpy(&value, Bus::g_ram + (address & Bus::g_ram_mask), sizeof(value));
  return value;
}

class DMATest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    g_settings.dma_max_slice_ticks = MAX_SLICE_TICKS;
    g_settings.dma_halt_ticks = HALT_TICKS;
    DMA::Initialize();
    InterruptController::Reset();
    CPU::g_state.pending_ticks = 0;
    g_gpu = &gpu;
    saved_ram_mapped_size = Bus::g_ram_mapped_size;
  }

  void TearDown() override
  {
    Bus::g_ram_mapped_size = saved_ram_mapped_size;
    g_gpu = nullptr;
    DMA::Shutdown();
  }

  // Programs a channel's address and block registers, then its control register.
  static void Start(Channel channel, u32 madr, u32 bcr, u32 chcr)
  {
    DMA::WriteRegister(Madr(channel), madr);
    DMA::WriteRegister(Bcr(channel), bcr);
    DMA::WriteRegister(Chcr(channel), chcr);
  }

  void SetGPUDMADirection(u32 direction) { gpu.gpustat = (gpu.gpustat & ~(3u << 29)) | (direction << 29); }

  static void Enable(Channel channel) { DMA::WriteRegister(DPCR, DMA::ReadRegister(DPCR) | EnableBit(channel)); }

  // Ticks charged to the CPU by what f does.
  template<typename F>
  static s32 TicksOf(F&& f)
  {
    const s32 before = CPU::g_state.pending_ticks;
    f();
    return CPU::g_state.pending_ticks - before;
  }

  size_t CountTransfers(const char* device) const
  {
    size_t count = 0;
    for (const DeviceDoubles::Transfer& transfer : devices.transfers)
      count += (transfer.device == device);
    return count;
  }

  CPUTest::Machine machine;
  u32 saved_ram_mapped_size = 0;
  TestGPU gpu;
  DeviceDoubles::Devices devices;
};

} // namespace

TEST_F(DMATest, ResetValuesAndRegisterMasks)
{
  EXPECT_EQ(DMA::ReadRegister(DPCR), 0x07654321u);
  EXPECT_EQ(DMA::ReadRegister(Chcr(Channel::OTC)), 0x00000002u);
  EXPECT_EQ(DMA::ReadRegister(DICR), 0u);

  DMA::WriteRegister(Madr(Channel::GPU), 0xFFFFFFFF);
  EXPECT_EQ(DMA::ReadRegister(Madr(Channel::GPU)), 0x00FFFFFFu);
  DMA::WriteRegister(Bcr(Channel::GPU), 0xFFFFFFFF);
  EXPECT_EQ(DMA::ReadRegister(Bcr(Channel::GPU)), 0xFFFFFFFFu);

  // Offset 0x0C of a channel is its control register too; only the defined bits are written.
  DMA::WriteRegister(Chcr(Channel::PIO) + 4, 0xFFFFFFFF & ~CHCR_BUSY);
  EXPECT_EQ(DMA::ReadRegister(Chcr(Channel::PIO)), 0x71770703u & ~CHCR_BUSY);
  EXPECT_EQ(DMA::ReadRegister(Chcr(Channel::PIO) + 4), 0x71770703u & ~CHCR_BUSY);

  ScopedLogRecorder log;
  EXPECT_EQ(DMA::ReadRegister(0x78), 0xFFFFFFFFu);
  DMA::WriteRegister(0x7C, 0x12345678);
  EXPECT_TRUE(log.Contains("Unhandled register read: 78"));
  EXPECT_TRUE(log.Contains("Unhandled register write: 7C <- 12345678"));
}

TEST_F(DMATest, OrderingTableClearRunsAtOnceWhenEnabled)
{
  struct Case
  {
    u32 words;
    std::vector<std::pair<u32, u32>> expected; // address, word
  };
  const Case cases[] = {
      {1, {{0x100, 0x00FFFFFF}}},
      {3, {{0x100, 0xFC}, {0xFC, 0xF8}, {0xF8, 0x00FFFFFF}}},
  };

  Enable(Channel::OTC);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.words);
    for (u32 a = 0xF0; a <= 0x104; a += 4)
      PokeWord(a, 0xDEADBEEF);

    DMA::WriteRegister(Madr(Channel::OTC), 0x100);
    DMA::WriteRegister(Bcr(Channel::OTC), c.words);
    const s32 ticks = TicksOf([] { DMA::WriteRegister(Chcr(Channel::OTC), 0xFFFFFFFF); });

    EXPECT_EQ(ticks, static_cast<s32>(c.words + ((c.words + 15) >> 4)));
    EXPECT_EQ(DMA::ReadRegister(Chcr(Channel::OTC)), 0x40000002u);
    for (const auto& [address, word] : c.expected)
      EXPECT_EQ(PeekWord(address), word) << fmt::format("{:X}", address);
    EXPECT_EQ(PeekWord(0x104), 0xDEADBEEFu);

    // Clear the request for the next round.
    DMA::WriteRegister(Chcr(Channel::OTC), 0);
  }
}

TEST_F(DMATest, OrderingTableClearWaitsForTheEnableAndKeepsTheWriteMask)
{
  DMA::WriteRegister(Madr(Channel::OTC), 0x200);
  DMA::WriteRegister(Bcr(Channel::OTC), 2);
  DMA::WriteRegister(Chcr(Channel::OTC), 0xFFFFFFFF);
  EXPECT_EQ(DMA::ReadRegister(Chcr(Channel::OTC)), 0x51000002u);
  EXPECT_EQ(PeekWord(0x200), 0u);

  // The trigger stays as the request: enabling the channel starts it.
  Enable(Channel::OTC);
  EXPECT_EQ(PeekWord(0x200), 0x1FCu);
  EXPECT_EQ(PeekWord(0x1FC), 0x00FFFFFFu);
  EXPECT_EQ(DMA::ReadRegister(Chcr(Channel::OTC)), 0x40000002u);

  // Without the trigger there is no request, so a new start bit waits.
  PokeWord(0x200, 0);
  DMA::WriteRegister(Chcr(Channel::OTC), CHCR_BUSY);
  EXPECT_EQ(DMA::ReadRegister(Chcr(Channel::OTC)), CHCR_BUSY | 2u);
  EXPECT_EQ(PeekWord(0x200), 0u);
  DMA::WriteRegister(Chcr(Channel::OTC), CHCR_BUSY | CHCR_TRIGGER);
  EXPECT_EQ(PeekWord(0x200), 0x1FCu);
}

TEST_F(DMATest, TransferCostFormula)
{
  struct Case
  {
    const char* name;
    u32 bcr;
    u32 chcr;
    s32 ticks;
    u32 words_moved;
  };
  const Case cases[] = {
      {"manual 1 word", 1, CHCR_TO_DEVICE, 2, 1},
      {"manual 16 words", 16, CHCR_TO_DEVICE, 17, 16},
      {"manual 17 words", 17, CHCR_TO_DEVICE, 19, 17},
      {"manual bcr 0", 0, CHCR_TO_DEVICE, 0x10000 + 0x1000, 0x10000},
      // Request mode: n + n / 8 + 10 ticks a block, the console's figure.
      {"request 4 x 16", 0x00040010, CHCR_TO_DEVICE | CHCR_REQUEST, 4 * 28, 64},
      {"request 3 x 1", 0x00030001, CHCR_TO_DEVICE | CHCR_REQUEST, 3 * 11, 3},
      {"request 3 x 7", 0x00030007, CHCR_TO_DEVICE | CHCR_REQUEST, 3 * 17, 21},
      {"request 3 x 8", 0x00030008, CHCR_TO_DEVICE | CHCR_REQUEST, 3 * 19, 24},
      {"request 2 x 128", 0x00020080, CHCR_TO_DEVICE | CHCR_REQUEST, 2 * 154, 256},
      {"request block size 0", 0x00010000, CHCR_TO_DEVICE | CHCR_REQUEST, 0x1200A, 0x10000},
  };

  Enable(Channel::SPU);
  DMA::SetRequest(Channel::SPU, true);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    devices.transfers.clear();
    const s32 ticks = TicksOf([&] { Start(Channel::SPU, 0x1000, c.bcr, CHCR_BUSY | c.chcr); });
    EXPECT_EQ(ticks, c.ticks);

    size_t words = 0;
    for (const DeviceDoubles::Transfer& t : devices.transfers)
      words += t.words.size();
    EXPECT_EQ(words, c.words_moved);
    EXPECT_EQ(DMA::ReadRegister(Chcr(Channel::SPU)) & CHCR_BUSY, 0u);
  }
}

TEST_F(DMATest, RequestModeBlockCountZeroMeansAll)
{
  // 0x10000 blocks of one word each, in slices: the counter runs down from 0x10000.
  g_settings.dma_max_slice_ticks = 0x7FFFFFFF;
  Enable(Channel::SPU);
  DMA::SetRequest(Channel::SPU, true);
  Start(Channel::SPU, 0, 0x00000001, CHCR_BUSY | CHCR_TO_DEVICE | CHCR_REQUEST);
  EXPECT_EQ(CountTransfers("SPU::DMAWrite"), 0x10000u);
  EXPECT_EQ(DMA::ReadRegister(Bcr(Channel::SPU)), 0x00000001u);
  EXPECT_EQ(DMA::ReadRegister(Madr(Channel::SPU)), 0x40000u);
}

TEST_F(DMATest, LinkedListCostAndGPUFIFOEntries)
{
  SetGPUDMADirection(2);
  Enable(Channel::GPU);
  DMA::SetRequest(Channel::GPU, true);

  // 0x100: 3 words -> 0x200: empty node -> 0x300: 1 word, end.
  PokeWord(0x100, 0x03000200);
  PokeWord(0x104, 0xA1);
  PokeWord(0x108, 0xA2);
  PokeWord(0x10C, 0xA3);
  PokeWord(0x200, 0x00000300);
  PokeWord(0x300, 0x01FFFFFF);
  PokeWord(0x304, 0xB1);

  const s32 ticks = TicksOf([] { Start(Channel::GPU, 0x100, 0, CHCR_BUSY | CHCR_TO_DEVICE | CHCR_LINKED_LIST); });
  // Each node but the last is followed by the CPU's 13 ticks.
  EXPECT_EQ(ticks, (13 + 3 + 1) + 13 + 8 + 13 + (13 + 1 + 1));
  EXPECT_EQ(DMA::ReadRegister(Madr(Channel::GPU)), 0x00FFFFFFu);
  EXPECT_EQ(DMA::ReadRegister(Chcr(Channel::GPU)) & CHCR_BUSY, 0u);

  ASSERT_EQ(devices.gpu_fifo_at_end.size(), 2u);
  EXPECT_EQ(devices.gpu_fifo_at_end[0],
            (std::vector<u64>{(0x104ull << 32) | 0xA1, (0x108ull << 32) | 0xA2, (0x10Cull << 32) | 0xA3}));
  EXPECT_EQ(devices.gpu_fifo_at_end[1], (std::vector<u64>{(0x304ull << 32) | 0xB1}));

  // A list whose first header is the end marker costs 8 ticks and sends nothing.
  devices.gpu_fifo_at_end.clear();
  PokeWord(0x400, 0x00FFFFFF);
  const s32 empty_ticks = TicksOf([] { Start(Channel::GPU, 0x400, 0, CHCR_BUSY | CHCR_TO_DEVICE | CHCR_LINKED_LIST); });
  EXPECT_EQ(empty_ticks, 8);
  EXPECT_TRUE(devices.gpu_fifo_at_end.empty());
  EXPECT_EQ(DMA::ReadRegister(Madr(Channel::GPU)), 0x00FFFFFFu);
}

TEST_F(DMATest, GPUTakesWordsOnlyInAWriteDirection)
{
  Enable(Channel::GPU);
  DMA::SetRequest(Channel::GPU, true);
  PokeWord(0x1000, 0x11);
  PokeWord(0x1004, 0x22);

  for (u32 direction = 0; direction < 4; direction++)
  {
    SCOPED_TRACE(direction);
    SetGPUDMADirection(direction);
    devices.gpu_fifo_at_end.clear();
    const s32 ticks = TicksOf([] { Start(Channel::GPU, 0x1000, 2, CHCR_BUSY | CHCR_TO_DEVICE); });
    EXPECT_EQ(ticks, 3);
    if (direction == 1 || direction == 2)
    {
      ASSERT_EQ(devices.gpu_fifo_at_end.size(), 1u);
      EXPECT_EQ(devices.gpu_fifo_at_end[0], (std::vector<u64>{(0x1000ull << 32) | 0x11, (0x1004ull << 32) | 0x22}));
    }
    else
    {
      EXPECT_TRUE(devices.gpu_fifo_at_end.empty());
    }
  }
}

TEST_F(DMATest, DescendingReadScattersIntoRAM)
{
  Enable(Channel::CDROM);
  DMA::SetRequest(Channel::CDROM, true);
  devices.next_read_word = 0x100;
  Start(Channel::CDROM, 0x1000, 4, CHCR_BUSY | CHCR_BACKWARD);
  EXPECT_EQ(PeekWord(0x1000), 0x100u);
  EXPECT_EQ(PeekWord(0x0FFC), 0x101u);
  EXPECT_EQ(PeekWord(0x0FF8), 0x102u);
  EXPECT_EQ(PeekWord(0x0FF4), 0x103u);
  EXPECT_EQ(PeekWord(0x1004), 0u);
}

TEST_F(DMATest, ReadWrapsAtTheEndOfRAM)
{
  // Two words from the last word of RAM through its mirror: the second lands at 0.
  Bus::g_ram_mapped_size = Bus::RAM_8MB_SIZE;
  Enable(Channel::SPU);
  DMA::SetRequest(Channel::SPU, true);
  devices.next_read_word = 0x55;
  Start(Channel::SPU, Bus::g_ram_size - 4, 2, CHCR_BUSY);
  EXPECT_EQ(PeekWord(Bus::g_ram_size - 4), 0x55u);
  EXPECT_EQ(PeekWord(0), 0x56u);
}

TEST_F(DMATest, CDROMReadInvalidatesCodePagesFirst)
{
  Enable(Channel::CDROM);
  DMA::SetRequest(Channel::CDROM, true);
  Bus::SetRAMCodePage(2);
  Bus::SetRAMCodePage(4);

  // 0x1FF8-0x3003 covers pages 1-3: only page 2 holds code. Page 4 is left alone.
  Start(Channel::CDROM, 0x1FF8, (0x3004 - 0x1FF8) / 4, CHCR_BUSY);
  EXPECT_EQ(devices.invalidated_pages, std::vector<u32>{2});
  EXPECT_FALSE(Bus::IsRAMCodePage(2));
  EXPECT_TRUE(Bus::IsRAMCodePage(4));
  EXPECT_EQ(PeekWord(0x2000), devices.transfers.at(0).words.at(2));
  Bus::ClearRAMCodePage(4);
}

TEST_F(DMATest, RequestSlicesStopOnTheBudgetAndResumeAfterTheHalt)
{
  SetGPUDMADirection(2);
  Enable(Channel::GPU);
  DMA::SetRequest(Channel::GPU, true);

  const s32 ticks = TicksOf([] { Start(Channel::GPU, 0, 0x01000010, CHCR_BUSY | CHCR_TO_DEVICE | CHCR_REQUEST); });
  EXPECT_EQ(devices.gpu_fifo_at_end.size(), BLOCKS_PER_SLICE);
  EXPECT_EQ(ticks, static_cast<s32>(BLOCKS_PER_SLICE) * BLOCK_TICKS); // the CPU's share comes in the halt
  EXPECT_EQ(DMA::ReadRegister(Bcr(Channel::GPU)) >> 16, 256u - BLOCKS_PER_SLICE);
  EXPECT_EQ(DMA::ReadRegister(Madr(Channel::GPU)), BLOCKS_PER_SLICE * BLOCK_WORDS * 4);
  EXPECT_NE(DMA::ReadRegister(Chcr(Channel::GPU)) & CHCR_BUSY, 0u);

  // While halted, a new request change does not restart it.
  DMA::SetRequest(Channel::GPU, false);
  DMA::SetRequest(Channel::GPU, true);
  EXPECT_EQ(devices.gpu_fifo_at_end.size(), BLOCKS_PER_SLICE);

  // The halt lasts the CPU's share of the slice's blocks from the end of the slice.
  RunCPUTicks(SLICE_HALT_TICKS - 1);
  EXPECT_EQ(devices.gpu_fifo_at_end.size(), BLOCKS_PER_SLICE);
  RunCPUTicks(1);
  EXPECT_EQ(devices.gpu_fifo_at_end.size(), 2 * BLOCKS_PER_SLICE);

  // Running on: full slices until all 256 are through.
  for (size_t done = 2 * BLOCKS_PER_SLICE; done < 256; done += BLOCKS_PER_SLICE)
    RunCPUTicks(SLICE_HALT_TICKS);
  EXPECT_EQ(devices.gpu_fifo_at_end.size(), 256u);
  EXPECT_EQ(DMA::ReadRegister(Chcr(Channel::GPU)) & CHCR_BUSY, 0u);
  EXPECT_EQ(DMA::ReadRegister(Bcr(Channel::GPU)), 0x00000010u);
}

TEST_F(DMATest, SliceBudgetByDevice)
{
  struct Case
  {
    const char* name;
    Channel channel;
    bool pad_transmitting;
    bool mdec_decoding;
    size_t blocks_per_slice;
  };
  const Case cases[] = {
      {"GPU", Channel::GPU, false, false, BLOCKS_PER_SLICE},
      {"GPU, pad transmitting", Channel::GPU, true, false, PAD_BLOCKS_PER_SLICE},
      {"GPU ignores the MDEC", Channel::GPU, false, true, BLOCKS_PER_SLICE},
      {"MDECin, decoding", Channel::MDECin, false, true, MDEC_BLOCKS_PER_SLICE},
      {"MDECin, decoding, pad transmitting", Channel::MDECin, true, true, PAD_BLOCKS_PER_SLICE},
      {"MDECout, idle", Channel::MDECout, false, false, BLOCKS_PER_SLICE},
  };

  SetGPUDMADirection(2);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    DMA::Reset();
    devices.transfers.clear();
    devices.gpu_fifo_at_end.clear();
    devices.pad_transmitting = c.pad_transmitting;
    devices.mdec_decoding = c.mdec_decoding;

    Enable(c.channel);
    DMA::SetRequest(c.channel, true);
    const u32 direction = (c.channel == Channel::MDECout) ? 0 : CHCR_TO_DEVICE;
    Start(c.channel, 0, 0x01000010, CHCR_BUSY | CHCR_REQUEST | direction);
    const auto blocks = [&]
    { return (c.channel == Channel::GPU) ? devices.gpu_fifo_at_end.size() : devices.transfers.size(); };
    EXPECT_EQ(blocks(), c.blocks_per_slice);

    // Each slice after a halt moves as many again.
    RunCPUTicks(HaltAfter(c.blocks_per_slice));
    EXPECT_EQ(blocks(), 2 * c.blocks_per_slice);
    DMA::SetRequest(c.channel, false);
  }
}

// "DMAHaltTicks" lengthens a halt that the CPU's share of the slice leaves shorter, and never shortens one.
TEST_F(DMATest, HaltTicksSettingIsTheLeastAHaltLasts)
{
  for (const s32 halt_ticks : {0, SLICE_HALT_TICKS + 250})
  {
    SCOPED_TRACE(halt_ticks);
    DMA::Reset();
    devices.gpu_fifo_at_end.clear();
    g_settings.dma_halt_ticks = halt_ticks;
    SetGPUDMADirection(2);
    Enable(Channel::GPU);
    DMA::SetRequest(Channel::GPU, true);
    Start(Channel::GPU, 0, 0x01000010, CHCR_BUSY | CHCR_TO_DEVICE | CHCR_REQUEST);
    ASSERT_EQ(devices.gpu_fifo_at_end.size(), BLOCKS_PER_SLICE);

    const s32 halt = std::max(SLICE_HALT_TICKS, halt_ticks);
    RunCPUTicks(halt - 1);
    EXPECT_EQ(devices.gpu_fifo_at_end.size(), BLOCKS_PER_SLICE);
    RunCPUTicks(1);
    EXPECT_EQ(devices.gpu_fifo_at_end.size(), 2 * BLOCKS_PER_SLICE);
    DMA::SetRequest(Channel::GPU, false);
  }
  g_settings.dma_halt_ticks = HALT_TICKS;
}

TEST_F(DMATest, SliceStartedLateInsideAnEventIsShorter)
{
  SetGPUDMADirection(2);
  Enable(Channel::GPU);
  DMA::SetRequest(Channel::GPU, true);
  Start(Channel::GPU, 0, 0x01000010, CHCR_BUSY | CHCR_TO_DEVICE | CHCR_REQUEST);
  ASSERT_EQ(devices.gpu_fifo_at_end.size(), BLOCKS_PER_SLICE);

  // The unhalt is due SLICE_HALT_TICKS after the slice, but the CPU ran LATE_TICKS past it: the next slice loses
  // them. (The halt after it is shorter than the ticks already run, so it comes due only in the next pass.)
  constexpr s32 LATE_TICKS = 200;
  CPU::g_state.pending_ticks += SLICE_HALT_TICKS + LATE_TICKS; // charged at once, as a long instruction sequence
  TimingEvents::RunEvents();
  EXPECT_EQ(devices.gpu_fifo_at_end.size(), BLOCKS_PER_SLICE + BlocksWithin(MAX_SLICE_TICKS - LATE_TICKS));
}

TEST_F(DMATest, AddressErrorMovesNothingAndRaisesTheInterrupt)
{
  Bus::g_ram_mapped_size = 0x200000;
  Enable(Channel::SPU);
  DMA::SetRequest(Channel::SPU, true);

  Start(Channel::SPU, 0x1FFFFC, 2, CHCR_BUSY | CHCR_TRIGGER | CHCR_TO_DEVICE);
  EXPECT_TRUE(devices.transfers.empty());
  EXPECT_EQ(DMA::ReadRegister(Chcr(Channel::SPU)) & (CHCR_BUSY | CHCR_TRIGGER), 0u);
  EXPECT_EQ(DMA::ReadRegister(DICR), 0x80008000u | (1u << (24 + 4)));
  EXPECT_TRUE(DeviceDoubles::IsInterruptLineHigh(InterruptController::IRQ::DMA));

  // One word from the same address is inside RAM.
  DMA::WriteRegister(DICR, 0x7F000000);
  EXPECT_FALSE(DeviceDoubles::IsInterruptLineHigh(InterruptController::IRQ::DMA));
  Start(Channel::SPU, 0x1FFFFC, 1, CHCR_BUSY | CHCR_TO_DEVICE);
  EXPECT_EQ(CountTransfers("SPU::DMAWrite"), 1u);
  EXPECT_EQ(DMA::ReadRegister(DICR), 0u);

  // Descending from the bottom wraps the last word to the top of the address space.
  Start(Channel::SPU, 0x4, 3, CHCR_BUSY | CHCR_TO_DEVICE | CHCR_BACKWARD);
  EXPECT_EQ(CountTransfers("SPU::DMAWrite"), 1u);
  EXPECT_NE(DMA::ReadRegister(DICR) & 0x8000u, 0u);
}

TEST_F(DMATest, AddressErrorsKeepTheProgressOfSlicedModes)
{
  Bus::g_ram_mapped_size = 0x200000;
  Enable(Channel::SPU);
  DMA::SetRequest(Channel::SPU, true);

  // Two blocks fit, the third would pass the end.
  Start(Channel::SPU, 0x1FFFE0, 0x00050004, CHCR_BUSY | CHCR_TO_DEVICE | CHCR_REQUEST);
  EXPECT_EQ(CountTransfers("SPU::DMAWrite"), 2u);
  EXPECT_EQ(DMA::ReadRegister(Madr(Channel::SPU)), 0x200000u);
  EXPECT_EQ(DMA::ReadRegister(Bcr(Channel::SPU)), 0x00030004u);
  EXPECT_EQ(DMA::ReadRegister(Chcr(Channel::SPU)) & CHCR_BUSY, 0u);
  EXPECT_TRUE(DeviceDoubles::IsInterruptLineHigh(InterruptController::IRQ::DMA));

  // A list node whose header lies outside RAM.
  DMA::WriteRegister(DICR, 0x7F000000);
  SetGPUDMADirection(2);
  Enable(Channel::GPU);
  DMA::SetRequest(Channel::GPU, true);
  PokeWord(0x100, 0x001FFFFC);
  Start(Channel::GPU, 0x100, 0, CHCR_BUSY | CHCR_TO_DEVICE | CHCR_LINKED_LIST);
  EXPECT_EQ(DMA::ReadRegister(Madr(Channel::GPU)), 0x1FFFFCu);
  EXPECT_EQ(DMA::ReadRegister(DICR), 0x80008000u | (1u << (24 + 2)));
}

TEST_F(DMATest, CompletionInterruptAndDICRWrites)
{
  Enable(Channel::GPU);
  DMA::SetRequest(Channel::GPU, true);
  SetGPUDMADirection(2);

  DMA::WriteRegister(DICR, 0x00840000);
  EXPECT_FALSE(DeviceDoubles::IsInterruptLineHigh(InterruptController::IRQ::DMA));
  Start(Channel::GPU, 0, 1, CHCR_BUSY | CHCR_TO_DEVICE);
  EXPECT_EQ(DMA::ReadRegister(DICR), 0x84840000u);
  EXPECT_TRUE(DeviceDoubles::IsInterruptLineHigh(InterruptController::IRQ::DMA));

  struct Case
  {
    u32 before;
    u32 write;
    u32 after;
    bool line;
  };
  const Case cases[] = {
      {0x84840000, 0x04840000, 0x00840000, false}, // acknowledge, keep the enables
      {0x84840000, 0x04000000, 0x00000000, false}, // the enables take the written value
      {0x84840000, 0x00840000, 0x84840000, true},  // writing 0 leaves a flag
      {0x00000000, 0x00008000, 0x80008000, true},  // force
      {0x00000000, 0x0000FFFF, 0x8000803F, true},  // bits 6-14 are not writable
      {0x04000000, 0x00800000, 0x84800000, true},  // master enable with a flag already set
      {0x04000000, 0x00000000, 0x04000000, false}, // a flag without the master enable
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(fmt::format("{:08X} <- {:08X}", c.before, c.write));
    // Reach the starting value through the register itself: flags come from completed transfers.
    DMA::WriteRegister(DICR, 0x7F000000);
    if (c.before & 0x04000000)
    {
      DMA::WriteRegister(DICR, 0x00840000);
      Start(Channel::GPU, 0, 1, CHCR_BUSY | CHCR_TO_DEVICE);
      DMA::WriteRegister(DICR, (c.before & 0x00FFFFFF));
    }
    ASSERT_EQ(DMA::ReadRegister(DICR), c.before);

    DMA::WriteRegister(DICR, c.write);
    EXPECT_EQ(DMA::ReadRegister(DICR), c.after);
    EXPECT_EQ(DeviceDoubles::IsInterruptLineHigh(InterruptController::IRQ::DMA), c.line);
  }
}

// Chopping: windows of 2^n words take turns with CPU windows of 2^m clocks and 5 for the switch, the two together
// one clock longer where they are one short of a multiple of five. A slice holds the CPU for the windows' words and
// then halts for its CPU windows; the last window has none after it.
TEST_F(DMATest, ChoppingTakesTurnsWithTheCPU)
{
  struct Case
  {
    u32 bcr;
    u32 dma_window;
    u32 cpu_window;
    size_t windows_in_first_slice;
    s32 first_slice_ticks; // charged at the start
    s32 first_halt;        // the CPU windows of the first slice
  };
  const Case cases[] = {
      // 8 one-word windows (2 ticks each) with 1 + 5 between: all in one slice, 7 CPU windows charged at the end.
      {0x8, 0, 0, 8, 8 * 2 + 7 * 6, 0},
      // 8 one-word windows with 2 + 5 between, one more to make the pair 10.
      {0x8, 0, 1, 8, 8 * 2 + 7 * 8, 0},
      // 8 one-word windows with 4 + 5 between: a pair of 11 as it is.
      {0x8, 0, 2, 8, 8 * 2 + 7 * 9, 0},
      // 8 words in 2-word windows (3 ticks) with 1 + 5 between, and one more.
      {0x8, 1, 0, 4, 4 * 3 + 3 * 7, 0},
      // 8 words in 4-word windows (5 ticks) with 1 + 5 between: 11.
      {0x8, 2, 0, 2, 2 * 5 + 1 * 6, 0},
      // 16 words in 4-word windows (5 ticks) with 8 + 5 between: 18.
      {0x10, 2, 3, 4, 4 * 5 + 3 * 13, 0},
      // 2048 one-word windows with 32 + 5 + 1 between: 25 windows reach the budget of 1000.
      {0x800, 0, 5, 25, 25 * 2, 25 * 38},
  };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(fmt::format("bcr {:X} windows {} {}", c.bcr, c.dma_window, c.cpu_window));
    DMA::Reset();
    Enable(Channel::SPU);
    DMA::SetRequest(Channel::SPU, true);
    devices.transfers.clear();
    const s32 ticks = TicksOf(
        [&]
        {
          Start(Channel::SPU, 0x1000, c.bcr,
                CHCR_BUSY | CHCR_TO_DEVICE | CHCR_CHOPPING | (c.dma_window << 16) | (c.cpu_window << 20));
        });
    EXPECT_EQ(devices.transfers.size(), c.windows_in_first_slice);
    EXPECT_EQ(ticks, c.first_slice_ticks);
    const u32 words = c.bcr & 0xFFFF;
    const u32 words_done = static_cast<u32>(c.windows_in_first_slice) << c.dma_window;
    EXPECT_EQ(DMA::ReadRegister(Madr(Channel::SPU)), 0x1000u + 4 * words_done);
    EXPECT_EQ(DMA::ReadRegister(Bcr(Channel::SPU)), words - words_done);
    if (c.first_halt == 0)
    {
      EXPECT_EQ(DMA::ReadRegister(Chcr(Channel::SPU)) & CHCR_BUSY, 0u);
      continue;
    }

    // The halted channel goes on only when the CPU's windows have passed.
    EXPECT_NE(DMA::ReadRegister(Chcr(Channel::SPU)) & CHCR_BUSY, 0u);
    DMA::SetRequest(Channel::SPU, false);
    DMA::SetRequest(Channel::SPU, true);
    EXPECT_EQ(devices.transfers.size(), c.windows_in_first_slice);
    RunCPUTicks(c.first_halt - 1);
    EXPECT_EQ(devices.transfers.size(), c.windows_in_first_slice);
    RunCPUTicks(1);
    EXPECT_EQ(devices.transfers.size(), 2 * c.windows_in_first_slice);
    DMA::WriteRegister(Chcr(Channel::SPU), 0); // stopped
  }
}

TEST_F(DMATest, StartWaitsForTheRequestAndRunsOnce)
{
  Enable(Channel::CDROM);
  Start(Channel::CDROM, 0x1000, 4, CHCR_BUSY);
  EXPECT_TRUE(devices.transfers.empty());

  DMA::SetRequest(Channel::CDROM, true);
  EXPECT_EQ(devices.transfers.size(), 1u);
  DMA::SetRequest(Channel::CDROM, true);
  EXPECT_EQ(devices.transfers.size(), 1u);
  EXPECT_EQ(DMA::ReadRegister(Chcr(Channel::CDROM)) & CHCR_BUSY, 0u);
}

TEST_F(DMATest, RequestsFromInsideATransferAreServedByTheRescan)
{
  Enable(Channel::SPU);
  Enable(Channel::CDROM);
  Enable(Channel::MDECin);
  Start(Channel::CDROM, 0x2000, 2, CHCR_BUSY);
  Start(Channel::MDECin, 0x3000, 1, CHCR_BUSY | CHCR_TO_DEVICE);

  // While the SPU takes its words, the CD-ROM drive and the MDEC raise their requests (the drive twice). Neither may
  // run inside the SPU's transfer; afterwards both run once, in channel order.
  int depth = 0;
  int max_depth = 0;
  std::vector<std::string> order;
  devices.on_transfer = [&](const DeviceDoubles::Transfer& t)
  {
    order.push_back(t.device);
    max_depth = std::max(max_depth, ++depth);
    if (t.device == "SPU::DMAWrite")
    {
      DMA::SetRequest(Channel::CDROM, true);
      DMA::SetRequest(Channel::CDROM, true);
      DMA::SetRequest(Channel::MDECin, true);
      EXPECT_EQ(devices.transfers.size(), 1u);
    }
    depth--;
  };

  DMA::SetRequest(Channel::SPU, true);
  Start(Channel::SPU, 0x1000, 4, CHCR_BUSY | CHCR_TO_DEVICE);
  EXPECT_EQ(max_depth, 1);
  EXPECT_EQ(order, (std::vector<std::string>{"SPU::DMAWrite", "MDEC::DMAWrite", "CDROM::DMARead"}));
}

TEST_F(DMATest, DeviceRaisingItsOwnRequestAgainDoesNotNest)
{
  // A request-mode device that drops and raises its request inside each block, as a FIFO refilling would.
  Enable(Channel::SPU);
  int depth = 0;
  int max_depth = 0;
  devices.on_transfer = [&](const DeviceDoubles::Transfer&)
  {
    max_depth = std::max(max_depth, ++depth);
    DMA::SetRequest(Channel::SPU, false);
    DMA::SetRequest(Channel::SPU, true);
    depth--;
  };

  DMA::SetRequest(Channel::SPU, true);
  Start(Channel::SPU, 0x1000, 0x00080004, CHCR_BUSY | CHCR_TO_DEVICE | CHCR_REQUEST);
  EXPECT_EQ(max_depth, 1);
  EXPECT_EQ(devices.transfers.size(), 8u);
  EXPECT_EQ(DMA::ReadRegister(Chcr(Channel::SPU)) & CHCR_BUSY, 0u);
}

TEST_F(DMATest, RequestDroppedDuringABlockStopsTheSlice)
{
  Enable(Channel::SPU);
  devices.on_transfer = [&](const DeviceDoubles::Transfer&)
  {
    if (devices.transfers.size() == 3)
      DMA::SetRequest(Channel::SPU, false);
  };

  DMA::SetRequest(Channel::SPU, true);
  Start(Channel::SPU, 0x1000, 0x00080004, CHCR_BUSY | CHCR_TO_DEVICE | CHCR_REQUEST);
  EXPECT_EQ(devices.transfers.size(), 3u);
  EXPECT_EQ(DMA::ReadRegister(Bcr(Channel::SPU)), 0x00050004u);

  // Not halted: the device's next request goes on where it stopped.
  devices.on_transfer = nullptr;
  DMA::SetRequest(Channel::SPU, true);
  EXPECT_EQ(devices.transfers.size(), 8u);
  EXPECT_EQ(devices.transfers[3].words, std::vector<u32>(4, 0));
  EXPECT_EQ(DMA::ReadRegister(Madr(Channel::SPU)), 0x1000u + 8 * 16);
}

TEST_F(DMATest, HaltBlocksOnlyRunningNonManualChannels)
{
  SetGPUDMADirection(2);
  Enable(Channel::GPU);
  Enable(Channel::SPU);
  DMA::SetRequest(Channel::GPU, true);
  Start(Channel::GPU, 0, 0x01000010, CHCR_BUSY | CHCR_TO_DEVICE | CHCR_REQUEST);
  ASSERT_EQ(devices.gpu_fifo_at_end.size(), BLOCKS_PER_SLICE);

  // A manual channel runs while halted; a fresh start of a request-mode channel too.
  DMA::SetRequest(Channel::SPU, true);
  Start(Channel::SPU, 0x1000, 1, CHCR_BUSY | CHCR_TO_DEVICE);
  EXPECT_EQ(devices.transfers.size(), 1u);
  Start(Channel::SPU, 0x1000, 0x00020001, CHCR_BUSY | CHCR_TO_DEVICE | CHCR_REQUEST);
  EXPECT_EQ(devices.transfers.size(), 3u);

  // Rewriting the start bit of the halted GPU channel waits for the unhalt.
  DMA::WriteRegister(Chcr(Channel::GPU), CHCR_BUSY | CHCR_TO_DEVICE | CHCR_REQUEST);
  EXPECT_EQ(devices.gpu_fifo_at_end.size(), BLOCKS_PER_SLICE);
}

TEST_F(DMATest, SaveStateRoundTripResumesAHalt)
{
  SetGPUDMADirection(2);
  Enable(Channel::GPU);
  DMA::WriteRegister(DICR, 0x00840015);
  DMA::SetRequest(Channel::GPU, true);
  Start(Channel::GPU, 0x40, 0x01000010, CHCR_BUSY | CHCR_TO_DEVICE | CHCR_REQUEST);
  ASSERT_EQ(devices.gpu_fifo_at_end.size(), BLOCKS_PER_SLICE);

  std::vector<u32> registers;
  for (u32 offset = 0; offset < 0x78; offset += 4)
    registers.push_back(DMA::ReadRegister(offset));

  std::vector<u8> buffer(4096);
  StateWrapper save(std::span<u8>(buffer), StateWrapper::Mode::Write, 74);
  ASSERT_TRUE(DMA::DoState(save));
  // halt ticks, 7 x (3 words + a byte), DPCR, DICR.
  EXPECT_EQ(save.GetPosition(), 4u + 7u * 13u + 8u);

  DMA::Reset();
  DMA::SetRequest(Channel::GPU, true);
  StateWrapper load(std::span<const u8>(buffer.data(), save.GetPosition()), StateWrapper::Mode::Read, 74);
  ASSERT_TRUE(DMA::DoState(load));
  for (u32 offset = 0; offset < 0x78; offset += 4)
    EXPECT_EQ(DMA::ReadRegister(offset), registers[offset / 4]) << fmt::format("{:02X}", offset);

  // The halt starts again with the saved length.
  RunCPUTicks(SLICE_HALT_TICKS - 1);
  EXPECT_EQ(devices.gpu_fifo_at_end.size(), BLOCKS_PER_SLICE);
  RunCPUTicks(1);
  EXPECT_EQ(devices.gpu_fifo_at_end.size(), 2 * BLOCKS_PER_SLICE);

  // A short stream is an error, and what is missing reads as 0.
  DMA::Reset();
  StateWrapper truncated(std::span<const u8>(buffer.data(), 10), StateWrapper::Mode::Read, 74);
  EXPECT_FALSE(DMA::DoState(truncated));
  EXPECT_EQ(DMA::ReadRegister(DPCR), 0u);
}

TEST_F(DMATest, DamagedHaltCountInAStateLeavesTheNextHaltWhole)
{
  std::vector<u8> buffer(4096);
  StateWrapper save(std::span<u8>(buffer), StateWrapper::Mode::Write, 74);
  ASSERT_TRUE(DMA::DoState(save));
  const s32 damaged = -1000;
  std::memcpy(buffer.data(), &damaged, sizeof(damaged));
  StateWrapper load(std::span<const u8>(buffer.data(), save.GetPosition()), StateWrapper::Mode::Read, 74);
  ASSERT_TRUE(DMA::DoState(load));

  // The slice that runs out halts for the CPU's whole share.
  SetGPUDMADirection(2);
  Enable(Channel::GPU);
  DMA::SetRequest(Channel::GPU, true);
  Start(Channel::GPU, 0, 0x01000010, CHCR_BUSY | CHCR_TO_DEVICE | CHCR_REQUEST);
  ASSERT_EQ(devices.gpu_fifo_at_end.size(), BLOCKS_PER_SLICE);
  RunCPUTicks(SLICE_HALT_TICKS - 1);
  EXPECT_EQ(devices.gpu_fifo_at_end.size(), BLOCKS_PER_SLICE);
  RunCPUTicks(1);
  EXPECT_EQ(devices.gpu_fifo_at_end.size(), 2 * BLOCKS_PER_SLICE);
}

TEST_F(DMATest, UnsupportedModesLeaveTheChannelAlone)
{
  Enable(Channel::SPU);
  DMA::SetRequest(Channel::SPU, true);
  for (const u32 chcr : {CHCR_BUSY | CHCR_TO_DEVICE | 0x600u, CHCR_BUSY | CHCR_LINKED_LIST})
  {
    SCOPED_TRACE(fmt::format("{:08X}", chcr));
    const s32 ticks = TicksOf([&] { Start(Channel::SPU, 0x1000, 4, chcr); });
    EXPECT_EQ(ticks, 0);
    EXPECT_TRUE(devices.transfers.empty());
    EXPECT_EQ(DMA::ReadRegister(Chcr(Channel::SPU)), chcr);
    DMA::WriteRegister(Chcr(Channel::SPU), 0);
  }
}

TEST_F(DMATest, UnhandledDirectionsLogAndReadAllOnes)
{
  ScopedLogRecorder log;
  Enable(Channel::PIO);
  DMA::SetRequest(Channel::PIO, true);
  Start(Channel::PIO, 0x1000, 2, CHCR_BUSY);
  EXPECT_EQ(PeekWord(0x1000), 0xFFFFFFFFu);
  EXPECT_EQ(PeekWord(0x1004), 0xFFFFFFFFu);
  EXPECT_TRUE(log.Contains("Unhandled DMA channel 5 for device read"));

  const s32 ticks = TicksOf([] { Start(Channel::PIO, 0x1000, 2, CHCR_BUSY | CHCR_TO_DEVICE); });
  EXPECT_EQ(ticks, 3);
  EXPECT_TRUE(log.Contains("Unhandled DMA channel 5 for device write"));
}

TEST_F(DMATest, DebugWindowDrawsInAHeadlessFrame)
{
  Enable(Channel::GPU);
  DMA::SetRequest(Channel::CDROM, true);
  DMA::WriteRegister(Chcr(Channel::SPU), CHCR_BUSY | CHCR_CHOPPING | CHCR_REQUEST | (2u << 16));
  DMA::WriteRegister(DICR, 0x00FF0000);
  EXPECT_GT(DrawHeadlessImGuiFrame([] { DMA::DrawDebugStateWindow(); }), 0);
}

namespace
{

// GPU transfers of no-op words and a CPU loop beside a list that never ends, timed by a program: the system clocks
// a console recorded for the same transfers. Its harness adds about 130 clocks of its own to each figure, so the
// figures are met within 6%, and the differences between them, which the harness cancels, within 3%.
class DMATimingProgramTest : public SystemFixture
{
};

TEST_F(DMATimingProgramTest, TransfersShareTheBusAsOnTheConsole)
{
  QB_REQUIRE_TEST_PROGRAMS();
  ASSERT_TRUE(BootTestProgram("dma_timing"));
  ASSERT_EQ(RunUntilRAMWord(DMA_TIMING_TABLE + DT_DONE, DMA_TIMING_DONE_VALUE, 30), DMA_TIMING_DONE_VALUE);

  // Request mode: the console's block takes far longer than its words. Blocks of 1 to 128 words (index i: 2^i) fit
  // n + n / 8 + 10 clocks a block of n words; the sizes it recorded on their own are met as figures too.
  const auto request = [&](u32 i) { return static_cast<double>(ReadRAMWord(DMA_TIMING_TABLE + DT_REQUEST + 4 * i)); };
  const auto console_fit = [](u32 i)
  {
    const u32 n = 1u << i;
    return static_cast<double>((DMA_TIMING_WORDS / n) * (n + n / 8 + 10));
  };
  const u32 last = DT_REQUEST_BLOCK_SIZES - 1;
  for (u32 i = 0; i < last; i++)
  {
    const double fit = console_fit(i) - console_fit(last);
    EXPECT_NEAR(request(i) - request(last), fit, fit * 0.03) << "request mode, block size " << (1u << i);
  }
  static constexpr struct
  {
    u32 index;
    double clocks;
  } recorded[] = {{0, 22819}, {1, 12508}, {2, 7309}, {4, 3607}, {7, 2471}};
  for (const auto& r : recorded)
  {
    EXPECT_NEAR(request(r.index), r.clocks, r.clocks * 0.06) << "request mode, block size " << (1u << r.index);
    const double console = r.clocks - recorded[std::size(recorded) - 1].clocks;
    EXPECT_NEAR(request(r.index) - request(last), console, std::max(console * 0.03, 1.0))
        << "request mode, block size " << (1u << r.index);
  }

  // Chopping: DMA and CPU windows take turns over the whole transfer, longer with every wider CPU window. The
  // console's clocks for 1-word DMA windows with 1-, 2- and 32-clock CPU windows, and for 2-word ones with 1-clock
  // CPU windows.
  const auto chopped = [&](u32 m) { return static_cast<double>(ReadRAMWord(DMA_TIMING_TABLE + DT_CHOPPING + 4 * m)); };
  EXPECT_NEAR(chopped(0), 16693.0, 16693.0 * 0.03);
  EXPECT_NEAR(chopped(1), 20595.0, 20595.0 * 0.03);
  EXPECT_NEAR(chopped(5), 81926.0, 81926.0 * 0.03);
  const double two_words = ReadRAMWord(DMA_TIMING_TABLE + DT_CHOPPING_TWO_WORDS);
  EXPECT_NEAR(two_words, 10520.0, 10520.0 * 0.03);
  // The console's clocks a window pair, its harness's share included, for 1-word DMA windows with CPU windows of 4,
  // 8 and 16 clocks, and for 4-word ones with 1-clock CPU windows: compared per pair without either harness (ours
  // adds a few clocks).
  static constexpr struct
  {
    u32 offset;
    u32 pairs;
    double console_clocks_per_pair;
  } pairs[] = {
      {DT_CHOPPING + 4 * 2, 2048, 11.15},
      {DT_CHOPPING + 4 * 3, 2048, 15.07},
      {DT_CHOPPING + 4 * 4, 2048, 23.28},
      {DT_CHOPPING_FOUR_WORDS, 512, 11.38},
  };
  for (const auto& p : pairs)
  {
    const double console = (p.console_clocks_per_pair * p.pairs - 130.0) / p.pairs;
    const double ours = ReadRAMWord(DMA_TIMING_TABLE + p.offset) / static_cast<double>(p.pairs);
    EXPECT_NEAR(ours, console, console * 0.03) << "window pairs at " << p.offset;
  }
  for (u32 m = 1; m < DT_CHOPPING_CPU_WINDOWS; m++)
    EXPECT_GT(chopped(m), chopped(m - 1)) << "CPU window of " << (1u << m) << " clocks";

  // The GPU writes the transferred pixels to VRAM while the words come: a transfer slower than its writes leaves it
  // ready at the DMA's end, as the console shows after 1-word windows with 1-clock CPU windows, 2-word blocks and
  // 2-word windows with 64-clock CPU windows (73765 clocks); the console's fastest chopped transfers, in 16- to
  // 128-word windows, and a transfer that leaves words to come leave it busy.
  static constexpr struct
  {
    const char* what;
    bool ready;
  } vram_modes[DT_VRAM_MODES] = {
      {"1-word windows, 1-clock CPU windows", true},    {"2-word blocks", true},
      {"2-word windows, 64-clock CPU windows", true},   {"16-word windows, 1-clock CPU windows", false},
      {"128-word windows, 1-clock CPU windows", false}, {"half the words", false},
  };
  for (u32 i = 0; i < DT_VRAM_MODES; i++)
  {
    EXPECT_EQ((ReadRAMWord(DMA_TIMING_TABLE + DT_VRAM_STAT + 4 * i) & (1u << 26)) != 0, vram_modes[i].ready)
        << vram_modes[i].what;
  }
  const double slow_chopped = ReadRAMWord(DMA_TIMING_TABLE + DT_VRAM_CLOCKS + 4 * 2);
  EXPECT_NEAR(slow_chopped, 73765.0, 73765.0 * 0.03);

  // After 16-word blocks the GPU is busy for what is left of its writes' time (10 + 5 per line + 1 per 12 pixels
  // + 5/4 per pixel) when the DMA ends.
  EXPECT_EQ(ReadRAMWord(DMA_TIMING_TABLE + DT_VRAM_STAT_AFTER_DMA) & (1u << 26), 0u);
  constexpr u32 side = DT_VRAM_WRITE_PIXELS;
  constexpr double vram_write_ticks = 10 + 5 * side + (side * side) / 12 + (5 * side * side) / 4;
  const double busy = ReadRAMWord(DMA_TIMING_TABLE + DT_VRAM_BUSY_CLOCKS);
  EXPECT_NEAR(busy, vram_write_ticks - request(4), vram_write_ticks * 0.05);

  // A load from RAM after a store there waits for the write queue: the console's RAM loop of lw, nop, addu, addiu,
  // sw, bne, nop takes 16040 clocks for 1000 iterations (16 a turn, where the instructions and the load's access
  // alone take 11).
  EXPECT_NEAR(ReadRAMWord(DMA_TIMING_TABLE + DT_RAM_LOOP), 16040.0, 16040.0 * 0.03);

  // A list that loops on an empty node leaves the CPU most of the bus: its loop runs 1.6 times as long.
  const double alone = ReadRAMWord(DMA_TIMING_TABLE + DT_LOOP_ALONE);
  const double beside = ReadRAMWord(DMA_TIMING_TABLE + DT_LOOP_BESIDE_LIST);
  ASSERT_GT(alone, 0.0);
  EXPECT_NEAR(beside / alone, 1.6, 1.6 * 0.05);
}

} // namespace

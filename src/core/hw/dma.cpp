#include "core/hw/dma.h"

#include "common/log.h"

#include "util/state_wrapper.h"

#include "core/cdrom/cdrom.h"
#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_core.h"
#include "core/gpu/gpu.h"
#include "core/hw/bus.h"
#include "core/hw/dma_private.h"
#include "core/hw/interrupt_controller.h"
#include "core/hw/mdec.h"
#include "core/hw/spu.h"
#include "core/input/pad.h"
#include "core/system/settings.h"
#include "core/system/timing_event.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

LOG_CHANNEL(DMA);

namespace DMA
{

static DMAState s_state;

using TransferFunction = bool (*)();

static bool RunChannelTransfer(Channel channel);
static void UpdateIRQ();
static void WriteChannelControl(u32 index, u32 value);
static void WriteDICR(u32 value);

template<Channel channel>
static bool TransferChannel();

template<Channel channel>
static s32 TransferMemoryToDevice(u32 address, u32 increment, u32 word_count);
template<Channel channel>
static s32 TransferDeviceToMemory(u32 address, u32 increment, u32 word_count);

static constexpr std::array<TransferFunction, NUM_CHANNELS> s_channel_transfer_functions = {{
    &TransferChannel<Channel::MDECin>,
    &TransferChannel<Channel::MDECout>,
    &TransferChannel<Channel::GPU>,
    &TransferChannel<Channel::CDROM>,
    &TransferChannel<Channel::SPU>,
    &TransferChannel<Channel::PIO>,
    &TransferChannel<Channel::OTC>,
}};

ALWAYS_INLINE static bool IsHalted()
{
  return s_state.unhalt_event.IsActive();
}

ALWAYS_INLINE static bool IsChannelEnabled(u32 index)
{
  return (s_state.dpcr >> (index * 4 + 3)) & 1;
}

// Enabled, started and requested: what every starting path needs, halted or not.
ALWAYS_INLINE static bool IsChannelStartable(u32 index)
{
  const ChannelState& cs = s_state.channels[index];
  return IsChannelEnabled(index) && (cs.chcr & CHCR_BUSY) && cs.request;
}

// A manual transfer runs in one go, unless chopping shares the bus with the CPU: then it waits out halts too.
ALWAYS_INLINE static bool RunsInOneGo(u32 chcr)
{
  return GetSyncMode(chcr) == SyncMode::Manual && !(chcr & CHCR_CHOPPING);
}

ALWAYS_INLINE static bool IsChannelReady(u32 index)
{
  return IsChannelStartable(index) && (RunsInOneGo(s_state.channels[index].chcr) || !IsHalted());
}

// 0 in a count field stands for 0x10000.
ALWAYS_INLINE static u32 CountField(u32 value)
{
  return (value == 0) ? 0x10000u : value;
}

// Time of one block of n words moved by a device routine.
ALWAYS_INLINE static s32 BlockTicks(u32 word_count)
{
  return static_cast<s32>(word_count + ((word_count + 15) >> 4));
}

// Time of n words read from VRAM: the GPU hands them out at 2.21 ticks a word.
static constexpr u64 VRAM_READ_TICKS_PER_100_WORDS = 221;
ALWAYS_INLINE static s32 VRAMReadTicks(u32 word_count)
{
  return static_cast<s32>((static_cast<u64>(word_count) * VRAM_READ_TICKS_PER_100_WORDS + 50) / 100);
}

// The console's whole time for one request-mode block of n words, the CPU's share included.
ALWAYS_INLINE static s32 RequestBlockTicks(u32 word_count)
{
  return static_cast<s32>(word_count + (word_count >> 3) + REQUEST_BLOCK_OVERHEAD_TICKS);
}

ALWAYS_INLINE static void AddPendingTicks(s32 ticks)
{
  CPU::g_state.pending_ticks += ticks;
}

ALWAYS_INLINE static u32 ReadRAMWord(u32 address)
{
  u32 value;
  std::memcpy(&value, Bus::g_ram + (address & Bus::g_ram_mask), sizeof(value));
  return value;
}

ALWAYS_INLINE static void WriteRAMWord(u32 address, u32 value)
{
  std::memcpy(Bus::g_ram + (address & Bus::g_ram_mask), &value, sizeof(value));
}

// The last word of a block of n words from a lies outside the mapped RAM.
ALWAYS_INLINE static bool IsBlockOutsideRAM(u32 address, u32 word_count, u32 increment)
{
  return (address + (word_count - 1) * increment) >= Bus::g_ram_mapped_size;
}

// An ascending block that fits below the end of RAM is handed to the device in place.
ALWAYS_INLINE static bool CanAccessRAMDirectly(u32 address, u32 increment, u32 word_count)
{
  return increment == 4 && ((Bus::g_ram_mask - address + 1) / 4) >= word_count;
}

static u32* GetBounceBuffer(u32 word_count)
{
  if (s_state.bounce_buffer.size() < word_count)
    s_state.bounce_buffer.resize(word_count);
  return s_state.bounce_buffer.data();
}

} // namespace DMA

void DMA::Initialize()
{
  s_state.unhalt_event.interval = g_settings.dma_halt_ticks;
  Reset();
}

void DMA::Shutdown()
{
  Reset();
}

void DMA::Reset()
{
  for (ChannelState& cs : s_state.channels)
    cs = ChannelState();
  s_state.channels[static_cast<u32>(Channel::OTC)].chcr = CHCR_OTC_FIXED;
  s_state.dpcr = DPCR_RESET;
  s_state.dicr = 0;
  s_state.halt_ticks_left = 0;
  s_state.unhalt_event.Deactivate();
}

bool DMA::DoState(StateWrapper& sw)
{
  sw.Do(&s_state.halt_ticks_left);
  for (ChannelState& cs : s_state.channels)
  {
    sw.Do(&cs.madr);
    sw.Do(&cs.bcr);
    sw.Do(&cs.chcr);
    sw.Do(&cs.request);
  }
  sw.Do(&s_state.dpcr);
  sw.Do(&s_state.dicr);

  if (sw.IsReading())
  {
    // A damaged count must not push the event beyond what the scheduler can hold, nor shorten the next halt.
    s_state.halt_ticks_left = std::clamp(s_state.halt_ticks_left, 0, TimingEvents::MAX_STATE_TICKS);
    if (s_state.halt_ticks_left > 0)
      s_state.unhalt_event.SetIntervalAndSchedule(s_state.halt_ticks_left);
    else
      s_state.unhalt_event.Deactivate();
  }

  return !sw.HasError();
}

u32 DMA::ReadRegister(u32 offset)
{
  if (offset < 0x70)
  {
    const ChannelState& cs = s_state.channels[offset >> 4];
    switch ((offset >> 2) & 3)
    {
    case 0:
      return cs.madr;
    case 1:
      return cs.bcr;
    default:
      return cs.chcr;
    }
  }

  if (offset == 0x70)
    return s_state.dpcr;
  if (offset == 0x74)
    return s_state.dicr;

  ERROR_LOG("Unhandled register read: {:02X}", offset);
  return 0xFFFFFFFFu;
}

void DMA::WriteRegister(u32 offset, u32 value)
{
  if (offset < 0x70)
  {
    const u32 index = offset >> 4;
    ChannelState& cs = s_state.channels[index];
    switch ((offset >> 2) & 3)
    {
    case 0:
      cs.madr = value & MADR_MASK;
      return;
    case 1:
      cs.bcr = value;
      return;
    default:
      WriteChannelControl(index, value);
      return;
    }
  }

  if (offset == 0x70)
  {
    s_state.dpcr = value;
    for (u32 i = 0; i < NUM_CHANNELS; i++)
    {
      if (IsChannelReady(i) && !RunChannelTransfer(static_cast<Channel>(i)))
        break;
    }
    return;
  }

  if (offset == 0x74)
  {
    WriteDICR(value);
    return;
  }

  ERROR_LOG("Unhandled register write: {:02X} <- {:08X}", offset, value);
}

void DMA::WriteChannelControl(u32 index, u32 value)
{
  ChannelState& cs = s_state.channels[index];
  const bool was_busy = (cs.chcr & CHCR_BUSY) != 0;
  const Channel channel = static_cast<Channel>(index);

  if (channel == Channel::OTC)
  {
    // Only start, trigger and one unused bit are writable; the clear always runs backwards into RAM.
    cs.chcr = (value & CHCR_OTC_WRITE_MASK) | CHCR_OTC_FIXED;
    const bool request = (value & CHCR_TRIGGER) != 0;
    if (request != cs.request)
    {
      cs.request = request;
      if (request && IsChannelEnabled(index) && (cs.chcr & CHCR_BUSY))
        RunChannelTransfer(channel);
    }
  }
  else
  {
    cs.chcr = (cs.chcr & ~CHCR_WRITE_MASK) | (value & CHCR_WRITE_MASK);
  }

  // A transfer that has just completed above has cleared its start bit and does not run again.
  if (!IsChannelStartable(index))
    return;

  // Only a channel that was already running waits out a halt; a fresh start goes ahead.
  if (was_busy && !RunsInOneGo(cs.chcr) && IsHalted())
    return;

  RunChannelTransfer(channel);
}

void DMA::WriteDICR(u32 value)
{
  // A 1 written to a flag acknowledges it; the enables and bits 0-5 take the written value.
  const u32 new_dicr = ((s_state.dicr & DICR_KEEP_MASK) | (value & DICR_WRITE_MASK)) & (~value | ~DICR_FLAGS);
  const bool master = (value & DICR_FORCE_IRQ) || ((value & DICR_MASTER_ENABLE) && (new_dicr & DICR_FLAGS));
  s_state.dicr = (new_dicr & ~DICR_MASTER_FLAG) | (master ? DICR_MASTER_FLAG : 0u);
  InterruptController::SetLineState(InterruptController::IRQ::DMA, master);
}

void DMA::UpdateIRQ()
{
  const u32 dicr = s_state.dicr;
  const bool master = (dicr & DICR_FORCE_IRQ) || ((dicr & DICR_MASTER_ENABLE) && (dicr & DICR_FLAGS));
  s_state.dicr = (dicr & ~DICR_MASTER_FLAG) | (master ? DICR_MASTER_FLAG : 0u);
  InterruptController::SetLineState(InterruptController::IRQ::DMA, master);
}

void DMA::SetRequest(Channel channel, bool request)
{
  const u32 index = static_cast<u32>(channel);
  ChannelState& cs = s_state.channels[index];
  if (cs.request == request)
    return;

  cs.request = request;
  if (IsChannelReady(index))
    RunChannelTransfer(channel);
}

// Transfers never nest: a start asked for while one runs is served by the rescan once it has finished.
bool DMA::RunChannelTransfer(Channel channel)
{
  if (s_state.in_transfer)
  {
    s_state.rescan_pending = true;
    return true;
  }

  s_state.in_transfer = true;
  bool result = s_channel_transfer_functions[static_cast<u32>(channel)]();
  s_state.in_transfer = false;

  while (result && s_state.rescan_pending)
  {
    s_state.rescan_pending = false;
    for (u32 i = 0; i < NUM_CHANNELS && result; i++)
    {
      if (!IsChannelReady(i))
        continue;

      s_state.in_transfer = true;
      result = s_channel_transfer_functions[i]();
      s_state.in_transfer = false;
    }
  }

  s_state.rescan_pending = false;
  return result;
}

void DMA::UnhaltTransfer(void* param, s32 ticks, s32 ticks_late)
{
  s_state.halt_ticks_left = std::max(s_state.halt_ticks_left - ticks, 0);
  s_state.unhalt_event.Deactivate();

  // A transfer that halts again schedules the event anew.
  for (u32 i = 0; i < NUM_CHANNELS; i++)
  {
    if (IsChannelStartable(i))
      RunChannelTransfer(static_cast<Channel>(i));
  }

  if (!s_state.unhalt_event.IsActive())
    s_state.halt_ticks_left = 0;
}

//////////////////////////////////////////////////////////////////////////
// Transfers
//////////////////////////////////////////////////////////////////////////

namespace DMA
{

static s32 GetSliceBudget(Channel channel)
{
  s32 budget = Pad::IsTransmitting() ? static_cast<s32>(PAD_SLICE_TICKS) : g_settings.dma_max_slice_ticks;
  if ((channel == Channel::MDECin || channel == Channel::MDECout) && MDEC::IsDecodingMacroblock())
    budget = std::min(budget, static_cast<s32>(MDEC_SLICE_TICKS));

  // Started from an event callback: the CPU has already run past the event's due time.
  if (TimingEvents::IsRunningEvents())
  {
    budget += static_cast<s32>(TimingEvents::GetGlobalTickCounter() - TimingEvents::GetEventRunTickCounter());
    if (budget < 2)
      budget = 1;
  }

  return budget;
}

static bool CompleteTransfer(Channel channel)
{
  const u32 index = static_cast<u32>(channel);
  s_state.channels[index].chcr &= ~CHCR_BUSY;
  if ((s_state.dicr & DICR_MASTER_ENABLE) && (s_state.dicr & (1u << (16 + index))))
  {
    s_state.dicr |= (1u << (24 + index)) | DICR_MASTER_FLAG;
    InterruptController::SetLineState(InterruptController::IRQ::DMA, true);
  }
  return true;
}

static bool AddressError(Channel channel)
{
  const u32 index = static_cast<u32>(channel);
  s_state.channels[index].chcr &= ~(CHCR_BUSY | CHCR_TRIGGER);
  s_state.dicr |= DICR_FORCE_IRQ | (1u << (24 + index));
  UpdateIRQ();
  return true;
}

// The slice ran out while the transfer goes on: the CPU now has the bus for the clocks the console gives it between
// the slice's blocks, nodes or windows, taken together, and for at least "DMAHaltTicks", which a game that needs the
// CPU to get further between slices sets higher (a short slice, as while the pad transmits, waits that long).
static void HaltTransfer(s32 cpu_ticks)
{
  s_state.halt_ticks_left += std::max({cpu_ticks, g_settings.dma_halt_ticks, 1});
  if (!s_state.unhalt_event.IsActive())
    s_state.unhalt_event.SetIntervalAndSchedule(s_state.halt_ticks_left);
}

// The transfer ended inside its slice: the CPU's share of that slice passes with the CPU held, so that the
// transfer ends when it would on the console.
static void ChargeCPUShare(s32 cpu_ticks)
{
  AddPendingTicks(cpu_ticks);
}

// Manual mode with chopping: DMA windows of 2^n words take turns with CPU windows of 2^m clocks, plus the switch
// between them. A DMA window and the CPU window after it take their sum, and a clock more where that sum is one
// short of a multiple of five: that fits the console's measured pairs (1-word DMA windows with CPU windows of 1 to
// 32 clocks, 2- and 4-word ones with 1) within 2%. The progress is kept in MADR and the word count of BCR, which
// count on as on the console.
template<Channel channel, typename Move>
static bool TransferChopped(const Move& move)
{
  ChannelState& cs = s_state.channels[static_cast<u32>(channel)];
  const u32 increment = (cs.chcr & CHCR_STEP_BACKWARD) ? static_cast<u32>(-4) : 4u;
  const u32 window_words = 1u << ((cs.chcr >> 16) & 7);
  const s32 cpu_window = (1 << ((cs.chcr >> 20) & 7)) + CHOPPING_SWITCH_TICKS;
  u32 words_left = CountField(cs.bcr & 0xFFFF);
  u32 address = cs.madr & ADDRESS_MASK;
  s32 budget = GetSliceBudget(channel);
  s32 cpu_ticks = 0;

  for (;;)
  {
    const u32 word_count = std::min(window_words, words_left);
    if (IsBlockOutsideRAM(address, word_count, increment))
    {
      cs.madr = address;
      cs.bcr = (cs.bcr & 0xFFFF0000u) | (words_left & 0xFFFFu);
      ChargeCPUShare(cpu_ticks);
      return AddressError(channel);
    }

    const s32 ticks = move(address, word_count);
    AddPendingTicks(ticks);
    address = (address + word_count * increment) & ADDRESS_MASK;
    words_left -= word_count;
    if (words_left == 0)
      break;

    constexpr s32 alignment = static_cast<s32>(CHOPPING_PAIR_ALIGNMENT);
    const s32 cpu_turn = cpu_window + ((((ticks + cpu_window) % alignment) == alignment - 1) ? 1 : 0);
    cpu_ticks += cpu_turn;
    budget -= ticks + cpu_turn;
    if (budget <= 0)
      break;
  }

  cs.madr = address;
  cs.bcr = (cs.bcr & 0xFFFF0000u) | (words_left & 0xFFFFu);
  if (words_left == 0)
  {
    ChargeCPUShare(cpu_ticks);
    return CompleteTransfer(channel);
  }

  HaltTransfer(cpu_ticks);
  return false;
}

template<Channel channel>
bool TransferChannel()
{
  ChannelState& cs = s_state.channels[static_cast<u32>(channel)];
  cs.chcr &= ~CHCR_TRIGGER;

  const bool to_device = (cs.chcr & CHCR_TO_DEVICE) != 0;
  const u32 increment = (cs.chcr & CHCR_STEP_BACKWARD) ? static_cast<u32>(-4) : 4u;
  const SyncMode mode = GetSyncMode(cs.chcr);
  const auto move = [to_device, increment](u32 address, u32 word_count)
  {
    return to_device ? TransferMemoryToDevice<channel>(address, increment, word_count)
                     : TransferDeviceToMemory<channel>(address, increment, word_count);
  };

  switch (mode)
  {
  case SyncMode::Manual:
  {
    if (cs.chcr & CHCR_CHOPPING)
      return TransferChopped<channel>(move);

    const u32 word_count = CountField(cs.bcr & 0xFFFF);
    const u32 address = cs.madr & ADDRESS_MASK;
    if (IsBlockOutsideRAM(address, word_count, increment))
      return AddressError(channel);

    AddPendingTicks(move(address, word_count));
    return CompleteTransfer(channel);
  }

  case SyncMode::Request:
  {
    const u32 block_size = CountField(cs.bcr & 0xFFFF);
    u32 blocks_remaining = CountField(cs.bcr >> 16);
    s32 budget = GetSliceBudget(channel);
    u32 current_address = cs.madr;
    s32 cpu_ticks = 0;

    for (;;)
    {
      const u32 address = current_address & ADDRESS_MASK;
      if (IsBlockOutsideRAM(address, block_size, increment))
      {
        cs.madr = current_address & MADR_MASK;
        cs.bcr = (cs.bcr & 0xFFFF) | (blocks_remaining << 16);
        ChargeCPUShare(cpu_ticks);
        return AddressError(channel);
      }

      // The controller holds the bus while the words move; while a slower device makes it wait for them, the CPU
      // has the bus.
      const s32 ticks = move(address, block_size);
      const s32 bus_ticks = std::min(ticks, BlockTicks(block_size));
      AddPendingTicks(bus_ticks);
      const s32 block_ticks = std::max(RequestBlockTicks(block_size), ticks);
      cpu_ticks += block_ticks - bus_ticks;
      current_address = address + block_size * increment;
      blocks_remaining--;

      // The device may have dropped its request during the block.
      if (!cs.request || blocks_remaining == 0)
        break;

      budget -= block_ticks;
      if (budget <= 0)
        break;
    }

    cs.madr = current_address & MADR_MASK;
    cs.bcr = (cs.bcr & 0xFFFF) | (blocks_remaining << 16);
    if (blocks_remaining == 0 || !cs.request)
    {
      ChargeCPUShare(cpu_ticks);
      return (blocks_remaining == 0) ? CompleteTransfer(channel) : true;
    }

    HaltTransfer(cpu_ticks);
    return false;
  }

  case SyncMode::LinkedList:
  {
    if (!to_device)
      break;

    s32 budget = GetSliceBudget(channel);
    bool request = cs.request;
    u32 current_address = cs.madr;
    s32 cpu_ticks = 0;

    while (request && budget > 0)
    {
      const u32 address = current_address & ADDRESS_MASK;
      if ((address + 4) >= Bus::g_ram_mapped_size)
      {
        cs.madr = current_address & MADR_MASK;
        ChargeCPUShare(cpu_ticks);
        return AddressError(channel);
      }

      const u32 header = ReadRAMWord(address);
      const u32 word_count = header >> 24;
      const s32 header_ticks = (word_count == 0) ? LINKED_LIST_HEADER_TICKS : LINKED_LIST_NODE_TICKS;
      AddPendingTicks(header_ticks);
      budget -= header_ticks;

      if (word_count > 0)
      {
        if (IsBlockOutsideRAM(address, word_count, increment))
        {
          cs.madr = current_address & MADR_MASK;
          ChargeCPUShare(cpu_ticks);
          return AddressError(channel);
        }

        // Node words always ascend, whatever the step.
        const s32 ticks = TransferMemoryToDevice<channel>((address + 4) & Bus::g_ram_mask, 4, word_count);
        AddPendingTicks(ticks);
        budget -= ticks;
        request = cs.request;
      }

      current_address = header & LINKED_LIST_END;
      if (current_address == LINKED_LIST_END)
      {
        cs.madr = LINKED_LIST_END;
        ChargeCPUShare(cpu_ticks);
        return CompleteTransfer(channel);
      }

      cpu_ticks += LINKED_LIST_CPU_TICKS;
      budget -= LINKED_LIST_CPU_TICKS;
    }

    cs.madr = current_address;
    if (!request)
    {
      ChargeCPUShare(cpu_ticks);
      return true;
    }

    HaltTransfer(cpu_ticks);
    return false;
  }

  default:
    break;
  }

  // Reserved sync mode, or a list towards RAM: the hardware does nothing sensible with these, so neither do we.
  WARNING_LOG("Unsupported {} transfer: mode {}, {}", channel, static_cast<u32>(mode),
              to_device ? "to device" : "to RAM");
  return true;
}

template<Channel channel>
s32 TransferMemoryToDevice(u32 address, u32 increment, u32 word_count)
{
  address &= Bus::g_ram_mask;

  if constexpr (channel == Channel::GPU)
  {
    // Each word goes straight into the command FIFO with the address it came from.
    GPU* const gpu = g_gpu;
    const u32 direction = gpu ? ((gpu->gpustat >> 29) & 3) : 0;
    if (direction == 1 || direction == 2)
    {
      for (u32 i = 0; i < word_count; i++)
      {
        const u32 word_address = address & Bus::g_ram_mask;
        if (!gpu->fifo.IsFull())
          gpu->fifo.Push((static_cast<u64>(word_address) << 32) | ReadRAMWord(word_address));
        address += increment;
      }
      gpu->EndDMAWrite();
    }
  }
  else if constexpr (channel == Channel::MDECin || channel == Channel::SPU)
  {
    const u32* words;
    if (CanAccessRAMDirectly(address, increment, word_count))
    {
      words = reinterpret_cast<const u32*>(Bus::g_ram + address);
    }
    else
    {
      u32* const bounce = GetBounceBuffer(word_count);
      for (u32 i = 0; i < word_count; i++, address += increment)
        bounce[i] = ReadRAMWord(address);
      words = bounce;
    }

    if constexpr (channel == Channel::MDECin)
      MDEC::DMAWrite(words, word_count);
    else
      SPU::DMAWrite(words, word_count);
  }
  else
  {
    ERROR_LOG("Unhandled DMA channel {} for device write", static_cast<u32>(channel));
  }

  return BlockTicks(word_count);
}

template<Channel channel>
s32 TransferDeviceToMemory(u32 address, u32 increment, u32 word_count)
{
  address &= Bus::g_ram_mask;

  if constexpr (channel == Channel::OTC)
  {
    // Each entry points at the next lower one; the last holds the end marker.
    for (u32 i = 1; i < word_count; i++)
    {
      const u32 next = (address - 4) & Bus::g_ram_mask;
      WriteRAMWord(address, next);
      address = next;
    }
    WriteRAMWord(address, LINKED_LIST_END);
    return BlockTicks(word_count);
  }

  const bool direct = CanAccessRAMDirectly(address, increment, word_count);
  u32* const words = direct ? reinterpret_cast<u32*>(Bus::g_ram + address) : GetBounceBuffer(word_count);

  if constexpr (channel == Channel::MDECout)
  {
    MDEC::DMARead(words, word_count);
  }
  else if constexpr (channel == Channel::GPU)
  {
    if (g_gpu)
      g_gpu->DMARead(words, word_count);
    else
      std::fill_n(words, word_count, 0xFFFFFFFFu);
  }
  else if constexpr (channel == Channel::CDROM)
  {
    // Sector data may land on compiled code; its blocks go before the data arrives.
    if (direct)
    {
      const u32 first_page = address >> Bus::MEMORY_LUT_PAGE_SHIFT;
      const u32 last_page = (address + (word_count - 1) * 4) >> Bus::MEMORY_LUT_PAGE_SHIFT;
      for (u32 page = first_page; page <= last_page; page++)
      {
        if (Bus::IsRAMCodePage(page))
          CPU::CodeCache::InvalidateBlocksWithPageIndex(page);
      }
    }
    CDROM::DMARead(words, word_count);
  }
  else if constexpr (channel == Channel::SPU)
  {
    SPU::DMARead(words, word_count);
  }
  else
  {
    ERROR_LOG("Unhandled DMA channel {} for device read", static_cast<u32>(channel));
    std::fill_n(words, word_count, 0xFFFFFFFFu);
  }

  if (!direct)
  {
    for (u32 i = 0; i < word_count; i++, address += increment)
      WriteRAMWord(address, words[i]);
  }

  if constexpr (channel == Channel::GPU)
    return VRAMReadTicks(word_count);
  return BlockTicks(word_count);
}

} // namespace DMA

const DMA::DMAState& DMA::Internal::GetState()
{
  return s_state;
}

#pragma once

// The DMA state, shared by dma.cpp and its debug window.

#include "common/types.h"

#include "core/hw/dma.h"
#include "core/system/timing_event.h"

#include <array>
#include <vector>

namespace DMA
{

void UnhaltTransfer(void* param, s32 ticks, s32 ticks_late);

enum class SyncMode : u32
{
  Manual = 0,
  Request = 1,
  LinkedList = 2,
  Reserved = 3
};

enum : u32
{
  CHCR_TO_DEVICE = 1u << 0,
  CHCR_STEP_BACKWARD = 1u << 1,
  CHCR_CHOPPING = 1u << 8,
  CHCR_BUSY = 1u << 24,
  CHCR_TRIGGER = 1u << 28,

  CHCR_OTC_WRITE_MASK = 0x51000000,
  CHCR_OTC_FIXED = 0x00000002,
  CHCR_WRITE_MASK = 0x71770703,

  DPCR_RESET = 0x07654321,

  DICR_KEEP_MASK = 0xFF007FC0,
  DICR_WRITE_MASK = 0x00FF803F,
  DICR_FORCE_IRQ = 1u << 15,
  DICR_MASTER_ENABLE = 1u << 23,
  DICR_FLAGS = 0x7F000000,
  DICR_MASTER_FLAG = 1u << 31,

  MADR_MASK = 0x00FFFFFF,
  ADDRESS_MASK = 0x00FFFFFC,
  LINKED_LIST_END = 0x00FFFFFF,

  PAD_SLICE_TICKS = 10,
  MDEC_SLICE_TICKS = 100,
  LINKED_LIST_HEADER_TICKS = 8,
  LINKED_LIST_NODE_TICKS = 13,

  // Bus sharing, as the console measures it. A request-mode block of n words takes n + n / 8 + 10 clocks, of
  // which the controller holds the bus for the block's transfer time and the CPU has the rest. After each
  // linked-list node the CPU gets this many clocks; a list that loops on an empty node slows a CPU loop by 1.6.
  // A chopped transfer gives the CPU its window plus the switch between them after each DMA window.
  REQUEST_BLOCK_OVERHEAD_TICKS = 10,
  LINKED_LIST_CPU_TICKS = 13,
  CHOPPING_SWITCH_TICKS = 5,
  CHOPPING_PAIR_ALIGNMENT = 5,
};

struct ChannelState
{
  u32 madr = 0;
  u32 bcr = 0;
  u32 chcr = 0;
  bool request = false;
};

struct DMAState
{
  std::vector<u32> bounce_buffer;
  TimingEvent unhalt_event{"DMA Transfer Unhalt", 1, 1, &UnhaltTransfer, nullptr};
  s32 halt_ticks_left = 0;
  bool in_transfer = false;
  bool rescan_pending = false;
  std::array<ChannelState, NUM_CHANNELS> channels;
  u32 dpcr = DPCR_RESET;
  u32 dicr = 0;
};

ALWAYS_INLINE SyncMode GetSyncMode(u32 chcr)
{
  return static_cast<SyncMode>((chcr >> 9) & 3);
}

namespace Internal
{
// The state the debug window shows.
const DMAState& GetState();
} // namespace Internal

} // namespace DMA

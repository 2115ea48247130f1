#pragma once

// The MDEC's state, shared by mdec.cpp and its debug window.

#include "common/fifo_queue.h"
#include "common/types.h"

#include "core/hw/mdec.h"
#include "core/system/timing_event.h"

#include <array>

namespace MDEC
{

void CopyOutBlock(void* param, s32 ticks, s32 ticks_late);

// The input FIFO's storage; the console reports it full, and takes no more, at DATA_IN_FIFO_CAPACITY halfwords (64
// words). The storage stays larger so that states saved with more queued still load.
constexpr u32 DATA_IN_FIFO_SIZE = 512;
constexpr u32 DATA_IN_FIFO_CAPACITY = 128;
// Words the input FIFO takes from the CPU at a time, as the DMA channel's blocks: between units it reports full while
// it has no room for a whole one.
constexpr u32 INPUT_UNIT_WORDS = 32;
constexpr u32 DATA_OUT_FIFO_SIZE = 192;
constexpr u32 NUM_BLOCKS = 6;
constexpr u32 BLOCK_CR = 0;
constexpr u32 BLOCK_CB = 1;
constexpr u32 BLOCK_Y1 = 2;
constexpr u32 BLOCK_Y4 = 5;
constexpr u32 BLOCK_OUTPUT = 6;
// Status bits 16-18 while no luminance block's output is pending.
constexpr u32 NO_OUTPUT_BLOCK = 4;
constexpr u32 COEFFICIENT_NEW_BLOCK = 64;
constexpr u16 END_OF_BLOCK = 0xFE00;

// Ticks from the conversion of a macroblock until its pixels can be read; a luminance block handed out on its own
// takes a quarter of that.
constexpr s32 COPY_OUT_TICKS = 2688;
constexpr s32 BLOCK_COPY_OUT_TICKS = COPY_OUT_TICKS / 4;

// Frames after the last decoder activity for which the decoder still counts as active.
constexpr u8 ACTIVE_FRAMES = 30;

// State versions that added a field: the active-frame count, the scale table as computed (older states hold the
// matrix as it was sent), and whether a command was taken since the reset.
constexpr u32 ACTIVE_FRAMES_VERSION = 91;
constexpr u32 SCALE_TABLE_VERSION = 66;
constexpr u32 COMMAND_TAKEN_VERSION = 94;
// The luminance block whose output is pending.
constexpr u32 OUTPUT_BLOCK_VERSION = 97;
// The open input unit and the luminance block decoded ahead of its transform.
constexpr u32 INPUT_UNIT_VERSION = 98;

// In-FIFO room (halfwords) below which no further input is requested: a unit's.
constexpr u32 DMA_IN_MIN_SPACE = INPUT_UNIT_WORDS * 2;

enum class OutputDepth : u8
{
  Bit4,
  Bit8,
  Bit24,
  Bit15,
};

namespace StatusBits
{
constexpr u32 DataOutFIFOEmpty = 1u << 31;
constexpr u32 DataInFIFOFull = 1u << 30;
constexpr u32 CommandBusy = 1u << 29;
constexpr u32 DataInRequest = 1u << 28;
constexpr u32 DataOutRequest = 1u << 27;
constexpr u32 OutputSigned = 1u << 24;
constexpr u32 OutputBit15 = 1u << 23;
constexpr u32 ColourOutput = 1u << 26;
constexpr u32 KeptMask = 0x0FF80000u; // bits 19-27
constexpr u32 CommandBitsShift = 23;  // bits 23-26 come from command word bits 25-28
constexpr u32 CommandBitsMask = 0xFu << CommandBitsShift;
} // namespace StatusBits

// JPEG zig-zag scan: coefficient index to raster position.
constexpr std::array<u8, 64> ZAGZIG = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// The same scan transposed, for the transform that multiplies in transposed order.
constexpr std::array<u8, 64> ZIGZAG = []
{
  std::array<u8, 64> t{};
  for (u32 k = 0; k < 64; k++)
    t[k] = static_cast<u8>((ZAGZIG[k] % 8) * 8 + ZAGZIG[k] / 8);
  return t;
}();

struct MDECState
{
  u32 status = 0;
  u8 active_frames = 0;
  bool enable_dma_in = false;
  bool enable_dma_out = false;

  FIFOQueue<u16, DATA_IN_FIFO_SIZE> data_in_fifo;
  FIFOQueue<u32, DATA_OUT_FIFO_SIZE> data_out_fifo;
  State state = State::Idle;
  u32 remaining_halfwords = 0;
  // A command word was taken since the last reset. Until then the status's parameter count reads 0, as the console's
  // does after a reset; afterwards it counts down to FFFFh.
  bool command_taken = false;
  // Words still to come in the input unit the CPU is writing; 0 when no unit is open.
  u32 input_unit_words = 0;

  std::array<u8, 64> iq_uv{};
  std::array<u8, 64> iq_y{};
  std::array<s16, 64> scale_table{};

  std::array<std::array<s16, 64>, NUM_BLOCKS> blocks{};
  u32 current_block = 0;
  // The luminance block (0-3) whose converted pixels wait in `block_rgb` or the output FIFO, NO_OUTPUT_BLOCK when none.
  u32 output_block = NO_OUTPUT_BLOCK;
  // Block `current_block` holds its decoded coefficients and waits for the output FIFO to drain before its transform.
  bool coefficients_ready = false;
  u32 current_coefficient = COEFFICIENT_NEW_BLOCK;
  u16 current_q_scale = 0;

  std::array<u32, 256> block_rgb{};

  TimingEvent block_copy_out_event{"MDEC Block Copy Out", 1, 1, &CopyOutBlock, nullptr};

  u32 total_blocks_decoded = 0;
};

namespace Internal
{
// The state the debug window shows.
const MDECState& GetState();
} // namespace Internal

} // namespace MDEC

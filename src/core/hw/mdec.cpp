#include "core/hw/mdec.h"

#include "common/assert.h"
#include "common/fifo_queue.h"
#include "common/log.h"

#include "util/state_wrapper.h"

#include "core/cdrom/cdrom.h"
#include "core/cpu/cpu_core.h"
#include "core/hw/dma.h"
#include "core/hw/mdec_private.h"
#include "core/system/settings.h"
#include "core/system/timing_event.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>

LOG_CHANNEL(MDEC);

namespace MDEC
{
namespace
{
MDECState s_state;

ALWAYS_INLINE s32 SignExtend9(s32 value)
{
  return static_cast<s32>(static_cast<u32>(value) << 23) >> 23;
}

ALWAYS_INLINE s32 SignExtend10(u16 halfword)
{
  return static_cast<s32>(static_cast<u32>(halfword) << 22) >> 22;
}

ALWAYS_INLINE s32 Clamp8(s32 value)
{
  return std::clamp(value, -128, 127);
}

ALWAYS_INLINE OutputDepth GetOutputDepth()
{
  return static_cast<OutputDepth>((s_state.status >> 25) & 3u);
}

ALWAYS_INLINE u32 GetOutputBias()
{
  return (s_state.status & StatusBits::OutputSigned) ? 0u : 0x80u;
}

ALWAYS_INLINE bool UseOldRoutines()
{
  return g_settings.use_old_mdec_routines;
}

void SoftReset()
{
  s_state.status = 0;
  s_state.enable_dma_in = false;
  s_state.enable_dma_out = false;
  s_state.data_in_fifo.Clear();
  s_state.data_out_fifo.Clear();
  s_state.state = State::Idle;
  s_state.remaining_halfwords = 0;
  s_state.command_taken = false;
  s_state.input_unit_words = 0;
  s_state.current_block = 0;
  s_state.output_block = NO_OUTPUT_BLOCK;
  s_state.coefficients_ready = false;
  s_state.current_coefficient = COEFFICIENT_NEW_BLOCK;
  s_state.current_q_scale = 0;
}

ALWAYS_INLINE u32 GetInputSpace()
{
  const u32 size = s_state.data_in_fifo.GetSize();
  return (size < DATA_IN_FIFO_CAPACITY) ? (DATA_IN_FIFO_CAPACITY - size) : 0u;
}

// Full when no word fits, or between units while a whole unit does not.
ALWAYS_INLINE bool IsInputFull()
{
  const u32 space = GetInputSpace();
  return space == 0 || (s_state.input_unit_words == 0 && space < DMA_IN_MIN_SPACE);
}

// 15-bit colour pixels read through the data register come a luminance block at a time, in the order the blocks are
// decoded; the DMA channel and 24-bit output take them in the macroblock's 16x16 layout.
ALWAYS_INLINE bool OutputsLuminanceBlocks()
{
  return GetOutputDepth() == OutputDepth::Bit15 && !s_state.enable_dma_out;
}

// The block that status bits 16-18 name: the luminance block being handed out while its output is pending.
ALWAYS_INLINE u32 GetStatusBlock()
{
  const bool pending = s_state.state == State::WritingMacroblock || !s_state.data_out_fifo.IsEmpty();
  return pending ? s_state.output_block : NO_OUTPUT_BLOCK;
}

void UpdateStatus()
{
  const u32 in_size = s_state.data_in_fifo.GetSize();
  const bool data_in_request = s_state.enable_dma_in && s_state.state != State::Idle &&
                               in_size < s_state.remaining_halfwords && GetInputSpace() >= DMA_IN_MIN_SPACE;

  u32 status = s_state.status & StatusBits::KeptMask;
  status |= s_state.data_out_fifo.IsEmpty() ? StatusBits::DataOutFIFOEmpty : 0u;
  status |= IsInputFull() ? StatusBits::DataInFIFOFull : 0u;
  status |= (s_state.state != State::Idle) ? StatusBits::CommandBusy : 0u;
  status |= s_state.command_taken ? (((s_state.remaining_halfwords / 2) - 1) & 0xFFFFu) : 0u;
  status |= data_in_request ? StatusBits::DataInRequest : 0u;
  status |= GetStatusBlock() << 16;
  s_state.status = status;

  // May run a transfer right here, which re-enters DMAWrite() and Execute().
  DMA::SetRequest(DMA::Channel::MDECin, data_in_request);

  const bool data_out_request = s_state.enable_dma_out && !s_state.data_out_fifo.IsEmpty();
  s_state.status =
      (s_state.status & ~StatusBits::DataOutRequest) | (data_out_request ? StatusBits::DataOutRequest : 0u);
  DMA::SetRequest(DMA::Channel::MDECout, data_out_request);
}

void ResetBlockPosition()
{
  s_state.current_block = 0;
  s_state.current_coefficient = COEFFICIENT_NEW_BLOCK;
  s_state.current_q_scale = 0;
}

// Pops the next halfword of the current command, or returns false when the FIFO or the command ran out.
ALWAYS_INLINE bool PopParameter(u16* value)
{
  if (s_state.data_in_fifo.IsEmpty() || s_state.remaining_halfwords == 0)
    return false;

  *value = s_state.data_in_fifo.Pop();
  s_state.remaining_halfwords--;
  return true;
}

// Starts a block at its DC value, skipping padding. False when the input ran out first.
ALWAYS_INLINE bool ReadDCHalfword(s16* block, u16* dc)
{
  if (s_state.current_coefficient != COEFFICIENT_NEW_BLOCK)
    return true;

  std::fill_n(block, 64, static_cast<s16>(0));
  u16 n;
  do
  {
    if (!PopParameter(&n))
      return false;
  } while (n == END_OF_BLOCK);

  s_state.current_coefficient = 0;
  s_state.current_q_scale = n >> 10;
  *dc = n;
  return true;
}

// Moves to the next coefficient of an AC halfword. False when the halfword ends the block.
ALWAYS_INLINE bool AdvanceCoefficient(u16 n)
{
  s_state.current_coefficient += (n >> 10) + 1;
  if (s_state.current_coefficient > 63)
  {
    s_state.current_coefficient = COEFFICIENT_NEW_BLOCK;
    return false;
  }
  return true;
}

ALWAYS_INLINE bool FinishIfLastCoefficient(u32 k)
{
  if (k != 63)
    return false;
  s_state.current_coefficient = COEFFICIENT_NEW_BLOCK;
  return true;
}

// Rounds a dequantised value of the new decoder towards zero by half a step.
ALWAYS_INLINE s32 NewRounding(s32 val)
{
  return (val == 0) ? 0 : ((val < 0) ? 8 : -8);
}

// val * m / 8 counted in half steps, rounded down; an even count other than 0 moves one half step towards zero,
// so every coefficient is an odd number of half steps, as the DC's rounding above also makes it.
ALWAYS_INLINE s32 OddHalfSteps(s32 product)
{
  const s32 half_steps = product >> 2;
  if (half_steps == 0 || (half_steps & 1) != 0)
    return half_steps;
  return half_steps - ((half_steps < 0) ? -1 : 1);
}

void ConvertMonochrome()
{
  const s16* block = s_state.blocks[0].data();
  const u32 bias = GetOutputBias();
  for (u32 i = 0; i < 64; i++)
    s_state.block_rgb[i] = (static_cast<u32>(Clamp8(SignExtend9(block[i]))) + bias) & 0xFFu;
}

// Luma samples of macroblock pixel (x, y) onwards along its block row.
ALWAYS_INLINE const s16* LumaSamples(u32 x, u32 y)
{
  return &s_state.blocks[BLOCK_Y1 + ((y >> 3) << 1) + (x >> 3)][(y & 7) * 8 + (x & 7)];
}

// 32-bit lanes of a*ka + b*kb for the four pixels of one half (lo or hi) of two vectors of eight samples.
ALWAYS_INLINE __m128i MultiplyAdd(__m128i a, __m128i b, s16 ka, s16 kb, bool high)
{
  const __m128i ab = high ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
  return _mm_madd_epi16(
      ab, _mm_set1_epi32(static_cast<s32>((static_cast<u32>(static_cast<u16>(kb)) << 16) | static_cast<u16>(ka))));
}

ALWAYS_INLINE __m128i SignExtend16To32(__m128i v, bool high)
{
  return _mm_srai_epi32(high ? _mm_unpackhi_epi16(v, v) : _mm_unpacklo_epi16(v, v), 16);
}

// One colour component of eight pixels: Y + (products >> 8), to 9 signed bits, clamped, biased, as bytes in
// 16-bit lanes. The products carry the rounding constant 128, so bit 7 clear means the sum was rounded up. For 15-bit
// output the console rounds the sum itself to 5 bits: a byte rounded up onto the midpoint between two 5-bit steps
// (low bits 100) is taken one lower, so the 15-bit packing's rounding gives that.
ALWAYS_INLINE __m128i FinishComponent(__m128i y, __m128i lo, __m128i hi, __m128i bias, bool fifteen)
{
  const __m128i bit7 = _mm_set1_epi32(0x80);
  const __m128i rounded_up =
      _mm_cmpeq_epi16(_mm_packs_epi32(_mm_and_si128(lo, bit7), _mm_and_si128(hi, bit7)), _mm_setzero_si128());
  lo = _mm_add_epi32(SignExtend16To32(y, false), _mm_srai_epi32(lo, 8));
  hi = _mm_add_epi32(SignExtend16To32(y, true), _mm_srai_epi32(hi, 8));
  lo = _mm_srai_epi32(_mm_slli_epi32(lo, 23), 23);
  hi = _mm_srai_epi32(_mm_slli_epi32(hi, 23), 23);
  const __m128i clamped =
      _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), _mm_set1_epi16(-128)), _mm_set1_epi16(127));
  __m128i bytes = _mm_and_si128(_mm_add_epi16(clamped, bias), _mm_set1_epi16(0xFF));
  if (fifteen)
  {
    const __m128i midpoint = _mm_cmpeq_epi16(_mm_and_si128(bytes, _mm_set1_epi16(7)), _mm_set1_epi16(4));
    bytes = _mm_add_epi16(bytes, _mm_and_si128(midpoint, rounded_up));
  }
  return bytes;
}

// First pixel row and column of luminance block y (0-3) in the macroblock.
ALWAYS_INLINE u32 QuadrantRow(u32 y_block)
{
  return (y_block >> 1) * 8;
}
ALWAYS_INLINE u32 QuadrantColumn(u32 y_block)
{
  return (y_block & 1) * 8;
}

// Eight pixels at a time: the chroma products are packed multiply-adds with the rounding constant as the second
// operand, the Cb share of green has its low 5 bits cleared before the Cr share is added. Converts the pixels of
// luminance block y_block.
void ConvertColourNew(u32 y_block)
{
  const __m128i bias = _mm_set1_epi16(static_cast<s16>(GetOutputBias()));
  const bool fifteen = GetOutputDepth() == OutputDepth::Bit15;
  const __m128i one = _mm_set1_epi16(1);
  const __m128i zero = _mm_setzero_si128();
  const __m128i green_mask = _mm_set1_epi32(~31);

  const u32 x0 = QuadrantColumn(y_block);
  for (u32 y = QuadrantRow(y_block); y < QuadrantRow(y_block) + 8; y++)
  {
    const __m128i Y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(LumaSamples(x0, y)));
    const u32 chroma = (y >> 1) * 8 + (x0 >> 1);
    __m128i Cr = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&s_state.blocks[BLOCK_CR][chroma]));
    __m128i Cb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&s_state.blocks[BLOCK_CB][chroma]));
    Cr = _mm_unpacklo_epi16(Cr, Cr);
    Cb = _mm_unpacklo_epi16(Cb, Cb);

    const __m128i r =
        FinishComponent(Y, MultiplyAdd(Cr, one, 359, 128, false), MultiplyAdd(Cr, one, 359, 128, true), bias, fifteen);
    const __m128i g = FinishComponent(Y,
                                      _mm_add_epi32(_mm_and_si128(MultiplyAdd(Cb, zero, -88, 0, false), green_mask),
                                                    MultiplyAdd(Cr, one, -183, 128, false)),
                                      _mm_add_epi32(_mm_and_si128(MultiplyAdd(Cb, zero, -88, 0, true), green_mask),
                                                    MultiplyAdd(Cr, one, -183, 128, true)),
                                      bias, fifteen);
    const __m128i b =
        FinishComponent(Y, MultiplyAdd(Cb, one, 454, 128, false), MultiplyAdd(Cb, one, 454, 128, true), bias, fifteen);

    const __m128i rg = _mm_or_si128(r, _mm_slli_epi16(g, 8));
    u32* out = &s_state.block_rgb[y * 16 + x0];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(rg, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(rg, b));
  }
}

void ConvertColourOld(u32 y_block)
{
  const s32 bias = static_cast<s32>(GetOutputBias());
  const u32 x0 = QuadrantColumn(y_block);
  for (u32 y = QuadrantRow(y_block); y < QuadrantRow(y_block) + 8; y++)
  {
    const s16* cr_row = &s_state.blocks[BLOCK_CR][(y >> 1) * 8];
    const s16* cb_row = &s_state.blocks[BLOCK_CB][(y >> 1) * 8];
    const s16* y_row = LumaSamples(x0, y);
    u32* out = &s_state.block_rgb[y * 16 + x0];
    for (u32 i = 0; i < 8; i++)
    {
      const s32 Y = y_row[i];
      const s32 Cr = cr_row[(x0 + i) >> 1];
      const s32 Cb = cb_row[(x0 + i) >> 1];
      const s32 r = Clamp8(Y + (22970 * Cr) / 16384) + bias;
      const s32 g = Clamp8(Y + (-5631 * Cb - 11703 * Cr) / 16384) + bias;
      const s32 b = Clamp8(Y + (29032 * Cb) / 16384) + bias;

      // Signed negative components spill into the bytes above their own, as the original routine did.
      out[i] = (static_cast<u32>(r) & 0xFFFFu) | ((static_cast<u32>(g) & 0xFFFFu) << 8) |
               ((static_cast<u32>(b) & 0xFFFFu) << 16);
    }
  }
}

// Packs the converted pixels into the output FIFO: the whole macroblock, or only luminance block `output_block` in
// its own raster order.
void PackOutput(bool one_block)
{
  const std::array<u32, 256>& rgb = s_state.block_rgb;
  std::array<u32, DATA_OUT_FIFO_SIZE> words;
  u32 count = 0;

  switch (GetOutputDepth())
  {
  case OutputDepth::Bit4:
  {
    // The console rounds each sample to the nearest of the 16 steps, saturating at the top.
    for (u32 n = 0; n < 8; n++)
    {
      u32 word = 0;
      for (u32 j = 0; j < 8; j++)
        word |= (std::min((rgb[n * 8 + j] & 0xFFu) + 8u, 0xFFu) >> 4) << (j * 4);
      words[count++] = word;
    }
  }
  break;

  case OutputDepth::Bit8:
  {
    for (u32 n = 0; n < 16; n++)
    {
      u32 word = 0;
      for (u32 j = 0; j < 4; j++)
        word |= (rgb[n * 4 + j] & 0xFFu) << (j * 8);
      words[count++] = word;
    }
  }
  break;

  case OutputDepth::Bit24:
  {
    for (u32 i = 0; i < 256; i += 4)
    {
      const u32 p0 = rgb[i], p1 = rgb[i + 1], p2 = rgb[i + 2], p3 = rgb[i + 3];
      words[count++] = p0 | (p1 << 24);
      words[count++] = (p1 >> 8) | (p2 << 16);
      words[count++] = ((p2 >> 16) & 0xFFFFu) | (p3 << 8);
    }
  }
  break;

  case OutputDepth::Bit15:
  {
    const u32 bit15 = (s_state.status & StatusBits::OutputBit15) ? 0x8000u : 0u;
    const bool old = UseOldRoutines();
    const auto to15 = [bit15, old](u32 p)
    {
      u32 r = p & 0xFFu, g = (p >> 8) & 0xFFu, b = (p >> 16) & 0xFFu;
      if (old)
      {
        r >>= 3;
        g >>= 3;
        b >>= 3;
      }
      else
      {
        r = std::min(((r & ~3u) + 4) >> 3, 31u);
        g = std::min(((g & ~3u) + 4) >> 3, 31u);
        b = std::min(((b & ~3u) + 4) >> 3, 31u);
      }
      return r | (g << 5) | (b << 10) | bit15;
    };
    if (one_block)
    {
      const u32 x0 = QuadrantColumn(s_state.output_block);
      for (u32 y = QuadrantRow(s_state.output_block); y < QuadrantRow(s_state.output_block) + 8; y++)
      {
        for (u32 x = x0; x < x0 + 8; x += 2)
          words[count++] = to15(rgb[y * 16 + x]) | (to15(rgb[y * 16 + x + 1]) << 16);
      }
    }
    else
    {
      for (u32 n = 0; n < 128; n++)
        words[count++] = to15(rgb[n * 2]) | (to15(rgb[n * 2 + 1]) << 16);
    }
  }
  break;
  }

  s_state.data_out_fifo.PushRange(words.data(), count);
}

void BeginWritingMacroblock(s32 ticks)
{
  s_state.state = State::WritingMacroblock;
  s_state.block_copy_out_event.SetIntervalAndSchedule(ticks);
}

// Decodes and transforms blocks of the current macroblock, converting each luminance block as it is decoded. True
// once a copy-out is scheduled (of one luminance block, or of the whole macroblock after its last); false when it
// stalled (more input, or the output FIFO must drain before the next luminance block).
bool DecodeMacroblock()
{
  const bool old = UseOldRoutines();
  if (s_state.status & StatusBits::ColourOutput)
  {
    if (s_state.current_block == BLOCK_OUTPUT)
    {
      // A state saved with all six blocks decoded before their conversion: the macroblock goes out whole.
      if (!s_state.data_out_fifo.IsEmpty())
        return false;
      for (u32 y_block = 0; y_block < 4; y_block++)
        old ? ConvertColourOld(y_block) : ConvertColourNew(y_block);
      s_state.output_block = BLOCK_Y4 - BLOCK_Y1;
      s_state.total_blocks_decoded += 4;
      BeginWritingMacroblock(COPY_OUT_TICKS);
      return true;
    }

    for (;;)
    {
      // A luminance block waits for the output FIFO to drain before its transform. Where the pixels go out a block
      // at a time its coefficients are read ahead meanwhile; the whole macroblock's output waits before them.
      const bool luminance = s_state.current_block >= BLOCK_Y1;
      const bool output_pending = luminance && !s_state.data_out_fifo.IsEmpty();
      if (output_pending && !OutputsLuminanceBlocks())
        return false;

      s16* block = s_state.blocks[s_state.current_block].data();
      const u8* table = luminance ? s_state.iq_y.data() : s_state.iq_uv.data();
      if (!s_state.coefficients_ready && !(old ? DecodeRLE_Old(block, table) : DecodeRLE_New(block, table)))
        return false;
      s_state.coefficients_ready = output_pending;
      if (output_pending)
        return false;
      old ? IDCT_Old(block) : IDCT_New(block);
      if (!luminance)
      {
        s_state.current_block++;
        continue;
      }

      const u32 y_block = s_state.current_block - BLOCK_Y1;
      old ? ConvertColourOld(y_block) : ConvertColourNew(y_block);
      s_state.output_block = y_block;
      if (OutputsLuminanceBlocks())
      {
        s_state.total_blocks_decoded++;
        BeginWritingMacroblock(BLOCK_COPY_OUT_TICKS);
        return true;
      }
      if (s_state.current_block == BLOCK_Y4)
      {
        s_state.total_blocks_decoded += 4;
        BeginWritingMacroblock(COPY_OUT_TICKS);
        return true;
      }
      s_state.current_block++;
    }
  }

  if (!s_state.data_out_fifo.IsEmpty())
    return false;

  s16* block = s_state.blocks[0].data();
  if (!(old ? DecodeRLE_Old(block, s_state.iq_y.data()) : DecodeRLE_New(block, s_state.iq_y.data())))
    return false;
  old ? IDCT_Old(block) : IDCT_New(block);

  ConvertMonochrome();
  s_state.total_blocks_decoded++;
  BeginWritingMacroblock(COPY_OUT_TICKS);
  return true;
}

void Execute()
{
  const u8 previous_active_frames = s_state.active_frames;
  s_state.active_frames = ACTIVE_FRAMES;
  if (previous_active_frames == 0 && g_settings.cdrom_disable_speedup_on_mdec)
    CDROM::DisableReadSpeedup();

  for (;;)
  {
    switch (s_state.state)
    {
    case State::Idle:
    {
      if (s_state.data_in_fifo.GetSize() < 2)
      {
        // Idle with nothing queued, the next word begins a unit afresh.
        if (s_state.data_in_fifo.IsEmpty())
          s_state.input_unit_words = 0;
        UpdateStatus();
        return;
      }

      const u32 lo = s_state.data_in_fifo.Pop();
      const u32 hi = s_state.data_in_fifo.Pop();
      const u32 command = lo | (hi << 16);
      s_state.command_taken = true;
      s_state.status =
          (s_state.status & ~StatusBits::CommandBitsMask) | (((command >> 25) & 0xFu) << StatusBits::CommandBitsShift);

      switch (command >> 29)
      {
      case 1:
        s_state.state = State::DecodingMacroblock;
        s_state.remaining_halfwords = (command & 0xFFFFu) * 2;
        break;

      case 2:
        s_state.state = State::SetIqTab;
        s_state.remaining_halfwords = (command & 1u) ? 64 : 32;
        break;

      case 3:
        s_state.state = State::SetScale;
        s_state.remaining_halfwords = 64;
        break;

      default:
        DEV_LOG("Invalid MDEC command 0x{:08X}", command);
        s_state.state = State::NoCommand;
        s_state.remaining_halfwords = (command & 0xFFFFu) * 2;
        break;
      }
    }
    break;

    case State::DecodingMacroblock:
    {
      if (DecodeMacroblock())
      {
        UpdateStatus();
        return;
      }

      // Stalled: wait for more input or for the output FIFO to drain; a command whose data ended inside a
      // macroblock abandons it.
      if (s_state.remaining_halfwords != 0 || s_state.current_block == BLOCK_OUTPUT || s_state.coefficients_ready)
      {
        UpdateStatus();
        return;
      }

      ResetBlockPosition();
      s_state.state = State::Idle;
    }
    break;

    case State::WritingMacroblock:
    {
      UpdateStatus();
      return;
    }

    case State::SetIqTab:
    {
      if (s_state.data_in_fifo.GetSize() < s_state.remaining_halfwords)
      {
        UpdateStatus();
        return;
      }

      const auto pop_table = [](std::array<u8, 64>& table)
      {
        for (u32 i = 0; i < 64; i += 2)
        {
          const u16 hw = s_state.data_in_fifo.Pop();
          table[i] = static_cast<u8>(hw);
          table[i + 1] = static_cast<u8>(hw >> 8);
        }
        s_state.remaining_halfwords -= 32;
      };
      pop_table(s_state.iq_y);
      if (s_state.remaining_halfwords != 0)
        pop_table(s_state.iq_uv);
      s_state.state = State::Idle;
    }
    break;

    case State::SetScale:
    {
      if (s_state.data_in_fifo.GetSize() < s_state.remaining_halfwords)
      {
        UpdateStatus();
        return;
      }

      std::array<u16, 64> sent;
      s_state.data_in_fifo.PopRange(sent.data(), 64);
      s_state.remaining_halfwords -= 64;
      SetScaleMatrix(sent.data());
      s_state.state = State::Idle;
    }
    break;

    case State::NoCommand:
    {
      const u32 size = s_state.data_in_fifo.GetSize();
      const u32 n = std::min(size, s_state.remaining_halfwords);
      const bool more = (s_state.remaining_halfwords > size);
      s_state.data_in_fifo.Remove(n);
      s_state.remaining_halfwords -= n;
      if (more)
      {
        UpdateStatus();
        return;
      }
      s_state.state = State::Idle;
    }
    break;
    }
  }
}

} // namespace

void CopyOutBlock(void* param, s32 ticks, s32 ticks_late)
{
  Assert(s_state.state == State::WritingMacroblock);
  s_state.block_copy_out_event.Deactivate();

  // One luminance block of a macroblock goes out on its own only while its followers are still to decode.
  const bool colour = (s_state.status & StatusBits::ColourOutput) != 0;
  const bool one_block = colour && OutputsLuminanceBlocks() && s_state.current_block != BLOCK_OUTPUT &&
                         s_state.output_block < NO_OUTPUT_BLOCK;
  PackOutput(one_block);
  if (one_block && s_state.current_block < BLOCK_Y4)
    s_state.current_block++;
  else
    ResetBlockPosition();

  s_state.state = (s_state.remaining_halfwords != 0) ? State::DecodingMacroblock : State::Idle;
  Execute();
}

namespace
{

u32 ReadDataRegister()
{
  if (s_state.data_out_fifo.IsEmpty())
  {
    if (!s_state.block_copy_out_event.IsActive())
    {
      WARNING_LOG("MDEC data out FIFO empty on read and no data processing");
      return 0xFFFFFFFFu;
    }

    // The program reads before the block is ready: the CPU waits for it.
    DEV_LOG("MDEC data out FIFO empty on read - stalling CPU");
    CPU::g_state.pending_ticks += s_state.block_copy_out_event.GetTicksUntilNextExecution();
    s_state.block_copy_out_event.InvokeEarly(true);
    if (s_state.data_out_fifo.IsEmpty())
      return 0xFFFFFFFFu;
  }

  const u32 value = s_state.data_out_fifo.Pop();
  if (s_state.data_out_fifo.IsEmpty())
    Execute();
  else
    UpdateStatus();
  return value;
}

} // namespace
} // namespace MDEC

void MDEC::Initialize()
{
  s_state.total_blocks_decoded = 0;
  Reset();
}

void MDEC::Reset()
{
  s_state.active_frames = 0;
  s_state.block_copy_out_event.Deactivate();
  SoftReset();
  s_state.block_copy_out_event.Deactivate();
  UpdateStatus();
}

void MDEC::Shutdown()
{
  s_state.block_copy_out_event.Deactivate();
}

bool MDEC::DoState(StateWrapper& sw)
{
  sw.Do(&s_state.status);
  sw.DoEx(&s_state.active_frames, ACTIVE_FRAMES_VERSION, static_cast<u8>(0));
  sw.Do(&s_state.enable_dma_in);
  sw.Do(&s_state.enable_dma_out);
  sw.Do(&s_state.data_in_fifo);
  sw.Do(&s_state.data_out_fifo);
  sw.Do(&s_state.state);
  sw.Do(&s_state.remaining_halfwords);
  sw.Do(&s_state.iq_uv);
  sw.Do(&s_state.iq_y);
  if (sw.IsWriting() || sw.GetVersion() >= SCALE_TABLE_VERSION)
  {
    sw.Do(&s_state.scale_table);
  }
  else
  {
    std::array<u16, 64> sent{};
    sw.Do(&sent);
    SetScaleMatrix(sent.data());
  }
  for (std::array<s16, 64>& block : s_state.blocks)
    sw.Do(&block);
  sw.Do(&s_state.current_block);
  sw.Do(&s_state.current_coefficient);
  sw.Do(&s_state.current_q_scale);
  sw.Do(&s_state.block_rgb);

  bool event_active = s_state.block_copy_out_event.IsActive();
  sw.Do(&event_active);

  // An older state's status was made with the count of a taken command: it keeps reading that way.
  sw.DoEx(&s_state.command_taken, COMMAND_TAKEN_VERSION, true);
  // An older state converted whole macroblocks: what it holds goes out whole.
  sw.DoEx(&s_state.output_block, OUTPUT_BLOCK_VERSION, NO_OUTPUT_BLOCK);
  sw.DoEx(&s_state.input_unit_words, INPUT_UNIT_VERSION, 0u);
  sw.DoEx(&s_state.coefficients_ready, INPUT_UNIT_VERSION, false);

  if (sw.IsWriting())
    return !sw.HasError();

  const bool writing = (s_state.state == State::WritingMacroblock);
  const bool consistent =
      (static_cast<u8>(s_state.state) <= static_cast<u8>(State::NoCommand)) && (event_active == writing) &&
      (s_state.state != State::SetIqTab || s_state.remaining_halfwords == 32 || s_state.remaining_halfwords == 64) &&
      (s_state.state != State::SetScale || s_state.remaining_halfwords == 64) &&
      s_state.output_block <= NO_OUTPUT_BLOCK && s_state.current_block <= BLOCK_OUTPUT &&
      s_state.input_unit_words <= INPUT_UNIT_WORDS &&
      // Coefficients wait only for a luminance block between its decode and its transform.
      (!s_state.coefficients_ready ||
       (s_state.state == State::DecodingMacroblock && s_state.current_block >= BLOCK_Y1 &&
        s_state.current_block <= BLOCK_Y4 && s_state.current_coefficient == COEFFICIENT_NEW_BLOCK)) &&
      // The copy-out fills the output FIFO from empty; a queued word would make it overflow.
      (!writing || s_state.data_out_fifo.IsEmpty());
  if (!consistent)
  {
    SoftReset();
    s_state.block_copy_out_event.Deactivate();
    UpdateStatus();
    return false;
  }

  if (event_active)
    s_state.block_copy_out_event.Activate();
  else
    s_state.block_copy_out_event.Deactivate();

  return !sw.HasError();
}

u32 MDEC::ReadRegister(u32 offset)
{
  switch (offset)
  {
  case 0:
    return ReadDataRegister();

  case 4:
    return s_state.status;

  default:
    ERROR_LOG("Unknown MDEC register read: 0x{:08X}", offset);
    return 0xFFFFFFFFu;
  }
}

void MDEC::WriteRegister(u32 offset, u32 value)
{
  switch (offset)
  {
  case 0:
  {
    // A word needs two halfwords of room; the last free halfword is never used by a write.
    if (GetInputSpace() < 2)
      return;

    // The first word after a unit opens the next one if the FIFO has room for all of it.
    if (s_state.input_unit_words == 0 && GetInputSpace() >= DMA_IN_MIN_SPACE)
      s_state.input_unit_words = INPUT_UNIT_WORDS;
    if (s_state.input_unit_words != 0)
      s_state.input_unit_words--;

    s_state.data_in_fifo.Push(static_cast<u16>(value));
    s_state.data_in_fifo.Push(static_cast<u16>(value >> 16));
    Execute();
  }
  break;

  case 4:
  {
    if (value & (1u << 31))
    {
      SoftReset();
      s_state.block_copy_out_event.Deactivate();
      UpdateStatus();
    }

    s_state.enable_dma_in = (value & (1u << 30)) != 0;
    s_state.enable_dma_out = (value & (1u << 29)) != 0;
    Execute();
  }
  break;

  default:
    ERROR_LOG("Unknown MDEC register write: 0x{:08X} <- 0x{:08X}", offset, value);
    break;
  }
}

void MDEC::DMAWrite(const u32* words, u32 word_count)
{
  const u64 halfwords = static_cast<u64>(word_count) * 2;
  const u32 space = GetInputSpace();
  if (space < halfwords)
    WARNING_LOG("Input FIFO overflow (writing {}, space {})", halfwords, space);

  const u32 n = static_cast<u32>(std::min<u64>(space & ~1u, halfwords));
  for (u32 i = 0; i < n; i += 2)
  {
    const u32 word = words[i / 2];
    s_state.data_in_fifo.Push(static_cast<u16>(word));
    s_state.data_in_fifo.Push(static_cast<u16>(word >> 16));
  }

  Execute();
}

void MDEC::DMARead(u32* words, u32 word_count)
{
  const u32 available = s_state.data_out_fifo.GetSize();
  if (available < word_count)
    WARNING_LOG("Insufficient data in output FIFO (requested {}, have {})", word_count, available);

  s_state.data_out_fifo.PopRange(words, std::min(word_count, available));
  if (s_state.data_out_fifo.IsEmpty())
    Execute();
}

bool MDEC::IsDecodingMacroblock()
{
  return s_state.state == State::DecodingMacroblock;
}

bool MDEC::IsActive()
{
  return s_state.active_frames != 0;
}

void MDEC::EndFrame()
{
  if (s_state.active_frames > 0)
    s_state.active_frames--;
}

void MDEC::SetScaleMatrix(const u16* sent)
{
  for (u32 r = 0; r < 8; r++)
  {
    for (u32 c = 0; c < 8; c++)
      s_state.scale_table[r * 8 + c] = static_cast<s16>(sent[c * 8 + r]);
  }
}

namespace MDEC
{
namespace
{

// Dequantisation of the two generations: the old one in the sample scale, the new one 16 times finer.
struct OldFormulas
{
  static s16 DC(s32 val, s32 q, const u8* table)
  {
    return static_cast<s16>((q == 0) ? (val * 2) : std::clamp(val * table[0], -1024, 1023));
  }

  static void AC(s16* block, u32 k, s32 val, s32 q, const u8* table)
  {
    if (q == 0)
      block[k] = static_cast<s16>(val * 2);
    else
      block[ZAGZIG[k]] = static_cast<s16>(std::clamp((val * q * table[k] + 4) / 8, -1024, 1023));
  }
};

struct NewFormulas
{
  static s16 DC(s32 val, s32 q, const u8* table)
  {
    const s32 dc = (q == 0) ? (val * 32) : (val * 16 * table[0] + NewRounding(val));
    return static_cast<s16>(std::clamp(dc, -16384, 16383));
  }

  static void AC(s16* block, u32 k, s32 val, s32 q, const u8* table)
  {
    const s32 m = static_cast<s32>(table[k]) * q;
    const s32 ac = (m == 0) ? (val * 32) : (OddHalfSteps(val * m) * 8);
    block[ZIGZAG[k]] = static_cast<s16>(std::clamp(ac, -16384, 16383));
  }
};

template<typename Formulas>
bool DecodeRLE(s16* block, const u8* table)
{
  u16 n;
  if (s_state.current_coefficient == COEFFICIENT_NEW_BLOCK)
  {
    if (!ReadDCHalfword(block, &n))
      return false;
    block[0] = Formulas::DC(SignExtend10(n), s_state.current_q_scale, table);
  }

  while (PopParameter(&n))
  {
    if (!AdvanceCoefficient(n))
      return true;

    const u32 k = s_state.current_coefficient;
    Formulas::AC(block, k, SignExtend10(n), s_state.current_q_scale, table);
    if (FinishIfLastCoefficient(k))
      return true;
  }

  return false;
}

} // namespace
} // namespace MDEC

bool MDEC::DecodeRLE_Old(s16* block, const u8* table)
{
  return DecodeRLE<OldFormulas>(block, table);
}

bool MDEC::DecodeRLE_New(s16* block, const u8* table)
{
  return DecodeRLE<NewFormulas>(block, table);
}

void MDEC::IDCT_Old(s16* block)
{
  const s16* T = s_state.scale_table.data();
  std::array<s64, 64> tmp;
  for (u32 u = 0; u < 8; u++)
  {
    for (u32 x = 0; x < 8; x++)
    {
      s64 sum = 0;
      for (u32 k = 0; k < 8; k++)
        sum += static_cast<s64>(T[u * 8 + k]) * block[k * 8 + x];
      tmp[u * 8 + x] = sum;
    }
  }

  for (u32 r = 0; r < 8; r++)
  {
    for (u32 c = 0; c < 8; c++)
    {
      s64 sum = 0;
      for (u32 k = 0; k < 8; k++)
        sum += static_cast<s64>(T[c * 8 + k]) * tmp[r * 8 + k];
      const s32 v = SignExtend9(static_cast<s32>((sum + (s64(1) << 31)) >> 32));
      block[r * 8 + c] = static_cast<s16>(Clamp8(v));
    }
  }
}

// Sums of the four 32-bit lanes of each of a, b, c, d.
ALWAYS_INLINE static __m128i HorizontalSums(__m128i a, __m128i b, __m128i c, __m128i d)
{
  const __m128i ab = _mm_add_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
  const __m128i cd = _mm_add_epi32(_mm_unpacklo_epi32(c, d), _mm_unpackhi_epi32(c, d));
  return _mm_add_epi32(_mm_unpacklo_epi64(ab, cd), _mm_unpackhi_epi64(ab, cd));
}

// Pairwise products of a and b summed into 32-bit lanes, each product first rounded down to a multiple of 128: the
// exact pair sum less the low seven bits of both products.
ALWAYS_INLINE static __m128i MultiplyAddFloor128(__m128i a, __m128i b)
{
  const __m128i low_bits = _mm_and_si128(_mm_mullo_epi16(a, b), _mm_set1_epi16(127));
  return _mm_sub_epi32(_mm_madd_epi16(a, b), _mm_madd_epi16(low_bits, _mm_set1_epi16(1)));
}

// Dot products of row a with the eight rows of m, in four lanes each (rows 0-3, rows 4-7).
ALWAYS_INLINE static void DotProducts(__m128i a, const __m128i* m, __m128i* lo, __m128i* hi)
{
  *lo = HorizontalSums(MultiplyAddFloor128(a, m[0]), MultiplyAddFloor128(a, m[1]), MultiplyAddFloor128(a, m[2]),
                       MultiplyAddFloor128(a, m[3]));
  *hi = HorizontalSums(MultiplyAddFloor128(a, m[4]), MultiplyAddFloor128(a, m[5]), MultiplyAddFloor128(a, m[6]),
                       MultiplyAddFloor128(a, m[7]));
}

// Truncates 32-bit lanes to their low 16 bits (no saturation) and packs two vectors into one.
ALWAYS_INLINE static __m128i Truncate16(__m128i a, __m128i b)
{
  a = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
  b = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
  return _mm_packs_epi32(a, b);
}

// The console's precision, which its decoded frames show to the bit: coefficients in half steps, the scale table's
// upper 13 bits in the first pass and upper 12 bits in the second, every product rounded down to a multiple of 128,
// the first pass's sums rounded down to eighths (kept to 16 bits), the second's rounded to whole samples. No sum
// exceeds 30 bits for any input.
void MDEC::IDCT_New(s16* block)
{
  const s16* T = s_state.scale_table.data();
  __m128i t1[8], t2[8], h[8];
  for (u32 i = 0; i < 8; i++)
  {
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&T[i * 8]));
    t1[i] = _mm_srai_epi16(row, 3);
    t2[i] = _mm_srai_epi16(row, 4);
    h[i] = _mm_srai_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&block[i * 8])), 3);
  }

  // Pass 1: row u of tmp holds, for every block row r, the dot product of that row with scale row u.
  __m128i tmp[8];
  for (u32 u = 0; u < 8; u++)
  {
    __m128i lo, hi;
    DotProducts(t1[u], h, &lo, &hi);
    tmp[u] = Truncate16(_mm_srai_epi32(lo, 11), _mm_srai_epi32(hi, 11));
  }

  // Pass 2: dot products of tmp rows with scale rows, to 9 signed bits, clamped.
  const __m128i rounding = _mm_set1_epi32(1 << 14);
  for (u32 v = 0; v < 8; v++)
  {
    __m128i lo, hi;
    DotProducts(tmp[v], t2, &lo, &hi);
    lo = _mm_srai_epi32(_mm_add_epi32(lo, rounding), 15);
    hi = _mm_srai_epi32(_mm_add_epi32(hi, rounding), 15);
    lo = _mm_srai_epi32(_mm_slli_epi32(lo, 23), 23);
    hi = _mm_srai_epi32(_mm_slli_epi32(hi, 23), 23);
    const __m128i row =
        _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), _mm_set1_epi16(-128)), _mm_set1_epi16(127));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&block[v * 8]), row);
  }
}

const MDEC::MDECState& MDEC::Internal::GetState()
{
  return s_state;
}

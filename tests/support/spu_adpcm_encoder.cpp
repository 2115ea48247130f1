/*
 * Turns 16-bit samples into ADPCM blocks and back. Encoding is a search: each candidate filter and
 * shift is run through the same nibble decoder that Decode uses, and the closest result is kept.
 * The two previous decoded samples form the history that passes from block to block in both
 * directions.
 */
#include "support/spu_adpcm_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace
{

// Weights of the last and second-last sample, in 64ths, which the >> 6 removes. The index must be
// 0 to 4.
constexpr std::array<s32, 5> s_filter_pos = {{0, 60, 115, 98, 122}};
constexpr std::array<s32, 5> s_filter_neg = {{0, 0, -52, -55, -60}};

struct History
{
  s32 last0 = 0;
  s32 last1 = 0;
};

s32 DecodeNibble(u32 nibble, s32 shift, s32 filter, History* history)
{
  // Moving the nibble to the top of 16 bits gives it its sign: 0xF becomes -4096, and a shift of
  // 12 makes that -1.
  const s32 raw = static_cast<s16>(static_cast<u16>(nibble << 12)) >> shift;
  const s32 sample = std::clamp<s32>(raw + ((history->last0 * s_filter_pos[filter]) >> 6) +
                                         ((history->last1 * s_filter_neg[filter]) >> 6),
                                     -0x8000, 0x7FFF);
  history->last1 = history->last0;
  history->last0 = sample;
  return sample;
}

// Encodes one block with a given filter and shift; returns the squared error.
double TryBlock(const s16* input, s32 shift, s32 filter, History history, u8* out_data, History* out_history)
{
  double error = 0.0;
  for (u32 i = 0; i < SPUADPCM::SAMPLES_PER_BLOCK; i++)
  {
    const s32 predicted = ((history.last0 * s_filter_pos[filter]) >> 6) + ((history.last1 * s_filter_neg[filter]) >> 6);
    const double residual = static_cast<double>(input[i] - predicted);
    // Inverts the decoder's scaling: a residual of 1000 at shift 4 gives 3.9, rounded to 4, which
    // decodes to 1024.
    const s32 nibble_value = std::clamp(static_cast<s32>(std::lround(residual * (1 << shift) / 4096.0)), -8, 7);
    const u32 nibble = static_cast<u32>(nibble_value) & 0xF;
    const s32 decoded = DecodeNibble(nibble, shift, filter, &history);
    error += static_cast<double>(decoded - input[i]) * static_cast<double>(decoded - input[i]);

    if (i & 1)
      out_data[i / 2] = static_cast<u8>(out_data[i / 2] | (nibble << 4));
    else
      out_data[i / 2] = static_cast<u8>(nibble);
  }

  *out_history = history;
  return error;
}

} // namespace

std::vector<u8> SPUADPCM::Encode(std::span<const s16> samples, bool loop)
{
  // Rounds up, so 29 samples take 2 blocks; no samples still give one silent block.
  const size_t num_blocks = std::max<size_t>((samples.size() + SAMPLES_PER_BLOCK - 1) / SAMPLES_PER_BLOCK, 1);
  std::vector<s16> padded(num_blocks * SAMPLES_PER_BLOCK, 0);
  std::copy(samples.begin(), samples.end(), padded.begin());

  std::vector<u8> out(num_blocks * BYTES_PER_BLOCK, 0);
  History history;
  for (size_t block = 0; block < num_blocks; block++)
  {
    u8* const header = &out[block * BYTES_PER_BLOCK];
    double best_error = std::numeric_limits<double>::max();
    History best_history;
    const s32 max_filter = (block == 0) ? 0 : 4;
    for (s32 filter = 0; filter <= max_filter; filter++)
    {
      for (s32 shift = 0; shift <= 12; shift++)
      {
        std::array<u8, 14> data = {};
        History next;
        const double error = TryBlock(&padded[block * SAMPLES_PER_BLOCK], shift, filter, history, data.data(), &next);
        // Ties keep the earlier candidate, so silence gets filter 0 and shift 0.
        if (error < best_error)
        {
          best_error = error;
          best_history = next;
          header[0] = static_cast<u8>((filter << 4) | shift);
          std::copy(data.begin(), data.end(), header + 2);
        }
      }
    }
    history = best_history;
  }

  if (loop)
  {
    // Flags are combined because a single block can be both first and last, giving 0x07.
    out[1] |= FLAG_LOOP_START;
    out[(num_blocks - 1) * BYTES_PER_BLOCK + 1] |= FLAG_LOOP_END | FLAG_LOOP_REPEAT;
  }
  else
  {
    out[(num_blocks - 1) * BYTES_PER_BLOCK + 1] |= FLAG_LOOP_END;
  }

  return out;
}

std::vector<s16> SPUADPCM::Decode(std::span<const u8> data)
{
  std::vector<s16> out;
  History history;
  // An incomplete block at the end is dropped. The flags byte is not read, so loops are not
  // followed.
  for (size_t pos = 0; pos + BYTES_PER_BLOCK <= data.size(); pos += BYTES_PER_BLOCK)
  {
    const s32 shift = ((data[pos] & 0xF) >= 13) ? 9 : (data[pos] & 0xF);
    const s32 filter = std::min<s32>(data[pos] >> 4, 5);
    for (u32 i = 0; i < SAMPLES_PER_BLOCK; i++)
    {
      // The even sample is in the low half: sample 5 is the high half of the third data byte.
      const u32 nibble = (data[pos + 2 + i / 2] >> ((i & 1) * 4)) & 0xF;
      // Filters 5-15 predict nothing, like filter 0.
      out.push_back(static_cast<s16>(DecodeNibble(nibble, shift, (filter >= 5) ? 0 : filter, &history)));
    }
  }
  return out;
}

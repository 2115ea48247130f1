// A small XA-ADPCM encoder for tests: each 28-sample unit gets the filter (0-3) and shift that reproduce it best,
// tracking the decoder's history as the hardware would decode it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace XAADPCMEncoder
{

inline constexpr int FILTER_POS[4] = {0, 60, 115, 98};
inline constexpr int FILTER_NEG[4] = {0, 0, -52, -55};
inline constexpr uint32_t SECTOR_AUDIO_BYTES = 2304;

struct History
{
  int32_t s1 = 0;
  int32_t s2 = 0;
};

// The sample a code decodes to, as the hardware computes it.
inline int32_t DecodeOne(int code, bool eight_bit, int shift, int filter, const History& h)
{
  const int16_t raw = eight_bit ? static_cast<int16_t>(static_cast<uint16_t>(code & 0xFF) << 8)
                                : static_cast<int16_t>(static_cast<uint16_t>(code & 0x0F) << 12);
  const int32_t value =
      (static_cast<int32_t>(raw) >> shift) + ((h.s1 * FILTER_POS[filter]) >> 6) + ((h.s2 * FILTER_NEG[filter]) >> 6);
  return std::clamp(value, -32768, 32767);
}

// Encodes 28 samples read `stride` apart; returns the unit's header byte and fills codes.
inline uint8_t EncodeUnit(const int16_t* in, uint32_t stride, bool eight_bit, History& history, int* codes)
{
  const int max_code = eight_bit ? 127 : 7;
  const int min_code = eight_bit ? -128 : -8;
  int64_t best_error = std::numeric_limits<int64_t>::max();
  uint8_t best_header = 0;
  History best_history;
  int best_codes[28] = {};
  for (int filter = 0; filter < 4; filter++)
  {
    for (int shift = 0; shift <= 12; shift++)
    {
      History h = history;
      int unit_codes[28];
      int64_t error = 0;
      for (int t = 0; t < 28; t++)
      {
        const int32_t target = in[t * stride];
        int best_code = 0;
        int32_t best_value = 0;
        int64_t best_e = std::numeric_limits<int64_t>::max();
        for (int code = min_code; code <= max_code; code++)
        {
          const int32_t value = DecodeOne(code, eight_bit, shift, filter, h);
          const int64_t e = static_cast<int64_t>(value - target) * (value - target);
          if (e < best_e)
          {
            best_e = e;
            best_code = code;
            best_value = value;
          }
        }
        unit_codes[t] = best_code;
        error += best_e;
        h.s2 = h.s1;
        h.s1 = best_value;
      }
      if (error < best_error)
      {
        best_error = error;
        best_header = static_cast<uint8_t>(shift | (filter << 4));
        best_history = h;
        std::copy(unit_codes, unit_codes + 28, best_codes);
      }
    }
  }
  history = best_history;
  std::copy(best_codes, best_codes + 28, codes);
  return best_header;
}

// One sector's 2304 audio bytes: 18 groups of 128. Mono input is 4032 (4-bit) or 2016 (8-bit) samples; stereo input
// is 2016 or 1008 interleaved frames. history[0] is the left or mono channel, history[1] the right.
inline std::array<uint8_t, SECTOR_AUDIO_BYTES> EncodeSector(const int16_t* samples, bool stereo, bool eight_bit,
                                                            History (&history)[2])
{
  std::array<uint8_t, SECTOR_AUDIO_BYTES> out{};
  const uint32_t units = eight_bit ? 4 : 8;
  for (uint32_t group = 0; group < 18; group++)
  {
    uint8_t* g = out.data() + group * 128;
    for (uint32_t u = 0; u < units; u++)
    {
      const int16_t* in;
      uint32_t stride;
      if (stereo)
      {
        in = samples + (group * units * 28) + (u / 2) * 56 + (u & 1);
        stride = 2;
      }
      else
      {
        in = samples + group * units * 28 + u * 28;
        stride = 1;
      }
      int codes[28];
      const uint8_t header = EncodeUnit(in, stride, eight_bit, history[stereo ? (u & 1) : 0], codes);
      g[4 + u] = header;
      for (uint32_t t = 0; t < 28; t++)
      {
        if (eight_bit)
          g[16 + 4 * t + u] = static_cast<uint8_t>(codes[t]);
        else
          g[16 + 4 * t + u / 2] |= static_cast<uint8_t>((codes[t] & 0x0F) << (4 * (u & 1)));
      }
    }
    // The headers are stored twice more on disc, as bytes 0-3 and 12-15.
    for (uint32_t i = 0; i < 4; i++)
    {
      g[i] = g[4 + i];
      g[12 + i] = g[8 + i];
    }
  }
  return out;
}

} // namespace XAADPCMEncoder

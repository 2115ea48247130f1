#pragma once

#include "common/types.h"

#include <span>
#include <vector>

// A small encoder for the SPU's 4-bit ADPCM, so that tests can make sound data of their own. Each 28-sample block
// tries every filter and shift and keeps the one whose decoded result is closest, decoding exactly as the SPU does.
namespace SPUADPCM
{

inline constexpr u32 SAMPLES_PER_BLOCK = 28;
inline constexpr u32 BYTES_PER_BLOCK = 16;

inline constexpr u8 FLAG_LOOP_END = 0x01;
inline constexpr u8 FLAG_LOOP_REPEAT = 0x02;
inline constexpr u8 FLAG_LOOP_START = 0x04;

// Pads the samples with zeros to whole blocks. A looping sample marks its first block as the loop start and its last
// as end + repeat; a one-shot sample marks only the end. The first block uses no prediction, so that a loop that
// comes back to it decodes the same as the first pass.
std::vector<u8> Encode(std::span<const s16> samples, bool loop);

// Decodes blocks the way a voice does, carrying the prediction history from block to block.
std::vector<s16> Decode(std::span<const u8> data);

} // namespace SPUADPCM

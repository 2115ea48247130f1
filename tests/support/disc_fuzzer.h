// A mutation fuzzer of the disc image formats: a valid image of each format is built once, then each seed changes
// a few of its bytes, lines or sizes, and the damaged image is opened, read, switched and copied into memory the
// way the drive and the "load image to RAM" setting use it. A failed open must say why; anything else that goes
// wrong (a crash, a read out of bounds, an allocation without bound, a hang) is the sanitizers' and the caller's
// time limit's to catch.
#pragma once

#include "common/types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace DiscFuzz
{

// The formats, by the name the fuzz program takes.
const std::vector<std::string_view>& FormatNames();

// Whether the format's base image can be built here (CHD needs chdman).
bool IsFormatAvailable(std::string_view format);

struct Failure
{
  u64 seed;
  std::string what;
};

// Mutates and checks seeds [first, first + count) of one format; the first failure, or none.
std::optional<Failure> CheckSeeds(std::string_view format, u64 first, u32 count);

} // namespace DiscFuzz

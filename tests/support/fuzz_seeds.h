// The seed range a fuzzer runs: "--seeds N" and "--first SEED", each optional.
#pragma once

#include "common/types.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

struct FuzzSeeds
{
  u64 first;
  u64 count;
};

// False, with the usage printed, for any other argument; `seeds` holds the defaults on entry.
inline bool ParseFuzzSeeds(int argc, char** argv, std::string_view program, FuzzSeeds* seeds)
{
  for (int i = 1; i < argc; i++)
  {
    const std::string_view arg = argv[i];
    if ((arg == "--seeds" || arg == "--first") && i + 1 < argc)
    {
      const u64 value = std::strtoull(argv[++i], nullptr, 10);
      (arg == "--seeds" ? seeds->count : seeds->first) = value;
    }
    else
    {
      fmt::print(stderr, "usage: {} [--seeds N] [--first SEED]\n", program);
      return false;
    }
  }
  return true;
}

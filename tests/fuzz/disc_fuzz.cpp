// The disc image fuzzer, by hand or from ctest:
//   disc_fuzz [--format NAME] [--seeds N] [--first SEED]
// mutates a valid image of the format (default: every format) N times (default 1000), from SEED (default 1), and
// opens and reads each result. Exits 1 at the first failing seed, printing it. A crash or a sanitizer report stops
// the run: narrow the range with --first and --seeds to find its seed.
#include "support/disc_fuzzer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer an allocation far beyond what any image here needs is a failure of its own, not a slow
// success: the formats must size nothing from a claimed count without checking it.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options()
{
  return "max_allocation_size_mb=256";
}
#endif

static int Usage()
{
  fmt::print(stderr, "usage: disc_fuzz [--format NAME] [--seeds N] [--first SEED]\nformats:");
  for (const std::string_view name : DiscFuzz::FormatNames())
    fmt::print(stderr, " {}", name);
  fmt::print(stderr, "\n");
  return 2;
}

int main(int argc, char** argv)
{
  u64 first = 1;
  u32 count = 1000;
  std::vector<std::string_view> formats = DiscFuzz::FormatNames();
  for (int i = 1; i < argc; i++)
  {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc)
      return Usage();
    const char* value = argv[++i];
    char* end = nullptr;
    if (arg == "--seeds")
      count = static_cast<u32>(std::strtoul(value, &end, 10));
    else if (arg == "--first")
      first = std::strtoull(value, &end, 10);
    else if (arg == "--format")
      formats = {value};
    else
      return Usage();
    if (end && *end != '\0')
      return Usage();
  }

  for (const std::string_view format : formats)
  {
    if (std::find(DiscFuzz::FormatNames().begin(), DiscFuzz::FormatNames().end(), format) ==
        DiscFuzz::FormatNames().end())
    {
      return Usage();
    }
    if (!DiscFuzz::IsFormatAvailable(format))
    {
      fmt::print("{}: skipped (chdman is not installed)\n", format);
      continue;
    }
    if (const std::optional<DiscFuzz::Failure> failure = DiscFuzz::CheckSeeds(format, first, count))
    {
      fmt::print("FAIL {}: seed {}: {}\n", format, failure->seed, failure->what);
      return 1;
    }
    fmt::print("{}: seeds {}-{} open with a reason or read cleanly\n", format, first, first + count - 1);
  }
  return 0;
}

// Long runs of the CPU fuzzer:
//   cpu_fuzz [--seeds N] [--first SEED] [--mode NAME] [--exceptions on|off] [--fastmem NAME] [--memory-map on|off]
// checks N seeds (default 1000) from SEED (default 1) for each mode compared with the interpreter (default: every
// mode), with recompiler memory exceptions on and off (default both), under one fastmem mode (default Disabled),
// with the plain streams or (--memory-map on) those that reach RAM through every segment, its mirrors and the
// RAM-size register.
// Exits 1 at the first failing seed, printing it with the shortest failing stream.
#include "common/log.h"

#include "support/cpu_fuzzer.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

using namespace CPUFuzz;

static int Usage()
{
  fmt::print(stderr, "usage: cpu_fuzz [--seeds N] [--first SEED] [--mode NAME] [--exceptions on|off] [--fastmem NAME] "
                     "[--memory-map on|off]\n");
  return 2;
}

int main(int argc, char** argv)
{
  u64 first = 1;
  u32 count = 1000;
  std::vector<CPUExecutionMode> modes(std::begin(kModes), std::end(kModes));
  std::vector<bool> exceptions = {true, false};
  CPUFastmemMode fastmem = CPUFastmemMode::Disabled;
  bool memory_map = false;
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
    else if (arg == "--mode")
    {
      const std::optional<CPUExecutionMode> mode = Settings::ParseCPUExecutionMode(value);
      if (!mode)
        return Usage();
      modes = {*mode};
    }
    else if (arg == "--fastmem")
    {
      const std::optional<CPUFastmemMode> mode = Settings::ParseCPUFastmemMode(value);
      if (!mode)
        return Usage();
      fastmem = *mode;
    }
    else if (arg == "--exceptions" && (std::strcmp(value, "on") == 0 || std::strcmp(value, "off") == 0))
      exceptions = {std::strcmp(value, "on") == 0};
    else if (arg == "--memory-map" && (std::strcmp(value, "on") == 0 || std::strcmp(value, "off") == 0))
      memory_map = (std::strcmp(value, "on") == 0);
    else
      return Usage();
    if (end && *end != '\0')
      return Usage();
  }

  // The code cache logs every compile and fallback at its levels; keep the run's output to the result.
  Log::SetLogLevel(LOGLEVEL_ERROR);
  for (const CPUExecutionMode mode : modes)
  {
    for (const bool on : exceptions)
    {
      const Config config{mode, on, fastmem, memory_map};
      if (const std::optional<Failure> failure = CheckSeeds(first, count, config))
      {
        fmt::print("FAIL {} (memory exceptions {}): seed {}\n{}shortest failing stream:\n{}", ModeName(mode),
                   on ? "on" : "off", failure->seed, failure->differences, failure->shortest);
        return 1;
      }
      fmt::print("{} (memory exceptions {}, fastmem {}): seeds {}-{} match the interpreter\n", ModeName(mode),
                 on ? "on" : "off", Settings::GetCPUFastmemModeName(fastmem), first, first + count - 1);
    }
  }
  return 0;
}

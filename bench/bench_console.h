// The CPU, bus and scheduler for benchmarks that run or read guest memory, set up once per process on the
// interpreter.
#pragma once

#include "common/error.h"

#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"
#include "core/system/settings.h"
#include "core/system/timing_event.h"

namespace BenchConsole
{

inline bool SetUp()
{
  static const bool ready = []
  {
    Error error;
    if (!CPU::CodeCache::ProcessStartup(&error) || !Bus::AllocateMemory(false, &error))
      return false;
    g_settings.cpu_execution_mode = CPUExecutionMode::Interpreter;
    TimingEvents::Initialize();
    CPU::Initialize();
    Bus::Initialize();
    return true;
  }();
  return ready;
}

} // namespace BenchConsole

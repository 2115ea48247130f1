// A console whose CPU runs guest code through the register-cache recompiler, for tests of compiled blocks: code is
// poked into RAM, run from an address for a number of ticks, and its blocks, links and access sites inspected.
#pragma once

#include "common/log.h"

#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_code_cache_private.h"
#include "core/cpu/cpu_core.h"
#include "core/hw/bus.h"
#include "core/system/settings.h"
#include "core/system/timing_event.h"

#include "support/cpu_test_machine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

namespace RecompilerMachine
{

constexpr u32 zero = 0, at = 1, t0 = 8, t1 = 9, t2 = 10, t3 = 11, ra = 31;

constexpr u32 BNE(u32 rs, u32 rt, s32 words)
{
  return CPUTest::Asm::I(0x05, rs, rt, static_cast<u32>(words));
}
// A branch to itself with a nop in its delay slot: where a test program parks.
constexpr u32 PARK = CPUTest::Asm::BEQ(0, 0, -1);

struct Options
{
  CPUFastmemMode fastmem = CPUFastmemMode::MMap;
  bool memory_exceptions = false;
  bool block_linking = true;
};

inline void Poke(u32 address, std::initializer_list<u32> words)
{
  std::memcpy(Bus::g_unprotected_ram + (address & Bus::g_ram_mask), words.begin(), words.size() * 4);
}

inline u32 Peek(u32 address)
{
  u32 value;
  std::memcpy(&value, Bus::g_unprotected_ram + (address & Bus::g_ram_mask), sizeof(value));
  return value;
}

inline void StopAfterSlice(void*, s32, s32)
{
  CPU::ExitExecution();
}

class RecompilerMachineTest : public ::testing::Test
{
protected:
  void SetUpMachine(const Options& options = {})
  {
    m_machine.emplace();
    m_old_level = Log::GetLogLevel();
    Log::SetLogLevel(LOGLEVEL_DEV);
    g_settings.cpu_execution_mode = CPUExecutionMode::Recompiler;
    g_settings.cpu_fastmem_mode = options.fastmem;
    g_settings.cpu_recompiler_memory_exceptions = options.memory_exceptions;
    g_settings.cpu_recompiler_block_linking = options.block_linking;
    Bus::Shutdown();
    Bus::Initialize();
    CPU::Initialize();
    CPU::CodeCache::Initialize();
    CPU::CodeCache::Reset();
    // Kernel mode, exception vector in RAM, the cache not isolated.
    CPU::g_state.cop0_regs.sr = 0;
    CPU::UpdateMemoryPointers();
  }

  void TearDown() override
  {
    if (m_machine)
    {
      CPU::CodeCache::Shutdown();
      Log::SetLogLevel(m_old_level);
    }
  }

  // Runs guest code from pc until ticks have passed.
  static void RunFrom(u32 pc, s32 ticks = 2000)
  {
    CPU::SetPC(pc);
    TimingEvent stop("Test Stop", ticks, ticks, &StopAfterSlice, nullptr);
    stop.Activate();
    CPU::Execute();
    stop.Deactivate();
  }

  static CPU::CodeCache::Block* BlockAt(u32 pc) { return CPU::CodeCache::LookupBlock(pc); }

  // The fastmem access sites of a block's near code.
  static std::vector<u8*> AccessSites(const CPU::CodeCache::Block* block)
  {
    std::vector<u8*> sites;
    u8* const code = static_cast<u8*>(const_cast<void*>(block->host_code));
    for (u32 i = 0; i < block->host_code_size; i++)
    {
      if (CPU::CodeCache::GetLoadStoreInfo(code + i))
        sites.push_back(code + i);
    }
    return sites;
  }

  // Where the 5-byte jump at site goes, or null when site holds none.
  static const u8* JumpTarget(const u8* site)
  {
    if (site[0] != 0xE9)
      return nullptr;
    s32 rel;
    std::memcpy(&rel, site + 1, sizeof(rel));
    return site + 5 + rel;
  }

  // Whether any 5-byte jump in the block's near code goes to target.
  static bool HasJumpTo(const CPU::CodeCache::Block* block, const void* target)
  {
    const u8* const code = static_cast<const u8*>(block->host_code);
    for (u32 i = 0; i + 5 <= block->host_code_size; i++)
    {
      if (JumpTarget(code + i) == target)
        return true;
    }
    return false;
  }

  std::optional<CPUTest::Machine> m_machine;
  LOGLEVEL m_old_level = LOGLEVEL_INFO;
};

} // namespace RecompilerMachine

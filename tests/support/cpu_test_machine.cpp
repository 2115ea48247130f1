/*
 * Sets up the emulator's global CPU, bus and timing state for one test, places guest code in BIOS
 * or RAM and runs it until a condition holds or a tick budget is spent. That state lives in
 * globals, so only one Machine can exist at a time. The loaders reset the CPU after writing, so
 * code goes in before Run, and a periodic timing event takes control back from the CPU loop.
 */
#include "support/cpu_test_machine.h"

#include "common/error.h"

#include "core/hw/interrupt_controller.h"
#include "core/system/settings.h"
#include "core/system/system.h"
#include "core/system/timing_event.h"

#include "programs/test_programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace CPUTest
{

static constexpr s32 CHECK_PERIOD = 256;

static void EnsureMemoryAllocated()
{
  // Other tests of the process may have started it already.
  static bool s_allocated = false;
  if (s_allocated || Bus::g_ram)
    return;

  // The whole process start-up, so that the code cache has its buffer and tables.
  Error error;
  ASSERT_TRUE(System::Internal::ProcessStartup(&error)) << error.GetDescription();
  s_allocated = true;
}

Machine::Machine()
{
  EnsureMemoryAllocated();
  g_settings = Settings();
  g_settings.cpu_execution_mode = CPUExecutionMode::Interpreter;

  TimingEvents::Initialize();
  CPU::Initialize();
  Bus::Initialize();
  // The BIOS buffer outlives each Machine, so a ROM from an earlier test is wiped here; zero words
  // decode as NOPs.
  std::memset(Bus::g_bios, 0, Bus::BIOS_SIZE);
  std::memset(CPU::g_state.scratchpad, 0, sizeof(CPU::g_state.scratchpad));
  CPU::g_state.cache_control = 0;
  CPU::Reset();
  InterruptController::Reset();
}

Machine::~Machine()
{
  Bus::Shutdown();
  CPU::Shutdown();
  TimingEvents::Shutdown();
}

void Machine::LoadBIOS(std::span<const u8> image)
{
  // A larger image fails the test before anything is copied; a shorter one leaves the rest of the
  // BIOS as it was.
  ASSERT_LE(image.size(), Bus::BIOS_SIZE);
  std::memcpy(Bus::g_bios, image.data(), image.size());
  CPU::Reset();
}

void Machine::PokeBIOSWords(u32 offset, std::initializer_list<u32> words)
{
  std::memcpy(Bus::g_bios + offset, words.begin(), words.size() * sizeof(u32));
  CPU::Reset();
}

void Machine::PokeRAMWords(u32 address, std::initializer_list<u32> words)
{
  // The mask drops the segment bits: with 2 MiB of RAM, 0x80010000 and 0x00010000 both write at
  // offset 0x10000.
  std::memcpy(Bus::g_ram + (address & Bus::g_ram_mask), words.begin(), words.size() * sizeof(u32));
  CPU::Reset();
}

u32 Machine::ReadRAMWord(u32 address) const
{
  u32 value;
  std::memcpy(&value, Bus::g_unprotected_ram + (address & Bus::g_ram_mask), sizeof(value));
  return value;
}

namespace
{
struct RunContext
{
  const std::function<bool()>* done;
  s64 ticks_left;
  bool finished;
};
} // namespace

static void CheckStop(void* param, s32 ticks, s32 ticks_late)
{
  RunContext* ctx = static_cast<RunContext*>(param);
  // The budget is looked at once per check: with 256 ticks a call, a budget of 1000 goes 744, 488,
  // 232, -24 and ends on the fourth call.
  ctx->ticks_left -= ticks;
  ctx->finished = (*ctx->done)();
  if (ctx->finished || ctx->ticks_left <= 0)
    CPU::ExitExecution();
}

bool Machine::Run(u32 max_ticks, const std::function<bool()>& done)
{
  RunContext ctx{&done, static_cast<s64>(max_ticks), false};
  TimingEvent stop_event("Test Stop", CHECK_PERIOD, CHECK_PERIOD, &CheckStop, &ctx);

  // Inside the event, ExitExecution requests the frame end, which leaves the CPU loop.
  stop_event.Activate();
  CPU::Execute();
  // The event holds a pointer to ctx in this stack frame, so it comes off the schedule before the
  // return.
  stop_event.Deactivate();
  return ctx.finished;
}

void Machine::RunTicks(u32 ticks)
{
  Run(ticks, [] { return false; });
}

::testing::AssertionResult Machine::LoadTestProgram(std::string_view name)
{
  const std::vector<u8> rom = TestPrograms::Read(name, ".rom");
  if (rom.size() != Bus::BIOS_SIZE)
    return ::testing::AssertionFailure() << name << ".rom has " << rom.size() << " bytes, not " << Bus::BIOS_SIZE;
  LoadBIOS(rom);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Machine::BootTestProgram(std::string_view name, u32 done_address, u32 done_value,
                                                    u32 max_ticks)
{
  if (::testing::AssertionResult loaded = LoadTestProgram(name); !loaded)
    return loaded;
  if (!Run(max_ticks, [&] { return ReadRAMWord(done_address) == done_value; }))
    return ::testing::AssertionFailure() << name << " did not finish within " << max_ticks << " ticks";
  return ::testing::AssertionSuccess();
}

void ExpectProgramResults(const Machine& m, u32 table_address, std::initializer_list<ProgramResult> results)
{
  for (const ProgramResult& r : results)
    EXPECT_EQ(m.ReadRAMWord(table_address + r.offset), r.expected) << r.name;
}

} // namespace CPUTest

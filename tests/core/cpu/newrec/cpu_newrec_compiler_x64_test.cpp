// Every test program, run for the same frames under the interpreter and under NewRec (fastmem MMap, LUT and off),
// leaves the same machine behind.
#include "core/cpu/newrec/cpu_newrec_compiler_x64.h"

#include "core/cpu/cpu_code_cache.h"
#include "core/cpu/cpu_code_cache_private.h"
#include "core/cpu/cpu_pgxp.h"
#include "core/cpu/program_equivalence.h"
#include "core/hw/timers.h"
#include "core/system/settings.h"
#include "core/system/system_fixture.h"
#include "core/system/timing_event.h"

#include "support/cpu_fuzzer.h"
#include "support/cpu_test_machine.h"
#include "support/log_recorder.h"

#include <gtest/gtest.h>
#include <xbyak/xbyak.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace ProgramEquivalence;

namespace
{

class NewRecProgramTest : public ProgramFixture,
                          public ::testing::WithParamInterface<std::tuple<ProgramCase, bool, const char*>>
{
};

TEST_P(NewRecProgramTest, SameMachineAsTheInterpreter)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const auto& [program, exceptions, fastmem] = GetParam();
  if (!exceptions && std::string_view(program.name) == "cpu_ops")
    GTEST_SKIP() << "overflow and misaligned-jump exceptions are raised only with memory exceptions on";
  const Snapshot expected =
      RunProgram(program, {.mode = "Interpreter", .fastmem = "Disabled", .memory_exceptions = exceptions});
  const Snapshot actual = RunProgram(program, {.mode = "NewRec", .fastmem = fastmem, .memory_exceptions = exceptions});

  ExpectSameMachine(program, expected, actual);
}

INSTANTIATE_TEST_SUITE_P(Programs, NewRecProgramTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::Bool(),
                                            ::testing::Values("Disabled", "MMap", "LUT")),
                         [](const auto& info)
                         {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_exceptions" : "") + "_fastmem" + std::get<2>(info.param);
                         });

// Fastmem changes only where an access is made, never its time: a program leaves the same machine as with every
// access through its handler, the RAM that records elapsed ticks included, under both recompilers.
class FastmemProgramTest : public ProgramFixture,
                           public ::testing::WithParamInterface<std::tuple<ProgramCase, const char*>>
{
};

TEST_P(FastmemProgramTest, FastmemTakesTheTicksOfTheHandlers)
{
  QB_REQUIRE_TEST_PROGRAMS();
  const auto& [program, mode] = GetParam();
  const Snapshot expected = RunProgram(program, {.mode = mode, .fastmem = "Disabled"});
  for (const char* fastmem : {"MMap", "LUT"})
  {
    SCOPED_TRACE(fastmem);
    ExpectSameMachine(program, expected, RunProgram(program, {.mode = mode, .fastmem = fastmem}), true);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, FastmemProgramTest,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::Values("NewRec", "Recompiler")),
                         [](const auto& info)
                         { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param); });

} // namespace

// Small guest routines run through the code cache in each mode, for what the test programs do not pin down.
namespace NewRecCode
{
using namespace CPUTest;
using namespace CPUTest::Asm;

constexpr u32 ZERO = 0, T0 = 8, T1 = 9, T2 = 10, T3 = 11, T4 = 12, S0 = 16, S1 = 17, S2 = 18;
constexpr u32 CODE = 0x80010000;
constexpr u32 RESULTS = 0x80011000;
constexpr u32 DATA = 0x80012000;
constexpr u32 DONE = RESULTS + 0xFC;
constexpr u32 DONE_VALUE = 0xD0D0D0D0;

constexpr u32 LWL(u32 rt, u32 base, u32 off)
{
  return I(0x22, base, rt, off);
}
constexpr u32 LWR(u32 rt, u32 base, u32 off)
{
  return I(0x26, base, rt, off);
}
constexpr u32 SWL(u32 rt, u32 base, u32 off)
{
  return I(0x2A, base, rt, off);
}
constexpr u32 SWR(u32 rt, u32 base, u32 off)
{
  return I(0x2E, base, rt, off);
}
constexpr u32 BNE(u32 rs, u32 rt, s32 words)
{
  return I(0x05, rs, rt, static_cast<u32>(words));
}
constexpr u32 MTC2(u32 rt, u32 rd)
{
  return (0x12u << 26) | (4u << 21) | (rt << 16) | (rd << 11);
}
constexpr u32 MFC2(u32 rt, u32 rd)
{
  return (0x12u << 26) | (rt << 16) | (rd << 11);
}
constexpr u32 CTC2(u32 rt, u32 rd)
{
  return (0x12u << 26) | (6u << 21) | (rt << 16) | (rd << 11);
}
constexpr u32 CFC2(u32 rt, u32 rd)
{
  return (0x12u << 26) | (2u << 21) | (rt << 16) | (rd << 11);
}
constexpr u32 RTPT = 0x4A280030;

// Loads a 32-bit constant into rt.
constexpr std::array<u32, 2> LI(u32 rt, u32 value)
{
  return {LUI(rt, value >> 16), ORI(rt, rt, value & 0xFFFF)};
}

struct Mode
{
  const char* name;
  CPUExecutionMode mode;
  CPUFastmemMode fastmem;
};

const Mode kModes[] = {
    {"Interpreter", CPUExecutionMode::Interpreter, CPUFastmemMode::Disabled},
    {"CachedInterpreter", CPUExecutionMode::CachedInterpreter, CPUFastmemMode::Disabled},
    {"NewRec", CPUExecutionMode::NewRec, CPUFastmemMode::Disabled},
    {"NewRecMMap", CPUExecutionMode::NewRec, CPUFastmemMode::MMap},
    {"NewRecLUT", CPUExecutionMode::NewRec, CPUFastmemMode::LUT},
    {"Recompiler", CPUExecutionMode::Recompiler, CPUFastmemMode::Disabled},
    {"RecompilerMMap", CPUExecutionMode::Recompiler, CPUFastmemMode::MMap},
    {"RecompilerLUT", CPUExecutionMode::Recompiler, CPUFastmemMode::LUT},
};

class Code
{
public:
  Code& operator<<(u32 word)
  {
    words.push_back(word);
    return *this;
  }
  Code& operator<<(const std::array<u32, 2>& pair)
  {
    words.insert(words.end(), pair.begin(), pair.end());
    return *this;
  }
  // Marks the end and spins.
  Code& Finish()
  {
    *this << LI(T4, DONE_VALUE) << LI(T3, DONE) << SW(T4, T3, 0) << BEQ(ZERO, ZERO, -1) << NOP;
    return *this;
  }
  u32 PCOf(size_t index) const { return CODE + static_cast<u32>(index) * 4; }
  size_t size() const { return words.size(); }

  std::vector<u32> words;
};

class NewRecCodeTest : public ::testing::Test
{
protected:
  // pgxp: 0 off, 1 memory tracking, 2 with CPU instruction tracking too.
  void Start(const Mode& mode, bool exceptions, int pgxp = 0)
  {
    m_machine = std::make_unique<Machine>();
    g_settings.gpu_pgxp_enable = (pgxp >= 1);
    g_settings.gpu_pgxp_cpu = (pgxp >= 2);
    if (g_settings.gpu_pgxp_enable)
      CPU::PGXP::Initialize();
    g_settings.cpu_execution_mode = mode.mode;
    g_settings.cpu_fastmem_mode = mode.fastmem;
    g_settings.cpu_recompiler_memory_exceptions = exceptions;
    CPU::g_state.using_interpreter = (mode.mode == CPUExecutionMode::Interpreter);
    CPU::CodeCache::Initialize();
    CPU::CodeCache::Reset();
    // The exception vector spins, so a test can stop there and read COP0.
    m_machine->PokeBIOSWords(0x180, {BEQ(ZERO, ZERO, -1), NOP});
    m_started = true;
  }

  void TearDown() override
  {
    if (m_started)
      CPU::CodeCache::Shutdown();
    if (g_settings.gpu_pgxp_enable)
      CPU::PGXP::Shutdown();
    g_settings.gpu_pgxp_enable = g_settings.gpu_pgxp_cpu = false;
    g_settings.cpu_recompiler_icache = false;
    m_started = false;
    m_machine.reset();
  }

  void PokeData(u32 address, std::initializer_list<u32> words)
  {
    std::memcpy(Bus::g_unprotected_ram + (address & Bus::g_ram_mask), words.begin(), words.size() * sizeof(u32));
  }

  bool Run(const Code& code, const std::function<bool()>& done, u32 max_ticks = 2000000)
  {
    std::memcpy(Bus::g_unprotected_ram + (CODE & Bus::g_ram_mask), code.words.data(), code.words.size() * 4);
    CPU::SetPC(CODE);
    return m_machine->Run(max_ticks, done);
  }
  bool RunToDone(const Code& code, u32 max_ticks = 2000000)
  {
    return Run(
        code, [this] { return m_machine->ReadRAMWord(DONE) == DONE_VALUE; }, max_ticks);
  }
  u32 Result(u32 index) const { return m_machine->ReadRAMWord(RESULTS + index * 4); }

  std::unique_ptr<Machine> m_machine;
  bool m_started = false;
};

TEST_F(NewRecCodeTest, UnalignedLoadsAndStoresMergeAsTheConsoleDoes)
{
  for (const Mode& mode : kModes)
  {
    for (const int pgxp : {0, 1, 2})
    {
      SCOPED_TRACE(std::string(mode.name) + " pgxp " + std::to_string(pgxp));
      Start(mode, false, pgxp);
      PokeData(DATA, {0x44332211, 0x88776655, 0x11111111, 0x22222222});
      Code code;
      code << LI(S0, DATA) << LI(S1, RESULTS) << LI(T1, 0xAABBCCDD)
           << LI(T0, 0x5A5A5A5A)
           // lwl then lwr of one register: the second merges with the first's pending value.
           << LWL(T0, S0, 4) << LWR(T0, S0, 1) << NOP
           << SW(T0, S1, 0)
           // lwl at offset 3 and lwr at offset 0 replace the whole register.
           << LWL(T2, S0, 3) << NOP << SW(T2, S1, 4) << LWR(T2, S0, 4) << NOP
           << SW(T2, S1, 8)
           // swl at offset 0 changes only the low byte; swr at offset 0 writes the whole word.
           << SWL(T1, S0, 8) << SWR(T1, S0, 12) << LW(T3, S0, 8) << LW(T4, S0, 12) << NOP << SW(T3, S1, 12)
           << SW(T4, S1, 16);
      code.Finish();
      ASSERT_TRUE(RunToDone(code));
      EXPECT_EQ(Result(0), 0x55443322u);
      EXPECT_EQ(Result(1), 0x44332211u);
      EXPECT_EQ(Result(2), 0x88776655u);
      EXPECT_EQ(Result(3), 0x111111AAu);
      EXPECT_EQ(Result(4), 0xAABBCCDDu);
      TearDown();
    }
  }
}

TEST_F(NewRecCodeTest, ALoadIntoR0StillAccessesMemoryAndRaisesItsException)
{
  for (const Mode& mode : kModes)
  {
    for (const bool exceptions : {false, true})
    {
      SCOPED_TRACE(std::string(mode.name) + (exceptions ? " with exceptions" : ""));
      // Recompiled code raises memory exceptions only when asked to.
      const bool raises =
          exceptions || (mode.mode != CPUExecutionMode::NewRec && mode.mode != CPUExecutionMode::Recompiler);
      Start(mode, exceptions);
      Code code;
      code << LI(S0, DATA) << LI(T1, 0x12345678) << LW(ZERO, S0, 1);
      const u32 load_pc = code.PCOf(code.size() - 1);
      code << ADDIU(T2, ZERO, 1);
      code.Finish();
      ASSERT_TRUE(
          Run(code, [this]
              { return m_machine->ReadRAMWord(DONE) == DONE_VALUE || (CPU::g_state.cop0_regs.cause & 0x7C) != 0; }));
      EXPECT_EQ(CPU::g_state.regs.r[0], 0u);
      EXPECT_EQ(CPU::g_state.regs.r[T1], 0x12345678u);
      if (raises)
      {
        EXPECT_EQ(CPU::g_state.cop0_regs.cause & 0x7C, static_cast<u32>(CPU::Exception::ADEL) << 2);
        EXPECT_EQ(CPU::g_state.cop0_regs.epc, load_pc);
        EXPECT_EQ(CPU::g_state.cop0_regs.bad_vaddr, DATA + 1);
        EXPECT_EQ(CPU::g_state.regs.r[T2], 0u);
      }
      else
      {
        EXPECT_EQ(m_machine->ReadRAMWord(DONE), DONE_VALUE);
        EXPECT_EQ(CPU::g_state.regs.r[T2], 1u);
      }
      TearDown();
    }
  }
}

TEST_F(NewRecCodeTest, ALoadIntoR0HasTheReadSideEffectsOfTheAccess)
{
  // Reading a timer's mode register clears its reached-target bit (11); timer 2 counts the system clock.
  constexpr u32 TIMER2 = 0x1F801120;
  constexpr u32 POINTER = DATA + 0x100;
  for (const Mode& mode : kModes)
  {
    for (const bool run_time_address : {false, true})
    {
      for (const bool load_into_r0 : {false, true})
      {
        SCOPED_TRACE(std::string(mode.name) + (run_time_address ? " address from memory" : " constant address") +
                     (load_into_r0 ? " with lw r0" : " without"));
        Start(mode, false);
        Timers::Initialize();
        PokeData(POINTER, {TIMER2});
        Code code;
        code << LI(S1, RESULTS);
        if (run_time_address)
          code << LI(S2, POINTER) << LW(S0, S2, 0);
        else
          code << LI(S0, TIMER2);
        // Target 0x20, then a mode write restarts the count; the loop runs well past the target.
        code << ORI(T0, ZERO, 0x20) << SW(T0, S0, 8) << SW(ZERO, S0, 4) << ORI(T2, ZERO, 64) << ADDIU(T2, T2, 0xFFFF)
             << BNE(T2, ZERO, -2) << NOP << (load_into_r0 ? LW(ZERO, S0, 4) : NOP) << LW(T1, S0, 4) << NOP
             << SW(T1, S1, 0);
        code.Finish();
        ASSERT_TRUE(RunToDone(code));
        EXPECT_EQ(Result(0) & 0x800u, load_into_r0 ? 0u : 0x800u);
        EXPECT_EQ(CPU::g_state.regs.r[0], 0u);
        Timers::Shutdown();
        TearDown();
      }
    }
  }
}

TEST_F(NewRecCodeTest, GTETransfersFollowTheRegisterRules)
{
  for (const Mode& mode : kModes)
  {
    for (const int pgxp : {0, 1, 2})
    {
      SCOPED_TRACE(std::string(mode.name) + " pgxp " + std::to_string(pgxp));
      Start(mode, false, pgxp);
      Code code;
      code << LI(S1, RESULTS) << LI(T0, 0x40000000) << MTC0(T0, 12)
           << ORI(T0, ZERO, 0x8000)
           // H (control 26, number 58) sign-extends; OTZ (7) zero-extends.
           << CTC2(T0, 26) << MTC2(T0, 7) << NOP << CFC2(T1, 26) << MFC2(T2, 7) << NOP << SW(T1, S1, 0)
           << SW(T2, S1, 4)
           // Writing SXYP pushes the screen FIFO; reading it gives SXY2.
           << ORI(T0, ZERO, 0x1111) << MTC2(T0, 12) << ORI(T0, ZERO, 0x2222) << MTC2(T0, 13) << ORI(T0, ZERO, 0x3333)
           << MTC2(T0, 14) << ORI(T0, ZERO, 0x4444) << MTC2(T0, 15) << NOP << MFC2(T1, 12) << MFC2(T2, 13)
           << MFC2(T3, 14) << MFC2(T4, 15) << NOP << SW(T1, S1, 8) << SW(T2, S1, 12) << SW(T3, S1, 16)
           << SW(T4, S1, 20);
      code.Finish();
      ASSERT_TRUE(RunToDone(code));
      EXPECT_EQ(Result(0), 0xFFFF8000u);
      EXPECT_EQ(Result(1), 0x00008000u);
      EXPECT_EQ(Result(2), 0x2222u);
      EXPECT_EQ(Result(3), 0x3333u);
      EXPECT_EQ(Result(4), 0x4444u);
      EXPECT_EQ(Result(5), 0x4444u);
      TearDown();
    }
  }
}

TEST_F(NewRecCodeTest, AnMFC2AfterAGTECommandWaitsForIt)
{
  // RTPT takes 23 cycles; the next MFC2 may not read before then. Timer 2 counts the system clock.
  constexpr u32 TIMER2 = 0x1F801120;
  for (const Mode& mode : kModes)
  {
    for (const bool read_back : {false, true})
    {
      SCOPED_TRACE(std::string(mode.name) + (read_back ? " with mfc2" : " without"));
      Start(mode, false);
      Timers::Initialize();
      Code code;
      code << LI(S1, RESULTS) << LI(S0, TIMER2) << LI(T0, 0x40000000) << MTC0(T0, 12) << LW(T1, S0, 0) << RTPT
           << (read_back ? MFC2(T2, 14) : NOP) << LW(T3, S0, 0) << NOP << SW(T1, S1, 0) << SW(T3, S1, 4);
      code.Finish();
      ASSERT_TRUE(RunToDone(code));
      const u32 elapsed = (Result(1) - Result(0)) & 0xFFFF;
      if (read_back)
        EXPECT_GE(elapsed, 23u);
      else
        EXPECT_LT(elapsed, 23u);
      Timers::Shutdown();
      TearDown();
    }
  }
}

// A GTE command runs on while the CPU waits for the write queue: the MFC2 after RTPT (23 cycles), a store and a load
// that waits for it stalls to the command's own end, not to an end moved by the wait, in every mode as in the
// interpreter.
TEST_F(NewRecCodeTest, AGTECommandRunsOnThroughALoadsWait)
{
  constexpr u32 TIMER2 = 0x1F801120;
  static constexpr struct
  {
    const char* name;
    bool store, load;
  } cases[] = {{"store and load", true, true}, {"load", false, true}, {"store", true, false}};
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    u32 expected = 0;
    for (const Mode& mode : kModes)
    {
      SCOPED_TRACE(mode.name);
      Start(mode, false);
      Timers::Initialize();
      Code code;
      code << LI(S1, RESULTS) << LI(S0, TIMER2) << LI(S2, DATA) << LI(T0, 0x40000000) << MTC0(T0, 12) << LW(T1, S0, 0)
           << RTPT;
      if (c.store)
        code << SW(T0, S2, 0);
      if (c.load)
        code << LW(T4, S2, 0);
      code << MFC2(T2, 14) << LW(T3, S0, 0) << NOP << SW(T1, S1, 0) << SW(T3, S1, 4);
      code.Finish();
      ASSERT_TRUE(RunToDone(code));
      const u32 elapsed = (Result(1) - Result(0)) & 0xFFFF;
      if (mode.mode == CPUExecutionMode::Interpreter)
        expected = elapsed;
      EXPECT_GE(elapsed, 23u);
      EXPECT_EQ(elapsed, expected);
      Timers::Shutdown();
      TearDown();
    }
  }
}

// Links hand the first registers a block reads over in host registers: a loop entered again with a load in flight
// into one of them (the load in its branch's delay slot), and a chain of two blocks that loop with none. With the
// instruction cache on, every entry runs the cache's check after the registers are loaded.
TEST_F(NewRecCodeTest, LinksCarryRegistersIntoTheNextBlockWithAndWithoutALoadInFlight)
{
  for (const bool icache : {false, true})
  {
    std::array<u32, 6> expected = {};
    for (const Mode& mode : kModes)
    {
      SCOPED_TRACE(testing::Message() << mode.name << (icache ? " with the instruction cache" : ""));
      Start(mode, false);
      g_settings.cpu_recompiler_icache = icache;
      for (u32 i = 0; i < 24; i++)
        PokeData(DATA + i * 4, {0x100u * (i + 1) + i});
      Code code;
      code << LI(S0, DATA) << LI(S1, RESULTS) << ADDU(T0, ZERO, ZERO) << ORI(T1, ZERO, 7) << ORI(T3, ZERO, 20)
           << ADDU(T2, ZERO, ZERO);
      // t2 += t1 reads the t1 before the load in flight; the load completes after it.
      code << ADDU(T2, T2, T1) << ADDIU(T0, T0, 1) << ADDIU(S0, S0, 4) << BNE(T0, T3, -4) << LW(T1, S0, 0);
      code << NOP << SW(T2, S1, 0) << SW(T1, S1, 4) << SW(T0, S1, 8);
      code << ADDIU(T2, T2, 3) << BEQ(ZERO, ZERO, 1) << ADDU(T1, T1, T2) << ADDIU(T0, T0, 0xFFFF) << BNE(T0, ZERO, -5)
           << NOP;
      code << SW(T2, S1, 12) << SW(T1, S1, 16) << SW(T0, S1, 20);
      code.Finish();
      ASSERT_TRUE(RunToDone(code));
      std::array<u32, 6> results;
      for (u32 i = 0; i < results.size(); i++)
        results[i] = Result(i);
      if (mode.mode == CPUExecutionMode::Interpreter)
        expected = results;
      EXPECT_EQ(results, expected);
      TearDown();
    }
    EXPECT_EQ(expected[2], 20u);
    EXPECT_EQ(expected[5], 0u);
  }
}

TEST_F(NewRecCodeTest, IsolatingTheCacheSendsStoresAwayFromRAM)
{
  for (const Mode& mode : kModes)
  {
    SCOPED_TRACE(mode.name);
    Start(mode, false);
    PokeData(DATA, {0x11111111, 0x22222222});
    Code code;
    code << LI(S0, DATA) << LI(T1, 0xCAFEF00D) << LUI(T0, 1) << MTC0(T0, 12) << MTC0(T0, 12) << SW(T1, S0, 0)
         << MTC0(ZERO, 12) << MTC0(ZERO, 12) << SW(T1, S0, 4);
    code.Finish();
    ASSERT_TRUE(RunToDone(code));
    EXPECT_EQ(m_machine->ReadRAMWord(DATA), 0x11111111u);
    EXPECT_EQ(m_machine->ReadRAMWord(DATA + 4), 0xCAFEF00Du);
    EXPECT_EQ(CPU::g_state.fastmem_base, Bus::GetFastmemBase(false));
    TearDown();
  }
}

TEST_F(NewRecCodeTest, IsolatedStoresThroughARunTimeAddressStayOutOfRAM)
{
  // The base comes from memory, so the compilers cannot fold it: the stores take their fastmem sites.
  constexpr u32 POINTER = DATA + 0x100;
  for (const Mode& mode : kModes)
  {
    SCOPED_TRACE(mode.name);
    Start(mode, false);
    const u32 kept[6] = {0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666};
    PokeData(DATA, {kept[0], kept[1], kept[2], kept[3], kept[4], kept[5], 0x77777777});
    PokeData(POINTER, {DATA});
    Code code;
    code << LI(S2, POINTER) << LW(S0, S2, 0) << LI(T1, 0xCAFEF00D) << LUI(T0, 1) << MTC0(T0, 12) << MTC0(T0, 12)
         << SW(T1, S0, 0) << SH(T1, S0, 4) << SB(T1, S0, 8) << SWL(T1, S0, 13)
         << SWR(T1, S0, 17)
         // A new block starts isolated: its fastmem base must be the isolated one too.
         << BEQ(ZERO, ZERO, 1) << NOP << SW(T1, S0, 20) << MTC0(ZERO, 12) << MTC0(ZERO, 12) << SW(T1, S0, 24);
    code.Finish();
    ASSERT_TRUE(RunToDone(code));
    for (u32 i = 0; i < 6; i++)
      EXPECT_EQ(m_machine->ReadRAMWord(DATA + i * 4), kept[i]) << "word " << i;
    EXPECT_EQ(m_machine->ReadRAMWord(DATA + 24), 0xCAFEF00Du);
    TearDown();
  }
}

// A host routine with one 7-byte access site: r12 holds the address, r9 (caller-saved) receives the load and r8
// (caller-saved, live) must survive the slow path. pending_ticks lives in its register around the site, as in a
// block.
struct SiteRoutine
{
  void (*entry)();
  u8* site;
};
u32 s_site_results[2];

SiteRoutine EmitSiteRoutine(u32 address)
{
  using namespace Xbyak::util;
  u8* const code = CPU::CodeCache::GetFreeCodePointer();
  Xbyak::CodeGenerator cg(256, code);
  const Xbyak::Reg64 ticks(CPU::NewRec::PENDING_TICKS_HOST_REG);
  cg.push(rbp);
  cg.push(rbx);
  cg.push(r12);
  cg.push(ticks);
  cg.sub(rsp, 8);
  cg.mov(rbp, reinterpret_cast<uintptr_t>(&CPU::g_state));
  cg.mov(ticks.cvt32(), cg.dword[rbp + offsetof(CPU::State, pending_ticks)]);
  cg.mov(r12d, address);
  cg.mov(r8d, 0x5EED5EEDu);
  cg.mov(r9d, 0xFFFFFFFFu);
  u8* const site = const_cast<u8*>(cg.getCurr());
  cg.mov(r9d, cg.dword[rbx + r12]);
  while (cg.getCurr() - site < 7)
    cg.nop();
  cg.mov(rcx, reinterpret_cast<uintptr_t>(s_site_results));
  cg.mov(cg.dword[rcx], r9d);
  cg.mov(cg.dword[rcx + 4], r8d);
  cg.mov(cg.dword[rbp + offsetof(CPU::State, pending_ticks)], ticks.cvt32());
  cg.add(rsp, 8);
  cg.pop(ticks);
  cg.pop(r12);
  cg.pop(rbx);
  cg.pop(rbp);
  cg.ret();
  CPU::CodeCache::CommitCode(static_cast<u32>(cg.getSize()));
  return {reinterpret_cast<void (*)()>(code), site};
}

TEST_F(NewRecCodeTest, ABackpatchedLoadTradesTheFastPathsTimeForTheHandlersAndKeepsTheLoadedValue)
{
  Start(kModes[3], false);
  const u32 word = 0x13579BDF;
  std::memcpy(Bus::g_unprotected_ram + 0x100, &word, 4);

  // A wait for the write queue that the block charges after the site in its own ticks is taken back as well: the
  // handler waits itself.
  for (const auto& [recorded, queue_wait] : {std::pair<u16, u8>{6, 0}, {16, 0}, {40, 0}, {16, 5}})
  {
    SCOPED_TRACE(fmt::format("{} recorded, {} queue wait", recorded, queue_wait));
    const SiteRoutine routine = EmitSiteRoutine(0x80000100);
    CPU::CodeCache::LoadstoreBackpatchInfo info = {};
    info.gpr_bitmask = (1u << 8) | (1u << 9) | (1u << 12);
    info.cycles = recorded;
    info.queue_wait_ticks = queue_wait;
    info.address_register = 12;
    info.data_register = 9;
    info.size = static_cast<u16>(MemoryAccessSize::Word);
    info.is_load = true;
    info.code_size = 7;
    ASSERT_TRUE(CPU::NewRec::BackpatchLoadStore(routine.site, info));
    // The 7-byte site became a 5-byte jump and two NOPs.
    EXPECT_EQ(routine.site[0], 0xE9);
    EXPECT_EQ(routine.site[5], 0x90);
    EXPECT_EQ(routine.site[6], 0x90);

    const s32 ticks_before = CPU::g_state.pending_ticks;
    routine.entry();
    // recorded - 6 added before the access, recorded (and the queue wait) taken away after it: the RAM handler's
    // own 6 ticks replace the 6 the fast path had counted.
    EXPECT_EQ(CPU::g_state.pending_ticks - ticks_before, -static_cast<s32>(queue_wait));
    // The data register is caller-saved and not restored over the loaded value; the other live one is.
    EXPECT_EQ(s_site_results[0], word);
    EXPECT_EQ(s_site_results[1], 0x5EED5EEDu);
  }
}

// The word read of an LWL or LWR whose site faulted, through its own thunk and through the shared slow path: the
// record's address register holds the instruction's unaligned address, and the access charges the halfword cycles
// of the part of the word it uses (expansion 3 has a 16-bit bus: 5 ticks for the first half, 4 for the second).
TEST_F(NewRecCodeTest, ABackpatchedLoadLeftRightChargesTheHalvesItUses)
{
  using CPU::CodeCache::LoadLeftRight;
  Start(kModes[3], false);
  // A compiled block with fastmem puts the shared slow path in place.
  Code warm;
  warm.Finish();
  ASSERT_TRUE(RunToDone(warm));

  ScopedLogRecorder log;                                             // expansion 3 reads are logged
  CPUTest::BusWrite<MemoryAccessSize::Word>(0x1FA00004, 0x12345678); // what expansion 3 reads back
  const u32 word = 0xFF341234u;                                      // the store left its upper half on the bus

  static constexpr struct
  {
    LoadLeftRight kind;
    u32 address;
    s32 read_ticks;
  } cases[] = {
      {LoadLeftRight::Right, 0x1FA00102, 4}, // bytes 2-3
      {LoadLeftRight::Left, 0x1FA00101, 5},  // bytes 0-1
      {LoadLeftRight::Right, 0x1FA00101, 9}, // bytes 1-3
      {LoadLeftRight::Left, 0x1FA00102, 9},  // bytes 0-2
  };
  for (const bool far_code_full : {false, true})
  {
    if (far_code_full)
      CPU::CodeCache::CommitFarCode(CPU::CodeCache::GetFreeFarCodeSpace() - 64);
    for (const auto& c : cases)
    {
      SCOPED_TRACE(testing::Message() << std::hex << c.address << (c.kind == LoadLeftRight::Left ? " left" : " right")
                                      << (far_code_full ? " shared slow path" : " own thunk"));
      const SiteRoutine routine = EmitSiteRoutine(c.address);
      CPU::CodeCache::AddLoadStoreInfo(routine.site, 7, CODE, CODE, 16, (1u << 8) | (1u << 9) | (1u << 12), 12, 9,
                                       MemoryAccessSize::Word, false, true, c.kind);
      const CPU::CodeCache::LoadstoreBackpatchInfo* info = CPU::CodeCache::GetLoadStoreInfo(routine.site);
      ASSERT_NE(info, nullptr);
      EXPECT_EQ(CPU::NewRec::BackpatchLoadStore(routine.site, *info), !far_code_full);

      const s32 ticks_before = CPU::g_state.pending_ticks;
      routine.entry();
      // The fast path's RAM read time is replaced by the handler's.
      EXPECT_EQ(CPU::g_state.pending_ticks - ticks_before, c.read_ticks - Bus::RAM_READ_TICKS);
      EXPECT_EQ(s_site_results[0], word) << "the whole aligned word, merged by the code after the site";
      EXPECT_EQ(s_site_results[1], 0x5EED5EEDu);
    }
  }
}

// A loop reading and writing through a table of pointers: RAM while the loop is compiled, then one scratchpad
// word, which faults in both fastmem modes.
constexpr u32 FAULT_LOOP_COUNT = 48;
constexpr u32 FAULT_INDEX = 47; // the last turn: no dispatcher exit between the fault and the end
constexpr u32 SCRATCH = 0x1F800100;
constexpr u32 STORE_OFFSET = 0x200;

struct FaultLoop
{
  Code code;
  u32 loop_pc, load_pc, store_pc;
};

FaultLoop MakeFaultLoop()
{
  FaultLoop f;
  f.code << LI(S0, DATA) << LI(S1, RESULTS) << ORI(S2, ZERO, FAULT_LOOP_COUNT) << ADDU(T3, ZERO, ZERO);
  f.loop_pc = f.code.PCOf(f.code.size());
  f.code << LW(T0, S0, 0) << ADDIU(S0, S0, 4) << ADDIU(S2, S2, 0xFFFF);
  f.load_pc = f.code.PCOf(f.code.size());
  f.code << LW(T1, T0, 0) << NOP << ADDU(T3, T3, T1);
  f.store_pc = f.code.PCOf(f.code.size());
  f.code << SW(T1, T0, STORE_OFFSET) << BNE(S2, ZERO, -8) << NOP << SW(T3, S1, 0);
  f.code.Finish();
  return f;
}

void PokeFaultLoopData()
{
  for (u32 i = 0; i < FAULT_LOOP_COUNT; i++)
  {
    const u32 pointer = (i == FAULT_INDEX) ? SCRATCH : (DATA + 0x100 + i * 4);
    std::memcpy(Bus::g_unprotected_ram + ((DATA + i * 4) & Bus::g_ram_mask), &pointer, 4);
    const u32 value = i + 1;
    std::memcpy(Bus::g_unprotected_ram + ((DATA + 0x100 + i * 4) & Bus::g_ram_mask), &value, 4);
  }
  const u32 scratch_value = 0x1000;
  std::memcpy(&CPU::g_state.scratchpad[SCRATCH & 0x3FF], &scratch_value, 4);
  std::memset(&CPU::g_state.scratchpad[(SCRATCH + STORE_OFFSET) & 0x3FF], 0, 4);
}

u32 FaultLoopSum()
{
  u32 sum = 0x1000;
  for (u32 i = 0; i < FAULT_LOOP_COUNT; i++)
    sum += (i == FAULT_INDEX) ? 0 : (i + 1);
  return sum;
}

void ExpectFaultLoopResults(const Machine& m)
{
  EXPECT_EQ(m.ReadRAMWord(RESULTS), FaultLoopSum());
  u32 scratch;
  std::memcpy(&scratch, &CPU::g_state.scratchpad[(SCRATCH + STORE_OFFSET) & 0x3FF], 4);
  EXPECT_EQ(scratch, 0x1000u);
  EXPECT_EQ(m.ReadRAMWord(DATA + 0x100 + STORE_OFFSET + 4 * (FAULT_INDEX - 1)), FAULT_INDEX);
}

TEST_F(NewRecCodeTest, AFaultingSiteIsPatchedAndItsBlockRecompiledWithTheSlowPath)
{
  for (const Mode& mode : {kModes[3], kModes[4]})
  {
    SCOPED_TRACE(mode.name);
    Start(mode, false);
    const FaultLoop f = MakeFaultLoop();
    PokeFaultLoopData();
    ASSERT_TRUE(RunToDone(f.code));
    ExpectFaultLoopResults(*m_machine);
    EXPECT_TRUE(CPU::CodeCache::HasPreviouslyFaultedOnPC(f.load_pc));
    EXPECT_TRUE(CPU::CodeCache::HasPreviouslyFaultedOnPC(f.store_pc));
    const CPU::CodeCache::Block* block = CPU::CodeCache::LookupBlock(f.loop_pc);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->state, CPU::CodeCache::BlockState::NeedsRecompile);

    // Run again: the loop is compiled anew, its pointer load still fast, the two faulting accesses slow.
    std::memset(Bus::g_unprotected_ram + (DONE & Bus::g_ram_mask), 0, 4);
    PokeFaultLoopData();
    ASSERT_TRUE(RunToDone(f.code));
    ExpectFaultLoopResults(*m_machine);
    block = CPU::CodeCache::LookupBlock(f.loop_pc);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->state, CPU::CodeCache::BlockState::Valid);
    std::vector<u32> fast_pcs;
    for (u32 i = 0; i < block->host_code_size; i++)
    {
      if (const auto* info = CPU::CodeCache::GetLoadStoreInfo(static_cast<const u8*>(block->host_code) + i))
        fast_pcs.push_back(info->guest_pc);
    }
    EXPECT_EQ(fast_pcs, std::vector<u32>{f.loop_pc});
    TearDown();
  }
}

// A load right after a store in one block waits for the store's write as the handlers do, in ticks known when the
// block is compiled; a store through a pointer that turns to the scratchpad enters no write queue and faults, and the
// load after it must not wait, in the turn that faults (the rest of the block runs on) and when the loop runs again
// (NewRec's block compiled anew, the Recompiler's with the site sent to its handler). Timer 2 counts the loop's
// system clocks; fastmem off, where every access takes its handler, is each recompiler's reference.
TEST_F(NewRecCodeTest, ALoadAfterAStoreWaitsAsTheHandlersDoWhenTheStoreFaults)
{
  constexpr u32 T5 = 13, T6 = 14, S3 = 19;
  constexpr u32 TIMER2 = 0x1F801120;
  constexpr u32 COUNT = 16;
  constexpr u32 RAM_WORD = DATA + 0x100;
  for (const u32 fault_index : {3u, COUNT - 1, COUNT})
  {
    SCOPED_TRACE(fault_index);
    std::array<u32, 2> reference = {};
    for (const Mode& mode : {kModes[2], kModes[3], kModes[4], kModes[5], kModes[6], kModes[7]})
    {
      SCOPED_TRACE(mode.name);
      Start(mode, false);
      Timers::Initialize();
      for (u32 i = 0; i < COUNT; i++)
        PokeData(DATA + i * 4, {(i == fault_index) ? SCRATCH : (DATA + 0x200 + i * 4)});
      PokeData(RAM_WORD, {7});
      Code code;
      code << LI(S0, DATA) << LI(S1, RESULTS) << ORI(S2, ZERO, COUNT) << LI(S3, RAM_WORD) << LI(T5, TIMER2)
           << ADDU(T3, ZERO, ZERO) << LW(T6, T5, 0);
      code << LW(T0, S0, 0) << ADDIU(S0, S0, 4) << SW(S2, T0, 0) << LW(T1, S3, 0) << ADDIU(S2, S2, 0xFFFF)
           << BNE(S2, ZERO, -6) << ADDU(T3, T3, T1);
      code << LW(T2, T5, 0) << NOP << R(T2, T6, T2, 0, 0x23) << SW(T2, S1, 4) << SW(T3, S1, 0);
      code.Finish();
      for (u32 run = 0; run < 2; run++)
      {
        SCOPED_TRACE(run);
        PokeData(DONE, {0});
        ASSERT_TRUE(RunToDone(code));
        EXPECT_EQ(Result(0), 7 * COUNT);
        const u32 clocks = Result(1) & 0xFFFF;
        if (mode.fastmem == CPUFastmemMode::Disabled)
          reference[run] = clocks;
        EXPECT_EQ(clocks, reference[run]);
      }
      Timers::Shutdown();
      TearDown();
    }
  }
}

// The fault handler's far-code check: with no room for a thunk the site takes the shared slow path, the access
// completes and the next compile resets the cache.
TEST_F(NewRecCodeTest, AFaultWithFarCodeFullStillCompletesTheAccess)
{
  for (const Mode& mode : {kModes[3], kModes[4]})
  {
    SCOPED_TRACE(mode.name);
    Start(mode, false);
    const FaultLoop f = MakeFaultLoop();
    PokeFaultLoopData();

    struct Filler
    {
      u32 loop_pc;
      bool filled;
    } filler{f.loop_pc, false};
    TimingEvent fill_event(
        "Test Fill Far Code", 32, 32,
        [](void* param, s32, s32)
        {
          Filler* fl = static_cast<Filler*>(param);
          const CPU::CodeCache::Block* b = CPU::CodeCache::LookupBlock(fl->loop_pc);
          if (fl->filled || !b || b->state != CPU::CodeCache::BlockState::Valid)
            return;
          CPU::CodeCache::CommitFarCode(CPU::CodeCache::GetFreeFarCodeSpace() - 64);
          fl->filled = true;
        },
        &filler);
    fill_event.Activate();

    ScopedLogRecorder log;
    ASSERT_TRUE(RunToDone(f.code));
    fill_event.Deactivate();
    EXPECT_TRUE(filler.filled);
    ExpectFaultLoopResults(*m_machine);
    EXPECT_TRUE(log.Find("Far code was full at a fastmem fault; the site takes the shared slow path").has_value());
    TearDown();
  }
}

} // namespace NewRecCode

namespace
{

// The fuzzer's fixed seeds with fastmem (used only without memory exceptions): the scratchpad accesses of its
// streams fault and take the backpatched paths.
class FastmemFuzzTest : public ::testing::TestWithParam<std::tuple<CPUExecutionMode, CPUFastmemMode>>
{
};

TEST_P(FastmemFuzzTest, FixedSeedsMatchTheInterpreter)
{
  const auto& [mode, fastmem] = GetParam();
  const std::optional<CPUFuzz::Failure> failure = CPUFuzz::CheckSeeds(1, 120, CPUFuzz::Config{mode, false, fastmem});
  if (failure)
  {
    ADD_FAILURE() << "seed " << failure->seed << " differs:\n"
                  << failure->differences << "shortest failing stream:\n"
                  << failure->shortest;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, FastmemFuzzTest,
                         ::testing::Combine(::testing::Values(CPUExecutionMode::NewRec, CPUExecutionMode::Recompiler),
                                            ::testing::Values(CPUFastmemMode::MMap, CPUFastmemMode::LUT)),
                         [](const auto& info)
                         {
                           return std::string(CPUFuzz::ModeName(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) == CPUFastmemMode::MMap ? "_MMap" : "_LUT");
                         });

} // namespace
